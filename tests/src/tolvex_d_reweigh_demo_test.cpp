// An engineer's corrections on the demo site, end to end: a vehicle chosen in
// the list, its axles edited and re-weighed again and again in the signal
// view, Save|Changes, and the output stage opened in a new window, where the
// vehicle must be listed once, as last edited, and still find its event.
#include "src/tolvex_d_main.h"
#include "src/tolvex_d_loader.h"
#include "src/tolvex_d_select_ntvd.h"
#include "src/tolvex_d_stage.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_log_view.h"
#include "support/ui/ui_harness.h"
#include "tests/src/demo_session.h"
#include "tests/src/modal_answers.h"
#include "tests/src/program_tree.h"
#include "tests/src/site_dialogues.h"
#include "tests/src/stage_choice.h"
#include "tvx/store/tvx_conf_store.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/objects/tvx_packed_object.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvex_d_reweigh_demo_test {

namespace {

using tolvex_d_test::count_of;
using tolvex_d_test::DemoSession;
using tolvex_d_test::find_in;
using tolvex_d_test::listed_copies;
using tolvex_d_test::key_of;
using tolvex_d_test::VehicleKey;

// Older demo sites, and files written elsewhere, gave the vehicles inside an
// event the day file's stored form of the event time.
void store_event_times_as_older_sites_did(const TVX_Vehicle& vehicle) {
    // The event's file is read from the live store by the name the main form derives for this
    // vehicle's event, so the rewrite lands in the file the signal view will later load.
    const std::string path = "/live/cf/" + TfrmMain::event_file_name(vehicle);
    const TVX_FS store(false);
    TVX_Event event(store.read_object(path));
    // Both the detected and the weighed lists are rewritten, so no vehicle of the event keeps the
    // form the demo writer gave it.
    for (auto* list : {&event.detected_vehicles, &event.weighed_vehicles})
        for (TVX_Vehicle& v : *list) v.event_ts = encrypt_timestamp(event.timestamp());
    // Writing back to the same path replaces the event that the loader reads when the vehicle is
    // clicked.
    store.write_packed_object(path, event, true);
}

// ASSERT failures in this helper return only from the helper, so the test's loop still runs the
// other site kind.
void reweighThreeTimesSaveAndReopen(bool olderSite) {
    DemoSession session;
    ASSERT_TRUE(session.written);
    session.open();
    // The count after the first load is the baseline: each edit and the reload must keep the list
    // at exactly this many vehicles.
    const std::size_t loaded = session.list().vehicleCount();
    ASSERT_GT(loaded, 0u);

    const TVX_Vehicle* chosen = session.first_with_event(3);
    ASSERT_NE(chosen, nullptr);
    const VehicleKey key = key_of(*chosen);
    // The event time is taken from the list's copy before any rewrite, so both site kinds are
    // checked against the same value.
    const Timestamp eventTime = decrypt_timestamp(chosen->event_ts);
    // The file is rewritten after the list has loaded but before the click, so only the event the
    // view opens sees the older form.
    if (olderSite) store_event_times_as_older_sites_did(*chosen);
    // The day file's temperature is kept to show that re-weighing does not overwrite it with the
    // view's value.
    const float dayTemperature = chosen->T;
    const std::size_t spacingCount = chosen->spacings.size();
    ASSERT_GT(dayTemperature, -273.0f);
    // The first click opens the vehicle's event in the signal view; in_view then finds the
    // vehicle's working copy there.
    session.click(key);
    ASSERT_NE(session.in_view(key), nullptr);

    // Axle 3 moved back and forth, each edit committed by a click on the
    // vehicle's row.
    const double moves[] = {0.2, -0.3, 0.2};
    // One snapshot of the listed spacings per edit, so later steps can compare edits against each
    // other and against the saved and reopened values.
    std::vector<std::vector<float>> spacings;
    for (const double metres : moves) {
        SCOPED_TRACE(metres);
        // Axle index 2 is the one moved; the checks below read spacing index 1, which changes by
        // the same amount.
        session.move_axle(key, 2, metres);
        // The event has no temperature channel: the cores leave none.
        EXPECT_EQ(session.in_view(key)->T, -273.0f);
        // Clicking the row commits the edit; the list must then hold one row and one entry for the
        // vehicle and the same total.
        session.click(key);
        EXPECT_EQ(session.listed(key), 1u);
        EXPECT_EQ(session.rows_of(key).size(), 1u);
        EXPECT_EQ(session.list().vehicleCount(), loaded);
        EXPECT_TRUE(session.selected_and_in_view(key));
        const TVX_Vehicle* row = session.listed_vehicle(key);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(decrypt_timestamp(row->event_ts), eventTime);
        EXPECT_EQ(row->T, dayTemperature);
        // A change state of 1 marks the row as re-weighed rather than loaded unchanged.
        EXPECT_EQ(row->change_state, 1u);
        spacings.emplace_back(row->spacings.begin(), row->spacings.end());
    }
    // Each edit moved the axle as asked: the last state is not the first.
    ASSERT_EQ(spacings.back().size(), spacingCount);
    // Moves of +0.2, -0.3 and +0.2 put the axle at +0.2, -0.1 and +0.1 from its start, so edit two
    // differs from edit one by -0.3.
    EXPECT_NEAR(spacings[1][1] - spacings[0][1], -0.3, 0.02);
    // Edit three differs from edit one by 0.1 - 0.2 = -0.1; the 0.02 tolerance absorbs
    // re-weighing's own adjustment.
    EXPECT_NEAR(spacings[2][1] - spacings[0][1], -0.1, 0.02);
    // Google Test builds the streamed message only when the check fails, so front() is called only
    // on a non-empty list.
    EXPECT_TRUE(session.errors_logged().empty()) << session.errors_logged().front();

    session.form->MenuItem("mnuSaveChanges")->Click();
    // The saved set must hold as many vehicles as were loaded, with the edited one exactly once.
    const std::vector<TVX_Vehicle> saved = session.saved();
    EXPECT_EQ(saved.size(), loaded);
    ASSERT_EQ(count_of(saved, key), 1u);
    const TVX_Vehicle& stored = *find_in(saved, key);
    EXPECT_EQ(decrypt_timestamp(stored.event_ts), eventTime);
    EXPECT_EQ(stored.T, dayTemperature);
    // Each stored spacing must match the last edit within 0.011, not the first or second.
    for (std::size_t s = 0; s < stored.spacings.size(); ++s) EXPECT_NEAR(stored.spacings[s], spacings.back()[s], 0.011);

    // After a restart, the output stage shows the last edit, once, and its event.
    session.open();
    EXPECT_EQ(session.list().vehicleCount(), loaded);
    ASSERT_EQ(session.listed(key), 1u);
    const TVX_Vehicle& reopened = *session.listed_vehicle(key);
    for (std::size_t s = 0; s < reopened.spacings.size(); ++s)
        EXPECT_NEAR(reopened.spacings[s], spacings.back()[s], 0.011);
    EXPECT_EQ(reopened.T, dayTemperature);
    session.click(key);
    ASSERT_NE(session.in_view(key), nullptr);
    // Clicking the reopened row must load the same event, compared by its decoded timestamp.
    EXPECT_EQ(session.form->signalView->current_event()->timestamp(), eventTime);
    EXPECT_TRUE(session.errors_logged().empty()) << session.errors_logged().front();
}

TEST(ReweighDemo, AVehicleReweighedThreeTimesIsSavedOnceAsLastEditedAndFindsItsEventAfterARestart) {
    // Both cases run in one test, and SCOPED_TRACE labels any failure with the site kind.
    for (const bool olderSite : {false, true}) {
        SCOPED_TRACE(olderSite ? "event written by an older demo site" : "demo site");
        reweighThreeTimesSaveAndReopen(olderSite);
    }
}

TEST(ReweighDemo, AVehicleSplitOffIsListedSavedAndReopenedOnceBesideTheEditedOne) {
    DemoSession session;
    ASSERT_TRUE(session.written);
    session.open();
    const std::size_t loaded = session.list().vehicleCount();
    const TVX_Vehicle* chosen = session.first_with_event(2);
    ASSERT_NE(chosen, nullptr);
    const VehicleKey key = key_of(*chosen);
    const std::size_t axles = chosen->axles.size();
    const Timestamp eventTime = decrypt_timestamp(chosen->event_ts);
    session.click(key);
    std::vector<VehicleKey> before;
    // Keys of the event's weighed vehicles before the split, so the split-off vehicle can be found
    // as the only key not among them.
    for (const TVX_Vehicle& v : session.form->signalView->workingEvent->weighed_vehicles) before.push_back(key_of(v));

    // Two axles added behind the vehicle and split off as a vehicle of their
    // own: the event holds one vehicle more, so its rows are removed and
    // inserted.
    session.add_axle_behind(key, 4.0);
    // Two axles are added behind the vehicle, the second 1.3 behind the first, so the vehicle
    // grows by two axles.
    session.add_axle_behind(key, 1.3);
    TframeXYGraph& view = *session.form->signalView;
    view.selectedVehicle = session.in_view(key);
    ASSERT_NE(view.selectedVehicle, nullptr);
    ASSERT_EQ(view.selectedVehicle->axles.size(), axles + 2);
    // Spacing index axles - 1 lies between the last original axle and the first added one, so the
    // split keeps the original axles and moves the two new ones to a new vehicle.
    view.selectedSpacing = static_cast<int>(axles) - 1;
    view.adjAction("actAdjSplitVehicle")->Execute();
    std::vector<VehicleKey> added;
    for (const TVX_Vehicle& v : view.workingEvent->weighed_vehicles) {
        bool known = false;
        for (const VehicleKey& k : before) known = known || k.is(v);
        if (!known) added.push_back(key_of(v));
    }
    // Exactly one weighed vehicle must be new; a second would mean the split produced more than
    // one vehicle.
    ASSERT_EQ(added.size(), 1u);
    const VehicleKey split = added.front();
    int changes = 0;
    // Counting notifications from here shows that committing the split changes the list in one
    // step, not once per removed or inserted row.
    session.list().OnVehiclesChanged = [&](ui::TObject*) { ++changes; };
    session.click(key);
    EXPECT_EQ(changes, 1);
    // The list grows by exactly the split-off vehicle.
    EXPECT_EQ(session.list().vehicleCount(), loaded + 1);
    EXPECT_TRUE(session.selected_and_in_view(key));

    // Re-weighed twice more in place, the last axle of the kept part moved.
    for (int edit = 0; edit < 3; ++edit) {
        SCOPED_TRACE(edit);
        if (edit > 0) {
            session.move_axle(key, axles - 1, -0.1);
            session.click(key);
        }
        EXPECT_EQ(session.listed(key), 1u);
        EXPECT_EQ(session.listed(split), 1u);
        EXPECT_EQ(session.list().vehicleCount(), loaded + 1);
        EXPECT_TRUE(session.selected_and_in_view(key));
        for (const VehicleKey& k : {key, split})
            EXPECT_EQ(decrypt_timestamp(session.listed_vehicle(k)->event_ts), eventTime);
    }
    // A copy is kept because the reload replaces the list's vehicles.
    const TVX_Spacings lastSpacings = session.listed_vehicle(key)->spacings;
    EXPECT_TRUE(session.errors_logged().empty()) << session.errors_logged().front();

    session.form->MenuItem("mnuSaveChanges")->Click();
    const std::vector<TVX_Vehicle> saved = session.saved();
    EXPECT_EQ(saved.size(), loaded + 1);
    EXPECT_EQ(count_of(saved, key), 1u);
    EXPECT_EQ(count_of(saved, split), 1u);

    session.open();
    EXPECT_EQ(session.list().vehicleCount(), loaded + 1);
    ASSERT_EQ(session.listed(key), 1u);
    ASSERT_EQ(session.listed(split), 1u);
    const TVX_Spacings reopened = session.listed_vehicle(key)->spacings;
    ASSERT_EQ(reopened.size(), lastSpacings.size());
    for (std::size_t s = 0; s < reopened.size(); ++s) EXPECT_NEAR(reopened[s], lastSpacings[s], 0.011);
    // Clicking the split-off vehicle, not the kept one, shows that the new vehicle also finds the
    // original event after a restart.
    session.click(split);
    ASSERT_NE(session.in_view(split), nullptr);
    EXPECT_EQ(session.form->signalView->current_event()->timestamp(), eventTime);
    EXPECT_TRUE(session.errors_logged().empty()) << session.errors_logged().front();
}

TEST(ReweighDemo, TwoJoinedEventsAnEditUndoneAndSavedListEachVehicleOnce) {
    DemoSession session;
    ASSERT_TRUE(session.written);
    session.open();

    // The two events that follow each other most closely, by their vehicles.
    std::vector<const TVX_Vehicle*> withEvents;
    // Only vehicles whose event exists in the live store are candidates for joining.
    for (const TVX_Vehicle* v : session.list().shown)
        if (session.has_live_event(*v)) withEvents.push_back(v);
    const auto pair = DemoSession::closest_events(withEvents);
    // Both vehicles must have been found before joining.
    ASSERT_NE(pair[1], nullptr);
    const VehicleKey first = key_of(*pair[0]), second = key_of(*pair[1]);
    // After the join both vehicles are expected to carry the first vehicle's event time.
    const Timestamp joinedTime = decrypt_timestamp(pair[0]->event_ts);
    session.click(first);
    // The click selects the first vehicle; the second's row is added to the selection, so the join
    // acts on two vehicles.
    session.list().ListView1->SetSelected(session.rows_of(second).front(), true);
    ASSERT_EQ(session.list().selectedVehicles().size(), 2u);
    session.form->MenuItem("mnuJoinEvents")->Click();

    const auto expectEachOnce = [&] {
        // Keys collapse in a set, so any vehicle listed twice makes the set smaller than the
        // list's vehicle count.
        std::set<std::pair<int64_t, int32_t>> keys;
        for (const TVX_Vehicle& v : listed_copies(session.list())) keys.insert({v.ts.msec_key(), v.lane});
        EXPECT_EQ(keys.size(), session.list().vehicleCount());
        for (const VehicleKey& k : {first, second}) {
            // A fatal failure here ends only the lambda, not the test.
            ASSERT_EQ(session.listed(k), 1u);
            EXPECT_EQ(decrypt_timestamp(session.listed_vehicle(k)->event_ts), joinedTime);
        }
    };
    expectEachOnce();
    const std::size_t joinedCount = session.list().vehicleCount();
    const TVX_Spacings joinedSpacings = session.listed_vehicle(second)->spacings;

    // An axle moved and the move undone: the list keeps the joined event.
    session.click(second);
    ASSERT_NE(session.in_view(second), nullptr);
    const std::size_t last = session.in_view(second)->axles.size() - 1;
    // The last axle is moved by 0.5 and then undone, leaving the spacings as they were after the
    // join.
    session.move_axle(second, last, 0.5, false);
    session.form->signalView->adjAction("actAdjUndo")->Execute();
    session.click(second);
    expectEachOnce();
    EXPECT_EQ(session.list().vehicleCount(), joinedCount);
    // After the undo the spacings must match exactly, with no tolerance.
    EXPECT_EQ(session.listed_vehicle(second)->spacings, joinedSpacings);
    // Then moved and re-weighed.
    session.move_axle(second, last, -0.2);
    session.click(second);
    expectEachOnce();
    EXPECT_EQ(session.list().vehicleCount(), joinedCount);
    const TVX_Spacings lastSpacings = session.listed_vehicle(second)->spacings;
    ASSERT_EQ(lastSpacings.size(), joinedSpacings.size());
    // Moving the last axle by -0.2 shortens the last spacing by about 0.2.
    EXPECT_NEAR(lastSpacings.back() - joinedSpacings.back(), -0.2, 0.02);
    EXPECT_TRUE(session.selected_and_in_view(second));
    EXPECT_TRUE(session.errors_logged().empty()) << session.errors_logged().front();

    session.form->MenuItem("mnuSaveChanges")->Click();
    const std::vector<TVX_Vehicle> saved = session.saved();
    EXPECT_EQ(saved.size(), joinedCount);
    EXPECT_EQ(count_of(saved, first), 1u);
    EXPECT_EQ(count_of(saved, second), 1u);

    session.open();
    EXPECT_EQ(session.list().vehicleCount(), joinedCount);
    expectEachOnce();
    const TVX_Spacings reopened = session.listed_vehicle(second)->spacings;
    ASSERT_EQ(reopened.size(), lastSpacings.size());
    for (std::size_t s = 0; s < reopened.size(); ++s) EXPECT_NEAR(reopened[s], lastSpacings[s], 0.011);
    session.click(second);
    ASSERT_NE(session.in_view(second), nullptr);
    // Both vehicles in the view after the reload show the join was saved as one event.
    ASSERT_NE(session.in_view(first), nullptr);
    EXPECT_EQ(session.form->signalView->current_event()->timestamp(), joinedTime);
    EXPECT_TRUE(session.errors_logged().empty()) << session.errors_logged().front();
}

// Re-weighed with `r` and no edit, the vehicles of an event keep the RCS
// their day file gave them (the value the "Relative" modes of every other
// vehicle are measured against), whatever their axles and neighbours.
TEST(ReweighDemo, UneditedVehiclesReweighedKeepTheirDayFilesRcs) {
    DemoSession session;
    ASSERT_TRUE(session.written);
    session.open();
    // RCS sums from the first load, keyed like expectEachOnce by millisecond key and lane, are the
    // reference values.
    std::map<std::pair<int64_t, int32_t>, float> dayRcs;
    for (const TVX_Vehicle& v : listed_copies(session.list())) dayRcs[{v.ts.msec_key(), v.lane}] = v.rcs_sum();

    // A vehicle of each axle count, and one sharing its event with another.
    std::vector<VehicleKey> chosen;
    std::set<std::size_t> axleCounts;
    bool shared = false;
    const std::vector<TVX_Vehicle*> listed = session.list().allVehicles();
    for (const TVX_Vehicle* v : session.list().shown) {
        if (!DemoSession::has_live_event(*v)) continue;
        // Once a sharing vehicle has been taken, shared short-circuits the count so no further
        // vehicle is taken for sharing alone.
        const bool sharing = !shared && std::count_if(listed.begin(), listed.end(),
                                                      [&](const TVX_Vehicle* w) { return w->event_ts == v->event_ts; }) > 1;
        // A vehicle whose axle count was already seen is skipped unless it is the first found
        // sharing its event.
        if (!axleCounts.insert(v->axles.size()).second && !sharing) continue;
        shared = shared || sharing;
        chosen.push_back(key_of(*v));
    }
    // At least four choices and one shared event are needed for the checks below to cover more
    // than one vehicle per event.
    ASSERT_GE(chosen.size(), 4u);
    ASSERT_TRUE(shared);

    std::size_t checked = 0;
    for (const VehicleKey& key : chosen) {
        session.click(key);
        ASSERT_NE(session.in_view(key), nullptr);
        TframeXYGraph& view = *session.form->signalView;
        // What `r` runs, in axle mode or not.
        ui::TAction* reweigh = view.adjAction("actAdjReweigh");
        // The action's handler is called directly on itself.
        reweigh->OnExecute(reweigh);
        std::vector<VehicleKey> members;
        // Members are collected after re-weighing, so every vehicle of the event is checked, not
        // only the clicked one.
        for (const TVX_Vehicle& v : view.workingEvent->weighed_vehicles) members.push_back(key_of(v));
        // The click commits the re-weighed event to the list.
        session.click(key);
        for (const VehicleKey& member : members) {
            // The trace names the member by its time: a key of 1500 ms gives Timestamp(1, 500 *
            // 1000).
            SCOPED_TRACE(Timestamp(static_cast<int32_t>(member.ms / 1000), static_cast<int32_t>(member.ms % 1000) * 1000)
                             .to_string("-", true));
            const TVX_Vehicle* listed = session.listed_vehicle(member);
            ASSERT_NE(listed, nullptr);
            // Re-weighed, not merely kept.
            EXPECT_EQ(listed->change_state, 1u);
            const float before = dayRcs.at({member.ms, member.lane});
            EXPECT_GT(before, 0.0f);
            // A 3% tolerance: a day RCS of 10.0 allows 9.7 to 10.3.
            EXPECT_NEAR(listed->rcs_sum(), before, 0.03f * before);
            ++checked;
        }
    }
    // The shared event adds at least two members for one chosen vehicle, so more members are
    // checked than vehicles were chosen.
    EXPECT_GT(checked, chosen.size());
    EXPECT_TRUE(session.errors_logged().empty()) << session.errors_logged().front();
}

}  // namespace

}  // namespace tolvex_d_reweigh_demo_test
