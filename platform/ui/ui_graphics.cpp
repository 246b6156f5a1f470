/*
 * Does the pixel work behind the canvas, fonts, bitmaps and decoded pictures, all on 32-bit RGB
 * QImage buffers. 1-pixel lines and thin solid rectangles are written pixel by pixel through
 * PixelWriter and a Bresenham stepper, so end pixels and edges follow exact rules. Wider or styled
 * shapes, ellipses and text go through PaintShape, which runs QPainter without antialiasing and,
 * in XOR mode, paints a mask that is then XORed in. Canvas drawing calls that run to their end
 * call Changed, which a TBitmap forwards to its own OnChange. Decoded PNG and JPEG pictures are
 * flattened onto white by Opaque.
 */
#include "platform/ui/ui_graphics.h"

#include "platform/ui/ui_exception.h"
#include "platform/ui/ui_fonts.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace ui {

namespace {

// Each pixel is one uint32 of the form 0xFFRRGGBB, which is why PixelWriter and Blit index rows as
// uint32 and force or keep the top byte at 0xFF.
constexpr QImage::Format kFormat = QImage::Format_RGB32;
// 96 dots per inch, the resolution the forms were laid out at.
constexpr int kDotsPerMeter = 3780;

// Negative sizes are clamped to zero, and the white fill is what makes new pixels white when a
// bitmap is resized.
QImage NewImage(int width, int height) {
    QImage image(std::max(width, 0), std::max(height, 0), kFormat);
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    image.fill(Qt::white);
    return image;
}

// On/off run lengths of the dotted styles, in pixels for 1-pixel pens.
QList<qreal> DashPattern(TPenStyle style) {
    // Solid and clear give an empty pattern, which ThinLine draws as an unbroken line. psDashDot
    // repeats every 14 pixels: 6 on, 3 off, 2 on, 3 off. When QPen takes these values it counts
    // them in pen widths, so a 3-pixel pen gives runs of 18, 9, 6 and 9 pixels.
    if (style == psDot) return {1, 1};
    if (style == psDashDot) return {6, 3, 2, 3};
    return {};
}

// Writes pixels of one colour in copy or XOR mode, clipped to the image.
class PixelWriter {
public:
    // The alpha byte is dropped from the colour, so XOR never touches the top byte and copy mode
    // sets it back to 0xFF.
    PixelWriter(QImage& image, TColor color, bool xorMode)
        : image_(image), rgb_(ToQRgb(color) & 0x00FFFFFFu), xor_(xorMode) {}

    void Plot(int x, int y) {
        if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) return;
        auto* line = Line(y);
        line[x] = xor_ ? (line[x] ^ rgb_) : (0xFF000000u | rgb_);
    }
    // Half-open in x; after clipping, an x1 that is not below x2 writes nothing.
    void Span(int x1, int x2, int y) {  // x1 .. x2 - 1
        if (y < 0 || y >= image_.height()) return;
        x1 = std::max(x1, 0);
        x2 = std::min(x2, image_.width());
        auto* line = Line(y);
        for (int x = x1; x < x2; ++x) line[x] = xor_ ? (line[x] ^ rgb_) : (0xFF000000u | rgb_);
    }

private:
    // The picture is made writable once, at the first pixel, rather than
    // checked at every one as scanLine does.
    std::uint32_t* Line(int y) {
        if (!bits_) {
            bits_ = image_.bits();
            stride_ = image_.bytesPerLine();
        }
        // The stride is in bytes, so the row offset is added before the cast to uint32.
        return reinterpret_cast<std::uint32_t*>(bits_ + y * stride_);
    }

    QImage& image_;
    std::uint32_t rgb_;
    bool xor_;
    uchar* bits_ = nullptr;
    qsizetype stride_ = 0;
};

// A 1-pixel line from (x0, y0) towards (x1, y1), its end pixel left out.
void ThinLine(PixelWriter& out, int x0, int y0, int x1, int y1, TPenStyle style) {
    // The dash state restarts at every call, so each segment of a polyline begins at the start of
    // the pattern.
    const QList<qreal> pattern = DashPattern(style);
    int run = 0;
    int left = pattern.isEmpty() ? 0 : static_cast<int>(pattern[0]);
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    // The loop stops on reaching (x1, y1) without plotting it. From (0,0) to (3,0) it plots x = 0,
    // 1, 2, and a zero-length line plots nothing. With psDot only x = 0 and 2 are plotted.
    while (x0 != x1 || y0 != y1) {
        if (pattern.isEmpty() || run % 2 == 0) out.Plot(x0, y0);
        if (!pattern.isEmpty() && --left == 0) {
            run = (run + 1) % static_cast<int>(pattern.size());
            left = static_cast<int>(pattern[run]);
        }
        const int e2 = 2 * err;
        // Both tests can pass on one step, which gives a diagonal move.
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
    }
}

QPen ToQPen(const TPen& pen) {
    if (pen.Style == psClear) return Qt::NoPen;
    QPen q(ToQColor(pen.Color));
    // A width of 0 or less still gives a 1-pixel pen.
    q.setWidth(std::max(pen.Width, 1));
    q.setCapStyle(Qt::RoundCap);
    q.setJoinStyle(Qt::RoundJoin);
    if (pen.Style != psSolid) q.setDashPattern(DashPattern(pen.Style));
    return q;
}

QBrush ToQBrush(const TBrush& brush) {
    if (brush.Style == bsClear) return Qt::NoBrush;
    return QBrush(ToQColor(brush.Color));
}

// Paints a shape with QPainter, never antialiased.  In XOR mode the shape
// is painted into a mask first and its pixels then combined into the
// picture, so pixels covered by both pen and brush are changed only once.
template <class Paint>
void PaintShape(QImage& image, bool xorMode, QRect bounds, Paint paint) {
    // The mask covers only the part of the shape inside the picture, and the painter is shifted so
    // the shape keeps its picture coordinates.
    bounds = bounds.intersected(image.rect());
    if (bounds.isEmpty()) return;
    if (!xorMode) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        paint(painter);
        return;
    }
    QImage mask(bounds.size(), QImage::Format_ARGB32);
    mask.setDotsPerMeterX(kDotsPerMeter);
    mask.setDotsPerMeterY(kDotsPerMeter);
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        // Source composition makes the pen replace the brush beneath it rather than blend with it,
        // so a pixel holds a single colour and is XORed once.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.translate(-bounds.topLeft());
        paint(painter);
    }
    // Only pixels the shape touched have nonzero alpha in the mask. The row indexes stay inside
    // the image because the bounds were clipped to it.
    for (int y = 0; y < mask.height(); ++y) {
        const auto* m = reinterpret_cast<const std::uint32_t*>(mask.constScanLine(y));
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y + bounds.top()));
        for (int x = 0; x < mask.width(); ++x)
            if ((m[x] >> 24) != 0) line[x + bounds.left()] ^= (m[x] & 0x00FFFFFFu);
    }
}

// Corners may come in either order, and the right and bottom edges are left out. BoxOf(10,10,4,4)
// spans 4..9 in both directions, a 6 by 6 box. BoxOf(3,3,3,3) is empty.
QRect BoxOf(int x1, int y1, int x2, int y2) {
    return QRect(QPoint(std::min(x1, x2), std::min(y1, y2)),
                 QPoint(std::max(x1, x2) - 1, std::max(y1, y2) - 1));
}

}  // namespace

// ---------------------------------------------------------------- TFont

int TFont::Size() const {
    // The pixel count is converted to points at 96 dpi, whichever sign Height has. Height -11
    // gives 11 × 72 / 96 = 8.25, which rounds to 8.
    const int pixels = std::abs(Height);
    return static_cast<int>(std::lround(pixels * 72.0 / 96.0));
}

void TFont::SetSize(int points) { Height = -PointsToPixels(points); }

QFont TFont::ToQFont() const {
    QFont font(FontFamily(FontRoleOf(Name)));
    // The pixel size is at least 1, so a Height of 0 still yields a usable font. Antialiasing is
    // turned off below, as the graph controls expect.
    font.setPixelSize(std::max(1, std::abs(Height)));
    font.setBold((Style & fsBold) != 0);
    font.setItalic((Style & fsItalic) != 0);
    font.setUnderline((Style & fsUnderline) != 0);
    font.setStrikeOut((Style & fsStrikeOut) != 0);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// ---------------------------------------------------------------- TCanvas

void TCanvas::Changed() {
    if (OnChange) OnChange();
}

TRect TCanvas::ClipRect() const {
    if (!target_) return {};
    return {0, 0, target_->width(), target_->height()};
}

void TCanvas::MoveTo(int x, int y) { penPos_ = {x, y}; }

// The pen position moves and Changed fires even when nothing is drawn, because there is no target
// or the pen is clear. The bounds of a wide line grow by the pen width on every side to take in
// its round caps.
void TCanvas::LineTo(int x, int y) {
    if (target_ && Pen.Style != psClear) {
        const bool xorMode = Pen.Mode == pmXor;
        if (Pen.Width <= 1) {
            PixelWriter out(*target_, Pen.Color, xorMode);
            ThinLine(out, penPos_.x, penPos_.y, x, y, Pen.Style);
        } else {
            const QPoint a(penPos_.x, penPos_.y), b(x, y);
            const int w = Pen.Width;
            PaintShape(*target_, xorMode, QRect(a, b).normalized().adjusted(-w, -w, w, w),
                       [&](QPainter& p) {
                           p.setPen(ToQPen(Pen));
                           p.drawLine(a, b);
                       });
        }
    }
    penPos_ = {x, y};
    Changed();
}

// A single point draws nothing in the thin path. Each thin segment leaves out its end pixel, which
// is also the next segment's start, so every joint is plotted once and an XOR polyline drawn twice
// cancels out.
void TCanvas::Polyline(std::span<const TPoint> points) {
    if (!target_ || points.empty() || Pen.Style == psClear) return;
    const bool xorMode = Pen.Mode == pmXor;
    if (Pen.Width <= 1) {
        PixelWriter out(*target_, Pen.Color, xorMode);
        for (std::size_t i = 1; i < points.size(); ++i)
            ThinLine(out, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, Pen.Style);
    } else {
        QPolygon polygon;
        for (const TPoint& p : points) polygon << QPoint(p.x, p.y);
        const int w = Pen.Width;
        PaintShape(*target_, xorMode, polygon.boundingRect().adjusted(-w, -w, w, w),
                   [&](QPainter& p) {
                       p.setPen(ToQPen(Pen));
                       p.drawPolyline(polygon);
                   });
    }
    Changed();
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    if (!target_) return;
    const QRect box = BoxOf(x1, y1, x2, y2);
    if (box.isEmpty()) return;
    const bool xorMode = Pen.Mode == pmXor;
    // For box (0,0)-(4,3), the outline fills row 0 and row 2 over x = 0..3, then x = 0 and x = 3
    // on row 1, and the brush fills x = 1..2 on row 1. The bottom > top and right > left tests
    // keep a box one pixel high or wide from XORing the same edge twice.
    if (Pen.Width <= 1 && Pen.Style == psSolid) {
        // The outline on the box's own edge pixels, the brush inside.
        PixelWriter pen(*target_, Pen.Color, xorMode);
        pen.Span(box.left(), box.right() + 1, box.top());
        if (box.bottom() > box.top()) pen.Span(box.left(), box.right() + 1, box.bottom());
        for (int y = box.top() + 1; y < box.bottom(); ++y) {
            pen.Plot(box.left(), y);
            if (box.right() > box.left()) pen.Plot(box.right(), y);
        }
        if (Brush.Style != bsClear) {
            PixelWriter brush(*target_, Brush.Color, xorMode);
            for (int y = box.top() + 1; y < box.bottom(); ++y)
                brush.Span(box.left() + 1, box.right(), y);
        }
    } else {
        const int w = Pen.Width;
        PaintShape(*target_, xorMode, box.adjusted(-w, -w, w, w), [&](QPainter& p) {
            p.setPen(ToQPen(Pen));
            p.setBrush(ToQBrush(Brush));
            // QPainter's outlined rectangle covers one pixel more than its width and height, so it
            // is shrunk by one to keep the right and bottom edges out. With no pen, the brush
            // alone fills the whole box.
            if (Pen.Style == psClear)
                p.drawRect(box);
            else
                p.drawRect(box.adjusted(0, 0, -1, -1));
        });
    }
    Changed();
}

// The fill is always in copy mode, whatever Pen.Mode is. The loop includes box.bottom because
// BoxOf has already removed the exclusive edge. Changed fires even when nothing is filled.
void TCanvas::FillRect(const TRect& r) {
    if (!target_) return;
    const QRect box = BoxOf(r.Left, r.Top, r.Right, r.Bottom);
    if (Brush.Style != bsClear && !box.isEmpty()) {
        PixelWriter brush(*target_, Brush.Color, false);
        for (int y = box.top(); y <= box.bottom(); ++y) brush.Span(box.left(), box.right() + 1, y);
    }
    Changed();
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
    if (!target_) return;
    const QRect box = BoxOf(x1, y1, x2, y2);
    if (box.isEmpty()) return;
    const int w = Pen.Width;
    PaintShape(*target_, Pen.Mode == pmXor, box.adjusted(-w, -w, w, w), [&](QPainter& p) {
        p.setPen(ToQPen(Pen));
        p.setBrush(ToQBrush(Brush));
        // The same one-pixel shrink as in Rectangle applies when the ellipse has an outline.
        if (Pen.Style == psClear)
            p.drawEllipse(box);
        else
            p.drawEllipse(box.adjusted(0, 0, -1, -1));
    });
    Changed();
}

TColor TCanvas::Pixel(int x, int y) const {
    if (!target_ || !target_->rect().contains(x, y)) return -1;
    return FromQRgb(target_->pixel(x, y));
}

// Always copy mode; points outside the picture are dropped inside Plot, but Changed still fires.
void TCanvas::SetPixel(int x, int y, TColor color) {
    if (!target_) return;
    PixelWriter(*target_, color, false).Plot(x, y);
    Changed();
}

// The width is the text's advance and the height is the font's line height, measured on the
// unrotated text.
TSize TCanvas::TextExtent(const std::string& text) const {
    const QFontMetrics metrics(Font.ToQFont());
    return {metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    if (!target_) return;
    const QString s = QString::fromStdString(text);
    const QFont font = Font.ToQFont();
    const QFontMetrics metrics(font);
    const int w = metrics.horizontalAdvance(s), h = metrics.height();
    const double angle = Font.Orientation / 10.0;
    // With taCenter and a width of 40, the shift is -20, so the text's middle lands on x.
    const int shift = TextAlign == taRightJustify ? -w : TextAlign == taCenter ? -w / 2 : 0;
    // Conservative bounds of the turned text box.
    const int reach = w + h + 2;
    const QRect bounds(x - reach, y - reach, 2 * reach + 1, 2 * reach + 1);
    PaintShape(*target_, false, bounds, [&](QPainter& p) {
        p.translate(x, y);
        // Orientation is counter-clockwise, but QPainter turns clockwise with y pointing down,
        // hence the negated angle.
        p.rotate(-angle);
        const QRect box(shift, 0, w, h);
        if (Brush.Style != bsClear) p.fillRect(box, ToQColor(Brush.Color));
        p.setFont(font);
        p.setPen(ToQColor(Font.Color));
        p.drawText(QPoint(shift, metrics.ascent()), s);
    });
    // Only unrotated text advances the pen, to the right end of the text. Centred text 40 wide at
    // x = 100 leaves the pen at 120.
    if (angle == 0) penPos_ = {x + shift + w, y};
    Changed();
}

// Blit does not fire Changed itself; its callers do.
void TCanvas::Blit(int x, int y, const QImage& source, const QRect& sourceRect) {
    if (!target_) return;
    const QImage src = source.format() == kFormat ? source : source.convertToFormat(kFormat);
    const bool xorMode = CopyMode == cmSrcInvert;
    // The columns inside both pictures, clipped once for all rows.
    const int dx = x - sourceRect.left();
    // dx maps a source column to its target column. With x = -3 and a source left of 0, dx is -3
    // and copying starts at source column 3, the first one that lands on the picture. Rows are
    // clipped one at a time below.
    const int first = std::max({sourceRect.left(), 0, -dx});
    const int last = std::min({sourceRect.right(), src.width() - 1, target_->width() - 1 - dx});
    if (first > last) return;
    for (int sy = sourceRect.top(); sy <= sourceRect.bottom(); ++sy) {
        const int ty = y + sy - sourceRect.top();
        if (sy < 0 || sy >= src.height() || ty < 0 || ty >= target_->height()) continue;
        const auto* in = reinterpret_cast<const std::uint32_t*>(src.constScanLine(sy));
        auto* out = reinterpret_cast<std::uint32_t*>(target_->scanLine(ty));
        // XOR drops the source's top byte, and copy mode forces it to 0xFF, so the target stays
        // opaque either way.
        if (xorMode)
            for (int sx = first; sx <= last; ++sx) out[sx + dx] ^= in[sx] & 0x00FFFFFFu;
        else
            for (int sx = first; sx <= last; ++sx) out[sx + dx] = in[sx] | 0xFF000000u;
    }
}

void TCanvas::Draw(int x, int y, const TGraphic& graphic) {
    if (graphic.Empty()) return;
    Blit(x, y, graphic.Image(), graphic.Image().rect());
    Changed();
}

void TCanvas::StretchDraw(const TRect& dest, const TGraphic& graphic) {
    const QRect box = BoxOf(dest.Left, dest.Top, dest.Right, dest.Bottom);
    if (graphic.Empty() || box.isEmpty()) return;
    // Fast transformation is a nearest-pixel scaling, which keeps stretched pictures free of
    // smoothing.
    const QImage scaled = graphic.Image().scaled(box.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    Blit(box.left(), box.top(), scaled, scaled.rect());
    Changed();
}

void TCanvas::CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect) {
    const QRect to = BoxOf(dest.Left, dest.Top, dest.Right, dest.Bottom);
    const QRect from = BoxOf(sourceRect.Left, sourceRect.Top, sourceRect.Right, sourceRect.Bottom);
    if (!source.target_ || to.isEmpty() || from.isEmpty()) return;
    if (to.size() == from.size()) {
        // A copy of the picture itself, so copying within one canvas is safe.
        const QImage piece = source.target_->copy(from);
        Blit(to.left(), to.top(), piece, piece.rect());
    } else {
        const QImage piece = source.target_->copy(from).scaled(to.size(), Qt::IgnoreAspectRatio,
                                                               Qt::FastTransformation);
        Blit(to.left(), to.top(), piece, piece.rect());
    }
    Changed();
}

// ---------------------------------------------------------------- TBitmap

TBitmap::TBitmap() : TBitmap(0, 0) {}

// The canvas keeps image_'s address. SetSize and Assign replace its contents by assignment, not
// the member itself, so that pointer stays valid.
TBitmap::TBitmap(int width, int height) : canvas_(&image_) {
    image_ = NewImage(width, height);
    canvas_.OnChange = [this] { Changed(); };
}

void TBitmap::Changed() {
    if (OnChange) OnChange();
}

void TBitmap::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    // An unchanged size returns without firing OnChange.
    if (width == image_.width() && height == image_.height()) return;
    QImage resized = NewImage(width, height);
    // Only the overlap is copied. Going from 10 by 10 to 5 by 20 copies 5 columns of the first 10
    // rows, and the rows below stay white.
    const int w = std::min(width, image_.width()), h = std::min(height, image_.height());
    for (int y = 0; y < h; ++y)
        std::copy_n(reinterpret_cast<const std::uint32_t*>(image_.constScanLine(y)), w,
                    reinterpret_cast<std::uint32_t*>(resized.scanLine(y)));
    image_ = std::move(resized);
    Changed();
}

void TBitmap::Assign(const TGraphic& source) { Assign(source.Image()); }

void TBitmap::Assign(const QImage& source) {
    QImage image = NewImage(source.width(), source.height());
    // A null source leaves a 0 by 0 picture.
    if (!source.isNull()) {
        // Transparent parts of a picture come out on white.
        QPainter painter(&image);
        painter.drawImage(0, 0, source);
    }
    image_ = std::move(image);
    Changed();
}

// ---------------------------------------------------------------- pictures

namespace {

// A painter's default composition draws the source over the white fill, so transparent pixels turn
// white.
QImage Opaque(const QImage& source) {
    QImage image = NewImage(source.width(), source.height());
    QPainter painter(&image);
    painter.drawImage(0, 0, source);
    return image;
}

}  // namespace

void TPngImage::LoadFromFile(const std::string& path) {
    QImageReader reader(QString::fromStdString(path), "png");
    QImage image = reader.read();
    // On failure the exception is raised before image_ is touched, so the old picture stays.
    if (image.isNull())
        throw Exception("Cannot read picture \"" + path + "\": " + reader.errorString().toStdString());
    image_ = Opaque(image);
}

void TJPEGImage::LoadFromBytes(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The decoder fills a truncated picture with grey and calls it a
    // success; a picture must start with its start marker and end with its
    // end marker.
    std::size_t end = size;
    while (end > 0 && bytes[end - 1] == 0) --end;
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || end < 4 || bytes[end - 2] != 0xFF ||
        bytes[end - 1] != 0xD9)
        throw Exception("JPEG error: not a complete JPEG picture");
    QByteArray array(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    QBuffer buffer(&array);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    QImage image = reader.read();
    if (image.isNull()) throw Exception("JPEG error: " + reader.errorString().toStdString());
    image_ = Opaque(image);
}

// Any picture, including one with transparency, is flattened onto white before it can be encoded.
void TJPEGImage::Assign(const TGraphic& source) { image_ = Opaque(source.Image()); }

std::string TJPEGImage::SaveToBytes() const {
    if (Empty()) throw Exception("JPEG error: no picture to encode");
    QByteArray array;
    QBuffer buffer(&array);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // CompressionQuality goes straight to QImageWriter, whose quality scale runs from 0 to 100.
    writer.setQuality(CompressionQuality);
    if (!writer.write(image_)) throw Exception("JPEG error: " + writer.errorString().toStdString());
    return std::string(array.constData(), static_cast<std::size_t>(array.size()));
}

void TJPEGImage::SaveToFile(const std::string& path) const {
    if (Empty()) throw Exception("JPEG error: no picture to encode");
    QImageWriter writer(QString::fromStdString(path), "jpeg");
    writer.setQuality(CompressionQuality);
    if (!writer.write(image_))
        throw Exception("Cannot write picture \"" + path + "\": " + writer.errorString().toStdString());
}

}  // namespace ui
