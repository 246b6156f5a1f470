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
#include "tests/support/ui/dialog_recording.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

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
        EXPECT_NE(demo.list().vehicleCount(), 0u);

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

// With the window taken to the second of two screens (a 900 x 600 primary,
// a 1400 x 1000 second), Site|Open's Stage, Tools|Options, About and a
// message box open there, inside that screen's available area, the first
// time as well as later; taken back to the first screen and to the second
// again, the window has them open beside it each time.
void dialogues_open_beside_their_window() {
    QFont desktop(ui_test::kFontFamily);
    desktop.setPixelSize(13);
    QApplication::setFont(desktop);
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    tolvex_d_test::DemoSession demo;
    ASSERT_TRUE(demo.written);
    demo.form = std::make_unique<TfrmMain>(nullptr, std::vector<std::string>{demo.tree.sites()});
    tolvex_d_test::make_site_dialogues(*demo.form, demo.stage, demo.select);
    demo.answers = std::make_unique<tolvex_d_test::ModalAnswers>(
        std::vector<ui::TForm*>{demo.stage.get(), demo.select.get()});
    TfrmMain& form = *demo.form;
    form.show();
    ui_test::ProcessEvents();
    TfrmAbout about(&form);
    about.setWindowFlag(Qt::Window);
    frmAbout = &about;
    const auto beside = [](QWidget& dialogue, QScreen* screen) {
        SCOPED_TRACE(dialogue.windowTitle().toStdString());
        ui_test::ProcessEvents();
        const QRect area = ui::AvailableArea(dialogue);
        EXPECT_EQ(area, screen->availableGeometry());
        const QRect whole = dialogue.geometry().marginsAdded(ui::FrameMargins(dialogue));
        EXPECT_TRUE(area.contains(whole)) << ui_test::Describe(whole) << " in " << ui_test::Describe(area);
        EXPECT_EQ(QGuiApplication::screenAt(dialogue.geometry().center()), screen);
    };
    for (const int on : {1, 0, 1}) {
        QScreen* screen = screens[on];
        SCOPED_TRACE(on ? "the window on the second screen" : "the window on the first screen");
        form.move(screen->availableGeometry().topLeft() + QPoint(40, 40));
        ui_test::ProcessEvents();
        ASSERT_EQ(form.screen(), screen);
        ASSERT_TRUE(ui_test::Activate(form));
        bool stageShown = false;
        demo.answers->then(demo.stage.get(), [&] {
            stageShown = true;
            beside(*demo.stage, screen);
            demo.stage->tbCancel->Click();
        });
        form.SubMenu("mnuSiteOpen")->actions().front()->trigger();
        ui_test::ProcessEvents();
        EXPECT_TRUE(stageShown);

        bool optionsShown = false;
        QTimer::singleShot(0, form.frmOptions, [&] {
            optionsShown = true;
            beside(*form.frmOptions, screen);
            form.frmOptions->tbCancel->Click();
        });
        form.MenuItem("mnuOptions")->Click();
        EXPECT_TRUE(optionsShown);

        bool aboutShown = false;
        QTimer::singleShot(0, &about, [&] {
            aboutShown = true;
            beside(about, screen);
            about.Button1->click();
        });
        form.MenuItem("mnuAbout")->Click();
        EXPECT_TRUE(aboutShown);

        // A message while the user works in the window.
        ASSERT_TRUE(ui_test::Activate(form));
        bool boxShown = false;
        QTimer::singleShot(0, [&] {
            auto* box = dynamic_cast<ui::TMessageBox*>(QApplication::activeModalWidget());
            if (!box) return ADD_FAILURE() << "no message box shows";
            boxShown = true;
            beside(*box, screen);
            box->close();
        });
        ui::QtUiServices().MessageBox("Missing a valid input stage.", "Error", ui::mtError, ui::mbOK);
        EXPECT_TRUE(boxShown);
    }
    EXPECT_TRUE(demo.answers->unexpected.empty());
    frmAbout = nullptr;
}

TEST(Dialogues, OnTwoScreensEachOpensBesideItsWindow) {
    const OffscreenScreen screen(QSize(900, 600), QSize(1400, 1000));
    if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
    EXPECT_EXIT(exit_after(dialogues_open_beside_their_window), ::testing::ExitedWithCode(0), "");
}

// The application font in the desktop's larger size.
void use_desktop_font() {
    QFont desktop(ui_test::kFontFamily);
    desktop.setPixelSize(13);
    QApplication::setFont(desktop);
}

// The control in view: the whole of it shows inside the dialogue.
void expect_in_view(ui::TDialogForm& dialogue, QWidget* control, const std::string& how) {
    ASSERT_NE(control, nullptr) << how;
    EXPECT_NE(control, dialogue.BodyScroll()) << how << ": the scroll area took the focus";
    EXPECT_EQ(control->window(), &dialogue) << how;
    EXPECT_EQ(ui_test::Describe(ui_test::Seen(*control)), ui_test::Describe(ui_test::OnScreen(*control)))
        << how << ": " << control->metaObject()->className() << " " << control->objectName().toStdString();
}

// Tab and Shift+Tab through the whole dialogue from OK: every control
// that takes the focus shows whole, and the scroll area is no stop.
void tab_round(ui::TDialogForm& dialogue) {
    ASSERT_NE(dialogue.BodyScroll(), nullptr) << "the column scrolls";
    EXPECT_EQ(dialogue.BodyScroll()->focusPolicy(), Qt::NoFocus);
    const int controls = static_cast<int>(dialogue.findChildren<QWidget*>().size());
    for (const auto key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        dialogue.tbOK->setFocus();
        ui_test::ProcessEvents();
        ASSERT_EQ(QApplication::focusWidget(), dialogue.tbOK);
        for (int i = 0; i < controls; ++i) {
            ui_test::KeyToFocus(key);
            expect_in_view(dialogue, QApplication::focusWidget(), key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
            if (QApplication::focusWidget() == dialogue.tbOK) break;
        }
        EXPECT_EQ(QApplication::focusWidget(), dialogue.tbOK) << "round the whole dialogue";
    }
}

// On an 800 x 600 screen beside panels, where Stage and Options scroll:
// Tab and Shift+Tab from OK, the arrows in the "RCS display" group and the
// program's own focus on a refused value each leave the focused control in
// view; the scroll areas are no Tab stops.
void focus_stays_in_view() {
    use_desktop_font();
    const ui_test::ScopedWindowManager manager(QMargins(0, 0, 0, 40));
    ui_test::ScopedRecording recording;
    tolvex_d_test::ScopedDialogs dialogs;
    {
        SCOPED_TRACE("Stage");
        TfrmStage stage;
        stage.fill_stages({1, 2}, false, false);
        ASSERT_TRUE(ui_test::Activate(stage));
        tab_round(stage);
        // Shift+Tab from OK goes to the RCS group at the column's end.
        stage.tbOK->setFocus();
        ui_test::ProcessEvents();
        ui_test::KeyToFocus(Qt::Key_Backtab);
        expect_in_view(stage, QApplication::focusWidget(), "Shift+Tab from OK");
        int at = -1;
        for (int i = 0; i < stage.radioRCS->ItemCount(); ++i)
            if (QApplication::focusWidget() == stage.radioRCS->Button(i)) at = i;
        ASSERT_GE(at, 0) << "a choice of \"RCS display\" has the focus";
        // Scrolled back to the top by the wheel, the arrows move the choice
        // and the focus: the choice made shows.
        QScrollBar* bar = stage.BodyScroll()->verticalScrollBar();
        const int way = at < 2 ? 1 : -1;
        for (const int step : {way, way, -way}) {
            bar->setValue(0);
            ui_test::ProcessEvents();
            ASSERT_NE(ui_test::Seen(*stage.radioRCS), ui_test::OnScreen(*stage.radioRCS)) << "out of sight";
            ui_test::KeyToFocus(step > 0 ? Qt::Key_Down : Qt::Key_Up);
            at += step;
            EXPECT_EQ(stage.radioRCS->ItemIndex(), at);
            EXPECT_EQ(QApplication::focusWidget(), stage.radioRCS->Button(at));
            expect_in_view(stage, QApplication::focusWidget(), "an arrow in \"RCS display\"");
            // With its caption: the user sees which choice it is.
            EXPECT_EQ(ui_test::Describe(ui_test::Seen(*stage.radioRCS)),
                      ui_test::Describe(ui_test::OnScreen(*stage.radioRCS)));
        }
        ui_test::Grab(stage);
    }
    {
        SCOPED_TRACE("Options");
        TfrmOptions first;
        first.from_conf(TVX_Conf());
        ASSERT_TRUE(ui_test::Activate(first));
        tab_round(first);
        first.hide();
    }
    {
        SCOPED_TRACE("Options beside larger panels");
        // Panels taking more of the screen: the column scrolls further,
        // and the boxes the program points at can be out of sight.
        const ui_test::ScopedWindowManager panels(QMargins(0, 0, 0, 300));
        TfrmOptions options;
        options.from_conf(TVX_Conf());
        ASSERT_TRUE(ui_test::Activate(options));
        tab_round(options);
        QScrollBar* bar = options.BodyScroll()->verticalScrollBar();
        // Scrolled so that the control is out of sight.
        const auto hidden = [&](QWidget& control) {
            for (const int value : {bar->minimum(), bar->maximum()}) {
                bar->setValue(value);
                ui_test::ProcessEvents();
                if (ui_test::Seen(control) != ui_test::OnScreen(control)) return true;
            }
            return false;
        };
        // A fixed-lines text that does not read: OK refuses it and puts the focus on it.
        options.chkDrawFixedLines->SetChecked(true);
        options.edtFixedLines->SetText("10, heavy");
        ASSERT_TRUE(hidden(*options.edtFixedLines));
        options.tbOK->Click();
        ui_test::ProcessEvents();
        ASSERT_EQ(recording->messages.size(), 1u);
        EXPECT_EQ(QApplication::focusWidget(), options.edtFixedLines);
        expect_in_view(options, options.edtFixedLines, "refused fixed lines");
        // After the folder browser the focus goes to the axles shown.
        ASSERT_TRUE(hidden(*options.edtMaxShownAxles));
        options.btnSelectSiteDirClick(options.btnSelectSiteDir);
        ui_test::ProcessEvents();
        EXPECT_EQ(dialogs->directoryCaptions.size(), 1u);
        EXPECT_TRUE(options.edtMaxShownAxles->isAncestorOf(QApplication::focusWidget()) ||
                    QApplication::focusWidget() == options.edtMaxShownAxles);
        expect_in_view(options, options.edtMaxShownAxles, "after the folder browser");
        ui_test::Grab(options);
    }
    {
        // The days are what the user picks in "Select data": the keys go to
        // their list at every showing, whatever had the focus last.
        SCOPED_TRACE("Select data");
        TfrmSelectData select;
        for (const char* day : {"2026-06-01.ntvd", "2026-06-02.ntvd", "2026-06-03.ntvd"}) select.listData->AddItem(day);
        for (const char* when : {"first", "second"}) {
            SCOPED_TRACE(when);
            bool shown = false;
            QTimer::singleShot(0, &select, [&] {
                shown = true;
                ui_test::ProcessEvents();
                EXPECT_EQ(QApplication::focusWidget(), select.listData);
                select.tbOK->setFocus();
                select.tbCancel->Click();
            });
            select.ShowModal();
            EXPECT_TRUE(shown);
        }
    }
}

TEST(Dialogues, InAScrolledDialogueTheFocusedControlIsInView) {
    const OffscreenScreen screen(QSize(800, 600));
    if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
    EXPECT_EXIT(exit_after(focus_stays_in_view), ::testing::ExitedWithCode(0), "");
}

// The about box lives for the whole run: where it scrolls, each showing
// starts at its top all the same; Escape closes it.  While the box is up its
// modal loop runs: what the box shows is only noted there, and checked once
// the loop has returned, so that a failing check fails the test instead of
// leaving the box open for ever.
struct AboutSeen {
    bool shown = false;
    bool scrolls = false;
    int top = -1;
    bool activated = false;
    bool closedByEscape = false;
};

void about_shown_twice() {
    const ui_test::ScopedWindowManager manager(QMargins(0, 0, 0, 40));
    TfrmAbout about;
    for (const char* when : {"first", "second"}) {
        SCOPED_TRACE(when);
        AboutSeen seen;
        QTimer::singleShot(0, &about, [&] {
            seen.shown = true;
            if (auto* scroll = about.findChild<QScrollArea*>("AboutScroll")) {
                QScrollBar* bar = scroll->verticalScrollBar();
                seen.scrolls = bar->maximum() > 0;
                seen.top = bar->value();
                // Its checks only count failures: none ends this early.
                ui_test::ExpectEveryControlReachable(about);
                // Left at the bottom, for the next showing to start anew.
                bar->setValue(bar->maximum());
                ui_test::ProcessEvents();
            }
            seen.activated = ui_test::Activate(about);
            if (seen.activated) ui_test::KeyToFocus(Qt::Key_Escape);
            seen.closedByEscape = !about.isVisible();
            // Whatever went wrong, the box closes and the loop returns.
            if (about.isVisible()) about.SetModalResult(ui::mrAbort);
        });
        const ui::TModalResult result = about.ShowModal();
        ASSERT_TRUE(seen.shown);
        EXPECT_TRUE(seen.scrolls) << "it scrolls";
        EXPECT_EQ(seen.top, 0) << "it opens at its top";
        EXPECT_TRUE(seen.activated);
        EXPECT_TRUE(seen.closedByEscape);
        EXPECT_EQ(result, ui::mrCancel);
    }
}

TEST(Dialogues, TheAboutBoxOpensAtItsTopEachTimeAndEscapeClosesIt) {
    const OffscreenScreen screen(QSize(800, 600));
    if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
    EXPECT_EXIT(exit_after(about_shown_twice), ::testing::ExitedWithCode(0), "");
}

// Where a control stands in its window's layout: in a scrolling column, as
// if it were scrolled to its top.
QRect box_in_window(const QWidget& control) {
    const QWidget* window = control.window();
    if (const auto* dialogue = dynamic_cast<const ui::TDialogForm*>(window))
        if (const QScrollArea* scroll = dialogue->BodyScroll(); scroll && scroll->widget()->isAncestorOf(&control))
            return QRect(scroll->viewport()->mapTo(window, QPoint(0, 0)) + control.mapTo(scroll->widget(), QPoint(0, 0)),
                         control.size());
    return QRect(control.mapTo(window, QPoint(0, 0)), control.size());
}

std::string name_of(const QWidget& control) {
    const QString text = qobject_cast<const QAbstractButton*>(&control)
                             ? static_cast<const QAbstractButton&>(control).text()
                             : QString();
    return std::string(control.metaObject()->className()) + " " + control.objectName().toStdString() + " \"" +
           text.toStdString() + "\"";
}

// Tab pressed from the first control of each dialogue, the top left one
// that takes the focus, goes round every such control once, reading the
// dialogue as the user does: a step goes down, or right along a row, or up
// only into a column further right, but for the one step from the last
// control back to the first; Shift+Tab goes the same round back.  On a
// small screen the dialogues' columns scroll, their controls moved into the
// scroll area: the round stays the same.
void tab_rounds() {
    use_desktop_font();
    const ui_test::ScopedWindowManager manager(QMargins(0, 0, 0, 40));
    ui_test::ScopedRecording recording;
    tolvex_d_test::ScopedDialogs dialogs;
    const auto with = [](auto make, auto fill) {
        return [make, fill]() -> std::unique_ptr<QWidget> {
            auto dialogue = make();
            fill(*dialogue);
            return dialogue;
        };
    };
    const auto as_made = [](auto&) {};
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> dialogues = {
        {"Stage", with([] { return std::make_unique<TfrmStage>(); },
                       [](TfrmStage& stage) { stage.fill_stages({0, 1, 3}, false, false); })},
        {"Select data", with([] { return std::make_unique<TfrmSelectData>(); },
                             [](TfrmSelectData& select) {
                                 for (const char* file : {"2024-03-01.ntvd", "2024-03-02.ntvd"})
                                     select.listData->AddItem(file);
                             })},
        {"Options", with([] { return std::make_unique<TfrmOptions>(); }, as_made)},
        {"About", with([] { return std::make_unique<TfrmAbout>(); }, as_made)},
        {"Download", with([] { return std::make_unique<THttpGetProgressForm>(); }, as_made)},
        {"FFT filter", with([] { return std::make_unique<TframeFFTFilter>(); }, as_made)},
        {"Channel selection", with([] { return std::make_unique<TfrmXYGraphChannelSelection>(); }, as_made)},
    };
    for (const auto& [name, make] : dialogues) {
        SCOPED_TRACE(name);
        const std::unique_ptr<QWidget> dialogue = make();
        ASSERT_TRUE(ui_test::Activate(*dialogue));
        // What the user can reach: shown, enabled, taking the focus by Tab.
        std::vector<QWidget*> reachable;
        for (QWidget* w : dialogue->findChildren<QWidget*>())
            if (w->window() == dialogue.get() && w->isVisibleTo(dialogue.get()) && w->isEnabled() &&
                !w->focusProxy() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
                reachable.push_back(w);
        if (reachable.empty()) continue;  // nothing to go round
        const auto first = std::min_element(reachable.begin(), reachable.end(), [](QWidget* a, QWidget* b) {
            const QRect p = box_in_window(*a), q = box_in_window(*b);
            return std::pair(p.top(), p.left()) < std::pair(q.top(), q.left());
        });
        (*first)->setFocus();
        ui_test::ProcessEvents();
        ASSERT_EQ(QApplication::focusWidget(), *first);
        std::vector<QWidget*> round{*first};
        for (std::size_t i = 0; i <= reachable.size(); ++i) {
            ui_test::KeyToFocus(Qt::Key_Tab);
            if (QApplication::focusWidget() == *first) break;
            round.push_back(QApplication::focusWidget());
        }
        EXPECT_EQ(QApplication::focusWidget(), *first) << "round the whole dialogue";
        // A group of choices is one stop, its arrows moving the choice.
        const auto stop = [](QWidget* w) -> QObject* {
            const auto* radio = qobject_cast<QRadioButton*>(w);
            return radio && radio->autoExclusive() ? w->parent() : w;
        };
        std::vector<QObject*> stops;
        for (QWidget* w : round) stops.push_back(stop(w));
        for (QWidget* w : reachable)
            EXPECT_EQ(std::count(stops.begin(), stops.end(), stop(w)), 1) << name_of(*w);
        // Once round, one step goes back up to the left: from the last
        // control to the first.
        std::string backUp;
        for (std::size_t i = 0; i < round.size(); ++i) {
            QWidget* from = round[i];
            QWidget* to = round[(i + 1) % round.size()];
            const QRect a = box_in_window(*from), b = box_in_window(*to);
            const bool down = b.top() > a.bottom();
            const bool alongRow = b.top() <= a.bottom() && b.bottom() >= a.top() && b.left() > a.left();
            const bool nextColumn = b.bottom() < a.top() && b.left() > a.right();
            if (!down && !alongRow && !nextColumn) backUp += "\n  " + name_of(*from) + " to " + name_of(*to);
        }
        EXPECT_EQ(std::count(backUp.begin(), backUp.end(), '\n'), 1) << "steps back up:" << backUp;
        // Back the same way.
        for (std::size_t i = round.size(); i-- > 0;) {
            ui_test::KeyToFocus(Qt::Key_Backtab);
            ASSERT_EQ(QApplication::focusWidget(), round[i]) << name_of(*round[i]);
        }
        if (auto* options = dynamic_cast<TfrmOptions*>(dialogue.get())) {
            // The sites folder's "Select" stands at the top, under the tool bar.
            const auto at = std::find(round.begin(), round.end(), options->btnSelectSiteDir);
            ASSERT_NE(at, round.end());
            EXPECT_EQ(*(at - 1), options->tbCancel);
        }
        dialogue->hide();
    }
}

TEST(Dialogues, TabGoesRoundEachDialogueTopToBottomAndLeftToRight) {
    for (const QSize size : {QSize(800, 600), QSize(1400, 1000)}) {
        const OffscreenScreen screen(size);
        if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
        EXPECT_EXIT(exit_after(tab_rounds), ::testing::ExitedWithCode(0), "") << size.width() << " x " << size.height();
    }
}

}  // namespace

}  // namespace tolvex_d_dialog_sizes_test
