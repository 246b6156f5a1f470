// The TCP transport against plain loopback sockets carrying the same bytes,
// measured in the same run: 1 MiB blocks through a pair of connections
// (counter "of_raw" >= 0.5), 200-byte log records (>= 0.25), and compressed
// transfer beside zlib alone on the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include <ace/Log_Record.h>
#include <ace/Message_Block.h>
#include <ace/SOCK_Stream.h>

#include "tests/support/loopback.h"
#include "tvx/tvx_log_record.h"
#include "tvx/tvx_msg_engine.h"
#include "tvx/tvx_packed_object.h"
#include "tvx/tvx_tcp_connection.h"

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
    // `count` clones of `object` from one end to the other.
    void transfer(const TVX_Object& object, const int& count)
    {
        for (int i = 0; i < count; ++i)
            enqueue_clone(object, &send);
        for (int i = 0; i < count; ++i) {
            ACE_Message_Block* block = nullptr;
            while (!dequeue_block(block, &receive, tvx_poll_interval).empty())
                if (!receiver->alive())
                    return;
            delete take_object(block);
        }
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

}  // namespace
