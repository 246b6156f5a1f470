#ifndef TVX_TESTS_TVX_VEHICLE_FIXTURES_H
#define TVX_TESTS_TVX_VEHICLE_FIXTURES_H

// Vehicles, vehicle-class files and payload records for the vehicle and
// classification tests.

#include <cstdint>
#include <string>
#include <vector>

#include "support/payload_fixture.h"

#include "tvx/store/tvx_conf.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"

// A payload of 32-bit values and strings as a writer lays it out: before
// every 32-bit value the padding to the next 4-byte boundary, which is
// remembered for fixture::expect_bytes.
class Record {
public:
    Record& u32(uint32_t v)
    {
        align();
        b_.u32(v);
        return *this;
    }
    Record& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Record& f32(float v)
    {
        align();
        b_.f32(v);
        return *this;
    }
    Record& str(const std::string& s)
    {
        u32(static_cast<uint32_t>(s.size()));
        b_.chars(s);
        return *this;
    }
    Record& floats(const std::vector<float>& v)
    {
        u32(static_cast<uint32_t>(v.size()));
        for (float f : v)
            f32(f);
        return *this;
    }
    // Another record behind its length word, as from version 42 on.
    Record& framed(const Record& inner)
    {
        u32(static_cast<uint32_t>(inner.bytes().size()));
        for (std::size_t p : inner.padding())
            padding_.push_back(b_.size() + p);
        for (unsigned char c : inner.bytes())
            b_.u8(c);
        return *this;
    }
    const fixture::Bytes& bytes() const { return b_.bytes(); }
    const std::vector<std::size_t>& padding() const { return padding_; }

private:
    void align()
    {
        while (b_.size() % 4) {
            padding_.push_back(b_.size());
            b_.pad(1);
        }
    }
    fixture::Builder b_;
    std::vector<std::size_t> padding_;
};

// A configuration from the lines of its file.
inline TVX_Conf conf_of(const std::vector<std::string>& lines)
{
    TVX_Conf conf;
    conf.object_lines(lines);
    return conf;
}

inline TVX_Axle axle_at(float time, float velocity, float weight = 0, float rcs = 0)
{
    TVX_Axle a(weight, rcs);
    a.time = time;
    a.velocity = velocity;
    return a;
}

// A vehicle whose axles follow each other at the given spacings (m) at
// 0.04 m per sample, first axle at sample 100.
inline TVX_Vehicle vehicle_with_spacings(const std::vector<float>& spacings,
                                         const std::vector<float>& weights = {})
{
    constexpr float velocity = 0.04f;
    TVX_Vehicle v;
    v.ts = Timestamp(1273149045, 0);
    v.lane = 0;
    float t = 100;
    for (size_t i = 0; i <= spacings.size(); ++i) {
        if (i > 0)
            t += spacings[i - 1] / velocity;
        v.axles.push_back(axle_at(t, velocity, i < weights.size() ? weights[i] : 0.0f));
    }
    return v;
}

// Two-axle classes 10 (1.0 to 3.0 m) and 20 (2.0 to 5.0 m), a three-axle
// class 30 and the single-axle class 5.
inline const std::vector<std::string>& small_scheme()
{
    static const std::vector<std::string> lines = {
        "[classes]",
        "country_code=at",
        "[subclass_10]",
        "category=1",
        "number_of_axles=2",
        "min_axle_distance__m=1.0",
        "max_axle_distance__m=3.0",
        "axle_configuration=1-1",
        "prepend__m=0.5",
        "append__m=1.5",
        "[subclass_20]",
        "category=2",
        "number_of_axles=2",
        "min_axle_distance__m=2.0",
        "max_axle_distance__m=5.0",
        "[subclass_30]",
        "category=3",
        "number_of_axles=3",
        "min_axle_distance__m=2.0,1.0",
        "max_axle_distance__m=6.0,1.75",
        "max_GVW__kN=400",
        "max_axle_weight__kN=1,100;2+3,180",
        "[subclass_5]",
        "category=4",
        "number_of_axles=1",
    };
    return lines;
}

#endif
