/*
 * Exercises three helpers from utils/parallel.h that spread work over threads and rethrow worker
 * failures: parallel_chunks cuts a range into contiguous chunks with a thread each,
 * parallel_blocks hands fixed-size blocks to a bounded set of threads, and parallel_run starts
 * bodies while a caller-given wait function runs on the calling thread. The callbacks run
 * concurrently, so each test records what they saw under a mutex and compares that record
 * afterwards. The failure tests check that an exception surfaces only after the other work has
 * ended, and which exception wins when several are thrown.
 */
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

// One recorded call of the chunk callback: its index and the half-open item range [begin, end);
// the defaulted == lets whole vectors be compared.
struct Chunk {
    unsigned chunk;
    std::size_t begin, end;
    bool operator==(const Chunk&) const = default;
};

// Leftover items go to the earliest chunks, so 10 items in 3 chunks gives sizes 4, 3, 3. A minimum
// of 4 items a chunk fits only two chunks of 5, and a minimum of 11 leaves one.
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
        // seen is sized from the expected chunk count, so at() throws on an unexpected chunk index
        // instead of growing the vector.
        std::vector<Chunk> seen(c.expected.size());
        std::set<std::thread::id> threads;
        const unsigned n = parallel_chunks(c.count, c.chunks, c.least, [&](unsigned k, std::size_t b, std::size_t e) {
            const std::lock_guard lock(mutex);
            seen.at(k) = {k, b, e};
            threads.insert(std::this_thread::get_id());
        });
        EXPECT_EQ(n, c.expected.size()) << c.count << " / " << c.chunks;
        EXPECT_EQ(seen, c.expected) << c.count << " / " << c.chunks;
        // One distinct thread id per chunk means no two chunks shared a thread; the next check
        // shows chunk 0 used the caller's own thread.
        EXPECT_EQ(threads.size(), c.expected.size());
        if (!c.expected.empty()) {
            EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);  // chunk 0 ran here
        }
    }
}

// Chunks 2 and 3 both throw, and "chunk 2" is expected, so the lowest-numbered failure wins rather
// than whichever threw first. Chunk 0 spins until the other three have counted themselves, and
// ended reaching 4 shows every chunk finished.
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

TEST(ParallelBlocks, EveryBlockOnceInItsPlaceWhicheverThreadTakesIt)
{
    struct Case {
        std::size_t count, size;
        unsigned threads;
        std::size_t blocks;
        std::size_t threads_at_most;
    };
    const Case cases[] = {
        {10, 3, 4, 4, 4},       // the last block is short
        {12, 3, 8, 4, 4},       // no more threads than blocks
        {1000, 7, 3, 143, 3},
        {5, 0, 2, 5, 2},        // a size of 0 is taken as 1
        {9, 100, 4, 1, 1},
        {0, 4, 4, 0, 0},
    };
    for (const Case& c : cases) {
        std::mutex mutex;
        // ~0 marks an item no block wrote, so an uncovered item fails the ownership check below.
        std::vector<std::size_t> owner(c.count, ~std::size_t{0});
        std::vector<int> taken(c.blocks, 0);
        std::set<std::thread::id> threads;
        const std::size_t n = parallel_blocks(c.count, c.threads, c.size, [&](std::size_t k, std::size_t b, std::size_t e) {
            const std::lock_guard lock(mutex);
            ++taken.at(k);
            // Mirrors the rule that a size of 0 counts as 1. Block k spans [k*size, min(count,
            // k*size+size)); for 10 items of size 3, block 3 is [9, 10).
            const std::size_t size = std::max<std::size_t>(c.size, 1);
            EXPECT_EQ(b, k * size);
            EXPECT_EQ(e, std::min(c.count, b + size));
            for (std::size_t i = b; i < e; ++i)
                owner.at(i) = k;
            threads.insert(std::this_thread::get_id());
        });
        EXPECT_EQ(n, c.blocks) << c.count << " / " << c.size;
        EXPECT_EQ(taken, std::vector<int>(c.blocks, 1)) << c.count << " / " << c.size;
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(owner[i], i / std::max<std::size_t>(c.size, 1)) << i;
        // Only an upper bound is checked, because one fast thread may take every block; 8 threads
        // on 4 blocks allow at most 4.
        EXPECT_LE(threads.size(), c.threads_at_most);
    }
}

// Block 50 of 100 throws, yet done reaching 99 shows every other block ran before the exception
// reached the caller.
TEST(ParallelBlocks, AFailingBlockIsThrownAfterTheOthersAreDone)
{
    std::atomic<int> done{0};
    try {
        parallel_blocks(100, 4, 1, [&](std::size_t k, std::size_t, std::size_t) {
            if (k == 50)
                throw std::runtime_error("block 50");
            ++done;
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "block 50");
    }
    EXPECT_EQ(done.load(), 99);
}

// wait runs on the calling thread, once, with a predicate telling whether bodies are still
// running. Every body blocks until wait sets release, so running() is true at its first call;
// bodies 1 and 2 then throw and "body 1" is expected.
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
                // The deadline keeps a body from spinning forever if release is never set.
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
