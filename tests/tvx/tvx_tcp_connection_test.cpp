#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <ace/SOCK_Stream.h>

#include "support/inflating_frame.h"
#include "support/largest_allocation.h"
#include "support/payload_fixture.h"
#include "tcp_fixtures.h"
#include "tvx/transport/tvx_tcp_connection.h"

namespace tvx_tcp_connection_test {

using namespace tcp_test;

namespace {

constexpr auto short_wait = std::chrono::milliseconds(300);
const std::string cannot_make_sop =
    "NONE-owner; tcp_server|test; TVX_TCP_Connection_Input_Helper::svc(); "
    "Cannot make a SOp from received data, discarding...";
const std::string lost_element =
    "NONE-owner; tcp_server|test; TVX_TCP_Connection_Output_Helper::svc(); "
    "Connection lost, cannot put a taken element back on the send queue: Queue deactivated, "
    "discarding...";

// One end of a loopback pair held by a connection, the other by the test.
struct Connected {
    std::unique_ptr<TVX_TCP_Connection> connection;
    int peer = -1;
    std::atomic<std::size_t> bytes_read{0};

    ~Connected()
    {
        connection.reset();
        if (peer >= 0)
            ::close(peer);
    }
};

void count_bytes(void* data, const std::string&, const std::size_t& bytes)
{
    static_cast<Connected*>(data)->bytes_read += bytes;
}

struct Options {
    std::string name = "127.0.0.1:4000";
    TVX_Queue* send_queue = nullptr;
    TVX_Queue* receive_queue = nullptr;
    bool push_route = false;
    uint32_t block_size = 0;
    bool cr = false;
    bool lf = false;
    // Run before the threads start.
    std::function<void(TVX_TCP_Connection&)> before_start;
};

std::unique_ptr<Connected> connect(const Options& o)
{
    auto c = std::make_unique<Connected>();
    const auto [ours, theirs] = loopback::pair();
    c->peer = theirs;
    c->connection = std::make_unique<TVX_TCP_Connection>(
        "NONE-owner", "tcp_server|test", new ACE_SOCK_Stream(ours), o.send_queue, o.receive_queue,
        o.name, o.push_route, o.block_size, o.cr, o.lf, c.get(), count_bytes);
    if (o.before_start)
        o.before_start(*c->connection);
    c->connection->start();
    return c;
}

std::unique_ptr<Connected> connect(TVX_Queue* send, TVX_Queue* receive)
{
    Options o;
    o.send_queue = send;
    o.receive_queue = receive;
    return connect(o);
}

// Writes the chunks one read at a time: each is written once the
// connection has read everything before it.
bool write_chunks(Connected& c, const std::vector<std::string>& chunks)
{
    std::size_t written = c.bytes_read.load();
    for (const std::string& chunk : chunks) {
        if (!eventually([&] { return c.bytes_read.load() == written; }))
            return false;
        if (!loopback::write_all(c.peer, chunk))
            return false;
        written += chunk.size();
    }
    return eventually(
        [&] { return c.bytes_read.load() == written || !c.connection->alive(); });
}

// A send queue that runs `on_hand_out` once, in the output thread, right
// after it hands out an element: what happens there happens while that
// thread holds the element.  Set before the connection starts.
class Handing_Queue : public TVX_Queue {
public:
    std::function<void()> on_hand_out;

    int dequeue_head(ACE_Message_Block*& item, ACE_Time_Value* timeout) override
    {
        const int result = TVX_Queue::dequeue_head(item, timeout);
        if (result != -1 && on_hand_out)
            std::exchange(on_hand_out, nullptr)();
        return result;
    }
};

// A packed object of a class that the factory does not know.
std::string unknown_class() { return frame(Counted(7)); }

// The class name of a frame's packed object; "" for no frame.
std::string class_of_frame(const std::string& frame)
{
    return frame.size() < 8 ? "" : packed_of_frame(frame).class_name();
}

// A length word alone.
std::string be32(const uint32_t& v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

}  // namespace

// --- Bytes on the wire ---------------------------------------------------------------------

// The frame of a known object, written out field by field: the length word,
// the packed-object header, the body (timestamp, framed payload) and the
// string list.
TEST_F(Transport, AFrameMatchesItsHandWrittenBytesCompressedForRemotePeersOnly)
{
    TVX_MSG_TCP_Connection_Closed object("10.0.0.5:4000");
    object.set_timestamp(Timestamp(1700000000, 250000));
    object.set_path("day1");
    object.string_list() = {"r1"};

    fixture::Builder body;
    body.u32(1700000000).u32(250000);         // timestamp
    body.u32(4 + 13).u32(13).chars("10.0.0.5:4000");  // framed payload: the text
    const fixture::Bytes plain = body.bytes();

    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        fixture::Bytes stored = plain;
        uint32_t zbuflen = 0;
        if (remote) {
            uLongf length = compressBound(plain.size());
            stored.assign(length, 0);
            ASSERT_EQ(compress(stored.data(), &length, plain.data(), plain.size()), Z_OK);
            stored.resize(length);
            zbuflen = static_cast<uint32_t>(length);
        }
        fixture::Builder packed;
        packed.u32(25).chars("msg_tcp_connection_closed").pad(3);
        packed.u32(50);
        packed.u32(4).chars("day1");
        packed.u32(4).chars("day1");
        packed.u32(0);                                       // priority word
        packed.u32(zbuflen).u32(static_cast<uint32_t>(plain.size()));
        for (unsigned char b : stored)
            packed.u8(b);
        // Padding bytes hold anything: their positions in the frame.
        std::vector<std::size_t> pads = {4 + 29, 4 + 30, 4 + 31};
        const std::size_t padding = (4 - packed.size() % 4) % 4;
        for (std::size_t i = 0; i < padding; ++i)
            pads.push_back(4 + packed.size() + i);
        packed.pad(padding).u32(1).u32(2).chars("r1");  // the route stack
        const uint32_t length = static_cast<uint32_t>(4 + packed.size());
        fixture::Builder expected;
        expected.u8(length >> 24).u8(length >> 16).u8(length >> 8).u8(length);
        for (unsigned char b : packed.bytes())
            expected.u8(b);

        TVX_Queue send, receive;
        Options o;
        o.name = remote ? "10.0.0.5:4000" : "127.0.0.1:9010";
        o.send_queue = &send;
        o.receive_queue = &receive;  // no msg_dont_send first
        auto c = connect(o);
        ASSERT_EQ(enqueue_clone(object, &send), "");
        const std::string got = loopback::read_frame(c->peer);
        ASSERT_FALSE(got.empty());
        fixture::expect_bytes(fixture::Bytes(got.begin(), got.end()), expected.bytes(), pads);
    }
}

TEST_F(Transport, TextAndRawObjectsGoOutWithoutALengthWord)
{
    struct Case {
        bool cr, lf;
        std::string expected;
    };
    for (const Case& k : {Case{true, true, "ab\r\ncd\r\n"}, Case{false, true, "ab\ncd\n"},
                          Case{true, false, "ab\rcd\r"}, Case{false, false, "abcd"}}) {
        SCOPED_TRACE(k.expected);
        forwarded().clear();
        TVX_Queue send, receive;
        Options o;
        o.send_queue = &send;
        o.receive_queue = &receive;
        o.cr = k.cr;
        o.lf = k.lf;
        auto c = connect(o);
        TVX_Plain_Text text("ab");
        text.lines().push_back("cd");
        ASSERT_EQ(enqueue_clone(text, &send), "");
        ASSERT_EQ(enqueue_clone(TVX_Buf("\x01\x02", 2), &send), "");
        std::string got(k.expected.size() + 2, '\0');
        ASSERT_TRUE(loopback::read_exactly(c->peer, got.data(), got.size()));
        EXPECT_EQ(got, k.expected + "\x01\x02");
        const std::string notice = "NONE-owner; tcp_server|test; "
                                   "TVX_TCP_Connection_Output_Helper::svc(); Got TVX_Plain_Text, "
                                   "but neither CR not LF is set for this connectioin";
        if (!k.cr && !k.lf) {
            EXPECT_TRUE(eventually([&] { return count_text(notice) == 1; }));
        } else {
            EXPECT_EQ(count_text(notice), 0u);
        }
    }
}

// --- Bytes read ----------------------------------------------------------------------------

TEST_F(Transport, WhatReachesTheReceiveQueueForEachRunOfBytes)
{
    const std::string a = frame(note("A"));
    const std::string b = frame(note("B"));
    const std::string short_body = loopback::frame_of(std::string(20, 'x'));
    std::string corrupt = packed_bytes(note("C"));
    corrupt[corrupt.size() - 12] ^= 0x55;  // inside the payload's text length
    std::string bad_version = packed_bytes(note("C"));
    bad_version[32] = bad_version[33] = bad_version[34] = bad_version[35] = 0;
    const std::string oversized = be32(static_cast<uint32_t>(tvx_tcp_max_frame + 1));

    struct Case {
        std::string what;
        std::vector<std::string> chunks;  // each written as one read
        uint32_t block_size;
        bool cr, lf;
        std::vector<std::string> delivered;
        bool alive;
        std::size_t cannot_make_sop;
        // A living connection still reads: this arrives next, as described
        // (empty: frame B).
        std::string marker = {};
        std::string marker_described = {};
    };
    const std::vector<Case> cases = {
        {"one frame", {a}, 0, false, false, {"note:A"}, true, 0},
        {"two frames in one read", {a + b}, 0, false, false, {"note:A", "note:B"}, true, 0},
        {"a frame split in its length word and body",
         {a.substr(0, 2), a.substr(2, 20), a.substr(22)}, 0, false, false, {"note:A"}, true, 0},
        {"the end of one frame joined to the next",
         {a.substr(0, 10), a.substr(10) + b}, 0, false, false, {"note:A", "note:B"}, true, 0},
        {"a body under 32 bytes is skipped", {short_body + b}, 0, false, false, {"note:B"}, true, 1},
        {"an unknown class is skipped", {unknown_class() + b}, 0, false, false, {"note:B"}, true, 1},
        {"a corrupt payload is skipped", {loopback::frame_of(corrupt) + b}, 0, false, false,
         {"note:B"}, true, 1},
        {"a zero version is skipped", {loopback::frame_of(bad_version) + b}, 0, false, false,
         {"note:B"}, true, 1},
        {"msg_test_connection is consumed", {frame(TVX_MSG_Test_Connection()) + b}, 0, false,
         false, {"note:B"}, true, 0},
        {"length word 0 closes", {be32(0) + b}, 0, false, false, {}, false, 1},
        {"length word 1 closes", {be32(1) + b}, 0, false, false, {}, false, 1},
        {"length word 4 closes", {be32(4) + b}, 0, false, false, {}, false, 1},
        {"an oversized length word closes", {a + oversized}, 0, false, false, {"note:A"}, false, 1},
        {"LF lines: empty dropped, the rest kept", {"ab\n\nc", "d\n"}, 0, false, true,
         {"text:ab", "text:cd"}, true, 0, "end\n", "text:end"},
        {"CR and LF: a lone LF ends no line", {"x\ny\r\nz"}, 0, true, true, {"text:x\ny"}, true, 0,
         "\r\n", "text:z"},
        {"CR lines", {"p\rq\r"}, 0, true, false, {"text:p", "text:q"}, true, 0, "end\r",
         "text:end"},
        {"raw blocks wait for the block size",
         {std::string(600, 'r'), std::string(600, 's')}, 1000, false, false, {"buf:1200"}, true, 0,
         std::string(1000, 'm'), "buf:1000"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        forwarded().clear();
        TVX_Queue receive;
        Options o;
        o.receive_queue = &receive;
        o.block_size = k.block_size;
        o.cr = k.cr;
        o.lf = k.lf;
        auto c = connect(o);
        ASSERT_TRUE(write_chunks(*c, k.chunks));
        EXPECT_EQ(take_described(&receive, k.delivered.size()), k.delivered);
        if (!k.alive) {
            EXPECT_TRUE(eventually([&] { return !c->connection->alive(); }));
        }
        EXPECT_TRUE(eventually([&] { return count_text(cannot_make_sop) >= k.cannot_make_sop; }));
        if (k.alive) {
            ASSERT_TRUE(write_chunks(*c, {k.marker.empty() ? b : k.marker}));
            EXPECT_EQ(take_described(&receive, 1),
                      std::vector<std::string>{k.marker.empty() ? "note:B" : k.marker_described});
            EXPECT_TRUE(c->connection->alive());
        }
        EXPECT_EQ(count_text(cannot_make_sop), k.cannot_make_sop);
        EXPECT_EQ(receive.message_count(), 0u);
        c.reset();
        discard_queue(&receive);
    }
}

TEST_F(Transport, PushRouteAddsTheConnectionsNameOnTopOfTheRouteStack)
{
    TVX_Queue receive;
    Options o;
    o.name = "127.0.0.1:4321";
    o.receive_queue = &receive;
    o.push_route = true;
    auto c = connect(o);
    TVX_MSG_TCP_Connection_Closed object("A");
    object.string_list() = {"below"};
    ASSERT_TRUE(loopback::write_all(c->peer, frame(object)));
    auto got = take(&receive);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->string_list(), (std::vector<std::string>{"below", "127.0.0.1:4321"}));
}

// --- Control messages ---------------------------------------------------------------------

TEST_F(Transport, WithoutReceiveQueueOrTextModeMsgDontSendGoesFirst)
{
    TVX_Queue send;
    Options o;
    o.send_queue = &send;
    auto c = connect(o);
    ASSERT_EQ(enqueue_clone(note("after"), &send), "");
    EXPECT_EQ(class_of_frame(loopback::read_frame(c->peer)), "msg_dont_send");
    EXPECT_EQ(class_of_frame(loopback::read_frame(c->peer)), "msg_tcp_connection_closed");

    // With a receive queue, nothing is sent first.
    c.reset();
    TVX_Queue receive;
    o.receive_queue = &receive;
    auto d = connect(o);
    ASSERT_EQ(enqueue_clone(note("only"), &send), "");
    EXPECT_EQ(class_of_frame(loopback::read_frame(d->peer)), "msg_tcp_connection_closed");
}

TEST_F(Transport, APeerThatRefusesGetsNothingAndWhatIsQueuedForItIsDeleted)
{
    TVX_Queue send, receive;
    auto c = connect(&send, &receive);
    ASSERT_TRUE(loopback::write_all(c->peer, frame(TVX_MSG_Dont_Send())));
    ASSERT_TRUE(eventually([&] { return c->connection->peer_refuses(); }));
    const int before = Counted::live();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(enqueue_object(TVX_SOp(new Counted(i)), &send), "");
    EXPECT_TRUE(eventually([&] { return Counted::live() == before && send.is_empty(); }));
    char byte;
    EXPECT_FALSE(loopback::read_exactly(c->peer, &byte, 1, short_wait)) << "something was sent";
    EXPECT_EQ(receive.message_count(), 0u) << "msg_dont_send is no object to deliver";
}

TEST_F(Transport, MsgSleepDelaysTheNextSendAndIsNotSent)
{
    TVX_Queue send, receive;
    auto c = connect(&send, &receive);
    const auto start = Clock::now();
    ASSERT_EQ(enqueue_clone(TVX_MSG_Sleep(ACE_Time_Value(0, 600000)), &send), "");
    ASSERT_EQ(enqueue_clone(note("after"), &send), "");
    EXPECT_EQ(class_of_frame(loopback::read_frame(c->peer)), "msg_tcp_connection_closed");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(600));

    // A long sleep does not hold up the end of the connection.
    ASSERT_EQ(enqueue_clone(TVX_MSG_Sleep(ACE_Time_Value(3600)), &send), "");
    ASSERT_TRUE(eventually([&] { return send.is_empty(); }));
    const auto stop = Clock::now();
    c.reset();
    EXPECT_LT(Clock::now() - stop, std::chrono::seconds(1));
}

// A maximal frame, or a text line that never ends, arrives read by read:
// the buffer doubles while small, then grows once, to what the frame (or
// the longest line) needs and one read; no growth holds the old buffer
// beside a new one about as large.
TEST(TransportReadBuffer, DoublesWhileSmallThenGrowsOnceToWhatIsNeeded)
{
    const std::size_t read = tvx_tcp_read_size;
    const std::size_t keep = tvx_tcp_read_keep;
    const auto whole_reads = [&](const std::size_t& bytes) { return (bytes + read - 1) / read * read; };
    for (const std::size_t needed : {std::size_t{tvx_tcp_max_frame + 1}, keep + 1, 3 * read}) {
        SCOPED_TRACE(needed);
        std::size_t capacity = 0, used = 0, growths = 0, largest = 0, held = 0;
        while (used < needed) {
            const std::size_t grown = tvx_tcp_read_capacity(used, capacity, needed);
            ASSERT_GE(grown, used + read);
            if (grown != capacity) {
                ++growths;
                held = std::max(held, capacity + grown);  // a growth copies
            }
            capacity = grown;
            largest = std::max(largest, capacity);
            used += read;
        }
        if (needed > keep)
            EXPECT_EQ(largest, whole_reads(needed + read));
        else
            EXPECT_LE(largest, keep);
        EXPECT_LE(growths, 20u);  // not a copy per read
        EXPECT_LE(held, largest + keep);
    }
    struct Case {
        std::size_t used, capacity, needed;
        std::size_t expected;
    };
    const std::size_t longest = whole_reads(tvx_tcp_max_frame + 1 + read);
    for (const Case& k : {Case{0, 0, 0, read}, Case{10, 0, 0, 2 * read}, Case{read, read, 0, 2 * read},
                          Case{100, 3 * read, 0, 3 * read}, Case{keep / 2, keep / 2, keep, keep},
                          // past the kept size, straight to what is needed
                          Case{keep, keep, tvx_tcp_max_frame + 1, longest},
                          Case{keep, keep, keep + 10, keep + 2 * read},
                          // a raw block from the configuration may be larger
                          Case{keep, keep, 2 * longest, 2 * longest + read}}) {
        SCOPED_TRACE(std::to_string(k.used) + " in " + std::to_string(k.capacity));
        EXPECT_EQ(tvx_tcp_read_capacity(k.used, k.capacity, k.needed), k.expected);
    }
}

// A maximal frame (its body stored, its object small) and a text line that
// never ends, each read through a connection: the most the reader holds at
// once, beside the longest frame.  The line ends the connection once it is
// longer than that.  The frame is held once in the read buffer and once as
// the packed object's own body; no more (a growth by doubling or a copy for
// alignment would add another).
TEST_F(Transport, AMaximalFrameOrAnEndlessLinePeaksBesideTheLongestFrame)
{
    if (!TVX_HAVE_ALLOCATION_HOOKS)
        GTEST_SKIP() << "needs the sanitizer allocation hooks";
    const double longest = static_cast<double>(tvx_tcp_max_frame);
    struct Case {
        std::string what;
        bool lf;
        double most;  // of the longest frame
    };
    const std::string frame = inflating::plain_frame(TVX_Packed_Object::max_body, "maximal");
    ASSERT_LE(frame.size(), tvx_tcp_max_frame);
    const std::string chunk(1 << 20, 'x');
    for (const Case& k : {Case{"a maximal frame", false, 2.02}, Case{"an endless line", true, 1.05}}) {
        SCOPED_TRACE(k.what);
        forwarded().clear();
        TVX_Queue receive;
        Options o;
        o.receive_queue = &receive;
        o.lf = k.lf;
        auto c = connect(o);
        std::unique_ptr<TVX_Object> got;
        const std::size_t peak = alloc_watch::peak_during([&] {
            if (k.lf) {
                for (std::size_t left = tvx_tcp_max_frame + 1; left > 0;) {
                    const std::size_t n = std::min(left, chunk.size());
                    ASSERT_TRUE(loopback::write_all(c->peer, chunk.data(), n));
                    left -= n;
                }
                ASSERT_TRUE(eventually([&] { return !c->connection->alive(); }));
            } else {
                ASSERT_TRUE(loopback::write_all(c->peer, frame));
                got = take(&receive);
            }
        });
        if (k.lf) {
            // The reader logs the refusal after it has closed the connection.
            EXPECT_TRUE(eventually([&] { return count_text(cannot_make_sop) >= 1u; }));
            EXPECT_EQ(count_text(cannot_make_sop), 1u);
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(describe(*got), "note:maximal");
        }
        std::printf("%s: peak %.1f MiB, %.2f x the longest frame (%.1f MiB)\n", k.what.c_str(),
                    static_cast<double>(peak) / 1048576.0, static_cast<double>(peak) / longest,
                    longest / 1048576.0);
        EXPECT_LE(static_cast<double>(peak), k.most * longest);
        c.reset();
        discard_queue(&receive);
    }
}

// --- Failures and the end of a connection ---------------------------------------------------

TEST_F(Transport, APeerThatClosesKillsTheConnectionButNotTheProcess)
{
    TVX_Queue send, receive;
    auto c = connect(&send, &receive);
    ::close(c->peer);
    c->peer = -1;
    ASSERT_TRUE(eventually([&] { return !c->connection->alive(); }));
    // Sent into a closed socket: no SIGPIPE.
    std::unique_ptr<TVX_TCP_Connection> writer;
    const auto [ours, theirs] = loopback::pair();
    ::close(theirs);
    writer = std::make_unique<TVX_TCP_Connection>("NONE-owner", "tcp_server|test",
                                                  new ACE_SOCK_Stream(ours), &send, nullptr,
                                                  "127.0.0.1:1", false, 0, false, false);
    writer->start();
    for (int i = 0; i < 3; ++i)
        enqueue_clone(TVX_Buf(std::string(100000, 'x').data(), 100000), &send);
    EXPECT_TRUE(eventually([&] { return !writer->alive(); }));
    writer.reset();
    discard_queue(&send);
}

// With a queue shared with the next connection (a client's, the log
// forwarding's), a dead connection must leave what waits for that one.
TEST_F(Transport, ADeadConnectionTakesNothingMoreFromItsSendQueue)
{
    TVX_Queue send, receive;
    auto c = connect(&send, &receive);
    ::shutdown(c->peer, SHUT_WR);
    ASSERT_TRUE(eventually([&] { return !c->connection->alive(); }));
    const int before = Counted::live();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(enqueue_object(TVX_SOp(new Counted(i)), &send), "");
    std::this_thread::sleep_for(short_wait);
    c.reset();
    EXPECT_EQ(send.message_count(), 3u);
    EXPECT_EQ(Counted::live(), before + 3);
    std::vector<int32_t> order;
    while (auto object = take(&send, std::chrono::milliseconds(0)))
        order.push_back(static_cast<Counted&>(*object).value);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2}));
}

// The connection dies while its output thread waits, and the element it then
// takes is not its to send: it goes back first in line even when the shared
// queue has filled up meanwhile, and the next connection sends it first.
TEST_F(Transport, AnElementTakenAsTheConnectionDiesGoesBackFirstEvenIntoAFullSharedQueue)
{
    Handing_Queue send;
    TVX_Queue receive;
    set_water_marks(&send, 3, 3);
    std::unique_ptr<Connected> c;
    send.on_hand_out = [&] {
        c->connection->set_dead();
        for (int i = 1; !send.is_full(); ++i)
            ASSERT_EQ(enqueue_clone(note("filler " + std::to_string(i)), &send,
                                    &ACE_Time_Value::zero), "");
    };
    c = connect(&send, &receive);
    ASSERT_EQ(enqueue_clone(note("taken"), &send), "");
    EXPECT_TRUE(eventually([&] { return send.message_count() == 4; }))
        << "the taken element was lost";
    const auto start = Clock::now();
    c.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(count_text(lost_element), 0u);

    auto next = connect(&send, &receive);
    std::vector<std::string> sent;
    for (std::string d; sent.size() < 4 && !(d = read_described(next->peer, std::chrono::seconds(5))).empty();)
        sent.push_back(d);
    EXPECT_EQ(sent, (std::vector<std::string>{"note:taken", "note:filler 1", "note:filler 2",
                                              "note:filler 3"}));
    next.reset();
    discard_queue(&send);
}

// Only a queue that is shutting down refuses it back: the loss is logged and
// the object deleted, and the thread still ends by itself.
TEST_F(Transport, AnElementThatCannotGoBackIsReportedAndDeleted)
{
    Handing_Queue send;
    TVX_Queue receive;
    std::unique_ptr<Connected> c;
    send.on_hand_out = [&] {
        c->connection->set_dead();
        send.deactivate();
    };
    c = connect(&send, &receive);
    const int before = Counted::live();
    ASSERT_EQ(enqueue_object(TVX_SOp(new Counted(1)), &send), "");
    EXPECT_TRUE(eventually([] { return count_text(lost_element) == 1; }));
    // The loss is logged before the object is deleted, on the output thread.
    EXPECT_TRUE(eventually([&] { return Counted::live() == before; }));
    const auto start = Clock::now();
    c.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(send.is_empty());
}

// A shared send queue that kills the connection of `victim` from its output
// thread: once its batch is packed and about to be written (the queue found
// empty), or whenever it hands out its `kill_every`-th element.
class Killing_Queue : public TVX_Queue {
public:
    std::atomic<TVX_TCP_Connection*> victim{nullptr};
    std::atomic<bool> kill_when_empty{false};
    std::size_t kill_every = 0;

    int dequeue_head(ACE_Message_Block*& item, ACE_Time_Value* timeout) override
    {
        const int result = TVX_Queue::dequeue_head(item, timeout);
        if (result != -1 && kill_every > 0 && ++handed_out_ % kill_every == 0)
            kill();
        return result;
    }
    bool is_empty() override
    {
        const bool empty = TVX_Queue::is_empty();
        if (empty && kill_when_empty.exchange(false))
            kill();
        return empty;
    }

private:
    void kill()
    {
        if (TVX_TCP_Connection* c = victim.load()) {
            c->set_dead();
            ::shutdown(c->handle(), SHUT_RDWR);
        }
    }
    std::size_t handed_out_ = 0;
};

// The notes a raw peer reads up to the end of its connection, or until
// `count` were read: their texts up to the first '|'.
std::vector<std::string> read_notes(const int& fd, const std::size_t& count = SIZE_MAX)
{
    std::vector<std::string> got;
    for (std::string d; got.size() < count && !(d = read_described(fd, std::chrono::seconds(10))).empty();)
        got.push_back(d.substr(0, d.find('|')));
    return got;
}

// A connection to a raw peer whose send queue kills it.
std::unique_ptr<Connected> connect_victim(Killing_Queue& send, TVX_Queue& receive)
{
    Options o;
    o.send_queue = &send;
    o.receive_queue = &receive;
    o.before_start = [&send](TVX_TCP_Connection& c) { send.victim = &c; };
    return connect(o);
}

// The connection dies after its batch is packed and before a byte of it is
// written: the whole batch goes back in its order, and the next connection
// sends each element once.
TEST_F(Transport, ABatchThatWasNotWrittenGoesBackWholeAndInOrder)
{
    Killing_Queue send;
    TVX_Queue receive;
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        expected.push_back("note:" + std::to_string(i));
        ASSERT_EQ(enqueue_clone(note(std::to_string(i)), &send), "");
    }
    ASSERT_EQ(enqueue_clone(TVX_Buf("raw", 3), &send), "");
    expected.push_back("raw");
    send.kill_when_empty = true;
    auto c = connect_victim(send, receive);
    ASSERT_TRUE(eventually([&] { return !c->connection->alive(); }, std::chrono::seconds(10)));
    EXPECT_EQ(read_notes(c->peer), std::vector<std::string>{});
    c.reset();
    EXPECT_EQ(send.message_count(), 6u);
    EXPECT_EQ(count_text(lost_element), 0u);

    send.victim = nullptr;
    auto next = connect(&send, &receive);
    std::vector<std::string> sent = read_notes(next->peer, 5);
    std::string raw(3, '\0');
    if (loopback::read_exactly(next->peer, raw.data(), 3, std::chrono::seconds(10)))
        sent.push_back(raw);
    EXPECT_EQ(sent, expected);
    next.reset();
    EXPECT_TRUE(send.is_empty());
}

// Connections die again and again, each while a batch is being packed,
// after some whole batches went out: the peers together get every element
// once, in order.
TEST_F(Transport, NothingIsLostWhenConnectionsKeepDyingMidBatch)
{
    constexpr std::size_t elements = 1000;
    Killing_Queue send;
    TVX_Queue receive;
    set_water_marks(&send, 2 * elements, 2 * elements);
    // Big enough that a batch goes out every few elements.
    const std::string filler(40000, 'x');
    for (std::size_t i = 0; i < elements; ++i)
        ASSERT_EQ(enqueue_clone(note(std::to_string(i) + "|" + filler), &send), "");
    send.kill_every = 37;
    std::vector<std::string> got;
    int connections = 0;
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (got.size() < elements && Clock::now() < end) {
        ++connections;
        auto c = connect_victim(send, receive);
        const std::vector<std::string> more = read_notes(c->peer, elements - got.size());
        got.insert(got.end(), more.begin(), more.end());
        c.reset();
        send.victim = nullptr;
    }
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < elements; ++i)
        expected.push_back("note:" + std::to_string(i));
    EXPECT_EQ(got, expected);
    EXPECT_GT(connections, int(elements / 37));
    EXPECT_TRUE(send.is_empty());
    EXPECT_EQ(count_text(lost_element), 0u);
    discard_queue(&send);
}

TEST_F(Transport, ItsOwnSendQueueIsSizedByThePeerAndEmptiedByTheDestructor)
{
    for (const auto& [name, elements] : {std::pair<std::string, std::size_t>{"127.0.0.1:9010", 32},
                                         {"10.0.0.5:4000", 128}}) {
        SCOPED_TRACE(name);
        const auto [ours, theirs] = loopback::pair();
        auto c = std::make_unique<TVX_TCP_Connection>("NONE-owner", "tcp_server|test",
                                                      new ACE_SOCK_Stream(ours), nullptr, nullptr,
                                                      name, false, 0, false, false);
        EXPECT_EQ(c->send_queue()->high_water_mark(), elements * 520);
        EXPECT_EQ(c->send_queue()->low_water_mark(), elements * 520);
        // Never started: the objects wait until the destructor deletes them.
        const int before = Counted::live();
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(enqueue_object(TVX_SOp(new Counted(i)), c->send_queue()), "");
        EXPECT_EQ(Counted::live(), before + 4);
        c.reset();
        EXPECT_EQ(Counted::live(), before);
        ::close(theirs);
    }
}

// A stop ends both threads promptly even while the output is stuck on a
// peer that stopped reading and the input waits for room in a full queue.
TEST_F(Transport, BlockedThreadsEndPromptlyAndNothingIsLeftBehind)
{
    TVX_Queue send, receive;
    set_water_marks(&receive, 1, 1);
    Options o;
    o.send_queue = &send;
    o.receive_queue = &receive;
    auto c = connect(o);
    // The peer reads nothing: big blocks fill the socket buffers.
    const std::string big(1 << 20, 'z');
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(enqueue_clone(TVX_Buf(big.data(), static_cast<uint32_t>(big.size())), &send), "");
    // And sends three frames that one queue element cannot hold.
    ASSERT_TRUE(loopback::write_all(c->peer, frame(note("1")) + frame(note("2")) + frame(note("3"))));
    ASSERT_TRUE(eventually([&] { return receive.message_count() == 1; }));
    ASSERT_TRUE(eventually([&] { return send.message_count() < 16; }));
    // Back-pressure loses nothing.
    EXPECT_EQ(take_described(&receive, 3), (std::vector<std::string>{"note:1", "note:2", "note:3"}));
    ASSERT_TRUE(loopback::write_all(c->peer, frame(note("4")) + frame(note("5"))));
    ASSERT_TRUE(eventually([&] { return receive.message_count() == 1; }));
    const auto start = Clock::now();
    c.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    discard_queue(&send);
    discard_queue(&receive);
}

// Mutated and truncated frames, with valid length words, never stop the
// connection; bad length words close it cleanly.
TEST_F(Transport, MutatedFramesAreSkippedWithoutCrashLeakOrStall)
{
    std::mt19937 random(20261212);
    const std::vector<std::string> seeds = {
        packed_bytes(note("seed")), packed_bytes(note("zipped"), true),
        packed_bytes(TVX_Plain_Text("line")), packed_bytes(TVX_Buf("abc", 3)),
        packed_bytes(TVX_MSG_Sleep(ACE_Time_Value(1, 2)))};
    TVX_Queue receive;
    Options o;
    o.receive_queue = &receive;
    auto c = connect(o);
    for (int round = 0; round < 400; ++round) {
        std::string body = seeds[random() % seeds.size()];
        switch (random() % 3) {
        case 0:
            for (int flips = 1 + random() % 4; flips > 0; --flips)
                body[random() % body.size()] ^= static_cast<char>(1 + random() % 255);
            break;
        case 1:
            body.resize(random() % body.size() + 1);
            break;
        default:
            body[random() % body.size()] = static_cast<char>(random());
            body.resize(random() % body.size() + 1);
        }
        ASSERT_TRUE(loopback::write_all(c->peer, loopback::frame_of(body)));
    }
    ASSERT_TRUE(loopback::write_all(c->peer, frame(note("last"))));
    bool last = false;
    while (!last) {
        auto object = take(&receive);
        ASSERT_TRUE(object) << "the good frame after the bad ones never came";
        last = describe(*object) == "note:last";
    }
    EXPECT_TRUE(c->connection->alive());
    c.reset();
    discard_queue(&receive);

    // Random length words: the connection may close, but never waits for
    // what a bogus length promised beyond the limit.
    for (int round = 0; round < 20; ++round) {
        auto d = connect(o);
        const uint32_t length = static_cast<uint32_t>(random());
        std::string bytes = frame(note("x")).substr(4);
        bytes = std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                            static_cast<char>(length >> 8), static_cast<char>(length)} +
                bytes;
        ASSERT_TRUE(loopback::write_all(d->peer, bytes));
        if (length < 5 || length > tvx_tcp_max_frame) {
            EXPECT_TRUE(eventually([&] { return !d->connection->alive(); }));
        }
        d.reset();
        discard_queue(&receive);
    }
}

}  // namespace tvx_tcp_connection_test
