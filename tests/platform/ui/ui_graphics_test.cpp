#include "platform/ui/ui_graphics.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {

// Pixels set to `color` in the picture, in reading order.
std::vector<TPoint> PixelsOf(const TBitmap& bitmap, TColor color) {
    std::vector<TPoint> out;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            if (FromQRgb(bitmap.Image().pixel(x, y)) == color) out.push_back({x, y});
    return out;
}

}  // namespace

TEST(Canvas, LineLeavesOutItsEndPixel) {
    struct Case {
        TPoint from, to;
        std::vector<TPoint> pixels;
    };
    const Case cases[] = {
        {{1, 1}, {4, 1}, {{1, 1}, {2, 1}, {3, 1}}},
        {{4, 1}, {1, 1}, {{2, 1}, {3, 1}, {4, 1}}},
        {{2, 0}, {2, 3}, {{2, 0}, {2, 1}, {2, 2}}},
        {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},
        {{3, 3}, {3, 3}, {}},
    };
    for (const Case& c : cases) {
        TBitmap bitmap(6, 6);
        bitmap.Canvas().MoveTo(c.from.x, c.from.y);
        bitmap.Canvas().LineTo(c.to.x, c.to.y);
        EXPECT_EQ(PixelsOf(bitmap, clBlack), c.pixels) << c.from.x << "," << c.from.y;
        EXPECT_EQ(bitmap.Canvas().PenPos(), c.to);
    }
}
