// Commands that change what a vehicle is without an axle edit: its class,
// its overload flags, whether it counts at all.
#include "src/tolvex_d_main.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "tvx/tvx_event.h"

#include <stdexcept>

namespace {

// The vehicle of that time (to the millisecond) in the event's weighed list,
// or in its detected list while nothing is weighed; null when absent.
TVX_Vehicle* vehicle_at(TVX_Event& event, const Timestamp& time) {
    auto& list = event.weighed_vehicles.empty() ? event.detected_vehicles : event.weighed_vehicles;
    for (TVX_Vehicle& v : list)
        if (!(v.ts < time) && !(time < v.ts)) return &v;
    return nullptr;
}

void set_disregard(TVX_Vehicle& vehicle, bool clear) {
    vehicle.flags |= TVX_Vehicle::FLAG_DISREGARD;
    if (clear) vehicle.flags &= ~TVX_Vehicle::FLAG_DISREGARD;
}

}  // namespace

void TfrmMain::mnuToolsSetDisregardFlagClick(ui::TObject* Sender) {
    const bool clear = Sender == MenuItem("mnuToolsClearDisregardFlag");
    const std::vector<TVX_Vehicle*> selected = vehicleList->selectedVehicles();
    for (TVX_Vehicle* vehicle : selected) {
        set_disregard(*vehicle, clear);
        vehicle->change_state = 1;
        vehicle->opapp.assign(1, 'D');  // GCC 12 warns falsely (-Wrestrict) on = "D"
        // The view's copies too: the next edit of a loaded event copies its
        // vehicles back over the list's, and the flag would be lost.  The
        // working copy is the one an edit or re-weigh goes on from.
        if (TVX_Vehicle* stored = signalView->findFrame(vehicle->ts).second) {
            set_disregard(*stored, clear);
            if (signalView->workingEvent)
                if (TVX_Vehicle* working = vehicle_at(*signalView->workingEvent, vehicle->ts))
                    set_disregard(*working, clear);
        }
    }
    if (selected.empty()) return;
    MenuItem("mnuSaveChanges")->setEnabled(true);
    vehicleList->ListView1->Invalidate();
}

void TfrmMain::mnuAutoCalibrateClick(ui::TObject*) {
    throw std::runtime_error("Autocalibration is not yet supported");
}
