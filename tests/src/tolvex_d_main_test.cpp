/*
 * Tests the main window, TfrmMain: its menus and site list, how it reads settings at the start and
 * writes them at the close, its log tab, the layout of its panels, the Tools|Options dialogue and
 * where the window is placed. Most tests first create a ProgramTree and a
 * ui_test::ScopedRecording, then construct the form, because the constructor reads the settings
 * file and may report problems straight away. Settings are checked by writing their text before
 * construction and searching the written file after close(). Tests that need a given screen size
 * first set up the screens with an OffscreenScreen. They then run their body in a child process
 * through EXPECT_EXIT and exit_after, and they skip when that setup is not usable.
 */
#include "src/tolvex_d_main.h"

#include "components/MultiUnitEditBox.h"
#include "components/tolvex_d_traffic_graph.h"
#include "components/tolvex_d_vehicle_info.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_log_view.h"
#include "frames/tolvex_f_vehicle_photo_list.h"
#include "tvx/transport/tvx_log_record.h"

#include "platform/ui/ui_help.h"
#include "support/ui/ui_harness.h"
#include "tests/support/ui/dialog_recording.h"
#include "tests/src/demo_session.h"
#include "tests/src/program_tree.h"
#include "tests/src/window_layout.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tolvex_d_main_test {

using tolvex_d_test::exit_after;
using tolvex_d_test::expect_whole_in;
using tolvex_d_test::OffscreenScreen;
using tolvex_d_test::open_at_first_start;
using tolvex_d_test::text;
using tolvex_d_test::expect_filter_row;

namespace {

using tolvex_d_test::ProgramTree;

// The second message of a start that has no usable sites directory. It is compared in full with
// the recorded text, so its line break is part of what is checked.
const char* const kSitesError =
    "Invalid or missing sites directory. Please select it in the\n"
    "Tools|Options dialogue and restart the application.";

// Item captions of a menu as shown, separators as "-".
std::vector<std::string> shown(const QMenu* menu) {
    std::vector<std::string> out;
    // Actions are read in menu order, so the list keeps the "&" accelerator marks and each
    // separator's position exactly as the menu holds them.
    for (const auto* action : menu->actions())
        out.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return out;
}

// Right after construction with a valid sites directory, checks the form's identity, its menu
// tree, the captions, the save submenus' tags, and that nothing is reported.
TEST(MainWindow, MenusStandInTheirOrderWithTagsAndStates) {
    ProgramTree tree;
    ui_test::ScopedRecording recording;
    TfrmMain form(nullptr, {tree.sites()});
    EXPECT_EQ(form.objectName(), "frmMain");
    EXPECT_EQ(form.windowTitle().toStdString(), "Tolvex-D v" + tolvex_d::BuildVersion());
    // A start with a valid sites argument must show no message, so any recorded text fails here.
    EXPECT_TRUE(texts(*recording).empty());

    std::vector<std::string> top;
    // Top-level entries are compared by object name rather than caption, so a caption's
    // accelerator mark does not change this check.
    for (const auto* action : form.mnuMain->actions()) top.push_back(action->objectName().toStdString());
    EXPECT_EQ(top, (std::vector<std::string>{"mnuSite", "mnuSave", "Tools1", "Help1"}));
    EXPECT_EQ(shown(form.SubMenu("mnuSite")),
              (std::vector<std::string>{"&Open", "&Reopen", "Load &Events for Selected Vehicles", "-",
                                        "&Reload Conf", "Re&classify", "-", "Autocalibrate"}));
    EXPECT_EQ(shown(form.SubMenu("Tools1")),
              (std::vector<std::string>{"&Options", "-", "&Photo Panel", "&Info Panel", "-",
                                        "&Set Disregard Flag for Selected Vehicles",
                                        "&Clear Disregard Flag for Selected Vehicles", "-",
                                        "Join Two Vehicles", "Join Two Events", "-",
                                        "&Refresh Traffic Graph (F5)"}));
    EXPECT_EQ(shown(form.SubMenu("Help1")),
              (std::vector<std::string>{"Tolvex-D &Help", "-", "Check for &Updates", "-", "&About"}));
    // Items that must start hidden or disabled on a freshly constructed form.
    EXPECT_FALSE(form.MenuItem("mnuSiteReopen")->isVisible());
    EXPECT_FALSE(form.MenuItem("mnuAutoCalibrate")->isEnabled());
    EXPECT_FALSE(form.MenuItem("mnuSaveChanges")->isEnabled());
    EXPECT_FALSE(form.MenuItem("mnuJoinVehicles")->isVisible());
    EXPECT_FALSE(form.MenuItem("mnuJoinVehicles")->isEnabled());

    // Each save submenu must hold five items whose tags run on from its first tag. For example,
    // mnuSaveNTVD holds 201 to 205, and its fourth item, tag 204, is the "Non Selected Vehicles"
    // one.
    const std::pair<const char*, int> saveMenus[] = {
        {"mnuSaveXML", 101}, {"mnuSaveXMLAndEvents", 111}, {"mnuSaveNTVD", 201}, {"mnuSaveNTVDAndEvents", 211}};
    for (const auto& [name, first] : saveMenus) {
        const auto actions = form.SubMenu(name)->actions();
        ASSERT_EQ(actions.size(), 5) << name;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<ui::TMenuItem*>(actions[i])->Tag, first + i);
        EXPECT_EQ(actions[3]->text(), "Non Selected Vehicles (Among All)");
    }
    // Only the item count of mnuSaveList is checked here, not its captions or tags.
    EXPECT_EQ(shown(form.SubMenu("mnuSaveList")).size(), 5u);
    // Tabs and panels are found by object name, so renaming any of them makes this test fail.
    for (const char* tab : {"tsMain", "tsLog", "tsTrafficGraph", "panelGraph", "panelControls", "StatusBar1"})
        EXPECT_NE(form.findChild<QWidget*>(tab), nullptr) << tab;
}

// Mixes real sites with a hidden directory, a directory without conf, and plain files, to pin down
// which entries the Open submenu lists.
TEST(MainWindow, SiteOpenListsTheSitesWithAConfDirectoryInCaseInsensitiveOrder) {
    ProgramTree tree;
    // Only A, b and A&B are expected in the menu. ".hidden" has a conf directory but is still left
    // out, and "c" holds only data.
    for (const char* dir : {"b/conf", "A/conf", ".hidden/conf", "c/data", "A&B/conf"})
        std::filesystem::create_directories(tree.sites() + "/" + dir);
    // Plain files never count as sites, whether or not they hold any bytes.
    ProgramTree::write(tree.sites() + "/plain", "x");
    ProgramTree::write(tree.sites() + "/d", "");  // a file, not a site
    ui_test::ScopedRecording recording;
    TfrmMain form(nullptr, {tree.sites()});
    std::vector<std::string> names;
    // The directory name is read from each action's data, not from its caption, because the
    // caption is escaped.
    for (const auto* action : form.SubMenu("mnuSiteOpen")->actions())
        names.push_back(action->data().toString().toStdString());
    // Three of the five directories and neither file appear, listed in the order A, A&B, b.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "A&B", "b"}));
    // The caption shows the "&" itself and gives the directory back.
    const auto* amp = form.SubMenu("mnuSiteOpen")->actions().at(1);
    // In Qt a doubled "&" shows one literal ampersand, whereas a single one would make B the
    // accelerator key.
    EXPECT_EQ(amp->text(), "A&&B");
    EXPECT_TRUE(std::filesystem::is_directory(tree.sites() + "/" + amp->data().toString().toStdString()));
    EXPECT_TRUE(form.SubMenu("mnuSite")->menuAction()->isEnabled());
    EXPECT_EQ(form.sites_dir(), tree.sites());
}

// An argument that names a missing directory is reported, and the stored sites_dir is not used in
// its place, even though the settings hold a valid one.
TEST(MainWindow, MissingDirectoryArgumentDisablesSiteAndSave) {
    ProgramTree tree;
    tree.write_settings("[global]\nsites_dir=" + tree.sites() + "\n");
    ui_test::ScopedRecording recording;
    const std::string missing = tree.root + "/nowhere";
    TfrmMain form(nullptr, {missing});
    // The two messages come in this order: first the bad argument, then the general sites error.
    EXPECT_EQ(texts(*recording), (std::vector<std::string>{"Invalid directory argument: " + missing, kSitesError}));
    EXPECT_EQ(recording->messages.at(1).type, ui::mtError);
    // With no sites directory both the Site and Save menus are disabled.
    EXPECT_FALSE(form.SubMenu("mnuSite")->menuAction()->isEnabled());
    EXPECT_FALSE(form.SubMenu("mnuSave")->menuAction()->isEnabled());

    // Without an argument the stored directory is used.
    ui_test::ScopedRecording again;
    // A form built with no arguments takes sites_dir from the settings and reports nothing.
    TfrmMain stored(nullptr, {});
    EXPECT_TRUE(texts(*again).empty());
    EXPECT_EQ(stored.sites_dir(), tree.sites());
}

TEST(MainWindow, GeometryDefaultsAndRoundTripThroughTheClose) {
    ProgramTree tree;
    // The section [mine] is unknown to the form. It is written here to check that the close keeps
    // sections the form does not use.
    tree.write_settings("[vehicle_list]\nmax_shown_axles=10\n[mine]\nkept=yes\n");
    ui_test::ScopedRecording recording;
    {
        TfrmMain form(nullptr, {tree.sites()});
        form.show();
        ui_test::ProcessEvents();
        EXPECT_EQ(form.pos(), QPoint(0, 0));
        // The stored 800 x 600 within the form's least size, 1000 x 650, as
        // much of it as the 800 pixels wide test screen holds.
        EXPECT_EQ(form.size(), QSize(800, 650));
        // 240 is the list panel's default height. It comes back at the close as
        // frm_main_list_height=240.
        EXPECT_EQ(form.panelTop->height(), 240);
        // max_shown_axles=10 in [vehicle_list] gives ten axle columns.
        EXPECT_EQ(form.axle_columns(), 10u);
        // A small negative position, like a maximised window's border, must be stored as it is.
        form.move(-8, -8);
        // The close succeeds without asking, because no unsaved change is marked.
        EXPECT_TRUE(form.close());
    }
    // The file is read after the form has been destroyed, by which time the close has written it.
    const std::string written = tree.settings_text();
    EXPECT_NE(written.find("frm_main_left=-8\n"), std::string::npos) << written;
    EXPECT_NE(written.find("frm_main_top=-8\n"), std::string::npos);
    EXPECT_NE(written.find("frm_main_width=800\n"), std::string::npos);
    EXPECT_NE(written.find("frm_main_list_height=240\n"), std::string::npos);
    // The unknown section survives the rewrite with its key and value intact.
    EXPECT_NE(written.find("[mine]\nkept=yes\n"), std::string::npos);

    // A new form over the same settings opens at the stored negative position.
    TfrmMain reopened(nullptr, {tree.sites()});
    reopened.show();
    ui_test::ProcessEvents();
    EXPECT_EQ(reopened.pos(), QPoint(-8, -8));
}

TEST(MainWindow, AxleColumnsAndBadNumbersFallBackWithOneMessage) {
    // Stored axle counts outside the allowed range are brought into it: 0 rises to 2, 100000 falls
    // to 24, and 12 is kept.
    for (const auto& [stored, columns] :
         std::vector<std::pair<std::string, unsigned>>{{"0", 2}, {"100000", 24}, {"12", 12}}) {
        ProgramTree tree;
        tree.write_settings("[vehicle_list]\nmax_shown_axles=" + stored + "\n");
        ui_test::ScopedRecording recording;
        TfrmMain form(nullptr, {tree.sites()});
        EXPECT_EQ(form.axle_columns(), columns) << stored;
    }
    ProgramTree tree;
    // Two unreadable numbers in [forms] must give one message that names both keys, not one
    // message per key.
    tree.write_settings("[forms]\nfrm_main_width=wide\nfrm_main_left=x\n");
    std::filesystem::create_directories(tree.sites() + "/S/conf");
    ui_test::ScopedRecording recording;
    TfrmMain form(nullptr, {tree.sites()});
    ASSERT_EQ(recording->messages.size(), 1u);
    EXPECT_NE(recording->messages[0].text.find("[forms] frm_main_width"), std::string::npos);
    EXPECT_NE(recording->messages[0].text.find("[forms] frm_main_left"), std::string::npos);
    // The unreadable width falls back to 800, the same width a start with nothing stored gets on
    // the test screen.
    EXPECT_EQ(form.size().width(), 800);
    // S is the only site created, so one Open entry shows that the constructor went on past the
    // bad numbers.
    EXPECT_EQ(form.SubMenu("mnuSiteOpen")->actions().size(), 1);  // the creation went on
}

TEST(MainWindow, UnreadableSettingsEndTheStartAndAreNeverOverwritten) {
    ProgramTree unreadable;
    // A directory standing at the settings path exists but cannot be read as a file, so
    // construction throws rather than starting with defaults.
    std::filesystem::create_directories(unreadable.settings_path());  // exists, cannot be read
    // The form is a temporary inside the macro, so no object is left to write settings afterwards.
    EXPECT_ANY_THROW(TfrmMain(nullptr, {unreadable.sites()}));

    // A missing file starts with the defaults and is created at the close.
    ProgramTree fresh;
    ui_test::ScopedRecording recording;
    {
        TfrmMain form(nullptr, {fresh.sites()});
        EXPECT_TRUE(form.close());
    }
    EXPECT_NE(fresh.settings_text().find("frm_main_height="), std::string::npos);
}

TEST(MainWindow, CloseAsksAboutUnsavedChangesAndReportsAFailedWrite) {
    ProgramTree tree;
    ui_test::ScopedRecording recording;
    {
        TfrmMain form(nullptr, {tree.sites()});
        form.show();
        // Enabling Save Changes by hand marks unsaved changes without editing any data.
        form.MenuItem("mnuSaveChanges")->setEnabled(true);
        // Answers are used in order: Cancel to the first question keeps the window open, and OK to
        // the second lets it close.
        recording->answers = {ui::mrCancel, ui::mrOk};
        EXPECT_FALSE(form.close());
        EXPECT_TRUE(form.isVisible());
        // A refused close writes no settings, and the warning it shows names the unsaved changes.
        EXPECT_FALSE(std::filesystem::exists(tree.settings_path()));
        EXPECT_EQ(recording->messages.back().text, "There are unsaved changes. Exit anyway?");
        EXPECT_EQ(recording->messages.back().type, ui::mtWarning);
        EXPECT_EQ(recording->messages.back().buttons, ui::mbOK | ui::mbCancel);
        // The second close gets OK and goes ahead, and only then is the settings file written.
        EXPECT_TRUE(form.close());
        EXPECT_TRUE(std::filesystem::exists(tree.settings_path()));
    }

    // The settings path's parent is a plain file: the close reports and goes on.
    ProgramTree blocked;
    // Replacing the conf directory with a plain file makes the settings file impossible to create.
    std::filesystem::remove_all(blocked.root + "/conf");
    ProgramTree::write(blocked.root + "/conf", "a file");
    ui_test::ScopedRecording second;
    TfrmMain form(nullptr, {blocked.sites()});
    form.show();
    // The close still returns true, and the only trace of the failed write is an error that names
    // the file.
    EXPECT_TRUE(form.close());
    EXPECT_EQ(second->messages.back().text, "Cannot write 'tolvex_d.conf'");
    EXPECT_EQ(second->messages.back().type, ui::mtError);
}

// The log tab's image index is 1 when the tab is plain and 0 when it holds records not yet seen.
TEST(MainWindow, LogMarksTheLogTabUntilItIsShown) {
    ProgramTree tree;
    ui_test::ScopedRecording recording;
    TfrmMain form(nullptr, {tree.sites()});
    const int logTab = form.PageControl1->indexOf(form.tsLog);
    EXPECT_EQ(form.TabImageIndex(logTab), 1);
    // An info record leaves the tab plain, and a warning marks it.
    form.log(LM_INFO, "TfrmMain::test()", "information");
    EXPECT_EQ(form.TabImageIndex(logTab), 1);
    form.log(LM_WARNING, "TfrmMain::test()", "a warning");
    EXPECT_EQ(form.TabImageIndex(logTab), 0);
    // Showing the log tab clears the mark, and an error logged while the tab shows does not set it
    // again.
    form.PageControl1->SetActivePageIndex(logTab);
    EXPECT_EQ(form.TabImageIndex(logTab), 1);
    form.log(LM_ERROR, "TfrmMain::test()", "while the log shows");
    EXPECT_EQ(form.TabImageIndex(logTab), 1);
}

TEST(MainWindow, ViewsStandInTheirPanelsAsTheSwapFlagSays) {
    // Runs the same checks for both values of the swap flag, each written explicitly into
    // [photo_and_info].
    for (const bool swap : {false, true}) {
        ProgramTree tree;
        tree.write_settings(std::string("[photo_and_info]\nswap=") + (swap ? "true" : "false") + "\n");
        ui_test::ScopedRecording recording;
        TfrmMain form(nullptr, {tree.sites()});
        // Each panel's view first in its splitter, the side panel after it.
        EXPECT_EQ(form.listSplitter->parentWidget(), form.panelTop);
        EXPECT_EQ(form.viewSplitter->parentWidget(), form.panelBottom);
        EXPECT_EQ(form.listSplitter->widget(0), form.vehicleList);
        EXPECT_EQ(form.viewSplitter->widget(0), form.signalView);
        // With swap false the photo list stands beside the vehicle list and the info panel below
        // beside the signal view. With swap true these two side panels change places.
        EXPECT_EQ(form.listSplitter->widget(1), swap ? static_cast<QWidget*>(form.vehicleInfo) : form.photoList) << swap;
        EXPECT_EQ(form.viewSplitter->widget(1), swap ? static_cast<QWidget*>(form.photoList) : form.vehicleInfo) << swap;
        EXPECT_EQ(form.logView->parentWidget(), form.tsLog);
        EXPECT_EQ(form.trafficGraph->parentWidget(), form.panelGraph);
        EXPECT_EQ(form.lblDrawn->parentWidget(), form.panelControls);
        // Both side panels start hidden whatever the swap, as does the photo list's Panel2, and
        // the graph starts with its defaults: no cars, no temperature, and dot size 2.
        EXPECT_TRUE(form.photoList->isHidden());
        EXPECT_TRUE(form.vehicleInfo->isHidden());
        EXPECT_TRUE(form.photoList->Panel2->isHidden());
        EXPECT_TRUE(form.photoList->openOnDblClick);
        EXPECT_FALSE(form.trafficGraph->showCars());
        EXPECT_FALSE(form.trafficGraph->showTemperature());
        EXPECT_EQ(form.trafficGraph->dotSize(), 2u);
        EXPECT_FALSE(form.MenuItem("mnuPhoto")->isChecked());
    }
}

TEST(MainWindow, ViewSettingsAreAppliedAtTheStartAndWrittenAtTheClose) {
    ProgramTree tree;
    tree.write_settings(
        "[graph]\ndot_size=5\nmax_weights__kN=100,200,300,400,500,600,700,800,900.5\n"
        "[photo_and_info]\nphoto_shown=true\ninfo_shown=true\n"
        "[units]\nvelocity=mph\ndistance=ft\nweight=kN\ntemperature=F\n"
        "[vehicle_list]\nmax_shown_axles=3\ncolumn_widths3=31, 232, 33\ncolumn_widths8=1, 2\n"
        "[color]\ncolorNormal2=00112233\n");
    ui_test::ScopedRecording recording;
    {
        TfrmMain form(nullptr, {tree.sites()});
        EXPECT_EQ(form.trafficGraph->dotSize(), 5u);
        EXPECT_EQ(form.trafficGraph->maxWeights(),
                  (std::vector<float>{100, 200, 300, 400, 500, 600, 700, 800, 900.5F}));
        EXPECT_FALSE(form.photoList->isHidden());
        EXPECT_FALSE(form.vehicleInfo->isHidden());
        EXPECT_TRUE(form.MenuItem("mnuPhoto")->isChecked());
        EXPECT_TRUE(form.MenuItem("mnuInfo")->isChecked());
        // The display units are static members and globals, so they outlive the form. That is why
        // the end of this test checks that a later start resets them.
        EXPECT_EQ(TVelocityEditBox::displayUnit_, "mph");
        EXPECT_EQ(TDistanceEditBox::displayUnit_, "ft");
        EXPECT_EQ(TWeightEditBox::displayUnit_, "kN");
        EXPECT_EQ(TTemperatureEditBox::displayUnit_, "F");
        EXPECT_EQ(weightUnit, "kN");
        EXPECT_EQ(velocityUnit, "mph");
        const auto widths = form.vehicleList->columnWidths();
        ASSERT_GE(widths.size(), 3u);
        EXPECT_EQ(std::vector<unsigned>(widths.begin(), widths.begin() + 3), (std::vector<unsigned>{31, 232, 33}));
        // The signal view takes its axle colours from the options form. colorNormal2 lands at
        // axleColors[1][0].
        EXPECT_EQ(form.signalView->axleColors, form.frmOptions->axle_colors());
        EXPECT_EQ(form.signalView->axleColors[1][0], ui::TColor(0x00112233));
        // Changes made just before the close are the ones written: dot size 3 and the photo panel
        // hidden.
        form.trafficGraph->setDotSize(3);
        form.photoList->hide();
        EXPECT_TRUE(form.close());
    }
    const std::string written = tree.settings_text();
    EXPECT_NE(written.find("dot_size=3\n"), std::string::npos) << written;
    EXPECT_NE(written.find("max_weights__kN=100,200,300,400,500,600,700,800,900.5\n"), std::string::npos);
    EXPECT_NE(written.find("photo_shown=false\n"), std::string::npos);
    EXPECT_NE(written.find("info_shown=true\n"), std::string::npos);
    // vp_splitter is written although it was not stored before. Only the key is checked, not its
    // value.
    EXPECT_NE(written.find("vp_splitter="), std::string::npos);
    // Matched without the line end, because the list may hold more widths than the three set.
    EXPECT_NE(written.find("column_widths3=31, 232, 33"), std::string::npos);
    EXPECT_NE(written.find("column_widths8=1, 2\n"), std::string::npos);

    // Without [units] the defaults hold again.
    ProgramTree plain;
    // A new form over settings without [units] must put all four static units back to their
    // defaults.
    TfrmMain form(nullptr, {plain.sites()});
    EXPECT_EQ(TVelocityEditBox::displayUnit_, "km/h");
    EXPECT_EQ(TDistanceEditBox::displayUnit_, "m");
    EXPECT_EQ(TWeightEditBox::displayUnit_, "t");
    EXPECT_EQ(TTemperatureEditBox::displayUnit_, "C");
}

TEST(MainWindow, LogViewShowsRecordsOfTheInterfaceThreadOnlyUntilTheClose) {
    ProgramTree tree;
    ui_test::ScopedRecording recording;
    TfrmMain form(nullptr, {tree.sites()});
    form.log(LM_WARNING, "TfrmMain::test()", "a warning");
    ASSERT_EQ(form.logView->records.size(), 1u);
    // Each view record pairs a host name, here localhost, with the record itself.
    EXPECT_EQ(form.logView->records[0].first, "localhost");
    // The record text joins its fields with "; ", including the caller's name and the message.
    EXPECT_NE(form.logView->records[0].second.text().find("tolvex_d; tolvex_d; TfrmMain::test(); a warning"),
              std::string::npos);

    // A record made on another thread does not reach the view, so the count stays at 1.
    std::thread other([] { log_record("", LM_ERROR, "cf; reader; TVX_Task::run()", "from a reader"); });
    other.join();
    EXPECT_EQ(form.logView->records.size(), 1u);

    // After the close, even the form's own log calls no longer add to the view.
    EXPECT_TRUE(form.close());
    form.log(LM_ERROR, "TfrmMain::test()", "after the close");
    EXPECT_EQ(form.logView->records.size(), 1u);
}

TEST(MainWindow, ToolsOptionsWritesOnlyWhenConfirmed) {
    ProgramTree tree;
    const std::string original = "[vehicle_list]\nmax_shown_axles=8\n[global]\nsites_dir=" + tree.sites() + "\n";
    tree.write_settings(original);
    ui_test::ScopedRecording recording;
    // With no argument, the sites directory comes from the stored sites_dir.
    TfrmMain form(nullptr, {});
    form.show();

    // Clicking the menu item returns only after the dialogue closes, so the actions are queued on
    // a zero timer to run while it is open.
    QTimer::singleShot(0, form.frmOptions, [&] {
        form.frmOptions->edtMaxShownAxles->stepUp();
        form.frmOptions->tbCancel->Click();
    });
    form.MenuItem("mnuOptions")->Click();
    // Cancel leaves the file byte for byte as it was, even though a value was changed in the
    // dialogue.
    EXPECT_EQ(tree.settings_text(), original);
    EXPECT_TRUE(recording->messages.empty());

    QTimer::singleShot(0, form.frmOptions, [&] {
        form.frmOptions->edtMaxShownAxles->stepUp();
        form.frmOptions->tbOK->Click();
    });
    form.MenuItem("mnuOptions")->Click();
    // Confirming a changed axle count gives exactly one restart notice, of information type.
    ASSERT_EQ(recording->messages.size(), 1u);
    EXPECT_EQ(recording->messages[0].text,
              "The application needs to be restarted for the\nchange in the number of shown axles to take effect");
    EXPECT_EQ(recording->messages[0].type, ui::mtInformation);
    // OK writes the whole option set, including colours that were never touched, not just the
    // changed key.
    EXPECT_NE(tree.settings_text().find("max_shown_axles=9\n"), std::string::npos);
    EXPECT_NE(tree.settings_text().find("colorBackground=00FFFFFF\n"), std::string::npos);

    // The sites directory and the swap have their own texts.
    tolvex_d_test::ScopedDialogs dialogs;
    dialogs->directories = {tree.root};
    QTimer::singleShot(0, form.frmOptions, [&] {
        form.frmOptions->btnSelectSiteDir->Click();
        form.frmOptions->chkSwap->SetChecked(true);
        form.frmOptions->tbOK->Click();
    });
    form.MenuItem("mnuOptions")->Click();
    // One confirmation gives two more notices, the swap notice before the site directory notice.
    ASSERT_EQ(recording->messages.size(), 3u);
    EXPECT_EQ(recording->messages[1].text,
              "The application needs to be restarted for the\nchange in the 'Info on Top' setting to take effect");
    EXPECT_EQ(recording->messages[2].text,
              "The application needs to be restarted for the\nchange in the 'Site Directory' setting to take effect");
}

TEST(MainWindow, ToolsOptionsShowsTheSitesFolderTheProgramRunsOn) {
    ProgramTree tree;
    // Each case pairs the stored setting and the command-line arguments with the caption the
    // dialogue must show, where NONE stands for no stored sites_dir, and with the in-use note.
    const struct {
        std::string settings;
        std::vector<std::string> arguments;
        std::string setting;
        std::string inUse;  // empty: no note
    } cases[] = {
        {"", {tree.sites()}, "NONE", "In use: " + tree.sites() + " (from the command line)"},
        {"[global]\nsites_dir=" + tree.root + "\n", {tree.sites()}, tree.root,
         "In use: " + tree.sites() + " (from the command line)"},
        {"[global]\nsites_dir=" + tree.sites() + "\n", {tree.sites()}, tree.sites(), ""},
        {"[global]\nsites_dir=" + tree.sites() + "\n", {}, tree.sites(), ""},
        {"", {}, "NONE", ""},
    };
    for (const auto& c : cases) {
        tree.write_settings(c.settings);
        ui_test::ScopedRecording recording;
        tolvex_d_test::ScopedDialogs dialogs;
        TfrmMain form(nullptr, c.arguments);
        form.show();
        // Any message already recorded at the start is counted, so that only messages caused by
        // the dialogue are compared later.
        const std::size_t before = recording->messages.size();  // a start without a sites folder says so
        bool shown = false;
        QTimer::singleShot(0, form.frmOptions, [&] {
            shown = true;
            EXPECT_EQ(form.frmOptions->lblSitesDir->Caption(), c.setting);
            EXPECT_EQ(form.frmOptions->lblSitesDirInUse->isVisible(), !c.inUse.empty());
            if (!c.inUse.empty()) {
                EXPECT_EQ(form.frmOptions->lblSitesDirInUse->Caption(), c.inUse);
                QLabel* note = form.frmOptions->lblSitesDirInUse;
                // The note must lie inside its group box and be at least one text line high, so it
                // is not clipped.
                EXPECT_TRUE(form.frmOptions->groupboxSitesDir->contentsRect().contains(note->geometry()));
                EXPECT_GE(note->height(), note->fontMetrics().height());
            }
            // "Select" opens on the folder the program works on (none: the
            // browser's own start), cancelled here.
            QTest::mouseClick(form.frmOptions->btnSelectSiteDir, Qt::LeftButton);
            // The browser must start on the argument if one is given, otherwise on the stored
            // setting, and otherwise on an empty path.
            const std::string inUse = c.arguments.empty() ? (c.setting == "NONE" ? "" : c.setting) : tree.sites();
            ASSERT_EQ(dialogs->startDirectories.size(), 1u);
            EXPECT_EQ(Convert::to_slashes(dialogs->startDirectories.front()), inUse);
            EXPECT_EQ(form.frmOptions->lblSitesDir->Caption(), c.setting);
            form.frmOptions->tbOK->Click();
        });
        form.MenuItem("mnuOptions")->Click();
        EXPECT_TRUE(shown);
        // The folder of this run is not made the setting by confirming.
        EXPECT_EQ(tree.settings_text().find("sites_dir=") != std::string::npos, c.setting != "NONE") << c.settings;
        // Nor is it a change of the setting that would want a restart.
        EXPECT_EQ(ui_test::texts(*recording).size(), before) << c.settings;
    }
}

// The fixed-lines field's background as drawn, right of any text.
ui::TColor fieldBackground(QWidget& field) {
    // Samples a pixel 6 in from the right edge at half height, clear of any text on the left.
    const QImage image = ui_test::Grab(field);
    return ui_test::PixelAt(image, image.width() - 6, image.height() / 2);
}

// What the user types over the fixed-lines field's text.
void typeFixedLines(TfrmOptions& options, const char* text) {
    // The text is cleared by keys rather than set directly, so the field gets the edits as a
    // user's typing.
    options.edtFixedLines->setFocus();
    options.edtFixedLines->selectAll();
    QTest::keyClick(options.edtFixedLines, Qt::Key_Backspace);
    QTest::keyClicks(options.edtFixedLines, text);
}

TEST(MainWindow, FixedLinesMarkSaysWhetherTheShownTextReadsAfterARefusalCancelAndReopening) {
    const ui::TColor window = ui::ColorToRGB(ui::clWindow);
    const struct {
        std::string stored;  // empty: no key, as on the demo
        bool reads;
    } cases[] = {{"", true}, {"12.5, 27.5", true}, {"1,x", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("stored \"" + c.stored + "\"");
        ProgramTree tree;
        tree.write_settings("[global]\nsites_dir=" + tree.sites() + "\n[graph]\ndraw_fixed_lines=true\n" +
                            (c.stored.empty() ? "" : "fixed_lines=" + c.stored + "\n"));
        ui_test::ScopedRecording recording;
        TfrmMain form(nullptr, {});
        form.show();
        TfrmOptions& options = *form.frmOptions;
        // Runs act while Tools|Options is open, then checks that act ran and that the dialogue has
        // closed.
        const auto toolsOptions = [&](const std::function<void()>& act) {
            bool shown = false;
            QTimer::singleShot(0, &options, [&] {
                shown = true;
                // Events are processed first, so the field is laid out and painted before its
                // pixels are sampled.
                ui_test::ProcessEvents();
                act();
            });
            form.MenuItem("mnuOptions")->Click();
            EXPECT_TRUE(shown);
            EXPECT_FALSE(options.isVisible());
        };
        // A field that reads has Tag 0 and the window colour behind it. One that does not read has
        // Tag 1 and red.
        const auto expectMark = [&](bool reads, const char* when) {
            EXPECT_EQ(options.edtFixedLines->Tag, reads ? 0 : 1) << when;
            EXPECT_EQ(fieldBackground(*options.edtFixedLines), reads ? window : ui::clRed) << when;
        };

        toolsOptions([&] {
            expectMark(c.reads, "on opening");
            typeFixedLines(options, "abc");
            expectMark(false, "typed abc");
            options.tbOK->Click();
            // OK on a text that does not read keeps the dialogue open, and its single warning is
            // checked after Cancel.
            EXPECT_TRUE(options.isVisible()) << "OK refuses a text that does not read";
            options.tbCancel->Click();
        });
        ASSERT_EQ(recording->messages.size(), 1u);
        EXPECT_EQ(recording->messages[0].type, ui::mtWarning);
        // Cancel restores the stored text and its mark, not those of the typed "abc".
        EXPECT_EQ(options.edtFixedLines->Text(), c.stored);
        expectMark(c.reads, "after Cancel");

        toolsOptions([&] {
            EXPECT_EQ(options.edtFixedLines->Text(), c.stored);
            expectMark(c.reads, "opened again");
            typeFixedLines(options, "10 20");
            expectMark(true, "typed 10 20");
            options.tbOK->Click();
        });
        // A readable text is accepted without any new message, and it is written as typed.
        EXPECT_EQ(recording->messages.size(), 1u);
        EXPECT_NE(tree.settings_text().find("fixed_lines=10 20\n"), std::string::npos);
        // Space-separated "10 20" parses to two values, the same as a comma-separated list would.
        EXPECT_EQ(options.fixed_lines(), (std::vector<float>{10.0f, 20.0f}));
        toolsOptions([&] {
            expectMark(true, "opened after a valid OK");
            options.tbCancel->Click();
        });
    }
}

TEST(MainWindow, FittedGeometryKeepsAStoredWindowWithinTheAvailableArea) {
    const QRect screen(0, 0, 1400, 900);
    const QRect belowPanel(0, 30, 1400, 870);
    const QRect secondScreen(1400, 0, 1024, 768);
    const struct {
        const char* what;
        QRect stored, area, fitted;
    } cases[] = {
        {"20 pixels below the bottom: moved up", {2, 40, 1400, 881}, screen, {0, 19, 1400, 881}},
        {"inside: kept", {100, 100, 800, 600}, screen, {100, 100, 800, 600}},
        {"maximised, its border beyond the edges: kept", {-8, -8, 1400, 900}, screen, {-8, -8, 1400, 900}},
        {"further beyond the left and top: moved in", {-20, -30, 800, 600}, screen, {0, 0, 800, 600}},
        {"beyond the right and bottom: moved in", {900, 500, 800, 600}, screen, {600, 300, 800, 600}},
        {"larger than the screen: shrunk", {0, 0, 1920, 1200}, screen, {0, 0, 1400, 900}},
        {"larger and above a panel: shrunk and moved below it", {300, -200, 1920, 1200}, belowPanel,
         {0, 30, 1400, 870}},
        {"on a second screen: kept", {1500, 100, 800, 600}, secondScreen, {1500, 100, 800, 600}},
        {"beyond a second screen: moved in", {2000, 500, 800, 600}, secondScreen, {1624, 168, 800, 600}},
        {"no area known: as stored", {5, 5, 800, 600}, QRect(), {5, 5, 800, 600}},
    };
    // In the second-screen case, 2000 + 800 = 2800 passes the right edge at 2424, so x becomes
    // 1624. Likewise 500 + 600 = 1100 passes 768, so y becomes 168.
    for (const auto& c : cases) EXPECT_EQ(TfrmMain::fitted_geometry(c.stored, c.area), c.fitted) << c.what;
}

TEST(MainWindow, AWindowStoredForALargerScreenComesBackWhollyOnThisOne) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    ProgramTree tree;
    // The stored window is larger than the screen and placed at its centre, so that it must be
    // both shrunk and moved.
    tree.write_settings("[forms]\nfrm_main_left=" + std::to_string(area.width() / 2) +
                        "\nfrm_main_top=" + std::to_string(area.height() / 2) +
                        "\nfrm_main_width=" + std::to_string(area.width() + 400) +
                        "\nfrm_main_height=" + std::to_string(area.height() + 300) + "\n");
    ui_test::ScopedRecording recording;
    {
        TfrmMain form(nullptr, {tree.sites()});
        form.show();
        ui_test::ProcessEvents();
        // The whole window must fit the available area, and its width must equal the area's width.
        expect_whole_in(form, area, "at the first start");
        EXPECT_EQ(form.width(), area.width()) << "shrunk to the screen";
        EXPECT_TRUE(form.close());
    }
    // Stored as before, the window's own numbers, and it comes back as it was.
    const std::string written = tree.settings_text();
    // The close writes the fitted width, not the stored one, so a later start needs no fitting.
    EXPECT_NE(written.find("frm_main_width=" + std::to_string(area.width()) + "\n"), std::string::npos) << written;
    TfrmMain reopened(nullptr, {tree.sites()});
    reopened.show();
    ui_test::ProcessEvents();
    expect_whole_in(reopened, area, "reopened");
    EXPECT_EQ(reopened.width(), area.width());
}

// With nothing stored, the window opens at the form's least size, 1000 x
// 650, and the whole filter row shows; made as small as it goes, it stays
// at that size, the row whole.
void first_start_on_a_large_screen() {
    tolvex_d_test::DemoSession demo;
    ASSERT_TRUE(demo.written);
    // Runs in a child process on a 1400 x 1000 screen, with the demo session's vehicles loaded.
    TfrmMain& form = open_at_first_start(demo);
    ASSERT_NE(form.vehicleList->vehicleCount(), 0u);
    const QRect area = form.screen()->availableGeometry();
    ASSERT_EQ(text(area.size()), "1400x1000");
    EXPECT_EQ(text(form.size()), "1000x650");
    EXPECT_EQ(text(form.minimumSize()), "1000x650");
    EXPECT_TRUE(area.contains(form.frameGeometry())) << text(form.frameGeometry());
    // The filter is opened as the user opens it.
    QTest::mouseDClick(form.vehicleList->groupboxFilter, Qt::LeftButton);
    ui_test::ProcessEvents();
    ASSERT_EQ(form.vehicleList->groupboxFilter->height(), 85);
    expect_filter_row(form, "at the first start");
    ui_test::Grab(form);

    // Asking for 1 x 1 is held at the minimum size of 1000 x 650.
    form.resize(1, 1);
    ui_test::ProcessEvents();
    EXPECT_EQ(text(form.size()), "1000x650");
    expect_filter_row(form, "at the least size");
    // The demo is closed explicitly before the child process exits.
    demo.close();
}

TEST(MainWindow, AtTheFirstStartAndAtItsLeastSizeTheWholeFilterRowShows) {
    const OffscreenScreen screen(QSize(1400, 1000));
    if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
    EXPECT_EXIT(exit_after(first_start_on_a_large_screen), ::testing::ExitedWithCode(0), "");
}

// A screen smaller than the form's least size: the window fills the
// screen's available area, up to the window's maximum height, and never
// stands beyond it but for its frame's sides and bottom border, as a
// maximised window's do; made as small as it goes, it still fills it.
void first_start_on_a_small_screen() {
    ProgramTree tree;
    ui_test::ScopedRecording recording;
    TfrmMain form(nullptr, {tree.sites()});
    form.show();
    ui_test::ProcessEvents();
    const QRect area = form.screen()->availableGeometry();
    ASSERT_EQ(text(area.size()), "900x600");
    const auto expectFilled = [&](const char* when) {
        const QRect inner = form.geometry(), outer = form.frameGeometry();
        SCOPED_TRACE(std::string(when) + ": " + text(outer) + " framing " + text(inner));
        EXPECT_EQ(inner.width(), area.width()) << when;
        // Up to 16 pixels of the height may be lost to the height limit, which the two-screen test
        // shows as the screen's height less 16.
        EXPECT_GE(outer.height(), area.height() - 16) << when;
        expect_whole_in(form, area, when);
    };
    expectFilled("at the first start");
    // Shrinking is refused, so the window keeps filling the area.
    form.resize(1, 1);
    ui_test::ProcessEvents();
    expectFilled("made as small as it goes");
}

TEST(MainWindow, OnAScreenSmallerThanItsLeastSizeTheWindowFillsTheAvailableArea) {
    const OffscreenScreen screen(QSize(900, 600));
    if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
    EXPECT_EXIT(exit_after(first_start_on_a_small_screen), ::testing::ExitedWithCode(0), "");
}

// Beside a 900 x 600 primary screen stands a 1400 x 1000 one: settings that
// place the window on either open it on that screen, at their size where
// the screen holds it, else filling its available area up to its height
// limit, the screen's height less 16.
void stored_window_on_either_of_two_screens() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The two screens stand side by side, with the small one first at the origin.
    ASSERT_EQ(screens.size(), 2);
    ASSERT_EQ(text(screens[0]->geometry()), "0,0 900x600");
    ASSERT_EQ(text(screens[1]->geometry()), "900,0 1400x1000");
    const struct {
        const char* what;
        QRect stored;
        int screen;
        QSize size;
        bool kept;
    } cases[] = {
        {"on the large screen, which holds it", {1000, 50, 1200, 900}, 1, {1200, 900}, true},
        {"on the large screen, lower than the small one", {1100, 300, 1000, 650}, 1, {1000, 650}, true},
        {"larger than the large screen", {1000, 50, 1600, 1200}, 1, {1400, 1000 - 16}, false},
        {"on the small screen, larger than it", {0, 0, 1200, 900}, 0, {900, 600 - 16}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramTree tree;
        tree.write_settings("[forms]\nfrm_main_left=" + std::to_string(c.stored.left()) +
                            "\nfrm_main_top=" + std::to_string(c.stored.top()) +
                            "\nfrm_main_width=" + std::to_string(c.stored.width()) +
                            "\nfrm_main_height=" + std::to_string(c.stored.height()) + "\n");
        ui_test::ScopedRecording recording;
        TfrmMain form(nullptr, {tree.sites()});
        form.show();
        ui_test::ProcessEvents();
        const QScreen& screen = *screens[c.screen];
        // Both the widget and its native window must report the target screen.
        EXPECT_EQ(form.screen(), &screen);
        EXPECT_EQ(form.windowHandle()->screen(), &screen);
        EXPECT_EQ(text(form.size()), text(c.size));
        // The height limit follows the screen the window opens on, for example 1000 - 16 = 984 on
        // the large one.
        EXPECT_EQ(form.maximumHeight(), screen.geometry().height() - 16);
        // The position is checked only where the size is kept, because a fitted window may be
        // moved.
        if (c.kept) {
            EXPECT_EQ(form.pos(), c.stored.topLeft());
        }
        expect_whole_in(form, screen.availableGeometry(), "opened");
        EXPECT_TRUE(form.close());
        // Closed as it opened, it opens so again.
        const std::string written = tree.settings_text();
        // The fitted size is written at the close, so the next start opens at the same size.
        EXPECT_NE(written.find("frm_main_width=" + std::to_string(c.size.width()) + "\n"), std::string::npos)
            << written;
        EXPECT_NE(written.find("frm_main_height=" + std::to_string(c.size.height()) + "\n"), std::string::npos);
    }
}

TEST(MainWindow, SettingsOnASecondScreenOpenTheWindowThereAtTheirSize) {
    const OffscreenScreen screen(QSize(900, 600), QSize(1400, 1000));
    if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
    EXPECT_EXIT(exit_after(stored_window_on_either_of_two_screens), ::testing::ExitedWithCode(0), "");
}

// Help|Tolvex-D Help where the desktop has no viewer: the program's own help
// window opens inside the screen's available area, its whole frame, title
// bar included, placed as the dialogues are, centred on it.
void help_window_centred_in_the_available_area() {
    ProgramTree tree;
    std::filesystem::create_directories(tree.root + "/help/tolvex_d");
    // Places one help page under help/tolvex_d for the program's own browser to show.
    ProgramTree::write(tree.root + "/help/tolvex_d/1020.html", "<html><body>Keys</body></html>");
    ui::SetHelpFile(tree.root + "/bin/../help/tolvex_d.chm");
    ui_test::ScopedRecording recording;
    // No desktop viewer shows, so the program's own help window must open.
    recording->viewerShows = false;
    TfrmMain form(nullptr, {tree.sites()});
    form.show();
    ui_test::ProcessEvents();
    form.MenuItem("TolvexDHelp1")->Click();
    ui_test::ProcessEvents();
    QWidget* help = nullptr;
    // The help window is found among the top-level widgets by its object name and visibility.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "HelpBrowser" && widget->isVisible()) help = widget;
    ASSERT_NE(help, nullptr);
    const QRect area = help->screen()->availableGeometry();
    const QRect at = help->geometry();
    EXPECT_TRUE(area.contains(help->frameGeometry())) << text(help->frameGeometry()) << " in " << text(area);
    // A difference of up to 1 pixel is allowed, because centring an odd difference in size rounds.
    EXPECT_LE(std::abs(at.center().x() - area.center().x()), 1) << at.x() << "," << at.y();
    EXPECT_LE(std::abs(at.center().y() - area.center().y()), 1) << at.x() << "," << at.y();
    // The help window is closed and the help file cleared, so no later test sees them.
    ui::CloseHelp();
    ui::SetHelpFile("");
}

// Runs in this process on the default test screen.
TEST(MainWindow, TheHelpWindowOpensCentredInTheAvailableArea) { help_window_centred_in_the_available_area(); }

// A screen lower than the Help window: it takes the height the area leaves
// its frame.
TEST(MainWindow, OnALowScreenTheHelpWindowsWholeFrameStandsInTheAvailableArea) {
    // On a 1280 x 600 screen the help window must shrink its height so that its whole frame fits.
    const OffscreenScreen screen(QSize(1280, 600));
    if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
    EXPECT_EXIT(exit_after(help_window_centred_in_the_available_area), ::testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace tolvex_d_main_test
