#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "utils/parallel.h"

namespace parallel_test {

namespace {

struct Chunk {
    unsigned chunk;
    std::size_t begin, end;
    bool operator==(const Chunk&) const = default;
};

TEST(ParallelChunks, ChunksCoverTheItemsInOrderOnThreadsOfTheirOwn)
{
    struct Case {
        std::size_t count;
        unsigned chunks;
        std::size_t least;
        std::vector<Chunk> expected;
    };
    const Case cases[] = {
        {10, 3, 1, {{0, 0, 4}, {1, 4, 7}, {2, 7, 10}}},
        {10, 3, 4, {{0, 0, 5}, {1, 5, 10}}},          // at least 4 a chunk: two
        {10, 3, 11, {{0, 0, 10}}},                     // too few for a second
        {2, 8, 0, {{0, 0, 1}, {1, 1, 2}}},             // not more chunks than items
        {7, 0, 1, {{0, 0, 7}}},                        // no tasks asked: one chunk
        {0, 4, 1, {}},
    };
    for (const Case& c : cases) {
        std::mutex mutex;
        std::vector<Chunk> seen(c.expected.size());
        std::set<std::thread::id> threads;
        const unsigned n = parallel_chunks(c.count, c.chunks, c.least, [&](unsigned k, std::size_t b, std::size_t e) {
            const std::lock_guard lock(mutex);
            seen.at(k) = {k, b, e};
            threads.insert(std::this_thread::get_id());
        });
        EXPECT_EQ(n, c.expected.size()) << c.count << " / " << c.chunks;
        EXPECT_EQ(seen, c.expected) << c.count << " / " << c.chunks;
        EXPECT_EQ(threads.size(), c.expected.size());
        if (!c.expected.empty()) {
            EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);  // chunk 0 ran here
        }
    }
}

TEST(ParallelChunks, TheFirstFailingChunksExceptionIsThrownOnceAllHaveEnded)
{
    std::atomic<int> ended{0};
    try {
        parallel_chunks(400, 4, 1, [&](unsigned k, std::size_t, std::size_t) {
            if (k == 0)  // the calling thread's own chunk waits for the others
                while (ended.load() < 3)
                    std::this_thread::yield();
            ++ended;
            if (k >= 2)
                throw std::runtime_error("chunk " + std::to_string(k));
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "chunk 2");
    }
    EXPECT_EQ(ended.load(), 4);
}

TEST(ParallelRun, WithAWaitEveryBodyRunsOffTheCallingThreadWhileItWaits)
{
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::set<unsigned> ran;
    std::atomic<bool> release{false};
    int waits = 0;
    bool sawRunning = false;
    try {
        parallel_run(
            3,
            [&](unsigned k) {
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    EXPECT_NE(std::this_thread::get_id(), caller);
                    ran.insert(k);
                }
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!release.load() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                if (k > 0)
                    throw std::runtime_error("body " + std::to_string(k));
            },
            [&](const std::function<bool()>& running) {
                ++waits;
                sawRunning = running();
                release = true;
                while (running())
                    std::this_thread::yield();
            });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "body 1");
    }
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(sawRunning);
    EXPECT_EQ(ran, (std::set<unsigned>{0, 1, 2}));
}

}  // namespace

}  // namespace parallel_test
