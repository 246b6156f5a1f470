#include "tvx/transport/tvx_worker_base.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include <ace/Guard_T.h>
#include <ace/Log_Msg.h>
#include <ace/Log_Record.h>
#include <ace/OS_NS_stdlib.h>
#include <ace/OS_NS_unistd.h>

#include "os/os_fault_guard.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/transport/tvx_log_record.h"
#include "utils/error_names.h"
#include "utils/parseline.h"
#include "utils/timestamp.h"

namespace {

constexpr std::size_t forwarding_queue_elements = 1024;
constexpr int logger_data_port = 9010;
const char* const logging_service_host = "127.0.0.1";

// Process-wide state of the log forwarding.  Created on first use and never
// destroyed: records may be logged while the process ends.
struct Forwarding {
    std::mutex mutex;  // guards every field below
    unsigned constructions = 0;
    bool started = false;
    std::string name;
    TVX_Log_Forwarder_Factory factory;
    TVX_Worker_Base* forwarder = nullptr;
    bool launching = false;
};

Forwarding& forwarding()
{
    static Forwarding* state = new Forwarding;
    return *state;
}

// Read by every record without taking the mutex.
std::atomic<TVX_Queue*> forwarding_queue{nullptr};
std::atomic<int> port_base{0};

// Starts the forwarder unless it runs, is being started, or forwarding has
// not begun.  The factory builds a worker, which builds a callback, which
// takes the mutex: it is called without holding it.
void launch_forwarder()
{
    Forwarding& f = forwarding();
    TVX_Log_Forwarder_Factory factory;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (!f.started || !f.factory || f.forwarder || f.launching)
            return;
        f.launching = true;
        factory = f.factory;
        name = f.name;
    }
    TVX_Worker_Base* forwarder = nullptr;
    try {
        forwarder = factory(name, static_cast<uint16_t>(port_base.load() + logger_data_port),
                            logging_service_host, forwarding_queue.load());
    } catch (const std::exception&) {
        // Without a forwarder the records wait in the queue, up to its size;
        // the severe ones are in the log files all the same.
    }
    std::lock_guard<std::mutex> lock(f.mutex);
    f.forwarder = forwarder;
    f.launching = false;
}

std::string log_file(const ACE_UINT32& priority)
{
    switch (priority) {
    case LM_CRITICAL:
        return "../log/critical.log";
    case LM_ALERT:
        return "../log/alert.log";
    case LM_EMERGENCY:
        return "../log/emergency.log";
    default:
        return "../log/DEFAULT_ERROR.log";
    }
}

// A record logged while this thread handles one (by code the callback
// calls) would recurse.
thread_local bool in_callback = false;

}  // namespace

// --- Log forwarding -------------------------------------------------------------

void set_log_forwarder(const TVX_Log_Forwarder_Factory& factory)
{
    {
        Forwarding& f = forwarding();
        std::lock_guard<std::mutex> lock(f.mutex);
        f.factory = factory;
    }
    launch_forwarder();
}

namespace {

// Creates the forwarding queue once; the caller holds the mutex.  Returns
// whether this call started the forwarding.
bool start_forwarding_locked(Forwarding& f, const std::string& name)
{
    if (f.started)
        return false;
    f.started = true;
    f.name = name;
    auto* queue = new TVX_Queue;
    set_water_marks(queue, forwarding_queue_elements, forwarding_queue_elements);
    forwarding_queue.store(queue);
    return true;
}

}  // namespace

void start_log_forwarding(const std::string& name)
{
    {
        Forwarding& f = forwarding();
        std::lock_guard<std::mutex> lock(f.mutex);
        if (!start_forwarding_locked(f, name))
            return;
    }
    launch_forwarder();
}

void stop_log_forwarding()
{
    TVX_Worker_Base* forwarder = nullptr;
    {
        Forwarding& f = forwarding();
        std::lock_guard<std::mutex> lock(f.mutex);
        forwarder = f.forwarder;
        f.forwarder = nullptr;
    }
    delete forwarder;  // its destructor stops its thread
}

TVX_Queue* log_forwarding_queue() { return forwarding_queue.load(); }

int log_port_base() { return port_base.load(); }

// --- TVX_Log_Msg_Callback ---------------------------------------------------------

TVX_Log_Msg_Callback::TVX_Log_Msg_Callback(const std::string& name, const int& base) : name_(name)
{
    port_base.store(base);
    bool first = false;
    {
        // The queue exists before any callback's constructor returns, so a
        // second thread's records never find it missing.
        Forwarding& f = forwarding();
        std::lock_guard<std::mutex> lock(f.mutex);
        first = f.constructions++ == 0 && start_forwarding_locked(f, name_);
    }
    if (first)
        launch_forwarder();
}

void TVX_Log_Msg_Callback::log(ACE_Log_Record& record)
{
    if (in_callback)
        return;
    // ACE calls this with every signal blocked; a fault in here must reach
    // the worker's guard, not kill the process without a record.
    const Os_Faults_Unblocked faults_unblocked;
    struct Reentry_Guard {
        Reentry_Guard() { in_callback = true; }
        ~Reentry_Guard() { in_callback = false; }
    } reentry_guard;

    // ACE cannot take an exception through its logging.
    try {
        const std::string message = record.msg_data();
        if (message.find("Ping_Socket") != std::string::npos)
            return;
        const Timestamp now = Timestamp::now();
        record.time_stamp(ACE_Time_Value(now.sec(), now.usec()));
        auto forwarded = std::make_unique<TVX_ACE_Log_Record>(record);

        if (record.type() > LM_ERROR) {
            try {
                // The origin's instance and the first part after the origin's
                // three parts; a text without them is neither echoed nor
                // written.
                const ParseLine fields(message, ";", 0, true, false, false);
                const std::string instance = fields[0];
                const std::string text = fields[3];
                const std::string line = forwarded->text();
                const std::string priority = ParseLine(line, "; ", 0, false, true, false)[2];
                const std::string echo = now.to_string("-", "; ", ":", true, ".") + "; " +
                                         priority + "; " + instance + ";" + text + "\n";
                std::fputs(echo.c_str(), stderr);
                TVX_FS(true).append_line(log_file(record.type()), line);
            } catch (const std::exception&) {
                // A record that cannot be written is forwarded all the same.
            }
        }

        // Never waits: a logging thread must not hang on an absent logging
        // service.
        const std::string error =
            enqueue_object(TVX_SOp(forwarded.get()), forwarding_queue.load(), &ACE_Time_Value::zero);
        if (error.empty())
            forwarded.release();  // the forwarder's now
    } catch (...) {
    }
}

// --- TVX_Worker_Base --------------------------------------------------------------

TVX_Worker_Base::TVX_Worker_Base(const std::string& name, const std::string& id, TVX_Queue* queue)
    : ACE_Task<ACE_MT_SYNCH>(nullptr, queue ? queue : new TVX_Queue),
      name_(name),
      id_(id),
      callback_("NONE", 0)
{
    delete_msg_queue_ = !queue;  // ACE deletes the queue it made, so it deletes ours
}

TVX_Worker_Base::~TVX_Worker_Base()
{
    stop();
    // ACE would release the blocks of its own queue but not the objects
    // they carry.
    if (delete_msg_queue_)
        discard_queue(msg_queue());
}

bool TVX_Worker_Base::stopped() const
{
    ACE_Guard<ACE_Thread_Mutex> guard(stop_mutex_);
    return stop_;
}

void TVX_Worker_Base::request_stop()
{
    ACE_Guard<ACE_Thread_Mutex> guard(stop_mutex_);
    stop_ = true;
}

void TVX_Worker_Base::stop()
{
    request_stop();
    wait();
}

std::string TVX_Worker_Base::log_prefix(const std::string& method, const std::string& name) const
{
    return (name.empty() ? name_ : name) + "; " + id_ + "; " + method;
}

int TVX_Worker_Base::run_svc(const std::string& method, const std::function<int()>& loop)
{
    ACE_Log_Msg* log = ACE_Log_Msg::instance();
    callback_.set_name(name_);
    ACE_Log_Msg_Callback* previous = log->msg_callback(&callback_);
    // Without the flag ACE calls no callback, and the worker's severe
    // records would reach neither file nor logging service.
    log->set_flags(ACE_Log_Msg::MSG_CALLBACK);

    int result = 0;
    std::string failure;
    try {
        run_translating_os_faults([&] { result = loop(); });
    } catch (const seh_error& e) {
        failure = os_exception_name(e.code());
    } catch (const std::exception& e) {
        failure = std::string("Uncaught exception: ") + e.what();
    } catch (...) {
        failure = "Uncaught exception";
    }
    if (!failure.empty()) {
        // A fault inside the callback abandoned its reentry guard, which
        // would swallow the record below.
        in_callback = false;
        // The thread cannot go on, and a service that lost a thread would
        // run on without doing its work: end the process with the reason
        // on record.  _exit: other threads still run, so static destructors
        // must not.
        log->log(LM_EMERGENCY, "%s; %s", log_prefix(method).c_str(), failure.c_str());
        ACE_OS::sleep(tvx_poll_interval);
        ACE_OS::_exit(1);
    }
    log->msg_callback(previous);
    return result;
}
