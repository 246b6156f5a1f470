/*
 * Gives the edit boxes their checks and conversions on top of Convert. Each string-to-number
 * conversion first runs its own check (isFloat or isInt) and throws std::invalid_argument when it
 * fails. convertUnits reduces both unit keys to their bare units and handles Celsius and
 * Fahrenheit itself before handing other pairs to Convert.
 */
#include "components/utils.h"

#include "utils/convert.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace ComponentUtils {

namespace {
// Needs at least one digit on one side of the point, so "5." and ".5" pass but "." fails.
const std::string floatExpression = R"(^[+-]?(\d+\.?\d*|\d*\.?\d+)([eE][+-]?\d+)?$)";
}

bool isFloat(const std::string& text) { return !text.empty() && Convert::match(text, floatExpression); }

float str2float(const std::string& text) {
    if (!isFloat(text)) throw std::invalid_argument("float ComponentUtils::str2float(const std::string&)");
    return Convert::str2float(text);
}

bool isInt(const std::string& text) {
    if (text.empty()) return false;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!(text[0] == '+' || text[0] == '-' || digit(text[0]))) return false;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (!digit(text[i])) return false;
    return true;
}

int str2int(const std::string& text) {
    if (!isInt(text)) throw std::invalid_argument("int ComponentUtils::str2int(const std::string&)");
    // A lone sign, which isInt accepts, reads as 0.
    if (text.size() == 1 && (text[0] == '+' || text[0] == '-')) return 0;
    // Cleared first so that an ERANGE left by an earlier call is not taken for this one.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // "3000000000" fits a long long but is above int's 2147483647, so it throws std::out_of_range.
    if (errno == ERANGE || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw std::out_of_range("int ComponentUtils::str2int(const std::string&)");
    return static_cast<int>(value);
}

std::string int2str(int value) { return Convert::spf("%i", value); }

std::string float2str(float value, unsigned precision) { return Convert::float2str_f(value, precision); }

std::string float2str(float value, const std::string& unit) { return Convert::float2str(value, unit); }

std::string length2str(double value, const std::string& unit) { return Convert::imperial_length2str(value, unit); }

double convertUnits(double value, const std::string& from, const std::string& to) {
    const auto unitOf = [](const std::string& key) {
        // Keeps the text after the last "__": "max_weights__kN" gives "kN", and a key without "__"
        // is used whole.
        const auto at = key.rfind("__");
        return at == std::string::npos ? key : key.substr(at + 2);
    };
    const std::string f = unitOf(from), t = unitOf(to);
    // The controls' own temperature formula, kept to the last bit.
    if (f == "C" && t == "F") return value * 9 * 0.2 + 32;
    // For example, 212 gives (212 - 32) * 5 / 9 = 100.
    if (f == "F" && t == "C") return (value - 32) * 5 / 9;
    return Convert::convert_units(value, f, t);
}

bool match(const std::string& text, const std::string& regex) { return Convert::match(text, regex); }

bool matchGroups(const std::string& text, const std::string& regex, std::vector<std::string>& groups) {
    std::vector<std::string> found;
    if (!Convert::match_groups(text, regex, found)) return false;
    // The groups are gathered apart first, so a failed match leaves `groups` untouched.
    groups.insert(groups.end(), found.begin(), found.end());
    return true;
}

}  // namespace ComponentUtils
