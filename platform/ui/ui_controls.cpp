#include "platform/ui/ui_controls.h"

#include "platform/ui/ui_application.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

namespace {

TMouseButton ButtonOf(Qt::MouseButton button) {
    if (button == Qt::RightButton) return mbRight;
    if (button == Qt::MiddleButton) return mbMiddle;
    return mbLeft;
}

}  // namespace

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

TGraphicControl::TGraphicControl(QWidget* parent) : QWidget(parent), canvas_(&buffer_) {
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
    Guarded([this] { Paint(); });
    QPainter painter(this);
    painter.drawImage(0, 0, buffer_);
}

void TGraphicControl::resizeEvent(QResizeEvent*) {
    Guarded([this] { Resize(); });
}

void TGraphicControl::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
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
        if (rect().contains(p)) Guarded([this] { Click(); });
    }
    Guarded([&] {
        MouseUp(ButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
    });
}

void TGraphicControl::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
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
    if (caption == caption_) return;
    caption_ = caption;
    Invalidate();
}

}  // namespace ui
