#ifndef TVX_TVX_SMALL_OBJECTS_H
#define TVX_TVX_SMALL_OBJECTS_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include <ace/CDR_Base.h>

#include "tvx/objects/tvx_object.h"
#include "utils/timestamp.h"

// A time series of values.  Kept on disk as text lines
// "2011-05-04T12:30:05.250Z<tab>21.5"; times equal to the millisecond are one
// entry.
class TVX_TS2Float : public TVX_Object_Class<TVX_TS2Float, TVX_Object> {
public:
    using Series = std::map<Timestamp, ACE_CDR::Float>;

    TVX_TS2Float() = default;
    // The series a packed object carries (a stored file read back).
    explicit TVX_TS2Float(const TVX_Packed_Object& packed);
    // A copy is a new object carrying the series only: no name, no file name.
    TVX_TS2Float(const TVX_TS2Float& other);
    TVX_TS2Float& operator=(const TVX_TS2Float&) = default;

    static std::string static_class_name() { return "ts2float"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    std::string file_name() const override;
    void set_file_name(const std::string& name) override;
    std::vector<std::string> object_lines() const override;
    // Leaves the series unchanged when a line is bad.
    void object_lines(const std::vector<std::string>& lines) override;
    // One stored line as time and value; throws as the whole read does for a
    // line that does not read, a value beyond float's range included.
    static std::pair<Timestamp, ACE_CDR::Float> parse_line(const std::string& line);

    Series& series() { return series_; }
    const Series& series() const { return series_; }

protected:
    // A copy starts afresh; a read must start from this object whole.
    TVX_Object* fresh_for_read() const override
    {
        auto* fresh = new TVX_TS2Float;
        *fresh = *this;
        return fresh;
    }

private:
    Series series_;
    std::string file_name_;
};

// One offset per channel number.
class TVX_Offsets : public TVX_Object_Class<TVX_Offsets, TVX_Object> {
public:
    static std::string static_class_name() { return "offsets"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    std::map<ACE_CDR::ULong, ACE_CDR::Float> offsets;
};

// A list of channel texts (class name "map").
class TVX_Channel_Map : public TVX_Object_Class<TVX_Channel_Map, TVX_Object> {
public:
    static std::string static_class_name() { return "map"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    std::vector<std::string> channels;
};

class TVX_Vector_Of_Float : public TVX_Object_Class<TVX_Vector_Of_Float, TVX_Object> {
public:
    static std::string static_class_name() { return "vectoroffloat"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    std::vector<ACE_CDR::Float> values;
};

// A marker without content.
class TVX_VPN_On : public TVX_Object_Class<TVX_VPN_On, TVX_Object> {
public:
    static std::string static_class_name() { return "vpn_on"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
};

// One module description.  The items mean what the peers that fill them say;
// they are numbered in declaration order, which is not the payload order.
class TVX_Module_Info : public TVX_Object_Class<TVX_Module_Info, TVX_Object> {
public:
    static std::string static_class_name() { return "module_info"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    ACE_CDR::ULong item1 = 1;
    std::string item2;
    std::string item3;
    std::set<std::string> item4;
    std::string item5;
    std::string item6;
    bool item7 = true;
    bool item8 = false;  // since version 11
    std::string item9;
    std::string item10;
    std::string item11;        // since version 20
    ACE_CDR::ULong item12 = 0;  // since version 20
    ACE_CDR::Long item13 = 0;   // since version 48
};

// A table of module descriptions keyed by module name, with three name sets
// and a text beside it.
class TVX_Modules : public TVX_Object_Class<TVX_Modules, TVX_Object> {
public:
    static std::string static_class_name() { return "modules"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    std::set<std::string> item1;
    std::string item2;
    std::set<std::string> item3;
    std::set<std::string> item4;
    std::map<std::string, TVX_Module_Info> modules;
};

#endif
