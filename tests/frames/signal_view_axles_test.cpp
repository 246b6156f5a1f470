#include "frames/tolvex_f_framexygraph.h"

#include "platform/ui/ui_cursor.h"

#include "support/event_synth.h"
#include "support/event_synth_layout.h"
#include "support/ui/ui_harness.h"
#include "utils/convert.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace signal_view_axles_test {

namespace {

// Three vehicles at 18 m/s and 512 Hz: a 3-axle lorry (4 m, 1.3 m) and a car
// (3 m) in lane 0, a car (2 m) in lane 1; every axle weighs basic 10,
// corrected 98.1.
TVX_Event makeWeighedEvent(uint32_t samples = 5120, uint32_t start = 1700000000)
{
    event_synth::Scenario scenario;
    scenario.samples = samples;
    scenario.start = Timestamp(start, 0);
    scenario.line = event_synth::line_of(event_synth::default_il(0, 30));
    scenario.channels = event_synth::channels(2);
    scenario.vehicles = {{0, 18, 1000, {4.0f, 1.3f}, {60, 80, 80}, 30, "12"},
                     {0, 18, 2000, {3.0f}, {50, 50}, 10, "11"},
                     {1, 18, 3000, {2.0f}, {50, 50}, 10, "11"}};
    TVX_Event e = event_synth::make_event(scenario);
    for (auto& v : e.weighed_vehicles)
        for (auto& a : v.axles) {
            a.basic_weight = 10;
            a.corrected_weight = 98.1f;
        }
    TVX_ACQ_Data weigh(scenario.rate, 1, 1, samples, 1);
    weigh.set_timestamps(e.acq_data.timestamps());
    weigh.digital_channel(0).set_name("on");
    e.diag_data["weigh1"] = weigh;
    return e;
}

TVX_Vehicle_Classes classes()
{
    std::unique_ptr<TVX_Conf> conf(
        event_synth::conf_object("../conf/vehicle_classes.conf", event_synth::vehicle_class_lines()));
    return TVX_Vehicle_Classes(*conf);
}

struct Calls
{
    std::vector<std::string> messages;
    std::vector<std::string> reweighs;
    int diagnostics = 0;
};

struct AxleView
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    TVX_Event event;
    Calls calls;

    // `shape` changes the event before the view gets it.
    explicit AxleView(uint32_t samples = 5120, const std::function<void(TVX_Event&)>& shape = {})
        : event(makeWeighedEvent(samples))
    {
        if (shape)
            shape(event);
        view.setVehicleClasses(classes());
        view.addData(event, false);
        view.OnMessage = [this](ui::TObject*, const std::string& o, const std::string& t) {
            calls.messages.push_back(o + " " + t);
        };
        view.OnReweigh = [this](ui::TObject*, TVX_Event*, bool& keep, bool& force, bool& diag) {
            calls.reweighs.push_back(std::to_string(keep) + std::to_string(force) + std::to_string(diag));
        };
        view.OnDiagnostics = [this](ui::TObject*, TVX_Event*) { ++calls.diagnostics; };
    }
    void weighView() { view.selectWeighView(false, false); }
    // The view chosen in the view list, as the user picks it.
    void showView(const std::string& Name)
    {
        for (int i = 0; i < view.cboxView->ItemCount(); ++i)
            if (view.cboxView->Item(i) == Name)
                view.cboxView->SetItemIndex(i);
        ASSERT_EQ(view.cboxView->Text(), Name);
        view.cboxViewChange(view.cboxView);
    }
    std::vector<TVX_Vehicle>& vehicles() { return view.workingEvent->weighed_vehicles; }
    float axleTime(std::size_t v, std::size_t a) { return vehicles()[v].axles[a].time; }
    // Puts the cursor at a sample position, which selects the nearest axle.
    void pointAt(double x) { view.XYCoordsChange(view.XY, x, 0.5); }
    void run(const std::string& name)
    {
        ui::TAction* a = view.adjAction(name);
        ASSERT_NE(a, nullptr) << name;
        a->OnExecute(a);
    }
};

TEST(SignalViewAxles, ActionsCarryTheirNamesCaptionsAndShortcutsAndWorkOnlyInAxleMode)
{
    AxleView f;
    const std::vector<std::pair<std::string, std::string>> table = {
        {"actAdjDel", "Ctrl+D"},          {"actAdjIns", "Ctrl+S"},
        {"actAdjAxle", "Ctrl+A"},         {"actAdjSplit2", "Ctrl+Q"},
        {"actAdjSplit3", "Ctrl+W"},       {"actAdjSplitVehicle", "Ctrl+P"},
        {"actAdjJoinVehicles", "Ctrl+J"}, {"actAdjReweigh", "Ctrl+R"},
        {"actAdjForceReweigh", "Ctrl+Alt+R"}, {"actAdjEqual", "Ctrl+E"},
        {"actAdjUpUp", "Ctrl+Alt+U"},     {"actAdjUp", "Ctrl+U"},
        {"actAdjDown", "Ctrl+N"},         {"actAdjDownDown", "Ctrl+Alt+N"},
        {"actAdjToggleDisregardFlag", "Ctrl+G"}, {"actAdjUndo", "Ctrl+Z"},
        {"actAdjLockAxle", "Ctrl+L"}};
    ASSERT_EQ(f.view.actAdj->Actions().size(), table.size());
    for (const auto& [name, key] : table) {
        ui::TAction* a = f.view.adjAction(name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(a->shortcut().toString().toStdString(), key) << name;
        EXPECT_EQ(a->Caption(), name == "actAdjForceReweigh" ? "actAdjReweigh" : name);
    }
    f.pointAt(1113);
    EXPECT_FALSE(f.view.adjAction("actAdjDel")->Execute());  // suspended outside axle mode
    EXPECT_EQ(f.vehicles()[0].axles.size(), 3u);
    f.view.setAxleMode(true);
    f.view.adjAction("actAdjDel")->Execute();
    EXPECT_EQ(f.vehicles()[0].axles.size(), 2u);
}

TEST(SignalViewAxles, StructuralEditsChangeTheAxlesFlagTheVehicleAndAskForAReweigh)
{
    struct Case
    {
        const char* action;
        double cursor;
        std::size_t vehicle;
        std::vector<float> times;  // of the edited vehicle, tolerance 0.01
        uint32_t flags;
    };
    const float a1 = 1000 + 4.0f * 512 / 18, a2 = a1 + 1.3f * 512 / 18;
    const float c1 = 2000 + 3.0f * 512 / 18;
    const std::vector<Case> table = {
        {"actAdjDel", 1110, 0, {1000, a2}, 0x80000},
        {"actAdjIns", 2040, 1, {2000, 2040, c1}, 0x80000},
        {"actAdjIns", 2200, 1, {2000, c1, 2200}, 0x80000},
        {"actAdjAxle", 1105, 0, {1000, 1105, a2}, 0x80000},
        {"actAdjSplit2", c1, 1, {2000, c1 - 19.2f, c1 + 19.2f}, 0x80000},
    };
    for (const Case& c : table) {
        AxleView f;
        f.pointAt(c.cursor);
        const uint32_t before = f.vehicles()[c.vehicle].flags;
        f.run(c.action);
        ASSERT_TRUE(f.calls.messages.empty()) << c.action << ": " << f.calls.messages[0];
        const auto& axles = f.vehicles()[c.vehicle].axles;
        ASSERT_EQ(axles.size(), c.times.size()) << c.action;
        for (std::size_t i = 0; i < axles.size(); ++i) {
            EXPECT_NEAR(axles[i].time, c.times[i], 0.01) << c.action << " axle " << i;
            EXPECT_TRUE(std::isfinite(axles[i].basic_weight));
        }
        EXPECT_EQ(f.vehicles()[c.vehicle].flags, before | c.flags) << c.action;
        EXPECT_EQ(f.calls.reweighs, std::vector<std::string>{"000"}) << c.action;
        EXPECT_TRUE(f.view.btnAdjUndo->isEnabled());
        // The stored frame is untouched until the edit is committed.
        EXPECT_EQ(f.view.frames[0].first->weighed_vehicles[c.vehicle].axles.size(),
                  f.event.weighed_vehicles[c.vehicle].axles.size());
    }
}

TEST(SignalViewAxles, SplittingAnAxleAt18MetresPerSecondAnd512HzSpaces384Samples)
{
    AxleView f;
    const float c1 = f.axleTime(1, 1);
    f.pointAt(c1);
    f.run("actAdjSplit2");
    ASSERT_EQ(f.vehicles()[1].axles.size(), 3u);
    EXPECT_NEAR(f.axleTime(1, 2) - f.axleTime(1, 1), 38.4, 1e-3);

    // Three axles 1.35 m apart need room: the lorry's second axle has none
    // before its tandem partner, so that split is refused unchanged.
    AxleView g;
    g.pointAt(g.axleTime(0, 1));
    const auto before = g.vehicles()[0].axles;
    g.run("actAdjSplit3");
    EXPECT_EQ(g.calls.messages,
              std::vector<std::string>{"TframeXYGraph::actAdjSplit3Execute() Axle distance too small"});
    EXPECT_EQ(g.vehicles()[0].axles, before);
    EXPECT_TRUE(g.calls.reweighs.empty());
}

TEST(SignalViewAxles, RefusalsReportTheirTextAndOriginAndChangeNothing)
{
    struct Case
    {
        const char* action;
        double cursor;  // < 0: no selection
        const char* message;
        std::function<void(AxleView&)> prepare;
    };
    const std::vector<Case> table = {
        {"actAdjDel", -1, "TframeXYGraph::actAdjDelExecute() No data", nullptr},
        {"actAdjDel", 1000, "TframeXYGraph::actAdjDelExecute() First axle deletion not allowed (see options)",
         nullptr},
        {"actAdjDel", 2100, "TframeXYGraph::actAdjDelExecute() Cannot delete an axle in a two-axle vehicle",
         nullptr},
        // A one-axle vehicle must not be emptied either.
        {"actAdjDel", 2100, "TframeXYGraph::actAdjDelExecute() Cannot delete an axle in a two-axle vehicle",
         [](AxleView& f) {
             f.vehicles()[1].axles.resize(1);
             f.view.allowFirstAxle = true;
         }},
        {"actAdjAxle", 1000, "TframeXYGraph::actAdjLeftExecute() First axle movement not allowed (see options)",
         nullptr},
        {"actAdjAxle", 1130, "TframeXYGraph::actAdjLeftExecute() Axle distance too small", nullptr},
        {"actAdjIns", 1140, "TframeXYGraph::actAdjInsExecute() Axle distance too small", nullptr},
        {"actAdjSplit2", 1000, "TframeXYGraph::actAdjSplit2Execute() First axle movement not allowed (see options)",
         nullptr},
        // A standing vehicle would give infinite axle times.
        {"actAdjSplit2", 2100, "TframeXYGraph::actAdjSplit2Execute() Axle distance too small",
         [](AxleView& f) { f.vehicles()[1].v = 0; }},
        {"actAdjSplitVehicle", 2050,
         "TframeXYGraph::actAdjSplitVehicleExecute() At least two axles must remain in either vehicle", nullptr},
        {"actAdjJoinVehicles", 3000,
         "TframeXYGraph::actAdjSplitVehicleExecute() Cannot find preceeding or following vehicle in the same lane",
         nullptr},
        {"actAdjForceReweigh", -1, "TframeXYGraph::actAdjReweighExecute() No data", nullptr},
        {"actAdjEqual", -1, "TframeXYGraph::actAdjEqualExecute() No data", nullptr},
        {"actAdjUp", 2000, "TframeXYGraph::actAdjEqualExecute() The selected axle does not have a calibrated weight",
         [](AxleView& f) { f.vehicles()[1].axles[0].corrected_weight = 0; }},
        {"actAdjToggleDisregardFlag", -1, "TframeXYGraph::actAdjEqualExecute() No data", nullptr},
        {"actAdjDel", 1110, "TframeXYGraph::actAdjDelExecute() No data", [](AxleView& f) { f.view.readOnly = true; }},
    };
    for (const Case& c : table) {
        AxleView f;
        if (c.prepare)
            c.prepare(f);
        if (c.cursor >= 0)
            f.pointAt(c.cursor);
        const auto before = f.vehicles();
        const int beeps = f.services->beeps;
        f.run(c.action);
        EXPECT_EQ(f.calls.messages, std::vector<std::string>{c.message}) << c.action;
        EXPECT_EQ(f.services->beeps, beeps + 1) << c.message;
        ASSERT_EQ(f.vehicles().size(), before.size()) << c.message;
        for (std::size_t v = 0; v < before.size(); ++v) {
            EXPECT_EQ(f.vehicles()[v].axles, before[v].axles) << c.message;
            EXPECT_EQ(f.vehicles()[v].flags, before[v].flags) << c.message;
        }
        EXPECT_TRUE(f.calls.reweighs.empty()) << c.message;
        EXPECT_FALSE(f.view.btnAdjUndo->isEnabled()) << c.message;
    }
}

TEST(SignalViewAxles, SplitAndJoinVehiclesRebuildTheWeighedList)
{
    AxleView f;
    f.vehicles()[0].axles.push_back(f.vehicles()[0].axles.back());
    f.vehicles()[0].axles.back().time += 200;  // a 4-axle vehicle: 4 m, 1.3 m, 7 m
    f.pointAt(1140);                            // in spacing 1
    ASSERT_EQ(f.view.selectedSpacing, 1);
    f.run("actAdjSplitVehicle");
    ASSERT_TRUE(f.calls.messages.empty()) << f.calls.messages[0];
    ASSERT_EQ(f.vehicles().size(), 4u);
    EXPECT_EQ(f.vehicles()[0].axles.size(), 2u);
    EXPECT_EQ(f.vehicles()[1].axles.size(), 2u);
    EXPECT_TRUE(f.vehicles()[0].flags & 0x200000);
    EXPECT_TRUE(f.vehicles()[1].flags & 0x200000);
    EXPECT_EQ(f.calls.reweighs, std::vector<std::string>{"000"});

    // The car's first axle joins it to the vehicle before it in its lane.
    AxleView g;
    g.pointAt(2000);
    g.run("actAdjJoinVehicles");
    ASSERT_TRUE(g.calls.messages.empty()) << g.calls.messages[0];
    ASSERT_EQ(g.vehicles().size(), 2u);
    EXPECT_EQ(g.vehicles()[0].axles.size(), 5u);
    EXPECT_TRUE(g.vehicles()[0].flags & 0x200000);
    EXPECT_EQ(g.vehicles()[1].lane, 1);
}

// A vehicle file names a vehicle's event by the seconds within the minute
// from the event's start: splitting a lorry near the end of a long event's
// first minute puts its second part a minute or more after the start, and
// storing that edit is refused and undoes it; a split that keeps both parts
// within the minute is stored.  An event that holds a vehicle past the
// minute already (the car of lane 1 at 61 s, or the lorry itself) takes
// every edit that puts no vehicle further past it, and refuses one that
// puts another vehicle there.
TEST(SignalViewAxles, AnEditThatPutsAVehicleAMinuteAfterTheEventsStartIsNotStored)
{
    enum class Edit { SplitLorry, RaiseCar };
    struct Case
    {
        double at;     // seconds from the event's start to the lorry
        double carAt;  // seconds to the car of lane 1, 0 where it was made
        Edit edit;
        bool stored;
    };
    // The second part starts 4 m + 1.3 m at 18 m/s (0.29 s) after the lorry.
    for (const Case c : {Case{59.5, 0, Edit::SplitLorry, true}, Case{59.8, 0, Edit::SplitLorry, false},
                         Case{59.5, 61, Edit::SplitLorry, true}, Case{59.8, 61, Edit::SplitLorry, false},
                         Case{60.5, 0, Edit::SplitLorry, false}, Case{40, 61, Edit::RaiseCar, true}}) {
        SCOPED_TRACE(testing::Message() << c.at << " s, car at " << c.carAt << " s");
        const auto moveTo = [](TVX_Event& e, TVX_Vehicle& v, double at) {
            const float shift = static_cast<float>(at * 512) - v.axles[0].time;
            for (TVX_Axle& a : v.axles)
                a.time += shift;
            v.ts = e.timestamp() + Timestamp(at);
        };
        AxleView f(62 * 512, [&](TVX_Event& e) {
            TVX_Vehicle& lorry = e.weighed_vehicles[0];
            lorry.axles.push_back(lorry.axles.back());
            lorry.axles.back().time += 200;  // a 4-axle lorry: 4 m, 1.3 m, 7 m
            moveTo(e, lorry, c.at);
            if (c.carAt > 0)
                moveTo(e, e.weighed_vehicles[2], c.carAt);
        });
        int changed = 0;
        f.view.OnEventChanged = [&](ui::TObject*, TVX_Event*) { ++changed; };
        f.weighView();
        if (c.edit == Edit::SplitLorry) {
            const float first = f.axleTime(0, 0);
            f.pointAt(first + 140);  // in spacing 1
            ASSERT_EQ(f.view.selectedSpacing, 1);
            f.run("actAdjSplitVehicle");
            ASSERT_EQ(f.vehicles().size(), 4u);
        } else {
            f.pointAt(f.axleTime(2, 0));
            ASSERT_EQ(f.view.selectedVehicle, &f.vehicles()[2]);
            f.view.axleLock = false;
            f.run("actAdjUp");
        }
        f.run("actAdjReweigh");

        const std::size_t vehicles = c.edit == Edit::SplitLorry && c.stored ? 4u : 3u;
        const std::vector<std::string> shown = ui_test::texts(*f.services);
        EXPECT_EQ(f.view.frames[0].first->weighed_vehicles.size(), vehicles);
        EXPECT_EQ(f.vehicles().size(), vehicles);
        EXPECT_EQ(changed, c.stored ? 1 : 0);
        EXPECT_FALSE(f.view.btnAdjUndo->isEnabled());
        if (c.stored) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0],
                      "A vehicle of the edited event would lie a minute or more after the event's start, which a "
                      "vehicle file cannot record.\nCannot store the edit, it is undone!");
            EXPECT_EQ(f.view.frames[0].second, false) << "the frame is not marked changed";
        }
        if (c.edit == Edit::RaiseCar) {
            EXPECT_GT(f.view.frames[0].first->weighed_vehicles[2].axles[0].basic_weight, 10.0f);
        }
    }
}

TEST(SignalViewAxles, WeightStepsEqualiseAndDisregardKeepTheSelection)
{
    AxleView f;
    f.pointAt(2000);
    f.view.axleLock = false;
    f.run("actAdjUp");
    EXPECT_NEAR(f.vehicles()[1].axles[0].basic_weight, 10.1, 1e-5);  // 0.1 x 10 x 9.81 / 98.1
    EXPECT_EQ(f.calls.diagnostics, 1);
    EXPECT_TRUE(f.vehicles()[1].flags & 0x80000);
    f.run("actAdjDownDown");
    EXPECT_NEAR(f.vehicles()[1].axles[0].basic_weight, 10.1 - 10.1 * 9.81 / 98.1, 1e-4);
    f.run("actAdjUpUp");
    f.run("actAdjDown");
    f.vehicles()[1].axles[1].basic_weight = 20;
    f.vehicles()[1].axle_groups = "2";
    f.pointAt(2000);
    f.run("actAdjEqual");
    const float mean = f.vehicles()[1].axles[0].basic_weight;
    EXPECT_FLOAT_EQ(f.vehicles()[1].axles[1].basic_weight, mean);

    const uint32_t flags = f.vehicles()[1].flags;
    f.run("actAdjToggleDisregardFlag");
    EXPECT_EQ(f.vehicles()[1].flags, flags ^ 0x2000000);
    EXPECT_EQ(f.view.lblVeh->palette().color(QPalette::Window), QColor(Qt::red));
    f.run("actAdjToggleDisregardFlag");
    EXPECT_EQ(f.vehicles()[1].flags, flags);
    EXPECT_TRUE(f.view.btnAdjUndo->isEnabled());
    EXPECT_TRUE(f.calls.messages.empty());
}

TEST(SignalViewAxles, ALockedAxleStaysSelectedWhenTheDiagnosticsReplaceTheVehicles)
{
    AxleView f;
    // The main window hands back a re-weighed copy of the vehicles.
    f.view.OnDiagnostics = [&f](ui::TObject*, TVX_Event* e) {
        auto copy = e->weighed_vehicles;
        e->weighed_vehicles = std::move(copy);
    };
    f.pointAt(2000);
    f.run("actAdjLockAxle");
    EXPECT_TRUE(f.view.axleLock);
    f.pointAt(1000);  // the lock keeps the car's first axle
    for (int i = 0; i < 3; ++i)
        f.run("actAdjUp");
    EXPECT_EQ(f.view.selectedVehicle, &f.vehicles()[1]);
    EXPECT_EQ(f.view.selectedAxle, &f.vehicles()[1].axles[0]);
    EXPECT_NEAR(f.vehicles()[1].axles[0].basic_weight, 10 * std::pow(1.01, 3), 1e-4);  // each step scales
    EXPECT_NEAR(f.vehicles()[0].axles[0].basic_weight, 10, 1e-6);
}

TEST(SignalViewAxles, UndoReturnsToTheLastCommitAndReweighCommits)
{
    AxleView f;
    f.pointAt(1110);
    f.run("actAdjDel");
    ASSERT_EQ(f.vehicles()[0].axles.size(), 2u);
    f.run("actAdjUndo");
    EXPECT_EQ(f.vehicles()[0].axles.size(), 3u);
    EXPECT_FALSE(f.view.btnAdjUndo->isEnabled());
    // The selection follows the restored vehicles, not the freed ones.
    if (f.view.selectedVehicle) {
        EXPECT_EQ(f.view.selectedVehicle, &f.vehicles()[0]);
    }

    f.pointAt(1110);
    f.run("actAdjDel");
    f.calls.reweighs.clear();
    f.run("actAdjReweigh");
    EXPECT_EQ(f.calls.reweighs, std::vector<std::string>{"010"});
    EXPECT_EQ(f.view.frames[0].first->weighed_vehicles[0].axles.size(), 2u);
    EXPECT_FALSE(f.view.btnAdjUndo->isEnabled());
    f.run("actAdjUndo");  // nothing left to undo past the commit
    EXPECT_EQ(f.vehicles()[0].axles.size(), 2u);
}

TEST(SignalViewAxles, PlainKeysRunTheirActionsWhileTheCursorIsOverTheGraph)
{
    AxleView f;
    char key = 'd';
    f.view.handleKeyPress(key);
    EXPECT_EQ(key, 'd');  // cursor not over the graph
    f.view.show();
    f.view.XYCoordsValid(f.view.XY);
    f.pointAt(1110);
    f.view.handleKeyPress(key);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(f.vehicles()[0].axles.size(), 2u);
    key = 'x';
    f.view.handleKeyPress(key);
    EXPECT_EQ(key, 'x');
}

// An edit made by a letter in "acqdata", where no weighing tool is shown,
// brings them: axle mode on, so that the edited axles are drawn, and Undo
// and Ctrl+Z take the edit back in that view.
TEST(SignalViewAxles, AnEditInTheAcqdataViewIsUndoneThere)
{
    const struct {
        char key;
        double cursor;
    } cases[] = {{'a', 1105}, {'d', 1110}, {'s', 2040}, {'q', 2000 + 3.0 * 512 / 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.key));
        AxleView f;
        f.view.resize(900, 400);
        f.view.show();
        ASSERT_EQ(f.view.cboxView->Text(), "acqdata");
        ASSERT_FALSE(f.view.btnAdjUndo->isVisibleTo(&f.view));
        ASSERT_FALSE(f.view.axleMode());
        const std::vector<TVX_Vehicle> before = f.vehicles();
        f.view.XYCoordsValid(f.view.XY);
        f.pointAt(c.cursor);
        char key = c.key;
        f.view.handleKeyPress(key);
        ASSERT_EQ(key, 0);
        ASSERT_NE(f.vehicles(), before);

        EXPECT_EQ(f.view.cboxView->Text(), "acqdata");
        EXPECT_TRUE(f.view.btnAdjUndo->isEnabled());
        for (QWidget* tool : std::vector<QWidget*>{f.view.btnAxleMode, f.view.btnAdjUndo, f.view.chkBw})
            EXPECT_TRUE(tool->isVisibleTo(&f.view)) << tool->objectName().toStdString();
        EXPECT_TRUE(f.view.axleMode());
        EXPECT_TRUE(f.view.adjAction("actAdjUndo")->Execute());  // Ctrl+Z
        EXPECT_EQ(f.vehicles(), before);
        EXPECT_FALSE(f.view.btnAdjUndo->isEnabled());
        EXPECT_TRUE(f.view.frames.at(0).first->weighed_vehicles == before);
        // The tools the edit brought do not pass "acqdata" off as a weighing
        // view: the next choice of one (Auto axle mode) still goes there.
        f.weighView();
        EXPECT_EQ(f.view.cboxView->Text(), "weigh1");
        EXPECT_TRUE(f.view.chkAutoX->Checked());
    }
}

// The tools an edit brings to "acqdata" are those a weighing view shows
// with the same vehicle classes, and they do not stand for a weighing view
// set up: choosing "weigh" afterwards still ticks Auto X and turns axle mode
// on.
TEST(SignalViewAxles, ChoosingWeighAfterAnEditInAcqdataSetsTheWeighingViewUp)
{
    const struct {
        const char* name;
        bool leastSpacing;
    } cases[] = {{"classes", true}, {"classes without a least spacing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AxleView f;
        if (!c.leastSpacing)
            f.view.setVehicleClasses(TVX_Vehicle_Classes());
        f.view.resize(900, 400);
        f.view.show();
        const std::vector<QWidget*> tools{f.view.btnAxleMode, f.view.btnAdjUndo, f.view.chkBw};
        const auto shownTools = [&] {
            std::vector<bool> shown;
            for (QWidget* tool : tools)
                shown.push_back(tool->isVisibleTo(&f.view));
            return shown;
        };
        f.weighView();
        const std::vector<bool> inWeigh = shownTools();
        EXPECT_EQ(inWeigh, std::vector<bool>(3, c.leastSpacing));
        f.showView("acqdata");
        ASSERT_EQ(shownTools(), std::vector<bool>(3, false));
        ASSERT_FALSE(f.view.axleMode());
        f.view.chkAutoX->SetChecked(false);

        const std::vector<TVX_Vehicle> before = f.vehicles();
        f.view.XYCoordsValid(f.view.XY);
        f.pointAt(1105);
        char key = 'a';
        f.view.handleKeyPress(key);
        ASSERT_EQ(key, 0);
        ASSERT_NE(f.vehicles(), before);
        ASSERT_EQ(f.view.cboxView->Text(), "acqdata");
        EXPECT_EQ(shownTools(), inWeigh);
        EXPECT_TRUE(f.view.axleMode());

        // Axle mode turned off by its button where it shows, then "weigh"
        // chosen in the list.
        if (f.view.btnAxleMode->isVisibleTo(&f.view)) {
            QTest::mouseClick(f.view.btnAxleMode, Qt::LeftButton);
            ASSERT_FALSE(f.view.axleMode());
        }
        f.showView("weigh1");
        EXPECT_TRUE(f.view.chkAutoX->Checked());
        EXPECT_TRUE(f.view.axleMode());
        EXPECT_EQ(shownTools(), inWeigh);
        EXPECT_TRUE(f.view.btnAdjUndo->isEnabled()) << "the edit is still pending";
    }
}

// A frame change to an event without the weighing view chosen puts the
// list on "acqdata" without a choice in it: the weighing tools and axle
// mode go with the view, and choosing "weigh" back on the first frame sets
// the weighing view up again.  The other event has no block, or as many
// blocks as the first under another name.
TEST(SignalViewAxles, TheToolsFollowTheViewAFrameChangeFallsBackTo)
{
    const struct {
        const char* name;
        const char* otherBlock;
    } cases[] = {{"no block", nullptr}, {"a block of another name", "logical"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AxleView f;
        TVX_Event other = makeWeighedEvent(5120, 1700000100);
        TVX_ACQ_Data block = other.diag_data.at("weigh1");
        other.diag_data.clear();
        if (c.otherBlock)
            other.diag_data[c.otherBlock] = block;
        f.view.addData(other, false);
        f.view.resize(900, 400);
        f.view.show();
        ASSERT_EQ(f.view.frames.size(), 2u);
        f.view.sbFrame->SetPosition(0);
        const auto toolsShown = [&] {
            return f.view.btnAxleMode->isVisibleTo(&f.view) || f.view.btnAdjUndo->isVisibleTo(&f.view) ||
                   f.view.chkBw->isVisibleTo(&f.view);
        };
        f.showView("weigh1");
        ASSERT_TRUE(toolsShown());
        ASSERT_TRUE(f.view.axleMode());

        f.view.sbFrame->SetPosition(1);
        ASSERT_EQ(f.view.cboxView->Text(), "acqdata");
        EXPECT_EQ(f.view.shownData, &f.view.workingEvent->acq_data);
        EXPECT_FALSE(toolsShown());
        EXPECT_FALSE(f.view.axleMode());
        f.view.chkAutoX->SetChecked(false);

        f.view.sbFrame->SetPosition(0);
        ASSERT_EQ(f.view.cboxView->Text(), "acqdata");
        EXPECT_FALSE(toolsShown());
        f.showView("weigh1");
        EXPECT_TRUE(f.view.chkAutoX->Checked());
        EXPECT_TRUE(f.view.axleMode());
        EXPECT_TRUE(toolsShown());
    }
}

// The drag cursor shows only where a held button drags an axle: in a
// weighing view, not in "acqdata" with the tools an edit brought there.
TEST(SignalViewMouse, TheDragCursorShowsOnlyInAWeighingView)
{
    const struct {
        const char* view;
        bool drags;
    } cases[] = {{"acqdata", false}, {"weigh1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        AxleView f;
        f.view.resize(900, 400);
        f.view.show();
        f.pointAt(1105);
        f.run("actAdjAxle");  // brings the tools to "acqdata"
        ASSERT_TRUE(f.view.btnAxleMode->isVisible());
        if (std::string(c.view) != "acqdata")
            f.showView(c.view);
        ASSERT_EQ(f.view.cboxView->Text(), c.view);
        ASSERT_TRUE(f.view.btnAxleMode->isVisible());
        const int x = f.view.XY->width() / 2, y = f.view.XY->height() / 2;
        f.view.XYMouseDown(f.view.XY, ui::mbLeft, 0, x, y);
        EXPECT_EQ(ui::Screen().Cursor() == ui::crSizeNS, c.drags);
        EXPECT_EQ(QGuiApplication::overrideCursor() != nullptr, c.drags);
        f.view.XYMouseUp(f.view.XY, ui::mbLeft, 0, x, y);
        EXPECT_EQ(ui::Screen().Cursor(), ui::crDefault);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

// Joining the frames builds the event from the frames: a pending edit goes
// into its frame first and so into the joined event, which is marked changed
// as that frame was, and the next edit is stored into the joined frame.
TEST(SignalViewAxles, JoiningFramesKeepsThePendingEditAndStoresTheNextOne)
{
    AxleView f;
    f.view.addData(makeWeighedEvent(), false);
    ASSERT_EQ(f.view.frames.size(), 2u);
    ASSERT_EQ(f.view.sbFrame->Position(), 0);
    f.pointAt(1105);
    f.run("actAdjAxle");
    ASSERT_TRUE(f.view.btnAdjUndo->isEnabled());
    const std::vector<TVX_Axle> edited = f.vehicles()[0].axles;

    f.services->answers = {ui::mrOk};
    f.view.lblFrameDblClick(f.view.lblFrame);
    ASSERT_EQ(f.view.frames.size(), 1u);
    EXPECT_FALSE(f.view.btnAdjUndo->isEnabled());
    EXPECT_EQ(f.view.frames[0].first->weighed_vehicles.at(0).axles, edited);
    EXPECT_EQ(f.vehicles().at(0).axles, edited);
    EXPECT_TRUE(f.view.frames[0].second);
    EXPECT_EQ(f.view.lblFrame->Caption(), "Frame: *1/1");

    f.pointAt(1110);
    f.run("actAdjAxle");
    ASSERT_NE(f.vehicles().at(0).axles, edited);
    f.view.commitEdit();
    EXPECT_EQ(f.view.frames[0].first->weighed_vehicles.at(0).axles, f.vehicles().at(0).axles);
    EXPECT_NE(f.view.frames[0].first->weighed_vehicles.at(0).axles, edited);
}

// A joined event that is to be saved (a frame held an unsaved change) is
// reported as an event changed, with the vehicles of every frame, so that
// the owner's rows name it; a join of unchanged frames reports nothing.
// Joined frames are an event to be saved, changed or not, and are reported,
// so that the vehicles of all of them name it.
TEST(SignalViewAxles, JoinedFramesAreReportedAsAnEventToBeSaved)
{
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "an edit pending" : "nothing changed");
        AxleView f;
        f.view.addData(makeWeighedEvent(), false);
        ASSERT_EQ(f.view.frames.size(), 2u);
        const std::size_t all =
            f.view.frames[0].first->weighed_vehicles.size() + f.view.frames[1].first->weighed_vehicles.size();
        std::vector<std::size_t> reported;
        f.view.OnEventChanged = [&](ui::TObject*, TVX_Event* e) {
            EXPECT_EQ(e->timestamp(), f.view.frames.at(0).first->timestamp());
            reported.push_back(e->weighed_vehicles.size());
        };
        if (edited) {
            f.pointAt(1105);
            f.run("actAdjAxle");
        }
        f.services->answers = {ui::mrOk};
        f.view.lblFrameDblClick(f.view.lblFrame);
        ASSERT_EQ(f.view.frames.size(), 1u);
        EXPECT_TRUE(f.view.frames[0].second);
        if (edited)
            // The pending edit stored into its frame, then the joined event.
            EXPECT_EQ(reported, (std::vector<std::size_t>{all / 2, all}));
        else
            EXPECT_EQ(reported, (std::vector<std::size_t>{all}));
    }
}

TEST(SignalViewAxles, VehicleBarDescribesTheNearestAxle)
{
    AxleView f;
    std::vector<TVX_Vehicle*> changed;
    f.view.OnVehicleChanged = [&](ui::TObject*, TVX_Vehicle* v) { changed.push_back(v); };
    f.vehicles()[0].spacings = {4.0f, 1.3f};
    f.pointAt(1110);
    const TVX_Vehicle& v = f.vehicles()[0];
    const std::string expected = v.ts.time(":", true, ".") + "  s1/3  ln:1  cls:30  cat:" +
                                 std::to_string(v.category) + "  grp:12  v:64.8km/h  GVW:" +
                                 [] {
                                     char t[32];
                                     std::snprintf(t, sizeof t, "%.2f", 3 * 98.1 * 0.10193679918450560136);
                                     return std::string(t);
                                 }() +
                                 "t  [W2: 10.00t]  <A1: 4.00m>";
    EXPECT_EQ(f.view.lblVeh->Caption(), expected);
    EXPECT_EQ(f.view.selectedSpacing, 0);
    EXPECT_EQ(changed, std::vector<TVX_Vehicle*>{&f.vehicles()[0]});
    EXPECT_EQ(f.view.lblY->Caption(), "+0.500");

    f.view.btnVeh->Tag = 0;  // the bar off: the selection stays where it was
    f.pointAt(2000);
    EXPECT_EQ(f.view.selectedVehicle, &f.vehicles()[0]);
}

}  // namespace

namespace {

// The pixel right of `Left` whose sample lies `Samples` after Left's, or -1.
int pixelAfter(TXYMultiGraph& XY, int Left, long Samples)
{
    const double x0 = std::trunc(XY.PixelToX(Left));
    for (int p = Left + 1; p < Left + 2000; ++p)
        if (static_cast<long>(std::trunc(XY.PixelToX(p)) - x0) == Samples)
            return p;
    return -1;
}

struct ShownView : AxleView
{
    // Wide enough that every sample of the shown width has a pixel of its own.
    explicit ShownView(uint32_t samples = 5120, unsigned width = 1000) : AxleView(samples)
    {
        view.resize(1600, 500);
        view.show();
        ui_test::ProcessEvents();
        view.viewWidth = width;
        view.updateScrollBars(false, 0);
        view.redraw();
    }
    void click(ui::TMouseButton b, int x, int y)
    {
        view.XYMouseDown(view.XY, b, 0, x, y);
        view.XYMouseUp(view.XY, b, 0, x, y);
    }
};

TEST(SignalViewMouse, AMeasurementOpensOnAClickAndCopiesItsReadOutOnTheSecond)
{
    ShownView f;
    const int left = 40, right = pixelAfter(*f.view.XY, left, 512);
    ASSERT_GT(right, 0);
    f.click(ui::mbLeft, left, 100);
    EXPECT_TRUE(f.view.measuring);
    f.view.XYMouseMove(f.view.XY, 0, right, 100);
    ASSERT_EQ(f.view.cursorLines.size(), 3u);
    const std::string tail = "Dt: 01.000s / 1Hz / 512 samples";
    const std::string text = f.view.measureText;
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.substr(0, 4), "Dy: ");
    f.view.XYMouseDown(f.view.XY, ui::mbRight, 0, right, 100);
    f.view.XYMouseUp(f.view.XY, ui::mbRight, 0, right, 100);
    EXPECT_EQ(f.calls.messages, std::vector<std::string>{"TframeXYGraph::XYMouseUp() Changed dragging button during drag"});
    EXPECT_TRUE(f.view.measuring);
    f.view.XYMouseUp(f.view.XY, ui::mbLeft, 0, right, 100);
    EXPECT_FALSE(f.view.measuring);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
    EXPECT_TRUE(f.view.cursorLines.empty());
}

TEST(SignalViewMouse, AMeasurementOverAMinuteShowsAndUsesItsWholeSeconds)
{
    ShownView f(40000, 40000);
    f.view.workingEvent->speed[0].first = 20;
    f.view.workingEvent->speed.measurements(0).insert(20.0f);
    const int left = f.view.XY->XToPixel(100), right = f.view.XY->XToPixel(100 + 61.5 * 512);
    f.click(ui::mbLeft, left, 100);
    f.view.XYMouseMove(f.view.XY, 0, right, 100);
    const std::string text = f.view.measureText;
    EXPECT_NE(text.find("Dt: 61."), std::string::npos) << text;
    // Dx from 61 s and more at 20 m/s, signed negative when measuring to the right.
    EXPECT_EQ(text.substr(0, 6), "Dx1: -") << text;
    // 61.5 s at 20 m/s, not the 1.5 s left within the minute.
    EXPECT_EQ(text.substr(0, 9), "Dx1: -1.2") << text;
}

TEST(SignalViewMouse, TheRightButtonZoomsAnXOrYRangeAndRefusesTooNarrowOnes)
{
    ShownView f;
    const int y = 100;
    f.click(ui::mbRight, 100, y);
    f.view.XYMouseMove(f.view.XY, 0, 101, y);  // a sample or two wide
    f.view.XYMouseUp(f.view.XY, ui::mbRight, 0, 101, y);
    EXPECT_EQ(f.calls.messages, std::vector<std::string>{"TframeXYGraph::XYMouseUp() Cannot zoom to less than 16 samples"});
    EXPECT_EQ(f.view.viewWidth, 1000u);

    const int right = pixelAfter(*f.view.XY, 100, 500);
    ASSERT_GT(right, 0);
    f.click(ui::mbRight, 100, y);
    f.view.XYMouseMove(f.view.XY, 0, right, y + 3);
    ASSERT_EQ(f.view.cursorLines.size(), 3u);
    EXPECT_EQ(f.view.cursorLines[1], (TPLInfo{true, 100, TPLInfo::none}));
    f.view.XYMouseUp(f.view.XY, ui::mbRight, 0, right, y + 3);
    EXPECT_NEAR(f.view.viewWidth, 500, 2);

    f.calls.messages.clear();
    f.click(ui::mbRight, 100, 100);
    f.view.XYMouseMove(f.view.XY, 0, 102, 300);  // taller than wide: a y range
    const double top = f.view.XY->PixelToY(100), bottom = f.view.XY->PixelToY(300);
    f.view.XYMouseUp(f.view.XY, ui::mbRight, 0, 102, 300);
    EXPECT_TRUE(f.calls.messages.empty());
    EXPECT_NEAR(f.view.XY->YMax(), top, 1e-9);
    EXPECT_NEAR(f.view.XY->YMin(), bottom, 1e-9);
}

TEST(SignalViewMouse, DragsMoveAnAxleOrScaleItsWeightInAWeighView)
{
    ShownView f;
    f.view.selectWeighView(false, false);
    ASSERT_TRUE(Convert::match(f.view.cboxView->Text(), "weigh(\\d?)$")) << f.view.cboxView->Text();
    const float c1 = f.axleTime(1, 1);
    const int px = f.view.XY->XToPixel(c1), py = f.view.XY->YToPixel(1.0);
    f.view.XYCoordsChange(f.view.XY, f.view.XY->PixelToX(px), 1.0);
    ASSERT_EQ(f.view.selectedAxle, &f.vehicles()[1].axles[1]);
    f.view.XYMouseDown(f.view.XY, ui::mbLeft, ui::ssAlt, px, py);
    f.view.XYMouseMove(f.view.XY, 0, px + 3, py);
    f.view.XYMouseUp(f.view.XY, ui::mbLeft, 0, px + 3, py);
    EXPECT_TRUE(f.calls.messages.empty()) << f.calls.messages[0];
    EXPECT_NEAR(f.axleTime(1, 1), f.view.XY->PixelToX(px + 3), 1e-3);
    EXPECT_EQ(f.axleTime(1, 0), 2000);
    EXPECT_EQ(f.calls.reweighs, std::vector<std::string>{"001"});
    EXPECT_TRUE(f.vehicles()[1].flags & 0x80000);
    EXPECT_FALSE(f.view.measuring);

    // Weight: the axle scales with the ratio of the data y values.
    f.view.XYCoordsChange(f.view.XY, f.axleTime(1, 1), 1.0);
    const int y1 = f.view.XY->YToPixel(1.0), y2 = f.view.XY->YToPixel(2.0);
    const double ratio = f.view.XY->PixelToY(y2) / f.view.XY->PixelToY(y1);
    f.view.XYMouseDown(f.view.XY, ui::mbRight, 0, px, y1);
    f.view.XYMouseMove(f.view.XY, 0, px, y2);
    f.view.XYMouseUp(f.view.XY, ui::mbRight, 0, px, y2);
    EXPECT_NEAR(f.vehicles()[1].axles[1].basic_weight, 10 * ratio, 1e-4);
    EXPECT_EQ(f.calls.diagnostics, 1);

    // From the zero line there is no ratio: refused, nothing written.
    const int y0 = f.view.XY->YToPixel(0.0);
    if (f.view.XY->PixelToY(y0) == 0.0) {
        const float before = f.vehicles()[1].axles[1].basic_weight;
        f.view.XYMouseDown(f.view.XY, ui::mbRight, 0, px, y0);
        f.view.XYMouseMove(f.view.XY, 0, px, y2);
        f.view.XYMouseUp(f.view.XY, ui::mbRight, 0, px, y2);
        EXPECT_EQ(f.calls.messages, std::vector<std::string>{"TframeXYGraph::XYMouseMove() No data"});
        EXPECT_EQ(f.vehicles()[1].axles[1].basic_weight, before);
    }
}

TEST(SignalViewMouse, LeavingTheGraphClearsTheSelectionAndXSClickCopiesNothingWithoutACrossSection)
{
    ShownView f;
    f.pointAt(2000);
    f.run("actAdjLockAxle");
    f.view.XYCoordsInvalid(f.view.XY);
    EXPECT_EQ(f.view.selectedVehicle, nullptr);
    EXPECT_FALSE(f.view.axleLock);
    EXPECT_EQ(f.view.lblVeh->Caption(), "");
    QGuiApplication::clipboard()->setText("x");
    f.view.XSClick(f.view.XS);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "");
    f.view.btnLive->setCheckable(true);
}

}  // namespace

namespace {

TEST(SignalViewMouse, ADisregardedVehicleTurnsTheVehicleBarRed)
{
    ShownView f;
    f.view.selectWeighView(false, false);
    f.pointAt(2000);
    f.run("actAdjToggleDisregardFlag");
    ui_test::ProcessEvents();
    const QImage shot = ui_test::Grab(*f.view.lblVeh);
    EXPECT_EQ(ui_test::PixelAt(shot, shot.width() - 3, shot.height() / 2), ui::clRed);
    f.run("actAdjToggleDisregardFlag");
    ui_test::ProcessEvents();
    const QImage plain = ui_test::Grab(*f.view.lblVeh);
    EXPECT_NE(ui_test::PixelAt(plain, plain.width() - 3, plain.height() / 2), ui::clRed);
    ui_test::Grab(f.view);
}

}  // namespace

namespace {

std::string fmt(const char* Format, double Value)
{
    char t[64];
    std::snprintf(t, sizeof t, Format, Value);
    return t;
}

TEST(SignalViewReadOut, VehicleBarWithRcsAndDafAndWithoutWeights)
{
    AxleView f;
    f.view.setRcsReference(2.0);
    TVX_Vehicle& car = f.vehicles()[1];
    car.spacings = {3.0f};
    car.daf = 1.25f;
    for (TVX_Axle& a : car.axles)
        a.rcs = 0.75f;
    const float c1 = car.axles[1].time;
    f.pointAt(c1 - 10);  // between the axles, nearer the second
    const std::string head = car.ts.time(":", true, ".") + "  s2/3  ln:1  cls:10  cat:" +
                             std::to_string(car.category) + "  grp:11  v:64.8km/h  RCS:0.75";
    EXPECT_EQ(f.view.lblVeh->Caption(), head + "  GVW:" + fmt("%.2f", 2 * 98.1 * 0.10193679918450560136) +
                                            "t  [W2: 10.00t]  <A1: 3.00m> DAF: 1.25");
    // Not weighed: the basic weights in influence-line units, and no spacing
    // after the last axle.
    for (TVX_Axle& a : car.axles)
        a.corrected_weight = 0;
    f.pointAt(c1 + 50);
    EXPECT_EQ(f.view.lblVeh->Caption(), head + "  GVW:20IL  [W2: 10IL] DAF: 1.25");
    EXPECT_EQ(f.view.selectedSpacing, 1);
}

TEST(SignalViewReadOut, LiveModeShowsTheValueOnlyAndRefusesDrags)
{
    AxleView f;
    f.view.btnLive->setEnabled(true);
    f.view.btnLive->SetDown(true);
    f.pointAt(1110);
    EXPECT_EQ(f.view.lblVeh->Caption(), "No vehicle info in live mode");
    EXPECT_EQ(f.view.lblInfo->Caption(), "+0.500");
    EXPECT_EQ(f.view.measureText, "0.5");
    EXPECT_EQ(f.view.selectedVehicle, nullptr);
    f.view.XYMouseDown(f.view.XY, ui::mbLeft, 0, 10, 10);
    EXPECT_EQ(f.calls.messages, std::vector<std::string>{"TframeXYGraph::XYMouseDown() Cannot drag in live mode"});
    EXPECT_EQ(f.services->beeps, 1);
}

// Two channels with offsets 1 and -2 (gains 1 and 0.5) under one lorry;
// expectations from the scenario's own samples.
struct ChannelScene
{
    event_synth::Scenario scenario;
    TVX_Event event;
    ChannelScene()
    {
        scenario.samples = 2048;
        scenario.line = event_synth::line_of(event_synth::default_il(0, 30));
        scenario.channels = event_synth::channels(2, {1.0f, -2.0f}, {1.0f, 0.5f});
        scenario.vehicles = {{0, 18, 600, {4.0f}, {60, 80}, 30, "11"}};
        event = event_synth::make_event(scenario);
    }
    std::string expected(std::size_t c, double x)
    {
        const std::vector<float> s = event_synth::channel_samples(scenario, scenario.channels[c], c);
        const float o = scenario.channels[c].offset;
        const double v = s[static_cast<std::size_t>(x)] - o;
        const double mx = *std::max_element(s.begin(), s.end()) - o;
        const double mn = *std::min_element(s.begin(), s.end()) - o;
        auto pct = [&](double d) -> std::string {
            if (d != 0 && std::fabs(d) < std::fabs(v))
                return "-";
            return std::to_string(d == 0 ? 0LL : static_cast<long long>(std::trunc(v * 100 / d))) + "%";
        };
        return "A0" + std::to_string(c + 1) + ": ch" + std::to_string(c + 1) + ": " + fmt("%.3g", v) + " = " +
               pct(mx) + "/" + pct(mn) + ", max: " + fmt("%.3g", mx) + ", min:" + fmt("%.3g", mn) +
               ", delta:" + fmt("%.3g", mx - mn) + ", sample: " + std::to_string(static_cast<long long>(x + 0.5)) +
               ", t: " + fmt("%.3f", x / 512);
    }
};

TEST(SignalViewReadOut, InfoBarNamesTheNearestCheckedChannel)
{
    ui_test::ScopedRecording services;
    ChannelScene scene;
    TframeXYGraph view;
    view.addData(scene.event, false);
    const double x = 700.6;  // the lorry on the bridge: both channels loaded
    const std::vector<float> ch2 = event_synth::channel_samples(scene.scenario, scene.scenario.channels[1], 1);
    const double y2 = ch2[700] + 2.0;  // channel 2 with its offset removed
    view.XYCoordsChange(view.XY, x, y2 + 0.01);
    EXPECT_EQ(view.lblInfo->Caption(), scene.expected(1, x));
    // Its minimum lies at the offset, so the second percentage divides by 0.
    EXPECT_NE(view.lblInfo->Caption().find("%/0%"), std::string::npos) << view.lblInfo->Caption();

    view.channelBoxes[1]->setChecked(false);
    view.CheckBox1Click(view.channelBoxes[1]);
    view.XYCoordsChange(view.XY, x, y2);
    EXPECT_EQ(view.lblInfo->Caption(), scene.expected(0, x));

    view.channelBoxes[0]->setChecked(false);
    view.CheckBox1Click(view.channelBoxes[0]);
    view.XYCoordsChange(view.XY, x, y2);
    EXPECT_EQ(view.lblInfo->Caption(), "");

    view.btnInfo->Tag = 0;  // the info bar off: left as it was
    view.lblInfo->SetCaption("kept");
    view.XYCoordsChange(view.XY, x, y2);
    EXPECT_EQ(view.lblInfo->Caption(), "kept");
}

TEST(SignalViewReadOut, NoPercentageOfABaseNearZero)
{
    // A channel that falls under the lorry: its maximum is the noise barely
    // above the offset, and the share of that would be thousands of percent.
    ui_test::ScopedRecording services;
    ChannelScene scene;
    scene.scenario.channels = event_synth::channels(1, {1.0f}, {-1.0f});
    scene.scenario.channels[0].noise = 0.001f;
    scene.event = event_synth::make_event(scene.scenario);
    TframeXYGraph view;
    view.addData(scene.event, false);
    const double x = 700.6;
    const std::vector<float> ch = event_synth::channel_samples(scene.scenario, scene.scenario.channels[0], 0);
    const double v = ch[700] - 1.0;
    const double mx = *std::max_element(ch.begin(), ch.end()) - 1.0;
    const double mn = *std::min_element(ch.begin(), ch.end()) - 1.0;
    ASSERT_GT(mx, 0.0);
    ASSERT_LT(mx, std::fabs(v) / 10);
    view.XYCoordsChange(view.XY, x, v);
    const std::string caption = view.lblInfo->Caption();
    EXPECT_EQ(caption, scene.expected(0, x));
    const std::string shares = " = -/" + std::to_string(static_cast<long long>(std::trunc(v * 100 / mn))) + "%, max:";
    EXPECT_NE(caption.find(shares), std::string::npos) << caption;
}

TEST(SignalViewBars, TheVehicleBarAndTheStatusTextDescribeTheEventShown)
{
    ui_test::ScopedRecording services;
    ChannelScene scene;
    scene.event.acq_data.temp_and_volt().set("T2", 12.5f);
    TframeXYGraph view;
    view.resize(900, 500);
    view.show();
    view.addData(scene.event, false);
    ui_test::ProcessEvents();
    // An event with vehicles: no "No vehicles" under the toolbar.
    EXPECT_EQ(view.lblVeh->Caption(), "");
    // Only the temperature the block holds, none for the missing ones.
    EXPECT_EQ(ui::LongHintOf(view.panelX), "T2=12.5");

    // An event without vehicles says so; its block has no readings at all.
    event_synth::Scenario empty = scene.scenario;
    empty.vehicles.clear();
    TframeXYGraph bare;
    bare.resize(900, 500);
    bare.show();
    bare.addData(event_synth::make_event(empty), false);
    ui_test::ProcessEvents();
    EXPECT_EQ(bare.lblVeh->Caption(), "No vehicles");
    EXPECT_EQ(ui::LongHintOf(bare.panelX), "");
}

// Pixels of a button drawn mostly in one colour channel (0 red, 1 green): the
// caption's colour as the user sees it, red for on, green for the mode in force.
int tintedPixels(QWidget& button, int channel)
{
    const QImage image = ui_test::Grab(button);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int v[3] = {c.red(), c.green(), c.blue()};
            const int own = v[channel], a = v[(channel + 1) % 3], b = v[(channel + 2) % 3];
            n += own >= 96 && own > 2 * a && own > 2 * b;
        }
    return n;
}

// XS on in a weighing view, then the view emptied (Reopen clears it, Join
// Two Events removes the last frames): XS is off as it looks, its panel is
// gone and one click turns it on again; Axle, Undo and bw go with the
// weighing view.
TEST(SignalViewBars, EmptyingTheViewTurnsXSOffWholeAndTakesTheAxleTools)
{
    const struct {
        const char* how;
        std::function<void(TframeXYGraph&)> empty;
    } cases[] = {
        {"clear", [](TframeXYGraph& v) { v.clear(); }},
        {"last frame removed",
         [](TframeXYGraph& v) { v.removeFrame(v.frames.at(0).first->acq_data.timestamp(0)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        AxleView f;
        TframeXYGraph& view = f.view;
        view.resize(900, 400);
        view.show();
        view.selectWeighView(false, true);
        ui_test::ProcessEvents();
        const QImage offLook = ui_test::Grab(*view.btnXS);
        ASSERT_EQ(tintedPixels(*view.btnXS, 0), 0);
        view.btnXS->click();
        ui_test::ProcessEvents();
        ASSERT_EQ(view.btnXS->Tag, 1);
        ASSERT_GT(tintedPixels(*view.btnXS, 0), 0);
        ASSERT_TRUE(view.panelXSection->isVisibleTo(&view));
        const std::vector<QWidget*> tools{view.btnAxleMode, view.btnAdjUndo, view.chkBw};
        for (QWidget* tool : tools)
            ASSERT_TRUE(tool->isVisibleTo(&view)) << tool->objectName().toStdString();

        c.empty(view);
        ui_test::ProcessEvents();
        ASSERT_TRUE(view.frames.empty());
        EXPECT_EQ(view.btnXS->Tag, 0);
        EXPECT_FALSE(view.panelXSection->isVisibleTo(&view));
        EXPECT_EQ(view.panelXSection->maximumWidth(), 2);
        for (QWidget* tool : tools)
            EXPECT_FALSE(tool->isVisibleTo(&view)) << tool->objectName().toStdString();

        // An event again: XS shows off, as before it was turned on.
        view.addData(makeWeighedEvent(), false);
        ui_test::ProcessEvents();
        ASSERT_TRUE(view.btnXS->isVisibleTo(&view));
        EXPECT_EQ(ui_test::Grab(*view.btnXS), offLook);
        EXPECT_FALSE(view.panelXSection->isVisibleTo(&view));
        view.btnXS->click();
        ui_test::ProcessEvents();
        EXPECT_EQ(view.btnXS->Tag, 1);
        EXPECT_TRUE(view.panelXSection->isVisibleTo(&view));
        EXPECT_GT(tintedPixels(*view.btnXS, 0), 0);
    }
}

// An axle edit pending when the view is emptied goes with the working copy:
// Undo no longer stands for it.  Axle mode goes off with its button, as a
// click leaves it, so the next event opens without it and one click on the
// button, shown again in a weighing view, turns it off as it looks.
TEST(SignalViewBars, EmptyingTheViewDropsThePendingEditAndTurnsAxleModeOffAsItLooks)
{
    AxleView f;
    TframeXYGraph& view = f.view;
    view.resize(900, 400);
    view.show();
    f.weighView();
    ui_test::ProcessEvents();
    ASSERT_TRUE(view.axleMode());
    const QImage onLook = ui_test::Grab(*view.btnAxleMode);
    view.btnAxleMode->click();
    ui_test::ProcessEvents();
    ASSERT_FALSE(view.axleMode());
    const QImage offLook = ui_test::Grab(*view.btnAxleMode);
    ASSERT_NE(onLook, offLook);
    view.btnAxleMode->click();
    f.pointAt(1105);
    f.run("actAdjAxle");
    ASSERT_TRUE(view.btnAdjUndo->isEnabled());

    view.clear();
    EXPECT_FALSE(view.btnAdjUndo->isEnabled());
    EXPECT_EQ(view.btnAdjUndo->Tag, -1);
    EXPECT_FALSE(view.axleMode());
    EXPECT_EQ(view.actAdj->State, ui::asSuspended);

    view.addData(makeWeighedEvent(), false);
    ui_test::ProcessEvents();
    EXPECT_FALSE(view.btnAdjUndo->isEnabled());
    EXPECT_EQ(view.cboxView->Text(), "acqdata");
    EXPECT_FALSE(view.axleMode());
    f.showView("weigh1");
    ui_test::ProcessEvents();
    ASSERT_TRUE(view.btnAxleMode->isVisibleTo(&view));
    EXPECT_TRUE(view.axleMode());
    EXPECT_EQ(ui_test::Grab(*view.btnAxleMode), onLook);
    view.btnAxleMode->click();
    ui_test::ProcessEvents();
    EXPECT_FALSE(view.axleMode());
    EXPECT_EQ(ui_test::Grab(*view.btnAxleMode), offLook);
}

// Stored is the mode from the start, and looks it: green and bold before
// any click as after one.
TEST(SignalViewBars, StrdLooksInForceFromTheStart)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    view.resize(700, 400);
    view.show();
    ui_test::ProcessEvents();
    ASSERT_TRUE(view.btnStored->Down());
    EXPECT_GT(tintedPixels(*view.btnStored, 1), 0);
    EXPECT_TRUE(view.btnStored->font().bold());
    const QImage atStart = ui_test::Grab(*view.btnStored);
    view.addData(makeWeighedEvent(), false);
    ui_test::ProcessEvents();
    EXPECT_EQ(ui_test::Grab(*view.btnStored), atStart);
    view.btnStored->click();
    ui_test::ProcessEvents();
    EXPECT_EQ(ui_test::Grab(*view.btnStored), atStart);
    EXPECT_FALSE(view.btnLive->font().bold());
}

TEST(SignalViewReadOut, NearTheBottomEdgeTheTimeEntriesAreReadOut)
{
    ShownView f;
    TVX_ACQ_Data& data = *f.view.shownData;
    const Timestamp second = data.timestamp(0) + Timestamp(1.0);
    data.set_timestamp(512, second, 3600);
    TXYMultiGraph& xy = *f.view.XY;
    const double bottom = xy.PixelToY(xy.height() - 2);
    ASSERT_LT(xy.ImageHeight() - 1 - xy.YToPixel(bottom), 9);
    f.view.XYCoordsChange(f.view.XY, 514, bottom);
    EXPECT_EQ(f.view.lblInfo->Caption(), second.time(":", true, "."));
    EXPECT_EQ(f.view.selectedVehicle, nullptr);  // no vehicle read-out meanwhile
    f.view.XYCoordsChange(f.view.XY, 2, bottom);
    EXPECT_EQ(f.view.lblInfo->Caption(), data.timestamp(0).time(":", true, "."));
    // Away from an entry, or higher up, the channel text as usual.
    f.view.XYCoordsChange(f.view.XY, 300, bottom);
    EXPECT_EQ(f.view.lblInfo->Caption().substr(0, 2), "A0");
    f.view.XYCoordsChange(f.view.XY, 514, 0.5);
    EXPECT_EQ(f.view.lblInfo->Caption().substr(0, 2), "A0");
    EXPECT_NE(f.view.selectedVehicle, nullptr);
}

TEST(SignalViewMouse, TheCrossSectionLineFollowsTheMouseAndGoesOnMouseDownAndLeaving)
{
    ShownView f;
    f.view.btnXS->Click();
    ASSERT_EQ(f.view.btnXS->Tag, 1);
    const QImage plain = f.view.XS->Graphic().Image().copy();
    const int px = f.view.XY->XToPixel(1110), py = 100;
    f.view.XYMouseMove(f.view.XY, 0, px, py);
    EXPECT_EQ(f.view.crossSectionIndex, static_cast<int>(std::trunc(f.view.XY->PixelToX(px))));
    EXPECT_NE(f.view.XS->Graphic().Image(), plain);
    f.view.XYMouseMove(f.view.XY, 0, px + 5, py);  // moved: the old line goes
    f.view.XYMouseDown(f.view.XY, ui::mbLeft, 0, px + 5, py);
    EXPECT_EQ(f.view.crossSectionIndex, TPLInfo::none);
    EXPECT_EQ(f.view.XS->Graphic().Image(), plain);
    f.view.XYMouseUp(f.view.XY, ui::mbLeft, 0, px + 5, py);  // opens a measurement
    f.view.XYMouseMove(f.view.XY, 0, px + 9, py);
    EXPECT_EQ(f.view.crossSectionIndex, TPLInfo::none);  // not while measuring
    f.view.XYMouseUp(f.view.XY, ui::mbLeft, 0, px + 9, py);
    f.view.XYMouseMove(f.view.XY, 0, px, py);
    ASSERT_NE(f.view.crossSectionIndex, TPLInfo::none);
    f.view.XYCoordsInvalid(f.view.XY);
    EXPECT_EQ(f.view.crossSectionIndex, TPLInfo::none);
    EXPECT_EQ(f.view.XS->Graphic().Image(), plain);
    // A redraw clears the picture and with it the line.
    f.view.XYMouseMove(f.view.XY, 0, px, py);
    f.view.redraw();
    EXPECT_EQ(f.view.crossSectionIndex, TPLInfo::none);
    EXPECT_EQ(f.view.XS->Graphic().Image(), plain);

    // The ranges in view, channel by channel, go to the clipboard.
    std::string want;
    for (std::size_t c = 0; c < 2; ++c) {
        const std::vector<float>& v = f.event.acq_data.analogue_channel(c).values();
        const auto [mn, mx] = std::minmax_element(v.begin(), v.begin() + 1000);
        want += (c ? ";" : "") + std::to_string(c) + ";" + fmt("%.6g", *mx - *mn);
    }
    f.view.XSClick(f.view.XS);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), want);
}

}  // namespace

}  // namespace signal_view_axles_test
