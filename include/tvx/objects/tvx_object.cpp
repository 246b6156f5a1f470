/*
 * Gives TVX_Object its shared behaviour: the lazily allocated name and string list, the copy rule
 * for assignment, and length framing around each class's own marshal and demarshal. A framed write
 * reserves a 32-bit length, writes the payload and patches the length in. A framed read picks
 * unframed or framed by version, skips unread framed bytes, and copies a fresh object's payload
 * back only when the stream stayed good. The virtuals without a default throw with the class name.
 */
#include "tvx/objects/tvx_object.h"

#include <memory>
#include <stdexcept>

#include <ace/CDR_Stream.h>

#include "utils/convert.h"

TVX_Object::TVX_Object() : timestamp_(Timestamp::now()) {}

TVX_Object& TVX_Object::operator=(const TVX_Object& other)
{
    timestamp_ = other.timestamp_;
    // The name is copied or cleared but the string list stays; no Extras is created when neither
    // side has one.
    if (other.extras_)
        extras().name = other.extras_->name;
    else if (extras_)
        extras_->name.clear();
    return *this;
}

TVX_Object::Extras& TVX_Object::extras()
{
    if (!extras_)
        extras_ = std::make_unique<Extras>();
    return *extras_;
}

void TVX_Object::set_string_list(std::vector<std::string> strings)
{
    // An empty list on an object without Extras allocates nothing.
    if (extras_ || !strings.empty())
        extras().strings = std::move(strings);
}

void TVX_Object::set_path(const std::string& path)
{
    if (extras_ || !path.empty())
        extras().name = path;
}

TVX_Object* TVX_Object::create() const
{
    throw std::runtime_error("Virtual constructor undefined for class '" + class_name() + "'");
}

TVX_Object* TVX_Object::clone() const
{
    throw std::runtime_error("Virtual constructor undefined for class '" + class_name() + "'");
}

bool TVX_Object::marshal_framed(ACE_OutputCDR& cdr) const
{
    char* placeholder = cdr.write_long_placeholder();
    if (!placeholder)
        return false;
    // Measured after the placeholder, so the length covers only the payload, padding included: a
    // payload of 12 bytes stores 12.
    const size_t start = cdr.total_length();
    marshal(cdr);
    const ACE_CDR::Long length = static_cast<ACE_CDR::Long>(cdr.total_length() - start);
    return cdr.replace(length, placeholder);
}

void TVX_Object::demarshal_framed(ACE_InputCDR& cdr, const unsigned& version, const bool& partial)
{
    const std::unique_ptr<TVX_Object> fresh(fresh_for_read());
    TVX_Object& target = fresh ? *fresh : *this;
    // Payloads older than TVX_FRAMED_VERSION carry no length and are read directly.
    if (version < TVX_FRAMED_VERSION) {
        target.demarshal(cdr, version, partial);
    } else {
        ACE_CDR::Long length = 0;
        cdr >> length;
        const char* start = cdr.rd_ptr();
        target.demarshal(cdr, version, partial);
        // Example: a length of 20 with 16 bytes consumed skips the remaining 4.
        const ACE_CDR::Long consumed = static_cast<ACE_CDR::Long>(cdr.rd_ptr() - start);
        // Skip what this reader did not read: a newer writer's extra fields,
        // or the rest of a partial read.
        if (consumed < length)
            cdr.skip_bytes(static_cast<size_t>(length - consumed));
    }
    if (fresh && cdr.good_bit())
        take_payload(*fresh);
}

std::string TVX_Object::file_name() const
{
    if (extras_ && !extras_->name.empty())
        return Convert::basename(extras_->name);
    // Without a name, the file name is the timestamp text, a dot and the class name.
    return timestamp().to_string("-", true) + "." + class_name();
}

std::vector<std::string> TVX_Object::object_lines() const
{
    throw std::runtime_error("class '" + class_name() + "' does not have object_lines()");
}

void TVX_Object::object_lines(const std::vector<std::string>&)
{
    throw std::runtime_error("class '" + class_name() +
                             "' does not have object_lines(const std::vector<std::string>&)");
}

void TVX_Object::add_to_average(const TVX_Object*, const bool&)
{
    throw std::runtime_error("class '" + class_name() + "' does not have add_to_average()");
}
