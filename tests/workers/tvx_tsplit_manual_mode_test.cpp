// Manual trigger mode of the "tsplit" core: its UDP listener on loopback,
// switched by real datagrams, and the core gathering blocks while the
// trigger is on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ace/Thread_Manager.h>

#include "support/event_synth.h"
#include "support/log_capture.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_mem.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_tsplit_core.h"
#include "workers/tvx_tsplit_manual_mode_udp_interface.h"

namespace tvx_tsplit_manual_mode_test {

namespace {

namespace fs = std::filesystem;
using Listener = TVX_TSplit_Manual_Mode_UDP_Interface;
using Lines = std::vector<std::string>;

constexpr auto mm_deadline = std::chrono::seconds(2);

// A UDP socket bound to 127.0.0.1 at a port the system picks.
int mm_udp_socket(uint16_t& port)
{
    // sin_port is zero after value-initialisation, so bind lets the system pick a free port, which
    // getsockname then reads back.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("no loopback UDP socket");
    port = ntohs(a.sin_port);
    return fd;
}

// Sends one datagram from a fresh socket and ignores the result, so a send that fails only shows
// up as a state that never changes.
void mm_send(const uint16_t& port, const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::close(fd);
}

// Polls `done` until it holds or the deadline passes.
bool mm_within(const std::function<bool()>& done, const std::chrono::milliseconds& deadline = mm_deadline)
{
    // steady_clock is used so that changes to the wall clock cannot stretch or cut short the wait.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A last check after the deadline, so a condition met during the final sleep still counts.
    return done();
}

// CPU time used by the whole process, not wall time, so a busy-looping thread shows up even while
// the test sleeps.
double mm_cpu_seconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

Lines mm_conf(const Lines& extra = {})
{
    // manual_mode=true is what starts the UDP listener when the configuration is loaded.
    Lines lines = {"[global]", "manual_mode=true"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
}

// 512 samples whose single channel holds k * 512 + i.
TVX_ACQ_Data* mm_block(const int32_t& number, const unsigned& k)
{
    // Single-channel block of 512 samples carrying `number` as its block number, which the restart
    // logic compares with the numbers already buffered.
    auto* d = new TVX_ACQ_Data(512, 1, 0, 512, number);
    // Consecutive k give one rising ramp, so the values in a gathered event show which blocks it
    // holds and in what order.
    for (unsigned i = 0; i < 512; ++i)
        d->analogue_channel(0)[i] = static_cast<float>(k * 512 + i);
    // An offset at sample 0, as in the events test, so the channel counts as usable.
    d->analogue_channel(0).set_offset(0, 0.0f);
    return d;
}

}  // namespace

// Every test runs in a working directory of its own ("../log" takes the
// critical records), on a loopback port picked now, and ends without a
// thread running.
class TsplitManualMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id plus a per-process count keep directories apart between tests and between
        // concurrent runs.
        static int serial = 0;
        root_ = fs::temp_directory_path() /
                ("tvx_tsplit_manual_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        fs::create_directories(root_ / "run");
        old_cwd_ = fs::current_path();
        // The core runs inside root/run, so "../log" resolves to root/log and is removed with the
        // rest.
        fs::current_path(root_ / "run");
        forwarded().clear();
        // Records forwarded by the logger are captured so tests can wait for a given text.
        set_log_forwarder(start_capture);
        // The socket only reserves a free port number; it is closed at once so the listener can
        // bind the same port.
        const int fd = mm_udp_socket(port_);
        ::close(fd);
        Listener::set_local_address(ACE_INET_Addr(port_, "127.0.0.1"));
    }
    void TearDown() override
    {
        // The core goes first: destroying it stops the listener thread before the thread count is
        // checked.
        core_.reset();
        Listener::reset_local_address();
        end_capture();
        EXPECT_EQ(ACE_Thread_Manager::instance()->count_threads(), 0u) << "a thread still runs";
        // The old directory is restored before root_ is deleted, so the removal does not run from
        // inside the tree.
        fs::current_path(old_cwd_);
        fs::remove_all(root_);
    }

    TVX_TSplit_Core& core()
    {
        // Created lazily, so a test can set the listener's address before the core exists;
        // "tsplit:1" is the name seen in message origins and on the listener.
        if (!core_)
            core_.reset(tvx_core::factory("tsplit", "tsplit:1", "tolvex_d"));
        return dynamic_cast<TVX_TSplit_Core&>(*core_);
    }
    // A unit through the core: its configuration and block, both optional.
    std::unique_ptr<TVX_TVU> run(TVX_Object* block, const std::optional<Lines>& conf = std::nullopt)
    {
        // Without a configuration the core keeps using the one it has loaded.
        std::vector<TVX_Object*> confs;
        if (conf)
            confs.push_back(event_synth::conf_object("conf/tsplit.conf", *conf));
        // `block` may be null, which gives a unit that only carries a configuration.
        auto unit = event_synth::make_unit(block, confs);
        EXPECT_EQ(core().process_tvu(unit.get()), 0);
        return unit;
    }
    // Sends `bytes` until the listener's state is `on`: the first datagrams
    // may arrive before its socket is open.
    bool switch_to(const std::string& bytes, const bool& on)
    {
        // There is no listener until a manual-mode configuration has been loaded, so the switch
        // fails.
        const Listener* l = core().manual_listener();
        if (!l)
            return false;
        // The outer wait resends `bytes` about every 50 ms for up to two seconds; the inner wait
        // gives each datagram 50 ms to take effect.
        return mm_within([&] {
            mm_send(port_, bytes);
            return mm_within([&] { return l->trigger_on() == on; }, std::chrono::milliseconds(50));
        });
    }

    uint16_t port_ = 0;
    std::unique_ptr<TVX_Core_Base> core_;

private:
    fs::path root_;
    fs::path old_cwd_;
};

namespace {

Lines mm_messages(const TVX_TVU& unit)
{
    Lines out;
    for (const auto& m : unit.messages()) {
        // Every manual-mode message is at info level, from the manual-mode method of the
        // "tsplit:1" core.
        EXPECT_EQ(m.first, LM_INFO);
        EXPECT_EQ(m.second.first, "tsplit:1; tolvex_d; TVX_TSplit_Core::process_acqdata_manual_mode()");
        out.push_back(m.second.second);
    }
    EXPECT_FALSE(unit.error());
    return out;
}

// The index values of the event's samples, as block pieces: first sample
// of every 512.
std::vector<float> mm_firsts(const TVX_Event& event)
{
    std::vector<float> out;
    const TVX_ACQ_Analogue_Data& ch = event.acq_data.analogue_channel(0);
    // Steps of 512 match mm_block's size, so each value read is k * 512 for the block that was
    // gathered there.
    for (size_t i = 0; i < ch.size(); i += 512)
        out.push_back(ch[i]);
    return out;
}

}  // namespace

TEST(TsplitManualModeAddress, DefaultsToEveryAddressOnPort9100)
{
    const ACE_INET_Addr a = Listener::default_local_address();
    EXPECT_EQ(a.get_port_number(), 9100);
    EXPECT_EQ(a.get_ip_address(), static_cast<ACE_UINT32>(INADDR_ANY));
    // After a reset the address equals the default again.
    Listener::reset_local_address();
    EXPECT_EQ(Listener::local_address(), a);
}

TEST(TsplitManualModeScan, LastSwitchOfADatagramDecides)
{
    struct Row {
        std::string name, bytes;
        std::optional<bool> state;
    };
    const std::vector<Row> rows = {
        {"1 then 0", "10", false},
        {"0 then 1", "01", true},
        {"a 1 among other bytes", "ab\x01 1\xff\n", true},
        {"neither", "abc\x00\x02", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Listener::scan(row.bytes.data(), row.bytes.size()), row.state);
    }
}

TEST_F(TsplitManualMode, DatagramsSwitchTheTrigger)
{
    run(nullptr, mm_conf());
    const Listener* l = core().manual_listener();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->name(), "tsplit:1");
    EXPECT_EQ(l->id(), "tolvex_d");
    EXPECT_FALSE(l->trigger_on());
    struct Row {
        std::string name, bytes;
        bool from, to;
    };
    const std::vector<Row> rows = {
        {"1 then 0", "10", true, false},
        {"0 then 1", "01", false, true},
        {"a 1 among other bytes", std::string("ab\0 1\xff", 6), false, true},
        {"neither character", "abc", true, true},
        {"neither character", "abc", false, false},
        {"empty", "", true, true},
        {"empty", "", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row first forces the starting state, then sends its bytes once.
        ASSERT_TRUE(switch_to(row.from ? "1" : "0", row.from));
        mm_send(port_, row.bytes);
        if (row.to != row.from) {
            EXPECT_TRUE(mm_within([&] { return l->trigger_on() == row.to; }));
        } else {
            // Nothing to wait for: the state must hold for a while.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(l->trigger_on(), row.to);
        }
    }
}

TEST_F(TsplitManualMode, OneEventPerTriggerPeriod)
{
    run(nullptr, mm_conf());
    // The trigger is switched on before any block is sent, so blocks 0, 1 and 2 are gathered.
    ASSERT_TRUE(switch_to("1", true));
    std::vector<std::unique_ptr<TVX_TVU>> units;
    for (unsigned k = 0; k < 3; ++k)
        units.push_back(run(mm_block(static_cast<int32_t>(k), k)));
    ASSERT_TRUE(switch_to("0", false));
    // The first block seen with the trigger off releases the event and is not part of it.
    units.push_back(run(mm_block(3, 3)));
    // The change to on is reported once, on the first block after it; the following gathered
    // blocks carry no message.
    EXPECT_EQ(mm_messages(*units[0]), Lines{"Manual trigger ON"});
    for (unsigned k = 0; k < 3; ++k) {
        EXPECT_TRUE((*units[k])["data"].empty());
        if (k > 0) {
            EXPECT_TRUE(mm_messages(*units[k]).empty());
        }
    }
    EXPECT_EQ(mm_messages(*units[3]), Lines{"Manual trigger OFF"});
    ASSERT_EQ((*units[3])["data"].size(), 1u);
    const auto& event = dynamic_cast<const TVX_Event&>(*(*units[3])["data"][0]);
    EXPECT_EQ(event.acq_data.samples(), 3u * 512u);
    // Block values start at 0, 512 and 1024, with none from block 3 (1536).
    EXPECT_EQ(mm_firsts(event), (std::vector<float>{0.0f, 512.0f, 1024.0f}));
    EXPECT_EQ(event.acq_data.analogue_channel(0)[1535], 1535.0f);
    ASSERT_EQ(event.confs.count("tsplit"), 1u);
    // save_txt_files is not set, so no text object is made.
    EXPECT_TRUE((*units[3])["save"].empty());
    EXPECT_EQ(core().buffered_samples(), 0u);

    // Off and nothing gathered: the block is consumed, nothing said.
    auto quiet = run(mm_block(4, 4));
    EXPECT_TRUE((*quiet)["data"].empty());
    EXPECT_TRUE(quiet->messages().empty());
}

TEST_F(TsplitManualMode, RestartWhileGathering)
{
    // save_txt_files=true here, so the released event also gets a text object in "save".
    run(nullptr, mm_conf({"save_txt_files=true"}));
    ASSERT_TRUE(switch_to("1", true));
    run(mm_block(5, 0));
    run(mm_block(6, 1));
    // Not above the buffered number: the gathering starts again from it.
    run(mm_block(6, 2));
    run(mm_block(7, 3));
    ASSERT_TRUE(switch_to("0", false));
    auto off = run(mm_block(8, 4));
    ASSERT_EQ((*off)["data"].size(), 1u);
    EXPECT_EQ(mm_firsts(dynamic_cast<const TVX_Event&>(*(*off)["data"][0])), (std::vector<float>{1024.0f, 1536.0f}));
    ASSERT_EQ((*off)["save"].size(), 1u);
    // Two blocks of 512 samples give 1024 lines.
    EXPECT_EQ((*off)["save"][0]->object_lines().size(), 1024u);

    // A restart that arrives with the trigger off drops what was gathered.
    ASSERT_TRUE(switch_to("1", true));
    run(mm_block(9, 5));
    run(mm_block(10, 6));
    ASSERT_TRUE(switch_to("0", false));
    // Block number 3 is not above the buffered 10, so it counts as a restart and, with the trigger
    // off, no event is made, though the OFF message still comes.
    auto dropped = run(mm_block(3, 7));
    EXPECT_TRUE((*dropped)["data"].empty());
    EXPECT_EQ(mm_messages(*dropped), Lines{"Manual trigger OFF"});
    EXPECT_EQ(core().buffered_samples(), 0u);
}

TEST_F(TsplitManualMode, AReloadKeepsTheListenerItsStateAndTheGatheredBlocks)
{
    run(nullptr, mm_conf());
    const Listener* first = core().manual_listener();
    ASSERT_TRUE(switch_to("1", true));
    run(mm_block(0, 0));
    run(mm_block(1, 1));
    // The same manual-mode configuration again, sent with a block that is gathered like the
    // others.
    auto reload = run(mm_block(2, 2), mm_conf());
    EXPECT_EQ(core().manual_listener(), first);
    EXPECT_TRUE(first->trigger_on());
    EXPECT_TRUE(reload->messages().empty());
    // Blocks 0, 1 and 2 are all still buffered: the reload cleared nothing.
    EXPECT_EQ(core().buffered_samples(), 3u * 512u);
    ASSERT_TRUE(switch_to("0", false));
    auto off = run(mm_block(3, 3));
    ASSERT_EQ((*off)["data"].size(), 1u);
    EXPECT_EQ(mm_firsts(dynamic_cast<const TVX_Event&>(*(*off)["data"][0])),
              (std::vector<float>{0.0f, 512.0f, 1024.0f}));
}

TEST_F(TsplitManualMode, ABusyPortIsReportedOnceAndTheThreadIdlesUntilStopped)
{
    uint16_t busy = 0;
    // `holder` keeps the port bound for the whole test, so the listener cannot open it.
    const int holder = mm_udp_socket(busy);
    Listener::set_local_address(ACE_INET_Addr(busy, "127.0.0.1"));
    run(nullptr, mm_conf());
    const std::string text = "tsplit:1; tolvex_d; TVX_TSplit_Manual_Mode_UDP_Interface::svc(); Cannot open UDP port " +
                             std::to_string(busy);
    // The failure is logged as a critical record from the listener's thread, not as a unit
    // message.
    ASSERT_TRUE(forwarded().wait_for([&](const auto& items) { return has_text(items, text); }));
    const double cpu = mm_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Less than 0.15 s of CPU over 500 ms shows the failed thread waits instead of retrying in a
    // loop.
    EXPECT_LT(mm_cpu_seconds() - cpu, 0.15) << "the listener spins";
    // This datagram reaches `holder`, not the listener, so the trigger stays off.
    mm_send(busy, "1");
    auto unit = run(mm_block(0, 0));
    auto next = run(mm_block(1, 1));
    // With the trigger never on, blocks are consumed without gathering or messages.
    EXPECT_TRUE((*next)["data"].empty());
    EXPECT_TRUE(next->messages().empty());
    size_t records = 0;
    for (const Forwarded& f : forwarded().items())
        if (f.text == text) {
            ++records;
            EXPECT_EQ(f.type, static_cast<ACE_UINT32>(LM_CRITICAL));
        }
    // Exactly one record, however long the thread stays up after failing.
    EXPECT_EQ(records, 1u);
    const auto start = std::chrono::steady_clock::now();
    // Destroying the core must end the idle thread within the deadline.
    core_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, mm_deadline);
    ::close(holder);
}

TEST_F(TsplitManualMode, AStopEndsTheListenerWhileDatagramsKeepArriving)
{
    run(nullptr, mm_conf());
    ASSERT_TRUE(switch_to("1", true));
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        // The sender stops after 10 s at most, so a stop that hangs cannot keep the test running
        // forever.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sending && std::chrono::steady_clock::now() < end)
            mm_send(port_, "10");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    // Destroying the core stops the listener thread; it has to finish within two seconds despite
    // the traffic.
    core_.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    sending = false;
    sender.join();
    EXPECT_LT(took, mm_deadline);
}

TEST(TsplitManualModeMem, OwnsItsBytes)
{
    // 1048577 bytes: one more than 1 MiB, so the last valid index is 1048576.
    TVX_Mem mem(1048577);
    ASSERT_NE(mem.data(), nullptr);
    mem.data()[0] = '1';
    mem.data()[1048576] = '\0';
    EXPECT_EQ(mem.data()[0], '1');
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_THROW(TVX_Mem(static_cast<size_t>(-1) / 2), std::bad_alloc);
#endif
}

}  // namespace tvx_tsplit_manual_mode_test
