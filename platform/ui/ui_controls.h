#pragma once
// Bases of the program's own painted controls.

#include "platform/ui/ui_application.h"
#include "platform/ui/ui_cursor.h"
#include "platform/ui/ui_graphics.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QWidget>

#include <functional>
#include <string>
#include <type_traits>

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

// Key codes as the forms compare them: letters and digits as their
// upper-case characters, the rest by these codes.
inline constexpr int VK_BACK = 8;
inline constexpr int VK_TAB = 9;
inline constexpr int VK_RETURN = 13;
inline constexpr int VK_ESCAPE = 27;
inline constexpr int VK_PRIOR = 33;
inline constexpr int VK_NEXT = 34;
inline constexpr int VK_END = 35;
inline constexpr int VK_HOME = 36;
inline constexpr int VK_LEFT = 37;
inline constexpr int VK_UP = 38;
inline constexpr int VK_RIGHT = 39;
inline constexpr int VK_DOWN = 40;
inline constexpr int VK_DELETE = 46;
// F1 to F24 follow on from it.
inline constexpr int VK_F1 = 112;
inline constexpr int VK_F5 = 116;
int VirtualKeyOf(int qtKey);

// Shift, Ctrl, Alt and button state of a Qt input event.
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons = {});

// "short|long": the part before "|" is the tool tip, the part after it the
// long hint (the whole text when there is no "|").
std::string GetShortHint(const std::string& hint);
std::string GetLongHint(const std::string& hint);
// The long hint of a widget, or of its nearest ancestor that has one.
std::string LongHintOf(const QWidget* widget);

void ApplyHint(QWidget* widget, const std::string& hint);
void ApplyColor(QWidget* widget, TColor color);
void ApplyFontColor(QWidget* widget, TColor color);
void ApplyFontStyle(QWidget* widget, TFontStyles style);
void ApplyFont(QWidget* widget, const TFont& font);

// A new widget of type W on `parent`, with the object name the forms and
// their tests find it by.
template <class W>
W* Named(QWidget* parent, const char* name) {
    auto* widget = new W(parent);
    widget->setObjectName(name);
    return widget;
}

// Runs an event if assigned, reporting what it throws.
template <class Event, class... Args>
void Fire(const Event& event, Args&&... args) {
    if (event) Guarded(event, std::forward<Args>(args)...);
}

// What every control of the forms has beside its Qt widget.
template <class Base>
class TWinControl : public Base {
public:
    using Base::Base;

    int Tag = 0;

    void SetHint(const std::string& hint) { ApplyHint(this, hint); }
    std::string Hint() const { return this->property("tvxHint").toString().toStdString(); }
    void SetColor(TColor color) { ApplyColor(this, color); }
    void SetFontColor(TColor color) { ApplyFontColor(this, color); }
    void SetFontStyle(TFontStyles style) { ApplyFontStyle(this, style); }
    void SetFont(const TFont& font) { ApplyFont(this, font); }
    void SetBounds(int left, int top, int width, int height) { this->setGeometry(left, top, width, height); }
    void SetHeight(int height) { this->resize(this->width(), height); }
    void SetWidth(int width) { this->resize(width, this->height()); }
};

// Frames the control in the highlight colour when it has the keyboard
// focus: the styles draw the focus faintly, or not at all unless it came by
// the keyboard, and the user must see where the keys go.  Drawn on
// `surface`, the control or a child of it lying over its edge.
void PaintFocusFrame(QWidget& control, QWidget& surface);

// A control the user reaches by Tab, that shows when it has the focus: the
// frame is drawn after the control's own paint.
template <class Base, bool Scrolled = std::is_base_of_v<QAbstractScrollArea, Base>>
class TFocusControl : public TWinControl<Base> {
public:
    using TWinControl<Base>::TWinControl;

protected:
    bool event(QEvent* event) override {
        const bool done = TWinControl<Base>::event(event);
        if (event->type() == QEvent::Paint) PaintFocusFrame(*this, *this);
        return done;
    }
};

// A scrolled control (a list, a memo): its viewport covers the inner part
// of the frame, and carries that part.
template <class Base>
class TFocusControl<Base, true> : public TFocusControl<Base, false> {
public:
    using TFocusControl<Base, false>::TFocusControl;

protected:
    bool viewportEvent(QEvent* event) override {
        const bool done = TFocusControl<Base, false>::viewportEvent(event);
        if (event->type() == QEvent::Paint) PaintFocusFrame(*this, *this->viewport());
        return done;
    }
};

// A control that paints itself with Paint() on Canvas(), a picture of the
// control's size kept between paints.  Paint and the mouse handlers run
// guarded: what they throw goes to the error report.
class TGraphicControl : public TWinControl<QWidget> {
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
