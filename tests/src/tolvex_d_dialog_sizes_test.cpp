// Every dialogue of the program opens whole on a 1,366 x 768 screen, in a
// desktop font larger than the harness's, its buttons inside it.
#include "src/tolvex_d_about.h"
#include "src/tolvex_d_http_get_progress.h"
#include "src/tolvex_d_options.h"
#include "src/tolvex_d_select_ntvd.h"
#include "src/tolvex_d_stage.h"

#include "frames/tolvex_f_fft_filter.h"
#include "frames/tolvex_f_xygraphchannelselection.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>

#include <algorithm>
#include <functional>
#include <memory>

namespace tolvex_d_dialog_sizes_test {

namespace {

// What a 768-pixel screen leaves a window below its title bar and above a panel.
constexpr int kScreenWidth = 1366;
constexpr int kClientHeight = 768 - 64;

TEST(Dialogues, EveryOneFitsA1366By768ScreenWithItsButtonsReachable) {
    const QFont saved = QApplication::font();
    QFont desktop(ui_test::kFontFamily);
    desktop.setPixelSize(13);
    QApplication::setFont(desktop);
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> dialogues = {
        {"Stage", [] { return std::make_unique<TfrmStage>(); }},
        {"Select data", [] { return std::make_unique<TfrmSelectData>(); }},
        {"Options", [] { return std::make_unique<TfrmOptions>(); }},
        {"About", [] { return std::make_unique<TfrmAbout>(); }},
        {"Download", [] { return std::make_unique<THttpGetProgressForm>(); }},
        {"FFT filter", [] { return std::make_unique<TframeFFTFilter>(); }},
        {"Channel selection", [] { return std::make_unique<TfrmXYGraphChannelSelection>(); }},
    };
    for (const auto& [name, make] : dialogues) {
        SCOPED_TRACE(name);
        const std::unique_ptr<QWidget> dialogue = make();
        const QSize hint = dialogue->sizeHint().expandedTo(dialogue->minimumSize());
        EXPECT_LE(hint.width(), kScreenWidth);
        EXPECT_LE(hint.height(), kClientHeight);
        // Shown at the size it opens with, every button lies inside the window.
        dialogue->show();
        ui_test::ProcessEvents();
        EXPECT_LE(dialogue->height(), kClientHeight);
        for (QAbstractButton* button : dialogue->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(dialogue.get())) continue;
            const QRect box(button->mapTo(dialogue.get(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(dialogue->rect().contains(box)) << button->text().toStdString();
        }
        dialogue->hide();
    }
    QApplication::setFont(saved);
}

// Options opens whole on a 1,280 x 720 screen, title bar and panel
// included, the note of the sites folder in use wrapped as it comes: every
// control inside the window at its full height, none cut or squeezed.
TEST(Dialogues, OptionsFitsA1280By720ScreenWithEveryControlWhole) {
    constexpr int kSmallWidth = 1280;
    constexpr int kSmallClientHeight = 720 - 64;
    const QFont saved = QApplication::font();
    QFont desktop(ui_test::kFontFamily);
    desktop.setPixelSize(13);
    QApplication::setFont(desktop);
    for (const char* inUse : {"", "/home/engineer/bridges/weigh-in-motion/sites"}) {
        SCOPED_TRACE(*inUse ? "with the note of the folder in use" : "without a note");
        TfrmOptions options;
        options.from_conf(TVX_Conf());
        options.setSitesDirInUse(inUse);
        const QSize hint = options.sizeHint().expandedTo(options.minimumSize());
        EXPECT_LE(hint.width(), kSmallWidth);
        EXPECT_LE(hint.height(), kSmallClientHeight);
        options.show();
        ui_test::ProcessEvents();
        EXPECT_LE(options.width(), kSmallWidth);
        EXPECT_LE(options.height(), kSmallClientHeight);
        for (QWidget* control : options.findChildren<QWidget*>()) {
            if (!control->isVisibleTo(&options)) continue;
            const QRect box(control->mapTo(&options, QPoint(0, 0)), control->size());
            const std::string name =
                std::string(control->metaObject()->className()) + " " + control->objectName().toStdString();
            EXPECT_TRUE(options.rect().contains(box)) << name;
            const bool texty = qobject_cast<QLabel*>(control) || qobject_cast<QAbstractButton*>(control) ||
                               qobject_cast<QGroupBox*>(control);
            if (!texty) continue;
            EXPECT_GE(control->height(), control->minimumSizeHint().height()) << name;
            if (control->hasHeightForWidth()) {
                EXPECT_GE(control->height(), control->heightForWidth(control->width())) << name;
            }
        }
        EXPECT_EQ(options.lblSitesDirInUse->isVisible(), *inUse != 0);
        ui_test::Grab(options);
        options.hide();
    }
    QApplication::setFont(saved);
}

// The window manager's title bar keeps an icon and three buttons, each about
// as wide as the bar is high, beside the caption: a design width of 143 or
// 164 pixels cut "Select data" to "Sel... ata".
TEST(Dialogues, EveryCaptionFitsItsTitleBarBesideTheWindowButtons) {
    const QFont saved = QApplication::font();
    QFont desktop(ui_test::kFontFamily);
    desktop.setPixelSize(13);
    QApplication::setFont(desktop);
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<ui::TDialogForm>()>>> dialogues = {
        {"Stage", [] { return std::make_unique<TfrmStage>(); }},
        {"Select data", [] { return std::make_unique<TfrmSelectData>(); }},
        {"Options", [] { return std::make_unique<TfrmOptions>(); }},
    };
    for (const auto& [caption, make] : dialogues) {
        SCOPED_TRACE(caption);
        const std::unique_ptr<ui::TDialogForm> dialogue = make();
        EXPECT_EQ(dialogue->windowTitle().toStdString(), caption);
        dialogue->show();
        ui_test::ProcessEvents();
        QFont bold = dialogue->font();
        bold.setBold(true);
        const QFontMetrics title(bold);
        const int bar =
            std::max(dialogue->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, dialogue.get()),
                     title.height() * 3 / 2);
        EXPECT_GE(dialogue->width() - 4 * bar, title.horizontalAdvance(caption)) << dialogue->width();
        // Made narrower by the user, it stops where the caption would be cut.
        dialogue->resize(1, dialogue->height());
        ui_test::ProcessEvents();
        EXPECT_GE(dialogue->width() - 4 * bar, title.horizontalAdvance(caption)) << dialogue->width();
        dialogue->hide();
    }
    QApplication::setFont(saved);
}

// The lowest edge of what the dialogue shows, in its own coordinates.
int lowestEdge(QWidget& dialogue) {
    int lowest = 0;
    for (QWidget* control : dialogue.findChildren<QWidget*>())
        if (control->isVisibleTo(&dialogue))
            lowest = std::max(lowest, control->mapTo(&dialogue, QPoint(0, control->height())).y());
    return lowest;
}

// Nothing stands squeezed at the bottom of a dialogue: the list and the RCS
// group, whose places are the client area and the bottom, reach the bottom
// edge; the two columns of Options stand off it as far as off the sides;
// and no caption, box or group is lower than its text needs, in Options
// also with the note of the sites folder in use wrapped over two lines.
TEST(Dialogues, EachEndsCleanlyAtItsBottomEdge) {
    const QFont saved = QApplication::font();
    QFont desktop(ui_test::kFontFamily);
    desktop.setPixelSize(13);
    QApplication::setFont(desktop);
    const struct {
        const char* name;
        std::function<std::unique_ptr<ui::TDialogForm>()> make;
        const char* bottom;  // the control at the bottom edge; none for a margin as at the sides
        bool sizeable;       // else a dialogue border: no resizing, so no resize handle either
    } cases[] = {
        {"Stage", [] { return std::make_unique<TfrmStage>(); }, "radioRCS", false},
        {"Select data", [] { return std::make_unique<TfrmSelectData>(); }, "listData", true},
        {"Options",
         [] {
             auto options = std::make_unique<TfrmOptions>();
             options->setSitesDirInUse("/home/engineer/bridges/weigh-in-motion/sites");
             return options;
         },
         nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ui::TDialogForm> dialogue = c.make();
        dialogue->show();
        ui_test::ProcessEvents();
        EXPECT_EQ(dialogue->minimumSize() != dialogue->maximumSize(), c.sizeable);
        const int gap = dialogue->height() - lowestEdge(*dialogue);
        if (c.bottom) {
            const auto* control = dialogue->findChild<QWidget*>(c.bottom);
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->mapTo(dialogue.get(), QPoint(0, control->height())).y(), dialogue->height());
            EXPECT_EQ(gap, 0);
        } else {
            const int side = dialogue->findChild<QWidget*>("groupboxSaving")->x();
            EXPECT_GT(side, 0);
            EXPECT_EQ(gap, side);
        }
        for (QWidget* control : dialogue->findChildren<QWidget*>()) {
            const bool texty = qobject_cast<QLabel*>(control) || qobject_cast<QAbstractButton*>(control) ||
                               qobject_cast<QGroupBox*>(control);
            if (!texty || !control->isVisibleTo(dialogue.get())) continue;
            EXPECT_GE(control->height(), control->minimumSizeHint().height())
                << control->metaObject()->className() << " " << control->objectName().toStdString() << " "
                << (qobject_cast<QLabel*>(control) ? qobject_cast<QLabel*>(control)->text().toStdString() : "");
        }
        ui_test::Grab(*dialogue);
        dialogue->hide();
    }
    QApplication::setFont(saved);
}

}  // namespace

}  // namespace tolvex_d_dialog_sizes_test
