#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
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

#include "support/inflating_frame.h"
#include "tcp_fixtures.h"
#include "tvx/transport/tvx_tcp_client.h"
#include "tvx/transport/tvx_tcp_server.h"

namespace tvx_tcp_server_test {

using namespace tcp_test;

namespace {

// The two queues and two flags that vary between tests; null queue pointers are passed through as
// they stand, and several tests use a null receive or send queue on purpose.
struct Server_Options {
    TVX_Queue* send = nullptr;
    TVX_Queue* receive = nullptr;
    bool notify_closed = false;
    bool push_route = false;
};

// The name and the last three constructor arguments are fixed for every test. A nonzero activate()
// result throws, so a test stops before it uses a server that never started.
std::unique_ptr<TVX_TCP_Server> start_server(const uint16_t& port, const Server_Options& o)
{
    auto server = std::make_unique<TVX_TCP_Server>("NONE-server", port, o.send, o.receive,
                                                   o.notify_closed, o.push_route, 0, false, false);
    if (server->activate() != 0)
        throw std::runtime_error("cannot start the server");
    return server;
}

// Linear search; used with connection_names(), whose entries are "ip:port" strings.
bool has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A raw peer of the server, connected once the acceptor listens.
struct Peer {
    // -1 marks a closed descriptor; both the destructor and close() rely on it.
    int fd = -1;
    std::string name;  // as the server names it
    // Closes only a descriptor still open, so a peer already closed by close() is not closed a
    // second time.
    ~Peer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Used to make the server lose the peer; resetting fd keeps the destructor from closing it
    // again.
    void close()
    {
        ::close(fd);
        fd = -1;
    }
};

std::unique_ptr<Peer> connect_peer(const uint16_t& port, TVX_TCP_Server& server)
{
    auto peer = std::make_unique<Peer>();
    peer->fd = loopback::connect_within(port);
    if (peer->fd < 0)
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
    // An empty description also ends the loop, so a socket that yields nothing returns what was
    // read so far; the end marker itself is never included.
    for (;;) {
        const std::string d = read_described(peer.fd);
        if (d.empty() || d == "note:end")
            return got;
        got.push_back(d);
    }
}

// Fixture that confines the acceptor to loopback for each test.
class Server : public Transport {
protected:
    void SetUp() override
    {
        Transport::SetUp();
        // The listening address is static acceptor state, so it is set here before any server
        // activates.
        TVX_TCP_Acceptor::set_listening_address("127.0.0.1");
    }
    void TearDown() override
    {
        // Reset so the address does not carry over into tests that do not use this fixture.
        TVX_TCP_Acceptor::set_listening_address("");
        Transport::TearDown();
    }
};

TEST_F(Server, IdAndPortZero)
{
    TVX_Queue send;
    // Port 0 with notify_closed set and no receive queue.
    auto server = start_server(0, {&send, nullptr, true, false});
    // The id carries the port number.
    EXPECT_EQ(server->id(), "tcp_server|0");
    // A never-activated server on port 9010 is expected to report "tcp_server|logger_data" rather
    // than the number.
    EXPECT_EQ(TVX_TCP_Server("s", 9010, nullptr, nullptr, false, false, 0, false, false).id(),
              "tcp_server|logger_data");
    // Accepts nothing and routes nothing: the object stays queued.
    ASSERT_EQ(enqueue_clone(note("stays"), &send), "");
    // Gives the routing time to act; the object should still be queued afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(send.message_count(), 1u);
    EXPECT_TRUE(server->connection_names().empty());
    // The destructor must return within a second even though an undelivered object is queued.
    const auto start = Clock::now();
    server.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    // Drops the object left on the queue so it does not outlive the test.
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
    // The names are taken once, after all three peers are connected, so the cases below can refer
    // to them.
    const std::string n0 = peers[0]->name, n1 = peers[1]->name, n2 = peers[2]->name;

    // stack is the route given to the object; reach lists the peer indices that must receive it.
    struct Case {
        std::vector<std::string> stack;
        std::set<int> reach;
    };
    // Traced: an empty stack or "" reaches all three peers; a name reaches only that peer; "~"
    // plus a name reaches all but that peer; an unknown address reaches none; "~" plus an unknown
    // address reaches all. For {"keep", n2}, n2 is popped from the back, so only peer 2 gets it,
    // with "keep" still on its route.
    const std::vector<Case> cases = {
        {{}, {0, 1, 2}},        {{""}, {0, 1, 2}},    {{n1}, {1}},
        {{"~" + n1}, {0, 2}},   {{"10.9.9.9:1"}, {}}, {{"keep", n2}, {2}},
        {{"~10.9.9.9:1"}, {0, 1, 2}}};
    // Per-peer descriptions in the order the cases are sent, which is the order each peer must
    // read them.
    std::vector<std::vector<std::string>> expected(3);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // The closed-connection message is used only as a carrier whose text names the case.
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
    // The end marker has an empty route, so it reaches every peer and ends each read loop.
    ASSERT_EQ(enqueue_clone(note("end"), &send), "");
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        std::vector<std::string> got;
        for (;;) {
            // Raw frames are decoded here instead of using read_described, so that each object's
            // route can be inspected.
            const std::string frame = loopback::read_frame(peers[p]->fd);
            // An empty frame means the peer's socket gave nothing, which would otherwise leave
            // this loop running forever.
            ASSERT_FALSE(frame.empty());
            std::unique_ptr<TVX_Object> object(packed_of_frame(frame).make_object(false));
            const std::string d = describe(*object);
            if (d == "note:end")
                break;
            // Marks the copies that arrive with route {"keep"}, matching how expected was built.
            got.push_back(d + (object->string_list() == std::vector<std::string>{"keep"} ? " with keep"
                                                                                          : ""));
            // Every other case had a single entry, which is popped before delivery, so it arrives
            // with an empty route.
            if (d != "note:case 5") {
                EXPECT_TRUE(object->string_list().empty());
            }
        }
        EXPECT_EQ(got, expected[p]);
    }
    // The peers wrote nothing, so nothing may reach the receive queue.
    EXPECT_EQ(receive.message_count(), 0u);
}

TEST_F(Server, WithPushRouteAnObjectSentBackReturnsToItsSenderOnly)
{
    const uint16_t port = loopback::free_port();
    TVX_Queue send, receive;
    // push_route is set, so the server records the sender on each received object's route.
    auto server = start_server(port, {&send, &receive, false, true});
    auto a = connect_peer(port, *server);
    auto b = connect_peer(port, *server);
    // Only b writes; a must never see this note.
    ASSERT_TRUE(loopback::write_all(b->fd, frame(note("from b"))));
    auto received = take(&receive);
    ASSERT_TRUE(received);
    // The route holds exactly b's name, pushed by the server.
    EXPECT_EQ(received->string_list(), std::vector<std::string>{b->name});
    // Sending the same object back uses that route, which selects b alone.
    ASSERT_EQ(enqueue_object(TVX_SOp(received.release()), &send), "");
    ASSERT_EQ(enqueue_clone(note("end"), &send), "");
    // a sees only the end marker, which has an empty route and so reaches both.
    EXPECT_EQ(read_until_end(*a), std::vector<std::string>{});
    EXPECT_EQ(read_until_end(*b), std::vector<std::string>{"note:from b"});
}

TEST_F(Server, LostPeersAreAnnouncedOnlyWithNotifyClosedAndTheAllClosedNoticeRearms)
{
    // The same sequence runs with and without notify_closed.
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify);
        const uint16_t port = loopback::free_port();
        TVX_Queue send, receive;
        auto server = start_server(port, {&send, &receive, notify, false});
        auto a = connect_peer(port, *server);
        auto b = connect_peer(port, *server);
        // Each lost peer is announced by an object described as "note:" plus its name.
        const std::set<std::string> names = {"note:" + a->name, "note:" + b->name};
        a->close();
        b->close();
        // Waits for both losses before looking at the queue.
        ASSERT_TRUE(eventually([&] { return server->connection_names().empty(); }));
        if (notify) {
            // Two closed notices, in either order (hence the set), then one "all_closed:" after
            // the last peer is gone.
            const auto got = take_described(&receive, 3);
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(std::set<std::string>(got.begin(), got.begin() + 2), names);
            EXPECT_EQ(got[2], "all_closed:");
            // The next peer re-arms the notice.
            auto c = connect_peer(port, *server);
            // The name is captured before close(), while the peer is still registered.
            const std::string closed = "note:" + c->name;
            c->close();
            // A second "all_closed:" shows the notice fires again once a new peer has come and
            // gone.
            EXPECT_EQ(take_described(&receive, 2), (std::vector<std::string>{closed, "all_closed:"}));
        } else {
            // Gives the server time to post any notice, so that an empty queue means none was
            // sent.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(receive.message_count(), 0u);
        }
        // The server is destroyed before its receive queue is drained, so nothing is added after
        // the drain.
        server.reset();
        discard_queue(&receive);
    }
}

TEST_F(Server, ABusyPortIsRetriedWithNoticesAtTenTries)
{
    // A listener on an ephemeral port keeps that port busy for the server.
    const int holder = loopback::listen_on(0);
    const uint16_t port = loopback::port_of(holder);
    TVX_Queue send;
    auto server = start_server(port, {&send, nullptr, false, false});
    // The exact notice logged once ten tries have failed.
    const std::string notice = "NONE-server; tcp_server|" + std::to_string(port) +
                               "; TVX_TCP_Acceptor::svc(); Could not open acceptor on port " +
                               std::to_string(port) + " after 10 tries: WSAEADDRINUSE, retrying...";
    // Exactly one such notice must appear while the port stays busy.
    EXPECT_TRUE(eventually([&] { return count_text(notice) == 1; }));
    ::close(holder);
    // Once the port is released, the server's next retry binds it, and connect_peer waits until
    // the peer is taken.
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
    // The send queue's water marks are set before the server starts and can hold objects back.
    set_water_marks(&send, 1024, 1024);
    auto server = start_server(port, {&send, nullptr, false, false});
    auto local = connect_peer(port, *server);
    // The greeting is read first, so the reader thread below counts only data frames.
    EXPECT_EQ(read_described(local->fd), "msg_dont_send");
    // A connected socket pair: ours goes to the server, and theirs is the far end, which nobody
    // reads.
    const auto [ours, theirs] = loopback::pair();
    // Small buffers at both ends make the unread socket fill after little data.
    const int small = 4096;
    ::setsockopt(theirs, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // Added under a non-loopback name; the test expects this peer to be dropped when its queue is
    // full, not to hold the routing up.
    server->add_connection(new ACE_SOCK_Stream(ours), "10.0.0.5:4000");
    EXPECT_EQ(server->connection_names().size(), 2u);

    // Written by the reader thread and read by the main thread after join.
    std::atomic<int> read_by_local{0};
    std::thread reader([&] {
        // Counts frames until the first one that is not a zero-channels block, normally the end
        // marker.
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
    // Stops enqueueing as soon as the notice appears, with 5000 as an upper bound.
    for (; sent < 5000 && count_text(notice) == 0; ++sent)
        ASSERT_EQ(enqueue_clone(TVX_MSG_Zero_Channels(samples), &send), "");
    EXPECT_TRUE(eventually([&] { return count_text(notice) == 1; }));
    // More than 128 objects had to be sent before the drop could happen.
    EXPECT_GT(sent, 128);
    // Only the local peer remains after the forced disconnect.
    EXPECT_EQ(server->connection_names(), std::vector<std::string>{local->name});
    ASSERT_EQ(enqueue_clone(note("end"), &send), "");
    reader.join();
    // The local peer received every block sent, so dropping the remote peer lost nothing for it.
    EXPECT_EQ(read_by_local.load(), sent);
    ::close(theirs);
}

// A local peer that reads nothing, on a socket that fills at once.
struct Stuck_Peer {
    // The unread far end; the near end is owned by the ACE stream handed to the server.
    int theirs = -1;
    // Attaches a socket pair under a loopback name, with small buffers so it fills quickly.
    explicit Stuck_Peer(TVX_TCP_Server& server)
    {
        const auto [ours, other] = loopback::pair();
        theirs = other;
        const int small = 4096;
        ::setsockopt(theirs, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        server.add_connection(new ACE_SOCK_Stream(ours), "127.0.0.1:5000");
    }
    // Closing the far end is what ends a stuck peer; it is skipped if the test already did it.
    ~Stuck_Peer()
    {
        if (theirs >= 0)
            ::close(theirs);
    }
};

// Every word has the same value, so a block's content depends only on its size.
TVX_MSG_Zero_Channels block_of(const std::size_t& words)
{
    return TVX_MSG_Zero_Channels(std::vector<ACE_CDR::ULong>(words, 0x5a5a5a5a));
}

// A local peer outside 9090 to 9099 holds the routing up while its queue is
// full; its death, or a stop, ends the wait.
TEST_F(Server, ALocalPeerGetsBackPressureUntilItDiesOrTheServerStops)
{
    const uint16_t port = loopback::free_port();
    TVX_Queue send;
    set_water_marks(&send, 1024, 1024);
    auto server = start_server(port, {&send, nullptr, false, false});
    auto reading = connect_peer(port, *server);
    EXPECT_EQ(read_described(reading->fd), "msg_dont_send");
    // Added after the reading peer has read its greeting.
    auto stuck = std::make_unique<Stuck_Peer>(*server);

    // 200 blocks of 4096 words each, far more than the stuck socket can absorb.
    constexpr int count = 200;
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(enqueue_clone(block_of(4096), &send), "");
    // The routing waits: objects stay queued, and the reading peer has not
    // had them all.
    ASSERT_TRUE(eventually([&] { return send.message_count() > 0; }));
    // After the pause, objects must still be queued, showing the routing is waiting rather than
    // slow.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(send.message_count(), 0u);
    // (The routing holds the connection set meanwhile: no asking for it.)
    for (const Forwarded& f : forwarded().items())
        EXPECT_EQ(f.text.find("forcing disconnect"), std::string::npos) << "a local peer stays";

    // Its end releases the routing: the other peer gets everything.
    ::close(stuck->theirs);
    // Marked closed so the destructor does not close it again.
    stuck->theirs = -1;
    ASSERT_EQ(enqueue_clone(note("end"), &send), "");
    int got = 0;
    // The reading peer must now receive all 200 blocks before the end marker.
    while (read_described(reading->fd).rfind("msg_zero_channels", 0) == 0)
        ++got;
    EXPECT_EQ(got, count);
    // The stuck peer's closed end leads the server to remove it.
    EXPECT_TRUE(eventually([&] { return server->connection_names().size() == 1; }));

    // A stop ends the wait as well.
    Stuck_Peer again(*server);
    // The reading peer leaves, so only the stuck peer is left to hold the routing.
    reading->close();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(enqueue_clone(block_of(4096), &send), "");
    // Blocks are waiting behind the stuck peer when the stop begins.
    ASSERT_TRUE(eventually([&] { return send.message_count() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Destruction must end the wait within a second.
    const auto start = Clock::now();
    server.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    discard_queue(&send);
}

// Two clients talk through the server while other connections send
// malformed and truncated frames: the good objects arrive, in order, and
// the bad connections go.
TEST_F(Server, WellBehavedPeersAreServedWhileHostileOnesSendGarbage)
{
    const uint16_t port = loopback::free_port();
    TVX_Queue server_send, server_receive;
    // Separate water marks on the server's send and receive queues.
    set_water_marks(&server_send, 1024, 1024);
    set_water_marks(&server_receive, 4096, 4096);
    // push_route is set, so the service below learns each client's name from the route.
    auto server = start_server(port, {&server_send, &server_receive, false, true});

    TVX_Queue a_send, a_receive, b_send, b_receive;
    TVX_TCP_Client a("a", port, "127.0.0.1", &a_send, &a_receive, true, 0, false, false);
    TVX_TCP_Client b("b", port, "127.0.0.1", &b_send, &b_receive, true, 0, false, false);
    ASSERT_EQ(a.activate(), 0);
    ASSERT_EQ(b.activate(), 0);
    // Both clients must be connected before any traffic starts.
    ASSERT_TRUE(eventually([&] { return server->connection_names().size() == 2; }));

    // The service: forwards what A says to B and what B says to A, learning
    // their names from the route the server pushed; everything else goes.
    std::atomic<bool> done{false};
    std::thread service([&] {
        std::string name_a, name_b;
        while (!done) {
            // The 100 ms timeout lets the loop see done even when nothing arrives.
            auto object = take(&server_receive, std::chrono::milliseconds(100));
            if (!object)
                continue;
            const std::string text = describe(*object);
            // The text prefix identifies which client spoke; hostile frames that happen to decode
            // are dropped by the next check.
            const bool from_a = text.rfind("note:a", 0) == 0, from_b = text.rfind("note:b", 0) == 0;
            if ((!from_a && !from_b) || object->string_list().empty())
                continue;
            // The server pushed the sender's name onto the back of the route.
            const std::string sender = object->string_list().back();
            (from_a ? name_a : name_b) = sender;
            const std::string& other = from_a ? name_b : name_a;
            // Until the other client has spoken, "~sender" sends to every peer but the sender,
            // which still includes the other client.
            object->string_list() = {other.empty() ? "~" + sender : other};
            enqueue_object(TVX_SOp(object.release()), &server_send);
        }
    });

    // The hostile connections: 10,000 bad frames, a new connection whenever
    // the server closes one.
    std::thread hostile([&] {
        // A fixed seed makes the sequence of bad frames repeatable.
        std::mt19937 random(11);
        // A valid packed object, used as the starting body for each bad frame.
        const std::string good = packed_bytes(note("x"));
        int fd = -1;
        for (int i = 0; i < 10000; ++i) {
            // Reconnects after the server has closed the previous connection.
            if (fd < 0)
                fd = loopback::connect_to(port);
            std::string body = good;
            std::string bytes;
            switch (random() % 6) {
            case 0:  // mutated body
                // The XOR mask is between 1 and 255, so the chosen byte always changes.
                body[random() % body.size()] ^= static_cast<char>(1 + random() % 255);
                bytes = loopback::frame_of(body);
                break;
            case 1:  // short body
                // The framed length matches the shortened body, at most 31 bytes.
                bytes = loopback::frame_of(body.substr(0, random() % 32));
                break;
            case 2:  // unknown class
                // A well-formed frame whose object class the server does not know.
                bytes = frame(Counted(i));
                break;
            case 3:  // truncated object, honest length
                bytes = loopback::frame_of(body.substr(0, random() % body.size()));
                break;
            case 4: {  // random length word
                // The four length bytes are written most significant first, followed by a body
                // that does not match them.
                const uint32_t length = static_cast<uint32_t>(random());
                bytes = std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                                    static_cast<char>(length >> 8), static_cast<char>(length)} +
                        body;
                break;
            }
            default:  // cut off by a close
                // The 4-byte length word plus part of the body, then the connection is closed
                // mid-frame.
                bytes = loopback::frame_of(body).substr(0, 4 + random() % body.size());
                loopback::write_all(fd, bytes);
                ::close(fd);
                fd = -1;
                continue;
            }
            // A failed write means the server dropped this connection; a new one is opened next
            // round.
            if (!loopback::write_all(fd, bytes)) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd >= 0)
            ::close(fd);
    });

    constexpr int count = 300;
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(enqueue_clone(note("a" + std::to_string(i)), &a_send), "");
        ASSERT_EQ(enqueue_clone(note("b" + std::to_string(i)), &b_send), "");
    }
    // Each client must receive exactly count objects relayed from the other.
    std::vector<std::string> at_a = take_described(&a_receive, count);
    std::vector<std::string> at_b = take_described(&b_receive, count);
    // The hostile thread is joined before the results are checked.
    hostile.join();
    ASSERT_EQ(at_a.size(), std::size_t(count));
    ASSERT_EQ(at_b.size(), std::size_t(count));
    // The relayed notes arrive in the order they were sent.
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(at_a[i], "note:b" + std::to_string(i));
        EXPECT_EQ(at_b[i], "note:a" + std::to_string(i));
    }
    // Every hostile connection is gone, leaving only the two clients.
    EXPECT_TRUE(eventually([&] { return server->connection_names().size() == 2; }));
    done = true;
    service.join();
    // The server is destroyed before the queues it used are drained.
    server.reset();
    for (TVX_Queue* q : {&server_send, &server_receive, &a_receive, &b_receive})
        discard_queue(q);
}

// Objects queued on a client while its server is gone reach the next server
// on the same port, and the closed notices work again there.
TEST_F(Server, ARestartedServerGetsWhatWasQueuedMeanwhile)
{
    const uint16_t port = loopback::free_port();
    TVX_Queue server_send, server_receive, client_send;
    auto server = start_server(port, {&server_send, &server_receive, true, false});
    // Collects each connection state the client reports, in order.
    Mailbox<bool> connected;
    auto client = std::make_unique<TVX_TCP_Client>(
        "c", port, "127.0.0.1", &client_send, nullptr, true, 0, false, false, nullptr, nullptr,
        &connected, [](void* box, const std::string&, const bool& up) {
            static_cast<Mailbox<bool>*>(box)->put(up);
        });
    ASSERT_EQ(client->activate(), 0);
    ASSERT_TRUE(eventually([&] { return server->connection_names().size() == 1; }));
    ASSERT_EQ(enqueue_clone(note("before"), &client_send), "");
    // Confirms the first server is working before it is stopped.
    EXPECT_EQ(take_described(&server_receive, 1), std::vector<std::string>{"note:before"});

    server.reset();
    // Until the client has seen the loss, an object may still be written into
    // the closing socket and vanish with it: TCP cannot tell that sender.
    ASSERT_TRUE(connected.wait_for([](const auto& e) { return e.size() == 2; }));
    // These objects are queued only after the loss is seen, so none can vanish into the old
    // socket.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(enqueue_clone(note("while down " + std::to_string(i)), &client_send), "");
    // A new server on the same port, with the same queues.
    server = start_server(port, {&server_send, &server_receive, true, false});
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i)
        expected.push_back("note:while down " + std::to_string(i));
    // All ten arrive in the order they were queued.
    EXPECT_EQ(take_described(&server_receive, 10), expected);

    const std::vector<std::string> names = server->connection_names();
    ASSERT_EQ(names.size(), 1u);
    // Destroying the client closes its only connection to the new server.
    client.reset();
    // Up, down, then up again on reconnection.
    EXPECT_EQ(connected.items(), (std::vector<bool>{true, false, true}));
    // The new server announces the loss and then "all_closed:".
    EXPECT_EQ(take_described(&server_receive, 2),
              (std::vector<std::string>{"note:" + names[0], "all_closed:"}));
    server.reset();
    discard_queue(&server_receive);
}

// --- Inflation budget -------------------------------------------------------------------------

// Room is granted first come, first served; one that gives up leaves the
// line, and what is given back lets the next in.
TEST(InflationBudget, GrantsInTheOrderAskedAndWaitsForRoom)
{
    // Ten units of room in total.
    TVX_Inflation_Budget budget(10);
    // Six taken at once, leaving four free.
    ASSERT_TRUE(budget.take(6, [] { return true; }));
    std::vector<int> order;
    std::mutex order_mutex;
    // Each taker thread asks for its bytes with a condition that is always true and records its id
    // once granted.
    const auto taker = [&](const int& id, const std::size_t& bytes) {
        return std::thread([&, id, bytes] {
            if (budget.take(bytes, [] { return true; })) {
                std::lock_guard<std::mutex> lock(order_mutex);
                order.push_back(id);
            }
        });
    };
    // Six exceeds the four free, so this taker waits.
    std::thread large = taker(1, 6);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    // Fits now, but must not pass the one waiting before it.
    std::thread small = taker(2, 2);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    std::atomic<bool> give_up{false};
    bool gave_up_result = true;
    // One unit would fit, but it waits behind the others; once give_up is set its condition turns
    // false and take() returns false.
    std::thread quitter([&] { gave_up_result = budget.take(1, [&] { return !give_up.load(); }); });
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 3; }));
    give_up = true;
    quitter.join();
    EXPECT_FALSE(gave_up_result);
    // The quitter took nothing, and nothing was granted to the waiters.
    EXPECT_EQ(budget.in_use(), 6u);
    EXPECT_TRUE(order.empty());
    // Giving back six frees all ten: the large taker gets 6 and the small one 2.
    budget.give(6);
    large.join();
    small.join();
    // Sorted because the threads may record their ids in either order after being granted.
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // 6 + 2 = 8 now in use.
    EXPECT_EQ(budget.in_use(), 8u);
    EXPECT_EQ(budget.waiting(), 0u);
}

// A body that inflates to more than the whole budget closes its
// connection as a bad length word does; others within it are served.
TEST_F(Server, ABodyInflatingPastTheWholeBudgetClosesItsConnection)
{
    const uint16_t port = loopback::free_port();
    TVX_Queue receive;
    // No send queue; only what the peers send matters here.
    auto server = std::make_unique<TVX_TCP_Server>("NONE-server", port, nullptr, &receive, false,
                                                   false, 0, false, false);
    // An 8 MiB budget.
    server->set_inflation_budget(std::size_t{8} << 20);
    ASSERT_EQ(server->activate(), 0);
    auto greedy = connect_peer(port, *server);
    auto modest = connect_peer(port, *server);
    // Inflates to 16 MiB, twice the whole budget.
    ASSERT_TRUE(loopback::write_all(greedy->fd, inflating::frame(std::size_t{16} << 20, "greedy")));
    // Two 6 MiB bodies cannot both hold room in 8 MiB, so the second is served only after the
    // first's room is given back.
    ASSERT_TRUE(loopback::write_all(modest->fd, inflating::frame(std::size_t{6} << 20, "modest") +
                                                    inflating::frame(std::size_t{6} << 20, "again")));
    EXPECT_EQ(take_described(&receive, 2), (std::vector<std::string>{"note:modest", "note:again"}));
    // The greedy peer's connection is closed.
    EXPECT_TRUE(eventually([&] { return !has(server->connection_names(), greedy->name); }));
    EXPECT_TRUE(has(server->connection_names(), modest->name));
    // The record logged once for the rejected body.
    const std::string record = "NONE-server; tcp_server|" + std::to_string(port) +
                               "; TVX_TCP_Connection_Input_Helper::svc(); Cannot make a SOp from "
                               "received data, discarding...";
    EXPECT_EQ(count_text(record), 1u);
    server.reset();
    discard_queue(&receive);
}

namespace {

// Kilobytes of the process's "VmRSS:" or "VmHWM:" line; 0 when unreadable.
std::size_t status_bytes(const std::string& key)
{
    // Linux per-process status file; values there are in kB.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}

// 64 MiB, the size each measured body inflates to.
constexpr std::size_t inflated_for_memory_test = std::size_t{64} << 20;

}  // namespace

// Run in a child process by the next test (TVX_INFLATION_CHILD names how the
// body arrives): prints the peak growth while a body inflates to 64 MiB and
// the growth that stays once it is done.
TEST(InflationMemoryChild, Measure)
{
    // Only the parent test sets this variable, to "wire" or "file".
    const char* mode = std::getenv("TVX_INFLATION_CHILD");
    if (!mode)
        GTEST_SKIP() << "run by InflationMemory";
    // The frame is built before measuring, so its own bytes are not counted as growth.
    const std::string frame = inflating::frame(inflated_for_memory_test, "measured");
    TVX_Queue receive;
    std::unique_ptr<TVX_TCP_Server> server;
    int fd = -1;
    // "wire" sends the frame through a real server; any other mode decodes it straight from a
    // message block.
    if (std::string(mode) == "wire") {
        TVX_TCP_Acceptor::set_listening_address("127.0.0.1");
        const uint16_t port = loopback::free_port();
        server = std::make_unique<TVX_TCP_Server>("NONE-server", port, nullptr, &receive, false,
                                                  false, 0, false, false);
        ASSERT_EQ(server->activate(), 0);
        fd = loopback::connect_within(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(eventually([&] { return server->connection_names().size() == 1; }));
    }
    // The peak from here on.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Writing 5 to clear_refs just before resets VmHWM to the current RSS, so the peak read later
    // covers only the decoding below.
    const std::size_t before = status_bytes("VmRSS:");
    std::unique_ptr<TVX_Object> object;
    if (fd >= 0) {
        ASSERT_TRUE(loopback::write_all(fd, frame));
        object = take(&receive);
    } else {
        // The block is sized to the whole frame, which leaves room for the copied body.
        ACE_Message_Block block(frame.size());
        // The 4-byte length word is skipped; only the body is copied.
        block.copy(frame.data() + 4, frame.size() - 4);
        object.reset(TVX_Packed_Object(&block).make_object(false));
    }
    ASSERT_TRUE(object);
    ASSERT_EQ(describe(*object), "note:measured");
    // The peak since the reset, read before the object is destroyed.
    const std::size_t peak = status_bytes("VmHWM:");
    const std::size_t after = status_bytes("VmRSS:");
    // Growth is clamped to 0 if memory shrank.
    std::printf("peak=%zu after=%zu\n", peak > before ? peak - before : 0,
                after > before ? after - before : 0);
    if (fd >= 0)
        ::close(fd);
    server.reset();
}

// A frame of a few kilobytes that inflates to 64 MiB, from the wire and as
// an object read from bytes: inflated once, in place, and given back.
TEST(InflationMemory, APeakOfAboutTheInflatedSizeAndNothingLeftBehind)
{
    // Zero-filled because readlink does not add a terminator; size - 1 keeps the last byte as one.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    for (const std::string mode : {"wire", "file"}) {
        SCOPED_TRACE(mode);
        // timeout bounds the child at 120 s, the filter runs only the child test, and 2>&1
        // collects its errors with its output.
        const std::string command = "TVX_INFLATION_CHILD=" + mode + " timeout 120 '" + self +
                                    "' --gtest_filter=InflationMemoryChild.Measure 2>&1";
        FILE* child = ::popen(command.c_str(), "r");
        ASSERT_NE(child, nullptr);
        std::string output;
        char buffer[4096];
        // Reads the child's whole output until end of file.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
            output.append(buffer, n);
        // Exit status 0 means the child test passed; its output is shown otherwise.
        EXPECT_EQ(::pclose(child), 0) << output;
        std::size_t peak = 0, after = 0;
        const std::size_t at = output.find("peak=");
        ASSERT_NE(at, std::string::npos) << output;
        // Both numbers must be parsed from the child's line.
        ASSERT_EQ(std::sscanf(output.c_str() + at, "peak=%zu after=%zu", &peak, &after), 2);
        // The peak may be at most 1.3 × 64 MiB, about 83.2 MiB.
        EXPECT_LE(peak, inflated_for_memory_test * 13 / 10);
        // At most 16 MiB of growth may remain once decoding is done.
        EXPECT_LE(after, std::size_t{16} << 20);
        std::printf("%s: peak growth %.1f MiB, left %.1f MiB\n", mode.c_str(), peak / 1048576.0,
                    after / 1048576.0);
    }
}
}  // namespace

}  // namespace tvx_tcp_server_test
