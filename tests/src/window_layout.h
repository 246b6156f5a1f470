#pragma once
// The main window on a screen of a chosen size, and what its layout shows
// the user there: the checks run in a process started on such a screen.

#include "src/tolvex_d_main.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "support/ui/ui_harness.h"
#include "tests/src/demo_session.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace tolvex_d_test {

// The offscreen platform takes its screens from a file named when the
// application starts: a check on a screen of another size than the test
// program's runs in a process of its own, started on such a screen (the
// test again, as a death test runs it).
class OffscreenScreen {
public:
    // With a valid `second`, a second screen of that size stands right of it.
    explicit OffscreenScreen(QSize size, QSize second = {}) {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        // In the process started on the screen: nothing to prepare.
        if (platform.contains("configfile=")) {
            usable_ = true;
            return;
        }
        if (QGuiApplication::platformName() != "offscreen") return;
        std::string path = (std::filesystem::temp_directory_path() / "tolvex_d_screen_XXXXXX").string();
        const int fd = mkstemp(path.data());
        if (fd < 0) return;
        close(fd);
        const auto screen = [](const char* name, int x, QSize at) {
            return std::string("{\"name\": \"") + name + "\", \"x\": " + std::to_string(x) +
                   ", \"y\": 0, \"width\": " + std::to_string(at.width()) + ", \"height\": " +
                   std::to_string(at.height()) + ", \"logicalDpiX\": 96, \"logicalDpiY\": 96, \"dpr\": 1}";
        };
        std::ofstream(path) << "{\"windowFrameMargins\": true, \"screens\": [" << screen("screen", 0, size)
                            << (second.isValid() ? ", " + screen("second", size.width(), second) : "") << "]}\n";
        path_ = path;
        previous_ = platform;
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QByteArray::fromStdString(path));
        usable_ = true;
    }
    ~OffscreenScreen() {
        if (path_.empty()) return;
        qputenv("QT_QPA_PLATFORM", previous_);
        std::filesystem::remove(path_);
    }
    OffscreenScreen(const OffscreenScreen&) = delete;
    OffscreenScreen& operator=(const OffscreenScreen&) = delete;
    bool usable() const { return usable_; }

private:
    bool usable_ = false;
    std::string path_;
    QByteArray previous_;
};

// Runs the checks in the process started on the screen and ends it: 0 when
// every check passed, else 1 with each failure written to the standard
// error, which the death test shows.
[[noreturn]] inline void exit_after(const std::function<void()>& checks) {
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        checks();
    }
    bool failed = false;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& result = results.GetTestPartResult(i);
        if (!result.failed()) continue;
        failed = true;
        std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                     result.message());
    }
    std::fflush(stderr);
    std::_Exit(failed ? 1 : 0);
}

// Sizes and rectangles as "w x h" and "x,y w x h", as a failure shows them.
inline std::string text(const QSize& size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}
inline std::string text(const QRect& rect) {
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + text(rect.size());
}

// The window's size within its limits and within `area`, the available
// area of its screen: its content no wider than the area, its title bar and
// content no higher (only the frame's sides and bottom border may stand
// beyond the area, as a maximised window's do).
inline void expect_fits(const QWidget& form, const QRect& area, const std::string& when) {
    const QRect inner = form.geometry(), outer = form.frameGeometry();
    SCOPED_TRACE(when + ": " + text(outer) + " framing " + text(inner) + " in " + text(area));
    EXPECT_LE(inner.width(), area.width());
    EXPECT_LE(inner.bottom() + 1 - outer.top(), area.height());
    EXPECT_TRUE(form.minimumSize().width() <= form.width() && form.width() <= form.maximumWidth())
        << text(form.minimumSize()) << " to " << text(form.maximumSize());
    EXPECT_TRUE(form.minimumSize().height() <= form.height() && form.height() <= form.maximumHeight())
        << text(form.minimumSize()) << " to " << text(form.maximumSize());
}

// The window fits `area` (expect_fits) and stands in it as a maximised
// window does: its title bar and content on it, its frame's sides no
// further beyond it than a maximised window's border.
inline void expect_whole_in(const QWidget& form, const QRect& area, const std::string& when) {
    expect_fits(form, area, when);
    const QRect inner = form.geometry(), outer = form.frameGeometry();
    SCOPED_TRACE(when + ": " + text(outer) + " framing " + text(inner) + " in " + text(area));
    EXPECT_GE(outer.top(), area.top());
    EXPECT_LE(inner.bottom(), area.bottom());
    EXPECT_GE(outer.left(), area.left() - 8);
    EXPECT_LE(outer.right(), area.right() + 8);
}

// The window as the program opens it at the first start (no stored window),
// with the demo site opened through Site|Open.
inline TfrmMain& open_at_first_start(DemoSession& demo) {
    demo.form = std::make_unique<TfrmMain>(nullptr, std::vector<std::string>{demo.tree.sites()});
    make_site_dialogues(*demo.form, demo.stage, demo.select);
    demo.answers = std::make_unique<ModalAnswers>(std::vector<ui::TForm*>{demo.stage.get(), demo.select.get()});
    demo.answers->then(demo.stage.get(), [&demo] { answer_stage(*demo.stage, {}); });
    demo.form->show();
    ui_test::ProcessEvents();
    demo.form->SubMenu("mnuSiteOpen")->actions().front()->trigger();
    ui_test::ProcessEvents();
    return *demo.form;
}

// Every control of the vehicle list's filter row (each Max and Min box with
// its caption, Apply, Clear and Timestamp Sort) can be seen whole inside the
// window: neither the window's edge nor a panel it stands in cuts it.  With
// `scrolled`, the boxes may stand on a strip scrolled sideways by its bar,
// whole once the user clicked beside the bar's slider until they show;
// Apply, Clear and Timestamp Sort show whole all the same.
inline void expect_filter_row(TfrmMain& form, const std::string& when, bool scrolled = false) {
    TTVXD_VehicleList& list = *form.vehicleList;
    QWidget* strip = list.scrollboxFilter->Content();
    QScrollBar* bar = list.scrollboxFilter->horizontalScrollBar();
    const auto box = [&form](const QWidget* widget) { return QRect(widget->mapTo(&form, QPoint(0, 0)), widget->size()); };
    const auto shown = [&](const QWidget* control) {
        QRect seen = box(control) & form.rect();
        for (const QWidget* holder = control->parentWidget(); holder != &form; holder = holder->parentWidget())
            seen &= box(holder);
        return seen;
    };
    std::vector<QWidget*> controls;
    for (QWidget* holder : {static_cast<QWidget*>(list.groupboxFilter), strip})
        for (QWidget* control : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (control != list.scrollboxFilter && control->isVisibleTo(&form)) controls.push_back(control);
    for (QWidget* expected : std::vector<QWidget*>{list.dtLT, list.ieLaneLT, list.feDafGT, list.btnFilter,
                                                   list.btnClear, list.radioTimestampSort})
        EXPECT_NE(std::find(controls.begin(), controls.end(), expected), controls.end()) << when;
    const bool scrolls = bar->isVisibleTo(&form);
    if (!scrolled) {
        EXPECT_FALSE(scrolls) << when << ": the filter's boxes scroll in " << text(form.size());
    }
    if (scrolls) {
        EXPECT_EQ(text(shown(bar)), text(box(bar))) << when << ": the boxes' scroll bar";
    }
    // A click in the bar's trough right of the slider, before its arrow.
    const QPoint trough(bar->width() - bar->height() - 3, bar->height() / 2);
    for (QWidget* control : controls) {
        if (scrolls && control->parentWidget() == strip) {
            bar->setValue(bar->minimum());
            ui_test::ProcessEvents();
            for (int before = -1; shown(control) != box(control) && bar->value() != before;) {
                before = bar->value();
                QTest::mouseClick(bar, Qt::LeftButton, {}, trough);
                ui_test::ProcessEvents();
            }
        }
        const auto* label = qobject_cast<QLabel*>(control);
        const auto* button = qobject_cast<QAbstractButton*>(control);
        const auto* group = qobject_cast<QGroupBox*>(control);
        const QString caption = label ? label->text() : button ? button->text() : group ? group->title() : QString();
        EXPECT_EQ(text(shown(control)), text(box(control))) << when << ": " << control->metaObject()->className()
                                                            << " \"" << caption.toStdString() << "\" in "
                                                            << text(form.size());
    }
    bar->setValue(bar->minimum());
    ui_test::ProcessEvents();
}

}  // namespace tolvex_d_test
