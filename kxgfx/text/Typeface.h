#pragma once
// Typefaces: one face of a font file, opened lazily (FreeType for outlines and metrics, HarfBuzz's
// own OpenType tables for shaping). Shared between threads: opening happens once, glyph loads
// are serialised per face, and outlines are cached per typeface in font units.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kxgfx {

class Stream;

struct FontStyle {
    enum Slant { kUpright, kItalic, kOblique };
    int weight = 400;  // 100..1000
    int width = 5;     // 1 (ultra-condensed) .. 9 (ultra-expanded)
    Slant slant = kUpright;

    static FontStyle Normal() { return {}; }
    static FontStyle Bold() { return {700, 5, kUpright}; }
    static FontStyle Italic() { return {400, 5, kItalic}; }
    static FontStyle BoldItalic() { return {700, 5, kItalic}; }
    bool operator==(const FontStyle& o) const {
        return weight == o.weight && width == o.width && slant == o.slant;
    }
};

// A glyph outline in font units, y down (baseline at 0): move, line, quad, cubic, close.
struct GlyphOutline {
    enum Verb : uint8_t { kMove, kLine, kQuad, kCubic, kClose };
    std::vector<Verb> verbs;
    std::vector<float> points;  // x, y pairs: 1 for move/line, 2 for quad, 3 for cubic
    bool empty() const { return verbs.empty(); }
};

// Vertical metrics in font units (FreeType's ascender/descender, OS/2 or hhea).
struct FaceMetrics {
    int unitsPerEm = 0;
    int ascender = 0;   // above the baseline, positive
    int descender = 0;  // below the baseline, positive
    int lineGap = 0;
    int capHeight = 0;
};

class Typeface {
public:
    // Draws nothing and has no glyphs; the default when no font is found.
    static std::shared_ptr<const Typeface> MakeEmpty();
    // A face of a font file; null when the file cannot be read or has no such face. Scans the
    // face for its family and style.
    static std::shared_ptr<const Typeface> MakeFromFile(const std::string& path, int index = 0);
    // A face whose family and style were already scanned; the file is opened at first use.
    static std::shared_ptr<const Typeface> MakeScanned(const std::string& path, int index,
                                                       const std::string& family,
                                                       FontStyle style, bool fixedPitch);
    // A face over bytes in memory (kept by the typeface).
    static std::shared_ptr<const Typeface> MakeFromBytes(std::vector<uint8_t> bytes,
                                                         int index = 0);
    // A face whose glyph outlines come from `loader` (font units, y down, baseline at 0): for
    // glyphs another font engine already holds, drawn through the canvas's glyph drawing and
    // its mask cache. It has no character map, advances, metrics beyond its units per em, or
    // shaping. The loader may be called from any drawing thread; null means no such glyph.
    using OutlineLoader = std::function<std::shared_ptr<const GlyphOutline>(uint16_t glyph)>;
    static std::shared_ptr<const Typeface> MakeFromOutlines(int unitsPerEm, OutlineLoader loader);
    ~Typeface();

    bool isEmpty() const;
    const std::string& familyName() const { return family_; }
    FontStyle fontStyle() const { return style_; }
    bool isFixedPitch() const { return fixedPitch_; }
    const std::string& path() const { return path_; }
    int faceIndex() const { return index_; }
    // Distinct for every typeface made in this process (never reused, unlike an address), so
    // caches can key on it and outlive the typeface.
    uint64_t uniqueId() const { return id_; }

    // Everything below opens the face on first use; a face that fails to open behaves as empty.
    FaceMetrics metrics() const;
    uint16_t glyphForChar(uint32_t codepoint) const;  // 0 when missing
    // Horizontal advance from hmtx, in font units.
    int advance(uint16_t glyph) const;
    // Cached outline in font units; null for an empty typeface or an unknown glyph.
    std::shared_ptr<const GlyphOutline> outline(uint16_t glyph) const;
    // Ink bounds of a glyph in font units, y down: left, top, right, bottom. False when blank.
    bool glyphBounds(uint16_t glyph, float out[4]) const;

    struct Shaped {
        uint16_t glyph;
        uint32_t cluster;  // byte offset in the UTF-8 text
        float advance;     // font units
        float xOffset, yOffset;
    };
    // Left-to-right shaping with HarfBuzz, kerning and ligatures on.
    std::vector<Shaped> shape(const char* utf8, size_t bytes) const;

    struct Face;  // FreeType and HarfBuzz objects (internal)

private:
    Typeface();
    const Face* face() const;

    uint64_t id_;
    std::string path_;
    int index_ = 0;
    std::string family_;
    FontStyle style_;
    bool fixedPitch_ = false;
    bool empty_ = false;
    std::shared_ptr<const std::vector<uint8_t>> memory_;
    mutable std::unique_ptr<Face> face_;
    struct Once;
    std::unique_ptr<Once> once_;
    struct Loaded;  // the outline loader and the outlines it gave (MakeFromOutlines)
    std::unique_ptr<Loaded> loaded_;
};

using TypefacePtr = std::shared_ptr<const Typeface>;

// UTF-8 decoding shared by the text code: the next code point at *pos (advancing it), U+FFFD for
// malformed bytes.
uint32_t NextUtf8(const char* text, size_t size, size_t* pos);

}  // namespace kxgfx
