/*
 * Serialises three GPS object classes. Each marshal() writes its fields in a fixed order and the
 * matching demarshal() reads them back in that same order, so the two lists must change together.
 * Nested objects, namely both parts of a location and item5 of the data, go through
 * marshal_framed() and demarshal_framed() instead of ::marshal.
 */
#include "tvx/signals/tvx_gps.h"

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"

TVX_REGISTER_OBJECT(TVX_GPS_Lat_Lon)
TVX_REGISTER_OBJECT(TVX_GPS_Location)
TVX_REGISTER_OBJECT(TVX_GPS_Data)

bool TVX_GPS_Lat_Lon::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, item1);
    return ::marshal(cdr, item2);
}

void TVX_GPS_Lat_Lon::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, item1, version);
    ::demarshal(cdr, item2, version);
}

bool TVX_GPS_Location::marshal(ACE_OutputCDR& cdr) const
{
    first.marshal_framed(cdr);
    // Only the second part's write result is returned.
    return second.marshal_framed(cdr);
}

void TVX_GPS_Location::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    first.demarshal_framed(cdr, version, false);
    second.demarshal_framed(cdr, version, false);
}

bool TVX_GPS_Data::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, item1);
    ::marshal(cdr, item2);
    ::marshal(cdr, item3);
    ::marshal(cdr, item4);
    item5.marshal_framed(cdr);
    ::marshal(cdr, item6);
    ::marshal(cdr, item7);
    ::marshal(cdr, item8);
    ::marshal(cdr, item9);
    ::marshal(cdr, item10);
    ::marshal(cdr, item11);
    ::marshal(cdr, item12);
    return ::marshal(cdr, item13);
}

void TVX_GPS_Data::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, item1, version);
    ::demarshal(cdr, item2, version);
    ::demarshal(cdr, item3, version);
    ::demarshal(cdr, item4, version);
    // Read framed at the same position where marshal() wrote it framed.
    item5.demarshal_framed(cdr, version, false);
    ::demarshal(cdr, item6, version);
    ::demarshal(cdr, item7, version);
    ::demarshal(cdr, item8, version);
    ::demarshal(cdr, item9, version);
    ::demarshal(cdr, item10, version);
    ::demarshal(cdr, item11, version);
    ::demarshal(cdr, item12, version);
    ::demarshal(cdr, item13, version);
}

std::string TVX_GPS_Data::file_name() const { return item2.to_string("-", true); }
