#include "components/tolvex_d_vehicle_info.h"

#include "components/Logger.h"
#include "support/ui/ui_harness.h"
#include "tvx/store/tvx_conf.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace vehicle_info_test {

namespace {

constexpr QRgb kBackground = 0xFFFFFFFF;  // white
constexpr QRgb kBody = 0xFF204080;
constexpr QRgb kWheel = 0xFF000000;

// A class picture: a body box and wheel runs [first, last] on the row
// just below it, all on a white background with a margin.
QImage Picture(int width, int height, QRect body, const std::vector<std::pair<int, int>>& runs,
               int wheelRow) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(kBackground);
    for (int y = body.top(); y <= body.bottom(); ++y)
        for (int x = body.left(); x <= body.right(); ++x) image.setPixel(x, y, kBody);
    for (const auto& [first, last] : runs)
        for (int x = first; x <= last; ++x) image.setPixel(x, wheelRow, kWheel);
    return image;
}

// A picture whose content fills it: body above, wheels on the bottom row.
QImage FullPicture(int width, int height, const std::vector<std::pair<int, int>>& runs) {
    QImage image = Picture(width, height, QRect(0, 0, width, height - 1), runs, height - 1);
    // The bottom-right pixel is the background.
    image.setPixel(width - 1, height - 1, kBackground);
    return image;
}

TVX_Vehicle VehicleOf(unsigned subclass, const std::vector<float>& loads, const std::vector<float>& spacings) {
    TVX_Vehicle v;
    v.subclass = subclass;
    v.lane = 0;
    for (const float load : loads) v.axles.emplace_back(load, 0.0f);
    v.spacings = spacings;
    return v;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool AllWhite(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) return false;
    return !image.isNull();
}

// The box of pixels differing from white within `area`; empty when none.
QRect Ink(const QImage& image, QRect area, bool (*wanted)(QRgb) = nullptr) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            const bool ink = wanted ? wanted(p) : (p & 0xFFFFFF) != 0xFFFFFF;
            if (ink) box |= QRect(x, y, 1, 1);
        }
    return box;
}

bool Reddish(QRgb p) { return qRed(p) > 150 && qGreen(p) < 100 && qBlue(p) < 100; }

// "[subclass_N]" with three axles and an axle-1 limit of 50 kN.
TVX_Vehicle_Classes ClassesWithAxleLimit(unsigned subclass) {
    TVX_Conf conf;
    conf.object_lines({"[subclass_" + std::to_string(subclass) + "]", "category=1", "number_of_axles=3",
                       "min_axle_distance__m=1,1", "max_axle_distance__m=9,9", "max_axle_weight__kN=1,50"});
    return TVX_Vehicle_Classes(conf);
}

class VehicleInfo : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TTVXD_VehicleInfo info;

    // The picture area's height and the strip's: at least the 41 pixels of
    // the design, more when two rows of labels each side need it.
    int Hv = 0, Hi = 0;

    void SetUp() override {
        // The picture area 192 wide, the strip 190 + 2.
        info.resize(194, 236);
        info.show();
        ui_test::ProcessEvents();
        ASSERT_EQ(info.imgVehicle->width(), 192);
        Hv = info.imgVehicle->height();
        Hi = info.imgInfo->height();
        ASSERT_GE(Hi, 41);
        ASSERT_EQ(Hv + Hi, 140 + 41);
    }

    void Write(const std::string& name, const QImage& image) {
        ASSERT_TRUE(image.save(dir.filePath(QString::fromStdString(name)), "png"));
    }
    void WriteBytes(const std::string& name, const std::string& bytes) {
        std::ofstream(dir.filePath(QString::fromStdString(name)).toStdString(), std::ios::binary) << bytes;
    }
    std::string Dir() const { return dir.path().toStdString(); }
    std::vector<unsigned> Classes() const {
        std::vector<unsigned> keys;
        for (const auto& entry : info.images) keys.push_back(entry.first);
        return keys;
    }
    const QImage& Shown() const { return info.imgVehicle->Picture.Image(); }
    const QImage& Strip() const { return info.imgInfo->Picture.Image(); }
};

TEST_F(VehicleInfo, PictureFilesAreNamedByClassNumbers) {
    const QImage picture = Picture(40, 20, QRect(2, 2, 30, 10), {{4, 8}, {20, 24}}, 12);
    Write("12,13.png", picture);
    Write("14,,15.png", picture);
    Write("20.PNG", picture);
    Write("readme.txt", picture);
    info.loadImages(Dir());
    EXPECT_EQ(Classes(), (std::vector<unsigned>{12, 13, 14, 15, 20}));
    // Each class holds a bitmap of its own.
    EXPECT_NE(info.images.at(12).get(), info.images.at(13).get());
    // Cropped to (2, 2)-(31, 12): 30 x 11, wheels measured in the crop.
    EXPECT_EQ(info.images.at(12)->Width(), 30);
    EXPECT_EQ(info.images.at(12)->Height(), 11);
    EXPECT_EQ(info.wheels.at(20), (std::vector<unsigned>{4, 20}));  // runs 2-6 and 18-22
    EXPECT_EQ(info.maxWidth, 30);
    EXPECT_EQ(info.maxHeight, 11);

    // Reloading replaces the pictures; wheels stay until overwritten.
    info.clearImages();
    EXPECT_TRUE(info.images.empty());
    EXPECT_EQ(info.maxWidth, 1);
    EXPECT_EQ(info.maxHeight, 1);
    EXPECT_EQ(info.wheels.size(), 5u);
}

TEST_F(VehicleInfo, ContentNarrowerThanTwoByTwoGivesNoPicture) {
    QImage blank(30, 20, QImage::Format_RGB32);
    blank.fill(0xFF00FF00);  // all background, whatever its colour
    Write("1.png", blank);
    Write("2.png", Picture(30, 20, QRect(5, 2, 1, 15), {}, 0));  // one column
    Write("3.png", Picture(30, 20, QRect(5, 2, 10, 1), {}, 0));  // one row
    Write("4.png", Picture(30, 20, QRect(5, 2, 2, 2), {}, 0));   // 2 x 2 is enough
    info.loadImages(Dir());
    EXPECT_EQ(Classes(), (std::vector<unsigned>{4}));
}

TEST_F(VehicleInfo, TransparentAreasCountAsWhite) {
    QImage image(30, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int x = 3; x < 20; ++x)
        for (int y = 4; y < 16; ++y) image.setPixel(x, y, kBody);
    Write("5.png", image);
    info.loadImages(Dir());
    ASSERT_EQ(Classes(), (std::vector<unsigned>{5}));
    EXPECT_EQ(info.images.at(5)->Width(), 17);
    EXPECT_EQ(info.images.at(5)->Height(), 12);
}

TEST(VehicleInfoWheels, OneWheelPerRunAtItsMiddle) {
    struct Case {
        std::vector<std::pair<int, int>> runs;
        std::vector<unsigned> wheels;
    } cases[] = {
        {{{10, 14}}, {12}},
        {{{10, 13}}, {12}},
        {{{7, 7}}, {7}},
        {{{20, 22}, {24, 26}}, {21, 25}},
        {{{0, 2}, {37, 39}}, {1, 38}},  // runs touching both edges
        {{}, {}},
    };
    for (const auto& k : cases) {
        ui::TBitmap bitmap;
        bitmap.Assign(Picture(40, 6, QRect(0, 0, 40, 3), k.runs, 5));
        EXPECT_EQ(TTVXD_VehicleInfo::wheelPositions(bitmap, ui::clWhite), k.wheels);
    }
}

TEST_F(VehicleInfo, BadFilesAreSkippedAndLogged) {
    const std::string log = dir.filePath("errors.log").toStdString();
    LogSetDefaultFileName(log);
    const QImage good = Picture(40, 20, QRect(2, 2, 30, 10), {{4, 8}}, 12);
    // Listed in name order: the bad files come before and after good ones.
    Write("10.png", good);
    WriteBytes("11.png", "not a picture at all");
    Write("12,x.png", good);
    Write("13.png", good);
    Write("logo.png", good);
    info.loadImages(Dir());
    LogSetDefaultFileName("DEFAULT");
    EXPECT_EQ(Classes(), (std::vector<unsigned>{10, 13}));
    const std::string text = ReadFile(log);
    for (const char* name : {"'11.png'", "'12,x.png'", "'logo.png'"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    EXPECT_NE(text.find("[W::TTVXD_VehicleInfo::loadImages]"), std::string::npos) << text;
    EXPECT_EQ(text.find("13.png"), std::string::npos);
}

TEST_F(VehicleInfo, TextsInFixedUnits) {
    TVX_Vehicle v = VehicleOf(7, {150, 250}, {1.25f, 2.5f});
    v.v = -25;
    v.axle_groups = "11";
    v.flags = TVX_Vehicle::FLAG_GVW_OVERLOAD;
    info.setVehicle(v);
    EXPECT_EQ(info.edtGVW->text(), "40.77");
    EXPECT_EQ(info.edtSpeed->text(), "90.0");
    EXPECT_EQ(info.edtLane->text(), "1");
    EXPECT_EQ(info.edtCls->text(), "7");
    EXPECT_EQ(info.edtGrp->text(), "11");
    EXPECT_EQ(info.edtSumA->text(), "3.75");
    EXPECT_EQ(info.edtGVW->palette().color(QPalette::WindowText), QColor(Qt::red));
    v.flags = 0;
    info.setVehicle(v);
    EXPECT_NE(info.edtGVW->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(info.lblSumA->text(), QString::fromUtf8("ΣA [m]:"));
}

TEST(VehicleInfoText, EveryCaptionAndValueIsWholeInsideThePanel) {
    struct Case {
        const char* what;
        int width;  // what the panel is given
        std::string groups;
    };
    for (const Case& c : {Case{"design width", 198, "112"}, Case{"narrower than the design", 150, "11"},
                          Case{"long group string", 198, "1111111111111"}, Case{"wide", 320, "123"}}) {
        SCOPED_TRACE(c.what);
        TTVXD_VehicleInfo info;
        // The drag minimum a splitter gives its panes.
        info.setMinimumWidth(100);
        info.resize(c.width, 240);
        info.show();
        TVX_Vehicle v = VehicleOf(123, {400, 500, 600}, {12.5f, 1.35f});
        v.lane = 11;
        v.v = -40.5f;
        v.axle_groups = c.groups;
        info.setVehicle(v);
        ui_test::ProcessEvents();
        EXPECT_GE(info.width(), c.width);
        ui_test::ExpectWhole(*info.Panel1, info.panelText->findChildren<QLabel*>());
        EXPECT_EQ(info.edtGrp->text().toStdString(), c.groups);
        EXPECT_EQ(info.imgInfo->width(), info.Panel1->contentsRect().width());
    }
}

// A panel given the width of a maximised window uses all of it: the right
// pair of captions and values stands in its right half, the values reaching
// its last quarter, the left pair in its left half; and an emptied panel is
// blank over the whole width it grew to.
TEST(VehicleInfoText, AWidePanelUsesItsWholeWidth) {
    TTVXD_VehicleInfo info;
    info.resize(198, 240);
    info.show();
    TVX_Vehicle v = VehicleOf(123, {400, 500, 600}, {12.5f, 1.35f});
    v.v = -40.5f;
    v.axle_groups = "111";
    info.setVehicle(v);
    ui_test::ProcessEvents();
    info.resize(800, 300);
    ui_test::ProcessEvents();
    const int width = info.panelText->width();
    ASSERT_GE(width, 790);
    const QImage text = ui_test::Grab(*info.panelText);
    const QRect left = Ink(text, QRect(0, 0, width / 2, text.height()));
    const QRect right = Ink(text, QRect(width / 2, 0, width - width / 2, text.height()));
    ASSERT_FALSE(left.isEmpty());
    EXPECT_FALSE(right.isEmpty()) << "every text within the left " << left.right() + 1 << " pixels";
    EXPECT_LT(left.left(), width / 4);
    EXPECT_GE(right.right(), width * 3 / 4);
    for (QLabel* value : {info.edtGVW, info.edtCls, info.edtGrp}) {
        EXPECT_GE(value->mapTo(info.panelText, QPoint(0, 0)).x(), width / 2) << value->text().toStdString();
        EXPECT_GE(value->mapTo(info.panelText, QPoint(value->width(), 0)).x(), width * 3 / 4);
    }
    ui_test::ExpectWhole(*info.Panel1, info.panelText->findChildren<QLabel*>());

    // Emptied, then made wider again: blank from edge to edge.
    info.clearVehicle();
    info.resize(1000, 300);
    ui_test::ProcessEvents();
    EXPECT_EQ(info.imgVehicle->Picture.Width(), info.imgVehicle->width());
    EXPECT_EQ(info.imgInfo->Picture.Width(), info.imgInfo->width());
    EXPECT_TRUE(AllWhite(ui_test::Grab(*info.imgVehicle)));
    EXPECT_TRUE(AllWhite(ui_test::Grab(*info.imgInfo)));
}

TEST_F(VehicleInfo, LargePicturesAreShrunkWithReadableLabels) {
    // 384 x 100 with wheels at 100 and 300; the picture area is 192 wide.
    Write("30.png", FullPicture(384, 100, {{98, 102}, {298, 302}}));
    info.loadImages(Dir());
    ASSERT_EQ(info.wheels.at(30), (std::vector<unsigned>{100, 300}));
    info.setVehicle(VehicleOf(30, {100, 200}, {4.0f}));

    // Scale 0.5: the picture is 192 x 50 on the bottom edge.
    EXPECT_EQ(Ink(Shown(), Shown().rect()), QRect(0, Hv - 50, 192, 50));
    // Ticks at 50 and 150 around the strip's middle; the base line between them.
    const int y0 = Hi / 2 + 1;
    for (const int x : {50, 150}) EXPECT_FALSE(Ink(Strip(), QRect(x - 1, y0 - 3, 3, 5)).isEmpty()) << x;
    EXPECT_FALSE(Ink(Strip(), QRect(100, y0, 1, 1)).isEmpty());
    // Labels at 8 points however small the drawing.
    const QRect load = Ink(Strip(), QRect(0, 0, 192, y0 - 5));
    ASSERT_FALSE(load.isEmpty());
    EXPECT_GE(load.height(), 7);
    EXPECT_LE(load.height(), 11);
    const QRect spacing = Ink(Strip(), QRect(60, y0 + 4, 80, Hi - y0 - 4));
    ASSERT_FALSE(spacing.isEmpty());
    EXPECT_GE(spacing.height(), 7);
    EXPECT_NEAR(spacing.center().x(), 100, 2);
}

TEST_F(VehicleInfo, SmallPicturesTakeTheRoomTheyAreGivenInTheirProportions) {
    Write("31.png", FullPicture(96, 70, {{10, 14}, {80, 84}}));
    info.loadImages(Dir());
    const TVX_Vehicle v = VehicleOf(31, {100, 200}, {4.0f});
    for (const QSize size : {QSize(194, 236), QSize(400, 236), QSize(400, 420)}) {
        SCOPED_TRACE(size.width());
        info.resize(size);
        ui_test::ProcessEvents();
        info.setVehicle(v);
        const QRect ink = Ink(Shown(), Shown().rect());
        // Bottom-centred, filling the area's width or its height.
        EXPECT_EQ(ink.bottom(), Shown().height() - 1);
        EXPECT_NEAR(ink.center().x(), Shown().width() / 2.0, 1.5);
        EXPECT_TRUE(std::abs(ink.width() - Shown().width()) <= 1 || std::abs(ink.height() - Shown().height()) <= 1);
        EXPECT_NEAR(static_cast<double>(ink.width()) / ink.height(), 96.0 / 70.0, 0.04);
        // The wheels' ticks stand under the drawn wheels.
        const double scale = ink.width() / 96.0;
        const int y0 = info.imgInfo->height() / 2 + 1;
        for (const int wheel : {12, 82}) {
            const int x = ink.left() + static_cast<int>(wheel * scale);
            EXPECT_FALSE(Ink(Strip(), QRect(x - 2, y0 - 3, 5, 5)).isEmpty()) << wheel;
        }
    }
    // The option changes nothing any more: the drawing fits the panel either way.
    const QImage fitted = Shown().copy();
    info.setAutoScale(true);
    EXPECT_EQ(Shown(), fitted);
}

// A tandem and a tridem whose wheels stand closer than their labels are
// wide: at every width the splitter allows, every load and spacing stays
// apart from its neighbours, inside the strip.
TEST(VehicleInfoLabels, LoadsAndSpacingsOfCloseAxlesNeverTouch) {
    QTemporaryDir dir;
    // 240 x 60 trucks: a steer axle and a tandem or tridem 18 pixels apart.
    const QImage tandem = FullPicture(240, 60, {{20, 26}, {170, 176}, {188, 194}});
    const QImage tridem = FullPicture(240, 60, {{20, 26}, {152, 158}, {170, 176}, {188, 194}});
    ASSERT_TRUE(tandem.save(dir.filePath("40.png"), "png"));
    ASSERT_TRUE(tridem.save(dir.filePath("41.png"), "png"));
    struct Case {
        unsigned subclass;
        std::vector<float> loads;
        std::vector<float> spacings;
    };
    const Case cases[] = {{40, {52.0f, 67.3f, 65.9f}, {5.4f, 1.41f}},
                          {41, {60.0f, 67.7f, 68.3f, 68.4f}, {4.9f, 1.41f, 1.36f}}};
    TTVXD_VehicleInfo info;
    info.setMinimumWidth(100);
    info.loadImages(dir.path().toStdString());
    info.show();
    ui_test::ProcessEvents();
    for (const int width : {info.minimumWidth(), 300, 600}) {
        info.resize(width, 260);
        ui_test::ProcessEvents();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(width) + " wide, class " + std::to_string(c.subclass));
            info.setVehicle(VehicleOf(c.subclass, c.loads, c.spacings));
            const QImage& strip = info.imgInfo->Picture.Image();
            const std::vector<QRect>& boxes = info.labelBoxes;
            ASSERT_EQ(boxes.size(), c.loads.size() + c.spacings.size());
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                EXPECT_TRUE(strip.rect().contains(boxes[i])) << i;
                EXPECT_FALSE(Ink(strip, boxes[i]).isEmpty()) << i;
                for (std::size_t j = i + 1; j < boxes.size(); ++j)
                    EXPECT_FALSE(boxes[i].adjusted(-1, 0, 1, 0).intersects(boxes[j])) << i << " and " << j;
            }
            // No text drawn where no box says: outside them only the axle line and its ticks.
            const int y0 = strip.height() / 2 + 1;
            int stray = 0;
            for (int y = 0; y < strip.height(); ++y) {
                if (y >= y0 - 4 && y <= y0 + 3) continue;  // a 2-pixel pen
                for (int x = 0; x < strip.width(); ++x) {
                    if ((strip.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) continue;
                    stray += std::none_of(boxes.begin(), boxes.end(), [&](const QRect& b) { return b.contains(x, y); });
                }
            }
            EXPECT_EQ(stray, 0);
        }
    }
    ui_test::Grab(info);
}

// A six-axle truck drawn as a class picture is drawn for the panel: 12
// pixels a metre, its wheels single pixels on the bottom row.
QImage SixAxlePicture(const std::vector<float>& spacings) {
    float metres = 2;
    for (const float s : spacings) metres += s;
    const int width = static_cast<int>(metres * 12) + 2, height = 44;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kBackground);
    for (int y = 2; y < height - 10; ++y)
        for (int x = 1; x < width - 2; ++x) image.setPixel(x, y, kBody);
    float at = 1;
    image.setPixel(static_cast<int>(at * 12), height - 1, kWheel);
    for (const float s : spacings) {
        at += s;
        image.setPixel(static_cast<int>(at * 12), height - 1, kWheel);
    }
    return image;
}

// Where the strip's ticks stand: the runs of ink on the row just above the
// axle line, which only the ticks reach.
std::vector<int> TickCentres(const QImage& strip) {
    const int y = strip.height() / 2 + 1 - 2;
    std::vector<int> centres;
    for (int x = 0, first = -1; x <= strip.width(); ++x) {
        const bool ink = x < strip.width() && (strip.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
        if (ink && first < 0) first = x;
        if (!ink && first >= 0) {
            centres.push_back((first + x - 1) / 2);
            first = -1;
        }
    }
    return centres;
}

// A six-axle truck (steer axle, tandem, tridem) whose loads of 10.39 t are
// wider than its tandem's and tridem's axles stand apart, in a panel as
// narrow as it goes and wider: every load and spacing can be read, whole
// inside the strip, apart from its neighbours, each load over its axle's
// tick, in the axles' order.
TEST(VehicleInfoLabels, ASixAxleTrucksLoadsAreEachReadableAtTheLeastWidth) {
    QTemporaryDir dir;
    const std::vector<float> spacings = {3.8f, 1.35f, 6.0f, 1.35f, 1.35f};
    ASSERT_TRUE(SixAxlePicture(spacings).save(dir.filePath("45.png"), "png"));
    TTVXD_VehicleInfo info;
    info.setMinimumWidth(100);  // the drag minimum a splitter gives its panes
    info.loadImages(dir.path().toStdString());
    ASSERT_EQ(info.wheels.at(45).size(), 6u);
    info.show();
    ui_test::ProcessEvents();
    const float load = 10.39f / 0.10193679918450560136f;  // kN
    TVX_Vehicle v = VehicleOf(45, std::vector<float>(6, load), spacings);
    v.axle_groups = "123";
    for (const int width : {info.minimumWidth(), 260, 400}) {
        SCOPED_TRACE(std::to_string(width) + " wide");
        info.resize(width, 240);
        ui_test::ProcessEvents();
        ASSERT_EQ(info.width(), width);
        info.setVehicle(v);
        const QImage& strip = info.imgInfo->Picture.Image();
        const std::vector<QRect>& boxes = info.labelBoxes;
        ASSERT_EQ(boxes.size(), 6u + 5u);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_TRUE(strip.rect().contains(boxes[i])) << i << ": " << boxes[i].x() << "+" << boxes[i].width();
            EXPECT_FALSE(Ink(strip, boxes[i]).isEmpty()) << i;
            // Readable: not shrunk below 6 points.
            EXPECT_GE(boxes[i].height(), 8) << i;
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                EXPECT_FALSE(boxes[i].adjusted(-1, 0, 1, 0).intersects(boxes[j])) << i << " and " << j;
        }
        const std::vector<int> ticks = TickCentres(strip);
        ASSERT_EQ(ticks.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_LE(boxes[i].left(), ticks[i]) << "load " << i;
            EXPECT_GE(boxes[i].right(), ticks[i]) << "load " << i;
            if (i > 0) {
                EXPECT_LT(boxes[i - 1].left(), boxes[i].left()) << "load " << i;
            }
        }
        // No text drawn where no box says: outside them only the axle line and its ticks.
        const int y0 = strip.height() / 2 + 1;
        int stray = 0;
        for (int y = 0; y < strip.height(); ++y) {
            if (y >= y0 - 4 && y <= y0 + 3) continue;
            for (int x = 0; x < strip.width(); ++x)
                if ((strip.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                    stray += std::none_of(boxes.begin(), boxes.end(), [&](const QRect& b) { return b.contains(x, y); });
        }
        EXPECT_EQ(stray, 0);
        // What the user sees, kept for a look when TVX_UI_SCREENSHOTS is set.
        ui_test::Grab(info);
    }
}

TEST_F(VehicleInfo, OverloadedAxleLabelIsRed) {
    Write("32.png", FullPicture(180, 40, {{8, 12}, {88, 92}, {168, 172}}));
    info.loadImages(Dir());
    TVX_Vehicle v = VehicleOf(32, {100, 40, 40}, {3, 3});
    v.v = 22.5f;
    v.axle_groups = "111";
    const int y0 = Hi / 2 + 1;
    const QRect first(0, 0, 50, y0 - 5), second(60, 0, 60, y0 - 5);

    info.setVehicle(v);  // no classes: nothing red
    EXPECT_TRUE(Ink(Strip(), first, Reddish).isEmpty());
    EXPECT_FALSE(Ink(Strip(), first).isEmpty());

    info.setVehicleClasses(ClassesWithAxleLimit(32));
    info.setVehicle(v);
    EXPECT_FALSE(Ink(Strip(), first, Reddish).isEmpty());
    EXPECT_TRUE(Ink(Strip(), second, Reddish).isEmpty());
    EXPECT_FALSE(Ink(Strip(), second).isEmpty());
    // What the user sees, kept for a look when TVX_UI_SCREENSHOTS is set.
    const QImage shown = ui_test::Grab(info);
    EXPECT_EQ(shown.size(), info.size());

    // Classes without the subclass name no overload.
    info.setVehicleClasses(ClassesWithAxleLimit(33));
    info.setVehicle(v);
    EXPECT_TRUE(Ink(Strip(), first, Reddish).isEmpty());
}

// The message texts, compared with the same text drawn where the panel
// must put it.
TEST_F(VehicleInfo, MessagesForMissingPicturesAndWheelCounts) {
    Write("33.png", FullPicture(180, 40, {{8, 12}, {88, 92}, {168, 172}}));
    info.loadImages(Dir());

    const auto expected = [](int width, int height, const std::string& text) {
        ui::TBitmap b(width, height);
        const ui::TSize e = b.Canvas().TextExtent(text);
        b.Canvas().TextOut(width / 2 - e.cx / 2, height / 2 - e.cy, text);
        return b.Image().copy();
    };
    info.setVehicle(VehicleOf(34, {10, 10}, {2}));
    EXPECT_EQ(Shown(), expected(192, Hv, "No image for this class"));
    EXPECT_TRUE(AllWhite(Strip()));

    info.setVehicle(VehicleOf(33, {10, 10, 10, 10, 10}, {2, 2, 2, 2}));
    EXPECT_EQ(Strip(), expected(info.imgInfo->width(), Hi, "Image does not specify 5 axles"));
    EXPECT_FALSE(AllWhite(Shown()));
}

TEST_F(VehicleInfo, SpacingsBeyondTheWheelsAreNotDrawn) {
    Write("35.png", FullPicture(180, 40, {{8, 12}, {168, 172}}));
    info.loadImages(Dir());
    // Two axles but four spacings: only the first has two wheels to stand between.
    info.setVehicle(VehicleOf(35, {10, 10}, {2, 3, 4, 5}));
    const int y0 = Hi / 2 + 1;
    const QRect below = Ink(Strip(), QRect(0, y0 + 4, info.imgInfo->width(), Hi - y0 - 4));
    ASSERT_FALSE(below.isEmpty());
    EXPECT_NEAR(below.center().x(), info.imgInfo->width() / 2, 3);
    EXPECT_LT(below.width(), 40);
}

TEST_F(VehicleInfo, ResizeRedrawsOnlyAfterAVehicleWasShown) {
    Write("36.png", FullPicture(96, 70, {{10, 14}, {80, 84}}));
    info.loadImages(Dir());
    info.resize(220, 260);
    ui_test::ProcessEvents();
    EXPECT_TRUE(info.imgVehicle->Picture.Empty());
    info.setAutoScale(true);  // no vehicle held yet: nothing drawn
    EXPECT_TRUE(info.imgVehicle->Picture.Empty());

    info.setVehicle(VehicleOf(36, {10, 10}, {2}));
    EXPECT_EQ(Shown().width(), 218);
    info.resize(300, 300);
    ui_test::ProcessEvents();
    EXPECT_EQ(Shown().width(), info.imgVehicle->width());
    EXPECT_EQ(Shown().height(), info.imgVehicle->height());
    EXPECT_EQ(Shown().width(), 298);
}

}  // namespace

}  // namespace vehicle_info_test
