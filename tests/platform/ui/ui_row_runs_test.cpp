// The runs of rows a list's selection is kept in, walked at random beside a
// plain set of rows: after every step the same rows, counted alike, in
// runs that never touch, and the first changes between two of them as a
// walk through both sets finds them.
#include "platform/ui/ui_row_runs.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <vector>

namespace ui_row_runs_test {

using ui::TRowRuns;

namespace {

std::set<int> rowsOf(const TRowRuns& runs) {
    const std::vector<int> rows = runs.Rows();
    return {rows.begin(), rows.end()};
}

// The runs are sorted, not empty, and apart: one set has one form.
void expectCanonical(const TRowRuns& runs) {
    int count = 0;
    for (std::size_t i = 0; i < runs.Runs().size(); ++i) {
        const TRowRuns::Run& r = runs.Runs()[i];
        ASSERT_LT(r.first, r.last);
        if (i > 0) {
            ASSERT_LT(runs.Runs()[i - 1].last, r.first) << "runs " << i - 1 << " and " << i << " touch";
        }
        count += r.last - r.first;
    }
    ASSERT_EQ(runs.Count(), count);
}

std::vector<TRowRuns::Change> naiveChanges(const std::set<int>& was, const std::set<int>& is, int max) {
    std::vector<TRowRuns::Change> changes;
    std::set<int> all(was);
    all.insert(is.begin(), is.end());
    for (int row : all)
        if (was.count(row) != is.count(row) && static_cast<int>(changes.size()) <= max)
            changes.push_back({row, is.count(row) != 0});
    return changes;
}

}  // namespace

TEST(RowRuns, ARandomWalkKeepsTheRowsOfAPlainSet) {
    std::mt19937 random(20261216);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    TRowRuns runs;
    std::set<int> model;
    for (int step = 0; step < 4000; ++step) {
        const int at = below(60), count = 1 + below(8);
        TRowRuns before = runs;
        const std::set<int> modelBefore = model;
        switch (below(6)) {
        case 0:
            runs.Add(at, at + count);
            for (int r = at; r < at + count; ++r) model.insert(r);
            break;
        case 1:
            runs.Remove(at, at + count);
            for (int r = at; r < at + count; ++r) model.erase(r);
            break;
        case 2: {
            runs.Erase(at, count);
            std::set<int> moved;
            for (int r : model)
                if (r < at || r >= at + count) moved.insert(r < at ? r : r - count);
            model = moved;
            break;
        }
        case 3: {
            const bool chosen = below(2) == 0;
            runs.Insert(at, count, chosen);
            std::set<int> moved;
            for (int r : model) moved.insert(r < at ? r : r + count);
            if (chosen)
                for (int r = at; r < at + count; ++r) moved.insert(r);
            model = moved;
            break;
        }
        case 4:
            if (below(4) == 0) {
                runs.Clip(at, at + 30);
                model.erase(model.begin(), model.lower_bound(at));
                model.erase(model.lower_bound(at + 30), model.end());
            } else {
                runs.Add(at);
                model.insert(at);
            }
            break;
        default:
            runs.Remove(at);
            model.erase(at);
            break;
        }
        ASSERT_NO_FATAL_FAILURE(expectCanonical(runs)) << "step " << step;
        ASSERT_EQ(rowsOf(runs), model) << "step " << step;
        ASSERT_EQ(runs.First(), model.empty() ? -1 : *model.begin());
        for (int row = -1; row < 80; ++row) ASSERT_EQ(runs.Contains(row), model.count(row) != 0) << row;
        // The changes the step made, as a walk through both sets finds them.
        for (int max : {0, 1, 2, 3}) {
            std::vector<TRowRuns::Change> changes(static_cast<std::size_t>(max));
            const int found = TRowRuns::FirstChanges(before, runs, changes.data(), max);
            const std::vector<TRowRuns::Change> expected = naiveChanges(modelBefore, model, max);
            ASSERT_EQ(found, static_cast<int>(expected.size())) << "step " << step << ", at most " << max;
            for (int k = 0; k < std::min(found, max); ++k) {
                EXPECT_EQ(changes[k].row, expected[k].row) << "step " << step;
                EXPECT_EQ(changes[k].chosen, expected[k].chosen) << "step " << step;
            }
        }
        // Now and then from scratch, from its rows in order with repeats.
        if (step % 500 == 0) {
            std::vector<int> rows(model.begin(), model.end());
            if (!rows.empty()) rows.insert(rows.begin() + 1, rows.front());
            runs = TRowRuns::FromSorted(rows.begin(), rows.end());
            ASSERT_NO_FATAL_FAILURE(expectCanonical(runs));
            ASSERT_EQ(rowsOf(runs), model);
        }
    }
}

TEST(RowRuns, AMillionRowsChosenAreOneRunThatRowsComingAndGoingShift) {
    TRowRuns runs = TRowRuns::Range(0, 1000000);
    // A row out of the middle and two back in, the second unchosen: the
    // choice splits around it, the rows after move down one.
    runs.Erase(500000, 1);
    runs.Insert(500000, 1, true);
    runs.Insert(500001, 1, false);
    EXPECT_EQ(runs.Count(), 1000000);
    ASSERT_EQ(runs.Runs().size(), 2u);
    EXPECT_EQ(runs.Runs()[0], (TRowRuns::Run{0, 500001}));
    EXPECT_EQ(runs.Runs()[1], (TRowRuns::Run{500002, 1000001}));
    // The unchosen row leaves: the two runs are one again.
    runs.Erase(500001, 1);
    EXPECT_EQ(runs, TRowRuns::Range(0, 1000000));
}

}  // namespace ui_row_runs_test
