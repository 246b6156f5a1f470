// The channel-arithmetic core "math": section order and names, each
// operation on built blocks and events, the text table, and the statistics
// lines with their file names, each through the core factory.  Expected
// values are computed here in double precision from the samples the test
// chooses; time texts are written out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/core_test.h"
#include "support/event_synth_layout.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_math_core.h"

namespace tvx_math_core_test {

namespace {

using namespace event_synth;
using core_test::Data_Kind;
using Lines = std::vector<std::string>;
using Offsets = std::map<unsigned int, float>;

// Sample 0 of every block: 2023-11-14 22:13:20.250.
const Timestamp math_start{1700000000, 250000};
// Sample 0's time as written when iso_timestamp is true.
const std::string math_iso = "2023-11-14T22:13:20.250Z";
// The comma form of the same time, written when iso_timestamp is not set.
const std::string math_plain = "2023,11,14,22,13,20,250";
// The suffix statistics file names carry when daily is left at its default.
const std::string math_day = "_2023-11-14";

// Every message origin names the core "math:1", "tolvex_d" and the reporting method.
std::string math_origin(const std::string& method) { return "math:1; tolvex_d; TVX_Math_Core::" + method + "()"; }

// Every expected row carries the same first field, 128.
Message_Row math_row(const std::string& method, const std::string& text) { return {128, math_origin(method), text}; }

// Every bad or absent key is reported from process_event with this text.
Message_Row math_missing(const std::string& section, const std::string& key)
{
    return math_row("process_event", "Missing or invalid value '" + section + ":" + key + "' in conf");
}

// EXPECT rather than ASSERT, so a core of the wrong type fails the test but is still returned.
std::unique_ptr<TVX_Core_Base> math_core()
{
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("math", "math:1", "tolvex_d"));
    EXPECT_NE(dynamic_cast<TVX_Math_Core*>(core.get()), nullptr);
    return core;
}

// A unit around `data` with "math.conf" from `lines` (none when empty).
std::unique_ptr<TVX_TVU> math_unit(TVX_Object* data, const Lines& lines) { return core_unit(data, "math", lines); }

// A channel of the given samples (block length), offsets and invalid stretch.
Block_Channel math_channel(const std::string& name, const std::function<float(size_t)>& f, const Offsets& offsets = {},
                           const Intervals<unsigned int>& invalid = {})
{
    // f is called with each sample index when the block is built.
    Block_Channel c;
    c.name = name;
    c.at = f;
    c.offsets = offsets;
    c.invalid = invalid;
    return c;
}

// Blocks default to 1024 samples, and every block starts at math_start, so one set of time texts
// serves all the tests.
Block math_spec(const std::vector<Block_Channel>& channels, const uint32_t& samples = 1024)
{
    Block spec;
    spec.samples = samples;
    spec.start = math_start;
    spec.analogue = channels;
    return spec;
}

// Built on the heap so it can be handed to math_unit as the unit's data.
TVX_ACQ_Data* math_block(const std::vector<Block_Channel>& channels, const uint32_t& samples = 1024)
{
    return new TVX_ACQ_Data(make_block(math_spec(channels, samples)));
}

// The unit's block (its data, or its event's).
TVX_ACQ_Data& math_data(TVX_TVU& unit) { return *core_test::block_of(unit); }

// (file name, lines) of every text object of a list, in order.
std::vector<std::pair<std::string, Lines>> math_texts(TVX_TVU& unit, const std::string& list)
{
    // Each object in the list must be a TVX_TXT; anything else fails the test and is skipped.
    std::vector<std::pair<std::string, Lines>> out;
    for (const TVX_Object* o : unit[list]) {
        const auto* text = dynamic_cast<const TVX_TXT*>(o);
        EXPECT_NE(text, nullptr);
        if (text)
            out.emplace_back(text->file_name(), text->lines());
    }
    return out;
}

// A float as an output stream writes it by default.
std::string math_g(const double& v)
{
    // Printed as a float with the stream's default six significant digits: 1000 / 512 = 1.953125
    // comes out as 1.95312, as in the Length test.
    std::ostringstream out;
    out << static_cast<float>(v);
    return out.str();
}

std::string math_join(const std::vector<double>& values)
{
    // Each value is preceded by a tab, matching the tab-separated lines the core writes.
    std::string out;
    for (const double& v : values)
        out += "\t" + math_g(v);
    return out;
}

// Max, min and mean of samples first ... last of f.
struct Math_Stats {
    // Accumulated in double precision, so the expected values do not inherit float rounding.
    double max, min, avg;
};
// The range is inclusive: first 0 and last 256 cover 257 samples; max and min start from f(first).
Math_Stats math_stats(const std::function<float(size_t)>& f, const size_t& first, const size_t& last)
{
    Math_Stats s{f(first), f(first), 0.0};
    for (size_t i = first; i <= last; ++i) {
        s.max = std::max<double>(s.max, f(i));
        s.min = std::min<double>(s.min, f(i));
        s.avg += f(i);
    }
    // The divisor is the inclusive count, last - first + 1.
    s.avg /= static_cast<double>(last - first + 1);
    return s;
}

// The relative tolerance is 1e-5 of 1 + |want|; only the first three bad samples are reported, but
// any bad sample fails the test.
void math_expect_samples(const TVX_ACQ_Analogue_Data& got, const std::function<double(size_t)>& want)
{
    // ASSERT returns from this helper, so an empty channel is reported once and no samples are
    // compared.
    ASSERT_FALSE(got.empty());
    size_t bad = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::fabs(got[i] - want(i)) > 1e-5 * (1.0 + std::fabs(want(i))) && bad++ < 3)
            ADD_FAILURE() << "sample " << i << ": " << got[i] << " != " << want(i);
}

// Small exact values: every float sum of them is exact.
float math_ramp(size_t i) { return 1.0f + 0.25f * static_cast<float>(i % 8); }
// The wave runs from -0.5 to 1.375 in steps of 0.125, with a period of 16; the ramp runs from 1 to
// 2.75 in steps of 0.25, with a period of 8.
float math_wave(size_t i) { return -0.5f + 0.125f * static_cast<float>(i % 16); }

TEST(MathCore, FactoryAndConfiguration)
{
    auto core = math_core();
    // math.conf is the only configuration file the factory names for this core.
    const auto files = tvx_core::conf_files("math", "math:1");
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, std::set<std::string>{"math.conf"});

    // Unconfigured, every unit but the replay flush is answered; another
    // core's file is not ours; of two of ours the last wins.
    const Unit_Messages not_loaded{{math_row("process_tvu", "Conf not loaded")}, true};
    // After a flush the core must still be unconfigured, even though the flush carried a
    // math.conf.
    const auto unconfigured = [](TVX_TVU&, TVX_Core_Base& math) {
        EXPECT_FALSE(dynamic_cast<TVX_Math_Core&>(math).configured());
    };
    // Both paths name a math.conf, so both are read, and the later one sets the name to "second".
    const auto second = [](TVX_TVU& unit, TVX_Core_Base&) {
        EXPECT_EQ(math_data(unit).analogue_channel(0).name(), "second");
    };
    // Each row is a case name, the kind of data, the configuration objects, the expected messages
    // and an optional check run on the unit and core afterwards.
    core_test::expect_units(
        {
            {"unconfigured, without data", Data_Kind::none, {}, not_loaded},
            {"unconfigured, with a block", Data_Kind::block, {}, not_loaded},
            {"the flush loads nothing", Data_Kind::flush,
             {conf_object("../conf/math.conf", {"[1_relabel]", "clear_all=true"})}, {}, false, unconfigured},
            {"another core's file", Data_Kind::block, {conf_object("../conf/mathx.conf", {"[1_rms]"})}, not_loaded},
            {"two of ours", Data_Kind::block,
             {conf_object("../conf/math.conf", {"[1_relabel]", "ch1_label=first"}),
              conf_object("math.conf", {"[1_relabel]", "ch1_label=second"})},
             {}, true, second},
        },
        make_block(math_spec({math_channel("a", math_ramp)})), math_core);

    // The configuration stays for later units without one.
    auto configure = math_unit(math_block({math_channel("a", math_ramp)}), {"[1_relabel]", "ch1_label=second"});
    // A unit carrying math.conf configures the core and is processed with no messages.
    EXPECT_EQ(core->process_tvu(configure.get()), 0);
    EXPECT_EQ(messages_of(*configure), Unit_Messages{});
    // A later unit without a configuration file is still relabelled by the kept configuration.
    auto later = math_unit(math_block({math_channel("a", math_ramp)}), {});
    EXPECT_EQ(core->process_tvu(later.get()), 0);
    EXPECT_EQ(math_data(*later).analogue_channel(0).name(), "second");

    // A unit without data only brings a new configuration, used from then on.
    auto bare = math_unit(nullptr, {"[1_rms]", "enabled=true"});
    EXPECT_EQ(core->process_tvu(bare.get()), 0);
    EXPECT_EQ(messages_of(*bare), Unit_Messages{});
    EXPECT_TRUE((*bare)["append_lines"].empty());
    // The next unit with data runs the rms section and appends one line.
    auto measured = math_unit(math_block({math_channel("a", math_ramp)}), {});
    EXPECT_EQ(core->process_tvu(measured.get()), 0);
    EXPECT_EQ((*measured)["append_lines"].size(), 1u);
}

// Byte order puts "10_relabel" before "1_sum" because '0' sorts below '_'. Worked trace: relabel
// names channel 1 "P"; sum copies it as channel 2 "P" with offset 0.5; invert mirrors channel 1
// about 0.5 to 1 - ramp; multiply makes channel 2 3 * ramp with offset 1.5.
TEST(MathCore, SectionsRunInByteOrder)
{
    // 10_relabel, 1_sum, 2_invert, 3_multiply: the sum copies channel 1
    // under its new name before the mirror, and channel 2 (the sum) exists
    // when the multiply runs.
    auto core = math_core();
    auto unit = math_unit(math_block({math_channel("a", math_ramp, {{0, 0.5f}})}),
                          {"[3_multiply]", "ch2_factor=3", "remove_offset=false", "[2_invert]", "channels=1",
                           "[1_sum]", "sum1=1", "remove_offset=false", "[10_relabel]", "ch1_label=P", "[global]"});
    // Returns 0 with no messages; "[global]" is a known section, not an invalid one.
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_EQ(messages_of(*unit), Unit_Messages{});
    const TVX_ACQ_Data& acq = math_data(*unit);
    ASSERT_EQ(acq.analogue_count(), 2u);
    EXPECT_EQ(acq.analogue_channel(0).name(), "P");
    // Inverting prefixes the empty label with "-".
    EXPECT_EQ(acq.analogue_channel(0).label(), "-");
    math_expect_samples(acq.analogue_channel(0), [](size_t i) { return 1.0 - math_ramp(i); });
    EXPECT_EQ(acq.analogue_channel(1).name(), "P");
    math_expect_samples(acq.analogue_channel(1), [](size_t i) { return 3.0 * math_ramp(i); });
    // Kept offsets are scaled with the samples: 0.5 * 3 = 1.5.
    EXPECT_EQ(acq.analogue_channel(1).offsets(), (Offsets{{0, 1.5f}}));
}

TEST(MathCore, SectionNamesAreMatchedWhole)
{
    // Each name fails for one reason: a missing or leading number, trailing text, a case mismatch,
    // a misspelt or unknown operation, or a hyphen in place of '_'.
    for (const std::string name : {"invert", "1_invert_x", "x1_invert", "1_Invert", "1_multiply_al", "1-rms",
                                   "1_rms2", "Global", "01_unknown", "_rms"}) {
        SCOPED_TRACE(name);
        auto core = math_core();
        auto unit = math_unit(math_block({math_channel("a", math_ramp)}),
                              {"[" + name + "]", "channels=1", "factor=2", "[9_relabel]", "ch1_label=b"});
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        // The invalid section is reported from process_tvu; processing still returns 0.
        EXPECT_EQ(messages_of(*unit),
                  (Unit_Messages{{math_row("process_tvu", "Invalid section '" + name + "' in conf")}, true}));
        // Processing goes on: the later section ran, the bad one did nothing.
        EXPECT_EQ(math_data(*unit).analogue_channel(0).name(), "b");
        math_expect_samples(math_data(*unit).analogue_channel(0), [](size_t i) { return math_ramp(i); });
    }
}

TEST(MathCore, Invert)
{
    // mirrors counts how often each channel appears in the list; labels are the expected labels
    // afterwards.
    struct Case {
        const char* what;
        std::string channels;
        std::vector<int> mirrors;  // per channel: how often mirrored
        std::vector<std::string> labels;
    };
    // Repeated entries mirror twice and prefix "-" twice; runs of commas, tabs and spaces separate
    // entries; 0 and numbers above the channel count are skipped.
    const std::vector<Case> cases = {
        {"one channel", "2", {0, 1, 0}, {"l1", "-l2", "l3"}},
        {"twice is back", "1, 1", {2, 0, 0}, {"--l1", "l2", "l3"}},
        {"runs of separators", ",,3\t ,  1", {1, 0, 1}, {"-l1", "l2", "-l3"}},
        {"0 and beyond the count are skipped", "0,4,2", {0, 1, 0}, {"l1", "-l2", "l3"}},
        {"empty list", "", {0, 0, 0}, {"l1", "l2", "l3"}},
    };
    // Offsets 0.5 (entries at 0 and 100), none, and one above sample 0.
    const std::vector<Offsets> offsets = {{{0, 0.5f}, {100, 9.0f}}, {}, {{200, -0.25f}}};
    // The mirror centre per channel: channel 1 uses its entry at 0, not the one at 100, and
    // channel 3 uses its only entry even though it lies at 200.
    const std::vector<double> o = {0.5, 0.0, -0.25};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Block_Channel> channels;
        for (size_t k = 0; k < 3; ++k)
            channels.push_back(math_channel("n" + std::to_string(k + 1), k == 1 ? math_wave : math_ramp, offsets[k]));
        TVX_ACQ_Data* block = math_block(channels);
        // Labels start as l1 to l3, so each "-" prefix added by a mirror can be seen.
        for (size_t k = 0; k < 3; ++k)
            block->analogue_channel(k).set_label("l" + std::to_string(k + 1));
        auto core = math_core();
        auto unit = math_unit(block, {"[4_invert]", "channels=" + c.channels});
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), Unit_Messages{});
        for (size_t k = 0; k < 3; ++k) {
            const TVX_ACQ_Analogue_Data& got = math_data(*unit).analogue_channel(k);
            const auto f = k == 1 ? math_wave : math_ramp;
            const double ok = o[k];
            // An odd count mirrors to 2 * offset - f; an even count must give back the original
            // samples exactly, which holds because these values and offsets are exact in float.
            if (c.mirrors[k] % 2)
                math_expect_samples(got, [&](size_t i) { return 2.0 * ok - f(i); });
            else
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(got[i], f(i)) << "channel " << k << " sample " << i;
            EXPECT_EQ(got.label(), c.labels[k]);
            EXPECT_EQ(got.name(), "n" + std::to_string(k + 1));
            // Inverting changes neither the name nor the offsets.
            EXPECT_EQ(got.offsets(), offsets[k]);
        }
    }
}

TEST(MathCore, BadChannelsSkipTheSection)
{
    // A misspelt key, a non-number and a negative entry all make the channel list invalid.
    for (const Lines& section : {Lines{"[5_invert]", "channel=1"}, Lines{"[5_invert]", "channels=1,x"},
                                 Lines{"[5_invert]", "channels=1,-2"}}) {
        auto core = math_core();
        Lines lines = section;
        lines.insert(lines.end(), {"[6_invert]", "channels=1"});
        auto unit = math_unit(math_block({math_channel("a", math_ramp)}), lines);
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        // The reported key is always "channels", even when only "channel" was given.
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{{math_missing("5_invert", "channels")}, true}));
        // Only 6_invert mirrored it.
        EXPECT_EQ(math_data(*unit).analogue_channel(0).label(), "-");
    }
}

TEST(MathCore, Multiply)
{
    struct Case {
        const char* what;
        Lines section;
        std::vector<double> factors;  // per channel, 1 untouched
        bool remove_offset;
        std::vector<Message_Row> rows;
    };
    // remove_offset defaults to true and accepts any case of true/false; "ch02" selects channel 2;
    // a bad factor skips only its own key, while a bad remove_offset skips the whole section.
    const std::vector<Case> cases = {
        {"remove offset", {"[1_multiply]", "ch1_factor=2", "ch3_factor=-0.5"}, {2, 1, -0.5}, true, {}},
        {"keep offset", {"[1_multiply]", "ch1_factor=2", "remove_offset=FALSE"}, {2, 1, 1}, false, {}},
        {"ch0 and beyond the count are ignored", {"[1_multiply]", "ch0_factor=5", "ch4_factor=5", "ch02_factor=4"},
         {1, 4, 1}, true, {}},
        {"a bad factor skips its key", {"[1_multiply]", "ch1_factor=2x", "ch2_factor=3"}, {1, 3, 1}, true,
         {math_missing("1_multiply", "ch1_factor")}},
        {"a bad remove_offset skips the section", {"[1_multiply]", "ch1_factor=2", "remove_offset=no"}, {1, 1, 1},
         true, {math_missing("1_multiply", "remove_offset")}},
        {"every channel", {"[2_multiply_all]", "factor=2", "remove_offset=false"}, {2, 2, 2}, false, {}},
        {"multiply_all without factor", {"[2_multiply_all]", "remove_offset=false"}, {1, 1, 1}, true,
         {math_missing("2_multiply_all", "factor")}},
        {"multiply_all, bad remove_offset", {"[2_multiply_all]", "factor=3", "remove_offset=1"}, {1, 1, 1}, true,
         {math_missing("2_multiply_all", "remove_offset")}},
    };
    // Channel 1 has two entries, channel 2 none, and channel 3 a single entry above sample 0.
    const std::vector<Offsets> offsets = {{{0, 0.5f}, {512, 0.75f}}, {}, {{10, 0.25f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Block_Channel> channels;
        for (size_t k = 0; k < 3; ++k)
            channels.push_back(math_channel("", k == 1 ? math_wave : math_ramp, offsets[k]));
        auto core = math_core();
        auto unit = math_unit(math_block(channels), c.section);
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        // The expected flag is set exactly when a message is expected.
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{c.rows, !c.rows.empty()}));
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const TVX_ACQ_Analogue_Data& got = math_data(*unit).analogue_channel(k);
            const auto f = k == 1 ? math_wave : math_ramp;
            const double factor = c.factors[k];
            // An untouched channel keeps both its samples and its offsets.
            if (factor == 1.0) {
                math_expect_samples(got, [&](size_t i) { return f(i); });
                EXPECT_EQ(got.offsets(), offsets[k]);
            } else if (c.remove_offset) {
                // The lowest-key entry is removed: channel 1's 0.5, and channel 3's 0.25 at sample
                // 10; after removal the offsets are cleared.
                const double o = offsets[k].empty() ? 0.0 : offsets[k].begin()->second;
                math_expect_samples(got, [&](size_t i) { return (f(i) - o) * factor; });
                EXPECT_TRUE(got.offsets().empty());
            } else {
                math_expect_samples(got, [&](size_t i) { return f(i) * factor; });
                // When the offset is kept, every entry is scaled with the samples.
                Offsets scaled;
                for (const auto& [i, v] : offsets[k])
                    scaled[i] = static_cast<float>(v * factor);
                EXPECT_EQ(got.offsets(), scaled);
            }
        }
    }
}

TEST(MathCore, MultiplyReachesSixtyFourChannels)
{
    // The channel of offset 0.5 and sample 1.5 with factor 2: 2.0 without
    // its offset; channels 65 to 70 stay.
    std::vector<Block_Channel> channels(70, math_channel("", [](size_t) { return 1.5f; }, {{0, 0.5f}}));
    auto core = math_core();
    auto unit = math_unit(math_block(channels, 16), {"[7_multiply_all]", "factor=2"});
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_EQ(messages_of(*unit), Unit_Messages{});
    for (size_t k = 0; k < 70; ++k) {
        const TVX_ACQ_Analogue_Data& got = math_data(*unit).analogue_channel(k);
        // The first 64 channels become (1.5 - 0.5) * 2 = 2.0 and lose their offset; the rest are
        // left as they were.
        EXPECT_EQ(got[5], k < 64 ? 2.0f : 1.5f) << k;
        EXPECT_EQ(got.offsets().size(), k < 64 ? 0u : 1u) << k;
    }
}

TEST(MathCore, Relabel)
{
    struct Case {
        const char* what;
        Lines section;
        std::vector<std::string> names;
        std::vector<Message_Row> rows;
    };
    // clear_all empties every name before the chN_label keys apply; an empty value clears one
    // name; ch0, ch4 and a number too large are ignored; a bad clear_all skips the section,
    // including its ch1_label.
    const std::vector<Case> cases = {
        {"clear all", {"[1_relabel]", "clear_all=True"}, {"", "", ""}, {}},
        {"clear all, then names", {"[1_relabel]", "clear_all=true", "ch3_label=w", "ch1_label=e w"}, {"e w", "", "w"}, {}},
        {"names only", {"[1_relabel]", "ch2_label="}, {"a", "", "c"}, {}},
        {"ch0 and beyond the count", {"[1_relabel]", "ch0_label=x", "ch4_label=y", "ch99999999999_label=z"},
         {"a", "b", "c"}, {}},
        {"bad clear_all", {"[1_relabel]", "clear_all=yes", "ch1_label=x"}, {"a", "b", "c"},
         {math_missing("1_relabel", "clear_all")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVX_ACQ_Data* block = math_block({math_channel("a", math_ramp), math_channel("b", math_ramp),
                                          math_channel("c", math_ramp)});
        // The label set here must survive, since relabel changes names only.
        block->analogue_channel(1).set_label("keep");
        auto core = math_core();
        auto unit = math_unit(block, c.section);
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{c.rows, !c.rows.empty()}));
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(math_data(*unit).analogue_channel(k).name(), c.names[k]) << k;
        EXPECT_EQ(math_data(*unit).analogue_channel(1).label(), "keep");
    }
}

TEST(MathCore, Rms)
{
    // A constant 2 with an offset (not removed) and a wave.
    auto core = math_core();
    // The offset on channel a is not removed, so the RMS of the constant 2 is 2.
    auto unit = math_unit(math_block({math_channel("a", [](size_t) { return 2.0f; }, {{0, 1.0f}}),
                                      math_channel("b", math_wave)}),
                          {"[1_rms]", "enabled=true", "[2_rms]", "enabled=true"});
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_EQ(messages_of(*unit), Unit_Messages{});
    double squares = 0.0;
    for (size_t i = 0; i < 1024; ++i)
        squares += double(math_wave(i)) * math_wave(i);
    // A line holds the time, the channel count (2), then each channel's RMS.
    const std::string line = math_iso + "\t2\t2\t" + math_g(std::sqrt(squares / 1024));
    const std::pair<std::string, Lines> want{"rms.txt", {line}};
    // Each of the two rms sections appends the same line to rms.txt.
    EXPECT_EQ(math_texts(*unit, "append_lines"), (std::vector<std::pair<std::string, Lines>>{want, want}));

    // On an event, the event's time; a block without samples gives 0s.
    TVX_Event event(make_block(math_spec({math_channel("a", math_ramp)}, 0)));
    auto on_event = math_unit(new TVX_Event(event), {"[1_rms]", "enabled=true"});
    EXPECT_EQ(core->process_tvu(on_event.get()), 0);
    EXPECT_EQ(math_texts(*on_event, "append_lines"),
              (std::vector<std::pair<std::string, Lines>>{{"rms.txt", {math_iso + "\t1\t0"}}}));
}

TEST(MathCore, ShortChannelsThrowBeforeAnythingIsWritten)
{
    // rms and sum never read past a channel shorter than the block; sum
    // refuses before it adds a channel.
    for (const Lines& section : {Lines{"[1_rms]", "enabled=true"}, Lines{"[1_sum]", "sum1=1", "sum2=1,2"}}) {
        SCOPED_TRACE(section[0]);
        TVX_ACQ_Data* block = math_block({math_channel("a", math_ramp), math_channel("b", math_ramp)});
        // Channel 2 is the one shorter than the block.
        block->analogue_channel(1) -= 1;
        auto core = math_core();
        auto unit = math_unit(block, section);
        // process_tvu throws std::out_of_range out of the core.
        EXPECT_THROW(core->process_tvu(unit.get()), std::out_of_range);
        EXPECT_TRUE((*unit)["append_lines"].empty());
        // sum throws before it adds a channel, so the count stays at 2.
        EXPECT_EQ(math_data(*unit).analogue_count(), 2u);
    }
}

TEST(MathCore, Sum)
{
    // P (offset 0.3), R (no offset), Q (offset 0.1).
    const std::vector<std::function<float(size_t)>> f = {math_ramp, [](size_t i) { return 0.5f * float(i % 3); },
                                                         math_wave};
    // The offsets are built from float literals, so the expected subtraction uses the same value
    // the channel stores.
    const std::vector<double> o = {0.3f, 0.0, 0.1f};
    struct Case {
        const char* what;
        Lines keys;
        std::vector<std::pair<std::string, std::vector<int>>> sums;  // name, entries
        bool remove_offset;
        bool mean;
    };
    // The name is the signed channel names joined; sum keys are taken in text order, "sum1" <
    // "sum10" < "sum2"; bad lists and bad key names are skipped with no message.
    const std::vector<Case> cases = {
        {"P-Q", {"sum1=1,-3"}, {{"P-Q", {1, -3}}}, true, false},
        {"-P+Q", {"sum1=-1 3"}, {{"-P+Q", {-1, 3}}}, true, false},
        {"keep offsets", {"sum1=1,-3", "remove_offset=false"}, {{"P-Q", {1, -3}}}, false, false},
        {"mean keeps its offset scaled", {"sum1=1,-3", "remove_offset=false", "mean=true"}, {{"P-Q", {1, -3}}}, false,
         true},
        {"mean without offsets", {"sum7=1, 2, 3", "mean=TRUE"}, {{"P+R+Q", {1, 2, 3}}}, true, true},
        {"text order of the keys", {"sum2=2", "sum10=-2", "sum1=1"}, {{"P", {1}}, {"-R", {-2}}, {"R", {2}}}, true, false},
        {"bad lists are skipped", {"sum1=1,x", "sum3=3", "sumx=1"}, {{"Q", {3}}}, true, false},
        {"no lists", {"remove_offset=true"}, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Block_Channel> channels;
        for (size_t k = 0; k < 3; ++k)
            channels.push_back(math_channel(std::string(1, "PRQ"[k]), f[k],
                                            o[k] != 0.0 ? Offsets{{0, static_cast<float>(o[k])}} : Offsets{}));
        // R has an invalid stretch, yet the sum channels carry none.
        channels[1].invalid.insert(Intrvl<unsigned int>(4, 9));
        Lines lines = {"[3_sum]"};
        lines.insert(lines.end(), c.keys.begin(), c.keys.end());
        auto core = math_core();
        auto unit = math_unit(math_block(channels), lines);
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), Unit_Messages{});
        const TVX_ACQ_Data& acq = math_data(*unit);
        // Each valid list appends one channel after the three originals.
        ASSERT_EQ(acq.analogue_count(), 3 + c.sums.size());
        for (size_t s = 0; s < c.sums.size(); ++s) {
            SCOPED_TRACE(c.sums[s].first);
            const TVX_ACQ_Analogue_Data& got = acq.analogue_channel(3 + s);
            const std::vector<int>& entries = c.sums[s].second;
            EXPECT_EQ(got.name(), c.sums[s].first);
            EXPECT_TRUE(got.invalid_intervals().empty());
            // mean divides by the number of entries, so "1, 2, 3" is scaled by 1/3.
            const double scale = c.mean ? 1.0 / entries.size() : 1.0;
            math_expect_samples(got, [&](size_t i) {
                double v = 0.0;
                for (const int& e : entries) {
                    const size_t k = std::abs(e) - 1;
                    v += (e < 0 ? -1.0 : 1.0) * (f[k](i) - (c.remove_offset ? o[k] : 0.0));
                }
                return v * scale;
            });
            if (c.remove_offset) {
                EXPECT_TRUE(got.offsets().empty());
            } else {
                // The kept offset is one entry at 0: the signed sum of the components' offsets,
                // times the same scale.
                double entry = 0.0;
                for (const int& e : entries)
                    entry += (e < 0 ? -1.0 : 1.0) * o[std::abs(e) - 1];
                ASSERT_EQ(got.offsets().size(), 1u);
                ASSERT_EQ(got.offsets().count(0), 1u);
                EXPECT_NEAR(got.offsets().at(0), entry * scale, 1e-6);
            }
        }
    }
}

TEST(MathCore, SumMeanHalvesTheOffsetEntry)
{
    // Offsets 0.3 and 0.1, list 1, -2, remove_offset false: the entry 0.2
    // becomes 0.1 with the halved samples, so the corrected values are the
    // mean of the corrected components.
    auto core = math_core();
    // Worked case: the entry 0.3 - 0.1 = 0.2 halves to 0.1, and the corrected sample is ((1.3 -
    // 0.3) - (0.6 - 0.1)) / 2 = 0.25.
    auto unit = math_unit(math_block({math_channel("P", [](size_t) { return 1.3f; }, {{0, 0.3f}}),
                                      math_channel("Q", [](size_t) { return 0.6f; }, {{0, 0.1f}})}),
                          {"[1_sum]", "sum1=1,-2", "remove_offset=false", "mean=true"});
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    const TVX_ACQ_Analogue_Data& got = math_data(*unit).analogue_channel(2);
    EXPECT_NEAR(got.offsets().at(0), 0.1, 1e-6);
    EXPECT_NEAR(got[0] - got.value_in_map(0), ((1.3 - 0.3) - (0.6 - 0.1)) / 2, 1e-6);
}

TEST(MathCore, AnInvalidSumChannelStopsTheUnit)
{
    // 0, 4 and -4 lie outside three channels; "+5" is read as 5.
    for (const std::string entry : {"0", "4", "-4", "+5"}) {
        SCOPED_TRACE(entry);
        auto core = math_core();
        auto unit = math_unit(math_block({math_channel("a", math_ramp), math_channel("b", math_ramp),
                                          math_channel("c", math_ramp)}),
                              {"[5_sum]", "sum1=1,2", "sum2=2," + entry, "[7_write_stats]", "offset=true",
                               "[8_relabel]", "clear_all=true", "[global]", "save_tsv=true"});
        // An invalid sum entry stops the unit with -1, reported from the "multiply" method.
        EXPECT_EQ(core->process_tvu(unit.get()), -1);
        const std::string shown = entry == "+5" ? "5" : entry;
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{{math_row("multiply", "Invalid channel " + shown)}, true}));
        // No channel added, nothing later ran, no table.
        EXPECT_EQ(math_data(*unit).analogue_count(), 3u);
        EXPECT_EQ(math_data(*unit).analogue_channel(0).name(), "a");
        EXPECT_TRUE((*unit)["append_lines"].empty());
        EXPECT_TRUE((*unit)["save"].empty());
    }
}

TEST(MathCore, InvalidDataStopsAtTheFirstOperation)
{
    struct Case {
        const char* what;
        Lines lines;
        std::vector<Message_Row> rows;
    };
    // Only the first operation that reads data reports; multiply_all and sum report from
    // "multiply", rms from "write_stats"; a skipped section or a write_stats without modes does
    // not count.
    const std::vector<Case> cases = {
        {"invert", {"[1_invert]", "channels=1", "[2_rms]", "enabled=true"}, {math_row("invert", "Invalid data")}},
        {"multiply", {"[1_multiply]", "remove_offset=true", "[2_rms]", "enabled=true"}, {math_row("multiply", "Invalid data")}},
        {"multiply_all", {"[1_multiply_all]", "factor=1", "[2_rms]", "enabled=true"}, {math_row("multiply", "Invalid data")}},
        {"relabel", {"[1_relabel]", "clear_all=false", "[2_rms]", "enabled=true"}, {math_row("relabel", "Invalid data")}},
        {"rms", {"[1_rms]", "enabled=true", "[2_relabel]", "clear_all=true"}, {math_row("write_stats", "Invalid data")}},
        {"sum", {"[1_sum]", "mean=false", "[2_rms]", "enabled=true"}, {math_row("multiply", "Invalid data")}},
        {"write_stats", {"[1_write_stats]", "length=true", "[2_rms]", "enabled=true"}, {math_row("write_stats", "Invalid data")}},
        {"write_stats without modes runs nothing", {"[1_write_stats]", "daily=true", "[2_relabel]", "clear_all=true"},
         {math_row("relabel", "Invalid data")}},
        {"a skipped section runs nothing", {"[1_invert]", "channel=1", "[2_rms]", "enabled=true", "[global]", "save_tsv=true"},
         {math_missing("1_invert", "channels"), math_row("write_stats", "Invalid data")}},
        {"the table", {"[global]", "save_tsv=true"}, {math_row("process_tvu", "Invalid data")}},
        {"nothing asked", {"[global]", "save_tsv=false"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto core = math_core();
        // A TVX_Vehicle is neither a block nor an event, so every operation that reads data
        // rejects it.
        auto unit = math_unit(new TVX_Vehicle, c.lines);
        // -1 exactly when a message is expected; with nothing asked the unit passes with 0.
        EXPECT_EQ(core->process_tvu(unit.get()), c.rows.empty() ? 0 : -1);
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{c.rows, !c.rows.empty()}));
    }
}

// A two-channel block with digital "d1": channel a = 1, 2, 3, 4, ...
// (offset 0.5), channel b = 10 (no offset).
TVX_ACQ_Data math_table_block()
{
    // Eight samples; channel a is 1, 2, 3, 4, 1, 2, 3, 4 with offset 0.5.
    Block spec = math_spec({math_channel("a", [](size_t i) { return float(i % 4 + 1); }, {{0, 0.5f}}),
                            math_channel("b", [](size_t) { return 10.0f; })},
                           8);
    // The whole table shows d1 as 1 only on sample 2.
    spec.digital.push_back({"d1", Intervals<float>(Intrvl<float>(2.0f, 2.5f))});
    return make_block(spec);
}

TEST(MathCore, Table)
{
    struct Case {
        const char* what;
        Lines global;
        bool event;
        std::vector<float> speeds;  // detected vehicles
        Lines table;
        std::vector<Message_Row> rows;
    };
    // Column a has its offset removed (1 - 0.5 = 0.5, and so on); t is sample / 512 printed to six
    // digits, so 1 / 512 is 0.00195312.
    const Lines whole = {"t\tA01:a\tA02:b\tD01:d1",
                         "0\t0.5\t10\t0",
                         "0.00195312\t1.5\t10\t0",
                         "0.00390625\t2.5\t10\t1",
                         "0.00585938\t3.5\t10\t0",
                         "0.0078125\t0.5\t10\t0",
                         "0.00976562\t1.5\t10\t0",
                         "0.0117188\t2.5\t10\t0",
                         "0.0136719\t3.5\t10\t0"};
    // Downsampling by 4 averages a to (0.5 + 1.5 + 2.5 + 3.5) / 4 = 2, and d1 reads 1 for the
    // group holding sample 2; space scale turns t into distance, 4 / 512 * |-20| = 0.15625; with
    // save_tsv=false the bad downsample is never read.
    const std::vector<Case> cases = {
        {"every sample", {"save_tsv=true"}, false, {}, whole, {}},
        {"on an event", {"save_tsv=TRUE", "tsv_space_scale=false"}, true, {}, whole, {}},
        {"downsampled", {"save_tsv=true", "tsv_downsample=4"}, false, {},
         {"t\tA01:a\tA02:b\tD01:d1", "0\t2\t10\t1", "0.0078125\t2\t10\t0"}, {}},
        {"space scale", {"save_tsv=true", "tsv_downsample=4", "tsv_space_scale=true"}, true, {-20.0f},
         {"t\tA01:a\tA02:b\tD01:d1", "0\t2\t10\t1", "0.15625\t2\t10\t0"}, {}},
        {"space scale of a block", {"save_tsv=true", "tsv_space_scale=true"}, false, {}, {},
         {math_row("process_tvu", "Need an event to generate space scale")}},
        {"space scale of two vehicles", {"save_tsv=true", "tsv_space_scale=true"}, true, {10.0f, 12.0f}, {},
         {math_row("process_tvu", "Need exactly one vehicle to generate space scale")}},
        {"space scale of none", {"save_tsv=true", "tsv_space_scale=true"}, true, {}, {},
         {math_row("process_tvu", "Need exactly one vehicle to generate space scale")}},
        {"no table", {"save_tsv=false", "tsv_downsample=x"}, false, {}, {}, {}},
        {"downsample 0", {"save_tsv=true", "tsv_downsample=0"}, false, {}, {},
         {math_missing("global", "tsv_downsample")}},
        {"bad downsample", {"save_tsv=true", "tsv_downsample=-1"}, false, {}, {},
         {math_missing("global", "tsv_downsample")}},
        {"bad save_tsv", {"save_tsv=1"}, false, {}, {}, {math_missing("global", "save_tsv")}},
        {"bad space scale", {"save_tsv=true", "tsv_space_scale=on"}, true, {}, {},
         {math_missing("global", "tsv_space_scale")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVX_Object* data = nullptr;
        if (c.event) {
            auto* event = new TVX_Event(math_table_block());
            for (const float& v : c.speeds) {
                TVX_Vehicle vehicle;
                vehicle.v = v;
                // The speeds go to detected_vehicles, which the space scale reads.
                event->detected_vehicles.push_back(vehicle);
            }
            data = event;
        } else {
            data = new TVX_ACQ_Data(math_table_block());
        }
        Lines lines = {"[global]"};
        lines.insert(lines.end(), c.global.begin(), c.global.end());
        auto core = math_core();
        auto unit = math_unit(data, lines);
        EXPECT_EQ(core->process_tvu(unit.get()), c.rows.empty() ? 0 : -1);
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{c.rows, !c.rows.empty()}));
        if (c.table.empty()) {
            EXPECT_TRUE((*unit)["save"].empty());
        } else {
            // The table is a single "save" text named after sample 0's time.
            EXPECT_EQ(math_texts(*unit, "save"),
                      (std::vector<std::pair<std::string, Lines>>{{"2023-11-14-22-13-20-250.txt", c.table}}));
        }
    }
}

// --- statistics ------------------------------------------------------------

// Channel 1: the ramp with offset 0.5; channel 2: the wave with offset
// entries 0.25 at 0 and 1 at 512 and an invalid stretch 600 ... 700.
std::vector<Block_Channel> math_stats_channels()
{
    Intervals<unsigned int> invalid;
    invalid.insert(Intrvl<unsigned int>(600, 700));
    // Channel 2's offset entries are 0.25 at sample 0 and 1.0 at sample 512, and it is invalid
    // over samples 600 to 700.
    return {math_channel("a", math_ramp, {{0, 0.5f}}), math_channel("b", math_wave, {{0, 0.25f}, {512, 1.0f}}, invalid)};
}

// T1 20.5 and Ub 12.25 set; the others missing.
const std::string math_readings = "\t20.5\t-273\t-273\t-273\t-273\t-273\t12.25";

TVX_Object* math_stats_data(const std::vector<Block_Channel>& channels, const uint32_t& samples = 1024,
                            const bool& event = false)
{
    // The readings T1 and Ub are set in every statistics block, giving the math_readings tail.
    Block spec = math_spec(channels, samples);
    spec.readings = {{"T1", 20.5f}, {"Ub", 12.25f}};
    if (event)
        return new TVX_Event(make_block(spec));
    return new TVX_ACQ_Data(make_block(spec));
}

using Math_Texts = std::vector<std::pair<std::string, Lines>>;

// The lines one write_stats section leaves in "append_lines".
Math_Texts math_stats_run(TVX_Object* data, const Lines& keys, Unit_Messages want = {})
{
    Lines lines = {"[3_write_stats]"};
    lines.insert(lines.end(), keys.begin(), keys.end());
    auto core = math_core();
    auto unit = math_unit(data, lines);
    // Every statistics case here runs without failing; messages are compared against want.
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_EQ(messages_of(*unit), want);
    return math_texts(*unit, "append_lines");
}

TEST(MathCoreStats, MaxMinAvgWithAnInvalidChannel)
{
    // The invalid channel 2 writes zeros for its max, min and mean, and the file gets the "NO_"
    // prefix.
    const Math_Stats a = math_stats(math_ramp, 0, 1023);
    const std::string values = math_join({a.max, a.min, a.avg, 0, 0, 0});
    EXPECT_EQ(math_stats_run(math_stats_data(math_stats_channels()), {"maxminavg=true", "iso_timestamp=true"}),
              (Math_Texts{{"NO_maxminavg" + math_day + ".txt", {math_iso + "\t2" + values + math_readings}}}));

    // Without the offset, and in the comma form.
    const std::string corrected = math_join({a.max - 0.5, a.min - 0.5, a.avg - 0.5, 0, 0, 0});
    // remove_offset subtracts 0.5 from all three ramp values; without iso_timestamp the comma form
    // is used.
    EXPECT_EQ(math_stats_run(math_stats_data(math_stats_channels()), {"maxminavg=true", "remove_offset=true"}),
              (Math_Texts{{"NO_maxminavg" + math_day + ".txt", {math_plain + "\t2" + corrected + math_readings}}}));
}

TEST(MathCoreStats, SliceBeforeTheInvalidStretch)
{
    // 0.5 s at 512 Hz: samples 0 to 256; channel 2 is clean there.
    const Math_Stats a = math_stats(math_ramp, 0, 256);
    const Math_Stats b = math_stats(math_wave, 0, 256);
    const std::string values = math_join({a.max, a.min, a.avg, b.max, b.min, b.avg});
    // daily=false drops the date suffix; invalid_channels.txt gets one line.
    EXPECT_EQ(math_stats_run(math_stats_data(math_stats_channels()),
                             {"invalid_channels=true", "maxminavg=true", "slice__s=0.5", "daily=false"}),
              (Math_Texts{{"invalid_channels.txt", {math_plain + "\t2"}},
                          {"NO_maxminavg.txt", {math_plain + "\t2" + values + math_readings}}}));
}

TEST(MathCoreStats, Delta)
{
    const auto flat = [](size_t) { return 3.0f; };
    // The maximum is 4 and the minimum 0, so the span is 4.
    const auto spread = [](size_t i) { return float(i % 5); };  // span 4
    Intervals<unsigned int> invalid;
    invalid.insert(Intrvl<unsigned int>(0, 3));
    struct Case {
        const char* what;
        std::vector<Block_Channel> channels;
        std::string fields;  // after N
        std::string prefix;
    };
    // After N come the channel with the widest span, that span, then each channel's span: the
    // ramp's is 2.75 - 1 = 1.75; all channels unusable gives "NO_".
    const std::vector<Case> cases = {
        {"the widest", {math_channel("a", math_ramp), math_channel("b", spread)}, "\t2\t4\t1.75\t4", "OK_"},
        {"a tie names the lower channel",
         {math_channel("a", flat), math_channel("b", spread), math_channel("c", spread)}, "\t2\t4\t0\t4\t4", "OK_"},
        {"all unusable", {math_channel("a", spread, {}, invalid), math_channel("b", [](size_t) { return 0.0f; }, {}, invalid)},
         "\t1\t0\t0\t0", "NO_"},
        {"no span at all", {math_channel("a", flat)}, "\t1\t0\t0", "OK_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string n = std::to_string(c.channels.size());
        EXPECT_EQ(math_stats_run(math_stats_data(c.channels), {"delta=true", "iso_timestamp=true"}),
                  (Math_Texts{{c.prefix + "delta" + math_day + ".txt",
                               {math_iso + "\t" + n + c.fields + math_readings}}}));
    }
    // A disabled channel is not measured either.
    std::vector<Block_Channel> off = {math_channel("a", spread)};
    // Disabled: its span reads 0, yet the prefix stays "OK_".
    off[0].disabled = true;
    EXPECT_EQ(math_stats_run(math_stats_data(off), {"delta=true", "daily=false"}),
              (Math_Texts{{"OK_delta.txt", {math_plain + "\t1\t1\t0\t0" + math_readings}}}));
}

TEST(MathCoreStats, Offset)
{
    // Channel 2's first entry also with its invalid stretch; channel 3 has
    // no entries; channel 4's only entry lies above sample 0.
    std::vector<Block_Channel> channels = math_stats_channels();
    channels.push_back(math_channel("c", math_ramp));
    channels.push_back(math_channel("d", math_ramp, {{300, -1.5f}}));
    // Channel 2's first entry, 0.25, is written despite its invalid stretch; channel 3 writes 0;
    // channel 4 writes -1.5, taken from sample 300.
    EXPECT_EQ(math_stats_run(math_stats_data(channels), {"offset=true", "daily=false"}),
              (Math_Texts{{"NO_offset.txt", {math_plain + "\t4\t0.5\t0.25\t0\t-1.5" + math_readings}}}));
}

TEST(MathCoreStats, CleanBlockAndModeOrder)
{
    // Every mode: invalid_channels writes nothing for a clean block, the
    // others come in their fixed order with "OK_".
    const Math_Stats a = math_stats(math_ramp, 0, 1023);
    const Math_Texts got =
        math_stats_run(math_stats_data({math_channel("a", math_ramp, {{0, 0.5f}})}),
                       {"length=true", "delta=true", "offset=true", "maxminavg=true", "invalid_channels=true",
                        "iso_timestamp=true"});
    EXPECT_EQ(got, (Math_Texts{
                       {"OK_maxminavg" + math_day + ".txt",
                        {math_iso + "\t1" + math_join({a.max, a.min, a.avg}) + math_readings}},
                       {"OK_offset" + math_day + ".txt", {math_iso + "\t1\t0.5" + math_readings}},
                       {"OK_delta" + math_day + ".txt", {math_iso + "\t1\t1\t1.75\t1.75" + math_readings}},
                       {"OK_length" + math_day + ".txt", {math_iso + "\t2\t2023-11-14T22:13:22.248Z"}},
                   }));
}

// The length line holds the start time, the duration in seconds, and the time of the last sample:
// 1024 samples give 2 s, with the last sample 1023 / 512 s after the first.
TEST(MathCoreStats, Length)
{
    // 10 s at 512 Hz; the last sample lies 5119 / 512 s after the first.
    EXPECT_EQ(math_stats_run(math_stats_data(math_stats_channels(), 5120), {"length=true", "slice__s=2"}),
              (Math_Texts{{"NO_length" + math_day + ".txt",
                           {"2023,11,14,22,13,22,250\t10\t2023,11,14,22,13,30,248"}}}));
    // With slice__s=2 the first time lies 2 s after sample 0; with -3 it stays at sample 0; in
    // both the duration and last time are unchanged.
    EXPECT_EQ(math_stats_run(math_stats_data({}, 5120), {"length=true", "slice__s=-3", "iso_timestamp=true",
                                                         "daily=false"}),
              (Math_Texts{{"OK_length.txt", {math_iso + "\t10\t2023-11-14T22:13:30.248Z"}}}));
    // Without samples there is no last sample.
    EXPECT_EQ(math_stats_run(math_stats_data({}, 0), {"length=true"}), Math_Texts{});
    // A duration that is no whole number of seconds.
    EXPECT_EQ(math_stats_run(math_stats_data({}, 1000), {"length=true", "daily=false"}),
              (Math_Texts{{"OK_length.txt", {math_plain + "\t1.95312\t2023,11,14,22,13,22,201"}}}));
}

TEST(MathCoreStats, SliceReachingTheEndWritesNothing)
{
    // trunc(512 x slice) not below the 1024 samples: no line in any mode,
    // and the later sections still run.
    for (const std::string slice : {"2", "2.5", "1e30"}) {
        SCOPED_TRACE(slice);
        auto core = math_core();
        auto unit = math_unit(math_stats_data(math_stats_channels()),
                              {"[3_write_stats]", "invalid_channels=true", "maxminavg=true", "offset=true",
                               "delta=true", "length=true", "slice__s=" + slice, "[4_relabel]", "ch1_label=z"});
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), Unit_Messages{});
        EXPECT_TRUE((*unit)["append_lines"].empty());
        EXPECT_EQ(math_data(*unit).analogue_channel(0).name(), "z");
    }
    // Just short of the end: the part is samples 0 to 1023, the whole block.
    const Math_Stats a = math_stats(math_ramp, 0, 1023);
    // trunc(512 * 1.999) = 1023, below 1024, so lines are written.
    EXPECT_EQ(math_stats_run(math_stats_data({math_channel("a", math_ramp)}), {"maxminavg=true", "slice__s=1.999",
                                                                              "daily=false"}),
              (Math_Texts{{"OK_maxminavg.txt", {math_plain + "\t1" + math_join({a.max, a.min, a.avg}) +
                                                    math_readings}}}));
}

TEST(MathCoreStats, HeavyAndNonMultiplePresence)
{
    struct Case {
        const char* what;
        // Each vehicle is given as a subclass and flags.
        std::vector<std::pair<uint32_t, uint32_t>> vehicles;  // subclass, flags
        bool written;
    };
    // Lines are written only in the first two cases; the car or the flagged vehicle suppresses
    // every mode.
    const std::vector<Case> cases = {
        {"no vehicles", {}, true},
        {"heavy and unclassified", {{30, 0}, {140, 0x2}}, true},
        {"a car", {{50, 0}, {12, 0}}, false},
        {"multiple presence", {{50, 0x1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Vehicles are read from the event's weighed_vehicles.
        TVX_Object* data = math_stats_data({math_channel("a", math_ramp, {{0, 0.5f}})}, 1024, true);
        for (const auto& [subclass, flags] : c.vehicles) {
            TVX_Vehicle v;
            v.subclass = subclass;
            v.flags = flags;
            static_cast<TVX_Event*>(data)->weighed_vehicles.push_back(v);
        }
        const Math_Texts got = math_stats_run(data, {"offset=true", "length=true", "heavy_and_non_MP=true", "daily=false"});
        if (c.written)
            EXPECT_EQ(got, (Math_Texts{{"OK_offset.txt", {math_plain + "\t1\t0.5" + math_readings}},
                                       {"OK_length.txt", {math_plain + "\t2\t2023,11,14,22,13,22,248"}}}));
        else
            EXPECT_EQ(got, Math_Texts{});
    }
}

TEST(MathCoreStats, BadKeysSkipTheSection)
{
    for (const std::string key : {"iso_timestamp", "heavy_and_non_MP", "remove_offset", "daily", "slice__s",
                                  "invalid_channels", "maxminavg", "offset", "delta", "length"}) {
        SCOPED_TRACE(key);
        auto core = math_core();
        auto unit = math_unit(math_stats_data(math_stats_channels()),
                              {"[3_write_stats]", "offset=true", key + "=" + (key == "slice__s" ? "nan" : "yes"),
                               "[4_write_stats]", "offset=true", "daily=false"});
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{{math_missing("3_write_stats", key)}, true}));
        // Only 4_write_stats writes; its "NO_" comes from channel 2's invalid stretch.
        EXPECT_EQ(math_texts(*unit, "append_lines"),
                  (Math_Texts{{"NO_offset.txt", {math_plain + "\t2\t0.5\t0.25" + math_readings}}}));
    }
}

TEST(MathCoreStats, SeesWhatEarlierSectionsMade)
{
    // 1_sum makes "a+b", 2_relabel renames it, 3_write_stats measures it.
    auto core = math_core();
    // sum1 builds channel 3 as a + b with a's offset 0.5 removed, 2 * ramp - 0.5; relabel names it
    // "sum"; write_stats then measures three channels.
    auto unit = math_unit(math_stats_data({math_channel("a", math_ramp, {{0, 0.5f}}), math_channel("b", math_ramp)}),
                          {"[1_sum]", "sum1=1,2", "[2_relabel]", "ch3_label=sum", "[3_write_stats]",
                           "maxminavg=true", "daily=false"});
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_EQ(math_data(*unit).analogue_channel(2).name(), "sum");
    const Math_Stats a = math_stats(math_ramp, 0, 1023);
    // a is measured with its offset left in, so channels 1 and 2 give the same statistics.
    const Math_Stats s = math_stats([](size_t i) { return 2.0f * math_ramp(i) - 0.5f; }, 0, 1023);
    EXPECT_EQ(math_texts(*unit, "append_lines"),
              (Math_Texts{{"OK_maxminavg.txt",
                           {math_plain + "\t3" + math_join({a.max, a.min, a.avg, a.max, a.min, a.avg, s.max, s.min, s.avg}) +
                            math_readings}}}));
}

}  // namespace

}  // namespace tvx_math_core_test
