/*
 * Splits a text line into string fields and converts fields to numbers through Convert. There are
 * three modes: each separator character ends a field, a run of separator characters counts as one,
 * or a whole separator string ends a field. Both parse overloads clear the previous fields first,
 * so one object can be reused line after line; the overload without separators uses those set
 * earlier by a constructor or setSeparators. maxFields caps the count, with the last field keeping
 * the rest of the line, but the separator-string mode ignores it; dropLast discards the trailing
 * piece.
 */
#include "utils/parseline.h"

#include <stdexcept>

#include "utils/convert.h"

namespace {
// Used by the default and one-argument constructors: comma, tab and space.
const char* const default_separators = ",\t ";
}

// Leaves fields empty until parse is called.
ParseLine::ParseLine() : separators(default_separators) {}

ParseLine::ParseLine(const std::string& line) : separators(default_separators)
{
    // Single-character mode with no field limit, keeping the last field.
    parse(line, 0u, true, false, false);
}

ParseLine::ParseLine(const std::string& line, const std::string& separators,
                     const unsigned& maxFields, const bool& join, const bool& sepString,
                     const bool& dropLast)
{
    // Stores the separators, then parses; they stay in place for later parse calls made without
    // them.
    parse(line, separators, maxFields, join, sepString, dropLast);
}

void ParseLine::parse(const std::string& line, const std::string& separators,
                      const unsigned& maxFields, const bool& join, const bool& sepString,
                      const bool& dropLast)
{
    setSeparators(separators);
    parse(line, maxFields, join, sepString, dropLast);
}

void ParseLine::parse(const std::string& line, const unsigned& maxFields, const bool& join,
                      const bool& sepString, const bool& dropLast)
{
    // Cleared before the empty check, so an empty line leaves no fields, not even one empty field.
    fields.clear();
    if (line.empty())
        return;
    // Checked only for non-empty lines: an empty line returns before this can throw.
    if (join && sepString)
        throw std::runtime_error(
            "ParseLine::parse(): Cannot set both join and sepString parameters");
    if (join)
        parse_joined(line, separators, maxFields, dropLast);
    else if (sepString)
        parse_sepstring(line, separators, dropLast);
    else
        parse_single(line, separators, maxFields, dropLast);
}

void ParseLine::parse_single(const std::string& line, const std::string& seps,
                             unsigned maxFields, bool dropLast)
{
    std::string::size_type start = 0;
    // Each separator character ends a field, so adjacent separators give empty fields: "a,,b" with
    // "," gives "a", "", "b".
    std::string::size_type end = line.find_first_of(seps, 0);
    if (end == std::string::npos) {
        if (!dropLast)
            fields.push_back(line);
        return;
    }
    unsigned count = 0;
    while (end != std::string::npos) {
        ++count;
        // With maxFields 2 and "a,b,c", the second separator found reaches the count, and "b,c"
        // becomes the last field.
        if (maxFields != 0 && count == maxFields) {
            fields.push_back(line.substr(start));
            return;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
        end = line.find_first_of(seps, start);
    }
    // The text after the last separator; a trailing separator makes this an empty field.
    if (!dropLast)
        fields.push_back(line.substr(start));
}

void ParseLine::parse_joined(const std::string& line, const std::string& seps,
                             unsigned maxFields, bool dropLast)
{
    // begin is the first non-separator and end the first separator anywhere, so leading separators
    // are skipped.
    std::string::size_type begin = line.find_first_not_of(seps, 0);
    std::string::size_type end = line.find_first_of(seps, 0);
    if (end == std::string::npos) {
        if (!dropLast)
            fields.push_back(line);
        return;
    }
    // When the line starts with separators, the first separator lies before begin, so end moves to
    // the first one after it. For a line of only separators begin is npos, end becomes npos too,
    // and the loop never runs, leaving no fields.
    if (begin > end)
        end = line.find_first_of(seps, begin);
    unsigned count = 0;
    while (end > begin) {
        ++count;
        if (maxFields != 0 && count == maxFields) {
            fields.push_back(line.substr(begin));
            return;
        }
        // end at npos marks the last field, which runs to the end of the line; only that field is
        // dropped by dropLast.
        if (!(dropLast && end == std::string::npos))
            fields.push_back(end == std::string::npos ? line.substr(begin)
                                                      : line.substr(begin, end - begin));
        // Trailing separators make begin npos, which ends the loop without adding an empty field.
        begin = end == std::string::npos ? std::string::npos
                                         : line.find_first_not_of(seps, end);
        end = begin == std::string::npos ? std::string::npos : line.find_first_of(seps, begin);
    }
}

void ParseLine::parse_sepstring(const std::string& line, const std::string& sep, bool dropLast)
{
    // An empty separator would never shorten the rest: the line is one field.
    if (sep.empty()) {
        if (!dropLast)
            fields.push_back(line);
        return;
    }
    std::string::size_type from = 0;
    // Each match ends a field, and the search resumes after the whole separator: "a::b" with "::"
    // gives "a", "b". A separator at the very end leaves from at the line size, so the loop stops
    // without an empty last field.
    while (from < line.size()) {
        const std::string::size_type pos = line.find(sep, from);
        if (pos == std::string::npos) {
            if (!dropLast)
                fields.push_back(line.substr(from));
            return;
        }
        fields.push_back(line.substr(from, pos - from));
        from = pos + sep.size();
    }
}

std::string& ParseLine::operator[](const unsigned& index)
{
    // Both operators check the index and throw out_of_range rather than reading past the fields.
    if (index >= fields.size())
        throw std::out_of_range("std::string& ParseLine::operator[](const unsigned&)");
    return fields[index];
}

const std::string& ParseLine::operator[](const unsigned& index) const
{
    if (index >= fields.size())
        throw std::out_of_range("std::string ParseLine::operator[](const unsigned&)");
    return fields[index];
}

int ParseLine::getInt(const size_t& index) const
{
    // Each typed getter checks the index, then leaves the parsing of the text to Convert.
    if (index >= fields.size())
        throw std::out_of_range("int ParseLine::getInt(const size_t& index) const ");
    return Convert::str2int(fields[index]);
}

unsigned ParseLine::getUnsigned(const size_t& index) const
{
    if (index >= fields.size())
        throw std::out_of_range("unsigned ParseLine::getUnsigned(const size_t& index) const ");
    return Convert::str2unsigned(fields[index]);
}

float ParseLine::getFloat(const size_t& index) const
{
    if (index >= fields.size())
        throw std::out_of_range("float ParseLine::getFloat(const size_t& index) const");
    return Convert::str2float(fields[index]);
}

double ParseLine::getDouble(const size_t& index) const
{
    if (index >= fields.size())
        throw std::out_of_range("double ParseLine::getDouble(const size_t& index) const ");
    return Convert::str2double(fields[index]);
}

std::vector<int> ParseLine::getIntVector() const
{
    std::vector<int> out;
    out.reserve(fields.size());
    // One element per field, in field order.
    for (const auto& f : fields)
        out.push_back(Convert::str2int(f));
    return out;
}

std::vector<unsigned> ParseLine::getUnsignedVector() const
{
    std::vector<unsigned> out;
    out.reserve(fields.size());
    for (const auto& f : fields)
        out.push_back(Convert::str2unsigned(f));
    return out;
}

std::vector<float> ParseLine::getFloatVector() const
{
    std::vector<float> out;
    out.reserve(fields.size());
    for (const auto& f : fields)
        out.push_back(Convert::str2float(f));
    return out;
}

std::set<unsigned> ParseLine::getUnsignedSet(const bool& oneBased) const
{
    std::set<unsigned> out;
    for (const auto& f : fields)
        out.insert(Convert::str2unsigned(f) - (oneBased ? 1u : 0u));
    return out;
}
