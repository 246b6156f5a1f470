#ifndef TVX_TVX_WORKER_BASE_H
#define TVX_TVX_WORKER_BASE_H

#include <cstdint>
#include <functional>
#include <string>

#include <ace/Log_Msg_Callback.h>
#include <ace/Task_T.h>
#include <ace/Thread_Mutex.h>
#include <ace/Time_Value.h>

#include "tvx/transport/tvx_enqueue_dequeue.h"

class ACE_Log_Record;

// Every bounded wait of a worker's loop (socket and queue time-outs, pauses)
// lasts this long, so that a stop ends the thread within about as long.
inline const ACE_Time_Value tvx_poll_interval(0, 100000);

// The log callback of worker threads.  Records above LM_ERROR are echoed to
// the standard error stream and appended to "../log/critical.log",
// "../log/alert.log", "../log/emergency.log" or "../log/DEFAULT_ERROR.log"
// (relative to the working directory); every record except those mentioning
// "Ping_Socket" is forwarded to the logging service.  The first callback of
// the process starts the log forwarding.
class TVX_Log_Msg_Callback : public ACE_Log_Msg_Callback {
public:
    // Overwrites the process-wide port base.
    TVX_Log_Msg_Callback(const std::string& name, const int& port_base);

    void set_name(const std::string& name) { name_ = name; }
    std::string name() const { return name_; }

    // Called by ACE on the thread that logs the record.  Never waits for the
    // logging service: a record that finds the forwarding queue full is not
    // forwarded.
    void log(ACE_Log_Record& record) override;

private:
    std::string name_;
};

// A named thread with a stop flag that its loop polls at least every
// tvx_poll_interval.  A derived worker overrides svc() as
//     int svc() override { return run_svc("TVX_Foo::svc()", [this] { return loop(); }); }
// and calls stop() first in its destructor, before it frees anything its
// thread uses.
class TVX_Worker_Base : public ACE_Task<ACE_MT_SYNCH> {
public:
    // `queue` null: the task's own queue.
    TVX_Worker_Base(const std::string& name, const std::string& id, TVX_Queue* queue = nullptr);
    // Stops the thread if the derived destructor has not, and deletes the
    // objects still waiting in the task's own queue.
    ~TVX_Worker_Base() override;
    TVX_Worker_Base(const TVX_Worker_Base&) = delete;
    TVX_Worker_Base& operator=(const TVX_Worker_Base&) = delete;

    bool stopped() const;
    void request_stop();
    // request_stop(), then waits until the thread has left svc().
    void stop();

    std::string name() const { return name_; }
    std::string id() const { return id_; }
    // The task's queue: the one given, else its own, a TVX_Queue either way.
    TVX_Queue* msg_queue() { return static_cast<TVX_Queue*>(ACE_Task<ACE_MT_SYNCH>::msg_queue()); }

    // name, "; ", id, "; ", method: the start of every log line of the
    // worker.  An empty `name` stands for the worker's own.
    std::string log_prefix(const std::string& method, const std::string& name = "") const;

protected:
    // The frame of every thread body: installs the worker's log callback on
    // this thread under the worker's name and runs `loop`.  An
    // operating-system fault, or an exception that leaves `loop`, is logged
    // at LM_EMERGENCY with the prefix for `method` and ends the process with
    // exit code 1 after tvx_poll_interval, so that the record can leave.
    int run_svc(const std::string& method, const std::function<int()>& loop);

private:
    const std::string name_;
    const std::string id_;
    mutable ACE_Thread_Mutex stop_mutex_;
    bool stop_ = false;
    TVX_Log_Msg_Callback callback_;
};

// --- Log forwarding -------------------------------------------------------------

// Builds and starts the worker that drains `queue` to the logging service
// (in this system a TCP client with reconnection, framed, without receive
// queue).  The worker is owned by the log forwarding.
using TVX_Log_Forwarder_Factory = std::function<TVX_Worker_Base*(
    const std::string& name, const uint16_t& port, const std::string& host, TVX_Queue* queue)>;

// Where the log forwarding gets its worker; the TCP client registers itself.
// Set after the forwarding began, it starts the worker at once (once).
void set_log_forwarder(const TVX_Log_Forwarder_Factory& factory);

// Once per process, from the first TVX_Log_Msg_Callback: creates the
// forwarding queue (1024 elements) and starts the forwarder for
// 127.0.0.1, port base + 9010, named `name`.
void start_log_forwarding(const std::string& name);

// Stops and deletes the forwarder so that the process can end without a
// running thread; the queue and its records stay.
void stop_log_forwarding();

// The forwarding queue, null before the forwarding began.
TVX_Queue* log_forwarding_queue();

// The process-wide port base.
int log_port_base();

#endif
