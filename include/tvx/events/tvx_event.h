#ifndef TVX_TVX_EVENT_H
#define TVX_TVX_EVENT_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/vehicles/tvx_distributions.h"
#include "tvx/objects/tvx_object.h"
#include "tvx/vehicles/tvx_speed.h"
#include "tvx/vehicles/tvx_vehicle.h"

class TVX_Packed_Object;
class TVX_Vehicle_Classes;

// One processing module an event passed through.  Not creatable through
// the object factory.
class TVX_Module_Trace_Item : public TVX_Object_Class<TVX_Module_Trace_Item, TVX_Object> {
public:
    static std::string static_class_name() { return "module_trace_item"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    std::string module_name;
    std::string module_type;  // as the core factory names it, e.g. "vehicle_ad"
    Timestamp time;           // now, for a new item
};

// One recorded passage of traffic: the acquired signals and everything the
// processing chain derived from them.  Stored as a packed object "event".
class TVX_Event : public TVX_Object_Class<TVX_Event, TVX_Object> {
public:
    TVX_Event() = default;
    // Filled by unpacking; unpacking errors propagate.
    explicit TVX_Event(const TVX_Packed_Object& packed);
    // A new event around a copy of the block (the splitting cores' way).
    explicit TVX_Event(const TVX_ACQ_Data& data) : acq_data(data) {}

    static std::string static_class_name() { return "event"; }
    // The time of sample 0 of the signals, else the object's own time.
    Timestamp timestamp() const override;
    bool marshal(ACE_OutputCDR& cdr) const override;
    // With `skip_tail` reading stops after `speed`; the rest keeps its
    // contents (the framing skips the unread bytes).
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& skip_tail) override;
    // The signals' file name with the extension "event".
    std::string file_name() const override;

    // Joining and cutting.  Axle times are sample positions, so they move
    // with the samples; every operation checks first and changes nothing
    // when it throws.
    //
    // Appends the event that directly follows this one.
    TVX_Event& operator+=(const TVX_Event& other);
    // Appends an event that follows `gap` missing samples; diagnostic blocks
    // survive only where both events have them.
    TVX_Event& append(const TVX_Event& other, const unsigned& gap, const bool& keep_weigh_blocks);
    // Keeps samples 0 ... last.
    TVX_Event& truncate(const unsigned& last);
    // Drops the first n samples; refuses to cut off an axle.
    TVX_Event& operator-=(const unsigned& n);
    // Over both vehicle lists; the largest (smallest) float without axles.
    float first_axle_time() const;
    float last_axle_time() const;
    // The two events of one recording joined, and whether their vehicles
    // overlap so that axle detection must run again.
    std::pair<TVX_Event, bool> combine(const TVX_Event& other) const;
    // Joins the two vehicles in both lists where both are found.
    bool merge_vehicles(const TVX_Vehicle& vehicle_a, const TVX_Vehicle& vehicle_b,
                        const TVX_Vehicle_Classes& classes);
    // Redraws each lane's first axle-pulse channel from the vehicles.
    void update_axle_channels(const bool& weighed);
    // Every vehicle of both lists lies less than a minute after `start`: an
    // NTVD line names a vehicle's event by the seconds of its offset within
    // the minute, so an event starting then can be named for each of them.
    bool vehicles_within_minute_of(const Timestamp& start) const;
    // How far (ms) each vehicle of both lists that lies a minute or more
    // after `start` lies after it, the farthest first; empty when every
    // vehicle is within the minute.
    std::vector<int64_t> vehicles_past_minute_of(const Timestamp& start) const;

    TVX_ACQ_Data acq_data;
    TVX_Speed speed;
    std::vector<TVX_Vehicle> detected_vehicles;
    std::vector<TVX_Vehicle> weighed_vehicles;
    std::vector<TVX_Module_Trace_Item> module_trace;
    std::set<uint32_t> stage_trace;
    std::map<std::string, TVX_Conf> confs;
    std::map<std::string, TVX_ACQ_Data> diag_data;
    TVX_Distributions distributions;
    std::map<std::string, std::string> properties;
};

#endif
