#ifndef TVX_TVX_TEXT_OBJECTS_H
#define TVX_TVX_TEXT_OBJECTS_H

// Generic carriers of text lines and raw bytes.

#include <string>
#include <vector>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object.h"

// An object holding a list of values; abstract (no class name of its own).
template <typename T>
class TVX_Object_Vector_Base : public TVX_Object {
public:
    TVX_Object_Vector_Base() = default;
    // The object part is new: timestamp now, no name, no string list.
    explicit TVX_Object_Vector_Base(const std::vector<T>& lines) : lines_(lines) {}

    std::vector<T>& lines() { return lines_; }
    const std::vector<T>& lines() const { return lines_; }

    bool marshal(ACE_OutputCDR& cdr) const override { return ::marshal(cdr, lines_); }
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&) override
    {
        ::demarshal(cdr, lines_, version);
    }

protected:
    std::vector<T> lines_;
};

// A list of file names.
class TVX_Filelist : public TVX_Object_Class<TVX_Filelist, TVX_Object_Vector_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "filelist"; }
};

// Lines with an optional file name of their own (filter definitions, plain
// text received on a text connection).
class TVX_Named_Lines : public TVX_Object_Vector_Base<std::string> {
public:
    using TVX_Object_Vector_Base::TVX_Object_Vector_Base;
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    std::string file_name() const override;
    // Stores the name without its extension, then "." and the class name.
    void set_file_name(const std::string& name) override;
    std::vector<std::string> object_lines() const override { return lines_; }
    void object_lines(const std::vector<std::string>& lines) override { lines_ = lines; }

protected:
    std::string file_name_;
};

class TVX_Filter : public TVX_Object_Class<TVX_Filter, TVX_Named_Lines> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "filter"; }
    // True when no line holds a pattern; otherwise whether one of the
    // non-empty lines, tried in order as regular expressions, matches
    // somewhere in `text` (a line that does not compile matches nothing).
    bool matches(const std::string& text) const;
};

class TVX_Plain_Text : public TVX_Named_Lines {
public:
    TVX_Plain_Text() = default;
    explicit TVX_Plain_Text(const std::string& line) : TVX_Named_Lines({line}) {}
    static std::string static_class_name() { return "plain_text"; }
    TVX_Object* create() const override { return new TVX_Plain_Text; }
    // A clone is new text with the same lines and no file name.
    TVX_Object* clone() const override { return new TVX_Plain_Text(lines_); }
    std::string class_name() const override { return static_class_name(); }
    unsigned version() const override { return TVX_MARSHAL_VERSION; }

private:
    explicit TVX_Plain_Text(const std::vector<std::string>& lines) : TVX_Named_Lines(lines) {}
};

// A text output with its own file-name stem and type tag (the extension).
class TVX_TXT : public TVX_Object_Vector_Base<std::string> {
public:
    TVX_TXT() = default;
    explicit TVX_TXT(const std::string& line) : TVX_Object_Vector_Base({line}) {}
    explicit TVX_TXT(const std::vector<std::string>& lines) : TVX_Object_Vector_Base(lines) {}
    static std::string static_class_name() { return "txt"; }
    TVX_Object* create() const override { return new TVX_TXT; }
    // A clone is a new object with the same lines, stem and tag.
    TVX_Object* clone() const override;
    std::string class_name() const override { return static_class_name(); }
    unsigned version() const override { return TVX_MARSHAL_VERSION; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    std::string type() const override { return type_.empty() ? class_name() : type_; }
    std::string file_name() const override;
    void set_file_name(const std::string& name) override;
    std::vector<std::string> object_lines() const override { return lines_; }
    void object_lines(const std::vector<std::string>& lines) override { lines_ = lines; }
    virtual void set_type(const std::string& type) { type_ = type; }

private:
    std::string stem_;
    std::string type_;  // not marshalled
};

// Raw bytes.
class TVX_Buf : public TVX_Object_Class<TVX_Buf, TVX_Object> {
public:
    TVX_Buf() = default;
    TVX_Buf(const char* bytes, const uint32_t& length) : bytes_(bytes, bytes + length) {}
    static std::string static_class_name() { return "buf"; }
    bool marshal(ACE_OutputCDR& cdr) const override { return ::marshal(cdr, bytes_); }
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&) override
    {
        ::demarshal(cdr, bytes_, version);
    }

    std::vector<char>& bytes() { return bytes_; }
    const std::vector<char>& bytes() const { return bytes_; }

private:
    std::vector<char> bytes_;
};

#endif
