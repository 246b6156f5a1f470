#include "utils/convert.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "math/MathCheck.h"
#include "utils/intervals.h"
#include "utils/parseline.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit, -1 for any other character.
int hex_digit(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The "C" locale, for the C library calls that would otherwise follow the
// process locale (strtod, vsnprintf).
locale_t c_locale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Accumulates decimal digits in 64 bits; false when the text is empty, holds
// a non-digit or exceeds `limit`.
bool accumulate_digits(std::string_view text, uint64_t limit, uint64_t& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (char c : text) {
        if (!is_digit(c))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > limit)
            return false;
    }
    return true;
}

// The shape "^[+-]?(\d+\.?\d*|\d*\.?\d+)([eE][+-]?\d+)?$", where $ also
// matches before one final line feed.  Written out by hand: this runs for every
// field of every vehicle record.
bool is_float_text(std::string_view text)
{
    std::size_t n = text.size();
    if (n > 0 && text[n - 1] == '\n')
        --n;
    std::size_t i = 0;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_digit(text[i])) {
        ++i;
        ++int_digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) {
            ++i;
            ++frac_digits;
        }
    }
    if (int_digits + frac_digits == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(text[i])) {
            ++i;
            ++exp_digits;
        }
        if (exp_digits == 0)
            return false;
    }
    return i == n;
}

// A whole text that plain_decimal_prefix reads.
bool plain_decimal(std::string_view text, double& out)
{
    const char* const end = text.data() + text.size();
    double value;
    const char* const stop = convert_text::plain_decimal_prefix(text.data(), end, value);
    if (!stop || stop != end)
        return false;
    out = value;
    return true;
}

double strtod_c(const std::string& text) { return strtod_l(text.c_str(), nullptr, c_locale()); }

std::string pad_left(std::string text, unsigned width)
{
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

// printf-style %.Pg / %.Pe / %.Pf of a double, in the "C" locale.
void append_double(std::string& out, double value, std::chars_format fmt, unsigned precision)
{
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, fmt, static_cast<int>(precision));
    if (res.ec == std::errc()) {
        out.append(buf, res.ptr);
        return;
    }
    // Only very long fixed-point forms overflow the buffer.
    std::string wide(4096, '\0');
    res = std::to_chars(wide.data(), wide.data() + wide.size(), value, fmt, static_cast<int>(precision));
    if (res.ec == std::errc())
        out.append(wide.data(), res.ptr);
}

std::string format_double(double value, std::chars_format fmt, unsigned precision)
{
    std::string out;
    append_double(out, value, fmt, precision);
    return out;
}

// Process-wide cache of compiled patterns.  A compiled pattern is read-only
// while matching, so one copy serves every thread.
struct Pcre2CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using CodePtr = std::shared_ptr<pcre2_code>;

CodePtr compiled(const std::string& pattern)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, CodePtr> cache;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(pattern);
        if (it != cache.end())
            return it->second;
    }
    int error = 0;
    PCRE2_SIZE offset = 0;
    CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                               &error, &offset, nullptr),
                 Pcre2CodeDeleter());
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.size() >= 4096)  // patterns come from configuration; bound it anyway
        cache.clear();
    cache.emplace(pattern, code);
    return code;
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};

}  // namespace

// The short plain decimals that fill vehicle records ("23.4567", "-0.5"):
// at most 19 digits and at most 2^53 as an integer, so the integer and the
// power of ten are both exact doubles and one correctly rounded division
// gives the very double from_chars gives.  Any other text (exponent, more
// digits, final line feed, anything refused) takes the general road.
const char* convert_text::plain_decimal_prefix(const char* first, const char* last, double& out)
{
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,
                                        1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13,
                                        1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
    const char* p = first;
    const bool negative = p != last && *p == '-';
    if (p != last && (*p == '-' || *p == '+'))
        ++p;
    // More than 19 digits may wrap the integer; such a text is refused below.
    uint64_t value = 0;
    const auto run = [last](const char* q, uint64_t& v) {
        for (unsigned d; q != last && (d = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9; ++q)
            v = v * 10 + d;
        return q;
    };
    const char* const whole = p;
    p = run(p, value);
    std::size_t digits = static_cast<std::size_t>(p - whole), frac = 0;
    if (p != last && *p == '.') {
        const char* const fraction = ++p;
        p = run(p, value);
        frac = static_cast<std::size_t>(p - fraction);
        digits += frac;
    }
    if (digits == 0 || digits > 19 || value > (uint64_t{1} << 53))
        return nullptr;
    const double magnitude = static_cast<double>(value) / powers[frac];
    out = negative ? -magnitude : magnitude;
    return p;
}

bool convert_text::to_unsigned(std::string_view text, unsigned& out)
{
    uint64_t value;
    if (!accumulate_digits(text, 0xFFFFFFFFull, value))
        return false;
    out = static_cast<unsigned>(value);
    return true;
}

bool convert_text::to_int32(std::string_view text, int32_t& out)
{
    if (text.empty())
        return false;
    const bool negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+')
        text.remove_prefix(1);
    uint64_t value = 0;
    if (!accumulate_digits(text, negative ? 2147483648ull : 2147483647ull, value))
        return false;
    out = negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
    return true;
}

bool convert_text::to_hex32(std::string_view text, uint32_t& out)
{
    if (text.empty())
        return false;
    // The usual text, at most eight digits and no x, in one pass.
    if (text.size() <= 8) {
        uint32_t value = 0;
        bool digits_only = true;
        for (char c : text) {
            const int d = hex_digit(c);
            digits_only &= d >= 0;
            value = value * 16 + static_cast<uint32_t>(d);
        }
        if (digits_only) {
            out = value;
            return true;
        }
    }
    for (char c : text)
        if (hex_digit(c) < 0 && c != 'x' && c != 'X')
            return false;
    // The digits are the second of two runs between x's, else the first run:
    // "0x1F" and "x1F" both read 1F.
    std::string_view runs[2];
    unsigned count = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == 'x' || text[i] == 'X') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != 'x' && text[i] != 'X')
            ++i;
        if (count < 2)
            runs[count] = text.substr(start, i - start);
        ++count;
    }
    if (count == 0)
        return false;
    uint64_t value = 0;
    for (char c : count == 2 ? runs[1] : runs[0]) {
        value = value * 16 + static_cast<unsigned>(hex_digit(c));
        if (value > 0xFFFFFFFFull)
            return false;  // wider than 32 bits
    }
    out = static_cast<uint32_t>(value);
    return true;
}

bool convert_text::to_double(std::string_view text, double& out)
{
    if (plain_decimal(text, out))
        return true;
    if (!is_float_text(text))
        return false;
    std::string_view digits = text;
    if (!digits.empty() && digits.back() == '\n')
        digits.remove_suffix(1);
    if (digits.front() == '+')
        digits.remove_prefix(1);
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // Beyond double's range the C library's answer (infinity or zero, with
    // the sign) is the one the system has always given.
    if (res.ec != std::errc())
        out = strtod_c(std::string(text));
    return true;
}

bool convert_text::to_float(std::string_view text, float& out)
{
    double value;
    if (!to_double(text, value))
        return false;
    out = static_cast<float>(value);
    return true;
}

int Convert::str2int(const std::string& text)
{
    int32_t value;
    if (!convert_text::to_int32(text, value))
        throw std::invalid_argument("int Convert::str2int(const std::string&)");
    return value;
}

unsigned Convert::str2unsigned(const std::string& text)
{
    unsigned value;
    if (!convert_text::to_unsigned(text, value))
        throw std::invalid_argument("unsigned Convert::str2unsigned(const std::string&)");
    return value;
}

int32_t Convert::str2long(const std::string& text)
{
    int32_t value;
    if (!convert_text::to_int32(text, value))
        throw std::invalid_argument("long Convert::str2long(const std::string&)");
    return value;
}

unsigned Convert::hexstr2unsigned(const std::string& text)
{
    uint32_t value;
    if (!convert_text::to_hex32(text, value))
        throw std::invalid_argument("unsigned Convert::str2unsigned(const std::string&)");
    return value;
}

uint32_t Convert::hexstr2unsignedlong(const std::string& text)
{
    uint32_t value;
    if (!convert_text::to_hex32(text, value))
        throw std::invalid_argument(
            "unsigned long Convert::hexstr2unsignedlong(const std::string&)");
    return value;
}

float Convert::str2float(const std::string& text)
{
    float value;
    if (!convert_text::to_float(text, value))
        throw std::invalid_argument("float Convert::str2float(const std::string&)");
    return value;
}

double Convert::str2double(const std::string& text)
{
    double value;
    if (!convert_text::to_double(text, value))
        throw std::invalid_argument("double Convert::str2double(const std::string&)");
    return value;
}

bool Convert::is_bool(const std::string& text)
{
    const std::string lower = lowercase(text);
    return lower == "true" || lower == "false";
}

std::string Convert::int2str(const int& value) { return std::to_string(value); }

std::string Convert::long2str(const int32_t& value) { return std::to_string(value); }

std::string Convert::unsigned2str(const unsigned& value, const unsigned& width)
{
    return pad_left(std::to_string(value), width);
}

std::string Convert::unsigned2hex(const unsigned& value, const unsigned& width)
{
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, value, 16);
    return pad_left(std::string(buf, res.ptr), width);
}

std::string Convert::unsigned2HEX(const unsigned& value, const unsigned& width)
{
    return uppercase(unsigned2hex(value, width));
}

std::string Convert::float2str(const float& value, const unsigned& precision)
{
    std::string text;
    append_float(text, value, precision);
    return text;
}

namespace {

constexpr uint64_t powers_of_ten[] = {1ULL,
                                      10ULL,
                                      100ULL,
                                      1000ULL,
                                      10000ULL,
                                      100000ULL,
                                      1000000ULL,
                                      10000000ULL,
                                      100000000ULL,
                                      1000000000ULL,
                                      10000000000ULL,
                                      100000000000ULL,
                                      1000000000000ULL};

// "%.Pg" of a float of everyday size (about 1e-6 to 1e6 for P = 6) in
// integer arithmetic: the general double formatting costs a file of
// vehicles most of its writing time.  The float is m / 2^s exactly, so
// m * 10^p / 2^s is the value scaled to P digits, its quotient and remainder
// exact; rounding is to nearest, a tie to even, as printf rounds.  False,
// and nothing appended, for any other value.
bool append_float_g(std::string& out, const float value, const unsigned precision)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const auto biased = static_cast<int>((bits >> 23) & 0xff);
    // Zero, subnormals, infinities and NaN go the general way.
    if (biased == 0 || biased == 0xff || precision == 0 || precision > 9)
        return false;
    const uint64_t m = (bits & 0x7fffffu) | 0x800000u;  // value = m / 2^s
    const int s = 150 - biased;
    if (s < 1 || s > 63)
        return false;
    const int digits = static_cast<int>(precision);
    // The value lies in [2^(b-1), 2^b): its decimal exponent is
    // floor((b - 1) log10 2) or one more, which the quotient tells.
    const int b = biased - 126;
    int e10 = ((b - 1) * 1233) >> 12;
    for (int tries = 0; tries < 3; ++tries) {
        const int p = digits - 1 - e10;
        if (p < 0 || p > 12)
            return false;
        const uint64_t scaled = m * powers_of_ten[p];  // below 2^24 * 10^12 < 2^64
        const uint64_t q = scaled >> s;
        if (q < powers_of_ten[digits - 1]) {
            --e10;
            continue;
        }
        if (q >= powers_of_ten[digits]) {
            ++e10;
            continue;
        }
        const uint64_t rest = scaled - (q << s);
        const uint64_t half = uint64_t{1} << (s - 1);
        uint64_t n = q + ((rest > half || (rest == half && (q & 1) != 0)) ? 1 : 0);
        int x = e10;
        if (n == powers_of_ten[digits]) {
            n = powers_of_ten[digits - 1];
            ++x;
        }
        char digit[16];
        for (int i = digits - 1; i >= 0; --i, n /= 10)
            digit[i] = static_cast<char>('0' + n % 10);
        // Trailing zeros go, as "%g" drops them.
        int kept = digits;
        while (kept > 1 && digit[kept - 1] == '0')
            --kept;
        char text[32];
        char* at = text;
        if ((bits >> 31) != 0)
            *at++ = '-';
        if (x >= -4 && x < digits) {
            if (x < 0) {
                *at++ = '0';
                *at++ = '.';
                for (int z = -x - 1; z > 0; --z)
                    *at++ = '0';
                at = std::copy(digit, digit + kept, at);
            } else {
                const int whole = x + 1;
                at = std::copy(digit, digit + whole, at);
                if (kept > whole) {
                    *at++ = '.';
                    at = std::copy(digit + whole, digit + kept, at);
                }
            }
        } else {
            *at++ = digit[0];
            if (kept > 1) {
                *at++ = '.';
                at = std::copy(digit + 1, digit + kept, at);
            }
            *at++ = 'e';
            *at++ = x < 0 ? '-' : '+';
            const int ax = x < 0 ? -x : x;  // below 100 here
            *at++ = static_cast<char>('0' + ax / 10);
            *at++ = static_cast<char>('0' + ax % 10);
        }
        out.append(text, at);
        return true;
    }
    return false;
}

}  // namespace

void Convert::append_float(std::string& out, const float& value, const unsigned& precision)
{
    if (!append_float_g(out, value, precision))
        append_double(out, value, std::chars_format::general, precision);
}

std::string Convert::float2str_e(const float& value, const unsigned& precision)
{
    return format_double(value, std::chars_format::scientific, precision);
}

std::string Convert::float2str_f(const float& value, const unsigned& precision)
{
    return format_double(value, std::chars_format::fixed, precision);
}

std::string Convert::double2str(const double& value, const unsigned& precision)
{
    return format_double(value, std::chars_format::general, precision);
}

std::string Convert::spf(const char* fmt, ...)
{
    char buf[256];
    const locale_t previous = uselocale(c_locale());
    va_list args;
    va_start(args, fmt);
    const int count = vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    uselocale(previous);
    if (static_cast<unsigned>(count) >= 256u)
        throw std::invalid_argument("std::string Convert::spf(const char* fmt, ...)");
    return std::string(buf, static_cast<std::size_t>(count));
}

std::string Convert::lowercase(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Convert::uppercase(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string Convert::basename(const std::string& path)
{
    std::string::size_type pos = path.rfind('/');
    if (pos == std::string::npos)
        pos = path.rfind('\\');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string Convert::dirname(const std::string& path, const bool& stripDrive)
{
    std::string p = path;
    if (stripDrive) {
        const std::string::size_type colon = p.find(':');
        if (colon != std::string::npos)
            p.erase(0, colon + 1);
    }
    std::string::size_type pos = p.rfind('/');
    if (pos == std::string::npos)
        pos = p.rfind('\\');
    return pos == std::string::npos ? std::string() : p.substr(0, pos);
}

std::string Convert::extension(const std::string& path)
{
    const std::string::size_type pos = path.rfind('.');
    return pos == std::string::npos ? std::string() : path.substr(pos + 1);
}

std::string Convert::strip_extension(const std::string& path)
{
    const std::string::size_type pos = path.rfind('.');
    return pos == std::string::npos ? path : path.substr(0, pos);
}

std::string Convert::before_colon(const std::string& text)
{
    const std::string::size_type pos = text.rfind(':');
    return pos == std::string::npos ? text : text.substr(0, pos);
}

std::string Convert::to_slashes(const std::string& path)
{
    std::string out(path);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::string Convert::to_backslashes(const std::string& path)
{
    std::string out(path);
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

bool Convert::match(const std::string& text, const std::string& pattern)
{
    const CodePtr code = compiled(pattern);
    if (!code)
        return false;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
        pcre2_match_data_create(1, nullptr));
    if (!md)
        return false;
    // Only a real match counts: engine errors (match limit, bad UTF-8, ...)
    // are not matches.
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()),
                               text.size(), 0, 0, md.get(), nullptr);
    return rc >= 0;
}

bool Convert::match_groups(const std::string& text, const std::string& pattern,
                           std::vector<std::string>& groups)
{
    const CodePtr code = compiled(pattern);
    if (!code)
        return false;
    // Room for the whole match and 29 groups, as a 90-integer vector holds.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
        pcre2_match_data_create(30, nullptr));
    if (!md)
        return false;
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()),
                               text.size(), 0, 0, md.get(), nullptr);
    if (rc < 0)
        return false;
    groups.clear();
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    for (int i = 1; i < rc; ++i) {
        if (ov[2 * i] == PCRE2_UNSET)
            continue;
        groups.push_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
    return true;
}

bool Convert::is_localhost(const std::string& address)
{
    return match(address, "127\\.0\\.0\\.1");
}

ACE_Time_Value Convert::make_time(const unsigned& year, const unsigned& month,
                                  const unsigned& day, const unsigned& hour,
                                  const unsigned& minute, const unsigned& second)
{
    // Fields this large cannot name a calendar time and would overflow the
    // C library's int fields.
    constexpr unsigned limit = 100000000u;
    if (year > limit || month > limit || day > limit || hour > limit || minute > limit ||
        second > limit)
        throw std::invalid_argument(
            "ACE_Time_Value Convert::make_time(const unsigned&, const unsigned&, const unsigned&, "
            "const unsigned&, const unsigned&, const unsigned&)");
    // Out-of-range fields carry over as timegm carries them (month 13 is
    // January of the next year, day 0 the last of the month before); only
    // years beyond the calendar type's range are left to the C library.
    const int64_t months = static_cast<int64_t>(month) - 1;
    const int64_t y = static_cast<int64_t>(year) + floor_div(months, 12);
    if (y >= -32767 && y <= 32767) {
        const auto mon = static_cast<unsigned>(months - floor_div(months, 12) * 12 + 1);
        const std::chrono::sys_days first =
            std::chrono::year(static_cast<int>(y)) / std::chrono::month(mon) / 1;
        const int64_t days = first.time_since_epoch().count() + static_cast<int64_t>(day) - 1;
        return ACE_Time_Value(static_cast<time_t>(days * 86400 + static_cast<int64_t>(hour) * 3600 +
                                                  static_cast<int64_t>(minute) * 60 + second),
                              0);
    }
    struct tm t = {};
    t.tm_year = static_cast<int>(year) - 1900;
    t.tm_mon = static_cast<int>(month) - 1;
    t.tm_mday = static_cast<int>(day);
    t.tm_hour = static_cast<int>(hour);
    t.tm_min = static_cast<int>(minute);
    t.tm_sec = static_cast<int>(second);
    return ACE_Time_Value(timegm(&t), 0);
}

ACE_Time_Value Convert::make_time(const std::string& year, const std::string& month,
                                  const std::string& day, const std::string& hour,
                                  const std::string& minute, const std::string& second)
{
    const unsigned s = str2unsigned(second);
    const unsigned mi = str2unsigned(minute);
    const unsigned h = str2unsigned(hour);
    const unsigned d = str2unsigned(day);
    const unsigned mo = str2unsigned(month);
    const unsigned y = str2unsigned(year);
    return make_time(y, mo, d, h, mi, s);
}

struct tm& Convert::gmtime(const time_t& t, struct tm& out)
{
    // Every vehicle time passes here; gmtime_r would take the C library's
    // time-zone lock each time.  Times whose year the calendar type cannot
    // hold are rare enough to leave to it.
    constexpr int64_t day = 86400;
    const int64_t days = floor_div(static_cast<int64_t>(t), day);
    if (days >= -11000000 && days <= 11000000) {
        const std::chrono::sys_days d{std::chrono::days(days)};
        const std::chrono::year_month_day ymd(d);
        const int64_t rest = static_cast<int64_t>(t) - days * day;
        const std::chrono::sys_days jan1 = ymd.year() / std::chrono::January / 1;
        out.tm_sec = static_cast<int>(rest % 60);
        out.tm_min = static_cast<int>(rest / 60 % 60);
        out.tm_hour = static_cast<int>(rest / 3600);
        out.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
        out.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
        out.tm_year = static_cast<int>(ymd.year()) - 1900;
        out.tm_wday = static_cast<int>(std::chrono::weekday(d).c_encoding());
        out.tm_yday = static_cast<int>((d - jan1).count());
        out.tm_isdst = 0;
        out.tm_gmtoff = 0;
        out.tm_zone = "GMT";
        return out;
    }
    gmtime_r(&t, &out);
    return out;
}

namespace {

struct UnitFactor {
    const char* unit;
    double factor;  // how many of the unit make one base unit of its group
};

// The factors are the literals the system has always used; deriving them from
// the defining quantities can differ in the last bit.
constexpr UnitFactor length_units[] = {
    {"m", 1},     {"cm", 100}, {"km", 0.001}, {"in", 39.37007874015748}, {"ft", 3.2808398950131235},
    {"mile", 0.000621371192237334}};
constexpr UnitFactor speed_units[] = {
    {"m/s", 1}, {"km/h", 3.6}, {"ft/s", 3.2808398950131235}, {"mph", 2.2369362920544025}};
// Masses are those weighing one kilonewton at 9.81 m/s^2.
constexpr UnitFactor force_units[] = {
    {"kN", 1},  {"kg", 101.9367991845056},         {"t", 0.1019367991845056},
    {"t'", 0.11236608674050844}, {"lb", 224.73217348101687}, {"kip", 0.22473217348101687}};

struct UnitDecimals {
    const char* unit;
    unsigned decimals;
};

constexpr UnitDecimals unit_decimals[] = {
    {"m", 2},   {"cm", 0},  {"km", 3},  {"in", 0}, {"ft", 1}, {"mile", 3}, {"m/s", 0},
    {"km/h", 0}, {"ft/s", 0}, {"mph", 0}, {"kN", 0}, {"kg", 0}, {"t", 2},    {"t'", 2},
    {"lb", 0},  {"kip", 2}, {"F", 1},   {"C", 1},  {"V", 2},  {"%", 1}};

template <std::size_t N>
const UnitFactor* find_unit(const UnitFactor (&group)[N], const std::string& unit)
{
    for (const UnitFactor& u : group)
        if (unit == u.unit)
            return &u;
    return nullptr;
}

std::string unit_of(const std::string& key)
{
    const std::string::size_type pos = key.rfind("__");
    return pos == std::string::npos ? key : key.substr(pos + 2);
}

// A truncated magnitude as a whole number, without the overflow of an
// integer cast for absurd values.
std::string whole_number(double value) { return format_double(value, std::chars_format::fixed, 0); }

}  // namespace

double Convert::convert_units(const double& value, const std::string& from, const std::string& to)
{
    const std::string from_unit = unit_of(from);
    const std::string to_unit = unit_of(to);
    if (from_unit == to_unit)
        return value;
    const auto scale = [&](const auto& group, double& out) {
        const UnitFactor* f = find_unit(group, from_unit);
        const UnitFactor* t = find_unit(group, to_unit);
        if (!f || !t)
            return false;
        out = t->factor / f->factor * value;
        return true;
    };
    double out = 0;
    if (scale(length_units, out) || scale(speed_units, out) || scale(force_units, out))
        return out;
    if (from_unit == "C" && to_unit == "F")
        return value * 9 / 5 + 32;
    if (from_unit == "F" && to_unit == "C")
        return (value - 32) * 5 / 9;
    throw std::invalid_argument("Unknown units");
}

std::string Convert::float2str(const float& _value, const std::string& _units)
{
    const UnitDecimals* entry = nullptr;
    for (const UnitDecimals& d : unit_decimals)
        if (_units == d.unit)
            entry = &d;
    if (!entry)
        throw std::invalid_argument(
            "std::string float2str(const float& _value, const std::string& _units)");
    std::string text = format_double(_value, std::chars_format::fixed, entry->decimals);
    while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string Convert::imperial_length2str(const double& value, const std::string& units)
{
    const std::string sign = value < 0 ? "-" : "";
    const double magnitude = std::fabs(value);
    if (units == "in") {
        double whole = std::trunc(magnitude);
        const float fraction = static_cast<float>(magnitude - whole);
        unsigned numerator = 0, denominator = 8;
        // Up to one eighth shows no fraction: the search starts above it.
        for (unsigned k = 1; k < 8; ++k) {
            const float lo = static_cast<float>(k) / 8, hi = static_cast<float>(k + 1) / 8;
            if (lo < fraction && fraction <= hi) {
                numerator = fraction > (lo + hi) / 2 ? k + 1 : k;  // a tie rounds down
                break;
            }
        }
        if (numerator == denominator) {
            numerator = 0;
            whole += 1;
        }
        if (numerator != 0)
            for (unsigned v = denominator / 2; v > 0; v /= 2)
                if (numerator % v == 0 && denominator % v == 0) {
                    numerator /= v;
                    denominator /= v;
                    break;
                }
        std::string text = sign + whole_number(whole) + "\"";
        if (numerator != 0)
            text.append(" ").append(unsigned2str(numerator)).append("/").append(
                unsigned2str(denominator));
        return text;
    }
    if (units == "ft") {
        const double feet = std::trunc(magnitude);
        const unsigned inches =
            std::isfinite(magnitude) ? static_cast<unsigned>((magnitude - feet) * 12) : 0;
        std::string text = sign + whole_number(feet) + "'";
        if (inches != 0)
            text.append(" ").append(unsigned2str(inches)).append("\"");
        return text;
    }
    return float2str(static_cast<float>(value), units);
}

// The constants are those the stored fits were made with, not full-precision pi.
float Convert::to_interval(const float& x, const Intrvl<float>& bounds)
{
    const double l = bounds.l();
    const double r = bounds.r();
    return static_cast<float>(
        l + (mathcheck::atan(static_cast<double>(x)) + 1.570796327) / 3.141592654 * (r - l));
}

float Convert::from_interval(const float& y, const Intrvl<float>& bounds)
{
    const double l = bounds.l();
    const double r = bounds.r();
    if (!(r > l))
        throw std::invalid_argument("float Convert::from_interval(const float&, const Intrvl<float>&)");
    return static_cast<float>(mathcheck::tan((y - l) / (r - l) * 3.141592654 - 1.570796327));
}
