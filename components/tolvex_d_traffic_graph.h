#pragma once
// The Traffic tab's graph: one dot per loaded vehicle and plotted weight,
// over time or temperature, with guide lines, day lines and date labels.
// Pointing at a dot names its vehicle, clicking chooses it.

#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_graphics.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/uninit_vector.h"

#include <QLabel>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

// What the graph reads of the options dialogue.
class TTrafficGraphOptions {
public:
    virtual ~TTrafficGraphOptions() = default;
    // Colour by number: 0-3 trucks of lanes 1-4, 4 cars, 5 background,
    // 6 gridlines, 7 above/below extents, 8 temperature, 9 text; black for
    // any other number.
    virtual ui::TColor color(int tag) const = 0;
    // Subdivision lines per 10 t guide step: 0, 2, 4, 5 or 10.
    virtual unsigned subdivisions() const = 0;
    // Fixed-line weights in t; empty when none are to be drawn.
    virtual std::vector<float> fixed_lines() const = 0;
    virtual bool tight_x_limits() const = 0;
};

class TTVXD_TrafficGraph : public ui::TGraphicControl {
public:
    // What the counter adds over temperature, where dots are not picked: a
    // line of its own, so that the counter needs no more room than a count.
    static constexpr const char* kNoPointing = "\nno pointing";

    using TPickEvent =
        std::function<void(ui::TObject* Sender, float value, const TVX_Vehicle* vehicle, bool clicked)>;
    // ((x, y), vehicle): x in seconds (time axis), y in kN.
    using PickEntry = std::pair<std::pair<double, float>, const TVX_Vehicle*>;

    TTVXD_TrafficGraph(QWidget* owner, const TTrafficGraphOptions* options);
    ~TTVXD_TrafficGraph() override;

    void setVehicles(std::vector<const TVX_Vehicle*> v);
    using TVehicleSource = std::function<std::vector<const TVX_Vehicle*>()>;
    // setVehicles(source()), but while the graph is hidden and defers (see
    // setDeferWhileHidden) the source is only kept and asked when the graph
    // is read or drawn: a list that changes at every edit is then not
    // gathered at every edit.  What was handed over before is dropped.
    void setVehicleSource(TVehicleSource source);
    void rebuild(bool repaint);
    // With this set, vehicles handed over while the graph is hidden are only
    // kept, and read and drawn once it paints, rebuilds or is asked for its
    // pick list: the main window's Traffic tab is seldom in front when a
    // site of millions of vehicles opens.
    void setDeferWhileHidden(bool value) { deferWhileHidden_ = value; }

    void setLane(unsigned value);
    void setWeightKind(unsigned value);
    void setTemperatureAxis(bool value);
    void setShowTemperature(bool value);
    void setShowCars(bool value);
    void setDotSize(unsigned value);
    void setUnclassifiedSubclass(int value);
    // A maximum of 0 or below is refused: the y mapping divides by it.
    void setYScale(float value);
    float yScale() const { return maxWeights_[weightKind_]; }
    unsigned dotSize() const { return dotSize_; }
    std::vector<float> maxWeights() const { return maxWeights_; }
    // Taken only with nine maxima, all above 0; no rebuild.
    void setMaxWeights(const std::vector<float>& values);
    void setCounterLabel(QLabel* label) { counterLabel_ = label; }
    // Threads that read the vehicles handed over, at least 1.
    void setTasks(unsigned tasks);
    unsigned tasks() const { return tasks_; }

    TPickEvent onPick;

    // Read-only views for the main window and the tests.
    const std::vector<PickEntry>& pickList() const {
        if (pending_) const_cast<TTVXD_TrafficGraph*>(this)->rebuild(false);
        return pickList_;
    }
    const ui::TBitmap& picture() const { return picture_; }
    // The boxes the grid's labels filled, over the dots, in the last rebuild.
    const std::vector<QRect>& labelAreas() const { return labelAreas_; }
    double xMin() const { return xMin_; }
    double xMax() const { return xMax_; }
    unsigned lane() const { return lane_; }
    unsigned weightKind() const { return weightKind_; }
    bool temperatureAxis() const { return temperatureAxis_; }
    bool showTemperature() const { return showTemperature_; }
    bool showCars() const { return showCars_; }
    int unclassifiedSubclass() const { return unclassifiedSubclass_; }
    // Guide unit name and step per unit name.
    const std::map<std::string, std::pair<std::string, float>>& units() const { return units_; }

    // Pixel mapping of the current picture (truncating).
    int px(double x) const { return MapX(x, picture_.Width(), xMin_, xMax_); }
    int py(double y) const { return ToPixel(pyExact(y)); }

protected:
    void Paint() override;
    void MouseMove(ui::TShiftState shift, int x, int y) override;
    void MouseUp(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
    void MouseLeave() override;

private:
    // A setting changed: the graph drawn anew, unless it waits to be shown.
    void settingChanged();
    // The ring around the highlighted dot, XOR-combined into the picture
    // while it lives.
    class Marker {
    public:
        Marker(ui::TBitmap& target, int x, int y, int r);
        ~Marker();
        Marker(const Marker&) = delete;
        Marker& operator=(const Marker&) = delete;
        // For a picture that is being redrawn anyway.
        void Discard() { discarded_ = true; }

    private:
        void Combine();
        ui::TBitmap ring_;
        ui::TBitmap& target_;
        int x_, y_, r_;
        bool discarded_ = false;
    };

    // A dot of the current size as spans (row offset, first, end) relative
    // to its box's top-left corner, taken from the canvas's own shape.
    struct Span {
        int dy, x0, x1;
    };

    // Everything the dot walk reads, in locals: what it writes could
    // otherwise alias any member.
    struct DotJob;
    // How the dot walk goes through the values: vehicle by vehicle, one value
    // per vehicle, or value by value with each value's vehicle at hand (no
    // per-vehicle branch on how many values it has).
    enum class Walk { PerVehicle, OneEach, ValueMajor };
    // Every dot in drawing order as (column, row, colour class), with the
    // filters and the walk decided once rather than per vehicle.
    template <bool Filtered, Walk How, class Visit>
    static void walkDots(const DotJob& job, Visit&& visit);
    template <class Visit>
    static void forEachDot(const DotJob& job, Visit&& visit);
    void prepareDot();
    struct DotPainter;
    void buildDrawList(const DotJob& job);
    void drawList(const DotJob& job, const std::uint32_t* palette) const;
    static void drawDirect(const DotJob& job, const std::uint32_t* palette);
    // The grid is drawn in two passes: its lines under the dots, its labels
    // over them, so that no number of dots hides a label.
    enum class GridPass { Lines, Labels };
    void drawGuides(int L, int h, GridPass pass);
    void drawDays(ui::TBitmap& target, int L, int h, GridPass pass);
    void recordDays(int L, int h);
    // The pen, brush, font colour and text layout every rebuild starts from.
    void setUpCanvas(ui::TCanvas& c) const;
    void drawDegrees(GridPass pass);
    // Draws a grid label and keeps its box.
    void labelOut(ui::TCanvas& c, int x, int y, const std::string& text);
    void discardMarker();
    void showMessage(const std::string& text);
    double pyExact(double y) const {
        return MapYExact(y, picture_.Height(), dotSize_, maxWeights_[weightKind_]);
    }
    // The mappings from the picture's size and ranges, for loops that keep
    // them at hand.
    static int MapX(double x, int W, double xMin, double xMax) {
        return ToPixel((W - 1) * (x - xMin) / (xMax - xMin));
    }
    static double MapYExact(double y, int H, double s, double max) {
        return std::trunc((H - 1 - s) - (H - 1 - 2 * s) * y / max);
    }
    // Far outside any picture, yet safely inside int.
    // Without branches, so that loops over all values vectorise.
    static int ToPixel(double value) {
        return static_cast<int>(value > -1e8 ? (value < 1e8 ? value : 1e8) : -1e8);
    }

    std::vector<const TVX_Vehicle*> vehicles_;
    bool deferWhileHidden_ = false;
    bool pending_ = false;  // vehicles_ handed over, not yet read
    TVehicleSource source_;  // asked for vehicles_ when pending_ ends
    std::vector<PickEntry> pickList_;
    // What the pick list was built for (weight kind, lane filter, cars).
    struct PickKey {
        unsigned kind, lane;
        bool cars;
        bool operator==(const PickKey&) const = default;
    };
    std::optional<PickKey> picksFor_;
    // Lists set aside, each with what it was built for: [0] the last list of
    // every value (no lane, cars shown), [1] the last filtered one.
    std::vector<PickEntry> asidePicks_[2];
    std::optional<PickKey> asidePicksFor_[2];
    bool rebuilding_ = false;
    ui::TBitmap picture_;
    unsigned lane_ = 0;
    unsigned weightKind_ = 0;
    bool temperatureAxis_ = false;
    bool showTemperature_ = true;
    std::vector<float> maxWeights_{490.5f, 98.1f, 196.2f, 294.3f, 98.1f, 98.1f, 98.1f, 98.1f, 98.1f};
    bool showCars_ = true;
    int unclassifiedSubclass_ = 140;
    std::map<std::string, std::pair<std::string, float>> units_;
    unsigned dotSize_ = 5;
    const TTrafficGraphOptions* options_;
    QLabel* counterLabel_ = nullptr;
    double xMin_ = 0;
    double xMax_ = 1;
    int lastMouseX_ = -1;
    int lastMouseY_ = -1;
    std::ptrdiff_t currentDot_ = -1;
    std::unique_ptr<Marker> marker_;
    bool painting_ = false;
    unsigned tasks_ = std::max(std::thread::hardware_concurrency(), 1u);

    std::vector<Span> dotSpans_;
    unsigned dotSpansSize_ = ~0u;
    // What a rebuild reads of the vehicles, taken once by setVehicles in
    // columns, so that a setting change redraws without walking the
    // vehicles' memory.  Vehicle i's values of weight kind k are
    // kindValues_[k][startsOf(k)[i] .. startsOf(k)[i + 1]), ascending.
    struct Traits {
        std::int32_t lane;
        std::uint32_t subclass;
    };
    void capture();
    // Where each vehicle's values of a weight kind start, and where the last
    // ends.  The group kinds' are taken by the capture; the gross weight
    // gives one value a vehicle and axle k one where there are k axles, so
    // theirs follow from the axle counts, worked out for the kind shown only.
    const Uninit_Vector<std::uint32_t>& startsOf(unsigned kind);
    Uninit_Vector<double> times_;
    Uninit_Vector<float> temperatures_;
    Uninit_Vector<Traits> traits_;
    // Each vehicle's pixel column, and the width, x range and axis it is for.
    struct ColumnKey {
        int wide;
        double lo, hi;
        bool temperature;
        bool operator==(const ColumnKey&) const = default;
    };
    Uninit_Vector<int> columns_;
    std::optional<ColumnKey> columnsFor_;
    // Each vehicle's look (colour classes, car, temperature unknown) and the
    // unclassified subclass it is for; each vehicle's lane tag, and the tags
    // of a lane filter beyond them.
    Uninit_Vector<std::uint8_t> looks_;
    std::optional<int> looksFor_;
    Uninit_Vector<std::uint8_t> laneTags_;
    std::vector<std::uint8_t> laneScratch_;
    // The pixel row of each value of kindValues_[kind], clamped to the scale,
    // as 2 * row + 1 where the value is 0 or above the scale (row 2 * row).
    struct RowKey {
        unsigned kind;
        int high, dotSize;
        float max;
        bool operator==(const RowKey&) const = default;
    };
    std::vector<int> rows_;
    std::optional<RowKey> rowsFor_;
    // The pixel row of each vehicle's temperature dot, for the same key.
    Uninit_Vector<int> temperatureRows_;
    std::optional<RowKey> temperatureRowsFor_;
    Uninit_Vector<std::uint32_t> kindStart_[9];
    // Each vehicle's axle count, 5 for more; and the kind other than a
    // group kind whose starts kindStart_ holds.
    Uninit_Vector<std::uint8_t> axleCounts_;
    std::optional<unsigned> startsFor_;
    Uninit_Vector<float> kindValues_[9];
    // The vehicle of each value of kindValues_[*ownersFor_].
    std::vector<std::uint32_t> owners_;
    std::optional<unsigned> ownersFor_;
    // Work kept once two rebuilds in a row asked for the same key: a change
    // costs no more than doing the work, a repeat replays what was kept.
    template <class Key>
    struct KeptOnRepeat {
        std::optional<Key> kept, last;
        // True when what was kept for `key` is to be replayed; keep() makes
        // it the first time the key comes again.
        template <class Keep>
        bool replay(const Key& key, Keep&& keep) {
            if (kept != key && last == key) {
                keep();
                kept = key;
            }
            last = key;
            if (kept == key) return true;
            kept.reset();
            return false;
        }
        void reset() { kept.reset(), last.reset(); }
    };
    // The dots drawn, kept once two rebuilds in a row drew the same ones
    // (drawn_), so that further rebuilds read one sequential stream.  A
    // dot is one word (colour class and the offset of its pixels' top-left
    // corner) or, where it must be clipped, three
    // (flag and colour class, column, row); dots with no pixel in the
    // picture are left out.  When the columns do not ascend (temperature
    // axis, vehicles out of time order) the dots are kept per strip of
    // columns, each strip's in drawing order and clipped to it: every pixel
    // is still written in the same order, by writes that stay in cache.
    struct DrawKey {
        int wide, high;
        std::ptrdiff_t stride;
        double lo, hi;
        bool temperatureAxis;
        unsigned kind;
        int dotSize;
        float max;
        unsigned lane;
        bool cars;
        int unclassified;
        bool temperatureDots;
        bool operator==(const DrawKey&) const = default;
    };
    std::vector<std::uint32_t> drawWords_;
    // Strip k's words are drawWords_[stripStart_[k] .. stripStart_[k + 1]);
    // empty when the words are one stream for the whole picture.
    std::vector<std::uint32_t> stripStart_;
    KeptOnRepeat<DrawKey> drawn_;
    // Vehicles in strictly ascending time: the pick list then comes out
    // sorted.
    bool timeOrdered_ = true;
    // The day lines and labels as the runs of pixels they write, and what
    // they were drawn for (days_).
    struct DaysKey {
        int wide, high, dotSize, labelWidth, labelHeight;
        double lo, hi;
        ui::TColor grid, text, background;
        bool operator==(const DaysKey&) const = default;
    };
    struct DayRun {
        std::size_t offset;
        std::uint32_t length, rgb;
    };
    std::vector<DayRun> dayRuns_, dayLabelRuns_;
    std::vector<QRect> labelAreas_, dayLabelAreas_;
    KeptOnRepeat<DaysKey> days_;
    double timeLo_ = 0, timeHi_ = 0, tempLo_ = 0, tempHi_ = 0;
};
