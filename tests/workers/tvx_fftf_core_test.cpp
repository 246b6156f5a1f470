// The FFT filter core "fftf": its configuration, the filter chain on events,
// the stream filter on one-second (and other) blocks and the averaged power
// spectra, each through the core factory.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "support/event_synth_layout.h"
#include "tvx/events/tvx_event.h"
#include "tvx/signals/tvx_fft_filter.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/parseline.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_fftf_core.h"

namespace tvx_fftf_core_test {

namespace {

using namespace event_synth;
using Lines = std::vector<std::string>;
using Samples = std::vector<float>;

const std::string fftf_load = "fftf:1; tolvex_d; TVX_Fftf_Core::load_conf()";
const std::string fftf_entry = "fftf:1; tolvex_d; TVX_Fftf_Core::process_tvu()";
const std::string fftf_psd = "fftf:1; tolvex_d; TVX_Fftf_Core::do_psd()";

Message_Row fftf_refused(const std::string& key)
{
    return {128, fftf_load, "Missing or invalid value '" + key + "' in conf"};
}
const Message_Row fftf_not_loaded{128, fftf_entry, "Conf not loaded"};
const Message_Row fftf_no_psd_on_blocks{128, fftf_entry, "Cannot use PSD mode on acqdata (need an event)"};

std::unique_ptr<TVX_Core_Base> fftf_core()
{
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("fftf", "fftf:1", "tolvex_d"));
    EXPECT_NE(dynamic_cast<TVX_Fftf_Core*>(core.get()), nullptr);
    return core;
}

TVX_Fftf_Core& fftf_of(std::unique_ptr<TVX_Core_Base>& core) { return dynamic_cast<TVX_Fftf_Core&>(*core); }

// A unit around `data` with "fftf.conf" from `lines` (none when empty).
std::unique_ptr<TVX_TVU> fftf_unit(TVX_Object* data, const Lines& lines)
{
    return core_unit(data, "fftf", lines, {});
}

// Loads `lines` into `core` through a unit without data.
void fftf_configure(std::unique_ptr<TVX_Core_Base>& core, const Lines& lines)
{
    auto unit = fftf_unit(nullptr, lines);
    core->process_tvu(unit.get());
    ASSERT_EQ(messages_of(*unit), Unit_Messages{});
    ASSERT_TRUE(fftf_of(core).loaded());
}

// sum of amplitude * sin(2 pi f t) over (f, amplitude), plus `level`, at
// sample i of a stream at `rate`.
struct Sines {
    std::vector<std::pair<double, double>> parts;
    double level = 0.0;
    float operator()(const size_t& i, const uint32_t& rate) const
    {
        const double t = rate == 0 ? 0.0 : static_cast<double>(i) / rate;
        double v = level;
        for (const auto& [f, a] : parts)
            v += a * std::sin(2.0 * M_PI * f * t);
        return static_cast<float>(v);
    }
    Samples samples(const size_t& first, const size_t& count, const uint32_t& rate) const
    {
        Samples s(count);
        for (size_t i = 0; i < count; ++i)
            s[i] = (*this)(first + i, rate);
        return s;
    }
};

// The steps of the chain done by hand on one channel.
Samples fftf_by_hand(const Samples& x, const uint32_t& rate, const float& fill,
                     const std::function<void(TVX_FFT_Filter&)>& steps)
{
    TVX_FFT_Filter f;
    f.fft(x, rate, fill, 0, 0);
    steps(f);
    return f.ifft();
}

float fftf_mean(const Samples& x)
{
    double s = 0.0;
    for (const float v : x)
        s += v;
    return static_cast<float>(s / static_cast<double>(x.size()));
}

// Largest |a - b| over samples first ... a.size() - 1 - margin.
double fftf_max_difference(const Samples& a, const Samples& b, const size_t& margin = 0)
{
    EXPECT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (size_t i = margin; i + margin < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
    return worst;
}

Block_Channel fftf_channel(const Samples& values, const std::string& name = std::string())
{
    Block_Channel c;
    c.values = values;
    c.name = name;
    return c;
}

// --- configuration -------------------------------------------------------

TEST(FftfCoreConf, Table)
{
    struct Case {
        const char* what;
        Lines lines;
        std::vector<Message_Row> rows;  // the load's messages
    };
    const std::vector<Case> cases = {
        {"nothing at all: no filters", {"[global]"}, {}},
        {"every filter",
         {"[global]", "filters=lpf, hpf notch,daf", "channels=1, 2", "add_filtered_channels=TRUE", "[lpf]",
          "cutoff_frequency__Hz=10", "[hpf]", "cutoff_frequency__Hz=0.5", "[notch]", "interval__Hz=49.5, 50.5",
          "[daf]", "cutoff_frequency__Hz=20", "width__Hz=2"},
         {}},
        {"unknown filter names are ignored", {"[global]", "filters=bpf, LPF"}, {}},
        {"bad channels and flags fall back", {"[global]", "channels=1,x", "add_filtered_channels=yes"}, {}},
        {"lpf without its section", {"[global]", "filters=lpf"}, {fftf_refused("lpf:cutoff_frequency__Hz")}},
        {"hpf not a number", {"[global]", "filters=hpf", "[hpf]", "cutoff_frequency__Hz=ten"},
         {fftf_refused("hpf:cutoff_frequency__Hz")}},
        {"hpf NaN", {"[global]", "filters=hpf", "[hpf]", "cutoff_frequency__Hz=nan"},
         {fftf_refused("hpf:cutoff_frequency__Hz")}},
        {"notch with one number", {"[global]", "filters=notch", "[notch]", "interval__Hz=50"},
         {fftf_refused("notch:interval__Hz")}},
        {"notch with a bad edge", {"[global]", "filters=notch", "[notch]", "interval__Hz=49 5l"},
         {fftf_refused("notch:interval__Hz")}},
        {"notch with extra fields", {"[global]", "filters=notch", "[notch]", "interval__Hz=49\t51 x"}, {}},
        {"daf without width", {"[global]", "filters=daf", "[daf]", "cutoff_frequency__Hz=20"},
         {fftf_refused("daf:width__Hz")}},
        {"daf without cut-off", {"[global]", "filters=daf", "[daf]", "width__Hz=2"},
         {fftf_refused("daf:cutoff_frequency__Hz")}},
        {"the first failing filter in list order", {"[global]", "filters=notch lpf"},
         {fftf_refused("notch:interval__Hz")}},
        {"PSD mode reads no filters", {"[global]", "psd_mode=true", "filters=lpf"}, {}},
        {"PSD keys with bad values fall back",
         {"[global]", "psd_mode=True", "[psd]", "average_points=-1", "max_frequency__Hz=x", "min_frequency__Hz=y",
          "moving_average=1", "chop_signal__s=2.5", "rms_mode=no"},
         {}},
        {"sums in two groups", {"[global]", "psd_mode=true", "[psd]", "sums=1,2;3,4,5"}, {}},
        {"sums runs of separators", {"[global]", "psd_mode=true", "[psd]", "sums=;1,2 ;; 3,4;"}, {}},
        {"sums with a space after the comma", {"[global]", "psd_mode=true", "[psd]", "sums=1, 2"},
         {fftf_refused("psd:sums")}},
        {"sums with one channel", {"[global]", "psd_mode=true", "[psd]", "sums=1,2;3"}, {fftf_refused("psd:sums")}},
        {"sums with a sign", {"[global]", "psd_mode=true", "[psd]", "sums=1,+2"}, {fftf_refused("psd:sums")}},
        {"sums with an empty field", {"[global]", "psd_mode=true", "[psd]", "sums=1,,2"}, {fftf_refused("psd:sums")}},
        {"sums with channel 0", {"[global]", "psd_mode=true", "[psd]", "sums=0,1"}, {fftf_refused("psd:sums")}},
        {"psd_mode not a bool means filter mode", {"[global]", "psd_mode=1", "[psd]", "sums=1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool with_data : {false, true}) {
            auto core = fftf_core();
            TVX_Object* data = with_data ? new TVX_Vehicle : nullptr;
            auto unit = fftf_unit(data, c.lines);
            EXPECT_EQ(core->process_tvu(unit.get()), 0);
            Unit_Messages want{c.rows, !c.rows.empty()};
            if (with_data && !c.rows.empty())
                want.rows.push_back(fftf_not_loaded);
            EXPECT_EQ(messages_of(*unit), want);
            EXPECT_EQ(fftf_of(core).loaded(), c.rows.empty());
        }
    }
}

// The unit kinds the core answers, and a failed reload that unloads it.
TEST(FftfCoreUnits, DataKindsAndReload)
{
    Block spec;
    spec.samples = 1024;
    spec.analogue = {fftf_channel(Sines{{{3.0, 1.0}}}.samples(0, 1024, 512))};
    const Lines filter = {"[global]", "filters=lpf", "[lpf]", "cutoff_frequency__Hz=10"};
    const Lines psd = {"[global]", "psd_mode=true"};

    auto core = fftf_core();
    auto& fftf = fftf_of(core);
    {
        auto unit = fftf_unit(new TVX_ACQ_Data(make_block(spec)), {});
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{{fftf_not_loaded}, true}));
        EXPECT_NE(unit->data(), nullptr);
        EXPECT_EQ(fftf.previous_block(), nullptr);
    }
    {
        // The flush loads nothing.
        auto unit = fftf_unit(new core_test::Claimed("msg_flush_after_replay"), filter);
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_FALSE(fftf.loaded());
    }
    fftf_configure(core, filter);
    {
        auto unit = fftf_unit(new TVX_ACQ_Data(make_block(spec)), {});
        core->process_tvu(unit.get());
        ASSERT_NE(fftf.previous_block(), nullptr);
    }
    {
        // In PSD mode a block is refused and the held one stays.
        auto unit = fftf_unit(new TVX_ACQ_Data(make_block(spec)), psd);
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{{fftf_no_psd_on_blocks}, true}));
        ASSERT_NE(dynamic_cast<TVX_ACQ_Data*>(unit->data()), nullptr);
        EXPECT_EQ(dynamic_cast<TVX_ACQ_Data*>(unit->data())->analogue_channel(0).values(), spec.analogue[0].values);
        EXPECT_NE(fftf.previous_block(), nullptr);
    }
    {
        // Other classes are left alone.
        auto unit = fftf_unit(new TVX_Vehicle, filter);
        const auto before = fixture::payload_of(*unit->data());
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), Unit_Messages{});
        EXPECT_EQ(fixture::payload_of(*unit->data()), before);
    }
    {
        // A refused reload unloads; the held block survives it.
        auto unit = fftf_unit(new TVX_Event(make_block(spec)), {"[global]", "filters=hpf"});
        const auto before = fixture::payload_of(*unit->data());
        core->process_tvu(unit.get());
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{{fftf_refused("hpf:cutoff_frequency__Hz"), fftf_not_loaded}, true}));
        EXPECT_EQ(fixture::payload_of(*unit->data()), before);
        EXPECT_FALSE(fftf.loaded());
        EXPECT_NE(fftf.previous_block(), nullptr);
    }
}

// --- the filter chain ----------------------------------------------------

// Runs the core on an event of `block` with `lines`; the event's block.
TVX_ACQ_Data fftf_filtered(const TVX_ACQ_Data& block, const Lines& lines)
{
    auto core = fftf_core();
    auto unit = fftf_unit(new TVX_Event(block), lines);
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_EQ(messages_of(*unit), Unit_Messages{});
    return dynamic_cast<TVX_Event&>(*unit->data()).acq_data;
}

// The signals against the same transform steps by hand, and against the
// sines that must survive.
TEST(FftfCoreFilter, AgainstTheStepsByHand)
{
    const uint32_t rate = 512;
    const size_t n = 2048;
    struct Case {
        const char* what;
        Lines lines;
        Sines in;
        Sines kept;
        std::function<void(TVX_FFT_Filter&)> steps;
        std::string label;  // prefix of the old label "raw"
    };
    const std::vector<Case> cases = {
        {"lpf at 10 Hz", {"[global]", "filters=lpf", "[lpf]", "cutoff_frequency__Hz=10"},
         Sines{{{3.0, 1.0}, {40.0, 0.5}}, 0.25}, Sines{{{3.0, 1.0}}, 0.25},
         [](TVX_FFT_Filter& f) { f.low_pass(10.0f, 0.0f, 0.0f); }, "lpf(10) <- "},
        {"notch 49 to 51 Hz", {"[global]", "filters=notch", "[notch]", "interval__Hz=49,51"},
         Sines{{{5.0, 1.0}, {50.0, 2.0}}}, Sines{{{5.0, 1.0}}},
         [](TVX_FFT_Filter& f) { f.notch({49.0f, 51.0f}); }, "notch(49,51) <- "},
        {"notch and lpf, listed in the other order",
         {"[global]", "filters=notch lpf", "[lpf]", "cutoff_frequency__Hz=10", "[notch]", "interval__Hz=49 51"},
         Sines{{{5.0, 1.0}, {50.0, 2.0}, {20.0, 1.0}}}, Sines{{{5.0, 1.0}}},
         [](TVX_FFT_Filter& f) {
             f.low_pass(10.0f, 0.0f, 0.0f);
             f.notch({49.0f, 51.0f});
         },
         "notch(49,51) <- lpf(10) <- "},
        {"all four in their fixed order",
         {"[global]", "filters=daf,notch,hpf,lpf", "[lpf]", "cutoff_frequency__Hz=100", "[hpf]",
          "cutoff_frequency__Hz=0.5", "[notch]", "interval__Hz=49.5, 50.5", "[daf]", "cutoff_frequency__Hz=20",
          "width__Hz=2.5"},
         Sines{{{5.0, 1.0}, {50.0, 2.0}, {30.0, 1.0}, {150.0, 1.0}}, 3.0}, Sines{{{5.0, 1.0}}},
         [](TVX_FFT_Filter& f) {
             f.low_pass(100.0f, 0.0f, 0.0f);
             f.high_pass(0.5f);
             f.notch({49.5f, 50.5f});
             f.low_pass(20.0f, 2.5f, 0.0f);
         },
         "daf(20,2.5) <- notch(49.5,50.5) <- hpf(0.5) <- lpf(100) <- "},
        {"six significant digits", {"[global]", "filters=lpf", "[lpf]", "cutoff_frequency__Hz=12.3456789"},
         Sines{{{3.0, 1.0}, {40.0, 0.5}}}, Sines{{{3.0, 1.0}}},
         [](TVX_FFT_Filter& f) { f.low_pass(12.3456789f, 0.0f, 0.0f); }, "lpf(12.3457) <- "},
        {"no filter", {"[global]"}, Sines{{{3.0, 1.0}, {40.0, 0.5}}, 1.5}, Sines{{{3.0, 1.0}, {40.0, 0.5}}, 1.5},
         [](TVX_FFT_Filter&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Samples in = c.in.samples(0, n, rate);
        Block spec;
        spec.rate = rate;
        spec.samples = n;
        spec.analogue = {fftf_channel(in)};
        TVX_ACQ_Data b = make_block(spec);
        b.analogue_channel(0).set_label("raw");
        auto core = fftf_core();
        auto unit = fftf_unit(new TVX_Event(b), c.lines);
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), Unit_Messages{});
        const TVX_ACQ_Analogue_Data& out = dynamic_cast<TVX_Event&>(*unit->data()).acq_data.analogue_channel(0);
        EXPECT_EQ(out.label(), c.label + "raw");
        EXPECT_EQ(out.name(), "ch1");
        EXPECT_LT(fftf_max_difference(out.values(), fftf_by_hand(in, rate, fftf_mean(in), c.steps)), 1e-6);
        EXPECT_LT(fftf_max_difference(out.values(), c.kept.samples(0, n, rate)), 1e-4);
    }
}

// Which channels are filtered: the 1-based selection, 0 selecting nothing,
// and only usable channels.
TEST(FftfCoreFilter, ChannelSelection)
{
    const uint32_t rate = 512;
    const size_t n = 1024;
    const Samples in = Sines{{{3.0, 1.0}, {40.0, 0.5}}}.samples(0, n, rate);
    const Samples kept = Sines{{{3.0, 1.0}}}.samples(0, n, rate);
    const Lines lpf = {"[global]", "filters=lpf", "[lpf]", "cutoff_frequency__Hz=10"};
    struct Case {
        const char* what;
        std::string channels;
        std::vector<bool> filtered;
    };
    const std::vector<Case> cases = {
        {"no selection: every usable channel", "", {true, true, false, false, false, true}},
        {"2 and 5", "channels=2, 5", {false, true, false, false, false, false}},
        {"6 and 1 in words", "channels=6 1", {true, false, false, false, false, true}},
        {"0 selects nothing", "channels=0", {false, false, false, false, false, false}},
        {"an unusable one selected", "channels=3,4,5", {false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block spec;
        spec.rate = rate;
        spec.samples = n;
        spec.analogue = {fftf_channel(in), fftf_channel(in), fftf_channel(in), fftf_channel(in), Block_Channel{},
                         fftf_channel(in)};
        spec.analogue[2].disabled = true;
        spec.analogue[3].invalid = Intervals<unsigned int>(Intrvl<unsigned int>(10, 20));
        Lines lines = lpf;
        lines.insert(lines.begin() + 1, c.channels);
        TVX_ACQ_Data block = make_block(spec);
        block.analogue_channel(4).clear();
        const TVX_ACQ_Data out = fftf_filtered(block, lines);
        ASSERT_EQ(out.analogue_count(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE("channel " + std::to_string(i + 1));
            const TVX_ACQ_Analogue_Data& ch = out.analogue_channel(i);
            if (c.filtered[i]) {
                EXPECT_LT(fftf_max_difference(ch.values(), kept), 1e-4);
                EXPECT_EQ(ch.label(), "lpf(10) <- ");
            } else {
                EXPECT_EQ(ch.values(), i == 4 ? Samples() : in);
                EXPECT_EQ(ch.label(), "");
            }
        }
    }
}

// The level that extends a channel to a power of two: the offset in force
// at the last sample, else the mean; a high-pass empties the offsets.
TEST(FftfCoreFilter, LevelAndOffsets)
{
    const uint32_t rate = 512;
    const size_t n = 1000;  // extended to 1024
    const Samples in = Sines{{{3.0, 1.0}, {40.0, 0.5}}, 0.4}.samples(0, n, rate);
    const auto lpf = [](TVX_FFT_Filter& f) { f.low_pass(10.0f, 0.0f, 0.0f); };
    const auto hpf = [](TVX_FFT_Filter& f) { f.high_pass(1.0f); };
    struct Case {
        const char* what;
        std::map<unsigned int, float> offsets;
        bool high_pass;
        float level;
        std::map<unsigned int, float> offsets_after;
    };
    const std::vector<Case> cases = {
        {"no offsets: the mean", {}, false, fftf_mean(in), {}},
        {"the offset in force at the last sample", {{0, 1.0f}, {900, 2.0f}}, false, 2.0f, {{0, 1.0f}, {900, 2.0f}}},
        {"an entry past the end is not in force", {{0, -1.0f}, {999, -3.0f}, {1000, 7.0f}}, false, -3.0f,
         {{0, -1.0f}, {999, -3.0f}, {1000, 7.0f}}},
        {"every entry above: the first", {{5000, 0.5f}}, false, 0.5f, {{5000, 0.5f}}},
        {"a high-pass empties them", {{0, 1.0f}}, true, 1.0f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block spec;
        spec.rate = rate;
        spec.samples = n;
        spec.analogue = {fftf_channel(in)};
        spec.analogue[0].offsets = c.offsets;
        const Lines lines = c.high_pass ? Lines{"[global]", "filters=hpf", "[hpf]", "cutoff_frequency__Hz=1"}
                                        : Lines{"[global]", "filters=lpf", "[lpf]", "cutoff_frequency__Hz=10"};
        const TVX_ACQ_Data out = fftf_filtered(make_block(spec), lines);
        const Samples want = c.high_pass ? fftf_by_hand(in, rate, c.level, hpf) : fftf_by_hand(in, rate, c.level, lpf);
        EXPECT_LT(fftf_max_difference(out.analogue_channel(0).values(), want), 1e-6);
        EXPECT_EQ(out.analogue_channel(0).offsets(), c.offsets_after);
        // The level matters: another fill gives other samples.
        const Samples other = fftf_by_hand(in, rate, c.level + 1.0f, lpf);
        EXPECT_GT(fftf_max_difference(fftf_by_hand(in, rate, c.level, lpf), other), 1e-3);
    }
}

// Filtered copies appended with "'": the sources keep their samples, and a
// high-pass empties the source's offsets.
TEST(FftfCoreFilter, AddFilteredChannels)
{
    const uint32_t rate = 512;
    const size_t n = 1024;
    Block spec;
    spec.rate = rate;
    spec.samples = n;
    std::vector<Samples> ins;
    for (size_t c = 0; c < 8; ++c) {
        ins.push_back(Sines{{{1.0 + static_cast<double>(c), 1.0}, {50.0, 0.5}}, 0.1 * c}.samples(0, n, rate));
        spec.analogue.push_back(fftf_channel(ins.back(), "s" + std::to_string(c + 1)));
        spec.analogue.back().offsets = {{0, 0.1f * static_cast<float>(c)}};
    }
    TVX_ACQ_Data block = make_block(spec);
    for (size_t c = 0; c < 8; ++c)
        block.analogue_channel(c).set_label("L" + std::to_string(c + 1));
    for (const bool high_pass : {false, true}) {
        SCOPED_TRACE(high_pass ? "with hpf" : "notch only");
        Lines lines = {"[global]", "filters=notch", "add_filtered_channels=true", "[notch]", "interval__Hz=49,51",
                       "[hpf]", "cutoff_frequency__Hz=0.5"};
        if (high_pass)
            lines[1] = "filters=notch,hpf";
        auto core = fftf_core();
        auto unit = fftf_unit(new TVX_Event(block), lines);
        core->process_tvu(unit.get());
        EXPECT_EQ(messages_of(*unit), Unit_Messages{});
        const TVX_ACQ_Data& out = dynamic_cast<TVX_Event&>(*unit->data()).acq_data;
        ASSERT_EQ(out.analogue_count(), 16u);
        const std::string prefix = high_pass ? "notch(49,51) <- hpf(0.5) <- " : "notch(49,51) <- ";
        for (size_t c = 0; c < 8; ++c) {
            SCOPED_TRACE("channel " + std::to_string(c + 1));
            const TVX_ACQ_Analogue_Data& source = out.analogue_channel(c);
            const TVX_ACQ_Analogue_Data& copy = out.analogue_channel(8 + c);
            EXPECT_EQ(source.values(), ins[c]);
            EXPECT_EQ(source.name(), "s" + std::to_string(c + 1));
            EXPECT_EQ(source.label(), "L" + std::to_string(c + 1));
            EXPECT_EQ(source.has_offsets(), !high_pass);
            EXPECT_EQ(copy.name(), "s" + std::to_string(c + 1) + "'");
            EXPECT_EQ(copy.label(), prefix + "L" + std::to_string(c + 1));
            EXPECT_FALSE(copy.has_offsets());
            const Sines kept{{{1.0 + static_cast<double>(c), 1.0}}, high_pass ? 0.0 : 0.1 * c};
            EXPECT_LT(fftf_max_difference(copy.values(), kept.samples(0, n, rate)), 1e-4);
        }
    }
}

// --- the stream filter ---------------------------------------------------

constexpr uint32_t fftf_stream_rate = 512;
const Timestamp fftf_stream_start{1700000000, 0};

// The stream's signal on channel c: kept sines at whole hertz plus hum and
// noise above the cut-off, so that it is periodic in every window of whole
// seconds (and of half seconds, at 2 Hz steps).
Sines fftf_stream_in(const size_t& c)
{
    return Sines{{{2.0 + 2.0 * static_cast<double>(c), 1.0}, {6.0, 0.5}, {50.0, 0.8}, {100.0, 0.3}}, 0.0};
}
Sines fftf_stream_kept(const size_t& c) { return Sines{{{2.0 + 2.0 * static_cast<double>(c), 1.0}, {6.0, 0.5}}, 0.0}; }

const Lines fftf_stream_conf = {"[global]", "filters=lpf,notch", "[lpf]", "cutoff_frequency__Hz=20", "[notch]",
                                "interval__Hz=49,51"};

// Samples first ... first + count - 1 of the stream as block `number`, with
// its time entry, `channels` analogue channels and one digital channel.
TVX_ACQ_Data fftf_stream_block(const size_t& first, const uint32_t& count, const int32_t& number,
                               const size_t& channels = 3, const uint32_t& rate = fftf_stream_rate)
{
    Block spec;
    spec.rate = rate;
    spec.samples = count;
    spec.number = number;
    spec.start = fftf_stream_start + Timestamp(rate == 0 ? 0.0 : static_cast<double>(first) / rate);
    for (size_t c = 0; c < channels; ++c)
        spec.analogue.push_back(fftf_channel(fftf_stream_in(c).samples(first, count, rate)));
    spec.digital = {Pulse_Channel{}};
    return make_block(spec);
}

// One unit of the stream: the block out, or null.
std::unique_ptr<TVX_ACQ_Data> fftf_feed(std::unique_ptr<TVX_Core_Base>& core, TVX_ACQ_Data block)
{
    auto unit = fftf_unit(new TVX_ACQ_Data(std::move(block)), {});
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_EQ(messages_of(*unit), Unit_Messages{});
    EXPECT_LE((*unit)["data"].size(), 1u);
    auto* out = dynamic_cast<TVX_ACQ_Data*>(unit->data());
    if (!out)
        return nullptr;
    (*unit)["data"].clear();
    return std::unique_ptr<TVX_ACQ_Data>(out);
}

// One-second blocks: the outputs lag half a block, run one number behind and
// join into the filtered stream.
TEST(FftfCoreStream, OneSecondBlocks)
{
    const uint32_t r = fftf_stream_rate;
    const size_t seconds = 8;
    auto core = fftf_core();
    fftf_configure(core, fftf_stream_conf);

    std::vector<Samples> joined(3);
    for (size_t k = 0; k < seconds; ++k) {
        SCOPED_TRACE("block " + std::to_string(k + 1));
        const int32_t number = static_cast<int32_t>(k + 1);
        auto out = fftf_feed(core, fftf_stream_block(k * r, r, number));
        ASSERT_NE(fftf_of(core).previous_block(), nullptr);
        EXPECT_EQ(fftf_of(core).previous_block()->samples(), r);
        if (k == 0) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->block_number(), number - 1);
        EXPECT_EQ(out->samples(), r);
        ASSERT_EQ(out->analogue_count(), 3u);
        EXPECT_EQ(out->digital_count(), 1u);
        // It starts at the middle of the previous block.
        EXPECT_NEAR(out->timestamp(0, false).to_double(),
                    (fftf_stream_start + Timestamp(static_cast<double>(k) - 0.5)).to_double(), 1e-6);
        for (size_t c = 0; c < 3; ++c) {
            const Samples& s = out->analogue_channel(c).values();
            joined[c].insert(joined[c].end(), s.begin(), s.end());
        }
    }
    // The whole stream filtered at once, from the middle of the first block
    // to the middle of the last.
    const size_t total = seconds * r;
    for (size_t c = 0; c < 3; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c + 1));
        const Samples whole = fftf_stream_in(c).samples(0, total, r);
        Samples filtered = fftf_by_hand(whole, r, fftf_mean(whole), [](TVX_FFT_Filter& f) {
            f.low_pass(20.0f, 0.0f, 0.0f);
            f.notch({49.0f, 51.0f});
        });
        filtered = Samples(filtered.begin() + r / 2, filtered.end() - r / 2);
        ASSERT_EQ(joined[c].size(), filtered.size());
        EXPECT_LT(fftf_max_difference(joined[c], filtered), 1e-4);
        EXPECT_LT(fftf_max_difference(joined[c], fftf_stream_kept(c).samples(r / 2, total - r, r)), 1e-4);
    }
}

// What restarts a run (and gives nothing) and what is joined.
TEST(FftfCoreStream, RunsRestartAndJoin)
{
    const uint32_t r = fftf_stream_rate;
    struct Step {
        TVX_ACQ_Data block;
        int32_t out;  // the number of the output block, or -1 for none
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a gap is joined", {{fftf_stream_block(0, r, 1), -1}, {fftf_stream_block(r, r, 2), 1},
                              {fftf_stream_block(2 * r, r, 5), 4}}},
        {"block 0 restarts", {{fftf_stream_block(0, r, 1), -1}, {fftf_stream_block(r, r, 0), -1},
                              {fftf_stream_block(2 * r, r, 1), 0}}},
        {"a number not above the run's first restarts",
         {{fftf_stream_block(0, r, 5), -1}, {fftf_stream_block(r, r, 5), -1}, {fftf_stream_block(2 * r, r, 6), 5},
          {fftf_stream_block(3 * r, r, 3), -1}}},
        {"a number below the last but above the first is joined",
         {{fftf_stream_block(0, r, 1), -1}, {fftf_stream_block(r, r, 3), 2}, {fftf_stream_block(2 * r, r, 2), 1}}},
        {"another sampling rate restarts",
         {{fftf_stream_block(0, r, 1), -1}, {fftf_stream_block(r, 2 * r, 2, 3, 2 * r), -1},
          {fftf_stream_block(2 * r, 2 * r, 3, 3, 2 * r), 2}}},
        {"another channel count restarts",
         {{fftf_stream_block(0, r, 1), -1}, {fftf_stream_block(r, r, 2, 2), -1}, {fftf_stream_block(2 * r, r, 3, 2), 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto core = fftf_core();
        fftf_configure(core, fftf_stream_conf);
        for (size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE("step " + std::to_string(k));
            const uint32_t length = c.steps[k].block.samples();
            auto out = fftf_feed(core, c.steps[k].block);
            if (c.steps[k].out < 0) {
                EXPECT_EQ(out, nullptr);
            } else {
                ASSERT_NE(out, nullptr);
                EXPECT_EQ(out->block_number(), c.steps[k].out);
                EXPECT_EQ(out->samples(), length);
            }
            // A restarting block is held as it came.
            ASSERT_NE(fftf_of(core).previous_block(), nullptr);
            EXPECT_EQ(fftf_of(core).previous_block()->samples(), length);
        }
    }
    // A different digital channel count restarts as well.
    auto core = fftf_core();
    fftf_configure(core, fftf_stream_conf);
    EXPECT_EQ(fftf_feed(core, fftf_stream_block(0, r, 1)), nullptr);
    TVX_ACQ_Data two = fftf_stream_block(r, r, 2);
    two.add_digital_channels(1);
    EXPECT_EQ(fftf_feed(core, two), nullptr);
}

// Blocks of half a second, two seconds and a mix: no exception, the held
// block is always the last one, and the outputs still join into the
// filtered stream.
TEST(FftfCoreStream, BlocksOfOtherLengths)
{
    const uint32_t r = fftf_stream_rate;
    struct Case {
        const char* what;
        std::vector<uint32_t> lengths;
    };
    const std::vector<Case> cases = {
        {"half seconds", std::vector<uint32_t>(12, r / 2)},
        {"two seconds", std::vector<uint32_t>(6, 2 * r)},
        {"a mix", {r, r / 2, 2 * r, r, r / 2, r / 2, 2 * r, r, 3 * r / 2, r}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto core = fftf_core();
        fftf_configure(core, fftf_stream_conf);
        Samples joined;
        size_t first = 0;
        size_t expected_start = c.lengths[0] / 2;
        for (size_t k = 0; k < c.lengths.size(); ++k) {
            SCOPED_TRACE("block " + std::to_string(k + 1));
            std::unique_ptr<TVX_ACQ_Data> out;
            ASSERT_NO_THROW(out = fftf_feed(core, fftf_stream_block(first, c.lengths[k], static_cast<int32_t>(k + 1))));
            first += c.lengths[k];
            EXPECT_EQ(fftf_of(core).previous_block()->samples(), c.lengths[k]);
            if (k == 0) {
                EXPECT_EQ(out, nullptr);
                continue;
            }
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->samples(), c.lengths[k - 1] - c.lengths[k - 1] / 2 + c.lengths[k] / 2);
            EXPECT_NEAR(out->timestamp(0, false).to_double(),
                        (fftf_stream_start + Timestamp(static_cast<double>(expected_start) / r)).to_double(), 1e-6);
            expected_start += out->samples();
            const Samples& s = out->analogue_channel(0).values();
            joined.insert(joined.end(), s.begin(), s.end());
        }
        const size_t begin = c.lengths[0] / 2;
        // From the middle of the first block to the middle of the last.
        ASSERT_EQ(joined.size(), first - begin - (c.lengths.back() - c.lengths.back() / 2));
        // The mix has windows of 1.5 s, extended to 2 s with the level and
        // so not periodic: it is held to well under what a shift by one
        // sample would cost (about 0.06), the others to rounding.
        const double tolerance = c.lengths.size() == 10 ? 0.01 : 1e-4;
        EXPECT_LT(fftf_max_difference(joined, fftf_stream_kept(0).samples(begin, joined.size(), r)), tolerance);
    }
}

// In a steady stream the output is made in the input block's memory, so
// that the stream allocates no samples per unit.
TEST(FftfCoreStream, TheOutputTakesTheInputsMemory)
{
    const uint32_t r = fftf_stream_rate;
    auto core = fftf_core();
    fftf_configure(core, fftf_stream_conf);
    EXPECT_EQ(fftf_feed(core, fftf_stream_block(0, r, 1)), nullptr);
    for (int32_t k = 2; k < 5; ++k) {
        SCOPED_TRACE(k);
        auto* in = new TVX_ACQ_Data(fftf_stream_block(static_cast<size_t>(k - 1) * r, r, k));
        std::vector<const float*> memory;
        for (size_t c = 0; c < in->analogue_count(); ++c)
            memory.push_back(in->analogue_channel(c).values().data());
        auto unit = fftf_unit(in, {});
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        const auto* out = dynamic_cast<const TVX_ACQ_Data*>(unit->data());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->block_number(), k - 1);
        ASSERT_EQ(out->analogue_count(), memory.size());
        for (size_t c = 0; c < memory.size(); ++c)
            EXPECT_EQ(out->analogue_channel(c).values().data(), memory[c]) << "channel " << c;
    }
}

// A transform that throws (a rate of 0) leaves the core, but the held block
// is already cut back to the last one: it never grows.
TEST(FftfCoreStream, ThrowingFilterKeepsTheHeldBlockBounded)
{
    auto core = fftf_core();
    fftf_configure(core, fftf_stream_conf);
    EXPECT_EQ(fftf_feed(core, fftf_stream_block(0, 64, 1, 3, 0)), nullptr);
    for (int32_t k = 2; k < 6; ++k) {
        SCOPED_TRACE(k);
        auto unit = fftf_unit(new TVX_ACQ_Data(fftf_stream_block(0, 64, k, 3, 0)), {});
        EXPECT_THROW(core->process_tvu(unit.get()), std::runtime_error);
        EXPECT_EQ(unit->data(), nullptr);
        ASSERT_NE(fftf_of(core).previous_block(), nullptr);
        EXPECT_EQ(fftf_of(core).previous_block()->samples(), 64u);
    }
}

// --- power spectra -------------------------------------------------------

constexpr uint32_t fftf_psd_rate = 512;

// An event of `samples` samples at 512 Hz starting `second` seconds after
// the stream start: per channel a sine of 8 Hz with the given amplitude.
TVX_Event* fftf_psd_event(const std::vector<double>& amplitudes, const size_t& samples = 2048,
                          const double& second = 0.0)
{
    Block spec;
    spec.rate = fftf_psd_rate;
    spec.samples = static_cast<uint32_t>(samples);
    spec.start = fftf_stream_start + Timestamp(second);
    for (const double a : amplitudes)
        spec.analogue.push_back(fftf_channel(Sines{{{8.0, a}}}.samples(0, samples, fftf_psd_rate)));
    return new TVX_Event(make_block(spec));
}

// The table's row at `hz` as numbers, and its header.
struct Fftf_Table {
    std::string name;
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;
    std::vector<double> at(const double& hz) const
    {
        for (const auto& row : rows)
            if (std::fabs(row[0] - hz) < 1e-9)
                return row;
        ADD_FAILURE() << "no row at " << hz;
        return {};
    }
};

// The unit's PSD table, or none; fails on more than one.
std::optional<Fftf_Table> fftf_table_of(TVX_TVU& unit)
{
    TVU_Vector& save = unit["save"];
    EXPECT_LE(save.size(), 1u);
    if (save.empty())
        return std::nullopt;
    auto* txt = dynamic_cast<TVX_TXT*>(save.front());
    EXPECT_NE(txt, nullptr);
    if (!txt)
        return std::nullopt;
    EXPECT_EQ(txt->type(), "psd");
    Fftf_Table table;
    table.name = txt->file_name();
    const std::vector<std::string> lines = txt->object_lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        const ParseLine fields(lines[i], "\t", 0, false, false, false);
        std::vector<std::string> cells;
        for (unsigned k = 0; k < fields.size(); ++k)
            cells.push_back(fields[k]);
        if (i == 0) {
            table.header = cells;
            continue;
        }
        std::vector<double> row;
        for (const std::string& cell : cells)
            row.push_back(std::stod(cell));
        table.rows.push_back(row);
    }
    return table;
}

// Runs one event through `core`; the table it gives, if any.
std::optional<Fftf_Table> fftf_psd_run(std::unique_ptr<TVX_Core_Base>& core, TVX_Event* event, int result = 0)
{
    auto unit = fftf_unit(event, {});
    EXPECT_EQ(core->process_tvu(unit.get()), result);
    if (result == 0) {
        EXPECT_EQ(messages_of(*unit), Unit_Messages{});
    }
    return fftf_table_of(*unit);
}

// A sine's peak and its average over events; the scale of RMS mode; the
// frequency limits.
TEST(FftfCorePsd, PeakAndAverage)
{
    auto core = fftf_core();
    fftf_configure(core, {"[global]", "psd_mode=true", "[psd]", "average_points=2", "min_frequency__Hz=1",
                          "max_frequency__Hz=20"});
    EXPECT_FALSE(fftf_psd_run(core, fftf_psd_event({1.0}, 2048, 0.0)));
    const auto table = fftf_psd_run(core, fftf_psd_event({3.0}, 2048, 10.0));
    ASSERT_TRUE(table);
    // 2048 samples at 512 Hz: 4-second transforms of 0.25 Hz bins.
    EXPECT_EQ(table->name, "av-004-002/2023-11-14-22-13-20-000.psd");
    EXPECT_EQ(table->header, (std::vector<std::string>{"f [Hz]", "ch1"}));
    ASSERT_FALSE(table->rows.empty());
    EXPECT_DOUBLE_EQ(table->rows.front()[0], 1.0);
    EXPECT_DOUBLE_EQ(table->rows.back()[0], 20.0);
    EXPECT_EQ(table->rows.size(), 77u);
    // The peak at 8 Hz is the mean amplitude; its neighbours are near 0.
    EXPECT_NEAR(table->at(8.0)[1], 2.0, 1e-4);
    EXPECT_LT(table->at(7.75)[1], 1e-4);
    EXPECT_LT(table->at(8.25)[1], 1e-4);
    for (const auto& row : table->rows) {
        if (row[0] != 8.0) {
            EXPECT_LT(row[1], 1e-4) << row[0];
        }
    }

    // RMS mode scales by the root of the duration (4 s), and the zero bin
    // is kept without a lower limit.
    auto rms = fftf_core();
    fftf_configure(rms, {"[global]", "psd_mode=true", "[psd]", "rms_mode=true"});
    const auto scaled = fftf_psd_run(rms, fftf_psd_event({1.5}));
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->name, "av-004-001/2023-11-14-22-13-20-000.psd");
    EXPECT_DOUBLE_EQ(scaled->rows.front()[0], 0.0);
    EXPECT_EQ(scaled->rows.size(), 1025u);
    EXPECT_NEAR(scaled->at(8.0)[1], 3.0, 1e-4);
}

// Chopping into pieces of rate x c samples: a short last piece counts only
// when it is the first.
TEST(FftfCorePsd, Chopping)
{
    struct Case {
        const char* what;
        std::string chop;
        size_t samples;
        std::string name;   // the table's directory
        double peak;        // the averaged 8-Hz value
    };
    // Amplitude 1, 2, 3, 4 over the four whole seconds and 100 over the
    // tail: the tail's piece is dropped.
    const std::vector<Case> cases = {
        {"four whole pieces and a tail", "chop_signal__s=1", 4 * 512 + 100, "av-001-004", 2.5},
        {"two-second pieces", "chop_signal__s=2", 4 * 512 + 100, "av-002-002", 2.5},
        {"a short first piece counts", "chop_signal__s=8", 300, "av-001-001", 1.0},
        {"2.5 is no chopping", "chop_signal__s=2.5", 4 * 512, "av-004-001", 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto core = fftf_core();
        fftf_configure(core, {"[global]", "psd_mode=true", "[psd]", c.chop});
        Block spec;
        spec.rate = fftf_psd_rate;
        spec.samples = static_cast<uint32_t>(c.samples);
        spec.analogue = {Block_Channel{}};
        spec.analogue[0].at = [](size_t i) {
            const size_t second = i / fftf_psd_rate;
            const double a = second < 4 ? static_cast<double>(second + 1) : 100.0;
            return static_cast<float>(a * std::sin(2.0 * M_PI * 8.0 * static_cast<double>(i) / fftf_psd_rate));
        };
        const auto table = fftf_psd_run(core, new TVX_Event(make_block(spec)));
        ASSERT_TRUE(table);
        EXPECT_EQ(table->name, c.name + "/2023-11-14-22-13-20-000.psd");
        if (c.samples >= 512) {
            // Whole pieces of whole seconds hold the 8-Hz sine exactly.
            EXPECT_NEAR(table->at(8.0)[1], c.peak, 1e-4);
        }
    }
}

// Tables every average-points events, or with a moving average for every
// event once the window is full, named by the oldest event of the window.
TEST(FftfCorePsd, Cadence)
{
    struct Case {
        const char* what;
        Lines psd;
        std::vector<std::string> names;  // per event: the table's name, or ""
    };
    const auto at = [](int second) {
        return (fftf_stream_start + Timestamp(static_cast<double>(second))).to_string("-", true);
    };
    const std::vector<Case> cases = {
        {"blocks of three", {"average_points=3"},
         {"", "", "av-004-003/" + at(0), "", "", "av-004-003/" + at(30), ""}},
        {"a moving window of three", {"average_points=3", "moving_average=true"},
         {"", "", "ma-004-003/" + at(0), "ma-004-003/" + at(10), "ma-004-003/" + at(20), "ma-004-003/" + at(30),
          "ma-004-003/" + at(40)}},
        {"average points 0", {"average_points=0"}, {"av-004-000/" + at(0), "av-004-000/" + at(10)}},
        {"moving with 1", {"average_points=1", "moving_average=true"}, {"ma-004-001/" + at(0), "ma-004-001/" + at(10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto core = fftf_core();
        Lines lines = {"[global]", "psd_mode=true", "[psd]"};
        lines.insert(lines.end(), c.psd.begin(), c.psd.end());
        fftf_configure(core, lines);
        for (size_t k = 0; k < c.names.size(); ++k) {
            SCOPED_TRACE("event " + std::to_string(k + 1));
            const auto table = fftf_psd_run(core, fftf_psd_event({1.0 + static_cast<double>(k)}, 2048, 10.0 * k));
            EXPECT_EQ(table ? table->name : std::string(), c.names[k].empty() ? "" : c.names[k] + ".psd");
            if (table && c.names[k].rfind("ma", 0) == 0) {
                // The mean of the latest three (or one) amplitudes.
                const double newest = 1.0 + static_cast<double>(k);
                const double want = c.psd[0] == "average_points=3" ? newest - 1.0 : newest;
                EXPECT_NEAR(table->at(8.0)[1], want, 1e-4);
            }
        }
    }
}

// Sum groups: a fresh column after the spectra present, titled with the
// members' names joined, holding the mean over all member transforms.
TEST(FftfCorePsd, SumGroups)
{
    struct Case {
        const char* what;
        Lines lines;
        std::vector<std::string> header;
        std::vector<double> peaks;
    };
    const std::vector<Case> cases = {
        {"one group", {"[global]", "psd_mode=true", "[psd]", "sums=1,2"},
         {"f [Hz]", "ch1", "ch2", "ch3", "ch1,ch2"}, {1.0, 3.0, 5.0, 2.0}},
        {"two groups, members sorted", {"[global]", "psd_mode=true", "[psd]", "sums=3,1;2,3,1"},
         {"f [Hz]", "ch1", "ch2", "ch3", "ch1,ch3", "ch1,ch2,ch3"}, {1.0, 3.0, 5.0, 3.0, 3.0}},
        {"a selection with a gap", {"[global]", "channels=1,3", "psd_mode=true", "[psd]", "sums=1,3"},
         {"f [Hz]", "ch1", "ch3", "ch1,ch3"}, {1.0, 5.0, 3.0}},
        {"a group over an earlier group", {"[global]", "psd_mode=true", "[psd]", "sums=1,2;3,4"},
         {"f [Hz]", "ch1", "ch2", "ch3", "ch1,ch2", "ch3,ch1,ch2"}, {1.0, 3.0, 5.0, 2.0, 3.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto core = fftf_core();
        fftf_configure(core, c.lines);
        const auto table = fftf_psd_run(core, fftf_psd_event({1.0, 3.0, 5.0}));
        ASSERT_TRUE(table);
        EXPECT_EQ(table->header, c.header);
        const std::vector<double> row = table->at(8.0);
        ASSERT_EQ(row.size(), c.peaks.size() + 1);
        for (size_t k = 0; k < c.peaks.size(); ++k)
            EXPECT_NEAR(row[k + 1], c.peaks[k], 1e-4) << c.header[k + 1];
    }
}

// A group naming a channel without a spectrum: the message, no table, and
// a window that starts again instead of growing with every event.
TEST(FftfCorePsd, InvalidChannelEmptiesTheWindow)
{
    auto core = fftf_core();
    fftf_configure(core, {"[global]", "channels=1,2", "psd_mode=true", "[psd]", "average_points=2",
                          "moving_average=true", "sums=1,3"});
    EXPECT_FALSE(fftf_psd_run(core, fftf_psd_event({1.0, 2.0, 3.0})));
    EXPECT_EQ(fftf_of(core).psd_window_size(), 1u);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        auto unit = fftf_unit(fftf_psd_event({1.0, 2.0, 3.0}), {});
        EXPECT_EQ(core->process_tvu(unit.get()), k % 2 == 0 ? -1 : 0);
        if (k % 2 == 0) {
            EXPECT_EQ(messages_of(*unit),
                      (Unit_Messages{{{128, fftf_psd, "Invalid channel 2 in 'psd:sums'"}}, true}));
        } else {
            EXPECT_EQ(messages_of(*unit), Unit_Messages{});
        }
        EXPECT_TRUE(unit->lists()["save"].empty());
        EXPECT_LE(fftf_of(core).psd_window_size(), 2u);
        EXPECT_EQ(fftf_of(core).psd_window_size(), k % 2 == 0 ? 0u : 1u);
    }
}

// Exceptions of the transform and spectrum operations leave the core; after
// one while averaging the window starts again.
TEST(FftfCorePsd, Exceptions)
{
    const Lines two = {"[global]", "psd_mode=true", "[psd]", "average_points=2"};
    {
        SCOPED_TRACE("a rate of 0 leaves the window as it was");
        auto core = fftf_core();
        fftf_configure(core, two);
        EXPECT_FALSE(fftf_psd_run(core, fftf_psd_event({1.0})));
        Block spec;
        spec.rate = 0;
        spec.samples = 64;
        spec.analogue = {fftf_channel(Samples(64, 1.0f))};
        auto unit = fftf_unit(new TVX_Event(make_block(spec)), {});
        EXPECT_THROW(core->process_tvu(unit.get()), std::runtime_error);
        EXPECT_EQ(fftf_of(core).psd_window_size(), 1u);
    }
    {
        SCOPED_TRACE("spectra of different lengths");
        auto core = fftf_core();
        fftf_configure(core, two);
        EXPECT_FALSE(fftf_psd_run(core, fftf_psd_event({1.0}, 2048)));
        auto unit = fftf_unit(fftf_psd_event({1.0}, 1024), {});
        EXPECT_THROW(core->process_tvu(unit.get()), std::invalid_argument);
        EXPECT_EQ(fftf_of(core).psd_window_size(), 0u);
        // The next pair averages again.
        EXPECT_FALSE(fftf_psd_run(core, fftf_psd_event({1.0}, 1024)));
        EXPECT_TRUE(fftf_psd_run(core, fftf_psd_event({1.0}, 1024)));
    }
    {
        SCOPED_TRACE("a channel beyond the event");
        auto core = fftf_core();
        fftf_configure(core, two);
        EXPECT_FALSE(fftf_psd_run(core, fftf_psd_event({1.0, 2.0, 3.0})));
        auto unit = fftf_unit(fftf_psd_event({1.0, 2.0}), {});
        EXPECT_THROW(core->process_tvu(unit.get()), std::out_of_range);
        EXPECT_EQ(fftf_of(core).psd_window_size(), 0u);
    }
}

// An event without a usable selected channel still counts; the table then
// has no lines, T = 1 and N = average points.
TEST(FftfCorePsd, NoSpectra)
{
    auto core = fftf_core();
    fftf_configure(core, {"[global]", "channels=0", "psd_mode=true", "[psd]", "average_points=2",
                          "chop_signal__s=1"});
    EXPECT_FALSE(fftf_psd_run(core, fftf_psd_event({1.0})));
    auto unit = fftf_unit(fftf_psd_event({1.0}, 2048, 10.0), {});
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    ASSERT_EQ(unit->lists()["save"].size(), 1u);
    const auto* txt = dynamic_cast<TVX_TXT*>(unit->lists()["save"].front());
    ASSERT_NE(txt, nullptr);
    EXPECT_TRUE(txt->object_lines().empty());
    EXPECT_EQ(txt->file_name(), "av-001-002/2023-11-14-22-13-20-000.psd");
}

}  // namespace

}  // namespace tvx_fftf_core_test
