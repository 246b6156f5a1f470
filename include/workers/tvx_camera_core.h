#ifndef TVX_WORKERS_TVX_CAMERA_CORE_H
#define TVX_WORKERS_TVX_CAMERA_CORE_H

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tvx/store/tvx_conf.h"
#include "tvx/events/tvx_event.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "tvx/vehicles/tvx_vehicle_photo.h"
#include "utils/timestamp.h"
#include "workers/tvx_camera_mx.h"
#include "workers/tvx_core_base.h"

// The camera core "camera": fetches, from up to four network cameras, the
// images stored around an event and hands them on as photo sets in the
// unit's "save" list.  An event with detected vehicles gets one set per
// vehicle, taken when the vehicle passes each camera's focus point; an event
// without vehicles gets one set of every camera event between its start and
// its end.  Cameras are numbered 1 to 4, lanes 1 to 4.
class TVX_Camera_Core : public TVX_Core_Base {
public:
    // The local wall-clock time, and a pause of one second.  Vehicle mode
    // waits for photo times that lie ahead through these.
    using Clock = std::function<Timestamp()>;
    using Sleep = std::function<void()>;

    TVX_Camera_Core(const std::string& name, const std::string& program);

    using TVX_Core_Base::process_tvu;

    // Replaces the real clock and sleep (tests).
    void set_clock(Clock now, Sleep sleep_one_second);

    bool configured() const { return configured_; }

private:
    using Lane_Camera = std::pair<unsigned, unsigned>;

    // Everything one configuration gives; a load builds a new one and takes
    // it whole, so that cameras or lanes dropped from a configuration are no
    // longer contacted.
    struct Settings {
        unsigned max_wait_time = 10;  // s
        std::map<unsigned, std::string> ip_addresses;
        std::map<unsigned, unsigned> camera_types;
        std::map<unsigned, unsigned> story_sizes;
        std::map<unsigned, unsigned> eventlist_sizes;
        std::map<unsigned, unsigned> max_time_differences;  // ms
        std::map<unsigned, float> event_photo_spacings;     // s
        std::map<unsigned, float> event_prepends;           // s
        std::map<unsigned, float> event_appends;            // s
        std::map<unsigned, std::set<unsigned>> lane_cameras;
        std::map<Lane_Camera, int> focus_distances;  // m
        std::map<Lane_Camera, int> fixed_offsets;    // ms
        std::map<Lane_Camera, int> class_thresholds;
    };

    int process_tvu() override;

    Settings load_conf(const TVX_Conf& conf);
    void process_event(TVX_Event& event);
    void process_event_vehicles(TVX_Event& event);
    static std::vector<TVX_Vehicle> sorted_vehicles(const TVX_Event& event);
    static Camera_MX_Event accurate_event_time(const Camera_MX_Event& event);

    // Vehicle mode for one camera: the photos of `vehicle` added to `photos`.
    void photograph_vehicle(const TVX_Vehicle& vehicle, const unsigned& lane,
                            const unsigned& camera, TVX_Vehicle_Photos& photos);
    // Whether the camera's type is known (detected when 0); a failure is
    // logged.
    bool typed(Camera_MX& client, const std::string& method);
    // The event's image into `bytes`; true when it is a JPEG of at least
    // `least` bytes.  A failed download or another reply is logged.
    bool fetch_image(const Camera_MX_Event& event, const std::string& method,
                     const std::size_t& least, std::string& bytes);
    // The camera's first listed event at `time` into `first`; false when the
    // list is empty (logged).  A request that fails is logged and leaves
    // `list` as it was.
    bool first_listed(Camera_MX& client, const Timestamp& time, const unsigned& camera,
                      const Timestamp& event_time, std::vector<Camera_MX_Event>& list);

    bool configured_ = false;
    Settings settings_;
    Clock now_;
    Sleep sleep_;
};

#endif
