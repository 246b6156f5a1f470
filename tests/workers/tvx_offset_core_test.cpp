// The offset-removal core "offset": the flat-stretch search on built blocks,
// the offsets it holds across blocks, its configuration and its unit
// handling, each through the core factory.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_offset_core.h"

namespace tvx_offset_core_test {

namespace {

using namespace core_test;
using Lines = std::vector<std::string>;
using Offsets = std::map<unsigned int, float>;

// The origin that every message from a configuration load must carry: the instance name, the
// program name and the method, each separated by "; ".
const std::string offset_load = "offset:2; tolvex_d; TVX_Offset_Core::load_conf()";
const std::string offset_entry = "offset:2; tolvex_d; TVX_Offset_Core::process_tvu()";

// All keys this core reads live in [global], so one priority-128 row naming "global:<key>" covers
// every refusal in the tables below.
Message_Row offset_refused(const std::string& key)
{
    return {128, offset_load, "Missing or invalid value 'global:" + key + "' in conf"};
}
// Sent by process_tvu when a unit with data, or a unit whose configuration was refused, reaches a
// core that is not configured. A dataless unit with a good configuration gets no such row.
const Message_Row offset_not_loaded{128, offset_entry, "Conf not loaded"};

// The instance name "offset:2" is what gives the "offset:2" prefix in the two origin strings
// above. The EXPECT_NE checks that the factory maps "offset" to TVX_Offset_Core. The tests later
// cast references to that type, and a failed reference cast throws std::bad_cast instead of
// failing cleanly.
std::unique_ptr<TVX_Core_Base> offset_core()
{
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("offset", "offset:2", "tolvex_d"));
    EXPECT_NE(dynamic_cast<TVX_Offset_Core*>(core.get()), nullptr);
    return core;
}

// A unit around `data` with "offset.conf" from `lines` (none when empty).
std::unique_ptr<TVX_TVU> offset_unit(TVX_Object* data, const Lines& lines)
{
    return core_unit(data, "offset", lines);
}

// The mean of samples first ... last of `f`, summed in double.
double offset_mean(const std::function<float(size_t)>& f, const size_t& first, const size_t& last)
{
    // The range is inclusive, so the count is last - first + 1. For example, first 512 and last
    // 1023 average 512 samples. The sum is kept in double so that the expected value is more exact
    // than the core's single-precision sum.
    double sum = 0.0;
    for (size_t i = first; i <= last; ++i)
        sum += f(i);
    return sum / static_cast<double>(last - first + 1);
}

// Level `levels[k]` over the k-th stretch of `length` samples, with a ripple
// of +-`ripple` about it.
std::function<float(size_t)> offset_steps(const std::vector<float>& levels, const size_t& length,
                                          const float& ripple = 0.001f)
{
    // The lambda copies `levels` and `length` ([=]), so the function it returns stays valid after
    // its arguments are gone. Indices past the last stretch keep the last level. With a length of
    // 512, i = 2100 gives 2100 / 512 = 4, clamped to level 3. Even i gives level - ripple and odd
    // i gives level + ripple. So a stretch swings by 2 * ripple (0.002 by default), and over an
    // even count it averages to the level.
    return [=](size_t i) {
        const float level = levels[std::min(i / length, levels.size() - 1)];
        return level + ((i % 2) ? ripple : -ripple);
    };
}

// A channel of `f`'s samples with the given offsets, invalid stretches and
// disabled flag.
Block_Channel offset_signal(const std::function<float(size_t)>& f, const Offsets& offsets = {},
                            const Intervals<unsigned int>& invalid = {}, const bool& disabled = false)
{
    // `at` is the generator that make_block samples. `offsets` are entries that exist before the
    // core runs. `invalid` and `disabled` make the channel one the core must skip.
    Block_Channel c;
    c.at = f;
    c.offsets = offsets;
    c.invalid = invalid;
    c.disabled = disabled;
    return c;
}

// The core sums in single precision, as the channel's own mean does: within
// that rounding of a double mean.
void offset_expect_near(const Offsets& got, const Offsets& want)
{
    // The sizes are compared first, so an extra or missing entry fails at once. The tolerance 1e-5
    // * (1 + |value|) is absolute near zero and relative for large values. A value of 0.5 allows
    // 1.5e-5, and a value of 7 allows 8e-5.
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [index, value] : want) {
        ASSERT_EQ(got.count(index), 1u) << "entry " << index;
        EXPECT_NEAR(got.at(index), value, 1e-5 * (1.0 + std::fabs(value))) << "entry " << index;
    }
}

// Every entry of `got` against `want` (sample index -> samples first ...
// last whose mean it must be): the double mean within float rounding, and
// bit for bit what the channel's own mean of that slice gives.
void offset_expect_entries(const TVX_ACQ_Analogue_Data& got, const std::function<float(size_t)>& f,
                           const std::map<unsigned int, std::pair<size_t, size_t>>& want, const Offsets& kept = {})
{
    // The entries that existed before the search are expected to survive. A wanted entry at the
    // same sample index overwrites the kept one, which is how an entry at a subinterval start is
    // expected to be replaced.
    Offsets expected = kept;
    for (const auto& [index, range] : want)
        expected[index] = static_cast<float>(offset_mean(f, range.first, range.second));
    offset_expect_near(got.offsets(), expected);
    // Entries missing from `got` were already reported by the size and count checks. They are
    // skipped here so that at() never throws. The exact comparison holds the core to the channel's
    // own slice average, not just to something close to it.
    for (const auto& [index, range] : want)
        if (got.offsets().count(index)) {
            EXPECT_EQ(got.offsets().at(index), got.slice(range.first, range.second).avg()) << "entry " << index;
        }
}

TEST(OffsetCoreConf, Table)
{
    struct Case {
        const char* what;
        Lines lines;
        std::vector<Message_Row> rows;  // the load's messages
    };
    // "nacq mode needs nothing else" shows that nacq_mode=True spares the other keys. An invalid
    // hold and a negative subinterval length are then not refused, and max_delta__V may be absent.
    // The value max_delta__V=0 is accepted.
    const std::vector<Case> cases = {
        {"every key", {"[global]", "max_delta__V=0.1", "subinterval_length__s=0.5", "max_subintervals=3", "hold=TRUE"}, {}},
        {"max_delta__V alone", {"[global]", "max_delta__V=0"}, {}},
        {"nacq mode needs nothing else", {"[global]", "nacq_mode=True", "hold=perhaps", "subinterval_length__s=-1"}, {}},
        {"max_delta__V missing", {"[global]", "hold=true"}, {offset_refused("max_delta__V")}},
        {"max_delta__V in another section", {"[other]", "max_delta__V=0.1"}, {offset_refused("max_delta__V")}},
        {"max_delta__V not a number", {"[global]", "max_delta__V=0.1V"}, {offset_refused("max_delta__V")}},
        {"max_delta__V NaN", {"[global]", "max_delta__V=nan"}, {offset_refused("max_delta__V")}},
        {"nacq_mode not a bool", {"[global]", "nacq_mode=yes", "max_delta__V=0.1"}, {offset_refused("nacq_mode")}},
        {"subinterval not a number", {"[global]", "max_delta__V=0.1", "subinterval_length__s=1s"},
         {offset_refused("subinterval_length__s")}},
        {"subinterval 0", {"[global]", "max_delta__V=0.1", "subinterval_length__s=0"},
         {offset_refused("subinterval_length__s")}},
        {"subinterval negative", {"[global]", "max_delta__V=0.1", "subinterval_length__s=-0.5"},
         {offset_refused("subinterval_length__s")}},
        {"max_subintervals negative", {"[global]", "max_delta__V=0.1", "max_subintervals=-1"},
         {offset_refused("max_subintervals")}},
        {"max_subintervals not a number", {"[global]", "max_delta__V=0.1", "max_subintervals=many"},
         {offset_refused("max_subintervals")}},
        {"hold not a bool", {"[global]", "max_delta__V=0.1", "hold=1"}, {offset_refused("hold")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs twice. Without data, a refused load yields only its own row. With a
        // block, process_tvu then also reports that the configuration is not loaded, because the
        // refusal left the core unconfigured.
        for (const bool with_data : {false, true}) {
            auto core = offset_core();
            TVX_Object* data = with_data ? new TVX_ACQ_Data(make_block({})) : nullptr;
            auto unit = offset_unit(data, c.lines);
            EXPECT_EQ(core->process_tvu(unit.get()), 0);
            // The second member is expected true exactly when the load is refused, because only a
            // refusal marks the unit.
            Unit_Messages want{c.rows, !c.rows.empty()};
            if (with_data && !c.rows.empty())
                want.rows.push_back(offset_not_loaded);
            EXPECT_EQ(messages_of(*unit), want);
            // The core counts as configured only after a load without any refusal.
            EXPECT_EQ(dynamic_cast<TVX_Offset_Core&>(*core).configured(), c.rows.empty());
        }
    }
}

// A refused reload leaves the core unconfigured, but a later good one
// configures it again.
TEST(OffsetCoreConf, RefusedReloadUnconfigures)
{
    auto core = offset_core();
    auto& offset = dynamic_cast<TVX_Offset_Core&>(*core);
    auto good = offset_unit(nullptr, {"[global]", "max_delta__V=0.1"});
    core->process_tvu(good.get());
    ASSERT_TRUE(offset.configured());
    // The bad file differs only by subinterval_length__s=0. Because it carries data, it yields
    // both the refusal and "Conf not loaded". This shows that the earlier good load no longer
    // counts once a reload is refused.
    auto bad = offset_unit(new TVX_ACQ_Data(make_block({})), {"[global]", "max_delta__V=0.1", "subinterval_length__s=0"});
    core->process_tvu(bad.get());
    EXPECT_EQ(messages_of(*bad), (Unit_Messages{{offset_refused("subinterval_length__s"), offset_not_loaded}, true}));
    EXPECT_FALSE(offset.configured());
    // The same unit is processed again to show that a refusal does not block a later good load.
    core->process_tvu(good.get());
    EXPECT_TRUE(offset.configured());
}

// Each row: a block of one or more channels and the configuration; per
// channel the entries the search must add (index -> the samples averaged)
// and the offset it then holds.
struct Offset_Search_Case {
    const char* what;
    Lines conf;
    Block block;
    // There is one map per analogue channel, in order. Each map goes from the sample index where
    // an entry must appear to the inclusive sample range it averages. An empty map means the
    // search adds nothing to that channel.
    std::vector<std::map<unsigned int, std::pair<size_t, size_t>>> entries;
    // This maps a channel index to the offset the core holds after the block: the mean of that
    // channel's last flat subinterval.
    Offsets held;
};

TEST(OffsetCoreSearch, Table)
{
    // Four levels of 512 samples each, with a swing of 0.002 that stays under max_delta__V=0.01.
    // At 512 Hz, each default one-second subinterval is therefore flat and gives its own entry.
    const auto steps4 = offset_steps({0.5f, -0.25f, 1.0f, 0.125f}, 512);
    // The ripple is 0.0005, so a subinterval swings by 0.001. That passes max_delta__V=0.01 but
    // not max_delta__V=0.
    const auto two = offset_steps({0.10f, 0.12f}, 512, 0.0005f);
    // A jump of 5 at sample 21. Nacq mode still averages samples 0 to 50 across it, so that mode
    // is expected to skip the flatness test.
    const auto step_at_21 = [](size_t i) { return i < 21 ? 0.0f : 5.0f; };
    // max - min is exactly 0.5 in float.
    const auto exact = [](size_t i) { return (i % 2) ? 0.75f : 0.25f; };
    // Stretches of 30 samples match subinterval_length__s=0.3 at 100 Hz. Of 95 samples, only 3
    // whole subintervals fit, because 95 / 30 truncates to 3. Samples 90 to 94 are left unused.
    const auto step_second = offset_steps({0.2f, 0.3f, 0.4f, 0.5f}, 30);
    // Any two samples differ by at least 0.01. The ramp therefore counts as flat only in nacq mode
    // or with one sample per subinterval.
    const auto ramp = [](size_t i) { return 0.01f * static_cast<float>(i); };
    // With subinterval_length__s=0.25 at 512 Hz, subintervals are 128 samples long. The step at
    // sample 600 falls inside 512 to 639, so only that subinterval's entry is missing.
    const auto step_at_600 = offset_steps({0.2f, 0.3f}, 600);

    // The cases below show that the default subinterval is one second. For example, 2048 samples
    // at 512 Hz give four entries, and 511 samples give none.
    const Lines one_second = {"[global]", "max_delta__V=0.01"};
    // Blocks built here carry only rate, sample count and analogue channels. Everything else keeps
    // Block's defaults.
    auto block_of = [](uint32_t rate, uint32_t samples, std::vector<Block_Channel> analogue) {
        Block b;
        b.rate = rate;
        b.samples = samples;
        b.analogue = std::move(analogue);
        return b;
    };
    // These cases establish several rules. A swing equal to max_delta__V counts as flat: 0.75 -
    // 0.25 is exactly 0.5, whose mean is also 0.5. max_subintervals caps the entries, and 0 allows
    // none. Disabled channels, or channels with invalid stretches, keep their entries and are not
    // held; the held key 2 in that case is the channel index. A rate of 0, or a subinterval under
    // one sample (0.001 s * 512 Hz is about 0.5), gives nothing and no message. In nacq mode at
    // 512 Hz, 52 samples give the one entry over samples 0 to 50, while 51 samples give none.
    const std::vector<Offset_Search_Case> cases = {
        {"2048 samples at 512 Hz: four subintervals", one_second,
         block_of(512, 2048, {offset_signal(steps4)}),
         {{{0, {0, 511}}, {512, {512, 1023}}, {1024, {1024, 1535}}, {1536, {1536, 2047}}}},
         {{0, static_cast<float>(offset_mean(steps4, 1536, 2047))}}},
        {"two flat seconds", one_second, block_of(512, 1024, {offset_signal(two)}),
         {{{0, {0, 511}}, {512, {512, 1023}}}},
         {{0, static_cast<float>(offset_mean(two, 512, 1023))}}},
        {"max - min equal to max_delta is flat", {"[global]", "max_delta__V=0.5"},
         block_of(100, 200, {offset_signal(exact)}),
         {{{0, {0, 99}}, {100, {100, 199}}}},
         {{0, 0.5f}}},
        {"max - min just above max_delta is not", {"[global]", "max_delta__V=0.49999"},
         block_of(100, 200, {offset_signal(exact)}), {{}}, {}},
        {"a step inside a subinterval", {"[global]", "max_delta__V=0.01", "subinterval_length__s=0.25"},
         block_of(512, 1024, {offset_signal(step_at_600)}),
         {{{0, {0, 127}}, {128, {128, 255}}, {256, {256, 383}}, {384, {384, 511}}, {640, {640, 767}},
           {768, {768, 895}}, {896, {896, 1023}}}},
         {{0, static_cast<float>(offset_mean(step_at_600, 896, 1023))}}},
        {"max_subintervals stops the search", {"[global]", "max_delta__V=0.01", "max_subintervals=2"},
         block_of(512, 2048, {offset_signal(steps4)}),
         {{{0, {0, 511}}, {512, {512, 1023}}}},
         {{0, static_cast<float>(offset_mean(steps4, 512, 1023))}}},
        {"max_subintervals 0", {"[global]", "max_delta__V=0.01", "max_subintervals=0"},
         block_of(512, 2048, {offset_signal(steps4)}), {{}}, {}},
        {"a block shorter than a subinterval", one_second, block_of(512, 511, {offset_signal(steps4)}), {{}}, {}},
        {"a fractional count truncates", {"[global]", "max_delta__V=0.01", "subinterval_length__s=0.3"},
         block_of(100, 95, {offset_signal(step_second)}),
         {{{0, {0, 29}}, {30, {30, 59}}, {60, {60, 89}}}},
         {{0, static_cast<float>(offset_mean(step_second, 60, 89))}}},
        {"entries elsewhere stay, one at a subinterval start is replaced", one_second,
         block_of(512, 1024, {offset_signal(two, {{0, 7.0f}, {100, 9.0f}, {2000, -1.0f}})}),
         {{{0, {0, 511}}, {512, {512, 1023}}}},
         {{0, static_cast<float>(offset_mean(two, 512, 1023))}}},
        {"nacq mode: a step inside the first 0.1 s", {"[global]", "nacq_mode=true"},
         block_of(512, 2048, {offset_signal(step_at_21)}), {{{0, {0, 50}}}},
         {{0, static_cast<float>(offset_mean(step_at_21, 0, 50))}}},
        {"nacq mode: 52 samples hold one subinterval", {"[global]", "nacq_mode=true"},
         block_of(512, 52, {offset_signal(ramp)}), {{{0, {0, 50}}}},
         {{0, static_cast<float>(offset_mean(ramp, 0, 50))}}},
        {"nacq mode: 51 samples hold none", {"[global]", "nacq_mode=true"},
         block_of(512, 51, {offset_signal(ramp)}), {{}}, {}},
        {"unusable channels are skipped and keep their entries", one_second,
         block_of(512, 1024,
                  {offset_signal(two, {{3, 1.0f}}, {}, true),
                   offset_signal(two, {}, Intervals<unsigned int>(Intrvl<unsigned int>(10, 20))),
                   offset_signal(two)}),
         {{}, {}, {{0, {0, 511}}, {512, {512, 1023}}}},
         {{2, static_cast<float>(offset_mean(two, 512, 1023))}}},
        {"a rate of 0", one_second, block_of(0, 1024, {offset_signal(two)}), {{}}, {}},
        {"a subinterval below one sample", {"[global]", "max_delta__V=10", "subinterval_length__s=0.001"},
         block_of(512, 1024, {offset_signal(two)}), {{}}, {}},
        {"one sample per subinterval", {"[global]", "max_delta__V=0", "subinterval_length__s=0.5"},
         block_of(2, 3, {offset_signal(ramp)}), {{{0, {0, 0}}, {1, {1, 1}}, {2, {2, 2}}}}, {{0, ramp(2)}}},
    };
    for (const Offset_Search_Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto core = offset_core();
        // The configuration travels in the same unit as the block, so the load and the search
        // happen in one process_tvu call.
        auto unit = offset_unit(new TVX_ACQ_Data(make_block(c.block)), c.conf);
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), Unit_Messages{});
        const auto& block = *dynamic_cast<TVX_ACQ_Data*>(unit->data());
        ASSERT_EQ(block.analogue_count(), c.entries.size());
        for (size_t p = 0; p < c.entries.size(); ++p) {
            SCOPED_TRACE("channel " + std::to_string(p));
            // The channel's original generator and its original entries are passed in. The core's
            // entries are then checked against the samples it actually saw, and the prior entries
            // are expected to survive.
            offset_expect_entries(block.analogue_channel(p), c.block.analogue[p].at, c.entries[p],
                                  c.block.analogue[p].offsets);
        }
        // The held offsets are keyed by channel index, not by sample index, and only usable
        // channels with a flat subinterval appear.
        const Offsets& held = dynamic_cast<TVX_Offset_Core&>(*core).held_offsets();
        ASSERT_EQ(held.size(), c.held.size());
        for (const auto& [p, value] : c.held)
            EXPECT_NEAR(held.at(p), value, 1e-5 * (1.0 + std::fabs(value)));
    }
}

// Blocks in a row on one core: the held offset, its re-use with hold and its
// loss on an unusable channel.
TEST(OffsetCoreSearch, HoldAcrossBlocks)
{
    // A constant 0.3 with no ripple, so every subinterval is flat and all of them average to the
    // same value.
    const auto flat = offset_steps({0.3f}, 512, 0.0f);
    // A swing of 2 between neighbouring samples, so no subinterval is ever flat and the search
    // finds nothing of its own.
    const auto noisy = [](size_t i) { return (i % 2) ? 1.0f : -1.0f; };
    const float flat_mean = static_cast<float>(offset_mean(flat, 0, 511));
    struct Step {
        std::function<float(size_t)> signal;
        bool disabled;
        Offsets want;  // channel 0's map after the block
    };
    struct Case {
        const char* what;
        Lines conf;
        std::vector<Step> steps;
    };
    const Lines hold = {"[global]", "max_delta__V=0.01", "hold=true"};
    // The first case traces the hold. Block 1 finds flat_mean. Block 2 finds nothing, but hold
    // re-applies flat_mean at sample 0. Block 3 is disabled, gets nothing and drops the held
    // value. Block 4 therefore gets nothing either. Block 5 finds flat_mean again.
    const std::vector<Case> cases = {
        {"hold re-applies, an unusable block forgets",
         hold,
         {{flat, false, {{0, flat_mean}}},
          {noisy, false, {{0, flat_mean}}},
          {noisy, true, {}},
          {noisy, false, {}},
          {flat, false, {{0, flat_mean}}}}},
        {"without hold nothing is re-applied",
         {"[global]", "max_delta__V=0.01"},
         {{flat, false, {{0, flat_mean}}}, {noisy, false, {}}}},
        {"a new core holds nothing", hold, {{noisy, false, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto core = offset_core();
        // A unit without data only loads the configuration, so each block unit after it carries no
        // configuration of its own.
        auto conf = offset_unit(nullptr, c.conf);
        core->process_tvu(conf.get());
        for (size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE("block " + std::to_string(k));
            Block b;
            b.samples = 512;
            b.number = static_cast<int32_t>(k + 1);
            b.analogue = {offset_signal(c.steps[k].signal, {}, {}, c.steps[k].disabled)};
            auto unit = make_unit(new TVX_ACQ_Data(make_block(b)));
            EXPECT_EQ(core->process_tvu(unit.get()), 0);
            EXPECT_EQ(messages_of(*unit), Unit_Messages{});
            offset_expect_near(dynamic_cast<TVX_ACQ_Data*>(unit->data())->analogue_channel(0).offsets(),
                               c.steps[k].want);
        }
    }
}

// nacq mode keeps the hold of the configuration before it: a block too short
// for its one subinterval then gets the held offset.
TEST(OffsetCoreSearch, NacqModeKeepsHold)
{
    const auto flat = offset_steps({0.3f}, 512, 0.0f);
    for (const bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "hold" : "no hold");
        auto core = offset_core();
        Block b;
        b.samples = 512;
        b.analogue = {offset_signal(flat)};
        auto first = offset_unit(new TVX_ACQ_Data(make_block(b)),
                                 {"[global]", "max_delta__V=0.01", hold ? "hold=true" : "hold=false"});
        // The first configuration and a flat block are processed together. With hold, this leaves
        // the block's mean held for channel 0.
        core->process_tvu(first.get());
        b.samples = 40;
        // The 40 samples are fewer than the 52 that nacq mode needs for its one subinterval, so
        // the search itself adds nothing. The new configuration sets no hold key, yet the earlier
        // choice is expected to stay in force.
        auto second = offset_unit(new TVX_ACQ_Data(make_block(b)), {"[global]", "nacq_mode=TRUE"});
        core->process_tvu(second.get());
        EXPECT_EQ(messages_of(*second), Unit_Messages{});
        const Offsets want = hold ? Offsets{{0, static_cast<float>(offset_mean(flat, 0, 511))}} : Offsets{};
        offset_expect_near(dynamic_cast<TVX_ACQ_Data*>(second->data())->analogue_channel(0).offsets(), want);
    }
}

// Which data the core touches, which units it answers, and which of the
// unit's configurations it takes.
TEST(OffsetCoreUnits, DataKindsAndConfigurations)
{
    const auto two = offset_steps({0.10f, 0.12f}, 512, 0.0005f);
    Block b;
    b.samples = 1024;
    b.analogue = {offset_signal(two)};
    // The two entries the search gives with `good`. With `strict` (max_delta__V=0), the 0.001
    // swing makes neither subinterval flat, so a run under that file leaves channel 0 without
    // entries.
    const Offsets found = {{0, static_cast<float>(offset_mean(two, 0, 511))},
                           {512, static_cast<float>(offset_mean(two, 512, 1023))}};
    const Lines good = {"[global]", "max_delta__V=0.01"};
    const Lines strict = {"[global]", "max_delta__V=0"};

    // Channel 0's offsets afterwards, in the block or the event's block.
    const auto offsets_are = [](const Offsets& want) {
        // Only the channel's map is checked. block_of finds the block whether it sits in the unit
        // directly or inside an event. The ASSERT only ends this check, not the test.
        return [want](TVX_TVU& unit, TVX_Core_Base&) {
            const TVX_ACQ_Data* block = block_of(unit);
            ASSERT_NE(block, nullptr);
            offset_expect_near(block->analogue_channel(0).offsets(), want);
        };
    };
    const auto conf = [](const std::string& path, const Lines& lines) -> TVX_Object* {
        return conf_object(path, lines);
    };
    // The rows establish several rules. Both "../conf/offset.conf" and "offset.conf" are taken,
    // but "offsets.conf" is not. An object named offset.conf that is not a configuration is not
    // taken. A flush does not load even an empty file and says nothing. When two files arrive, the
    // last one decides, and a refused last file unconfigures the core. A vehicle is left
    // untouched, but an unconfigured core still reports on it.
    expect_units(
        {
            {"a block", Data_Kind::block, {conf("../conf/offset.conf", good)}, {}, true, offsets_are(found)},
            {"an event's block", Data_Kind::event, {conf("offset.conf", good)}, {}, true, offsets_are(found)},
            {"a vehicle is left alone", Data_Kind::vehicle, {conf("offset.conf", good)}, {}},
            {"unconfigured with a vehicle", Data_Kind::vehicle, {}, {{offset_not_loaded}, true}},
            {"unconfigured with a block", Data_Kind::block, {}, {{offset_not_loaded}, true}},
            {"another core's file", Data_Kind::block, {conf("offsets.conf", good)}, {{offset_not_loaded}, true}},
            {"not a configuration", Data_Kind::block, {named(new TVX_Vehicle, "offset.conf")},
             {{offset_not_loaded}, true}},
            {"no data", Data_Kind::none, {conf("offset.conf", good)}, {}},
            {"flush loads nothing", Data_Kind::flush, {conf("offset.conf", {"[global]"})}, {}},
            {"two configurations: the last wins", Data_Kind::block,
             {conf("offset.conf", strict), conf("offset.conf", good)}, {}, true, offsets_are(found)},
            {"two configurations in the other order", Data_Kind::block,
             {conf("offset.conf", good), conf("offset.conf", strict)}, {}},
            {"a refused second one unconfigures", Data_Kind::block,
             {conf("offset.conf", good), conf("offset.conf", {"[global]", "hold=true"})},
             {{{offset_refused("max_delta__V"), offset_not_loaded}}, true}},
        },
        make_block(b), offset_core);
}

}  // namespace

}  // namespace tvx_offset_core_test
