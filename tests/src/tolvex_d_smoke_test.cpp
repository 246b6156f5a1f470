// The program started on a generated demo site: in-process through its
// entry function, and as the built executable.

#include "src/tolvex_d.h"
#include "src/tolvex_d_about.h"
#include "src/tolvex_d_main.h"

#include "support/ui/ui_harness.h"
#include "tests/src/program_tree.h"
#include "components/tolvex_d_vehicle_info.h"
#include "platform/ui/ui_help.h"
#include "tvx/tvx_conf_store.h"
#include "tvx/tvx_fs.h"
#include "tvx/tvx_vehicle_classes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using tolvex_d_test::ProgramTree;

void write_demo(const ProgramTree& tree) {
    const std::string command = std::string(TVX_DEMO_SITE_TOOL) + " '" + tree.sites() + "' '" + tree.root +
                                "/img' 3 0.05 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(Smoke, EntryOpensTheMainWindowOnTheDemoSiteAndWritesTheSettingsAtClose) {
    ProgramTree tree;
    write_demo(tree);
    ui_test::ScopedRecording recording;
    std::string caption;
    std::vector<std::string> sites;
    bool shown = false;
    // Looks at the window once the loop runs, then closes it as the user would.
    QTimer::singleShot(50, [&] {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* main = dynamic_cast<TfrmMain*>(widget); main && main->isVisible()) {
                shown = true;
                caption = main->windowTitle().toStdString();
                for (const auto* action : main->SubMenu("mnuSiteOpen")->actions())
                    sites.push_back(action->data().toString().toStdString());
                // The about box is made with the other forms.
                EXPECT_NE(frmAbout, nullptr);
                const QImage shot = ui_test::Grab(*main);
                EXPECT_FALSE(shot.isNull());
                main->close();
            }
    });
    std::string exe = tree.root + "/bin/tolvex_d";
    std::string argument = tree.sites();
    char* argv[] = {exe.data(), argument.data(), nullptr};
    EXPECT_EQ(tolvex_d_main(2, argv), 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(caption, "Tolvex-D v" + tolvex_d::BuildVersion());
    EXPECT_EQ(sites, std::vector<std::string>{"Demo_Bridge"});
    EXPECT_TRUE(recording->messages.empty()) << recording->messages.front().text;
    EXPECT_NE(tree.settings_text().find("[forms]"), std::string::npos);
    // Help beside the program, wherever the program was started from.
    EXPECT_EQ(ui::HelpFile(), tree.root + "/bin/../help/tolvex_d.chm");
    EXPECT_EQ(frmAbout, nullptr);
    ui::SetHelpFile("");
}

TEST(Smoke, ReloadConfOnTheDemoSiteLoadsItsClassesAndSilhouettes) {
    ProgramTree tree;
    write_demo(tree);
    ui_test::ScopedRecording recording;
    {
        TfrmMain form(nullptr, {tree.sites()});
        TVX_FS::set_site("Demo_Bridge");
        form.MenuItem("mnuSiteReloadConf")->Click();
        EXPECT_TRUE(recording->messages.empty()) << recording->messages.front().text;
        ASSERT_NE(form.vehicle_classes(), nullptr);
        EXPECT_FALSE(form.vehicle_classes()->country_code().empty());
        EXPECT_NE(form.vehicleInfo->classes, nullptr);
        EXPECT_EQ(form.vehicleInfo->images.count(20), 1u);
        EXPECT_GT(form.vehicleInfo->images.size(), 1u);
    }
    conf_store::clear();
    TVX_FS::set_site("");
}

TEST(Smoke, BuiltProgramKeepsRunningOnTheDemoSite) {
    ProgramTree tree;
    write_demo(tree);
    const std::string program = TVX_PROGRAM_FILE;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(program.c_str(), program.c_str(), tree.sites().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 30 && ended == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = waitpid(pid, &status, WNOHANG);
    }
    EXPECT_EQ(ended, 0) << "the program ended with status " << status;
    if (ended == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
}

}  // namespace
