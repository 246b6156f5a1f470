// The level-histogram core "autosplit", run through the core factory on a
// temporary site: its configuration, what each block adds to its
// histograms, and the files it writes at the end of each period.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "support/event_synth.h"
#include "support/largest_allocation.h"
#include "support/payload_fixture.h"
#include "tvx/test_files.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/convert.h"
#include "workers/tvx_autosplit_core.h"
#include "workers/tvx_core_factory.h"

namespace tvx_autosplit_core_test {

namespace {

using namespace event_synth;
using Lines = std::vector<std::string>;
using Bins = std::map<unsigned, unsigned>;

// Tests the histogram core that the factory builds under the name "autosplit". Each test loads a
// configuration through a unit, feeds the core synthetic acquisition blocks whose segment levels
// are known, and checks the histograms, messages and period files that result. The helpers build
// blocks from level channels, recompute a segment's value from its samples, and read written files
// back as lines. The fixture points the file store at a fresh temporary site. Table-driven tests
// call SetUp again for each row, so no row can pass counts or files on to the next.
const std::string autosplit_load = "autosplit:1; tolvex_d; TVX_Autosplit_Core::load_conf()";
// Expected when load_conf rejects a configuration; the tests pair it with a true second field in
// Unit_Messages and a core that reports itself unconfigured.
const Message_Row autosplit_refused{128, autosplit_load, "Missing or invalid value in conf"};
// Only a warning: the rest of the configuration still loads, and the expected messages carry a
// false second field.
const Message_Row autosplit_no_percentiles{
    128, autosplit_load, "Missing or invalid value 'global:percentiles' in conf, won't generate pdc.txt"};
// Expected when a block arrives before any configuration has been accepted.
const Message_Row autosplit_not_loaded{128, "autosplit:1; tolvex_d; TVX_Autosplit_Core::process_tvu()",
                                       "Conf not loaded"};

// Segment s of a channel: `level` with a ripple of +-`ripple` about it.
struct Segment {
    // Centre value of the segment; the mean of each even/odd pair of samples equals it.
    float level;
    // Half the swing: even samples sit at level - ripple and odd ones at level + ripple, so the
    // difference over a whole segment is 2 x ripple.
    float ripple;
};

// A channel whose samples are its segments of `n` samples one after the
// other (the last one repeated to the end), with its offsets.
struct Level_Channel {
    // Indexed by i / n; samples past the last segment reuse the last one.
    std::vector<Segment> segments;
    // Sample index to offset; the default gives every sample 0.25, so a level of 0.265 is 0.015
    // above it.
    std::map<unsigned int, float> offsets = {{0, 0.25f}};
    // Samples per Segment, independent of the core's n; tests set both to the same value so that
    // each core segment covers exactly one Segment.
    unsigned n = 512;
};

// Example: with n = 128, i = 300 falls in segment 2 and, being even, gives that level minus its
// ripple; the clamp lets a short segment list cover any sample count.
float level_sample(const Level_Channel& c, const size_t& i)
{
    const Segment& s = c.segments[std::min(i / c.n, c.segments.size() - 1)];
    return (i % 2) ? s.level + s.ripple : s.level - s.ripple;
}

// One analogue channel per Level_Channel, in order, so channels[0] is the one configured as ch=1;
// `samples` and `rate` are set independently, so a block can be shorter or longer than one second.
TVX_ACQ_Data level_block(const std::vector<Level_Channel>& channels, const uint32_t& samples = 512,
                         const uint32_t& rate = 512)
{
    Block spec;
    spec.rate = rate;
    spec.samples = samples;
    for (const Level_Channel& c : channels) {
        Block_Channel ch;
        // The lambda holds its own copy of the channel, so the generator stays valid after
        // `channels` is gone.
        ch.at = [c](size_t i) { return level_sample(c, i); };
        ch.offsets = c.offsets;
        spec.analogue.push_back(ch);
    }
    return make_block(spec);
}

// What one segment of the block's channel must add: its level in extended
// precision, as written into the block, less the offset given.
float expected_value(const TVX_ACQ_Data& block, const unsigned& channel, const std::string& mode,
                     const size_t& first, const size_t& n, const float& offset)
{
    const std::vector<float>& v = block.analogue_channel(channel).values();
    // The sum is kept in long double so the mean is not rounded sample by sample; hi and lo stay
    // float, as the samples are.
    long double sum = 0.0L;
    float hi = v[first], lo = v[first];
    for (size_t i = first; i < first + n; ++i) {
        sum += v[i];
        hi = std::max(hi, v[i]);
        lo = std::min(lo, v[i]);
    }
    // A difference is max minus min over the segment and ignores the offset, e.g. level 0.265 with
    // ripple 0.001 gives 0.002.
    if (mode == "dif")
        return static_cast<float>(static_cast<long double>(hi) - lo);
    // Any mode other than avg and dif is taken as max; the offset is subtracted in long double
    // before a single rounding to float, e.g. 0.266 - 0.25 gives about 0.016.
    return static_cast<float>((mode == "avg" ? sum / n : static_cast<long double>(hi)) - offset);
}

// Lines are returned without their '\n'; an empty file gives no lines, and a trailing fragment
// without '\n' fails the test and is left out.
std::vector<std::string> file_lines(const std::string& path)
{
    std::vector<std::string> lines;
    const std::string bytes = file_bytes(path);
    size_t from = 0;
    while (from < bytes.size()) {
        const size_t end = bytes.find('\n', from);
        if (end == std::string::npos) {
            ADD_FAILURE() << path << ": last line without its end";
            break;
        }
        lines.push_back(bytes.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// The cma tree holds the pnt text with every '.' turned into ',', e.g. "0.01\t20" becomes
// "0,01\t20"; the copy is taken by value and returned.
Lines with_commas(Lines lines)
{
    for (std::string& l : lines)
        for (char& c : l)
            if (c == '.')
                c = ',';
    return lines;
}

class AutosplitCore : public ::testing::Test {
protected:
    // Also between the rows of a table: a fresh core on an empty site.
    void SetUp() override
    {
        // Removes every file from earlier cases, so no table row sees another row's period files.
        std::filesystem::remove_all(tmp.path() + "/sites");
        TVX_FS::set_data_root(tmp.path() + "/sites");
        TVX_FS::set_site("s1");
        // A new core on each call, so the configuration, the counts and block_count all start from
        // nothing.
        core.reset(tvx_core::factory("autosplit", "autosplit:1", "tolvex_d"));
        // A failing assertion here returns only from SetUp; the cast in autosplit() relies on this
        // check having passed.
        ASSERT_NE(dynamic_cast<TVX_Autosplit_Core*>(core.get()), nullptr);
    }

    TVX_Autosplit_Core& autosplit() { return dynamic_cast<TVX_Autosplit_Core&>(*core); }

    // Runs a unit carrying `data` (may be null) and, when given, the
    // configuration; returns its messages.
    Unit_Messages run(TVX_Object* data, const Lines& conf = {})
    {
        // The configuration goes in under the name the core loads; the Units test shows that a
        // configuration under another name is ignored.
        std::vector<TVX_Object*> confs;
        if (!conf.empty())
            confs.push_back(conf_object("../conf/autosplit.conf", conf));
        auto unit = make_unit(data, confs);
        // process_tvu is expected to return 0 for every unit, refused configurations included;
        // outcomes show only in the messages.
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        return messages_of(*unit);
    }

    // The site's directory of one variant, scale and parameter path.
    std::string dir(const std::string& variant, const std::string& scale, const std::string& path) const
    {
        // Layout: data root, site, usr/histogram, then variant (pnt or cma), scale (lin or log)
        // and the parameters' path.
        return tmp.path() + "/sites/s1/usr/histogram/" + variant + "/" + scale + "/" + path + "/";
    }
    // Tests expect this root to be absent until a period ends.
    bool any_files() const { return std::filesystem::exists(tmp.path() + "/sites/s1/usr/histogram"); }

    // The three files of one parameter path in the "pnt" tree against the
    // expected lines, and the "cma" tree against the same with commas.
    void expect_files(const std::string& path, const std::string& k, const Lines& lin, const Lines& log,
                      const Lines& mdc, const Lines& pdc)
    {
        SCOPED_TRACE(path + " period " + k);
        // Four trees in all: pnt and cma, each with a lin and a log scale; mdc.txt and pdc.txt are
        // expected to be identical in both scales.
        for (const std::string variant : {"pnt", "cma"}) {
            const bool comma = variant == "cma";
            for (const std::string scale : {"lin", "log"}) {
                SCOPED_TRACE(variant + "/" + scale);
                const std::string d = dir(variant, scale, path);
                const Lines& txt = scale == "lin" ? lin : log;
                // k.txt holds one period's histogram, while mdc.txt and pdc.txt gather one line
                // for each period so far.
                EXPECT_EQ(file_lines(d + k + ".txt"), comma ? with_commas(txt) : txt);
                EXPECT_EQ(file_lines(d + "mdc.txt"), comma ? with_commas(mdc) : mdc);
                EXPECT_EQ(file_lines(d + "pdc.txt"), comma ? with_commas(pdc) : pdc);
            }
        }
    }

    // Root of the temporary sites; every path the tests check lies under it.
    Temp_Dir tmp;
    // Held as the base type the factory returns; autosplit() casts it to reach the histogram
    // accessors.
    std::unique_ptr<TVX_Core_Base> core;
};

TEST(AutosplitParameters, PathAndOrder)
{
    // Fields in order: mode, ch, dt__min, n, dV__mV, smooth; the path puts ch last even though it
    // is the second field.
    const TVX_Histogram_Parameters p{"avg", 1, 5, 512, 10, 3};
    // Numbers are zero-padded to two or three digits ("05min", "010mV"), and wider numbers keep
    // all their digits.
    EXPECT_EQ(p.path(), "avg/05min/512sam/010mV/sm03/ch01");
    EXPECT_EQ((TVX_Histogram_Parameters{"max", 123, 120, 4096, 2500, 100}).path(),
              "max/120min/4096sam/2500mV/sm100/ch123");
    EXPECT_EQ((TVX_Histogram_Parameters{"dif", 0, 0, 0, 0, 0}).path(), "dif/00min/000sam/000mV/sm00/ch00");

    // Each field decides only when all before it are equal.
    const std::vector<TVX_Histogram_Parameters> ascending = {
        {"avg", 1, 9, 9, 9, 9}, {"avg", 2, 1, 1, 1, 1}, {"avg", 2, 2, 1, 1, 1}, {"avg", 2, 2, 2, 1, 1},
        {"avg", 2, 2, 2, 2, 1}, {"avg", 2, 2, 2, 2, 2}, {"dif", 1, 1, 1, 1, 1}, {"max", 0, 0, 0, 0, 0},
    };
    // All 64 ordered pairs are checked: no element is below itself, and the comparison follows
    // field order rather than path order, so ch 1 with every later field at 9 is still below ch 2
    // with 1s, and "dif" is below "max" whatever follows.
    for (size_t i = 0; i < ascending.size(); ++i)
        for (size_t j = 0; j < ascending.size(); ++j)
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
}

TEST_F(AutosplitCore, Configuration)
{
    // Without a mode key this loads as configured but makes no histogram.
    const Lines base = {"[global]", "ch=1", "dt__min=1", "n=512", "dV__mV=10", "smooth=0"};
    // The base with the given "key=value" lines in place of its own.
    const auto with = [&base](const std::vector<std::string>& lines) {
        Lines out;
        for (const std::string& b : base) {
            bool replaced = false;
            for (const std::string& l : lines)
                replaced = replaced || b.substr(0, b.find('=') + 1) == l.substr(0, l.find('=') + 1);
            if (!replaced)
                out.push_back(b);
        }
        out.insert(out.end(), lines.begin(), lines.end());
        return out;
    };
    struct Case {
        const char* what;
        Lines conf;
        std::vector<Message_Row> rows;
        std::vector<TVX_Histogram_Parameters> keys;  // when configured
        // Each histogram's width in the same order as keys: dV__mV in volts, so 10 mV gives 0.01.
        std::vector<float> widths;
    };
    // Expected keys are listed in map order. "avg dif,avg" shows that spaces and commas both
    // separate values and that a repeated value counts once: 2 modes x 2 channels x 2 widths = 8.
    // An empty mode or an empty smooth loads with no message but, like a missing mode, makes no
    // histogram.
    const std::vector<Case> cases = {
        {"every combination, repeated values once",
         with({"mode=avg dif,avg", "ch=2,1,2", "dV__mV=10,25"}),
         {},
         {{"avg", 1, 1, 512, 10, 0}, {"avg", 1, 1, 512, 25, 0}, {"avg", 2, 1, 512, 10, 0}, {"avg", 2, 1, 512, 25, 0},
          {"dif", 1, 1, 512, 10, 0}, {"dif", 1, 1, 512, 25, 0}, {"dif", 2, 1, 512, 10, 0}, {"dif", 2, 1, 512, 25, 0}},
         {0.01f, 0.025f, 0.01f, 0.025f, 0.01f, 0.025f, 0.01f, 0.025f}},
        {"the widths in double, stored as float", with({"mode=max", "dV__mV=1,3,7"}), {},
         {{"max", 1, 1, 512, 1, 0}, {"max", 1, 1, 512, 3, 0}, {"max", 1, 1, 512, 7, 0}},
         {static_cast<float>(1 * 0.001), static_cast<float>(3 * 0.001), static_cast<float>(7 * 0.001)}},
        {"no mode: nothing to collect", base, {}, {}, {}},
        {"an empty mode", with({"mode="}), {}, {}, {}},
        {"an empty smooth", with({"mode=avg", "smooth="}), {}, {}, {}},
        {"an unknown mode", with({"mode=avg,mean"}), {autosplit_refused}, {}, {}},
        {"a mode in capitals", with({"mode=AVG"}), {autosplit_refused}, {}, {}},
        {"ch missing", {"[global]", "mode=avg", "dt__min=1", "n=512", "dV__mV=10", "smooth=0"},
         {autosplit_refused}, {}, {}},
        {"n not a number", with({"mode=avg", "n=512s"}), {autosplit_refused}, {}, {}},
        {"a negative dV__mV", with({"mode=avg", "dV__mV=-10"}), {autosplit_refused}, {}, {}},
        {"dt__min of 0", with({"mode=avg", "dt__min=1,0"}), {autosplit_refused}, {}, {}},
        {"n of 0", with({"mode=avg", "n=0"}), {autosplit_refused}, {}, {}},
        {"dV__mV of 0", with({"mode=dif", "dV__mV=0"}), {autosplit_refused}, {}, {}},
        {"a smooth beyond an int", with({"mode=avg", "smooth=2147483648"}), {autosplit_refused}, {}, {}},
        {"a bad percentile is only a warning", with({"mode=avg", "percentiles=50,x"}), {autosplit_no_percentiles},
         {{"avg", 1, 1, 512, 10, 0}}, {0.01f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Only a refusal sets the second field; the percentile warning leaves it false and the
        // core configured.
        const bool refused = !c.rows.empty() && c.rows[0] == autosplit_refused;
        EXPECT_EQ(run(nullptr, c.conf), (Unit_Messages{c.rows, refused}));
        EXPECT_EQ(autosplit().configured(), !refused);
        std::vector<TVX_Histogram_Parameters> keys;
        std::vector<float> widths;
        // histograms() iterates sorted by the parameters' operator<, which is why the expected
        // keys above are sorted.
        for (const auto& [p, h] : autosplit().histograms()) {
            keys.push_back(p);
            widths.push_back(h.width());
        }
        ASSERT_EQ(keys.size(), c.keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(keys[i].path(), c.keys[i].path());
        // Floats must match exactly: the second case expects the product computed in double and
        // then narrowed, e.g. static_cast<float>(3 * 0.001).
        EXPECT_EQ(widths, c.widths);
        // A refused load leaves nothing loaded, so even a block without channels is answered with
        // the not-loaded message.
        if (refused) {
            EXPECT_EQ(run(new TVX_ACQ_Data(level_block({})), {}), (Unit_Messages{{autosplit_not_loaded}, true}));
        }
    }
}

// The lists multiply: a configuration of a few hundred bytes must not make
// millions of histograms.  The limit counts repeated values too.
TEST_F(AutosplitCore, CombinationsAboveTheLimitAreRefusedBeforeAnyIsMade)
{
    // Builds "key=1,2,...,count", e.g. list("n", 3) gives "n=1,2,3".
    const auto list = [](const std::string& key, const unsigned& count) {
        std::string line = key + "=";
        for (unsigned v = 1; v <= count; ++v)
            line += (v > 1 ? "," : "") + Convert::unsigned2str(v);
        return line;
    };
    // Pins the limit that the counts below are chosen against.
    static_assert(TVX_Autosplit_Core::max_combinations == 4096);
    // 16 x 4 x 4 x 4 x 4: the most one configuration may make.
    EXPECT_EQ(run(nullptr, {"[global]", "mode=avg", list("ch", 16), list("dt__min", 4), list("n", 4),
                            list("dV__mV", 4), list("smooth", 4)}),
              Unit_Messages{});
    // 16 x 4 x 4 x 4 x 4 = 4096, exactly the limit, is accepted and made in full.
    EXPECT_EQ(autosplit().histograms().size(), 4096u);

    struct Case {
        const char* what;
        Lines conf;
    };
    // 17 x 241 = 4097 is one over; 20^5 is 3.2 million; mode=avg,avg doubles the accepted 4096 to
    // 8192, although only 4096 are distinct.
    const std::vector<Case> cases = {
        {"one above the limit", {"[global]", "mode=avg", list("ch", 17), "dt__min=1", "n=512", "dV__mV=10",
                                 list("smooth", 241)}},
        {"five lists of twenty", {"[global]", "mode=avg", list("ch", 20), list("dt__min", 20), list("n", 20),
                                  list("dV__mV", 20), list("smooth", 20)}},
        {"one value repeated", {"[global]", "mode=avg,avg", list("ch", 16), list("dt__min", 4), list("n", 4),
                                list("dV__mV", 4), list("smooth", 4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // A good configuration is loaded first, so the refusal must also drop its histogram and
        // the configured state.
        ASSERT_EQ(run(nullptr, {"[global]", "mode=avg", "ch=1", "dt__min=1", "n=512", "dV__mV=10", "smooth=0"}),
                  Unit_Messages{});
        std::vector<TVX_Object*> confs = {conf_object("../conf/autosplit.conf", c.conf)};
        auto unit = make_unit(nullptr, confs);
        // Totals the bytes allocated while the over-limit configuration is processed.
        const size_t bytes = alloc_watch::total_during([&] { core->process_tvu(unit.get()); });
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{{autosplit_refused}, true}));
        EXPECT_FALSE(autosplit().configured());
        EXPECT_TRUE(autosplit().histograms().empty());
        // The lists and the message, not a histogram per combination.
        EXPECT_LT(bytes, size_t{256} * 1024);
    }
}

// A refused percentiles value keeps the list in force.
TEST_F(AutosplitCore, PercentilesKeepTheirLastGoodList)
{
    const Lines conf = {"[global]", "mode=avg", "ch=1", "dt__min=1", "n=512", "dV__mV=10", "smooth=0"};
    Lines first = conf;
    // Values may be separated by a comma, a space or both.
    first.push_back("percentiles=5, 50 95");
    EXPECT_EQ(run(nullptr, first), Unit_Messages{});
    EXPECT_EQ(autosplit().percentile_list(), (std::vector<float>{5.0f, 50.0f, 95.0f}));
    Lines second = conf;
    // One non-number refuses the whole value; this is only a warning, with a false second field,
    // and the rest still loads.
    second.push_back("percentiles=5,fifty");
    EXPECT_EQ(run(nullptr, second), (Unit_Messages{{autosplit_no_percentiles}, false}));
    EXPECT_TRUE(autosplit().configured());
    EXPECT_EQ(autosplit().percentile_list(), (std::vector<float>{5.0f, 50.0f, 95.0f}));
    // A configuration without the key empties the list; only a refused value keeps the old one.
    EXPECT_EQ(run(nullptr, conf), Unit_Messages{});
    EXPECT_TRUE(autosplit().percentile_list().empty());
}

// What one block adds to each histogram: the bins counted, by parameter
// path, checked against the values the test writes into the block.
TEST_F(AutosplitCore, SegmentsOfABlock)
{
    // The histogram most cases check: avg, 60 minutes, 128 samples, 10 mV, no smoothing, channel
    // 1.
    const std::string avg128 = "avg/60min/128sam/010mV/sm00/ch01";
    struct Case {
        const char* what;
        Lines keys;  // after [global] and dt__min=60, dV__mV=10, smooth=0
        TVX_ACQ_Data block;
        std::map<std::string, Bins> bins;  // of every histogram of the case
    };
    // A level channel of segments of n samples, with the offset 0.25 from sample 0 unless other
    // offsets are given.
    const auto ch = [](std::vector<Segment> segments, unsigned n, std::map<unsigned int, float> offsets = {{0, 0.25f}}) {
        Level_Channel c;
        c.segments = std::move(segments);
        c.n = n;
        c.offsets = std::move(offsets);
        return c;
    };
    // Levels 0.015, 0.045, 0.065 and 0.025 above the offset 0.25.
    const Level_Channel four = ch({{0.265f, 0.001f}, {0.295f, 0.001f}, {0.315f, 0.001f}, {0.275f, 0.001f}}, 128);
    // With a width of 0.01 the four levels land in bins 1, 4, 6 and 2, their maxima (0.001 higher)
    // in the same bins, and every difference of 0.002 in bin 0.
    Level_Channel no_offsets = four;
    // Cleared, the channel has no offset at all.
    no_offsets.offsets.clear();
    TVX_ACQ_Data invalid = level_block({four, four});
    // A single invalid sample, number 3, inside the first segment of channel 1.
    invalid.analogue_channel(0).invalid_intervals() = Intervals<unsigned int>(Intrvl<unsigned int>(3, 3));
    TVX_ACQ_Data disabled = level_block({four, four});
    disabled.analogue_channel(0).set_disabled(true);

    // Blocks are 512 samples at the default rate of 512 unless stated otherwise; n = 128 cuts such
    // a block into four segments, and n = 512 gives one segment whose 0.285 - 0.25 = 0.035 lands
    // in bin 3.
    const std::vector<Case> cases = {
        {"n = 128: four values a block", {"mode=avg,dif,max", "ch=1", "n=128"}, level_block({four}),
         {{avg128, {{1, 1}, {4, 1}, {6, 1}, {2, 1}}},
          {"dif/60min/128sam/010mV/sm00/ch01", {{0, 4}}},
          {"max/60min/128sam/010mV/sm00/ch01", {{1, 1}, {4, 1}, {6, 1}, {2, 1}}}}},
        {"n = 512: one value", {"mode=avg", "ch=1", "n=512"}, level_block({ch({{0.285f, 0.002f}}, 512)}),
         {{"avg/60min/512sam/010mV/sm00/ch01", {{3, 1}}}}},
        {"two seconds of samples: only the first second", {"mode=avg", "ch=1", "n=128"},
         level_block({ch({{0.265f, 0.001f}, {0.265f, 0.001f}, {0.265f, 0.001f}, {0.265f, 0.001f}, {0.315f, 0.001f}},
                         128)},
                     1024),
         {{avg128, {{1, 4}}}}},
        {"n beyond the rate: no segment", {"mode=avg", "ch=1", "n=1024"}, level_block({four}, 1024),
         {{"avg/60min/1024sam/010mV/sm00/ch01", {}}}},
        {"a block shorter than its rate: whole segments only", {"mode=avg", "ch=1", "n=128"},
         level_block({four}, 300), {{avg128, {{1, 1}, {4, 1}}}}},
        {"levels below the offset are not counted, differences are",
         {"mode=avg,dif,max", "ch=1", "n=128"},
         // avg -0.05, -0.05, 0.055, 0.015; dif 0.002, 0.125, 0.002, 0.045;
         // max -0.049, 0.0125, 0.056, 0.0375
         level_block({ch({{0.2f, 0.001f}, {0.2f, 0.0625f}, {0.305f, 0.001f}, {0.265f, 0.0225f}}, 128)}),
         {{avg128, {{5, 1}, {1, 1}}},
          {"dif/60min/128sam/010mV/sm00/ch01", {{0, 2}, {12, 1}, {4, 1}}},
          {"max/60min/128sam/010mV/sm00/ch01", {{1, 1}, {5, 1}, {3, 1}}}}},
        {"an offset entry inside a segment is the segment's",
         {"mode=avg", "ch=1", "n=128"},
         level_block({ch({{0.265f, 0.001f}, {0.265f, 0.001f}, {0.265f, 0.001f}, {0.265f, 0.001f}}, 128,
                         {{0, 0.25f}, {200, 0.2f}, {384, 0.24f}})}),
         // 0.015, 0.065 (0.2 from sample 200 on), 0.065, 0.025
         {{avg128, {{1, 1}, {6, 2}, {2, 1}}}}},
        {"channels without offsets, with invalid samples, disabled, missing",
         {"mode=avg", "ch=0,1,2,3", "n=128"}, level_block({no_offsets, four}),
         {{"avg/60min/128sam/010mV/sm00/ch00", {}},
          {avg128, {}},
          {"avg/60min/128sam/010mV/sm00/ch02", {{1, 1}, {4, 1}, {6, 1}, {2, 1}}},
          {"avg/60min/128sam/010mV/sm00/ch03", {}}}},
        {"invalid samples", {"mode=avg", "ch=1,2", "n=128"}, invalid,
         {{avg128, {}}, {"avg/60min/128sam/010mV/sm00/ch02", {{1, 1}, {4, 1}, {6, 1}, {2, 1}}}}},
        {"a disabled channel", {"mode=avg", "ch=1,2", "n=128"}, disabled,
         {{avg128, {}}, {"avg/60min/128sam/010mV/sm00/ch02", {{1, 1}, {4, 1}, {6, 1}, {2, 1}}}}},
    };
    // Only the first rate's worth of samples is cut, so a 1024-sample block at rate 512 counts
    // four segments at 0.015 and never reaches the 0.315 one. A 300-sample block yields two whole
    // segments and drops the last 44 samples, and an n above the rate leaves the histogram empty.
    // Negative avg and max values are dropped, while differences are never negative and always
    // count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // A period of an hour, so a single block cannot end it and write files.
        Lines conf = {"[global]", "dt__min=60", "dV__mV=10", "smooth=0"};
        conf.insert(conf.end(), c.keys.begin(), c.keys.end());
        ASSERT_EQ(run(nullptr, conf), Unit_Messages{});
        // With offsets at 0, 200 and 384, the segment at 128..255 is expected to use 0.2, the
        // entry that takes effect inside it, giving 0.065 and bin 6. A channel without offsets, a
        // missing one (ch=0 or ch=3 here), a disabled one, or one with any invalid sample adds
        // nothing for the block, not even from its clean segments.
        EXPECT_EQ(run(new TVX_ACQ_Data(c.block)), Unit_Messages{});
        // Exactly one block is processed, whatever it added.
        EXPECT_EQ(autosplit().block_count(), 1u);
        std::map<std::string, Bins> got;
        for (const auto& [p, h] : autosplit().histograms())
            got[p.path()] = Bins(h.bins().begin(), h.bins().end());
        EXPECT_EQ(got, c.bins);
    }
}

// The bins above are written by hand; here every segment's value is also
// recomputed from the samples and binned the way the level's definition
// says, on a block whose levels sit near bin edges.
TEST_F(AutosplitCore, ValuesAgreeWithTheirDefinition)
{
    std::vector<Segment> segments;
    for (int s = 0; s < 16; ++s)
        segments.push_back({0.25f + 0.0099f * static_cast<float>(s), 0.0003f * static_cast<float>(s % 5)});
    Level_Channel c;
    c.segments = segments;
    c.n = 64;
    // Offset changes of 0.0001 at 256 and 700 shift levels across bin edges; 700 falls inside the
    // segment 640..703.
    c.offsets = {{0, 0.25f}, {256, 0.2499f}, {700, 0.2501f}};
    // 1024 samples at rate 1024 make sixteen segments of 64.
    const TVX_ACQ_Data block = level_block({c}, 1024, 1024);
    ASSERT_EQ(run(nullptr, {"[global]", "mode=avg,dif,max", "ch=1", "dt__min=60", "n=64", "dV__mV=1", "smooth=0"}),
              Unit_Messages{});
    ASSERT_EQ(run(new TVX_ACQ_Data(block)), Unit_Messages{});
    for (const auto& [p, h] : autosplit().histograms()) {
        SCOPED_TRACE(p.mode);
        Bins want;
        for (size_t first = 0; first + 64 <= 1024; first += 64) {
            // The segment's offset is taken from the slice of its own 64 samples.
            const float offset = block.analogue_channel(0).slice(first, first + 63).value_in_map(0);
            const float v = expected_value(block, 0, p.mode, first, 64, offset);
            // Negative values are left out, as the core leaves them; a width of 1 mV is 0.001, so
            // 0.0099 goes to bin 9.
            if (v >= 0.0f)
                ++want[static_cast<unsigned>(std::trunc(v / 0.001f))];
        }
        EXPECT_EQ(Bins(h.bins().begin(), h.bins().end()), want);
    }
}

// Sixty one-second blocks make a period of one minute: the files of every
// histogram in all four trees, then a second period from empty counts.
TEST_F(AutosplitCore, PeriodFiles)
{
    // 2 modes x 2 channels x 2 smooth widths = 8 histograms; 512-sample blocks at rate 512 last
    // one second each, so with dt__min=1 the 60th block ends the period.
    ASSERT_EQ(run(nullptr, {"[global]", "mode=avg,dif", "ch=1,2", "dt__min=1", "n=512", "dV__mV=10", "smooth=0,1",
                            "percentiles=25,90"}),
              Unit_Messages{});
    ASSERT_EQ(autosplit().histograms().size(), 8u);
    // Channel 1: 20 blocks at 0.015 above its offset with a ripple of 0.002,
    // then 40 at 0.035 with a ripple of 0.0125.  Channel 2 climbs through
    // seven levels above its offset of -0.1.
    const auto block_of = [](const int& k) {
        Level_Channel one;
        // Channel 1's avg goes to bin 1 for 20 blocks and bin 3 for 40; its dif (2 x ripple) goes
        // to bin 0 at 0.004 and bin 2 at 0.025.
        one.segments = {k < 20 ? Segment{0.265f, 0.002f} : Segment{0.285f, 0.0125f}};
        Level_Channel two;
        // k % 7 cycles channel 2 from 0.005 to 0.065 above its offset of -0.1.
        two.segments = {{-0.1f + 0.005f + 0.01f * static_cast<float>(k % 7), 0.001f}};
        two.offsets = {{0, -0.1f}};
        return level_block({one, two});
    };
    // The test's own histograms, by parameter path.
    std::map<std::string, TVX_Histogram> mine;
    // The expected counts are gathered before each block runs, from the same samples and offset,
    // into bin trunc(v / 0.01).
    for (int k = 0; k < 60; ++k) {
        const TVX_ACQ_Data block = block_of(k);
        for (const auto& [p, h] : autosplit().histograms()) {
            // Channels are numbered from 1, analogue indices from 0.
            const float offset = block.analogue_channel(p.ch - 1).value_in_map(0);
            const float v = expected_value(block, p.ch - 1, p.mode, 0, 512, offset);
            auto it = mine.try_emplace(p.path(), TVX_Histogram(0.01f)).first;
            ++it->second.bins()[static_cast<unsigned>(std::trunc(v / 0.01f))];
        }
        // No file may exist until the period's last block.
        EXPECT_FALSE(any_files()) << "before block " << k + 1;
        ASSERT_EQ(run(new TVX_ACQ_Data(block)), Unit_Messages{});
    }

    // Written out by hand for channel 1.
    expect_files("avg/01min/512sam/010mV/sm00/ch01", "001", {"0\t0", "0.01\t20", "0.02\t0", "0.03\t40"},
                 {"0\t0", "0.01\t1.30103", "0.02\t0", "0.03\t1.60206"}, {"001\t0.02\t0\t0.03"},
                 {"001\t0.03\t0.04"});
    // A lin line is a bin's lower edge and its count, from bin 0 to the highest bin; smooth=1
    // smooths the counts, hence 6.66667. The log scale is log10 of each written count, with 0 for
    // an empty bin: log10(20) = 1.30103 and log10(6.66667) = 0.823909. pdc holds the 25th and 90th
    // percentiles.
    expect_files("avg/01min/512sam/010mV/sm01/ch01", "001",
                 {"0\t6.66667", "0.01\t6.66667", "0.02\t20", "0.03\t26.6667"},
                 {"0\t0.823909", "0.01\t0.823909", "0.02\t1.30103", "0.03\t1.42597"}, {"001\t0\t0.01\t0.03"},
                 {"001\t0.03\t0.04"});
    // Differences span bins 0 to 2 only; the mdc line holds the three values that valley() returns
    // for the histogram's smooth width.
    expect_files("dif/01min/512sam/010mV/sm00/ch01", "001", {"0\t20", "0.01\t0", "0.02\t40"},
                 {"0\t1.30103", "0.01\t0", "0.02\t1.60206"}, {"001\t0.01\t0\t0.02"}, {"001\t0.02\t0.03"});
    // Every histogram against the test's own counts.
    for (const auto& [p, h] : autosplit().histograms()) {
        const TVX_Histogram& m = mine.at(p.path());
        // The histogram's smooth value is also the width its files are written with.
        const int w = static_cast<int>(p.smooth);
        std::string mdc = "001", pdc = "001\t";
        // An mdc line is the period number followed by the valley values, tab-separated, each
        // formatted by float2str with 6.
        for (const float& v : m.valley(w))
            mdc += "\t" + Convert::float2str(v, 6);
        const std::vector<float> pct = m.percentiles({25.0f, 90.0f});
        pdc += Convert::float2str(pct[0], 6) + "\t" + Convert::float2str(pct[1], 6);
        // text_lines(false, ...) gives the linear lines and text_lines(true, ...) the log ones.
        expect_files(p.path(), "001", m.text_lines(false, false, w), m.text_lines(true, false, w), {mdc}, {pdc});
        // Emptied for the next period.
        EXPECT_TRUE(h.bins().empty());
        // Emptying keeps the width, so the next period bins the same way.
        EXPECT_EQ(h.width(), 0.01f);
    }

    // The second period: all of channel 1 at 0.015.
    for (int k = 0; k < 60; ++k)
        ASSERT_EQ(run(new TVX_ACQ_Data(block_of(0))), Unit_Messages{});
    // block_count keeps running across periods; only the bins are reset.
    EXPECT_EQ(autosplit().block_count(), 120u);
    const std::string d = dir("pnt", "lin", "avg/01min/512sam/010mV/sm00/ch01");
    EXPECT_EQ(file_lines(d + "001.txt"), (Lines{"0\t0", "0.01\t20", "0.02\t0", "0.03\t40"}));
    // The second period goes to 002.txt while 001.txt stays, and mdc.txt and pdc.txt each gain a
    // line; 60 blocks at 0.015 put 60 in bin 1, and log10(60) = 1.77815.
    EXPECT_EQ(file_lines(d + "002.txt"), (Lines{"0\t0", "0.01\t60"}));
    EXPECT_EQ(file_lines(d + "mdc.txt"), (Lines{"001\t0.02\t0\t0.03", "002\t0\t0\t0"}));
    EXPECT_EQ(file_lines(d + "pdc.txt"), (Lines{"001\t0.03\t0.04", "002\t0.02\t0.02"}));
    EXPECT_EQ(file_lines(dir("cma", "log", "avg/01min/512sam/010mV/sm00/ch01") + "002.txt"),
              (Lines{"0\t0", "0,01\t1,77815"}));
}

// A period without counts writes an empty file and zero levels; after a
// refused percentiles value the pdc lines hold only the period.
TEST_F(AutosplitCore, EmptyPeriod)
{
    // With 25,90 an empty period writes zero percentiles; with a refused value, and no earlier
    // good list on the fresh core, the pdc line holds only the period and a tab.
    for (const auto& [percentiles, pdc] : {std::pair<std::string, std::string>{"25,90", "001\t0\t0"},
                                           std::pair<std::string, std::string>{"25,ninety", "001\t"}}) {
        SCOPED_TRACE(percentiles);
        SetUp();
        // The load's messages are not checked, since the second variant gives the percentile
        // warning.
        run(nullptr, {"[global]", "mode=max", "ch=1", "dt__min=1", "n=512", "dV__mV=10", "smooth=2",
                      "percentiles=" + percentiles});
        // Maxima of 0.21 lie below the offset of 0.25, so nothing is counted.
        Level_Channel below;
        below.segments = {{0.2f, 0.01f}};
        for (int k = 0; k < 60; ++k)
            ASSERT_EQ(run(new TVX_ACQ_Data(level_block({below}))), Unit_Messages{});
        const std::string path = "max/01min/512sam/010mV/sm02/ch01";
        // Zero bytes, not even a newline, in all four trees.
        for (const std::string variant : {"pnt", "cma"})
            for (const std::string scale : {"lin", "log"})
                EXPECT_EQ(file_bytes(dir(variant, scale, path) + "001.txt"), "");
        // file_lines of an empty file is empty, so the lin and log expectations are empty too.
        expect_files(path, "001", {}, {}, {"001\t0\t0\t0"}, {pdc});
    }
}

// A reload in the middle of a period drops the partial counts and counts
// the period from the reload.
TEST_F(AutosplitCore, ReloadRestartsThePeriod)
{
    const Lines conf = {"[global]", "mode=avg", "ch=1", "dt__min=1", "n=512", "dV__mV=10", "smooth=0"};
    Level_Channel low, high;
    low.segments = {{0.265f, 0.001f}};
    high.segments = {{0.285f, 0.001f}};
    run(nullptr, conf);
    // Half a period at 0.015, which the reload below must discard.
    for (int k = 0; k < 30; ++k)
        run(new TVX_ACQ_Data(level_block({low})));
    // The configuration and the first block of the new count in one unit.
    EXPECT_EQ(run(new TVX_ACQ_Data(level_block({high})), conf), Unit_Messages{});
    // The count restarts at the reload, and the configuration is applied before the unit's own
    // block, which is counted first.
    EXPECT_EQ(autosplit().block_count(), 1u);
    for (int k = 1; k < 59; ++k)
        run(new TVX_ACQ_Data(level_block({high})));
    // 59 blocks since the reload: the period has not ended yet.
    EXPECT_FALSE(any_files());
    run(new TVX_ACQ_Data(level_block({high})));
    // Only the high level: 0.035 in bin 3 with all 60 counts; there is no percentiles key, so the
    // pdc line is just the period.
    expect_files("avg/01min/512sam/010mV/sm00/ch01", "001", {"0\t0", "0.01\t0", "0.02\t0", "0.03\t60"},
                 {"0\t0", "0.01\t0", "0.02\t0", "0.03\t1.77815"}, {"001\t0\t0\t0"}, {"001\t"});
}

// An empty smooth key loads without a message and collects nothing; the
// blocks are still counted.
TEST_F(AutosplitCore, EmptySmoothCollectsNothing)
{
    EXPECT_EQ(run(nullptr, {"[global]", "mode=avg", "ch=1", "dt__min=1", "n=512", "dV__mV=10", "smooth="}),
              Unit_Messages{});
    EXPECT_TRUE(autosplit().configured());
    Level_Channel c;
    c.segments = {{0.265f, 0.001f}};
    for (int k = 0; k < 60; ++k)
        EXPECT_EQ(run(new TVX_ACQ_Data(level_block({c}))), Unit_Messages{});
    EXPECT_EQ(autosplit().block_count(), 60u);
    EXPECT_TRUE(autosplit().histograms().empty());
    // A full period passes without any file or directory being written.
    EXPECT_FALSE(any_files());
}

// Which units feed the histograms and which are answered.
TEST_F(AutosplitCore, Units)
{
    Level_Channel c;
    c.segments = {{0.265f, 0.001f}};
    const TVX_ACQ_Data block = level_block({c});
    const Lines conf = {"[global]", "mode=avg", "ch=1", "dt__min=1", "n=512", "dV__mV=10", "smooth=0"};

    // A block before any configuration gets the not-loaded message.
    EXPECT_EQ(run(new TVX_ACQ_Data(block)), (Unit_Messages{{autosplit_not_loaded}, true}));
    // A unit with neither data nor configuration gives no message.
    EXPECT_EQ(run(nullptr), Unit_Messages{});
    // A claimed unit of this name gives no message and does not load the configuration it carries.
    EXPECT_EQ(run(new core_test::Claimed("msg_flush_after_replay"), conf), Unit_Messages{});
    EXPECT_FALSE(autosplit().configured());
    // The vehicle unit counts no block, yet its configuration is loaded: the event below is binned
    // without another one.
    EXPECT_EQ(run(new TVX_Vehicle, conf), Unit_Messages{});
    EXPECT_EQ(autosplit().block_count(), 0u);

    // An event feeds its block and stays as it was.
    TVX_Event* event = new TVX_Event(make_event(block, Scenario{}));
    // The payload is compared before and after to show that the core leaves the data unchanged.
    const auto before = fixture::payload_of(*event);
    auto unit = make_unit(event);
    core->process_tvu(unit.get());
    EXPECT_EQ(messages_of(*unit), Unit_Messages{});
    EXPECT_EQ(fixture::payload_of(*unit->data()), before);
    EXPECT_EQ(autosplit().block_count(), 1u);
    // begin() is the only histogram: avg for channel 1.
    EXPECT_EQ(autosplit().histograms().begin()->second.bins(), (std::map<ACE_CDR::ULong, ACE_CDR::ULong>{{1, 1}}));

    // A block likewise; a configuration of another name is ignored.
    std::vector<TVX_Object*> confs = {conf_object("autosplit2.conf", {"[global]"})};
    auto second = make_unit(new TVX_ACQ_Data(block), confs);
    const auto block_before = fixture::payload_of(*second->data());
    core->process_tvu(second.get());
    EXPECT_EQ(messages_of(*second), Unit_Messages{});
    EXPECT_EQ(fixture::payload_of(*second->data()), block_before);
    EXPECT_EQ(autosplit().block_count(), 2u);
}

}  // namespace

}  // namespace tvx_autosplit_core_test
