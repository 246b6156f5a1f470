/*
 * Keeps an image bitmap and a frame bitmap sized to the control. Each size or margin change ends
 * in ResizeImage, which sets the image size to the control size minus the margins. It then resizes
 * both bitmaps, redraws the frame rectangle and clears the image. Paint copies the image into the
 * frame at the left and top margins, then copies the frame onto the control; the first copy is
 * skipped while updates are held. The setters run inside LogGuarded, so a refused size or margin
 * is only logged and leaves the control as it was.
 */
#include "components/FrameImage.h"

#include "components/GraphGuard.h"
#include "platform/ui/ui_exception.h"

#include <QResizeEvent>

#include <algorithm>

namespace {

const char* const kWidthRefused = "Width is less than LeftMargin+RightMargin";
const char* const kHeightRefused = "Height is less than TopMargin+BottomMargin";

}  // namespace

TFrameImage::TFrameImage(QWidget* AOwner) : ui::TGraphicControl(AOwner)
{
    LogGuarded("TFrameImage.Create", [&] {
        // The frame covers the whole control, so nothing beneath needs painting.
        setAttribute(Qt::WA_OpaquePaintEvent);
        FFramePicture.SetSize(width(), height());
        DrawFrameRectangle();
        // The image gets its default size before the control is resized to 105 by 105, which is
        // 103 plus a margin of 1 on each side.
        FPicture.SetSize(103, 103);
        FPicture.OnChange = [this] { PictureChanged(this); };
        resize(105, 105);
        // A hidden widget hears of its size only when shown.
        Resize();
    });
}

TFrameImage::~TFrameImage()
{
    // The callback is dropped first, so a change to the picture during destruction does not call
    // back into the control.
    LogGuarded("TFrameImage.Destroy", [&] { FPicture.OnChange = nullptr; });
}

void TFrameImage::BeginUpdate()
{
    // This only stops Paint from copying the image into the frame; drawing on the image goes on.
    FPreventPaint = true;
}

void TFrameImage::EndUpdate()
{
    LogGuarded("TFrameImage.EndUpdate", [&] {
        FPreventPaint = false;
        Repaint();
    });
}

void TFrameImage::Clear()
{
    LogGuarded("TFrameImageClear.", [&] {
        ui::TCanvas& c = FPicture.Canvas();
        // The brush style is restored afterwards so the fill does not change the canvas state that
        // callers draw with.
        const ui::TBrushStyle style = c.Brush.Style;
        c.Brush.Style = ui::bsSolid;
        c.FillRect(ui::Rect(0, 0, static_cast<int>(FImageWidth), static_cast<int>(FImageHeight)));
        c.Brush.Style = style;
    });
}

ui::TCanvas* TFrameImage::GetCanvas()
{
    return &FPicture.Canvas();
}

unsigned TFrameImage::GetWidth() const
{
    return static_cast<unsigned>(width());
}

unsigned TFrameImage::GetHeight() const
{
    return static_cast<unsigned>(height());
}

void TFrameImage::SetWidth(unsigned Value)
{
    LogGuarded("TFrameImage.SetWidth", [&] {
        if (Value == GetWidth())
            return;
        // Margins of 1 and 1 refuse any width below 2. A width of 2 gives an image 0 wide.
        if (Value < FLeftMargin + FRightMargin)
            throw ui::Exception(kWidthRefused);
        resize(static_cast<int>(Value), height());
        FImageWidth = Value - FLeftMargin - FRightMargin;
        Resize();
    });
}

void TFrameImage::SetHeight(unsigned Value)
{
    LogGuarded("TFrameImage.SetHeight", [&] {
        if (Value == GetHeight())
            return;
        if (Value < FTopMargin + FBottomMargin)
            throw ui::Exception(kHeightRefused);
        resize(width(), static_cast<int>(Value));
        FImageHeight = Value - FTopMargin - FBottomMargin;
        Resize();
    });
}

void TFrameImage::SetMargin(unsigned& Margin, unsigned Value, bool Horizontal)
{
    if (Value == Margin)
        return;
    if (Horizontal) {
        // The margin being changed is told apart from the other by its address, so the check adds
        // the opposite margin's current value. At width 105 with a right margin of 1, a left
        // margin of 104 fits with an image 0 wide, and 105 is refused.
        const unsigned other = &Margin == &FLeftMargin ? FRightMargin : FLeftMargin;
        if (GetWidth() < Value + other)
            throw ui::Exception(kWidthRefused);
        Margin = Value;
        FImageWidth = GetWidth() - Value - other;
    } else {
        const unsigned other = &Margin == &FTopMargin ? FBottomMargin : FTopMargin;
        if (GetHeight() < Value + other)
            throw ui::Exception(kHeightRefused);
        Margin = Value;
        FImageHeight = GetHeight() - Value - other;
    }
    Resize();
}

void TFrameImage::SetLeftMargin(unsigned Value)
{
    LogGuarded("TFrameImage.SetLeftMargin", [&] { SetMargin(FLeftMargin, Value, true); });
}

void TFrameImage::SetRightMargin(unsigned Value)
{
    LogGuarded("TFrameImage.SetRightMargin", [&] { SetMargin(FRightMargin, Value, true); });
}

void TFrameImage::SetTopMargin(unsigned Value)
{
    LogGuarded("TFrameImage.SetTopMargin", [&] { SetMargin(FTopMargin, Value, false); });
}

void TFrameImage::SetBottomMargin(unsigned Value)
{
    LogGuarded("TFrameImage.SetBottomMargin", [&] { SetMargin(FBottomMargin, Value, false); });
}

void TFrameImage::SetFrameBrushColor(ui::TColor Value)
{
    FFrameBrushColor = Value;
    DrawFrameRectangle();
    Invalidate();
}

void TFrameImage::SetFramePenColor(ui::TColor Value)
{
    FFramePenColor = Value;
    DrawFrameRectangle();
    Invalidate();
}

void TFrameImage::DrawFrameRectangle()
{
    ui::TCanvas& c = FFramePicture.Canvas();
    c.Pen.Color = FFramePenColor;
    c.Brush.Color = FFrameBrushColor;
    c.Brush.Style = ui::bsSolid;
    c.Rectangle(0, 0, width(), height());
}

void TFrameImage::Resize()
{
    // The image is resized before the base class handles the new size.
    ResizeImage();
    ui::TGraphicControl::Resize();
}

void TFrameImage::ResizeImage()
{
    LogGuarded("TFrameImage.Resize", [&] {
        const unsigned minWidth = FLeftMargin + FRightMargin;
        const unsigned minHeight = FTopMargin + FBottomMargin;
        // A control smaller than its margins is grown to fit them, so the unsigned subtractions
        // below never wrap.
        if (GetWidth() < minWidth || GetHeight() < minHeight)
            resize(static_cast<int>(std::max(GetWidth(), minWidth)),
                   static_cast<int>(std::max(GetHeight(), minHeight)));
        // Not read back from the picture: an image 0 wide has no height there.
        FImageWidth = GetWidth() - minWidth;
        FImageHeight = GetHeight() - minHeight;
        FPicture.SetSize(static_cast<int>(FImageWidth), static_cast<int>(FImageHeight));
        FFramePicture.SetSize(width(), height());
        DrawFrameRectangle();
        // Any resize clears the image, so whatever was drawn on it is lost.
        Clear();
    });
}

void TFrameImage::resizeEvent(QResizeEvent* event)
{
    // Qt tells a hidden widget of a resize only when it is shown; by then
    // the pictures have the size already and must keep what was drawn.
    if (event->size().width() == FFramePicture.Width() &&
        event->size().height() == FFramePicture.Height())
        return;
    ui::TGraphicControl::resizeEvent(event);
}

void TFrameImage::Paint()
{
    // FDrawing is saved and restored rather than reset, which keeps it set through a nested Paint.
    // While it is set, PictureChanged schedules no further paint.
    const bool drawing = FDrawing;
    FDrawing = true;
    LogGuarded("TFrameImage.Paint", [&] {
        if (!FPreventPaint)
            FFramePicture.Canvas().Draw(static_cast<int>(FLeftMargin), static_cast<int>(FTopMargin),
                                        FPicture);
        // While updates are held the frame still holds the last picture shown,
        // so an exposed control shows that rather than garbage.
        ui::TGraphicControl::Canvas().Draw(0, 0, FFramePicture);
    });
    FDrawing = drawing;
}

void TFrameImage::PictureChanged(ui::TObject*)
{
    LogGuarded("TFrameImage.PictureChanged", [&] {
        if (!FDrawing)
            Invalidate();
    });
}
