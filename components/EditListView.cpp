/*
 * Edits the cells of a report list in place. A double click maps the last press position to a row
 * and a column. editCell checks the owner's callbacks and lays a TCellEditor over that cell.
 * endEdit writes the text back into the item and fires OnChange. The editor passes each key to
 * editKeyPress first, so Return and Escape close the cell and Tab moves along the row. editRow and
 * editColumn hold the open cell and are -1 when none is open. Painting draws over the list the
 * texts OnCellValidate rejects, plus the marker image of a row that fails.
 */
#include "components/EditListView.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

// The inset is taken from both sides of a cell before the redrawn text is elided to the width that
// is left.
constexpr int kCellMargin = 3;  // as the list draws its texts

}  // namespace

bool TCellEditor::event(QEvent* e)
{
    // Tab would move the focus before the key reached the editor.
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        // Shift+Tab arrives as Key_Backtab. Both are handed straight to keyPressEvent and reported
        // as handled, so the focus chain never sees them.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return TEdit::event(e);
}

void TCellEditor::keyPressEvent(QKeyEvent* e)
{
    // Backtab reaches OnKeyPress as VK_TAB with ssShift added below, so the handler deals with a
    // single Tab key in two shift states.
    int code = e->key() == Qt::Key_Backtab ? ui::VK_TAB : ui::VirtualKeyOf(e->key());
    ui::TShiftState shift = ui::ShiftStateOf(e->modifiers());
    if (e->key() == Qt::Key_Backtab)
        shift |= ui::ssShift;
    if (OnKeyPress)
        ui::Guarded(OnKeyPress, code, shift);
    // A handler that set the code to 0 has consumed the key, and the line edit never receives it.
    if (code == 0)
        return;
    TEdit::keyPressEvent(e);
}

void TCellEditor::focusOutEvent(QFocusEvent* e)
{
    TEdit::focusOutEvent(e);
    // Leaving the editor for another control ends the edit; another window
    // becoming active (or the form going away) does not.
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason)
        ui::Fire(OnExit, this);
}

// The editor is a child of the list and stays hidden until editCell places it. Its exit and key
// callbacks lead back into this list.
TEditListView::TEditListView(QWidget* AOwner) : TListView(AOwner, false), editor(new TCellEditor(this))
{
    editor->hide();
    editor->OnExit = [this](ui::TObject*) { endEdit(); };
    editor->OnKeyPress = [this](int& key, ui::TShiftState shift) { editKeyPress(key, shift); };
    // A scroll of the list leaves the editor over the wrong cell.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
        ui::Connect(bar, &QScrollBar::valueChanged, this, [this](int) {
            if (Editing())
                endEdit();
        });
}

// With no OnCellValidate every text counts as valid. ok starts true, so a call through Guarded
// that gives no result leaves the text valid.
bool TEditListView::cellValid(const std::string& text, int row, int column) const
{
    if (!OnCellValidate)
        return true;
    bool ok = true;
    ui::Guarded([&] { ok = OnCellValidate(const_cast<TEditListView*>(this), text, row, column); });
    return ok;
}

void TEditListView::colorEditor()
{
    // This runs on each text change while a cell is open, so the editor turns red as soon as its
    // text is rejected and goes back to the window colour once it is accepted.
    editor->SetColor(cellValid(editor->Text(), editRow, editColumn) ? ui::clWindow : ui::clRed);
}

// Returns false for a read-only list, for a cell OnCellEnabled turns down, for a missing row, or
// for a column past the item's sub-items. Column 0 is the caption and column n is sub-item n-1. An
// item with 2 sub-items accepts columns 0 to 2.
bool TEditListView::editCell(int row, int column)
{
    if (ReadOnly)
        return false;
    if (OnCellEnabled) {
        bool enabled = true;
        ui::Guarded([&] { enabled = OnCellEnabled(this, row, column); });
        if (!enabled)
            return false;
    }
    ui::TListItem* item = Item(row);
    if (!item || column < 0 || column > static_cast<int>(item->SubItems.size()))
        return false;
    // A cell still open keeps what was typed in it.
    endEdit();
    ui::TRect cell = SubItemRect(row, column);
    // The caption's box is the whole row's.
    if (column == 0)
        cell.Right = cell.Left + Header()->length();
    // OnChange is cleared while the new text loads, so colorEditor does not validate it against
    // the previous cell's row and column. It is set again once those are updated.
    editor->OnChange = nullptr;
    editor->SetText(column == 0 ? item->Caption : item->SubItems[column - 1]);
    // In the parent, the list's position is added so that the cell box, measured in the list,
    // lands at the same place.
    editor->setParent(parentWidget() ? parentWidget() : this);
    const QPoint origin = parentWidget() ? pos() : QPoint(0, 0);
    editor->setGeometry(cell.Left + origin.x() + 2, cell.Top + origin.y() + 2, cell.Width(), cell.Height());
    originalText = editor->Text();
    editColumn = column;
    editRow = row;
    colorEditor();
    editor->OnChange = [this](ui::TObject*) { colorEditor(); };
    editor->show();
    editor->raise();
    editor->setFocus();
    return true;
}

void TEditListView::endEdit()
{
    if (!Editing())
        return;
    // The cell is marked closed before anything else, so Editing() is already false while the
    // editor hides and OnChange runs. A focus-out or a nested endEdit at that point returns at
    // once.
    const int row = editRow, column = editColumn;
    editRow = editColumn = -1;
    ui::TListItem* item = Item(row);
    const std::string text = editor->Text();
    if (item) {
        if (column == 0)
            item->Caption = text;
        else {
            // A column past the stored sub-items first grows the list with empty strings. Writing
            // column 3 of an item with one sub-item resizes SubItems to 3 and fills index 2.
            if (static_cast<int>(item->SubItems.size()) < column)
                item->SubItems.resize(column);
            item->SubItems[column - 1] = text;
        }
    }
    editor->OnChange = nullptr;
    editor->hide();
    DataChanged();
    if (item)
        ui::Fire(OnChange, this, item, ctText);
}

void TEditListView::editKeyPress(int& Key, ui::TShiftState Shift)
{
    if (Key == ui::VK_RETURN || Key == ui::VK_ESCAPE) {
        // Escape stores the text too.
        endEdit();
        Key = 0;
    } else if (Key == ui::VK_TAB) {
        // The row and column are copied because endEdit resets them to -1. Tab opens the nearest
        // later column (Shift+Tab the nearest earlier one) that editCell accepts. With 4 columns
        // and column 2 disabled, Tab from column 1 opens column 3. If no column accepts, no cell
        // stays open.
        const int row = editRow, column = editColumn;
        endEdit();
        if (Shift & ui::ssShift) {
            for (int c = column - 1; c >= 0; --c)
                if (editCell(row, c))
                    break;
        } else {
            for (int c = column + 1; c < ColumnCount(); ++c)
                if (editCell(row, c))
                    break;
        }
        Key = 0;
    }
}

int TEditListView::ColumnAt(int x) const
{
    // x is moved into viewport coordinates and the horizontal scroll is added, then the column
    // widths are summed until they pass it. For widths 100 and 80 with no scroll, x 150 gives 100
    // and then 180 > 150, so column 1.
    const int content = viewport()->mapFrom(this, QPoint(x, 0)).x() + horizontalScrollBar()->value();
    int right = 0;
    for (int column = 0; column < ColumnCount(); ++column) {
        right += ColumnWidth(column);
        if (right > content)
            return column;
    }
    return -1;
}

void TEditListView::mousePressEvent(QMouseEvent* event)
{
    TListView::mousePressEvent(event);
    // The press position is kept in control coordinates, as ColumnAt expects, for the double click
    // that follows.
    const QPoint at = viewport()->mapTo(this, event->position().toPoint());
    mouseX = at.x();
    mouseY = at.y();
}

void TEditListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    TListView::mouseDoubleClickEvent(event);
    // Row and column come from the last press, not from the double-click event. A point right of
    // the last column gives -1, which editCell refuses.
    const int row = HitTest(mouseX, mouseY);
    if (row >= 0)
        ui::Guarded([&] { editCell(row, ColumnAt(mouseX)); });
}

int TEditListView::ItemImageIndex(int row) const
{
    ui::TListItem* item = Item(row);
    if (SmallImages.empty() || !item)
        return -1;
    // Checking stops at the first rejected cell. OnItemValidate is asked only when every cell
    // passes.
    bool ok = cellValid(item->Caption, row, 0);
    for (std::size_t i = 0; ok && i < item->SubItems.size(); ++i)
        ok = cellValid(item->SubItems[i], row, static_cast<int>(i) + 1);
    if (ok && OnItemValidate)
        ui::Guarded([&] { ok = OnItemValidate(const_cast<TEditListView*>(this), item); });
    return ok ? -1 : 0;
}

void TEditListView::paintEvent(QPaintEvent* event)
{
    TListView::paintEvent(event);
    if (!OnCellValidate && SmallImages.empty())
        return;
    // Over the list's own drawing: rejected texts in red, and image 0 before
    // the caption of a row that holds one.
    QPainter painter(viewport());
    const int height = RowHeight(), top = TopIndex();
    // Only the visible rows are redrawn: the viewport height divided by the row height, plus one
    // for a partly shown row, capped at the item count. With rows 20 high, a viewport of 105, top
    // 10 and 50 items, last = min(50, 10+5+1) = 16.
    const int last = std::min(ItemCount(), top + viewport()->height() / height + 1);
    const QColor base = palette().color(QPalette::Base);
    const QColor highlight = palette().color(QPalette::Active, QPalette::Highlight);
    for (int row = top; row < last; ++row) {
        const ui::TListItem* item = Item(row);
        const int y = (row - top) * height;
        const int image = ItemImageIndex(row);
        for (int column = 0; column < ColumnCount(); ++column) {
            const std::string text = column == 0 ? item->Caption
                                     : column - 1 < static_cast<int>(item->SubItems.size()) ? item->SubItems[column - 1]
                                                                                            : std::string();
            // Columns past the item's sub-items have no text and are never validated.
            const bool invalid = OnCellValidate && (column == 0 || column - 1 < static_cast<int>(item->SubItems.size())) &&
                                 !cellValid(text, row, column);
            const bool marked = column == 0 && image == 0;
            if (!invalid && !marked)
                continue;
            QRect cell(Header()->sectionViewportPosition(column), y, Header()->sectionSize(column), height);
            // Inside the row's edges, where the focus frame is drawn.
            painter.fillRect(cell.adjusted(column == 0 ? 1 : 0, 1, 0, -1), IsSelected(row) ? highlight : base);
            if (marked) {
                const QImage& picture = SmallImages.front();
                painter.drawImage(QPoint(cell.left() + 1, y + (height - picture.height()) / 2), picture);
                // The caption text starts one pixel past the image.
                cell.setLeft(cell.left() + picture.width() + 1);
            }
            painter.setPen(invalid ? QColor(Qt::red) : palette().color(IsSelected(row) ? QPalette::HighlightedText : QPalette::Text));
            const QRect inner = cell.adjusted(kCellMargin, 0, -kCellMargin, 0);
            painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft,
                             painter.fontMetrics().elidedText(QString::fromStdString(text), Qt::ElideRight, inner.width()));
        }
    }
}
