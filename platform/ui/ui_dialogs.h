#pragma once
// Controls and desktop dialogues the program's forms need beside the
// platform layer's: the spin edit, the colour control, the colour dialogue
// with its custom-colour list and the folder browser.  The dialogues go
// through replaceable services so that tests answer them.

#include "platform/ui/ui_color.h"
#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_stdctrls.h"

#include <QVBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QSpinBox>
#include <QToolBar>

#include <memory>
#include <string>
#include <vector>

class QScreen;
class QScrollArea;

namespace ui {

// The string list's order: case ignored.
void SortCaseInsensitive(std::vector<std::string>& items);

// A number edit with arrows; the value stays within MinValue..MaxValue and
// every change of it (typed, stepped or set) fires OnChange.
class TSpinEdit : public ui::TFocusControl<QSpinBox> {
public:
    explicit TSpinEdit(QWidget* parent = nullptr);
    int MinValue() const { return minimum(); }
    int MaxValue() const { return maximum(); }
    void SetRange(int minValue, int maxValue) { setRange(minValue, maxValue); }
    int Value() const { return value(); }
    // Values outside the range become the nearest bound.
    void SetValue(int v) { setValue(v); }
    // Without typing the value changes only through the arrows.
    void SetEditable(bool editable);
    ui::TNotifyEvent OnChange;
};

using TToolBar = ui::TWinControl<QToolBar>;

// What the desktop's window manager decides for the program's windows: the
// part of a screen left to them (the screen less its panels and task bars)
// and the frame it draws round a window, title bar included.  The platform
// tells both; tests stand in a window manager with a title bar and a panel,
// which the offscreen platform does not draw.
class TWindowManager {
public:
    virtual ~TWindowManager() = default;
    virtual QRect AvailableArea(const QScreen& screen) const;
    // The window's frame as the platform knows it; before the window shows,
    // that of a shown window of the program.
    virtual QMargins Frame(const QWidget& window) const;
};

const TWindowManager& WindowManager();
// Installs a window manager and returns the one replaced (null for the
// platform's).
std::unique_ptr<TWindowManager> SetWindowManager(std::unique_ptr<TWindowManager> manager);

// The frame the window manager draws round the window; until the program
// has a window with a known frame (an error box at start-up), an allowance
// for a title bar and a border as common window managers draw them.
QMargins FrameMargins(const QWidget& window);
// The screen a window opens on: that of the window it belongs to (its
// owner's, or for a window without one the window the user works in),
// wherever that has been taken; a window of its own keeps its own.
QScreen* ScreenOf(const QWidget& window);
// The part of that screen open to windows; empty without a screen.
QRect AvailableArea(const QWidget& window);
// The largest client area the window's frame leaves inside that part.
QSize ClientRoom(const QWidget& window);
// Where a window of the program opens with a client area of `size`: its
// whole frame, title bar included, centred on that available area, the
// frame's top-left corner never beyond the area's.
QRect DesktopPlacement(const QWidget& window, const QSize& size);
// The client size that shows `whole` through `scroll` inside `space`: with
// room beside and below it for the scroll bars it then needs.
QSize ScrolledSize(const QScrollArea& scroll, const QSize& whole, const QSize& space);
// Sizes and places a window before it shows, at every showing: a client
// area of `size`, or, with `scroll`, as much of `size` as the room leaves
// shown through it from its top, the bars it needs beside and below;
// placed as DesktopPlacement says, kept at that size where `fixed`.
void PlaceWindow(QWidget& window, QSize size, QScrollArea* scroll = nullptr, bool fixed = false);

// A message box whose text scrolls where the available area cannot hold it
// whole (a long list of files that failed, a line without breaks), its
// buttons on the screen; placed as the dialogues are.
class TMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    // The text's scroll area once the text has outgrown the area; null until then.
    QScrollArea* TextScroll() const { return scroll_; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fit();
    QScrollArea* scroll_ = nullptr;
    // The size the box took for its text before the text scrolled.
    QSize whole_;
};

// A dialogue of the program: the OK / Cancel / Help tool bar on top (OK and
// Cancel end the modal showing with their result, Help disabled), Enter
// acting as OK and Escape as Cancel with the key consumed.  Every showing
// opens it at the size its content needs, placed as PlaceWindow places
// windows (beside the window it belongs to); where the available area
// cannot hold that, the column below the tool bar scrolls inside the room
// there is, the tool bar staying in view, and whatever takes the focus in
// it is brought into view.
class TDialogForm : public ui::TForm {
public:
    explicit TDialogForm(QWidget* owner = nullptr);

    TToolBar* ToolBar1;
    ui::TSpeedButton* tbOK;
    ui::TSpeedButton* tbCancel;
    ui::TSpeedButton* tbHelp;

    // The width a title bar needs to show the caption whole beside the
    // window manager's icon and buttons, in a bold title font.
    int TitleRoom() const;

    // A dialogue border: the window keeps the size its content needs and
    // offers no resizing.
    bool FixedBorder = false;

    // The scroll area holding the column below the tool bar since a showing
    // had too little room for it; null before.
    QScrollArea* BodyScroll() const { return scroll_; }

protected:
    // The column below the tool bar, where the dialogue's controls are
    // added when it is made: once a showing scrolls the column, its
    // controls stand in the scroll area and what is added here later
    // stands below it, outside the column.
    QVBoxLayout* Body() const { return body_; }
    // A narrow design width never cuts the caption ("Sel... ata"); the
    // dialogue is sized and placed before it appears.
    void showEvent(QShowEvent* event) override;

private:
    // The size the dialogue needs to show everything unscrolled.
    QSize wholeSize();
    // Moves the column below the tool bar into a scroll area.
    void scrollBody();

    QVBoxLayout* body_;
    QScrollArea* scroll_ = nullptr;
};

// A list of texts.  With Sorted, added items take their place in the
// string list's order (case ignored).  OnClick fires when the user clicks
// an item or moves the selection with the keys.
class TListBox : public ui::TFocusControl<QListWidget> {
public:
    explicit TListBox(QWidget* parent = nullptr);
    bool Sorted = false;
    void SetMultiSelect(bool multi);
    void AddItem(const std::string& text);
    void ClearItems() { clear(); }
    int ItemCount() const { return count(); }
    std::string Item(int index) const { return item(index)->text().toStdString(); }
    // -1 without a selection.
    int ItemIndex() const;
    // Selects the row alone (-1 selects none).
    void SetItemIndex(int index);
    bool Selected(int index) const { return item(index)->isSelected(); }
    void SetSelected(int index, bool selected) { item(index)->setSelected(selected); }
    ui::TNotifyEvent OnClick;
};

// A sunken static text showing a colour.
class TColorBox : public ui::TStaticText {
public:
    explicit TColorBox(QWidget* parent = nullptr);
    ui::TColor Color() const { return color_; }
    void SetColor(ui::TColor color);

private:
    ui::TColor color_ = 0;
};

// What a menu shows of a text: "&" is no accelerator mark in it.
QString LiteralCaption(const std::string& text);

// The colour controls placed on `parent` (the class has no meta object of
// its own, so Qt's typed search cannot tell it from other labels).
std::vector<TColorBox*> ColorBoxesOf(const QWidget* parent);

// The desktop's colour dialogue and folder browser.
class TDialogServices {
public:
    virtual ~TDialogServices() = default;
    // Shows `color` for choosing with the custom colours as "Name=value"
    // lines (value 6 hexadecimal digits BBGGRR); true when confirmed, with
    // the chosen colour and the custom colours as left.
    virtual bool ChooseColor(ui::TColor& color, std::vector<std::string>& customColors) = 0;
    // Shows a folder browser starting at `directory`; true and the chosen
    // folder when confirmed.
    virtual bool SelectDirectory(const std::string& caption, std::string& directory) = 0;
};

class QtDialogServices : public TDialogServices {
public:
    bool ChooseColor(ui::TColor& color, std::vector<std::string>& customColors) override;
    bool SelectDirectory(const std::string& caption, std::string& directory) override;
};

TDialogServices& DialogServices();
// Installs services and returns the ones replaced (null for the default).
std::unique_ptr<TDialogServices> SetDialogServices(std::unique_ptr<TDialogServices> services);

// The colour dialogue of a form: its colour and custom colours live as
// long as the form.
class TColorDialog {
public:
    ui::TColor Color = 0;
    std::vector<std::string> CustomColors;
    bool Execute() { return DialogServices().ChooseColor(Color, CustomColors); }
};

}  // namespace ui
