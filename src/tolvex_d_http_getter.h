#pragma once
// The update check's transfers on a thread of their own.

#include "src/tolvex_d_http.h"

#include "platform/ui/ui_thread.h"

#include <ace/Log_Msg_Callback.h>
#include <ace/Message_Queue.h>
#include <ace/Synch_Traits.h>
#include <ace/Thread_Mutex.h>
#include <ace/Condition_Thread_Mutex.h>

#include <QObject>

#include <cstddef>
#include <string>

// Keeps the getter thread's log records to itself: serialised into a bounded
// queue that drops instead of blocking, never shown in the log view.
class TVXD_MT_Log_Msg_Callback : public ACE_Log_Msg_Callback {
public:
    TVXD_MT_Log_Msg_Callback();
    ~TVXD_MT_Log_Msg_Callback() override;
    void log(ACE_Log_Record& record) override;

    void (*notify)(void* data) = nullptr;
    void* notify_data = nullptr;
    ACE_Message_Queue<ACE_MT_SYNCH>& queue() { return queue_; }

private:
    ACE_Message_Queue<ACE_MT_SYNCH> queue_;
};

class TVXD_Http_Getter : public ui::TThread {
public:
    // `result`: the output file, empty for a fetch into memory.  Progress
    // messages go to `window` when both it and `message` are set.
    TVXD_Http_Getter(const std::string& url, const std::string& result, const std::string& program,
                     QObject* window, unsigned message);

    std::string url;
    // After a memory fetch: the body.
    std::string result;
    std::string extra;
    bool done = false;
    // Bounds and time-outs of the transfer.
    tolvex_d::Http_Get_Options options;
    TVXD_MT_Log_Msg_Callback log_callback;

    bool progress(std::size_t bytes);

protected:
    void Execute() override;

private:
    std::string program_;
    QObject* window_;
    unsigned message_;
};
