// Event processing of the weighing core "m1weigh" through the core factory:
// diagnostic block, distribution outputs, stops, reconstruction trials and
// the desktop program's re-weigh unit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "m1weigh_fixtures.h"
#include "tvx/vehicles/tvx_distributions.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"

namespace tvx_m1weigh_event_test {

namespace {

using namespace m1weigh_test;
using event_synth::make_unit;
using event_synth::Scenario;
using testing::MatchesRegex;

std::unique_ptr<TVX_Core_Base> weigh_core()
{
    return std::unique_ptr<TVX_Core_Base>(tvx_core::factory("m1weigh", "weigh", "tolvex_d"));
}

TVX_Event& event_of(TVX_TVU& unit) { return *static_cast<TVX_Event*>(unit.data()); }

std::vector<std::string> texts(const TVX_TVU& unit)
{
    std::vector<std::string> out;
    for (const auto& m : unit.messages())
        out.push_back(m.second.second);
    return out;
}

std::vector<std::string> names(const TVX_ACQ_Data& block)
{
    std::vector<std::string> out;
    for (size_t c = 0; c < block.analogue_count(); ++c)
        out.push_back(block.analogue_channel(c).name());
    return out;
}

std::vector<std::string> labels(const TVX_ACQ_Data& block)
{
    std::vector<std::string> out;
    for (size_t c = 0; c < block.analogue_count(); ++c)
        out.push_back(block.analogue_channel(c).label());
    return out;
}

// Model = sum of contributions and difference = signal - model at every
// sample, for every strip block of an interval starting at `base`.
void expect_consistent_interval(const TVX_ACQ_Data& block, const size_t& base,
                                const size_t& groups, const unsigned& strips)
{
    for (unsigned j = 0; j < strips; ++j) {
        const size_t b = base + (groups + 3) * j;
        for (size_t i = 0; i < block.samples(); ++i) {
            double sum = 0.0;
            for (size_t k = 0; k < groups; ++k)
                sum += block.analogue_channel(b + 3 + k)[i];
            ASSERT_NEAR(block.analogue_channel(b + 1)[i], sum, 1e-4) << b << " " << i;
            ASSERT_NEAR(block.analogue_channel(b + 2)[i],
                        block.analogue_channel(b)[i] - block.analogue_channel(b + 1)[i], 1e-4);
        }
    }
}

// Checks the whole layout of the "weigh" diagnostic block for one strip: sample count, rate,
// timestamps, channel names and labels, the two digital channels, and that the analogue channels
// match the raw data and the scenario's influence line.
TEST(M1WeighEvent, DiagnosticBlockOfOneStrip)
{
    Scenario scenario = bridge();
    // The first vehicle's 1.25 m spacing is under autogroup__m=2, so its second and third axles
    // are expected as one group, "1gr2". The second vehicle's 4 m spacing leaves two single axles,
    // "2ax1" and "2ax2".
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f, 1.25f}, {60.0f, 45.0f, 45.0f}),
                     vehicle(1, 16.0f, 3000.0f, {4.0f}, {30.0f, 35.0f})};
    auto core = weigh_core();
    auto unit = make_unit(new TVX_Event(event_synth::make_event(scenario)),
                          {weigh_conf({"autogroup__m=2"}), classes_conf()});
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_FALSE(unit->error());
    const TVX_Event& event = event_of(*unit);
    ASSERT_EQ(event.diag_data.count("weigh"), 1u);
    const TVX_ACQ_Data& block = event.diag_data.at("weigh");
    EXPECT_EQ(block.samples(), 5120u);
    EXPECT_EQ(block.sampling_rate(), 512u);
    EXPECT_EQ(block.block_number(), 2147483647);
    // The block shares the event's timestamps, so sample i of the block lines up with sample i of
    // acq_data.
    EXPECT_EQ(block.timestamps(), event.acq_data.timestamps());
    EXPECT_EQ(names(block), (std::vector<std::string>{"sig", "1sig", "1sum", "1diff", "1ax1",
                                                      "1gr2", "2sig", "2sum", "2diff", "2ax1",
                                                      "2ax2"}));
    EXPECT_EQ(labels(block),
              (std::vector<std::string>{
                  "Sum of all signals", "Signal for interval 1", "Sum of ILs for interval 1",
                  "Difference between sum of ILs and signal for interval 1",
                  "Contribution of axle 1 for interval 1", "Contribution of group 2 for interval 1",
                  "Signal for interval 2", "Sum of ILs for interval 2",
                  "Difference between sum of ILs and signal for interval 2",
                  "Contribution of axle 1 for interval 2", "Contribution of axle 2 for interval 2"}));
    ASSERT_EQ(block.digital_count(), 2u);
    EXPECT_EQ(block.digital_channel(0).name(), "on");
    EXPECT_EQ(block.digital_channel(0).description(), "On bridge");
    EXPECT_EQ(block.digital_channel(1).name(), "ax");
    EXPECT_EQ(block.digital_channel(1).description(), "Axles used");
    // Spans [t - 32, t + 608] of each vehicle's axles; pulses at the axles.
    EXPECT_EQ(block.digital_channel(0).intervals().size(), 2u);
    // The first vehicle's first axle is at 1000, so the span starts at 1000 - 32 = 968.
    EXPECT_EQ(block.digital_channel(0).intervals()[0].l(), 968.0f);
    // At 16 m/s and 512 Hz, the 4 m and 1.25 m spacings are 128 and 40 samples. The last axle is
    // therefore at 1000 + 168, and the span ends 608 samples later, at 1776.
    EXPECT_EQ(block.digital_channel(0).intervals()[0].r(), 1000.0f + 168.0f + 608.0f);
    // There is one pulse per axle, 3 + 2 = 5, each one sample wide; the third is the truck's last
    // axle at 1168.
    EXPECT_EQ(block.digital_channel(1).intervals().size(), 5u);
    EXPECT_EQ(block.digital_channel(1).intervals()[2].l(), 1168.0f);
    EXPECT_EQ(block.digital_channel(1).intervals()[2].r(), 1169.0f);

    // "sig" is the strip signal; the contributions are load times line.
    for (const size_t i : {0u, 1100u, 1500u, 3100u}) {
        double level = 0.0;
        for (size_t c = 0; c < 2; ++c)
            level += event.acq_data.analogue_channel(c)[i] - event.acq_data.analogue_channel(c).value_in_map(0);
        EXPECT_NEAR(block.analogue_channel(0)[i], level / 2.0, 1e-5);
    }
    const TVX_Vehicle& first = event.weighed_vehicles[0];
    for (const size_t i : {1000u, 1100u, 1300u}) {
        // d is the distance the first axle has travelled since its time. For i = 1100 that is 16 *
        // 100 / 512 = 3.125 m; channel 4 is "1ax1".
        const float d = 16.0f * (static_cast<float>(i) - first.axles[0].time) / 512.0f;
        EXPECT_NEAR(block.analogue_channel(4)[i], first.axles[0].basic_weight * scenario.line(d), 1e-4);
    }
    // Interval 1 starts at channel 1 ("1sig") and interval 2 at channel 6 ("2sig"); each has two
    // groups and one strip.
    expect_consistent_interval(block, 1, 2, 1);
    expect_consistent_interval(block, 6, 2, 1);
    // An exact model leaves no difference.
    for (size_t i = 0; i < block.samples(); ++i)
        ASSERT_NEAR(block.analogue_channel(3)[i], 0.0f, 1e-4f) << i;
}

// With strips enabled and trends removed, each interval is expected to get one block per strip,
// and the signals are expected to carry a prime.
TEST(M1WeighEvent, DiagnosticBlockOfTwoStripsWithTrends)
{
    Scenario scenario = bridge();
    // The two channels see the lane with different gains, so the two strips carry different
    // signals.
    scenario.channels[0].lane_gains = {1.5f};
    scenario.channels[1].lane_gains = {0.5f};
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f})};
    TVX_Distributions shares;
    shares.distributions[0].shares = {{0, 3.0f}, {1, 1.0f}};
    shares.distributions[1].shares = {{0, 1.0f}, {1, 1.0f}};
    // Both the local and the global linear trend are switched on, each with its own span in
    // seconds.
    auto lines = weigh_lines({"autogroup__m=2", "subtract_local_linear_trend_enabled=true",
                              "subtract_local_linear_trend__s=0.25",
                              "subtract_global_linear_trend_enabled=true",
                              "subtract_global_linear_trend__s=0.5"});
    // weigh_lines returns plain conf lines, so the [strips] section can be appended before the
    // conf object is built. The strip layout itself comes from weigh_strips.conf: two strips of
    // one channel each.
    lines.insert(lines.end(), {"[strips]", "enabled=true"});
    auto core = weigh_core();
    auto unit = make_unit(new TVX_Event(event_synth::make_event(scenario)),
                          {conf_object("conf/weigh.conf", lines), classes_conf(),
                           event_synth::named(new TVX_Distributions(shares), "conf/weigh.dists"),
                           conf_object("conf/weigh_strips.conf",
                                       {"[global]", "number_of_strips=2", "channels_strip1=1",
                                        "channels_strip2=2"})});
    core->process_tvu(unit.get());
    // Not even a notice is expected.
    EXPECT_TRUE(texts(*unit).empty());
    const TVX_ACQ_Data& block = event_of(*unit).diag_data.at("weigh");
    // "sig" and "sig'" come first, so interval 1 strip 1 starts at channel 2 and strip 2 at 2 + (2
    // + 3) = 7.
    EXPECT_EQ(names(block), (std::vector<std::string>{"sig", "sig'", "1.1sig'", "1.1sum",
                                                      "1.1diff", "1.1ax1", "1.1ax2", "1.2sig'",
                                                      "1.2sum", "1.2diff", "1.2ax1", "1.2ax2"}));
    EXPECT_EQ(labels(block)[1], "Sum of all signals without global linear trend");
    EXPECT_EQ(labels(block)[2], "Signal for interval 1, strip 1 without local linear trend");
    EXPECT_EQ(labels(block)[3], "Sum of ILs for interval 1, strip 1");
    // Index 9 is 7 + 2, the difference channel of strip 2.
    EXPECT_EQ(labels(block)[9], "Difference between sum of ILs and signal for interval 1, strip 2");
    EXPECT_EQ(labels(block)[11], "Contribution of axle 2 for interval 1, strip 2");
    // Two groups, two strips: blocks at channels 2 and 7.
    expect_consistent_interval(block, 2, 2, 2);
}

TEST(M1WeighEvent, NoDiagsMeansNoBlock)
{
    // Checks that no_diags removes earlier blocks bearing the core's name and adds no new block,
    // while weighing and the conf record still happen.
    Scenario scenario = bridge();
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f})};
    TVX_Event event = event_synth::make_event(scenario);
    // Both "weigh.03" and "preweigh" contain "weigh", so both are expected to be removed; "il" is
    // not.
    event.diag_data["weigh.03"] = TVX_ACQ_Data();
    event.diag_data["preweigh"] = TVX_ACQ_Data();
    event.diag_data["il"] = TVX_ACQ_Data();
    auto core = weigh_core();
    auto unit = make_unit(new TVX_Event(event),
                          {weigh_conf({"autogroup__m=2", "no_diags=true"}), classes_conf()});
    core->process_tvu(unit.get());
    // Entries with the core's name in them go; the rest stay.
    EXPECT_EQ(event_of(*unit).diag_data.size(), 1u);
    EXPECT_EQ(event_of(*unit).diag_data.count("il"), 1u);
    // The conf is recorded in the event even when no diagnostics are written.
    EXPECT_EQ(event_of(*unit).confs.count("weigh"), 1u);
    // 2e-3 is the tolerance on a load in this file's weighing checks.
    EXPECT_NEAR(event_of(*unit).weighed_vehicles.at(0).axles.at(0).basic_weight, 60.0f, 2e-3f);
}

// The mean absolute level of each channel over samples first ... last by
// the trapezoid rule, per second of the interval [lower, upper).
std::map<ACE_CDR::ULong, ACE_CDR::Float> levels(const TVX_Event& event, const double& lower,
                                                const double& upper)
{
    std::map<ACE_CDR::ULong, ACE_CDR::Float> out;
    // first truncates lower, and last truncates upper - 1. For lower 968 and upper 1736, that
    // gives first 968 and last 1735, so 767 trapezoids.
    const size_t first = static_cast<size_t>(lower), last = static_cast<size_t>(upper - 1);
    for (size_t c = 0; c < event.acq_data.analogue_count(); ++c) {
        const TVX_ACQ_Analogue_Data& ch = event.acq_data.analogue_channel(c);
        double area = 0.0;
        for (size_t i = first; i < last; ++i)
            area += (std::fabs(ch[i] - ch.value_in_map(0)) + std::fabs(ch[i + 1] - ch.value_in_map(0))) / 2.0 / 512.0;
        // The area is divided by the duration in seconds. In the example that is 768 / 512 = 1.5
        // s. Keys are channel indices.
        out[static_cast<ACE_CDR::ULong>(c)] = static_cast<float>(area / ((upper - lower) / 512.0));
    }
    return out;
}

// Formats like printf's %g with the given number of significant digits, so trailing zeros are
// dropped and large or small values switch to exponent form.
std::string general(const double& x, const int& digits)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, x);
    return buf;
}

// Expects one saved distribution, one averaged copy and text lines only for the lone vehicle and
// the two-lane interval, and checks both timestamp styles in the text lines.
TEST(M1WeighEvent, DistributionOutputs)
{
    Scenario scenario = bridge();
    // One lane alone, then two lanes together, then a negative load.
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f}),
                     vehicle(0, 16.0f, 2200.0f, {4.0f}, {50.0f, 40.0f}),
                     vehicle(1, 16.0f, 2300.0f, {3.0f}, {30.0f, 35.0f}),
                     vehicle(1, 16.0f, 3800.0f, {4.0f}, {30.0f, -20.0f})};
    const TVX_Event event = event_synth::make_event(scenario);
    auto core = weigh_core();
    auto unit = make_unit(new TVX_Event(event),
                          {weigh_conf({"autogroup__m=2", "write_dists=true", "write_dists_txt=true",
                                       "iso_timestamp=false"}),
                           classes_conf()});
    core->process_tvu(unit.get());
    EXPECT_FALSE(unit->error());

    // This is the lone vehicle's span: 32 samples before its first axle, and 608 after its last
    // axle at 1000 + 128.
    const auto expected_levels = levels(event, 1000 - 32, 1000 + 128 + 608);
    // Only one interval is saved, so there is one object in "save".
    ASSERT_EQ((*unit)["save"].size(), 1u);
    const auto* saved = dynamic_cast<const TVX_Distributions*>((*unit)["save"][0]);
    ASSERT_NE(saved, nullptr);
    // The file name is taken from the timestamp of sample 968, the start of the span.
    EXPECT_EQ(saved->file_name(),
              event.acq_data.timestamp(968).to_string("-", true) + ".dists");
    ASSERT_EQ(saved->distributions.count(0), 1u);
    for (const auto& [c, level] : expected_levels)
        EXPECT_NEAR(saved->distributions.at(0).shares.at(c), level, 1e-5f * level) << c;
    ASSERT_EQ((*unit)["add_to_average"].size(), 1u);
    EXPECT_EQ((*unit)["add_to_average"][0]->file_name(), "average.dists");
    // The averaged object carries exactly the saved shares.
    EXPECT_EQ(dynamic_cast<const TVX_Distributions*>((*unit)["add_to_average"][0])->distributions.at(0).shares,
              saved->distributions.at(0).shares);

    // Text lines: the lone vehicle (also per lane) and both vehicles of the
    // two-lane interval; none for the interval with a negative load.
    std::vector<std::pair<std::string, std::string>> appended;
    for (const TVX_Object* o : (*unit)["append_lines"])
        appended.emplace_back(o->file_name(), o->object_lines().empty() ? "" : o->object_lines()[0]);
    // The five lines are dists.txt and dists_lane1.txt for the lone vehicle, two dists.txt lines
    // for the two-lane interval, and rcs.txt.
    ASSERT_EQ(appended.size(), 5u);
    const TVX_Vehicle& lone = event_of(*unit).weighed_vehicles[0];
    double sum = 0.0;
    std::ostringstream values;
    for (const auto& [c, level] : saved->distributions.at(0).shares) {
        sum += level;
        values << "\t" << level;
    }
    // The line is the comma-separated timestamp, then "0" and "1", the sum of the shares at 6
    // significant digits, and each share after a tab, in key order.
    const std::string lone_line =
        lone.ts.to_string(",", ",", ",", true, ",") + "\t0\t1\t" + general(sum, 6) + values.str();
    EXPECT_EQ(appended[0], std::make_pair(std::string("dists.txt"), lone_line));
    EXPECT_EQ(appended[1], std::make_pair(std::string("dists_lane1.txt"), lone_line));
    // 23 characters of digits and commas form the timestamp; the two vehicles of the shared
    // interval differ in the third column, 1 and 2.
    EXPECT_THAT(appended[2].second, MatchesRegex("[0-9,]{23}\t1\t1\t.*"));
    EXPECT_THAT(appended[3].second, MatchesRegex("[0-9,]{23}\t1\t2\t.*"));
    EXPECT_EQ(appended[2].first, "dists.txt");
    EXPECT_EQ(appended[4].first, "rcs.txt");
    // rcs.txt opens with the first weighed vehicle's rcs_sum at 4 significant digits.
    EXPECT_EQ(appended[4].second,
              general(event_of(*unit).weighed_vehicles[0].rcs_sum(), 4));
    // Four lines are expected in the rcs.txt object, one count for the four vehicles of the
    // scenario.
    EXPECT_EQ((*unit)["append_lines"][4]->object_lines().size(), 4u);

    // ISO times.
    auto iso = make_unit(new TVX_Event(event),
                         {weigh_conf({"autogroup__m=2", "write_dists_txt=true",
                                      "write_average_dists=false", "write_rcs_txt=false",
                                      "iso_timestamp=true"})});
    core->process_tvu(iso.get());
    EXPECT_TRUE((*iso)["add_to_average"].empty());
    ASSERT_FALSE((*iso)["append_lines"].empty());
    // An ISO timestamp is 24 characters with a trailing "Z", so the first 25 characters hold it
    // and the tab.
    EXPECT_EQ((*iso)["append_lines"][0]->object_lines()[0].substr(0, 25),
              lone.ts.to_string("-", "T", ":", true, ".") + "Z\t");
}

TEST(M1WeighEvent, DistributionOutputsSuppressed)
{
    Scenario scenario = bridge();
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f})};
    // Counts the handed-out distribution objects. Absent lists count as zero because lists() is
    // read instead of operator[]. Lines for rcs.txt are not counted, since they are not
    // distribution outputs.
    const auto outputs = [](const TVX_TVU& unit) {
        size_t n = 0;
        for (const char* list : {"save", "add_to_average"})
            if (unit.lists().count(list))
                n += unit.lists().at(list).size();
        if (unit.lists().count("append_lines"))
            for (const TVX_Object* o : unit.lists().at("append_lines"))
                n += o->file_name() != "rcs.txt" ? 1 : 0;
        return n;
    };
    const std::vector<std::string> all = {"autogroup__m=2", "write_dists=true", "write_dists_txt=true"};

    // An unusable channel anywhere in the event.
    scenario.channels = bridge(3).channels;
    TVX_Event broken = event_synth::make_event(scenario);
    broken.acq_data.analogue_channel(2).set_disabled(true);
    auto core = weigh_core();
    auto unusable = make_unit(new TVX_Event(broken), {weigh_conf(all, "1, 2, 3"), classes_conf()});
    core->process_tvu(unusable.get());
    EXPECT_EQ(outputs(*unusable), 0u);
    // The vehicle is still weighed and gets FLAG_CMP, but no distribution goes out.
    EXPECT_EQ(event_of(*unusable).weighed_vehicles[0].flags & TVX_Vehicle::FLAG_CMP, TVX_Vehicle::FLAG_CMP);

    // A trial: weighed with trial set, nothing is handed out.
    Probe probe("weigh", "tolvex_d");
    probe.configure({weigh_conf(all)});
    auto trial = make_unit(new TVX_Event(event_synth::make_event(scenario)));
    probe.weigh(*trial, true);
    EXPECT_EQ(outputs(*trial), 0u);
    auto not_trial = make_unit(new TVX_Event(event_synth::make_event(scenario)));
    probe.weigh(*not_trial, false);
    // Not as a trial, the lone vehicle gives save, add_to_average, dists.txt and dists_lane1.txt,
    // four in all.
    EXPECT_EQ(outputs(*not_trial), 4u);

    // diags_only and all switches off.
    for (const std::string& line : {std::string("diags_only=true"), std::string("write_average_dists=false")}) {
        auto unit = make_unit(new TVX_Event(event_synth::make_event(scenario)),
                              {weigh_conf({"autogroup__m=2", line}), classes_conf()});
        core->process_tvu(unit.get());
        EXPECT_EQ(outputs(*unit), 0u) << line;
    }
}

// Covers two stops: channels that do not match the conf, and too many unusable channels. Both
// return 0 but set the error flag and leave no weighed vehicle.
TEST(M1WeighEvent, StopsSetTheErrorFlag)
{
    Scenario scenario = bridge();
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f})};
    TVX_Event event = event_synth::make_event(scenario);
    // The preset load shows that a stop empties weighed_vehicles instead of leaving the stored
    // vehicle in place.
    event.weighed_vehicles[0].axles[0].basic_weight = 77.0f;
    auto core = weigh_core();

    // The conf names channels 1 and 3, which do not match the event's channels.
    auto mismatch = make_unit(new TVX_Event(event), {weigh_conf({}, "1, 3"), classes_conf()});
    EXPECT_EQ(core->process_tvu(mismatch.get()), 0);
    EXPECT_TRUE(mismatch->error());
    EXPECT_EQ(texts(*mismatch), std::vector<std::string>{"Mismatched channels in conf and data, cannot weigh vehicles"});
    EXPECT_TRUE(event_of(*mismatch).weighed_vehicles.empty());

    // One disabled channel and one channel without offsets count as two bad channels, reported
    // 1-based as "(1, 2)".
    event.acq_data.analogue_channel(0).set_disabled(true);
    event.acq_data.analogue_channel(1).offsets().clear();
    auto bad = make_unit(new TVX_Event(event), {weigh_conf()});
    EXPECT_EQ(core->process_tvu(bad.get()), 0);
    EXPECT_TRUE(bad->error());
    EXPECT_EQ(bad->messages().at(0).first, LM_NOTICE);
    EXPECT_EQ(texts(*bad), std::vector<std::string>{"Invalid data or missing offset in too many channels (1, 2), cannot weigh vehicles"});
    EXPECT_TRUE(event_of(*bad).weighed_vehicles.empty());
    // Even on a stop the conf is recorded in the event.
    EXPECT_EQ(event_of(*bad).confs.count("weigh"), 1u);
}

// The truck of the reconstruction tests: three axles, of which detection
// saw two; the rule puts a copy of axle 2 1.25 m behind it.
struct Missed_Axle {
    Scenario scenario = bridge();
    TVX_Event event;
    TVX_Vehicle_Classes classes;

    // The classes conf lives only in the temporary unique_ptr, so classes must hold what it needs
    // once the constructor body starts.
    explicit Missed_Axle(const std::vector<float>& loads = {60.0f, 45.0f, 45.0f},
                         const float& other = 30.0f)
        : classes(*std::unique_ptr<TVX_Conf>(classes_conf()))
    {
        scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f, 1.25f}, loads),
                         vehicle(1, 16.0f, 3000.0f, {5.0f}, {other, other})};
        event = event_synth::make_event(scenario);
        // seen drops the last spacing and load, so detection holds a two-axle truck 4 m long while
        // the signal has three axles.
        Scenario seen = scenario;
        seen.vehicles[0].spacings = {4.0f};
        seen.vehicles[0].loads.pop_back();
        event.detected_vehicles = {event_synth::make_vehicle(seen, seen.vehicles[0]),
                                   event_synth::make_vehicle(seen, seen.vehicles[1])};
        // Classification uses the same classes as the core gets through classes_conf.
        for (TVX_Vehicle& v : event.detected_vehicles)
            v.classify(classes);
        // Cleared so that only the core fills weighed_vehicles.
        event.weighed_vehicles.clear();
        // An empty "axle11" channel lets the tests see which axles the core writes for lane 1.
        event.acq_data.add_digital_channels(1);
        event.acq_data.digital_channel(0).set_name("axle11");
    }

    std::unique_ptr<TVX_TVU> unit(const std::vector<std::string>& global,
                                  const std::vector<std::string>& item) const
    {
        // The 3.5 to 4.5 m range matches the detected truck's 4 m spacing but not the other
        // vehicle's 5 m, so only the truck is tried.
        std::vector<std::string> lines = {"[item_1]", "min_axle_distance__m=3.5",
                                          "max_axle_distance__m=4.5"};
        lines.insert(lines.end(), item.begin(), item.end());
        // These are the base globals for every reconstruction unit; the caller's lines are
        // appended after them.
        std::vector<std::string> g = {"autogroup__m=2", "reconstruction_enabled=true",
                                      "write_rcs_txt=false", "write_average_dists=false"};
        g.insert(g.end(), global.begin(), global.end());
        return make_unit(new TVX_Event(event),
                         {weigh_conf(g), classes_conf(),
                          conf_object("conf/reconstruct.conf", lines)});
    }
};

TEST(M1WeighEvent, ReconstructionRestoresAMissedAxle)
{
    const Missed_Axle truck;
    auto core = weigh_core();
    // Needs at least a 5% drop in cs to take the trial and writes a numbered block per weighing.
    auto unit = truck.unit({"reconstruction_min_cs_improvement__%=5", "reconstruction_diags=true"},
                           {"rule_1=2,1.25"});
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_FALSE(unit->error());
    const TVX_Event& event = event_of(*unit);
    // Expects three notices: initial, one trial and final.
    ASSERT_EQ(texts(*unit).size(), 3u);
    EXPECT_THAT(texts(*unit)[0], MatchesRegex("Reconstruction: initial,  grp 11 11, cs [0-9.e+]+"));
    EXPECT_THAT(texts(*unit)[1],
                MatchesRegex("Reconstruction: trial 1, grp 12 11, cs [-0-9.e]+ = -(99|100)%, considering"));
    EXPECT_THAT(texts(*unit)[2],
                MatchesRegex("Reconstruction: final,   grp 12 11, cs [-0-9.e]+ = -(99|100)%"));
    ASSERT_EQ(event.weighed_vehicles.size(), 2u);
    const TVX_Vehicle& truck_out = event.weighed_vehicles[0];
    ASSERT_EQ(truck_out.axles.size(), 3u);
    EXPECT_NEAR(truck_out.axles[0].basic_weight, 60.0f, 2e-3f);
    EXPECT_NEAR(truck_out.axles[2].basic_weight, 45.0f, 2e-3f);
    EXPECT_EQ(truck_out.flags & TVX_Vehicle::FLAG_RCN, TVX_Vehicle::FLAG_RCN);
    // The other vehicle does not match the item's axle distances and is not reconstructed.
    EXPECT_EQ(event.weighed_vehicles[1].flags & TVX_Vehicle::FLAG_RCN, 0u);
    // Trials are weighed with autogrouping as configured and no outputs.
    EXPECT_EQ(truck_out.axles[1].basic_weight, truck_out.axles[2].basic_weight);
    EXPECT_EQ(event.diag_data.count("weigh"), 1u);
    // Alongside the final "weigh" block, the reconstruction weighings leave numbered blocks.
    EXPECT_EQ(event.diag_data.count("weigh.00"), 1u);
    EXPECT_EQ(event.diag_data.count("weigh.01"), 1u);
    // The lane-1 axle channel shows the three axles of the weighed truck.
    EXPECT_EQ(event.acq_data.d("axle11").intervals().size(), 3u);
    // The added axle's pulse starts at the weighed third axle's time.
    EXPECT_EQ(event.acq_data.d("axle11").intervals()[2].l(), truck_out.axles[2].time);
}

TEST(M1WeighEvent, ReconstructionVerdicts)
{
    const Missed_Axle truck;
    auto core = weigh_core();

    // Without a minimum improvement no unforced candidate is taken.
    auto none = truck.unit({}, {"rule_1=2,1.25"});
    core->process_tvu(none.get());
    ASSERT_EQ(texts(*none).size(), 2u);
    EXPECT_THAT(texts(*none)[1], MatchesRegex(".*, discarding \\(need more than 0%\\)"));
    EXPECT_EQ(event_of(*none).weighed_vehicles[0].axles.size(), 2u);
    EXPECT_EQ(event_of(*none).weighed_vehicles[0].flags & TVX_Vehicle::FLAG_RCN, 0u);
    // A discarded trial writes no axles to "axle11".
    EXPECT_EQ(event_of(*none).acq_data.d("axle11").intervals().size(), 0u);

    // A worse candidate, forced, is taken all the same.
    auto forced = truck.unit({}, {"force=true", "rule_1=2,3.0"});
    core->process_tvu(forced.get());
    ASSERT_EQ(texts(*forced).size(), 3u);
    EXPECT_THAT(texts(*forced)[1], MatchesRegex(".*, forcing"));
    EXPECT_EQ(event_of(*forced).weighed_vehicles[0].axles.size(), 3u);

    // An illegal rule stops the event.
    auto illegal = truck.unit({}, {"rule_1=5,1.0"});
    EXPECT_EQ(core->process_tvu(illegal.get()), -1);
    EXPECT_TRUE(illegal->error());
    EXPECT_EQ(texts(*illegal).back(),
              "Illegal rule in one of reconstruction items or forced in more than one vehicle");

    // Missing rules or classes: no trials, with a notice.
    auto no_rules = make_unit(new TVX_Event(truck.event),
                              {weigh_conf({"reconstruction_enabled=true"})});
    auto fresh = weigh_core();
    // The fresh core is first given only classes_conf with no event, so the second unit's only
    // notice is about reconstruct.conf.
    fresh->process_tvu(make_unit(nullptr, {classes_conf()}).get());
    fresh->process_tvu(no_rules.get());
    EXPECT_EQ(texts(*no_rules), std::vector<std::string>{"Missing reconstruct.conf, will not reconstruct"});
}

TEST(M1WeighEvent, PerfectFitPercentagesAreZero)
{
    // No load at all: every chi-square is exactly 0.
    const Missed_Axle quiet({0.0f, 0.0f, 0.0f}, 0.0f);
    auto core = weigh_core();
    auto unit = quiet.unit({}, {"force=true", "rule_1=2,1.25"});
    core->process_tvu(unit.get());
    EXPECT_EQ(texts(*unit),
              (std::vector<std::string>{"Reconstruction: initial,  grp 11 11, cs 0",
                                        "Reconstruction: trial 1, grp 12 11, cs 0 = 0%, forcing",
                                        "Reconstruction: final,   grp 12 11, cs 0 = 0%"}));
}

// Re-weighs a stored event through the desktop unit: stale loads, flags and block are replaced;
// strip sums do not carry over between weighings; and a diagnostics-only run keeps edited loads.
TEST(M1WeighEvent, DesktopReweighUnit)
{
    Scenario scenario = bridge();
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f, 1.25f}, {60.0f, 45.0f, 45.0f}),
                     vehicle(1, -16.0f, 2500.0f, {4.0f}, {30.0f, 35.0f})};
    TVX_Event event = event_synth::make_event(scenario);
    // The site's cached objects; the stored event was weighed before with
    // other loads and carries an old block.
    const std::unique_ptr<TVX_Conf> weigh(weigh_conf({"autogroup__m=2"}));
    const std::unique_ptr<TVX_Conf> classes(classes_conf());
    const std::unique_ptr<TVX_Conf> reconstruct(
        conf_object("conf/reconstruct.conf", {"[item_1]", "rule_1=1,1"}));
    // Stale state that the re-weigh must replace: loads of 1, flags set, no detected vehicles and
    // an empty block.
    for (TVX_Vehicle& v : event.weighed_vehicles)
        for (TVX_Axle& a : v.axles)
            a.basic_weight = 1.0f;
    event.weighed_vehicles[0].flags = TVX_Vehicle::FLAG_NEG | TVX_Vehicle::FLAG_MP;
    event.detected_vehicles.clear();
    event.diag_data["weigh"] = TVX_ACQ_Data();

    auto core = weigh_core();
    // The conf objects are owned by the test and only lent to the unit, so they outlive every unit
    // that uses them.
    auto unit = desktop_unit(event, {weigh.get(), classes.get(), reconstruct.get()});
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_FALSE(unit->error()) << texts(*unit).at(0);
    const TVX_Event& out = event_of(*unit);
    ASSERT_EQ(out.weighed_vehicles.size(), 2u);
    EXPECT_NEAR(out.weighed_vehicles[0].axles[0].basic_weight, 60.0f, 2e-3f);
    EXPECT_NEAR(out.weighed_vehicles[1].axles[1].basic_weight, 35.0f, 2e-3f);
    // Fresh weighing leaves no flags on the truck.
    EXPECT_EQ(out.weighed_vehicles[0].flags, 0u);
    // The detected vehicles are rebuilt, two of them.
    EXPECT_EQ(out.detected_vehicles.size(), 2u);
    // The recorded conf marks the run as a re-weigh.
    EXPECT_EQ(out.confs.at("weigh").getString("global", "reweigh_vehicles"), "true");
    ASSERT_EQ(out.diag_data.count("weigh"), 1u);
    EXPECT_GT(out.diag_data.at("weigh").analogue_count(), 1u);

    // Weighed again, each vehicle's strip sums are this weighing's alone,
    // whatever the stored vehicle held from the last one.
    for (const TVX_Vehicle& v : out.weighed_vehicles) {
        ASSERT_FALSE(v.strips.empty());
        EXPECT_GT(std::fabs(v.strips[0]), 0.0f);
    }
    // stale differs only in huge strip sums on the second vehicle; both re-weighs must give out's
    // sums.
    TVX_Event stale = out;
    stale.weighed_vehicles[1].strips = {1.0e6f, 2.0e6f};
    // &out is already const and &stale is not, so the cast gives the initializer list one element
    // type.
    for (const TVX_Event* again : {&out, static_cast<const TVX_Event*>(&stale)}) {
        auto twice = desktop_unit(*again, {weigh.get(), classes.get(), reconstruct.get()});
        core->process_tvu(twice.get());
        ASSERT_FALSE(twice->error());
        const TVX_Event& second = event_of(*twice);
        ASSERT_EQ(second.weighed_vehicles.size(), out.weighed_vehicles.size());
        for (size_t i = 0; i < out.weighed_vehicles.size(); ++i)
            EXPECT_EQ(second.weighed_vehicles[i].strips, out.weighed_vehicles[i].strips) << "vehicle " << i;
    }

    // Diagnostics only: the loads stay as they are, the block is rebuilt.
    TVX_Event edited = out;
    edited.weighed_vehicles[0].axles[0].basic_weight = 70.0f;
    edited.diag_data["weigh"] = TVX_ACQ_Data();
    // The third argument makes this a diagnostics-only run, and no reconstruct conf is given.
    auto diags = desktop_unit(edited, {weigh.get(), classes.get()}, true);
    core->process_tvu(diags.get());
    EXPECT_FALSE(diags->error());
    // The edited load stays as it is, and the other vehicle's load is unchanged.
    EXPECT_EQ(event_of(*diags).weighed_vehicles[0].axles[0].basic_weight, 70.0f);
    EXPECT_EQ(event_of(*diags).weighed_vehicles[1].axles[1].basic_weight,
              out.weighed_vehicles[1].axles[1].basic_weight);
    const TVX_ACQ_Data& block = event_of(*diags).diag_data.at("weigh");
    ASSERT_GT(block.analogue_count(), 4u);
    // The first axle's contribution now carries the edited load.
    const float t = edited.weighed_vehicles[0].axles[0].time;
    EXPECT_NEAR(block.analogue_channel(4)[static_cast<size_t>(t) + 320],
                70.0f * scenario.line(10.0f), 1e-3f);
}

}  // namespace

}  // namespace tvx_m1weigh_event_test
