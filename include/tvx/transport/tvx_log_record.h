#ifndef TVX_TVX_LOG_RECORD_H
#define TVX_TVX_LOG_RECORD_H

#include <string>

#include <ace/Log_Priority.h>
#include <ace/Log_Record.h>

#include "tvx/objects/tvx_object.h"
#include "tvx/objects/tvx_tvu.h"

// One record of the process-wide ACE log as a data object, so that records
// can be queued, forwarded to the logging service and shown.  The record's
// time stamp holds local wall-clock time, as every time in the system does.
class TVX_ACE_Log_Record : public TVX_Object_Class<TVX_ACE_Log_Record, TVX_Object> {
public:
    TVX_ACE_Log_Record() = default;
    // Copies type, process id, time stamp and message text.
    explicit TVX_ACE_Log_Record(const ACE_Log_Record& record);
    TVX_ACE_Log_Record(const TVX_ACE_Log_Record& other);
    TVX_ACE_Log_Record& operator=(const TVX_ACE_Log_Record& other);

    static std::string static_class_name() { return "ace_log_record"; }

    // ACE's own CDR form of the record.
    bool marshal(ACE_OutputCDR& cdr) const override;
    // A damaged record shows as a bad stream only.
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    // "2015.03.02; 08:05:07.250; ERROR; text"
    std::string text() const;

    ACE_Log_Record& record() { return record_; }
    const ACE_Log_Record& record() const { return record_; }

private:
    ACE_Log_Record record_;
};

// Hands one message of a unit of work to the process-wide ACE log: the text
// is origin + "; " + text, stamped with the time that the stem of
// `file_name` (the unit's file name, "2015-03-02-08-05-07.tvu") spells.  A
// stem that is no time is stamped with the current time: the message is
// never lost.
void log_record(const std::string& file_name, const ACE_Log_Priority& priority,
                const std::string& origin, const std::string& text);
// The same for one entry of a unit's message list, with the unit's
// file_name().
void log_record(const std::string& file_name, const TVU_Message& message);

#endif
