/*
 * Gives the graphics tests one way to read pixels and to measure how far two drawings differ. Both
 * whole-surface comparisons walk the first surface's width and height and keep the largest result
 * of the per-word MaxDiff, so a single wrong channel in one pixel decides the outcome. CairoOracle
 * owns a reference drawing for such a comparison, and DecodePng brings a PNG into the same
 * premultiplied word format.
 */
#include "GfxTestUtil.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kxgfx::test {

uint32_t Px(Surface& s, int x, int y) {
    Pixmap pm;
    s.peekPixels(&pm);
    return *pm.addr32(x, y);
}

int MaxDiff(uint32_t a, uint32_t b) {
    int m = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        m = std::max(m, std::abs(int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF)));
    }
    return m;
}

int MaxDiff(Surface& a, Surface& b) {
    int m = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            m = std::max(m, MaxDiff(Px(a, x, y), Px(b, x, y)));
    return m;
}

int MaxDiff(Surface& a, cairo_surface_t* b) {
    // Cairo may hold back drawing, so the flush has to come before the data is read.
    cairo_surface_flush(b);
    const uint8_t* data = cairo_image_surface_get_data(b);
    int stride = cairo_image_surface_get_stride(b);
    int m = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < a.width(); ++x)
            m = std::max(m, MaxDiff(Px(a, x, y), row[x]));
    }
    return m;
}

std::string Hex(uint32_t p) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", p);
    return buf;
}

CairoOracle::CairoOracle(int w, int h) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cr = cairo_create(surface);
}

CairoOracle::~CairoOracle() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

bool DecodePng(const void* data, size_t size, int* w, int* h, std::vector<uint32_t>* pixels) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data, size))
        return false;
    // Reading the header fills in the file's own format, so this override comes after it and
    // before PNG_IMAGE_SIZE, which depends on it.
    img.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr))
        return false;
    *w = int(img.width);
    *h = int(img.height);
    pixels->resize(size_t(*w) * size_t(*h));
    // The 8-bit libpng formats deliver straight alpha, so ConvertPixels does the premultiplying.
    Pixmap src(ImageInfo::Make(*w, *h, ColorType::BGRA8888, AlphaType::Unpremul), buf.data(),
               size_t(*w) * 4);
    Pixmap dst(ImageInfo::MakeN32Premul(*w, *h), pixels->data(), size_t(*w) * 4);
    return ConvertPixels(dst, src);
}

}  // namespace kxgfx::test
