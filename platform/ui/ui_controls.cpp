/*
 * Maps Qt input to the forms' key codes, shift states and mouse buttons, applies hints, colours
 * and fonts to widgets, and implements TGraphicControl. That control keeps an off-screen image as
 * its canvas: each paint event sizes the image to the widget, lets Paint draw on it, then copies
 * it to the screen. Qt mouse, resize and hover events become calls of the virtual handlers, each
 * run under Guarded so that a throw is reported rather than crossing the event loop; the default
 * handlers fire the matching On callbacks when assigned.
 */
#include "platform/ui/ui_controls.h"

#include "platform/ui/ui_application.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

namespace {

// Any button other than right or middle, extra buttons included, is reported as left.
TMouseButton ButtonOf(Qt::MouseButton button) {
    if (button == Qt::RightButton) return mbRight;
    if (button == Qt::MiddleButton) return mbMiddle;
    return mbLeft;
}

}  // namespace

int VirtualKeyOf(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    default:
        // Relies on Qt's F-key codes being consecutive: Key_F5 is Key_F1 + 4, giving VK_F1 + 4 =
        // 116, which is VK_F5. Other keys pass through as Qt's codes, so letters keep their
        // upper-case character codes.
        if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return VK_F1 + (qtKey - Qt::Key_F1);
        return qtKey;
    }
}

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    TShiftState shift = 0;
    if (modifiers & Qt::ShiftModifier) shift |= ssShift;
    if (modifiers & Qt::ControlModifier) shift |= ssCtrl;
    if (modifiers & Qt::AltModifier) shift |= ssAlt;
    if (buttons & Qt::LeftButton) shift |= ssLeft;
    if (buttons & Qt::RightButton) shift |= ssRight;
    if (buttons & Qt::MiddleButton) shift |= ssMiddle;
    return shift;
}

void PaintFocusFrame(QWidget& control, QWidget& surface) {
    if (!control.hasFocus()) return;
    QPainter painter(&surface);
    painter.setPen(QPen(control.palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // When surface is a child such as a viewport, its origin in control coordinates is subtracted
    // so the frame still lies on the control's edge; a viewport at (2,2) draws the rectangle from
    // (-1,-1) of its own coordinates.
    const QPoint offset = &surface == &control ? QPoint() : surface.mapTo(&control, QPoint(0, 0));
    painter.drawRect(control.rect().adjusted(1, 1, -1, -1).translated(-offset));
}

// With no bar, find returns npos and substr takes the whole text.
std::string GetShortHint(const std::string& hint) { return hint.substr(0, hint.find('|')); }

std::string GetLongHint(const std::string& hint) {
    const auto bar = hint.find('|');
    return bar == std::string::npos ? hint : hint.substr(bar + 1);
}

std::string LongHintOf(const QWidget* widget) {
    // Walks up the parents until one has a non-empty hint property; an empty hint on a widget does
    // not stop the search.
    for (; widget; widget = widget->parentWidget()) {
        const QVariant hint = widget->property("tvxHint");
        if (hint.isValid() && !hint.toString().isEmpty()) return GetLongHint(hint.toString().toStdString());
    }
    return {};
}

void ApplyHint(QWidget* widget, const std::string& hint) {
    widget->setProperty("tvxHint", QString::fromStdString(hint));
    widget->setToolTip(QString::fromStdString(GetShortHint(hint)));
}

void ApplyColor(QWidget* widget, TColor color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    palette.setColor(QPalette::Base, ToQColor(color));
    palette.setColor(QPalette::Button, ToQColor(color));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void ApplyFontColor(QWidget* widget, TColor color) {
    // The enabled look only: a disabled control keeps the style's disabled
    // colour, as a disabled control shows its text greyed whatever its font.
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, ToQColor(color));
    widget->setPalette(palette);
}

void ApplyFontStyle(QWidget* widget, TFontStyles style) {
    QFont font = widget->font();
    font.setBold((style & fsBold) != 0);
    font.setItalic((style & fsItalic) != 0);
    font.setUnderline((style & fsUnderline) != 0);
    font.setStrikeOut((style & fsStrikeOut) != 0);
    widget->setFont(font);
}

void ApplyFont(QWidget* widget, const TFont& font) {
    widget->setFont(font.ToQFont());
    ApplyFontColor(widget, font.Color);
}

// canvas_ is given the address of buffer_, declared before it, so the canvas refers to the image
// that paintEvent resizes and shows.
TGraphicControl::TGraphicControl(QWidget* parent) : TWinControl(parent), canvas_(&buffer_) {
    setMouseTracking(true);
    // The control paints every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGraphicControl::SetCursor(TCursor cursor) {
    cursor_ = cursor;
    setCursor(ToQCursor(cursor));
}

void TGraphicControl::Resize() {
    if (OnResize) OnResize(this);
}

void TGraphicControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TGraphicControl::MouseMove(TShiftState shift, int x, int y) {
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TGraphicControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TGraphicControl::Click() {
    if (OnClick) OnClick(this);
}

void TGraphicControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

void TGraphicControl::MouseEnter() {
    if (OnMouseEnter) OnMouseEnter(this);
}

void TGraphicControl::MouseLeave() {
    if (OnMouseLeave) OnMouseLeave(this);
}

void TGraphicControl::paintEvent(QPaintEvent*) {
    // Resizing copies the old picture into the top-left of a new image filled with the window
    // colour, so what was drawn survives a resize until Paint draws again.
    if (buffer_.size() != size()) {
        QImage resized(size(), QImage::Format_RGB32);
        resized.setDotsPerMeterX(3780);
        resized.setDotsPerMeterY(3780);
        resized.fill(palette().color(QPalette::Window));
        QPainter copy(&resized);
        copy.drawImage(0, 0, buffer_);
        copy.end();
        buffer_ = std::move(resized);
    }
    // Paint runs under Guarded before the copy to the screen, so a throwing Paint still shows
    // whatever it drew before the throw.
    Guarded([this] { Paint(); });
    QPainter painter(this);
    painter.drawImage(0, 0, buffer_);
}

void TGraphicControl::resizeEvent(QResizeEvent*) {
    Guarded([this] { Resize(); });
}

void TGraphicControl::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // pressed_ records a left press so that a release can tell a click from a release whose press
    // began elsewhere.
    if (event->button() == Qt::LeftButton) pressed_ = true;
    Guarded([&] {
        MouseDown(ButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
    });
}

void TGraphicControl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    Guarded([&] { MouseMove(ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y()); });
}

void TGraphicControl::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // A click is a left press and release inside the control; it comes
    // before the mouse-up, as the views expect.
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        // The release point must still lie inside the control: a press dragged out and released
        // outside gives no Click, only MouseUp.
        if (rect().contains(p)) Guarded([this] { Click(); });
    }
    Guarded([&] {
        MouseUp(ButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
    });
}

void TGraphicControl::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // Clearing pressed_ means the release after a double-click gives no second Click; the
    // double-click reaches MouseDown with ssDouble added.
    if (event->button() == Qt::LeftButton) pressed_ = false;
    Guarded([this] { DblClick(); });
    Guarded([&] {
        MouseDown(ButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()) | ssDouble,
                  p.x(), p.y());
    });
}

void TGraphicControl::enterEvent(QEnterEvent*) {
    Guarded([this] { MouseEnter(); });
}

void TGraphicControl::leaveEvent(QEvent*) {
    Guarded([this] { MouseLeave(); });
}

void TOwnerDrawControl::SetCaption(const std::string& caption) {
    // Setting the same caption again does not repaint.
    if (caption == caption_) return;
    caption_ = caption;
    Invalidate();
}

}  // namespace ui
