/*
 * Tests the list view's in-place cell editor by driving a shown form with simulated mouse and
 * keyboard input. The fixture builds a three-column, three-row list inside a form, shows it and
 * makes the form the active window. Its helpers turn a (row, column) into a viewport point for
 * double-clicks, or send keys to the editor, and process pending events after each one so the list
 * reacts before the next check. The tests cover where the editor opens and when it refuses, the
 * ways an edit ends and stores its text, Tab navigation, and how rejected text and items are
 * marked.
 */
#include "components/EditListView.h"

#include "platform/ui/ui_forms.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace edit_list_view_test {

namespace {

class EditListViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<ui::TForm>();
        form->resize(400, 240);
        list = new TEditListView(form.get());
        list->setGeometry(10, 10, 360, 200);
        // Three 80-pixel columns, so the header is 240 pixels long.
        for (const char* heading : {"Name", "Value", "Unit"}) list->AddColumn(heading, 80);
        for (int r = 0; r < 3; ++r) {
            ui::TListItem* item = list->AddItem();
            item->Caption = "axle" + std::to_string(r + 1);
            // The caption is column 0 and SubItems hold columns 1 and 2, so row 1 reads "axle2",
            // "20", "kN".
            item->SubItems = {std::to_string(10 * (r + 1)), "kN"};
        }
        form->show();
        // The form is activated and events are drained so that focus and keyboard input reach the
        // editor once a test opens it.
        QApplication::setActiveWindow(form.get());
        ui_test::ProcessEvents();
    }
    // The middle of a cell in the list view's viewport.
    QPoint cellPoint(int row, int column) const {
        // SubItemRect is in the list's own coordinates, so its centre is mapped into the viewport,
        // which is the widget that receives the mouse events.
        const ui::TRect r = list->SubItemRect(row, column);
        return list->viewport()->mapFrom(list, QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
    }
    void doubleClick(int row, int column) { doubleClickAt(cellPoint(row, column)); }
    void doubleClickAt(QPoint p) {
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, p);
        ui_test::ProcessEvents();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
        // Keys go straight to the editor widget, so Editor() must not be null here, even after an
        // edit has ended.
        QTest::keyClick(list->Editor(), k, modifiers);
        ui_test::ProcessEvents();
    }
    std::unique_ptr<ui::TForm> form;
    TEditListView* list = nullptr;
};

TEST_F(EditListViewTest, DoubleClickOpensTheEditorOverTheCell) {
    doubleClick(1, 1);
    ASSERT_TRUE(list->Editing());
    TCellEditor* editor = list->Editor();
    // The editor belongs to the form, not the list, so its box is the cell shifted by the list's
    // (10, 10) position plus a further 2 pixels on each axis.
    EXPECT_EQ(editor->parentWidget(), form.get());
    EXPECT_EQ(editor->Text(), "20");
    const ui::TRect cell = list->SubItemRect(1, 1);
    EXPECT_EQ(editor->geometry(), QRect(cell.Left + 10 + 2, cell.Top + 10 + 2, cell.Width(), cell.Height()));
    // Column 0 takes the whole row's box.
    list->endEdit();
    ASSERT_TRUE(list->editCell(0, 0));
    // For column 0 the editor spans the full header length, here 240, rather than the 80-pixel
    // column.
    EXPECT_EQ(list->Editor()->width(), list->Header()->length());
    list->endEdit();
}

TEST_F(EditListViewTest, NothingOpensWhereNothingMayBeEdited) {
    list->ReadOnly = true;
    doubleClick(0, 1);
    EXPECT_FALSE(list->Editing());
    list->ReadOnly = false;
    // Right of the last column.
    const QPoint right(list->Header()->length() + 20, cellPoint(0, 0).y());
    EXPECT_EQ(list->ColumnAt(list->viewport()->mapTo(list, right).x()), -1);
    doubleClickAt(right);
    EXPECT_FALSE(list->Editing());
    // A disabled cell, a row or column that is not there.
    list->OnCellEnabled = [](ui::TObject*, int, int column) { return column != 2; };
    EXPECT_FALSE(list->editCell(0, 2));
    EXPECT_FALSE(list->editCell(3, 0));
    EXPECT_FALSE(list->editCell(0, -1));
    // Row 2 keeps only column 1, so column 2 has no sub-item and is refused even with no callback
    // set.
    list->Item(2)->SubItems.resize(1);
    list->OnCellEnabled = nullptr;
    EXPECT_FALSE(list->editCell(2, 2));
    EXPECT_FALSE(list->Editing());
}

TEST_F(EditListViewTest, EnterAndEscapeBothStore) {
    std::vector<std::string> changed;
    // SubItems[0] is column 1, the column that both edits below change.
    list->OnChange = [&](ui::TObject*, ui::TListItem* item, TItemChange change) {
        EXPECT_EQ(change, ctText);
        changed.push_back(item->SubItems[0]);
    };
    doubleClick(0, 1);
    list->Editor()->selectAll();
    QTest::keyClicks(list->Editor(), "12.5");
    // Escape ends the edit and keeps the typed text instead of discarding it.
    key(Qt::Key_Escape);
    EXPECT_FALSE(list->Editing());
    EXPECT_FALSE(list->Editor()->isVisible());
    EXPECT_EQ(list->Item(0)->SubItems[0], "12.5");
    doubleClick(1, 1);
    list->Editor()->selectAll();
    QTest::keyClicks(list->Editor(), "7");
    key(Qt::Key_Return);
    EXPECT_EQ(list->Item(1)->SubItems[0], "7");
    EXPECT_EQ(changed, (std::vector<std::string>{"12.5", "7"}));
    // Opening another cell stores the one still open.
    ASSERT_TRUE(list->editCell(2, 1));
    list->Editor()->SetText("8");
    ASSERT_TRUE(list->editCell(0, 2));
    EXPECT_EQ(list->Item(2)->SubItems[0], "8");
}

TEST_F(EditListViewTest, TabMovesAlongTheRowAndEndsAtItsEnds) {
    // Column 1 is disabled, so Tab from column 0 jumps to column 2, and Shift+Tab from column 2
    // jumps back to column 0.
    list->OnCellEnabled = [](ui::TObject*, int, int column) { return column != 1; };
    ASSERT_TRUE(list->editCell(1, 0));
    key(Qt::Key_Tab);  // skips the disabled column
    ASSERT_TRUE(list->Editing());
    EXPECT_EQ(list->Editor()->Text(), "kN");
    key(Qt::Key_Tab);  // the last editable cell: the edit ends
    EXPECT_FALSE(list->Editing());
    ASSERT_TRUE(list->editCell(1, 2));
    key(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_TRUE(list->Editing());
    EXPECT_EQ(list->Editor()->Text(), "axle2");
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_FALSE(list->Editing());
}

TEST_F(EditListViewTest, LeavingTheEditorStores) {
    // A second focusable control, so focus can leave the editor.
    auto* other = new ui::TEdit(form.get());
    other->show();
    ASSERT_TRUE(list->editCell(1, 2));
    list->Editor()->SetText("t");
    other->setFocus(Qt::MouseFocusReason);
    ui_test::ProcessEvents();
    EXPECT_FALSE(list->Editing());
    EXPECT_EQ(list->Item(1)->SubItems[1], "t");
}

TEST_F(EditListViewTest, ScrollingEndsTheEdit) {
    // With 33 rows in a 200-pixel list, the vertical scroll bar has room to move.
    for (int r = 0; r < 30; ++r) {
        ui::TListItem* item = list->AddItem();
        item->Caption = "more";
        item->SubItems = {"1", "kN"};
    }
    ASSERT_TRUE(list->editCell(0, 1));
    list->Editor()->SetText("99");
    list->verticalScrollBar()->setValue(5);
    EXPECT_FALSE(list->Editing());
    EXPECT_EQ(list->Item(0)->SubItems[0], "99");
}

TEST_F(EditListViewTest, RejectedTextsAreRed) {
    // Values must be digits only.
    list->OnCellValidate = [](ui::TObject*, const std::string& text, int, int column) {
        return column != 1 || (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos);
    };
    // An 8x8 green image; it becomes image 0, which marks invalid rows.
    QImage mark(8, 8, QImage::Format_RGB32);
    mark.fill(QColor(0, 128, 0));
    list->SmallImages = {mark};
    doubleClick(2, 1);
    ASSERT_TRUE(list->Editing());
    const auto editorColor = [&] { return ui::FromQColor(list->Editor()->palette().color(list->Editor()->backgroundRole())); };
    EXPECT_NE(editorColor(), ui::clRed);  // "30" is valid
    // No selectAll first, so the text becomes "30x", which the validator rejects.
    QTest::keyClicks(list->Editor(), "x");
    EXPECT_EQ(editorColor(), ui::clRed);
    key(Qt::Key_Return);
    // The rejected text is still stored, and its row gets image 0 while valid rows get -1.
    EXPECT_EQ(list->Item(2)->SubItems[0], "30x");
    EXPECT_EQ(list->ItemImageIndex(2), 0);
    EXPECT_EQ(list->ItemImageIndex(0), -1);
    list->SmallImages.clear();
    // With no images there is nothing to point at, so even the invalid row gets -1.
    EXPECT_EQ(list->ItemImageIndex(2), -1);
    list->SmallImages = {mark};
    // A failing item check marks row 0 even though none of its cells are rejected.
    list->OnItemValidate = [](ui::TObject*, ui::TListItem* item) { return item->Caption != "axle1"; };
    EXPECT_EQ(list->ItemImageIndex(0), 0);
    list->OnItemValidate = nullptr;

    // What the user sees: red text in the cell, the mark before the row's caption.
    list->ClearSelection();
    const QImage shot = ui_test::Grab(*list);
    const ui::TRect cell = list->SubItemRect(2, 1);
    int red = 0;
    for (int y = cell.Top; y < cell.Bottom; ++y)
        for (int x = cell.Left; x < cell.Right; ++x) {
            const ui::TColor c = ui_test::PixelAt(shot, x, y);
            // Counts pixels whose low byte is high and whose next two bytes are low, the channel
            // layout this test treats as red.
            if ((c & 0xFF) > 150 && ((c >> 8) & 0xFF) < 100 && ((c >> 16) & 0xFF) < 100) ++red;
        }
    EXPECT_GT(red, 5);
    const ui::TRect caption = list->SubItemRect(2, 0);
    // Four pixels into the caption at mid-height lies the mark, filled with 0x008000.
    EXPECT_EQ(ui_test::PixelAt(shot, caption.Left + 4, (caption.Top + caption.Bottom) / 2), 0x008000);
    const ui::TRect validCaption = list->SubItemRect(0, 0);
    EXPECT_NE(ui_test::PixelAt(shot, validCaption.Left + 4, (validCaption.Top + validCaption.Bottom) / 2), 0x008000);
}

}  // namespace

}  // namespace edit_list_view_test
