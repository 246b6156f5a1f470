/*
 * Implements serialization and file naming for the text-line objects and registers the five text
 * and byte classes with the object factory. Named lines and TXT objects write their lines and then
 * their own name string, and read them back in the same order. Each file_name falls back to the
 * base object's name while no name of its own has been set.
 */
#include "tvx/objects/tvx_text_objects.h"

#include "tvx/objects/tvx_object_factory.h"
#include "utils/convert.h"

bool TVX_Named_Lines::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, lines_);
    return ::marshal(cdr, file_name_);
}

void TVX_Named_Lines::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, lines_, version);
    ::demarshal(cdr, file_name_, version);
}

std::string TVX_Named_Lines::file_name() const
{
    return file_name_.empty() ? TVX_Object::file_name() : file_name_;
}

void TVX_Named_Lines::set_file_name(const std::string& name)
{
    file_name_ = Convert::strip_extension(name) + "." + class_name();
}

bool TVX_Filter::matches(const std::string& text) const
{
    bool any_pattern = false;
    for (const std::string& line : lines_) {
        if (line.empty())
            continue;
        any_pattern = true;
        if (Convert::match(text, line))
            return true;
    }
    // Empty lines are skipped, so a filter with no lines, or with only blank ones, lets every text
    // through.
    return !any_pattern;
}

TVX_Object* TVX_TXT::clone() const
{
    TVX_TXT* copy = new TVX_TXT(lines_);
    copy->stem_ = stem_;
    // type_ is copied here even though it is never marshalled, so a clone keeps the tag that a
    // demarshalled copy would lose.
    copy->type_ = type_;
    return copy;
}

bool TVX_TXT::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, lines_);
    return ::marshal(cdr, stem_);
}

void TVX_TXT::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, lines_, version);
    ::demarshal(cdr, stem_, version);
}

std::string TVX_TXT::file_name() const
{
    // The tag from type() becomes the extension: stem "out" with no tag set gives "out.txt",
    // because type() falls back to the class name.
    return stem_.empty() ? TVX_Object::file_name() : stem_ + "." + type();
}

void TVX_TXT::set_file_name(const std::string& name) { stem_ = Convert::strip_extension(name); }

TVX_REGISTER_OBJECT(TVX_Filelist)
TVX_REGISTER_OBJECT(TVX_Filter)
TVX_REGISTER_OBJECT(TVX_Plain_Text)
TVX_REGISTER_OBJECT(TVX_TXT)
TVX_REGISTER_OBJECT(TVX_Buf)
