/*
 * Holds a configuration of sections, each mapping keys to string values, in memory. It round-trips
 * through three forms: an INI-style file, "section:key=value" content lines, and a marshalled text
 * with one "section=key=value" line per entry. Reads replace the entries wholesale, setters check
 * each entry with storable() so it survives both file and wire, and getters convert strings with
 * Convert and ParseLine, either throwing or falling back to a default. Changes report through
 * changed() to a registered callback. unread_ records whether the last file read found nothing and
 * travels in the marshalled form.
 */
#include "tvx/store/tvx_conf.h"

#include <memory>
#include <stdexcept>

#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "utils/convert.h"
#include "utils/parseline.h"

TVX_REGISTER_OBJECT(TVX_Conf)

namespace {

// Whether an entry travels through both the file and the marshalled form
// unchanged.  A section holds neither "=" (the wire splits there) nor a line
// end; a key holds neither "=" nor a line end and does not turn its line into
// a section header ("[x" with "y]" would be "[x=y]"); a value holds no line
// feed and does not end in a carriage return, which readers strip.
bool storable(const std::string& section, const std::string& key, const std::string& value)
{
    const auto has = [](const std::string& s, const char* chars) {
        return s.find_first_of(chars) != std::string::npos;
    };
    // For example, key "[a" with value "b]" is refused, while key "x" with value "a=b" passes
    // because a value may hold "=".
    return !section.empty() && !has(section, "=\r\n") && !has(key, "=\r\n") &&
           !(!key.empty() && key.front() == '[' && !value.empty() && value.back() == ']') &&
           !has(value, "\n") &&
           (value.empty() || value.back() != '\r');
}

std::vector<std::string> split(const std::string& text, const std::string& separators)
{
    // Uses the same ParseLine settings as the vector getters, so string vectors split the same way
    // numeric ones do.
    ParseLine fields(text, separators, 0, true, false, false);
    std::vector<std::string> out;
    out.reserve(fields.size());
    for (unsigned i = 0; i < fields.size(); ++i)
        out.push_back(fields[i]);
    return out;
}

std::string own_text(const std::string& prefix, const std::string& section,
                     const std::string& key)
{
    // For example, prefix "f", section "s" and key "k" give "f(s, k)".
    return prefix + "(" + section + ", " + key + ")";
}

}  // namespace

TVX_Conf::TVX_Conf() = default;

// A copy starts with unread_ false and does not call changed().
TVX_Conf::TVX_Conf(const TVX_Conf& other)
    : TVX_Object_Class(other), entries_(other.entries_), unread_(false)
{
}

TVX_Conf& TVX_Conf::operator=(const TVX_Conf& other)
{
    TVX_Object::operator=(other);
    entries_ = other.entries_;
    unread_ = other.unread_;
    // The callback is told of the new contents.
    changed();
    return *this;
}

void TVX_Conf::set_change_callback(Change_Callback callback, void* data)
{
    change_callback_ = callback;
    callback_data_ = data;
}

void TVX_Conf::changed()
{
    // The callback receives the registered data pointer and this object.
    if (change_callback_)
        change_callback_(callback_data_, this);
}

// --- files and lines -----------------------------------------------------------

void TVX_Conf::read_from_file(const std::string& path, const bool& absolute)
{
    // Entries are cleared first, so a missing file leaves an empty configuration that has already
    // been reported.
    clear();
    std::vector<std::string> lines;
    try {
        lines = TVX_FS(absolute).read_lines(path);
    } catch (...) {
        // A configuration that does not exist yet reads as empty.
        unread_ = true;
        return;
    }
    unread_ = false;
    set_path(path);
    try {
        object_lines(lines);
    } catch (...) {
        // Any parse failure becomes a file_error naming the path.
        throw file_error("TVX_Conf::read_from_file(" + path + ")");
    }
    changed();
}

void TVX_Conf::write_to_file(const std::string& path, const bool& absolute) const
{
    const std::string error_text = "TVX_Conf::write_to_file(" + path + ")";
    // An empty path is refused before any directory is checked.
    if (path.empty())
        throw file_error(error_text);
    const TVX_FS fs(absolute);
    fs.check_dir(path, true);
    std::string text;
    for (const auto& line : object_lines()) {
        text += line;
        text += '\n';
    }
    // Written beside the old file and renamed over it: a failed save keeps
    // the previous configuration.
    TVX_Atomic_File file(fs.full_path(path));
    if (!file.open() || !file.write(text.data(), text.size()) || !file.commit())
        throw file_error(error_text);
}

std::vector<std::string> TVX_Conf::object_lines() const
{
    std::vector<std::string> lines;
    for (const auto& [section, keys] : entries_) {
        // Each section ends with a blank line: {"a": {"k": "v"}} gives "[a]", "k=v", "".
        lines.push_back("[" + section + "]");
        for (const auto& [key, value] : keys)
            lines.push_back(key + "=" + value);
        lines.emplace_back();
    }
    return lines;
}

void TVX_Conf::object_lines(const std::vector<std::string>& lines)
{
    clear();
    std::string section;
    for (const auto& line : lines) {
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        // Before the first section, and after "[]", lines are dropped.  A
        // blank line holds no "=" and is dropped with the other lines
        // without one.
        if (section.empty())
            continue;
        const std::string::size_type eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // The key runs to the first "=", so "a=b=c" stores value "b=c" under key "a". A repeated
        // key keeps its last value.
        entries_[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
    changed();
}

std::vector<std::string> TVX_Conf::contents() const
{
    std::vector<std::string> lines;
    for (const auto& [section, keys] : entries_)
        for (const auto& [key, value] : keys)
            lines.push_back(section + ":" + key + "=" + value);
    return lines;
}

void TVX_Conf::contents(const std::vector<std::string>& lines, const bool& clear)
{
    // Without clearing, the lines overlay the existing entries.
    if (clear)
        this->clear();
    for (const auto& line : lines) {
        ParseLine fields(line, ":=", 3, true, false, false);
        // A line that does not split into three fields throws, and the lines before it stay set.
        if (fields.size() != 3)
            throw std::invalid_argument(
                "TVX_Conf::contents(const std::vector<std::string>&, const bool&)");
        set(fields[0], fields[1], fields[2]);
    }
}

TVX_Conf& TVX_Conf::merge(const TVX_Conf& other)
{
    // Entry by entry: the contents lines cannot carry an empty value, which
    // is a legal one.  Each entry reports as a set() of it would.
    for (const auto& [section, keys] : other.entries_)
        for (const auto& [key, value] : keys) {
            // Values from other overwrite the same keys here; keys found only here stay.
            entries_[section][key] = value;
            changed();
        }
    changed();
    return *this;
}

// --- queries and setters ---------------------------------------------------------

bool TVX_Conf::has(const std::string& section, const std::string& key) const
{
    const auto s = entries_.find(section);
    return s != entries_.end() && s->second.count(key) != 0;
}

std::set<std::string> TVX_Conf::sections() const
{
    std::set<std::string> out;
    for (const auto& entry : entries_)
        out.insert(entry.first);
    return out;
}

std::set<std::string> TVX_Conf::keys(const std::string& section) const
{
    std::set<std::string> out;
    const auto s = entries_.find(section);
    if (s != entries_.end())
        for (const auto& entry : s->second)
            out.insert(entry.first);
    return out;
}

void TVX_Conf::clear()
{
    entries_.clear();
    changed();
}

void TVX_Conf::set(const std::string& section, const std::string& key, const std::string& value)
{
    // An empty key, an empty section or an unstorable entry throws, and nothing is stored.
    if (key.empty() || !storable(section, key, value))
        throw std::invalid_argument("std::string TVX_Conf::set(" + section + ", " + key + ", " +
                                    value + ")");
    entries_[section][key] = value;
    changed();
}

void TVX_Conf::setBool(const std::string& section, const std::string& key, const bool& value)
{
    set(section, key, value ? "true" : "false");
}

void TVX_Conf::setInt(const std::string& section, const std::string& key, const int& value)
{
    set(section, key, Convert::int2str(value));
}

void TVX_Conf::setLong(const std::string& section, const std::string& key, const int32_t& value)
{
    set(section, key, Convert::long2str(value));
}

void TVX_Conf::setUnsigned(const std::string& section, const std::string& key,
                           const unsigned& value)
{
    set(section, key, Convert::unsigned2str(value, 0));
}

void TVX_Conf::setUnsignedVector(const std::string& section, const std::string& key,
                                 const std::vector<unsigned>& value)
{
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i)
            text += ',';
        // Values are joined by bare commas, so {1, 20} gives "1,20", which getUnsignedSet splits
        // again with ", ".
        text += Convert::unsigned2str(value[i], 0);
    }
    set(section, key, text);
}

// --- getters -------------------------------------------------------------------

std::string TVX_Conf::getString(const std::string& section, const std::string& key) const
{
    const auto s = entries_.find(section);
    if (s != entries_.end()) {
        const auto k = s->second.find(key);
        if (k != s->second.end())
            return k->second;
    }
    // A missing section or key throws, with the section and key named in the text.
    throw std::invalid_argument(own_text("std::string TVX_Conf::getString", section, key));
}

std::string TVX_Conf::getString(const std::string& section, const std::string& key,
                                const std::string& def) const
{
    // The default stands only for an absent key; a present value is returned as it is.
    return has(section, key) ? getString(section, key) : def;
}

bool TVX_Conf::getBool(const std::string& section, const std::string& key) const
{
    const std::string value = getString(section, key);
    if (!Convert::is_bool(value))
        throw std::invalid_argument(own_text("bool TVX_Conf::getBool", section, key));
    // Only "true", in any letter case, gives true; any other value that passes is_bool gives
    // false.
    return Convert::lowercase(value) == "true";
}

namespace {

// The defaulted getters: the default stands for an absent key and for a
// value that does not convert.
template <typename T, typename Get>
T or_default(const TVX_Conf& conf, const std::string& section, const std::string& key,
             const T& def, Get get)
{
    // An absent key returns the default without calling the getter.
    if (!conf.has(section, key))
        return def;
    try {
        return get();
    } catch (...) {
        // Any exception the conversion throws also yields the default.
        return def;
    }
}

}  // namespace

bool TVX_Conf::getBool(const std::string& section, const std::string& key, const bool& def) const
{
    return or_default(*this, section, key, def, [&] { return getBool(section, key); });
}

int TVX_Conf::getInt(const std::string& section, const std::string& key) const
{
    // An absent key throws from getString; the conversion rules are Convert's.
    return Convert::str2int(getString(section, key));
}

int TVX_Conf::getInt(const std::string& section, const std::string& key, const int& def) const
{
    return or_default(*this, section, key, def, [&] { return getInt(section, key); });
}

unsigned TVX_Conf::getUnsigned(const std::string& section, const std::string& key) const
{
    return Convert::str2unsigned(getString(section, key));
}

unsigned TVX_Conf::getUnsigned(const std::string& section, const std::string& key,
                               const unsigned& def) const
{
    return or_default(*this, section, key, def, [&] { return getUnsigned(section, key); });
}

float TVX_Conf::getFloat(const std::string& section, const std::string& key) const
{
    return Convert::str2float(getString(section, key));
}

float TVX_Conf::getFloat(const std::string& section, const std::string& key,
                         const float& def) const
{
    return or_default(*this, section, key, def, [&] { return getFloat(section, key); });
}

std::vector<std::string> TVX_Conf::getStringVector(const std::string& section,
                                                   const std::string& key,
                                                   const std::string& separators) const
{
    try {
        // An absent key splits an empty string instead of throwing; a parse failure is rethrown as
        // invalid_argument.
        return split(getString(section, key, std::string()), separators);
    } catch (...) {
        throw std::invalid_argument(
            own_text("std::vector<std::string> TVX_Conf::getStringVector", section, key));
    }
}

std::vector<int> TVX_Conf::getIntVector(const std::string& section, const std::string& key,
                                        const std::string& separators) const
{
    // An absent key throws here, unlike getStringVector and getFloatVector, which split an empty
    // string.
    return ParseLine(getString(section, key), separators, 0, true, false, false).getIntVector();
}

std::vector<unsigned> TVX_Conf::getUnsignedVector(const std::string& section,
                                                  const std::string& key,
                                                  const std::string& separators) const
{
    return ParseLine(getString(section, key), separators, 0, true, false, false)
        .getUnsignedVector();
}

std::vector<float> TVX_Conf::getFloatVector(const std::string& section, const std::string& key,
                                            const std::string& separators) const
{
    return ParseLine(getString(section, key, std::string()), separators, 0, true, false, false)
        .getFloatVector();
}

std::set<std::string> TVX_Conf::getStringSet(const std::string& section,
                                             const std::string& key) const
{
    try {
        // The set splits on commas and spaces, and any duplicates collapse.
        const auto v = getStringVector(section, key, ", ");
        return std::set<std::string>(v.begin(), v.end());
    } catch (...) {
        throw std::invalid_argument(
            own_text("std::set<std::string> TVX_Conf::getStringSet", section, key));
    }
}

std::set<unsigned> TVX_Conf::getUnsignedSet(const std::string& section,
                                            const std::string& key) const
{
    try {
        const auto v = getUnsignedVector(section, key, ", ");
        return std::set<unsigned>(v.begin(), v.end());
    } catch (...) {
        // The system's own text names std::string here.
        throw std::invalid_argument(
            own_text("std::set<std::string> TVX_Conf::getUnsignedSet", section, key));
    }
}

std::set<float> TVX_Conf::getFloatSet(const std::string& section, const std::string& key) const
{
    try {
        const auto v = getFloatVector(section, key, ", ");
        return std::set<float>(v.begin(), v.end());
    } catch (...) {
        throw std::invalid_argument(own_text("std::set<float> TVX_Conf::getFloatSet", section, key));
    }
}

// --- marshalling -----------------------------------------------------------------

bool TVX_Conf::marshal(ACE_OutputCDR& cdr) const
{
    std::string text;
    for (const auto& [section, keys] : entries_)
        for (const auto& [key, value] : keys) {
            // A file may name a section with "=", which the wire cannot carry.
            if (!storable(section, key, value))
                throw std::invalid_argument("bool TVX_Conf::marshal(ACE_OutputCDR&) const: '" +
                                            section + "', '" + key + "'");
            // Lines are joined by line feeds, with none after the last. Section "a", key "k" and
            // value "x=y" give "a=k=x=y".
            if (!text.empty())
                text += '\n';
            text += section + "=" + key + "=" + value;
        }
    ::marshal(cdr, unread_);
    return ::marshal(cdr, text);
}

void TVX_Conf::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    std::string text;
    // Streams before version 23 carry an extra leading string, which is read and then overwritten
    // by the later text.
    if (version < 23 && !::demarshal(cdr, text, version))
        tvx_cdr::throw_invalid_block();
    bool unread = true;
    if (!::demarshal(cdr, unread, version) || !::demarshal(cdr, text, version))
        tvx_cdr::throw_invalid_block();
    Entries entries;
    ParseLine lines(text, "\n", 0, true, false, false);
    for (unsigned i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        // Trailing carriage returns and line feeds are stripped, so the storable() check below
        // sees the value alone.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        // The section runs to the first "=", the key to the second and the
        // value is the whole rest, so a value may hold "=" characters.
        const std::string::size_type first = line.find('=');
        if (first == std::string::npos)
            continue;
        const std::string::size_type second = line.find('=', first + 1);
        const std::string section = line.substr(0, first);
        // For example, "a=k=x=y" gives section "a", key "k" and value "x=y", while "a=k" gives an
        // empty value.
        const std::string key = second == std::string::npos
                                    ? line.substr(first + 1)
                                    : line.substr(first + 1, second - first - 1);
        const std::string value =
            second == std::string::npos ? std::string() : line.substr(second + 1);
        // What a file could not hold is refused here, where it enters.
        if (!storable(section, key, value))
            throw std::invalid_argument("void TVX_Conf::demarshal(ACE_InputCDR&): '" + line + "'");
        // Entries collect in a local map, so a refused line leaves the current entries untouched.
        entries[section][key] = value;
    }
    unread_ = unread;
    // clear() reports once with no entries, and the swapped-in entries are reported by the next
    // changed().
    clear();
    entries_.swap(entries);
    changed();
}
