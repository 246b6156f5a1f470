#pragma once
// A set of row numbers kept as sorted, disjoint runs of consecutive rows.
// A list's choice is mostly a few ranges (a click, Shift with a key, a few
// Ctrl+clicks), so a year chosen is one run: asking whether a row is chosen
// costs a search among the runs, and rows coming or going under the choice
// shift the runs after them, never every row chosen.

#include <cstddef>
#include <vector>

namespace ui {

class TRowRuns {
public:
    struct Run {
        int first;
        int last;  // one past the run's last row
        bool operator==(const Run&) const = default;
    };
    struct Change {
        int row;
        bool chosen;  // in the second set and not the first, or the reverse
    };

    TRowRuns() = default;
    // The rows from `first` up to (not including) `last`.
    static TRowRuns Range(int first, int last);
    // From rows in ascending order (repeats allowed).
    template <class It>
    static TRowRuns FromSorted(It begin, It end) {
        TRowRuns runs;
        for (; begin != end; ++begin) runs.Append(*begin);
        return runs;
    }

    bool Empty() const { return runs_.empty(); }
    // The number of rows.
    int Count() const { return count_; }
    // The lowest row, -1 when empty.
    int First() const { return runs_.empty() ? -1 : runs_.front().first; }
    bool Contains(int row) const;
    const std::vector<Run>& Runs() const { return runs_; }
    std::vector<int> Rows() const;

    void Add(int first, int last);
    void Add(int row) { Add(row, row + 1); }
    void Remove(int first, int last);
    void Remove(int row) { Remove(row, row + 1); }
    // Keeps the rows in [first, last) only.
    void Clip(int first, int last);

    // The rows from `at` to `at` + `count` leave; those after move up by
    // `count`.
    void Erase(int at, int count);
    // `count` rows come in at `at`, in the set or not; the rows from `at` on
    // move down by `count`.
    void Insert(int at, int count, bool chosen);

    // The lowest rows in one set and not the other, up to `max` of them, in
    // ascending order; the return is their number, or `max` + 1 where there
    // are more.
    static int FirstChanges(const TRowRuns& was, const TRowRuns& is, Change* out, int max);

    bool operator==(const TRowRuns&) const = default;

private:
    // A row at or after the last one: joins the last run where it follows it.
    void Append(int row);
    // The index of the first run ending after `row`.
    std::size_t RunAfter(int row) const;

    std::vector<Run> runs_;
    int count_ = 0;
};

}  // namespace ui
