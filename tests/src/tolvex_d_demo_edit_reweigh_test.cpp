// Every edit key of the signal view, pressed with the pointer on a demo
// vehicle and followed by re-weighs: the re-weigh commits the edit, the list
// replaces the event's vehicles and shows the chosen one again, which shows
// its frame anew; nothing of the working copy it replaced may be handed on
// (the sanitizers catch a read of it).  And the disregard flag set or
// cleared, saved, reopened and re-weighed stays as set, whether the
// vehicle's event was shown or not.
#include "tests/src/demo_session.h"

#include "components/tolvex_d_vehicle_info.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_vehicle_photo_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "src/tolvex_d_options.h"
#include "support/ui/ui_harness.h"
#include "tvx/events/tvx_event.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/store/tvx_fs.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvex_d_demo_edit_reweigh_test {

namespace {

using tolvex_d_test::DemoSuite;
using tolvex_d_test::key_of;
using tolvex_d_test::VehicleKey;

constexpr uint32_t kDisregard = 0x2000000;

class DemoEditReweigh : public DemoSuite {
protected:
    // A key as the user types it: into the widget with the focus, the list.
    void press(char key, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_EQ(focus, list().ListView1) << (focus ? focus->objectName().toStdString() : "no focus");
        QTest::keyClick(focus, key, modifiers);
        ui_test::ProcessEvents();
    }
    // "Auto clear vehicle graph" turned on or off in Tools|Options, as the
    // user clicks it.
    void setAutoClear(bool on) {
        options([](TfrmOptions& o) {
            QTest::mouseClick(o.chkAutoClearGraph, Qt::LeftButton, {}, QPoint(4, o.chkAutoClearGraph->height() / 2));
            o.tbOK->Click();
        });
        ASSERT_EQ(form().frmOptions->chkAutoClearGraph->Checked(), on);
    }
    // "Auto clear vehicle graph" turned off again when it goes, however the
    // test ended: the tests after it find the option as the program starts.
    // (The window it was turned on in may have been replaced by a reopen:
    // it is turned off, as the user does, in the one open then.)
    struct AutoClearRestored {
        explicit AutoClearRestored(DemoEditReweigh& test) : test(test) {}
        ~AutoClearRestored() {
            if (test.form().frmOptions->chkAutoClearGraph->Checked()) test.setAutoClear(false);
        }
        DemoEditReweigh& test;
    };
    // The vehicle's row clicked, its event shown and the list holding the focus.
    void choose(const VehicleKey& key) {
        clickRow(key);
        QApplication::setActiveWindow(&form());
        list().ListView1->setFocus();
        ui_test::ProcessEvents();
        ASSERT_NE(session().in_view(key), nullptr);
    }
};

// An edit: where the pointer stands for each key pressed (an axle of the
// chosen vehicle and metres from it), the chosen vehicle's axles afterwards
// (`axlesLeft` when the edit leaves a fixed number, else its count and
// `axleChange`) and the vehicles the list gains.
struct Step {
    char key;
    std::size_t axle;  // counted from the last when `fromLast`
    bool fromLast;
    double metres;
};
struct EditCase {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::size_t> axlesLeft;
    int axleChange;
    int vehiclesAdded;
    std::size_t axlesAfter(std::size_t before) const {
        return axlesLeft ? *axlesLeft : static_cast<std::size_t>(static_cast<int>(before) + axleChange);
    }
};

TEST_F(DemoEditReweigh, EveryEditFollowedByReweighsHandsOnNothingItNoLongerHolds) {
    // `j` joins the two parts `p` has just made.
    const std::vector<EditCase> cases = {
        {"p: split the vehicle", {{'p', 2, false, -0.3}}, 2, 0, 1},
        {"j: join two vehicles", {{'p', 2, false, -0.3}, {'j', 1, false, 0.0}}, std::nullopt, 0, 0},
        {"q: split an axle in two", {{'q', 1, false, 0.0}}, std::nullopt, 1, 0},
        {"w: split an axle in three", {{'w', 1, false, 0.0}}, std::nullopt, 2, 0},
        {"d: delete an axle", {{'d', 1, false, 0.0}}, std::nullopt, -1, 0},
        {"s: insert an axle", {{'s', 0, false, 1.5}}, std::nullopt, 1, 0},
        {"a: move an axle", {{'a', 1, false, 0.25}}, std::nullopt, 0, 0},
        {"e: equalise a group", {{'e', 0, true, 0.0}}, std::nullopt, 0, 0},
        {"l: lock an axle", {{'l', 1, false, 0.0}}, std::nullopt, 0, 0},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        session().open();
        const std::size_t loaded = list().vehicleCount();
        const TVX_Vehicle* chosen = session().first_with_event(4);
        ASSERT_NE(chosen, nullptr);
        const VehicleKey key = key_of(*chosen);
        const std::size_t axles = chosen->axles.size();
        const Timestamp eventTime = decrypt_timestamp(chosen->event_ts);
        choose(key);

        for (const Step& step : c.steps) {
            const std::size_t n = session().in_view(key)->axles.size();
            pointAt(key, step.fromLast ? n - 1 - step.axle : step.axle, step.metres);
            press(step.key);
        }
        // The pointer still on the vehicle: re-weighed twice.
        for (int reweigh = 0; reweigh < 2; ++reweigh) {
            SCOPED_TRACE(reweigh);
            if (session().in_view(key)) pointAt(key, 0, 0.0);
            press('r');
            EXPECT_EQ(list().vehicleCount(), loaded + static_cast<std::size_t>(c.vehiclesAdded));
            ASSERT_EQ(session().listed(key), 1u);
            const TVX_Vehicle& listed = *session().listed_vehicle(key);
            EXPECT_EQ(listed.axles.size(), c.axlesAfter(axles));
            EXPECT_EQ(decrypt_timestamp(listed.event_ts), eventTime);
            EXPECT_TRUE(session().selected_and_in_view(key));
            // The view holds the re-weighed event, the chosen vehicle in it.
            ASSERT_NE(session().in_view(key), nullptr);
            EXPECT_EQ(session().in_view(key)->axles.size(), c.axlesAfter(axles));
            // Its selection, if any, points into what it holds.
            if (const TVX_Vehicle* selected = view().selectedVehicle) {
                bool held = false;
                for (const TVX_Vehicle& v : view().workingEvent->weighed_vehicles) held = held || &v == selected;
                EXPECT_TRUE(held);
            }
        }
        EXPECT_TRUE(session().errors_logged().empty()) << session().errors_logged().front();
    }
}

// How many pixels of the widget, as painted, differ from its top left one:
// none for a blank panel.
int inked(QWidget& widget) {
    const QImage image = ui_test::Grab(widget);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) != image.pixel(0, 0);
    return count;
}

// With the info and photo panels shown, `p`, `j` and Undo in the signal
// view, each followed by a re-weigh: the panels go on showing the chosen
// vehicle as it now stands, its values and drawing in the info panel, its
// photo in the photo panel, painted, not blank until it is chosen again.
TEST_F(DemoEditReweigh, TheInfoAndPhotoPanelsShowTheChosenVehicleThroughSplitJoinAndUndo) {
    // The keys pressed in turn, the pointer on the chosen vehicle: `p` on
    // its third axle, `j` on its second, `r` on its first; `U` a click on
    // Undo.
    const char* const cases[] = {"pr", "prjr", "pjr", "pUr"};
    for (const std::string keys : cases) {
        SCOPED_TRACE(keys);
        session().open();
        // As the users saw it: the window on an 800 x 600 screen.
        form().resize(800, 600);
        ui_test::ProcessEvents();
        form().MenuItem("mnuInfo")->Click();
        form().MenuItem("mnuPhoto")->Click();
        TTVXD_VehicleInfo& info = *form().vehicleInfo;
        TTVX_VehiclePhotoList& photos = *form().photoList;
        ASSERT_FALSE(info.isHidden());
        ASSERT_FALSE(photos.isHidden());
        const TVX_Vehicle* chosen = session().first_with_event(4);
        ASSERT_NE(chosen, nullptr);
        const VehicleKey key = key_of(*chosen);
        choose(key);
        const auto expectShown = [&](const std::string& when) {
            SCOPED_TRACE(when);
            ui_test::ProcessEvents();
            const TVX_Vehicle* listed = session().listed_vehicle(key);
            ASSERT_NE(listed, nullptr);
            EXPECT_TRUE(key.is(info.vehicle));
            EXPECT_EQ(info.edtLane->text().toStdString(), std::to_string(listed->lane + 1));
            EXPECT_NE(info.edtGVW->text().toStdString(), "");
            EXPECT_GT(inked(*info.imgVehicle), 0) << "the vehicle's drawing";
            ASSERT_NE(photos.currentSet, nullptr) << "a photo set shown";
            EXPECT_LT(std::fabs((photos.currentSet->timestamp() - listed->ts).to_double()), 1);
            EXPECT_FALSE(photos.Image1->Picture.Empty());
            EXPECT_GT(inked(*photos.Image1), 0) << "the photo";
        };
        expectShown("chosen");
        for (const char k : keys) {
            if (k == 'U') {
                ASSERT_TRUE(view().btnAdjUndo->isEnabled());
                ui_test::Click(*view().btnAdjUndo);
                list().ListView1->setFocus();
            } else {
                const std::size_t axle = k == 'p' ? 2 : k == 'j' ? 1 : 0;
                pointAt(key, axle, k == 'p' ? -0.3 : 0.0);
                press(k);
            }
            expectShown(std::string("after ") + k);
        }
        ui_test::Grab(form());
    }
}

// A vehicle of at least `axles` axles and one of another event starting
// within `within` seconds of its own (any other event when 0), both of
// events not in `used`, which gains theirs: each case edits events of its
// own, since what one case writes into the output stage stays for the next.
struct EventPair {
    VehicleKey chosen, other;
};
std::optional<EventPair> eventPair(const std::vector<const TVX_Vehicle*>& withEvents, std::size_t axles,
                                   double within, std::vector<Timestamp>& used) {
    const auto isUsed = [&](const Timestamp& t) { return std::find(used.begin(), used.end(), t) != used.end(); };
    for (const TVX_Vehicle* v : withEvents) {
        const Timestamp event = decrypt_timestamp(v->event_ts);
        if (v->axles.size() < axles || isUsed(event)) continue;
        for (const TVX_Vehicle* w : withEvents) {
            const Timestamp second = decrypt_timestamp(w->event_ts);
            if (second == event || isUsed(second)) continue;
            const double apart = event < second ? (second - event).to_double() : (event - second).to_double();
            if (within > 0 && apart >= within) continue;
            used.push_back(event);
            used.push_back(second);
            return EventPair{key_of(*v), key_of(*w)};
        }
    }
    return std::nullopt;
}

// The commands that commit an edit of the signal view on the way, each case
// on events of its own.
class DemoCommits : public DemoEditReweigh {
protected:
    // Each test on a site of its own, as when run alone: the events the
    // cases of one test edit and save would leave the next too few.
    void SetUp() override {
        delete session_;
        session_ = new tolvex_d_test::DemoSession;
        DemoEditReweigh::SetUp();
    }
    std::optional<EventPair> pair(std::size_t axles, double within) {
        return eventPair(withEvents(), axles, within, used);
    }
    // The `others` chosen first, then `key` added with Ctrl: its event is
    // the frame shown, and the list has the focus.
    void chooseLast(const std::vector<VehicleKey>& others, const VehicleKey& key) {
        choose(others.front());
        for (std::size_t i = 1; i < others.size(); ++i) clickRow(others[i], Qt::ControlModifier);
        clickRow(key, Qt::ControlModifier);
        list().ListView1->setFocus();
        ASSERT_EQ(list().selectedVehicles().size(), others.size() + 1);
        ASSERT_NE(session().in_view(key), nullptr);
    }
    // The case's keys pressed on the vehicle, and left pending.
    void editPending(const VehicleKey& key, const EditCase& c) {
        for (const Step& step : c.steps) {
            const std::size_t n = session().in_view(key)->axles.size();
            pointAt(key, step.fromLast ? n - 1 - step.axle : step.axle, step.metres);
            press(step.key);
        }
        ASSERT_TRUE(view().btnAdjUndo->isEnabled()) << "the edit is pending";
    }
    std::vector<Timestamp> used;
};

// What the user may have left pending in the shown event when a command
// commits it: the steps (as in the table above) and the chosen vehicle's
// axles and the list's vehicles afterwards.
const std::vector<EditCase> kPendingEdits = {
    {"p: split the vehicle", {{'p', 2, false, -0.3}}, 2, 0, 1},
    {"j: join the parts of a split", {{'p', 2, false, -0.3}, {'j', 1, false, 0.0}}, std::nullopt, 0, 0},
    {"a: move an axle", {{'a', 1, false, 0.25}}, std::nullopt, 0, 0},
    {"q: split an axle in two", {{'q', 1, false, 0.0}}, std::nullopt, 1, 0},
};

// Tools|Join Two Events with an edit pending in the shown event: the
// commit before the join replaces the list's rows, the join goes on with
// the vehicles chosen (the sanitizers catch a read of the rows it replaced)
// and joins the event as edited.
TEST_F(DemoCommits, JoinTwoEventsWithAnEditPendingJoinsTheEditedEvent) {
    for (const EditCase& c : kPendingEdits) {
        SCOPED_TRACE(c.name);
        session().open();
        const std::size_t loaded = list().vehicleCount();
        // Nothing is saved: each case may take the same two events.
        std::vector<Timestamp> none;
        const std::optional<EventPair> found = eventPair(withEvents(), 4, 50, none);
        ASSERT_TRUE(found) << "no two events within the minute";
        const VehicleKey key = found->chosen;
        const std::optional<VehicleKey> other = found->other;
        const TVX_Vehicle* chosen = session().listed_vehicle(key);
        const std::size_t axles = chosen->axles.size();
        const Timestamp eventTime = std::min(decrypt_timestamp(chosen->event_ts),
                                             decrypt_timestamp(session().listed_vehicle(*other)->event_ts));
        ASSERT_NO_FATAL_FAILURE(chooseLast({*other}, key));
        ASSERT_EQ(view().frames.size(), 2u);
        ASSERT_NO_FATAL_FAILURE(editPending(key, c));
        session().recording->answers = {ui::mrOk};
        form().MenuItem("mnuJoinEvents")->Click();

        EXPECT_EQ(list().vehicleCount(), loaded + static_cast<std::size_t>(c.vehiclesAdded));
        for (const VehicleKey& k : {key, *other}) {
            ASSERT_EQ(session().listed(k), 1u);
            EXPECT_EQ(decrypt_timestamp(session().listed_vehicle(k)->event_ts), eventTime) << "named the joined event";
        }
        EXPECT_EQ(session().listed_vehicle(key)->axles.size(), c.axlesAfter(axles));
        ASSERT_EQ(view().frames.size(), 1u);
        EXPECT_EQ(view().frames[0].first->timestamp(), eventTime);
        ASSERT_NE(session().in_view(key), nullptr);
        EXPECT_EQ(session().in_view(key)->axles.size(), c.axlesAfter(axles));
        EXPECT_NE(session().in_view(*other), nullptr);
        EXPECT_TRUE(session().errors_logged().empty()) << session().errors_logged().front();
    }
}

// Site|Load Events for Selected Vehicles with an edit pending in the shown
// event ("Auto clear vehicle graph" on, so the other chosen vehicles' events
// are not shown): the first event loaded commits the edit, which replaces
// the list's rows, and the loading goes on with every vehicle chosen.
TEST_F(DemoCommits, LoadEventsWithAnEditPendingLoadsEveryChosenEventAndKeepsTheEdit) {
    session().open();
    const AutoClearRestored restored(*this);
    ASSERT_NO_FATAL_FAILURE(setAutoClear(true));
    for (const EditCase& c : kPendingEdits) {
        SCOPED_TRACE(c.name);
        session().open();
        const std::size_t loaded = list().vehicleCount();
        const std::optional<EventPair> first = pair(4, 0), second = pair(1, 0);
        ASSERT_TRUE(first && second);
        const VehicleKey key = first->chosen;
        const std::size_t axles = session().listed_vehicle(key)->axles.size();
        const std::vector<VehicleKey> others = {first->other, second->chosen};
        const auto eventOf = [&](const VehicleKey& k) { return decrypt_timestamp(session().listed_vehicle(k)->event_ts); };
        const Timestamp edited = eventOf(key);
        // Choosing the last takes the others' events out of the view.
        ASSERT_NO_FATAL_FAILURE(chooseLast(others, key));
        ASSERT_EQ(view().frames.size(), 1u);
        ASSERT_NO_FATAL_FAILURE(editPending(key, c));
        form().MenuItem("mnuSiteLoadSelected")->Click();

        EXPECT_EQ(list().vehicleCount(), loaded + static_cast<std::size_t>(c.vehiclesAdded));
        ASSERT_EQ(session().listed(key), 1u);
        EXPECT_EQ(session().listed_vehicle(key)->axles.size(), c.axlesAfter(axles));
        for (const VehicleKey& k : others) {
            ASSERT_EQ(session().listed(k), 1u);
            EXPECT_NE(view().shownEvent(eventOf(k), true), nullptr) << eventOf(k).to_string("-", true);
        }
        // Cleared from the view before the first event loaded, and so written.
        EXPECT_TRUE(TVX_FS(false).packed_object_exists("/rp01/cf/" + edited.to_string("-", true) + ".event"));
        EXPECT_TRUE(session().errors_logged().empty()) << session().errors_logged().front();
    }
}

// "Auto clear vehicle graph" on and the photo panel open: B chosen, then A
// of another event and lane added with Ctrl (so only A's event is shown), an
// edit left pending on A, and the lane boxes set to B's lane and applied.
// The list chooses B alone, which commits A's edit; the rows the commit
// replaces report nothing from within, so nothing shows B (clearing the view
// and A's event with it) while the commit still reads that event.  B's
// event and photos are shown, A's edit is saved, and every row is B's lane.
TEST_F(DemoCommits, ApplyHidingTheEditedVehicleWithAutoClearShowsTheOtherAndKeepsTheEdit) {
    session().open();
    const AutoClearRestored restored(*this);
    ASSERT_NO_FATAL_FAILURE(setAutoClear(true));
    for (const EditCase& c : {kPendingEdits[0], EditCase{"d: delete an axle", {{'d', 1, false, 0.0}}, std::nullopt, -1, 0}}) {
        SCOPED_TRACE(c.name);
        session().open();
        ASSERT_TRUE(form().frmOptions->chkAutoClearGraph->Checked());
        form().MenuItem("mnuPhoto")->Click();
        ASSERT_FALSE(form().photoList->isHidden());
        const std::size_t loaded = list().vehicleCount();
        // A of four axles or more; B of another event and another lane.
        std::optional<VehicleKey> a, b;
        for (const TVX_Vehicle* v : withEvents()) {
            const Timestamp event = decrypt_timestamp(v->event_ts);
            if (std::find(used.begin(), used.end(), event) != used.end()) continue;
            if (!a && v->axles.size() >= 4) {
                a = key_of(*v);
                used.push_back(event);
            }
        }
        ASSERT_TRUE(a);
        const TVX_Vehicle* av = session().listed_vehicle(*a);
        const std::size_t axles = av->axles.size();
        const Timestamp edited = decrypt_timestamp(av->event_ts);
        for (const TVX_Vehicle* v : withEvents()) {
            const Timestamp event = decrypt_timestamp(v->event_ts);
            if (v->lane != av->lane && std::find(used.begin(), used.end(), event) == used.end()) {
                b = key_of(*v);
                used.push_back(event);
                break;
            }
        }
        ASSERT_TRUE(b);
        const int32_t laneB = session().listed_vehicle(*b)->lane;
        const Timestamp eventB = decrypt_timestamp(session().listed_vehicle(*b)->event_ts);
        ASSERT_NO_FATAL_FAILURE(chooseLast({*b}, *a));
        ASSERT_EQ(view().frames.size(), 1u) << "only A's event shown";
        ASSERT_NO_FATAL_FAILURE(editPending(*a, c));

        // The boxes as the user fills them: the filter opened, B's lane typed.
        if (list().groupboxFilter->height() < 40) QTest::mouseDClick(list().groupboxFilter, Qt::LeftButton);
        ui_test::ProcessEvents();
        for (TIntEditBox* box : {list().ieLaneGT, list().ieLaneLT}) {
            box->SetText(std::to_string(laneB + 1));
        }
        ui_test::Click(*list().btnFilter);
        ui_test::ProcessEvents();

        // A's edit committed and saved when the view was cleared for B.
        EXPECT_EQ(list().vehicleCount(), loaded + static_cast<std::size_t>(c.vehiclesAdded));
        ASSERT_EQ(session().listed(*a), 1u);
        EXPECT_EQ(session().listed_vehicle(*a)->axles.size(), c.axlesAfter(axles));
        const TVX_Event saved(TVX_FS(false).read_object("/rp01/cf/" + edited.to_string("-", true) + ".event"));
        bool savedA = false;
        for (const TVX_Vehicle& v : saved.weighed_vehicles)
            if (a->is(v)) {
                savedA = true;
                EXPECT_EQ(v.axles.size(), c.axlesAfter(axles));
            }
        EXPECT_TRUE(savedA) << "A's edit in its saved event";
        // B alone chosen and shown, its photos in the panel.
        ASSERT_EQ(list().selectedVehicles().size(), 1u);
        EXPECT_TRUE(b->is(*list().selectedVehicles().front()));
        ASSERT_NE(session().in_view(*b), nullptr);
        EXPECT_EQ(view().current_event()->timestamp(), eventB);
        ASSERT_NE(form().photoList->currentSet, nullptr);
        EXPECT_LT(std::fabs((form().photoList->currentSet->timestamp() - session().listed_vehicle(*b)->ts).to_double()), 1);
        for (const TVX_Vehicle* v : list().shownVehicles()) ASSERT_EQ(v->lane, laneB);
        EXPECT_TRUE(session().errors_logged().empty()) << session().errors_logged().front();
        list().clearFilter();
        ui_test::Click(*list().btnFilter);
    }
}

// Delete on the frame bar with two frames shown, one of them edited (the
// edit re-weighed, or still pending): the view is cleared, and Save|Changes
// afterwards still writes the edited event, which a reopen shows as edited.
// Cancel keeps the view as it was.
TEST_F(DemoCommits, DeleteOnTheFrameBarKeepsTheEditsForSaveChanges) {
    for (const bool reweighed : {true, false}) {
        SCOPED_TRACE(reweighed ? "edit re-weighed" : "edit pending");
        session().open();
        const std::optional<EventPair> found = pair(3, 0);
        ASSERT_TRUE(found);
        const VehicleKey key = found->chosen;
        const std::optional<VehicleKey> other = found->other;
        ASSERT_NO_FATAL_FAILURE(chooseLast({*other}, key));
        ASSERT_EQ(view().frames.size(), 2u);
        const float before = session().in_view(key)->spacings[0];
        pointAt(key, 1, 0.25);
        press('a');
        if (reweighed) press('r');
        const float edited = session().in_view(key)->spacings[0];
        ASSERT_GT(std::fabs(edited - before), 0.1f) << "the axle moved";

        const auto deleteOnFrameBar = [&](ui::TModalResult answer) {
            ASSERT_TRUE(ui_test::Activate(form()));
            ui_test::Click(*view().sbFrame, ui_test::HandleOf(*view().sbFrame));
            ASSERT_EQ(QApplication::focusWidget(), view().sbFrame);
            session().recording->answers = {answer};
            ui_test::KeyToFocus(Qt::Key_Delete);
            ui_test::ProcessEvents();
        };
        deleteOnFrameBar(ui::mrCancel);
        ASSERT_EQ(view().frames.size(), 2u);
        deleteOnFrameBar(ui::mrOk);
        ASSERT_TRUE(view().frames.empty());
        ASSERT_EQ(session().listed(key), 1u);
        EXPECT_NEAR(session().listed_vehicle(key)->spacings[0], edited, 0.011);
        form().MenuItem("mnuSaveChanges")->Click();

        session().open();  // reads the output stage
        ASSERT_EQ(session().listed(key), 1u);
        EXPECT_NEAR(session().listed_vehicle(key)->spacings[0], edited, 0.011);
        choose(key);
        EXPECT_NEAR(session().in_view(key)->spacings[0], edited, 0.011) << "the event as edited";
        EXPECT_TRUE(session().errors_logged().empty()) << session().errors_logged().front();
    }
}

// Save|NTVD and Changed Events|Selected Vehicles with an axle move pending:
// the exported vehicle and the event written beside it are as edited.
TEST_F(DemoCommits, AnExportWritesThePendingEdit) {
    session().open();
    const std::optional<EventPair> found = pair(3, 0);
    ASSERT_TRUE(found);
    const VehicleKey key = found->chosen;
    ASSERT_NO_FATAL_FAILURE(choose(key));
    const float before = session().in_view(key)->spacings[0];
    pointAt(key, 1, 0.25);
    press('a');
    ASSERT_TRUE(view().btnAdjUndo->isEnabled()) << "the edit is pending";
    const float edited = session().in_view(key)->spacings[0];
    ASSERT_GT(std::fabs(edited - before), 0.1f) << "the axle moved";

    ui::TMenuItem* selected = nullptr;
    for (auto* action : form().findChildren<QAction*>())
        if (auto* item = dynamic_cast<ui::TMenuItem*>(action); item && item->Tag == 213) selected = item;
    ASSERT_NE(selected, nullptr);
    session().recording->inputs = {"pending_edit"};
    selected->Click();

    std::vector<TVX_Vehicle> written;
    TVX_NTVD::parse_lines(TVX_FS(true).read_lines(session().site("rp01/cf/pending_edit.ntvd")), written);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(key.is(written[0]));
    EXPECT_NEAR(written[0].spacings[0], edited, 0.011);
    const Timestamp event = decrypt_timestamp(written[0].event_ts);
    const TVX_Event stored(TVX_FS(false).read_object("/rp01/cf/" + event.to_string("-", true) + ".event"));
    bool found_in_event = false;
    for (const TVX_Vehicle& v : stored.weighed_vehicles)
        if (key.is(v)) {
            found_in_event = true;
            EXPECT_NEAR(v.spacings[0], edited, 0.011);
        }
    EXPECT_TRUE(found_in_event);
    EXPECT_TRUE(session().errors_logged().empty()) << session().errors_logged().front();
}

// The disregard flag set on two vehicles of events a few seconds apart, then
// Tools|Join Two Events, both events shown (or read back from the output
// stage after a save and a reopen): the rows and the joined event keep the
// flag, also after Save|Changes, a reopen and a re-weigh.
TEST_F(DemoCommits, TheDisregardFlagSurvivesJoinTwoEvents) {
    for (const bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "flag saved and reopened before the join" : "flag set just before the join");
        session().open();
        const std::optional<EventPair> found = pair(2, 50);
        ASSERT_TRUE(found) << "no two events within the minute";
        const VehicleKey key = found->chosen;
        const std::optional<VehicleKey> other = found->other;
        const auto chooseBoth = [&] {
            choose(key);
            clickRow(*other, Qt::ControlModifier);
            list().ListView1->setFocus();
            ASSERT_EQ(list().selectedVehicles().size(), 2u);
        };
        const auto expectFlagged = [&](const char* when) {
            SCOPED_TRACE(when);
            for (const VehicleKey& k : {key, *other}) {
                ASSERT_EQ(session().listed(k), 1u);
                EXPECT_EQ(session().listed_vehicle(k)->flags & kDisregard, kDisregard);
                if (const TVX_Vehicle* v = view().workingEvent ? session().in_view(k) : nullptr) {
                    EXPECT_EQ(v->flags & kDisregard, kDisregard);
                }
            }
        };
        chooseBoth();
        form().MenuItem("mnuToolsSetDisregardFlag")->Click();
        if (reopened) {
            form().MenuItem("mnuSaveChanges")->Click();
            session().open();
            chooseBoth();
        }
        session().recording->answers = {ui::mrOk};
        form().MenuItem("mnuJoinEvents")->Click();
        ASSERT_EQ(view().frames.size(), 1u);
        ASSERT_NE(session().in_view(key), nullptr);
        expectFlagged("joined");

        form().MenuItem("mnuSaveChanges")->Click();
        session().open();
        expectFlagged("reopened");
        choose(key);
        ASSERT_NE(session().in_view(*other), nullptr) << "the joined event, read back";
        expectFlagged("shown");
        pointAt(key, 0, 0.0);
        press('r');
        expectFlagged("re-weighed");
        EXPECT_TRUE(session().errors_logged().empty()) << session().errors_logged().front();
    }
}

// The vehicles of the change file Save|Changes wrote last (their names count up).
std::vector<TVX_Vehicle> lastSaved(const tolvex_d_test::DemoSession& session) {
    std::string last;
    for (const auto& entry : std::filesystem::directory_iterator(session.site("rp01/cf"))) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("9000-") && name.ends_with(".ntvd") && name > last) last = name;
    }
    std::vector<TVX_Vehicle> out;
    if (last.empty()) return out;
    TVX_NTVD::parse_lines(TVX_FS(true).read_lines(session.site("rp01/cf/" + last)), out);
    return out;
}

// Set or Clear Disregard Flag, then Save|Changes: after a reopen reading
// the output, and a re-weigh there, the row and the event still say what
// was set; and Ctrl+G in the view, re-weighed, still toggles it.  Set on the
// vehicle whose event is shown (its frame is written with the flag), and on
// one whose event is not (only its row is written; the event read after the
// reopen, from live or from an older save, says otherwise).
TEST_F(DemoEditReweigh, TheDisregardFlagSurvivesSaveReopenAndReweigh) {
    session().open();
    // Choosing a vehicle takes the other events out of the view: one chosen
    // before and kept in the selection with Ctrl+click is no longer shown.
    const AutoClearRestored restored(*this);
    ASSERT_NO_FATAL_FAILURE(setAutoClear(true));
    const TVX_Vehicle* first = session().first_with_event(2);
    ASSERT_NE(first, nullptr);
    const VehicleKey shownKey = key_of(*first);
    std::optional<VehicleKey> hiddenKey;
    for (const TVX_Vehicle* v : withEvents())
        if (v->axles.size() >= 2 && !(decrypt_timestamp(v->event_ts) == decrypt_timestamp(first->event_ts))) {
            hiddenKey = key_of(*v);
            break;
        }
    ASSERT_TRUE(hiddenKey);
    const auto viewHolds = [&](const VehicleKey& key) {
        for (const auto& [event, changed] : view().frames)
            for (const TVX_Vehicle& v : event->weighed_vehicles)
                if (key.is(v)) return true;
        return false;
    };
    struct Row {
        const char* item;
        uint32_t bit;
        bool shown;  // the vehicle's event in the view when the item is chosen
    };
    for (const Row& row : {Row{"mnuToolsSetDisregardFlag", kDisregard, true},
                           Row{"mnuToolsClearDisregardFlag", 0u, true},
                           Row{"mnuToolsSetDisregardFlag", kDisregard, false},
                           Row{"mnuToolsClearDisregardFlag", 0u, false}}) {
        SCOPED_TRACE(std::string(row.item) + (row.shown ? ", event shown" : ", event not shown"));
        const VehicleKey key = row.shown ? shownKey : *hiddenKey;
        choose(key);
        if (!row.shown) {
            clickRow(shownKey, Qt::ControlModifier);
            ASSERT_EQ(list().selectedVehicles().size(), 2u);
        }
        ASSERT_EQ(viewHolds(key), row.shown);
        form().MenuItem(row.item)->Click();
        ASSERT_EQ(session().listed_vehicle(key)->flags & kDisregard, row.bit);
        form().MenuItem("mnuSaveChanges")->Click();
        std::size_t saved = 0;
        for (const TVX_Vehicle& v : lastSaved(session()))
            if (key.is(v)) {
                ++saved;
                EXPECT_EQ(v.flags & kDisregard, row.bit);
            }
        EXPECT_EQ(saved, 1u);

        session().open();  // reads the output stage
        ASSERT_EQ(session().listed(key), 1u);
        EXPECT_EQ(session().listed_vehicle(key)->flags & kDisregard, row.bit);
        choose(key);
        EXPECT_EQ(session().in_view(key)->flags & kDisregard, row.bit) << "the event read back";
        pointAt(key, 0, 0.0);
        press('r');

        ASSERT_EQ(session().listed(key), 1u);
        EXPECT_EQ(session().listed_vehicle(key)->flags & kDisregard, row.bit);
        ASSERT_NE(session().in_view(key), nullptr);
        EXPECT_EQ(session().in_view(key)->flags & kDisregard, row.bit);
        // And the next save keeps it.
        form().MenuItem("mnuSaveChanges")->Click();
        for (const TVX_Vehicle& v : lastSaved(session()))
            if (key.is(v)) {
                EXPECT_EQ(v.flags & kDisregard, row.bit);
            }
        // The view's own toggle, re-weighed, turns it over, and back again.
        // Ctrl+G acts in the weighing view, which the re-weigh has added to
        // an event as recorded: picked in the view list.
        pickView("^weigh\\d?$");
        ASSERT_TRUE(view().axleMode());
        list().ListView1->setFocus();
        for (const uint32_t toggled : {row.bit ^ kDisregard, row.bit}) {
            SCOPED_TRACE("Ctrl+G");
            pointAt(key, 0, 0.0);
            press('g', Qt::ControlModifier);
            press('r');
            ASSERT_EQ(session().listed(key), 1u);
            EXPECT_EQ(session().listed_vehicle(key)->flags & kDisregard, toggled);
            ASSERT_NE(session().in_view(key), nullptr);
            EXPECT_EQ(session().in_view(key)->flags & kDisregard, toggled);
        }
        EXPECT_TRUE(session().errors_logged().empty()) << session().errors_logged().front();
    }
}

}  // namespace

}  // namespace tolvex_d_demo_edit_reweigh_test
