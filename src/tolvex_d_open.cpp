// Site|Open: the stage dialogue, the parallel load of the chosen vehicle
// files and the site made current once they are in the vehicle list.
#include "src/tolvex_d_main.h"

#include "src/tolvex_d_loader.h"
#include "src/tolvex_d_platform.h"
#include "src/tolvex_d_select_ntvd.h"
#include "src/tolvex_d_stage.h"

#include "components/CursorGuard.h"
#include "components/tolvex_d_traffic_graph.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_vehicle_photo_list.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/convert.h"
#include "utils/heap.h"

#include <utility>

std::set<unsigned> TfrmMain::site_stages(const std::string& site_dir) {
    std::set<unsigned> stages;
    for (const auto& name : tolvex_d::ListDirectories(site_dir)) {
        if (name == "live") {
            stages.insert(0);
            continue;
        }
        // Any number of digits from two on: stages from rp100 on hold data too.
        if (!Convert::match(name, "^rp\\d\\d+$")) continue;
        unsigned stage = 0;
        try {
            stage = Convert::str2unsigned(name.substr(2));
        } catch (const std::exception&) {
            continue;
        }
        // Only the name the stage is read and written under ("rp007" is not
        // rp07's directory, "rp00" no stage at all).
        if (stage != 0 && stage_dir(stage, true) == name) stages.insert(stage);
    }
    return stages;
}

std::string TfrmMain::stage_data_dir(unsigned stage, bool autocal, const std::string& suffix) {
    return stage_dir(stage, false) + "/" + (autocal ? "a" : "") + "cf" + suffix;
}

void TfrmMain::OpenSiteClick(ui::TObject* Sender) {
    if (dataHold_.refuses("TfrmMain::OpenSiteClick()")) return;
    if (unsaved_changes() &&
        ui::Services().MessageBox("There are unsaved changes. Load new data anyway?", "Warning", ui::mtWarning,
                                  ui::mbOK | ui::mbCancel) != ui::mrOk)
        return;

    const bool reopen = Sender && Sender->objectName() == "mnuSiteReopen";
    std::string site;
    if (reopen) {
        site = reopen_site;
    } else {
        const auto* item = qobject_cast<const QAction*>(Sender);
        if (!item) return;
        // The caption shows the name with its "&" doubled; the name itself rides along.
        site = item->data().isValid() ? item->data().toString().toStdString() : item->text().toStdString();
        reopen_site = site;
    }
    const std::string siteDir = sites_dir() + "/" + site;
    const std::set<unsigned> stages = site_stages(siteDir);

    const std::string noStage = "Missing a valid input stage.";
    for (;;) {
        frmStage->fill_stages(stages, reopen, frmOptions->chkXMLDefault->Checked());
        if (frmStage->ShowModal() != ui::mrOk) return;
        unsigned output = 0;
        try {
            output = frmStage->output_stage();
        } catch (const std::exception&) {
            ui::ShowMessage(noStage);
            return;
        }
        if (output != 0) break;
        ui::ShowMessage("Sorry, 'live' data cannot be used as output.");
    }
    unsigned input = 0;
    unsigned output = 0;
    try {
        input = frmStage->input_stage();
        output = frmStage->output_stage();
    } catch (const std::exception&) {
        ui::ShowMessage(noStage);
        return;
    }
    input_stage = input;
    output_stage = output;

    const char* const suffixes[] = {"", "1", "2"};
    const int chain = frmStage->radioChain->ItemIndex();
    data_suffix = chain >= 0 && chain < 3 ? suffixes[chain] : "";

    auto* reopenItem = MenuItem("mnuSiteReopen");
    reopenItem->setText("&Reopen (" + ui::LiteralCaption(site) + ")");
    reopenItem->setVisible(true);

    const int rcs = frmStage->radioRCS->ItemIndex();
    load_site_data(Sender, siteDir, site, input_stage, output_stage, rcs == 3, rcs == 2, rcs == 1,
                   frmStage->read_input(), frmStage->selected_files(), frmStage->xml_data(),
                   frmStage->autocal_data());
}

void TfrmMain::load_site_data(ui::TObject*, const std::string& site_dir, const std::string& site, unsigned input,
                              unsigned output, bool legacy, bool absolute, bool median, bool read_input,
                              bool selected_files, bool xml, bool autocal) {
    // Nothing is emptied for a load that could not fill the list.
    if (dataHold_.refuses("TfrmMain::load_site_data()")) return;
    const CursorGuard hourglass(ui::crHourGlass);
    photoListings_.clear();
    signalView->clear();
    vehicleList->clear();
    // Nothing is chosen any more: no panel shows what was.
    photoList->clear();
    // The graph draws through pointers into the list: never into a cleared one,
    // not even while a message below is shown; the info panel shows none of them.
    refresh_traffic_graph();
    refresh_vehicle_info();
    vehicleList->setRcsLegacy(legacy);
    vehicleList->setRcsAbsolute(absolute);
    vehicleList->setRcsMedian(median);

    const std::string extension = xml ? "xml" : "ntvd";
    const std::string none = "No " + Convert::uppercase(extension) + " data found";
    bool readOutput = !read_input;
    for (;;) {
        const std::string dataDir = site_dir + stage_data_dir(readOutput ? output : input, autocal, data_suffix);
        std::vector<std::string> names = tolvex_d::ListFiles(dataDir, extension);
        if (selected_files) {
            frmSelectData->listData->ClearItems();
            for (const auto& name : names) frmSelectData->listData->AddItem(name);
            if (frmSelectData->ShowModal() != ui::mrOk) return open_loaded_site(site, input, output, xml, autocal);
            names = frmSelectData->selected_items();
        }

        auto loaded = load_vehicle_files(deal_vehicle_files(std::move(names), dataDir, !selected_files, loader_tasks()), xml,
                                         vehicle_file_reader);
        if (!loaded.errors.empty()) {
            std::string text = "Error in file(s):";
            for (const auto& error : loaded.errors) text += "\n" + error;
            // Data left out of the load: a warning, and kept in the Log.
            log(LM_WARNING, "TfrmMain::load_site_data()", text);
            ui::Services().MessageBox(text, "Warning", ui::mtWarning, ui::mbOK);
        }
        if (!loaded.vehicles.empty()) {
            hand_to_list(std::move(loaded.vehicles), *vehicleList);
            return open_loaded_site(site, input, output, xml, autocal);
        }

        if (selected_files) {
            ui::ShowMessage(none);
            return open_loaded_site(site, input, output, xml, autocal);
        }
        if (readOutput) {
            // Once only: the next pass reads the input stage.
            if (!ui::ConfirmOk(none + " in output stage. Read from input stage?", "Confirm"))
                return stop_loading(site);
            readOutput = false;
            continue;
        }
        ui::ShowMessage(none);
        return stop_loading(site);
    }
}

void TfrmMain::open_loaded_site(const std::string& site, unsigned input, unsigned output, bool xml, bool autocal) {
    input_stage = input;
    output_stage = output;
    // Stored before anything can save: an "Auto save" below writes in this
    // load's data type and directory, not the previous one's.
    xml_data = xml;
    autocal_data = autocal;
    SetCaption("Tolvex-D v" + program_version() + " | " + site + " | " + stage_dir(input, true) + " -- " +
               stage_dir(output, true));
    announced_ = false;
    show_save_state();
    TVX_FS::set_site(site);
    current_site = site;
    enable_site_commands(true);

    try {
        mnuSiteReloadConfClick(this);
    } catch (...) {
        // The loaded vehicles stay; the graph and the view still follow them.
        refresh_traffic_graph();
        signalView->setRcsReference(vehicleList->rcsReference);
        throw;
    }

    bool changed = false;
    if (const TVX_Vehicle_Classes* classes = vehicle_classes()) {
        // Every vehicle on its own, in parallel, and marked there when its
        // string changed (a year's may be millions): each mark is the
        // vehicle's own.  What they allocate (group weights of more groups
        // than a vehicle holds in place) comes from fresh threads' heaps.
        const Whole_Thread_Heaps heaps;
        const std::vector<TVX_Vehicle*> regrouped =
            regroup_vehicles(vehicleList->allVehicles(), *classes, loader_tasks(),
                             [this](TVX_Vehicle& vehicle) { mark_vehicle_changed(vehicle); });
        changed = !regrouped.empty();
        if (changed)
            vehicleList->vehiclesEdited(regrouped);
        else
            vehicleList->ListView1->Invalidate();
    }
    if (changed) announce();
    refresh_traffic_graph();
    signalView->setRcsReference(vehicleList->rcsReference);
    if (frmOptions->chkFindOverloaded->Checked()) mnuSiteFindOverloadedClick(this);

    for (const char* name : {"mnuSaveXML", "mnuSaveXMLAndEvents"}) {
        SubMenu(name)->menuAction()->setEnabled(xml);
        SubMenu(name)->menuAction()->setVisible(xml);
    }
    MenuItem("mnuAutoCalibrate")->SetChecked(false);
}

void TfrmMain::stop_loading(const std::string& site) {
    SetCaption("Tolvex-D v" + program_version() + " | " + site);
    refresh_traffic_graph();
    // Nothing loaded is left to save.
    announced_ = false;
    show_save_state();
}

void TfrmMain::announce() {
    auto* save = MenuItem("mnuSaveChanges");
    // Save|Changes runs only once it has a handler; until then the changes
    // stay announced, so they cannot be left behind unasked at exit.
    if (frmOptions->chkAutoSave->Checked() && save->OnClick) return save->Click();
    announce_unsaved();
}

void TfrmMain::announce_unsaved() {
    announced_ = true;
    show_save_state();
}

bool TfrmMain::pending_edit() const { return signalView->btnAdjUndo->isEnabled(); }

bool TfrmMain::unsaved_changes() const { return MenuItem("mnuSaveChanges")->isEnabled() || pending_edit(); }

void TfrmMain::show_save_state() {
    const bool unsaved = announced_ || pending_edit();
    MenuItem("mnuSaveChanges")->setEnabled(unsaved);
    const std::string caption = windowTitle().toStdString();
    if (!unsaved)
        SetCaption(restored_caption(caption));
    else if (!Convert::match(caption, "CHANGED"))
        SetCaption(caption + " | CHANGED");
}

void TfrmMain::warning_beep() {
    if (frmOptions->chkWarningBeeps->Checked()) ui::Beep();
}

void TfrmMain::mark_vehicle_changed(TVX_Vehicle& vehicle) const {
    vehicle.trace.insert(output_stage);
    vehicle.change_state = 1;
    vehicle.opapp.assign(1, 'D');  // GCC 12 warns falsely (-Wrestrict) on = "D"
}
