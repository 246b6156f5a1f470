// The list's order and the side panels on the demo site, driven through the
// real window: rows whose sort keys tie stay in time order whatever the
// filter button, column, direction or timestamp mode, an export writes them
// so, every panel shows the chosen vehicle's data or nothing, and an event
// list names only events that exist.
#include "tests/src/demo_session.h"

#include "components/tolvex_d_traffic_graph.h"
#include "components/tolvex_d_vehicle_info.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_vehicle_photo_list.h"
#include "platform/ui/ui_numbers.h"
#include "support/ui/ui_harness.h"
#include "tvx/events/tvx_event.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/store/tvx_fs.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tolvex_d_demo_list_panels_test {

namespace {

using tolvex_d_test::DemoSession;
using tolvex_d_test::DemoWindowSuite;
using tolvex_d_test::key_of;
using tolvex_d_test::VehicleKey;

// Column numbers of the list.
constexpr int kTime = 1, kLane = 2, kCls = 3;

class DemoListPanels : public DemoWindowSuite {
protected:
    TTVX_VehiclePhotoList& photos() { return *session_->form->photoList; }

    void timestampMode(int mode) {
        QTest::mouseClick(list().radioTimestampSort->Button(mode), Qt::LeftButton);
        ASSERT_EQ(list().radioTimestampSort->ItemIndex(), mode);
    }
    // The screen as the user sees it at the moment named, kept for a look
    // where TVX_UI_SCREENSHOTS names a folder (the grab saves it there);
    // nothing is checked on the picture, the tests check the widgets.
    void screenshot(QWidget& widget, const std::string& /*moment*/) {
        ui_test::ProcessEvents();
        ui_test::Grab(widget);
    }
    // The photo panel shows the set of the vehicle at `ts` (within the
    // second a camera may be off), a preview included.
    bool photosOf(const Timestamp& ts) {
        if (!photos().currentSet) return false;
        const double off = std::fabs((photos().currentSet->timestamp() - ts).to_double());
        return off < 1 && !photos().Image1->Picture.Empty();
    }
    bool noPhotos() { return !photos().currentSet && photos().Image1->Picture.Empty() && photos().ListView1->ItemCount() == 0; }

    // Two vehicles of different events, kept by value.
    std::pair<TVX_Vehicle, TVX_Vehicle> twoOfOtherEvents() {
        const std::vector<const TVX_Vehicle*> events = withEvents();
        EXPECT_GE(events.size(), 20u);
        if (events.size() < 20) return {};
        return {*events[2], *events[events.size() - 3]};
    }
    // The info and photo panels shown, and the two vehicles of other events
    // chosen, `second` by Ctrl+click: the panels and the signal view show it.
    void showPanelsAndChooseTwo(const TVX_Vehicle& first, const TVX_Vehicle& second) {
        form().MenuItem("mnuInfo")->Click();
        ASSERT_FALSE(form().vehicleInfo->isHidden());
        form().MenuItem("mnuPhoto")->Click();
        ASSERT_FALSE(photos().isHidden());
        ASSERT_NE(first.event_ts, second.event_ts);
        clickRow(key_of(first));
        clickRow(key_of(second), Qt::ControlModifier);
        ASSERT_EQ(list().selectedVehicles().size(), 2u);
        ASSERT_TRUE(key_of(second).is(form().vehicleInfo->vehicle));
        ASSERT_TRUE(photosOf(second.ts));
        ASSERT_TRUE(showsEventOf(second));
    }
    // The signal view shows the vehicle's event.
    bool showsEventOf(const TVX_Vehicle& v) {
        try {
            return view().current_event()->timestamp().msec_key() == decrypt_timestamp(v.event_ts).msec_key();
        } catch (const std::out_of_range&) {
            return false;  // no event shown
        }
    }
    // The frame bar moved by Home or End to the frame of the vehicle's
    // event, the first frame or the last.
    void moveToFrameOf(const TVX_Vehicle& v) {
        const auto frame = std::find_if(view().frames.begin(), view().frames.end(), [&](const auto& f) {
            return f.first->timestamp().msec_key() == decrypt_timestamp(v.event_ts).msec_key();
        });
        ASSERT_NE(frame, view().frames.end()) << "its event is loaded";
        const int target = static_cast<int>(frame - view().frames.begin());
        ASSERT_TRUE(target == 0 || target == view().sbFrame->Max()) << "its frame is at an end";
        // The keys go to the bar once a click on its handle gave it the focus.
        ASSERT_TRUE(ui_test::Activate(form()));
        ui_test::Click(*view().sbFrame, ui_test::HandleOf(*view().sbFrame));
        ASSERT_EQ(QApplication::focusWidget(), view().sbFrame);
        ui_test::KeyToFocus(target == 0 ? Qt::Key_Home : Qt::Key_End);
        ASSERT_EQ(view().sbFrame->Position(), target);
        ui_test::ProcessEvents();
    }
    // A click on the vehicle's dot on the Traffic tab, the pointer brought
    // there from beside it; cars are drawn too.
    void pickOnTrafficTab(const VehicleKey& key) {
        form().PageControl1->SetActivePageIndex(form().PageControl1->indexOf(form().tsTrafficGraph));
        if (!form().chkCars->isChecked()) QTest::mouseClick(form().chkCars, Qt::LeftButton);
        ui_test::ProcessEvents();
        TTVXD_TrafficGraph& graph = *form().trafficGraph;
        const auto dot = std::find_if(graph.pickList().begin(), graph.pickList().end(),
                                      [&](const auto& entry) { return key.is(*entry.second); });
        ASSERT_NE(dot, graph.pickList().end()) << "the vehicle is drawn";
        const QPoint at(graph.px(dot->first.first), graph.py(dot->first.second));
        QTest::mouseMove(&graph, at + QPoint(1, 1));
        QTest::mouseMove(&graph, at);
        QTest::mouseClick(&graph, Qt::LeftButton, {}, at);
        ui_test::ProcessEvents();
    }
};

// The sort keys of the columns the cases use, written out as the list's
// help describes them; descending negates.
using Key = std::function<double(const TVX_Vehicle&)>;
const Key kNone = [](const TVX_Vehicle&) { return 0.0; };
const Key kClass = [](const TVX_Vehicle& v) { return double(v.subclass); };
const Key kLaneKey = [](const TVX_Vehicle& v) { return double(v.lane); };
Key timeKey(int mode) {
    switch (mode) {
    case 0: return [](const TVX_Vehicle& v) { return double(v.ts.msec_key()); };
    case 1: return [](const TVX_Vehicle& v) { return double(v.ts.sec() / 86400); };
    default: return [](const TVX_Vehicle& v) { return v.ts.sec() % 86400 + v.ts.usec() / 1e6; };
    }
}

TEST_F(DemoListPanels, RowsWhoseKeysTieStayInTimeOrderAndAnExportWritesTheRowsShown) {
    struct Case {
        std::string name;
        std::function<void()> act;
        Key primary;
        bool primaryDown;
        Key secondary;
        bool secondaryDown;
    };
    const auto apply = [this] { list().btnFilter->click(); };
    const std::vector<Case> cases = {
        {"Apply, every box empty", apply, kNone, false, kNone, false},
        {"Clear after a lane filter",
         [this] {
             list().ieLaneGT->SetText("2");
             list().btnFilter->click();
             list().btnClear->click();
         },
         kNone, false, kNone, false},
        {"sorted by class, then Apply",
         [this, apply] {
             clickHeading(kCls);
             apply();
         },
         kClass, false, kNone, false},
        {"sorted by class descending, then Apply",
         [this, apply] {
             clickHeading(kCls);
             clickHeading(kCls);
             apply();
         },
         kClass, true, kNone, false},
        {"lane as the secondary key only", [this] { clickHeading(kLane, Qt::RightButton); }, kNone,
         false, kLaneKey, false},
        {"sorted by class, then by lane descending",
         [this] {
             clickHeading(kCls);
             clickHeading(kLane, Qt::RightButton);
             clickHeading(kLane, Qt::RightButton);
         },
         kClass, false, kLaneKey, true},
    };
    std::vector<Case> all = cases;
    // Each timestamp mode, both ways: one day of vehicles ties every row in
    // "Date only".
    for (const int mode : {0, 1, 2})
        for (const bool down : {false, true})
            all.push_back({"Time in mode " + std::to_string(mode) + (down ? " descending" : ""),
                           [this, mode, down] {
                               timestampMode(mode);
                               clickHeading(kTime);
                               if (down) clickHeading(kTime);
                           },
                           timeKey(mode), down, kNone, false});

    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        session().open();
        // The list's own order is time order.
        const std::vector<TVX_Vehicle*> stored = list().allVehicles();
        ASSERT_TRUE(std::is_sorted(stored.begin(), stored.end(), [](const TVX_Vehicle* a, const TVX_Vehicle* b) {
            return a->ts.msec_key() < b->ts.msec_key();
        }));
        c.act();
        // What the rows must be: the shown vehicles in time order, then
        // ordered by the keys alone, equal keys left in that order.
        std::vector<TVX_Vehicle*> expected;
        const std::vector<TVX_Vehicle*> rows = list().shownVehicles();
        const std::set<TVX_Vehicle*> shown(rows.begin(), rows.end());
        for (TVX_Vehicle* v : stored)
            if (shown.count(v)) expected.push_back(v);
        ASSERT_EQ(expected.size(), list().shown.size());
        const auto signedKey = [](const Key& k, bool down, const TVX_Vehicle& v) { return down ? -k(v) : k(v); };
        std::stable_sort(expected.begin(), expected.end(), [&](const TVX_Vehicle* a, const TVX_Vehicle* b) {
            const double a1 = signedKey(c.primary, c.primaryDown, *a), b1 = signedKey(c.primary, c.primaryDown, *b);
            if (a1 != b1) return a1 < b1;
            return signedKey(c.secondary, c.secondaryDown, *a) < signedKey(c.secondary, c.secondaryDown, *b);
        });
        EXPECT_TRUE(rows == expected);
        // The row numbers of the first rows that differ, to tell how far off.
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (list().shown[i] != expected[i]) {
                ADD_FAILURE() << "row " << i + 1 << " shows " << list().shown[i]->ts.to_string("-", true) << ", not "
                              << expected[i]->ts.to_string("-", true);
                break;
            }
    }
    screenshot(list(), "sorted_by_time_descending");

    // Save|NTVD|Filtered Vehicles after an empty Apply writes the rows in
    // the order shown, which is time order.
    session().open();
    list().btnFilter->click();
    screenshot(list(), "after_empty_apply");
    ui::TMenuItem* filtered = nullptr;
    for (auto* action : form().findChildren<QAction*>())
        if (auto* item = dynamic_cast<ui::TMenuItem*>(action); item && item->Tag == 202) filtered = item;
    ASSERT_NE(filtered, nullptr);
    const std::string path = session().site("rp01/cf/filtered_in_order.ntvd");
    std::filesystem::remove(path);
    session().recording->inputs.push_back("filtered_in_order");
    filtered->Click();
    std::vector<TVX_Vehicle> written;
    TVX_NTVD::parse_lines(TVX_FS(true).read_lines(path), written);
    std::filesystem::remove(path);
    ASSERT_EQ(written.size(), list().shown.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        ASSERT_EQ(key_of(written[i]).ms, key_of(*list().shown[i]).ms) << "line " << i + 1;
        ASSERT_EQ(written[i].lane, list().shown[i]->lane) << "line " << i + 1;
        if (i > 0) {
            ASSERT_LE(written[i - 1].ts.msec_key(), written[i].ts.msec_key()) << "line " << i + 1;
        }
    }
}

// Site|Reopen lists the vehicles anew and chooses none: the photo panel
// shows no photo of the vehicle chosen before, the signal view no y range.
TEST_F(DemoListPanels, AfterReopenThePhotoPanelShowsNothing) {
    form().MenuItem("mnuPhoto")->Click();
    ASSERT_FALSE(photos().isHidden());
    const std::vector<const TVX_Vehicle*> events = withEvents();
    ASSERT_FALSE(events.empty());
    // Kept by value: Reopen lists the vehicles anew.
    const Timestamp ts = events.front()->ts;
    const VehicleKey key = key_of(*events.front());
    clickRow(key);
    ASSERT_TRUE(photosOf(ts));
    ASSERT_NE(view().lblYMax->Caption(), "");
    screenshot(form(), "before_reopen");

    session().answers->then(session().stage.get(), [this] { tolvex_d_test::answer_stage(*session().stage, {}); });
    form().MenuItem("mnuSiteReopen")->Click();
    ui_test::ProcessEvents();
    ASSERT_NE(list().vehicleCount(), 0u);
    ASSERT_EQ(list().ListView1->SelCount(), 0);
    EXPECT_TRUE(noPhotos());
    EXPECT_EQ(view().lblYMax->Caption(), "");
    EXPECT_EQ(view().lblYMin->Caption(), "");
    screenshot(form(), "after_reopen");

    // Choosing a vehicle shows its photos again.
    clickRow(key);
    EXPECT_TRUE(photosOf(ts));
}

// Apply hides the chosen vehicle and the list selects none: the info and
// photo panels show none either; Clear brings back nothing chosen.
TEST_F(DemoListPanels, AFilterThatHidesTheChosenVehicleEmptiesTheInfoAndPhotoPanels) {
    form().MenuItem("mnuInfo")->Click();
    form().MenuItem("mnuPhoto")->Click();
    TTVXD_VehicleInfo& info = *form().vehicleInfo;
    ASSERT_FALSE(info.isHidden());
    ASSERT_FALSE(photos().isHidden());
    const std::vector<const TVX_Vehicle*> events = withEvents();
    ASSERT_FALSE(events.empty());
    const TVX_Vehicle& chosen = *events[events.size() / 2];
    const VehicleKey key = key_of(chosen);
    const Timestamp ts = chosen.ts;
    const int32_t lane = chosen.lane;
    clickRow(key);
    ASSERT_TRUE(key.is(info.vehicle));
    ASSERT_NE(info.edtGVW->text().toStdString(), "");
    ASSERT_TRUE(photosOf(ts));

    // A filter that keeps it changes nothing.
    list().ieLaneGT->SetText(std::to_string(lane + 1));
    list().ieLaneLT->SetText(std::to_string(lane + 1));
    list().btnFilter->click();
    EXPECT_TRUE(key.is(info.vehicle));
    EXPECT_TRUE(photosOf(ts));

    const std::string otherLane = std::to_string(lane == 0 ? 2 : 1);
    list().ieLaneGT->SetText(otherLane);
    list().ieLaneLT->SetText(otherLane);
    list().btnFilter->click();
    ASSERT_FALSE(list().shown.empty());
    ASSERT_EQ(list().ListView1->SelCount(), 0);
    EXPECT_EQ(info.edtGVW->text().toStdString(), "");
    EXPECT_EQ(info.edtLane->text().toStdString(), "");
    EXPECT_EQ(info.vehicle.lane, TVX_Vehicle().lane);
    EXPECT_TRUE(noPhotos());
    screenshot(form(), "filter_hides_chosen");

    list().btnClear->click();
    EXPECT_EQ(list().ListView1->SelCount(), 0);
    EXPECT_EQ(info.edtGVW->text().toStdString(), "");
    EXPECT_TRUE(noPhotos());
}

// Ctrl+click on the shown vehicle of two takes it out of the choice: the
// info panel, the photo panel and the signal view show the one still chosen,
// and Apply leaves them there.
TEST_F(DemoListPanels, TakingTheShownVehicleOutOfTwoShowsTheOneStillChosen) {
    TTVXD_VehicleInfo& info = *form().vehicleInfo;
    const auto [first, second] = twoOfOtherEvents();
    ASSERT_NO_FATAL_FAILURE(showPanelsAndChooseTwo(first, second));

    clickRow(key_of(second), Qt::ControlModifier);
    ASSERT_EQ(list().selectedVehicles().size(), 1u);
    ASSERT_TRUE(key_of(first).is(*list().selectedVehicles().front()));
    EXPECT_TRUE(key_of(first).is(info.vehicle));
    EXPECT_TRUE(photosOf(first.ts));
    EXPECT_TRUE(showsEventOf(first));
    screenshot(form(), "shown_taken_out_of_two");

    list().btnFilter->click();
    EXPECT_TRUE(key_of(first).is(info.vehicle));
    EXPECT_TRUE(photosOf(first.ts));
    EXPECT_TRUE(showsEventOf(first));
}

// Two vehicles chosen, the later one added last: the signal view shows its
// event and the panels show it.  A re-weigh (`r` with the mouse on the
// graph) leaves both panels on it, not on the first of the choice.
TEST_F(DemoListPanels, AReweighWithTwoChosenLeavesThePanelsOnTheVehicleTheViewShows) {
    TTVXD_VehicleInfo& info = *form().vehicleInfo;
    const auto [first, second] = twoOfOtherEvents();
    ASSERT_NO_FATAL_FAILURE(showPanelsAndChooseTwo(first, second));
    ASSERT_TRUE(key_of(first).is(*list().selectedVehicles().front())) << "the first of the choice";

    const TVX_Vehicle* shown = session_->in_view(key_of(second));
    ASSERT_NE(shown, nullptr);
    view().XYCoordsValid(view().XY);
    view().XYCoordsChange(view().XY, shown->axles.at(0).time, 0.5);
    ASSERT_TRUE(ui_test::Activate(form()));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key_R);
    ui_test::ProcessEvents();
    bool weighed = false;  // the demo's events have a weighing view once re-weighed
    for (int i = 0; i < view().cboxView->ItemCount(); ++i) weighed |= view().cboxView->Item(i).starts_with("weigh");
    ASSERT_TRUE(weighed);
    ASSERT_EQ(list().selectedVehicles().size(), 2u);
    EXPECT_TRUE(showsEventOf(second));
    EXPECT_TRUE(key_of(second).is(info.vehicle));
    EXPECT_TRUE(photosOf(second.ts));
    screenshot(form(), "reweigh_of_two_chosen");
}

// Two vehicles chosen, the later one added last and shown; its first axle
// moved a little (`a` with the mouse just behind it) with a weighing that
// re-times a vehicle by its first axle, then stored by Enter (the mouse off
// the graph) or by `r`: the vehicle's key moves, the list keeps it chosen
// under its new key, and the info and photo panels stay on it, as the
// signal view does, not on the first of the choice.
TEST_F(DemoListPanels, TheShownVehicleOfTwoChosenWhoseKeyAnEditMovesStaysInThePanels) {
    for (const Qt::Key store : {Qt::Key_Return, Qt::Key_R}) {
        SCOPED_TRACE(store == Qt::Key_R ? "r" : "Enter");
        session().open();
        TTVXD_VehicleInfo& info = *form().vehicleInfo;
        const auto [first, second] = twoOfOtherEvents();
        ASSERT_NO_FATAL_FAILURE(showPanelsAndChooseTwo(first, second));
        ASSERT_TRUE(key_of(first).is(*list().selectedVehicles().front())) << "the first of the choice";
        const TVX_Vehicle* shown = session_->in_view(key_of(second));
        ASSERT_NE(shown, nullptr);
        const float firstAxle = shown->axles.at(0).time;
        const double perMetre = view().shownData->sampling_rate() / std::fabs(shown->velocity());
        // The window's own re-weigh, then the edited vehicle's time moved as
        // far as its first axle was.
        const auto weigh = view().OnReweigh;
        view().OnReweigh = [=](ui::TObject* sender, TVX_Event* event, bool& keep, bool& force, bool& diags) {
            weigh(sender, event, keep, force, diags);
            if (!event) return;
            const double rate = event->acq_data.sampling_rate();
            for (TVX_Vehicle& v : event->weighed_vehicles)
                if (v.lane == second.lane && (v.flags & TVX_Vehicle::FLAG_FIRST_AXLE_CHANGED) && !v.axles.empty())
                    v.ts = second.ts + Timestamp((v.axles[0].time - firstAxle) / rate);
        };
        view().XYCoordsValid(view().XY);
        view().XYCoordsChange(view().XY, shown->axles[0].reference_position() + 0.3 * perMetre, 0.5);
        ASSERT_TRUE(ui_test::Activate(form()));
        list().ListView1->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), list().ListView1);
        ui_test::KeyToFocus(Qt::Key_A);
        ASSERT_EQ(session_->in_view(key_of(second)), nullptr) << "the first axle moved, and the time with it";
        const TVX_Vehicle* moved = nullptr;
        for (const TVX_Vehicle& v : view().workingEvent->weighed_vehicles)
            if (v.flags & TVX_Vehicle::FLAG_FIRST_AXLE_CHANGED) moved = &v;
        ASSERT_NE(moved, nullptr);
        const VehicleKey key = key_of(*moved);
        const Timestamp ts = moved->ts;
        ASSERT_NE(key.ms, key_of(second).ms);
        ASSERT_LT(std::llabs(key.ms - key_of(second).ms), 100) << "a few milliseconds";

        if (store == Qt::Key_Return) view().XYCoordsInvalid(view().XY);
        ui_test::KeyToFocus(store);
        ui_test::ProcessEvents();
        ASSERT_FALSE(view().btnAdjUndo->isEnabled()) << "the edit is stored";
        ASSERT_EQ(session_->listed(key), 1u);
        ASSERT_EQ(session_->listed(key_of(second)), 0u);
        const std::vector<TVX_Vehicle*> chosen = list().selectedVehicles();
        ASSERT_EQ(chosen.size(), 2u);
        ASSERT_TRUE(key.is(*chosen[0]) || key.is(*chosen[1])) << "still chosen, under its new key";
        EXPECT_TRUE(showsEventOf(second));
        EXPECT_TRUE(key.is(info.vehicle));
        EXPECT_TRUE(photosOf(ts));
        EXPECT_FALSE(photosOf(first.ts));
        screenshot(form(), store == Qt::Key_R ? "key_moved_by_r" : "key_moved_by_enter");
    }
}

// The vehicle left chosen after a Ctrl+click in and out, picked on the
// Traffic tab once the signal view was moved to the other event: the signal
// view shows its event again, as a pick of any vehicle does.
TEST_F(DemoListPanels, APickOnTheTrafficTabAfterACtrlClickInAndOutShowsTheVehiclesEventAgain) {
    const auto [first, second] = twoOfOtherEvents();
    ASSERT_NE(first.event_ts, second.event_ts);
    clickRow(key_of(first));
    clickRow(key_of(second), Qt::ControlModifier);
    clickRow(key_of(second), Qt::ControlModifier);
    ASSERT_EQ(list().selectedVehicles().size(), 1u);
    ASSERT_TRUE(showsEventOf(first));

    ASSERT_NO_FATAL_FAILURE(moveToFrameOf(second));
    ASSERT_TRUE(showsEventOf(second));
    ASSERT_TRUE(key_of(first).is(*list().selectedVehicles().front()));

    ASSERT_NO_FATAL_FAILURE(pickOnTrafficTab(key_of(first)));
    ASSERT_EQ(list().selectedVehicles().size(), 1u);
    ASSERT_TRUE(key_of(first).is(*list().selectedVehicles().front())) << "the dot picked is the first vehicle's";
    EXPECT_EQ(form().PageControl1->ActivePageIndex(), 0);
    EXPECT_TRUE(showsEventOf(first));
    screenshot(form(), "picked_after_ctrl_click_in_and_out");
}

// "No event for this vehicle": the y axis is labelled with no range, and
// the next event's range comes back with it.
TEST_F(DemoListPanels, AVehicleWithoutAnEventLeavesTheYAxisUnlabelled) {
    const std::vector<const TVX_Vehicle*> events = withEvents();
    ASSERT_GE(events.size(), 2u);
    const TVX_Vehicle* none = nullptr;
    for (const TVX_Vehicle* v : list().shown)
        if (!DemoSession::has_live_event(*v)) none = v;
    ASSERT_NE(none, nullptr);

    const auto expectRangeShown = [&](const std::string& step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(view().lblYMax->Caption(), ui::FormatFloat("0.000", view().XY->YMax()));
        EXPECT_EQ(view().lblYMin->Caption(), ui::FormatFloat("0.000", view().XY->YMin()));
        EXPECT_NE(view().lblYMax->Caption(), "");
    };
    clickRow(key_of(*events[0]));
    expectRangeShown("first event");
    clickRow(key_of(*none));
    ASSERT_EQ(view().lblVeh->Caption(), "No event for this vehicle");
    EXPECT_EQ(view().lblYMax->Caption(), "");
    EXPECT_EQ(view().lblYMin->Caption(), "");
    screenshot(view(), "no_event");
    clickRow(key_of(*events[1]));
    expectRangeShown("next event");
    screenshot(view(), "event_after_no_event");
    // Back to the event already loaded, with the y range left as it was.
    form().signalView->chkAutoY->SetChecked(false);
    clickRow(key_of(*none));
    clickRow(key_of(*events[0]));
    expectRangeShown("loaded event again");
}

// Join Two Events: the photo panel shows the photos of the chosen vehicle
// the view shows, the one added last, as it did before the join, not nothing.
TEST_F(DemoListPanels, AfterJoinTwoEventsThePhotoPanelShowsTheChosenVehiclesPhotos) {
    form().MenuItem("mnuPhoto")->Click();
    ASSERT_FALSE(photos().isHidden());
    const std::vector<const TVX_Vehicle*> candidates = withEvents();
    const auto pair = DemoSession::closest_events(candidates);
    ASSERT_NE(pair[1], nullptr);
    clickRow(key_of(*pair[0]));
    clickRow(key_of(*pair[1]), Qt::ControlModifier);
    ASSERT_EQ(list().selectedVehicles().size(), 2u);
    const Timestamp added = pair[1]->ts;
    form().MenuItem("mnuJoinEvents")->Click();
    ui_test::ProcessEvents();
    const std::vector<TVX_Vehicle*> selected = list().selectedVehicles();
    ASSERT_FALSE(selected.empty());
    EXPECT_TRUE(photosOf(added));
    screenshot(form(), "after_join");
}

// Save|List: one line for each event the vehicles have, each naming a file
// the stage holds; a vehicle without an event adds none, and a selection of
// such vehicles alone writes no list, as an empty selection does.
TEST_F(DemoListPanels, AnEventListNamesOnlyEventsThatExist) {
    std::set<std::string> events;
    std::vector<const TVX_Vehicle*> without;
    for (const TVX_Vehicle* v : list().allVehicles()) {
        if (DemoSession::has_live_event(*v))
            events.insert("/live/cf/" + TfrmMain::event_file_name(*v));
        else
            without.push_back(v);
    }
    ASSERT_GE(without.size(), 2u) << "the demo site has vehicles without an event";
    ASSERT_FALSE(events.empty());
    const TVX_Vehicle* with = session().first_with_event(1);
    ASSERT_NE(with, nullptr);

    auto& recording = *session().recording;
    int beeped = 0;  // by the last Save|List
    const auto saveList = [&](const char* item, const char* name) {
        const int before = recording.beeps;
        recording.inputs = {name};
        form().MenuItem(item)->Click();
        beeped = recording.beeps - before;
        const std::string path = session().site(std::string("usr/lists/rp01/") + name + ".list");
        std::vector<std::string> lines;
        if (!std::filesystem::exists(path)) return std::optional<std::vector<std::string>>();
        std::istringstream in(tolvex_d_test::ProgramTree::read(path));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return std::optional(lines);
    };
    const auto all = saveList("mnuSaveListofAllEvents", "all");
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, std::vector<std::string>(events.begin(), events.end()));
    const TVX_FS store(false);
    for (const std::string& line : *all) EXPECT_TRUE(store.packed_object_exists(line)) << line;
    // What a vehicle without an event would name: its event time 0, deciphered.
    EXPECT_EQ(std::count(all->begin(), all->end(), "/live/cf/2030-05-14-10-53-55-213.event"), 0);
    EXPECT_EQ(beeped, 0);

    clickRow(key_of(*without[0]));
    clickRow(key_of(*without[1]), Qt::ControlModifier);
    ASSERT_EQ(list().selectedVehicles().size(), 2u);
    EXPECT_FALSE(saveList("mnuSaveListofSelectedEvents", "none").has_value());
    EXPECT_EQ(beeped, 1);

    clickRow(key_of(*with), Qt::ControlModifier);
    ASSERT_EQ(list().selectedVehicles().size(), 3u);
    EXPECT_EQ(saveList("mnuSaveListofSelectedEvents", "one"),
              std::optional(std::vector<std::string>{"/live/cf/" + TfrmMain::event_file_name(*with)}));
    EXPECT_EQ(beeped, 0);
    EXPECT_TRUE(recording.messages.empty());
}

}  // namespace

}  // namespace tolvex_d_demo_list_panels_test
