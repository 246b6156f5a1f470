#ifndef TVX_TVX_CONF_H
#define TVX_TVX_CONF_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tvx/objects/tvx_object.h"

// Sectioned configuration: section -> key -> value text, read from and
// written as "[section]" and "key=value" lines.  Names and values are kept
// exactly as written: nothing is trimmed, letter case matters, there is no
// comment syntax.  A text-line class: the file store keeps it as lines.
//
// Getters come in a throwing form and a defaulted form; the defaulted form
// returns its default both for an absent key and for a value that does not
// convert.  List getters split the value at runs of the separator characters.
class TVX_Conf : public TVX_Object_Class<TVX_Conf, TVX_Object> {
public:
    using Change_Callback = void (*)(void* data, TVX_Conf* conf);
    using Entries = std::map<std::string, std::map<std::string, std::string>>;

    static std::string static_class_name() { return "conf"; }

    TVX_Conf();
    // Copies the content; the copy reports to nobody and counts as read.
    TVX_Conf(const TVX_Conf& other);
    // Keeps this object's callback and calls it.
    TVX_Conf& operator=(const TVX_Conf& other);
    ~TVX_Conf() override = default;

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    std::vector<std::string> object_lines() const override;
    void object_lines(const std::vector<std::string>& lines) override;

    // Called after every change of the content.
    void set_change_callback(Change_Callback callback, void* data);
    // True when the content was not read from a file.
    bool unread() const { return unread_; }

    // Through the file store; a missing file reads as an empty configuration.
    void read_from_file(const std::string& path, const bool& absolute);
    // Replaces the file atomically.
    void write_to_file(const std::string& path, const bool& absolute) const;

    // "section:key=value" lines.
    std::vector<std::string> contents() const;
    void contents(const std::vector<std::string>& lines, const bool& clear);
    // Copies every entry of `other` over this one's.
    TVX_Conf& merge(const TVX_Conf& other);

    bool has(const std::string& section, const std::string& key) const;
    std::set<std::string> sections() const;
    std::set<std::string> keys(const std::string& section) const;
    void clear();

    void set(const std::string& section, const std::string& key, const std::string& value);
    void setBool(const std::string& section, const std::string& key, const bool& value);
    void setInt(const std::string& section, const std::string& key, const int& value);
    void setLong(const std::string& section, const std::string& key, const int32_t& value);
    void setUnsigned(const std::string& section, const std::string& key, const unsigned& value);
    void setUnsignedVector(const std::string& section, const std::string& key,
                           const std::vector<unsigned>& value);

    std::string getString(const std::string& section, const std::string& key) const;
    std::string getString(const std::string& section, const std::string& key,
                          const std::string& def) const;
    bool getBool(const std::string& section, const std::string& key) const;
    bool getBool(const std::string& section, const std::string& key, const bool& def) const;
    int getInt(const std::string& section, const std::string& key) const;
    int getInt(const std::string& section, const std::string& key, const int& def) const;
    unsigned getUnsigned(const std::string& section, const std::string& key) const;
    unsigned getUnsigned(const std::string& section, const std::string& key,
                         const unsigned& def) const;
    float getFloat(const std::string& section, const std::string& key) const;
    float getFloat(const std::string& section, const std::string& key, const float& def) const;

    std::vector<std::string> getStringVector(const std::string& section, const std::string& key,
                                             const std::string& separators = ", ") const;
    std::vector<int> getIntVector(const std::string& section, const std::string& key,
                                  const std::string& separators = ", ") const;
    std::vector<unsigned> getUnsignedVector(const std::string& section, const std::string& key,
                                            const std::string& separators = ", ") const;
    std::vector<float> getFloatVector(const std::string& section, const std::string& key,
                                      const std::string& separators = ", ") const;
    std::set<std::string> getStringSet(const std::string& section, const std::string& key) const;
    std::set<unsigned> getUnsignedSet(const std::string& section, const std::string& key) const;
    std::set<float> getFloatSet(const std::string& section, const std::string& key) const;

private:
    void changed();

    Change_Callback change_callback_ = nullptr;
    void* callback_data_ = nullptr;
    Entries entries_;
    bool unread_ = true;
};

#endif
