/*
 * Tests the framed image widget: its defaults, its size and margin setters, its resizing by a
 * parent, and its drawing. The image area is the widget size minus the margins on each side.
 * Setters that would make that area negative change nothing and send a report, which ComponentLog
 * collects. Drawing is checked by grabbing the shown widget and reading single pixels.
 */
#include "components/FrameImage.h"

#include "support/component_log.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

namespace frame_image_test {

namespace {

using ui_test::Grab;
using ui_test::PixelAt;

TEST(FrameImage, DefaultsToAWhiteImageInsideAOnePixelBlackFrame)
{
    TFrameImage f;
    // 105 = 103 for the image plus a 1-pixel margin on each side.
    EXPECT_EQ(f.GetWidth(), 105u);
    EXPECT_EQ(f.GetHeight(), 105u);
    EXPECT_EQ(f.ImageWidth(), 103u);
    EXPECT_EQ(f.ImageHeight(), 103u);
    EXPECT_EQ(f.LeftMargin(), 1u);
    EXPECT_EQ(f.BottomMargin(), 1u);
    EXPECT_EQ(f.FrameBrushColor(), ui::clWhite);
    EXPECT_EQ(f.FramePenColor(), ui::clBlack);
    EXPECT_EQ(f.Graphic().Width(), 103);
    f.show();
    const QImage shown = Grab(f);
    ASSERT_EQ(shown.width(), 105);
    // The frame occupies pixels 0 and 104, and the white image fills 1 to 103.
    EXPECT_EQ(PixelAt(shown, 0, 0), ui::clBlack);
    EXPECT_EQ(PixelAt(shown, 104, 104), ui::clBlack);
    EXPECT_EQ(PixelAt(shown, 104, 50), ui::clBlack);
    EXPECT_EQ(PixelAt(shown, 1, 1), ui::clWhite);
    EXPECT_EQ(PixelAt(shown, 103, 103), ui::clWhite);
}

TEST(FrameImage, SizeAndMarginSettersRefuseANegativeImageAndLogIt)
{
    ComponentLog log;
    TFrameImage f;
    struct Case
    {
        // A pointer to a member setter lets all six refusals run through the same loop.
        void (TFrameImage::*set)(unsigned);
        unsigned value;
        const char* report;
    };
    const Case refused[] = {
        {&TFrameImage::SetWidth, 1, "[E::TFrameImage.SetWidth] Width is less than LeftMargin+RightMargin"},
        {&TFrameImage::SetHeight, 0, "[E::TFrameImage.SetHeight] Height is less than TopMargin+BottomMargin"},
        {&TFrameImage::SetLeftMargin, 105, "[E::TFrameImage.SetLeftMargin] Width is less than LeftMargin+RightMargin"},
        {&TFrameImage::SetRightMargin, 200, "[E::TFrameImage.SetRightMargin] Width is less than LeftMargin+RightMargin"},
        {&TFrameImage::SetTopMargin, 105, "[E::TFrameImage.SetTopMargin] Height is less than TopMargin+BottomMargin"},
        {&TFrameImage::SetBottomMargin, 999, "[E::TFrameImage.SetBottomMargin] Height is less than TopMargin+BottomMargin"},
    };
    std::vector<std::string> want;
    for (const Case& c : refused) {
        (f.*c.set)(c.value);
        want.push_back(c.report);
        EXPECT_EQ(f.GetWidth(), 105u);
        EXPECT_EQ(f.GetHeight(), 105u);
        EXPECT_EQ(f.ImageWidth(), 103u);
        EXPECT_EQ(f.ImageHeight(), 103u);
        // Each margin is still 1, so the four sum to 4.
        EXPECT_EQ(f.LeftMargin() + f.RightMargin() + f.TopMargin() + f.BottomMargin(), 4u);
    }
    EXPECT_EQ(log.Reports(), want);

    f.SetWidth(200);
    f.SetLeftMargin(10);
    f.SetTopMargin(5);
    f.SetHeight(55);
    // 200 - 10 - 1 = 189 wide and 55 - 5 - 1 = 49 high; the graphic is resized to match.
    EXPECT_EQ(f.ImageWidth(), 189u);
    EXPECT_EQ(f.ImageHeight(), 49u);
    EXPECT_EQ(f.Graphic().Width(), 189);
    EXPECT_EQ(f.Graphic().Height(), 49);
    // 11 = left margin 10 + right margin 1.
    f.SetWidth(11);  // exactly the margins: an empty image is allowed
    EXPECT_EQ(f.ImageWidth(), 0u);
    EXPECT_EQ(log.Reports().size(), want.size());
}

TEST(FrameImage, AParentMakingItNarrowerThanItsMarginsWidensItToThem)
{
    QWidget parent;
    auto* f = new TFrameImage(&parent);
    f->SetLeftMargin(4);
    parent.show();
    // Width 2 is below the margins 4 + 1, so the widget grows to 5 with an empty image; the height
    // gives 50 - 1 - 1 = 48.
    f->resize(2, 50);
    EXPECT_EQ(f->GetWidth(), 5u);
    EXPECT_EQ(f->ImageWidth(), 0u);
    EXPECT_EQ(f->ImageHeight(), 48u);
}

TEST(FrameImage, ImageIsShownAtTheMarginOffsetAndHeldBackDuringAnUpdate)
{
    TFrameImage f;
    f.SetLeftMargin(10);
    f.SetTopMargin(5);
    f.show();
    // Canvas pixel (0, 0) shows at (10, 5), the left and top margins.
    f.Canvas().SetPixel(0, 0, ui::clRed);
    EXPECT_EQ(PixelAt(Grab(f), 10, 5), ui::clRed);

    // Between BeginUpdate and EndUpdate, repaints keep showing the earlier picture, so the blue
    // pixel only appears after EndUpdate.
    f.BeginUpdate();
    f.Canvas().SetPixel(1, 0, ui::clBlue);
    ui_test::ProcessEvents();
    const QImage during = Grab(f);
    EXPECT_EQ(PixelAt(during, 11, 5), ui::clWhite);
    EXPECT_EQ(PixelAt(during, 10, 5), ui::clRed);  // the old picture, not a blank one
    f.EndUpdate();
    EXPECT_EQ(PixelAt(Grab(f), 11, 5), ui::clBlue);

    f.Canvas().Brush.Color = ui::clYellow;
    // Clear fills the image with the canvas brush colour, leaves the frame black and sets the
    // brush style to solid.
    f.Clear();
    const QImage cleared = Grab(f);
    EXPECT_EQ(PixelAt(cleared, 10, 5), ui::clYellow);
    EXPECT_EQ(PixelAt(cleared, 104, 104), ui::clBlack);
    EXPECT_EQ(f.Canvas().Brush.Style, ui::bsSolid);
}

}  // namespace

}  // namespace frame_image_test
