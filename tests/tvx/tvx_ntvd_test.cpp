#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "test_files.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_tvu.h"
#include "utils/parseline.h"
#include "vehicle_file_fixtures.h"
#include "vehicle_fixtures.h"

namespace tvx_ntvd_test {

namespace {

// file_vehicle() as an NTVD line, field by field.
const std::string sample_line =
    "2010-05-06-12-30-45-123"  // 0 ts
    "\t05.120"                 // 1 event offset
    "\tA1"                     // 2 site
    "\t0,3"                    // 3 trace
    "\t00c00200"               // 4 flags
    "\t2"                      // 5 lane + 1
    "\t22.5"                   // 6 |v|
    "\t3"                      // 7 axle count
    "\t61"                     // 8 subclass
    "\t12"                     // 9 axle groups
    "\t184.5"                  // 10 gross weight
    "\t51\t72\t61.5"           // 11..13 axle weights
    "\t2.8"                    // 14 wheelbase
    "\t2.4\t0.4"               // 15..16 spacings
    "\t12.5"                   // 17 T
    "\t1"                      // 18 constant
    "\t0.9"                    // 19 rcs value
    "\t2"                      // 20 strip count
    "\t1.5\t2.5";              // 21..22 strips

const std::string sample_veh_line =
    "VEH\t20100506123045123\t5.120\t2\t184.5\t61\t22.5\tc00200\t3\t51.0\t72.0\t61.5\t2.40\t0.40";

std::vector<TVX_Vehicle> parsed(const std::vector<std::string>& lines)
{
    std::vector<TVX_Vehicle> out;
    TVX_NTVD::parse_lines(lines, out);
    return out;
}

TVX_Vehicle parsed_one(const std::string& line)
{
    const std::vector<TVX_Vehicle> out = parsed({line});
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? TVX_Vehicle() : out[0];
}

std::vector<std::string> lines_of(const std::vector<TVX_Vehicle>& vehicles)
{
    TVX_NTVD r;
    for (const auto& v : vehicles)
        r.add(v);
    return r.object_lines();
}

// A line (the sample line unless given) with one field replaced.
std::string with_field(const unsigned& index, const std::string& value,
                       const std::string& line_in = sample_line)
{
    ParseLine f(line_in, "\t", 0u, false, false, false);
    f[index] = value;
    std::string line = f[0u];
    for (unsigned i = 1; i < f.size(); ++i)
        line += "\t" + f[i];
    return line;
}

// What an NTVD line carries, compared at the precision of its texts.
void expect_carried_fields(const TVX_Vehicle& read, const TVX_Vehicle& written)
{
    expect_text_fields(read, written);
    EXPECT_EQ(decrypt_timestamp(read.event_ts), decrypt_timestamp(written.event_ts).round_to_msec());
    EXPECT_EQ(read.site, written.site);
    for (const auto& a : read.axles)
        EXPECT_EQ(a.basic_weight, 0.0f);
}

// --- writing ----------------------------------------------------------------

TEST(NtvdWrite, FieldsInTheirOrder)
{
    EXPECT_EQ(lines_of({file_vehicle()}), std::vector<std::string>{sample_line});
}

TEST(NtvdWrite, VehLines)
{
    TVX_NTVD r;
    r.add(file_vehicle());
    TVX_Vehicle small = file_vehicle();
    small.ts = at("2010-05-06-12-31-02-007");  // 22.004 s after its event
    small.axles.resize(2);
    small.spacings = {3.456f};
    small.flags = 0x0000000a;
    small.lane = 0;
    small.v = 8.04f;
    r.add(small);
    EXPECT_EQ(r.veh_lines(),
              (std::vector<std::string>{
                  sample_veh_line,
                  "VEH\t20100506123102007\t22.004\t1\t123.0\t61\t8.0\ta\t2\t51.0\t72.0\t3.46"}));
}

TEST(NtvdWrite, SmallFormsOfTheFields)
{
    TVX_Vehicle v = file_vehicle();
    v.trace.clear();
    v.strips.clear();
    v.lane = -1;  // written as "0", as the measuring system does
    v.flags = 0x1f;
    v.axles = {TVX_Axle(123.456789f, 0)};
    v.spacings.clear();
    v.T = -273;
    v.ts = at("2010-05-06-12-31-45-623");
    v.event_ts = encrypt_timestamp(at("2010-05-06-12-30-40-123"));  // 65.5 s before
    EXPECT_EQ(lines_of({v}),
              std::vector<std::string>{"2010-05-06-12-31-45-623\t05.500\tA1\t\t0000001f\t0\t22.5\t1\t"
                                       "61\t12\t123.457\t123.457\t0\t-273\t1\t0\t0"});
}

// A line must read back from the same columns it was written to: the reader
// counts every field after the weights from the axle count.
TEST(NtvdWrite, RefusesVehiclesNoLineCanCarry)
{
    const std::string who = "std::vector<std::string> TVX_NTVD::object_lines() const: vehicle "
                            "'2010-05-06-12-30-45-123' lane 2 has ";
    TVX_Vehicle extra_spacing = file_vehicle();
    extra_spacing.spacings.push_back(1.0f);
    TVX_Vehicle missing_spacing = file_vehicle();
    missing_spacing.spacings.pop_back();
    TVX_Vehicle no_axles = file_vehicle();
    no_axles.axles.clear();
    no_axles.spacings.clear();
    TVX_Vehicle tab_site = file_vehicle();
    tab_site.site = "A\t1";
    TVX_Vehicle broken_groups = file_vehicle();
    broken_groups.axle_groups = "1\r\n2";
    // "nan" or "inf" in a line is no number to any reader.
    const auto with = [](auto change) {
        TVX_Vehicle v = file_vehicle();
        change(v);
        return v;
    };
    const float nan = std::nanf(""), inf = INFINITY;

    const struct {
        TVX_Vehicle v;
        std::string text;
    } cases[] = {
        {extra_spacing, "3 axles and 3 spacings"},
        {missing_spacing, "3 axles and 1 spacings"},
        {no_axles, "0 axles and 0 spacings"},
        {tab_site, "a tab or line break in its site or axle groups"},
        {broken_groups, "a tab or line break in its site or axle groups"},
        {with([&](TVX_Vehicle& v) { v.v = nan; }), "a figure that is not a finite number"},
        {with([&](TVX_Vehicle& v) { v.axles[1].corrected_weight = -inf; }),
         "a figure that is not a finite number"},
        {with([&](TVX_Vehicle& v) { v.spacings[1] = inf; }), "a figure that is not a finite number"},
        {with([&](TVX_Vehicle& v) { v.T = nan; }), "a figure that is not a finite number"},
        {with([&](TVX_Vehicle& v) { v.axles[0].rcs = nan; }), "a figure that is not a finite number"},
        {with([&](TVX_Vehicle& v) { v.strips[0] = nan; }), "a figure that is not a finite number"},
    };
    for (const auto& c : cases) {
        // The whole record is refused, the good vehicle before it included.
        TVX_NTVD r;
        r.add(file_vehicle());
        r.add(c.v);
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { r.object_lines(); }), who + c.text);
    }
    // Figures no line carries may be anything.
    TVX_Vehicle unread = file_vehicle();
    unread.acf = nan;
    unread.axles[0].basic_weight = inf;
    unread.temps[0] = nan;
    EXPECT_EQ(lines_of({unread}), std::vector<std::string>{sample_line});
}

// --- reading ----------------------------------------------------------------

TEST(NtvdRead, EveryCarriedField)
{
    const TVX_Vehicle v = parsed_one(sample_line);
    EXPECT_EQ(v.ts, Timestamp(1273149045, 123000));
    EXPECT_EQ(decrypt_timestamp(v.event_ts), Timestamp(1273149040, 3000));
    EXPECT_EQ(v.site, "A1");
    EXPECT_EQ(v.trace, (std::set<unsigned>{0, 3}));
    EXPECT_EQ(v.flags, 0x00C00200u);
    EXPECT_EQ(v.lane, 1);
    EXPECT_EQ(v.v, 22.5f);
    EXPECT_EQ(v.subclass, 61u);
    EXPECT_EQ(v.axle_groups, "12");
    ASSERT_EQ(v.axles.size(), 3u);
    const float weights[] = {51, 72, 61.5f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v.axles[i].corrected_weight, weights[i]);
        EXPECT_EQ(v.axles[i].rcs, 0.9f / 3);
        EXPECT_EQ(v.axles[i].basic_weight, 0.0f);
        EXPECT_EQ(v.axles[i].velocity, 0.0f);
    }
    EXPECT_EQ(v.spacings, (std::vector<float>{2.4f, 0.4f}));
    EXPECT_EQ(v.T, 12.5f);
    EXPECT_EQ(v.strips, (std::vector<float>{1.5f, 2.5f}));
    // Not carried: a new vehicle's values.
    EXPECT_EQ(v.category, 6u);
    EXPECT_EQ(v.tz_bias(), 86400);
    EXPECT_TRUE(v.group_overloads.empty());
    EXPECT_EQ(v.axle_configuration, "");
    EXPECT_EQ(v.opapp, "");
    EXPECT_EQ(v.temps, std::vector<float>(6, -273.0f));
}

TEST(NtvdRead, EventOffsetForms)
{
    const struct {
        std::string text;
        Timestamp before;
    } cases[] = {
        {"05.120", Timestamp(5, 120000)},
        {"3.5", Timestamp(3, 5000)},       // the part after the point counts milliseconds
        {"05..120", Timestamp(5, 120000)},  // runs of points count as one
        {"7", Timestamp(0, 0)},            // one part: the vehicle's own time
        {"1.2.3", Timestamp(0, 0)},
        {"0.1500", Timestamp(1, 500000)},
    };
    for (const auto& c : cases) {
        const TVX_Vehicle v = parsed_one(with_field(1, c.text));
        EXPECT_EQ(decrypt_timestamp(v.event_ts), v.ts - c.before) << c.text;
    }
}

// A vehicle without an event (event time 0) as a day file holds it: its
// offset reaches back to the time 0 deciphers to.  That offset, and the one
// files written from an XML reading of it hold, read as no event, and the
// vehicle is written back with the day file's offset.
TEST(NtvdRead, AnOffsetToTheNoEventTimeReadsAsNoEvent)
{
    const std::string day_line =
        "2026-06-01-00-01-23-404\t-124714352.191\tDemo_Bridge\t0\t00000000\t2\t26.6445\t2\t41\t11\t130.5"
        "\t58\t72.5\t3.67\t3.67\t7.75736\t1\t3.56464\t0";
    const struct {
        std::string offset;
        bool none;
    } cases[] = {
        {"-124714352.191", true},
        {"-124713707.758", true},
        {"-124714352.190", false},
        {"05.120", false},
    };
    for (const auto& c : cases) {
        const TVX_Vehicle v = parsed_one(with_field(1, c.offset, day_line));
        EXPECT_EQ(v.event_ts.sec() == 0 && v.event_ts.usec() == 0, c.none) << c.offset;
        EXPECT_EQ(is_no_event_time(decrypt_timestamp(v.event_ts)), c.none) << c.offset;
        const std::vector<std::string> written = lines_of({v});
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0], c.none ? day_line : with_field(1, c.offset, day_line)) << c.offset;
    }
}

// After the no-event time (2030-05-14 10:53:55.213) the offset to it turns
// positive: it is written whole, not as seconds of the minute, so that the
// vehicle still reads back without an event; a real event keeps the seconds
// of the minute.  Offsets worked out by hand from the calendar.
TEST(NtvdRead, VehiclesAfterTheNoEventTimeKeepNoEvent)
{
    const std::string day_line =
        "2026-06-01-00-01-23-404\t-124714352.191\tDemo_Bridge\t0\t00000000\t2\t26.6445\t2\t41\t11\t130.5"
        "\t58\t72.5\t3.67\t3.67\t7.75736\t1\t3.56464\t0";
    const struct {
        std::string ts, offset;
        bool none;
    } cases[] = {
        {"2030-05-14-10-53-55-213", "0.000", true},
        {"2030-05-15-00-00-00-000", "47164.787", true},
        {"2031-03-01-12-00-00-000", "25146364.787", true},
        {"2037-12-31-23-59-59-999", "240930364.786", true},
        {"2031-03-01-12-00-05-120", "05.120", false},
    };
    for (const auto& c : cases) {
        const std::string line = with_field(1, c.offset, with_field(0, c.ts, day_line));
        const TVX_Vehicle v = parsed_one(line);
        EXPECT_EQ(has_event_time(v.event_ts), !c.none) << c.ts;
        if (!c.none) {
            EXPECT_EQ(decrypt_timestamp(v.event_ts), v.ts - Timestamp(5, 120000)) << c.ts;
        }
        const std::vector<std::string> written = lines_of({v});
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0], line) << c.ts;
        EXPECT_EQ(has_event_time(parsed_one(written[0]).event_ts), !c.none) << c.ts;
    }
    // A vehicle made without an event, not read from a line, writes the same.
    TVX_Vehicle made = parsed_one(with_field(0, "2031-03-01-12-00-00-000", day_line));
    made.event_ts = Timestamp(0, 0);
    EXPECT_EQ(lines_of({made}).at(0), with_field(1, "25146364.787", with_field(0, "2031-03-01-12-00-00-000", day_line)));
}

// An event time of 0 seconds stands for none whatever its microseconds
// (a serialised vehicle can carry some): written as the event time 0 is,
// byte for byte, and read back without an event.
TEST(NtvdRead, EventTimeOfZeroSecondsIsNoEventWhateverItsMicroseconds)
{
    const std::string day_line =
        "2026-06-01-00-01-23-404\t-124714352.191\tDemo_Bridge\t0\t00000000\t2\t26.6445\t2\t41\t11\t130.5"
        "\t58\t72.5\t3.67\t3.67\t7.75736\t1\t3.56464\t0";
    const std::string later = with_field(1, "25146364.787", with_field(0, "2031-03-01-12-00-00-000", day_line));
    for (const std::string& line : {day_line, later}) {
        for (const int32_t usec : {0, 1, 500000, 999999}) {
            TVX_Vehicle v = parsed_one(line);
            v.event_ts = Timestamp(0, usec);
            EXPECT_FALSE(has_event_time(v.event_ts)) << usec;
            const std::vector<std::string> written = lines_of({v});
            ASSERT_EQ(written.size(), 1u);
            EXPECT_EQ(written[0], line) << usec;
            EXPECT_FALSE(has_event_time(parsed_one(written[0]).event_ts)) << usec;
        }
    }
}

// Vehicles of one event follow each other in a file: each still gets the
// transform of its own event time, whatever the line before it carried.
TEST(NtvdRead, EventTimesSharedByNeighbours)
{
    const Timestamp first(1273149040, 3000), own(1273149046, 0), itself(1273149045, 123000);
    const struct {
        std::string ts, offset;
        Timestamp event;
    } rows[] = {
        {"2010-05-06-12-30-45-123", "05.120", first}, {"2010-05-06-12-30-46-123", "06.120", first},
        {"2010-05-06-12-30-46-123", "06.120", first}, {"2010-05-06-12-30-47-000", "01.000", own},
        {"2010-05-06-12-30-45-123", "05.120", first}, {"2010-05-06-12-30-45-123", "7", itself},
        {"2010-05-06-12-30-45-123", "7", itself},
    };
    std::vector<std::string> lines;
    for (const auto& r : rows)
        lines.push_back(with_field(1, r.offset, with_field(0, r.ts)));
    const std::vector<TVX_Vehicle> together = parsed(lines);
    ASSERT_EQ(together.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(together[i].event_ts, encrypt_timestamp(rows[i].event)) << i;
        EXPECT_EQ(together[i].event_ts, parsed_one(lines[i]).event_ts) << i;
    }
}

TEST(NtvdRead, TraceForms)
{
    const struct {
        std::string text;
        std::set<unsigned> trace;
    } cases[] = {
        {"", {0}}, {"sess", {0}}, {"2,,5", {2, 5}}, {"7", {7}}, {"3,1", {1, 3}},
        {",", {0}}, {",,,", {0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed_one(with_field(3, c.text)).trace, c.trace) << c.text;
}

TEST(NtvdRead, LaneTextZeroIsLaneMinusOne)
{
    EXPECT_EQ(parsed_one(with_field(5, "0")).lane, -1);
}

TEST(NtvdRead, TextAroundTheLineIsIgnored)
{
    const TVX_Vehicle v = parsed_one("  junk: " + sample_line + "  \r");
    expect_carried_fields(v, file_vehicle());
    // A line without any digit adds nothing, but still counts for the errors.
    EXPECT_EQ(parsed({"header", "", sample_line}).size(), 1u);
    EXPECT_EQ(thrown_text<file_error>([] { parsed({"no digits here", sample_line, sample_line,
                                                   with_field(12, "7x2")}); }),
              "line 4");
}

TEST(NtvdRead, BadLinesNameTheirNumber)
{
    const std::string misaligned =  // three axles written with three spacings, rcs 0
        "2010-05-06-12-30-45-123\t05.120\tA1\t0\t00000000\t2\t22.5\t3\t61\t12\t184.5\t51\t72\t61.5"
        "\t3.8\t2.4\t0.4\t1\t12.5\t1\t0\t0";
    const std::string cases[] = {
        sample_line.substr(0, 40),                   // fields missing
        with_field(0, "2010-05"),                    // bad timestamp
        with_field(1, "5.99999999999"),              // offset out of range
        with_field(3, "1,x"),                        // bad trace
        with_field(4, "zz"),                         // bad flags
        with_field(5, "-1"),                         // bad lane
        with_field(6, "fast"),                       // bad velocity
        with_field(7, "0"),                          // no axles
        with_field(7, "4"),                          // more axles than fields
        with_field(7, "2147483648"),                 // absurd axle count
        with_field(8, "1.5"),                        // bad subclass
        with_field(13, ""),                          // empty weight
        with_field(16, "0.4.1"),                     // bad spacing
        with_field(17, "warm"),                      // bad T
        with_field(19, "-"),                         // bad rcs
        with_field(20, "3"),                         // more strips than fields
        with_field(20, "1"),                         // fewer strips than fields
        with_field(20, "4294967295"),                // absurd strip count
        sample_line + "\t7",                         // a field too many
        misaligned,
    };
    for (const auto& line : cases) {
        std::vector<TVX_Vehicle> out = {file_vehicle()};
        EXPECT_EQ(thrown_text<file_error>([&] { TVX_NTVD::parse_lines({sample_line, line}, out); }),
                  "line 2")
            << line;
        EXPECT_EQ(out.size(), 1u) << "a failed parse appends nothing";
    }
}

// --- round trips --------------------------------------------------------------

TEST(NtvdRoundTrip, RandomVehiclesReadBackAsWritten)
{
    std::mt19937 rng(2024);
    std::vector<TVX_Vehicle> written;
    for (unsigned i = 0; i < 300; ++i)
        written.push_back(random_vehicle(rng, i, "AZaz09_-. &<>#"));
    const std::vector<TVX_Vehicle> read = parsed(lines_of(written));
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        expect_carried_fields(read[i], written[i]);
    }
    // What was read writes lines that read back to themselves.
    const std::vector<std::string> again = lines_of(read);
    EXPECT_EQ(lines_of(parsed(again)), again);
}

// The form that builds each vehicle where the caller keeps it reads what the
// appending one reads, line for line, and names a bad line the same way.
TEST(NtvdRead, VehiclesPlacedByTheCallerReadAsAppended)
{
    std::mt19937 rng(43);
    std::vector<TVX_Vehicle> written;
    for (unsigned i = 0; i < 40; ++i)
        written.push_back(random_vehicle(rng, i, "AZaz09_-. &<>#"));
    std::vector<std::string> lines = lines_of(written);
    lines.insert(lines.begin() + 7, "no digits here");
    lines.push_back(with_field(1, "7", with_field(0, "2010-05-06-12-30-45-123")));

    std::list<TVX_Vehicle> placed;
    const auto place = [&placed](const TVX_Vehicle& blank) -> TVX_Vehicle& { return placed.emplace_back(blank); };
    TVX_NTVD::parse_lines(lines, place);
    const std::vector<TVX_Vehicle> appended = parsed(lines);
    ASSERT_EQ(placed.size(), lines.size() - 1);
    ASSERT_EQ(appended.size(), placed.size());
    auto p = placed.begin();
    for (std::size_t i = 0; i < appended.size(); ++i, ++p) {
        SCOPED_TRACE(i);
        expect_carried_fields(*p, appended[i]);
        EXPECT_EQ(p->event_ts, appended[i].event_ts);
    }
    EXPECT_EQ(lines_of({placed.begin(), placed.end()}), lines_of(appended));

    placed.clear();
    lines.push_back(with_field(12, "7x2"));
    EXPECT_EQ(thrown_text<file_error>([&] { TVX_NTVD::parse_lines(lines, place); }),
              "line " + std::to_string(lines.size()));
}

// A whole file's text reads as the lines read_lines splits it into: CR LF
// or LF endings, empty and digitless lines, no LF after the last; a bad line
// is named by its number in the file and nothing is appended.
TEST(NtvdRead, AFileTextReadsAsItsLines)
{
    std::mt19937 rng(7);
    std::vector<TVX_Vehicle> written;
    for (unsigned i = 0; i < 30; ++i)
        written.push_back(random_vehicle(rng, i, "AZaz09_-. &<>#"));
    const std::vector<std::string> lines = lines_of(written);
    std::string text = "header\r\n\n";
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += lines[i] + (i % 3 == 0 ? "\r\n" : "\n");
    text += sample_line;  // no LF after the last line

    std::vector<TVX_Vehicle> read = {parsed_one(sample_line)};
    TVX_NTVD::parse_text(text, read);
    ASSERT_EQ(read.size(), lines.size() + 2);
    expect_carried_fields(read.front(), file_vehicle());
    EXPECT_EQ(lines_of({read.begin() + 1, read.end() - 1}), lines_of(parsed(lines)));
    expect_carried_fields(read.back(), file_vehicle());
    // Counted ahead, as many as read; and placed by the caller, the same.
    EXPECT_EQ(TVX_NTVD::text_vehicles(text), lines.size() + 1);
    std::list<TVX_Vehicle> placed;
    TVX_NTVD::parse_text(text, [&placed](const TVX_Vehicle& blank) -> TVX_Vehicle& { return placed.emplace_back(blank); });
    EXPECT_EQ(lines_of({placed.begin(), placed.end()}), lines_of({read.begin() + 1, read.end()}));

    const std::size_t before = read.size();
    // Two lines ahead of the vehicles', the bad one after the 12th vehicle.
    const std::string bad = text.substr(0, text.find(lines[12]) + lines[12].size()) + "\r\n" +
                            with_field(12, "7x2") + "\n" + sample_line + "\n";
    EXPECT_EQ(thrown_text<file_error>([&] { TVX_NTVD::parse_text(bad, read); }), "line 16");
    EXPECT_EQ(read.size(), before);
    EXPECT_TRUE((TVX_NTVD::parse_text("", read), read.size() == before));
    // A bad line is counted all the same: only the parse can tell.
    EXPECT_EQ(TVX_NTVD::text_vehicles(bad), 15u);
    EXPECT_EQ(TVX_NTVD::text_vehicles(""), 0u);
    EXPECT_EQ(TVX_NTVD::text_vehicles("\r\n\nno digits\r\n"), 0u);
}

TEST(NtvdRoundTrip, ThroughTheFileStore)
{
    Temp_Dir tmp;
    TVX_NTVD r;
    r.add(file_vehicle());
    r.add(parsed_one(with_field(0, "2010-05-06-13-00-00-000")));
    r.set_file_name("2010-05-06.xml");
    EXPECT_EQ(r.file_name(), "2010-05-06.ntvd");

    const TVX_FS fs(true);
    const std::string path = tmp / r.file_name();
    fs.write_packed_object(path, r, false);
    EXPECT_EQ(file_bytes(path), sample_line + "\n" + lines_of({r.vehicles()[1]})[0] + "\n");

    // The loader's road: the file's lines into a vehicle list.
    std::vector<TVX_Vehicle> loaded;
    const TVX_NTVD reader(fs.read_lines(path), loaded);
    ASSERT_EQ(loaded.size(), 2u);
    expect_carried_fields(loaded[0], file_vehicle());
    EXPECT_EQ(lines_of(loaded), r.object_lines());

    // And the site loader's: the bytes into a buffer that held a longer
    // file before, then the vehicles of the text.
    std::string text(10000, 'x');
    fs.read_text(path, text);
    EXPECT_EQ(text, file_bytes(path));
    std::vector<TVX_Vehicle> fromText;
    TVX_NTVD::parse_text(text, fromText);
    EXPECT_EQ(lines_of(fromText), r.object_lines());
}

TEST(NtvdObject, NamesAndFactory)
{
    TVX_NTVD r;
    EXPECT_EQ(r.class_name(), "ntvd");
    EXPECT_EQ(r.file_name(), r.timestamp().to_string("-", true) + ".ntvd");
    r.set_file_name("dir/2010-05-06");
    EXPECT_EQ(r.file_name(), "dir/2010-05-06.ntvd");

    EXPECT_TRUE(tvx_object::is_line_class("ntvd"));
    const std::unique_ptr<TVX_Object> o(tvx_object::factory("ntvd", {sample_line, sample_line}));
    const auto* made = dynamic_cast<const TVX_NTVD*>(o.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->vehicles().size(), 2u);

    // Reading lines into a record appends; the lines constructor fills `out`.
    TVX_NTVD appended;
    appended.add(file_vehicle());
    appended.object_lines({sample_line});
    EXPECT_EQ(appended.vehicles().size(), 2u);
    std::vector<TVX_Vehicle> out = {file_vehicle()};
    const TVX_NTVD empty({sample_line}, out);
    EXPECT_TRUE(empty.vehicles().empty());
    EXPECT_EQ(out.size(), 2u);

    // add() hands back the stored copy.
    TVX_Vehicle& stored = appended.add(file_vehicle());
    stored.subclass = 7;
    EXPECT_EQ(appended.vehicles().back().subclass, 7u);
}

TEST(NtvdObject, AddWithItsEvent)
{
    TVX_Event event;
    event.acq_data.set_timestamps({});
    event.acq_data.set_timestamp(0u, Timestamp(1273149040, 3999), -7200);
    event.acq_data.set_timestamp(512u, Timestamp(1273149041, 3999), 3600);
    TVX_NTVD r;
    const TVX_Vehicle v = r.add(file_vehicle(), &event);
    EXPECT_EQ(v.event_ts, Timestamp(1273149040, 3000));  // cut to the millisecond
    EXPECT_EQ(v.tz_bias(), -7200);                     // the first entry's bias
    EXPECT_EQ(v.subclass, 61u);

    // Without time entries: the event object's own time, no bias.
    TVX_Event bare;
    bare.acq_data.set_timestamps({});
    bare.set_timestamp(Timestamp(1273149000, 123456));
    EXPECT_EQ(r.add(file_vehicle(), &bare).event_ts, Timestamp(1273149000, 123000));
    EXPECT_EQ(r.vehicles().back().tz_bias(), 86400);

    // Without an event the copy keeps its own.
    EXPECT_EQ(r.add(file_vehicle()).event_ts, file_vehicle().event_ts);
    EXPECT_EQ(r.vehicles().back().tz_bias(), -3600);
}

// A vehicle of one axle of `weight`, as the cores hand them on.
TVX_Vehicle day_vehicle(const int32_t& lane, const unsigned& subclass, const float& weight,
                        const Timestamp& ts = Timestamp(1336040100, 250000))
{
    TVX_Vehicle vehicle;
    vehicle.lane = lane;
    vehicle.subclass = subclass;
    vehicle.ts = ts;
    vehicle.set_tz_bias(3600);
    TVX_Axle a;
    a.basic_weight = weight;
    vehicle.axles.push_back(a);
    return vehicle;
}

TEST(NtvdObject, AddNtvdMakesOneObjectPerDay)
{
    const Timestamp before("2012-05-03-23-59-59-900", "-");
    const Timestamp after("2012-05-04-00-00-00-100", "-");
    TVX_TVU unit;
    TVX_Event event(TVX_ACQ_Data(512, 1, 0, 10, 1));
    event.acq_data.set_timestamp(0, Timestamp(1336089600, 0), 7200);
    TVX_NTVD::add_ntvd(unit, {day_vehicle(0, 40, 1.0f, after), day_vehicle(0, 40, 2.0f, before),
                              day_vehicle(1, 5, 3.0f, after)},
                       &event, true);
    ASSERT_EQ(unit["ntvd"].size(), 2u);
    EXPECT_EQ(unit["ntvd"][0]->file_name(), "2012-05-03-00-00-00-000.ntvd");
    EXPECT_EQ(unit["ntvd"][1]->file_name(), "2012-05-04-00-00-00-000.ntvd");
    const auto day2 = dynamic_cast<TVX_NTVD*>(unit["ntvd"][1])->vehicles();
    ASSERT_EQ(day2.size(), 2u);
    EXPECT_EQ(day2[0].axles[0].basic_weight, 1.0f);
    EXPECT_EQ(day2[1].axles[0].basic_weight, 3.0f);
    EXPECT_EQ(day2[0].event_timestamp(), event.timestamp().round_to_msec());
    unit.clear();
    TVX_NTVD::add_ntvd(unit, {day_vehicle(0, 29, 1.0f)}, nullptr, false);
    EXPECT_TRUE(unit["ntvd"].empty());
}

TEST(NtvdObject, AddNtvdKeepsWhatThePredicatePasses)
{
    const std::vector<TVX_Vehicle> vehicles = {day_vehicle(0, 40, 1.0f), day_vehicle(1, 40, 2.0f),
                                               day_vehicle(0, 5, 3.0f)};
    const auto lane0 = [](const TVX_Vehicle& v) { return v.lane == 0; };
    TVX_TVU unit;
    TVX_NTVD::add_ntvd(unit, vehicles, nullptr, true, lane0);
    ASSERT_EQ(unit["ntvd"].size(), 1u);
    const auto kept = dynamic_cast<TVX_NTVD*>(unit["ntvd"][0])->vehicles();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].axles[0].basic_weight, 1.0f);
    EXPECT_EQ(kept[1].axles[0].basic_weight, 3.0f);
    // Both rules hold: the light vehicle of lane 0 goes as well.
    unit.clear();
    TVX_NTVD::add_ntvd(unit, vehicles, nullptr, false, lane0);
    ASSERT_EQ(unit["ntvd"].size(), 1u);
    EXPECT_EQ(dynamic_cast<TVX_NTVD*>(unit["ntvd"][0])->vehicles().size(), 1u);
    // A predicate that passes nothing adds no object.
    unit.clear();
    TVX_NTVD::add_ntvd(unit, vehicles, nullptr, true, [](const TVX_Vehicle&) { return false; });
    EXPECT_TRUE(unit["ntvd"].empty());
}

// --- marshalling ---------------------------------------------------------------

TEST(NtvdPayload, CountFramedVehiclesThenFile)
{
    std::mt19937 rng(5);
    TVX_NTVD r;
    r.add(file_vehicle());
    r.add(random_vehicle(rng, 1, "abc"));
    r.set_file_name("2010-05-06.ntvd");

    // The vehicles' own payloads are their class's matter; here: the count,
    // each vehicle behind its length word, then the file text.
    TVX_OutputCDR expected;
    expected << ACE_CDR::ULong(2);
    for (const auto& v : r.vehicles())
        ASSERT_TRUE(v.marshal_framed(expected));
    expected << ACE_CDR::ULong(15);
    expected.write_char_array("2010-05-06.ntvd", 15);
    EXPECT_EQ(fixture::payload_of(r), fixture::bytes_of(expected));

    const auto back = fixture::round_trip(r);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->file_name(), "2010-05-06.ntvd");
    ASSERT_EQ(back->vehicles().size(), 2u);
    EXPECT_EQ(fixture::payload_of(*back), fixture::payload_of(r));
}

TEST(NtvdPayload, Version21CarriesLines)
{
    Record old;
    old.u32(2).str("header").str(sample_line).str("day.ntvd");
    const auto r = fixture::read_as<TVX_NTVD>("ntvd", old.bytes(), 21);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->file_name(), "day.ntvd");
    ASSERT_EQ(r->vehicles().size(), 1u);
    expect_carried_fields(r->vehicles()[0], file_vehicle());

    Record bad;
    bad.u32(1).str(with_field(4, "zz")).str("day.ntvd");
    TVX_NTVD target;
    auto in = fixture::input_of(bad.bytes());
    EXPECT_EQ(thrown_text<file_error>([&] { target.demarshal(in, 21, false); }), "line 1");
}

}  // namespace

namespace {

// A vehicle before its event's start: the offset field must read back to the
// same offset, save after save.
TEST(NtvdRoundTrip, NegativeEventOffsetsKeepTheirValue)
{
    const struct {
        std::string text;
        Timestamp before;
    } cases[] = {
        {"-4151.661", Timestamp(-4151, 661000)},  // -4150.339 s
        {"-1.999", Timestamp(-1, 999000)},        // -0.001 s
        {"-1.000", Timestamp(-1, 0)},
        {"-60.500", Timestamp(-60, 500000)},
    };
    for (const auto& c : cases) {
        const TVX_Vehicle v = parsed_one(with_field(1, c.text));
        ASSERT_EQ(decrypt_timestamp(v.event_ts), v.ts - c.before) << c.text;
        const std::vector<std::string> once = lines_of({v});
        EXPECT_EQ(ParseLine(once[0], "\t", 0u, false, false, false)[1u], c.text);
        const TVX_Vehicle back = parsed_one(once[0]);
        EXPECT_EQ(decrypt_timestamp(back.event_ts), decrypt_timestamp(v.event_ts)) << c.text;
        EXPECT_EQ(lines_of({back}), once);
    }
    // Offsets after the event start keep the measuring system's form.
    EXPECT_EQ(ParseLine(lines_of({parsed_one(sample_line)})[0], "\t", 0u, false, false, false)[1u],
              "05.120");
}

// Values longer than the six digits a field keeps: the gross weight and the
// wheelbase are the sums of the values as the line carries them, so a line
// read and written back is the same text (they changed on the second save).
TEST(NtvdRoundTrip, SumsOfLongValuesStayTheSameSaveAfterSave)
{
    const struct {
        const char* what;
        std::vector<std::pair<unsigned, std::string>> given;
        std::vector<std::pair<unsigned, std::string>> written;
    } cases[] = {
        {"weights",
         {{11, "9"}, {12, "6840436.1"}, {13, "0"}},
         {{10, "6.84045e+06"}, {11, "9"}, {12, "6.84044e+06"}, {13, "0"}}},
        {"spacings",
         {{15, "0.1234564"}, {16, "0.1234564"}},
         {{14, "0.246912"}, {15, "0.123456"}, {16, "0.123456"}}},
    };
    for (const auto& c : cases) {
        std::string line = sample_line;
        for (const auto& [index, value] : c.given)
            line = with_field(index, value, line);
        const std::vector<std::string> once = lines_of({parsed_one(line)});
        const ParseLine fields(once[0], "\t", 0u, false, false, false);
        for (const auto& [index, value] : c.written)
            EXPECT_EQ(fields[index], value) << c.what << " field " << index;
        EXPECT_EQ(lines_of({parsed_one(once[0])}), once) << c.what;
    }
}

}  // namespace

}  // namespace tvx_ntvd_test
