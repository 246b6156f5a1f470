#ifndef TVX_TESTS_WORKERS_CORE_TEST_OBJECTS_H
#define TVX_TESTS_WORKERS_CORE_TEST_OBJECTS_H

// Helpers for the processing-core tests: objects that claim any class name,
// the data objects a unit may carry, units compared by their marshalled
// bytes.  Configurations from lines are event_synth::conf_object.

#include <string>
#include <vector>

#include "support/event_synth.h"
#include "support/payload_fixture.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object.h"
#include "tvx/objects/tvx_tvu.h"
#include "tvx/vehicles/tvx_vehicle.h"

namespace core_test {

// An object of any class name, with an optional file name of its own.
class Claimed : public TVX_Object {
public:
    explicit Claimed(std::string cls, std::string own_file = std::string())
        : cls_(std::move(cls)), own_file_(std::move(own_file))
    {
    }
    TVX_Object* clone() const override { return new Claimed(*this); }
    bool marshal(ACE_OutputCDR& cdr) const override { return cdr.good_bit(); }
    void demarshal(ACE_InputCDR&, const unsigned&, const bool&) override {}
    std::string class_name() const override { return cls_; }
    unsigned version() const override { return TVX_MARSHAL_VERSION; }
    std::string file_name() const override
    {
        return own_file_.empty() ? TVX_Object::file_name() : own_file_;
    }

private:
    std::string cls_;
    std::string own_file_;
};

// The kinds of data object a core may be handed.
enum class Data_Kind { block, event, vehicle, flush, none };

// A new data object of `kind` (null for none): `block` itself, an event of
// one vehicle over it, a vehicle or the replay-flush message.
inline TVX_Object* unit_data(const Data_Kind& kind, const TVX_ACQ_Data& block)
{
    switch (kind) {
    case Data_Kind::block: return new TVX_ACQ_Data(block);
    case Data_Kind::event: {
        event_synth::Scenario scenario;
        scenario.vehicles = {event_synth::Vehicle{}};
        return new TVX_Event(event_synth::make_event(block, scenario));
    }
    case Data_Kind::vehicle: return new TVX_Vehicle;
    case Data_Kind::flush: return new Claimed("msg_flush_after_replay");
    case Data_Kind::none: break;
    }
    return nullptr;
}

// The unit's marshalled bytes: lists, objects, messages and flag.
inline std::vector<unsigned char> bytes(const TVX_TVU& unit)
{
    TVX_OutputCDR out;
    unit.marshal(out);
    return fixture::bytes_of(out);
}

}  // namespace core_test

#endif
