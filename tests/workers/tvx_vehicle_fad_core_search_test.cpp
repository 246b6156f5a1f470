// Axle candidates of "vehicle_fad": the extrema search, the peak search and
// the threshold votes.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/event_synth_layout.h"
#include "workers/tvx_vehicle_fad_core.h"

namespace tvx_vehicle_fad_core_search_test {

namespace {

using Fad = TVX_Vehicle_Fad_Core;
using Extrema = std::set<std::pair<unsigned, bool>>;
// The bool of each Extrema pair is true for a maximum and false for a minimum, and the set keeps
// its entries ordered by sample index.
constexpr bool MAX = true;
constexpr bool MIN = false;

// Each case gives a signal, a swing size delta and the extrema expected. Swings must exceed delta
// strictly: in the first dip case 10 falls to 3, exactly 7, so only the global maximum at 1 is
// reported, and only because the final fall to 0 is more than 7; with 2.9 the dip turns and 10 at
// index 3 is reported, yet the closing 0 never is, as nothing turns after it.
TEST(VehicleFadCoreExtrema, PartVectors)
{
    struct Case {
        const char* what;
        std::vector<float> x;
        float delta;
        Extrema want;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 1, {}},
        {"constant", {2, 2, 2, 2}, 0.5f, {}},
        {"a dip of exactly delta", {0, 10, 3, 10, 0}, 7, {{1, MAX}}},
        {"a dip of more than delta", {0, 10, 2.9f, 10, 0}, 7, {{1, MAX}, {2, MIN}, {3, MAX}}},
        {"a steady rise", {0, 1, 2, 3, 4}, 0.5f, {{4, MAX}}},
        {"no drop of more than delta", {0, 1, 2, 1}, 2, {}},
        // Right of the maximum ties go to the later sample ...
        {"ties on the right", {10, 2, 2, 8, 8, 1}, 3, {{0, MAX}, {2, MIN}, {4, MAX}}},
        // ... left of it to the earlier; index 0 is never examined.
        {"ties on the left", {0, 1, 8, 8, 1, 1, 2, 10}, 3, {{2, MAX}, {4, MIN}, {7, MAX}}},
        {"the first of equal maxima", {0, 9, 0, 9, 0}, 5, {{1, MAX}, {2, MIN}, {3, MAX}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Fad::find_extrema(c.x, c.delta), c.want);
    }
}

// A plain reading of the rules: walk a list of indexes away from the global
// maximum, one state machine per side.
Extrema reference_extrema(const std::vector<float>& x, float delta)
{
    Extrema out;
    if (x.empty())
        return out;
    // Only a strictly greater sample replaces g, so g is the first index of the largest value: for
    // {0, 9, 0, 9, 0} it is 1.
    size_t g = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] > x[g])
            g = i;
    // Set when either side falls more than delta below the maximum; the maximum itself is reported
    // only then, so a constant signal or a rise by at most delta yields nothing.
    bool dropped = false;
    // Walks one side over indexes in walking order, which starts at g itself; the list is taken by
    // value.
    auto side = [&](std::vector<size_t> order) {
        size_t k = 0;
        // Skips to the first sample more than delta below the maximum: with {0, 10, 3, 10, 0} and
        // delta 7 that is index 4, as 3 + 7 is not below 10.
        while (k < order.size() && !(x[order[k]] + delta < x[g]))
            ++k;
        if (k == order.size())
            return;
        dropped = true;
        size_t c = order[k];
        // After a fall from the maximum the next extremum sought is a minimum; c holds the current
        // candidate.
        bool looking_for_min = true;
        for (; k < order.size(); ++k) {
            const size_t i = order[k];
            // Ties count as further, so the candidate moves on to the later sample in walking
            // order: the higher index on the right, the lower index on the left.
            const bool further = looking_for_min ? x[i] <= x[c] : x[i] >= x[c];
            const bool turned = looking_for_min ? x[i] - x[c] > delta : x[c] - x[i] > delta;
            if (further)
                c = i;
            else if (turned && x[i] != x[c]) {
                // A reversal of more than delta confirms the candidate with the kind being sought
                // and starts the opposite search at sample i; a candidate still open when the walk
                // ends is never reported.
                out.insert({static_cast<unsigned>(c), !looking_for_min});
                c = i;
                looking_for_min = !looking_for_min;
            }
        }
    };
    std::vector<size_t> right, left;
    for (size_t i = g; i < x.size(); ++i)
        right.push_back(i);
    // Descends from g to 1, so index 0 is never examined and the unsigned counter never goes below
    // zero; with g at 0 this side is empty.
    for (size_t i = g; i >= 1; --i)
        left.push_back(i);
    side(right);
    side(left);
    if (dropped)
        out.insert({static_cast<unsigned>(g), true});
    return out;
}

// Compares find_extrema with the reference on 400 random signals of 0 to 60 samples; the fixed
// seed makes every run draw the same signals.
TEST(VehicleFadCoreExtrema, RandomSignalsAgainstAPlainReading)
{
    std::mt19937 random(20140513);
    std::uniform_real_distribution<float> value(-5.0f, 5.0f);
    std::uniform_int_distribution<int> length(0, 60);
    for (int round = 0; round < 400; ++round) {
        std::vector<float> x(static_cast<size_t>(length(random)));
        for (float& v : x)
            v = std::round(value(random) * 4) / 4;  // quarter steps make ties
        // value + 5 lies in [0, 10]; rounded and halved it gives delta from 0 to 5 in half steps,
        // so delta 0 is drawn too.
        const float delta = std::round(value(random) + 5.0f) / 2;
        const Extrema e = Fad::find_extrema(x, delta);
        ASSERT_EQ(e, reference_extrema(x, delta)) << "round " << round;
        // Kinds alternate, each swing larger than delta.
        const std::vector<std::pair<unsigned, bool>> list(e.begin(), e.end());
        // Neighbours in index order must differ in kind and, in value, by more than delta; the
        // global maximum sits between the left side's entries and the right side's.
        for (size_t k = 1; k < list.size(); ++k) {
            ASSERT_NE(list[k].second, list[k - 1].second) << "round " << round;
            ASSERT_GT(std::fabs(x[list[k].first] - x[list[k - 1].first]), delta) << "round " << round;
        }
    }
}

// With the first average 0 and the second a median far longer than the few
// non-zero samples, the difference signal is the ADMP signal itself.
TVX_Vehicle_Fad_Core_Parameters plain(size_t n, unsigned fs, float v)
{
    // A single threshold level at 50 %, since start equals stop, and a cutoff of one vote.
    // average2 = 2·n·v/fs is the road covered at speed v in 2n samples, twice the whole signal.
    TVX_Vehicle_Fad_Core_Parameters p;
    p.lane = 1;
    p.admp = 0;
    p.average1 = 0.0f;
    p.average2 = static_cast<float>(2.0 * n * v / fs);
    p.average2_type = 3;
    p.ats_cutoff = 1;
    p.ats_start = 50;
    p.ats_step = 10;
    p.ats_stop = 50;
    return p;
}

TVX_Event event_of(unsigned fs, size_t n, float v)
{
    // An event of n samples at fs whose lane 1, the lane plain() selects, runs at v.
    TVX_Event e(TVX_ACQ_Data(fs, 0, 1, static_cast<uint32_t>(n), 1));
    event_synth::set_lane_speed(e, 1, v);
    return e;
}

// The core the searches belong to, loaded so that votes are 6 samples wide.
const Fad& loaded_core()
{
    // Built on the first call and shared by every test here. The unit is processed before the
    // configuration, which holds only a [global] section, is loaded, and the core is never
    // deleted.
    static const Fad* core = [] {
        auto* c = new Fad("vehicle_fad", "tolvex_d");
        auto unit = event_synth::make_unit(nullptr);
        c->process_tvu(unit.get());
        const std::unique_ptr<TVX_Conf> conf(event_synth::conf_object("vehicle_fad.conf", {"[global]"}));
        c->load_conf(*conf);
        return c;
    }();
    return *core;
}

std::vector<std::pair<float, float>> pulses_of(const TVX_Event& e, unsigned channel)
{
    std::vector<std::pair<float, float>> out;
    // Each interval of the digital channel becomes a pair of its left and right ends.
    const Intervals<float>& set = e.acq_data.digital_channel(channel).intervals();
    for (unsigned k = 0; k < set.size(); ++k)
        out.push_back({set[k].l(), set[k].r()});
    return out;
}

// Three peaks reach half the largest value, 0.5 × 10 = 5, and 4.99 does not. Each peak marks two
// samples, so the peaks at 20 and 22 merge into one pulse [20, 24] yet count as two axles. The
// channel name is axle followed by lane + 1 and admp + 1: lane 1 and admp 11 give axle212.
TEST(VehicleFadCorePeaks, ChannelPulsesAndCount)
{
    std::vector<float> s(100, 0.0f);
    s[20] = 10.0f;  // the largest value
    s[22] = 8.0f;   // two samples on: one pulse [20, 24], two axles
    s[50] = 5.0f;   // exactly half of the largest: accepted
    s[70] = 4.99f;  // just below: not
    TVX_Vehicle_Fad_Core_Parameters p = plain(100, 100, 10.0f);
    p.lane = 1;
    p.admp = 11;
    p.qmm_enabled = true;
    p.qmm_min_value = 0.5f;
    p.qmm_delta = 0.1f;
    TVX_Event e = event_of(100, 100, 10.0f);
    const auto [count, channel] = loaded_core().find_peaks(p, e, nullptr, s);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(channel, 1u);
    EXPECT_EQ(e.acq_data.digital_channel(1).name(), "axle212");
    EXPECT_EQ(e.acq_data.digital_channel(1).description(), "axle212");
    EXPECT_EQ(pulses_of(e, 1), (std::vector<std::pair<float, float>>{{20, 24}, {50, 52}}));

    // An empty signal: no axles, the channel all the same.
    TVX_Event empty = event_of(100, 0, 10.0f);
    // Even with no samples the axle channel is added, as the second digital channel of the event.
    EXPECT_EQ(loaded_core().find_peaks(p, empty, nullptr, {}), (std::pair<unsigned, unsigned>{0, 1}));
    EXPECT_EQ(empty.acq_data.digital_count(), 2u);
}

// One threshold case: n samples at fs for speed v, bumps set to 10, a parameter tweak, the axle
// count and pulses expected, and the names written to the diagnostic block, with digital channels
// and vote sums in one list.
struct Vote_Case {
    const char* what;
    size_t n;
    unsigned fs;
    float v;
    std::vector<std::pair<unsigned, unsigned>> bumps;  // [first, last] at 10
    std::function<void(TVX_Vehicle_Fad_Core_Parameters&)> set;
    unsigned count;
    std::vector<std::pair<float, float>> pulses;
    std::vector<std::string> diag_names;
    std::function<void(const TVX_ACQ_Data&)> check = nullptr;
};

TEST(VehicleFadCoreThreshold, Votes)
{
    // The samples of analogue channel i of the block; index 4 is the first vote sum after the
    // derivation's four channels.
    const auto sum_of = [](const TVX_ACQ_Data& block, size_t i) { return block.analogue_channel(i).samples(); };
    // Expected pulses start at the middle of the qualifying stretch, (first + last) / 2 in integer
    // division: [10, 15] gives 12, [40, 45] gives 42, and a one-sample stretch gives its own
    // sample.
    const std::vector<Vote_Case> cases = {
        {"cutoff 0: every sample qualifies", 100, 100, 10, {{40, 45}},
         [](auto& p) { p.ats_cutoff = 0; }, 1, {{0, 2}}, {"21thre1", "21sum"}},
        {"stop below start: no votes", 100, 100, 10, {{40, 45}},
         [](auto& p) {
             // With the ladder empty no level channel is written, yet the sum still holds the
             // start level times 0.01, that is 0.6 everywhere.
             p.ats_start = 60;
             p.ats_stop = 50;
         },
         0, {}, {"21sum"},
         [&](const TVX_ACQ_Data& b) { EXPECT_EQ(sum_of(b, 4), std::vector<float>(100, 60 * 0.01f)); }},
        {"[10, 15] votes on 12 to 17", 100, 100, 10, {{10, 15}}, [](auto&) {}, 1, {{12, 14}},
         {"21thre1", "21sum"},
         [&](const TVX_ACQ_Data& b) {
             // Each vote adds step × 0.01 = 0.1 over the six samples 12 to 17, on top of the base
             // 50 × 0.01 = 0.5.
             const std::vector<float> sum = sum_of(b, 4);
             for (size_t i = 0; i < 100; ++i)
                 EXPECT_EQ(sum[i], (i >= 12 && i <= 17 ? 1 : 0) * (10 * 0.01f) + 50 * 0.01f) << i;
             EXPECT_EQ(b.digital_channel(0).description(), "21thre(50% = 5V)");
         }},
        {"a one-sample stretch votes at its sample", 100, 100, 10, {{30, 30}}, [](auto&) {}, 1, {{30, 32}},
         {"21thre1", "21sum"}},
        {"the highest sample with use_max_diff", 100, 100, 10, {{10, 15}},
         [](auto& p) { p.use_max_diff = true; }, 1, {{11, 13}}, {"21thre1", "21sum"}},
        {"seven levels agree", 100, 100, 10, {{40, 46}},
         [](auto& p) {
             // Levels 20, 30, … 80 make seven, and a cutoff of 7 needs every one of them; the vote
             // falls on the tent's top at 43.
             p.ats_start = 20;
             p.ats_stop = 80;
             p.ats_cutoff = 7;
         },
         1, {{43, 45}},
         {"21thre1", "21thre2", "21thre3", "21thre4", "21thre5", "21thre6", "21thre7", "21sum"}},
        {"a step of 0 runs the start level once", 100, 100, 10, {{40, 45}},
         [](auto& p) { p.ats_step = 0; }, 1, {{42, 44}}, {"21thre1", "21sum"}},
        {"a ladder at the top of the range ends", 100, 100, 10, {{40, 45}},
         [](auto& p) {
             // Adding the step to max − 5 would wrap past the largest unsigned. The single level
             // channel expected shows the ladder stops after one level; a level that high admits
             // no sample, so there is no axle.
             p.ats_start = std::numeric_limits<unsigned>::max() - 5;
             p.ats_stop = std::numeric_limits<unsigned>::max();
             p.ats_step = 10;
         },
         0, {}, {"21thre1", "21sum"}},
        // 20 m/s at 512 Hz: 256 samples for 10 m; only a longer stretch
        // above the pre-split level splits.
        {"pre-split by a stretch of 257", 800, 512, 20, {{100, 357}, {500, 510}},
         [](auto& p) {
             // The stretch [100, 357] spans 357 − 100 = 257 samples, more than 256, and splits at
             // its middle 228, which belongs to neither part: [100, 227] votes at 163 and [229,
             // 357] at 293. Each part writes its own level channel and sum after the pre-split
             // channel 21thre0.
             p.tpt_enabled = true;
             p.tpt_threshold = 50;
         },
         3, {{163, 165}, {293, 295}, {505, 507}}, {"21thre0", "21thre1", "21sum", "21thre1", "21sum"},
         [](const TVX_ACQ_Data& b) { EXPECT_EQ(b.digital_channel(0).description(), "21thre0(50%"); }},
        {"no pre-split by a stretch of 256", 800, 512, 20, {{100, 356}, {500, 510}},
         [](auto& p) {
             // Here 356 − 100 = 256 is not longer than 10 m of road, so the stretch votes whole at
             // (100 + 356) / 2 = 228.
             p.tpt_enabled = true;
             p.tpt_threshold = 50;
         },
         2, {{228, 230}, {505, 507}}, {"21thre0", "21thre1", "21sum"}},
        // At 2000 m/s and 100 Hz a vehicle crosses 10 m in no sample, so
        // the stretch [0, 1] splits at sample 0: the first segment has no
        // samples and is skipped.  (Shaped below: d = s less a 3-sample
        // moving average.)
        {"a split at sample 0", 100, 100, 2000, {},
         [](auto& p) {
             p.tpt_enabled = true;
             p.tpt_threshold = 0;
             // 60 m at 2000 m/s lasts 0.03 s, which is three samples at 100 Hz: a 3-sample moving
             // average.
             p.average2 = 60;
             p.average2_type = 0;
         },
         1, {{1, 3}}, {"21thre0", "21thre1", "21sum"}},
        {"an empty signal", 0, 100, 10, {}, [](auto&) {}, 0, {}, {"21thre0"},
         nullptr},
    };
    for (const Vote_Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> s(c.n, 0.0f);
        for (const auto& [first, last] : c.bumps)
            for (unsigned i = first; i <= last; ++i)
                s[i] = 10.0f;
        // A few cases need more than flat bumps and are picked by their description: a higher
        // sample at 11, the signal of the split at sample 0, and a tent peaking at 20 on sample
        // 43.
        if (c.what == std::string("the highest sample with use_max_diff"))
            s[11] = 12.0f;
        if (c.what == std::string("a split at sample 0")) {
            s[0] = 3;
            s[1] = 2;
            s[2] = -10;
        }
        if (c.what == std::string("seven levels agree"))
            for (unsigned i = 40; i <= 46; ++i)
                s[i] = 20.0f - std::abs(static_cast<float>(i) - 43.0f);
        // max keeps the median length above zero when the signal is empty.
        TVX_Vehicle_Fad_Core_Parameters p = plain(std::max<size_t>(c.n, 1), c.fs, c.v);
        c.set(p);
        // The empty signal runs with the pre-split on, and the only channel expected is 21thre0.
        if (c.n == 0)
            p.tpt_enabled = true;
        TVX_Event e = event_of(c.fs, c.n, c.v);
        // A fresh diagnostic block per case, so its channel lists hold only this case's writes.
        TVX_ACQ_Data block(c.fs, 0, 0, static_cast<uint32_t>(c.n), 1);
        const auto [count, channel] = loaded_core().detect_axles_threshold(p, e, &block, s);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(channel, 1u);
        EXPECT_EQ(e.acq_data.digital_channel(1).name(), "axle21");
        EXPECT_EQ(pulses_of(e, 1), c.pulses);
        std::vector<std::string> names;
        for (size_t k = 0; k < block.digital_count(); ++k)
            names.push_back(block.digital_channel(k).name());
        // Diagnostic channels in the order written: the vote sums follow
        // the derivation's four.
        std::vector<std::string> sums;
        for (size_t k = 4; k < block.analogue_count(); ++k)
            sums.push_back(block.analogue_channel(k).name());
        std::vector<std::string> want_digital, want_sums;
        for (const std::string& name : c.diag_names)
            (name.ends_with("sum") ? want_sums : want_digital).push_back(name);
        EXPECT_EQ(names, want_digital);
        EXPECT_EQ(sums, want_sums);
        if (c.check)
            c.check(block);

        // Without a block: the same pulses.
        TVX_Event again = event_of(c.fs, c.n, c.v);
        EXPECT_EQ(loaded_core().detect_axles_threshold(p, again, nullptr, s).first, c.count);
        EXPECT_EQ(pulses_of(again, 1), c.pulses);
    }
}

// One lane at 20 m/s and 512 Hz: a car, and a lorry whose tandem axles
// are 1.2 m apart, over one sensor 10 m along with noise up to about 2 % of
// the peak.
struct One_Lane {
    event_synth::Scenario scenario;
    event_synth::Sensor sensor{"admp", 0, 10.0f, 0.6f, 0.5f, 1.0f, 0.4f, true};
    One_Lane()
    {
        scenario.rate = 512;
        scenario.samples = 3072;
        scenario.vehicles = {{0, 20.0f, 300, {2.6f}, {45, 60}, 10, ""},
                         {0, 20.0f, 1200, {3.5f, 5.0f, 1.2f, 1.2f}, {60, 80, 70, 75, 70}, 50, ""}};
    }
    std::vector<double> crossings() const
    {
        // One expected crossing per axle load, vehicle by vehicle, at the sensor's position along
        // the road.
        std::vector<double> c;
        for (const event_synth::Vehicle& v : scenario.vehicles)
            for (size_t a = 0; a < v.loads.size(); ++a)
                c.push_back(event_synth::crossing(scenario, v, a, sensor.x));
        return c;
    }
};

TEST(VehicleFadCoreSearch, SynthesisedAxlesFoundBothWays)
{
    // Both searches get the same parameters, and qmm_enabled chooses between the peak search and
    // the threshold votes. Each must report every axle, with its pulse starting within 3.84
    // samples of the true crossing.
    const One_Lane lane;
    TVX_Vehicle_Fad_Core_Parameters p;
    p.average1 = 0.2f;
    p.average2 = 2.0f;
    p.qmm_delta = 0.1f;
    p.qmm_min_value = 0.3f;
    p.ats_cutoff = 4;
    p.ats_start = 20;
    p.ats_step = 10;
    p.ats_stop = 80;
    const std::vector<double> truth = lane.crossings();
    for (bool qmm : {true, false}) {
        SCOPED_TRACE(qmm ? "qmm" : "threshold");
        p.qmm_enabled = qmm;
        TVX_Event e = event_synth::make_layout_event(lane.scenario, {lane.sensor}, {});
        const std::vector<float> signal = e.acq_data.analogue_channel(0).samples();
        const auto [count, channel] = qmm ? loaded_core().find_peaks(p, e, nullptr, signal)
                                          : loaded_core().detect_axles_threshold(p, e, nullptr, signal);
        const auto pulses = pulses_of(e, channel);
        EXPECT_EQ(count, truth.size());
        // The ASSERT keeps the loop below from indexing past the pulses found.
        ASSERT_EQ(pulses.size(), truth.size());
        // 0.15 m of road at 20 m/s is 3.84 samples at 512 Hz.
        for (size_t a = 0; a < truth.size(); ++a)
            EXPECT_NEAR(pulses[a].first, truth[a], 3.84) << "axle " << a;
    }
}

}  // namespace

}  // namespace tvx_vehicle_fad_core_search_test
