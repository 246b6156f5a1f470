/*
 * Tests TXYMultiGraph, a control that plots several numbered graphs, each with its own pen colour
 * and last point, on an image kept one pixel inside the control's border. The tests cover
 * data-to-pixel conversion with round-half-to-even, range moves when points pass the right edge,
 * and reduced passes. A reduced pass runs between BeginUpdate and EndUpdate: it collects MoveTo,
 * LineTo and DrawRun calls and puts its picture on the image only at EndUpdate. Other tests cover
 * error reports logged through ComponentLog and mouse coordinate events. The drawing tests build
 * the expected image with plain canvas calls in reference and compare pixels with differences.
 */
#include "components/XYMultiGraph.h"

#include "support/component_log.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace xy_multi_graph_test {

namespace {

using ui_test::Grab;
using ui_test::PixelAt;

// A graph whose image is w × h pixels.
void sizeImage(TXYMultiGraph& g, int w, int h)
{
    // The control is two pixels larger than its image each way, so adding 2 gives an image of
    // exactly w × h; the resize test shows a height of 52 giving an image of 50 rows.
    g.SetWidth(static_cast<unsigned>(w) + 2);
    g.SetHeight(static_cast<unsigned>(h) + 2);
}

// Each setter fires its own scale event, so one call raises two OnXScaleChange and two
// OnYScaleChange events.
void setView(TXYMultiGraph& g, double xmin, double xmax, double ymin, double ymax)
{
    g.SetXMin(xmin);
    g.SetXMax(xmax);
    g.SetYMin(ymin);
    g.SetYMax(ymax);
}

// A white picture of the given size with what `draw` puts on it.
QImage reference(int w, int h, const std::function<void(ui::TCanvas&)>& draw)
{
    ui::TBitmap b(w, h);
    draw(b.Canvas());
    // Both pictures go to RGB32 so that differences compares colours alone, whatever format the
    // bitmap uses.
    return b.Image().convertToFormat(QImage::Format_RGB32);
}

// The pixels where two pictures differ, as "x,y" texts.
std::vector<std::string> differences(const QImage& a0, const QImage& b0)
{
    const QImage a = a0.convertToFormat(QImage::Format_RGB32);
    const QImage b = b0.convertToFormat(QImage::Format_RGB32);
    std::vector<std::string> out;
    // A size mismatch yields the single entry "size", so the result is never empty when the images
    // cannot be compared.
    if (a.size() != b.size())
        return {"size"};
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                out.push_back(std::to_string(x) + "," + std::to_string(y));
    return out;
}

TEST(XYMultiGraph, StartsWithOneGraphTheColourCycleAndCrossHair)
{
    TXYMultiGraph g;
    EXPECT_EQ(g.GetNGraphs(), 1);
    EXPECT_EQ(g.GraphType(), gtFixed);
    EXPECT_EQ(g.ReductionType(), rtNone);
    EXPECT_EQ(g.ScrollPercent(), 25);
    EXPECT_EQ(g.XMin(), 0);
    EXPECT_EQ(g.XMax(), 1);
    EXPECT_EQ(g.YMin(), 0);
    EXPECT_EQ(g.YMax(), 1);
    EXPECT_FALSE(g.DrawXAxis());
    EXPECT_FALSE(g.DrawYAxis());
    // The factor is image pixels less one over the range: 102 / (1 − 0) means the default image is
    // 103 pixels each way.
    EXPECT_EQ(g.XFactor(), 102);
    EXPECT_EQ(g.YFactor(), 102);
    EXPECT_EQ(g.Cursor(), ui::crCross);
    // The colours repeat by id modulo 8, so id 1023 gives 1023 % 8 = 7, the last entry 0x00FFFF.
    const ui::TColor cycle[] = {0x008000, 0xFF0000, 0x0000FF, 0xFF00FF,
                                0xFFFF00, 0x800080, 0x808000, 0x00FFFF};
    for (int id = 0; id < 16; ++id) {
        EXPECT_EQ(g.GetLineColor(id), cycle[id % 8]) << id;
        EXPECT_EQ(g.GetLineWidth(id), 1);
        EXPECT_EQ(g.LastX(id), 0);
        EXPECT_EQ(g.LastY(id), 0);
    }
    EXPECT_EQ(g.GetLineColor(1023), 0x00FFFF);
}

TEST(XYMultiGraph, ConvertsBetweenDataAndPixelsRoundingHalfToEven)
{
    struct Case
    {
        const char* what;
        double xmin, xmax, ymin, ymax;
        std::function<double(TXYMultiGraph&)> convert;
        double want;
    };
    // Worked cases: 0.5 × 102 = 51; a range of 5..5 gives factor 1, so 7.5 → 2.5 rounds to 2 and
    // 8.5 → 3.5 rounds to 4; control pixel 52 less the one-pixel margin is 51, and 51 / 102 = 0.5.
    const Case cases[] = {
        {"x 0.5 on 103 pixels", 0, 1, 0, 1, [](auto& g) { return g.XToPixel(0.5); }, 51},
        {"x at XMin", 0, 1, 0, 1, [](auto& g) { return g.XToPixel(0); }, 0},
        {"x at XMax", 0, 1, 0, 1, [](auto& g) { return g.XToPixel(1); }, 102},
        {"y at YMax is the top", 0, 1, 0, 1, [](auto& g) { return g.YToPixel(1); }, 0},
        {"y at YMin is the bottom", 0, 1, 0, 1, [](auto& g) { return g.YToPixel(0); }, 102},
        {"control pixel 52 less the margin", 0, 1, 0, 1, [](auto& g) { return g.PixelToX(52); }, 0.5},
        {"control row 1 is YMax", 0, 1, 0, 1, [](auto& g) { return g.PixelToY(1); }, 1},
        {"control row 103 is YMin", 0, 1, 0, 1, [](auto& g) { return g.PixelToY(103); }, 0},
        {"mirrored x: XMin on pixel 0", 10, 0, 0, 1, [](auto& g) { return g.XToPixel(10); }, 0},
        {"mirrored x: XMax on the last", 10, 0, 0, 1, [](auto& g) { return g.XToPixel(0); }, 102},
        {"empty x range: factor 1", 5, 5, 0, 1, [](auto& g) { return g.XFactor(); }, 1},
        {"empty y range: factor 1", 0, 1, 3, 3, [](auto& g) { return g.YFactor(); }, 1},
        {"tie rounds down to even", 5, 5, 0, 1, [](auto& g) { return g.XToPixel(7.5); }, 2},
        {"tie rounds up to even", 5, 5, 0, 1, [](auto& g) { return g.XToPixel(8.5); }, 4},
        {"negative tie to even", 5, 5, 0, 1, [](auto& g) { return g.DXToDPixel(-2.5); }, -2},
        {"dy tie to even", 0, 1, 3, 3, [](auto& g) { return g.DYToDPixel(0.5); }, 0},
        {"pixel distance to x", 0, 1, 0, 1, [](auto& g) { return g.DPixelToDX(51); }, 0.5},
        {"pixel distance to y", 0, 1, 0, 1, [](auto& g) { return g.DPixelToDY(102); }, 1},
        {"mirrored y", 0, 1, 1, 0, [](auto& g) { return g.YToPixel(1); }, 102},
    };
    for (const Case& c : cases) {
        TXYMultiGraph g;
        // A fresh graph for each case, so no range or factor carries over from the previous one.
        setView(g, c.xmin, c.xmax, c.ymin, c.ymax);
        EXPECT_EQ(c.convert(g), c.want) << c.what;
    }
}

TEST(XYMultiGraph, ScaleSettersFireTheirEventsAndPassesFreezeTheTypes)
{
    TXYMultiGraph g;
    int xs = 0;
    int ys = 0;
    g.OnXScaleChange = [&](ui::TObject* s) { xs += s == &g; };
    g.OnYScaleChange = [&](ui::TObject* s) { ys += s == &g; };
    setView(g, 2, 4, -1, 1);
    // Two events each, one from each of the two setters that setView calls.
    EXPECT_EQ(xs, 2);
    EXPECT_EQ(ys, 2);
    // 102 pixels over the new range 4 − 2 gives 51.
    EXPECT_EQ(g.XFactor(), 51);

    // Inside a pass the type setters are ignored; the same calls after EndUpdate take effect.
    g.BeginUpdate(0, 0);
    g.SetGraphType(gtSweep);
    g.SetReductionType(rtSimple);
    EXPECT_EQ(g.GraphType(), gtFixed);
    EXPECT_EQ(g.ReductionType(), rtNone);
    g.EndUpdate();
    g.SetGraphType(gtSweep);
    g.SetReductionType(rtSimple);
    EXPECT_EQ(g.GraphType(), gtSweep);
    EXPECT_EQ(g.ReductionType(), rtSimple);
}

TEST(XYMultiGraph, GraphIdsOutsideTheCountAreLoggedAndDrawNothing)
{
    ComponentLog log;
    TXYMultiGraph g;
    // Valid ids are now 0, 1 and 2.
    g.SetNGraphs(3);
    EXPECT_EQ(g.GetNGraphs(), 3);
    const QImage before = g.Graphic().Image().copy();
    // Id 3 equals the count, and -1 is negative; both are logged and draw nothing, and LastX(3)
    // stays 0.
    g.LineTo(1, 1, 3);
    g.PutPixel(0.5, 0.5, -1);
    EXPECT_TRUE(differences(before, g.Graphic().Image()).empty());
    EXPECT_EQ(g.LastX(3), 0);
    g.SetReductionType(rtSimple);
    g.BeginUpdate(0, 0);
    // A MoveTo inside a reduced pass checks its id as well.
    g.MoveTo(1, 1, 7);
    g.EndUpdate();
    EXPECT_EQ(log.Reports(), (std::vector<std::string>{
                                 "[E::TXYMultiGraph.LineTo] ID is greater than number of graphs",
                                 "[E::TXYMultiGraph.PutPixel] ID is greater than number of graphs",
                                 "[E::TXYMultiGraph.MoveTo] ID is greater than number of graphs",
                             }));
    // A valid id adds no report.
    g.LineTo(1, 1, 2);
    EXPECT_EQ(log.Reports().size(), 3u);

    // Beyond the per-graph tables the count is clamped, not taken.
    g.SetNGraphs(0);
    EXPECT_EQ(g.GetNGraphs(), 1);
    g.SetNGraphs(5000);
    EXPECT_EQ(g.GetNGraphs(), 1024);
    const auto reports = log.Reports();
    ASSERT_EQ(reports.size(), 5u);
    // rfind with position 0 is a prefix test: the text after the prefix is not checked.
    EXPECT_EQ(reports[3].rfind("[E::TXYMultiGraph.SetNGraphs] ", 0), 0u);
    EXPECT_EQ(reports[4].rfind("[E::TXYMultiGraph.SetNGraphs] ", 0), 0u);
}

TEST(XYMultiGraph, PointsPastTheRightEdgeMoveTheRangeByGraphType)
{
    struct Case
    {
        const char* what;
        TGraphType type;
        double xmin, xmax, x;
        double wantMin, wantMax;
        int xScaleEvents;
    };
    // Follow: 12 − 10 / 4 = 9.5. Sweep steps by the width 10 until 25 fits, giving 20..30. Scroll
    // steps by 25 % of 100 = 25; 130 needs two steps, giving 50..150, yet only one event fires.
    const Case cases[] = {
        {"follow puts the point a quarter in", gtFollow, 0, 10, 12, 9.5, 19.5, 0},
        {"sweep steps whole widths", gtSweep, 0, 10, 25, 20, 30, 0},
        {"scroll steps a quarter", gtScroll, 0, 100, 130, 50, 150, 1},
        {"fixed never moves", gtFixed, 0, 10, 25, 0, 10, 0},
        {"inside the view nothing moves", gtSweep, 0, 10, 10, 0, 10, 0},
        {"left of the view nothing moves", gtFollow, 0, 10, -5, 0, 10, 0},
        {"sweep far ahead ends", gtSweep, 0, 10, 1e12, 1e12 - 10, 1e12 + 10, 0},
        {"scroll far ahead ends", gtScroll, 0, 100, 1e13, 1e13 - 100, 1e13 + 100, 1},
        {"sweep of an empty view cannot move", gtSweep, 5, 5, 6, 5, 5, 0},
    };
    for (const Case& c : cases) {
        TXYMultiGraph g;
        setView(g, c.xmin, c.xmax, 0, 1);
        g.SetGraphType(c.type);
        int events = 0;
        g.OnXScaleChange = [&](ui::TObject*) { ++events; };
        g.LineTo(c.x, 0.5, 0);
        // A wanted width other than the old one marks a far-ahead case, whose exact bounds are
        // left loose and checked only by containment.
        if (c.wantMax - c.wantMin == c.xmax - c.xmin) {
            EXPECT_EQ(g.XMin(), c.wantMin) << c.what;
            EXPECT_EQ(g.XMax(), c.wantMax) << c.what;
        } else {
            // Far ahead: a view of the old width that holds the point.
            EXPECT_LE(g.XMin(), c.x) << c.what;
            EXPECT_GE(g.XMax(), c.x) << c.what;
            EXPECT_GE(g.XMin(), c.wantMin) << c.what;
        }
        EXPECT_EQ(events, c.xScaleEvents) << c.what;
        // LastX records the point whether or not the range moved.
        EXPECT_EQ(g.LastX(0), c.x) << c.what;
    }
}

TEST(XYMultiGraph, SweepClearsAndScrollShiftsThePicture)
{
    TXYMultiGraph g;
    sizeImage(g, 400, 50);
    setView(g, 0, 100, 0, 1);
    g.SetGraphType(gtScroll);
    g.Canvas().SetPixel(300, 10, ui::clRed);
    g.LineTo(130, 0, 0);  // along the bottom row from graph 0's last point (0, 0)
    EXPECT_EQ(g.XMin(), 50);
    // Two steps of round(400 × 25 %) = 100 pixels.
    EXPECT_EQ(g.Canvas().Pixel(100, 10), ui::clRed);
    EXPECT_EQ(g.Canvas().Pixel(300, 10), ui::clWhite);
    // The line along row 49 reaches up to the pixel left of 130's new position.
    EXPECT_EQ(g.Canvas().Pixel(g.XToPixel(130) - 1, 49), ui::clGreen);

    TXYMultiGraph s;
    sizeImage(s, 100, 50);
    setView(s, 0, 10, 0, 1);
    s.SetGraphType(gtSweep);
    s.Canvas().SetPixel(50, 10, ui::clRed);
    // The point 25 moves the view 0..10 to 20..30, and the sweep clears the image, red pixel
    // included.
    s.LineTo(25, 1, 0);
    EXPECT_EQ(s.Canvas().Pixel(50, 10), ui::clWhite);
}

TEST(XYMultiGraph, AReducedScrollPassScrollsOnceAtItsEnd)
{
    TXYMultiGraph g;
    setView(g, 0, 100, 0, 1);
    g.SetGraphType(gtScroll);
    g.SetReductionType(rtSimple);
    int events = 0;
    g.OnXScaleChange = [&](ui::TObject*) { ++events; };
    g.BeginUpdate(0, 0);
    g.LineTo(110, 0.5, 0);
    g.LineTo(130, 0.5, 0);
    // The range has already moved within the pass, but the single event is held back until
    // EndUpdate.
    EXPECT_EQ(g.XMin(), 50);
    EXPECT_EQ(events, 0);
    g.EndUpdate();
    EXPECT_EQ(events, 1);
}

TEST(XYMultiGraph, UnreducedGraphsInterleaveEachFromItsOwnLastPoint)
{
    TXYMultiGraph g;
    sizeImage(g, 101, 101);
    setView(g, 0, 10, 0, 10);
    g.SetNGraphs(3);
    g.MoveTo(0, 0, 0);
    g.MoveTo(0, 10, 1);
    g.LineTo(5, 5, 0);
    g.LineTo(5, 9, 1);
    g.LineTo(10, 0, 0);
    g.LineTo(10, 10, 1);
    g.LineTo(10, 5, 2);  // never moved: starts at data (0, 0)
    // The view 0..10 on 101 pixels gives factor 10: data (5, 5) is pixel (50, 50) and y = 9 is row
    // 10.
    const QImage want = reference(101, 101, [](ui::TCanvas& c) {
        auto line = [&](ui::TColor colour, int x0, int y0, int x1, int y1) {
            c.Pen.Color = colour;
            c.MoveTo(x0, y0);
            c.LineTo(x1, y1);
        };
        line(ui::clGreen, 0, 100, 50, 50);
        line(ui::clBlue, 0, 0, 50, 10);
        line(ui::clGreen, 50, 50, 100, 100);
        line(ui::clBlue, 50, 10, 100, 0);
        line(ui::clRed, 0, 100, 100, 50);
    });
    // Comparing with an empty vector makes a failure print the differing pixels.
    EXPECT_EQ(differences(g.Graphic().Image(), want), std::vector<std::string>{});
    EXPECT_EQ(g.LastX(1), 10);
    EXPECT_EQ(g.LastY(1), 10);

    // A pixel leaves its graph's pen selected for the line that follows.
    g.PutPixel(0, 10, 2);
    g.LineTo(10, 10, 2);
    // Pixel (50, 0) lies on graph 2's line from (0, 10) to (10, 10), so it takes graph 2's red.
    EXPECT_EQ(g.Canvas().Pixel(50, 0), ui::clRed);
}

TEST(XYMultiGraph, AReducedPassDrawsEveryMoveJoined)
{
    TXYMultiGraph g;
    sizeImage(g, 10, 10);
    // Factor 1 on 10 pixels: y = 2 is row 7 and y = 8 is row 1.
    setView(g, 0, 9, 0, 9);
    g.SetReductionType(rtSimple);
    g.BeginUpdate(0, 0);
    // In a reduced pass MoveTo does not lift the pen: the polyline joins (3, 7) to (6, 1).
    g.MoveTo(0, 2, 0);
    g.LineTo(3, 2, 0);
    g.MoveTo(6, 8, 0);
    g.LineTo(9, 8, 0);
    g.EndUpdate();
    const QImage want = reference(10, 10, [](ui::TCanvas& c) {
        c.Pen.Color = ui::clGreen;
        const ui::TPoint pts[] = {{0, 7}, {3, 7}, {6, 1}, {9, 1}};
        c.Polyline(pts);
        c.SetPixel(9, 1, ui::clGreen);  // the reduced line keeps its last point
    });
    EXPECT_EQ(differences(g.Graphic().Image(), want), std::vector<std::string>{});
}

// Noise with spikes one sample wide, a flat run and extremes in the first
// and last samples: where a reduction that slips a column shows.
std::vector<float> testSignal(std::size_t n, unsigned seed)
{
    // The fixed seed gives the same signal on every run.
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0, 0.5f);
    std::vector<float> y(n);
    for (auto& v : y)
        v = noise(gen);
    // Spikes start at sample 7 and repeat every n / 13 + 1 samples, +3.8 at odd indices and −3.8
    // at even ones, inside the ±4 view but beyond the ±1.5 of the clipped case.
    for (std::size_t i = 7; i < n; i += n / 13 + 1)
        y[i] = (i % 2) ? 3.8f : -3.8f;
    for (std::size_t i = n / 2; i < n / 2 + n / 10; ++i)
        y[i] = 1.25f;
    y.front() = 3.9f;
    y.back() = -3.9f;
    return y;
}

TEST(XYMultiGraph, ReducedDrawingIsEveryPointDrawingButTheEndPixel)
{
    struct Case
    {
        const char* what;
        std::size_t n;
        int width;
        double x0, dx;
        double yHalf = 4;  // the view is -yHalf .. yHalf
    };
    const Case cases[] = {
        {"about 67 samples a column", 20000, 300, 0, 1},
        {"fewer samples than columns", 120, 300, 0, 1},
        {"offset fractional x", 5000, 211, 3.25, 0.37},
        {"two samples a column: joints outside the columns' spans", 600, 300, 0, 1},
        {"spikes clipped at the top and the bottom", 20000, 300, 0, 1, 1.5},
    };
    for (const Case& c : cases) {
        const std::vector<float> y0 = testSignal(c.n, 1);
        const std::vector<float> y1 = testSignal(c.n, 2);
        const std::vector<float>* channels[] = {&y0, &y1};
        const double xlast = c.x0 + static_cast<double>(c.n - 1) * c.dx;
        auto make = [&](TReductionType rt) {
            auto g = std::make_unique<TXYMultiGraph>();
            sizeImage(*g, c.width, 80);
            setView(*g, c.x0, xlast, -c.yHalf, c.yHalf);
            g->SetNGraphs(2);
            g->SetReductionType(rt);
            return g;
        };
        auto every = make(rtNone);
        auto reduced = make(rtSimple);
        // A third graph draws the same samples through DrawRun, and its picture must equal the
        // point-by-point reduced one.
        auto run = make(rtSimple);
        reduced->BeginUpdate(0, 0);
        run->BeginUpdate(0, 0);
        for (int id = 0; id < 2; ++id) {
            const std::vector<float>& y = *channels[id];
            for (std::size_t i = 0; i < c.n; ++i) {
                const double x = c.x0 + static_cast<double>(i) * c.dx;
                if (i == 0) {
                    every->MoveTo(x, y[i], id);
                    reduced->MoveTo(x, y[i], id);
                } else {
                    every->LineTo(x, y[i], id);
                    reduced->LineTo(x, y[i], id);
                }
            }
            // Arguments as used here: first x, step between samples, sample pointer, sample count
            // and graph id.
            run->DrawRun(c.x0, c.dx, y.data(), y.size(), id);
        }
        reduced->EndUpdate();
        run->EndUpdate();
        EXPECT_EQ(differences(run->Graphic().Image(), reduced->Graphic().Image()),
                  std::vector<std::string>{})
            << c.what;
        const QImage drawn = reduced->Graphic().Image().convertToFormat(QImage::Format_RGB32);
        int blue = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                blue += PixelAt(drawn, x, y) == ui::clBlue;
        // Graph 1 draws in blue; more blue pixels than columns shows that it drew across the
        // picture.
        EXPECT_GT(blue, c.width) << c.what;
        // The every-point polyline leaves out its very last pixel; nothing else differs.
        const std::string end = std::to_string(every->XToPixel(xlast)) + "," +
                                std::to_string(every->YToPixel(y1.back()));
        for (const std::string& d : differences(every->Graphic().Image(), reduced->Graphic().Image()))
            EXPECT_EQ(d, end) << c.what;
    }
}

TEST(XYMultiGraph, NothingNewShowsUntilThePassEnds)
{
    // Both reduction types must hold back the display until EndUpdate.
    for (TReductionType rt : {rtNone, rtSimple}) {
        TXYMultiGraph g;
        sizeImage(g, 50, 50);
        g.SetReductionType(rt);
        g.show();
        g.BeginUpdate(0, 0);
        g.MoveTo(0, 0.5, 0);
        g.LineTo(1, 0.5, 0);
        ui_test::ProcessEvents();
        // y = 0.5 at factor 49 gives 24.5, rounded to 24; with the one-pixel margin that is
        // control row 25.
        EXPECT_EQ(PixelAt(Grab(g), 20, 25), ui::clWhite) << rt;
        g.EndUpdate();
        EXPECT_EQ(PixelAt(Grab(g), 20, 25), ui::clGreen) << rt;
    }
}

TEST(XYMultiGraph, TheReducedPictureReplacesThePassesDrawingAndGetsGreyAxes)
{
    TXYMultiGraph g;
    sizeImage(g, 41, 41);
    // The view −1..1 on 41 pixels gives factor 20, so data 0 is image column and row 20.
    setView(g, -1, 1, -1, 1);
    g.SetDrawXAxis(true);
    g.SetDrawYAxis(true);
    g.SetReductionType(rtSimple);
    g.BeginUpdate(0, 0);
    g.Canvas().SetPixel(5, 5, ui::clRed);
    g.EndUpdate();
    // A pixel set on the canvas during the pass is overwritten by the pass's picture.
    EXPECT_EQ(g.Canvas().Pixel(5, 5), ui::clWhite);
    EXPECT_EQ(g.Canvas().Pixel(0, 20), ui::clGray);
    EXPECT_EQ(g.Canvas().Pixel(40, 20), ui::clGray);
    EXPECT_EQ(g.Canvas().Pixel(20, 0), ui::clGray);
    EXPECT_EQ(g.Canvas().Pixel(20, 40), ui::clGray);
    EXPECT_EQ(g.Canvas().Pixel(19, 19), ui::clWhite);
}

// The reduced pass draws on the graph's own image: whatever pen its users
// left on the canvas, the graphs look as drawn with their own pens, and the
// users get their pen and pen position back.
TEST(XYMultiGraph, AReducedPassLeavesTheCanvasPenAsItsUsersSetIt)
{
    auto make = [] {
        auto g = std::make_unique<TXYMultiGraph>();
        sizeImage(*g, 60, 40);
        setView(*g, 0, 59, -1, 1);
        g->SetNGraphs(1);
        g->SetReductionType(rtSimple);
        return g;
    };
    // 3000 samples over 60 columns are about 50 a column; 25 samples over 60 columns leave joints
    // between columns.
    std::vector<float> dense(3000), sparse(25);  // joints inside and between columns
    for (std::size_t i = 0; i < dense.size(); ++i)
        dense[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    for (std::size_t i = 0; i < sparse.size(); ++i)
        sparse[i] = (i % 2) ? 0.8f : -0.6f;
    auto plain = make();
    auto customised = make();
    ui::TCanvas& c = customised->Canvas();
    // A red, three-wide, dotted XOR pen at position (7, 8) must neither change the picture nor be
    // lost.
    c.Pen = {ui::clRed, 3, ui::psDot, ui::pmXor};
    c.MoveTo(7, 8);
    for (TXYMultiGraph* g : {plain.get(), customised.get()}) {
        g->BeginUpdate(0, 0);
        g->DrawRun(0, 59.0 / 2999, dense.data(), dense.size(), 0);
        g->DrawRun(0, 59.0 / 24, sparse.data(), sparse.size(), 1);
        g->EndUpdate();
    }
    EXPECT_EQ(differences(customised->Graphic().Image(), plain->Graphic().Image()), std::vector<std::string>{});
    EXPECT_EQ(c.Pen.Color, ui::clRed);
    EXPECT_EQ(c.Pen.Width, 3);
    EXPECT_EQ(c.Pen.Style, ui::psDot);
    EXPECT_EQ(c.Pen.Mode, ui::pmXor);
    EXPECT_EQ(c.PenPos().x, 7);
    EXPECT_EQ(c.PenPos().y, 8);
}

// With an inverting copy mode the pass's picture is combined with the image
// rather than replacing it.
TEST(XYMultiGraph, AnInvertingCanvasCombinesTheReducedPictureWithTheImage)
{
    TXYMultiGraph g;
    sizeImage(g, 20, 20);
    setView(g, 0, 19, 0, 19);
    g.SetReductionType(rtSimple);
    g.Canvas().CopyMode = ui::cmSrcInvert;
    g.BeginUpdate(0, 0);
    g.MoveTo(0, 10, 0);
    g.LineTo(19, 10, 0);
    g.EndUpdate();
    // The background becomes white XOR white, which is 0; row 9 is y = 10 at factor 1 on 20 rows
    // (19 − 10).
    EXPECT_EQ(g.Canvas().Pixel(5, 3), ui::clWhite ^ ui::clWhite);
    EXPECT_EQ(g.Canvas().Pixel(5, 9), ui::clWhite ^ ui::clGreen);
}

TEST(XYMultiGraph, AutoScaleYFitsThePassAndIsRefusedOutsideOne)
{
    ComponentLog log;
    TXYMultiGraph g;
    sizeImage(g, 20, 20);
    setView(g, 0, 19, 0, 1);
    // This call is outside a pass, and the next is without reduction; each one is refused and
    // logged.
    g.AutoScaleY();
    g.SetReductionType(rtSimple);
    g.AutoScaleY();
    const std::string refusal =
        "[E::TXYMultiGraph.AutoScaleY] You can only use \"AutoScaleY\" while updating and if "
        "reduction is on";
    EXPECT_EQ(log.Reports(), (std::vector<std::string>{refusal, refusal}));
    // A refusal leaves the range untouched.
    EXPECT_EQ(g.YMax(), 1);

    g.SetNGraphs(2);
    g.BeginUpdate(0, 0);
    for (int i = 0; i < 20; ++i) {
        // Graph 0 takes values 1..3 and graph 1 takes 4..5, so the fitted range is 1..5.
        g.LineTo(i, 1 + i % 3, 0);
        g.LineTo(i, 5 - i % 2, 1);
    }
    g.AutoScaleY();
    g.EndUpdate();
    EXPECT_EQ(g.YMin(), 1);
    EXPECT_EQ(g.YMax(), 5);
    EXPECT_EQ(g.Canvas().Pixel(0, 19), ui::clGreen);  // graph 0 at 1, the bottom
    EXPECT_EQ(g.Canvas().Pixel(0, 0), ui::clBlue);    // graph 1 at 5, the top

    int events = 0;
    g.OnYScaleChange = [&](ui::TObject*) { ++events; };
    g.BeginUpdate(0, 0);
    for (int i = 0; i < 20; ++i)
        g.LineTo(i, 3, 0);
    g.AutoScaleY();
    g.EndUpdate();
    // Flat data at 3 is widened to 2.99..3.01.
    EXPECT_DOUBLE_EQ(g.YMin(), 2.99);
    EXPECT_DOUBLE_EQ(g.YMax(), 3.01);
    // Three OnYScaleChange events are counted by the end of this pass.
    EXPECT_EQ(events, 3);
    // Both passes were valid, so no new refusals were logged.
    EXPECT_EQ(log.Reports().size(), 2u);
}

TEST(XYMultiGraph, MouseReportsDataCoordinatesWhileOverTheControl)
{
    TXYMultiGraph g;
    g.show();
    std::vector<std::string> seen;
    g.OnMouseMove = [&](ui::TObject*, ui::TShiftState, int x, int y) {
        seen.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    };
    g.OnMouseDown = [&](ui::TObject*, ui::TMouseButton, ui::TShiftState, int, int) { seen.push_back("down"); };
    g.OnCoordsValid = [&](ui::TObject* s) { seen.push_back(s == &g ? "valid" : "?"); };
    g.OnCoordsInvalid = [&](ui::TObject*) { seen.push_back("invalid"); };
    g.OnCoordsChange = [&](ui::TObject*, double x, double y) {
        seen.push_back("coords " + std::to_string(x) + "," + std::to_string(y));
    };
    auto move = [&](int x, int y) {
        QMouseEvent e(QEvent::MouseMove, QPointF(x, y), g.mapToGlobal(QPointF(x, y)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&g, &e);
    };
    move(52, 1);  // not entered yet: no coordinates
    QEnterEvent enter(QPointF(52, 1), QPointF(52, 1), g.mapToGlobal(QPointF(52, 1)));
    QCoreApplication::sendEvent(&g, &enter);
    // Control (52, 1) less the margin is image (51, 0): x = 51 / 102 = 0.5 and row 0 is YMax, 1.
    move(52, 1);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(52, 1), g.mapToGlobal(QPointF(52, 1)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&g, &press);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&g, &leave);
    // After Leave, moves still reach OnMouseMove but report no coordinates.
    move(1, 103);
    EXPECT_EQ(seen, (std::vector<std::string>{"move 52,1", "valid", "move 52,1",
                                              "coords 0.500000,1.000000", "down", "invalid",
                                              "move 1,103"}));
    EXPECT_TRUE(!g.CoordsValid());
    // The last coordinates stay readable after they become invalid.
    EXPECT_EQ(g.CoordsX(), 0.5);
}

}  // namespace

namespace {

TEST(XYMultiGraph, OwnersHearOfANewSizeWithTheFactorsAlreadyNew)
{
    TXYMultiGraph g;
    setView(g, 0, 10, 0, 10);
    double seen = 0;
    // Reads the factor inside the handler, so it shows the value at the time the event fires.
    g.OnResize = [&](ui::TObject*) { seen = g.YFactor(); };
    g.SetHeight(52);
    // 52 − 2 = 50 rows give (50 − 1) / 10.
    EXPECT_EQ(seen, 49.0 / 10.0);
}

}  // namespace

}  // namespace xy_multi_graph_test
