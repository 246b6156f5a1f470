/*
 * Tests the signal view's channel check boxes: a right click toggling every box, the filter
 * dialogue with one dialogue per view, the spectrum form opened by Alt+right, and the emphasis
 * that hover brings. The BoxView fixture shows a view holding two frames of the same scenario. Its
 * helpers read each box's checked state, and also the state stored for the view currently picked
 * in cboxView. A modal dialogue is answered by a zero-delay timer that is queued before the click
 * that opens it, because the click only returns once the dialogue has closed.
 */
#include "frames/tolvex_f_framexygraph.h"

#include "frames/tolvex_f_fft_filter.h"
#include "frames/tolvex_f_xygraphchannelselection.h"
#include "support/event_synth.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace signal_view_boxes_test {

namespace {

// Three analogue channels with offsets (one car crossing) and two digital
// channels: boxes "A01: s111", "A02: s112", "A03: sum", "D04: axle1",
// "D05: trigger".
event_synth::Scenario scenario()
{
    event_synth::Scenario s;
    s.samples = 1024;
    s.line = event_synth::line_of(event_synth::default_il(0, 30));
    s.channels = event_synth::channels(3, {1.0f, -2.0f, 0.5f}, {1.0f, 0.5f, 2.0f});
    s.channels[0].name = "s111";
    s.channels[1].name = "s112";
    s.channels[2].name = "sum";
    s.vehicles = {{0, 20, 200, {3}, {50, 50}, 10, "11"}};
    return s;
}

// Builds the scenario's event at a start given in seconds and sets its block number. It then
// appends two digital channels after the analogue ones; d is the index of the first of them. Only
// that first channel gets a pulse, from 200 to 210.
TVX_Event makeEvent(int32_t block, uint32_t start)
{
    event_synth::Scenario s = scenario();
    s.start = Timestamp(static_cast<int32_t>(start), 0);
    TVX_Event e = event_synth::make_event(s);
    e.acq_data.set_block_number(block);
    const std::size_t d = e.acq_data.add_digital_channels(2);
    e.acq_data.digital_channel(d).set_name("axle11");
    e.acq_data.digital_channel(d).intervals().insert(Intrvl<float>(200, 210));
    e.acq_data.digital_channel(d + 1).set_name("trigger");
    return e;
}

// Members are built in the order they are declared, so the recording services exist before the
// view is made and outlive it when the fixture is destroyed.
struct BoxView
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    // Each OnMessage call is stored as "origin text". The tests expect this to stay empty unless
    // the view refuses an action.
    std::vector<std::string> messages;

    BoxView()
    {
        view.OnMessage = [this](ui::TObject*, const std::string& o, const std::string& t) {
            messages.push_back(o + " " + t);
        };
        view.resize(900, 300);
        view.show();
        // Two events 100 s apart make two frames, so a test can move sbFrame to the second one and
        // check what carries over.
        TVX_Event a = makeEvent(1, 1700000000);
        TVX_Event b = makeEvent(2, 1700000100);
        view.addData(a, false);
        view.addData(b, false);
        ui_test::ProcessEvents();
    }
    // at() throws on an index past the boxes, so a missing box fails the test instead of reading
    // out of range.
    TGraphicCheckBox* box(std::size_t i) { return view.channelBoxes.at(i); }
    std::vector<bool> states()
    {
        std::vector<bool> s;
        for (TGraphicCheckBox* b : view.channelBoxes)
            s.push_back(b->checked());
        return s;
    }
    // These are the states the view keeps per view entry, keyed by box. at() throws for a box with
    // no stored state, so a missing entry cannot pass unnoticed.
    std::vector<bool> stored()
    {
        std::vector<bool> s;
        for (TGraphicCheckBox* b : view.channelBoxes)
            s.push_back(view.viewChannelStates[view.cboxView->ItemIndex()].at(b));
        return s;
    }
    void rightClick(QWidget* on, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(on, Qt::RightButton, modifiers, QPoint(20, 6));
    }
    // channelFilters is keyed by the view name shown in cboxView, which gives each view its own
    // dialogue. at() throws if no dialogue has been made for that view yet.
    TfrmXYGraphChannelSelection* filter() { return view.channelFilters.at(view.cboxView->Text()); }
    // Ctrl+right on a box with the dialogue answered by `answer`, which
    // gets the shown dialogue and ends it.
    void filterWith(const std::function<void(TfrmXYGraphChannelSelection&)>& answer)
    {
        // The timer fires inside the dialogue's modal loop. It has to be queued before rightClick,
        // because rightClick does not return until the answer has closed the dialogue.
        QTimer::singleShot(0, &view, [this, answer] {
            auto* d = dynamic_cast<TfrmXYGraphChannelSelection*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            answer(*d);
        });
        rightClick(box(0), Qt::ControlModifier);
    }
};

// There are five boxes, A01 to A03 and D04 to D05, so these are the all-checked and all-unchecked
// states.
const std::vector<bool> kAll(5, true);
const std::vector<bool> kNone(5, false);

TEST(SignalViewBoxes, RightClickChecksTheUncheckedOrElseUnchecksAll)
{
    // Trace: every box starts checked, so a right click unchecks all of them. The next right click
    // checks all. One box unchecked by a left click is enough for a right click to check
    // everything again.
    BoxView f;
    ASSERT_EQ(f.view.channelBoxes.size(), 5u);
    EXPECT_EQ(f.box(0)->Caption(), "A01: s111");
    EXPECT_EQ(f.box(4)->Caption(), "D05: trigger");
    EXPECT_EQ(f.states(), kAll);
    f.rightClick(f.box(1));
    EXPECT_EQ(f.states(), kNone);
    EXPECT_EQ(f.stored(), kNone);
    f.rightClick(f.box(3));
    EXPECT_EQ(f.states(), kAll);
    // One unchecked box is enough for the next right click to check.
    QTest::mouseClick(f.box(2), Qt::LeftButton, {}, QPoint(5, 6));
    EXPECT_EQ(f.states(), (std::vector<bool>{true, true, false, true, true}));
    f.rightClick(f.view.ScrollBox1->viewport());  // below the boxes
    EXPECT_EQ(f.states(), kAll);
    EXPECT_EQ(f.stored(), kAll);
    // The states are the view's: the next frame shows them.
    f.rightClick(f.box(0));
    // Moving to the second frame shows the same unchecked states, so the states belong to the view
    // and not to the frame.
    f.view.sbFrame->SetPosition(1);
    EXPECT_EQ(f.states(), kNone);
    EXPECT_TRUE(f.messages.empty());
}

// This view is never shown, so the mouse handler is called directly with ui::mbRight. Clearing
// channel 1's samples makes its box an empty channel.
TEST(SignalViewBoxes, AnEmptyChannelsBoxIsLeftOutOfTheTools)
{
    ui_test::ScopedRecording services;
    TframeXYGraph view;
    TVX_Event e = makeEvent(1, 1700000000);
    e.acq_data.analogue_channel(1).clear();
    view.addData(e, false);
    ASSERT_TRUE(view.channelBoxes[1]->emptyChannel());
    view.channelBoxes[1]->setChecked(false);
    view.CheckBox1MouseUp(view.channelBoxes[1], ui::mbRight, 0, 5, 5);  // from the empty box: nothing
    EXPECT_TRUE(view.channelBoxes[0]->checked());
    // The empty box does not count as unchecked, so this unchecks ...
    view.CheckBox1MouseUp(view.channelBoxes[0], ui::mbRight, 0, 5, 5);
    for (std::size_t i : {0u, 2u, 3u, 4u})
        EXPECT_FALSE(view.channelBoxes[i]->checked()) << i;
    // ... and this checks every box but the empty one.
    view.CheckBox1MouseUp(view.channelBoxes[0], ui::mbRight, 0, 5, 5);
    EXPECT_FALSE(view.channelBoxes[1]->checked());
    for (std::size_t i : {0u, 2u, 3u, 4u})
        EXPECT_TRUE(view.channelBoxes[i]->checked()) << i;
}

TEST(SignalViewBoxes, TheFilterDialogueTicksTheMatchesAndOutlivesFrameChanges)
{
    // Preset 3 is expected to tick boxes 0, 3 and 4 and leave 1 and 2 unticked. The names the
    // dialogue offers are the box captions, in box order.
    BoxView f;
    std::vector<std::string> offered;
    f.filterWith([&](TfrmXYGraphChannelSelection& d) {
        offered = d.channelNames;
        EXPECT_EQ(d.windowTitle().toStdString(), "acqdata channel selection");
        d.radiogroupSelect->SetItemIndex(3);  // "Strip &1 && digital": \d.1|D
        d.btnOk->Click();
    });
    EXPECT_EQ(offered, (std::vector<std::string>{"A01: s111", "A02: s112", "A03: sum", "D04: axle1", "D05: trigger"}));
    const std::vector<bool> strip1{true, false, false, true, true};
    EXPECT_EQ(f.states(), strip1);
    EXPECT_EQ(f.stored(), strip1);

    // Toggling all is no hand toggle: the next frame filters again.
    f.rightClick(f.box(0));
    EXPECT_EQ(f.states(), kAll);
    f.view.sbFrame->SetPosition(1);
    EXPECT_EQ(f.states(), strip1);
    // The picture shows the filtered channels: channel 2 (red) is not drawn.
    const QImage shown = ui_test::Grab(*f.view.XY);
    // Counts the pixels drawn exactly in clRed across the whole grabbed graph; a single one fails
    // the test.
    int red = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            red += ui_test::PixelAt(shown, x, y) == ui::clRed;
    EXPECT_EQ(red, 0);

    // A box toggled by hand resets the dialogue, which then stops filtering.
    QTest::mouseClick(f.box(1), Qt::LeftButton, {}, QPoint(5, 6));
    // The hand toggle reset the dialogue's preset index to 0 and emptied its expression field.
    EXPECT_EQ(f.filter()->presetIndex, 0);
    EXPECT_EQ(f.filter()->edtFilter->Text(), "");
    f.rightClick(f.box(0));
    EXPECT_EQ(f.states(), kAll);
    f.view.sbFrame->SetPosition(0);
    EXPECT_EQ(f.states(), kAll);
    // Opening it again starts from "No filter".
    f.filterWith([](TfrmXYGraphChannelSelection& d) {
        EXPECT_EQ(d.radiogroupSelect->ItemIndex(), 0);
        d.btnCancel->Click();
    });
}

TEST(SignalViewBoxes, FilterDialogueOkTicksByTheExpressionAndCancelChangesNothing)
{
    // A pattern that does not compile lists no channels, and OK then unchecks every box. Cancel
    // after choosing preset 7 leaves them as they were. Preset 0 lists all five and checks them
    // all.
    BoxView f;
    f.filterWith([](TfrmXYGraphChannelSelection& d) {
        d.radiogroupSelect->SetItemIndex(1);
        d.edtFilter->SetText("(s|");  // does not compile
        EXPECT_EQ(d.memoChannels->toPlainText().toStdString(), "");
        d.btnOk->Click();
    });
    EXPECT_EQ(f.states(), kNone);
    f.filterWith([](TfrmXYGraphChannelSelection& d) {
        d.radiogroupSelect->SetItemIndex(7);
        QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(f.states(), kNone);
    f.filterWith([](TfrmXYGraphChannelSelection& d) {
        d.radiogroupSelect->SetItemIndex(0);  // "No filter"
        EXPECT_EQ(d.memoChannels->LineCount(), 5);
        d.btnOk->Click();
    });
    EXPECT_EQ(f.states(), kAll);
    EXPECT_EQ(f.stored(), kAll);
    ASSERT_EQ(f.view.channelFilters.size(), 1u);  // one dialogue for the view
    // Another view has a dialogue of its own.
    f.view.cboxView->SetItemIndex(1);
    f.view.cboxViewChange(f.view.cboxView);
    f.filterWith([](TfrmXYGraphChannelSelection& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "logical channel selection");
        d.btnCancel->Click();
    });
    EXPECT_EQ(f.view.channelFilters.size(), 2u);
}

TEST(SignalViewBoxes, AltRightClickShowsTheSpectrumOfTheCheckedAnalogueSum)
{
    BoxView f;
    // Builds the expected signal: the samples of channels 0 and 2 with each channel's offset taken
    // off, summed sample by sample.
    const event_synth::Scenario s = scenario();
    QTest::mouseClick(f.box(1), Qt::LeftButton, {}, QPoint(5, 6));  // s112 off
    // With Offs on the offsets go; channel 0 and 2 remain.
    std::vector<float> want(s.samples);
    for (std::size_t c : {0u, 2u}) {
        const std::vector<float> v = event_synth::channel_samples(s, s.channels[c], c);
        for (std::size_t i = 0; i < want.size(); ++i)
            want[i] += v[i] - s.channels[c].offset;
    }
    std::vector<float> got;
    unsigned rate = 0;
    // The form is modal, so it is read and then closed with Escape from inside its own loop,
    // before the Alt+right click returns.
    QTimer::singleShot(0, &f.view, [&] {
        auto* form = dynamic_cast<TframeFFTFilter*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        got = form->signal;
        rate = form->samplingRate;
        EXPECT_FALSE(form->filtered.empty());
        QTest::keyClick(form, Qt::Key_Escape);
    });
    f.rightClick(f.box(0), Qt::AltModifier);
    EXPECT_EQ(rate, 512u);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-4) << i;
    ui_test::ProcessEvents();
    // After pending events run, no spectrum form is left among the view's children, so the form
    // closed by Escape is not kept.
    EXPECT_TRUE(f.view.findChildren<TframeFFTFilter*>().isEmpty());
    EXPECT_TRUE(f.messages.empty());
}

// With only the digital boxes checked there is no analogue sum. The view is expected to report "No
// data", beep once and make no form.
TEST(SignalViewBoxes, AltRightClickWithoutAnAnalogueSumRefusesAndMakesNoForm)
{
    BoxView f;
    // Should a form be shown after all, it is closed rather than left waiting.
    bool shown = false;
    // Polls every 10 ms and closes any modal widget it finds, so an unexpected form fails the test
    // instead of blocking it.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            shown = true;
            w->close();
        }
    });
    guard.start(10);
    for (std::size_t i : {0u, 1u, 2u})
        QTest::mouseClick(f.box(i), Qt::LeftButton, {}, QPoint(5, 6));
    f.rightClick(f.box(3), Qt::AltModifier);  // the digital boxes stay checked
    EXPECT_FALSE(shown);
    EXPECT_EQ(f.messages, std::vector<std::string>{"TframeXYGraph::CheckBox1MouseUp() No data"});
    EXPECT_EQ(f.services->beeps, 1);
    EXPECT_TRUE(f.view.findChildren<TframeFFTFilter*>().isEmpty());
}

TEST(SignalViewBoxes, EmphasisWidensAHoveredChannelWhileEmpIsOn)
{
    // Enter and leave events are sent straight to the box. The hovered channel's line widens to 5
    // only while btnEmph's Tag is 1, and the other lines stay at 1.
    BoxView f;
    auto enter = [](QWidget* w) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(w, &event);
    };
    auto leave = [](QWidget* w) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(w, &event);
    };
    enter(f.box(1));
    EXPECT_FALSE(f.box(1)->highlighted());  // Emp off
    EXPECT_EQ(f.view.XY->GetLineWidth(1), 1);
    leave(f.box(1));
    f.view.btnEmph->Click();
    ASSERT_EQ(f.view.btnEmph->Tag, 1);
    enter(f.box(1));
    EXPECT_TRUE(f.box(1)->highlighted());
    EXPECT_EQ(f.view.XY->GetLineWidth(1), 5);
    EXPECT_EQ(f.view.XY->GetLineWidth(0), 1);
    leave(f.box(1));
    EXPECT_FALSE(f.box(1)->highlighted());
    EXPECT_EQ(f.view.XY->GetLineWidth(1), 1);
}

}  // namespace

}  // namespace signal_view_boxes_test
