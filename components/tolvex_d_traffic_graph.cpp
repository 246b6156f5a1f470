#include "components/tolvex_d_traffic_graph.h"

#include "components/CursorGuard.h"
#include "platform/ui/ui_application.h"
#include "platform/ui/ui_services.h"
#include "utils/convert.h"
#include "utils/timestamp.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {

constexpr double kTonnesPerKiloNewton = 0.10193679918450560136;
constexpr double kDay = 86400;
// Searched on either side of the entry nearest in x.
constexpr std::ptrdiff_t kPickWindow = 10000;
constexpr double kMoreDegreeLines = 1000;

enum ColorTag {
    kCars = 4,
    kBackground = 5,
    kGridlines = 6,
    kExtents = 7,
    kTemperature = 8,
    kText = 9,
};

// Far outside any picture, yet safely inside int.
int ToPixel(double value) {
    if (!(value > -1e8)) return -100000000;
    if (value > 1e8) return 100000000;
    return static_cast<int>(value);
}

double TonnesToKiloNewton(double tonnes) { return Convert::convert_units(tonnes, "t", "kN"); }

void HorizontalLine(ui::TCanvas& canvas, int width, int y) {
    canvas.MoveTo(0, y);
    canvas.LineTo(width, y);
}

}  // namespace

// ---------------------------------------------------------------- Marker

TTVXD_TrafficGraph::Marker::Marker(ui::TBitmap& target, int x, int y, int r)
    : ring_(2 * r + 4, 2 * r + 4), target_(target), x_(x), y_(y), r_(r) {
    ui::TCanvas& c = ring_.Canvas();
    c.Brush.Color = ui::clBlack;
    c.FillRect(ui::Rect(0, 0, ring_.Width(), ring_.Height()));
    c.Pen.Color = ui::clWhite;
    c.Pen.Style = ui::psDot;
    c.Pen.Width = 3;
    c.Ellipse(1, 1, 2 * r + 3, 2 * r + 3);
    Combine();
}

TTVXD_TrafficGraph::Marker::~Marker() {
    if (!discarded_) Combine();
}

void TTVXD_TrafficGraph::Marker::Combine() {
    ui::TCanvas& c = target_.Canvas();
    const ui::TCopyMode mode = c.CopyMode;
    c.CopyMode = ui::cmSrcInvert;
    c.Draw(x_ - r_ - 2, y_ - r_ - 2, ring_);
    c.CopyMode = mode;
}

// ---------------------------------------------------------------- graph

TTVXD_TrafficGraph::TTVXD_TrafficGraph(QWidget* owner, const TTrafficGraphOptions* options)
    : ui::TGraphicControl(owner), options_(options) {
    units_ = {{"kN", {"kN", 100.0f}}, {"kg", {"t", 10.0f}},  {"t", {"t", 10.0f}},  {"t'", {"t'", 10.0f}},
              {"lb", {"t'", 10.0f}},  {"kip", {"t'", 10.0f}}, {"C", {"C", 10.0f}}};
    picture_.SetSize(std::max(width(), 0), std::max(height(), 0));
}

TTVXD_TrafficGraph::~TTVXD_TrafficGraph() = default;

int TTVXD_TrafficGraph::px(double x) const {
    return ToPixel((picture_.Width() - 1) * (x - xMin_) / (xMax_ - xMin_));
}

double TTVXD_TrafficGraph::pyExact(double y) const {
    const int H = picture_.Height();
    const double s = dotSize_;
    return std::trunc((H - 1 - s) - (H - 1 - 2 * s) * y / maxWeights_[weightKind_]);
}

int TTVXD_TrafficGraph::py(double y) const { return ToPixel(pyExact(y)); }

void TTVXD_TrafficGraph::discardMarker() {
    if (marker_) marker_->Discard();
    marker_.reset();
    currentDot_ = -1;
}

void TTVXD_TrafficGraph::setVehicles(const std::vector<const TVX_Vehicle*>& v) {
    marker_.reset();
    currentDot_ = -1;
    vehicles_.clear();
    pickList_.clear();
    vehicles_ = v;
    rebuild(true);
}

void TTVXD_TrafficGraph::setLane(unsigned value) {
    lane_ = value;
    rebuild(true);
}

void TTVXD_TrafficGraph::setWeightKind(unsigned value) {
    if (value >= maxWeights_.size()) return;
    weightKind_ = value;
    rebuild(true);
}

void TTVXD_TrafficGraph::setTemperatureAxis(bool value) {
    temperatureAxis_ = value;
    rebuild(true);
}

void TTVXD_TrafficGraph::setShowTemperature(bool value) {
    showTemperature_ = value;
    rebuild(true);
}

void TTVXD_TrafficGraph::setShowCars(bool value) {
    showCars_ = value;
    rebuild(true);
}

void TTVXD_TrafficGraph::setDotSize(unsigned value) {
    dotSize_ = value;
    rebuild(true);
}

void TTVXD_TrafficGraph::setUnclassifiedSubclass(int value) {
    unclassifiedSubclass_ = value;
    rebuild(true);
}

void TTVXD_TrafficGraph::setYScale(float value) {
    if (!(value > 0) || !std::isfinite(value)) return;
    maxWeights_[weightKind_] = value;
    rebuild(true);
}

void TTVXD_TrafficGraph::setMaxWeights(const std::vector<float>& values) {
    if (values.size() != maxWeights_.size()) return;
    for (const float v : values)
        if (!(v > 0) || !std::isfinite(v)) return;
    maxWeights_ = values;
}

bool TTVXD_TrafficGraph::passes(const TVX_Vehicle& v) const {
    const bool laneOk = lane_ == 0 || static_cast<std::int64_t>(v.lane) + 1 == lane_;
    return laneOk && (v.subclass >= 40 || showCars_);
}

void TTVXD_TrafficGraph::values(const TVX_Vehicle& v, std::vector<float>& out) const {
    out.clear();
    const std::size_t n = v.axles.size();
    if (weightKind_ == 0) {
        out.push_back(v.gvw());
    } else if (weightKind_ <= 3) {
        // The groups cover consecutive axles in string order, as the
        // vehicle's own group weights count them.
        std::size_t first = 0;
        for (const char c : v.axle_groups) {
            if (first >= n) break;
            const std::size_t end = std::min<std::size_t>(n, first + TVX_Vehicle::axle_group_size(c));
            if (end - first == weightKind_) {
                float sum = 0;
                for (std::size_t i = first; i < end; ++i) sum += v.axles[i].corrected_weight;
                out.push_back(sum);
            }
            first = end;
        }
    } else {
        const std::size_t k = weightKind_ - 3;
        if (n >= k) out.push_back(v.axles[k - 1].corrected_weight);
    }
}

void TTVXD_TrafficGraph::prepareDot() {
    if (dotSpansSize_ == dotSize_) return;
    // The canvas draws the shape once onto a mask; every dot is then a copy
    // of its spans, pixel for pixel what the canvas would have drawn.
    const int s = static_cast<int>(dotSize_), margin = 2;
    ui::TBitmap mask(2 * s + 2 * margin, 2 * s + 2 * margin);
    ui::TCanvas& c = mask.Canvas();
    c.Brush.Color = ui::clBlack;
    c.FillRect(ui::Rect(0, 0, mask.Width(), mask.Height()));
    c.Pen.Color = ui::clWhite;
    c.Pen.Width = 1;
    c.Pen.Style = ui::psSolid;
    c.Brush.Color = ui::clWhite;
    if (s <= 1)
        c.Rectangle(margin, margin, margin + 2 * s, margin + 2 * s);
    else
        c.Ellipse(margin, margin, margin + 2 * s, margin + 2 * s);
    dotSpans_.clear();
    const QImage& image = mask.Image();
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width();) {
            if ((line[x] & 0xFFFFFF) == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < image.width() && (line[x] & 0xFFFFFF) != 0) ++x;
            dotSpans_.push_back({y - margin, start - margin, x - margin});
        }
    }
    dotSpansSize_ = dotSize_;
}

void TTVXD_TrafficGraph::stampDot(int p, int q, ui::TColor color) {
    const int s = static_cast<int>(dotSize_);
    const std::uint32_t rgb = ui::ToQRgb(color);
    const int left = p - s, top = q - s;
    for (const Span& span : dotSpans_) {
        const int y = top + span.dy;
        if (y < 0 || y >= pixelsHigh_) continue;
        const int x0 = std::max(left + span.x0, 0), x1 = std::min(left + span.x1, pixelsWide_);
        if (x0 >= x1) continue;
        std::uint32_t* line = pixels_ + static_cast<std::ptrdiff_t>(y) * pixelsStride_;
        std::fill(line + x0, line + x1, rgb);
    }
}

void TTVXD_TrafficGraph::drawGuides(int L, int h) {
    ui::TCanvas& c = picture_.Canvas();
    const int W = picture_.Width();
    const double max = maxWeights_[weightKind_];
    const int s = static_cast<int>(dotSize_);
    const auto& guide = units_.at("kg");
    const auto& celsius = units_.at("C");
    const ui::TColor grid = options_->color(kGridlines);
    const unsigned n = options_->subdivisions();
    c.Brush.Color = options_->color(kBackground);
    c.Brush.Style = ui::bsSolid;
    int A = 0;
    int T0 = static_cast<int>(-2 * celsius.second);
    for (; max > TonnesToKiloNewton(A); A += static_cast<int>(guide.second), T0 += static_cast<int>(celsius.second)) {
        const int y0 = py(TonnesToKiloNewton(A));
        c.Pen.Color = grid;
        c.Pen.Width = 1;
        c.Pen.Style = ui::psDashDot;
        for (unsigned i = 1; i <= n; ++i)
            HorizontalLine(c, W, py(TonnesToKiloNewton(A + guide.second * i / n)));
        c.Pen.Style = ui::psSolid;
        c.Pen.Width = 2;
        HorizontalLine(c, W, y0);
        c.TextOut(2, y0 - h / 2, std::to_string(A) + guide.first);
        if (!temperatureAxis_ && showTemperature_) {
            const std::string label = std::to_string(T0) + "C";
            c.TextAlign = ui::taRightJustify;
            c.TextOut(W, y0 - c.TextHeight(label) / 2, label);
            c.TextAlign = ui::taLeftJustify;
        }
    }
    c.Pen.Color = grid;
    c.Pen.Width = 1;
    c.Pen.Style = ui::psSolid;
    for (const float f : options_->fixed_lines()) {
        const int q = py(TonnesToKiloNewton(f));
        if (2 * s + L < q) HorizontalLine(c, W, q);
    }
}

void TTVXD_TrafficGraph::drawDays(int L) {
    ui::TCanvas& c = picture_.Canvas();
    const int H = picture_.Height();
    const int s = static_cast<int>(dotSize_);
    const double days = std::trunc((xMax_ - xMin_) / kDay);
    c.Pen.Color = options_->color(kGridlines);
    c.Pen.Style = ui::psSolid;
    bool labelled = false;
    int lastLabel = 0;
    // From the midnight on or before the range's start, so that lines mark
    // midnights also when the range is widened by a percentage.
    for (double t = std::floor(xMin_ / kDay) * kDay; t < xMax_; t += kDay) {
        const Timestamp day(t);
        const bool monday = day.weekday() == 1;
        if (monday || days < 180) {
            c.Pen.Width = monday ? 2 : 1;
            c.MoveTo(px(t), 2 * s + L);
            c.LineTo(px(t), H);
        }
        const std::string text = day.date("-");
        const ui::TSize extent = c.TextExtent(text);
        const int x = px(t + kDay / 2);
        if (!labelled || x - lastLabel > extent.cy) {
            c.Font.Orientation = 900;
            c.TextOut(x - extent.cy / 2, 2 * s + extent.cx, text);
            c.Font.Orientation = 0;
            labelled = true;
            lastLabel = x;
        }
    }
}

void TTVXD_TrafficGraph::drawDegrees() {
    ui::TCanvas& c = picture_.Canvas();
    const int H = picture_.Height();
    c.Pen.Color = options_->color(kGridlines);
    // A temperature read from a damaged file can be near 1e38: more degrees
    // than the picture has pixels would only paint over each other.
    const double end = std::min(xMax_, std::trunc(xMin_) + kMoreDegreeLines + picture_.Width());
    for (double b = std::trunc(xMin_); b < end; b += 1) {
        const bool five = std::fmod(b, 5.0) == 0;
        c.Pen.Style = five ? ui::psSolid : ui::psDot;
        c.Pen.Width = five ? 3 : 1;
        c.MoveTo(px(b), 0);
        c.LineTo(px(b), H);
        const std::string label = std::to_string(static_cast<long long>(b)) + "C";
        const ui::TSize extent = c.TextExtent(label);
        c.Font.Orientation = 900;
        c.TextOut(px(b + 0.5) - extent.cy / 2, extent.cx + 2, label);
        c.Font.Orientation = 0;
    }
    c.Pen.Style = ui::psSolid;
    c.Pen.Width = 1;
}

void TTVXD_TrafficGraph::showMessage(const std::string& text) {
    const auto show = [text] {
        ui::Services().MessageBox(text, QCoreApplication::applicationName().toStdString(), ui::mtInformation,
                                  ui::mbOK);
    };
    // A modal box inside a paint would paint again beneath it.
    if (painting_)
        QTimer::singleShot(0, this, ui::Guard(show));
    else
        show();
}

void TTVXD_TrafficGraph::rebuild(bool repaint) {
    const int W = width(), H = height();
    if (W <= 0 || H <= 0 || !options_ || !counterLabel_ || rebuilding_) return;
    CursorGuard wait(ui::crHourGlass);

    picture_.SetSize(W, H);
    ui::TCanvas& c = picture_.Canvas();
    c.Pen.Color = ui::clBlack;
    c.Pen.Width = 1;
    c.Pen.Style = ui::psSolid;
    c.Brush.Color = options_->color(kBackground);
    c.Brush.Style = ui::bsSolid;
    c.FillRect(ui::Rect(0, 0, W, H));
    c.Font.Color = options_->color(kText);
    c.Font.Orientation = 0;
    c.TextAlign = ui::taLeftJustify;
    counterLabel_->setText("0 of 0");
    if (vehicles_.empty()) {
        if (repaint) Invalidate();
        return;
    }

    // One read of the vehicles: the x range, the counts and, for the
    // vehicles that are drawn, a compact row with their values, so that
    // drawing does not walk the vehicles' memory a second time.
    double lo = FLT_MAX, hi = -FLT_MAX;
    std::size_t m = 0, N = 0;
    rows_.clear();
    rowValues_.clear();
    for (const TVX_Vehicle* v : vehicles_) {
        const bool unknown = temperatureAxis_ && v->T == -273;
        const double x = temperatureAxis_ ? v->T : v->ts.to_double();
        if (!unknown) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        values(*v, scratch_);
        m += scratch_.size();
        if (!passes(*v)) continue;
        N += scratch_.size();
        if (unknown) continue;
        std::sort(scratch_.begin(), scratch_.end());
        rows_.push_back({x, v, v->T, v->lane, v->subclass, static_cast<std::uint32_t>(rowValues_.size()),
                         static_cast<std::uint32_t>(scratch_.size())});
        rowValues_.insert(rowValues_.end(), scratch_.begin(), scratch_.end());
    }
    if (temperatureAxis_) {
        lo = std::floor(lo);
        hi = std::ceil(hi);
    } else if (options_->tight_x_limits()) {
        const float d = static_cast<float>(hi - lo);
        lo -= 0.01 * d;
        hi += 0.01 * d;
    } else {
        lo = std::floor(lo / kDay) * kDay;
        hi = std::ceil(hi / kDay) * kDay;
    }
    xMin_ = lo;
    xMax_ = hi;
    if (!(xMin_ < xMax_)) {
        // The old dots no longer map onto any range: nothing may be picked.
        discardMarker();
        pickList_.clear();
        showMessage("Cannot determine X-range for traffic graph!");
        return;
    }

    rebuilding_ = true;
    discardMarker();
    pickList_.clear();

    const ui::TSize dateExtent = c.TextExtent("9999-99-99");
    drawGuides(dateExtent.cx, dateExtent.cy);
    if (temperatureAxis_)
        drawDegrees();
    else
        drawDays(dateExtent.cx);

    if (!temperatureAxis_) pickList_.reserve(N);
    ui::TColor colors[10];
    for (int i = 0; i < 10; ++i) colors[i] = options_->color(i);
    prepareDot();
    QImage& image = picture_.Image();
    pixels_ = reinterpret_cast<std::uint32_t*>(image.bits());
    pixelsStride_ = image.bytesPerLine() / 4;
    pixelsWide_ = image.width();
    pixelsHigh_ = image.height();
    const float max = maxWeights_[weightKind_];
    const bool temperatureDots = !temperatureAxis_ && showTemperature_;
    for (const Row& row : rows_) {
        const TVX_Vehicle* v = row.vehicle;
        const int p = px(row.x);
        const float* first = rowValues_.data() + row.first;
        const float* last = first + row.count;
        if (!temperatureAxis_)
            for (const float* value = first; value != last; ++value) pickList_.push_back({{row.x, *value}, v});
        // Lanes beyond the four with a colour of their own are drawn black.
        const ui::TColor laneColor = row.lane >= 0 && row.lane <= 3 ? colors[row.lane] : ui::clBlack;
        for (const float* it = first; it != last; ++it) {
            if (it != first && *it == it[-1]) continue;  // one dot per distinct value
            float value = *it;
            ui::TColor color = laneColor;
            if (value == 0 || value > max) {
                color = colors[kExtents];
                value = std::min(value, max);
            }
            if (row.subclass < 40) color = colors[kCars];
            if (static_cast<std::int64_t>(row.subclass) == unclassifiedSubclass_) color = colors[kExtents];
            stampDot(p, py(value), color);
        }
        if (temperatureDots) stampDot(p, py((row.T + 20) / kTonnesPerKiloNewton), colors[kTemperature]);
    }
    // The main window hands its vehicles in time order, which leaves the
    // list sorted already.
    if (!std::is_sorted(pickList_.begin(), pickList_.end())) std::sort(pickList_.begin(), pickList_.end());

    rebuilding_ = false;
    if (repaint) Invalidate();
    counterLabel_->setText(QString::fromStdString(std::to_string(pickList_.size()) + " of " + std::to_string(m)));
}

void TTVXD_TrafficGraph::Paint() {
    painting_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{painting_};
    if (picture_.Width() != width() || picture_.Height() != height()) rebuild(false);
    Canvas().Draw(0, 0, picture_);
}

void TTVXD_TrafficGraph::MouseMove(ui::TShiftState shift, int X, int Y) {
    ui::TGraphicControl::MouseMove(shift, X, Y);
    const int W = picture_.Width();
    if (!onPick || rebuilding_ || pickList_.empty() || W <= 0 || picture_.Height() <= 0) return;
    if (X == lastMouseX_ && Y == lastMouseY_) return;
    lastMouseX_ = X;
    lastMouseY_ = Y;

    const double x0 = W > 1 ? xMin_ + static_cast<double>(X) / (W - 1) * (xMax_ - xMin_) : xMin_;
    const auto size = static_cast<std::ptrdiff_t>(pickList_.size());
    std::ptrdiff_t c =
        std::lower_bound(pickList_.begin(), pickList_.end(), PickEntry{{x0, 0.0f}, nullptr}) - pickList_.begin();
    if (c == size)
        c = size - 1;
    else if (c > 0 && x0 - pickList_[c - 1].first.first <= pickList_[c].first.first - x0)
        --c;
    const std::ptrdiff_t first = c - std::min(kPickWindow, c);
    const std::ptrdiff_t last = c + std::min(kPickWindow, size - 1 - c);
    // Squared pixel distances order the entries as the distances do (they
    // are whole numbers).  The list is sorted by x, so once the x distance
    // alone exceeds the best distance, nothing further out can win, and the
    // answer is that of a scan of the whole window.
    std::ptrdiff_t best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    const auto dxOf = [&](std::ptrdiff_t i) {
        return X - std::trunc((W - 1) * (pickList_[i].first.first - xMin_) / (xMax_ - xMin_));
    };
    const auto consider = [&](std::ptrdiff_t i, double dx) {
        const double dy = Y - pyExact(pickList_[i].first.second);
        const double distance = dx * dx + dy * dy;
        if (distance < bestDistance || (distance == bestDistance && i < best)) {
            best = i;
            bestDistance = distance;
        }
    };
    for (std::ptrdiff_t i = c; i <= last; ++i) {
        const double dx = dxOf(i);
        if (dx * dx > bestDistance) break;
        consider(i, dx);
    }
    for (std::ptrdiff_t i = c - 1; i >= first; --i) {
        const double dx = dxOf(i);
        if (dx * dx > bestDistance) break;
        consider(i, dx);
    }
    if (best < 0 || best == currentDot_) return;  // no distance: values that are not numbers
    currentDot_ = best;
    marker_.reset();
    const PickEntry& entry = pickList_[best];
    const float max = maxWeights_[weightKind_];
    marker_ = std::make_unique<Marker>(picture_, px(entry.first.first), py(std::min(entry.first.second, max)),
                                       static_cast<int>(dotSize_) + 2);
    Invalidate();
    onPick(this, entry.first.second, entry.second, false);
}

void TTVXD_TrafficGraph::MouseUp(ui::TMouseButton button, ui::TShiftState shift, int x, int y) {
    ui::TGraphicControl::MouseUp(button, shift, x, y);
    if (!onPick || rebuilding_ || pickList_.empty() || picture_.Width() <= 0 || picture_.Height() <= 0 ||
        currentDot_ < 0)
        return;
    const PickEntry& entry = pickList_[currentDot_];
    onPick(this, entry.first.second, entry.second, true);
}

void TTVXD_TrafficGraph::MouseLeave() {
    ui::TGraphicControl::MouseLeave();
    currentDot_ = -1;
    marker_.reset();
    Invalidate();
    if (onPick) onPick(this, 0.0f, nullptr, true);
}
