// The day-file readers against outputs recorded from the readers as they
// stood before they were made fast.  The inputs are generated day files with
// odd spellings of their values, committed beside the outputs, so that a
// change in a writer cannot move them.  TVX_RECORD_DAY_FILES=1 writes both
// anew (only ever with readers known to be right).

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "test_files.h"
#include <tinyxml2.h>

#include "tvx/store/tvx_fs.h"
#include "tvx/store/tvx_fs_journal.h"
#include "tvx/events/tvx_ntvd.h"
#include "utils/convert.h"
#include "utils/float_view.h"
#include "utils/parseline.h"
#include "vehicle_file_fixtures.h"

namespace tvx_day_file_readers_test {

namespace {

const std::string data_dir = std::string(TVX_TEST_DATA_DIR) + "/day_files";

bool recording() { return std::getenv("TVX_RECORD_DAY_FILES") != nullptr; }

std::string hex(const float& f)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", static_cast<double>(f));
    return buf;
}

std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string floats(Float_View values)
{
    std::string out = "[";
    for (float f : values)
        out += " " + hex(f);
    return out + " ]";
}

// Every occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The text of the first element `tag` replaced by `value`.
std::string with_element(const std::string& line, const std::string& tag, const std::string& value)
{
    const std::size_t open = line.find("<" + tag + ">");
    const std::size_t close = line.find("</" + tag + ">", open);
    if (open == std::string::npos || close == std::string::npos)
        return line;
    const std::size_t from = open + tag.size() + 2;
    return line.substr(0, from) + value + line.substr(close);
}

std::string stamp(const Timestamp& t) { return std::to_string(t.sec()) + "," + std::to_string(t.usec()); }

// Every stored field of a vehicle, floats exactly; the object's own time is
// the clock at construction and takes no part.
std::string dump(const TVX_Vehicle& v)
{
    std::string out = "ts=" + stamp(v.ts) + " ets=" + stamp(v.event_ts) + " sub=" +
                      std::to_string(v.subclass) + " lane=" + std::to_string(v.lane) +
                      " flags=" + std::to_string(v.flags) + " T=" + hex(v.T) + " v=" + hex(v.v) +
                      " cat=" + std::to_string(v.category) + " tz=" + std::to_string(v.tz_bias()) +
                      " site=" + quoted(v.site) + " groups=" + quoted(v.axle_groups) +
                      " conf=" + quoted(v.axle_configuration) + " pre=" + hex(v.prepend) +
                      " app=" + hex(v.append) + " opmodule=" + quoted(v.opmodule) +
                      " opapp=" + quoted(v.opapp) + " acf=" + hex(v.acf) + " daf=" + hex(v.daf) +
                      " Tidx=" + std::to_string(v.Tidx) + " change=" + std::to_string(v.change_state) +
                      " name=" + quoted(v.name()) + " trace=[";
    for (unsigned t : v.trace)
        out += " " + std::to_string(t);
    out += " ] axles=[";
    for (const TVX_Axle& a : v.axles)
        out += " (" + hex(a.time) + " " + hex(a.offset) + " " + hex(a.velocity) + " " +
               hex(a.basic_weight) + " " + hex(a.corrected_weight) + " " + hex(a.rcs) + ")";
    out += " ] spacings=" + floats(v.spacings) + " strips=" + floats(v.strips) +
           " temps=" + floats(v.temps) + " gol=[";
    for (const auto& [axles, limits] : v.group_overloads) {
        out += " ({";
        for (unsigned a : axles)
            out += " " + std::to_string(a);
        out += " } " + hex(limits.first) + " " + hex(limits.second) + ")";
    }
    out += " ] gvwol=" + hex(v.gvw_overload.first) + "," + hex(v.gvw_overload.second) +
           " extra=[";
    for (const std::string& e : v.extra_lines)
        out += " " + quoted(e);
    return out + " ]\n";
}

std::string dump_all(const std::vector<TVX_Vehicle>& vehicles)
{
    std::string out = std::to_string(vehicles.size()) + " vehicles\n";
    for (const TVX_Vehicle& v : vehicles)
        out += dump(v);
    return out;
}

// What a reader gives for a file: its vehicles, or the error it throws with
// the data directory written as "<dir>".
template <typename Read>
std::string outcome(Read read)
{
    try {
        return dump_all(read());
    } catch (const std::exception& e) {
        return "error: " + replaced(e.what(), data_dir, "<dir>") + "\n";
    }
}

// --- generating the inputs (recording only) ---------------------------------

// A number text spelt in one of the ways the readers accept, or a value at
// the edges of float.
std::string odd_number(std::mt19937& rng, const std::string& text)
{
    const double d = std::strtod(text.c_str(), nullptr);
    char buf[64];
    switch (rng() % 12) {
    case 0:
        return text[0] == '-' ? text : "+" + text;
    case 1:
        std::snprintf(buf, sizeof buf, "%.6e", d);
        return buf;
    case 2:
        return text.find('.') == std::string::npos ? text + "." : text + "000";
    case 3:
        return text[0] == '-' ? text : "000" + text;
    case 4:
        std::snprintf(buf, sizeof buf, "%.12g", d + 1e-7);
        return buf;
    case 5:
        return "1e-40";  // below float's normal range
    case 6:
        return "1E-50";  // rounds to zero
    case 7:
        return "3.4028234e38";
    case 8:
        return "-0";
    case 9:
        return d > -1 && d < 1 && text.find('.') != std::string::npos && text[0] == '0'
                   ? text.substr(1)
                   : text;
    default:
        return text;
    }
}

std::string tabbed(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += (i ? "\t" : "") + fields[i];
    return line;
}

std::vector<TVX_Vehicle> generated_vehicles(std::mt19937& rng, unsigned n)
{
    std::vector<TVX_Vehicle> out;
    for (unsigned i = 0; i < n; ++i)
        out.push_back(random_vehicle(rng, i * 7 % n, "abcXYZ09 &<>'\"_.\xc3\xa9"));
    // Two of one millisecond and lane: the first in the file is kept.
    out[3].ts = out[2].ts;
    out[3].lane = out[2].lane;
    return out;
}

std::string ntvd_day(std::mt19937& rng)
{
    TVX_NTVD record;
    for (TVX_Vehicle& v : generated_vehicles(rng, 60)) {
        v.site = "S" + std::to_string(rng() % 100);  // a tab would not read back
        record.add(v);
    }
    std::string file;
    unsigned k = 0;
    for (const std::string& line : record.object_lines()) {
        std::vector<std::string> f;
        const ParseLine split(line, "\t", 0u, false, false, false);
        for (unsigned i = 0; i < split.size(); ++i)
            f.push_back(split[i]);
        const std::size_t n = Convert::str2unsigned(f[7]);
        std::vector<std::size_t> numeric = {6, 10, 11 + n, 2 * n + 11, 2 * n + 13};
        for (std::size_t i = 0; i < n; ++i) {
            numeric.push_back(11 + i);
            if (i > 0)
                numeric.push_back(11 + n + i);
        }
        for (std::size_t i = 2 * n + 15; i < f.size(); ++i)
            numeric.push_back(i);
        for (std::size_t i : numeric)
            f[i] = odd_number(rng, f[i]);
        if (k % 5 == 1)
            f[4] = Convert::unsigned2HEX(Convert::hexstr2unsignedlong(f[4]));
        if (k % 7 == 2)
            f[4] = "0x" + f[4];
        if (k % 6 == 3)
            f[3] = k % 2 ? "sess" : "";
        if (k % 9 == 4)
            f[1] = "7";  // no milliseconds: the event is the vehicle's time
        if (k % 11 == 5)
            f[0] = replaced(f[0], "-", "--");
        std::string out = tabbed(f);
        if (k % 4 == 0)
            out = "  " + out + "\t \r";
        if (k % 13 == 6)
            out = "# " + out + " x";
        file += out + "\n";
        if (k % 10 == 7)
            file += "\n-- no digits here --\n";
        ++k;
    }
    return file;
}

// Vehicle lines with odd number texts, comments and extra elements, one
// vehicle per line as the writer puts them.
std::vector<std::string> odd_xml_lines(std::mt19937& rng)
{
    TVX_NTVD record;
    for (const TVX_Vehicle& v : generated_vehicles(rng, 50))
        record.add(v);
    std::vector<std::string> lines = record.xml_lines("App &amp; \"odd\"");
    for (std::size_t k = 0; k < lines.size(); ++k) {
        // Number texts with a point are floats: respelt.
        std::string line;
        std::size_t from = 0;
        for (std::size_t gt = lines[k].find('>'); gt != std::string::npos; gt = lines[k].find('>', gt + 1)) {
            const std::size_t lt = lines[k].find('<', gt);
            const std::string text = lines[k].substr(gt + 1, lt - gt - 1);
            if (lt == std::string::npos || text.find('.') == std::string::npos ||
                text.find_first_not_of("0123456789.-e+") != std::string::npos)
                continue;
            line += lines[k].substr(from, gt + 1 - from) + odd_number(rng, text);
            from = lt;
        }
        line += lines[k].substr(from);
        if (k % 6 == 1)
            line = replaced(line, "</wim>", "</wim><!-- note --><photo n=\"1\"/>");
        if (k % 8 == 2)
            line += "\r";
        lines[k] = "      " + line;
    }
    std::swap(lines[10], lines[20]);  // out of order
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

struct Day_File {
    const char* name;
    std::string (*make)(std::mt19937&);
};

std::string xml_day(std::mt19937& rng)
{
    return joined(TVX_NTVD::xml_header("Br\xc3\xbc" "cke &amp; A")) + joined(odd_xml_lines(rng)) +
           joined(TVX_NTVD::xml_footer());
}

// The same content laid out over several lines per vehicle.
std::string xml_multiline_day(std::mt19937& rng)
{
    std::string body = joined(odd_xml_lines(rng));
    body = replaced(body, "><", ">\n        <");
    return joined(TVX_NTVD::xml_header("Site")) + body + joined(TVX_NTVD::xml_footer());
}

// Two vehicles on one line and a blank line between others.
std::string xml_packed_lines_day(std::mt19937& rng)
{
    std::vector<std::string> lines = odd_xml_lines(rng);
    lines[4] += lines[5];
    lines[5] = "   ";
    return joined(TVX_NTVD::xml_header("Site")) + joined(lines) + joined(TVX_NTVD::xml_footer());
}

std::string xml_bad_vehicle_day(std::mt19937& rng)
{
    std::vector<std::string> lines = odd_xml_lines(rng);
    lines[30] = with_element(lines[30], "lane", "x");
    return joined(TVX_NTVD::xml_header("Site")) + joined(lines) + joined(TVX_NTVD::xml_footer());
}

// A bad vehicle early and a break in the well-formedness late: the file
// cannot be read at all, whichever comes first.
std::string xml_not_well_formed_day(std::mt19937& rng)
{
    std::vector<std::string> lines = odd_xml_lines(rng);
    lines[3] = with_element(lines[3], "lane", "x");
    lines[40] = replaced(lines[40], "</wim>", "</wimm>");
    return joined(TVX_NTVD::xml_header("Site")) + joined(lines) + joined(TVX_NTVD::xml_footer());
}

// A frame that is well-formed but not the system's: no site name.
std::string xml_no_site_name_day(std::mt19937& rng)
{
    return with_element(xml_day(rng), "name", "");
}

std::string ntvd_bad_line_day(std::mt19937& rng)
{
    std::string text = ntvd_day(rng);
    std::size_t at = 0;
    for (int k = 0; k < 20; ++k)
        at = text.find('\n', at) + 1;
    return text.insert(at, "2010-02-30-10-00-00-000\t1.0\tS\t\t0\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\t0\n");
}

const Day_File day_files[] = {
    {"odd.ntvd", ntvd_day},
    {"odd_bad_line.ntvd", ntvd_bad_line_day},
    {"odd.xml", xml_day},
    {"odd_multiline.xml", xml_multiline_day},
    {"odd_packed_lines.xml", xml_packed_lines_day},
    {"odd_bad_vehicle.xml", xml_bad_vehicle_day},
    {"odd_not_well_formed.xml", xml_not_well_formed_day},
    {"odd_no_site_name.xml", xml_no_site_name_day},
};

bool is_xml(const std::string& name) { return Convert::extension(name) == "xml"; }

// Every reader that reads the file, each with its outcome.
std::string read_outcomes(const std::string& path)
{
    const TVX_FS fs(true);
    std::string out;
    if (is_xml(path)) {
        out += "read_xml_vehicles transformed\n" +
               outcome([&] { return fs.read_xml_vehicles(path, true); });
        out += "read_xml_vehicles plain\n" +
               outcome([&] { return fs.read_xml_vehicles(path, false); });
    } else {
        out += "parse_lines\n" + outcome([&] {
                   std::vector<TVX_Vehicle> v;
                   TVX_NTVD::parse_lines(fs.read_lines(path), v);
                   return v;
               });
        out += "load_object\n" + outcome([&] {
                   std::unique_ptr<TVX_Object> o(fs.load_object(path));
                   const auto* record = dynamic_cast<const TVX_NTVD*>(o.get());
                   if (!record)
                       throw std::runtime_error("not a record object");
                   return record->vehicles();
               });
    }
    return out;
}

TEST(DayFileReaders, GiveTheOutputsRecordedBeforeTheyWereMadeFast)
{
    std::mt19937 rng(20260101);
    for (const Day_File& day : day_files) {
        SCOPED_TRACE(day.name);
        const std::string input = data_dir + "/" + day.name;
        const std::string expected = input + ".expected";
        if (recording()) {
            put_file(input, day.make(rng));
            put_file(expected, read_outcomes(input));
        }
        const std::string recorded = file_bytes(expected);
        ASSERT_GT(recorded.size(), 20u);
        EXPECT_EQ(read_outcomes(input), recorded);
        // Loading a record file gives the vehicles as its lines read, event
        // times included: no packed round trip normalises the transformed
        // event time (which is not a time) on the way.
        if (!is_xml(input) && recorded.find("error") == std::string::npos) {
            const std::size_t load = recorded.find("load_object\n");
            ASSERT_NE(load, std::string::npos);
            EXPECT_EQ(recorded.substr(load + 12), recorded.substr(12, load - 12));
        }
    }
}

// A day file of several read blocks, its last line without a line feed:
// the line-by-line road gives what the whole-document road gives for it.
TEST(DayFileReaders, ALargeXmlFileReadsAsTheWholeDocumentDoes)
{
    std::mt19937 rng(77);
    TVX_NTVD record;
    for (unsigned i = 0; i < 2500; ++i)
        record.add(random_vehicle(rng, i, "abc XYZ&<>"));
    const std::vector<TVX_Vehicle> firsts = record.vehicles();
    for (unsigned i = 0; i < 100; ++i) {  // same millisecond and lane as an earlier one
        TVX_Vehicle twin = firsts[i * 7];
        twin.subclass += 1;
        record.add(twin);
    }
    const Temp_Dir tmp;
    const std::string path = tmp / "2010-05-06.xml";
    std::string text = joined(TVX_NTVD::xml_header("Big")) + joined(record.xml_lines("D")) +
                       joined(TVX_NTVD::xml_footer());
    text.pop_back();
    ASSERT_GT(text.size(), 2u << 20);
    put_file(path, text);

    const TVX_FS fs(true);
    std::set<TVX_Vehicle> whole;
    fs.read_xml_frame(path, [&](const tinyxml2::XMLElement& e, const std::string& site,
                                const unsigned& version) { whole.emplace(e, site, version, true); });
    const std::vector<TVX_Vehicle> expected(whole.begin(), whole.end());
    EXPECT_EQ(dump_all(fs.read_xml_vehicles(path, true)), dump_all(expected));
    EXPECT_EQ(expected.size(), 2500u);
}

// An insert killed after its new tail was written but before its journal
// went: the journal rules, whether the reader can take the lock (the file is
// put back) or not (the old bytes are read and the file is left alone).
TEST(DayFileReaders, AnUnfinishedInsertIsSettledBeforeTheLinesAreRead)
{
    std::mt19937 rng(5);
    TVX_NTVD first, second;
    first.add(random_vehicle(rng, 0, "abc"));
    second.add(random_vehicle(rng, 1, "abc"));
    const std::string footer = joined(TVX_NTVD::xml_footer());
    const std::string old_bytes =
        joined(TVX_NTVD::xml_header("S")) + joined(first.xml_lines("D")) + footer;
    const std::string new_tail = joined(second.xml_lines("D")) + footer;
    const Temp_Dir tmp;
    const std::string path = tmp / "day.xml";
    put_file(path, old_bytes);
    const long long at = static_cast<long long>(old_bytes.size() - footer.size());
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_TRUE(tvx_journal::write(path, fd, at, static_cast<long long>(old_bytes.size()),
                                   old_bytes.substr(static_cast<std::size_t>(at))));
    ASSERT_EQ(::pwrite(fd, new_tail.data(), new_tail.size(), at), static_cast<ssize_t>(new_tail.size()));
    ::close(fd);
    const std::string torn = file_bytes(path);

    const TVX_FS fs(true);
    const int holder = ::open(path.c_str(), O_RDWR);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(fs.read_xml_vehicles(path, true).size(), 1u);
    EXPECT_EQ(file_bytes(path), torn);
    ::close(holder);
    EXPECT_EQ(fs.read_xml_vehicles(path, true).size(), 1u);
    EXPECT_EQ(file_bytes(path), old_bytes);
}

}  // namespace

}  // namespace tvx_day_file_readers_test
