#ifndef TVX_TESTS_SUPPORT_STREAM_SYNTH_H
#define TVX_TESTS_SUPPORT_STREAM_SYNTH_H

// A continuous measuring stream as the acquisition hands it on: blocks of
// one second with strain gauges that see every lane through one influence
// line, and per lane two tape switches that pulse at every axle, with the
// traffic that made them as the truth to check against.  The sample model,
// the noise and the axle crossings are event_synth's own; this header only
// cuts them into blocks, each block continuing the noise and drift of the
// one before.
//
// Distance 0 of the line is the first tape of every lane, so an axle's tape
// pulse is where its position along the line is 0.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/event_synth.h"
#include "support/event_synth_layout.h"

namespace stream_synth {

struct Layout {
    uint32_t rate = 512;  // Hz, also the samples of a block
    uint32_t lanes = 2;
    std::vector<event_synth::Channel> gauges;
    event_synth::Line line;       // ordinate at d metres past the first tape
    float line_left = -1.0f;      // m, where the line starts to see an axle
    float line_right = 19.0f;     // m, where it stops
    float tape_spacing = 3.0f;    // m from the first tape to the second
    float tape_width = 3.0f;      // samples per pulse
    float jitter = 0.0f;          // samples, standard deviation of a pulse's start
    Timestamp start{1700000000, 0};
    int32_t tz_bias = 3600;
    uint32_t seed = 1;
};

// Digital channel of lane `lane` (0-based) and tape `tape` (0 or 1): the
// tapes of lane 1 are channels 0 and 1, named "tape11" and "tape12".
inline size_t tape_channel(const uint32_t& lane, const uint32_t& tape) { return 2 * lane + tape; }

// One vehicle of the stream: what made the signals, and when its first axle
// hit the lane's first tape (sample of the whole stream, without jitter).
struct Truth {
    event_synth::Vehicle vehicle;
    double first_axle = 0.0;
    float gross = 0.0f;  // sum of the axle loads
};

class Stream {
public:
    // `vehicles` in any order; t0 is the stream sample at which the first
    // axle is at distance 0.
    Stream(Layout layout, std::vector<event_synth::Vehicle> vehicles) : layout_(std::move(layout))
    {
        std::sort(vehicles.begin(), vehicles.end(),
                  [](const event_synth::Vehicle& a, const event_synth::Vehicle& b) { return a.t0 < b.t0; });
        scenario_.rate = layout_.rate;
        scenario_.line = layout_.line;
        event_synth::Gauss jitter(layout_.seed + 1000);
        tapes_.resize(2 * layout_.lanes);
        for (const event_synth::Vehicle& v : vehicles) {
            Truth t;
            t.vehicle = v;
            t.first_axle = v.t0;
            for (const float load : v.loads)
                t.gross += load;
            truth_.push_back(t);
            const std::vector<float> axles = event_synth::axle_positions(v, layout_.rate);
            const double speed = std::fabs(v.speed);
            // The samples in which some axle is on the line.
            spans_.push_back({axles.front() + layout_.line_left * layout_.rate / speed,
                              axles.back() + layout_.line_right * layout_.rate / speed});
            for (uint32_t tape = 0; tape < 2; ++tape)
                for (size_t a = 0; a < axles.size(); ++a) {
                    const double at = event_synth::crossing(scenario_, v, a, tape * layout_.tape_spacing) +
                                      layout_.jitter * jitter();
                    tapes_.at(tape_channel(static_cast<uint32_t>(v.lane), tape)).push_back(at);
                }
        }
        for (std::vector<double>& pulses : tapes_)
            std::sort(pulses.begin(), pulses.end());
        for (size_t c = 0; c < layout_.gauges.size(); ++c)
            noise_.emplace_back(layout_.seed + static_cast<uint32_t>(c));
    }

    const std::vector<Truth>& truth() const { return truth_; }
    const Layout& layout() const { return layout_; }

    // The next block: block number k + 1 for the k-th block made, a time
    // entry at its first sample.  Blocks come in order only: the noise runs on.
    TVX_ACQ_Data next()
    {
        const uint32_t n = layout_.rate;
        const uint64_t base = static_cast<uint64_t>(made_) * n;
        TVX_ACQ_Data block(layout_.rate, layout_.gauges.size(), tapes_.size(), n, static_cast<int32_t>(made_ + 1));
        block.set_timestamp(0, layout_.start + Timestamp(static_cast<double>(made_)), layout_.tz_bias);

        // Only the vehicles on the line during this block count.
        scenario_.vehicles.clear();
        for (size_t i = 0; i < truth_.size(); ++i)
            if (spans_[i].second >= static_cast<double>(base) && spans_[i].first <= static_cast<double>(base + n))
                scenario_.vehicles.push_back(truth_[i].vehicle);
        for (size_t c = 0; c < layout_.gauges.size(); ++c) {
            const event_synth::Channel& g = layout_.gauges[c];
            TVX_ACQ_Analogue_Data& ch = block.analogue_channel(c);
            for (uint32_t i = 0; i < n; ++i) {
                const double x = static_cast<double>(base + i);
                double value = g.offset + static_cast<double>(g.drift) * x / layout_.rate;
                if (!scenario_.vehicles.empty())
                    value += event_synth::model_at(scenario_, g, x);
                if (g.noise != 0.0f)
                    value += g.noise * noise_[c]();
                ch[i] = static_cast<float>(value);
            }
            ch.set_name(g.name.empty() ? "ch" + std::to_string(c + 1) : g.name);
        }
        for (uint32_t lane = 0; lane < layout_.lanes; ++lane)
            for (uint32_t tape = 0; tape < 2; ++tape) {
                const size_t d = tape_channel(lane, tape);
                TVX_ACQ_Digital_Data& ch = block.digital_channel(d);
                ch.set_name("tape" + std::to_string(lane + 1) + std::to_string(tape + 1));
                const std::vector<double>& pulses = tapes_[d];
                // Pulses that straddle two blocks are cut at the border.
                auto it = std::lower_bound(pulses.begin(), pulses.end(),
                                           static_cast<double>(base) - layout_.tape_width);
                for (; it != pulses.end() && *it < static_cast<double>(base + n); ++it) {
                    const double l = std::max(*it, static_cast<double>(base)) - static_cast<double>(base);
                    const double r = std::min(*it + layout_.tape_width, static_cast<double>(base + n)) -
                                     static_cast<double>(base);
                    if (r > l)
                        ch.intervals().insert(Intrvl<float>(static_cast<float>(l), static_cast<float>(r)));
                }
            }
        ++made_;
        return block;
    }

private:
    Layout layout_;
    event_synth::Scenario scenario_;
    std::vector<Truth> truth_;
    std::vector<std::pair<double, double>> spans_;
    std::vector<std::vector<double>> tapes_;
    std::vector<event_synth::Gauss> noise_;
    uint32_t made_ = 0;
};

// Random traffic over `seconds` of stream on `lanes` lanes, about
// `per_hour` vehicles an hour in all: seven in ten cars, the rest lorries
// of 2 to 6 axles.  Vehicles of one lane keep at least `headway` seconds
// apart; none starts in the first or the last 10 s.  Loads in kN.
inline std::vector<event_synth::Vehicle> traffic(const double& seconds, const double& per_hour,
                                                 const uint32_t& lanes, const uint32_t& rate,
                                                 const uint32_t& seed, const double& headway = 2.0)
{
    // A generator whose sequence every standard library shares.
    std::mt19937_64 generator(seed);
    const auto uniform = [&generator]() { return static_cast<double>(generator() >> 11) * 0x1.0p-53; };
    const auto between = [&](const double a, const double b) { return static_cast<float>(a + (b - a) * uniform()); };
    std::vector<event_synth::Vehicle> out;
    const double mean_gap = std::max(3600.0 * lanes / per_hour - headway, 0.1);
    for (uint32_t lane = 0; lane < lanes; ++lane) {
        double t = 10.0 + mean_gap * uniform();
        while (t < seconds - 10.0) {
            event_synth::Vehicle v;
            v.lane = static_cast<int32_t>(lane);
            v.t0 = static_cast<float>(t * rate);
            const double kind = uniform();
            if (kind < 0.7) {
                // Wheelbases about the tape spacing included.
                v.speed = between(18, 32);
                v.spacings = std::vector<float>{between(2.3, 3.3)};
                v.loads = std::vector<float>{between(5, 9), between(4, 7)};
                v.subclass = 10;
            } else {
                v.speed = between(16, 25);
                const int axles = 2 + static_cast<int>(uniform() * 5.0);
                switch (axles) {
                case 2:
                    v.spacings = std::vector<float>{between(3.6, 4.9)};
                    break;
                case 3:
                    v.spacings = std::vector<float>{between(3.5, 5.5), between(1.2, 1.4)};
                    break;
                case 4:
                    v.spacings = std::vector<float>{between(1.8, 2.2), between(3.5, 5.0), between(1.2, 1.4)};
                    break;
                case 5:
                    v.spacings = std::vector<float>{between(3.2, 4.0), between(5.0, 6.5), between(1.25, 1.35),
                                                    between(1.25, 1.35)};
                    break;
                default:
                    v.spacings = std::vector<float>{between(3.2, 4.0), between(1.3, 1.4), between(5.0, 6.5),
                                                    between(1.25, 1.35), between(1.25, 1.35)};
                    break;
                }
                v.loads = std::vector<float>{between(40, 70)};
                for (int a = 1; a < axles; ++a)
                    v.loads.push_back(between(30, 90));
                v.subclass = 140;
            }
            out.push_back(v);
            // Exponential gaps above the headway.
            t += headway + mean_gap * -std::log1p(-uniform());
        }
    }
    return out;
}

// Four gauges of the given offsets, a slow drift and noise: the layout of
// the measuring chain's tests and benchmark, line from -1 m to 19 m.
inline Layout gauges_and_tapes(const uint32_t& lanes, const float& noise, const float& jitter, const uint32_t& seed)
{
    Layout layout;
    layout.lanes = lanes;
    layout.line = event_synth::line_of(event_synth::default_il(layout.line_left, layout.line_right - layout.line_left));
    layout.gauges = event_synth::channels(4, {0.8f, -0.6f, 1.3f, -0.2f});
    const float drifts[4] = {2e-4f, -1e-4f, 5e-5f, -2e-4f};
    for (size_t c = 0; c < layout.gauges.size(); ++c) {
        layout.gauges[c].noise = noise;
        layout.gauges[c].drift = drifts[c];
    }
    layout.jitter = jitter;
    layout.seed = seed;
    return layout;
}

}  // namespace stream_synth

#endif
