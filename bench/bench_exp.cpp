// The export core.
//
// Export core, weigh amplitude: the record of one event of 32 channels x
// 10 s at 512 Hz (maxima and the peak of the mean signal; the line's file
// append apart) against a plain pass that finds each channel's maximum:
// within 3 times.  Flushes of 1,000, 3,000 and 10,000 records: 10,000 within
// 12 times 1,000.
//
// Export core, UDP stream: a block of 64 channels x 4096 samples sent to a
// receiver on 127.0.0.1, against a plain sendto loop of the same datagrams:
// at least 0.8 of its rate, with no allocation while streaming.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "in_turns.h"
#include "support/event_synth.h"
#include "tvx/test_files.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "workers/tvx_exp_core.h"

namespace {

// Heap allocations made through operator new, for the stream's figure.
std::atomic<long> exp_bench_allocations{0};

}  // namespace

// Counts every allocation made through the replaced global operator new, from any thread, so the
// stream benchmark can compare the count before and after one block. A zero-byte request asks
// malloc for one byte, and a null result from malloc becomes std::bad_alloc.
void* operator new(std::size_t n)
{
    ++exp_bench_allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// The pair is malloc and free underneath; GCC cannot see that through the
// replaced operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}
// Both forms hand the pointer to free, matching the malloc in operator new; the sized form ignores
// the size.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

// Sampling rate in Hz, shared by the amplitude event and the UDP block.
constexpr uint32_t exp_bench_rate = 512;

// --- export core: weigh amplitude ------------------------------------------

constexpr size_t exp_bench_channels = 32;
// 10 s at 512 Hz: 10 x 512 = 5120 samples per channel.
constexpr uint32_t exp_bench_samples = 5120;

// Builds the 32-channel event. Channel c takes values from an event_synth::Gauss seeded with c +
// 7, raised by 0.01 * c. Its single offset entry at key 0 holds that same level, so channel 3 sits
// near 0.03. The fixed seeds make the data the same on every run.
TVX_Event exp_bench_event()
{
    event_synth::Block spec;
    spec.rate = exp_bench_rate;
    spec.samples = exp_bench_samples;
    for (size_t c = 0; c < exp_bench_channels; ++c) {
        event_synth::Gauss gauss(static_cast<uint32_t>(c + 7));
        event_synth::Block_Channel channel;
        channel.values.resize(exp_bench_samples);
        for (float& v : channel.values)
            v = static_cast<float>(0.01 * c + gauss());
        channel.offsets = {{0, 0.01f * static_cast<float>(c)}};
        spec.analogue.push_back(std::move(channel));
    }
    return TVX_Event(event_synth::make_block(spec));
}

// The reference pass finds each channel's maximum by a linear scan that starts from its first
// sample, so every channel needs at least one sample. The maxima are summed into one float, and
// DoNotOptimize keeps that sum so the scans are not dropped. The function returns the elapsed
// milliseconds.
float exp_bench_plain_max_ms(const TVX_ACQ_Data& block)
{
    const auto start = std::chrono::steady_clock::now();
    float total = 0.0f;
    for (size_t c = 0; c < block.analogue_count(); ++c) {
        const std::vector<float>& s = block.analogue_channel(c).values();
        float hi = s[0];
        for (const float& v : s)
            hi = v > hi ? v : hi;
        total += hi;
    }
    benchmark::DoNotOptimize(total);
    return ms_since(start);
}

// Points the data root and site into a fresh temporary directory. It configures weigh_amplitude on
// channels 1 to 32 and records the event once. It then times max_ch_record alone against the plain
// scan in turns, and finally times one full process_tvu.
void BM_ExpMaxChAgainstPlainMax(benchmark::State& state)
{
    Temp_Dir tmp;
    TVX_FS::set_data_root(tmp.path() + "/sites");
    TVX_FS::set_site("bench");
    std::string channels;
    // Builds "1,2,...,32": a comma goes before every number but the first.
    for (size_t c = 1; c <= exp_bench_channels; ++c)
        channels += (c > 1 ? "," : "") + std::to_string(c);
    TVX_Exp_Core core("exp", "bench_cores");
    auto unit = event_synth::make_unit(
        new TVX_Event(exp_bench_event()),
        {event_synth::conf_object("exp.conf", {"[global]", "mode=weigh_amplitude", "[weigh_amplitude]",
                                               "channels=" + channels})});
    // This first pass both reads exp.conf and records the event. Timing starts only if exactly one
    // record exists and the unit holds no messages.
    core.process_tvu(unit.get());
    if (core.amplitude_sequence().size() != 1 || !unit->messages().empty()) {
        state.SkipWithError("export core did not record the event");
        return;
    }
    // The timed calls read the same block that is held inside the unit's event, which is the data
    // the core just recorded.
    const TVX_ACQ_Data& block = static_cast<TVX_Event*>(unit->data())->acq_data;
    in_turns(
        state, {"record_ms", "plain_ms", "ratio"},
        [&] {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(core.max_ch_record(block));
            return ms_since(start);
        },
        [&] { return exp_bench_plain_max_ms(block); });
    // The whole operation, append included, for the record.
    const auto start = std::chrono::steady_clock::now();
    // A second pass over the same unit, timed just once, so with_append_ms is a single sample
    // rather than a median.
    core.process_tvu(unit.get());
    state.counters["with_append_ms"] = ms_since(start);
    // Compares the "ratio" counter filled under that name by in_turns against 3.
    state.counters["within_3x"] = state.counters["ratio"] <= 3.0 ? 1 : 0;
}
// UseManualTime makes the library report the times given to SetIterationTime instead of wall time
// around each iteration. The iteration count is fixed at 200.
BENCHMARK(BM_ExpMaxChAgainstPlainMax)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// A core in mode weigh_amplitude holding `n` records of distinct events.
std::unique_ptr<TVX_Exp_Core> exp_bench_records(const size_t& n, const std::string& prefix)
{
    // The first unit carries only the configuration and no data. Each core gets its own prefix, so
    // the three cores' records differ.
    auto core = std::make_unique<TVX_Exp_Core>("exp", "bench_cores");
    auto conf = event_synth::make_unit(
        nullptr, {event_synth::conf_object("exp.conf", {"[global]", "mode=weigh_amplitude", "[weigh_amplitude]",
                                                        "channels=1", "prefix=" + prefix})});
    core->process_tvu(conf.get());
    for (size_t k = 0; k < n; ++k) {
        event_synth::Block spec;
        spec.samples = 4;
        // Record k starts at second 1700000000 + k, so every event in a core has its own start
        // time.
        spec.start = Timestamp(1700000000 + static_cast<int32_t>(k), 0);
        event_synth::Block_Channel channel;
        // The peak is max(k % 977, 1.0): k = 1500 gives 523, and k = 0 gives 1.
        channel.values = {0.0f, static_cast<float>(k % 977), 1.0f, 0.0f};
        channel.offsets = {{0, 0.0f}};
        spec.analogue = {channel};
        auto* e = new TVX_Event(event_synth::make_block(spec));
        // The event's path is set below "live/cf/" with its own file name before its unit is
        // processed.
        e->set_path("live/cf/" + e->file_name());
        auto unit = event_synth::make_unit(e);
        core->process_tvu(unit.get());
    }
    return core;
}

float exp_bench_flush_ms(TVX_Exp_Core& core)
{
    const auto start = std::chrono::steady_clock::now();
    core.write_amplitude_lists();
    return ms_since(start);
}

// All three cores are filled before timing starts, so only write_amplitude_lists is measured.
void BM_ExpFlushScales(benchmark::State& state)
{
    Temp_Dir tmp;
    TVX_FS::set_data_root(tmp.path() + "/sites");
    TVX_FS::set_site("bench");
    const std::vector<size_t> sizes = {1000, 3000, 10000};
    std::vector<std::unique_ptr<TVX_Exp_Core>> cores;
    for (const size_t& n : sizes)
        cores.push_back(exp_bench_records(n, "n" + std::to_string(n)));
    // Skips the benchmark unless each core holds exactly as many records as its size.
    for (size_t i = 0; i < sizes.size(); ++i)
        if (cores[i]->amplitude_sequence().size() != sizes[i]) {
            state.SkipWithError("records missing");
            return;
        }
    // The three sizes in turns, the one going first changing every time.
    std::vector<std::vector<float>> ms(sizes.size());
    std::vector<float> r3, r10;
    size_t turn = 0;
    for (auto _ : state) {
        float t[3] = {0, 0, 0};
        for (size_t k = 0; k < sizes.size(); ++k) {
            // The order rotates: turn 0 runs 1000, 3000, 10000; turn 1 runs 3000, 10000, 1000;
            // turn 2 runs 10000, 1000, 3000.
            const size_t i = (turn + k) % sizes.size();
            t[i] = exp_bench_flush_ms(*cores[i]);
        }
        ++turn;
        for (size_t i = 0; i < sizes.size(); ++i)
            ms[i].push_back(t[i]);
        // The ratios are taken per iteration, and their medians are reported, not the ratio of the
        // median times.
        r3.push_back(t[1] / t[0]);
        r10.push_back(t[2] / t[0]);
        // SetIterationTime takes seconds, so the 10,000-record flush in ms is divided by 1000 and
        // is the time the library reports.
        state.SetIterationTime(t[2] / 1000);
    }
    state.counters["flush_1000_ms"] = vu::median(ms[0]);
    state.counters["flush_3000_ms"] = vu::median(ms[1]);
    state.counters["flush_10000_ms"] = vu::median(ms[2]);
    state.counters["ratio_3000"] = vu::median(r3);
    state.counters["ratio_10000"] = vu::median(r10);
    // 10,000 records is 10 times 1,000, so the limit of 12 leaves some room above linear growth.
    state.counters["within_12x"] = state.counters["ratio_10000"] <= 12.0 ? 1 : 0;
}
BENCHMARK(BM_ExpFlushScales)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// --- export core: UDP sample stream -----------------------------------------

constexpr size_t exp_udp_channels = 64;
constexpr uint32_t exp_udp_samples = 4096;

// A datagram socket on 127.0.0.1 drained by a thread until it ends.
class Exp_Udp_Sink {
public:
    // Opens a datagram socket and requests a receive buffer of 8 << 20 = 8,388,608 bytes. It binds
    // to loopback with port 0, so the kernel picks a port, which getsockname reads back into
    // address_. The drain thread polls with a 100 ms timeout, so it sees stop_ within about that
    // time. It counts each successful recv as one datagram.
    Exp_Udp_Sink()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int buffer = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        address_ = a;
        drain_ = std::thread([this] {
            // 1 << 16 = 65,536 bytes holds any IPv4 UDP payload, so no datagram is cut short.
            std::vector<char> buffer(1 << 16);
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0 && ::recv(fd_, buffer.data(), buffer.size(), 0) > 0)
                    ++received_;
            }
        });
    }
    // stop_ is set and the thread joined before close, so the drain thread never polls a closed
    // descriptor.
    ~Exp_Udp_Sink()
    {
        stop_ = true;
        drain_.join();
        ::close(fd_);
    }
    const sockaddr_in& address() const { return address_; }
    // The port is converted from network byte order for the text form.
    std::string host() const { return "127.0.0.1:" + std::to_string(ntohs(address_.sin_port)); }
    long received() const { return received_; }

private:
    int fd_ = -1;
    sockaddr_in address_{};
    std::atomic<bool> stop_{false};
    // Atomic because the drain thread writes it while received() may read it from another thread.
    std::atomic<long> received_{0};
    std::thread drain_;
};

// The reference: the same datagrams built in a buffer on the stack and sent
// with one sendto each.
float exp_udp_plain_ms(const TVX_ACQ_Data& block, const int& fd, const sockaddr_in& to)
{
    const auto start = std::chrono::steady_clock::now();
    char datagram[8 + 4 * exp_udp_channels];
    const uint32_t marker = 65244;
    std::memcpy(datagram, &marker, 4);
    // Sample i is at (block_number * rate + i) / rate seconds. For block 10 at 512 Hz, base is
    // 5120 and sample 0 is at 10.0 s.
    const uint32_t base = static_cast<uint32_t>(block.block_number()) * block.sampling_rate();
    for (uint32_t i = 0; i < block.samples(); ++i) {
        const float t = static_cast<float>(1.0 / block.sampling_rate() * (base + i));
        std::memcpy(datagram + 4, &t, 4);
        for (size_t j = 0; j < exp_udp_channels; ++j)
            std::memcpy(datagram + 8 + 4 * j, &block.analogue_channel(j).values()[i], 4);
        benchmark::DoNotOptimize(
            ::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    }
    return ms_since(start);
}

// Streams a numbered block through a core in send_udp_data mode to the local sink, against the
// plain sendto loop. It also counts the allocations made during one streamed pass.
void BM_ExpUdpAgainstPlainSendto(benchmark::State& state)
{
    event_synth::Block spec;
    spec.rate = exp_bench_rate;
    spec.samples = exp_udp_samples;
    spec.number = 10;
    for (size_t c = 0; c < exp_udp_channels; ++c) {
        event_synth::Block_Channel channel;
        // Channel c's sample i is c + 0.001 * i: channel 3, sample 100 gives 3.1.
        channel.at = [c](size_t i) { return static_cast<float>(c) + 0.001f * static_cast<float>(i); };
        spec.analogue.push_back(channel);
    }
    Exp_Udp_Sink sink;
    TVX_Exp_Core core("exp", "bench_cores");
    auto unit = event_synth::make_unit(
        new TVX_ACQ_Data(event_synth::make_block(spec)),
        {event_synth::conf_object("exp.conf", {"[global]", "mode=send_udp_data", "[send_udp_data]",
                                               "host=" + sink.host()})});
    // This first pass reads the configuration and streams once. Timing starts only if the stream
    // is open and the unit holds no messages.
    core.process_tvu(unit.get());
    if (!core.udp_open() || !unit->messages().empty()) {
        state.SkipWithError("export core did not stream the block");
        return;
    }
    // The configuration object is removed, so each later pass carries the block alone.
    unit->delete_objects("conf");
    const TVX_ACQ_Data& block = *static_cast<TVX_ACQ_Data*>(unit->data());
    // The plain loop sends from its own unbound socket to the sink's address.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Allocations of a whole stream once the core's buffer exists.
    const long before = exp_bench_allocations.load();
    core.process_tvu(unit.get());
    const long per_block = exp_bench_allocations.load() - before;
    in_turns(
        state, {"stream_ms", "plain_ms", "ratio"},
        [&] {
            const auto start = std::chrono::steady_clock::now();
            core.process_tvu(unit.get());
            return ms_since(start);
        },
        [&] { return exp_udp_plain_ms(block, fd, sink.address()); });
    ::close(fd);
    // Turns the time ratio into a rate: a stream taking 1.25 times the plain loop's time gives
    // 0.8.
    state.counters["rate_vs_plain"] = 1.0 / state.counters["ratio"];
    state.counters["allocations_per_block"] = static_cast<double>(per_block);
    // Set to 1 only if both hold: at least 0.8 of the plain rate and zero allocations in the
    // measured pass.
    state.counters["at_least_0_8"] = state.counters["rate_vs_plain"] >= 0.8 && per_block == 0 ? 1 : 0;
    // The number of messages left on the unit after every pass.
    state.counters["messages"] = static_cast<double>(unit->messages().size());
}
BENCHMARK(BM_ExpUdpAgainstPlainSendto)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
