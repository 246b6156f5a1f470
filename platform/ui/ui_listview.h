#pragma once
// The report-style list view.  In owner-data mode it is a view over the
// owner's rows: it keeps no items and no per-row state, and asks OnData for
// the texts of a row only when that row is painted, so a million rows cost
// what the visible ones cost.  Otherwise it owns its items.  Selection is
// by row number, kept as runs of rows: announcing changed data (a re-sort)
// keeps the selected row numbers, and the owner's rows coming or going
// under it (RowsRemoved, RowsInserted) shift it.

#include "platform/ui/ui_row_runs.h"
#include "platform/ui/ui_stdctrls.h"

#include <QAbstractScrollArea>
#include <QHeaderView>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ui {

class TListItem {
public:
    int Index = -1;
    std::string Caption;
    std::vector<std::string> SubItems;
    void* Data = nullptr;  // the owner's, never freed by the list
};

struct TListColumn {
    std::string Caption;
    int Width = 50;
    TAlignment Alignment = taLeftJustify;
};

using TLVOwnerDataEvent = std::function<void(TObject* Sender, TListItem* Item)>;
using TLVSelectItemEvent = std::function<void(TObject* Sender, TListItem* Item, bool Selected)>;
using TLVColumnClickEvent = std::function<void(TObject* Sender, int Column)>;
using TLVColumnRClickEvent = std::function<void(TObject* Sender, int Column, TPoint Point)>;
using TLVDeletedEvent = std::function<void(TObject* Sender, TListItem* Item)>;

class TListColumnModel;

class TListView : public TFocusControl<QAbstractScrollArea> {
public:
    explicit TListView(QWidget* parent = nullptr, bool ownerData = false);
    ~TListView() override;

    bool OwnerData() const { return ownerData_; }

    // Columns.
    void AddColumn(const std::string& caption, int width, TAlignment alignment = taLeftJustify);
    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    const TListColumn& Column(int index) const { return columns_.at(index); }
    int ColumnWidth(int index) const;
    void SetColumnWidth(int index, int width);
    // Raises the column's width to show `text` whole; a wider column stays.
    void WidenColumnFor(int index, const std::string& text);
    QHeaderView* Header() const { return header_; }

    // Rows.  In owner-data mode the count is set; otherwise it is the
    // number of items added.
    int ItemCount() const;
    void SetItemCount(int count);
    TListItem* AddItem();
    TListItem* Item(int index) const;
    void DeleteItem(int index);
    void ClearItems();
    // The rows' texts changed (a re-sort, an edit): repaint them, asking
    // OnData again.  Selection and focus stay on their row numbers.
    void DataChanged();
    void Invalidate() { DataChanged(); }
    void Repaint();
    // The text shown in a cell (column 0 is the caption).
    std::string CellText(int row, int column) const;

    // Looks and behaviour.
    void SetMultiSelect(bool multi) { multiSelect_ = multi; }
    bool MultiSelect() const { return multiSelect_; }
    void SetGridLines(bool on);
    bool GridLines() const { return gridLines_; }

    // Selection by row number.
    int Selected() const { return selected_.First(); }
    int SelCount() const { return selected_.Count(); }
    std::vector<int> SelectedRows() const { return selected_.Rows(); }
    const TRowRuns& SelectedRuns() const { return selected_; }
    bool IsSelected(int row) const { return selected_.Contains(row); }
    void SetSelected(int row, bool selected);
    // The rows (those that exist) become the whole selection at once.
    void SetSelectedRows(TRowRuns rows);
    void ClearSelection();
    int ItemFocused() const { return current_; }
    void SetItemFocused(int row);
    // The owner's rows moved under the list (owner-data mode): `count` rows
    // from `row` left, or came in chosen or not, and the rows after moved
    // with the selection, focus and anchor on them; a focus or anchor whose
    // row left is none.  Nothing is reported.
    void RowsRemoved(int row, int count);
    void RowsInserted(int row, int count, bool selected);

    // Scrolls until the row is entirely visible.
    void EnsureVisible(int row);
    int TopIndex() const;
    int VisibleRowCount() const;
    int RowHeight() const;
    // The row at a point of the control, -1 for none.
    int HitTest(int x, int y) const;
    // A cell's box in the control's coordinates (column 0 is the caption).
    TRect SubItemRect(int row, int column) const;
    int StringWidth(const std::string& text) const;

    TLVOwnerDataEvent OnData;
    // Each row that changes alone is told with its new state (the one row
    // chosen in place of another: the one left, then the one chosen).
    // Where one action changes more (Shift with a click or a key, a click or
    // key ending a larger selection, a selection set or cleared by code) it
    // is told once, whatever the number of rows: the row the focus lands on
    // as it now stands.
    TLVSelectItemEvent OnSelectItem;
    TLVColumnClickEvent OnColumnClick;
    TLVColumnRClickEvent OnColumnRightClick;
    TNotifyEvent OnDblClick;
    TLVDeletedEvent OnDeletion;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const TListItem* RowTexts(int row) const;
    int RowAt(int viewportY) const;
    void UpdateScrollBars();
    // Makes `rows` the selection.  A change of one row reports that row,
    // one row chosen in place of another (one row selected before and
    // after) reports both, the one left first;
    // any other change reports once, for `focus` (the row the action lands
    // on, or the first changed row where there is none) with its state now.
    // True when a report named `focus`.
    bool Select(TRowRuns rows, int focus);
    void ReportSelect(int row, bool selected);
    void MoveCurrent(int row, Qt::KeyboardModifiers modifiers);

    bool ownerData_;
    bool multiSelect_ = false;
    bool gridLines_ = false;
    int count_ = 0;
    int current_ = -1;
    int anchor_ = -1;
    int shownRows_ = 0;  // whole rows in sight when the bars were last laid out
    TRowRuns selected_;
    std::vector<TListColumn> columns_;
    std::vector<std::unique_ptr<TListItem>> items_;
    TListColumnModel* columnModel_;
    QHeaderView* header_;
    // Owner-data rows asked for since the data last changed.
    mutable std::unordered_map<int, TListItem> cache_;
};

}  // namespace ui
