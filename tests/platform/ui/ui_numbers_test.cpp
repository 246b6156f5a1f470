/*
 * Checks the conversions between numbers and text: FormatFloat with picture strings, FloatToStr in
 * its general form, and the strict parsers StrToInt and StrToFloat, which throw EConvertError on
 * bad input. The separators come from the shared object that FormatSettings() returns, not from
 * the C locale. Separators changes that object for one scope, and its destructor puts every field
 * back, so later tests start again from the defaults that DefaultSettings checks.
 */
#include "platform/ui/ui_exception.h"
#include "platform/ui/ui_numbers.h"

#include <gtest/gtest.h>

#include <clocale>

namespace ui_numbers_test {

using namespace ui;

namespace {

// Sets the separators for one test and puts the defaults back.
struct Separators {
    // The two writes go straight into the shared settings, so they hold for every conversion made
    // until this object is destroyed.
    Separators(char decimal, char thousand) {
        FormatSettings().DecimalSeparator = decimal;
        FormatSettings().ThousandSeparator = thousand;
    }
    // Assigns a whole default TFormatSettings, so any other field changed inside the scope is put
    // back as well.
    ~Separators() { FormatSettings() = TFormatSettings{}; }
};

}  // namespace

TEST(NumberText, DefaultSettings) {
    EXPECT_EQ(FormatSettings().DecimalSeparator, '.');
    EXPECT_EQ(FormatSettings().TimeSeparator, ':');
}

// A value that rounds to zero uses the zero section if there is one, and otherwise the positive
// one, so -1e-12 gives "+0.000". An empty negative section falls back to the first section with a
// minus sign, as -2 gives "-2.0". "E+" always writes the exponent's sign while "E-" writes only a
// minus, so 1234.5 under "0.0E-0" gives "1.2E3". Two integer digits before the point shift the
// exponent: "00.0E+0" gives "12.3E+2".
TEST(NumberText, FormatFloatPictures) {
    const struct {
        const char* format;
        long double value;
        const char* text;
    } cases[] = {
        {"0.000", 2.5, "2.500"},
        {"0.000", -2.5, "-2.500"},
        {"0.000", 0.0005, "0.001"},  // half away from zero
        {"0.000", -0.0004, "0.000"},  // rounds to zero: no sign
        {"0.00", -1e-10, "0.00"},
        {"+0.000;-0.000", -1e-12, "+0.000"},
        {"0", 0.5, "1"},
        {"0", 0.49, "0"},
        {"0.00", 0.125, "0.13"},  // an exact tie goes away from zero
        {"0.00", 0.999, "1.00"},
        {"'0.000'", 2.5, "0.000"},
        {"'0.000'", -123456.75, "0.000"},
        {"'0.000'", 0, "0.000"},
        {"\"0.000\"", 7, "0.000"},
        {"0.0", 12.25, "12.3"},
        {"0.0", 99.96, "100.0"},
        {"###0.00", 3.14159, "3.14"},
        {"###0.00", 12345.678, "12345.68"},
        {"###0.00", 0.5, "0.50"},
        {"#.##", 0.5, ".5"},
        {"0.##", 2, "2"},
        {"0.##", 2.1, "2.1"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0", 999, "999"},
        {"#,##0", -1000, "-1,000"},
        {"000", 7, "007"},
        {"0", 2.5, "3"},
        {"0", 1e20L, "100000000000000000000"},
        {"+0.000;-0.000", 1.5, "+1.500"},
        {"+0.000;-0.000", -1.5, "-1.500"},
        {"+0.000;-0.000", 0, "+0.000"},
        {"0.0;(0.0);'zero'", -3.25, "(3.3)"},
        {"0.0;(0.0);'zero'", 0.01, "zero"},
        {"0.0;;'zero'", -2, "-2.0"},
        {"0.00E+00", 1234.5, "1.23E+03"},
        {"0.00E+00", 0.00012345, "1.23E-04"},
        {"0.0E-0", 1234.5, "1.2E3"},
        {"00.0E+0", 1234.5, "12.3E+2"},
        {"0.00E+00", 0, "0.00E+00"},
        {"0.0 'kN'", 12.34, "12.3 kN"},
        {"", 0.1, "0.1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format << " " << static_cast<double>(c.value);
}

TEST(NumberText, FormatFloatFollowsTheSettingsNotTheLocale) {
    // The German locale writes a comma as the decimal mark, so output with a point shows that the
    // text follows FormatSettings. If that locale is not installed, setlocale fails and leaves the
    // locale as it was.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(FormatFloat("#,##0.000", 1234.5), "1,234.500");
    EXPECT_EQ(FloatToStr(0.5), "0.5");
    {
        Separators comma(',', '.');
        // The decimal mark is ',' and the thousands mark is '.', so 1234.5 becomes "1.234,500".
        EXPECT_EQ(FormatFloat("#,##0.000", 1234.5), "1.234,500");
        EXPECT_EQ(FloatToStr(0.5), "0,5");
    }
    // This sets "C" again rather than restoring the locale in force before the test.
    std::setlocale(LC_ALL, "C");
}

// Values keep 15 significant digits: 1234567890123456 has 16, so it switches to exponent form
// rounded to "1.23456789012346E15". 9.9999999999999999 rounds up to "10". Small values stay in
// fixed form down to 0.0001, and 0.00001 becomes "1E-5".
TEST(NumberText, FloatToStrGeneral) {
    const struct {
        long double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {100, "100"},
        {1.0 / 3.0, "0.333333333333333"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {9.9999999999999999, "10"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << static_cast<double>(c.value);
}

TEST(NumberText, StrictConversions) {
    EXPECT_EQ(StrToInt("42"), 42);
    EXPECT_EQ(StrToInt(" -17"), -17);
    EXPECT_EQ(StrToInt("+5"), 5);
    EXPECT_EQ(StrToInt("2147483647"), 2147483647);
    // Leading blanks are accepted, but empty or blank text is not. "2147483648" is one past the
    // largest int and must throw rather than wrap around.
    for (const char* bad : {"", " ", "abc", "12a", "1.5", "+-1", "--1", "2147483648", "0x10", "+"})
        EXPECT_THROW(StrToInt(bad), EConvertError) << bad;

    const struct {
        char separator;
        const char* text;
        bool ok;
        long double value;
    } floats[] = {
        {'.', "5.3", true, 5.3L}, {'.', "5,3", false, 0},  {',', "5,3", true, 5.3L},
        {',', "5.3", false, 0},   {'.', "-1e3", true, -1000}, {'.', " 2.5 ", true, 2.5},
        {'.', ".5", true, 0.5},   {'.', "5.", true, 5},     {'.', "abc", false, 0},
        {'.', "", false, 0},      {'.', ".", false, 0},     {'.', "1e", false, 0},
        {'.', "1.2.3", false, 0}, {'.', "1e99999", false, 0}, {'.', "inf", false, 0},
    };
    for (const auto& f : floats) {
        // One case per iteration, so the destructor resets the separators each time round. The
        // thousands mark is always the other character, which is why "5,3" fails when '.' is the
        // decimal mark.
        Separators settings(f.separator, f.separator == '.' ? ',' : '.');
        if (f.ok)
            EXPECT_NEAR(static_cast<double>(StrToFloat(f.text)), static_cast<double>(f.value), 1e-12) << f.text;
        else
            EXPECT_THROW(StrToFloat(f.text), EConvertError) << f.text << " with " << f.separator;
    }
    // FAIL() is reached only if StrToFloat returns instead of throwing. The catch also pins the
    // exact wording of the message.
    try {
        StrToFloat("abc");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
    }
}

}  // namespace ui_numbers_test
