// Checks the vehicle files' float text against the C library: every finite
// float, all 2^32 bit patterns but the NaNs and infinities, written by
// Convert::append_float as "%.Pg" and by snprintf, compared byte for byte.
// The unit tests sample; this walks them all, which takes minutes.
//
//   tvx_float_text_check [--threads N] [precision ...]
//
// The precision defaults to 6, the one the vehicle files use.  Prints one
// line per precision, pass or fail with the first floats that differ, and
// exits 0 when every float of every precision matched, 1 when one did not,
// 2 for bad arguments.

#include "utils/convert.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bit patterns a thread takes at a time: small enough that the threads end
// together, large enough that taking them costs nothing.
constexpr std::uint64_t kSlice = std::uint64_t{1} << 20;
constexpr std::uint64_t kPatterns = std::uint64_t{1} << 32;
// Differences kept for the report; the rest are only counted.
constexpr std::size_t kShown = 5;

struct Difference {
    std::uint32_t bits;
    std::string ours, printf;
};

struct Result {
    std::uint64_t checked = 0, differing = 0;
    std::vector<Difference> first;  // the lowest bit patterns that differ
};

Result check(unsigned precision, unsigned threads)
{
    std::atomic<std::uint64_t> next{0};
    std::mutex mutex;
    Result result;
    const auto work = [&] {
        std::uint64_t checked = 0, differing = 0;
        std::vector<Difference> first;
        std::string ours;
        char theirs[64];
        for (std::uint64_t begin; (begin = next.fetch_add(kSlice)) < kPatterns;) {
            for (std::uint64_t b = begin; b < begin + kSlice; ++b) {
                const auto bits = static_cast<std::uint32_t>(b);
                float value;
                std::memcpy(&value, &bits, sizeof value);
                if (!std::isfinite(value))
                    continue;
                ++checked;
                ours.clear();
                Convert::append_float(ours, value, precision);
                const int n = std::snprintf(theirs, sizeof theirs, "%.*g", static_cast<int>(precision),
                                            static_cast<double>(value));
                if (n >= 0 && ours.size() == static_cast<std::size_t>(n) &&
                    std::memcmp(ours.data(), theirs, ours.size()) == 0)
                    continue;
                ++differing;
                if (first.size() < kShown)
                    first.push_back({bits, ours, theirs});
            }
        }
        const std::lock_guard<std::mutex> lock(mutex);
        result.checked += checked;
        result.differing += differing;
        result.first.insert(result.first.end(), first.begin(), first.end());
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    std::sort(result.first.begin(), result.first.end(),
              [](const Difference& a, const Difference& b) { return a.bits < b.bits; });
    if (result.first.size() > kShown)
        result.first.resize(kShown);
    return result;
}

int usage()
{
    std::fprintf(stderr, "usage: tvx_float_text_check [--threads N] [precision ...]  (precisions 0 to 17)\n");
    return 2;
}

bool read_number(const char* text, unsigned max, unsigned& out)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || text[0] == '-' || value > max)
        return false;
    out = static_cast<unsigned>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned> precisions;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned value = 0;
        if (arg == "--threads") {
            if (++i == argc || !read_number(argv[i], 1024, value) || value == 0)
                return usage();
            threads = value;
        } else if (read_number(argv[i], 17, value)) {
            precisions.push_back(value);
        } else {
            return usage();
        }
    }
    if (precisions.empty())
        precisions.push_back(6);

    bool all = true;
    for (const unsigned precision : precisions) {
        const auto start = std::chrono::steady_clock::now();
        const Result r = check(precision, threads);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.differing == 0) {
            std::printf("PASS precision %u: all %" PRIu64
                        " finite floats written as snprintf \"%%.%ug\" writes them (%.0f s, %u threads)\n",
                        precision, r.checked, precision, seconds, threads);
            continue;
        }
        all = false;
        std::printf("FAIL precision %u: %" PRIu64 " of %" PRIu64
                    " finite floats differ from snprintf \"%%.%ug\" (%.0f s, %u threads)\n",
                    precision, r.differing, r.checked, precision, seconds, threads);
        for (const Difference& d : r.first) {
            float value;
            std::memcpy(&value, &d.bits, sizeof value);
            std::printf("  bits 0x%08" PRIx32 " (%.9g): \"%s\", snprintf \"%s\"\n", d.bits,
                        static_cast<double>(value), d.ours.c_str(), d.printf.c_str());
        }
    }
    return all ? 0 : 1;
}
