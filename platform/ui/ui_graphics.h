#pragma once
// Pens, brushes, fonts, bitmaps and the canvas that draws on them.
//
// Pixel rules the graph controls count on: a line leaves out its end pixel,
// boxes (Rectangle, FillRect, Ellipse) exclude their right and bottom edges,
// nothing is antialiased, and whatever is drawn with an XOR pen (or combined
// with cmSrcInvert) twice leaves the picture exactly as it was.

#include "platform/ui/ui_color.h"

#include <QFont>
#include <QImage>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace ui {

struct TPoint {
    int x = 0;
    int y = 0;
    bool operator==(const TPoint&) const = default;
};

// Right and bottom are exclusive.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

struct TSize {
    int cx = 0;
    int cy = 0;
    bool operator==(const TSize&) const = default;
};

inline TPoint Point(int x, int y) { return {x, y}; }
inline TRect Rect(int left, int top, int right, int bottom) { return {left, top, right, bottom}; }

enum TPenStyle { psSolid, psDot, psDashDot, psClear };
enum TPenMode { pmCopy, pmXor };
enum TBrushStyle { bsSolid, bsClear };
enum TCopyMode { cmSrcCopy, cmSrcInvert };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
using TTextAlign = TAlignment;

using TFontStyles = unsigned;
inline constexpr TFontStyles fsBold = 1;
inline constexpr TFontStyles fsItalic = 2;
inline constexpr TFontStyles fsUnderline = 4;
inline constexpr TFontStyles fsStrikeOut = 8;

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = psSolid;
    TPenMode Mode = pmCopy;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

// Height < 0 is the character height in pixels, Height > 0 the cell height;
// Size is in points at 96 dots per inch, as the forms were laid out.
struct TFont {
    std::string Name = "Tahoma";
    int Height = -11;
    TColor Color = clWindowText;
    TFontStyles Style = 0;
    int Orientation = 0;  // tenths of a degree, counter-clockwise

    int Size() const;
    void SetSize(int points);
    QFont ToQFont() const;
};

class TGraphic;

class TCanvas {
public:
    // Draws on *target, which must outlive the canvas (it may be resized).
    explicit TCanvas(QImage* target = nullptr) : target_(target) {}
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TPen Pen;
    TBrush Brush;
    TFont Font;
    TCopyMode CopyMode = cmSrcCopy;
    TTextAlign TextAlign = taLeftJustify;
    // Fired after every drawing operation.
    std::function<void()> OnChange;

    void SetTarget(QImage* target) { target_ = target; }
    QImage* Target() const { return target_; }
    TRect ClipRect() const;

    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    TPoint PenPos() const { return penPos_; }
    void SetPenPos(TPoint p) { penPos_ = p; }
    void Polyline(std::span<const TPoint> points);
    void Rectangle(int x1, int y1, int x2, int y2);
    void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
    void FillRect(const TRect& r);
    void Ellipse(int x1, int y1, int x2, int y2);
    void Ellipse(const TRect& r) { Ellipse(r.Left, r.Top, r.Right, r.Bottom); }

    // Outside the picture Pixel reads -1 and SetPixel does nothing.
    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);

    // Text at (x, y): the top-left corner of the unrotated text (its right
    // end with taRightJustify, its middle with taCenter), turned by
    // Font.Orientation about that point.
    // The background is filled with the brush unless the brush is clear.
    void TextOut(int x, int y, const std::string& text);
    // Extents of the unrotated text.
    TSize TextExtent(const std::string& text) const;
    int TextWidth(const std::string& text) const { return TextExtent(text).cx; }
    int TextHeight(const std::string& text) const { return TextExtent(text).cy; }

    // Picture combinations follow CopyMode.
    void Draw(int x, int y, const TGraphic& graphic);
    void StretchDraw(const TRect& dest, const TGraphic& graphic);
    void CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect);

private:
    void Changed();
    void Blit(int x, int y, const QImage& source, const QRect& sourceRect);

    QImage* target_ = nullptr;
    TPoint penPos_;
};

// A picture with a fixed-size 32-bit pixel store.
class TGraphic {
public:
    virtual ~TGraphic() = default;
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    bool Empty() const { return image_.isNull() || image_.width() == 0 || image_.height() == 0; }
    const QImage& Image() const { return image_; }

protected:
    QImage image_;
};

class TBitmap : public TGraphic {
public:
    TBitmap();
    TBitmap(int width, int height);
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    // New pixels are white; the overlapping part keeps its content.
    void SetSize(int width, int height);
    void SetWidth(int width) { SetSize(width, Height()); }
    void SetHeight(int height) { SetSize(Width(), height); }
    // Takes the other picture's pixels and size.
    void Assign(const TGraphic& source);
    void Assign(const QImage& source);

    TCanvas& Canvas() { return canvas_; }
    QImage& Image() { return image_; }
    using TGraphic::Image;

    // Fired after every change of the pixels (drawing, resize, assignment).
    std::function<void()> OnChange;

private:
    void Changed();
    TCanvas canvas_;
};

// A PNG picture read from a file.
class TPngImage : public TGraphic {
public:
    // Raises ui::Exception when the file cannot be read or decoded.
    void LoadFromFile(const std::string& path);
};

// A JPEG picture: decoded from bytes, encoded from any picture.
class TJPEGImage : public TGraphic {
public:
    // Raises ui::Exception for data that is not a complete JPEG picture.
    void LoadFromBytes(const void* data, std::size_t size);
    void Assign(const TGraphic& source);
    // Raises ui::Exception when the file cannot be written.
    void SaveToFile(const std::string& path) const;
    std::string SaveToBytes() const;
    int CompressionQuality = 90;
};

}  // namespace ui
