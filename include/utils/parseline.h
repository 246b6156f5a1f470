#ifndef TVX_UTILS_PARSELINE_H
#define TVX_UTILS_PARSELINE_H

#include <cstddef>
#include <set>
#include <string>
#include <vector>

// Splits one line of text into fields and hands them out as text or as
// validated numbers.  Parsing happens in the constructor or in parse().
class ParseLine {
public:
    ParseLine();
    explicit ParseLine(const std::string& line);
    ParseLine(const std::string& line, const std::string& separators,
              const unsigned& maxFields, const bool& join, const bool& sepString,
              const bool& dropLast);

    void parse(const std::string& line, const std::string& separators,
               const unsigned& maxFields, const bool& join, const bool& sepString,
               const bool& dropLast);
    void parse(const std::string& line, const unsigned& maxFields, const bool& join,
               const bool& sepString, const bool& dropLast);
    void setSeparators(const std::string& separators) { this->separators = separators; }

    unsigned size() const { return static_cast<unsigned>(fields.size()); }
    std::string& operator[](const unsigned& index);
    // A reference rather than a copy: readers call this for every field.
    const std::string& operator[](const unsigned& index) const;

    int getInt(const size_t& index) const;
    unsigned getUnsigned(const size_t& index) const;
    float getFloat(const size_t& index) const;
    double getDouble(const size_t& index) const;

    std::vector<int> getIntVector() const;
    std::vector<unsigned> getUnsignedVector() const;
    std::vector<float> getFloatVector() const;
    std::set<unsigned> getUnsignedSet(const bool& oneBased) const;

private:
    void parse_single(const std::string& line, const std::string& seps, unsigned maxFields,
                      bool dropLast);
    void parse_joined(const std::string& line, const std::string& seps, unsigned maxFields,
                      bool dropLast);
    void parse_sepstring(const std::string& line, const std::string& sep, bool dropLast);

    std::vector<std::string> fields;
    std::string separators;
};

#endif
