/*
 * Keeps a row set as sorted, separate half-open runs, with a row count updated at each splice so
 * Count needs no pass. Add and Remove find the runs they touch by binary search with
 * partition_point and replace them in one erase and insert. Erase and Insert use these and then
 * shift the later runs. FirstChanges walks the run ends of two sets together.
 */
#include "platform/ui/ui_row_runs.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace ui {

TRowRuns TRowRuns::Range(int first, int last) {
    TRowRuns runs;
    runs.Add(first, last);
    return runs;
}

void TRowRuns::Append(int row) {
    // Rows already inside the last run are repeats; they are skipped and not counted.
    if (!runs_.empty() && row < runs_.back().last) return;
    if (!runs_.empty() && row == runs_.back().last)
        ++runs_.back().last;
    else
        runs_.push_back({row, row + 1});
    ++count_;
}

std::size_t TRowRuns::RunAfter(int row) const {
    // Needs the runs sorted by end; returns runs_.size() when every run ends at or before row.
    return static_cast<std::size_t>(
        std::partition_point(runs_.begin(), runs_.end(), [row](const Run& r) { return r.last <= row; }) -
        runs_.begin());
}

bool TRowRuns::Contains(int row) const {
    const std::size_t i = RunAfter(row);
    // With runs [2,5) and [8,9) and row 6, the run after is [8,9), which starts past 6, so the
    // result is false.
    return i < runs_.size() && runs_[i].first <= row;
}

std::vector<int> TRowRuns::Rows() const {
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(count_));
    for (const Run& r : runs_)
        for (int row = r.first; row < r.last; ++row) rows.push_back(row);
    return rows;
}

void TRowRuns::Add(int first, int last) {
    if (first >= last) return;
    // The runs it touches or overlaps become one.
    const auto from = std::partition_point(runs_.begin(), runs_.end(), [first](const Run& r) { return r.last < first; });
    const auto to = std::partition_point(from, runs_.end(), [last](const Run& r) { return r.first <= last; });
    Run merged{first, last};
    for (auto r = from; r != to; ++r) {
        merged.first = std::min(merged.first, r->first);
        merged.last = std::max(merged.last, r->last);
        count_ -= r->last - r->first;
    }
    count_ += merged.last - merged.first;
    runs_.insert(runs_.erase(from, to), merged);
}

void TRowRuns::Remove(int first, int last) {
    if (first >= last) return;
    // Bounds are strict here, so runs that only touch the range stay, and the parts of the outer
    // runs outside it are kept: [1,10) less [4,6) leaves [1,4) and [6,10).
    const auto from = std::partition_point(runs_.begin(), runs_.end(), [first](const Run& r) { return r.last <= first; });
    const auto to = std::partition_point(from, runs_.end(), [last](const Run& r) { return r.first < last; });
    if (from == to) return;
    Run pieces[2];
    int kept = 0;
    if (from->first < first) pieces[kept++] = {from->first, first};
    if (std::prev(to)->last > last) pieces[kept++] = {last, std::prev(to)->last};
    for (auto r = from; r != to; ++r) count_ -= r->last - r->first;
    for (int k = 0; k < kept; ++k) count_ += pieces[k].last - pieces[k].first;
    runs_.insert(runs_.erase(from, to), pieces, pieces + kept);
}

void TRowRuns::Clip(int first, int last) {
    // With last below first, the two calls together remove every row.
    Remove(INT_MIN, first);
    Remove(std::max(first, last), INT_MAX);
}

void TRowRuns::Erase(int at, int count) {
    if (count <= 0) return;
    Remove(at, at + count);
    // After Remove no run crosses at, so every run from here on lies past the removed rows and
    // moves back by count.
    std::size_t i = RunAfter(at);
    for (std::size_t k = i; k < runs_.size(); ++k) {
        runs_[k].first -= count;
        runs_[k].last -= count;
    }
    // The rows either side of those gone now meet.
    if (i > 0 && i < runs_.size() && runs_[i - 1].last == runs_[i].first) {
        // [1,4) and [6,9) with Erase(4,2) give [1,4) and [4,7), which are joined here into [1,7).
        runs_[i - 1].last = runs_[i].last;
        runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void TRowRuns::Insert(int at, int count, bool chosen) {
    if (count <= 0) return;
    std::size_t i = RunAfter(at);
    // A run the new rows fall inside splits around them.
    if (i < runs_.size() && runs_[i].first < at) {
        runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i + 1), Run{at, runs_[i].last});
        runs_[i].last = at;
        ++i;
    }
    // Runs at or after at move down: [2,6) with Insert(4,3,false) gives [2,4) and [7,9), and with
    // chosen set, Add(4,7) joins them into [2,9).
    for (std::size_t k = i; k < runs_.size(); ++k) {
        runs_[k].first += count;
        runs_[k].last += count;
    }
    if (chosen) Add(at, at + count);
}

int TRowRuns::FirstChanges(const TRowRuns& was, const TRowRuns& is, Change* out, int max) {
    // A sweep over both sets' run boundaries: between two boundaries a row
    // is in each set or not, as every row there is.
    const auto bound = [](const std::vector<Run>& runs, std::size_t k) {
        // An even k is a run's start and an odd k its end, so each set's bounds come in ascending
        // order and each one toggles membership.
        return k % 2 == 0 ? runs[k / 2].first : runs[k / 2].last;
    };
    const std::size_t na = 2 * was.runs_.size(), nb = 2 * is.runs_.size();
    std::size_t a = 0, b = 0;
    bool inA = false, inB = false;
    int from = INT_MIN, found = 0;
    while (a < na || b < nb) {
        const int x = std::min(a < na ? bound(was.runs_, a) : INT_MAX, b < nb ? bound(is.runs_, b) : INT_MAX);
        // Example: was [1,3) and is [2,5) give {1,false}, then {3,true} and {4,true}.
        if (inA != inB) {
            // found may reach max + 1 to show that there are more, but out is written only below
            // max, so max 0 just tells whether the sets differ.
            for (int row = from; row < x && found <= max; ++row, ++found)
                if (found < max) out[found] = {row, inB};
            if (found > max) return found;
        }
        for (; a < na && bound(was.runs_, a) == x; ++a) inA = !inA;
        for (; b < nb && bound(is.runs_, b) == x; ++b) inB = !inB;
        from = x;
    }
    return found;
}

}  // namespace ui
