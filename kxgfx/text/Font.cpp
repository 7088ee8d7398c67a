/*
 * Turns UTF-8 text into glyph ids, pen positions, widths and outlines by multiplying a typeface's
 * font-unit values by scale(). The constructors and setTypeface put the empty typeface in place of
 * a null one, so the other methods dereference typeface_ without a check.
 */
#include "kxgfx/text/Font.h"

#include <cmath>

namespace kxgfx {

Font::Font() : typeface_(Typeface::MakeEmpty()) {}

Font::Font(TypefacePtr typeface, float size)
    : typeface_(typeface ? std::move(typeface) : Typeface::MakeEmpty()) {
    setSize(size);
}

void Font::setTypeface(TypefacePtr t) { typeface_ = t ? std::move(t) : Typeface::MakeEmpty(); }

float Font::scale() const {
    const int upem = typeface_->metrics().unitsPerEm;
    // setSize lets infinity through, so it is caught here. Size 12 at 1000 units per em gives
    // 0.012, which turns an advance of 500 units into 6.
    return upem > 0 && std::isfinite(size_) ? size_ / float(upem) : 0.0f;
}

FontMetrics Font::metrics() const {
    const FaceMetrics m = typeface_->metrics();
    const float s = scale();
    FontMetrics r;
    r.ascent = -float(m.ascender) * s;
    r.descent = float(m.descender) * s;
    r.leading = float(m.lineGap) * s;
    r.capHeight = float(m.capHeight) * s;
    return r;
}

void Font::textToGlyphs(const char* utf8, size_t bytes, std::vector<uint16_t>* glyphs,
                        std::vector<float>* xs) const {
    glyphs->clear();
    xs->clear();
    const float s = scale();
    float x = 0;
    for (size_t pos = 0; utf8 && pos < bytes;) {
        const uint32_t cp = NextUtf8(utf8, bytes, &pos);
        const uint16_t g = typeface_->glyphForChar(cp);
        glyphs->push_back(g);
        // Stored before the advance is added: advances of 500 and 600 at scale 0.012 give
        // positions 0 and 6, and the end position 13.2 is not returned.
        xs->push_back(x);
        x += float(typeface_->advance(g)) * s;
    }
}

// Sums the same advances as textToGlyphs; change both together or widths and positions disagree.
float Font::measureText(const char* utf8, size_t bytes) const {
    const float s = scale();
    float w = 0;
    for (size_t pos = 0; utf8 && pos < bytes;) {
        w += float(typeface_->advance(typeface_->glyphForChar(NextUtf8(utf8, bytes, &pos)))) * s;
    }
    return w;
}

// Appends without clearing out, so several runs can collect in one outline.
void Font::appendGlyphOutlines(const uint16_t* glyphs, const float* xs, const float* ys, size_t n,
                               float x, float y, GlyphOutline* out) const {
    const float s = scale();
    if (s <= 0) {
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        auto o = typeface_->outline(glyphs[i]);
        if (!o || o->empty()) {
            continue;
        }
        const float ox = x + xs[i];
        const float oy = y + (ys ? ys[i] : 0.0f);
        out->verbs.insert(out->verbs.end(), o->verbs.begin(), o->verbs.end());
        for (size_t k = 0; k + 1 < o->points.size(); k += 2) {
            out->points.push_back(ox + o->points[k] * s);
            out->points.push_back(oy + o->points[k + 1] * s);
        }
    }
}

}  // namespace kxgfx
