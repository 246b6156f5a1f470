/*
 * These tests check TVX_Core_Base through Probe_Core, a small core whose process_tvu follows the
 * weighing cores' entry order: flush check, own configuration, vehicle classes, then events only.
 * The base's public entry stores the unit, refuses a null one and returns whatever the core's
 * process_tvu returns. Configuration objects are chosen by exact file name and kept by the core as
 * clones between units. The tests also cover the module-name cut, origin texts, file-name
 * extraction, acq_data lookup, and the required/defaulted conf readers with their Missing_Value
 * error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <utility>
#include <vector>
#include <stdexcept>
#include <string>

#include "support/core_test.h"
#include "support/thrown.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_tvu.h"
#include "support/event_synth.h"
#include "workers/tvx_core_base.h"

namespace tvx_core_base_test {

namespace {

using core_test::Claimed;
using event_synth::conf_object;

// A small core that follows the weighing cores' entry pattern: flush check,
// its own configuration and the vehicle classes from "conf", events only,
// "Conf not loaded" while either is missing.
class Probe_Core : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;
    using TVX_Core_Base::process_tvu;
    using TVX_Core_Base::origin;
    using TVX_Core_Base::confs_named;
    using TVX_Core_Base::own_confs;
    using TVX_Core_Base::read_vehicle_classes;
    using TVX_Core_Base::acq_data;

    // Owned clones of the last accepted configuration and vehicle classes. A null in either one
    // means "Conf not loaded" for events.
    std::unique_ptr<TVX_Conf> conf;
    std::unique_ptr<TVX_Conf> classes;
    // events counts processed events; loads counts load_conf calls, accepted or not.
    int events = 0;
    int loads = 0;
    // The unit as tvu() reports it on entry, which shows that the base stores the unit before
    // calling the core.
    TVX_TVU* unit_seen = nullptr;

private:
    int load_conf(const TVX_Conf& c)
    {
        ++loads;
        // The old configuration is dropped before the check, so a refused load leaves the core
        // unconfigured rather than keeping the previous one.
        conf.reset();
        if (!c.has("global", "ok")) {
            // The trailing true flags the unit's error. The level and text match the Missing_Value
            // wording.
            message(LM_ERROR, "Probe_Core::load_conf()",
                    "Missing or invalid value 'global:ok' in conf", true);
            return -1;
        }
        conf.reset(static_cast<TVX_Conf*>(c.clone()));
        return 0;
    }

    int process_tvu() override
    {
        unit_seen = tvu();
        // The flush check comes first, so a flush unit neither loads configuration nor changes a
        // byte.
        if (flush_requested())
            return 0;
        // Each matching object is loaded in list order, so the last one decides.
        for (const TVX_Conf* c : own_confs())
            load_conf(*c);
        for (const TVX_Conf* v : confs_named("vehicle_classes.conf"))
            classes.reset(static_cast<TVX_Conf*>(v->clone()));
        // Configuration is read before the data checks, so a unit that carries only configuration
        // still configures the core.
        if (!tvu()->data())
            return 0;
        if (!data_as<TVX_Event>())
            return 0;
        // Both parts are needed: a unit with probe.conf but no vehicle classes still gets "Conf
        // not loaded".
        if (!conf || !classes)
            return conf_not_loaded("Probe_Core::process_tvu()");
        ++events;
        // A nonzero result that the base passes through unchanged.
        return 7;
    }
};

TVX_TVU* unit_with(TVX_Object* data, std::initializer_list<TVX_Object*> confs = {})
{
    auto* unit = new TVX_TVU(data);
    // Cores reach "conf" by subscript, which creates it; present from the
    // start, it keeps the unit's bytes comparable.
    (*unit)["conf"];
    for (TVX_Object* c : confs)
        (*unit)["conf"].push_back(c);
    return unit;
}

TEST(CoreBase, NameIsCutBeforeTheLastColon)
{
    const struct {
        const char* instance;
        const char* module;
    } cases[] = {
        {"weigh:2", "weigh"}, {"a:b:c", "a:b"}, {"weigh", "weigh"},
        {"", ""},             {":1", ""},       {"cf2:", "cf2"},
    };
    for (const auto& c : cases) {
        Probe_Core core(c.instance, "tolvex_d");
        EXPECT_EQ(core.name(), c.module) << c.instance;
        EXPECT_EQ(core.program(), "tolvex_d");
        EXPECT_EQ(core.tvu(), nullptr);
    }
}

TEST(CoreBase, OriginTexts)
{
    Probe_Core core("weigh:2", "tolvex_d");
    const char* first = core.origin("TVX_KMWeigh_Core::load_conf()");
    // The origin reads "instance; program; method", with the full instance name including ":2".
    EXPECT_STREQ(first, "weigh:2; tolvex_d; TVX_KMWeigh_Core::load_conf()");
    // An override replaces only the first element.
    EXPECT_STREQ(core.origin("TfrmMain::view_message()", "xygraph"),
                 "xygraph; tolvex_d; TfrmMain::view_message()");
    // The text is the core's own, so one origin at a time.
    EXPECT_STREQ(core.origin("X::y()"), "weigh:2; tolvex_d; X::y()");

    Probe_Core bare("", "");
    EXPECT_STREQ(bare.origin(""), "; ; ");
}

TEST(CoreBase, FileNameOfObjects)
{
    const struct {
        const char* path;
        const char* own;  // the object's own file name, when it has one
        // Only the part after the last '/' is kept, and backslashes after it stay in the name. A
        // backslash is a separator only in a path with no '/'.
        const char* expected;
    } cases[] = {
        {"../conf/x.conf", "", "x.conf"},
        {"c:\\site\\conf\\x.conf", "", "x.conf"},
        {"x.conf", "", "x.conf"},
        {"conf/weigh:2.conf", "", "weigh:2.conf"},
        // Slashes win over backslashes, as for every path of the system.
        {"a\\b/c.il", "", "c.il"},
        {"a/b\\c.il", "", "b\\c.il"},
        {"dir/", "", ""},
        // The name decides while there is one; the own file name otherwise.
        {"conf/named.dists", "elsewhere/own.dists", "named.dists"},
        {"", "elsewhere/own.dists", "own.dists"},
        {"", "c:\\elsewhere\\own.dists", "own.dists"},
    };
    for (const auto& c : cases) {
        Claimed o("dists", c.own);
        o.set_path(c.path);
        EXPECT_EQ(tvx_core::file_name(o), c.expected) << c.path << " / " << c.own;
    }

    // Without a name: the root's default file name, time and class name.
    TVX_Conf unnamed;
    unnamed.set_timestamp(Timestamp(1274103907, 5000));
    EXPECT_EQ(tvx_core::file_name(unnamed), "2010-05-17-13-45-07-005.conf");
}

TEST(CoreBase, OwnConfFile)
{
    // The own configuration file is the module name plus ".conf", so every instance of a module
    // reads the same file.
    EXPECT_EQ(tvx_core::conf_file("weigh:2"), "weigh.conf");
    EXPECT_EQ(tvx_core::conf_file("a:b:c"), "a:b.conf");
    EXPECT_EQ(tvx_core::conf_file("cf1"), "cf1.conf");
}

TEST(CoreBase, ACoreWithoutItsOwnSetReadsItsOwnConfFile)
{
    EXPECT_EQ(Probe_Core::conf_files("probe:3"), (std::set<std::string>{"probe.conf"}));
}

TEST(CoreBase, ConfObjectsAreTakenByNameInListOrderWithoutAddingAList)
{
    Probe_Core core("probe:1", "tolvex_d");
    // The first unit has no "conf" list, and looking for configuration must not create one.
    std::unique_ptr<TVX_TVU> bare(new TVX_TVU(new TVX_Event));
    core.process_tvu(bare.get());
    EXPECT_TRUE(core.own_confs().empty());
    EXPECT_TRUE(core.confs_named("vehicle_classes.conf").empty());
    EXPECT_EQ(bare->lists().count("conf"), 0u);

    TVX_Conf* first = conf_object("../conf/probe.conf", {"[global]", "ok=1"});
    TVX_Conf* other = conf_object("probe2.conf", {"[global]", "ok=1"});
    TVX_Conf* second = conf_object("probe.conf", {"[global]", "ok=2"});
    std::unique_ptr<TVX_TVU> unit(unit_with(new TVX_Event, {first, other, second}));
    core.process_tvu(unit.get());
    // The directory prefix is ignored: "../conf/probe.conf" and "probe.conf" both match, in list
    // order, while "probe2.conf" does not.
    EXPECT_EQ(core.own_confs(), (std::vector<const TVX_Conf*>{first, second}));
    EXPECT_EQ(core.confs_named("probe2.conf"), (std::vector<const TVX_Conf*>{other}));
}

TEST(CoreBase, VehicleClassesAreReadOnceWithOrWithoutAMessage)
{
    Probe_Core core("probe", "tolvex_d");
    std::unique_ptr<TVX_TVU> unit(unit_with(nullptr));
    // read_vehicle_classes needs a current unit to report to, so a unit is set first.
    core.process_tvu(unit.get());

    const std::unique_ptr<TVX_Conf> good(
        conf_object("vehicle_classes.conf", event_synth::vehicle_class_lines()));
    EXPECT_NE(core.read_vehicle_classes(*good, "X::load_vehicle_classes()"), nullptr);
    EXPECT_TRUE(unit->messages().empty());

    const std::unique_ptr<TVX_Conf> bad(
        conf_object("vehicle_classes.conf", {"[subclass_4]", "x=1"}));
    // Without an origin, a bad file is refused silently and the unit is left unflagged.
    EXPECT_EQ(core.read_vehicle_classes(*bad), nullptr);
    EXPECT_TRUE(unit->messages().empty());
    EXPECT_FALSE(unit->error());

    // With an origin, the same refusal adds one error and flags the unit.
    EXPECT_EQ(core.read_vehicle_classes(*bad, "X::load_vehicle_classes()"), nullptr);
    ASSERT_EQ(unit->messages().size(), 1u);
    EXPECT_EQ(unit->messages()[0].first, LM_ERROR);
    EXPECT_EQ(unit->messages()[0].second.first, "probe; tolvex_d; X::load_vehicle_classes()");
    EXPECT_EQ(unit->messages()[0].second.second, "Missing or invalid value in conf");
    EXPECT_TRUE(unit->error());
}

// Every reader answers a key that is absent or does not read with the same
// error, which is also an invalid_argument and carries the unit's text.
TEST(CoreConfReaders, RequiredAndDefaultedValues)
{
    TVX_Conf conf;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"f", "2.5"}, {"inf", "inf"}, {"big", "1e99"}, {"nan", "nan"}, {"i", "-3"},
             {"u", "7"}, {"neg", "-7"}, {"b", "TRUE"}, {"word", "yes please"}, {"s", "text"}})
        conf.set("g", key, value);

    // A conf object is filled directly, one value per reader case.
    EXPECT_EQ(tvx_core::required<float>(conf, "g", "f"), 2.5f);
    EXPECT_EQ(tvx_core::required<int>(conf, "g", "i"), -3);
    EXPECT_EQ(tvx_core::required_unsigned(conf, "g", "u"), 7u);
    EXPECT_TRUE(tvx_core::required_bool(conf, "g", "b"));
    EXPECT_EQ(tvx_core::required<std::string>(conf, "g", "s"), "text");
    EXPECT_EQ(tvx_core::value_or(conf, "g", "absent", 4.0f), 4.0f);
    EXPECT_EQ(tvx_core::value_or(conf, "g", "u", 1u), 7u);
    // The getter form reads with the given TVX_Conf member and returns the default only for an
    // absent key.
    EXPECT_EQ(tvx_core::value_or(conf, "g", "absent", 1u, &TVX_Conf::getUnsigned), 1u);

    // Returns true only when Missing_Value is thrown. Any other exception escapes and fails the
    // test; no exception gives false.
    const auto refused = [](auto read, const std::string& key) {
        try {
            read();
        } catch (const tvx_core::Missing_Value& e) {
            EXPECT_EQ(e.section, "g");
            EXPECT_EQ(e.key, key);
            EXPECT_EQ(e.text(), "Missing or invalid value 'g:" + key + "' in conf");
            EXPECT_EQ(std::string(e.what()), e.text());
            return true;
        }
        return false;
    };
    EXPECT_TRUE(refused([&] { tvx_core::required<float>(conf, "g", "absent"); }, "absent"));
    // required_float refuses infinity, NaN, 1e99 (too large for a float) and non-numbers.
    for (const char* key : {"inf", "big", "nan", "word"})
        EXPECT_TRUE(refused([&] { tvx_core::required_float(conf, "g", key); }, key)) << key;
    // An int reader refuses "2.5" rather than truncating it.
    EXPECT_TRUE(refused([&] { tvx_core::required<int>(conf, "g", "f"); }, "f"));
    EXPECT_TRUE(refused([&] { tvx_core::required_unsigned(conf, "g", "neg"); }, "neg"));
    EXPECT_TRUE(refused([&] { tvx_core::required_bool(conf, "g", "word"); }, "word"));
    try {
        tvx_core::required<std::string>(conf, "other", "s");
        ADD_FAILURE() << "a key of another section was read";
    } catch (const tvx_core::Missing_Value& e) {
        EXPECT_EQ(e.text(), "Missing or invalid value 'other:s' in conf");
    }
    // Without a getter, value_or checks a present value as strictly as the required readers.
    EXPECT_TRUE(refused([&] { tvx_core::value_or(conf, "g", "word", 0.0f); }, "word"));
    EXPECT_TRUE(refused([&] { tvx_core::value_or(conf, "g", "big", 0.0f); }, "big"));
    EXPECT_TRUE(
        refused([&] { tvx_core::value_or(conf, "g", "neg", 0u, &TVX_Conf::getUnsigned); }, "neg"));
    // The getter form keeps what its getter takes.
    EXPECT_TRUE(std::isinf(tvx_core::value_or(conf, "g", "big", 0.0f, &TVX_Conf::getFloat)));

    // Readers that catch the conf getters' own errors catch it too.
    EXPECT_THROW(tvx_core::required<int>(conf, "g", "word"), std::invalid_argument);
}

TEST(CoreBase, EntryKeepsTheUnitAndReturnsTheCoresResult)
{
    Probe_Core core("probe", "tolvex_d");
    std::unique_ptr<TVX_TVU> unit(unit_with(
        new TVX_Event, {conf_object("probe.conf", {"[global]", "ok=1"}),
                        conf_object("vehicle_classes.conf", {"[global]"})}));
    // 7 is Probe_Core's own result, passed through by the base.
    EXPECT_EQ(core.process_tvu(unit.get()), 7);
    EXPECT_EQ(core.unit_seen, unit.get());
    EXPECT_EQ(core.tvu(), unit.get());  // kept after the call
    EXPECT_TRUE(unit->messages().empty());

    // Without a unit there is nothing to work on: refused, the last unit kept.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { core.process_tvu(nullptr); }),
              "int TVX_Core_Base::process_tvu(TVX_TVU*)");
    EXPECT_EQ(core.tvu(), unit.get());
    EXPECT_EQ(core.events, 1);
}

TEST(CoreEntryPattern, FlushMessageReturnsAtOnce)
{
    Probe_Core core("probe", "tolvex_d");
    std::unique_ptr<TVX_TVU> unit(unit_with(
        new Claimed("msg_flush_after_replay"),
        {conf_object("probe.conf", {"[global]", "ok=1"}), conf_object("vehicle_classes.conf", {})}));
    const auto before = core_test::bytes(*unit);
    // The flush unit returns 0 without loading: loads stays 0 and both clones stay null.
    EXPECT_EQ(core.process_tvu(unit.get()), 0);
    EXPECT_EQ(core_test::bytes(*unit), before);
    EXPECT_EQ(core.loads, 0);
    EXPECT_EQ(core.conf, nullptr);
    EXPECT_EQ(core.classes, nullptr);
}

TEST(CoreEntryPattern, UnconfiguredCoreAnswersConfNotLoaded)
{
    Probe_Core core("probe:2", "tolvex_d");
    std::unique_ptr<TVX_TVU> unit(unit_with(new TVX_Event));
    EXPECT_EQ(core.process_tvu(unit.get()), 0);
    ASSERT_EQ(unit->messages().size(), 1u);
    const TVU_Message& m = unit->messages()[0];
    EXPECT_EQ(m.first, LM_ERROR);
    // LM_ERROR is level 128.
    EXPECT_EQ(static_cast<int>(m.first), 128);
    EXPECT_EQ(m.second.first, "probe:2; tolvex_d; Probe_Core::process_tvu()");
    EXPECT_EQ(m.second.second, "Conf not loaded");
    EXPECT_TRUE(unit->error());
    // The data stays in the unit.
    ASSERT_NE(unit->data(), nullptr);
    EXPECT_EQ(unit->data()->class_name(), "event");

    // Half the configuration is no configuration.
    std::unique_ptr<TVX_TVU> half(
        unit_with(new TVX_Event, {conf_object("probe.conf", {"[global]", "ok=1"})}));
    EXPECT_EQ(core.process_tvu(half.get()), 0);
    ASSERT_EQ(half->messages().size(), 1u);
    EXPECT_EQ(half->messages()[0].second.second, "Conf not loaded");
}

TEST(CoreEntryPattern, DataOfAnotherClassOrNoDataIsLeftAlone)
{
    Probe_Core core("probe", "tolvex_d");
    // A block and an object that only claims another class both return 0, leave the unit byte for
    // byte and set no error.
    for (TVX_Object* data : {static_cast<TVX_Object*>(new TVX_ACQ_Data),
                             static_cast<TVX_Object*>(new Claimed("vehicle_ptrs"))}) {
        std::unique_ptr<TVX_TVU> unit(unit_with(data));
        const auto before = core_test::bytes(*unit);
        EXPECT_EQ(core.process_tvu(unit.get()), 0);
        EXPECT_EQ(core_test::bytes(*unit), before);
        EXPECT_FALSE(unit->error());
    }
    // A unit built around a null object has no data object.
    TVX_TVU around_null(nullptr);
    EXPECT_EQ(core.process_tvu(&around_null), 0);
    EXPECT_TRUE(around_null.messages().empty());
    // A unit without any list at all.
    TVX_TVU empty;
    // A default-built unit has neither data nor lists; the core returns 0 and adds nothing.
    EXPECT_EQ(core.process_tvu(&empty), 0);
    EXPECT_TRUE(empty.messages().empty());
    EXPECT_EQ(core.events, 0);
}

TEST(CoreBase, AcqDataIsTheBlockOrTheEventsBlock)
{
    Probe_Core core("probe", "tolvex_d");
    // Before any unit there is nothing to reach.
    EXPECT_EQ(core.acq_data(), nullptr);

    enum class Reached { the_data, events_block, nothing };
    const struct {
        const char* what;
        TVX_Object* data;
        Reached reached;
    } cases[] = {
        {"block", new TVX_ACQ_Data, Reached::the_data},
        {"event", new TVX_Event, Reached::events_block},
        {"vehicle", new TVX_Vehicle, Reached::nothing},
        // The class name decides, and the object must be what it claims.
        {"claimed block", new Claimed("acqdata"), Reached::nothing},
        {"claimed event", new Claimed("event"), Reached::nothing},
        {"none", nullptr, Reached::nothing},
    };
    for (const auto& c : cases) {
        TVX_TVU unit(c.data);
        core.process_tvu(&unit);
        const TVX_ACQ_Data* expected = nullptr;
        if (c.reached == Reached::the_data)
            expected = static_cast<TVX_ACQ_Data*>(c.data);
        else if (c.reached == Reached::events_block)
            expected = &static_cast<TVX_Event*>(c.data)->acq_data;
        // Each unit replaces the previous answer, including back to null.
        EXPECT_EQ(core.acq_data(), expected) << c.what;
    }
}

TEST(CoreEntryPattern, ConfigurationIsRecognisedExactlyAndKeptBetweenUnits)
{
    Probe_Core core("probe:2", "tolvex_d");
    // Configuration without data: loaded, nothing else happens.
    {
        std::unique_ptr<TVX_TVU> unit(new TVX_TVU);
        (*unit)["conf"].push_back(conf_object("../conf/probe.conf", {"[global]", "ok=1"}));
        (*unit)["conf"].push_back(conf_object("c:\\site\\conf\\vehicle_classes.conf", {"[global]"}));
        EXPECT_EQ(core.process_tvu(unit.get()), 0);
        EXPECT_TRUE(unit->messages().empty());
        EXPECT_EQ(core.loads, 1);
        EXPECT_NE(core.conf, nullptr);
        EXPECT_NE(core.classes, nullptr);
        // The core keeps clones; the unit keeps its objects.
        EXPECT_EQ((*unit)["conf"].size(), 2u);
    }
    // Units without "conf" are processed with the configuration in force.
    {
        std::unique_ptr<TVX_TVU> unit(unit_with(new TVX_Event));
        // The clones survive the first unit, so an event unit without "conf" is processed at once.
        EXPECT_EQ(core.process_tvu(unit.get()), 7);
        EXPECT_TRUE(unit->messages().empty());
    }
    // Names that differ in case, belong to another instance or another
    // class, objects that only claim to be configurations, and null
    // entries are all passed over.
    {
        std::unique_ptr<TVX_TVU> unit(unit_with(
            new TVX_Event, {conf_object("Probe.conf", {}), conf_object("probe:2.conf", {}),
                            conf_object("probe.conf.bak", {}), new Claimed("conf", "probe.conf"),
                            nullptr}));
        EXPECT_EQ(core.process_tvu(unit.get()), 7);
        // loads stays 1: none of these objects reached load_conf.
        EXPECT_EQ(core.loads, 1);
        EXPECT_TRUE(unit->messages().empty());
    }
}

TEST(CoreEntryPattern, RefusedConfigurationLeavesTheCoreUnconfigured)
{
    Probe_Core core("probe", "tolvex_d");
    // An empty vehicle_classes.conf is enough here, because the probe only clones it.
    std::unique_ptr<TVX_TVU> good(
        unit_with(new TVX_Event, {conf_object("probe.conf", {"[global]", "ok=1"}),
                                  conf_object("vehicle_classes.conf", {})}));
    EXPECT_EQ(core.process_tvu(good.get()), 7);

    // The loader's own message, then the unconfigured answer for the event.
    std::unique_ptr<TVX_TVU> bad(unit_with(new TVX_Event, {conf_object("probe.conf", {"[global]"})}));
    // A refused load clears the earlier good configuration, and the event then gets "Conf not
    // loaded".
    EXPECT_EQ(core.process_tvu(bad.get()), 0);
    ASSERT_EQ(bad->messages().size(), 2u);
    EXPECT_EQ(bad->messages()[0].second.first, "probe; tolvex_d; Probe_Core::load_conf()");
    EXPECT_EQ(bad->messages()[0].second.second, "Missing or invalid value 'global:ok' in conf");
    EXPECT_EQ(bad->messages()[1].second.second, "Conf not loaded");
    EXPECT_TRUE(bad->error());

    // It stays so for later units that bring nothing.
    std::unique_ptr<TVX_TVU> later(unit_with(new TVX_Event));
    // Later units without configuration keep getting "Conf not loaded" until a good probe.conf
    // arrives.
    EXPECT_EQ(core.process_tvu(later.get()), 0);
    ASSERT_EQ(later->messages().size(), 1u);
    EXPECT_EQ(later->messages()[0].second.second, "Conf not loaded");
}

TEST(CoreBase, DestroyedThroughTheBase)
{
    std::unique_ptr<TVX_Core_Base> core(new Probe_Core("probe", "p"));
    TVX_TVU unit(new TVX_Event);
    // The unconfigured probe returns 0 and adds its "Conf not loaded" message.
    EXPECT_EQ(core->process_tvu(&unit), 0);
    core.reset();  // the unit is the caller's and outlives the core
    // The message and the data stay in the unit after the core is destroyed through a base
    // pointer.
    EXPECT_EQ(unit.messages().size(), 1u);
    EXPECT_NE(unit.data(), nullptr);
}

}  // namespace

}  // namespace tvx_core_base_test
