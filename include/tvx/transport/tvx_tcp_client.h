#ifndef TVX_TVX_TCP_CLIENT_H
#define TVX_TVX_TCP_CLIENT_H

#include <cstdint>
#include <memory>
#include <string>

#include "tvx/transport/tvx_tcp_connection.h"
#include "tvx/transport/tvx_worker_base.h"

// Told when a connection comes up (true) and when it is lost (false): the
// callback data, the client's id and the flag.
using TVX_Connection_Callback = void (*)(void* data, const std::string& id, const bool& connected);

// Holds one connection to a service and connects again whenever it is lost,
// for as long as it runs (once, without reconnect).  Objects on the send
// queue go to the service, its objects arrive on the receive queue; what
// waits in the send queue while there is no connection goes with the next.
// Started by its creator with activate().
class TVX_TCP_Client : public TVX_Worker_Base {
public:
    // Throws std::runtime_error for a block size together with CR or LF.
    TVX_TCP_Client(const std::string& name, const uint16_t& port, const std::string& host,
                   TVX_Queue* send_queue, TVX_Queue* receive_queue, const bool& reconnect,
                   const uint32_t& block_size, const bool& cr, const bool& lf,
                   void* receive_callback_data = nullptr,
                   TVX_Receive_Callback receive_callback = nullptr,
                   void* connection_callback_data = nullptr,
                   TVX_Connection_Callback connection_callback = nullptr);
    // Stops the thread, then deletes the connection it watched.
    ~TVX_TCP_Client() override;

    int svc() override;

private:
    int loop();
    // A connected stream, or null when stopped first.
    std::unique_ptr<ACE_SOCK_Stream> connect_until_stopped(std::string& peer_name);
    void tell(const bool& connected);

    const std::string host_;
    const uint16_t port_;
    TVX_Queue* const send_queue_;
    TVX_Queue* const receive_queue_;
    void* const receive_callback_data_;
    const TVX_Receive_Callback receive_callback_;
    void* const connection_callback_data_;
    const TVX_Connection_Callback connection_callback_;
    std::unique_ptr<TVX_TCP_Connection> connection_;
    const bool reconnect_;
    const uint32_t block_size_;
    const bool cr_;
    const bool lf_;
};

// The log forwarding's worker (registered with set_log_forwarder by this
// library): a started client, framed, without receive queue, reconnecting.
TVX_Worker_Base* start_log_forwarding_client(const std::string& name, const uint16_t& port,
                                             const std::string& host, TVX_Queue* queue);

#endif
