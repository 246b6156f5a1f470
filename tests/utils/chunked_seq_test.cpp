#include "utils/chunked_seq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Seq = Chunked_Seq<int>;
constexpr std::size_t kChunk = Seq::kChunk;

// Every way of reading the sequence gives the reference's elements in order.
void expectSame(const Seq& seq, const std::vector<int>& reference) {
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
// through partition_point, against a vector doing the same: chunks fill,
// split, empty and join along the way.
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

}  // namespace
