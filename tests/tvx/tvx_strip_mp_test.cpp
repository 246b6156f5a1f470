#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/thrown.h"
#include "tvx/tvx_conf.h"
#include "tvx/tvx_marshal_demarshal.h"
#include "tvx/tvx_mp_factors.h"
#include "tvx/tvx_object_factory.h"
#include "tvx/tvx_strip_channels.h"

namespace {

TVX_Conf conf_of(const std::vector<std::string>& lines)
{
    TVX_Conf c;
    c.object_lines(lines);
    return c;
}

TEST(StripChannels, LoadsStripsAndContributions)
{
    TVX_Strip_Channels s;
    s.load_conf(conf_of({"[global]", "number_of_strips=3", "channels_strip1=1, 2",
                         "channels_strip2=25%7, 75%8", "channels_strip3=3, 3, 40%5%9",
                         "contribution_lane1=60, 30, 10", "contribution_lane4=50, 25, 25",
                         "contribution_lane5=50, 25, 25", "contribution_lane2=60, 30, 9",
                         "contribution_lane3=100, 0"}));
    ASSERT_EQ(s.strips.size(), 3u);
    EXPECT_EQ(s.strips[0], (TVX_Single_Strip_Channels{{0, 100}, {1, 100}}));
    EXPECT_EQ(s.strips[1], (TVX_Single_Strip_Channels{{6, 25}, {7, 75}}));
    EXPECT_EQ(s.strips[2], (TVX_Single_Strip_Channels{{2, 100}, {4, 40}}));
    EXPECT_EQ(s.contributions, (std::map<unsigned, std::vector<unsigned>>{
                                   {0, {60, 30, 10}}, {3, {50, 25, 25}}}));

    TVX_Strip_Channels none;
    none.load_conf(conf_of({"[global]", "number_of_strips=0", "contribution_lane1="}));
    EXPECT_TRUE(none.strips.empty());
    EXPECT_TRUE(none.contributions.empty());
}

TEST(StripChannels, BadInput)
{
    TVX_Strip_Channels s;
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
    EXPECT_EQ(s.strips[0], (TVX_Single_Strip_Channels{{4, 40}}));
    EXPECT_EQ(s.contributions.at(2), std::vector<unsigned>{100});
    EXPECT_THROW(delete tvx_object::factory("strip_channels"), std::runtime_error);
}

TEST(MpFactors, CountsAndOverall)
{
    struct Case {
        std::vector<std::string> factors;
        unsigned count;
        float overall;
        std::vector<std::pair<unsigned, float>> at;
    };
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
    t.conf(conf_of({"[global]", "datestamps=2012-01-01, 2013-01-01", "[factors]", "ch1_f=1, 2"}));
    EXPECT_NEAR(t.factor(0, Timestamp("2012-07-02", "-")), 1.0f / 1.5f, 1e-4);
    EXPECT_NEAR(t.factor(0, Timestamp("2014-01-02", "-")), 1.0f / 3.0f, 1e-4);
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

}  // namespace
