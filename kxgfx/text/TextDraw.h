#pragma once
// Drawing text through Canvas::drawGlyphs (cached glyph masks, or outlines where masks do not
// apply): simple text (nominal glyphs and advances, no kerning, test patterns) and text blobs
// (positioned glyphs kept for reuse).

#include <cstddef>
#include <memory>
#include <vector>

#include "kxgfx/Canvas.h"
#include "kxgfx/Paint.h"
#include "kxgfx/Path.h"
#include "kxgfx/text/Font.h"

namespace kxgfx {

// A glyph outline as a layer path.
void AppendOutline(const GlyphOutline& outline, Path* path);

// UTF-8 text with its baseline starting at (x, y).
void DrawSimpleText(Canvas& canvas, const char* utf8, size_t bytes, float x, float y,
                    const Font& font, const Paint& paint);
// The outline DrawSimpleText fills, for measuring ink.
Path SimpleTextPath(const char* utf8, size_t bytes, float x, float y, const Font& font);

class TextBlob;
using TextBlobPtr = std::shared_ptr<const TextBlob>;

class TextBlob {
public:
    // Null for empty text.
    static TextBlobPtr MakeFromText(const char* utf8, size_t bytes, const Font& font);
    // Glyphs at positions relative to the blob's origin; null when empty or counts differ.
    static TextBlobPtr MakeFromPosGlyphs(const std::vector<uint16_t>& glyphs,
                                         const std::vector<Point>& positions, const Font& font);

    // Outline bounds relative to the origin (conservative: control points).
    Rect bounds() const { return path_.bounds(); }
    const Path& path() const { return path_; }
    const Font& font() const { return font_; }
    const std::vector<uint16_t>& glyphs() const { return glyphs_; }
    const std::vector<Point>& positions() const { return positions_; }

private:
    TextBlob() = default;
    Font font_;
    std::vector<uint16_t> glyphs_;
    std::vector<Point> positions_;
    Path path_;  // at the origin, built once
};

void DrawTextBlob(Canvas& canvas, const TextBlobPtr& blob, float x, float y, const Paint& paint);

}  // namespace kxgfx
