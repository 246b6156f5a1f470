#ifndef TVX_TVX_EVENT_H
#define TVX_TVX_EVENT_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tvx/tvx_acq_data.h"
#include "tvx/tvx_conf.h"
#include "tvx/tvx_distributions.h"
#include "tvx/tvx_object.h"
#include "tvx/tvx_speed.h"
#include "tvx/tvx_vehicle.h"

class TVX_Packed_Object;

// One processing module an event passed through.  Not creatable through
// the object factory.
class TVX_Module_Trace_Item : public TVX_Object {
public:
    static std::string static_class_name() { return "module_trace_item"; }
    TVX_Object* create() const override { return new TVX_Module_Trace_Item; }
    TVX_Object* clone() const override { return new TVX_Module_Trace_Item(*this); }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    std::string class_name() const override { return static_class_name(); }
    unsigned version() const override { return TVX_MARSHAL_VERSION; }

    std::string module_name;
    std::string module_type;  // as the core factory names it, e.g. "vehicle_ad"
    Timestamp time;           // now, for a new item
};

// One recorded passage of traffic: the acquired signals and everything the
// processing chain derived from them.  Stored as a packed object "event".
class TVX_Event : public TVX_Object {
public:
    TVX_Event() = default;
    // Filled by unpacking; unpacking errors propagate.
    explicit TVX_Event(const TVX_Packed_Object& packed);
    // A new event around a copy of the block (the splitting cores' way).
    explicit TVX_Event(const TVX_ACQ_Data& data) : acq_data(data) {}

    static std::string static_class_name() { return "event"; }
    TVX_Object* create() const override { return new TVX_Event; }
    TVX_Object* clone() const override { return new TVX_Event(*this); }
    // The time of sample 0 of the signals, else the object's own time.
    Timestamp timestamp() const override;
    bool marshal(ACE_OutputCDR& cdr) const override;
    // With `skip_tail` reading stops after `speed`; the rest keeps its
    // contents (the framing skips the unread bytes).
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& skip_tail) override;
    std::string class_name() const override { return static_class_name(); }
    unsigned version() const override { return TVX_MARSHAL_VERSION; }
    // The signals' file name with the extension "event".
    std::string file_name() const override;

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
