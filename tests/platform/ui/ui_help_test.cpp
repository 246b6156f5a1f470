/*
 * Tests the help lookup. HelpPage turns a help file path and a context number into a page inside a
 * folder named after that file. HelpContext sends an existing page to the desktop viewer and
 * reports a missing one as an error message. When the viewer cannot show the page, the program
 * opens its own browser window, whose object name is "HelpBrowser". SetHelpFile holds the path
 * between calls; the fixture clears it, and CloseHelp closes the program's window.
 */
#include "platform/ui/ui_help.h"
#include "support/ui/ui_harness.h"
#include "tests/platform/ui/window_reach.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace ui_help_test {

using namespace ui;

namespace {

// Builds a temporary folder holding help/manual/1020.html, so a help file of root +
// "/help/manual.chm" finds context 1020 and misses every other context.
class HelpFolder : public ::testing::Test {
protected:
    std::string root;
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "ui_help_XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's writable buffer.
        root = mkdtemp(pattern.data());
        std::filesystem::create_directories(root + "/help/manual");
        std::ofstream(root + "/help/manual/1020.html") << "<html></html>";
    }
    void TearDown() override {
        // Clears the help path before the folder is removed, so a later test never starts with a
        // path into a deleted folder.
        SetHelpFile("");
        std::filesystem::remove_all(root);
    }
};

// In the second case the backslashes become slashes and ".chm" is dropped, so context 7 gives
// "../help/tolvex_d/7.html". In the third case the path has no extension and serves as the folder
// itself; the dot in "help.d" is not taken for one.
TEST(Help, ContextPagesLieInTheFolderNamedAfterTheHelpFile) {
    const struct {
        std::string file;
        int context;
        std::string page;
    } cases[] = {
        {"/opt/app/bin/../help/tolvex_d.chm", 1020, "/opt/app/bin/../help/tolvex_d/1020.html"},
        {"..\\help\\tolvex_d.chm", 7, "../help/tolvex_d/7.html"},
        {"/opt/help.d/manual", 1, "/opt/help.d/manual/1.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(HelpPage(c.file, c.context), c.page) << c.file;
    SetHelpFile("..\\help\\tolvex_d.chm");
    EXPECT_EQ(HelpFile(), "../help/tolvex_d.chm");
}

TEST_F(HelpFolder, AnExistingPageGoesToTheViewerAndAMissingOneIsNamed) {
    ui_test::ScopedRecording recording;
    SetHelpFile(root + "/help/manual.chm");
    EXPECT_TRUE(HelpContext(1020));
    EXPECT_EQ(recording->opened, std::vector<std::string>{root + "/help/manual/1020.html"});
    EXPECT_TRUE(recording->messages.empty());

    // No file exists for 1021: the viewer is not called, and one error message names the page.
    EXPECT_FALSE(HelpContext(1021));
    EXPECT_EQ(recording->opened.size(), 1u);
    ASSERT_EQ(recording->messages.size(), 1u);
    EXPECT_EQ(recording->messages[0].text, "Cannot open the help page '" + root + "/help/manual/1021.html'");
    EXPECT_EQ(recording->messages[0].type, mtError);

    // With the folder gone, even 1020 fails, so the page's existence is checked on each call.
    std::filesystem::remove_all(root + "/help");
    EXPECT_FALSE(HelpContext(1020));
    EXPECT_EQ(recording->messages.size(), 2u);
}

// Finds the program's help window among the top-level widgets by its object name; the result is
// nullptr when no such window is open.
QTextBrowser* helpWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "HelpBrowser") return qobject_cast<QTextBrowser*>(widget);
    return nullptr;
}

TEST_F(HelpFolder, APageTheDesktopCannotOpenIsShownInTheProgram) {
    std::ofstream(root + "/help/manual/1020.html")
        << "<html><head><title>The main window</title></head><body><h1>Keys</h1>"
           "<p><kbd>d</kbd> deletes the axle</p><a href=\"7.html\">more</a></body></html>";
    std::ofstream(root + "/help/manual/7.html") << "<html><body>Second page</body></html>";
    ui_test::ScopedRecording viewer;
    // The recorded viewer now reports failure, which forces the in-program window; the viewer is
    // still asked first, so opened reaches one entry.
    viewer->viewerShows = false;
    SetHelpFile(root + "/help/manual.chm");
    EXPECT_TRUE(HelpContext(1020));
    EXPECT_EQ(viewer->opened.size(), 1u);
    EXPECT_TRUE(viewer->messages.empty()) << viewer->messages[0].text;
    QTextBrowser* window = helpWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle().toStdString(), "The main window");
    EXPECT_NE(window->toPlainText().toStdString().find("d deletes the axle"), std::string::npos);
    // Its links lead to the pages beside it.
    window->setSource(QUrl("7.html"));
    EXPECT_EQ(window->toPlainText().toStdString(), "Second page");

    // Asked again, the same window shows the page again.
    EXPECT_TRUE(HelpContext(1020));
    EXPECT_EQ(helpWindow(), window);
    EXPECT_NE(window->toPlainText().toStdString().find("Keys"), std::string::npos);

    // A missing page is still named, and not shown.
    window->close();
    // Lets the close take effect before HelpContext runs and the window is looked up again.
    ui_test::ProcessEvents();
    EXPECT_FALSE(HelpContext(1021));
    ASSERT_EQ(viewer->messages.size(), 1u);
    EXPECT_EQ(viewer->messages[0].text, "Cannot open the help page '" + root + "/help/manual/1021.html'");
    EXPECT_EQ(helpWindow(), nullptr);

    // Left open, it neither keeps the program running nor outlives it.
    EXPECT_TRUE(HelpContext(1020));
    window = helpWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
    CloseHelp();
    EXPECT_EQ(helpWindow(), nullptr);
    // A second CloseHelp, with no window open, must not fail.
    CloseHelp();
}

// Escape closes the program's help window, as it closes the dialogues.
TEST_F(HelpFolder, EscapeClosesTheProgramsHelpWindow) {
    ui_test::ScopedRecording viewer;
    viewer->viewerShows = false;
    SetHelpFile(root + "/help/manual.chm");
    ASSERT_TRUE(HelpContext(1020));
    QTextBrowser* window = helpWindow();
    ASSERT_NE(window, nullptr);
    if (!ui_test::Activate(*window)) GTEST_SKIP() << "this display activates no windows";
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    ui_test::KeyToFocus(Qt::Key_Escape);
    EXPECT_EQ(helpWindow(), nullptr);
    CloseHelp();
}

// Where the desktop has a title bar and panels, the program's help window
// takes what the available area leaves it: its whole frame, title bar
// included, stands inside the area, centred across it.
TEST_F(HelpFolder, TheProgramsHelpWindowFitsTheAvailableAreaItsTitleBarIncluded) {
    ui_test::ScopedRecording viewer;
    viewer->viewerShows = false;
    SetHelpFile(root + "/help/manual.chm");
    // The second leaves the window less height than it takes elsewhere.
    for (const QMargins panels : {QMargins(), QMargins(0, 24, 0, 40 + QGuiApplication::primaryScreen()->size().height() - 600)}) {
        SCOPED_TRACE(panels.isNull() ? "the whole screen" : "panels above and below");
        const ui_test::ScopedWindowManager manager(panels);
        ASSERT_TRUE(HelpContext(1020));
        QTextBrowser* window = helpWindow();
        ASSERT_NE(window, nullptr);
        ui_test::ProcessEvents();
        const QRect area = ui::AvailableArea(*window);
        // kTitledFrame adds the frame and title bar to the client geometry, so the containment
        // check covers the whole window.
        const QRect whole = window->geometry().marginsAdded(ui_test::kTitledFrame);
        EXPECT_TRUE(area.contains(whole)) << whole.y() << "+" << whole.height() << " in " << area.y() << "+"
                                          << area.height();
        EXPECT_LE(std::abs(whole.center().x() - area.center().x()), 1);
        EXPECT_EQ(window->width(), 720);
        // The window keeps its 640 height only when it fits; otherwise it is shortened and starts
        // at the area's top.
        if (whole.height() < area.height()) {
            EXPECT_EQ(window->height(), 640);
            EXPECT_LE(std::abs(whole.center().y() - area.center().y()), 1);
        } else {
            EXPECT_EQ(whole.top(), area.top()) << "as high as the area lets it be";
        }
        CloseHelp();
    }
}

}  // namespace

}  // namespace ui_help_test
