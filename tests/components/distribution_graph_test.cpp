/*
 * Tests TDistributionGraph by counting pixels of exact colours in its picture. The pixels checked
 * are white background and black border, aqua grid, blue points, and the red least-squares line
 * and equation. Each test uses a fresh 300 by 200 graph that counts its refresh calls. Further
 * tests cover the static fitLine and equation helpers, the redraw-on-change rule, and the range
 * margins set from data.
 */
#include "components/DistributionGraph.h"

#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace distribution_graph_test {

namespace {

using Points = std::vector<std::pair<float, float>>;

// Counts refresh calls so a test can tell when a setter redrew the picture.
class CountingGraph : public TDistributionGraph {
public:
    int refreshes = 0;
    void refresh(bool Invalidate) override {
        ++refreshes;
        TDistributionGraph::refresh(Invalidate);
    }
};

// Counts pixels in the half-open rectangle [x0, x1) by [y0, y1). A negative x1 or y1 stands for
// the picture's full width or height.
int countColor(const ui::TBitmap& picture, ui::TColor color, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
    if (x1 < 0) x1 = picture.Width();
    if (y1 < 0) y1 = picture.Height();
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (ui::FromQRgb(picture.Image().pixel(x, y)) == color) ++n;
    return n;
}

class DistributionGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        graph = std::make_unique<CountingGraph>();
        graph->resize(300, 200);
        graph->show();
        ui_test::ProcessEvents();
    }
    // Only the grid and the points, no text.
    void plain() {
        for (auto show : {&TDistributionGraph::showXNums, &TDistributionGraph::showYNums, &TDistributionGraph::showXLabel,
                          &TDistributionGraph::showYLabel, &TDistributionGraph::showDataLineEq})
            (graph.get()->*show)(false);
    }
    std::unique_ptr<CountingGraph> graph;
};

TEST_F(DistributionGraphTest, EmptyRangeShowsWhiteAndTheBorder) {
    graph->setData({{5, 5}, {5, 7}}, true);  // XMin == XMax
    const ui::TBitmap& p = graph->Picture();
    ASSERT_EQ(p.Width(), 300);
    const int w = 2;  // max(2, 200 / 150), even
    // Only the interior inside the border and one more pixel on each side is counted: (300 - 6) *
    // (200 - 6) = 294 * 194 white pixels.
    EXPECT_EQ(countColor(p, ui::clWhite, w + 1, w + 1, 300 - w - 1, 200 - w - 1), (300 - 2 * w - 2) * (200 - 2 * w - 2));
    EXPECT_EQ(ui::FromQRgb(p.Image().pixel(150, 0)), ui::clBlack);
    EXPECT_EQ(ui::FromQRgb(p.Image().pixel(0, 100)), ui::clBlack);
    EXPECT_EQ(ui::FromQRgb(p.Image().pixel(150, 199)), ui::clBlack);
    EXPECT_EQ(ui::FromQRgb(p.Image().pixel(299, 100)), ui::clBlack);
}

TEST_F(DistributionGraphTest, GridFollowsTheUnitDivision) {
    plain();
    graph->showData(false);
    graph->setXUnit("kN");
    graph->setUnitDivision("kN", 0);
    graph->setData({{0, 0}, {100, 100}}, true);
    // 20 per division: lines at 20, 40, 60 and 80 of 0 .. 100.
    const auto aquaIn = [&](int x) { return countColor(graph->Picture(), ui::clAqua, x, 0, x + 1, 200); };
    // Value t maps to column 300 * t / 100, so 20 lands at x = 60.
    for (int t : {20, 40, 60, 80}) EXPECT_GT(aquaIn(300 * t / 100), 40) << t;
    EXPECT_LT(aquaIn(300 * 25 / 100), 10);  // where the horizontal lines cross only
    graph->setUnitDivision("kN", 25);
    graph->refresh(true);
    EXPECT_GT(aquaIn(300 * 25 / 100), 40);
    EXPECT_LT(aquaIn(300 * 20 / 100), 10);
    // A huge range ends too.
    graph->setXMax(3.0e38f);
    EXPECT_EQ(graph->Picture().Width(), 300);
}

TEST_F(DistributionGraphTest, OnePointIsADotWithoutALine) {
    graph->setData({{1, 1}}, false);
    graph->setXMin(0);
    graph->setXMax(2);
    graph->setYMin(0);
    graph->setYMax(2);
    const ui::TBitmap& p = graph->Picture();
    EXPECT_EQ(ui::FromQRgb(p.Image().pixel(150, 100)), ui::clBlue);
    EXPECT_GT(countColor(p, ui::clBlue), 4);
    EXPECT_EQ(countColor(p, ui::clRed), 0);
}

TEST_F(DistributionGraphTest, LeastSquaresLineAndEquation) {
    const Points collinear{{0, 1}, {1, 3}, {2, 5}};
    double b = 0, a = 0;
    ASSERT_TRUE(TDistributionGraph::fitLine(collinear, b, a));
    EXPECT_EQ(TDistributionGraph::equation(b, a), "y = 2.000*x + 1.000");
    EXPECT_EQ(TDistributionGraph::equation(-0.5, 12.34567), "y = -0.500*x + 12.346");
    // Scattered points: b = sum((x - mean) y) / sum((x - mean)^2), a = (sum y - b sum x) / n.
    ASSERT_TRUE(TDistributionGraph::fitLine({{1, 2}, {2, 2}, {3, 5}}, b, a));
    // Worked through: the mean x is 2, sum((x - 2) y) = -2 + 0 + 5 = 3 and sum((x - 2)^2) = 2, so
    // b = 1.5, and a = (9 - 9) / 3 = 0.
    EXPECT_DOUBLE_EQ(b, 1.5);
    EXPECT_DOUBLE_EQ(a, (9 - 1.5 * 6) / 3);

    graph->setData(collinear, true);
    // The red line through the picture and the equation near (H/10, H/10).
    EXPECT_GT(countColor(graph->Picture(), ui::clRed, 0, 0, 300, 200), 100);
    graph->showDataLine(false);
    // With the line hidden, only the equation stays red, in rows 20 to 60 near H / 10 = 20.
    EXPECT_GT(countColor(graph->Picture(), ui::clRed, 20, 20, 300, 60), 10);
    graph->showDataLineEq(false);
    EXPECT_EQ(countColor(graph->Picture(), ui::clRed), 0);
}

TEST_F(DistributionGraphTest, PointsAtOneXHaveNoLine) {
    double b = 0, a = 0;
    // All points share one x, so the spread of x is zero and fitLine reports no line.
    EXPECT_FALSE(TDistributionGraph::fitLine({{3, 1}, {3, 4}, {3, 9}}, b, a));
    graph->setData({{3, 1}, {3, 4}, {3, 9}}, false);
    graph->setXMin(0);
    graph->setXMax(6);
    graph->setYMin(0);
    graph->setYMax(10);
    EXPECT_EQ(countColor(graph->Picture(), ui::clRed), 0);
    EXPECT_GT(countColor(graph->Picture(), ui::clBlue), 0);
}

TEST_F(DistributionGraphTest, RedrawsOnlyOnChange) {
    const int before = graph->refreshes;
    graph->showGrid(true);
    graph->showData(true);
    graph->setXUnit("");
    graph->setXMin(0);
    // Setting each property to the value it already has causes no refresh.
    EXPECT_EQ(graph->refreshes, before);
    graph->showGrid(false);
    graph->setXUnit("m");
    graph->setXMin(1);
    // Three real changes give exactly one refresh each.
    EXPECT_EQ(graph->refreshes, before + 3);
    // A paint at a new size redraws the picture first.
    graph->resize(320, 210);
    ui_test::Grab(*graph);
    EXPECT_EQ(graph->Picture().Width(), 320);
    EXPECT_EQ(graph->Picture().Height(), 210);
}

TEST_F(DistributionGraphTest, MarginsOfNoData) {
    graph->setData({}, true);
    // Empty data leaves every minimum above every maximum rather than a zero range.
    EXPECT_EQ(graph->XMin, 2147483648.0f);
    EXPECT_EQ(graph->YMin, 2147483648.0f);
    EXPECT_EQ(graph->XMax, -2147483648.0f);
    EXPECT_EQ(graph->YMax, -2147483648.0f);
    graph->setData({{-1, 4}, {3, -2}}, true);
    EXPECT_EQ(graph->XMin, -1.0f);
    EXPECT_EQ(graph->XMax, 3.0f);
    EXPECT_EQ(graph->YMin, -2.0f);
    EXPECT_EQ(graph->YMax, 4.0f);
}

TEST_F(DistributionGraphTest, LabelsAndTicksAreDrawn) {
    graph->setXUnit("kN");
    graph->setYUnit("%");
    graph->setData({{0, 0}, {50, 40}, {100, 90}}, true);
    const QImage shot = ui_test::Grab(*graph);
    int dark = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 100; x < 200; ++x)
            if (ui::FromQRgb(shot.pixel(x, y)) == ui::clBlack) ++dark;
    // Dark pixels in the band x 100 to 200, y below 30, stand for the unit label at the top.
    EXPECT_GT(dark, 5);  // "[kN]" at the top
}

}  // namespace

}  // namespace distribution_graph_test
