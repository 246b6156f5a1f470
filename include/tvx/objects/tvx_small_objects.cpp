/*
 * Implements the serialisation of several small object classes and registers each one with the
 * factory. Each class writes its fields to a CDR stream in a fixed order in marshal and reads them
 * back in the same order in demarshal. In demarshal, the version argument lets older payloads
 * leave out fields that were added later. The time-series class also converts between its map and
 * text lines, one line per entry, so that the file store can keep it as text.
 */
#include "tvx/objects/tvx_small_objects.h"

#include <cmath>
#include <stdexcept>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_packed_object.h"
#include "utils/convert.h"
#include "utils/parseline.h"

// Each line defines a namespace-scope static whose initialiser calls register_class, so the row is
// filled before main runs; a class named outside the factory table, or registered twice, aborts
// start-up.
TVX_REGISTER_OBJECT(TVX_TS2Float)
TVX_REGISTER_OBJECT(TVX_Offsets)
TVX_REGISTER_OBJECT(TVX_Channel_Map)
TVX_REGISTER_OBJECT(TVX_Vector_Of_Float)
TVX_REGISTER_OBJECT(TVX_VPN_On)
TVX_REGISTER_OBJECT(TVX_Module_Info)
TVX_REGISTER_OBJECT(TVX_Modules)

// --- TVX_TS2Float ----------------------------------------------------------

TVX_TS2Float::TVX_TS2Float(const TVX_Packed_Object& packed) { unpack(packed, false); }

// The base is default-constructed and file_name_ is left empty, so the copy's file_name() falls
// back to the base's value.
TVX_TS2Float::TVX_TS2Float(const TVX_TS2Float& other) : TVX_Object_Class(), series_(other.series_) {}

bool TVX_TS2Float::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, file_name_);
    return ::marshal(cdr, series_);
}

void TVX_TS2Float::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, file_name_, version);
    ::demarshal(cdr, series_, version);
}

std::string TVX_TS2Float::file_name() const
{
    // An empty stored name means none was set, so the inherited file name is used instead.
    return file_name_.empty() ? TVX_Object::file_name() : file_name_;
}

void TVX_TS2Float::set_file_name(const std::string& name)
{
    // The class name becomes the extension of whatever Convert::strip_extension leaves, so a name
    // set here always ends in ".ts2float".
    file_name_ = Convert::strip_extension(name) + "." + static_class_name();
}

std::vector<std::string> TVX_TS2Float::object_lines() const
{
    std::vector<std::string> lines;
    lines.reserve(series_.size());
    // A std::map iterates in key order, so the lines come out sorted by time, one line per entry.
    for (const auto& [when, value] : series_)
        lines.push_back(when.to_string("-", "T", ":", true, ".") + "Z\t" +
                        Convert::float2str(value, 6u));
    return lines;
}

void TVX_TS2Float::object_lines(const std::vector<std::string>& lines)
{
    // The lines are parsed into a local map, which is swapped in only after every line has parsed,
    // so a throwing line leaves series_ as it was. A time seen twice keeps the value from its
    // later line.
    Series series;
    for (const std::string& line : lines) {
        const auto [when, value] = parse_line(line);
        series[when] = value;
    }
    series_.swap(series);
}

std::pair<Timestamp, ACE_CDR::Float> TVX_TS2Float::parse_line(const std::string& line)
{
    const ParseLine pl(line);
    // Field 0 is the time, read with the same separators that object_lines writes; field 1 is the
    // value.
    const Timestamp when(pl[0u], "-T:.Z");
    const float value = pl.getFloat(1);
    // The text reader narrows a value beyond float's range to infinity, and
    // the writer would store that as "inf", which no reader takes back.
    if (!std::isfinite(value))
        throw std::invalid_argument("TVX_TS2Float: value '" + pl[1u] + "' beyond float range");
    return {when, value};
}

// --- TVX_Offsets, TVX_Channel_Map, TVX_Vector_Of_Float, TVX_VPN_On --------

bool TVX_Offsets::marshal(ACE_OutputCDR& cdr) const { return ::marshal(cdr, offsets); }

void TVX_Offsets::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, offsets, version);
}

bool TVX_Channel_Map::marshal(ACE_OutputCDR& cdr) const { return ::marshal(cdr, channels); }

void TVX_Channel_Map::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, channels, version);
}

bool TVX_Vector_Of_Float::marshal(ACE_OutputCDR& cdr) const { return ::marshal(cdr, values); }

void TVX_Vector_Of_Float::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, values, version);
}

// There is nothing to write, so the result is only the stream's state.
bool TVX_VPN_On::marshal(ACE_OutputCDR& cdr) const { return cdr.good_bit(); }

void TVX_VPN_On::demarshal(ACE_InputCDR&, const unsigned&, const bool&) {}

// --- TVX_Module_Info, TVX_Modules -----------------------------------------

bool TVX_Module_Info::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, item1);
    ::marshal(cdr, item2);
    ::marshal(cdr, item3);
    ::marshal(cdr, item4);
    ::marshal(cdr, item5);
    ::marshal(cdr, item6);
    ::marshal(cdr, item7);
    ::marshal(cdr, item9);
    ::marshal(cdr, item10);
    ::marshal(cdr, item8);
    ::marshal(cdr, item11);
    ::marshal(cdr, item12);
    return ::marshal(cdr, item13);
}

// Reads in marshal's order, in which item8 comes after item10 rather than in declaration order. A
// version-gated field that is not read keeps the value it already had.
void TVX_Module_Info::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, item1, version);
    ::demarshal(cdr, item2, version);
    ::demarshal(cdr, item3, version);
    ::demarshal(cdr, item4, version);
    ::demarshal(cdr, item5, version);
    ::demarshal(cdr, item6, version);
    ::demarshal(cdr, item7, version);
    ::demarshal(cdr, item9, version);
    ::demarshal(cdr, item10, version);
    // For example, a version-15 payload reads item1 to item7, then item9, item10 and item8, and
    // returns at the next check; item11, item12 and item13 keep their prior values.
    if (version >= 11)
        ::demarshal(cdr, item8, version);
    if (version < 20)
        return;
    ::demarshal(cdr, item11, version);
    ::demarshal(cdr, item12, version);
    // Versions 20 to 47 carry item11 and item12 but not item13.
    if (version >= 48)
        ::demarshal(cdr, item13, version);
}

bool TVX_Modules::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, item1);
    ::marshal(cdr, item2);
    ::marshal(cdr, item3);
    ::marshal(cdr, item4);
    return ::marshal(cdr, modules);
}

// Reads in marshal's order, with the modules map after the four items and no version gates.
void TVX_Modules::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, item1, version);
    ::demarshal(cdr, item2, version);
    ::demarshal(cdr, item3, version);
    ::demarshal(cdr, item4, version);
    ::demarshal(cdr, modules, version);
}
