// Ranges of rows chosen in the main window's vehicle list by one key or
// click, on the demo site: one choice each, whatever the range's size.

#include "tests/src/demo_session.h"

#include "components/tolvex_d_vehicle_info.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "support/ui/ui_harness.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tolvex_d_demo_range_test {

using tolvex_d_test::DemoSession;
using tolvex_d_test::DemoWindowSuite;
using tolvex_d_test::key_of;

class DemoRange : public DemoWindowSuite {
protected:
    void SetUp() override {
        DemoWindowSuite::SetUp();
        if (HasFatalFailure()) return;
        if (!ui_test::Activate(form())) GTEST_SKIP() << "this display activates no windows";
        form().MenuItem("mnuInfo")->Click();
        ASSERT_FALSE(form().vehicleInfo->isHidden());
        // Every vehicle the list hands the window to show, counted on its way.
        showVehicle = list().OnVehicleSelect;
        list().OnVehicleSelect = [this](ui::TObject* sender, TVX_Vehicle v) {
            ++reports;
            shownKeys.push_back(v.key());
            showVehicle(sender, std::move(v));
        };
    }
    void TearDown() override {
        if (showVehicle) list().OnVehicleSelect = std::move(showVehicle);
    }
    // The signal view shows the vehicle's event.
    bool showsEventOf(const TVX_Vehicle& v) {
        try {
            return view().current_event()->timestamp().msec_key() == decrypt_timestamp(v.event_ts).msec_key();
        } catch (const std::out_of_range&) {
            return false;  // no event shown
        }
    }
    bool inView(int row) {
        const int top = list().ListView1->TopIndex();
        return row >= top && row < top + list().ListView1->VisibleRowCount();
    }

    TVehicleEvent showVehicle;
    int reports = 0;
    std::vector<TVX_Vehicle_Key> shownKeys;
};

// A click on a row, then Shift+End and Shift+Home: each chooses dozens of
// rows and shows the one vehicle the focus lands on, loading one event at
// most.
TEST_F(DemoRange, ShiftEndAndShiftHomeFromAClickedRowShowOnlyTheFocusedVehicle) {
    const int rows = list().ListView1->ItemCount();
    ASSERT_GE(rows, 100);
    const int anchor = rows / 3;
    clickRow(key_of(*list().shown[anchor]));
    ASSERT_EQ(QApplication::focusWidget(), list().ListView1);
    ASSERT_EQ(reports, 1);
    const struct {
        const char* what;
        Qt::Key key;
        int first, last, focus;
    } steps[] = {
        {"Shift+End", Qt::Key_End, anchor, rows - 1, rows - 1},
        {"Shift+Home", Qt::Key_Home, 0, anchor, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const std::size_t frames = view().frames.size();
        reports = 0;
        ui_test::KeyToFocus(step.key, Qt::ShiftModifier);
        EXPECT_EQ(reports, 1);
        EXPECT_LE(view().frames.size(), frames + 1);
        EXPECT_EQ(list().ListView1->SelCount(), step.last - step.first + 1);
        EXPECT_EQ(list().selectedVehicles().size(), static_cast<std::size_t>(step.last - step.first + 1));
        EXPECT_TRUE(list().ListView1->IsSelected(step.first));
        EXPECT_TRUE(list().ListView1->IsSelected(step.last));
        ASSERT_EQ(list().ListView1->ItemFocused(), step.focus);
        EXPECT_TRUE(inView(step.focus));
        const TVX_Vehicle& focused = *list().shown[step.focus];
        EXPECT_TRUE(key_of(focused).is(form().vehicleInfo->vehicle));
        if (DemoSession::has_live_event(focused)) {
            EXPECT_TRUE(showsEventOf(focused));
        }
    }
}

// Rows 4 and 5 chosen by a click on 5 and a Shift+click on 4, then a
// Shift+click on 6: the range moves past its anchor to 5 and 6, and the
// window shows and loads row 6's vehicle alone, never row 5's on the way.
TEST_F(DemoRange, AShiftClickMovingTheRangePastItsAnchorShowsOnlyTheClickedVehicle) {
    const int rows = list().ListView1->ItemCount();
    ASSERT_GE(rows, 100);
    // Row 6 (here first + 2) with its event stored, row 5 of another event
    // or none: showing row 5 on the way would be a choice of its own.
    int first = -1;
    for (int r = 0; r + 2 < rows && first < 0; ++r) {
        const TVX_Vehicle &b = *list().shown[r + 1], &c = *list().shown[r + 2];
        if (DemoSession::has_live_event(c) && b.event_ts.msec_key() != c.event_ts.msec_key()) first = r;
    }
    ASSERT_GE(first, 0);
    const TVX_Vehicle middle = *list().shown[first + 1], last = *list().shown[first + 2];
    clickRow(key_of(middle));
    clickRow(key_of(*list().shown[first]), Qt::ShiftModifier);
    ASSERT_EQ(list().ListView1->SelectedRows(), (std::vector<int>{first, first + 1}));
    ASSERT_EQ(list().ListView1->ItemFocused(), first);

    reports = 0;
    shownKeys.clear();
    const std::size_t frames = view().frames.size();
    clickRow(key_of(last), Qt::ShiftModifier);
    EXPECT_EQ(list().ListView1->SelectedRows(), (std::vector<int>{first + 1, first + 2}));
    EXPECT_EQ(list().ListView1->ItemFocused(), first + 2);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(shownKeys, std::vector<TVX_Vehicle_Key>{last.key()});
    EXPECT_LE(view().frames.size(), frames + 1);
    EXPECT_TRUE(showsEventOf(last));
    EXPECT_TRUE(key_of(last).is(form().vehicleInfo->vehicle));
}

// Three vehicles chosen by Ctrl with the keys, the one shown near the end
// and the focus on a row taken out again: Apply keeps the selection, shows
// nothing anew, and leaves the vehicle shown in sight.
TEST_F(DemoRange, ApplyWithSeveralChosenLeavesTheShownVehicleInSight) {
    const int rows = list().ListView1->ItemCount();
    ASSERT_GE(rows, 100);
    clickRow(key_of(*list().shown[3]));
    ASSERT_EQ(QApplication::focusWidget(), list().ListView1);
    ui_test::KeyToFocus(Qt::Key_End, Qt::ControlModifier);
    ui_test::KeyToFocus(Qt::Key_Up, Qt::ControlModifier);
    ui_test::KeyToFocus(Qt::Key_Up, Qt::ControlModifier);
    ui_test::KeyToFocus(Qt::Key_Down, Qt::ControlModifier);
    ASSERT_EQ(list().ListView1->SelCount(), 3);
    const TVX_Vehicle shown = *list().shown[rows - 3];
    ASSERT_TRUE(key_of(shown).is(form().vehicleInfo->vehicle));
    reports = 0;
    ui_test::Click(*list().btnFilter);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(list().ListView1->SelCount(), 3);
    EXPECT_TRUE(key_of(shown).is(form().vehicleInfo->vehicle));
    const std::vector<int> at = session().rows_of(key_of(shown));
    ASSERT_EQ(at.size(), 1u);
    EXPECT_TRUE(list().ListView1->IsSelected(at.front()));
    EXPECT_TRUE(inView(at.front())) << "row " << at.front() << ", top " << list().ListView1->TopIndex();
    // The focus, on the first chosen row, lies out of the same sight.
    EXPECT_GT(std::abs(at.front() - list().ListView1->ItemFocused()), list().ListView1->VisibleRowCount());
}

}  // namespace tolvex_d_demo_range_test
