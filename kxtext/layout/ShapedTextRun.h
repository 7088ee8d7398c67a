#pragma once

#include <unicode/ubidi.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Typeface;

namespace kxtext {

class Font;
class FallbackFontProvider;

// OpenType feature switches of one shaped string (the bits of RunSettings::GetTextFeatures).
enum class TextFeature : uint32_t {
    Kerning = 1,
    SmallCaps = 2,
    TabularFigures = 4,
    NoLigatures = 16,
};

// One glyph as HarfBuzz placed it; positions in 1/64 font units, cluster as a UTF-16 offset.
struct ShapedGlyph {
    uint32_t glyphId = 0;
    int32_t cluster = 0;
    int32_t advanceX = 0;
    int32_t advanceY = 0;
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    UBiDiDirection direction = UBIDI_LTR;
    bool fallback = false;
    // The typeface draws bitmaps (its advances then come from a strike of the pixel size).
    bool bitmap = false;
    Typeface* typeface = nullptr;
};

struct ShapedGlyphInfo {
    int32_t codePoint = 0;
    uint32_t glyphId = 0;
    int32_t cluster = 0;
    bool rightToLeft = false;
    double advanceX = 0;  // font units
    double advanceY = 0;
    double offsetX = 0;
    double offsetY = 0;  // sign turned: y grows downwards
    bool fallback = false;
    Typeface* typeface = nullptr;
    int32_t strikeIndex = -1;
    double bitmapScale = 1.0;
};

struct ShapedCharacterStyle {
    std::shared_ptr<Font> font;
    int32_t base = 0;
    int32_t superscriptLevel = 0;
    double size = 0;
    double lineHeight = 0;
    double bitmapBaselineShift = 0;
};

// One positioned character in pixels of its size; copied by value into the arrangement.
class ShapedCharacter {
    // Only ShapedTextRun names it: its constructor below builds a character in place.
    struct Made {
        explicit Made() = default;
    };

public:
    using Pair = std::pair<double, double>;

    ShapedCharacter() = default;
    // A shaped glyph at a style: `perUnit` is the size per font unit, `script` the superscript
    // scale (see ShapedTextRun::AppendCharacter).
    inline ShapedCharacter(Made, const ShapedGlyphInfo& info, const ShapedCharacterStyle& style,
                           double perUnit, Pair script);
    // A character made without shaping (tabs, placeholders): no font, unit scales.
    static ShapedCharacter MakePlain(int32_t codePoint, int32_t cluster, int32_t base,
                                     Pair advance);

    int32_t GetCodePoint() const { return codePoint_; }
    uint32_t GetGlyphId() const { return glyphId_; }
    int32_t GetCluster() const { return cluster_; }
    int32_t GetBase() const { return base_; }
    int32_t GetIndex() const { return index_; }
    bool IsRightToLeft() const { return rightToLeft_; }
    Pair GetAdvance() const { return advance_; }
    Pair GetOffset() const { return offset_; }
    double GetLineHeight() const { return lineHeight_; }
    double GetBitmapBaselineShift() const { return bitmapBaselineShift_; }
    const std::shared_ptr<Font>& GetFont() const { return font_; }
    Pair GetScale() const { return {scale_, scale_}; }
    Pair GetSuperscriptScale() const { return superscriptScale_; }
    Pair GetCombinedScale() const {
        return {scale_ * superscriptScale_.first, scale_ * superscriptScale_.second};
    }
    int32_t GetStrikeIndex() const { return strikeIndex_; }
    double GetBitmapScale() const { return bitmapScale_; }

    void SetAdvance(Pair advance) { advance_ = advance; }
    // Its place in the paragraph, when its text was changed before shaping: capitals can be
    // longer than the letters they are made from.
    void SetIndex(int32_t index) { index_ = index; }

private:
    friend class ShapedTextRun;

    // Laid out without padding holes: a paragraph holds one record per glyph and every line
    // reads them again. The size scale is the same in x and y, and the combined scale is the
    // product of it and the superscript scale, so neither pair is stored.
    int32_t codePoint_ = 0;
    uint32_t glyphId_ = 0;
    int32_t cluster_ = 0;
    int32_t base_ = 0;
    int32_t index_ = 0;
    int32_t strikeIndex_ = -1;
    bool rightToLeft_ = false;
    Pair advance_{0, 0};
    Pair offset_{0, 0};
    double lineHeight_ = 0;
    double bitmapBaselineShift_ = 0;
    std::shared_ptr<Font> font_;
    double scale_ = 1;
    Pair superscriptScale_{1, 1};
    double bitmapScale_ = 1.0;
};

// One string shaped in one font: bidirectional runs from ICU, glyphs from HarfBuzz, glyphs the
// font lacks taken from fallback typefaces. All shaping happens in the constructor.
//
// `levels`, when given, holds the embedding level the paragraph's bidi analysis resolved for each
// UTF-16 unit of the text: the runs and their directions follow it instead of a fresh analysis of
// the text alone. A piece of a paragraph (one line's directional run, one font's segment) often
// has no strong character of its own; analysed alone it would fall back to left-to-right and a
// bracket inside right-to-left text would lose its mirroring. Without levels (or with a count
// that does not match the text), the text is analysed as a paragraph of its own.
//
// A cluster the typeface cannot draw whole is shaped whole with the fallback typeface, so a
// sequence joined into one cluster (an emoji ZWJ sequence, a flag, a base with its marks) keeps
// every one of its characters.
//
// Face locks are never nested: a range is shaped under its typeface's lock, the lock is released,
// and only then are the missing glyphs shaped with the next fallback typeface. Two threads can
// thus never hold two faces in opposite order.
class ShapedTextRun {
public:
    ShapedTextRun(std::shared_ptr<Font> font, std::shared_ptr<FallbackFontProvider> provider,
                  const icu::UnicodeString& text, uint32_t features,
                  const std::vector<UBiDiLevel>& levels = {});
    ~ShapedTextRun();
    ShapedTextRun(const ShapedTextRun&) = delete;
    ShapedTextRun& operator=(const ShapedTextRun&) = delete;

    int32_t GetGlyphCount() const { return static_cast<int32_t>(glyphs_.size()); }
    // The index must lie below GetGlyphCount.
    int32_t GetGlyphCluster(int32_t index) const { return glyphs_[size_t(index)].cluster; }
    // Inline for the common glyph (outlines, an advance of its own), which conversion meets a
    // hundred times per line.
    [[gnu::always_inline]] inline ShapedGlyphInfo GetGlyphInfo(int32_t index,
                                                               double pixelSize) const;
    // The character of a glyph at a style; MakeCharacter also keeps it for GetCharacter.
    static ShapedCharacter BuildCharacter(const ShapedGlyphInfo& info,
                                          const ShapedCharacterStyle& style);
    // What BuildCharacter works out from the style's font once per glyph: the superscript
    // scale and the size per font unit. A caller converting many glyphs of one style works them
    // out once and writes each character in place.
    struct StyleScales {
        std::pair<double, double> script{1.0, 1.0};
        double perUnit = 0;
    };
    static StyleScales ScalesOf(const ShapedCharacterStyle& style);
    static inline void BuildCharacterInto(ShapedCharacter& c, const ShapedGlyphInfo& info,
                                          const ShapedCharacterStyle& style,
                                          const StyleScales& scales);
    // The same character constructed at the end of `out`, without a default one first.
    static void AppendCharacter(std::vector<ShapedCharacter>& out, const ShapedGlyphInfo& info,
                                const ShapedCharacterStyle& style, const StyleScales& scales) {
        out.emplace_back(ShapedCharacter::Made{}, info, style, scales.perUnit, scales.script);
    }
    const ShapedCharacter& MakeCharacter(int32_t index, const ShapedGlyphInfo& info,
                                         const ShapedCharacterStyle& style);

    const icu::UnicodeString& GetText() const { return text_; }
    const std::shared_ptr<Font>& GetFont() const { return font_; }
    const std::shared_ptr<FallbackFontProvider>& GetFallbackFontProvider() const {
        return provider_;
    }
    // Empty for a glyph MakeCharacter has not made.
    const std::optional<ShapedCharacter>& GetCharacter(int32_t index) const;

    // HarfBuzz feature tags and values the bits select, in the order they are given to it.
    static std::vector<std::pair<std::string, uint32_t>> DescribeFeatures(uint32_t features);

private:
    struct Shaper;

    // GetGlyphInfo of a bitmap glyph, a glyph without an advance or a cluster outside the text.
    ShapedGlyphInfo GetRareGlyphInfo(int32_t index, double pixelSize) const;

    icu::UnicodeString text_;
    // text_'s units, read once: the string never changes after construction.
    const UChar* units_ = nullptr;
    int32_t unitCount_ = 0;
    // Filled only by MakeCharacter (layout builds its characters without keeping them here).
    std::vector<std::optional<ShapedCharacter>> characters_;
    std::shared_ptr<Font> font_;
    std::shared_ptr<FallbackFontProvider> provider_;
    std::vector<ShapedGlyph> glyphs_;
};

inline ShapedGlyphInfo ShapedTextRun::GetGlyphInfo(int32_t index, double pixelSize) const {
    const ShapedGlyph& g = glyphs_[static_cast<size_t>(index)];
    const int32_t length = unitCount_;
    if (g.bitmap || (g.advanceX == 0 && g.advanceY == 0) || g.cluster < 0 || g.cluster >= length)
        return GetRareGlyphInfo(index, pixelSize);
    ShapedGlyphInfo info;
    U16_GET(units_, 0, g.cluster, length, info.codePoint);
    info.glyphId = g.glyphId;
    info.cluster = g.cluster;
    info.rightToLeft = g.direction != UBIDI_LTR;
    info.advanceX = g.advanceX / 64.0;
    info.advanceY = g.advanceY / 64.0;
    info.offsetX = g.offsetX / 64.0;
    info.offsetY = -g.offsetY / 64.0;
    info.fallback = g.fallback;
    info.typeface = g.typeface;
    return info;
}

inline ShapedCharacter::ShapedCharacter(Made, const ShapedGlyphInfo& info,
                                        const ShapedCharacterStyle& style, double perUnit,
                                        Pair script)
    : codePoint_(info.codePoint),
      glyphId_(info.glyphId),
      cluster_(info.cluster),
      base_(style.base),
      index_(style.base + info.cluster),
      strikeIndex_(info.strikeIndex),
      rightToLeft_(info.rightToLeft),
      lineHeight_(style.lineHeight),
      bitmapBaselineShift_(style.bitmapBaselineShift),
      font_(style.font),
      scale_(perUnit),
      superscriptScale_(script),
      bitmapScale_(info.bitmapScale) {
    // As BuildCharacterInto: a bitmap strike is already at its pixel size.
    const Pair factor =
        info.strikeIndex >= 0 ? script : Pair{perUnit * script.first, perUnit * script.second};
    advance_ = {info.advanceX * factor.first, info.advanceY * factor.second};
    offset_ = {info.offsetX * factor.first, info.offsetY * factor.second};
}

inline void ShapedTextRun::BuildCharacterInto(ShapedCharacter& c, const ShapedGlyphInfo& info,
                                              const ShapedCharacterStyle& style,
                                              const StyleScales& scales) {
    const ShapedCharacter::Pair script = scales.script;
    const double s = scales.perUnit;
    const ShapedCharacter::Pair combined{s * script.first, s * script.second};
    const ShapedCharacter::Pair factor = info.strikeIndex >= 0 ? script : combined;
    c.codePoint_ = info.codePoint;
    c.glyphId_ = info.glyphId;
    c.cluster_ = info.cluster;
    c.rightToLeft_ = info.rightToLeft;
    c.strikeIndex_ = info.strikeIndex;
    c.bitmapScale_ = info.bitmapScale;
    c.base_ = style.base;
    c.font_ = style.font;
    c.lineHeight_ = style.lineHeight;
    c.bitmapBaselineShift_ = style.bitmapBaselineShift;
    c.index_ = style.base + info.cluster;
    c.advance_ = {info.advanceX * factor.first, info.advanceY * factor.second};
    c.offset_ = {info.offsetX * factor.first, info.offsetY * factor.second};
    c.scale_ = s;
    c.superscriptScale_ = script;
}

// Stable sort by cluster (compared unsigned): back to logical order, marks after their base.
void SortByCluster(std::vector<ShapedCharacter>& characters);

}  // namespace kxtext
