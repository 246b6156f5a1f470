#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <ace/SOCK_Stream.h>

#include "tcp_fixtures.h"
#include "tvx/tvx_tcp_client.h"
#include "tvx/tvx_tcp_server.h"

using namespace tcp_test;

namespace {

struct Server_Options {
    TVX_Queue* send = nullptr;
    TVX_Queue* receive = nullptr;
    bool notify_closed = false;
    bool push_route = false;
};

std::unique_ptr<TVX_TCP_Server> start_server(const uint16_t& port, const Server_Options& o)
{
    auto server = std::make_unique<TVX_TCP_Server>("NONE-server", port, o.send, o.receive,
                                                   o.notify_closed, o.push_route, 0, false, false);
    if (server->activate() != 0)
        throw std::runtime_error("cannot start the server");
    return server;
}

bool has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A raw peer of the server, connected once the acceptor listens.
struct Peer {
    int fd = -1;
    std::string name;  // as the server names it
    ~Peer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void close()
    {
        ::close(fd);
        fd = -1;
    }
};

std::unique_ptr<Peer> connect_peer(const uint16_t& port, TVX_TCP_Server& server)
{
    auto peer = std::make_unique<Peer>();
    const bool connected = eventually([&] {
        try {
            peer->fd = loopback::connect_to(port);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    });
    if (!connected)
        throw std::runtime_error("the server never listened");
    peer->name = "127.0.0.1:" + std::to_string(loopback::port_of(peer->fd));
    if (!eventually([&] { return has(server.connection_names(), peer->name); }))
        throw std::runtime_error("the server never took the peer");
    return peer;
}

// Reads a peer's frames up to and including "note:end".
std::vector<std::string> read_until_end(const Peer& peer)
{
    std::vector<std::string> got;
    for (;;) {
        const std::string d = read_described(peer.fd);
        if (d.empty() || d == "note:end")
            return got;
        got.push_back(d);
    }
}

class Server : public Transport {
protected:
    void SetUp() override
    {
        Transport::SetUp();
        TVX_TCP_Acceptor::set_listening_address("127.0.0.1");
    }
    void TearDown() override
    {
        TVX_TCP_Acceptor::set_listening_address("");
        Transport::TearDown();
    }
};

}  // namespace

TEST_F(Server, IdAndPortZero)
{
    TVX_Queue send;
    auto server = start_server(0, {&send, nullptr, true, false});
    EXPECT_EQ(server->id(), "tcp_server|0");
    EXPECT_EQ(TVX_TCP_Server("s", 9010, nullptr, nullptr, false, false, 0, false, false).id(),
              "tcp_server|logger_data");
    // Accepts nothing and routes nothing: the object stays queued.
    ASSERT_EQ(enqueue_clone(note("stays"), &send), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(send.message_count(), 1u);
    EXPECT_TRUE(server->connection_names().empty());
    const auto start = Clock::now();
    server.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    discard_queue(&send);
}

TEST_F(Server, TheRouteStackSelectsThePeers)
{
    const uint16_t port = loopback::free_port();
    TVX_Queue send, receive;
    auto server = start_server(port, {&send, &receive, false, false});
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(connect_peer(port, *server));
    const std::string n0 = peers[0]->name, n1 = peers[1]->name, n2 = peers[2]->name;

    struct Case {
        std::vector<std::string> stack;
        std::set<int> reach;
    };
    const std::vector<Case> cases = {
        {{}, {0, 1, 2}},        {{""}, {0, 1, 2}},    {{n1}, {1}},
        {{"~" + n1}, {0, 2}},   {{"10.9.9.9:1"}, {}}, {{"keep", n2}, {2}},
        {{"~10.9.9.9:1"}, {0, 1, 2}}};
    std::vector<std::vector<std::string>> expected(3);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        TVX_MSG_TCP_Connection_Closed object("case " + std::to_string(c));
        object.string_list() = cases[c].stack;
        ASSERT_EQ(enqueue_clone(object, &send), "");
        for (int p : cases[c].reach) {
            std::string d = describe(object);
            // The popped entry is gone; the rest travels on.
            if (cases[c].stack.size() == 2)
                d += " with keep";
            expected[p].push_back(d);
        }
    }
    ASSERT_EQ(enqueue_clone(note("end"), &send), "");
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        std::vector<std::string> got;
        for (;;) {
            const std::string frame = loopback::read_frame(peers[p]->fd);
            ASSERT_FALSE(frame.empty());
            std::unique_ptr<TVX_Object> object(packed_of_frame(frame).make_object(false));
            const std::string d = describe(*object);
            if (d == "note:end")
                break;
            got.push_back(d + (object->string_list() == std::vector<std::string>{"keep"} ? " with keep"
                                                                                          : ""));
            if (d != "note:case 5") {
                EXPECT_TRUE(object->string_list().empty());
            }
        }
        EXPECT_EQ(got, expected[p]);
    }
    EXPECT_EQ(receive.message_count(), 0u);
}

TEST_F(Server, WithPushRouteAnObjectSentBackReturnsToItsSenderOnly)
{
    const uint16_t port = loopback::free_port();
    TVX_Queue send, receive;
    auto server = start_server(port, {&send, &receive, false, true});
    auto a = connect_peer(port, *server);
    auto b = connect_peer(port, *server);
    ASSERT_TRUE(loopback::write_all(b->fd, frame(note("from b"))));
    auto received = take(&receive);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->string_list(), std::vector<std::string>{b->name});
    ASSERT_EQ(enqueue_object(TVX_SOp(received.release()), &send), "");
    ASSERT_EQ(enqueue_clone(note("end"), &send), "");
    EXPECT_EQ(read_until_end(*a), std::vector<std::string>{});
    EXPECT_EQ(read_until_end(*b), std::vector<std::string>{"note:from b"});
}

TEST_F(Server, LostPeersAreAnnouncedOnlyWithNotifyClosedAndTheAllClosedNoticeRearms)
{
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify);
        const uint16_t port = loopback::free_port();
        TVX_Queue send, receive;
        auto server = start_server(port, {&send, &receive, notify, false});
        auto a = connect_peer(port, *server);
        auto b = connect_peer(port, *server);
        const std::set<std::string> names = {"note:" + a->name, "note:" + b->name};
        a->close();
        b->close();
        ASSERT_TRUE(eventually([&] { return server->connection_names().empty(); }));
        if (notify) {
            const auto got = take_described(&receive, 3);
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(std::set<std::string>(got.begin(), got.begin() + 2), names);
            EXPECT_EQ(got[2], "all_closed:");
            // The next peer re-arms the notice.
            auto c = connect_peer(port, *server);
            const std::string closed = "note:" + c->name;
            c->close();
            EXPECT_EQ(take_described(&receive, 2), (std::vector<std::string>{closed, "all_closed:"}));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(receive.message_count(), 0u);
        }
        server.reset();
        discard_queue(&receive);
    }
}

TEST_F(Server, ABusyPortIsRetriedWithNoticesAtTenTries)
{
    const int holder = loopback::listen_on(0);
    const uint16_t port = loopback::port_of(holder);
    TVX_Queue send;
    auto server = start_server(port, {&send, nullptr, false, false});
    const std::string notice = "NONE-server; tcp_server|" + std::to_string(port) +
                               "; TVX_TCP_Acceptor::svc(); Could not open acceptor on port " +
                               std::to_string(port) + " after 10 tries: WSAEADDRINUSE, retrying...";
    EXPECT_TRUE(eventually([&] { return count_text(notice) == 1; }));
    ::close(holder);
    auto peer = connect_peer(port, *server);
    // No receive queue: the server's connection greets its peer.
    EXPECT_EQ(read_described(peer->fd), "msg_dont_send");
}

// A remote peer that stops reading is dropped once its 128 elements wait;
// the local peer goes on receiving everything.
TEST_F(Server, ARemotePeerWithAFullQueueIsDisconnectedAndTheOthersStillReceive)
{
    const uint16_t port = loopback::free_port();
    TVX_Queue send;
    set_water_marks(&send, 1024, 1024);
    auto server = start_server(port, {&send, nullptr, false, false});
    auto local = connect_peer(port, *server);
    EXPECT_EQ(read_described(local->fd), "msg_dont_send");
    const auto [ours, theirs] = loopback::pair();
    const int small = 4096;
    ::setsockopt(theirs, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    server->add_connection(new ACE_SOCK_Stream(ours), "10.0.0.5:4000");
    EXPECT_EQ(server->connection_names().size(), 2u);

    std::atomic<int> read_by_local{0};
    std::thread reader([&] {
        while (read_described(local->fd).rfind("msg_zero_channels", 0) == 0)
            ++read_by_local;
    });
    // Incompressible blocks, so that the remote peer's socket fills soon.
    std::mt19937 random(7);
    std::vector<ACE_CDR::ULong> samples(4096);
    for (auto& v : samples)
        v = random();
    const std::string notice = "NONE-server; tcp_server|" + std::to_string(port) +
                               "; TVX_TCP_Server::svc(); Send queue for '10.0.0.5:4000' is full, "
                               "forcing disconnect";
    int sent = 0;
    for (; sent < 5000 && count_text(notice) == 0; ++sent)
        ASSERT_EQ(enqueue_clone(TVX_MSG_Zero_Channels(samples), &send), "");
    EXPECT_TRUE(eventually([&] { return count_text(notice) == 1; }));
    EXPECT_GT(sent, 128);
    EXPECT_EQ(server->connection_names(), std::vector<std::string>{local->name});
    ASSERT_EQ(enqueue_clone(note("end"), &send), "");
    reader.join();
    EXPECT_EQ(read_by_local.load(), sent);
    ::close(theirs);
}
