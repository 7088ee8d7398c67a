#pragma once
// A typeface at a size. Simple text (cmap and advances, no kerning) is measured and outlined
// here; drawing goes through TextDraw.h.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxgfx/text/Typeface.h"

namespace kxgfx {

struct FontMetrics {
    float ascent = 0;   // negative: distance above the baseline, y down
    float descent = 0;  // positive: distance below the baseline
    float leading = 0;
    float capHeight = 0;
    float lineSpacing() const { return -ascent + descent + leading; }
};

class Font {
public:
    Font();  // the empty typeface at size 12
    Font(TypefacePtr typeface, float size);

    const TypefacePtr& typeface() const { return typeface_; }
    float size() const { return size_; }
    void setSize(float size) { size_ = size > 0 ? size : 0; }
    void setTypeface(TypefacePtr t);
    float scale() const;  // size / units per em, 0 for an empty typeface

    FontMetrics metrics() const;
    // Sum of the advances of the characters' nominal glyphs.
    float measureText(const char* utf8, size_t bytes) const;
    // Nominal glyphs and their x positions (advances summed from x = 0).
    void textToGlyphs(const char* utf8, size_t bytes, std::vector<uint16_t>* glyphs,
                      std::vector<float>* xs) const;
    // Outline of glyphs at positions, scaled to this size and moved to (x, y) + position, y down.
    void appendGlyphOutlines(const uint16_t* glyphs, const float* xs, const float* ys, size_t n,
                             float x, float y, GlyphOutline* out) const;

private:
    TypefacePtr typeface_;
    float size_ = 12;
};

}  // namespace kxgfx
