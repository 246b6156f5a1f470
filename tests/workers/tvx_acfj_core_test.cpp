// The automatic calibration job "acfj": configuration, the process-wide
// ratio window and factor series with their state files, collection,
// correction and the per-day NTVD output in the three modes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/core_test.h"
#include "support/event_synth.h"
#include "tvx/test_files.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "utils/vectorutils.h"
#include "workers/tvx_acfj_core.h"
#include "workers/tvx_core_factory.h"

namespace tvx_acfj_core_test {

namespace acfj_test {

using event_synth::conf_object;
using event_synth::make_unit;
using Lines = std::vector<std::string>;

// Seconds in one hour. add_ratio takes the interval and the largest gap in seconds, so calls here
// pass hour_s and 6 * hour_s where the configuration speaks in hours (interval=1, and the default
// max_gap of 6).
constexpr double hour_s = 3600.0;

// 31 and 32 of axle configuration "11" and 35 of "12" have two axles
// (configurations belong to classes of more than one axle); 5 and 40 have
// one, and 40 falls to 5 below 50 kN; 1 and 2 send each other round for ever.
const Lines acfj_classes = {
    "[subclass_1]", "category=1", "number_of_axles=1", "upper_GVW_limit__kN=10",
    "reclassify_up_to_subclass=2", "[subclass_2]", "category=1", "number_of_axles=1",
    "lower_GVW_limit__kN=1000", "reclassify_down_to_subclass=1", "[subclass_5]", "category=1",
    "number_of_axles=1", "[subclass_31]", "category=2", "number_of_axles=2",
    "min_axle_distance__m=1", "max_axle_distance__m=20", "axle_configuration=11",
    "[subclass_32]", "category=2", "number_of_axles=2", "min_axle_distance__m=1",
    "max_axle_distance__m=20", "axle_configuration=11", "[subclass_35]", "category=2",
    "number_of_axles=2", "min_axle_distance__m=1", "max_axle_distance__m=20",
    "axle_configuration=12", "[subclass_40]", "category=2", "number_of_axles=1",
    "lower_GVW_limit__kN=50", "reclassify_down_to_subclass=5"};

// Owns the core the factory builds in base. core is the same object cast to TVX_ACFJ_Core, so the
// job's accessors can be reached; it is null if the factory returns another type. base must
// outlive every use of core.
struct Created {
    std::unique_ptr<TVX_Core_Base> base;
    TVX_ACFJ_Core* core = nullptr;
};

// The instance name becomes the first field of each message source, as in "acfj:2; tolvex_d;
// TVX_ACFJ_Core::load_conf()". It also names the state_files.conf section this instance reads, and
// "tolvex_d" becomes the second field.
Created create_acfj(const std::string& name = "acfj")
{
    Created c;
    c.base.reset(tvx_core::factory("acfj", name, "tolvex_d"));
    c.core = dynamic_cast<TVX_ACFJ_Core*>(c.base.get());
    return c;
}

// The file name, acfj.conf, is one of the names conf_files gives for the job; the settings go in
// its [global] section.
TVX_Conf* acfj_conf(const Lines& lines) { return conf_object("conf/acfj.conf", lines); }
// Defaults to acfj_classes. Its subclasses 31, 32 and 35 are the two-axle classes with axle
// configurations, which any case that selects configurations or reclassifies after correction
// needs.
TVX_Conf* classes_conf(const Lines& lines = acfj_classes)
{
    return conf_object("conf/vehicle_classes.conf", lines);
}
// The section is named after the instance, "acfj", and gives the window file and the factor file,
// both relative to the site directory. A section for another instance, or one lacking either path,
// leaves the state as it is.
TVX_Conf* state_files_conf(const Lines& lines = {"[acfj]", "state.ts2float=acfj/state.ts2float",
                                                 "acf.ts2float=acfj/acf.ts2float"})
{
    return conf_object("conf/state_files.conf", lines);
}

// The core recognises the filter by its path, conf/acfj.filter. Each line is matched against a
// vehicle's time written as year-month-day-hour-minute-second, and the filter applies only with
// use_filter=true.
TVX_Filter* acfj_filter(const Lines& lines)
{
    auto* f = new TVX_Filter;
    f->object_lines(lines);
    f->set_path("conf/acfj.filter");
    return f;
}

// A series named by `file` (state.ts2float, acf.ts2float) as a unit carries it.
TVX_TS2Float* series_named(const std::string& file, const TVX_TS2Float::Series& entries)
{
    // The path decides the role of the series. "state.ts2float" replaces the process-wide ratio
    // window, "acf.ts2float" replaces the factor series, and any other name is ignored.
    auto* s = new TVX_TS2Float;
    s->series() = entries;
    s->set_path("conf/" + file);
    return s;
}

// Parses text such as "2012-05-03-10-00-00-000": year, month, day, hour, minute, second and
// millisecond, separated by "-".
Timestamp at(const std::string& text) { return Timestamp(text, "-"); }
// Adds a span given in seconds, fractions included. So plus(t0, 420.0 * i) steps seven minutes,
// and plus(t0, -0.001) lies one millisecond before t0.
Timestamp plus(const Timestamp& t, const double& seconds) { return t + Timestamp(seconds); }

// A weighed vehicle: one corrected weight per axle.
TVX_Vehicle acfj_vehicle(const Timestamp& ts, const unsigned& subclass,
                         const std::vector<float>& weights, const int32_t& lane = 0)
{
    TVX_Vehicle v;
    v.ts = ts;
    v.subclass = subclass;
    v.lane = lane;
    v.set_tz_bias(3600);
    for (const float& w : weights) {
        TVX_Axle a;
        // Basic and corrected weights start equal, so any change a test sees in corrected_weight
        // comes from the job.
        a.basic_weight = w;
        a.corrected_weight = w;
        v.axles.push_back(a);
    }
    // Without the guard, weights.size() - 1 on an empty list would wrap round to the largest
    // size_t. Each spacing is 3 m, inside the 1 to 20 m that subclasses 31, 32 and 35 allow.
    if (!weights.empty())
        v.spacings.assign(weights.size() - 1, 3.0f);
    return v;
}

// The acquisition arguments are fixed. The event is stamped with the first vehicle's time, or with
// a fixed instant when there are no vehicles. The vehicles become its weighed_vehicles, which mode
// 0 reads and corrects.
TVX_Event* acfj_event(const std::vector<TVX_Vehicle>& vehicles)
{
    auto* event = new TVX_Event(TVX_ACQ_Data(512, 1, 0, 10, 1));
    event->acq_data.set_timestamp(0, vehicles.empty() ? Timestamp(1336040100, 0) : vehicles[0].ts,
                                  3600);
    event->weighed_vehicles = vehicles;
    return event;
}

// Holds non-owning pointers into the caller's vector, so the vector must outlive the unit and must
// not grow afterwards. Modes 1 and 2 change the pointed-to vehicles, and the tests read the vector
// afterwards to see those changes.
TVX_Vehicle_Ptrs* pointers_to(std::vector<TVX_Vehicle>& vehicles)
{
    auto* p = new TVX_Vehicle_Ptrs;
    for (TVX_Vehicle& v : vehicles)
        p->vehicles.push_back(&v);
    return p;
}

// Keeps only the message texts, in the order posted. Priority and source are dropped, so tests
// that check them read messages() directly.
Lines texts_of(const TVX_TVU& unit)
{
    Lines out;
    for (const auto& m : unit.messages())
        out.push_back(m.second.second);
    return out;
}

// Vehicles in the unit's NTVD objects, per object.
std::vector<size_t> ntvd_counts(TVX_TVU& unit)
{
    // Casts each object in the unit's "ntvd" list to TVX_NTVD. The counts follow the list order,
    // which mode 2 fills by day.
    std::vector<size_t> counts;
    for (const TVX_Object* o : unit["ntvd"])
        counts.push_back(dynamic_cast<const TVX_NTVD*>(o)->vehicles().size());
    return counts;
}

// Every test starts from an empty process-wide state without state files,
// in a site of its own.
class Acfj : public ::testing::Test {
protected:
    // The window, the factor series and the state file paths belong to TVX_ACFJ_Core for the whole
    // process, so every test first empties them. The data root under the temporary directory puts
    // each site file where site_file looks for it.
    void SetUp() override
    {
        TVX_FS::set_data_root(tmp.path() + "/sites");
        TVX_FS::set_site("s1");
        TVX_ACFJ_Core::set_state_files("", "");
    }
    // Leaves no window, factors or paths behind for the next test in the same process.
    void TearDown() override { TVX_ACFJ_Core::set_state_files("", ""); }

    // Relative paths from state_files.conf resolve here, under site s1 of the temporary data root.
    std::string site_file(const std::string& relative) const
    {
        return tmp.path() + "/sites/s1/" + relative;
    }

    Temp_Dir tmp;
};

// --- configuration --------------------------------------------------------------

TEST_F(Acfj, ConfigurationTable)
{
    // Every message in this table comes from load_conf of an instance named "acfj:2".
    const std::string load_conf = "acfj:2; tolvex_d; TVX_ACFJ_Core::load_conf()";
    const std::string filter_notice = "Using filter, some vehicles may not be wrtten to NTVD files!";
    const std::string exactly_one =
        "Need to specify exactly one of select_configurations, select_groups and select_subclasses";
    // One configuration per case. Priorities are compared as plain ints. configured says whether
    // the load is accepted, which also decides whether the unit is flagged as an error.
    const struct Case {
        const char* what;
        Lines lines;
        bool classes;  // a good vehicle_classes.conf in the unit
        Lines filter;  // none when empty
        std::vector<std::pair<int, std::string>> messages;
        // Text that does not convert ("six", "nan") keeps the default and still loads. Numbers
        // outside the accepted range, 1e39 included, are refused. The filter notice comes only
        // with use_filter=true together with a filter object, even one made of empty lines.
        bool configured;
    } cases[] = {
        {"minimal", {"[global]", "select_subclasses=31, 32"}, false, {}, {}, true},
        {"interval 12", {"[global]", "select_subclasses=31", "interval=12"}, false, {}, {}, true},
        {"interval 12.5", {"[global]", "select_subclasses=31", "interval=12.5"}, false, {},
         {{16, "interval needs to be between 1 and 12 hours"}}, false},
        {"interval 0.5", {"[global]", "select_subclasses=31", "interval=0.5"}, false, {},
         {{16, "interval needs to be between 1 and 12 hours"}}, false},
        {"interval nan", {"[global]", "select_subclasses=31", "interval=nan"}, false, {}, {}, true},
        {"interval beyond float", {"[global]", "select_subclasses=31", "interval=1e39"}, false, {},
         {{16, "interval needs to be between 1 and 12 hours"}}, false},
        {"interval six", {"[global]", "select_subclasses=31", "interval=six"}, false, {}, {}, true},
        {"max_gap 0.9", {"[global]", "select_subclasses=31", "max_gap=0.9"}, false, {},
         {{16, "max_gap needs to at least 1 hour"}}, false},
        {"9 vehicles", {"[global]", "select_subclasses=31", "number_of_vehicles=9"}, false, {},
         {{16, "number_of_vehicles needs to be at least 10"}}, false},
        {"10 vehicles", {"[global]", "select_subclasses=31", "number_of_vehicles=10"}, false, {}, {},
         true},
        {"two lists", {"[global]", "select_subclasses=31", "select_groups=11"}, false, {},
         {{16, exactly_one}}, false},
        {"no list", {"[global]"}, false, {}, {{16, exactly_one}}, false},
        {"list that does not convert", {"[global]", "select_subclasses=31, x"}, false, {},
         {{16, exactly_one}}, false},
        {"configurations without classes", {"[global]", "select_configurations=11"}, false, {},
         {{16, "Need vehicle_classes.conf for select_configurations"}}, false},
        {"configurations", {"[global]", "select_configurations=11, 12"}, true, {}, {}, true},
        {"configurations compared whole", {"[global]", "select_configurations=1"}, true, {},
         {{16, "No vehicle class matches select_configurations"}}, false},
        {"configuration of no class", {"[global]", "select_configurations=111"}, true, {},
         {{16, "No vehicle class matches select_configurations"}}, false},
        {"mode 3", {"[global]", "select_subclasses=31", "mode=3"}, false, {},
         {{16, "Mode can only be 0..2"}}, false},
        {"mode 2", {"[global]", "select_subclasses=31", "mode=2"}, false, {}, {}, true},
        {"expected 0", {"[global]", "select_subclasses=31", "expected_W1__kN=0"}, false, {},
         {{16, "expected_W1__kN needs to be above 0"}}, false},
        {"expected negative", {"[global]", "select_subclasses=31", "expected_W1__kN=-67.11"}, false,
         {}, {{16, "expected_W1__kN needs to be above 0"}}, false},
        {"expected infinite", {"[global]", "select_subclasses=31", "expected_W1__kN=1e39"}, false,
         {}, {{16, "expected_W1__kN needs to be above 0"}}, false},
        {"expected nan", {"[global]", "select_subclasses=31", "expected_W1__kN=nan"}, false, {}, {},
         true},
        {"filter in use", {"[global]", "select_subclasses=31", "use_filter=true"}, false,
         {"^2012-05-03-10"}, {{16, filter_notice}}, true},
        {"filter of empty lines", {"[global]", "select_subclasses=31", "use_filter=true"}, false,
         {""}, {{16, filter_notice}}, true},
        {"filter not used", {"[global]", "select_subclasses=31"}, false, {"^2012"}, {}, true},
    };
    // Each case gets a fresh core, so an earlier accepted or refused load cannot carry over.
    for (const Case& k : cases) {
        Created c = create_acfj("acfj:2");
        std::vector<TVX_Object*> confs = {acfj_conf(k.lines)};
        if (k.classes)
            confs.push_back(classes_conf());
        if (!k.filter.empty())
            confs.push_back(acfj_filter(k.filter));
        auto unit = make_unit(nullptr, confs);
        // process_tvu returns 0 even when the load is refused; the refusal shows only in
        // configured(), error() and the messages.
        EXPECT_EQ(c.base->process_tvu(unit.get()), 0) << k.what;
        EXPECT_EQ(c.core->configured(), k.configured) << k.what;
        EXPECT_EQ(unit->error(), !k.configured) << k.what;
        EXPECT_EQ(unit->messages().size(), k.messages.size()) << k.what;
        // The minimum keeps the loop inside both lists when the counts differ; the size check
        // above already reports that mismatch.
        for (size_t m = 0; m < std::min(k.messages.size(), unit->messages().size()); ++m) {
            EXPECT_EQ(static_cast<int>(unit->messages()[m].first), k.messages[m].first) << k.what;
            EXPECT_EQ(unit->messages()[m].second.first, load_conf) << k.what;
            EXPECT_EQ(unit->messages()[m].second.second, k.messages[m].second) << k.what;
        }
    }
}

TEST_F(Acfj, DefaultsListsAndTheirConversions)
{
    Created c = create_acfj();
    // conf_files is static and takes the instance name; for "acfj:3" the job asks for these three
    // files.
    EXPECT_EQ(TVX_ACFJ_Core::conf_files("acfj:3"),
              (std::set<std::string>{"acfj.conf", "acfj.filter", "vehicle_classes.conf"}));
    auto unit = make_unit(nullptr, {acfj_conf({"[global]", "select_subclasses=31, 32"})});
    c.base->process_tvu(unit.get());
    ASSERT_TRUE(c.core->configured());
    // The defaults after a minimal load are write_cars 2, mode 0, no filter, MP and negative
    // vehicles left out, and an empty lane list. Next come a six-hour interval and gap, 300
    // vehicles, and 67.11 kN expected on the first axle.
    EXPECT_EQ(c.core->write_cars(), 2u);
    EXPECT_EQ(c.core->mode(), 0u);
    EXPECT_FALSE(c.core->use_filter());
    EXPECT_FALSE(c.core->include_MP());
    EXPECT_FALSE(c.core->include_negative());
    EXPECT_TRUE(c.core->include_lanes().empty());
    EXPECT_EQ(c.core->interval(), 6.0f);
    EXPECT_EQ(c.core->max_gap(), 6.0f);
    EXPECT_EQ(c.core->number_of_vehicles(), 300u);
    EXPECT_EQ(c.core->expected_W1(), 67.11f);
    EXPECT_EQ(c.core->select_subclasses(), (std::set<unsigned>{31, 32}));

    // Bad text reads the default; a lane list that does not convert is empty.
    auto bad = make_unit(nullptr, {acfj_conf({"[global]", "select_groups=11, 12", "write_cars=false",
                                              "interval=six", "number_of_vehicles=many",
                                              "expected_W1__kN=heavy", "include_lanes=1, x",
                                              "include_MP=maybe"})});
    // A reload replaces the earlier lists: select_groups here leaves select_subclasses empty. The
    // bad values "false", "many", "heavy" and "maybe" fall back to their defaults without any
    // message.
    c.base->process_tvu(bad.get());
    EXPECT_EQ(texts_of(*bad), Lines{});
    ASSERT_TRUE(c.core->configured());
    EXPECT_EQ(c.core->write_cars(), 2u);
    EXPECT_EQ(c.core->interval(), 6.0f);
    EXPECT_EQ(c.core->number_of_vehicles(), 300u);
    EXPECT_EQ(c.core->expected_W1(), 67.11f);
    EXPECT_TRUE(c.core->include_lanes().empty());
    EXPECT_FALSE(c.core->include_MP());
    EXPECT_EQ(c.core->select_groups(), (std::set<std::string>{"11", "12"}));
    EXPECT_TRUE(c.core->select_subclasses().empty());

    // Configurations become the subclasses of their classes, whole and
    // case-sensitive; the classes load first whatever the list order.
    auto configured = make_unit(
        nullptr, {acfj_conf({"[global]", "select_configurations=11, 1", "include_lanes=0, 2",
                             "include_MP=true", "include_negative=true", "interval=1.5",
                             "max_gap=2", "write_cars=0", "expected_W1__kN=60"}),
                  classes_conf()});
    // Configuration "11" yields subclasses 31 and 32, and "1" matches no class on its own. The job
    // conf comes before vehicle_classes.conf in the list and still resolves its configurations.
    c.base->process_tvu(configured.get());
    ASSERT_TRUE(c.core->configured());
    EXPECT_EQ(c.core->select_subclasses(), (std::set<unsigned>{31, 32}));
    EXPECT_EQ(c.core->include_lanes(), (std::set<unsigned>{0, 2}));
    EXPECT_TRUE(c.core->include_MP());
    EXPECT_TRUE(c.core->include_negative());
    EXPECT_EQ(c.core->interval(), 1.5f);
    EXPECT_EQ(c.core->max_gap(), 2.0f);
    EXPECT_EQ(c.core->write_cars(), 0u);
    EXPECT_EQ(c.core->expected_W1(), 60.0f);

    // A refused load leaves the core unconfigured until a good one.
    auto refused = make_unit(nullptr, {acfj_conf({"[global]", "select_subclasses=31", "max_gap=0"})});
    // max_gap=0 is below the one hour required.
    c.base->process_tvu(refused.get());
    EXPECT_FALSE(c.core->configured());
}

TEST_F(Acfj, ClassesThatDoNotLoadAndDataWithoutConfiguration)
{
    Created c = create_acfj();
    // The classes file lacks what a class needs, so the classes fail to load while the job
    // configuration loads. The event then gets a second error from process_tvu, and its vehicle is
    // left alone.
    auto unit = make_unit(acfj_event({acfj_vehicle(at("2012-05-03-10-00-00-000"), 31, {70.0f})}),
                          {conf_object("conf/vehicle_classes.conf", {"[subclass_4]", "x=1"}),
                           acfj_conf({"[global]", "select_subclasses=31"})});
    EXPECT_EQ(c.base->process_tvu(unit.get()), 0);
    EXPECT_TRUE(c.core->configured());
    EXPECT_FALSE(c.core->classes_loaded());
    EXPECT_TRUE(unit->error());
    EXPECT_EQ(texts_of(*unit),
              (Lines{"Missing or invalid value in conf", "Conf or vehicle classes not loaded"}));
    EXPECT_EQ(unit->messages()[0].first, LM_ERROR);
    EXPECT_EQ(unit->messages()[0].second.first,
              "acfj; tolvex_d; TVX_ACFJ_Core::load_vehicle_classes()");
    EXPECT_EQ(unit->messages()[1].first, LM_ERROR);
    EXPECT_EQ(unit->messages()[1].second.first, "acfj; tolvex_d; TVX_ACFJ_Core::process_tvu()");
    // An empty opmodule shows that the job did not handle the vehicle.
    EXPECT_EQ(static_cast<TVX_Event*>(unit->data())->weighed_vehicles[0].opmodule, "");

    // Configuration alone, flush and data of another class: no message.
    auto conf_only = make_unit(nullptr, {classes_conf(), acfj_conf({"[global]", "select_subclasses=31"})});
    // Loading good classes again clears the failed state, and it posts no message.
    c.base->process_tvu(conf_only.get());
    EXPECT_TRUE(conf_only->messages().empty());
    EXPECT_TRUE(c.core->classes_loaded());
    // A flush message passes through unchanged: its bytes stay the same. The invalid mode=7 in its
    // conf is not loaded, which is why the core stays configured.
    auto flush = make_unit(new core_test::Claimed("msg_flush_after_replay"),
                           {acfj_conf({"[global]", "select_subclasses=31", "mode=7"})});
    const auto before = core_test::bytes(*flush);
    c.base->process_tvu(flush.get());
    EXPECT_EQ(core_test::bytes(*flush), before);
    EXPECT_TRUE(c.core->configured());
    // Acquisition data that is not an event is neither handled nor reported.
    auto other = make_unit(new TVX_ACQ_Data(512, 1, 0, 10, 1));
    c.base->process_tvu(other.get());
    EXPECT_TRUE(other->messages().empty());
}

// --- window and factor series ----------------------------------------------------

TEST_F(Acfj, WindowAndFactorPoints)
{
    const Timestamp t0 = at("2012-05-03-10-00-00-000");
    // Eleven ratios 7 minutes apart: the eleventh spans 70 minutes > 1 h.
    for (int i = 0; i < 11; ++i) {
        EXPECT_TRUE(std::unique_ptr<TVX_TS2Float>(TVX_ACFJ_Core::copy_factors())->series().empty())
            << i;
        // Here min_count is 10, the interval one hour and the gap six hours. A point needs more
        // than ten ratios spanning more than the interval. The eleventh ratio, at 4200 s (70
        // minutes), is the first to qualify, so until it is added the factor copy stays empty.
        TVX_ACFJ_Core::add_ratio(plus(t0, 420.0 * i), 1.0f, 10, hour_s, 6 * hour_s, true);
    }
    std::unique_ptr<TVX_TS2Float> first(TVX_ACFJ_Core::copy_factors());
    ASSERT_EQ(first->series().size(), 1u);
    // The factor point takes the newest ratio's time; with every ratio at 1, its value is 1.
    EXPECT_EQ(first->series().begin()->first, plus(t0, 4200.0));
    EXPECT_NEAR(first->series().begin()->second, 1.0f, 1e-6f);
    EXPECT_TRUE(first->file_name().find("acf") == std::string::npos);

    // The next one first trims the oldest entry (more than ten, span over the
    // interval), then adds a point.
    TVX_ACFJ_Core::add_ratio(plus(t0, 4620.0), 1.0f, 10, hour_s, 6 * hour_s, true);
    // Twelve ratios starting at t0: trimming t0 leaves eleven, from t0+420 to t0+4620. That is
    // still more than ten ratios spanning 4200 s, so a second point is added.
    TVX_TS2Float::Series window = TVX_ACFJ_Core::copy_window();
    ASSERT_EQ(window.size(), 11u);
    EXPECT_EQ(window.begin()->first, plus(t0, 420.0));
    EXPECT_EQ(std::unique_ptr<TVX_TS2Float>(TVX_ACFJ_Core::copy_factors())->series().size(), 2u);

    // More than max_gap later: a new window of one ratio.
    TVX_ACFJ_Core::add_ratio(plus(t0, 4620.0 + 6 * hour_s + 1), 2.0f, 10, hour_s, 6 * hour_s, true);
    // This ratio comes 21601 s after the newest one, one second past the six-hour gap, so the
    // window restarts with this single ratio.
    window = TVX_ACFJ_Core::copy_window();
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window.begin()->second, 2.0f);
    // Exactly max_gap later still belongs to it; the same millisecond
    // overwrites.
    const Timestamp t1 = plus(t0, 4620.0 + 12 * hour_s + 1);
    // t1 lies exactly 21600 s after the restarting ratio at 26221 s, so it joins that window.
    TVX_ACFJ_Core::add_ratio(t1, 3.0f, 10, hour_s, 6 * hour_s, true);
    // Adding 400 microseconds stays within t1's millisecond, so 4.0 replaces 3.0 instead of adding
    // an entry.
    TVX_ACFJ_Core::add_ratio(Timestamp(t1.sec(), t1.usec() + 400), 4.0f, 10, hour_s, 6 * hour_s,
                             true);
    window = TVX_ACFJ_Core::copy_window();
    ASSERT_EQ(window.size(), 2u);
    EXPECT_EQ(window.rbegin()->second, 4.0f);

    // Eleven ratios within 50 minutes: no point.
    TVX_ACFJ_Core::set_state_files("", "");
    // Steps of 300 s put the eleventh ratio at 3000 s, under an hour. No point is made and nothing
    // is trimmed, so all eleven ratios stay.
    for (int i = 0; i < 11; ++i)
        TVX_ACFJ_Core::add_ratio(plus(t0, 300.0 * i), 1.0f, 10, hour_s, 6 * hour_s, true);
    EXPECT_TRUE(std::unique_ptr<TVX_TS2Float>(TVX_ACFJ_Core::copy_factors())->series().empty());
    EXPECT_EQ(TVX_ACFJ_Core::copy_window().size(), 11u);
}

TEST_F(Acfj, FactorIsTheQuadraticFitAtTheNewestRatio)
{
    // Ratios on a parabola over two hours: the least-squares quadratic is
    // the parabola itself.
    const Timestamp t0 = at("2012-05-03-10-00-00-000");
    // At x = 7200 s the parabola gives 1 + 0.144 - 0.15552 = 0.98848. The fit over the window must
    // reproduce such values to within 2e-6.
    const auto parabola = [](const double& x) { return 1.0 + 2e-5 * x - 3e-9 * x * x; };
    // Forty-one ratios 180 s apart, with min_count 30. The 31st (i = 30, at 5400 s) is the first
    // with more than 30 ratios over more than an hour, so i = 30 to 40 give eleven points.
    for (int i = 0; i <= 40; ++i)
        TVX_ACFJ_Core::add_ratio(plus(t0, 180.0 * i), static_cast<float>(parabola(180.0 * i)), 30,
                                 hour_s, 6 * hour_s, true);
    // A point for each ratio from the 31st on (more than 30 ratios spanning
    // more than an hour); from the 32nd on the window slides.
    std::unique_ptr<TVX_TS2Float> f(TVX_ACFJ_Core::copy_factors());
    ASSERT_EQ(f->series().size(), 11u);
    const TVX_TS2Float::Series window = TVX_ACFJ_Core::copy_window();
    // Each ratio after the 31st trims the oldest one, so the window stays at 31 entries, running
    // from i = 10 (1800 s) to i = 40.
    ASSERT_EQ(window.size(), 31u);
    const double oldest = window.begin()->first.to_double();
    for (const auto& [when, value] : f->series()) {
        const double x = when.to_double() - t0.to_double();
        EXPECT_NEAR(value, parabola(x), 2e-6) << x;
    }
    EXPECT_EQ(oldest, plus(t0, 1800.0).to_double());
}

TEST_F(Acfj, FactorAtInterpolatesTheSeries)
{
    const Timestamp t0 = at("2012-05-03-10-00-00-000");
    TVX_TS2Float::Series points = {{t0, 1.1f},
                                   {plus(t0, 100.0), 0.9f},
                                   {plus(t0, 300.5), 1.05f},
                                   {plus(t0, 1000.0), 1.2f}};
    // Before any factor series has been taken, factor_at reports 0.
    EXPECT_EQ(TVX_ACFJ_Core::factor_at(t0), 0.0L);
    std::unique_ptr<TVX_TS2Float> other(series_named("other.ts2float", points));
    // A series under another name is not taken, so the factor stays 0.
    TVX_ACFJ_Core::take_series(*other);
    EXPECT_EQ(TVX_ACFJ_Core::factor_at(t0), 0.0L);
    std::unique_ptr<TVX_TS2Float> acf(series_named("acf.ts2float", points));
    TVX_ACFJ_Core::take_series(*acf);

    // The expected rule is 0 before the first point, linear between neighbours, and the last value
    // after the end. For dt = 50 that gives 1.1 + (0.9 - 1.1) * 50 / 100 = 1.0; for dt = 200.25 it
    // gives 0.9 + 0.15 * 100.25 / 200.5 = 0.975.
    const auto own = [&](const double& t) {
        std::vector<std::pair<double, double>> p;
        for (const auto& [when, value] : points)
            p.emplace_back(when.to_double(), value);
        if (t < p.front().first)
            return 0.0;
        for (size_t i = 1; i < p.size(); ++i)
            if (t <= p[i].first)
                return p[i - 1].second +
                       (p[i].second - p[i - 1].second) * (t - p[i - 1].first) / (p[i].first - p[i - 1].first);
        return p.back().second;
    };
    for (const double dt : {-0.001, 0.0, 50.0, 100.0, 200.25, 300.5, 999.999, 1000.0, 5000.0}) {
        const Timestamp t = plus(t0, dt);
        EXPECT_NEAR(static_cast<double>(TVX_ACFJ_Core::factor_at(t)), own(t.to_double()), 1e-6) << dt;
    }
    EXPECT_EQ(TVX_ACFJ_Core::factor_at(plus(t0, -0.001)), 0.0L);
    // Far past the end, the last value, 1.2f, comes back exactly as its long double.
    EXPECT_EQ(TVX_ACFJ_Core::factor_at(plus(t0, 1e6)), static_cast<long double>(1.2f));

    // The same values as the checked interpolation of the library, on a
    // long irregular series.
    TVX_TS2Float::Series many;
    std::vector<double> xs;
    std::vector<float> ys;
    double t = t0.to_double();
    // Builds 2000 points. Steps are 1 + 0.5 * (i * 37 % 101) seconds, so 1 to 51 s, and values are
    // 1 + 0.001 * (i * 53 % 97), so 1.0 to 1.096.
    for (int i = 0; i < 2000; ++i) {
        t += 1.0 + (i * 37 % 101) * 0.5;
        const Timestamp when(t);
        const float value = 1.0f + 0.001f * static_cast<float>(i * 53 % 97);
        many[when] = value;
    }
    for (const auto& [when, value] : many) {
        xs.push_back(when.to_double());
        ys.push_back(value);
    }
    std::unique_ptr<TVX_TS2Float> long_series(series_named("acf.ts2float", many));
    TVX_ACFJ_Core::take_series(*long_series);
    // Queries every 13.37 s, from half a second after the first point to 100 s past the last, must
    // equal the library interpolation exactly, not just closely.
    for (double q = xs.front() + 0.5; q < xs.back() + 100.0; q += 13.37) {
        const Timestamp when(q);
        ASSERT_EQ(TVX_ACFJ_Core::factor_at(when),
                  vu::irregular_interpolation(when.to_double(), xs, ys))
            << q;
    }
}

TEST_F(Acfj, SeriesObjectsInAUnitReplaceWindowOrFactors)
{
    const Timestamp t0 = at("2012-05-03-10-00-00-000");
    // Series objects alone, without an acfj.conf: the window takes the state series, the factors
    // take the acf series, and x.ts2float is ignored, all without messages.
    Created c = create_acfj();
    auto unit = make_unit(nullptr, {series_named("state.ts2float", {{t0, 1.5f}, {plus(t0, 1), 1.6f}}),
                                    series_named("acf.ts2float", {{t0, 1.25f}}),
                                    series_named("x.ts2float", {{t0, 9.0f}})});
    c.base->process_tvu(unit.get());
    EXPECT_TRUE(unit->messages().empty());
    const TVX_TS2Float::Series window = TVX_ACFJ_Core::copy_window();
    ASSERT_EQ(window.size(), 2u);
    EXPECT_EQ(window.begin()->second, 1.5f);
    // Ten seconds after the only factor point, the factor is that point's value.
    EXPECT_EQ(TVX_ACFJ_Core::factor_at(plus(t0, 10)), static_cast<long double>(1.25f));
    // Modes 1 and 2 never write the state files.
    EXPECT_FALSE(std::filesystem::exists(site_file("acfj")));
}

TEST_F(Acfj, TwoThreadsFeedOneWindow)
{
    const Timestamp t0 = at("2012-05-03-10-00-00-000");
    // Each thread adds every second timestamp from first up to 999 s, with a ratio that repeats
    // with period 7.
    const auto feed = [&](const int& first, const unsigned& min_count, const double& interval_s) {
        for (int i = first; i < 1000; i += 2)
            TVX_ACFJ_Core::add_ratio(plus(t0, 1.0 * i), 1.0f + 0.001f * static_cast<float>(i % 7),
                                     min_count, interval_s, 6 * hour_s, true);
    };
    // With min_count 100000 no count is ever enough, so nothing is trimmed and no point is made.
    // All 1000 ratios must therefore survive the interleaving, in time order.
    std::thread a(feed, 0, 100000u, 12 * hour_s), b(feed, 1, 100000u, 12 * hour_s);
    a.join();
    b.join();
    const TVX_TS2Float::Series window = TVX_ACFJ_Core::copy_window();
    ASSERT_EQ(window.size(), 1000u);
    int i = 0;
    for (const auto& [when, ratio] : window) {
        EXPECT_EQ(when, plus(t0, 1.0 * i));
        EXPECT_EQ(ratio, 1.0f + 0.001f * static_cast<float>(i % 7));
        ++i;
    }

    // With factor points and a third thread reading factors: the series and
    // its interpolation table agree, and the window slid as one.
    TVX_ACFJ_Core::set_state_files("", "");
    // Now min_count 10 and a 60 s interval make points and slide the window, while thread e calls
    // factor_at at the same time.
    std::thread c(feed, 0, 10u, 60.0), d(feed, 1, 10u, 60.0);
    const auto reader = [&] {
        for (int k = 0; k < 200; ++k)
            (void)TVX_ACFJ_Core::factor_at(plus(t0, k * 5.0));
    };
    std::thread e(reader);
    c.join();
    d.join();
    e.join();
    std::unique_ptr<TVX_TS2Float> f(TVX_ACFJ_Core::copy_factors());
    EXPECT_GT(f->series().size(), 100u);
    // Each point's own time must give back exactly its value, so the interpolation table the
    // reader uses agrees with the series.
    for (const auto& [when, value] : f->series())
        EXPECT_EQ(TVX_ACFJ_Core::factor_at(when), static_cast<long double>(value));
    const TVX_TS2Float::Series slid = TVX_ACFJ_Core::copy_window();
    // More than ten ratios remain and the newest is at 999 s, so the sliding kept the latest
    // ratios.
    EXPECT_GE(slid.size(), 11u);
    EXPECT_EQ(slid.rbegin()->first, plus(t0, 999.0));
}

// --- state files -----------------------------------------------------------------

TEST_F(Acfj, StateFilesFollowModeZeroAndSurviveARestart)
{
    const Timestamp t0 = at("2012-05-03-10-00-00-000");
    std::vector<TVX_Vehicle> vehicles;
    // Eleven vehicles of subclass 31, seven minutes apart, with axles of 70.5 and 50 kN. Each
    // gives the ratio of its first axle to 67.11 kN.
    for (int i = 0; i < 11; ++i)
        vehicles.push_back(acfj_vehicle(plus(t0, 420.0 * i), 31, {70.5f, 50.0f}));
    Created c = create_acfj();
    // With number_of_vehicles=10 and interval=1, the eleventh vehicle, at 4200 s, is the first
    // factor point.
    auto unit = make_unit(acfj_event(vehicles),
                          {state_files_conf(), classes_conf(),
                           acfj_conf({"[global]", "select_subclasses=31", "number_of_vehicles=10",
                                      "interval=1"})});
    EXPECT_EQ(c.base->process_tvu(unit.get()), 0);
    EXPECT_TRUE(unit->messages().empty());

    // The window file: one line per ratio 70.5 / 67.11.
    const std::string state = file_bytes(site_file("acfj/state.ts2float"));
    std::string expected;
    for (int i = 0; i < 11; ++i)
        expected += plus(t0, 420.0 * i).to_string("-", "T", ":", true, ".") + "Z\t1.05051\n";
    EXPECT_EQ(state, expected);
    EXPECT_EQ(expected.substr(0, 32), "2012-05-03T10:00:00.000Z\t1.05051");
    EXPECT_EQ(file_bytes(site_file("acfj/acf.ts2float")),
              plus(t0, 4200.0).to_string("-", "T", ":", true, ".") + "Z\t1.05051\n");

    // Only the last vehicle lies at or after the factor point: 70.5 kN / r.
    const TVX_Event& event = *static_cast<TVX_Event*>(unit->data());
    EXPECT_EQ(event.confs.count("acfj"), 1u);
    // Every axle is divided by the factor: 70.5 / r gives back 67.11, and 50 / r is about 47.60.
    // Vehicles before the point keep their weight and an acf of 0.
    const float r = static_cast<float>(70.5 / 67.11);
    for (int i = 0; i < 11; ++i) {
        const TVX_Vehicle& v = event.weighed_vehicles[i];
        EXPECT_EQ(v.opmodule, "acfj");
        if (i < 10) {
            EXPECT_EQ(v.axles[0].corrected_weight, 70.5f);
            EXPECT_EQ(v.acf, 0.0f);
            EXPECT_EQ(v.change_state, 0u);
        } else {
            EXPECT_NEAR(v.axles[0].corrected_weight, 67.11f, 1e-3f);
            EXPECT_NEAR(v.axles[1].corrected_weight, 50.0f / r, 1e-3f);
            EXPECT_NEAR(v.acf, r, 1e-6f);
            EXPECT_EQ(v.change_state, 2147483647u);
        }
    }
    // Every vehicle went to one NTVD of its day (write_cars 2).
    EXPECT_EQ(ntvd_counts(*unit), (std::vector<size_t>{11}));

    // A restarted process: empty state, then the same state_files.conf.
    TVX_ACFJ_Core::set_state_files("", "");
    ASSERT_EQ(TVX_ACFJ_Core::factor_at(plus(t0, 5000.0)), 0.0L);
    // The restart reads both files back: eleven ratios, and the factor r after the point.
    auto restart = make_unit(nullptr, {state_files_conf()});
    c.base->process_tvu(restart.get());
    EXPECT_TRUE(restart->messages().empty());
    EXPECT_EQ(TVX_ACFJ_Core::copy_window().size(), 11u);
    EXPECT_NEAR(static_cast<double>(TVX_ACFJ_Core::factor_at(plus(t0, 5000.0))), r, 1e-5);

    // A state_files.conf without this instance changes nothing.
    auto foreign = make_unit(nullptr, {state_files_conf({"[acfj2]", "state.ts2float=x.ts2float",
                                                         "acf.ts2float=y.ts2float"}),
                                       state_files_conf({"[acfj]", "state.ts2float=x.ts2float"})});
    // Neither the section of another instance nor an [acfj] section with only the window path
    // changes the state.
    c.base->process_tvu(foreign.get());
    EXPECT_TRUE(foreign->messages().empty());
    EXPECT_EQ(TVX_ACFJ_Core::copy_window().size(), 11u);

    // clear_state in mode 0 empties the state and removes both files.
    auto clear = make_unit(nullptr, {acfj_conf({"[global]", "select_subclasses=31", "clear_state=true"})});
    // clear_state=true applies in mode 0, which is the default here.
    c.base->process_tvu(clear.get());
    EXPECT_TRUE(TVX_ACFJ_Core::copy_window().empty());
    EXPECT_EQ(TVX_ACFJ_Core::factor_at(plus(t0, 5000.0)), 0.0L);
    EXPECT_FALSE(std::filesystem::exists(site_file("acfj/state.ts2float")));
    EXPECT_FALSE(std::filesystem::exists(site_file("acfj/acf.ts2float")));
    // The paths stay: the next mode-0 vehicle writes a new window file.
    auto next = make_unit(acfj_event({acfj_vehicle(t0, 31, {67.11f})}),
                          {acfj_conf({"[global]", "select_subclasses=31"})});
    // The vehicle's 67.11 kN gives a ratio of exactly 1. A single ratio makes no factor point, so
    // no factor file appears.
    c.base->process_tvu(next.get());
    EXPECT_EQ(file_bytes(site_file("acfj/state.ts2float")),
              t0.to_string("-", "T", ":", true, ".") + "Z\t1\n");
    EXPECT_FALSE(std::filesystem::exists(site_file("acfj/acf.ts2float")));
}

TEST_F(Acfj, UnreadableStateFileKeepsThePreviousState)
{
    const Timestamp t0 = at("2012-05-03-10-00-00-000");
    Created c = create_acfj();
    // The first unit sets the paths, so the three ratios below are saved to acfj/state.ts2float.
    auto first = make_unit(nullptr, {state_files_conf()});
    c.base->process_tvu(first.get());
    for (int i = 0; i < 3; ++i)
        TVX_ACFJ_Core::add_ratio(plus(t0, i), 1.0f, 10, hour_s, 6 * hour_s, false);
    const std::string good = file_bytes(site_file("acfj/state.ts2float"));

    // One file that is not a series at all, and one whose value is not a number. Both are refused
    // with a warning, and the unit is not flagged as an error.
    for (const std::string& bad : {std::string("not a series\n"), std::string("2012-05-03T10:00:00.000Z\tx\n")}) {
        put_file(site_file("other/state.ts2float"), bad);
        auto unit = make_unit(nullptr, {state_files_conf({"[acfj]", "state.ts2float=other/state.ts2float",
                                                          "acf.ts2float=other/acf.ts2float"})});
        c.base->process_tvu(unit.get());
        EXPECT_FALSE(unit->error()) << bad;
        ASSERT_EQ(texts_of(*unit),
                  (Lines{"Cannot read ACF state file 'other/state.ts2float', keeping previous state"}))
            << bad;
        EXPECT_EQ(unit->messages()[0].first, LM_WARNING);
        EXPECT_EQ(TVX_ACFJ_Core::copy_window().size(), 3u) << bad;
    }
    // The next ratio still goes to the old file, not over the bad one.
    TVX_ACFJ_Core::add_ratio(plus(t0, 3), 1.0f, 10, hour_s, 6 * hour_s, false);
    // The failed load also kept the old paths, so the fourth ratio extends the old file and the
    // bad file stays as it was.
    EXPECT_EQ(file_bytes(site_file("acfj/state.ts2float")),
              good + plus(t0, 3).to_string("-", "T", ":", true, ".") + "Z\t1\n");
    EXPECT_EQ(file_bytes(site_file("other/state.ts2float")), "2012-05-03T10:00:00.000Z\tx\n");

    // Files that do not exist: an empty state with the new paths.
    auto fresh = make_unit(nullptr, {state_files_conf({"[acfj]", "state.ts2float=new/state.ts2float",
                                                       "acf.ts2float=new/acf.ts2float"})});
    // Missing files are not an error: the state starts empty with the new paths, and the first
    // ratio creates the file.
    c.base->process_tvu(fresh.get());
    EXPECT_TRUE(fresh->messages().empty());
    EXPECT_TRUE(TVX_ACFJ_Core::copy_window().empty());
    TVX_ACFJ_Core::add_ratio(t0, 1.0f, 10, hour_s, 6 * hour_s, false);
    EXPECT_TRUE(std::filesystem::exists(site_file("new/state.ts2float")));
}

TEST_F(Acfj, StateReadBackAfterARestartWhateverTheFileNames)
{
    // The series are kept as text lines under any name; the name must not
    // decide how they are read back.
    const Timestamp t0 = at("2012-05-03-10-00-00-000");
    const std::pair<std::string, std::string> names[] = {
        {"acfj/x.ts2float", "acfj/y.ts2float"},
        {"acfj/state.dat", "acfj/factor.dat"},
        {"acfj/acf", "acfj/fac"},
    };
    // Six ratios 1200 s apart, with min_count 3 and a one-hour interval, span 6000 s. That is
    // enough for factor points and for a factor at 7000 s past them.
    const float ratios[] = {1.5f, 1.55f, 1.6f, 1.58f, 1.62f, 1.61f};
    for (const auto& [state, factor] : names) {
        SCOPED_TRACE(state);
        Created c = create_acfj();
        auto first = make_unit(nullptr, {state_files_conf({"[acfj]", "state.ts2float=" + state,
                                                           "acf.ts2float=" + factor})});
        c.base->process_tvu(first.get());
        ASSERT_TRUE(first->messages().empty());
        for (int i = 0; i < 6; ++i)
            TVX_ACFJ_Core::add_ratio(plus(t0, 1200.0 * i), ratios[i], 3, hour_s, 6 * hour_s, false);
        const TVX_TS2Float::Series window = TVX_ACFJ_Core::copy_window();
        const std::unique_ptr<TVX_TS2Float> factors(TVX_ACFJ_Core::copy_factors());
        // The factor after the last point is kept to compare after the restart.
        const long double later = TVX_ACFJ_Core::factor_at(plus(t0, 7000.0));
        ASSERT_GT(window.size(), 3u);
        ASSERT_FALSE(factors->series().empty());
        ASSERT_GT(later, 1.0L);

        // A restarted process: empty state, then the same state_files.conf.
        TVX_ACFJ_Core::set_state_files("", "");
        auto restart = make_unit(nullptr, {state_files_conf({"[acfj]", "state.ts2float=" + state,
                                                             "acf.ts2float=" + factor})});
        c.base->process_tvu(restart.get());
        EXPECT_EQ(texts_of(*restart), Lines{});
        EXPECT_EQ(TVX_ACFJ_Core::copy_window().size(), window.size());
        const std::unique_ptr<TVX_TS2Float> back(TVX_ACFJ_Core::copy_factors());
        EXPECT_EQ(back->series().size(), factors->series().size());
        // Six significant digits on disk.
        for (const auto& [when, value] : TVX_ACFJ_Core::copy_window())
            EXPECT_NEAR(value, window.at(when), 1e-5f);
        EXPECT_NEAR(static_cast<double>(TVX_ACFJ_Core::factor_at(plus(t0, 7000.0))), static_cast<double>(later),
                    1e-5);
    }
}

TEST_F(Acfj, ModeZeroWithoutStateFilesThrowsBeforeChangingTheWindow)
{
    const Timestamp t0 = at("2012-05-03-10-00-00-000");
    // One ratio is already in the window before the core runs.
    TVX_ACFJ_Core::add_ratio(t0, 1.0f, 10, hour_s, 6 * hour_s, true);
    Created c = create_acfj();
    auto unit = make_unit(acfj_event({acfj_vehicle(plus(t0, 1), 31, {70.0f})}),
                          {classes_conf(), acfj_conf({"[global]", "select_subclasses=31"})});
    // Mode 0 needs state files; without them processing throws file_error. The window still holds
    // only the earlier ratio, and no site directory is created.
    EXPECT_THROW(c.base->process_tvu(unit.get()), file_error);
    EXPECT_EQ(TVX_ACFJ_Core::copy_window().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(site_file("acfj")));
}

TEST_F(Acfj, ModeZeroSkipsVehiclesWithoutAxlesAndIgnoresPointers)
{
    const Timestamp t0 = at("2012-05-03-10-00-00-000");
    Created c = create_acfj();
    // The first vehicle has no axles and gives no ratio, so the window holds only the second one,
    // at t0 + 1.
    auto unit = make_unit(acfj_event({acfj_vehicle(t0, 31, {}), acfj_vehicle(plus(t0, 1), 31, {70.0f})}),
                          {state_files_conf(), classes_conf(),
                           acfj_conf({"[global]", "select_subclasses=31"})});
    EXPECT_EQ(c.base->process_tvu(unit.get()), 0);
    EXPECT_TRUE(unit->messages().empty());
    const TVX_TS2Float::Series window = TVX_ACFJ_Core::copy_window();
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window.begin()->first, plus(t0, 1));
    // Both still go on to the NTVD output.
    EXPECT_EQ(ntvd_counts(*unit), (std::vector<size_t>{2}));

    // Vehicle pointers in mode 0: nothing happens.
    std::vector<TVX_Vehicle> vehicles = {acfj_vehicle(plus(t0, 2), 31, {70.0f})};
    // Mode 0 handles events only: vehicle pointers get no message, no NTVD, no opmodule and no
    // ratio.
    auto pointers = make_unit(pointers_to(vehicles));
    c.base->process_tvu(pointers.get());
    EXPECT_TRUE(pointers->messages().empty());
    EXPECT_TRUE((*pointers)["ntvd"].empty());
    EXPECT_EQ(vehicles[0].opmodule, "");
    EXPECT_EQ(TVX_ACFJ_Core::copy_window().size(), 1u);
}

TEST_F(Acfj, NonFiniteValuesAreNeverSaved)
{
    // A ratio or a handed-over entry that is not finite would be saved as
    // "nan" or "inf", which no restart reads back: it is dropped instead.
    Created c = create_acfj();
    // Sets the paths, so the ratios below are saved.
    auto unit = make_unit(nullptr, {state_files_conf()});
    c.base->process_tvu(unit.get());
    const Timestamp t0 = at("2012-05-03-10-00-00-000");
    const float inf = std::numeric_limits<float>::infinity();
    // Ratio i = 3 is NaN and i = 5 is minus infinity. Dropping both leaves nine ratios, below the
    // ten a point needs.
    for (int i = 0; i < 11; ++i)
        TVX_ACFJ_Core::add_ratio(plus(t0, 420.0 * i), i == 3 ? std::nanf("") : i == 5 ? -inf : 1.0f, 10,
                                 hour_s, 6 * hour_s, false);
    // Nine ratios are too few for a factor point.
    EXPECT_TRUE(std::unique_ptr<TVX_TS2Float>(TVX_ACFJ_Core::copy_factors())->series().empty());
    EXPECT_EQ(TVX_ACFJ_Core::copy_window().size(), 9u);
    EXPECT_FALSE(std::filesystem::exists(site_file("acfj/acf.ts2float")));
    const std::string state = file_bytes(site_file("acfj/state.ts2float"));
    EXPECT_EQ(std::count(state.begin(), state.end(), '\n'), 9);

    // Handed-in series lose their non-finite entries. The window keeps only 1.5 at t0, and the
    // factors start at t0 + 1 with 1.25. So factor_at(t0) is 0, and t0 + 2 gets the last value.
    auto handed = make_unit(nullptr, {series_named("state.ts2float", {{t0, 1.5f}, {plus(t0, 1), inf},
                                                                      {plus(t0, 2), std::nanf("")}}),
                                      series_named("acf.ts2float", {{t0, -inf}, {plus(t0, 1), 1.25f}})});
    c.base->process_tvu(handed.get());
    EXPECT_EQ(TVX_ACFJ_Core::copy_window(), (TVX_TS2Float::Series{{t0, 1.5f}}));
    EXPECT_EQ(TVX_ACFJ_Core::factor_at(t0), 0.0L);
    EXPECT_EQ(TVX_ACFJ_Core::factor_at(plus(t0, 2)), 1.25L);
    // The next save writes only the finite entries, and the restart reads them back as two ratios.
    TVX_ACFJ_Core::add_ratio(plus(t0, 3), 1.0f, 10, hour_s, 6 * hour_s, false);
    EXPECT_EQ(file_bytes(site_file("acfj/state.ts2float")),
              "2012-05-03T10:00:00.000Z\t1.5\n2012-05-03T10:00:03.000Z\t1\n");
    TVX_ACFJ_Core::set_state_files("", "");
    auto restart = make_unit(nullptr, {state_files_conf()});
    c.base->process_tvu(restart.get());
    EXPECT_EQ(texts_of(*restart), Lines{});
    EXPECT_EQ(TVX_ACFJ_Core::copy_window().size(), 2u);
}

TEST_F(Acfj, StateLinesThatDoNotReadCostOnlyThemselves)
{
    // A state or factor file with one odd line between two good ones goes
    // through a restart and the next save: a line that reads is kept (as
    // six significant digits), one that does not is named once and dropped,
    // and what the job then writes reads back whole.
    struct Case {
        const char* value;
        const char* kept;  // as written back; null when the line does not read
    };
    // Values that fit a float read back at six significant digits; 1e-40, below the normal float
    // range, comes back as 9.99995e-41. Values beyond the float range, NaN, the infinities and an
    // empty field are dropped.
    const Case cases[] = {
        {"3.40282e+38", "3.40282e+38"}, {"-3.40282e+38", "-3.40282e+38"}, {"-0.75", "-0.75"},
        {"1e-40", "9.99995e-41"},       {"3.5e38", nullptr},             {"-1e39", nullptr},
        {"599e95", nullptr},            {"nan", nullptr},                {"NaN", nullptr},
        {"inf", nullptr},               {"-inf", nullptr},               {"", nullptr},
    };
    const std::string first = "2012-05-03T10:00:00.000Z\t1.5\n";
    const std::string last = "2012-05-03T10:00:02.000Z\t1.25\n";
    for (const bool factors : {false, true}) {
        const std::string file = factors ? "acfj/acf.ts2float" : "acfj/state.ts2float";
        for (const Case& k : cases) {
            SCOPED_TRACE(file + " " + k.value);
            // Each case starts from a site without the job's directory, so only the file written
            // here exists.
            std::filesystem::remove_all(site_file("acfj"));
            put_file(site_file(file), first + "2012-05-03T10:00:01.000Z\t" + k.value + "\n" + last);
            // A kept line is written back between the two good ones, in its six-digit form.
            const std::string kept = k.kept ? std::string("2012-05-03T10:00:01.000Z\t") + k.kept + "\n" : "";

            // Emptying the process-wide state stands for a restart before the new core reads the
            // file.
            TVX_ACFJ_Core::set_state_files("", "");
            Created c = create_acfj();
            auto restart = make_unit(nullptr, {state_files_conf()});
            c.base->process_tvu(restart.get());
            if (k.kept) {
                EXPECT_EQ(texts_of(*restart), Lines{});
            } else {
                // The warning names the line by its place in the file, and the load still succeeds
                // with the other two lines.
                ASSERT_EQ(texts_of(*restart),
                          Lines{"Cannot read line 2 of ACF state file '" + file + "', 1 of 3 lines skipped"});
                EXPECT_EQ(restart->messages()[0].first, LM_WARNING);
                EXPECT_FALSE(restart->error());
            }
            const Timestamp t0 = at("2012-05-03-10-00-00-000");
            if (factors) {
                // The first line, 1.5 at t0, is the factor in force at t0.
                EXPECT_EQ(TVX_ACFJ_Core::factor_at(t0), 1.5L);
                // Three ratios a second apart: the third is a factor point.
                for (int i = 3; i < 6; ++i)
                    TVX_ACFJ_Core::add_ratio(plus(t0, i), 1.0f, 1, 1.0, 6 * hour_s, false);
                // With min_count 1 and a one-second interval, ratios at 3, 4 and 5 s make one
                // point, at 5 s. The save rewrites the kept lines and leaves out the unreadable
                // one.
                EXPECT_EQ(file_bytes(site_file(file)), first + kept + last + "2012-05-03T10:00:05.000Z\t1\n");
            } else {
                EXPECT_EQ(TVX_ACFJ_Core::copy_window().size(), k.kept ? 3u : 2u);
                // The new ratio at 3 s lies within six hours of the last one at 2 s, so it joins
                // the loaded window.
                TVX_ACFJ_Core::add_ratio(plus(t0, 3), 1.0f, 10, hour_s, 6 * hour_s, false);
                EXPECT_EQ(file_bytes(site_file(file)), first + kept + last + "2012-05-03T10:00:03.000Z\t1\n");
            }

            // The next restart reads everything the save wrote.
            TVX_ACFJ_Core::set_state_files("", "");
            auto again = make_unit(nullptr, {state_files_conf()});
            c.base->process_tvu(again.get());
            // The file just written reads back without a warning: three lines plus the new one
            // when the odd line was kept, two plus the new one otherwise.
            EXPECT_EQ(texts_of(*again), Lines{});
            if (factors)
                EXPECT_EQ(std::unique_ptr<TVX_TS2Float>(TVX_ACFJ_Core::copy_factors())->series().size(),
                          k.kept ? 4u : 3u);
            else
                EXPECT_EQ(TVX_ACFJ_Core::copy_window().size(), k.kept ? 4u : 3u);
        }
    }
}

// --- collection --------------------------------------------------------------------

TEST_F(Acfj, CollectAdmitsTheSelectedVehicles)
{
    const Timestamp t0 = at("2012-05-03-10-00-00-000");
    // Each vehicle has two axles of 80 and 10 kN, so every admitted ratio is 80 / 67.11, from the
    // first axle.
    const auto v = [&](const int& i, const unsigned& subclass, const uint32_t& flags,
                       const int32_t& lane, const std::string& groups) {
        TVX_Vehicle out = acfj_vehicle(plus(t0, i), subclass, {80.0f, 10.0f}, lane);
        out.flags = flags;
        out.axle_groups = groups;
        return out;
    };
    // At offsets 0 to 5 s: a plain 31, a negative 31, an MP 31 in lane 1, a 32 in lane 2, a 5 in
    // lane 1, and a 31 without axles, which is never admitted.
    const std::vector<TVX_Vehicle> traffic = {
        v(0, 31, 0, 0, "11"), v(1, 31, TVX_Vehicle::FLAG_NEG, 0, "11"),
        v(2, 31, TVX_Vehicle::FLAG_MP, 1, "11"), v(3, 32, 0, 2, "12"), v(4, 5, 0, 1, "11"),
        acfj_vehicle(plus(t0, 5), 31, {}, 0)};
    // Each case lists the admitted vehicles by offset in seconds. By default negative and MP
    // vehicles are out, and include_lanes narrows the lanes. select_groups matches axle_groups,
    // and configuration "12" gives subclass 35, which no vehicle here has.
    const struct {
        Lines conf;
        std::vector<int> admitted;
    } cases[] = {
        {{"select_subclasses=31, 32"}, {0, 3}},
        {{"select_subclasses=31", "include_negative=true"}, {0, 1}},
        {{"select_subclasses=31", "include_MP=true"}, {0, 2}},
        {{"select_subclasses=31, 32, 5", "include_lanes=1, 2", "include_MP=true"}, {2, 3, 4}},
        {{"select_groups=11", "include_MP=true", "include_negative=true"}, {0, 1, 2, 4}},
        {{"select_configurations=11, 1"}, {0, 3}},
        {{"select_configurations=12"}, {}},
    };
    for (const auto& k : cases) {
        TVX_ACFJ_Core::set_state_files("", "");
        std::vector<TVX_Vehicle> vehicles = traffic;
        // Mode 1 collects ratios from vehicle pointers.
        Lines lines = {"[global]", "mode=1"};
        lines.insert(lines.end(), k.conf.begin(), k.conf.end());
        Created c = create_acfj();
        auto unit = make_unit(pointers_to(vehicles), {classes_conf(), acfj_conf(lines)});
        c.base->process_tvu(unit.get());
        EXPECT_EQ(texts_of(*unit), Lines{}) << k.conf[0];
        std::vector<int> admitted;
        for (const auto& [when, ratio] : TVX_ACFJ_Core::copy_window()) {
            // Offsets are whole seconds, so the difference in seconds identifies the vehicle.
            admitted.push_back(static_cast<int>(when.sec() - t0.sec()));
            EXPECT_FLOAT_EQ(ratio, 80.0f / 67.11f);
        }
        EXPECT_EQ(admitted, k.admitted) << k.conf[0];
    }

    // The factor a vehicle carries is taken out again.
    TVX_ACFJ_Core::set_state_files("", "");
    std::vector<TVX_Vehicle> corrected = {acfj_vehicle(t0, 31, {70.5f})};
    corrected[0].acf = 1.25f;
    Created c = create_acfj();
    auto unit = make_unit(pointers_to(corrected),
                          {classes_conf(), acfj_conf({"[global]", "mode=1", "select_subclasses=31",
                                                      "expected_W1__kN=60"})});
    c.base->process_tvu(unit.get());
    ASSERT_EQ(TVX_ACFJ_Core::copy_window().size(), 1u);
    // 70.5 * 1.25 / 60 = 1.46875: the factor the vehicle already carries is multiplied back before
    // dividing by expected_W1.
    EXPECT_FLOAT_EQ(TVX_ACFJ_Core::copy_window().begin()->second, 70.5f * 1.25f / 60.0f);
}

// --- modes 1 and 2 ---------------------------------------------------------------------

TEST_F(Acfj, ModeOneReturnsOnlyTheFactorSeries)
{
    const Timestamp t0 = at("2012-05-03-10-00-00-000");
    std::vector<TVX_Vehicle> vehicles;
    // Each first axle is 1.1 times 67.11, so every ratio, and the single factor point, is 1.1.
    for (int i = 0; i < 11; ++i)
        vehicles.push_back(acfj_vehicle(plus(t0, 420.0 * i), 31, {67.11f * 1.1f}));
    Created c = create_acfj();
    auto unit = make_unit(pointers_to(vehicles),
                          {state_files_conf(), acfj_filter({"^2012"}), classes_conf(),
                           acfj_conf({"[global]", "mode=1", "use_filter=true", "select_subclasses=31",
                                      "number_of_vehicles=10", "interval=1"})});
    EXPECT_EQ(c.base->process_tvu(unit.get()), 0);
    // The filter notice went with the clear.
    EXPECT_TRUE(unit->messages().empty());
    EXPECT_FALSE(unit->error());
    // The unit comes back with one list, "data", holding the factor series.
    ASSERT_EQ(unit->lists().size(), 1u);
    ASSERT_EQ((*unit)["data"].size(), 1u);
    const auto* series = dynamic_cast<const TVX_TS2Float*>((*unit)["data"][0]);
    ASSERT_NE(series, nullptr);
    ASSERT_EQ(series->series().size(), 1u);
    EXPECT_EQ(series->series().begin()->first, plus(t0, 4200.0));
    EXPECT_NEAR(series->series().begin()->second, 1.1f, 1e-5f);
    // Collection only: the vehicles and the site stay as they were.
    for (const TVX_Vehicle& v : vehicles) {
        EXPECT_EQ(v.axles[0].corrected_weight, 67.11f * 1.1f);
        EXPECT_EQ(v.opmodule, "");
    }
    // state_files.conf was in the unit, yet mode 1 created no site directory.
    EXPECT_FALSE(std::filesystem::exists(site_file("acfj")));

    // Without a factor point the series comes back empty.
    TVX_ACFJ_Core::set_state_files("", "");
    std::vector<TVX_Vehicle> one = {acfj_vehicle(t0, 31, {70.0f})};
    // A unit of pointers only, handled with the configuration already loaded after the state was
    // emptied. One ratio makes no point, so the returned series is empty.
    auto again = make_unit(pointers_to(one));
    c.base->process_tvu(again.get());
    ASSERT_EQ((*again)["data"].size(), 1u);
    EXPECT_TRUE(dynamic_cast<const TVX_TS2Float*>((*again)["data"][0])->series().empty());
}

TEST_F(Acfj, ModeTwoCorrectsInPlaceAndWritesNtvdPerDay)
{
    const Timestamp t0 = at("2012-05-03-00-00-00-000");
    Created c = create_acfj();
    // A factor 2 from the start of 3 May.
    auto setup = make_unit(nullptr, {series_named("acf.ts2float", {{t0, 2.0f}}), classes_conf(),
                                     acfj_conf({"[global]", "mode=2", "select_subclasses=31"})});
    // The factor of 2 from midnight of 3 May and mode 2 arrive together in one unit of objects.
    c.base->process_tvu(setup.get());
    ASSERT_TRUE(setup->messages().empty());

    std::vector<TVX_Vehicle> vehicles = {
        acfj_vehicle(at("2012-05-03-23-59-59-900"), 35, {80.0f, 20.0f}),
        acfj_vehicle(at("2012-05-04-00-00-00-100"), 5, {10.0f}),
        acfj_vehicle(at("2012-05-02-23-00-00-000"), 35, {80.0f})};
    vehicles[1].acf = 2.0f;  // already corrected with the factor in force
    auto unit = make_unit(pointers_to(vehicles));
    EXPECT_EQ(c.base->process_tvu(unit.get()), 0);
    EXPECT_TRUE(unit->messages().empty());
    // Subclass 35 is not selected, yet its 80 and 20 kN are halved: correction does not depend on
    // the selection lists.
    EXPECT_EQ(vehicles[0].axles[0].corrected_weight, 40.0f);
    EXPECT_EQ(vehicles[0].axles[1].corrected_weight, 10.0f);
    EXPECT_EQ(vehicles[0].acf, 2.0f);
    EXPECT_EQ(vehicles[0].change_state, 2147483647u);
    // r = 1: the weights stay, the vehicle is still marked corrected.
    EXPECT_EQ(vehicles[1].axles[0].corrected_weight, 10.0f);
    // The factor in force divided by the one the vehicle carries, 2 / 2, is 1. The weight stays
    // the same, and acf records 1.
    EXPECT_EQ(vehicles[1].acf, 1.0f);
    EXPECT_EQ(vehicles[1].change_state, 2147483647u);
    // Before the first factor point: untouched but for the module.
    EXPECT_EQ(vehicles[2].axles[0].corrected_weight, 80.0f);
    EXPECT_EQ(vehicles[2].acf, 0.0f);
    EXPECT_EQ(vehicles[2].change_state, 0u);
    for (const TVX_Vehicle& v : vehicles)
        EXPECT_EQ(v.opmodule, "acfj");

    // One NTVD per day, in day order, the vehicles without an event.
    ASSERT_EQ(ntvd_counts(*unit), (std::vector<size_t>{1, 1, 1}));
    // Each file is named after its day's midnight, in the same "-" form that at() reads.
    EXPECT_EQ((*unit)["ntvd"][0]->file_name(), "2012-05-02-00-00-00-000.ntvd");
    EXPECT_EQ((*unit)["ntvd"][1]->file_name(), "2012-05-03-00-00-00-000.ntvd");
    EXPECT_EQ((*unit)["ntvd"][2]->file_name(), "2012-05-04-00-00-00-000.ntvd");
    const TVX_Vehicle written = dynamic_cast<TVX_NTVD*>((*unit)["ntvd"][1])->vehicles()[0];
    EXPECT_EQ(written.axles[0].corrected_weight, 40.0f);
    // Vehicles from pointers have no event, so the written copy has a zero event timestamp.
    EXPECT_EQ(written.event_timestamp(), Timestamp(0, 0));

    // An event in mode 2: nothing happens.
    auto event = make_unit(acfj_event({acfj_vehicle(t0, 35, {80.0f})}));
    // An event in mode 2 is left byte for byte as it was.
    const auto before = core_test::bytes(*event);
    c.base->process_tvu(event.get());
    EXPECT_EQ(core_test::bytes(*event), before);
}

TEST_F(Acfj, WriteCarsFilterAndReclassification)
{
    const Timestamp t0 = at("2012-05-03-00-00-00-000");
    Created c = create_acfj();
    // Before each case, reloads mode 2, the factor of 2 and the classes, with the case's extra
    // settings and an optional filter.
    const auto configure = [&](const Lines& extra, const Lines& filter) {
        Lines lines = {"[global]", "mode=2", "select_subclasses=31"};
        lines.insert(lines.end(), extra.begin(), extra.end());
        std::vector<TVX_Object*> confs = {series_named("acf.ts2float", {{t0, 2.0f}}), classes_conf(),
                                          acfj_conf(lines)};
        if (!filter.empty())
            confs.push_back(acfj_filter(filter));
        auto unit = make_unit(nullptr, confs);
        c.base->process_tvu(unit.get());
    };
    // Every vehicle passes at 10:30 on 3 May with one 80 kN axle, which the factor halves to 40
    // kN.
    const Timestamp ten = at("2012-05-03-10-30-00-000");
    // 40 falls to 5 once its 80 kN are halved; 35 stays heavy.
    const struct {
        unsigned write_cars;
        std::vector<unsigned> subclasses;
        std::vector<unsigned> written;  // subclasses after correction
    } cases[] = {
        {0, {5, 40}, {}},        // heavy before, light after: nothing written
        {0, {5, 35, 40}, {35}},
        {0, {5, 6}, {}},
        {1, {5, 40}, {5, 5}},
        {1, {5, 6}, {}},
        {7, {5, 35}, {5, 35}},
        {2, {5, 6}, {5, 6}},
    };
    // From the table: write_cars 0 writes only vehicles still in class 35 or 40 after correction.
    // Mode 1 writes the subclass-5 vehicles, including a 40 that fell to 5. Modes 2 and 7 write
    // everything, the undefined subclass 6 included.
    for (const auto& k : cases) {
        configure({"write_cars=" + std::to_string(k.write_cars)}, {});
        std::vector<TVX_Vehicle> vehicles;
        for (const unsigned s : k.subclasses)
            vehicles.push_back(acfj_vehicle(ten, s, {80.0f}));
        auto unit = make_unit(pointers_to(vehicles));
        c.base->process_tvu(unit.get());
        std::vector<unsigned> written;
        for (const TVX_Object* o : (*unit)["ntvd"])
            for (const TVX_Vehicle& v : dynamic_cast<const TVX_NTVD*>(o)->vehicles())
                written.push_back(v.subclass);
        EXPECT_EQ(written, k.written) << k.write_cars << " " << k.subclasses.size();
    }

    // The filter sees the time as year-month-day-hour-minute-second.
    configure({"use_filter=true", "write_cars=2"}, {"", "(", "^2012-05-03-10"});
    std::vector<TVX_Vehicle> vehicles;
    for (const char* t : {"2012-05-03-09-59-59-999", "2012-05-03-10-00-00-000",
                          "2012-05-03-10-59-59-999", "2012-05-03-11-00-00-000",
                          "2012-05-04-10-00-00-000"})
        vehicles.push_back(acfj_vehicle(at(t), 35, {80.0f}));
    auto unit = make_unit(pointers_to(vehicles));
    c.base->process_tvu(unit.get());
    // The vehicle of 4 May is filtered out too, so only one day's NTVD remains.
    ASSERT_EQ(ntvd_counts(*unit), (std::vector<size_t>{2}));
    const auto kept = dynamic_cast<TVX_NTVD*>((*unit)["ntvd"][0])->vehicles();
    EXPECT_EQ(kept[0].ts, vehicles[1].ts);
    EXPECT_EQ(kept[1].ts, vehicles[2].ts);

    // The loop message follows the last reclassified vehicle only.
    configure({}, {});
    // Subclass 1 rises to 2 above 10 kN, and 2 falls back to 1 below 1000 kN, so a 40 kN vehicle
    // in either class loops. The pairs put that vehicle first, then last.
    for (const auto& [subclasses, message] :
         std::vector<std::pair<std::vector<unsigned>, bool>>{{{1, 35}, false}, {{35, 1}, true}}) {
        std::vector<TVX_Vehicle> loop;
        for (const unsigned s : subclasses)
            loop.push_back(acfj_vehicle(ten, s, {80.0f}));
        auto u = make_unit(pointers_to(loop));
        c.base->process_tvu(u.get());
        EXPECT_FALSE(u->error());
        if (message) {
            ASSERT_EQ(texts_of(*u), (Lines{"Reclassification inifinite loop, check configuration file!"}));
            // The loop is reported as a notice, not an error, so the unit is not flagged.
            EXPECT_EQ(u->messages()[0].first, LM_NOTICE);
            EXPECT_EQ(u->messages()[0].second.first, "acfj; tolvex_d; TVX_ACFJ_Core::process_event()");
        } else {
            EXPECT_TRUE(u->messages().empty());
        }
    }
}

}  // namespace acfj_test

}  // namespace tvx_acfj_core_test
