// What a new user sees on the demo site, driven through the real window: the
// selection follows the chosen vehicle, the signal view shows only its own
// event, the info panel its current values, every unsaved edit marks the
// caption, the data span runs forwards, a bad day file says why, the plot
// stays put under the pointer, after Reopen the view's bar and the list's
// sort are what they look, the no-event note goes with the choice, and a
// filter applied by Enter leaves a pending axle edit pending.
#include "tests/src/demo_session.h"

#include "components/tolvex_d_vehicle_info.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_log_view.h"
#include "platform/ui/ui_help.h"
#include "platform/ui/ui_forms.h"
#include "support/ui/ui_harness.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "utils/convert.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvex_d_demo_views_test {

namespace {

using tolvex_d_test::DemoSession;
using tolvex_d_test::DemoWindowSuite;
using tolvex_d_test::key_of;
using tolvex_d_test::VehicleKey;

// One demo site for every test; each opens a new window on it.
class DemoViews : public DemoWindowSuite {
protected:
    // The event time of the signal view's shown event; nullopt for none.
    std::optional<Timestamp> shownEventTime() {
        try {
            return view().current_event()->timestamp();
        } catch (const std::out_of_range&) {
            return std::nullopt;
        }
    }
    const TVX_Vehicle* withoutEvent() const {
        for (const TVX_Vehicle* v : session_->list().shown)
            if (!DemoSession::has_live_event(*v)) return v;
        return nullptr;
    }
    std::vector<VehicleKey> selectedKeys() {
        std::vector<VehicleKey> keys;
        for (const TVX_Vehicle* v : list().selectedVehicles()) keys.push_back(key_of(*v));
        return keys;
    }
    bool hasCaptionMark() { return form().windowTitle().toStdString().find("CHANGED") != std::string::npos; }

};

bool operator==(const VehicleKey& a, const VehicleKey& b) { return a.ms == b.ms && a.lane == b.lane; }

// Column numbers of the list.
constexpr int kTime = 1, kLane = 2, kCls = 3, kGvw = 8;

TEST_F(DemoViews, SortingFilteringAndJoiningKeepTheChosenVehicleSelectedNotItsRowNumber) {
    // A vehicle with its event, not the first of any order.
    const std::vector<const TVX_Vehicle*> candidates = withEvents();
    ASSERT_GT(candidates.size(), 4u);
    const TVX_Vehicle& chosen = *candidates[candidates.size() / 2];
    const VehicleKey key = key_of(chosen);
    const Timestamp eventTime = decrypt_timestamp(chosen.event_ts);
    const int32_t lane = chosen.lane;
    const uint32_t subclass = chosen.subclass;
    clickRow(key);
    ASSERT_TRUE(session().selected_and_in_view(key));
    ASSERT_EQ(shownEventTime(), eventTime);

    std::set<int> rowsSeen;
    const auto expectStillChosen = [&](const std::string& step) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(session().selected_and_in_view(key));
        EXPECT_EQ(shownEventTime(), eventTime);
        if (list().ListView1->SelCount() == 1) rowsSeen.insert(list().ListView1->Selected());
    };
    for (const int column : {kGvw, kGvw, kLane, kLane, kTime, kTime}) {
        clickHeading(column);
        expectStillChosen("sorted by column " + std::to_string(column) + (list().sortDescending ? " down" : " up"));
    }
    // The sorts did move its row: the rows' numbers alone would have lost it.
    EXPECT_GT(rowsSeen.size(), 2u);

    // Filters that keep it, then Clear.
    list().ieLaneGT->SetText(std::to_string(lane + 1));
    list().ieLaneLT->SetText(std::to_string(lane + 1));
    list().btnFilter->click();
    ASSERT_LT(list().shown.size(), list().vehicleCount());
    expectStillChosen("lane filter");
    list().ieClsGT->SetText(std::to_string(subclass));
    list().ieClsLT->SetText(std::to_string(subclass));
    list().btnFilter->click();
    expectStillChosen("class filter");
    list().btnClear->click();
    EXPECT_EQ(list().shown.size(), list().vehicleCount());
    expectStillChosen("filter cleared");

    // A filter that hides it leaves nothing selected, not another vehicle.
    const std::string otherLane = std::to_string(lane == 0 ? 2 : 1);
    list().ieLaneGT->SetText(otherLane);
    list().ieLaneLT->SetText(otherLane);
    list().btnFilter->click();
    ASSERT_FALSE(list().shown.empty());
    EXPECT_EQ(list().ListView1->SelCount(), 0);
    list().btnClear->click();
    EXPECT_EQ(list().ListView1->SelCount(), 0);

    // Join Two Events, the two vehicles chosen in a list sorted by weight:
    // both stay selected wherever the joined event's rows land.
    clickHeading(kGvw);
    const auto pair = DemoSession::closest_events(candidates);
    ASSERT_NE(pair[1], nullptr);
    const VehicleKey first = key_of(*pair[0]), second = key_of(*pair[1]);
    clickRow(first);
    clickRow(second, Qt::ControlModifier);
    ASSERT_EQ(list().selectedVehicles().size(), 2u);
    form().MenuItem("mnuJoinEvents")->Click();
    const std::vector<VehicleKey> after = selectedKeys();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE((after[0] == first && after[1] == second) || (after[0] == second && after[1] == first));
}

// A click on a heading sorts by its column and a second one reverses it; a
// right-click makes a column the second key, for the vehicles the first
// leaves equal, and a second right-click reverses that.  Help, as the
// program opens it, says so.
TEST_F(DemoViews, HeadingClicksSortByOneKeyAndRightClicksBySecondAsHelpSays) {
    // The row after the first pair out of lane order, then of class order
    // among equal lanes (unchecked without `classDown`); 0 when none is.
    const auto outOfOrder = [&](bool laneDown, std::optional<bool> classDown) -> std::size_t {
        const std::vector<TVX_Vehicle*> rows = list().shownVehicles();
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const TVX_Vehicle &a = *rows[i - 1], &b = *rows[i];
            if (a.lane != b.lane) {
                if ((b.lane < a.lane) != laneDown) return i;
            } else if (classDown && a.subclass != b.subclass && (b.subclass < a.subclass) != *classDown) {
                return i;
            }
        }
        return 0;
    };
    std::set<int32_t> lanes;
    for (const TVX_Vehicle* v : list().shownVehicles()) lanes.insert(v->lane);
    ASSERT_GT(lanes.size(), 1u);

    clickHeading(kLane);
    EXPECT_EQ(outOfOrder(false, std::nullopt), 0u);
    // Within a lane the classes are not in order yet: the second key below
    // is what orders them.
    EXPECT_NE(outOfOrder(false, false), 0u);
    EXPECT_NE(outOfOrder(false, true), 0u);
    clickHeading(kLane);
    EXPECT_EQ(outOfOrder(true, std::nullopt), 0u);
    clickHeading(kCls, Qt::RightButton);
    EXPECT_EQ(outOfOrder(true, false), 0u);
    clickHeading(kCls, Qt::RightButton);
    EXPECT_EQ(outOfOrder(true, true), 0u);

    session().recording->opened.clear();
    ui::SetHelpFile(std::filesystem::path(TVX_PROGRAM_FILE).parent_path().string() + "/../help/tolvex_d.chm");
    form().MenuItem("TolvexDHelp1")->Click();
    ASSERT_EQ(session().recording->opened.size(), 1u);
    std::string help = tolvex_d_test::ProgramTree::read(session().recording->opened[0]);
    std::replace(help.begin(), help.end(), '\n', ' ');
    for (const char* said : {"A click on a column heading sorts the list by that column, in ascending order",
                             "a second click on the same heading reverses the order",
                             "A right-click on a heading makes that column the second sort key",
                             "a second right-click on it reverses that order"})
        EXPECT_NE(help.find(said), std::string::npos) << said;
}

// A vehicle's event time of 0 means it has none (a vehicle file holds it as
// the time 0 deciphers to): nothing is looked for, nothing logged, no beep.  A vehicle whose event file is gone shows no
// event either, says which file it missed, and the miss is logged.
TEST_F(DemoViews, AVehicleWithoutAnEventShowsNoEventAndOneWithAnEventItsOwn) {
    const std::vector<const TVX_Vehicle*> events = withEvents();
    ASSERT_GE(events.size(), 3u);
    const TVX_Vehicle* none = withoutEvent();
    ASSERT_NE(none, nullptr);
    // What a vehicle file holds for an event time of 0.
    ASSERT_EQ(decrypt_timestamp(none->event_ts).msec_key(), decrypt_timestamp(Timestamp(0, 0)).msec_key());
    const VehicleKey a = key_of(*events[0]), b = key_of(*events[1]), noEvent = key_of(*none),
                     gone = key_of(*events[2]);
    const Timestamp aTime = decrypt_timestamp(events[0]->event_ts), bTime = decrypt_timestamp(events[1]->event_ts);
    const std::string goneName = TfrmMain::event_file_name(*events[2]);
    bool removed = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(session_->tree.sites()))
        if (entry.path().filename() == goneName) removed = std::filesystem::remove(entry.path());
    ASSERT_TRUE(removed) << goneName;
    const auto missLogged = [&](const std::string& name) {
        for (const auto& [host, record] : form().logView->records)
            if (std::string(record.record().msg_data()).find("Cannot find event " + name) != std::string::npos) return true;
        return false;
    };
    // Nothing of the previous event is drawn: the empty plot's axes are
    // grey tones, every trace and axle bar has a colour.
    const auto expectEmptyPlot = [&] {
        const QImage window = ui_test::Grab(form());
        const QImage plot = window.copy(QRect(view().XY->mapTo(&form(), QPoint(0, 0)), view().XY->size()));
        ui_test::ExpectWhole(view(), {view().lblVeh});
        int coloured = 0;
        for (int y = 0; y < plot.height(); ++y)
            for (int x = 0; x < plot.width(); ++x) {
                const QRgb p = plot.pixel(x, y);
                coloured += qRed(p) != qGreen(p) || qGreen(p) != qBlue(p);
            }
        EXPECT_EQ(coloured, 0);
    };

    clickRow(a);
    ASSERT_EQ(shownEventTime(), aTime);
    const int beeps = session_->recording->beeps;
    const std::size_t records = form().logView->records.size();
    clickRow(noEvent);
    EXPECT_EQ(shownEventTime(), std::nullopt);
    EXPECT_EQ(view().lblVeh->Caption(), "No event for this vehicle");
    EXPECT_EQ(view().lblTimestamp->Caption(), "Timestamp: <NO DATA>");
    expectEmptyPlot();
    EXPECT_EQ(session_->recording->beeps, beeps);
    EXPECT_EQ(form().logView->records.size(), records);

    clickRow(gone);
    EXPECT_EQ(shownEventTime(), std::nullopt);
    EXPECT_EQ(view().lblVeh->Caption(), "No event for this vehicle: '" + goneName + "' was not found");
    expectEmptyPlot();
    EXPECT_TRUE(missLogged(goneName));

    // Vehicles with events show their own again, the loaded one included.
    clickRow(a);
    EXPECT_EQ(shownEventTime(), aTime);
    clickRow(noEvent);
    clickRow(b);
    EXPECT_EQ(shownEventTime(), bTime);
    EXPECT_NE(view().lblTimestamp->Caption(), "Timestamp: <NO DATA>");
}

TEST_F(DemoViews, TheInfoPanelShowsTheListsCurrentValuesAfterAnEditAndNothingAfterReopen) {
    form().MenuItem("mnuInfo")->Click();
    TTVXD_VehicleInfo& info = *form().vehicleInfo;
    ASSERT_FALSE(info.isHidden());
    const TVX_Vehicle* chosen = session().first_with_event(3);
    ASSERT_NE(chosen, nullptr);
    const VehicleKey key = key_of(*chosen);
    clickRow(key);
    const auto expectListed = [&](const std::string& step) {
        SCOPED_TRACE(step);
        const TVX_Vehicle* listed = session().listed_vehicle(key);
        ASSERT_NE(listed, nullptr);
        EXPECT_TRUE(key.is(info.vehicle));
        EXPECT_EQ(info.vehicle.spacings, listed->spacings);
        EXPECT_EQ(info.vehicle.gvw(), listed->gvw());
        float sum = 0;
        for (const float s : listed->spacings) sum += s;
        EXPECT_EQ(info.edtSumA->text().toStdString(), Convert::float2str_f(sum, 2));
    };
    expectListed("chosen");
    const TVX_Spacings before = info.vehicle.spacings;

    // An axle moved and re-weighed, committed by choosing the vehicle again.
    session().move_axle(key, 2, 0.4);
    session().click(key);
    ASSERT_NE(session().listed_vehicle(key)->spacings, before);
    expectListed("edited and re-weighed");

    // Reopened: the vehicle is listed anew and none is selected.
    session().answers->then(session().stage.get(), [this] { tolvex_d_test::answer_stage(*session().stage, {}); });
    form().MenuItem("mnuSiteReopen")->Click();
    ui_test::ProcessEvents();
    ASSERT_NE(list().vehicleCount(), 0u);
    EXPECT_EQ(list().ListView1->SelCount(), 0);
    EXPECT_EQ(info.edtGVW->text().toStdString(), "");
    EXPECT_EQ(info.edtSumA->text().toStdString(), "");
    EXPECT_EQ(info.vehicle.lane, TVX_Vehicle().lane);
}

TEST_F(DemoViews, SettingOrClearingTheDisregardFlagMarksTheCaptionChanged) {
    for (const char* item : {"mnuToolsSetDisregardFlag", "mnuToolsClearDisregardFlag"}) {
        SCOPED_TRACE(item);
        session().open();
        ASSERT_FALSE(hasCaptionMark());
        ASSERT_FALSE(form().MenuItem("mnuSaveChanges")->isEnabled());
        clickRow(key_of(*list().shown[list().shown.size() / 2]));
        form().MenuItem(item)->Click();
        EXPECT_TRUE(form().MenuItem("mnuSaveChanges")->isEnabled());
        const std::string caption = form().windowTitle().toStdString();
        EXPECT_TRUE(caption.ends_with(" | CHANGED")) << caption;
        // Once, however often.
        form().MenuItem(item)->Click();
        EXPECT_EQ(form().windowTitle().toStdString(), caption);
    }
}

TEST_F(DemoViews, TheDataSpanRunsFromTheEarliestSampleToTheLatestWhateverTheOrderChosen) {
    const std::vector<const TVX_Vehicle*> events = withEvents();
    ASSERT_GE(events.size(), 2u);
    // Of two events, the later one chosen first.
    const TVX_Vehicle* early = events.front();
    const TVX_Vehicle* late = events.back();
    ASSERT_LT(decrypt_timestamp(early->event_ts), decrypt_timestamp(late->event_ts));
    const TVX_FS store(false);
    const TVX_Event earlyEvent(store.read_object("/live/cf/" + TfrmMain::event_file_name(*early)));
    const TVX_Event lateEvent(store.read_object("/live/cf/" + TfrmMain::event_file_name(*late)));
    const Timestamp from = earlyEvent.acq_data.timestamp(0);
    const Timestamp to = lateEvent.acq_data.timestamp(lateEvent.acq_data.samples() - 1);
    const std::string expected = "Data: " + from.time(":", true, ".") + " .. " + to.time(":", true, ".");

    clickRow(key_of(*late));
    clickRow(key_of(*early));
    EXPECT_EQ(view().lblXGlobalMax->Caption(), expected);
    // And after the earlier event's frame goes again.
    view().removeFrame(from);
    const Timestamp lateFrom = lateEvent.acq_data.timestamp(0);
    EXPECT_EQ(view().lblXGlobalMax->Caption(), "Data: " + lateFrom.time(":", true, ".") + " .. " + to.time(":", true, "."));
}

TEST_F(DemoViews, ABadDayFileIsAWarningThatSaysWhyAndIsLogged) {
    // The data directory Site|Open reads: the output stage when it holds files.
    const std::string out = session().site("rp01/cf"), in = session().site("live/cf");
    const auto holds = [](const std::string& dir, const char* ext) {
        if (!std::filesystem::is_directory(dir)) return false;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ext) return true;
        return false;
    };
    struct Case {
        bool xml;
        std::string body;
        std::string reason;  // after "'path': ("
    };
    // An NTVD line cut after its twelfth field, the first axle's weight: the
    // second axle's is missing.
    const std::string shortLine =
        "2026-06-05-07-00-00-000\t0.0\tDemo_Bridge\t0\t0\t1\t20.0\t3\t5\t12\t300.0\t100.0\n";
    const std::vector<Case> cases = {
        {false, shortLine, "line 1: field 13 missing, the line ends after field 12"},
        {true, "<?xml version=\"1.0\"?>\n<tvd version=\"1\">\n  <site>\n", "Cannot read "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml ? "XML" : "NTVD");
        const char* ext = c.xml ? ".xml" : ".ntvd";
        const std::string dir = holds(out, ext) ? out : in;
        ASSERT_TRUE(holds(dir, ext));
        const std::string path = dir + "/2000-01-01" + ext;
        tolvex_d_test::ProgramTree::write(path, c.body);
        session().recording->messages.clear();
        tolvex_d_test::StageChoice choice;
        choice.xml = c.xml;
        session().open(choice);
        std::filesystem::remove(path);

        ASSERT_EQ(session().recording->messages.size(), 1u);
        const ui_test::ShownMessage& shown = session().recording->messages.front();
        EXPECT_EQ(shown.type, ui::mtWarning);
        const std::string head = "Error in file(s):\n'" + path + "': (";
        ASSERT_TRUE(shown.text.starts_with(head)) << shown.text;
        const std::string reason = shown.text.substr(head.size());
        if (c.xml) {
            // Readable, but not XML to the end: called malformed, with where;
            // the path is not said again.
            EXPECT_TRUE(reason.starts_with("Cannot read: malformed XML (")) << reason;
            EXPECT_TRUE(reason.ends_with(" at line 3) - the file was not loaded)")) << reason;
        } else {
            EXPECT_EQ(reason, c.reason + " - 1 of 1 lines did not read - the file was not loaded)");
        }
        // The other files still load, and the Log keeps the message as a warning.
        EXPECT_NE(list().vehicleCount(), 0u);
        bool logged = false;
        for (const auto& [host, record] : form().logView->records)
            logged = logged || (record.record().type() == LM_WARNING && std::string(record.record().msg_data()).find(shown.text) !=
                                                                            std::string::npos);
        EXPECT_TRUE(logged);
    }
}

TEST_F(DemoViews, ThePointerEnteringThePlotLeavesItsGeometryAndTracesWhereTheyWere) {
    const std::vector<const TVX_Vehicle*> events = withEvents();
    ASSERT_FALSE(events.empty());
    clickRow(key_of(*events.front()));
    ASSERT_TRUE(shownEventTime().has_value());
    TXYMultiGraph& plot = *view().XY;
    ui_test::ProcessEvents();
    const QRect before(plot.mapTo(&form(), QPoint(0, 0)), plot.size());
    const QImage tracesBefore = ui_test::Grab(plot);

    const QPoint inside(plot.width() / 2, plot.height() / 2);
    QEnterEvent enter{QPointF(inside), QPointF(inside), QPointF(plot.mapToGlobal(inside))};
    QCoreApplication::sendEvent(&plot, &enter);
    QTest::mouseMove(&plot, inside);
    ui_test::ProcessEvents();
    // The read-out is up, with the cursor's time.
    ASSERT_FALSE(view().lblX->isHidden());
    EXPECT_EQ(view().lblX->Caption().size(), std::string("00:00:00.000").size());

    const QRect after(plot.mapTo(&form(), QPoint(0, 0)), plot.size());
    EXPECT_EQ(after, before);
    // Away from the cursor's lines the traces are where they were.
    const QImage tracesAfter = ui_test::Grab(plot);
    ASSERT_EQ(tracesAfter.size(), tracesBefore.size());
    int moved = 0;
    for (int y = 0; y < plot.height(); ++y) {
        if (std::abs(y - inside.y()) <= 2) continue;  // the cursor's horizontal line
        for (int x = 0; x < plot.width() / 3; ++x) moved += tracesAfter.pixel(x, y) != tracesBefore.pixel(x, y);
    }
    EXPECT_EQ(moved, 0);
}

// Pixels of a button drawn mostly red: the caption of a button that is on.
int redPixels(QWidget& button) {
    const QImage image = ui_test::Grab(button);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.red() >= 96 && c.red() > 2 * c.green() && c.red() > 2 * c.blue();
        }
    return n;
}

// XS on, the weighing view's tools up and the list sorted by weight, then
// Reopen: the bar offers what it does (XS off as it looks, its panel gone,
// no Undo or bw with nothing loaded), and the list's first sort by weight
// after the reload, shown in time order, is ascending.
TEST_F(DemoViews, AfterReopenTheViewsBarAndTheListsSortAreWhatTheyShow) {
    const TVX_Vehicle* chosen = session().first_with_event(3);
    ASSERT_NE(chosen, nullptr);
    const VehicleKey key = key_of(*chosen);
    clickRow(key);
    ASSERT_TRUE(shownEventTime().has_value());
    TframeXYGraph& graph = view();
    const QImage offLook = ui_test::Grab(*graph.btnXS);
    ASSERT_EQ(redPixels(*graph.btnXS), 0);
    graph.btnXS->click();
    ui_test::ProcessEvents();
    ASSERT_EQ(graph.btnXS->Tag, 1);
    ASSERT_GT(redPixels(*graph.btnXS), 0);
    ASSERT_FALSE(graph.panelXSection->isHidden());
    // The first re-weigh gives the event its weighing view.
    session().move_axle(key, 2, 0.3);
    for (int i = 0; i < graph.cboxView->ItemCount() && graph.btnAdjUndo->isHidden(); ++i)
        if (graph.cboxView->Item(i).starts_with("weigh")) {
            graph.cboxView->SetItemIndex(i);
            graph.cboxViewChange(graph.cboxView);
        }
    ASSERT_FALSE(graph.btnAdjUndo->isHidden());
    ASSERT_FALSE(graph.chkBw->isHidden());
    clickHeading(kGvw);

    session().answers->then(session().stage.get(), [this] { tolvex_d_test::answer_stage(*session().stage, {}); });
    form().MenuItem("mnuSiteReopen")->Click();
    ui_test::ProcessEvents();
    ASSERT_NE(list().vehicleCount(), 0u);
    ASSERT_TRUE(graph.frames.empty());
    EXPECT_EQ(graph.btnXS->Tag, 0);
    EXPECT_TRUE(graph.panelXSection->isHidden());
    for (QWidget* tool : std::initializer_list<QWidget*>{graph.btnAxleMode, graph.btnAdjUndo, graph.chkBw})
        EXPECT_TRUE(tool->isHidden()) << tool->objectName().toStdString();

    // The first click on GVW sorts ascending.
    for (std::size_t i = 1; i < list().shown.size(); ++i)
        ASSERT_FALSE(list().shown[i]->ts < list().shown[i - 1]->ts) << "row " << i;
    clickHeading(kGvw);
    for (std::size_t i = 1; i < list().shown.size(); ++i)
        ASSERT_LE(list().shown[i - 1]->gvw(), list().shown[i]->gvw()) << "row " << i;

    // A vehicle with its event: XS looks off, is off, and one click turns it on.
    clickRow(key);
    ASSERT_TRUE(shownEventTime().has_value());
    ASSERT_FALSE(graph.btnXS->isHidden());
    EXPECT_EQ(redPixels(*graph.btnXS), 0);
    EXPECT_EQ(ui_test::Grab(*graph.btnXS), offLook);
    EXPECT_TRUE(graph.panelXSection->isHidden());
    graph.btnXS->click();
    ui_test::ProcessEvents();
    EXPECT_EQ(graph.btnXS->Tag, 1);
    EXPECT_GT(redPixels(*graph.btnXS), 0);
    EXPECT_FALSE(graph.panelXSection->isHidden());
}

// "No event for this vehicle" speaks of the chosen vehicle: it goes when
// none is chosen any more, by Ctrl+click on its row or a filter that
// empties the list.
TEST_F(DemoViews, TheNoEventNoteGoesWhenNoVehicleIsChosen) {
    const TVX_Vehicle* none = withoutEvent();
    ASSERT_NE(none, nullptr);
    const VehicleKey key = key_of(*none);
    const struct {
        const char* how;
        std::function<void()> unchoose;
    } cases[] = {
        {"Ctrl+click", [&] { clickRow(key, Qt::ControlModifier); }},
        {"filtered empty",
         [&] {
             list().ieLaneGT->SetText("4");
             list().ieLaneLT->SetText("4");
             list().btnFilter->click();
             ASSERT_TRUE(list().shown.empty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        clickRow(key);
        ASSERT_EQ(view().lblVeh->Caption(), "No event for this vehicle");
        c.unchoose();
        ui_test::ProcessEvents();
        EXPECT_EQ(list().ListView1->SelCount(), 0);
        EXPECT_EQ(view().lblVeh->Caption(), "");
        list().btnClear->click();
        EXPECT_EQ(view().lblVeh->Caption(), "");
    }
}

// Enter in a filter box applies the filter; the chosen vehicle stays chosen
// and shown, and the axle edit the signal view holds for it stays pending:
// Undo still takes it back, and the window still says it is unsaved.
TEST_F(DemoViews, EnterInAFilterBoxLeavesAPendingAxleEditPending) {
    const TVX_Vehicle* chosen = session().first_with_event(3);
    ASSERT_NE(chosen, nullptr);
    const VehicleKey key = key_of(*chosen);
    const int32_t lane = chosen->lane;
    clickRow(key);
    ASSERT_NE(session().in_view(key), nullptr);
    const float spacing = session().in_view(key)->spacings.at(1);
    session().move_axle(key, 2, 0.3, false);
    ASSERT_TRUE(view().btnAdjUndo->isEnabled());
    ASSERT_NEAR(session().in_view(key)->spacings.at(1) - spacing, 0.3, 0.02);
    ASSERT_TRUE(hasCaptionMark());
    const TVX_Event* stored = view().frames.at(0).first;

    // The filter opened as the user opens it, by a double-click on it.
    QTest::mouseDClick(list().groupboxFilter, Qt::LeftButton, {}, QPoint(20, 7));
    ui_test::ProcessEvents();
    ASSERT_TRUE(list().ieLaneLT->isVisible());
    list().ieLaneGT->SetText(std::to_string(lane + 1));
    QApplication::setActiveWindow(&form());
    auto* box = list().ieLaneLT;
    box->setFocus();
    ui_test::ProcessEvents();
    ASSERT_EQ(QApplication::focusWidget(), box);
    QTest::keyClicks(box, QString::number(lane + 1));
    QTest::keyClick(box, Qt::Key_Return);
    ui_test::ProcessEvents();
    ASSERT_LT(list().shown.size(), list().vehicleCount());
    EXPECT_TRUE(session().selected_and_in_view(key));

    EXPECT_TRUE(view().btnAdjUndo->isEnabled());
    EXPECT_TRUE(hasCaptionMark());
    EXPECT_TRUE(form().MenuItem("mnuSaveChanges")->isEnabled());
    ASSERT_NE(session().in_view(key), nullptr);
    EXPECT_NEAR(session().in_view(key)->spacings.at(1) - spacing, 0.3, 0.02);
    // Not stored into its frame: a commit writes into the frame's own event
    // in place, so its content tells, not its address.
    EXPECT_FALSE(view().frames.at(0).second);
    const TVX_Vehicle* inFrame = nullptr;
    for (const TVX_Vehicle& v : stored->weighed_vehicles)
        if (key.is(v)) inFrame = &v;
    ASSERT_NE(inFrame, nullptr);
    EXPECT_EQ(inFrame->spacings.at(1), spacing);

    view().adjAction("actAdjUndo")->Execute();  // Ctrl+Z
    EXPECT_FALSE(view().btnAdjUndo->isEnabled());
    ASSERT_NE(session().in_view(key), nullptr);
    EXPECT_EQ(session().in_view(key)->spacings.at(1), spacing);
}

// The view chosen in the view list as the user does, by keys on the list:
// a click opens it, Escape closes it with the focus on it, and Home and
// Down step through its views.
void chooseView(TframeXYGraph& graph, const std::string& name) {
    ASSERT_TRUE(graph.cboxView->isEnabled());
    QApplication::setActiveWindow(graph.window());
    QTest::mouseClick(graph.cboxView, Qt::LeftButton);
    ui_test::ProcessEvents();
    if (QWidget* popup = QApplication::activePopupWidget()) {
        QTest::keyClick(popup, Qt::Key_Escape);
        ui_test::ProcessEvents();
    }
    QWidget* focused = QApplication::focusWidget();
    ASSERT_EQ(focused, graph.cboxView);
    QTest::keyClick(focused, Qt::Key_Home);
    for (int i = 0; i < graph.cboxView->ItemCount() && graph.cboxView->Text() != name; ++i)
        QTest::keyClick(focused, Qt::Key_Down);
    ui_test::ProcessEvents();
    ASSERT_EQ(graph.cboxView->Text(), name);
}

// Re-weighed by `r` with the mouse at the chosen vehicle's axle: the event
// gets its weighing view, chosen then, and the Axle button shows.
void reweighAndChooseWeigh(DemoSession& session, const VehicleKey& key, std::size_t axle = 0) {
    TframeXYGraph& graph = *session.form->signalView;
    ASSERT_NE(session.in_view(key), nullptr);
    graph.XYCoordsValid(graph.XY);
    graph.XYCoordsChange(graph.XY, session.in_view(key)->axles.at(axle).time, 0.5);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    ASSERT_EQ(focused->window(), session.form.get()) << focused->metaObject()->className();
    QTest::keyClick(focused, Qt::Key_R);
    ui_test::ProcessEvents();
    std::string weigh;
    for (int i = 0; i < graph.cboxView->ItemCount() && weigh.empty(); ++i)
        if (graph.cboxView->Item(i).starts_with("weigh")) weigh = graph.cboxView->Item(i);
    ASSERT_FALSE(weigh.empty());
    chooseView(graph, weigh);
    ASSERT_FALSE(graph.btnAxleMode->isHidden());
}

// The frame bar clicked at its end towards `frame` until the view is there.
void goToFrame(TframeXYGraph& graph, int frame) {
    ui::TScrollBar* bar = graph.sbFrame;
    ASSERT_TRUE(bar->isEnabled());
    for (int i = 0; i <= bar->Max() && bar->Position() != frame; ++i) {
        const int x = bar->Position() < frame ? bar->width() - 3 : 2;
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, bar->height() / 2));
        ui_test::ProcessEvents();
    }
    ASSERT_EQ(bar->Position(), frame);
}

// The frame of the signal view holding the vehicle's event; -1 for none.
int frameOf(TframeXYGraph& graph, const TVX_Vehicle& vehicle) {
    const Timestamp event = decrypt_timestamp(vehicle.event_ts);
    for (std::size_t i = 0; i < graph.frames.size(); ++i)
        if (graph.frames[i].first->timestamp() == event) return static_cast<int>(i);
    return -1;
}

// Choosing "weigh" ticks Auto X and turns axle mode on, also after an edit
// in "acqdata" brought the weighing tools there; and there, where nothing
// drags, a button held on the graph keeps the arrow.
TEST_F(DemoViews, ChoosingWeighAfterAnEditInAcqdataTicksAutoXAndTurnsAxleModeOn) {
    const TVX_Vehicle* chosen = session().first_with_event(3);
    ASSERT_NE(chosen, nullptr);
    const VehicleKey key = key_of(*chosen);
    clickRow(key);
    TframeXYGraph& graph = view();
    ASSERT_NE(session().in_view(key), nullptr);
    const auto pointAtAxle = [&](std::size_t axle) {
        graph.XYCoordsValid(graph.XY);
        const TVX_Vehicle* v = session().in_view(key);
        ASSERT_NE(v, nullptr);
        graph.XYCoordsChange(graph.XY, v->axles.at(axle).time, 0.5);
    };
    // Re-weighed by `r`: the event gets its weighing view.
    pointAtAxle(2);
    QTest::keyClick(list().ListView1, Qt::Key_R);
    ui_test::ProcessEvents();
    std::string weigh;
    for (int i = 0; i < graph.cboxView->ItemCount() && weigh.empty(); ++i)
        if (graph.cboxView->Item(i).starts_with("weigh")) weigh = graph.cboxView->Item(i);
    ASSERT_FALSE(weigh.empty());

    chooseView(graph, "acqdata");
    ASSERT_FALSE(graph.axleMode());
    ASSERT_FALSE(graph.chkAutoX->Checked());
    // An axle moved by `a` a few samples on.
    {
        const TVX_Vehicle* v = session().in_view(key);
        ASSERT_NE(v, nullptr);
        graph.XYCoordsValid(graph.XY);
        graph.XYCoordsChange(graph.XY, v->axles.at(2).time, 0.5);
        graph.XYCoordsChange(graph.XY, v->axles.at(2).time + 0.2 * graph.shownData->sampling_rate() / std::fabs(v->v),
                             0.5);
    }
    QTest::keyClick(list().ListView1, Qt::Key_A);
    ui_test::ProcessEvents();
    ASSERT_TRUE(graph.btnAdjUndo->isEnabled());
    ASSERT_EQ(graph.cboxView->Text(), "acqdata");
    ASSERT_TRUE(graph.axleMode());
    // Axle mode turned off by its button.
    QTest::mouseClick(graph.btnAxleMode, Qt::LeftButton);
    ASSERT_FALSE(graph.axleMode());

    // A button held on the graph: no drag here, so no drag cursor.
    QWidget* plot = graph.XY;
    const QPoint middle(plot->width() / 2, plot->height() / 2);
    QTest::mousePress(plot, Qt::LeftButton, {}, middle);
    EXPECT_FALSE(QGuiApplication::overrideCursor()) << "drag cursor in acqdata";
    QTest::mouseRelease(plot, Qt::LeftButton, {}, middle);
    QTest::mouseClick(plot, Qt::LeftButton, {}, middle);  // closes the measurement the click opened
    ui_test::ProcessEvents();

    chooseView(graph, weigh);
    EXPECT_TRUE(graph.chkAutoX->Checked());
    EXPECT_TRUE(graph.axleMode());
    EXPECT_FALSE(graph.btnAxleMode->isHidden());
    EXPECT_TRUE(graph.btnAdjUndo->isEnabled()) << "the edit is still pending";
}

// Choosing "weigh" sets the weighing view up whatever put the list on
// "acqdata": here a frame change to an event without a weighing view and
// back.  The tools shown follow the view shown: on "acqdata" after the
// frame change, no Axle button and axle mode off.
TEST_F(DemoViews, ChoosingWeighAfterAFrameChangeBackToAcqdataSetsTheWeighingViewUp) {
    const std::vector<const TVX_Vehicle*> candidates = withEvents();
    ASSERT_GT(candidates.size(), 2u);
    const TVX_Vehicle* chosen = session().first_with_event(3);
    ASSERT_NE(chosen, nullptr);
    const TVX_Vehicle* other = nullptr;
    for (const TVX_Vehicle* v : candidates)
        if (v->event_ts != chosen->event_ts && !other) other = v;
    ASSERT_NE(other, nullptr);
    const VehicleKey key = key_of(*chosen), otherKey = key_of(*other);
    QApplication::setActiveWindow(&form());
    clickRow(key);
    TframeXYGraph& graph = view();
    ASSERT_NE(session().in_view(key), nullptr);
    ASSERT_NO_FATAL_FAILURE(reweighAndChooseWeigh(session(), key, 2));
    const std::string weigh = graph.cboxView->Text();
    ASSERT_TRUE(graph.chkAutoX->Checked());
    ASSERT_TRUE(graph.axleMode());

    // Another event's vehicle Ctrl+clicked, and its frame shown.
    clickRow(otherKey, Qt::ControlModifier);
    ASSERT_EQ(list().selectedVehicles().size(), 2u);
    const int first = frameOf(graph, *chosen), second = frameOf(graph, *other);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_NE(first, second);
    goToFrame(graph, second);
    ASSERT_EQ(graph.cboxView->Text(), "acqdata");
    EXPECT_TRUE(graph.btnAxleMode->isHidden());
    EXPECT_TRUE(graph.chkBw->isHidden());
    EXPECT_FALSE(graph.axleMode());
    // Auto X unticked, and axle mode turned off where its button shows.
    QTest::mouseClick(graph.chkAutoX, Qt::LeftButton, {}, QPoint(6, graph.chkAutoX->height() / 2));
    ASSERT_FALSE(graph.chkAutoX->Checked());
    if (!graph.btnAxleMode->isHidden() && graph.axleMode()) QTest::mouseClick(graph.btnAxleMode, Qt::LeftButton);

    goToFrame(graph, first);
    ASSERT_EQ(graph.cboxView->Text(), "acqdata");
    EXPECT_TRUE(graph.btnAxleMode->isHidden());
    chooseView(graph, weigh);
    EXPECT_TRUE(graph.chkAutoX->Checked());
    EXPECT_TRUE(graph.axleMode());
    EXPECT_FALSE(graph.btnAxleMode->isHidden());
    ui_test::Grab(form());
}

// Alt and a menu's underlined letter open that menu wherever the focus is
// in the window: the vehicle list, the signal view's Axle button (which
// underlines A, as Save does), its time bar, a choice on the Traffic tab
// and the tabs (one of which underlines T, as Tools does).  The key goes to
// the focus as the keyboard sends it.  The menu opens with its first item
// active; Escape closes it; no tab, button or axle changed on the way.
TEST_F(DemoViews, EveryMenuOpensByItsKeyWhereverTheFocusIs) {
    const TVX_Vehicle* chosen = session().first_with_event(3);
    ASSERT_NE(chosen, nullptr);
    const VehicleKey key = key_of(*chosen);
    ASSERT_TRUE(ui_test::Activate(form()));
    clickRow(key);
    ASSERT_NO_FATAL_FAILURE(reweighAndChooseWeigh(session(), key));
    ui_test::KeyToFocus(Qt::Key_Return);  // the re-weigh stored; nothing pending
    TframeXYGraph& graph = view();
    const std::pair<Qt::Key, const char*> menus[] = {
        {Qt::Key_S, "mnuSite"}, {Qt::Key_A, "mnuSave"}, {Qt::Key_T, "Tools1"}, {Qt::Key_H, "Help1"}};
    const std::pair<const char*, QWidget*> places[] = {
        {"vehicle list", list().ListView1},
        {"Axle button", graph.btnAxleMode},
        {"time bar", graph.sbX},
        {"Traffic tab's lane choice", form().radioLane->Button(0)},
        {"tabs", form().PageControl1->tabBar()},
    };
    for (const auto& [where, focus] : places) {
        const int page = focus == form().radioLane->Button(0) ? 2 : 0;
        form().PageControl1->SetActivePageIndex(page);
        focus->setFocus(Qt::TabFocusReason);
        ui_test::ProcessEvents();
        ASSERT_EQ(QApplication::focusWidget(), focus) << where;
        const bool axleMode = graph.axleMode();
        const std::vector<TVX_Vehicle> axlesBefore = graph.workingEvent->weighed_vehicles;
        for (const auto& [letter, name] : menus) {
            SCOPED_TRACE(std::string(where) + ", " + name);
            QMenu* menu = form().SubMenu(name);
            ui_test::KeyToFocus(letter, Qt::AltModifier);
            ASSERT_TRUE(menu->isVisible());
            EXPECT_EQ(QApplication::activePopupWidget(), menu);
            EXPECT_EQ(menu->activeAction(), menu->actions().front());
            // Kept for a look where TVX_UI_SCREENSHOTS asks for grabs.
            if (focus == graph.btnAxleMode && letter == Qt::Key_T) ui_test::Grab(*menu);
            QTest::keyClick(menu, Qt::Key_Escape);
            ui_test::ProcessEvents();
            EXPECT_FALSE(menu->isVisible());
            if (QApplication::focusWidget() == form().mnuMain) QTest::keyClick(form().mnuMain, Qt::Key_Escape);
            ui_test::ProcessEvents();
            EXPECT_EQ(form().PageControl1->ActivePageIndex(), page);
            EXPECT_EQ(graph.axleMode(), axleMode);
            EXPECT_EQ(graph.workingEvent->weighed_vehicles.size(), axlesBefore.size());
            for (std::size_t i = 0; i < axlesBefore.size() && i < graph.workingEvent->weighed_vehicles.size(); ++i)
                EXPECT_EQ(graph.workingEvent->weighed_vehicles[i].axles, axlesBefore[i].axles);
            focus->setFocus(Qt::TabFocusReason);
            ui_test::ProcessEvents();
        }
    }
    // The Traffic tab, whose T is Tools', by Ctrl+Tab as Help says: the
    // next tab, twice from the Main tab; with Shift the one before.
    form().PageControl1->SetActivePageIndex(0);
    list().ListView1->setFocus(Qt::TabFocusReason);
    ui_test::ProcessEvents();
    ui_test::KeyToFocus(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(form().PageControl1->ActivePageIndex(), 1);
    ui_test::KeyToFocus(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(form().PageControl1->ActivePageIndex(), 2);
    ui_test::KeyToFocus(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(form().PageControl1->ActivePageIndex(), 1);
    // Main and Log keep their letters, which no menu has.
    ui_test::KeyToFocus(Qt::Key_M, Qt::AltModifier);
    EXPECT_EQ(form().PageControl1->ActivePageIndex(), 0);
    ui_test::KeyToFocus(Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(form().PageControl1->ActivePageIndex(), 1);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// Ctrl+Tab shows the next tab and Ctrl+Shift+Tab the one before from the
// view list ("acqdata", "weigh", left of the signal view's bar) once a click
// chose a view there, as from the vehicle list, and from every other stop
// of the Main tab that Tab reaches.
TEST_F(DemoViews, CtrlTabChangesTabFromTheViewListAndEveryStopOfTheMainTab) {
    const TVX_Vehicle* chosen = session().first_with_event(3);
    ASSERT_NE(chosen, nullptr);
    ASSERT_TRUE(ui_test::Activate(form()));
    const VehicleKey key = key_of(*chosen);
    clickRow(key);
    // Re-weighed, the event has a weighing view besides "acqdata".
    ASSERT_NO_FATAL_FAILURE(reweighAndChooseWeigh(session(), key));
    ui_test::KeyToFocus(Qt::Key_Return);  // the re-weigh stored; nothing pending
    TframeXYGraph& graph = view();
    ASSERT_TRUE(graph.cboxView->isEnabled());
    ui::TPageControl& tabs = *form().PageControl1;
    ASSERT_EQ(tabs.ActivePageIndex(), 0);

    // A click opens the view list; the user picks "acqdata" in it.
    QTest::mouseClick(graph.cboxView, Qt::LeftButton);
    ui_test::ProcessEvents();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr) << "the click opened the list";
    ui_test::KeyToFocus(Qt::Key_Home);
    ui_test::KeyToFocus(Qt::Key_Return);
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    ASSERT_EQ(QApplication::focusWidget(), graph.cboxView);
    ASSERT_EQ(graph.cboxView->Text(), "acqdata");
    ui_test::KeyToFocus(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs.ActivePageIndex(), 1) << "Ctrl+Tab from the view list";
    EXPECT_EQ(graph.cboxView->Text(), "acqdata") << "the key chose no view";
    ui_test::KeyToFocus(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(tabs.ActivePageIndex(), 0);

    std::vector<QWidget*> stops;
    for (QWidget* stop : ui::LayoutTabOrder(form()))
        if (tabs.widget(0)->isAncestorOf(stop) && stop->isVisible()) stops.push_back(stop);
    ASSERT_GT(stops.size(), 3u);
    EXPECT_NE(std::find(stops.begin(), stops.end(), graph.cboxView), stops.end());
    for (QWidget* stop : stops) {
        const std::string name = stop->objectName().toStdString() + " (" + stop->metaObject()->className() + ")";
        tabs.SetActivePageIndex(0);
        stop->setFocus(Qt::TabFocusReason);
        ui_test::ProcessEvents();
        ASSERT_EQ(QApplication::focusWidget(), stop) << name;
        ui_test::KeyToFocus(Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(tabs.ActivePageIndex(), 1) << "Ctrl+Tab from " << name;
        tabs.SetActivePageIndex(0);
        stop->setFocus(Qt::TabFocusReason);
        ui_test::ProcessEvents();
        ui_test::KeyToFocus(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(tabs.ActivePageIndex(), tabs.PageCount() - 1) << "Ctrl+Shift+Tab from " << name;
    }
    tabs.SetActivePageIndex(0);
}

// Tab through the signal view of one event in its weighing view, from the
// vehicle list on: every control it stops at shows the focus, a frame in
// the highlight colour on all four sides, whole in the window as the user
// sees it.  The frame bar is a stop with one frame too (Delete there clears
// the view, as its hint says).
TEST_F(DemoViews, EveryTabStopOfTheSignalViewShowsItsFocusWhole) {
    const TVX_Vehicle* chosen = session().first_with_event(3);
    ASSERT_NE(chosen, nullptr);
    const VehicleKey key = key_of(*chosen);
    ASSERT_TRUE(ui_test::Activate(form()));
    clickRow(key);
    ASSERT_NO_FATAL_FAILURE(reweighAndChooseWeigh(session(), key));
    TframeXYGraph& graph = view();
    ASSERT_EQ(graph.frames.size(), 1u);
    std::vector<QWidget*> stops;
    for (QWidget* stop : ui::LayoutTabOrder(form()))
        if (graph.isAncestorOf(stop)) stops.push_back(stop);
    ASSERT_FALSE(stops.empty());
    EXPECT_NE(std::find(stops.begin(), stops.end(), graph.sbFrame), stops.end()) << "the frame bar of one frame";

    list().ListView1->setFocus(Qt::TabFocusReason);
    ui_test::ProcessEvents();
    std::size_t reached = 0;
    for (int presses = 0; presses < 60 && reached < stops.size(); ++presses) {
        ui_test::KeyToFocus(Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        if (!focus || !graph.isAncestorOf(focus)) continue;
        ++reached;
        const std::string name = focus->objectName().toStdString() + " (" + focus->metaObject()->className() + ")";
        SCOPED_TRACE(name);
        const QImage shot = ui_test::Grab(form());
        const QPoint at = focus->mapTo(&form(), QPoint(0, 0));
        // The stop and what lies around it, enlarged, for a look where
        // TVX_UI_SCREENSHOTS asks for grabs.
        if (const QString dir = qEnvironmentVariable("TVX_UI_SCREENSHOTS"); !dir.isEmpty())
            shot.copy(QRect(at, focus->size()).adjusted(-8, -8, 8, 8))
                .scaled(QSize(focus->width() + 16, focus->height() + 16) * 2)
                .save(QDir(dir).filePath(QString("DemoViews.focus_%1_%2.png").arg(reached).arg(focus->objectName())));
        const ui::TColor highlight =
            ui::FromQColor(focus->palette().color(QPalette::Active, QPalette::Highlight));
        const int w = focus->width(), h = focus->height();
        const QPoint sides[] = {{1, h / 2}, {w - 2, h / 2}, {w / 2, 1}, {w / 2, h - 2}};
        for (const QPoint& side : sides)
            EXPECT_EQ(ui_test::PixelAt(shot, at.x() + side.x(), at.y() + side.y()), highlight)
                << side.x() << "," << side.y() << " of " << w << "x" << h;
    }
    EXPECT_EQ(reached, stops.size());
}

}  // namespace

}  // namespace tolvex_d_demo_views_test
