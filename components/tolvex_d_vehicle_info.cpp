#include "components/tolvex_d_vehicle_info.h"

#include "components/Logger.h"
#include "platform/ui/ui_application.h"
#include "tvx/store/tvx_fs.h"
#include "utils/convert.h"
#include "utils/parseline.h"

#include <QGridLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <set>
#include <utility>

namespace {

// kN to tonnes, as every weight of the panel is shown.
constexpr double kInfoTonnesPerKiloNewton = 0.10193679918450560136;

constexpr int kTextHeight = 53;
constexpr int kInfoHeight = 41;
constexpr int kRowHeight = 16;
constexpr int kValueWidth = 38;

std::string Tonnes(float kiloNewton) {
    return Convert::float2str_f(static_cast<float>(kiloNewton * kInfoTonnesPerKiloNewton), 2);
}

QLabel* StaticText(QWidget* parent, const char* caption, Qt::Alignment align, bool valueField) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setAlignment(align | Qt::AlignVCenter);
    if (valueField) {
        label->setAutoFillBackground(true);
        QPalette p = label->palette();
        p.setColor(QPalette::Window, p.color(QPalette::Base));
        label->setPalette(p);
    }
    return label;
}

void SetFontColor(QLabel* label, ui::TColor color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ui::ToQColor(color));
    label->setPalette(p);
}

// The axle strip's labels: 8 points whatever the drawing's scale, so that
// a shrunk drawing keeps readable numbers; smaller only where axles stand
// too close for them, down to kSmallestLabelPoints.
constexpr int kLabelPoints = 8;
constexpr int kSmallestLabelPoints = 6;

ui::TFont AxleLabelFont(int points = kLabelPoints) {
    ui::TFont font;
    font.Name = "Tahoma";
    font.SetSize(points);
    return font;
}

struct LabelPlace {
    int left = 0;
    int row = 0;  // 0 nearest the axle line
};

// Places labels of `widths`, in drawing order, each centred on its axle at
// `centres` where it can: in the row where it stands nearest that, clear
// of the label before it there by `gap`, moved right no further than it
// still stands over its axle, within [0, room).  With `force` a label that
// finds no such place goes into the row ending leftmost; otherwise the
// result is then empty.
std::vector<LabelPlace> PlaceAxleLabels(const std::vector<int>& widths, const std::vector<float>& centres,
                                        int rows, int room, int gap, bool force) {
    std::vector<int> ends(static_cast<std::size_t>(std::max(rows, 1)), std::numeric_limits<int>::min() / 2);
    std::vector<LabelPlace> placed;
    for (std::size_t k = 0; k < widths.size(); ++k) {
        const int width = widths[k];
        const int centre = static_cast<int>(centres[k]);
        const int wanted = std::clamp(centre - width / 2, 0, std::max(0, room - width));
        LabelPlace best{0, -1};
        for (int row = 0; row < static_cast<int>(ends.size()); ++row) {
            const int left = std::max(wanted, ends[row] + gap);
            if (left > centre || left + width > room) continue;
            if (best.row < 0 || left < best.left) best = {left, row};
        }
        if (best.row < 0) {
            if (!force) return {};
            const auto row = std::min_element(ends.begin(), ends.end()) - ends.begin();
            best = {std::min(std::max(wanted, ends[row] + gap), std::max(0, room - width)), static_cast<int>(row)};
        }
        ends[best.row] = best.left + width;
        placed.push_back(best);
    }
    return placed;
}

// The pixel as 0x00RRGGBB, so opaque pictures compare by colour alone.
inline std::uint32_t Rgb(const QImage& image, int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x] & 0x00FFFFFFu;
}

}  // namespace

void TVehicleInfoImage::Show(const ui::TBitmap& picture) {
    Picture.Assign(picture);
    update();
}

void TVehicleInfoImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (!Picture.Empty()) painter.drawImage(0, 0, Picture.Image());
}

TTVXD_VehicleInfo::TTVXD_VehicleInfo(QWidget* owner) : QFrame(owner) {
    resize(198, 240);
    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);

    panelText = new QFrame(Panel1);
    panelText->setAutoFillBackground(true);
    {
        QPalette p = panelText->palette();
        p.setColor(QPalette::Window, p.color(QPalette::Base));
        panelText->setPalette(p);
    }
    // Captions and values take the width their texts need in the font at
    // hand, so that none is cut; the frame keeps room for them (keepTextWhole).
    auto* grid = new QGridLayout(panelText);
    grid->setContentsMargins(2, 2, 2, 0);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(0);
    // The value fields take what width the panel has beyond the texts, so
    // that the two pairs of columns share it whole: in a maximised window
    // everything stood in the panel's left 200 pixels.
    for (const int column : {1, 3}) grid->setColumnStretch(column, 1);
    const Qt::Alignment right = Qt::AlignRight, centre = Qt::AlignHCenter;
    const struct {
        QLabel*& caption;
        QLabel*& value;
        const char* text;
    } fields[] = {{lblLane, edtLane, "lane:"},  {lblGVW, edtGVW, "GVW [t]:"},  {lblSpeed, edtSpeed, "v [km/h]:"},
                  {lblCls, edtCls, "subclass:"}, {lblSumA, edtSumA, "ΣA [m]:"}, {lblGrp, edtGrp, "groups:"}};
    for (int i = 0; i < 6; ++i) {
        fields[i].caption = StaticText(panelText, fields[i].text, right, false);
        fields[i].value = StaticText(panelText, "", centre, true);
        grid->addWidget(fields[i].caption, i / 2, i % 2 * 2);
        grid->addWidget(fields[i].value, i / 2, i % 2 * 2 + 1);
    }
    // A minimum set on the labels themselves would override their texts' width.
    for (const int column : {1, 3}) grid->setColumnMinimumWidth(column, kValueWidth);
    for (const int row : {0, 1, 2}) grid->setRowMinimumHeight(row, kRowHeight);
    grid->setRowStretch(3, 1);

    panelInfo = new QFrame(Panel1);
    imgInfo = new TVehicleInfoImage(panelInfo);
    panelVehicle = new QFrame(Panel1);
    imgVehicle = new TVehicleInfoImage(panelVehicle);
    keepTextWhole();
    alignControls();
}

TTVXD_VehicleInfo::~TTVXD_VehicleInfo() { clearImages(); }

void TTVXD_VehicleInfo::alignControls() {
    Panel1->setGeometry(rect());
    const QRect client = Panel1->contentsRect();
    const int w = client.width();
    int bottom = client.bottom() + 1;
    const int textHeight = std::max(kTextHeight, panelText->layout()->minimumSize().height());
    panelText->setGeometry(client.left(), bottom - textHeight, w, textHeight);
    bottom -= textHeight;
    // Two rows of loads above the axle line and two of spacings below it.
    ui::TCanvas measure(nullptr);
    measure.Font = AxleLabelFont();
    const int infoHeight = std::max(kInfoHeight, 4 * measure.TextHeight("0") + 10);
    panelInfo->setGeometry(client.left(), bottom - infoHeight, w, infoHeight);
    bottom -= infoHeight;
    panelVehicle->setGeometry(client.left(), client.top(), w, std::max(0, bottom - client.top()));
    imgInfo->setGeometry(panelInfo->rect());
    imgVehicle->setGeometry(panelVehicle->rect());
}

void TTVXD_VehicleInfo::keepTextWhole() {
    // Only ever raised: a panel that narrowed again with each shorter group
    // string would move the splitter bar from vehicle to vehicle.
    const int need = panelText->layout()->minimumSize().width() + 2 * Panel1->frameWidth();
    if (minimumWidth() < need) setMinimumWidth(need);
}

void TTVXD_VehicleInfo::showEvent(QShowEvent* event) {
    // A splitter sets its panes' drag minimum when they are added, below what the text needs.
    keepTextWhole();
    QFrame::showEvent(event);
}

void TTVXD_VehicleInfo::resizeEvent(QResizeEvent*) {
    alignControls();
    ui::Guarded([this] { FrameResize(this); });
}

void TTVXD_VehicleInfo::setVehicleClasses(const TVX_Vehicle_Classes& vehicleClasses) {
    classes.reset(static_cast<TVX_Vehicle_Classes*>(vehicleClasses.clone()));
}

void TTVXD_VehicleInfo::clearImages() {
    images.clear();
    maxWidth = 1;
    maxHeight = 1;
}

std::vector<unsigned> TTVXD_VehicleInfo::wheelPositions(const ui::TBitmap& bitmap,
                                                        ui::TColor background) {
    std::vector<unsigned> positions;
    const QImage& image = bitmap.Image();
    if (image.width() <= 0 || image.height() <= 0) return positions;
    const std::uint32_t bg = ui::ToQRgb(background) & 0x00FFFFFFu;
    const int y = image.height() - 1;
    int first = -1;
    for (int x = 0; x <= image.width(); ++x) {
        const bool wheel = x < image.width() && Rgb(image, x, y) != bg;
        if (wheel && first < 0) first = x;
        if (!wheel && first >= 0) {
            positions.push_back(static_cast<unsigned>((first + x) * 0.5));  // last + 1 = x
            first = -1;
        }
    }
    return positions;
}

void TTVXD_VehicleInfo::storePicture(unsigned cls, const ui::TGraphic& picture) {
    auto full = std::make_unique<ui::TBitmap>();
    full->Assign(picture);
    const QImage& image = full->Image();
    const int width = image.width(), height = image.height();
    if (width <= 0 || height <= 0) return;
    const std::uint32_t bg = Rgb(image, width - 1, height - 1);
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (Rgb(image, x, y) != bg) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (!(left < right && top < bottom)) return;
    if (left != 0 || top != 0 || right != width - 1 || bottom != height - 1) {
        auto cropped = std::make_unique<ui::TBitmap>();
        cropped->Assign(image.copy(left, top, right - left + 1, bottom - top + 1));
        full = std::move(cropped);
    }
    wheels[cls] = wheelPositions(*full, ui::FromQRgb(bg));
    maxWidth = std::max(maxWidth, full->Width());
    maxHeight = std::max(maxHeight, full->Height());
    images[cls] = std::move(full);
}

void TTVXD_VehicleInfo::loadImages(const std::string& dir) {
    clearImages();
    std::vector<std::string> subdirs;
    std::vector<Filename_Stat_Pair> files;
    TVX_FS(true).scan_dir(dir, false, subdirs, files);
    for (const auto& file : files) {
        const std::string& name = file.first;
        if (!Convert::match(Convert::lowercase(name), ".png$")) continue;
        // Picture sets are edited by hand: one stray file must not cost the
        // other classes their pictures, nor the site its opening.
        try {
            const ParseLine fields(Convert::strip_extension(name), ",", 0, true, false, false);
            std::vector<unsigned> numbers;
            for (unsigned i = 0; i < fields.size(); ++i) numbers.push_back(fields.getUnsigned(i));
            ui::TPngImage picture;
            picture.LoadFromFile(dir + "/" + name);
            for (const unsigned cls : numbers) storePicture(cls, picture);
        } catch (const std::exception& e) {
            LogError("TTVXD_VehicleInfo::loadImages", "Class picture '" + name + "' skipped: " + e.what(), 1,
                     false, "DEFAULT");
        }
    }
}

void TTVXD_VehicleInfo::setVehicle(const TVX_Vehicle& v) {
    vehicle = v;

    SetFontColor(edtGVW, (vehicle.flags & TVX_Vehicle::FLAG_GVW_OVERLOAD) ? ui::clRed : ui::clWindowText);
    edtGVW->setText(QString::fromStdString(Tonnes(vehicle.gvw())));
    edtLane->setText(QString::fromStdString(Convert::unsigned2str(static_cast<unsigned>(vehicle.lane + 1))));
    edtSpeed->setText(QString::fromStdString(Convert::float2str_f(std::abs(vehicle.velocity()) * 3.6f, 1)));
    edtCls->setText(QString::fromStdString(Convert::unsigned2str(vehicle.subclass)));
    // A long group string widens its column, and the frame with it.
    edtGrp->setText(QString::fromStdString(vehicle.axle_groups));
    float sumA = 0;
    for (const float a : vehicle.spacings) sumA += a;
    edtSumA->setText(QString::fromStdString(Convert::float2str_f(sumA, 2)));
    keepTextWhole();

    const int Wv = imgVehicle->width(), Hv = imgVehicle->height();
    const int Wi = imgInfo->width(), Hi = imgInfo->height();
    ui::TBitmap V(Wv, Hv), I(Wi, Hi);

    // The drawing takes the room it is given, in its proportions; one scale
    // for every class, from the largest picture.
    const float fx = static_cast<float>(Wv) / static_cast<float>(maxWidth);
    const float fy = static_cast<float>(Hv) / static_cast<float>(maxHeight);
    const float scale = std::min(fx, fy);
    labelBoxes.clear();

    const auto picture = images.find(vehicle.subclass);
    if (picture == images.end()) {
        const std::string text = "No image for this class";
        const ui::TSize extent = V.Canvas().TextExtent(text);
        V.Canvas().TextOut(Wv / 2 - extent.cx / 2, Hv / 2 - extent.cy, text);
        imgVehicle->Show(V);
        imgInfo->Show(I);
        return;
    }
    const ui::TBitmap& P = *picture->second;
    const int pw = P.Width(), ph = P.Height();
    if (scale == 1.0f)
        V.Canvas().Draw(Wv / 2 - pw / 2, Hv - ph, P);
    else
        V.Canvas().StretchDraw(ui::Rect(static_cast<int>(Wv / 2 - pw * scale * 0.5f),
                                        static_cast<int>(Hv - ph * scale),
                                        static_cast<int>(pw * scale * 0.5f + Wv / 2), Hv),
                               P);
    imgVehicle->Show(V);

    static const std::vector<unsigned> none;
    const auto found = wheels.find(vehicle.subclass);
    const std::vector<unsigned>& w = found == wheels.end() ? none : found->second;
    ui::TCanvas& c = I.Canvas();
    if (!w.empty() && w.size() == vehicle.axles.size()) {
        c.Pen.Width = 2;
        const float x0 = static_cast<float>(static_cast<int>(Wv / 2 - pw * scale * 0.5f));
        const int y0 = Hi / 2 + 1;
        const auto x = [&](float p) { return static_cast<int>(p * scale + x0); };
        c.MoveTo(x(static_cast<float>(w.front())), y0);
        c.LineTo(x(static_cast<float>(w.back())), y0);
        for (const unsigned p : w) {
            c.MoveTo(x(static_cast<float>(p)), y0 - 3);
            c.LineTo(x(static_cast<float>(p)), y0 + 2);
        }

        std::set<unsigned> overloaded;
        if (classes && classes->contains(vehicle.subclass))
            overloaded = (*classes)[vehicle.subclass].group_sums_over(vehicle.axle_weights());
        std::vector<std::string> loads;
        std::vector<float> loadCentres;
        std::vector<ui::TColor> loadColors;
        for (std::size_t i = 0; i < w.size(); ++i) {
            loads.push_back(Tonnes(vehicle.axles[i].corrected_weight));
            loadCentres.push_back(w[i] * scale + x0);
            loadColors.push_back(overloaded.count(static_cast<unsigned>(i)) ? ui::clRed : ui::clWindowText);
        }
        // A spacing list longer than the wheels allow has nowhere to go.
        std::vector<std::string> spacings;
        std::vector<float> spacingCentres;
        for (std::size_t j = 0; j < vehicle.spacings.size() && j + 1 < w.size(); ++j) {
            spacings.push_back(Convert::float2str_f(vehicle.spacings[j], 2));
            spacingCentres.push_back((w[j] + w[j + 1]) * scale * 0.5f + x0);
        }

        // The labels of a tandem or tridem stand closer than they are wide:
        // a label that would touch its neighbour goes a row further out, or
        // a little to the right while it still stands over its axle.  Where
        // even that leaves no room, all labels are written smaller.
        struct Side {
            const std::vector<std::string>& texts;
            const std::vector<float>& centres;
            bool above;
            std::vector<int> widths;
            std::vector<LabelPlace> places;
        };
        Side sides[] = {{loads, loadCentres, true, {}, {}}, {spacings, spacingCentres, false, {}, {}}};
        int th = 1;
        for (int points = kLabelPoints; points >= kSmallestLabelPoints; --points) {
            c.Font = AxleLabelFont(points);
            th = std::max(1, c.TextHeight("0"));
            bool fits = true;
            for (Side& side : sides) {
                side.widths.clear();
                for (const std::string& text : side.texts) side.widths.push_back(c.TextWidth(text));
                const int rows = side.above ? (y0 - 5) / th : (Hi - y0 - 3) / th;
                side.places =
                    PlaceAxleLabels(side.widths, side.centres, rows, Wi, 4, points == kSmallestLabelPoints);
                fits = fits && side.places.size() == side.texts.size();
            }
            if (fits) break;
        }
        for (const Side& side : sides) {
            for (std::size_t k = 0; k < side.texts.size(); ++k) {
                const LabelPlace& at = side.places[k];
                const int top = side.above ? y0 - 5 - th * (at.row + 1) : y0 + 3 + th * at.row;
                c.Font.Color = side.above ? loadColors[k] : ui::clWindowText;
                c.TextOut(at.left, top, side.texts[k]);
                labelBoxes.emplace_back(at.left, top, side.widths[k], th);
            }
        }
        c.Font.Color = ui::clWindowText;
    } else {
        const std::string text = "Image does not specify " + std::to_string(vehicle.axles.size()) + " axles";
        const ui::TSize extent = c.TextExtent(text);
        c.TextOut(Wi / 2 - extent.cx / 2, Hi / 2 - extent.cy, text);
    }
    imgInfo->Show(I);
}

void TTVXD_VehicleInfo::setAutoScale(const bool& value) {
    if (value == autoScale) return;
    autoScale = value;
    if (!(vehicle == TVX_Vehicle())) setVehicle(TVX_Vehicle(vehicle));
}

void TTVXD_VehicleInfo::clearVehicle() {
    // A default vehicle is what a resize takes for none.
    vehicle = TVX_Vehicle();
    for (QLabel* value : {edtLane, edtGVW, edtSpeed, edtCls, edtSumA, edtGrp}) value->clear();
    labelBoxes.clear();
    imgVehicle->Show(ui::TBitmap(imgVehicle->width(), imgVehicle->height()));
    imgInfo->Show(ui::TBitmap(imgInfo->width(), imgInfo->height()));
}

void TTVXD_VehicleInfo::FrameResize(ui::TObject*) {
    if (!isVisible()) return;
    if (vehicle.lane != TVX_Vehicle().lane)
        setVehicle(TVX_Vehicle(vehicle));
    else if (!imgVehicle->Picture.Empty())
        // Emptied: blank over the whole new size, not the old one.
        clearVehicle();
}
