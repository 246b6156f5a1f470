#ifndef TVX_TVX_TCP_SERVER_H
#define TVX_TVX_TCP_SERVER_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <ace/SOCK_Stream.h>
#include <ace/Thread_Mutex.h>

#include "tvx/transport/tvx_tcp_connection.h"
#include "tvx/transport/tvx_worker_base.h"

class TVX_TCP_Server;

// Listens on the server's port and hands every accepted peer to the server,
// named "<dotted address>:<port>".  Started by the server's thread.
class TVX_TCP_Acceptor : public TVX_Worker_Base {
public:
    TVX_TCP_Acceptor(const std::string& name, const std::string& id, const uint16_t& port,
                     TVX_TCP_Server* server);
    ~TVX_TCP_Acceptor() override;

    int svc() override;

    // The address every acceptor of the process listens on: "" (the
    // default) for every local address, or a dotted address.
    static void set_listening_address(const std::string& address);
    static std::string listening_address();

private:
    int loop();

    const uint16_t port_;
    TVX_TCP_Server* const server_;
};

// Keeps a connection to every peer that connects to its port.  Objects from
// any peer go to the receive queue; objects on the send queue go to the peers
// their route stack selects (top entry: none or "" every peer, a name that
// peer, "~" and a name every other peer).  With notify closed, lost peers are
// announced on the receive queue.  Started by its creator with activate().
class TVX_TCP_Server : public TVX_Worker_Base {
public:
    TVX_TCP_Server(const std::string& name, const uint16_t& port, TVX_Queue* send_queue,
                   TVX_Queue* receive_queue, const bool& notify_closed, const bool& push_route,
                   const uint32_t& block_size, const bool& cr, const bool& lf);
    // Stops the thread, then the acceptor, then closes every connection.
    ~TVX_TCP_Server() override;

    int svc() override;

    // Takes the stream over; called by the acceptor for each accepted peer.
    void add_connection(ACE_SOCK_Stream* stream, const std::string& name);

    // The names of the connected peers, in the order of the set.
    std::vector<std::string> connection_names() const;

    // The bytes that compressed bodies from all peers together may inflate
    // to at once (tvx_default_inflation_budget unless set).  A frame that
    // would exceed it waits for room; one larger than all of it closes its
    // connection.
    void set_inflation_budget(const std::size_t& bytes) { inflation_budget_.set_total(bytes); }

    // Listens on `port` in place of the server's own port, which still names
    // the server and decides who is dropped when full.  For tests of a
    // service whose port is fixed; call before activate().
    void set_listening_port(const uint16_t& port) { listening_port_ = port; }

private:
    using Connections = std::set<TVX_TCP_Connection*>;

    int loop();
    // Deletes the connection and announces it; the caller holds the mutex.
    Connections::iterator delete_connection(Connections::iterator position);
    void delete_dead_connections();
    void post(const TVX_Object& notice);
    // Hands the object to the peers its route selects; the caller holds the
    // mutex.
    void route(std::unique_ptr<TVX_Object> object, const std::string& destination);
    bool must_disconnect_when_full(const TVX_TCP_Connection& connection) const;

    const uint16_t port_;
    uint16_t listening_port_;
    TVX_Queue* const send_queue_;
    TVX_Queue* const receive_queue_;
    const bool notify_closed_;
    const bool push_route_;
    std::unique_ptr<TVX_TCP_Acceptor> acceptor_;
    TVX_Inflation_Budget inflation_budget_;
    Connections connections_;
    mutable ACE_Thread_Mutex connection_mutex_;
    bool all_closed_sent_ = true;
    const uint32_t block_size_;
    const bool cr_;
    const bool lf_;
};

#endif
