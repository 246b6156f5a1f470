// Reclassification, overloads, the disregard flag and the autocalibration
// item: what changes on the list's vehicles and on the signal view's
// copies, and what does not.
#include "src/tolvex_d_main.h"
#include "src/tolvex_d_loader.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_log_view.h"
#include "src/tolvex_d_options.h"
#include "frames/tolvex_f_framexygraph.h"
#include "support/ui/ui_harness.h"
#include "tests/src/reweigh_fixture.h"
#include "tests/src/site_fixture.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include "support/event_synth_layout.h"

#include <set>
#include <string>
#include <vector>

namespace tolvex_d_reclassify_test {

namespace {

using tolvex_d_test::Site;

constexpr uint32_t kDisregard = 0x2000000;

// The list's vehicles in list order.
std::vector<TVX_Vehicle> listed(TfrmMain& form) {
    std::vector<TVX_Vehicle> out;
    for (const TVX_Vehicle* v : form.vehicleList->allVehicles()) out.push_back(*v);
    return out;
}

// A window on the bridge site listing the bridge event's two vehicles and a
// third one of another time, none of them changed yet.
struct ListedWindow {
    ui_test::ScopedRecording services;
    Site site;
    std::unique_ptr<TfrmMain> form = site.window();
    TVX_Event event = tolvex_d_test::bridgeEvent(tolvex_d_test::bridge());

    explicit ListedWindow(const tolvex_d_test::Files& files = tolvex_d_test::realSite()) : site(files) {
        tolvex_d_test::reload(*form);
        form->output_stage = 3;
        std::vector<TVX_Vehicle> vehicles = event.weighed_vehicles;
        for (TVX_Vehicle& v : vehicles) v.event_ts = encrypt_timestamp(event.acq_data.timestamp());
        vehicles.push_back(vehicles[0]);
        vehicles.back().ts = vehicles.back().ts + Timestamp(60.0);
        vehicles.back().event_ts = encrypt_timestamp(event.acq_data.timestamp() + Timestamp(60.0));
        for (TVX_Vehicle& v : vehicles) v.trace = {0};
        form->vehicleList->addVehicles(std::set<TVX_Vehicle>(vehicles.begin(), vehicles.end()));
        // The site has no class pictures: that notice is not under test.
        services->messages.clear();
    }
    void select(const std::vector<int>& rows) {
        for (int row : rows) form->vehicleList->ListView1->SetSelected(row, true);
    }
    void click(const char* item) { form->MenuItem(item)->Click(); }
};

TEST(DisregardFlag, SetThenClearMarksTheSelectedVehiclesOnly) {
    ListedWindow w;
    const std::string caption = w.form->windowTitle().toStdString();
    w.form->frmOptions->chkAutoSave->SetChecked(true);

    // Without a selection nothing happens.
    const std::vector<TVX_Vehicle> before = listed(*w.form);
    w.click("mnuToolsSetDisregardFlag");
    EXPECT_EQ(listed(*w.form), before);
    EXPECT_FALSE(w.form->MenuItem("mnuSaveChanges")->isEnabled());

    w.select({0, 2});
    struct Step {
        const char* item;
        uint32_t bit;
    };
    for (const Step& step : {Step{"mnuToolsSetDisregardFlag", kDisregard}, Step{"mnuToolsClearDisregardFlag", 0u}}) {
        SCOPED_TRACE(step.item);
        w.click(step.item);
        const std::vector<TVX_Vehicle> after = listed(*w.form);
        ASSERT_EQ(after.size(), 3u);
        for (int row : {0, 2}) {
            EXPECT_EQ(after[row].flags & kDisregard, step.bit) << row;
            EXPECT_EQ(after[row].change_state, 1u) << row;
            EXPECT_EQ(after[row].opapp, "D") << row;
            // The trace is not touched: the output stage is not added.
            EXPECT_EQ(after[row].trace, std::set<unsigned>{0}) << row;
        }
        EXPECT_EQ(after[1], before[1]);
        EXPECT_EQ(after[1].change_state, 0u);
        EXPECT_TRUE(w.form->MenuItem("mnuSaveChanges")->isEnabled());
        // Marked unsaved like every other edit, once, and not auto-saved:
        // the change waits for Save|Changes.
        EXPECT_EQ(w.form->windowTitle().toStdString(), caption + " | CHANGED");
    }
    EXPECT_TRUE(w.services->messages.empty());
}

TEST(DisregardFlag, ReachesTheViewsCopiesAndSurvivesAReweigh) {
    ListedWindow w;
    TframeXYGraph& view = *w.form->signalView;
    view.addData(w.event, false);
    view.setAxleMode(true);
    // The van: first in the list and in the event.
    w.select({0});
    w.click("mnuToolsSetDisregardFlag");

    const TVX_Vehicle* stored = view.findFrame(w.event.weighed_vehicles[0].ts).second;
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->flags & kDisregard, kDisregard);
    ASSERT_NE(view.workingEvent, nullptr);
    EXPECT_EQ(view.workingEvent->weighed_vehicles[0].flags & kDisregard, kDisregard);
    EXPECT_EQ(view.workingEvent->weighed_vehicles[1].flags & kDisregard, 0u);
    // The frame is marked changed: Save|Changes writes its event with the flag.
    EXPECT_TRUE(view.frames[0].second);

    // A re-weigh of the loaded event by the real cores keeps the flag.
    view.adjAction("actAdjReweigh")->Execute();
    const TVX_Vehicle& reweighed = view.workingEvent->weighed_vehicles[0];
    EXPECT_EQ(reweighed.opmodule, "cf");
    EXPECT_EQ(reweighed.flags & kDisregard, kDisregard);
    EXPECT_EQ(w.services->beeps, 0);

    // Cleared again, on every copy.
    w.click("mnuToolsClearDisregardFlag");
    EXPECT_EQ(view.findFrame(w.event.weighed_vehicles[0].ts).second->flags & kDisregard, 0u);
    EXPECT_EQ(view.workingEvent->weighed_vehicles[0].flags & kDisregard, 0u);
}

// The bridge site with weight rules: the van (2 axles 4 m apart, 105 kN)
// is redirected 20 -> 10 -> 20 ... for ever; the lorry (3 axles, 130 kN)
// stays 30 and is over that class's 100 kN.
tolvex_d_test::Files ruledSite() {
    tolvex_d_test::Files files = tolvex_d_test::realSite();
    std::vector<std::string> lines = event_synth::vehicle_class_lines();
    lines.insert(lines.end(), {"[subclass_10]", "upper_GVW_limit__kN=50", "reclassify_up_to_subclass=20",
                               "[subclass_20]", "lower_GVW_limit__kN=200", "reclassify_down_to_subclass=10",
                               "[subclass_30]", "max_GVW__kN=100"});
    for (auto& [name, text] : files)
        if (name == "vehicle_classes.conf") text = tolvex_d_test::joined(lines);
    return files;
}

// The list and the event with the loads the rules are about: the van
// 60 + 45 kN (in rows 0 and 2), the lorry 50 + 40 + 40 kN.
struct RuledWindow : ListedWindow {
    RuledWindow() : ListedWindow(ruledSite()) {
        const std::vector<std::vector<float>> loads = {{60.0f, 45.0f}, {50.0f, 40.0f, 40.0f}};
        for (std::size_t i = 0; i < 2; ++i) weigh(event.weighed_vehicles[i], loads[i]);
        const std::vector<TVX_Vehicle*> vehicles = form->vehicleList->allVehicles();
        for (std::size_t row = 0; row < 3; ++row) weigh(*vehicles[row], loads[row % 2]);
    }
    static void weigh(TVX_Vehicle& vehicle, const std::vector<float>& loads) {
        ASSERT_EQ(vehicle.axles.size(), loads.size());
        for (std::size_t i = 0; i < loads.size(); ++i) vehicle.axles[i].corrected_weight = loads[i];
    }
};

constexpr uint32_t kGvwOverload = 0x800000;
constexpr uint32_t kUserChanged = 0x200000;
constexpr uint32_t kReclassified = 0x200;

// The log view's texts after origin and priority, with their priorities.
std::vector<std::pair<std::string, unsigned>> logged(TfrmMain& form) {
    std::vector<std::pair<std::string, unsigned>> out;
    for (const auto& record : form.logView->records) {
        const std::string text = record.second.text();
        out.emplace_back(text.substr(text.find("tolvex_d; ")), static_cast<unsigned>(record.second.record().type()));
    }
    return out;
}

TEST(Reclassify, ALoopLeavesTheVehicleAsItWasAndAChangeIsMarkedAndAnnounced) {
    RuledWindow w;
    const std::string caption = w.form->windowTitle().toStdString();
    const std::vector<TVX_Vehicle> before = listed(*w.form);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_FLOAT_EQ(before[0].gvw(), 105.0f);
    ASSERT_FLOAT_EQ(before[1].gvw(), 130.0f);

    w.click("mnuReclassify");
    const std::vector<TVX_Vehicle> after = listed(*w.form);
    // Both vans loop: not a bit of them changed, and each is logged.
    for (int row : {0, 2}) {
        EXPECT_EQ(after[row], before[row]) << row;
        EXPECT_EQ(after[row].subclass, 140u) << row;
        EXPECT_EQ(after[row].flags, before[row].flags) << row;
        EXPECT_EQ(after[row].change_state, 0u) << row;
    }
    const std::vector<std::pair<std::string, unsigned>> expected = {
        {"tolvex_d; tolvex_d; TfrmMain::mnuReclassifyClick(); Reclassification loop for vehicle " +
             before[0].ts.to_string("-", true),
         32u},
        {"tolvex_d; tolvex_d; TfrmMain::mnuReclassifyClick(); Reclassification loop for vehicle " +
             before[2].ts.to_string("-", true),
         32u}};
    EXPECT_EQ(logged(*w.form), expected);
    EXPECT_EQ(before[0].ts.to_string("-", true).size(), 23u);  // yyyy-mm-dd-hh-mm-ss-mmm

    // The lorry found its class, its category and its overload.
    const TVX_Vehicle& lorry = after[1];
    EXPECT_EQ(lorry.subclass, 30u);
    EXPECT_EQ(lorry.category, 3u);
    EXPECT_EQ(lorry.flags & (kUserChanged | kGvwOverload), kUserChanged | kGvwOverload);
    EXPECT_FLOAT_EQ(lorry.gvw_overload.second, 30.0f);
    EXPECT_EQ(lorry.change_state, 1u);
    EXPECT_EQ(lorry.opapp, "D");
    EXPECT_EQ(lorry.trace, (std::set<unsigned>{0, 3}));
    EXPECT_EQ(w.form->windowTitle().toStdString(), caption + " | CHANGED");
    EXPECT_TRUE(w.form->MenuItem("mnuSaveChanges")->isEnabled());

    // Again: nothing differs now, so nothing is announced.
    w.form->SetCaption(caption);
    w.form->MenuItem("mnuSaveChanges")->setEnabled(false);
    w.click("mnuReclassify");
    EXPECT_EQ(listed(*w.form)[1].subclass, 30u);
    EXPECT_EQ(w.form->windowTitle().toStdString(), caption);
    EXPECT_FALSE(w.form->MenuItem("mnuSaveChanges")->isEnabled());
    EXPECT_TRUE(w.services->messages.empty());
}

TEST(Reclassify, DoesNothingWithoutClasses) {
    tolvex_d_test::Files files = tolvex_d_test::realSite();
    std::erase_if(files, [](const auto& file) { return file.first == "vehicle_classes.conf"; });
    ListedWindow w(files);
    ASSERT_EQ(w.form->vehicle_classes(), nullptr);
    const std::string caption = w.form->windowTitle().toStdString();
    const std::vector<TVX_Vehicle> before = listed(*w.form);
    w.click("mnuReclassify");
    w.form->mnuSiteFindOverloadedClick(nullptr);
    const std::vector<TVX_Vehicle> after = listed(*w.form);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i], before[i]);
        EXPECT_EQ(after[i].subclass, before[i].subclass);
        EXPECT_EQ(after[i].change_state, 0u);
    }
    EXPECT_EQ(w.form->windowTitle().toStdString(), caption);
    EXPECT_TRUE(w.form->logView->records.empty());
}

TEST(Reclassify, AVehicleOfTheLoadedEventChangesInTheViewAndReachesTheList) {
    RuledWindow w;
    TframeXYGraph& view = *w.form->signalView;
    view.addData(w.event, false);
    const std::string caption = w.form->windowTitle().toStdString();

    w.click("mnuReclassify");
    const TVX_Vehicle* lorry = view.findFrame(w.event.weighed_vehicles[1].ts).second;
    ASSERT_NE(lorry, nullptr);
    EXPECT_EQ(lorry->subclass, 30u);
    EXPECT_EQ(lorry->category, 3u);
    EXPECT_EQ(lorry->flags & (kUserChanged | kGvwOverload), kUserChanged | kGvwOverload);
    EXPECT_TRUE(view.frames[0].second);
    // The van of the event looped: the view's copy is untouched too.
    EXPECT_EQ(view.findFrame(w.event.weighed_vehicles[0].ts).second->subclass, 140u);
    // The list follows the event.
    const std::vector<TVX_Vehicle> after = listed(*w.form);
    EXPECT_EQ(after[1].subclass, 30u);
    EXPECT_EQ(after[1].flags & kUserChanged, kUserChanged);
    EXPECT_EQ(after[0].subclass, 140u);
    EXPECT_EQ(w.form->windowTitle().toStdString(), caption + " | CHANGED");
}

// A van under its class's limit and a lorry over it, its bit set: every
// overload bit as the search would set it.
struct RightBitsWindow : RuledWindow {
    RightBitsWindow() : van(form->vehicleList->allVehicles()[0]), lorry(form->vehicleList->allVehicles()[1]) {
        van->subclass = 20;
        lorry->subclass = 30;
        lorry->flags |= kGvwOverload;
    }
    TVX_Vehicle* van;
    TVX_Vehicle* lorry;
};

TEST(FindOverloaded, ChangesOnlyVehiclesWhoseBitsAreWrong) {
    RightBitsWindow w;
    TVX_Vehicle* van = w.van;
    TVX_Vehicle* lorry = w.lorry;
    const std::string caption = w.form->windowTitle().toStdString();
    const std::vector<TVX_Vehicle> before = listed(*w.form);

    // Every bit is right: nothing changes, nothing is announced.
    w.form->mnuSiteFindOverloadedClick(nullptr);
    const std::vector<TVX_Vehicle> same = listed(*w.form);
    for (std::size_t i = 0; i < same.size(); ++i) {
        EXPECT_EQ(same[i].flags, before[i].flags) << i;
        EXPECT_EQ(same[i].change_state, 0u) << i;
    }
    EXPECT_EQ(w.form->windowTitle().toStdString(), caption);
    EXPECT_FALSE(w.form->MenuItem("mnuSaveChanges")->isEnabled());

    // A wrong bit either way is put right, with the amounts, and marked.
    lorry->flags &= ~kGvwOverload;
    van->flags |= kGvwOverload;
    w.form->mnuSiteFindOverloadedClick(nullptr);
    const std::vector<TVX_Vehicle> after = listed(*w.form);
    EXPECT_EQ(after[1].flags & kGvwOverload, kGvwOverload);
    EXPECT_FLOAT_EQ(after[1].gvw_overload.first, 100.0f);
    EXPECT_FLOAT_EQ(after[1].gvw_overload.second, 30.0f);
    EXPECT_EQ(after[0].flags & kGvwOverload, 0u);
    for (int row : {0, 1}) {
        EXPECT_EQ(after[row].change_state, 1u) << row;
        EXPECT_EQ(after[row].opapp, "D") << row;
        EXPECT_EQ(after[row].trace, (std::set<unsigned>{0, 3})) << row;
    }
    EXPECT_EQ(after[2].change_state, 0u);
    EXPECT_EQ(after[0].flags & kReclassified, before[0].flags & kReclassified);
    EXPECT_EQ(w.form->windowTitle().toStdString(), caption + " | CHANGED");
}

// Thousands of vehicles are checked in chunks on several threads: exactly
// those whose bit was wrong change, wherever they lie.
TEST(FindOverloaded, ManyVehiclesInChunksChangeExactlyThoseWithAWrongBit) {
    RightBitsWindow w;
    std::vector<TVX_Vehicle> more;
    const Timestamp last = listed(*w.form).back().ts;
    for (int i = 0; i < 20000; ++i) {
        more.push_back(*w.lorry);
        more.back().ts = last + Timestamp(60.0 * (i + 1));
        if (i % 7 == 3) more.back().flags &= ~kGvwOverload;
    }
    w.form->vehicleList->addVehicles(std::move(more));
    set_loader_tasks(5);
    w.form->mnuSiteFindOverloadedClick(nullptr);
    set_loader_tasks(0);
    const std::vector<TVX_Vehicle> after = listed(*w.form);
    ASSERT_EQ(after.size(), 20003u);
    std::size_t marked = 0;
    for (std::size_t row = 3; row < after.size(); ++row) {
        ASSERT_EQ(after[row].flags & kGvwOverload, kGvwOverload) << row;
        ASSERT_EQ(after[row].change_state, (row - 3) % 7 == 3 ? 1u : 0u) << row;
        marked += after[row].change_state;
    }
    EXPECT_EQ(marked, 2857u);
    for (std::size_t row = 0; row < 3; ++row) EXPECT_EQ(after[row].change_state, 0u) << row;
}

TEST(FindOverloaded, AVehicleOfTheLoadedEventGoesThroughTheView) {
    RuledWindow w;
    w.event.weighed_vehicles[1].subclass = 30;
    TframeXYGraph& view = *w.form->signalView;
    view.addData(w.event, false);
    w.form->vehicleList->allVehicles()[1]->subclass = 30;

    w.form->mnuSiteFindOverloadedClick(nullptr);
    const TVX_Vehicle* lorry = view.findFrame(w.event.weighed_vehicles[1].ts).second;
    ASSERT_NE(lorry, nullptr);
    EXPECT_EQ(lorry->flags & kGvwOverload, kGvwOverload);
    EXPECT_TRUE(view.frames[0].second);
    EXPECT_EQ(listed(*w.form)[1].flags & kGvwOverload, kGvwOverload);
    EXPECT_TRUE(w.form->MenuItem("mnuSaveChanges")->isEnabled());
}

// Two events of the bridge site stored in "live" and shown in the view,
// their vehicles listed with their event times: A of 10 s from the
// scenario's start, B of 8 s `offset` seconds later.
struct JoinWindow {
    ui_test::ScopedRecording services;
    Site site{tolvex_d_test::realSite()};
    std::unique_ptr<TfrmMain> form = site.window();
    TVX_Event a = at(0.0, 5120);
    TVX_Event b;

    // `bFirst`: B's vehicles listed before A's.
    JoinWindow(double offset, bool bFirst, const char* detector = nullptr) : b(at(offset, 4096)) {
        tolvex_d_test::reload(*form);
        form->frmOptions->chkAutoSave->SetChecked(true);
        form->frmOptions->chkAutoAxleMode->SetChecked(false);
        std::vector<TVX_Vehicle> vehicles;
        for (TVX_Event* e : {&a, &b}) {
            if (detector) e->module_trace.emplace_back().module_type = detector;
            TVX_FS(false).write_packed_object("/live/cf/" + e->file_name(), *e, true);
            form->signalView->addData(*e, false);
            for (TVX_Vehicle v : e->weighed_vehicles) {
                v.event_ts = encrypt_timestamp(e->acq_data.timestamp());
                if (bFirst && e == &b) v.ts = v.ts - Timestamp(20.0);
                vehicles.push_back(v);
            }
        }
        form->vehicleList->addVehicles(std::set<TVX_Vehicle>(vehicles.begin(), vehicles.end()));
        services->messages.clear();
    }
    static TVX_Event at(double offset, uint32_t samples) {
        event_synth::Scenario scenario = tolvex_d_test::bridge();
        scenario.start = scenario.start + Timestamp(offset);
        scenario.samples = samples;
        return tolvex_d_test::bridgeEvent(scenario);
    }
    // Rows of A's van and B's van.
    std::vector<int> vans() const {
        std::vector<int> rows;
        const std::vector<TVX_Vehicle*> all = form->vehicleList->allVehicles();
        for (std::size_t row = 0; row < all.size(); ++row)
            if (all[row]->lane == 0) rows.push_back(static_cast<int>(row));
        return rows;
    }
    void select(const std::vector<int>& rows) {
        for (int row : rows) form->vehicleList->ListView1->SetSelected(row, true);
    }
    void join() { form->MenuItem("mnuJoinEvents")->Click(); }
};

TEST(JoinEvents, RefusalsAndCancelledQuestionsChangeNothing) {
    const std::string warning = "The events are separated by 5.0 seconds! Proceed?";
    struct Case {
        const char* name;
        double offset;
        bool bFirst;
        bool sameEvent;  // A's two vehicles selected
        std::string text;
        ui::TMsgDlgType type;
    };
    const std::string overMinute =
        "A vehicle of the joined event would lie a minute or more after its start, which a vehicle file cannot "
        "record, will not join them";
    const Case cases[] = {
        {"5.0 s", 15.0, false, false, warning, ui::mtWarning},
        // The gap is taken after the earlier event (10 s), not the first
        // selected one (8 s), which would make it 7.0 s.
        {"5.0 s, later event first", 15.0, true, false, warning, ui::mtWarning},
        // Under a minute's gap, but B's vehicles would lie 69.9 s and more
        // after the joined event's start: an NTVD line could not name it.
        {"59.9 s", 69.9, false, false, overMinute, ui::mtInformation},
        {"59.9 s, later event first", 69.9, true, false, overMinute, ui::mtInformation},
        {"60.1 s", 70.1, false, false, "The two events are separated by more than a minute, will not join them",
         ui::mtInformation},
        {"overlapping", 3.0, false, false, "This will join two events into one. Proceed?", ui::mtConfirmation},
        {"same event", 3.0, false, true, "The two vehicles are from the same event", ui::mtInformation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JoinWindow w(c.offset, c.bFirst);
        const std::string caption = w.form->windowTitle().toStdString();
        const std::vector<TVX_Vehicle> before = listed(*w.form);
        if (c.sameEvent) {
            const std::vector<TVX_Vehicle*> all = w.form->vehicleList->allVehicles();
            std::vector<int> rows;
            for (std::size_t row = 0; row < all.size(); ++row)
                if (all[row]->event_ts == encrypt_timestamp(w.a.acq_data.timestamp())) rows.push_back(int(row));
            w.select(rows);
        } else {
            w.select(w.vans());
        }
        w.services->answers = {ui::mrCancel};
        w.join();
        ASSERT_EQ(w.services->messages.size(), 1u);
        EXPECT_EQ(w.services->messages[0].text, c.text);
        EXPECT_EQ(w.services->messages[0].type, c.type);
        EXPECT_EQ(listed(*w.form), before);
        ASSERT_EQ(w.form->signalView->frames.size(), 2u);
        EXPECT_FALSE(w.form->signalView->frames[0].second || w.form->signalView->frames[1].second);
        EXPECT_EQ(w.form->windowTitle().toStdString(), caption);
        EXPECT_FALSE(w.form->MenuItem("mnuSaveChanges")->isEnabled());
    }

    JoinWindow w(3.0, false);
    w.select({w.vans()[0]});
    w.join();
    ASSERT_EQ(w.services->messages.size(), 1u);
    EXPECT_EQ(w.services->messages[0].text, "Please select exactly two vehicles, one from each event");
}

// A detector that fails: it reports an error and sets the unit's error flag.
class FailingDetector : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;

protected:
    int process_tvu() override {
        message(LM_ERROR, "FailingDetector::process_tvu()", "no detector channel", true);
        return 0;
    }
};

TEST(JoinEvents, AFailedRedetectionLeavesEverythingAsItWas) {
    // Overlapping events need their axles detected again: with no detector
    // in the trace, with one whose core cannot be made, and with one whose
    // core fails.
    struct Case {
        const char* detector;
        bool coreFails;
    };
    for (const Case c : {Case{nullptr, false}, Case{"vehicle_ad", false}, Case{"vehicle_ad", true}}) {
        SCOPED_TRACE(c.detector ? std::string(c.detector) + (c.coreFails ? " failing" : " missing") : "none");
        JoinWindow w(3.0, false, c.detector);
        int made = 0;
        w.form->coreFactory = [&](const std::string&, const std::string& name,
                                  const std::string& program) -> TVX_Core_Base* {
            ++made;
            return c.coreFails ? new FailingDetector(name, program) : nullptr;
        };
        const std::string caption = w.form->windowTitle().toStdString();
        const std::vector<TVX_Vehicle> before = listed(*w.form);
        w.select(w.vans());
        w.join();  // the confirmation is answered OK
        ASSERT_EQ(w.services->messages.size(), 2u);
        EXPECT_EQ(w.services->messages[1].text, "Could not determine the core with which to detect axles");
        EXPECT_EQ(made, c.detector ? 1 : 0);
        EXPECT_EQ(listed(*w.form), before);
        ASSERT_EQ(w.form->signalView->frames.size(), 2u);
        EXPECT_FALSE(w.form->signalView->frames[0].second || w.form->signalView->frames[1].second);
        EXPECT_EQ(w.form->windowTitle().toStdString(), caption);
        EXPECT_FALSE(w.form->MenuItem("mnuSaveChanges")->isEnabled());
    }
}

TEST(JoinEvents, TwoEventsAfterAShortGapBecomeOneWeighedFrameAndListEntry) {
    JoinWindow w(12.0, true);
    const std::string caption = w.form->windowTitle().toStdString();
    w.select(w.vans());
    w.join();  // the warning is answered OK
    ASSERT_EQ(w.services->messages.size(), 1u);
    EXPECT_EQ(w.services->messages[0].text, "The events are separated by 2.0 seconds! Proceed?");

    TframeXYGraph& view = *w.form->signalView;
    ASSERT_EQ(view.frames.size(), 1u);
    EXPECT_TRUE(view.frames[0].second);
    const TVX_Event& joined = *view.frames[0].first;
    EXPECT_EQ(joined.timestamp().msec_key(), w.a.timestamp().msec_key());
    // Both events' samples with the gap between them, as the library joins them.
    EXPECT_EQ(joined.acq_data.samples(), w.a.combine(w.b).first.acq_data.samples());
    EXPECT_GT(joined.acq_data.samples(), 5120u + 2u * 512u + 4096u - 2u);
    ASSERT_EQ(joined.weighed_vehicles.size(), 4u);
    for (const TVX_Vehicle& v : joined.weighed_vehicles) EXPECT_EQ(v.opmodule, "cf");

    // The list holds the joined event's vehicles, all of the one event.
    const std::vector<TVX_Vehicle> after = listed(*w.form);
    ASSERT_EQ(after.size(), 4u);
    for (const TVX_Vehicle& v : after) {
        EXPECT_EQ(v.event_ts, encrypt_timestamp(w.a.acq_data.timestamp()));
        EXPECT_EQ(v.opmodule, "cf");
    }
    // Announced without the auto-save although "Auto save" is checked.
    EXPECT_EQ(w.form->windowTitle().toStdString(), caption + " | CHANGED");
    EXPECT_TRUE(w.form->MenuItem("mnuSaveChanges")->isEnabled());
}

TEST(AutoCalibrate, TheItemReportsThatItIsNotSupported) {
    ui_test::ScopedRecording services;
    Site site;
    auto form = site.window();
    EXPECT_FALSE(form->MenuItem("mnuAutoCalibrate")->isEnabled());
    form->MenuItem("mnuAutoCalibrate")->Click();
    ASSERT_EQ(services->messages.size(), 1u);
    EXPECT_EQ(services->messages[0].text, "Autocalibration is not yet supported");
    EXPECT_EQ(services->messages[0].type, ui::mtError);
}

}  // namespace

}  // namespace tolvex_d_reclassify_test
