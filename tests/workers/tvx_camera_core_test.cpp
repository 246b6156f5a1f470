// The camera core "camera" against fake cameras on 127.0.0.1: its unit
// messages, its configuration, and the requests and photo sets of both modes.
#include "support/core_test.h"
#include "workers/tvx_camera_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "support/camera_replies.h"
#include "support/camera_test_env.h"
#include "support/event_synth.h"
#include "support/http_test_server.h"
#include "tvx/vehicles/tvx_vehicle_photo.h"
#include "workers/tvx_core_factory.h"

namespace tvx_camera_core_test {

namespace {

using event_synth::conf_object;
using event_synth::make_unit;
using event_synth::messages_of;
using event_synth::Unit_Messages;
using tvx_test::Http_Test_Server;
using Lines = std::vector<std::string>;

const std::string cam_tvu_origin = "camera:1; tolvex_d; TVX_Camera_Core::process_tvu()";

// The vehicles' time; the tests run in UTC, so the cameras' epoch seconds
// are this time's seconds.
const Timestamp cam_t0("2026-12-13-10-00-00", "-");

// Time as the tests' clock shows it; every sleep moves it one second on.
struct Cam_Clock {
    // Starts at epoch zero; tests that depend on waiting set it first. Each call to the core's
    // sleep hook adds one second to it and one to sleeps, so VehicleMode can compare the number of
    // waits exactly.
    Timestamp now{0, 0};
    int sleeps = 0;
};

// base owns the core that the factory builds. core is a non-owning downcast view of the same
// object and is null when the factory returns another type, which is why tests assert it before
// use.
struct Cam_Core {
    std::unique_ptr<TVX_Core_Base> base;
    TVX_Camera_Core* core = nullptr;
};

// The clock hooks capture clock by reference, so the Cam_Clock must outlive the returned core.
// When the downcast fails, no clock is installed.
Cam_Core cam_core(Cam_Clock& clock)
{
    Cam_Core c;
    // The factory returns a raw pointer; reset hands it to base, which then owns it.
    c.base.reset(tvx_core::factory("camera", "camera:1", "tolvex_d"));
    c.core = dynamic_cast<TVX_Camera_Core*>(c.base.get());
    if (c.core)
        c.core->set_clock([&clock] { return clock.now; },
                          [&clock] {
                              // The sleep hook advances the shown time by one second, so any
                              // waiting loop in the core ends after a known number of sleeps
                              // without real delay.
                              clock.now += Timestamp(1, 0);
                              ++clock.sleeps;
                          });
    return c;
}

// Runs the unit through the core; what the core logged meanwhile.
std::string cam_run(Cam_Core& core, TVX_TVU& unit)
{
    // The capture is built before process_tvu runs, so text() holds everything logged during the
    // call.
    const Cam_Log capture;
    // process_tvu returns 0 even in the failing cases of this file; failures show up as unit
    // messages and log lines instead.
    EXPECT_EQ(core.base->process_tvu(&unit), 0);
    return capture.text();
}

// The path matters: UnitMessages passes "other.conf" to show that a conf object under another path
// is counted but not loaded.
TVX_Object* cam_conf(const Lines& lines, const std::string& path = "camera.conf")
{
    return conf_object(path, lines);
}

// A camera section: enabled, the server's address, alarm-list type, lane 1.
Lines cam_section(const int& n, const Http_Test_Server& server, const Lines& extra = {})
{
    // The order is fixed: header, enabled, address, type at index 3, then shooting_lanes. Tests
    // overwrite section[3] to change the camera type, and VehicleMode removes the lanes line by
    // value. Extra keys always follow.
    Lines lines = {"[camera" + std::to_string(n) + "]", "enabled=true", "ip_address=" + server.host(),
                   "type=3", "shooting_lanes=1"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
}

// Parts are concatenated in the given order, so section order in the conf follows the argument
// order.
Lines cam_join(std::vector<Lines> parts)
{
    Lines all;
    for (const Lines& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The targets of the GET requests the camera saw, in order.
std::vector<std::string> cam_targets(const Http_Test_Server& server)
{
    // Only lines starting with "GET " are kept. The method and the trailing protocol token are
    // cut: "GET /a HTTP/1.1" has its last space at 6, so substr(4, 2) gives "/a".
    std::vector<std::string> out;
    for (const std::string& line : server.requests())
        if (line.rfind("GET ", 0) == 0)
            out.push_back(line.substr(4, line.rfind(' ') - 4));
    return out;
}

// The id is zero-padded to six digits and split into two groups of three. For example, 1234
// becomes "001234" and then /record/events/001/234/E00000.jpg. Tests only pass ids from 0 to
// 999999.
std::string cam_image_path(const int& id)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", id);
    const std::string d(digits);
    return "/record/events/" + d.substr(0, 3) + "/" + d.substr(3, 3) + "/E00000.jpg";
}

// The bytes start with the JPEG start-of-image marker FF D8 and are padded with 'j' to size.
// VehicleMode rejects 133 bytes and accepts 134, while EventMode accepts 3 bytes.
std::string cam_jpeg(const std::size_t& size)
{
    std::string bytes = "\xFF\xD8";
    bytes.resize(size, 'j');
    return bytes;
}

// The result must match the core's request string exactly, because cam_targets and EventMode's
// routes compare whole targets. start is in epoch seconds.
std::string cam_alarm_target(const unsigned& length, const int64_t& start)
{
    return "/control/event.jpg?output=alarmlist&length=" + std::to_string(length) +
           "&searchbytime_start=" + std::to_string(start);
}

// One listed event: its id and its time in ms after cam_t0.
struct Cam_Listed {
    // The event's id; the line prints it as six digits followed by "01".
    int id;
    // May be negative, for events listed before cam_t0.
    int ms;
};

// An alarm list as the M15 and M16 send it.
std::string cam_alarmlist(const std::vector<Cam_Listed>& events)
{
    // Each timestamp is split from total microseconds by integer division. For example, ms = -100
    // gives us = S*1000000 - 100000, which prints as S-1 seconds and 900000 microseconds.
    std::string out;
    for (const Cam_Listed& e : events) {
        char line[96];
        const int64_t us = int64_t(cam_t0.sec()) * 1000000 + int64_t(e.ms) * 1000;
        std::snprintf(line, sizeof line, "alarmimage='%06d01' timestamp='%lld.%06lld'\n", e.id,
                      static_cast<long long>(us / 1000000), static_cast<long long>(us % 1000000));
        out += line;
    }
    return out;
}

// An event of 2 s at 100 Hz from `start`, with the vehicles given.
TVX_Event* cam_event(const Timestamp& start, const std::vector<TVX_Vehicle>& vehicles = {},
                     const bool& timed = true)
{
    // Handed to make_unit as a raw new. When timed is false, the sample timestamps are emptied;
    // EventWithoutSampleTimesIsKept relies on this to get the "empty acqdata" log.
    auto* event = new TVX_Event(TVX_ACQ_Data(100, 0, 0, 201, 1));
    if (timed)
        event->acq_data.set_timestamp(0, start, 0);
    else
        event->acq_data.set_timestamps({});
    // The event's own time is set in both branches, which is why the untimed test can still log
    // 10-00-00.250.
    event->set_timestamp(start);
    event->detected_vehicles = vehicles;
    return event;
}

// Lane index 0 is the section's lane 1: with shooting_lanes=2, index 1 gets photos and index 0
// gets none. Negative speed is used for vehicles against the lane's direction.
TVX_Vehicle cam_vehicle(const int32_t& lane = 0, const float& speed = 20.0f,
                        const uint32_t& subclass = 5, const Timestamp& ts = cam_t0)
{
    TVX_Vehicle v;
    v.lane = lane;
    v.v = speed;
    v.subclass = subclass;
    v.ts = ts;
    return v;
}

// A photo of a set as (label, time in ms after cam_t0, size).
struct Cam_Photo {
    // The photo's name. In the multi-camera test it is the number of the section the photo came
    // from, "1" or "2".
    std::string name;
    int ms;
    std::size_t size;
    // The defaulted equality lets EXPECT_EQ compare whole vectors, and operator<< below makes
    // failures readable.
    bool operator==(const Cam_Photo&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Cam_Photo& p)
{
    return out << "{" << p.name << ", " << p.ms << " ms, " << p.size << " B}";
}

// Each photo's time is turned into ms after cam_t0 from its second and microsecond differences;
// the division truncates sub-millisecond parts. For example, a photo at S-1 s plus 900000 us gives
// -1000 + 900 = -100. Every photo must have the format jpg.
std::vector<Cam_Photo> cam_photos(const TVX_Vehicle_Photos& set)
{
    std::vector<Cam_Photo> out;
    for (ACE_CDR::ULong i = 0; i < set.count(); ++i) {
        const TVX_Vehicle_Photo& p = set[i];
        EXPECT_EQ(p.format(), "jpg");
        const int64_t ms = (int64_t(p.time().sec()) - cam_t0.sec()) * 1000 +
                           (int64_t(p.time().usec()) - cam_t0.usec()) / 1000;
        out.push_back({p.photo_name(), int(ms), p.data().size()});
    }
    return out;
}

// Returns null when the "save" list has no entry i or that entry is not a photo set.
const TVX_Vehicle_Photos* cam_set(TVX_TVU& unit, const std::size_t& i)
{
    const TVU_Vector& save = unit["save"];
    return i < save.size() ? dynamic_cast<const TVX_Vehicle_Photos*>(save[i]) : nullptr;
}

// The unit's "save" list: one set of these photos, or none when there are no
// photos.
void cam_expect_set(TVX_TVU& unit, const Timestamp& time, const float& speed,
                    const std::vector<Cam_Photo>& photos, const unsigned& main)
{
    // An empty expected photo list means the unit must have saved nothing at all.
    if (photos.empty()) {
        EXPECT_TRUE(unit["save"].empty());
        return;
    }
    // A failed ASSERT here returns from this helper only; the calling test loop continues with its
    // next case.
    ASSERT_EQ(unit["save"].size(), 1u);
    const TVX_Vehicle_Photos* set = cam_set(unit, 0);
    ASSERT_NE(set, nullptr);
    // The set carries the vehicle's time and speed in vehicle mode, and cam_t0 with speed 0 in
    // event mode.
    EXPECT_EQ(set->time(), time);
    EXPECT_EQ(set->speed(), speed);
    EXPECT_EQ(cam_photos(*set), photos);
    // current() is the index of the main photo within the set.
    EXPECT_EQ(set->current(), main);
}

}  // namespace

TEST(CameraCore, UnitMessages)
{
    // Held for the whole test, so log times and the epoch seconds in requests are computed in UTC.
    const Cam_Zone utc("UTC");
    Http_Test_Server camera;
    // camera1 is disabled. camera2 has a type but no enabled key and no address, yet under
    // camera.conf the result is "No cameras defined" and not a load failure.
    const Lines disabled = {"[global]", "max_wait_time__s=10", "[camera1]", "enabled=false",
                            "ip_address=" + camera.host(), "[camera2]", "type=3"};
    // Enabled but without an address: the load fails with "Problems loading conf".
    const Lines no_address = {"[camera1]", "enabled=true", "type=3"};
    const Lines enabled = cam_section(1, camera);
    struct Case {
        const char* what;
        std::function<TVX_Object*()> data;  // null: no data object
        std::vector<Lines> confs;
        const char* conf_path;
        Unit_Messages want;
        // Whether the data object is still in the unit afterwards; only checked when the unit had
        // one.
        bool data_kept;
    };
    // In both the "no conf" and "another module's conf" cases, the count in the message equals the
    // number of conf objects given. A conf that fails to load keeps the event, while a missing or
    // camera-less conf drops it. The flush case gets no messages even with a conf that does not
    // load.
    const Case cases[] = {
        {"flush with conf", [] { return new core_test::Claimed("msg_flush_after_replay"); },
         {no_address}, "camera.conf", {}, true},
        {"no conf", [] { return cam_event(cam_t0); }, {}, "camera.conf",
         {{{128, cam_tvu_origin, "Conf not loaded, v.size()=0"}}, true}, false},
        {"another module's conf", [] { return cam_event(cam_t0); }, {disabled}, "other.conf",
         {{{128, cam_tvu_origin, "Conf not loaded, v.size()=1"}}, true}, false},
        {"every camera disabled", [] { return cam_event(cam_t0); }, {disabled}, "camera.conf",
         {{{128, cam_tvu_origin, "No cameras defined"}}, false}, false},
        {"enabled camera without address", [] { return cam_event(cam_t0); }, {no_address},
         "camera.conf", {{{128, cam_tvu_origin, "Problems loading conf"}}, true}, true},
        {"conf alone", nullptr, {disabled}, "camera.conf", {}, true},
        {"data of another class", [] { return new core_test::Claimed("vehicle"); }, {enabled},
         "camera.conf", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cam_Clock clock;
        Cam_Core core = cam_core(clock);
        ASSERT_NE(core.core, nullptr);
        std::vector<TVX_Object*> confs;
        for (const Lines& l : c.confs)
            confs.push_back(cam_conf(l, c.conf_path));
        auto unit = make_unit(c.data ? c.data() : nullptr, confs);
        // For the conf-alone case, the data list is emptied so that the unit carries no data
        // object at all.
        if (!c.data)
            (*unit)["data"].clear();
        const bool had_data = unit->data() != nullptr;
        EXPECT_EQ(core.base->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), c.want);
        // Data must survive only when it was there and the case keeps it.
        EXPECT_EQ(unit->data() != nullptr, had_data && c.data_kept);
        EXPECT_TRUE((*unit)["save"].empty());
    }
    // No case contacts the server: the one camera that has its address is either disabled or given
    // data the core leaves alone.
    EXPECT_TRUE(cam_targets(camera).empty());
}

// Vehicle mode, one alarm-list camera shooting lane 1, the vehicle at cam_t0.
TEST(CameraCore, VehicleMode)
{
    const Cam_Zone utc("UTC");
    struct Case {
        const char* what;
        Lines extra;                    // more keys of [camera1]
        TVX_Vehicle vehicle;
        // Positive means the photo time lies after the clock, in the future. For example, 5 puts
        // the clock 5 s before the photo time.
        double ahead;                   // photo time minus the clock, s
        std::vector<Cam_Listed> listed;
        // Listed ids missing here are routed to a reply cut short, so their download fails.
        std::map<int, std::string> images;  // by id; absent ids are cut short
        // Expected: the photo time after cam_t0 (ms; none when no list is
        // asked for), the images asked for, the photos, the main one, the
        // sleeps and a log line.
        std::optional<int> t_ms;
        std::vector<int> fetched;
        std::vector<Cam_Photo> photos;
        unsigned main;
        int sleeps;
        std::string log;
    };
    // Lane index 0, 20 m/s, subclass 5, at cam_t0.
    const TVX_Vehicle v = cam_vehicle();
    const std::string j200 = cam_jpeg(200);
    // Worked cases. A 10 m focus distance at 20 m/s adds 500 ms, and the -200 ms offset leaves 300
    // ms. At -20 m/s the same distance gives -500 ms. A 3001 ms gap fails against the default,
    // while a limit of 3000 accepts 3000 exactly. Events 100 ms before and after tie, and the
    // earlier wins. story_size=1 adds the next listed event. A failed download drops only that
    // image.
    const Case cases[] = {
        {"subclass 3 under a threshold of 4", {"lane1_vehicle_class_above=4"},
         cam_vehicle(0, 20.0f, 3), -10, {{1, 0}}, {{1, j200}}, {}, {}, {}, 0, 0,
         "Tolvex_Camera_Worker::process_event_vehicles(); Skipping vehicle, subclass=3\n"},
        {"subclass 3 at a threshold of 3", {"lane1_vehicle_class_above=3"},
         cam_vehicle(0, 20.0f, 3), -10, {{1, 0}}, {{1, j200}}, 0, {1}, {{"1", 0, 200}}, 0, 0, ""},
        {"equal distances keep the earlier", {}, v, -10, {{1, -100}, {2, 100}},
         {{1, j200}, {2, j200}}, 0, {1}, {{"1", -100, 200}}, 0, 0, "got only 2/10 events"},
        {"exactly the limit", {"max_time_difference__ms=3000"}, v, -10, {{1, 3000}},
         {{1, j200}}, 0, {1}, {{"1", 3000, 200}}, 0, 0, ""},
        {"one ms over the limit", {}, v, -10, {{1, 3001}}, {{1, j200}}, 0, {}, {}, 0, 0,
         "; Closest event time difference > 3000 ms. Skipped.\n"},
        {"story 1 at the list's start", {"story_size=1"}, v, -10, {{1, 0}, {2, 1000}, {3, 2000}},
         {{1, j200}, {2, j200}, {3, j200}}, 0, {1, 2}, {{"1", 0, 200}, {"1", 1000, 200}}, 0, 0, ""},
        {"133 bytes", {}, v, -10, {{1, 0}}, {{1, cam_jpeg(133)}}, 0, {1}, {}, 0, 0,
         "; Invalid JPEG header. Size = 133 bytes\n"},
        {"134 bytes", {}, v, -10, {{1, 0}}, {{1, cam_jpeg(134)}}, 0, {1}, {{"1", 0, 134}}, 0, 0, ""},
        {"not a JPEG", {}, v, -10, {{1, 0}}, {{1, std::string(200, 'x')}}, 0, {1}, {}, 0, 0,
         "; Invalid JPEG header. Size = 200 bytes\n"},
        {"a failed image is skipped", {"story_size=1"}, v, -10, {{1, -500}, {2, 0}, {3, 500}},
         {{1, j200}, {3, j200}}, 0, {1, 2, 3}, {{"1", -500, 200}, {"1", 500, 200}}, 0, 0,
         "; Camera_MX_Event.saveImage threw an exception curl_easy_perform() failed : "},
        {"focus and offset", {"lane1_cam_focus_to_ad__m=10", "lane1_fixed_offset__ms=-200"}, v, -10,
         {{1, 0}, {2, 300}}, {{2, j200}}, 300, {2}, {{"1", 300, 200}}, 0, 0, ""},
        {"against the lane's direction", {"lane1_cam_focus_to_ad__m=10"}, cam_vehicle(0, -20.0f),
         -10, {{1, -500}}, {{1, j200}}, -500, {1}, {{"1", -500, 200}}, 0, 0, ""},
        {"speed 0 with a focus distance", {"lane1_cam_focus_to_ad__m=10"}, cam_vehicle(0, 0.0f),
         -10, {{1, 0}}, {{1, j200}}, {}, {}, {}, 0, 0, "gives no photo time. Skipped.\n"},
        {"speed 0 without one", {}, cam_vehicle(0, 0.0f), -10, {{1, 0}}, {{1, j200}}, 0, {1},
         {{"1", 0, 200}}, 0, 0, ""},
        {"2.5 s ago", {}, v, -2.5, {{1, 0}}, {{1, j200}}, 0, {1}, {{"1", 0, 200}}, 0, 1,
         "; Requested photo time is in the future. Waiting ...\n"},
        {"5 s ahead", {}, v, 5, {{1, 0}}, {{1, j200}}, 0, {1}, {{"1", 0, 200}}, 0, 8, ""},
        {"8 s ahead", {}, v, 8, {{1, 0}}, {{1, j200}}, {}, {}, {}, 0, 0,
         "; Requested photo time is too far in the future (-11). Skipped.\n"},
        {"a shorter wait limit", {}, v, 5, {{1, 0}}, {{1, j200}}, {}, {}, {}, 0, 0,
         "too far in the future (-8)"},
        {"lane index 1, shooting lanes 2", {"shooting_lanes=2"}, cam_vehicle(1), -10, {{1, 0}},
         {{1, j200}}, 0, {1}, {{"1", 0, 200}}, 0, 0, ""},
        {"lane index 0, shooting lanes 2", {"shooting_lanes=2"}, v, -10, {{1, 0}}, {{1, j200}},
         {}, {}, {}, 0, 0, ""},
        {"lanes 1, 5", {"shooting_lanes=1, 5"}, v, -10, {{1, 0}}, {{1, j200}}, 0, {1},
         {{"1", 0, 200}}, 0, 0,
         "camera:1; tolvex_d; Tolvex_Camera_Worker::load_conf(); Camera 1: Invalid lane number (5). "
         "Skipped.\n"},
        {"an empty list", {}, v, -10, {}, {}, 0, {}, {}, 0, 0,
         "; Empty eventlist, camera1, timestamp 10-00-00.000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Http_Test_Server camera;
        // route_path answers the list path whatever its query, so the length and start are checked
        // only through cam_targets.
        camera.route_path("/control/event.jpg", {cam_alarmlist(c.listed)});
        for (const auto& [id, bytes] : c.images)
            camera.route(cam_image_path(id), {bytes});
        // The cut 400-byte reply is what makes the core log that saveImage threw.
        for (const Cam_Listed& e : c.listed)
            if (!c.images.count(e.id))
                camera.route(cam_image_path(e.id), {cam_jpeg(400), Http_Test_Server::Mode::Cut});
        Lines global = {"[global]"};
        // Keyed on the case name, so renaming that case silently drops the shorter limit. With
        // max_wait_time__s=8, the same 5 s wait is skipped.
        if (std::string(c.what) == "a shorter wait limit")
            global.push_back("max_wait_time__s=8");
        // requested_eventlist_size=10 is why the tie case logs "got only 2/10 events". The default
        // lanes line is removed and re-added only when the case sets no shooting_lanes of its own,
        // so just one lanes key remains.
        Lines section = cam_section(1, camera, {"requested_eventlist_size=10"});
        section.erase(std::find(section.begin(), section.end(), "shooting_lanes=1"));
        bool lanes = false;
        for (const std::string& e : c.extra)
            lanes = lanes || e.rfind("shooting_lanes", 0) == 0;
        if (!lanes)
            section.push_back("shooting_lanes=1");
        section.insert(section.end(), c.extra.begin(), c.extra.end());

        Cam_Clock clock;
        // t is the expected photo time, and the clock is placed ahead seconds before it. For the
        // focus case, t is cam_t0 + 0.3 s.
        const Timestamp t = cam_t0 + Timestamp(double(c.t_ms.value_or(0)) / 1000.0);
        clock.now = t - Timestamp(c.ahead);
        Cam_Core core = cam_core(clock);
        ASSERT_NE(core.core, nullptr);
        // The event starts one second before the vehicle passes at cam_t0.
        auto unit = make_unit(cam_event(cam_t0 - Timestamp(1, 0), {c.vehicle}),
                              {cam_conf(cam_join({global, section}))});
        const std::string log = cam_run(core, *unit);
        EXPECT_EQ(messages_of(*unit), Unit_Messages{});
        // In every vehicle case, the event is consumed whether or not photos were made.
        EXPECT_EQ(unit->data(), nullptr);
        EXPECT_EQ(clock.sleeps, c.sleeps);
        if (!c.log.empty()) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }

        std::vector<std::string> want;
        // The list is asked for only when a photo time exists, with a search start of the photo
        // time's second plus one.
        if (c.t_ms)
            want.push_back(cam_alarm_target(10, int64_t(t.sec()) + 1));
        for (const int& id : c.fetched)
            want.push_back(cam_image_path(id));
        // Order matters: the list request comes first, then the images in the order fetched.
        EXPECT_EQ(cam_targets(camera), want);

        cam_expect_set(*unit, c.vehicle.ts, c.vehicle.v, c.photos, c.main);
    }
}

// Player-list cameras: one list request, one accurate-time request per
// listed event, and the closest event judged by the accurate times.
TEST(CameraCore, VehicleModePlayerListUsesAccurateTimes)
{
    const Cam_Zone utc("UTC");
    Http_Test_Server camera;
    // cam_row renders these fields as one line of the player list; jpg is the number passed to
    // cam_path for the image.
    Cam_Row early;  // listed 10:00:00, taken at .900
    early.id = "7";
    early.jpg = 30;
    early.time = "10:00:00";
    Cam_Row late = early;  // listed 10:00:01, taken at .100
    late.id = "8";
    late.jpg = 31;
    late.time = "10:00:01";
    // As the expected targets show, the core first fetches /control/ before asking for the player
    // list.
    camera.route("/control/", {"<html>MOBOTIX M12</html>"});
    camera.route_path("/control/player", {cam_row(early) + "\n" + cam_row(late) + "\n"});
    const std::string info = "/control/eventplayer?get_image_info=";
    // The accurate times decide the choice. For photo time .950, the listed times give early 950
    // ms and late 50 ms, while the accurate times give early 50 ms and late 150 ms, so early is
    // chosen.
    camera.route(info + cam_path(30), {"<p>2026-12-13 10:00:00.900</p>\n"});
    camera.route(info + cam_path(31), {"<p>2026-12-13 10:00:01.100</p>\n"});
    // Only the chosen image is served; a request for 31 would have no route.
    camera.route(cam_path(30), {cam_jpeg(300)});

    Cam_Clock clock;
    // The clock is 20 s past, so the photo time lies in the past and no wait occurs.
    clock.now = cam_t0 + Timestamp(20, 0);
    Cam_Core core = cam_core(clock);
    ASSERT_NE(core.core, nullptr);
    // Photo time 10:00:00.950: by list times the later event would be closest.
    Lines section = cam_section(1, camera, {"lane1_fixed_offset__ms=950", "requested_eventlist_size=2"});
    // Index 3 is the type line from cam_section; type=0 makes this a player-list camera.
    section[3] = "type=0";
    auto unit = make_unit(cam_event(cam_t0, {cam_vehicle()}), {cam_conf(section)});
    cam_run(core, *unit);
    EXPECT_EQ(messages_of(*unit), Unit_Messages{});
    const std::vector<std::string> want = {
        "/control/",
        "/control/player?eventlist&length=2&s_year=2026&s_month=12&s_day=13&s_hour=10&s_min=00"
        "&s_sec=00&search=Go",
        info + cam_path(30), info + cam_path(31), cam_path(30)};
    EXPECT_EQ(cam_targets(camera), want);
    ASSERT_EQ((*unit)["save"].size(), 1u);
    // The photo is dated by its accurate time, 900 ms after cam_t0, not by its listed second.
    EXPECT_EQ(cam_photos(*cam_set(*unit, 0)), (std::vector<Cam_Photo>{{"1", 900, 300}}));
}

// Vehicles in time order, equal ones once, and every camera of the lane in
// ascending order; the main photo is the last camera's closest image.
TEST(CameraCore, VehicleModeOrdersVehiclesAndCameras)
{
    const Cam_Zone utc("UTC");
    Http_Test_Server one, two;
    for (Http_Test_Server* s : {&one, &two}) {
        // Both cameras list event 1 at cam_t0 and event 2 two seconds later, with image sizes that
        // tell the two apart.
        s->route_path("/control/event.jpg", {cam_alarmlist({{1, 0}, {2, 2000}})});
        s->route(cam_image_path(1), {cam_jpeg(150)});
        s->route(cam_image_path(2), {cam_jpeg(160)});
    }
    Cam_Clock clock;
    clock.now = cam_t0 + Timestamp(20, 0);
    Cam_Core core = cam_core(clock);
    const Timestamp later = cam_t0 + Timestamp(2, 0);
    // The later vehicle comes first. The two at cam_t0 in lane index 0 differ only in speed and
    // give one set. The lane index 2 vehicle is not shot by either section.
    std::vector<TVX_Vehicle> vehicles = {cam_vehicle(0, 20.0f, 5, later), cam_vehicle(0),
                                         cam_vehicle(0, 30.0f), cam_vehicle(2)};
    // Camera 2's section comes first, yet photos appear in camera 1, camera 2 order.
    auto unit = make_unit(cam_event(cam_t0, vehicles),
                          {cam_conf(cam_join({cam_section(2, two, {"requested_eventlist_size=2"}),
                                              cam_section(1, one, {"requested_eventlist_size=2"})}))});
    cam_run(core, *unit);
    EXPECT_EQ(messages_of(*unit), Unit_Messages{});
    ASSERT_EQ((*unit)["save"].size(), 2u);
    const TVX_Vehicle_Photos* first = cam_set(*unit, 0);
    const TVX_Vehicle_Photos* second = cam_set(*unit, 1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->time(), cam_t0);
    // The set takes the speed of the first of the equal vehicles, 20, not 30.
    EXPECT_EQ(first->speed(), 20.0f);  // the first of the equal vehicles
    EXPECT_EQ(cam_photos(*first), (std::vector<Cam_Photo>{{"1", 0, 150}, {"2", 0, 150}}));
    // Index 1 is camera 2's photo, the last camera's.
    EXPECT_EQ(first->current(), 1u);
    EXPECT_EQ(second->time(), later);
    EXPECT_EQ(cam_photos(*second), (std::vector<Cam_Photo>{{"1", 2000, 160}, {"2", 2000, 160}}));
    const std::string list = cam_alarm_target(2, cam_t0.sec());
    const std::string list_later = cam_alarm_target(2, later.sec());
    // Each camera is asked for the list and image of the first vehicle before those of the later
    // one.
    for (Http_Test_Server* s : {&one, &two})
        EXPECT_EQ(cam_targets(*s), (std::vector<std::string>{list, cam_image_path(1), list_later,
                                                              cam_image_path(2)}));
}

// A later configuration replaces the earlier one whole; one that fails to
// load leaves the earlier one in force.
TEST(CameraCore, ConfigurationIsReplacedWhole)
{
    const Cam_Zone utc("UTC");
    Http_Test_Server a, b;
    for (Http_Test_Server* s : {&a, &b}) {
        s->route_path("/control/event.jpg", {cam_alarmlist({{1, 0}})});
        s->route(cam_image_path(1), {cam_jpeg(150)});
    }
    Cam_Clock clock;
    clock.now = cam_t0 + Timestamp(20, 0);
    Cam_Core core = cam_core(clock);
    // Without a conf, the unit carries none, so the core runs with whatever configuration it
    // already holds.
    const auto run = [&core](TVX_Object* conf) {
        auto unit = conf ? make_unit(cam_event(cam_t0, {cam_vehicle()}), {conf})
                         : make_unit(cam_event(cam_t0, {cam_vehicle()}));
        cam_run(core, *unit);
        return std::make_pair(messages_of(*unit), (*unit)["save"].size());
    };
    const Unit_Messages none;
    // Each camera gets one list and one image request per vehicle: 2 each.
    EXPECT_EQ(run(cam_conf(cam_join({cam_section(1, a), cam_section(2, b)}))),
              std::make_pair(none, std::size_t(1)));
    EXPECT_EQ(cam_targets(a).size(), 2u);
    EXPECT_EQ(cam_targets(b).size(), 2u);

    // Camera 1 switched off: no longer contacted.
    EXPECT_EQ(run(cam_conf(cam_join({{"[camera1]", "enabled=false", "ip_address=" + a.host()},
                                     cam_section(2, b)}))),
              std::make_pair(none, std::size_t(1)));
    EXPECT_EQ(cam_targets(a).size(), 2u);
    EXPECT_EQ(cam_targets(b).size(), 4u);

    // A load that fails after reading camera 1 (now a) keeps camera 2 (b).
    const Unit_Messages failed{{{128, cam_tvu_origin, "Problems loading conf"}}, true};
    EXPECT_EQ(run(cam_conf(cam_join({cam_section(1, a), {"[camera2]", "enabled=true"}}))),
              std::make_pair(failed, std::size_t(0)));
    EXPECT_EQ(run(nullptr), std::make_pair(none, std::size_t(1)));
    EXPECT_EQ(cam_targets(a).size(), 2u);
    EXPECT_EQ(cam_targets(b).size(), 6u);

    // Lane 1 dropped from camera 2: its vehicles get no photos.
    EXPECT_EQ(run(cam_conf({"[camera2]", "enabled=true", "ip_address=" + b.host(), "type=3",
                            "shooting_lanes=3"})),
              std::make_pair(none, std::size_t(0)));
    EXPECT_EQ(cam_targets(b).size(), 6u);
}

// Event mode on an alarm-list camera: the event from 10:00:00 to 10:00:02.
TEST(CameraCore, EventMode)
{
    const Cam_Zone utc("UTC");
    const int64_t s0 = cam_t0.sec();
    struct Case {
        const char* what;
        Lines extra;
        // The ids that the start and end list requests return.
        int first_id, last_id;
        std::map<int, std::string> images;  // absent ids are cut short
        // Search starts, in epoch seconds, of the first and second list request.
        int64_t start, end;                 // the list requests' search starts
        std::vector<int> fetched;
        std::vector<Cam_Photo> photos;
        std::string log;
    };
    const std::string j3 = cam_jpeg(3);
    // The expected times put ids 200 ms apart (2000 ms over ids 100 to 110), and the default
    // spacing fetches every third id, 600 ms apart. A prepend of 0.2 s moves the first search back
    // a second and dates the lone photo 200 ms early; 0.1 s moves neither. With spacing 0, ids 100
    // to 102 are 1000 ms apart. A 6-byte GIF is rejected, and a start id above the end id fetches
    // nothing.
    const Case cases[] = {
        {"spacing 0.5 s", {}, 100, 110, {{100, j3}, {103, j3}, {106, j3}, {109, j3}}, s0, s0 + 2,
         {100, 103, 106, 109}, {{"1", 0, 3}, {"1", 600, 3}, {"1", 1200, 3}, {"1", 1800, 3}}, ""},
        {"prepend and append of 0.1 s", {"event_prepend__s=0.1", "event_append__s=0.1", "time_between_event_photos__s=0"},
         5, 5, {{5, j3}}, s0, s0 + 2, {5}, {{"1", 0, 3}}, ""},
        {"prepend and append of 0.2 s", {"event_prepend__s=0.2", "event_append__s=0.9", "time_between_event_photos__s=0"},
         5, 5, {{5, j3}}, s0 - 1, s0 + 2, {5}, {{"1", -200, 3}}, ""},
        {"one failed image", {"time_between_event_photos__s=0"}, 100, 102, {{101, j3}, {102, j3}},
         s0, s0 + 2, {100, 101, 102}, {{"1", 1000, 3}, {"1", 2000, 3}},
         "Tolvex_Camera_Worker::process_event(); Camera_MX_Event.saveImage threw an exception "},
        {"not a JPEG", {"time_between_event_photos__s=0"}, 7, 7, {{7, "GIF89a"}}, s0, s0 + 2, {7}, {},
         "; Invalid JPEG header. Size = 6 bytes\n"},
        {"start after end", {}, 110, 100, {}, s0, s0 + 2, {}, {}, "; SCE_ID > ECE_ID\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Http_Test_Server camera;
        // Routes match whole targets, so a list request with any other search start gets no listed
        // event.
        camera.route(cam_alarm_target(2, c.start), {cam_alarmlist({{c.first_id, 0}})});
        camera.route(cam_alarm_target(2, c.end), {cam_alarmlist({{c.last_id, 0}})});
        // Every id in the range is routed: served if the case has bytes for it, otherwise cut
        // short.
        for (int id = std::min(c.first_id, c.last_id); id <= std::max(c.first_id, c.last_id); ++id) {
            const auto image = c.images.find(id);
            camera.route(cam_image_path(id), image != c.images.end()
                                                 ? Http_Test_Server::Route{image->second}
                                                 : Http_Test_Server::Route{cam_jpeg(400),
                                                                           Http_Test_Server::Mode::Cut});
        }
        Cam_Clock clock;
        Cam_Core core = cam_core(clock);
        auto unit = make_unit(cam_event(cam_t0), {cam_conf(cam_section(1, camera, c.extra))});
        const std::string log = cam_run(core, *unit);
        EXPECT_EQ(messages_of(*unit), Unit_Messages{});
        EXPECT_EQ(unit->data(), nullptr);
        if (!c.log.empty()) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        std::vector<std::string> want = {cam_alarm_target(2, c.start), cam_alarm_target(2, c.end)};
        for (const int& id : c.fetched)
            want.push_back(cam_image_path(id));
        EXPECT_EQ(cam_targets(camera), want);
        // Event-mode sets carry cam_t0, speed 0 and main index 0.
        cam_expect_set(*unit, cam_t0, 0.0f, c.photos, 0);
    }
}

// Player-list ids outside 0 to 999999 name no image path: skipped.
TEST(CameraCore, EventModeSkipsIdsWithoutAPath)
{
    const Cam_Zone utc("UTC");
    // The prefix ends inside s_sec; the routes add "0" and "2", giving s_sec=00 and s_sec=02.
    const std::string player = "/control/player?eventlist&length=2&s_year=2026&s_month=12&s_day=13"
                               "&s_hour=10&s_min=00&s_sec=0";
    struct Case {
        const char* first;
        const char* last;
        std::vector<int> fetched;
        std::string log;
    };
    // Ids -1 and 1000000 are logged and skipped, while the ids between and including the in-range
    // bound are fetched: 0 and 1, or 999999 alone.
    const Case cases[] = {
        {"-1", "1", {0, 1}, "; Event ID -1 out of range. Skipped.\n"},
        {"999999", "1000000", {999999}, "; Event ID 1000000 out of range. Skipped.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        Http_Test_Server camera;
        Cam_Row row;
        row.date = "2026-12-13";
        row.time = "10:00:00";
        row.id = c.first;
        camera.route(player + "0&search=Go", {cam_row(row) + "\n"});
        row.id = c.last;
        camera.route(player + "2&search=Go", {cam_row(row) + "\n"});
        for (const int& id : c.fetched)
            camera.route(cam_image_path(id), {cam_jpeg(10)});
        Cam_Clock clock;
        Cam_Core core = cam_core(clock);
        Lines section = cam_section(1, camera, {"time_between_event_photos__s=0"});
        // type=1 puts this camera on the player-list requests in event mode.
        section[3] = "type=1";
        auto unit = make_unit(cam_event(cam_t0), {cam_conf(section)});
        const std::string log = cam_run(core, *unit);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        std::vector<std::string> want = {player + "0&search=Go", player + "2&search=Go"};
        for (const int& id : c.fetched)
            want.push_back(cam_image_path(id));
        EXPECT_EQ(cam_targets(camera), want);
        ASSERT_EQ((*unit)["save"].size(), 1u);
        // The set holds one photo per fetched image; skipped ids add nothing.
        EXPECT_EQ(cam_set(*unit, 0)->count(), c.fetched.size());
    }
}

TEST(CameraCore, EventWithoutSampleTimesIsKept)
{
    const Cam_Zone utc("UTC");
    Http_Test_Server camera;
    Cam_Clock clock;
    Cam_Core core = cam_core(clock);
    // The event is dated 250 ms after cam_t0 and has no sample times, which is why the log names
    // 10-00-00.250.
    auto unit = make_unit(cam_event(cam_t0 + Timestamp(0, 250000), {}, false),
                          {cam_conf(cam_section(1, camera))});
    const std::string log = cam_run(core, *unit);
    EXPECT_NE(log.find("camera:1; tolvex_d; Tolvex_Camera_Worker::process_event(); Event "
                       "10-00-00.250 has empty acqdata\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(messages_of(*unit), Unit_Messages{});
    // The event stays in the unit, with no request and nothing saved.
    EXPECT_NE(unit->data(), nullptr);
    EXPECT_TRUE((*unit)["save"].empty());
    EXPECT_TRUE(cam_targets(camera).empty());
}

// A reply that does not convert leaves the mode: the unit says so and keeps
// its event.
TEST(CameraCore, ReplyThatDoesNotConvertKeepsTheEvent)
{
    const Cam_Zone utc("UTC");
    Http_Test_Server camera;
    // A single list line whose id and timestamp do not convert as the core expects.
    camera.route_path("/control/event.jpg", {"alarmimage='0012a456' timestamp='1765620000.5'"});
    Cam_Clock clock;
    clock.now = cam_t0 + Timestamp(20, 0);
    Cam_Core core = cam_core(clock);
    auto unit = make_unit(cam_event(cam_t0, {cam_vehicle()}), {cam_conf(cam_section(1, camera))});
    cam_run(core, *unit);
    // The conversion failure becomes a unit message with this origin, and the event stays in the
    // unit.
    EXPECT_EQ(messages_of(*unit),
              (Unit_Messages{{{32, cam_tvu_origin, "Problems processing event"}}, true}));
    EXPECT_NE(unit->data(), nullptr);
    EXPECT_TRUE((*unit)["save"].empty());
}

}  // namespace tvx_camera_core_test
