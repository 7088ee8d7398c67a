/*
 * Checks how shaped runs and the shared shaping cache work together. Building a ShapedTextRun
 * stores its glyphs in the cache, and a later run with the same font, fallback provider, text,
 * features and levels adds no entry. The tests tell a stored answer from a new shaping by counting
 * entries, and compare runs through a list of tuples made from their glyphs. The cache is shared
 * by the tests, so each clears it before its first count; otherwise entries left by an earlier
 * test would change the numbers.
 */
#include "LayoutTestSupport.h"

#include "kxtext/Font.h"
#include "kxtext/Typeface.h"
#include "kxtext/layout/ShapedTextRun.h"
#include "kxtext/layout/ShapingCache.h"

#include <tuple>

namespace kxtext {
namespace {

using layouttest::FixtureLibrary;

std::shared_ptr<Font> CacheTestLatin() {
    return FixtureLibrary()->GetFont(FontDescriptor(u"Liberation Sans", u"Regular", u""), true);
}

icu::UnicodeString CacheTestText(const std::u16string& text) {
    return icu::UnicodeString(text.data(), int32_t(text.size()));
}

// What a caller sees of a shaping, glyph by glyph.
std::vector<std::tuple<uint32_t, int32_t, double, bool, const Typeface*>> CacheTestGlyphs(
    const ShapedTextRun& run) {
    // The typeface is compared by address, so equal glyph numbers from another font object still
    // count as a difference.
    std::vector<std::tuple<uint32_t, int32_t, double, bool, const Typeface*>> out;
    for (int32_t i = 0; i < run.GetGlyphCount(); ++i) {
        const ShapedGlyphInfo info = run.GetGlyphInfo(i, 40);
        out.emplace_back(info.glyphId, info.cluster, info.advanceX, info.rightToLeft,
                         info.typeface);
    }
    return out;
}

TEST(ShapingCacheTest, AStoredShapingGivesWhatShapingGave) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto& cache = ShapingCache::Shared();
    const auto provider = FixtureLibrary()->GetFallbackFontProvider();
    // Kerning, a ligature, a fallback script and a bracket the paragraph's levels mirror.
    const auto text = CacheTestText(u"AVAVA office \u05E9\u05DC\u05D5\u05DD (12)");
    // One level for each UTF-16 unit of the text; the odd level 1 means right to left. The empty
    // vector in the loop below stands for a caller that gives no levels.
    const std::vector<UBiDiLevel> rtl(size_t(text.length()), 1);
    for (const auto& levels : {std::vector<UBiDiLevel>{}, rtl}) {
        SCOPED_TRACE(levels.size());
        cache.Clear();
        ShapedTextRun first(CacheTestLatin(), provider, text, 1, levels);
        EXPECT_EQ(cache.GetEntryCount(), 1u);
        ShapedTextRun second(CacheTestLatin(), provider, text, 1, levels);
        EXPECT_EQ(cache.GetEntryCount(), 1u) << "the second shaping is served the first";
        EXPECT_EQ(CacheTestGlyphs(second), CacheTestGlyphs(first));
        // Emptying the cache forces the third run to be shaped anew, which shows that the result
        // does not depend on what was stored before.
        cache.Clear();
        ShapedTextRun fresh(CacheTestLatin(), provider, text, 1, levels);
        EXPECT_EQ(CacheTestGlyphs(fresh), CacheTestGlyphs(first));
    }
}

TEST(ShapingCacheTest, EntriesAreKeptApartByEverythingThatChangesTheGlyphs) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto& cache = ShapingCache::Shared();
    cache.Clear();
    const auto provider = FixtureLibrary()->GetFallbackFontProvider();
    const auto text = CacheTestText(u"office AV");
    const ShapedTextRun kerned(CacheTestLatin(), provider, text, 1);
    const ShapedTextRun plain(CacheTestLatin(), provider, text, 0);  // no kerning
    EXPECT_NE(CacheTestGlyphs(kerned), CacheTestGlyphs(plain)) << "A and V come closer kerned";
    const ShapedTextRun rtl(CacheTestLatin(), provider, text, 1,
                            std::vector<UBiDiLevel>(size_t(text.length()), 1));
    const ShapedTextRun noFallback(CacheTestLatin(), nullptr, text, 1);
    // The same text four times: with kerning, without it, with right-to-left levels, and without a
    // fallback provider. Each difference needs its own entry.
    EXPECT_EQ(cache.GetEntryCount(), 4u);

    // Another font object over the same file is not served the first one's glyphs: an entry
    // belongs to the objects whose typefaces its glyphs point at.
    auto library = std::make_shared<TypefaceLibrary>();
    std::shared_ptr<Font> other =
        Font::Create(library, CacheTestLatin()->GetPath(), CacheTestLatin()->GetFaceIndex(), 1033);
    ASSERT_TRUE(other);
    std::vector<ShapedGlyph> out;
    // Find has to come before the run below, because building that run stores an entry for this
    // font and the miss could no longer be seen.
    EXPECT_FALSE(cache.Find(other, provider, text, 1, {}, out));
    const ShapedTextRun again(other, provider, text, 1);
    ASSERT_GT(again.GetGlyphCount(), 0);
    EXPECT_EQ(again.GetGlyphInfo(0, 40).typeface, other->GetTypeface().get());
    EXPECT_EQ(cache.GetEntryCount(), 5u);
}

TEST(ShapingCacheTest, AFullCacheStartsAgainInsteadOfGrowing) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto& cache = ShapingCache::Shared();
    cache.Clear();
    const auto font = CacheTestLatin();
    const std::vector<ShapedGlyph> glyphs(3);
    // The loop runs kMaxEntries + 1 times, each with a different text, so the last Store meets a
    // full cache. The count of 1 afterwards is that last entry alone.
    for (size_t i = 0; i <= ShapingCache::kMaxEntries; ++i) {
        const std::u16string text = u"w" + std::u16string(1, char16_t(0x4E00 + i));
        cache.Store(font, nullptr, CacheTestText(text), 0, {}, glyphs);
    }
    EXPECT_EQ(cache.GetEntryCount(), 1u);
    // A shaping too large to keep is not kept.
    cache.Store(font, nullptr, CacheTestText(u"big"), 0, {},
                std::vector<ShapedGlyph>(ShapingCache::kMaxGlyphs));
    // The oversized shaping neither adds an entry nor pushes out the one already there.
    EXPECT_EQ(cache.GetEntryCount(), 1u);
    cache.Clear();
    EXPECT_EQ(cache.GetEntryCount(), 0u);
}

}  // namespace
}  // namespace kxtext
