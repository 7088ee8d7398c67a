// CJK and colour emoji text on the fonts scripts/setup installs: the fallback rows find them and
// every character gets a glyph.

#include "LayoutTestSupport.h"

#include "kxtext/Font.h"
#include "kxtext/Glyph.h"
#include "kxtext/Typeface.h"

#include <algorithm>

namespace kxtext {
namespace {

const std::filesystem::path kCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const std::filesystem::path kEmoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// The fixture fonts plus the CJK collection and the colour emoji font; made once.
std::shared_ptr<FontLibrary> ScriptLibrary() {
    static std::shared_ptr<FontLibrary> library = [] {
        auto files = layouttest::FixtureFiles();
        files.push_back(kCjk);
        files.push_back(kEmoji);
        auto made = std::make_shared<FontLibrary>();
        // No engine fonts folder: Unifont comes through its rows of the fallback table.
        made->Load(std::filesystem::path("/nonexistent"),
                   std::make_shared<layouttest::FixtureCatalogue>(made->GetTypefaceLibrary(),
                                                                  std::move(files)));
        return made;
    }();
    return library;
}

#define ZEL_REQUIRE_SCRIPT_FONTS()                                              \
    do {                                                                        \
        ZEL_REQUIRE_LAYOUT_FONTS();                                             \
        if (!std::filesystem::exists(kCjk) || !std::filesystem::exists(kEmoji)) \
            GTEST_SKIP() << "CJK or emoji font absent";                         \
    } while (0)

std::string FileOf(const Typeface* typeface) {
    return typeface ? typeface->GetPath().filename().string() : std::string();
}

TEST(InstalledScriptFontsTest, FallbackRowsNameTheInstalledFonts) {
    ZEL_REQUIRE_SCRIPT_FONTS();
    auto provider = ScriptLibrary()->GetFallbackFontProvider();
    const struct {
        uint32_t codePoint;
        const char* file;
        const char16_t* postScriptName;
    } rows[] = {
        {0x4E2D, "NotoSansCJK-Regular.ttc", u"NotoSansCJKsc-Regular"},  // 中
        {0xAC00, "NotoSansCJK-Regular.ttc", u"NotoSansCJKkr-Regular"},  // 가
        {0x3042, "NotoSansCJK-Regular.ttc", u"NotoSansCJKkr-Regular"},  // あ
        {0x1F600, "NotoColorEmoji.ttf", u"NotoColorEmoji"},
        {0x1F1E9, "NotoColorEmoji.ttf", u"NotoColorEmoji"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.codePoint);
        Typeface* typeface = provider->GetTypeface(&row.codePoint, 1, 0);
        EXPECT_EQ(FileOf(typeface), row.file);
        auto font = provider->GetFont(typeface);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->GetDescriptor().GetPostScriptName(),
                  icu::UnicodeString(row.postScriptName));
    }
}

TEST(InstalledScriptFontsTest, CjkAndEmojiTextIsArrangedWithoutMissingGlyphs) {
    ZEL_REQUIRE_SCRIPT_FONTS();
    const struct {
        const char* name;
        std::u16string text;
        const char* file;  // the font every character comes from
        size_t glyphs;     // characters on the line
        int bitmap;        // 0 outlines, 1 bitmap, 2 bitmap with colour
    } cases[] = {
        {"chinese", u"中文排版", "NotoSansCJK-Regular.ttc", 4, 0},
        {"japanese", u"ひらがなカタカナ", "NotoSansCJK-Regular.ttc", 8, 0},
        {"korean", u"한국어", "NotoSansCJK-Regular.ttc", 3, 0},
        {"face", u"\U0001F600", "NotoColorEmoji.ttf", 1, 2},
        {"hand with a skin tone", u"\U0001F44B\U0001F3FD", "NotoColorEmoji.ttf", 1, 2},
        // The font draws the family as grey figures on a grey tile: one glyph, no hue.
        {"family", u"\U0001F468\u200D\U0001F469\u200D\U0001F467", "NotoColorEmoji.ttf", 1, 1},
        {"flag", u"\U0001F1E9\U0001F1EA", "NotoColorEmoji.ttf", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = std::make_shared<ArrangedText>();
        text->SetFontLibrary(ScriptLibrary());
        text->SetDocument(layouttest::PlainDocument({c.text}, 40));
        text->SetSize(4000, 1000);
        text->EnsureArranged();
        ASSERT_EQ(text->GetLines().size(), 1u);
        const CharacterList characters = layouttest::TextCharacters(text->GetLines()[0]);
        EXPECT_EQ(characters.size(), c.glyphs);
        for (const auto& ch : characters) {
            const ShapedCharacter& s = ch->shaped;
            EXPECT_NE(s.GetGlyphId(), 0u);
            ASSERT_TRUE(s.GetFont());
            EXPECT_EQ(s.GetFont()->GetPath().filename(), c.file);
            EXPECT_GT(s.GetAdvance().first, 0);
            if (c.bitmap == 0) {
                EXPECT_EQ(s.GetStrikeIndex(), -1);
                continue;
            }
            // A bitmap strike is chosen; a colour glyph has pixels of more than one hue.
            ASSERT_GE(s.GetStrikeIndex(), 0);
            auto glyph = s.GetFont()->GetGlyph(s.GetGlyphId(), s.GetStrikeIndex());
            ASSERT_TRUE(glyph);
            ASSERT_TRUE(glyph->IsBitmap());
            const BitmapGlyph& bitmap = glyph->GetBitmap();
            ASSERT_GT(bitmap.width, 0u);
            ASSERT_GT(bitmap.rows, 0u);
            bool ink = false;
            bool coloured = false;
            for (size_t i = 0; i + 3 < bitmap.pixels.size(); i += 4) {
                const uint8_t* p = &bitmap.pixels[i];
                ink = ink || p[3] > 0;
                coloured = coloured || (p[3] > 0 && (p[0] != p[1] || p[1] != p[2]));
            }
            EXPECT_TRUE(ink);
            EXPECT_EQ(coloured, c.bitmap == 2);
        }
    }
}

// A presentation selector after a character chooses its look: U+FE0F the colour emoji font even
// where the text font has the character (a heart), U+FE0E never the colour font.
TEST(InstalledScriptFontsTest, PresentationSelectorsChooseTheEmojiOrTheTextFont) {
    ZEL_REQUIRE_SCRIPT_FONTS();
    const struct {
        const char* name;
        std::u16string text;
        bool emoji;  // the first character comes from the colour font
    } cases[] = {
        {"heart as emoji", u"\u2764\uFE0F", true},
        {"heart as text", u"\u2764", false},
        {"heart asked as text", u"\u2764\uFE0E", false},
        {"face asked as text", u"\U0001F600\uFE0E", false},
        {"face as emoji", u"\U0001F600\uFE0F", true},
        {"letter before an emoji heart", u"a\u2764\uFE0F", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = std::make_shared<ArrangedText>();
        text->SetFontLibrary(ScriptLibrary());
        text->SetDocument(layouttest::PlainDocument({c.text}, 40));
        text->SetSize(4000, 1000);
        text->EnsureArranged();
        ASSERT_EQ(text->GetLines().size(), 1u);
        const CharacterList characters = layouttest::TextCharacters(text->GetLines()[0]);
        ASSERT_FALSE(characters.empty());
        const ShapedCharacter& first = characters.front()->shaped;
        ASSERT_TRUE(first.GetFont());
        EXPECT_EQ(first.GetFont()->GetPath().filename() == "NotoColorEmoji.ttf", c.emoji);
        if (c.emoji) {
            EXPECT_NE(first.GetGlyphId(), 0u);
            EXPECT_GE(first.GetStrikeIndex(), 0) << "a colour bitmap";
        }
    }
    // The heart after the letter: from the colour font, the letter not.
    auto text = std::make_shared<ArrangedText>();
    text->SetFontLibrary(ScriptLibrary());
    text->SetDocument(layouttest::PlainDocument({u"a\u2764\uFE0F"}, 40));
    text->SetSize(4000, 1000);
    text->EnsureArranged();
    ASSERT_EQ(text->GetLines().size(), 1u);
    const CharacterList characters = layouttest::TextCharacters(text->GetLines()[0]);
    ASSERT_GE(characters.size(), 2u);
    ASSERT_TRUE(characters[1]->shaped.GetFont());
    EXPECT_EQ(characters[1]->shaped.GetFont()->GetPath().filename(), "NotoColorEmoji.ttf");
}

// The selectors hold whichever font the run names (one that has the heart, or one whose fallback
// does) and inside right-to-left runs, where the emoji keeps its place between its neighbours.
TEST(InstalledScriptFontsTest, PresentationSelectorsHoldAtFallbackLevelsAndRightToLeft) {
    ZEL_REQUIRE_SCRIPT_FONTS();
    const struct {
        const char* name;
        const char16_t* family;
        std::u16string text;
        const char* heartFile;  // the font the heart comes from
        bool rightToLeft;       // alef, heart, bet in logical order: drawn bet, heart, alef
    } cases[] = {
        {"font has the heart", u"DejaVu Sans", u"a\u2764\uFE0Fb", "NotoColorEmoji.ttf", false},
        {"its fallback has the heart", u"Liberation Sans", u"a\u2764\uFE0Fb", "NotoColorEmoji.ttf",
         false},
        {"asked as text through the fallback", u"Liberation Sans", u"a\u2764\uFE0Eb",
         "DejaVuSans.ttf", false},
        {"hebrew, font has the heart", u"DejaVu Sans", u"\u05D0\u2764\uFE0F\u05D1",
         "NotoColorEmoji.ttf", true},
        {"hebrew, fallback has the heart", u"Noto Sans Hebrew", u"\u05D0\u2764\uFE0F\u05D1",
         "NotoColorEmoji.ttf", true},
        {"hebrew, two hearts", u"Noto Sans Hebrew", u"\u05D0\u2764\uFE0F\u05D1\u2764\uFE0F\u05D2",
         "NotoColorEmoji.ttf", true},
        {"hebrew, asked as text", u"Noto Sans Hebrew", u"\u05D0\u2764\uFE0E\u05D1",
         "DejaVuSans.ttf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunSettings settings = layouttest::Sized(40);
        settings.SetFont(FontDescriptor(c.family, u"Regular", u""));
        auto document = std::make_shared<TextDocument>(false);
        layouttest::AddParagraph(*document, {{c.text, settings}});
        auto text = std::make_shared<ArrangedText>();
        text->SetFontLibrary(ScriptLibrary());
        text->SetDocument(document);
        text->SetSize(4000, 1000);
        text->EnsureArranged();
        ASSERT_EQ(text->GetLines().size(), 1u);
        // Left to right as drawn; a selector draws nothing (a text font may give it an empty
        // glyph of no width in its character's cluster).
        std::vector<const Character*> drawn;
        for (const Character* ch : layouttest::TextCharacters(text->GetLines()[0])) {
            if (ch->GetCodePoint() != 0xFE0F && ch->GetCodePoint() != 0xFE0E &&
                ch->shaped.GetAdvance().first > 0) {
                drawn.push_back(ch);
            }
        }
        const size_t letters = std::count_if(c.text.begin(), c.text.end(),
                                             [](char16_t u) { return u != 0xFE0F && u != 0xFE0E; });
        ASSERT_EQ(drawn.size(), letters);
        std::vector<int32_t> order;
        for (size_t i = 0; i < drawn.size(); ++i) {
            const Character& ch = *drawn[i];
            ASSERT_TRUE(ch.shaped.GetFont());
            EXPECT_NE(ch.shaped.GetGlyphId(), 0u);
            if (ch.GetCodePoint() == 0x2764) {
                EXPECT_EQ(ch.shaped.GetFont()->GetPath().filename(), c.heartFile);
            } else {
                EXPECT_NE(ch.shaped.GetFont()->GetPath().filename(), "NotoColorEmoji.ttf");
            }
            if (i > 0) {
                // Side by side, none over another.
                const Character& before = *drawn[i - 1];
                EXPECT_LE(before.position.first + before.shaped.GetAdvance().first,
                          ch.position.first + 0.5);
            }
            order.push_back(ch.documentPosition);
        }
        if (c.rightToLeft) {
            EXPECT_TRUE(std::is_sorted(order.rbegin(), order.rend()))
                << ::testing::PrintToString(order);
        } else {
            EXPECT_TRUE(std::is_sorted(order.begin(), order.end()))
                << ::testing::PrintToString(order);
        }
    }
}

}  // namespace
}  // namespace kxtext
