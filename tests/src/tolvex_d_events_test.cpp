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
#include "tvx/tvx_conf_store.h"
#include "tvx/tvx_fs.h"
#include "tvx/tvx_vehicle_photo.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using tolvex_d_test::ProgramTree;

const int32_t kStart = 1700000000;

// Site "S" in a program tree, its window, and events written into it.
struct EventSite {
    EventSite() {
        std::filesystem::create_directories(tree.sites() + "/S/conf");
        form = std::make_unique<TfrmMain>(nullptr, std::vector<std::string>{tree.sites()});
        TVX_FS::set_site("S");
        form->frmOptions->chkWarningBeeps->SetChecked(false);
        form->frmOptions->chkAutoAxleMode->SetChecked(false);
    }
    ~EventSite() {
        form.reset();
        conf_store::clear();
        TVX_FS::set_site("");
    }

    // An event of two vehicles more than a second apart (the photo list takes
    // sets within a second for one), its first sample at `start`.
    static TVX_Event event_at(const Timestamp& start) {
        event_synth::Scenario scenario;
        scenario.samples = 1024;
        scenario.start = start;
        scenario.line = event_synth::line_of(event_synth::default_il(0, 30));
        scenario.channels = event_synth::channels(2);
        scenario.vehicles = {{0, 20, 100, {4}, {60, 80}, 140, ""}, {1, 20, 700, {3}, {50, 50}, 140, ""}};
        TVX_Event e = event_synth::make_event(scenario);
        e.weighed_vehicles = e.detected_vehicles;
        return e;
    }
    // The event's vehicles as the list holds them: with their event time.
    static std::vector<TVX_Vehicle> listed(const TVX_Event& e) {
        std::vector<TVX_Vehicle> out = e.weighed_vehicles;
        for (auto& v : out) v.event_ts = encrypt_timestamp(e.acq_data.timestamp());
        return out;
    }
    static void store(const TVX_Event& e, const std::string& dir) {
        TVX_FS(false).write_packed_object(dir + e.file_name(), e, true);
    }
    // The log view's records from their priority on (date and time dropped).
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const auto& record : form->logView->records) {
            const std::string text = record.second.text();
            out.push_back(text.substr(text.find("; ", text.find("; ") + 2) + 2));
        }
        return out;
    }
    int logMark() const { return form->TabImageIndex(form->PageControl1->indexOf(form->tsLog)); }

    ui_test::ScopedRecording recording;
    ProgramTree tree;
    std::unique_ptr<TfrmMain> form;
};

std::string jpeg() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes.toStdString();
}

TEST(EventFiles, NamesComeFromTheDecipheredEventTimeAndTheVehicleTime) {
    TVX_Vehicle v;
    v.ts = Timestamp(kStart + 5, 123456);
    v.event_ts = encrypt_timestamp(Timestamp(kStart, 7000));
    EXPECT_EQ(TfrmMain::event_file_name(v), "2023-11-14-22-13-20-007.event");
    EXPECT_EQ(TfrmMain::photos_file_name(v), "2023-11-14-22-13-25-123.vehiclephotos");
    const TVX_Event e = EventSite::event_at(Timestamp(kStart, 250000));
    EXPECT_EQ(TfrmMain::event_file_name(EventSite::listed(e)[0]), e.file_name());
}

TEST(LoadEvent, TheNewestStageThatHoldsTheEventIsReadAndNamed) {
    struct Case {
        unsigned input, output;
        const char* suffix;
        const char* storedIn;  // "" nowhere
        const char* logged;    // "" nothing
    };
    const std::string origin = "tolvex_d; tolvex_d; TfrmMain::load_events(); ";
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
    for (const bool beeps : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.storedIn) + " " + c.suffix + (beeps ? " beeps" : ""));
            EventSite site;
            site.form->input_stage = c.input;
            site.form->output_stage = c.output;
            site.form->data_suffix = c.suffix;
            site.form->frmOptions->chkWarningBeeps->SetChecked(beeps);
            const TVX_Event stored = EventSite::event_at(Timestamp(kStart, 250000));
            if (*c.storedIn) EventSite::store(stored, c.storedIn);
            const auto event = site.form->load_event(EventSite::listed(stored)[0]);
            const bool found = std::string(c.storedIn) != "" && std::string(c.storedIn) != "/rp03/cf/";
            ASSERT_EQ(event != nullptr, found);
            if (found) {
                EXPECT_EQ(event->weighed_vehicles.size(), 2u);
            }
            std::string logged = c.logged;
            if (const auto at = logged.find('%'); at != std::string::npos) logged.replace(at, 1, stored.file_name());
            EXPECT_EQ(site.log(), logged.empty() ? std::vector<std::string>{}
                                                 : std::vector<std::string>{priority(logged) + origin + logged});
            EXPECT_EQ(site.logMark() == 0, !logged.empty());
            EXPECT_EQ(site.recording->beeps, beeps && !logged.empty() ? 1 : 0);
        }
    }
}

TEST(LoadEvents, EachEventOnceWithTheChosenVehiclesExtraLines) {
    EventSite site;
    site.form->input_stage = 0;
    site.form->output_stage = 1;
    const TVX_Event a = EventSite::event_at(Timestamp(kStart, 250000));
    const TVX_Event b = EventSite::event_at(Timestamp(kStart + 60, 0));
    EventSite::store(a, "/rp01/cf/");
    EventSite::store(b, "/live/cf/");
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
    for (int row = 0; row < 4; ++row) rows.SetSelected(row, true);

    site.form->MenuItem("mnuSiteLoadSelected")->trigger();
    EXPECT_EQ(site.recording->messages.back().text, "Loaded 2 events");
    for (const Timestamp& t : {a.acq_data.timestamp(), b.acq_data.timestamp()}) {
        const TVX_Event* shown = site.form->signalView->find_event(t, true);
        ASSERT_NE(shown, nullptr);
        for (const auto* list : {&shown->detected_vehicles, &shown->weighed_vehicles})
            for (const auto& v : *list)
                EXPECT_EQ(v.extra_lines, std::vector<std::string>{"<note lane=\"" + std::to_string(v.lane) + "\"/>"});
    }
    EXPECT_EQ(site.form->signalView->find_event(a.acq_data.timestamp(), true)->stage_trace,
              (std::set<unsigned>{0, 1}));

    site.form->MenuItem("mnuSiteLoadSelected")->trigger();
    EXPECT_EQ(site.recording->messages.back().text, "Loaded 0 events");
    EXPECT_EQ(site.recording->messages.size(), 2u);
}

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
        site.recording->answers = {ui::mrCancel};
        site.form->MenuItem("mnuSiteLoadSelected")->trigger();
        std::vector<std::string> texts;
        for (const auto& m : site.recording->messages) texts.push_back(m.text);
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
        const Timestamp offset(static_cast<double>(std::abs(c.offsetMs)) / 1000.0);
        const Timestamp at = c.offsetMs < 0 ? v.ts - offset : v.ts + offset;
        TVX_Vehicle_Photos set(at, 20.0f);
        set.set_timestamp(at);
        TVX_Vehicle_Photo photo(at, "cam1", "jpg", jpeg());
        photo.set_timestamp(at);
        set.add(photo, true);
        TVX_FS(false).write_packed_object("/live/camera/" + set.file_name(), set, false);
        EXPECT_EQ(site.form->load_photos(v), c.found);
        EXPECT_EQ(site.form->photoList->ListView1->ItemCount(), c.found ? 1 : 0);
    }
}

TEST(ShowVehicle, ChoosingAListRowShowsItsEventPhotosAndInfo) {
    EventSite site;
    site.form->output_stage = 1;
    const TVX_Event a = EventSite::event_at(Timestamp(kStart, 250000));
    const TVX_Event b = EventSite::event_at(Timestamp(kStart + 60, 0));
    EventSite::store(a, "/rp01/cf/");
    EventSite::store(b, "/rp01/cf/");
    std::set<TVX_Vehicle> vehicles;
    for (const auto* e : {&a, &b})
        for (const auto& v : EventSite::listed(*e)) vehicles.insert(v);
    // Photo sets of both vehicles of event b.
    for (const auto& v : EventSite::listed(b)) {
        TVX_Vehicle_Photos set(v.ts, 20.0f);
        set.set_timestamp(v.ts);
        TVX_Vehicle_Photo photo(v.ts, "cam1", "jpg", jpeg());
        photo.set_timestamp(v.ts);
        set.add(photo, true);
        TVX_FS(false).write_packed_object("/live/camera/" + set.file_name(), set, false);
    }
    site.form->vehicleList->addVehicles(vehicles);
    site.form->photoList->show();
    site.form->vehicleInfo->show();
    site.form->show();

    // Row 3: the second vehicle of event b.
    site.form->vehicleList->ListView1->SetSelected(3, true);
    const TVX_Event* shown = site.form->signalView->current_event();
    EXPECT_EQ(shown->acq_data.timestamp().msec_key(), b.acq_data.timestamp().msec_key());
    EXPECT_EQ(site.form->signalView->rcsReference, site.form->vehicleList->rcsReference);
    // Both of the event's sets are listed, this vehicle's chosen.
    EXPECT_EQ(site.form->photoList->ListView1->ItemCount(), 2);
    ASSERT_NE(site.form->photoList->currentSet, nullptr);
    EXPECT_EQ(site.form->photoList->currentSet->timestamp().msec_key(), EventSite::listed(b)[1].ts.msec_key());
    EXPECT_EQ(site.form->vehicleInfo->vehicle.ts.msec_key(), EventSite::listed(b)[1].ts.msec_key());

    // Row 0: event a, which has no photos: the list shows none and the log says so.
    site.form->vehicleList->ListView1->SetSelected(3, false);
    site.form->vehicleList->ListView1->SetSelected(0, true);
    EXPECT_EQ(site.form->signalView->current_event()->acq_data.timestamp().msec_key(), a.acq_data.timestamp().msec_key());
    EXPECT_EQ(site.form->photoList->ListView1->ItemCount(), 0);
    const auto log = site.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "ERROR; tolvex_d; tolvex_d; TfrmMain::load_photos(); Cannot find photo '" +
                              TfrmMain::photos_file_name(EventSite::listed(a)[1]) + "'");
}

TEST(ViewMessages, GoToTheLogAsTheSignalViewsAndMarkTheTab) {
    EventSite site;
    site.form->signalView->OnMessage(site.form->signalView, "TframeXYGraph::axles()", "moved");
    EXPECT_EQ(site.log(), std::vector<std::string>{"INFO; xygraph; tolvex_d; TframeXYGraph::axles(); moved"});
    EXPECT_EQ(site.logMark(), 0);
    EXPECT_STREQ(site.form->origin("m()", "other"), "other; tolvex_d; m()");
    EXPECT_STREQ(site.form->origin("m()"), "xygraph; tolvex_d; m()");
}

}  // namespace
