// The TCP transport against plain loopback sockets carrying the same bytes,
// measured in the same run: 1 MiB blocks through a pair of connections
// (counter "of_raw" >= 0.5), 200-byte log records (>= 0.25), and compressed
// transfer beside zlib alone on the same bytes.  The log forwarding to a
// loopback logging service against the same records drained in-process
// (counter "of_capture" >= 0.5).  A server's fan-out of 1 MiB blocks to 1, 4
// and 8 peers (counter "of_one": 8 peers take at most 10 times as long), and
// a small object's round trip through a server against a raw socket
// ping-pong of the same bytes (counter "of_raw" >= 0.1).  Twenty peers
// whose small frames inflate to 128 MiB each against a server's inflation
// budget, beside small frames from another peer alone and during the flood.
// The acquisition-data producer's 1 MiB blocks through process_tvu to two
// consumers against the same blocks enqueued straight onto its server's send
// queue (counter "of_server" >= 0.8).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <ace/Log_Record.h>
#include <ace/Message_Block.h>
#include <ace/SOCK_Stream.h>

#include "tests/support/inflating_frame.h"
#include "tests/support/event_synth.h"
#include "tests/support/loopback.h"
#include "tvx/transport/tvx_log_record.h"
#include "tvx/transport/tvx_msg_engine.h"
#include "tvx/objects/tvx_packed_object.h"
#include "tvx/transport/tvx_tcp_client.h"
#include "tvx/transport/tvx_tcp_connection.h"
#include "tvx/transport/tvx_tcp_server.h"
#include "tvx/transport/tvx_worker_base.h"
#include "workers/tvx_acq_producer_core.h"
#include "workers/tvx_core_factory.h"
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int batch = 16;

// 1 MiB of signal-like sample words, as acquired data carries.
const TVX_MSG_Zero_Channels& block_object()
{
    static const TVX_MSG_Zero_Channels object = [] {
        std::vector<ACE_CDR::ULong> samples(256 * 1024);
        std::mt19937 rng(5);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 32768 + static_cast<ACE_CDR::ULong>((i / 32) % 512) + rng() % 8;
        return TVX_MSG_Zero_Channels(samples);
    }();
    return object;
}

const TVX_ACE_Log_Record& log_object()
{
    static const TVX_ACE_Log_Record object = [] {
        ACE_Log_Record record(LM_INFO, ACE_Time_Value(1700000000), 0);
        const std::string text = "tvx_engine; tcp_server|9099; TVX_TCP_Server::svc(); " +
                                 std::string(200 - 52, 'x');
        record.msg_data(text.c_str());
        return TVX_ACE_Log_Record(record);
    }();
    return object;
}

std::string frame_bytes(const TVX_Object& object, const bool& compress)
{
    ACE_Message_Block* block = TVX_Packed_Object(object, false).message_block(compress);
    std::string bytes(block->rd_ptr(), block->length());
    block->release();
    return loopback::frame_of(bytes);
}

// Sender and receiver connections over one loopback pair.
struct Pair {
    explicit Pair(const std::string& name)
    {
        const auto [a, b] = loopback::pair();
        sender = std::make_unique<TVX_TCP_Connection>("bench", "tcp_client|bench",
                                                      new ACE_SOCK_Stream(a), &send, &unused,
                                                      name, false, 0, false, false);
        receiver = std::make_unique<TVX_TCP_Connection>("bench", "tcp_server|bench",
                                                        new ACE_SOCK_Stream(b), nullptr, &receive,
                                                        name, false, 0, false, false);
        // Sized as a service sizes its queues.
        set_water_marks(&send, 1024, 1024);
        set_water_marks(&receive, 1024, 1024);
        sender->start();
        receiver->start();
    }
    ~Pair()
    {
        sender.reset();
        receiver.reset();
        discard_queue(&receive);
        discard_queue(&send);
    }
    // `count` clones of `object` from one end to the other, produced and
    // consumed at once, as the raw reference writes and reads.
    void transfer(const TVX_Object& object, const int& count)
    {
        std::thread producer([&] {
            for (int i = 0; i < count; ++i)
                enqueue_clone(object, &send);
        });
        for (int i = 0; i < count; ++i) {
            ACE_Message_Block* block = nullptr;
            while (!dequeue_block(block, &receive, tvx_poll_interval).empty())
                if (!receiver->alive())
                    break;
            delete take_object(block);
        }
        producer.join();
    }
    TVX_Queue send, unused, receive;
    std::unique_ptr<TVX_TCP_Connection> sender, receiver;
};

// Seconds to write `count` frames, one send each, and read them all.
double raw_seconds(const std::string& frame, const int& count, const int& rounds)
{
    const auto [a, b] = loopback::pair();
    std::vector<char> sink(frame.size() * count);
    const auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        std::thread writer([&, a = a] {
            for (int i = 0; i < count; ++i)
                loopback::write_all(a, frame);
        });
        loopback::read_exactly(b, sink.data(), sink.size());
        writer.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(a);
    ::close(b);
    return seconds;
}

void run_transfer(benchmark::State& state, const TVX_Object& object, const int& count,
                  const bool& remote)
{
    Pair pair(remote ? "10.0.0.5:4000" : "127.0.0.1:4000");
    const std::string frame = frame_bytes(object, remote);
    // Counted uncompressed, so that compressed runs compare with zlib alone.
    const int64_t bytes = int64_t(frame_bytes(object, false).size());
    const auto start = Clock::now();
    for (auto _ : state)
        pair.transfer(object, count);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double raw = raw_seconds(frame, count, static_cast<int>(state.iterations()));
    state.SetBytesProcessed(state.iterations() * count * bytes);
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["of_raw"] = raw / seconds;
}

void BM_Blocks1MiB(benchmark::State& state) { run_transfer(state, block_object(), batch, false); }
BENCHMARK(BM_Blocks1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LogRecords200B(benchmark::State& state) { run_transfer(state, log_object(), 1000, false); }
BENCHMARK(BM_LogRecords200B)->Unit(benchmark::kMillisecond)->UseRealTime();

// A remote peer: every body compressed on the way.
void BM_Blocks1MiBCompressed(benchmark::State& state)
{
    run_transfer(state, block_object(), batch, true);
}
BENCHMARK(BM_Blocks1MiBCompressed)->Unit(benchmark::kMillisecond)->UseRealTime();

// zlib alone on the same bodies, compress and uncompress.
void BM_ZlibAloneOnBlocks(benchmark::State& state)
{
    const std::string frame = frame_bytes(block_object(), false);
    std::vector<Bytef> z(compressBound(frame.size())), back(frame.size());
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            uLongf zlen = z.size(), blen = back.size();
            compress(z.data(), &zlen, reinterpret_cast<const Bytef*>(frame.data()), frame.size());
            uncompress(back.data(), &blen, z.data(), zlen);
            benchmark::DoNotOptimize(back.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * batch * int64_t(frame.size()));
}
BENCHMARK(BM_ZlibAloneOnBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Server ---------------------------------------------------------------------------------

// Peers that count the frames they read, each on a thread of its own.
struct Readers {
    Readers(const uint16_t& port, const TVX_TCP_Server& server, const int& count)
    {
        for (int i = 0; i < count; ++i) {
            fds.push_back(loopback::connect_within(port));
            frames.push_back(std::make_unique<std::atomic<long>>(0));
        }
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this, i] {
                while (!loopback::read_frame(fds[i]).empty())
                    ++*frames[i];
            });
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (server.connection_names().size() < std::size_t(count) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Readers()
    {
        for (int fd : fds)
            ::shutdown(fd, SHUT_RDWR);
        for (auto& t : threads)
            t.join();
        for (int fd : fds)
            ::close(fd);
    }
    // Waits until every peer has `total` frames; false after the deadline.
    bool wait_for(const long& total) const
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        for (const auto& f : frames)
            while (f->load() < total)
                if (Clock::now() > deadline)
                    return false;
                else
                    std::this_thread::yield();
        return true;
    }
    std::vector<int> fds;
    std::vector<std::unique_ptr<std::atomic<long>>> frames;
    std::vector<std::thread> threads;
};

// Seconds to route `rounds` batches of blocks to `peers` peers.
double fan_out_seconds(const int& peers, const int& rounds)
{
    TVX_TCP_Acceptor::set_listening_address("127.0.0.1");
    const uint16_t port = loopback::free_port();
    TVX_Queue send, receive;  // a receive queue: no greeting to the peers
    set_water_marks(&send, 1024, 1024);
    double seconds = -1;
    {
        TVX_TCP_Server server("bench", port, &send, &receive, false, false, 0, false, false);
        server.activate();
        Readers readers(port, server, peers);
        const auto start = Clock::now();
        for (int r = 1; r <= rounds; ++r) {
            for (int i = 0; i < batch; ++i)
                enqueue_clone(block_object(), &send);
            if (!readers.wait_for(long(r) * batch))
                return -1;
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    discard_queue(&send);
    discard_queue(&receive);
    return seconds;
}

void BM_FanOut1MiB(benchmark::State& state)
{
    const int peers = static_cast<int>(state.range(0));
    constexpr int rounds = 8;
    const double seconds = fan_out_seconds(peers, rounds);
    const double one = fan_out_seconds(1, rounds);
    if (seconds < 0 || one < 0)
        state.SkipWithError("blocks were lost");
    for (auto _ : state)
        state.SetIterationTime(seconds / rounds);
    state.SetBytesProcessed(int64_t(batch) * peers * (1 << 20));
    state.counters["of_one"] = seconds / one;
}
BENCHMARK(BM_FanOut1MiB)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Round trips of a small object: client, server, the service's send-back,
// server, client; each beside a raw ping-pong of the same frame bytes, the
// two taking turns so that both see the same load.
void BM_RoundTrip(benchmark::State& state)
{
    TVX_TCP_Acceptor::set_listening_address("127.0.0.1");
    const uint16_t port = loopback::free_port();
    TVX_Queue server_send, server_receive, client_send, client_receive;
    TVX_TCP_Server server("bench", port, &server_send, &server_receive, false, true, 0, false, false);
    server.activate();
    TVX_TCP_Client client("bench", port, "127.0.0.1", &client_send, &client_receive, true, 0, false,
                          false);
    client.activate();
    std::atomic<bool> done{false};
    std::thread service([&] {
        while (!done) {
            ACE_Message_Block* block = nullptr;
            if (dequeue_block(block, &server_receive, tvx_poll_interval).empty())
                enqueue_block(block, &server_send);  // the pushed route leads back
        }
    });
    const TVX_MSG_TCP_Connection_Closed ping("ping");
    auto round_trip = [&] {
        enqueue_clone(ping, &client_send);
        ACE_Message_Block* block = nullptr;
        while (!dequeue_block(block, &client_receive, tvx_poll_interval).empty()) {
        }
        delete take_object(block);
    };

    // The raw reference: ACE sockets echoing the same frame until closed.
    const std::string frame = frame_bytes(ping, false);
    const auto [a, b] = loopback::pair();
    ACE_SOCK_Stream near(a), far(b);
    std::thread echo([&] {
        std::string buffer(frame.size(), '\0');
        while (far.recv_n(buffer.data(), buffer.size()) == ssize_t(buffer.size()))
            far.send_n(buffer.data(), buffer.size());
    });
    std::string buffer(frame.size(), '\0');
    auto raw_trip = [&] {
        near.send_n(frame.data(), frame.size());
        near.recv_n(buffer.data(), buffer.size());
    };

    round_trip();  // connected
    raw_trip();
    Clock::duration trips{}, raw{};
    for (auto _ : state) {
        const auto start = Clock::now();
        round_trip();
        const auto between = Clock::now();
        raw_trip();
        const auto end = Clock::now();
        trips += between - start;
        raw += end - between;
        state.SetIterationTime(std::chrono::duration<double>(between - start).count());
    }
    ::shutdown(a, SHUT_WR);
    echo.join();
    near.close();
    far.close();
    done = true;
    service.join();
    for (TVX_Queue* q : {&server_send, &server_receive, &client_send, &client_receive})
        discard_queue(q);
    state.counters["of_raw"] = std::chrono::duration<double>(raw) / trips;
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond)->UseManualTime();

// --- Log forwarding ----------------------------------------------------------------------

std::atomic<long> forwarded_records{0};

// Counts what reaches the forwarding queue's far end, in-process.
class Counting_Forwarder : public TVX_Worker_Base {
public:
    explicit Counting_Forwarder(TVX_Queue* queue) : TVX_Worker_Base("capture", "capture"), queue_(queue) {}
    ~Counting_Forwarder() override { stop(); }
    int svc() override
    {
        return run_svc("Counting_Forwarder::svc()", [this] {
            while (!stopped()) {
                ACE_Message_Block* block = nullptr;
                if (dequeue_block(block, queue_, tvx_poll_interval).empty()) {
                    delete take_object(block);
                    ++forwarded_records;
                }
            }
            return 0;
        });
    }

private:
    TVX_Queue* queue_;
};

// A logging service: counts the log-record frames of one client, reading
// as much as there is at a time.
void logging_service(const int listener, const std::atomic<bool>* done)
{
    int peer = -1;
    while (peer < 0 && !*done)
        peer = loopback::accept_one(listener, std::chrono::milliseconds(100));
    std::vector<unsigned char> buffer(1 << 20);
    std::size_t used = 0;
    long frames = 0;
    while (peer >= 0 && !*done) {
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1)
            continue;
        const ssize_t n = ::recv(peer, buffer.data() + used, buffer.size() - used, 0);
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
        std::size_t at = 0;
        while (used - at >= 4) {
            const uint32_t length = (uint32_t(buffer[at]) << 24) | (uint32_t(buffer[at + 1]) << 16) |
                                    (uint32_t(buffer[at + 2]) << 8) | uint32_t(buffer[at + 3]);
            if (used - at < length)
                break;
            at += length;
            if (frames++ > 0)  // msg_dont_send first
                ++forwarded_records;
        }
        std::memmove(buffer.data(), buffer.data() + at, used - at);
        used -= at;
    }
    if (peer >= 0)
        ::close(peer);
}

// Seconds to log `rounds` batches at info priority, each forwarded whole
// before the next (the queue drops what it cannot hold).
double log_batches(TVX_Log_Msg_Callback& callback, const int& rounds)
{
    constexpr int records = 512;
    const auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        const long target = forwarded_records.load() + records;
        for (int i = 0; i < records; ++i) {
            ACE_Log_Record record(LM_INFO, ACE_Time_Value(1700000000), 0);
            record.msg_data("tvx_engine; tcp_server|9099; TVX_TCP_Server::svc(); a record of the engine");
            callback.log(record);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (forwarded_records.load() < target) {
            if (Clock::now() > deadline)
                return -1;  // records lost
            std::this_thread::yield();
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs once per process: the forwarding starts with the first callback.
void BM_LogForwarding(benchmark::State& state)
{
    const int listener = loopback::listen_on(0);
    std::atomic<bool> done{false};
    std::thread service(logging_service, listener, &done);
    // The connections above started the forwarding to port 9010: start it
    // again, for this service's port.
    stop_log_forwarding();
    TVX_Log_Msg_Callback callback("bench", int(loopback::port_of(listener)) - 9010);
    set_log_forwarder(start_log_forwarding_client);
    int rounds = 0;
    const auto start = Clock::now();
    bool lost = false;
    for (auto _ : state) {
        lost = lost || log_batches(callback, 1) < 0;
        ++rounds;
    }
    const double forwarding = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    service.join();
    ::close(listener);

    stop_log_forwarding();
    set_log_forwarder([](const std::string&, const uint16_t&, const std::string&, TVX_Queue* queue) {
        auto* forwarder = new Counting_Forwarder(queue);
        forwarder->activate();
        return static_cast<TVX_Worker_Base*>(forwarder);
    });
    const double capture = log_batches(callback, rounds);
    stop_log_forwarding();
    if (lost || capture < 0)
        state.SkipWithError("records were lost");
    state.SetItemsProcessed(int64_t(rounds) * 512);
    state.counters["of_capture"] = capture / forwarding;
}
BENCHMARK(BM_LogForwarding)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// --- Inflation budget ---------------------------------------------------------------------

namespace {

std::size_t bench_status_bytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}

// A server whose receive queue a service empties, counting the notes that
// begin with "big" and the others.
struct Counting_Server {
    explicit Counting_Server(const std::size_t& budget)
    {
        TVX_TCP_Acceptor::set_listening_address("127.0.0.1");
        port = loopback::free_port();
        set_water_marks(&receive, 4096, 4096);
        server = std::make_unique<TVX_TCP_Server>("bench", port, nullptr, &receive, false, false,
                                                  0, false, false);
        server->set_inflation_budget(budget);
        server->activate();
        service = std::thread([this] {
            while (!done) {
                ACE_Message_Block* block = nullptr;
                if (!dequeue_block(block, &receive, tvx_poll_interval).empty())
                    continue;
                std::unique_ptr<TVX_Object> object(take_object(block));
                const auto* note = dynamic_cast<const TVX_MSG_TCP_Connection_Closed*>(object.get());
                ++(note && note->value().rfind("big", 0) == 0 ? big : small);
            }
        });
    }
    ~Counting_Server()
    {
        server.reset();
        done = true;
        service.join();
        discard_queue(&receive);
    }
    // Waits until `counter` reaches `total`; false after the deadline.
    static bool wait_for(const std::atomic<long>& counter, const long& total)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (counter.load() < total)
            if (Clock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        return true;
    }

    uint16_t port = 0;
    TVX_Queue receive;
    std::unique_ptr<TVX_TCP_Server> server;
    std::atomic<bool> done{false};
    std::atomic<long> big{0}, small{0};
    std::thread service;
};

// Seconds for `count` small compressed frames from one peer to reach the
// service; -1 when they did not.
double small_frames_seconds(Counting_Server& s, const int& count)
{
    const int fd = loopback::connect_within(s.port);
    std::string frames;
    for (int i = 0; i < 100; ++i)
        frames += loopback::frame_of([&] {
            ACE_Message_Block* block =
                TVX_Packed_Object(TVX_MSG_TCP_Connection_Closed("small " + std::to_string(i) +
                                                                std::string(160, 's')),
                                  false)
                    .message_block(true);
            std::string bytes(block->rd_ptr(), block->length());
            block->release();
            return bytes;
        }());
    const long before = s.small.load();
    const auto start = Clock::now();
    bool written = true;
    for (int i = 0; i < count / 100 && written; ++i)
        written = loopback::write_all(fd, frames);
    const bool arrived = written && Counting_Server::wait_for(s.small, before + count / 100 * 100);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return arrived ? seconds : -1;
}

}  // namespace

// Twenty peers each send a frame of a few hundred kilobytes that inflates
// to 128 MiB, against the default budget of 512 MiB, while another peer
// sends small compressed frames.  Counters: "answered" (of the 20),
// "of_zlib" (the flood's time over zlib alone inflating the 20 bodies in
// turn),
// "peak_of_budget" (growth of the peak resident memory over the budget,
// at most 1.3) and "small_of_alone" (the small frames' rate beside the
// flood over their rate alone, at least 0.5).
void BM_InflationBudget(benchmark::State& state)
{
    constexpr int senders = 20;
    constexpr int small_count = 20000;
    constexpr std::size_t inflated = std::size_t{128} << 20;
    const std::string big = inflating::frame(inflated, "big");
    // The reference: zlib alone inflating one such body, as often, in turn.
    double zlib_seconds = 0;
    {
        ACE_Message_Block block(big.size());
        block.copy(big.data() + 4, big.size() - 4);
        const TVX_Packed_Object packed(&block);
        std::unique_ptr<char[]> out(new char[inflated]);
        const auto begin = Clock::now();
        uLongf length = inflated;
        uncompress(reinterpret_cast<Bytef*>(out.get()), &length,
                   reinterpret_cast<const Bytef*>(packed.buffer()), packed.zbuflen());
        zlib_seconds = senders * std::chrono::duration<double>(Clock::now() - begin).count();
    }
    Counting_Server s(tvx_default_inflation_budget);
    const double alone = small_frames_seconds(s, small_count);

    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t base = bench_status_bytes("VmRSS:");
    const auto start = Clock::now();
    std::vector<std::thread> flood;
    for (int i = 0; i < senders; ++i)
        flood.emplace_back([&] {
            const int fd = loopback::connect_within(s.port);
            loopback::write_all(fd, big);
            Counting_Server::wait_for(s.big, senders);
            ::close(fd);
        });
    double beside = -1;
    std::thread small([&] { beside = small_frames_seconds(s, small_count); });
    const bool answered = Counting_Server::wait_for(s.big, senders);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& t : flood)
        t.join();
    small.join();
    const std::size_t peak = bench_status_bytes("VmHWM:");
    if (!answered || alone < 0 || beside < 0)
        state.SkipWithError("frames were not answered");
    for (auto _ : state)
        state.SetIterationTime(seconds);
    state.SetBytesProcessed(int64_t(senders) * int64_t(inflated));
    state.counters["answered"] = double(s.big.load());
    state.counters["peak_of_budget"] =
        double(peak > base ? peak - base : 0) / double(tvx_default_inflation_budget);
    state.counters["small_of_alone"] = alone / beside;
    state.counters["small_per_s"] = small_count / alone;
    state.counters["of_zlib"] = seconds / zlib_seconds;
}
BENCHMARK(BM_InflationBudget)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- Acquisition-data producer ------------------------------------------------------------

namespace {

// 1 MiB of acquired samples: one channel of 262,144 values.
const TVX_ACQ_Data& producer_block()
{
    static const TVX_ACQ_Data block = [] {
        event_synth::Block spec;
        spec.samples = 256 * 1024;
        event_synth::Block_Channel channel;
        channel.at = [](size_t i) { return 0.001f * float(i % 4096) + 0.5f * float(i / 4096); };
        spec.analogue.push_back(channel);
        return event_synth::make_block(spec);
    }();
    return block;
}

constexpr int producer_consumers = 2;

}  // namespace

// One producer with two consumers.  Batch by batch in turns (ABBA): the
// blocks through process_tvu, or enqueue_clone straight onto the producer's
// own send queue, so that both go through the same server and connections
// and see the same load of a busy machine; the medians, so that its busiest
// moments do not decide.
void BM_ProducerFanOut1MiB(benchmark::State& state)
{
    constexpr int rounds = 64;
    TVX_TCP_Acceptor::set_listening_address("127.0.0.1");
    const uint16_t port = loopback::free_port();
    TVX_ACQ_Producer_Core::set_listening_port(port);
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("acq_producer", "acq_producer", "bench"));
    auto& producer = static_cast<TVX_ACQ_Producer_Core&>(*core);
    TVX_TVU unit;
    producer.process_tvu(&unit);  // starts the server
    TVX_ACQ_Producer_Core::set_listening_port(0);
    unit["data"].push_back(producer_block().clone());

    std::vector<double> through_core, straight;
    {
        Readers readers(port, *producer.server(), producer_consumers);
        long sent = 0;
        bool delivered = readers.wait_for(1);  // the greeting
        for (int r = 0; r < 2 * rounds && delivered; ++r) {
            const bool by_core = (r % 4 == 0 || r % 4 == 3);
            const auto start = Clock::now();
            for (int i = 0; i < batch; ++i)
                if (by_core)
                    producer.process_tvu(&unit);
                else
                    enqueue_clone(producer_block(), producer.data_queue());
            sent += batch;
            delivered = readers.wait_for(1 + sent);
            (by_core ? through_core : straight)
                .push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        if (!delivered)
            state.SkipWithError("blocks were lost");
    }
    core.reset();
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double core_median = median(through_core), straight_median = median(straight);
    for (auto _ : state)
        state.SetIterationTime(core_median);
    state.SetBytesProcessed(int64_t(batch) * producer_consumers *
                            int64_t(frame_bytes(producer_block(), false).size()));
    state.counters["of_server"] = straight_median / core_median;
}
BENCHMARK(BM_ProducerFanOut1MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
