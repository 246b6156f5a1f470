#include "frames/tolvex_d_vehicle_list.h"

#include "components/CursorGuard.h"
#include "frames/tolvex_f_framexygraph.h"
#include "utils/convert.h"
#include "utils/parallel.h"
#include "utils/timestamp_transform.h"
#include "utils/vectorutils.h"

#include <QCursor>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_map>

std::string weightUnit = "kg";
std::string velocityUnit = "km/h";
std::string distanceUnit = "m";
std::string temperatureUnit = "C";

namespace {

// Walks over every loaded vehicle go in chunks on every processor; a list
// of fewer than a few chunks' worth is walked on the window's thread.
const unsigned kScanChunks = std::max(std::thread::hardware_concurrency(), 1u);
constexpr std::size_t kScanLeast = 32768;

// fill(c) for each chunk c in [0, count) of a list's chunked sequence, in
// runs of neighbouring chunks on every processor.
const auto spreadChunks = [](std::size_t count, const auto& fill) {
    constexpr std::size_t least = std::max<std::size_t>(1, kScanLeast / Chunked_Seq<TVX_Vehicle*>::kChunk);
    parallel_chunks(count, kScanChunks, least, [&](unsigned, std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) fill(c);
    });
};

// The filter panel's heights, closed and opened with its row whole; where
// its boxes' strip begins in it; and the room right of the strip: Apply
// and Clear, then Timestamp Sort up to the panel's edge.
constexpr int kFilterClosed = 15;
constexpr int kFilterOpen = 85;
constexpr int kFilterStripLeft = 2;
constexpr int kFilterStripTop = 14;
constexpr int kFilterButtonsWidth = 180;

// Flags of the columns "DIS" ... "CMP", in column order.
constexpr uint32_t flagColumns[] = {
    TVX_Vehicle::FLAG_DISREGARD, TVX_Vehicle::FLAG_MP,  TVX_Vehicle::FLAG_NEG,
    TVX_Vehicle::FLAG_GVW_OVERLOAD, TVX_Vehicle::FLAG_AXLE_GROUP_OVERLOAD, TVX_Vehicle::FLAG_RECLASSIFIED,
    TVX_Vehicle::FLAG_RCN, TVX_Vehicle::FLAG_CMP};
const char* const flagTexts[] = {"DIS", "MP", "NEG", "VOL", "AOL", "RCL", "RCN", "CMP"};

std::string unitText(double value, const std::string& from, const std::string& to) {
    return Convert::imperial_length2str(Convert::convert_units(value, from, to), to);
}

bool isSet(const Timestamp& t) { return t.sec() != 0 || t.usec() != 0; }

// The list view's select-item handler held off while the list changes its
// own rows or selection, which the user did not choose; back on every way out.
class SelectItemDetached {
public:
    explicit SelectItemDetached(ui::TListView& view) : view_(view), handler_(std::move(view.OnSelectItem)) {
        view_.OnSelectItem = nullptr;
    }
    ~SelectItemDetached() { view_.OnSelectItem = std::move(handler_); }
    SelectItemDetached(const SelectItemDetached&) = delete;
    SelectItemDetached& operator=(const SelectItemDetached&) = delete;

private:
    ui::TListView& view_;
    ui::TLVSelectItemEvent handler_;
};

// Sort keys: the most negative float stands for an absent axle or spacing,
// and NaN sorts lowest of all, so that every column is a strict weak order.
constexpr double absent = -3.4028235e38;
constexpr double lowest = -std::numeric_limits<double>::infinity();
double floatKey(float v) { return std::isnan(v) ? lowest : v; }

float gvwKey(const TVX_Vehicle& v) { return static_cast<float>(floatKey(v.gvw())); }

bool isTextColumn(int column, int n) { return column == 6 || column == 22 + 2 * n; }

const std::string& textKey(const TVX_Vehicle& v, int column) { return column == 6 ? v.axle_groups : v.opapp; }

double numericKey(const TVX_Vehicle& v, int column, int timeMode, int n) {
    if (column == 1) {
        switch (timeMode) {
        case 0: return static_cast<double>(v.ts.msec_key());
        case 1: return v.ts.sec() / 86400;
        case 2: return v.ts.sec() % 86400 + v.ts.usec() / 1e6;
        default: return 0;
        }
    }
    if (column == 2) return static_cast<uint32_t>(v.lane);
    if (column == 3) return v.subclass;
    if (column == 4) return floatKey(v.velocity());
    if (column == 5) return static_cast<double>(v.axles.size());
    if (column == 7) return floatKey(v.rcs_sum());
    if (column == 8) return gvwKey(v);
    if (column >= 9 && column <= 8 + n) {
        const std::size_t i = column - 9;
        return i < v.axles.size() ? floatKey(v.axles[i].corrected_weight) : absent;
    }
    if (column >= 9 + n && column <= 7 + 2 * n) {
        const std::size_t i = column - 9 - n;
        return i < v.spacings.size() ? floatKey(v.spacings[i]) : absent;
    }
    const int k = column - (8 + 2 * n);
    if (k >= 0 && k < 8) return (v.flags & flagColumns[k]) ? 1 : 0;
    switch (k) {
    case 8: return floatKey(v.T);
    case 9: return v.change_state;
    case 10: return (v.flags & TVX_Vehicle::FLAG_FIX) ? 1 : 0;
    case 11: return v.flags >> 30;
    // A missing strip value sorts before present ones, as an absent axle does.
    case 12: return v.strips.empty() ? absent : floatKey(v.strips[0]);
    case 13: return v.strips.size() < 2 ? absent : floatKey(v.strips[1]);
    case 15: return floatKey(v.acf);
    case 16: return floatKey(v.daf);
    default: return 0;
    }
}

struct SortRow {
    double k1, k2;
    TVX_Vehicle* vehicle;
};

// A row sorted by one numeric key: two thirds of the bytes to move.
struct OneKeyRow {
    double k;
    TVX_Vehicle* vehicle;
};

// Whether `wanted` things are found sooner each by a binary search among
// `rows` than all in one walk through them: a search reads about log2(rows)
// rows, each far from the last, and compares what it reads; the walk reads
// every row in memory order and looks each up in a hash table.
bool fewToSearch(std::size_t wanted, std::size_t rows) {
    return wanted * static_cast<std::size_t>(std::bit_width(rows)) * 16 <= rows;
}

// Outside the numbered columns (the row number) every row has the same key.
bool constantKey(int column, int n) { return column < 1 || column > 24 + 2 * n; }

}  // namespace
// The types that Bounds holds keep a name of their own, so that it has one
// definition in whatever batch of files it is compiled with.
namespace tolvex_d_vehicle_list_filter {
template <class T>
struct Range {
    std::optional<T> min, max;
    bool outside(const T& v) const { return (min && v < *min) || (max && *max < v); }
    bool operator==(const Range&) const = default;
};
}  // namespace tolvex_d_vehicle_list_filter
namespace {
using tolvex_d_vehicle_list_filter::Range;

}  // namespace

struct TTVXD_VehicleList::Bounds {
    bool dates = false;
    Timestamp lower{0, 0}, upper{0, 0};
    Range<int> lane, axles, cls;
    Range<std::string> groups;
    Range<float> speed, rcs, gvw, temp, w1, w2, a1, daf;
    bool operator==(const Bounds&) const = default;
    // Only the dates bound it: every vehicle of the dates passes.
    bool onlyDates() const {
        Bounds none;
        none.dates = dates;
        none.lower = lower;
        none.upper = upper;
        return *this == none;
    }
};

// ---------------------------------------------------------------------------
// Construction

TTVXD_VehicleList::TTVXD_VehicleList(QWidget* owner, int maxShownAxles_)
    : ui::TFrame(owner), maxShownAxles(maxShownAxles_) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    groupboxFilter = new ui::TGroupBox(this);
    groupboxFilter->SetCaption("Filter");
    groupboxFilter->SetHint("|Double-click to expand/contract");
    groupboxFilter->setFixedHeight(kFilterClosed);
    groupboxFilter->OnDblClick = [this](ui::TObject* s) { groupboxFilterDblClick(s); };
    layout->addWidget(groupboxFilter);

    ListView1 = new ui::TListView(this, true);
    layout->addWidget(ListView1, 1);
    ListView1->SetMultiSelect(true);
    ListView1->SetGridLines(true);
    const int n = maxShownAxles;
    const auto R = ui::taRightJustify;
    ListView1->AddColumn("#", 50, R);
    ListView1->AddColumn("Time", 140);
    for (const char* h : {"Ln", "Cls", "Spd", "Ax"}) ListView1->AddColumn(h, 40, R);
    ListView1->AddColumn("GRP", 50);
    ListView1->AddColumn("RCS", 70, R);
    ListView1->AddColumn("GVW", 55, R);
    for (int i = 1; i <= n; ++i) ListView1->AddColumn("W" + std::to_string(i), 50, R);
    for (int i = 1; i < n; ++i) ListView1->AddColumn("A" + std::to_string(i), 45, R);
    for (const char* h : flagTexts) ListView1->AddColumn(h, 40);
    ListView1->AddColumn("T", 40, R);
    for (const char* h : {"*", "FIX", "QA", "SS1", "SS2", "App", "ACF", "DAF"}) ListView1->AddColumn(h, 40);
    ListView1->OnData = [this](ui::TObject* s, ui::TListItem* i) { ListView1Data(s, i); };
    ListView1->OnSelectItem = [this](ui::TObject* s, ui::TListItem* i, bool sel) { ListView1SelectItem(s, i, sel); };
    ListView1->OnDblClick = [this](ui::TObject* s) { ListView1DblClick(s); };
    // Each click or key on the list starts a selection change of its own.
    ListView1->installEventFilter(this);
    ListView1->viewport()->installEventFilter(this);
    ListView1->OnColumnClick = [this](ui::TObject* s, int c) { ListView1ColumnClick(s, c); };
    ListView1->OnColumnRightClick = [this](ui::TObject* s, int c, ui::TPoint p) { ListView1ColumnRightClick(s, c, p); };
    fitColumnWidths();

    // The filter panel: a column per quantity, the Max box above the Min box,
    // on a strip that scrolls sideways where the list is narrower than the
    // row; Apply, Clear and Timestamp Sort stay beside it, always whole.
    auto* g = groupboxFilter;
    scrollboxFilter = new ui::TScrollBox(g);
    scrollboxFilter->setFrameShape(QFrame::NoFrame);
    scrollboxFilter->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollboxFilter->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The group box shows through, as it does around the buttons.
    scrollboxFilter->viewport()->setAutoFillBackground(false);
    QWidget* row = scrollboxFilter->Content();
    row->setAutoFillBackground(false);
    // A double-click on the strip is one on the group box, as it was before
    // the strip scrolled.
    scrollboxFilter->viewport()->installEventFilter(this);
    row->installEventFilter(this);
    const int top = kFilterStripTop;
    auto* maxLabel = new ui::TLabel(row);
    maxLabel->setText("Max:");
    maxLabel->move(6 - kFilterStripLeft, 40 - top);
    auto* minLabel = new ui::TLabel(row);
    minLabel->setText("Min:");
    minLabel->move(6 - kFilterStripLeft, 63 - top);
    auto* dateLabel = new ui::TLabel(row);
    dateLabel->setText("Date");
    dateLabel->move(36 - kFilterStripLeft, 22 - top);
    dtLT = new ui::TComboBox(row);
    dtGT = new ui::TComboBox(row);
    // The boxes are as wide as their longest value needs in the font they
    // show it in, never narrower than they were drawn: a date, and six digits.
    const QFontMetrics metrics(dtLT->font());
    QChar digit('0');
    for (char d = '1'; d <= '9'; ++d)
        if (metrics.horizontalAdvance(QChar(d)) > metrics.horizontalAdvance(digit)) digit = QChar(d);
    const QString date = QString(4, digit) + '-' + QString(2, digit) + '-' + QString(2, digit);
    QStyleOptionComboBox comboOption;
    comboOption.initFrom(dtLT);
    const QSize dateText(metrics.horizontalAdvance(date), metrics.height());
    const int dateWidth =
        std::max(90, dtLT->style()->sizeFromContents(QStyle::CT_ComboBox, &comboOption, dateText, dtLT).width());
    dtLT->setGeometry(36 - kFilterStripLeft, 36 - top, dateWidth, 21);
    dtGT->setGeometry(36 - kFilterStripLeft, 59 - top, dateWidth, 21);
    dtGT->OnChange = [this](ui::TObject* s) { dtGTChange(s); };
    dtLT->OnChange = [this](ui::TObject* s) { dtLTChange(s); };
    // The strip always shows the labels and the dates.
    filterStripLeast = 42 + dateWidth - kFilterStripLeft;

    int x = 42 + dateWidth - kFilterStripLeft;
    int boxWidth = 0;
    const auto place = [&](auto* lt, auto* gt, const std::string& caption) {
        if (boxWidth == 0) {
            // What the box keeps of its width for frame and margins: the
            // line edit draws its text 2 pixels inside its contents.
            QStyleOptionFrame frame;
            lt->resize(48, 21);
            frame.initFrom(lt);
            frame.lineWidth = lt->hasFrame() ? lt->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, lt) : 0;
            const int chrome = 48 - lt->style()->subElementRect(QStyle::SE_LineEditContents, &frame, lt).width() + 4;
            boxWidth = std::max(48, metrics.horizontalAdvance(QString(6, digit)) + chrome);
        }
        lt->setGeometry(x, 36 - top, boxWidth, 21);
        gt->setGeometry(x, 59 - top, boxWidth, 21);
        lt->EditLabel()->setText(QString::fromStdString(caption));
        gt->EditLabel()->setText("");
        lt->SetHint("|Set maximum value for filter");
        gt->SetHint("|Set minimum value for filter");
        lt->AllowEmptyText = gt->AllowEmptyText = true;
        lt->SetText("");
        gt->SetText("");
        x += boxWidth + 4;
    };
    const auto ints = [&](TIntEditBox*& gt, TIntEditBox*& lt, const std::string& caption, std::optional<int> lo,
                          std::optional<int> hi) {
        gt = new TIntEditBox(row);
        lt = new TIntEditBox(row);
        for (auto* box : {gt, lt}) {
            if (lo) box->setLowerLimit(*lo);
            if (hi) box->setUpperLimit(*hi);
        }
        place(lt, gt, caption);
    };
    const auto floats = [&](TFloatEditBox*& gt, TFloatEditBox*& lt, const std::string& caption, float hi) {
        gt = new TFloatEditBox(row);
        lt = new TFloatEditBox(row);
        for (auto* box : {gt, lt}) {
            box->Precision = 2;
            box->setLowerLimit(0);
            box->setUpperLimit(hi);
        }
        place(lt, gt, caption);
    };
    const auto units = [&](auto*& gt, auto*& lt, const std::string& caption) {
        using Box = std::remove_pointer_t<std::remove_reference_t<decltype(gt)>>;
        gt = new Box(row);
        lt = new Box(row);
        place(lt, gt, caption);
    };
    ints(ieLaneGT, ieLaneLT, "Lane", 0, 4);
    ints(ieClsGT, ieClsLT, "Cls", 0, 999);
    units(veSpeedGT, veSpeedLT, "Spd");
    ints(ieAxlesGT, ieAxlesLT, "Ax", 0, 12);
    ints(ieGroupGT, ieGroupLT, "GRP", std::nullopt, std::nullopt);
    floats(feRcsGT, feRcsLT, "RCS", 100000);
    units(weGvwGT, weGvwLT, "GVW");
    units(teTempGT, teTempLT, "Temp");
    units(weW1GT, weW1LT, "W1");
    units(weW2GT, weW2LT, "W2");
    units(deA1GT, deA1LT, "A1");
    floats(feDafGT, feDafLT, "DAF", 10);
    filterStripWidth = x;
    row->resize(x, 80 - top);

    btnFilter = new ui::TButton(g);
    btnFilter->SetCaption("Apply");
    btnFilter->SetHint("|Apply filter");
    btnFilter->resize(60, 23);
    btnFilter->OnClick = [this](ui::TObject* s) { btnFilterClick(s); };
    btnClear = new ui::TButton(g);
    btnClear->SetCaption("Clear");
    btnClear->SetHint("|Clear filter");
    btnClear->resize(60, 23);
    btnClear->OnClick = [this](ui::TObject* s) { btnClearClick(s); };
    radioTimestampSort = new ui::TRadioGroup(g);
    radioTimestampSort->SetCaption("Timestamp Sort");
    for (const char* item : {"Full sort", "Date only", "Time only"}) radioTimestampSort->AddItem(item);
    radioTimestampSort->SetItemIndex(0);
    radioTimestampSort->resize(110, 72);
    if (QLayout* items = radioTimestampSort->layout()) {
        items->setContentsMargins(6, 0, 6, 0);
        items->setSpacing(0);
    }
    // The list may be as narrow as the buttons and a strip showing the dates.
    setMinimumWidth(kFilterStripLeft + filterStripLeast + kFilterButtonsWidth);
    g->installEventFilter(this);
    placeFilterRow();
    setFilterOpen(false);
}

int TTVXD_VehicleList::filterRowWidth() const { return kFilterStripLeft + filterStripWidth + kFilterButtonsWidth; }

TTVXD_VehicleList::~TTVXD_VehicleList() = default;

void TTVXD_VehicleList::placeFilterRow() {
    const int room = groupboxFilter->width() - kFilterStripLeft - kFilterButtonsWidth;
    const bool scrolls = room < filterStripWidth;
    const int strip = scrolls ? std::max(room, filterStripLeast) : filterStripWidth;
    const int bar = scrolls ? scrollboxFilter->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scrollboxFilter) : 0;
    scrollboxFilter->setHorizontalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    scrollboxFilter->setGeometry(kFilterStripLeft, kFilterStripTop, strip, scrollboxFilter->Content()->height() + bar);
    const int buttons = kFilterStripLeft + strip;
    btnFilter->move(buttons + 4, 34);
    btnClear->move(buttons + 4, 59);
    radioTimestampSort->move(buttons + 70, 12);
    // Opened, the group box makes room for the strip's scroll bar below the boxes.
    if (groupboxFilter->height() != kFilterClosed) groupboxFilter->setFixedHeight(filterOpenHeight());
}

int TTVXD_VehicleList::filterOpenHeight() const {
    return kFilterOpen + (scrollboxFilter->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn
                              ? scrollboxFilter->height() - scrollboxFilter->Content()->height()
                              : 0);
}

bool TTVXD_VehicleList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == groupboxFilter && event->type() == QEvent::Resize)
        ui::Guarded([this] { placeFilterRow(); });
    else if (event->type() == QEvent::MouseButtonDblClick &&
             (watched == scrollboxFilter->viewport() || watched == scrollboxFilter->Content()))
        ui::Guarded([this] { groupboxFilterDblClick(groupboxFilter); });
    else if ((watched == ListView1 || watched == ListView1->viewport()) &&
             (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick ||
              event->type() == QEvent::KeyPress))
        shownAhead = false;
    return ui::TFrame::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Cells

void TTVXD_VehicleList::ListView1Data(ui::TObject*, ui::TListItem* Item) {
    if (!Item || Item->Index < 0 || static_cast<std::size_t>(Item->Index) >= shown.size()) return;
    Item->Caption = std::to_string(Item->Index + 1);
    vehicleCells(*shown[Item->Index], Item->SubItems);
}

void TTVXD_VehicleList::vehicleCells(const TVX_Vehicle& v, std::vector<std::string>& s) const {
    const int n = maxShownAxles;
    s.clear();
    s.reserve(24 + 2 * n);
    s.push_back(Convert::spf("%04d.%02d.%02d %02d:%02d:%02d.%03d", v.ts.year(), v.ts.month() + 1, v.ts.day(),
                             v.ts.hour(), v.ts.minute(), v.ts.second(), static_cast<int>(v.ts.msec())));
    s.push_back(std::to_string(v.lane + 1));
    s.push_back(std::to_string(v.subclass));
    s.push_back(unitText(std::fabs(v.velocity()), "m/s", velocityUnit));
    s.push_back(std::to_string(v.axles.size()));
    s.push_back(v.axle_groups);
    s.push_back(Convert::spf("%.2e", rcsValue(&v)));
    s.push_back(unitText(v.gvw(), "kN", weightUnit));
    for (int i = 0; i < n; ++i)
        s.push_back(static_cast<std::size_t>(i) < v.axles.size()
                        ? unitText(v.axles[i].corrected_weight, "kN", weightUnit)
                        : std::string());
    for (int i = 0; i < n - 1; ++i)
        s.push_back(static_cast<std::size_t>(i) < v.spacings.size() ? unitText(v.spacings[i], "m", distanceUnit)
                                                                    : std::string());
    for (int k = 0; k < 8; ++k) s.push_back((v.flags & flagColumns[k]) ? flagTexts[k] : " ");
    s.push_back(unitText(v.T, "C", temperatureUnit));
    s.push_back(v.change_state == 0 ? " " : v.change_state == 1 ? "*" : "S");
    s.push_back((v.flags & TVX_Vehicle::FLAG_FIX) ? "FIX" : "");
    const bool o = v.flags & TVX_Vehicle::FLAG_O, gq = v.flags & TVX_Vehicle::FLAG_G;
    s.push_back(o && gq ? "R" : o ? "O" : gq ? "G" : "");
    s.push_back(v.strips.empty() ? std::string() : Convert::spf("%.4g", v.strips[0]));
    s.push_back(v.strips.size() < 2 ? std::string() : Convert::spf("%.4g", v.strips[1]));
    s.push_back(v.opapp);
    s.push_back(v.acf == 0 ? std::string() : Convert::spf("%.3f", v.acf));
    s.push_back(v.daf == 0 ? std::string() : Convert::spf("%.3f", v.daf));
}

// ---------------------------------------------------------------------------
// Sorting

namespace {
// A click on the key's column turns its order; on another column it makes
// that column the key, ascending.
void clickSortKey(int clicked, int& column, bool& descending) {
    descending = clicked == column && !descending;
    column = clicked;
}
}  // namespace

void TTVXD_VehicleList::ListView1ColumnClick(ui::TObject*, int Column) {
    clickSortKey(Column, sortColumn, sortDescending);
    sortVehicles(Timestamp(0, 0), keepSelected);
}

void TTVXD_VehicleList::ListView1ColumnRightClick(ui::TObject*, int Column, ui::TPoint) {
    clickSortKey(Column, secondSortColumn, secondSortDescending);
    sortVehicles(Timestamp(0, 0), keepSelected);
}

void TTVXD_VehicleList::sortVehicles(const Timestamp& t, bool keep) {
    {
        RecursionCounter depth(&sortDepth);
        if (depth.reentered()) return;
        sortRows(t, keep);
    }
    // The choice the sort left is reported once it has finished: what the
    // window does with it (store a pending split) may replace rows, which
    // are then filtered and sorted in full.
    if (sortDepth > 0 || replaceDepth > 0) return;
    const std::optional<TVX_Vehicle_Key> due = std::exchange(choiceDue, std::nullopt);
    if (!due || !OnVehicleSelect) return;
    if (const TVX_Vehicle* v = listedVehicle(*due); v && reported == *due) OnVehicleSelect(this, *v);
}

void TTVXD_VehicleList::sortRows(const Timestamp& t, bool keep) {
    CursorGuard cursor(ui::crHourGlass);

    // A time handed in is the vehicle to select; otherwise the selected
    // vehicles stay selected wherever their rows move, whether or not the
    // caller asks to keep them: a row number would select another vehicle.
    std::optional<Timestamp> select;
    if (!keep && isSet(t)) select = t;
    const std::vector<TVX_Vehicle_Key> kept = select ? std::vector<TVX_Vehicle_Key>{} : selectionKeys();
    // The rows stand in this sort from here on, and say so only then.
    const auto sortedNow = [&] {
        sortedBy = sortState();
        orderStale = false;
    };

    // Keys are taken out once, so the sort compares numbers, not vehicles;
    // a descending numeric column is sorted by its negated key.
    const int n = maxShownAxles, mode = radioTimestampSort->ItemIndex();
    const int c1 = sortColumn, c2 = secondSortColumn;
    const bool text1 = isTextColumn(c1, n), text2 = isTextColumn(c2, n);
    // Keys are computed in key order (the memory order of a loaded list),
    // then gathered for the rows.
    const auto keysOf = [&](int column, bool text, bool descending) {
        std::vector<double> keys;
        if (text) return keys;
        keys.resize(rows.size());
        rows.for_each([&](std::size_t i, const Row& row) {
            // Gross weights sum each vehicle's axles: kept with the rows.
            const double k = column == 8 ? row.gvw : numericKey(*row.vehicle, column, mode, n);
            keys[i] = descending ? -k : k;
        });
        return keys;
    };
    // Rows equal on both keys keep key order, which is time order: an
    // unstable order of equals reads as a shuffled list (the "#" column,
    // the default, makes every row equal).  So the rows are laid out in
    // that order, which also gathers the keys in memory order, and sorted
    // stably.
    const bool everyVehicle = shown.size() == rows.size();
    // The sorted rows' vehicles become the shown rows; the sort's own rows
    // go first, so that the two are never held at once with the keys.
    const auto showSorted = [&](auto& sorted) {
        std::vector<TVX_Vehicle*> order(sorted.size());
        for (std::size_t i = 0; i < sorted.size(); ++i) order[i] = sorted[i].vehicle;
        std::remove_reference_t<decltype(sorted)>().swap(sorted);
        shown.assign(std::move(order));
    };
    const auto layOut = [&](auto&& put) {
        std::size_t r = 0;
        rows.for_each([&](std::size_t i, const Row& row) {
            if (everyVehicle || row.shown) put(r++, i, row.vehicle);
        });
    };
    // A secondary key that never tells two rows apart is left out: the same
    // comparisons give the same order, with less to gather and move.
    if (!text1 && !text2 && (constantKey(c2, n) || c2 == c1)) {
        std::vector<OneKeyRow> sorted(shown.size());
        {
            const std::vector<double> keys = keysOf(c1, false, sortDescending);
            layOut([&](std::size_t r, std::size_t i, TVX_Vehicle* v) { sorted[r] = {keys[i], v}; });
        }
        std::stable_sort(sorted.begin(), sorted.end(), [](const OneKeyRow& a, const OneKeyRow& b) { return a.k < b.k; });
        showSorted(sorted);
        sortedNow();
        finishSort(select, kept);
        return;
    }
    std::vector<SortRow> sorted(shown.size());
    {
        const std::vector<double> keys1 = keysOf(c1, text1, sortDescending);
        const std::vector<double> keys2 = keysOf(c2, text2, secondSortDescending);
        layOut([&](std::size_t r, std::size_t i, TVX_Vehicle* v) {
            sorted[r] = {text1 ? 0 : keys1[i], text2 ? 0 : keys2[i], v};
        });
    }
    if (!text1 && !text2) {
        std::stable_sort(sorted.begin(), sorted.end(), [](const SortRow& a, const SortRow& b) {
            return a.k1 < b.k1 || (!(b.k1 < a.k1) && a.k2 < b.k2);
        });
    } else {
        const auto order = [](const SortRow& a, const SortRow& b, int column, bool text, bool desc, bool first) {
            if (!text) return first ? (a.k1 < b.k1 ? -1 : b.k1 < a.k1 ? 1 : 0) : (a.k2 < b.k2 ? -1 : b.k2 < a.k2 ? 1 : 0);
            const int c = textKey(*a.vehicle, column).compare(textKey(*b.vehicle, column));
            const int sign = c < 0 ? -1 : c > 0 ? 1 : 0;
            return desc ? -sign : sign;
        };
        std::stable_sort(sorted.begin(), sorted.end(), [&](const SortRow& a, const SortRow& b) {
            const int first = order(a, b, c1, text1, sortDescending, true);
            if (first != 0) return first < 0;
            return order(a, b, c2, text2, secondSortDescending, false) < 0;
        });
    }
    showSorted(sorted);
    sortedNow();
    finishSort(select, kept);
}

TTVXD_VehicleList::SortState TTVXD_VehicleList::sortState() const {
    return {sortColumn, secondSortColumn, radioTimestampSort->ItemIndex(), sortDescending, secondSortDescending};
}

void TTVXD_VehicleList::finishSort(const std::optional<Timestamp>& select, const std::vector<TVX_Vehicle_Key>& kept) {
    shownAhead = false;
    ListView1->DataChanged();
    if (select) {
        reselectQuietly(*select);
        if (ListView1->SelCount() > 0) {
            ui::TListItem item;
            item.Index = ListView1->Selected();
            ListView1SelectItem(ListView1, &item, true);
        }
        return;
    }
    reselectQuietly(kept);
    // The focus stands on the first of the chosen rows; the vehicle the
    // window shows, where it is another of them, is what must stay in sight.
    if (const TVX_Vehicle* v = reported ? listedVehicle(*reported) : nullptr) {
        const long row = shownRowOf(v);
        if (row >= 0 && ListView1->IsSelected(static_cast<int>(row))) ListView1->EnsureVisible(static_cast<int>(row));
    }
    if (ListView1->SelCount() != 1 || !OnVehicleSelect) return;
    const TVX_Vehicle& selected = *shown[ListView1->Selected()];
    if (unchangedChoice && *unchangedChoice == selected.key()) return;
    reportChoice(selected);
}

std::vector<const TVX_Vehicle*> TTVXD_VehicleList::selectedInOrder() const {
    std::vector<const TVX_Vehicle*> selected;
    const int focused = ListView1->ItemFocused();
    if (ListView1->IsSelected(focused) && static_cast<std::size_t>(focused) < shown.size())
        selected.push_back(shown[focused]);
    for (int row : ListView1->SelectedRows())
        if (row != focused && static_cast<std::size_t>(row) < shown.size()) selected.push_back(shown[row]);
    return selected;
}

std::vector<TVX_Vehicle_Key> TTVXD_VehicleList::selectionKeys() const {
    std::vector<TVX_Vehicle_Key> keys;
    for (const TVX_Vehicle* v : selectedInOrder()) keys.push_back(v->key());
    return keys;
}

void TTVXD_VehicleList::reselectQuietly(const std::vector<TVX_Vehicle_Key>& keys) {
    // The first row of each key, where it is shown: a few found by their
    // keys, many by one walk through the rows beside the keys in their
    // order.  Then the shown rows of all of them at once.
    std::vector<const TVX_Vehicle*> vehicles;
    vehicles.reserve(keys.size());
    if (fewToSearch(keys.size(), rows.size())) {
        for (const TVX_Vehicle_Key& key : keys) {
            const std::size_t i = rowFrom(key);
            if (i >= rows.size()) continue;
            const Row& row = rows[i];
            if (row.shown && row.vehicle->key() == key) vehicles.push_back(row.vehicle);
        }
    } else {
        std::vector<std::size_t> order(keys.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        std::vector<const TVX_Vehicle*> found(keys.size(), nullptr);
        std::size_t next = 0;
        rows.for_from(0, [&](std::size_t, const Row& row) {
            const TVX_Vehicle_Key key = row.vehicle->key();
            while (next < order.size() && keys[order[next]] < key) ++next;
            // Rows of one key lie together: the first one stands for it.
            for (; next < order.size() && keys[order[next]] == key; ++next)
                if (row.shown) found[order[next]] = row.vehicle;
            return next < order.size();
        });
        for (const TVX_Vehicle* v : found)
            if (v) vehicles.push_back(v);
    }
    const std::vector<long> at = shownRowsOf(vehicles);
    std::vector<int> selected;
    selected.reserve(vehicles.size());
    int first = -1;
    for (std::size_t k = 0; k < vehicles.size(); ++k) {
        if (at[k] < 0) continue;
        selected.push_back(static_cast<int>(at[k]));
        if (vehicles[k]->key() == keys.front()) first = static_cast<int>(at[k]);
    }
    std::sort(selected.begin(), selected.end());
    if (first < 0 && !selected.empty()) first = selected.front();
    {
        const SelectItemDetached quiet(*ListView1);
        ListView1->SetSelectedRows(ui::TRowRuns::FromSorted(selected.begin(), selected.end()));
    }
    if (first < 0) return;
    ListView1->EnsureVisible(first);
    ListView1->SetItemFocused(first);
}

void TTVXD_VehicleList::setRowCount(std::size_t rows) {
    const SelectItemDetached quiet(*ListView1);
    ListView1->SetItemCount(static_cast<int>(rows));
}

void TTVXD_VehicleList::reselectQuietly(const Timestamp& t) {
    const SelectItemDetached quiet(*ListView1);
    ListView1->ClearSelection();
    selectTime(t);
}

bool TTVXD_VehicleList::selectTime(const Timestamp& time) {
    // The vehicles of that millisecond lie together in key order; of
    // those shown, the one in the first row.
    const int64_t key = time.msec_key();
    long found = -1;
    rows.for_from(rowFrom({key, INT32_MIN}), [&](std::size_t, const Row& row) {
        if (row.vehicle->ts.msec_key() != key) return false;
        if (!row.shown) return true;
        const long at = shownRowOf(row.vehicle);
        if (at >= 0 && (found < 0 || at < found)) found = at;
        return true;
    });
    if (found < 0) return false;
    const int row = static_cast<int>(found);
    // The vehicle is chosen anew, and shown anew, whatever showed it before.
    shownAhead = false;
    // One vehicle chosen for another: never a moment with none chosen.
    {
        const SelectItemDetached quiet(*ListView1);
        ListView1->ClearSelection();
    }
    ListView1->EnsureVisible(row);
    ListView1->SetSelected(row, true);
    ListView1->SetItemFocused(row);
    return true;
}

void TTVXD_VehicleList::ListView1SelectItem(ui::TObject*, ui::TListItem* Item, bool Selected) {
    RecursionCounter depth(&selectDepth);
    if (depth.reentered()) return;
    // The list view tells one change of the selection once: a range chosen
    // or left by one key or click comes as the row the focus lands on, which
    // is the one choice shown, whatever the range's size.
    // A vehicle taken out of the selection (Ctrl+click): the list's own
    // changes of rows and selection report nothing here.  The last one
    // taken out leaves nothing to show; the one shown taken out of several
    // gives way to another one still chosen.
    if (!Selected) {
        if (ListView1->SelCount() == 0) return reportCleared();
        if (followChoice()) shownAhead = true;
        return;
    }
    if (!Item) return;
    if (Item->Index < 0 || static_cast<std::size_t>(Item->Index) >= shown.size()) return;
    const TVX_Vehicle& chosen = *shown[Item->Index];
    // A click on a row of several reports the others' going first, which
    // showed this one already, and then this row.
    if (shownAhead && reported == chosen.key()) {
        shownAhead = false;
        return;
    }
    reportChoice(chosen);
}

void TTVXD_VehicleList::reportChoice(const TVX_Vehicle& vehicle) {
    shownAhead = false;
    if (!OnVehicleSelect) return;
    reported = vehicle.key();
    // A replacement keeps its chosen vehicles (or their successors) chosen,
    // and whoever replaced rows holds events and vehicles the window's
    // handler could free by showing another vehicle: the window takes the
    // choice from the list once the replacement has returned.
    if (replaceDepth > 0) return;
    // A sort's report waits until the sort has finished.
    if (sortDepth > 0) {
        choiceDue = vehicle.key();
        return;
    }
    OnVehicleSelect(this, vehicle);
}

bool TTVXD_VehicleList::followChoice() {
    if (!reported) return false;
    const std::vector<const TVX_Vehicle*> chosen = selectedInOrder();
    for (const TVX_Vehicle* v : chosen)
        if (v->key() == *reported) return false;
    if (chosen.empty()) {
        reportCleared();
        return false;
    }
    reportChoice(*chosen.front());
    return true;
}

void TTVXD_VehicleList::reportCleared() {
    shownAhead = false;
    reported.reset();
    // Made when the replacement has finished (see reportChoice).
    if (replaceDepth > 0) {
        clearedInReplacement = true;
        return;
    }
    if (OnSelectionCleared) OnSelectionCleared(this);
}

void TTVXD_VehicleList::ListView1DblClick(ui::TObject*) {
    const QPoint at = ListView1->mapFromGlobal(QCursor::pos());
    if (ListView1->HitTest(at.x(), at.y()) < 0 || ListView1->SelCount() == 0 || !OnVehicleDblClick) return;
    const TVX_Vehicle& chosen = *shown[ListView1->Selected()];
    reported = chosen.key();
    shownAhead = false;
    OnVehicleDblClick(this, chosen);
}

// ---------------------------------------------------------------------------
// Filter

void TTVXD_VehicleList::btnFilterClick(ui::TObject*) {
    const std::vector<TVX_Vehicle_Key> before = selectionKeys();
    const bool chosen = !before.empty();
    applyFilter();
    // The one chosen vehicle still chosen is not shown anew: that would
    // store an axle edit the signal view holds for it and leave Undo nothing.
    if (before.size() == 1) unchangedChoice = before.front();
    try {
        sortVehicles(Timestamp(0, 0), false);
    } catch (...) {
        unchangedChoice.reset();
        throw;
    }
    unchangedChoice.reset();
    // The chosen vehicles hidden: whoever shows one must show it no longer.
    if (chosen && ListView1->SelCount() == 0) return reportCleared();
    followChoice();
}

void TTVXD_VehicleList::btnClearClick(ui::TObject* Sender) {
    clearFilter();
    btnFilterClick(Sender);
}

void TTVXD_VehicleList::vehiclesEdited(bool statesOnly) {
    const int stateColumn = 17 + 2 * maxShownAxles;
    if (!statesOnly) {
        // No event time changes through the pointers (classes, flags,
        // groups): the index of the rows' events stands.
        filterStale = true;
    }
    if (!statesOnly || sortColumn == stateColumn || secondSortColumn == stateColumn) orderStale = true;
    ListView1->Repaint();
}

void TTVXD_VehicleList::vehiclesEdited(const std::vector<TVX_Vehicle*>& changed) {
    // Each changed row is looked at where it stands: one the filter would
    // now show or hide, or one out of its place in the sort, leaves the
    // marks of a change of every row.
    const bool sorted = !orderStale && sortedBy == sortState();
    // A few rows are found by their keys, many (the open's regrouping of a
    // year) in one walk through the rows beside the vehicles in key order.
    std::vector<const TVX_Vehicle*> asked(changed.begin(), changed.end());
    std::vector<const Row*> changedRows;
    if (fewToSearch(asked.size(), rows.size())) {
        for (const TVX_Vehicle* v : asked)
            if (const std::size_t i = rowOf(v); i < rows.size()) changedRows.push_back(&rows[i]);
    } else {
        std::sort(asked.begin(), asked.end(), [](const TVX_Vehicle* a, const TVX_Vehicle* b) { return *a < *b; });
        std::size_t k = 0;
        rows.for_each([&](std::size_t, const Row& row) {
            while (k < asked.size() && *asked[k] < *row.vehicle) ++k;
            for (; k < asked.size() && !(*row.vehicle < *asked[k]); ++k)
                if (asked[k] == row.vehicle) changedRows.push_back(&row);
        });
    }
    std::vector<const TVX_Vehicle*> shownChanged;
    for (const Row* row : changedRows) {
        if (applied && passes(*applied, *row->vehicle, scaledRcs(*row)) != row->shown) filterStale = true;
        if (row->shown && sorted) shownChanged.push_back(row->vehicle);
    }
    const std::vector<long> at = shownRowsOf(shownChanged);
    for (std::size_t k = 0; k < at.size() && !orderStale; ++k) {
        const long r = at[k];
        const TVX_Vehicle& v = *shownChanged[k];
        if (r < 0 || (r > 0 && !shownBefore(*shown[static_cast<std::size_t>(r) - 1], v)) ||
            (static_cast<std::size_t>(r) + 1 < shown.size() && !shownBefore(v, *shown[static_cast<std::size_t>(r) + 1])))
            orderStale = true;
    }
    ListView1->Repaint();
}

void TTVXD_VehicleList::dtGTChange(ui::TObject*) {
    if (dtLT->ItemIndex() < dtGT->ItemIndex()) dtLT->SetItemIndex(dtGT->ItemIndex());
}

void TTVXD_VehicleList::dtLTChange(ui::TObject*) {
    if (dtLT->ItemIndex() < dtGT->ItemIndex()) dtGT->SetItemIndex(dtLT->ItemIndex());
}

void TTVXD_VehicleList::groupboxFilterDblClick(ui::TObject*) {
    setFilterOpen(groupboxFilter->height() == kFilterClosed);
}

void TTVXD_VehicleList::setFilterOpen(bool open) {
    // Folded, the boxes and buttons are hidden, not merely cut off: Tab
    // would otherwise walk through controls nobody can see.
    for (QWidget* control : std::initializer_list<QWidget*>{scrollboxFilter, btnFilter, btnClear, radioTimestampSort})
        control->setVisible(open);
    groupboxFilter->setFixedHeight(open ? filterOpenHeight() : kFilterClosed);
}

void TTVXD_VehicleList::fillDateBoxes() {
    if (rows.empty()) {
        for (auto* box : {dtGT, dtLT}) box->ClearItems();
        return;
    }
    // The list stands in key order: its first and last rows span it.
    fillDays(rows.front().vehicle->ts.date("-"), rows.back().vehicle->ts.date("-"));
}

void TTVXD_VehicleList::fillDays(const std::string& first, const std::string& last) {
    for (auto* box : {dtGT, dtLT}) box->ClearItems();
    Timestamp day(first, "-");
    const Timestamp end(last + "-23-59-59-999999", "-");
    for (; day < end; day = Timestamp(day.sec() + 86400, 0))
        for (auto* box : {dtGT, dtLT}) box->AddItem(day.date("-"));
    selectAllDates();
}

void TTVXD_VehicleList::refillDateBoxes(const std::string& first, const std::string& last) {
    const int count = dtGT->ItemCount();
    if (count > 0 && dtGT->Item(0) == first && dtGT->Item(count - 1) == last) return;
    const std::string lower = dtGT->Text(), upper = dtLT->Text();
    const bool whole = count == 0 || (dtGT->ItemIndex() <= 0 && dtLT->ItemIndex() >= count - 1);
    fillDays(first, last);
    if (whole) return;
    // The days listed run one after another: a chosen day gone is taken to
    // the nearest one listed.
    const int n = dtGT->ItemCount();
    int from = 0, to = n - 1;
    while (from < n - 1 && dtGT->Item(from) < lower) ++from;
    while (to > from && dtLT->Item(to) > upper) --to;
    dtGT->SetItemIndex(from);
    dtLT->SetItemIndex(to);
}

void TTVXD_VehicleList::selectAllDates() {
    dtLT->SetItemIndex(dtLT->ItemCount() - 1);
    dtGT->SetItemIndex(0);
}

void TTVXD_VehicleList::clearFilter() {
    for (auto* box : groupboxFilter->findChildren<QLineEdit*>()) static_cast<ui::TEdit*>(box)->SetText("");
    fillDateBoxes();
}

TTVXD_VehicleList::Bounds TTVXD_VehicleList::readBounds() {
    Bounds b;
    // With no dates listed (nothing loaded) there is nothing to show.
    if (!dtGT->Text().empty() && !dtLT->Text().empty()) {
        b.dates = true;
        b.lower = Timestamp(dtGT->Text(), "-");
        b.upper = Timestamp(dtLT->Text() + "-23-59-59-999999", "-");
    }
    const auto inForce = [](auto* box) { return !box->isEmpty() && box->isValid(); };
    const auto ints = [&](Range<int>& r, TIntEditBox* gt, TIntEditBox* lt) {
        if (inForce(gt)) r.min = gt->getValue();
        if (inForce(lt)) r.max = lt->getValue();
    };
    const auto floats = [&](Range<float>& r, TFloatEditBox* gt, TFloatEditBox* lt) {
        if (inForce(gt)) r.min = gt->getValue();
        if (inForce(lt)) r.max = lt->getValue();
    };
    const auto units = [&](Range<float>& r, TMultiUnitEditBox* gt, TMultiUnitEditBox* lt, const char* unit) {
        if (inForce(gt)) r.min = gt->getValue(unit);
        if (inForce(lt)) r.max = lt->getValue(unit);
    };
    ints(b.lane, ieLaneGT, ieLaneLT);
    ints(b.axles, ieAxlesGT, ieAxlesLT);
    if (inForce(ieGroupGT)) b.groups.min = ieGroupGT->Text();
    if (inForce(ieGroupLT)) b.groups.max = ieGroupLT->Text();
    ints(b.cls, ieClsGT, ieClsLT);
    units(b.speed, veSpeedGT, veSpeedLT, "m/s");
    floats(b.rcs, feRcsGT, feRcsLT);
    units(b.gvw, weGvwGT, weGvwLT, "kN");
    units(b.temp, teTempGT, teTempLT, "C");
    units(b.w1, weW1GT, weW1LT, "kN");
    units(b.w2, weW2GT, weW2LT, "kN");
    units(b.a1, deA1GT, deA1LT, "m");
    floats(b.daf, feDafGT, feDafLT);
    return b;
}

bool TTVXD_VehicleList::passes(const Bounds& b, const TVX_Vehicle& v, float rcs) {
    if (!b.dates || b.upper < v.ts || v.ts < b.lower) return false;
    if (b.lane.outside(v.lane + 1)) return false;
    if (b.axles.outside(static_cast<int>(v.axles.size()))) return false;
    if (b.groups.outside(v.axle_groups)) return false;
    if (b.cls.outside(static_cast<int>(v.subclass))) return false;
    if (b.speed.outside(v.velocity())) return false;
    if (b.rcs.outside(rcs)) return false;
    if (b.gvw.outside(v.gvw())) return false;
    if (b.temp.outside(v.T)) return false;
    // A vehicle lacking the axle or spacing a bound asks about fails it.
    const auto missingOrOutside = [](const Range<float>& r, std::size_t i, const auto& values, auto get) {
        if (!r.min && !r.max) return false;
        return i >= values.size() || r.outside(get(values[i]));
    };
    const auto weight = [](const TVX_Axle& a) { return a.corrected_weight; };
    if (missingOrOutside(b.w1, 0, v.axles, weight) || missingOrOutside(b.w2, 1, v.axles, weight)) return false;
    if (missingOrOutside(b.a1, 0, v.spacings, [](float s) { return s; })) return false;
    if (v.daf != 0 && b.daf.outside(v.daf)) return false;
    return true;
}

bool TTVXD_VehicleList::passesFilter(const TVX_Vehicle& vehicle, const Timestamp& lower, const Timestamp& upper) {
    Bounds b = readBounds();
    b.dates = true;
    b.lower = lower;
    b.upper = upper;
    return passes(b, vehicle, rcsValue(&vehicle));
}

void TTVXD_VehicleList::applyFilter() {
    applied = std::make_unique<Bounds>(readBounds());
    filterBy(applied.get());
}

void TTVXD_VehicleList::filterBy(const Bounds* b) {
    CursorGuard cursor(ui::crHourGlass);
    appliedReference = rcsReference;
    filterStale = false;
    // The selection follows its vehicles, not their row numbers; one the
    // filter hides leaves the selection, no other takes its place.
    const std::vector<TVX_Vehicle_Key> kept = selectionKeys();
    std::vector<TVX_Vehicle*> passed;
    passed.reserve(rows.size());
    rows.for_each([&](std::size_t, Row& row) {
        row.shown = !b || passes(*b, *row.vehicle, scaledRcs(row));
        if (row.shown) passed.push_back(row.vehicle);
    });
    shown.assign(std::move(passed));
    // In key order now, which is no sort's until one sorts them.
    sortedBy.reset();
    setRowCount(shown.size());
    reselectQuietly(kept);
    fitColumnWidths();
    ListView1->Repaint();
}

// ---------------------------------------------------------------------------
// RCS values

float TTVXD_VehicleList::rcsShare(const TVX_Vehicle& v) const {
    const float r = v.rcs_sum();
    return rcsLegacy ? v.gvw() * r : r;
}

void TTVXD_VehicleList::computeRcsReference() {
    computeRowValues();
    scaleRcs();
}

void TTVXD_VehicleList::computeRowValues() {
    // Each run of rows adds up its own shares, in the runs a fill adds them.
    std::vector<double> sums(RowSeq::chunks_for(rows.size()), 0.0);
    spreadChunks(sums.size(), [&](std::size_t c) {
        const std::size_t begin = c * RowSeq::kChunk;
        rows.for_range(begin, std::min(rows.size(), begin + RowSeq::kChunk), [&](std::size_t, Row& row) {
            row.share = rcsShare(*row.vehicle);
            row.gvw = gvwKey(*row.vehicle);
            sums[c] += row.share;
        });
    });
    rcsSum = std::accumulate(sums.begin(), sums.end(), 0.0);
}

void TTVXD_VehicleList::scaleRcs() {
    const double sum = rcsSum;
    rcsReference = 1.0;
    if (rcsAbsolute) {
    } else if (rcsMedian) {
        // Without vehicles, or with a median of 0, values are shown unscaled.
        if (!rows.empty()) {
            std::vector<float> r(rows.size());
            rows.for_each([&](std::size_t i, const Row& row) { r[i] = rcsLegacy ? row.vehicle->rcs_sum() : row.share; });
            const float median = vu::median(r);
            if (median != 0) rcsReference = median;
        }
    } else if (sum != 0) {
        rcsReference = sum / static_cast<double>(rows.size());
    }
}

float TTVXD_VehicleList::rcsValue(const TVX_Vehicle* vehicle) const {
    const std::size_t i = rowOf(vehicle);
    return i < rows.size() ? scaledRcs(rows[i]) : 1.0f;
}

// ---------------------------------------------------------------------------
// Loading and queries

void TTVXD_VehicleList::addVehicles(const std::set<TVX_Vehicle>& set) {
    appendVehicles([&] {
        storage.reserve(storage.size() + set.size());
        for (const TVX_Vehicle& v : set) storage.push_back(v);
    });
}

void TTVXD_VehicleList::addVehicles(std::set<TVX_Vehicle>&& set) {
    appendVehicles([&] {
        storage.reserve(storage.size() + set.size());
        while (!set.empty()) storage.push_back(std::move(set.extract(set.begin()).value()));
    });
}

void TTVXD_VehicleList::addVehicles(std::vector<TVX_Vehicle>&& sorted) {
    appendVehicles([&] {
        if (storage.empty()) {
            storage.swap(sorted);
        } else {
            storage.reserve(storage.size() + sorted.size());
            std::move(sorted.begin(), sorted.end(), std::back_inserter(storage));
        }
        sorted.clear();
    });
}

void TTVXD_VehicleList::appendVehicles(const std::function<void()>& append) {
    if (dataHold && dataHold->refuses("TTVXD_VehicleList::addVehicles()")) return;
    // Appending may move the storage: nothing may point into it meanwhile.
    shown.clear();
    rows.clear();
    byEvent.clear();
    setRowCount(0);
    // The vehicles replacements put in join the loaded ones, and the ones
    // they took away go.
    if (!putIn.empty() || std::find(replaced.begin(), replaced.end(), true) != replaced.end()) {
        std::vector<TVX_Vehicle> listed;
        listed.reserve(storage.size() + putIn.size());
        for (std::size_t i = 0; i < storage.size(); ++i)
            if (i >= replaced.size() || !replaced[i]) listed.push_back(std::move(storage[i]));
        for (auto& [at, vehicle] : putIn) listed.push_back(std::move(*vehicle));
        putIn.clear();
        storage.swap(listed);
        std::sort(storage.begin(), storage.end());
    }
    std::vector<bool>().swap(replaced);
    append();
    // Rows are found by binary search: whatever was added, the rows stand in
    // key order (rebuildRows sorts a storage it finds out of order).
    rebuildRows();
    // The rows stand in the order of the keys, the order of no sort column:
    // a sort remembered from before would take the first click on its
    // column for the second.
    sortColumn = secondSortColumn = 0;
    sortDescending = secondSortDescending = false;
    sortedBy = sortState();
    orderStale = false;
    fillDateBoxes();
    // Every vehicle shows: as filtered by the boxes when they bound only the
    // dates, which span every vehicle now.
    applied.reset();
    if (Bounds b = readBounds(); b.onlyDates()) applied = std::make_unique<Bounds>(b);
    appliedReference = rcsReference;
    filterStale = false;
    // The application tags were measured while the rows were made.
    fitFixedColumnWidths();
}

void TTVXD_VehicleList::rebuildRows() {
    // The loaded vehicles are the rows as they stand unless replacements
    // took some away or put some in: then those left and those put in,
    // merged in key order.
    const bool loadedOnly = putIn.empty() && std::find(replaced.begin(), replaced.end(), true) == replaced.end();
    const auto byKey = [](const TVX_Vehicle* a, const TVX_Vehicle* b) { return *a < *b; };
    std::vector<TVX_Vehicle*> listed;
    if (!loadedOnly) {
        std::vector<TVX_Vehicle*> loaded, fresh;
        for (std::size_t i = 0; i < storage.size(); ++i)
            if (i >= replaced.size() || !replaced[i]) loaded.push_back(&storage[i]);
        for (auto& [at, vehicle] : putIn) fresh.push_back(vehicle.get());
        std::sort(fresh.begin(), fresh.end(), byKey);
        listed.resize(loaded.size() + fresh.size());
        std::merge(loaded.begin(), loaded.end(), fresh.begin(), fresh.end(), listed.begin(), byKey);
    }
    const std::size_t n = loadedOnly ? storage.size() : listed.size();
    const auto at = [&](std::size_t i) { return loadedOnly ? &storage[i] : listed[i]; };
    // One walk through the vehicles, a run of rows on each processor: each
    // row made once with its values and put in the index of events (a run
    // its own lane of it), each run's shares added up, its longest
    // application tag found and its order checked.
    const std::size_t runs = RowSeq::chunks_for(n);
    constexpr std::size_t kIndexAhead = 8;
    std::vector<double> sums;
    std::vector<const TVX_Vehicle*> longest;
    std::vector<char> disordered;
    const auto makeRows = [&] {
        sums.assign(runs, 0.0);
        longest.assign(runs, nullptr);
        disordered.assign(runs, 0);
        byEvent.reset(n, runs);
        rows.generate(
            n,
            [&](std::size_t i) {
                TVX_Vehicle* v = at(i);
                const std::size_t c = i / RowSeq::kChunk;
                if (i > 0 && *v < *at(i - 1)) disordered[c] = 1;
                if (!longest[c] || v->opapp.size() > longest[c]->opapp.size()) longest[c] = v;
                const Row row{v, rcsShare(*v), gvwKey(*v), true};
                sums[c] += row.share;
                if (i + kIndexAhead < n) byEvent.prefetch(at(i + kIndexAhead));
                byEvent.insertShared(v, c);
                return row;
            },
            spreadChunks);
        return std::find(disordered.begin(), disordered.end(), 1) == disordered.end();
    };
    try {
        // A storage filled out of key order is sorted once, and walked again.
        if (!makeRows()) {
            rows.clear();
            if (loadedOnly)
                std::sort(storage.begin(), storage.end());
            else
                std::sort(listed.begin(), listed.end(), byKey);
            makeRows();
        }
        byEvent.settle();
    } catch (...) {
        // No rows, no index: a walk that failed part-way leaves neither.
        rows.clear();
        byEvent.clear();
        throw;
    }
    rcsSum = std::accumulate(sums.begin(), sums.end(), 0.0);
    scaleRcs();
    shown.generate(n, at, spreadChunks);
    setRowCount(shown.size());
    fitAppColumn(longest);
}

void TTVXD_VehicleList::clear() {
    if (dataHold && dataHold->refuses("TTVXD_VehicleList::clear()")) return;
    byEvent.clear();
    reported.reset();
    shownAhead = false;
    shown.clear();
    rows.clear();
    applied.reset();
    sortedBy.reset();
    removedRows.clear();
    putIn.clear();
    std::vector<bool>().swap(replaced);
    rcsSum = 0;
    // The storage goes too: a site opened next would otherwise fill its own
    // while this one's, a gigabyte for a year, is still held.
    std::vector<TVX_Vehicle>().swap(storage);
    setRowCount(0);
    fillDateBoxes();
}

void TTVXD_VehicleList::setRcsLegacy(bool flag) {
    if (!rows.empty()) return ui::Beep();
    rcsLegacy = flag;
}

void TTVXD_VehicleList::setRcsAbsolute(bool flag) {
    if (!rows.empty()) return ui::Beep();
    rcsAbsolute = flag;
}

void TTVXD_VehicleList::setRcsMedian(bool flag) {
    if (!rows.empty()) return ui::Beep();
    rcsMedian = flag;
}

std::vector<TVX_Vehicle*> TTVXD_VehicleList::allVehicles() const {
    std::vector<TVX_Vehicle*> all(rows.size());
    rows.for_each([&](std::size_t i, const Row& row) { all[i] = row.vehicle; });
    return all;
}

std::vector<TVX_Vehicle*> TTVXD_VehicleList::selectedVehicles() const {
    std::vector<TVX_Vehicle*> selected;
    for (int row : ListView1->SelectedRows())
        if (static_cast<std::size_t>(row) < shown.size()) selected.push_back(shown[row]);
    return selected;
}

std::vector<TVX_Vehicle> TTVXD_VehicleList::selectedCopies() const {
    std::vector<TVX_Vehicle> copies;
    for (const TVX_Vehicle* v : selectedVehicles()) copies.push_back(*v);
    return copies;
}

std::vector<TVX_Vehicle*> TTVXD_VehicleList::unselectedVehicles(bool fromAll) {
    std::vector<TVX_Vehicle*> result;
    if (!fromAll) {
        for (std::size_t row = 0; row < shown.size(); ++row)
            if (!ListView1->IsSelected(static_cast<int>(row))) result.push_back(shown[row]);
        return result;
    }
    const std::vector<TVX_Vehicle*> chosen = selectedVehicles();
    const std::set<const TVX_Vehicle*> selected(chosen.begin(), chosen.end());
    rows.for_each([&](std::size_t, const Row& row) {
        if (selected.count(row.vehicle) == 0) result.push_back(row.vehicle);
    });
    return result;
}

std::vector<unsigned> TTVXD_VehicleList::columnWidths() const {
    std::vector<unsigned> widths(ListView1->ColumnCount());
    for (int i = 0; i < ListView1->ColumnCount(); ++i) widths[i] = static_cast<unsigned>(ListView1->ColumnWidth(i));
    return widths;
}

void TTVXD_VehicleList::setColumnWidths(const std::vector<unsigned>& widths) {
    const std::size_t count = std::min(widths.size(), static_cast<std::size_t>(ListView1->ColumnCount()));
    for (std::size_t i = 0; i < count; ++i) ListView1->SetColumnWidth(static_cast<int>(i), static_cast<int>(widths[i]));
    fitColumnWidths();
}

void TTVXD_VehicleList::fitColumnWidths() {
    fitFixedColumnWidths();
    std::vector<const TVX_Vehicle*> longest;
    rows.for_each([&](std::size_t, const Row& row) {
        if (longest.empty() || row.vehicle->opapp.size() > longest.front()->opapp.size()) longest = {row.vehicle};
    });
    fitAppColumn(longest);
}

void TTVXD_VehicleList::fitFixedColumnWidths() {
    // Digits may differ in width: every digit is measured as the widest.
    char widest = '0';
    for (char d = '1'; d <= '9'; ++d)
        if (ListView1->StringWidth(std::string(1, d)) > ListView1->StringWidth(std::string(1, widest))) widest = d;
    std::string time = "0000.00.00 00:00:00.000";
    std::replace(time.begin(), time.end(), '0', widest);
    ListView1->WidenColumnFor(1, time);
    ListView1->WidenColumnFor(0, std::string(std::to_string(std::max<std::size_t>(rows.size(), 1)).size(), widest));
    // Short values of the later columns whole at their first width: a
    // temperature, strip values (%.4g), an application tag, the factors.
    const int n = maxShownAxles;
    const int appColumn = 22 + 2 * n;
    const std::pair<int, std::string> samples[] = {{16 + 2 * n, "-00.0"},  {20 + 2 * n, "-0.0000"},
                                                   {21 + 2 * n, "-0.0000"}, {appColumn, "tolvex"},
                                                   {23 + 2 * n, "0.000"},   {24 + 2 * n, "0.000"}};
    for (auto [column, text] : samples) {
        std::replace(text.begin(), text.end(), '0', widest);
        ListView1->WidenColumnFor(column, text);
    }
}

void TTVXD_VehicleList::fitAppColumn(const std::vector<const TVX_Vehicle*>& vehicles) {
    // The application tags loaded are few and short: the longest whole, up
    // to a length no tag of a real application reaches.
    constexpr std::size_t kLongestTag = 24;
    const std::string* longest = nullptr;
    for (const TVX_Vehicle* v : vehicles)
        if (!longest || v->opapp.size() > longest->size()) longest = &v->opapp;
    if (longest) ListView1->WidenColumnFor(22 + 2 * maxShownAxles, longest->substr(0, kLongestTag));
}

// ---------------------------------------------------------------------------
// Replacement

std::size_t TTVXD_VehicleList::rowFrom(const TVX_Vehicle_Key& key) const {
    return rows.partition_point([&](const Row& row) { return row.vehicle->key() < key; });
}

std::size_t TTVXD_VehicleList::rowOf(const TVX_Vehicle* vehicle) const {
    if (!vehicle) return rows.size();
    // Among the rows of its key, which are one as a rule.
    std::size_t found = rows.size();
    rows.for_from(rowFrom(vehicle->key()), [&](std::size_t i, const Row& row) {
        if (row.vehicle == vehicle) found = i;
        return found == rows.size() && row.vehicle->key() == vehicle->key();
    });
    return found;
}

const TVX_Vehicle* TTVXD_VehicleList::listedVehicle(const TVX_Vehicle_Key& key) const {
    const std::size_t i = rowFrom(key);
    return i < rows.size() && rows[i].vehicle->key() == key ? rows[i].vehicle : nullptr;
}

bool TTVXD_VehicleList::isChosen(const TVX_Vehicle_Key& key) const {
    const int chosen = ListView1->SelCount();
    const std::size_t i = rowFrom(key);
    if (chosen == 0 || i >= rows.size() || rows[i].vehicle->key() != key || !rows[i].shown) return false;
    // One chosen, as mostly: its row tells, whatever order the rows stand in.
    if (chosen == 1) return firstChosen() == rows[i].vehicle;
    const long at = shownRowOf(rows[i].vehicle);
    return at >= 0 && ListView1->IsSelected(static_cast<int>(at));
}

const TVX_Vehicle* TTVXD_VehicleList::firstChosen() const {
    const int row = ListView1->Selected();
    return row >= 0 && static_cast<std::size_t>(row) < shown.size() ? shown[row] : nullptr;
}

bool TTVXD_VehicleList::shownBefore(const TVX_Vehicle& a, const TVX_Vehicle& b) const {
    const int n = maxShownAxles, mode = radioTimestampSort->ItemIndex();
    for (const auto& [column, descending] :
         {std::pair{sortColumn, sortDescending}, std::pair{secondSortColumn, secondSortDescending}}) {
        if (constantKey(column, n)) continue;
        if (isTextColumn(column, n)) {
            const int c = textKey(a, column).compare(textKey(b, column));
            if (c != 0) return descending ? c > 0 : c < 0;
            continue;
        }
        double ka = numericKey(a, column, mode, n), kb = numericKey(b, column, mode, n);
        if (descending) ka = -ka, kb = -kb;
        if (ka < kb) return true;
        if (kb < ka) return false;
    }
    return a.key() < b.key();
}

long TTVXD_VehicleList::shownRowOf(const TVX_Vehicle* vehicle) const { return shownRowsOf({vehicle}).front(); }

std::vector<long> TTVXD_VehicleList::shownRowsOf(const std::vector<const TVX_Vehicle*>& vehicles) const {
    std::vector<long> at(vehicles.size(), -1);
    if (vehicles.empty() || shown.empty()) return at;
    std::vector<std::size_t> missed;
    if (fewToSearch(vehicles.size(), shown.size())) {
        for (std::size_t k = 0; k < vehicles.size(); ++k) {
            const TVX_Vehicle& vehicle = *vehicles[k];
            const std::size_t i = shown.partition_point([&](const TVX_Vehicle* v) { return shownBefore(*v, vehicle); });
            if (i < shown.size() && shown[i] == &vehicle)
                at[k] = static_cast<long>(i);
            else
                missed.push_back(k);
        }
    } else {
        missed.resize(vehicles.size());
        std::iota(missed.begin(), missed.end(), std::size_t{0});
    }
    // The rows stand in no order of their keys as they are now (a filter
    // left them in key order, a vehicle changed since the last sort, or
    // sorting is off), or there are many to find: looked through once.  A
    // loaded vehicle is known by its place in the storage, one put in by a
    // replacement (they are few) by a hash table.
    if (missed.empty()) return at;
    std::vector<uint32_t> loadedAsked;
    std::unordered_map<const TVX_Vehicle*, std::size_t> putInAsked;
    const auto placeOf = [&](const TVX_Vehicle* v) {
        return v >= storage.data() && v < storage.data() + storage.size() ? static_cast<std::size_t>(v - storage.data())
                                                                         : storage.size();
    };
    // Each vehicle's first asking, counted from 1.
    for (const std::size_t k : missed) {
        const std::size_t place = placeOf(vehicles[k]);
        if (place == storage.size()) {
            putInAsked.emplace(vehicles[k], k);
            continue;
        }
        if (loadedAsked.empty()) loadedAsked.assign(storage.size(), 0);
        if (loadedAsked[place] == 0) loadedAsked[place] = static_cast<uint32_t>(k + 1);
    }
    const auto askedFirst = [&](const TVX_Vehicle* v) -> long {
        const std::size_t place = placeOf(v);
        if (place < storage.size()) return loadedAsked.empty() ? -1 : static_cast<long>(loadedAsked[place]) - 1;
        const auto it = putInAsked.find(v);
        return it == putInAsked.end() ? -1 : static_cast<long>(it->second);
    };
    std::size_t left = missed.size();
    shown.for_from(0, [&](std::size_t i, const TVX_Vehicle* v) {
        if (const long k = askedFirst(v); k >= 0 && at[static_cast<std::size_t>(k)] < 0) {
            at[static_cast<std::size_t>(k)] = static_cast<long>(i);
            --left;
        }
        return left > 0;
    });
    // A vehicle asked for twice has the row of its first asking.
    for (const std::size_t k : missed)
        if (at[k] < 0)
            if (const long first = askedFirst(vehicles[k]); first >= 0) at[k] = at[static_cast<std::size_t>(first)];
    return at;
}

std::vector<const TVX_Vehicle*> TTVXD_VehicleList::unshow(const std::vector<const TVX_Vehicle*>& vehicles) {
    std::vector<std::size_t> at;
    for (const TVX_Vehicle* v : vehicles)
        if (const long row = shownRowOf(v); row >= 0) at.push_back(static_cast<std::size_t>(row));
    // From the last, so that the rows found stay where they were found.
    std::sort(at.begin(), at.end(), std::greater<>());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    std::vector<const TVX_Vehicle*> chosen;
    for (const std::size_t row : at) {
        if (ListView1->IsSelected(static_cast<int>(row))) chosen.push_back(shown[row]);
        shown.erase(row);
        ListView1->RowsRemoved(static_cast<int>(row), 1);
    }
    return chosen;
}

void TTVXD_VehicleList::showInOrder(TVX_Vehicle* vehicle, bool chosen) {
    const std::size_t at = shown.partition_point([&](const TVX_Vehicle* v) { return shownBefore(*v, *vehicle); });
    shown.insert(at, vehicle);
    ListView1->RowsInserted(static_cast<int>(at), 1, chosen);
}

std::vector<std::size_t> TTVXD_VehicleList::rowsOfEvents(const TVX_Event& event, const std::set<Timestamp>& extra) {
    // The set holds one time a millisecond, as the index finds them.
    std::set<Timestamp> times(extra);
    times.insert(event.timestamp());
    std::vector<std::size_t> found;
    for (const Timestamp& time : times)
        byEvent.forEvent(time, [&](const TVX_Vehicle* v) {
            if (const std::size_t i = rowOf(v); i < rows.size()) found.push_back(i);
        });
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

bool TTVXD_VehicleList::eventIndexHoldsTheRows() const {
    std::vector<const TVX_Vehicle*> listed;
    listed.reserve(rows.size());
    rows.for_each([&](std::size_t, const Row& row) { listed.push_back(row.vehicle); });
    return byEvent.holdsExactly(listed);
}

namespace {

// The listed vehicle a re-weighed one stands for: the one of its time (and
// lane, when two share the millisecond), else the nearest of its lane within
// a moved first axle's reach. `near` takes any lane: the nearest vehicle of
// the event knows the temperature at that time.
constexpr int64_t kFirstAxleReachMs = 2000;

struct ListedCounterparts {
    const TVX_Vehicle* own = nullptr;
    const TVX_Vehicle* near = nullptr;
};

ListedCounterparts listedCounterparts(const TVX_Vehicle& weighed, const std::vector<const TVX_Vehicle*>& listed) {
    ListedCounterparts found;
    const int64_t key = weighed.ts.msec_key();
    int64_t ownRank = INT64_MAX, nearGap = INT64_MAX;
    for (const TVX_Vehicle* v : listed) {
        const int64_t gap = std::llabs(v->ts.msec_key() - key);
        if (gap < nearGap) nearGap = gap, found.near = v;
        if (gap != 0 && (v->lane != weighed.lane || gap > kFirstAxleReachMs)) continue;
        // Same time: the same lane wins over another.
        const int64_t rank = gap == 0 ? (v->lane == weighed.lane ? 0 : 1) : 2 * gap;
        if (rank < ownRank) ownRank = rank, found.own = v;
    }
    return found;
}

}  // namespace

TVX_Vehicle TTVXD_VehicleList::replacedCopy(const TVX_Vehicle& weighed, const TVX_Event& event,
                                            const TVX_Vehicle* own, const TVX_Vehicle* near) const {
    TVX_Vehicle v(weighed);
    // What the cores cannot know from the event alone, kept from the listed
    // vehicle where they left it empty: the temperature of an event without
    // a temperature channel (from the nearest vehicle, it is the hour's),
    // and the vehicle's own automatic calibration and amplification
    // factors, strip values and extra lines.
    const TVX_Vehicle* warm = own ? own : near;
    if (v.T <= -273.0f && warm && warm->T > -273.0f) {
        v.T = warm->T;
        v.temps = warm->temps;
        v.Tidx = warm->Tidx;
    }
    if (own) {
        if (v.acf == 0) v.acf = own->acf;
        if (v.daf == 0) v.daf = own->daf;
        if (v.strips.empty()) v.strips = own->strips;
        if (v.extra_lines.empty()) v.extra_lines = own->extra_lines;
    }
    v.trace = event.stage_trace;
    v.change_state = 1;
    v.opapp = "D";
    // The event's own time: its vehicles' copies may carry another (written
    // elsewhere, or already in the stored form), and the next replacement
    // finds these rows by it.
    v.event_ts = encrypt_timestamp(event.timestamp());
    v.group_weights();
    return v;
}

bool TTVXD_VehicleList::replaceVehicles(const TVX_Event& event, const std::set<Timestamp>& extra) {
    // Refused as a call already running is: nothing moved.
    if (dataHold && dataHold->refuses("TTVXD_VehicleList::replaceVehicles()")) return true;
    bool inPlace = true;
    {
        RecursionCounter depth(&replaceDepth);
        if (depth.reentered()) return true;
        clearedInReplacement = false;
        inPlace = replaceRows(event, extra);
    }
    // The event may be gone by now: only the list's own state is read.
    if (std::exchange(clearedInReplacement, false) && ListView1->SelCount() == 0 && OnSelectionCleared)
        OnSelectionCleared(this);
    return inPlace;
}

bool TTVXD_VehicleList::replaceRows(const TVX_Event& event, const std::set<Timestamp>& extra) {
    // The selected vehicle stays selected and in view, whether its row moves
    // or is replaced: the engineer is working on it.
    std::optional<Timestamp> t;
    if (ListView1->SelCount() == 1) t = shown[ListView1->Selected()]->ts;
    // Where the rows are taken out of the shown order and put back, the
    // view's selection moves with them; only a sort of every row takes the
    // choice by keys, so that an edit with a year chosen does not walk it.
    const int focusRow = ListView1->ItemFocused();
    const TVX_Vehicle* focused =
        focusRow >= 0 && static_cast<std::size_t>(focusRow) < shown.size() ? shown[focusRow] : nullptr;

    const std::vector<std::size_t> own = rowsOfEvents(event, extra);
    // A vehicle of the event may be listed under another event time (frames
    // joined in the view, a file of the other stage): by its time and lane
    // it is the same vehicle, and its row gives way like the event's own.
    std::vector<std::size_t> removed = own;
    for (const TVX_Vehicle& w : event.weighed_vehicles)
        if (listedVehicle(w.key())) removed.push_back(rowFrom(w.key()));
    std::sort(removed.begin(), removed.end());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    const bool stray = removed.size() != own.size();
    // In place only where every key, time and lane, stays: a vehicle that
    // leaves its key is removed, and recorded as such, like any other.
    std::vector<TVX_Vehicle_Key> oldKeys, newKeys;
    for (const std::size_t i : own) oldKeys.push_back(rows[i].vehicle->key());
    for (const TVX_Vehicle& w : event.weighed_vehicles) newKeys.push_back(w.key());
    for (auto* keys : {&oldKeys, &newKeys}) std::sort(keys->begin(), keys->end());
    const bool inPlace = std::adjacent_find(newKeys.begin(), newKeys.end()) == newKeys.end() && oldKeys == newKeys &&
                         extra.empty() && !stray;
    if (inPlace) {
        const int n = maxShownAxles, mode = radioTimestampSort->ItemIndex();
        // Where no sort key of a row changed, no row moves; where one did,
        // only that row is taken out of the shown order and put back.
        const auto keysDiffer = [&](const TVX_Vehicle& a, const TVX_Vehicle& b) {
            for (const int c : {sortColumn, secondSortColumn}) {
                if (constantKey(c, n)) continue;
                if (isTextColumn(c, n) ? textKey(a, c) != textKey(b, c)
                                       : !(numericKey(a, c, mode, n) == numericKey(b, c, mode, n)))
                    return true;
            }
            return false;
        };
        // Every new copy first: a vehicle without its counterpart changes none.
        std::vector<TVX_Vehicle> copies;
        for (const std::size_t i : own) {
            const TVX_Vehicle& v = *rows[i].vehicle;
            const TVX_Vehicle* match = nullptr;
            for (const TVX_Vehicle& w : event.weighed_vehicles)
                if (w.key() == v.key()) match = &w;
            if (!match) {
                ui::ShowMessage("Could not replace vehicles in-place! Vehicle list might not be consistent.");
                ListView1->Repaint();
                return true;
            }
            copies.push_back(replacedCopy(*match, event, &v, &v));
        }
        std::vector<TVX_Vehicle*> moved;
        for (std::size_t k = 0; k < own.size(); ++k) {
            const Row& row = rows[own[k]];
            if (row.shown && keysDiffer(*row.vehicle, copies[k])) moved.push_back(row.vehicle);
        }
        // Rows moved in a list that stands in its sort order are taken out
        // and put back in their places; otherwise every row is sorted.
        const bool sortMoved = autoSort && !moved.empty() && !orderStale && sortedBy == sortState();
        const bool sortAll = autoSort && !moved.empty() && !sortMoved;
        const std::vector<TVX_Vehicle_Key> kept = sortAll ? selectionKeys() : std::vector<TVX_Vehicle_Key>{};
        std::vector<const TVX_Vehicle*> movedChosen;
        if (sortMoved) movedChosen = unshow({moved.begin(), moved.end()});
        if (!autoSort && !moved.empty()) orderStale = true;
        for (std::size_t k = 0; k < own.size(); ++k) {
            Row& row = rows[own[k]];
            // A row the filter would now show or hide stays as it is until
            // the rows are filtered again.
            if (applied && passes(*applied, copies[k], static_cast<float>(rcsShare(copies[k]) / rcsReference)) != row.shown)
                filterStale = true;
            byEvent.erase(row.vehicle);
            *row.vehicle = std::move(copies[k]);
            byEvent.insert(row.vehicle);
            const float share = rcsShare(*row.vehicle);
            rcsSum += static_cast<double>(share) - row.share;
            row.share = share;
            row.gvw = gvwKey(*row.vehicle);
        }
        scaleRcs();
        if (sortMoved) {
            for (TVX_Vehicle* v : moved)
                showInOrder(v, std::find(movedChosen.begin(), movedChosen.end(), v) != movedChosen.end());
            finishShifted(t, focused);
        } else if (sortAll) {
            sortVehicles(t.value_or(Timestamp(0, 0)), keepSelected);
            reselectQuietly(kept);
        } else {
            finishUnmoved(autoSort);
        }
    } else {
        std::vector<TVX_Vehicle*> listed;
        std::vector<const TVX_Vehicle*> wereShown;
        for (const std::size_t i : removed) {
            listed.push_back(rows[i].vehicle);
            if (rows[i].shown) wereShown.push_back(rows[i].vehicle);
        }
        // The chosen vehicles among those replaced, each followed to the one
        // that replaces it, as the selected one is below.
        std::vector<const TVX_Vehicle*> chosen;
        {
            const std::vector<long> at = shownRowsOf(wereShown);
            for (std::size_t k = 0; k < at.size(); ++k)
                if (at[k] >= 0 && ListView1->IsSelected(static_cast<int>(at[k]))) chosen.push_back(wereShown[k]);
        }
        // The selected vehicle is followed to the vehicle that replaces it,
        // also when its first axle, and so its time, moved.
        const TVX_Vehicle* selected = t ? shown[ListView1->Selected()] : nullptr;
        std::optional<Timestamp> successor;
        std::vector<std::size_t> keptAt(chosen.size(), SIZE_MAX);
        std::vector<std::unique_ptr<TVX_Vehicle>> fresh;
        fresh.reserve(event.weighed_vehicles.size());
        const std::vector<const TVX_Vehicle*> counterpartsOf(listed.begin(), listed.end());
        for (const TVX_Vehicle& w : event.weighed_vehicles) {
            const ListedCounterparts counterparts = listedCounterparts(w, counterpartsOf);
            if (selected && counterparts.own == selected &&
                (!successor || same_millisecond(w.ts, selected->ts)))
                successor = w.ts;
            for (std::size_t j = 0; j < chosen.size(); ++j)
                if (counterparts.own == chosen[j] &&
                    (keptAt[j] == SIZE_MAX || same_millisecond(w.ts, chosen[j]->ts)))
                    keptAt[j] = fresh.size();
            fresh.push_back(
                std::make_unique<TVX_Vehicle>(replacedCopy(w, event, counterparts.own, counterparts.near)));
        }
        if (successor) t = successor;
        // What leaves the list for good, as it stood; a time and lane put
        // back is listed again.
        std::map<TVX_Vehicle_Key, TVX_Vehicle> gone = removedRows;
        for (const TVX_Vehicle* v : listed) gone.insert_or_assign(v->key(), *v);
        for (const auto& v : fresh) gone.erase(v->key());
        // The date boxes list the days the rows will span, the chosen ones
        // kept, before the rows are filtered by them.
        {
            std::size_t first = 0, last = rows.size();
            for (auto r = removed.begin(); r != removed.end() && *r == first; ++r) ++first;
            for (auto r = removed.rbegin(); r != removed.rend() && last > 0 && *r == last - 1; ++r) --last;
            std::optional<Timestamp> from, to;
            if (first < last) from = rows[first].vehicle->ts, to = rows[last - 1].vehicle->ts;
            for (const auto& v : fresh) {
                if (!from || v->ts < *from) from = v->ts;
                if (!to || *to < v->ts) to = v->ts;
            }
            if (from)
                refillDateBoxes(from->date("-"), to->date("-"));
            else
                for (auto* box : {dtGT, dtLT}) box->ClearItems();
        }
        std::vector<Row> freshRows;
        std::vector<TVX_Vehicle*> freshVehicles;
        for (const auto& v : fresh) {
            freshRows.push_back({v.get(), rcsShare(*v), gvwKey(*v), false});
            freshVehicles.push_back(v.get());
        }
        // The successors of the chosen ones are chosen in their stead, the
        // focused one's taking the focus.
        std::vector<bool> freshChosen(fresh.size(), false);
        const TVX_Vehicle* focusTo = nullptr;
        for (std::size_t j = 0; j < chosen.size(); ++j) {
            if (keptAt[j] == SIZE_MAX) continue;
            freshChosen[keptAt[j]] = true;
            if (chosen[j] == focused) focusTo = freshVehicles[keptAt[j]];
        }
        // Where every row is shown anew the choice goes by keys, taken from
        // the rows as they stand then: the focused vehicle (or its
        // successor) first, as reselectQuietly focuses the first.
        std::vector<TVX_Vehicle_Key> kept;
        const auto takeKept = [&] {
            if (focusTo) kept.push_back(focusTo->key());
            for (const TVX_Vehicle* v : selectedInOrder())
                if (std::find(chosen.begin(), chosen.end(), v) == chosen.end()) kept.push_back(v->key());
            for (std::size_t k = 0; k < freshVehicles.size(); ++k)
                if (freshChosen[k] && freshVehicles[k] != focusTo) kept.push_back(freshVehicles[k]->key());
        };
        // Room to mark loaded vehicles replaced, before anything changes.
        if (replaced.size() != storage.size()) replaced.resize(storage.size(), false);
        // The rows are filtered by the boxes and sorted again.  Where the
        // shown rows stand filtered by the same bounds and in the same sort,
        // and no vehicle changed since in a way that moves or hides its row,
        // that holds for every row but the new ones: only those are.
        const Bounds bounds = readBounds();
        bool incremental = !filterStale && !orderStale && applied && *applied == bounds && sortedBy == sortState();
        try {
            for (auto& v : fresh) {
                TVX_Vehicle* at = v.get();
                putIn.emplace(at, std::move(v));
            }
            // The removed rows leave the shown order while their keys stand.
            if (incremental) unshow(wereShown);
            for (auto i = removed.rbegin(); i != removed.rend(); ++i) {
                rcsSum -= rows[*i].share;
                byEvent.erase(rows[*i].vehicle);
                rows.erase(*i);
            }
            for (const Row& row : freshRows) {
                rows.insert(rowFrom(row.vehicle->key()), row);
                byEvent.insert(row.vehicle);
                rcsSum += row.share;
            }
            scaleRcs();
            // An RCS bound reads scaled values, which a new reference
            // changes for every row.
            if (bounds.rcs.min || bounds.rcs.max) incremental = incremental && rcsReference == appliedReference;
            if (incremental) {
                for (std::size_t k = 0; k < freshVehicles.size(); ++k) {
                    TVX_Vehicle* v = freshVehicles[k];
                    Row& row = rows[rowOf(v)];
                    row.shown = passes(bounds, *v, scaledRcs(row));
                    if (row.shown) showInOrder(v, freshChosen[k]);
                }
            } else {
                takeKept();
                // The selection's rows move: it is made anew below.
                setRowCount(0);
                applied = std::make_unique<Bounds>(bounds);
                filterBy(applied.get());
            }
        } catch (...) {
            setRowCount(0);
            // Back to the vehicles as they were: none was marked replaced yet.
            for (TVX_Vehicle* v : freshVehicles) putIn.erase(v);
            rebuildRows();
            applied.reset();
            orderStale = true;
            // The traffic graph points into the vehicles.
            if (OnVehiclesChanged) OnVehiclesChanged(this);
            throw;
        }
        for (TVX_Vehicle* v : listed) {
            if (const auto at = putIn.find(v); at != putIn.end()) {
                putIn.erase(at);
            } else {
                // Emptied, which gives its axles' memory back and leaves a
                // pointer kept past the replacement reading no vehicle at all
                // rather than the one as it was.
                *v = TVX_Vehicle();
                replaced[static_cast<std::size_t>(v - storage.data())] = true;
            }
        }
        listed.clear();
        removedRows.swap(gone);
        setRowCount(shown.size());
        fitFixedColumnWidths();
        fitAppColumn({freshVehicles.begin(), freshVehicles.end()});
        if (incremental)
            finishShifted(t, focusTo);
        else
            sortVehicles(t.value_or(Timestamp(0, 0)), keepSelected);
        if (OnVehiclesChanged) OnVehiclesChanged(this);
        if (!incremental) reselectQuietly(kept);
    }
    return inPlace;
}

void TTVXD_VehicleList::finishShifted(const std::optional<Timestamp>& one, const TVX_Vehicle* focusTo) {
    shownAhead = false;
    ListView1->DataChanged();
    int focus = ListView1->ItemFocused();
    if (focus < 0 || !ListView1->IsSelected(focus)) {
        const long followed = focusTo ? shownRowOf(focusTo) : -1;
        focus = followed >= 0 && ListView1->IsSelected(static_cast<int>(followed)) ? static_cast<int>(followed)
                                                                                  : ListView1->Selected();
    }
    if (focus < 0) return;
    ListView1->EnsureVisible(focus);
    ListView1->SetItemFocused(focus);
    if (ListView1->SelCount() != 1 || !OnVehicleSelect) return;
    if (one && isSet(*one) && !keepSelected) {
        ui::TListItem item;
        item.Index = ListView1->Selected();
        ListView1SelectItem(ListView1, &item, true);
    } else {
        reportChoice(*shown[ListView1->Selected()]);
    }
}

void TTVXD_VehicleList::finishUnmoved(bool report) {
    ListView1->DataChanged();
    if (ListView1->SelCount() == 0) return;
    const int focused = ListView1->ItemFocused();
    ListView1->EnsureVisible(ListView1->IsSelected(focused) ? focused : ListView1->Selected());
    if (!report || ListView1->SelCount() != 1) return;
    shownAhead = false;
    ui::TListItem item;
    item.Index = ListView1->Selected();
    ListView1SelectItem(ListView1, &item, true);
}


std::vector<TVX_Vehicle> TTVXD_VehicleList::removedVehicles() const {
    std::vector<TVX_Vehicle> out;
    out.reserve(removedRows.size());
    for (const auto& [key, vehicle] : removedRows) {
        out.push_back(vehicle);
        out.back().flags |= TVX_Vehicle::FLAG_DISREGARD | TVX_Vehicle::FLAG_REMOVED;
    }
    return out;
}
