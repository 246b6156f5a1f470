#pragma once
// Conversions, formatting, unit conversion and pattern matching shared by the
// typed and unit-aware edit boxes.  Unit tables, decimals, imperial text and
// the regular-expression engine are the core's (Convert); this unit keeps the
// controls' own texts and checks.

#include <string>
#include <vector>

namespace ComponentUtils {

bool isFloat(const std::string& text);
// Throws std::invalid_argument when isFloat fails; a value beyond float's
// range comes back as +-inf.
float str2float(const std::string& text);
// A lone sign passes.
bool isInt(const std::string& text);
// Throws std::invalid_argument when isInt fails, std::out_of_range beyond int.
int str2int(const std::string& text);

std::string int2str(int value);
std::string float2str(float value, unsigned precision);
// The unit's decimals, trailing zeros removed; throws for an unknown unit.
std::string float2str(float value, const std::string& unit);
// "in" as inches and eighths, "ft" as feet and inches, other units as float2str.
std::string length2str(double value, const std::string& unit);
// Units may be keys such as "max_weights__kN"; throws "Unknown units".
double convertUnits(double value, const std::string& from, const std::string& to);

// An invalid expression never matches.
bool match(const std::string& text, const std::string& regex);
// Appends the groups that took part in the match, so the alternative that
// matched shows in the number of strings appended.
bool matchGroups(const std::string& text, const std::string& regex, std::vector<std::string>& groups);

}  // namespace ComponentUtils
