// The main window's layout on the demo site, on screens of several sizes:
// the vehicle list's filter row within reach beside either side panel, and
// the least size after the screen's size changed.

#include "tests/src/window_layout.h"

#include "components/tolvex_d_vehicle_info.h"
#include "frames/tolvex_f_framexygraph.h"
#include "support/event_synth.h"
#include "tvx/events/tvx_event.h"
#include "frames/tolvex_f_vehicle_photo_list.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <functional>

namespace tolvex_d_demo_layout_test {

namespace {

using namespace tolvex_d_test;

// Runs the event loop until `holds` is true or `ms` milliseconds have
// passed, and tells whether it holds.  A layout follows a change in as many
// rounds of the loop as it takes, more on a busy machine than on a quiet one.
bool events_until(const std::function<bool()>& holds, int ms) {
    const QDeadlineTimer deadline(ms);
    ui_test::ProcessEvents();
    while (!holds()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(5);
    }
    return true;
}

// The filter opened as the user opens it.
void open_filter(TfrmMain& form) {
    QTest::mouseDClick(form.vehicleList->groupboxFilter, Qt::LeftButton);
    ui_test::ProcessEvents();
    ASSERT_GE(form.vehicleList->groupboxFilter->height(), 85);
}

// Tools|Photo Panel or Tools|Info Panel; the panel shows beside the list.
void show_beside_list(TfrmMain& form, const char* item, QWidget* panel) {
    form.MenuItem(item)->Click();
    ui_test::ProcessEvents();
    ASSERT_TRUE(panel->isVisible()) << item;
    ASSERT_EQ(panel->parentWidget(), form.listSplitter) << item;
}

// At the window's first size, 1000 x 650 on a large screen, the Photo panel
// beside the list leaves the list less than its filter row needs: the boxes
// scroll, Apply, Clear and Timestamp Sort show whole.  Maximised, the list
// takes the new width first (for its filter row, then for its columns,
// which the demo's list needs more for than the screen has) and the panel
// keeps its room; back at the first size the panel has its room and the row
// is within reach again.
void photo_panel_at_the_least_size_and_maximised() {
    DemoSession demo;
    ASSERT_TRUE(demo.written);
    TfrmMain& form = open_at_first_start(demo);
    ASSERT_NE(form.vehicleList->vehicleCount(), 0u);
    ASSERT_EQ(text(form.size()), "1000x650");
    open_filter(form);
    show_beside_list(form, "mnuPhoto", form.photoList);
    expect_filter_row(form, "beside the Photo panel at the first size", true);
    EXPECT_GE(form.photoList->width(), 150) << "the panel keeps its room";
    const int listAtFirst = form.vehicleList->width(), panelAtFirst = form.photoList->width();

    form.showMaximized();
    ui_test::ProcessEvents();
    ASSERT_GT(form.width(), 1300);
    expect_filter_row(form, "beside the Photo panel, maximised");
    // The panel as it was, or the 200 pixels it has when the list gives way.
    EXPECT_NEAR(form.vehicleList->width(), listAtFirst + form.width() - 1000, 4) << "the list takes the new width";
    EXPECT_NEAR(form.photoList->width(), panelAtFirst, 4) << "the panel keeps its room";
    ui_test::Grab(form);

    form.showNormal();
    form.resize(1, 1);
    ui_test::ProcessEvents();
    EXPECT_EQ(text(form.size()), "1000x650");
    expect_filter_row(form, "beside the Photo panel at the least size", true);
    EXPECT_GE(form.photoList->width(), 150) << "the panel keeps its room again";
    demo.close();
}

TEST(DemoLayout, BesideThePhotoPanelTheFilterRowIsWithinReachAtTheLeastSizeAndWholeMaximised) {
    const OffscreenScreen screen(QSize(1400, 1000));
    if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
    EXPECT_EXIT(exit_after(photo_panel_at_the_least_size_and_maximised), ::testing::ExitedWithCode(0), "");
}

// Widened with a side panel beside the list (the Info panel where "Info on
// top" puts it, else the Photo panel), the window gives the list its room
// first, until every column shows whole, and the panel the rest, as Help
// says; narrowed again, the panel keeps its room.
TEST(DemoLayout, AWiderWindowGivesTheListItsRoomUntilEveryColumnShowsThenThePanel) {
    for (const bool info : {true, false}) {
        SCOPED_TRACE(info ? "Info panel" : "Photo panel");
        DemoSession demo;
        ASSERT_TRUE(demo.written);
        if (info) demo.tree.write_settings("[photo_and_info]\nswap=true\n");
        TfrmMain& form = demo.open();
        form.resize(1000, 650);
        ui_test::ProcessEvents();
        ASSERT_EQ(form.width(), 1000);
        QWidget* panel = info ? static_cast<QWidget*>(form.vehicleInfo) : form.photoList;
        show_beside_list(form, info ? "mnuInfo" : "mnuPhoto", panel);
        const TVX_Vehicle* shown = demo.first_with_event(3);
        ASSERT_NE(shown, nullptr);
        demo.click(key_of(*shown));
        ui_test::ProcessEvents();
        ui::TListView& rows = *form.vehicleList->ListView1;
        const auto list = [&] { return form.vehicleList->width(); };
        // How much of the last columns the list's visible width cuts off.
        const auto cut = [&] { return rows.Header()->length() - rows.viewport()->width(); };
        const int listAtFirst = list(), panelAtFirst = panel->width(), cutAtFirst = cut();
        ASSERT_GT(cutAtFirst, 390) << "at 1000 pixels the last columns are cut";

        // 390 pixels more, all the list's: its columns are still cut.
        form.resize(1390, 650);
        ui_test::ProcessEvents();
        EXPECT_EQ(list(), listAtFirst + 390);
        EXPECT_EQ(cut(), cutAtFirst - 390);
        EXPECT_EQ(panel->width(), panelAtFirst);
        ui_test::Grab(form);

        // Wide enough for every column and 210 pixels more: the list takes
        // what its columns need, no more, the panel the 210.
        form.resize(1390 + cut() + 210, 650);
        ui_test::ProcessEvents();
        EXPECT_LE(cut(), 0) << "every column shows";
        EXPECT_GE(cut(), -2) << "the list took more than its columns need";
        EXPECT_FALSE(rows.horizontalScrollBar()->isVisible());
        EXPECT_EQ(panel->width(), panelAtFirst + 210 + cut());
        const int listWhole = list(), panelThen = panel->width();
        form.resize(form.width() + 100, 650);
        ui_test::ProcessEvents();
        EXPECT_EQ(list(), listWhole) << "the list has what it needs";
        EXPECT_EQ(panel->width(), panelThen + 100) << "the panel takes the rest";
        ui_test::Grab(form);

        form.resize(1000, 650);
        ui_test::ProcessEvents();
        EXPECT_GE(panel->width(), std::min(panelAtFirst, 150)) << "the panel keeps its room";
        EXPECT_GE(form.vehicleList->width(), 200);
        demo.close();
    }
}

// A screen narrower than the window's least size: the window fills it, and
// every control of the filter row is within reach without a panel, beside
// the Photo panel, or beside the Info panel where "Info on top" puts it,
// also with the window made as small as it goes.
void filter_row_on_a_small_screen(int width, bool info) {
    DemoSession demo;
    ASSERT_TRUE(demo.written);
    if (info) demo.tree.write_settings("[photo_and_info]\nswap=true\n");
    TfrmMain& form = open_at_first_start(demo);
    ASSERT_NE(form.vehicleList->vehicleCount(), 0u);
    ASSERT_EQ(form.screen()->availableGeometry().width(), width);
    open_filter(form);
    expect_filter_row(form, "without a panel", true);
    if (info)
        show_beside_list(form, "mnuInfo", form.vehicleInfo);
    else
        show_beside_list(form, "mnuPhoto", form.photoList);
    const std::string panel = info ? "beside the Info panel" : "beside the Photo panel";
    expect_filter_row(form, panel, true);
    form.resize(1, 1);
    ui_test::ProcessEvents();
    expect_filter_row(form, panel + ", made as small as it goes", true);
    demo.close();
}

TEST(DemoLayout, OnAn800And900PixelScreenTheFilterRowIsWithinReachBesideEitherPanel) {
    for (const int width : {800, 900})
        for (const bool info : {false, true}) {
            const OffscreenScreen screen(QSize(width, 600));
            if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
            EXPECT_EXIT(exit_after([=] { filter_row_on_a_small_screen(width, info); }),
                        ::testing::ExitedWithCode(0), "")
                << width << " pixels, " << (info ? "Info" : "Photo") << " panel";
        }
}

// The screen the window is on changes its size, as a new resolution does
// (the platform tells the new area): the least size follows it, smaller
// and larger again.
void least_size_after_a_change_of_the_screen() {
    ProgramTree tree;
    ui_test::ScopedRecording recording;
    TfrmMain form(nullptr, {tree.sites()});
    form.show();
    ui_test::ProcessEvents();
    QScreen* screen = form.screen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(text(form.minimumSize()), "1000x650");
    emit screen->availableGeometryChanged(QRect(0, 0, 800, 560));
    ui_test::ProcessEvents();
    EXPECT_LE(form.minimumWidth(), 800);
    EXPECT_LE(form.minimumHeight(), 560);
    form.resize(1, 1);
    ui_test::ProcessEvents();
    EXPECT_LE(form.frameGeometry().width(), 800 + 16) << "as small as the smaller screen needs";
    emit screen->availableGeometryChanged(screen->availableGeometry());
    ui_test::ProcessEvents();
    EXPECT_EQ(text(form.minimumSize()), "1000x650");
}

TEST(DemoLayout, TheLeastSizeFollowsAChangeOfTheScreensSize) {
    const OffscreenScreen screen(QSize(1400, 1000));
    if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
    EXPECT_EXIT(exit_after(least_size_after_a_change_of_the_screen), ::testing::ExitedWithCode(0), "");
}

// The window taken to `screen` as the user drags it there: moved onto it,
// the platform tells it the screen it is on now.
void take_to(TfrmMain& form, QScreen* screen) {
    form.move(screen->availableGeometry().topLeft() + QPoint(20, 20));
    ui_test::ProcessEvents();
    ASSERT_EQ(form.screen(), screen);
}

// Started on a small screen, the window taken to a larger one: its height
// limit (the screen's height less 16) and its least size are the larger
// screen's, and it may be made as large as that screen holds.  Back on the
// small one, the limits are the small one's again and the window is made
// to fit it and stands whole in it, though taken there at a point from
// which its size reached beyond the screen; taken to the larger one again,
// it may be made large again.
void limits_after_a_move_to_another_screen() {
    ProgramTree tree;
    ui_test::ScopedRecording recording;
    TfrmMain form(nullptr, {tree.sites()});
    form.show();
    ui_test::ProcessEvents();
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    ASSERT_EQ(form.screen(), screens[0]);
    ASSERT_EQ(form.maximumHeight(), 600 - 16);
    ASSERT_LE(form.minimumHeight(), 600 - 16);
    expect_fits(form, screens[0]->availableGeometry(), "at the start");
    for (const char* when : {"taken to the large screen", "taken to the large screen again"}) {
        SCOPED_TRACE(when);
        take_to(form, screens[1]);
        EXPECT_EQ(form.maximumHeight(), 1000 - 16);
        EXPECT_EQ(text(form.minimumSize()), "1000x650");
        expect_fits(form, screens[1]->availableGeometry(), when);
        form.resize(1200, 900);
        ui_test::ProcessEvents();
        EXPECT_EQ(text(form.size()), "1200x900") << "made large";
        take_to(form, screens[0]);
        EXPECT_EQ(form.maximumHeight(), 600 - 16);
        EXPECT_LE(form.minimumHeight(), 600 - 16);
        expect_whole_in(form, screens[0]->availableGeometry(), "taken back to the small screen");
        // Larger than the small screen holds, it fills it up to its height limit.
        EXPECT_EQ(form.width(), 900);
        EXPECT_EQ(form.height(), 600 - 16);
    }
}

TEST(DemoLayout, TheHeightLimitFollowsAMoveToAnotherScreen) {
    const OffscreenScreen screen(QSize(900, 600), QSize(1400, 1000));
    if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
    EXPECT_EXIT(exit_after(limits_after_a_move_to_another_screen), ::testing::ExitedWithCode(0), "");
}

// What a session on a 1400 x 900 screen leaves in the settings: the window
// as large as the screen, the list several hundred pixels high, and, with
// `panels`, both side panels beside wide hosts.
std::string settings_of_a_large_screen(int list_height, bool panels) {
    const std::string shown = panels ? "true" : "false";
    return "[forms]\nfrm_main_left=0\nfrm_main_top=0\nfrm_main_width=1400\nfrm_main_height=860\n"
           "frm_main_list_height=" +
           std::to_string(list_height) + "\nvl_width=1000\nvg_width=1000\n[photo_and_info]\nphoto_shown=" + shown +
           "\ninfo_shown=" + shown + "\n";
}

// Started on this (smaller) screen with those settings, the signal view's
// graph has a fifth of the window's height at least, and the list what is
// left of its stored height; a stored height that leaves the graph its room
// is kept as it was.  So it stays when an event shown folds the view's bars
// into more rows.  A drag of the splitter by the user stays as made,
// the graph as small as the drag leaves it.
void graph_room_after_a_larger_screen(bool panels) {
    const struct {
        const char* name;
        int list_height;
        bool gives;
    } cases[] = {{"a large screen's list", 560, true}, {"a list that leaves room", 150, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramTree tree;
        ui_test::ScopedRecording recording;
        tree.write_settings(settings_of_a_large_screen(c.list_height, panels));
        TfrmMain form(nullptr, {tree.sites()});
        form.show();
        ui_test::ProcessEvents();
        ASSERT_EQ(form.photoList->isVisible(), panels);
        ASSERT_EQ(form.vehicleInfo->isVisible(), panels);
        const QRect area = form.screen()->availableGeometry();
        ASSERT_LT(form.height(), area.height());
        const auto graph = [&] { return form.signalView->XY->height(); };
        const std::string at = text(form.size()) + " on " + text(area);
        EXPECT_TRUE(events_until([&] { return graph() >= form.height() / 5; }, 10000))
            << at << ": the graph " << graph() << " high";
        if (c.gives) {
            // The list gave what the graph needs, no more.
            EXPECT_LE(graph(), form.height() / 5 + 2) << at;
            EXPECT_GT(form.panelTop->height(), form.panelTop->minimumHeight()) << at;
        } else {
            EXPECT_EQ(form.panelTop->height(), c.list_height) << at;
        }
        ui_test::Grab(form);
        // An event shown: beside the side panels the view is narrow enough
        // for its texts to fold the view's bars into more rows, and the list
        // gives again; without them the bars keep their rows.
        event_synth::Scenario scenario;
        scenario.line = event_synth::line_of(event_synth::default_il(0, 30));
        scenario.channels = event_synth::channels(4);
        scenario.vehicles = {{0, 18, 1000, {4.0f}, {60, 80}, 30, "12"}};
        TVX_Event event = event_synth::make_event(scenario);
        const auto bars = [&] { return form.signalView->height() - graph(); };
        const int barsBefore = bars();
        form.signalView->addData(event, false);
        // The bars fold, then the layouts follow, then the list gives, each
        // in a later round of the event loop.
        if (panels) {
            EXPECT_TRUE(events_until([&] { return bars() > barsBefore; }, 10000))
                << "the bars fold: " << bars() << " high, " << barsBefore << " before";
        }
        EXPECT_TRUE(events_until([&] { return graph() >= form.height() / 5; }, 10000))
            << "an event shown: " << text(form.size()) << ", the graph " << graph() << " high";
        ui_test::Grab(form);
        // Closed untouched, the list height of the larger screen is kept
        // for it, not the one this screen needed.
        {
            TfrmMain untouched(nullptr, {tree.sites()});
            untouched.show();
            ui_test::ProcessEvents();
            EXPECT_TRUE(untouched.close());
            const std::string written = tree.settings_text();
            EXPECT_NE(written.find("frm_main_list_height=" + std::to_string(c.list_height) + "\n"),
                      std::string::npos)
                << written;
        }

        // The user takes the graph's room for the list.
        const int before = graph();
        ui_test::DragSplitter(*form.Splitter1, before - 20);
        const int dragged = graph();
        ASSERT_LT(dragged, form.height() / 5) << "dragged from " << before;
        // Whatever the drag left for later rounds of the loop runs: none of
        // it gives the graph its room back.
        EXPECT_FALSE(events_until([&] { return graph() != dragged; }, 500))
            << "the drag stays as made: the graph " << graph() << " high after " << dragged;
        const int listAfterDrag = form.panelTop->height();
        EXPECT_TRUE(form.close());
        EXPECT_NE(tree.settings_text().find("frm_main_list_height=" + std::to_string(listAfterDrag) + "\n"),
                  std::string::npos)
            << "the user's drag is what the next start gets";
    }
}

TEST(DemoLayout, SettingsOfALargerScreenLeaveTheGraphItsRoomOnASmallerOne) {
    for (const QSize size : {QSize(900, 600), QSize(800, 600)})
        for (const bool panels : {false, true}) {
            SCOPED_TRACE(text(size) + (panels ? " with both side panels" : " without side panels"));
            const OffscreenScreen screen(size);
            if (!screen.usable()) GTEST_SKIP() << "the screen's size is set through the offscreen platform";
            EXPECT_EXIT(exit_after([panels] { graph_room_after_a_larger_screen(panels); }),
                        ::testing::ExitedWithCode(0), "");
        }
}

}  // namespace

}  // namespace tolvex_d_demo_layout_test
