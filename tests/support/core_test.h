#ifndef TVX_TESTS_SUPPORT_CORE_TEST_H
#define TVX_TESTS_SUPPORT_CORE_TEST_H

// What a processing core's test needs, in one place: units of work carrying
// the core's configuration (and the vehicle classes only when asked for),
// blocks, configuration objects and the unit's messages as table rows (from
// event_synth.h and event_synth_layout.h, so that bench/ can build the same
// units without GoogleTest), objects that claim any class name, the kinds
// of data a unit may carry, units compared by their bytes, and the table
// every core runs over those kinds.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/event_synth.h"
#include "support/event_synth_layout.h"
#include "support/payload_fixture.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object.h"
#include "tvx/objects/tvx_tvu.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "workers/tvx_core_base.h"

namespace core_test {

using event_synth::Block;
using event_synth::Block_Channel;
using event_synth::conf_object;
using event_synth::core_unit;
using event_synth::make_block;
using event_synth::make_unit;
using event_synth::Message_Row;
using event_synth::messages_of;
using event_synth::named;
using event_synth::Unit_Messages;
using event_synth::vehicle_class_lines;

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

// The block a core works on in a unit: the block itself or the event's
// block (null for other data).
inline TVX_ACQ_Data* block_of(TVX_TVU& unit)
{
    if (auto* event = dynamic_cast<TVX_Event*>(unit.data()))
        return &event->acq_data;
    return dynamic_cast<TVX_ACQ_Data*>(unit.data());
}

// One row of a core's table of units: the kind of data, the configuration
// objects (the unit takes them), the messages the core must answer with and
// whether it may change the data; `expect` holds the core's own checks of
// the unit and the core afterwards.
struct Unit_Row {
    const char* what;
    Data_Kind kind;
    std::vector<TVX_Object*> confs;
    Unit_Messages messages;
    bool changes_data = false;
    std::function<void(TVX_TVU&, TVX_Core_Base&)> expect = nullptr;
};

// Runs every row on a new core from `make_core`, with the row's data made
// from `block`.  The core must return 0, answer with the row's messages and
// keep the unit's one data entry (null for none).  A row that does not let
// it change the data must find the very object, byte for byte; without
// messages the whole unit must be as it was.
inline void expect_units(const std::vector<Unit_Row>& rows, const TVX_ACQ_Data& block,
                         const std::function<std::unique_ptr<TVX_Core_Base>()>& make_core)
{
    for (const Unit_Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<TVX_Core_Base> core = make_core();
        ASSERT_NE(core, nullptr);
        auto unit = make_unit(unit_data(row.kind, block), row.confs);
        const TVX_Object* data = unit->data();
        const auto data_before = data ? fixture::payload_of(*data) : fixture::Bytes();
        const auto unit_before = bytes(*unit);
        const size_t confs = (*unit)["conf"].size();
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), row.messages);
        ASSERT_EQ((*unit)["data"].size(), 1u);
        EXPECT_EQ(unit->data() == nullptr, row.kind == Data_Kind::none);
        if (!row.changes_data) {
            EXPECT_EQ(unit->data(), data);
            if (data && unit->data() == data) {
                EXPECT_EQ(fixture::payload_of(*unit->data()), data_before);
            }
            EXPECT_EQ((*unit)["conf"].size(), confs);
            if (row.messages.rows.empty()) {
                EXPECT_EQ(bytes(*unit), unit_before);
            }
        }
        if (row.expect)
            row.expect(*unit, *core);
    }
}

}  // namespace core_test

#endif
