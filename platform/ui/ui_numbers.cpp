/*
 * Turns long double values into text by picture and parses strict number text back, using the
 * separators of one shared TFormatSettings. Formatting works on a Decimal, which holds the value's
 * up to 18 significant digits and a power of ten. ToDecimal builds it, RoundDigits cuts it,
 * Sections splits a picture at unquoted semicolons, Analyse counts a section's placeholders, and
 * FormatSection lays the digits into that section's text. FormatFloat picks the section by sign
 * and by whether the value rounds to zero, while FloatToStr rounds to 15 places. The parsers trim
 * blanks and throw EConvertError through Invalid on any leftover text.
 */
#include "platform/ui/ui_numbers.h"

#include "platform/ui/ui_exception.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ui {

TFormatSettings& FormatSettings() {
    // A function-local static made on the first call, so every caller gets the same object and a
    // separator changed through it applies to all later formatting and parsing.
    static TFormatSettings settings;
    return settings;
}

namespace {

// Decimal digits of |value| with 18 significant digits, as the extended
// type carries them: digits "d1d2..." and the exponent of d1.
struct Decimal {
    std::string digits;  // no leading zeros; empty for zero
    int exponent = 0;    // value = 0.d1d2... * 10^exponent
};

Decimal ToDecimal(long double value) {
    Decimal d;
    // Zero of either sign leaves the digits empty and the exponent 0, which is the form
    // RoundDigits and the formatters read as zero.
    if (value == 0) return d;
    char text[64];
    // The sign is left to the callers; "%.17Le" gives one digit before the point and 17 after it,
    // so 1234.5 prints as 1.23450000000000000e+03.
    std::snprintf(text, sizeof text, "%.17Le", std::fabs(value));
    // "d.ddddddddddddddddde±x"
    const char* e = std::strchr(text, 'e');
    d.digits.push_back(text[0]);
    d.digits.append(text + 2, static_cast<std::size_t>(e - (text + 2)));
    // The printed exponent is for the d.ddd form, so adding one gives the 0.ddd form: 1234.5
    // becomes digits "12345" (once the trailing zeros go) with exponent 4.
    d.exponent = std::atoi(e + 1) + 1;
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Rounds to `keep` digits (half away from zero); keep may be <= 0.
void RoundDigits(Decimal& d, int keep) {
    // This clears only for keep < 0, because keep 0 can still round the first digit up into a new
    // one: 0.007 kept to two decimals (keep = -2 + 2 = 0) becomes digits "1" with exponent -1,
    // that is 0.01, while 0.004 becomes empty.
    if (keep < 0) {  // every digit lies beyond the last kept place
        d = Decimal{};
        return;
    }
    if (static_cast<int>(d.digits.size()) <= keep) return;
    // The digits are those of the magnitude, so rounding them up rounds half away from zero for
    // either sign.
    const bool up = d.digits[keep] >= '5';
    d.digits.resize(keep);
    // A carry runs through trailing nines: "9996" kept to 3 gives "000", then a leading "1" and
    // one more in the exponent, and the zeros then drop to leave "1".
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        } else {
            ++d.digits[i];
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d.exponent = 0;
}

// The sections of a picture, split at ";" outside quotes.
std::vector<std::string> Sections(const std::string& format) {
    // The list starts with one section, so a picture without ";" gives one and "0;;x" gives three
    // with the middle one empty. Quote characters stay in the section text, because Analyse and
    // FormatSection track quotes again.
    std::vector<std::string> out(1);
    char quote = 0;
    for (char c : format) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            out.emplace_back();
            continue;
        }
        out.back().push_back(c);
    }
    return out;
}

struct Picture {
    int intPlaces = 0;     // placeholders before the decimal point
    // Example: "#,#00.0#0" gives intPlaces 4, minInt 2, decPlaces 3 and minDec 3, while "0.0##"
    // gives minDec 1.
    int minInt = 0;        // of them from the first '0' on
    int decPlaces = 0;     // placeholders after it
    int minDec = 0;        // up to the last '0'
    bool grouping = false;
    bool hasPoint = false;
    bool exponent = false;
    bool expAlwaysSign = false;
    int expDigits = 0;
};

// Only the first "E+" or "E-" makes an exponent, and placeholders and points after it are not
// counted; a "," sets grouping only before the point, wherever it stands among the integer
// placeholders.
Picture Analyse(const std::string& s) {
    Picture p;
    char quote = 0;
    bool afterPoint = false;
    bool sawZero = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-') &&
                   !p.exponent) {
            p.exponent = true;
            p.expAlwaysSign = s[i + 1] == '+';
            // Skips the letter and its sign, counts the zeros that follow as the exponent's
            // minimum digits ("E+00" gives 2), and steps back one so the loop's increment lands
            // just after them.
            i += 2;
            while (i < s.size() && s[i] == '0') ++p.expDigits, ++i;
            --i;
        } else if (c == '.' && !afterPoint && !p.exponent) {
            afterPoint = p.hasPoint = true;
        } else if (c == ',' && !afterPoint) {
            p.grouping = true;
        } else if ((c == '0' || c == '#') && !p.exponent) {
            if (afterPoint) {
                ++p.decPlaces;
                if (c == '0') p.minDec = p.decPlaces;
            } else {
                ++p.intPlaces;
                if (c == '0') sawZero = true;
                // Every integer placeholder from the first '0' on counts, so a '#' after a '0' is
                // shown too.
                if (sawZero) ++p.minInt;
            }
        }
    }
    return p;
}

std::string FormatSection(const std::string& section, const Picture& p, Decimal d, bool minus) {
    const TFormatSettings& fs = FormatSettings();
    std::string intDigits, decDigits, expText;
    if (p.exponent) {
        // The scientific form keeps at least one integer digit and rounds to that many plus the
        // decimal places as significant digits, so 1234.5 with "0.00E+00" keeps "123" with
        // exponent 4.
        const int lead = std::max(p.intPlaces, 1);
        RoundDigits(d, lead + p.decPlaces);
        int exp = 0;
        // The shown exponent moves the point past the lead digits, 4 - 1 = 3 in that example,
        // which gives "1.23E+03"; zero shows exponent 0.
        if (!d.digits.empty()) exp = d.exponent - lead;
        std::string all = d.digits;
        // Pads with zeros so both substrings exist; digits "5" still fill "5.00".
        all.resize(std::max<std::size_t>(all.size(), lead + p.decPlaces), '0');
        intDigits = all.substr(0, lead);
        decDigits = all.substr(lead, p.decPlaces);
        std::string e = std::to_string(std::abs(exp));
        if (static_cast<int>(e.size()) < p.expDigits) e.insert(0, p.expDigits - e.size(), '0');
        // The exponent gets a minus only when negative and a plus only when the picture asked for
        // "E+".
        expText = (exp < 0 ? "-" : (p.expAlwaysSign ? "+" : "")) + e;
    } else {
        // The fixed form rounds at the last decimal place, keeping the digits before the point
        // plus decPlaces.
        RoundDigits(d, d.exponent + p.decPlaces);
        if (d.exponent > 0) {
            intDigits = d.digits.substr(0, std::min<std::size_t>(d.digits.size(), d.exponent));
            // Zeros fill the integer part when the digits end before the point: digits "12" with
            // exponent 4 give "1200".
            intDigits.resize(d.exponent, '0');
            decDigits = d.digits.size() > static_cast<std::size_t>(d.exponent) ? d.digits.substr(d.exponent) : "";
        } else {
            // Below one, -exponent zeros come first after the point, so digits "5" with exponent
            // -1 give "05" for 0.05.
            decDigits = std::string(-d.exponent, '0') + d.digits;
        }
        // Rounding left no more decimals than decPlaces; this pads up to that count with zeros,
        // which the step below may drop again down to minDec.
        decDigits.resize(p.decPlaces, '0');
    }
    while (static_cast<int>(intDigits.size()) < p.minInt) intDigits.insert(intDigits.begin(), '0');
    if (!p.exponent) {
        // Optional decimals are dropped from the right.
        while (static_cast<int>(decDigits.size()) > p.minDec && decDigits.back() == '0') decDigits.pop_back();
    }

    std::string out;
    // The minus sign goes in just before the first placeholder or point, after any literal text
    // ahead of them, so '"$"0.00' with -5 gives "$-5.00".
    bool signDone = !minus;
    auto sign = [&] {
        if (!signDone) out.push_back('-');
        signDone = true;
    };
    // intDigits is already padded to minInt here, so below one "#.##" shows no integer digit while
    // "0.00" shows one zero.
    const int intLen = static_cast<int>(intDigits.size());
    int intPlace = 0, decPlace = 0;
    auto emitIntDigit = [&](int index) {  // index into intDigits
        out.push_back(intDigits[index]);
        const int fromRight = intLen - index;
        // A separator follows each digit that still has a multiple of three digits to its right,
        // so "1234567" gives "1,234,567".
        if (p.grouping && fromRight > 1 && (fromRight - 1) % 3 == 0) out.push_back(fs.ThousandSeparator);
    };
    char quote = 0;
    bool afterPoint = false, expDone = false;
    for (std::size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                out.push_back(c);
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if ((c == 'E' || c == 'e') && !expDone && p.exponent && i + 1 < section.size() &&
                   (section[i + 1] == '+' || section[i + 1] == '-')) {
            expDone = true;
            // The letter is copied as written, and the picture's sign and zeros are replaced by
            // expText.
            out.push_back(c);
            out += expText;
            i += 2;
            while (i < section.size() && section[i] == '0') ++i;
            --i;
        } else if (c == '.' && !afterPoint && !expDone) {
            afterPoint = true;
            sign();
            // The separator appears only when some decimal digit is left, so 5 with "#.##" gives
            // "5".
            if (!decDigits.empty()) out.push_back(fs.DecimalSeparator);
        } else if (c == ',' && !afterPoint) {
            // grouping only
        } else if ((c == '0' || c == '#') && !expDone) {
            sign();
            if (afterPoint) {
                // A '#' whose trailing zero was dropped prints nothing.
                if (decPlace < static_cast<int>(decDigits.size())) out.push_back(decDigits[decPlace]);
                ++decPlace;
            } else {
                // The first placeholder takes every digit the picture has
                // no place for.
                const int first = intLen - (p.intPlaces - intPlace);
                if (intPlace == 0)
                    for (int k = 0; k < first; ++k) emitIntDigit(k);
                if (first >= 0 && first < intLen) emitIntDigit(first);
                ++intPlace;
            }
        } else {
            // Any other character, including "," after the point, is copied as it stands.
            out.push_back(c);
        }
    }
    return out;
}

[[noreturn]] void Invalid(const std::string& text, const char* what) {
    // Never returns; the message quotes the text as given, before trimming.
    throw EConvertError("'" + text + "' is not a valid " + what);
}

std::string Trimmed(const std::string& text) {
    // Only spaces and tabs are trimmed, and all-blank text becomes empty.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string FormatFloat(const std::string& format, long double value) {
    // NaN and the infinities ignore the picture.
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (format.empty()) return FloatToStr(value);
    const std::vector<std::string> sections = Sections(format);
    const bool negative = value < 0;
    // A negative value uses the second section when it is present and not empty; that section's
    // own text then stands for the sign, and no minus is added.
    std::size_t use = negative && sections.size() > 1 && !sections[1].empty() ? 1 : 0;
    Picture p = Analyse(sections[use]);
    Decimal d = ToDecimal(value);
    // A value that rounds to zero is zero: no sign, and the zero section.
    Decimal rounded = d;
    // This is the same rounding FormatSection applies. In scientific form at least one digit is
    // kept, so only an exact zero comes out empty there.
    RoundDigits(rounded, p.exponent ? std::max(p.intPlaces, 1) + p.decPlaces : d.exponent + p.decPlaces);
    if (rounded.digits.empty()) {
        // The zero section is used when present; otherwise the first section is used even for a
        // negative value, so -0.004 with "0.00;(0.00)" gives "0.00".
        if (sections.size() > 2 && !sections[2].empty()) use = 2;
        else if (use == 1) use = 0;
        p = Analyse(sections[use]);
        return FormatSection(sections[use], p, Decimal{}, false);
    }
    return FormatSection(sections[use], p, d, negative && use == 0);
}

std::string FloatToStr(long double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    Decimal d = ToDecimal(value);
    RoundDigits(d, 15);
    if (d.digits.empty()) return "0";
    std::string out = value < 0 ? "-" : "";
    const char sep = FormatSettings().DecimalSeparator;
    // Values of 1E15 and more, or below 0.0001, take the scientific form. Exponent 16 means at
    // least 10^15, and exponent -4 means below 10^-4, so 0.00001 gives "1E-5" while 0.0001 stays
    // "0.0001".
    if (d.exponent > 15 || d.exponent < -3) {
        out.push_back(d.digits[0]);
        if (d.digits.size() > 1) out += sep + d.digits.substr(1);
        return out + "E" + std::to_string(d.exponent - 1);
    }
    if (d.exponent <= 0) return out + "0" + sep + std::string(-d.exponent, '0') + d.digits;
    // Whole numbers with fewer digits than places get zeros, so digits "12" with exponent 4 give
    // "1200".
    if (static_cast<int>(d.digits.size()) <= d.exponent)
        return out + d.digits + std::string(d.exponent - d.digits.size(), '0');
    return out + d.digits.substr(0, d.exponent) + sep + d.digits.substr(d.exponent);
}

std::string IntToStr(long long value) { return std::to_string(value); }

int StrToInt(const std::string& text) {
    const std::string s = Trimmed(text);
    // from_chars takes a minus sign but no plus sign.
    const std::size_t start = (!s.empty() && s[0] == '+') ? 1 : 0;
    // Once the plus is skipped, from_chars would read "+-5" as -5, so a sign after a plus is
    // refused here, as are empty text and a lone "+".
    if (s.size() == start || (start == 1 && (s[1] == '-' || s[1] == '+'))) Invalid(text, "integer value");
    int value = 0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data() + start, end, value);
    // Out-of-range values fail with result_out_of_range, and any trailing character leaves ptr
    // short of end; both throw.
    if (ec != std::errc() || ptr != end) Invalid(text, "integer value");
    return value;
}

long double StrToFloat(const std::string& text) {
    const std::string s = Trimmed(text);
    const char sep = FormatSettings().DecimalSeparator;
    // Sign, digits, one decimal separator, digits, an optional exponent.
    std::string plain;
    std::size_t i = 0;
    // The number is rebuilt with '.' as the point so from_chars can read it; in the input only the
    // setting's separator counts as a point.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain.push_back(s[i++]);
    int digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) plain.push_back(s[i++]), ++digits;
    if (i < s.size() && s[i] == sep) {
        plain.push_back('.');
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) plain.push_back(s[i++]), ++digits;
    }
    // digits counts both sides of the point, so "5." and ".5" pass while "." or a sign alone do
    // not.
    if (digits == 0) Invalid(text, "floating point value");
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        plain.push_back('e');
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain.push_back(s[i++]);
        int expDigits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) plain.push_back(s[i++]), ++expDigits;
        // An "e" needs at least one exponent digit, which may be signed.
        if (expDigits == 0) Invalid(text, "floating point value");
    }
    if (i != s.size()) Invalid(text, "floating point value");
    long double value = 0;
    // plain holds at least one digit here; a leading plus is skipped because from_chars takes
    // none.
    const char* begin = plain.data() + (plain[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(begin, plain.data() + plain.size(), value);
    // Out-of-range text fails inside from_chars, and a non-finite result is refused as well.
    if (ec != std::errc() || ptr != plain.data() + plain.size() || !std::isfinite(value))
        Invalid(text, "floating point value");
    return value;
}

}  // namespace ui
