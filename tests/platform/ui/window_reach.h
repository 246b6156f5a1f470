#pragma once
// A window manager as desktops have one, where the offscreen platform draws
// a thin border only and leaves windows the whole screen: a title bar above
// every window, a border round it, and panels taking part of the screen; and
// whether the user can reach every control of a window there.

#include "platform/ui/ui_dialogs.h"

#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QScrollArea>

#include <memory>
#include <string>

namespace ui_test {

// A title bar of 30 pixels over a 4-pixel border.
inline constexpr QMargins kTitledFrame(4, 30, 4, 4);

class StandInWindowManager : public ui::TWindowManager {
public:
    StandInWindowManager(QMargins frame, QMargins panels) : frame_(frame), panels_(panels) {}
    QRect AvailableArea(const QScreen& screen) const override { return screen.geometry().marginsRemoved(panels_); }
    QMargins Frame(const QWidget&) const override { return frame_; }

private:
    QMargins frame_;
    QMargins panels_;
};

// Installs a stand-in for its lifetime: `panels` is what the screen's panels
// take at each edge.
class ScopedWindowManager {
public:
    explicit ScopedWindowManager(QMargins panels = {}, QMargins frame = kTitledFrame)
        : previous_(ui::SetWindowManager(std::make_unique<StandInWindowManager>(frame, panels))) {}
    ~ScopedWindowManager() { ui::SetWindowManager(std::move(previous_)); }
    ScopedWindowManager(const ScopedWindowManager&) = delete;
    ScopedWindowManager& operator=(const ScopedWindowManager&) = delete;

private:
    std::unique_ptr<ui::TWindowManager> previous_;
};

// The control's rectangle on the screen.
inline QRect OnScreen(const QWidget& control) { return {control.mapToGlobal(QPoint(0, 0)), control.size()}; }

// What the user sees of a control: the part inside every widget holding it,
// up to its window.
inline QRect Seen(const QWidget& control) {
    QRect visible = OnScreen(control);
    for (const QWidget* holder = &control; !holder->isWindow();) {
        holder = holder->parentWidget();
        visible &= OnScreen(*holder);
    }
    return visible;
}

inline std::string Describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The window's whole frame, title bar included, stands inside the available
// area, and every control of it (buttons, lists, boxes, captions) shows whole
// there, at once or once the scroll area holding it brought it into view,
// as the user scrolls to it.  The number of controls checked.
inline int ExpectEveryControlReachable(QWidget& window) {
    const QRect area = ui::AvailableArea(window);
    const QRect whole = window.geometry().marginsAdded(ui::FrameMargins(window));
    EXPECT_TRUE(area.contains(whole)) << Describe(whole) << " in " << Describe(area);
    int checked = 0;
    for (QWidget* control : window.findChildren<QWidget*>()) {
        const bool used = qobject_cast<QAbstractButton*>(control) || qobject_cast<QAbstractItemView*>(control) ||
                          qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control) ||
                          qobject_cast<QAbstractSpinBox*>(control) || qobject_cast<QLabel*>(control);
        if (!used || !control->isVisibleTo(&window)) continue;
        // A text a scroll area holds whole scrolls; it is not one control.
        const QWidget* port = control->parentWidget();
        if (const auto* scroll = port ? qobject_cast<const QScrollArea*>(port->parentWidget()) : nullptr)
            if (scroll->widget() == control) continue;
        // Parts of another control (a spin box's line edit) come with it.
        if (control->parentWidget() && (qobject_cast<QAbstractSpinBox*>(control->parentWidget()) ||
                                        qobject_cast<QComboBox*>(control->parentWidget())))
            continue;
        for (QWidget* holder = control->parentWidget(); holder && holder != &window; holder = holder->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(holder)) {
                scroll->ensureWidgetVisible(control, 0, 0);
                ui_test::ProcessEvents();
            }
        const auto* button = qobject_cast<QAbstractButton*>(control);
        const auto* label = qobject_cast<QLabel*>(control);
        const QString text = button ? button->text() : label ? label->text() : QString();
        const std::string name = std::string(control->metaObject()->className()) + " " +
                                 control->objectName().toStdString() + " \"" + text.left(40).toStdString() + "\"";
        EXPECT_EQ(Describe(Seen(*control)), Describe(OnScreen(*control))) << name;
        EXPECT_TRUE(area.contains(OnScreen(*control))) << name << " " << Describe(OnScreen(*control));
        ++checked;
    }
    return checked;
}

}  // namespace ui_test
