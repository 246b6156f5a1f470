// The owner-data list view over a million rows: what a repaint asks of the
// owner and what setting the row count costs, against the same work on a
// thousand rows; and what choosing or leaving a range of rows with one key
// costs, against the same selection set by code unreported.  Runs offscreen.
#include <benchmark/benchmark.h>

#include "platform/ui/ui_listview.h"

#include "ui_bench_app.h"
#include <QKeyEvent>
#include <QScrollBar>

#include <memory>
#include <numeric>
#include <string>

namespace {


struct List {
    ui::TListView view{nullptr, true};
    long long calls = 0;
    List() {
        for (const char* heading : {"#", "Time", "Lane", "GVW", "Ax", "W1", "W2", "W3"})
            view.AddColumn(heading, 60, ui::taRightJustify);
        view.OnData = [this](ui::TObject*, ui::TListItem* item) {
            ++calls;
            item->Caption = std::to_string(item->Index + 1);
            item->SubItems.assign(7, "123.45");
        };
        showLaidOut(view, 800, 600);
    }
};

// Sets the count from nothing to n rows and repaints.
void BM_SetCountAndRepaint(benchmark::State& state) {
    ensureOffscreenApplication();
    List list;
    const int rows = static_cast<int>(state.range(0));
    long long repaints = 0;
    for (auto _ : state) {
        list.view.SetItemCount(0);
        list.view.SetItemCount(rows);
        list.view.viewport()->repaint();
        ++repaints;
    }
    state.counters["OnData/repaint"] = static_cast<double>(list.calls) / static_cast<double>(repaints);
    state.counters["rows"] = rows;
}
BENCHMARK(BM_SetCountAndRepaint)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Scrolls a page and repaints.
void BM_ScrollAndRepaint(benchmark::State& state) {
    ensureOffscreenApplication();
    List list;
    const int rows = static_cast<int>(state.range(0));
    list.view.SetItemCount(rows);
    long long repaints = 0;
    int top = 0;
    for (auto _ : state) {
        top = (top + list.view.VisibleRowCount()) % rows;
        list.view.verticalScrollBar()->setValue(top);
        list.view.viewport()->repaint();
        ++repaints;
    }
    state.counters["OnData/repaint"] = static_cast<double>(list.calls) / static_cast<double>(repaints);
}
BENCHMARK(BM_ScrollAndRepaint)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The reference: a repaint that asks the owner for nothing new.
void BM_RepaintOnly(benchmark::State& state) {
    ensureOffscreenApplication();
    List list;
    list.view.SetItemCount(static_cast<int>(state.range(0)));
    for (auto _ : state) list.view.viewport()->repaint();
}
BENCHMARK(BM_RepaintOnly)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A key pressed on the list, as the keyboard sends it.
void press(ui::TListView& view, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&view, &down);
}

// A multi-selection list whose select-item handler takes each report's
// texts, as the vehicle list takes its vehicle.
struct ChoosingList : List {
    long long reports = 0;
    ChoosingList() {
        view.SetMultiSelect(true);
        view.OnSelectItem = [this](ui::TObject*, ui::TListItem* item, bool) {
            ++reports;
            benchmark::DoNotOptimize(item->SubItems.data());
        };
    }
};

// One key press between two selections, as the user makes it: from a row
// clicked (Home), Shift+End chooses the range from it to the last row; from
// that range, Home leaves it for the first row alone.  Each press reported.
void pressBetween(benchmark::State& state, Qt::Key fromKey, Qt::KeyboardModifiers fromModifiers, Qt::Key key,
                  Qt::KeyboardModifiers modifiers) {
    ensureOffscreenApplication();
    ChoosingList list;
    const int rows = static_cast<int>(state.range(0));
    list.view.SetItemCount(rows);
    for (auto _ : state) {
        state.PauseTiming();
        press(list.view, fromKey, fromModifiers);
        list.reports = 0;
        state.ResumeTiming();
        press(list.view, key, modifiers);
    }
    state.counters["reports/press"] = static_cast<double>(list.reports);
    state.counters["selected"] = list.view.SelCount();
}
void BM_ShiftEndChoosesRange(benchmark::State& state) {
    pressBetween(state, Qt::Key_Home, Qt::NoModifier, Qt::Key_End, Qt::ShiftModifier);
}
void BM_HomeLeavesRange(benchmark::State& state) {
    pressBetween(state, Qt::Key_End, Qt::ShiftModifier, Qt::Key_Home, Qt::NoModifier);
}
BENCHMARK(BM_ShiftEndChoosesRange)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomeLeavesRange)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The reference: the same selection made by code with no handler, built
// from its rows one by one and handed over.
void BM_SetRangeUnreported(benchmark::State& state) {
    ensureOffscreenApplication();
    List list;
    list.view.SetMultiSelect(true);
    const int rows = static_cast<int>(state.range(0));
    list.view.SetItemCount(rows);
    for (auto _ : state) {
        state.PauseTiming();
        list.view.SetSelectedRows(ui::TRowRuns::Range(0, 1));
        state.ResumeTiming();
        std::vector<int> range(static_cast<std::size_t>(rows));
        std::iota(range.begin(), range.end(), 0);
        list.view.SetSelectedRows(ui::TRowRuns::FromSorted(range.begin(), range.end()));
    }
    state.counters["selected"] = list.view.SelCount();
}
BENCHMARK(BM_SetRangeUnreported)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
