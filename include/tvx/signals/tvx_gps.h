#ifndef TVX_TVX_GPS_H
#define TVX_TVX_GPS_H

#include <cstdint>
#include <string>

#include <ace/CDR_Base.h>

#include "tvx/objects/tvx_object.h"
#include "utils/timestamp.h"

// A GPS receiver's output as the receiver side fills it.  The meaning of the
// items is the receiver's; this side only creates, copies and transports
// them, so they keep neutral names in payload order.

// One coordinate.
class TVX_GPS_Lat_Lon : public TVX_Object_Class<TVX_GPS_Lat_Lon, TVX_Object> {
public:
    static std::string static_class_name() { return "gpslatlon"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    int16_t item1 = 0;
    double item2 = 0.0;
};

// A position of two coordinates, each a full object of its own.
class TVX_GPS_Location : public TVX_Object_Class<TVX_GPS_Location, TVX_Object> {
public:
    static std::string static_class_name() { return "gpslocation"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    TVX_GPS_Lat_Lon first;
    TVX_GPS_Lat_Lon second;
};

// A whole receiver record; named by its item 2 time.
class TVX_GPS_Data : public TVX_Object_Class<TVX_GPS_Data, TVX_Object> {
public:
    static std::string static_class_name() { return "gpsdata"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    // Item 2 as "2011-05-04-12-30-05-250", without extension; the object's
    // name plays no part.
    std::string file_name() const override;

    std::string item1;
    Timestamp item2;  // now
    bool item3 = false;
    bool item4 = false;
    TVX_GPS_Location item5;
    ACE_CDR::Float item6 = 0.0f;
    bool item7 = false;
    ACE_CDR::Float item8 = 0.0f;
    bool item9 = false;
    Timestamp item10;  // now
    ACE_CDR::Float item11 = 0.0f;
    ACE_CDR::Float item12 = 0.0f;
    bool item13 = false;
};

#endif
