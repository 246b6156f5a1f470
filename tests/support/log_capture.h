#ifndef TVX_TESTS_SUPPORT_LOG_CAPTURE_H
#define TVX_TESTS_SUPPORT_LOG_CAPTURE_H

// A logging service in place of the TCP client: the log forwarding's queue is
// drained in-process, so tests can read the records their workers log.
//     set_log_forwarder(start_capture);   // before the first worker is made
//     forwarded().wait_for(...);

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <ace/Log_Record.h>
#include <ace/Message_Block.h>

#include "tvx/transport/tvx_enqueue_dequeue.h"
#include "tvx/transport/tvx_log_record.h"
#include "tvx/transport/tvx_worker_base.h"
#include "utils/timestamp.h"

// A safety net for waits that another thread ends; never reached when the
// code is right.
inline constexpr auto generous = std::chrono::seconds(30);

// What one thread reports to the test thread.
template <typename T>
class Mailbox {
public:
    void put(const T& value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(value);
        changed_.notify_all();
    }
    // Waits until `done` holds for the items; false after the safety net.
    bool wait_for(const std::function<bool(const std::vector<T>&)>& done)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, generous, [&] { return done(items_); });
    }
    std::vector<T> items()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> items_;
};

// --- A logging service in place of the TCP client ----------------------------------

struct Forwarded {
    ACE_UINT32 type;
    std::string text;
    Timestamp time;
};
inline Mailbox<Forwarded>& forwarded()
{
    static Mailbox<Forwarded> box;
    return box;
}

struct Launch {
    std::string name;
    uint16_t port;
    std::string host;
    TVX_Queue* queue;
};
inline Mailbox<Launch>& launches()
{
    static Mailbox<Launch> box;
    return box;
}

// Drains the log-forwarding queue into forwarded().
class Capture_Forwarder : public TVX_Worker_Base {
public:
    Capture_Forwarder(const std::string& name, TVX_Queue* queue)
        : TVX_Worker_Base(name, "tcp_client|logger_data"), queue_(queue)
    {
    }
    ~Capture_Forwarder() override { stop(); }
    int svc() override { return run_svc("Capture_Forwarder::svc()", [this] { return loop(); }); }

private:
    int loop()
    {
        while (!stopped()) {
            ACE_Message_Block* block = nullptr;
            if (!dequeue_block(block, queue_, tvx_poll_interval).empty())
                continue;
            std::unique_ptr<TVX_Object> object(take_object(block));
            const auto* record = dynamic_cast<const TVX_ACE_Log_Record*>(object.get());
            if (record)
                forwarded().put({record->record().type(), record->record().msg_data(),
                                 Timestamp(record->record().time_stamp())});
            else
                forwarded().put({0, "not a log record: " + object->class_name(), Timestamp()});
        }
        return 0;
    }
    TVX_Queue* queue_;
};

inline TVX_Worker_Base* start_capture(const std::string& name, const uint16_t& port,
                               const std::string& host, TVX_Queue* queue)
{
    launches().put({name, port, host, queue});
    auto forwarder = std::make_unique<Capture_Forwarder>(name, queue);
    if (forwarder->activate() != 0)
        throw std::runtime_error("cannot start the capture forwarder");
    return forwarder.release();
}

// Ends what start_capture began: the forwarder stops and the records left
// in the forwarding queue are deleted.
inline void end_capture()
{
    stop_log_forwarding();
    if (TVX_Queue* queue = log_forwarding_queue())
        discard_queue(queue);
}

inline bool has_text(const std::vector<Forwarded>& items, const std::string& text)
{
    for (const Forwarded& f : items)
        if (f.text == text)
            return true;
    return false;
}


#endif
