/*
 * Fetches images from up to four network cameras for the event held in the unit's data and passes
 * them on as photo sets. process_tvu loads settings from each of the core's own configurations and
 * then picks a mode. Without detected vehicles, process_event takes evenly spaced camera events
 * between the acquisition's first and last sample. With vehicles, process_event_vehicles
 * photographs each vehicle, through photograph_vehicle, on every camera assigned to its lane. Both
 * modes push non-empty TVX_Vehicle_Photos sets into the "save" list and end by deleting the unit's
 * "data" objects. The clock and the one-second sleep used while waiting for future photo times can
 * be swapped through set_clock.
 */
#include "workers/tvx_camera_core.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <ace/Log_Msg.h>
#include <ace/OS_NS_unistd.h>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/vehicles/tvx_vehicle_photo.h"
#include "utils/convert.h"
#include "workers/tvx_core_factory.h"

// Registers this class with the core factory under the name "camera".
TVX_REGISTER_CORE("camera", TVX_Camera_Core)

namespace {

// Origins for log lines, passed through origin() so that each message names the method it came
// from.
const std::string camera_m_load_conf = "Tolvex_Camera_Worker::load_conf()";
const std::string camera_m_process_event = "Tolvex_Camera_Worker::process_event()";
const std::string camera_m_process_vehicles = "Tolvex_Camera_Worker::process_event_vehicles()";
const std::string camera_m_process_tvu = "TVX_Camera_Core::process_tvu()";

// Time of day as the log lines show it: "08-00-01.250".
std::string camera_time_of_day(const Timestamp& time)
{
    return time.time("-", true, ".");
}

// A time value exact to the microsecond from whole milliseconds.
Timestamp camera_milliseconds(const int64_t& ms)
{
    // Splits milliseconds into seconds and microseconds; C++ division truncates toward zero, so
    // 1250 gives 1 s and 250000 µs, and -1250 gives -1 s and -250000 µs, both parts keeping the
    // sign.
    return Timestamp(static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000 * 1000));
}

int64_t camera_microseconds(const Timestamp& time)
{
    // The seconds are widened to 64 bits before the multiplication, so times far from zero do not
    // overflow a 32-bit product.
    return int64_t(time.sec()) * 1000000 + time.usec();
}


}  // namespace

// By default the clock reads the real time and the sleep pauses one second through ACE.
TVX_Camera_Core::TVX_Camera_Core(const std::string& name, const std::string& program)
    : TVX_Core_Base(name, program), now_([] { return Timestamp::now(); }),
      sleep_([] { ACE_OS::sleep(1); })
{
}

void TVX_Camera_Core::set_clock(Clock now, Sleep sleep_one_second)
{
    // Both are replaced together; vehicle mode calls now_ once per photo and sleep_ once per
    // second of waiting.
    now_ = std::move(now);
    sleep_ = std::move(sleep_one_second);
}

TVX_Camera_Core::Settings TVX_Camera_Core::load_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    // Each call starts from defaults, so nothing from an earlier configuration survives in the
    // returned settings.
    Settings s;
    s.max_wait_time = conf.getUnsigned(GLOBAL, MAX_WAIT_TIME_S, 10u);
    // Sections are the camera prefix followed by 1 to 4; a camera whose section lacks ENABLED or
    // sets it false has no entry in any map, so it is never contacted.
    for (unsigned n = 1; n <= 4; ++n) {
        const std::string section = CAMERA + std::to_string(n);
        if (!conf.getBool(section, ENABLED, false))
            continue;
        s.ip_addresses[n] = conf.getString(section, IP_ADDRESS);
        s.camera_types[n] = conf.getUnsigned(section, TYPE, 0u);
        s.story_sizes[n] = conf.getUnsigned(section, STORY_SIZE, 0u);
        s.eventlist_sizes[n] = conf.getUnsigned(section, REQUESTED_EVENTLIST_SIZE, 10u);
        s.max_time_differences[n] = conf.getUnsigned(section, MAX_TIME_DIFFERENCE_MS, 3000u);
        // Without a shooting-lane list a camera serves only event mode, since vehicle mode finds
        // cameras through lane_cameras.
        if (conf.has(section, SHOOTING_LANES)) {
            for (const unsigned& lane : conf.getUnsignedVector(section, SHOOTING_LANES)) {
                // Lanes outside 1 to 4 are logged and skipped; a lane listed twice lands once in
                // the set, and its per-lane values are read again with the same result.
                if (lane < 1 || lane > 4) {
                    ACE_ERROR((LM_ERROR, "%s; Camera %d: Invalid lane number (%d). Skipped.\n",
                               origin(camera_m_load_conf), int(n), int(lane)));
                    continue;
                }
                const Lane_Camera key{lane, n};
                s.lane_cameras[lane].insert(n);
                // The per-lane keys carry the lane number through a format string, and their
                // values are stored under the (lane, camera) pair.
                s.focus_distances[key] =
                    conf.getInt(section, Convert::spf(FMT_LANEN_CAM_FOCUS_TO_AD_M.c_str(), lane), 0);
                s.fixed_offsets[key] =
                    conf.getInt(section, Convert::spf(FMT_LANEN_FIXED_OFFSET_MS.c_str(), lane), 0);
                s.class_thresholds[key] =
                    conf.getInt(section, Convert::spf(FMT_LANEN_VEHICLE_CLASS_ABOVE.c_str(), lane), 0);
            }
        }
        s.event_photo_spacings[n] = conf.getFloat(section, TIME_BETWEEN_EVENT_PHOTOS_S, 0.5f);
        s.event_prepends[n] = conf.getFloat(section, EVENT_PREPEND_S, 0.0f);
        s.event_appends[n] = conf.getFloat(section, EVENT_APPEND_S, 0.0f);
    }
    return s;
}

int TVX_Camera_Core::process_tvu()
{
    if (flush_requested())
        return 0;
    // Configurations load in list order and each success replaces settings_ whole, so the last one
    // wins; a load that throws is logged and ends the call, leaving the settings already taken and
    // configured_ as they were.
    for (const TVX_Conf* conf : own_confs()) {
        try {
            Settings loaded = load_conf(*conf);
            settings_ = std::move(loaded);
            configured_ = true;
        } catch (const std::exception&) {
            message(LM_ERROR, camera_m_process_tvu, "Problems loading conf", true);
            return 0;
        }
    }
    // A unit without data carried only configuration, so nothing more is done.
    if (!tvu()->data())
        return 0;
    if (!configured_) {
        // The count is of the whole "conf" list, other modules' files included.
        message(LM_ERROR, camera_m_process_tvu, "Conf not loaded, v.size()=" + std::to_string(conf_list().size()),
                true);
        // The event is dropped from the unit before returning, as it is when no camera is defined.
        tvu()->delete_objects("data");
        return 0;
    }
    if (settings_.ip_addresses.empty()) {
        message(LM_ERROR, camera_m_process_tvu, "No cameras defined", false);
        tvu()->delete_objects("data");
        return 0;
    }
    // Data of another type is left in place and not processed.
    TVX_Event* event = data_as<TVX_Event>();
    if (!event)
        return 0;
    try {
        // The presence of detected vehicles alone selects the mode.
        if (event->detected_vehicles.empty())
            process_event(*event);
        else
            process_event_vehicles(*event);
    } catch (const std::runtime_error& e) {
        // Errors from either mode are logged as warnings and the unit still returns 0; an
        // exception thrown partway skips that mode's deletion of the data objects.
        message(LM_WARNING, camera_m_process_tvu, e.what(), true);
    } catch (...) {
        message(LM_WARNING, camera_m_process_tvu, "Problems processing event", true);
    }
    return 0;
}

bool TVX_Camera_Core::first_listed(Camera_MX& client, const Timestamp& time, const unsigned& camera,
                                   const Timestamp& event_time, std::vector<Camera_MX_Event>& list)
{
    try {
        // Only two events are asked for, since just the front one is used; a thrown error is
        // logged and list keeps its earlier contents.
        list = client.getEventList(time, 2);
    } catch (const std::runtime_error& e) {
        ACE_ERROR((LM_ERROR, "%s; Camera_MX::getEventList() threw an exception: %s\n",
                   origin(camera_m_process_event), e.what()));
    }
    if (list.empty()) {
        ACE_ERROR((LM_ERROR, "%s; Empty eventlist, camera%d, timestamp %s\n",
                   origin(camera_m_process_event), int(camera),
                   camera_time_of_day(event_time).c_str()));
        return false;
    }
    return true;
}

void TVX_Camera_Core::process_event(TVX_Event& event)
{
    const Timestamp event_time = event.timestamp();
    const TVX_ACQ_Data& data = event.acq_data;
    // An acquisition without time entries has no start or end to search from; the data objects are
    // left undeleted on this path.
    if (!data.has_time_entries()) {
        ACE_ERROR((LM_WARNING, "%s; Event %s has empty acqdata\n", origin(camera_m_process_event),
                   camera_time_of_day(event_time).c_str()));
        return;
    }
    // One set for the whole event, made with the event time and 0.0 as its second value.
    auto photos = std::make_unique<TVX_Vehicle_Photos>(event_time, 0.0f);
    for (const auto& [n, address] : settings_.ip_addresses) {
        // Each camera gets a fresh client with its configured type; typed() resolves type 0
        // through the camera's control page.
        Camera_MX client(address, int32_t(settings_.camera_types[n]));
        if (!typed(client, camera_m_process_event))
            continue;
        // Margins of 0.1 s or less are the cameras' own jitter.
        Timestamp start = data.timestamp(0);
        // Example: a prepend of 0.5 moves the search start half a second before the first sample,
        // while 0.1 leaves it at the sample.
        if (settings_.event_prepends[n] > 0.1f)
            start -= Timestamp(double(settings_.event_prepends[n]));
        std::vector<Camera_MX_Event> list;
        if (!first_listed(client, start, n, event_time, list))
            continue;
        // Copied out because the next first_listed call overwrites list.
        const Camera_MX_Event first = list.front();
        Timestamp end = data.timestamp(data.samples() - 1);
        if (settings_.event_appends[n] > 0.1f)
            end += Timestamp(double(settings_.event_appends[n]));
        // A failed request leaves the start list, whose first event then
        // ends the range as well.
        if (!first_listed(client, end, n, event_time, list))
            continue;
        const Camera_MX_Event last = list.front();
        // Ids must not decrease from start to end, because the loop below walks from first to
        // last.
        if (last.getId() < first.getId()) {
            ACE_ERROR((LM_ERROR, "%s; SCE_ID > ECE_ID\n", origin(camera_m_process_event)));
            continue;
        }
        // Example: 4 s from start to end and ids 100 to 120 give a span of 20 and a step of 0.2 s
        // per id; with a span of 0 the step is zero and the single id gets the start time.
        const int64_t span = int64_t(last.getId()) - first.getId();
        const Timestamp step =
            span == 0 ? Timestamp(0, 0)
                      : Timestamp((end - start).to_double() * (1.0 / double(span)));
        // With a step of 0.2 s and a spacing of 0.5 s, ids 100, 103, 106 and so on are kept: 100
        // sits at start, 101 and 102 fall within 0.5 s of it, and 103 at 0.6 s does not.
        const Timestamp spacing(double(settings_.event_photo_spacings[n]));
        Timestamp last_taken(0, 0);
        for (int64_t id = first.getId(); id <= last.getId(); ++id) {
            // Longer or negative ids would name a path the camera cannot have.
            if (id < 0 || id > 999999) {
                ACE_ERROR((LM_WARNING, "%s; Event ID %d out of range. Skipped.\n",
                           origin(camera_m_process_event), int(id)));
                continue;
            }
            // Each id's time is interpolated linearly from the start, not read from the camera.
            const Timestamp time = start + Timestamp(step.to_double() * double(id - first.getId()));
            if (time < last_taken + spacing)
                continue;
            last_taken = time;
            // The id is zero-padded to six digits and split three by three: id 12345 gives
            // "012345" and the path /record/events/012/345/E00000.jpg.
            const std::string digits = Convert::unsigned2str(unsigned(id), 6);
            const std::string path = "/record/events/" + digits.substr(0, 3) + "/" +
                                     digits.substr(3, 3) + "/E00000.jpg";
            // The shot reuses the first event's address and camera type, so fetch_image reaches
            // the same camera.
            const Camera_MX_Event shot(first.getAddress(), first.getType(), int32_t(id), path, time);
            // Any reply that begins as a JPEG does; one image lost must not
            // cost the others.
            std::string bytes;
            // Every photo here is added with false as the second argument, unlike vehicle mode,
            // which passes true for its closest event.
            if (fetch_image(shot, camera_m_process_event, 2, bytes))
                photos->add(TVX_Vehicle_Photo(time, std::to_string(n), conf_keys::FILE_JPG, bytes), false);
        }
    }
    // Ownership of the set passes to the "save" list through release(); an empty set is destroyed
    // by the unique_ptr.
    if (photos->count() > 0)
        (*tvu())["save"].push_back(photos.release());
    // Deleted once all cameras are done, whether or not any photo was taken.
    tvu()->delete_objects("data");
}

bool TVX_Camera_Core::typed(Camera_MX& client, const std::string& method)
{
    try {
        // The returned value is not needed: getType stores the type in the client, and
        // getEventList dispatches on it.
        client.getType();
        return true;
    } catch (const std::runtime_error& e) {
        ACE_ERROR((LM_ERROR, "%s; Camera_MX::getType() threw an exception: %s\n", origin(method),
                   e.what()));
        return false;
    }
}

bool TVX_Camera_Core::fetch_image(const Camera_MX_Event& event, const std::string& method,
                                  const std::size_t& least, std::string& bytes)
{
    std::ostringstream image;
    try {
        // The download streams into memory; any curl failure arrives as a runtime_error.
        event.saveImage(image);
    } catch (const std::runtime_error& e) {
        ACE_ERROR((LM_WARNING, "%s; Camera_MX_Event.saveImage threw an exception %s\n",
                   origin(method), e.what()));
        return false;
    }
    // bytes holds the reply even when false is returned.
    bytes = image.str();
    // Both a minimum length and the two-byte JPEG start marker 0xFF 0xD8 are required; a least
    // below 2 is raised to 2 by the second check.
    if (bytes.size() >= least && bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8)
        return true;
    ACE_ERROR((LM_WARNING, "%s; Invalid JPEG header. Size = %d bytes\n", origin(method),
               int(bytes.size())));
    return false;
}

std::vector<TVX_Vehicle> TVX_Camera_Core::sorted_vehicles(const TVX_Event& event)
{
    // A std::set ordered by TVX_Vehicle::less sorts the vehicles and keeps only one of any that
    // compare equivalent under it, so such vehicles are photographed once.
    std::set<TVX_Vehicle, decltype(&TVX_Vehicle::less)> sorted(&TVX_Vehicle::less);
    for (const TVX_Vehicle& vehicle : event.detected_vehicles)
        sorted.insert(vehicle);
    return {sorted.begin(), sorted.end()};
}

Camera_MX_Event TVX_Camera_Core::accurate_event_time(const Camera_MX_Event& event)
{
    // A temporary client with the event's own address and type; an error from getAccurateTime
    // propagates to the caller.
    const Camera_MX client(event.getAddress(), event.getType());
    // Only the time changes; address, type, id and path are copied from the event.
    return Camera_MX_Event(event.getAddress(), event.getType(), event.getId(), event.getPath(),
                           client.getAccurateTime(event));
}

void TVX_Camera_Core::photograph_vehicle(const TVX_Vehicle& vehicle, const unsigned& lane,
                                         const unsigned& n, TVX_Vehicle_Photos& photos)
{
    const Lane_Camera key{lane, n};
    // The threshold is cast to unsigned before the comparison; with the default of 0 no vehicle is
    // skipped.
    if (vehicle.subclass < unsigned(settings_.class_thresholds[key])) {
        ACE_DEBUG((LM_DEBUG, "%s; Skipping vehicle, subclass=%d\n", origin(camera_m_process_vehicles),
                   int(vehicle.subclass)));
        return;
    }
    // The focus term: the time from the focus point to the axle detector.
    const int focus = settings_.focus_distances[key];
    // A focus of 0 gives no travel term; otherwise focus is divided by vehicle.v.
    const double travel = focus == 0 ? 0.0 : double(focus) / double(vehicle.v);
    // Written as a negation so that a NaN, which fails every comparison, is skipped along with
    // infinite or huge results, such as those from a division by a zero vehicle.v.
    if (!(std::abs(travel) < 1e9)) {
        ACE_ERROR((LM_WARNING, "%s; Vehicle speed %s gives no photo time. Skipped.\n",
                   origin(camera_m_process_vehicles), std::to_string(vehicle.v).c_str()));
        return;
    }
    // Example: a fixed offset of 200 ms and a travel of 0.5 s put t 0.7 s after vehicle.ts.
    const Timestamp t =
        vehicle.ts + camera_milliseconds(settings_.fixed_offsets[key]) + Timestamp(travel);

    // d is the whole seconds from t to now, less 3, so it is negative whenever t lies less than 3
    // s in the past or lies ahead; t exactly 1 s ahead gives -1 - 3 = -4.
    const int64_t d = int64_t((now_() - t).sec()) - 3;
    if (d < 0) {
        // With the default max_wait_time of 10, a d of -10 or lower is skipped, so the wait is at
        // most 9 one-second sleeps.
        if (d <= -int64_t(settings_.max_wait_time)) {
            ACE_ERROR((LM_WARNING, "%s; Requested photo time is too far in the future (%d). Skipped.\n",
                       origin(camera_m_process_vehicles), int(d)));
            return;
        }
        ACE_DEBUG((LM_INFO, "%s; Requested photo time is in the future. Waiting ...\n",
                   origin(camera_m_process_vehicles)));
        // Sleeps -d times through sleep_, for example four seconds for a d of -4.
        for (int64_t i = 0; i < -d; ++i)
            sleep_();
    }

    // A new client each time: a camera of type 0 is detected again.
    Camera_MX client(settings_.ip_addresses[n], int32_t(settings_.camera_types[n]));
    if (!typed(client, camera_m_process_vehicles))
        return;
    // The list is requested starting at t, with the configured length.
    const unsigned asked = settings_.eventlist_sizes[n];
    std::vector<Camera_MX_Event> list;
    try {
        list = client.getEventList(t, asked);
    } catch (const std::runtime_error& e) {
        ACE_ERROR((LM_ERROR, "%s; Camera_MX::getEventList() threw an exception: %s\n",
                   origin(camera_m_process_vehicles), e.what()));
    }
    if (list.empty()) {
        ACE_ERROR((LM_ERROR, "%s; Empty eventlist, camera%d, timestamp %s\n",
                   origin(camera_m_process_vehicles), int(n), camera_time_of_day(t).c_str()));
        return;
    }
    // A short list only triggers a warning; the search goes on with the events that came.
    if (list.size() != asked)
        ACE_ERROR((LM_WARNING, "%s; Camera %d, got only %d/%d events\n",
                   origin(camera_m_process_vehicles), int(n), int(list.size()), int(asked)));
    // A failed refinement is logged and leaves that event's listed time in place.
    for (Camera_MX_Event& event : list) {
        try {
            event = accurate_event_time(event);
        } catch (const std::runtime_error& e) {
            ACE_ERROR((LM_ERROR,
                       "%s; Could not get accurate time for event ID %d, timestamp %s. Exception was: %s\n",
                       origin(camera_m_process_vehicles), int(event.getId()),
                       camera_time_of_day(event.getTime()).c_str(), e.what()));
        }
    }

    // Ties keep the earlier event.
    int64_t best = std::numeric_limits<int64_t>::max();
    // Picks the event closest to t by absolute microsecond difference; the strict less-than keeps
    // the earlier of tied events.
    std::size_t closest = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const int64_t difference = std::llabs(camera_microseconds(list[i].getTime() - t));
        if (difference < best) {
            best = difference;
            closest = i;
        }
    }
    // Integer division floors the microseconds to whole ms: a difference of 3000999 µs counts as
    // 3000 ms and passes a limit of 3000.
    if (best / 1000 > int64_t(settings_.max_time_differences[n])) {
        ACE_ERROR((LM_WARNING, "%s; Closest event time difference > %d ms. Skipped.\n",
                   origin(camera_m_process_vehicles), int(settings_.max_time_differences[n])));
        return;
    }

    // Takes story_size events on each side of the closest and skips indices outside the list, so
    // with a story of 2 and closest at 0 only indices 0 to 2 are fetched.
    const int64_t story = settings_.story_sizes[n];
    for (int64_t j = -story; j <= story; ++j) {
        const int64_t index = int64_t(closest) + j;
        if (index < 0 || index >= int64_t(list.size()))
            continue;
        const Camera_MX_Event& event = list[std::size_t(index)];
        std::string bytes;
        // Vehicle images must be at least 134 bytes as well as carry the JPEG marker; add is
        // passed true only for the closest event.
        if (fetch_image(event, camera_m_process_vehicles, 134, bytes))
            photos.add(TVX_Vehicle_Photo(event.getTime(), std::to_string(n), "jpg", bytes), j == 0);
    }
}

void TVX_Camera_Core::process_event_vehicles(TVX_Event& event)
{
    // Vehicles run in sorted order and each gets its own set, made with its ts and v.
    for (const TVX_Vehicle& vehicle : sorted_vehicles(event)) {
        auto photos = std::make_unique<TVX_Vehicle_Photos>(vehicle.ts, vehicle.v);
        // Vehicle lanes are shifted by one to match the configured lane numbers 1 to 4.
        const unsigned lane = unsigned(vehicle.lane + 1);
        const auto cameras = settings_.lane_cameras.find(lane);
        if (cameras != settings_.lane_cameras.end())
            for (const unsigned& n : cameras->second)
                photograph_vehicle(vehicle, lane, n, *photos);
        // Only sets with photos go to "save"; the data objects are deleted once, after all
        // vehicles.
        if (photos->count() > 0)
            (*tvu())["save"].push_back(photos.release());
    }
    tvu()->delete_objects("data");
}
