// Events and photo sets of list vehicles on a fixture site: where each is
// found, what the log says, and what reaches the signal view and photo list.
#include "src/tolvex_d_main.h"

#include "components/tolvex_d_vehicle_info.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_log_view.h"
#include "frames/tolvex_f_vehicle_photo_list.h"
#include "support/event_synth.h"
#include "support/ui/ui_harness.h"
#include "tests/src/program_tree.h"
#include "tests/src/site_tree.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/store/tvx_conf_store.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/vehicles/tvx_vehicle_photo.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tolvex_d_events_test {

namespace {

using tolvex_d_test::ProgramTree;

// Base second for every synthetic time in the file, so file names and offsets stay fixed. Events
// sit at kStart plus or minus whole seconds, with a microsecond part added where a case needs one.
const int32_t kStart = 1700000000;

// Builds an 8x8 gray JPEG in memory through a QBuffer, so each stored photo carries decodable
// image bytes without a file on disk. No check here looks at the pixels.
std::string jpeg() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer must be open for writing before QImage::save writes into it; if it is not open,
    // nothing is written and the returned string is empty.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes.toStdString();
}

// Site "S" in a program tree, its window, and events written into it.
struct EventSite : tolvex_d_test::SiteTree {
    // The settings text is written into the tree before window() builds the form, so the form
    // reads it while it is constructed. An empty string keeps the tree's own settings. Warning
    // beeps and auto axle mode start off, and only the tests that need them switch them on, as
    // LoadEvent does for beeps.
    explicit EventSite(const std::string& settings = "") : SiteTree() {
        if (!settings.empty()) tree.write_settings(settings);
        form = window();
        form->frmOptions->chkWarningBeeps->SetChecked(false);
        form->frmOptions->chkAutoAxleMode->SetChecked(false);
    }

    // An event of two vehicles more than a second apart (the photo list takes
    // sets within a second for one), its first sample at `start`.
    static TVX_Event event_at(const Timestamp& start) {
        // The scenario is built from synthetic samples rather than a recorded file, so every event
        // made at the same start has the same content and the same file name.
        event_synth::Scenario scenario;
        scenario.samples = 1024;
        scenario.start = start;
        scenario.line = event_synth::line_of(event_synth::default_il(0, 30));
        scenario.channels = event_synth::channels(2);
        scenario.vehicles = {{0, 20, 100, {4}, {60, 80}, 140, ""}, {1, 20, 700, {3}, {50, 50}, 140, ""}};
        TVX_Event e = event_synth::make_event(scenario);
        // Copies the detected vehicles into the weighed list, so the loaders and listed() have the
        // two vehicles to work on.
        e.weighed_vehicles = e.detected_vehicles;
        return e;
    }
    // The event's vehicles as the list holds them: with their event time.
    static std::vector<TVX_Vehicle> listed(const TVX_Event& e) {
        // Only weighed vehicles are listed. Each one gets the encrypted acquisition time as its
        // event_ts, which TfrmMain::event_file_name later deciphers to find the event's file.
        std::vector<TVX_Vehicle> out = e.weighed_vehicles;
        for (auto& v : out) v.event_ts = encrypt_timestamp(e.acq_data.timestamp());
        return out;
    }
    static void store(const TVX_Event& e, const std::string& dir) {
        // The event goes under its own file_name() in `dir`, which is the same name
        // event_file_name derives from a listed vehicle. That is how load_event finds it again.
        TVX_FS(false).write_packed_object(dir + e.file_name(), e, true);
    }
    // Two events a minute apart, stored in `dirA` and `dirB`.
    static std::pair<TVX_Event, TVX_Event> two_events(const std::string& dirA, const std::string& dirB) {
        // The first event starts 250000 µs into kStart and the second exactly 60 s later. Their
        // file names therefore differ, and each of their vehicles maps to its own event.
        std::pair<TVX_Event, TVX_Event> events(event_at(Timestamp(kStart, 250000)), event_at(Timestamp(kStart + 60, 0)));
        store(events.first, dirA);
        store(events.second, dirB);
        return events;
    }
    // A photo set of one photo taken at `at`, in the live stage's camera folder.
    static void store_photos(const Timestamp& at) {
        // The set and its single photo are both stamped with `at`, since the photo search matches
        // on the set's time and the file name comes from it too.
        TVX_Vehicle_Photos set(at, 20.0f);
        set.set_timestamp(at);
        TVX_Vehicle_Photo photo(at, "cam1", "jpg", jpeg());
        photo.set_timestamp(at);
        set.add(photo, true);
        // Sets are always written to the live stage's camera folder, whatever input and output
        // stages the test chooses.
        TVX_FS(false).write_packed_object("/live/camera/" + set.file_name(), set, false);
    }
    // The log view's records from their priority on (date and time dropped).
    std::vector<std::string> log() const {
        // Example: a record text "D; T; INFO; xygraph; …" becomes "INFO; xygraph; …". The code
        // skips past the second "; " by searching again from 2 characters after the first.
        std::vector<std::string> out;
        for (const auto& record : form->logView->records) {
            const std::string text = record.second.text();
            out.push_back(text.substr(text.find("; ", text.find("; ") + 2) + 2));
        }
        return out;
    }
    // Returns the image index of the log tab's icon. The tests expect 0 once a record has arrived
    // (see LoadEvent and ViewMessages) and something else when nothing was logged.
    int logMark() const { return form->TabImageIndex(form->PageControl1->indexOf(form->tsLog)); }

    ui_test::ScopedRecording recording;
    std::unique_ptr<TfrmMain> form;
};

// The event file name comes from the deciphered event_ts and keeps milliseconds: 7000 µs gives
// "007". The photo file name comes from the vehicle's own ts, where 123456 µs is cut to "123", not
// rounded.
TEST(EventFiles, NamesComeFromTheDecipheredEventTimeAndTheVehicleTime) {
    TVX_Vehicle v;
    v.ts = Timestamp(kStart + 5, 123456);
    v.event_ts = encrypt_timestamp(Timestamp(kStart, 7000));
    EXPECT_EQ(TfrmMain::event_file_name(v), "2023-11-14-22-13-20-007.event");
    EXPECT_EQ(TfrmMain::photos_file_name(v), "2023-11-14-22-13-25-123.vehiclephotos");
    const TVX_Event e = EventSite::event_at(Timestamp(kStart, 250000));
    // A listed vehicle must name exactly the file that store() wrote, or load_event cannot find
    // it.
    EXPECT_EQ(TfrmMain::event_file_name(EventSite::listed(e)[0]), e.file_name());
}

// Reading the table: a copy in the output stage loads silently. A copy found in the input stage or
// in live is read and logged with its directory. A copy in no stage, or only in a stage past the
// output (rp03 with output 2), logs an error.
TEST(LoadEvent, TheNewestStageThatHoldsTheEventIsReadAndNamed) {
    struct Case {
        unsigned input, output;
        const char* suffix;
        const char* storedIn;  // "" nowhere
        const char* logged;    // "" nothing
    };
    // The fixed origin that follows the priority in every record load_events writes.
    const std::string origin = "tolvex_d; tolvex_d; TfrmMain::load_events(); ";
    // Texts starting with "Cannot" are expected at ERROR priority, all others at INFO, matching
    // how the expected records are assembled below.
    const auto priority = [](const std::string& text) { return text.starts_with("Cannot") ? "ERROR; " : "INFO; "; };
    const Case cases[] = {
        {1, 2, "", "/rp02/cf/", ""},
        {1, 2, "", "/rp01/cf/", "'%' loaded from '/rp01/cf/'"},
        {1, 2, "", "/live/cf/", "'%' loaded from '/live/cf/'"},
        {1, 1, "", "/live/cf/", "'%' loaded from '/live/cf/'"},
        {0, 1, "2", "/live/cf/", "'%' loaded from '/live/cf/'"},
        {0, 1, "1", "/live/cf1/", "'%' loaded from '/live/cf1/'"},
        {1, 2, "", "", "Cannot find event %"},
        {1, 2, "", "/rp03/cf/", "Cannot find event %"},
    };
    // Every case runs with warning beeps off and then on. A beep is expected exactly when beeps
    // are on and a record was logged, whether that record is INFO or ERROR.
    for (const bool beeps : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.storedIn) + " " + c.suffix + (beeps ? " beeps" : ""));
            EventSite site;
            site.form->input_stage = c.input;
            site.form->output_stage = c.output;
            site.form->data_suffix = c.suffix;
            site.form->frmOptions->chkWarningBeeps->SetChecked(beeps);
            const TVX_Event stored = EventSite::event_at(Timestamp(kStart, 250000));
            // An empty storedIn writes nothing, so every stage's search fails.
            if (*c.storedIn) EventSite::store(stored, c.storedIn);
            const auto event = site.form->load_event(EventSite::listed(stored)[0]);
            // The event is found for any stored stage except none and rp03, which lies outside the
            // stages searched for input 1 and output 2.
            const bool found = std::string(c.storedIn) != "" && std::string(c.storedIn) != "/rp03/cf/";
            ASSERT_EQ(event != nullptr, found);
            if (found) {
                EXPECT_EQ(event->weighed_vehicles.size(), 2u);
            }
            std::string logged = c.logged;
            // Only the first '%' is replaced, with the stored event's file name, giving for
            // example "'<name>' loaded from '/live/cf/'".
            if (const auto at = logged.find('%'); at != std::string::npos) logged.replace(at, 1, stored.file_name());
            EXPECT_EQ(site.log(), logged.empty() ? std::vector<std::string>{}
                                                 : std::vector<std::string>{priority(logged) + origin + logged});
            // The log tab mark reads 0 exactly when a record is expected.
            EXPECT_EQ(site.logMark() == 0, !logged.empty());
            EXPECT_EQ(site.recording->beeps, beeps && !logged.empty() ? 1 : 0);
        }
    }
}

// The row holds the disregard flag the engineer set or cleared; an event read
// from a stage may predate it.  Nothing else of the event changes.
TEST(LoadEvent, ItsWeighedVehiclesTakeTheDisregardFlagOfTheirListedRows) {
    // The stored flags mix the disregard bit with a second bit named kEdited. That second bit must
    // come through the load unchanged.
    constexpr uint32_t kDisregard = TVX_Vehicle::FLAG_DISREGARD, kEdited = 0x80000;
    TVX_Event stored = EventSite::event_at(Timestamp(kStart, 250000));
    // The first vehicle is stored disregarded and the second is not, so the flips below give each
    // listed row the opposite disregard state.
    stored.weighed_vehicles[0].flags = kDisregard | kEdited;
    stored.weighed_vehicles[1].flags = kEdited;
    struct Case {
        const char* name;
        std::size_t rows;  // the first ones of the event listed
        uint32_t flags[2];
    };
    const Case cases[] = {
        {"both listed, each with the other flag", 2, {kEdited, kDisregard | kEdited}},
        {"the second not listed keeps its own", 1, {kEdited, kEdited}},
        {"none listed", 0, {kDisregard | kEdited, kEdited}},
    };
    // A vehicle as a change file stores it.
    const auto line = [](const TVX_Vehicle& v) {
        // Serialises one vehicle as a change file writes it. Two vehicles then compare as whole
        // text, field by field.
        TVX_NTVD record;
        record.add(v);
        return record.object_lines();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventSite site;
        site.form->input_stage = 0;
        site.form->output_stage = 1;
        EventSite::store(stored, "/live/cf/");
        std::vector<TVX_Vehicle> rows = EventSite::listed(stored);
        // XOR flips only the disregard bit, so every listed row differs from its stored vehicle in
        // that bit alone.
        for (TVX_Vehicle& row : rows) row.flags ^= kDisregard;
        // Keeping the first c.rows rows leaves later vehicles unlisted; those must keep their
        // stored flags.
        rows.resize(c.rows);
        // An empty row set is never handed to the list.
        if (!rows.empty()) site.form->vehicleList->addVehicles(std::set<TVX_Vehicle>(rows.begin(), rows.end()));

        const auto event = site.form->load_event(EventSite::listed(stored)[0]);
        ASSERT_NE(event, nullptr);
        ASSERT_EQ(event->weighed_vehicles.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(event->weighed_vehicles[i].flags, c.flags[i]) << i;
            // The loaded vehicle gets the stored flags back before comparing, so any difference
            // outside the flags fails the check.
            TVX_Vehicle same = event->weighed_vehicles[i];
            same.flags = stored.weighed_vehicles[i].flags;
            EXPECT_EQ(line(same), line(stored.weighed_vehicles[i])) << i;
        }
        // Detected vehicles are not matched against listed rows, so their flags must stay exactly
        // as stored.
        ASSERT_EQ(event->detected_vehicles.size(), stored.detected_vehicles.size());
        for (std::size_t i = 0; i < stored.detected_vehicles.size(); ++i)
            EXPECT_EQ(event->detected_vehicles[i].flags, stored.detected_vehicles[i].flags) << i;
    }
}

// Four listed vehicles from two events must load each event once. Every vehicle carries the extra
// line its row held.
TEST(LoadEvents, EachEventOnceWithTheChosenVehiclesExtraLines) {
    EventSite site;
    site.form->input_stage = 0;
    site.form->output_stage = 1;
    const auto [a, b] = EventSite::two_events("/rp01/cf/", "/live/cf/");
    std::set<TVX_Vehicle> vehicles;
    for (const auto* e : {&a, &b})
        for (auto v : EventSite::listed(*e)) {
            v.extra_lines = {"<note lane=\"" + std::to_string(v.lane) + "\"/>"};
            vehicles.insert(v);
        }
    site.form->vehicleList->addVehicles(vehicles);
    // Chosen for the menu alone: a selection in the list would show each at once.
    site.form->vehicleList->OnVehicleSelect = nullptr;
    auto& rows = *site.form->vehicleList->ListView1;
    // Rows 0–3 are all four vehicles: a's two first, then b's, since the set orders them by time.
    for (int row = 0; row < 4; ++row) rows.SetSelected(row, true);

    site.form->MenuItem("mnuSiteLoadSelected")->Click();
    // Four selected vehicles, but only two events are expected loaded.
    EXPECT_EQ(site.recording->messages.back().text, "Loaded 2 events");
    for (const Timestamp& t : {a.acq_data.timestamp(), b.acq_data.timestamp()}) {
        const TVX_Event* shown = site.form->signalView->find_event(t, true);
        ASSERT_NE(shown, nullptr);
        // Both vehicle lists of the shown event must carry the lines, not only the weighed one.
        for (const auto* list : {&shown->detected_vehicles, &shown->weighed_vehicles})
            for (const auto& v : *list)
                EXPECT_EQ(v.extra_lines, std::vector<std::string>{"<note lane=\"" + std::to_string(v.lane) + "\"/>"});
    }
    // Event a was stored in rp01 with input 0 and output 1. Its stage trace is expected to hold
    // both stage numbers.
    EXPECT_EQ(site.form->signalView->find_event(a.acq_data.timestamp(), true)->stage_trace,
              (std::set<unsigned>{0, 1}));

    // A second load of the same selection is expected to load nothing. Exactly one more message is
    // recorded, so no warning precedes it.
    site.form->MenuItem("mnuSiteLoadSelected")->Click();
    EXPECT_EQ(site.recording->messages.back().text, "Loaded 0 events");
    EXPECT_EQ(site.recording->messages.size(), 2u);
}

// Auto clear empties the view before a load. A changed event still in the view must be saved
// first, and if saving fails the view keeps it.
TEST(LoadEvents, AutoClearEmptiesTheViewOnceAndOnlyAfterEveryChangedEventWasSaved) {
    for (const bool saveFails : {false, true}) {
        SCOPED_TRACE(saveFails ? "save fails" : "saved");
        EventSite site;
        site.form->output_stage = 1;
        // The old event lies 600 s before the two loaded events, so it cannot be confused with
        // them.
        const TVX_Event old = EventSite::event_at(Timestamp(kStart - 600, 0));
        const auto [a, b] = EventSite::two_events("/live/cf/", "/live/cf/");
        TVX_Event shown = old;
        site.form->signalView->addData(shown, true);  // an edit not saved yet
        if (saveFails)  // a file where the output stage's directory must go
            ProgramTree::write(site.dir("rp01"), "x");
        site.form->frmOptions->chkAutoClearGraph->SetChecked(true);
        auto chosen = EventSite::listed(a);
        // Three vehicles (both of a, the first of b) from two events: load_selected_events is
        // expected to return 2.
        chosen.push_back(EventSite::listed(b)[0]);
        EXPECT_EQ(site.form->load_selected_events(chosen), 2u);
        for (const auto* e : {&a, &b})
            EXPECT_NO_THROW(site.form->signalView->find_event(e->acq_data.timestamp(), true));
        if (saveFails)
            EXPECT_NO_THROW(site.form->signalView->find_event(old.acq_data.timestamp(), true));
        else
            EXPECT_THROW(site.form->signalView->find_event(old.acq_data.timestamp(), true), std::out_of_range);
    }
}

// A selection of more than 1000 vehicles asks before loading, but only when warning dialogs are
// on.
TEST(LoadEvents, OverAThousandAskFirstWhenWarningDialogsAreOn) {
    struct Case {
        int selected;
        bool warnings;
        bool asked;
    };
    for (const Case& c : {Case{1000, true, false}, Case{1001, true, true}, Case{1001, false, false}}) {
        SCOPED_TRACE(std::to_string(c.selected) + (c.warnings ? " warnings" : ""));
        EventSite site;
        site.form->output_stage = 1;
        std::set<TVX_Vehicle> vehicles;
        // Each vehicle is one second after the previous one and is its own event. None is stored,
        // so a load that goes ahead reports 0 events.
        for (int i = 0; i < c.selected; ++i) {
            TVX_Vehicle v;
            v.ts = Timestamp(kStart + i, 0);
            v.lane = 0;
            v.event_ts = encrypt_timestamp(v.ts);
            vehicles.insert(v);
        }
        site.form->vehicleList->addVehicles(vehicles);
        site.form->vehicleList->OnVehicleSelect = nullptr;
        for (int row = 0; row < c.selected; ++row) site.form->vehicleList->ListView1->SetSelected(row, true);
        site.form->frmOptions->chkWarningDialogs->SetChecked(c.warnings);
        // Cancel is queued as the dialog's answer. When the question is asked, loading stops and
        // the question is the only recorded text.
        site.recording->answers = {ui::mrCancel};
        site.form->MenuItem("mnuSiteLoadSelected")->Click();
        const auto texts = ui_test::texts(*site.recording);
        if (c.asked)
            EXPECT_EQ(texts, std::vector<std::string>{"Possibly loading over 1000 events, proceed?"});
        else
            EXPECT_EQ(texts, std::vector<std::string>{"Loaded 0 events"});
    }
}

TEST(LoadPhotos, TheNearestSetWithinASecondIsFound) {
    struct Case {
        int32_t offsetMs;
        bool found;
    };
    for (const Case& c : {Case{0, true}, Case{800, true}, Case{-800, true}, Case{1500, false}, Case{-1500, false}}) {
        SCOPED_TRACE(c.offsetMs);
        EventSite site;
        TVX_Vehicle v;
        v.ts = Timestamp(kStart + 3599, 600000);  // the hour's end: the search looks into the next
        // The magnitude in milliseconds is converted to seconds (800 → 0.8) and applied before or
        // after v.ts by the sign.
        const Timestamp offset(static_cast<double>(std::abs(c.offsetMs)) / 1000.0);
        // For +800 ms the set lands at kStart + 3600.4, past the hour of v.ts. ±1500 ms lies
        // outside the one-second window and is expected to be missed.
        const Timestamp at = c.offsetMs < 0 ? v.ts - offset : v.ts + offset;
        EventSite::store_photos(at);
        // The photo list is expected to hold exactly one set after a hit and none after a miss.
        EXPECT_EQ(site.form->load_photos(v), c.found);
        EXPECT_EQ(site.form->photoList->ListView1->ItemCount(), c.found ? 1 : 0);
    }
}

TEST(ShowVehicle, AListVehicleShowsItsEventPhotosAndInfo) {
    EventSite site;
    site.form->output_stage = 1;
    const auto [a, b] = EventSite::two_events("/rp01/cf/", "/rp01/cf/");
    std::set<TVX_Vehicle> vehicles;
    // The vehicle set is ordered by time, so rows 0 and 1 are event a and rows 2 and 3 are event
    // b.
    for (const auto* e : {&a, &b})
        for (const auto& v : EventSite::listed(*e)) vehicles.insert(v);
    // Photo sets of both vehicles of event b.
    for (const auto& v : EventSite::listed(b)) EventSite::store_photos(v.ts);
    site.form->vehicleList->addVehicles(vehicles);
    site.form->photoList->show();
    site.form->vehicleInfo->show();
    site.form->show();

    // Row 3: the second vehicle of event b.
    site.form->show_vehicle(*site.form->vehicleList->shown[3]);
    const TVX_Event* shown = site.form->signalView->current_event();
    EXPECT_EQ(shown->acq_data.timestamp().msec_key(), b.acq_data.timestamp().msec_key());
    // The view and the list are expected to share one rcsReference after a vehicle is shown.
    EXPECT_EQ(site.form->signalView->rcsReference, site.form->vehicleList->rcsReference);
    // Both of the event's sets are listed, this vehicle's chosen.
    EXPECT_EQ(site.form->photoList->ListView1->ItemCount(), 2);
    ASSERT_NE(site.form->photoList->currentSet, nullptr);
    EXPECT_EQ(site.form->photoList->currentSet->timestamp().msec_key(), EventSite::listed(b)[1].ts.msec_key());
    // The info panel shows the same vehicle the row holds.
    EXPECT_EQ(site.form->vehicleInfo->vehicle.ts.msec_key(), EventSite::listed(b)[1].ts.msec_key());

    // Row 0: event a, which has no photos: the list shows none and the log says so.
    site.form->show_vehicle(*site.form->vehicleList->shown[0]);
    EXPECT_EQ(site.form->signalView->current_event()->acq_data.timestamp().msec_key(), a.acq_data.timestamp().msec_key());
    EXPECT_EQ(site.form->photoList->ListView1->ItemCount(), 0);
    // No set was stored for event a. The last record names the set of a's second vehicle, which
    // shows the sets are searched per vehicle of the event.
    const auto log = site.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "ERROR; tolvex_d; tolvex_d; TfrmMain::load_photos(); Cannot find photo '" +
                              TfrmMain::photos_file_name(EventSite::listed(a)[1]) + "'");
}

// ---- the side panels

// The window shown at a known size, laid out.
void show_at(TfrmMain& form, int width, int height = 650) {
    // ProcessEvents runs the pending layout, so widths read right after this are final.
    form.resize(width, height);
    form.show();
    ui_test::ProcessEvents();
}

// Drags the splitter's bar by `dx` pixels with the mouse.
void drag(ui::TSplitter& splitter, int dx) { ui_test::DragSplitter(splitter, dx); }

// Maps each panel to its splitter. Unswapped, the photo list (info false) sits beside the vehicle
// list and the info panel beside the signal view. Swap reverses both, because host() compares swap
// with info.
struct SidePanel {
    bool swap;
    bool info;
    // Where the swap flag puts the panel: beside the list or the view.
    QWidget* host(TfrmMain& f) const { return swap == info ? static_cast<QWidget*>(f.vehicleList) : f.signalView; }
    ui::TSplitter* splitter(TfrmMain& f) const { return swap == info ? f.listSplitter : f.viewSplitter; }
    QWidget* panel(TfrmMain& f) const { return info ? static_cast<QWidget*>(f.vehicleInfo) : f.photoList; }
    const char* item() const { return info ? "mnuInfo" : "mnuPhoto"; }
};

TEST(SidePanels, ToggledTwiceTheHostFillsItsPanelAgainAndThePhotoListIsEmpty) {
    for (const bool swap : {false, true})
        for (const bool info : {false, true}) {
            const SidePanel p{swap, info};
            SCOPED_TRACE(std::string(p.item()) + (swap ? " swapped" : ""));
            // The swap flag comes from the settings section read when the form is built.
            EventSite site(std::string("[photo_and_info]\nswap=") + (swap ? "true" : "false") + "\n");
            TfrmMain& f = *site.form;
            f.output_stage = 1;
            const auto [a, b] = EventSite::two_events("/rp01/cf/", "/rp01/cf/");
            for (const auto& v : EventSite::listed(b)) EventSite::store_photos(v.ts);
            std::set<TVX_Vehicle> vehicles;
            for (const auto* e : {&a, &b})
                for (const auto& v : EventSite::listed(*e)) vehicles.insert(v);
            f.vehicleList->addVehicles(vehicles);
            show_at(f, 1000);
            QWidget* host = p.host(f);
            ui::TSplitter* splitter = p.splitter(f);
            // With the panel hidden, its host takes the whole splitter and the bar is hidden.
            ASSERT_EQ(host->width(), splitter->width());
            ASSERT_TRUE(splitter->handle(1)->isHidden());

            // Row 2, the first vehicle of event b, chosen in the list: its event is shown.
            f.vehicleList->ListView1->SetSelected(2, true);
            ASSERT_EQ(f.signalView->current_event()->acq_data.timestamp().msec_key(),
                      b.acq_data.timestamp().msec_key());
            const TVX_Vehicle chosen = EventSite::listed(b)[0];

            f.MenuItem(p.item())->trigger();
            EXPECT_TRUE(f.MenuItem(p.item())->isChecked());
            EXPECT_FALSE(p.panel(f)->isHidden());
            EXPECT_FALSE(splitter->handle(1)->isHidden());
            // Nothing remembered yet: the panel gets 200 pixels, right of the bar.
            EXPECT_EQ(host->width(), splitter->width() - 200);
            EXPECT_EQ(p.panel(f)->x(), host->width() + splitter->handleWidth());
            if (info) {
                EXPECT_EQ(f.vehicleInfo->vehicle.ts.msec_key(), chosen.ts.msec_key());
            } else {
                EXPECT_EQ(f.photoList->ListView1->ItemCount(), 2);
                ASSERT_NE(f.photoList->currentSet, nullptr);
                EXPECT_EQ(f.photoList->currentSet->timestamp().msec_key(), chosen.ts.msec_key());
            }
            drag(*splitter, -60);
            const int dragged = host->width();
            // Dragging the bar 60 px left widens the panel from 200 to 260.
            EXPECT_EQ(dragged, splitter->width() - 260);

            f.MenuItem(p.item())->trigger();
            EXPECT_FALSE(f.MenuItem(p.item())->isChecked());
            EXPECT_TRUE(p.panel(f)->isHidden());
            EXPECT_TRUE(splitter->handle(1)->isHidden());
            EXPECT_EQ(host->width(), splitter->width());
            // Hiding a panel empties the photo list. For the info rows, the photo list was never
            // filled.
            EXPECT_EQ(f.photoList->ListView1->ItemCount(), 0);

            // Shown again at the width it had, unless that leaves the panel
            // less than 200 pixels.
            f.MenuItem(p.item())->trigger();
            // Shown again, the host returns to the width it had after the drag.
            EXPECT_EQ(host->width(), dragged);
            f.MenuItem(p.item())->trigger();
            // At 900 px the splitter is 100 px narrower, so the dragged width would leave the
            // panel only 160. The host falls back to splitter width − 200.
            f.resize(900, 650);
            ui_test::ProcessEvents();
            f.MenuItem(p.item())->trigger();
            EXPECT_EQ(host->width(), splitter->width() - 200);
            EXPECT_LT(splitter->width() - 200, dragged);
        }
}

TEST(SidePanels, ADraggedBarKeepsTheListAndTheViewWideEnough) {
    struct Case {
        bool list;
        int to;       // the host's width the drag aims at
        int kept;     // the width it keeps
    };
    // The list host keeps at least 200 px and the view host at least 530. Drags aiming below these
    // stop there; 250 and 600 are kept as aimed.
    for (const Case& c : {Case{true, 150, 200}, Case{true, 250, 250}, Case{false, 400, 530}, Case{false, 600, 600}}) {
        SCOPED_TRACE(std::string(c.list ? "list " : "view ") + std::to_string(c.to));
        EventSite site;
        TfrmMain& f = *site.form;
        show_at(f, 1000);
        f.MenuItem(c.list ? "mnuPhoto" : "mnuInfo")->trigger();
        ui::TSplitter& splitter = c.list ? *f.listSplitter : *f.viewSplitter;
        // widget(0) of either splitter is the host; the panel is widget(1).
        QWidget* host = splitter.widget(0);
        // The drag distance is the aimed width minus the current one, so a negative value moves
        // the bar left.
        drag(splitter, c.to - host->width());
        EXPECT_EQ(host->width(), c.kept);
        // The width kept is the one remembered.
        f.MenuItem(c.list ? "mnuPhoto" : "mnuInfo")->trigger();
        f.MenuItem(c.list ? "mnuPhoto" : "mnuInfo")->trigger();
        EXPECT_EQ(host->width(), c.kept);
    }
}

TEST(SidePanels, AResizedWindowKeepsTheBarsWithinItAndTheHostsTheirWidths) {
    EventSite site;
    TfrmMain& f = *site.form;
    show_at(f, 1200);
    f.MenuItem("mnuPhoto")->trigger();
    f.MenuItem("mnuInfo")->trigger();
    // Both bars move 100 px right, which narrows both side panels below their opening 200.
    for (ui::TSplitter* splitter : {f.listSplitter, f.viewSplitter}) drag(*splitter, 100);
    const int list = f.vehicleList->width();
    const int view = f.signalView->width();
    ASSERT_GT(list, 1000);
    // Wider: the list takes what its columns still lack of the 200 pixels,
    // as far as the panel beside it keeps 200, the side panels the rest; the
    // view keeps its width.
    const ui::TListView& rows = *f.vehicleList->ListView1;
    // The list width at which every column would fit: header length plus what the viewport loses
    // to frame and scrollbar.
    const int columns = rows.Header()->length() + list - rows.viewport()->width();
    // After the window grows by 200, this is the host width that still leaves the photo list 200
    // px. The two 200 terms cancel, leaving the current splitter width minus the handle.
    const int panelKept = f.listSplitter->width() + 200 - f.listSplitter->handleWidth() - 200;
    f.resize(1400, 650);
    ui_test::ProcessEvents();
    // The list never shrinks. It grows by the least of: what its columns lack, 200, and what
    // leaves its panel 200.
    EXPECT_EQ(f.vehicleList->width(), std::max(list, std::min({columns, list + 200, panelKept})));
    EXPECT_GE(f.photoList->width(), 200);
    EXPECT_EQ(f.signalView->width(), view);
    // Narrower than the bars: each bar stays 100 pixels inside the window.
    for (const int width : {1050, 800}) {
        SCOPED_TRACE(width);
        f.resize(width, 650);
        ui_test::ProcessEvents();
        ASSERT_EQ(f.width(), width);
        for (ui::TSplitter* splitter : {f.listSplitter, f.viewSplitter}) {
            // At 1050 and 800 px each bar stays at least 100 px inside the window, and the panel
            // right of it keeps 100 px, allowing one pixel of rounding.
            EXPECT_LE(splitter->handle(1)->x(), width - 100);
            EXPECT_GE(splitter->widget(1)->width(), 100 - 1);
        }
    }
}

// The window at 800 pixels with both side panels shown, each way users get
// there; `prepare` runs once the panels are shown, `check` once laid out.
template <class Prepare, class Check>
void with_both_panels_at_800(Prepare prepare, Check check) {
    struct Case {
        const char* what;
        const char* settings;
        int drag;  // the view's bar, after both panels are shown
    };
    // The cases cover: both panels opened by menu; the view's bar dragged to either limit; swapped
    // sides; and both panels shown from the settings with no stored widths.
    for (const Case& c : {Case{"menu", "", 0}, Case{"menu, narrowest view", "", -400},
                          Case{"menu, narrowest side panel", "", 400},
                          Case{"swapped", "[photo_and_info]\nswap=true\n", 0},
                          Case{"shown at the start, no stored widths",
                               "[photo_and_info]\nphoto_shown=true\ninfo_shown=true\n", 0}}) {
        SCOPED_TRACE(c.what);
        EventSite site(c.settings);
        TfrmMain& f = *site.form;
        show_at(f, 800);
        // A menu item is triggered only when unchecked, because settings may already show the
        // panel and triggering again would hide it.
        if (!f.MenuItem("mnuPhoto")->isChecked()) f.MenuItem("mnuPhoto")->trigger();
        if (!f.MenuItem("mnuInfo")->isChecked()) f.MenuItem("mnuInfo")->trigger();
        prepare(f);
        // A drag of 0 means no drag. ±400 push the bar until the view's or the side panel's
        // minimum stops it.
        if (c.drag) drag(*f.viewSplitter, c.drag);
        ui_test::ProcessEvents();
        ASSERT_EQ(f.width(), 800);
        // Even at 800 px with both panels shown, the view keeps its 530 px minimum.
        EXPECT_GE(f.signalView->width(), 530);
        check(f);
    }
}

TEST(SidePanels, TheViewsToolbarCutsNoCaptionBesideBothPanels) {
    // Each shown button keeps the width its caption needs, inside the view.
    with_both_panels_at_800([](TfrmMain&) {}, [](TfrmMain& f) {
        TframeXYGraph& view = *f.signalView;
        int buttons = 0;
        // Only visible buttons with a caption are checked. Each must be at least as wide as its
        // size hint, and its right edge must lie within the view.
        for (const QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
            if (button->isHidden() || button->text().isEmpty()) continue;
            ++buttons;
            const std::string name = button->objectName().toStdString();
            EXPECT_GE(button->width(), button->sizeHint().width()) << name;
            EXPECT_LE(button->mapTo(&view, QPoint(button->width(), 0)).x(), view.width()) << name;
        }
        // Exactly eight captioned buttons are expected, so a button hidden by the narrow layout
        // fails the check.
        EXPECT_EQ(buttons, 8);
        EXPECT_GE(view.lblFrame->width(), view.lblFrame->sizeHint().width());
    });
}

TEST(SidePanels, TheInfoPanelAndTheStatusLineShowEveryTextWholeBesideBothPanels) {
    const TVX_Event e = EventSite::event_at(Timestamp(kStart, 0));
    with_both_panels_at_800(
        [&](TfrmMain& f) {
            TVX_Event shown = e;
            // The event is added without the changed flag, so the view holds data to label without
            // an unsaved edit.
            f.signalView->addData(shown, false);
            TVX_Vehicle v = EventSite::listed(e)[0];
            // An axle-group text is set so the info panel has that label to lay out as well.
            v.axle_groups = "1111";
            f.vehicleInfo->setVehicle(v);
        },
        [&](TfrmMain& f) {
            // The info panel's right edge must lie within the window.
            EXPECT_LE(f.vehicleInfo->mapTo(&f, QPoint(f.vehicleInfo->width(), 0)).x(), f.width());
            ui_test::ExpectWhole(*f.vehicleInfo->Panel1, f.vehicleInfo->panelText->findChildren<QLabel*>());
            ui_test::ExpectWhole(*f.signalView, {f.signalView->lblGraphWidth, f.signalView->lblXMax,
                                                 f.signalView->lblXGlobalMax, f.signalView->lblTimestamp});
        });
}

TEST(SidePanels, ShownAtTheStartAtTheStoredWidthsWhichTheCloseWrites) {
    EventSite site(
        "[photo_and_info]\nphoto_shown=true\ninfo_shown=true\n[forms]\nvl_width=300\nvg_width=5000\n");
    TfrmMain& f = *site.form;
    EXPECT_TRUE(f.MenuItem("mnuPhoto")->isChecked());
    EXPECT_TRUE(f.MenuItem("mnuInfo")->isChecked());
    show_at(f, 1000);
    EXPECT_EQ(f.vehicleList->width(), 300);
    // Limited to leave the panel its 200 pixels.
    EXPECT_EQ(f.signalView->width(), f.viewSplitter->width() - 200);
    // Dragging the list's bar 50 px right makes the list 350, the value close() is expected to
    // write.
    drag(*f.listSplitter, 50);
    EXPECT_TRUE(f.close());
    const std::string written = site.tree.settings_text();
    EXPECT_NE(written.find("vl_width=350\n"), std::string::npos) << written;
    // The stored view width is written back unchanged, not as the limited width shown.
    EXPECT_NE(written.find("vg_width=5000\n"), std::string::npos);
    EXPECT_NE(written.find("photo_shown=true\n"), std::string::npos);
}

TEST(SignalViewReports, ReachTheListThePhotoListAndTheInfoPanel) {
    for (const bool photosShown : {false, true}) {
        SCOPED_TRACE(photosShown ? "photo list shown" : "photo list hidden");
        EventSite site;
        TfrmMain& f = *site.form;
        f.output_stage = 1;
        // Photo and info tracking make both panels follow the vehicle under the view's cursor.
        f.frmOptions->chkTrackPhoto->SetChecked(true);
        f.frmOptions->chkTrackInfo->SetChecked(true);
        const auto [a, b] = EventSite::two_events("/rp01/cf/", "/rp01/cf/");
        // One photo set of event a's two vehicles.
        EventSite::store_photos(EventSite::listed(a)[1].ts);
        show_at(f, 1000);
        if (photosShown) f.MenuItem("mnuPhoto")->trigger();
        f.MenuItem("mnuInfo")->trigger();
        TVX_Event shown = a;
        f.signalView->addData(shown, false);
        // Axle mode makes cursor positions select axles and their vehicles, which the tracking
        // reports use.
        f.signalView->setAxleMode(true);

        // The cursor on the second vehicle's first axle: photo and info follow it.
        const TVX_Vehicle second = EventSite::listed(a)[1];
        // The cursor on the second vehicle's first axle time picks that vehicle. Its set reaches
        // the photo list only when the list is shown.
        f.signalView->XYCoordsChange(f.signalView->XY, second.axles[0].time, 0.5);
        EXPECT_EQ(f.vehicleInfo->vehicle.ts.msec_key(), second.ts.msec_key());
        EXPECT_EQ(f.photoList->ListView1->ItemCount(), photosShown ? 1 : 0);

        // An edit the list does not hold: the event's photo sets are read
        // again for a shown photo list, the missing one logged.
        site.form->logView->records.clear();
        f.event_changed(f.signalView->workingEvent);
        // An event change enables saving.
        EXPECT_TRUE(f.MenuItem("mnuSaveChanges")->isEnabled());
        // Only the first vehicle's set is missing, so only it is logged, and only when the photo
        // list is shown and reread.
        const std::string missing = "ERROR; tolvex_d; tolvex_d; TfrmMain::load_photos(); Cannot find photo '" +
                                    TfrmMain::photos_file_name(EventSite::listed(a)[0]) + "'";
        EXPECT_EQ(site.log(), photosShown ? std::vector<std::string>{missing} : std::vector<std::string>{});
        EXPECT_EQ(f.photoList->ListView1->ItemCount(), photosShown ? 1 : 0);
    }
}

// A split that puts a lorry's second part a minute after its event's start
// cannot be stored: the edit is undone, and the info panel, which tracked
// the split part under the cursor, shows the lorry as the list holds it,
// also when the mouse left the graph before the edit was stored.
TEST(SignalViewReports, AnEditTheMinuteRuleRefusesLeavesTheInfoPanelWithTheStoredVehicle) {
    EventSite site;
    TfrmMain& f = *site.form;
    f.frmOptions->chkTrackInfo->SetChecked(true);
    // The never-weigh option is switched on for this test.
    f.frmOptions->chkNeverWeigh->SetChecked(true);
    event_synth::Scenario scenario;
    // 62 s of samples at the 512 per second the vehicle start implies (59.8 × 512), so the lorry
    // fits inside the event.
    scenario.samples = 62 * 512;
    scenario.start = Timestamp(kStart, 0);
    scenario.line = event_synth::line_of(event_synth::default_il(0, 30));
    scenario.channels = event_synth::channels(2);
    // A 4-axle lorry (4 m, 1.3 m, 7 m): split at its second spacing, the
    // second part would start 5.3 m at 18 m/s (0.29 s) after 59.8 s.
    scenario.vehicles = {{0, 18, 59.8f * 512, {4.0f, 1.3f, 7.0f}, {60, 80, 80, 80}, 30, "1111"}};
    TVX_Event e = event_synth::make_event(scenario);
    EventSite::store(e, "/live/cf/");
    const TVX_Vehicle lorry = EventSite::listed(e)[0];
    f.vehicleList->addVehicles(std::set<TVX_Vehicle>{lorry});
    show_at(f, 1000);
    f.MenuItem("mnuInfo")->trigger();
    // Selecting the lorry in the list shows it, with all four axles, in the info panel.
    ASSERT_TRUE(f.vehicleList->selectTime(lorry.ts));
    ASSERT_EQ(f.vehicleInfo->vehicle.axles.size(), 4u);
    f.signalView->setAxleMode(true);

    // The cursor sits 140 past the first axle's time, inside spacing 1, the spacing the split
    // divides at.
    f.signalView->XYCoordsChange(f.signalView->XY, lorry.axles[0].time + 140, 0.5);  // in spacing 1
    ASSERT_EQ(f.signalView->selectedSpacing, 1);
    f.signalView->adjAction("actAdjSplitVehicle")->Execute();
    ASSERT_EQ(f.signalView->workingEvent->weighed_vehicles.size(), 2u);
    // After the split the panel tracks the two-axle part under the cursor, not the stored lorry.
    ASSERT_EQ(f.vehicleInfo->vehicle.axles.size(), 2u) << "the panel tracks the part under the cursor";
    // The cursor leaves the graph before the commit, so no cursor position remains to re-pick the
    // vehicle afterward.
    f.signalView->XYCoordsInvalid(f.signalView->XY);  // the mouse leaves the graph
    f.signalView->commitEdit();

    ASSERT_FALSE(site.recording->messages.empty());
    // The refused commit shows a message and undoes the split.
    EXPECT_NE(site.recording->messages.back().text.find("Cannot store the edit, it is undone!"), std::string::npos);
    EXPECT_EQ(f.signalView->workingEvent->weighed_vehicles.size(), 1u);
    EXPECT_EQ(f.vehicleList->vehicleCount(), 1u);
    // The info panel returns to the stored four-axle lorry with its own time.
    EXPECT_EQ(f.vehicleInfo->vehicle.axles.size(), 4u);
    EXPECT_EQ(f.vehicleInfo->vehicle.ts.msec_key(), lorry.ts.msec_key());
}

TEST(ViewMessages, GoToTheLogAsTheSignalViewsAndMarkTheTab) {
    EventSite site;
    // A message from the signal view is logged at INFO, with "xygraph" as the source before the
    // program name and the caller's method.
    site.form->signalView->OnMessage(site.form->signalView, "TframeXYGraph::axles()", "moved");
    EXPECT_EQ(site.log(), std::vector<std::string>{"INFO; xygraph; tolvex_d; TframeXYGraph::axles(); moved"});
    EXPECT_EQ(site.logMark(), 0);
    // origin() puts the given source first, or "xygraph" by default, then "tolvex_d" and the
    // method.
    EXPECT_STREQ(site.form->origin("m()", "other"), "other; tolvex_d; m()");
    EXPECT_STREQ(site.form->origin("m()"), "xygraph; tolvex_d; m()");
}

}  // namespace

}  // namespace tolvex_d_events_test
