#include "frames/tolvex_d_vehicle_list.h"
#include "frames/vehicle_list_fixture.h"

#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace frames_vehicle_list_range_test {

using namespace vehicle_list_test;

constexpr int kVehicles = 3000;

// Vehicles a minute apart on lanes 0 and 1 in turn: row i of the unsorted
// list is minute i.
class VehicleListRange : public ::testing::Test {
protected:
    VehicleListRange() {
        std::vector<VehicleRow> vehicleRows(kVehicles);
        for (int i = 0; i < kVehicles; ++i) {
            vehicleRows[i].sec = kDay0 + 60 * i;
            vehicleRows[i].lane = i % 2;
        }
        list.resize(1000, 400);
        list.addVehicles(setOf(vehicleRows));
        list.OnVehicleSelect = [this](ui::TObject*, TVX_Vehicle v) { shown.push_back(minuteOf(v)); };
        list.OnSelectionCleared = [this](ui::TObject*) { ++cleared; };
        list.show();
    }
    static int minuteOf(const TVX_Vehicle& v) { return (v.ts.sec() - kDay0) / 60; }
    // A click on a row, scrolled into view first, as the user makes it.
    void click(int row, Qt::KeyboardModifiers modifiers = {}) {
        list.ListView1->EnsureVisible(row);
        ui_test::ProcessEvents();
        QWidget* port = list.ListView1->viewport();
        const ui::TRect r = list.ListView1->SubItemRect(row, 3);
        QTest::mouseClick(port, Qt::LeftButton, modifiers, port->mapFrom(list.ListView1, QPoint(r.Left + 3, r.Top + 3)));
        ui_test::ProcessEvents();
    }
    bool inView(int row) const {
        const int top = list.ListView1->TopIndex();
        return row >= top && row < top + list.ListView1->VisibleRowCount();
    }
    UnitsScope units;
    TTVXD_VehicleList list;
    std::vector<int> shown;  // the vehicles reported, by minute
    int cleared = 0;
};

// Shift with a key or a click chooses a range, or leaves one, in one action:
// only the vehicle the focus lands on is shown, once; nothing is told lost.
TEST_F(VehicleListRange, ARangeChosenByOneKeyOrClickShowsOnlyTheVehicleTheFocusLandsOn) {
    if (!ui_test::Activate(list)) GTEST_SKIP() << "this display activates no windows";
    constexpr int kAnchor = 1000;
    click(kAnchor);
    ASSERT_EQ(QApplication::focusWidget(), list.ListView1);
    ASSERT_EQ(shown, std::vector<int>{kAnchor});
    const int page = list.ListView1->VisibleRowCount();
    ASSERT_LT(page, kAnchor);
    const auto keys = [](Qt::Key key) { return [key] { ui_test::KeyToFocus(key, Qt::ShiftModifier); }; };
    const struct {
        const char* what;
        std::function<void()> act;
        int first, last, focus;
    } steps[] = {
        {"Shift+End", keys(Qt::Key_End), kAnchor, kVehicles - 1, kVehicles - 1},
        {"Shift+Home", keys(Qt::Key_Home), 0, kAnchor, 0},
        {"Shift+PageDown", keys(Qt::Key_PageDown), page, kAnchor, page},
        {"Shift+PageUp", keys(Qt::Key_PageUp), 0, kAnchor, 0},
        {"Shift+click", [&] { click(kAnchor + 40, Qt::ShiftModifier); }, kAnchor, kAnchor + 40, kAnchor + 40},
        {"a click in the range", [&] { click(kAnchor + 20); }, kAnchor + 20, kAnchor + 20, kAnchor + 20},
        {"Shift+End from there", keys(Qt::Key_End), kAnchor + 20, kVehicles - 1, kVehicles - 1},
        {"Shift+click on its anchor", [&] { click(kAnchor + 20, Qt::ShiftModifier); }, kAnchor + 20, kAnchor + 20,
         kAnchor + 20},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        shown.clear();
        step.act();
        EXPECT_EQ(shown, std::vector<int>{step.focus});
        EXPECT_EQ(cleared, 0);
        const std::vector<TVX_Vehicle*> selected = list.selectedVehicles();
        ASSERT_EQ(selected.size(), static_cast<std::size_t>(step.last - step.first + 1));
        EXPECT_EQ(minuteOf(*selected.front()), step.first);
        EXPECT_EQ(minuteOf(*selected.back()), step.last);
        EXPECT_EQ(list.ListView1->ItemFocused(), step.focus);
        EXPECT_TRUE(inView(step.focus));
    }
    // Ctrl+click in and out of the range as before: the one shown taken out
    // gives way to one still chosen, another taken out tells nothing.
    ui_test::KeyToFocus(Qt::Key_End, Qt::ShiftModifier);
    shown.clear();
    click(kVehicles - 5, Qt::ControlModifier);
    EXPECT_TRUE(shown.empty());
    click(kVehicles - 1, Qt::ControlModifier);
    EXPECT_EQ(shown, std::vector<int>{kAnchor + 20});
    click(kVehicles - 1, Qt::ControlModifier);
    EXPECT_EQ(shown, (std::vector<int>{kAnchor + 20, kVehicles - 1}));
    EXPECT_EQ(list.selectedVehicles().size(), static_cast<std::size_t>(kVehicles - kAnchor - 21));
    EXPECT_EQ(cleared, 0);
}

// Several vehicles chosen, the one shown far from the focused row: Apply, or
// a sort, leaves the one shown in sight, and shows nothing anew.
TEST_F(VehicleListRange, ApplyOrASortKeepsTheShownVehicleInSight) {
    if (!ui_test::Activate(list)) GTEST_SKIP() << "this display activates no windows";
    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"Apply", [&] { list.btnFilterClick(list.btnFilter); }},
        {"a sort by the lane", [&] { list.ListView1ColumnClick(list.ListView1, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        list.clear();
        std::vector<VehicleRow> vehicleRows(kVehicles);
        for (int i = 0; i < kVehicles; ++i) {
            vehicleRows[i].sec = kDay0 + 60 * i;
            vehicleRows[i].lane = i % 2;
        }
        list.addVehicles(setOf(vehicleRows));
        click(3);
        ASSERT_EQ(QApplication::focusWidget(), list.ListView1);
        // The last three rows Ctrl+chosen, and the last but one taken out
        // again: the focus stands on it, the last but two is shown.
        ui_test::KeyToFocus(Qt::Key_End, Qt::ControlModifier);
        ui_test::KeyToFocus(Qt::Key_Up, Qt::ControlModifier);
        ui_test::KeyToFocus(Qt::Key_Up, Qt::ControlModifier);
        ui_test::KeyToFocus(Qt::Key_Down, Qt::ControlModifier);
        ASSERT_EQ(list.selectedVehicles().size(), 3u);
        ASSERT_EQ(shown.back(), kVehicles - 3);
        shown.clear();
        c.act();
        ASSERT_EQ(list.selectedVehicles().size(), 3u);
        EXPECT_TRUE(shown.empty());
        int row = -1;
        for (int r : list.ListView1->SelectedRows())
            if (minuteOf(*list.shown[r]) == kVehicles - 3) row = r;
        ASSERT_GE(row, 0);
        EXPECT_TRUE(inView(row)) << "row " << row << ", top " << list.ListView1->TopIndex();
        // The focus, on the first chosen row, lies out of the same sight.
        EXPECT_GT(std::abs(row - list.ListView1->ItemFocused()), list.ListView1->VisibleRowCount());
    }
}

}  // namespace frames_vehicle_list_range_test
