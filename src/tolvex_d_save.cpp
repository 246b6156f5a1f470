// Everything the program writes into a site: change files and changed
// events of the output stage, exports of vehicle selections and event lists.
// A vehicle becomes "saved" only once the file holding it is written.
#include "src/tolvex_d_main.h"

#include "src/tolvex_d_loader.h"

#include "components/CursorGuard.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_vehicle_photo_list.h"
#include "platform/ui/ui_stdctrls.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_vehicle_file_writer.h"
#include "utils/convert.h"
#include "utils/parallel.h"
#include "utils/parseline.h"
#include "utils/timestamp_transform.h"

#include <QCloseEvent>
#include <QProgressBar>
#include <QProgressDialog>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

namespace {

constexpr unsigned kChangeFileLimit = 10000000;
const char* const kQueryCaption = "Tolvex-D";

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A name typed for a file of the data or list directory; one that would
// leave that directory, or name nothing, is refused.
bool usable_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
        ui::ShowMessage("Invalid name '" + name + "'");
        return false;
    }
    return true;
}

// False when the file exists and the user does not want it replaced.
bool overwrite_allowed(const std::string& path) {
    const TVX_FS fs(false);
    if (!fs.exists(path)) return true;
    return ui::Services().MessageBox("Overwrite '" + Convert::basename(path) + "'?", kQueryCaption,
                                     ui::mtConfirmation, ui::mbOK | ui::mbCancel) == ui::mrOk;
}

// The progress of a vehicle file being written: window-modal from the
// start (the wait keeps every window shown before it from input until the
// write is over), shown once the write has run `after_ms`, gone with it.  A
// write cannot be stopped half-way: neither Escape nor a close ends it.
class Save_Progress : public QProgressDialog {
public:
    Save_Progress(QWidget* owner, const std::string& path, std::size_t total, int after_ms)
        : QProgressDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
        setObjectName("SaveProgressForm");
        setWindowTitle("Saving...");
        auto* label = new ui::TLabel(this);
        label->setObjectName("Label1");
        label->SetCaption("Writing " + Convert::basename(path));
        setLabel(label);
        auto* bar = new QProgressBar(this);
        bar->setObjectName("ProgressBar1");
        setBar(bar);
        setCancelButton(nullptr);
        setWindowModality(Qt::WindowModal);
        setAutoReset(false);
        setAutoClose(false);
        setMinimumDuration(std::max(after_ms, 0));
        setRange(0, static_cast<int>(std::min<std::size_t>(total, std::numeric_limits<int>::max())));
        setValue(0);  // the time until it shows runs from here
    }
    void show_done(std::size_t done) {
        const int value = static_cast<int>(std::min<std::size_t>(done, maximum()));
        if (value != this->value()) setValue(value);
    }

protected:
    void reject() override {}
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// Marks the taken vehicles saved (2; with `keepUnchanged` those unchanged
// stay 0) before `write` starts, then runs it: a vehicle a command marks
// changed (1) while the write runs keeps that mark and stays unsaved.  The
// file store writes a file whole or not at all, so a failed write gives
// every taken vehicle still marked saved its state from before back.  Rows
// replaced meanwhile (`sameRows` false) leave the taken pointers behind:
// only those still listed are touched then.
bool write_marking_saved(TTVXD_VehicleList& list, const std::vector<TVX_Vehicle*>& taken, bool keepUnchanged,
                         const std::function<bool()>& write, bool& sameRows) {
    const std::vector<TVX_Vehicle*> listed = list.allVehicles();
    std::vector<uint32_t> before;
    before.reserve(taken.size());
    for (TVX_Vehicle* vehicle : taken) {
        before.push_back(vehicle->change_state);
        if (!keepUnchanged || vehicle->change_state != 0) vehicle->change_state = 2;
    }
    const bool written = write();
    sameRows = list.allVehicles() == listed;
    if (!written) {
        if (sameRows) {
            for (std::size_t i = 0; i < taken.size(); ++i)
                if (taken[i]->change_state == 2) taken[i]->change_state = before[i];
        } else {
            std::unordered_map<const TVX_Vehicle*, uint32_t> previous;
            for (std::size_t i = 0; i < taken.size(); ++i) previous.emplace(taken[i], before[i]);
            for (TVX_Vehicle* vehicle : list.allVehicles())
                if (const auto found = previous.find(vehicle); found != previous.end() && vehicle->change_state == 2)
                    vehicle->change_state = found->second;
        }
    }
    list.vehiclesEdited(true);
    return written;
}

// The data a save reads held (see the hold) for the save's whole length.
// Input that reached the windows while its last work ran (the changed
// events, the scans after the vehicle file) is dropped before the hold
// goes, as the wait for the writers drops it: none of it acts once the save
// is over.
class Save_Hold {
public:
    explicit Save_Hold(TVXD_DataHold& hold) : scope_(hold) {}
    ~Save_Hold() {
        bool pending = true;
        wait_painting_dropping_input([&pending] { return std::exchange(pending, false); });
    }
    Save_Hold(const Save_Hold&) = delete;
    Save_Hold& operator=(const Save_Hold&) = delete;

private:
    TVXD_DataHold::Scope scope_;
};

}  // namespace

std::string TfrmMain::change_file_name(unsigned n, const std::string& extension) {
    return "/9" + Convert::unsigned2str(n / 10000, 3) + "-" + Convert::unsigned2str(n % 10000 / 100, 2) + "-" +
           Convert::unsigned2str(n % 100, 2) + "." + extension;
}

std::string TfrmMain::restored_caption(const std::string& caption) {
    const ParseLine fields(caption, "|", 0, true, false, false);
    if (fields.size() != 4 || fields[3] != " CHANGED") return caption;
    return trimmed(fields[0]) + " | " + trimmed(fields[1]) + " | " + trimmed(fields[2]);
}

std::set<TVX_Event*> TfrmMain::changed_events() const {
    std::set<TVX_Event*> changed;
    for (const auto& [event, mark] : signalView->frames)
        if (mark) changed.insert(event);
    return changed;
}

void TfrmMain::mark_saved() {
    announced_ = false;
    show_save_state();
}

bool TfrmMain::write_vehicle_file(const std::string& path, const std::vector<TVX_Vehicle*>& vehicles, bool xml) {
    // The store writes no file for no lines, in either form: a save without
    // vehicles leaves no change file behind and its number stays free.
    if (vehicles.empty()) return true;
    // Written straight from the list's vehicles on threads of their own,
    // while this thread keeps the windows painted, runs timers and queued
    // calls and shows how far a long write has come.  Nothing the user does
    // meanwhile reaches the windows: no edit changes or frees a vehicle
    // being read, and no click waits to act once the write is over.
    const std::vector<const TVX_Vehicle*> written(vehicles.begin(), vehicles.end());
    std::atomic<std::size_t> done{0};
    Vehicle_File_Options options;
    options.xml = xml;
    options.application = "D";
    options.threads = loader_tasks();
    options.progress = [this, &done](std::size_t n) {
        done = n;
        if (onSaveWritten) onSaveWritten(n);
    };
    try {
        Save_Progress progress(this, path, written.size(), saveProgressAfterMs);
        parallel_run(
            1,
            [&](unsigned) {
                if (onSaveWritten) onSaveWritten(0);
                stream_vehicle_file(TVX_FS(false), path, written, options);
            },
            [&](const std::function<bool()>& running) {
                wait_painting_dropping_input([&] {
                    progress.show_done(done.load());
                    return running();
                });
            });
    } catch (const std::exception&) {
        ui::ShowMessage("Sorry, cannot write " + path);
        return false;
    }
    return true;
}

bool TfrmMain::write_changed_events(const std::set<Timestamp>* times) {
    const TVX_FS fs(false);
    const std::string dir = stage_data_dir(output_stage, autocal_data, data_suffix);
    for (TVX_Event* event : changed_events()) {
        if (times && !times->count(event->timestamp())) continue;
        const std::string path = dir + "/" + event->file_name();
        try {
            fs.write_packed_object(path, *event, false);
        } catch (const std::exception&) {
            ui::ShowMessage("Sorry, cannot write " + path + ", aborting save!");
            return false;
        }
        signalView->markFrameSaved(event);
    }
    return true;
}

bool TfrmMain::save_changed_events() { return write_changed_events(nullptr); }

bool TfrmMain::auto_clear_views() {
    if (!save_changed_events()) return false;
    signalView->clear();
    photoList->clear();
    return true;
}

void TfrmMain::mnuSaveChangesClick(ui::TObject*) {
    // Reached again from the commit below when it auto-saves: this save
    // writes that commit with everything else.
    const RecursionCounter saving(&savingDepth_);
    if (saving.reentered()) return;
    // The axle edit the view shows is saved with the rest, as Enter would
    // store it.
    signalView->commitEdit();
    const Save_Hold hold(dataHold_);

    const CursorGuard hourglass(ui::crHourGlass);
    const TVX_FS fs(false);
    const std::string dir = stage_data_dir(output_stage, autocal_data, data_suffix);
    const std::string extension = xml_data ? "xml" : "ntvd";
    unsigned n = 1;
    while (n < kChangeFileLimit && fs.exists(dir + change_file_name(n, extension))) ++n;
    if (n == kChangeFileLimit) {
        ui::ShowMessage("Wow, you've been busy! All available filenames are taken!");
        return;
    }

    const bool onlyChanged = frmOptions->chkSaveOnlyChanged->Checked();
    std::vector<TVX_Vehicle*> taken;
    for (TVX_Vehicle* vehicle : vehicleList->allVehicles())
        if (!onlyChanged || vehicle->change_state == 1) taken.push_back(vehicle);
    // The stage's older files still hold the vehicles edits took away: the
    // change file names each, flagged removed (and disregarded for readers
    // that know no removal), and outranks those files at the next load.
    std::vector<TVX_Vehicle> removed = vehicleList->removedVehicles();
    std::vector<TVX_Vehicle*> lines = taken;
    for (TVX_Vehicle& vehicle : removed) lines.push_back(&vehicle);

    bool sameRows = true;
    const std::string path = dir + change_file_name(n, extension);
    const bool written =
        write_marking_saved(*vehicleList, taken, false, [&] { return write_vehicle_file(path, lines, xml_data); }, sameRows);
    // No removal made meanwhile is forgotten.
    if (written && sameRows) vehicleList->forgetRemoved();
    const bool eventsWritten = save_changed_events();
    // A change made while the save ran (an auto-save it asked for was this
    // one) is still unsaved: Save|Changes and the caption go on saying so.
    const auto now = vehicleList->allVehicles();
    const bool unsaved = vehicleList->anyRemoved() || !changed_events().empty() ||
                         std::any_of(now.begin(), now.end(), [](const TVX_Vehicle* v) { return v->change_state == 1; });
    if (unsaved)
        announce_unsaved();
    else if (written && eventsWritten)
        mark_saved();
}

std::optional<std::vector<TVX_Vehicle*>> TfrmMain::vehicle_selection(int selection) {
    switch (selection) {
    case 1: return vehicleList->allVehicles();
    case 2: return vehicleList->shownVehicles();
    case 3: return vehicleList->selectedVehicles();
    case 4: return vehicleList->unselectedVehicles(true);
    case 5: return vehicleList->unselectedVehicles(false);
    default: return std::nullopt;
    }
}

void TfrmMain::mnuSaveNTVDofAllVehiclesClick(ui::TObject* Sender) {
    const auto* item = dynamic_cast<const ui::TMenuItem*>(Sender);
    if (!item) {
        ui::Beep();
        return;
    }
    const bool xml = item->Tag / 100 == 1;
    const bool withEvents = item->Tag / 10 % 10 == 1;
    const int selection = item->Tag % 10;

    std::string name;
    if (!ui::InputQuery(kQueryCaption, std::string("Enter ") + (xml ? "XML" : "NTVD") + " name (without extension)",
                        name))
        return;
    if (Convert::match(name, R"(\d\d\d\d-\d\d-\d\d)")) {
        ui::ShowMessage("Names in format YYYY-MM-DD are not allowed");
        return;
    }
    if (!usable_name(name)) return;
    const std::string path =
        stage_data_dir(output_stage, autocal_data, data_suffix) + "/" + name + "." + (xml ? "xml" : "ntvd");
    if (!overwrite_allowed(path)) return;

    // The axle edit the view shows goes into the export, as into a change
    // file; its commit replaces rows, so the selection is read after it.
    signalView->commitEdit();
    const Save_Hold hold(dataHold_);
    const auto chosen = vehicle_selection(selection);
    if (!chosen || chosen->empty()) {
        ui::Beep();
        return;
    }
    std::set<Timestamp> times;
    for (const TVX_Vehicle* vehicle : *chosen) times.insert(deciphered_event_time(vehicle->event_timestamp()));

    // A failure leaves every edit still offered for saving.
    if (withEvents && !write_changed_events(&times)) return;
    bool sameRows = true;
    if (!write_marking_saved(*vehicleList, *chosen, true, [&] { return write_vehicle_file(path, *chosen, xml); },
                             sameRows))
        return;

    // Changed events outside the selection are still unsaved: the close
    // must go on asking for them; so are removals, which only a change
    // file records.
    const auto all = vehicleList->allVehicles();
    if (std::none_of(all.begin(), all.end(), [](const TVX_Vehicle* v) { return v->change_state == 1; }) &&
        changed_events().empty() && !vehicleList->anyRemoved())
        mark_saved();
}

void TfrmMain::mnuSaveListofAllEventsClick(ui::TObject* Sender) {
    static const std::map<std::string, int> selections = {
        {"mnuSaveListofAllEvents", 1},
        {"mnuSaveListofFilteredEvents", 2},
        {"mnuSaveListofSelectedEvents", 3},
        {"mnuSaveListofNonSelectedEventsAmongAll", 4},
        {"mnuSaveListofNonSelectedEventsAmongFiltered", 5}};

    std::string name;
    if (!ui::InputQuery(kQueryCaption, "Enter list name (without extension)", name)) return;
    if (!usable_name(name)) return;
    const std::string path = "/usr/lists/" + stage_dir(output_stage, true) + "/" + name + ".list";
    if (!overwrite_allowed(path)) return;

    const auto found = Sender ? selections.find(Sender->objectName().toStdString()) : selections.end();
    const auto chosen = vehicle_selection(found == selections.end() ? 0 : found->second);
    if (!chosen) {
        ui::Beep();
        return;
    }
    // A vehicle without an event would name a file that never exists.
    const std::string dir = stage_data_dir(input_stage, autocal_data, data_suffix);
    std::set<std::string> lines;
    for (const TVX_Vehicle* vehicle : *chosen)
        if (has_event_time(vehicle->event_timestamp())) lines.insert(dir + "/" + event_file_name(*vehicle));
    // An empty list would be no file at all: the store writes nothing for no lines.
    if (lines.empty()) {
        ui::Beep();
        return;
    }
    try {
        TVX_FS(false).write_lines(path, std::vector<std::string>(lines.begin(), lines.end()));
    } catch (const std::exception&) {
        ui::ShowMessage("Sorry, cannot write " + path);
    }
}
