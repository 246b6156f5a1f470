// The disregard flag and the autocalibration item: what changes on the
// list's vehicles and on the signal view's copies, and what does not.
#include "src/tolvex_d_main.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "support/ui/ui_harness.h"
#include "tests/src/reweigh_fixture.h"
#include "tests/src/site_fixture.h"
#include "tvx/tvx_event.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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
    Site site{tolvex_d_test::realSite()};
    std::unique_ptr<TfrmMain> form = site.window();
    TVX_Event event = tolvex_d_test::bridgeEvent(tolvex_d_test::bridge());

    ListedWindow() {
        tolvex_d_test::reload(*form);
        form->output_stage = 3;
        std::vector<TVX_Vehicle> vehicles = event.weighed_vehicles;
        vehicles.push_back(vehicles[0]);
        vehicles.back().ts = vehicles.back().ts + Timestamp(60.0);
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
        // No caption mark and no auto-save: the change waits for Save|Changes.
        EXPECT_EQ(w.form->windowTitle().toStdString(), caption);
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
    // The frame is not marked changed.
    EXPECT_FALSE(view.frames[0].second);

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

TEST(AutoCalibrate, TheItemReportsThatItIsNotSupported) {
    ui_test::ScopedRecording services;
    Site site({});
    auto form = site.window();
    EXPECT_FALSE(form->MenuItem("mnuAutoCalibrate")->isEnabled());
    form->MenuItem("mnuAutoCalibrate")->Click();
    ASSERT_EQ(services->messages.size(), 1u);
    EXPECT_EQ(services->messages[0].text, "Autocalibration is not yet supported");
    EXPECT_EQ(services->messages[0].type, ui::mtError);
}

}  // namespace
