// The acquisition-data producer "acq_producer": what it publishes, what its
// consumers read on the wire and through clients, a consumer that stops
// reading, blocks nobody takes, and its server's start and end.  The server
// listens on a free port picked at run time; it keeps 9099 as its own port.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ace/Thread_Manager.h>

#include "support/core_test.h"
#include "support/event_synth.h"
#include "support/payload_fixture.h"
#include "tvx/tcp_fixtures.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/events/tvx_event.h"
#include "tvx/transport/tvx_tcp_client.h"
#include "tvx/transport/tvx_tcp_server.h"
#include "workers/tvx_acq_producer_core.h"
#include "workers/tvx_core_factory.h"

namespace tvx_acq_producer_core_test {

namespace {

using namespace tcp_test;
using fixture::Bytes;

const std::string producer_name = "acq_producer:2";

// A block of acquired data whose samples, number and time tell it apart.
TVX_ACQ_Data numbered_block(const int32_t& number, const uint32_t& samples = 512)
{
    event_synth::Block spec;
    spec.number = number;
    spec.samples = samples;
    spec.start = Timestamp(1700000000 + number, 250000);
    for (int c = 0; c < 2; ++c) {
        event_synth::Block_Channel channel;
        channel.at = [number, c](size_t i) { return float(number) + 0.25f * float(c) + 1e-3f * float(i % 977); };
        channel.offsets = {{0u, 0.5f * float(c)}};
        spec.analogue.push_back(channel);
    }
    spec.readings = {{"T1", 21.5f}, {"Ub", 12.25f}};
    return event_synth::make_block(spec);
}

// A block that counts its live copies, clones included: who deletes them.
class Counted_Block : public TVX_ACQ_Data {
public:
    explicit Counted_Block(const TVX_ACQ_Data& block) : TVX_ACQ_Data(block) { ++live(); }
    Counted_Block(const Counted_Block& other) : TVX_ACQ_Data(other) { ++live(); }
    ~Counted_Block() override { --live(); }
    TVX_Object* clone() const override { return new Counted_Block(*this); }
    static std::atomic<int>& live()
    {
        static std::atomic<int> count{0};
        return count;
    }
};

std::unique_ptr<TVX_ACQ_Producer_Core> make_producer()
{
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("acq_producer", producer_name, "tolvex_d"));
    auto* producer = dynamic_cast<TVX_ACQ_Producer_Core*>(core.get());
    if (!producer)
        return nullptr;
    core.release();
    return std::unique_ptr<TVX_ACQ_Producer_Core>(producer);
}

void publish(TVX_ACQ_Producer_Core& producer, const TVX_ACQ_Data& block)
{
    TVX_TVU unit(block.clone());
    producer.process_tvu(&unit);
}

// A unit without data: it starts the server and publishes nothing.
void start(TVX_ACQ_Producer_Core& producer)
{
    TVX_TVU unit;
    producer.process_tvu(&unit);
}

// The threads of the process beside the log capture's forwarder, which the
// first worker starts.
std::size_t threads()
{
    return ACE_Thread_Manager::instance()->count_threads() - 1;
}

bool connected(const TVX_ACQ_Producer_Core& producer, const std::size_t& count)
{
    return eventually([&] { return producer.server()->connection_names().size() == count; });
}

// A raw consumer on 127.0.0.1 (the greeting read), named as the server names it.
struct Raw_Consumer {
    int fd = -1;
    std::string name;
    ~Raw_Consumer()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Connects from `source` (a loopback address) to 127.0.0.1:`port`.
std::unique_ptr<Raw_Consumer> connect_raw(const uint16_t& port, const std::string& source = "127.0.0.1")
{
    auto consumer = std::make_unique<Raw_Consumer>();
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (consumer->fd < 0 && Clock::now() < end) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        const sockaddr_in to = loopback::address(port);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            break;  // no such address here
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
            consumer->fd = fd;
        } else {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (consumer->fd >= 0)
        consumer->name = source + ":" + std::to_string(loopback::port_of(consumer->fd));
    return consumer;
}

// A frame's first four bytes read big-endian.
uint32_t length_word(const std::string& frame)
{
    uint32_t word = 0;
    for (std::size_t i = 0; i < 4 && i < frame.size(); ++i)
        word = (word << 8) | static_cast<unsigned char>(frame[i]);
    return word;
}

// The block a frame carries, checked on the way: the length word counts the
// whole frame; the class is "acqdata"; the body is compressed or not as
// asked.  Null when any of that fails.
std::unique_ptr<TVX_Object> block_of_frame(const std::string& frame, const bool& compressed)
{
    if (frame.size() < 4)
        return nullptr;
    EXPECT_EQ(length_word(frame), frame.size());
    const TVX_Packed_Object packed = packed_of_frame(frame);
    EXPECT_EQ(packed.class_name(), "acqdata");
    EXPECT_EQ(packed.zbuflen() != 0, compressed);
    if (packed.class_name() != "acqdata")
        return nullptr;
    return std::unique_ptr<TVX_Object>(packed.make_object(false));
}

// A client consumer: reconnects never, and its receive queue holds more than
// a test sends it.
struct Client_Consumer {
    explicit Client_Consumer(const uint16_t& port)
    {
        set_water_marks(&receive, 1024, 1024);
        client = std::make_unique<TVX_TCP_Client>("viewer", port, "127.0.0.1", &send, &receive,
                                                  false, 0, false, false);
        EXPECT_EQ(client->activate(), 0);
    }
    ~Client_Consumer()
    {
        client.reset();  // its connection's threads end with it
        discard_queue(&receive);
        discard_queue(&send);
    }
    // The next `count` objects, each as marshalled bytes ("" entries for
    // what is not a block); fewer after the deadline.
    std::vector<Bytes> take_blocks(const std::size_t& count)
    {
        std::vector<Bytes> got;
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (got.size() < count && Clock::now() < end)
            if (auto object = take(&receive, std::chrono::milliseconds(100)))
                got.push_back(dynamic_cast<TVX_ACQ_Data*>(object.get()) ? fixture::payload_of(*object)
                                                                       : Bytes{});
        return got;
    }
    TVX_Queue send, receive;
    std::unique_ptr<TVX_TCP_Client> client;
};

class AcqProducer : public Transport {
protected:
    void SetUp() override
    {
        Transport::SetUp();
        TVX_TCP_Acceptor::set_listening_address("127.0.0.1");
        port_ = loopback::free_port();
        TVX_ACQ_Producer_Core::set_listening_port(port_);
    }
    void TearDown() override
    {
        TVX_ACQ_Producer_Core::set_listening_port(0);
        TVX_TCP_Acceptor::set_listening_address("");
        Transport::TearDown();
    }
    uint16_t port_ = 0;
};

TEST_F(AcqProducer, ComesFromTheFactoryWithoutConfigurationAndKeepsItsWholeName)
{
    auto producer = make_producer();
    ASSERT_NE(producer, nullptr);
    EXPECT_EQ(tvx_core::conf_files("acq_producer", producer_name), std::set<std::string>());
    EXPECT_EQ(producer->instance_name(), producer_name);
    EXPECT_EQ(producer->name(), "acq_producer");  // the base's cut stays
    EXPECT_EQ(producer->server(), nullptr);
}

// The first unit starts the one server, named after the whole instance, with
// 9099 as its own port; later units start no other; the core's end ends
// every thread and every consumer.
TEST_F(AcqProducer, TheFirstUnitStartsTheOnlyServerAndTheCoreEndsIt)
{
    auto producer = make_producer();
    ASSERT_NE(producer, nullptr);
    start(*producer);
    const TVX_TCP_Server* server = producer->server();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->name(), producer_name);
    EXPECT_EQ(server->id(), "tcp_server|9099");
    auto a = connect_raw(port_);
    auto b = connect_raw(port_);
    ASSERT_GE(b->fd, 0);
    ASSERT_TRUE(connected(*producer, 2));
    // Server, acceptor and two threads per consumer.
    EXPECT_EQ(threads(), 6u);

    for (int i = 0; i < 5; ++i) {
        start(*producer);
        publish(*producer, numbered_block(i));
    }
    EXPECT_EQ(producer->server(), server);
    EXPECT_EQ(threads(), 6u);
    for (const Raw_Consumer* c : {a.get(), b.get()}) {
        EXPECT_EQ(read_described(c->fd), "msg_dont_send");
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(read_described(c->fd), "acqdata");
    }

    const auto before = Clock::now();
    producer.reset();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(threads(), 0u);
    // Both consumers are closed, not left waiting.
    for (const Raw_Consumer* c : {a.get(), b.get()}) {
        const auto reading = Clock::now();
        EXPECT_EQ(loopback::read_frame(c->fd, std::chrono::seconds(5)), "");
        EXPECT_LT(Clock::now() - reading, std::chrono::seconds(4));
    }
    // Only the producer's own server listened, and it listens no more.
    for (const auto& f : forwarded().items())
        EXPECT_EQ(f.text.find("Could not open acceptor"), std::string::npos) << f.text;
    EXPECT_THROW(loopback::connect_to(port_), std::runtime_error);
}

// Events, other classes, empty "data" lists and units without one publish
// nothing and stay byte for byte as they came; a block's unit too.
TEST_F(AcqProducer, UnitsStayAsTheyCameAndOnlyBlocksArePublished)
{
    auto producer = make_producer();
    ASSERT_NE(producer, nullptr);
    start(*producer);
    auto consumer = connect_raw(port_);
    ASSERT_EQ(read_described(consumer->fd), "msg_dont_send");

    std::vector<std::unique_ptr<TVX_TVU>> units;
    units.push_back(std::make_unique<TVX_TVU>(new TVX_Event(numbered_block(1))));
    units.push_back(std::make_unique<TVX_TVU>(new core_test::Claimed("acqdata2")));
    units.push_back(std::make_unique<TVX_TVU>(new core_test::Claimed("msg_flush_after_replay")));
    units.push_back(std::make_unique<TVX_TVU>());
    units.push_back(std::make_unique<TVX_TVU>());
    (*units.back())["data"];  // an empty list
    units.push_back(std::make_unique<TVX_TVU>());
    (*units.back())["save"].push_back(numbered_block(2).clone());  // a block, but not as data
    units.push_back(std::make_unique<TVX_TVU>(numbered_block(3).clone()));
    (*units.back())["conf"].push_back(event_synth::conf_object("../conf/acq_producer.conf", {"[global]"}));
    units.back()->add_message(LM_INFO, "before", "kept", false);
    for (auto& unit : units) {
        const Bytes before = core_test::bytes(*unit);
        EXPECT_EQ(producer->process_tvu(unit.get()), 0);
        EXPECT_TRUE(core_test::bytes(*unit) == before) << "unit " << (&unit - &units[0]);
    }
    // Only the last unit's block came.
    auto got = block_of_frame(loopback::read_frame(consumer->fd), false);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(fixture::payload_of(*got) == fixture::payload_of(numbered_block(3)));
    EXPECT_EQ(loopback::read_frame(consumer->fd, std::chrono::milliseconds(300)), "");
}

// A raw consumer on 127.0.0.1 reads the greeting, then every block
// uncompressed; one on another loopback address is remote, and reads them
// compressed.
TEST_F(AcqProducer, TheWireCarriesTheGreetingThenTheBlocks)
{
    auto producer = make_producer();
    ASSERT_NE(producer, nullptr);
    start(*producer);
    auto local = connect_raw(port_);
    auto remote = connect_raw(port_, "127.0.0.2");
    ASSERT_GE(remote->fd, 0) << "127.0.0.2 cannot reach 127.0.0.1 here";
    for (const Raw_Consumer* c : {local.get(), remote.get()}) {
        const std::string greeting = loopback::read_frame(c->fd);
        ASSERT_GE(greeting.size(), 4u);
        EXPECT_EQ(length_word(greeting), greeting.size());
        EXPECT_EQ(packed_of_frame(greeting).class_name(), "msg_dont_send");
    }
    for (int i = 0; i < 3; ++i)
        publish(*producer, numbered_block(i, 8192));
    for (int i = 0; i < 3; ++i) {
        const Bytes expected = fixture::payload_of(numbered_block(i, 8192));
        for (const Raw_Consumer* c : {local.get(), remote.get()}) {
            auto got = block_of_frame(loopback::read_frame(c->fd), c == remote.get());
            ASSERT_NE(got, nullptr) << c->name;
            EXPECT_TRUE(fixture::payload_of(*got) == expected) << c->name << " block " << i;
        }
    }
}

// Two clients each receive every block, in order, as published.
TEST_F(AcqProducer, TwoConsumersReceiveEveryBlockInOrder)
{
    auto producer = make_producer();
    ASSERT_NE(producer, nullptr);
    start(*producer);
    {
        Client_Consumer first(port_), second(port_);
        ASSERT_TRUE(connected(*producer, 2));
        constexpr int rounds = 6, per_round = 10;
        for (int r = 0; r < rounds; ++r) {
            std::vector<Bytes> expected;
            for (int i = r * per_round; i < (r + 1) * per_round; ++i) {
                publish(*producer, numbered_block(i));
                expected.push_back(fixture::payload_of(numbered_block(i)));
            }
            // A round at a time: 9099's consumers are dropped when they fall
            // 32 blocks behind.
            for (Client_Consumer* c : {&first, &second})
                ASSERT_TRUE(c->take_blocks(per_round) == expected) << "round " << r;
        }
    }
    producer.reset();
}

// A consumer that stops reading is dropped once its queue is full, local as it
// is (9099 lies in 9090 to 9099); the other keeps receiving every block.
TEST_F(AcqProducer, AConsumerThatStopsReadingIsDroppedWhileTheOtherKeepsReceiving)
{
    auto producer = make_producer();
    ASSERT_NE(producer, nullptr);
    start(*producer);
    Client_Consumer reading(port_);
    auto stuck = connect_raw(port_);
    const int small = 4096;
    ::setsockopt(stuck->fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(connected(*producer, 2));

    const std::string notice = producer_name + "; tcp_server|9099; TVX_TCP_Server::svc(); Send queue for '" +
                               stuck->name + "' is full, forcing disconnect";
    const auto names = [&] { return producer->server()->connection_names(); };
    constexpr int per_round = 16;
    int published = 0, rounds_after_drop = -1;
    // Rounds until the stuck one is gone (a bounded number), then three more.
    for (int round = 0; round < 100 && rounds_after_drop < 3; ++round) {
        std::vector<Bytes> expected;
        for (int i = 0; i < per_round; ++i, ++published) {
            const TVX_ACQ_Data block = numbered_block(published, 8192);
            publish(*producer, block);
            expected.push_back(fixture::payload_of(block));
        }
        ASSERT_TRUE(reading.take_blocks(per_round) == expected) << "round " << round;
        const auto now = names();
        if (rounds_after_drop >= 0)
            ++rounds_after_drop;
        else if (std::find(now.begin(), now.end(), stuck->name) == now.end())
            rounds_after_drop = 0;
    }
    ASSERT_EQ(rounds_after_drop, 3) << "the consumer that does not read was never dropped";
    EXPECT_EQ(names().size(), 1u);
    EXPECT_TRUE(eventually([&] { return count_text(notice) == 1; })) << notice;
}

// With nobody connected, a thousand blocks leave nothing behind: the clones
// never outnumber the data queue (ACE's default water marks, 16384 bytes of
// 520-byte elements) and the server's hands, and all are deleted.
TEST_F(AcqProducer, BlocksNobodyTakesLeaveNothingBehind)
{
    auto producer = make_producer();
    ASSERT_NE(producer, nullptr);
    const int live_before = Counted_Block::live();
    {
        TVX_TVU unit(new Counted_Block(numbered_block(7, 256)));
        const int queued_at_most = (16384 + 519) / 520;
        int most = 0;
        for (int i = 0; i < 1000; ++i) {
            producer->process_tvu(&unit);
            most = std::max(most, Counted_Block::live() - live_before - 1);
        }
        EXPECT_LE(most, queued_at_most + 1);
        EXPECT_TRUE(eventually([&] { return Counted_Block::live() == live_before + 1; }))
            << Counted_Block::live() - live_before - 1 << " clones left";
    }
    producer.reset();
    EXPECT_EQ(Counted_Block::live(), live_before);
}

// Unset, the producer listens on 9099 itself.
TEST_F(AcqProducer, UnsetItListensOn9099)
{
    TVX_ACQ_Producer_Core::set_listening_port(0);
    EXPECT_EQ(TVX_ACQ_Producer_Core::listening_port(), 9099);
    try {
        ::close(loopback::listen_on(9099));
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "port 9099 is held by another program on this machine";
    }
    auto producer = make_producer();
    ASSERT_NE(producer, nullptr);
    start(*producer);
    const int fd = loopback::connect_within(9099, std::chrono::seconds(10));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_described(fd), "msg_dont_send");
    ASSERT_TRUE(connected(*producer, 1));
    publish(*producer, numbered_block(1));
    EXPECT_EQ(read_described(fd), "acqdata");
    ::close(fd);
}

}  // namespace

}  // namespace tvx_acq_producer_core_test
