#include "platform/ui/ui_listview.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ui_listview_test {

using namespace ui;

namespace {

// A list view in owner-data mode over `rows` rows that records every row it
// is asked for.
struct OwnerList {
    TListView view{nullptr, true};
    std::set<int> asked;
    int calls = 0;
    std::vector<std::string> names;  // when set, row texts come from here

    explicit OwnerList(int rows) {
        view.AddColumn("#", 60, taRightJustify);
        view.AddColumn("Time", 140);
        view.AddColumn("GVW", 60, taRightJustify);
        view.SetGridLines(true);
        view.OnData = [this](TObject* sender, TListItem* item) {
            EXPECT_EQ(sender, &view);
            ++calls;
            asked.insert(item->Index);
            item->Caption = std::to_string(item->Index + 1);
            item->SubItems = {names.empty() ? "t" + std::to_string(item->Index) : names[item->Index], "1.5"};
        };
        view.resize(400, 300);
        view.SetItemCount(rows);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        Settle();
    }
    void Settle() {
        ui_test::ProcessEvents();
        view.viewport()->repaint();
    }
    // Every row asked for since the last call lies on the screen.
    void ExpectOnlyVisibleAsked(const char* what) {
        const int top = view.TopIndex(), rows = view.VisibleRowCount();
        ASSERT_FALSE(asked.empty()) << what;
        EXPECT_GE(*asked.begin(), top - 1) << what;  // a row cut at the top edge
        EXPECT_LE(*asked.rbegin(), top + rows + 1) << what;
        EXPECT_LE(calls, rows + 2) << what;
        asked.clear();
        calls = 0;
    }
    std::string Cell(int row, int column) {
        return view.CellText(row, column);
    }
};

}  // namespace

TEST(OwnerDataList, AsksOnlyForVisibleRowsOfAMillion) {
    OwnerList list(1000000);
    EXPECT_EQ(list.view.ItemCount(), 1000000);
    list.ExpectOnlyVisibleAsked("open");

    list.view.verticalScrollBar()->setValue(500000);
    list.Settle();
    EXPECT_NEAR(list.view.TopIndex(), 500000, 1);
    list.ExpectOnlyVisibleAsked("scroll");

    list.view.SetSelected(999999, true);
    list.view.EnsureVisible(999999);
    list.Settle();
    EXPECT_TRUE(list.view.IsSelected(999999));
    list.ExpectOnlyVisibleAsked("select last");

    list.view.SetItemCount(2000000);
    list.Settle();
    list.ExpectOnlyVisibleAsked("grow");
    list.view.SetItemCount(10);
    list.Settle();
    EXPECT_EQ(list.view.ItemCount(), 10);
    list.ExpectOnlyVisibleAsked("shrink");
}

// A list that grows a row at a time, as the log does: the row bar comes the
// moment the rows overflow and goes when they fit again, the header spanning
// the rows beside it, with no layout left queued for every row added.
TEST(OwnerDataList, GrowingRowByRowShowsTheBarAtOnceAndQueuesNoLayoutPerRow) {
    OwnerList list(0);
    const int fit = list.view.VisibleRowCount();
    const auto expectLaidOut = [&](int rows) {
        QScrollBar* bar = list.view.verticalScrollBar();
        EXPECT_EQ(bar->isVisibleTo(&list.view), rows > fit) << rows;
        EXPECT_EQ(bar->maximum(), std::max(0, rows - fit)) << rows;
        EXPECT_EQ(list.view.Header()->width(), list.view.viewport()->width()) << rows;
        // The rows stop short of the bar (its place is in its own container).
        if (rows > fit) {
            EXPECT_LT(list.view.viewport()->geometry().right(), bar->mapTo(&list.view, QPoint(0, 0)).x()) << rows;
        }
    };
    for (int rows = 1; rows <= fit + 40; ++rows) {
        list.view.SetItemCount(rows);
        expectLaidOut(rows);
    }

    // What is still queued now would run once the command returns.
    struct Counter : QObject {
        int calls = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            calls += e->type() == QEvent::MetaCall;
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    QCoreApplication::sendPostedEvents();
    qApp->removeEventFilter(&counter);
    EXPECT_LT(counter.calls, 5);

    for (const int rows : {fit + 1, fit, 1, 0}) {
        list.view.SetItemCount(rows);
        expectLaidOut(rows);
    }
}

TEST(OwnerDataList, SelectionByCodeFiresSelectItemUnlessDetached) {
    OwnerList list(100);
    std::vector<std::pair<int, bool>> events;
    list.view.OnSelectItem = [&](TObject*, TListItem* item, bool selected) {
        events.push_back({item->Index, selected});
        EXPECT_EQ(item->Caption, std::to_string(item->Index + 1));  // the row's own texts
    };
    list.view.SetSelected(3, true);
    list.view.SetSelected(5, true);  // single selection moves
    EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{3, true}, {3, false}, {5, true}}));
    EXPECT_EQ(list.view.Selected(), 5);

    events.clear();
    const TLVSelectItemEvent saved = list.view.OnSelectItem;
    list.view.OnSelectItem = nullptr;  // as the views do around their own selection
    list.view.ClearSelection();
    list.view.SetSelected(7, true);
    list.view.SetItemFocused(7);
    list.view.OnSelectItem = saved;
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(list.view.Selected(), 7);
    EXPECT_EQ(list.view.ItemFocused(), 7);

    list.view.SetMultiSelect(true);
    list.view.SetSelected(9, true);
    list.view.SetSelected(2, true);
    EXPECT_EQ(list.view.SelectedRows(), (std::vector<int>{2, 7, 9}));
    EXPECT_EQ(list.view.SelCount(), 3);
    list.view.SetSelected(7, false);
    EXPECT_EQ(list.view.SelectedRows(), (std::vector<int>{2, 9}));
    EXPECT_EQ(events.back(), (std::pair<int, bool>{7, false}));
}

TEST(OwnerDataList, SelectionStaysOnItsRowAcrossAReSort) {
    OwnerList list(0);
    list.names = {"d", "a", "c", "b"};
    list.view.SetItemCount(4);
    list.view.SetSelected(1, true);
    int selectEvents = 0;
    list.view.OnSelectItem = [&](TObject*, TListItem*, bool) { ++selectEvents; };
    EXPECT_EQ(list.Cell(1, 1), "a");
    std::sort(list.names.begin(), list.names.end());
    list.view.DataChanged();  // a re-sort is changed data
    EXPECT_EQ(list.Cell(1, 1), "b");
    EXPECT_EQ(list.view.Selected(), 1);
    EXPECT_EQ(selectEvents, 0);
    // Fewer rows keep the selection of the rows that remain.
    list.view.SetItemCount(3);
    EXPECT_EQ(list.view.Selected(), 1);
}

TEST(OwnerDataList, ColumnsClicksHitTestAndMeasures) {
    OwnerList list(50);
    EXPECT_EQ(list.view.ColumnCount(), 3);
    EXPECT_EQ(list.view.Column(1).Caption, "Time");
    EXPECT_EQ(list.view.Header()->model()->headerData(2, Qt::Horizontal).toString().toStdString(), "GVW");
    EXPECT_EQ(list.view.ColumnWidth(1), 140);
    list.view.SetColumnWidth(1, 90);
    EXPECT_EQ(list.view.ColumnWidth(1), 90);
    list.view.SetColumnWidth(7, 90);  // no such column: ignored
    EXPECT_EQ(list.view.Column(0).Alignment, taRightJustify);
    EXPECT_TRUE(list.view.GridLines());

    std::vector<int> clicked;
    std::vector<std::pair<int, TPoint>> rightClicked;
    list.view.OnColumnClick = [&](TObject*, int column) { clicked.push_back(column); };
    list.view.OnColumnRightClick = [&](TObject*, int column, TPoint p) { rightClicked.push_back({column, p}); };
    QHeaderView* header = list.view.Header();
    const QPoint onTime(header->sectionViewportPosition(1) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onTime);
    QTest::mouseClick(header->viewport(), Qt::RightButton, {}, onTime);
    EXPECT_EQ(clicked, (std::vector<int>{1}));
    ASSERT_EQ(rightClicked.size(), 1u);
    EXPECT_EQ(rightClicked[0].first, 1);
    EXPECT_EQ(rightClicked[0].second, Point(onTime.x(), onTime.y()));

    // Hit test and cell boxes in the control's coordinates.
    const TRect cell = list.view.SubItemRect(2, 1);
    EXPECT_EQ(list.view.HitTest(cell.Left + 2, cell.Top + 2), 2);
    EXPECT_EQ(list.view.HitTest(cell.Left + 2, 1), -1);  // on the heading
    EXPECT_GE(cell.Top, header->height());
    EXPECT_EQ(cell.Width(), 90);

    int doubles = 0;
    list.view.OnDblClick = [&](TObject*) { ++doubles; };
    QTest::mouseDClick(list.view.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(doubles, 1);

    EXPECT_GT(list.view.StringWidth("abc"), 0);
    EXPECT_LT(list.view.StringWidth("abc"), list.view.StringWidth("abcdef"));
    list.view.EnsureVisible(40);
    EXPECT_LE(list.view.TopIndex(), 40);
    EXPECT_LT(40, list.view.TopIndex() + list.view.VisibleRowCount());
}

TEST(PlainList, ItemsOwnTheirDataAndAnnounceTheirDeletion) {
    TListView view;
    view.AddColumn("Time", 120);
    view.AddColumn("Text", 200);
    int payload[3] = {10, 20, 30};
    for (int i = 0; i < 3; ++i) {
        TListItem* item = view.AddItem();
        item->Caption = "12:00:0" + std::to_string(i);
        item->SubItems = {"record " + std::to_string(i)};
        item->Data = &payload[i];
    }
    EXPECT_EQ(view.ItemCount(), 3);
    EXPECT_EQ(view.CellText(2, 1), "record 2");
    std::vector<int> deleted;
    view.OnDeletion = [&](TObject*, TListItem* item) { deleted.push_back(*static_cast<int*>(item->Data)); };
    view.DeleteItem(1);
    EXPECT_EQ(deleted, (std::vector<int>{20}));
    EXPECT_EQ(view.Item(1)->Index, 1);
    EXPECT_EQ(view.Item(1)->Caption, "12:00:02");
    view.SetSelected(1, true);
    EXPECT_EQ(view.Selected(), 1);
    view.ClearItems();
    EXPECT_EQ(deleted, (std::vector<int>{20, 10, 30}));
    EXPECT_EQ(view.ItemCount(), 0);
    EXPECT_EQ(view.Item(0), nullptr);
}

TEST(OwnerDataList, MouseAndKeysSelectRows) {
    OwnerList list(100);
    list.view.SetMultiSelect(true);
    std::vector<std::pair<int, bool>> events;
    list.view.OnSelectItem = [&](TObject*, TListItem* item, bool selected) { events.push_back({item->Index, selected}); };
    const auto at = [&](int row) {
        const TRect r = list.view.SubItemRect(row, 1);
        return list.view.viewport()->mapFrom(&list.view, QPoint(r.Left + 3, r.Top + 3));
    };
    QWidget* port = list.view.viewport();
    QTest::mouseClick(port, Qt::LeftButton, {}, at(2));
    QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier, at(4));
    EXPECT_EQ(list.view.SelectedRows(), (std::vector<int>{2, 3, 4}));
    QTest::mouseClick(port, Qt::LeftButton, Qt::ControlModifier, at(3));
    EXPECT_EQ(list.view.SelectedRows(), (std::vector<int>{2, 4}));
    QTest::mouseClick(port, Qt::RightButton, {}, at(4));  // keeps the selection it falls into
    EXPECT_EQ(list.view.SelectedRows(), (std::vector<int>{2, 4}));
    EXPECT_EQ(list.view.ItemFocused(), 4);
    QTest::keyClick(&list.view, Qt::Key_Down);
    EXPECT_EQ(list.view.SelectedRows(), (std::vector<int>{5}));
    QTest::keyClick(&list.view, Qt::Key_End);
    EXPECT_EQ(list.view.SelectedRows(), (std::vector<int>{99}));
    EXPECT_LE(list.view.TopIndex(), 99);
    EXPECT_GT(list.view.TopIndex() + list.view.VisibleRowCount(), 99);
    EXPECT_EQ(events.front(), (std::pair<int, bool>{2, true}));
    EXPECT_EQ(events.back(), (std::pair<int, bool>{99, true}));
}

// The chosen row the user sees stays in sight when the list grows shorter
// beneath it; a list scrolled away from it is left where the user put it.
TEST(OwnerDataList, AShorterListKeepsTheChosenRowInSightWhereItWasShown) {
    OwnerList list(100);
    if (!ui_test::Activate(list.view)) GTEST_SKIP() << "this display activates no windows";
    QTest::mouseClick(list.view.viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    ASSERT_EQ(QApplication::focusWidget(), &list.view);
    ui_test::KeyToFocus(Qt::Key_End);
    ASSERT_EQ(list.view.ItemFocused(), 99);
    const auto inSight = [&](int row) {
        return list.view.TopIndex() <= row && row < list.view.TopIndex() + list.view.VisibleRowCount();
    };
    ASSERT_TRUE(inSight(99));
    list.view.resize(400, 200);
    list.Settle();
    EXPECT_TRUE(inSight(99)) << "top " << list.view.TopIndex();

    // In the middle, at the lower edge.
    list.view.resize(400, 300);
    list.Settle();
    ui_test::KeyToFocus(Qt::Key_Home);
    ui_test::KeyToFocus(Qt::Key_PageDown);
    ui_test::KeyToFocus(Qt::Key_PageDown);
    const int chosen = list.view.ItemFocused(), top = list.view.TopIndex();
    ASSERT_TRUE(inSight(chosen));
    ASSERT_GT(chosen, top + 5);
    list.view.resize(400, 180);
    list.Settle();
    EXPECT_TRUE(inSight(chosen)) << "top " << list.view.TopIndex();
    EXPECT_GT(list.view.TopIndex(), top);

    // Paged back to the top with the bar, away from the chosen row.
    QScrollBar* bar = list.view.verticalScrollBar();
    for (int i = 0; i < 40 && list.view.TopIndex() > 0; ++i)
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->width() + 3));
    ASSERT_EQ(list.view.TopIndex(), 0);
    ASSERT_FALSE(inSight(chosen));
    list.view.resize(400, 120);
    list.Settle();
    EXPECT_EQ(list.view.TopIndex(), 0);
}

TEST(OwnerDataList, ShowsRightAlignedTextAndTheSelectionWithoutFocus) {
    OwnerList list(20);
    list.view.SetSelected(1, true);
    // The focus is not on the list: it is in the window the user works in.
    QLineEdit elsewhere;
    if (!ui_test::Activate(elsewhere)) GTEST_SKIP() << "this display activates no windows";
    elsewhere.setFocus();
    ui_test::ProcessEvents();
    ASSERT_FALSE(list.view.hasFocus());
    const QImage shown = ui_test::Grab(list.view);
    const TRect selectedCell = list.view.SubItemRect(1, 1), plainCell = list.view.SubItemRect(3, 1);
    const TColor highlight = FromQColor(list.view.palette().color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(ui_test::PixelAt(shown, selectedCell.Right - 2, selectedCell.Top + 1), highlight);
    EXPECT_NE(ui_test::PixelAt(shown, plainCell.Right - 2, plainCell.Top + 1), highlight);
    // The "#" column is right-aligned: its ink sits at the right of the cell.
    const TRect number = list.view.SubItemRect(3, 0);
    const TColor background = ui_test::PixelAt(shown, number.Left + 1, number.Top + 1);
    int leftmost = number.Right, rightmost = number.Left;
    for (int y = number.Top; y < number.Bottom - 1; ++y)
        for (int x = number.Left; x < number.Right - 1; ++x)
            if (ui_test::PixelAt(shown, x, y) != background) {
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
    EXPECT_GT(leftmost, number.Left + number.Width() / 2);
    EXPECT_GE(rightmost, number.Right - 8);
}

// One key press or click that chooses or leaves a range of rows is one
// choice: told once, for the row the focus lands on, whatever the range's
// size; a row Ctrl+clicked in or out is told as before, and so is one row
// chosen in place of another.
TEST(OwnerDataList, ARangeChosenOrLeftByOneKeyOrClickIsToldOnce) {
    constexpr int kRows = 100000, kMiddle = 50000;
    OwnerList list(kRows);
    list.view.SetMultiSelect(true);
    std::vector<std::pair<int, bool>> events;
    list.view.OnSelectItem = [&](TObject*, TListItem* item, bool selected) { events.push_back({item->Index, selected}); };
    QWidget* port = list.view.viewport();
    const auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
        list.view.EnsureVisible(row);
        const TRect r = list.view.SubItemRect(row, 1);
        QTest::mouseClick(port, Qt::LeftButton, modifiers, port->mapFrom(&list.view, QPoint(r.Left + 3, r.Top + 3)));
    };
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers) {
        return [&, k, modifiers] { QTest::keyClick(&list.view, k, modifiers); };
    };
    const int page = list.view.VisibleRowCount();
    using Told = std::vector<std::pair<int, bool>>;
    const struct {
        const char* what;
        std::function<void()> act;
        int first, last;  // the selection, every row from first to last
        int focus;
        Told told;
    } steps[] = {
        {"a click", [&] { click(kMiddle, {}); }, kMiddle, kMiddle, kMiddle, {{kMiddle, true}}},
        {"Shift+End", key(Qt::Key_End, Qt::ShiftModifier), kMiddle, kRows - 1, kRows - 1, {{kRows - 1, true}}},
        {"Shift+Home", key(Qt::Key_Home, Qt::ShiftModifier), 0, kMiddle, 0, {{0, true}}},
        {"Shift+PageDown", key(Qt::Key_PageDown, Qt::ShiftModifier), page, kMiddle, page, {{page, true}}},
        {"Shift+PageUp", key(Qt::Key_PageUp, Qt::ShiftModifier), 0, kMiddle, 0, {{0, true}}},
        {"Shift+click", [&] { click(kMiddle + 3, Qt::ShiftModifier); }, kMiddle, kMiddle + 3, kMiddle + 3,
         {{kMiddle + 3, true}}},
        {"a click in the range", [&] { click(kMiddle + 1, {}); }, kMiddle + 1, kMiddle + 1, kMiddle + 1,
         {{kMiddle + 1, true}}},
        {"Down, one row for another", key(Qt::Key_Down, {}), kMiddle + 2, kMiddle + 2, kMiddle + 2,
         {{kMiddle + 1, false}, {kMiddle + 2, true}}},
        {"Shift+Up, one row more", key(Qt::Key_Up, Qt::ShiftModifier), kMiddle + 1, kMiddle + 2, kMiddle + 1,
         {{kMiddle + 1, true}}},
        // Two rows in, two rows out: the row left is not told on its own.
        {"Shift+click moving the range past its anchor", [&] { click(kMiddle + 3, Qt::ShiftModifier); },
         kMiddle + 2, kMiddle + 3, kMiddle + 3, {{kMiddle + 3, true}}},
        {"Shift+Home again", key(Qt::Key_Home, Qt::ShiftModifier), 0, kMiddle + 2, 0, {{0, true}}},
        {"Shift+End past the anchor", key(Qt::Key_End, Qt::ShiftModifier), kMiddle + 2, kRows - 1,
         kRows - 1, {{kRows - 1, true}}},
        {"Shift+click on the anchor", [&] { click(kMiddle + 2, Qt::ShiftModifier); }, kMiddle + 2, kMiddle + 2,
         kMiddle + 2, {{kMiddle + 2, true}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        events.clear();
        step.act();
        EXPECT_EQ(events, step.told);
        EXPECT_EQ(list.view.SelCount(), step.last - step.first + 1);
        EXPECT_EQ(list.view.Selected(), step.first);
        EXPECT_TRUE(list.view.IsSelected(step.last));
        EXPECT_EQ(list.view.ItemFocused(), step.focus);
        EXPECT_GE(step.focus, list.view.TopIndex());
        EXPECT_LT(step.focus, list.view.TopIndex() + list.view.VisibleRowCount());
    }

    // Ctrl+click takes a row of a range out and puts it back, each told alone.
    QTest::keyClick(&list.view, Qt::Key_End, Qt::ShiftModifier);
    events.clear();
    click(kMiddle + 10, Qt::ControlModifier);
    EXPECT_EQ(events, (Told{{kMiddle + 10, false}}));
    EXPECT_EQ(list.view.SelCount(), kRows - kMiddle - 3);
    click(kMiddle + 10, Qt::ControlModifier);
    EXPECT_EQ(events, (Told{{kMiddle + 10, false}, {kMiddle + 10, true}}));
    EXPECT_EQ(list.view.SelCount(), kRows - kMiddle - 2);
    // Cleared by code: once, for the focused row, as it now stands.
    events.clear();
    list.view.ClearSelection();
    EXPECT_EQ(events, (Told{{kMiddle + 10, false}}));
    EXPECT_EQ(list.view.SelCount(), 0);
    // A selection set by code around no focused row names its first row.
    list.view.SetItemFocused(-1);
    events.clear();
    list.view.SetSelectedRows(ui::TRowRuns::Range(7, 10));
    EXPECT_EQ(events, (Told{{7, true}}));
}

}  // namespace ui_listview_test
