// Re-weighing, diagnostics and axle re-detection: the window never weighs
// by itself, it hands a copy of the event to the measuring system's own
// cores and takes the result back only when none of them failed.
#include "src/tolvex_d_main.h"

#include "tvx/events/tvx_event.h"
#include "tvx/transport/tvx_log_record.h"
#include "tvx/objects/tvx_tvu.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "workers/tvx_reweigh.h"

#include <stdexcept>

namespace {

void assign_classes(TVX_Event& event, const TVX_Vehicle_Classes* classes) {
    if (!classes) return;
    for (TVX_Vehicle& vehicle : event.weighed_vehicles) {
        vehicle.assign_class(*classes);
        vehicle.assign_category(*classes);
    }
}

}  // namespace

tvx_reweigh::Runner TfrmMain::core_runner(const std::string& method) {
    return {coreFactory, data_suffix, programName_, origin(method, programName_)};
}

bool TfrmMain::run_unit(TVX_Event& event, const std::string& method,
                        const std::function<void(TVX_TVU&)>& steps) {
    TVX_TVU unit;
    // A copy: the steps may log, which reuses origin()'s text.
    const std::string origin = this->origin(method, programName_);
    try {
        steps(unit);
    } catch (const std::exception& e) {
        // A core that throws may have left its event half-processed.
        unit.add_message(LM_ERROR, origin.c_str(), e.what(), true);
    } catch (...) {
        unit.add_message(LM_ERROR, origin.c_str(), "Unknown exception", true);
    }

    const std::string file = unit.file_name();
    for (const TVU_Message& message : unit.messages()) log_record(file, message);
    if (!unit.messages().empty()) mark_log_tab();

    bool taken = false;
    if (unit.error()) {
        // Whatever "Warning beeps" says: the engineer's edit was not weighed.
        ui::Beep();
    } else if (auto* processed = dynamic_cast<TVX_Event*>(unit.data())) {
        // Moved, not copied: the event is never left half-assigned.
        event = std::move(*processed);
        taken = true;
    }
    unit.clear();
    return taken;
}

void TfrmMain::recalculate_event(TVX_Event& event, bool keep, bool force, bool diagnostics) {
    const std::string method = "TfrmMain::recalculate_event()";
    const bool diagsOnly = diagnostics || (frmOptions->chkNeverWeigh->Checked() && !force);
    const bool taken = run_unit(event, method, [&](TVX_TVU& unit) {
        assign_classes(event, vehicleClasses_.get());
        tvx_reweigh::reweigh(unit, event, core_runner(method), keep, diagsOnly);
    });
    if (taken) event.update_axle_channels(true);
}

void TfrmMain::event_diagnostics(TVX_Event& event) {
    const std::string method = "TfrmMain::event_diagnostics()";
    run_unit(event, method, [&](TVX_TVU& unit) {
        assign_classes(event, vehicleClasses_.get());
        event.detected_vehicles = event.weighed_vehicles;
        tvx_reweigh::diagnose(unit, event, core_runner(method));
    });
}

bool TfrmMain::redetect_axles(TVX_Event& event) {
    event.detected_vehicles.clear();
    event.weighed_vehicles.clear();
    std::string type;
    for (auto item = event.module_trace.rbegin(); item != event.module_trace.rend() && type.empty(); ++item)
        if (item->module_type == "vehicle_fad" || item->module_type == "vehicle_ad") type = item->module_type;
    if (type.empty()) return false;

    const std::string method = "TfrmMain::redetect_axles()";
    bool ran = false;
    run_unit(event, method, [&](TVX_TVU& unit) {
        tvx_reweigh::load(unit, event);
        ran = tvx_reweigh::run_core(unit, core_runner(method), type, type);
    });
    return ran;
}
