// Every dialogue of the program opens whole on a 1,366 x 768 screen, in a
// desktop font larger than the harness's, its buttons inside it; on smaller
// screens, beneath a title bar and beside panels, every control of each can
// still be reached.
#include "src/tolvex_d_about.h"
#include "src/tolvex_d_http_get_progress.h"
#include "src/tolvex_d_options.h"
#include "src/tolvex_d_select_ntvd.h"
#include "src/tolvex_d_stage.h"

#include "frames/tolvex_f_fft_filter.h"
#include "frames/tolvex_f_xygraphchannelselection.h"
#include "platform/ui/ui_help.h"
#include "support/ui/ui_harness.h"
#include "tests/platform/ui/window_reach.h"
#include "tests/src/window_layout.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>

#include <algorithm>
#include <filesystem>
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

using tolvex_d_test::exit_after;
using tolvex_d_test::OffscreenScreen;

// The program's help window, when it shows.
QWidget* helpWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "HelpBrowser" && widget->isVisible()) return widget;
    return nullptr;
}

// Site|Open's Stage and Data selection, Tools|Options, Help|About and Help|Tolvex-D Help
// through the window on the screen this process started on, in a desktop
// font, beneath a title bar: with the whole screen left to windows and with
// panels taking part of its height, every control of each is within reach.
// Where the screen holds a dialogue whole (`roomy`), it opens as it always
// did: nothing scrolls, every control shows inside it.
void every_dialogue_within_reach(bool roomy) {
    QFont desktop(ui_test::kFontFamily);
    desktop.setPixelSize(13);
    QApplication::setFont(desktop);
    tolvex_d_test::DemoSession demo;
    ASSERT_TRUE(demo.written);
    std::filesystem::create_directories(demo.tree.root + "/help/tolvex_d");
    tolvex_d_test::ProgramTree::write(demo.tree.root + "/help/tolvex_d/1020.html", "<html><body>Keys</body></html>");
    ui::SetHelpFile(demo.tree.root + "/bin/../help/tolvex_d.chm");
    demo.recording->viewerShows = false;
    const auto check = [roomy](ui::TDialogForm& dialogue, int least) {
        SCOPED_TRACE(dialogue.windowTitle().toStdString());
        ui_test::ProcessEvents();
        EXPECT_GE(ui_test::ExpectEveryControlReachable(dialogue), least);
        if (roomy) {
            EXPECT_EQ(dialogue.BodyScroll(), nullptr);
            for (QWidget* control : dialogue.findChildren<QWidget*>()) {
                if (!control->isVisibleTo(&dialogue)) continue;
                const QRect box(control->mapTo(&dialogue, QPoint(0, 0)), control->size());
                EXPECT_TRUE(dialogue.rect().contains(box)) << control->objectName().toStdString();
            }
        }
        ui_test::Grab(dialogue);
    };
    const std::vector<QMargins> panelSets =
        roomy ? std::vector<QMargins>{QMargins(0, 0, 0, 40)}
              : std::vector<QMargins>{QMargins(), QMargins(0, 0, 0, 40), QMargins(0, 28, 0, 48)};
    for (const QMargins panels : panelSets) {
        SCOPED_TRACE("panels " + std::to_string(panels.top()) + " above, " + std::to_string(panels.bottom()) +
                     " below");
        const ui_test::ScopedWindowManager manager(panels);
        demo.close();
        demo.form = std::make_unique<TfrmMain>(nullptr, std::vector<std::string>{demo.tree.sites()});
        tolvex_d_test::make_site_dialogues(*demo.form, demo.stage, demo.select);
        demo.answers = std::make_unique<tolvex_d_test::ModalAnswers>(
            std::vector<ui::TForm*>{demo.stage.get(), demo.select.get()});
        demo.answers->then(demo.stage.get(), [&] {
            check(*demo.stage, 15);
            tolvex_d_test::StageChoice choice;
            choice.readInput = true;
            choice.selected = true;
            tolvex_d_test::answer_stage(*demo.stage, choice);
        });
        demo.answers->then(demo.select.get(), [&] {
            EXPECT_GT(demo.select->listData->ItemCount(), 0);
            check(*demo.select, 4);
            demo.select->listData->selectAll();
            demo.select->tbOK->Click();
        });
        demo.form->show();
        ui_test::ProcessEvents();
        demo.form->SubMenu("mnuSiteOpen")->actions().front()->trigger();
        ui_test::ProcessEvents();
        EXPECT_TRUE(demo.answers->all_answered());
        EXPECT_TRUE(demo.answers->unexpected.empty());
        EXPECT_FALSE(demo.list().vehicles.empty());

        TfrmOptions& options = *demo.form->frmOptions;
        bool optionsShown = false;
        QTimer::singleShot(0, &options, [&] {
            optionsShown = true;
            check(options, 40);
            options.tbCancel->Click();
        });
        demo.form->MenuItem("mnuOptions")->Click();
        EXPECT_TRUE(optionsShown);

        // The about box: its picture, texts and OK.
        TfrmAbout about(demo.form.get());
        about.setWindowFlag(Qt::Window);
        frmAbout = &about;
        bool aboutShown = false;
        QTimer::singleShot(0, &about, [&] {
            aboutShown = true;
            SCOPED_TRACE("About");
            ui_test::ProcessEvents();
            // Three texts and OK.
            EXPECT_GE(ui_test::ExpectEveryControlReachable(about), 4);
            if (roomy) {
                EXPECT_EQ(about.size(), QSize(550, 567));
            }
            ui_test::Grab(about);
            about.Button1->click();
        });
        demo.form->MenuItem("mnuAbout")->Click();
        frmAbout = nullptr;
        EXPECT_TRUE(aboutShown);

        demo.form->MenuItem("TolvexDHelp1")->Click();
        ui_test::ProcessEvents();
        QWidget* help = helpWindow();
        EXPECT_NE(help, nullptr);
        if (help) {
            const QRect area = ui::AvailableArea(*help);
            const QRect whole = help->geometry().marginsAdded(ui::FrameMargins(*help));
            EXPECT_TRUE(area.contains(whole)) << ui_test::Describe(whole) << " in " << ui_test::Describe(area);
        }
        ui::CloseHelp();
    }
    ui::SetHelpFile("");
}

TEST(Dialogues, OnAn800And900By600ScreenEveryControlOfEachDialogueIsWithinReach) {
    for (const int width : {800, 900}) {
        const OffscreenScreen screen(QSize(width, 600));
        if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
        EXPECT_EXIT(exit_after([] { every_dialogue_within_reach(false); }), ::testing::ExitedWithCode(0), "")
            << width << " x 600";
    }
}

TEST(Dialogues, OnALargeScreenEachDialogueOpensWholeWithoutScrolling) {
    const OffscreenScreen screen(QSize(1400, 1000));
    if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
    EXPECT_EXIT(exit_after([] { every_dialogue_within_reach(true); }), ::testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace tolvex_d_dialog_sizes_test
