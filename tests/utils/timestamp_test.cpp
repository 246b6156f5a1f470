/*
 * Checks Timestamp, a seconds-and-microseconds value: parsing separated text, formatting,
 * millisecond-resolution ordering, arithmetic, conversion to and from double and ACE_Time_Value,
 * local clock capture and CDR marshalling. Text is read as UTC and split at any of the given
 * separator characters, with empty fields skipped. Ordering and same_millisecond look at the
 * normalised value cut toward zero to whole milliseconds, while == compares the fields exactly.
 * Seconds are a signed 32-bit count, and a normalised negative value has both fields negative or
 * zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <set>
#include <stdexcept>

#include <ace/OS_NS_sys_time.h>

#include "support/thrown.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "utils/timestamp.h"

namespace timestamp_test {

namespace {

// 2010-05-17 13:45:07 read as UTC.
constexpr int32_t may17 = 1274103907;

// Builds a Timestamp from text and returns the message of the invalid_argument that construction
// throws.
std::string invalid_text(const std::string& text, const std::string& seps)
{
    return thrown_text<std::invalid_argument>([&] { Timestamp t(text, seps); });
}

// The fraction field is a decimal fraction of a second: "5" is 500000 us, "000123" is 123 us, and
// digits past the sixth are dropped. Five or six fields leave the missing parts at zero, an eighth
// field is ignored, and four fields read as hours, minutes, seconds and fraction from zero, so
// "13:45:07.25" gives 49507 s.
TEST(TimestampParse, FieldCountsAndFractions)
{
    struct Case {
        const char* text;
        const char* seps;
        int32_t sec;
        int32_t usec;
    };
    const Case cases[] = {
        {"2010-05-17-13-45-07-123", "-", may17, 123000},
        {"2010-05-17 13:45", "- :", may17 - 7, 0},
        {"2010--05--17", "-", may17 - (13 * 3600 + 45 * 60 + 7), 0},
        {"-2010-05-17-", "-", may17 - (13 * 3600 + 45 * 60 + 7), 0},
        {"2010-05-17-13-45-07", "-", may17, 0},
        {"2010-05-17-13-45-07-5", "-", may17, 500000},
        {"2010-05-17-13-45-07-000123", "-", may17, 123},
        {"2010-05-17-13-45-07-1234567", "-", may17, 123456},
        {"2010-05-17-13-45-07-123-99", "-", may17, 123000},
        {"13:45:07.25", ":.", 13 * 3600 + 45 * 60 + 7, 250000},
    };
    for (const Case& c : cases) {
        const Timestamp t(c.text, c.seps);
        EXPECT_EQ(t.sec(), c.sec) << c.text;
        EXPECT_EQ(t.usec(), c.usec) << c.text;
    }
}

// Two or nine fields, an empty text and bad digits in time fields are refused with the text
// quoted, as are seconds outside -2147483648 to 2147483647. In the four-field form 596523 h 14 min
// 7 s is exactly 2147483647 s, and 596524 h is past it.
TEST(TimestampParse, ErrorsNameTheTextOrPassTheConversionError)
{
    const std::string prefix =
        "Timestamp::Timestamp(const std::string&, const std::string&), _time == '";
    // Times beyond the 32-bit seconds are refused rather than wrapped to
    // another date.
    for (const char* text : {"2010-05", "2010-05-17-13-45-07-123-1-2", "", "2010-05-17-13-45-07-1x",
                             "13-45-x7-1", "2038-01-19-03-14-08", "2040-01-01", "1901-12-13",
                             "2040-01-01-00-00-00-5", "596524-0-0-0"})
        EXPECT_EQ(invalid_text(text, "-"), prefix + text + "'") << text;
    EXPECT_EQ(Timestamp("2038-01-19-03-14-07", "-").sec(), 2147483647);
    EXPECT_EQ(Timestamp("1901-12-13-20-45-52", "-").sec(), -2147483647 - 1);
    EXPECT_EQ(Timestamp("596523-14-7-0", "-").sec(), 2147483647);
    // A three-field text passes the conversion's own message through.
    EXPECT_EQ(invalid_text("2010-05-1x", "-"), "unsigned Convert::str2unsigned(const std::string&)");
}

// month() and month_str(true) count from 0, so the fifth month gives 4; year_str(true) keeps the
// last two digits, and msec_str gives the whole milliseconds of 123456 us as "123".
TEST(TimestampText, PrintingForms)
{
    const Timestamp t(may17, 123456);
    EXPECT_EQ(t.to_string("-", true), "2010-05-17-13-45-07-123");
    EXPECT_EQ(t.to_string("-", false), "2010-05-17-13-45-07");
    EXPECT_EQ(t.to_string("-", "; ", ":", true, "."), "2010-05-17; 13:45:07.123");
    EXPECT_EQ(t.date("/"), "2010/05/17");
    EXPECT_EQ(t.time(":"), "13:45:07");
    EXPECT_EQ(t.year_str(), "2010");
    EXPECT_EQ(t.year_str(true), "10");
    EXPECT_EQ(t.month_str(), "05");
    EXPECT_EQ(t.month_str(true), "04");
    EXPECT_EQ(t.day_str(), "17");
    EXPECT_EQ(t.hour_str(), "13");
    EXPECT_EQ(t.minute_str(), "45");
    EXPECT_EQ(t.second_str(), "07");
    EXPECT_EQ(t.msec_str(), "123");
    EXPECT_EQ(t.year(), 2010);
    EXPECT_EQ(t.month(), 4);
    EXPECT_EQ(t.day(), 17);
    EXPECT_EQ(t.weekday(), 1);  // a Monday
    EXPECT_EQ(t.second(), 7);
    EXPECT_EQ(t.msec(), 123);
    EXPECT_EQ(t.usec(), 123456);

    // Parsing the file-name form gives back the same text.
    EXPECT_EQ(Timestamp("2010-05-17-13-45-07-123", "-").to_string("-", true),
              "2010-05-17-13-45-07-123");
}

// 999999 us prints as "999" and round_to_msec gives 999000 in the same second: the sub-millisecond
// part is cut, not carried. The separator limits bound the whole result: a date has 8 digits, so
// two separators of 1019 make 2046 characters and 1020 make 2048; a time has 6 digits, so 1020
// fits, while ".." plus "999" push 1019 past it.
TEST(TimestampText, MillisecondsTruncateAndLongSeparatorsAreRefused)
{
    const Timestamp t(may17, 999999);
    EXPECT_EQ(t.time(":", true, "."), "13:45:07.999");
    EXPECT_EQ(t.round_to_msec().usec(), 999000);
    EXPECT_EQ(t.round_to_msec().sec(), may17);

    EXPECT_NO_THROW(t.date(std::string(1019, '-')));
    EXPECT_THROW(t.date(std::string(1020, '-')), std::bad_alloc);
    EXPECT_NO_THROW(t.time(std::string(1020, ':')));
    EXPECT_THROW(t.time(std::string(1021, ':')), std::bad_alloc);
    EXPECT_THROW(t.time(std::string(1019, ':'), true, "..."), std::bad_alloc);
}

// 500 and 900 us share a millisecond, so neither is less; 1000 us starts the next one. The set
// keeps one of the equivalent 100 and 200 us keys beside 1100 us, giving two.
TEST(TimestampOrder, MillisecondResolution)
{
    EXPECT_FALSE(Timestamp(10, 500) < Timestamp(10, 900));
    EXPECT_FALSE(Timestamp(10, 900) < Timestamp(10, 500));
    EXPECT_TRUE(Timestamp(10, 900) < Timestamp(10, 1000));
    EXPECT_TRUE(Timestamp(9, 999999) < Timestamp(10, 0));
    // Unnormalised values are compared after normalising.
    EXPECT_FALSE(Timestamp(9, 1000000) < Timestamp(10, 0));
    EXPECT_TRUE(Timestamp(-1, -500000) < Timestamp(0, -499000));

    std::set<Timestamp> keys{Timestamp(10, 100), Timestamp(10, 200), Timestamp(10, 1100)};
    EXPECT_EQ(keys.size(), 2u);
}

// same_millisecond is the equivalence operator< orders by, whatever the
// form of the fields, while operator== stays exact.
TEST(TimestampOrder, SameMillisecondIsTheOrderingsEquivalence)
{
    // 2026-06-01 07:00:11 read as UTC.
    constexpr int32_t s = 1780297211;
    struct Case {
        Timestamp a, b;
        bool same;
        const char* what;
    };
    // Truncation toward zero puts -1.500999 s in the same millisecond as -1.5 s, while -1.499999 s
    // stays in -1.499; everything from -0.999 ms to 0.999 ms shares millisecond zero, and {-1,
    // 999000} is -1 ms written unnormalised.
    const Case cases[] = {
        {{3, 0}, {3, 0}, true, "3.000 s, 3.000 s"},
        {{3, 0}, {3, 999}, true, "3.000 s, 3.000999 s"},
        {{0, 3000}, {0, 3999}, true, "3.000 ms, 3.999 ms"},
        {{0, 3999}, {0, 4000}, false, "3.999 ms, 4.000 ms"},
        {{s, 894000}, {s, 894437}, true, "a row's event time, the event's first sample"},
        {{s, 894437}, {s, 895437}, false, "the next millisecond's sample"},
        {{s, 999999}, {s + 1, 0}, false, "across a second"},
        {{s, 1000437}, {s + 1, 0}, true, "microseconds past a second, unnormalised"},
        {{-1, -500000}, {-1, -500999}, true, "-1.5 s normalised, and within its millisecond"},
        {{-1, -500000}, {-2, 500000}, true, "-1.5 s, and the same unnormalised"},
        {{-1, -500000}, {-1, -501000}, false, "-1.500 s, -1.501 s"},
        {{-1, -499999}, {-1, -500000}, false, "-1.499999 s, -1.5 s"},
        {{0, -999}, {0, 999}, true, "the millisecond around 0, truncated toward zero from both sides"},
        {{0, 0}, {0, -999}, true, "0, just before it"},
        {{0, -1000}, {0, -999}, false, "-1 ms, just after it"},
        {{-1, 999000}, {0, -1000}, true, "-1 ms, unnormalised"},
        {{0, 1000}, {0, 999}, false, "1 ms, just before it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(same_millisecond(c.a, c.b), c.same);
        EXPECT_EQ(same_millisecond(c.b, c.a), c.same);
        EXPECT_EQ(!(c.a < c.b) && !(c.b < c.a), c.same) << "as operator< orders";
    }

    // A vehicle file's event time against the event's: one millisecond, yet
    // not equal field by field.
    const Timestamp read("2026-06-01-07-00-11-894", "-");
    // Parsing keeps only the 894 ms, so the value equals {s, 894000} exactly and matches {s,
    // 894437} only within the millisecond.
    EXPECT_TRUE(same_millisecond(read, Timestamp(s, 894437)));
    EXPECT_FALSE(read == Timestamp(s, 894437));
    EXPECT_TRUE(read == Timestamp(s, 894000));
}

// 0.2 s minus 1 s gives 0 s and -800000 us rather than -1 s and 200000 us, so both fields carry
// the value's sign.
TEST(TimestampArithmetic, NormalisesLikeTimeValues)
{
    const Timestamp d = Timestamp(5, 700000) - Timestamp(2, 900000);
    EXPECT_EQ(d.sec(), 2);
    EXPECT_EQ(d.usec(), 800000);

    Timestamp s(1, 600000);
    s += Timestamp(0, 700000);
    EXPECT_EQ(s.sec(), 2);
    EXPECT_EQ(s.usec(), 300000);

    Timestamp n(0, 200000);
    n -= Timestamp(1, 0);
    EXPECT_EQ(n.sec(), 0);
    EXPECT_EQ(n.usec(), -800000);
}

// 1.9999996 s rounds to the nearest microsecond and carries into 2 s. NaN, infinities and seconds
// outside the signed 32-bit range throw, while 2147483647.25 still fits. ACE_Time_Value receives
// {1, 1500000} normalised to 2 s and 500000 us.
TEST(TimestampDouble, ConstructionAndBack)
{
    const std::tuple<double, int32_t, int32_t> cases[] = {
        {1.9999996, 2, 0}, {-1.5, -1, -499999}, {2.25, 2, 250000}, {0.0, 0, 0}};
    for (const auto& [d, sec, usec] : cases) {
        const Timestamp t(d);
        EXPECT_EQ(t.sec(), sec) << d;
        EXPECT_EQ(t.usec(), usec) << d;
    }
    EXPECT_DOUBLE_EQ(Timestamp(3, 250000).to_double(), 3.25);
    EXPECT_EQ(Timestamp(2147483647.25).sec(), 2147483647);
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY), 2147483648.0, -2147483649.0, 1e300})
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { Timestamp{bad}; }),
                  "Timestamp::Timestamp(const double&)")
            << bad;
    const ACE_Time_Value tv = Timestamp(1, 1500000);
    EXPECT_EQ(tv.sec(), 2);
    EXPECT_EQ(tv.usec(), 500000);
}

// Sets TZ for each parameter and restores or removes it afterwards, calling tzset each time so the
// C library rereads it and no zone leaks into later tests.
class TimestampZone : public ::testing::TestWithParam<std::tuple<const char*, int32_t>> {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        saved_ = old ? old : "";
        setenv("TZ", std::get<0>(GetParam()), 1);
        tzset();
    }
    void TearDown() override
    {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool had_ = false;
    std::string saved_;
};

TEST_P(TimestampZone, NowIsLocalWallClockStoredAsUtc)
{
    const int32_t bias = std::get<1>(GetParam());
    // tzbias is what turns local time into UTC, positive west of Greenwich: EST5 gives 18000.
    // now() holds the local wall-clock reading as if it were UTC, so its seconds lie near the UTC
    // clock minus the bias; 2 s allows for the two separate clock reads.
    EXPECT_EQ(Timestamp::tzbias(), bias);
    const int64_t utc = ACE_OS::gettimeofday().sec();
    const Timestamp now = Timestamp::now();
    EXPECT_NEAR(static_cast<double>(now.sec()), static_cast<double>(utc - bias), 2.0);
}

// Fixed-offset zones make the bias independent of today's date; the last
// zone keeps daylight saving in force all year, which the bias includes.
INSTANTIATE_TEST_SUITE_P(Zones, TimestampZone,
                         ::testing::Values(std::make_tuple("UTC0", 0),
                                           std::make_tuple("CET-1", -3600),
                                           std::make_tuple("CEST-2", -7200),
                                           std::make_tuple("EST5", 18000),
                                           std::make_tuple("XST-1XDT,0/0,J365/25", -7200)));

// The bytes show two signed 32-bit words, seconds first, low byte first: 2 and 500000 (0x0007A120)
// for {1, 1500000}, then -1 and -5. A third demarshal past the end returns false and leaves a as
// it was.
TEST(TimestampCdr, TwoSignedWordsSecondsFirst)
{
    TVX_OutputCDR out;
    Timestamp(1, 1500000).marshal(out);  // normalised on the way out
    Timestamp(-1, -5).marshal(out);
    const unsigned char expected[] = {0x02, 0, 0, 0, 0x20, 0xA1, 0x07, 0,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(out.total_length(), sizeof expected);
    EXPECT_EQ(0, memcmp(out.begin()->rd_ptr(), expected, sizeof expected));

    TVX_InputCDR in(out);
    Timestamp a(0, 0), b(0, 0);
    EXPECT_TRUE(a.demarshal(in));
    EXPECT_TRUE(b.demarshal(in, 12u));
    EXPECT_EQ(a, Timestamp(2, 500000));
    EXPECT_EQ(b, Timestamp(-1, -5));
    EXPECT_FALSE(a.demarshal(in));
    EXPECT_EQ(a, Timestamp(2, 500000));
}

// Seconds carried past the 32-bit field wrap as the stored form does, and the
// wrapped value is normalised too: written again it gives the same bytes
// (it once came back one second on with the microseconds' sign flipped).
TEST(TimestampCdr, SecondsCarriedPastTheFieldWrapNormalised)
{
    TVX_OutputCDR out;
    Timestamp(INT32_MAX, 1500000).marshal(out);  // 2^31 + 0.5 s
    // 1 - 2^31 s and -500000 us
    const unsigned char expected[] = {0x01, 0, 0, 0x80, 0xE0, 0x5E, 0xF8, 0xFF};
    ASSERT_EQ(out.total_length(), sizeof expected);
    EXPECT_EQ(0, memcmp(out.begin()->rd_ptr(), expected, sizeof expected));

    // Reading back and writing again must give the same eight bytes, so the wrapped value comes
    // back already normalised.
    TVX_InputCDR in(out);
    Timestamp back(0, 0);
    ASSERT_TRUE(back.demarshal(in));
    TVX_OutputCDR again;
    back.marshal(again);
    ASSERT_EQ(again.total_length(), sizeof expected);
    EXPECT_EQ(0, memcmp(again.begin()->rd_ptr(), expected, sizeof expected));

    // INT32_MAX plus 1.2 s is 2^31 + 0.2 s; the seconds wrap to -2^31 + 0.2 s, which normalises to
    // INT32_MIN + 1 s and -800000 us.
    Timestamp sum(INT32_MAX, 600000);
    sum += Timestamp(0, 600000);
    EXPECT_EQ(sum.sec(), INT32_MIN + 1);
    EXPECT_EQ(sum.usec(), -800000);
}

}  // namespace

}  // namespace timestamp_test
