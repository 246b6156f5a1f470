// Configuration of the weighing core "m1weigh" through the core factory.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "m1weigh_fixtures.h"
#include "support/core_test.h"
#include "tvx/events/tvx_event.h"

namespace tvx_m1weigh_conf_test {

namespace {

using namespace m1weigh_test;
using event_synth::make_unit;

// Keeps the factory's owning pointer beside a downcast view, so tests can call process_tvu through
// the base and read configured() on the concrete type. core stays null if the factory returns
// nothing or another type.
struct Created {
    std::unique_ptr<TVX_Core_Base> base;
    TVX_M1Weigh_Core* core = nullptr;
};

// Each call builds a fresh, unconfigured core, so no case inherits state from an earlier one. The
// default name "weigh:2" matches the origin prefix that conf_origin builds.
Created create(const std::string& name = "weigh:2")
{
    Created c;
    c.base.reset(tvx_core::factory("m1weigh", name, "tolvex_d"));
    c.core = dynamic_cast<TVX_M1Weigh_Core*>(c.base.get());
    return c;
}

// Message origins join the core name as given, the third factory argument and the reporting method
// with "; ", e.g. "weigh:2; tolvex_d; TVX_M1Weigh_Core::load_conf()".
std::string conf_origin(const std::string& method) { return "weigh:2; tolvex_d; " + method; }

TEST(M1WeighConf, CreatedByTheFactoryWithItsFiles)
{
    Created c = create("weigh:3");
    ASSERT_NE(c.core, nullptr);
    // name() drops the ":3" suffix. conf_files is static and lists plain file names together with
    // regular-expression patterns such as weigh_\d.il for per-lane line files.
    EXPECT_EQ(c.core->name(), "weigh");
    EXPECT_FALSE(c.core->configured());
    EXPECT_EQ(TVX_M1Weigh_Core::conf_files("weigh:2"),
              (std::set<std::string>{"weigh.conf", "weigh.dists", "weigh.il", "weigh_\\d.il",
                                     "weigh_\\d_\\d.il", "mp_factors.conf", "mp_time_factors.conf",
                                     "weigh_strips.conf", "vehicle_classes.conf",
                                     "reconstruct.conf"}));
}

// Each case feeds one weigh.conf to a fresh core and checks the error flag, configured(), and
// either no message or exactly one with the given priority, origin and text. Most failures leave
// the core unconfigured, but the auto-timestep cases set the error yet stay configured, and the
// strips option gives priority 8 with no error.
TEST(M1WeighConf, TableOfConfigurations)
{
    const std::string load_conf = "TVX_M1Weigh_Core::load_conf()";
    const struct Case {
        const char* what;
        std::vector<std::string> lines;
        int priority;  // of the one message expected, 0 for none
        std::string method;
        std::string text;
        bool error;
        bool configured;
    } cases[] = {
        {"minimal", weigh_lines(), 0, "", "", false, true},
        {"no channels", {"[global]", "autogroup__m=2", "[default_il]", "xL__m=-1", "xR__m=19"},
         128, load_conf, "Missing or invalid value 'global:channels' in conf", true, false},
        {"channel 0", weigh_lines({}, "0, 1"), 128, load_conf,
         "Missing or invalid value 'global:channels' in conf", true, false},
        {"channel text", weigh_lines({}, "1, x"), 128, load_conf,
         "Missing or invalid value 'global:channels' in conf", true, false},
        {"no xR", {"[global]", "channels=1", "[default_il]", "xL__m=-1"}, 128, load_conf,
         "Missing or invalid value 'default_il:xR__m' in conf", true, false},
        {"no xL", {"[global]", "channels=1", "[default_il]", "xR__m=4"}, 128, load_conf,
         "Missing or invalid value 'default_il:xL__m' in conf", true, false},
        {"ends reversed", {"[global]", "channels=1", "[default_il]", "xL__m=5", "xR__m=4"}, 128,
         load_conf, "Missing or invalid value 'default_il:xR__m' in conf", true, false},
        // Axles enter the weighing at position 0 of the line.
        {"default line beyond the axles", {"[global]", "channels=1", "[default_il]", "xL__m=0.5", "xR__m=19"},
         128, load_conf, "Missing or invalid value 'default_il:xL__m' in conf", true, false},
        {"default line before the axles", {"[global]", "channels=1", "[default_il]", "xL__m=-20", "xR__m=-0.5"},
         128, load_conf, "Missing or invalid value 'default_il:xR__m' in conf", true, false},
        {"default line from the axles", {"[global]", "channels=1", "[default_il]", "xL__m=0", "xR__m=20"},
         0, "", "", false, true},
        // The local length is read first.
        {"both trends without lengths",
         weigh_lines({"subtract_global_linear_trend_enabled=true",
                      "subtract_local_linear_trend_enabled=true"}),
         128, load_conf,
         "Missing or invalid value 'global:subtract_local_linear_trend__s' in conf", true, false},
        {"global trend without length", weigh_lines({"subtract_global_linear_trend_enabled=true"}),
         128, load_conf,
         "Missing or invalid value 'global:subtract_global_linear_trend__s' in conf", true, false},
        {"trend switch not bool",
         weigh_lines({"subtract_global_linear_trend_enabled=1"}), 0, "", "", false, true},
        {"diags_only and no_diags", weigh_lines({"diags_only=true", "no_diags=true"}), 128,
         load_conf, "Cannot have both 'global:diags_only' and 'global:no_diags' in conf", true,
         false},
        {"auto timestep without length", weigh_lines({"auto_timestep_enabled=true"}), 128,
         load_conf,
         "Missing or invalid value 'global:auto_timestep_length__m' in conf, disabling auto "
         "timestep",
         true, true},
        {"auto timestep of 0 m",
         weigh_lines({"auto_timestep_enabled=true", "auto_timestep_length__m=0"}), 128, load_conf,
         "Missing or invalid value 'global:auto_timestep_length__m' in conf, disabling auto "
         "timestep",
         true, true},
        {"use_only_for_MP", [] {
             // Appends a [strips] section after the minimal lines, so the only fault is the option
             // that load_strip_conf reports.
             auto l = weigh_lines();
             l.insert(l.end(), {"[strips]", "use_only_for_MP=true"});
             return l;
         }(),
         8, "TVX_M1Weigh_Core::load_strip_conf()",
         "Option 'strips:use_only_for_MP' is not available, ignoring", false, true},
    };
    for (const Case& c : cases) {
        Created created = create();
        // With null data the unit carries only the conf, so the expected messages come from
        // configuration alone.
        auto unit = make_unit(nullptr, {conf_object("conf/weigh.conf", c.lines)});
        // process_tvu returns 0 even when the conf is refused; failure shows only through the
        // error flag and the messages.
        EXPECT_EQ(created.base->process_tvu(unit.get()), 0) << c.what;
        EXPECT_EQ(unit->error(), c.error) << c.what;
        EXPECT_EQ(created.core->configured(), c.configured) << c.what;
        if (c.priority == 0) {
            EXPECT_TRUE(unit->messages().empty()) << c.what;
            continue;
        }
        ASSERT_EQ(unit->messages().size(), 1u) << c.what;
        const TVU_Message& m = unit->messages()[0];
        EXPECT_EQ(static_cast<int>(m.first), c.priority) << c.what;
        EXPECT_EQ(m.second.first, conf_origin(c.method)) << c.what;
        EXPECT_EQ(m.second.second, c.text) << c.what;
    }
}

// A line file is taken only if its span from left to left + length reaches position 0. So 1 + 18
// spans 1..19 and -20 + 19.5 ends at -0.5, and both are refused, while 0..20 and -20..0 touch 0
// and are taken. weigh2_1.il does not belong to this core, so it is never checked.
TEST(M1WeighConf, LinesThatDoNotReachTheAxlesAreRefused)
{
    const std::string process_tvu = "TVX_M1Weigh_Core::process_tvu()";
    const struct Case {
        const char* file;
        float left;
        float length;
        std::string text;  // empty when the line is taken
    } cases[] = {
        {"conf/weigh.il", 1.0f, 18.0f, "Missing or invalid value 'weigh.il' in conf"},
        {"conf/weigh_1.il", 1.0f, 18.0f, "Missing or invalid value 'weigh_1.il' in conf"},
        {"conf/weigh_2_1.il", -20.0f, 19.5f, "Missing or invalid value 'weigh_2_1.il' in conf"},
        {"conf/weigh_2.il", 0.0f, 20.0f, ""},
        {"conf/weigh_1.il", -20.0f, 20.0f, ""},
        // Not this core's line.
        {"conf/weigh2_1.il", 1.0f, 18.0f, ""},
    };
    for (const Case& c : cases) {
        Created created = create();
        // The line file comes with a valid weigh.conf and vehicle classes, so the line is the only
        // possible cause of refusal.
        auto unit = make_unit(
            new TVX_Event(event_synth::make_event(bridge())),
            {event_synth::named(new TVX_IL(c.left, c.length, 0.01f, 1, 0), c.file), weigh_conf(),
             classes_conf()});
        created.base->process_tvu(unit.get());
        EXPECT_EQ(unit->error(), !c.text.empty()) << c.file;
        EXPECT_EQ(created.core->configured(), c.text.empty()) << c.file;
        // The event is weighed only with every line taken.
        const TVX_Event& event = *static_cast<TVX_Event*>(unit->data());
        // confs gains a "weigh" entry only when the event was weighed; a refused line leaves it
        // absent.
        EXPECT_EQ(event.confs.count("weigh"), c.text.empty() ? 1u : 0u) << c.file;
        if (c.text.empty())
            continue;
        // A refused line yields two messages: first the LM_ERROR from process_tvu naming the file,
        // then "Conf not loaded".
        ASSERT_EQ(unit->messages().size(), 2u) << c.file;
        EXPECT_EQ(unit->messages()[0].first, LM_ERROR) << c.file;
        EXPECT_EQ(unit->messages()[0].second.first, conf_origin(process_tvu)) << c.file;
        EXPECT_EQ(unit->messages()[0].second.second, c.text) << c.file;
        EXPECT_EQ(unit->messages()[1].second.second, "Conf not loaded") << c.file;
    }
}

// configured() and the event's result are separate. Missing vehicle classes leave the core
// configured, but the event is refused with "Conf not loaded" and gets no confs entry. A later
// conf lacking global:channels then unconfigures the core, and its unit gets the loading message
// followed by "Conf not loaded" from process_tvu.
TEST(M1WeighConf, FailedReloadUnconfiguresAndEventsAreRefused)
{
    Created c = create();
    // Configured, but no vehicle classes yet.
    auto no_classes = make_unit(new TVX_Event(event_synth::make_event(bridge())), {weigh_conf()});
    c.base->process_tvu(no_classes.get());
    EXPECT_TRUE(c.core->configured());
    EXPECT_TRUE(no_classes->error());
    ASSERT_EQ(no_classes->messages().size(), 1u);
    EXPECT_EQ(no_classes->messages()[0].second.second, "Conf not loaded");
    EXPECT_TRUE(static_cast<TVX_Event*>(no_classes->data())->confs.empty());

    // With null data this unit only completes the configuration with the classes, and it raises no
    // error.
    auto good = make_unit(nullptr, {weigh_conf(), classes_conf()});
    c.base->process_tvu(good.get());
    EXPECT_TRUE(c.core->configured());
    EXPECT_FALSE(good->error());

    auto bad = make_unit(new TVX_Event(event_synth::make_event(bridge())),
                         {conf_object("conf/weigh.conf", {"[global]", "autogroup__m=1"})});
    c.base->process_tvu(bad.get());
    EXPECT_FALSE(c.core->configured());
    ASSERT_EQ(bad->messages().size(), 2u);
    EXPECT_EQ(bad->messages()[1].second.second, "Conf not loaded");
    EXPECT_EQ(bad->messages()[1].second.first, conf_origin("TVX_M1Weigh_Core::process_tvu()"));
}

TEST(M1WeighConf, UnreadableClassesAreAConfigurationMessage)
{
    Created c = create();
    auto unit = make_unit(new TVX_Event(event_synth::make_event(bridge())),
                          {weigh_conf(), conf_object("conf/vehicle_classes.conf",
                                                     {"[subclass_4]", "x=1"})});
    // Classes with an unreadable section do not throw out of process_tvu. Instead
    // load_vehicle_classes reports an LM_ERROR, and the event is then refused with "Conf not
    // loaded".
    EXPECT_NO_THROW(c.base->process_tvu(unit.get()));
    EXPECT_TRUE(unit->error());
    ASSERT_EQ(unit->messages().size(), 2u);
    EXPECT_EQ(unit->messages()[0].first, LM_ERROR);
    EXPECT_EQ(unit->messages()[0].second.first,
              conf_origin("TVX_M1Weigh_Core::load_vehicle_classes()"));
    EXPECT_EQ(unit->messages()[0].second.second, "Missing or invalid value in conf");
    EXPECT_EQ(unit->messages()[1].second.second, "Conf not loaded");
}

TEST(M1WeighConf, TableLoadersReportAndGoOn)
{
    Created c = create();
    // Faulty mp_factors, mp_time_factors and weigh_strips files are each reported once at LM_INFO,
    // in that order. The core still configures from weigh.conf without setting the error flag, and
    // the two other names add no message.
    auto unit = make_unit(
        nullptr,
        {conf_object("conf/mp_factors.conf", {"[factors]", "ch0_factor=2"}),
         conf_object("conf/mp_time_factors.conf", {"[global]", "datestamps=x"}),
         conf_object("conf/weigh_strips.conf", {"[global]", "number_of_strips=x"}),
         // Other names are not this core's.
         conf_object("conf/weigh2_strips.conf", {"[global]", "number_of_strips=x"}),
         conf_object("conf/Weigh.conf", {}), weigh_conf()});
    c.base->process_tvu(unit.get());
    EXPECT_FALSE(unit->error());
    EXPECT_TRUE(c.core->configured());
    // Collected as pairs so that one vector comparison checks count, order, origins and texts
    // together.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& m : unit->messages()) {
        EXPECT_EQ(m.first, LM_INFO);
        seen.emplace_back(m.second.first, m.second.second);
    }
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, std::string>>{
                  {conf_origin("TVX_M1Weigh_Core::load_mp_factors()"),
                   "Problems in conf, will not use MP factors"},
                  {conf_origin("TVX_M1Weigh_Core::load_mp_time_factors()"),
                   "Problems in conf, will not use MP time factors"},
                  {conf_origin("TVX_M1Weigh_Core::load_strip_channels()"),
                   "Problems in conf, will not use strips factors"}}));
}

TEST(M1WeighConf, FlushAndOtherDataLeaveTheUnitAlone)
{
    Created c = create();
    auto configure = make_unit(nullptr, {weigh_conf(), classes_conf()});
    c.base->process_tvu(configure.get());
    ASSERT_TRUE(c.core->configured());

    // The flush message is answered before any configuration is read.
    auto flush = make_unit(new core_test::Claimed("msg_flush_after_replay"),
                           {conf_object("conf/weigh.conf", {"[global]"})});
    // Comparing serialized bytes before and after proves the unit, conf included, is unchanged. A
    // [global] section alone would be refused for lacking channels if it were read.
    const auto flush_bytes = core_test::bytes(*flush);
    EXPECT_EQ(c.base->process_tvu(flush.get()), 0);
    EXPECT_EQ(core_test::bytes(*flush), flush_bytes);
    EXPECT_TRUE(c.core->configured());

    // Raw acquisition data, not an event, must pass through byte for byte.
    auto other = make_unit(new TVX_ACQ_Data(512, 2, 0, 100, 1));
    const auto other_bytes = core_test::bytes(*other);
    EXPECT_EQ(c.base->process_tvu(other.get()), 0);
    EXPECT_EQ(core_test::bytes(*other), other_bytes);
}

}  // namespace

}  // namespace tvx_m1weigh_conf_test
