#include "components/tolvex_d_traffic_graph.h"

#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <tuple>

namespace traffic_graph_test {

namespace {

constexpr ui::TColor kLane1 = 0x808080, kLane2 = 0x406080, kCars = ui::clBlue, kBackground = ui::clWhite,
                     kGrid = ui::clLime, kExtents = ui::clRed, kTemperature = ui::clFuchsia, kText = ui::clBlack;
constexpr double kKiloNewtonPerTonne = 9.81;
constexpr double kTonnesPerKiloNewton = 0.10193679918450560136;
// Wednesday 2024-01-10 00:00 (wall-clock time stored as UTC).
constexpr int32_t kWednesday = 1704844800;
constexpr int32_t kHour = 3600;

class StubOptions : public TTrafficGraphOptions {
public:
    unsigned subdivisionLines = 0;
    std::vector<float> fixedLines;
    bool tight = false;
    ui::TColor lane1 = kLane1;
    ui::TColor background = kBackground;
    ui::TColor grid = kGrid;
    ui::TColor text = kText;

    ui::TColor color(int tag) const override {
        const ui::TColor colors[] = {lane1,      kLane2, ui::clGray, ui::clGray,   kCars,
                                     background, grid,   kExtents,   kTemperature, text};
        return tag >= 0 && tag < 10 ? colors[tag] : ui::clBlack;
    }
    unsigned subdivisions() const override { return subdivisionLines; }
    std::vector<float> fixed_lines() const override { return fixedLines; }
    bool tight_x_limits() const override { return tight; }
};

TVX_Vehicle Vehicle(int32_t seconds, const std::vector<float>& loads, const std::string& groups = "",
                    unsigned subclass = 50, int lane = 0, float T = -273) {
    TVX_Vehicle v;
    v.ts = Timestamp(seconds, 0);
    v.lane = lane;
    v.subclass = subclass;
    for (const float load : loads) v.axles.emplace_back(load, 0.0f);
    v.axle_groups = groups;
    v.T = T;
    return v;
}

// A dot of size s at (p, q) as the canvas draws it: squares up to size 1,
// circles above.
void CanvasDot(ui::TCanvas& c, int p, int q, int s, ui::TColor color) {
    c.Pen.Color = color;
    c.Brush.Color = color;
    if (s <= 1)
        c.Rectangle(p - s, q - s, p + s, q + s);
    else
        c.Ellipse(p - s, q - s, p + s, q + s);
}

// The label boxes and text pixels of `grid` put back over `picture`.
void OverLabels(ui::TBitmap& picture, const QImage& grid, const std::vector<QRect>& labels) {
    QImage& image = picture.Image();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool label = ui::FromQRgb(grid.pixel(x, y)) == kText ||
                               std::any_of(labels.begin(), labels.end(), [&](const QRect& r) { return r.contains(x, y); });
            if (label) image.setPixel(x, y, grid.pixel(x, y));
        }
}

struct Pick {
    float value;
    const TVX_Vehicle* vehicle;
    bool clicked;
    bool operator==(const Pick&) const = default;
};

class TrafficGraph : public ::testing::Test {
protected:
    static constexpr int W = 401, H = 200;
    StubOptions options;
    QLabel counter;
    TTVXD_TrafficGraph graph{nullptr, &options};
    std::deque<TVX_Vehicle> store;  // stable addresses
    std::vector<Pick> picks;
    ui_test::ScopedRecording services;

    void SetUp() override {
        graph.resize(W, H);
        graph.setCounterLabel(&counter);
        graph.setShowTemperature(false);
        graph.onPick = [this](ui::TObject* sender, float value, const TVX_Vehicle* vehicle, bool clicked) {
            EXPECT_EQ(sender, &graph);
            picks.push_back({value, vehicle, clicked});
        };
    }
    const TVX_Vehicle* Add(const TVX_Vehicle& v) {
        store.push_back(v);
        return &store.back();
    }
    std::vector<const TVX_Vehicle*> Stored() const {
        std::vector<const TVX_Vehicle*> pointers;
        for (const TVX_Vehicle& v : store) pointers.push_back(&v);
        return pointers;
    }
    void Show() { graph.setVehicles(Stored()); }
    // A source of the stored vehicles that counts how often it is asked.
    TTVXD_TrafficGraph::TVehicleSource CountingSource(int& asked) const {
        return [this, &asked] {
            ++asked;
            return Stored();
        };
    }
    std::string Counter() const { return counter.text().toStdString(); }
    const QImage& Picture() const { return graph.picture().Image(); }
    ui::TColor At(int x, int y) const { return ui::FromQRgb(Picture().pixel(x, y)); }
    // The graph's value-to-pixel mappings, written out here independently for the expected places.
    int Px(double x) const { return static_cast<int>((W - 1) * (x - graph.xMin()) / (graph.xMax() - graph.xMin())); }
    int Py(double kN) const {
        const double s = graph.dotSize();
        return static_cast<int>((H - 1 - s) - (H - 1 - 2 * s) * kN / graph.yScale());
    }
    // Columns holding a pixel of `color` within the rows.
    std::vector<int> Columns(ui::TColor color, int top, int bottom, int left = 0, int right = W) const {
        std::vector<int> columns;
        for (int x = left; x < right; ++x)
            for (int y = top; y < bottom; ++y)
                if (At(x, y) == color) {
                    columns.push_back(x);
                    break;
                }
        return columns;
    }
    int Count(ui::TColor color, int row) const {
        int n = 0;
        for (int x = 0; x < W; ++x) n += At(x, row) == color;
        return n;
    }
    void MoveTo(int x, int y) { QTest::mouseMove(&graph, QPoint(x, y)); }
};

TEST_F(TrafficGraph, OneDayIsAWholeDayWithOneDateLabel) {
    Add(Vehicle(kWednesday + 8 * kHour, {100, 100}));
    Add(Vehicle(kWednesday + 16 * kHour, {150, 150}));
    Show();
    EXPECT_EQ(graph.xMin(), kWednesday);
    EXPECT_EQ(graph.xMax(), kWednesday + 86400);
    EXPECT_EQ(Counter(), "2 of 2");
    // Text pixels in the date band, right of the guide labels: one label
    // standing on the day's noon.
    ui::TCanvas measure(nullptr);
    const ui::TSize date = measure.TextExtent("9999-99-99");
    const std::vector<int> text = Columns(kText, 2 * 5, 2 * 5 + date.cx, 40);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.back() - text.front(), date.cy);
    EXPECT_NEAR((text.front() + text.back()) / 2.0, Px(kWednesday + 43200), date.cy / 2.0);

    // A second day gets its own label; Thursday's line at midnight too.
    Add(Vehicle(kWednesday + 86400 + 8 * kHour, {100}));
    Show();
    const std::vector<int> two = Columns(kText, 2 * 5, 2 * 5 + date.cx, 40);
    ASSERT_FALSE(two.empty());
    EXPECT_GT(two.back() - two.front(), W / 3);
    EXPECT_EQ(At(Px(kWednesday + 86400), H - 2), kGrid);
}

TEST_F(TrafficGraph, CountsFollowKindAndFilters) {
    const auto* tandems = Add(Vehicle(kWednesday + 8 * kHour, {60, 60, 60, 60}, "22"));
    Add(Vehicle(kWednesday + 9 * kHour, {50, 50, 70, 40}, "13"));
    Add(Vehicle(kWednesday + 10 * kHour, {10, 10}, "11", 12));           // a car
    Add(Vehicle(kWednesday + 11 * kHour, {80, 80, 80}, "111", 60, 1));   // lane 2
    Show();
    EXPECT_EQ(Counter(), "4 of 4");

    graph.setWeightKind(2);  // D: two 120 kN tandems give two values and one dot
    EXPECT_EQ(Counter(), "2 of 2");
    ASSERT_EQ(graph.pickList().size(), 2u);
    EXPECT_EQ(graph.pickList()[0].first.second, 120.0f);
    EXPECT_EQ(graph.pickList()[0].second, tandems);
    EXPECT_EQ(At(Px(kWednesday + 8 * kHour), Py(120)), kLane1);

    struct Case {
        unsigned kind, lane;
        bool cars;
        const char* counter;
    } cases[] = {
        {1, 0, true, "6 of 6"},   // S: one of "13", two of the car, three of "111"
        {3, 0, true, "1 of 1"},   // T: the "3" of "13"
        {8, 0, true, "0 of 0"},   // axle 5: nobody has five axles
        {7, 0, true, "2 of 2"},   // axle 4
        {0, 0, false, "3 of 4"},  // cars hidden but counted
        {0, 2, true, "1 of 4"},   // lane 2 only
        {0, 3, true, "0 of 4"},
    };
    for (const auto& k : cases) {
        graph.setShowCars(k.cars);
        graph.setLane(k.lane);
        graph.setWeightKind(k.kind);
        EXPECT_EQ(Counter(), k.counter) << k.kind << " " << k.lane << " " << k.cars;
        EXPECT_EQ(graph.pickList().size(), std::stoul(k.counter));
    }
}

// Deferred while hidden, the vehicles are read only when the graph is wanted:
// by its pick list or a paint, and then as they are by that time. Drawn, it
// equals a graph that read them at once.
TEST_F(TrafficGraph, HiddenItReadsTheVehiclesWhenWanted) {
    Add(Vehicle(kWednesday + 8 * kHour, {60, 60, 60, 60}, "22"));
    TVX_Vehicle& later = store.emplace_back(Vehicle(kWednesday + 9 * kHour, {50, 50, 70, 40}, "13"));
    Add(Vehicle(kWednesday + 10 * kHour, {10, 10}, "11", 12));
    graph.setDeferWhileHidden(true);
    ASSERT_FALSE(graph.isVisible());
    const auto eager = [&] {
        TTVXD_TrafficGraph fresh{nullptr, &options};
        QLabel label;
        fresh.resize(W, H);
        fresh.setCounterLabel(&label);
        fresh.setShowTemperature(false);
        std::vector<const TVX_Vehicle*> pointers;
        for (const TVX_Vehicle& v : store) pointers.push_back(&v);
        fresh.setVehicles(pointers);
        return std::make_tuple(fresh.picture().Image().copy(), fresh.pickList(), label.text().toStdString());
    };
    const std::function<void()> wants[] = {
        [&] { EXPECT_EQ(graph.pickList().size(), 3u); },
        [&] { graph.grab(); },  // a paint
    };
    for (const auto& want : wants) {
        counter.setText("before");
        Show();
        EXPECT_EQ(Counter(), "before");
        later.axles[0].corrected_weight += 10;  // after the hand-over
        want();
        const auto [picture, picks, label] = eager();
        EXPECT_EQ(Counter(), label);
        EXPECT_EQ(graph.pickList(), picks);
        EXPECT_TRUE(Picture() == picture);
        EXPECT_EQ(graph.pickList()[1].first.second, later.gvw());
    }
    // Nothing to read, or the graph in view: at once.
    store.clear();
    Show();
    EXPECT_EQ(Counter(), "0 of 0");
    EXPECT_EQ(graph.pickList().capacity(), 0u);  // nor is room for the vehicles before held
    Add(Vehicle(kWednesday + 8 * kHour, {60, 60}, "11"));
    graph.show();
    Show();
    EXPECT_EQ(Counter(), "1 of 1");
}

// A source handed over while hidden is asked once, when the graph is
// wanted, for the vehicles as they are then (those handed over before may
// be gone by then); in view, at once.
TEST_F(TrafficGraph, HiddenItAsksItsSourceOnceWhenWanted) {
    Add(Vehicle(kWednesday + 8 * kHour, {60, 60, 60, 60}, "22"));
    graph.setDeferWhileHidden(true);
    int asked = 0;
    const auto source = CountingSource(asked);
    Show();
    graph.setVehicleSource(source);
    EXPECT_EQ(graph.pickList().size(), 1u);
    EXPECT_EQ(asked, 1);
    // Changed twice while away: the vehicles first handed over go.
    graph.setVehicleSource(source);
    store.clear();
    Add(Vehicle(kWednesday + 9 * kHour, {50, 50}, "11"));
    Add(Vehicle(kWednesday + 10 * kHour, {40, 40}, "11"));
    graph.setVehicleSource(source);
    EXPECT_EQ(asked, 1);
    graph.grab();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Counter(), "2 of 2");
    EXPECT_EQ(graph.pickList().size(), 2u);
    EXPECT_EQ(asked, 2);
    // Vehicles handed over directly end what a source was to give.
    graph.setVehicleSource(source);
    Show();
    EXPECT_EQ(graph.pickList().size(), 2u);
    EXPECT_EQ(asked, 2);
    graph.show();
    graph.setVehicleSource(source);
    EXPECT_EQ(asked, 3);
}

// Settings changed while hidden leave the vehicles unread (a site's open
// sets some on a graph handed a year of vehicles): once wanted, it reads
// them once and draws them as a graph given those settings first.
TEST_F(TrafficGraph, HiddenItsSettingsWaitUntilItIsWanted) {
    Add(Vehicle(kWednesday + 8 * kHour, {60, 60, 60, 60}, "22"));
    Add(Vehicle(kWednesday + 9 * kHour, {50, 50, 70, 40}, "13", 12, 1));
    Add(Vehicle(kWednesday + 10 * kHour, {10, 10}, "11", 12));
    graph.setDeferWhileHidden(true);
    int asked = 0;
    const auto source = CountingSource(asked);
    const auto settle = [](TTVXD_TrafficGraph& g) {
        g.setLane(1);
        g.setWeightKind(1);
        g.setDotSize(5);
        g.setShowCars(false);
        g.setUnclassifiedSubclass(50);
        g.setYScale(300);
        g.setTemperatureAxis(false);
        g.setShowTemperature(false);
    };
    graph.setVehicleSource(source);
    counter.setText("before");
    settle(graph);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(Counter(), "before");
    graph.grab();
    EXPECT_EQ(asked, 1);

    TTVXD_TrafficGraph eager{nullptr, &options};
    QLabel label;
    eager.resize(W, H);
    eager.setCounterLabel(&label);
    settle(eager);
    eager.setVehicles(source());
    EXPECT_EQ(Counter(), label.text().toStdString());
    EXPECT_EQ(graph.pickList(), eager.pickList());
    EXPECT_TRUE(Picture() == eager.picture().Image());
    EXPECT_EQ(asked, 2);  // the eager graph's own reading, none more of the deferred one
}

TEST_F(TrafficGraph, LaneFiltersBeyondTheFourLanes) {
    // Lanes 5, 254, 255 and 300 (filter values), none, and a damaged file's
    // largest lane number.
    const int lanes[] = {4, 253, 254, 299, -1, INT32_MAX};
    std::vector<const TVX_Vehicle*> added;
    for (int k = 0; k < 6; ++k) added.push_back(Add(Vehicle(kWednesday + (8 + k) * kHour, {60, 60}, "11", 50, lanes[k])));
    Show();
    const struct {
        unsigned lane;
        const TVX_Vehicle* shown;
    } cases[] = {{5, added[0]}, {254, added[1]}, {255, added[2]}, {300, added[3]}, {256, nullptr}, {1, nullptr}};
    for (const auto& k : cases) {
        graph.setLane(k.lane);
        graph.rebuild(true);  // a second time: nothing kept may show another lane
        EXPECT_EQ(Counter(), k.shown ? "1 of 6" : "0 of 6") << k.lane;
        if (k.shown && graph.pickList().size() == 1) {
            EXPECT_EQ(graph.pickList()[0].second, k.shown) << k.lane;
        }
        // Lanes without a colour of their own are drawn black.
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(At(Px(kWednesday + (8 + j) * kHour), Py(120)), added[j] == k.shown ? ui::clBlack : kBackground)
                << k.lane << " " << j;
    }
    graph.setLane(0);
    EXPECT_EQ(Counter(), "6 of 6");
}

TEST_F(TrafficGraph, TemperatureAxisPicksNothing) {
    Add(Vehicle(kWednesday + 8 * kHour, {100}, "", 50, 0, -273));
    Add(Vehicle(kWednesday + 9 * kHour, {100}, "", 50, 0, 3.5f));
    Add(Vehicle(kWednesday + 10 * kHour, {100}, "", 50, 0, 12.25f));
    Show();
    graph.setTemperatureAxis(true);
    EXPECT_EQ(graph.xMin(), 3);
    EXPECT_EQ(graph.xMax(), 13);
    // Two dots drawn of three values; none of them is picked, and the
    // counter says so.
    EXPECT_EQ(Counter(), "2 of 3\nno pointing");
    EXPECT_TRUE(graph.pickList().empty());
    // Dots at their temperatures; solid 3-pixel lines at 5 and 10 degrees.
    EXPECT_EQ(At(Px(3.5), Py(100)), kLane1);
    EXPECT_EQ(At(Px(12.25), Py(100)), kLane1);
    EXPECT_EQ(At(Px(5), H - 2), kGrid);
    EXPECT_EQ(At(Px(10) + 1, H - 2), kGrid);
    graph.show();
    MoveTo(Px(3.5), Py(100));
    EXPECT_TRUE(picks.empty());

    // A damaged temperature makes a huge range, drawn in bounded time.
    store.push_back(Vehicle(kWednesday + 11 * kHour, {100}, "", 50, 0, 3e38f));
    Show();
    EXPECT_EQ(Counter(), "3 of 4\nno pointing");
    store.pop_back();

    // Every temperature unknown: no range.
    store.erase(store.begin() + 1, store.end());
    Show();
    EXPECT_EQ(Counter(), "0 of 0");
    ASSERT_EQ(services->messages.size(), 1u);
    EXPECT_EQ(services->messages[0].text, "Cannot determine X-range for traffic graph!");
}

TEST_F(TrafficGraph, OneInstantWithTightLimitsHasNoRange) {
    options.tight = true;
    Add(Vehicle(kWednesday + 8 * kHour, {100}));
    Add(Vehicle(kWednesday + 8 * kHour, {200}, "", 50, 1));
    Show();
    ASSERT_EQ(services->messages.size(), 1u);
    EXPECT_EQ(services->messages[0].text, "Cannot determine X-range for traffic graph!");
    EXPECT_EQ(Counter(), "0 of 0");
    EXPECT_TRUE(graph.pickList().empty());
    for (int y = 0; y < H; y += 7)
        for (int x = 0; x < W; x += 7) ASSERT_EQ(At(x, y), kBackground) << x << "," << y;

    // A second instant gives a range widened by 1 % on each side.
    Add(Vehicle(kWednesday + 9 * kHour, {100}));
    Show();
    EXPECT_EQ(Counter(), "3 of 3");
    EXPECT_DOUBLE_EQ(graph.xMin(), kWednesday + 8 * kHour - 36.0);
    EXPECT_DOUBLE_EQ(graph.xMax(), kWednesday + 9 * kHour + 36.0);
}

TEST_F(TrafficGraph, GuideLinesEveryTenTonnesBelowTheTop) {
    Add(Vehicle(kWednesday + 2 * kHour, {100}));
    for (const unsigned subdivisions : {0u, 10u}) {
        options.subdivisionLines = subdivisions;
        Show();
        for (int t = 0; t <= 40; t += 10) {
            const int y = Py(t * kKiloNewtonPerTonne);
            // Solid right of the labels, except where the date label stands.
            EXPECT_EQ(Columns(kGrid, y - 1, y + 2, 60, 180).size(), 120u) << t;
            EXPECT_EQ(Columns(kGrid, y - 1, y + 2, 220, W).size(), static_cast<size_t>(W - 220)) << t;
        }
        // The top is 50 t: no guide line there, only the last subdivision.
        const int top = Py(490.5);
        EXPECT_EQ(top, 5);
        if (subdivisions == 0) {
            EXPECT_EQ(Count(kGrid, top), 0);
            const int y = Py(15 * kKiloNewtonPerTonne);
            EXPECT_TRUE(Columns(kGrid, y, y + 1, 1).empty());  // only the day line at x = 0
        } else {
            EXPECT_GT(Count(kGrid, top), W / 3);
            EXPECT_LT(Count(kGrid, top), W - 60);  // dash-dot
            EXPECT_GT(Count(kGrid, Py(15 * kKiloNewtonPerTonne)), W / 3);
        }
    }
    // Fixed lines below the date band are drawn, one above it is not.
    options.subdivisionLines = 0;
    options.fixedLines = {7.5f, 49.0f};
    Show();
    EXPECT_GE(Count(kGrid, Py(7.5 * kKiloNewtonPerTonne)), W - 20);
    EXPECT_EQ(Count(kGrid, Py(49 * kKiloNewtonPerTonne)), 0);
}

TEST_F(TrafficGraph, RightHandTemperatureLabelsAndDots) {
    graph.setShowTemperature(true);
    const int32_t t = kWednesday + 12 * kHour;
    Add(Vehicle(t, {150}, "", 50, 0, 0.0f));
    Show();
    // 0 C stands at the height of 20 t.
    EXPECT_EQ(At(Px(t), Py(20 * kKiloNewtonPerTonne)), kTemperature);
    EXPECT_EQ(At(Px(t), Py(150)), kLane1);
    // Labels right-aligned at the right edge.
    EXPECT_FALSE(Columns(kText, Py(0) - 8, Py(0) + 8, W - 30).empty());
    graph.setShowTemperature(false);
    EXPECT_TRUE(Columns(kText, Py(0) - 8, Py(0) + 8, W - 30).empty());
}

TEST_F(TrafficGraph, DotColoursAndShapes) {
    const int32_t noon = kWednesday + 12 * kHour;
    graph.setDotSize(1);
    struct Case {
        int32_t at;
        float load;
        unsigned subclass;
        int lane;
        double shownAt;  // kN
        ui::TColor color;
    } cases[] = {
        {noon - 4 * kHour, 100, 50, 0, 100, kLane1},
        {noon - 3 * kHour, 100, 50, 1, 100, kLane2},
        {noon - 2 * kHour, 100, 50, 5, 100, ui::clBlack},     // no colour of its own
        {noon - 1 * kHour, 0, 50, 0, 0, kExtents},            // 0 kN
        {noon, 600, 50, 0, 490.5, kExtents},                  // above the scale, clamped
        {noon + 1 * kHour, 600, 20, 0, 490.5, kCars},         // a car above the scale
        {noon + 2 * kHour, 100, 140, 0, 100, kExtents},       // unclassified
    };
    for (const auto& k : cases) Add(Vehicle(k.at, {k.load}, "1", k.subclass, k.lane));
    Show();
    for (const auto& k : cases) {
        const int p = Px(k.at), q = Py(k.shownAt);
        // Dot size 1: a 2 x 2 square from (p - 1, q - 1).
        for (const auto& [dx, dy] : {std::pair{-1, -1}, {0, -1}, {-1, 0}, {0, 0}})
            EXPECT_EQ(At(p + dx, q + dy), k.color) << k.at << " " << dx << "," << dy;
        EXPECT_NE(At(p + 1, q), k.color) << k.at;
        EXPECT_NE(At(p, q + 1), k.color) << k.at;
    }
}

// Every dot must look exactly as the canvas draws the ellipse.
TEST_F(TrafficGraph, DotsEqualTheCanvasEllipse) {
    for (const unsigned size : {0u, 2u, 3u, 5u, 8u}) {
        graph.setVehicles({});
        store.clear();
        Add(Vehicle(kWednesday, {49}));  // on the left edge: clipped
        Add(Vehicle(kWednesday + 12 * kHour, {49}));
        graph.setDotSize(size);
        Show();
        const int s = static_cast<int>(size);
        for (const int32_t at : {kWednesday, kWednesday + 12 * kHour}) {
            const int p = Px(at), q = Py(49);
            ui::TBitmap expected(W, H);
            CanvasDot(expected.Canvas(), p, q, s, kLane1);
            int dotPixels = 0;
            for (int y = q - s - 2; y <= q + s + 2; ++y)
                for (int x = std::max(0, p - s - 2); x <= p + s + 2; ++x) {
                    const bool inDot = ui::FromQRgb(expected.Image().pixel(x, y)) == kLane1;
                    ASSERT_EQ(At(x, y) == kLane1, inDot) << "size " << s << " at " << x << "," << y;
                    dotPixels += inDot;
                }
            EXPECT_EQ(dotPixels > 0, s > 0) << s;
        }
    }
}

// Every dot of random vehicles as the canvas would draw it, one shape and
// the colour rules per value, over the same guides and day lines: at every
// dot size and weight kind, on both axes, with and without the filters and
// the temperature dots, with the vehicles out of time order and in it.
TEST_F(TrafficGraph, DotsAsTheCanvasDrawsThem) {
    unsigned seed = 23;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    const char* const shapes[] = {"1", "11", "12", "111", "3", "21", "1111"};
    for (int i = 0; i < 150; ++i) {
        // The first and the last on the range's ends, so that their dots are
        // clipped; 0 and loads above every scale among the others.
        const int32_t at = i == 0 ? kWednesday : i == 1 ? kWednesday + 2 * 86400 - 1
                                                        : kWednesday + static_cast<int32_t>(next() % (2 * 86400));
        const std::string groups = shapes[next() % 7];
        std::vector<float> loads;
        for (const char c : groups)
            for (int k = 0; k < c - '0'; ++k) loads.push_back(next() % 9 == 0 ? 0.0f : static_cast<float>(next() % 600));
        const unsigned subclass = next() % 4 ? 50 : (next() % 2 ? 12 : 140);
        const float T = i % 40 == 0 ? -273.0f : -20.0f + static_cast<float>(next() % 600) / 10.0f;
        Add(Vehicle(at, loads, groups, subclass, static_cast<int>(next() % 6) - 1, T));
    }
    // The values of a weight kind, as the graph's caller defines them.
    const auto valuesOf = [](const TVX_Vehicle& v, unsigned kind) {
        std::vector<float> values;
        if (kind == 0) {
            values.push_back(v.gvw());
        } else if (kind <= 3) {
            std::size_t first = 0;
            for (const char c : v.axle_groups) {
                const std::size_t n = static_cast<std::size_t>(c - '0');
                float sum = 0;
                for (std::size_t a = first; a < first + n; ++a) sum += v.axles[a].corrected_weight;
                if (n == kind) values.push_back(sum);
                first += n;
            }
        } else if (v.axles.size() >= kind - 3) {
            values.push_back(v.axles[kind - 4].corrected_weight);
        }
        std::sort(values.begin(), values.end());
        return values;
    };
    struct Filter {
        unsigned lane;
        bool cars;
    };
    for (const bool ordered : {false, true}) {
        if (ordered) {
            const auto earlier = [](const TVX_Vehicle& a, const TVX_Vehicle& b) { return a.ts < b.ts; };
            std::sort(store.begin(), store.end(), earlier);
            // Strictly ascending, as the main window hands them over.
            ASSERT_TRUE(std::adjacent_find(store.begin(), store.end(), std::not_fn(earlier)) == store.end());
        }
        Show();
        for (const bool temperatureDots : {true, false})
            for (const bool temperatureAxis : {false, true})
                for (const Filter filter : {Filter{0, true}, Filter{2, false}})
                    for (unsigned size = 0; size <= 6; ++size)
                        for (unsigned kind = 0; kind < 9; ++kind) {
                            if (ordered && temperatureAxis) continue;  // no time order there
                            SCOPED_TRACE(testing::Message() << "ordered " << ordered << " temperature dots "
                                                            << temperatureDots << " axis " << temperatureAxis
                                                            << " lane " << filter.lane << " size " << size
                                                            << " kind " << kind);
                            graph.setShowTemperature(temperatureDots);
                            graph.setTemperatureAxis(temperatureAxis);
                            graph.setDotSize(size);
                            graph.setWeightKind(kind);
                            graph.setShowCars(filter.cars);
                            graph.setLane(9);  // no vehicle: the guides and day lines alone
                            ui::TBitmap expected(W, H);
                            expected.Canvas().Draw(0, 0, graph.picture());
                            const QImage grid = graph.picture().Image().copy();
                            const std::vector<QRect> labels = graph.labelAreas();
                            graph.setLane(filter.lane);
                            const auto dot = [&](int p, int q, ui::TColor color) {
                                CanvasDot(expected.Canvas(), p, q, static_cast<int>(size), color);
                            };
                            const float max = graph.yScale();
                            for (const TVX_Vehicle& v : store) {
                                if ((filter.lane != 0 && v.lane + 1 != static_cast<int>(filter.lane)) ||
                                    (v.subclass < 40 && !filter.cars) || (temperatureAxis && v.T == -273))
                                    continue;
                                const int p = graph.px(temperatureAxis ? v.T : v.ts.to_double());
                                for (float value : valuesOf(v, kind)) {
                                    ui::TColor color = v.lane >= 0 && v.lane <= 3 ? options.color(v.lane) : ui::clBlack;
                                    if (value == 0 || value > max) color = kExtents;
                                    value = std::min(value, max);
                                    if (v.subclass < 40) color = kCars;
                                    if (static_cast<int>(v.subclass) == graph.unclassifiedSubclass()) color = kExtents;
                                    dot(p, graph.py(value), color);
                                }
                                if (!temperatureAxis && temperatureDots)
                                    dot(p, graph.py((v.T + 20) / kTonnesPerKiloNewton), kTemperature);
                            }
                            // The grid's labels stand over the dots.
                            OverLabels(expected, grid, labels);
                            ASSERT_TRUE(expected.Image() == Picture());
                            graph.rebuild(false);  // the same dots again, from what the graph kept
                            ASSERT_TRUE(expected.Image() == Picture()) << "rebuilt";
                        }
    }
}

TEST_F(TrafficGraph, PickingFollowsTheMouse) {
    const auto* a = Add(Vehicle(kWednesday + 6 * kHour, {100}));
    const auto* b = Add(Vehicle(kWednesday + 12 * kHour, {200}));
    const auto* c = Add(Vehicle(kWednesday + 18 * kHour, {300}));
    graph.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&graph));
    Show();
    const QImage before = Picture().copy();

    MoveTo(Px(kWednesday + 12 * kHour) + 3, Py(200) - 2);
    ASSERT_EQ(picks, (std::vector<Pick>{{200, b, false}}));
    EXPECT_NE(Picture(), before);  // the ring
    MoveTo(Px(kWednesday + 12 * kHour) + 4, Py(200) - 2);  // the same dot: no call
    EXPECT_EQ(picks.size(), 1u);

    // The last dot of the list, even far from it.
    MoveTo(W - 1, 0);
    EXPECT_EQ(picks.back(), (Pick{300, c, false}));
    QTest::mouseClick(&graph, Qt::LeftButton, {}, QPoint(W - 1, 0));
    EXPECT_EQ(picks.back(), (Pick{300, c, true}));

    MoveTo(0, H - 1);
    EXPECT_EQ(picks.back(), (Pick{100, a, false}));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&graph, &leave);
    EXPECT_EQ(picks.back(), (Pick{0, nullptr, true}));
    EXPECT_EQ(Picture(), before);  // the ring erased exactly

    // A single dot is pickable too.
    store.erase(store.begin(), store.begin() + 2);
    Show();
    picks.clear();
    MoveTo(10, 10);
    EXPECT_EQ(picks, (std::vector<Pick>{{300, c, false}}));
}

// The nearest dot by pixel distance, the earlier on ties, against a plain
// scan of the whole list.
TEST_F(TrafficGraph, PicksTheNearestDot) {
    unsigned seed = 11;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int i = 0; i < 2000; ++i) {
        const int32_t at = kWednesday + static_cast<int32_t>(next() % (3 * 86400));
        const float load = 20.0f + static_cast<float>(next() % 60);
        // Two tandems; equal ones make ties of one vehicle.
        Add(Vehicle(at, {load, load, next() % 2 ? load : load + 30, load}, "22"));
    }
    graph.setWeightKind(2);
    graph.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&graph));
    Show();
    const auto& list = graph.pickList();
    ASSERT_EQ(list.size(), 4000u);
    ASSERT_TRUE(std::is_sorted(list.begin(), list.end()));  // handed over in no order
    for (int k = 0; k < 300; ++k) {
        const int X = static_cast<int>(next() % W), Y = static_cast<int>(next() % H);
        std::size_t expected = 0;
        double best = 1e300;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const double d = std::hypot(X - Px(list[i].first.first), Y - Py(list[i].first.second));
            if (d < best) {
                best = d;
                expected = i;
            }
        }
        MoveTo(X, Y);
        ASSERT_FALSE(picks.empty());
        EXPECT_EQ(picks.back(), (Pick{list[expected].first.second, list[expected].second, false})) << X << "," << Y;
    }
}

TEST_F(TrafficGraph, RingIsXoredIntoThePicture) {
    Add(Vehicle(kWednesday + 12 * kHour, {200}));
    graph.setDotSize(3);
    graph.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&graph));
    Show();
    const QImage before = Picture().copy();
    const int x = Px(kWednesday + 12 * kHour), y = Py(200), r = 3 + 2;
    MoveTo(x, y);
    ASSERT_EQ(picks.size(), 1u);
    // The ring's own picture: black with a white dotted ellipse.
    ui::TBitmap ring(2 * r + 4, 2 * r + 4);
    ui::TCanvas& c = ring.Canvas();
    c.Brush.Color = ui::clBlack;
    c.FillRect(ui::Rect(0, 0, ring.Width(), ring.Height()));
    c.Pen.Color = ui::clWhite;
    c.Pen.Style = ui::psDot;
    c.Pen.Width = 3;
    c.Ellipse(1, 1, 2 * r + 3, 2 * r + 3);
    int changed = 0;
    for (int dy = 0; dy < ring.Height(); ++dy)
        for (int dx = 0; dx < ring.Width(); ++dx) {
            const QRgb ink = ring.Image().pixel(dx, dy) & 0xFFFFFF;
            const int px = x - r - 2 + dx, py = y - r - 2 + dy;
            ASSERT_EQ(Picture().pixel(px, py) & 0xFFFFFF, (before.pixel(px, py) ^ ink) & 0xFFFFFF);
            changed += ink != 0;
        }
    EXPECT_GT(changed, 10);
    // A rebuild redraws the picture without the ring.
    graph.rebuild(true);
    EXPECT_EQ(Picture(), before);
}

// A week of traffic as the Traffic tab shows it.
TEST_F(TrafficGraph, ShowsWhatItDrew) {
    graph.setShowTemperature(true);
    options.subdivisionLines = 2;
    options.fixedLines = {7.5f, 15, 30};
    unsigned seed = 7;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int i = 0; i < 3000; ++i) {
        const int32_t at = kWednesday + static_cast<int32_t>(next() % (7 * 86400));
        const unsigned heavy = next() % 3;
        std::vector<float> loads(2 + heavy, 20.0f + static_cast<float>(next() % 90));
        const float T = 5.0f + 10.0f * std::sin((at - kWednesday) / 86400.0 * 6.2832);
        Add(Vehicle(at, loads, "", heavy ? 50 : 12, static_cast<int>(next() % 2), T));
    }
    graph.resize(640, 300);
    graph.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&graph));
    Show();
    EXPECT_EQ(Counter(), "3000 of 3000");
    ui_test::ProcessEvents();
    const QImage shown = ui_test::Grab(graph);
    EXPECT_EQ(shown, Picture().convertToFormat(QImage::Format_RGB32));
}

TEST_F(TrafficGraph, NonPositiveMaximaAreRefused) {
    Add(Vehicle(kWednesday + 12 * kHour, {200}));
    Show();
    graph.setYScale(0);
    graph.setYScale(-5);
    graph.setYScale(std::nanf(""));
    EXPECT_EQ(graph.yScale(), 490.5f);
    graph.setYScale(300);
    EXPECT_EQ(graph.yScale(), 300.0f);
    std::vector<float> maxima = graph.maxWeights();
    maxima[4] = 0;
    graph.setMaxWeights(maxima);
    EXPECT_EQ(graph.maxWeights()[4], 98.1f);
    graph.setMaxWeights({1, 2, 3});
    EXPECT_EQ(graph.maxWeights().size(), 9u);
    maxima[4] = 50;
    graph.setMaxWeights(maxima);
    EXPECT_EQ(graph.maxWeights(), maxima);
    EXPECT_EQ(graph.units().at("kg"), (std::pair<std::string, float>("t", 10)));
}

TEST_F(TrafficGraph, MessageAskedForDuringAPaintComesAfterIt) {
    options.tight = true;
    Add(Vehicle(kWednesday + 8 * kHour, {100}));
    Show();
    ASSERT_EQ(services->messages.size(), 1u);
    graph.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&graph));
    graph.resize(W + 10, H);  // the next paint rebuilds at the new size
    graph.repaint();
    EXPECT_EQ(services->messages.size(), 1u);  // not inside the paint
    ui_test::ProcessEvents();
    EXPECT_EQ(services->messages.size(), 2u);
}

// The graph keeps what it worked out between rebuilds (columns, rows, the
// pick list, the dots to draw); after any run of setting changes its
// picture, pick list and counter must be those of a graph given the same
// settings afresh, and stay so when it is rebuilt with nothing changed.
TEST_F(TrafficGraph, SettingChangesDrawAsAFreshGraph) {
    graph.setShowTemperature(true);
    options.subdivisionLines = 2;
    unsigned seed = 11;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    const char* const shapes[] = {"11", "12", "111", "3", "21"};
    for (int i = 0; i < 400; ++i) {
        // Out of time order, some at one instant, NaN and 0 among the loads.
        const int32_t at = kWednesday + static_cast<int32_t>(next() % (3 * 86400)) / 60 * 60;
        const std::string groups = shapes[next() % 5];
        std::vector<float> loads;
        for (const char c : groups)
            for (int k = 0; k < c - '0'; ++k) loads.push_back(static_cast<float>(next() % 200));
        if (i % 97 == 0) loads[0] = std::nanf("");
        Add(Vehicle(at, loads, groups, next() % 4 ? 50 : (next() % 2 ? 12 : 140), static_cast<int>(next() % 5),
                    i % 50 == 0 ? -273.0f : -10.0f + static_cast<float>(next() % 40)));
    }
    Show();
    const auto expectAsFresh = [&](const char* step) {
        SCOPED_TRACE(step);
        QLabel freshCounter;
        TTVXD_TrafficGraph fresh(nullptr, &options);
        fresh.resize(graph.width(), graph.height());
        fresh.setCounterLabel(&freshCounter);
        fresh.setMaxWeights(graph.maxWeights());
        fresh.setLane(graph.lane());
        fresh.setWeightKind(graph.weightKind());
        fresh.setTemperatureAxis(graph.temperatureAxis());
        fresh.setShowTemperature(graph.showTemperature());
        fresh.setShowCars(graph.showCars());
        fresh.setDotSize(graph.dotSize());
        fresh.setUnclassifiedSubclass(graph.unclassifiedSubclass());
        std::vector<const TVX_Vehicle*> pointers;
        for (const TVX_Vehicle& v : store) pointers.push_back(&v);
        fresh.setVehicles(pointers);
        EXPECT_EQ(freshCounter.text(), counter.text());
        // Bit for bit: NaN loads are among the values.
        const auto& a = fresh.pickList();
        const auto& b = graph.pickList();
        EXPECT_TRUE(a.size() == b.size() &&
                    std::equal(a.begin(), a.end(), b.begin(), [](const auto& p, const auto& q) {
                        return p.first.first == q.first.first && p.second == q.second &&
                               std::memcmp(&p.first.second, &q.first.second, sizeof(float)) == 0;
                    }));
        EXPECT_TRUE(fresh.picture().Image() == Picture());
        graph.rebuild(true);
        EXPECT_EQ(freshCounter.text(), counter.text());
        EXPECT_TRUE(fresh.picture().Image() == Picture()) << "rebuilt unchanged";
    };
    expectAsFresh("shown");
    graph.setLane(2);
    expectAsFresh("lane 2");
    graph.setWeightKind(2);
    expectAsFresh("tandems");
    graph.setDotSize(1);
    expectAsFresh("dot size 1");
    graph.setYScale(150);
    expectAsFresh("y scale");
    graph.setLane(0);
    graph.setShowCars(false);
    expectAsFresh("no cars");
    graph.setUnclassifiedSubclass(50);
    expectAsFresh("unclassified 50");
    graph.setShowTemperature(false);
    expectAsFresh("no temperature dots");
    graph.setShowTemperature(true);
    options.lane1 = ui::clMaroon;
    graph.rebuild(true);
    expectAsFresh("lane 1 colour");
    // The day lines and labels are kept as pixels; a colour they are drawn
    // in draws them anew.
    for (ui::TColor* color : {&options.background, &options.grid, &options.text}) {
        graph.rebuild(true);
        graph.rebuild(true);
        const ui::TColor was = *color;
        *color = ui::clNavy;
        graph.rebuild(true);
        expectAsFresh("colour of the days");
        *color = was;
    }
    graph.rebuild(true);
    graph.setTemperatureAxis(true);
    expectAsFresh("temperature axis");
    graph.setWeightKind(4);
    expectAsFresh("axle 1 over temperature");
    graph.setTemperatureAxis(false);
    expectAsFresh("axle 1 over time");
    graph.resize(W + 37, H - 21);
    graph.rebuild(true);
    expectAsFresh("resized");
    options.tight = true;
    graph.rebuild(true);
    expectAsFresh("tight limits");
    // The list of every value is set aside while a filter is on.
    graph.setShowCars(true);
    expectAsFresh("cars again");
    graph.setLane(1);
    expectAsFresh("lane 1");
    graph.setLane(0);
    expectAsFresh("all lanes again");
    graph.setLane(3);
    graph.setWeightKind(0);
    graph.setLane(0);
    expectAsFresh("gross weight, all lanes");
    graph.setWeightKind(4);
    expectAsFresh("axle 1 again");
    graph.setWeightKind(0);
    expectAsFresh("gross weight again");
    // The last filtered list is set aside as well, and each vehicle's look
    // follows the filters and the unclassified subclass.
    graph.setLane(1);
    graph.setLane(0);
    graph.setLane(1);
    expectAsFresh("lane 1 again");
    graph.setLane(2);
    expectAsFresh("lane 2 after lane 1");
    graph.setLane(1);
    expectAsFresh("lane 1 after lane 2");
    graph.setShowCars(false);
    expectAsFresh("lane 1 without cars");
    graph.setShowCars(true);
    expectAsFresh("lane 1 with cars");
    graph.setWeightKind(2);
    expectAsFresh("tandems, lane 1");
    graph.setWeightKind(0);
    expectAsFresh("gross weight, lane 1 again");
    graph.setUnclassifiedSubclass(140);
    expectAsFresh("unclassified 140, lane 1");
    graph.setLane(2);
    graph.setLane(1);
    // A new set of vehicles: every second one.
    std::deque<TVX_Vehicle> half;
    for (std::size_t i = 0; i < store.size(); i += 2) half.push_back(store[i]);
    store.swap(half);
    Show();
    expectAsFresh("new vehicles");
    graph.setLane(2);
    expectAsFresh("new vehicles, lane 2");
    graph.setLane(0);
    expectAsFresh("new vehicles, all lanes");
}

namespace {

// A week's graph of `vehicles` (with the first and last day's vehicles that
// fix its range), in the given axis and size.
void ShowWeek(TTVXD_TrafficGraph& graph, std::deque<TVX_Vehicle>& store, int count, bool temperatureAxis) {
    unsigned seed = 5;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    store.push_back(Vehicle(kWednesday + kHour, {100}, "1", 50, 0, -5.0f));
    store.push_back(Vehicle(kWednesday + 6 * 86400 + 20 * kHour, {100}, "1", 50, 0, 25.0f));
    for (int i = 0; i < count; ++i)
        store.push_back(Vehicle(kWednesday + static_cast<int32_t>(next() % (7 * 86400)),
                                {static_cast<float>(next() % 480)}, "1", 50, static_cast<int>(next() % 2),
                                -5.0f + static_cast<float>(next() % 30)));
    std::vector<const TVX_Vehicle*> pointers;
    for (const TVX_Vehicle& v : store) pointers.push_back(&v);
    graph.setTemperatureAxis(temperatureAxis);
    graph.setVehicles(pointers);
}

}  // namespace

TEST_F(TrafficGraph, LabelsStayWholeOverAHundredThousandDots) {
    for (const bool temperatureAxis : {false, true}) {
        SCOPED_TRACE(temperatureAxis ? "temperature axis" : "time axis");
        graph.setShowTemperature(!temperatureAxis);
        // The labels alone, over two dots, and the same labels over 10^5.
        std::deque<TVX_Vehicle> few, many;
        ShowWeek(graph, few, 0, temperatureAxis);
        const QImage labels = Picture().copy();
        ShowWeek(graph, many, 100000, temperatureAxis);
        int ink = 0, lost = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (ui::FromQRgb(labels.pixel(x, y)) == kText) {
                    ++ink;
                    lost += At(x, y) != kText;
                }
        EXPECT_GT(ink, 200);
        EXPECT_EQ(lost, 0);
        // And the dots do cover most of the picture.
        int dotted = 0;
        for (int y = 0; y < H; ++y) dotted += Count(kLane1, y) + Count(kLane2, y);
        EXPECT_GT(dotted, W * H / 3);
        // Drawn again from what was kept, the same.
        graph.rebuild(false);
        graph.rebuild(false);
        int lostOnReplay = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                lostOnReplay += ui::FromQRgb(labels.pixel(x, y)) == kText && At(x, y) != kText;
        EXPECT_EQ(lostOnReplay, 0);
    }
}
}  // namespace

}  // namespace traffic_graph_test
