// The per-vehicle time work and the interval and event operations, each
// beside a reference measured in the same run: the timestamp transform
// against a fresh cipher context per call (the library's plain road), the
// calendar conversions against the C library's timegm and gmtime_r, on one
// thread and on eight, and the set and event operations at three sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <numeric>
#include <random>
#include <vector>

#include <openssl/evp.h>

#include "tvx/events/tvx_event.h"
#include "utils/convert.h"
#include "utils/intervals.h"
#include "utils/timestamp_transform.h"

namespace {

// --- timestamp transform ------------------------------------------------------

void BM_EncryptTimestamp(benchmark::State& state)
{
    // Each thread starts one second apart, so the eight-thread run does not transform identical
    // values. Each result is fed back as the next input, so every call depends on the one before.
    Timestamp t(1273149045 + state.thread_index(), 123000);
    for (auto _ : state) {
        t = encrypt_timestamp(t);
        benchmark::DoNotOptimize(t);
    }
    // One item is one call of the transform, so the rate compares directly with the fresh-context
    // reference below.
    state.SetItemsProcessed(state.iterations());
}

// Reference: the cipher looked up and a context made for every block.
void BM_EncryptFreshContext(benchmark::State& state)
{
    // The key and block are fixed. Only the per-call lookup, context setup and one 8-byte block
    // differ from the library's transform.
    const std::array<uint8_t, 16> key = {0x3e, 0x8b, 0x07, 0xa1, 0xd2, 0xc9, 0x6f, 0x54,
                                         0xb0, 0xe7, 0x18, 0x3c, 0x5a, 0x2d, 0x9f, 0x60};
    std::array<uint8_t, 16> block = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        // Allocation, cipher lookup, initialisation and free all sit inside the timed loop. That
        // per-block setup is what the reference measures.
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_CipherInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key.data(), nullptr, 1);
        // With padding off, 8 bytes in give exactly 8 bytes out, so no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        // The block is encrypted in place, so each round works on the previous ciphertext, as the
        // chained transform above does.
        EVP_CipherUpdate(ctx, block.data(), &len, block.data(), 8);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations());
}

// --- calendar conversions -----------------------------------------------------

void BM_MakeTime(benchmark::State& state)
{
    // Starting from the thread index and stepping by one walks every field. For example, k = 1
    // gives 2001, month 2, day 2, 01:01:01. Days stop at 28, so every date is valid in every
    // month.
    unsigned k = static_cast<unsigned>(state.thread_index());
    for (auto _ : state) {
        ++k;
        benchmark::DoNotOptimize(Convert::make_time(2000 + k % 40, 1 + k % 12, 1 + k % 28, k % 24, k % 60, k % 60));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Timegm(benchmark::State& state)
{
    unsigned k = static_cast<unsigned>(state.thread_index());
    for (auto _ : state) {
        ++k;
        // Zero-initialised, so any field not set below holds 0.
        struct tm t = {};
        // These are the same dates as in the test above: the year is counted from 1900 (100 + k %
        // 40) and the month from 0 (k % 12 for 1 + k % 12).
        t.tm_year = static_cast<int>(100 + k % 40);
        t.tm_mon = static_cast<int>(k % 12);
        t.tm_mday = static_cast<int>(1 + k % 28);
        t.tm_hour = static_cast<int>(k % 24);
        t.tm_min = static_cast<int>(k % 60);
        t.tm_sec = static_cast<int>(k % 60);
        benchmark::DoNotOptimize(timegm(&t));
    }
    state.SetItemsProcessed(state.iterations());
}

// Both breakdown tests share this loop. Stepping by 86401 s, one day plus one second, puts each
// call on a new date and a different second of the day.
template <typename Breakdown>
void breakdowns(benchmark::State& state, Breakdown breakdown)
{
    time_t t = 1273149045 + state.thread_index();
    struct tm out;
    for (auto _ : state) {
        t += 86401;
        benchmark::DoNotOptimize(breakdown(t, out));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Gmtime(benchmark::State& state)
{
    // Taking the address makes this lambda return a pointer, as the gmtime_r one does.
    breakdowns(state, [](const time_t& t, struct tm& out) { return &Convert::gmtime(t, out); });
}

void BM_GmtimeR(benchmark::State& state)
{
    breakdowns(state, [](const time_t& t, struct tm& out) { return gmtime_r(&t, &out); });
}

// --- interval sets ------------------------------------------------------------

// n pulses 10 apart, 3 long, inserted in random order.
std::vector<Intrvl<float>> pulses(int64_t n)
{
    // Interval i runs from i*10 to i*10+3; for example, n = 3 gives [0,3], [10,13], [20,23]. They
    // are disjoint, and the fixed seed gives every run the same order.
    std::vector<Intrvl<float>> out;
    for (int64_t i = 0; i < n; ++i)
        out.emplace_back(static_cast<float>(i * 10), static_cast<float>(i * 10 + 3));
    std::shuffle(out.begin(), out.end(), std::mt19937(5));
    return out;
}

void insert_all(benchmark::State& state, const std::vector<Intrvl<float>>& in)
{
    for (auto _ : state) {
        // A new set for each iteration, so every insert sequence starts from empty.
        Intervals<float> set;
        for (const auto& i : in)
            set.insert(i);
        benchmark::DoNotOptimize(set.size());
    }
    // One item is one interval inserted.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntervalsInsertShuffled(benchmark::State& state) { insert_all(state, pulses(state.range(0))); }

// Reference: the same intervals arriving in order, each a push_back.
void BM_IntervalsInsertInOrder(benchmark::State& state)
{
    auto in = pulses(state.range(0));
    std::sort(in.begin(), in.end(), [](const auto& a, const auto& b) { return a.l() < b.l(); });
    insert_all(state, in);
}

void BM_IntervalsGapsAndRemoval(benchmark::State& state)
{
    // The set is built once, outside the timed loop.
    const auto in = pulses(state.range(0));
    Intervals<float> set;
    for (const auto& i : in)
        set.insert(i);
    for (auto _ : state) {
        // Each iteration works on a copy, so removals never accumulate. The copy's cost is part of
        // the time.
        Intervals<float> copy(set);
        benchmark::DoNotOptimize(copy.gaps().size());
        // Every second pulse loses a piece from its middle; for example, k = 2 removes [21,22]
        // from within [20,23].
        for (int64_t k = 0; k < state.range(0); k += 2)
            copy -= Intrvl<float>(static_cast<float>(k * 10 + 1), static_cast<float>(k * 10 + 2));
        benchmark::DoNotOptimize(copy.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// --- event combination --------------------------------------------------------

// An event of n time entries, one every 10 samples at 100 Hz, starting
// `start_entry` entries after a fixed time.
TVX_Event timed_event(int64_t n, int64_t start_entry)
{
    // Entry i sits at sample i*10, time t0 + (start_entry + i)/10 s.
    TVX_ACQ_Data data(100, 1, 1, static_cast<uint32_t>(n * 10), 1);
    TVX_ACQ_Data::Time_Map times;
    const Timestamp t0(1400000000, 0);
    for (int64_t i = 0; i < n; ++i) {
        Timestamp t = t0;
        t += Timestamp((start_entry + i) / 10.0);
        times[static_cast<unsigned>(i * 10)] = {t, -3600};
    }
    data.set_timestamps(times);
    TVX_Event e(data);
    // The event's own timestamp is its first entry's time.
    e.set_timestamp(times.begin()->second.first);
    return e;
}

void BM_EventCombine(benchmark::State& state)
{
    const TVX_Event a = timed_event(state.range(0), 0);
    // With n = 1000, a spans t0 to t0+99.9 s and b spans t0+50 s to t0+149.9 s, so the two overlap
    // by half.
    const TVX_Event b = timed_event(state.range(0), state.range(0) / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(a.combine(b).first.acq_data.samples());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Reference: copying the two events, which every combination does.
void BM_EventCopyBoth(benchmark::State& state)
{
    const TVX_Event a = timed_event(state.range(0), 0);
    const TVX_Event b = timed_event(state.range(0), state.range(0) / 2);
    for (auto _ : state) {
        TVX_Event x(a), y(b);
        benchmark::DoNotOptimize(x.acq_data.samples() + y.acq_data.samples());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Real time is used, so the eight-thread runs show wall-clock throughput under contention.
BENCHMARK(BM_EncryptTimestamp)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_EncryptFreshContext)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MakeTime)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Timegm)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Gmtime)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GmtimeR)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_IntervalsInsertShuffled)->Arg(1000)->Arg(4000)->Arg(16000);
BENCHMARK(BM_IntervalsInsertInOrder)->Arg(1000)->Arg(4000)->Arg(16000);
BENCHMARK(BM_IntervalsGapsAndRemoval)->Arg(1000)->Arg(4000)->Arg(16000);
// Milliseconds, since these runs are far longer per iteration than the others.
BENCHMARK(BM_EventCombine)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventCopyBoth)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
