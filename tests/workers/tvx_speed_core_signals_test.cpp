// The speed core's preparation of sensor signals and the speed of a
// correlated pair, on small vectors whose results the tests work out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/event_synth.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/signals/tvx_acq_digital_data.h"
#include "utils/vectorutils.h"
#include "workers/tvx_speed_core.h"

namespace tvx_speed_core_signals_test {

namespace {

using Lines = std::vector<std::string>;
// Every message from these calls must carry this context after the core and config names;
// Fixture::said checks it.
const std::string event_mode = "TVX_Speed_Core::process_event_event_mode()";

// A message reduced to its numeric level (16 or 8 in the expectations) and its text.
struct Said {
    unsigned priority;
    std::string text;
    bool operator==(const Said&) const = default;
};

// Lets gtest print a Said in failure output as its level followed by its quoted text.
std::ostream& operator<<(std::ostream& os, const Said& s) { return os << s.priority << " \"" << s.text << '"'; }

// A core with the given global lines and a unit for its messages.
struct Fixture {
    // The two names reappear in every message's context as "speed; tolvex_d; ".
    TVX_Speed_Core core{"speed", "tolvex_d"};
    std::unique_ptr<TVX_TVU> unit;

    // The unit holds only speed.conf with a [global] section and no event, and that is enough for
    // configured() to hold. The default limits are 2 to 40 m/s.
    explicit Fixture(const Lines& global = {"max_speed__m/s=40", "min_speed__m/s=2"})
    {
        Lines lines = {"[global]"};
        lines.insert(lines.end(), global.begin(), global.end());
        unit = event_synth::make_unit(nullptr, {event_synth::conf_object("speed.conf", lines)});
        core.process_tvu(unit.get());
        EXPECT_TRUE(core.configured());
    }
    // Collects every message so far and fails on any that came from another context.
    std::vector<Said> said() const
    {
        std::vector<Said> s;
        for (const TVU_Message& m : unit->messages()) {
            s.push_back({static_cast<unsigned>(m.first), m.second.second});
            EXPECT_EQ(m.second.first, "speed; tolvex_d; " + event_mode);
        }
        return s;
    }
};

// A 512 Hz block with one analogue channel per vector and `digital` digital channels. It has 16
// samples when no vectors are given, otherwise the first vector's length.
TVX_ACQ_Data block(const std::vector<std::vector<float>>& channels, const size_t& digital = 0)
{
    const size_t samples = channels.empty() ? 16 : channels[0].size();
    TVX_ACQ_Data data(512, channels.size(), digital, static_cast<uint32_t>(samples), TVX_ACQ_Data::no_block_number);
    for (size_t c = 0; c < channels.size(); ++c)
        data.analogue_channel(c).v(channels[c]);
    return data;
}

// Fails on any value other than 0 or 1, so a row can list the ones alone.
std::vector<unsigned> ones_at(const std::vector<float>& s)
{
    std::vector<unsigned> at;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == 1.0f)
            at.push_back(static_cast<unsigned>(i));
        else
            EXPECT_EQ(s[i], 0.0f) << i;
    }
    return at;
}

// Only digital channel 0 carries pulses. Both interval ends are truncated to samples and set:
// 3.7..6.2 gives 3 to 6, 10..10 gives 10, and 14.5..40 stops at sample 15. A single pulse yields
// nothing. Listed channels are zero-based while messages add 1, so 4294967295 wraps to channel 0.
TEST(SpeedCoreSignals, Digital)
{
    struct Row {
        const char* what;
        std::vector<std::pair<float, float>> pulses;
        std::vector<unsigned> ch;
        std::vector<unsigned> ones;  // empty: the sensor yields nothing
        std::vector<Said> said;
    };
    // Zero-based lane 1 prints as Lane 2; 16 is the level of a skip.
    const Said absent = {16, "Lane 2: SMP channel 3 not present in data, skipping"};
    const std::vector<Row> rows = {
        {"two pulses", {{3.7f, 6.2f}, {10.0f, 10.0f}}, {0, 5}, {3, 4, 5, 6, 10}, {}},
        {"a pulse past the end", {{1.0f, 2.0f}, {14.5f, 40.0f}}, {0}, {1, 2, 14, 15}, {}},
        {"one pulse", {{3.0f, 6.0f}}, {0}, {}, {}},
        {"no channel listed", {{3.0f, 6.0f}, {8.0f, 9.0f}}, {}, {}, {}},
        {"a channel the block lacks", {{3.0f, 6.0f}, {8.0f, 9.0f}}, {2}, {}, {absent}},
        {"a configured channel 0", {{3.0f, 6.0f}, {8.0f, 9.0f}}, {4294967295u}, {},
         {{16, "Lane 2: SMP channel 0 not present in data, skipping"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Fixture f;
        TVX_ACQ_Data data = block({}, 2);
        for (const auto& [l, rr] : r.pulses)
            data.digital_channel(0).intervals().insert(Intrvl<float>(l, rr));
        // The arguments are the channel list, the block, the zero-based lane and the message
        // context.
        const std::vector<float> s = f.core.digital_signal(r.ch, data, 1, event_mode);
        if (r.ones.empty()) {
            EXPECT_TRUE(s.empty());
        } else {
            EXPECT_EQ(s.size(), 16u);
            EXPECT_EQ(ones_at(s), r.ones);
        }
        EXPECT_EQ(f.said(), r.said);
    }
}

// {0, 1} gives (1 + 3, 2 + 4) times 2 listed channels = 8, 12. {7, 1} gives channel 1's 3, 4 times
// 2 = 6, 8, with one message for channel 8. {3, 0} gives 1, 2 times 2. Channel 2 loses only its
// 0.25 offset: 10 - 0.25 and 20 - 0.25.
TEST(SpeedCoreSignals, Analogue)
{
    Fixture f;
    TVX_ACQ_Data data = block({{1, 2}, {3, 4}, {10, 20}, {7, 7}});
    data.analogue_channel(2).offsets() = {{10, 0.25f}, {50, 0.5f}};
    data.analogue_channel(3).offsets() = {{0, 0.0f}};
    // The invalid interval 0..1 covers both samples, which leaves channel 3 unusable.
    data.analogue_channel(3).invalid_intervals().insert(Intrvl<unsigned>(0, 1));

    EXPECT_EQ(f.core.analogue_signal({0, 1}, data, 0, event_mode), (std::vector<float>{8, 12}));
    // The first channel that is there starts the sum; all listed count.
    EXPECT_EQ(f.core.analogue_signal({7, 1}, data, 0, event_mode), (std::vector<float>{6, 8}));
    EXPECT_EQ(f.core.analogue_signal({2}, data, 0, event_mode), (std::vector<float>{9.75f, 19.75f}));
    // Unusable channels are skipped silently; none left, nothing yielded.
    EXPECT_EQ(f.core.analogue_signal({3, 0}, data, 0, event_mode), (std::vector<float>{2, 4}));
    EXPECT_TRUE(f.core.analogue_signal({3}, data, 0, event_mode).empty());
    EXPECT_TRUE(f.core.analogue_signal({}, data, 0, event_mode).empty());
    EXPECT_EQ(f.said(), (std::vector<Said>{{16, "Lane 1: SMP channel 8 not present in data, skipping"}}));
    EXPECT_FALSE(f.unit->error());
}

// reaches_trigger is true when any value is at or above the upper level or at or below the lower;
// equality counts, as 1.0 and -2.0 show. The float maximum takes a side out of play.
TEST(SpeedCoreSignals, TriggerMedianPadding)
{
    const float none = 3.4028235e38f;
    EXPECT_FALSE(TVX_Speed_Core::reaches_trigger({0.0f, 0.999f, -5.0f}, 1.0f, -none));
    EXPECT_TRUE(TVX_Speed_Core::reaches_trigger({0.0f, 1.0f}, 1.0f, -none));
    EXPECT_TRUE(TVX_Speed_Core::reaches_trigger({0.0f, -2.0f}, none, -2.0f));
    EXPECT_FALSE(TVX_Speed_Core::reaches_trigger({0.0f, -1.9f}, none, -2.0f));

    struct Row {
        float seconds;
        bool runs;
        std::vector<float> after, median;
    };
    // The half-width h is trunc(seconds * 512 / 2), and positions past the ends take the end
    // values. With h = 1 the windows (5, 5, 1), (5, 1, 2) and (1, 2, 2) have medians 5, 2, 2,
    // which leaves 0, -1, 0. A zero, negative or huge width returns false, leaves s untouched and
    // leaves both outputs empty.
    const std::vector<Row> rows = {
        {0.004f, true, {0, -1, 0}, {5, 2, 2}},  // h = trunc(1.024) = 1
        {0.003f, true, {0, 0, 0}, {5, 1, 2}},   // h = 0
        {0.0f, false, {5, 1, 2}, {}},
        {-1.0f, false, {5, 1, 2}, {}},
        {1e30f, false, {5, 1, 2}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.seconds);
        std::vector<float> s = {5, 1, 2};
        std::vector<float> original, median;
        EXPECT_EQ(TVX_Speed_Core::subtract_moving_median(s, r.seconds, 512, original, median), r.runs);
        EXPECT_EQ(s, r.after);
        EXPECT_EQ(median, r.median);
        EXPECT_EQ(original, r.runs ? std::vector<float>({5, 1, 2}) : std::vector<float>());
    }

    // transform_length gives the smallest power of two not below the sample count, and never less
    // than 2.
    for (const auto& [samples, n] : std::vector<std::pair<unsigned, unsigned>>{
             {0, 2}, {1, 2}, {2, 2}, {3, 4}, {1000, 1024}, {1024, 1024}, {1025, 2048}})
        EXPECT_EQ(TVX_Speed_Core::transform_length(samples), n) << samples;
}

// The envelope runs linearly from 0 at each end of the stretch below the threshold to the minimum
// minus the threshold (-0.5 + 0.1 = -0.4) at the minimum. It is subtracted, so the minimum lands
// on the threshold. At 190 it is -0.4 * 10 / 50 = -0.08.
TEST(SpeedCoreSignals, Envelope)
{
    // Below -0.1 from 100 to 200, deepest (-0.5) at 150.
    std::vector<float> dip(300, 0.0f);
    for (int i = 100; i <= 200; ++i)
        dip[static_cast<size_t>(i)] = -0.2f - 0.3f * (1.0f - std::fabs(static_cast<float>(i - 150)) / 50.0f);
    {
        Fixture f;
        std::vector<float> s = dip;
        f.core.subtract_envelope(s, -0.1f, 300, 0, event_mode);
        EXPECT_TRUE(f.said().empty());
        EXPECT_FLOAT_EQ(s[150], -0.1f);
        EXPECT_EQ(s[100], dip[100]);
        EXPECT_EQ(s[200], dip[200]);
        EXPECT_EQ(s[99], 0.0f);
        EXPECT_FLOAT_EQ(s[125], dip[125] + 0.2f);  // halfway down the ramp to -0.4
        EXPECT_FLOAT_EQ(s[190], dip[190] + 0.08f);
    }
    {
        // Two stretches: one envelope over both and the gap between.
        Fixture f;
        // The minimum is -0.6 at 330, so the depth is -0.5. The ramp down spans 230 samples from
        // 100, the start of the first stretch, and the ramp up spans 10 samples to 340.
        std::vector<float> s(400, 0.0f);
        for (int i = 100; i <= 120; ++i)
            s[static_cast<size_t>(i)] = -0.2f;
        for (int i = 300; i <= 340; ++i)
            s[static_cast<size_t>(i)] = -0.3f;
        s[330] = -0.6f;
        f.core.subtract_envelope(s, -0.1f, 400, 0, event_mode);
        EXPECT_FLOAT_EQ(s[330], -0.1f);
        EXPECT_FLOAT_EQ(s[215], 0.25f);  // the gap: 0 - (-0.5 * 115 / 230)
        EXPECT_FLOAT_EQ(s[335], -0.3f - (-0.5f * 5.0f / 10.0f));
    }
    {
        // A minimum at the first index of the stretch: a message, nothing done.
        Fixture f;
        std::vector<float> s = dip;
        s[100] = -0.9f;
        const std::vector<float> before = s;
        f.core.subtract_envelope(s, -0.1f, 300, 2, event_mode);
        EXPECT_EQ(s, before);
        // Level 8, and zero-based lane 2 prints as Lane 3; the unit is not marked as in error.
        EXPECT_EQ(f.said(), (std::vector<Said>{{8, "Lane 3: Minimum not found within negative interval"}}));
        EXPECT_FALSE(f.unit->error());
    }
}

// A smooth bump centred at `at` in n samples, wrapping round.
std::vector<float> bump(const unsigned n, const double at, const float height = 1.0f)
{
    // exp(-d^2 / 18) uses the circular distance d, so a bump near one end continues at the other.
    std::vector<float> s(n);
    for (unsigned i = 0; i < n; ++i) {
        double d = std::fabs(static_cast<double>(i) - at);
        d = std::min(d, static_cast<double>(n) - d);
        s[i] = height * static_cast<float>(std::exp(-d * d / 18.0));
    }
    return s;
}

// Element-wise sum; b must be at least as long as a.
std::vector<float> plus(std::vector<float> a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

// Sets only the two sensor positions and each sensor's channel list; everything else keeps its
// defaults.
TVX_Speed_Core_Parameters pair_at(const float x1, const float x2, const std::vector<unsigned>& ch1,
                                  const std::vector<unsigned>& ch2)
{
    TVX_Speed_Core_Parameters p;
    p.x = {x1, x2};
    p.ch = {ch1, ch2};
    return p;
}

// Lags of n/2 or more count as lag - n. For n = 256, lag 50 gives 2 * 512 / 50 = 20.48, lag 5
// gives 204.8, lag 206 is -50 and gives -20.48, and lag 128 gives -8. The lag's sign decides
// "negative", and the text then shows |x2 - x1| * 512 / lag. An accepted v keeps the sign of x2 -
// x1, and the limits are judged by its size.
TEST(SpeedCoreSignals, CorrelationSpeed)
{
    const unsigned n = 256;
    const std::string between = "Lane 1: Xcorr speed between smp111 (channel 1) and smp112 (channel 2)";
    struct Row {
        const char* what;
        std::vector<float> s2;  // SMP1 is bump(n, 60)
        bool prevent;
        float x2;
        unsigned peak;
        float v;  // of an accepted pair
        std::string ending;  // of a rejection
    };
    const std::vector<Row> rows = {
        {"SMP2 50 samples later", bump(n, 110), false, 2.0f, 50, 20.48f, ""},
        {"SMP2 5 samples later: too fast", bump(n, 65), false, 2.0f, 5, 0, " is too high: 204.8 m/s"},
        {"SMP2 50 samples earlier", bump(n, 10), false, 2.0f, n - 50, 0, " is negative: -20.48 m/s"},
        {"SMP2 5 samples earlier", bump(n, 55), false, 2.0f, n - 5, 0, " is negative: -204.8 m/s"},
        {"sensors the other way round", bump(n, 110), false, -2.0f, 50, -20.48f, ""},
        {"sensors the other way round, SMP2 first", bump(n, 10), false, -2.0f, n - 50, 0,
         " is negative: -20.48 m/s"},
        {"simultaneous", bump(n, 60), false, 2.0f, 0, 0, " is 0 m/s"},
        {"a peak at n/2", bump(n, 60 + 128), false, 2.0f, 128, 0, " is negative: -8 m/s"},
        {"slow", bump(n, 60 + 100), false, 0.5f, 100, 0, " is too low: 2.56 m/s"},
        {"prevent_negative_speeds takes the best positive lag", plus(bump(n, 10), bump(n, 90, 0.5f)), true, 2.0f, 30,
         34.1333351f, ""},
        {"without it the negative lag wins", plus(bump(n, 10), bump(n, 90, 0.5f)), false, 2.0f, n - 50, 0,
         " is negative: -20.48 m/s"},
        {"a speed equal to the upper limit passes", bump(n, 60 + 32), false, 2.5f, 32, 40.0f, ""},
    };
    const std::vector<float> s1 = bump(n, 60);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The lower limit is 3 m/s, so 0.5 * 512 / 100 = 2.56 is too low. A speed equal to the
        // upper limit is allowed: 2.5 * 512 / 32 = 40.
        Fixture f({"max_speed__m/s=40", "min_speed__m/s=3",
                   r.prevent ? "prevent_negative_speeds=true" : "prevent_negative_speeds=false"});
        const TVX_Speed_Core_Parameters p = pair_at(0.0f, r.x2, {0}, {1});
        // With prevent_negative_speeds only positive lags compete, so the half-height bump at lag
        // 30 beats the full one at -50 and gives 2 * 512 / 30 = 34.13 m/s.
        const TVX_Speed_Core::Correlation c = f.core.correlation_speed(s1, r.s2, 512, p, 0, 1, 0, event_mode);
        // c holds the whole correlation, one value per lag, as many values as samples.
        EXPECT_EQ(c.c.size(), n);
        EXPECT_EQ(c.peak, r.peak);
        EXPECT_EQ(c.accepted, r.ending.empty());
        if (r.ending.empty()) {
            EXPECT_FLOAT_EQ(c.v, r.v);
            EXPECT_TRUE(f.said().empty());
        } else {
            EXPECT_EQ(f.said(), (std::vector<Said>{{8, between + r.ending}}));
        }
        EXPECT_FALSE(f.unit->error());
    }
}

// The worked examples: r 512 Hz, n 4096, sensors 3 m apart.
TEST(SpeedCoreSignals, CorrelationWorkedExamples)
{
    // 3 * 512 / 64 = 24 m/s. SMP2 arriving 64 samples early is lag 4096 - 64 = 4032, which gives
    // -24. Swapping the sensor positions turns the accepted speed into -24.
    const unsigned n = 4096;
    struct Row {
        float x1, x2;
        double smp2_at;  // SMP1 at 100
        unsigned peak;
        float v;
        std::string ending;
    };
    const std::vector<Row> rows = {
        {0.0f, 3.0f, 164, 64, 24.0f, ""},
        {0.0f, 3.0f, 36, 4032, 0, " is negative: -24 m/s"},
        {3.0f, 0.0f, 164, 64, -24.0f, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.smp2_at);
        Fixture f;
        const TVX_Speed_Core::Correlation c = f.core.correlation_speed(
            bump(n, 100), bump(n, r.smp2_at), 512, pair_at(r.x1, r.x2, {0}, {1}), 0, 1, 0, event_mode);
        EXPECT_EQ(c.peak, r.peak);
        EXPECT_EQ(c.accepted, r.ending.empty());
        if (r.ending.empty())
            EXPECT_EQ(c.v, r.v);
        else
            EXPECT_EQ(f.said(), (std::vector<Said>{{8, "Lane 1: Xcorr speed between smp111 (channel 1) and smp112 "
                                                        "(channel 2)" + r.ending}}));
    }
}

// Tape pulses 3 samples wide at r 512 Hz, sensors 3 m apart, limits 3 and
// 50 m/s: only lags of 31 to 512 samples give a speed in range.
std::vector<float> tape_pulses(const unsigned n, const std::vector<unsigned>& at)
{
    std::vector<float> s(n, 0.0f);
    for (const unsigned a : at)
        for (unsigned i = a; i < a + 3 && i < n; ++i)
            s[i] = 1.0f;
    return s;
}

TEST(SpeedCoreSignals, LagSearchWithinTheSpeedLimits)
{
    const std::string between = "Lane 1: Xcorr speed between smp111 (channel 1) and smp112 (channel 2)";
    struct Row {
        const char* what;
        unsigned n;
        std::vector<float> s1, s2;
        float x2;
        unsigned first_peak, last_peak;  // an accepted peak lies in between
        std::string ending;               // of a rejection
    };
    // A single 1, so each correlation peak falls on exactly one lag.
    const auto impulse = [](const unsigned n, const unsigned at) {
        std::vector<float> s(n, 0.0f);
        s[at] = 1.0f;
        return s;
    };
    const std::vector<Row> rows = {
        // Axle 2 on tape 1 five samples before axle 1 on tape 2: as high a
        // correlation as the true lags of 59 to 62, which jitter apart.
        {"aliasing tape pulses of a two-axle vehicle", 1024, tape_pulses(1024, {100, 157}),
         tape_pulses(1024, {162, 216}), 3.0f, 59, 62, ""},
        {"aliasing at 102.4 m/s, true lags 60 and 63", 1024, tape_pulses(1024, {100, 145}),
         tape_pulses(1024, {160, 208}), 3.0f, 60, 63, ""},
        {"nothing in range: too fast as before", 64, impulse(64, 0), impulse(64, 5), 3.0f, 5, 5,
         " is too high: 307.2 m/s"},
        {"nothing in range: too slow as before", 128, impulse(128, 0), impulse(128, 40), 0.2f, 40, 40,
         " is too low: 2.56 m/s"},
        {"nothing in range: negative as before", 256, impulse(256, 0), impulse(256, 236), 3.0f, 236, 236,
         " is negative: -76.8 m/s"},
        {"a negative lag in range as before", 256, impulse(256, 0), impulse(256, 216), 3.0f, 216, 216,
         " is negative: -38.4 m/s"},
        // A smooth peak at lag 20 (76.8 m/s) still rises at lag 31: a slope,
        // not a peak of the range.
        {"the flank of an impossible peak", 256, bump(256, 60), bump(256, 80), 3.0f, 20, 20,
         " is too high: 76.8 m/s"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // When no peak lies among the lags in range, the peak of the whole correlation is kept and
        // judged as before. Lag 5 gives 3 * 512 / 5 = 307.2, lag 40 at 0.2 m gives 2.56, and lags
        // 236 and 216 of 256 are -20 and -40, which give -76.8 and -38.4. -38.4 is still rejected
        // despite its allowed size.
        Fixture f({"max_speed__m/s=50", "min_speed__m/s=3", "prevent_negative_speeds=false"});
        const TVX_Speed_Core::Correlation c =
            f.core.correlation_speed(r.s1, r.s2, 512, pair_at(0.0f, r.x2, {0}, {1}), 0, 1, 0, event_mode);
        EXPECT_GE(c.peak, r.first_peak);
        EXPECT_LE(c.peak, r.last_peak);
        EXPECT_EQ(c.accepted, r.ending.empty());
        if (r.ending.empty()) {
            // The speed follows whichever lag was found within the accepted span.
            EXPECT_FLOAT_EQ(c.v, static_cast<float>(r.x2 * 512.0 / c.peak));
            EXPECT_TRUE(f.said().empty());
        } else {
            EXPECT_EQ(f.said(), (std::vector<Said>{{8, between + r.ending}}));
        }
    }
}

// Lane 0 prints as 1 in smp121 while the pair number 2 prints as passed, and channels {2, 3} print
// one-based as 3,4. Lag 462 of 512 is -50, which gives -20.48 m/s.
TEST(SpeedCoreSignals, CorrelationTextsAndEqualMaxima)
{
    {
        // Section lane1_speed2, SMP1 on channels 3 and 4, SMP2 on 7.
        Fixture f;
        const TVX_Speed_Core::Correlation c = f.core.correlation_speed(
            bump(512, 100), bump(512, 50), 512, pair_at(0.0f, 2.0f, {2, 3}, {6}), 0, 2, 0, event_mode);
        EXPECT_EQ(c.peak, 462u);
        EXPECT_EQ(f.said(), (std::vector<Said>{{8, "Lane 1: Xcorr speed between smp121 (channel 3,4) and smp122 "
                                                    "(channel 7) is negative: -20.48 m/s"}}));
    }
    {
        // Lane 2, third vehicle, 0.5 m/s.
        Fixture f;
        const std::string vehicle_mode = "TVX_Speed_Core::process_event_vehicle_mode()";
        // The arguments 1, 1, 3 give Lane 2, smp211/smp212 and "for vehicle 3". Lag 128 of 512 is
        // below n/2, so 0.125 * 512 / 128 = 0.5 m/s is too low rather than negative.
        f.core.correlation_speed(bump(512, 100), bump(512, 228), 512, pair_at(0.0f, 0.125f, {4}, {5}), 1, 1, 3,
                                 vehicle_mode);
        ASSERT_EQ(f.unit->messages().size(), 1u);
        EXPECT_EQ(f.unit->messages()[0].second.second,
                  "Lane 2: Xcorr speed between smp211 (channel 5) and smp212 (channel 6) for vehicle 3 is too low: "
                  "0.5 m/s");
        EXPECT_EQ(f.unit->messages()[0].second.first, "speed; tolvex_d; " + vehicle_mode);
        // Zero signals correlate to zeros: undetermined in vehicle mode,
        // lag 0 in event mode.
        f.core.correlation_speed(std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f), 512,
                                 pair_at(0.0f, 2.0f, {4}, {5}), 1, 1, 4, vehicle_mode);
        ASSERT_EQ(f.unit->messages().size(), 2u);
        EXPECT_EQ(f.unit->messages()[1].second.second,
                  "Lane 2: Xcorr speed between smp211 (channel 5) and smp212 (channel 6) for vehicle 4 is "
                  "undetermined (one of signals is 0)");
        // Vehicle 0 adds no "for vehicle" to the text.
        f.core.correlation_speed(std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f), 512,
                                 pair_at(0.0f, 2.0f, {4}, {5}), 1, 1, 0, event_mode);
        ASSERT_EQ(f.unit->messages().size(), 3u);
        EXPECT_EQ(f.unit->messages()[2].second.second,
                  "Lane 2: Xcorr speed between smp211 (channel 5) and smp212 (channel 6) is 0 m/s");
    }
    {
        // Equal maxima: the lower index wins.  Impulses keep the values
        // exact through the transforms.
        Fixture f;
        std::vector<float> s1(64, 0.0f), s2(64, 0.0f);
        s1[0] = 1.0f;
        s2[8] = 1.0f;
        s2[16] = 1.0f;
        const TVX_Speed_Core::Correlation c =
            f.core.correlation_speed(s1, s2, 512, pair_at(0.0f, 0.5f, {0}, {1}), 0, 1, 0, event_mode);
        // Lags 8 and 16 tie: lag 8 gives 0.5 * 512 / 8 = 32 m/s, while lag 16 would give 16.
        ASSERT_EQ(c.c[8], c.c[16]);
        EXPECT_EQ(c.peak, 8u);
        EXPECT_FLOAT_EQ(c.v, 32.0f);
        EXPECT_TRUE(c.accepted);
    }
}

}  // namespace

}  // namespace tvx_speed_core_signals_test
