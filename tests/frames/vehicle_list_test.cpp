#include "frames/tolvex_d_vehicle_list.h"
#include "frames/vehicle_list_fixture.h"

#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace frames_vehicle_list_test {

using namespace vehicle_list_test;

namespace {

constexpr int n = 8;
// Columns after the axle columns, for n = 8.
constexpr int colDIS = 8 + 2 * n, colT = 16 + 2 * n, colStar = 17 + 2 * n, colFIX = 18 + 2 * n,
              colQA = 19 + 2 * n, colSS1 = 20 + 2 * n, colSS2 = 21 + 2 * n, colApp = 22 + 2 * n,
              colACF = 23 + 2 * n, colDAF = 24 + 2 * n;

// `count` vehicles a minute apart from kDay0, on lanes 0 and 1 in turn.
std::vector<VehicleRow> minuteApartOnTwoLanes(int count) {
    std::vector<VehicleRow> rows(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        rows[i].sec = kDay0 + 60 * i;
        rows[i].lane = i % 2;
    }
    return rows;
}

class VehicleList : public ::testing::Test {
protected:
    VehicleList() { list.resize(1000, 400); }
    std::string cell(int row, int column) const { return list.ListView1->CellText(row, column); }
    // The list's rows as their vehicles' seconds past kDay0.
    std::vector<int> rowSeconds() const {
        std::vector<int> s;
        for (const TVX_Vehicle* v : list.shownVehicles()) s.push_back(v->ts.sec() - kDay0);
        return s;
    }
    void apply() { list.btnFilterClick(list.btnFilter); }
    // A click on a row, as the user makes it.
    void click(int row, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* port = list.ListView1->viewport();
        const ui::TRect r = list.ListView1->SubItemRect(row, 3);
        QTest::mouseClick(port, Qt::LeftButton, modifiers, port->mapFrom(list.ListView1, QPoint(r.Left + 3, r.Top + 3)));
    }
    UnitsScope units;
    TTVXD_VehicleList list;
};

TEST_F(VehicleList, ColumnsAndHeadings) {
    ASSERT_EQ(list.ListView1->ColumnCount(), 41);
    const std::vector<std::string> expected{
        "#",   "Time", "Ln",  "Cls", "Spd", "Ax",  "GRP", "RCS", "GVW", "W1",  "W2",  "W3",  "W4", "W5",
        "W6",  "W7",   "W8",  "A1",  "A2",  "A3",  "A4",  "A5",  "A6",  "A7",  "DIS", "MP",  "NEG", "VOL",
        "AOL", "RCL",  "RCN", "CMP", "T",   "*",   "FIX", "QA",  "SS1", "SS2", "App", "ACF", "DAF"};
    for (int i = 0; i < 41; ++i) EXPECT_EQ(list.ListView1->Column(i).Caption, expected[i]) << i;
    for (int i : {0, 2, 3, 4, 5, 7, 8, 9, 16, 17, 23, colT})
        EXPECT_EQ(list.ListView1->Column(i).Alignment, ui::taRightJustify) << expected[i];
    for (int i : {1, 6, colDIS, colStar, colQA, colApp, colDAF})
        EXPECT_EQ(list.ListView1->Column(i).Alignment, ui::taLeftJustify) << expected[i];
    TTVXD_VehicleList small(nullptr, 2);
    EXPECT_EQ(small.ListView1->ColumnCount(), 29);
    EXPECT_EQ(list.groupboxFilter->title().toStdString(), "Filter");
}

TEST_F(VehicleList, CellTextsInEveryUnitSet) {
    VehicleRow s;
    s.sec = kDay0 + 3723;  // 01:02:03
    s.usec = 45000;
    s.lane = 1;
    s.velocity = -20;
    s.flags = TVX_Vehicle::FLAG_DISREGARD | TVX_Vehicle::FLAG_CMP | TVX_Vehicle::FLAG_FIX | TVX_Vehicle::FLAG_O;
    s.strips = {1.234567f};
    s.acf = 0.0004f;
    s.daf = 1.23456f;
    s.T = 100;
    s.rcs = {1, 2, 3};
    list.setRcsAbsolute(true);
    list.addVehicles(setOf({s}));
    list.allVehicles()[0]->change_state = 1;
    list.allVehicles()[0]->opapp = "D";

    const struct {
        int column;
        const char* text;
    } metric[] = {
        {0, "1"},        {1, "2024.03.01 01:02:03.045"}, {2, "2"},     {3, "61"},      {4, "72"},
        {5, "3"},        {6, "12"},      {7, "6.00e+00"}, {8, "27523"},  {9, "5097"},    {10, "10194"},
        {11, "12232"},   {12, ""},       {16, ""},        {17, "3.2"},   {18, "1.3"},    {19, ""},
        {colDIS, "DIS"}, {colDIS + 1, " "}, {colDIS + 7, "CMP"}, {colT, "100"}, {colStar, "*"},
        {colFIX, "FIX"}, {colQA, "O"},   {colSS1, "1.235"}, {colSS2, ""}, {colApp, "D"},
        {colACF, "0.000"}, {colDAF, "1.235"},
    };
    for (const auto& c : metric) EXPECT_EQ(cell(0, c.column), c.text) << "column " << c.column;

    weightUnit = "t";
    velocityUnit = "m/s";
    distanceUnit = "ft";
    temperatureUnit = "F";
    list.ListView1->DataChanged();
    EXPECT_EQ(cell(0, 8), "27.52");
    EXPECT_EQ(cell(0, 4), "20");
    EXPECT_EQ(cell(0, 17), "10' 5\"");
    EXPECT_EQ(cell(0, colT), "212");
    distanceUnit = "in";
    weightUnit = "kN";
    list.ListView1->DataChanged();
    EXPECT_EQ(cell(0, 17), "126\"");
    EXPECT_EQ(cell(0, 8), "270");

    // Edit states, quality marks and a vehicle with more axles than columns.
    weightUnit = "kg";
    distanceUnit = "m";
    list.clear();
    list.setRcsAbsolute(false);
    VehicleRow wide;
    wide.loads = std::vector<float>(10, 10);
    wide.spacings = std::vector<float>(9, 1.5f);
    wide.flags = TVX_Vehicle::FLAG_O | TVX_Vehicle::FLAG_G;
    wide.strips = {1, 2};
    VehicleRow good = wide;
    good.sec += 1;
    good.flags = TVX_Vehicle::FLAG_G;
    list.addVehicles(setOf({wide, good}));
    list.allVehicles()[0]->change_state = 2;
    list.ListView1->DataChanged();
    EXPECT_EQ(cell(0, 16), "1019");
    EXPECT_EQ(cell(0, 23), "1.5");
    EXPECT_EQ(cell(0, colQA), "R");
    EXPECT_EQ(cell(1, colQA), "G");
    EXPECT_EQ(cell(0, colStar), "S");
    EXPECT_EQ(cell(1, colStar), " ");
    EXPECT_EQ(cell(1, colFIX), "");
    EXPECT_EQ(cell(0, colSS2), "2");
    EXPECT_EQ(cell(0, colACF), "");
    EXPECT_EQ(cell(0, colDAF), "");
    EXPECT_EQ(cell(1, 0), "2");
}

TEST_F(VehicleList, SortsByTwoColumns) {
    std::vector<VehicleRow> vehicleRows(6);
    const int loads[] = {3, 5, 4, 6, 2, 5};
    for (int i = 0; i < 6; ++i) {
        vehicleRows[i].sec = kDay0 + i * 43200 + (5 - i) * 10;  // two vehicles a day, times of day falling
        vehicleRows[i].loads = std::vector<float>(loads[i], 10);
        vehicleRows[i].loads[0] = 10.0f * i;
        vehicleRows[i].spacings = std::vector<float>(loads[i] - 1, 1);
    }
    vehicleRows[1].flags = TVX_Vehicle::FLAG_NEG;
    vehicleRows[4].flags = TVX_Vehicle::FLAG_NEG;
    list.addVehicles(setOf(vehicleRows));
    EXPECT_EQ(rowSeconds(), (std::vector<int>{50, 43240, 86430, 129620, 172810, 216000}));

    // W5 ascending: vehicles with fewer than five axles first.
    list.ListView1ColumnClick(nullptr, 13);
    std::vector<int> axles;
    for (const TVX_Vehicle* v : list.shownVehicles()) axles.push_back(static_cast<int>(v->axles.size()));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(axles[i] >= 5, i >= 3) << i;

    // A second click on W1 sorts descending; the flag column descending puts flagged first,
    // with the secondary key (W1 descending) inside each group.
    list.ListView1ColumnClick(nullptr, 9);
    list.ListView1ColumnClick(nullptr, 9);
    EXPECT_EQ(rowSeconds(), (std::vector<int>{216000, 172810, 129620, 86430, 43240, 50}));
    list.ListView1ColumnRightClick(nullptr, 9, {});
    list.ListView1ColumnRightClick(nullptr, 9, {});
    EXPECT_TRUE(list.secondSortDescending);
    list.ListView1ColumnClick(nullptr, colDIS + 2);  // "NEG"
    list.ListView1ColumnClick(nullptr, colDIS + 2);
    EXPECT_EQ(rowSeconds(), (std::vector<int>{172810, 43240, 216000, 129620, 86430, 50}));

    // "Date only" with the time column secondary: days together, W1 deciding within a day.
    list.radioTimestampSort->SetItemIndex(1);
    list.ListView1ColumnClick(nullptr, 1);
    EXPECT_EQ(rowSeconds(), (std::vector<int>{43240, 50, 129620, 86430, 216000, 172810}));
    // "Time only": by time of day across days.
    list.radioTimestampSort->SetItemIndex(2);
    list.ListView1ColumnClick(nullptr, 0);
    list.ListView1ColumnClick(nullptr, 1);
    EXPECT_EQ(rowSeconds(), (std::vector<int>{172810, 86430, 50, 216000, 129620, 43240}));
}

TEST_F(VehicleList, SortSurvivesMissingValuesAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<VehicleRow> vehicleRows(60);
    for (int i = 0; i < 60; ++i) {
        vehicleRows[i].sec = kDay0 + i;
        if (i % 3 == 0) vehicleRows[i].strips = {static_cast<float>(i % 7)};
        if (i % 3 == 1) vehicleRows[i].strips = {nan, static_cast<float>(i % 5)};
        if (i % 4 == 0) vehicleRows[i].loads = {nan, static_cast<float>(i % 6)};
        if (i % 5 == 0) vehicleRows[i].velocity = nan;
        vehicleRows[i].groups = std::to_string(i % 9);
        vehicleRows[i].daf = i % 2 ? nan : 0;
    }
    list.addVehicles(setOf(vehicleRows));
    for (int column : {colSS1, colSS2, 8, 9, 4, 6, colApp, colDAF, 7}) {
        for (bool desc : {false, true}) {
            list.sortColumn = column;
            list.sortDescending = desc;
            list.secondSortColumn = colSS2;
            list.sortVehicles(Timestamp(0, 0), false);
            ASSERT_EQ(list.shownVehicles().size(), 60u);
        }
    }
    // NaN sorts lowest, then missing SS1 values (as absent axles do), then the values.
    list.sortColumn = colSS1;
    list.sortDescending = false;
    list.secondSortColumn = 0;
    list.sortVehicles(Timestamp(0, 0), false);
    const auto rows = list.shownVehicles();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(rows[i]->strips.size() == 2 && std::isnan(rows[i]->strips[0])) << i;
    for (int i = 20; i < 40; ++i) EXPECT_TRUE(rows[i]->strips.empty()) << i;
    for (int i = 41; i < 60; ++i) {
        ASSERT_EQ(rows[i]->strips.size(), 1u);
        EXPECT_LE(rows[i - 1]->strips[0], rows[i]->strips[0]);
    }
}

// A secondary key that cannot tell rows apart (the row number, the primary
// column again, or a column equal for every vehicle) leaves exactly the order
// of the primary key alone, ties and NaN included, from the same start.
TEST_F(VehicleList, SortWithAnIdleSecondaryKeyKeepsThePrimaryOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<VehicleRow> vehicleRows(300);
    for (int i = 0; i < 300; ++i) {
        vehicleRows[i].sec = kDay0 + i;
        vehicleRows[i].loads = std::vector<float>(2 + i % 3, static_cast<float>(i % 7));  // many equal weights
        if (i % 11 == 0) vehicleRows[i].loads[0] = nan;
    }
    list.addVehicles(setOf(vehicleRows));
    const std::vector<TVX_Vehicle*> start = [&] {
        std::vector<TVX_Vehicle*> rows = list.shownVehicles();
        std::mt19937 random(3);
        std::shuffle(rows.begin(), rows.end(), random);
        return rows;
    }();
    const auto sorted = [&](int primary, bool desc, int secondary) {
        list.shown.assign(std::vector<TVX_Vehicle*>(start));
        list.sortColumn = primary;
        list.sortDescending = desc;
        list.secondSortColumn = secondary;
        list.secondSortDescending = false;
        list.sortVehicles(Timestamp(0, 0), false);
        return list.shownVehicles();
    };
    for (const int primary : {8, 9, 1}) {
        for (const bool desc : {false, true}) {
            SCOPED_TRACE(testing::Message() << "column " << primary << (desc ? " descending" : ""));
            const std::vector<TVX_Vehicle*> alone = sorted(primary, desc, 0);
            EXPECT_EQ(sorted(primary, desc, primary), alone);
            EXPECT_EQ(sorted(primary, desc, colFIX), alone);  // no vehicle has FIX
            for (std::size_t i = 1; i < alone.size(); ++i) {
                const float a = alone[i - 1]->gvw(), b = alone[i]->gvw();
                if (primary == 8 && !std::isnan(a) && !std::isnan(b)) {
                    EXPECT_TRUE(desc ? a >= b : a <= b) << i;
                }
            }
            if (primary == 8) {
                EXPECT_EQ(std::isnan(alone.front()->gvw()), !desc);
            }
        }
    }
}

// Rows equal on both keys stand in the order of the list's vehicles (time
// order), whatever order they stood in before: the default "#" column makes
// every row equal, and an unstable order of equals reads as a shuffled list.
TEST_F(VehicleList, RowsWhoseKeysTieKeepTimeOrderWhateverColumnDirectionAndMode) {
    std::vector<VehicleRow> vehicleRows(300);
    for (int i = 0; i < 300; ++i) {
        vehicleRows[i].sec = kDay0 + i * 900;  // a little over three days
        vehicleRows[i].lane = i % 2;
        vehicleRows[i].subclass = 60 + i % 4;
        vehicleRows[i].groups = i % 3 ? "12" : "113";
        vehicleRows[i].flags = i % 5 ? 0 : TVX_Vehicle::FLAG_DISREGARD;
    }
    list.addVehicles(setOf(vehicleRows));
    const std::vector<TVX_Vehicle*> stored = list.allVehicles();
    ASSERT_TRUE(std::is_sorted(stored.begin(), stored.end(),
                               [](const TVX_Vehicle* a, const TVX_Vehicle* b) { return a->ts < b->ts; }));
    // The column keys, written out; text keys compare as texts.
    struct Key {
        int column;
        std::function<std::string(const TVX_Vehicle&)> text;
    };
    const auto number = [](int width, auto get) {
        return [width, get](const TVX_Vehicle& v) {
            const std::string digits = std::to_string(get(v));
            return std::string(width - digits.size(), '0') + digits;
        };
    };
    const Key none{0, [](const TVX_Vehicle&) { return std::string(); }};
    const Key cls{3, number(4, [](const TVX_Vehicle& v) { return v.subclass; })};
    const Key lane{2, number(2, [](const TVX_Vehicle& v) { return v.lane; })};
    const Key grp{6, [](const TVX_Vehicle& v) { return v.axle_groups; }};
    const Key dis{colDIS, [](const TVX_Vehicle& v) { return std::string(v.flags & TVX_Vehicle::FLAG_DISREGARD ? "1" : "0"); }};
    const Key day{1, number(6, [](const TVX_Vehicle& v) { return v.ts.sec() / 86400; })};
    struct Case {
        Key primary;
        Key secondary;
        int mode;
    };
    const std::vector<Case> cases = {{none, none, 0}, {cls, none, 0}, {none, lane, 0}, {cls, lane, 0},
                                     {grp, none, 0},  {grp, cls, 0},  {dis, grp, 0},   {day, none, 1},
                                     {day, cls, 1},   {cls, day, 1}};
    std::mt19937 random(5);
    for (const Case& c : cases) {
        for (const bool down1 : {false, true}) {
            for (const bool down2 : {false, true}) {
                SCOPED_TRACE(testing::Message() << "columns " << c.primary.column << (down1 ? " down" : " up") << ", "
                                                << c.secondary.column << (down2 ? " down" : " up") << ", mode "
                                                << c.mode);
                std::vector<TVX_Vehicle*> shuffled = list.shownVehicles();
                std::shuffle(shuffled.begin(), shuffled.end(), random);
                list.shown.assign(std::move(shuffled));
                list.radioTimestampSort->SetItemIndex(c.mode);
                list.sortColumn = c.primary.column;
                list.sortDescending = down1;
                list.secondSortColumn = c.secondary.column;
                list.secondSortDescending = down2;
                list.sortVehicles(Timestamp(0, 0), false);
                std::vector<TVX_Vehicle*> expected = stored;
                std::stable_sort(expected.begin(), expected.end(), [&](const TVX_Vehicle* a, const TVX_Vehicle* b) {
                    for (const auto& [key, down] : {std::pair{c.primary, down1}, std::pair{c.secondary, down2}}) {
                        const std::string ka = key.text(*a), kb = key.text(*b);
                        if (ka != kb) return down ? kb < ka : ka < kb;
                    }
                    return false;
                });
                EXPECT_TRUE(list.shownVehicles() == expected);
            }
        }
    }
    // Apply with every box empty, before any heading was clicked.
    list.radioTimestampSort->SetItemIndex(0);
    list.sortColumn = list.secondSortColumn = 0;
    std::vector<TVX_Vehicle*> shuffled = list.shownVehicles();
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    list.shown.assign(std::move(shuffled));
    apply();
    EXPECT_TRUE(list.shownVehicles() == stored);
}

TEST_F(VehicleList, SortReselectsOrReportsTheSelectedRow) {
    std::vector<VehicleRow> vehicleRows(4);
    for (int i = 0; i < 4; ++i) {
        vehicleRows[i].sec = kDay0 + i;
        vehicleRows[i].loads = {static_cast<float>(10 * (4 - i)), 10};
    }
    list.addVehicles(setOf(vehicleRows));
    std::vector<int> reported;
    list.OnVehicleSelect = [&](ui::TObject*, TVX_Vehicle v) { reported.push_back(v.ts.sec() - kDay0); };
    list.ListView1->SetSelected(0, true);
    EXPECT_EQ(reported, (std::vector<int>{0}));

    // With keep or without, the selected vehicle is followed to its new
    // row and reported once: never the vehicle that took its row.
    list.ListView1ColumnClick(nullptr, 9);
    EXPECT_EQ(list.ListView1->Selected(), 3);
    EXPECT_EQ(reported, (std::vector<int>{0, 0}));
    list.keepSelected = true;
    list.ListView1ColumnClick(nullptr, 9);
    EXPECT_EQ(list.ListView1->Selected(), 0);
    EXPECT_EQ(reported, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(list.ListView1->SelCount(), 1);
    // A time to select.
    list.keepSelected = false;
    list.sortVehicles(Timestamp(kDay0 + 1, 400), false);
    EXPECT_EQ(list.selectedVehicles().at(0)->ts.sec(), kDay0 + 1);
    EXPECT_EQ(reported.back(), 1);
    // Deselection reports nothing; selectTime of an unknown time changes nothing.
    const auto count = reported.size();
    list.ListView1->ClearSelection();
    EXPECT_EQ(reported.size(), count);
    list.ListView1->SetSelected(2, true);
    EXPECT_FALSE(list.selectTime(Timestamp(kDay0 + 99, 0)));
    EXPECT_TRUE(list.ListView1->IsSelected(2));
    EXPECT_TRUE(list.selectTime(Timestamp(kDay0 + 3, 0)));
    EXPECT_EQ(list.ListView1->SelCount(), 1);
    EXPECT_EQ(list.ListView1->ItemFocused(), list.ListView1->Selected());
}

TEST_F(VehicleList, FilterTests) {
    std::vector<VehicleRow> vehicleRows(8);
    const char* groups[] = {"12", "113", "122", "3", "111", "12", "2", "21"};
    for (int i = 0; i < 8; ++i) {
        vehicleRows[i].sec = kDay0 + i * 86400 / 2;
        vehicleRows[i].groups = groups[i];
        vehicleRows[i].lane = i % 3;
        vehicleRows[i].velocity = i == 3 ? -25 : 20;
        vehicleRows[i].daf = i == 4 ? 0 : 1.0f + 0.1f * i;
        vehicleRows[i].loads = {static_cast<float>(10 * i + 5), 50};
        vehicleRows[i].spacings = {3};
    }
    list.addVehicles(setOf(vehicleRows));
    const auto filtered = [&](auto setBoxes) {
        list.clearFilter();
        setBoxes();
        apply();
        std::vector<int> rows;
        for (const TVX_Vehicle* v : list.shownVehicles()) rows.push_back((v->ts.sec() - kDay0) / 43200);
        return rows;
    };
    EXPECT_EQ(filtered([] {}), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(filtered([&] {
                  list.ieGroupGT->SetText("12");
                  list.ieGroupLT->SetText("12");
              }),
              (std::vector<int>{0, 5}));
    EXPECT_EQ(filtered([&] { list.ieGroupLT->SetText("2"); }), (std::vector<int>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(filtered([&] { list.veSpeedGT->SetText("0"); }), (std::vector<int>{0, 1, 2, 4, 5, 6, 7}));
    // DAF 0 is never excluded.
    EXPECT_EQ(filtered([&] { list.feDafGT->SetText("1,5"); }), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(filtered([&] { list.ieLaneGT->SetText("2"); list.ieLaneLT->SetText("2"); }),
              (std::vector<int>{1, 4, 7}));
    // 45 kN shows as 4587 kg; W1 bounds read in kN whatever the box shows.
    EXPECT_EQ(filtered([&] { list.weW1GT->setValue(45, "kN"); }), (std::vector<int>{4, 5, 6, 7}));
    // Dates: the Min date moves the Max date along.
    EXPECT_EQ(list.dtGT->ItemCount(), 4);
    EXPECT_EQ(list.dtGT->Item(0), "2024-03-01");
    EXPECT_EQ(list.dtLT->Item(3), "2024-03-04");
    EXPECT_EQ(filtered([&] {
                  list.dtLT->SetItemIndex(0);
                  list.dtGT->SetItemIndex(1);
                  list.dtGTChange(list.dtGT);
              }),
              (std::vector<int>{2, 3}));
    list.dtGT->SetItemIndex(3);
    list.dtLT->SetItemIndex(2);
    list.dtLTChange(list.dtLT);
    EXPECT_EQ(list.dtGT->ItemIndex(), 2);
    // An invalid or too long bound is no bound.
    EXPECT_EQ(filtered([&] { list.ieClsGT->SetText("99999999999999999999"); }).size(), 8u);
    EXPECT_EQ(filtered([&] { list.ieLaneLT->SetText("7"); }).size(), 8u);
    // passesFilter with explicit dates.
    EXPECT_FALSE(list.passesFilter(*list.allVehicles()[0], Timestamp(kDay0 + 1, 0), Timestamp(kDay0 + 99, 0)));
    EXPECT_TRUE(list.passesFilter(*list.allVehicles()[0], Timestamp(kDay0, 0), Timestamp(kDay0, 0)));

    // Clear empties every box and shows everything again.
    list.ieGroupGT->SetText("3");
    list.btnClearClick(list.btnClear);
    EXPECT_TRUE(list.ieGroupGT->isEmpty());
    EXPECT_EQ(list.shownVehicles().size(), 8u);

    // Apply with nothing loaded is harmless.
    list.clear();
    EXPECT_NO_THROW(apply());
    EXPECT_TRUE(list.shownVehicles().empty());
}

TEST_F(VehicleList, FilterPanelBoxes) {
    // As wide as its filter row: the row shows whole, nothing scrolls.
    list.resize(list.filterRowWidth(), 400);
    list.show();
    ui_test::ProcessEvents();
    EXPECT_EQ(list.groupboxFilter->height(), 15);
    list.groupboxFilterDblClick(list.groupboxFilter);
    EXPECT_EQ(list.groupboxFilter->height(), 85);
    EXPECT_FALSE(list.scrollboxFilter->horizontalScrollBar()->isVisible());
    // Narrower: the boxes scroll, Apply, Clear and Timestamp Sort stay whole
    // beside them and the opened group box makes room for the scroll bar.
    list.resize(list.minimumWidth(), 400);
    ui_test::ProcessEvents();
    const QScrollBar* bar = list.scrollboxFilter->horizontalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(list.groupboxFilter->height(), 85 + bar->height());
    for (const QWidget* control : std::initializer_list<const QWidget*>{list.btnFilter, list.btnClear,
                                                                        list.radioTimestampSort}) {
        EXPECT_TRUE(list.groupboxFilter->rect().contains(control->geometry()));
        EXPECT_FALSE(control->geometry().intersects(list.scrollboxFilter->geometry()));
    }
    list.groupboxFilterDblClick(list.groupboxFilter);
    EXPECT_EQ(list.groupboxFilter->height(), 15);
    list.resize(list.filterRowWidth(), 400);
    ui_test::ProcessEvents();
    EXPECT_EQ(list.groupboxFilter->height(), 15) << "closed stays closed";
    list.groupboxFilterDblClick(list.groupboxFilter);
    EXPECT_EQ(list.groupboxFilter->height(), 85);
    // Tab from the list reaches the filter's boxes while they show, and
    // never a box folded away.
    const auto tabLandsInFilter = [&] {
        list.activateWindow();
        list.ListView1->setFocus();
        bool inFilter = false;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            inFilter = inFilter || list.groupboxFilter->isAncestorOf(QApplication::focusWidget());
        }
        return inFilter;
    };
    EXPECT_TRUE(tabLandsInFilter());
    list.groupboxFilterDblClick(list.groupboxFilter);
    EXPECT_EQ(list.groupboxFilter->height(), 15);
    EXPECT_FALSE(tabLandsInFilter());
    EXPECT_EQ(list.btnFilter->text().toStdString(), "Apply");
    EXPECT_EQ(list.btnClear->text().toStdString(), "Clear");
    EXPECT_EQ(list.radioTimestampSort->title().toStdString(), "Timestamp Sort");
    EXPECT_EQ(list.radioTimestampSort->ItemIndex(), 0);
    EXPECT_EQ(list.ieLaneLT->EditLabel()->text().toStdString(), "Lane");
    EXPECT_EQ(list.ieLaneLT->Hint(), "|Set maximum value for filter");
    EXPECT_EQ(list.ieLaneGT->Hint(), "|Set minimum value for filter");
    EXPECT_TRUE(list.ieLaneGT->Text().empty());
    // Limits as tabled: lane 0 ... 4, RCS 0 ... 100000, DAF 0 ... 10.
    list.ieLaneGT->SetText("5");
    EXPECT_FALSE(list.ieLaneGT->isValid());
    list.feRcsLT->SetText("100000");
    EXPECT_TRUE(list.feRcsLT->isValid());
    list.feDafLT->SetText("10,5");
    EXPECT_FALSE(list.feDafLT->isValid());
    list.ieAxlesLT->SetText("13");
    EXPECT_FALSE(list.ieAxlesLT->isValid());
    EXPECT_EQ(list.veSpeedLT->EditLabel()->text().toStdString(), "Spd");
    EXPECT_TRUE(list.veSpeedGT->EditLabel()->text().isEmpty());
}

TEST_F(VehicleList, RcsModes) {
    std::vector<VehicleRow> vehicleRows(4);
    const float rcs[] = {2, 4, 6, 12};
    for (int i = 0; i < 4; ++i) {
        vehicleRows[i].sec = kDay0 + i;
        vehicleRows[i].loads = {10, 10};
        vehicleRows[i].rcs = {rcs[i] / 2, rcs[i] / 2};
    }
    // Mean: the column's mean is 1.
    list.addVehicles(setOf(vehicleRows));
    float sum = 0;
    for (const TVX_Vehicle* v : list.allVehicles()) sum += list.rcsValue(v);
    EXPECT_FLOAT_EQ(sum / 4, 1);
    EXPECT_EQ(cell(0, 7), "3.33e-01");
    // A mode change with vehicles present beeps and changes nothing.
    {
        ui_test::ScopedRecording services;
        list.setRcsAbsolute(true);
        list.setRcsMedian(true);
        list.setRcsLegacy(true);
        EXPECT_EQ(services->beeps, 3);
        EXPECT_FALSE(list.rcsAbsolute || list.rcsMedian || list.rcsLegacy);
    }
    const auto valuesIn = [&](bool legacy, bool absolute, bool median) {
        list.clear();
        list.setRcsLegacy(legacy);
        list.setRcsAbsolute(absolute);
        list.setRcsMedian(median);
        list.addVehicles(setOf(vehicleRows));
        std::vector<float> values;
        for (const TVX_Vehicle* v : list.allVehicles()) values.push_back(list.rcsValue(v));
        return values;
    };
    EXPECT_EQ(valuesIn(false, true, false), (std::vector<float>{2, 4, 6, 12}));
    EXPECT_EQ(valuesIn(false, false, true), (std::vector<float>{0.4f, 0.8f, 1.2f, 2.4f}));
    // Legacy: G r over its mean (G = 20 kN for all).
    EXPECT_EQ(valuesIn(true, false, false), (std::vector<float>{1.0f / 3, 2.0f / 3, 1, 2}));
    EXPECT_EQ(cell(3, 7), "2.00e+00");
    TVX_Vehicle stranger;
    EXPECT_EQ(list.rcsValue(&stranger), 1.0f);

    // All-zero sums show 0 in the mean mode; median 0 or no vehicles leave the reference 1.
    for (auto& s : vehicleRows) s.rcs = {0, 0};
    EXPECT_EQ(valuesIn(false, false, false), (std::vector<float>(4, 0.0f)));
    EXPECT_EQ(valuesIn(false, false, true), (std::vector<float>(4, 0.0f)));
    list.clear();
    EXPECT_NO_THROW(list.computeRcsReference());
    EXPECT_EQ(list.rcsReference, 1.0);
}

TEST_F(VehicleList, ShowsRowsBelowTheFilterPanel) {
    std::vector<VehicleRow> vehicleRows = minuteApartOnTwoLanes(5);
    vehicleRows[2].flags = TVX_Vehicle::FLAG_NEG;
    list.addVehicles(setOf(vehicleRows));
    list.groupboxFilterDblClick(list.groupboxFilter);
    list.show();
    list.ListView1->SetSelected(2, true);
    ui_test::ProcessEvents();
    const QImage image = ui_test::Grab(list);
    // The selected row is painted in the highlight colour across the list.
    const ui::TRect box = list.ListView1->SubItemRect(2, 8);
    const QPoint at = list.ListView1->mapTo(&list, QPoint(box.Left + 2, (box.Top + box.Bottom) / 2));
    EXPECT_EQ(ui_test::PixelAt(image, at.x(), at.y()),
              ui::FromQColor(list.ListView1->palette().color(QPalette::Highlight)));
    EXPECT_GE(list.ListView1->mapTo(&list, QPoint(0, 0)).y(), 85);
}

namespace {

// The desktop's font for its lifetime, a size above the harness's own: what
// fits only the harness's font is cut on the user's screen.
struct DesktopFont {
    DesktopFont() {
        QFont font(ui_test::kFontFamily);
        font.setPixelSize(13);
        QApplication::setFont(font);
    }
    ~DesktopFont() { QApplication::setFont(saved); }
    QFont saved = QApplication::font();
};

// The cell's text as painted: the list view elides what its cell cannot hold.
bool shownWhole(const ui::TListView& view, int row, int column) {
    const QString text = QString::fromStdString(view.CellText(row, column));
    const QRect cell(0, 0, view.ColumnWidth(column), view.RowHeight());
    return view.fontMetrics().elidedText(text, Qt::ElideRight, cell.width() - 6) == text;
}

}  // namespace

TEST_F(VehicleList, TimeAndRowNumberColumnsShowWholeTextsWhateverWidthsWereStored) {
    DesktopFont font;
    TTVXD_VehicleList wide;
    std::vector<VehicleRow> vehicleRows(12);
    for (int i = 0; i < 12; ++i) vehicleRows[i].sec = kDay0 + 3600 * i, vehicleRows[i].usec = 888000;
    // Stored narrow widths, restored before and after a load.
    wide.setColumnWidths({4, 60, 33});
    wide.addVehicles(setOf(vehicleRows));
    for (int row : {0, 11}) {
        EXPECT_TRUE(shownWhole(*wide.ListView1, row, 0)) << wide.ListView1->CellText(row, 0);
        EXPECT_TRUE(shownWhole(*wide.ListView1, row, 1)) << wide.ListView1->CellText(row, 1);
    }
    EXPECT_EQ(wide.ListView1->ColumnWidth(2), 33);  // the other columns stay the user's
    wide.setColumnWidths({4, 60});
    EXPECT_TRUE(shownWhole(*wide.ListView1, 11, 0));
    EXPECT_TRUE(shownWhole(*wide.ListView1, 11, 1));
    // The user's wider columns stay wider, across a load too.
    wide.setColumnWidths({120, 330});
    wide.clear();
    wide.addVehicles(setOf(vehicleRows));
    EXPECT_EQ(wide.columnWidths()[0], 120u);
    EXPECT_EQ(wide.columnWidths()[1], 330u);
}

TEST_F(VehicleList, FilterBoxesShowTheirWholeValues) {
    DesktopFont font;
    TTVXD_VehicleList panel;
    std::vector<VehicleRow> vehicleRows(2);
    vehicleRows[1].sec = kDay0 + 9 * 86400;
    panel.addVehicles(setOf(vehicleRows));
    ASSERT_EQ(panel.dtLT->Text(), "2024-03-10");
    for (ui::TComboBox* box : {panel.dtGT, panel.dtLT}) {
        QStyleOptionComboBox option;
        option.initFrom(box);
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        EXPECT_GE(field.width(), box->fontMetrics().horizontalAdvance(box->currentText())) << box->Text();
    }
    // Six digits: the largest RCS bound, a gross weight in kg.
    for (QLineEdit* box : panel.groupboxFilter->findChildren<QLineEdit*>()) {
        QStyleOptionFrame option;
        option.initFrom(box);
        option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
        const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
        EXPECT_GE(contents.width() - 4, box->fontMetrics().horizontalAdvance("100000"));
    }
    // Side by side, none over another.
    std::vector<QRect> boxes;
    for (QWidget* box : panel.scrollboxFilter->Content()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (qobject_cast<QLineEdit*>(box) || qobject_cast<QComboBox*>(box)) boxes.push_back(box->geometry());
    EXPECT_EQ(boxes.size(), 26u) << "the date boxes and twelve pairs";
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) EXPECT_FALSE(boxes[i].intersects(boxes[j]));
}

TEST_F(VehicleList, AClickOnARowOfAMultiSelectionSelectsItAloneAndShowsIt) {
    std::vector<VehicleRow> vehicleRows(6);
    for (int i = 0; i < 6; ++i) vehicleRows[i].sec = kDay0 + 60 * i;
    list.addVehicles(setOf(vehicleRows));
    list.show();
    ui_test::ProcessEvents();
    std::vector<int> shownEvents;
    list.OnVehicleSelect = [&](ui::TObject*, TVX_Vehicle v) { shownEvents.push_back((v.ts.sec() - kDay0) / 60); };
    for (const int clicked : {3, 1, 4}) {
        click(1);
        click(4, Qt::ShiftModifier);
        ASSERT_EQ(list.ListView1->SelCount(), 4);
        shownEvents.clear();
        click(clicked);
        EXPECT_EQ(list.ListView1->SelectedRows(), std::vector<int>{clicked});
        EXPECT_EQ(shownEvents, std::vector<int>{clicked});
    }
    // A click on the one selected row changes nothing and reports nothing.
    shownEvents.clear();
    click(4);
    EXPECT_TRUE(shownEvents.empty());
    // A Shift+click shows the row the focus lands on (2) alone.  Ctrl+click
    // still takes a selected row out: one not shown tells nothing, the one
    // shown gives way to one still chosen.
    shownEvents.clear();
    click(2, Qt::ShiftModifier);
    EXPECT_EQ(shownEvents, std::vector<int>{2});
    shownEvents.clear();
    click(3, Qt::ControlModifier);
    EXPECT_EQ(list.ListView1->SelectedRows(), (std::vector<int>{2, 4}));
    EXPECT_TRUE(shownEvents.empty());
    click(2, Qt::ControlModifier);
    EXPECT_EQ(list.ListView1->SelectedRows(), std::vector<int>{4});
    EXPECT_EQ(shownEvents, std::vector<int>{4});
}

// A reload shows the rows in the order they were read, the order of no
// column: the first click on a column then sorts it ascending, whatever
// the clicks before the reload left.
TEST_F(VehicleList, AfterAReloadTheFirstClickOnAColumnSortsItAscending) {
    std::vector<VehicleRow> vehicleRows(5);
    const float gvw[] = {30, 10, 50, 20, 40};
    for (int i = 0; i < 5; ++i) {
        vehicleRows[i].sec = kDay0 + 60 * i;
        vehicleRows[i].loads = {gvw[i]};
        vehicleRows[i].spacings = {};
    }
    for (const int before : {1, 2}) {
        SCOPED_TRACE(std::to_string(before) + " clicks before the reload");
        list.clear();
        list.addVehicles(setOf(vehicleRows));
        for (int i = 0; i < before; ++i) list.ListView1ColumnClick(nullptr, 8);
        list.ListView1ColumnRightClick(nullptr, 2, {});
        list.ListView1ColumnRightClick(nullptr, 2, {});
        ASSERT_NE(rowSeconds(), (std::vector<int>{0, 60, 120, 180, 240}));

        list.clear();
        list.addVehicles(setOf(vehicleRows));
        ASSERT_EQ(rowSeconds(), (std::vector<int>{0, 60, 120, 180, 240}));
        EXPECT_EQ(list.secondSortColumn, 0);
        EXPECT_FALSE(list.secondSortDescending);
        list.ListView1ColumnClick(nullptr, 8);
        EXPECT_EQ(rowSeconds(), (std::vector<int>{60, 180, 0, 240, 120}));
        list.ListView1ColumnClick(nullptr, 8);
        EXPECT_EQ(rowSeconds(), (std::vector<int>{120, 240, 0, 180, 60}));
    }
}

// No vehicle chosen any more is told once, however the choice went: the
// user took the last one out of the selection, or Apply hid it.  The list's
// own changes of its rows tell nothing while a vehicle stays chosen.
TEST_F(VehicleList, TheLastChosenVehicleGoingIsToldOnce) {
    list.addVehicles(setOf(minuteApartOnTwoLanes(6)));
    list.show();
    ui_test::ProcessEvents();
    int cleared = 0;
    list.OnSelectionCleared = [&](ui::TObject*) { ++cleared; };

    click(2, {});
    click(3, Qt::ControlModifier);
    ASSERT_EQ(list.ListView1->SelCount(), 2);
    click(3, Qt::ControlModifier);  // one is still chosen
    EXPECT_EQ(cleared, 0);
    click(2, Qt::ControlModifier);
    EXPECT_EQ(list.ListView1->SelCount(), 0);
    EXPECT_EQ(cleared, 1);

    // Another vehicle chosen by its time, and a filter that keeps it.
    ASSERT_TRUE(list.selectTime(Timestamp(kDay0 + 240, 0)));
    list.ieLaneGT->SetText("1");
    list.ieLaneLT->SetText("1");
    apply();
    EXPECT_EQ(rowSeconds(), (std::vector<int>{0, 120, 240}));
    EXPECT_EQ(list.ListView1->SelCount(), 1);
    EXPECT_EQ(cleared, 1);
    // One that hides it.
    list.ieLaneGT->SetText("2");
    list.ieLaneLT->SetText("2");
    apply();
    EXPECT_EQ(list.ListView1->SelCount(), 0);
    EXPECT_EQ(cleared, 2);
    // Nothing chosen to lose: nothing told.
    list.btnClearClick(list.btnClear);
    EXPECT_EQ(cleared, 2);
}

// What the owner shows is always a chosen vehicle, or none: taking the shown
// one out of several shows another that is still chosen; taking out one not
// shown reports nothing (showing the shown one anew would store its pending
// edit); a filter that hides the shown one of several does the same.
TEST_F(VehicleList, TheShownVehicleTakenOutOfSeveralGivesWayToAChosenOne) {
    list.addVehicles(setOf(minuteApartOnTwoLanes(6)));
    list.show();
    ui_test::ProcessEvents();
    std::vector<int> shownEvents;
    int cleared = 0;
    list.OnVehicleSelect = [&](ui::TObject*, TVX_Vehicle v) { shownEvents.push_back((v.ts.sec() - kDay0) / 60); };
    list.OnSelectionCleared = [&](ui::TObject*) { ++cleared; };

    click(1, {});
    click(4, Qt::ControlModifier);
    ASSERT_EQ(shownEvents, (std::vector<int>{1, 4}));
    click(4, Qt::ControlModifier);
    EXPECT_EQ(list.ListView1->SelectedRows(), std::vector<int>{1});
    EXPECT_EQ(shownEvents, (std::vector<int>{1, 4, 1}));

    // Not the shown one: nothing.
    click(3, Qt::ControlModifier);
    click(5, Qt::ControlModifier);
    shownEvents.clear();
    click(3, Qt::ControlModifier);
    EXPECT_EQ(list.ListView1->SelectedRows(), (std::vector<int>{1, 5}));
    EXPECT_TRUE(shownEvents.empty());
    EXPECT_EQ(cleared, 0);

    // A filter hiding the shown one (lane 2) of three.
    click(0, {});
    click(2, Qt::ControlModifier);
    click(1, Qt::ControlModifier);
    shownEvents.clear();
    list.ieLaneGT->SetText("1");
    list.ieLaneLT->SetText("1");
    apply();
    ASSERT_EQ(rowSeconds(), (std::vector<int>{0, 120, 240}));
    EXPECT_EQ(list.selectedVehicles().size(), 2u);
    EXPECT_EQ(shownEvents, std::vector<int>{0});
    EXPECT_EQ(cleared, 0);
}

// A vehicle shown again because the one shown after it was Ctrl+clicked out
// is shown anew by the next choice of it, as any vehicle is: a pick on the
// traffic graph brings the signal view back to its event, wherever the view
// was moved meanwhile.  A sort by a column, which moves its row, keeps it
// the one chosen and shows it anew as well.  Vehicles are named by their
// minute, wherever a sort put their rows.
TEST_F(VehicleList, AVehicleShownForOneTakenOutIsShownAnewWhenChosenAgain) {
    list.addVehicles(setOf(minuteApartOnTwoLanes(6)));
    list.show();
    ui_test::ProcessEvents();
    std::vector<int> shownEvents;
    list.OnVehicleSelect = [&](ui::TObject*, TVX_Vehicle v) { shownEvents.push_back((v.ts.sec() - kDay0) / 60); };
    const auto rowOf = [&](int minute) {
        const std::vector<int> seconds = rowSeconds();
        return static_cast<int>(std::find(seconds.begin(), seconds.end(), 60 * minute) - seconds.begin());
    };
    const Timestamp first(kDay0 + 60, 0);
    const struct {
        const char* name;
        std::vector<int> ctrlClicked;  // after a click on minute 1
        std::function<void()> choose;  // minute 1 again
        bool moves;                    // its row
    } cases[] = {
        {"a pick by time", {4, 4}, [&] { ASSERT_TRUE(list.selectTime(first)); }, false},
        {"a pick by time of one of two", {3, 4, 4}, [&] { ASSERT_TRUE(list.selectTime(first)); }, false},
        {"a sort that chooses it by time", {4, 4}, [&] { list.sortVehicles(first, false); }, false},
        {"a sort by the lane", {4, 4}, [&] { list.ListView1ColumnClick(nullptr, 2); }, true},
        {"a click on it, one of two", {3, 4, 4}, [&] { click(rowOf(1)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list.ListView1->ClearSelection();
        shownEvents.clear();
        click(rowOf(1));
        for (const int minute : c.ctrlClicked) click(rowOf(minute), Qt::ControlModifier);
        // Each one Ctrl+clicked in shown, and 1 again for the last taken out.
        std::vector<int> before{1};
        before.insert(before.end(), c.ctrlClicked.begin(), c.ctrlClicked.end() - 1);
        before.push_back(1);
        ASSERT_EQ(shownEvents, before);
        ASSERT_EQ(list.ListView1->SelCount(), static_cast<int>(c.ctrlClicked.size()) - 1);
        const int row = rowOf(1);
        shownEvents.clear();
        c.choose();
        EXPECT_EQ(rowOf(1) != row, c.moves) << "its row " << row << " before, " << rowOf(1) << " after";
        EXPECT_EQ(list.ListView1->SelectedRows(), std::vector<int>{rowOf(1)});
        EXPECT_EQ(shownEvents, std::vector<int>{1});
    }
}

// Choosing a vehicle by its time (a pick on the traffic graph) goes from
// one choice to the other without a moment of none chosen.
TEST_F(VehicleList, ChoosingByTimeNeverReportsNoChoice) {
    list.addVehicles(setOf(minuteApartOnTwoLanes(6)));
    std::vector<int> shownEvents;
    int cleared = 0;
    list.OnVehicleSelect = [&](ui::TObject*, TVX_Vehicle v) { shownEvents.push_back((v.ts.sec() - kDay0) / 60); };
    list.OnSelectionCleared = [&](ui::TObject*) { ++cleared; };
    list.ListView1->SetSelected(1, true);
    list.ListView1->SetSelected(2, true);
    ASSERT_TRUE(list.selectTime(Timestamp(kDay0 + 240, 0)));
    EXPECT_EQ(list.ListView1->SelectedRows(), std::vector<int>{4});
    EXPECT_EQ(shownEvents, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(cleared, 0);
}

// Apply (Enter in a filter box, too) shows the one chosen vehicle anew only
// when it is not the one chosen before: showing it anew would store an axle
// edit the signal view holds for it.
TEST_F(VehicleList, ApplyShowsAVehicleOnlyWhenTheChoiceChanged) {
    list.addVehicles(setOf(minuteApartOnTwoLanes(6)));
    std::vector<int> shownEvents;
    list.OnVehicleSelect = [&](ui::TObject*, TVX_Vehicle v) { shownEvents.push_back((v.ts.sec() - kDay0) / 60); };
    list.ListView1->SetSelected(4, true);
    ASSERT_EQ(shownEvents, std::vector<int>{4});
    shownEvents.clear();

    list.ieLaneLT->SetText("1");
    apply();
    EXPECT_EQ(rowSeconds(), (std::vector<int>{0, 120, 240}));
    EXPECT_EQ(list.selectedVehicles().at(0)->ts.sec(), kDay0 + 240);
    list.btnClearClick(list.btnClear);
    EXPECT_EQ(list.selectedVehicles().at(0)->ts.sec(), kDay0 + 240);
    EXPECT_TRUE(shownEvents.empty());
    // A sort by a column still shows it: nothing else tells the owner that
    // its row moved.
    list.ListView1ColumnClick(nullptr, 1);
    EXPECT_EQ(shownEvents, std::vector<int>{4});

    // Two chosen, the filter leaves one: that one is now the choice.
    shownEvents.clear();
    list.ListView1->SetSelected(1, true);
    ASSERT_EQ(list.ListView1->SelCount(), 2);
    shownEvents.clear();
    list.ieLaneLT->SetText("1");
    apply();
    EXPECT_EQ(shownEvents, std::vector<int>{4});
}
}  // namespace

}  // namespace frames_vehicle_list_test
