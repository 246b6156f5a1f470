#pragma once
// Bases of the program's own painted controls.

#include "platform/ui/ui_cursor.h"
#include "platform/ui/ui_graphics.h"

#include <QWidget>

#include <functional>
#include <string>

namespace ui {

using TObject = QObject;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

using TShiftState = unsigned;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;
inline constexpr TShiftState ssLeft = 8;
inline constexpr TShiftState ssRight = 16;
inline constexpr TShiftState ssMiddle = 32;
inline constexpr TShiftState ssDouble = 64;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

// Shift, Ctrl, Alt and button state of a Qt input event.
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons = {});

// A control that paints itself with Paint() on Canvas(), a picture of the
// control's size kept between paints.  Paint and the mouse handlers run
// guarded: what they throw goes to the error report.
class TGraphicControl : public QWidget {
public:
    explicit TGraphicControl(QWidget* parent = nullptr);

    // The control's canvas; what Paint draws on it is shown.
    TCanvas& Canvas() { return canvas_; }

    void Invalidate() { update(); }
    // Paints at once.
    void Repaint() { repaint(); }

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetBounds(int left, int top, int width, int height) { setGeometry(left, top, width, height); }
    void SetWidth(int w) { resize(w, height()); }
    void SetHeight(int h) { resize(width(), h); }

    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor cursor);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TNotifyEvent OnResize;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;

protected:
    virtual void Paint() {}
    virtual void Resize();
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void Click();
    virtual void DblClick();
    virtual void MouseEnter();
    virtual void MouseLeave();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QImage buffer_;
    TCanvas canvas_;
    TCursor cursor_ = crDefault;
    bool pressed_ = false;
};

// An owner-drawn control with its own font and caption.
class TOwnerDrawControl : public TGraphicControl {
public:
    explicit TOwnerDrawControl(QWidget* parent = nullptr) : TGraphicControl(parent) {}

    TFont Font;
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

private:
    std::string caption_;
};

}  // namespace ui
