// Writes a demo site for the desktop program through the core library's own
// writers: the site's vehicle classes, the weighing, calibration-factor and
// axle-detection configurations with an influence line per lane, per-day XML
// and NTVD vehicle files of the "live" stage and one reprocessed day, the
// events and photo sets of the first day's morning rush hours, and the class
// pictures the vehicle drawing shows.  The vehicles of the events carry the
// residuals the program's own re-weigh gives them; the others residuals of
// the same kind.
//
//   tvx_demo_site <sites directory> <program img directory> <seed> <size> [<microseconds>]
//
// The same seed and size write the same bytes.  `size` scales the number of
// days and vehicles: 1 is four days of about 2,000 vehicles a day.
// `microseconds` (0 to 999, 0 when left out) puts every event's first sample
// that far into its millisecond, as a recorder's clock does; the day files
// keep the event times to the millisecond, as a recorder's vehicle files do.

#include "support/event_synth_layout.h"
#include "tvx/objects/tvx_tvu.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/vehicles/tvx_il.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "tvx/vehicles/tvx_vehicle_photo.h"
#include "utils/convert.h"
#include "utils/timestamp.h"
#include "utils/timestamp_transform.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_reweigh.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kSite = "Demo_Bridge";
const std::string kCountry = "xx";

// The recording: 512 Hz, local time an hour ahead of UTC, four strain
// channels that see both lanes, a dedicated axle detector per lane at the
// reference line (0 m) and axle channels at that line and a second one.
constexpr uint32_t kRate = 512;
constexpr int32_t kTzBias = 3600;
constexpr int kStrainChannels = 4;
constexpr float kSecondLine = 3.0f;  // m
// Events are recorded in the first day's morning, 07:00 to 10:00.
constexpr int kEventFrom = 7;
constexpr int kEventTo = 10;

// The influence line of each lane: left end and length (m).
const std::pair<float, float> kLaneLines[2] = {{-1.0f, 20.0f}, {-1.5f, 18.0f}};

struct DemoClass {
    unsigned subclass;
    unsigned category;
    // Spacing ranges, one per gap.
    std::vector<std::pair<float, float>> spacings;
    float gvw_limit;          // kN, 0 none
    float share;              // of the traffic
    float mean_gvw;           // kN
};

// Cars below subclass 40, trucks of 2 to 6 axles above it.
const std::vector<DemoClass> kClasses = {
    {11, 1, {{2.2f, 3.0f}}, 0.0f, 0.70f, 14.0f},
    {12, 2, {{2.2f, 3.0f}}, 0.0f, 0.0f, 0.0f},  // heavy vans: reached only by redirection
    {41, 3, {{3.4f, 5.5f}}, 180.0f, 0.08f, 110.0f},
    {42, 3, {{3.4f, 5.5f}, {1.2f, 1.45f}}, 260.0f, 0.05f, 190.0f},
    {43, 4, {{3.0f, 4.0f}, {4.0f, 7.0f}, {1.2f, 1.45f}}, 320.0f, 0.04f, 250.0f},
    {44, 5, {{3.4f, 4.2f}, {5.0f, 7.5f}, {1.25f, 1.45f}, {1.25f, 1.45f}}, 400.0f, 0.08f, 310.0f},
    {45, 5, {{3.4f, 4.2f}, {1.25f, 1.45f}, {5.0f, 7.0f}, {1.25f, 1.45f}, {1.25f, 1.45f}}, 440.0f, 0.05f, 350.0f},
};

// Uniform in [0, 1) from the engine's standard output sequence, so the
// bytes do not depend on the library's distributions.
class Random {
public:
    explicit Random(unsigned seed) : engine_(seed) {}
    double uniform() { return static_cast<double>(engine_()) / 4294967296.0; }
    double between(double a, double b) { return a + (b - a) * uniform(); }
    double normal(double mean, double sd) {
        const double u1 = 1.0 - uniform();
        const double u2 = uniform();
        return mean + sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    std::mt19937 engine_;
};

std::string spacing_list(const DemoClass& c, bool upper) {
    std::string text;
    for (const auto& range : c.spacings) {
        if (!text.empty()) text += ",";
        text += Convert::float2str_f(upper ? range.second : range.first, 2);
    }
    return text;
}

TVX_Conf vehicle_classes_conf() {
    TVX_Conf conf;
    conf.set("classes", "country_code", kCountry);
    conf.set("classes", "group_max_distance__m", "1.8");
    conf.set("classes", "min_axle_distance__m", "0.8");
    conf.set("classes", "max_axle_distance__m", "12");
    conf.set("classes", "unclassified_vehicle_subclass", "99");
    conf.set("classes", "uncategorised_vehicle_category", "9");
    for (const auto& c : kClasses) {
        const std::string section = "subclass_" + std::to_string(c.subclass);
        conf.set(section, "category", std::to_string(c.category));
        conf.set(section, "number_of_axles", std::to_string(c.spacings.size() + 1));
        conf.set(section, "min_axle_distance__m", spacing_list(c, false));
        conf.set(section, "max_axle_distance__m", spacing_list(c, true));
        if (c.gvw_limit > 0) conf.set(section, "max_GVW__kN", Convert::float2str_f(c.gvw_limit, 0));
    }
    // A heavy car is a van: the one weight-limit redirection.
    conf.set("subclass_11", "upper_GVW_limit__kN", "30");
    conf.set("subclass_11", "reclassify_up_to_subclass", "12");
    return conf;
}

// Vehicles an hour, by hour of the day: a night low, two rush hours.
double hourly_share(int hour) {
    static const double weights[24] = {0.4, 0.3, 0.25, 0.25, 0.4, 1.0, 2.4, 3.6, 3.4, 2.6, 2.3, 2.3,
                                       2.4, 2.4, 2.6, 3.0, 3.5, 3.6, 2.8, 2.0, 1.4, 1.0, 0.8, 0.6};
    double total = 0;
    for (double w : weights) total += w;
    return weights[hour] / total;
}

const DemoClass& pick_class(Random& random) {
    double u = random.uniform();
    for (const auto& c : kClasses) {
        if (u < c.share) return c;
        u -= c.share;
    }
    return kClasses.front();
}

TVX_Vehicle make_vehicle(Random& random, const TVX_Vehicle_Classes& classes, int32_t sec, int32_t usec,
                         int32_t lane, float temperature) {
    const DemoClass& c = pick_class(random);
    TVX_Vehicle v;
    v.ts = Timestamp(sec, usec);
    v.lane = lane;
    v.site = kSite;
    v.T = temperature;
    v.v = static_cast<float>(random.normal(c.category == 1 ? 24.0 : 22.0, 2.0));
    for (const auto& range : c.spacings)
        v.spacings.push_back(static_cast<float>(std::round(random.between(range.first, range.second) * 100) / 100));
    // Loads: the front axle lighter, some trucks over their limit.
    const std::size_t n = c.spacings.size() + 1;
    const double gvw = std::max(8.0, random.normal(c.mean_gvw, c.mean_gvw * 0.22));
    for (std::size_t i = 0; i < n; ++i) {
        const double share = (i == 0 ? 0.8 : 1.0) / (static_cast<double>(n) - 0.2);
        const float weight = static_cast<float>(std::round(gvw * share * 10) / 10);
        v.axles.emplace_back(weight, 0.0f);
    }
    v.assign_class(classes);
    v.assign_category(classes);
    // As the cores store them: the overload flags agree with the loads.
    classes.check_overload(v);
    v.trace = {0};
    return v;
}

// The vehicles of one day, sorted by time, on two lanes.
std::vector<TVX_Vehicle> day_vehicles(Random& random, const TVX_Vehicle_Classes& classes, int32_t midnight,
                                      int per_day) {
    std::vector<TVX_Vehicle> vehicles;
    for (int hour = 0; hour < 24; ++hour) {
        const int count = static_cast<int>(std::lround(per_day * hourly_share(hour)));
        const float temperature =
            static_cast<float>(12.0 + 6.0 * std::sin((hour - 9) * 3.14159265 / 12.0));
        for (int i = 0; i < count; ++i) {
            const double at = hour * 3600.0 + 3600.0 * (i + random.uniform()) / count;
            const auto sec = static_cast<int32_t>(at);
            const auto usec = static_cast<int32_t>((at - sec) * 1000) * 1000;
            const int32_t lane = random.uniform() < 0.55 ? 0 : 1;
            vehicles.push_back(make_vehicle(random, classes, midnight + sec, usec, lane, temperature));
            // Now and then a close follower: beside it on the other lane, or
            // a few seconds behind on its own.
            const double follow = random.uniform();
            if (follow < 0.18) {
                const bool beside = follow < 0.10;
                const double later = beside ? random.between(0.2, 1.2) : random.between(2.4, 3.4);
                const double t = at + later;
                const auto fsec = static_cast<int32_t>(t);
                const auto fusec = static_cast<int32_t>((t - fsec) * 1000) * 1000;
                vehicles.push_back(make_vehicle(random, classes, midnight + fsec, fusec,
                                                beside ? 1 - lane : lane, temperature));
            }
        }
    }
    // Followers may pass the next vehicle; the readers keep one vehicle per
    // millisecond and lane, so the day keeps one too.
    std::stable_sort(vehicles.begin(), vehicles.end(), TVX_Vehicle::less);
    vehicles.erase(std::unique(vehicles.begin(), vehicles.end(),
                               [](const TVX_Vehicle& a, const TVX_Vehicle& b) { return !(a < b) && !(b < a); }),
                   vehicles.end());
    return vehicles;
}

void write_day(const TVX_FS& fs, const std::string& dir, const std::string& day,
               const std::vector<TVX_Vehicle>& vehicles) {
    TVX_NTVD ntvd;
    for (const auto& v : vehicles) ntvd.add(v);
    std::vector<std::string> xml = TVX_NTVD::xml_header(kSite);
    for (const auto& line : ntvd.xml_lines("tvx_demo_site")) xml.push_back(line);
    for (const auto& line : TVX_NTVD::xml_footer()) xml.push_back(line);
    fs.check_dir(dir + "/" + day + ".xml", true);
    fs.write_lines(dir + "/" + day + ".xml", xml);
    fs.write_lines(dir + "/" + day + ".ntvd", ntvd.object_lines());
}

// --- the cores' configuration ------------------------------------------------

TVX_IL lane_line(const int32_t& lane)
{
    return event_synth::default_il(kLaneLines[lane].first, kLaneLines[lane].second);
}

// The configurations the desktop program's re-weigh reads: "weigh" (core
// "m1weigh") with a line per lane, "cf" with factor 1 on both lanes, and
// "vehicle_ad" on the two axle detectors.
void write_core_confs(const TVX_FS& fs, const std::string& conf_dir)
{
    TVX_Conf weigh;
    std::string channels;
    for (int c = 1; c <= kStrainChannels; ++c)
        channels += (c > 1 ? ", " : "") + std::to_string(c);
    weigh.set("global", "channels", channels);
    weigh.set("default_il", "xL__m", Convert::float2str_f(kLaneLines[0].first, 1));
    weigh.set("default_il", "xR__m", Convert::float2str_f(kLaneLines[0].first + kLaneLines[0].second, 1));
    weigh.write_to_file(conf_dir + "/weigh.conf", true);
    for (int32_t lane = 0; lane < 2; ++lane) {
        TVX_IL il = lane_line(lane);
        const std::string name = "weigh_" + std::to_string(lane + 1) + ".il";
        il.set_lane(lane);
        il.set_file_name(name);
        il.set_timestamp(Timestamp(0, 0));
        fs.write_packed_object(conf_dir + "/" + name, il, true);
    }

    TVX_Conf cf;
    cf.set("global", "use_filter", "0");
    cf.set("lane1_dcf", "cf", "1.0");
    cf.set("lane2_dcf", "cf", "1.0");
    cf.write_to_file(conf_dir + "/cf.conf", true);

    TVX_Conf ad;
    ad.set("global", "max_axles", "12");
    for (int lane = 1; lane <= 2; ++lane) {
        const std::string section = "lane" + std::to_string(lane) + "_ad1";
        ad.set(section, "x__m", "0");
        ad.set(section, "ch", std::to_string(lane));
    }
    ad.write_to_file(conf_dir + "/vehicle_ad.conf", true);
}

// --- events --------------------------------------------------------------------

int64_t msec_of(const TVX_Vehicle& v) { return v.ts.msec_key(); }

Timestamp time_of_msec(const int64_t& ms)
{
    return Timestamp(static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000) * 1000);
}

// Milliseconds from a vehicle's time (its first axle at the reference line)
// until its last axle has left its lane's line.
int64_t crossing_msec(const TVX_Vehicle& v)
{
    float length = kLaneLines[v.lane].first + kLaneLines[v.lane].second;
    for (float s : v.spacings) length += s;
    return static_cast<int64_t>(std::ceil(1000.0 * length / std::fabs(v.v)));
}

// The milliseconds during which the vehicle loads the bridge: from its first
// axle reaching the start of its lane's line until its last axle has left it.
std::pair<int64_t, int64_t> on_span_msec(const TVX_Vehicle& v)
{
    const double before = 1000.0 * kLaneLines[v.lane].first / std::fabs(v.v);
    return {msec_of(v) + static_cast<int64_t>(std::floor(before)), msec_of(v) + crossing_msec(v)};
}

// No vehicle loads the bridge this close to an event's first or last sample;
// two events' vehicles are apart by at least twice that and an eighth of a
// second, so that an end on a whole eighth fits between them.
constexpr int64_t kQuietMsec = 50;
constexpr int64_t kApartMsec = 2 * kQuietMsec + 150;

struct DemoEvent {
    int64_t begin = 0;        // ms of the first sample
    uint32_t samples = 0;
    std::vector<size_t> members;  // indexes into the day's vehicles
};

// Cuts the vehicles of [from, to) into events that each start and end with
// the bridge empty, so that every vehicle loading an event's signals is one
// of its own: a vehicle opens one, vehicles within 1.5 s of it join it, and
// so does every vehicle on the bridge before the last of them has left.  An
// event starts 1 s before its first vehicle and lasts until half a second
// after its last has crossed, unless a neighbour's vehicles come closer;
// then it starts where the one before ends (a pair the user can join) or
// ends early.  `from` and `to` are moved out to where the bridge is empty.
std::vector<DemoEvent> plan_events(const std::vector<TVX_Vehicle>& day, size_t& from, size_t& to)
{
    const size_t n = day.size();
    std::vector<std::pair<int64_t, int64_t>> span(n);
    for (size_t i = 0; i < n; ++i) span[i] = on_span_msec(day[i]);
    // Latest departure before each vehicle, earliest arrival from it on.
    std::vector<int64_t> left_before(n + 1, INT64_MIN / 2), arrive_from(n + 1, INT64_MAX / 2);
    for (size_t i = 0; i < n; ++i) left_before[i + 1] = std::max(left_before[i], span[i].second);
    for (size_t i = n; i-- > 0;) arrive_from[i] = std::min(arrive_from[i + 1], span[i].first);
    const auto apart = [&](const size_t& k) { return arrive_from[k] - left_before[k] >= kApartMsec; };
    while (from > 0 && !apart(from)) --from;
    while (to < n && !apart(to)) ++to;

    std::vector<DemoEvent> events;
    int64_t previous_end = INT64_MIN / 2;
    for (size_t i = from; i < to;) {
        const int64_t first = msec_of(day[i]);
        const int64_t arrival = arrive_from[i];
        DemoEvent e;
        int64_t departure = INT64_MIN / 2;
        for (; i < to && (e.members.empty() || msec_of(day[i]) <= first + 1500 || !apart(i)); ++i) {
            e.members.push_back(i);
            departure = std::max(departure, span[i].second);
        }
        e.begin = std::max({arrival - 1000, previous_end, left_before[e.members.front()] + kQuietMsec});
        const int64_t latest = std::min(departure + 500, arrive_from[i] - kQuietMsec);
        // Whole eighths of a second keep every sample time on a millisecond
        // (past the offset all events share).
        const int64_t eighths = (latest - e.begin) / 125;
        e.samples = static_cast<uint32_t>(eighths * kRate / 8);
        previous_end = e.begin + eighths * 125;
        events.push_back(std::move(e));
    }
    return events;
}

event_synth::Vehicle model_vehicle(const TVX_Vehicle& v, const int64_t& begin)
{
    event_synth::Vehicle m;
    m.lane = v.lane;
    m.speed = v.v;
    m.t0 = static_cast<float>(static_cast<double>(msec_of(v) - begin) * kRate / 1000.0);
    m.spacings.assign(v.spacings.begin(), v.spacings.end());
    for (const TVX_Axle& a : v.axles) m.loads.push_back(a.corrected_weight);
    return m;
}

// The time of the event's first sample, `usec` into its millisecond.
Timestamp first_sample_time(const DemoEvent& e, const int32_t& usec)
{
    const Timestamp ms = time_of_msec(e.begin);
    return Timestamp(ms.sec(), ms.usec() + usec);
}

// Stamps the event's vehicles in the day as the event sees them: axle times
// and velocities, the enciphered event time cut to the millisecond, as a
// vehicle file keeps it.
void stamp_vehicles(std::vector<TVX_Vehicle>& day, const DemoEvent& e, const int32_t& usec)
{
    const Timestamp enciphered = encrypt_timestamp(first_sample_time(e, usec).round_to_msec());
    for (const size_t index : e.members) {
        TVX_Vehicle& v = day[index];
        const std::vector<float> times = event_synth::axle_positions(model_vehicle(v, e.begin), kRate);
        for (size_t a = 0; a < v.axles.size(); ++a) v.axles[a].time = times[a];
        v.set_velocity(v.v, kRate);
        v.set_tz_bias(kTzBias);
        v.event_ts = enciphered;
    }
}

// The event of stamped vehicles: its lists hold the day's vehicles, with the
// event's own time.
TVX_Event make_demo_event(const std::vector<TVX_Vehicle>& day, const DemoEvent& e, const uint32_t& seed,
                          const int32_t& usec)
{
    event_synth::Scenario scenario;
    scenario.rate = kRate;
    scenario.samples = e.samples;
    scenario.start = first_sample_time(e, usec);
    scenario.tz_bias = kTzBias;
    scenario.seed = seed;
    scenario.lane_lines = {{0, event_synth::line_of(lane_line(0))}, {1, event_synth::line_of(lane_line(1))}};
    static const float offsets[kStrainChannels] = {0.8f, -0.6f, 1.3f, -0.2f};
    for (int c = 0; c < kStrainChannels; ++c) {
        event_synth::Channel channel;
        channel.name = "s" + std::to_string(c + 1);
        channel.offset = offsets[c];
        channel.noise = 0.02f;
        scenario.channels.push_back(channel);
    }
    // Every vehicle whose axles stand on the bridge during the event loads
    // the signals, also those of the neighbouring events.
    const int64_t end = e.begin + static_cast<int64_t>(e.samples) * 1000 / kRate;
    for (const TVX_Vehicle& v : day) {
        const int64_t t = msec_of(v);
        if (t + crossing_msec(v) > e.begin - 1000 && t < end + 1000)
            scenario.vehicles.push_back(model_vehicle(v, e.begin));
    }

    // The model's vehicles load the signals; the lists get the day's own.
    TVX_Event event(TVX_ACQ_Data(kRate, 0, 0, e.samples, 1));
    event.acq_data.set_timestamp(0, scenario.start, kTzBias);
    event_synth::add_channels(event, scenario, scenario.channels);
    event.set_timestamp(scenario.start);
    // Detectors first (the axle-detection core counts its channels among
    // them), then the axle channels of both lines.
    std::vector<event_synth::Detector> detectors;
    for (int32_t lane = 0; lane < 2; ++lane)
        detectors.push_back({"det" + std::to_string(lane + 1), lane, 0.0f, 0.0f, 2.0f});
    for (int32_t lane = 0; lane < 2; ++lane)
        for (int line = 0; line < 2; ++line)
            detectors.push_back({"axle" + std::to_string(lane + 1) + std::to_string(line + 1), lane,
                                 line == 0 ? 0.0f : kSecondLine, 0.0f, 2.0f});
    event_synth::add_detectors(event, scenario, detectors);

    for (const size_t index : e.members) {
        const TVX_Vehicle& v = day[index];
        if (!event.speed.has(static_cast<uint32_t>(v.lane)))
            event_synth::set_lane_speed(event, static_cast<uint32_t>(v.lane), v.v);
        event.detected_vehicles.push_back(v);
        TVX_Vehicle& own = event.detected_vehicles.back();
        // The day files carry corrected weights only; the factor is 1.
        for (TVX_Axle& a : own.axles) a.basic_weight = a.corrected_weight;
        // Inside an event a vehicle carries the event's time as it is, with
        // its microseconds, not the day file's stored form.
        own.event_ts = event.timestamp();
        own.set_tz_bias(event.acq_data.tz_bias());
    }
    event.weighed_vehicles = event.detected_vehicles;
    TVX_Module_Trace_Item detection;
    detection.module_name = "vehicle_ad";
    detection.module_type = "vehicle_ad";
    detection.time = scenario.start;
    event.module_trace.push_back(detection);
    event.stage_trace = {0};
    return event;
}

// --- residuals -----------------------------------------------------------------

// The event's vehicles take the residual shares that the program's re-weigh
// of the unedited event gives them (the same cores on the same configuration),
// so that a re-weigh in the program keeps their RCS.
void take_weighed_rcs(TVX_Event& event)
{
    TVX_TVU unit;
    const std::string origin = "tvx_demo_site; take_weighed_rcs()";
    const std::string name = event.timestamp().to_string("-", true);
    try {
        tvx_reweigh::reweigh(unit, event, {&tvx_core::factory, "", "tvx_demo_site", origin}, false, false);
    } catch (const std::exception& e) {
        throw std::runtime_error("Cannot weigh the event of " + name + ": " + e.what());
    }
    // The cores' messages as the program's Log shows them: all of them when
    // the weighing failed (a notice may say why), else only the warnings and
    // worse, since notices and information are routine.
    const auto said = [&](bool all) {
        std::string text;
        for (const TVU_Message& m : unit.messages())
            if (all || m.first == LM_WARNING || m.first >= LM_ERROR)
                text += "\n  " + m.second.first + "; " + m.second.second;
        return text;
    };
    const auto* weighed = dynamic_cast<const TVX_Event*>(unit.data());
    if (unit.error() || !weighed)
        throw std::runtime_error("Cannot weigh the event of " + name + said(true));
    if (const std::string warnings = said(false); !warnings.empty())
        std::fputs(("tvx_demo_site: the event of " + name + warnings + "\n").c_str(), stderr);
    for (auto* list : {&event.detected_vehicles, &event.weighed_vehicles})
        for (TVX_Vehicle& v : *list) {
            const auto w = std::find_if(weighed->weighed_vehicles.begin(), weighed->weighed_vehicles.end(),
                                        [&](const TVX_Vehicle& x) { return !(x < v) && !(v < x); });
            if (w == weighed->weighed_vehicles.end() || w->axles.size() != v.axles.size())
                throw std::runtime_error("The weighing lost the vehicle of " + v.ts.to_string("-", true));
            for (size_t a = 0; a < v.axles.size(); ++a) v.axles[a].rcs = w->axles[a].rcs;
        }
}

// Metres a vehicle's axles travel while one of them is on its lane's line:
// the weighing's residual grows with the samples a vehicle spends there.
double on_bridge_metres(const TVX_Vehicle& v)
{
    double metres = kLaneLines[v.lane].second;
    for (float s : v.spacings) metres += s;
    return metres;
}

// A vehicle without an event gets the residual per metre of a weighed one,
// chosen by a stream of its own so that the day's other draws stay as they
// were.
void draw_rcs(TVX_Vehicle& v, const std::vector<double>& per_metre)
{
    if (per_metre.empty()) throw std::logic_error("No weighed vehicle to draw residuals from");
    Random fit(static_cast<unsigned>(v.ts.sec()) * 1000003u + static_cast<unsigned>(v.ts.usec()));
    const auto k = std::min(per_metre.size() - 1, static_cast<size_t>(fit.uniform() * static_cast<double>(per_metre.size())));
    const auto share = static_cast<float>(per_metre[k] * on_bridge_metres(v) / static_cast<double>(v.axles.size()));
    for (TVX_Axle& a : v.axles) a.rcs = share;
}

// Runs job(0) ... job(n - 1) on a few threads; the first exception passes
// out once all have stopped.
template <typename Job>
void in_parallel(const size_t& n, const Job& job)
{
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned t = 0; t < count; ++t)
        threads.emplace_back([&] {
            for (size_t i = next++; i < n; i = next++) {
                try {
                    job(i);
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (!failure) failure = std::current_exception();
                    next = n;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

// --- photo sets --------------------------------------------------------------

// A camera's view of the vehicle: road, lane marks, the vehicle's outline and
// wheels, its lane and time.
std::string photo_jpeg(const TVX_Vehicle& v, const Timestamp& time, const int& camera)
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(96, 100, 104));
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white, 2, Qt::DashLine));
    painter.drawLine(0, 70, 320, 70);
    painter.drawLine(0, 150, 320, 150);
    float wheelbase = 0;
    for (float s : v.spacings) wheelbase += s;
    const int length = std::min(300, static_cast<int>((wheelbase + 2.0f) * 14));
    const int left = camera == 1 ? 10 : 310 - length;
    const int top = v.lane == 0 ? 84 : 8;
    const int height = v.axles.size() > 2 ? 52 : 36;
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(v.axles.size() > 2 ? QColor(200, 120, 60) : QColor(90, 130, 200));
    painter.drawRect(left, top, length, height);
    painter.setBrush(Qt::black);
    float x = 1.0f;
    for (size_t a = 0; a < v.axles.size(); ++a) {
        if (a > 0) x += v.spacings[a - 1];
        painter.drawEllipse(QPoint(left + static_cast<int>(x * 14), top + height), 6, 6);
    }
    painter.setPen(Qt::yellow);
    painter.drawText(6, 186, QString::fromStdString("cam" + std::to_string(camera) + "  lane " +
                                                    std::to_string(v.lane + 1) + "  " +
                                                    time.to_string("-", " ", ":", true, ".")));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", 70))
        throw std::runtime_error("Cannot encode a JPEG photo (is Qt's JPEG plugin installed?)");
    return bytes.toStdString();
}

// Two photos per vehicle; every eighth set is stamped half a second late,
// as a camera clock may, so that only the nearest-file search finds it.
void write_photo_set(const TVX_FS& fs, const TVX_Vehicle& v, const size_t& n)
{
    const Timestamp time = n % 8 == 3 ? v.ts + Timestamp(0, 500000) : v.ts;
    TVX_Vehicle_Photos set(time, v.v);
    set.set_timestamp(time);
    for (int camera = 1; camera <= 2; ++camera) {
        TVX_Vehicle_Photo photo(time, "cam" + std::to_string(camera), "jpg", photo_jpeg(v, time, camera));
        photo.set_timestamp(time);
        set.add(photo, camera == 1);
    }
    fs.write_packed_object("/live/camera/" + set.file_name(), set, false);
}

// A side view of the class: body, cab and wheels; the wheels also stand as
// black pixels on the bottom row, where the vehicle drawing finds them.
void write_class_picture(const std::string& path, const std::vector<float>& spacings, bool car) {
    const double metres = 2.0 + [&] {
        double total = 0;
        for (float s : spacings) total += s;
        return total;
    }();
    const int scale = 12;
    const int width = static_cast<int>(metres * scale) + 2;
    const int height = car ? 28 : 44;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.setBrush(car ? QColor(90, 130, 200) : QColor(200, 120, 60));
    painter.drawRect(1, car ? 8 : 2, width - 3, height - (car ? 16 : 12));
    std::vector<int> wheels;
    double x = 1.0;
    wheels.push_back(static_cast<int>(x * scale));
    for (float s : spacings) {
        x += s;
        wheels.push_back(static_cast<int>(x * scale));
    }
    painter.setBrush(Qt::black);
    for (int w : wheels) painter.drawEllipse(QPoint(w, height - 6), 5, 5);
    painter.end();
    for (int y = 0, last = height - 1; y < 1; ++y)
        for (int px = 0; px < width; ++px) image.setPixel(px, last, qRgb(255, 255, 255));
    for (int w : wheels) image.setPixel(w, height - 1, qRgb(0, 0, 0));
    if (!image.save(QString::fromStdString(path), "PNG"))
        throw std::runtime_error("Cannot write '" + path + "'");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fputs("usage: tvx_demo_site <sites directory> <img directory> <seed> <size> [<microseconds>]\n", stderr);
        return 2;
    }
    try {
        // Pictures need a painting device only, never a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int qtArgc = 1;
        QGuiApplication app(qtArgc, argv);

        const std::string sites = Convert::to_slashes(argv[1]);
        const std::string img = Convert::to_slashes(argv[2]);
        const unsigned seed = Convert::str2unsigned(argv[3]);
        const float size = Convert::str2float(argv[4]);
        if (!(size > 0.0f) || size > 4.0f) throw std::invalid_argument("size must lie in (0, 4]");
        const int32_t usec = [&] {
            unsigned value = 0;
            try {
                if (argc == 6) value = Convert::str2unsigned(argv[5]);
            } catch (const std::invalid_argument&) {
                value = 1000;
            }
            if (value > 999) throw std::invalid_argument("microseconds must be a whole number from 0 to 999");
            return static_cast<int32_t>(value);
        }();
        const int days = std::max(1, static_cast<int>(std::lround(4 * std::min(1.0f, size))));
        const int per_day = std::max(24, static_cast<int>(std::lround(2000 * size)));

        const TVX_FS fs(true);
        const std::string site = sites + "/" + kSite;
        const TVX_Conf classes_conf = vehicle_classes_conf();
        classes_conf.write_to_file(site + "/conf/vehicle_classes.conf", true);
        const TVX_Vehicle_Classes classes(classes_conf);
        write_core_confs(fs, site + "/conf");
        // Events and photo sets go into the store's date directories, which
        // it lays out for paths below the site.
        TVX_FS::set_data_root(sites);
        TVX_FS::set_site(kSite);
        const TVX_FS store(false);
        // The site's configuration as the program caches it for its re-weigh.
        tvx_reweigh::reload_site_configuration();

        Random random(seed);
        std::vector<double> rcs_per_metre;
        // The days before a fixed date, so that the site looks the same every run.
        const Timestamp first("2026-06-01-00-00-00", "-");
        for (int d = 0; d < days; ++d) {
            const int32_t midnight = first.sec() + d * 86400;
            const std::string day = Timestamp(midnight, 0).date("-");
            auto vehicles = day_vehicles(random, classes, midnight, per_day);
            std::vector<bool> in_event(vehicles.size(), false);
            if (d == 0) {
                const auto at = [&](int hour) {
                    return static_cast<size_t>(
                        std::lower_bound(vehicles.begin(), vehicles.end(), midnight + hour * 3600,
                                         [](const TVX_Vehicle& v, int32_t t) { return v.ts.sec() < t; }) -
                        vehicles.begin());
                };
                size_t from = at(kEventFrom), to = at(kEventTo);
                const auto plan = plan_events(vehicles, from, to);
                for (const DemoEvent& e : plan) stamp_vehicles(vehicles, e, usec);
                // Each event's weighed vehicles, in its members' order.
                std::vector<std::vector<TVX_Vehicle>> weighed(plan.size());
                // Every file is synced as it is written; writing many at once
                // keeps the disk busy rather than the tool waiting.
                in_parallel(plan.size() + (to - from), [&](size_t k) {
                    if (k < plan.size()) {
                        TVX_Event event =
                            make_demo_event(vehicles, plan[k], seed * 7919u + static_cast<uint32_t>(k), usec);
                        take_weighed_rcs(event);
                        store.write_packed_object("/live/cf/" + event.file_name(), event, true);
                        weighed[k] = std::move(event.weighed_vehicles);
                    } else {
                        const size_t n = k - plan.size();
                        write_photo_set(store, vehicles[from + n], n);
                    }
                });
                for (size_t k = 0; k < plan.size(); ++k)
                    for (size_t i = 0; i < plan[k].members.size(); ++i) {
                        TVX_Vehicle& v = vehicles[plan[k].members[i]];
                        for (size_t a = 0; a < v.axles.size(); ++a) v.axles[a].rcs = weighed[k][i].axles[a].rcs;
                        rcs_per_metre.push_back(v.rcs_sum() / on_bridge_metres(v));
                        in_event[plan[k].members[i]] = true;
                    }
            }
            for (size_t i = 0; i < vehicles.size(); ++i)
                if (!in_event[i]) draw_rcs(vehicles[i], rcs_per_metre);
            write_day(fs, site + "/live/cf", day, vehicles);
            if (d == 0) {
                auto reprocessed = vehicles;
                for (auto& v : reprocessed) v.trace.insert(1);
                write_day(fs, site + "/rp01/cf", day, reprocessed);
            }
        }

        const std::string pictures = img + "/" + kCountry;
        fs.check_dir(pictures + "/20.png", true);
        for (const auto& c : kClasses) {
            std::vector<float> spacings;
            for (const auto& range : c.spacings) spacings.push_back((range.first + range.second) / 2);
            write_class_picture(pictures + "/" + std::to_string(c.subclass) + ".png", spacings, c.category <= 2);
        }
        write_class_picture(pictures + "/20.png", {2.6f}, true);
        write_class_picture(pictures + "/99.png", {4.0f}, false);
        std::printf("%s\n", site.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tvx_demo_site: %s\n", e.what());
        return 1;
    }
    return 0;
}
