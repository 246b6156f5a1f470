// Events whose first sample lies within a millisecond, as a recorder writes
// them, and day files that name each event by its millisecond, as a
// recorder's vehicle files do: a re-weigh that moves a vehicle's first axle,
// a split and a join back, each saved and the stage opened again, list every
// vehicle once and record what they took away, in NTVD and in XML.
#include "tests/src/demo_session.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "src/tolvex_d_main.h"
#include "support/ui/ui_harness.h"
#include "tests/src/stage_choice.h"
#include "tvx/events/tvx_event.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/store/tvx_fs.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvex_d_demo_submillisecond_test {

namespace {

using tolvex_d_test::count_of;
using tolvex_d_test::DemoSession;
using tolvex_d_test::DemoSuite;
using tolvex_d_test::find_in;
using tolvex_d_test::key_of;
using tolvex_d_test::listed_copies;
using tolvex_d_test::StageChoice;
using tolvex_d_test::VehicleKey;

// Microseconds past its millisecond of every event's first sample.
constexpr int32_t kEventUsec = 437;

Timestamp event_of(const TVX_Vehicle& v) { return deciphered_event_time(v.event_timestamp()); }

bool flagged_removed(const TVX_Vehicle& v) {
    const uint32_t both = TVX_Vehicle::FLAG_REMOVED | TVX_Vehicle::FLAG_DISREGARD;
    return (v.flags & both) == both;
}

// Every time and lane once.
bool each_once(const std::vector<TVX_Vehicle>& vehicles) {
    std::set<std::pair<int64_t, int32_t>> keys;
    for (const TVX_Vehicle& v : vehicles) keys.insert({v.ts.msec_key(), v.lane});
    return keys.size() == vehicles.size();
}

struct FileForm {
    const char* name;
    bool xml;
};

class DemoSubmillisecond : public DemoSuite, public ::testing::WithParamInterface<FileForm> {
protected:
    // Each test on a site of its own, written with the offset: what one
    // form saves stays in the output stage.
    static void SetUpTestSuite() {}
    void SetUp() override {
        delete session_;
        session_ = new DemoSession(kEventUsec);
        DemoSuite::SetUp();
    }

    // The output stage opened in the test's form, the window active.
    void open() {
        StageChoice choice;
        choice.xml = GetParam().xml;
        session().open(choice);
        ASSERT_TRUE(ui_test::Activate(form()));
    }
    // The vehicles of change file n, as written.
    std::vector<TVX_Vehicle> changes(unsigned n) {
        const std::string path =
            session().site("rp01/cf" + TfrmMain::change_file_name(n, GetParam().xml ? "xml" : "ntvd"));
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
        if (GetParam().xml) return TVX_FS(true).read_xml_vehicles(path, true);
        std::vector<TVX_Vehicle> out;
        TVX_NTVD::parse_lines(TVX_FS(true).read_lines(path), out);
        return out;
    }
    void save() {
        form().MenuItem("mnuSaveChanges")->Click();
        EXPECT_FALSE(form().MenuItem("mnuSaveChanges")->isEnabled());
    }
    // The vehicle's row clicked: its event shown, the list holding the focus.
    void choose(const VehicleKey& key) {
        clickRow(key);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_EQ(focus, list().ListView1) << (focus ? focus->objectName().toStdString() : "no focus");
        ASSERT_NE(session().in_view(key), nullptr);
    }
    // A key typed into the widget with the focus, the list.
    void press(char key) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_EQ(focus, list().ListView1) << (focus ? focus->objectName().toStdString() : "no focus");
        QTest::keyClick(focus, key);
        ui_test::ProcessEvents();
    }
    std::vector<VehicleKey> inWorkingEvent() {
        std::vector<VehicleKey> keys;
        for (const TVX_Vehicle& v : view().workingEvent->weighed_vehicles) keys.push_back(key_of(v));
        return keys;
    }
    // The shown event starts within its millisecond; the vehicle's row names
    // that millisecond, as its file does.
    void expectSubmillisecond(const VehicleKey& key) {
        const TVX_Event* shown = view().current_event();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->timestamp().usec() % 1000, kEventUsec);
        const TVX_Vehicle* listed = session().listed_vehicle(key);
        ASSERT_NE(listed, nullptr);
        const Timestamp named = event_of(*listed);
        EXPECT_EQ(named.usec() % 1000, 0);
        EXPECT_EQ(named.msec_key(), shown->timestamp().msec_key());
    }
    std::size_t axleTotal() {
        std::size_t n = 0;
        for (const TVX_Vehicle& v : listed_copies(list())) n += v.axles.size();
        return n;
    }
};

// In events whose first sample lies within a millisecond: a vehicle's first
// axle moved and `r`, and a vehicle of another event split with `p`; saved,
// reopened; the split joined back with `j`, saved, reopened.  The rows of
// the event are found by its millisecond each time: every vehicle is listed
// once, the edit kept, and the part joined away is recorded as removed and
// stays away.  (A moved first axle keeps the vehicle's time: the split's
// part and the join are what bring and take away a vehicle.)
TEST_P(DemoSubmillisecond, AnEditedEventWithinItsMillisecondListsEachVehicleOnceAfterSavesAndReopens) {
    ASSERT_NO_FATAL_FAILURE(open());
    const std::size_t loaded = list().vehicleCount();
    const std::size_t totalAxles = axleTotal();

    // The first vehicle with an event; one of four axles or more in another.
    const TVX_Vehicle* firstWithEvent = session().first_with_event(2);
    ASSERT_NE(firstWithEvent, nullptr);
    const VehicleKey moved = key_of(*firstWithEvent);
    const Timestamp movedEvent = event_of(*firstWithEvent);
    const float firstSpacing = firstWithEvent->spacings.front();
    const TVX_Vehicle* splitting = nullptr;
    for (const TVX_Vehicle* v : list().shown)
        if (v->axles.size() >= 4 && DemoSession::has_live_event(*v) &&
            event_of(*v).msec_key() != movedEvent.msec_key()) {
            splitting = v;
            break;
        }
    ASSERT_NE(splitting, nullptr);
    const VehicleKey split = key_of(*splitting);
    const std::size_t splitAxles = splitting->axles.size();

    // The first axle a quarter of a metre on (`a`), re-weighed (`r`).
    ASSERT_NO_FATAL_FAILURE(choose(moved));
    ASSERT_NO_FATAL_FAILURE(expectSubmillisecond(moved));
    ASSERT_NO_FATAL_FAILURE(pointAt(moved, 0, 0.25));
    ASSERT_NO_FATAL_FAILURE(press('a'));
    ASSERT_NO_FATAL_FAILURE(pointAt(moved, 1, 0.0));
    ASSERT_NO_FATAL_FAILURE(press('r'));
    ASSERT_EQ(session().listed(moved), 1u);
    const float edited = session().listed_vehicle(moved)->spacings.front();
    ASSERT_GT(firstSpacing - edited, 0.1f) << "the first axle moved";
    EXPECT_EQ(list().vehicleCount(), loaded);
    const auto expectMovedOnce = [&] {
        ASSERT_EQ(session().listed(moved), 1u);
        EXPECT_NEAR(session().listed_vehicle(moved)->spacings.front(), edited, 0.011f);
    };

    // `p` a third of a metre before the third axle, and `r`.
    ASSERT_NO_FATAL_FAILURE(choose(split));
    ASSERT_NO_FATAL_FAILURE(expectSubmillisecond(split));
    const std::vector<VehicleKey> whole = inWorkingEvent();
    ASSERT_NO_FATAL_FAILURE(pointAt(split, 2, -0.3));
    ASSERT_NO_FATAL_FAILURE(press('p'));
    std::vector<VehicleKey> parts;
    for (const VehicleKey& k : inWorkingEvent())
        if (std::find(whole.begin(), whole.end(), k) == whole.end()) parts.push_back(k);
    ASSERT_EQ(parts.size(), 1u) << "the split made a second part";
    const VehicleKey part = parts.front();
    ASSERT_NO_FATAL_FAILURE(pointAt(split, 0, 0.0));
    ASSERT_NO_FATAL_FAILURE(press('r'));
    EXPECT_EQ(list().vehicleCount(), loaded + 1);
    EXPECT_EQ(session().listed(part), 1u);
    EXPECT_EQ(session().listed_vehicle(split)->axles.size(), 2u);

    save();
    const std::vector<TVX_Vehicle> first = changes(1);
    EXPECT_TRUE(each_once(first));
    EXPECT_EQ(first.size(), loaded + 1);
    ASSERT_EQ(count_of(first, moved), 1u);
    EXPECT_FALSE(flagged_removed(*find_in(first, moved)));
    EXPECT_NEAR(find_in(first, moved)->spacings.front(), edited, 0.011f);
    EXPECT_EQ(count_of(first, part), 1u);

    ASSERT_NO_FATAL_FAILURE(open());
    {
        SCOPED_TRACE("split, reopened");
        EXPECT_EQ(list().vehicleCount(), loaded + 1);
        EXPECT_TRUE(each_once(listed_copies(list())));
        ASSERT_NO_FATAL_FAILURE(expectMovedOnce());
        EXPECT_EQ(session().listed(part), 1u);
    }

    // The part joined back with `j` on the first part's last axle, and `r`.
    ASSERT_NO_FATAL_FAILURE(choose(split));
    ASSERT_NO_FATAL_FAILURE(expectSubmillisecond(split));
    ASSERT_NE(session().in_view(part), nullptr);
    ASSERT_NO_FATAL_FAILURE(pointAt(split, session().in_view(split)->axles.size() - 1, 0.0));
    ASSERT_NO_FATAL_FAILURE(press('j'));
    ASSERT_EQ(session().in_view(part), nullptr) << "j joined the two";
    ASSERT_NO_FATAL_FAILURE(pointAt(split, 0, 0.0));
    ASSERT_NO_FATAL_FAILURE(press('r'));
    EXPECT_EQ(list().vehicleCount(), loaded);
    EXPECT_EQ(session().listed(part), 0u);

    save();
    const std::vector<TVX_Vehicle> second = changes(2);
    EXPECT_TRUE(each_once(second));
    EXPECT_EQ(second.size(), loaded + 1);  // every vehicle listed, and the part taken away
    ASSERT_EQ(count_of(second, part), 1u);
    EXPECT_TRUE(flagged_removed(*find_in(second, part)));
    ASSERT_EQ(count_of(second, split), 1u);
    EXPECT_FALSE(flagged_removed(*find_in(second, split)));

    ASSERT_NO_FATAL_FAILURE(open());
    {
        SCOPED_TRACE("joined back, reopened");
        EXPECT_EQ(list().vehicleCount(), loaded);
        EXPECT_TRUE(each_once(listed_copies(list())));
        ASSERT_NO_FATAL_FAILURE(expectMovedOnce());
        EXPECT_EQ(session().listed(part), 0u);
        ASSERT_EQ(session().listed(split), 1u);
        EXPECT_EQ(session().listed_vehicle(split)->axles.size(), splitAxles);
        EXPECT_EQ(axleTotal(), totalAxles);
    }
    EXPECT_TRUE(session().errors_logged().empty()) << session().errors_logged().front();
}

// Two pairs of events, each pair within half a minute, vehicles of each
// event flagged with Tools|Set Disregard Flag for Selected Vehicles: one
// pair shown as frames and joined by a double-click on "Frame:", the other
// joined by Tools|Join Two Events; each joined event re-weighed with `r`,
// saved, and the output reopened, where both joined events are read from
// their files and re-weighed again.  The rows name their events to the
// millisecond, the events carry their first sample's microseconds: the
// flagged vehicles keep the flag throughout, in the list and in the change
// files, and no other vehicle of the four events gains it.
TEST_P(DemoSubmillisecond, DisregardFlagsSurviveBothJoinsReweighsASaveAndAReopen) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The vehicles of each event of the live stage, by the event's millisecond.
    std::map<int64_t, std::vector<VehicleKey>> byEvent;
    for (const TVX_Vehicle* v : list().allVehicles())
        if (DemoSession::has_live_event(*v)) byEvent[event_of(*v).msec_key()].push_back(key_of(*v));
    std::vector<std::pair<int64_t, int64_t>> pairs;  // events that follow each other, none in two pairs
    int64_t previous = 0;
    for (const auto& [ms, vehicles] : byEvent) {
        if (previous != 0 && ms - previous < 30000 && (pairs.empty() || pairs.back().second < previous))
            pairs.emplace_back(previous, ms);
        previous = ms;
    }
    ASSERT_GE(pairs.size(), 2u) << "two pairs of events within half a minute";
    // The first pair's frames are joined by the label, the second's by the menu.
    const std::array<VehicleKey, 2> framed = {byEvent[pairs[0].first].front(), byEvent[pairs[0].second].back()};
    const std::array<VehicleKey, 2> menu = {byEvent[pairs[1].first].back(), byEvent[pairs[1].second].front()};
    std::vector<VehicleKey> ofTheEvents;
    for (const auto& [a, b] : {pairs[0], pairs[1]})
        for (const int64_t ms : {a, b}) ofTheEvents.insert(ofTheEvents.end(), byEvent[ms].begin(), byEvent[ms].end());
    std::vector<VehicleKey> flagged;
    const auto disregarded = [](const TVX_Vehicle& v) { return (v.flags & TVX_Vehicle::FLAG_DISREGARD) != 0; };
    const auto expectFlags = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const VehicleKey& k : ofTheEvents) {
            const TVX_Vehicle* v = session().listed_vehicle(k);
            ASSERT_NE(v, nullptr);
            const bool wanted = std::find(flagged.begin(), flagged.end(), k) != flagged.end();
            EXPECT_EQ(disregarded(*v), wanted) << v->ts.to_string("-", true) << " lane " << v->lane;
        }
    };
    const auto setFlags = [&](const std::array<VehicleKey, 2>& keys) {
        ASSERT_NO_FATAL_FAILURE(choose(keys[0]));
        ASSERT_NO_FATAL_FAILURE(clickRow(keys[1], Qt::ControlModifier));
        ASSERT_EQ(list().selectedVehicles().size(), 2u);
        form().MenuItem("mnuToolsSetDisregardFlag")->Click();
        flagged.insert(flagged.end(), keys.begin(), keys.end());
        expectFlags("flags set");
    };
    const auto reweighOn = [&](const VehicleKey& key) {
        ASSERT_NO_FATAL_FAILURE(choose(key));
        ASSERT_NO_FATAL_FAILURE(pointAt(key, 0, 0.0));
        ASSERT_NO_FATAL_FAILURE(press('r'));
    };
    // The pair's vehicles name the earlier event now; the joined event
    // re-weighed and saved as change file n.
    const auto reweighAndSave = [&](const std::array<VehicleKey, 2>& keys, int64_t earlier, unsigned n,
                                    const char* how) {
        SCOPED_TRACE(how);
        ASSERT_EQ(event_of(*session().listed_vehicle(keys[1])).msec_key(), earlier) << "the events joined";
        expectFlags("joined");
        ASSERT_NO_FATAL_FAILURE(reweighOn(keys[0]));
        expectFlags("joined, re-weighed");
        save();
        const std::vector<TVX_Vehicle> saved = changes(n);
        for (const VehicleKey& k : keys) {
            ASSERT_EQ(count_of(saved, k), 1u);
            EXPECT_TRUE(disregarded(*find_in(saved, k))) << "change file " << n;
        }
    };

    // Both events shown as frames, joined by the label, re-weighed.
    ASSERT_NO_FATAL_FAILURE(setFlags(framed));
    ASSERT_NO_FATAL_FAILURE(choose(framed[0]));
    ASSERT_NO_FATAL_FAILURE(choose(framed[1]));
    ASSERT_NO_FATAL_FAILURE(expectSubmillisecond(framed[1]));
    ASSERT_EQ(view().frames.size(), 2u);
    session().recording->answers = {ui::mrOk};
    QTest::mouseDClick(view().lblFrame, Qt::LeftButton);
    ui_test::ProcessEvents();
    ASSERT_EQ(view().frames.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(reweighAndSave(framed, pairs[0].first, 1, "frames joined by the label"));

    // Reopened: the other two events joined by the menu, re-weighed.
    ASSERT_NO_FATAL_FAILURE(open());
    expectFlags("reopened");
    ASSERT_NO_FATAL_FAILURE(setFlags(menu));
    session().recording->answers = {ui::mrOk};
    form().MenuItem("mnuJoinEvents")->Click();
    ASSERT_NE(view().current_event(), nullptr);
    EXPECT_EQ(view().current_event()->timestamp().usec() % 1000, kEventUsec) << "the joined event shown";
    ASSERT_NO_FATAL_FAILURE(reweighAndSave(menu, pairs[1].first, 2, "events joined by the menu"));

    // Reopened: both joined events read from the output and re-weighed.
    ASSERT_NO_FATAL_FAILURE(open());
    expectFlags("reopened after both joins");
    ASSERT_NO_FATAL_FAILURE(reweighOn(menu[0]));
    ASSERT_NO_FATAL_FAILURE(reweighOn(framed[1]));
    expectFlags("both joined events read again and re-weighed");
    EXPECT_TRUE(session().errors_logged().empty()) << session().errors_logged().front();
}

INSTANTIATE_TEST_SUITE_P(Forms, DemoSubmillisecond, ::testing::Values(FileForm{"ntvd", false}, FileForm{"xml", true}),
                         [](const ::testing::TestParamInfo<FileForm>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace tolvex_d_demo_submillisecond_test
