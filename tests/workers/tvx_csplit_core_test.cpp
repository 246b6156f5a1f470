// The channel-splitting core "csplit", run through the core factory.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "tvx/events/tvx_event.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_csplit_core.h"

namespace tvx_csplit_core_test {

namespace {

using namespace event_synth;
using namespace core_test;
using Lines = std::vector<std::string>;
using Positions = std::vector<unsigned>;

const std::string csplit_load = "csplit:4; tolvex_d; TVX_CSplit_Core::load_conf()";
// The row process_tvu reports when a unit holds a block but no configuration was ever accepted; it
// follows every refusal on a fresh core.
const Message_Row csplit_not_loaded{128, "csplit:4; tolvex_d; TVX_CSplit_Core::process_tvu()", "Conf not loaded"};

// Refusal text quotes the key under its section, e.g. ("analogue_channels", "1, 2") gives "Invalid
// value 'global:analogue_channels=1, 2' in conf".
Message_Row csplit_invalid(const std::string& key, const std::string& value)
{
    return {128, csplit_load, "Invalid value 'global:" + key + "=" + value + "' in conf"};
}

// Builds the core through the factory with the name "csplit:4" and program "tolvex_d", the two
// parts every expected message origin repeats; the class check is EXPECT, not ASSERT, so a wrong
// class is reported and the core is still returned.
std::unique_ptr<TVX_Core_Base> csplit_core()
{
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("csplit", "csplit:4", "tolvex_d"));
    EXPECT_NE(dynamic_cast<TVX_CSplit_Core*>(core.get()), nullptr);
    return core;
}

// A reference dynamic_cast, so a core of another class throws std::bad_cast instead of yielding
// null.
TVX_CSplit_Core& csplit_of(TVX_Core_Base& core) { return dynamic_cast<TVX_CSplit_Core&>(core); }

// An absent optional leaves the key out of the file, while "" writes the key with an empty value;
// the "both keys missing" and "none and an empty value" cases rely on that difference.
Lines csplit_conf(const std::optional<std::string>& analogue, const std::optional<std::string>& digital)
{
    Lines lines = {"[global]"};
    if (analogue)
        lines.push_back("analogue_channels=" + *analogue);
    if (digital)
        lines.push_back("digital_channels=" + *digital);
    return lines;
}

// Channels that differ in every field a copy must carry: samples, offsets,
// invalid stretches, label; pulses and descriptions.  Two time entries and
// readings.
TVX_ACQ_Data csplit_block(const size_t& analogue, const size_t& digital, const uint32_t& samples = 8)
{
    Block spec;
    spec.rate = 2048;
    spec.samples = samples;
    spec.number = 77;
    spec.readings = {{"T1", 11.5f}, {"T2", -3.25f}, {"Ub", 12.9f}};
    for (size_t c = 0; c < analogue; ++c) {
        Block_Channel ch;
        // Sample i of analogue channel c is 100c + i, e.g. channel 2 sample 5 is 205, so no two
        // channels share samples and a copy from the wrong position shows.
        ch.at = [c](size_t i) { return 100.0f * static_cast<float>(c) + static_cast<float>(i); };
        ch.offsets = {{0, static_cast<float>(c)}};
        // Only odd channels get an invalid stretch, from 1 to c mod 7, so channel 3's stretch (1
        // to 3) differs from channel 1's.
        if (c % 2)
            ch.invalid = Intervals<unsigned int>(Intrvl<unsigned int>(1, static_cast<unsigned int>(c % 7)));
        spec.analogue.push_back(ch);
    }
    // Digital channel d has one pulse from 0.5d to 0.5d + 1, e.g. d = 2 pulses from 1.0 to 2.0.
    for (size_t d = 0; d < digital; ++d)
        spec.digital.push_back({"", Intervals<float>(Intrvl<float>(0.5f * d, 0.5f * d + 1.0f))});
    TVX_ACQ_Data block = make_block(spec);
    block.set_timestamp(4, Timestamp(1700000000, 2000), 3600);
    // Labels and descriptions carry the channel's position, so they also tell which source channel
    // a copy came from.
    for (size_t c = 0; c < analogue; ++c)
        block.analogue_channel(c).set_label("label " + std::to_string(c));
    for (size_t d = 0; d < digital; ++d)
        block.digital_channel(d).set_description("pulses " + std::to_string(d));
    return block;
}

// `got` holds exactly the source's channels at `analogue` and `digital`, in
// that order, and everything else of the source block.
void csplit_expect(const TVX_ACQ_Data& got, const TVX_ACQ_Data& source, const Positions& analogue,
                   const Positions& digital)
{
    EXPECT_EQ(got.sampling_rate(), source.sampling_rate());
    EXPECT_EQ(got.samples(), source.samples());
    EXPECT_EQ(got.block_number(), source.block_number());
    EXPECT_EQ(got.timestamps(), source.timestamps());
    EXPECT_EQ(fixture::payload_of(got.temp_and_volt()), fixture::payload_of(source.temp_and_volt()));
    // ASSERT rather than EXPECT, so the loops below never index past the result's channels.
    ASSERT_EQ(got.analogue_count(), analogue.size());
    ASSERT_EQ(got.digital_count(), digital.size());
    // The k-th result channel is compared with source position analogue[k], which checks order and
    // repeated positions as well as content.
    for (size_t k = 0; k < analogue.size(); ++k)
        EXPECT_EQ(fixture::payload_of(got.analogue_channel(k)),
                  fixture::payload_of(source.analogue_channel(analogue[k])))
            << "analogue " << k;
    for (size_t k = 0; k < digital.size(); ++k)
        EXPECT_EQ(fixture::payload_of(got.digital_channel(k)), fixture::payload_of(source.digital_channel(digital[k])))
            << "digital " << k;
}

// The positions 0 to n-1, e.g. 3 gives {0, 1, 2}.
Positions csplit_first(const unsigned& n)
{
    Positions p;
    for (unsigned i = 0; i < n; ++i)
        p.push_back(i);
    return p;
}

// Each row: a fresh core, the two keys, a block; the selections kept and the
// channels of the block that replaces the source.
TEST(CSplitCore, Selections)
{
    struct Case {
        const char* what;
        std::optional<std::string> analogue, digital;
        size_t analogue_count, digital_count;
        Positions analogue_list, digital_list;  // as the core keeps them
        Positions analogue_kept, digital_kept;  // source positions, in order
    };
    // The largest uint32_t: the keys are 1-based and the core stores value minus one, so "0" wraps
    // to this and "3,1" is kept as {2, 0}.
    const unsigned wrapped = 4294967295u;
    // Out-of-range positions are kept in the lists but copy nothing: 0 and 9 on eight channels
    // keep no channel, and "all" lists 1024 digital positions yet only the block's three are
    // copied.
    const std::vector<Case> cases = {
        {"3 then 1", "3,1", "none", 4, 2, {2, 0}, {}, {2, 0}, {}},
        {"empty fields vanish", "1,,2", ",2,,1,", 4, 2, {0, 1}, {1, 0}, {0, 1}, {1, 0}},
        {"duplicates are copied twice", "2,2", "1,1", 4, 2, {1, 1}, {0, 0}, {1, 1}, {0, 0}},
        {"0 and 9 on eight channels", "0,9", "0,3", 8, 2, {wrapped, 8}, {wrapped, 2}, {}, {}},
        {"all keeps the first 1024", "all", "all", 1100, 3, csplit_first(1024), csplit_first(1024),
         csplit_first(1024), csplit_first(3)},
        {"both keys missing", std::nullopt, std::nullopt, 4, 2, {}, {}, {}, {}},
        {"none and an empty value", "none", "", 4, 2, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh core for each case, so no selection from an earlier case carries over.
        auto core = csplit_core();
        const TVX_ACQ_Data source = csplit_block(c.analogue_count, c.digital_count);
        auto unit = core_unit(new TVX_ACQ_Data(source), "csplit", csplit_conf(c.analogue, c.digital));
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), Unit_Messages{});
        EXPECT_TRUE(csplit_of(*core).configured());
        EXPECT_EQ(csplit_of(*core).analogue_channels(), c.analogue_list);
        EXPECT_EQ(csplit_of(*core).digital_channels(), c.digital_list);
        // Exactly one data object: the split block replaces the source instead of being added
        // beside it.
        ASSERT_EQ((*unit)["data"].size(), 1u);
        const auto* got = dynamic_cast<TVX_ACQ_Data*>(unit->data());
        ASSERT_NE(got, nullptr);
        csplit_expect(*got, source, c.analogue_kept, c.digital_kept);
    }
}

// An event comes back rebuilt from the kept channels alone.
TEST(CSplitCore, EventIsRebuiltFromTheBlock)
{
    Scenario scenario;
    Vehicle v;
    v.loads = {50.0f, 60.0f};
    v.spacings = {3.0f};
    scenario.vehicles = {v};
    // The event carries a vehicle, a speed, a configuration, a trace item and diagnostic data,
    // each of which the rebuilt event must drop.
    TVX_Event event = make_event(csplit_block(4, 2), scenario);
    event.speed[0].first = 22.0f;
    event.speed.measurements(0).insert(22.0f);
    event.confs["speed"] = TVX_Conf();
    event.module_trace.push_back(TVX_Module_Trace_Item{});
    event.diag_data["speed"] = csplit_block(1, 0);
    ASSERT_EQ(event.detected_vehicles.size(), 1u);

    auto core = csplit_core();
    auto unit = core_unit(new TVX_Event(event), "csplit", csplit_conf("4,2", "2"));
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_EQ(messages_of(*unit), Unit_Messages{});
    ASSERT_EQ((*unit)["data"].size(), 1u);
    const auto* got = dynamic_cast<TVX_Event*>(unit->data());
    ASSERT_NE(got, nullptr);
    // "4,2" and "2" are 1-based, so the kept source positions are analogue {3, 1} and digital {1}.
    csplit_expect(got->acq_data, event.acq_data, {3, 1}, {1});
    // Everything else is that of a new event around the block.
    const TVX_Event fresh(got->acq_data);
    EXPECT_EQ(fixture::payload_of(*got), fixture::payload_of(fresh));
    EXPECT_TRUE(got->detected_vehicles.empty());
    EXPECT_FALSE(got->speed.has(0));
}

// Refused values: the message, and a fresh core stays unconfigured.
TEST(CSplitCore, RefusedValues)
{
    const struct {
        std::optional<std::string> analogue, digital;
        Message_Row refusal;
    } cases[] = {
        {"1, 2", "1", csplit_invalid("analogue_channels", "1, 2")},
        {"All", std::nullopt, csplit_invalid("analogue_channels", "All")},
        {"None", std::nullopt, csplit_invalid("analogue_channels", "None")},
        {"-1", std::nullopt, csplit_invalid("analogue_channels", "-1")},
        {"1", "2;3", csplit_invalid("digital_channels", "2;3")},
        {std::nullopt, "x", csplit_invalid("digital_channels", "x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal.text);
        auto core = csplit_core();
        const TVX_ACQ_Data source = csplit_block(4, 2);
        auto unit = core_unit(new TVX_ACQ_Data(source), "csplit", csplit_conf(c.analogue, c.digital));
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        // The refusal comes from load_conf, then the not-loaded row from process_tvu, since the
        // fresh core has no selection to fall back on.
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{{c.refusal, csplit_not_loaded}, true}));
        EXPECT_FALSE(csplit_of(*core).configured());
        // With no configuration the unit's data is left exactly as it came.
        EXPECT_EQ(fixture::payload_of(*unit->data()), fixture::payload_of(source));
    }
}

// A refused reload keeps both selections of the last good configuration, so
// the stream does not lose its channels.
TEST(CSplitCore, RefusedReloadKeepsTheSelections)
{
    auto core = csplit_core();
    const TVX_ACQ_Data source = csplit_block(4, 3);
    // "2,4" and "3" give the kept selections {1, 3} and {2} checked after each refusal.
    auto first = core_unit(new TVX_ACQ_Data(source), "csplit", csplit_conf("2,4", "3"));
    core->process_tvu(first.get());
    ASSERT_EQ(messages_of(*first), Unit_Messages{});

    // One refusal in each key: whichever key is bad, neither selection of the last good
    // configuration is replaced.
    for (const auto& [analogue, digital, refusal] :
         {std::tuple{"1, 3", "1", csplit_invalid("analogue_channels", "1, 3")},
          std::tuple{"1", "1 ", csplit_invalid("digital_channels", "1 ")}}) {
        SCOPED_TRACE(refusal.text);
        auto unit = core_unit(new TVX_ACQ_Data(source), "csplit", csplit_conf(analogue, digital));
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        // Only the refusal appears, with no not-loaded row, since the core stays configured.
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{{refusal}, true}));
        EXPECT_TRUE(csplit_of(*core).configured());
        EXPECT_EQ(csplit_of(*core).analogue_channels(), (Positions{1, 3}));
        EXPECT_EQ(csplit_of(*core).digital_channels(), Positions{2});
        csplit_expect(*dynamic_cast<TVX_ACQ_Data*>(unit->data()), source, {1, 3}, {2});
    }
}

// Units the core leaves alone.
TEST(CSplitCore, UntouchedUnits)
{
    const Lines good = csplit_conf("1", "1");
    // Each row names the unit, its data kind, its extra objects and the expected messages: flush
    // units never report, while a configuration under another path or a non-configuration object
    // named csplit.conf is not loaded.
    expect_units(
        {
            {"flush before any configuration", Data_Kind::flush, {}, {}},
            {"flush with a configuration", Data_Kind::flush, {conf_object("csplit.conf", good)}, {}},
            {"a foreign file name", Data_Kind::block, {conf_object("../conf/csplit2.conf", good)},
             {{csplit_not_loaded}, true}},
            {"not a configuration", Data_Kind::block, {named(new TVX_Vehicle, "csplit.conf")},
             {{csplit_not_loaded}, true}},
            {"no data, not loaded", Data_Kind::none, {}, {{csplit_not_loaded}, true}},
            {"no data, loaded", Data_Kind::none, {conf_object("csplit.conf", good)}, {}},
            {"another class", Data_Kind::vehicle, {conf_object("csplit.conf", good)}, {}},
        },
        csplit_block(4, 2), csplit_core);

    // An object that only claims the event class is no block either: the
    // very object, unchanged.
    auto core = csplit_core();
    // Pointer identity and the unit's bytes before and after prove the core neither replaces nor
    // modifies an object that merely claims the event class.
    auto unit = make_unit(new Claimed("event"), {conf_object("csplit.conf", good)});
    const TVX_Object* data = unit->data();
    const auto before = bytes(*unit);
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_EQ(messages_of(*unit), Unit_Messages{});
    EXPECT_EQ(unit->data(), data);
    EXPECT_EQ(bytes(*unit), before);
}

}  // namespace

}  // namespace tvx_csplit_core_test
