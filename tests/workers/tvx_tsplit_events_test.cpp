// Re-splitting of stored events and chop mode of the "tsplit" core: where
// the pieces are cut, what they carry, and that a failure leaves the
// source event in the unit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/event_synth.h"
#include "tvx/events/tvx_event.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_tsplit_core.h"

namespace tvx_tsplit_events_test {

namespace {

using Lines = std::vector<std::string>;
using Spans = std::vector<std::pair<unsigned, unsigned>>;

constexpr uint32_t ev_rate = 512;
const Timestamp ev_start(1700000000, 0);

// A stored event of n samples: channel 1 is 1.0 inside the triggered
// ranges, channel `index` + 1 holds each sample's index, the others are 0.
// Channels in `drift` change their offset to 1.0 half-way; channels in
// `without_offset` have none.
struct Ev_Source {
    // Sample count of the synthetic event; with ev_rate 512 the default 20000 samples span about
    // 39 s.
    uint32_t n = 20000;
    // Inclusive [first, last] sample ranges where channel 1 reads 1.0; ranges may be given in any
    // order, as each sample is tested against all of them.
    Spans triggers;
    // Number of analogue channels built; channel positions here are 0-based, while the comments
    // and conf keys count from 1.
    size_t analogue = 2;
    // 0-based position of the index channel; ev_pieces must be given the same value to read piece
    // bounds back.
    size_t index = 1;
    std::set<size_t> drift;
    std::set<size_t> without_offset;
    bool timestamps = true;
    // Time-zone bias stored in the block, which the pieces are expected to carry unchanged.
    int32_t bias = 3600;
};

// Returns a heap event; ownership passes to the unit built from it by ev_unit or
// event_synth::make_unit.
TVX_Event* ev_event(const Ev_Source& s, event_synth::Scenario scenario = {})
{
    using namespace event_synth;
    Block spec;
    spec.rate = ev_rate;
    spec.samples = s.n;
    // Source block number; re-split pieces are renumbered by the core, while chop pieces keep this
    // 77.
    spec.number = 77;
    spec.start = ev_start;
    spec.tz_bias = s.bias;
    for (size_t c = 0; c < s.analogue; ++c) {
        Block_Channel ch;
        // Tested before c == 0, so if index were 0 the trigger signal would be replaced by the
        // index ramp.
        if (c == s.index)
            ch.at = [](size_t i) { return static_cast<float>(i); };
        else if (c == 0)
            ch.at = [t = s.triggers](size_t i) {
                for (const auto& [l, r] : t)
                    if (i >= l && i <= r)
                        return 1.0f;
                return 0.0f;
            };
        // An offset at sample 0 makes the channel usable; leaving it out is what makes the core
        // report the channel as invalid.
        if (!s.without_offset.count(c))
            ch.offsets[0] = 0.0f;
        if (s.drift.count(c))
            ch.offsets[s.n / 2] = 1.0f;
        spec.analogue.push_back(ch);
    }
    TVX_ACQ_Data block = make_block(spec);
    // Clearing the timestamps makes slicing throw std::out_of_range, the failure the tests rely
    // on.
    if (!s.timestamps)
        block.set_timestamps({});
    return new TVX_Event(make_event(std::move(block), std::move(scenario)));
}

Lines ev_resplit_conf(const Lines& extra = {})
{
    // 2 s at 512 Hz gives a margin m of 1024 samples, added before and after each trigger range;
    // ranges whose gap is below m join into one piece.
    Lines lines = {"[global]", "min_idle_time__s=2"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    // A single threshold of 0.5 V on ch1, which the 1.0 trigger signal crosses and the 0.0 idle
    // level does not.
    lines.insert(lines.end(), {"[trigger_above__V]", "ch1=0.5", "[conditions]", "condition1=1"});
    return lines;
}

Lines ev_chop_conf(const std::string& length)
{
    // Chop mode cuts fixed-length pieces and ignores triggers; `length` is passed as text so
    // fractional lengths can be tried.
    return {"[global]", "chop_mode=true", "[chop]", "block_length__s=" + length};
}

// The second and third arguments appear as the first two fields of every message origin that
// ev_messages checks.
std::unique_ptr<TVX_Core_Base> ev_core() { return std::unique_ptr<TVX_Core_Base>(tvx_core::factory("tsplit", "tsplit", "tolvex_d")); }

std::unique_ptr<TVX_TVU> ev_unit(TVX_Event* event, const Lines& conf)
{
    // The configuration is placed as an object named conf/tsplit.conf, next to the event.
    return event_synth::make_unit(event, {event_synth::conf_object("conf/tsplit.conf", conf)});
}

// first and last are the index channel's values at a piece's ends, so they are sample positions in
// the source; block is the piece's block number.
struct Ev_Piece {
    unsigned first, last;
    int32_t block;
    bool operator==(const Ev_Piece& o) const { return first == o.first && last == o.last && block == o.block; }
};

// Lets gtest print pieces when an EXPECT_EQ on vectors of them fails.
std::ostream& operator<<(std::ostream& os, const Ev_Piece& p)
{
    return os << "[" << p.first << ", " << p.last << "] #" << p.block;
}

// Every object left in "data" must be an event; a non-event fails the test and is skipped.
std::vector<Ev_Piece> ev_pieces(TVX_TVU& unit, const size_t& index = 1)
{
    std::vector<Ev_Piece> out;
    for (const TVX_Object* o : unit["data"]) {
        const auto* e = dynamic_cast<const TVX_Event*>(o);
        EXPECT_NE(e, nullptr);
        if (!e)
            continue;
        const TVX_ACQ_Analogue_Data& ch = e->acq_data.analogue_channel(index);
        out.push_back({static_cast<unsigned>(ch[0]), static_cast<unsigned>(ch[ch.size() - 1]),
                       e->acq_data.block_number()});
    }
    return out;
}

Lines ev_messages(const TVX_TVU& unit, const std::string& method)
{
    Lines out;
    for (const auto& m : unit.messages()) {
        // Each message is flattened to "<level> <text>", the level printed as a number, so rows
        // can list expected messages as plain strings.
        out.push_back(std::to_string(static_cast<unsigned>(m.first)) + " " + m.second.second);
        // Every message must come from the given method of this core instance.
        EXPECT_EQ(m.second.first, "tsplit; tolvex_d; " + method);
    }
    return out;
}

}  // namespace

TEST(TsplitResplit, CutsAndMessages)
{
    // Four channels: ch1 triggers, ch2 drifts, ch3 holds the index, ch4 has no offset.
    Ev_Source drifting;
    drifting.analogue = 4;
    drifting.index = 2;
    drifting.drift = {1};
    drifting.without_offset = {3};
    drifting.triggers = {{3000, 3500}};
    struct Row {
        std::string name;
        Ev_Source source;
        Lines conf;
        std::vector<Ev_Piece> pieces;
        Lines messages;
    };
    // Builds a default source that differs only in its trigger ranges.
    const auto with = [](Spans t) {
        Ev_Source s;
        s.triggers = std::move(t);
        return s;
    };
    // With m = 1024: 3000 - 1024 = 1976, and 3500 and 4000 are 500 apart, so they join; 4200 +
    // 1024 = 5224; 9000 is far away, so [7976, 10124] is a second piece.
    const std::vector<Row> rows = {
        {"worked example",
         with({{3000, 3500}, {4000, 4200}, {9000, 9100}}),
         ev_resplit_conf(),
         {{1976, 5224, 0}, {7976, 10124, 1}},
         {}},
        {"pieces clamped at both ends", with({{100, 300}, {19500, 19900}}), ev_resplit_conf(),
         {{0, 1324, 0}, {18476, 19999, 1}}, {}},
        {"a gap of exactly m is not joined", with({{3000, 3100}, {4124, 4200}}), ev_resplit_conf(),
         {{1976, 4124, 0}, {3100, 5224, 1}}, {}},
        {"a gap of m - 1 is joined", with({{3000, 3100}, {4123, 4200}}), ev_resplit_conf(), {{1976, 5224, 0}}, {}},
        {"no trigger: no data, no message", with({}), ev_resplit_conf(), {}, {}},
        {"drifted and unusable channels are reported, the others split",
         drifting,
         {"[global]", "min_idle_time__s=2", "[trigger_above__V]", "ch1=0.5", "ch2=0.5", "ch4=0.5", "[conditions]",
          "condition1=1", "condition2=2", "condition3=4"},
         {{1976, 4524, 0}},
         {"8 Invalid data or missing offset in channel(s) 4, skipping them",
          "8 Channel(s) 2 have drifted, skipping them"}},
    };
    // A fresh core for each row, so block numbering starts at 0 every time.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto core = ev_core();
        auto unit = ev_unit(ev_event(row.source), row.conf);
        // Drifted or invalid channels are reported as messages, not as errors: the call returns 0
        // and the unit has no error flag.
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(ev_pieces(*unit, row.source.index), row.pieces);
        EXPECT_EQ(ev_messages(*unit, "TVX_TSplit_Core::process_event()"), row.messages);
        EXPECT_FALSE(unit->error());
    }
}

TEST(TsplitResplit, PiecesCarryConfigurationTextMapTimeAndShiftedDiagnostics)
{
    event_synth::Scenario scenario;
    event_synth::Vehicle v;
    // A vehicle at sample 3200, inside the first trigger range, so the source has detections that
    // the pieces must not keep.
    v.t0 = 3200;
    v.spacings = {3.0f};
    v.loads = {50.0f, 60.0f};
    scenario.vehicles = {v};
    Ev_Source s;
    s.triggers = {{3000, 3500}, {9000, 9100}};
    TVX_Event* source = ev_event(s, scenario);
    ASSERT_FALSE(source->detected_vehicles.empty());
    source->properties["operator"] = "calibration run";
    source->confs["vehicle_ad"] = TVX_Conf();
    source->diag_data["vehicle_ad"] = TVX_ACQ_Data();
    source->module_trace.emplace_back();
    // Copies taken before processing, because the source event is replaced in the unit.
    const std::map<std::string, std::string> properties = source->properties;
    const TVX_ACQ_Data original = source->acq_data;

    auto core = ev_core();
    auto unit = ev_unit(source, ev_resplit_conf({"save_txt_files=true"}));
    core->process_tvu(unit.get());
    // Pieces [1976, 4524] and [7976, 10124]: 3500 + 1024 = 4524, 9000 - 1024 = 7976, 9100 + 1024 =
    // 10124.
    ASSERT_EQ((*unit)["data"].size(), 2u);
    // save_txt_files=true adds one text object per piece to "save".
    ASSERT_EQ((*unit)["save"].size(), 2u);
    const unsigned los[] = {1976, 7976};
    const unsigned his[] = {4524, 10124};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("piece " + std::to_string(k));
        const auto& piece = dynamic_cast<const TVX_Event&>(*(*unit)["data"][k]);
        EXPECT_TRUE(piece.detected_vehicles.empty());
        EXPECT_TRUE(piece.module_trace.empty());
        // Only this core's configuration is attached; the source's vehicle_ad configuration is
        // dropped.
        ASSERT_EQ(piece.confs.size(), 1u);
        EXPECT_EQ(piece.confs.at("tsplit").getFloat("global", "min_idle_time__s"), 2.0f);
        EXPECT_EQ(piece.properties, properties);
        // Its time is the source's time of sample lo, with the source's bias.
        const Timestamp want = ev_start + Timestamp(static_cast<double>(los[k]) / ev_rate);
        EXPECT_EQ(piece.acq_data.timestamp(0).to_double(), want.to_double());
        EXPECT_EQ(piece.acq_data.tz_bias(), 3600);
        EXPECT_EQ(piece.acq_data.samples(), his[k] - los[k] + 1);
        // The samples must match the source's own slice over [lo, hi], not just its length.
        EXPECT_EQ(piece.acq_data.analogue_channel(0).values(),
                  original.slice(los[k], his[k]).analogue_channel(0).values());
        // The diagnostics hold only this core's block, its pulses counted
        // from the piece's first sample: the other piece's lie outside.
        ASSERT_EQ(piece.diag_data.size(), 1u);
        const TVX_ACQ_Data& diag = piece.diag_data.at("tsplit");
        const auto& pulses = diag.digital_channel(diag.digital_count() - 1).intervals();
        ASSERT_EQ(pulses.size(), 2u);
        EXPECT_EQ(pulses[0].l(), 3000.0f - static_cast<float>(los[k]));
        EXPECT_EQ(pulses[1].r(), 9100.0f - static_cast<float>(los[k]));
        // The text form has one line per sample.
        EXPECT_EQ((*unit)["save"][k]->object_lines().size(), piece.acq_data.samples());
    }
}

TEST(TsplitResplit, BlockNumbersRiseAcrossCalls)
{
    Ev_Source s;
    s.triggers = {{3000, 3500}, {9000, 9100}};
    auto core = ev_core();
    auto first = ev_unit(ev_event(s), ev_resplit_conf());
    core->process_tvu(first.get());
    // No configuration is passed, so the core reuses the one it loaded with the first unit, and
    // its piece counter carries on from 2.
    auto second = event_synth::make_unit(ev_event(s));
    core->process_tvu(second.get());
    EXPECT_EQ(ev_pieces(*first), (std::vector<Ev_Piece>{{1976, 4524, 0}, {7976, 10124, 1}}));
    EXPECT_EQ(ev_pieces(*second), (std::vector<Ev_Piece>{{1976, 4524, 2}, {7976, 10124, 3}}));
}

TEST(TsplitResplit, AFailureLeavesTheSourceInTheUnit)
{
    Ev_Source s;
    s.triggers = {{3000, 3500}, {9000, 9100}};
    // Without timestamps the core throws while cutting.
    s.timestamps = false;
    auto core = ev_core();
    TVX_Event* source = ev_event(s);
    auto unit = ev_unit(source, ev_resplit_conf());
    // The exception reaches the caller of process_tvu, and the unit's contents are left as they
    // were.
    EXPECT_THROW(core->process_tvu(unit.get()), std::out_of_range);
    ASSERT_EQ((*unit)["data"].size(), 1u);
    EXPECT_EQ((*unit)["data"][0], source);
    // Still all 20000 samples: the source was not cut down in place.
    EXPECT_EQ(source->acq_data.samples(), s.n);
    // The numbers of the pieces that were not made are given again.
    s.timestamps = true;
    // Again no configuration, so the stored one is used; block 0 shows the failed call used up no
    // numbers.
    auto next = event_synth::make_unit(ev_event(s));
    core->process_tvu(next.get());
    ASSERT_EQ(ev_pieces(*next).size(), 2u);
    EXPECT_EQ(ev_pieces(*next)[0].block, 0);
}

TEST(TsplitResplit, AnIdleTimeBeyondTheSampleCountIsRefusedAndTheSourceStays)
{
    // 8388610 s at 512 Hz is 2^32 + 1024 samples: never 1024.
    Ev_Source s;
    s.triggers = {{3000, 3500}, {4000, 4200}, {9000, 9100}};
    auto core = ev_core();
    TVX_Event* source = ev_event(s);
    auto unit = ev_unit(source, {"[global]", "min_idle_time__s=8388610", "[trigger_above__V]", "ch1=0.5",
                                 "[conditions]", "condition1=1"});
    // A refused value is a message with the unit's error flag set, not an exception, and
    // process_tvu still returns 0.
    EXPECT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_EQ(ev_messages(*unit, "TVX_TSplit_Core::process_event()"),
              Lines{"128 Invalid value 'global:min_idle_time__s=8388610' in conf"});
    EXPECT_TRUE(unit->error());
    ASSERT_EQ((*unit)["data"].size(), 1u);
    EXPECT_EQ((*unit)["data"][0], source);
    EXPECT_EQ(source->acq_data.samples(), s.n);

    // Just below 2^32 samples it fits, and the margin's sums do not wrap:
    // everything joins into one piece over the whole event.
    auto fits = ev_unit(ev_event(s), {"[global]", "min_idle_time__s=8388607", "[trigger_above__V]", "ch1=0.5",
                                      "[conditions]", "condition1=1"});
    EXPECT_EQ(core->process_tvu(fits.get()), 0);
    // The refused call made no pieces, so numbering on this core still begins at 0.
    EXPECT_EQ(ev_pieces(*fits), (std::vector<Ev_Piece>{{0, 19999, 0}}));
    EXPECT_FALSE(fits->error());
}

TEST(TsplitResplit, PiecesKeepTheSourcesBiasWhateverTheMachinesZone)
{
    // The current TZ is saved so the process's zone can be restored after the run.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    Ev_Source s;
    s.triggers = {{3000, 3500}};
    s.bias = 7200;
    auto core = ev_core();
    auto unit = ev_unit(ev_event(s), ev_resplit_conf());
    core->process_tvu(unit.get());
    // Restored before the assertions, because a failing ASSERT returns at once and would leave TZ
    // as UTC.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    ASSERT_EQ((*unit)["data"].size(), 1u);
    EXPECT_EQ(dynamic_cast<const TVX_Event&>(*(*unit)["data"][0]).acq_data.tz_bias(), 7200);
}

TEST(TsplitChop, Pieces)
{
    struct Row {
        std::string name;
        uint32_t n;
        std::string length;
        std::vector<Ev_Piece> pieces;
    };
    const std::vector<Row> rows = {
        {"1.5 s over 4000 samples",
         4000,
         "1.5",
         {{0, 767, 77}, {768, 1535, 77}, {1536, 2303, 77}, {2304, 3071, 77}, {3072, 3839, 77}}},
        {"0.3 s: 153.6 samples, no gap", 461, "0.3", {{0, 152, 77}, {153, 306, 77}, {307, 459, 77}}},
        {"an event shorter than the length", 700, "1.5", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ev_Source s;
        s.n = row.n;
        auto core = ev_core();
        auto unit = ev_unit(ev_event(s), ev_chop_conf(row.length));
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        // Chop pieces keep the source's block number 77.
        EXPECT_EQ(ev_pieces(*unit), row.pieces);
        EXPECT_TRUE(unit->messages().empty());
    }
}

TEST(TsplitChop, PiecesKeepEverythingButTheNamedBlocks)
{
    event_synth::Scenario scenario;
    event_synth::Vehicle v;
    v.t0 = 100;
    v.spacings = {3.0f};
    v.loads = {50.0f, 60.0f};
    scenario.vehicles = {v};
    Ev_Source s;
    // 2048 samples at 1 s = 512 samples make exactly four pieces.
    s.n = 2048;
    TVX_Event* source = ev_event(s, scenario);
    source->properties["operator"] = "calibration run";
    source->confs["vehicle_ad"] = TVX_Conf();
    source->diag_data["vehicle_ad"] = TVX_ACQ_Data();
    source->module_trace.emplace_back();
    source->module_trace.back().module_name = "vehicle_ad";
    // A copy of the whole source, because it is replaced in the unit.
    const TVX_Event before = *source;
    auto core = ev_core();
    auto unit = ev_unit(source, ev_chop_conf("1"));
    core->process_tvu(unit.get());
    ASSERT_EQ((*unit)["data"].size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("piece " + std::to_string(k));
        const auto& piece = dynamic_cast<const TVX_Event&>(*(*unit)["data"][k]);
        // Unlike a re-split, chopping keeps the detections, module trace, properties and foreign
        // configurations; this core's configuration is not added.
        EXPECT_EQ(piece.detected_vehicles.size(), before.detected_vehicles.size());
        EXPECT_EQ(piece.detected_vehicles[0].axles.size(), 2u);
        ASSERT_EQ(piece.module_trace.size(), 1u);
        EXPECT_EQ(piece.module_trace[0].module_name, "vehicle_ad");
        EXPECT_EQ(piece.confs.size(), 1u);
        EXPECT_EQ(piece.confs.count("vehicle_ad"), 1u);
        EXPECT_EQ(piece.properties, before.properties);
        // The source's vehicle_ad diagnostics are dropped, and chopping adds no diagnostics of its
        // own.
        EXPECT_TRUE(piece.diag_data.empty());
        EXPECT_EQ(piece.acq_data.samples(), 512u);
        // Piece k starts k * 512 samples in, that is k seconds after ev_start.
        EXPECT_EQ(piece.acq_data.timestamp(0).to_double(),
                  (ev_start + Timestamp(static_cast<double>(k * 512) / ev_rate)).to_double());
    }
}

TEST(TsplitChop, AFailureLeavesTheSourceInTheUnit)
{
    struct Row {
        std::string name;
        Ev_Source source;
        std::string length;
    };
    Ev_Source untimed;
    untimed.n = 2048;
    untimed.timestamps = false;
    Ev_Source timed;
    timed.n = 2048;
    const std::vector<Row> rows = {
        {"source without timestamps", untimed, "1"},
        {"a length below one sample", timed, "0.001"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto core = ev_core();
        TVX_Event* source = ev_event(row.source);
        // A diagnostic block the pieces would drop, so keeping it shows the source was left
        // untouched.
        source->diag_data["vehicle_ad"] = TVX_ACQ_Data();
        auto unit = ev_unit(source, ev_chop_conf(row.length));
        EXPECT_THROW(core->process_tvu(unit.get()), std::out_of_range);
        ASSERT_EQ((*unit)["data"].size(), 1u);
        EXPECT_EQ((*unit)["data"][0], source);
        // Whole, its signals and named blocks included.
        EXPECT_EQ(source->acq_data.samples(), 2048u);
        EXPECT_EQ(source->diag_data.count("vehicle_ad"), 1u);
    }
}

}  // namespace tvx_tsplit_events_test
