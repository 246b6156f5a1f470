/*
 * Implements Timestamp, a pair of 32-bit seconds and microseconds holding local wall-clock time as
 * if it were UTC. Values come from the clock shifted by tzbias, from doubles, from delimited date
 * texts parsed with ParseLine and Convert, or from CDR streams. Arithmetic and marshalling pass
 * through make_normalised, so the microseconds stay within one second and share the sign of the
 * seconds. Text output breaks the seconds down with Convert::gmtime and formats digits with
 * to_chars, after checks that refuse overlong separators. Ordering uses msec_key, which normalises
 * a copy, so unnormalised fields still compare by the time they denote.
 */
#include "utils/timestamp.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include <ace/CDR_Stream.h>
#include <ace/OS_NS_sys_time.h>

#include "utils/convert.h"
#include "utils/parseline.h"

namespace {

// Microseconds per second.
constexpr int32_t one_second = 1000000;

// The printf "%.Nd" form: at least `digits` digits, sign in front.
void append_digits(std::string& out, int64_t value, unsigned width)
{
    if (value < 0)
        out += '-';
    // The negation is done in unsigned arithmetic so the most negative int64 has a magnitude too;
    // -5 with width 2 gives "-05", and 123 with width 2 gives "123".
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // 24 bytes hold the 20 digits of the largest uint64.
    char buf[24];
    char* end = std::to_chars(buf, buf + sizeof buf, magnitude).ptr;
    const auto count = static_cast<unsigned>(end - buf);
    if (count < width)
        out.append(width - count, '0');
    out.append(buf, end);
}

std::string digits(int64_t value, unsigned width)
{
    std::string text;
    append_digits(text, value, width);
    return text;
}

// The date and time texts were formatted into a fixed 2048-byte area; keep
// refusing separators too long for it.
constexpr std::size_t text_area = 2048;

void check_date_fits(const std::string& sep)
{
    // A separator of 1020 characters gives 2 * 1020 + 9 = 2049 and is refused with bad_alloc.
    if (2 * sep.size() + 9 > text_area)
        throw std::bad_alloc();
}

void check_time_fits(const std::string& sep, const bool with_ms, const std::string& msep)
{
    // With milliseconds, the millisecond separator and its three extra digits are counted too.
    if (with_ms ? 2 * sep.size() + msep.size() + 10 > text_area : 2 * sep.size() + 7 > text_area)
        throw std::bad_alloc();
}

void append_date(std::string& out, const struct tm& t, const std::string& sep)
{
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted for printing.
    append_digits(out, t.tm_year + 1900, 4);
    out += sep;
    append_digits(out, t.tm_mon + 1, 2);
    out += sep;
    append_digits(out, t.tm_mday, 2);
}

// `msec` is written only `with_ms`.
void append_time(std::string& out, const struct tm& t, const std::string& sep, const int msec, const bool with_ms,
                 const std::string& msep)
{
    append_digits(out, t.tm_hour, 2);
    out += sep;
    append_digits(out, t.tm_min, 2);
    out += sep;
    append_digits(out, t.tm_sec, 2);
    if (with_ms) {
        out += msep;
        append_digits(out, msec, 3);
    }
}

// Moves whole seconds out of usec, then gives the two fields one sign: (5, -200000) becomes (4,
// 800000), (2, 2500000) becomes (4, 500000) and (-3, 200000) becomes (-2, -800000). A zero second
// count keeps a negative usec, since the first branch needs sec of at least 1.
void normalise_fields(int64_t& sec, int64_t& usec)
{
    if (usec >= one_second || usec <= -one_second) {
        sec += usec / one_second;
        usec %= one_second;
    }
    if (sec >= 1 && usec < 0) {
        --sec;
        usec += one_second;
    } else if (sec < 0 && usec > 0) {
        ++sec;
        usec -= one_second;
    }
}

Timestamp make_normalised(int64_t sec, int64_t usec)
{
    normalise_fields(sec, usec);
    // Seconds beyond the 32-bit field wrap as the stored form does; the sign
    // rule is applied again so that the wrapped value is normalised too and
    // a second normalisation (the next write) keeps it.
    sec = static_cast<int32_t>(sec);
    normalise_fields(sec, usec);
    return Timestamp(static_cast<int32_t>(sec), static_cast<int32_t>(usec));
}

}  // namespace

// Reads the clock, giving local time as now() computes it.
Timestamp::Timestamp() : Timestamp(now()) {}

Timestamp::Timestamp(const double& seconds)
{
    // A NaN or a time beyond the 32-bit seconds (a shift divided by a zero
    // rate, say) would otherwise become some arbitrary date.
    if (!(seconds > -2147483649.0 && seconds < 2147483648.0))
        throw std::invalid_argument("Timestamp::Timestamp(const double&)");
    // The whole seconds and the rounded remainder go through make_normalised: 2.5 gives (2,
    // 500000), and 1.0000006 rounds its 0.6 microseconds up to (1, 1).
    const double whole = std::trunc(seconds);
    *this = make_normalised(static_cast<int64_t>(whole),
                            static_cast<int64_t>((seconds - whole) * 1000000.0 + 0.5));
}

Timestamp::Timestamp(const std::string& time, const std::string& separators)
{
    const std::string message =
        "Timestamp::Timestamp(const std::string&, const std::string&), _time == '" + time + "'";
    // Joined parsing, so runs of separators count as one and leading ones are skipped; the field
    // count picks the layout in the switch below.
    const ParseLine pl(time, separators, 0u, true, false, false);
    const unsigned n = pl.size();
    if (n < 3 || n > 8)
        throw std::invalid_argument(message);

    // Reads a fraction as the digits after a decimal point, scaled to six digits: "5" gives
    // 500000, "123" gives 123000, and "1234567" drops its seventh digit to give 123456.
    auto fraction = [&](unsigned index) -> int32_t {
        const std::string& f = pl[index];
        int64_t value = Convert::str2long(f);
        for (std::size_t k = f.size(); k < 6; ++k)
            value *= 10;
        for (std::size_t k = 6; k < f.size(); ++k)
            value /= 10;
        return static_cast<int32_t>(value);
    };

    // Seconds outside the 32-bit field would wrap to another date.
    auto seconds = [&](int64_t value) -> int32_t {
        if (value < std::numeric_limits<int32_t>::min() ||
            value > std::numeric_limits<int32_t>::max())
            throw std::invalid_argument(message);
        return static_cast<int32_t>(value);
    };

    // Three fields are a date, five add hours and minutes, and six add seconds; seven or eight add
    // a fraction after the seconds. Only the four-field form and the seven- or eight-field form
    // turn conversion errors into invalid_argument carrying the text.
    switch (n) {
    case 3:
        sec_ = seconds(Convert::make_time(pl[0u], pl[1u], pl[2u], "0", "0", "0").sec());
        usec_ = 0;
        break;
    case 5:
        sec_ = seconds(Convert::make_time(pl[0u], pl[1u], pl[2u], pl[3u], pl[4u], "0").sec());
        usec_ = 0;
        break;
    case 6:
        sec_ = seconds(Convert::make_time(pl[0u], pl[1u], pl[2u], pl[3u], pl[4u], pl[5u]).sec());
        usec_ = 0;
        break;
    case 4:
        // A time of day without a date: seconds since midnight.
        try {
            // int64 arithmetic keeps large hour counts from wrapping before the range check:
            // "1-2-3-5" with "-" gives 3723 seconds and 500000 microseconds.
            sec_ = seconds(int64_t(Convert::str2unsigned(pl[0u])) * 3600 +
                           int64_t(Convert::str2unsigned(pl[1u])) * 60 +
                           int64_t(Convert::str2unsigned(pl[2u])));
            usec_ = fraction(3);
        } catch (const std::exception&) {
            throw std::invalid_argument(message);
        }
        break;
    default:  // 7 or 8: the eighth field is ignored
        try {
            sec_ = seconds(
                Convert::make_time(pl[0u], pl[1u], pl[2u], pl[3u], pl[4u], pl[5u]).sec());
            usec_ = fraction(6);
        } catch (const std::exception&) {
            throw std::invalid_argument(message);
        }
        break;
    }
}

double Timestamp::to_double() const
{
    // Summed in long double, so the microseconds join large second counts with less rounding
    // before the final conversion.
    return static_cast<double>(static_cast<long double>(sec_) +
                               static_cast<long double>(usec_) * 0.000001L);
}

Timestamp Timestamp::now()
{
    // The UTC clock minus tzbias (UTC minus local) gives local time; with a bias of -3600, one
    // hour east of UTC, the stored seconds run an hour ahead of UTC.
    const ACE_Time_Value utc = ACE_OS::gettimeofday();
    return Timestamp(static_cast<int32_t>(utc.sec() - tzbias()),
                     static_cast<int32_t>(utc.usec()));
}

int32_t Timestamp::tzbias()
{
    // Every object reads the clock when it is made, and localtime_r takes the
    // C library's time-zone lock.  Zones change their offset only on a
    // quarter hour, so each thread keeps the answer for the quarter hour and
    // the TZ setting it was found for.
    struct Known {
        time_t quarter = std::numeric_limits<time_t>::min();
        bool has_zone = false;
        std::string zone;
        int32_t bias = 0;
    };
    thread_local Known known;
    const time_t t = ::time(nullptr);
    // Floor division by 900 seconds: t of -1 gives quarter -1, not 0.
    const time_t quarter = t / 900 - (t % 900 < 0);
    const char* zone = std::getenv("TZ");
    // A cached answer is reused only for the same quarter and the same TZ state, with TZ unset and
    // TZ set counted as different.
    if (quarter == known.quarter && (zone != nullptr) == known.has_zone &&
        (!zone || known.zone == zone))
        return known.bias;
    struct tm local;
    localtime_r(&t, &local);
    known.quarter = quarter;
    known.has_zone = zone != nullptr;
    known.zone = zone ? zone : "";
    // tm_gmtoff is local minus UTC, so its negation is the bias; a zone one hour east gives -3600.
    known.bias = static_cast<int32_t>(-local.tm_gmtoff);
    return known.bias;
}

struct tm Timestamp::breakdown() const
{
    struct tm out;
    // Breaks the stored seconds down as UTC, which gives back the local fields the value holds.
    return Convert::gmtime(static_cast<time_t>(sec_), out);
}

std::string Timestamp::date(const std::string& sep) const
{
    check_date_fits(sep);
    std::string out;
    append_date(out, breakdown(), sep);
    return out;
}

std::string Timestamp::time(const std::string& sep, const bool& with_ms,
                            const std::string& msep) const
{
    check_time_fits(sep, with_ms, msep);
    std::string out;
    // Milliseconds are usec_ truncated, so 999999 microseconds print as 999.
    append_time(out, breakdown(), sep, msec(), with_ms, msep);
    return out;
}

std::string Timestamp::to_string(const std::string& sep, const bool& with_ms) const
{
    std::string out;
    append_to(out, sep, with_ms);
    return out;
}

void Timestamp::append_to(std::string& out, const std::string& sep, const bool& with_ms) const
{
    // Both checks run before anything is appended, so a refused separator leaves out unchanged.
    check_date_fits(sep);
    check_time_fits(sep, with_ms, sep);
    // One breakdown serves both the date and the time.
    const struct tm t = breakdown();
    append_date(out, t, sep);
    out += sep;
    append_time(out, t, sep, msec(), with_ms, sep);
}

std::string Timestamp::to_string(const std::string& date_sep, const std::string& date_time_sep,
                                 const std::string& time_sep, const bool& with_ms,
                                 const std::string& msep) const
{
    // Builds three strings; the date and time parts each check their own separators.
    return date(date_sep) + date_time_sep + time(time_sep, with_ms, msep);
}

std::string Timestamp::year_str(const bool& two_digits) const
{
    // The two-digit form is the year minus 2000, so 2007 prints as "07".
    return two_digits ? digits(year() - 2000, 2) : digits(year(), 4);
}

std::string Timestamp::month_str(const bool& zero_based) const
{
    // month() is 0-based, so the default adds one.
    return digits(month() + (zero_based ? 0 : 1), 2);
}

std::string Timestamp::day_str() const { return digits(day(), 2); }
std::string Timestamp::hour_str() const { return digits(hour(), 2); }
std::string Timestamp::minute_str() const { return digits(minute(), 2); }
std::string Timestamp::second_str() const { return digits(second(), 2); }
std::string Timestamp::msec_str() const { return digits(msec(), 3); }

int Timestamp::year() const { return breakdown().tm_year + 1900; }
int Timestamp::month() const { return breakdown().tm_mon; }
int Timestamp::day() const { return breakdown().tm_mday; }
int Timestamp::weekday() const { return breakdown().tm_wday; }
int Timestamp::hour() const { return breakdown().tm_hour; }
int Timestamp::minute() const { return breakdown().tm_min; }
int Timestamp::second() const { return breakdown().tm_sec; }

int64_t Timestamp::msec_key() const
{
    // Normalises a copy, so (1, 1500000) and (2, 500000) both give 2500, and (-1, -500000) gives
    // -1500.
    int64_t sec = sec_, usec = usec_;
    normalise_fields(sec, usec);
    return sec * 1000 + usec / 1000;
}

Timestamp Timestamp::operator-(const Timestamp& other) const
{
    Timestamp out(*this);
    out -= other;
    return out;
}

Timestamp& Timestamp::operator-=(const Timestamp& other)
{
    // Differences are formed in int64, so no field overflows before make_normalised wraps the
    // seconds back to 32 bits.
    return *this = make_normalised(int64_t(sec_) - other.sec_, int64_t(usec_) - other.usec_);
}

Timestamp Timestamp::operator+(const Timestamp& other) const
{
    Timestamp out(*this);
    out += other;
    return out;
}

Timestamp& Timestamp::operator+=(const Timestamp& other)
{
    return *this = make_normalised(int64_t(sec_) + other.sec_, int64_t(usec_) + other.usec_);
}

bool Timestamp::marshal(ACE_OutputCDR& cdr) const
{
    // Normalised before writing, so a reader gets fields in range even when this object holds
    // unnormalised ones.
    const Timestamp n = make_normalised(sec_, usec_);
    cdr << static_cast<ACE_CDR::Long>(n.sec_);
    cdr << static_cast<ACE_CDR::Long>(n.usec_);
    return cdr.good_bit();
}

bool Timestamp::demarshal(ACE_InputCDR& cdr)
{
    ACE_CDR::Long sec = 0, usec = 0;
    cdr >> sec;
    cdr >> usec;
    // The fields change only when both reads succeed; on failure the object keeps its previous
    // value.
    if (cdr.good_bit()) {
        sec_ = sec;
        usec_ = usec;
    }
    return cdr.good_bit();
}

// The version is not used: every version reads the same two fields.
bool Timestamp::demarshal(ACE_InputCDR& cdr, const unsigned&) { return demarshal(cdr); }
