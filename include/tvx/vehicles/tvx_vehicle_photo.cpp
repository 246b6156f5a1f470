/*
 * Implements a single camera photo and a set of photos taken together, both serialised to CDR.
 * Each class marshals its fields in a fixed order and demarshals them in that same order, so the
 * two methods must change together. The set also keeps a speed and an index to the current photo.
 */
#include "tvx/vehicles/tvx_vehicle_photo.h"

#include <stdexcept>
#include <utility>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_packed_object.h"

TVX_REGISTER_OBJECT(TVX_Vehicle_Photo)
TVX_REGISTER_OBJECT(TVX_Vehicle_Photos)

// --- TVX_Vehicle_Photo -----------------------------------------------------

TVX_Vehicle_Photo::TVX_Vehicle_Photo(const Timestamp& time, const std::string& name,
                                     std::string format, const std::string& data)
    : time_(time), photo_name_(name), format_(std::move(format)), data_(data)
{
}

// Field order must match demarshal: time, label, format, bytes. The result returned is that of the
// last write.
bool TVX_Vehicle_Photo::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, time_);
    ::marshal(cdr, photo_name_);
    ::marshal(cdr, format_);
    return ::marshal(cdr, data_);
}

// The partial flag is ignored, and every field is read.
void TVX_Vehicle_Photo::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, time_, version);
    ::demarshal(cdr, photo_name_, version);
    ::demarshal(cdr, format_, version);
    ::demarshal(cdr, data_, version);
}

std::string TVX_Vehicle_Photo::file_name() const
{
    // Built from the photo's time alone, so two photos taken at the same instant get the same file
    // name.
    return time_.to_string("-", true) + "." + class_name();
}

bool TVX_Vehicle_Photo::operator==(const TVX_Vehicle_Photo& other) const
{
    return photo_name_ == other.photo_name_ && format_ == other.format_ && data_ == other.data_;
}

// --- TVX_Vehicle_Photos ----------------------------------------------------

TVX_Vehicle_Photos::TVX_Vehicle_Photos(const Timestamp& time, const ACE_CDR::Float& speed)
    : time_(time), speed_(speed)
{
}

TVX_Vehicle_Photos::TVX_Vehicle_Photos(const TVX_Packed_Object& packed) { unpack(packed, false); }

bool TVX_Vehicle_Photos::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, time_);
    ::marshal(cdr, speed_);
    ::marshal(cdr, current_);
    return ::marshal(cdr, photos_);
}

void TVX_Vehicle_Photos::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, time_, version);
    ::demarshal(cdr, speed_, version);
    ::demarshal(cdr, current_, version);
    // A damaged count is refused rather than trusted.
    const ACE_CDR::ULong n = tvx_cdr::read_count(cdr);
    // Read photos are appended to those already held. current_ is read before the photos and is
    // not checked against their count; operator[]'s at() is what keeps a stored index inside the
    // vector.
    tvx_cdr::read_elements<TVX_Vehicle_Photo>(
        cdr, n, version, [&](TVX_Vehicle_Photo&& p) { photos_.push_back(std::move(p)); });
}

std::string TVX_Vehicle_Photos::file_name() const
{
    return time_.to_string("-", true) + "." + class_name();
}

void TVX_Vehicle_Photos::add(const TVX_Vehicle_Photo& photo, bool make_current)
{
    photos_.push_back(photo);
    // Example: adding a third photo with make_current sets current_ to 2.
    if (make_current)
        current_ = count() - 1;
}

void TVX_Vehicle_Photos::set_current(int index)
{
    // The sign is checked before the cast, since -1 would become a huge unsigned value. With 3
    // photos, 2 is accepted and 3 throws.
    if (index < 0 || static_cast<ACE_CDR::ULong>(index) >= count())
        throw std::invalid_argument("Out of bounds");
    current_ = static_cast<ACE_CDR::ULong>(index);
}
