/*
 * Checks three tables loaded from configuration: TVX_Strip_Channels (channel shares per strip and
 * contributions per lane), TVX_MP_Factors (per-channel factors scaled by an overall value) and
 * TVX_MP_Time_Factors (per-channel values interpolated over dates). Each is filled from a TVX_Conf
 * parsed from text lines. Each is then checked for the values it derives, the errors it raises,
 * its marshalled layout and a CDR round trip. The last test reads the same tables from files of a
 * temporary site through the conf_store cache.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "test_files.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/store/tvx_conf_store.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/vehicles/tvx_mp_factors.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/vehicles/tvx_strip_channels.h"

namespace tvx_strip_mp_test {

namespace {

// Parses the lines as a configuration file would be parsed, so each test can state its input
// inline.
TVX_Conf conf_of(const std::vector<std::string>& lines)
{
    TVX_Conf c;
    c.object_lines(lines);
    return c;
}

TEST(StripChannels, LoadsStripsAndContributions)
{
    TVX_Strip_Channels s;
    // Channels are 1-based in the file and 0-based in the table; a bare number takes 100 percent,
    // and p%c gives channel c the share p.
    s.load_conf(conf_of({"[global]", "number_of_strips=3", "channels_strip1=1, 2",
                         "channels_strip2=25%7, 75%8", "channels_strip3=3, 3, 40%5%9",
                         "contribution_lane1=60, 30, 10", "contribution_lane4=50, 25, 25",
                         "contribution_lane5=50, 25, 25", "contribution_lane2=60, 30, 9",
                         "contribution_lane3=100, 0"}));
    ASSERT_EQ(s.strips.size(), 3u);
    EXPECT_EQ(s.strips[0], (TVX_Single_Strip_Channels{{0, 100}, {1, 100}}));
    EXPECT_EQ(s.strips[1], (TVX_Single_Strip_Channels{{6, 25}, {7, 75}}));
    // Strip 3 lists channel 3 twice, which leaves one entry, and 40%5%9 gives channel 5 the share
    // 40, ignoring the extra field.
    EXPECT_EQ(s.strips[2], (TVX_Single_Strip_Channels{{2, 100}, {4, 40}}));
    // Only lanes 1 and 4 remain, stored as 0 and 3. Lane 2 adds up to 99 and lane 5 lies beyond
    // strips + 1. Lane 3 is dropped as well, although its values add up to 100.
    EXPECT_EQ(s.contributions, (std::map<unsigned, std::vector<unsigned>>{
                                   {0, {60, 30, 10}}, {3, {50, 25, 25}}}));

    TVX_Strip_Channels none;
    // Zero strips and an empty contribution list load without error and leave both tables empty.
    none.load_conf(conf_of({"[global]", "number_of_strips=0", "contribution_lane1="}));
    EXPECT_TRUE(none.strips.empty());
    EXPECT_TRUE(none.contributions.empty());
}

TEST(StripChannels, BadInput)
{
    TVX_Strip_Channels s;
    // A file without number_of_strips is refused.
    EXPECT_THROW(s.load_conf(conf_of({"[global]"})), std::invalid_argument);
    EXPECT_THROW(s.load_conf(conf_of({"[global]", "number_of_strips=1", "channels_strip1=x"})),
                 std::invalid_argument);
    // Channel 0 would wrap to 4294967295: refused.
    EXPECT_THROW(s.load_conf(conf_of({"[global]", "number_of_strips=1", "channels_strip1=50%0"})),
                 std::invalid_argument);
}

TEST(StripChannels, PayloadRoundTripKeepsFirstRepeatedChannel)
{
    TVX_OutputCDR out;
    // strips: 1 strip with pairs (4, 40), (4, 99); contributions: lane 2 -> {100}
    for (uint32_t w : {1u, 2u, 4u, 40u, 4u, 99u, 1u, 2u, 1u, 100u})
        marshal(out, w);
    TVX_InputCDR in(out);
    TVX_Strip_Channels s;
    s.demarshal(in, 50u, false);
    ASSERT_EQ(s.strips.size(), 1u);
    // Of the two entries for channel 4, the first, 40, is kept.
    EXPECT_EQ(s.strips[0], (TVX_Single_Strip_Channels{{4, 40}}));
    EXPECT_EQ(s.contributions.at(2), std::vector<unsigned>{100});
    // strip_channels is not a factory class name, so the factory throws.
    EXPECT_THROW(delete tvx_object::factory("strip_channels"), std::runtime_error);
}

TEST(MpFactors, CountsAndOverall)
{
    // count is the highest channel listed in [factors]. overall is count divided by the sum of the
    // factors of channels 0 to count - 1, a missing channel counting as 1. factor(c) is the stored
    // factor, or 1, times overall.
    struct Case {
        std::vector<std::string> factors;
        unsigned count;
        float overall;
        std::vector<std::pair<unsigned, float>> at;
    };
    // Case 1: 1.5 + 1 + 0.5 = 3 over count 3 gives overall 1. Case 2: 1 + 0.5 = 1.5 gives 2 / 1.5,
    // so channel 1 is 0.5 * 2 / 1.5. Case 3 lists no channel, so count is 0 and overall 1.
    const Case cases[] = {
        {{"ch1_factor=1.5", "ch3_factor=0.5"}, 3, 1.0f, {{0, 1.5f}, {1, 1.0f}, {2, 0.5f}}},
        {{"ch2_factor=0.5"}, 2, 2.0f / 1.5f, {{0, 2.0f / 1.5f}, {1, 1.0f / 1.5f}}},
        {{"other=3"}, 0, 1.0f, {{0, 1.0f}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = {"[global]", "number_of_channels=4", "[factors]"};
        lines.insert(lines.end(), c.factors.begin(), c.factors.end());
        TVX_MP_Factors f;
        f.load_conf(conf_of(lines));
        EXPECT_EQ(f.count, c.count);
        EXPECT_FLOAT_EQ(f.overall, c.overall);
        for (const auto& [channel, value] : c.at)
            EXPECT_FLOAT_EQ(f.factor(channel), value) << channel;
    }
}

TEST(MpFactors, BadInputAndRoundTrip)
{
    TVX_MP_Factors f;
    // number_of_channels is required, channel 0 is refused since channels start at 1, and a value
    // must be a number.
    EXPECT_THROW(f.load_conf(conf_of({"[factors]", "ch1_factor=2"})), std::invalid_argument);
    EXPECT_THROW(f.load_conf(conf_of({"[global]", "number_of_channels=2", "[factors]",
                                      "ch0_factor=2"})),
                 std::invalid_argument);
    EXPECT_THROW(f.load_conf(conf_of({"[global]", "number_of_channels=2", "[factors]",
                                      "ch1_factor=x"})),
                 std::invalid_argument);

    f.load_conf(conf_of({"[global]", "number_of_channels=2", "[factors]", "ch2_factor=0.5"}));
    TVX_OutputCDR out;
    f.marshal_framed(out);
    TVX_InputCDR in(out);
    // mpf is the factory name, and the framed form carries factors, count and overall.
    std::unique_ptr<TVX_Object> o(tvx_object::factory("mpf"));
    o->demarshal_framed(in, 50u, false);
    const auto* r = static_cast<TVX_MP_Factors*>(o.get());
    EXPECT_EQ(r->factors, f.factors);
    EXPECT_EQ(r->count, 2u);
    EXPECT_FLOAT_EQ(r->overall, f.overall);
}

TEST(MpTimeFactors, InterpolatedAndExtrapolatedByDate)
{
    TVX_MP_Time_Factors t;
    // ch1_f gives channel 0 the values 1 and 2 at the two dates.
    t.conf(conf_of({"[global]", "datestamps=2012-01-01, 2013-01-01", "[factors]", "ch1_f=1, 2"}));
    // 2012-07-02 is halfway through the leap year 2012, so the value is 1.5 and the factor its
    // inverse, 1 / 1.5.
    EXPECT_NEAR(t.factor(0, Timestamp("2012-07-02", "-")), 1.0f / 1.5f, 1e-4);
    // Past the last date the line goes on: 2014-01-02 is 366 days after 2013-01-01, one more step
    // of 1, so the value is 3 and the factor 1 / 3.
    EXPECT_NEAR(t.factor(0, Timestamp("2014-01-02", "-")), 1.0f / 3.0f, 1e-4);
    // A channel without an entry has the factor 1.
    EXPECT_EQ(t.factor(1, Timestamp("2012-07-02", "-")), 1.0f);

    // After a transfer the factors are still evaluated at their dates.
    TVX_OutputCDR out;
    t.marshal_framed(out);
    TVX_InputCDR in(out);
    TVX_MP_Time_Factors r;
    r.demarshal_framed(in, 50u, false);
    EXPECT_NEAR(r.factor(0, Timestamp("2012-07-02", "-")), 1.0f / 1.5f, 1e-4);
}

TEST(MpTimeFactors, BadInput)
{
    TVX_MP_Time_Factors t;
    const std::string who = "TVX_MP_Factors::conf()";
    // Fewer than two dates, or a value count that differs from the date count, throws with the
    // same text; dates may be separated by blanks as well as commas.
    EXPECT_EQ(thrown_text<std::invalid_argument>(
                  [&] { t.conf(conf_of({"[global]", "datestamps=2012-01-01"})); }),
              who);
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] {
                  t.conf(conf_of({"[global]", "datestamps=2012-01-01 2013-01-01", "[factors]",
                                  "ch1_f=1"}));
              }),
              who);
    EXPECT_THROW(t.conf(conf_of({"[global]", "datestamps=2012-01-01 2013-01-01", "[factors]",
                                 "ch0_f=1 2"})),
                 std::invalid_argument);
    EXPECT_THROW(t.conf(conf_of({"[factors]", "ch1_f=1 2"})), std::invalid_argument);
}

using fixture::Builder;
using fixture::Bytes;

TEST(StripChannels, ContributionKeysOutsideTheRulesAreSkipped)
{
    TVX_Strip_Channels s;
    s.load_conf(conf_of({"[global]", "number_of_strips=2", "contribution_lane0=50, 50",
                         "contribution_lane1=60, 30", "contribution_lane2=4294967295, 101",
                         "contribution_lane3=50, 50", "contribution_lane4=50, 50"}));
    // lane 0 is never taken, 60 + 30 is not 100, and neither is a sum that
    // only wraps round to it; lane 3 is the last one (strips + 1)
    EXPECT_EQ(s.contributions, (std::map<unsigned, std::vector<unsigned>>{{2, {50, 50}}}));
}

TEST(StripChannels, PayloadLayout)
{
    // strips {0: 100, 1: 100} and {2: 50}; lane 0 -> (70, 30)
    const Bytes payload = Builder()
                              .u32(2)
                              .u32(2).u32(0).u32(100).u32(1).u32(100)
                              .u32(1).u32(2).u32(50)
                              .u32(1).u32(0).u32(2).u32(70).u32(30)
                              .bytes();
    TVX_Strip_Channels s;
    s.load_conf(conf_of({"[global]", "number_of_strips=2", "channels_strip1=1, 2",
                         "channels_strip2=50%3", "contribution_lane1=70, 30"}));
    fixture::expect_bytes(fixture::payload_of(s), payload);
}

TEST(MpFactors, PayloadLayout)
{
    // factors {1: 0.5}, count 2, overall 2 / (2 - 0.5)
    const Bytes payload =
        Builder().u32(1).u32(1).f32(0.5f).u32(2).f32(2.0f / 1.5f).bytes();
    TVX_MP_Factors f;
    f.load_conf(conf_of({"[global]", "number_of_channels=9", "[factors]", "ch2_factor=0.5"}));
    fixture::expect_bytes(fixture::payload_of(f), payload);
    const auto r = fixture::read_as<TVX_MP_Factors>("mpf", fixture::framed(payload), 50);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, 2u);
    EXPECT_EQ(r->overall, 2.0f / 1.5f);
}

TEST(MpTimeFactors, PayloadLayout)
{
    // channel 0: x = 2012-01-01 and 2013-01-01 in seconds, y = (1, 2), type 0
    const float x0 = 1325376000.0f, x1 = 1356998400.0f;
    const float inf = std::numeric_limits<float>::infinity();
    // The values of each channel are a nested payload of 11 words, 44 bytes.
    const Bytes vector_payload = Builder()
                                     .f32(1.0f).f32(x0)            // step, start
                                     .u32(2).f32(1.0f).f32(2.0f)   // y
                                     .u32(2).f32(x0).f32(x1)       // x
                                     .u32(0).f32(inf).f32(inf)     // type, end slopes
                                     .bytes();                     // 44 bytes
    // Channel count 1, channel 0 and the length of the nested payload.
    Bytes payload = Builder().u32(1).u32(0).u32(44).bytes();
    payload.insert(payload.end(), vector_payload.begin(), vector_payload.end());

    TVX_MP_Time_Factors t;
    t.conf(conf_of({"[global]", "datestamps=2012-01-01, 2013-01-01", "[factors]", "ch1_f=1, 2"}));
    fixture::expect_bytes(fixture::payload_of(t), payload);

    // A channel count of 16777217 is refused.
    const Bytes oversize = Builder().u32(16777217u).bytes();
    TVX_InputCDR in = fixture::input_of(oversize);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { t.demarshal(in, 50u, false); }),
              "Demarshalled length exceeds limit");
}

// The weighing cores take the three tables from the site's configuration
// files as the cache holds them.
TEST(StripAndMpTables, LoadedFromTheSiteThroughTheCache)
{
    Temp_Dir tmp;
    // The data root and site decide where the files below must sit for the cache to find them.
    TVX_FS::set_data_root(tmp / "sites");
    TVX_FS::set_site("s1");
    put_file(tmp / "sites/s1/conf/strips.conf",
             "[global]\nnumber_of_strips=1\nchannels_strip1=25%7, 75%8\n");
    put_file(tmp / "sites/s1/conf/mp_factors.conf",
             "[global]\nnumber_of_channels=2\n[factors]\nch2_factor=0.5\n");
    put_file(tmp / "sites/s1/conf/mp_time_factors.conf",
             "[global]\ndatestamps=2012-01-01, 2013-01-01\n[factors]\nch1_f=1, 2\n");
    // The cache is cleared here and at the end, so entries from other tests neither satisfy nor
    // outlast this one.
    conf_store::clear();
    // reload fills the cache from the site's files that match the pattern, as TVX_Conf objects.
    conf_store::reload("/conf#.*\\.(conf)", TVX_Conf());
    // Throws when a name is absent or not a TVX_Conf, instead of dereferencing a null pointer.
    const auto cached = [](const std::string& name) -> const TVX_Conf& {
        const auto* c = dynamic_cast<const TVX_Conf*>(conf_store::get(name));
        if (!c)
            throw std::runtime_error("not cached: " + name);
        return *c;
    };

    TVX_Strip_Channels strips;
    strips.load_conf(cached(conf_keys::FILE_STRIPS_CONF));
    EXPECT_EQ(strips.strips, (std::vector<TVX_Single_Strip_Channels>{{{6, 25}, {7, 75}}}));
    TVX_MP_Factors mpf;
    mpf.load_conf(cached(conf_keys::FILE_MP_FACTORS_CONF));
    // 0.5 times the overall value 2 / 1.5, as in the inline tests.
    EXPECT_FLOAT_EQ(mpf.factor(1), 0.5f * 2.0f / 1.5f);
    TVX_MP_Time_Factors mptf;
    mptf.conf(cached(conf_keys::FILE_MP_TIME_FACTORS_CONF));
    EXPECT_NEAR(mptf.factor(0, Timestamp("2012-07-02", "-")), 1.0f / 1.5f, 1e-4);
    conf_store::clear();
}

}  // namespace

}  // namespace tvx_strip_mp_test
