// Commands that change what a vehicle is without an axle edit: its class,
// its overload flags, whether it counts at all, and whether two recordings
// are one.
#include "src/tolvex_d_main.h"
#include "src/tolvex_d_loader.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_vehicle_photo_list.h"
#include "src/tolvex_d_options.h"
#include "tvx/events/tvx_event.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/convert.h"
#include "utils/parallel.h"
#include "utils/timestamp_transform.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The vehicle of that time (to the millisecond) in the event's weighed list,
// or in its detected list while nothing is weighed; null when absent.
TVX_Vehicle* vehicle_at(TVX_Event& event, const Timestamp& time) {
    auto& list = event.weighed_vehicles.empty() ? event.detected_vehicles : event.weighed_vehicles;
    for (TVX_Vehicle& v : list)
        if (same_millisecond(v.ts, time)) return &v;
    return nullptr;
}

// The signal view's copies of a list vehicle: the stored frame's and the
// working event's (null when absent), and the stored frame's event.
struct ViewCopies {
    TVX_Event* event = nullptr;
    TVX_Vehicle* stored = nullptr;
    TVX_Vehicle* working = nullptr;
};

ViewCopies view_copies(TframeXYGraph& view, const Timestamp& time) {
    ViewCopies copies;
    std::tie(copies.event, copies.stored) = view.findFrame(time);
    // The working copy is the one an edit or re-weigh goes on from; left
    // out of a change, its next commit would copy the old values back.
    if (copies.stored && view.workingEvent) copies.working = vehicle_at(*view.workingEvent, time);
    return copies;
}

// Runs the change on the view's copies and marks the frame; false when the
// view does not hold the vehicle.  The list follows the event later
// (`follow_events`): replacing its vehicles now would move the ones a
// caller still walks through.  `events`, when given, collects the events
// changed.
template <typename Change>
bool change_in_view(TframeXYGraph& view, const Timestamp& time, Change change,
                    std::vector<TVX_Event*>* events = nullptr) {
    const ViewCopies copies = view_copies(view, time);
    if (!copies.stored) return false;
    change(*copies.stored);
    if (copies.working) change(*copies.working);
    view.markFrameChanged(copies.event);
    if (events && std::find(events->begin(), events->end(), copies.event) == events->end())
        events->push_back(copies.event);
    return true;
}

// Changes list vehicles one by one, each on the view's copies when the view
// holds it, and at the end lets the list follow and announces.
struct VehicleChanges {
    explicit VehicleChanges(TfrmMain& form) : form(form) {}

    TfrmMain& form;
    bool changed = false;
    std::vector<TVX_Event*> events;
    // The list's vehicles changed where they lie.
    std::vector<TVX_Vehicle*> inList;

    template <typename Change>
    void apply(TVX_Vehicle& vehicle, Change change) {
        changed = true;
        if (change_in_view(*form.signalView, vehicle.ts, change, &events)) return;
        change(vehicle);
        form.mark_vehicle_changed(vehicle);
        inList.push_back(&vehicle);
    }
    void finish() {
        // The list learns first which rows changed where they lie, so that
        // the replacements below filter and sort every row where one of
        // them moved or hid, not theirs alone.
        if (changed) form.vehicleList->vehiclesEdited(inList);
        for (TVX_Event* event : events) form.event_changed(event);
        if (!changed) return;
        form.announce();
        form.refresh_vehicle_info();
    }
};

// A joined event in place of the frames it came from, shown, and the list's
// vehicles replaced by its own (and those of the `extra` times removed).
void show_joined(TfrmMain& form, TVX_Event& joined, const std::set<Timestamp>& removed,
                 const std::set<Timestamp>& extra, const std::string& out_of_sync) {
    form.photoList->clear();
    for (const Timestamp& time : removed) form.signalView->removeFrame(time);
    form.signalView->addData(joined, true);
    form.signalView->selectFrameAt(joined.timestamp());
    if (form.frmOptions->chkAutoAxleMode->Checked()) form.signalView->selectWeighView(false, true);
    try {
        const TfrmMain::ShownChoiceBefore chosen = form.shown_choice_before(joined);
        form.vehicleList->replaceVehicles(joined, extra);
        form.follow_shown_choice(chosen);
        form.refresh_vehicle_info();
        // The sets were cleared with the frames they belonged to; the joined
        // event's vehicles have theirs.
        form.refresh_photos();
        form.announce_unsaved();
    } catch (...) {
        ui::ShowMessage(out_of_sync);
    }
}

void set_disregard(TVX_Vehicle& vehicle, bool clear) {
    vehicle.flags |= TVX_Vehicle::FLAG_DISREGARD;
    if (clear) vehicle.flags &= ~TVX_Vehicle::FLAG_DISREGARD;
}

}  // namespace

// The commands below change listed vehicles where they lie, through the
// list's pointers: each refuses while a save reads them, however it is run.

void TfrmMain::mnuToolsSetDisregardFlagClick(ui::TObject* Sender) {
    if (dataHold_.refuses("TfrmMain::mnuToolsSetDisregardFlagClick()")) return;
    const bool clear = Sender == MenuItem("mnuToolsClearDisregardFlag");
    const std::vector<TVX_Vehicle*> selected = vehicleList->selectedVehicles();
    // The row already holds the change: the list need not follow the events.
    for (TVX_Vehicle* vehicle : selected) {
        set_disregard(*vehicle, clear);
        vehicle->change_state = 1;
        vehicle->opapp.assign(1, 'D');  // GCC 12 warns falsely (-Wrestrict) on = "D"
        // The view's copies too: the next edit of a loaded event copies its
        // vehicles back over the list's, and the flag would be lost; and the
        // frame is marked, so that Save|Changes writes the event with it (a
        // re-weigh after a reopen takes the flags from the event).
        change_in_view(*signalView, vehicle->ts, [clear](TVX_Vehicle& v) { set_disregard(v, clear); });
    }
    if (selected.empty()) return;
    // Unsaved like any other edit, and shown so: Save|Changes and the caption.
    announce_unsaved();
    vehicleList->vehiclesEdited(selected);
    refresh_vehicle_info();
}

void TfrmMain::mnuReclassifyClick(ui::TObject*) {
    if (dataHold_.refuses("TfrmMain::mnuReclassifyClick()")) return;
    const TVX_Vehicle_Classes* classes = vehicle_classes();
    if (!classes) return;
    VehicleChanges changes(*this);
    for (TVX_Vehicle* vehicle : vehicleList->allVehicles()) {
        const uint32_t old_subclass = vehicle->subclass;
        const uint32_t old_flags = vehicle->flags;
        vehicle->subclass = classes->find_class(vehicle->spacings);
        if (classes->reclassify(*vehicle) == 8) {
            // A loop decides nothing: the vehicle stays exactly as it was.
            vehicle->subclass = old_subclass;
            vehicle->flags = old_flags;
            log(LM_WARNING, "TfrmMain::mnuReclassifyClick()",
                "Reclassification loop for vehicle " + vehicle->ts.to_string("-", true));
            continue;
        }
        if (vehicle->subclass == old_subclass) continue;
        const uint32_t subclass = vehicle->subclass;
        changes.apply(*vehicle, [&](TVX_Vehicle& v) {
            v.subclass = subclass;
            v.assign_category(*classes);
            v.flags |= TVX_Vehicle::FLAG_USER_CHANGED;
            classes->check_overload(v);
        });
    }
    changes.finish();
}

void TfrmMain::mnuSiteFindOverloadedClick(ui::TObject*) {
    const TVX_Vehicle_Classes* classes = vehicle_classes();
    if (!classes) return;
    constexpr uint32_t overloads = TVX_Vehicle::FLAG_AXLE_GROUP_OVERLOAD | TVX_Vehicle::FLAG_GVW_OVERLOAD;
    // Which flags would change is each vehicle's own question, asked on
    // every processor (a year is millions); the changes follow in order.
    const std::vector<TVX_Vehicle*> all = vehicleList->allVehicles();
    std::vector<std::vector<TVX_Vehicle*>> found(loader_tasks());
    const unsigned chunks =
        parallel_chunks(all.size(), loader_tasks(), 4096, [&](unsigned chunk, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const TVX_Vehicle& vehicle = *all[i];
                uint32_t flags = vehicle.flags & ~overloads;
                if (classes->contains(vehicle.subclass)) {
                    const TVX_Vehicle_Class& cls = (*classes)[vehicle.subclass];
                    if (cls.max_gvw() != 0 && vehicle.gvw() > cls.max_gvw()) flags |= TVX_Vehicle::FLAG_GVW_OVERLOAD;
                    if (!cls.group_sums_over(vehicle.axle_weights()).empty())
                        flags |= TVX_Vehicle::FLAG_AXLE_GROUP_OVERLOAD;
                }
                if (flags != vehicle.flags) found[chunk].push_back(all[i]);
            }
        });
    VehicleChanges changes(*this);
    for (unsigned chunk = 0; chunk < chunks; ++chunk)
        for (TVX_Vehicle* vehicle : found[chunk])
            changes.apply(*vehicle, [&](TVX_Vehicle& v) { classes->check_overload(v); });
    changes.finish();
}

void TfrmMain::mnuJoinEventsClick(ui::TObject*) {
    if (dataHold_.refuses("TfrmMain::mnuJoinEventsClick()")) return;
    const char* const notTwo = "Please select exactly two vehicles, one from each event";
    if (vehicleList->selectedVehicles().size() != 2) return ui::ShowMessage(notTwo);
    // An event the view holds carries the engineer's edits, stored or still
    // pending, which its file does not have yet: the join starts from them.
    // The commit replaces rows of the list, so the chosen vehicles are read
    // after it, and as copies.
    signalView->commitEdit();
    const std::vector<TVX_Vehicle> selected = vehicleList->selectedCopies();
    if (selected.size() != 2) return ui::ShowMessage(notTwo);
    const auto held_or_read = [this](const TVX_Vehicle& vehicle) -> std::unique_ptr<TVX_Event> {
        if (const TVX_Event* held = shown_event_of(vehicle)) return std::make_unique<TVX_Event>(*held);
        return load_event(vehicle);
    };
    std::unique_ptr<TVX_Event> events[2];
    for (int i = 0; i < 2; ++i)
        if (!(events[i] = held_or_read(selected[i])))
            return ui::ShowMessage("Cannot read event for vehicle " + selected[i].ts.to_string("-", true));
    const Timestamp times[2] = {events[0]->timestamp(), events[1]->timestamp()};
    if (same_millisecond(times[0], times[1])) return ui::ShowMessage("The two vehicles are from the same event");

    // The gap after the earlier event, whichever vehicle was selected first.
    const int earlier = times[1] < times[0] ? 1 : 0;
    const char* const kOverMinute =
        "A vehicle of the joined event would lie a minute or more after its start, which a vehicle file cannot "
        "record, will not join them";
    const TVX_ACQ_Data& data = events[earlier]->acq_data;
    const double duration = data.sampling_rate() ? double(data.samples()) / data.sampling_rate() : 0.0;
    const double gap = (times[1 - earlier] - times[earlier]).to_double() - duration;
    if (gap > 60) return ui::ShowMessage("The two events are separated by more than a minute, will not join them");
    for (const auto& event : events)
        if (!event->vehicles_within_minute_of(times[earlier])) return ui::ShowMessage(kOverMinute);
    if (gap > 0) {
        if (ui::Services().MessageBox("The events are separated by " + Convert::float2str_f(float(gap), 1) +
                                          " seconds! Proceed?",
                                      "Warning", ui::mtWarning, ui::mbOK | ui::mbCancel) != ui::mrOk)
            return;
    } else if (!ui::ConfirmOk("This will join two events into one. Proceed?", "Confirm")) {
        return;
    }

    const std::set<Timestamp> joinedTimes(std::begin(times), std::end(times));
    auto [joined, redetect] = events[0]->combine(*events[1]);
    for (auto& event : events) event.reset();
    // Without axles the joined event would take both events' vehicles out
    // of the list, and the next save would store it empty.
    if (redetect && (!redetect_axles(joined) || (joined.detected_vehicles.empty() && joined.weighed_vehicles.empty())))
        return ui::ShowMessage("Could not determine the core with which to detect axles");
    recalculate_event(joined, true, false, false);
    // Checked on the vehicles the join leaves, whatever the gap was: a
    // vehicle file could not lead those vehicles back to this event.
    if (!joined.vehicles_within_minute_of(joined.timestamp())) return ui::ShowMessage(kOverMinute);
    // The weighing starts from the detected vehicles, which never carry the
    // disregard flag: the rows, which hold it as last set or cleared, give it back.
    for (const Timestamp& time : joinedTimes) take_listed_disregard(time, joined);
    show_joined(*this, joined, joinedTimes, joinedTimes,
                "Error substituting vehicles. Vehicle list and vehicle graph are out of sync");
}

void TfrmMain::mnuJoinVehiclesClick(ui::TObject*) {
    if (dataHold_.refuses("TfrmMain::mnuJoinVehiclesClick()")) return;
    const TVX_Vehicle_Classes* classes = vehicle_classes();
    if (!classes) return ui::ShowMessage("Vehicle classes are needed to join vehicles");
    // Copies: showing the joined event replaces the rows.
    const std::vector<TVX_Vehicle> selected = vehicleList->selectedCopies();
    if (selected.size() != 2) return ui::ShowMessage("Please select exactly two vehicles to join");
    const TVX_Vehicle& a = selected[0];
    const TVX_Vehicle& b = selected[1];
    if (a.lane != b.lane) return ui::ShowMessage("Vehicles are not in the same lane");
    if (a.strips.size() != b.strips.size()) return ui::ShowMessage("Length of SOS fields are not the same");
    TVX_Event* current = nullptr;
    try {
        current = signalView->current_event();
    } catch (const std::out_of_range&) {
        // Nothing shown: no vehicle is in the current event.
    }
    const auto in_current = [&](const TVX_Vehicle& v) {
        return current && same_millisecond(deciphered_event_time(v.event_timestamp()), current->timestamp());
    };
    if (!in_current(a) || !in_current(b))
        return ui::ShowMessage("Vehicles are in different events or not in the current event");
    if (!ui::ConfirmOk("This join two vehicles into one. Proceed?", "Confirm")) return;

    TVX_Event joined(*current);
    if (!joined.merge_vehicles(a, b, *classes)) return ui::ShowMessage("Error joining vehicles!");
    show_joined(*this, joined, {current->timestamp()}, {},
                "Error substituting vehicles. Vehicle list and vehicle graph are out of sync.");
}

void TfrmMain::mnuAutoCalibrateClick(ui::TObject*) {
    throw std::runtime_error("Autocalibration is not yet supported");
}
