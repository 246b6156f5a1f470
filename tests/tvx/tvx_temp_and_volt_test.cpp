/*
 * Checks a store of temperature readings T1 to T5 and Ti and one voltage reading Ub. It covers the
 * values given for unset names, the rejection of any other name, and the text form in Celsius or
 * Fahrenheit. It also checks the payload byte layout and how reading a stream fills the stored map
 * or leaves it alone.
 */
#include <gtest/gtest.h>

#include <memory>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/signals/tvx_temp_and_volt.h"

namespace tvx_temp_and_volt_test {

namespace {

using fixture::Builder;

TEST(TempAndVolt, UnsetReadingsAndNameChecks)
{
    TVX_Temp_And_Volt tv;
    // An unset temperature reads as -273 and an unset voltage as 0, though nothing is stored yet.
    EXPECT_EQ(tv.temp("T3"), -273.0f);
    EXPECT_EQ(tv.temp("Ti"), -273.0f);
    EXPECT_EQ(tv.volt("Ub"), 0.0f);

    // Names must match exactly, including case and a trailing space, and temperature and voltage
    // names are not interchangeable. Each refusal carries the signature of the method that refused
    // the name.
    for (const char* bad : {"T6", "T0", "t1", "Ub", "", "T1 "})
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { tv.temp(bad); }),
                  "float temp(const std::string&) const")
            << bad;
    for (const char* bad : {"ub", "T1", "U"})
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { tv.volt(bad); }),
                  "float volt(const std::string&) const")
            << bad;
    for (const char* bad : {"T6", "ub", "V"})
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { tv.set(bad, 1.0f); }),
                  "void set(const std::string&, const float&)")
            << bad;
    // The refused set() calls stored nothing.
    EXPECT_TRUE(tv.readings().empty());

    tv.set("Ub", 12.8f);
    EXPECT_EQ(tv.volt("Ub"), 12.8f);
    tv.set("Ti", 1.0f);
    // A second set() of the same name overwrites the first.
    tv.set("Ti", 2.0f);
    EXPECT_EQ(tv.temp("Ti"), 2.0f);
}

TEST(TempAndVolt, TextInTheRequestedUnit)
{
    TVX_Temp_And_Volt tv;
    tv.set("T1", 20.5f);
    // Every known name is listed in a fixed order, with unset ones at their fallback values.
    EXPECT_EQ(tv.text("C"), "T1=20.5 T2=-273 T3=-273 T4=-273 T5=-273 Ti=-273 Ub=0");
    tv.set("Ub", 12.345f);
    tv.set("Ti", 0.0f);
    // Fahrenheit is C*1.8+32, so 20.5 gives 68.9, -273 gives -459.4 and 0 gives 32. The voltage is
    // not converted and shows as 12.35.
    EXPECT_EQ(tv.text("F"), "T1=68.9 T2=-459.4 T3=-459.4 T4=-459.4 T5=-459.4 Ti=32 Ub=12.35");
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { tv.text("K"); }), "Unknown units");
    // Measured readings only: none of the missing ones, nor a stored -273.
    EXPECT_EQ(tv.text("C", true), "T1=20.5 Ti=0 Ub=12.35");
    tv.set("T2", -273.0f);
    EXPECT_EQ(tv.text("C", true), "T1=20.5 Ti=0 Ub=12.35");
    EXPECT_EQ(TVX_Temp_And_Volt().text("C", true), "");
    TVX_Temp_And_Volt temperature_only;
    temperature_only.set("T3", 4.0f);
    EXPECT_EQ(temperature_only.text("C", true), "T3=4");
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { tv.text("m"); }), "Unknown units");
}

TEST(TempAndVolt, PayloadInByteWiseNameOrder)
{
    TVX_Temp_And_Volt tv;
    tv.set("Ub", 12.8f);
    tv.set("T1", 20.5f);
    // The payload is a count, then each name as its length, its bytes and two pad bytes, then its
    // value. Offsets 10, 11, 22 and 23 given below are those pad bytes.
    const auto expected = Builder()
                              .u32(2)
                              .u32(2).chars("T1").pad(2).f32(20.5f)  // "T" before "U"
                              .u32(2).chars("Ub").pad(2).f32(12.8f)
                              .bytes();
    fixture::expect_bytes(fixture::payload_of(tv), expected, {10, 11, 22, 23});
    // Readers from version 42 on take the payload inside a length frame, while version 20 reads it
    // bare.
    for (unsigned version : {20u, 50u}) {
        auto r = fixture::read_as<TVX_Temp_And_Volt>(
            "tempandvolt", version >= 42 ? fixture::framed(expected) : expected, version);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->readings(), tv.readings());
    }

    // the map takes any name from the stream; a repeated one keeps the later value
    const auto odd = Builder()
                         .u32(3)
                         .u32(1).chars("x").pad(3).f32(1.0f)
                         .u32(2).chars("T2").pad(2).f32(5.0f)
                         .u32(2).chars("T2").pad(2).f32(6.0f)
                         .bytes();
    // Version 41 reads the payload without a frame.
    auto r = fixture::read_as<TVX_Temp_And_Volt>("tempandvolt", odd, 41);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->readings().size(), 2u);
    EXPECT_EQ(r->temp("T2"), 6.0f);

    const auto too_many = Builder().u32(16777217u).bytes();
    TVX_InputCDR in = fixture::input_of(too_many);
    // A count of 16777217 is refused before any entry is read, and the readings already in tv stay
    // as they were.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { tv.demarshal(in, 50, false); }),
              "Demarshalled length exceeds limit");
    EXPECT_EQ(tv.readings().size(), 2u);

    // The clone is a TVX_Temp_And_Volt with equal readings.
    std::unique_ptr<TVX_Object> c(tv.clone());
    EXPECT_EQ(dynamic_cast<TVX_Temp_And_Volt&>(*c).readings(), tv.readings());
}

}  // namespace

}  // namespace tvx_temp_and_volt_test
