/*
 * Lets a tab page be torn off into its own window and docked back. A left double click on the tab
 * bar or the control moves the active page's widgets into a new TDockPageForm, above its status
 * bar, and records the form under the page index; another double click on that page closes the
 * form. Closing returns the widgets to the sheet in order and drops the form from the record
 * through release.
 */
#include "components/DockPageControl.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// The direct child widgets of a widget, in their order.
QList<QWidget*> childControls(QWidget* widget)
{
    // Direct children only, so widgets nested in a moved panel travel with it.
    return widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
}

}  // namespace

// Parented to the control, so it is destroyed with it, yet shown as a window of its own; the
// layout starts with only the status bar.
TDockPageForm::TDockPageForm(TDockPageControl* control, ui::TTabSheet* sheet)
    : TForm(control), sheet(sheet), StatusBar(new ui::TStatusBar(this)), control(control)
{
    setWindowFlag(Qt::Window);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(StatusBar);
    StatusBar->AutoHint = true;
    setBorderStyle(control->DockFormBorderStyle());
}

void TDockPageForm::takeControl(QWidget* child)
{
    // The cast relies on the constructor's QVBoxLayout; inserting at the status bar's index keeps
    // the bar last, and stretch 1 gives the page's widgets the spare height.
    auto* box = static_cast<QVBoxLayout*>(layout());
    child->setParent(this);
    box->insertWidget(box->indexOf(StatusBar), child, 1);
    child->show();
}

void TDockPageForm::setBorderStyle(TFormBorderStyle style)
{
    borderStyle = style;
    const bool shown = isVisible();
    Qt::WindowFlags flags = Qt::Window;
    switch (style) {
    case bsNone: flags |= Qt::FramelessWindowHint; break;
    case bsSingle:
    case bsDialog: flags |= Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint; break;
    case bsToolWindow:
    case bsSizeToolWin: flags |= Qt::Tool; break;
    case bsSizeable: break;
    }
    setWindowFlags(flags);
    // Changing the flags hides a window; it stays shown.
    if (shown)
        show();
}

void TDockPageForm::toggleMaximized()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

bool TDockPageForm::event(QEvent* e)
{
    // A title-bar double click maximises or restores, and the event is consumed.
    if (e->type() == QEvent::NonClientAreaMouseButtonDblClick) {
        toggleMaximized();
        return true;
    }
    return TForm::event(e);
}

void TDockPageForm::closeEvent(QCloseEvent* e)
{
    // DoClose runs only for an accepted close, so a refused close leaves the widgets in the form.
    TForm::closeEvent(e);
    if (e->isAccepted())
        DoClose();
}

void TDockPageForm::DoClose()
{
    // The flag makes the hand-back run once per form, however often DoClose is reached.
    if (closing)
        return;
    closing = true;
    // The page's controls go back in their order; the status bar was never
    // the page's and stays with its form.
    for (QWidget* child : childControls(this)) {
        if (child == StatusBar)
            continue;
        // Widgets are appended to the sheet's layout, if it has one, keeping their order among
        // themselves.
        child->setParent(sheet);
        if (QLayout* box = sheet->layout())
            box->addWidget(child);
        child->show();
    }
    // The record drops the form before Release; when MouseDown already erased it, release finds
    // nothing and does nothing.
    control->release(this);
    Release();
}

TDockPageControl::TDockPageControl(QWidget* AOwner) : TPageControl(AOwner)
{
    // Double clicks on the tabs reach the control through eventFilter.
    tabBar()->installEventFilter(this);
}

void TDockPageControl::setBorderStyle(TFormBorderStyle style)
{
    if (style == dockFormBorderStyle)
        return;
    dockFormBorderStyle = style;
    for (auto& [index, form] : undockedForms)
        form->setBorderStyle(style);
}

void TDockPageControl::release(QWidget* form)
{
    // Searched by value, since the record is keyed by page index.
    for (auto it = undockedForms.begin(); it != undockedForms.end(); ++it)
        if (it->second == form) {
            undockedForms.erase(it);
            return;
        }
}

void TDockPageControl::MouseDown(ui::TMouseButton, ui::TShiftState Shift, int, int)
{
    // Only a left double click with a page active acts.
    if ((Shift & ui::ssDouble) == 0 || (Shift & ui::ssLeft) == 0 || ActivePageIndex() < 0)
        return;
    const auto k = static_cast<unsigned>(ActivePageIndex());
    const auto found = undockedForms.find(k);
    // An undocked page is docked back: erased first, then closed.
    if (found != undockedForms.end()) {
        TDockPageForm* form = found->second;
        undockedForms.erase(found);
        form->close();
        return;
    }
    undock(k);
}

void TDockPageControl::undock(unsigned index)
{
    ui::TTabSheet* sheet = Page(static_cast<int>(index));
    auto* form = new TDockPageForm(this, sheet);
    // Room for the status bar is added to the sheet's size; inside another window the caption
    // leads with that window's title.
    form->resize(sheet->width(), sheet->height() + form->StatusBar->sizeHint().height());
    const QWidget* top = window();
    const std::string prefix = top != this ? top->windowTitle().toStdString() + "   " : std::string();
    form->SetCaption(prefix + tabText(static_cast<int>(index)).toStdString());
    for (QWidget* child : childControls(sheet))
        form->takeControl(child);
    undockedForms[index] = form;
    form->show();
}

void TDockPageControl::DoubleClick(const QMouseEvent* mouse, QPoint at)
{
    const ui::TMouseButton button = mouse->button() == Qt::LeftButton    ? ui::mbLeft
                                    : mouse->button() == Qt::RightButton ? ui::mbRight
                                                                         : ui::mbMiddle;
    // The clicked button and ssDouble are added to those held, which MouseDown requires; buttons
    // other than left and right count as middle.
    const ui::TShiftState shift = ui::ShiftStateOf(mouse->modifiers(), mouse->buttons() | mouse->button()) | ui::ssDouble;
    // Maps the widget's width and height inward by half the border line so the outline is drawn
    // entirely within the picture's bounds.
    ui::Guarded([&] { MouseDown(button, shift, at.x(), at.y()); });
}

void TDockPageControl::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base handler runs first, then the click at its position in the control.
    TPageControl::mouseDoubleClickEvent(event);
    DoubleClick(event, event->position().toPoint());
}

bool TDockPageControl::eventFilter(QObject* watched, QEvent* event)
{
    // The tabs are a child of their own; a double click there is one on the control.
    if (watched == tabBar() && event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Mapped into the control's coordinates and consumed, so the tab bar does not handle it
        // too.
        DoubleClick(mouse, tabBar()->mapTo(this, mouse->position().toPoint()));
        return true;
    }
    return TPageControl::eventFilter(watched, event);
}
