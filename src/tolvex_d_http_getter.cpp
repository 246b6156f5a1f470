/*
 * Runs one HTTP fetch on a worker thread, into a file or into memory, and captures that thread's
 * ACE log output. Execute installs the getter's own log callback for the run and restores the
 * previous one afterwards. The callback serialises each record with CDR into a bounded queue and
 * calls an optional notify hook. Transfer progress is posted as window messages, and both the
 * progress and keep_going hooks abort the transfer once the thread is terminated.
 */
#include "src/tolvex_d_http_getter.h"

#include <ace/CDR_Stream.h>
#include <ace/Log_Msg.h>
#include <ace/Log_Record.h>
#include <ace/OS_NS_sys_time.h>

#include <sstream>
#include <stdexcept>

// The queue's high and low water marks, in bytes.
TVXD_MT_Log_Msg_Callback::TVXD_MT_Log_Msg_Callback() : queue_(131072, 16384) {}

TVXD_MT_Log_Msg_Callback::~TVXD_MT_Log_Msg_Callback() { queue_.close(); }

void TVXD_MT_Log_Msg_Callback::log(ACE_Log_Record& record) {
    record.time_stamp(ACE_OS::gettimeofday());
    ACE_OutputCDR cdr(size_t(256));
    if (!(cdr << record))
        return;
    // Cloned so the queued block outlives cdr, whose blocks are freed when this call returns.
    ACE_Message_Block* copy = cdr.begin()->clone();
    // A deadline long past: a full queue drops the record at once.
    ACE_Time_Value past = ACE_Time_Value::zero;
    if (queue_.enqueue_tail(copy, &past) < 0)
        copy->release();
    if (notify)
        notify(notify_data);
}

TVXD_Http_Getter::TVXD_Http_Getter(const std::string& url, const std::string& result,
                                   const std::string& program, QObject* window, unsigned message)
    : url(url), result(result), program_(program), window_(window), message_(message) {
    options.progress = [this](std::size_t bytes) { return progress(bytes); };
    options.keep_going = [this] { return !Terminated(); };
}

bool TVXD_Http_Getter::progress(std::size_t bytes) {
    if (window_ && message_)
        ui::PostMessage(window_, message_, 0, std::intptr_t(bytes));
    return !Terminated();
}

void TVXD_Http_Getter::Execute() {
    ACE_Log_Msg* log = ACE_Log_Msg::instance();
    ACE_Log_Msg_Callback* previous = log->msg_callback(&log_callback);
    log->set_flags(ACE_Log_Msg::MSG_CALLBACK);
    done = false;
    try {
        if (!result.empty()) {
            tolvex_d::HttpGetToFile(url, result, options);
        } else {
            std::ostringstream body;
            tolvex_d::HttpGet(url, body, options);
            result = body.str();
        }
        // Set only when the fetch returned without throwing.
        done = true;
    } catch (const std::runtime_error& error) {
        ACE_DEBUG((LM_ERROR, "%s; %s\n", (program_ + "; http_getter; Execute").c_str(),
                   error.what()));
    }
    // The callback dies with the getter; the thread's log must not keep it.
    log->msg_callback(previous);
}
