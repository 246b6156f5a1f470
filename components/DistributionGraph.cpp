/*
 * Draws the scatter graph into an off-screen picture: each setter stores a value and, when it
 * changed, calls refresh, which repaints the whole picture from the current range, flags and
 * points. setData replaces the points and, if asked, fits the range to them through calcMargins.
 * The pixel maps share the stored range, so ticks, dots and the fitted line move together. fitLine
 * and equation are static and need no graph.
 */
#include "components/DistributionGraph.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

// Tick spacing, in the unit's own numbers, for any unit not given one through setUnitDivision.
constexpr unsigned kDefaultDivision = 20;

// Truncates toward zero; a point far outside the range (or a NaN) lands
// off the picture instead of overflowing the conversion.
int truncated(double v)
{
    // A NaN passes through clamp unchanged and converting it to int would be undefined, so it is
    // caught first; -1e9 lies off any picture, so callers' bounds checks drop it.
    if (std::isnan(v))
        return -1000000000;
    // The clamp keeps the value within int; 3.7 gives 3 and -3.7 gives -3.
    return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

// Ticks at 0, d, 2d, ... below hi, then at 0, -d, -2d, ... above lo; those
// outside lo .. hi fall off the picture and are skipped, and a range of
// more ticks than any picture has pixels stops at the cap.
template <class F>
void forTicks(double lo, double hi, double d, F&& tick)
{
    // The count carries over from the first loop to the second, so each side gets up to 20000
    // ticks.
    constexpr int kMaxTicks = 20000;
    int drawn = 0;
    // Starting at floor(lo / d) skips ticks below the range: lo 110, hi 175, d 20 yields 100, 120,
    // 140, 160, and the caller drops 100, whose pixel is off the picture; with lo at or below 0 it
    // starts from 0.
    for (double k = std::max(0.0, std::floor(lo / d)); k * d < hi && drawn < kMaxTicks; ++k, ++drawn)
        tick(k * d);
    // The negative side starts at floor(-hi / d) for a range wholly below zero; lo -45, hi 10, d
    // 20 yields 0, -20, -40.
    for (double k = std::max(0.0, std::floor(-hi / d)); -k * d > lo && drawn < 2 * kMaxTicks; ++k, ++drawn)
        tick(-k * d);
}

std::string formatted(const char* format, double value)
{
    // The buffer starts zeroed and snprintf cuts longer output at 64 bytes, so the returned text
    // is always terminated.
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), format, value);
    return text.data();
}

}  // namespace

TDistributionGraph::TDistributionGraph(QWidget* AOwner) : TGraphBase(AOwner) {}

template <class T>
void TDistributionGraph::change(T& member, const T& value)
{
    // Equal values skip the repaint; for floats a NaN never equals itself, so setting NaN repaints
    // every time.
    if (member == value)
        return;
    member = value;
    refresh(true);
}

void TDistributionGraph::setXMin(float value) { change(XMin, value); }
void TDistributionGraph::setXMax(float value) { change(XMax, value); }
void TDistributionGraph::setYMin(float value) { change(YMin, value); }
void TDistributionGraph::setYMax(float value) { change(YMax, value); }
void TDistributionGraph::setXUnit(const std::string& value) { change(XUnit, value); }
void TDistributionGraph::setYUnit(const std::string& value) { change(YUnit, value); }
void TDistributionGraph::showXNums(bool value) { change(ShowXNums, value); }
void TDistributionGraph::showYNums(bool value) { change(ShowYNums, value); }
void TDistributionGraph::showXLabel(bool value) { change(ShowXLabel, value); }
void TDistributionGraph::showYLabel(bool value) { change(ShowYLabel, value); }
void TDistributionGraph::showGrid(bool value) { change(ShowGrid, value); }
void TDistributionGraph::showData(bool value) { change(ShowData, value); }
void TDistributionGraph::showDataLine(bool value) { change(ShowDataLine, value); }
void TDistributionGraph::showDataLineEq(bool value) { change(ShowDataLineEq, value); }

void TDistributionGraph::setUnitDivision(const std::string& unit, unsigned division)
{
    // A zero division would make forTicks divide by zero, so it is ignored and the unit keeps its
    // earlier or default spacing.
    if (division != 0)
        divisions[unit] = division;
}

unsigned TDistributionGraph::divisionOf(const std::string& unit) const
{
    // Units match by exact text; any unit without an entry, the empty one included, gets the
    // default.
    const auto found = divisions.find(unit);
    return found == divisions.end() ? kDefaultDivision : found->second;
}

void TDistributionGraph::setData(const std::vector<std::pair<float, float>>& data, bool fitRange)
{
    points = data;
    // Without fitRange the old range stays, and points outside it are not drawn.
    if (fitRange)
        calcMargins();
    refresh(true);
}

void TDistributionGraph::calcMargins()
{
    // From these starts any finite point replaces both ends; with no points the minimum stays
    // above the maximum, and refresh then draws only the background and border.
    XMin = YMin = 2147483648.0f;
    XMax = YMax = -2147483648.0f;
    for (const auto& [x, y] : points) {
        XMin = std::min(XMin, x);
        XMax = std::max(XMax, x);
        YMin = std::min(YMin, y);
        YMax = std::max(YMax, y);
    }
}

int TDistributionGraph::xPixel(double x) const
{
    // Maps XMin to 0 and XMax to the picture width: width 400, range 0 .. 100, x 25 gives 100. A
    // span of zero or less puts every value at 0.
    const double span = static_cast<double>(XMax) - XMin;
    return span <= 0 ? 0 : truncated(picture.Width() * (x - XMin) / span);
}

int TDistributionGraph::yPixel(double y) const
{
    // Rows grow downward, so YMax maps to 0 and YMin to the height: height 300, range 0 .. 60, y
    // 20 gives 200.
    const double span = static_cast<double>(YMax) - YMin;
    return span <= 0 ? 0 : truncated(picture.Height() * (YMax - y) / span);
}

bool TDistributionGraph::fitLine(const std::vector<std::pair<float, float>>& data, double& b, double& a)
{
    if (data.size() < 2)
        return false;
    const double n = static_cast<double>(data.size());
    double sx = 0, sy = 0;
    for (const auto& [x, y] : data) {
        sx += x;
        sy += y;
    }
    const double mean = sx / n;
    // Centring x about its mean keeps sxx from cancelling for large x values; y needs no centring,
    // since the centred x terms sum to zero.
    double sxx = 0, sxy = 0;
    for (const auto& [x, y] : data) {
        sxx += (x - mean) * (x - mean);
        sxy += (x - mean) * y;
    }
    // Points that all share one x have no line through them.
    if (!(sxx > 0))
        return false;
    // Points (0, 1), (1, 3), (2, 5) give mean 1, sxx 2, sxy 4, so b is 2 and a is (9 - 6) / 3 = 1.
    b = sxy / sxx;
    a = (sy - b * sx) / n;
    // Infinite or NaN input, or overflowing sums, give non-finite coefficients, reported as no
    // line.
    return std::isfinite(a) && std::isfinite(b);
}

std::string TDistributionGraph::equation(double b, double a)
{
    // A negative a prints as "y = 2.000*x + -1.000".
    return formatted("y = %.3f*x + ", b) + formatted("%.3f", a);
}

void TDistributionGraph::refresh(bool Invalidate)
{
    // The picture follows the widget's size on every call, a negative size taken as 0, and is
    // repainted from scratch.
    picture.SetSize(std::max(Width(), 0), std::max(Height(), 0));
    ui::TCanvas& c = picture.Canvas();
    const int W = picture.Width(), H = picture.Height();
    c.Brush = ui::TBrush{ui::clWhite, ui::bsSolid};
    // The font is reset so the red of a previous equation does not carry over to the numbers.
    c.Font = ui::TFont();
    c.Font.Color = ui::clBlack;
    c.FillRect(ui::Rect(0, 0, W, H));

    // An empty or inverted range on either axis, as calcMargins leaves for fewer than two distinct
    // values, skips all but the border.
    if (XMin < XMax && YMin < YMax) {
        c.Brush.Style = ui::bsClear;
        // Text and grid scale with height: at 600 pixels the font is 12 and the dotted pen 2 wide;
        // below 400 the font stays 8, below 300 the pen stays 1.
        c.Font.SetSize(std::max(8, H / 50));
        const ui::TPen grid{ui::clAqua, std::max(1, H / 300), ui::psDot, ui::pmCopy};

        const double dx = divisionOf(XUnit), dy = divisionOf(YUnit);
        const auto xTick = [&](double t) {
            const int p = xPixel(t);
            // Ticks on or past an edge are dropped, so no grid line or number overdraws the
            // border.
            if (p <= 0 || p >= W)
                return;
            if (ShowGrid) {
                c.Pen = grid;
                c.MoveTo(p, 0);
                c.LineTo(p, H);
            }
            if (ShowXNums) {
                const std::string text = formatted("%.0f", t);
                // Each number is centred under its tick, 1.1 text heights above the bottom edge.
                c.TextOut(p - c.TextWidth(text) / 2, truncated(H - 1.1 * c.TextHeight(text)), text);
            }
        };
        const auto yTick = [&](double t) {
            const int p = yPixel(t);
            if (p <= 0 || p >= H)
                return;
            if (ShowGrid) {
                c.Pen = grid;
                c.MoveTo(0, p);
                c.LineTo(W, p);
            }
            if (ShowYNums) {
                const std::string text = formatted("%.0f", t);
                // Each number sits 0.2 text heights from the left edge, centred on its line.
                c.TextOut(truncated(0.2 * c.TextHeight(text)), p - c.TextHeight(text) / 2, text);
            }
        };
        // The tick loops run only when something is drawn at a tick.
        if (ShowGrid || ShowXNums)
            forTicks(XMin, XMax, dx, xTick);
        if (ShowGrid || ShowYNums)
            forTicks(YMin, YMax, dy, yTick);

        c.Font.SetSize(std::max(10, H / 40));
        if (ShowXLabel && !XUnit.empty()) {
            const std::string text = "[" + XUnit + "]";
            // The x unit is centred at the top; the y unit sits near the right edge, centred
            // vertically.
            c.TextOut((W - c.TextWidth(text)) / 2, truncated(0.3 * c.TextHeight(text)), text);
        }
        if (ShowYLabel && !YUnit.empty()) {
            const std::string text = "[" + YUnit + "]";
            c.TextOut(truncated(W - 1.3 * c.TextWidth(text)), (H - c.TextHeight(text)) / 2, text);
        }

        if (ShowData && !points.empty()) {
            c.Pen = ui::TPen{ui::clBlue, 1, ui::psSolid, ui::pmCopy};
            c.Brush = ui::TBrush{ui::clBlue, ui::bsSolid};
            // Half the dot size: at least 2, or H / 100 on tall pictures.
            const int r = std::max(4, H / 50) / 2;
            for (const auto& [x, y] : points) {
                const int px = xPixel(x), py = yPixel(y);
                // A dot is drawn only when its centre is on the picture, edges included.
                if (px >= 0 && px <= W && py >= 0 && py <= H)
                    c.Ellipse(px - r, py - r, px + r, py + r);
            }
            // Later text gets no blue background.
            c.Brush.Style = ui::bsClear;
        }

        double b = 0, a = 0;
        if ((ShowDataLine || ShowDataLineEq) && points.size() > 1 && fitLine(points, b, a)) {
            if (ShowDataLine) {
                // The line spans only the data's own x extent, smallest to largest x, not the
                // whole axis.
                const auto [lo, hi] = std::minmax_element(points.begin(), points.end(),
                                                          [](const auto& p, const auto& q) { return p.first < q.first; });
                const double x0 = lo->first, x1 = hi->first;
                c.Pen = ui::TPen{ui::clRed, std::max(2, H / 140), ui::psSolid, ui::pmCopy};
                c.MoveTo(xPixel(x0), yPixel(b * x0 + a));
                c.LineTo(xPixel(x1), yPixel(b * x1 + a));
            }
            if (ShowDataLineEq) {
                c.Font.Color = ui::clRed;
                c.Brush.Style = ui::bsClear;
                // In red, a tenth of the height in from the top left corner.
                c.TextOut(H / 10, H / 10, equation(b, a));
            }
        }
    }

    // An even width lets w / 2 inset the line by exactly half so it lies inside the picture: at H
    // 450, H / 150 is 3, raised to 4, inset 2.
    int w = std::max(2, H / 150);
    if (w % 2 != 0)
        ++w;
    c.Pen = ui::TPen{ui::clBlack, w, ui::psSolid, ui::pmCopy};
    const std::array<ui::TPoint, 5> border{ui::Point(0, w / 2), ui::Point(W - w / 2, w / 2), ui::Point(W - w / 2, H - w / 2),
                                           ui::Point(w / 2, H - w / 2), ui::Point(w / 2, 0)};
    c.Polyline(border);
    if (Invalidate)
        this->Invalidate();
}
