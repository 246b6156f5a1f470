// Damaged NTVD and vehicle XML lines: the readers answer with their errors,
// never with a crash, and whatever they do read writes lines that read back
// to themselves.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "test_files.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "vehicle_file_fixtures.h"

namespace tvx_vehicle_files_fuzz_test {

namespace {

// Tokens that mutated() splices in: separators, control characters, numbers at and just past the
// 32-bit and float limits, not-a-number and infinity spellings, a hex form, and XML markup and
// entity pieces.
const std::vector<std::string> tokens = {
    "\t", ".", "-", ",", "+", "0", "9", "x", " ", "\r", "\n", "<", ">", "/", "&", "\"", ";",
    "4294967295", "4294967296", "2147483648", "-1", "99999999999", "1e39", "-0", "nan", "inf",
    "0x1F", "<w>", "</w>", "<d>1</d>", "<T>", "<!--", "-->", "&#0;", "&#13;", "&amp;", "<wim>",
    "</wim>", "<![CDATA[", "]]>", "<?x?>", "<aol>", "<axgrp>", "</vehicle>"};

// One to four edits: a character replaced, a range dropped or repeated, a
// token put in, the text cut short.
std::string mutated(std::string s, std::mt19937& rng)
{
    // below(n) draws an index in [0, n), and 0 when n is 0, so an empty text never takes a modulo
    // by zero.
    auto below = [&rng](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    // Each round draws 1 + below(4), that is 1 to 4 edits, and each edit draws its position in the
    // text as the earlier edits left it.
    for (unsigned edits = 1 + below(4); edits > 0; --edits) {
        // at may equal s.size(), the end of the text: there an insert appends and a cut keeps
        // everything.
        const std::size_t at = below(s.size() + 1);
        const std::string& token = tokens[below(tokens.size())];
        // Six kinds of edit are equally likely: replace one character with a random byte, drop up
        // to 19 characters, insert a token, replace 1 to 6 characters with a token, repeat a slice
        // of the text, or cut the text (the default case).
        switch (below(6)) {
        case 0:
            // At the end there is no character to replace, so the edit does nothing.
            if (at < s.size())
                s[at] = static_cast<char>(rng());
            break;
        case 1:
            // erase clamps the count to what remains, so a range that runs past the end only drops
            // the tail.
            s.erase(at, below(20));
            break;
        case 2:
            s.insert(at, token);
            break;
        case 3:
            if (at < s.size())
                s.replace(at, 1 + below(6), token);
            break;
        case 4:
            // substr copies before the insert, and it clamps the length: with "abc", start 1 and
            // length 35, "bc" is copied.
            s.insert(at, s.substr(below(s.size()), below(40)));
            break;
        default:
            // This is case 5, the cut; with at at the end the text stays whole.
            s.resize(at);
            break;
        }
    }
    return s;
}

// True when every float of the vehicle, per axle and in each list, is finite; the tests check the
// round trip only for such vehicles.
bool finite(const TVX_Vehicle& v)
{
    bool ok = std::isfinite(v.v) && std::isfinite(v.T) && std::isfinite(v.prepend) &&
              std::isfinite(v.append) && std::isfinite(v.acf) && std::isfinite(v.daf) &&
              std::isfinite(v.gvw_overload.first) && std::isfinite(v.gvw_overload.second);
    for (const auto& a : v.axles)
        ok = ok && std::isfinite(a.corrected_weight) && std::isfinite(a.basic_weight) &&
             std::isfinite(a.rcs);
    // Float_View lets a single loop walk the spacings, the strips and the temperatures alike.
    for (const Float_View list : {Float_View(v.spacings), Float_View(v.strips), Float_View(v.temps)})
        for (float f : list)
            ok = ok && std::isfinite(f);
    for (const auto& g : v.group_overloads)
        ok = ok && std::isfinite(g.second.first) && std::isfinite(g.second.second);
    return ok;
}

std::vector<std::string> ntvd_lines(const std::vector<TVX_Vehicle>& vehicles)
{
    TVX_NTVD r;
    for (const auto& v : vehicles)
        r.add(v);
    return r.object_lines();
}

// Writes one vehicle through a record and returns its first XML line, for the site "D".
std::string xml_line(const TVX_Vehicle& v)
{
    TVX_NTVD r;
    r.add(v);
    return r.xml_lines("D").at(0);
}

// A fixed corpus from seed 3: the fixture vehicle and 20 random ones whose strings use only "AZ09
// .-,", written as NTVD object lines.
std::vector<std::string> seed_ntvd_lines()
{
    std::mt19937 rng(3);
    TVX_NTVD r;
    r.add(file_vehicle());
    for (unsigned i = 0; i < 20; ++i)
        r.add(random_vehicle(rng, i, "AZ09 .-,"));
    return r.object_lines();
}

TEST(VehicleFilesFuzz, DamagedNtvdLines)
{
    const std::vector<std::string> seeds = seed_ntvd_lines();
    // The fixed seed makes every run damage the same lines, so any failure repeats.
    std::mt19937 rng(11);
    unsigned read = 0;
    for (unsigned i = 0; i < 20000; ++i) {
        const std::string line = mutated(seeds[rng() % seeds.size()], rng);
        std::vector<TVX_Vehicle> out;
        try {
            TVX_NTVD::parse_lines({line}, out);
        } catch (const file_error& e) {
            EXPECT_STREQ(e.what(), "line 1");
            EXPECT_TRUE(out.empty());
            continue;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected " << e.what() << " for " << line;
            continue;
        }
        // An event after its vehicle has no text that reads back.
        if (out.empty() || !finite(out[0]) ||
            out[0].ts < decrypt_timestamp(out[0].event_ts))
            continue;
        // Counts the lines that read to a usable vehicle.
        ++read;
        // The first writing rounds to the texts' precision (and the sums
        // with it); from then on lines read back to themselves.
        std::vector<std::string> first;
        try {
            // The first writing may refuse a value with invalid_argument; that counts as a refusal
            // and is not checked further.
            first = ntvd_lines(out);
        } catch (const std::invalid_argument&) {
            continue;  // refused on writing, never written wrong
        }
        std::vector<TVX_Vehicle> again, third;
        // ASSERT stops the test at the first text that does not read back, and shows the damaged
        // line that led to it.
        ASSERT_NO_THROW(TVX_NTVD::parse_lines(first, again)) << line;
        const std::vector<std::string> second = ntvd_lines(again);
        ASSERT_NO_THROW(TVX_NTVD::parse_lines(second, third)) << line;
        // Written, read and written again gives the same lines: the second writing is the fixed
        // point.
        EXPECT_EQ(ntvd_lines(third), second) << line;
    }
    // Keeps the damage light enough that the round-trip checks above actually run.
    EXPECT_GT(read, 100u);  // the damage left some lines readable
}

// XML seeds from seed 4: the fixture vehicle and 40 random vehicles whose strings may contain "&"
// and "<", which the XML must escape.
std::vector<std::string> seed_xml_lines()
{
    std::mt19937 rng(4);
    TVX_NTVD r;
    r.add(file_vehicle());
    for (unsigned i = 0; i < 20; ++i) {
        r.add(random_vehicle(rng, i, "AZ09 .-&<"));
        // Every second random vehicle also carries a photo element as an extra line.
        r.add(random_vehicle(rng, i, "AZ09 .-&<")).extra_lines = {"<photo>\n    <p>1</p>\n</photo>\n"};
    }
    return r.xml_lines("D");
}

// The vehicle of a line, or false when the line is not XML or the reader
// refuses it.
bool vehicle_of(const std::string& line, TVX_Vehicle& v)
{
    // With true, tinyxml2 decodes entities such as &amp;, and PRESERVE_WHITESPACE keeps text
    // content as written.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // A parse error or a document without any element counts as not XML.
    if (doc.Parse(line.c_str(), line.size()) != tinyxml2::XML_SUCCESS || !doc.FirstChildElement())
        return false;
    try {
        // Only runtime_error and invalid_argument count as a refusal; any other exception reaches
        // the caller, which reports it as a failure.
        v = TVX_Vehicle(*doc.FirstChildElement(), "S", 1, true);
    } catch (const std::runtime_error&) {
        return false;
    } catch (const std::invalid_argument&) {
        return false;
    }
    return true;
}

TEST(VehicleFilesFuzz, DamagedXmlLines)
{
    const std::vector<std::string> seeds = seed_xml_lines();
    std::mt19937 rng(12);
    unsigned read = 0;
    for (unsigned i = 0; i < 10000; ++i) {
        const std::string line = mutated(seeds[rng() % seeds.size()], rng);
        TVX_Vehicle v;
        try {
            if (!vehicle_of(line, v) || !finite(v))
                continue;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected " << e.what() << " for " << line;
            continue;
        }
        ++read;
        TVX_Vehicle again, third;
        // The first rewriting of what was read must parse and be accepted.
        ASSERT_TRUE(vehicle_of(xml_line(v), again)) << line;
        const std::string second = xml_line(again);
        ASSERT_TRUE(vehicle_of(second, third)) << line;
        // From the second writing on, the XML line reads back to itself.
        EXPECT_EQ(xml_line(third), second) << line;
    }
    EXPECT_GT(read, 100u);
}

// Through the file reader every failure is one of its two file errors.
TEST(VehicleFilesFuzz, DamagedXmlFiles)
{
    const std::vector<std::string> seeds = seed_xml_lines();
    Temp_Dir tmp;
    const TVX_FS fs(true);
    const std::string path = tmp / "day.xml";
    std::mt19937 rng(13);
    // Each round builds a whole file (header, three seed lines, footer) and then damages it as a
    // whole, so the edits can also hit the header or the footer.
    for (unsigned i = 0; i < 300; ++i) {
        std::string body;
        for (const auto& l : TVX_NTVD::xml_header("S"))
            body += l + "\n";
        for (unsigned k = 0; k < 3; ++k)
            body += seeds[rng() % seeds.size()] + "\n";
        for (const auto& l : TVX_NTVD::xml_footer())
            body += l + "\n";
        // The same path is overwritten each round.
        put_file(path, mutated(body, rng));
        try {
            // What is read is not checked, only that a failure is one of the two file errors.
            fs.read_xml_vehicles(path, true);
        } catch (const file_error& e) {
            const std::string text = e.what();
            EXPECT_TRUE(text == "Cannot read " + path ||
                        text == path + " is not a valid Tolvex XML file")
                << text;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected " << e.what();
        }
    }
}

}  // namespace

}  // namespace tvx_vehicle_files_fuzz_test
