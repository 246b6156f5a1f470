/*
 * Tests Convert's readers from text to integers, unsigned values, hex values and floats, checking
 * them bit for bit against strtod and the prefix reader convert_text::plain_decimal_prefix. It
 * also covers number formatting against printf, the case, path and regex helpers, and UTC time
 * conversions against timegm and gmtime_r. A refused input is recognised by its
 * std::invalid_argument message, which is the signature of the refusing function. The locale and
 * time-zone tests change process-wide state and set it back before they finish.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <stdexcept>

#include "utils/convert.h"
#include "support/thrown.h"

namespace convert_test {

namespace {

template <typename Fn>
std::string invalid_text(Fn fn)
{
    // Yields the what() text of the std::invalid_argument that fn throws, as support's thrown_text
    // reports it.
    return thrown_text<std::invalid_argument>(fn);
}

TEST(ConvertStr2Int, AcceptsSignedDecimalsInRange)
{
    // Both ends of 32-bit int are accepted, and leading zeros and a plus sign are allowed.
    const std::pair<const char*, int> ok[] = {
        {"-12", -12}, {"+7", 7}, {"0", 0}, {"007", 7},
        {"2147483647", 2147483647}, {"-2147483648", std::numeric_limits<int>::min()}};
    for (const auto& [text, value] : ok) {
        EXPECT_EQ(Convert::str2int(text), value) << text;
        EXPECT_EQ(Convert::str2long(text), value) << text;
    }
}

TEST(ConvertStr2Int, RejectsBadTextWithTheBareSignature)
{
    // A lone sign and values outside 32 bits are refused rather than read as
    // wrong numbers.
    for (const char* text : {"", " 5", "5 ", "1.0", "-", "+", "2147483648", "-2147483649",
                             "99999999999", "1-2", "0x10"}) {
        // Each refusal must carry exactly this signature text, so a caller can tell which reader
        // refused by the message alone.
        EXPECT_EQ(invalid_text([&] { Convert::str2int(text); }),
                  "int Convert::str2int(const std::string&)")
            << "'" << text << "'";
        // str2long refuses the same texts, 2147483648 and 99999999999 included, so its accepted
        // range here matches str2int's.
        EXPECT_EQ(invalid_text([&] { Convert::str2long(text); }),
                  "long Convert::str2long(const std::string&)")
            << "'" << text << "'";
    }
}

TEST(ConvertStr2Unsigned, DigitsOnlyAndInRange)
{
    EXPECT_EQ(Convert::str2unsigned("4294967295"), 4294967295u);
    EXPECT_EQ(Convert::str2unsigned("0"), 0u);
    // Unlike the signed readers, a leading plus sign is refused, and 4294967296, one past the
    // largest 32-bit unsigned, is too big.
    for (const char* text : {"", "+5", "-1", "4294967296", "1 ", "a"})
        EXPECT_EQ(invalid_text([&] { Convert::str2unsigned(text); }),
                  "unsigned Convert::str2unsigned(const std::string&)")
            << "'" << text << "'";
}

TEST(ConvertStr2Float, AcceptanceFollowsTheNumberPattern)
{
    // One trailing newline is accepted, as the "3\n" case shows. The bad list refuses "1\n\n" and
    // a leading space.
    const std::pair<const char*, double> ok[] = {
        {"5.", 5.0}, {".5", 0.5}, {"-1e-3", -1e-3}, {"1E+10", 1e10}, {"007", 7.0},
        {"+2.25", 2.25}, {"3\n", 3.0}};
    for (const auto& [text, value] : ok) {
        EXPECT_DOUBLE_EQ(Convert::str2double(text), value) << text;
        EXPECT_FLOAT_EQ(Convert::str2float(text), static_cast<float>(value)) << text;
    }
    // The readers refuse hex, inf, nan and a decimal comma, even though strtod would read some of
    // these.
    for (const char* text : {"", ".", "1e", "e5", "0x1A", "inf", "nan", "1,5", " 1", "1\n\n",
                             "1.2.3", "--1"}) {
        EXPECT_EQ(invalid_text([&] { Convert::str2float(text); }),
                  "float Convert::str2float(const std::string&)")
            << "'" << text << "'";
        EXPECT_EQ(invalid_text([&] { Convert::str2double(text); }),
                  "double Convert::str2double(const std::string&)")
            << "'" << text << "'";
    }
}

// The C library's strtod is the reference for every value, beyond double's
// range and below it included: the sign of an infinity or a zero, subnormals
// and the last bit of long digit strings.
TEST(ConvertStr2Float, EveryValueIsTheCLibrarysReading)
{
    for (const char* text : {"1e400", "-1e400", "1e-400", "-1e-400", "4.9e-324", "2.4e-324",
                             "2.2250738585072011e-308", "1.7976931348623157e308",
                             "1.7976931348623159e308", "0.1000000000000000055511151231257827",
                             "123456789012345678901234567890", "-0", "+0.0e-0", "9007199254740993",
                             "1e-40", "3.4028235677973366e38", "00000000000000000000001.5"}) {
        // strtod with no end pointer gives the reference value for each text.
        const double expected = std::strtod(text, nullptr);
        const double got = Convert::str2double(text);
        // The values are compared with memcmp so that -0 differs from +0 and each mantissa bit
        // counts. The cases include overflow to infinity, underflow to signed zero and subnormals.
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text << " " << got;
        EXPECT_EQ(std::signbit(got), std::signbit(expected)) << text;
    }
}

// Plain decimals, the bulk of vehicle records, take a shorter road than
// texts with exponents or long digit strings; both must give the C library's
// bits.  The cases sit on either side of where the short road stops (2^53 as
// an integer, 19 digits in all), then random values in the forms the writers
// use.
TEST(ConvertStr2Float, PlainDecimalsAreTheCLibrarysReading)
{
    // Each text is checked twice: as a double, and as a float against strtod's double narrowed, so
    // the float reader must round only once.
    auto same_as_strtod = [](const std::string& text) {
        const double expected = std::strtod(text.c_str(), nullptr);
        const double got = Convert::str2double(text);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text << " " << got;
        const float expected_f = static_cast<float>(expected);
        const float got_f = Convert::str2float(text);
        EXPECT_EQ(std::memcmp(&got_f, &expected_f, sizeof got_f), 0) << text << " " << got_f;
    };
    // The cases straddle 2^53 = 9007199254740992 and the 19-digit limit. There are float halfway
    // cases too: 16777217 is 2^24 + 1, midway between two floats, so reading straight to float and
    // narrowing a correct double can disagree.
    for (const char* text :
         {"0", "-0", "+0", "-0.000", ".0", "-.0", "0.", "5.", ".5", "+.5", "-.5", "007.50",
          "9007199254740992", "-9007199254740992", "9007199254740993", "9007199254740991.",
          "900719925474099.3", "90071992547409.93", "0.9007199254740993",
          "1234567890123456789", "12345678901234567890", "1844674407370955161.5",
          "0.0000000000000000000001", "0.00000000000000000000001", "-0.0000000000000000000009",
          "0.1234567890123456789", "1.000000000000000000000", "1.0000000000000000000000",
          "0.1", "0.2", "0.3", "2.675", "23.4567", "-273", "3.40282e+38", "3.40282346638528859e38",
          "340282356779733661637539395458142568448", "0.000000000000000000000000000000000000011754944",
          "16777217", "16777216.5", "33554433", "1.00000005960464477539", "1.0000000596046448",
          "0.30000001192092896", "8589973000", "1.5\n"}) {
        same_as_strtod(text);
    }
    std::mt19937_64 rng(18);
    std::uniform_real_distribution<double> magnitude(-12, 12);
    char buf[64];
    for (int i = 0; i < 20000; ++i) {
        // Magnitudes run from 1e-12 up to about 1e13, with a random sign, then each value is
        // written in five printf forms as the writers produce them.
        const double value = (rng() & 1 ? -1 : 1) * std::pow(10.0, magnitude(rng)) *
                             std::uniform_real_distribution<double>(1, 10)(rng);
        for (const char* form : {"%.6g", "%.9g", "%.17g", "%.3f", "%.10f"}) {
            std::snprintf(buf, sizeof buf, form, value);
            same_as_strtod(buf);
        }
    }
}

// A number read at the start of a longer text (a field followed by others)
// reads as the number alone does, whatever follows it.
TEST(ConvertPlainDecimalPrefix, NumberFollowedByOtherText)
{
    std::mt19937_64 rng(7);
    // These fixed texts are joined by 20,000 random ones of up to 20 digits, with an optional
    // minus sign and at most one point. When point is at least digits, no point is written, and
    // zero digits give an empty or lone "-" text.
    std::vector<std::string> texts = {"0", "-0", "+.5", "5.", "23.4567", "-273", "12345678",
                                      "123456789", "1234567.1234567", "9007199254740992",
                                      "9007199254740993", "1234567890123456789",
                                      "12345678901234567890", ".12345678901234567890"};
    for (int i = 0; i < 20000; ++i) {
        std::string t = rng() % 4 == 0 ? "-" : "";
        const unsigned digits = static_cast<unsigned>(rng() % 21);
        const unsigned point = static_cast<unsigned>(rng() % (digits + 2));
        for (unsigned k = 0; k < digits; ++k) {
            if (k == point)
                t += '.';
            t += static_cast<char>('0' + rng() % 10);
        }
        texts.push_back(t);
    }
    unsigned read = 0;
    for (const std::string& text : texts) {
        double alone = 0;
        // A non-null return marks where the number ended. Read alone, a successful text must be
        // consumed whole and equal strtod bit for bit.
        const char* const end = convert_text::plain_decimal_prefix(text.data(), text.data() + text.size(), alone);
        if (end) {
            ++read;
            ASSERT_EQ(end, text.data() + text.size()) << text;
            const double expected = std::strtod(text.c_str(), nullptr);
            EXPECT_EQ(std::memcmp(&alone, &expected, sizeof alone), 0) << text;
        }
        // Each suffix starts with a byte that cannot continue a plain decimal, including exponent
        // letters, a second point and non-ASCII bytes. So the prefix read must stop at the same
        // place with the same bits, or fail exactly when the lone text failed.
        for (const char* rest : {"\t", "\t1.5\t7\t0.25\t12", "x12345678", " ", "e5\t1", ".5\t1", "/1\t2\t3\t4\t5",
                                 ":99999999", "\xff\x80" "1234567"}) {
            const std::string line = text + rest;
            double value = 0;
            const char* const stop = convert_text::plain_decimal_prefix(line.data(), line.data() + line.size(), value);
            // A second point ends the number too; a text that would have to
            // read past it is no plain decimal.
            if (rest[0] == '.' && text.find('.') == std::string::npos)
                continue;
            // An 'e' suffix, for instance, must not turn a readable prefix into a failure or pull
            // in an exponent.
            ASSERT_EQ(stop != nullptr, end != nullptr) << line;
            if (stop) {
                EXPECT_EQ(stop - line.data(), static_cast<std::ptrdiff_t>(text.size())) << line;
                EXPECT_EQ(std::memcmp(&value, &alone, sizeof value), 0) << line;
            }
        }
    }
    // At least 5000 texts must be read, so the comparisons above do not pass merely because most
    // texts were refused.
    EXPECT_GT(read, 5000u);
}

TEST(ConvertStr2Float, NarrowsTheDoubleResult)
{
    // Read as double, then narrowed: the same as the C library road.
    EXPECT_EQ(Convert::str2float("0.1"), static_cast<float>(0.1));
    EXPECT_EQ(Convert::str2double("0.1"), 0.1);
}

TEST(ConvertHex, ReadsTheDigitsAfterAnX)
{
    // A 0x or bare x prefix is optional, and the digits may be in either case.
    const std::pair<const char*, unsigned> ok[] = {
        {"0x1F", 31}, {"x1F", 31}, {"1f", 31}, {"10", 16}, {"0x1x2", 0}, {"FFFFFFFF", 0xFFFFFFFFu}};
    for (const auto& [text, value] : ok) {
        EXPECT_EQ(Convert::hexstr2unsigned(text), value) << text;
        EXPECT_EQ(Convert::hexstr2unsignedlong(text), value) << text;
    }
    for (const char* text : {"x", "g1", "", "xX", "100000000", "1 2"}) {
        // The expected message for hexstr2unsigned is str2unsigned's signature, not its own.
        // "100000000" is refused as 2^32, one past 32 bits.
        EXPECT_EQ(invalid_text([&] { Convert::hexstr2unsigned(text); }),
                  "unsigned Convert::str2unsigned(const std::string&)")
            << "'" << text << "'";
        EXPECT_EQ(invalid_text([&] { Convert::hexstr2unsignedlong(text); }),
                  "unsigned long Convert::hexstr2unsignedlong(const std::string&)")
            << "'" << text << "'";
    }
}

TEST(ConvertIsBool, CaseInsensitiveTrueFalse)
{
    // Only the words true and false in any letter case count; digits and yes do not.
    EXPECT_TRUE(Convert::is_bool("TRUE"));
    EXPECT_TRUE(Convert::is_bool("False"));
    EXPECT_FALSE(Convert::is_bool("1"));
    EXPECT_FALSE(Convert::is_bool("yes"));
}

TEST(ConvertFormat, IntegersAndPadding)
{
    EXPECT_EQ(Convert::int2str(-5), "-5");
    EXPECT_EQ(Convert::long2str(-2147483647 - 1), "-2147483648");
    // The second argument is a minimum width filled with zeros; wider numbers are written whole
    // and never cut.
    EXPECT_EQ(Convert::unsigned2str(7, 3), "007");
    EXPECT_EQ(Convert::unsigned2str(1234, 2), "1234");
    EXPECT_EQ(Convert::unsigned2str(0, 0), "0");
    EXPECT_EQ(Convert::unsigned2hex(255, 4), "00ff");
    EXPECT_EQ(Convert::unsigned2HEX(255, 4), "00FF");
    EXPECT_EQ(Convert::unsigned2HEX(0xDEADBEEF, 0), "DEADBEEF");
}

TEST(ConvertFormat, FloatFormsMatchPrintfInTheCLocale)
{
    struct Case {
        std::string got;
        const char* expected;
    };
    const Case cases[] = {
        {Convert::float2str(1.5f, 3), "1.5"},
        {Convert::float2str(123456.0f, 3), "1.23e+05"},
        {Convert::float2str(0.0001f, 2), "0.0001"},
        {Convert::float2str(0.5f, 0), "0.5"},
        {Convert::float2str_e(1234.5f, 2), "1.23e+03"},
        {Convert::float2str_f(2.0f, 3), "2.000"},
        {Convert::float2str_f(-0.125f, 2), "-0.12"},
        {Convert::double2str(3.14159265358979, 10), "3.141592654"},
        {Convert::double2str(1e-5, 6), "1e-05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

// Floats as "%.Pg" writes them, against the C library's printf: ties to
// even, the step to the next power of ten, both notations, the values past
// the everyday range, then samples: 200,000 random bit patterns over the
// precisions 1 to 9 and 200,000 everyday values at six.  Every finite float
// is walked by tools/tvx_float_text_check, which takes minutes.
TEST(ConvertFloat, WritesWhatPrintfWrites)
{
    // Widening float to double is exact, so printf of the double is the reference text for the
    // float.
    const auto printf_g = [](float value, unsigned precision) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*g", static_cast<int>(precision), static_cast<double>(value));
        return std::string(buf);
    };
    const struct {
        float value;
        unsigned precision;
        const char* expected;
    } cases[] = {
        {0.125f, 2, "0.12"},        {0.375f, 2, "0.38"},         {2.5f, 1, "2"},
        {3.5f, 1, "4"},             {999999.5f, 6, "1e+06"},     {99999.95f, 6, "100000"},
        {0.0001f, 6, "0.0001"},     {0.00001f, 6, "1e-05"},      {123456.7f, 6, "123457"},
        {1234567.0f, 6, "1.23457e+06"}, {120000.0f, 6, "120000"}, {-52.75f, 6, "-52.75"},
        {1e-7f, 6, "1e-07"},        {8388608.0f, 6, "8.38861e+06"}, {-0.0f, 6, "-0"},
        {0.0f, 6, "0"},             {3.4028235e38f, 6, "3.40282e+38"}, {1e-45f, 6, "1.4013e-45"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Convert::float2str(c.value, c.precision), c.expected) << c.value;
        // The table is also run through printf, so a wrong expected entry fails as "the table
        // itself" rather than blaming float2str.
        EXPECT_EQ(printf_g(c.value, c.precision), c.expected) << "the table itself";
    }
    std::mt19937 rng(16);
    for (int i = 0; i < 200000; ++i) {
        // Random bit patterns reach subnormals and the largest exponents. Infinities and NaNs are
        // skipped.
        const uint32_t bits = static_cast<uint32_t>(rng());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value))
            continue;
        const unsigned precision = 1 + static_cast<unsigned>(i % 9);
        std::string appended = "x";
        // append_float must add to the existing "x" and leave it in place. Precision cycles
        // through 1 to 9 as i goes.
        Convert::append_float(appended, value, precision);
        ASSERT_EQ(appended, "x" + printf_g(value, precision)) << std::hex << bits << " precision " << precision;
    }
    // Everyday weights and spacings, the values a vehicle file is made of.
    for (int i = 0; i < 200000; ++i) {
        const float value = std::uniform_real_distribution<float>(-5, 500)(rng);
        ASSERT_EQ(Convert::float2str(value, 6), printf_g(value, 6)) << value;
    }
}

TEST(ConvertSpf, FormatsAndRefusesLongOutput)
{
    EXPECT_EQ(Convert::spf("%s-%03d", "a", 7), "a-007");
    const std::string s255(255, 'x');
    // 255 characters of output are accepted, and 256 are refused with an exception naming spf.
    EXPECT_EQ(Convert::spf("%s", s255.c_str()), s255);
    const std::string s256(256, 'x');
    EXPECT_EQ(invalid_text([&] { Convert::spf("%s", s256.c_str()); }),
              "std::string Convert::spf(const char* fmt, ...)");
}

// Numbers are written and read the same way whatever the process locale is.
TEST(ConvertLocale, DecimalCommaLocaleChangesNothing)
{
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
    const char* chosen = nullptr;
    // setlocale returns null and leaves the locale as it was when a name is not installed, so the
    // first name that succeeds is the one in force.
    for (const char* n : names)
        if (std::setlocale(LC_ALL, n)) {
            chosen = n;
            break;
        }
    if (!chosen)
        GTEST_SKIP() << "no decimal-comma locale installed";
    // All checks after this are non-fatal, so the reset to "C" at the end always runs once a
    // locale has been set.
    EXPECT_EQ(Convert::str2double("2.5"), 2.5);
    EXPECT_EQ(Convert::str2float("-0.75"), -0.75f);
    EXPECT_EQ(Convert::float2str(2.5f, 3), "2.5");
    EXPECT_EQ(Convert::float2str_f(2.5f, 1), "2.5");
    EXPECT_EQ(Convert::spf("%.1f", 2.5), "2.5");
    EXPECT_EQ(Convert::double2str(0.125, 3), "0.125");
    // A comma is refused even though the active locale uses it as the decimal mark.
    EXPECT_THROW(Convert::str2double("2,5"), std::invalid_argument);
    std::setlocale(LC_ALL, "C");
}

TEST(ConvertText, CaseAndPathHelpers)
{
    EXPECT_EQ(Convert::lowercase("AbC-1"), "abc-1");
    EXPECT_EQ(Convert::uppercase("AbC-1"), "ABC-1");
    // The cases show a cut after the last '/' when there is one, otherwise after the last '\\'.
    EXPECT_EQ(Convert::basename("a\\b/c"), "c");
    EXPECT_EQ(Convert::basename("a/b\\c"), "b\\c");
    EXPECT_EQ(Convert::basename("a\\b"), "b");
    EXPECT_EQ(Convert::basename("file"), "file");
    // With true, the drive prefix "C:" is dropped as well.
    EXPECT_EQ(Convert::dirname("C:/x/y", true), "/x");
    EXPECT_EQ(Convert::dirname("C:/x/y", false), "C:/x");
    EXPECT_EQ(Convert::dirname("a\\b\\c"), "a\\b");
    EXPECT_EQ(Convert::dirname("file"), "");
    // The extension is taken from the dot onward even across a separator, so "dir.d/file" gives
    // "d/file".
    EXPECT_EQ(Convert::extension("dir.d/file"), "d/file");
    EXPECT_EQ(Convert::extension("noext"), "");
    EXPECT_EQ(Convert::strip_extension("a/b.c.xml"), "a/b.c");
    EXPECT_EQ(Convert::strip_extension("noext"), "noext");
    // The cut is at the last colon, so host:9000 survives.
    EXPECT_EQ(Convert::before_colon("host:9000:x"), "host:9000");
    EXPECT_EQ(Convert::before_colon("host"), "host");
    EXPECT_EQ(Convert::to_slashes("a\\b\\c"), "a/b/c");
    EXPECT_EQ(Convert::to_backslashes("a/b/c"), "a\\b\\c");
}

TEST(ConvertMatch, MatchesAnywhereAndBadPatternIsNoMatch)
{
    // Unanchored patterns match anywhere in the text, and a pattern that fails to compile returns
    // false rather than throwing.
    EXPECT_TRUE(Convert::match("lane2_cf10", "^lane(\\d)_cf(\\d+)$"));
    EXPECT_TRUE(Convert::match("xxabcxx", "abc"));
    EXPECT_FALSE(Convert::match("abc", "^b"));
    EXPECT_FALSE(Convert::match("abc", "(unclosed"));
    EXPECT_TRUE(Convert::is_localhost("127.0.0.1"));
    EXPECT_TRUE(Convert::is_localhost("127.0.0.10"));
    EXPECT_FALSE(Convert::is_localhost("127.0.0.2"));
    EXPECT_FALSE(Convert::is_localhost("127x0x0x1"));
}

TEST(ConvertMatch, EngineErrorIsNotAMatch)
{
    // Catastrophic backtracking hits the engine's match limit: an error, not
    // a match.
    const std::string text(40, 'a');
    EXPECT_FALSE(Convert::match(text + "b", "^(a+)+$"));
    // A UTF pattern over bytes that are not UTF-8 is an error too.
    EXPECT_FALSE(Convert::match("\xff" "a", "(*UTF)a"));
    std::vector<std::string> groups{"keep"};
    // On an engine error, match_groups returns false and leaves the caller's vector as it was.
    EXPECT_FALSE(Convert::match_groups("\xff" "a", "(*UTF)(a)", groups));
    EXPECT_EQ(groups, std::vector<std::string>{"keep"});
    // Valid UTF-8 before the 'a' matches, so the refusal above comes from the invalid bytes alone.
    EXPECT_TRUE(Convert::match("\xc3\xa9" "a", "(*UTF)a"));
}

TEST(ConvertMatchGroups, SkipsGroupsThatDidNotTakePart)
{
    std::vector<std::string> groups{"untouched"};
    // A group that took no part is left out rather than stored as empty, so the result holds only
    // "b" and later indices shift down.
    EXPECT_TRUE(Convert::match_groups("b", "(a)?(b)", groups));
    EXPECT_EQ(groups, (std::vector<std::string>{"b"}));

    EXPECT_TRUE(Convert::match_groups("lane3_cf12", "^lane(\\d)_cf(\\d+)$", groups));
    EXPECT_EQ(groups, (std::vector<std::string>{"3", "12"}));

    groups = {"keep"};
    // On no match or a bad pattern, the vector keeps its old contents.
    EXPECT_FALSE(Convert::match_groups("nope", "^lane(\\d)$", groups));
    EXPECT_FALSE(Convert::match_groups("x", "(bad", groups));
    EXPECT_EQ(groups, (std::vector<std::string>{"keep"}));
}

TEST(ConvertMatchGroups, MoreGroupsThanRoomIsAMatchWithNoGroups)
{
    std::string pattern, text;
    for (int i = 0; i < 31; ++i) {
        pattern += "(a)";
        text += "a";
    }
    std::vector<std::string> groups{"x"};
    // With 31 groups the call still reports a match, but the vector is emptied instead of filled.
    EXPECT_TRUE(Convert::match_groups(text, pattern, groups));
    EXPECT_TRUE(groups.empty());
}

class ConvertTimeZone : public ::testing::TestWithParam<const char*> {
protected:
    // Saves TZ, including whether it was set at all, then installs the parameter. tzset makes the
    // C library reread TZ.
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        saved = old ? old : "";
        had = old != nullptr;
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    void TearDown() override
    {
        // TZ is restored exactly, or removed if it was absent, so later tests see the original
        // zone.
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved;
    bool had = false;
};

TEST_P(ConvertTimeZone, MakeTimeReadsFieldsAsUtc)
{
    // 946684800 is 2000-01-01 00:00 UTC. The same fields must give it in every zone, so make_time
    // does not apply the local offset.
    EXPECT_EQ(Convert::make_time(2000u, 1u, 1u, 0u, 0u, 0u).sec(), 946684800);
    EXPECT_EQ(Convert::make_time(2010u, 7u, 1u, 12u, 0u, 0u).sec(), 1277985600);
    EXPECT_EQ(Convert::make_time(2010u, 7u, 1u, 12u, 0u, 0u).usec(), 0);
    EXPECT_EQ(Convert::make_time("2010", "07", "01", "12", "00", "00").sec(), 1277985600);
    EXPECT_THROW(Convert::make_time("2010", "07", "01", "12", "00", "x"), std::invalid_argument);
    // Absurd fields are refused rather than overflowing the calendar fields.
    EXPECT_THROW(Convert::make_time(2010u, 2147483648u, 1u, 0u, 0u, 0u), std::invalid_argument);
    EXPECT_THROW(Convert::make_time("4294967295", "1", "1", "0", "0", "0"), std::invalid_argument);

    struct tm out = {};
    Convert::gmtime(1277985600, out);
    // tm_year counts from 1900 and tm_mon from 0, so 110 and 6 mean July 2010.
    EXPECT_EQ(out.tm_year, 110);
    EXPECT_EQ(out.tm_mon, 6);
    EXPECT_EQ(out.tm_mday, 1);
    EXPECT_EQ(out.tm_hour, 12);
}

// The conversions compute the calendar themselves; the C library is the
// reference for every field, across leap years, centuries, carried-over
// fields and times far before and after the epoch.
TEST_P(ConvertTimeZone, CalendarArithmeticAgreesWithTheCLibrary)
{
    const unsigned years[] = {0, 1, 4, 100, 1600, 1899, 1900, 1901, 1969, 1970, 1999, 2000, 2004,
                              2024, 2037, 2038, 2100, 2400, 9999, 32766, 32767, 32768, 99999,
                              100000000};
    const unsigned months[] = {0, 1, 2, 3, 12, 13, 25, 1000};
    const unsigned days[] = {0, 1, 28, 29, 30, 31, 32, 366, 100000};
    // The out-of-range fields test carrying: month 13 is January of the next year, day 0 is the
    // last day of the previous month, and 24:60:60 rolls into the next day.
    const unsigned clock[][3] = {{0, 0, 0}, {23, 59, 59}, {24, 60, 60}, {100000, 0, 7}};
    for (unsigned y : years)
        for (unsigned mo : months)
            for (unsigned d : days)
                for (const auto& c : clock) {
                    struct tm t = {};
                    t.tm_year = static_cast<int>(y) - 1900;
                    t.tm_mon = static_cast<int>(mo) - 1;
                    t.tm_mday = static_cast<int>(d);
                    t.tm_hour = static_cast<int>(c[0]);
                    t.tm_min = static_cast<int>(c[1]);
                    t.tm_sec = static_cast<int>(c[2]);
                    // timegm normalises the carried-over fields itself, so its result is the
                    // reference for each combination.
                    const time_t expected = timegm(&t);
                    ASSERT_EQ(Convert::make_time(y, mo, d, c[0], c[1], c[2]).sec(), expected)
                        << y << "-" << mo << "-" << d << " " << c[0] << ":" << c[1] << ":" << c[2];
                }

    // 951782400 is 2000-02-29 00:00 UTC. 4107542400 is 2100-03-01, the day after 2100-02-28
    // because 2100 is no leap year. -62135596800 is 0001-01-01, and 253402300799 is the last
    // second of 9999.
    std::vector<int64_t> times = {0, -1, 1, 59, 86399, 86400, -86400, -86401, 951782400,
                                  951868799, 4107542399, 4107542400, INT32_MIN, INT32_MAX,
                                  -62135596800, -62135596801, 253402300799, 253402300800,
                                  -1000000000000, 1000000000000, 10000000000000};
    // A stride of 7777777 seconds, about 90 days, walks from before 1843 to after 2223 at changing
    // times of day.
    for (int64_t t = -4000000000; t < 8000000000; t += 7777777)
        times.push_back(t);
    for (int64_t secs : times) {
        const time_t t = static_cast<time_t>(secs);
        struct tm expected;
        ASSERT_NE(gmtime_r(&t, &expected), nullptr);
        struct tm got;
        // Filling got with 0x5a bytes means any field gmtime leaves unset shows up as a mismatch,
        // tm_zone included, which must point at readable text.
        std::memset(&got, 0x5a, sizeof got);
        Convert::gmtime(t, got);
        ASSERT_EQ(std::make_tuple(got.tm_year, got.tm_mon, got.tm_mday, got.tm_hour, got.tm_min,
                                  got.tm_sec, got.tm_wday, got.tm_yday, got.tm_isdst,
                                  got.tm_gmtoff, std::string(got.tm_zone)),
                  std::make_tuple(expected.tm_year, expected.tm_mon, expected.tm_mday,
                                  expected.tm_hour, expected.tm_min, expected.tm_sec,
                                  expected.tm_wday, expected.tm_yday, expected.tm_isdst,
                                  expected.tm_gmtoff, std::string(expected.tm_zone)))
            << secs;
    }
}

// Runs every time test under UTC and two zones with daylight saving, written as POSIX TZ rules.
INSTANTIATE_TEST_SUITE_P(Zones, ConvertTimeZone,
                         ::testing::Values("UTC0", "CET-1CEST,M3.5.0,M10.5.0/3",
                                           "EST5EDT,M3.2.0,M11.1.0"));

}  // namespace

}  // namespace convert_test
