// Events and photo sets of the list's vehicles: each read from the newest
// stage that holds it, shown in the signal view and the photo list, and the
// views' reports back to the window.
#include "src/tolvex_d_main.h"

#include "components/CursorGuard.h"
#include "components/tolvex_d_vehicle_info.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_vehicle_photo_list.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/transport/tvx_log_record.h"
#include "tvx/objects/tvx_packed_object.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "tvx/vehicles/tvx_vehicle_photo.h"
#include "utils/timestamp_transform.h"

#include <QResizeEvent>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace {

// File extensions: the class names of the stored objects.
const char* const kEventExtension = "event";
const char* const kPhotosExtension = "vehiclephotos";

// Room a shown side panel keeps beside its host, the narrowest list and view
// a splitter drag leaves, and the room a resized window keeps right of a splitter.
constexpr int kSidePanelRoom = 200;
constexpr int kListMinWidth = 200;
constexpr int kViewMinWidth = 530;
constexpr int kResizeRoom = 100;

}  // namespace

void TfrmMain::connect_view_handlers() {
    signalView->OnMessage = [this](ui::TObject*, const std::string& method, const std::string& text) {
        view_message(method, text);
    };
    signalView->OnEventChanged = [this](ui::TObject*, TVX_Event* event) { event_changed(event); };
    signalView->OnFramesJoined = [this](ui::TObject*, TVX_Event* event, const std::set<Timestamp>& others) {
        event_changed(event, others);
    };
    signalView->OnVehicleChanged = [this](ui::TObject*, TVX_Vehicle* vehicle) { track_vehicle(vehicle); };
    // The info panel may track values the undo took back.
    signalView->OnEditUndone = [this](ui::TObject*) {
        tracked_ = false;
        refresh_vehicle_info();
    };
    // As before a new choice clears it: the changed events are written first.
    signalView->OnClearing = [this](ui::TObject*) { return save_changed_events(); };
    vehicleList->OnVehicleSelect = [this](ui::TObject*, TVX_Vehicle vehicle) { show_vehicle(std::move(vehicle)); };
    vehicleList->OnVehicleDblClick = [this](ui::TObject*, TVX_Vehicle vehicle) { show_vehicle(std::move(vehicle)); };
    vehicleList->OnSelectionCleared = [this](ui::TObject*) {
        refresh_vehicle_info();
        refresh_photos();
        signalView->noVehicleChosen();
    };
    MenuItem("mnuSiteLoadSelected")->OnClick = [this](ui::TObject* s) { mnuSiteLoadSelectedClick(s); };
    for (const char* name : {"mnuPhoto", "mnuInfo"})
        MenuItem(name)->OnClick = [this](ui::TObject* s) { mnuPhotoClick(s); };
    listSplitter->OnMoved = [this](ui::TObject* s) { listSplitterMoved(s); };
    viewSplitter->OnMoved = [this](ui::TObject* s) { viewSplitterMoved(s); };
    Splitter1->OnMoved = [this](ui::TObject*) { listHeightStored_ = false; };
}

const char* TfrmMain::origin(const std::string& method, const std::string& instance) {
    origin_ = (instance.empty() ? instance_name : instance) + "; " + programName_ + "; " + method;
    return origin_.c_str();
}

std::string TfrmMain::event_file_name(const TVX_Vehicle& vehicle) {
    return deciphered_event_time(vehicle.event_timestamp()).to_string("-", true) + "." + kEventExtension;
}

std::string TfrmMain::photos_file_name(const TVX_Vehicle& vehicle) {
    return vehicle.ts.to_string("-", true) + "." + kPhotosExtension;
}

// The disregard flag of the listed rows of the event of that time, on the
// event's weighed vehicles.  The row holds what the engineer set or cleared:
// for a vehicle whose event was not shown then, only the row was marked and
// saved, and the stored event (live's, or an older save's) says otherwise;
// a re-weigh takes the flags from the event.  A row names its event to the
// millisecond; the event's own time carries its first sample's microseconds.
void TfrmMain::take_listed_disregard(const Timestamp& eventTime, TVX_Event& event) {
    for (TVX_Vehicle& w : event.weighed_vehicles) {
        const TVX_Vehicle* row = vehicleList->listedVehicle(w.key());
        if (row && same_millisecond(deciphered_event_time(row->event_timestamp()), eventTime))
            w.flags = (w.flags & ~TVX_Vehicle::FLAG_DISREGARD) | (row->flags & TVX_Vehicle::FLAG_DISREGARD);
    }
}

const TVX_Event* TfrmMain::shown_event_of(const TVX_Vehicle& vehicle) {
    if (!has_event_time(vehicle.event_timestamp())) return nullptr;
    try {
        return signalView->shownEvent(deciphered_event_time(vehicle.event_timestamp()), true);
    } catch (const std::out_of_range&) {
        // A shown frame without sample times: the look-up ends there, not found.
        return nullptr;
    }
}

std::unique_ptr<TVX_Event> TfrmMain::load_event(const TVX_Vehicle& vehicle) {
    const std::string name = event_file_name(vehicle);
    const TVX_FS fs(false);
    // Every failure only moves the search on.
    const auto read = [&](const std::string& dir) -> std::unique_ptr<TVX_Event> {
        std::unique_ptr<TVX_Event> event;
        try {
            // The usual miss (an empty output stage) costs a look, not a throw.
            if (!fs.packed_object_exists(dir + name)) return nullptr;
            event = std::make_unique<TVX_Event>(fs.read_object(dir + name));
        } catch (...) {
            return nullptr;
        }
        take_listed_disregard(deciphered_event_time(vehicle.event_timestamp()), *event);
        return event;
    };
    if (auto event = read(stage_data_dir(output_stage, autocal_data, data_suffix) + "/")) return event;

    std::vector<std::string> candidates = {stage_data_dir(input_stage, autocal_data, data_suffix) + "/"};
    if (input_stage != 0) candidates.push_back(stage_data_dir(0, autocal_data, data_suffix) + "/");
    if (data_suffix == "1" || data_suffix == "2") candidates.push_back(stage_data_dir(0, autocal_data, "") + "/");
    instance_name = "tolvex_d";
    for (const auto& dir : candidates) {
        if (auto event = read(dir)) {
            log_record("", LM_INFO, origin("TfrmMain::load_events()"), "'" + name + "' loaded from '" + dir + "'");
            mark_log_tab();
            warning_beep();
            return event;
        }
    }
    log_record("", LM_ERROR, origin("TfrmMain::load_events()"), "Cannot find event " + name);
    mark_log_tab();
    warning_beep();
    return nullptr;
}

unsigned TfrmMain::load_selected_events(const std::vector<TVX_Vehicle>& vehicles) {
    // The chosen vehicles by millisecond, in their order: each event vehicle
    // finds its own at once rather than against every chosen one.
    std::multimap<int64_t, const TVX_Vehicle*> chosen;
    for (const TVX_Vehicle& v : vehicles) chosen.emplace(v.ts.msec_key(), &v);

    unsigned count = 0;
    bool cleared = false;
    const auto load = [&] {
        for (const TVX_Vehicle& v : vehicles) {
            if (!has_event_time(v.event_timestamp()) || shown_event_of(v)) continue;
            const auto event = load_event(v);
            if (!event) continue;
            if (event->stage_trace.empty()) event->stage_trace.insert(0);
            event->stage_trace.insert(output_stage);
            for (auto* list : {&event->detected_vehicles, &event->weighed_vehicles})
                for (auto& ev : *list) {
                    const auto [from, to] = chosen.equal_range(ev.ts.msec_key());
                    for (auto it = from; it != to; ++it) ev.extra_lines = it->second->extra_lines;
                }
            if (frmOptions->chkAutoRecalculate->Checked() && !frmOptions->chkNeverWeigh->Checked()) {
                recalculate_event(*event, false, false, false);
                for (auto& w : event->weighed_vehicles) w.flags |= 0x80000;
            }
            if (frmOptions->chkFindOverloaded->Checked())
                if (const auto* classes = vehicle_classes())
                    for (auto& w : event->weighed_vehicles) classes->check_overload(w);
            signalView->commitEdit();
            // Once a call, before its first new event; the view is kept (and the
            // event added to it) unless every changed event was written.
            if (frmOptions->chkAutoClearGraph->Checked() && !cleared) {
                auto_clear_views();
                cleared = true;
            }
            // The view keeps the loaded event itself: it is not needed here any more.
            signalView->addData(std::move(*event), false);
            if (frmOptions->chkAutoAxleMode->Checked()) signalView->selectWeighView(false, true);
            ++count;
        }
    };
    // The view brings its shown frame up to date once, after the last event.
    signalView->beginUpdate();
    try {
        load();
    } catch (...) {
        signalView->endUpdate();
        throw;
    }
    signalView->endUpdate();
    return count;
}

void TfrmMain::mnuSiteLoadSelectedClick(ui::TObject*) {
    const CursorGuard hourglass(ui::crHourGlass);
    if (vehicleList->selectedVehicles().size() > 1000 && frmOptions->chkWarningDialogs->Checked() &&
        !ui::ConfirmOk("Possibly loading over 1000 events, proceed?", "Confirm"))
        return;
    const unsigned count = load_selected_events(vehicleList->selectedCopies());
    ui::ShowMessage("Loaded " + std::to_string(count) + " events");
}

bool TfrmMain::load_photos(const TVX_Vehicle& vehicle, bool keep_listed) {
    const std::string name = photos_file_name(vehicle);
    const std::string live = stage_dir(0, false);
    std::vector<std::string> dirs = {live + "/camera" + data_suffix + "/"};
    if (data_suffix == "1" || data_suffix == "2") dirs.push_back(live + "/camera/");
    const TVX_FS fs(false);
    for (const auto& dir : dirs) {
        std::unique_ptr<TVX_Vehicle_Photos> photos;
        try {
            photos = std::make_unique<TVX_Vehicle_Photos>(fs.read_object(dir + name));
        } catch (...) {
            // A camera clock a little off: the nearest set within a second.
            try {
                const std::string nearest = fs.find_nearest_photos(dir + name, 1, &photoListings_);
                if (!nearest.empty()) photos = std::make_unique<TVX_Vehicle_Photos>(fs.read_object(nearest));
            } catch (...) {
            }
        }
        if (photos) {
            if (!keep_listed) photoList->clear();
            photoList->addPhotos(*photos);
            return true;
        }
    }
    return false;
}

void TfrmMain::log_missing_photos(const TVX_Vehicle& vehicle) {
    instance_name = "tolvex_d";
    log_record("", LM_ERROR, origin("TfrmMain::load_photos()"), "Cannot find photo '" + photos_file_name(vehicle) + "'");
}

void TfrmMain::load_event_photos(const std::vector<TVX_Vehicle>& weighed) {
    // One list for the whole event: each set is added beside the others.
    photoList->clear();
    for (const auto& w : weighed)
        if (!load_photos(w, true)) log_missing_photos(w);
}

void TfrmMain::load_event_photos() {
    const TVX_Event* event = nullptr;
    try {
        event = signalView->current_event();
    } catch (const std::out_of_range&) {
        photoList->clear();  // no event shown
        return;
    }
    load_event_photos(event->weighed_vehicles);
}

void TfrmMain::show_vehicle(TVX_Vehicle vehicle) {
    shownChoice_ = vehicle.key();
    signalView->commitEdit();
    load_selected_events({vehicle});
    signalView->setRcsReference(vehicleList->rcsReference);
    const Timestamp eventTime = deciphered_event_time(vehicle.event_timestamp());
    // Only the vehicle's own event: a frame merely spanning its time, or the
    // one shown before, would pass another vehicle's signals off as its own.
    bool own = false;
    try {
        own = signalView->shownEvent(eventTime, true) || signalView->findFrame(vehicle.ts).second;
    } catch (const std::out_of_range&) {
        // A shown frame without sample times: the look-up ends there, not found.
    }
    if (own) {
        signalView->selectFrameAt(eventTime);
        if (frmOptions->chkAutoAxleMode->Checked()) signalView->selectWeighView(false, true);
    } else if (!has_event_time(vehicle.event_timestamp())) {
        signalView->showNoEvent("No event for this vehicle");
    } else {
        signalView->showNoEvent("No event for this vehicle: '" + event_file_name(vehicle) + "' was not found");
    }
    // Shown on the window, whichever tab is in front (a pick on the traffic
    // graph selects the vehicle before the Main tab comes back).
    if (!photoList->isHidden()) {
        load_event_photos();
        photoList->selectVehicle(vehicle.ts);
    }
    if (!vehicleInfo->isHidden()) {
        // The list's values: the copy handed in predates the edit the commit
        // above may just have carried into the list.
        // Found by its key: a range of thousands chosen is not walked.
        const TVX_Vehicle* listed = vehicleList->listedVehicle(vehicle.key());
        vehicleInfo->setVehicle(listed ? *listed : vehicle);
    }
}

TfrmMain::ShownChoiceBefore TfrmMain::shown_choice_before(const TVX_Event& event) const {
    ShownChoiceBefore before;
    if (!shownChoice_ || !vehicleList->isChosen(*shownChoice_)) return before;
    before.shownChosen = true;
    for (const TVX_Vehicle& w : event.weighed_vehicles)
        if (!vehicleList->isChosen(w.key())) before.fresh.push_back(w.key());
    return before;
}

void TfrmMain::follow_shown_choice(const ShownChoiceBefore& before) {
    if (!before.shownChosen || vehicleList->isChosen(*shownChoice_)) return;
    // The list keeps a chosen vehicle chosen under its new key: of the keys
    // chosen anew, the one of its lane nearest to its old time is it.
    std::optional<TVX_Vehicle_Key> successor;
    const auto rank = [&](const TVX_Vehicle_Key& k) {
        return std::pair(k.lane != shownChoice_->lane, std::llabs(k.ms - shownChoice_->ms));
    };
    for (const TVX_Vehicle_Key& k : before.fresh)
        if (vehicleList->isChosen(k) && (!successor || rank(k) < rank(*successor))) successor = k;
    if (successor) shownChoice_ = successor;
}

void TfrmMain::refresh_vehicle_info() {
    if (vehicleInfo->isHidden()) return;
    if (const TVX_Vehicle* shown = shown_choice())
        vehicleInfo->setVehicle(*shown);
    else
        vehicleInfo->clearVehicle();
}

void TfrmMain::refresh_photos() {
    if (photoList->isHidden()) return;
    const TVX_Vehicle* shown = shown_choice();
    if (!shown) return photoList->clear();
    load_event_photos();
    photoList->selectVehicle(shown->ts);
}

void TfrmMain::track_vehicle(const TVX_Vehicle* vehicle) {
    if (!vehicle) return;
    if (tracked_ && lastTracked_.lane == vehicle->lane && lastTracked_.axles == vehicle->axles) return;
    lastTracked_ = *vehicle;
    tracked_ = true;
    if (frmOptions->chkTrackPhoto->Checked() && !photoList->isHidden() && !photoList->selectVehicle(vehicle->ts)) {
        if (load_photos(*vehicle))
            photoList->selectVehicle(vehicle->ts);
        else
            log_missing_photos(*vehicle);
    }
    if (frmOptions->chkTrackInfo->Checked() && !vehicleInfo->isHidden()) vehicleInfo->setVehicle(*vehicle);
}

void TfrmMain::event_changed(TVX_Event* event, const std::set<Timestamp>& extra) {
    if (!event || dataHold_.refuses("TfrmMain::event_changed()")) return;
    for (auto& w : event->weighed_vehicles) w.group_weights();
    // What the photos need of the event is taken before the rows are
    // replaced: from there on the event is not read, whatever frees it.
    // A hidden photo list stays empty: nothing is read or reported missing for it.
    std::vector<TVX_Vehicle> weighed;
    if (!photoList->isHidden()) weighed = event->weighed_vehicles;
    const ShownChoiceBefore chosen = shown_choice_before(*event);
    const bool inPlace = vehicleList->replaceVehicles(*event, extra);
    event = nullptr;
    follow_shown_choice(chosen);
    // Rows taken anew refill it with the event's sets: the chosen vehicle's
    // is shown again, as the info panel shows the vehicle.
    if (!inPlace && !photoList->isHidden()) {
        load_event_photos(weighed);
        if (const TVX_Vehicle* shown = shown_choice()) photoList->selectVehicle(shown->ts);
    }
    refresh_vehicle_info();
    announce();
    signalView->setRcsReference(vehicleList->rcsReference);
}

void TfrmMain::view_message(const std::string& method, const std::string& text) {
    instance_name = "xygraph";
    log_record("", LM_INFO, origin(method), text);
    mark_log_tab();
}

void TfrmMain::mnuPhotoClick(ui::TObject* Sender) {
    auto* item = static_cast<ui::TMenuItem*>(Sender);
    const bool info = Sender->objectName() == "mnuInfo";
    QWidget* panel = info ? static_cast<QWidget*>(vehicleInfo) : photoList;
    // Swapped panels put the info panel beside the list, else the photo list.
    const bool besideList = swap_ == info;
    ui::TSplitter* splitter = besideList ? listSplitter : viewSplitter;
    unsigned& remembered = besideList ? listWidth_ : viewWidth_;
    item->SetChecked(!item->Checked());
    if (!panel->isHidden()) {
        remembered = static_cast<unsigned>(splitter->widget(0)->width());
        panel->hide();
        splitter->refresh();  // the bar goes with the panel and the host fills its own
        if (!info) photoList->clear();
        return;
    }
    panel->show();
    splitter->refresh();
    place_host(splitter, remembered);
    const auto selected = vehicleList->selectedVehicles();
    if (info) {
        refresh_vehicle_info();
    } else if (selected.size() == 1) {
        load_event_photos();
        photoList->selectVehicle(selected.front()->ts);
    }
}

void TfrmMain::set_host_width(ui::TSplitter* splitter, int width) {
    splitter->setSizes({width, std::max(0, splitter->width() - width - splitter->handleWidth())});
}

void TfrmMain::place_host(ui::TSplitter* splitter, unsigned remembered) {
    const int room = std::max(0, splitter->width() - kSidePanelRoom);
    // A stored width below what a drag may leave (the default 200 is one for
    // the view) would cut the host's controls.
    const int least = splitter == viewSplitter ? kViewMinWidth : kListMinWidth;
    set_host_width(splitter, remembered ? std::min(std::max(static_cast<int>(remembered), least), room) : room);
}

void TfrmMain::share_list_splitter(int width) {
    if (listSplitter->widget(1)->isHidden()) return;
    // What the splitter's panes had before; the splitter alone would give a
    // change of width to the panel.
    int before = listSplitter->handleWidth();
    for (const int pane : listSplitter->sizes()) before += pane;
    const int list = vehicleList->width();
    // The list takes a wider window first, until its filter row and every
    // column show whole (the columns with the list's frame and bars around
    // them); the panel beside it takes the rest.
    const ui::TListView& rows = *vehicleList->ListView1;
    const int columns = rows.Header()->length() + list - rows.viewport()->width();
    const int room = std::max(vehicleList->filterRowWidth(), columns);
    int wanted = list;
    if (width > before) wanted = std::max(list, std::min(room, list + width - before));
    wanted = std::min(wanted, width - listSplitter->handleWidth() - kSidePanelRoom);
    if (wanted != list) set_host_width(listSplitter, wanted);
}

void TfrmMain::place_side_panels() {
    if (!listSplitter->widget(1)->isHidden()) place_host(listSplitter, listWidth_);
    if (!viewSplitter->widget(1)->isHidden()) place_host(viewSplitter, viewWidth_);
}

void TfrmMain::listSplitterMoved(ui::TObject*) {
    if (vehicleList->width() < kListMinWidth) set_host_width(listSplitter, kListMinWidth);
    listWidth_ = static_cast<unsigned>(vehicleList->width());
}

void TfrmMain::viewSplitterMoved(ui::TObject*) {
    if (signalView->width() < kViewMinWidth) set_host_width(viewSplitter, kViewMinWidth);
    viewWidth_ = static_cast<unsigned>(signalView->width());
}

void TfrmMain::FormResize(ui::TObject*) {
    // The side panels' own minimum width mostly keeps the bars in already;
    // this is the window's rule, whatever the panels allow.
    const int limit = width() - kResizeRoom;
    for (auto* splitter : {listSplitter, viewSplitter})
        if (!splitter->widget(1)->isHidden() && splitter->handle(1)->x() > limit) set_host_width(splitter, limit);
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    TForm::resizeEvent(event);
    ui::Guarded([&] { FormResize(this); });
}
