// The Traffic tab's controls, the picked-vehicle label, the form's keys,
// help and the about box, driven through the main window's real widgets.

#include "src/tolvex_d_about.h"
#include "src/tolvex_d_main.h"

#include "components/tolvex_d_traffic_graph.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_log_view.h"
#include "platform/ui/ui_help.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"

#include "support/event_synth.h"
#include "support/event_synth_layout.h"
#include "support/ui/ui_harness.h"
#include "tests/frames/vehicle_list_fixture.h"
#include "tests/src/program_tree.h"
#include "tests/src/site_fixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tolvex_d_traffic_panel_test {

namespace {

using tolvex_d_test::ProgramTree;
using vehicle_list_test::kDay0;
using vehicle_list_test::VehicleRow;

// Seconds in an hour, for spacing vehicle times.
constexpr int32_t kHour = 3600;

// Each test gets a fresh program tree, a recording of beeps, messages and opened pages, and a main
// window built from the tree's sites with the Traffic tab shown. Members are destroyed in reverse
// order, so the form goes before the recording and the tree.
class TrafficPanel : public ::testing::Test {
protected:
    ProgramTree tree;
    ui_test::ScopedRecording recording;
    std::unique_ptr<TfrmMain> form;

    void SetUp() override {
        form = std::make_unique<TfrmMain>(nullptr, std::vector<std::string>{tree.sites()});
        ShowTrafficTab();
    }

    // Three lorries hours apart in the list; the first at a time with
    // milliseconds.
    void LoadVehicles() {
        // The first vehicle is the one the label tests pick: kDay0+3723 s with 456000 µs reads
        // 01:02:03.456, loads 60+110+130 give gvw 300, and 23.4 m/s shows as 84 km/h.
        form->vehicleList->addVehicles(vehicle_list_test::setOf(
            {{.sec = kDay0 + 3723, .usec = 456000, .lane = 2, .loads = {60, 110, 130}, .velocity = 23.4f,
              .subclass = 113},
             {.sec = kDay0 + 8 * kHour, .lane = 0, .subclass = 61},
             {.sec = kDay0 + 16 * kHour, .lane = 1, .subclass = 98}}));
        // As a load does.
        form->refresh_traffic_graph();
    }
    void ShowTrafficTab() {
        form->show();
        // The tab is chosen by its page's index, so the tests do not depend on the tab order.
        form->PageControl1->SetActivePageIndex(form->PageControl1->indexOf(form->tsTrafficGraph));
        ui_test::ProcessEvents();
    }
    // The vehicles the graph draws, as the list's own pointers.
    std::set<const TVX_Vehicle*> Drawn() const { return tolvex_d_test::drawn(*form); }
    // A set makes the comparisons independent of the order the graph or list holds the vehicles
    // in.
    static std::set<const TVX_Vehicle*> SetOf(const std::vector<TVX_Vehicle*>& vehicles) {
        return {vehicles.begin(), vehicles.end()};
    }
    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Points at the dot of the vehicle and clicks it unless told not to.
    void ClickDot(const TVX_Vehicle* vehicle, bool click = true) {
        TTVXD_TrafficGraph& graph = *form->trafficGraph;
        // The pick list pairs each drawn dot's data coordinates with its vehicle; px and py turn
        // them into widget pixels.
        for (const auto& [xy, v] : graph.pickList())
            if (v == vehicle) {
                const QPoint at(graph.px(xy.first), graph.py(xy.second));
                // From elsewhere: the graph answers moves, not a resting mouse.
                QTest::mouseMove(&graph, at + QPoint(1, 1));
                QTest::mouseMove(&graph, at);
                if (click) QTest::mouseClick(&graph, Qt::LeftButton, {}, at);
                return;
            }
        // Reached only when the vehicle has no drawn dot.
        ADD_FAILURE() << "no dot for the vehicle";
    }
};

TEST_F(TrafficPanel, YScaleArrowsStepTheCurrentWeightKindAndBeepAtTheSmallestScale) {
    form->frmOptions->chkWarningBeeps->SetChecked(false);
    // Weight kind 2 is chosen by clicking, so the arrows act on it below.
    Click(form->radioWeight->Button(2));
    ASSERT_EQ(form->trafficGraph->weightKind(), 2u);
    // yScale runs 9.81 per tonne: the large arrow steps 98.1 (10 t) and the small one 9.81 (1 t),
    // and up lowers the top. At 98.1 both up arrows leave the scale and each is expected to beep
    // once, although warning beeps were unchecked above. From 107.91 or 99.0 they step on down (to
    // 9.81, 98.1 or 89.19).
    const struct {
        ui::TUpDown* button;
        bool up;
        float from, to;
        int beeps;
    } cases[] = {
        {form->btnYScaleLarge, true, 98.1f, 98.1f, 1},    {form->btnYScaleSmall, true, 98.1f, 98.1f, 1},
        {form->btnYScaleLarge, true, 107.91f, 9.81f, 0},  {form->btnYScaleSmall, true, 107.91f, 98.1f, 0},
        {form->btnYScaleLarge, false, 196.2f, 294.3f, 0}, {form->btnYScaleSmall, false, 196.2f, 206.01f, 0},
        {form->btnYScaleLarge, false, 9.81f, 107.91f, 0}, {form->btnYScaleSmall, true, 99.0f, 89.19f, 0},
    };
    for (const auto& c : cases) {
        form->trafficGraph->setYScale(c.from);
        // A copy of every kind's top taken before the click; after it only entry 2 may differ, and
        // it must equal the new scale.
        auto others = form->trafficGraph->maxWeights();
        recording->beeps = 0;
        Click(c.up ? c.button->UpButton() : c.button->DownButton());
        EXPECT_NEAR(form->trafficGraph->yScale(), c.to, 1e-3) << c.from << (c.up ? " up" : " down");
        EXPECT_EQ(recording->beeps, c.beeps) << c.from;
        others[2] = form->trafficGraph->yScale();
        EXPECT_EQ(form->trafficGraph->maxWeights(), others) << "only the current weight kind";
    }
}

// Each arrow's hint says which way it moves its setting and by how much, as
// a click does it.
TEST_F(TrafficPanel, ArrowHintsSayWhatEachArrowDoes) {
    // The longer hint sits in the widget's "tvxHint" property, apart from the tooltip.
    const auto hint = [](const QWidget* w) { return w->property("tvxHint").toString().toStdString(); };
    const struct {
        ui::TUpDown* button;
        int tonnes;
    } scales[] = {{form->btnYScaleLarge, 10}, {form->btnYScaleSmall, 1}};
    for (const auto& c : scales) {
        const std::string t = std::to_string(c.tonnes) + " t";
        EXPECT_FALSE(c.button->toolTip().isEmpty()) << t;
        EXPECT_NE(hint(c.button).find("Up: the top of the weight axis " + t + " lower"), std::string::npos) << t;
        EXPECT_NE(hint(c.button).find("down: " + t + " higher"), std::string::npos) << t;
        form->trafficGraph->setYScale(196.2f);
        Click(c.button->UpButton());
        // The click must move by the amount the hint names: 10 t takes 196.2 to 98.1 and 1 t takes
        // it to 186.39; down must then restore 196.2.
        EXPECT_NEAR(form->trafficGraph->yScale(), 196.2f - 9.81f * c.tonnes, 1e-3) << t;
        Click(c.button->DownButton());
        EXPECT_NEAR(form->trafficGraph->yScale(), 196.2f, 1e-3) << t;
    }
    EXPECT_FALSE(form->btnDotSize->toolTip().isEmpty());
    EXPECT_NE(hint(form->btnDotSize).find("Up: larger dots; down: smaller"), std::string::npos);
    form->trafficGraph->setDotSize(3);
    Click(form->btnDotSize->UpButton());
    EXPECT_EQ(form->trafficGraph->dotSize(), 4u);
}

TEST_F(TrafficPanel, DotSizeArrowsStopAtOneAndGrowWithoutLimit) {
    const struct {
        unsigned from;
        bool up;
        unsigned to;
    } cases[] = {{1, false, 1}, {2, false, 1}, {5, false, 4}, {0, false, 1}, {1, true, 2}, {40, true, 41}};
    for (const auto& c : cases) {
        form->trafficGraph->setDotSize(c.from);
        Click(c.up ? form->btnDotSize->UpButton() : form->btnDotSize->DownButton());
        EXPECT_EQ(form->trafficGraph->dotSize(), c.to) << c.from << (c.up ? " up" : " down");
    }
}

TEST_F(TrafficPanel, RadioGroupsAndCheckBoxesReachTheGraph) {
    for (auto* group : {form->radioVehicles, form->radioWeight, form->radioLane, form->radioIndepTemp})
        EXPECT_EQ(group->ItemIndex(), 0) << group->objectName().toStdString();
    EXPECT_EQ(form->radioWeight->ItemCount(), 9);
    // The caption keeps its accelerator ampersand.
    EXPECT_EQ(form->radioLane->Button(1)->text(), "&1");
    // The picked-vehicle label stays hidden until a dot is pointed at; with no vehicles the
    // counter reads 0 of 0.
    EXPECT_FALSE(form->lblInfo->isVisibleTo(form.get()));
    EXPECT_EQ(form->lblDrawn->text(), "0 of 0");

    Click(form->radioLane->Button(3));
    EXPECT_EQ(form->trafficGraph->lane(), 3u);
    Click(form->radioWeight->Button(8));
    EXPECT_EQ(form->trafficGraph->weightKind(), 8u);
    Click(form->radioIndepTemp->Button(1));
    EXPECT_TRUE(form->trafficGraph->temperatureAxis());
    Click(form->radioIndepTemp->Button(0));
    EXPECT_FALSE(form->trafficGraph->temperatureAxis());
    EXPECT_FALSE(form->trafficGraph->showCars());
    Click(form->chkCars);
    EXPECT_TRUE(form->trafficGraph->showCars());
    EXPECT_FALSE(form->trafficGraph->showTemperature());
    Click(form->chkTemp);
    EXPECT_TRUE(form->trafficGraph->showTemperature());
    Click(form->chkTemp);
    EXPECT_FALSE(form->trafficGraph->showTemperature());
}

TEST_F(TrafficPanel, ANarrowWindowFoldsTheStripIntoTwoRowsWithEveryCaptionWhole) {
    const std::vector<ui::TRadioGroup*> groups{form->radioVehicles, form->radioWeight, form->radioLane,
                                              form->radioIndepTemp};
    // Each button keeps its caption's room, and the counter its text.
    auto expectWhole = [&](int width) {
        for (auto* group : groups)
            for (int i = 0; i < group->ItemCount(); ++i) {
                const QAbstractButton* button = group->Button(i);
                EXPECT_GE(button->width(), button->minimumSizeHint().width())
                    << width << " " << group->objectName().toStdString() << " " << i;
            }
        EXPECT_GE(form->lblDrawn->width(), form->lblDrawn->minimumSizeHint().width()) << width;
        // The graph must keep over 100 px of height at every width.
        EXPECT_GT(form->trafficGraph->height(), 100) << width;
    };
    // Going back to 1600 checks that the strip unfolds again, not just that it folds once.
    for (const int width : {1600, 800, 1600}) {
        form->resize(width, 700);
        ui_test::ProcessEvents();
        // Under 1000 px the strip takes two 40-px rows, 80 in all; otherwise it takes one.
        const bool folded = width < 1000;
        EXPECT_EQ(form->panelControls->height(), folded ? 80 : 40) << width;
        // Folded, the lane group starts the second row below the weights.
        const int laneY = form->radioLane->mapTo(form->panelControls, QPoint()).y();
        const int weightY = form->radioWeight->mapTo(form->panelControls, QPoint()).y();
        EXPECT_EQ(laneY > weightY, folded) << width;
        expectWhole(width);
    }
}

TEST_F(TrafficPanel, TheStripFoldsByTheWindowWidthAloneNotByTheDrawnCount) {
    // Across the fold point: a count that changes with a filter leaves the rows as they are.
    std::set<int> heights;
    // Steps of 10 from 900 to 1100 cross the fold point; at each width a short and a long counter
    // text must give the same height.
    for (int width = 900; width <= 1100; width += 10) {
        form->resize(width, 700);
        form->lblDrawn->setText("0 of 0");
        ui_test::ProcessEvents();
        const int height = form->panelControls->height();
        heights.insert(height);
        form->lblDrawn->setText("999999 of 999999");
        ui_test::ProcessEvents();
        EXPECT_EQ(form->panelControls->height(), height) << width;
        // Nor does the x axis: over temperature the counter adds a line.
        form->lblDrawn->setText(QString("999999 of 999999") + TTVXD_TrafficGraph::kNoPointing);
        ui_test::ProcessEvents();
        EXPECT_EQ(form->panelControls->height(), height) << width;
    }
    // Both heights are seen and nothing else, so the loop really crossed the fold.
    EXPECT_EQ(heights, (std::set<int>{40, 80}));
}

TEST_F(TrafficPanel, VehicleChoiceRefreshKeyAndMenuGiveTheSameSet) {
    LoadVehicles();
    const auto all = SetOf(form->vehicleList->allVehicles());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(Drawn(), all);

    // Index 0 draws all vehicles, 1 the filtered ones and 2 the selected ones; with no selection
    // nothing is drawn and the counter reads 0 of 0.
    Click(form->radioVehicles->Button(2));  // "Sel" with nothing selected
    EXPECT_TRUE(Drawn().empty());
    EXPECT_EQ(form->lblDrawn->text(), "0 of 0");

    TVX_Vehicle* chosen = form->vehicleList->allVehicles().at(1);
    ASSERT_TRUE(form->vehicleList->selectTime(chosen->ts));
    const std::set<const TVX_Vehicle*> selected{chosen};
    EXPECT_TRUE(Drawn().empty()) << "a selection alone does not redraw";
    // F5 in the list redraws from the current choice; F4 is sent to show that other keys leave the
    // graph as it is.
    QTest::keyClick(form->vehicleList->ListView1, Qt::Key_F5);
    EXPECT_EQ(Drawn(), selected);
    QTest::keyClick(form->vehicleList->ListView1, Qt::Key_F4);  // any other key: nothing
    // The graph is emptied first so the menu command has to rebuild the same set itself.
    form->trafficGraph->setVehicles({});
    form->MenuItem("mnuRecreateTrafficGraph")->Click();
    EXPECT_EQ(Drawn(), selected);
    Click(form->radioVehicles->Button(1));  // "Fil": nothing filtered, every vehicle shown
    EXPECT_EQ(Drawn(), SetOf(form->vehicleList->shownVehicles()));
    EXPECT_EQ(Drawn(), all);
    Click(form->radioVehicles->Button(2));
    EXPECT_EQ(Drawn(), selected);

    // An index none of the items has changes nothing.
    form->radioVehicles->SetItemIndex(-1);
    form->trafficGraph->setVehicles({});
    form->mnuRecreateTrafficGraphClick(form->MenuItem("mnuRecreateTrafficGraph"));
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(TrafficPanel, PointingAtADotNamesItsVehicleAndAClickChoosesItInTheList) {
    LoadVehicles();
    const TVX_Vehicle* picked = form->vehicleList->allVehicles().at(0);
    // 300 in load units is 30.6 t in the label (300 / 9.81 = 30.58), so loads run 9.81 per tonne.
    ASSERT_EQ(picked->gvw(), 300.0f);
    // Lane 2 shows as ln:3, and the two-line layout spaces the date, the time with milliseconds
    // and the plotted weight.
    const std::string label = "ln:3 spd:84km/h cls:113 grp:12 GVW:30.6t\n2024-03-01      01:02:03.456     W:30.6t";
    // Pointing without a click fills and shows the label but selects nothing and stays on the
    // Traffic tab, index 2.
    ClickDot(picked, false);
    EXPECT_EQ(form->lblInfo->text().toStdString(), label);
    EXPECT_TRUE(form->lblInfo->isVisible());
    EXPECT_TRUE(form->vehicleList->selectedVehicles().empty()) << "pointing alone chooses nothing";
    EXPECT_EQ(form->PageControl1->ActivePageIndex(), 2);

    // A click selects that vehicle in the list and switches to page 0; nothing is reported to the
    // user.
    ClickDot(picked);
    EXPECT_EQ(form->lblInfo->text().toStdString(), label);
    EXPECT_EQ(SetOf(form->vehicleList->selectedVehicles()), (std::set<const TVX_Vehicle*>{picked}));
    EXPECT_EQ(form->PageControl1->ActivePageIndex(), 0);
    EXPECT_TRUE(recording->messages.empty());

    // The value shown is the one plotted (here axle 3's), not the gross weight.
    form->PageControl1->SetActivePageIndex(form->PageControl1->indexOf(form->tsTrafficGraph));
    // Called directly with the plotted value 130, axle 3's load, the W field shows 13.3 t (130 /
    // 9.81) while GVW stays 30.6 t.
    form->show_picked_vehicle(form->trafficGraph, 130.0f, picked, false);
    EXPECT_EQ(form->lblInfo->text().toStdString(),
              "ln:3 spd:84km/h cls:113 grp:12 GVW:30.6t\n2024-03-01      01:02:03.456     W:13.3t");
    EXPECT_TRUE(form->lblInfo->isVisible());

    // Leaving the graph (no vehicle) hides the label.
    form->show_picked_vehicle(form->trafficGraph, 0.0f, nullptr, true);
    EXPECT_TRUE(form->lblInfo->isHidden());
}

TEST_F(TrafficPanel, AVehicleTheListDoesNotShowIsLoggedWithTheLogMarkAndAWarningBeep) {
    LoadVehicles();
    const int logTab = form->PageControl1->indexOf(form->tsLog);
    // Runs with warning beeps on and off; only the beep count may differ.
    for (const bool beeps : {true, false}) {
        form->frmOptions->chkWarningBeeps->SetChecked(beeps);
        // The Log tab's image is set to 1 so the check below shows that logging resets it to 0.
        form->SetTabImageIndex(logTab, 1);
        // The outsider is built apart from the list, so a click finds no list row for it; 5 h and
        // 7000 µs appear as -05-00-00-007 in the logged name.
        const TVX_Vehicle outsider = vehicle_list_test::make({.sec = kDay0 + 5 * kHour, .usec = 7000});
        form->trafficGraph->setVehicles({&outsider});
        const auto records = form->logView->records.size();
        recording->beeps = 0;
        ClickDot(&outsider);
        EXPECT_TRUE(form->lblInfo->isVisible());
        EXPECT_EQ(form->PageControl1->ActivePageIndex(), 2);
        EXPECT_TRUE(form->vehicleList->selectedVehicles().empty());
        // Exactly one log record is added, and the label still shows, the page stays on Traffic
        // and nothing is selected.
        ASSERT_EQ(form->logView->records.size(), records + 1);
        EXPECT_NE(form->logView->records.back().second.text().find(
                      "tolvex_d; tolvex_d; TfrmMain::load_events(); "
                      "Cannot find vehicle '2024-03-01-05-00-00-007' in vehicle list"),
                  std::string::npos)
            << form->logView->records.back().second.text();
        EXPECT_EQ(form->TabImageIndex(logTab), 0);
        EXPECT_EQ(recording->beeps, beeps ? 1 : 0);
        // The graph holds a pointer to the local outsider, so it is cleared before that vehicle
        // goes out of scope.
        form->trafficGraph->setVehicles({});
    }
}

TEST_F(TrafficPanel, EnterCommitsThePendingAxleEditAndLettersReachTheSignalView) {
    event_synth::Scenario scenario;
    scenario.line = event_synth::line_of(event_synth::default_il(0, 30));
    scenario.channels = event_synth::channels(2);
    // One lorry with three axle loads 60, 80, 80, so removing one leaves two.
    scenario.vehicles = {{0, 18, 1000, {4.0f, 1.3f}, {60, 80, 80}, 30, "12"}};
    TVX_Event event = event_synth::make_event(scenario);
    std::unique_ptr<TVX_Conf> conf(
        event_synth::conf_object("../conf/vehicle_classes.conf", event_synth::vehicle_class_lines()));
    TframeXYGraph& view = *form->signalView;
    view.setVehicleClasses(TVX_Vehicle_Classes(*conf));
    view.addData(event, false);
    form->PageControl1->SetActivePageIndex(0);
    ui_test::ProcessEvents();
    // Makes the graph's coordinates valid before the cursor is placed in data units.
    view.XYCoordsValid(view.XY);
    view.XYCoordsChange(view.XY, 1110, 0.5);  // the cursor beside the lorry's second axle
    int changed = 0;
    view.OnEventChanged = [&](ui::TObject*, TVX_Event*) { ++changed; };

    // Keys typed into the vehicle list reach the signal view through the form; X has no axle
    // action, D removes the axle at the cursor.
    QTest::keyClick(form->vehicleList->ListView1, Qt::Key_X);  // no axle action
    EXPECT_EQ(view.workingEvent->weighed_vehicles.at(0).axles.size(), 3u);
    QTest::keyClick(form->vehicleList->ListView1, Qt::Key_D);
    EXPECT_EQ(view.workingEvent->weighed_vehicles.at(0).axles.size(), 2u);
    EXPECT_TRUE(view.btnAdjUndo->isEnabled());
    // The removal lives only in the working event until Return commits it.
    EXPECT_EQ(view.frames.at(0).first->weighed_vehicles.at(0).axles.size(), 3u) << "not committed yet";

    // Return copies the edit into the frame, disables undo and raises OnEventChanged exactly once.
    QTest::keyClick(form->vehicleList->ListView1, Qt::Key_Return);
    EXPECT_EQ(view.frames.at(0).first->weighed_vehicles.at(0).axles.size(), 2u);
    EXPECT_FALSE(view.btnAdjUndo->isEnabled());
    EXPECT_EQ(changed, 1);
}

TEST_F(TrafficPanel, HelpOpensTheShippedPageOfItsContextOrNamesTheMissingOne) {
    // The program tree's own help folder, as the entry names it.
    std::filesystem::create_directories(tree.root + "/help/tolvex_d");
    ProgramTree::write(tree.root + "/help/tolvex_d/1020.html", "<html></html>");
    ui::SetHelpFile(tree.root + "/bin/../help/tolvex_d.chm");
    form->MenuItem("TolvexDHelp1")->Click();
    // The path is opened as built from the help file's path, with bin/.. left in place.
    EXPECT_EQ(recording->opened, std::vector<std::string>{tree.root + "/bin/../help/tolvex_d/1020.html"});
    EXPECT_TRUE(recording->messages.empty());

    // With the folder gone nothing new opens; one message names the page that could not be opened.
    std::filesystem::remove_all(tree.root + "/help");
    form->MenuItem("TolvexDHelp1")->Click();
    EXPECT_EQ(recording->opened.size(), 1u);
    ASSERT_EQ(recording->messages.size(), 1u);
    EXPECT_EQ(recording->messages[0].text,
              "Cannot open the help page '" + tree.root + "/bin/../help/tolvex_d/1020.html'");

    // The page the build ships beside the program.
    ui::SetHelpFile(std::filesystem::path(TVX_PROGRAM_FILE).parent_path().string() + "/../help/tolvex_d.chm");
    form->MenuItem("TolvexDHelp1")->Click();
    ASSERT_EQ(recording->opened.size(), 2u);
    const std::string page = ProgramTree::read(recording->opened.back());
    for (const char* topic : {"Main", "Log", "Traffic", "Site", "Save", "Tools", "Help"})
        EXPECT_NE(page.find(std::string("<dt>") + topic + "</dt>"), std::string::npos) << topic;
    // Clears the help file so later tests do not open pages.
    ui::SetHelpFile("");

    // What the page names is there: its tabs, the items of each menu, the
    // options it says to set and the signal-view buttons it points at.
    const auto section = [&page](const std::string& heading) {
        const auto from = page.find("<h2>" + heading + "</h2>");
        EXPECT_NE(from, std::string::npos) << heading;
        // Takes the text from the heading up to the next h2, or to the end of the page for the
        // last section; a missing heading fails the test and yields an empty section.
        return from == std::string::npos ? std::string() : page.substr(from, page.find("<h2>", from + 4) - from);
    };
    // The groups of every match.
    const auto all = [](const std::string& text, const char* pattern) {
        // Group 0 of each match is the whole match, so the patterns' first capture is at index 1.
        std::vector<std::vector<std::string>> found;
        auto matches = QRegularExpression(pattern).globalMatch(QString::fromStdString(text));
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            found.emplace_back();
            for (const QString& group : match.capturedTexts()) found.back().push_back(group.toStdString());
        }
        return found;
    };
    // Captions are compared as ui::ShownCaption renders them, so accelerator marks do not spoil
    // the match.
    const auto shown = [](const QString& caption) { return ui::ShownCaption(caption.toStdString()).toStdString(); };

    std::set<std::string> tabs;
    for (int i = 0; i < form->PageControl1->count(); ++i) tabs.insert(shown(form->PageControl1->tabText(i)));
    for (const auto& tab : all(section("Tabs"), "<dt>([^<]+)</dt>")) EXPECT_TRUE(tabs.count(tab[1])) << tab[1];

    const auto menus = all(section("Menus"), "<dt>([^<]+)</dt>\\s*<dd>([\\s\\S]*?)</dd>");
    // The page describes every top-level menu, no more and no fewer.
    EXPECT_EQ(menus.size(), form->mnuMain->actions().size());
    for (const auto& entry : menus) {
        const QAction* top = nullptr;
        for (const QAction* action : form->mnuMain->actions())
            if (shown(action->text()) == entry[1]) top = action;
        ASSERT_TRUE(top && top->menu()) << entry[1];
        std::vector<std::string> captions;
        // Walks each menu and its submenus with a stack, gathering every caption at any depth.
        std::vector<const QMenu*> open{top->menu()};
        while (!open.empty()) {
            const QMenu* menu = open.back();
            open.pop_back();
            for (const QAction* action : menu->actions()) {
                captions.push_back(shown(action->text()));
                if (action->menu()) open.push_back(action->menu());
            }
        }
        // Each bold item only has to start some caption, so a caption with trailing text still
        // matches.
        for (const auto& item : all(entry[2], "<b>([^<]+)</b>"))
            EXPECT_TRUE(std::any_of(captions.begin(), captions.end(),
                                    [&](const std::string& c) { return c.rfind(item[1], 0) == 0; }))
                << entry[1] << "|" << item[1];
    }

    // Every option the page says to set in Tools|Options must be a checkbox caption, word for
    // word.
    const auto options = all(page, "&ldquo;([^&]+)&rdquo;(?: is)? set in Tools\\|Options");
    EXPECT_FALSE(options.empty());
    for (const auto& option : options) {
        const auto boxes = form->frmOptions->findChildren<QCheckBox*>();
        EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const QCheckBox* b) {
            return b->text().toStdString() == option[1];
        })) << option[1];
    }

    // Bold in these sections: a signal-view button with its hint, or a
    // command as menu|item.
    for (const char* heading : {"Keys", "Editing axles"})
        for (const auto& name : all(section(heading), "<b>([^<]+)</b>")) {
            // A bar marks menu|item, which must name a direct item of that top-level menu; other
            // bold words must be signal-view buttons that have a tooltip.
            const auto bar = name[1].find('|');
            if (bar != std::string::npos) {
                const QAction* top = nullptr;
                for (const QAction* action : form->mnuMain->actions())
                    if (shown(action->text()) == name[1].substr(0, bar)) top = action;
                ASSERT_TRUE(top && top->menu()) << name[1];
                const auto items = top->menu()->actions();
                EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const QAction* a) {
                    return shown(a->text()) == name[1].substr(bar + 1);
                })) << name[1];
                continue;
            }
            const auto buttons = form->signalView->findChildren<QAbstractButton*>();
            EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(), [&](const QAbstractButton* b) {
                return shown(b->text()) == name[1] && !b->toolTip().isEmpty();
            })) << heading << ": " << name[1];
        }
}

TEST_F(TrafficPanel, AboutShowsItsTextsCentredAndClosesWithOk) {
    TfrmAbout about(form.get());
    // As its own window the box can show and be checked while the main window stays up.
    about.setWindowFlag(Qt::Window);
    // The menu command uses the global about box, so it is pointed at this one for the click and
    // cleared afterwards.
    frmAbout = &about;
    bool checked = false;
    // Runs inside the box's modal loop, started by the menu click below; checked proves it ran.
    QTimer::singleShot(0, [&] {
        checked = true;
        EXPECT_TRUE(about.isVisible());
        EXPECT_EQ(about.windowTitle().toStdString(), "About");
        EXPECT_EQ(about.size(), QSize(550, 567));
        EXPECT_EQ(about.Label1->text().toStdString(), "Tolvex Data Processing Rhune");
        EXPECT_EQ(about.Label1->font().pixelSize(), 32);
        EXPECT_EQ(about.Button1->text().toStdString(), "OK");
        EXPECT_EQ(about.Image1->size(), QSize(about.Image1->Picture.Width(), about.Image1->Picture.Height()));
        // Each control's left is (550 − width) / 2.
        for (QWidget* control : std::initializer_list<QWidget*>{about.Label1, about.Label2, about.Label3, about.Button1})
            EXPECT_EQ(control->x(), (550 - control->width()) / 2) << control->objectName().toStdString();
        // Centred lefts, rounded toward zero, also for a control wider than the box.
        for (const auto& [width, left] : std::initializer_list<std::pair<int, int>>{{301, 124}, {601, -25}}) {
            about.Label2->resize(width, about.Label2->height());
            // FormShow recentres the controls after the resize.
            about.FormShow(&about);
            EXPECT_EQ(about.Label2->x(), left) << width;
        }
        // OK ends the modal showing with mrOk and hides the box.
        QTest::mouseClick(about.Button1, Qt::LeftButton);
    });
    form->MenuItem("mnuAbout")->Click();
    frmAbout = nullptr;
    EXPECT_TRUE(checked);
    EXPECT_EQ(about.ModalResult(), ui::mrOk);
    EXPECT_FALSE(about.isVisible());
}

}  // namespace

}  // namespace tolvex_d_traffic_panel_test
