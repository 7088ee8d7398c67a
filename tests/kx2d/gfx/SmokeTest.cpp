/*
 * Fills a red rectangle on a small raster surface and reads the pixels back: red inside, while the
 * untouched ones keep the new surface's transparency.
 */
#include <gtest/gtest.h>

#include "kx2d/gfx/Canvas.h"
#include "kx2d/gfx/Surface.h"

namespace kxgfx {
namespace {

TEST(SurfaceSmoke, FillsARectangle) {
    auto surface = Surface::MakeRasterN32Premul(8, 8);
    ASSERT_TRUE(surface);
    Paint p;
    p.setColor(kColorRed);
    surface->canvas()->drawRect(Rect::MakeXYWH(2, 2, 4, 4), p);
    Pixmap pm;
    ASSERT_TRUE(surface->peekPixels(&pm));
    EXPECT_EQ(pm.getColor(3, 3), kColorRed);
    EXPECT_EQ(pm.getColor(1, 1), kColorTransparent);
}

}  // namespace
}  // namespace kxgfx
