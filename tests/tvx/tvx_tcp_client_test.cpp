/*
 * Checks TVX_TCP_Client against loopback sockets that play the service. The tests cover port
 * naming, the refusal of incompatible options, retry notices while nothing listens, reconnection
 * with queued objects delivered in order, and the end of the thread when reconnecting is off.
 * Connection changes reach record_connection, which stores them in one static mailbox that the
 * Client fixture clears before each test. Log forwarding starts once per process, so it is tested
 * in death-test child processes that report by exit code.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <ace/Log_Msg.h>
#include <ace/Log_Record.h>

#include "tcp_fixtures.h"
#include "tvx/transport/tvx_log_record.h"
#include "tvx/transport/tvx_tcp_client.h"

namespace tvx_tcp_client_test {

using namespace tcp_test;

namespace {

// One mailbox for the whole process, since the callback is a plain function with no context
// argument.
Mailbox<bool>& connection_events()
{
    static Mailbox<bool> box;
    return box;
}

void record_connection(void*, const std::string&, const bool& connected)
{
    connection_events().put(connected);
}

std::unique_ptr<TVX_TCP_Client> start_client(const uint16_t& port, TVX_Queue* send,
                                             TVX_Queue* receive, const bool& reconnect = true)
{
    auto client = std::make_unique<TVX_TCP_Client>("tester", port, "127.0.0.1", send, receive,
                                                   reconnect, 0, false, false, nullptr, nullptr,
                                                   nullptr, record_connection);
    if (client->activate() != 0)
        throw std::runtime_error("cannot start the client");
    return client;
}

class Client : public Transport {
protected:
    void SetUp() override
    {
        Transport::SetUp();
        connection_events().clear();
    }
};

TEST(PortName, NamesTheServicePortsAndNumbersTheRest)
{
    const std::vector<std::pair<uint16_t, std::string>> table = {
        {4210, "dtacq_data"},   {4222, "dtacq_ctrl"},     {8998, "dws_data"},
        {8999, "dws_ctrl"},     {9000, "fserver_data"},   {9001, "logger_echo"},
        {9002, "engine_data"},  {9003, "engine_mirror"},  {9010, "logger_data"},
        {9020, "mcp_ctrl"},     {9021, "engine_ctrl"},    {9023, "acq_bmc_ctrl"},
        {9090, "quendo_server"}, {9091, "gps_server"},    {9092, "xml_server"},
        {9093, "logger_txt_echo"},
        {9004, "9004"}, {9099, "9099"}, {0, "0"}, {7, "7"}, {65535, "65535"}, {9011, "9011"}};
    for (const auto& [port, name] : table)
        EXPECT_EQ(port_name(port), name) << port;
}

TEST_F(Client, ABlockSizeWithTextModeIsRefused)
{
    // A nonzero block size with either text flag, or with both, makes the constructor throw.
    for (const auto& [cr, lf] : {std::pair{false, true}, {true, false}, {true, true}}) {
        try {
            TVX_TCP_Client client("c", 9000, "127.0.0.1", nullptr, nullptr, true, 512, cr, lf);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "TVX_TCP_Client cannot have both _binary and _plain_text flags");
        }
    }
    // With block size 0 a text flag is accepted, and the id names the port through port_name.
    TVX_TCP_Client client("c", 9010, "127.0.0.1", nullptr, nullptr, true, 0, false, true);
    EXPECT_EQ(client.id(), "tcp_client|logger_data");
}

TEST_F(Client, RetryNoticesComeAfter20And40And80Tries)
{
    // Nothing listens there, and nothing else can while the test runs.
    const auto [reserved, port] = loopback::reserve_port();
    TVX_Queue send;
    auto client = start_client(port, &send, nullptr);
    const std::string prefix =
        "tester; tcp_client|" + std::to_string(port) + "; TVX_TCP_Client::svc(); Could not connect to 127.0.0.1:" +
        std::to_string(port) + " after ";
    // Collects the tails of the forwarded notices about this port and checks that each one is at
    // notice level.
    auto notices = [&] {
        std::vector<std::string> counts;
        for (const Forwarded& f : forwarded().items())
            if (f.text.rfind(prefix, 0) == 0) {
                EXPECT_EQ(f.type, unsigned(LM_NOTICE));
                counts.push_back(f.text.substr(prefix.size()));
            }
        return counts;
    };
    ASSERT_TRUE(eventually([&] { return notices().size() >= 3; }));
    // Notices come after 20, 40 and 80 failed tries, and no others between them.
    EXPECT_EQ(notices(), (std::vector<std::string>{"20 tries, retrying...", "40 tries, retrying...",
                                                   "80 tries, retrying..."}));
    const auto start = Clock::now();
    // Destroying the client stops its thread, and this must not wait out a connect attempt.
    client.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "stop while connecting";
    // No connection was ever made, so the callback never fired.
    EXPECT_TRUE(connection_events().items().empty());
    ::close(reserved);
}

// Objects queued while the service is away go, in order, to the next
// connection; the callback sees each connection come and go.
TEST_F(Client, ReconnectsAndDeliversWhatWasQueuedWhileTheServiceWasDown)
{
    const uint16_t port = loopback::free_port();
    int listener = loopback::listen_on(port);
    TVX_Queue send, receive;
    auto client = start_client(port, &send, &receive);
    int service = loopback::accept_one(listener, std::chrono::seconds(30));
    ASSERT_GE(service, 0);
    ASSERT_TRUE(connection_events().wait_for([](const auto& e) { return e.size() == 1; }));
    // With a receive queue given, the object itself is the first frame the service sees, with no
    // greeting before it.
    ASSERT_EQ(enqueue_clone(note("A1"), &send), "");
    EXPECT_EQ(read_described(service), "note:A1");
    // And the service's objects reach the receive queue.
    ASSERT_TRUE(loopback::write_all(service, frame(note("back"))));
    EXPECT_EQ(take_described(&receive, 1), std::vector<std::string>{"note:back"});

    ::close(service);
    ::close(listener);
    ASSERT_TRUE(connection_events().wait_for([](const auto& e) { return e.size() == 2; }));
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(enqueue_clone(note("B" + std::to_string(i)), &send), "");
    // The pause gives the client time in which it must not take anything from the send queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(send.message_count(), 5u) << "nothing is taken without a connection";

    // Listening again on the same port lets the retrying client reconnect.
    listener = loopback::listen_on(port);
    service = loopback::accept_one(listener, std::chrono::seconds(30));
    ASSERT_GE(service, 0);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(read_described(service), "note:B" + std::to_string(i));
    ASSERT_TRUE(connection_events().wait_for([](const auto& e) { return e.size() == 3; }));
    // Connect, loss, connect, in that order.
    EXPECT_EQ(connection_events().items(), (std::vector<bool>{true, false, true}));

    const auto start = Clock::now();
    client.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "stop while connected";
    ::close(service);
    ::close(listener);
    // Drains whatever the client still put on the receive queue.
    discard_queue(&receive);
}

TEST_F(Client, WithoutReconnectTheThreadEndsAfterTheFirstLoss)
{
    // Port 0 lets the system pick a free port, which port_of reads back.
    const int listener = loopback::listen_on(0);
    const uint16_t port = loopback::port_of(listener);
    TVX_Queue send;
    auto client = start_client(port, &send, nullptr, false);
    const int service = loopback::accept_one(listener, std::chrono::seconds(30));
    ASSERT_GE(service, 0);
    EXPECT_EQ(read_described(service), "msg_dont_send") << "no receive queue, framed";
    ::close(service);
    // wait returns only because the thread ended after the lost connection.
    client->wait();  // ends by itself
    EXPECT_EQ(connection_events().items(), (std::vector<bool>{true, false}));
    // Nothing connects again.
    EXPECT_EQ(loopback::accept_one(listener, std::chrono::milliseconds(300)), -1);
    ::close(listener);
}

// --- Log forwarding, in processes of their own: it starts once per process --------------

// Exits with 0 when a logging service on a free port receives the greeting and
// every record in order, those logged before it listened included.
[[noreturn]] void forward_to_a_logging_service()
{
    auto fail = [](const std::string& why) {
        std::cerr << why << std::endl;
        std::exit(1);
    };
    const auto [reserved, port] = loopback::reserve_port();
    ACE_Log_Msg* log = ACE_Log_Msg::instance();
    // Records go only to the callback, not to stderr.
    log->clr_flags(ACE_Log_Msg::STDERR);
    // Passing port minus 9010 makes the forwarding reach the reserved port, where the listener
    // below accepts it.
    TVX_Log_Msg_Callback callback("forwarding", int(port) - 9010);  // the first: starts it
    log->msg_callback(&callback);
    log->set_flags(ACE_Log_Msg::MSG_CALLBACK);
    constexpr int before = 300, after = 300;
    // These 300 records are logged while the port is still held, so the forwarding must keep them
    // until it connects.
    for (int i = 0; i < before; ++i)
        log->log(LM_INFO, "record %d", i);

    ::close(reserved);
    const int listener = loopback::listen_on(port);
    const int service = loopback::accept_one(listener, std::chrono::seconds(30));
    if (service < 0)
        fail("the forwarding never connected");
    for (int i = before; i < before + after; ++i)
        log->log(LM_INFO, "record %d", i);
    // The greeting comes first, then all 600 records in the order they were logged.
    if (read_described(service) != "msg_dont_send")
        fail("no greeting first");
    for (int i = 0; i < before + after; ++i) {
        const std::string frame = loopback::read_frame(service);
        if (frame.empty())
            fail("record " + std::to_string(i) + " never came");
        // Each frame is unpacked into an object, which must be a log record carrying the expected
        // text.
        std::unique_ptr<TVX_Object> object(packed_of_frame(frame).make_object(false));
        const auto* record = dynamic_cast<const TVX_ACE_Log_Record*>(object.get());
        if (!record || record->record().msg_data() != "record " + std::to_string(i))
            fail("record " + std::to_string(i) + " out of order or not a log record");
    }
    log->msg_callback(nullptr);
    std::exit(0);
}

// Starts the forwarding with nobody listening and ends with `code`.
[[noreturn]] void exit_while_forwarding(const int& code)
{
    // Nobody listens on this port, so the forwarding is still trying to connect when the process
    // exits.
    TVX_Log_Msg_Callback callback("forwarding", int(loopback::free_port()) - 9010);
    ACE_Log_Msg* log = ACE_Log_Msg::instance();
    log->msg_callback(&callback);
    log->set_flags(ACE_Log_Msg::MSG_CALLBACK);
    for (int i = 0; i < 10; ++i)
        log->log(LM_INFO, "nobody hears this");
    log->msg_callback(nullptr);
    std::exit(code);
}

TEST(LogForwardingDeathTest, RecordsReachTheLoggingServiceInOrderAfterTheGreeting)
{
    // The threadsafe style runs the child as a fresh process, so the forwarding started there is
    // the first in that process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(forward_to_a_logging_service(), ::testing::ExitedWithCode(0), "");
}

TEST(LogForwardingDeathTest, AProcessThatForwardsEndsWithItsOwnCodeAndNoReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must end with the code passed in, and the empty pattern accepts any stderr output.
    EXPECT_EXIT(exit_while_forwarding(3), ::testing::ExitedWithCode(3), "");
}

}  // namespace

}  // namespace tvx_tcp_client_test
