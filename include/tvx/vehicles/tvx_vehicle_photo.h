#ifndef TVX_TVX_VEHICLE_PHOTO_H
#define TVX_TVX_VEHICLE_PHOTO_H

#include <string>
#include <vector>

#include <ace/CDR_Base.h>

#include "tvx/objects/tvx_object.h"
#include "utils/timestamp.h"

// One camera image: when it was taken, a short label, the image format
// ("jpg" for camera images) and the bytes of the image file.
class TVX_Vehicle_Photo : public TVX_Object_Class<TVX_Vehicle_Photo, TVX_Object> {
public:
    TVX_Vehicle_Photo() = default;  // taken now, empty strings
    TVX_Vehicle_Photo(const Timestamp& time, const std::string& name, std::string format,
                      const std::string& data);

    static std::string static_class_name() { return "vehiclephoto"; }

    // The time the photo was taken.
    Timestamp timestamp() const override { return time_; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    // "2015-03-02-08-05-07-250.vehiclephoto" from the photo's time, whatever
    // the object's name.
    std::string file_name() const override;

    Timestamp time() const { return time_; }
    // The photo's label (the object's own name is name()).
    std::string photo_name() const { return photo_name_; }
    std::string format() const { return format_; }
    std::string data() const { return data_; }

    // Label, format and bytes; the time is not compared.
    bool operator==(const TVX_Vehicle_Photo& other) const;

private:
    Timestamp time_;
    std::string photo_name_;
    std::string format_;
    std::string data_;
};

// The photos taken for one vehicle (or one event) and which one is current.
class TVX_Vehicle_Photos : public TVX_Object_Class<TVX_Vehicle_Photos, TVX_Object> {
public:
    TVX_Vehicle_Photos() = default;  // now, no photos, speed 0, current 0
    TVX_Vehicle_Photos(const Timestamp& time, const ACE_CDR::Float& speed);
    // The set a packed object carries (a stored file read back).
    explicit TVX_Vehicle_Photos(const TVX_Packed_Object& packed);

    static std::string static_class_name() { return "vehiclephotos"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    // Appends the photos read to those already held.
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    // "2015-03-02-08-05-07-250.vehiclephotos" from the set's time.
    std::string file_name() const override;

    // Appends a copy; with `make_current` the new photo becomes current.
    void add(const TVX_Vehicle_Photo& photo, bool make_current);
    // std::invalid_argument "Out of bounds" unless 0 <= index < count().
    void set_current(int index);
    // std::out_of_range past count(): a damaged stored "current" must not
    // read outside the photos.
    TVX_Vehicle_Photo& operator[](const ACE_CDR::ULong& index) { return photos_.at(index); }
    const TVX_Vehicle_Photo& operator[](const ACE_CDR::ULong& index) const { return photos_.at(index); }
    ACE_CDR::ULong count() const { return static_cast<ACE_CDR::ULong>(photos_.size()); }

    // Reference time of the set: the vehicle's time, or the event's.
    Timestamp time() const { return time_; }
    // The vehicle's speed in m/s; 0 when the set belongs to no vehicle.
    ACE_CDR::Float speed() const { return speed_; }
    ACE_CDR::ULong current() const { return current_; }

    // The same photos in the same order; time, speed and current are not
    // compared.
    bool operator==(const TVX_Vehicle_Photos& other) const { return photos_ == other.photos_; }

private:
    Timestamp time_;
    std::vector<TVX_Vehicle_Photo> photos_;
    ACE_CDR::Float speed_ = 0.0f;
    ACE_CDR::ULong current_ = 0;
};

#endif
