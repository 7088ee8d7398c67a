/*
 * Turns text or positioned glyphs into outline paths and glyph draws on a canvas. The font maps
 * UTF-8 to glyphs and x positions; those go either to the canvas for drawing or to the font's
 * outlines, which AppendOutline turns into a path. A blob does this work once and keeps both
 * forms: its path gives bounds and tells whether there is ink, while drawing uses the stored
 * glyphs.
 */
#include "kxgfx/text/TextDraw.h"

namespace kxgfx {

void AppendOutline(const GlyphOutline& o, Path* path) {
    // Points are a flat list of x, y pairs that the verbs consume in order: 2 floats for a move or
    // line, 4 for a quad, 6 for a cubic, none for a close. If the list runs out early, the path
    // keeps what was added so far.
    const float* p = o.points.data();
    const float* end = p + o.points.size();
    for (GlyphOutline::Verb v : o.verbs) {
        switch (v) {
            case GlyphOutline::kMove:
                if (p + 2 > end)
                    return;
                path->moveTo(p[0], p[1]);
                p += 2;
                break;
            case GlyphOutline::kLine:
                if (p + 2 > end)
                    return;
                path->lineTo(p[0], p[1]);
                p += 2;
                break;
            case GlyphOutline::kQuad:
                if (p + 4 > end)
                    return;
                path->quadTo(p[0], p[1], p[2], p[3]);
                p += 4;
                break;
            case GlyphOutline::kCubic:
                if (p + 6 > end)
                    return;
                path->cubicTo(p[0], p[1], p[2], p[3], p[4], p[5]);
                p += 6;
                break;
            case GlyphOutline::kClose:
                path->close();
                break;
        }
    }
}

Path SimpleTextPath(const char* utf8, size_t bytes, float x, float y, const Font& font) {
    std::vector<uint16_t> glyphs;
    std::vector<float> xs;
    font.textToGlyphs(utf8, bytes, &glyphs, &xs);
    GlyphOutline o;
    font.appendGlyphOutlines(glyphs.data(), xs.data(), nullptr, glyphs.size(), x, y, &o);
    Path path;
    AppendOutline(o, &path);
    return path;
}

void DrawSimpleText(Canvas& canvas, const char* utf8, size_t bytes, float x, float y,
                    const Font& font, const Paint& paint) {
    if (!utf8 || bytes == 0 || font.size() <= 0) {
        return;
    }
    std::vector<uint16_t> glyphs;
    std::vector<float> xs;
    font.textToGlyphs(utf8, bytes, &glyphs, &xs);
    std::vector<Point> positions(xs.size());
    for (size_t i = 0; i < xs.size(); ++i) {
        // The positions hold only the distance along the baseline, and the drawing origin (x, y)
        // is passed separately.
        positions[i] = {xs[i], 0};
    }
    canvas.drawGlyphs(glyphs.data(), positions.data(), glyphs.size(), {x, y}, font, paint);
}

TextBlobPtr TextBlob::MakeFromText(const char* utf8, size_t bytes, const Font& font) {
    std::vector<uint16_t> glyphs;
    std::vector<float> xs;
    font.textToGlyphs(utf8, bytes, &glyphs, &xs);
    if (glyphs.empty()) {
        return nullptr;
    }
    std::vector<Point> pos;
    pos.reserve(xs.size());
    for (float x : xs) {
        pos.push_back({x, 0});
    }
    return MakeFromPosGlyphs(glyphs, pos, font);
}

TextBlobPtr TextBlob::MakeFromPosGlyphs(const std::vector<uint16_t>& glyphs,
                                        const std::vector<Point>& positions, const Font& font) {
    // Glyphs and positions are paired by index, so unequal counts have no meaning.
    if (glyphs.empty() || glyphs.size() != positions.size()) {
        return nullptr;
    }
    std::vector<float> xs, ys;
    for (const Point& p : positions) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    GlyphOutline o;
    // Built at the origin, so the bounds do not depend on where the blob is drawn later.
    font.appendGlyphOutlines(glyphs.data(), xs.data(), ys.data(), glyphs.size(), 0, 0, &o);
    std::shared_ptr<TextBlob> blob(new TextBlob);
    blob->font_ = font;
    blob->glyphs_ = glyphs;
    blob->positions_ = positions;
    AppendOutline(o, &blob->path_);
    return blob;
}

void DrawTextBlob(Canvas& canvas, const TextBlobPtr& blob, float x, float y, const Paint& paint) {
    // A blob of spaces alone has glyphs but no outline, so there is nothing to draw.
    if (!blob || blob->path().isEmpty()) {
        return;
    }
    canvas.drawGlyphs(blob->glyphs().data(), blob->positions().data(), blob->glyphs().size(),
                      {x, y}, blob->font(), paint);
}

}  // namespace kxgfx
