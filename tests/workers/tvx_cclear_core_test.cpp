// The channel-clearing core "cclear", run through the core factory.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "tvx/events/tvx_event.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "workers/tvx_cclear_core.h"
#include "workers/tvx_core_factory.h"

namespace tvx_cclear_core_test {

namespace {

using namespace core_test;
using Lines = std::vector<std::string>;
using Positions = std::vector<unsigned>;

// Message source texts as the core writes them from load_conf and from process_tvu.
const std::string cclear_load = "cclear:2; tolvex_d; TVX_CClear_Core::load_conf()";
const std::string cclear_entry = "cclear:2; tolvex_d; TVX_CClear_Core::process_tvu()";
// Written for each unit that arrives while the core has no accepted configuration.
const Message_Row cclear_not_loaded{128, cclear_entry, "Conf not loaded"};

// A refused key is quoted with its section, key and value exactly as read.
Message_Row cclear_invalid(const std::string& key, const std::string& value)
{
    return {128, cclear_load, "Invalid value 'global:" + key + "=" + value + "' in conf"};
}

std::unique_ptr<TVX_Core_Base> cclear_core()
{
    // The factory picks the class by the "cclear" name, and the expectation checks that it gives a
    // TVX_CClear_Core.
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("cclear", "cclear:2", "tolvex_d"));
    EXPECT_NE(dynamic_cast<TVX_CClear_Core*>(core.get()), nullptr);
    return core;
}

// A reference dynamic_cast throws std::bad_cast if the core is another class.
TVX_CClear_Core& cclear_of(TVX_Core_Base& core) { return dynamic_cast<TVX_CClear_Core&>(core); }

// "cclear.conf" with the keys that are given.
Lines cclear_conf(const std::optional<std::string>& analogue, const std::optional<std::string>& digital)
{
    Lines lines = {"[global]"};
    if (analogue)
        lines.push_back("clear_analogue_channels=" + *analogue);
    if (digital)
        lines.push_back("clear_digital_channels=" + *digital);
    return lines;
}

// A block in which every channel has something to lose: distinct samples,
// offsets, a label and a curve, every third channel an invalid stretch and
// every fourth the disabled flag; the digital channels pulses and a
// description.
TVX_ACQ_Data cclear_block(const size_t& analogue, const size_t& digital, const uint32_t& samples = 16)
{
    Block spec;
    spec.samples = samples;
    spec.readings = {{"T1", 12.5f}, {"Ub", 13.8f}};
    for (size_t c = 0; c < analogue; ++c) {
        Block_Channel ch;
        // Channel c sample i holds c + 0.01 i, so channel 2 sample 3 is 2.03 and no two samples
        // alike could hide a cleared one.
        ch.at = [c](size_t i) { return static_cast<float>(c) + 0.01f * static_cast<float>(i); };
        ch.offsets = {{0, 0.5f * static_cast<float>(c)}, {8, 1.0f}};
        if (c % 3 == 2)
            ch.invalid = Intervals<unsigned int>(Intrvl<unsigned int>(2, 4));
        ch.disabled = c % 4 == 3;
        spec.analogue.push_back(ch);
    }
    for (size_t d = 0; d < digital; ++d)
        spec.digital.push_back({"", Intervals<float>(Intrvl<float>(1.0f + d, 3.0f + d))});
    TVX_ACQ_Data block = make_block(spec);
    for (size_t c = 0; c < analogue; ++c) {
        // Label and curve are set after make_block, so a cleared channel is seen to keep its label
        // and lose its curve.
        block.analogue_channel(c).set_label("sensor " + std::to_string(c + 1));
        block.analogue_channel(c).set_curve({{0.0f, 1.0f}, {2.0f, 3.0f}});
    }
    for (size_t d = 0; d < digital; ++d)
        block.digital_channel(d).set_description("axle tube " + std::to_string(d + 1));
    return block;
}

Positions cclear_all()
{
    // Positions 0 to 1023, the list "all" becomes.
    Positions all;
    for (unsigned p = 0; p < 1024; ++p)
        all.push_back(p);
    return all;
}

// `got` against `before`: the channels named in `cleared` emptied with their
// names kept, all others (and the rest of the block) as they were.
void cclear_expect(const TVX_ACQ_Data& got, const TVX_ACQ_Data& before, const Positions& cleared_analogue,
                   const Positions& cleared_digital)
{
    // Sets, so a position listed twice is checked once.
    const std::set<unsigned> a(cleared_analogue.begin(), cleared_analogue.end());
    const std::set<unsigned> d(cleared_digital.begin(), cleared_digital.end());
    ASSERT_EQ(got.analogue_count(), before.analogue_count());
    ASSERT_EQ(got.digital_count(), before.digital_count());
    EXPECT_EQ(got.samples(), before.samples());
    EXPECT_EQ(got.timestamps(), before.timestamps());
    EXPECT_EQ(fixture::payload_of(got.temp_and_volt()), fixture::payload_of(before.temp_and_volt()));
    for (unsigned p = 0; p < got.analogue_count(); ++p) {
        SCOPED_TRACE("analogue channel " + std::to_string(p + 1));
        const TVX_ACQ_Analogue_Data& g = got.analogue_channel(p);
        const TVX_ACQ_Analogue_Data& b = before.analogue_channel(p);
        if (!a.count(p)) {
            EXPECT_EQ(fixture::payload_of(g), fixture::payload_of(b));
            continue;
        }
        EXPECT_EQ(g.size(), 0u);
        EXPECT_EQ(g.invalid_intervals().size(), 0u);
        EXPECT_TRUE(g.offsets().empty());
        EXPECT_TRUE(g.curve().empty());
        EXPECT_FALSE(g.disabled());
        // With no samples left the channel is not usable, even though it is not disabled.
        EXPECT_FALSE(g.usable(false));
        EXPECT_EQ(g.name(), b.name());
        EXPECT_EQ(g.label(), b.label());
        // Still found by its name, as later cores look it up.
        EXPECT_EQ(&got.a(b.name()), &g);
    }
    for (unsigned p = 0; p < got.digital_count(); ++p) {
        SCOPED_TRACE("digital channel " + std::to_string(p + 1));
        const TVX_ACQ_Digital_Data& g = got.digital_channel(p);
        const TVX_ACQ_Digital_Data& b = before.digital_channel(p);
        if (!d.count(p)) {
            EXPECT_EQ(fixture::payload_of(g), fixture::payload_of(b));
            continue;
        }
        EXPECT_TRUE(g.intervals().empty());
        EXPECT_EQ(g.name(), b.name());
        EXPECT_EQ(g.description(), b.description());
    }
}

// Each row loads a fresh core from the two keys (absent when not given) and
// runs it on a block: the lists it keeps and what it clears.
TEST(CClearCore, ConfigurationAndClearing)
{
    struct Case {
        const char* what;
        std::optional<std::string> analogue, digital;
        size_t analogue_count, digital_count;
        std::vector<Message_Row> refusals;  // empty: loaded
        Positions analogue_list, digital_list;
    };
    const std::string A = "clear_analogue_channels";
    const std::string D = "clear_digital_channels";
    // Number 0 becomes position 0 minus 1, which wraps to the largest unsigned value and matches
    // no channel.
    const Positions wrapped = {4294967295u};
    // Numbers are one-based and stored one lower, in the order given with duplicates. With 1200
    // channels "all" still stops at position 1023. Any bad value refuses the configuration and
    // clears nothing, but the last row shows the analogue list already taken before the digital
    // key fails.
    const std::vector<Case> cases = {
        {"all reaches channel 1024 and no further", "all", std::nullopt, 1200, 2, {}, cclear_all(), {}},
        {"all on digital channels", std::nullopt, "all", 4, 3, {}, {}, cclear_all()},
        {"1,3", "1,3", "none", 4, 2, {}, {0, 2}, {}},
        {"order and duplicates are kept", "3,1,3", "2,2", 4, 2, {}, {2, 0, 2}, {1, 1}},
        {"a run of commas counts as one", ",,1,,,3,", std::nullopt, 4, 2, {}, {0, 2}, {}},
        {"0 clears nothing", "0", "0", 4, 2, {}, wrapped, wrapped},
        {"a number beyond the channels clears nothing", "9", "3", 8, 2, {}, {8}, {2}},
        {"none", "none", "none", 4, 2, {}, {}, {}},
        {"an empty value lists nothing", "", "", 4, 2, {}, {}, {}},
        {"both keys missing", std::nullopt, std::nullopt, 4, 2, {}, {}, {}},
        {"the largest number", "4294967295", std::nullopt, 4, 2, {}, {4294967294u}, {}},
        {"a blank after the comma", "1, 3", "none", 4, 2, {cclear_invalid(A, "1, 3")}, {}, {}},
        {"All", "All", std::nullopt, 4, 2, {cclear_invalid(A, "All")}, {}, {}},
        {"None", "None", std::nullopt, 4, 2, {cclear_invalid(A, "None")}, {}, {}},
        {"a sign", "+1", std::nullopt, 4, 2, {cclear_invalid(A, "+1")}, {}, {}},
        {"a negative number", "-1", std::nullopt, 4, 2, {cclear_invalid(A, "-1")}, {}, {}},
        {"a fraction", "1.0", std::nullopt, 4, 2, {cclear_invalid(A, "1.0")}, {}, {}},
        {"beyond 32 bits", "4294967296", std::nullopt, 4, 2, {cclear_invalid(A, "4294967296")}, {}, {}},
        {"a range", "1-3", std::nullopt, 4, 2, {cclear_invalid(A, "1-3")}, {}, {}},
        {"a bad digital list after a good analogue one", "2", "1;2", 4, 2, {cclear_invalid(D, "1;2")}, {1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto core = cclear_core();
        const TVX_ACQ_Data before = cclear_block(c.analogue_count, c.digital_count);
        // A copy of the block goes in, with the configuration object attached to the unit.
        auto unit = core_unit(new TVX_ACQ_Data(before), "cclear", cclear_conf(c.analogue, c.digital));
        const auto unit_before = bytes(*unit);
        // process_tvu returns 0 on a refusal as well as on success.
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(cclear_of(*core).analogue_channels(), c.analogue_list);
        EXPECT_EQ(cclear_of(*core).digital_channels(), c.digital_list);
        const auto* got = dynamic_cast<TVX_ACQ_Data*>(unit->data());
        ASSERT_NE(got, nullptr);
        ASSERT_EQ((*unit)["data"].size(), 1u);
        if (!c.refusals.empty()) {
            std::vector<Message_Row> rows = c.refusals;
            rows.push_back(cclear_not_loaded);
            EXPECT_EQ(messages_of(*unit), (Unit_Messages{rows, true}));
            EXPECT_FALSE(cclear_of(*core).loaded());
            cclear_expect(*got, before, {}, {});
            continue;
        }
        EXPECT_EQ(messages_of(*unit), Unit_Messages{});
        EXPECT_TRUE(cclear_of(*core).loaded());
        cclear_expect(*got, before, c.analogue_list, c.digital_list);
        if (c.analogue_list.empty() && c.digital_list.empty()) {
            // When nothing is cleared, the whole unit is unchanged byte for byte.
            EXPECT_EQ(bytes(*unit), unit_before);
        }
    }
}

// A failed reload replaces the lists key by key up to the failing one, and
// the core stays loaded.
TEST(CClearCore, FailedReloads)
{
    auto core = cclear_core();
    const auto run = [&core](const Lines& conf) {
        auto unit = core_unit(new TVX_ACQ_Data(cclear_block(4, 3)), "cclear", conf);
        core->process_tvu(unit.get());
        return unit;
    };
    auto first = run(cclear_conf("1,2", "3"));
    ASSERT_EQ(messages_of(*first), Unit_Messages{});

    // The analogue key fails: its list is emptied, the digital list stays.
    auto second = run(cclear_conf("1, 2", "1"));
    EXPECT_EQ(messages_of(*second),
              (Unit_Messages{{cclear_invalid("clear_analogue_channels", "1, 2")}, true}));
    EXPECT_TRUE(cclear_of(*core).loaded());
    EXPECT_EQ(cclear_of(*core).analogue_channels(), Positions{});
    EXPECT_EQ(cclear_of(*core).digital_channels(), Positions{2});
    cclear_expect(*dynamic_cast<TVX_ACQ_Data*>(second->data()), cclear_block(4, 3), {}, {2});

    // The digital key fails: the analogue list is already the new one.
    auto third = run(cclear_conf("4", "x"));
    EXPECT_EQ(messages_of(*third), (Unit_Messages{{cclear_invalid("clear_digital_channels", "x")}, true}));
    EXPECT_EQ(cclear_of(*core).analogue_channels(), Positions{3});
    EXPECT_EQ(cclear_of(*core).digital_channels(), Positions{});
    cclear_expect(*dynamic_cast<TVX_ACQ_Data*>(third->data()), cclear_block(4, 3), {3}, {});

    // Later units without a configuration go on with those lists.
    auto fourth = make_unit(new TVX_ACQ_Data(cclear_block(4, 3)));
    core->process_tvu(fourth.get());
    EXPECT_EQ(messages_of(*fourth), Unit_Messages{});
    cclear_expect(*dynamic_cast<TVX_ACQ_Data*>(fourth->data()), cclear_block(4, 3), {3}, {});
}

TEST(CClearCore, ItsOwnConfFile)
{
    // The instance name "cclear:2" maps to the plain file name only.
    EXPECT_EQ(TVX_CClear_Core::conf_files("cclear:2"), std::set<std::string>{"cclear.conf"});
}

// Which units the core answers, which configurations it takes and which
// data it touches.
TEST(CClearCore, Units)
{
    const Lines good = cclear_conf("2", "1");
    // Analogue 2 and digital 1 of the block, or of the event's block.
    const auto cleared = [](TVX_TVU& unit, TVX_Core_Base&) {
        if (auto* event = dynamic_cast<TVX_Event*>(unit.data())) {
            EXPECT_EQ(event->detected_vehicles.size(), 1u);
        }
        const TVX_ACQ_Data* got = block_of(unit);
        ASSERT_NE(got, nullptr);
        cclear_expect(*got, cclear_block(4, 2), {1}, {0});
    };
    const auto unloaded = [](TVX_TVU&, TVX_Core_Base& core) { EXPECT_FALSE(cclear_of(core).loaded()); };
    // A configuration is matched by its file name, even under a "../conf/" prefix. A file for
    // another core, or a non-configuration object under the right name, leaves the core unloaded.
    // A flush unit loads nothing, even with a bad file attached.
    expect_units(
        {
            {"a block", Data_Kind::block, {conf_object("../conf/cclear.conf", good)}, {}, true, cleared},
            {"an event's block", Data_Kind::event, {conf_object("cclear.conf", good)}, {}, true, cleared},
            {"another class is left alone", Data_Kind::vehicle, {conf_object("cclear.conf", good)}, {}},
            {"not loaded, with a block", Data_Kind::block, {}, {{cclear_not_loaded}, true}},
            {"not loaded, without data", Data_Kind::none, {}, {{cclear_not_loaded}, true}},
            {"loaded, without data", Data_Kind::none, {conf_object("cclear.conf", good)}, {}},
            {"another core's file", Data_Kind::block, {conf_object("cclear2.conf", good)},
             {{cclear_not_loaded}, true}},
            {"not a configuration", Data_Kind::block, {named(new TVX_Vehicle, "cclear.conf")},
             {{cclear_not_loaded}, true}},
            {"flush is silent, loads nothing", Data_Kind::flush,
             {conf_object("cclear.conf", {"[global]", "clear_analogue_channels=x"})}, {}, false, unloaded},
            {"flush before any configuration", Data_Kind::flush, {}, {}, false, unloaded},
        },
        cclear_block(4, 2), cclear_core);
}

}  // namespace

}  // namespace tvx_cclear_core_test
