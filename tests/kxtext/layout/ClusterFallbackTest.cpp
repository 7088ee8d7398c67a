// Clusters the primary font cannot draw whole: every character of the cluster keeps its glyph.

#include "LayoutTestSupport.h"

#include "kxtext/Font.h"
#include "kxtext/layout/ShapedTextRun.h"

#include <set>

namespace kxtext {
namespace {

using layouttest::FixtureLibrary;

struct ClusterCase {
    const char* name;
    std::u16string text;
    size_t glyphs;          // glyphs the whole string shapes to
    size_t distinctGlyphs;  // different glyph ids among them
};

TEST(ClusterFallbackTest, EveryCharacterOfAFallbackClusterIsDrawn) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    const auto latin =
        FixtureLibrary()->GetFont(FontDescriptor(u"Liberation Sans", u"Regular", u""), true);
    const std::vector<ClusterCase> cases = {
        // No colour font among the fixtures: the figures come one by one, the joiners between
        // them share one invisible glyph.
        {"family joined by zero-width joiners", u"\U0001F468\u200D\U0001F469\u200D\U0001F467", 5,
         4},
        {"hand with a skin tone", u"\U0001F44B\U0001F3FD", 2, 2},
        {"flag of two regional letters", u"\U0001F1E9\U0001F1EA", 2, 2},
        // The primary font has the letter but not the arrow: both come from the fallback font,
        // the letter once.
        {"letter with a combining arrow", u"e\u20D7", 2, 2},
        // Both marks in the primary font: nothing falls back.
        {"letter with two combining marks", u"a\u0361\u035Cb", 4, 4},
    };
    for (const ClusterCase& c : cases) {
        SCOPED_TRACE(c.name);
        ShapedTextRun run(latin, FixtureLibrary()->GetFallbackFontProvider(),
                          icu::UnicodeString(c.text.data(), int32_t(c.text.size())), 1);
        std::set<uint32_t> ids;
        Typeface* clusterTypeface = nullptr;
        for (int32_t i = 0; i < run.GetGlyphCount(); ++i) {
            const auto info = run.GetGlyphInfo(i, 40);
            EXPECT_NE(info.glyphId, 0u) << i;
            ids.insert(info.glyphId);
            // A cluster is drawn in one font: its glyphs are placed against each other.
            if (info.cluster == 0) {
                if (!clusterTypeface)
                    clusterTypeface = info.typeface;
                EXPECT_EQ(info.typeface, clusterTypeface) << i;
            }
        }
        EXPECT_EQ(size_t(run.GetGlyphCount()), c.glyphs);
        EXPECT_EQ(ids.size(), c.distinctGlyphs);
    }
}

}  // namespace
}  // namespace kxtext
