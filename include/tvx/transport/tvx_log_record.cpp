#include "tvx/transport/tvx_log_record.h"

#include <cstdint>
#include <ctime>
#include <exception>

#include <ace/ACE.h>
#include <ace/CDR_Stream.h>
#include <ace/Log_Msg.h>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "utils/convert.h"
#include "utils/timestamp.h"

TVX_REGISTER_OBJECT(TVX_ACE_Log_Record)

namespace {

// ACE_Log_Record cannot be copied.
void copy_record(const ACE_Log_Record& from, ACE_Log_Record& to)
{
    to.type(from.type());
    to.pid(from.pid());
    to.time_stamp(from.time_stamp());
    to.msg_data(from.msg_data());
}

// ACE's name of the priority without "LM_".  ACE indexes its name table by
// the highest set bit; a type from a damaged record beyond the table is shown
// as its number.
std::string priority_text(ACE_UINT32 type)
{
    unsigned highest = 0;
    for (ACE_UINT32 t = type; t > 1; t >>= 1)
        ++highest;
    if (highest > ACE::log2(LM_MAX))
        return std::to_string(type);
    const std::string name = ACE_Log_Record::priority_name(static_cast<ACE_Log_Priority>(type));
    return name.rfind("LM_", 0) == 0 ? name.substr(3) : name;
}

}  // namespace

TVX_ACE_Log_Record::TVX_ACE_Log_Record(const ACE_Log_Record& record) { copy_record(record, record_); }

TVX_ACE_Log_Record::TVX_ACE_Log_Record(const TVX_ACE_Log_Record& other) : TVX_Object_Class(other)
{
    copy_record(other.record_, record_);
}

TVX_ACE_Log_Record& TVX_ACE_Log_Record::operator=(const TVX_ACE_Log_Record& other)
{
    if (this != &other) {
        TVX_Object::operator=(other);
        copy_record(other.record_, record_);
    }
    return *this;
}

bool TVX_ACE_Log_Record::marshal(ACE_OutputCDR& cdr) const
{
    cdr << record_;
    return cdr.good_bit();
}

void TVX_ACE_Log_Record::demarshal(ACE_InputCDR& cdr, const unsigned&, const bool&)
{
    // ACE's extraction allocates and writes by the message length it reads;
    // check that length against the bytes present first.
    ACE_InputCDR peek(cdr);
    ACE_CDR::Long type = 0, pid = 0, usec = 0;
    ACE_CDR::LongLong sec = 0;
    ACE_CDR::ULong length = 0;
    const bool header = (peek >> type) && (peek >> pid) && (peek >> sec) && (peek >> usec) &&
                        (peek >> length);
    if (!header || length > tvx_cdr::max_length || length > peek.length()) {
        tvx_cdr::fail(cdr);
        return;
    }
    cdr >> record_;
}

std::string TVX_ACE_Log_Record::text() const
{
    const ACE_Time_Value stamp = record_.time_stamp();
    int64_t sec = stamp.sec();
    int64_t usec = stamp.usec();
    if (usec < 0) {  // ACE normalises a time before 1970 to two negative parts
        sec -= 1;
        usec += 1000000;
    }
    struct tm t = {};
    Convert::gmtime(static_cast<time_t>(sec), t);
    const auto two = [](int v) { return Convert::unsigned2str(static_cast<unsigned>(v), 2); };
    return std::to_string(t.tm_year + 1900) + "." + two(t.tm_mon + 1) + "." + two(t.tm_mday) +
           "; " + two(t.tm_hour) + ":" + two(t.tm_min) + ":" + two(t.tm_sec) + "." +
           Convert::unsigned2str(static_cast<unsigned>(usec / 1000), 3) + "; " +
           priority_text(record_.type()) + "; " + record_.msg_data();
}

void log_record(const std::string& file_name, const ACE_Log_Priority& priority,
                const std::string& origin, const std::string& text)
{
    ACE_Log_Record record;
    record.type(priority);
    record.msg_data((origin + "; " + text).c_str());
    const Timestamp when = [&] {
        // No name, no time in it: the window's own messages come this way.
        if (file_name.empty())
            return Timestamp::now();
        try {
            return Timestamp(Convert::strip_extension(file_name), "-");
        } catch (const std::exception&) {
            // A core's message must reach the log even when the unit has no
            // time in its name.
            return Timestamp::now();
        }
    }();
    record.time_stamp(ACE_Time_Value(when.sec(), when.usec()));
    ACE_Log_Msg::instance()->log(record, 0);
}

void log_record(const std::string& file_name, const TVU_Message& message)
{
    log_record(file_name, message.first, message.second.first, message.second.second);
}
