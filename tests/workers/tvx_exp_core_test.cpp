// The export core "exp": configuration, dispatch, the event exports and
// corrections, the weigh-amplitude lists and pages, the UDP sample stream
// (received on 127.0.0.1), the exact-axle split and the temperature table,
// each through the core factory on a temporary site.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/core_test.h"
#include "support/event_synth_layout.h"
#include "support/exp_temp_tables.h"
#include "tvx/test_files.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "utils/convert.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_exp_core.h"

namespace tvx_exp_core_test {

namespace {

using namespace event_synth;
using Lines = std::vector<std::string>;

const Timestamp exp_start{1700000000, 0};  // 2023-11-14 22:13:20.000

// Builds the source text that message rows carry for a configuration load: the instance, then
// "tolvex_d", then the loader; the default gives "exp; tolvex_d; TVX_Exp_Core::load_conf()".
std::string exp_load(const std::string& instance = "exp")
{
    return instance + "; tolvex_d; TVX_Exp_Core::load_conf()";
}

// The row expected when a key is missing or does not convert: level 128, with the section and key
// joined by a colon as the caller passes them, e.g. "global:mode" or "max_vehicles:count".
Message_Row exp_refused(const std::string& section_key, const std::string& instance = "exp")
{
    return {128, exp_load(instance), "Missing or invalid value '" + section_key + "' in conf"};
}

// The factory's object is owned by base; core points at the same object seen as the exp core, is
// null when the cast fails, and must not outlive base.
struct Exp_Created {
    std::unique_ptr<TVX_Core_Base> base;
    TVX_Exp_Core* core = nullptr;
};

Exp_Created exp_create(const std::string& instance = "exp")
{
    Exp_Created c;
    // The factory returns a raw pointer, and the unique_ptr takes ownership of it here.
    c.base.reset(tvx_core::factory("exp", instance, "tolvex_d"));
    // The cast yields null if the factory built another core type; the EXPECT only reports that,
    // so callers that dereference core check it first.
    c.core = dynamic_cast<TVX_Exp_Core*>(c.base.get());
    EXPECT_NE(c.core, nullptr);
    return c;
}

// A unit around `data` with "exp.conf" from `lines` (left out when empty).
std::unique_ptr<TVX_TVU> exp_unit(TVX_Object* data, const Lines& lines, const Lines& classes = {})
{
    // Every unit here goes to the core named "exp"; an empty `lines` leaves out "exp.conf", so the
    // core keeps whatever configuration it loaded before.
    return core_unit(data, "exp", lines, classes);
}

// A vehicle of `axles` axles on lane 0 at `t`.
TVX_Vehicle exp_vehicle(const Timestamp& t, const int32_t& lane = 0)
{
    TVX_Vehicle v;
    v.ts = t;
    v.lane = lane;
    // Two axles with a single 3 m spacing between them; the loaded vehicle classes play no part in
    // this vehicle.
    v.axles.resize(2);
    v.spacings = {3.0f};
    // The 20 m/s set here is what exp_state later reads back through velocity() as each detected
    // speed.
    v.set_velocity(20.0f, 512);
    return v;
}

// An event of 8 samples at 512 Hz starting at exp_start + `seconds`, named
// as the stage stores it.
TVX_Event* exp_event(const Block& spec = Block{}, const int& seconds = 0)
{
    // The spec is copied, so the caller's block keeps its own start time.
    Block b = spec;
    // Only whole seconds are added: an offset of 1 names the event "...-21-000" and an offset of 2
    // names it "...-22-000", as the weigh-amplitude lists expect.
    b.start = exp_start + Timestamp(seconds, 0);
    auto* e = new TVX_Event(make_block(b));
    // The path "live/cf/<stem>.event" is what the weigh-amplitude lists and pages print, and what
    // their links are built from.
    e->set_path("live/cf/" + Convert::strip_extension(e->file_name()) + ".event");
    return e;
}

Block exp_small_block()
{
    // Eight samples on one analogue channel with default values, so downsampling by 2 leaves 4
    // samples at 256 Hz.
    Block b;
    b.samples = 8;
    b.analogue = {Block_Channel{}};
    return b;
}

// What the table compares of an event after the core.
struct Exp_Event_State {
    uint32_t rate = 0;
    uint32_t samples = 0;
    size_t detected = 0;
    size_t weighed = 0;
    std::vector<float> detected_speeds;
    // Lane index mapped to its speed and the measurements behind it, copied into a vector so the
    // comparison does not depend on the container the event uses.
    std::map<uint32_t, std::pair<float, std::vector<float>>> lanes;
    bool operator==(const Exp_Event_State&) const = default;
};

// Lets gtest print a state when a comparison fails; for each lane it prints only the number of
// measurements, not their values.
std::ostream& operator<<(std::ostream& out, const Exp_Event_State& s)
{
    out << "{rate " << s.rate << ", samples " << s.samples << ", detected " << s.detected
        << ", weighed " << s.weighed << ", speeds";
    for (const float& v : s.detected_speeds)
        out << " " << v;
    for (const auto& [lane, speed] : s.lanes)
        out << ", lane " << lane << " = " << speed.first << " (" << speed.second.size() << ")";
    return out << "}";
}

Exp_Event_State exp_state(const TVX_Event& e)
{
    Exp_Event_State s;
    s.rate = e.acq_data.sampling_rate();
    s.samples = e.acq_data.samples();
    // Only the counts of the two lists are compared; their vehicles are seen only through the
    // detected speeds below.
    s.detected = e.detected_vehicles.size();
    s.weighed = e.weighed_vehicles.size();
    for (const TVX_Vehicle& v : e.detected_vehicles)
        s.detected_speeds.push_back(v.velocity());
    for (const auto& [lane, speed] : e.speed.lanes())
        s.lanes[lane] = {speed.first, std::vector<float>(speed.second.begin(), speed.second.end())};
    return s;
}

// The objects the core added, per list: file name, then the line of a
// temperature line or the line count of any other.
using Exp_Lists = std::map<std::string, Lines>;

Exp_Lists exp_lists(TVX_TVU& unit)
{
    Exp_Lists out;
    // A key is created only when its list holds an object, so a case that expects {} asserts that
    // the core added nothing to any of the three lists.
    for (const char* list : {"save", "append_lines", "ntvd"})
        for (const TVX_Object* o : unit[list]) {
            const Lines lines = o->object_lines();
            // A single line in "append_lines" is shown as the line itself, for example a
            // temperature line; anything else is reduced to its count, so a one-line ntvd file
            // reads "1 lines".
            out[list].push_back(o->file_name() + ": " +
                                (std::string(list) == "append_lines" && lines.size() == 1
                                     ? lines[0]
                                     : std::to_string(lines.size()) + " lines"));
        }
    return out;
}

// The baseline event of the table: two vehicles detected and weighed, the
// second half a second later, and a lane speed of 20 m/s on lane 1.
TVX_Event* exp_table_event()
{
    TVX_Event* e = exp_event(exp_small_block());
    // The second time is exp_start plus 500000 in the sub-second field, which the
    // fix_vehicle_speed case addresses as "2023-11-14-22-13-20-500".
    for (const Timestamp& t : {exp_start, exp_start + Timestamp(0, 500000)}) {
        e->detected_vehicles.push_back(exp_vehicle(t));
        e->weighed_vehicles.push_back(exp_vehicle(t));
    }
    // Lane 1 carries speed 20 built from the two measurements 19 and 21; this is the entry the
    // fix_lane_speed cases replace.
    e->speed[1] = TVX_Speed::Lane(20.0f, TVX_Speed::Measurements{19.0f, 21.0f});
    return e;
}

// What exp_table_event looks like when no mode changes it: 512 Hz, 8 samples, 2 detected and 2
// weighed vehicles, both at 20 m/s, and lane 1 at 20 from {19, 21}.
const Exp_Event_State exp_untouched{512, 8, 2, 2, {20.0f, 20.0f}, {{1, {20.0f, {19.0f, 21.0f}}}}};

// Starts from exp_untouched and applies one change, so each case states only how its result
// differs from the baseline.
Exp_Event_State exp_with(const std::function<void(Exp_Event_State&)>& change)
{
    Exp_Event_State s = exp_untouched;
    change(s);
    return s;
}

TEST(ExpCore, CreatedByTheFactoryWithItsFiles)
{
    // The instance suffix ":2" does not change the configuration file names that conf_files
    // reports.
    Exp_Created c = exp_create("exp:2");
    ASSERT_NE(c.core, nullptr);
    EXPECT_EQ(TVX_Exp_Core::conf_files("exp:2"), (std::set<std::string>{"exp.conf", "vehicle_classes.conf"}));
    // A fresh core has mode "undefined" and no vehicle classes until a unit brings them.
    EXPECT_EQ(c.core->mode(), "undefined");
    EXPECT_FALSE(c.core->has_vehicle_classes());
}

TEST(ExpCore, TableOfConfigurationsAndEvents)
{
    // The name stem of the event at exp_start; the extract_acqdata case expects its save object to
    // be called "<stem>.txt".
    const std::string ts = "2023-11-14-22-13-20-000";
    struct Case {
        const char* what;
        std::string instance;
        // Each entry is a path relative to the site and the lines of that file; the cases use
        // "../conf/exp.conf" and "../conf/vehicle_classes.conf".
        std::vector<std::pair<std::string, Lines>> confs;  // path, lines
        // A factory rather than an event, so every case gets a fresh event that its own core can
        // change.
        std::function<TVX_Event*()> event;
        Exp_Event_State after;
        Exp_Lists lists;
        std::vector<Message_Row> rows;
    };
    // Wraps lines as the core's own "exp.conf".
    const auto own = [](const Lines& lines) { return std::pair<std::string, Lines>("../conf/exp.conf", lines); };
    // The results show the rules: max_vehicles without a count behaves like count 0 and clears
    // both lists; lane speeds are numbered from 1, so "lane1" sets lane index 0, "lane12" is
    // ignored and "lane0" is refused; fix_vehicle_speed changes only the vehicle whose time
    // matches a key; booleans accept "true" and "TRUE" but refuse "1" and "yes".
    const std::vector<Case> cases = {
        {"no configuration", "exp", {}, exp_table_event, exp_untouched, {}, {}},
        {"disabled", "exp", {own({"[global]", "mode=disabled"})}, exp_table_event, exp_untouched, {}, {}},
        {"exp:2 reads exp.conf", "exp:2", {own({"[global]", "mode=max_vehicles", "[max_vehicles]", "count=1"})},
         exp_table_event, exp_with([](auto& s) { s.detected = s.weighed = 0; s.detected_speeds.clear(); }), {}, {}},
        {"vehicle classes are never the own configuration", "vehicle_classes",
         {{"../conf/vehicle_classes.conf", [] {
               // The class file also names a mode, but the event stays untouched: a mode is taken
               // only from the core's own configuration file.
               Lines l = vehicle_class_lines();
               l.insert(l.end(), {"[global]", "mode=max_vehicles"});
               return l;
           }()}},
         exp_table_event, exp_untouched, {}, {}},
        {"mode missing", "exp", {own({"[global]", "modus=disabled"})}, exp_table_event, exp_untouched, {},
         {exp_refused("global:mode")}},
        {"invalid mode", "exp", {own({"[global]", "mode=export"})}, exp_table_event, exp_untouched, {},
         {{128, exp_load(), "Invalid mode 'export' in conf"}}},
        {"max_vehicles without count", "exp", {own({"[global]", "mode=max_vehicles"})}, exp_table_event,
         exp_with([](auto& s) { s.detected = s.weighed = 0; s.detected_speeds.clear(); }), {}, {}},
        {"max_vehicles, count equal", "exp", {own({"[global]", "mode=max_vehicles", "[max_vehicles]", "count=2"})},
         exp_table_event, exp_untouched, {}, {}},
        {"max_vehicles, count 0, nothing detected", "exp", {own({"[global]", "mode=max_vehicles"})},
         [] {
             // With no vehicle detected, max_vehicles with count 0 leaves the two weighed vehicles
             // in place, so the expected state changes only its detected side.
             TVX_Event* e = exp_table_event();
             e->detected_vehicles.clear();
             return e;
         },
         exp_with([](auto& s) { s.detected = 0; s.detected_speeds.clear(); }), {}, {}},
        {"max_vehicles, count not a number", "exp", {own({"[global]", "mode=max_vehicles", "[max_vehicles]", "count=two"})},
         exp_table_event, exp_untouched, {}, {exp_refused("max_vehicles:count")}},
        {"lane1 fixed, lane12 no lane key", "exp",
         {own({"[global]", "mode=fix_lane_speed", "[fix_lane_speed]", "lane1__m/s=12.5", "lane12__m/s=30"})},
         exp_table_event, exp_with([](auto& s) { s.lanes[0] = {12.5f, {12.5f}}; }), {}, {}},
        {"lane 2 replaced, lane 3 created", "exp",
         {own({"[global]", "mode=fix_lane_speed", "[fix_lane_speed]", "lane2__m/s=-7", "lane3__m/s=8"})},
         exp_table_event, exp_with([](auto& s) { s.lanes = {{1, {-7.0f, {-7.0f}}}, {2, {8.0f, {8.0f}}}}; }), {}, {}},
        {"lane0 has no index", "exp", {own({"[global]", "mode=fix_lane_speed", "[fix_lane_speed]", "lane0__m/s=5"})},
         exp_table_event, exp_untouched, {}, {exp_refused("fix_lane_speed:lane0__m/s")}},
        {"lane speed not a number", "exp",
         {own({"[global]", "mode=fix_lane_speed", "[fix_lane_speed]", "lane1__m/s=5", "lane2__m/s=fast"})},
         exp_table_event, exp_untouched, {}, {exp_refused("fix_lane_speed:lane2__m/s")}},
        {"vehicle speed by time", "exp",
         {own({"[global]", "mode=fix_vehicle_speed", "[fix_vehicle_speed]", "2023-11-14-22-13-20-500__m/s=15",
               "2023-11-14-22-13-21-000__m/s=9"})},
         exp_table_event, exp_with([](auto& s) { s.detected_speeds = {20.0f, 15.0f}; }), {}, {}},
        {"vehicle speed not a number", "exp",
         {own({"[global]", "mode=fix_vehicle_speed", "[fix_vehicle_speed]", "2023-11-14-22-13-20-500__m/s=x"})},
         exp_table_event, exp_untouched, {}, {exp_refused("fix_vehicle_speed:2023-11-14-22-13-20-500__m/s")}},
        {"downsample by 2", "exp", {own({"[global]", "mode=downsample", "[downsample]", "downsample_by=2"})},
         exp_table_event, exp_with([](auto& s) { s.rate = 256; s.samples = 4; }), {}, {}},
        {"downsample by default 1", "exp", {own({"[global]", "mode=downsample"})}, exp_table_event, exp_untouched,
         {}, {}},
        {"downsample by 0", "exp", {own({"[global]", "mode=downsample", "[downsample]", "downsample_by=0"})},
         exp_table_event, exp_untouched, {}, {exp_refused("downsample:downsample_by")}},
        {"no temperatures", "exp", {own({"[global]", "mode=extract_temp_and_volt"})}, exp_table_event,
         exp_untouched,
         {{"append_lines", {"temp_and_volt.txt: 2023,11,14,22,13,20,000\t-273\t-273\t-273\t-273\t-273\t-273\t0"}}},
         {}},
        {"temperatures, ISO time", "exp",
         {own({"[global]", "mode=extract_temp_and_volt", "[extract_temp_and_volt]", "iso_timestamp=true"})},
         [] {
             // The expected line has seven value columns, T1 to T5 and then Ti and Ub; values
             // never set print as -273 for the temperatures, while Ub prints 0 in the case without
             // any readings.
             TVX_Event* e = exp_table_event();
             e->acq_data.temp_and_volt().set("T1", 20.5f);
             e->acq_data.temp_and_volt().set("T5", -3.0f);
             e->acq_data.temp_and_volt().set("Ti", 18.25f);
             e->acq_data.temp_and_volt().set("Ub", 12.125f);
             return e;
         },
         exp_untouched,
         {{"append_lines", {"temp_and_volt.txt: 2023-11-14T22:13:20.000Z\t20.5\t-273\t-273\t-273\t-3\t18.25\t12.125"}}},
         {}},
        {"iso_timestamp not a bool", "exp",
         {own({"[global]", "mode=extract_temp_and_volt", "[extract_temp_and_volt]", "iso_timestamp=yes"})},
         exp_table_event, exp_untouched, {}, {exp_refused("extract_temp_and_volt:iso_timestamp")}},
        {"extract_acqdata", "exp", {own({"[global]", "mode=extract_acqdata"})}, exp_table_event, exp_untouched,
         {{"save", {ts + ".txt: 8 lines"}}}, {}},
        {"extract_acqdata, bad flag", "exp",
         {own({"[global]", "mode=extract_acqdata", "[extract_acqdata]", "include_digital_channels=1"})},
         exp_table_event, exp_untouched, {}, {exp_refused("extract_acqdata:include_digital_channels")}},
        {"vehicles by day", "exp", {own({"[global]", "mode=extract_vehicles"})},
         [] {
             // A third weighed vehicle one day later puts its line in the next day's file; each
             // ntvd file is named after midnight of its day, giving two lines for the 14th and one
             // for the 15th.
             TVX_Event* e = exp_table_event();
             e->weighed_vehicles.push_back(exp_vehicle(exp_start + Timestamp(86400, 0)));
             return e;
         },
         exp_with([](auto& s) { s.weighed = 3; }),
         {{"ntvd", {"2023-11-14-00-00-00-000.ntvd: 2 lines", "2023-11-15-00-00-00-000.ntvd: 1 lines"}}}, {}},
        {"no vehicles to extract", "exp", {own({"[global]", "mode=extract_vehicles"})},
         [] {
             // Without weighed vehicles, extract_vehicles adds no ntvd object at all.
             TVX_Event* e = exp_table_event();
             e->weighed_vehicles.clear();
             return e;
         },
         exp_with([](auto& s) { s.weighed = 0; }), {}, {}},
        {"weigh_amplitude without channels", "exp", {own({"[global]", "mode=weigh_amplitude"})}, exp_table_event,
         exp_untouched, {}, {exp_refused("weigh_amplitude:channels")}},
        {"weigh_amplitude, channel 0", "exp",
         {own({"[global]", "mode=weigh_amplitude", "[weigh_amplitude]", "channels=0"})}, exp_table_event,
         exp_untouched, {}, {exp_refused("weigh_amplitude:channels")}},
    };

    // All files go under a temporary data root with site "s1"; the check after the loop proves
    // that no case wrote below the site's "usr" directory.
    Temp_Dir tmp;
    TVX_FS::set_data_root(tmp.path() + "/sites");
    TVX_FS::set_site("s1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new core for every case, so the mode or the refused state of one case cannot carry
        // into the next.
        Exp_Created created = exp_create(c.instance);
        std::vector<TVX_Object*> confs;
        for (const auto& [path, lines] : c.confs)
            confs.push_back(conf_object(path, lines));
        // The unit carries the event as its data together with the case's configuration objects.
        auto unit = make_unit(c.event(), confs);
        // process_tvu returns 0 even for refused configurations; a refusal shows up only in the
        // unit's messages.
        EXPECT_EQ(created.base->process_tvu(unit.get()), 0);
        EXPECT_EQ(exp_state(*static_cast<TVX_Event*>(unit->data())), c.after);
        EXPECT_EQ(exp_lists(*unit), c.lists);
        // The error flag is expected to be set exactly when the case expects message rows.
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{c.rows, !c.rows.empty()}));
    }
    // No mode ever wrote below the site.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/sites/s1/usr"));
}

TEST(ExpCore, VehicleClassesComeFromTheirOwnObject)
{
    Exp_Created c = exp_create();
    // No exp.conf, only the class lines: the classes load on their own while the mode stays
    // "undefined".
    auto unit = exp_unit(exp_table_event(), {}, vehicle_class_lines());
    c.base->process_tvu(unit.get());
    EXPECT_TRUE(c.core->has_vehicle_classes());
    EXPECT_EQ(c.core->mode(), "undefined");
    // Classes that cannot be built leave the core without any, silently.
    auto bad = exp_unit(exp_table_event(), {}, {"[subclass_10]", "number_of_axles=two"});
    c.base->process_tvu(bad.get());
    EXPECT_FALSE(c.core->has_vehicle_classes());
    EXPECT_TRUE(bad->messages().empty());
}

// A value that does not convert stops the mode's work until a configuration
// loads cleanly; a unit without configuration keeps the last one.
TEST(ExpCore, RefusedValueStopsTheModeUntilAGoodLoad)
{
    Exp_Created c = exp_create();
    // Downsampling by 2 halves the 512 Hz rate to 256, which is how each step below shows whether
    // the mode is still working.
    const Lines by2 = {"[global]", "mode=downsample", "[downsample]", "downsample_by=2"};
    auto good = exp_unit(exp_table_event(), by2);
    c.base->process_tvu(good.get());
    EXPECT_EQ(exp_state(*static_cast<TVX_Event*>(good->data())).rate, 256u);

    // "half" does not convert: the unit reports the refusal and the event stays untouched,
    // although the mode is still downsample.
    auto bad = exp_unit(exp_table_event(), {"[global]", "mode=downsample", "[downsample]", "downsample_by=half"});
    c.base->process_tvu(bad.get());
    EXPECT_EQ(messages_of(*bad), (Unit_Messages{{exp_refused("downsample:downsample_by")}, true}));
    EXPECT_EQ(exp_state(*static_cast<TVX_Event*>(bad->data())), exp_untouched);

    // A unit without configuration keeps the refused state, so this event also passes unchanged.
    auto bare = exp_unit(exp_table_event(), {});
    c.base->process_tvu(bare.get());
    EXPECT_EQ(exp_state(*static_cast<TVX_Event*>(bare->data())), exp_untouched);

    // A configuration without a mode leaves the mode and its state alone.
    auto modeless = exp_unit(exp_table_event(), {"[global]"});
    c.base->process_tvu(modeless.get());
    EXPECT_EQ(exp_state(*static_cast<TVX_Event*>(modeless->data())), exp_untouched);

    // The same good configuration as before loads without messages and brings the downsampling
    // back.
    auto again = exp_unit(exp_table_event(), by2);
    c.base->process_tvu(again.get());
    EXPECT_TRUE(again->messages().empty());
    EXPECT_EQ(exp_state(*static_cast<TVX_Event*>(again->data())).rate, 256u);

    // A [global] section alone after a good load leaves the mode running, so the event is
    // downsampled again.
    auto later = exp_unit(exp_table_event(), {"[global]"});
    c.base->process_tvu(later.get());
    EXPECT_EQ(exp_state(*static_cast<TVX_Event*>(later->data())).rate, 256u);

    // A factor above the event's samples stays the block's own error.
    auto big = exp_unit(exp_table_event(), {"[global]", "mode=downsample", "[downsample]", "downsample_by=9"});
    EXPECT_THROW(c.base->process_tvu(big.get()), std::invalid_argument);
}

TEST(ExpCore, OtherObjectsAndFlushesOutsideTheirModePassUntouched)
{
    Temp_Dir tmp;
    TVX_FS::set_data_root(tmp.path() + "/sites");
    TVX_FS::set_site("s1");
    // "send_udp_data_not" and "undefined" are in the list to cover modes that do nothing with
    // these objects; the messages of the configuration unit are not checked here.
    for (const char* mode : {"max_vehicles", "extract_vehicles", "send_udp_data_not", "undefined"}) {
        SCOPED_TRACE(mode);
        Exp_Created c = exp_create();
        // A unit without data only configures the core.
        auto conf_unit = exp_unit(nullptr, {"[global]", std::string("mode=") + mode});
        c.base->process_tvu(conf_unit.get());
        // A flush message, a bare sample block and a vehicle object: for every listed mode, each
        // of them passes through the core byte for byte.
        for (TVX_Object* o : std::vector<TVX_Object*>{new core_test::Claimed("msg_flush_after_replay"),
                                                       new TVX_ACQ_Data(make_block(exp_small_block())),
                                                       new core_test::Claimed("vehicle")}) {
            auto unit = make_unit(o);
            // A snapshot of the whole unit, so that any change the core makes to it fails the
            // test.
            const auto before = core_test::bytes(*unit);
            EXPECT_EQ(c.base->process_tvu(unit.get()), 0);
            EXPECT_EQ(core_test::bytes(*unit), before);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/sites/s1/usr"));
}

// The sample table: two axle columns from the channels "axle1" and "axle2",
// no header, offsets removed unless ignored, digital columns when asked.
TEST(ExpCore, ExtractAcqdataTable)
{
    Block b;
    // At 4 Hz the three samples fall at 0, 0.25 and 0.5 s, which is the first column of each row.
    b.rate = 4;
    b.samples = 3;
    Block_Channel ch;
    ch.values = {1.5f, 2.0f, 3.0f};
    // An offset of 0.5 from sample 0 on: the values 1.5, 2 and 3 become 1, 1.5 and 2.5 unless
    // ignore_offsets is set.
    ch.offsets = {{0, 0.5f}};
    b.analogue = {ch};
    // The pulse on "axle1" marks only sample 1, so the first axle column reads 1 only in the 0.25
    // s row; "axle2" does not exist and its column stays 0.
    b.digital = {Pulse_Channel{"axle1", Intervals<float>(Intrvl<float>(1.0f, 1.0f))}};
    const struct {
        Lines conf;
        Lines table;
    } cases[] = {
        {{}, {"0\t1\t0\t0", "0.25\t1.5\t1\t0", "0.5\t2.5\t0\t0"}},
        {{"[extract_acqdata]", "ignore_offsets=true"}, {"0\t1.5\t0\t0", "0.25\t2\t1\t0", "0.5\t3\t0\t0"}},
        {{"[extract_acqdata]", "include_digital_channels=TRUE"},
         {"0\t1\t0\t0\t0", "0.25\t1.5\t1\t1\t0", "0.5\t2.5\t0\t0\t0"}},
    };
    // A new core for each case, so one case's extract_acqdata options cannot leak into the next.
    for (const auto& c : cases) {
        Exp_Created core = exp_create();
        Lines lines = {"[global]", "mode=extract_acqdata"};
        lines.insert(lines.end(), c.conf.begin(), c.conf.end());
        auto unit = exp_unit(exp_event(b), lines);
        core.base->process_tvu(unit.get());
        // Exactly one "txt" object goes to the save list, named after the event's start time;
        // nothing is written to disk.
        ASSERT_EQ((*unit)["save"].size(), 1u);
        EXPECT_EQ((*unit)["save"][0]->class_name(), "txt");
        EXPECT_EQ((*unit)["save"][0]->file_name(), "2023-11-14-22-13-20-000.txt");
        EXPECT_EQ((*unit)["save"][0]->object_lines(), c.table);
    }
}

// --- weigh amplitude ------------------------------------------------------

class ExpWeighAmplitude : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every fixture test writes under its own temporary site "s1"; the mode's files land in
        // "<site>/usr/weigh_amplitude".
        TVX_FS::set_data_root(tmp.path() + "/sites");
        TVX_FS::set_site("s1");
    }

    std::string site() const { return tmp.path() + "/sites/s1"; }
    std::string file(const std::string& name) const { return file_bytes(site() + "/usr/weigh_amplitude/" + name); }
    bool has_file(const std::string& name) const
    {
        return std::filesystem::exists(site() + "/usr/weigh_amplitude/" + name);
    }
    // The page link of an event stored at live/cf, placed in its date
    // directories.
    std::string link(const std::string& time) const
    {
        return "file://" + site() + "/live/cf/" + time.substr(0, 10) + "-hh-mm-ss/" + time.substr(0, 13) +
               "-mm-ss/" + time + ".event";
    }
    static std::string page(const std::string& rows)
    {
        // The page is three header lines and one closing line around the rows, so no rows leaves
        // exactly four lines.
        return "<!DOCTYPE HTML PUBLIC -//IETF//DTD HTML//EN><HTML><HEAD><Title>Weigh amplitude</Title></HEAD>"
               "<BODY><h1>Weigh Amplitude</h1>\n"
               "<table cellpadding=5 cellspacing=0 border=1>\n"
               "<tr><th>Amplitude</th><th>Event</th></tr>\n" +
               rows + "</table></BODY></HTML>\n";
    }

    // An event whose channel 1 holds `ch1` less an offset `offset`, channel
    // 2 `ch2` with offset 0, and channel 3 disabled.
    static TVX_Event* amplitude_event(const int& seconds, const std::vector<float>& ch1, const float& offset,
                                      const std::vector<float>& ch2 = {7, 7, 7, 7})
    {
        // Four samples per channel; channel 3 has large values, and because it is disabled they
        // must never show in an amplitude.
        Block b;
        b.samples = 4;
        Block_Channel c1, c2, c3;
        c1.values = ch1;
        c1.offsets = {{0, offset}};
        c2.values = ch2;
        c2.offsets = {{0, 0.0f}};
        c3.values = {50, 60, 70, 80};
        c3.offsets = {{0, 0.0f}};
        c3.disabled = true;
        b.analogue = {c1, c2, c3};
        return exp_event(b, seconds);
    }

    // An empty `conf` sends no exp.conf, so the core runs with the configuration it loaded before;
    // a unit with the error flag set fails the test and prints its messages.
    int run(TVX_Core_Base& core, TVX_Object* data, const Lines& conf = {})
    {
        auto unit = exp_unit(data, conf);
        const int r = core.process_tvu(unit.get());
        EXPECT_FALSE(unit->error()) << messages_of(*unit);
        return r;
    }

    Temp_Dir tmp;
};

TEST_F(ExpWeighAmplitude, ListsAndPagesWithPrefix)
{
    Exp_Created c = exp_create();
    // The prefix goes in front of every file name of the mode, so no unprefixed file may appear.
    const Lines conf = {"[global]", "mode=weigh_amplitude", "[weigh_amplitude]", "channels=1, 3", "prefix=north"};
    // Corrected channel 1: {0, 1, 4, 2}, {0.25, 2.25, 0.75, -0.25}, and the
    // first again; channel 3 is disabled and counts 0.
    run(*c.base, amplitude_event(0, {1, 2, 5, 3}, 1.0f), conf);
    run(*c.base, amplitude_event(1, {0.5f, 2.5f, 1, 0}, 0.25f));
    run(*c.base, amplitude_event(2, {1, 2, 5, 3}, 1.0f));
    // Each event appends one line right away: its name, its amplitude, then the peak of channel 1
    // and then of channel 3, which counts 0 because it is disabled.
    EXPECT_EQ(file("north_max_ch.list"),
              "2023-11-14-22-13-20-000.event\t4\t4\t0\n"
              "2023-11-14-22-13-21-000.event\t2.25\t2.25\t0\n"
              "2023-11-14-22-13-22-000.event\t4\t4\t0\n");
    // The sorted lists and the pages are written only on a flush, never per event.
    EXPECT_FALSE(has_file("north_sorted_by_event.list"));

    // The flush writes both sorted lists and both pages from the records gathered since the
    // section was loaded.
    run(*c.base, new core_test::Claimed("msg_flush_after_replay"));
    const std::string e0 = "live/cf/2023-11-14-22-13-20-000.event";
    const std::string e1 = "live/cf/2023-11-14-22-13-21-000.event";
    const std::string e2 = "live/cf/2023-11-14-22-13-22-000.event";
    // The equal amplitude of the third event stays out of the map.
    EXPECT_EQ(file("north_sorted_by_amplitude.list"), "4\t" + e0 + "\n2.25\t" + e1 + "\n");
    // By event, all three records are kept in the order they came, including the third one with
    // the same amplitude as the first.
    EXPECT_EQ(file("north_sorted_by_event.list"), "4\t" + e0 + "\n2.25\t" + e1 + "\n4\t" + e2 + "\n");
    // One table row: the amplitude, then a link to the event whose text is the event's stored
    // path.
    const auto row = [this](const std::string& a, const std::string& time) {
        return "<tr><td>" + a + "</td><td><a href=" + link(time) + ">live/cf/" + time + ".event</a></td></tr>\n";
    };
    // By amplitude, the rows run from largest to smallest, and the duplicate amplitude is left
    // out.
    EXPECT_EQ(file("north_sorted_by_amplitude.html"),
              page(row("4", "2023-11-14-22-13-20-000") + row("2.25", "2023-11-14-22-13-21-000")));
    EXPECT_EQ(file("north_sorted_by_event.html"),
              page(row("4", "2023-11-14-22-13-20-000") + row("2.25", "2023-11-14-22-13-21-000") +
                   row("4", "2023-11-14-22-13-22-000")));
    EXPECT_EQ(link("2023-11-14-22-13-20-000").rfind("file:///", 0), 0u);
    EXPECT_FALSE(has_file("max_ch.list"));
}

// The amplitude is the peak of the mean of the usable channels, not the
// mean of their peaks.
TEST_F(ExpWeighAmplitude, PeakOfTheMeanSignal)
{
    Exp_Created c = exp_create();
    // Channel 2 is listed twice and channel 3 is disabled, so only channels 1 and 2 form the mean,
    // and channel 2 counts once in it.
    run(*c.base, amplitude_event(0, {1, 2, 5, 3}, 1.0f, {2, 2, 2, 6}),
        {"[global]", "mode=weigh_amplitude", "[weigh_amplitude]", "channels=3,2,1,2"});
    // After the name comes 6, the larger peak of the two usable channels, then the peaks of
    // channels 1, 2 and 3 in that order: 4, 6 and 0.
    EXPECT_EQ(file("max_ch.list"), "2023-11-14-22-13-20-000.event\t6\t4\t6\t0\n");
    ASSERT_EQ(c.core->amplitude_sequence().size(), 1u);
    // The recorded amplitude is the peak of the mean signal: (0 + 2, 1 + 2, 4 + 2, 2 + 6) / 2 =
    // (1, 1.5, 3, 4), peak 4, smaller than the largest single peak of 6.
    EXPECT_FLOAT_EQ(c.core->amplitude_sequence()[0].first, 4.0f);  // max {2, 3, 6, 8} / 2
}

// Records last until the section is loaded again; a flush before any event
// leaves empty lists and pages of their four fixed lines.
TEST_F(ExpWeighAmplitude, RecordsLastUntilTheSectionIsLoadedAgain)
{
    Exp_Created c = exp_create();
    const Lines conf = {"[global]", "mode=weigh_amplitude", "[weigh_amplitude]", "channels=1"};
    // A flush that also loads the section, with no event yet: all four outputs are written empty,
    // and max_ch.list does not exist because no event came.
    run(*c.base, new core_test::Claimed("msg_flush_after_replay"), conf);
    EXPECT_EQ(file("sorted_by_amplitude.list"), "");
    EXPECT_EQ(file("sorted_by_event.list"), "");
    EXPECT_EQ(file("sorted_by_amplitude.html"), page(""));
    EXPECT_EQ(file("sorted_by_event.html"), page(""));
    EXPECT_FALSE(has_file("max_ch.list"));

    // Records add up across flushes: the second flush lists both events, not just the one that
    // came after the first flush.
    run(*c.base, amplitude_event(0, {1, 2, 5, 3}, 1.0f));
    run(*c.base, new core_test::Claimed("msg_flush_after_replay"));
    run(*c.base, amplitude_event(1, {0.5f, 2.5f, 1, 0}, 0.25f));
    run(*c.base, new core_test::Claimed("msg_flush_after_replay"));
    EXPECT_EQ(file("sorted_by_event.list"),
              "4\tlive/cf/2023-11-14-22-13-20-000.event\n2.25\tlive/cf/2023-11-14-22-13-21-000.event\n");

    // Loading the section again starts the records afresh: the next flush
    // empties the lists it wrote before.
    run(*c.base, new core_test::Claimed("msg_flush_after_replay"), conf);
    EXPECT_EQ(file("sorted_by_amplitude.list"), "");
    EXPECT_EQ(file("sorted_by_event.html"), page(""));
    // max_ch.list is not reset by the reload; it keeps the lines of both earlier events.
    EXPECT_EQ(file("max_ch.list"), "2023-11-14-22-13-20-000.event\t4\t4\n2023-11-14-22-13-21-000.event\t2.25\t2.25\n");
}

TEST_F(ExpWeighAmplitude, UnusableChannelsOnlyWriteTheLine)
{
    Exp_Created c = exp_create();
    // Channel 2 without offsets is unusable here, channel 3 is disabled.
    Block b;
    b.samples = 2;
    b.analogue.resize(3);
    b.analogue[0].values = {1, 2};
    b.analogue[2].values = {3, 4};
    b.analogue[2].offsets = {{0, 0.0f}};
    b.analogue[2].disabled = true;
    // Neither listed channel is usable, so the line shows 0 for the amplitude and for both
    // channels.
    run(*c.base, exp_event(b), {"[global]", "mode=weigh_amplitude", "[weigh_amplitude]", "channels=1,3"});
    EXPECT_EQ(file("max_ch.list"), "2023-11-14-22-13-20-000.event\t0\t0\t0\n");
    // No record is kept for such an event, so it would not appear in the sorted lists at a flush.
    EXPECT_TRUE(c.core->amplitude_sequence().empty());
    // A channel the block does not have is the block's own error.
    auto unit = exp_unit(exp_event(b), {"[global]", "mode=weigh_amplitude", "[weigh_amplitude]", "channels=4"});
    EXPECT_THROW(c.base->process_tvu(unit.get()), std::out_of_range);
}

// --- send_udp_data -------------------------------------------------------------

const std::string stream_load = "exp; tolvex_d; TVX_Exp_Core::load_conf()";

struct Stream_Core {
    std::unique_ptr<TVX_Core_Base> base;
    TVX_Exp_Core* core = nullptr;
};

Stream_Core stream_core()
{
    Stream_Core c;
    // The same as exp_create with instance "exp"; every stream, split and table test builds its
    // core this way.
    c.base.reset(tvx_core::factory("exp", "exp", "tolvex_d"));
    c.core = dynamic_cast<TVX_Exp_Core*>(c.base.get());
    EXPECT_NE(c.core, nullptr);
    return c;
}

// A datagram socket on 127.0.0.1 at a port the system picks.
class Stream_Receiver {
public:
    Stream_Receiver()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Asks for an 8 MiB receive buffer so that a burst of 512 datagrams is held until
        // receive() reads them.
        const int buffer = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        // The zeroed address leaves port 0, so bind lets the system pick the port, and getsockname
        // reads back which one it chose.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // The socket's result is checked only here; short-circuiting means bind runs only on a
        // valid descriptor.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("cannot bind a datagram socket on 127.0.0.1");
        port_ = ntohs(a.sin_port);
    }
    ~Stream_Receiver() { ::close(fd_); }
    Stream_Receiver(const Stream_Receiver&) = delete;
    Stream_Receiver& operator=(const Stream_Receiver&) = delete;

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    // Datagrams until `count` came or nothing came for `quiet`.
    std::vector<std::string> receive(const size_t& count,
                                     const std::chrono::milliseconds& quiet = std::chrono::milliseconds(2000))
    {
        std::vector<std::string> out;
        // 64 KiB holds any datagram that IPv4 can deliver, so no datagram is cut short.
        std::vector<char> buffer(1 << 16);
        while (out.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            // Stops when nothing arrives for `quiet` milliseconds or poll fails; asking for one
            // more datagram than expected makes the call wait out that time and shows that no
            // extra datagram came.
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0)
                break;
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n < 0)
                break;
            out.emplace_back(buffer.data(), static_cast<size_t>(n));
        }
        return out;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

uint32_t stream_le32(const std::string& d, const size_t& at)
{
    // Reads four bytes as an unsigned little-endian word, low byte first; each char is made
    // unsigned so that bytes of 0x80 and above do not sign-extend.
    return static_cast<uint32_t>(static_cast<unsigned char>(d[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24;
}

float stream_float(const std::string& d, const size_t& at)
{
    // memcpy moves the bits into the float without breaking aliasing rules.
    const uint32_t bits = stream_le32(d, at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

size_t stream_open_descriptors()
{
    size_t n = 0;
    // The iterator holds a descriptor of its own while it counts, but it does so on every call, so
    // the tests compare only differences between counts.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// A block of `channels` channels whose sample i of channel j is
// 100 j + i / 8, with an offset entry that must not be removed.
TVX_ACQ_Data stream_block(const size_t& channels, const uint32_t& samples, const int32_t& number)
{
    Block b;
    b.samples = samples;
    b.number = number;
    for (size_t j = 0; j < channels; ++j) {
        Block_Channel c;
        // For example, channel 2 at sample 16 is 200 + 2 = 202; the datagrams must carry exactly
        // these values.
        c.at = [j](size_t i) { return static_cast<float>(100.0 * j + i / 8.0); };
        // The offset of 50 must not be subtracted: the expected datagram values are the raw
        // values.
        c.offsets = {{0, 50.0f}};
        // Channel index 1 is disabled, yet its values are still expected in every datagram.
        c.disabled = j == 1;
        b.analogue.push_back(c);
    }
    return make_block(b);
}

Lines stream_conf(const std::string& host)
{
    return {"[global]", "mode=send_udp_data", "[send_udp_data]", "host=" + host};
}

void stream_expect_datagrams(const std::vector<std::string>& got, const size_t& channels, const uint32_t& samples,
                             const double& first_second)
{
    // One datagram per sample, no more and no fewer.
    ASSERT_EQ(got.size(), samples);
    for (uint32_t i = 0; i < samples; ++i) {
        const std::string& d = got[i];
        // A 4-byte fixed marker, then the sample time as a float, then one float per channel, all
        // little-endian; with 3 channels that makes 8 + 12 = 20 bytes.
        ASSERT_EQ(d.size(), 8 + 4 * channels) << "datagram " << i;
        ASSERT_EQ(d.substr(0, 4), std::string("\xDC\xFE\x00\x00", 4));
        // Sample times rise by 1 / 512 s from the first one the caller gives, which the tests take
        // from the block's number.
        EXPECT_EQ(stream_float(d, 4), static_cast<float>(first_second + i / 512.0)) << "datagram " << i;
        for (size_t j = 0; j < channels; ++j)
            EXPECT_EQ(stream_float(d, 8 + 4 * j), static_cast<float>(100.0 * j + i / 8.0)) << "datagram " << i;
    }
}

TEST(ExpStream, OneDatagramPerSampleOfABlock)
{
    Stream_Receiver receiver;
    Stream_Core c = stream_core();
    // The configuration comes in the same unit as the block it streams.
    auto unit = make_unit(new TVX_ACQ_Data(stream_block(3, 512, 10)), {conf_object("exp.conf", stream_conf(receiver.host()))});
    EXPECT_EQ(c.base->process_tvu(unit.get()), 0);
    EXPECT_TRUE(unit->messages().empty()) << messages_of(*unit);
    // 513 requested: the quiet wait after the 512th datagram proves that no extra datagram
    // followed.
    const std::vector<std::string> got = receiver.receive(513, std::chrono::milliseconds(500));
    stream_expect_datagrams(got, 3, 512, 10.0);
    EXPECT_EQ(stream_float(got.front(), 4), 10.0f);
    // The last of the 512 samples is at 10 + 511 / 512.
    EXPECT_EQ(stream_float(got.back(), 4), static_cast<float>(10.0 + 511.0 / 512.0));
}

// Events send their block; more than 32 channels make longer datagrams.
TEST(ExpStream, EventsAndManyChannels)
{
    Stream_Receiver receiver;
    Stream_Core c = stream_core();
    // Configuring first and then sending an event without configuration shows that the socket
    // stays open between units.
    auto conf = make_unit(nullptr, {conf_object("exp.conf", stream_conf(receiver.host()))});
    c.base->process_tvu(conf.get());
    auto unit = make_unit(new TVX_Event(stream_block(40, 64, 3)));
    c.base->process_tvu(unit.get());
    EXPECT_TRUE(unit->messages().empty()) << messages_of(*unit);
    // Forty channels give 8 + 160 = 168 bytes per datagram.
    stream_expect_datagrams(receiver.receive(65, std::chrono::milliseconds(500)), 40, 64, 3.0);
}

// Reloading closes the socket of the load before; the core's end closes
// its own.
TEST(ExpStream, ReloadsKeepTheDescriptors)
{
    Stream_Receiver receiver;
    // Counted after the receiver opened its socket, so the core's socket is the only difference
    // expected.
    const size_t before = stream_open_descriptors();
    {
        Stream_Core c = stream_core();
        // Twenty reloads with the same host still leave just one extra descriptor.
        for (int k = 0; k < 20; ++k) {
            auto unit = make_unit(nullptr, {conf_object("exp.conf", stream_conf(receiver.host()))});
            c.base->process_tvu(unit.get());
            ASSERT_TRUE(c.core->udp_open());
        }
        EXPECT_EQ(stream_open_descriptors(), before + 1);
        // A host without a port is refused, and that closes the socket the previous load opened.
        auto refused = make_unit(nullptr, {conf_object("exp.conf", stream_conf("127.0.0.1"))});
        c.base->process_tvu(refused.get());
        EXPECT_EQ(stream_open_descriptors(), before);
        // A good load after the refusal opens a socket again; leaving the scope destroys the core,
        // which brings the count back to the starting value.
        c.base->process_tvu(make_unit(nullptr, {conf_object("exp.conf", stream_conf(receiver.host()))}).get());
        EXPECT_EQ(stream_open_descriptors(), before + 1);
    }
    EXPECT_EQ(stream_open_descriptors(), before);
}

TEST(ExpStream, RefusedHostsSendNothing)
{
    Stream_Receiver receiver;
    const Message_Row refused{128, stream_load, "Missing or invalid value for 'send_udp_data:host' in conf"};
    const std::string port = receiver.host().substr(10);
    // Refused in turn: no port, a third field, a port that is not a number, a negative port, a
    // port above 65535, no address, and no host key at all.
    const std::vector<Lines> confs = {
        stream_conf("127.0.0.1"),
        stream_conf("127.0.0.1:" + port + ":1"),
        stream_conf("127.0.0.1:port"),
        stream_conf("127.0.0.1:-1"),
        stream_conf("127.0.0.1:70000"),
        stream_conf(":" + port),
        {"[global]", "mode=send_udp_data"},
    };
    for (const Lines& lines : confs) {
        SCOPED_TRACE(lines.back());
        Stream_Core c = stream_core();
        auto unit = make_unit(new TVX_ACQ_Data(stream_block(2, 8, 1)), {conf_object("exp.conf", lines)});
        EXPECT_EQ(c.base->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{{refused}, true}));
        // The mode is set even though the host is refused; only the socket stays closed.
        EXPECT_EQ(c.core->mode(), "send_udp_data");
        EXPECT_FALSE(c.core->udp_open());
        auto later = make_unit(new TVX_Event(stream_block(2, 8, 1)));
        c.base->process_tvu(later.get());
        // A later event with the refused host neither sends nor reports anything.
        EXPECT_TRUE(later->messages().empty());
    }
    // One short wait after all cases shows that none of them sent a datagram.
    EXPECT_TRUE(receiver.receive(1, std::chrono::milliseconds(100)).empty());
}

// A datagram the system will not send is reported without the error flag,
// and the stream goes on.
TEST(ExpStream, ShortSendsAreReported)
{
    Stream_Receiver receiver;
    Stream_Core c = stream_core();
    // 8 + 4 x 16400 bytes pass the largest datagram IPv4 carries.
    TVX_ACQ_Data block(512, 16400, 0, 2, 0);
    block.set_timestamp(0, Timestamp(1700000000, 0), 3600);
    auto unit = make_unit(new TVX_ACQ_Data(block), {conf_object("exp.conf", stream_conf(receiver.host()))});
    c.base->process_tvu(unit.get());
    const Message_Row row{128, "exp; tolvex_d; TVX_Exp_Core::send_UDP_data()",
                          "Could not send UDP data: " + std::to_string(EMSGSIZE)};
    // Each datagram that fails adds one row with EMSGSIZE; there are two here, and the unit's
    // error flag stays clear.
    EXPECT_EQ(messages_of(*unit), (Unit_Messages{{row, row}, false}));
}

// Without a socket the configuration still loads, and every datagram is
// reported as not sent.
TEST(ExpStream, SocketThatCannotOpen)
{
    Stream_Receiver receiver;
    Stream_Core c = stream_core();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit none = old;
    // The lowest free descriptor number: the first load's socket takes it.
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    // A first load, with descriptors to spare, walks the same code as the
    // reload below; the sanitizers' own checks, which need descriptors of
    // their own, are then settled before none is left.
    auto first = make_unit(nullptr, {conf_object("exp.conf", stream_conf(receiver.host()))});
    // The first load runs while descriptors are still free, so the socket takes the number found
    // above.
    c.base->process_tvu(first.get());
    ASSERT_TRUE(c.core->udp_open());
    // Descriptors must be below the limit, so with the limit set to that number no new descriptor
    // can be opened.
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // The reload closes the first socket, whose number is now out of reach.
    auto unit = make_unit(nullptr, {conf_object("exp.conf", stream_conf(receiver.host()))});
    // The reload closes the old socket but cannot open a new one, so it reports that no data will
    // be sent; the limit is restored right away for the rest of the tests.
    c.base->process_tvu(unit.get());
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(messages_of(*unit),
              (Unit_Messages{{{128, stream_load, "Cannot open DGRAM, will not send UDP data"}}, true}));
    EXPECT_FALSE(c.core->udp_open());
    auto data = make_unit(new TVX_ACQ_Data(stream_block(2, 2, 1)));
    c.base->process_tvu(data.get());
    const Message_Row row{128, "exp; tolvex_d; TVX_Exp_Core::send_UDP_data()",
                          "Could not send UDP data: " + std::to_string(EBADF)};
    // With no socket, each of the two samples reports EBADF, the error flag stays clear, and the
    // receiver gets nothing.
    EXPECT_EQ(messages_of(*data), (Unit_Messages{{row, row}, false}));
    EXPECT_TRUE(receiver.receive(1, std::chrono::milliseconds(100)).empty());
}

// --- split_exact_axle ------------------------------------------------------------

// A vehicle at 20 m/s whose axles stand at the given distances from the
// first, with its axle-group string as detection left it.
TVX_Vehicle split_vehicle(const std::vector<float>& at, const std::string& groups)
{
    TVX_Vehicle v;
    v.lane = 0;
    v.ts = Timestamp(1700000000, 0);
    for (const float& x : at) {
        TVX_Axle a;
        // Axle times are in samples: the distance at 20 m/s becomes seconds, times 512 Hz, from
        // sample 100; for example 3 m gives 100 + 76.8 = 176.8.
        a.time = 100.0f + x / 20.0f * 512.0f;
        v.axles.push_back(a);
    }
    for (size_t i = 1; i < at.size(); ++i)
        v.spacings.push_back(at[i] - at[i - 1]);
    v.axle_groups = groups;
    // The rate 512 matches the one used for the axle times above.
    v.set_velocity(20.0f, 512);
    return v;
}

std::vector<float> split_times(const TVX_Vehicle& v)
{
    std::vector<float> t;
    for (const TVX_Axle& a : v.axles)
        t.push_back(a.time);
    return t;
}

std::vector<float> split_expected_times(const std::vector<float>& at)
{
    std::vector<float> t;
    for (const float& x : at)
        t.push_back(100.0f + x / 20.0f * 512.0f);
    return t;
}

void split_expect_times(const std::vector<float>& got, const std::vector<float>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-3) << "axle " << i + 1;
}

TVX_Event* split_event(const std::vector<TVX_Vehicle>& vehicles)
{
    Block b;
    b.samples = 16;
    // Both lists hold copies of the same vehicles; the split works on the detected list and
    // empties the weighed one.
    auto* e = new TVX_Event(make_block(b));
    e->detected_vehicles = vehicles;
    e->weighed_vehicles = vehicles;
    return e;
}

Lines split_conf(const Lines& keys)
{
    // grp, id, count, distance__m and the limit lists all go in the [split_exact_axle] section.
    Lines l = {"[global]", "mode=split_exact_axle", "[split_exact_axle]"};
    l.insert(l.end(), keys.begin(), keys.end());
    return l;
}

TEST(ExpSplit, MergedAxleBecomesTwoOrThree)
{
    // 22 with axle 2 of a tandem merged into one: 0, 3.0, 8.0, 9.5 m.
    const std::vector<float> at = {0.0f, 3.0f, 8.0f, 9.5f};
    // With distance 1.2, count 2 puts two axles at 3.0 ± 0.6 and count 3 puts three at 3.0 − 1.2,
    // 3.0 and 3.0 + 1.2; the limits 3, 5 and 1.5 equal the spacings exactly and still allow the
    // split.
    const struct {
        const char* what;
        Lines keys;
        std::vector<float> after;  // metres from the first axle's old place
    } cases[] = {
        {"count 2", {"grp=22", "id=2", "count=2", "distance__m=1.2"}, {0.0f, 2.4f, 3.6f, 8.0f, 9.5f}},
        {"count 3", {"grp=22", "id=2", "count=3", "distance__m=1.2"}, {0.0f, 1.8f, 3.0f, 4.2f, 8.0f, 9.5f}},
        {"configured limits, ends inside", {"grp=22", "id=2", "count=2", "distance__m=1.2",
                                            "min_axle_distance__m=3, 5, 1.5", "max_axle_distance__m=3,5,1.5"},
         {0.0f, 2.4f, 3.6f, 8.0f, 9.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stream_Core core = stream_core();
        // The second vehicle, with groups "112", does not match grp=22 and must come through
        // unchanged.
        auto unit = core_unit(split_event({split_vehicle(at, "22"), split_vehicle({0.0f, 3.0f, 8.0f, 9.3f}, "112")}),
                              "exp", split_conf(c.keys), vehicle_class_lines());
        EXPECT_EQ(core.base->process_tvu(unit.get()), 0);
        EXPECT_TRUE(unit->messages().empty()) << messages_of(*unit);
        const TVX_Event& e = *static_cast<TVX_Event*>(unit->data());
        // Every case empties the weighed list, even though only one vehicle was split.
        EXPECT_TRUE(e.weighed_vehicles.empty());
        ASSERT_EQ(e.detected_vehicles.size(), 2u);
        split_expect_times(split_times(e.detected_vehicles[0]), split_expected_times(c.after));
        split_expect_times(split_times(e.detected_vehicles[1]), split_expected_times({0.0f, 3.0f, 8.0f, 9.3f}));
        EXPECT_EQ(e.detected_vehicles[1].axle_groups, "112");
    }
}

// Vehicles outside the limits stay: the default minimum is 0.5 d + 0.01 for
// two axles, d + 0.01 for three; the maximum the classes' axle distance.
TEST(ExpSplit, LimitsKeepVehicles)
{
    // With distance 1.2 the default minimum is 0.61 for count 2 and 1.21 for count 3; the last
    // spacing in these cases is 0.6, 0.62, 1.2 and 1.3 (the 8 m case has 1.3 as well), and one
    // case has a middle spacing of 8.5.
    const struct {
        const char* what;
        Lines keys;
        std::vector<float> at;
        bool split;
    } cases[] = {
        {"below 0.61", {"grp=22", "id=2", "count=2", "distance__m=1.2"}, {0.0f, 3.0f, 8.0f, 8.6f}, false},
        {"above 0.61", {"grp=22", "id=2", "count=2", "distance__m=1.2"}, {0.0f, 3.0f, 8.0f, 8.62f}, true},
        {"below 1.21", {"grp=22", "id=2", "count=3", "distance__m=1.2"}, {0.0f, 3.0f, 8.0f, 9.2f}, false},
        {"above the classes' 8 m", {"grp=22", "id=2", "count=2", "distance__m=1.2"}, {0.0f, 3.0f, 11.5f, 12.8f}, false},
        {"configured maximum", {"grp=22", "id=2", "count=2", "distance__m=1.2", "min_axle_distance__m=1,1,1",
                                "max_axle_distance__m=4,4,4"}, {0.0f, 3.0f, 8.0f, 9.3f}, false},
        {"lists of another length", {"grp=22", "id=2", "count=2", "distance__m=1.2", "min_axle_distance__m=1,1",
                                     "max_axle_distance__m=9,9"}, {0.0f, 3.0f, 8.0f, 9.3f}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stream_Core core = stream_core();
        // The vehicle classes supply the default maximum, 8 m in the class lines used here.
        auto unit = core_unit(split_event({split_vehicle(c.at, "22")}), "exp", split_conf(c.keys),
                              vehicle_class_lines());
        core.base->process_tvu(unit.get());
        // A vehicle outside the limits is kept as it was, without any message.
        EXPECT_TRUE(unit->messages().empty()) << messages_of(*unit);
        const TVX_Event& e = *static_cast<TVX_Event*>(unit->data());
        ASSERT_EQ(e.detected_vehicles.size(), 1u);
        // A split adds one axle, giving 5 instead of 4.
        EXPECT_EQ(e.detected_vehicles[0].axles.size(), c.split ? 5u : 4u);
    }
}

TEST(ExpSplit, RefusedConfigurationsAndMissingClasses)
{
    // Every refused split configuration gives this same row naming 'split_exact_axle:id',
    // whichever key is at fault.
    const Message_Row refused{128, stream_load, "Missing or invalid values for 'split_exact_axle:id' in conf"};
    const std::vector<float> at = {0.0f, 3.0f, 8.0f, 9.3f};
    const struct {
        const char* what;
        Lines keys;
        bool with_classes;
        std::vector<Message_Row> rows;
        bool weighed_emptied;
    } cases[] = {
        {"count 4", {"grp=22", "id=2", "count=4", "distance__m=1.2"}, true, {refused}, true},
        {"no distance", {"grp=22", "id=2", "count=2"}, true, {refused}, true},
        {"no group", {"id=2", "count=2", "distance__m=1.2"}, true, {refused}, true},
        {"axle 0", {"grp=22", "id=0", "count=2", "distance__m=1.2"}, true, {refused}, true},
        {"lists of two lengths", {"grp=22", "id=2", "count=2", "distance__m=1.2", "min_axle_distance__m=1,1,1"},
         true, {refused}, true},
        {"id not a number", {"grp=22", "id=two", "count=2", "distance__m=1.2"}, true, {refused}, false},
        {"distance not a number", {"grp=22", "id=2", "count=2", "distance__m=1.2m"}, true, {refused}, false},
        {"no vehicle classes", {"grp=22", "id=2", "count=2", "distance__m=1.2"}, false,
         {{128, "exp; tolvex_d; TVX_Exp_Core::split_exact_axle()", "Missoing 'vehicle_classes.conf'"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stream_Core core = stream_core();
        auto unit = core_unit(split_event({split_vehicle(at, "22")}), "exp", split_conf(c.keys),
                              c.with_classes ? vehicle_class_lines() : Lines{});
        core.base->process_tvu(unit.get());
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{c.rows, true}));
        // Even a refused split configuration sets the mode.
        EXPECT_EQ(core.core->mode(), "split_exact_axle");
        const TVX_Event& e = *static_cast<TVX_Event*>(unit->data());
        EXPECT_EQ(e.weighed_vehicles.empty(), c.weighed_emptied);
        ASSERT_EQ(e.detected_vehicles.size(), 1u);
        split_expect_times(split_times(e.detected_vehicles[0]), split_expected_times(at));
    }
}

// --- set_temp -------------------------------------------------------------------

class ExpTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        TVX_FS::set_data_root(tmp.path() + "/sites");
        TVX_FS::set_site("s1");
    }
    // The file goes into the site's "conf" directory, which load() names by a path relative to the
    // site.
    void table(const std::string& text) { put_file(tmp.path() + "/sites/s1/conf/temps.csv", text); }

    // Loads the table, then runs an event starting at `start` with T2 and
    // Ub set; returns the event's readings.
    TVX_Temp_And_Volt::Readings at(Stream_Core& c, const Timestamp& start, Unit_Messages* messages = nullptr)
    {
        Block b;
        b.samples = 4;
        b.start = start;
        b.readings = {{"T2", 5.0f}, {"Ub", 12.0f}};
        auto unit = make_unit(new TVX_Event(make_block(b)));
        c.base->process_tvu(unit.get());
        if (messages)
            *messages = messages_of(*unit);
        return static_cast<TVX_Event*>(unit->data())->acq_data.temp_and_volt().readings();
    }
    Unit_Messages load(Stream_Core& c, const std::string& file = "conf/temps.csv")
    {
        // Only the file name is configured; a relative name is taken from the site.
        auto unit = make_unit(nullptr, {conf_object("exp.conf", {"[global]", "mode=set_temp", "[set_temp]",
                                                                   "filename=" + file})});
        c.base->process_tvu(unit.get());
        return messages_of(*unit);
    }

    Temp_Dir tmp;
};

const Timestamp table_midnight(1699920000, 0);  // 2023-11-14 00:00:00

TEST_F(ExpTable, InterpolatedAtTheBlockStart)
{
    table(exp_temp_tables::two_rows);
    Stream_Core c = stream_core();
    EXPECT_TRUE(load(c).rows.empty());
    // Each row's time becomes seconds since the epoch: midnight and one hour later.
    EXPECT_EQ(c.core->table_times(), (std::vector<double>{1699920000.0, 1699923600.0}));
    using R = TVX_Temp_And_Volt::Readings;
    // Halfway between the two rows gives T1 = (10 + 20) / 2 = 15; T2 and Ub keep the event's own
    // values.
    EXPECT_EQ(at(c, table_midnight + Timestamp(1800, 0)), (R{{"T1", 15.0f}, {"T2", 5.0f}, {"Ub", 12.0f}}));
    // Before the first row, the first row's value holds; after the last row, the last row's value
    // holds.
    EXPECT_EQ(at(c, table_midnight - Timestamp(60, 0)), (R{{"T1", 10.0f}, {"T2", 5.0f}, {"Ub", 12.0f}}));
    EXPECT_EQ(at(c, table_midnight + Timestamp(7200, 0)), (R{{"T1", 20.0f}, {"T2", 5.0f}, {"Ub", 12.0f}}));
}

TEST_F(ExpTable, FiveColumnsAndOneRow)
{
    table(exp_temp_tables::five_columns);
    Stream_Core c = stream_core();
    EXPECT_TRUE(load(c).rows.empty());
    using R = TVX_Temp_And_Volt::Readings;
    // Five columns fill T1 to T5, replacing the event's T2; Ub is left as the event had it.
    EXPECT_EQ(at(c, table_midnight + Timestamp(1, 0)),
              (R{{"T1", 1.0f}, {"T2", 2.0f}, {"T3", 3.0f}, {"T4", 4.0f}, {"T5", 5.5f}, {"Ub", 12.0f}}));
}

TEST_F(ExpTable, BadTablesLeaveNoTable)
{
    const std::string file = "conf/temps.csv";
    const std::string prefix = "Illegal or missing filename or contents thereof: ";
    const struct {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"seven fields, then two", "a,b,c,d,e,f,g\n2023-11-14 00:00:00,10\n",
         "Inconsistent number of fields in line '2023-11-14 00:00:00,10' in file '" + file + "'"},
        {"one field", "2023-11-14 00:00:00,1\n2023-11-14 01:00:00\n",
         "Inconsistent number of fields in line '2023-11-14 01:00:00' in file '" + file + "'"},
        {"seven fields on a row", "2023-11-14 00:00:00,1,2,3,4,5,6\n2023-11-14 01:00:00,1,2,3,4,5,6\n",
         "Illegal number of fields in line '2023-11-14 01:00:00,1,2,3,4,5,6' in file '" + file + "'"},
        {"a bad value after good rows", "2023-11-14 00:00:00,1\n2023-11-14 01:00:00,2\n2023-11-14 02:00:00,warm\n",
         "float Convert::str2float(const std::string&)"},
        {"times not rising", "2023-11-14 00:00:00,1\n2023-11-14 00:00:00,2\n",
         "Times do not increase in line '2023-11-14 00:00:00,2' in file '" + file + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        table(c.text);
        Stream_Core core = stream_core();
        // The good single-row table, loaded first, must be gone after the bad load.
        table("2023-11-14 00:00:00,7\n");
        // A good table first: a failed load must not leave it, or part of
        // the new one, in place.
        ASSERT_TRUE(load(core).rows.empty());
        table(c.text);
        EXPECT_EQ(load(core), (Unit_Messages{{{128, stream_load, prefix + c.error}}, true}));
        // A failed load leaves neither times nor columns, so nothing from the old table or the bad
        // one remains.
        EXPECT_TRUE(core.core->table_times().empty());
        EXPECT_TRUE(core.core->table_columns().empty());
        Unit_Messages m;
        // Without a table the event keeps its readings, and set_temp reports without setting the
        // error flag.
        EXPECT_EQ(at(core, table_midnight, &m), (TVX_Temp_And_Volt::Readings{{"T2", 5.0f}, {"Ub", 12.0f}}));
        EXPECT_EQ(m, (Unit_Messages{{{128, "exp; tolvex_d; TVX_Exp_Core::set_temp()",
                                      "Could not set temperature - no temperature data loaded"}},
                                    false}));
    }
}

TEST_F(ExpTable, MissingFileOrKey)
{
    Stream_Core c = stream_core();
    // A missing file and a missing filename key are both refused with the same prefix and the
    // error flag set.
    Unit_Messages m = load(c, "conf/none.csv");
    ASSERT_EQ(m.rows.size(), 1u);
    EXPECT_EQ(m.rows[0].text.rfind("Illegal or missing filename or contents thereof: ", 0), 0u);
    EXPECT_TRUE(m.error);
    auto unit = make_unit(nullptr, {conf_object("exp.conf", {"[global]", "mode=set_temp"})});
    c.base->process_tvu(unit.get());
    ASSERT_EQ(unit->messages().size(), 1u);
    EXPECT_EQ(unit->messages()[0].second.second.rfind("Illegal or missing filename or contents thereof: ", 0), 0u);
    Unit_Messages later;
    // After those refusals each event reports one row, still without the error flag.
    at(c, table_midnight, &later);
    EXPECT_EQ(later.rows.size(), 1u);
    EXPECT_FALSE(later.error);
}

}  // namespace

}  // namespace tvx_exp_core_test
