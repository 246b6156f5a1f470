// The loader's merge of the files read: each key once, from the file of the
// lowest rank, whatever the order of the files and of their vehicles, on any
// number of threads and ranges of keys.
#include "src/tolvex_d_load_merge.h"

#include "tests/src/vehicle_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvex_d_load_merge_test {

namespace {

// A vehicle by its time in milliseconds past a midnight, a few microseconds
// more, its lane and the tag that names it (its one spacing).
struct Veh {
    int64_t ms;
    int32_t usec;
    int32_t lane;
    float tag;
};

struct File {
    std::size_t rank;
    std::vector<Veh> vehicles;
};

constexpr int32_t kMidnight = 1577836800;

TVX_Vehicle make(const Veh& v) {
    return tolvex_d_test::test_vehicle(kMidnight + static_cast<int32_t>(v.ms / 1000),
                                       static_cast<int32_t>(v.ms % 1000) * 1000 + v.usec, v.lane, {v.tag});
}

std::vector<Tolvex_D_File_Read> read(const std::vector<File>& files) {
    std::vector<Tolvex_D_File_Read> out;
    for (const File& f : files) {
        std::vector<TVX_Vehicle> vehicles;
        for (const Veh& v : f.vehicles) vehicles.push_back(make(v));
        out.emplace_back(f.rank, std::move(vehicles));
    }
    return out;
}

std::vector<float> tags(const std::vector<TVX_Vehicle>& vehicles) {
    std::vector<float> out;
    for (const TVX_Vehicle& v : vehicles) out.push_back(v.spacings.at(0));
    return out;
}

struct Case {
    std::string name;
    std::vector<File> files;  // in the order the tasks hand them over
    std::vector<float> kept;  // tags, in key order
};

const std::vector<Case> kCases = {
    {"no files", {}, {}},
    {"only empty files", {{0, {}}, {1, {}}, {2, {}}}, {}},
    {"empty files among others", {{2, {}}, {0, {{5, 0, 0, 1}}}, {1, {}}}, {1}},
    {"one vehicle", {{0, {{7, 0, 1, 1}}}}, {1}},
    {"the earlier-dealt file wins whatever order the tasks give them in",
     {{1, {{1, 0, 0, 10}, {2, 0, 0, 11}}}, {3, {{2, 0, 0, 30}, {3, 0, 0, 31}}}, {0, {{2, 0, 0, 0}, {4, 0, 0, 1}}},
      {2, {{1, 0, 0, 20}, {3, 0, 0, 21}, {4, 0, 0, 22}}}},
     {10, 0, 21, 1}},
    {"one key in every file", {{4, {{9, 0, 0, 4}}}, {2, {{9, 1, 0, 2}}}, {3, {{9, 2, 0, 3}}}, {0, {{9, 3, 0, 0}}}}, {0}},
    {"twice in a file below a millisecond: the first of the file",
     {{0, {{1, 100, 0, 1}, {1, 900, 0, 2}, {2, 0, 0, 3}}}},
     {1, 3}},
    {"twice in an unsorted file: the first of the file",
     {{0, {{3, 0, 0, 1}, {1, 0, 0, 2}, {3, 500, 0, 3}, {1, 0, 0, 4}, {2, 0, 0, 5}}}},
     {2, 5, 1}},
    {"an unsorted file under a sorted one of a later rank",
     {{1, {{1, 0, 0, 10}, {2, 0, 0, 11}, {3, 0, 0, 12}}}, {0, {{3, 0, 0, 1}, {2, 0, 1, 2}, {2, 0, 0, 3}}}},
     {10, 3, 2, 1}},
    {"lanes of one time in lane order", {{0, {{5, 0, 1, 1}, {5, 0, 0, 2}, {5, 0, 2, 3}}}}, {2, 1, 3}},
    {"days apart, newest dealt first",
     {{0, {{86400000 * 2, 0, 0, 3}}}, {1, {{86400000, 0, 0, 2}, {86400001, 0, 0, 2.5f}}}, {2, {{0, 0, 0, 1}}}},
     {1, 2, 2.5f, 3}},
};

TEST(LoadMerge, EachKeyOnceFromTheLowestRankInKeyOrderOnAnyNumberOfThreads) {
    for (const Case& c : kCases) {
        for (const unsigned threads : {1u, 2u, 3u, 8u, 17u}) {
            SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads");
            EXPECT_EQ(tags(tolvex_d_merge_files(read(c.files), threads)), c.kept);
        }
    }
}

// Many files sharing keys in every way, each in an order of its own, merged
// over as many ranges as the threads make, against a map filled file by file
// in rank order.
TEST(LoadMerge, OverlappingShuffledFilesMatchAMapFilledInRankOrder) {
    std::mt19937 rng(5);
    std::vector<File> files(12);
    for (std::size_t f = 0; f < files.size(); ++f) {
        files[f].rank = (f * 7) % files.size();
        const int count = f == 5 ? 0 : 50 + static_cast<int>(rng() % 400);
        for (int i = 0; i < count; ++i) {
            // Few distinct keys: most of them in several files, some twice in one.
            const auto ms = static_cast<int64_t>(rng() % 900) * (f % 3 == 0 ? 1 : 1000);
            files[f].vehicles.push_back(
                {ms, static_cast<int32_t>(rng() % 1000), static_cast<int32_t>(rng() % 3),
                 static_cast<float>(1000 * f + static_cast<std::size_t>(i))});
        }
        if (f % 2 == 0)
            std::sort(files[f].vehicles.begin(), files[f].vehicles.end(),
                      [](const Veh& a, const Veh& b) { return std::pair(a.ms, a.lane) < std::pair(b.ms, b.lane); });
    }
    std::vector<const File*> byRank;
    for (const File& f : files) byRank.push_back(&f);
    std::sort(byRank.begin(), byRank.end(), [](const File* a, const File* b) { return a->rank < b->rank; });
    std::map<std::pair<int64_t, int32_t>, float> expected;
    for (const File* f : byRank)
        for (const Veh& v : f->vehicles) expected.try_emplace({v.ms, v.lane}, v.tag);
    std::vector<float> expectedTags;
    for (const auto& [key, tag] : expected) expectedTags.push_back(tag);
    ASSERT_GT(expected.size(), 1000u);

    for (const unsigned threads : {1u, 2u, 4u, 7u, 16u, 64u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const auto merged = tolvex_d_merge_files(read(files), threads);
        EXPECT_EQ(tags(merged), expectedTags);
        EXPECT_TRUE(std::is_sorted(merged.begin(), merged.end()));
    }
}

TEST(LoadMerge, SplittersAreAscendingAndShareTheKeysOut) {
    const auto keysOf = [](const std::vector<Tolvex_D_File_Read>& files) {
        std::vector<Tolvex_D_File_Read::Key> all;
        for (const auto& f : files) all.insert(all.end(), f.keys.begin(), f.keys.end());
        std::sort(all.begin(), all.end());
        return all;
    };
    // A hundred days of 500 vehicles in files of unequal sizes: 8 parts of
    // about an eighth each.
    std::vector<File> days;
    for (std::size_t d = 0; d < 100; ++d) {
        File f{d, {}};
        for (int i = 0; i < (d % 3 == 0 ? 1000 : 250); ++i)
            f.vehicles.push_back({static_cast<int64_t>(86400000 * d + 100 * static_cast<std::size_t>(i)), 0, 0, 0});
        days.push_back(f);
    }
    const auto files = read(days);
    const auto all = keysOf(files);
    const auto splitters = tolvex_d_splitters(files, 8);
    ASSERT_EQ(splitters.size(), 7u);
    std::size_t from = 0;
    for (std::size_t p = 0; p <= splitters.size(); ++p) {
        const std::size_t to = p < splitters.size()
                                   ? static_cast<std::size_t>(std::lower_bound(all.begin(), all.end(), splitters[p]) -
                                                              all.begin())
                                   : all.size();
        EXPECT_GT(to - from, all.size() / 8 * 3 / 4) << "part " << p;
        EXPECT_LT(to - from, all.size() / 8 * 5 / 4) << "part " << p;
        from = to;
    }

    // Few keys, many parts: each key at most once, ascending, never the first.
    const auto few = read({{0, {{3, 0, 0, 0}, {1, 0, 0, 0}}}, {1, {{2, 0, 0, 0}}}});
    const auto fewSplitters = tolvex_d_splitters(few, 32);
    EXPECT_LE(fewSplitters.size(), 2u);
    EXPECT_TRUE(std::adjacent_find(fewSplitters.begin(), fewSplitters.end(), std::greater_equal<>()) ==
                fewSplitters.end());
    for (const auto& s : fewSplitters) EXPECT_LT(keysOf(few).front(), s);
    // One key everywhere, one part, or nothing: no splitter.
    EXPECT_TRUE(tolvex_d_splitters(read({{0, {{3, 0, 0, 0}}}, {1, {{3, 5, 0, 0}}}}), 8).empty());
    EXPECT_TRUE(tolvex_d_splitters(files, 1).empty());
    EXPECT_TRUE(tolvex_d_splitters(read({{0, {}}}), 8).empty());
}

TEST(LoadMerge, AThreadsFailureIsThrownOnceAllHaveEnded) {
    std::atomic<int> ran{0};
    std::atomic<int> ended{0};
    EXPECT_THROW(tolvex_d_run_threads(4,
                                      [&] {
                                          if (ran.fetch_add(1) == 1) throw std::runtime_error("no memory");
                                          ended.fetch_add(1);
                                      }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 4);
    EXPECT_EQ(ended.load(), 3);
    // The calling thread waits through the given wait while they run.
    int asked = 0;
    tolvex_d_run_threads(2, [] {}, [&](const std::function<bool()>& running) {
        while (running()) ++asked;
        ++asked;
    });
    EXPECT_GE(asked, 1);
}

}  // namespace

}  // namespace tolvex_d_load_merge_test
