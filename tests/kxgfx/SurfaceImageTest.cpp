// Images made from surfaces a caller draws into no more, and the pixel memory surfaces share
// through the block pool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/BlockPool.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Image.h"
#include "kxgfx/Surface.h"

namespace kxgfx {
namespace {

uint32_t SurfaceImagePx(const ImagePtr& image, int x, int y) {
    uint32_t px = 0;
    EXPECT_TRUE(image->readPixels(ImageInfo::MakeN32Premul(1, 1), &px, 4, x, y));
    return px;
}

const void* SurfaceImagePixels(Surface& surface) {
    Pixmap pixmap;
    surface.peekPixels(&pixmap);
    return pixmap.addr();
}

TEST(SurfaceImage, TakesOverTheDrawingOfASurfaceNobodyElseHolds) {
    auto surface =
        Surface::MakeRaster(ImageInfo::Make(8, 8, ColorType::BGRA8888, AlphaType::Unpremul));
    ASSERT_TRUE(surface);
    Paint red;
    red.setColor(0x80FF0000);
    surface->canvas()->drawRect(Rect::MakeWH(4, 4), red);
    const void* drawn = SurfaceImagePixels(*surface);
    const ImagePtr image = Surface::MakeImage(std::move(surface));
    ASSERT_TRUE(image);
    EXPECT_FALSE(surface);
    EXPECT_EQ(image->alphaType(), AlphaType::Unpremul);  // as a snapshot reports it
    Pixmap pixels;
    ASSERT_TRUE(image->peekPixels(&pixels));
    EXPECT_EQ(pixels.addr(), drawn);                      // not copied
    const uint32_t inside = SurfaceImagePx(image, 1, 1);  // premultiplied half red
    EXPECT_EQ(inside >> 24, 0x80u);
    EXPECT_NEAR(double((inside >> 16) & 0xFF), 128.0, 1.0);
    EXPECT_EQ(SurfaceImagePx(image, 6, 6), 0u);
}

TEST(SurfaceImage, CopiesWhatItCannotTakeOver) {
    // A surface another owner still draws into: later draws never reach the image.
    auto surface = Surface::MakeRasterN32Premul(4, 4);
    surface->canvas()->clear(kColorBlue);
    SurfacePtr other = surface;
    const ImagePtr copied = Surface::MakeImage(std::move(surface));
    other->canvas()->clear(kColorGreen);
    EXPECT_EQ(SurfaceImagePx(copied, 2, 2), 0xFF0000FFu);

    // Pixels the surface only wraps go back to their owner; the image keeps a copy.
    auto* memory = static_cast<uint32_t*>(std::malloc(4 * 4 * 4));
    std::fill(memory, memory + 16, 0xFF00FF00u);
    auto wrapped = Surface::WrapPixels(ImageInfo::MakeN32Premul(4, 4), memory, 16,
                                       [memory] { std::free(memory); });
    ASSERT_TRUE(wrapped);
    const ImagePtr kept = Surface::MakeImage(std::move(wrapped));
    ASSERT_TRUE(kept);
    EXPECT_EQ(SurfaceImagePx(kept, 3, 3), 0xFF00FF00u);  // read after the memory went (ASan)

    EXPECT_FALSE(Surface::MakeImage(nullptr));
}

TEST(SurfaceImage, PicturesOfOneSizeReuseTheSameMemory) {
    common::BlockPool& pool = common::BlockPool::Shared();
    pool.Release();  // nothing other tests gave back stands first in line
    const void* first = nullptr;
    {
        auto surface = Surface::MakeRasterN32Premul(1024, 512);  // 2 MiB, from the pool
        ASSERT_TRUE(surface);
        first = SurfaceImagePixels(*surface);
        surface->canvas()->clear(kColorRed);
        const ImagePtr image = Surface::MakeImage(std::move(surface));
        EXPECT_EQ(SurfaceImagePx(image, 1000, 500), 0xFFFF0000u);
    }
    const size_t made = pool.BlocksMade();
    auto next = Surface::MakeRasterN32Premul(1024, 500);
    ASSERT_TRUE(next);
    EXPECT_EQ(SurfaceImagePixels(*next), first);
    EXPECT_EQ(pool.BlocksMade(), made);
    EXPECT_EQ(SurfaceImagePx(next->snapshot(), 1000, 400), 0u);  // cleared, whatever it held
}

}  // namespace
}  // namespace kxgfx
