// The owner-data list view over a million rows: what a repaint asks of the
// owner and what setting the row count costs, against the same work on a
// thousand rows.  Runs offscreen.
#include <benchmark/benchmark.h>

#include "platform/ui/ui_listview.h"

#include "ui_bench_app.h"
#include <QScrollBar>

#include <memory>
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

}  // namespace
