#include "components/tolvex_d_traffic_graph.h"

#include "components/CursorGuard.h"
#include "platform/ui/ui_application.h"
#include "platform/ui/ui_services.h"
#include "utils/convert.h"
#include "utils/parallel.h"
#include "utils/timestamp.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace {

constexpr double kGraphTonnesPerKiloNewton = 0.10193679918450560136;
constexpr double kDay = 86400;
// Searched on either side of the entry nearest in x.
constexpr std::ptrdiff_t kPickWindow = 10000;
constexpr double kMoreDegreeLines = 1000;
// A vehicle's lane tag: its lane filter value, or kOtherLane for those no
// tag can hold (lanes beyond, and the lane filters beyond, are told apart by
// the lane itself).
constexpr std::uint32_t kOtherLane = 255;

enum ColorTag {
    kCars = 4,
    kBackground = 5,
    kGridlines = 6,
    kExtents = 7,
    kTemperature = 8,
    kText = 9,
};

// Weights that are not numbers (a damaged file) sort first, so that the
// sorts are given a strict weak order.
bool ValueLess(float a, float b) { return std::isnan(a) ? !std::isnan(b) : a < b; }

bool PickLess(const TTVXD_TrafficGraph::PickEntry& a, const TTVXD_TrafficGraph::PickEntry& b) {
    if (a.first.first != b.first.first) return a.first.first < b.first.first;
    if (ValueLess(a.first.second, b.first.second)) return true;
    if (ValueLess(b.first.second, a.first.second)) return false;
    return std::less<>()(a.second, b.second);
}

}  // namespace
// The types that DotJob holds keep a name of their own, so that it has one
// definition in whatever batch of files it is compiled with.
namespace tolvex_d_traffic_graph_dots {
// A dot's rows are a few pixels long: a loop per row would cost more than
// its stores.  A dot is instead a fixed list of stores of four, two or one
// pixels at offsets from its corner; stores may overlap, which only writes
// the same colour twice.
struct DotStores {
    std::vector<std::ptrdiff_t> fours, twos, ones;

    void add(std::ptrdiff_t offset, std::ptrdiff_t n) {
        if (n >= 4) {
            for (std::ptrdiff_t k = 0; k < n - 4; k += 4) fours.push_back(offset + k);
            fours.push_back(offset + n - 4);
        } else if (n >= 2) {
            twos.push_back(offset);
            if (n == 3) twos.push_back(offset + 1);
        } else if (n == 1) {
            ones.push_back(offset);
        }
    }
};
}  // namespace tolvex_d_traffic_graph_dots
namespace {
using tolvex_d_traffic_graph_dots::DotStores;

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

void TTVXD_TrafficGraph::discardMarker() {
    if (marker_) marker_->Discard();
    marker_.reset();
    currentDot_ = -1;
}

void TTVXD_TrafficGraph::setVehicles(std::vector<const TVX_Vehicle*> v) {
    source_ = nullptr;
    marker_.reset();
    currentDot_ = -1;
    vehicles_.clear();
    pickList_.clear();
    picksFor_.reset();
    for (int k = 0; k < 2; ++k) {
        asidePicks_[k].clear();
        asidePicksFor_[k].reset();
    }
    vehicles_ = std::move(v);
    if (vehicles_.empty()) {
        // Nothing of the vehicles before is kept: a site opened next would
        // otherwise fill its own while theirs, a gigabyte for a year, is
        // still held.
        const auto release = [](auto&... columns) { (std::remove_reference_t<decltype(columns)>().swap(columns), ...); };
        release(pickList_, asidePicks_[0], asidePicks_[1], times_, temperatures_, traits_, columns_, looks_,
                laneTags_, laneScratch_, rows_, temperatureRows_, axleCounts_, owners_, drawWords_, stripStart_);
        for (int k = 0; k < 9; ++k) release(kindStart_[k], kindValues_[k]);
    }
    pending_ = deferWhileHidden_ && !isVisible() && !vehicles_.empty();
    if (pending_) return;
    capture();
    rebuild(true);
}

void TTVXD_TrafficGraph::setVehicleSource(TVehicleSource source) {
    if (!deferWhileHidden_ || isVisible()) {
        source_ = nullptr;
        return setVehicles(source());
    }
    setVehicles({});
    source_ = std::move(source);
    pending_ = true;
}

void TTVXD_TrafficGraph::settingChanged() {
    // Vehicles handed over while the graph is away stay unread: it is drawn
    // with every setting of now once it shows.  Reading them here would
    // gather a year of vehicles at each setting a site's open makes.
    if (pending_ && deferWhileHidden_ && !isVisible()) return;
    rebuild(true);
}

void TTVXD_TrafficGraph::setLane(unsigned value) {
    lane_ = value;
    settingChanged();
}

void TTVXD_TrafficGraph::setWeightKind(unsigned value) {
    if (value >= maxWeights_.size()) return;
    weightKind_ = value;
    settingChanged();
}

void TTVXD_TrafficGraph::setTemperatureAxis(bool value) {
    temperatureAxis_ = value;
    settingChanged();
}

void TTVXD_TrafficGraph::setShowTemperature(bool value) {
    showTemperature_ = value;
    settingChanged();
}

void TTVXD_TrafficGraph::setShowCars(bool value) {
    showCars_ = value;
    settingChanged();
}

void TTVXD_TrafficGraph::setDotSize(unsigned value) {
    dotSize_ = value;
    settingChanged();
}

void TTVXD_TrafficGraph::setUnclassifiedSubclass(int value) {
    unclassifiedSubclass_ = value;
    settingChanged();
}

void TTVXD_TrafficGraph::setYScale(float value) {
    if (!(value > 0) || !std::isfinite(value)) return;
    maxWeights_[weightKind_] = value;
    settingChanged();
}

void TTVXD_TrafficGraph::setMaxWeights(const std::vector<float>& values) {
    if (values.size() != maxWeights_.size()) return;
    for (const float v : values)
        if (!(v > 0) || !std::isfinite(v)) return;
    maxWeights_ = values;
}

namespace {

// Calls out(kind, value) for every value a vehicle plots under each weight
// kind: its gross weight (kind 0), its single, tandem and tridem groups'
// weights (1-3, in string order), its axles 1 to 5 (4-8).  Without Weigh
// the values are 0 and the axles are not read, only counted.
template <bool Weigh, class Out>
[[gnu::always_inline]] inline void TrafficGraphValues(const TVX_Vehicle& v, Out&& out) {
    const std::size_t n = v.axles.size();
    const auto weight = [&v](std::size_t i) { return Weigh ? v.axles[i].corrected_weight : 0.0f; };
    out(0, Weigh ? v.gvw() : 0.0f);
    for (std::size_t k = 1; k <= 5 && k <= n; ++k) out(3 + k, weight(k - 1));
    // The groups cover consecutive axles in string order, as the vehicle's
    // own group weights count them.
    std::size_t first = 0;
    for (const char c : v.axle_groups) {
        if (first >= n) break;
        const std::size_t end = std::min<std::size_t>(n, first + TVX_Vehicle::axle_group_size(c));
        if (end > first && end - first <= 3) {
            float sum = 0;
            if constexpr (Weigh)
                for (std::size_t i = first; i < end; ++i) sum += weight(i);
            out(end - first, sum);
        }
        first = end;
    }
}

// Vehicles a block of the capture takes: fewer are not worth taking apart.
constexpr std::size_t kCaptureBlock = 32768;
// And of the rebuild's work on each vehicle, a few operations each.
constexpr std::size_t kRebuildBlock = 65536;

}  // namespace

void TTVXD_TrafficGraph::setTasks(unsigned tasks) { tasks_ = std::max(tasks, 1u); }

void TTVXD_TrafficGraph::capture() {
    const std::size_t count = vehicles_.size();
    columnsFor_.reset();
    looksFor_.reset();
    rowsFor_.reset();
    temperatureRowsFor_.reset();
    ownersFor_.reset();
    drawn_.reset();
    drawWords_.clear();
    stripStart_.clear();
    times_.resize(count);
    temperatures_.resize(count);
    traits_.resize(count);
    laneTags_.resize(count);
    axleCounts_.resize(count);
    startsFor_.reset();
    for (int k = 0; k < 9; ++k) {
        if (k >= 1 && k <= 3)
            kindStart_[k].resize(count + 1);
        else
            Uninit_Vector<std::uint32_t>().swap(kindStart_[k]);
    }
    // Every vehicle is read on its own, in chunks on several threads, which
    // allocate nothing (a thread's first blocks would grow a heap of its own
    // page by page): first its plain fields and how many values of each kind
    // it has, then, with each chunk's place in the columns known, its values.
    // The resizes above leave the columns unwritten: the chunks write every
    // element, each chunk its own pages.
    struct Part {
        std::size_t begin = 0, end = 0;
        std::size_t values[9] = {};
        double timeLo = FLT_MAX, timeHi = -FLT_MAX, tempLo = FLT_MAX, tempHi = -FLT_MAX;
        bool ordered = true;
    };
    std::vector<Part> parts((count + kCaptureBlock - 1) / kCaptureBlock);
    const TVX_Vehicle* const* const vehicles = vehicles_.data();
    const auto read = [&](std::size_t c, std::size_t b, std::size_t e) {
        Part& part = parts[c];
        part.begin = b;
        part.end = e;
        double* const times = times_.data();
        for (std::size_t j = b; j < e; ++j) {
            const TVX_Vehicle& v = *vehicles[j];
            const double time = v.ts.to_double();
            if (j > b && !(times[j - 1] < time)) part.ordered = false;
            times[j] = time;
            temperatures_[j] = v.T;
            traits_[j] = {v.lane, v.subclass};
            laneTags_[j] = static_cast<std::uint8_t>(
                v.lane >= 0 && v.lane < static_cast<std::int32_t>(kOtherLane) - 1 ? v.lane + 1 : kOtherLane);
            part.timeLo = std::min(part.timeLo, time);
            part.timeHi = std::max(part.timeHi, time);
            if (v.T != -273) {
                part.tempLo = std::min<double>(part.tempLo, v.T);
                part.tempHi = std::max<double>(part.tempHi, v.T);
            }
            TrafficGraphValues<false>(v, [&part](std::size_t kind, float) { ++part.values[kind]; });
        }
    };
    const std::size_t chunks = parallel_blocks(count, tasks_, kCaptureBlock, read);
    // Each chunk's values start where the earlier chunks' end.
    std::size_t totals[9] = {};
    double timeLo = FLT_MAX, timeHi = -FLT_MAX, tempLo = FLT_MAX, tempHi = -FLT_MAX;
    timeOrdered_ = true;
    for (std::size_t c = 0; c < chunks; ++c) {
        Part& part = parts[c];
        for (int k = 0; k < 9; ++k) totals[k] += std::exchange(part.values[k], totals[k]);
        timeLo = std::min(timeLo, part.timeLo);
        timeHi = std::max(timeHi, part.timeHi);
        tempLo = std::min(tempLo, part.tempLo);
        tempHi = std::max(tempHi, part.tempHi);
        timeOrdered_ = timeOrdered_ && part.ordered && (c == 0 || times_[part.begin - 1] < times_[part.begin]);
    }
    for (int k = 0; k < 9; ++k) kindValues_[k].resize(totals[k]);
    for (int k = 1; k <= 3; ++k) kindStart_[k][0] = 0;
    parallel_blocks(chunks, tasks_, 1, [&](std::size_t c, std::size_t, std::size_t) {
        const Part& part = parts[c];
        std::size_t at[9];
        std::copy(std::begin(part.values), std::end(part.values), at);
        float* values[9];
        std::uint32_t* starts[9] = {};
        for (int k = 0; k < 9; ++k) {
            values[k] = kindValues_[k].data();
            if (k >= 1 && k <= 3) starts[k] = kindStart_[k].data();
        }
        std::uint8_t* const axleCounts = axleCounts_.data();
        for (std::size_t j = part.begin; j < part.end; ++j) {
            std::size_t from[9];
            std::copy(std::begin(at), std::end(at), from);
            TrafficGraphValues<true>(*vehicles[j],
                                     [&](std::size_t kind, float value) { values[kind][at[kind]++] = value; });
            // Only the groups can give a vehicle more than one value of a kind.
            for (int k = 1; k <= 3; ++k) {
                if (at[k] - from[k] > 1) std::sort(values[k] + from[k], values[k] + at[k], ValueLess);
                starts[k][j + 1] = static_cast<std::uint32_t>(at[k]);
            }
            std::size_t axles = 0;
            for (int k = 4; k < 9; ++k) axles += at[k] - from[k];
            axleCounts[j] = static_cast<std::uint8_t>(axles);
        }
    });
    timeLo_ = timeLo;
    timeHi_ = timeHi;
    tempLo_ = tempLo;
    tempHi_ = tempHi;
}

const Uninit_Vector<std::uint32_t>& TTVXD_TrafficGraph::startsOf(unsigned kind) {
    if ((kind >= 1 && kind <= 3) || startsFor_ == kind) return kindStart_[kind];
    if (startsFor_) Uninit_Vector<std::uint32_t>().swap(kindStart_[*startsFor_]);
    startsFor_.reset();
    const std::size_t count = axleCounts_.size();
    Uninit_Vector<std::uint32_t>& starts = kindStart_[kind];
    starts.resize(count + 1);
    starts[0] = 0;
    const std::uint8_t* const axles = axleCounts_.data();
    for (std::size_t i = 0; i < count; ++i)
        starts[i + 1] = starts[i] + (kind == 0 || axles[i] + 3u >= kind ? 1u : 0u);
    startsFor_ = kind;
    return starts;
}

namespace {

// A dot's colour as a class: lanes 1-4 are classes 0-3.
constexpr std::uint32_t kClassOtherLane = 4, kClassCar = 5, kClassExtent = 6, kClassTemperature = 7;
// A vehicle's look: the colour class of its values inside the scale, that of
// its values at 0 or above the scale, whether it is a car, whether its
// temperature is unknown.
constexpr int kLookShift = 3;
constexpr std::uint32_t kLookClass = 7, kLookCar = 0x40, kLookUnknown = 0x80;

}  // namespace
namespace tolvex_d_traffic_graph_dots {
// Whether vehicle i is shown under the filters, without a branch: the
// filters hide vehicles in no order a branch could foresee.
struct ShowRule {
    const std::uint8_t* looks = nullptr;
    const std::uint8_t* lanes = nullptr;
    // The look bits that hide a vehicle.
    std::uint32_t hide = 0;
    std::uint32_t lane = 0;
    bool allLanes = true;
    [[gnu::always_inline]] bool operator()(std::size_t i) const {
        return !(((looks[i] & hide) != 0) | (!allLanes & (lanes[i] != lane)));
    }
    // Whether any vehicle can be hidden at all.
    bool any() const { return hide != 0 || !allLanes; }
};
}  // namespace tolvex_d_traffic_graph_dots
namespace {
using tolvex_d_traffic_graph_dots::ShowRule;

// A draw-list word: clipped-dot flag, colour class, offset of the dot's
// pixels in the picture.
constexpr std::uint32_t kClipped = 1u << 31;
constexpr int kClassShift = 28;
constexpr std::uint32_t kOffsetMask = (1u << kClassShift) - 1;
// 64 columns of a picture a few hundred rows high stay in the core's cache.
constexpr int kStripShift = 6;
// A strip wider than any picture: the whole picture as one.
constexpr int kWholeShift = 30;

}  // namespace
namespace tolvex_d_traffic_graph_dots {
// Where a dot's pixels go: a dot at (p, q) covers columns [p + xLo, p + xHi)
// and rows [q + yLo, q + yHi).
struct DotPlacer {
    int wide = 0, high = 0, xLo = 0, xHi = 0, yLo = 0, yHi = 0;
    std::ptrdiff_t stride = 0;
    // Offsets of a picture of 2^28 pixels or more do not fit a word: its
    // dots are all drawn clipped.
    bool offsetsFit = false;

    // True for a dot with no pixel in the picture: the direct drawing and the
    // kept draw list must pass over exactly the same dots.
    [[gnu::always_inline]] bool misses(int p, int q) const {
        return p + xHi <= 0 || p + xLo >= wide || q + yHi <= 0 || q + yLo >= high;
    }

    // Calls out(strip, word) for each strip of 2^shift columns the dot lies
    // wholly inside, out(strip, flag, p, q) for each it is to be clipped to;
    // nothing for a dot with no pixel in the picture.
    template <class Out>
    [[gnu::always_inline]] void operator()(int p, int q, std::uint32_t colorClass, int shift, Out&& out) const {
        if (misses(p, q)) return;
        const int x0 = p + xLo, x1 = p + xHi, y0 = q + yLo, y1 = q + yHi;
        const std::uint32_t head = colorClass << kClassShift;
        const bool rowsInside = y0 >= 0 && y1 <= high && offsetsFit;
        const int last = (std::min(x1, wide) - 1) >> shift;
        for (int k = std::max(x0, 0) >> shift; k <= last; ++k) {
            const int c0 = k << shift;
            if (rowsInside && x0 >= c0 && x1 <= std::min(c0 + (1 << shift), wide))
                out(k, head | static_cast<std::uint32_t>(y0 * stride + x0));
            else
                out(k, head | kClipped, p, q);
        }
    }
};
}  // namespace tolvex_d_traffic_graph_dots
namespace {
using tolvex_d_traffic_graph_dots::DotPlacer;

}  // namespace

struct TTVXD_TrafficGraph::DotJob {
    std::uint32_t* pixels = nullptr;
    std::ptrdiff_t stride = 0;
    int wide = 0, high = 0, s = 0;
    // A dot wholly inside its clip region is stored at fixed offsets from
    // the top-left corner of its pixels; only dots at an edge need clipping.
    DotStores stores;
    // The rows and columns the spans cover, from the box's top-left corner.
    int top = 0, bottom = 0, left = 0, right = 0;
    DotPlacer placer;
    const Span* spans = nullptr;
    const Span* spansEnd = nullptr;
    std::size_t count = 0;
    const int* columns = nullptr;
    const int* rows = nullptr;
    const float* values = nullptr;
    const std::uint32_t* starts = nullptr;
    const std::uint32_t* owners = nullptr;
    std::size_t valueCount = 0;
    const std::uint8_t* looks = nullptr;
    ShowRule shown;
    const int* temperatureRows = nullptr;
    bool onTemperature = false, temperatureDots = false;
    Walk how = Walk::PerVehicle;
};


template <bool Filtered, TTVXD_TrafficGraph::Walk How, class Visit>
void TTVXD_TrafficGraph::walkDots(const DotJob& job, Visit&& visit) {
    const bool temperatureDots = job.temperatureDots;
    const int* const columns = job.columns;
    const int* const rows = job.rows;
    const float* const values = job.values;
    const std::uint32_t* const starts = job.starts;
    const std::uint8_t* const looks = job.looks;
    const int* const temperatureRows = job.temperatureRows;
    // A row's extent flag picks the look's outside colour.
    const auto colorOf = [](std::uint32_t look, int row) { return (look >> (kLookShift * (row & 1))) & kLookClass; };
    const std::uint32_t* const owners = job.owners;
    // Value j (ValueMajor) or vehicle j (the others) of those shown.
    const auto dots = [&](std::size_t j) __attribute__((always_inline)) {
        if constexpr (How == Walk::ValueMajor) {
            const std::uint32_t i = owners[j];
            const float value = values[j];
            if (j != 0 && owners[j - 1] == i && value == values[j - 1]) return;  // one dot per distinct value
            visit(columns[i], rows[j] >> 1, colorOf(looks[i], rows[j]));
        } else {
            const std::uint32_t look = looks[j];
            const int p = columns[j];
            if constexpr (How == Walk::OneEach) {
                visit(p, rows[j] >> 1, colorOf(look, rows[j]));
            } else {
                for (std::uint32_t k = starts[j], end = starts[j + 1]; k != end; ++k) {
                    const float value = values[k];
                    if (k != starts[j] && value == values[k - 1]) continue;  // one dot per distinct value
                    visit(p, rows[k] >> 1, colorOf(look, rows[k]));
                }
            }
            if (temperatureDots) visit(p, temperatureRows[j], kClassTemperature);
        }
    };
    const std::size_t n = How == Walk::ValueMajor ? job.valueCount : job.count;
    if constexpr (!Filtered) {
        for (std::size_t j = 0; j < n; ++j) dots(j);
        return;
    }
    // Those shown are gathered by chunks first, without a branch.
    constexpr std::size_t kChunk = 1024;
    std::uint32_t shown[kChunk];
    for (std::size_t at = 0; at < n; at += kChunk) {
        const std::size_t end = std::min(n, at + kChunk);
        std::size_t m = 0;
        for (std::size_t j = at; j < end; ++j) {
            shown[m] = static_cast<std::uint32_t>(j);
            m += job.shown(How == Walk::ValueMajor ? owners[j] : j);
        }
        for (std::size_t k = 0; k < m; ++k) dots(shown[k]);
    }
}

template <class Visit>
void TTVXD_TrafficGraph::forEachDot(const DotJob& job, Visit&& visit) {
    const bool filtered = job.shown.any();
    switch (job.how) {
        case Walk::OneEach:
            filtered ? walkDots<true, Walk::OneEach>(job, visit) : walkDots<false, Walk::OneEach>(job, visit);
            break;
        case Walk::PerVehicle:
            filtered ? walkDots<true, Walk::PerVehicle>(job, visit) : walkDots<false, Walk::PerVehicle>(job, visit);
            break;
        case Walk::ValueMajor:
            filtered ? walkDots<true, Walk::ValueMajor>(job, visit) : walkDots<false, Walk::ValueMajor>(job, visit);
            break;
    }
}

void TTVXD_TrafficGraph::buildDrawList(const DotJob& job) {
    drawWords_.clear();
    stripStart_.clear();
    if (job.spans == job.spansEnd) return;  // a dot of no pixels
    const int wide = job.wide;
    const DotPlacer place = job.placer;
    const bool strips = job.onTemperature || !timeOrdered_;
    if (!strips) {
        // The columns ascend: drawing order already keeps the writes together.
        drawWords_.reserve(job.valueCount + (job.temperatureDots ? job.count : 0));
        struct Append {
            std::vector<std::uint32_t>& words;
            [[gnu::always_inline]] void operator()(int, std::uint32_t word) const { words.push_back(word); }
            void operator()(int, std::uint32_t head, int p, int q) const {
                words.insert(words.end(), {head, static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(q)});
            }
        };
        forEachDot(job, [&](int p, int q, std::uint32_t colorClass) __attribute__((always_inline)) {
            place(p, q, colorClass, kWholeShift, Append{drawWords_});
        });
        return;
    }
    // Counted first, then each strip's words written in drawing order.
    const int count = ((wide - 1) >> kStripShift) + 1;
    stripStart_.assign(static_cast<std::size_t>(count) + 1, 0);
    struct Count {
        std::uint32_t* sizes;
        [[gnu::always_inline]] void operator()(int k, std::uint32_t) const { ++sizes[k + 1]; }
        void operator()(int k, std::uint32_t, int, int) const { sizes[k + 1] += 3; }
    };
    forEachDot(job, [&](int p, int q, std::uint32_t colorClass) __attribute__((always_inline)) {
        place(p, q, colorClass, kStripShift, Count{stripStart_.data()});
    });
    for (int k = 0; k < count; ++k) stripStart_[k + 1] += stripStart_[k];
    drawWords_.resize(stripStart_.back());
    std::vector<std::uint32_t> next(stripStart_.begin(), stripStart_.end() - 1);
    struct Write {
        std::uint32_t* words;
        std::uint32_t* next;
        [[gnu::always_inline]] void operator()(int k, std::uint32_t word) const { words[next[k]++] = word; }
        void operator()(int k, std::uint32_t head, int p, int q) const {
            std::uint32_t* const at = words + next[k];
            at[0] = head;
            at[1] = static_cast<std::uint32_t>(p);
            at[2] = static_cast<std::uint32_t>(q);
            next[k] += 3;
        }
    };
    forEachDot(job, [&](int p, int q, std::uint32_t colorClass) __attribute__((always_inline)) {
        place(p, q, colorClass, kStripShift, Write{drawWords_.data(), next.data()});
    });
}

// Stores a dot's pixels, from a draw-list word or clipped.
struct TTVXD_TrafficGraph::DotPainter {
    DotPainter(const DotJob& job, const std::uint32_t* palette)
        : pixels(job.pixels),
          stride(job.stride),
          high(job.high),
          s(job.s),
          fours(job.stores.fours.data()),
          foursEnd(fours + job.stores.fours.size()),
          twos(job.stores.twos.data()),
          twosEnd(twos + job.stores.twos.size()),
          ones(job.stores.ones.data()),
          onesEnd(ones + job.stores.ones.size()),
          spans(job.spans),
          spansEnd(job.spansEnd),
          palette(palette) {}

    [[gnu::always_inline]] void inside(std::uint32_t word) const {
        fill(pixels + (word & kOffsetMask), palette[(word >> kClassShift) & 7]);
    }
    // From the top-left corner of the dot's pixels.
    [[gnu::always_inline]] void fill(std::uint32_t* corner, std::uint32_t rgb) const {
        const std::uint32_t four[4] = {rgb, rgb, rgb, rgb};
        for (const std::ptrdiff_t* at = fours; at != foursEnd; ++at) std::memcpy(corner + *at, four, sizeof four);
        for (const std::ptrdiff_t* at = twos; at != twosEnd; ++at) std::memcpy(corner + *at, four, 8);
        for (const std::ptrdiff_t* at = ones; at != onesEnd; ++at) corner[*at] = rgb;
    }
    // Within columns [c0, c1) and the picture's rows.
    void clipped(std::uint32_t colorClass, int p, int q, int c0, int c1) const {
        const std::uint32_t rgb = palette[colorClass & 7];
        const int left = p - s, top = q - s;
        for (const Span* span = spans; span != spansEnd; ++span) {
            const int y = top + span->dy;
            if (y < 0 || y >= high) continue;
            const int x0 = std::max(left + span->x0, c0), x1 = std::min(left + span->x1, c1);
            std::uint32_t* line = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = x0; x < x1; ++x) line[x] = rgb;
        }
    }

    std::uint32_t* pixels;
    std::ptrdiff_t stride;
    int high, s;
    // Offsets are wider than the pixels, so that the compiler need not
    // reload them after every pixel stored.
    const std::ptrdiff_t *fours, *foursEnd, *twos, *twosEnd, *ones, *onesEnd;
    const Span *spans, *spansEnd;
    const std::uint32_t* palette;
};

void TTVXD_TrafficGraph::drawList(const DotJob& job, const std::uint32_t* palette) const {
    const DotPainter paint(job, palette);
    const int wide = job.wide;
    const auto draw = [&paint](const std::uint32_t* word, const std::uint32_t* end, int c0, int c1) {
        while (word != end) {
            const std::uint32_t head = *word++;
            if (!(head & kClipped)) {
                paint.inside(head);
                continue;
            }
            paint.clipped(head >> kClassShift, static_cast<int>(word[0]), static_cast<int>(word[1]), c0, c1);
            word += 2;
        }
    };
    const std::uint32_t* const words = drawWords_.data();
    if (stripStart_.empty()) {
        draw(words, words + drawWords_.size(), 0, wide);
        return;
    }
    for (std::size_t k = 0; k + 1 < stripStart_.size(); ++k) {
        const int c0 = static_cast<int>(k) << kStripShift;
        draw(words + stripStart_[k], words + stripStart_[k + 1], c0, std::min(c0 + (1 << kStripShift), wide));
    }
}

void TTVXD_TrafficGraph::drawDirect(const DotJob& job, const std::uint32_t* palette) {
    const DotPainter paint(job, palette);
    std::uint32_t* const pixels = job.pixels;
    const std::ptrdiff_t stride = job.stride;
    const int wide = job.wide, high = job.high;
    const int xLo = job.placer.xLo, xHi = job.placer.xHi, yLo = job.placer.yLo, yHi = job.placer.yHi;
    forEachDot(job, [&](int p, int q, std::uint32_t colorClass) __attribute__((always_inline)) {
        if (p + xLo >= 0 && p + xHi <= wide && q + yLo >= 0 && q + yHi <= high)
            paint.fill(pixels + (q + yLo) * stride + p + xLo, palette[colorClass]);
        else if (!job.placer.misses(p, q))
            paint.clipped(colorClass, p, q, 0, wide);
    });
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

void TTVXD_TrafficGraph::drawGuides(int L, int h, GridPass pass) {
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
        if (pass == GridPass::Lines) {
            c.Pen.Color = grid;
            c.Pen.Width = 1;
            c.Pen.Style = ui::psDashDot;
            for (unsigned i = 1; i <= n; ++i)
                HorizontalLine(c, W, py(TonnesToKiloNewton(A + guide.second * i / n)));
            c.Pen.Style = ui::psSolid;
            c.Pen.Width = 2;
            HorizontalLine(c, W, y0);
            continue;
        }
        labelOut(c, 2, y0 - h / 2, std::to_string(A) + guide.first);
        if (!temperatureAxis_ && showTemperature_) {
            const std::string label = std::to_string(T0) + "C";
            c.TextAlign = ui::taRightJustify;
            labelOut(c, W, y0 - c.TextHeight(label) / 2, label);
            c.TextAlign = ui::taLeftJustify;
        }
    }
    if (pass == GridPass::Labels) return;
    c.Pen.Color = grid;
    c.Pen.Width = 1;
    c.Pen.Style = ui::psSolid;
    for (const float f : options_->fixed_lines()) {
        const int q = py(TonnesToKiloNewton(f));
        if (2 * s + L < q) HorizontalLine(c, W, q);
    }
}

void TTVXD_TrafficGraph::labelOut(ui::TCanvas& c, int x, int y, const std::string& text) {
    c.TextOut(x, y, text);
    // The box the text filled: turned a quarter for the upright labels.
    const ui::TSize extent = c.TextExtent(text);
    const int shift = c.TextAlign == ui::taRightJustify ? -extent.cx : c.TextAlign == ui::taCenter ? -extent.cx / 2 : 0;
    labelAreas_.push_back(c.Font.Orientation == 900 ? QRect(x, y - shift - extent.cx, extent.cy, extent.cx)
                                                    : QRect(x + shift, y, extent.cx, extent.cy));
}

void TTVXD_TrafficGraph::setUpCanvas(ui::TCanvas& c) const {
    c.Pen.Color = ui::clBlack;
    c.Pen.Width = 1;
    c.Pen.Style = ui::psSolid;
    c.Brush.Color = options_->color(kBackground);
    c.Brush.Style = ui::bsSolid;
    c.Font.Color = options_->color(kText);
    c.Font.Orientation = 0;
    c.TextAlign = ui::taLeftJustify;
}

void TTVXD_TrafficGraph::recordDays(int L, int h) {
    // Every pixel is written opaque (nothing is antialiased): drawn onto
    // black and onto white, the pixels written are those alike in both.
    const int W = picture_.Width(), H = picture_.Height();
    const std::ptrdiff_t stride = picture_.Image().bytesPerLine() / 4;
    for (const GridPass pass : {GridPass::Lines, GridPass::Labels}) {
        ui::TBitmap dark(W, H), light(W, H);
        for (ui::TBitmap* layer : {&dark, &light}) {
            ui::TCanvas& c = layer->Canvas();
            c.Brush.Style = ui::bsSolid;
            c.Brush.Color = layer == &dark ? ui::clBlack : ui::clWhite;
            c.FillRect(ui::Rect(0, 0, W, H));
            // As the picture's canvas stands when the days are drawn.
            setUpCanvas(c);
            labelAreas_.clear();
            drawDays(*layer, L, h, pass);
        }
        if (pass == GridPass::Labels) dayLabelAreas_ = labelAreas_;
        std::vector<DayRun>& runs = pass == GridPass::Lines ? dayRuns_ : dayLabelRuns_;
        runs.clear();
        for (int y = 0; y < H; ++y) {
            const auto* a = reinterpret_cast<const std::uint32_t*>(dark.Image().constScanLine(y));
            const auto* b = reinterpret_cast<const std::uint32_t*>(light.Image().constScanLine(y));
            for (int x = 0; x < W;) {
                if (a[x] != b[x]) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < W && a[x] == b[x] && a[x] == a[start]) ++x;
                runs.push_back({static_cast<std::size_t>(y * stride + start), static_cast<std::uint32_t>(x - start),
                                a[start]});
            }
        }
    }
}

void TTVXD_TrafficGraph::drawDays(ui::TBitmap& target, int L, int h, GridPass pass) {
    ui::TCanvas& c = target.Canvas();
    const int H = target.Height();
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
        if (pass == GridPass::Lines) {
            if (monday || days < 180) {
                c.Pen.Width = monday ? 2 : 1;
                c.MoveTo(px(t), 2 * s + L);
                c.LineTo(px(t), H);
            }
            continue;
        }
        // A text's height is the font's: only a label that is drawn needs
        // its text measured.
        const int x = px(t + kDay / 2);
        if (!labelled || x - lastLabel > h) {
            const std::string text = day.date("-");
            const ui::TSize extent = c.TextExtent(text);
            c.Font.Orientation = 900;
            labelOut(c, x - extent.cy / 2, 2 * s + extent.cx, text);
            c.Font.Orientation = 0;
            labelled = true;
            lastLabel = x;
        }
    }
}

void TTVXD_TrafficGraph::drawDegrees(GridPass pass) {
    ui::TCanvas& c = picture_.Canvas();
    const int H = picture_.Height();
    c.Pen.Color = options_->color(kGridlines);
    // A temperature read from a damaged file can be near 1e38: more degrees
    // than the picture has pixels would only paint over each other.
    const double end = std::min(xMax_, std::trunc(xMin_) + kMoreDegreeLines + picture_.Width());
    for (double b = std::trunc(xMin_); b < end; b += 1) {
        if (pass == GridPass::Lines) {
            const bool five = std::fmod(b, 5.0) == 0;
            c.Pen.Style = five ? ui::psSolid : ui::psDot;
            c.Pen.Width = five ? 3 : 1;
            c.MoveTo(px(b), 0);
            c.LineTo(px(b), H);
            continue;
        }
        const std::string label = std::to_string(static_cast<long long>(b)) + "C";
        const ui::TSize extent = c.TextExtent(label);
        c.Font.Orientation = 900;
        labelOut(c, px(b + 0.5) - extent.cy / 2, extent.cx + 2, label);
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
    if (pending_ && !rebuilding_) {
        pending_ = false;
        if (source_) vehicles_ = std::exchange(source_, nullptr)();
        capture();
    }
    const int W = width(), H = height();
    if (W <= 0 || H <= 0 || !options_ || !counterLabel_ || rebuilding_) return;
    CursorGuard wait(ui::crHourGlass);

    picture_.SetSize(W, H);
    ui::TCanvas& c = picture_.Canvas();
    setUpCanvas(c);
    c.FillRect(ui::Rect(0, 0, W, H));
    counterLabel_->setText("0 of 0");
    if (vehicles_.empty()) {
        if (repaint) Invalidate();
        return;
    }

    // The x range spans all vehicles, whatever the filters.
    double lo = temperatureAxis_ ? tempLo_ : timeLo_, hi = temperatureAxis_ ? tempHi_ : timeHi_;
    const std::size_t m = kindValues_[weightKind_].size();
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
        picksFor_.reset();
        showMessage("Cannot determine X-range for traffic graph!");
        return;
    }

    rebuilding_ = true;
    discardMarker();
    // The pick list depends on the vehicles, the weight kind and the
    // filters only: a change of scale, size, colour or dot size keeps it.
    const PickKey pickKey{weightKind_, lane_, showCars_};
    const bool keepPicks = !temperatureAxis_ && picksFor_ == pickKey;
    // The list left is set aside rather than dropped, and taken back when it
    // is wanted again: a filter is most often turned off again, and the
    // weight kind turned back.  One list of every value and one filtered list
    // are kept aside, each replacing the last of its own sort.
    const auto sortOf = [](const PickKey& key) { return key.lane == 0 && key.cars ? 0 : 1; };
    const int wanted = sortOf(pickKey);
    const bool restorePicks = !keepPicks && !temperatureAxis_ && asidePicksFor_[wanted] == pickKey;
    if (!keepPicks) {
        std::vector<PickEntry> next;
        if (restorePicks) {
            next.swap(asidePicks_[wanted]);
            asidePicksFor_[wanted].reset();
        }
        if (picksFor_) {
            const int left = sortOf(*picksFor_);
            // The list it replaces lends its room to the new one.
            if (!restorePicks) next.swap(asidePicks_[left]);
            asidePicks_[left].swap(pickList_);
            asidePicksFor_[left] = picksFor_;
        }
        if (restorePicks || picksFor_) pickList_.swap(next);
        if (!restorePicks) pickList_.clear();
        picksFor_.reset();
    }

    const ui::TSize dateExtent = c.TextExtent("9999-99-99");
    drawGuides(dateExtent.cx, dateExtent.cy, GridPass::Lines);
    labelAreas_.clear();
    bool dayLabelsKept = false;
    if (temperatureAxis_) {
        drawDegrees(GridPass::Lines);
    } else {
        // The day lines and labels are most of the drawing besides the dots,
        // and most setting changes keep them: once two rebuilds in a row drew
        // the same, they are kept as the runs of pixels they wrote.
        const DaysKey daysKey{W,    H,    static_cast<int>(dotSize_), dateExtent.cx, dateExtent.cy, xMin_, xMax_,
                              options_->color(kGridlines), options_->color(kText), options_->color(kBackground)};
        if (days_.replay(daysKey, [&] { recordDays(dateExtent.cx, dateExtent.cy); })) {
            auto* const pixels = reinterpret_cast<std::uint32_t*>(picture_.Image().bits());
            for (const DayRun& run : dayRuns_) std::fill_n(pixels + run.offset, run.length, run.rgb);
            dayLabelsKept = true;
        } else {
            dayRuns_.clear();
            dayLabelRuns_.clear();
            drawDays(picture_, dateExtent.cx, dateExtent.cy, GridPass::Lines);
        }
    }

    // Without a filter every value is drawn; otherwise the list keeps the
    // room of earlier rebuilds and grows as needed.
    if (!keepPicks && !restorePicks && !temperatureAxis_ && wanted == 0) pickList_.reserve(m);
    std::uint32_t colors[10];
    for (int i = 0; i < 10; ++i) colors[i] = ui::ToQRgb(options_->color(i));
    prepareDot();
    QImage& image = picture_.Image();
    const int wide = image.width(), high = image.height(), s = static_cast<int>(dotSize_);
    const double xLo = xMin_, xHi = xMax_;
    const float max = maxWeights_[weightKind_];
    const bool onTemperature = temperatureAxis_;
    const unsigned lane = lane_;
    const bool cars = showCars_;
    const auto& values = kindValues_[weightKind_];
    const std::size_t count = vehicles_.size();
    // Gross weight and axle k give at most one value a vehicle: as many
    // values as vehicles means exactly one each, value i vehicle i's, and
    // no starts are needed.
    const bool oneEach = (weightKind_ == 0 || weightKind_ >= 4) && values.size() == count;
    const std::uint32_t* const starts = oneEach ? nullptr : startsOf(weightKind_).data();
    // What each vehicle alone gives, in blocks on every task.
    const auto eachVehicle = [this, count](auto&& work) {
        parallel_blocks(count, tasks_, kRebuildBlock, [&work](std::size_t, std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) work(i);
        });
    };
    // Each vehicle's column depends on the width and the x range only, which
    // most setting changes keep.
    const ColumnKey columnKey{wide, xLo, xHi, onTemperature};
    if (columnsFor_ != columnKey) {
        columnsFor_.reset();
        columns_.resize(count);
        int* const columns = columns_.data();
        const float* const degrees = temperatures_.data();
        const double* const times = times_.data();
        eachVehicle([=](std::size_t i) { columns[i] = MapX(onTemperature ? degrees[i] : times[i], wide, xLo, xHi); });
        columnsFor_ = columnKey;
    }
    // Likewise each value's row, for the weight kind, height, dot size and
    // scale, twice over and plus one for a value at 0 or above the scale: the
    // dot walk then need not read the values for their colour.
    const RowKey rowKey{weightKind_, high, s, max};
    // py() from locals, so that the loops vectorise: through the members
    // every value would reread the picture's height.  ToPixel truncates as
    // MapYExact does, so its trunc is left out.
    const double base = high - 1 - s, span = high - 1 - 2 * s;
    if (rowsFor_ != rowKey) {
        rowsFor_.reset();
        rows_.resize(values.size());
        int* const rows = rows_.data();
        const float* const from = values.data();
        // The clamp to the scale in a pass of its own, by chunks: in one loop
        // with the division the compiler would not vectorise either.
        constexpr std::size_t kChunk = 256;
        for (std::size_t at = 0, n = values.size(); at < n; at += kChunk) {
            const std::size_t len = std::min(kChunk, n - at);
            const float* const chunk = from + at;
            float clamped[kChunk];
            for (std::size_t k = 0; k < len; ++k) clamped[k] = std::min(chunk[k], max);
            for (std::size_t k = 0; k < len; ++k)
                rows[at + k] = ToPixel(base - span * clamped[k] / max) * 2 + ((chunk[k] == 0) | (chunk[k] > max));
        }
        rowsFor_ = rowKey;
    }
    // And each vehicle's temperature dot, where they are drawn.
    const bool temperatureDots = !onTemperature && showTemperature_;
    if (temperatureDots && temperatureRowsFor_ != rowKey) {
        temperatureRowsFor_.reset();
        temperatureRows_.resize(count);
        int* const rows = temperatureRows_.data();
        const float* const degrees = temperatures_.data();
        eachVehicle([=](std::size_t i) {
            rows[i] = ToPixel(base - span * ((degrees[i] + 20) / kGraphTonnesPerKiloNewton) / max);
        });
        temperatureRowsFor_ = rowKey;
    }
    if (!oneEach && ownersFor_ != weightKind_) {
        ownersFor_.reset();
        owners_.resize(values.size());
        for (std::size_t i = 0; i < count; ++i)
            std::fill(owners_.begin() + starts[i], owners_.begin() + starts[i + 1], static_cast<std::uint32_t>(i));
        ownersFor_ = weightKind_;
    }
    // Each vehicle's colours, for the dot walk to read one byte a vehicle.
    // The colour rules in their order, the later winning: lane, a value at 0
    // or above the scale (drawn at the scale's edge), car, unclassified.
    if (looksFor_ != unclassifiedSubclass_) {
        looksFor_.reset();
        looks_.resize(count);
        std::uint8_t* const looks = looks_.data();
        const Traits* const traits = traits_.data();
        const float* const degrees = temperatures_.data();
        const std::int64_t unclassified = unclassifiedSubclass_;
        eachVehicle([=](std::size_t i) {
            const Traits row = traits[i];
            // Without branches: cars and lanes come in no order a branch
            // could foresee.
            const std::uint32_t car = row.subclass < 40, unsorted = row.subclass == unclassified;
            std::uint32_t look = std::min(static_cast<std::uint32_t>(row.lane), kClassOtherLane) |
                                 kClassExtent << kLookShift;
            look ^= (look ^ (kClassCar | kClassCar << kLookShift)) & (0u - car);
            look ^= (look ^ (kClassExtent | kClassExtent << kLookShift)) & (0u - unsorted);
            looks[i] = static_cast<std::uint8_t>(look | car * kLookCar | (degrees[i] == -273) * kLookUnknown);
        });
        looksFor_ = unclassifiedSubclass_;
    }
    ShowRule shown{looks_.data(), laneTags_.data(), (cars ? 0 : kLookCar) | (onTemperature ? kLookUnknown : 0),
                   lane, lane == 0};
    if (lane >= kOtherLane) {
        // A filter beyond the tags: the vehicles of that lane tagged anew.
        laneScratch_.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            laneScratch_[i] = static_cast<std::int64_t>(traits_[i].lane) + 1 == lane;
        shown.lanes = laneScratch_.data();
        shown.lane = 1;
    }

    if (!keepPicks && !restorePicks && !onTemperature) {
        // From locals into a local list: through the members every entry
        // would reread them.
        std::vector<PickEntry> picks = std::move(pickList_);
        const double* const times = times_.data();
        const float* const from = values.data();
        const TVX_Vehicle* const* const owners = vehicles_.data();
        for (std::size_t i = 0; i < count; ++i) {
            if (!shown(i)) continue;
            if (oneEach) {
                picks.push_back({{times[i], from[i]}, owners[i]});
                continue;
            }
            for (std::uint32_t j = starts[i], end = starts[i + 1]; j != end; ++j)
                picks.push_back({{times[i], from[j]}, owners[i]});
        }
        pickList_ = std::move(picks);
    }

    DotJob job;
    job.pixels = reinterpret_cast<std::uint32_t*>(image.bits());
    job.stride = image.bytesPerLine() / 4;
    job.wide = wide;
    job.high = high;
    job.s = s;
    if (!dotSpans_.empty()) {
        job.top = job.left = std::numeric_limits<int>::max();
        job.bottom = job.right = std::numeric_limits<int>::min();
    }
    for (const Span& span : dotSpans_) {
        job.top = std::min(job.top, span.dy);
        job.bottom = std::max(job.bottom, span.dy + 1);
        job.left = std::min(job.left, span.x0);
        job.right = std::max(job.right, span.x1);
    }
    job.placer = {wide, high, job.left - s, job.right - s, job.top - s, job.bottom - s, job.stride,
                  job.stride * high - 1 <= static_cast<std::ptrdiff_t>(kOffsetMask)};
    for (const Span& span : dotSpans_)
        job.stores.add((span.dy - job.top) * job.stride + span.x0 - job.left, span.x1 - span.x0);
    job.spans = dotSpans_.data();
    job.spansEnd = job.spans + dotSpans_.size();
    job.count = count;
    job.columns = columns_.data();
    job.rows = rows_.data();
    job.values = values.data();
    job.valueCount = values.size();
    job.starts = starts;
    job.owners = owners_.data();
    job.looks = looks_.data();
    job.shown = shown;
    job.onTemperature = onTemperature;
    job.temperatureDots = temperatureDots;
    job.temperatureRows = temperatureRows_.data();
    // Temperature dots follow each vehicle's values, so only without them
    // may the values be walked on their own.
    job.how = oneEach ? Walk::OneEach : job.temperatureDots ? Walk::PerVehicle : Walk::ValueMajor;
    const DrawKey drawKey{wide, high, job.stride, xLo, xHi, onTemperature, weightKind_, s, max, lane, cars,
                          unclassifiedSubclass_, temperatureDots};
    // Lanes beyond the four with a colour of their own are drawn black.
    const std::uint32_t palette[8] = {colors[0], colors[1], colors[2], colors[3], ui::ToQRgb(ui::clBlack),
                                      colors[kCars], colors[kExtents], colors[kTemperature]};
    // A setting change draws at once; the list is made when the same dots
    // are drawn again, so that a change costs no more than drawing.
    if (drawn_.replay(drawKey, [&] { buildDrawList(job); })) {
        drawList(job, palette);
    } else {
        drawWords_.clear();
        stripStart_.clear();
        drawDirect(job, palette);
    }
    labelAreas_.clear();
    drawGuides(dateExtent.cx, dateExtent.cy, GridPass::Labels);
    if (temperatureAxis_) {
        drawDegrees(GridPass::Labels);
    } else if (dayLabelsKept) {
        auto* const pixels = reinterpret_cast<std::uint32_t*>(image.bits());
        for (const DayRun& run : dayLabelRuns_) std::fill_n(pixels + run.offset, run.length, run.rgb);
        labelAreas_.insert(labelAreas_.end(), dayLabelAreas_.begin(), dayLabelAreas_.end());
    } else {
        drawDays(picture_, dateExtent.cx, dateExtent.cy, GridPass::Labels);
    }
    // The main window hands its vehicles in time order, which leaves the
    // list sorted already.
    if (!keepPicks) {
        if (!restorePicks && !timeOrdered_ && !std::is_sorted(pickList_.begin(), pickList_.end(), PickLess))
            std::sort(pickList_.begin(), pickList_.end(), PickLess);
        if (!temperatureAxis_) picksFor_ = pickKey;
    }

    rebuilding_ = false;
    if (repaint) Invalidate();
    // Over temperature nothing enters the pick list, yet dots are drawn: the
    // counter counts them as the pick list would and says they are not
    // pointed at.
    std::size_t plotted = pickList_.size();
    if (onTemperature) {
        plotted = 0;
        for (std::size_t i = 0; i < count; ++i)
            if (shown(i)) plotted += oneEach ? 1 : starts[i + 1] - starts[i];
    }
    counterLabel_->setText(QString::fromStdString(std::to_string(plotted) + " of " + std::to_string(m) +
                                                  (onTemperature ? kNoPointing : "")));
}

void TTVXD_TrafficGraph::Paint() {
    painting_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{painting_};
    if (pending_ || picture_.Width() != width() || picture_.Height() != height()) rebuild(false);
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
