#ifndef TVX_COMPONENTS_EDIT_LIST_VIEW_H
#define TVX_COMPONENTS_EDIT_LIST_VIEW_H

#include "platform/ui/ui_listview.h"
#include "platform/ui/ui_stdctrls.h"

#include <QImage>

#include <functional>
#include <string>
#include <vector>

using TCellValidateEvent = std::function<bool(ui::TObject* Sender, const std::string& _text, int _row, int _column)>;
using TItemValidateEvent = std::function<bool(ui::TObject* Sender, ui::TListItem* Item)>;
using TCellEnabledEvent = std::function<bool(ui::TObject* Sender, int _row, int _column)>;
enum TItemChange { ctText, ctImage, ctState };
using TLVChangeEvent = std::function<void(ui::TObject* Sender, ui::TListItem* Item, TItemChange Change)>;

// The in-place editor: Tab and Shift+Tab reach it instead of moving the
// focus, and its keys go to the list first.
class TCellEditor : public ui::TEdit
{
public:
    using TEdit::TEdit;
    // Set Key to 0 to consume it.
    std::function<void(int& Key, ui::TShiftState Shift)> OnKeyPress;
    ui::TNotifyEvent OnExit;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// A report list view whose cells are edited in place after a double click;
// the owner's callbacks decide which cells open and which texts are valid.
class TEditListView : public ui::TListView
{
public:
    explicit TEditListView(QWidget* AOwner = nullptr);

    TCellValidateEvent OnCellValidate;
    TItemValidateEvent OnItemValidate;
    TCellEnabledEvent OnCellEnabled;
    TLVChangeEvent OnChange;
    bool ReadOnly = false;
    // Image 0 marks rows with an invalid cell; none when empty.
    std::vector<QImage> SmallImages;

    bool editCell(int row, int column);
    void endEdit();
    void editKeyPress(int& Key, ui::TShiftState Shift);

    TCellEditor* Editor() const { return editor; }
    bool Editing() const { return editRow >= 0; }
    // The image a row shows: -1 for none, 0 when a cell or the row is invalid.
    int ItemImageIndex(int row) const;
    // The column under a point of the control, -1 right of the last.
    int ColumnAt(int x) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool cellValid(const std::string& text, int row, int column) const;
    void colorEditor();

    std::string originalText;
    int editColumn = -1;
    int editRow = -1;
    TCellEditor* editor;
    int mouseX = -1;
    int mouseY = -1;
};

#endif
