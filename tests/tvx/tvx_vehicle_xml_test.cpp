/*
 * Tests the XML form of vehicle records in both directions: TVX_NTVD turns vehicles into a header,
 * one line per vehicle and a footer, and the TVX_Vehicle constructor reads one parsed <vehicle>
 * element back. TVX_FS joins the two for whole files. Most cases start from sample_line, which is
 * file_vehicle() as written by application "D". They edit it with replaced() or without() and
 * parse the result through from_line(). The XmlFile fixture writes files into a temporary
 * directory, either through the real writer or as hand-made text, and reads them back with
 * read_xml_vehicles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "support/thrown.h"
#include "test_files.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "vehicle_file_fixtures.h"

namespace tvx_vehicle_xml_test {

namespace {

// file_vehicle() as a vehicle line, written by application "D".
const std::string sample_line =
    "      <vehicle><wim>"
    "<ts>2010-05-06-12-30-45-123</ts>"
    "<ets>2010-05-06-12-30-40-003</ets>"
    "<trace>0,3</trace>"
    "<flags>00C00200</flags>"
    "<lane>2</lane>"
    "<v>22.5</v>"
    "<naxles>3</naxles>"
    "<cls>61</cls>"
    "<cat>3</cat>"
    "<axgrps>12</axgrps>"
    "<gvw>184.5</gvw>"
    "<acws><w>51</w><w>72</w><w>61.5</w></acws>"
    "<whlbse>2.8</whlbse>"
    "<ads><d>2.4</d><d>0.4</d></ads>"
    "<T>12.5</T>"
    "<rcs>0.9</rcs>"
    "<nstrps>2</nstrps>"
    "<sss><s>1.5</s><s>2.5</s></sss>"
    "<axconfig>1-1</axconfig>"
    "<prepend>0.5</prepend>"
    "<append>1</append>"
    "<abws><w>50</w><w>70</w><w>60</w></abws>"
    "<temps><T>1</T><T>2</T><T>3</T><T>4</T><T>5</T><T>6</T></temps>"
    "<Tidx>2</Tidx>"
    "<aol><axgrp><list>1+2</list><max>180</max><over>12.5</over></axgrp></aol>"
    "<vol><max>400</max><over>13</over></vol>"
    "<opmodule>kmweigh</opmodule>"
    "<opapp>D</opapp>"
    "<acf>1.01</acf>"
    "<tzbias>-3600</tzbias>"
    "<daf>1.1</daf>"
    "</wim></vehicle>";

// The sample line with one text replaced (which must occur in it).
std::string replaced(const std::string& from, const std::string& to)
{
    std::string line = sample_line;
    // Only the first occurrence is replaced. EXPECT_NE records a failure without stopping the
    // test, so a fixture text that is missing from the line is reported by name and the unchanged
    // line is returned.
    const size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        line.replace(at, from.size(), to);
    return line;
}

// For example, without("<cat>3</cat>") gives the sample line with no category element.
std::string without(const std::string& part) { return replaced(part, ""); }

// A line that is not XML throws logic_error. That type differs from the runtime_error and
// invalid_argument the tests expect from the constructor, so a broken fixture cannot pass as an
// expected fault. With transform true the event time is stored as encrypt_timestamp of its text;
// with false it is stored as the text's time.
TVX_Vehicle from_line(const std::string& line, const bool& transform = true)
{
    // PRESERVE_WHITESPACE passes texts to the constructor with their spaces as written; the first
    // argument has entities such as &amp; decoded.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(line.c_str(), line.size()) != tinyxml2::XML_SUCCESS)
        throw std::logic_error("fixture line is not XML: " + line);
    // The first child element is the <vehicle> element. "Bridge A" becomes the vehicle's site,
    // because a single line carries no site name.
    return TVX_Vehicle(*doc.FirstChildElement(), "Bridge A", 1, transform);
}

// The application name is written into each line's opapp. Its default "D" is the one sample_line
// carries, so lines_of({file_vehicle()}) can equal sample_line.
std::vector<std::string> lines_of(const std::vector<TVX_Vehicle>& vehicles,
                                  const std::string& application = "D")
{
    TVX_NTVD r;
    for (const auto& v : vehicles)
        r.add(v);
    return r.xml_lines(application);
}

// Everything a vehicle line carries, compared at the precision of its texts.
void expect_carried_fields(const TVX_Vehicle& read, const TVX_Vehicle& written,
                           const std::string& site, const std::string& application)
{
    expect_text_fields(read, written);
    EXPECT_EQ(read.event_ts, written.event_ts);
    EXPECT_EQ(read.category, written.category);
    // Basic weights are compared pairwise only up to the shorter axle list.
    for (size_t i = 0; i < read.axles.size() && i < written.axles.size(); ++i)
        EXPECT_EQ(F6(read.axles[i].basic_weight), F6(written.axles[i].basic_weight));
    expect_same_floats6(read.temps, written.temps);
    EXPECT_EQ(read.site, site);
    EXPECT_EQ(read.axle_configuration, written.axle_configuration);
    EXPECT_EQ(F6(read.prepend), F6(written.prepend));
    EXPECT_EQ(F6(read.append), F6(written.append));
    EXPECT_EQ(read.opmodule, written.opmodule);
    EXPECT_EQ(read.Tidx, written.Tidx);
    // The writer drops overload data whose flag bit is clear, and the reader reads it only under
    // the bit. So without the bit the read side must be empty or zero, whatever the written
    // vehicle held.
    if (written.flags & TVX_Vehicle::FLAG_AXLE_GROUP_OVERLOAD) {
        ASSERT_EQ(read.group_overloads.size(), written.group_overloads.size());
        // Both sides are ordered sets of the same size, so walking them in step pairs each group
        // with its counterpart.
        auto r = read.group_overloads.begin();
        for (const auto& [group, overload] : written.group_overloads) {
            EXPECT_EQ(r->first, group);
            EXPECT_EQ(F6(r->second.first), F6(overload.first));
            EXPECT_EQ(F6(r->second.second), F6(overload.second));
            ++r;
        }
    } else {
        EXPECT_TRUE(read.group_overloads.empty());
    }
    const auto vol = (written.flags & TVX_Vehicle::FLAG_GVW_OVERLOAD)
                         ? written.gvw_overload
                         : std::pair<float, float>(0.0f, 0.0f);
    EXPECT_EQ(F6(read.gvw_overload.first), F6(vol.first));
    EXPECT_EQ(F6(read.gvw_overload.second), F6(vol.second));
    EXPECT_EQ(read.opapp, application);
    EXPECT_EQ(F6(read.acf), F6(written.acf));
    EXPECT_EQ(F6(read.daf), F6(written.daf));
    EXPECT_EQ(read.tz_bias(), written.tz_bias());
    EXPECT_EQ(read.extra_lines, written.extra_lines);
}

// Both helpers write the same path in the test's temporary directory.
// RandomVehiclesReadBackAsWritten relies on that when it reads tmp / "2010-05-06.xml" right after
// write().
class XmlFile : public ::testing::Test {
protected:
    std::string write(const std::vector<TVX_Vehicle>& vehicles, const std::string& site)
    {
        // The file is built from the writer's own header and footer around the lines from
        // lines_of, which always names the application "D".
        const std::string p = tmp / "2010-05-06.xml";
        fs.insert_xml_lines(p, TVX_NTVD::xml_header(site), lines_of(vehicles),
                            TVX_NTVD::xml_footer(), true);
        return p;
    }
    std::string write_body(const std::string& vehicle_lines)
    {
        // The frame is spelled out by hand, so a test can plant vehicle lines that the writer
        // would refuse to produce. Callers end each line with "\n".
        const std::string p = tmp / "2010-05-06.xml";
        put_file(p, "<?xml version=\"1.0\" ?>\n<tvd version=\"1\">\n  <site>\n    <name>Bridge "
                    "A</name>\n    <vehicles>\n" +
                        vehicle_lines + "    </vehicles>\n  </site>\n</tvd>\n");
        return p;
    }

    Temp_Dir tmp;
    const TVX_FS fs{true};
};

// --- writing ----------------------------------------------------------------

TEST(XmlWrite, FrameLines)
{
    // Header and footer come as separate lines with fixed indentation; a file joins them with
    // newlines, as WrittenFileIsTheFixture shows.
    EXPECT_EQ(TVX_NTVD::xml_header("Bridge A"),
              (std::vector<std::string>{"<?xml version=\"1.0\" ?>", "<tvd version=\"1\">", "  <site>",
                                        "    <name>Bridge A</name>", "    <vehicles>"}));
    EXPECT_EQ(TVX_NTVD::xml_footer(),
              (std::vector<std::string>{"    </vehicles>", "  </site>", "</tvd>"}));
    // A file without a site name would not read again.
    EXPECT_EQ(thrown_text<std::invalid_argument>([] { TVX_NTVD::xml_header(""); }),
              "static std::vector<std::string> TVX_NTVD::xml_header(const std::string&), empty "
              "site name");
}

TEST(XmlWrite, VehicleLineInTableOrder)
{
    // One vehicle gives exactly one line, with its elements in the fixed order of sample_line.
    EXPECT_EQ(lines_of({file_vehicle()}), std::vector<std::string>{sample_line});
}

// Worked numbers for the line below: lane 0 is written as 1; v -22.5 is written as its size, 22.5;
// a weight of 123.456789 is written to six significant digits as 123.457, which is also gvw for a
// single axle. An empty trace gives <trace></trace>. With flags 0, tz bias 86400, acf 0 and daf 0,
// no aol, vol, tzbias, acf or daf element appears.
TEST(XmlWrite, OptionalTagsOnlyWhenTheyHoldSomething)
{
    TVX_Vehicle v;  // defaults: no overload bits, tz bias 86400, acf 0, daf 0
    v.ts = at("2010-05-06-12-30-45-123");
    v.event_ts = encrypt_timestamp(at("2010-05-06-12-30-40-003"));
    v.lane = 0;
    v.v = -22.5f;
    v.axles = {TVX_Axle(123.456789f, 0)};
    v.group_overloads = {{{0}, {100.0f, 1.0f}}};  // not valid without its bit
    v.gvw_overload = {100.0f, 1.0f};
    EXPECT_EQ(lines_of({v}, "app"),
              std::vector<std::string>{
                  "      <vehicle><wim><ts>2010-05-06-12-30-45-123</ts><ets>2010-05-06-12-30-40-003</ets>"
                  "<trace></trace><flags>00000000</flags><lane>1</lane><v>22.5</v><naxles>1</naxles>"
                  "<cls>140</cls><cat>6</cat><axgrps></axgrps><gvw>123.457</gvw>"
                  "<acws><w>123.457</w></acws><whlbse>0</whlbse><ads></ads><T>-273</T><rcs>0</rcs>"
                  "<nstrps>0</nstrps><sss></sss><axconfig></axconfig><prepend>0</prepend>"
                  "<append>0</append><abws><w>0</w></abws><temps><T>-273</T><T>-273</T><T>-273</T>"
                  "<T>-273</T><T>-273</T><T>-273</T></temps><Tidx>0</Tidx><opmodule></opmodule>"
                  "<opapp>app</opapp></wim></vehicle>"});

    // Reading back shows that the optional values return as defaults, that the empty trace reads
    // as {0}, and that the weight returns at its text precision, 123.457, not as the value that
    // was set.
    const TVX_Vehicle back = from_line(lines_of({v})[0]);
    EXPECT_EQ(back.tz_bias(), 86400);
    EXPECT_EQ(back.acf, 0.0f);
    EXPECT_EQ(back.daf, 0.0f);
    EXPECT_TRUE(back.group_overloads.empty());
    EXPECT_EQ(back.trace, std::set<unsigned>{0});
    EXPECT_EQ(back.axles[0].corrected_weight, 123.457f);
}

// "nan" or "inf" is no number to the reader, which would then refuse the
// whole file: such a vehicle is refused on writing, naming the element.
TEST(XmlWrite, RefusesFiguresThatDoNotRead)
{
    // Each case puts NaN, +inf and -inf into one field of the second of two vehicles, so one bad
    // vehicle makes the whole xml_lines call throw. The vehicle is named by its ts text and
    // written lane (lane 1 is shown as 2). The tag is the element whose text would carry the
    // value: an axle's weight is reported as "gvw", a spacing as "whlbse", an axle's rcs as "rcs"
    // and a strip as "sss".
    const float nan = std::nanf(""), inf = INFINITY;
    const struct {
        void (*change)(TVX_Vehicle&, float);
        const char* tag;
    } cases[] = {
        {[](TVX_Vehicle& v, float x) { v.v = x; }, "v"},
        {[](TVX_Vehicle& v, float x) { v.axles[2].corrected_weight = x; }, "gvw"},
        {[](TVX_Vehicle& v, float x) { v.spacings[0] = x; }, "whlbse"},
        {[](TVX_Vehicle& v, float x) { v.T = x; }, "T"},
        {[](TVX_Vehicle& v, float x) { v.axles[1].rcs = x; }, "rcs"},
        {[](TVX_Vehicle& v, float x) { v.strips[1] = x; }, "sss"},
        {[](TVX_Vehicle& v, float x) { v.prepend = x; }, "prepend"},
        {[](TVX_Vehicle& v, float x) { v.append = x; }, "append"},
        {[](TVX_Vehicle& v, float x) { v.axles[0].basic_weight = x; }, "abws"},
        {[](TVX_Vehicle& v, float x) { v.temps[5] = x; }, "temps"},
        {[](TVX_Vehicle& v, float x) { v.group_overloads = {{{0}, {x, 1.0f}}}; }, "max"},
        {[](TVX_Vehicle& v, float x) { v.gvw_overload.second = x; }, "over"},
        {[](TVX_Vehicle& v, float x) { v.acf = x; }, "acf"},
        {[](TVX_Vehicle& v, float x) { v.daf = x; }, "daf"},
    };
    for (const auto& c : cases)
        for (const float x : {nan, inf, -inf}) {
            TVX_Vehicle v = file_vehicle();
            c.change(v, x);
            EXPECT_EQ(thrown_text<std::invalid_argument>([&] { lines_of({file_vehicle(), v}); }),
                      "std::vector<std::string> TVX_NTVD::xml_lines(const std::string&) const: "
                      "vehicle '2010-05-06-12-30-45-123' lane 2 has a value in '" +
                          std::string(c.tag) + "' that is not a finite number")
                << c.tag << " " << x;
        }

    // Overload figures are written only under their flag bits.
    TVX_Vehicle v = file_vehicle();
    // Flags 0x200 keep only a bit outside 0x00C00000, the bits that OptionalElements clears to
    // drop both overloads. The non-finite overload figures are therefore never written, and one
    // line comes out without a throw.
    v.flags = 0x200;
    v.gvw_overload = {nan, inf};
    v.group_overloads = {{{0}, {nan, inf}}};
    EXPECT_EQ(lines_of({v}).size(), 1u);
}

TEST_F(XmlFile, MarkupInTextsIsEscapedAndReadsBack)
{
    // Each of <, > and & is written as an entity. A text that already contains "&amp;" has its &
    // escaped again, so it reads back as the same eight characters.
    TVX_Vehicle v = file_vehicle();
    v.axle_groups = "1<2";
    v.axle_configuration = "1&2 >3";
    v.opmodule = "a&amp;b";  // already looks escaped: still the text itself
    const std::string site = "Brücke <Nord> & Süd";
    EXPECT_EQ(TVX_NTVD::xml_header(site)[3], "    <name>Brücke &lt;Nord&gt; &amp; Süd</name>");
    v.site = " ";  // the file's site name is what the vehicle reads back
    const std::string line = lines_of({v}, "D&D")[0];
    EXPECT_NE(line.find("<axgrps>1&lt;2</axgrps>"), std::string::npos);
    EXPECT_NE(line.find("<axconfig>1&amp;2 &gt;3</axconfig>"), std::string::npos);
    EXPECT_NE(line.find("<opmodule>a&amp;amp;b</opmodule>"), std::string::npos);
    EXPECT_NE(line.find("<opapp>D&amp;D</opapp>"), std::string::npos);
    // The parser drops texts of whitespace alone and turns CR into LF.
    v.axle_groups = " \t";
    v.opmodule = "a\r\nb ";
    // Whitespace-only texts are written as character references, and CR as &#13;, so the parser
    // neither drops them nor turns CR into LF; the site name follows the same rule.
    EXPECT_NE(lines_of({v})[0].find("<axgrps>&#32;&#9;</axgrps>"), std::string::npos);
    EXPECT_NE(lines_of({v})[0].find("<opmodule>a&#13;\nb </opmodule>"), std::string::npos);
    EXPECT_EQ(TVX_NTVD::xml_header("  ")[3], "    <name>&#32;&#32;</name>");

    // The file is written through write(), whose lines come from lines_of with "D". So "D", not
    // "D&D", is the opapp expected back.
    const std::vector<TVX_Vehicle> back = fs.read_xml_vehicles(write({v}, site), true);
    ASSERT_EQ(back.size(), 1u);
    expect_carried_fields(back[0], v, site, "D");  // the file's vehicles were written by "D"
}

// --- reading ----------------------------------------------------------------

TEST(XmlRead, EveryField)
{
    // Times are read as UTC: 2010-05-06 12:30:45 is 1273149045 seconds, and the fraction "123"
    // becomes 123000 microseconds.
    const TVX_Vehicle v = from_line(sample_line);
    EXPECT_EQ(v.ts, Timestamp(1273149045, 123000));
    EXPECT_EQ(v.event_ts, encrypt_timestamp(Timestamp(1273149040, 3000)));
    // Trace "0,3" reads as the set {0, 3}. Lane text 2 reads as the zero-based lane 1.
    EXPECT_EQ(v.trace, (std::set<unsigned>{0, 3}));
    EXPECT_EQ(v.flags, 0x00C00200u);
    EXPECT_EQ(v.lane, 1);
    EXPECT_EQ(v.v, 22.5f);
    EXPECT_EQ(v.subclass, 61u);
    EXPECT_EQ(v.category, 3u);
    EXPECT_EQ(v.axle_groups, "12");
    ASSERT_EQ(v.axles.size(), 3u);
    const float corrected[] = {51, 72, 61.5f}, basic[] = {50, 70, 60};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v.axles[i].corrected_weight, corrected[i]);
        EXPECT_EQ(v.axles[i].basic_weight, basic[i]);
        // The line's rcs of 0.9 is spread equally over the three axles. Time and velocity have no
        // element, so they read as 0.
        EXPECT_EQ(v.axles[i].rcs, 0.9f / 3);
        EXPECT_EQ(v.axles[i].time, 0.0f);
        EXPECT_EQ(v.axles[i].velocity, 0.0f);
    }
    EXPECT_EQ(v.spacings, (std::vector<float>{2.4f, 0.4f}));
    EXPECT_EQ(v.T, 12.5f);
    EXPECT_EQ(v.site, "Bridge A");
    EXPECT_EQ(v.strips, (std::vector<float>{1.5f, 2.5f}));
    EXPECT_EQ(v.axle_configuration, "1-1");
    EXPECT_EQ(v.prepend, 0.5f);
    EXPECT_EQ(v.append, 1.0f);
    EXPECT_EQ(v.temps, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(v.Tidx, 2u);
    // The one-based list "1+2" reads as the zero-based axle set {0, 1}.
    EXPECT_EQ(v.group_overloads,
              (std::set<std::pair<std::set<unsigned>, std::pair<float, float>>>{
                  {{0, 1}, {180.0f, 12.5f}}}));
    EXPECT_EQ(v.gvw_overload, std::make_pair(400.0f, 13.0f));
    EXPECT_EQ(v.opmodule, "kmweigh");
    EXPECT_EQ(v.opapp, "D");
    EXPECT_EQ(v.acf, 1.01f);
    EXPECT_EQ(v.tz_bias(), -3600);
    EXPECT_EQ(v.daf, 1.1f);
    EXPECT_TRUE(v.extra_lines.empty());

    // Without the transform the event time is the text's.
    EXPECT_EQ(from_line(sample_line, false).event_ts, Timestamp(1273149040, 3000));
}

// The ts and flags elements are moved to the end, so flags comes after the overload elements it
// gates. Writing the read vehicle still gives sample_line in its fixed order.
TEST(XmlRead, TagOrderDoesNotMatter)
{
    const std::string ts = "<ts>2010-05-06-12-30-45-123</ts>";
    const std::string flags = "<flags>00C00200</flags>";
    std::string shuffled = without(ts);
    shuffled.erase(shuffled.find(flags), flags.size());
    shuffled.insert(shuffled.find("</wim>"), flags + ts);  // last, after the overloads
    EXPECT_EQ(lines_of({from_line(shuffled)}), std::vector<std::string>{sample_line});
}

// An empty, self-closing, "sess" or lone-comma trace reads as {0}, and empty items in "2,,5" are
// skipped. Lane text 0 reads as -1, while "-2" throws, as FaultsNameTheirElement shows.
TEST(XmlRead, TextForms)
{
    const struct {
        std::string from, to;
        std::set<unsigned> trace;
        int32_t lane;
    } cases[] = {
        {"<trace>0,3</trace>", "<trace></trace>", {0}, 1},
        {"<trace>0,3</trace>", "<trace/>", {0}, 1},
        {"<trace>0,3</trace>", "<trace>sess</trace>", {0}, 1},
        {"<trace>0,3</trace>", "<trace>2,,5</trace>", {2, 5}, 1},
        {"<trace>0,3</trace>", "<trace>,</trace>", {0}, 1},
        {"<lane>2</lane>", "<lane>0</lane>", {0, 3}, -1},  // kept as the measuring system reads it
    };
    for (const auto& c : cases) {
        const TVX_Vehicle v = from_line(replaced(c.from, c.to));
        EXPECT_EQ(v.trace, c.trace) << c.to;
        EXPECT_EQ(v.lane, c.lane) << c.to;
    }
}

// A vehicle without an event has the event time 0.  Day files write its
// "ets" as the time 0 deciphers to, whose microseconds exceed a second;
// files written from readings of that text hold it as the reader's
// Timestamp took it.  Every form reads as no event and is written back as
// the day files write it; a neighbouring time stays a time.
TEST(XmlRead, EveryTextOfNoEventReadsAsNoEvent)
{
    const std::string day_file = "2030-05-14-10-43-09-646213";
    const struct {
        std::string text;
        bool none;
    } cases[] = {
        {day_file, true},
        {"2030-05-14-10-43-09-646", true},  // its fraction read as digits of a second
        {"2030-05-14-10-53-55-213", true},  // the same time with its seconds carried
        {"2030-05-14-10-43-09-647", false},
        {"2030-05-14-10-53-55-214", false},
        {"2010-05-06-12-30-40-003", false},
    };
    for (const auto& c : cases) {
        const std::string line = replaced("<ets>2010-05-06-12-30-40-003</ets>", "<ets>" + c.text + "</ets>");
        // Both readings are checked. With the transform, every no-event text reads as exactly 0
        // and is written back in the day-file form. Without it, the raw time equals
        // decrypt_timestamp of 0.
        const TVX_Vehicle v = from_line(line);
        const TVX_Vehicle raw = from_line(line, false);
        if (c.none) {
            EXPECT_EQ(v.event_ts.sec(), 0) << c.text;
            EXPECT_EQ(v.event_ts.usec(), 0) << c.text;
            EXPECT_EQ(raw.event_ts.sec(), decrypt_timestamp(Timestamp(0, 0)).sec()) << c.text;
            EXPECT_EQ(raw.event_ts.usec(), decrypt_timestamp(Timestamp(0, 0)).usec()) << c.text;
            EXPECT_NE(lines_of({v})[0].find("<ets>" + day_file + "</ets>"), std::string::npos) << c.text;
        } else {
            // A real time is stored as encrypt_timestamp of its text and is written back with the
            // same text.
            EXPECT_EQ(v.event_ts, encrypt_timestamp(vehicle_text_time(c.text))) << c.text;
            EXPECT_NE(lines_of({v})[0].find("<ets>" + c.text + "</ets>"), std::string::npos) << c.text;
        }
        EXPECT_EQ(is_no_event_time(decrypt_timestamp(v.event_ts)), c.none) << c.text;
    }
}

// An event time of 0 seconds with microseconds is written as the event
// time 0 is, and so reads back without an event.
TEST(XmlRead, EventTimeOfZeroSecondsWritesAsNoEvent)
{
    // Any event time with 0 seconds, from 1 to 999999 microseconds, is written in the day-file
    // text of no event. It then reads back as exactly (0, 0), so the microseconds are lost.
    for (const int32_t usec : {1, 500000, 999999}) {
        TVX_Vehicle v = from_line(sample_line);
        v.event_ts = Timestamp(0, usec);
        const std::string line = lines_of({v})[0];
        EXPECT_NE(line.find("<ets>2030-05-14-10-43-09-646213</ets>"), std::string::npos) << usec;
        const TVX_Vehicle back = from_line(line);
        EXPECT_EQ(back.event_ts.sec(), 0) << usec;
        EXPECT_EQ(back.event_ts.usec(), 0) << usec;
    }
}

TEST(XmlRead, OptionalElements)
{
    // A missing or empty category reads as 0, not as the uncategorised 6.
    EXPECT_EQ(from_line(without("<cat>3</cat>")).category, 0u);
    EXPECT_EQ(from_line(replaced("<cat>3</cat>", "<cat></cat>")).category, 0u);

    // Every optional element missing: a new vehicle's values.
    std::string bare = sample_line;
    // Each pass erases from the first opening tag of that name to the end of its matching close.
    // The list includes gvw, whlbse and nstrps, so those elements may also be absent on reading.
    for (const char* tag : {"sss", "axconfig", "prepend", "append", "abws", "temps", "Tidx",
                            "aol", "vol", "opmodule", "opapp", "acf", "tzbias", "daf", "cat",
                            "gvw", "whlbse", "nstrps"}) {
        const size_t from = bare.find("<" + std::string(tag) + ">");
        const std::string close = "</" + std::string(tag) + ">";
        bare.erase(from, bare.find(close, from) + close.size() - from);
    }
    const TVX_Vehicle v = from_line(bare);
    EXPECT_TRUE(v.strips.empty());
    EXPECT_EQ(v.axle_configuration, "");
    EXPECT_EQ(v.prepend, 0.0f);
    EXPECT_EQ(v.axles[1].basic_weight, 0.0f);
    EXPECT_EQ(v.temps, std::vector<float>(6, -273.0f));
    EXPECT_EQ(v.Tidx, 0u);
    EXPECT_TRUE(v.group_overloads.empty());
    EXPECT_EQ(v.gvw_overload, std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(v.opmodule, "");
    EXPECT_EQ(v.opapp, "");
    EXPECT_EQ(v.acf, 0.0f);
    EXPECT_EQ(v.tz_bias(), 86400);
    EXPECT_EQ(v.daf, 0.0f);
    // The axle count still comes from the three acws items.
    EXPECT_EQ(v.axles.size(), 3u);

    // Five temperatures are not taken, and then "Tidx" is not read at all.
    const TVX_Vehicle five = from_line(replaced("<T>6</T></temps><Tidx>2</Tidx>",
                                                "</temps><Tidx>bad</Tidx>"));
    EXPECT_EQ(five.temps, std::vector<float>(6, -273.0f));
    EXPECT_EQ(five.Tidx, 0u);

    // Overload data is read only under its flag bit.
    const TVX_Vehicle no_bits = from_line(replaced("<flags>00C00200</flags>", "<flags>00000200</flags>"));
    EXPECT_TRUE(no_bits.group_overloads.empty());
    EXPECT_EQ(no_bits.gvw_overload, std::make_pair(0.0f, 0.0f));
    // With the bit set, an empty aol gives no group overloads rather than a fault.
    const TVX_Vehicle no_items = from_line(replaced(
        "<aol><axgrp><list>1+2</list><max>180</max><over>12.5</over></axgrp></aol>", "<aol/>"));
    EXPECT_TRUE(no_items.group_overloads.empty());
    // Empty items between plus signs are skipped, as in a trace: "1++3" reads as {0, 2}.
    const TVX_Vehicle runs = from_line(replaced("<list>1+2</list>", "<list>1++3</list>"));
    EXPECT_EQ(runs.group_overloads.begin()->first, (std::set<unsigned>{0, 2}));
}

TEST(XmlRead, ExtraElementsAreKeptAndWrittenBack)
{
    // Elements after </wim> are kept, and the comment between them is dropped.
    const std::string line = replaced("</wim></vehicle>",
                                      "</wim><photos><p>a&amp;b.jpg</p></photos><!-- note -->"
                                      "<gps lat=\"47.1\"/></vehicle>");
    const TVX_Vehicle v = from_line(line);
    // Each kept element is stored as printed text with a closing newline: children are indented
    // four spaces, and entities stay escaped.
    EXPECT_EQ(v.extra_lines, (std::vector<std::string>{
                                 "<photos>\n    <p>a&amp;b.jpg</p>\n</photos>\n",
                                 "<gps lat=\"47.1\"/>\n"}));
    // The kept texts are written back verbatim right after </wim>, so the second form is stable
    // under further round trips.
    EXPECT_EQ(lines_of({v})[0],
              replaced("</wim></vehicle>",
                       "</wim><photos>\n    <p>a&amp;b.jpg</p>\n</photos>\n<gps lat=\"47.1\"/>\n"
                       "</vehicle>"));
}

TEST(XmlRead, FaultsNameTheirElement)
{
    // Structural faults throw runtime_error whose text starts with the constructor's signature and
    // ends with the element's name.
    const std::string who =
        "TVX_Vehicle::TVX_Vehicle(const tinyxml2::XMLElement&, const std::string&, const "
        "unsigned&, const bool&), ";
    const struct {
        std::string line, text;
    } structural[] = {
        {without("<ts>2010-05-06-12-30-45-123</ts>"), "missing element 'ts'"},
        {replaced("<ts>2010-05-06-12-30-45-123</ts>", "<ts/>"), "empty element 'ts'"},
        {without("<trace>0,3</trace>"), "missing element 'trace'"},
        {replaced("<lane>2</lane>", "<lane></lane>"), "empty element 'lane'"},
        {replaced("<rcs>0.9</rcs>", "<rcs><!-- x --></rcs>"), "empty element 'rcs'"},
        {without("<axgrps>12</axgrps>"), "missing element 'axgrps'"},
        {without("<acws><w>51</w><w>72</w><w>61.5</w></acws>"), "missing element 'acws'"},
        {without("<ads><d>2.4</d><d>0.4</d></ads>"), "missing element 'ads'"},
        {replaced("<naxles>3</naxles>", "<naxles>2</naxles>"),
         "axle count other than the items of 'acws' in 'naxles'"},
        {replaced("<abws><w>50</w>", "<abws>"), "item count other than the axle count in 'abws'"},
        {without("<Tidx>2</Tidx>"), "missing element 'Tidx'"},
        {without("<max>180</max>"), "missing element 'max'"},
        {replaced("<list>1+2</list>", "<list/>"), "empty element 'list'"},
        {replaced("<vol><max>400</max>", "<vol><max></max>"), "empty element 'max'"},
        {"<vehicle><photo/></vehicle>", "missing element 'wim'"},
        {replaced("</wim></vehicle>", "</wim><wim/></vehicle>"), "second element 'wim'"},
    };
    for (const auto& c : structural)
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { from_line(c.line); }), who + c.text)
            << c.line;

    // Bad numbers and times throw their conversion's error.
    const struct {
        std::string from, to;
    } numbers[] = {
        {"<ts>2010-05-06-12-30-45-123</ts>", "<ts>yesterday</ts>"},
        {"<ets>2010-05-06-12-30-40-003</ets>", "<ets>2010-05</ets>"},
        {"<trace>0,3</trace>", "<trace>0;3</trace>"},
        {"<flags>00C00200</flags>", "<flags>G</flags>"},
        {"<lane>2</lane>", "<lane>-2</lane>"},
        {"<v>22.5</v>", "<v>22,5</v>"},
        {"<cls>61</cls>", "<cls>6 1</cls>"},
        {"<w>72</w>", "<w></w>"},
        {"<d>0.4</d>", "<d>nan</d>"},
        {"<T>12.5</T>", "<T>warm</T>"},
        {"<s>2.5</s>", "<s>2.5.</s>"},
        {"<tzbias>-3600</tzbias>", "<tzbias>-1h</tzbias>"},
        {"<acf>1.01</acf>", "<acf>x</acf>"},
        {"<list>1+2</list>", "<list>1+b</list>"},
    };
    for (const auto& c : numbers)
        EXPECT_THROW(from_line(replaced(c.from, c.to)), std::invalid_argument) << c.to;
}

TEST(VehicleTextTime, OnlyRealCalendarTimes)
{
    const struct {
        std::string text;
        Timestamp t;
    } good[] = {
        {"2010-05-06-12-30-45-123", Timestamp(1273149045, 123000)},
        {"2010-05-06-12-30-45", Timestamp(1273149045, 0)},
        {"2012-02-29-00-00-00-000", Timestamp(1330473600, 0)},
        {"2000-02-29-23-59-59-9", Timestamp(951868799, 900000)},
        {"2010-12-31-00-00-00-000", Timestamp(1293753600, 0)},
        {"2038-01-19-03-14-07-999", Timestamp(2147483647, 999000)},
        {"1901-12-13-20-45-52-000", Timestamp(-2147483647 - 1, 0)},
        {"12-30-45-5", Timestamp(45045, 500000)},  // a time of day
    };
    for (const auto& c : good)
        EXPECT_EQ(vehicle_text_time(c.text), c.t) << c.text;

    // The refused texts include a Feb 29 outside a leap year, day counts past a month's end, month
    // or day 0, hour 24, minute or second 60, fields too large to convert, a bad fraction and an
    // empty text.
    for (const char* bad : {"2010-13-06-12-30-45-123", "2010-02-30-12-30-45-123",
                            "2010-05-06-24-30-45-123", "2010-05-06-12-60-45-123",
                            "2010-05-06-12-30-60-123", "2010-00-06-12-30-45-123",
                            "2038-01-19-03-14-08-000", "1901-12-13-20-45-51-000",
                            "99999-05-06-12-30-45-123", "2147483648-05-06-12-30-45-123",
                            "2010-4294967295-06-12-30-45-123", "24-00-00-000", "2010-05",
                            "2010-05-06-12-30-45-1x3", "2011-02-29-00-00-00-000",
                            "2010-05-00-12-30-45-123", "2010-04-31-12-30-45-123",
                            "2010-12-32-00-00-00-000", ""})
        EXPECT_THROW(vehicle_text_time(bad), std::invalid_argument) << bad;

    // The event time of a vehicle without an event is written as the
    // transform of 0, whose text still reads.
    std::mt19937 rng(1);
    // A fixed seed keeps the 200 cases repeatable. Case 0 is the no-event time; the rest are raw
    // second and microsecond pairs, and each one's text must parse again.
    for (int i = 0; i < 200; ++i) {
        const Timestamp raw(static_cast<int32_t>(rng()), static_cast<int32_t>(rng()));
        const Timestamp shown = i == 0 ? decrypt_timestamp(Timestamp(0, 0)) : raw;
        EXPECT_NO_THROW(vehicle_text_time(shown.to_string("-", true))) << shown.to_string("-", true);
    }
}

// --- the file reader ------------------------------------------------------------

TEST_F(XmlFile, VehiclesInKeyOrderFirstOfEachKept)
{
    TVX_Vehicle late = file_vehicle();
    late.ts = at("2010-05-06-12-31-00-000");
    // Adding 400 microseconds to 123000 stays within millisecond 123, so twin has the same key as
    // file_vehicle().
    TVX_Vehicle twin = file_vehicle();  // same millisecond and lane as file_vehicle()
    twin.ts = Timestamp(twin.ts.sec(), twin.ts.usec() + 400);
    twin.subclass = 99;
    TVX_Vehicle other_lane = twin;
    other_lane.lane = 0;
    const std::string p = write({late, file_vehicle(), twin, other_lane}, "Bridge A");

    // Four vehicles are written and three read. The later twin is dropped, and other_lane comes
    // first: it has the same millisecond but lane 0, although its microseconds are larger than
    // file_vehicle's.
    const std::vector<TVX_Vehicle> read = fs.read_xml_vehicles(p, false);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].lane, 0);
    EXPECT_EQ(read[1].lane, 1);
    EXPECT_EQ(read[1].subclass, 61u);  // the first of the two
    EXPECT_EQ(read[2].ts, late.ts);
    EXPECT_EQ(read[1].event_ts, at("2010-05-06-12-30-40-003"));  // no transform asked for
    EXPECT_EQ(fs.read_xml_vehicles(p, true)[1].event_ts, file_vehicle().event_ts);

    // A file whose vehicles element is empty reads as no vehicles, not as a fault.
    EXPECT_TRUE(fs.read_xml_vehicles(write_body(""), true).empty());
}

TEST_F(XmlFile, ABadVehicleMakesTheFileNotValid)
{
    // Whether the constructor throws runtime_error (a missing ts, or a missing wim in <vehicle/>)
    // or invalid_argument (a bad v), the whole file is refused with one file_error, even though it
    // also holds a good line.
    for (const std::string& bad : {without("<ts>2010-05-06-12-30-45-123</ts>"),
                                   replaced("<v>22.5</v>", "<v>?</v>"),
                                   std::string("<vehicle/>")}) {
        const std::string p = write_body(sample_line + "\n" + bad + "\n");
        EXPECT_EQ(thrown_text<file_error>([&] { fs.read_xml_vehicles(p, true); }),
                  p + " is not a valid Tolvex XML file");
    }
    EXPECT_EQ(thrown_text<file_error>([&] { fs.read_xml_vehicles(tmp / "none.xml", true); }),
              "Cannot read " + tmp / "none.xml");
}

TEST_F(XmlFile, WrittenFileIsTheFixture)
{
    const std::string p = write({file_vehicle()}, "Bridge A");
    // The lines are joined with newlines, and no newline follows </tvd>.
    EXPECT_EQ(file_bytes(p),
              "<?xml version=\"1.0\" ?>\n<tvd version=\"1\">\n  <site>\n    <name>Bridge A</name>\n"
              "    <vehicles>\n" + sample_line + "\n    </vehicles>\n  </site>\n</tvd>");
}

// --- round trips --------------------------------------------------------------

TEST_F(XmlFile, RandomVehiclesReadBackAsWritten)
{
    std::mt19937 rng(77);
    std::vector<TVX_Vehicle> written;
    for (unsigned i = 0; i < 200; ++i) {
        // Random texts draw from letters, digits, markup characters, quotes, tab, CR and LF. Every
        // third vehicle also carries an extra element line.
        written.push_back(random_vehicle(rng, i, "AZaz09_-. &<>\"'#;\t\r\n"));
        if (i % 3 == 0)
            written.back().extra_lines = {"<photo>p" + std::to_string(i) + ".jpg</photo>\n"};
    }
    const std::string site = "S&<1>";
    const std::vector<TVX_Vehicle> read = fs.read_xml_vehicles(write(written, site), true);
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        // All vehicles are compared against the file site and "D", and they come back in the order
        // written.
        expect_carried_fields(read[i], written[i], site, "D");
    }

    // Rewriting what was read gives a file that reads back to itself, byte
    // for byte.
    const std::string once = file_bytes(write(read, site));
    const std::vector<TVX_Vehicle> again = fs.read_xml_vehicles(tmp / "2010-05-06.xml", true);
    EXPECT_EQ(file_bytes(write(again, site)), once);
}

}  // namespace

}  // namespace tvx_vehicle_xml_test
