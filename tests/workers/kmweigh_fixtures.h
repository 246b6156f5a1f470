#ifndef TVX_TESTS_WORKERS_KMWEIGH_FIXTURES_H
#define TVX_TESTS_WORKERS_KMWEIGH_FIXTURES_H

// Shared pieces of the "kmweigh" tests: a core named "weigh" made by the
// factory, units run through it, and message look-ups.  The configuration,
// the vehicle classes and the synthetic bridge are those of the other
// weighing core's fixtures: both cores build their default line alike.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "m1weigh_fixtures.h"
#include "tvx/events/tvx_event.h"
#include "workers/tvx_kmweigh_core.h"

namespace kmweigh_test {

using namespace m1weigh_test;
using event_synth::make_unit;
using event_synth::Scenario;

struct Core {
    std::unique_ptr<TVX_Core_Base> base;
    TVX_KMWeigh_Core* km = nullptr;
};

inline Core create(const std::string& name = "weigh")
{
    Core c;
    c.base.reset(tvx_core::factory("kmweigh", name, "tolvex_d"));
    c.km = dynamic_cast<TVX_KMWeigh_Core*>(c.base.get());
    return c;
}

// A unit of the scenario's event and the objects, processed by `core` (a
// new one when null).
struct Weighed {
    Core own;
    std::unique_ptr<TVX_TVU> unit;
    int result = -1;
    TVX_Event& event() const { return *static_cast<TVX_Event*>(unit->data()); }
    const TVX_Vehicle& vehicle(const size_t& i) const { return event().weighed_vehicles.at(i); }
};

inline Weighed run_event(const TVX_Event& event, const std::vector<TVX_Object*>& confs,
                     TVX_Core_Base* core = nullptr)
{
    Weighed r;
    if (!core) {
        r.own = create();
        core = r.own.base.get();
    }
    r.unit = make_unit(new TVX_Event(event), confs);
    r.result = core->process_tvu(r.unit.get());
    return r;
}

inline Weighed run(const Scenario& scenario, const std::vector<TVX_Object*>& confs,
               TVX_Core_Base* core = nullptr)
{
    return run_event(event_synth::make_event(scenario), confs, core);
}

// The weighing configuration with tight tolerances, so that exact signals
// give their loads back to well below 1e-3.
inline TVX_Conf* tight_conf(std::vector<std::string> extra = {}, const std::string& channels = "1, 2")
{
    extra.insert(extra.begin(), {"chisqr_ftol=1e-7", "linmin_ftol=1e-5"});
    return weigh_conf(extra, channels);
}

inline std::vector<std::string> texts(const TVX_TVU& unit)
{
    std::vector<std::string> out;
    for (const auto& m : unit.messages())
        out.push_back(m.second.second);
    return out;
}

inline size_t count(const TVX_TVU& unit, const int& priority, const std::string& text,
                    const std::string& method)
{
    size_t n = 0;
    for (const auto& m : unit.messages())
        if (static_cast<int>(m.first) == priority && m.second.second == text &&
            m.second.first == "weigh; tolvex_d; " + method)
            ++n;
    return n;
}

inline void expect_relative(const float& value, const float& expected, const float& tolerance,
                            const std::string& what)
{
    EXPECT_LT(std::fabs(value - expected), tolerance * std::fabs(expected))
        << what << ": " << value << " against " << expected;
}

// Trapezoid area of |sample - offset at 0| of a channel over samples first
// to last, both included, at the event's rate.
inline double area(const TVX_Event& event, const size_t& channel, const size_t& first, const size_t& last)
{
    const TVX_ACQ_Analogue_Data& ch = event.acq_data.analogue_channel(channel);
    const double offset = ch.value_in_map(0);
    double sum = 0.0;
    for (size_t i = first; i < last; ++i)
        sum += (std::fabs(ch[i] - offset) + std::fabs(ch[i + 1] - offset)) / 2.0;
    return sum / event.acq_data.sampling_rate();
}

}  // namespace kmweigh_test

#endif
