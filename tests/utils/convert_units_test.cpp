/*
 * Checks Convert's unit handling against tables of expected values. convert_units scales a value
 * between units of one group and converts between Celsius and Fahrenheit. float2str prints a value
 * with the decimals its unit calls for. imperial_length2str writes inches as whole inches plus
 * eighths, writes feet as feet plus truncated inches, and hands every other unit to float2str.
 * Failures are compared by the exact std::invalid_argument message, read through
 * units_invalid_text.
 */
#include <gtest/gtest.h>

#include "support/thrown.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "utils/convert.h"

namespace convert_units_test {

namespace {

// Narrows thrown_text to std::invalid_argument, the type that convert_units and float2str raise
// for units they cannot handle, so a test compares only the message.
template <typename Fn>
std::string units_invalid_text(Fn fn)
{
    return thrown_text<std::invalid_argument>(fn);
}

// One conversion row: value in unit from, converted to unit to, should give expected.
struct UnitCase {
    double value;
    const char* from;
    const char* to;
    double expected;
};

TEST(ConvertUnits, WithinEachGroupAndBetweenTemperatures)
{
    // The rows mix every form convert_units must accept: a keyed name whose unit is the text after
    // the last double underscore, plain units on both sides, temperature scales with an offset
    // (-40 is the point where C and F agree), and identical keyed units that pass straight
    // through.
    const UnitCase cases[] = {
        {1, "max_speed__m/s", "km/h", 3.6},
        {36, "km/h", "m/s", 10},
        {1, "km", "m", 1000},
        {100, "kN", "kg", 10193.67991845056},
        {1, "t", "kN", 9.81},
        {100, "C", "F", 212},
        {32, "F", "C", 0},
        {-40, "C", "F", -40},
        {12, "in", "ft", 1},
        {1, "mile", "km", 1.609344},
        {1, "mph", "m/s", 0.44704},
        {1000, "lb", "kip", 1},
        {2000, "lb", "t'", 1},
        // keys on both sides: the unit is after the last double underscore
        {5, "a__b__m", "limit__cm", 500},
        {2, "weights__kN", "weights__kN", 2},
    };
    // The tolerance is relative, 1e-12 times |expected| but never below 1e-12. So
    // 10193.67991845056 kg may be off by about 1e-8, while the 0 of 32 F -> C must lie within
    // 1e-12.
    for (const auto& c : cases)
        EXPECT_NEAR(Convert::convert_units(c.value, c.from, c.to), c.expected,
                    1e-12 * std::max(1.0, std::fabs(c.expected)))
            << c.value << " " << c.from << " -> " << c.to;
}

// EXPECT_EQ allows no tolerance: each result must equal, bit for bit, the value computed with the
// same double literals in the same order of operations.
TEST(ConvertUnits, TheFactorsAreTheGivenLiterals)
{
    // factor(to) / factor(from) * value, with the decimal literals themselves
    EXPECT_EQ(Convert::convert_units(1, "m", "ft"), 3.2808398950131235);
    EXPECT_EQ(Convert::convert_units(1, "m", "mile"), 0.000621371192237334);
    EXPECT_EQ(Convert::convert_units(1, "m/s", "mph"), 2.2369362920544025);
    EXPECT_EQ(Convert::convert_units(1, "kN", "t'"), 0.11236608674050844);
    EXPECT_EQ(Convert::convert_units(1, "kN", "lb"), 224.73217348101687);
    // 3 kN to kg is the kN-to-kg factor times 3, the same factor that gives 10193.67991845056 for
    // 100 kN in the table above.
    EXPECT_EQ(Convert::convert_units(3, "kN", "kg"), 101.9367991845056 * 3);
}

// Identical names return the value untouched, even for an unknown unit such as foo. Pairs across
// groups, unknown units and the empty name all throw with the text Unknown units.
TEST(ConvertUnits, EqualUnitsPassUnchangedOthersAcrossGroupsThrow)
{
    EXPECT_EQ(Convert::convert_units(7.25, "foo", "foo"), 7.25);
    // The key is stripped before the equality test, so x__foo counts as the same unit as foo.
    EXPECT_EQ(Convert::convert_units(7.25, "x__foo", "foo"), 7.25);
    const std::pair<const char*, const char*> bad[] = {
        {"m", "kN"}, {"kN", "C"}, {"K", "C"}, {"m", "m/s"}, {"M", "m"}, {"", "m"}, {"V", "%"}};
    for (const auto& [from, to] : bad)
        EXPECT_EQ(units_invalid_text([&] { Convert::convert_units(1, from, to); }), "Unknown units")
            << from << " -> " << to;
}

TEST(ConvertUnitText, DecimalsOfTheUnitWithoutTrailingZeros)
{
    const struct {
        float value;
        const char* unit;
        const char* text;
    } cases[] = {
        {12.5f, "m", "12.5"},    {12.0f, "m", "12"},     {3.14159f, "kip", "3.14"},
        {1234.6f, "kg", "1235"}, {-0.04f, "C", "-0"},    {100.0f, "kN", "100"},
        {0.0f, "t", "0"},        {2.5f, "km/h", "2"},    {3.5f, "km/h", "4"},
        {1.2345f, "mile", "1.235"}, {12.80f, "V", "12.8"}, {99.96f, "%", "100"},
        {-273.0f, "C", "-273"},  {1.10f, "ft", "1.1"},   {0.05f, "t'", "0.05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert::float2str(c.value, std::string(c.unit)), c.text)
            << c.value << " " << c.unit;

    // Units without an entry throw invalid_argument whose text is the function's signature.
    // Because the keyed name max_speed__m/s is among them, float2str does not strip keys the way
    // convert_units does.
    for (const char* unit : {"K", "mm", "", "kn", "max_speed__m/s"})
        EXPECT_EQ(units_invalid_text([&] { Convert::float2str(1.0f, std::string(unit)); }),
                  "std::string float2str(const float& _value, const std::string& _units)")
            << "'" << unit << "'";
}

// Numeric second arguments must still pick the precision overload rather than the std::string unit
// overload. With precision 0 the output takes the exponent form 2e+01.
TEST(ConvertUnitText, PrecisionOverloadIsStillChosenForNumbers)
{
    EXPECT_EQ(Convert::float2str(21.5f, 6), "21.5");
    EXPECT_EQ(Convert::float2str(21.5f, 0u), "2e+01");
}

// Inches print as a whole number plus a reduced fraction in eighths. The rows pin the rounding
// edges: 10.97 and 10.94 carry up to 11", 10.1 and 10.125 print no fraction, and a negative value
// keeps its minus on the whole part, so -0.6 reads -0" 5/8.
TEST(ConvertImperialLength, InchesWithEighths)
{
    const std::pair<double, const char*> cases[] = {
        {10.375, "10\" 3/8"},  {10.4375, "10\" 3/8"}, {10.97, "11\""},    {10.1, "10\""},
        {10.125, "10\""},      {10.13, "10\" 1/8"},   {-2.5, "-2\" 1/2"}, {10.25, "10\" 1/4"},
        {10.75, "10\" 3/4"},   {10.8, "10\" 3/4"},    {0.0, "0\""},       {7.0, "7\""},
        {10.9375, "10\" 7/8"}, {10.94, "11\""},       {-0.6, "-0\" 5/8"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(Convert::imperial_length2str(value, "in"), text) << value;
}

// The leftover inches are cut down, not rounded. 5.999 ft is 5 ft 11.988 in, shown as 5' 11", and
// 0.05 ft is 0.6 in, shown as just 0'.
TEST(ConvertImperialLength, FeetAndTruncatedInches)
{
    const std::pair<double, const char*> cases[] = {
        {5.5, "5' 6\""}, {5.999, "5' 11\""}, {12.0, "12'"}, {-3.25, "-3' 3\""}, {0.05, "0'"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(Convert::imperial_length2str(value, "ft"), text) << value;
}

// Any unit other than in and ft goes to float2str with the value narrowed to float. The strings
// must therefore match exactly, and an unknown unit such as yd raises float2str's own message.
TEST(ConvertImperialLength, OtherUnitsGoThroughUnitText)
{
    for (double v : {12.345, -0.5, 1e6})
        for (const char* unit : {"m", "kN", "mile"})
            EXPECT_EQ(Convert::imperial_length2str(v, unit),
                      Convert::float2str(static_cast<float>(v), std::string(unit)));
    EXPECT_EQ(units_invalid_text([] { Convert::imperial_length2str(1, "yd"); }),
              "std::string float2str(const float& _value, const std::string& _units)");
}

// The whole part prints as a full digit string and infinity prints as inf. 1e20 exceeds the
// largest 64-bit integer (about 9.2e18), so the whole part must not pass through such an integer.
TEST(ConvertImperialLength, AbsurdMagnitudesDoNotOverflow)
{
    EXPECT_EQ(Convert::imperial_length2str(1e20, "ft"), "100000000000000000000'");
    EXPECT_EQ(Convert::imperial_length2str(-1e20, "in"), "-100000000000000000000\"");
    EXPECT_EQ(Convert::imperial_length2str(std::numeric_limits<double>::infinity(), "ft"),
              "inf'");
}

}  // namespace

}  // namespace convert_units_test
