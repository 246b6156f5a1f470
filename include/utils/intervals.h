#ifndef TVX_UTILS_INTERVALS_H
#define TVX_UTILS_INTERVALS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>


// Stretches of a one-dimensional axis: sample indexes (unsigned) or positions
// and times (float).  An interval is half-open, [l, r): it covers l <= x < r,
// is empty when l >= r, and two intervals whose ends meet touch and merge.
// Unsigned ends wrap modulo 2^32.
template <typename T>
class Intrvl {
    static_assert(std::is_same_v<T, unsigned int> || std::is_same_v<T, float>,
                  "Intrvl<T> is made for unsigned sample indexes and float positions");

public:
    Intrvl() = default;
    Intrvl(const T& l, const T& r) : l_(l), r_(r) { normalise(); }
    // From the first two elements of a list of numbers (a configured window).
    explicit Intrvl(const std::vector<T>& v)
    {
        // Read from configuration text, so a short list is bad input, not a
        // caller's mistake to read past.
        if (v.size() < 2)
            throw std::invalid_argument("Intrvl<T>::Intrvl(const std::vector<T>&)");
        l_ = v[0];
        r_ = v[1];
        normalise();
    }

    T l() const { return l_; }
    T r() const { return r_; }

    // Never swaps the ends: an interval given backwards collapses to (l, l).
    void normalise() { r_ = std::max(l_, r_); }

    // Written as "not l < r" so that an interval with a NaN end, which covers
    // no point, counts as empty too.
    bool empty() const { return !(l_ < r_); }
    T length() const { return r_ < l_ ? T(0) : T(r_ - l_); }
    T centre() const
    {
        if constexpr (std::is_same_v<T, float>)
            return (l_ + r_) * 0.5f;
        else
            return static_cast<T>(static_cast<T>(l_ + r_) * 0.5);
    }

    // A shared stretch of positive length; touching is not overlapping.
    bool overlaps(const Intrvl& o) const { return std::max(l_, o.l_) < std::min(r_, o.r_); }
    bool adjacent(const Intrvl& o) const { return r_ == o.l_ || o.r_ == l_; }
    // Wholly before, with a gap or touching; overlapping intervals are unordered.
    bool operator<(const Intrvl& o) const { return r_ < o.l_; }

    void extend(const Intrvl& o)
    {
        l_ = std::min(l_, o.l_);
        r_ = std::max(r_, o.r_);
    }
    void intersect(const Intrvl& o)
    {
        l_ = std::max(l_, o.l_);
        r_ = std::min(r_, o.r_);
        normalise();
    }
    static Intrvl intersection(const Intrvl& a, const Intrvl& b)
    {
        Intrvl out(a);
        out.intersect(b);
        return out;
    }

    Intrvl& operator+=(const T& v)
    {
        l_ += v;
        r_ += v;
        normalise();
        return *this;
    }
    Intrvl& operator-=(const T& v)
    {
        l_ -= v;
        r_ -= v;
        normalise();
        return *this;
    }

    bool contains(const T& x) const
        requires std::is_same_v<T, float>
    {
        return l_ <= x && x < r_;
    }
    // The one closed test: a position exactly on the right end belongs.
    bool contains_closed(const T& x) const
        requires std::is_same_v<T, float>
    {
        return l_ <= x && x <= r_;
    }

    // Both ends as given, without normalise(): what a stored interval held
    // is read back as it was written.
    static Intrvl raw(const T& l, const T& r)
    {
        Intrvl i;
        i.l_ = l;
        i.r_ = r;
        return i;
    }

private:
    T l_{};
    T r_{};
};

// An ordered set of intervals that keeps itself merged (see merge()).  Two
// ways leave it unmerged on purpose: the one-interval constructor keeps its
// interval even when empty, and insert() appends an interval that lies wholly
// after the last one, empty or not, without a merge pass.
//
// Intervals inserted out of order into a merged set are held back unsorted
// behind the merged ones and sorted in together at the next read, or when
// they outnumber the merged ones: a set filled in any order costs n log n,
// not a shift of the whole vector per interval.
template <typename T>
class Intervals {
public:
    Intervals() = default;
    explicit Intervals(const Intrvl<T>& i) : intervals(1, i), merged(!i.empty()) {}
    Intervals(const Intervals& o) : intervals(o.items()), merged(o.merged) {}
    Intervals(Intervals&& o) noexcept
    {
        o.settle();
        intervals = std::move(o.intervals);
        merged = o.merged;
        o.intervals.clear();
        o.merged = true;
    }
    Intervals& operator=(const Intervals& o)
    {
        if (&o != this) {
            settle();
            intervals = o.items();
            merged = o.merged;
        }
        return *this;
    }
    Intervals& operator=(Intervals&& o) noexcept
    {
        if (&o != this) {
            settle();
            o.settle();
            intervals = std::move(o.intervals);
            merged = o.merged;
            o.intervals.clear();
            o.merged = true;
        }
        return *this;
    }
    ~Intervals() = default;

    unsigned size() const { return static_cast<unsigned>(items().size()); }
    // Held-back intervals are never empty ones, so no sort is needed to answer.
    bool empty() const { return intervals.empty(); }

    Intrvl<T>& operator[](const size_t& i)
    {
        settle();
        if (i >= intervals.size())
            throw std::out_of_range("Intervals<T> operator[](const size_t&)");
        merged = false;  // the caller may edit it
        return intervals[i];
    }
    Intrvl<T> operator[](const size_t& i) const
    {
        settle();
        if (i >= intervals.size())
            throw std::out_of_range("Intervals<T> operator[](const size_t&)");
        return intervals[i];
    }

    T l() const
    {
        settle();
        if (intervals.empty())
            throw std::underflow_error("Intervals<T> l()");
        return intervals.front().l();
    }
    T r() const
    {
        settle();
        if (intervals.empty())
            throw std::underflow_error("Intervals<T> r()");
        return intervals.back().r();
    }

    Intervals& insert(const Intrvl<T>& a)
    {
        if (held() > 0) {
            if (ordinary(a) && !a.empty()) {
                hold_back(a);
                return *this;
            }
            settle();
        }
        // Runs found in order arrive here one after another; they must cost
        // a push_back, not a sort.
        if (intervals.empty() || intervals.back().r() < a.l()) {
            merged = (merged || intervals.empty()) && !a.empty();
            intervals.push_back(a);
            return *this;
        }
        if (is_merged() && ordinary(a)) {
            if (a.empty())
                return *this;  // joins nothing and would be dropped by the merge
            // The intervals that overlap or touch a are one run; a replaces it.
            const auto first = std::partition_point(
                intervals.begin(), intervals.end(), [&](const Intrvl<T>& q) { return q.r() < a.l(); });
            const auto last = std::partition_point(
                first, intervals.end(), [&](const Intrvl<T>& q) { return !(a.r() < q.l()); });
            // An edit near the end shifts little; further in, it waits.
            if (intervals.end() - last > near_end) {
                hold_back(a);
                return *this;
            }
            if (first == last) {
                intervals.insert(first, a);
            } else {
                Intrvl<T> joined(std::min(first->l(), a.l()), std::max((last - 1)->r(), a.r()));
                *first = joined;
                intervals.erase(first + 1, last);
            }
            return *this;
        }
        bool placed = false;
        for (std::size_t k = 0; k < intervals.size(); ++k) {
            Intrvl<T>& q = intervals[k];
            if (a.r() < q.l()) {
                intervals.insert(intervals.begin() + static_cast<std::ptrdiff_t>(k), a);
                placed = true;
                break;
            }
            if (a.overlaps(q) || a.adjacent(q)) {
                q.extend(a);
                placed = true;
                break;
            }
        }
        if (!placed)
            intervals.push_back(a);
        merge();
        return *this;
    }

    Intervals& operator+=(const Intervals& other)
    {
        other.settle();
        if (&other == this) {
            const std::vector<Intrvl<T> > copy(intervals);
            for (const Intrvl<T>& i : copy)
                insert(i);
        } else {
            for (const Intrvl<T>& i : other.intervals)
                insert(i);
        }
        return *this;
    }

    // Drops empty intervals, sorts, and joins every interval with the ones
    // that overlap or touch it.
    void merge()
    {
        settle();
        // Empty ones go first: they could never widen a neighbour, and with
        // them gone no NaN end reaches the sort.
        intervals.erase(std::remove_if(intervals.begin(), intervals.end(),
                                       [](const Intrvl<T>& i) { return i.empty(); }),
                        intervals.end());
        // By left end, then right end: agrees with the interval order wherever
        // that decides, and is a strict weak order where it does not.
        std::sort(intervals.begin(), intervals.end(), by_ends);
        join_sorted(intervals);
        merged = true;
    }

    // Removes the points of x; intervals wholly outside x stay as they are.
    Intervals& operator-=(const Intrvl<T>& x)
    {
        settle();
        if (intervals.empty() || x.r() <= intervals.front().l() || x.l() >= intervals.back().r())
            return *this;
        if (is_merged() && ordinary(x)) {
            if (x.empty())
                return *this;
            const auto first = std::partition_point(
                intervals.begin(), intervals.end(), [&](const Intrvl<T>& q) { return q.r() < x.l(); });
            const auto last = std::partition_point(
                first, intervals.end(), [&](const Intrvl<T>& q) { return q.l() < x.r(); });
            if (first == last)
                return *this;  // x falls into a gap
            Intrvl<T> kept[2];
            std::size_t n = 0;
            if (first->l() < x.l())
                kept[n++] = Intrvl<T>(first->l(), x.l());
            if (x.r() < (last - 1)->r())
                kept[n++] = Intrvl<T>(x.r(), (last - 1)->r());
            const auto at = intervals.erase(first, last);
            intervals.insert(at, kept, kept + n);
            return *this;
        }
        const auto first_reaching = std::find_if(intervals.begin(), intervals.end(),
                                                 [&](const Intrvl<T>& q) { return q.r() >= x.l(); });
        const auto first_after = std::find_if(intervals.begin(), intervals.end(),
                                              [&](const Intrvl<T>& q) { return q.l() >= x.r(); });
        // Only an end that compares with nothing (NaN) gets here without both.
        if (first_reaching == intervals.end() || first_after == intervals.begin())
            return *this;
        const std::ptrdiff_t s = first_reaching - intervals.begin();
        const std::ptrdiff_t e = (first_after - intervals.begin()) - 1;
        const Intrvl<T> left(intervals[s].l(), x.l());
        const Intrvl<T> right(x.r(), intervals[e].r());
        // When x falls into a gap, s stands after e and nothing goes.
        if (s <= e)
            intervals.erase(intervals.begin() + s, intervals.begin() + e + 1);
        insert(left);
        insert(right);
        merge();
        return *this;
    }

    Intrvl<T> hull() const
    {
        settle();
        if (intervals.empty())
            return Intrvl<T>();
        return Intrvl<T>(intervals.front().l(), intervals.back().r());
    }

    // The points of w that lie in no interval of this set.
    Intervals complement(const Intrvl<T>& w) const
    {
        settle();
        if (is_merged() && ordinary(w)) {
            // One pass over the ordered intervals, collecting what lies between.
            Intervals out;
            T from = w.l();
            for (const Intrvl<T>& i : intervals) {
                if (!(i.l() < w.r()))
                    break;
                if (from < i.l())
                    out.intervals.emplace_back(from, i.l());
                from = std::max(from, i.r());
            }
            if (from < w.r())
                out.intervals.emplace_back(from, w.r());
            out.merged = true;
            return out;
        }
        Intervals out(w);
        for (const Intrvl<T>& i : intervals)
            out -= i;
        // An empty window that no removal touched would otherwise stay behind
        // as an element: the gaps of an empty set would be one gap (0, 0).
        out.merge();
        return out;
    }

    Intervals gaps() const { return complement(hull()); }

    // Replaces the set by the stretches of positive length it shares with
    // `other`; intervals that only touch leave nothing.
    Intervals& intersect(const Intervals& other)
    {
        Intervals a(*this);
        Intervals b(other);
        a.merge();
        b.merge();
        // Both ordered and disjoint: one sweep, each step retiring the
        // interval that ends first.
        std::vector<Intrvl<T> > out;
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < a.intervals.size() && j < b.intervals.size()) {
            const Intrvl<T>& p = a.intervals[i];
            const Intrvl<T>& q = b.intervals[j];
            if (p.overlaps(q))
                out.push_back(Intrvl<T>::intersection(p, q));
            if (p.r() < q.r())
                ++i;
            else
                ++j;
        }
        intervals.swap(out);
        merged = false;
        return *this;
    }

    T length(const bool& of_hull) const
    {
        settle();
        if (intervals.empty())
            return T(0);
        if (of_hull)
            return hull().length();
        T sum(0);
        for (const Intrvl<T>& i : intervals)
            sum += i.length();
        return sum;
    }

    // Keeps only the parts inside w; intervals that merely touch w go.
    Intervals& clip(const Intrvl<float>& w)
        requires std::is_same_v<T, float>
    {
        settle();
        std::vector<Intrvl<T> > pieces;
        for (const Intrvl<T>& i : intervals)
            if (i.overlaps(w))
                pieces.push_back(Intrvl<T>::intersection(i, w));
        intervals.swap(pieces);
        // A set read from a stream may hold overlapping or touching intervals;
        // their pieces are joined rather than dropped.
        merge();
        return *this;
    }

    Intervals& operator-=(const float& v)
        requires std::is_same_v<T, float>
    {
        settle();
        for (Intrvl<T>& i : intervals)
            i -= v;
        merged = false;  // rounding can make neighbours touch
        return *this;
    }

    bool contains(const float& x) const
        requires std::is_same_v<T, float>
    {
        settle();
        return std::any_of(intervals.begin(), intervals.end(),
                           [&](const Intrvl<T>& i) { return i.contains(x); });
    }

    // The intervals as they stand (held-back insertions settled first).
    const std::vector<Intrvl<T> >& items() const
    {
        settle();
        return intervals;
    }
    // Takes `raw` as the set's intervals as they come, with no merge pass
    // (stored sets are read back as they were written).
    void adopt(std::vector<Intrvl<T> > raw)
    {
        settle();
        intervals = std::move(raw);
        merged = false;
    }

private:
    // Ends that order like numbers; a NaN end takes the general road.
    static bool ordinary(const Intrvl<T>& i) { return i.l() <= i.r(); }

    // Whether the intervals stand as merge() leaves them: ordered, none empty,
    // a gap between neighbours.  Then an edit is a local change found by
    // binary search rather than a sort of the whole set.
    bool scan_merged() const
    {
        for (std::size_t k = 0; k < intervals.size(); ++k)
            if (intervals[k].empty() || (k > 0 && !(intervals[k - 1].r() < intervals[k].l())))
                return false;
        return true;
    }
    // The edits remember the answer; readers only ask, so that a set shared
    // between threads is never written by a reader.
    bool is_merged()
    {
        settle();
        if (!merged)
            merged = scan_merged();
        return merged;
    }
    bool is_merged() const
    {
        settle();
        return merged || scan_merged();
    }

    static bool by_ends(const Intrvl<T>& a, const Intrvl<T>& b)
    {
        return a.l() < b.l() || (a.l() == b.l() && a.r() < b.r());
    }
    // Joins each interval of a sorted list with the ones that overlap or touch it.
    static void join_sorted(std::vector<Intrvl<T> >& v)
    {
        std::size_t out = 0;
        for (std::size_t k = 0; k < v.size(); ++k) {
            if (out > 0 && !(v[out - 1].r() < v[k].l()))
                v[out - 1].extend(v[k]);
            else
                v[out++] = v[k];
        }
        v.resize(out);
    }

    // How far from the end an out-of-order interval is still placed at once.
    static constexpr std::ptrdiff_t near_end = 64;

    std::size_t held() const { return held_back.load(std::memory_order_acquire); }

    // Only for an ordinary, non-empty interval into a merged set.
    void hold_back(const Intrvl<T>& a)
    {
        intervals.push_back(a);
        const std::size_t n = held() + 1;
        held_back.store(n, std::memory_order_release);
        if (n > intervals.size() - n && n > static_cast<std::size_t>(near_end))
            settle();
    }

    // Sorts the held-back intervals in among the merged ones.  Readers call it
    // too, so it is guarded: two readers of a shared set must not both sort.
    void settle() const
    {
        if (held() == 0)
            return;
        const std::lock_guard<std::mutex> lock(settling);
        const std::size_t n = held_back.load(std::memory_order_relaxed);
        if (n == 0)
            return;
        const auto tail = intervals.end() - static_cast<std::ptrdiff_t>(n);
        std::sort(tail, intervals.end(), by_ends);
        std::inplace_merge(intervals.begin(), tail, intervals.end(), by_ends);
        join_sorted(intervals);
        merged = true;
        held_back.store(0, std::memory_order_release);
    }

    // The held-back ones, when any, are the last held_back of intervals.
    mutable std::vector<Intrvl<T> > intervals;
    mutable bool merged = true;
    mutable std::atomic<std::size_t> held_back{0};
    mutable std::mutex settling;
};

#endif
