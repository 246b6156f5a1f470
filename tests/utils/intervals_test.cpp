/*
 * Tests Intrvl, one half-open interval [l, r), and Intervals, an ordered set of them, with
 * unsigned and float ends. Tables check relations, hull, intersection, shifting, merging inserts,
 * removal, gaps, complement, clip and intersect. Randomized tests repeat every edit on a bitmap of
 * covered points, whose runs of set bits give the expected merged form. Other tests reach the
 * set's deferred states: inserts held back to be sorted in later, and writes through the writable
 * operator[] that leave the set unordered until merge. Each read, copy, move, addition or
 * concurrent const read must still see the merged set.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/thrown.h"
#include "utils/intervals.h"

namespace intervals_test {

namespace {

// A plain list of (l, r) pairs, the form in which sets are compared.
template <typename T>
using Ends = std::vector<std::pair<T, T> >;

// Takes the set by const reference, so it reads through the const operator[] and never triggers
// the re-check that writable access causes.
template <typename T>
Ends<T> ends(const Intervals<T>& s)
{
    Ends<T> out;
    for (unsigned k = 0; k < s.size(); ++k)
        out.emplace_back(s[k].l(), s[k].r());
    return out;
}

// A table written with unsigned ends, in the end type under test.
template <typename T>
Ends<T> as(const Ends<unsigned>& list)
{
    // Each end is converted with T(...), which is exact for the small table values in both
    // unsigned and float.
    Ends<T> out;
    for (const auto& [l, r] : list)
        out.emplace_back(T(l), T(r));
    return out;
}

// A set built by inserting the given intervals one after another.
template <typename T>
Intervals<T> set_of(const Ends<T>& list)
{
    // Intervals are inserted in list order, so the set reflects insert's own merging, including
    // any empty interval an append keeps.
    Intervals<T> s;
    for (const auto& [l, r] : list)
        s.insert(Intrvl<T>(l, r));
    return s;
}

// Each TYPED_TEST runs once with unsigned int ends and once with float ends, so table values must
// be whole numbers that both types hold exactly.
template <typename T>
class IntervalsTyped : public ::testing::Test {};
using EndTypes = ::testing::Types<unsigned int, float>;
TYPED_TEST_SUITE(IntervalsTyped, EndTypes);

TYPED_TEST(IntervalsTyped, IntervalKeepsRightEndAtOrAboveLeftEnd)
{
    using T = TypeParam;
    // A right end below the left end is raised to the left end. The result is the empty [5, 5),
    // not a swapped [3, 5).
    const Intrvl<T> backwards(T(5), T(3));
    EXPECT_EQ(backwards.l(), T(5));
    EXPECT_EQ(backwards.r(), T(5));
    EXPECT_TRUE(backwards.empty());
    EXPECT_EQ(backwards.length(), T(0));

    const Intrvl<T> zero;
    EXPECT_EQ(zero.l(), T(0));
    EXPECT_EQ(zero.r(), T(0));
    EXPECT_TRUE(zero.empty());

    // The list constructor reads the first two elements and ignores the rest. For {9, 2} the same
    // raising rule turns r into 9.
    const Intrvl<T> from_list(std::vector<T>{T(2), T(9), T(100)});
    EXPECT_EQ(from_list.l(), T(2));
    EXPECT_EQ(from_list.r(), T(9));
    EXPECT_EQ(from_list.length(), T(7));
    // Unsigned centres are truncated toward zero.
    EXPECT_EQ(from_list.centre(), (std::is_same_v<T, float> ? T(5.5f) : T(5)));
    EXPECT_EQ(Intrvl<T>(std::vector<T>{T(9), T(2)}).r(), T(9));

    // A window read from a configuration line with one number is refused,
    // never read past the list's end.
    for (const std::vector<T>& shortList : {std::vector<T>{}, std::vector<T>{T(4)}})
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { Intrvl<T> bad(shortList); }),
                  "Intrvl<T>::Intrvl(const std::vector<T>&)");
}

// Intervals are half-open, so [1,3) and [3,5) share no point: they are adjacent but do not
// overlap. operator< holds only when a real gap separates the two. overlaps and adjacent are
// checked in both orders because each must be symmetric.
TYPED_TEST(IntervalsTyped, RelationsBetweenTwoIntervals)
{
    using T = TypeParam;
    struct Case {
        T al, ar, bl, br;
        bool overlaps, adjacent, before, after;
    };
    const Case cases[] = {
        {1, 3, 3, 5, false, true, false, false},  // touching
        {1, 3, 4, 6, false, false, true, false},  // gap between
        {1, 4, 3, 6, true, false, false, false},  // sharing (3, 4)
        {2, 3, 1, 6, true, false, false, false},  // inside
        {3, 3, 1, 6, false, false, false, false}, // empty inside another
        {5, 9, 0, 2, false, false, false, true},
    };
    for (const Case& c : cases) {
        const Intrvl<T> a(c.al, c.ar), b(c.bl, c.br);
        EXPECT_EQ(a.overlaps(b), c.overlaps) << c.al << " " << c.ar << " " << c.bl;
        EXPECT_EQ(b.overlaps(a), c.overlaps) << c.al << " " << c.ar << " " << c.bl;
        EXPECT_EQ(a.adjacent(b), c.adjacent) << c.al << " " << c.ar << " " << c.bl;
        EXPECT_EQ(b.adjacent(a), c.adjacent) << c.al << " " << c.ar << " " << c.bl;
        EXPECT_EQ(a < b, c.before) << c.al << " " << c.ar << " " << c.bl;
        EXPECT_EQ(b < a, c.after) << c.al << " " << c.ar << " " << c.bl;
    }
}

// extend takes the hull even across a gap, so [2,6) extended by [8,10) becomes [2,10). += and -=
// move both ends by the same amount.
TYPED_TEST(IntervalsTyped, HullIntersectionAndShift)
{
    using T = TypeParam;
    Intrvl<T> a(T(2), T(6));
    a.extend(Intrvl<T>(T(8), T(10)));
    EXPECT_EQ(std::make_pair(a.l(), a.r()), std::make_pair(T(2), T(10)));

    const Intrvl<T> i = Intrvl<T>::intersection(Intrvl<T>(T(2), T(6)), Intrvl<T>(T(4), T(9)));
    EXPECT_EQ(std::make_pair(i.l(), i.r()), std::make_pair(T(4), T(6)));
    // Disjoint intervals intersect to an empty interval at the larger left end.
    Intrvl<T> d(T(2), T(3));
    d.intersect(Intrvl<T>(T(7), T(9)));
    EXPECT_EQ(std::make_pair(d.l(), d.r()), std::make_pair(T(7), T(7)));

    Intrvl<T> s(T(2), T(6));
    s += T(3);
    EXPECT_EQ(std::make_pair(s.l(), s.r()), std::make_pair(T(5), T(9)));
    s -= T(5);
    EXPECT_EQ(std::make_pair(s.l(), s.r()), std::make_pair(T(0), T(4)));
}

// One insert row: the set built from before, the interval added, and the ends expected afterwards;
// what labels a failure.
struct InsertCase {
    const char* what;
    Ends<unsigned> before;
    std::pair<unsigned, unsigned> added;
    Ends<unsigned> after;
};

// Touching counts as joining, so [1,3) plus [3,5) becomes one [1,5). An empty interval is kept
// when it lands past the last interval or into an empty set, but dropped when it falls inside a
// covered interval.
TYPED_TEST(IntervalsTyped, InsertMergesTouchingAndOverlappingIntervals)
{
    using T = TypeParam;
    const InsertCase cases[] = {
        {"touching on the right", {{1, 3}}, {3, 5}, {{1, 5}}},
        {"touching on the left", {{2, 3}}, {0, 2}, {{0, 3}}},
        {"after a gap", {{1, 3}}, {4, 6}, {{1, 3}, {4, 6}}},
        {"before a gap", {{2, 3}}, {0, 1}, {{0, 1}, {2, 3}}},
        {"into a middle gap", {{1, 3}, {20, 30}}, {10, 12}, {{1, 3}, {10, 12}, {20, 30}}},
        {"bridging two", {{1, 3}, {5, 7}}, {3, 5}, {{1, 7}}},
        {"covering several", {{1, 3}, {5, 7}, {20, 30}}, {0, 25}, {{0, 30}}},
        {"inside one", {{1, 10}}, {4, 5}, {{1, 10}}},
        {"empty into an empty set", {}, {7, 7}, {{7, 7}}},
        {"empty after the last", {{1, 3}}, {7, 7}, {{1, 3}, {7, 7}}},
        {"empty inside one", {{1, 3}}, {2, 2}, {{1, 3}}},
        // The merge pass of a non-appending insert also clears empty
        // intervals that earlier appends left.
        {"in front of an appended empty one", {{7, 7}}, {1, 3}, {{1, 3}}},
    };
    for (const InsertCase& c : cases) {
        Intervals<T> s = set_of(as<T>(c.before));
        Intervals<T>& result = s.insert(Intrvl<T>(T(c.added.first), T(c.added.second)));
        // insert returns the set itself, so calls can be chained.
        EXPECT_EQ(&result, &s) << c.what;
        EXPECT_EQ(ends(s), as<T>(c.after)) << c.what;
    }
}

struct RemoveCase {
    Ends<unsigned> before;
    std::pair<unsigned, unsigned> removed;
    Ends<unsigned> after;
};

// Removing [l, r) takes out only the points l..r-1. So [10,20) between [0,10) and [20,30) changes
// nothing, and [30,35) leaves [20,30) whole. A removal inside one interval splits it: [3,5) turns
// [0,10) into [0,3) and [5,10).
TYPED_TEST(IntervalsTyped, RemovalTakesOutExactlyThePointsOfTheInterval)
{
    using T = TypeParam;
    const Ends<unsigned> two = {{0, 10}, {20, 30}};
    const RemoveCase cases[] = {
        {two, {3, 5}, {{0, 3}, {5, 10}, {20, 30}}},
        {two, {12, 15}, two},
        {two, {5, 25}, {{0, 5}, {25, 30}}},
        {two, {10, 20}, two},
        {two, {0, 40}, {}},
        {two, {0, 10}, {{20, 30}}},
        {two, {30, 35}, two},
        {two, {25, 35}, {{0, 10}, {20, 25}}},
        {{{0, 10}, {20, 30}, {40, 50}, {60, 70}}, {5, 65}, {{0, 5}, {65, 70}}},
        {{{5, 10}}, {0, 5}, {{5, 10}}},
        {{}, {0, 5}, {}},
    };
    for (const RemoveCase& c : cases) {
        Intervals<T> s = set_of(as<T>(c.before));
        s -= Intrvl<T>(T(c.removed.first), T(c.removed.second));
        EXPECT_EQ(ends(s), as<T>(c.after)) << c.removed.first << " " << c.removed.second;
    }
}

// length(false) sums the covered lengths, 10 + 10 = 20, while length(true) is the hull's length,
// 30. complement returns only the uncovered parts inside the window, so a window within one
// interval gives nothing. On an empty set the hull is [0,0) and the complement is the whole
// window.
TYPED_TEST(IntervalsTyped, HullGapsComplementAndLength)
{
    using T = TypeParam;
    const Intervals<T> s = set_of<T>({{0, 10}, {20, 30}});
    const Intrvl<T> h = s.hull();
    EXPECT_EQ(std::make_pair(h.l(), h.r()), std::make_pair(T(0), T(30)));
    EXPECT_EQ(ends(s.gaps()), (Ends<T>{{10, 20}}));
    EXPECT_EQ(s.length(false), T(20));
    EXPECT_EQ(s.length(true), T(30));
    EXPECT_EQ(ends(s.complement(Intrvl<T>(T(0), T(40)))), (Ends<T>{{10, 20}, {30, 40}}));
    EXPECT_EQ(ends(s.complement(Intrvl<T>(T(5), T(25)))), (Ends<T>{{10, 20}}));
    EXPECT_EQ(ends(s.complement(Intrvl<T>(T(2), T(8)))), Ends<T>{});

    const Intervals<T> none;
    EXPECT_EQ(none.hull().l(), T(0));
    EXPECT_EQ(none.hull().r(), T(0));
    EXPECT_EQ(none.length(false), T(0));
    EXPECT_EQ(none.length(true), T(0));
    EXPECT_EQ(ends(none.complement(Intrvl<T>(T(3), T(9)))), (Ends<T>{{3, 9}}));
    // Nothing has no gaps; an empty window has no points to give.
    EXPECT_TRUE(none.gaps().empty());
    EXPECT_TRUE(s.complement(Intrvl<T>(T(40), T(40))).empty());
    EXPECT_TRUE(set_of<T>({{4, 9}}).gaps().empty());
}

// operator[] checks the index on both const and non-const sets and throws out_of_range, here for 2
// on a two-element set. l() and r() give the first left end and the last right end. On an empty
// set they throw underflow_error, so callers test empty() first.
TYPED_TEST(IntervalsTyped, AccessChecksIndexAndEmptiness)
{
    using T = TypeParam;
    Intervals<T> s = set_of<T>({{1, 2}, {5, 8}});
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s.l(), T(1));
    EXPECT_EQ(s.r(), T(8));
    const Intervals<T>& cs = s;
    for (std::size_t bad : {std::size_t(2), std::size_t(1000)}) {
        EXPECT_EQ(thrown_text<std::out_of_range>([&] { (void)s[bad]; }),
                  "Intervals<T> operator[](const size_t&)");
        EXPECT_EQ(thrown_text<std::out_of_range>([&] { (void)cs[bad]; }),
                  "Intervals<T> operator[](const size_t&)");
    }
    const Intervals<T> none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { (void)none.l(); }), "Intervals<T> l()");
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { (void)none.r(); }), "Intervals<T> r()");

    // The one-interval constructor keeps its interval as given, empty or not.
    const Intervals<T> holding_empty{Intrvl<T>(T(4), T(4))};
    EXPECT_EQ(ends(holding_empty), (Ends<T>{{4, 4}}));
}

TYPED_TEST(IntervalsTyped, MergeSortsAndJoinsEditedSets)
{
    using T = TypeParam;
    // After the three writes the pieces are [21,25), [0,3), [20,22) and [3,3). merge sorts them,
    // joins [20,22) with [21,25) and drops the empty [3,3), leaving [0,3) and [20,25).
    Intervals<T> s = set_of<T>({{1, 2}, {10, 12}, {20, 22}, {30, 31}});
    // Edits through the element reference leave the set unordered.
    s[0] = Intrvl<T>(T(21), T(25));
    s[1] = Intrvl<T>(T(0), T(3));
    s[3] = Intrvl<T>(T(3), T(3));
    s.merge();
    EXPECT_EQ(ends(s), (Ends<T>{{0, 3}, {20, 25}}));
}

// [5,7) touches [0,5) and [14,16) overlaps [10,15), giving three pieces. Adding a set to itself,
// where the argument is the target object, must leave it unchanged.
TYPED_TEST(IntervalsTyped, AddingSetsUnitesThem)
{
    using T = TypeParam;
    Intervals<T> a = set_of<T>({{0, 5}, {10, 15}});
    a += set_of<T>({{5, 7}, {20, 25}, {14, 16}});
    EXPECT_EQ(ends(a), (Ends<T>{{0, 7}, {10, 16}, {20, 25}}));
    a += a;
    EXPECT_EQ(ends(a), (Ends<T>{{0, 7}, {10, 16}, {20, 25}}));
}

// Random inserts and removals on [0, 64) against a bitmap of covered points.
TEST(IntervalsUnsigned, RandomEditsMatchAPointModel)
{
    // A fixed seed means a failure repeats, with its round and step printed.
    std::mt19937 rng(1234);
    // Positions run from 0 to 64 inclusive. Since [l, r) covers l..r-1, the highest point touched
    // is 63, inside the 64-bit model.
    std::uniform_int_distribution<unsigned> pos(0, 64);
    for (int round = 0; round < 300; ++round) {
        Intervals<unsigned> s;
        std::bitset<64> model;
        for (int step = 0; step < 12; ++step) {
            unsigned l = pos(rng), r = pos(rng);
            // Ordering the pair keeps l <= r. When l == r the edit is an empty interval, and the
            // model loop leaves the bitmap unchanged.
            if (l > r)
                std::swap(l, r);
            // About one edit in three is a removal.
            const bool remove = rng() % 3 == 0;
            if (remove)
                s -= Intrvl<unsigned>(l, r);
            else
                s.insert(Intrvl<unsigned>(l, r));
            for (unsigned x = l; x < r; ++x)
                model[x] = !remove;

            // Rebuilds the covered points from the set's own intervals, so the comparison checks
            // the points and not the set's layout.
            std::bitset<64> covered;
            for (unsigned k = 0; k < s.size(); ++k)
                for (unsigned x = s[k].l(); x < s[k].r(); ++x)
                    covered[x] = true;
            ASSERT_EQ(covered, model) << "round " << round << " step " << step;
            // Non-empty intervals stand in order with a gap between them.
            unsigned last_r = 0;
            bool first = true;
            for (unsigned k = 0; k < s.size(); ++k) {
                if (s[k].empty())
                    continue;
                if (!first) {
                    ASSERT_LT(last_r, s[k].l()) << "round " << round << " step " << step;
                }
                last_r = s[k].r();
                first = false;
            }
        }
    }
}

// The merged form of a point bitmap: each run of covered points once.
template <std::size_t N>
Ends<unsigned> runs_of(const std::bitset<N>& points, unsigned from = 0, unsigned to = N)
{
    Ends<unsigned> out;
    // Emits each maximal run of set bits in [from, to) as [start, end); bits 2, 3, 4 and 7 give
    // {2,5} and {7,8}. The from/to bounds let the same scan give the uncovered runs inside a
    // window.
    for (unsigned x = from; x < to;) {
        if (!points[x]) {
            ++x;
            continue;
        }
        unsigned end = x;
        while (end < to && points[end])
            ++end;
        out.emplace_back(x, end);
        x = end;
    }
    return out;
}

// Edits in any order keep the set exactly in merged form (no empty or touching
// pieces), and complements and gaps are the uncovered runs, whatever the order
// the intervals arrived in or whether a caller looked through operator[].
TEST(IntervalsUnsigned, EditsInAnyOrderKeepTheMergedFormOfThePoints)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<unsigned> pos(0, 200);
    for (int round = 0; round < 200; ++round) {
        Intervals<unsigned> s;
        std::bitset<200> model;
        for (int step = 0; step < 40; ++step) {
            unsigned l = pos(rng), r = pos(rng);
            if (l > r)
                std::swap(l, r);
            const unsigned op = rng() % 4;
            if (op == 0) {
                s -= Intrvl<unsigned>(l, r);
                for (unsigned x = l; x < r; ++x)
                    model[x] = false;
            } else if (l < r) {
                s.insert(Intrvl<unsigned>(l, r));
                for (unsigned x = l; x < r; ++x)
                    model[x] = true;
            }
            if (op == 3 && !s.empty())
                (void)s[0];  // a writable reference: the set must check itself again
            const Intervals<unsigned>& c = s;
            ASSERT_EQ(ends(c), runs_of(model)) << "round " << round << " step " << step;

            // ~model marks the uncovered points. The complement of [l, r) must equal the uncovered
            // runs inside that window, and gaps must equal the uncovered runs between the set's
            // first and last ends.
            std::bitset<200> uncovered = ~model;
            ASSERT_EQ(ends(c.complement(Intrvl<unsigned>(l, r))), runs_of(uncovered, l, r));
            // gaps is compared within c.l() and c.r(), which throw on an empty set, hence the
            // guard.
            if (!c.empty()) {
                ASSERT_EQ(ends(c.gaps()), runs_of(uncovered, c.l(), c.r()));
            }
        }
    }
}

// Sets of thousands filled out of order, where inserts far from the end wait
// to be sorted in: every kind of read, copy, move and further edit, at any
// moment, sees exactly the merged form of the points inserted so far.
TEST(IntervalsUnsigned, LargeSetsFilledOutOfOrderReadAsMergedAtAnyMoment)
{
    constexpr unsigned N = 20000;
    std::mt19937 rng(7);
    std::uniform_int_distribution<unsigned> pos(0, N - 8);
    std::uniform_int_distribution<unsigned> len(1, 6);
    for (int round = 0; round < 6; ++round) {
        Intervals<unsigned> s;
        std::bitset<N> model;
        // Even rounds insert descending from N-8, 6 lower each step. 3000 steps end at N-8-17994 =
        // 1998, each new interval ahead of all earlier ones; odd rounds insert at random.
        const bool descending = round % 2 == 0;
        for (unsigned step = 0; step < 3000; ++step) {
            unsigned l = descending ? N - 8 - step * 6 : pos(rng);
            const unsigned r = l + len(rng);
            s.insert(Intrvl<unsigned>(l, r));
            for (unsigned x = l; x < r; ++x)
                model[x] = true;
            // Fires at steps 500, 1497 and 2494.
            if (step % 997 == 500) {
                // A removal, a copy and a move in the middle of the filling.
                const unsigned rl = pos(rng), rr = rl + 40;
                s -= Intrvl<unsigned>(rl, rr);
                for (unsigned x = rl; x < rr; ++x)
                    model[x] = false;
                // The copy must already read as merged, and moving it and assigning it back must
                // keep the same points.
                Intervals<unsigned> copy(s);
                ASSERT_EQ(ends(copy), runs_of(model)) << "round " << round << " step " << step;
                Intervals<unsigned> moved(std::move(copy));
                s = moved;
            }
            // Fires at steps 700 and 2199. size() alone must already count the merged runs.
            if (step % 1499 == 700) {
                const Intervals<unsigned>& c = s;
                ASSERT_EQ(c.size(), runs_of(model).size()) << "round " << round << " step " << step;
            }
        }
        const Intervals<unsigned>& c = s;
        ASSERT_EQ(ends(c), runs_of(model)) << "round " << round;
        std::bitset<N> uncovered = ~model;
        ASSERT_EQ(ends(c.gaps()), runs_of(uncovered, c.l(), c.r())) << "round " << round;

        // A set added to another one that still holds some back.
        Intervals<unsigned> other;
        // other gets 500 one-point intervals [N-10-3k, N-9-3k), from 19990 down to 18493, inserted
        // in descending order.
        for (unsigned k = 0; k < 500; ++k)
            other.insert(Intrvl<unsigned>(N - 10 - k * 3, N - 9 - k * 3));
        s += other;
        for (unsigned k = 0; k < 500; ++k)
            model[N - 10 - k * 3] = true;
        ASSERT_EQ(ends(s), runs_of(model)) << "round " << round;
    }
}

// Readers on several threads of a set that still holds inserts back all see
// the same merged set (run under the thread sanitizer, this is its race test).
TEST(IntervalsFloat, ConcurrentReadersOfASetFilledOutOfOrderAgree)
{
    Intervals<float> s;
    // 4000 intervals [10k, 10k+3) are inserted from the top down, so each lands ahead of all
    // earlier ones, with the lowest at 10 and the highest ending at 40003.
    for (int k = 4000; k > 0; --k)
        s.insert(Intrvl<float>(float(k * 10), float(k * 10 + 3)));
    // Each thread writes a different element of sizes, so the threads share only s.
    std::vector<unsigned> sizes(4);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < sizes.size(); ++t)
        readers.emplace_back([&s, &sizes, t] {
            const Intervals<float>& c = s;
            sizes[t] = c.size();
        });
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(sizes, std::vector<unsigned>(4, 4000u));
    EXPECT_EQ(s.l(), 10.f);
    EXPECT_EQ(s.r(), 40003.f);
}

TEST(IntervalsUnsigned, EndArithmeticWrapsModulo2To32)
{
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 and 0xFFFFFFFF + 0x20 wraps to 0x1F, so the interval keeps
    // its length.
    Intrvl<unsigned> a(0xFFFFFFF0u, 0xFFFFFFFFu);
    a += 0x20u;
    EXPECT_EQ(a.l(), 0x10u);
    EXPECT_EQ(a.r(), 0x1Fu);

    // Only the left end wraps below zero: the interval collapses onto it.
    Intrvl<unsigned> b(1u, 5u);
    // 1 - 3 wraps to 0xFFFFFFFE while 5 - 3 is 2. The right end falls below the left end and is
    // raised to it.
    b -= 3u;
    EXPECT_EQ(b.l(), 0xFFFFFFFEu);
    EXPECT_EQ(b.r(), 0xFFFFFFFEu);

    EXPECT_EQ(Intrvl<unsigned>(3u, 8u).centre(), 5u);
    // The sum of the ends wraps before halving.
    EXPECT_EQ(Intrvl<unsigned>(0xFFFFFFFEu, 0xFFFFFFFFu).centre(), 2147483646u);
}

// contains tests l <= x < r and contains_closed tests l <= x <= r. A NaN compares false with both
// ends, so neither test accepts it. The set's contains uses the half-open test, so 10 lies outside
// [0,10).
TEST(IntervalsFloat, ContainsIsHalfOpenExceptTheClosedTest)
{
    const Intrvl<float> a(0.0f, 10.0f);
    EXPECT_TRUE(a.contains(0.0f));
    EXPECT_TRUE(a.contains(9.999f));
    EXPECT_FALSE(a.contains(10.0f));
    EXPECT_FALSE(a.contains(-0.001f));
    EXPECT_TRUE(a.contains_closed(10.0f));
    EXPECT_TRUE(a.contains_closed(0.0f));
    EXPECT_FALSE(a.contains_closed(10.001f));
    EXPECT_FALSE(a.contains(std::nanf("")));
    EXPECT_FALSE(a.contains_closed(std::nanf("")));

    const Intervals<float> s = set_of<float>({{0, 10}, {20, 30}});
    EXPECT_FALSE(s.contains(10.0f));
    EXPECT_TRUE(s.contains(20.0f));
    EXPECT_TRUE(s.contains(5.0f));
    EXPECT_FALSE(s.contains(15.0f));
    EXPECT_FALSE(Intervals<float>().contains(0.0f));
    EXPECT_FLOAT_EQ(Intrvl<float>(1.0f, 2.0f).centre(), 1.5f);
}

// clip keeps only the parts inside the window. A window that falls in the gap [10,20), or starts
// at the last right end, leaves the set empty. clip returns the set itself.
TEST(IntervalsFloat, ClipKeepsThePartsInsideTheWindow)
{
    const Intervals<float> base = set_of<float>({{0, 10}, {20, 30}});
    struct Case {
        float l, r;
        Ends<float> after;
    };
    const Case cases[] = {
        {5, 25, {{5, 10}, {20, 25}}},
        {10, 20, {}},
        {-5, 40, {{0, 10}, {20, 30}}},
        {2, 3, {{2, 3}}},
        {30, 40, {}},
    };
    for (const Case& c : cases) {
        Intervals<float> s = base;
        Intervals<float>& result = s.clip(Intrvl<float>(c.l, c.r));
        EXPECT_EQ(&result, &s);
        EXPECT_EQ(ends(s), c.after) << c.l << " " << c.r;
    }

    // Intervals edited into overlap keep every point when clipped.
    Intervals<float> edited = set_of<float>({{0, 5}, {10, 15}});
    edited[1] = Intrvl<float>(3.0f, 8.0f);
    edited.clip(Intrvl<float>(1.0f, 20.0f));
    EXPECT_EQ(ends(edited), (Ends<float>{{1, 8}}));
}

TEST(IntervalsFloat, ShiftingASetMovesEveryInterval)
{
    Intervals<float> s = set_of<float>({{1.5f, 2.5f}, {10, 12}});
    // Shifting a set moves every end by the same amount and returns the set, so 1.5 and 2.5 become
    // 0 and 1.
    Intervals<float>& result = (s -= 1.5f);
    EXPECT_EQ(&result, &s);
    EXPECT_EQ(ends(s), (Ends<float>{{0, 1}, {8.5f, 10.5f}}));
}

// Every comparison with NaN is false, so the interval counts as empty and overlaps nothing.
// Inserting or removing it leaves the set as it was.
TEST(IntervalsFloat, AnIntervalWithANaNEndCoversNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Intrvl<float> odd(nan, 4.0f);
    EXPECT_TRUE(odd.empty());
    EXPECT_FALSE(odd.overlaps(Intrvl<float>(0.0f, 10.0f)));

    Intervals<float> s = set_of<float>({{1, 3}, {5, 6}});
    s.insert(Intrvl<float>(0.5f, nan));
    EXPECT_EQ(ends(s), (Ends<float>{{1, 3}, {5, 6}}));
    s -= Intrvl<float>(nan, nan);
    EXPECT_EQ(ends(s), (Ends<float>{{1, 3}, {5, 6}}));
}

} // namespace

// intersect keeps only shared stretches of positive length, so touching intervals or a single
// point give nothing. Each case runs in both orders on copies, because intersect edits its own
// set.
TEST(IntervalsUnsigned, IntersectKeepsSharedStretchesOfPositiveLength)
{
    struct Case {
        Ends<unsigned> a, b, expected;
    };
    const std::vector<Case> cases = {
        {{{100, 200}}, {{150, 300}}, {{150, 200}}},
        {{{100, 200}}, {{200, 300}}, {}},            // touching only
        {{{5, 5}}, {{0, 10}}, {}},                    // a single point
        {{{0, 10}, {20, 30}}, {{5, 25}}, {{5, 10}, {20, 25}}},
        {{{0, 100}}, {{10, 20}, {30, 40}, {90, 120}}, {{10, 20}, {30, 40}, {90, 100}}},
        {{}, {{0, 10}}, {}},
        {{{0, 10}}, {}, {}},
    };
    for (const Case& c : cases) {
        Intervals<unsigned> a, b;
        for (const auto& [l, r] : c.a)
            a.insert(Intrvl<unsigned>(l, r));
        for (const auto& [l, r] : c.b)
            b.insert(Intrvl<unsigned>(l, r));
        Intervals<unsigned> ab(a), ba(b);
        EXPECT_EQ(ends(ab.intersect(b)), c.expected);
        EXPECT_EQ(ends(ba.intersect(a)), c.expected);
    }

    // Against the definition: every pair of intervals that overlaps gives
    // its common part.
    std::mt19937 rng(99);
    std::uniform_int_distribution<unsigned> pos(0, 200);
    for (int round = 0; round < 200; ++round) {
        Intervals<unsigned> a, b;
        for (int k = 0; k < 6; ++k) {
            unsigned l = pos(rng), r = pos(rng);
            a.insert(Intrvl<unsigned>(std::min(l, r), std::max(l, r)));
            l = pos(rng);
            r = pos(rng);
            b.insert(Intrvl<unsigned>(std::min(l, r), std::max(l, r)));
        }
        // The model inserts the pairwise intersection of every overlapping pair. Insert's merging
        // then turns these into the form that intersect must return.
        Intervals<unsigned> model;
        for (unsigned i = 0; i < a.size(); ++i)
            for (unsigned j = 0; j < b.size(); ++j)
                if (a[i].overlaps(b[j]))
                    model.insert(Intrvl<unsigned>::intersection(a[i], b[j]));
        Intervals<unsigned> got(a);
        got.intersect(b);
        ASSERT_EQ(ends(got), ends(model)) << "round " << round;
    }
}
}  // namespace intervals_test
