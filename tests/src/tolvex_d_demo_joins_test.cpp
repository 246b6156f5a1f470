// Joins and splits on the demo site, each followed by re-weighs, Save|Changes
// and the site opened again in a new window: every vehicle is listed and
// saved once, a vehicle of a joined event names that event and opens it with
// its edit, and a vehicle an edit took away stays away, in NTVD and in XML,
// however the stage is read again.
#include "src/tolvex_d_main.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "platform/ui/ui_help.h"
#include "support/ui/ui_harness.h"
#include "tests/src/demo_session.h"
#include "tests/src/stage_choice.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvex_d_demo_joins_test {

namespace {

using tolvex_d_test::count_of;
using tolvex_d_test::DemoSession;
using tolvex_d_test::find_in;
using tolvex_d_test::key_of;
using tolvex_d_test::listed_copies;
using tolvex_d_test::StageChoice;
using tolvex_d_test::VehicleKey;

Timestamp event_of(const TVX_Vehicle& v) { return deciphered_event_time(v.event_timestamp()); }

// Every time and lane once.
bool each_once(const std::vector<TVX_Vehicle>& vehicles) {
    std::set<std::pair<int64_t, int32_t>> keys;
    for (const TVX_Vehicle& v : vehicles) keys.insert({v.ts.msec_key(), v.lane});
    return keys.size() == vehicles.size();
}

std::vector<TVX_Vehicle> listed(const DemoSession& s) { return listed_copies(s.list()); }

// The vehicles of the output stage's change file n, as written.
std::vector<TVX_Vehicle> change_file(const DemoSession& s, unsigned n, bool xml) {
    const std::string path = s.site("rp01/cf" + TfrmMain::change_file_name(n, xml ? "xml" : "ntvd"));
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    if (xml) return TVX_FS(true).read_xml_vehicles(path, true);
    std::vector<TVX_Vehicle> out;
    TVX_NTVD::parse_lines(TVX_FS(true).read_lines(path), out);
    return out;
}

bool flagged_removed(const TVX_Vehicle& v) {
    const uint32_t both = TVX_Vehicle::FLAG_REMOVED | TVX_Vehicle::FLAG_DISREGARD;
    return (v.flags & both) == both;
}

void save(DemoSession& s) {
    s.form->MenuItem("mnuSaveChanges")->Click();
    EXPECT_FALSE(s.form->MenuItem("mnuSaveChanges")->isEnabled());
}

// The mouse on the graph at sample `x`, as a move there puts it: the axle
// nearest to it is selected.
void mouse_at(DemoSession& s, double x) {
    TframeXYGraph& view = *s.form->signalView;
    view.XYCoordsValid(view.XY);
    view.XYCoordsChange(view.XY, x, 0.5);
    ASSERT_NE(view.selectedVehicle, nullptr);
}

// The mouse on axle `axle` of the vehicle.
void point_at(DemoSession& s, const VehicleKey& key, std::size_t axle) {
    TVX_Vehicle* v = s.in_view(key);
    ASSERT_NE(v, nullptr);
    ASSERT_LT(axle, v->axles.size());
    mouse_at(s, v->axles[axle].reference_position());
}

// The mouse moved off the graph: nothing is pointed at any more.
void mouse_off_graph(DemoSession& s) { s.form->signalView->XYCoordsInvalid(s.form->signalView->XY); }

// A letter typed while the mouse is on the graph, into the widget with the
// focus: the vehicle list, which a click on a row gives the keyboard.
void type(DemoSession& s, Qt::Key key) {
    QApplication::setActiveWindow(&*s.form);
    s.list().ListView1->setFocus();
    ui_test::ProcessEvents();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_EQ(focus, s.list().ListView1) << (focus ? focus->objectName().toStdString() : "no focus");
    ui_test::KeyToFocus(key);
}

// `r` with the mouse on the vehicle's first axle.
void reweigh(DemoSession& s, const VehicleKey& on) {
    point_at(s, on, 0);
    type(s, Qt::Key_R);
}

// The vehicles of the working event not among `before`.
std::vector<VehicleKey> added_in_view(const DemoSession& s, const std::vector<VehicleKey>& before) {
    std::vector<VehicleKey> added;
    for (const TVX_Vehicle& v : s.form->signalView->workingEvent->weighed_vehicles) {
        bool known = false;
        for (const VehicleKey& k : before) known = known || k.is(v);
        if (!known) added.push_back(key_of(v));
    }
    return added;
}

std::vector<VehicleKey> in_working_event(const DemoSession& s) {
    std::vector<VehicleKey> keys;
    for (const TVX_Vehicle& v : s.form->signalView->workingEvent->weighed_vehicles) keys.push_back(key_of(v));
    return keys;
}

// The two vehicles with events closest to each other, as the user finds them.
std::array<VehicleKey, 2> closest_pair(const DemoSession& s) {
    std::vector<const TVX_Vehicle*> withEvents;
    for (const TVX_Vehicle* v : s.list().shown)
        if (DemoSession::has_live_event(*v)) withEvents.push_back(v);
    const auto pair = DemoSession::closest_events(withEvents);
    EXPECT_NE(pair[1], nullptr);
    if (!pair[1]) return {};
    return {key_of(*pair[0]), key_of(*pair[1])};
}

// Every vehicle listed once, `count` in all, the two of the joined event
// naming it.
void expect_once_naming(const DemoSession& s, std::size_t count, const std::array<VehicleKey, 2>& keys,
                        const Timestamp& joined) {
    EXPECT_TRUE(each_once(listed(s)));
    EXPECT_EQ(s.list().vehicleCount(), count);
    for (const VehicleKey& k : keys) {
        ASSERT_EQ(s.listed(k), 1u);
        EXPECT_EQ(event_of(*s.listed_vehicle(k)), joined);
    }
}

class DemoJoins : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.written); }
    DemoSession session;
};

// Two events less than half a minute apart (the NTVD form keeps a vehicle's
// offset from its event within a minute), a vehicle of each, the first of
// its event; with `alike`, events of as many vehicles, whose re-weighs give
// blocks that join.
// The first pair `pick` makes of the vehicles of two such events, in time order.
using EventVehicles = std::vector<const TVX_Vehicle*>;
using PairPick = std::function<std::optional<std::array<VehicleKey, 2>>(const EventVehicles&, const EventVehicles&)>;
std::array<VehicleKey, 2> close_events_by(const DemoSession& s, bool alike, const PairPick& pick) {
    std::map<int64_t, EventVehicles> byEvent;
    for (const TVX_Vehicle* v : s.list().allVehicles())
        if (DemoSession::has_live_event(*v)) byEvent[event_of(*v).msec_key()].push_back(v);
    const EventVehicles* previous = nullptr;
    int64_t previousMs = 0;
    for (const auto& [ms, vehicles] : byEvent) {
        if (previous && ms - previousMs < 30000 && (!alike || vehicles.size() == previous->size()))
            if (const auto pair = pick(*previous, vehicles)) return *pair;
        previous = &vehicles;
        previousMs = ms;
    }
    return {};
}

std::array<VehicleKey, 2> close_events(const DemoSession& s, bool alike) {
    return close_events_by(s, alike, [](const EventVehicles& first, const EventVehicles& second) {
        return std::optional<std::array<VehicleKey, 2>>({key_of(*first.front()), key_of(*second.front())});
    });
}

// Two events loaded as two frames (each re-weighed first when asked), joined
// by a double-click on "Frame:", re-weighed, the second frame's vehicle
// edited, saved; then the output reopened (the vehicle opens the joined
// event with its edit) and the input reopened (the joined event comes from
// the output stage, and its re-weigh lists the second vehicle once).
void joinFramesSaveAndReopen(bool reweighFirst) {
    DemoSession session;
    ASSERT_TRUE(session.written);
    session.open();
    const std::size_t loaded = session.list().vehicleCount();
    const std::array<VehicleKey, 2> pair = close_events(session, reweighFirst);
    const VehicleKey first = pair[0], second = pair[1];
    ASSERT_NE(first.ms, 0);
    const Timestamp joinedTime = event_of(*session.listed_vehicle(first));
    const Timestamp secondTime = event_of(*session.listed_vehicle(second));
    ASSERT_NE(joinedTime, secondTime);
    TframeXYGraph& view = *session.form->signalView;

    session.click(first);
    if (reweighFirst) reweigh(session, first);
    session.click(second);
    ASSERT_EQ(view.frames.size(), 2u);
    if (reweighFirst) reweigh(session, second);
    ASSERT_EQ(session.list().vehicleCount(), loaded);

    session.recording->answers = {ui::mrOk};
    QTest::mouseDClick(view.lblFrame, Qt::LeftButton);
    ui_test::ProcessEvents();
    ASSERT_EQ(view.frames.size(), 1u);
    ASSERT_EQ(view.frames[0].first->timestamp(), joinedTime);
    const auto expectJoined = [&] { expect_once_naming(session, loaded, pair, joinedTime); };
    // Joined frames are an event to be saved, whose vehicles name it at
    // once, whether or not a frame held an unsaved change.
    expectJoined();
    EXPECT_EQ(view.frames[0].second, true);

    // The second frame's vehicle edited in the joined event; the mouse
    // leaves the graph and Enter stores the edit.  (A re-weigh with the
    // mouse still on the vehicle is not taken here: the signal view can
    // hand on a vehicle of the event it has just replaced.)
    ASSERT_NE(session.in_view(second), nullptr);
    ASSERT_NE(session.in_view(first), nullptr);
    const std::size_t last = session.in_view(second)->axles.size() - 1;
    const float before = session.listed_vehicle(second)->spacings.back();
    session.move_axle(second, last, -0.2, false);
    mouse_off_graph(session);
    type(session, Qt::Key_Return);
    expectJoined();
    const float edited = session.listed_vehicle(second)->spacings.back();
    EXPECT_NEAR(edited - before, -0.2, 0.02);
    session.click(second);
    EXPECT_EQ(view.frames.size(), 1u);
    EXPECT_NEAR(session.in_view(second)->spacings.back(), edited, 0.011);

    save(session);
    const std::vector<TVX_Vehicle> saved = change_file(session, 1, false);
    EXPECT_EQ(saved.size(), loaded);
    EXPECT_TRUE(each_once(saved));
    ASSERT_EQ(count_of(saved, second), 1u);
    EXPECT_EQ(event_of(*find_in(saved, second)), joinedTime);
    EXPECT_NEAR(find_in(saved, second)->spacings.back(), edited, 0.011);

    // Reading the output: the edited vehicle opens the joined event, edited.
    session.open();
    expectJoined();
    session.click(second);
    ASSERT_NE(session.in_view(second), nullptr);
    EXPECT_EQ(session.form->signalView->current_event()->timestamp(), joinedTime);
    EXPECT_NEAR(session.in_view(second)->spacings.back(), edited, 0.011);
    EXPECT_NEAR(session.listed_vehicle(second)->spacings.back(), edited, 0.011);

    // Reading the input: the second vehicle names its recorded event until
    // the first one's event, the joined one from the output stage, is
    // re-weighed.
    StageChoice input;
    input.readInput = true;
    session.open(input);
    const std::size_t inputCount = session.list().vehicleCount();
    EXPECT_EQ(event_of(*session.listed_vehicle(second)), secondTime);
    session.click(first);
    ASSERT_NE(session.in_view(second), nullptr);
    reweigh(session, first);
    session.click(first);
    expect_once_naming(session, inputCount, pair, joinedTime);
    save(session);
    const std::vector<TVX_Vehicle> again = change_file(session, 2, false);
    EXPECT_EQ(again.size(), inputCount);
    EXPECT_TRUE(each_once(again));
    EXPECT_TRUE(session.errors_logged().empty()) << session.errors_logged().front();
}

// Joining frames puts them end to end, leaving out the time between them:
// the question names those seconds, Cancel keeps both frames, OK makes one
// event of both frames' samples alone.  Help says how each join treats the
// time between, as the window does.
TEST_F(DemoJoins, JoiningFramesNamesTheSecondsBetweenThemAndHelpSaysHowEachJoinTreatsThem) {
    session.open();
    const std::array<VehicleKey, 2> pair = close_events(session, false);
    ASSERT_NE(pair[0].ms, 0);
    TframeXYGraph& view = *session.form->signalView;
    session.click(pair[0]);
    session.click(pair[1]);
    ASSERT_EQ(view.frames.size(), 2u);
    const TVX_ACQ_Data& a = view.frames[0].first->acq_data;
    const TVX_ACQ_Data& b = view.frames[1].first->acq_data;
    ASSERT_GT(a.sampling_rate(), 0u);
    const double gap = (b.timestamp(0) - a.timestamp(0)).to_double() - double(a.samples()) / a.sampling_rate();
    ASSERT_GT(gap, 0.05) << "the demo's events do not follow one another";
    const std::size_t samples = a.samples() + b.samples();

    session.recording->messages.clear();
    session.recording->answers = {ui::mrCancel};
    QTest::mouseDClick(view.lblFrame, Qt::LeftButton);
    ui_test::ProcessEvents();
    EXPECT_EQ(ui_test::texts(*session.recording),
              std::vector<std::string>{"This is an advanced feature, which will join all frames into one.\nFrame 2 "
                                       "starts " +
                                       Convert::float2str_f(static_cast<float>(gap), 1) +
                                       " seconds after frame 1 ends.\nThe joined event puts the frames end to end, "
                                       "as if they followed one another.\nAre you sure you want to proceed?"});
    ASSERT_EQ(view.frames.size(), 2u);
    session.recording->answers = {ui::mrOk};
    QTest::mouseDClick(view.lblFrame, Qt::LeftButton);
    ui_test::ProcessEvents();
    ASSERT_EQ(view.frames.size(), 1u);
    EXPECT_EQ(view.frames[0].first->acq_data.samples(), samples) << "no sample for the time between";

    session.recording->opened.clear();
    ui::SetHelpFile(std::filesystem::path(TVX_PROGRAM_FILE).parent_path().string() + "/../help/tolvex_d.chm");
    session.form->MenuItem("TolvexDHelp1")->Click();
    ASSERT_EQ(session.recording->opened.size(), 1u);
    std::string help = tolvex_d_test::ProgramTree::read(session.recording->opened[0]);
    std::replace(help.begin(), help.end(), '\n', ' ');
    EXPECT_EQ(help.find("does the same for the events of two chosen vehicles"), std::string::npos);
    for (const char* said :
         {"The frames are joined end to end, as if each followed the one before it: the time between two frames "
          "is left out",
          "When the frames do not follow one another, the question says so in seconds, for example &ldquo;Frame 2 "
          "starts 30.5 seconds after frame 1 ends.&rdquo;",
          "<b>Tools|Join Two Events</b> joins the events of two chosen vehicles otherwise: it keeps the time "
          "between them"})
        EXPECT_NE(help.find(said), std::string::npos) << said;
}

TEST(DemoFrameJoin, FramesJoinedByTheLabelListAndSaveEachVehicleOnceNamingTheJoinedEvent) {
    for (const bool reweighFirst : {false, true}) {
        SCOPED_TRACE(reweighFirst ? "each frame re-weighed first" : "frames as recorded");
        joinFramesSaveAndReopen(reweighFirst);
    }
}

// Tools|Join Two Events on a shown event whose axle edit was re-weighed
// (so stored in its frame, no longer pending) but not saved: the joined
// event and the list keep the edit, since the join starts from the view's
// event, not from its file.  An edit still pending when the join starts is
// DemoCommits.JoinTwoEventsWithAnEditPendingJoinsTheEditedEvent's case.
TEST_F(DemoJoins, EventsJoinedKeepAnUnsavedEditOfAShownEvent) {
    session.open();
    const std::array<VehicleKey, 2> pair = closest_pair(session);
    const VehicleKey first = pair[0], second = pair[1];
    ASSERT_NE(first.ms, 0);
    session.click(first);
    reweigh(session, first);
    const std::size_t axles = session.in_view(first)->axles.size();
    ASSERT_GE(axles, 2u);
    point_at(session, first, axles - 1);
    type(session, Qt::Key_Q);
    ASSERT_EQ(session.in_view(first)->axles.size(), axles + 1) << "the split in two was refused";
    reweigh(session, first);
    ASSERT_EQ(session.listed_vehicle(first)->axles.size(), axles + 1);
    ASSERT_FALSE(session.form->signalView->btnAdjUndo->isEnabled()) << "the re-weigh stored the edit";
    ASSERT_TRUE(session.form->MenuItem("mnuSaveChanges")->isEnabled()) << "and it is not saved";

    session.list().ListView1->SetSelected(session.rows_of(second).front(), true);
    ASSERT_EQ(session.list().selectedVehicles().size(), 2u);
    session.recording->answers = {ui::mrOk};
    session.form->MenuItem("mnuJoinEvents")->Click();
    ASSERT_EQ(event_of(*session.listed_vehicle(second)), event_of(*session.listed_vehicle(first)));
    EXPECT_EQ(session.listed_vehicle(first)->axles.size(), axles + 1);
    ASSERT_NE(session.in_view(first), nullptr);
    EXPECT_EQ(session.in_view(first)->axles.size(), axles + 1);
    EXPECT_TRUE(session.errors_logged().empty()) << session.errors_logged().front();
}

// Tools|Join Two Events saved; the site reopened reading the input, then the
// output: choosing the first vehicle reads the joined event from the output
// stage, and its re-weigh lists the second vehicle once, in the list and in
// the next change file.
TEST_F(DemoJoins, EventsJoinedSavedAndReweighedAfterReadingTheInputListEachVehicleOnce) {
    session.open();
    const std::array<VehicleKey, 2> pair = closest_pair(session);
    const VehicleKey first = pair[0], second = pair[1];
    ASSERT_NE(first.ms, 0);
    const Timestamp joinedTime = event_of(*session.listed_vehicle(first));
    session.click(first);
    session.list().ListView1->SetSelected(session.rows_of(second).front(), true);
    ASSERT_EQ(session.list().selectedVehicles().size(), 2u);
    session.recording->answers = {ui::mrOk};
    session.form->MenuItem("mnuJoinEvents")->Click();
    ASSERT_EQ(event_of(*session.listed_vehicle(second)), joinedTime);
    save(session);

    for (const bool readInput : {true, false}) {
        SCOPED_TRACE(readInput ? "reading the input" : "reading the output");
        StageChoice choice;
        choice.readInput = readInput;
        session.open(choice);
        const std::size_t count = session.list().vehicleCount();
        session.click(first);
        ASSERT_NE(session.in_view(second), nullptr);
        EXPECT_EQ(session.form->signalView->current_event()->timestamp(), joinedTime);
        reweigh(session, first);
        session.click(first);
        expect_once_naming(session, count, pair, joinedTime);
        save(session);
    }
    // Written by the reopened input, then by the reopened output.
    for (const unsigned n : {2u, 3u}) {
        const std::vector<TVX_Vehicle> saved = change_file(session, n, false);
        EXPECT_TRUE(each_once(saved)) << n;
        EXPECT_EQ(count_of(saved, second), 1u) << n;
    }
    EXPECT_TRUE(session.errors_logged().empty()) << session.errors_logged().front();
}

// Of two events less than a minute apart, a vehicle each, both of one lane:
// the pair closest in time.
std::array<VehicleKey, 2> same_lane_events(const DemoSession& s) {
    for (const int32_t lane : {0, 1}) {
        std::vector<const TVX_Vehicle*> withEvents;
        for (const TVX_Vehicle* v : s.list().shown)
            if (v->lane == lane && DemoSession::has_live_event(*v)) withEvents.push_back(v);
        const auto pair = DemoSession::closest_events(withEvents);
        if (pair[1]) return {key_of(*pair[0]), key_of(*pair[1])};
    }
    return {};
}

struct FileForm {
    const char* name;
    bool xml;
};

class DemoRemovals : public DemoJoins, public ::testing::WithParamInterface<FileForm> {
protected:
    StageChoice output() const {
        StageChoice choice;
        choice.xml = GetParam().xml;
        return choice;
    }
    std::vector<TVX_Vehicle> changes(unsigned n) const { return change_file(session, n, GetParam().xml); }

    // Two vehicles of one lane, the later to be joined into the earlier, of
    // the output opened; `loaded` vehicles listed, `axles` the two's together.
    struct Joining {
        VehicleKey earlier, later;
        std::size_t loaded = 0, axles = 0;
    };
    void openAndFind(std::array<VehicleKey, 2> (*find)(const DemoSession&), Joining& j) {
        session.open(output());
        j.loaded = session.list().vehicleCount();
        const std::array<VehicleKey, 2> pair = find(session);
        j.earlier = pair[0];
        j.later = pair[1];
        ASSERT_NE(j.earlier.ms, 0) << "no two events of one lane to join";
        j.axles = session.listed_vehicle(j.earlier)->axles.size() + session.listed_vehicle(j.later)->axles.size();
    }
    // The later one is listed no more, the earlier once with the axles of both.
    void expectJoinedAway(const Joining& j) {
        EXPECT_EQ(session.list().vehicleCount(), j.loaded - 1);
        EXPECT_TRUE(each_once(listed(session)));
        EXPECT_EQ(session.listed(j.later), 0u);
        ASSERT_EQ(session.listed(j.earlier), 1u);
        EXPECT_EQ(session.listed_vehicle(j.earlier)->axles.size(), j.axles);
    }
};

// Two vehicles of one lane, recorded in events of their own, brought into
// one event with Tools|Join Two Events and joined with `j`, saved, the
// output reopened: the vehicle joined in, which the day file still holds,
// stays away, also after a re-weigh and a second save.
TEST_P(DemoRemovals, AVehicleJoinedInStaysAwayAfterSavesAndReopens) {
    Joining j;
    ASSERT_NO_FATAL_FAILURE(openAndFind(same_lane_events, j));
    const VehicleKey earlier = j.earlier, later = j.later;
    const std::size_t loaded = j.loaded;

    session.click(earlier);
    session.list().ListView1->SetSelected(session.rows_of(later).front(), true);
    session.recording->answers = {ui::mrOk};
    session.form->MenuItem("mnuJoinEvents")->Click();
    ASSERT_EQ(session.list().vehicleCount(), loaded);
    session.click(earlier);
    ASSERT_NE(session.in_view(later), nullptr);
    point_at(session, earlier, session.in_view(earlier)->axles.size() - 1);
    type(session, Qt::Key_J);
    // The join re-weighs the event; a click on the row stores it.
    session.click(earlier);
    ASSERT_NO_FATAL_FAILURE(expectJoinedAway(j));

    save(session);
    const std::vector<TVX_Vehicle> saved = changes(1);
    EXPECT_TRUE(each_once(saved));
    ASSERT_EQ(count_of(saved, later), 1u);
    EXPECT_TRUE(flagged_removed(*find_in(saved, later)));
    ASSERT_EQ(count_of(saved, earlier), 1u);
    EXPECT_FALSE(flagged_removed(*find_in(saved, earlier)));
    EXPECT_EQ(saved.size(), loaded);  // every vehicle left, and the one taken away

    // Reopened, the joined event re-weighed and saved again, reopened:
    // still gone.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        session.open(output());
        ASSERT_NO_FATAL_FAILURE(expectJoinedAway(j));
        if (pass == 0) {
            session.click(earlier);
            EXPECT_EQ(session.in_view(later), nullptr);
            reweigh(session, earlier);
            session.click(earlier);
            EXPECT_EQ(session.list().vehicleCount(), loaded - 1);
            save(session);
            EXPECT_EQ(count_of(changes(2), later), 0u);
        }
    }
}

// A vehicle split with `p`, re-weighed and saved, then joined back with `j`,
// re-weighed and saved: reopened, the second part is gone and the totals are
// those of before the split.
TEST_P(DemoRemovals, ASplitJoinedBackLeavesNoSecondPartAfterSavesAndReopens) {
    session.open(output());
    const std::size_t loaded = session.list().vehicleCount();
    const TVX_Vehicle* chosen = session.first_with_event(4);
    ASSERT_NE(chosen, nullptr);
    const VehicleKey key = key_of(*chosen);
    const std::size_t axles = chosen->axles.size();
    const auto axleTotal = [this] {
        std::size_t n = 0;
        for (const TVX_Vehicle& v : listed_copies(session.list())) n += v.axles.size();
        return n;
    };
    const std::size_t totalAxles = axleTotal();

    session.click(key);
    const std::vector<VehicleKey> before = in_working_event(session);
    // The mouse just behind the second axle, nearer to it than to the
    // third: `p` splits between them.
    const TVX_Vehicle& whole = *session.in_view(key);
    const double second = whole.axles[1].reference_position(), third = whole.axles[2].reference_position();
    mouse_at(session, second + (third - second) / 4);
    ASSERT_EQ(session.form->signalView->selectedSpacing, 1);
    type(session, Qt::Key_P);
    const std::vector<VehicleKey> added = added_in_view(session, before);
    ASSERT_EQ(added.size(), 1u);
    const VehicleKey part = added.front();
    // The split re-weighs the event; a click on the row stores it.
    session.click(key);
    EXPECT_EQ(session.list().vehicleCount(), loaded + 1);
    save(session);
    EXPECT_EQ(count_of(changes(1), part), 1u);

    session.open(output());
    ASSERT_EQ(session.list().vehicleCount(), loaded + 1);
    ASSERT_EQ(session.listed(part), 1u);
    session.click(key);
    point_at(session, key, session.in_view(key)->axles.size() - 1);
    type(session, Qt::Key_J);
    session.click(key);
    ASSERT_EQ(session.listed(part), 0u);
    EXPECT_EQ(session.list().vehicleCount(), loaded);
    save(session);
    const std::vector<TVX_Vehicle> saved = changes(2);
    ASSERT_EQ(count_of(saved, part), 1u);
    EXPECT_TRUE(flagged_removed(*find_in(saved, part)));

    session.open(output());
    EXPECT_EQ(session.list().vehicleCount(), loaded);
    EXPECT_TRUE(each_once(listed(session)));
    EXPECT_EQ(session.listed(part), 0u);
    ASSERT_EQ(session.listed(key), 1u);
    EXPECT_EQ(session.listed_vehicle(key)->axles.size(), axles);
    // No axle is counted twice.
    EXPECT_EQ(axleTotal(), totalAxles);
    EXPECT_TRUE(session.errors_logged().empty()) << session.errors_logged().front();
}

// Of two events less than half a minute apart with as many vehicles (their
// re-weighs give blocks that join), a lane both have: the first event's last
// vehicle of it and the second's first.
std::array<VehicleKey, 2> frame_join_pair(const DemoSession& s) {
    return close_events_by(s, true, [](const EventVehicles& first, const EventVehicles& second) {
        for (const int32_t lane : {0, 1}) {
            const TVX_Vehicle* last = nullptr;
            const TVX_Vehicle* next = nullptr;
            for (const TVX_Vehicle* v : first)
                if (v->lane == lane) last = v;
            for (const TVX_Vehicle* v : second)
                if (v->lane == lane && !next) next = v;
            if (last && next) return std::optional<std::array<VehicleKey, 2>>({key_of(*last), key_of(*next)});
        }
        return std::optional<std::array<VehicleKey, 2>>();
    });
}

// Two events shown as frames, each re-weighed and saved, so that neither
// holds an unsaved change, joined by a double-click on "Frame:"; then the
// first event's last vehicle of a lane joined with `j` to the second's
// first, and `r`: the vehicle joined in leaves the list, the change file
// names it removed, and a reopen lists it no more.
TEST_P(DemoRemovals, AVehicleJoinedInAfterAFrameLabelJoinStaysAway) {
    Joining j;
    ASSERT_NO_FATAL_FAILURE(openAndFind(frame_join_pair, j));
    const VehicleKey earlier = j.earlier, later = j.later;
    TframeXYGraph& view = *session.form->signalView;

    session.click(earlier);
    reweigh(session, earlier);
    session.click(later);
    ASSERT_EQ(view.frames.size(), 2u);
    reweigh(session, later);
    save(session);
    session.recording->answers = {ui::mrOk};
    QTest::mouseDClick(view.lblFrame, Qt::LeftButton);
    ui_test::ProcessEvents();
    ASSERT_EQ(view.frames.size(), 1u);

    session.click(earlier);
    ASSERT_NE(session.in_view(later), nullptr);
    point_at(session, earlier, session.in_view(earlier)->axles.size() - 1);
    type(session, Qt::Key_J);
    ASSERT_EQ(session.in_view(later), nullptr) << "j joined the two";
    reweigh(session, earlier);
    ASSERT_NO_FATAL_FAILURE(expectJoinedAway(j));

    save(session);
    const std::vector<TVX_Vehicle> saved = changes(2);
    ASSERT_EQ(count_of(saved, later), 1u);
    EXPECT_TRUE(flagged_removed(*find_in(saved, later)));

    session.open(output());
    ASSERT_NO_FATAL_FAILURE(expectJoinedAway(j));
    session.click(earlier);
    EXPECT_EQ(session.in_view(later), nullptr);
    EXPECT_TRUE(session.errors_logged().empty()) << session.errors_logged().front();
}

// Frames whose joined event would hold a vehicle a minute or more after
// its start are refused (an NTVD line names a vehicle's event by the
// seconds within the minute); Tools|Join Two Events refuses such events
// too (JoinEvents.RefusalsAndCancelledQuestionsChangeNothing).  Nothing
// changes: each vehicle keeps its own event, also after a re-weigh,
// Save|Changes and a reopen.
TEST_P(DemoRemovals, FramesJoinedByTheLabelIntoMoreThanAMinuteAreRefused) {
    // The recorded days: every event of the morning listed.
    StageChoice input = output();
    input.readInput = true;
    session.open(input);
    const std::size_t loaded = session.list().vehicleCount();
    std::map<int64_t, VehicleKey> firstOf;  // a vehicle of each event, by the event's start
    for (const TVX_Vehicle* v : session.list().allVehicles())
        if (DemoSession::has_live_event(*v)) firstOf.emplace(event_of(*v).msec_key(), key_of(*v));
    std::optional<std::array<VehicleKey, 2>> pair;
    for (auto a = firstOf.begin(); a != firstOf.end() && !pair; ++a)
        for (auto b = std::next(a); b != firstOf.end() && !pair; ++b)
            if (b->first - a->first >= 60000) pair = std::array<VehicleKey, 2>{a->second, b->second};
    ASSERT_TRUE(pair) << "no two events a minute or more apart";
    const auto eventsKept = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(session.list().vehicleCount(), loaded);
        EXPECT_TRUE(each_once(listed(session)));
        for (const VehicleKey& k : *pair) {
            ASSERT_EQ(session.listed(k), 1u);
            const Timestamp own = event_of(*session.listed_vehicle(k));
            session.click(k);
            ASSERT_NE(session.in_view(k), nullptr) << "its event opens";
            EXPECT_EQ(session.form->signalView->current_event()->timestamp(), own);
        }
    };

    TframeXYGraph& view = *session.form->signalView;
    session.click((*pair)[0]);
    session.click((*pair)[1]);
    ASSERT_EQ(view.frames.size(), 2u);
    session.recording->answers = {ui::mrOk};
    QTest::mouseDClick(view.lblFrame, Qt::LeftButton);
    ui_test::ProcessEvents();
    const std::vector<std::string> shown = ui_test::texts(*session.recording);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(),
              "A vehicle of the joined frames would lie a minute or more after the event's start, which a vehicle "
              "file cannot record.\nCannot join frames!");
    EXPECT_EQ(view.frames.size(), 2u);
    eventsKept("refused");

    // Something to save: the first vehicle re-weighed.
    session.click((*pair)[0]);
    reweigh(session, (*pair)[0]);
    session.click((*pair)[0]);
    save(session);
    session.open(input);
    eventsKept("saved and reopened");
    EXPECT_TRUE(session.errors_logged().empty()) << session.errors_logged().front();
}

// A re-weigh that puts a vehicle in another lane within its millisecond:
// its old key is saved as removed, and the reopened stage lists it once,
// in its new lane.
TEST_P(DemoRemovals, AVehicleMovedToAnotherLaneInItsMillisecondIsListedOnceAfterAReopen) {
    session.open(output());
    const std::size_t loaded = session.list().vehicleCount();
    const TVX_Vehicle* chosen = session.first_with_event(2);
    ASSERT_NE(chosen, nullptr);
    const VehicleKey key = key_of(*chosen);
    session.click(key);
    ASSERT_NE(session.in_view(key), nullptr);
    // What a commit hands the window, the vehicle's lane changed.
    TVX_Event moved(*session.form->signalView->current_event());
    VehicleKey other = key;
    for (TVX_Vehicle& w : moved.weighed_vehicles)
        if (key.is(w)) {
            w.lane = 1 - w.lane;
            other = key_of(w);
        }
    ASSERT_NE(other.lane, key.lane);
    ASSERT_EQ(session.listed(other), 0u);
    session.form->event_changed(&moved);
    EXPECT_EQ(session.list().vehicleCount(), loaded);
    EXPECT_EQ(session.listed(key), 0u);
    EXPECT_EQ(session.listed(other), 1u);
    save(session);
    const std::vector<TVX_Vehicle> saved = changes(1);
    ASSERT_EQ(count_of(saved, key), 1u);
    EXPECT_TRUE(flagged_removed(*find_in(saved, key)));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        session.open(output());
        EXPECT_EQ(session.list().vehicleCount(), loaded);
        EXPECT_TRUE(each_once(listed(session)));
        EXPECT_EQ(session.listed(key), 0u);
        EXPECT_EQ(session.listed(other), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DemoRemovals, ::testing::Values(FileForm{"ntvd", false}, FileForm{"xml", true}),
                         [](const ::testing::TestParamInfo<FileForm>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace tolvex_d_demo_joins_test


