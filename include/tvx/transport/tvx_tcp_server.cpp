/*
 * Runs a TCP server in two threads. An acceptor thread listens on the port and hands each accepted
 * stream to add_connection, which wraps it in a TVX_TCP_Connection that shares the server's
 * inflation budget and starts it. The server thread's loop repeatedly drops dead connections,
 * optionally posts closed notices to the receive queue, and takes objects from the send queue. It
 * routes each object to the connections chosen by the last entry of the object's string list.
 * connection_mutex_ guards the connection set shared by both threads.
 */
#include "tvx/transport/tvx_tcp_server.h"

#include <cerrno>
#include <exception>
#include <mutex>

#include <netinet/in.h>
#include <sys/socket.h>

#include <ace/Guard_T.h>
#include <ace/INET_Addr.h>
#include <ace/Log_Msg.h>
#include <ace/Message_Block.h>
#include <ace/OS_NS_unistd.h>
#include <ace/SOCK_Acceptor.h>

#include "tvx/transport/tvx_msg_engine.h"
#include "utils/convert.h"
#include "utils/error_names.h"

namespace {

const char* const acceptor_method = "TVX_TCP_Acceptor::svc()";
const char* const server_method = "TVX_TCP_Server::svc()";

// One listening address for every acceptor in the process; the function-local static is built on
// first use, and an empty string means all interfaces.
std::mutex address_mutex;
std::string& listening_address_ref()
{
    static std::string address;
    return address;
}

// ACE reports a time-out as ETIME; the others occur too.
bool timed_out(const int& error)
{
    // These codes count as an accept that merely found no peer within its wait, so the loop
    // retries at once without a notice or a pause.
    return error == ETIME || error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK ||
           error == EINTR;
}

}  // namespace

// --- TVX_TCP_Acceptor ----------------------------------------------------------------------

TVX_TCP_Acceptor::TVX_TCP_Acceptor(const std::string& name, const std::string& id,
                                   const uint16_t& port, TVX_TCP_Server* server)
    : TVX_Worker_Base(name, id), port_(port), server_(server)
{
}

// Stops the thread before the members it uses are destroyed.
TVX_TCP_Acceptor::~TVX_TCP_Acceptor() { stop(); }

void TVX_TCP_Acceptor::set_listening_address(const std::string& address)
{
    std::lock_guard<std::mutex> lock(address_mutex);
    listening_address_ref() = address;
}

std::string TVX_TCP_Acceptor::listening_address()
{
    std::lock_guard<std::mutex> lock(address_mutex);
    return listening_address_ref();
}

int TVX_TCP_Acceptor::svc()
{
    return run_svc(acceptor_method, [this] { return loop(); });
}

int TVX_TCP_Acceptor::loop()
{
    // Read once when the thread starts; a later set_listening_address only reaches acceptors
    // started afterwards.
    const std::string host = listening_address();
    ACE_INET_Addr address;
    if (host.empty())
        address.set(port_, static_cast<ACE_UINT32>(INADDR_ANY));
    else
        address.set(port_, host.c_str(), 1, AF_INET);

    // Address reuse on: Linux never lets a second socket take a listening
    // port, and without it a restarted server waits out TIME_WAIT.
    ACE_SOCK_Acceptor acceptor;
    // Retries every poll interval until open succeeds or the worker stops; with least_tenth 1,
    // notices appear at tries 10, 20, 40, 80 and so on.
    for (unsigned tries = 1; acceptor.open(address, 1, PF_INET, SOMAXCONN) == -1; ++tries) {
        const int error = errno;
        if (retry_notice_due(tries, 1))
            ACE_Log_Msg::instance()->log(
                LM_NOTICE, "%s; Could not open acceptor on port %u after %u tries: %s, retrying...",
                log_prefix(acceptor_method).c_str(), unsigned(port_), tries,
                wsa_errno_name(error).c_str());
        ACE_OS::sleep(tvx_poll_interval);
        if (stopped())
            return 0;
    }

    unsigned failures = 0;
    while (!stopped()) {
        // A fresh stream for each attempt: a failed accept frees it, and a successful one hands it
        // to the server through release().
        auto stream = std::make_unique<ACE_SOCK_Stream>();
        ACE_INET_Addr peer;
        // Bounding the wait lets the loop see stopped() at least once per poll interval.
        ACE_Time_Value timeout = tvx_poll_interval;
        if (acceptor.accept(*stream, &peer, &timeout) == -1) {
            const int error = errno;
            ++failures;
            if (timed_out(error))
                continue;
            if (retry_notice_due(failures, 1))
                ACE_Log_Msg::instance()->log(LM_NOTICE, "%s; Cannot accept connections: %s, retrying...",
                                             log_prefix(acceptor_method).c_str(),
                                             windows_errno_name(error).c_str());
            // A lasting failure (no descriptors left) must not spin.
            ACE_OS::sleep(tvx_poll_interval);
            continue;
        }
        failures = 0;
        const std::string name =
            std::string(peer.get_host_addr()) + ":" + std::to_string(peer.get_port_number());
        server_->add_connection(stream.release(), name);
    }
    acceptor.close();
    return 0;
}

// --- TVX_TCP_Server ------------------------------------------------------------------------

TVX_TCP_Server::TVX_TCP_Server(const std::string& name, const uint16_t& port,
                               TVX_Queue* send_queue, TVX_Queue* receive_queue,
                               const bool& notify_closed, const bool& push_route,
                               const uint32_t& block_size, const bool& cr, const bool& lf)
    : TVX_Worker_Base(name, "tcp_server|" + port_name(port)),
      port_(port),
      listening_port_(port),
      send_queue_(send_queue),
      receive_queue_(receive_queue),
      notify_closed_(notify_closed),
      push_route_(push_route),
      block_size_(block_size),
      cr_(cr),
      lf_(lf)
{
}

// stop() ends the server thread first, and resetting the acceptor ends its thread, so
// add_connection cannot run while the connections are deleted; each connection's destructor joins
// its own threads.
TVX_TCP_Server::~TVX_TCP_Server()
{
    stop();
    acceptor_.reset();
    ACE_Guard<ACE_Thread_Mutex> guard(connection_mutex_);
    for (TVX_TCP_Connection* connection : connections_)
        delete connection;
    connections_.clear();
}

int TVX_TCP_Server::svc()
{
    return run_svc(server_method, [this] { return loop(); });
}

void TVX_TCP_Server::add_connection(ACE_SOCK_Stream* stream, const std::string& name)
{
    // A null send queue gives each connection its own; every connection delivers into the server's
    // one receive queue.
    auto connection = std::make_unique<TVX_TCP_Connection>(
        this->name(), id(), stream, nullptr, receive_queue_, name, push_route_, block_size_, cr_,
        lf_);
    connection->set_inflation_budget(&inflation_budget_);
    ACE_Guard<ACE_Thread_Mutex> guard(connection_mutex_);
    TVX_TCP_Connection* added = connection.release();
    connections_.insert(added);
    added->start();
    // Re-arms the all-closed notice for the next time the set becomes empty.
    all_closed_sent_ = false;
}

std::vector<std::string> TVX_TCP_Server::connection_names() const
{
    ACE_Guard<ACE_Thread_Mutex> guard(connection_mutex_);
    std::vector<std::string> names;
    for (const TVX_TCP_Connection* connection : connections_)
        names.push_back(connection->name());
    return names;
}

void TVX_TCP_Server::post(const TVX_Object& notice)
{
    // The notice is usually a temporary, so a clone is queued; if enqueueing fails, the unique_ptr
    // deletes the clone.
    std::unique_ptr<TVX_Object> copy(notice.clone());
    if (enqueue_in_steps(TVX_SOp(copy.get()), receive_queue_, [this] { return !stopped(); })
            .empty())
        copy.release();  // the receiver's now
}

TVX_TCP_Server::Connections::iterator TVX_TCP_Server::delete_connection(
    Connections::iterator position)
{
    // The name is copied before the delete, because the notice needs it afterwards. Callers hold
    // connection_mutex_.
    const std::string name = (*position)->name();
    delete *position;
    const auto next = connections_.erase(position);
    if (notify_closed_)
        post(TVX_MSG_TCP_Connection_Closed(name));
    return next;
}

void TVX_TCP_Server::delete_dead_connections()
{
    // erase returns the next position, so the walk stays valid while it removes entries.
    for (auto it = connections_.begin(); it != connections_.end();)
        it = (*it)->alive() ? std::next(it) : delete_connection(it);
}

bool TVX_TCP_Server::must_disconnect_when_full(const TVX_TCP_Connection& connection) const
{
    // Ports 9090 through 9099, and any peer that is not on the local host, are cut off when full
    // instead of being waited for.
    return (port_ >= 9090 && port_ <= 9099) || !Convert::is_localhost(connection.name());
}

void TVX_TCP_Server::route(std::unique_ptr<TVX_Object> object, const std::string& destination)
{
    // An empty destination selects everyone; "~name" selects all but name; any other value selects
    // only the connection with that name.
    const bool everyone = destination.empty();
    const bool all_but = !everyone && destination[0] == '~';
    const std::string named = all_but ? destination.substr(1) : destination;
    std::vector<TVX_TCP_Connection*> selected;
    // Gathered first so the second pass can delete connections from the set, and so it knows which
    // selected connection is last.
    for (TVX_TCP_Connection* connection : connections_)
        if (everyone || (connection->name() == named) != all_but)
            selected.push_back(connection);

    for (std::size_t i = 0; i < selected.size(); ++i) {
        TVX_TCP_Connection* connection = selected[i];
        TVX_Queue* queue = connection->send_queue();
        // A full queue on such a peer drops the connection rather than stalling the delivery of
        // every routed object.
        if (queue->is_full() && must_disconnect_when_full(*connection)) {
            ACE_Log_Msg::instance()->log(LM_NOTICE, "%s; Send queue for '%s' is full, forcing disconnect",
                                         log_prefix(server_method).c_str(),
                                         connection->name().c_str());
            delete_connection(connections_.find(connection));
            continue;
        }
        // Every peer gets its own object; the last one gets the routed one.
        std::unique_ptr<TVX_Object> copy(i + 1 == selected.size() ? object.release()
                                                                  : object->clone());
        // A local peer gets back-pressure, until it makes room, dies, or the
        // server stops.
        if (enqueue_in_steps(TVX_SOp(copy.get()), queue,
                             [this, connection] { return !stopped() && connection->alive(); })
                .empty())
            copy.release();  // the connection's now
    }
}

int TVX_TCP_Server::loop()
{
    // Port 0 means nothing listens; the thread only idles until stopped.
    if (port_ == 0) {
        while (!stopped())
            ACE_OS::sleep(tvx_poll_interval);
        return 0;
    }
    acceptor_ = std::make_unique<TVX_TCP_Acceptor>(name(), id(), listening_port_, this);
    acceptor_->activate();

    while (!stopped()) {
        {
            ACE_Guard<ACE_Thread_Mutex> guard(connection_mutex_);
            // This pass runs even without a send queue, so dead connections are still removed.
            delete_dead_connections();
        }
        if (!send_queue_) {
            ACE_OS::sleep(tvx_poll_interval);
            continue;
        }
        {
            ACE_Guard<ACE_Thread_Mutex> guard(connection_mutex_);
            delete_dead_connections();
            // Posted once each time the set empties, since only add_connection clears
            // all_closed_sent_.
            if (connections_.empty() && notify_closed_ && !all_closed_sent_) {
                all_closed_sent_ = true;
                post(TVX_MSG_TCP_All_Connections_Closed(std::string()));
            }
        }
        ACE_Message_Block* block = nullptr;
        // A dequeue error, a time-out or a null block all simply go round again.
        if (!dequeue_block(block, send_queue_, tvx_poll_interval).empty() || !block)
            continue;
        std::unique_ptr<TVX_Object> object;
        try {
            object.reset(take_object(block));
        } catch (const std::exception&) {
            // take_object threw because the block held no owning pointer, so there is nothing to
            // route.
            continue;  // no owning pointer: nothing to route
        }
        if (!object)
            continue;
        // Stopping here lets the unique_ptr delete the object that was just taken.
        if (stopped())
            return 0;
        std::string destination;
        std::vector<std::string>& stack = object->string_list();
        if (!stack.empty()) {
            // The destination is popped, so receivers never see the routing entry.
            destination = stack.back();
            stack.pop_back();
        }
        // The lock is held through route, including any wait for a local peer's room, so
        // add_connection and connection_names wait until routing finishes.
        ACE_Guard<ACE_Thread_Mutex> guard(connection_mutex_);
        route(std::move(object), destination);
    }
    return 0;
}
