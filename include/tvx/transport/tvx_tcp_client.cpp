/*
 * Runs a TCP client on its own worker thread and registers it as the library's log forwarder.
 * svc() hands loop() to run_svc, and loop() calls connect_until_stopped(), wraps the stream in a
 * TVX_TCP_Connection and reports up through tell(). It then polls until the connection dies,
 * reports down, and starts over when reconnect is set. start_log_forwarding_client creates and
 * activates one such client and, once per process, registers finish_log_forwarding to run at exit.
 */
#include "tvx/transport/tvx_tcp_client.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <ace/INET_Addr.h>
#include <ace/Log_Msg.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>
#include <ace/SOCK_Connector.h>

namespace {

const char* const client_method = "TVX_TCP_Client::svc()";

// At exit: what waits gets a moment to leave, then the client stops and
// the records it can no longer send are deleted.
void finish_log_forwarding()
{
    TVX_Queue* queue = log_forwarding_queue();
    // The queue gets at most half a second (500000 microseconds) to empty, checked every 10 ms,
    // and anything left after that is discarded.
    const ACE_Time_Value end = ACE_OS::gettimeofday() + ACE_Time_Value(0, 500000);
    while (queue && !queue->is_empty() && ACE_OS::gettimeofday() < end)
        ACE_OS::sleep(ACE_Time_Value(0, 10000));
    stop_log_forwarding();
    if (queue)
        discard_queue(queue);
}

}  // namespace

TVX_Worker_Base* start_log_forwarding_client(const std::string& name, const uint16_t& port,
                                             const std::string& host, TVX_Queue* queue)
{
    // With no receive queue and neither CR nor LF, the connection sends a Dont_Send frame first
    // and drops any bytes the peer sends.
    auto client = std::make_unique<TVX_TCP_Client>(name, port, host, queue, nullptr, true, 0,
                                                   false, false);
    if (client->activate() != 0)
        throw std::runtime_error("TVX_TCP_Client: cannot start the log forwarding");
    // ACE's own state goes at exit, after the handlers registered since it
    // was made: the client's threads must end before.
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(finish_log_forwarding); });
    return client.release();
}

namespace {

// Every process that links the library forwards its log through a client.
const bool forwarder_registered = (set_log_forwarder(start_log_forwarding_client), true);

}  // namespace

TVX_TCP_Client::TVX_TCP_Client(const std::string& name, const uint16_t& port,
                               const std::string& host, TVX_Queue* send_queue,
                               TVX_Queue* receive_queue, const bool& reconnect,
                               const uint32_t& block_size, const bool& cr, const bool& lf,
                               void* receive_callback_data, TVX_Receive_Callback receive_callback,
                               void* connection_callback_data,
                               TVX_Connection_Callback connection_callback)
    : TVX_Worker_Base(name, "tcp_client|" + port_name(port)),
      host_(host),
      port_(port),
      send_queue_(send_queue),
      receive_queue_(receive_queue),
      receive_callback_data_(receive_callback_data),
      receive_callback_(receive_callback),
      connection_callback_data_(connection_callback_data),
      connection_callback_(connection_callback),
      reconnect_(reconnect),
      block_size_(block_size),
      cr_(cr),
      lf_(lf)
{
    // For example, a block size of 512 with lf set throws, while a block size of 0 with lf set
    // gives a line connection.
    if (block_size != 0 && (cr || lf))
        throw std::runtime_error("TVX_TCP_Client cannot have both _binary and _plain_text flags");
}

TVX_TCP_Client::~TVX_TCP_Client()
{
    // stop() comes first because the worker thread still uses connection_ inside loop().
    stop();
    connection_.reset();
}

int TVX_TCP_Client::svc()
{
    return run_svc(client_method, [this] { return loop(); });
}

void TVX_TCP_Client::tell(const bool& connected)
{
    if (connection_callback_)
        connection_callback_(connection_callback_data_, id(), connected);
}

std::unique_ptr<ACE_SOCK_Stream> TVX_TCP_Client::connect_until_stopped(std::string& peer_name)
{
    ACE_INET_Addr address;
    // The address is resolved once per call, so after a failed lookup every try fails until stop,
    // and the notices show the host as given.
    const bool resolved = address.set(port_, host_.c_str(), 1, AF_INET) == 0;
    const std::string dotted = resolved ? address.get_host_addr() : host_;
    ACE_SOCK_Connector connector;
    // Time-outs (ETIME on this platform) and refusals alike count as one
    // try, and each is followed by a pause.
    for (unsigned tries = 1;; ++tries) {
        auto stream = std::make_unique<ACE_SOCK_Stream>();
        ACE_Time_Value timeout = tvx_poll_interval;
        if (resolved && connector.connect(*stream, address, &timeout) == 0) {
            peer_name = dotted + ":" + std::to_string(port_);
            return stream;
        }
        stream->close();
        ACE_OS::sleep(tvx_poll_interval);
        if (stopped())
            return nullptr;
        // With a least tenth of 2, notices come at tries 20, 40, 80, 160 and so on, that is, at
        // multiples of ten whose tenth is a power of two.
        if (retry_notice_due(tries, 2))
            ACE_Log_Msg::instance()->log(LM_NOTICE,
                                         "%s; Could not connect to %s:%u after %u tries, retrying...",
                                         log_prefix(client_method).c_str(), dotted.c_str(),
                                         unsigned(port_), tries);
    }
}

int TVX_TCP_Client::loop()
{
    do {
        if (stopped())
            return 0;
        std::string peer_name;
        std::unique_ptr<ACE_SOCK_Stream> stream = connect_until_stopped(peer_name);
        if (!stream)
            return 0;
        // The old connection's destructor ends its threads, and its output thread gives unsent
        // objects back to the shared send queue before the new connection starts reading from it.
        connection_.reset();
        connection_ = std::make_unique<TVX_TCP_Connection>(
            name(), id(), stream.release(), send_queue_, receive_queue_, peer_name, false,
            block_size_, cr_, lf_, receive_callback_data_, receive_callback_);
        connection_->start();
        // If start() could not activate a thread, the connection is already dead, so tell(false)
        // follows at once.
        tell(true);
        while (connection_->alive()) {
            // A stop returns without tell(false), and the destructor then deletes the connection.
            if (stopped())
                return 0;
            ACE_OS::sleep(tvx_poll_interval);
        }
        tell(false);
    } while (reconnect_);
    return 0;
}
