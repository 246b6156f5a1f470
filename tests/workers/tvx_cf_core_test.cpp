// The calibration-factor core "cf": configuration, filter, event processing,
// automatic calibration and per-day NTVD output.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "support/event_synth.h"
#include "tvx/test_files.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/objects/tvx_text_objects.h"
#include "workers/tvx_cf_core.h"
#include "workers/tvx_core_factory.h"

namespace tvx_cf_core_test {

namespace {

using event_synth::conf_object;
using event_synth::make_unit;
using Lines = std::vector<std::string>;

// Owns the factory's core through its base pointer and keeps a non-owning downcast view of it for
// the cf-only calls; core stays null if the factory returns anything other than a TVX_CF_Core.
struct Created {
    std::unique_ptr<TVX_Core_Base> base;
    TVX_CF_Core* core = nullptr;
};

// Asks the factory for module "cf" under the given instance name and program "tolvex_d". The
// instance name is the first element of every message origin, e.g. "cf:2; tolvex_d;
// TVX_CF_Core::load_conf()".
Created create(const std::string& name = "cf")
{
    Created c;
    c.base.reset(tvx_core::factory("cf", name, "tolvex_d"));
    c.core = dynamic_cast<TVX_CF_Core*>(c.base.get());
    return c;
}

// The path ends in "cf.conf", the file name the core takes as its own configuration whatever the
// instance suffix.
TVX_Conf* cf_conf(const Lines& lines) { return conf_object("conf/cf.conf", lines); }

// Each filter line is a timestamp, optionally followed by ",lane". A blank line is accepted, and a
// trailing field that does not read makes the core ignore the whole filter with a notice. The path
// ends in "cf.filter", one of the names conf_files lists.
TVX_Filter* filter_of(const Lines& lines)
{
    auto* f = new TVX_Filter;
    f->object_lines(lines);
    f->set_path("conf/cf.filter");
    return f;
}

// Keeps only the message texts, in the order the unit holds them, dropping levels and origins.
std::vector<std::string> texts(const TVX_TVU& unit)
{
    std::vector<std::string> out;
    for (const auto& m : unit.messages())
        out.push_back(m.second.second);
    return out;
}

// A vehicle as the weighing core leaves it: basic weights, lane, subclass.
TVX_Vehicle weighed(const int32_t& lane, const unsigned& subclass, const std::vector<float>& basic,
                    const Timestamp& ts = Timestamp(1336040100, 250000), const float& v = 20.0f)
{
    TVX_Vehicle vehicle;
    vehicle.lane = lane;
    vehicle.subclass = subclass;
    vehicle.ts = ts;
    // Uses the same 3600 s bias as the block that event_with builds, so vehicle and event times
    // line up.
    vehicle.set_tz_bias(3600);
    for (const float& w : basic) {
        TVX_Axle a;
        a.basic_weight = w;
        vehicle.axles.push_back(a);
    }
    // Gives one spacing fewer than axles, so basic must hold at least one weight.
    vehicle.spacings.assign(basic.size() - 1, 3.0f);
    vehicle.set_velocity(v, 512);
    return vehicle;
}

// Puts the same vehicles in both the weighed and the detected lists, so the filter tests can see
// what each list keeps. The block starts in the same second as the default vehicle time.
TVX_Event* event_with(const std::vector<TVX_Vehicle>& vehicles)
{
    auto* event = new TVX_Event(TVX_ACQ_Data(512, 1, 0, 10, 1));
    event->acq_data.set_timestamp(0, Timestamp(1336040100, 0), 3600);
    event->weighed_vehicles = vehicles;
    event->detected_vehicles = vehicles;
    return event;
}

// Reads corrected_weight, the value the core writes. Tests that preset it show whether the core
// overwrote it.
std::vector<float> corrected(const TVX_Vehicle& v)
{
    std::vector<float> w;
    for (const TVX_Axle& a : v.axles)
        w.push_back(a.corrected_weight);
    return w;
}

// Assumes the unit's data is a TVX_Event. It is used only on units built by event_with.
TVX_Event& event_of(TVX_TVU& unit) { return *static_cast<TVX_Event*>(unit.data()); }

// The configuration files of instance "cf:2" carry no instance suffix. With only a filter line
// from 2012, passes_filter refuses lane 0 at 1 s even though use_filter is unset.
TEST(CfCore, CreatedWithItsFiles)
{
    Created c = create("cf:2");
    ASSERT_NE(c.core, nullptr);
    EXPECT_EQ(TVX_CF_Core::conf_files("cf:2"),
              (std::set<std::string>{"cf.conf", "cf.filter", "vehicle_classes.conf"}));
    auto unit = make_unit(nullptr, {conf_object("conf/cf.conf", {"[global]"}),
                                    filter_of({"2012-05-03-10-15-00-250"})});
    c.base->process_tvu(unit.get());
    EXPECT_TRUE(c.core->configured());
    EXPECT_FALSE(c.core->passes_filter(0, Timestamp(1, 0)));
}

TEST(CfCore, TableOfConfigurations)
{
    const std::string load_conf = "TVX_CF_Core::load_conf()";
    const std::string acf = "TVX_AF_Core::load_conf()";
    // Each row is one configuration: expected message levels and texts in order, the origin method
    // of the first message, the unit's error flag and whether the core ends up configured.
    const struct Case {
        const char* what;
        Lines lines;
        Lines filter;  // none when empty
        std::vector<std::pair<int, std::string>> messages;
        std::string method;
        bool error;
        bool configured;
    } cases[] = {
        {"minimal", {"[global]"}, {}, {}, "", false, true},
        {"T5", {"[global]", "use_temperature=T5"}, {}, {}, "", false, true},
        {"T6", {"[global]", "use_temperature=T6"}, {}, {{128, "Illegal temperature name 'T6' in conf"}},
         load_conf, true, false},
        {"ti", {"[global]", "use_temperature=ti"}, {}, {{128, "Illegal temperature name 'ti' in conf"}},
         load_conf, true, false},
        {"subclasses missing", {"[global]", "[lane1_dcf]", "cf=1", "[lane2_cf1]", "cf=1"}, {},
         {{128, "Problems in section 'lane2_cf1' of conf"}}, load_conf, true, false},
        {"factor missing", {"[global]", "[lane1_dcf]", "cf_speed_comp_enabled=false"}, {},
         {{128, "Problems in section 'lane1_dcf' of conf"}}, load_conf, true, false},
        {"other sections ignored", {"[global]", "[acf1]", "x=1", "[lane12_dcf]", "y=2"}, {}, {}, "",
         false, true},
        {"filter in use", {"[global]", "use_filter=1"}, {"2012-05-03-10-15-00-250"},
         {{16, "Using filter, some vehicles may not be wrtten to NTVD files!"}}, load_conf, false, true},
        {"filter deleting", {"[global]", "use_filter=3"}, {"2012-05-03-10-15-00-250"},
         {{16, "Using filter, some vehicles may not be wrtten to NTVD files!"},
          {16, "Using filter, some vehicles will be deleted from weighed and/or detected vehicles!"}},
         load_conf, false, true},
        {"filter written false", {"[global]", "use_filter=false"}, {"2012-05-03-10-15-00-250"}, {}, "",
         false, true},
        {"bad filter line", {"[global]"}, {"2012-05-03-10-15-00-250,x"},
         {{16, "Problems in *.filter file. Will not filter vehicles"}}, load_conf, false, true},
        {"acf mode 2", {"[global]", "acf_enabled=true", "acf_mode=2", "acf_algorithm=1"}, {},
         {{16, "ACF mode can only be 0 or 1, defaulting to 0"},
          {16, "ACF1: Error or missing parameter acf1:axle_groups"}},
         acf, false, true},
        {"acf algorithm 3", {"[global]", "acf_enabled=true", "acf_algorithm=3"}, {},
         {{16, "ACF algorithm can only be 1 or 2, disabling ACF"}}, acf, false, true},
    };
    // Each case gets a fresh core, so nothing carries over. process_tvu returns 0 even when
    // loading fails; failure shows only in the unit's error flag and configured(). Filter notices
    // and ACF notices leave the core configured.
    for (const Case& c : cases) {
        Created created = create("cf:2");
        std::vector<TVX_Object*> confs = {cf_conf(c.lines)};
        if (!c.filter.empty())
            confs.push_back(filter_of(c.filter));
        auto unit = make_unit(nullptr, confs);
        EXPECT_EQ(created.base->process_tvu(unit.get()), 0) << c.what;
        EXPECT_EQ(unit->error(), c.error) << c.what;
        EXPECT_EQ(created.core->configured(), c.configured) << c.what;
        ASSERT_EQ(unit->messages().size(), c.messages.size()) << c.what;
        for (size_t m = 0; m < c.messages.size(); ++m) {
            EXPECT_EQ(static_cast<int>(unit->messages()[m].first), c.messages[m].first) << c.what;
            EXPECT_EQ(unit->messages()[m].second.second, c.messages[m].second) << c.what;
        }
        if (!c.messages.empty()) {
            // Only the first message's origin is compared; it carries the instance "cf:2", not the
            // module name.
            EXPECT_EQ(unit->messages()[0].second.first, "cf:2; tolvex_d; " + c.method) << c.what;
        }
        // In the ACF case with two messages, the parameter notice comes from the algorithm object,
        // so its origin has no instance or program prefix.
        if (c.method == acf && c.messages.size() > 1) {
            EXPECT_EQ(unit->messages()[1].second.first, "TVX_ACF1::conf()");
        }
    }
}

// A broken vehicle_classes.conf gives its own error, and then, because cf.conf never came, the
// event gets "Conf not loaded" from process_tvu.
TEST(CfCore, ClassesAndEventsWithoutConfiguration)
{
    Created c = create();
    auto unit = make_unit(event_with({weighed(0, 5, {10.0f})}),
                          {conf_object("conf/vehicle_classes.conf", {"[subclass_4]", "x=1"})});
    c.base->process_tvu(unit.get());
    EXPECT_TRUE(unit->error());
    EXPECT_EQ(texts(*unit), (Lines{"Missing or invalid value in conf", "Conf not loaded"}));
    EXPECT_EQ(unit->messages()[0].second.first, "cf; tolvex_d; TVX_CF_Core::load_vehicle_classes()");
    EXPECT_EQ(unit->messages()[1].second.first, "cf; tolvex_d; TVX_CF_Core::process_tvu()");

    // Flush and other data: the unit stays as it was.
    auto flush = make_unit(new core_test::Claimed("msg_flush_after_replay"), {cf_conf({"[global]"})});
    // A flush unit returns before any configuration is read, so the cf.conf it carries is not
    // loaded and the unit's bytes stay the same.
    const auto before = core_test::bytes(*flush);
    c.base->process_tvu(flush.get());
    EXPECT_EQ(core_test::bytes(*flush), before);
    EXPECT_FALSE(c.core->configured());
    auto block = make_unit(new TVX_ACQ_Data(512, 1, 0, 10, 1), {cf_conf({"[global]"})});
    // A block unit still loads the configuration. It gets no messages because only events are
    // processed, and configured() turns true without valid vehicle classes.
    c.base->process_tvu(block.get());
    EXPECT_TRUE(c.core->configured());
    EXPECT_TRUE(block->messages().empty());
}

TEST(CfCore, PassesFilterAtTheWindowEdges)
{
    Created c = create();
    auto unit = make_unit(nullptr, {cf_conf({"[global]", "use_filter=1"}),
                                    filter_of({"2012-05-03-10-15-00-250", "",
                                               "2012-05-03-11-00-00-000,2"})});
    c.base->process_tvu(unit.get());
    // Filter times are written with "-" separators down to milliseconds: t is 10:15:00.250 and u
    // is 11:00:00.000.
    const Timestamp t("2012-05-03-10-15-00-250", "-");
    const Timestamp u("2012-05-03-11-00-00-000", "-");
    const struct {
        uint32_t lane;
        Timestamp time;
        bool passes;
    } cases[] = {
        {0, t, true},
        {7, t, true},
        {0, Timestamp(t.sec() - 1, 750000), true},  // lower edge
        {0, Timestamp(t.sec() - 1, 749999), false},
        {0, Timestamp(t.sec(), 750000), true},  // upper edge
        {0, Timestamp(t.sec(), 750001), false},
        {1, u, true},
        {0, u, false},
        {1, Timestamp(u.sec(), 500000), true},
        {1, Timestamp(u.sec(), 500001), false},
    };
    // The default window is ±0.5 s around each filter time. For t = x.250, x-1.750000 and x.750000
    // pass, and one microsecond further fails. A line without a lane passes any lane (7 here). The
    // line ",2" passes lane index 1 but not lane 0.
    for (const auto& k : cases)
        EXPECT_EQ(c.core->passes_filter(k.lane, k.time), k.passes)
            << k.lane << " " << k.time.sec() << "." << k.time.usec();

    // Fuzziness from the configuration; no filter lets everything through.
    auto wider = make_unit(nullptr, {cf_conf({"[global]", "filter_fuzziness__s=2"})});
    // This unit brings no filter, so the earlier one stays in force with a ±2 s window: t.sec()+2
    // .250000 passes, .250001 does not.
    c.base->process_tvu(wider.get());
    EXPECT_TRUE(c.core->passes_filter(0, Timestamp(t.sec() + 2, 250000)));
    EXPECT_FALSE(c.core->passes_filter(0, Timestamp(t.sec() + 2, 250001)));
    auto empty = make_unit(nullptr, {cf_conf({"[global]"}), filter_of({})});
    c.base->process_tvu(empty.get());
    // An empty filter object replaces the old one and lets every lane and time through.
    EXPECT_TRUE(c.core->passes_filter(3, Timestamp(5, 0)));
}

TEST(CfCore, FactorsByLaneAndSubclass)
{
    Created c = create();
    // Sections count lanes from 1: lane1_* applies to vehicle lane 0. lane1_dcf is the lane
    // default; each lane1_cfN applies to the subclasses listed under it.
    const Lines conf = {"[global]",    "[lane1_dcf]", "cf=2",         "[lane1_cf2]",
                        "cf=5",        "subclasses=31", "[lane1_cf10]", "cf=3",
                        "subclasses=1, 31"};
    TVX_Vehicle negative = weighed(0, 5, {10.0f, 20.0f});
    negative.flags = TVX_Vehicle::FLAG_NEG;
    // The preset 99 shows that a negative vehicle's corrected weights are overwritten with 0, not
    // left alone.
    negative.axles[0].corrected_weight = 99.0f;
    auto unit = make_unit(event_with({weighed(0, 31, {10.0f}), weighed(0, 5, {10.0f, 20.0f}),
                                      weighed(2, 5, {10.0f}), negative}),
                          {cf_conf(conf)});
    c.base->process_tvu(unit.get());
    EXPECT_FALSE(unit->error());
    const TVX_Event& event = event_of(*unit);
    // lane1_cf10 sorts before lane1_cf2 and wins.
    EXPECT_EQ(corrected(event.weighed_vehicles[0]), (std::vector<float>{30.0f}));
    // Corrected weight is basic weight times the factor: subclass 5 has no cfN section, so the
    // default 2 gives 10→20 and 20→40.
    EXPECT_EQ(corrected(event.weighed_vehicles[1]), (std::vector<float>{20.0f, 40.0f}));
    // Lane 2 has no section, so its corrected weight stays 0. The message gives the vehicle's lane
    // field as is, not the 1-based section number.
    EXPECT_EQ(corrected(event.weighed_vehicles[2]), (std::vector<float>{0.0f}));
    EXPECT_EQ(corrected(event.weighed_vehicles[3]), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(texts(*unit), (Lines{"Missing CF for lane 2, skipping vehicle"}));
    // Without a configured temperature, every vehicle gets T = -273 and Tidx 0, and is stamped
    // with opmodule "cf".
    for (const TVX_Vehicle& v : event.weighed_vehicles) {
        EXPECT_EQ(v.opmodule, "cf");
        EXPECT_EQ(v.T, -273.0f);
        EXPECT_EQ(v.Tidx, 0u);
    }
    EXPECT_EQ(event.confs.count("cf"), 1u);

    // Negative loads kept when allowed.
    auto allowed = make_unit(event_with({negative}),
                             {cf_conf({"[global]", "allow_negative_weights=true", "[lane1_dcf]", "cf=2"})});
    c.base->process_tvu(allowed.get());
    // With allow_negative_weights the flagged vehicle is corrected like any other: 10×2 and 20×2.
    EXPECT_EQ(corrected(event_of(*allowed).weighed_vehicles[0]), (std::vector<float>{20.0f, 40.0f}));
}

TEST(CfCore, FailedLoadLeavesNoStaleFactors)
{
    Created c = create();
    // lane1_cf2 has no subclasses, so the whole load fails, including the valid lane1_cf1.
    auto failing = make_unit(nullptr, {cf_conf({"[global]", "[lane1_cf1]", "cf=2", "subclasses=5",
                                                "[lane1_cf2]", "cf=1"})});
    c.base->process_tvu(failing.get());
    EXPECT_FALSE(c.core->configured());
    auto next = make_unit(event_with({weighed(0, 5, {10.0f})}),
                          {cf_conf({"[global]", "[lane1_cf1]", "cf=3", "subclasses=5"})});
    c.base->process_tvu(next.get());
    // 10×3 = 30: only the factor of the later, successful load applies.
    EXPECT_EQ(corrected(event_of(*next).weighed_vehicles[0]), (std::vector<float>{30.0f}));
}

TEST(CfCore, TemperaturesAndReclassification)
{
    Created c = create();
    const Lines classes = {"[subclass_1]", "category=1", "number_of_axles=1",
                           "upper_GVW_limit__kN=10", "reclassify_up_to_subclass=2",
                           "[subclass_2]", "category=1", "number_of_axles=1",
                           "lower_GVW_limit__kN=1000", "reclassify_down_to_subclass=1",
                           "[subclass_3]", "category=1", "number_of_axles=1"};
    TVX_Event* event = event_with({weighed(0, 3, {100.0f}), weighed(0, 1, {100.0f}),
                                   weighed(0, 3, {100.0f})});
    // Only T2 is set on the block. The second unit's event sets no temperature, which leaves T1
    // missing there.
    event->acq_data.temp_and_volt().set("T2", 15.0f);
    auto unit = make_unit(event, {conf_object("conf/vehicle_classes.conf", classes),
                                  cf_conf({"[global]", "use_temperature=T2", "temp_comp_enabled=true",
                                           "temp_comp_temp__C=0, 30", "temp_comp_f=1, 1.5",
                                           "[lane1_dcf]", "cf=1"})});
    c.base->process_tvu(unit.get());
    const TVX_Vehicle& v = event_of(*unit).weighed_vehicles[0];
    EXPECT_EQ(v.T, 15.0f);
    EXPECT_EQ(v.Tidx, 2u);
    // The vehicle records all six temperature slots, with -273 for each one the block lacks; Tidx
    // 2 selects T2.
    EXPECT_EQ(v.temps, (std::vector<float>{-273.0f, -273.0f, 15.0f, -273.0f, -273.0f, -273.0f}));
    // At 15 °C the factor is interpolated halfway between 1 and 1.5, giving 1.25, and the weight
    // is divided by it: 100 × 1 / 1.25 = 80.
    EXPECT_NEAR(v.axles[0].corrected_weight, 100.0f / 1.25f, 1e-4f);
    EXPECT_EQ(v.flags & TVX_Vehicle::FLAG_CF_CORE, 0u);
    // The middle vehicle loops, the last does not: no message.
    EXPECT_TRUE(texts(*unit).empty());
    // Subclass 1 at 100 kN exceeds its 10 kN upper limit and goes up to 2, whose 1000 kN lower
    // limit sends it back down to 1. The vehicle is flagged reclassified, but no notice appears
    // here.
    EXPECT_EQ(event_of(*unit).weighed_vehicles[1].flags & TVX_Vehicle::FLAG_RECLASSIFIED,
              TVX_Vehicle::FLAG_RECLASSIFIED);

    // Without the temperature: the other terms stay, one message; the last
    // reclassification loops.
    TVX_Event* cold = event_with({weighed(0, 3, {100.0f}), weighed(0, 3, {100.0f}),
                                  weighed(0, 1, {100.0f})});
    // This unit brings no vehicle classes, so those loaded with the first unit stay in force. This
    // time the looping subclass is on the last vehicle, and the notice appears.
    auto unit2 = make_unit(cold, {cf_conf({"[global]", "use_temperature=T1",
                                           "temp_comp_enabled=true", "temp_comp_temp__C=0, 30",
                                           "temp_comp_f=1, 1.5", "[lane1_dcf]", "cf=2"})});
    c.base->process_tvu(unit2.get());
    // A missing temperature is only an info message: the cf of 2 still applies (100 → 200) and no
    // error is set.
    EXPECT_EQ(texts(*unit2), (Lines{"Missing temperature, compensation not performed",
                                    "Reclassification inifinite loop, check configuration files!"}));
    EXPECT_EQ(unit2->messages()[0].first, LM_INFO);
    EXPECT_EQ(unit2->messages()[1].first, LM_NOTICE);
    EXPECT_FALSE(unit2->error());
    for (const TVX_Vehicle& w : event_of(*unit2).weighed_vehicles) {
        // FLAG_CF_CORE is set on each vehicle whose temperature compensation was skipped, and
        // clear when it was done.
        EXPECT_EQ(w.flags & TVX_Vehicle::FLAG_CF_CORE, TVX_Vehicle::FLAG_CF_CORE);
        EXPECT_EQ(w.axles[0].corrected_weight, 200.0f);
    }
}

TEST(CfCore, FilterModesKeepEachDetectedPartnerOnce)
{
    Created c = create();
    const Timestamp t("2012-05-03-10-15-00-250", "-");
    const Timestamp late("2012-05-03-10-30-00-000", "-");
    // Two vehicles of one millisecond in two lanes, and one not on the list.
    const std::vector<TVX_Vehicle> vehicles = {weighed(0, 5, {10.0f}, t), weighed(1, 5, {20.0f}, t),
                                               weighed(0, 5, {30.0f}, late)};
    // Both modes drop weighed vehicles that are not on the filter. Only mode 3 also removes them
    // from the detected list, giving 2 detected instead of 3.
    for (const unsigned mode : {2u, 3u}) {
        auto unit = make_unit(event_with(vehicles),
                              {cf_conf({"[global]", "use_filter=" + std::to_string(mode),
                                        "[lane1_dcf]", "cf=1", "[lane2_dcf]", "cf=1"}),
                               filter_of({"2012-05-03-10-15-00-250"})});
        c.base->process_tvu(unit.get());
        const TVX_Event& event = event_of(*unit);
        EXPECT_EQ(texts(*unit).back(), "Discarded 1 vehicles due to filter") << mode;
        ASSERT_EQ(event.weighed_vehicles.size(), 2u);
        ASSERT_EQ(event.detected_vehicles.size(), mode == 3 ? 2u : 3u);
        // Both vehicles of the same millisecond stay, one per lane, in their original order.
        EXPECT_EQ(event.detected_vehicles[0].lane, 0);
        EXPECT_EQ(event.detected_vehicles[1].lane, 1);
        // The NTVD output is filtered too.
        ASSERT_EQ((*unit)["ntvd"].size(), 1u);
        EXPECT_EQ(dynamic_cast<TVX_NTVD*>((*unit)["ntvd"][0])->vehicles().size(), 2u);
    }
    // A filter that matches nothing drops every weighed vehicle.
    auto none = make_unit(event_with(vehicles),
                          {cf_conf({"[global]", "use_filter=2", "[lane1_dcf]", "cf=1"}),
                           filter_of({"2000-01-01-00-00-00-000"})});
    c.base->process_tvu(none.get());
    EXPECT_TRUE(event_of(*none).weighed_vehicles.empty());
    EXPECT_EQ(event_of(*none).detected_vehicles.size(), 3u);
    EXPECT_EQ(texts(*none).back(), "Discarded 3 vehicles due to filter");
    EXPECT_TRUE((*none)["ntvd"].empty());
}

// The grouping by day itself is TVX_NTVD::add_ntvd's (tests/tvx).
TEST(CfCore, WriteCarsRule)
{
    // Through the core: 0 heavy only from events with one, 1 every vehicle
    // of those events, 2 every vehicle of every event.
    const struct {
        unsigned write_cars;
        std::vector<unsigned> subclasses;
        size_t written;
    } cases[] = {{0, {5, 40}, 1}, {0, {5, 6}, 0}, {1, {5, 40}, 2}, {1, {5, 6}, 0},
                 {2, {5, 6}, 2},  {7, {5, 40}, 2}, {7, {5, 6}, 0}};
    Created c = create();
    for (const auto& k : cases) {
        std::vector<TVX_Vehicle> vs;
        for (const unsigned s : k.subclasses)
            vs.push_back(weighed(0, s, {1.0f}));
        auto u = make_unit(event_with(vs), {cf_conf({"[global]", "write_cars=" + std::to_string(k.write_cars),
                                                     "[lane1_dcf]", "cf=1"})});
        c.base->process_tvu(u.get());
        size_t written = 0;
        for (const TVX_Object* o : (*u)["ntvd"])
            written += dynamic_cast<const TVX_NTVD*>(o)->vehicles().size();
        // The failure text names write_cars and the second subclass, which tells the rows apart.
        EXPECT_EQ(written, k.written) << k.write_cars << " " << k.subclasses[1];
    }
}

class CfAcf : public ::testing::Test {
protected:
    void SetUp() override
    {
        // State files are resolved under the temporary tree, e.g. tmp/sites/s1/state/acf1_acf.txt,
        // so nothing outside the test directory is read.
        TVX_FS::set_data_root(tmp.path() + "/sites");
        TVX_FS::set_site("s1");
    }
    void TearDown() override { TVX_ACF1().reset(); }

    Temp_Dir tmp;
};

TEST_F(CfAcf, StateFileFactorDividesTheWeights)
{
    // Ten ratios of 1.25: the algorithm's factor.
    std::string ratios;
    for (int i = 0; i < 10; ++i)
        ratios += "1.25\n";
    // The state file is read before the factor is used: its ratios give the 1.25 that the weights
    // below are divided by.
    put_file(tmp.path() + "/sites/s1/state/acf1_acf.txt", ratios);

    Created c = create();
    auto unit = make_unit(
        event_with({weighed(0, 5, {10.0f, 20.0f}), weighed(0, 5, {30.0f})}),
        {cf_conf({"[global]", "acf_enabled=true", "acf_algorithm=1", "[lane1_dcf]", "cf=2"}),
         conf_object("conf/state_files.conf",
                     {"[cf]", "b=state/acf1_allacf.txt", "a=state/acf1_acf.txt", "[cf2]", "a=x"})});
    EXPECT_NO_THROW(c.base->process_tvu(unit.get()));
    EXPECT_FALSE(unit->error());
    const TVX_Event& event = event_of(*unit);
    // No section "acf1": a notice from the configuration and one per vehicle.
    const Lines t = texts(*unit);
    // One notice comes from the configuration and one per vehicle, three messages for two
    // vehicles.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], "ACF1: Error or missing parameter acf1:axle_groups");
    EXPECT_EQ(t[1], "ACF error for vehicle " + event.weighed_vehicles[0].ts.to_string("-", true) +
                        ": Conf not loaded for ACF1");
    EXPECT_EQ(unit->messages()[1].first, LM_NOTICE);
    // Weights are multiplied by cf and divided by the factor: 10×2/1.25 = 16, 20×2/1.25 = 32,
    // 30×2/1.25 = 48.
    EXPECT_EQ(corrected(event.weighed_vehicles[0]), (std::vector<float>{16.0f, 32.0f}));
    EXPECT_EQ(corrected(event.weighed_vehicles[1]), (std::vector<float>{48.0f}));
    for (const TVX_Vehicle& v : event.weighed_vehicles) {
        EXPECT_EQ(v.acf, 1.25f);
        EXPECT_EQ(v.change_state, 2147483647u);
    }

    // A new algorithm object forgets the loaded ratios: factor 0 changes
    // nothing.
    auto fresh = make_unit(event_with({weighed(0, 5, {10.0f})}),
                           {cf_conf({"[global]", "acf_enabled=true", "acf_algorithm=1",
                                     "[lane1_dcf]", "cf=2"})});
    // A unit with a new cf.conf but no state_files.conf builds an algorithm without ratios.
    c.base->process_tvu(fresh.get());
    EXPECT_EQ(corrected(event_of(*fresh).weighed_vehicles[0]), (std::vector<float>{20.0f}));
    EXPECT_EQ(event_of(*fresh).weighed_vehicles[0].acf, 0.0f);
    EXPECT_EQ(event_of(*fresh).weighed_vehicles[0].change_state, 0u);
}

TEST_F(CfAcf, MissingAcf2SectionIsOneNoticePerVehicle)
{
    Created c = create();
    // The lane 3 vehicle has no CF and is skipped before ACF, so two notices come from three
    // vehicles.
    auto unit = make_unit(event_with({weighed(0, 5, {10.0f}), weighed(0, 5, {20.0f}),
                                      weighed(3, 5, {20.0f})}),
                          {cf_conf({"[global]", "acf_enabled=true", "acf_algorithm=2",
                                    "[lane1_dcf]", "cf=1"})});
    c.base->process_tvu(unit.get());
    size_t notices = 0;
    for (const std::string& t : texts(*unit))
        notices += t.find("ACF error for vehicle ") == 0 &&
                   t.size() > 24 && t.substr(t.size() - 24) == "Conf not loaded for ACF2";
    EXPECT_EQ(notices, 2u);
    EXPECT_FALSE(unit->error());
}

TEST_F(CfAcf, ModeOneDividesByTheVehiclesOwnFactor)
{
    Created c = create();
    // The lane 3 vehicle has no factor. Its preset corrected weight and acf of 2 are what mode 1
    // works with.
    TVX_Vehicle skipped = weighed(3, 5, {10.0f});
    skipped.axles[0].corrected_weight = 10.0f;
    skipped.acf = 2.0f;
    TVX_Vehicle calibrated = weighed(0, 5, {10.0f});
    calibrated.acf = 2.0f;
    auto unit = make_unit(event_with({skipped, calibrated}),
                          {cf_conf({"[global]", "acf_enabled=true", "acf_mode=1", "acf_algorithm=2",
                                    "[lane1_dcf]", "cf=3"})});
    c.base->process_tvu(unit.get());
    const TVX_Event& event = event_of(*unit);
    // Calibrated vehicles have their acf reset to 0 first and stay as they
    // are; a skipped vehicle keeps its own and is divided by it.
    EXPECT_EQ(corrected(event.weighed_vehicles[0]), (std::vector<float>{5.0f}));
    EXPECT_EQ(event.weighed_vehicles[0].change_state, 2147483647u);
    // 10 × 3 = 30, and the vehicle's own acf of 2 is cleared.
    EXPECT_EQ(corrected(event.weighed_vehicles[1]), (std::vector<float>{30.0f}));
    EXPECT_EQ(event.weighed_vehicles[1].acf, 0.0f);
}

TEST(CfAcfForwarding, OneVehicleIsAVectorOfOne)
{
    // Records each call of the vector overload. The using-declaration keeps the base's
    // single-vehicle overload visible next to the override.
    struct Recorder : TVX_ACF_Base {
        std::vector<std::vector<TVX_Vehicle*>> calls;
        void reset() override {}
        std::set<std::string> state_files() override { return {}; }
        void conf(const TVX_Conf&, TVX_TVU&) override {}
        void load_state(const TVX_TXT&) override {}
        void set_value(const float&) override {}
        void process(const std::vector<TVX_Vehicle*>& v) override { calls.push_back(v); }
        using TVX_ACF_Base::process;
        float factor() override { return 0.0f; }
        void clear_files(const float&) override {}
    } recorder;
    TVX_Vehicle v;
    TVX_ACF_Base& base = recorder;
    // Called through the base, the single-vehicle form forwards once, with a vector that holds
    // only the vehicle's address.
    base.process(v);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], std::vector<TVX_Vehicle*>{&v});
    // TVX_ACF2 names four state files.
    EXPECT_EQ(TVX_ACF2().state_files().size(), 4u);
}

}  // namespace

}  // namespace tvx_cf_core_test
