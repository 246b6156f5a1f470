// The dynamic-amplification core "daf": configuration, unit handling, the
// split of the weighing signal into a static and a dynamic part, the cutoff
// searches, the result lines and their files.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "m1weigh_fixtures.h"
#include "support/core_test.h"
#include "support/event_synth.h"
#include "tvx/events/tvx_event.h"
#include "tvx/signals/tvx_fft_filter.h"
#include "tvx/objects/tvx_text_objects.h"
#include "utils/convert.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_daf_core.h"

namespace tvx_daf_core_test {

namespace {

using event_synth::conf_object;
using Lines = std::vector<std::string>;

// Sampling rate of every synthetic block. With the 5120 samples set in synthetic(), a record
// covers 10 s. The search test derives its cutoff resolution from it as 512 / 8192 = 0.0625 Hz.
constexpr uint32_t daf_rate = 512;
// At an interval edge 600 samples from the centre, u is 4.6875 and the bump has fallen to about
// 1.7e-5 of B, so neighbouring bumps hardly reach each other's intervals.
constexpr float daf_sigma = 128.0f;  // samples: 0.25 s

// One vehicle interval of a synthetic weighing signal: a Gaussian static bump
// of height B at the interval's centre, plus an oscillation of amplitude a
// under a Hann envelope over the interval with its crest at the centre.
struct Span {
    // l and r are the sample positions of the interval's ends and need r > l, since the Hann
    // envelope divides by r - l; B and a are in the signal's units.
    float l, r, B, a;
};

// Holds everything one call of synthetic() builds. statics and dynamics keep one full-length trace
// per span, and sig is their sum over all spans, sample by sample.
struct Synthetic {
    event_synth::Scenario scenario;
    std::vector<Span> spans;
    std::vector<std::vector<float>> statics;   // per span
    std::vector<std::vector<float>> dynamics;  // per span
    std::vector<float> sig;
};

// Builds the signal span by span, with one vehicle per span; hz is the oscillation frequency. For
// {1000, 2200, 100, 8}, c = 1600; at i = 1600, u = 0, the envelope is 0.5 * (1 - cos(pi)) = 1 and
// the cosine is 1, so the signal peaks at 100 + 8 = 108.
Synthetic synthetic(const std::vector<Span>& spans, const float& hz = 5.0f)
{
    Synthetic s;
    s.spans = spans;
    s.scenario.rate = daf_rate;
    // 5120 samples at 512 Hz make ten seconds, which covers every span list used below; their
    // right ends reach 4600 at most.
    s.scenario.samples = 5120;
    s.sig.assign(s.scenario.samples, 0.0f);
    for (size_t k = 0; k < spans.size(); ++k) {
        const Span& p = spans[k];
        const double c = 0.5 * (p.l + p.r);
        std::vector<float> st(s.scenario.samples, 0.0f), dy(s.scenario.samples, 0.0f);
        for (uint32_t i = 0; i < s.scenario.samples; ++i) {
            // Distance from the centre in units of daf_sigma. i is converted to double before the
            // subtraction, so samples left of c give a negative u rather than wrapping.
            const double u = (i - c) / daf_sigma;
            st[i] = static_cast<float>(p.B * std::exp(-0.5 * u * u));
            // The oscillation exists only inside [l, r], while the bump extends over the whole
            // record.
            if (i >= p.l && i <= p.r) {
                // Hann window: 0 at l and at r, and 1 at the centre.
                const double env = 0.5 * (1.0 - std::cos(2.0 * M_PI * (i - p.l) / (p.r - p.l)));
                // The phase is counted from c, so the cosine's crest coincides with the peak of
                // both the envelope and the bump.
                dy[i] = static_cast<float>(p.a * env * std::cos(2.0 * M_PI * hz * (i - c) / daf_rate));
            }
            s.sig[i] += st[i] + dy[i];
        }
        // Kept per span so that tests can compare the core's split against them and build the
        // model from them.
        s.statics.push_back(st);
        s.dynamics.push_back(dy);
        // One vehicle per interval, first axle a tenth into it, lane k.
        event_synth::Vehicle v;
        // The tests read this lane back in field 5 of each result line, counted from 1.
        v.lane = static_cast<int32_t>(k);
        v.speed = 20.0f;
        // The first axle sits at l + 0.1 (r - l). For the span 1000..2200 that is sample 1120, the
        // sample the time-format test converts to a vehicle time.
        v.t0 = p.l + 0.1f * (p.r - p.l);
        v.spacings = {4.0f};
        // Axle loads sum to 90 for span 0 and to 100 for span 1; the tests expect these totals in
        // field 8.
        v.loads = {50.0f + 10.0f * k, 40.0f};
        s.scenario.vehicles.push_back(v);
    }
    return s;
}

// Intervals of the "on" channel, one per span, from l to r.
Intervals<float> on_of(const std::vector<Span>& spans)
{
    Intervals<float> on;
    for (const Span& p : spans)
        on.insert(Intrvl<float>(p.l, p.r));
    return on;
}

// The event as the weighing core leaves it; the model of each interval is
// its static bump, or with `model_is_sig` the bump and the oscillation.
TVX_Event* event_of(const Synthetic& s, const bool& model_is_sig = false)
{
    auto* event = new TVX_Event(event_synth::make_event(s.scenario));
    std::vector<std::vector<float>> sums = s.statics;
    // With the oscillation inside the model, only a cutoff high enough to keep the oscillation can
    // fit the signal. The fifty-hertz test relies on this.
    if (model_is_sig)
        for (size_t k = 0; k < sums.size(); ++k)
            for (size_t i = 0; i < sums[k].size(); ++i)
                sums[k][i] += s.dynamics[k][i];
    // The "weigh" block holds the full signal, one model per interval and the intervals
    // themselves.
    event->diag_data["weigh"] = event_synth::weigh_block(s.scenario, s.sig, sums, on_of(s.spans));
    event_synth::set_weighed_loads(*event, s.scenario);
    return event;
}

// Conf object for the daf core built from literal lines; the path defaults to the module's own
// file.
TVX_Conf* daf_conf(const Lines& lines, const std::string& file = "conf/daf.conf")
{
    return conf_object(file, lines);
}

TVX_Conf* classes_conf()
{
    return conf_object("conf/vehicle_classes.conf", {"[subclass_1]", "category=1", "number_of_axles=1"});
}

// The smallest configuration the core accepts without optimising: a fixed cutoff of 2.5 Hz.
const Lines configured = {"[daf]", "cutoff_frequency__Hz=2.5"};

// One core and the last unit it processed. core points into base without owning it and is null if
// the factory gave another type; result stays -2 until process_tvu has run.
struct Daf_Run {
    std::unique_ptr<TVX_Core_Base> base;
    TVX_DAF_Core* core = nullptr;
    std::unique_ptr<TVX_TVU> unit;
    int result = -2;

    TVX_Event* event() const { return dynamic_cast<TVX_Event*>(unit->data()); }
    // Returns the first appended text object with that file name, or null if the run wrote none.
    const TVX_TXT* txt(const std::string& file) const
    {
        for (const TVX_Object* o : (*unit)["append_lines"])
            if (o->file_name() == file)
                return dynamic_cast<const TVX_TXT*>(o);
        return nullptr;
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        for (const TVX_Object* o : (*unit)["append_lines"])
            out.push_back(o->file_name());
        return out;
    }
    // Lines of one result file. An absent file gives an empty list, so size checks also show
    // whether the file was written.
    std::vector<std::string> lines(const std::string& file = "daf.txt") const
    {
        const TVX_TXT* t = txt(file);
        return t ? t->object_lines() : std::vector<std::string>{};
    }
    // Runs a further unit on the same core.
    void again(TVX_Object* data, const std::vector<TVX_Object*>& confs)
    {
        // Assigning destroys the previous unit while the core keeps its state. A unit without a
        // usable configuration is therefore handled with the one loaded before.
        unit = event_synth::make_unit(data, confs);
        result = base->process_tvu(unit.get());
    }
};

// name selects the instance, such as "daf:2"; the other two factory arguments stay fixed.
Daf_Run run_objects(TVX_Object* data, const std::vector<TVX_Object*>& confs,
                    const std::string& name = "daf")
{
    Daf_Run r;
    r.base.reset(tvx_core::factory("daf", name, "tolvex_d"));
    r.core = dynamic_cast<TVX_DAF_Core*>(r.base.get());
    r.again(data, confs);
    return r;
}

// Adds the one-subclass classes conf, so only the daf lines decide whether the configuration is
// taken.
Daf_Run run_daf(TVX_Object* data, const Lines& lines = configured)
{
    return run_objects(data, {daf_conf(lines), classes_conf()});
}

// Splits a result line at tabs. n tabs give n + 1 fields and empty fields are kept: a, tab, tab, b
// yields a, an empty field and b.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        out.push_back(line.substr(from, tab - from));
    out.push_back(line.substr(from));
    return out;
}

// Texts of the unit's messages in order; each message pairs a priority with a source and a text.
std::vector<std::string> texts(const TVX_TVU& unit)
{
    std::vector<std::string> out;
    for (const auto& m : unit.messages())
        out.push_back(m.second.second);
    return out;
}

// The test's own objective: the chi-square of the measured signal
// low-passed at (f, w, h) against the model over the intervals.
double own_chisq(const std::vector<float>& lowpassed, const std::vector<float>& model,
                 const std::vector<Span>& spans)
{
    // Plain sum of squared differences over the intervals only, with no weights.
    double sum = 0.0;
    // Each interval runs from l, truncated, up to but excluding r: 1200 samples for 1000..2200.
    for (const Span& p : spans)
        for (size_t i = static_cast<size_t>(p.l); static_cast<float>(i) < p.r; ++i) {
            const double d = static_cast<double>(lowpassed[i]) - model[i];
            sum += d * d;
        }
    return sum;
}

// Takes the spectrum of the whole signal at daf_rate, cuts it at f with width and height left at
// 0, then transforms it back.
std::vector<float> own_lowpass(const std::vector<float>& sig, const float& f)
{
    TVX_FFT_Filter filter;
    filter.fft(sig, daf_rate, 0.0f, 0, 0);
    filter.low_pass(f, 0.0f, 0.0f);
    return filter.ifft();
}

// Sum of the static bumps alone. This is what event_of stores as the model unless model_is_sig is
// set, and what the "sum" channel must equal.
std::vector<float> model_of(const Synthetic& s)
{
    std::vector<float> model(s.sig.size(), 0.0f);
    for (const auto& st : s.statics)
        for (size_t i = 0; i < model.size(); ++i)
            model[i] += st[i];
    return model;
}

// The signal peaks at 108 at sample 1600 and at 69 at sample 3500, so the second span's line is
// written first. The statics are 100 and 60, the oscillations 8 and 9.
const std::vector<Span> two_spans = {{1000, 2200, 100, 8}, {2900, 4100, 60, 9}};

// --- configuration and unit handling ----------------------------------------

TEST(DafCore, ConfFilesAndRegistration)
{
    // The instance suffix is dropped: "daf:2" needs the same two files as the plain module.
    EXPECT_EQ(TVX_DAF_Core::conf_files("daf:2"), (std::set<std::string>{"daf.conf", "vehicle_classes.conf"}));
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("daf", "daf", "tolvex_d"));
    ASSERT_NE(dynamic_cast<TVX_DAF_Core*>(core.get()), nullptr);
    // A core is not ready until a unit has brought it an accepted configuration.
    EXPECT_FALSE(dynamic_cast<TVX_DAF_Core*>(core.get())->ready());
}

TEST(DafCore, RefusedConfigurations)
{
    struct Case {
        Lines lines;
        std::string text;
    };
    // Each refused configuration gives exactly one error message with this text. A value that does
    // not parse as a number is reported as missing.
    const Case cases[] = {
        {{"[daf]"}, "Missing parameter 'daf:cutoff_frequency__Hz'"},
        {{"[daf]", "cutoff_frequency__Hz=x"}, "Missing parameter 'daf:cutoff_frequency__Hz'"},
        // Optimising needs the upper cutoff, whatever else is there.
        {{"[daf]", "optimise=true", "cutoff_frequency__Hz=2"},
         "Missing parameter 'daf:upper_cutoff_frequency__Hz'"},
        // iso_timestamp defaults to true.
        {{"[global]", "use_commas_for_timestamp=true", "[daf]", "cutoff_frequency__Hz=2"},
         "Incompatible timestamp options in conf"},
        {{"[daf]", "optimise=true", "optimised_variables=4", "upper_cutoff_frequency__Hz=2"},
         "Missing or invalid value 'daf:optimised_variables' in conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Null data: the unit carries configuration only.
        Daf_Run r = run_daf(nullptr, c.lines);
        // The return value stays 0 even when the configuration is refused; the failure shows in
        // the unit's error flag and messages.
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(texts(*r.unit), Lines{c.text});
        EXPECT_EQ(r.unit->messages()[0].first, LM_ERROR);
        // Message source: instance, program and method, separated by "; ".
        EXPECT_EQ(r.unit->messages()[0].second.first, "daf; tolvex_d; TVX_DAF_Core::load_conf()");
        EXPECT_TRUE(r.unit->error());
    }
    // Without optimising, the number of fitted variables is not looked at.
    Daf_Run r = run_daf(nullptr, {"[daf]", "optimised_variables=9", "cutoff_frequency__Hz=2"});
    // With optimise unset, a count of 9 draws no message, while an optimising configuration with a
    // count of 4 is refused above.
    EXPECT_TRUE(r.unit->messages().empty());
}

TEST(DafCore, FailedCutoffClearsTimestampSwitchesAndKeepsTheRest)
{
    // The first unit loads the 2.5 Hz cutoff into the core.
    Daf_Run r = run_daf(nullptr, configured);
    ASSERT_TRUE(r.unit->messages().empty());
    // The refused unit still carries an event: it is analysed with the
    // cutoff in force and with both time switches off.
    r.again(event_of(synthetic(two_spans)), {daf_conf({"[daf]", "width__Hz=7"})});
    // The second configuration lacks a cutoff and is refused, yet its event is still analysed.
    EXPECT_EQ(texts(*r.unit), Lines{"Missing parameter 'daf:cutoff_frequency__Hz'"});
    const Lines lines = r.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The event time is hyphen-separated because the ISO form is off for this run.
    EXPECT_EQ(fields(lines[0])[0], "2023-11-14-22-13-20-000");
    // Lines go by ascending A_sig, so lines[1] belongs to the first span. Its factor matches 108 /
    // 100, the value the 2.5 Hz split gives in the split test.
    const auto daf = std::stof(fields(lines[1])[13]);
    EXPECT_NEAR(daf, 108.0f / 100.0f, 2e-3);
}

TEST(DafCore, UnitHandling)
{
    // No classes ever loaded: the data stays, with an error.
    {
        auto* event = event_of(synthetic(two_spans));
        // Only the daf conf is given, so the classes file was never loaded and processing stops
        // with an error.
        Daf_Run r = run_objects(event, {daf_conf(configured)});
        EXPECT_EQ(texts(*r.unit), Lines{"'vehicle_classes.conf' not loaded"});
        EXPECT_EQ(r.unit->messages()[0].first, LM_ERROR);
        EXPECT_EQ(r.unit->messages()[0].second.first, "daf; tolvex_d; TVX_DAF_Core::process_tvu()");
        EXPECT_TRUE(r.unit->error());
        // The event stays as the unit's data, with no daf block and no result lines.
        ASSERT_EQ(r.event(), event);
        EXPECT_EQ(event->diag_data.count("daf"), 0u);
        EXPECT_TRUE((*r.unit)["append_lines"].empty());
    }
    // Data that is not an event passes untouched, configured or not.
    for (const bool with_classes : {false, true}) {
        auto unit = event_synth::make_unit(new TVX_TXT(std::string("x")));
        // Byte image of the unit before processing; an equal image afterwards means the core
        // changed nothing.
        const auto before = core_test::bytes(*unit);
        std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("daf", "daf", "tolvex_d"));
        if (with_classes) {
            auto conf_unit = event_synth::make_unit(nullptr, {daf_conf(configured), classes_conf()});
            core->process_tvu(conf_unit.get());
        }
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(core_test::bytes(*unit), before);
    }
    // The replay flush is answered before the configuration is looked at.
    {
        // This daf conf has no cutoff, yet no message appears and the core stays unready. The
        // flush is handled before any configuration is read.
        Daf_Run r = run_objects(new core_test::Claimed("msg_flush_after_replay"),
                                {daf_conf({"[daf]"}), classes_conf()});
        EXPECT_TRUE(r.unit->messages().empty());
        EXPECT_FALSE(r.core->ready());
    }
    // Broken classes: no copy.
    {
        // A classes file whose category value does not parse.
        Daf_Run r = run_objects(nullptr, {daf_conf(configured),
                                          conf_object("conf/vehicle_classes.conf",
                                                      {"[subclass_1]", "category=x"})});
        EXPECT_EQ(texts(*r.unit), Lines{"Missing or invalid value in conf"});
        // The daf conf itself is valid, but the core still stays unready when the classes fail.
        EXPECT_FALSE(r.core->ready());
    }
}

TEST(DafCore, InstanceWithSuffixReadsItsModuleConfAndStoresItsBlockUnderIt)
{
    auto* event = event_of(synthetic(two_spans));
    // daf2.conf lacks a cutoff, so the absence of messages means the module's daf.conf is used.
    // The block goes under "daf", not under the instance name.
    Daf_Run r = run_objects(
        event, {daf_conf({"[daf]"}, "conf/daf2.conf"), daf_conf(configured), classes_conf()}, "daf:2");
    EXPECT_TRUE(r.unit->messages().empty());
    EXPECT_EQ(event->diag_data.count("daf"), 1u);
    EXPECT_EQ(event->diag_data.count("daf:2"), 0u);
    EXPECT_EQ(r.lines().size(), 2u);
}

// --- the split and the factor ------------------------------------------------

TEST(DafCore, StaticPartFollowsTheBumpAndTheFactorsMatchTheAmplitudes)
{
    const Synthetic s = synthetic(two_spans);
    auto* event = event_of(s);
    // Runs with the fixed 2.5 Hz cutoff.
    Daf_Run r = run_daf(event);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.unit->messages().empty());
    ASSERT_EQ(r.event(), event);

    const TVX_ACQ_Data& block = event->diag_data.at("daf");
    const TVX_ACQ_Data& weigh = event->diag_data.at("weigh");
    EXPECT_EQ(block.sampling_rate(), daf_rate);
    EXPECT_EQ(block.samples(), 5120u);
    // The block number is INT_MAX.
    EXPECT_EQ(block.block_number(), 2147483647);
    EXPECT_EQ(block.timestamps(), weigh.timestamps());
    // Channel order is fixed: signal, model, static part, dynamic part.
    ASSERT_EQ(block.analogue_count(), 4u);
    const char* analogue[] = {"sig", "sum", "sta", "dyn"};
    for (size_t c = 0; c < 4; ++c)
        EXPECT_EQ(block.analogue_channel(c).name(), analogue[c]);
    ASSERT_EQ(block.digital_count(), 2u);
    EXPECT_EQ(block.digital_channel(0).name(), "on");
    EXPECT_EQ(block.digital_channel(1).name(), "ax");
    EXPECT_EQ(block.digital_channel(0).intervals().size(), 2u);
    // The signal and the summed models are copied exactly, without filtering.
    EXPECT_EQ(block.a("sig").values(), s.sig);
    EXPECT_EQ(block.a("sum").values(), model_of(s));

    const auto& sta = block.a("sta").values();
    const auto& dyn = block.a("dyn").values();
    double sta_error = 0.0, dyn_error = 0.0;
    // At each sample, the static part lies within 0.1 of the summed bumps and the dynamic part
    // within 0.1 of the oscillations. The dynamic part equals the signal less the static part.
    for (size_t i = 0; i < s.sig.size(); ++i) {
        const double bump = s.statics[0][i] + s.statics[1][i];
        const double oscillation = s.dynamics[0][i] + s.dynamics[1][i];
        sta_error = std::max(sta_error, std::fabs(sta[i] - bump));
        dyn_error = std::max(dyn_error, std::fabs(dyn[i] - oscillation));
        EXPECT_NEAR(dyn[i], s.sig[i] - sta[i], 1e-4);
    }
    EXPECT_LT(sta_error, 0.1);
    EXPECT_LT(dyn_error, 0.1);

    // Both peaks stand at the centre: A_sig = B + a, A_sta = B, A_dyn = a.
    const Lines lines = r.lines();
    // One line per vehicle, in ascending A_sig.
    ASSERT_EQ(lines.size(), 2u);
    // Ascending A_sig: the second interval (69) before the first (108).
    const Span order[] = {two_spans[1], two_spans[0]};
    // Line j belongs to vehicle 1 - j, because the second span, with the smaller peak, comes
    // first.
    for (size_t j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        // Each line has 17 tab-separated fields.
        const std::vector<std::string> f = fields(lines[j]);
        ASSERT_EQ(f.size(), 17u);
        const Span& p = order[j];
        const TVX_Vehicle& v = event->weighed_vehicles[1 - j];
        EXPECT_EQ(f[0], "2023-11-14T22:13:20.000Z");
        // Vehicle time in ISO form with milliseconds and a trailing Z.
        EXPECT_EQ(f[1], v.ts.to_string("-", "T", ":", true, ".") + "Z");
        EXPECT_EQ(f[2], "0");
        EXPECT_EQ(f[3], "0");
        EXPECT_EQ(f[4], "2");
        // Lane counted from 1, so vehicle 1 on the first line shows 2.
        EXPECT_EQ(f[5], std::to_string(2 - j));
        EXPECT_EQ(f[6], "140");
        // Speed 20, as set in synthetic().
        EXPECT_EQ(f[7], "20");
        // Total load: 60 + 40 for vehicle 1 and 50 + 40 for vehicle 0.
        EXPECT_EQ(f[8], j == 0 ? "100" : "90");
        EXPECT_EQ(f[9], "0");
        EXPECT_EQ(f[10], f[8]);
        // For the first line (span 2): A_sig 69, A_sta 60, factor 69 / 60 = 1.15, A_dyn 9, and 9 /
        // 60 + 1 = 1.15. The last field stays near 0.
        EXPECT_NEAR(std::stof(f[11]), p.B + p.a, 0.05);
        EXPECT_NEAR(std::stof(f[12]), p.B, 0.05);
        EXPECT_NEAR(std::stof(f[13]), (p.B + p.a) / p.B, 1e-3);
        EXPECT_NEAR(std::stof(f[14]), p.a, 0.05);
        EXPECT_NEAR(std::stof(f[15]), p.a / p.B + 1.0f, 1e-3);
        EXPECT_NEAR(std::stof(f[16]), 0.0f, 0.05);
        // The factor stored on the vehicle is field 13.
        EXPECT_NEAR(v.daf, std::stof(f[13]), 1e-5);
    }
    // Factors of 1.08 and 1.15 for the two vehicles.
    EXPECT_NEAR(event->weighed_vehicles[0].daf, 108.0f / 100.0f, 1e-3);
    EXPECT_NEAR(event->weighed_vehicles[1].daf, 69.0f / 60.0f, 1e-3);
}

// Uses real input: the weighing core's own block rather than one made by weigh_block.
TEST(DafCore, BlockOfTheWeighingCoreThroughTheFactory)
{
    using namespace m1weigh_test;
    event_synth::Scenario scenario = bridge();
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f}),
                         vehicle(1, 16.0f, 3500.0f, {4.0f}, {30.0f, 40.0f})};
    std::unique_ptr<TVX_Core_Base> weigh(tvx_core::factory("m1weigh", "weigh", "tolvex_d"));
    auto unit = event_synth::make_unit(new TVX_Event(event_synth::make_event(scenario)),
                                       {weigh_conf(), m1weigh_test::classes_conf()});
    weigh->process_tvu(unit.get());
    ASSERT_FALSE(unit->error());
    auto* event = dynamic_cast<TVX_Event*>(unit->data());
    ASSERT_EQ(event->diag_data.count("weigh"), 1u);
    for (TVX_Vehicle& v : event->weighed_vehicles)
        v.subclass = 140;

    // A copy goes to the daf core, so the weighing core's block remains for comparison; every
    // vehicle was set to subclass 140 just before.
    Daf_Run r = run_daf(new TVX_Event(*event),
                        {"[daf]", "cutoff_frequency__Hz=3", "[global]", "iso_timestamp=false"});
    EXPECT_TRUE(r.unit->messages().empty()) << ::testing::PrintToString(texts(*r.unit));
    ASSERT_NE(r.event(), nullptr);
    const TVX_ACQ_Data& block = r.event()->diag_data.at("daf");
    const TVX_ACQ_Data& weighed = event->diag_data.at("weigh");
    // The expected model is the sum of the weighing core's per-vehicle channels 1sum and 2sum.
    std::vector<float> model(weighed.samples(), 0.0f);
    for (const char* name : {"1sum", "2sum"})
        for (size_t i = 0; i < model.size(); ++i)
            model[i] += weighed.a(name).values()[i];
    EXPECT_EQ(block.a("sum").values(), model);
    EXPECT_EQ(block.a("sig").values(), weighed.a("sig").values());
    const Lines lines = r.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        const auto f = fields(line);
        // iso_timestamp=false gives a hyphen-separated event time.
        EXPECT_EQ(f[0], "2023-11-14-22-13-20-000");
        EXPECT_GT(std::stof(f[13]), 0.9f);
    }
    for (const TVX_Vehicle& v : r.event()->weighed_vehicles)
        EXPECT_GT(v.daf, 0.9f);
}

TEST(DafCore, TwoVehiclesOfOneTimeInOneIntervalBothKeepTheirLines)
{
    // One span holding two vehicles at the same time, on lanes 0 and 1.
    Synthetic s = synthetic({two_spans[0]});
    event_synth::Vehicle twin = s.scenario.vehicles[0];
    twin.lane = 1;
    s.scenario.vehicles.push_back(twin);
    auto* event = event_of(s);
    ASSERT_EQ(event->weighed_vehicles[0].ts, event->weighed_vehicles[1].ts);
    // Optimising with one fitted variable writes daf_opt.txt and opt.txt instead of daf.txt.
    Daf_Run r = run_daf(event, {"[daf]", "optimise=true", "optimised_variables=1",
                                "upper_cutoff_frequency__Hz=4"});
    const Lines lines = r.lines("daf_opt.txt");
    ASSERT_EQ(lines.size(), 2u);
    // Both vehicles keep a line, on lanes 1 and 2.
    EXPECT_EQ(fields(lines[0])[5], "1");
    EXPECT_EQ(fields(lines[1])[5], "2");
    // Same interval values in both.
    for (size_t f = 11; f < 17; ++f)
        EXPECT_EQ(fields(lines[0])[f], fields(lines[1])[f]);
    // Both vehicles get the same factor, above 1 because the oscillation adds to the peak.
    EXPECT_EQ(event->weighed_vehicles[0].daf, event->weighed_vehicles[1].daf);
    EXPECT_GT(event->weighed_vehicles[0].daf, 1.0f);
    EXPECT_EQ(r.lines("opt.txt").size(), 2u);
}

// --- cutoff searches ------------------------------------------------------------

TEST(DafCore, EverySearchModeFindsTheMinimumOfAScan)
{
    const Synthetic s = synthetic(two_spans);
    // The model holds the statics alone, so an ideal fit leaves the oscillation to the dynamic
    // part.
    const std::vector<float> model = model_of(s);
    // The test's own scan at every multiple of the resolution up to 4 Hz.
    const float resolution = 512.0f / 8192.0f;
    // For the scan, the condition i * 0.0625 <= 4 runs i from 1 to 64.
    double scan_min = INFINITY, scale = 0.0;
    for (int i = 1; i * resolution <= 4.0f; ++i)
        scan_min = std::min(scan_min, own_chisq(own_lowpass(s.sig, i * resolution), model, s.spans));
    for (const Span& p : s.spans)
        for (size_t i = static_cast<size_t>(p.l); i < p.r; ++i)
            scale += static_cast<double>(model[i]) * model[i];
    // Stated tolerance: 1e-7 of the model's energy over the intervals (0.3
    // here, where cutoffs of 2 Hz and 4.5 Hz give 15 and 130).
    const double tolerance = 1e-7 * scale;
    // The test's own scan must reach a near-perfect fit, or the bound checked below would mean
    // little.
    ASSERT_LT(scan_min, tolerance);

    // Runs 0 to 3 fitted variables, each with a fresh core and event.
    for (const unsigned variables : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(variables);
        auto* event = event_of(s);
        Daf_Run r = run_daf(event, {"[daf]", "optimise=true",
                                    "optimised_variables=" + std::to_string(variables),
                                    "upper_cutoff_frequency__Hz=4"});
        EXPECT_TRUE(r.unit->messages().empty()) << ::testing::PrintToString(texts(*r.unit));
        const auto& sta = event->diag_data.at("daf").a("sta").values();
        // The core's static part fits the model at least as well as the best scan cutoff, within
        // the tolerance.
        EXPECT_LE(own_chisq(sta, model, s.spans), scan_min + tolerance);

        const Lines opt = r.lines("opt.txt");
        // Fields 10 to 14 hold the cutoff, two further filter values, the resolution 0.0625 and
        // the vehicle's factor.
        ASSERT_EQ(opt.size(), 2u);
        const auto f = fields(opt[0]);
        ASSERT_EQ(f.size(), 15u);
        const float cutoff = std::stof(f[10]);
        EXPECT_GT(cutoff, 1.0f);
        EXPECT_LE(cutoff, 4.5f);
        EXPECT_EQ(f[13], "0.0625");
        if (variables == 0) {
            // With no fitted variable the search stays on the grid, so the cutoff is a whole
            // multiple of 0.0625.
            EXPECT_FLOAT_EQ(cutoff / resolution, std::round(cutoff / resolution));
            // 65 is one more than the 64 grid cutoffs up to 4 Hz; an empty grid makes exactly one
            // evaluation, as the next test shows.
            EXPECT_EQ(r.core->evaluations(), 65u);
        }
        // With fewer than two fitted variables and none configured, fields 11 and 12 stay 0.
        if (variables < 2) {
            EXPECT_EQ(f[11], "0");
            EXPECT_EQ(f[12], "0");
        }
        // The optimisation line ends in the vehicle's factor.
        EXPECT_EQ(f[14], fields(r.lines("daf_opt.txt")[1])[13]);
    }
}

TEST(DafCore, EmptyGridKeepsTheConfiguredCutoff)
{
    // 0.05 Hz lies below the first grid step of 0.0625 Hz, so no cutoff falls on the grid.
    Daf_Run r = run_daf(event_of(synthetic(two_spans)),
                        {"[daf]", "optimise=true", "upper_cutoff_frequency__Hz=0.05", "width__Hz=1",
                         "height=0.5"});
    const Lines opt = r.lines("opt.txt");
    ASSERT_EQ(opt.size(), 2u);
    const auto f = fields(opt[0]);
    // The reported cutoff is 0.05, and fields 11 and 12 are 0 despite the configured width and
    // height.
    EXPECT_EQ(f[10], "0.05");
    EXPECT_EQ(f[11], "0");
    EXPECT_EQ(f[12], "0");
    EXPECT_EQ(r.core->evaluations(), 1u);
}

TEST(DafCore, FittedFrequencyAboveFiftyHertzDropsTheEvent)
{
    // The model holds a 55 Hz oscillation: only cutoffs above it fit.
    const Synthetic s = synthetic(two_spans, 55.0f);
    // Both spans oscillate at 55 Hz and the model includes the oscillation, so only a cutoff above
    // 55 Hz can reproduce it.
    Daf_Run r = run_daf(event_of(s, true), {"[daf]", "optimise=true", "optimised_variables=2",
                                            "upper_cutoff_frequency__Hz=60"});
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(r.unit->messages().size(), 1u);
    const std::string text = r.unit->messages()[0].second.second;
    EXPECT_TRUE(Convert::match(text, "^Frequency [0-9.e+]+ too high, skipping$")) << text;
    // substr(10) skips "Frequency " to reach the number.
    EXPECT_GT(std::stof(text.substr(10)), 50.0f);
    EXPECT_EQ(r.unit->messages()[0].first, LM_NOTICE);
    EXPECT_FALSE(r.unit->error());
    // The event is dropped: no data remains on the unit, nothing is written, and the error flag
    // stays clear.
    EXPECT_TRUE((*r.unit)["data"].empty());
    EXPECT_TRUE((*r.unit)["append_lines"].empty());
}

TEST(DafCore, FitOfTwoVariablesKeepsTheConfiguredHeight)
{
    // Fits two variables with a configured height of 0.3.
    Daf_Run r = run_daf(event_of(synthetic(two_spans)),
                        {"[daf]", "optimise=true", "optimised_variables=2",
                         "upper_cutoff_frequency__Hz=4", "height=0.3"});
    const Lines opt = r.lines("opt.txt");
    ASSERT_EQ(opt.size(), 2u);
    // Field 12 still holds 0.3 after the fit.
    EXPECT_EQ(fields(opt[0])[12], "0.3");
}

TEST(DafCore, FitThatDoesNotConvergeLeavesTheUnitAsItWas)
{
    // A negative tolerance is never met: the fit runs out of iterations.
    // Short, so that the 200 iterations run quickly.
    Synthetic s = synthetic({{50, 450, 100, 8}});
    // One span of 400 samples in a one-second record; the per-span traces are cut to the same
    // length.
    s.scenario.samples = 512;
    s.sig.resize(512);
    for (auto& v : s.statics)
        v.resize(512);
    for (auto& v : s.dynamics)
        v.resize(512);
    auto* event = event_of(s);
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("daf", "daf", "tolvex_d"));
    auto unit = event_synth::make_unit(
        event, {daf_conf({"[daf]", "optimise=true", "optimised_variables=2", "upper_cutoff_frequency__Hz=4",
                          "chisqr_ftol=-1"}),
                classes_conf()});
    // The exception passes out of process_tvu unchanged, and the unit shows no trace of the run.
    try {
        core->process_tvu(unit.get());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "powell exceeding maximum iterations.");
    }
    EXPECT_TRUE(unit->messages().empty());
    ASSERT_EQ(unit->data(), event);
    // The failed fit leaves no block, no factor and no lines.
    EXPECT_EQ(event->diag_data.count("daf"), 0u);
    EXPECT_EQ(event->weighed_vehicles[0].daf, 0.0f);
    EXPECT_TRUE((*unit)["append_lines"].empty());
}

// --- checks ------------------------------------------------------------------

TEST(DafCore, EventsThatCannotBeAnalysed)
{
    struct Case {
        const char* what;
        Lines extra;
        std::function<void(TVX_Event&)> change;
        std::string text;
        ACE_Log_Priority priority;
    };
    // Each helper returns a change that renames a weigh-block channel to "x", so lookup under the
    // original name fails.
    const auto rename_analogue = [](const std::string& from) {
        return [from](TVX_Event& e) { e.diag_data.at("weigh").a(from).set_name("x"); };
    };
    const auto rename_digital = [](const std::string& from) {
        return [from](TVX_Event& e) { e.diag_data.at("weigh").d(from).set_name("x"); };
    };
    // Shared by the missing-block and missing-vehicle cases.
    const std::string no_block =
        "No 'weigh/weigh1/weigh2' diagnostics (fast_replay=true?) and/or weighed vehicles in event, "
        "cannot proceed";
    // Each case changes one thing. INFO cases are skipped events; ERROR cases are inputs the core
    // cannot read. Renaming "2sum" yields a message that names "sum2".
    const Case cases[] = {
        {"no block", {}, [](TVX_Event& e) { e.diag_data.clear(); }, no_block, LM_ERROR},
        {"no vehicles", {}, [](TVX_Event& e) { e.weighed_vehicles.clear(); }, no_block, LM_ERROR},
        {"too many", {"max_vehicles=1"}, [](TVX_Event&) {},
         "More than 1 vehicle in event, skipping", LM_INFO},
        {"strips", {}, [](TVX_Event& e) { e.weighed_vehicles[1].strips.push_back(1.0f); },
         "Need exactly one strip in event, skipping", LM_INFO},
        {"negative", {"allow_negative_weights=false"},
         [](TVX_Event& e) { e.weighed_vehicles[0].flags |= TVX_Vehicle::FLAG_NEG; },
         "Negative axle loads in event, skipping", LM_INFO},
        {"incomplete", {}, [](TVX_Event& e) { e.weighed_vehicles[0].flags |= TVX_Vehicle::FLAG_M1WEIGH; },
         "Incomplete weigh signal in event, skipping", LM_INFO},
        {"on", {}, rename_digital("on"), "No 'on' digital channel in 'weigh' diagnostics, cannot proceed",
         LM_ERROR},
        {"ax", {}, rename_digital("ax"), "No 'ax' digital channel in 'weigh' diagnostics, cannot proceed",
         LM_ERROR},
        {"sig", {}, rename_analogue("sig"),
         "No 'sig' analogue channel in 'weigh' diagnostics, cannot proceed", LM_ERROR},
        {"model", {}, rename_analogue("2sum"),
         "No 'sum2' analogue channel in 'weigh' diagnostics, cannot proceed", LM_ERROR},
    };
    for (const Case& c : cases) {
        // Each case runs with and without clear_unused_events.
        for (const bool clear : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (clear ? ", cleared" : ""));
            auto* event = event_of(synthetic(two_spans));
            c.change(*event);
            Lines lines = configured;
            // The extra lines go into a [global] section.
            lines.push_back("[global]");
            lines.insert(lines.end(), c.extra.begin(), c.extra.end());
            if (clear)
                lines.push_back("clear_unused_events=true");
            Daf_Run r = run_daf(event, lines);
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(texts(*r.unit), Lines{c.text});
            EXPECT_EQ(r.unit->messages()[0].first, c.priority);
            EXPECT_EQ(r.unit->messages()[0].second.first, "daf; tolvex_d; TVX_DAF_Core::process_event()");
            // Neither priority sets the unit's error flag here, unlike a refused configuration.
            EXPECT_FALSE(r.unit->error());
            EXPECT_TRUE((*r.unit)["append_lines"].empty());
            // With clearing, the event leaves the unit. Without it, the event stays, with no daf
            // block and every factor 0.
            if (clear) {
                EXPECT_TRUE((*r.unit)["data"].empty());
            } else {
                ASSERT_EQ(r.event(), event);
                EXPECT_EQ(event->diag_data.count("daf"), 0u);
                for (const TVX_Vehicle& v : event->weighed_vehicles)
                    EXPECT_EQ(v.daf, 0.0f);
            }
        }
    }
}

TEST(DafCore, AcceptedVariantsOfTheInput)
{
    struct Case {
        const char* what;
        std::function<void(TVX_Event&)> change;
        Lines extra;
        std::string flag_field;
    };
    // flag_field is the field 3 expected on the second span's line, which comes first.
    const Case cases[] = {
        // The block of a second weighing instance.
        {"weigh2",
         [](TVX_Event& e) {
             // The block moves to "weigh2" and is still found.
             e.diag_data["weigh2"] = e.diag_data.at("weigh");
             e.diag_data.erase("weigh");
         },
         {},
         "0"},
        // Model channels numbered after the name.
        {"sum1",
         [](TVX_Event& e) {
             // Model channels named sum1 and sum2 are accepted as well as 1sum and 2sum.
             e.diag_data.at("weigh").a("1sum").set_name("sum1");
             e.diag_data.at("weigh").a("2sum").set_name("sum2");
         },
         {},
         "0"},
        // Negative loads are allowed by default and flag their interval.
        {"negative", [](TVX_Event& e) { e.weighed_vehicles[1].flags |= TVX_Vehicle::FLAG_NEG; }, {}, "1"},
        {"incomplete allowed",
         [](TVX_Event& e) { e.weighed_vehicles[1].flags |= TVX_Vehicle::FLAG_M1WEIGH; },
         {"[global]", "allow_incomplete_weigh_signals=true", "max_vehicles=2"},
         "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* event = event_of(synthetic(two_spans));
        c.change(*event);
        Lines lines = configured;
        lines.insert(lines.end(), c.extra.begin(), c.extra.end());
        Daf_Run r = run_daf(event, lines);
        EXPECT_TRUE(r.unit->messages().empty()) << ::testing::PrintToString(texts(*r.unit));
        const Lines out = r.lines();
        ASSERT_EQ(out.size(), 2u);
        // The second interval's line comes first (smaller A_sig).
        EXPECT_EQ(fields(out[0])[3], c.flag_field);
        EXPECT_EQ(fields(out[1])[3], "0");
        // Vehicle 0's factor stays 1.08 in every variant.
        EXPECT_NEAR(event->weighed_vehicles[0].daf, 1.08f, 1e-3);
    }
}

TEST(DafCore, EventWithoutHeavyVehiclesIsDropped)
{
    Synthetic s = synthetic(two_spans);
    // Every vehicle inside the intervals gets subclass 39. The added vehicle at 4500 lies past the
    // second span's end at 4100.
    for (auto& v : s.scenario.vehicles)
        v.subclass = 39;
    // A heavy vehicle outside every interval does not count.
    event_synth::Vehicle outside = s.scenario.vehicles[0];
    outside.t0 = 4500.0f;
    outside.subclass = 40;
    s.scenario.vehicles.push_back(outside);
    Daf_Run r = run_daf(event_of(s));
    // The event is dropped without a message or error, leaving neither data nor lines.
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.unit->messages().empty());
    EXPECT_TRUE((*r.unit)["data"].empty());
    EXPECT_TRUE((*r.unit)["append_lines"].empty());
}

// --- outputs -----------------------------------------------------------------

TEST(DafCore, OutputSelectionByMaxVehicles)
{
    // A_sig 108, 110, 82; A_sta 100, 60, 80.
    const std::vector<Span> three = {{400, 1600, 100, 8}, {1900, 3100, 60, 50}, {3400, 4600, 80, 2}};
    struct Case {
        int max_vehicles;
        Lines lanes;
    };
    // -1 and -2 each write a single line: the largest A_sig (lane 2) and the second largest (lane
    // 1). 0 and 3 write all three by ascending A_sig (82, 108, 110). -3 and -7 write none.
    const Case cases[] = {
        {-1, {"2"}}, {-2, {"1"}}, {0, {"3", "1", "2"}}, {3, {"3", "1", "2"}}, {-3, {}}, {-7, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_vehicles);
        Lines conf = configured;
        conf.insert(conf.end(), {"[global]", "max_vehicles=" + std::to_string(c.max_vehicles)});
        auto* event = event_of(synthetic(three));
        Daf_Run r = run_daf(event, conf);
        EXPECT_TRUE(r.unit->messages().empty());
        // daf.txt is produced even when it holds no line.
        ASSERT_NE(r.txt("daf.txt"), nullptr);
        Lines lanes;
        for (const std::string& line : r.lines())
            lanes.push_back(fields(line)[5]);
        // Lanes must match exactly, in this order.
        EXPECT_EQ(lanes, c.lanes);
        // Every vehicle gets its factor whatever is written.
        for (const TVX_Vehicle& v : event->weighed_vehicles)
            EXPECT_GT(v.daf, 1.0f);
    }
}

TEST(DafCore, IntervalsOfEqualPeaksKeepTheirLinesAndNoStaticPartGivesZeroFactors)
{
    // A cutoff of 0 leaves no static part: X = 0, A_sta = 0 and A_sig the
    // peak of the signal, equal in both intervals.
    const std::vector<Span> twins = {{400, 1600, 100, 8}, {1900, 3100, 100, 8}};
    auto* event = event_of(synthetic(twins));
    // A cutoff of 0 Hz.
    Daf_Run r = run_daf(event, Lines{"[daf]", "cutoff_frequency__Hz=0"});
    const Lines lines = r.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (size_t j = 0; j < 2; ++j) {
        const auto f = fields(lines[j]);
        // With equal A_sig, the lines stay in interval order: lane 1, then lane 2.
        EXPECT_EQ(f[5], std::to_string(j + 1));
        // The peak is 100 + 8 in each span, since the bumps sit 1500 samples apart.
        EXPECT_EQ(f[11], "108");
        EXPECT_EQ(f[12], "0");
        // With A_sta at 0, fields 13, 15 and 16 and both vehicles' factors are all 0.
        EXPECT_EQ(f[13], "0");
        EXPECT_EQ(f[15], "0");
        EXPECT_EQ(f[16], "0");
        EXPECT_EQ(event->weighed_vehicles[j].daf, 0.0f);
    }
}

TEST(DafCore, TimeFormats)
{
    struct Case {
        Lines global;
        std::string event_time, vehicle_time;
    };
    // Vehicle 1 at sample 1120: 2.1875 s after the event's start.
    const Case cases[] = {
        {{}, "2023-11-14T22:13:20.000Z", "2023-11-14T22:13:22.187Z"},
        {{"use_commas_for_timestamp=true", "iso_timestamp=false"}, "2023,11,14,22,13,20,000",
         "2023,11,14,22,13,22,187"},
        {{"iso_timestamp=false"}, "2023-11-14-22-13-20-000", "2023-11-14-22-13-22-187"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event_time);
        // The empty-grid optimising run evaluates once and writes both files whose times are
        // checked.
        Lines conf = {"[daf]", "optimise=true", "upper_cutoff_frequency__Hz=0.05", "[global]"};
        conf.insert(conf.end(), c.global.begin(), c.global.end());
        Daf_Run r = run_daf(event_of(synthetic(two_spans)), conf);
        const Lines lines = r.lines("daf_opt.txt");
        ASSERT_EQ(lines.size(), 2u);
        // The 1120 / 512 = 2.1875 s offset appears as .187 milliseconds.
        EXPECT_EQ(fields(lines[1])[0], c.event_time);
        EXPECT_EQ(fields(lines[1])[1], c.vehicle_time);
        // opt.txt lines begin with the vehicle's time.
        EXPECT_EQ(fields(r.lines("opt.txt")[0])[0], c.vehicle_time);
    }
}

TEST(DafCore, FileNamesWithAndWithoutTheRunStamp)
{
    // Pattern for the run stamp: date and time separated by hyphens.
    const std::string stamp = "\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d";
    struct Case {
        Lines conf;
        std::vector<std::string> patterns;
    };
    const Case cases[] = {
        {configured, {"daf\\.txt"}},
        {{"[global]", "short_name=false", "[daf]", "cutoff_frequency__Hz=2"}, {"daf_" + stamp + "\\.txt"}},
        {{"[daf]", "optimise=true", "upper_cutoff_frequency__Hz=0.05"}, {"opt\\.txt", "daf_opt\\.txt"}},
        {{"[global]", "short_name=false", "[daf]", "optimise=true", "upper_cutoff_frequency__Hz=0.05"},
         {"opt_" + stamp + "\\.txt", "daf_opt_" + stamp + "\\.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patterns[0]);
        // Lower bound for the stamp check.
        const Timestamp before = Timestamp::now();
        Daf_Run r = run_daf(event_of(synthetic(two_spans)), c.conf);
        const std::vector<std::string> files = r.files();
        ASSERT_EQ(files.size(), c.patterns.size());
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_TRUE(Convert::match(files[i], "^" + c.patterns[i] + "$")) << files[i];
        // Only names carrying the stamp are checked. daf.txt and opt.txt have no underscore, and
        // daf_opt.txt is the only one starting with "daf_opt.".
        if (files[0].find('_') != std::string::npos && files[0].rfind("daf_opt.", 0) != 0) {
            // The stamp is the local time of the unit's configuration.
            const std::string s = files.back().substr(files.back().size() - 23, 19);
            const Timestamp t(s, "-");
            // Allows one second of slack below, because the stamp keeps whole seconds only.
            EXPECT_LE(before.sec() - 1, t.sec());
            EXPECT_LE(t.sec(), Timestamp::now().sec());
        }
    }
}

}  // namespace

}  // namespace tvx_daf_core_test
