#ifndef TVX_TESTS_TVX_VEHICLE_FILE_FIXTURES_H
#define TVX_TESTS_TVX_VEHICLE_FILE_FIXTURES_H

// Vehicles for the NTVD and vehicle XML tests: the vehicle behind the
// hand-written fixture lines, and random vehicles for round trips.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/convert.h"
#include "utils/float_view.h"
#include "utils/timestamp.h"
#include "utils/timestamp_transform.h"

inline Timestamp at(const std::string& text) { return Timestamp(text, "-"); }

// A float as every vehicle text writes it (six significant digits).
inline std::string F6(const float& value) { return Convert::float2str(value, 6); }

// Two values that agree to the six significant digits of the texts (for
// figures derived from text values, such as an rcs share).
inline void expect_near6(const float& read, const float& written)
{
    EXPECT_NEAR(read, written, 6e-6 * std::max(std::fabs(read), std::fabs(written)) + 1e-30)
        << F6(read) << " vs " << F6(written);
}

// Floats that agree to the six significant digits of the texts.
inline void expect_same_floats6(Float_View read, Float_View written)
{
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(F6(read[i]), F6(written[i])) << i;
}

// The fields both text forms carry, compared at the precision of their
// texts: axles come back with the corrected weight and the rcs share only.
inline void expect_text_fields(const TVX_Vehicle& read, const TVX_Vehicle& written)
{
    EXPECT_EQ(read.ts.msec_key(), written.ts.msec_key());
    EXPECT_EQ(read.trace, written.trace.empty() ? std::set<unsigned>{0} : written.trace);
    EXPECT_EQ(read.flags, written.flags);
    EXPECT_EQ(read.lane, written.lane);
    EXPECT_EQ(F6(read.v), F6(std::fabs(written.v)));
    EXPECT_EQ(read.subclass, written.subclass);
    EXPECT_EQ(read.axle_groups, written.axle_groups);
    ASSERT_EQ(read.axles.size(), written.axles.size());
    for (size_t i = 0; i < read.axles.size(); ++i) {
        EXPECT_EQ(F6(read.axles[i].corrected_weight), F6(written.axles[i].corrected_weight));
        expect_near6(read.axles[i].rcs, written.rcs_sum() / static_cast<float>(written.axles.size()));
        EXPECT_EQ(read.axles[i].time, 0.0f);
        EXPECT_EQ(read.axles[i].offset, 0.0f);
        EXPECT_EQ(read.axles[i].velocity, 0.0f);
    }
    expect_same_floats6(read.spacings, written.spacings);
    expect_same_floats6(read.strips, written.strips);
    EXPECT_EQ(F6(read.T), F6(written.T));
}

inline TVX_Axle file_axle(float corrected, float basic, float rcs)
{
    TVX_Axle a(corrected, rcs);
    a.basic_weight = basic;
    a.time = 120.5f;  // none of these three is carried by a text form
    a.offset = 1.5f;
    a.velocity = 0.04f;
    return a;
}

// The vehicle of the fixture lines: 2010-05-06 12:30:45.123 in lane 2 (one-
// based), its event at 12:30:40.003, three axles of 51, 72 and 61.5 kN.
inline TVX_Vehicle file_vehicle()
{
    TVX_Vehicle v;
    v.ts = at("2010-05-06-12-30-45-123");
    v.event_ts = encrypt_timestamp(at("2010-05-06-12-30-40-003"));
    v.site = "A1";
    v.trace = {0, 3};
    v.flags = 0x00C00200;
    v.lane = 1;
    v.v = -22.5f;
    v.subclass = 61;
    v.axle_groups = "12";
    v.axles = {file_axle(51, 50, 0.3f), file_axle(72, 70, 0.3f), file_axle(61.5f, 60, 0.3f)};
    v.spacings = {2.4f, 0.4f};
    v.T = 12.5f;
    v.strips = {1.5f, 2.5f};
    v.category = 3;
    v.axle_configuration = "1-1";
    v.prepend = 0.5f;
    v.append = 1.0f;
    v.opmodule = "kmweigh";
    v.temps = {1, 2, 3, 4, 5, 6};
    v.Tidx = 2;
    v.group_overloads = {{{0, 1}, {180.0f, 12.5f}}};
    v.gvw_overload = {400.0f, 13.0f};
    v.opapp = "X";  // the writer's application name is written instead
    v.acf = 1.01f;
    v.set_tz_bias(-3600);
    v.daf = 1.1f;
    return v;
}

// A vehicle with random figures at a distinct time (`index` seconds after a
// base time), its event 0 to 59.999 s earlier.  Texts come from `charset`.
inline TVX_Vehicle random_vehicle(std::mt19937& rng, const unsigned& index,
                                  const std::string& charset)
{
    auto uniform = [&rng](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    auto below = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
    auto text = [&](unsigned max_length) {
        std::string s;
        for (unsigned k = below(max_length + 1); k > 0; --k)
            s += charset[below(static_cast<unsigned>(charset.size()))];
        return s;
    };

    TVX_Vehicle v;
    v.ts = Timestamp(1273149045 + static_cast<int32_t>(index), static_cast<int32_t>(below(1000)) * 1000);
    v.event_ts = encrypt_timestamp(v.ts - Timestamp(static_cast<int32_t>(below(60)),
                                                    static_cast<int32_t>(below(1000)) * 1000));
    v.site = text(12);
    for (unsigned k = below(4); k > 0; --k)
        v.trace.insert(below(20));
    v.flags = static_cast<uint32_t>(rng());
    v.lane = static_cast<int32_t>(below(6));
    v.v = uniform(-45, 45);
    v.subclass = below(200);
    v.axle_groups = text(5);
    const unsigned n = 1 + below(9);
    for (unsigned i = 0; i < n; ++i) {
        v.axles.push_back(file_axle(uniform(-5, 150), uniform(-5, 150), uniform(0, 2)));
        if (i > 0)
            v.spacings.push_back(uniform(0.5f, 12));
    }
    v.T = uniform(-30, 50);
    for (unsigned k = below(5); k > 0; --k)
        v.strips.push_back(uniform(0, 400));
    v.category = below(10);
    v.axle_configuration = text(8);
    v.prepend = uniform(0, 3);
    v.append = uniform(0, 3);
    v.opmodule = text(8);
    for (float& t : v.temps)
        t = below(3) == 0 ? -273.0f : uniform(-30, 60);
    v.Tidx = below(6);
    for (unsigned k = below(3); k > 0; --k) {
        std::set<unsigned> group;
        for (unsigned j = 1 + below(3); j > 0; --j)
            group.insert(below(n));
        v.group_overloads.insert({group, {uniform(50, 300), uniform(0, 50)}});
    }
    v.gvw_overload = {uniform(100, 600), uniform(0, 80)};
    v.acf = below(2) ? 0.0f : uniform(0.8f, 1.2f);
    v.daf = below(2) ? 0.0f : uniform(1, 1.5f);
    v.set_tz_bias(below(2) ? 86400 : static_cast<int32_t>(below(25)) * 3600 - 43200);
    return v;
}

#endif
