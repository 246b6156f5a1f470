/*
 * Runs the manual-trigger listener thread. svc hands loop to run_svc; loop opens a UDP socket on
 * the shared local address, read once at start, and receives datagrams until stopped, storing
 * scan's result in the atomic state_ that trigger_on reads from the core's thread. The address
 * sits in one static guarded by its own mutex, so a change reaches only listeners started
 * afterwards. When the socket cannot be opened or the buffer cannot be allocated, the thread logs
 * and then idles until stopped.
 */
#include "workers/tvx_tsplit_manual_mode_udp_interface.h"

#include <mutex>
#include <new>

#include <ace/Log_Msg.h>
#include <ace/OS_NS_unistd.h>
#include <ace/SOCK_Dgram.h>

#include "tvx/objects/tvx_mem.h"

namespace {

const char* const tsplit_udp_method = "TVX_TSplit_Manual_Mode_UDP_Interface::svc()";

// Function-local statics give every listener one mutex and one address, both built on first use.
std::mutex& tsplit_udp_address_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<ACE_INET_Addr>& tsplit_udp_address()
{
    static std::optional<ACE_INET_Addr> address;
    return address;
}

}  // namespace

TVX_TSplit_Manual_Mode_UDP_Interface::TVX_TSplit_Manual_Mode_UDP_Interface(const std::string& name,
                                                                           const std::string& id)
    : TVX_Worker_Base(name, id), state_(false)
{
}

TVX_TSplit_Manual_Mode_UDP_Interface::~TVX_TSplit_Manual_Mode_UDP_Interface() { stop(); }

ACE_INET_Addr TVX_TSplit_Manual_Mode_UDP_Interface::default_local_address()
{
    return ACE_INET_Addr(default_port, static_cast<ACE_UINT32>(INADDR_ANY));
}

ACE_INET_Addr TVX_TSplit_Manual_Mode_UDP_Interface::local_address()
{
    const std::lock_guard<std::mutex> lock(tsplit_udp_address_mutex());
    // An unset address falls back to default_port on INADDR_ANY.
    return tsplit_udp_address() ? *tsplit_udp_address() : default_local_address();
}

void TVX_TSplit_Manual_Mode_UDP_Interface::set_local_address(const ACE_INET_Addr& address)
{
    const std::lock_guard<std::mutex> lock(tsplit_udp_address_mutex());
    tsplit_udp_address() = address;
}

void TVX_TSplit_Manual_Mode_UDP_Interface::reset_local_address()
{
    const std::lock_guard<std::mutex> lock(tsplit_udp_address_mutex());
    tsplit_udp_address().reset();
}

std::optional<bool> TVX_TSplit_Manual_Mode_UDP_Interface::scan(const char* bytes, const std::size_t& n)
{
    // Bytes take effect in order, so the last switch decides.
    for (std::size_t i = n; i > 0; --i) {
        // Scanning from the end finds the last switch first: for "1a0b", i=4 skips 'b' and i=3
        // meets '0', so the result is false.
        if (bytes[i - 1] == '1')
            return true;
        if (bytes[i - 1] == '0')
            return false;
    }
    // Loop then leaves state_ as it was.
    return std::nullopt;
}

int TVX_TSplit_Manual_Mode_UDP_Interface::svc()
{
    return run_svc(tsplit_udp_method, [this] { return loop(); });
}

void TVX_TSplit_Manual_Mode_UDP_Interface::idle_until_stopped() const
{
    // stopped() is checked once after each sleep of tvx_poll_interval.
    while (!stopped())
        ACE_OS::sleep(tvx_poll_interval);
}

int TVX_TSplit_Manual_Mode_UDP_Interface::loop()
{
    const ACE_INET_Addr address = local_address();
    ACE_SOCK_Dgram socket;
    if (socket.open(address, AF_INET, 0, 0) == -1) {
        ACE_Log_Msg::instance()->log(LM_CRITICAL, "%s; Cannot open UDP port %u",
                                     log_prefix(tsplit_udp_method).c_str(),
                                     static_cast<unsigned>(address.get_port_number()));
        idle_until_stopped();
        return 0;
    }
    try {
        TVX_Mem buffer(max_datagram + 1);
        ACE_INET_Addr sender;
        while (!stopped()) {
            // recv waits at most tvx_poll_interval, so stopped() is rechecked at least that often;
            // a timeout or error gives a negative count and simply loops.
            const ssize_t got = socket.recv(buffer.data(), max_datagram, sender, 0, &tvx_poll_interval);
            if (got < 0)
                continue;
            // The buffer's extra byte takes this terminator even after a full max_datagram read;
            // scan itself goes by the count.
            buffer.data()[got] = '\0';
            if (const std::optional<bool> on = scan(buffer.data(), static_cast<std::size_t>(got)))
                state_ = *on;
        }
    } catch (const std::bad_alloc&) {
        // Without its buffer the thread cannot receive; the process goes on.
        socket.close();
        ACE_Log_Msg::instance()->log(LM_CRITICAL, "%s; Cannot allocate the receive buffer",
                                     log_prefix(tsplit_udp_method).c_str());
        idle_until_stopped();
        return 0;
    }
    socket.close();
    return 0;
}
