/*
 * Tests for the vehicle photo list frame. Each test builds a 600×400 frame and feeds it generated
 * photo sets, each photo a one-colour JPEG. It then drives the frame through its own calls and
 * through mouse and list selections. It checks the listing, the choice of the nearest set, the
 * thumbnail strip's layout and captions, the preview, and copying and saving. Pixel checks go
 * through near(), so JPEG loss does not fail them.
 */
#include "frames/tolvex_f_vehicle_photo_list.h"

#include "platform/ui/ui_exception.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vehicle_photo_list_test {

namespace {

// The 250000 µs part appears as the trailing "-250" field in the list captions and file names that
// the tests expect.
const Timestamp kSetTime(1425283507, 250000);  // 2015-03-02 08:05:07.250

// The bytes of a JPEG file of one colour.
std::string jpegOf(ui::TColor color, int width = 64, int height = 48) {
    ui::TBitmap bitmap(width, height);
    bitmap.Canvas().Brush.Color = color;
    bitmap.Canvas().FillRect(ui::Rect(0, 0, width, height));
    ui::TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    return jpeg.SaveToBytes();
}

// Photos taken at the given offsets (µs) from the set's time, coloured in turn.
TVX_Vehicle_Photos makeSet(const Timestamp& time, float speed, const std::vector<int>& offsetsUs,
                           const std::vector<ui::TColor>& colors = {ui::clRed, ui::clLime, ui::clBlue}) {
    TVX_Vehicle_Photos set(time, speed);
    for (std::size_t i = 0; i < offsetsUs.size(); ++i) {
        // A negative offset becomes one second back plus a non-negative microsecond part. For
        // example, -400000 gives Timestamp(-1, 600000), which is 0.4 s before the set's time.
        const Timestamp at = time + Timestamp(offsetsUs[i] < 0 ? -1 : 0, offsetsUs[i] < 0 ? 1000000 + offsetsUs[i] : offsetsUs[i]);
        // Cameras are named cam0, cam1, … in order, and colours repeat by index. With 12 photos
        // and two colours, the photos alternate between them.
        set.add(TVX_Vehicle_Photo(at, "cam" + std::to_string(i), "jpg", jpegOf(colors[i % colors.size()])), false);
    }
    return set;
}

// Each of the low three bytes (one colour channel each) may differ by at most 40. This absorbs
// JPEG compression, so a decoded red such as 250,5,3 still matches clRed.
bool near(ui::TColor a, ui::TColor b) {
    for (int shift : {0, 8, 16})
        if (std::abs(((a >> shift) & 0xFF) - ((b >> shift) & 0xFF)) > 40) return false;
    return true;
}

// The colour in the middle of the preview's picture.
ui::TColor previewColor(const TTVX_VehiclePhotoList& list) {
    // The preview's own loaded image is sampled, not a screen grab, so the result does not depend
    // on scaling or painting.
    const QImage& image = list.Image1->Picture.Image();
    return ui::FromQRgb(image.pixel(image.width() / 2, image.height() / 2));
}

class PhotoListTest : public ::testing::Test {
protected:
    // The strip height is fixed at 90 so the layout checks have a known size. Events are processed
    // so that show and resize have taken effect before any geometry is read.
    void SetUp() override {
        list = std::make_unique<TTVX_VehiclePhotoList>();
        list->resize(600, 400);
        list->show();
        list->setPhotoArea(90);
        ui_test::ProcessEvents();
    }
    // Thumbnails and their captions are found by object name under the scroll box content. A null
    // result is how the tests check that the strip was emptied.
    ui::TImage* thumbnail(int i) const { return list->ScrollBox2->Content()->findChild<ui::TImage*>(QString("Image%1").arg(i)); }
    ui::TLabel* thumbnailLabel(int i) const {
        return list->ScrollBox2->Content()->findChild<ui::TLabel*>(QString("Image%1Label").arg(i));
    }
    std::unique_ptr<TTVX_VehiclePhotoList> list;
};

// Checks the frame's defaults: the list columns, the save button and dialog settings, the
// double-click mode, the strip height, and toggling the list panel.
TEST_F(PhotoListTest, FormDefaults) {
    ASSERT_EQ(list->ListView1->ColumnCount(), 2);
    EXPECT_EQ(list->ListView1->ColumnWidth(0), 140);
    EXPECT_EQ(list->ListView1->ColumnWidth(1), 60);
    EXPECT_EQ(list->btnSaveJpg->text().toStdString(), "Save to jpg");
    EXPECT_EQ(list->SaveDialog1.DefaultExt, "jpg");
    EXPECT_EQ(list->SaveDialog1.Filter, "jpeg |*.jpg");
    EXPECT_FALSE(list->openOnDblClick);
    EXPECT_EQ(list->photoArea(), 90);
    EXPECT_EQ(list->ScrollBox2->height(), 90);
    list->showListPanel(false);
    EXPECT_FALSE(list->Panel2->isVisible());
    list->showListPanel(true);
    EXPECT_TRUE(list->Panel2->isVisible());
}

// A set is treated as already listed when the same photos come again 0.5 s later. The same time
// with different image bytes is a new set. OnPhotosAdded fires only for new sets, so the count
// ends at 2.
TEST_F(PhotoListTest, AddPhotosListsEachSetOnce) {
    int added = 0;
    list->OnPhotosAdded = [&](ui::TObject*, const TVX_Vehicle_Photos& set) {
        ++added;
        EXPECT_EQ(set.count(), 2u);
    };
    list->addPhotos(makeSet(kSetTime, 0, {0, 100000}));
    EXPECT_EQ(list->ListView1->ItemCount(), 1);
    EXPECT_EQ(list->ListView1->CellText(0, 0), "2015-03-02-08-05-07-250");
    EXPECT_EQ(list->ListView1->CellText(0, 1), "2");
    // The same photos 0.5 s away: the set is already listed.
    list->addPhotos(makeSet(kSetTime + Timestamp(0, 500000), 0, {0, 100000}));
    EXPECT_EQ(list->ListView1->ItemCount(), 1);
    // Other photos at the same time are another set.
    list->addPhotos(makeSet(kSetTime, 0, {0, 100000}, {ui::clBlue, ui::clBlue}));
    EXPECT_EQ(list->ListView1->ItemCount(), 2);
    EXPECT_EQ(added, 2);
    // Nothing is shown by adding.
    EXPECT_EQ(list->currentSet, nullptr);
}

// Set A is at 0 s and set B at 5 s. At 0.9 s, A is 0.9 s away and B is 4.1 s away, so A is chosen.
// At exactly 1.0 s nothing matches, so the bound is strict.
TEST_F(PhotoListTest, SelectVehicleTakesTheNearestSetWithinASecond) {
    list->addPhotos(makeSet(kSetTime, 0, {0, 100000}));
    list->addPhotos(makeSet(kSetTime + Timestamp(5, 0), 0, {0}, {ui::clBlue}));
    EXPECT_TRUE(list->selectVehicle(kSetTime + Timestamp(0, 900000)));
    ASSERT_NE(list->currentSet, nullptr);
    EXPECT_EQ(list->currentSet->count(), 2u);
    ui::TImage* first = thumbnail(0);
    ASSERT_NE(first, nullptr);
    // The same vehicle again rebuilds nothing.
    EXPECT_TRUE(list->selectVehicle(kSetTime + Timestamp(0, 900000)));
    // The same thumbnail pointer shows that selecting the vehicle already shown did not rebuild
    // the strip.
    EXPECT_EQ(thumbnail(0), first);
    // 1.0 s is too far: the display empties.
    EXPECT_FALSE(list->selectVehicle(kSetTime + Timestamp(1, 0)));
    EXPECT_EQ(list->currentSet, nullptr);
    // Pending events are processed before the strip is checked for its removed thumbnails.
    ui_test::ProcessEvents();
    EXPECT_EQ(thumbnail(0), nullptr);
    EXPECT_TRUE(list->Image1->Picture.Empty());
    // Ties keep the earlier set.
    list->addPhotos(makeSet(kSetTime + Timestamp(1, 0), 0, {0}, {ui::clLime}));
    // 0.5 s lies equally far from the set at 0 s and the new one at 1.0 s. The two-photo set at 0
    // s wins.
    EXPECT_TRUE(list->selectVehicle(kSetTime + Timestamp(0, 500000)));
    EXPECT_EQ(list->currentSet->count(), 2u);
}

TEST_F(PhotoListTest, ThumbnailsAndTheirLabels) {
    list->addPhotos(makeSet(kSetTime, 0, {-400000, 0, 1250000}));
    ASSERT_TRUE(list->selectVehicle(kSetTime));
    // Thumbnails are 4:3 at the strip's client height, with a 1 px gap, so thumbnail i starts at
    // (w+1)*i. For example, h = 72 gives w = 96 and a third thumbnail at x = 194.
    const int h = list->ScrollBox2->ClientHeight();
    const int w = h * 4 / 3;
    const std::vector<std::string> texts{"-0.4s", "0.0s", "1.2s"};
    for (int i = 0; i < 3; ++i) {
        ui::TImage* image = thumbnail(i);
        ASSERT_NE(image, nullptr);
        // Tag holds the thumbnail's index, which a click uses to choose the photo.
        EXPECT_EQ(image->geometry(), QRect((w + 1) * i, 0, w, h));
        EXPECT_EQ(image->Tag, i);
        ASSERT_NE(thumbnailLabel(i), nullptr);
        EXPECT_EQ(thumbnailLabel(i)->Caption(), texts[i]);
        EXPECT_EQ(thumbnailLabel(i)->pos(), image->pos());
    }
    // The set's chosen photo (the first) is previewed.
    EXPECT_TRUE(near(previewColor(*list), ui::clRed));
    // The preview label shows the chosen photo's time offset from the set, like the thumbnail
    // captions.
    EXPECT_EQ(list->Label1->Caption(), "-0.4s");
    // What the user sees: the strip's second photo and the preview.
    const QImage shot = ui_test::Grab(*list);
    const QPoint second = thumbnail(1)->mapTo(list.get(), QPoint(w / 2, h / 2));
    EXPECT_TRUE(near(ui_test::PixelAt(shot, second.x(), second.y()), ui::clLime));
    const QPoint preview = list->Image1->mapTo(list.get(), list->Image1->rect().center());
    EXPECT_TRUE(near(ui_test::PixelAt(shot, preview.x(), preview.y()), ui::clRed));

    // With a speed the labels are distances.
    list->clear();
    // With a speed of 10, captions become distances. -0.35 s × 10 = -3.5 m and 1.234 s × 10 =
    // 12.34 m, while offset 0 shows as "0m".
    list->addPhotos(makeSet(kSetTime, 10.0f, {-350000, 0, 1234000}));
    ASSERT_TRUE(list->selectVehicle(kSetTime));
    EXPECT_EQ(thumbnailLabel(0)->Caption(), "-3.5m");
    EXPECT_EQ(thumbnailLabel(1)->Caption(), "0m");
    EXPECT_EQ(thumbnailLabel(2)->Caption(), "12.34m");
}

// Every thumbnail lies whole in the strip's visible part, above its scroll bar.
void expectThumbnailsWhole(TTVX_VehiclePhotoList& list, int count, ui::TColor first) {
    // Each image must lie vertically inside the viewport. Its bottom row must be above the scroll
    // bar's top edge, and it must keep the 4:3 shape.
    QWidget* viewport = list.ScrollBox2->viewport();
    const QScrollBar* bar = list.ScrollBox2->horizontalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const int barTop = bar->mapTo(&list, QPoint(0, 0)).y();
    for (int i = 0; i < count; ++i) {
        const auto* image = list.ScrollBox2->Content()->findChild<ui::TImage*>(QString("Image%1").arg(i));
        ASSERT_NE(image, nullptr) << i;
        const QRect shown(image->mapTo(viewport, QPoint(0, 0)), image->size());
        EXPECT_GE(shown.top(), 0) << i;
        EXPECT_LE(shown.bottom(), viewport->height() - 1) << i;
        EXPECT_LT(image->mapTo(&list, QPoint(0, image->height() - 1)).y(), barTop) << i;
        EXPECT_EQ(image->width(), image->height() * 4 / 3) << i;
    }
    // What the user sees: the first photo's bottom row, not the bar.
    const auto* image = list.ScrollBox2->Content()->findChild<ui::TImage*>("Image0");
    const QImage shot = ui_test::Grab(list);
    const QPoint bottom = image->mapTo(&list, QPoint(image->width() / 2, image->height() - 1));
    // The bottom-row pixel must show the photo's colour, which proves the bar is not painted over
    // it.
    EXPECT_TRUE(near(ui_test::PixelAt(shot, bottom.x(), bottom.y()), first));
}

// More photos than the strip is wide: the strip gets a scroll bar, and the
// thumbnails fit above it, whole, whether the bar was up before or not.
TEST_F(PhotoListTest, ThumbnailsFitAboveTheScrollBar) {
    // Twelve thumbnails are wider than the 600 px frame, so sets with twelve photos force a
    // horizontal scroll bar.
    std::vector<int> offsets;
    for (int i = 0; i < 12; ++i) offsets.push_back(i * 100000);
    list->addPhotos(makeSet(kSetTime, 0, offsets));
    list->addPhotos(makeSet(kSetTime + Timestamp(5, 0), 0, offsets, {ui::clBlue, ui::clLime}));
    list->addPhotos(makeSet(kSetTime + Timestamp(10, 0), 0, {0}, {ui::clLime}));
    // Hiding the list panel changes the strip's width before any set is shown.
    list->showListPanel(false);  // as the main window shows the panel
    ASSERT_TRUE(list->selectVehicle(kSetTime + Timestamp(10, 0)));
    ui_test::ProcessEvents();
    QScrollBar* bar = list->ScrollBox2->horizontalScrollBar();
    // The single-photo set gives the baseline in which the bar is hidden.
    ASSERT_FALSE(bar->isVisible());

    ASSERT_TRUE(list->selectVehicle(kSetTime));
    ui_test::ProcessEvents();
    expectThumbnailsWhole(*list, 12, ui::clRed);
    // The next set comes while the bar is up.
    ASSERT_TRUE(list->selectVehicle(kSetTime + Timestamp(5, 0)));
    ui_test::ProcessEvents();
    expectThumbnailsWhole(*list, 12, ui::clBlue);

    // Scrolled to its end (the window resized there, which keeps the spacer
    // label at the right edge), then a set that fits: the bar goes, and the
    // thumbnail takes the strip's whole height.
    bar->setValue(bar->maximum());
    // A set that fits after scrolling to the end must hide the bar and take the strip's full
    // height again.
    list->resize(620, 400);
    ui_test::ProcessEvents();
    ASSERT_TRUE(list->selectVehicle(kSetTime + Timestamp(10, 0)));
    ui_test::ProcessEvents();
    EXPECT_FALSE(bar->isVisible());
    ASSERT_NE(thumbnail(0), nullptr);
    EXPECT_EQ(thumbnail(0)->geometry(), QRect(0, 0, list->ScrollBox2->ClientHeight() * 4 / 3, list->ScrollBox2->ClientHeight()));
}

// A clicked thumbnail becomes the set's current photo. Switching to another set and back shows
// that photo again, with its caption.
TEST_F(PhotoListTest, AClickedPhotoStaysChosen) {
    list->addPhotos(makeSet(kSetTime, 0, {0, 100000, 200000}));
    list->addPhotos(makeSet(kSetTime + Timestamp(10, 0), 0, {0}, {ui::clBlack}));
    ASSERT_TRUE(list->selectVehicle(kSetTime));
    QTest::mouseClick(thumbnail(2), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(near(previewColor(*list), ui::clBlue));
    EXPECT_EQ(list->Label1->Caption(), "0.2s");
    EXPECT_EQ(list->currentSet->current(), 2u);
    ASSERT_TRUE(list->selectVehicle(kSetTime + Timestamp(10, 0)));
    EXPECT_TRUE(near(previewColor(*list), ui::clBlack));
    ASSERT_TRUE(list->selectVehicle(kSetTime));
    EXPECT_TRUE(near(previewColor(*list), ui::clBlue));
    EXPECT_EQ(list->Label1->Caption(), "0.2s");
}

// Selecting a list row shows that set and calls OnPhotoSetSelect with it. The handler adds up
// photo counts, so 2 means it was called once, with the two-photo set.
TEST_F(PhotoListTest, SelectingAListedSetShowsIt) {
    list->addPhotos(makeSet(kSetTime, 0, {0}, {ui::clRed}));
    list->addPhotos(makeSet(kSetTime + Timestamp(3, 0), 0, {0, 1}, {ui::clLime}));
    int selected = 0;
    list->OnPhotoSetSelect = [&](ui::TObject*, const TVX_Vehicle_Photos& set) { selected += static_cast<int>(set.count()); };
    list->ListView1->SetSelected(1, true);
    ASSERT_NE(list->currentSet, nullptr);
    EXPECT_EQ(list->currentSet->count(), 2u);
    EXPECT_EQ(selected, 2);
    EXPECT_TRUE(near(previewColor(*list), ui::clLime));
}

// Points TMPDIR at a directory for this process, so that files written for opening land in it.
// TearDown restores or unsets the old value and removes the directory.
class TempDirTest : public PhotoListTest {
protected:
    void SetUp() override {
        PhotoListTest::SetUp();
        const char* old = std::getenv("TMPDIR");
        if (old) oldTmp_ = old;
        hadTmp_ = old != nullptr;
        // The directory is placed under the temp path read before TMPDIR is changed.
        dir_ = std::filesystem::temp_directory_path() / ("tvx_photo_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ::setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;

private:
    std::string oldTmp_;
    bool hadTmp_ = false;
};

TEST_F(TempDirTest, DoubleClickCopiesAndOpensWhenAsked) {
    // Records opened files, beeps, messages, save requests and queued inputs instead of performing
    // them.
    ui_test::ScopedRecording services;
    list->addPhotos(makeSet(kSetTime, 0, {0}, {ui::clBlue}));
    ASSERT_TRUE(list->selectVehicle(kSetTime));
    // The clipboard is cleared first, so the image found afterwards can only come from the
    // double-click.
    QGuiApplication::clipboard()->clear();
    QTest::mouseDClick(list->Image1, Qt::LeftButton, {}, QPoint(10, 10));
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(copied.isNull());
    EXPECT_TRUE(near(ui::FromQRgb(copied.pixel(copied.width() / 2, copied.height() / 2)), ui::clBlue));
    EXPECT_TRUE(services->opened.empty());

    list->openOnDblClick = true;
    QTest::mouseDClick(list->Image1, Qt::LeftButton, {}, QPoint(10, 10));
    // With opening enabled, the photo is written under TMPDIR, named after the set's time.
    const std::string expected = dir_.string() + "/2015-03-02-08-05-07-250.jpg";
    ASSERT_EQ(services->opened, std::vector<std::string>{expected});
    std::ifstream file(expected, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    ui::TJPEGImage back;
    // Decoding the written file back to 64 px wide shows that a whole JPEG was saved.
    back.LoadFromBytes(bytes.str().data(), bytes.str().size());
    EXPECT_EQ(back.Width(), 64);
    EXPECT_EQ(services->beeps, 0);

    // A temporary directory that is not there: a beep, nothing written.
    ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
    // The write fails, so the frame beeps and opens nothing new.
    QTest::mouseDClick(list->Image1, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(services->opened.size(), 1u);
    EXPECT_EQ(services->beeps, 1);
}

TEST_F(TempDirTest, SaveOffersTheTimeName) {
    ui_test::ScopedRecording services;
    // With no set shown, saving beeps and asks for no file name.
    list->btnSaveJpg->click();
    EXPECT_EQ(services->beeps, 1);
    EXPECT_TRUE(services->saveRequests.empty());

    list->addPhotos(makeSet(kSetTime, 0, {0}, {ui::clLime}));
    ASSERT_TRUE(list->selectVehicle(kSetTime));
    const std::string path = (dir_ / "chosen.jpg").string();
    // The queued path answers the save dialog.
    services->inputs.push_back(path);
    list->btnSaveJpg->click();
    ASSERT_EQ(services->saveRequests.size(), 1u);
    // The dialog is offered the set's time as the file name, with the jpg extension and filter.
    EXPECT_EQ(services->saveRequests[0].FileName, "2015-03-02-08-05-07-250");
    EXPECT_EQ(services->saveRequests[0].DefaultExt, "jpg");
    EXPECT_EQ(services->saveRequests[0].Filter, "jpeg |*.jpg");
    EXPECT_TRUE(std::filesystem::exists(path));
    // Cancelled: nothing more is written.
    list->btnSaveJpg->click();
    // No input is queued this time, so the dialog counts as cancelled and the directory still
    // holds one file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(PhotoListTest, ADamagedPhotoIsReportedNotFatal) {
    TVX_Vehicle_Photos set(kSetTime, 0);
    set.add(TVX_Vehicle_Photo(kSetTime, "cam", "jpg", jpegOf(ui::clRed)), false);
    set.add(TVX_Vehicle_Photo(kSetTime, "cam", "jpg", "not a jpeg"), false);
    list->addPhotos(set);
    // Selecting a set with an undecodable photo throws ui::Exception and leaves no set shown.
    EXPECT_THROW(list->selectVehicle(kSetTime), ui::Exception);
    EXPECT_EQ(list->currentSet, nullptr);
    // Through the user's selection the error reaches the error report.
    ui_test::ScopedRecording services;
    // When the user selects the row, the exception is caught and becomes one reported message
    // instead.
    list->ListView1->SetSelected(0, true);
    EXPECT_EQ(services->messages.size(), 1u);
    EXPECT_EQ(list->currentSet, nullptr);
    // The list stays usable.
    list->clear();
    list->addPhotos(makeSet(kSetTime, 0, {0}));
    EXPECT_TRUE(list->selectVehicle(kSetTime));
}

// After clear, nothing is listed or shown and no time matches. The rest leaves a shown, listed set
// for the frame's destructor to free.
TEST_F(PhotoListTest, ClearFreesEverySet) {
    for (int i = 0; i < 4; ++i) list->addPhotos(makeSet(kSetTime + Timestamp(2 * i, 0), 0, {0}));
    ASSERT_TRUE(list->selectVehicle(kSetTime + Timestamp(2, 0)));
    list->clear();
    EXPECT_EQ(list->ListView1->ItemCount(), 0);
    EXPECT_EQ(list->currentSet, nullptr);
    EXPECT_FALSE(list->selectVehicle(kSetTime));
    // Sets still listed are freed with the frame (the sanitizer counts).
    list->addPhotos(makeSet(kSetTime, 0, {0}));
    list->selectVehicle(kSetTime);
    // Destroying the frame here lets a leak sanitizer report any set that was not freed.
    list.reset();
}

}  // namespace

}  // namespace vehicle_photo_list_test
