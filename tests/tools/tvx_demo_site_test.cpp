// The demo site generator, run as the program it is, and its site read back
// with the library.

#include "tvx/store/tvx_conf.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/vehicles/tvx_il.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/objects/tvx_packed_object.h"
#include "tvx/objects/tvx_tvu.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "tvx/vehicles/tvx_vehicle_photo.h"
#include "utils/timestamp_transform.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_reweigh.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace tvx_demo_site_test {

namespace {

namespace fs = std::filesystem;

std::string temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "tvx_demo_XXXXXX").string();
    return mkdtemp(pattern.data());
}

int run_tool(const std::string& root, const std::string& seed, const std::string& size) {
    const std::string command = std::string(TVX_DEMO_SITE_TOOL) + " '" + root + "/sites' '" + root +
                                "/img' " + seed + " " + size + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

// Every file below the root by its relative path, with its bytes.
std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[fs::relative(entry.path(), root).string()] = {std::istreambuf_iterator<char>(in),
                                                                std::istreambuf_iterator<char>()};
        }
    return files;
}

// Two runs with one seed, written once for every test, which only read them.
class DemoSite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        first = temp_dir();
        second = temp_dir();
        written = run_tool(first, "5", "0.05") == 0 && run_tool(second, "5", "0.05") == 0;
    }
    static void TearDownTestSuite() {
        fs::remove_all(first);
        fs::remove_all(second);
    }
    void SetUp() override { ASSERT_TRUE(written); }
    static inline std::string first, second;
    static inline bool written = false;
};

TEST_F(DemoSite, SameSeedAndSizeWriteTheSameBytes) {
    const auto a = tree_of(first);
    EXPECT_EQ(a, tree_of(second));
    const std::string other = temp_dir();
    ASSERT_EQ(run_tool(other, "6", "0.05"), 0);
    EXPECT_NE(a, tree_of(other));
    fs::remove_all(other);
}

TEST_F(DemoSite, DayFilesReadBackAsTheSameVehiclesInBothFormats) {
    const std::string site = first + "/sites/Demo_Bridge";
    const TVX_FS store(true);
    TVX_Conf conf;
    conf.read_from_file(site + "/conf/vehicle_classes.conf", true);
    ASSERT_FALSE(conf.unread());
    const TVX_Vehicle_Classes classes(conf);
    EXPECT_EQ(classes.country_code(), "xx");

    std::size_t days = 0;
    for (const auto& stage : {"live", "rp01"})
        for (const auto& entry : fs::directory_iterator(site + "/" + stage + "/cf")) {
            if (entry.path().extension() != ".xml") continue;
            ++days;
            const auto xml = store.read_xml_vehicles(entry.path().string(), false);
            std::vector<TVX_Vehicle> ntvd;
            auto ntvdPath = entry.path();
            ntvdPath.replace_extension(".ntvd");
            TVX_NTVD::parse_lines(store.read_lines(ntvdPath.string()), ntvd);
            ASSERT_EQ(xml.size(), ntvd.size()) << entry.path();
            ASSERT_GE(xml.size(), 24u);
            std::set<unsigned> subclasses, lanes;
            for (std::size_t i = 0; i < xml.size(); ++i) {
                EXPECT_EQ(xml[i].ts.sec(), ntvd[i].ts.sec());
                EXPECT_EQ(xml[i].ts.usec() / 1000, ntvd[i].ts.usec() / 1000);
                EXPECT_TRUE(xml[i] == ntvd[i]) << i;
                EXPECT_EQ(xml[i].subclass, ntvd[i].subclass);
                EXPECT_EQ(xml[i].spacings.size() + 1, xml[i].axles.size());
                EXPECT_GT(xml[i].rcs_sum(), 0.0f) << i;  // the list's RCS column shows them
                EXPECT_NEAR(ntvd[i].rcs_sum(), xml[i].rcs_sum(), 1e-3f * xml[i].rcs_sum()) << i;
                if (i > 0) {
                    EXPECT_FALSE(xml[i] < xml[i - 1]);  // in time order
                }
                subclasses.insert(xml[i].subclass);
                lanes.insert(static_cast<unsigned>(xml[i].lane));
                // Every vehicle falls into a class of the site's own scheme.
                EXPECT_NE(xml[i].subclass, 99u) << i;
            }
            EXPECT_EQ(lanes, (std::set<unsigned>{0, 1}));
            EXPECT_GE(subclasses.size(), 2u);
        }
    EXPECT_EQ(days, 2u);  // one live day and the reprocessed one at this size
}

TEST_F(DemoSite, ClassPicturesStandInTheCountrysFolder) {
    const std::string dir = first + "/img/xx";
    for (const char* name : {"11", "12", "20", "41", "42", "43", "44", "45"}) {
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString(dir + "/" + name + ".png"))) << name;
        // Wheels stand as black pixels on the bottom row.
        int wheels = 0;
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, image.height() - 1)) == 0) ++wheels;
        EXPECT_GE(wheels, 2) << name;
    }
}

// What the demo promises of its events: the first day's vehicles from 07:00
// to 10:00 have events, recorded at 512 Hz with axle detectors on two lines
// 3 m apart.
constexpr double kRate = 512.0;
constexpr double kSecondLine = 3.0;

// The store over the written site, as the program sets it up.
const TVX_FS& site_store(const std::string& root) {
    TVX_FS::set_data_root(root + "/sites");
    TVX_FS::set_site("Demo_Bridge");
    static const TVX_FS store(false);
    return store;
}

// The vehicles of the event hours, as the program reads them (event times
// stored enciphered).
std::vector<TVX_Vehicle> event_hour_vehicles(const std::string& root) {
    const auto all = TVX_FS(true).read_xml_vehicles(root + "/sites/Demo_Bridge/live/cf/2026-06-01.xml", true);
    const Timestamp from("2026-06-01-07-00-00", "-"), to("2026-06-01-10-00-00", "-");
    std::vector<TVX_Vehicle> out;
    for (const auto& v : all)
        if (!(v.ts < from) && v.ts < to) out.push_back(v);
    return out;
}

TVX_Event read_event(const TVX_FS& store, const Timestamp& start) {
    return TVX_Event(store.read_object("/live/cf/" + start.to_string("-", true) + ".event"));
}

const TVX_Vehicle* find_vehicle(const std::vector<TVX_Vehicle>& list, const TVX_Vehicle& v) {
    for (const auto& w : list)
        if (w.ts.msec_key() == v.ts.msec_key() && w.lane == v.lane) return &w;
    return nullptr;
}

// Sample positions of the vehicle's axles at the reference line in an event
// starting at `start`, from its time, speed and spacings.
std::vector<double> axle_samples(const TVX_Vehicle& v, const Timestamp& start) {
    std::vector<double> t{static_cast<double>(v.ts.msec_key() - start.msec_key()) * kRate / 1000.0};
    for (float s : v.spacings) t.push_back(t.back() + s * kRate / std::fabs(v.v));
    return t;
}

bool has_pulse_at(const TVX_ACQ_Digital_Data& channel, const double& at) {
    for (unsigned k = 0; k < channel.intervals().size(); ++k)
        if (std::fabs(channel.intervals()[k].l() - at) < 0.01) return true;
    return false;
}

const TVX_ACQ_Digital_Data* digital(const TVX_Event& event, const std::string& name) {
    for (size_t c = 0; c < event.acq_data.digital_count(); ++c)
        if (event.acq_data.digital_channel(c).name() == name) return &event.acq_data.digital_channel(c);
    return nullptr;
}

// The site's influence lines, lane 1's first; a line that does not read is null.
std::vector<std::unique_ptr<TVX_IL>> influence_lines(const TVX_FS& store) {
    std::vector<std::unique_ptr<TVX_IL>> lines;
    for (const char* name : {"/conf/weigh_1.il", "/conf/weigh_2.il"})
        lines.emplace_back(dynamic_cast<TVX_IL*>(store.load_object(name)));
    return lines;
}

TEST_F(DemoSite, EveryVehicleOfTheEventHoursFindsItsEvent) {
    const TVX_FS& store = site_store(first);
    const auto vehicles = event_hour_vehicles(first);
    ASSERT_GE(vehicles.size(), 10u);
    std::map<int64_t, TVX_Event> events;  // by first-sample time
    for (const auto& v : vehicles) {
        SCOPED_TRACE(v.ts.to_string("-", true));
        const Timestamp start = decrypt_timestamp(v.event_ts);
        if (!events.count(start.msec_key())) events.emplace(start.msec_key(), read_event(store, start));
        const TVX_Event& event = events.at(start.msec_key());
        EXPECT_EQ(event.timestamp().msec_key(), start.msec_key());
        EXPECT_EQ(event.acq_data.sampling_rate(), 512u);
        EXPECT_EQ(event.stage_trace, (std::set<uint32_t>{0}));
        ASSERT_FALSE(event.module_trace.empty());
        EXPECT_EQ(event.module_trace.back().module_type, "vehicle_ad");
        // The day file names the event in the stored form; inside the event
        // each vehicle carries the event's time and bias as they are.
        EXPECT_EQ(v.event_ts, encrypt_timestamp(event.timestamp()));
        ASSERT_NE(event.acq_data.tz_bias(), TVX_ACQ_Data::no_tz_bias);

        for (const auto* list : {&event.detected_vehicles, &event.weighed_vehicles}) {
            const TVX_Vehicle* found = find_vehicle(*list, v);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->event_ts, event.timestamp());
            EXPECT_EQ(found->tz_bias(), event.acq_data.tz_bias());
            EXPECT_EQ(found->subclass, v.subclass);
            ASSERT_EQ(found->axles.size(), v.axles.size());
            for (size_t a = 0; a < v.axles.size(); ++a)
                EXPECT_EQ(found->axles[a].corrected_weight, v.axles[a].corrected_weight);
        }
        // A pulse per axle on both lines of the vehicle's lane.
        const std::string lane = std::to_string(v.lane + 1);
        const auto* first_line = digital(event, "axle" + lane + "1");
        const auto* second_line = digital(event, "axle" + lane + "2");
        ASSERT_TRUE(first_line && second_line);
        for (const double t : axle_samples(v, start)) {
            EXPECT_TRUE(has_pulse_at(*first_line, t)) << t;
            EXPECT_TRUE(has_pulse_at(*second_line, t + kSecondLine * kRate / std::fabs(v.v))) << t;
        }
    }

    // No event holds a vehicle the day file lacks; some hold two, and some
    // follow the one before closely enough to be joined.
    std::size_t held = 0, pairs = 0, joinable = 0;
    for (auto it = events.begin(); it != events.end(); ++it) {
        held += it->second.weighed_vehicles.size();
        if (it->second.weighed_vehicles.size() >= 2) ++pairs;
        const auto next = std::next(it);
        if (next != events.end()) {
            const double gap = (next->first - it->first) / 1000.0 - it->second.acq_data.samples() / kRate;
            if (gap < 0.5) ++joinable;
        }
    }
    EXPECT_EQ(held, vehicles.size());
    EXPECT_GE(pairs, 1u);
    EXPECT_GE(joinable, 1u);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(first + "/sites/Demo_Bridge/live/cf"))
        if (entry.path().extension() == ".event") ++files;
    EXPECT_EQ(files, events.size());
}

// Every vehicle whose axles stand on its lane's line during an event loads
// that event's signals, so it must be in the event's lists, and only those:
// each event starts and ends with the bridge empty.
TEST_F(DemoSite, EveryEventListsExactlyTheVehiclesLoadingItsSignals) {
    const TVX_FS& store = site_store(first);
    const auto lines = influence_lines(store);
    ASSERT_TRUE(lines[0] && lines[1]);
    const auto day = TVX_FS(true).read_xml_vehicles(first + "/sites/Demo_Bridge/live/cf/2026-06-01.xml", true);
    std::size_t events = 0, shared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(first + "/sites/Demo_Bridge/live/cf")) {
        if (entry.path().extension() != ".event") continue;
        ++events;
        const TVX_Event event(TVX_FS(true).read_object(entry.path().string()));
        const Timestamp start = event.timestamp();
        SCOPED_TRACE(start.to_string("-", true));
        const double last = event.acq_data.samples() - 1.0;
        // A vehicle's axle loads sample i while v * (i - t) / rate lies on the line.
        std::set<std::pair<int64_t, int32_t>> loading;
        for (const auto& v : day) {
            const TVX_IL& line = *lines.at(static_cast<size_t>(v.lane));
            const double a = line.left_boundary() * kRate / v.v, b = line.right_boundary() * kRate / v.v;
            for (const double t : axle_samples(v, start))
                if (t + std::min(a, b) <= last && t + std::max(a, b) >= 0.0) loading.insert({v.ts.msec_key(), v.lane});
        }
        for (const auto* list : {&event.detected_vehicles, &event.weighed_vehicles}) {
            std::set<std::pair<int64_t, int32_t>> listed;
            for (const auto& v : *list) listed.insert({v.ts.msec_key(), v.lane});
            EXPECT_EQ(listed, loading);
        }
        if (event.weighed_vehicles.size() >= 2) ++shared;
    }
    EXPECT_GE(events, 5u);
    EXPECT_GE(shared, 1u);
}

// Each strain channel carries, beside its offset and noise, the sum over the
// day's axles of load times the lane's influence line at the axle's place.
TEST_F(DemoSite, SignalsAreTheInfluenceLineModelWithinTheNoise) {
    const TVX_FS& store = site_store(first);
    const auto lines = influence_lines(store);
    ASSERT_TRUE(lines[0] && lines[1]);
    const auto day = TVX_FS(true).read_xml_vehicles(first + "/sites/Demo_Bridge/live/cf/2026-06-01.xml", true);
    const auto vehicles = event_hour_vehicles(first);
    // The busiest event.
    Timestamp start;
    std::size_t most = 0;
    for (const auto& v : vehicles) {
        const Timestamp s = decrypt_timestamp(v.event_ts);
        const TVX_Event event = read_event(store, s);
        if (event.weighed_vehicles.size() > most) most = event.weighed_vehicles.size(), start = s;
    }
    const TVX_Event event = read_event(store, start);
    ASSERT_EQ(event.acq_data.analogue_count(), 4u);
    for (size_t c = 0; c < 4; ++c) {
        const auto& channel = event.acq_data.analogue_channel(c);
        ASSERT_EQ(channel.offsets().count(0), 1u);
        const double offset = channel.offsets().at(0);
        const std::vector<float> s = channel.samples();
        ASSERT_EQ(s.size(), event.acq_data.samples());
        double sum2 = 0, worst = 0, peak = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            double model = 0;
            for (const auto& v : day) {
                const std::vector<double> t = axle_samples(v, start);
                for (size_t a = 0; a < t.size(); ++a)
                    model += v.axles[a].corrected_weight *
                             lines[v.lane]->value_at(static_cast<float>(v.v * (i - t[a]) / kRate));
            }
            const double r = s[i] - offset - model;
            sum2 += r * r;
            worst = std::max(worst, std::fabs(r));
            peak = std::max(peak, model);
        }
        const double rms = std::sqrt(sum2 / s.size());
        EXPECT_GT(peak, 1.0) << c;
        EXPECT_LT(worst, 0.15) << c;
        EXPECT_GT(rms, 0.01) << c;
        EXPECT_LT(rms, 0.03) << c;
    }
}

// The re-weigh the tool and the program share (tvx_reweigh) on every demo
// event, as the tool runs it: the site's configuration cached, "m1weigh" as
// "weigh" then "cf", from the core factory.  It gives back the day files'
// weights within the noise, and their rcs values (which the program compares
// every vehicle's with), without a warning.
TEST_F(DemoSite, ReweighingEventsGivesTheDayFilesWeightsAndRcs) {
    const TVX_FS& store = site_store(first);
    tvx_reweigh::reload_site_configuration();
    const tvx_reweigh::Runner runner{&tvx_core::factory, "", "tolvex_d", "DemoSite"};

    const auto vehicles = event_hour_vehicles(first);
    std::set<int64_t> done;
    for (const auto& v : vehicles) {
        const Timestamp start = decrypt_timestamp(v.event_ts);
        if (!done.insert(start.msec_key()).second) continue;
        SCOPED_TRACE(start.to_string("-", true));
        const TVX_Event stored = read_event(store, start);
        TVX_TVU unit;
        tvx_reweigh::reweigh(unit, stored, runner, false, false);
        EXPECT_FALSE(unit.error());
        for (const auto& m : unit.messages())
            EXPECT_LT(m.first, LM_WARNING) << m.second.second;
        const auto* processed = dynamic_cast<const TVX_Event*>(unit.data());
        ASSERT_NE(processed, nullptr);
        const auto& weighed = processed->weighed_vehicles;
        ASSERT_EQ(weighed.size(), stored.weighed_vehicles.size());
        // The noise moves load between the close axles of a group, hardly
        // the gross weight.
        for (const auto& w : weighed) {
            const TVX_Vehicle* day = find_vehicle(vehicles, w);
            ASSERT_NE(day, nullptr);
            ASSERT_EQ(w.axles.size(), day->axles.size());
            for (size_t a = 0; a < w.axles.size(); ++a)
                EXPECT_NEAR(w.axles[a].corrected_weight, day->axles[a].corrected_weight,
                            0.5 + 0.04 * day->axles[a].corrected_weight)
                    << a;
            EXPECT_NEAR(w.gvw(), day->gvw(), 0.5 + 0.01 * day->gvw());
            EXPECT_EQ(w.flags & TVX_Vehicle::FLAG_NEG, 0u);
            EXPECT_GT(day->rcs_sum(), 0.0f);
            // The tool stored what this re-weigh gives, to the digits the
            // day file keeps.
            EXPECT_NEAR(w.rcs_sum(), day->rcs_sum(), 1e-4f * day->rcs_sum());
        }
    }

    // The axle detection the events name finds the vehicles again.
    TVX_Event bare = read_event(store, decrypt_timestamp(vehicles.front().event_ts));
    const auto expected = bare.detected_vehicles;
    bare.detected_vehicles.clear();
    bare.weighed_vehicles.clear();
    TVX_TVU detection;
    tvx_reweigh::load(detection, bare);
    ASSERT_TRUE(tvx_reweigh::run_core(detection, runner, "vehicle_ad", "vehicle_ad"));
    EXPECT_FALSE(detection.error());
    const auto& detected = static_cast<const TVX_Event*>(detection.data())->detected_vehicles;
    ASSERT_EQ(detected.size(), expected.size());
    for (size_t i = 0; i < detected.size(); ++i) {
        EXPECT_EQ(detected[i].lane, expected[i].lane);
        ASSERT_EQ(detected[i].axles.size(), expected[i].axles.size());
        for (size_t a = 0; a < detected[i].axles.size(); ++a)
            EXPECT_NEAR(detected[i].axles[a].time, expected[i].axles[a].time, 0.01);
    }
}

// Vehicles without an event carry rcs values like those of the event hours'
// vehicles (which the weighing gave, above): the RCS column's reference and
// filters treat both alike.
TEST_F(DemoSite, VehiclesWithoutAnEventHaveRcsValuesOfTheSameRange) {
    std::set<std::pair<int64_t, int32_t>> withEvent;
    std::vector<float> weighed, drawn;
    for (const auto& v : event_hour_vehicles(first)) {
        withEvent.insert({v.ts.msec_key(), v.lane});
        weighed.push_back(v.rcs_sum());
    }
    for (const auto& entry : fs::directory_iterator(first + "/sites/Demo_Bridge/live/cf")) {
        if (entry.path().extension() != ".ntvd") continue;
        std::vector<TVX_Vehicle> day;
        TVX_NTVD::parse_lines(TVX_FS(true).read_lines(entry.path().string()), day);
        for (const auto& v : day)
            if (!withEvent.count({v.ts.msec_key(), v.lane})) drawn.push_back(v.rcs_sum());
    }
    ASSERT_GE(weighed.size(), 10u);
    ASSERT_GE(drawn.size(), weighed.size());
    const auto [low, high] = std::minmax_element(weighed.begin(), weighed.end());
    const auto [drawnLow, drawnHigh] = std::minmax_element(drawn.begin(), drawn.end());
    EXPECT_GE(*drawnLow, *low / 2);
    EXPECT_LE(*drawnHigh, *high * 2);
    const auto median = [](std::vector<float> x) {
        std::nth_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(x.size() / 2), x.end());
        return x[x.size() / 2];
    };
    const float ratio = median(drawn) / median(weighed);
    EXPECT_GT(ratio, 2.0f / 3.0f);
    EXPECT_LT(ratio, 1.5f);
}

// Two JPEG photos per vehicle of the event hours, found by the vehicle's
// time or, for the sets stamped a little late, by the nearest-file search.
TEST_F(DemoSite, PhotoSetsAreFoundByTimeOrNearestFile) {
    const TVX_FS& store = site_store(first);
    Dirname_Filename_Stat_Pair_Map cache;
    std::size_t by_name = 0, nearest = 0;
    for (const auto& v : event_hour_vehicles(first)) {
        const std::string path = "/live/camera/" + v.ts.to_string("-", true) + ".vehiclephotos";
        std::unique_ptr<TVX_Vehicle_Photos> set;
        try {
            set = std::make_unique<TVX_Vehicle_Photos>(store.read_object(path));
            ++by_name;
        } catch (const std::exception&) {
            const std::string near = store.find_nearest_photos(path, 1, &cache);
            ASSERT_FALSE(near.empty()) << path;
            set = std::make_unique<TVX_Vehicle_Photos>(store.read_object(near));
            ++nearest;
        }
        EXPECT_LT(std::llabs(set->time().msec_key() - v.ts.msec_key()), 1000);
        ASSERT_EQ(set->count(), 2u);
        for (unsigned p = 0; p < 2; ++p) {
            EXPECT_EQ((*set)[p].format(), "jpg");
            const std::string bytes = (*set)[p].data();
            QImage image;
            EXPECT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                           static_cast<int>(bytes.size()), "JPG"));
        }
    }
    EXPECT_GE(by_name, 1u);
    EXPECT_GE(nearest, 1u);
}

TEST(DemoSiteTool, RefusesBadArguments) {
    const std::string root = temp_dir();
    EXPECT_NE(run_tool(root, "x", "1"), 0);
    EXPECT_NE(run_tool(root, "1", "0"), 0);
    EXPECT_NE(std::system((std::string(TVX_DEMO_SITE_TOOL) + " >/dev/null 2>&1").c_str()), 0);
    fs::remove_all(root);
}

}  // namespace

}  // namespace tvx_demo_site_test
