#include "LayoutTestSupport.h"

#include "kxtext/Font.h"
#include "kxtext/Typeface.h"
#include "kxtext/layout/ShapedTextRun.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace kxtext {
namespace {

using layouttest::FixtureLibrary;

std::shared_ptr<Font> Latin() {
    return FixtureLibrary()->GetFont(FontDescriptor(u"Liberation Sans", u"Regular", u""), true);
}

ShapedTextRun Shape(const std::u16string& text, uint32_t features = 1) {
    return ShapedTextRun(Latin(), FixtureLibrary()->GetFallbackFontProvider(),
                         icu::UnicodeString(text.data(), int32_t(text.size())), features);
}

std::vector<ShapedGlyphInfo> Infos(const ShapedTextRun& run, double size = 40) {
    std::vector<ShapedGlyphInfo> out;
    for (int32_t i = 0; i < run.GetGlyphCount(); ++i)
        out.push_back(run.GetGlyphInfo(i, size));
    return out;
}

TEST(ShapedTextRunTest, LatinTextGivesOneGlyphPerLetterInOrder) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto run = Shape(u"abc");
    const auto infos = Infos(run);
    ASSERT_EQ(infos.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(infos[i].cluster, i);
        EXPECT_FALSE(infos[i].rightToLeft);
        EXPECT_FALSE(infos[i].fallback);
        EXPECT_NE(infos[i].glyphId, 0u);
        EXPECT_EQ(infos[i].strikeIndex, -1);
        EXPECT_EQ(infos[i].bitmapScale, 1.0);
        EXPECT_GT(infos[i].advanceX, 0);
    }
}

TEST(ShapedTextRunTest, ArabicAfterLatinComesInVisualOrderFromTheFallbackFont) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto run = Shape(u"ab \u0633\u0644\u0645");
    const auto infos = Infos(run);
    ASSERT_EQ(infos.size(), 6u);
    EXPECT_EQ(infos[0].cluster, 0);
    EXPECT_EQ(infos[1].cluster, 1);
    // The Hebrew word: right to left, clusters falling from left to right.
    for (int i = 3; i < 6; ++i) {
        EXPECT_TRUE(infos[i].rightToLeft);
        EXPECT_TRUE(infos[i].fallback);
        EXPECT_NE(infos[i].glyphId, 0u);
        ASSERT_NE(infos[i].typeface, nullptr);
        auto font = FixtureLibrary()->GetFallbackFontProvider()->GetFont(infos[i].typeface);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->GetPath().filename(), "NotoSansArabic-Regular.ttf");
    }
    EXPECT_EQ(infos[3].cluster, 5);
    EXPECT_EQ(infos[4].cluster, 4);
    EXPECT_EQ(infos[5].cluster, 3);
}

TEST(ShapedTextRunTest, CharacterNoFontHasStaysInItsPlaceAsGlyphZero) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    // Plane 16 private use: neither the font nor any fallback font draws it.
    auto run = Shape(u"a\U0010FFFDb");
    const auto infos = Infos(run);
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].cluster, 0);
    EXPECT_EQ(infos[1].glyphId, 0u);
    EXPECT_EQ(infos[1].cluster, 1);
    EXPECT_EQ(infos[1].codePoint, 0x10FFFD);
    EXPECT_EQ(infos[2].cluster, 3);
    EXPECT_EQ(infos[2].codePoint, u'b');
}

TEST(ShapedTextRunTest, AstralCharacterCountsAsTwoUnitsAndKeepsItsCodePoint) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto run = Shape(u"\U0001F600a");
    const auto infos = Infos(run);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].codePoint, 0x1F600);
    EXPECT_TRUE(infos[0].fallback);
    EXPECT_NE(infos[0].glyphId, 0u);
    EXPECT_EQ(infos[1].cluster, 2);
    EXPECT_EQ(infos[1].codePoint, u'a');
}

TEST(ShapedTextRunTest, LoneSurrogatesAreShapedAsTheReplacementCharacter) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    const auto replacement = Infos(Shape(u"\uFFFD"));
    ASSERT_EQ(replacement.size(), 1u);
    ASSERT_NE(replacement[0].glyphId, 0u);
    // A high surrogate without its low half, and a low one without its high half.
    for (const char16_t lone : {char16_t(0xD800), char16_t(0xDC00)}) {
        const std::u16string text{u'a', lone, u'b'};
        const auto infos = Infos(Shape(text));
        ASSERT_EQ(infos.size(), 3u);
        EXPECT_EQ(infos[1].glyphId, replacement[0].glyphId);
        EXPECT_EQ(infos[1].typeface, replacement[0].typeface);
        // The text itself is untouched: the glyph reports the surrogate, one unit wide.
        EXPECT_EQ(infos[1].codePoint, UChar32(text[1]));
        EXPECT_EQ(infos[1].cluster, 1);
        EXPECT_EQ(infos[2].cluster, 2);
        EXPECT_EQ(infos[2].codePoint, u'b');
    }
}

TEST(ShapedTextRunTest, ZeroAdvanceRules) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    const double maxAdvance = Latin()->GetTypeface()->GetMaxAdvanceWidth();
    {
        // A mark in its base's cluster keeps its zero advance.
        auto infos = Infos(Shape(u"x\u0301"));
        ASSERT_EQ(infos.size(), 2u);
        EXPECT_EQ(infos[1].cluster, 0);
        EXPECT_EQ(infos[1].advanceX, 0);
    }
    {
        // A lone mark has no predecessor and takes room.
        auto infos = Infos(Shape(u"\u0301"));
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_DOUBLE_EQ(infos[0].advanceX, maxAdvance);
    }
    {
        // Control characters keep a zero advance.
        auto infos = Infos(Shape(u"a\u200B"));
        ASSERT_EQ(infos.size(), 2u);
        EXPECT_EQ(infos[1].advanceX, 0);
    }
}

// Shaping's advances are FreeType's for the face sized to one pixel per font unit, loaded
// without bitmaps, in 64ths of a font unit: two TrueType faces and a CFF one.
TEST(ShapedTextRunTest, AdvancesAreFreeTypesAtOnePixelPerFontUnit) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    for (const char16_t* family : {u"Liberation Sans", u"DejaVu Sans", u"Unifont"}) {
        auto font = FixtureLibrary()->GetFont(FontDescriptor(family, u"Regular", u""), true);
        ASSERT_TRUE(font);
        const std::string path = font->GetTypeface()->GetPath().string();
        SCOPED_TRACE(path);
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0);
        const FT_Long em = face->units_per_EM;
        FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_NOMINAL, em * 64, em * 64, 72, 72};
        ASSERT_EQ(FT_Request_Size(face, &request), 0);
        // Kerning and ligatures off: every glyph stands for one letter at its own advance.
        ShapedTextRun run(font, nullptr, icu::UnicodeString(u"Hamburgefonstiv AVATAR 1479"),
                          uint32_t(TextFeature::NoLigatures));
        ASSERT_EQ(run.GetGlyphCount(), 27);
        for (int32_t i = 0; i < run.GetGlyphCount(); ++i) {
            const ShapedGlyphInfo info = run.GetGlyphInfo(i, 40);
            ASSERT_NE(info.glyphId, 0u) << i;
            FT_Fixed advance = 0;  // 16.16 pixels, which are font units here
            ASSERT_EQ(FT_Get_Advance(face, info.glyphId, FT_LOAD_NO_BITMAP, &advance), 0);
            EXPECT_DOUBLE_EQ(info.advanceX, double(advance) / 65536.0) << i;
            EXPECT_EQ(info.advanceY, 0) << i;
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

// A Type 1 font (PostScript outlines, no OpenType tables: its character map and advances exist
// only as FreeType reads them) with square glyphs for A, B and C and a space, 1000 units per em.
struct Type1Glyph {
    const char* name;
    int width;
    bool ink;
};
constexpr Type1Glyph kType1Glyphs[] = {{".notdef", 500, false},
                                       {"A", 700, true},
                                       {"B", 611, true},
                                       {"C", 733, true},
                                       {"space", 280, false}};

std::string Type1Number(int v) {
    if (v >= -107 && v <= 107)
        return std::string(1, char(v + 139));
    if (v >= 108 && v <= 1131)
        return {char((v - 108) / 256 + 247), char((v - 108) % 256)};
    return {char((-v - 108) / 256 + 251), char((-v - 108) % 256)};
}

// Type 1 encryption with the key `r` (55665 for the private part, 4330 for charstrings), four
// zero bytes first.
std::string Type1Encrypt(const std::string& plain, uint16_t r) {
    std::string out;
    for (unsigned char p : std::string(4, '\0') + plain) {
        const auto c = static_cast<unsigned char>(p ^ (r >> 8));
        out.push_back(char(c));
        r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    }
    return out;
}

void WriteType1Font(const std::filesystem::path& path) {
    std::string priv =
        "dup /Private 8 dict dup begin\n/RD {string currentfile exch readstring pop} executeonly "
        "def\n/ND {noaccess def} executeonly def\n/NP {noaccess put} executeonly def\n/lenIV 4 "
        "def\n/BlueValues [] def\n/MinFeature {16 16} def\n/password 5839 def\n2 index "
        "/CharStrings 5 dict dup begin\n";
    for (const Type1Glyph& g : kType1Glyphs) {
        // hsbw, then a 600 x 700 box from (50, 0): rmoveto, three rlineto, closepath; endchar.
        std::string cs = Type1Number(0) + Type1Number(g.width) + char(13);
        if (g.ink) {
            cs += Type1Number(50) + Type1Number(0) + char(21) + Type1Number(600) + Type1Number(0) +
                  char(5) + Type1Number(0) + Type1Number(700) + char(5) + Type1Number(-600) +
                  Type1Number(0) + char(5) + char(9);
        }
        cs += char(14);
        const std::string encrypted = Type1Encrypt(cs, 4330);
        priv += "/" + std::string(g.name) + " " + std::to_string(encrypted.size()) + " RD " +
                encrypted + " ND\n";
    }
    priv +=
        "end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\nmark "
        "currentfile closefile\n";
    std::ofstream out(path, std::ios::binary);
    out << "%!PS-AdobeFont-1.0: TestTypeOne 001.000\n11 dict begin\n/FontInfo 2 dict dup begin\n"
           "/FamilyName (Test Type One) readonly def\n/Weight (Regular) readonly def\nend "
           "readonly def\n/FontName /TestTypeOne def\n/Encoding StandardEncoding def\n/PaintType "
           "0 def\n/FontType 1 def\n/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox "
           "{0 0 750 750} readonly def\ncurrentdict end\ncurrentfile eexec\n";
    const std::string encrypted = Type1Encrypt(priv, 55665);
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < encrypted.size(); ++i) {
        const auto c = static_cast<unsigned char>(encrypted[i]);
        out << kHex[c >> 4] << kHex[c & 15] << ((i % 32 == 31) ? "\n" : "");
    }
    out << "\n";
    for (int i = 0; i < 8; ++i)
        out << std::string(64, '0') << "\n";
    out << "cleartomark\n";
}

// A face without OpenType tables is shaped through FreeType: its glyphs and the advances of its
// charstrings, not the missing glyph an OpenType reading of the file gives for every letter.
TEST(ShapedTextRunTest, AType1FaceIsShapedThroughFreeType) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("zel-type1-" + std::to_string(::getpid()) + ".pfa");
    WriteType1Font(path);
    auto typeface =
        std::make_shared<Typeface>(FixtureLibrary()->GetTypefaceLibrary(), path, 0, 1033);
    ASSERT_TRUE(typeface->IsLoaded());
    EXPECT_TRUE(typeface->IsScalable());
    auto font = std::make_shared<Font>(typeface, path, 0);
    ShapedTextRun run(font, nullptr, icu::UnicodeString(u"AB C"), 0);
    ASSERT_EQ(run.GetGlyphCount(), 4);
    const double widths[] = {700, 611, 280, 733};
    for (int32_t i = 0; i < 4; ++i) {
        const ShapedGlyphInfo info = run.GetGlyphInfo(i, 40);
        EXPECT_NE(info.glyphId, 0u) << i;
        EXPECT_EQ(info.cluster, i) << i;
        EXPECT_DOUBLE_EQ(info.advanceX, widths[i]) << i;
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

TEST(ShapedTextRunTest, FeatureBitsSelectOpenTypeFeatures) {
    using F = std::vector<std::pair<std::string, uint32_t>>;
    EXPECT_EQ(ShapedTextRun::DescribeFeatures(2), (F{{"kern", 0}, {"smcp", 1}, {"pnum", 1}}));
    EXPECT_EQ(ShapedTextRun::DescribeFeatures(1 | 4 | 16),
              (F{{"kern", 1}, {"tnum", 1}, {"clig", 0}, {"dlig", 0}, {"hlig", 0}, {"liga", 0}}));
}

TEST(ShapedTextRunTest, MakeCharacterScalesBySizeAndScriptLevel) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto run = Shape(u"a");
    const auto info = run.GetGlyphInfo(0, 40);
    ShapedCharacterStyle style;
    style.font = Latin();
    style.base = 7;
    style.size = 40;
    style.superscriptLevel = 2;
    const ShapedCharacter& c = run.MakeCharacter(0, info, style);
    const auto [sx, sy] = Latin()->GetScriptMetrics()->GetScale(1);
    const double s = 40.0 / Latin()->GetUnitsPerEm();
    EXPECT_EQ(c.GetIndex(), 7);
    EXPECT_DOUBLE_EQ(c.GetSuperscriptScale().first, sx * sx);
    EXPECT_DOUBLE_EQ(c.GetSuperscriptScale().second, sy * sy);
    EXPECT_DOUBLE_EQ(c.GetAdvance().first, info.advanceX * s * sx * sx);
    ASSERT_TRUE(run.GetCharacter(0));
}

TEST(ShapedTextRunTest, SortByClusterIsStable) {
    std::vector<ShapedCharacter> cs;
    int tag = 0;
    for (int cluster : {5, 3, 3, 4})
        cs.push_back(ShapedCharacter::MakePlain(tag++, cluster, 0, {0, 0}));
    SortByCluster(cs);
    std::vector<int> order;
    for (const auto& c : cs)
        order.push_back(c.GetCodePoint());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0}));
}

// Two threads shape at once, each in a font that falls back to the other's: one holds the Hebrew
// face and then needs the Arabic one, the other the reverse. Shaping never holds two faces, so
// both finish; holding the primary face's lock while a fallback face is shaped deadlocks these two
// within a few strings. Every string is new, so none comes from the shaping cache.
TEST(ShapedTextRunTest, ShapingNeverHoldsTwoFacesAtOnce) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    struct Shared {
        std::shared_ptr<Font> hebrew;
        std::shared_ptr<Font> arabic;
        std::shared_ptr<FallbackFontProvider> provider = std::make_shared<FallbackFontProvider>();
        std::mutex mutex;
        std::condition_variable changed;
        int finished = 0;
        std::atomic<int> wrong{0};
    };
    // Held by the threads too: a thread that never ends must not outlive what it uses.
    auto shared = std::make_shared<Shared>();
    auto library = std::make_shared<TypefaceLibrary>();
    shared->hebrew =
        Font::Create(library, layouttest::kTrueType / "noto/NotoSansHebrew-Regular.ttf", 0, 1033);
    shared->arabic =
        Font::Create(library, layouttest::kTrueType / "noto/NotoSansArabic-Regular.ttf", 0, 1033);
    ASSERT_TRUE(shared->hebrew && shared->arabic);
    shared->provider->AddFontRange(0x0590, 0x05FF, shared->hebrew);
    shared->provider->AddFontRange(0x0600, 0x06FF, shared->arabic);

    constexpr int kStrings = 400;
    const auto shapeAll = [shared](bool hebrewFirst) {
        const std::shared_ptr<Font>& font = hebrewFirst ? shared->hebrew : shared->arabic;
        for (int i = 0; i < kStrings; ++i) {
            // Two Hebrew letters numbering the string make each one new.
            std::u16string hebrew{char16_t(0x05D0 + i % 22), char16_t(0x05D0 + i / 22 % 22)};
            const std::u16string arabic = u"\u0633\u0644\u0627\u0645";
            const std::u16string text =
                hebrewFirst ? hebrew + u" " + arabic : arabic + u" " + hebrew;
            ShapedTextRun run(font, shared->provider,
                              icu::UnicodeString(text.data(), int32_t(text.size())), 1);
            for (int32_t g = 0; g < run.GetGlyphCount(); ++g) {
                const ShapedGlyphInfo info = run.GetGlyphInfo(g, 40);
                const bool isHebrew = info.codePoint >= 0x0590 && info.codePoint <= 0x05FF;
                const bool isArabic = info.codePoint >= 0x0600 && info.codePoint <= 0x06FF;
                const Typeface* expected = isHebrew   ? shared->hebrew->GetTypeface().get()
                                           : isArabic ? shared->arabic->GetTypeface().get()
                                                      : info.typeface;
                if (info.glyphId == 0 || info.typeface != expected)
                    ++shared->wrong;
            }
        }
        std::lock_guard lock(shared->mutex);
        ++shared->finished;
        shared->changed.notify_all();
    };
    std::thread first(shapeAll, true);
    std::thread second(shapeAll, false);
    std::unique_lock lock(shared->mutex);
    const bool ended = shared->changed.wait_for(lock, std::chrono::seconds(120),
                                                [&shared] { return shared->finished == 2; });
    lock.unlock();
    if (!ended) {
        first.detach();
        second.detach();
        FAIL() << "the two shaping threads never finished: each holds a face the other waits for";
    }
    first.join();
    second.join();
    EXPECT_EQ(shared->wrong.load(), 0) << "glyphs missing or from the wrong face";
}

}  // namespace
}  // namespace kxtext
