#ifndef TVX_COMPONENTS_FRAME_IMAGE_H
#define TVX_COMPONENTS_FRAME_IMAGE_H

#include "platform/ui/ui_controls.h"

// An off-screen picture (the image) inside four margins of a second picture
// (the frame).  Everything is drawn on the image; painting copies the image
// into the frame and the frame onto the screen.  Between BeginUpdate and
// EndUpdate the screen keeps showing the frame as it was, so a batch of
// drawing appears at once.
class TFrameImage : public ui::TGraphicControl
{
public:
    explicit TFrameImage(QWidget* AOwner = nullptr);
    ~TFrameImage() override;

    void BeginUpdate();
    void EndUpdate();
    // Fills the image with its canvas's current brush colour.
    void Clear();

    // The image's canvas; none after a failure.
    ui::TCanvas* GetCanvas();
    ui::TCanvas& Canvas() { return FPicture.Canvas(); }
    ui::TBitmap& Graphic() { return FPicture; }

    unsigned GetWidth() const;
    unsigned GetHeight() const;
    void SetWidth(unsigned Value);
    void SetHeight(unsigned Value);
    unsigned LeftMargin() const { return FLeftMargin; }
    unsigned RightMargin() const { return FRightMargin; }
    unsigned TopMargin() const { return FTopMargin; }
    unsigned BottomMargin() const { return FBottomMargin; }
    void SetLeftMargin(unsigned Value);
    void SetRightMargin(unsigned Value);
    void SetTopMargin(unsigned Value);
    void SetBottomMargin(unsigned Value);
    unsigned ImageWidth() const { return FImageWidth; }
    unsigned ImageHeight() const { return FImageHeight; }

    ui::TColor FrameBrushColor() const { return FFrameBrushColor; }
    ui::TColor FramePenColor() const { return FFramePenColor; }
    void SetFrameBrushColor(ui::TColor Value);
    void SetFramePenColor(ui::TColor Value);

protected:
    void Resize() override;
    // Resize without the notification, for controls that finish their own
    // part before the owner hears of the new size.
    void ResizeImage();
    void Paint() override;
    void PictureChanged(ui::TObject* Sender);
    void resizeEvent(QResizeEvent* event) override;

private:
    void DrawFrameRectangle();
    // Margin setters: the new sum must leave a picture at least 0 wide/high.
    void SetMargin(unsigned& Margin, unsigned Value, bool Horizontal);

    ui::TBitmap FPicture;
    unsigned FImageWidth = 103;
    unsigned FImageHeight = 103;
    unsigned FLeftMargin = 1;
    unsigned FRightMargin = 1;
    unsigned FTopMargin = 1;
    unsigned FBottomMargin = 1;
    ui::TBitmap FFramePicture;
    ui::TColor FFrameBrushColor = ui::clWhite;
    ui::TColor FFramePenColor = ui::clBlack;
    bool FDrawing = false;
    bool FPreventPaint = false;
};

#endif
