#ifndef TVX_UTILS_CONVERT_H
#define TVX_UTILS_CONVERT_H

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <ace/Time_Value.h>

template <typename T>
class Intrvl;

// The checks and conversions behind Convert's text-to-number methods, on
// views so that parsers need not copy each field: the same texts are
// accepted, and false stands where those throw.
namespace convert_text {
bool to_unsigned(std::string_view text, unsigned& out);
bool to_int32(std::string_view text, int32_t& out);
bool to_hex32(std::string_view text, uint32_t& out);
bool to_double(std::string_view text, double& out);
bool to_float(std::string_view text, float& out);
// The short plain decimal at the start of [first, last) (sign, digits, at
// most one point), read as to_double reads it; returns where it ends, or null
// when the text does not start with one.  A parser that finds its field
// separator there has read the field without scanning it twice.
const char* plain_decimal_prefix(const char* first, const char* last, double& out);
}  // namespace convert_text

// Text <-> number conversions that validate the whole text first and throw
// std::invalid_argument naming the method; number formatting; path, case and
// regular-expression helpers; calendar time read as UTC.
//
// The system's `long` and `unsigned long` are 32 bits wide wherever they are
// stored or sent, so they appear here as int32_t / uint32_t.  Nothing here
// depends on the process locale.
class Convert {
public:
    Convert() = delete;

    static int str2int(const std::string& text);
    static unsigned str2unsigned(const std::string& text);
    static int32_t str2long(const std::string& text);
    static unsigned hexstr2unsigned(const std::string& text);
    static uint32_t hexstr2unsignedlong(const std::string& text);
    static float str2float(const std::string& text);
    static double str2double(const std::string& text);
    static bool is_bool(const std::string& text);

    static std::string int2str(const int& value);
    static std::string long2str(const int32_t& value);
    static std::string unsigned2str(const unsigned& value, const unsigned& width = 0);
    static std::string unsigned2hex(const unsigned& value, const unsigned& width = 0);
    static std::string unsigned2HEX(const unsigned& value, const unsigned& width = 0);
    static std::string float2str(const float& value, const unsigned& precision);
    // float2str(value, precision) appended to `out`, with no string of its own.
    static void append_float(std::string& out, const float& value, const unsigned& precision);
    static std::string float2str_e(const float& value, const unsigned& precision);
    static std::string float2str_f(const float& value, const unsigned& precision);
    static std::string double2str(const double& value, const unsigned& precision);

    // printf into a string; the result must be shorter than 256 characters.
    // Always formats in the "C" locale.
    static std::string spf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

    static std::string lowercase(const std::string& text);
    static std::string uppercase(const std::string& text);
    static std::string basename(const std::string& path);
    static std::string dirname(const std::string& path, const bool& stripDrive = false);
    static std::string extension(const std::string& path);
    static std::string strip_extension(const std::string& path);
    static std::string before_colon(const std::string& text);
    static std::string to_slashes(const std::string& path);
    static std::string to_backslashes(const std::string& path);

    // Perl-compatible regular expressions.  A bad pattern is a non-match.
    // Compiled patterns are cached process-wide.
    static bool match(const std::string& text, const std::string& pattern);
    static bool match_groups(const std::string& text, const std::string& pattern,
                             std::vector<std::string>& groups);
    static bool is_localhost(const std::string& address);

    // Calendar fields read as UTC, whatever the process time zone.
    static ACE_Time_Value make_time(const unsigned& year, const unsigned& month,
                                    const unsigned& day, const unsigned& hour,
                                    const unsigned& minute, const unsigned& second);
    static ACE_Time_Value make_time(const std::string& year, const std::string& month,
                                    const std::string& day, const std::string& hour,
                                    const std::string& minute, const std::string& second);
    static struct tm& gmtime(const time_t& t, struct tm& out);

    // Physical units.  `from` and `to` may be configuration keys: their unit is
    // the text after the last "__".  Throws std::invalid_argument "Unknown
    // units" for units of different groups.
    static double convert_units(const double& value, const std::string& from,
                                const std::string& to);
    // The value with the decimals its unit is shown with, trailing zeros removed.
    static std::string float2str(const float& _value, const std::string& _units);
    // "in" as inches and eighths, "ft" as feet and inches, any other unit as
    // float2str with units.
    static std::string imperial_length2str(const double& value, const std::string& units);

    // Maps any real x into the open interval (l, r) of `bounds` and back, so
    // that fitted parameters stay inside their bounds.  from_interval of empty
    // bounds throws std::invalid_argument.
    static float to_interval(const float& x, const Intrvl<float>& bounds);
    static float from_interval(const float& y, const Intrvl<float>& bounds);
};

#endif
