// The program started on a generated demo site: in-process through its
// entry function, and as the built executable.

#include "src/tolvex_d.h"
#include "src/tolvex_d_about.h"
#include "src/tolvex_d_main.h"
#include "src/tolvex_d_select_ntvd.h"
#include "src/tolvex_d_stage.h"

#include "support/ui/ui_harness.h"
#include "tests/src/modal_answers.h"
#include "tests/src/program_tree.h"
#include "tests/src/stage_choice.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_vehicle_photo_list.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/objects/tvx_packed_object.h"
#include "components/tolvex_d_vehicle_info.h"
#include "platform/ui/ui_help.h"
#include "tvx/store/tvx_conf_store.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace tolvex_d_smoke_test {

namespace {

using tolvex_d_test::ProgramTree;

// Runs the program against a demo site that an external tool generates into a temporary program
// tree, either in-process through tolvex_d_main or as the built executable in a forked child.
// write_demo must run first, since every test reads the site it writes and asserts that the tool
// exits with 0. run_entry queues a timer before entering the program's loop; when it fires, the
// timer hands the visible main window to the test's callback and then closes it, which ends the
// loop and lets the entry return its exit code. Tests that open the site clear the configuration
// cache and the file system's site at the end, so later tests start without them.
void write_demo(const ProgramTree& tree) {
    const std::string command = std::string(TVX_DEMO_SITE_TOOL) + " '" + tree.sites() + "' '" + tree.root +
                                "/img' 3 0.05 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// Runs the program's entry on the tree's sites directory; once its loop runs,
// `use` gets the main window, which is then closed as the user would.
int run_entry(const ProgramTree& tree, const std::function<void(TfrmMain&)>& use) {
    // The timer can only fire once the entry's event loop runs, by which time the main window
    // should be shown.
    QTimer::singleShot(50, [&] {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* main = dynamic_cast<TfrmMain*>(widget); main && main->isVisible()) {
                // Whatever happens, the window closes and the loop ends.
                try {
                    use(*main);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
                // Closing the main window is what lets tolvex_d_main return.
                main->close();
            }
    });
    std::string exe = tree.root + "/bin/tolvex_d";
    std::string argument = tree.sites();
    // argv ends in a null pointer as usual; the argc of 2 counts the program path and the sites
    // directory.
    char* argv[] = {exe.data(), argument.data(), nullptr};
    // The program's exit code, which each test expects to be 0.
    return tolvex_d_main(2, argv);
}

TEST(Smoke, EntryOpensTheMainWindowOnTheDemoSiteAndWritesTheSettingsAtClose) {
    ProgramTree tree;
    write_demo(tree);
    ui_test::ScopedRecording recording;
    std::string caption;
    std::vector<std::string> sites;
    // Stays false if the timer never found a visible main window, in which case the callback never
    // ran.
    bool shown = false;
    EXPECT_EQ(run_entry(tree,
                        [&](TfrmMain& main) {
                            shown = true;
                            caption = main.windowTitle().toStdString();
                            // The site menu has one action per site, with the site name in its
                            // data; the demo tool writes only Demo_Bridge.
                            for (const auto* action : main.SubMenu("mnuSiteOpen")->actions())
                                sites.push_back(action->data().toString().toStdString());
                            // The about box is made with the other forms.
                            EXPECT_NE(frmAbout, nullptr);
                            const QImage shot = ui_test::Grab(main);
                            EXPECT_FALSE(shot.isNull());
                        }),
              0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(caption, "Tolvex-D v" + tolvex_d::BuildVersion());
    EXPECT_EQ(sites, std::vector<std::string>{"Demo_Bridge"});
    // The streamed front() is only evaluated when the check fails, that is when the list is not
    // empty.
    EXPECT_TRUE(recording->messages.empty()) << recording->messages.front().text;
    // The settings file, written at close, must contain the forms section.
    EXPECT_NE(tree.settings_text().find("[forms]"), std::string::npos);
    // Help beside the program, wherever the program was started from.
    EXPECT_EQ(ui::HelpFile(), tree.root + "/bin/../help/tolvex_d.chm");
    // The about box is destroyed once the entry returns.
    EXPECT_EQ(frmAbout, nullptr);
    // The entry set the help file globally; it is reset so later tests do not inherit it.
    ui::SetHelpFile("");
}

TEST(Smoke, SiteOpenLoadsTheDemoSiteWithBothDataTypesFromBothStages) {
    ProgramTree tree;
    write_demo(tree);
    const std::string site = tree.sites() + "/Demo_Bridge";
    // The day both stages hold, counted without the loader.
    std::vector<TVX_Vehicle> day;
    // The live stage's day file is parsed directly as the reference count.
    TVX_NTVD::parse_lines(TVX_FS(true).read_lines(site + "/live/cf/2026-06-01.ntvd"), day);
    // The set drops duplicate vehicles, so dayCount is the number of distinct ones that both loads
    // must show.
    const std::size_t dayCount = std::set<TVX_Vehicle>(day.begin(), day.end()).size();
    ASSERT_GT(dayCount, 0u);

    ui_test::ScopedRecording recording;
    struct Load {
        tolvex_d_test::StageChoice choice;
        std::size_t vehicles = 0;
        std::string caption;
        bool xmlMenus = false;
    };
    // The first load keeps the default choice, NTVD from rp01; the second reads XML from the input
    // stage.
    std::vector<Load> loads(2);
    loads[0].choice.xml = false;       // NTVD from the output stage rp01
    loads[1].choice.xml = true;        // XML from the input stage live
    loads[1].choice.readInput = true;
    bool answered = false;
    EXPECT_EQ(run_entry(tree,
                        [&](TfrmMain& main) {
                            // Dialogs for the stage and the data selection are answered by the
                            // test; any other modal counts as unexpected.
                            tolvex_d_test::ModalAnswers answers({frmStage, frmSelectData});
                            for (auto& load : loads) {
                                // A stage answer is queued per load, before the trigger that opens
                                // the dialog.
                                answers.then(frmStage,
                                             [&] { tolvex_d_test::answer_stage(*frmStage, load.choice); });
                                // This returns once the modal stage dialog is answered and the
                                // site is loaded.
                                main.SubMenu("mnuSiteOpen")->actions().front()->trigger();
                                load.vehicles = main.vehicleList->vehicleCount();
                                load.caption = main.windowTitle().toStdString();
                                // The save-XML menu is visible only after XML data was loaded.
                                load.xmlMenus = main.SubMenu("mnuSaveXML")->menuAction()->isVisible();
                            }
                            // Nothing was changed, so the close asks nothing.
                            answered = answers.all_answered() && answers.unexpected.empty();
                        }),
              0);
    EXPECT_TRUE(answered);
    const std::string version = "Tolvex-D v" + tolvex_d::BuildVersion();
    EXPECT_EQ(loads[0].vehicles, dayCount);
    // Both loads show the same caption, naming the input and the output stage.
    EXPECT_EQ(loads[0].caption, version + " | Demo_Bridge | live -- rp01");
    EXPECT_FALSE(loads[0].xmlMenus);
    EXPECT_EQ(loads[1].vehicles, dayCount);
    EXPECT_EQ(loads[1].caption, version + " | Demo_Bridge | live -- rp01");
    EXPECT_TRUE(loads[1].xmlMenus);
    EXPECT_TRUE(recording->messages.empty()) << recording->messages.front().text;
    conf_store::clear();
    TVX_FS::set_site("");
}

TEST(Smoke, EventsAndPhotosOfSelectedDemoVehiclesLoad) {
    ProgramTree tree;
    write_demo(tree);
    ui_test::ScopedRecording recording;
    std::size_t shownSets = 0, expectedEvents = 0, shownBySelection = 0;
    std::string shownEvent, wantedEvent, loadedMessage;
    EXPECT_EQ(run_entry(tree,
                        [&](TfrmMain& main) {
                            tolvex_d_test::ModalAnswers answers({frmStage, frmSelectData});
                            answers.then(frmStage, [&] { tolvex_d_test::answer_stage(*frmStage, {}); });
                            main.SubMenu("mnuSiteOpen")->actions().front()->trigger();
                            // The first vehicles whose events the live stage holds.
                            std::vector<int> rows;
                            const auto& shown = main.vehicleList->shown;
                            // Up to four vehicles are taken whose event file exists under live/cf;
                            // read_object throws when it is missing, and those vehicles are
                            // skipped.
                            for (std::size_t i = 0; i < shown.size() && rows.size() < 4; ++i) {
                                try {
                                    TVX_FS(false).read_object("/live/cf/" + TfrmMain::event_file_name(*shown[i]));
                                    rows.push_back(static_cast<int>(i));
                                } catch (const std::exception&) {
                                }
                            }
                            // With fewer than four, nothing is recorded and the checks on
                            // wantedEvent and shownBySelection fail.
                            if (rows.size() < 4) return;
                            // The photo panel is opened before selecting, so the selection fills
                            // its list.
                            main.MenuItem("mnuPhoto")->trigger();
                            // A vehicle chosen in the list shows its event and photos.
                            main.vehicleList->ListView1->SetSelected(rows[0], true);
                            wantedEvent = TfrmMain::event_file_name(*shown[rows[0]]);
                            shownEvent = main.signalView->current_event()->file_name();
                            shownSets = static_cast<std::size_t>(main.photoList->ListView1->ItemCount());
                            // Three more chosen: each is shown as it is chosen.
                            std::set<std::string> events;
                            for (const int row : rows) {
                                // rows[0] is already selected; each later row is added to the
                                // selection.
                                if (row != rows[0]) main.vehicleList->ListView1->SetSelected(row, true);
                                if (main.signalView->current_event()->file_name() ==
                                    TfrmMain::event_file_name(*shown[row]))
                                    ++shownBySelection;
                                // Two vehicles can share an event file, so the expected count
                                // comes from the set's size, not from four.
                                events.insert(TfrmMain::event_file_name(*shown[row]));
                            }
                            // Then all four loaded again from the menu into an empty view.
                            main.signalView->clear();
                            expectedEvents = events.size();
                            main.MenuItem("mnuSiteLoadSelected")->trigger();
                            // The last message is the one raised by the menu load.
                            loadedMessage = recording->messages.empty() ? "" : recording->messages.back().text;
                        }),
              0);
    EXPECT_FALSE(wantedEvent.empty());
    EXPECT_EQ(shownEvent, wantedEvent);
    EXPECT_GE(shownSets, 1u);
    EXPECT_EQ(shownBySelection, 4u);
    EXPECT_EQ(loadedMessage, "Loaded " + std::to_string(expectedEvents) + " events");
    conf_store::clear();
    TVX_FS::set_site("");
}

TEST(Smoke, ReloadConfOnTheDemoSiteLoadsItsClassesAndSilhouettes) {
    ProgramTree tree;
    write_demo(tree);
    ui_test::ScopedRecording recording;
    {
        // The form is built directly, without the entry, and the site is set by hand before the
        // reload.
        TfrmMain form(nullptr, {tree.sites()});
        TVX_FS::set_site("Demo_Bridge");
        form.MenuItem("mnuSiteReloadConf")->Click();
        EXPECT_TRUE(recording->messages.empty()) << recording->messages.front().text;
        ASSERT_NE(form.vehicle_classes(), nullptr);
        EXPECT_FALSE(form.vehicle_classes()->country_code().empty());
        EXPECT_NE(form.vehicleInfo->classes, nullptr);
        EXPECT_EQ(form.vehicleInfo->images.count(20), 1u);
        // More than one image shows that the demo site has pictures for subclasses besides 20.
        EXPECT_GT(form.vehicleInfo->images.size(), 1u);
    }
    // The block destroyed the form before this cleanup.
    conf_store::clear();
    TVX_FS::set_site("");
}

TEST(Smoke, ClosingTheMainWindowEndsTheProgramWithItsHelpWindowOpen) {
    ProgramTree tree;
    write_demo(tree);
    std::filesystem::create_directories(tree.root + "/help/tolvex_d");
    ProgramTree::write(tree.root + "/help/tolvex_d/1020.html", "<html><body>Keys</body></html>");
    ui_test::ScopedRecording recording;
    recording->viewerShows = false;
    const auto helpWindow = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "HelpBrowser" && widget->isVisible()) return widget;
        return static_cast<QWidget*>(nullptr);
    };
    bool helpShown = false;
    // Should the loop go on without the main window, the help window is
    // closed for it after a while, so the test ends either way.
    bool helpOutlived = false;
    // Started by the callback for 3000 ms; it fires only if the loop outlives the main window, and
    // then closes the help window and marks the run as failed.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.callOnTimeout([&] {
        // The comma operator both sets the flag and closes the window in one statement.
        if (QWidget* help = helpWindow()) helpOutlived = true, help->close();
    });
    EXPECT_EQ(run_entry(tree,
                        [&](TfrmMain& main) {
                            main.MenuItem("TolvexDHelp1")->Click();
                            helpShown = helpWindow() != nullptr;
                            deadline.start(3000);
                        }),
              0);
    EXPECT_TRUE(helpShown);
    EXPECT_FALSE(helpOutlived) << "the program ran on until its help window was closed";
    // After the entry returns no help window is left visible.
    EXPECT_EQ(helpWindow(), nullptr);
    ui::SetHelpFile("");
}

TEST(Smoke, BuiltProgramKeepsRunningOnTheDemoSite) {
    ProgramTree tree;
    write_demo(tree);
    const std::string program = TVX_PROGRAM_FILE;
    // The child sets the offscreen platform and runs the program; _exit(127) is reached only if
    // execl fails, and it skips the test's own cleanup in the child.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(program.c_str(), program.c_str(), tree.sites().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    pid_t ended = 0;
    // Polls up to 30 times every 100 ms, about three seconds; waitpid with WNOHANG returns 0 while
    // the child is still running.
    for (int i = 0; i < 30 && ended == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = waitpid(pid, &status, WNOHANG);
    }
    // Success means the program was still running when polling stopped.
    EXPECT_EQ(ended, 0) << "the program ended with status " << status;
    if (ended == 0) {
        // The still-running child is terminated and reaped so no zombie is left.
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
}

}  // namespace

}  // namespace tolvex_d_smoke_test
