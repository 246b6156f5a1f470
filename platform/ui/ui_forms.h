#pragma once
// Forms, frames, action lists with shortcuts and the balloon hint.

#include "platform/ui/ui_application.h"
#include "platform/ui/ui_services.h"
#include "platform/ui/ui_stdctrls.h"

#include <QAction>
#include <QDialog>
#include <QKeySequence>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace ui {

using TKeyEvent = std::function<void(TObject* Sender, int& Key, TShiftState Shift)>;
// The character a key types; a handler that sets Key to 0 consumes it.
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

// A window of the program.  ShowModal returns the modal result that ended
// it (a button's ModalResult, SetModalResult, mrCancel when closed).
class TForm : public TWinControl<QDialog>, public TKeyPreviewer {
public:
    explicit TForm(QWidget* parent = nullptr);

    void SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }
    TModalResult ShowModal();
    TModalResult ModalResult() const { return modalResult_; }
    // Ends a modal showing with the result; mrNone does nothing.
    void SetModalResult(TModalResult result);
    // A sizeable tool window.
    void SetSizeToolWin();
    void SetMinSize(int width, int height) { setMinimumSize(width, height); }
    // Deleted once the events now queued have run.
    void Release() { deleteLater(); }

    // With KeyPreview the form sees every key before its controls; a
    // handler that sets Key to 0 keeps it from them.  OnKeyPress follows
    // OnKeyDown for a key that types one character (not with Alt alone,
    // which is the menus' and the underlined letters').
    bool KeyPreview = false;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;
    TKeyEvent OnKeyUp;

    void done(int result) override;

    bool PreviewKey(QKeyEvent* event) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab follow LayoutTabOrder, whatever order the controls
    // were made in.
    bool focusNextPrevChild(bool next) override;

private:
    TModalResult modalResult_ = mrNone;
};

// The controls of `window` that Tab stops at (shown, enabled, taking the
// focus by Tab), in the order the user reads the window: top to bottom and
// left to right, a group's controls together.  Siblings are taken in bands:
// those one above the other by rows, those side by side by columns, and so
// on inside each band, then each control's own controls after it; a row of
// groups is read group by group, a column of groups down the column.
std::vector<QWidget*> LayoutTabOrder(const QWidget& window);

// Whether the control with the keyboard focus in `window` takes typed text
// (a line edit, spin box, editable combo box or text box): a character typed
// there is the control's, whatever the form does with characters otherwise.
bool TextEntryHasFocus(const QWidget* window);

class TFrame : public TWinControl<QFrame> {
public:
    using TWinControl::TWinControl;
};

// "Ctrl+S" as ShortCut('S', ssCtrl).
QKeySequence ShortCut(char key, TShiftState shift);

enum TActionListState { asNormal, asSuspended };

class TActionList;

class TAction : public QAction {
public:
    // The action's shortcut acts on the list's window.
    TAction(TActionList* list, const std::string& name);
    std::string Name() const { return objectName().toStdString(); }
    void SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }
    std::string Caption() const { return text().toStdString(); }
    void SetShortCut(const QKeySequence& shortcut) { setShortcut(shortcut); }
    // Runs OnExecute with the action as Sender unless the list is suspended.
    bool Execute();
    TNotifyEvent OnExecute;

private:
    TActionList* list_;
};

class TActionList : public QObject {
public:
    // Shortcuts act while `window` is the active window.
    explicit TActionList(QWidget* window);
    TActionListState State = asNormal;
    const std::vector<TAction*>& Actions() const { return actions_; }

private:
    friend class TAction;
    QWidget* window_;
    std::vector<TAction*> actions_;
};

// A hint window with a title and a description, shown at a screen point
// after a delay and hidden after a time-out.
class TBalloonHint : public QObject {
public:
    explicit TBalloonHint(QObject* parent = nullptr);
    ~TBalloonHint() override;
    std::string Title;
    std::string Description;
    int Delay = 500;       // ms before it shows
    int HideAfter = 5000;  // ms it stays; -1 until hidden by HideHint
    void ShowHint(QPoint screenPoint);
    void HideHint();
    bool Showing() const;
    QWidget* Window() const { return window_; }

private:
    QLabel* window_;
    QTimer showTimer_;
    QTimer hideTimer_;
    QPoint at_;
};

// Dialogues through the desktop services.
// OK and Cancel; anything but OK counts as Cancel.
bool ConfirmOk(const std::string& text, const std::string& caption);
void ErrorBox(const std::string& text, const std::string& caption);
void ShowMessage(const std::string& text);
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);
bool PromptForSave(const TSaveRequest& request, std::string& fileName);
void Beep();
// The program's string table, which holds no entries: "" for every id.
std::string LoadStr(int id);

}  // namespace ui
