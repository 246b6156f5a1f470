/*
 * Pins down the drawing rules of the canvas and bitmap layer by painting into small bitmaps and
 * reading their pixels back. PixelsOf and InkBox turn a picture into a pixel list or a bounding
 * box, and FillPattern gives the XOR and copy tests a background in which any change shows. The
 * tests cover line end pixels and pen patterns, exclusive right and bottom edges, XOR and copy
 * modes, stretching, text placement and backgrounds, font sizes, change notifications, resizing,
 * JPEG and PNG input and output with their errors, and colour conversion. A new bitmap starts
 * white and the default pen draws black, which most expectations rely on.
 */
#include "platform/ui/ui_exception.h"
#include "platform/ui/ui_graphics.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <vector>

namespace ui_graphics_test {

using namespace ui;

namespace {

// Pixels of the picture that have `color`, in reading order.
std::vector<TPoint> PixelsOf(const TBitmap& bitmap, TColor color) {
    // Rows are the outer loop and columns the inner, so the list comes out in the row-major order
    // the expected vectors use.
    std::vector<TPoint> out;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            if (FromQRgb(bitmap.Image().pixel(x, y)) == color) out.push_back({x, y});
    return out;
}

// Smallest box (right and bottom exclusive) holding every pixel that is
// not `background`.
TRect InkBox(const TBitmap& bitmap, TColor background = clWhite) {
    // The box starts inverted, so the first ink pixel sets all four sides; a picture with no ink
    // comes back unchanged, with Right and Bottom at -1. Example: one ink pixel at (3, 2) yields
    // Left 3, Top 2, Right 4, Bottom 3.
    TRect box{bitmap.Width(), bitmap.Height(), -1, -1};
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            if (FromQRgb(bitmap.Image().pixel(x, y)) != background) {
                box.Left = std::min(box.Left, x);
                box.Top = std::min(box.Top, y);
                // Adding 1 makes the right and bottom edges exclusive, matching Rect.
                box.Right = std::max(box.Right, x + 1);
                box.Bottom = std::max(box.Bottom, y + 1);
            }
    return box;
}

// A picture in which every pixel differs from its neighbours.
void FillPattern(TBitmap& bitmap) {
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            bitmap.Canvas().SetPixel(x, y, (x * 37 + y * 101) % 256 | ((x * 13) % 256) << 8 | ((y * 29) % 256) << 16);
}

}  // namespace

TEST(Canvas, LineLeavesOutItsEndPixel) {
    struct Case {
        TPoint from, to;
        std::vector<TPoint> pixels;
    };
    // Each case lists the pixels that must be black, in row-major order, and no case includes the
    // end point. A reversed line draws from its start, so (4, 1) to (1, 1) covers x 4, 3 and 2.
    const Case cases[] = {
        {{1, 1}, {4, 1}, {{1, 1}, {2, 1}, {3, 1}}},
        {{4, 1}, {1, 1}, {{2, 1}, {3, 1}, {4, 1}}},
        {{2, 0}, {2, 3}, {{2, 0}, {2, 1}, {2, 2}}},
        {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},
        {{3, 3}, {3, 3}, {}},
        {{-2, 1}, {2, 1}, {{0, 1}, {1, 1}}},  // clipped at the edge
    };
    for (const Case& c : cases) {
        TBitmap bitmap(6, 6);
        bitmap.Canvas().MoveTo(c.from.x, c.from.y);
        bitmap.Canvas().LineTo(c.to.x, c.to.y);
        EXPECT_EQ(PixelsOf(bitmap, clBlack), c.pixels) << c.from.x << "," << c.from.y;
        // The pen moves to the target point even when the line has zero length or is partly
        // clipped.
        EXPECT_EQ(bitmap.Canvas().PenPos(), c.to);
    }
}

TEST(Canvas, PolylineDrawsEachJointOnce) {
    TBitmap bitmap(8, 8);
    bitmap.Canvas().Pen.Color = clWhite;
    // With XOR, a pixel drawn twice returns to white, which exposes any joint drawn by both of its
    // segments.
    bitmap.Canvas().Pen.Mode = pmXor;
    bitmap.Canvas().FillRect(Rect(0, 0, 8, 8));  // white
    const TPoint points[] = {{1, 1}, {5, 1}, {5, 5}, {1, 5}};
    // Trace: (1,1) to (5,1) draws x 1 to 4; (5,1) to (5,5) draws y 1 to 4 at x 5; (5,5) to (1,5)
    // draws x 5 down to 2. The final point is left out, giving 12 pixels in all.
    bitmap.Canvas().Polyline(points);
    // XOR white over white gives black wherever drawn exactly once; a
    // doubly drawn joint would come back white.
    std::vector<TPoint> expected;
    for (int x = 1; x < 5; ++x) expected.push_back({x, 1});
    for (int y = 1; y < 5; ++y) expected.push_back({5, y});
    expected.push_back({2, 5});
    expected.push_back({3, 5});
    expected.push_back({4, 5});
    expected.push_back({5, 5});
    // Sorted into row-major order to match PixelsOf.
    std::sort(expected.begin(), expected.end(),
              [](TPoint a, TPoint b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    EXPECT_EQ(PixelsOf(bitmap, clBlack), expected);
}

TEST(Canvas, BoxesExcludeTheirRightAndBottomEdges) {
    TBitmap bitmap(8, 7);
    TCanvas& c = bitmap.Canvas();
    c.Brush.Color = clRed;
    // The outline takes columns 1 to 4 and rows 1 to 3, which leaves only (2, 2) and (3, 2) for
    // the brush. The outline is 4 pixels on the top row, 4 on the bottom row and 1 on each side of
    // the middle row.
    c.Rectangle(1, 1, 5, 4);
    EXPECT_EQ(InkBox(bitmap), Rect(1, 1, 5, 4));
    EXPECT_EQ(PixelsOf(bitmap, clRed), (std::vector<TPoint>{{2, 2}, {3, 2}}));
    EXPECT_EQ(PixelsOf(bitmap, clBlack).size(), 10u);  // 4 + 4 + 1 + 1 outline pixels

    struct Case {
        const char* what;
        TRect box;
        std::function<void(TCanvas&, const TRect&)> draw;
    };
    // Whatever the pen and brush, each drawing must reach every edge of its box and go no further.
    // FillRect with its corners swapped fills the same box.
    const Case cases[] = {
        {"FillRect", Rect(2, 1, 6, 5), [](TCanvas& k, const TRect& r) { k.FillRect(r); }},
        {"FillRect reversed", Rect(2, 1, 6, 5),
         [](TCanvas& k, const TRect& r) { k.FillRect(Rect(r.Right, r.Bottom, r.Left, r.Top)); }},
        {"Ellipse", Rect(0, 0, 7, 7), [](TCanvas& k, const TRect& r) { k.Ellipse(r); }},
        {"Rectangle clear pen", Rect(1, 2, 6, 6),
         [](TCanvas& k, const TRect& r) { k.Pen.Style = psClear; k.Rectangle(r); }},
        {"Rectangle wide pen", Rect(1, 1, 7, 6),
         [](TCanvas& k, const TRect& r) { k.Pen.Width = 1; k.Pen.Style = psDot; k.Rectangle(r); }},
    };
    for (const Case& k : cases) {
        TBitmap b(8, 7);
        // A blue brush makes the fill differ from the white background, so InkBox counts it.
        b.Canvas().Brush.Color = clBlue;
        k.draw(b.Canvas(), k.box);
        EXPECT_EQ(InkBox(b), k.box) << k.what;
    }
    // Without a pen only the brush is drawn, inside the box.
    TBitmap b(8, 7);
    b.Canvas().Pen.Style = psClear;
    b.Canvas().Brush.Color = clBlue;
    b.Canvas().Ellipse(1, 1, 7, 6);
    const TRect ink = InkBox(b);
    // Only containment is checked here, not an exact box.
    EXPECT_TRUE(ink.Left >= 1 && ink.Top >= 1 && ink.Right <= 7 && ink.Bottom <= 6);
    EXPECT_EQ(PixelsOf(b, clBlack).size(), 0u);
}

TEST(Canvas, DottedPensFollowTheirPattern) {
    struct Case {
        TPenStyle style;
        std::vector<int> on;
    };
    // psDashDot repeats 6 on, 3 off, 2 on, 3 off: x 0 to 5, then 9 to 10, then 14 onwards until
    // the line stops before x 20.
    const Case cases[] = {
        {psSolid, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {psDot, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}},
        {psDashDot, {0, 1, 2, 3, 4, 5, 9, 10, 14, 15, 16, 17, 18, 19}},
        {psClear, {}},
    };
    for (const Case& c : cases) {
        TBitmap bitmap(24, 3);
        bitmap.Canvas().Pen.Style = c.style;
        bitmap.Canvas().MoveTo(0, 1);
        // The line stops before x 20, leaving the rest of the 24-pixel row white.
        bitmap.Canvas().LineTo(20, 1);
        std::vector<int> on;
        for (const TPoint& p : PixelsOf(bitmap, clBlack)) on.push_back(p.x);
        EXPECT_EQ(on, c.on) << c.style;
    }
}

TEST(Canvas, XorDrawingTwiceRestoresThePicture) {
    struct Case {
        const char* what;
        std::function<void(TCanvas&)> draw;
    };
    const TPoint zigzag[] = {{2, 2}, {30, 20}, {5, 28}, {25, 3}};
    const Case cases[] = {
        {"line", [](TCanvas& c) { c.MoveTo(3, 30); c.LineTo(28, 1); }},
        {"dotted line", [](TCanvas& c) { c.Pen.Style = psDot; c.MoveTo(0, 5); c.LineTo(31, 9); }},
        {"wide line", [](TCanvas& c) { c.Pen.Width = 3; c.MoveTo(4, 4); c.LineTo(27, 20); }},
        {"polyline", [&](TCanvas& c) { c.Polyline(zigzag); }},
        {"circle", [](TCanvas& c) { c.Brush.Style = bsClear; c.Ellipse(8, 8, 13, 13); }},
        {"dotted wide ellipse", [](TCanvas& c) {
             c.Pen.Width = 3; c.Pen.Style = psDot; c.Brush.Color = clBlack; c.Ellipse(1, 1, 20, 20); }},
        {"rectangle", [](TCanvas& c) { c.Brush.Color = clRed; c.Rectangle(5, 6, 20, 25); }},
    };
    for (const Case& k : cases) {
        TBitmap bitmap(32, 32);
        FillPattern(bitmap);
        const QImage before = bitmap.Image().copy();
        TCanvas& c = bitmap.Canvas();
        c.Pen.Color = clWhite;
        // XOR is its own inverse, so drawing exactly the same shape a second time must restore
        // every pixel. The first comparison makes sure something was drawn at all.
        c.Pen.Mode = pmXor;
        k.draw(c);
        EXPECT_NE(bitmap.Image(), before) << k.what;
        k.draw(c);
        EXPECT_EQ(bitmap.Image(), before) << k.what;
    }
}

TEST(Canvas, WhiteXorLineInvertsWhatItCovers) {
    TBitmap bitmap(10, 3);
    FillPattern(bitmap);
    const QImage before = bitmap.Image().copy();
    bitmap.Canvas().Pen.Color = clWhite;
    bitmap.Canvas().Pen.Mode = pmXor;
    bitmap.Canvas().MoveTo(0, 1);
    // The line ends at x 10, which lies just past this 10-pixel row, so every pixel in the row is
    // drawn.
    bitmap.Canvas().LineTo(10, 1);
    for (int x = 0; x < 10; ++x) {
        // A white XOR pen flips all 24 colour bits, inverting each channel; the row above the line
        // must stay unchanged.
        EXPECT_EQ(bitmap.Canvas().Pixel(x, 1), FromQRgb(before.pixel(x, 1)) ^ 0xFFFFFF) << x;
        EXPECT_EQ(bitmap.Canvas().Pixel(x, 0), FromQRgb(before.pixel(x, 0))) << x;
    }
}

TEST(Canvas, PicturesCombineByCopyOrXor) {
    TBitmap source(3, 2);
    FillPattern(source);
    TBitmap target(6, 5);
    FillPattern(target);
    const QImage before = target.Image().copy();

    // cmSrcInvert XORs the source into the target, so drawing it twice at (2, 1) restores the
    // target.
    target.Canvas().CopyMode = cmSrcInvert;
    target.Canvas().Draw(2, 1, source);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            // The 3 by 2 source placed at (2, 1) covers x 2 to 4 and y 1 to 2; outside that area
            // the expected XOR value is 0.
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            const TColor expected = FromQRgb(before.pixel(x, y)) ^
                                    (inside ? source.Canvas().Pixel(x - 2, y - 1) : 0);
            EXPECT_EQ(target.Canvas().Pixel(x, y), expected) << x << "," << y;
        }
    target.Canvas().Draw(2, 1, source);
    EXPECT_EQ(target.Image(), before);

    target.Canvas().CopyMode = cmSrcCopy;
    // Only the source's top row fits at y 4 of the 5-row target, and only its first two columns
    // fit from x 4. So (4, 4) and (5, 4) get source pixels (0, 0) and (1, 0).
    target.Canvas().Draw(4, 4, source);  // clipped at the corner
    EXPECT_EQ(target.Canvas().Pixel(4, 4), source.Canvas().Pixel(0, 0));
    EXPECT_EQ(target.Canvas().Pixel(5, 4), source.Canvas().Pixel(1, 0));
    EXPECT_EQ(target.Canvas().Pixel(3, 4), FromQRgb(before.pixel(3, 4)));

    // Clipped at the top left: only the source's last column and row land.
    TBitmap corner(6, 5);
    FillPattern(corner);
    const QImage untouched = corner.Image().copy();
    corner.Canvas().Draw(-2, -1, source);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            // Placed at (-2, -1), source pixel (2, 1) lands at (0, 0), and everything else of the
            // source is clipped away.
            const TColor expected = x == 0 && y == 0 ? source.Canvas().Pixel(2, 1) : FromQRgb(untouched.pixel(x, y));
            EXPECT_EQ(corner.Canvas().Pixel(x, y), expected) << x << "," << y;
        }
}

TEST(Canvas, StretchDrawAndCopyRect) {
    TBitmap source(2, 2);
    source.Canvas().SetPixel(0, 0, clRed);
    source.Canvas().SetPixel(1, 0, clLime);
    source.Canvas().SetPixel(0, 1, clBlue);
    source.Canvas().SetPixel(1, 1, clYellow);
    TBitmap target(6, 6);
    // The 2 by 2 source scales to 4 by 4, so each source pixel becomes a 2 by 2 block: red fills x
    // 1 to 2 and y 1 to 2, and yellow reaches (4, 4).
    target.Canvas().StretchDraw(Rect(1, 1, 5, 5), source);
    EXPECT_EQ(InkBox(target), Rect(1, 1, 5, 5));
    EXPECT_EQ(PixelsOf(target, clRed), (std::vector<TPoint>{{1, 1}, {2, 1}, {1, 2}, {2, 2}}));
    EXPECT_EQ(target.Canvas().Pixel(4, 4), clYellow);

    // Within one canvas: the strip moves left as the graph's scroll does.
    target.Canvas().CopyRect(Rect(0, 0, 4, 6), target.Canvas(), Rect(2, 0, 6, 6));
    EXPECT_EQ(target.Canvas().Pixel(0, 1), clRed);
    EXPECT_EQ(target.Canvas().Pixel(1, 1), clLime);
    EXPECT_EQ(target.Canvas().Pixel(2, 4), clYellow);
}

TEST(Canvas, TextExtentsAndPlacement) {
    TBitmap bitmap(120, 120);
    TCanvas& c = bitmap.Canvas();
    c.Font.Color = clBlack;
    // A clear brush leaves the background unpainted, so InkBox measures only the glyphs.
    c.Brush.Style = bsClear;
    const TSize size = c.TextExtent("Hello");
    EXPECT_GT(size.cx, size.cy);
    EXPECT_GT(size.cy, 8);
    EXPECT_EQ(c.TextWidth(""), 0);
    EXPECT_LT(c.TextWidth("Hel"), c.TextWidth("Hello"));
    EXPECT_EQ(c.TextHeight("Hello"), size.cy);

    c.TextOut(10, 20, "Hello");
    const TRect flat = InkBox(bitmap);
    EXPECT_GE(flat.Left, 10);
    EXPECT_GE(flat.Top, 20);
    EXPECT_LE(flat.Right, 10 + size.cx);
    EXPECT_LE(flat.Bottom, 20 + size.cy);
    // TextOut leaves the pen at the right end of the text, on its starting row.
    EXPECT_EQ(c.PenPos(), Point(10 + size.cx, 20));

    // Turned by 90 degrees the text reads upwards from its start point:
    // the extents swap.
    TBitmap turned(120, 120);
    turned.Canvas().Font.Color = clBlack;
    // Orientation is in tenths of a degree, so 900 gives the 90 degrees named above.
    turned.Canvas().Font.Orientation = 900;
    turned.Canvas().Brush.Style = bsClear;
    // Starting low, at y 100, leaves room for the text to run upwards.
    turned.Canvas().TextOut(10, 100, "Hello");
    const TRect up = InkBox(turned);
    EXPECT_GE(up.Left, 10);
    EXPECT_LE(up.Right, 10 + size.cy);
    EXPECT_LE(up.Bottom, 100);
    EXPECT_GE(up.Top, 100 - size.cx);
    // One pixel of tolerance allows for rounding when the glyphs are turned.
    EXPECT_NEAR(up.Height(), flat.Width(), 1);
    EXPECT_NEAR(up.Width(), flat.Height(), 1);

    // Right-aligned text ends at its x.
    TBitmap right(120, 30);
    right.Canvas().Font.Color = clBlack;
    right.Canvas().Brush.Style = bsClear;
    right.Canvas().TextAlign = taRightJustify;
    right.Canvas().TextOut(100, 5, "Hello");
    const TRect r = InkBox(right);
    EXPECT_LE(r.Right, 100);
    EXPECT_GE(r.Left, 100 - size.cx);
    // A tolerance of 0 demands the same ink width as the unaligned text.
    EXPECT_NEAR(r.Width(), flat.Width(), 0);
}

TEST(Canvas, TextBackgroundIsTheBrushUnlessClear) {
    for (const TBrushStyle style : {bsSolid, bsClear}) {
        TBitmap bitmap(60, 20);
        TCanvas& c = bitmap.Canvas();
        c.Brush.Color = clRed;
        // The red background shows wherever the text cell is not painted.
        c.FillRect(Rect(0, 0, 60, 20));
        c.Brush.Color = clYellow;
        c.Brush.Style = style;
        c.Font.Color = clBlue;
        c.TextOut(2, 2, "x");
        const TSize size = c.TextExtent("x");
        const std::size_t yellow = PixelsOf(bitmap, clYellow).size();
        const std::size_t blue = PixelsOf(bitmap, clBlue).size();
        EXPECT_GT(blue, 0u);
        // A solid brush paints the whole cell that TextExtent reports, so glyph and background
        // pixels together fill exactly cx times cy.
        if (style == bsSolid)
            EXPECT_EQ(yellow + blue, static_cast<std::size_t>(size.cx * size.cy));
        else
            EXPECT_EQ(yellow, 0u);
        // No antialiasing: only the three colours occur.
        EXPECT_EQ(PixelsOf(bitmap, clRed).size() + yellow + blue, 60u * 20u);
    }
}

TEST(Canvas, FontSizesAndRoles) {
    TFont font;
    // The default font reports size 8, and setting 8 again leaves Height as it was; only a
    // different size changes it.
    EXPECT_EQ(font.Height, -11);
    EXPECT_EQ(font.Size(), 8);
    font.SetSize(8);
    EXPECT_EQ(font.Height, -11);
    font.SetSize(10);
    EXPECT_EQ(font.Height, -13);
    for (const char* name : {"Tahoma", "MS Sans Serif", "Small Fonts"}) {
        font.Name = name;
        // Each listed family name resolves to the same family in the QFont.
        EXPECT_EQ(font.ToQFont().family(), "DejaVu Sans") << name;
    }
    // Styles combine as flags, and each one maps onto its own QFont attribute.
    font.Style = fsBold | fsStrikeOut;
    EXPECT_TRUE(font.ToQFont().bold());
    EXPECT_TRUE(font.ToQFont().strikeOut());
}

TEST(Canvas, EveryDrawingOperationNotifies) {
    TBitmap bitmap(10, 10);
    int changes = 0;
    bitmap.OnChange = [&] { ++changes; };
    TCanvas& c = bitmap.Canvas();
    const TPoint points[] = {{0, 0}, {3, 3}};
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"LineTo", [&] { c.LineTo(5, 5); }},
        {"Polyline", [&] { c.Polyline(points); }},
        {"Rectangle", [&] { c.Rectangle(0, 0, 4, 4); }},
        {"FillRect", [&] { c.FillRect(Rect(0, 0, 2, 2)); }},
        {"Ellipse", [&] { c.Ellipse(0, 0, 5, 5); }},
        {"SetPixel", [&] { c.SetPixel(1, 1, clRed); }},
        {"TextOut", [&] { c.TextOut(0, 0, "a"); }},
        {"Draw", [&] { c.Draw(0, 0, bitmap); }},
        {"CopyRect", [&] { c.CopyRect(Rect(0, 0, 2, 2), c, Rect(2, 2, 4, 4)); }},
        {"SetSize", [&] { bitmap.SetSize(12, 12); }},
    };
    // Each operation must fire OnChange exactly once, including drawing the bitmap onto its own
    // canvas and the bitmap-level SetSize.
    for (const auto& [name, op] : operations) {
        const int before = changes;
        op();
        EXPECT_EQ(changes, before + 1) << name;
    }
    c.MoveTo(2, 2);
    // Reading a pixel outside the bitmap returns -1 rather than a colour.
    EXPECT_EQ(c.Pixel(-1, 0), -1);
}

TEST(Bitmap, ResizeKeepsContentAndWhitensTheRest) {
    TBitmap bitmap(2, 2);
    bitmap.Canvas().SetPixel(1, 1, clRed);
    // Old pixels keep their places, and the area beyond the old 2 by 2 picture comes up white.
    bitmap.SetSize(4, 3);
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(bitmap.Canvas().Pixel(1, 1), clRed);
    EXPECT_EQ(bitmap.Canvas().Pixel(3, 2), clWhite);
    bitmap.Canvas().MoveTo(0, 2);
    bitmap.Canvas().LineTo(4, 2);  // the canvas follows the new size
    EXPECT_EQ(bitmap.Canvas().Pixel(3, 2), clBlack);
    bitmap.SetSize(0, 0);
    // A 0 by 0 size counts as empty.
    EXPECT_TRUE(bitmap.Empty());
}

TEST(Pictures, JpegRoundTripThroughBytesAndFile) {
    TBitmap bitmap(32, 16);
    bitmap.Canvas().Brush.Color = clRed;
    // A red left half and a blue right half make any swapped or lost channel visible after
    // decoding.
    bitmap.Canvas().FillRect(Rect(0, 0, 16, 16));
    bitmap.Canvas().Brush.Color = clBlue;
    bitmap.Canvas().FillRect(Rect(16, 0, 32, 16));
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    const std::string bytes = jpeg.SaveToBytes();
    ASSERT_GT(bytes.size(), 4u);
    // These two bytes are the JPEG start-of-image marker.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);

    QTemporaryDir dir;
    const std::string path = dir.filePath("photo.jpg").toStdString();
    jpeg.SaveToFile(path);
    std::ifstream in(path, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // The in-memory bytes and the bytes read back from the file go through the same checks.
    for (const std::string* data : {&bytes, &stored}) {
        TJPEGImage decoded;
        decoded.LoadFromBytes(data->data(), data->size());
        ASSERT_EQ(decoded.Width(), 32);
        ASSERT_EQ(decoded.Height(), 16);
        TBitmap back;
        back.Assign(decoded);
        const TColor left = back.Canvas().Pixel(4, 8), right = back.Canvas().Pixel(28, 8);
        // JPEG is lossy, so only thresholds are checked. As these masks read it, TColor keeps red
        // in the low byte and blue in bits 16 to 23.
        EXPECT_GT(left & 0xFF, 200);
        EXPECT_LT((left >> 16) & 0xFF, 50);
        EXPECT_GT((right >> 16) & 0xFF, 200);
        EXPECT_LT(right & 0xFF, 50);
    }
}

TEST(Pictures, BadPicturesRaiseTheLayersError) {
    TBitmap bitmap(8, 8);
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    const std::string good = jpeg.SaveToBytes();
    const std::string corrupt[] = {
        "",
        "not a picture at all",
        good.substr(0, good.size() / 2),  // cut off in transfer
        std::string("\xFF\xD8\xFF\xD9", 4),
        "\xFF\xD8" + std::string(200, '\x17') + "\xFF\xD9",
    };
    for (const std::string& data : corrupt) {
        TJPEGImage decoded;
        EXPECT_THROW(decoded.LoadFromBytes(data.data(), data.size()), ui::Exception) << data.size();
        // A failed load leaves the image empty rather than partly filled.
        EXPECT_TRUE(decoded.Empty());
    }

    QTemporaryDir dir;
    // plain is a regular file, so a path beneath it cannot be created.
    std::ofstream(dir.filePath("plain").toStdString()) << "text";
    TJPEGImage empty;
    // Saving an image that holds no picture also throws.
    EXPECT_THROW(empty.SaveToBytes(), ui::Exception);
    EXPECT_THROW(jpeg.SaveToFile(dir.filePath("plain/photo.jpg").toStdString()), ui::Exception);

    TPngImage png;
    EXPECT_THROW(png.LoadFromFile(dir.filePath("missing.png").toStdString()), ui::Exception);
    // A text file is not a PNG, so loading it throws just as loading a missing file does.
    EXPECT_THROW(png.LoadFromFile(dir.filePath("plain").toStdString()), ui::Exception);
}

TEST(Pictures, PngIsReadOpaque) {
    QTemporaryDir dir;
    QImage image(3, 2, QImage::Format_ARGB32);
    // Fully transparent pixels come back as white, while the two opaque pixels keep their colours.
    image.fill(Qt::transparent);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(2, 1, qRgb(0, 0, 255));
    const QString path = dir.filePath("20.png");
    ASSERT_TRUE(image.save(path, "png"));
    TPngImage png;
    png.LoadFromFile(path.toStdString());
    TBitmap bitmap;
    bitmap.Assign(png);
    ASSERT_EQ(bitmap.Width(), 3);
    ASSERT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.Canvas().Pixel(0, 0), clRed);
    EXPECT_EQ(bitmap.Canvas().Pixel(2, 1), clBlue);
    EXPECT_EQ(bitmap.Canvas().Pixel(1, 1), clWhite);
}

TEST(Colors, NamedAndSystemColours) {
    const std::pair<TColor, QColor> cases[] = {
        {clBlack, QColor(0, 0, 0)},       {clWhite, QColor(255, 255, 255)},
        {clRed, QColor(255, 0, 0)},       {clLime, QColor(0, 255, 0)},
        {clBlue, QColor(0, 0, 255)},      {clYellow, QColor(255, 255, 0)},
        {clAqua, QColor(0, 255, 255)},    {clFuchsia, QColor(255, 0, 255)},
        {clGreen, QColor(0, 128, 0)},     {clPurple, QColor(128, 0, 128)},
        {clTeal, QColor(0, 128, 128)},    {clOlive, QColor(128, 128, 0)},
        {clGray, QColor(128, 128, 128)},
    };
    for (const auto& [color, q] : cases) {
        // Conversion is checked in both directions for each named colour.
        EXPECT_EQ(ToQColor(color), q) << std::hex << color;
        EXPECT_EQ(FromQColor(q), color);
    }
    // ColorToRGB resolves system colour constants through the application palette's roles, and a
    // plain colour such as clRed passes through unchanged.
    EXPECT_EQ(ColorToRGB(clWindow), FromQColor(QGuiApplication::palette().color(QPalette::Base)));
    EXPECT_EQ(ColorToRGB(clWindowText), FromQColor(QGuiApplication::palette().color(QPalette::WindowText)));
    EXPECT_EQ(ColorToRGB(clBtnFace), FromQColor(QGuiApplication::palette().color(QPalette::Button)));
    EXPECT_EQ(ColorToRGB(clRed), clRed);
}

}  // namespace ui_graphics_test
