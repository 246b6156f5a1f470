#include "frames/tolvex_f_framexygraph.h"

#include "support/component_log.h"
#include "support/event_synth.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace signal_view_test {

namespace {

using ui_test::PixelAt;

// The small event the view tests share: analogue channels with offsets and an
// invalid stretch, two digital channels (one an axle channel), a "weigh"
// block whose "on" channel marks samples 300 ... 900, and two weighed
// vehicles.
TVX_Event makeEvent(int32_t block = 1, uint32_t start = 1700000000, uint32_t samples = 2000)
{
    event_synth::Scenario scenario;
    scenario.samples = samples;
    scenario.start = Timestamp(static_cast<int32_t>(start), 125000);
    scenario.line = event_synth::line_of(event_synth::default_il(0, 30));
    scenario.channels = event_synth::channels(3, {1.0f, -2.0f, 0.5f});
    scenario.channels[0].name = "w1 s11";
    scenario.channels[1].name = "a12";
    scenario.vehicles = {{0, 20, 100, {4}, {60, 80}, 140, ""}, {1, 20, 600, {3}, {50, 50}, 140, ""}};
    TVX_Event e = event_synth::make_event(scenario);
    e.acq_data.set_block_number(block);
    e.acq_data.analogue_channel(0).set_offset(1000, 3.0f);
    e.acq_data.analogue_channel(1).invalid_intervals().insert(Intrvl<unsigned>(10, 20));
    const std::size_t d = e.acq_data.add_digital_channels(2);
    e.acq_data.digital_channel(d).set_name("axle11");
    e.acq_data.digital_channel(d).intervals().insert(Intrvl<float>(100, 110));
    e.acq_data.digital_channel(d + 1).set_name("trigger");
    e.weighed_vehicles = e.detected_vehicles;
    TVX_ACQ_Data weigh(scenario.rate, 1, 1, samples, 1);
    weigh.set_timestamps(e.acq_data.timestamps());
    weigh.digital_channel(0).set_name("on");
    weigh.digital_channel(0).intervals().insert(Intrvl<float>(300, 500));
    weigh.digital_channel(0).intervals().insert(Intrvl<float>(700, 900));
    e.diag_data["weigh1"] = weigh;
    return e;
}

struct Recorder
{
    std::vector<std::string> calls;
    void attach(TframeXYGraph& v)
    {
        v.OnMessage = [this](ui::TObject*, const std::string& o, const std::string& t) {
            calls.push_back("message " + o + " " + t);
        };
        v.OnEventChanged = [this](ui::TObject*, TVX_Event*) { calls.push_back("event"); };
        v.OnVehicleChanged = [this](ui::TObject*, TVX_Vehicle*) { calls.push_back("vehicle"); };
        v.OnFramesChanged = [this](ui::TObject*) { calls.push_back("frames"); };
    }
};

// Two stored frames a hundred seconds apart; the events are returned as added.
std::pair<TVX_Event, TVX_Event> addTwoFrames(TframeXYGraph& view)
{
    std::pair<TVX_Event, TVX_Event> events{makeEvent(1, 1700000000), makeEvent(2, 1700000030)};
    view.addData(events.first, false);
    view.addData(events.second, false);
    return events;
}

// A shown view with one event, switched to its weighing view.
struct WeighingView
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    explicit WeighingView(bool readOnly)
    {
        view.show();
        TVX_Event a = makeEvent();
        view.addData(a, false);
        view.selectWeighView(readOnly, !readOnly);
    }
};

TEST(SignalView, StoredModeMakesAFrameOfEveryEventAndLabelsIt)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    Recorder rec;
    rec.attach(view);
    TVX_Event a = makeEvent(1, 1700000000);
    TVX_Event b = makeEvent(2, 1700000100);
    view.addData(a, false);
    view.addData(b, true);
    ASSERT_EQ(view.frames.size(), 2u);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"frames", "frames"}));
    EXPECT_EQ(view.lblFrame->Caption(), "Frame: 1/2");
    view.sbFrame->SetPosition(1);
    EXPECT_EQ(view.lblFrame->Caption(), "Frame: *2/2");
    const std::string first = a.acq_data.timestamp(0).time(":", true, ".");
    const std::string last = b.acq_data.timestamp(1999).time(":", true, ".");
    EXPECT_EQ(view.lblXGlobalMax->Caption(), "Data: " + first + " .. " + last);
    // The frame keeps the role channels as its "logical" block.
    const auto& logical = view.frames[0].first->diag_data.at("logical");
    ASSERT_EQ(logical.analogue_count(), 3u);
    EXPECT_EQ(logical.analogue_channel(0).name(), "w1");
    EXPECT_EQ(logical.analogue_channel(1).name(), "s11");
    EXPECT_EQ(logical.analogue_channel(2).name(), "a12");
    EXPECT_EQ(view.cboxView->Item(0), "acqdata");
    EXPECT_EQ(view.cboxView->ItemCount(), 3);
}

// The frame bar and the time bar take the focus from a click on their
// handle and from Tab, as the other controls do; the frame bar's keys then
// step frame by frame, as its hint says, the time bar's along the time, each
// arrow the way it points (the keypad's too).  The frame bar's handle is one
// frame's share of the bar.
TEST(SignalView, TheBarsTakeTheFocusAndTheirKeysStepAsTheyPoint)
{
    for (const bool byTab : {false, true}) {
        SCOPED_TRACE(byTab ? "reached by Tab" : "reached by a click");
        ui_test::ScopedRecording services;
        TframeXYGraph view;
        view.resize(900, 400);
        if (!ui_test::Activate(view)) GTEST_SKIP() << "this display activates no windows";
        for (int32_t block = 1; block <= 3; ++block)
            view.addData(makeEvent(block, 1700000000 + 100 * static_cast<uint32_t>(block)), false);
        view.sbFrame->SetPosition(0);
        // Auto X spans the weighed stretch, a part of the frame: the time bar scrolls.
        ui_test::Click(*view.chkAutoX);
        ASSERT_TRUE(view.chkAutoX->Checked());
        ASSERT_EQ(view.lblFrame->Caption(), "Frame: 1/3");
        ASSERT_TRUE(view.sbX->isEnabled());
        const auto reach = [&](ui::TScrollBar& bar) {
            if (byTab)
                return ui_test::TabTo(bar);
            const int before = bar.Position();
            ui_test::Click(bar, ui_test::HandleOf(bar));
            return QApplication::focusWidget() == &bar && bar.Position() == before;
        };
        ASSERT_TRUE(reach(*view.sbX));
        const int step = view.sbX->SmallChange();
        ASSERT_GT(step, 0);
        ASSERT_GT(view.sbX->Max(), 2 * step);
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            int position;  // -1: the end
        } timeSteps[] = {
            {Qt::Key_Home, Qt::NoModifier, 0},           {Qt::Key_Right, Qt::NoModifier, step},
            {Qt::Key_Right, Qt::KeypadModifier, 2 * step}, {Qt::Key_Left, Qt::KeypadModifier, step},
            {Qt::Key_Left, Qt::NoModifier, 0},           {Qt::Key_End, Qt::NoModifier, -1},
        };
        for (const auto& t : timeSteps) {
            ui_test::KeyToFocus(t.key, t.modifiers);
            EXPECT_EQ(view.sbX->Position(), t.position < 0 ? view.sbX->Max() : t.position)
                << QKeySequence(t.key | t.modifiers).toString().toStdString();
        }
        EXPECT_EQ(view.lblFrame->Caption(), "Frame: 1/3") << "the time bar's keys keep the frame";

        ASSERT_TRUE(reach(*view.sbFrame));
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            const char* frame;
        } frameSteps[] = {
            {Qt::Key_PageDown, Qt::NoModifier, "Frame: 2/3"}, {Qt::Key_Right, Qt::NoModifier, "Frame: 3/3"},
            {Qt::Key_Right, Qt::NoModifier, "Frame: 3/3"},    {Qt::Key_Left, Qt::KeypadModifier, "Frame: 2/3"},
            {Qt::Key_Right, Qt::KeypadModifier, "Frame: 3/3"}, {Qt::Key_PageUp, Qt::NoModifier, "Frame: 2/3"},
            {Qt::Key_Home, Qt::NoModifier, "Frame: 1/3"},     {Qt::Key_End, Qt::NoModifier, "Frame: 3/3"},
            {Qt::Key_Left, Qt::NoModifier, "Frame: 2/3"},
        };
        for (const auto& step : frameSteps) {
            ui_test::KeyToFocus(step.key, step.modifiers);
            EXPECT_EQ(view.lblFrame->Caption(), step.frame)
                << QKeySequence(step.key | step.modifiers).toString().toStdString();
        }
        EXPECT_EQ(view.sbFrame->pageStep(), 1);
    }
}

TEST(SignalView, LiveModeGrowsTheLastFrameWithConsecutiveSecondBlocks)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    view.liveAllowed = true;
    TVX_Event a = makeEvent(5, 1700000000, 512);
    TVX_Event b = makeEvent(6, 1700000001, 512);
    TVX_Event c = makeEvent(8, 1700000003, 512);  // a block missing: a new frame
    view.addData(a, false);
    view.addData(b, false);
    ASSERT_EQ(view.frames.size(), 1u);
    EXPECT_EQ(view.frames[0].first->acq_data.samples(), 1024u);
    EXPECT_EQ(view.frames[0].first->acq_data.block_number(), 6);
    view.addData(c, false);
    EXPECT_EQ(view.frames.size(), 2u);
    EXPECT_TRUE(view.btnLive->Down());
}

TEST(SignalView, AnEventWithoutSamplesIsRefused)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    TVX_Event empty;
    view.addData(empty, false);
    EXPECT_TRUE(view.frames.empty());
    ASSERT_EQ(services->messages.size(), 1u);
    EXPECT_EQ(services->messages[0].text, "Data contains no samples - not added");
}

TEST(SignalView, LookUpsAndMarksGoByTheStoredEvent)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    try {
        view.current_event();
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "TframeXYGraph::current_event()");
    }
    TVX_Event a = makeEvent(1, 1700000000);
    TVX_Event b = makeEvent(2, 1700000002);  // starts inside a's span
    view.addData(a, false);
    view.addData(b, false);
    const Timestamp bStart = b.acq_data.timestamp(0);
    EXPECT_EQ(view.find_event(bStart, true), view.frames[1].first);
    EXPECT_EQ(view.find_event(bStart, false), view.frames[0].first);
    try {
        view.find_event(Timestamp(1600000000, 0), false);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "TframeXYGraph::find_event()");
    }
    EXPECT_TRUE(view.selectFrameAt(bStart));  // the exact start wins
    EXPECT_EQ(view.sbFrame->Position(), 1);

    view.markFrameChanged(view.current_event());  // the working copy: nothing
    EXPECT_EQ(view.lblFrame->Caption(), "Frame: 2/2");
    view.markFrameChanged(view.frames[1].first);
    EXPECT_EQ(view.lblFrame->Caption(), "Frame: *2/2");
    view.markFrameSaved(view.frames[1].first);
    EXPECT_EQ(view.lblFrame->Caption(), "Frame: 2/2");

    const TVX_Vehicle& v = view.frames[0].first->weighed_vehicles.at(1);
    const auto [event, vehicle] = view.findFrame(v.ts);
    EXPECT_EQ(event, view.frames[0].first);
    EXPECT_EQ(vehicle, &view.frames[0].first->weighed_vehicles.at(1));
}

// What the user sees of a view and what the window reads from it, a line
// each, so that two views can be compared line by line.
std::vector<std::string> describe(TframeXYGraph& view)
{
    std::vector<std::string> lines;
    const auto add = [&](const std::string& key, const std::string& value) { lines.push_back(key + " " + value); };
    const auto num = [](auto v) { return std::to_string(v); };
    for (const auto& [event, changed] : view.frames) {
        std::string blocks;
        for (const auto& b : event->diag_data)
            blocks += b.first + "/" + num(b.second.analogue_count()) + " ";
        std::string classes;
        for (const auto& w : event->weighed_vehicles)
            classes += num(w.subclass) + " ";
        add("frame", event->acq_data.timestamp(0).to_string("-", true) + (changed ? " *" : "") + " samples " +
                         num(event->acq_data.samples()) + " blocks " + blocks + "classes " + classes);
    }
    add("labels", view.lblFrame->Caption() + " | " + view.lblXGlobalMax->Caption() + " | " +
                      view.lblTimestamp->Caption());
    add("frame bar", num(view.sbFrame->Max()) + " " + num(view.sbFrame->Position()) + " " +
                         num(view.sbFrame->isEnabled()));
    add("time bar", num(view.sbX->Max()) + " " + num(view.sbX->Position()) + " " + num(view.sbX->isEnabled()));
    std::string views;
    for (int i = 0; i < view.cboxView->ItemCount(); ++i)
        views += view.cboxView->Item(i) + " ";
    add("views", views + "| " + view.cboxView->Text() + " " + num(view.cboxView->isEnabled()));
    if (view.workingEvent) {
        std::string classes;
        for (const auto& w : view.workingEvent->weighed_vehicles)
            classes += num(w.subclass) + " ";
        add("working", view.workingEvent->acq_data.timestamp(0).to_string("-", true) + " classes " + classes);
    }
    if (view.shownData)
        add("shown", num(view.shownData->samples()) + " " + num(view.shownData->analogue_count()) + " " +
                         num(view.shownData->digital_count()));
    add("range", num(view.viewWidth) + " " + num(view.XY->XMin()) + " " + num(view.XY->XMax()) + " " +
                     num(view.XY->YMin()) + " " + num(view.XY->YMax()));
    for (const auto* box : view.channelBoxes)
        add("box", box->Caption() + " " + num(box->isHidden()) + " " + num(box->checked()));
    add("edit", num(view.btnAdjUndo->isEnabled()) + " " + num(view.btnAdjUndo->Tag) + " " +
                    num(view.axleMode()) + " " + num(view.btnAxleMode->isHidden()));
    return lines;
}

// Events added in one update leave the view, and the reports it made, as
// adding them one by one does, whatever the view held and wherever its bar
// stood, with or without the weigh view chosen after every add.
TEST(SignalView, AnUpdateEndsWhereAddingOneByOneEnds)
{
    struct Case
    {
        const char* name;
        int held;      // frames shown before
        int position;  // where the frame bar stands then
        bool edit;     // an axle edit pending in the working copy
        bool weighView;
    };
    const Case cases[] = {
        {"empty view", 0, 0, false, false},
        {"empty view, weigh view after each", 0, 0, false, true},
        {"a frame with a pending edit", 1, 0, true, false},
        {"bar on the later of two frames", 2, 1, false, false},
        {"bar on the later of two, an edit, weigh view", 2, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_test::ScopedRecording services;
        const auto run = [&](TframeXYGraph& view, Recorder& rec, bool update) {
            for (int i = 0; i < c.held; ++i) {
                TVX_Event e = makeEvent(i + 1, 1700000000 + 100 * i);
                view.addData(e, false);
            }
            view.sbFrame->SetPosition(c.position);
            rec.attach(view);
            if (c.edit) {
                view.current_event()->weighed_vehicles.at(0).subclass = 77;
                view.btnAdjUndo->setEnabled(true);
                view.selectedVehicle = &view.current_event()->weighed_vehicles.at(0);
            }
            if (update)
                view.beginUpdate();
            for (int i = c.held; i < c.held + 4; ++i) {
                TVX_Event e = makeEvent(i + 1, 1700000000 + 100 * i);
                if (update)
                    view.addData(std::move(e), false);
                else
                    view.addData(e, false);
                if (c.weighView)
                    view.selectWeighView(false, true);
            }
            if (update)
                view.endUpdate();
        };
        TframeXYGraph oneByOne;
        TframeXYGraph updated;
        Recorder oneByOneCalls;
        Recorder updatedCalls;
        run(oneByOne, oneByOneCalls, false);
        run(updated, updatedCalls, true);
        ASSERT_EQ(updated.frames.size(), static_cast<std::size_t>(c.held + 4));
        EXPECT_EQ(describe(updated), describe(oneByOne));
        EXPECT_EQ(updatedCalls.calls, oneByOneCalls.calls);
        if (c.edit) {  // the pending edit reached its frame before the first add
            EXPECT_EQ(updated.frames[static_cast<std::size_t>(c.position)].first->weighed_vehicles[0].subclass, 77u);
        }
    }
}

// A clear within an update leaves the end nothing of the cleared frames to
// show: the view ends as the same steps one by one leave it.
TEST(SignalView, AClearWithinAnUpdateEndsAsOneByOne)
{
    ui_test::ScopedRecording services;
    for (const int after : {0, 1, 2}) {  // events added after the clear
        SCOPED_TRACE(after);
        const auto run = [&](TframeXYGraph& view, bool update) {
            if (update)
                view.beginUpdate();
            for (int i = 0; i < 3; ++i)
                view.addData(makeEvent(i + 1, 1700000000 + 100 * i), false);
            view.clear();
            for (int i = 0; i < after; ++i)
                view.addData(makeEvent(i + 5, 1700000500 + 100 * i), false);
            if (update)
                view.endUpdate();
        };
        TframeXYGraph oneByOne;
        TframeXYGraph updated;
        run(oneByOne, false);
        run(updated, true);
        EXPECT_EQ(describe(updated), describe(oneByOne));
    }
}

// The exact look-up reads each frame's first sample time once; frames that
// go, come back, take another event or are committed into are still found
// by their own time and only by it.
TEST(SignalView, ExactLookUpFollowsFramesAsTheyGoAndCome)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    const auto start = [](int i) { return Timestamp(1700000000 + 100 * i, 125000); };
    // Both look-ups agree: find_event throws where shownEvent gives null.
    const auto found = [&](int i) -> const TVX_Event* {
        const TVX_Event* shown = view.shownEvent(start(i), true);
        try {
            EXPECT_EQ(view.find_event(start(i), true), shown) << i;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(shown, nullptr) << i;
            EXPECT_STREQ(e.what(), "TframeXYGraph::find_event()");
        }
        return shown;
    };
    for (int i = 0; i < 3; ++i)
        view.addData(makeEvent(i + 1, 1700000000 + 100 * i), false);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(found(i), view.frames[static_cast<std::size_t>(i)].first);
    // Within the millisecond, and not a millisecond off.
    EXPECT_EQ(view.find_event(Timestamp(1700000100, 125999), true), view.frames[1].first);
    EXPECT_EQ(found(7), nullptr);
    EXPECT_THROW(view.find_event(Timestamp(1700000100, 126000), true), std::out_of_range);

    view.removeFrame(start(0));
    EXPECT_EQ(found(0), nullptr);
    EXPECT_EQ(found(1), view.frames[0].first);
    EXPECT_EQ(found(2), view.frames[1].first);
    // A new event may take the removed one's memory: found by its own time.
    view.addData(makeEvent(9, 1700000900), false);
    EXPECT_EQ(found(0), nullptr);
    EXPECT_EQ(found(9), view.frames[2].first);

    // A working copy replaced whole (as a re-weigh hands one back) and
    // committed: its frame is found by the new time only.
    view.sbFrame->SetPosition(1);
    *view.workingEvent = makeEvent(5, 1700000500);
    view.btnAdjUndo->setEnabled(true);
    view.commitEdit();
    EXPECT_EQ(found(2), nullptr);
    EXPECT_EQ(found(5), view.frames[1].first);

    view.clear();
    EXPECT_EQ(found(1), nullptr);
    view.addData(makeEvent(2, 1700000100), false);
    EXPECT_EQ(found(1), view.frames[0].first);
}

TEST(SignalView, CommitWritesTheWorkingCopyBackOnce)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    Recorder rec;
    TVX_Event a = makeEvent();
    view.addData(a, false);
    rec.attach(view);
    view.current_event()->weighed_vehicles.at(0).subclass = 77;
    view.btnAdjUndo->setEnabled(true);
    view.selectedVehicle = &view.current_event()->weighed_vehicles.at(0);
    view.OnEventChanged = [&](ui::TObject*, TVX_Event*) {
        rec.calls.push_back("event");
        view.commitEdit();  // re-entered through the callback: nothing
    };
    view.commitEdit();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"event", "vehicle"}));
    EXPECT_EQ(view.frames[0].first->weighed_vehicles.at(0).subclass, 77u);
    EXPECT_TRUE(view.frames[0].second);
    EXPECT_FALSE(view.btnAdjUndo->isEnabled());
    EXPECT_EQ(view.lblFrame->Caption(), "Frame: *1/1");
}

// The handlers of a commit may show a frame again (the main window's list
// re-selects its row and shows that vehicle's frame), which replaces the
// working copy: what they were handed, and the selection, stay readable.
TEST(SignalView, ACommitWhoseHandlersShowAFrameAgainHandsOnNothingFreed)
{
    for (const int shown : {0, 1}) {
        SCOPED_TRACE(shown == 0 ? "the same frame" : "another frame");
        ui_test::ScopedRecording services;
        TframeXYGraph view;
        addTwoFrames(view);
        view.sbFrame->SetPosition(0);
        TVX_Vehicle& edited = view.workingEvent->weighed_vehicles.at(1);
        edited.subclass = 77;
        view.btnAdjUndo->setEnabled(true);
        view.selectedVehicle = &edited;
        view.selectedAxle = &edited.axles.at(1);
        uint32_t eventSubclass = 0, vehicleSubclass = 0;
        view.OnEventChanged = [&](ui::TObject*, TVX_Event* event) {
            if (shown == 0)
                view.selectWeighView(false, true);  // a new view list entry: the frame shown anew
            else
                view.sbFrame->SetPosition(shown);
            eventSubclass = event->weighed_vehicles.at(1).subclass;
        };
        view.OnVehicleChanged = [&](ui::TObject*, TVX_Vehicle* vehicle) { vehicleSubclass = vehicle->subclass; };
        view.commitEdit();
        EXPECT_EQ(eventSubclass, 77u);
        EXPECT_EQ(vehicleSubclass, 77u);
        EXPECT_EQ(view.frames[0].first->weighed_vehicles.at(1).subclass, 77u);
        if (shown == 0) {
            // The same frame's new copy: the selection is the same axle in it.
            ASSERT_NE(view.selectedVehicle, nullptr);
            EXPECT_EQ(view.selectedVehicle, &view.workingEvent->weighed_vehicles.at(1));
            EXPECT_EQ(view.selectedAxle, &view.selectedVehicle->axles.at(1));
        } else {
            EXPECT_EQ(view.selectedVehicle, nullptr);
            EXPECT_EQ(view.selectedAxle, nullptr);
        }
    }
}

TEST(SignalView, RemovingFramesNeverTouchesAFreedEvent)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    const auto [a, b] = addTwoFrames(view);
    view.sbFrame->SetPosition(1);
    view.removeFrame(b.acq_data.timestamp(0));
    ASSERT_EQ(view.frames.size(), 1u);
    EXPECT_EQ(view.sbFrame->Max(), 0);
    EXPECT_EQ(view.current_event()->acq_data.timestamp(0).sec(), a.acq_data.timestamp(0).sec());
    view.removeFrame(a.acq_data.timestamp(0));
    EXPECT_TRUE(view.frames.empty());
    EXPECT_EQ(view.workingEvent, nullptr);
    EXPECT_EQ(view.lblFrame->Caption(), "Frame: 0/0");
    EXPECT_GE(view.sbFrame->Max(), view.sbFrame->Min());
}

TEST(SignalView, JoiningAsksFirstAndRefusesWithoutFrames)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    Recorder rec;
    rec.attach(view);
    view.lblFrameDblClick(view.lblFrame);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"message TframeXYGraph::lblFrameDblClick() No data"}));
    EXPECT_EQ(services->beeps, 1);

    // A lone frame joined is the same event, unchanged.
    view.addData(makeEvent(1, 1690000000), false);
    services->answers = {ui::mrOk};
    view.lblFrameDblClick(view.lblFrame);
    ASSERT_EQ(view.frames.size(), 1u);
    EXPECT_FALSE(view.frames[0].second);
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "event"), 0);
    view.clear();

    const auto [a, b] = addTwoFrames(view);
    services->answers = {ui::mrCancel};
    view.lblFrameDblClick(view.lblFrame);
    EXPECT_EQ(view.frames.size(), 2u);
    rec.calls.clear();
    services->answers = {ui::mrOk};
    view.lblFrameDblClick(view.lblFrame);
    ASSERT_EQ(view.frames.size(), 1u);
    EXPECT_EQ(view.frames[0].first->acq_data.samples(), 4000u);
    // The joined event is a new one, to be saved, which the owner is told of.
    EXPECT_TRUE(view.frames[0].second);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"frames", "event"}));
    EXPECT_EQ(view.lblFrame->Caption(), "Frame: *1/1");
    // The second frame's samples now follow the first's: the span shown is
    // the joined event's, not the two frames' times apart.
    const TVX_ACQ_Data& joined = view.frames[0].first->acq_data;
    EXPECT_EQ(view.lblXGlobalMax->Caption(), "Data: " + a.acq_data.timestamp(0).time(":", true, ".") + " .. " +
                                                 joined.timestamp(3999).time(":", true, "."));
    EXPECT_NE(joined.timestamp(3999), b.acq_data.timestamp(1999));
}

// The join puts frames end to end: where a frame does not start as the one
// before it ends, the question says by how many seconds, and what the join
// does with them.  Cancel leaves the frames as they are.
TEST(SignalView, JoiningNamesTheSecondsBetweenFramesThatDoNotFollowOneAnother)
{
    const std::string ask = "This is an advanced feature, which will join all frames into one.\n";
    const std::string sure = "Are you sure you want to proceed?";
    const std::string endToEnd = "The joined event puts the frames end to end, as if they followed one another.\n";
    struct Case {
        const char* name;
        std::vector<uint32_t> starts;  // seconds; every frame 2048 samples at 512 Hz, 4 s
        std::string text;
    };
    const uint32_t t = 1700000000;
    const Case cases[] = {
        {"following", {t, t + 4}, ask + sure},
        {"30 s apart", {t, t + 30}, ask + "Frame 2 starts 26.0 seconds after frame 1 ends.\n" + endToEnd + sure},
        {"overlapping", {t, t + 2}, ask + "Frame 2 starts 2.0 seconds before frame 1 ends.\n" + endToEnd + sure},
        {"added out of order", {t + 30, t},
         ask + "Frame 2 starts 34.0 seconds before frame 1 ends.\n" + endToEnd + sure},
        {"three, the last apart", {t, t + 4, t + 9},
         ask + "Frame 3 starts 1.0 seconds after frame 2 ends.\n" + endToEnd + sure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_test::ScopedRecording services;
        TframeXYGraph view;
        for (std::size_t i = 0; i < c.starts.size(); ++i)
            view.addData(makeEvent(static_cast<int32_t>(i + 1), c.starts[i], 2048), false);
        ASSERT_EQ(view.frames.size(), c.starts.size());
        services->answers = {ui::mrCancel};
        view.lblFrameDblClick(view.lblFrame);
        EXPECT_EQ(ui_test::texts(*services), std::vector<std::string>{c.text});
        EXPECT_EQ(view.frames.size(), c.starts.size());
    }
}

// Frames joined hand the owner the other frames' event times, whose rows the
// joined event's replace; frames whose joined event would hold a vehicle a
// minute or more after its start stay as they are: a vehicle file could not
// name the event for it.
TEST(SignalView, JoiningRefusesAnEventThatPutsAVehicleAMinuteAfterItsStart)
{
    for (const uint32_t apart : {30u, 100u}) {
        SCOPED_TRACE(apart);
        ui_test::ScopedRecording services;
        TframeXYGraph view;
        Recorder rec;
        rec.attach(view);
        view.addData(makeEvent(1, 1700000000), false);
        view.addData(makeEvent(2, 1700000000 + apart), false);
        rec.calls.clear();
        // The owner learns of the other frames' events too, whose rows go.
        std::optional<std::set<Timestamp>> others;
        view.OnFramesJoined = [&](ui::TObject*, TVX_Event*, const std::set<Timestamp>& times) { others = times; };
        const Timestamp second = view.frames[1].first->timestamp();
        services->answers = {ui::mrOk};
        view.lblFrameDblClick(view.lblFrame);
        if (apart < 60) {
            EXPECT_EQ(view.frames.size(), 1u);
            ASSERT_TRUE(others);
            EXPECT_EQ(*others, std::set<Timestamp>{second});
            continue;
        }
        EXPECT_FALSE(others);
        EXPECT_EQ(view.frames.size(), 2u);
        EXPECT_TRUE(rec.calls.empty());
        const std::vector<std::string> shown = ui_test::texts(*services);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(),
                  "A vehicle of the joined frames would lie a minute or more after the event's start, which a "
                  "vehicle file cannot record.\nCannot join frames!");
    }
}

TEST(SignalView, WeighViewZoomsToTheVehiclesOnTheBridge)
{
    WeighingView weighing(true);
    TframeXYGraph& view = weighing.view;
    EXPECT_EQ(view.cboxView->Text(), "weigh1");
    EXPECT_TRUE(view.btnAxleMode->isVisibleTo(&view));
    EXPECT_TRUE(view.axleMode());
    EXPECT_EQ(view.actAdj->State, ui::asNormal);
    EXPECT_TRUE(view.chkAutoX->Checked());
    EXPECT_EQ(view.XY->XMin(), 249);
    EXPECT_EQ(view.XY->XMax(), 951);
    // The same call again changes nothing.
    view.selectWeighView(true, false);
    EXPECT_EQ(view.XY->XMin(), 249);
}

TEST(SignalView, ChannelBoxesFollowTheChannelsAndKeepTheirStatesPerView)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    const auto [a, b] = addTwoFrames(view);
    ASSERT_EQ(view.channelBoxes.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(view.channelBoxes[i]->objectName().toStdString(), "cb" + std::to_string(i));
        EXPECT_EQ(view.channelBoxes[i]->Tag, static_cast<int>(i) + 1);
        EXPECT_EQ(view.channelBoxes[i]->Font.Color, view.channelPalette[i % 7]);
        EXPECT_EQ(view.XY->GetLineColor(static_cast<int>(i)), view.channelPalette[i % 7]);
    }
    EXPECT_EQ(view.channelBoxes[0]->Caption(), "A01: w1 s11");
    EXPECT_EQ(view.channelBoxes[3]->Caption(), "D04: axle1");
    EXPECT_TRUE(view.channelBoxes[1]->invalidChannel());
    view.channelBoxes[2]->setChecked(false);
    view.CheckBox1Click(view.channelBoxes[2]);
    view.sbFrame->SetPosition(1);
    EXPECT_FALSE(view.channelBoxes[2]->checked());
    EXPECT_TRUE(view.channelBoxes[1]->checked());
}

TEST(SignalView, DigitalChannelsFillTheTopBandOfTheRange)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    TVX_Event a = makeEvent();
    view.addData(a, false);
    for (std::size_t i = 0; i < 3; ++i) {  // only the axle channel's pulse shows
        view.channelBoxes[i]->setChecked(false);
        view.CheckBox1Click(view.channelBoxes[i]);
    }
    view.XY->SetYMin(-10);
    view.XY->SetYMax(10);
    view.redraw();
    TXYMultiGraph& g = *view.XY;
    const int x = g.XToPixel(105);
    const ui::TColor colour = view.channelPalette[3];
    EXPECT_EQ(g.Canvas().Pixel(x, g.YToPixel(9.5)), colour);   // inside the top 5 %
    EXPECT_EQ(g.Canvas().Pixel(x, g.YToPixel(8.5)), ui::clWhite);  // below it
    EXPECT_EQ(g.Canvas().Pixel(g.XToPixel(1500), g.YToPixel(9.5)), ui::clWhite);
}

}  // namespace

namespace {

TEST(SignalView, LabelsShowTheViewAndTheRange)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    EXPECT_EQ(view.lblXGlobalMax->Caption(), "Data: <NO DATA>");
    EXPECT_EQ(view.lblTimestamp->Caption(), "Timestamp: <NO DATA>");
    TVX_Event a = makeEvent();
    view.addData(a, false);
    view.XY->SetXMin(0);
    view.XY->SetXMax(1024);  // two seconds at 512 Hz
    const Timestamp t0 = a.acq_data.timestamp(0);
    EXPECT_EQ(view.lblGraphWidth->Caption(), "Width: 00:02.000");
    EXPECT_EQ(view.lblXMax->Caption(), "View: " + t0.time(":", true, ".") + " .. " +
                                           a.acq_data.timestamp(1024).time(":", true, "."));
    EXPECT_EQ(view.lblTimestamp->Caption(), "Event:   " + t0.date("-") + "     " + t0.time(":", true, "."));
    view.XY->SetYMax(2.5);
    EXPECT_EQ(view.lblYMax->Caption(), "2.500");
}

TEST(SignalView, TheStatusLineShowsEveryTimeWholeFoldingIntoTwoLinesWhenNarrow)
{
    // The narrowest view, the view beside both side panels at 800 pixels, and a wide one.
    for (const int width : {530, 597, 1400}) {
        SCOPED_TRACE(width);
        TframeXYGraph view;
        view.resize(width, 400);
        view.show();
        TVX_Event a = makeEvent();
        view.addData(a, false);
        view.XY->SetXMin(0);
        view.XY->SetXMax(1024);
        ui_test::ProcessEvents();
        ASSERT_EQ(view.width(), width);
        const std::vector<ui::TStaticText*> labels{view.lblGraphWidth, view.lblXMax, view.lblXGlobalMax,
                                                   view.lblTimestamp};
        int needed = 0;
        for (const ui::TStaticText* label : labels) {
            EXPECT_NE(label->Caption().find(':'), std::string::npos) << label->objectName().toStdString();
            needed += label->sizeHint().width();
        }
        ui_test::ExpectWhole(view, QList<QLabel*>(labels.begin(), labels.end()));
        // Two lines only where one cannot hold the four texts.
        const bool twoLines = view.lblXGlobalMax->y() > view.lblGraphWidth->y();
        EXPECT_EQ(twoLines, needed > width);
        EXPECT_EQ(view.lblXMax->y(), view.lblGraphWidth->y());
        EXPECT_EQ(view.lblTimestamp->y(), view.lblXGlobalMax->y());
    }
}

TEST(SignalView, YRangeFromTheDataAndTheLabelClicks)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    Recorder rec;
    rec.attach(view);
    view.lblYMinMouseUp(view.lblYMin, ui::mbLeft, 0, 0, 0);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"message TframeXYGraph::lblYMinMouseUp() No data"}));

    TVX_Event a = makeEvent();
    view.addData(a, false);
    // Offsets removed (Offs is on): the range of channel - offset at 0, over all channels.
    float hi = -1e30f;
    float lo = 1e30f;
    for (std::size_t i = 0; i < 3; ++i) {
        TVX_ACQ_Analogue_Data ch = a.acq_data.analogue_channel(i);
        hi = std::max(hi, ch.max(true));
        lo = std::min(lo, ch.min(true));
    }
    view.zoomYToData(false, false, true);
    EXPECT_FLOAT_EQ(static_cast<float>(view.XY->YMax()), hi + (hi - lo) * 0.05f);
    EXPECT_FLOAT_EQ(static_cast<float>(view.XY->YMin()), lo - (hi - lo) * 0.05f);

    for (std::size_t i = 0; i < 3; ++i)
        view.channelBoxes[i]->setChecked(false);
    view.XY->SetYMax(1);
    view.XY->SetYMin(-1);
    view.zoomYToData(false, false, true);
    EXPECT_EQ(view.XY->YMax(), 1);

    view.lblYMinMouseUp(view.lblYMin, ui::mbLeft, 0, 0, 0);
    view.lblYMinMouseUp(view.lblYMin, ui::mbLeft, 0, 0, 0);
    EXPECT_EQ(view.XY->YMax(), 4);
    EXPECT_EQ(view.XY->YMin(), -4);
    view.lblYMinMouseUp(view.lblYMin, ui::mbMiddle, 0, 0, 0);
    EXPECT_EQ(rec.calls.back(), "message TframeXYGraph::lblYMinMouseUp() Invalid key(s) pressed");
    view.lblYMinMouseUp(view.lblYMin, ui::mbRight, 0, 0, 0);
    EXPECT_FLOAT_EQ(static_cast<float>(view.XY->YMax()), 10.24f);
}

TEST(SignalView, AxleBarsByLaneAndOverload)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    TVX_Event a = makeEvent();
    a.weighed_vehicles.at(0).axles.at(0).corrected_weight = 100;
    a.weighed_vehicles.at(0).axles.at(1).corrected_weight = 50;
    a.weighed_vehicles.at(1).lane = 5;  // colours of lane index 1
    a.weighed_vehicles.at(1).flags = 0x400000;
    a.weighed_vehicles.at(1).axles.at(0).corrected_weight = 100;
    a.weighed_vehicles.at(1).axles.at(1).corrected_weight = 100;
    view.addData(a, false);
    view.setAxleColors({{ui::clRed, ui::clMaroon}, {ui::clYellow, ui::clOlive},
                        {ui::clLime, ui::clGreen}, {ui::clAqua, ui::clTeal}});
    view.XY->SetYMin(-10);
    view.XY->SetYMax(10);
    view.setAxleMode(true);
    view.redraw();
    TXYMultiGraph& g = *view.XY;
    const TVX_Vehicle& v0 = a.weighed_vehicles[0];
    const TVX_Vehicle& v1 = a.weighed_vehicles[1];
    auto barAt = [&](const TVX_Axle& axle, double y) {
        return g.Canvas().Pixel(g.XToPixel(axle.reference_position()), g.YToPixel(y));
    };
    EXPECT_EQ(barAt(v0.axles[0], 4.8), ui::clRed);   // tallest: half the top value
    EXPECT_NE(barAt(v0.axles[0], 5.3), ui::clRed);
    EXPECT_EQ(barAt(v0.axles[1], 2.3), ui::clRed);   // half as heavy, half as tall
    EXPECT_NE(barAt(v0.axles[1], 2.8), ui::clRed);
    EXPECT_EQ(barAt(v1.axles[1], 4.8), ui::clOlive);  // lane 5 mod 4, overloaded by flag
    // A table of another shape is ignored.
    view.setAxleColors({{ui::clRed}});
    EXPECT_EQ(view.axleColors[1][1], ui::clOlive);
}

TEST(SignalView, CrossSectionDrawnTwiceIsGone)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    TVX_Event a = makeEvent();
    view.addData(a, false);
    view.chkXSectionClick(view.btnXS);
    ASSERT_EQ(view.btnXS->Tag, 1);
    EXPECT_EQ(view.crossSectionRanges.size(), 3u);
    const QImage before = view.XS->Graphic().Image().copy();
    view.drawCrossSection(700);
    EXPECT_NE(view.XS->Graphic().Image(), before);
    view.drawCrossSection(700);
    EXPECT_EQ(view.XS->Graphic().Image(), before);
}

// Each channel's range bar in the cross-section: the row of channel g holds
// pixels of the channel's colour.
void expectRangeBars(TframeXYGraph& view)
{
    TXYMultiGraph& xs = *view.XS;
    ASSERT_EQ(view.crossSectionRanges.size(), 3u);
    for (const auto& [g, range] : view.crossSectionRanges) {
        const ui::TColor color = view.channelBoxes.at(g)->Font.Color;
        const int y = xs.YToPixel(static_cast<double>(g));
        int found = 0;
        for (int x = 0; x < xs.Graphic().Width(); ++x)
            found += xs.Canvas().Pixel(x, y) == color ? 1 : 0;
        EXPECT_GT(found, 0) << "channel " << g << " at row " << y;
    }
}

// Veh and Info change the height of the area beside the bars: the
// cross-section there is drawn again with the graph, its range bars as they
// were.
TEST(SignalView, TheCrossSectionKeepsItsRangeBarsWhenVehOrInfoIsToggled)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    view.resize(1000, 400);  // wide enough for the status line in one row
    view.show();
    TVX_Event a = makeEvent();
    view.addData(a, false);
    view.chkXSectionClick(view.btnXS);
    ui_test::ProcessEvents();
    ASSERT_EQ(view.btnXS->Tag, 1);
    expectRangeBars(view);
    const QImage before = ui_test::Grab(*view.XS);
    for (ui::TSpeedButton* button : {view.btnVeh, view.btnInfo}) {
        SCOPED_TRACE(button->objectName().toStdString());
        const int height = view.XS->height();
        button->click();
        ui_test::ProcessEvents();
        ASSERT_GT(view.XS->height(), height);  // the area did grow
        expectRangeBars(view);
        button->click();
        ui_test::ProcessEvents();
        ASSERT_EQ(view.XS->height(), height);
        expectRangeBars(view);
        EXPECT_EQ(ui_test::Grab(*view.XS), before);
    }
}

// Strd sets the fonts of both mode buttons; the Live button, disabled
// without a live feed, must keep looking disabled.
TEST(SignalView, TheDisabledLiveButtonStaysGreyWhenStrdIsClicked)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    view.resize(700, 400);
    view.show();
    TVX_Event a = makeEvent();
    view.addData(a, false);
    ui_test::ProcessEvents();
    ASSERT_FALSE(view.btnLive->isEnabled());
    const QImage before = ui_test::Grab(*view.btnLive);
    view.btnStored->click();
    ui_test::ProcessEvents();
    EXPECT_EQ(ui_test::Grab(*view.btnLive), before);
    const QPalette shown = view.btnLive->palette();
    EXPECT_EQ(shown.color(QPalette::Disabled, QPalette::ButtonText),
              QApplication::palette(view.btnLive).color(QPalette::Disabled, QPalette::ButtonText));
    // Its active colour is still the one Strd gave it, for when it is enabled.
    EXPECT_EQ(shown.color(QPalette::Active, QPalette::ButtonText), ui::ToQColor(ui::clWindowText));
    // Nor does any other button of the bar change its look.
    for (ui::TSpeedButton* neighbour : {view.btnStored, view.btnXS, view.btnEmph, view.btnXS, view.btnEmph}) {
        neighbour->click();
        ui_test::ProcessEvents();
        EXPECT_EQ(ui_test::Grab(*view.btnLive), before) << neighbour->objectName().toStdString();
    }
}

TEST(SignalView, OffsetsComeFromTheStartOfTheView)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    TVX_Event a = makeEvent();
    a.acq_data.analogue_channel(0).set_offset(1000, -20.0f);
    view.addData(a, false);
    for (std::size_t i = 1; i < view.channelBoxes.size(); ++i)
        view.channelBoxes[i]->setChecked(false);
    view.viewWidth = 400;
    view.updateScrollBars(false, 1200);  // the offset map says -20 from sample 1000
    EXPECT_EQ(view.XY->XMin(), 1200);
    view.XY->SetYMin(-30);
    view.XY->SetYMax(30);
    view.redraw();
    const TVX_ACQ_Analogue_Data& ch = a.acq_data.analogue_channel(0);
    TXYMultiGraph& g = *view.XY;
    const int x = g.XToPixel(1300);
    EXPECT_EQ(g.Canvas().Pixel(x, g.YToPixel(ch[1300] + 20.0f)), view.channelPalette[0]);
    EXPECT_NE(g.Canvas().Pixel(x, g.YToPixel(ch[1300] - 1.0f)), view.channelPalette[0]);
}

}  // namespace

namespace {

TEST(SignalView, JoiningIncompatibleFramesLeavesThemAsTheyWere)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    TVX_Event a = makeEvent(1, 1700000000);
    TVX_Event b = makeEvent(2, 1700000100);
    b.acq_data.add_analogue_channels(1);  // another channel count cannot be appended
    view.addData(a, false);
    view.addData(b, false);
    TVX_Event* first = view.frames[0].first;
    services->answers = {ui::mrOk};
    view.lblFrameDblClick(view.lblFrame);
    ASSERT_EQ(view.frames.size(), 2u);
    EXPECT_EQ(view.frames[0].first, first);
    ASSERT_EQ(services->messages.size(), 2u);
    EXPECT_EQ(services->messages[1].text, "Sorry, there's incompatible data in frames.\nCannot join frames!");
}

// With one frame as with several: the bar's hint offers Delete.
TEST(SignalView, DeleteOnTheFrameBarClearsAfterConfirmation)
{
    for (const std::size_t count : {2u, 1u}) {
        SCOPED_TRACE(std::to_string(count) + " frames");
        ui_test::ScopedRecording services;
        TframeXYGraph view;
        TVX_Event a = makeEvent();
        view.addData(a, false);
        if (count == 2)
            view.addData(makeEvent(2, 1700000100), false);
        ASSERT_EQ(view.frames.size(), count);
        if (!ui_test::Activate(view)) GTEST_SKIP() << "this display activates no windows";
        ASSERT_TRUE(view.sbFrame->isEnabled());
        ASSERT_TRUE(ui_test::TabTo(*view.sbFrame));
        services->answers = {ui::mrCancel};
        ui_test::KeyToFocus(Qt::Key_Delete);
        EXPECT_EQ(view.frames.size(), count);
        ASSERT_EQ(services->messages.size(), 1u);
        EXPECT_EQ(services->messages.back().text, "Delete all data from Signals");
        // Reached by a click on its handle, the same.
        view.cboxView->setFocus();
        ui_test::Click(*view.sbFrame, ui_test::HandleOf(*view.sbFrame));
        ASSERT_EQ(QApplication::focusWidget(), view.sbFrame);
        // The owner keeps the frames' changes first; where it cannot, the view stays.
        int asked = 0;
        bool kept = false;
        view.OnClearing = [&](ui::TObject*) {
            ++asked;
            return kept;
        };
        services->answers = {ui::mrOk};
        ui_test::KeyToFocus(Qt::Key_Delete);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(view.frames.size(), count);
        kept = true;
        services->answers = {ui::mrOk};
        ui_test::KeyToFocus(Qt::Key_Delete);
        EXPECT_EQ(asked, 2);
        EXPECT_TRUE(view.frames.empty());
        ASSERT_EQ(services->messages.size(), 3u);
        EXPECT_EQ(services->messages.back().text, "Delete all data from Signals");
        // Nothing left to delete: no stop.
        EXPECT_FALSE(view.sbFrame->isEnabled());
    }
}

TEST(SignalView, ViewsOutsideWeighingLeaveAxleMode)
{
    WeighingView weighing(true);
    TframeXYGraph& view = weighing.view;
    ASSERT_TRUE(view.axleMode());
    view.cboxView->SetItemIndex(1);  // "logical"
    view.cboxViewChange(view.cboxView);
    EXPECT_EQ(view.cboxView->Text(), "logical");
    EXPECT_EQ(view.shownData, &view.current_event()->diag_data.at("logical"));
    EXPECT_FALSE(view.axleMode());
    EXPECT_FALSE(view.btnAxleMode->isVisibleTo(&view));
    EXPECT_EQ(view.actAdj->State, ui::asSuspended);
}

TEST(SignalView, WidthLabelClickZoomsToTheBridgeOrTheWholeSignal)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    TVX_Event a = makeEvent();
    view.addData(a, false);
    view.lblGraphWidthMouseUp(view.lblGraphWidth, ui::mbLeft, 0, 0, 0);
    EXPECT_EQ(view.XY->XMin(), 249);
    EXPECT_EQ(view.XY->XMax(), 951);
    view.lblGraphWidthMouseUp(view.lblGraphWidth, ui::mbRight, 0, 0, 0);
    EXPECT_EQ(view.XY->XMin(), 0);
    EXPECT_EQ(view.XY->XMax(), 2000);
}

// What pointing at a control shows: the tool tip the hover brings up.
std::string hoverText(QWidget& control)
{
    const QPoint centre = control.rect().center();
    QHelpEvent hover(QEvent::ToolTip, centre, control.mapToGlobal(centre));
    QCoreApplication::sendEvent(&control, &hover);
    const std::string shown = QToolTip::isVisible() ? QToolTip::text().toStdString() : "";
    QToolTip::hideText();
    return shown;
}

// Every button and check box of the bar, found as the bar holds them (those
// only a weighing view shows included), says on hover what it is for, and at
// length where the window shows long hints.
TEST(SignalView, EveryControlOfTheBarHasAHoverHint)
{
    WeighingView weighing(false);
    TframeXYGraph& view = weighing.view;
    const auto* bar = view.findChild<QWidget*>("toolbar");
    ASSERT_NE(bar, nullptr);
    const auto controls = bar->findChildren<QAbstractButton*>();
    ASSERT_GE(controls.size(), 13);
    for (QAbstractButton* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString() + " " + control->text().toStdString());
        const std::string hint = control->property("tvxHint").toString().toStdString();
        EXPECT_FALSE(ui::GetShortHint(hint).empty());
        EXPECT_FALSE(ui::GetLongHint(hint).empty());
        EXPECT_EQ(hoverText(*control), ui::GetShortHint(hint));
    }
}

// The hints the form was given keep their words: the frame bar's, the width
// label's and the graph's in either mode, and the channel boxes'.
TEST(SignalView, GivenHintsKeepTheirWords)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    TVX_Event a = makeEvent();
    a.acq_data.analogue_channel(2).set_label("bending 3");
    view.addData(a, false);
    view.btnStoredClick(view.btnStored);
    const std::string storedWidth = view.lblGraphWidth->Hint();
    const std::string storedGraph = view.XY->property("tvxHint").toString().toStdString();
    view.btnLiveClick(view.btnLive);
    const std::string liveWidth = view.lblGraphWidth->Hint();
    const std::string liveGraph = view.XY->property("tvxHint").toString().toStdString();
    view.btnStoredClick(view.btnStored);
    const auto boxHint = [&](std::size_t i) { return view.channelBoxes.at(i)->property("tvxHint").toString().toStdString(); };
    const std::pair<std::string, std::string> cases[] = {
        {view.sbFrame->Hint(), "|Use Left/Right arrow, Page Up, Page Down, Home and End keys to navigate; "
                               "use Delete key to delete all data"},
        {storedWidth, "Width of data in view|Click: Left..zoom to on-bridge portion in 'weigh' or 'il', "
                      "Right..full signal"},
        {storedGraph, "|Click: Left..measure, Right..set range"},
        {liveWidth, "Width of data in view|Click: Left..zoom out, Right..zoom in, Ctrl-Right..reset zoom"},
        {liveGraph, "|Use 'Stored' mode to measure and zoom"},
        {boxHint(0), "w1 s11|Click: Left..toggle one, Right..toggle all; Ctrl-Right..filter; Alt-right..FFT"},
        {boxHint(2), "bending 3|Click: Left..toggle one, Right..toggle all; Ctrl-Right..filter; Alt-right..FFT"},
        {boxHint(3), "axle11|Left click to toggle; Right click to check/uncheck all; Alt-Right click to filter"},
    };
    for (const auto& [hint, given] : cases)
        EXPECT_EQ(hint, given);
}

// The Axle button switches axle mode both ways, and every letter the view
// takes while the cursor is on the graph is one its hover hint names, and
// no other.
TEST(SignalView, TheAxleButtonTogglesAxleModeAndItsHintNamesTheKeys)
{
    WeighingView weighing(false);
    TframeXYGraph& view = weighing.view;
    ASSERT_TRUE(view.axleMode());
    view.btnAxleMode->click();
    EXPECT_FALSE(view.axleMode());
    EXPECT_EQ(view.actAdj->State, ui::asSuspended);
    view.btnAxleMode->click();
    EXPECT_TRUE(view.axleMode());
    EXPECT_EQ(view.actAdj->State, ui::asNormal);

    const QString hover = QString::fromStdString(ui::GetShortHint(view.btnAxleMode->Hint()));
    view.XYCoordsValid(view.XY);
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        char key = letter;
        view.handleKeyPress(key);
        const bool named = hover.contains(QRegularExpression(QString("[:,]\\s") + letter + " "));
        EXPECT_EQ(key == 0, named) << letter;
    }
    const std::string undo = view.btnAdjUndo->Hint();
    for (ui::TAction* action : view.actAdj->Actions()) {
        if (action->Name() == "actAdjUndo") {
            EXPECT_NE(undo.find(action->shortcut().toString().toStdString()), std::string::npos);
        }
    }
}

TEST(SignalView, MoreChannelsThanGraphsGetBoxesAndOneLogEntry)
{
    ComponentLog log;
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    TVX_Event a(TVX_ACQ_Data(512, 1100, 0, 64, 1));
    a.acq_data.set_timestamp(0, Timestamp(1700000000, 0), 3600);
    TVX_Event b(a);
    b.acq_data.set_timestamp(0, Timestamp(1700000100, 0), 3600);
    view.addData(a, false);
    view.addData(b, false);
    view.sbFrame->SetPosition(1);
    EXPECT_EQ(view.channelBoxes.size(), 1100u);
    EXPECT_EQ(view.XY->GetNGraphs(), 1024);
    const auto reports = log.Reports();
    ASSERT_EQ(reports.size(), 2u);  // once for each graph, XY and XS
    EXPECT_EQ(reports[0].rfind("[E::TXYMultiGraph.SetNGraphs] ", 0), 0u);
}

// Emptied (a site opened anew), the view is as a new one: no vehicle in its
// bar, nothing to scroll in the channel list or along the time, and no
// cursor read-out left from the pointer on the event before (whose letters
// the view would go on taking for axle edits).
TEST(SignalView, EmptyingItLeavesNothingToScrollOrDescribe)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    view.resize(900, 400);
    view.show();
    // Longer than the 5120 samples a view first spans.
    TVX_Event a(TVX_ACQ_Data(512, 40, 0, 8000, 1));
    a.acq_data.set_timestamp(0, Timestamp(1700000000, 0), 3600);
    view.addData(a, false);
    ui_test::ProcessEvents();
    const QScrollBar* channels = view.ScrollBox1->verticalScrollBar();
    ASSERT_GT(channels->maximum(), 0) << "40 channels outgrow the list";
    view.ScrollBox1->SetVertPosition(channels->maximum());
    ASSERT_TRUE(view.sbX->isEnabled());
    view.sbX->SetPosition(view.sbX->Max() / 2);
    view.lblVeh->SetCaption("08:46:23.668 ln:2");
    view.XYCoordsValid(view.XY);  // the pointer on the graph
    ASSERT_TRUE(view.lblX->isVisible());

    view.clear();
    ui_test::ProcessEvents();
    EXPECT_EQ(view.lblVeh->Caption(), "No vehicles");
    EXPECT_FALSE(view.lblX->isVisible());
    EXPECT_FALSE(view.lblY->isVisible());
    char key = 'a';
    view.handleKeyPress(key);
    EXPECT_EQ(key, 'a') << "a letter taken with nothing shown";
    EXPECT_EQ(channels->maximum(), 0);
    EXPECT_EQ(channels->value(), 0);
    EXPECT_EQ(view.ScrollBox1->horizontalScrollBar()->maximum(), 0);
    EXPECT_FALSE(view.sbX->isEnabled());
    EXPECT_EQ(view.sbX->Position(), 0);

    // The next event fills them again.
    view.addData(a, false);
    ui_test::ProcessEvents();
    EXPECT_GT(channels->maximum(), 0);
    EXPECT_TRUE(view.sbX->isEnabled());
}

}  // namespace

}  // namespace signal_view_test
