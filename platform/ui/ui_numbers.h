#pragma once
// Number text of the forms, independent of the process locale: picture
// formatting, strict conversions and the format settings they use.

#include <string>

namespace ui {

struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char TimeSeparator = ':';
};

// The settings in force for the whole program (user-interface thread).
TFormatSettings& FormatSettings();

// Picture formatting: "0" digit always shown, "#" digit shown when
// significant, "." decimal separator, "," thousands grouping, "E+"/"E-"
// exponent, quoted text copied, up to three ";" sections (positive,
// negative, zero).  An empty picture gives FloatToStr.
std::string FormatFloat(const std::string& format, long double value);
// General form with up to 15 significant digits.
std::string FloatToStr(long double value);
std::string IntToStr(long long value);

// Strict conversions: the whole text (surrounding blanks aside) must be a
// number; otherwise EConvertError.
int StrToInt(const std::string& text);
long double StrToFloat(const std::string& text);

}  // namespace ui
