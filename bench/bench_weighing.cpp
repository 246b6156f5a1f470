// Weighing an event by influence-line least squares, beside a plain pass
// summing the same samples.  Compare in one run: Weigh/1 against PlainSum/1
// (goal: at most 200 times), Weigh/6 against Weigh/1 (six times the event
// and the vehicles; goal: at most 7 times); Reweigh/1 (the desktop's unit,
// with diagnostics) against Reweigh/0 (no_diags; goal: at most twice);
// Reconstruct/8 (8 trials) against Reconstruct/0 (goal: at most 9 times);
// Cf (the calibration core alone on the weighed event) against Chain
// (weigh then cf; goal: at most 5 %).  "kmweigh": KMFuncs, one evaluation of
// the objective on a crossing of 1,024 fit points and 8 axles beside the same
// model summed from a table of line values (ratio goal: at most 3); KMEvent,
// a 5-vehicle event through the core, with its number of evaluations.
//
// Dynamic amplification on 60 s at 512 Hz (padded to 32,768): DafObjective,
// one evaluation of the cutoff objective in turns with the project's forward
// and inverse real_fft of the same length (ratio goal: at most 1.5);
// DafObjectiveFftw the same beside FFTW's pair, when libfftw3f.so.3 loads;
// DafGridSearch, the grid search for a 10 Hz cutoff in turns with its
// evaluation count times one evaluation (ratio goal: at most 1.2).
//
// Influence-line fit: KmilObjective, one evaluation of the kmil objective on
// a 1,024-sample interval with 3 axles and 10 line parameters, in turns with
// apply_parameters and the same value_at calls alone (ratio goal: at most
// 1.3; allocations_per_evaluation counts the objective's own heap
// allocations beyond the reference's, goal 0); KmilFit/0 a whole fit of a
// synthetic event, KmilFit/1 the same with a diagnostics block copied per
// evaluation (ms_per_evaluation shows that cost).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "fftw_loader.h"
#include "in_turns.h"
#include "math/FFT.h"
#include "tvx/objects/tvx_text_objects.h"
#include "utils/convert.h"
#include "workers/m1weigh_fixtures.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_daf_core.h"
#include "workers/tvx_kmil_core.h"
#include "workers/tvx_kmweigh_core.h"

namespace {

// Heap allocations made through operator new, counted for the objective's
// allocation figure.
std::atomic<long> bench_weighing_allocations{0};

}  // namespace

void* operator new(std::size_t n)
{
    ++bench_weighing_allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// The pair is malloc and free underneath; GCC cannot see that through the
// replaced operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace {

using namespace m1weigh_test;

// `repeats` times 10 s of 16 channels with 4 vehicles in two lanes, two of
// them on the bridge together.
event_synth::Scenario bench_spec(const int& repeats)
{
    event_synth::Scenario scenario = bridge(16);
    scenario.samples = 5120u * static_cast<unsigned>(repeats);
    for (int r = 0; r < repeats; ++r) {
        const float t = 5120.0f * static_cast<float>(r);
        scenario.vehicles.push_back(vehicle(0, 16.0f, t + 300.0f, {3.5f, 1.25f}, {55.0f, 40.0f, 40.0f}));
        scenario.vehicles.push_back(vehicle(1, -20.0f, t + 1500.0f, {4.0f}, {45.0f, 60.0f}));
        scenario.vehicles.push_back(vehicle(0, 24.0f, t + 1700.0f, {3.0f, 6.0f, 1.3f, 1.3f},
                                        {50.0f, 70.0f, 60.0f, 60.0f, 60.0f}));
        scenario.vehicles.push_back(vehicle(1, 16.0f, t + 3500.0f, {2.6f}, {9.0f, 8.0f}));
    }
    for (auto& c : scenario.channels)
        c.noise = 0.02f;
    return scenario;
}

const std::string all_channels = "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16";

void BM_Weigh(benchmark::State& state)
{
    const int repeats = static_cast<int>(state.range(0));
    const TVX_Event event = event_synth::make_event(bench_spec(repeats));
    Probe core("weigh", "bench");
    core.configure({weigh_conf({"autogroup__m=2", "no_diags=true"}, all_channels)});
    for (auto _ : state) {
        state.PauseTiming();
        auto unit = event_synth::make_unit(new TVX_Event(event));
        state.ResumeTiming();
        const Probe::Result r = core.weigh(*unit);
        benchmark::DoNotOptimize(r.chisq);
    }
    state.counters["vehicles"] = static_cast<double>(event.weighed_vehicles.size());
}
BENCHMARK(BM_Weigh)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

// The desktop's re-weigh through process_tvu: a copy of the event and the
// site's configuration objects in the unit, with or without diagnostics.
void BM_Reweigh(benchmark::State& state)
{
    const bool diags = state.range(0) != 0;
    const TVX_Event event = event_synth::make_event(bench_spec(1));
    const std::unique_ptr<TVX_Conf> weigh(weigh_conf({"autogroup__m=2"}, all_channels));
    const std::unique_ptr<TVX_Conf> classes(classes_conf());
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("m1weigh", "weigh", "bench"));
    double block_bytes = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto unit = desktop_unit(event, {weigh.get(), classes.get()});
        if (!diags)
            dynamic_cast<TVX_Conf*>((*unit)["conf"][0])->set("global", "no_diags", "true");
        state.ResumeTiming();
        core->process_tvu(unit.get());
        state.PauseTiming();
        const auto& blocks = static_cast<TVX_Event*>(unit->data())->diag_data;
        block_bytes = 0.0;
        for (const auto& [name, block] : blocks)
            for (size_t c = 0; c < block.analogue_count(); ++c)
                block_bytes += 4.0 * static_cast<double>(block.analogue_channel(c).size());
        unit.reset();
        state.ResumeTiming();
    }
    state.counters["block_bytes"] = block_bytes;
}
BENCHMARK(BM_Reweigh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Reconstruction with `trials` candidates for the first vehicle, each a
// copy of its second axle at another distance.
void BM_Reconstruct(benchmark::State& state)
{
    const int trials = static_cast<int>(state.range(0));
    const TVX_Event event = event_synth::make_event(bench_spec(1));
    std::vector<std::string> item = {"[item_1]", "min_axle_distance__m=3.4,1.2",
                                     "max_axle_distance__m=3.6,1.3"};
    for (int r = 1; r <= trials; ++r)
        item.push_back("rule_" + std::to_string(r) + "=2," + std::to_string(0.5 + 0.25 * r));
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("m1weigh", "weigh", "bench"));
    const std::vector<std::string> global = {"autogroup__m=2", "no_diags=true",
                                             "write_rcs_txt=false", "write_average_dists=false",
                                             "reconstruction_min_cs_improvement__%=5",
                                             trials ? "reconstruction_enabled=true"
                                                    : "reconstruction_enabled=false"};
    for (auto _ : state) {
        state.PauseTiming();
        auto unit = event_synth::make_unit(
            new TVX_Event(event), {weigh_conf(global, all_channels), classes_conf(),
                                   event_synth::conf_object("conf/reconstruct.conf", item)});
        state.ResumeTiming();
        core->process_tvu(unit.get());
        state.PauseTiming();
        unit.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Reconstruct)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);

struct Chain_Site {
    std::vector<std::unique_ptr<TVX_Object>> owned;
    std::vector<const TVX_Object*> objects;
    Chain_Site()
    {
        owned.emplace_back(weigh_conf({"autogroup__m=2"}, all_channels));
        owned.emplace_back(classes_conf());
        owned.emplace_back(event_synth::conf_object(
            "conf/cf.conf", {"[global]", "[lane1_dcf]", "cf=1.1", "cf_speed_comp_enabled=true",
                             "cf_speed_comp_speed__m/s=10,30", "cf_speed_comp_f=1.0,1.2",
                             "[lane2_dcf]", "cf=0.95"}));
        for (const auto& o : owned)
            objects.push_back(o.get());
    }
};

// The desktop's re-weigh chain: "m1weigh", then "cf", on one unit.
void BM_Chain(benchmark::State& state)
{
    const TVX_Event event = event_synth::make_event(bench_spec(1));
    const Chain_Site site;
    for (auto _ : state) {
        state.PauseTiming();
        auto unit = desktop_unit(event, site.objects);
        state.ResumeTiming();
        std::unique_ptr<TVX_Core_Base> weigh(tvx_core::factory("m1weigh", "weigh", "bench"));
        weigh->process_tvu(unit.get());
        std::unique_ptr<TVX_Core_Base> cf(tvx_core::factory("cf", "cf", "bench"));
        cf->process_tvu(unit.get());
        state.PauseTiming();
        unit.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Chain)->Unit(benchmark::kMillisecond);

// The "cf" part of the chain alone, on the event as "m1weigh" leaves it.
void BM_Cf(benchmark::State& state)
{
    const Chain_Site site;
    TVX_Event weighed;
    {
        auto unit = desktop_unit(event_synth::make_event(bench_spec(1)), site.objects);
        std::unique_ptr<TVX_Core_Base> weigh(tvx_core::factory("m1weigh", "weigh", "bench"));
        weigh->process_tvu(unit.get());
        weighed = *static_cast<TVX_Event*>(unit->data());
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto unit = desktop_unit(weighed, site.objects);
        state.ResumeTiming();
        std::unique_ptr<TVX_Core_Base> cf(tvx_core::factory("cf", "cf", "bench"));
        cf->process_tvu(unit.get());
        state.PauseTiming();
        unit.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Cf)->Unit(benchmark::kMillisecond);

void BM_PlainSum(benchmark::State& state)
{
    const TVX_Event event = event_synth::make_event(bench_spec(static_cast<int>(state.range(0))));
    std::vector<std::vector<float>> channels;
    for (size_t c = 0; c < event.acq_data.analogue_count(); ++c)
        channels.push_back(event.acq_data.analogue_channel(c).samples());
    for (auto _ : state) {
        double sum = 0.0;
        for (const auto& samples : channels)
            for (const float& s : samples)
                sum += s;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16 *
                            static_cast<int64_t>(event.acq_data.samples()) * 4);
}
BENCHMARK(BM_PlainSum)->Arg(1)->Unit(benchmark::kMillisecond);

// --- dynamic amplification ---------------------------------------------------

// 60 s at 512 Hz of the weighing core's block: twelve vehicle intervals, each
// a static bump with a 4 Hz oscillation on it, the bump as the model.
struct Daf_Site {
    static constexpr uint32_t samples = 60u * 512u;
    static constexpr unsigned padded = 32768u;
    TVX_Event event;
    std::vector<float> sig;

    Daf_Site()
    {
        event_synth::Scenario scenario;
        scenario.samples = samples;
        std::vector<std::vector<float>> sums;
        Intervals<float> on;
        sig.assign(samples, 0.0f);
        for (int k = 0; k < 12; ++k) {
            const float l = 500.0f + 2560.0f * static_cast<float>(k), r = l + 1200.0f;
            const double c = 0.5 * (l + r);
            std::vector<float> bump(samples, 0.0f);
            for (uint32_t i = static_cast<uint32_t>(l); i <= static_cast<uint32_t>(r); ++i) {
                const double u = (i - c) / 128.0;
                bump[i] = static_cast<float>((80.0 + k) * std::exp(-0.5 * u * u));
                sig[i] += bump[i] + static_cast<float>(6.0 * std::sin(M_PI * (i - l) / (r - l)) *
                                                      std::cos(2.0 * M_PI * 4.0 * (i - c) / 512.0));
            }
            sums.push_back(std::move(bump));
            on.insert(Intrvl<float>(l, r));
            event_synth::Vehicle v;
            v.lane = k % 2;
            v.t0 = l + 100.0f;
            v.spacings = {4.0f};
            v.loads = {60.0f, 50.0f};
            scenario.vehicles.push_back(v);
        }
        event = event_synth::make_event(scenario);
        event.diag_data["weigh"] = event_synth::weigh_block(scenario, sig, sums, on);
        event_synth::set_weighed_loads(event, scenario);
    }

    // A core that analysed the event once with this configuration, so that it
    // holds the event's working copies.
    std::unique_ptr<TVX_DAF_Core> core(const std::vector<std::string>& daf) const
    {
        auto core = std::make_unique<TVX_DAF_Core>("daf", "bench");
        run(*core, daf);
        return core;
    }
    void run(TVX_DAF_Core& core, const std::vector<std::string>& daf) const
    {
        auto unit = event_synth::make_unit(
            new TVX_Event(event),
            {conf_object("conf/daf.conf", daf), classes_conf()});
        core.process_tvu(unit.get());
        if (unit->error() || !unit->messages().empty())
            throw std::runtime_error("daf bench: the event was not analysed");
    }
};

const std::vector<std::string> daf_configured = {"[daf]", "cutoff_frequency__Hz=10"};

// Milliseconds of one objective evaluation.
float daf_evaluation_ms(TVX_DAF_Core& core)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(core.funcs({10.0f}, -1));
    return ms_since(start);
}

void BM_DafObjective(benchmark::State& state)
{
    const Daf_Site site;
    const auto core = site.core(daf_configured);
    std::vector<float> data(Daf_Site::padded);
    in_turns(state, {"objective_ms", "fft_pair_ms", "ratio"}, [&] { return daf_evaluation_ms(*core); },
             [&] {
                 const auto start = std::chrono::steady_clock::now();
                 std::memcpy(data.data(), site.sig.data(), site.sig.size() * sizeof(float));
                 std::memset(data.data() + site.sig.size(), 0,
                             (data.size() - site.sig.size()) * sizeof(float));
                 real_fft(data, Daf_Site::padded, 1);
                 real_fft(data, Daf_Site::padded, -1);
                 benchmark::DoNotOptimize(data.data());
                 return ms_since(start);
             });
    state.counters["resolution_Hz"] = core->resolution();
}
BENCHMARK(BM_DafObjective)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DafObjectiveFftw(benchmark::State& state)
{
    const Fftw* fftw = Fftw::get();
    if (!fftw) {
        state.SkipWithError("libfftw3f.so.3 not available");
        return;
    }
    const Daf_Site site;
    const auto core = site.core(daf_configured);
    const int n = static_cast<int>(Daf_Site::padded);
    std::vector<float> in(Daf_Site::padded), out(Daf_Site::padded), spectrum(Daf_Site::padded + 2);
    auto* complex = reinterpret_cast<float (*)[2]>(spectrum.data());
    Fftw::Plan forward = fftw->plan_dft_r2c_1d(n, in.data(), complex, Fftw::kMeasure);
    Fftw::Plan backward = fftw->plan_dft_c2r_1d(n, complex, out.data(), Fftw::kMeasure);
    in_turns(state, {"objective_ms", "fftw_pair_ms", "ratio"}, [&] { return daf_evaluation_ms(*core); },
             [&] {
                 const auto start = std::chrono::steady_clock::now();
                 std::memcpy(in.data(), site.sig.data(), site.sig.size() * sizeof(float));
                 std::memset(in.data() + site.sig.size(), 0, (in.size() - site.sig.size()) * sizeof(float));
                 fftw->execute(forward);
                 fftw->execute(backward);
                 benchmark::DoNotOptimize(out.data());
                 return ms_since(start);
             });
    fftw->destroy_plan(forward);
    fftw->destroy_plan(backward);
}
BENCHMARK(BM_DafObjectiveFftw)->UseManualTime()->Unit(benchmark::kMillisecond);

// The grid search through process_tvu against its evaluation count times
// one evaluation (the mean of 20).
void BM_DafGridSearch(benchmark::State& state)
{
    const Daf_Site site;
    const std::vector<std::string> grid = {"[daf]", "optimise=true", "optimised_variables=0",
                                           "upper_cutoff_frequency__Hz=10"};
    auto searching = site.core(grid);
    const unsigned count = searching->evaluations();
    const auto single = site.core(daf_configured);
    in_turns(state, {"search_ms", "count_x_evaluation_ms", "ratio"},
             [&] {
                 const auto start = std::chrono::steady_clock::now();
                 site.run(*searching, grid);
                 return ms_since(start);
             },
             [&] {
                 float sum = 0.0f;
                 for (int i = 0; i < 20; ++i)
                     sum += daf_evaluation_ms(*single);
                 return sum / 20.0f * static_cast<float>(count);
             });
    state.counters["evaluations"] = count;
}
BENCHMARK(BM_DafGridSearch)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

// --- "kmweigh" ------------------------------------------------------------------

// A "kmweigh" core that prepares the first crossing of a unit's event and
// leaves it for funcs.
class KM_Bench_Core : public TVX_KMWeigh_Core {
public:
    using TVX_KMWeigh_Core::TVX_KMWeigh_Core;
    using TVX_Core_Base::process_tvu;

    std::vector<float> prepare(TVX_TVU& unit)
    {
        preparing_ = true;
        process_tvu(&unit);
        preparing_ = false;
        return p_;
    }

protected:
    int process_tvu() override
    {
        if (!preparing_)
            return TVX_KMWeigh_Core::process_tvu();
        set_sampling_rate(data_as<TVX_Event>()->acq_data.sampling_rate());
        if (begin_weighing() && crossings().size() > 0)
            prepare_crossing(crossings()[0], false, p_);
        return 0;
    }

private:
    bool preparing_ = false;
    std::vector<float> p_;
};

// One vehicle of 8 axles over 12 m at 16 m/s: its crossing is 640 + 384
// samples long.
event_synth::Scenario km_crossing_spec()
{
    event_synth::Scenario s = bridge(2);
    s.vehicles = {vehicle(0, 16.0f, 1000.0f, {2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 1.0f, 1.0f},
                          {60.0f, 50.0f, 50.0f, 40.0f, 40.0f, 30.0f, 30.0f, 30.0f})};
    for (auto& c : s.channels)
        c.noise = 0.02f;
    return s;
}

void BM_KMFuncs(benchmark::State& state)
{
    const event_synth::Scenario spec = km_crossing_spec();
    auto unit = event_synth::make_unit(new TVX_Event(event_synth::make_event(spec)));
    KM_Bench_Core core("weigh", "bench");
    {
        auto conf = event_synth::make_unit(nullptr, {weigh_conf(), classes_conf()});
        core.process_tvu(conf.get());
    }
    std::vector<float> p = core.prepare(*unit);
    if (p.size() != 8) {
        state.SkipWithError("the crossing does not have 8 groups");
        return;
    }
    for (size_t g = 0; g < p.size(); ++g)
        p[g] = std::sqrt(spec.vehicles[0].loads[g]);

    // The reference: the same model and squared difference from a table of
    // line values made here, at the crossing's points [968, 1992).
    const TVX_Event& event = *static_cast<TVX_Event*>(unit->data());
    TVX_IL line = event_synth::default_il(xl, xr - xl);
    const std::vector<float> q = event_synth::axle_positions(spec.vehicles[0], spec.rate);
    const size_t points = 1024, axles = q.size();
    std::vector<float> table(points * axles), measured(points);
    for (size_t i = 0; i < points; ++i) {
        const float t = 968.0f + static_cast<float>(i);
        double level = 0.0;
        for (size_t c = 0; c < 2; ++c) {
            const TVX_ACQ_Analogue_Data& ch = event.acq_data.analogue_channel(c);
            level += ch[static_cast<size_t>(t)] - ch.value_in_map(0);
        }
        measured[i] = static_cast<float>(level / 2.0);
        for (size_t k = 0; k < axles; ++k)
            table[i * axles + k] = line.value_at(16.0f * (t - q[k]) / 512.0f);
    }
    const int evaluations = 200;
    double work_sum = 0.0, reference_sum = 0.0;
    in_turns(
        state, {"funcs_ms", "table_ms", "ratio"},
        [&] {
            const auto start = std::chrono::steady_clock::now();
            for (int n = 0; n < evaluations; ++n)
                work_sum = core.funcs(p, -1);
            benchmark::DoNotOptimize(work_sum);
            return ms_since(start);
        },
        [&] {
            const auto start = std::chrono::steady_clock::now();
            for (int n = 0; n < evaluations; ++n) {
                double chisq = 0.0;
                const float* row = table.data();
                for (size_t i = 0; i < points; ++i, row += axles) {
                    double model = 0.0;
                    for (size_t k = 0; k < axles; ++k)
                        model += static_cast<double>(p[k]) * p[k] * row[k];
                    const double r = measured[i] - model;
                    chisq += r * r;
                }
                reference_sum = chisq;
                benchmark::DoNotOptimize(reference_sum);
            }
            return ms_since(start);
        });
    // Both must compute the same objective.
    if (std::fabs(work_sum - reference_sum) > 1e-3 * std::max(1.0, reference_sum))
        state.SkipWithError("funcs and the table disagree");
    state.counters["evaluations_per_turn"] = evaluations;
    // With diagnostics off an evaluation writes nothing into the event.
    state.counters["diag_blocks"] = static_cast<double>(event.diag_data.size());
}
BENCHMARK(BM_KMFuncs)->UseManualTime()->Unit(benchmark::kMillisecond);

// Five vehicles in two lanes, three of them in one crossing, through the
// core; the evaluations are counted once by the iteration log.
void BM_KMEvent(benchmark::State& state)
{
    event_synth::Scenario s = bridge(4);
    s.vehicles = {vehicle(0, 16.0f, 300.0f, {3.5f, 1.25f}, {55.0f, 40.0f, 40.0f}),
                  vehicle(1, -20.0f, 1500.0f, {4.0f}, {45.0f, 60.0f}),
                  vehicle(0, 24.0f, 1700.0f, {3.0f, 6.0f, 1.3f}, {50.0f, 70.0f, 60.0f, 60.0f}),
                  vehicle(1, 16.0f, 3300.0f, {2.6f}, {9.0f, 8.0f}),
                  vehicle(0, 20.0f, 4200.0f, {5.0f}, {30.0f, 35.0f})};
    for (auto& c : s.channels)
        c.noise = 0.02f;
    const TVX_Event event = event_synth::make_event(s);
    const std::vector<std::string> global = {"autogroup__m=2"};
    {
        std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("kmweigh", "weigh", "bench"));
        auto unit = event_synth::make_unit(
            new TVX_Event(event),
            {weigh_conf({"autogroup__m=2", "iteration_log=true"}, "1, 2, 3, 4"), classes_conf()});
        core->process_tvu(unit.get());
        double evaluations = 0;
        for (const auto& m : unit->messages())
            evaluations += m.second.second.rfind("Iteration ", 0) == 0 ? 1 : 0;
        state.counters["evaluations"] = evaluations;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto unit = event_synth::make_unit(new TVX_Event(event),
                                           {weigh_conf(global, "1, 2, 3, 4"), classes_conf()});
        std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("kmweigh", "weigh", "bench"));
        state.ResumeTiming();
        core->process_tvu(unit.get());
        state.PauseTiming();
        unit.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KMEvent)->Unit(benchmark::kMillisecond);


// --- influence-line fit ---------------------------------------------------------

constexpr float kmil_inf = std::numeric_limits<float>::infinity();
constexpr unsigned kmil_rate = 512;

// Boundaries at -10 and 10 m, supports at -5 and 5 m: ten free ordinates.
TVX_IL kmil_bench_line()
{
    TVX_IL il(-10.0f, {-5.0f}, 0.0f, {5.0f}, 10.0f, 0.01f, 0.5f, 2, 1, kmil_inf, kmil_inf);
    il.knot_parameters(2, {-1.25f, -1.5f, -1.75f, -0.25f, -0.5f, 0.25f, 0.5f, 1.25f, 1.5f, 1.75f});
    return il;
}

struct Kmil_Bench {
    std::vector<TVX_Vehicle> vehicles;
    TVX_IL il = kmil_bench_line();
    std::vector<float> signal;
    std::vector<float> p;
    std::vector<float> values;
    TVX_KMIl_Core core{"kmil", "bench"};

    Kmil_Bench()
    {
        event_synth::Scenario s;
        s.rate = kmil_rate;
        event_synth::Vehicle v;
        v.speed = 20.0f;
        v.t0 = 300.0f;
        v.spacings = {1.3f, 4.0f};
        v.loads = {60.0f, 80.0f, 70.0f};
        vehicles.push_back(event_synth::make_vehicle(s, v));
        TVX_IL shape(il);
        std::vector<float> start;
        for (const TVX_IL_Knot& k : il.ordinate_knots())
            start.push_back(Convert::from_interval(k.y, k.y_range));
        shape.apply_parameters(start);
        s.line = event_synth::line_of(shape);
        s.vehicles = {v};
        s.samples = 1024;
        for (uint32_t i = 0; i < s.samples; ++i)
            signal.push_back(static_cast<float>(event_synth::model_at(s, event_synth::Channel(), i)));
        core.prepare_evaluation(vehicles, il, 0.0f, signal, kmil_rate);
        // Load scale, two group shares, the line's values slightly moved.
        p = {1.0f, 0.1f, 0.2f};
        for (const float& x : start)
            values.push_back(x + 0.01f);
        p.insert(p.end(), values.begin(), values.end());
    }

    // apply_parameters and the objective's value_at calls alone.
    float reference()
    {
        il.apply_parameters(values);
        float at[3], load[3];
        for (size_t a = 0; a < 3; ++a) {
            at[a] = vehicles[0].axles[a].reference_position();
            load[a] = vehicles[0].axles[a].basic_weight;
        }
        const float per_sample = vehicles[0].v / kmil_rate;
        double sum = 0.0;
        for (size_t i = 0; i + 1 < signal.size(); ++i)
            for (size_t a = 0; a < 3; ++a)
                sum += il.value_at((static_cast<float>(i) - at[a]) * per_sample) * load[a];
        return static_cast<float>(sum);
    }
};

void BM_KmilObjective(benchmark::State& state)
{
    Kmil_Bench bench;
    bench.core.funcs(bench.p, -1);
    long own = 0, reference = 0;
    in_turns(state, {"objective_ms", "reference_ms", "ratio"},
             [&] {
                 const long before = bench_weighing_allocations.load();
                 const auto start = std::chrono::steady_clock::now();
                 benchmark::DoNotOptimize(bench.core.funcs(bench.p, -1));
                 const float ms = ms_since(start);
                 own += bench_weighing_allocations.load() - before;
                 return ms;
             },
             [&] {
                 const long before = bench_weighing_allocations.load();
                 const auto start = std::chrono::steady_clock::now();
                 benchmark::DoNotOptimize(bench.reference());
                 const float ms = ms_since(start);
                 reference += bench_weighing_allocations.load() - before;
                 return ms;
             });
    const double turns = static_cast<double>(state.iterations());
    state.counters["allocations_per_evaluation"] = static_cast<double>(own - reference) / turns;
    state.counters["reference_allocations"] = static_cast<double>(reference) / turns;
}
BENCHMARK(BM_KmilObjective)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KmilFit(benchmark::State& state)
{
    event_synth::Scenario s;
    s.samples = 4096;
    s.line = event_synth::line_of(kmil_bench_line());
    s.channels = event_synth::channels(4);
    event_synth::Vehicle v;
    v.speed = 20.0f;
    v.t0 = 1500.0f;
    v.spacings = {1.3f, 4.0f};
    v.loads = {60.0f, 80.0f, 70.0f};
    v.subclass = 113;
    s.vehicles = {v};
    const TVX_Event event = event_synth::make_event(s);
    const std::vector<std::string> conf = {
        "[global]", "channels=1, 2, 3, 4", "min_amplitude__V=0.1", "[numerical]",
        state.range(0) ? "iteration_diags=true" : "iteration_diags=false", "[default_il_lane1]",
        "left_boundary__m=-10", "left_support_positions__m=-5", "right_support_positions__m=5",
        "right_boundary__m=10", "opt_points=-1.25, -1.5, -1.75, -0.25, -0.5, 0.25, 0.5, 1.25, 1.5, 1.75"};
    double evaluations = 0.0;
    double ms = 0.0;
    for (auto _ : state) {
        std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("kmil", "kmil", "bench"));
        const std::vector<std::string> classes = {"[subclass_1]", "category=1", "number_of_axles=1"};
        auto unit = event_synth::make_unit(
            new TVX_Event(event), {event_synth::conf_object("conf/kmil.conf", conf),
                                   event_synth::conf_object("conf/vehicle_classes.conf", classes)});
        const auto start = std::chrono::steady_clock::now();
        if (core->process_tvu(unit.get()) != 1)
            state.SkipWithError("no influence line");
        ms += ms_since(start);
        evaluations += dynamic_cast<TVX_KMIl_Core&>(*core).evaluation_count();
    }
    state.counters["evaluations"] = evaluations / static_cast<double>(state.iterations());
    state.counters["ms_per_evaluation"] = ms / evaluations;
}
BENCHMARK(BM_KmilFit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
