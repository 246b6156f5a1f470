/*
 * Checks single and per-lane distributions of shares: averaging by summing matching keys,
 * normalising, turning shares into per-strip factors, reading older payload versions, and the
 * exact bytes of the framed payload read through the object factory. `dist` builds a distribution
 * from a key-to-share map so each case can state its input inline. Averaging is tried both as it
 * succeeds and as it fails, and the failing cases check that the target is left as it was.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/vehicles/tvx_distributions.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/vehicles/tvx_mp_factors.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/vehicles/tvx_strip_channels.h"

namespace tvx_distributions_test {

namespace {

using Shares = std::map<ACE_CDR::ULong, ACE_CDR::Float>;

TVX_Distribution dist(const Shares& s)
{
    TVX_Distribution d;
    d.shares = s;
    return d;
}

// The first average into an empty distribution copies `a`; the second sums key by key (0.2+0.1 =
// 0.3, 0.3+0.1 = 0.4). A differing key set throws unless the second argument is true, which
// replaces the shares with `c`'s instead. An argument of the wrong class also throws.
TEST(Distribution, AveragingSumsMatchingKeys)
{
    TVX_Distribution d;
    const TVX_Distribution a = dist({{1, 0.2f}, {2, 0.3f}});
    const TVX_Distribution b = dist({{1, 0.1f}, {2, 0.1f}});
    d.add_to_average(&a, false);
    EXPECT_EQ(d.shares, a.shares);
    d.add_to_average(&b, false);
    EXPECT_FLOAT_EQ(d.shares[1], 0.3f);
    EXPECT_FLOAT_EQ(d.shares[2], 0.4f);
    const TVX_Distribution c = dist({{1, 0.1f}});
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { d.add_to_average(&c, false); }),
              "TVX_Distribution::add_to_average()");
    d.add_to_average(&c, true);
    EXPECT_EQ(d.shares, c.shares);
    TVX_Distributions wrong;
    EXPECT_THROW(d.add_to_average(&wrong, false), std::invalid_argument);
}

TEST(Distribution, NormalisedAndStripFactors)
{
    // Each share is divided by the total: 1 and 3 of 4 give 0.25 and 0.75. An all-zero
    // distribution comes back as zeros.
    EXPECT_EQ(dist({{1, 1}, {2, 3}}).normalised(), (Shares{{1, 0.25f}, {2, 0.75f}}));
    EXPECT_EQ(dist({{1, 0}}).normalised(), (Shares{{1, 0}}));

    TVX_Strip_Channels strips;
    // Strip weights are percentages of a key's share: strip 0 gets 0.5·100% + 0.5·50% = 0.75,
    // strip 1 gets 0.5·50% = 0.25.
    strips.strips = {{{0, 100}, {1, 50}}, {{1, 50}}};
    const TVX_MP_Factors none;
    const auto f = dist({{0, 0.5f}, {1, 0.5f}}).strip_factors(strips, none);
    // 0.75 and 0.25 before normalising; they already add up to 1.
    ASSERT_EQ(f.size(), 2u);
    EXPECT_FLOAT_EQ(f[0], 0.75f);
    EXPECT_FLOAT_EQ(f[1], 0.25f);

    TVX_MP_Factors mpf;
    // A factor of 2 on key 0 doubles its share, 0.5 to 1.0. Key 1 has no factor and keeps 0.5.
    mpf.factors = {{0, 2.0f}};
    mpf.count = 1;
    mpf.normalise();
    const auto weighted = dist({{0, 0.5f}, {1, 0.5f}}).apply_mp_factors(mpf, false);
    EXPECT_EQ(weighted, (Shares{{0, 1.0f}, {1, 0.5f}}));
}

TEST(Distributions, LanesAveragedAndRowsPerStrip)
{
    TVX_Distributions mine, other;
    mine.distributions[0] = dist({{0, 1}});
    mine.distributions[1] = dist({{0, 1}});
    other.distributions[1] = dist({{0, 2}});
    other.distributions[2] = dist({{5, 1}});
    // Lane 1 sums to 1+2 = 3, lane 0 (absent from `other`) is kept, and lane 2 (absent from
    // `mine`) is copied in.
    mine.add_to_average(&other, false);
    EXPECT_EQ(mine.distributions[0].shares, (Shares{{0, 1}}));
    EXPECT_EQ(mine.distributions[1].shares, (Shares{{0, 3}}));
    EXPECT_EQ(mine.distributions[2].shares, (Shares{{5, 1}}));
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { mine.add_to_average(&mine.distributions[0], false); }),
              "TVX_Distributions::add_to_average()");

    TVX_Strip_Channels strips;
    strips.strips = {{{0, 100}}, {{5, 100}}};
    strips.contributions[0] = {70, 30};
    TVX_Distributions d;
    d.distributions[1] = dist({{5, 1}});
    // `d` has no distribution 0, so row 0 comes from `contributions[0]` (70 of 100 gives 0.7). Row
    // 1 comes from lane 1's key 5, which only strip 1 draws on, giving {0, 1}.
    const auto rows = d.strip_factors(strips, TVX_MP_Factors(), false);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FLOAT_EQ(rows[0][0], 0.7f);
    EXPECT_EQ(rows[1], (std::vector<float>{0.0f, 1.0f}));

    TVX_Distributions missing;
    missing.distributions[0] = dist({{0, 1}});
    // With the third argument true this set gives an empty result rather than an error. Once
    // `contributions` is cleared, false makes the same call throw.
    EXPECT_TRUE(missing.strip_factors(strips, TVX_MP_Factors(), true).empty());
    strips.contributions.clear();
    EXPECT_EQ(thrown_text<std::invalid_argument>(
                  [&] { missing.strip_factors(strips, TVX_MP_Factors(), false); }),
              "TVX_Distributions::strip_factors()");
}

TEST(Distributions, FileNamesAndVersionGates)
{
    TVX_Distributions d;
    d.set_file_name("x/average.dat");
    // Only the extension is swapped for `.dists`; the directory stays.
    EXPECT_EQ(d.file_name(), "x/average.dists");

    // Version 12: one extra word after each map; version 8: no file name.
    TVX_OutputCDR out;
    marshal(out, 1u);          // one lane
    marshal(out, 3u);          // lane 3
    // (no length word: framing starts at version 42)
    marshal(out, 1u);
    marshal(out, 7u);
    marshal(out, 0.5f);
    marshal(out, 0xDEADu);     // dropped by version 12
    marshal(out, std::string("f.dists"));
    TVX_InputCDR in(out);
    TVX_Distributions r;
    // Version 12 reads and drops the extra word after the map. A zero remaining length shows every
    // byte was consumed.
    r.demarshal(in, 12u, false);
    EXPECT_EQ(in.length(), 0u);
    EXPECT_EQ(r.distributions.at(3).shares, (Shares{{7, 0.5f}}));
    EXPECT_EQ(r.stored_file_name, "f.dists");

    TVX_OutputCDR old;
    marshal(old, 0u);
    TVX_InputCDR oin(old);
    TVX_Distributions o;
    // At version 8 the payload is the lane count alone, with no file name after it.
    o.demarshal(oin, 8u, false);
    EXPECT_EQ(oin.length(), 0u);

    TVX_OutputCDR refused;
    marshal(refused, 0u);
    TVX_InputCDR rin(refused);
    TVX_Distribution single;
    // A single distribution refuses version 11 with invalid_argument.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { single.demarshal(rin, 11u, false); }),
              "TVX_Distribution::demarshal()");
}

TEST(Distributions, RoundTripThroughTheFactory)
{
    TVX_Distributions d;
    d.distributions[0] = dist({{1, 0.25f}, {2, 0.75f}});
    d.set_file_name("average.dists");
    TVX_OutputCDR out;
    d.marshal_framed(out);
    TVX_InputCDR in(out);
    std::unique_ptr<TVX_Object> o(tvx_object::factory("dists"));
    // The factory object for "dists" reads the framed bytes at version 50 and restores both shares
    // and file name.
    o->demarshal_framed(in, 50u, false);
    const auto* r = static_cast<TVX_Distributions*>(o.get());
    EXPECT_EQ(r->distributions.at(0).shares, d.distributions.at(0).shares);
    EXPECT_EQ(r->file_name(), "average.dists");
}

TEST(Distributions, AMismatchedLaneLeavesTheAverageUnchanged)
{
    TVX_Distributions average, other;
    average.distributions[0] = dist({{0, 1}});
    average.distributions[1] = dist({{0, 1}});
    other.distributions[0] = dist({{0, 2}});
    other.distributions[1] = dist({{0, 2}, {1, 2}});  // keys differ
    other.distributions[2] = dist({{5, 1}});
    // Lane 0 could have been summed before lane 1 failed, yet both keep their old shares and lane
    // 2 is not added. A failed average changes nothing.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { average.add_to_average(&other, false); }),
              "TVX_Distribution::add_to_average()");
    ASSERT_EQ(average.distributions.size(), 2u);
    EXPECT_EQ(average.distributions[0].shares, (Shares{{0, 1}}));
    EXPECT_EQ(average.distributions[1].shares, (Shares{{0, 1}}));
}

TEST(Distributions, PayloadLayout)
{
    using fixture::Builder;
    using fixture::Bytes;
    // lane 2: {1: 0.25, 4: 0.75}, file name "average.dists"
    const Bytes dist_payload =
        Builder().u32(2).u32(1).f32(0.25f).u32(4).f32(0.75f).bytes();  // 20 bytes
    // Version 50 layout: lane count, lane key, byte length of the distribution (20 = a count word
    // plus two 8-byte key/share pairs), the distribution, then the length-prefixed file name.
    // Marshalling again must give the same bytes.
    Bytes payload = Builder().u32(1).u32(2).u32(20).bytes();
    payload.insert(payload.end(), dist_payload.begin(), dist_payload.end());
    const Bytes name = Builder().u32(13).chars("average.dists").bytes();
    payload.insert(payload.end(), name.begin(), name.end());

    const auto d = fixture::read_as<TVX_Distributions>("dists", fixture::framed(payload), 50);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->distributions.at(2).shares, (Shares{{1, 0.25f}, {4, 0.75f}}));
    EXPECT_EQ(d->file_name(), "average.dists");
    fixture::expect_bytes(fixture::payload_of(*d), payload);
    fixture::expect_bytes(fixture::payload_of(d->distributions.at(2)), dist_payload);

    // 16777217 is one above 2^24; a length word that large is refused before anything is read.
    const Bytes oversize = Builder().u32(16777217u).bytes();
    TVX_InputCDR in = fixture::input_of(oversize);
    TVX_Distribution one;
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { one.demarshal(in, 50u, false); }),
              "Demarshalled length exceeds limit");
}

}  // namespace

}  // namespace tvx_distributions_test
