#ifndef TVX_COMPONENTS_DOCK_PAGE_CONTROL_H
#define TVX_COMPONENTS_DOCK_PAGE_CONTROL_H

#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_stdctrls.h"

#include <map>

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

class TDockPageControl;

// The floating window of an undocked page: the page's controls above a
// status bar that shows their hints.  Closing it docks the page back.
class TDockPageForm : public ui::TForm
{
public:
    TDockPageForm(TDockPageControl* control, ui::TTabSheet* sheet);

    ui::TTabSheet* sheet;
    ui::TStatusBar* StatusBar;

    void setBorderStyle(TFormBorderStyle style);
    TFormBorderStyle BorderStyle() const { return borderStyle; }
    // Takes a control of the page (below the others, above the status bar).
    void takeControl(QWidget* control);
    // What a double click on the caption bar does: maximised <-> normal.
    void toggleMaximized();

protected:
    void DoClose();
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    TDockPageControl* control;
    TFormBorderStyle borderStyle = bsSizeable;
    bool closing = false;
};

// A page control whose active page a left double click tears off into a
// floating window, and a second one docks back.
class TDockPageControl : public ui::TPageControl
{
public:
    explicit TDockPageControl(QWidget* AOwner = nullptr);

    // The floating form of each undocked page, by its tab index.
    std::map<unsigned, TDockPageForm*> undockedForms;

    TFormBorderStyle DockFormBorderStyle() const { return dockFormBorderStyle; }
    void setBorderStyle(TFormBorderStyle style);
    // Forgets the form (it docked its page back).
    void release(QWidget* form);

protected:
    void MouseDown(ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y);
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void undock(unsigned index);
    void DoubleClick(const QMouseEvent* mouse, QPoint at);

    TFormBorderStyle dockFormBorderStyle = bsSizeable;
};

#endif
