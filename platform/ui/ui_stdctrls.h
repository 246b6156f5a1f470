#pragma once
// Thin Qt widgets with the properties and events the forms use.  Events
// fire on programmatic changes as the forms rely on them:
//   scroll bar Position / Max that clamps it  -> OnChange
//   check box Checked, radio button Checked    -> OnClick
//   radio group ItemIndex                      -> OnClick
//   edit Text                                  -> Change() -> OnChange
//   combo box ItemIndex                        -> nothing (user choice -> OnChange)
//   speed button Down, menu item Checked       -> nothing (Click() -> OnClick)
// Every handler runs guarded: what it throws goes to the error report.

#include "platform/ui/ui_application.h"
#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_graphics.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>

#include <string>
#include <vector>

namespace ui {

// A status bar that, with AutoHint, shows the long hint of the control
// under the mouse.
class TStatusBar : public TWinControl<QStatusBar> {
public:
    explicit TStatusBar(QWidget* parent = nullptr);
    ~TStatusBar() override;
    bool AutoHint = true;
    void SetSimpleText(const std::string& text) { showMessage(QString::fromStdString(text)); }
    std::string SimpleText() const { return currentMessage().toStdString(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class TPanel : public TWinControl<QFrame> {
public:
    explicit TPanel(QWidget* parent = nullptr);
    void SetCaption(const std::string& caption);
    std::string Caption() const { return captionText_; }
    TNotifyEvent OnDblClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QLabel* caption_;
    std::string captionText_;
};

class TGroupBox : public TWinControl<QGroupBox> {
public:
    using TWinControl::TWinControl;
    void SetCaption(const std::string& caption) { setTitle(QString::fromStdString(caption)); }
    TNotifyEvent OnDblClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// Panes split by movable bars that never snap shut.
class TSplitter : public TWinControl<QSplitter> {
public:
    explicit TSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);
    // The smallest size a pane keeps, in pixels.
    void SetMinSize(int pixels);
    void AddPane(QWidget* pane);
    TNotifyEvent OnMoved;

private:
    int minSize_ = 30;
};

// A scrolling area whose children are placed at run time on Content().
class TScrollBox : public TFocusControl<QScrollArea> {
public:
    explicit TScrollBox(QWidget* parent = nullptr);
    QWidget* Content() const { return widget(); }
    int VertPosition() const { return verticalScrollBar()->value(); }
    void SetVertPosition(int position) { verticalScrollBar()->setValue(position); }
    int ClientHeight() const { return viewport()->height(); }
    // Fits the scrolled area to the children (after moving or sizing them).
    void Realign();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The focus frame, drawn over the children placed on the box, which
    // would cover it where they reach the edge.
    QWidget* focusFrame_;
};

class TScrollBar : public TFocusControl<QScrollBar> {
public:
    explicit TScrollBar(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);
    int Min() const { return minimum(); }
    int Max() const { return maximum(); }
    int Position() const { return value(); }
    int SmallChange() const { return singleStep(); }
    int LargeChange() const { return pageStep(); }
    void SetMin(int v) { setMinimum(v); }
    void SetMax(int v) { setMaximum(v); }
    void SetPosition(int v) { setValue(v); }
    void SetSmallChange(int v) { setSingleStep(v); }
    void SetLargeChange(int v) { setPageStep(v); }
    void SetParams(int position, int min, int max);
    TNotifyEvent OnChange;

protected:
    // Right steps toward the maximum, as Page Down does.
    void keyPressEvent(QKeyEvent* event) override;
};

// A drop-down list.
class TComboBox : public TFocusControl<QComboBox> {
public:
    explicit TComboBox(QWidget* parent = nullptr);
    void AddItem(const std::string& text) { addItem(QString::fromStdString(text)); }
    void ClearItems() { clear(); }
    int ItemCount() const { return count(); }
    std::string Item(int index) const { return itemText(index).toStdString(); }
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index) { setCurrentIndex(index); }
    std::string Text() const { return currentText().toStdString(); }
    TNotifyEvent OnChange;
};

class TCheckBox : public TFocusControl<QCheckBox> {
public:
    explicit TCheckBox(QWidget* parent = nullptr);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }
    void SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }
    TNotifyEvent OnClick;
};

// Of the choices on one parent, Tab stops at the chosen one (the first
// while none is chosen) and the arrows go from choice to choice: Tab does
// not land on another choice, where Space would change the choice.
class TRadioButton : public TFocusControl<QRadioButton> {
public:
    explicit TRadioButton(QWidget* parent = nullptr);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }
    void SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }
    TNotifyEvent OnClick;

protected:
    // Qt makes the focused choice the Tab stop; the chosen one stays it.
    void focusInEvent(QFocusEvent* event) override;
};

class TRadioGroup : public TWinControl<QGroupBox> {
public:
    explicit TRadioGroup(QWidget* parent = nullptr);
    void SetCaption(const std::string& caption) { setTitle(QString::fromStdString(caption)); }
    void AddItem(const std::string& caption);
    int ItemCount() const { return static_cast<int>(buttons_.size()); }
    QRadioButton* Button(int index) const { return buttons_.at(index); }
    // Lays the items out in that many columns, filled top to bottom.
    void SetColumns(int columns);
    int ItemIndex() const;
    void SetItemIndex(int index);
    TNotifyEvent OnClick;

private:
    void PlaceButtons();
    std::vector<QRadioButton*> buttons_;
    int columns_ = 1;
};

// A flat button that can stay down; buttons of one GroupIndex on one
// parent are down one at a time.
class TSpeedButton : public TFocusControl<QToolButton> {
public:
    explicit TSpeedButton(QWidget* parent = nullptr);
    int GroupIndex = 0;
    bool AllowAllUp = false;
    bool Down() const { return isChecked(); }
    void SetDown(bool down);
    void SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }
    // What a press does: the group rule, then OnClick.
    void Click();
    TNotifyEvent OnClick;
};

class TButton : public TFocusControl<QPushButton> {
public:
    explicit TButton(QWidget* parent = nullptr);
    // Pressing it ends the modal form it is on with this result.
    int ModalResult = 0;
    void SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }
    void Click();
    TNotifyEvent OnClick;
};

// The text a caption shows: "&" marks the accelerator and goes, "&&" is "&".
QString ShownCaption(const std::string& caption);

class TLabel : public TWinControl<QLabel> {
public:
    explicit TLabel(QWidget* parent = nullptr);
    void SetCaption(const std::string& caption);
    std::string Caption() const { return caption_; }
    void SetAlignment(TAlignment alignment);
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseUp;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
    std::string caption_;
};

class TStaticText : public TLabel {
public:
    using TLabel::TLabel;
};

class TEdit : public TFocusControl<QLineEdit> {
public:
    explicit TEdit(QWidget* parent = nullptr);
    std::string Text() const { return text().toStdString(); }
    // Always announces the change, as typing does.
    void SetText(const std::string& text);
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool readOnly) { setReadOnly(readOnly); }
    TNotifyEvent OnChange;

protected:
    // Called for every change of the text; the inherited part fires OnChange.
    virtual void Change();
};

enum TLabelPosition { lpAbove, lpLeft };

// An edit with its own label above it or on its left.
class TLabeledEdit : public TEdit {
public:
    explicit TLabeledEdit(QWidget* parent = nullptr);
    // The label is a sibling, not a child; it goes with the edit all the same.
    ~TLabeledEdit() override;
    TLabeledEdit(const TLabeledEdit&) = delete;
    TLabeledEdit& operator=(const TLabeledEdit&) = delete;
    QLabel* EditLabel() const { return label_; }
    TLabelPosition LabelPosition() const { return position_; }
    void SetLabelPosition(TLabelPosition position);

protected:
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void PlaceLabel();
    // Guarded: the parent may delete the label before the edit.
    QPointer<QLabel> label_;
    TLabelPosition position_ = lpAbove;
};

class TMemo : public TFocusControl<QPlainTextEdit> {
public:
    explicit TMemo(QWidget* parent = nullptr);
    void AddLine(const std::string& line) { appendPlainText(QString::fromStdString(line)); }
    void ClearLines() { clear(); }
    int LineCount() const;
    std::string Text() const { return toPlainText().toStdString(); }
    void SetText(const std::string& text) { setPlainText(QString::fromStdString(text)); }
};

// Shows a picture, at its size or stretched (keeping its proportions when
// Proportional is set).
class TImage : public TGraphicControl {
public:
    explicit TImage(QWidget* parent = nullptr);
    TBitmap Picture;
    bool Stretch = false;
    bool Proportional = false;

protected:
    void Paint() override;
};

enum TUDBtnType { btNext, btPrev };
using TUDClickEvent = std::function<void(TObject* Sender, TUDBtnType Button)>;

// Two small arrow buttons.
class TUpDown : public TWinControl<QWidget> {
public:
    explicit TUpDown(QWidget* parent = nullptr);
    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }
    TUDClickEvent OnClick;

private:
    QToolButton* up_;
    QToolButton* down_;
};

class TMenuItem : public QAction {
public:
    explicit TMenuItem(QObject* parent = nullptr);
    TMenuItem(const std::string& caption, QObject* parent);
    int Tag = 0;
    // Choosing the item toggles its check mark.
    bool AutoCheck = false;
    bool Checked() const { return checked_; }
    void SetChecked(bool checked);
    void SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }
    // What choosing the item does.
    void Click();
    TNotifyEvent OnClick;

private:
    bool checked_ = false;
};

// Alt and the underlined letter of a menu of `bar` open that menu wherever
// the focus is in the bar's window, also where a tab, a button or a label
// of the window underlines the same letter: the menus come first.  A
// disabled menu keeps its letter from them too.
void MenuLettersFirst(QMenuBar* bar);

class TPopupMenu : public TWinControl<QMenu> {
public:
    using TWinControl::TWinControl;
    TMenuItem* AddItem(const std::string& caption);
    int ItemCount() const { return static_cast<int>(items_.size()); }
    TMenuItem* Item(int index) const { return items_.at(index); }
    void Popup(int x, int y) { popup(QPoint(x, y)); }

private:
    std::vector<TMenuItem*> items_;
};

class TTabSheet : public TWinControl<QWidget> {
public:
    using TWinControl::TWinControl;
};

class TPageControl : public TWinControl<QTabWidget> {
public:
    explicit TPageControl(QWidget* parent = nullptr);
    TTabSheet* AddPage(const std::string& caption);
    int PageCount() const { return count(); }
    TTabSheet* Page(int index) const { return static_cast<TTabSheet*>(widget(index)); }
    int ActivePageIndex() const { return currentIndex(); }
    void SetActivePageIndex(int index) { setCurrentIndex(index); }
    TNotifyEvent OnChange;
};

}  // namespace ui
