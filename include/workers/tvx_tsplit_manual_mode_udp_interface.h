#ifndef TVX_WORKERS_TVX_TSPLIT_MANUAL_MODE_UDP_INTERFACE_H
#define TVX_WORKERS_TVX_TSPLIT_MANUAL_MODE_UDP_INTERFACE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <ace/Atomic_Op.h>
#include <ace/INET_Addr.h>
#include <ace/Thread_Mutex.h>

#include "tvx/transport/tvx_worker_base.h"

// The manual trigger of a "tsplit" core in manual mode: a thread that
// receives switch datagrams over UDP, '1' switching the trigger on and '0'
// off, from any sender and without a reply.
class TVX_TSplit_Manual_Mode_UDP_Interface : public TVX_Worker_Base {
public:
    static constexpr uint16_t default_port = 9100;
    // The largest datagram read; the buffer has one byte more.
    static constexpr std::size_t max_datagram = 1048576;

    // `name`: the core's full instance name; `id`: the program name.
    TVX_TSplit_Manual_Mode_UDP_Interface(const std::string& name, const std::string& id);
    ~TVX_TSplit_Manual_Mode_UDP_Interface() override;

    int svc() override;

    bool trigger_on() const { return state_.value(); }

    // The one place the listeners' local address comes from: port 9100 on
    // every local address unless set otherwise.  A listener reads it when
    // its thread starts.
    static ACE_INET_Addr default_local_address();
    static ACE_INET_Addr local_address();
    static void set_local_address(const ACE_INET_Addr& address);
    static void reset_local_address();

    // The switch a datagram leaves: its last '1' (on) or '0' (off); none
    // when it holds neither.
    static std::optional<bool> scan(const char* bytes, const std::size_t& n);

private:
    int loop();
    // After a failure the thread receives nothing and waits for its stop.
    void idle_until_stopped() const;

    ACE_Atomic_Op<ACE_Thread_Mutex, bool> state_;
};

#endif
