#pragma once
// The report-style list view.  In owner-data mode it is a view over the
// owner's rows: it keeps no items and asks OnData for the texts of a row
// only when that row is painted, so a million rows cost what the visible
// ones cost.  Otherwise it owns its items.  Selection is by row number:
// announcing changed data (a re-sort) keeps the selected row numbers.

#include "platform/ui/ui_stdctrls.h"

#include <QTableView>

#include <functional>
#include <memory>
#include <string>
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

class TListViewModel;

class TListView : public TWinControl<QTableView> {
public:
    explicit TListView(QWidget* parent = nullptr, bool ownerData = false);
    ~TListView() override;

    bool OwnerData() const { return ownerData_; }

    // Columns.
    void AddColumn(const std::string& caption, int width, TAlignment alignment = taLeftJustify);
    int ColumnCount() const;
    const TListColumn& Column(int index) const;
    int ColumnWidth(int index) const;
    void SetColumnWidth(int index, int width);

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
    // Repaints, asking OnData again, as DataChanged.
    void Invalidate() { DataChanged(); }
    void Repaint() {
        DataChanged();
        viewport()->repaint();
    }

    // Looks and behaviour.
    void SetMultiSelect(bool multi);
    bool MultiSelect() const;
    void SetGridLines(bool on) { setShowGrid(on); }

    // Selection by row number.
    int Selected() const;  // first selected row, -1 for none
    int SelCount() const;
    std::vector<int> SelectedRows() const;  // ascending
    bool IsSelected(int row) const;
    void SetSelected(int row, bool selected);
    void ClearSelection();
    int ItemFocused() const;
    void SetItemFocused(int row);

    // Scrolls until the row is entirely visible.
    void EnsureVisible(int row);
    int TopIndex() const;
    int VisibleRowCount() const;
    // The row at a point of the control, -1 for none.
    int HitTest(int x, int y) const;
    // A cell's box in the control's coordinates (column 0 is the caption).
    TRect SubItemRect(int row, int column) const;
    int StringWidth(const std::string& text) const;

    TLVOwnerDataEvent OnData;
    TLVSelectItemEvent OnSelectItem;
    TLVColumnClickEvent OnColumnClick;
    TLVColumnRClickEvent OnColumnRightClick;
    TNotifyEvent OnDblClick;
    TLVDeletedEvent OnDeletion;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TListViewModel;
    const TListItem* RowTexts(int row) const;
    void ReportSelection(const QItemSelection& selected, const QItemSelection& deselected);

    bool ownerData_;
    TListViewModel* model_;
    std::vector<TListColumn> columns_;
    std::vector<std::unique_ptr<TListItem>> items_;
};

}  // namespace ui
