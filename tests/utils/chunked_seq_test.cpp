#include "utils/chunked_seq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Seq = Chunked_Seq<int>;
constexpr std::size_t kChunk = Seq::kChunk;
// Chunks of eight: a walk of a few thousand steps fills, splits, empties
// and joins hundreds of them.
using SmallSeq = Chunked_Seq<int, 8>;

// Every way of reading the sequence gives the reference's elements in order.
template <class S>
void expectSame(const S& seq, const std::vector<int>& reference) {
    ASSERT_EQ(seq.size(), reference.size());
    EXPECT_EQ(seq.empty(), reference.empty());
    EXPECT_EQ(seq.to_vector(), reference);
    EXPECT_EQ(std::vector<int>(seq.begin(), seq.end()), reference);
    for (std::size_t i = 0; i < reference.size(); i += 97) ASSERT_EQ(seq[i], reference[i]) << i;
    if (!reference.empty()) {
        EXPECT_EQ(seq.front(), reference.front());
        EXPECT_EQ(seq.back(), reference.back());
    }
    std::vector<int> ranged;
    seq.for_range(reference.size() / 3, reference.size(), [&](std::size_t i, int v) {
        EXPECT_EQ(i, reference.size() / 3 + ranged.size());
        ranged.push_back(v);
    });
    EXPECT_EQ(ranged, std::vector<int>(reference.begin() + static_cast<std::ptrdiff_t>(reference.size() / 3),
                                       reference.end()));
}

// Insertions and erasures at random places, a sorted sequence kept sorted
// through partition_point, against a vector doing the same, in full-size
// chunks (the walk that drives small chunks through every change is below).
TEST(ChunkedSeq, FollowsAVectorThroughInsertionsAndErasuresAnywhere) {
    std::mt19937 random(3);
    std::vector<int> values(5 * kChunk + 17);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(2 * i);
    std::vector<int> reference = values;
    Seq seq(std::move(values));
    expectSame(seq, reference);
    for (int round = 0; round < 6000; ++round) {
        if (round % 3 != 0 || reference.empty()) {
            const int value = static_cast<int>(random() % (4 * reference.size() + 4));
            const std::size_t at = seq.partition_point([&](int v) { return v < value; });
            ASSERT_EQ(at, static_cast<std::size_t>(std::lower_bound(reference.begin(), reference.end(), value) -
                                                   reference.begin()));
            seq.insert(at, value);
            reference.insert(reference.begin() + static_cast<std::ptrdiff_t>(at), value);
        } else {
            const std::size_t at = random() % reference.size();
            seq.erase(at);
            reference.erase(reference.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (round % 500 == 0) expectSame(seq, reference);
    }
    expectSame(seq, reference);
    // Taken out down to nothing, from the front, and filled again at the end.
    while (!reference.empty()) {
        seq.erase(0);
        reference.erase(reference.begin());
    }
    expectSame(seq, reference);
    for (int i = 0; i < static_cast<int>(3 * kChunk); ++i) {
        seq.insert(seq.size(), i);
        reference.push_back(i);
    }
    expectSame(seq, reference);
}

TEST(ChunkedSeq, ReadsStopsAndFillsInPlace) {
    Seq seq;
    expectSame(seq, {});
    EXPECT_EQ(seq.partition_point([](int) { return true; }), 0u);
    seq.insert(0, 7);
    expectSame(seq, {7});

    // Filled in place over separate ranges, as threads fill it.
    seq.resize_fresh(2 * kChunk + 5);
    const std::size_t half = seq.size() / 2;
    seq.for_range(0, half, [](std::size_t i, int& v) { v = static_cast<int>(i); });
    seq.for_range(half, seq.size(), [](std::size_t i, int& v) { v = static_cast<int>(i); });
    std::vector<int> reference(2 * kChunk + 5);
    for (std::size_t i = 0; i < reference.size(); ++i) reference[i] = static_cast<int>(i);
    expectSame(seq, reference);

    // for_from ends where its function says, across chunk ends.
    std::vector<int> seen;
    seq.for_from(kChunk - 2, [&](std::size_t, int v) {
        seen.push_back(v);
        return v < static_cast<int>(kChunk + 1);
    });
    EXPECT_EQ(seen, (std::vector<int>{static_cast<int>(kChunk - 2), static_cast<int>(kChunk - 1),
                                      static_cast<int>(kChunk), static_cast<int>(kChunk + 1)}));
    seen.clear();
    seq.for_from(seq.size(), [&](std::size_t, int v) {
        seen.push_back(v);
        return true;
    });
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(seq.partition_point([](int v) { return v < 5; }), 5u);
    EXPECT_EQ(seq.partition_point([](int) { return true; }), seq.size());

    seq.clear();
    expectSame(seq, {});
}

// What an insertion or erasure did to the chunks, read off their sizes
// before and after it.
struct ChunkChanges {
    int splits = 0, empties = 0, joins = 0;
};

// A walk that grows the sequence, shrinks it almost to nothing and grows it
// again, inserting and erasing anywhere, against a vector: chunks split when
// they pass twice their size, go when they empty and join a small right
// neighbour, in the middle of the sequence as well as at its ends.  Every
// chunk holds between one and twice the chunk size throughout.
TEST(ChunkedSeq, ChunksSplitEmptyAndJoinMidSequence) {
    constexpr std::size_t k = SmallSeq::kChunk;
    std::mt19937 random(5);
    SmallSeq seq;
    std::vector<int> reference;
    // Changes to a chunk with neighbours on both sides, and to the first or
    // last chunk of several.
    ChunkChanges mid, ends;
    const auto inTheMiddle = [](std::size_t c, std::size_t chunks) { return c > 0 && c + 1 < chunks; };
    const auto atAnEnd = [](std::size_t c, std::size_t chunks) {
        return chunks > 1 && (c == 0 || c + 1 == chunks);
    };
    // The chunk that holds index i, by the sizes.
    const auto chunkOf = [](const std::vector<std::size_t>& sizes, std::size_t i) {
        std::size_t c = 0;
        while (i >= sizes[c]) i -= sizes[c++];
        return c;
    };
    // An insertion, or an erasure at `eraseAt` (random when past the end).
    const auto step = [&](bool grow, std::size_t eraseAt = SIZE_MAX) {
        const std::vector<std::size_t> before = seq.chunk_sizes();
        if (grow || reference.empty()) {
            const std::size_t at = random() % (reference.size() + 1);
            const int value = static_cast<int>(random() % 100000);
            const std::size_t c = reference.empty() ? 0 : at == reference.size() ? before.size() - 1 : chunkOf(before, at);
            seq.insert(at, value);
            reference.insert(reference.begin() + static_cast<std::ptrdiff_t>(at), value);
            const std::vector<std::size_t> after = seq.chunk_sizes();
            if (!before.empty() && before[c] == 2 * k) {
                // Halved: the chunk and a new one right of it.
                ASSERT_EQ(after.size(), before.size() + 1);
                EXPECT_EQ(after[c] + after[c + 1], 2 * k + 1);
                if (inTheMiddle(c, before.size())) ++mid.splits;
                if (atAnEnd(c, before.size())) ++ends.splits;
            } else {
                ASSERT_EQ(after.size(), std::max<std::size_t>(before.size(), 1));
            }
        } else {
            const std::size_t at = eraseAt < reference.size() ? eraseAt : random() % reference.size();
            const std::size_t c = chunkOf(before, at);
            seq.erase(at);
            reference.erase(reference.begin() + static_cast<std::ptrdiff_t>(at));
            const std::vector<std::size_t> after = seq.chunk_sizes();
            if (before[c] == 1) {
                ASSERT_EQ(after.size(), before.size() - 1);
                if (inTheMiddle(c, before.size())) ++mid.empties;
                if (atAnEnd(c, before.size())) ++ends.empties;
            } else if (c + 1 < before.size() && before[c] - 1 + before[c + 1] <= k) {
                ASSERT_EQ(after.size(), before.size() - 1);
                EXPECT_EQ(after[c], before[c] - 1 + before[c + 1]);
                if (inTheMiddle(c, before.size())) ++mid.joins;
                if (atAnEnd(c, before.size())) ++ends.joins;
            } else {
                ASSERT_EQ(after.size(), before.size());
            }
        }
        for (const std::size_t size : seq.chunk_sizes()) {
            ASSERT_GE(size, 1u);
            ASSERT_LE(size, 2 * k);
        }
    };
    // Now and then a chunk is taken out from its front to its last element:
    // one in the middle or the first, which a right neighbour too big to
    // join lets empty, or the last, which has no neighbour to join.
    const auto drain = [&](const std::vector<std::size_t>& sizes, std::size_t c) {
        const std::size_t start = std::accumulate(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(c),
                                                  std::size_t{0});
        for (std::size_t left = sizes[c]; left > 0; --left) {
            step(false, start);
            if (testing::Test::HasFatalFailure()) return;
        }
    };
    const auto drainOne = [&] {
        const std::vector<std::size_t> sizes = seq.chunk_sizes();
        for (std::size_t c = 1 + random() % 4; c + 1 < sizes.size(); ++c) {
            if (sizes[c + 1] <= k) continue;
            drain(sizes, c);
            return;
        }
    };
    const auto drainAnEnd = [&](bool first) {
        const std::vector<std::size_t> sizes = seq.chunk_sizes();
        if (sizes.size() < 2) return;
        if (!first)
            drain(sizes, sizes.size() - 1);
        else if (sizes[1] > k)
            drain(sizes, 0);
    };
    for (int round = 0; round < 3000; ++round) {
        step(random() % 4 != 0);
        if (round % 100 == 99) drainOne();
        ASSERT_FALSE(testing::Test::HasFatalFailure());
    }
    expectSame(seq, reference);
    EXPECT_GT(seq.chunk_sizes().size(), 100u);
    for (int round = 0; reference.size() > 3; ++round) {
        step(random() % 4 == 0);
        if (round % 100 == 99) drainOne();
        if (round % 100 == 49) drainAnEnd(round % 200 == 49);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
    }
    expectSame(seq, reference);
    for (int round = 0; round < 1000; ++round) {
        step(random() % 3 != 0);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
    }
    expectSame(seq, reference);
    EXPECT_GT(mid.splits, 50);
    EXPECT_GT(mid.empties, 20);
    EXPECT_GT(mid.joins, 50);
    EXPECT_GT(ends.splits, 10);
    EXPECT_GT(ends.empties, 8);
    EXPECT_GT(ends.joins, 2);
}

// A sequence made in place, its chunks on separate threads as the list
// fills its rows, reads as the elements made, in chunks of the full size;
// one whose making throws stands empty, not half made.
TEST(ChunkedSeq, GeneratedInPlaceOnSeparateThreads) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, kChunk, 3 * kChunk + 7}) {
        SCOPED_TRACE(n);
        Seq seq;
        seq.insert(0, -1);
        std::vector<int> made(Seq::chunks_for(n), 0);
        seq.generate(
            n, [](std::size_t i) { return static_cast<int>(3 * i); },
            [&](std::size_t count, const auto& fill) {
                std::vector<std::thread> threads;
                for (std::size_t c = 0; c < count; ++c) threads.emplace_back([&, c] {
                    fill(c);
                    made[c] = 1;
                });
                for (std::thread& t : threads) t.join();
            });
        std::vector<int> reference(n);
        for (std::size_t i = 0; i < n; ++i) reference[i] = static_cast<int>(3 * i);
        expectSame(seq, reference);
        EXPECT_EQ(std::count(made.begin(), made.end(), 1), static_cast<long>(Seq::chunks_for(n)));
        std::vector<std::size_t> sizes(Seq::chunks_for(n), kChunk);
        if (n % kChunk != 0) sizes.back() = n % kChunk;
        EXPECT_EQ(seq.chunk_sizes(), sizes);
        // Changed afterwards as any other.
        seq.insert(seq.size() / 2, 1);
        reference.insert(reference.begin() + static_cast<std::ptrdiff_t>(reference.size() / 2), 1);
        expectSame(seq, reference);
    }
    SmallSeq small;
    small.generate(20, [](std::size_t i) { return static_cast<int>(i); });
    expectSame(small, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    EXPECT_EQ(small.chunk_sizes(), (std::vector<std::size_t>{8, 8, 4}));
    EXPECT_THROW(small.generate(20,
                                [](std::size_t i) {
                                    if (i == 13) throw std::runtime_error("no");
                                    return static_cast<int>(i);
                                }),
                 std::runtime_error);
    expectSame(small, {});
    EXPECT_TRUE(small.chunk_sizes().empty());
}

}  // namespace
