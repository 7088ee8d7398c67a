#include "kxtext/layout/ShapedTextRun.h"
#include "kxtext/UnicodeText.h"

#include "kxtext/Font.h"
#include "kxtext/FontLibrary.h"
#include "kxtext/Typeface.h"
#include "kxtext/layout/ShapingCache.h"

#include <hb.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>

namespace kxtext {

ShapedCharacter ShapedCharacter::MakePlain(int32_t codePoint, int32_t cluster, int32_t base,
                                           Pair advance) {
    ShapedCharacter c;
    c.codePoint_ = codePoint;
    c.cluster_ = cluster;
    c.base_ = base;
    c.index_ = base + cluster;
    c.advance_ = advance;
    return c;
}

namespace {

// At most one tag per feature bit plus the four ligature switches.
constexpr size_t kMaxHbFeatures = 8;
// Variation selectors asking for a character's text or emoji look.
constexpr UChar32 kTextPresentation = 0xFE0E;
constexpr UChar32 kEmojiPresentation = 0xFE0F;

// The same list DescribeFeatures gives, built without strings: this runs once per shaped
// string.
size_t HbFeatures(uint32_t features, hb_feature_t (&out)[kMaxHbFeatures]) {
    size_t n = 0;
    const auto add = [&](hb_tag_t tag, uint32_t value) {
        out[n++] = hb_feature_t{tag, value, 0, 0xFFFFFFFFu};
    };
    const auto has = [features](TextFeature f) { return (features & uint32_t(f)) != 0; };
    add(HB_TAG('k', 'e', 'r', 'n'), has(TextFeature::Kerning) ? 1u : 0u);
    if (has(TextFeature::SmallCaps))
        add(HB_TAG('s', 'm', 'c', 'p'), 1u);
    add(has(TextFeature::TabularFigures) ? HB_TAG('t', 'n', 'u', 'm') : HB_TAG('p', 'n', 'u', 'm'),
        1u);
    if (has(TextFeature::NoLigatures)) {
        for (hb_tag_t tag : {HB_TAG('c', 'l', 'i', 'g'), HB_TAG('d', 'l', 'i', 'g'),
                             HB_TAG('h', 'l', 'i', 'g'), HB_TAG('l', 'i', 'g', 'a')})
            add(tag, 0u);
    }
    return n;
}

// One HarfBuzz buffer per thread, emptied before each use: creating and destroying one per
// shaped range was a good part of shaping a short line. A buffer is only ever used between
// hb_shape and copying its glyphs out, so a nested fallback shaping finds it free again.
struct ThreadShapingBuffer {
    hb_buffer_t* buffer = hb_buffer_create();
    ThreadShapingBuffer() = default;
    ThreadShapingBuffer(const ThreadShapingBuffer&) = delete;
    ThreadShapingBuffer& operator=(const ThreadShapingBuffer&) = delete;
    ~ThreadShapingBuffer() { hb_buffer_destroy(buffer); }
};

thread_local ThreadShapingBuffer tShapingBuffer;

hb_buffer_t* TakeShapingBuffer() {
    hb_buffer_clear_contents(tShapingBuffer.buffer);
    return tShapingBuffer.buffer;
}

// A buffer that held a very long string gives its memory back instead of keeping it for the
// thread's lifetime.
void ReturnShapingBuffer(unsigned glyphCount) {
    constexpr unsigned kKeptGlyphs = 1u << 16;
    if (glyphCount > kKeptGlyphs) {
        hb_buffer_destroy(tShapingBuffer.buffer);
        tShapingBuffer.buffer = hb_buffer_create();
    } else {
        hb_buffer_clear_contents(tShapingBuffer.buffer);
    }
}

}  // namespace

std::vector<std::pair<std::string, uint32_t>> ShapedTextRun::DescribeFeatures(uint32_t features) {
    hb_feature_t list[kMaxHbFeatures];
    const size_t count = HbFeatures(features, list);
    std::vector<std::pair<std::string, uint32_t>> out;
    for (size_t i = 0; i < count; ++i) {
        char tag[4];
        hb_tag_to_string(list[i].tag, tag);
        out.emplace_back(std::string(tag, 4), list[i].value);
    }
    return out;
}

// Holds what one construction needs while it walks the directional runs.
struct ShapedTextRun::Shaper {
    const FallbackFontProvider* provider = nullptr;
    hb_feature_t features[kMaxHbFeatures] = {};
    size_t featureCount = 0;
    std::vector<ShapedGlyph>* out = nullptr;
    // The current directional run.
    std::vector<UChar32> codePoints;
    std::vector<int32_t> utf16Before;  // UTF-16 units before each code point, plus the total
    UBiDiDirection direction = UBIDI_LTR;
    int32_t logicalStart = 0;

    struct Placed {
        uint32_t glyphId;
        uint32_t hbCluster;
        hb_glyph_position_t position;
    };

    ShapedGlyph MakeGlyph(uint32_t glyphId, uint32_t hbCluster, const hb_glyph_position_t& position,
                          size_t size, int32_t fallbackIndex, Typeface* typeface) const {
        ShapedGlyph glyph;
        glyph.glyphId = glyphId;
        const uint32_t cp = std::min<uint32_t>(hbCluster, uint32_t(size));
        glyph.cluster = logicalStart + utf16Before[cp];
        glyph.advanceX = position.x_advance;
        glyph.advanceY = position.y_advance;
        glyph.offsetX = position.x_offset;
        glyph.offsetY = position.y_offset;
        glyph.direction = direction;
        glyph.fallback = fallbackIndex != 0;
        glyph.bitmap = typeface && !typeface->IsScalable();
        glyph.typeface = typeface;
        return glyph;
    }

    // Whether `typeface` has a glyph of its own for `c`.
    static bool HasCharacter(Typeface* typeface, UChar32 c) {
        hb_codepoint_t glyph = 0;
        typeface->LockFace();
        hb_font_t* font = typeface->GetHbFont();
        const bool found = font && hb_font_get_nominal_glyph(font, hb_codepoint_t(c), &glyph) &&
                           glyph != 0;
        typeface->UnlockFace();
        return found;
    }

    // The first character of [first, last) asking for the colour emoji font: followed by the
    // emoji presentation selector, and in that font. -1 when none does.
    int32_t EmojiPresentation(Typeface* emoji, int32_t first, int32_t last) const {
        for (int32_t i = first; i + 1 < last; ++i) {
            if (codePoints[size_t(i) + 1] == kEmojiPresentation &&
                HasCharacter(emoji, codePoints[size_t(i)]))
                return i;
        }
        return -1;
    }

    void ShapeRange(Typeface* typeface, int32_t first, int32_t last, int32_t fallbackIndex) {
        if (first < 0 || last <= 0 || !typeface)
            return;
        last = std::min<int32_t>(last, static_cast<int32_t>(codePoints.size()));
        if (first >= last)
            return;
        // A character the writer asked to see as an emoji (U+FE0F after it) comes from the
        // colour font even when the chosen font draws it too (a heart in a text font is a
        // plain outline), also when that font was itself a fallback for the run's font; shaped
        // in it together with its selector. The glyphs go out in visual order, as HarfBuzz
        // gives them: right to left, the piece after the emoji comes first.
        if (provider) {
            Typeface* emoji = provider->GetEmojiTypeface();
            if (emoji && emoji != typeface) {
                if (const int32_t at = EmojiPresentation(emoji, first, last); at >= 0) {
                    if (direction == UBIDI_LTR) {
                        ShapeRange(typeface, first, at, fallbackIndex);
                        ShapeEmoji(emoji, at, at + 2);
                        ShapeRange(typeface, at + 2, last, fallbackIndex);
                    } else {
                        ShapeRange(typeface, at + 2, last, fallbackIndex);
                        ShapeEmoji(emoji, at, at + 2);
                        ShapeRange(typeface, first, at, fallbackIndex);
                    }
                    return;
                }
            }
        }
        std::vector<Placed> placed;
        typeface->LockFace();
        {
            hb_buffer_t* buffer = TakeShapingBuffer();
            hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(codePoints.data()),
                                static_cast<int>(codePoints.size()), static_cast<unsigned>(first),
                                last - first);
            hb_buffer_set_direction(buffer,
                                    direction == UBIDI_LTR ? HB_DIRECTION_LTR : HB_DIRECTION_RTL);
            hb_buffer_guess_segment_properties(buffer);
            hb_font_t* font = typeface->GetHbFont();
            hb_shape(font ? font : hb_font_get_empty(), buffer, features,
                     static_cast<unsigned>(featureCount));
            unsigned count = 0;
            const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
            const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
            // Nearly always the typeface draws every glyph: the glyphs go straight to the
            // output then, without the copy the fallback walk below needs (it shapes again
            // with this thread's buffer).
            if (std::none_of(infos, infos + count,
                             [](const hb_glyph_info_t& info) { return info.codepoint == 0; })) {
                const size_t size = codePoints.size();
                const size_t at = out->size();
                out->resize(at + count);
                ShapedGlyph* written = out->data() + at;
                for (unsigned i = 0; i < count; ++i)
                    written[i] = MakeGlyph(infos[i].codepoint, infos[i].cluster, positions[i], size,
                                           fallbackIndex, typeface);
                ReturnShapingBuffer(count);
                typeface->UnlockFace();
                return;
            }
            placed.reserve(count);
            for (unsigned i = 0; i < count; ++i)
                placed.push_back({infos[i].codepoint, infos[i].cluster, positions[i]});
            ReturnShapingBuffer(count);
        }
        // Released before any fallback typeface is locked: face locks are never nested.
        typeface->UnlockFace();

        // Where each cluster ends (exclusive, in code points of the run): HarfBuzz merges a
        // base with its marks, a ZWJ sequence or a flag's two letters into one cluster, and a
        // cluster the typeface cannot draw whole goes to the fallback typeface whole. Shaping
        // only its first code point again would drop or repeat the rest.
        // The cluster starts are sorted only once a cluster is missing (rare), so shaping text
        // the typeface draws pays nothing for them.
        std::vector<uint32_t> starts;
        const auto clusterEnd = [&starts, &placed, last](uint32_t cluster) {
            if (starts.empty()) {
                starts.reserve(placed.size());
                for (const Placed& p : placed)
                    starts.push_back(p.hbCluster);
                std::sort(starts.begin(), starts.end());
                starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
            }
            auto next = std::upper_bound(starts.begin(), starts.end(), cluster);
            return next != starts.end() ? std::min<uint32_t>(*next, uint32_t(last))
                                        : uint32_t(last);
        };

        std::vector<ShapedGlyph> pending;
        uint32_t lo = std::numeric_limits<uint32_t>::max();
        uint32_t hi = 0;  // exclusive
        const auto resolve = [&] {
            if (pending.empty())
                return;
            Typeface* next = nullptr;
            int32_t index = fallbackIndex;
            if (provider && hi > lo) {
                // A character followed by the text presentation selector (U+FE0E) is drawn
                // from a text font: the colour emoji font is passed over.
                const bool asText =
                    codePoints[hi - 1] == kTextPresentation ||
                    (hi < codePoints.size() && codePoints[hi] == kTextPresentation);
                Typeface* emoji = asText ? provider->GetEmojiTypeface() : nullptr;
                do {
                    next = provider->GetTypeface(
                        reinterpret_cast<const uint32_t*>(&codePoints[lo]),
                        static_cast<int>(hi - lo), index++);
                } while (next && next == emoji);
            }
            if (next)
                ShapeRange(next, static_cast<int32_t>(lo), static_cast<int32_t>(hi), index);
            else
                out->insert(out->end(), pending.begin(), pending.end());
            pending.clear();
            lo = std::numeric_limits<uint32_t>::max();
            hi = 0;
        };
        // HarfBuzz returns the glyphs of one cluster next to each other.
        for (size_t begin = 0; begin < placed.size();) {
            const uint32_t cluster = placed[begin].hbCluster;
            size_t end = begin;
            bool missing = false;
            while (end < placed.size() && placed[end].hbCluster == cluster) {
                missing = missing || placed[end].glyphId == 0;
                ++end;
            }
            if (!missing)
                resolve();
            for (size_t i = begin; i < end; ++i) {
                const Placed& p = placed[i];
                (missing ? pending : *out)
                    .push_back(MakeGlyph(p.glyphId, p.hbCluster, p.position, codePoints.size(),
                                         fallbackIndex, typeface));
            }
            if (missing) {
                const uint32_t cp = std::min<uint32_t>(cluster, uint32_t(codePoints.size()));
                lo = std::min(lo, cp);
                hi = std::max(hi, std::max(clusterEnd(cluster), cp + 1));
            }
            begin = end;
        }
        resolve();
    }

    // [first, last) in the colour emoji font; what it cannot draw goes to the fallback walk
    // from its start, as any character the chosen font lacks does.
    void ShapeEmoji(Typeface* emoji, int32_t first, int32_t last) {
        // Index 1 marks the glyphs as a fallback font's, so they are drawn with that font.
        ShapeRange(emoji, first, last, 1);
    }
};

namespace {

// One directional run: logical start and length in UTF-16 units, and its direction.
struct DirectionalRun {
    int32_t start = 0;
    int32_t length = 0;
    UBiDiDirection direction = UBIDI_LTR;
};

// The runs of the text in visual order, from the paragraph's resolved levels when they match the
// text, else from an analysis of the text alone; `runs` is emptied first.
void VisualRuns(const icu::UnicodeString& text, const std::vector<UBiDiLevel>& levels,
                std::vector<DirectionalRun>& runs) {
    runs.clear();
    const int32_t n = text.length();
    if (static_cast<int32_t>(levels.size()) == n) {
        std::vector<UBiDiLevel> runLevels;
        for (int32_t i = 0; i < n;) {
            int32_t j = i + 1;
            while (j < n && levels[size_t(j)] == levels[size_t(i)])
                ++j;
            // A level above the deepest one ICU knows means nothing: keep its parity only.
            UBiDiLevel level = levels[size_t(i)];
            if (level > UBIDI_MAX_EXPLICIT_LEVEL + 1)
                level = (level & 1) ? UBIDI_MAX_EXPLICIT_LEVEL : UBIDI_MAX_EXPLICIT_LEVEL + 1;
            runLevels.push_back(level);
            runs.push_back({i, j - i, (level & 1) ? UBIDI_RTL : UBIDI_LTR});
            i = j;
        }
        std::vector<int32_t> visual(runs.size());
        ubidi_reorderVisual(runLevels.data(), static_cast<int32_t>(runLevels.size()),
                            visual.data());
        std::vector<DirectionalRun> ordered;
        ordered.reserve(runs.size());
        for (int32_t logical : visual)
            ordered.push_back(runs[size_t(logical)]);
        runs = std::move(ordered);
        return;
    }
    // Every right-to-left letter and directional control lies at or above U+0590: text
    // without one is a single left-to-right run, no analysis needed.
    const UChar* units = text.getBuffer();
    if (std::none_of(units, units + n, [](UChar u) { return u >= 0x0590; })) {
        runs.push_back({0, n, UBIDI_LTR});
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_open();
    ubidi_setPara(bidi, text.getBuffer(), n, UBIDI_DEFAULT_LTR, nullptr, &status);
    const int32_t count = ubidi_countRuns(bidi, &status);
    for (int32_t run = 0; U_SUCCESS(status) && run < count; ++run) {
        DirectionalRun r;
        r.direction = ubidi_getVisualRun(bidi, run, &r.start, &r.length);
        runs.push_back(r);
    }
    ubidi_close(bidi);
}

}  // namespace

ShapedTextRun::ShapedTextRun(std::shared_ptr<Font> font,
                             std::shared_ptr<FallbackFontProvider> provider,
                             const icu::UnicodeString& text, uint32_t features,
                             const std::vector<UBiDiLevel>& levels)
    : text_(text), font_(std::move(font)), provider_(std::move(provider)) {
    units_ = text_.getBuffer();
    unitCount_ = text_.length();
    if (text_.isEmpty() || !font_)
        return;
    ShapingCache& cache = ShapingCache::Shared();
    ShapingCache::Key key = ShapingCache::MakeKey(font_, provider_, text_, features, levels);
    if (cache.Find(key, font_, provider_, glyphs_))
        return;
    // The code point lists are the thread's, kept between strings (two allocations per shaped
    // string otherwise); taken out while in use, so a nested shaping makes its own.
    thread_local std::vector<UChar32> tCodePoints;
    thread_local std::vector<int32_t> tUtf16Before;
    thread_local std::vector<DirectionalRun> tRuns;
    std::vector<DirectionalRun> runs;
    runs.swap(tRuns);
    VisualRuns(text_, levels, runs);
    Shaper shaper;
    shaper.codePoints.swap(tCodePoints);
    shaper.utf16Before.swap(tUtf16Before);
    shaper.provider = provider_.get();
    shaper.out = &glyphs_;
    shaper.featureCount = HbFeatures(features, shaper.features);
    const auto length = static_cast<size_t>(text_.length());
    glyphs_.reserve(length);
    shaper.codePoints.reserve(length);
    shaper.utf16Before.reserve(length + 1);
    Typeface* primary = font_->GetTypeface().get();
    for (const DirectionalRun& run : runs) {
        shaper.direction = run.direction;
        shaper.logicalStart = run.start;
        // HarfBuzz gets the run as the text's code points (a lone surrogate as U+FFFD, one unit
        // like the surrogate it replaces); the aliasing substring copies nothing.
        ToCodePoints(text_.tempSubString(run.start, run.length), shaper.codePoints);
        const size_t count = shaper.codePoints.size();
        shaper.utf16Before.resize(count + 1);
        const UChar32* codePoints = shaper.codePoints.data();
        int32_t* before = shaper.utf16Before.data();
        int32_t units = 0;
        for (size_t i = 0; i < count; ++i) {
            before[i] = units;
            units += U16_LENGTH(codePoints[i]);
        }
        before[count] = units;
        shaper.ShapeRange(primary, 0, static_cast<int32_t>(shaper.codePoints.size()), 0);
    }
    constexpr size_t kKeptCodePoints = 1u << 16;
    if (shaper.codePoints.capacity() <= kKeptCodePoints) {
        shaper.codePoints.swap(tCodePoints);
        shaper.utf16Before.swap(tUtf16Before);
    }
    if (runs.capacity() <= kKeptCodePoints)
        runs.swap(tRuns);
    cache.Store(std::move(key), font_, provider_, glyphs_);
}

ShapedTextRun::~ShapedTextRun() = default;

ShapedGlyphInfo ShapedTextRun::GetRareGlyphInfo(int32_t index, double pixelSize) const {
    const ShapedGlyph& g = glyphs_[static_cast<size_t>(index)];
    ShapedGlyphInfo info;
    double advanceX = g.advanceX;
    double advanceY = g.advanceY;
    double offsetX = g.offsetX;
    double offsetY = g.offsetY;
    if (g.bitmap) {
        int xa = 0, ya = 0, xo = 0, yo = 0;
        double scale = 1.0;
        const int strike =
            g.typeface->FindBitmapStrike(g.glyphId, pixelSize, xa, ya, xo, yo, scale);
        if (strike >= 0) {
            info.strikeIndex = strike;
            info.bitmapScale = scale;
            advanceX = xa;
            advanceY = ya;
            offsetX = 0;
            offsetY = 0;
        }
    }
    if (g.cluster >= 0 && g.cluster < text_.length()) {
        U16_GET(text_.getBuffer(), 0, g.cluster, text_.length(), info.codePoint);
    } else {
        info.codePoint = text_.char32At(g.cluster);
    }
    if (advanceX == 0 && advanceY == 0 && !u_iscntrl(info.codePoint)) {
        // HarfBuzz keeps a cluster's glyphs in logical order in right-to-left runs too, so a
        // glyph of a larger cluster (a variation selector's empty glyph after its character)
        // may have its cluster's other glyphs on either side.
        const auto sameCluster = [&](int32_t other) {
            return other >= 0 && other < GetGlyphCount() &&
                   glyphs_[static_cast<size_t>(other)].cluster == g.cluster;
        };
        if (!sameCluster(index - 1) && !sameCluster(index + 1)) {
            // Some fonts give a lone spacing glyph no width; it must still take room.
            if (g.typeface)
                advanceX = 64.0 * g.typeface->GetMaxAdvanceWidth();
        }
    }
    info.glyphId = g.glyphId;
    info.cluster = g.cluster;
    info.rightToLeft = g.direction != UBIDI_LTR;
    info.advanceX = advanceX / 64.0;
    info.advanceY = advanceY / 64.0;
    info.offsetX = offsetX / 64.0;
    info.offsetY = -offsetY / 64.0;
    info.fallback = g.fallback;
    info.typeface = g.typeface;
    return info;
}

ShapedTextRun::StyleScales ShapedTextRun::ScalesOf(const ShapedCharacterStyle& style) {
    StyleScales scales;
    double unitsPerEm = 2048.0;
    if (style.font) {
        if (const ScriptMetrics* metrics = style.font->GetScriptMetrics())
            scales.script = metrics->GetScale(style.superscriptLevel);
        if (style.font->GetUnitsPerEm() != 0)
            unitsPerEm = style.font->GetUnitsPerEm();
    }
    scales.perUnit = style.size / unitsPerEm;
    return scales;
}

ShapedCharacter ShapedTextRun::BuildCharacter(const ShapedGlyphInfo& info,
                                              const ShapedCharacterStyle& style) {
    ShapedCharacter c;
    BuildCharacterInto(c, info, style, ScalesOf(style));
    return c;
}

const ShapedCharacter& ShapedTextRun::MakeCharacter(int32_t index, const ShapedGlyphInfo& info,
                                                    const ShapedCharacterStyle& style) {
    if (characters_.size() != glyphs_.size())
        characters_.resize(glyphs_.size());
    auto& slot = characters_[static_cast<size_t>(index)];
    slot = BuildCharacter(info, style);
    return *slot;
}

const std::optional<ShapedCharacter>& ShapedTextRun::GetCharacter(int32_t index) const {
    static const std::optional<ShapedCharacter> kNone;
    const auto i = static_cast<size_t>(index);
    return i < characters_.size() ? characters_[i] : kNone;
}

void SortByCluster(std::vector<ShapedCharacter>& characters) {
    // Left-to-right text comes out of shaping in order: no temporary copy of the records.
    const auto before = [](const ShapedCharacter& a, const ShapedCharacter& b) {
        return static_cast<uint32_t>(a.GetCluster()) < static_cast<uint32_t>(b.GetCluster());
    };
    if (std::is_sorted(characters.begin(), characters.end(), before))
        return;
    // Sorted as indices, then the records moved into place along the permutation's cycles: a
    // merge sort of the large records moved each of them many times through a temporary
    // buffer as large as the paragraph.
    std::vector<uint32_t> order(characters.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return before(characters[a], characters[b]); });
    for (uint32_t i = 0; i < order.size(); ++i) {
        if (order[i] == i)
            continue;
        ShapedCharacter held = std::move(characters[i]);
        uint32_t j = i;
        while (order[j] != i) {
            const uint32_t from = order[j];
            characters[j] = std::move(characters[from]);
            order[j] = j;
            j = from;
        }
        characters[j] = std::move(held);
        order[j] = j;
    }
}

}  // namespace kxtext
