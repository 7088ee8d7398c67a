#pragma once

// Helpers of the graphics layer's tests: surfaces, pixel access and comparisons.

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"

namespace kxgfx::test {

// Premultiplied BGRA word of the pixel (x, y).
uint32_t Px(Surface& s, int x, int y);
inline unsigned A(uint32_t p) {
    return p >> 24;
}
inline unsigned R(uint32_t p) {
    return (p >> 16) & 0xFF;
}
inline unsigned G(uint32_t p) {
    return (p >> 8) & 0xFF;
}
inline unsigned B(uint32_t p) {
    return p & 0xFF;
}
// Largest channel difference between two words.
int MaxDiff(uint32_t a, uint32_t b);
// Largest channel difference over two surfaces of the same size.
int MaxDiff(Surface& a, Surface& b);
// Largest channel difference between a surface and a cairo image surface of the same size.
int MaxDiff(Surface& a, cairo_surface_t* b);
std::string Hex(uint32_t p);

// A plain cairo context over a fresh transparent ARGB32 image, for oracle drawings.
struct CairoOracle {
    cairo_surface_t* surface;
    cairo_t* cr;
    CairoOracle(int w, int h);
    ~CairoOracle();
};

// PNG decoding for golden comparisons (premultiplied BGRA rows, tightly packed).
bool DecodePng(const void* data, size_t size, int* w, int* h, std::vector<uint32_t>* pixels);

}  // namespace kxgfx::test
