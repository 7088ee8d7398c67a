#include "FontTestSupport.h"
#include "kxtext/AvailableFonts.h"
#include "kxtext/Font.h"
#include "kxtext/Typeface.h"

#include "kxgfx/text/face/FontFace.h"
#include "kxgfx/text/face/SystemFontList.h"

#include <gtest/gtest.h>

#include <set>

namespace kxtext {
namespace {

using testing::FixtureFont;
using testing::FixtureFonts;
using testing::Utf8;

TEST(AvailableFontsTest, FontFileTestByExtension) {
    const std::tuple<const char*, bool, bool> cases[] = {
        {"Font.TTF", false, true},      {"font.otc", false, true},      {"a.dfont", false, true},
        {"x.FamTrueType", false, true}, {"font.ttf.bak", false, false}, {"readme", false, false},
        {"12345", true, true},          {"12345", false, false},        {".ttf", false, false},
    };
    for (const auto& [name, acceptNoExtension, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IsFontFile(name, acceptNoExtension), expected);
    }
}

TEST(AvailableFontsTest, CatalogueOrdersFontsAndGroupsFamilies) {
    auto files = testing::LiberationSansFiles();
    files.push_back(FixtureFont("dejavu/DejaVuSans.ttf"));
    files.push_back(FixtureFont("dejavu/DejaVuSans-Bold.ttf"));
    ZEL_REQUIRE_FONTS(files);
    files.push_back(files.front());  // listed twice: catalogued once
    files.push_back("/nonexistent/font.ttf");
    FixtureFonts catalogue(std::make_shared<TypefaceLibrary>(), files);

    const auto& fonts = catalogue.GetFonts();
    ASSERT_EQ(fonts.size(), 6u);
    for (size_t i = 1; i < fonts.size(); ++i) {
        EXPECT_LE(fonts[i - 1]->GetDescriptor().GetDisplayName(),
                  fonts[i]->GetDescriptor().GetDisplayName());
    }
    ASSERT_EQ(catalogue.GetFamilies().size(), 2u);
    for (const auto& font : fonts) {
        const FontFamily* family = catalogue.GetFamily(font);
        ASSERT_TRUE(family);
        EXPECT_EQ(family->key, font->GetDescriptor().GetLocalFamilyName());
        EXPECT_EQ(catalogue.FindFont(font->GetDescriptor()), font);
    }
    const FontFamily* liberation = catalogue.GetFamily(fonts.back());
    EXPECT_EQ(Utf8(liberation->name), "Liberation Sans");
    EXPECT_EQ(liberation->fonts.size(), 4u);

    FontDescriptor unknown(u"Nothing", u"Regular", u"Nothing");
    EXPECT_FALSE(catalogue.FindFont(unknown));
    EXPECT_FALSE(catalogue.GetFamily(std::shared_ptr<Font>()));
}

TEST(AvailableFontsTest, EmptyMachineGivesEmptyCatalogue) {
    FixtureFonts catalogue(std::make_shared<TypefaceLibrary>(), {});
    EXPECT_TRUE(catalogue.GetFonts().empty());
    EXPECT_FALSE(catalogue.FindFont(FontDescriptor(u"Arial", u"Regular", u"ArialMT")));
    EXPECT_TRUE(catalogue
                    .FindFontsByName(AvailableFontsBase::NameSet::kAll,
                                     FontDescriptor(u"Arial", u"Regular", u"ArialMT"))
                    .empty());
}

TEST(AvailableFontsTest, NameIndexFindsFontsInDisplayOrder) {
    auto files = testing::LiberationSansFiles();
    ZEL_REQUIRE_FONTS(files);
    FixtureFonts catalogue(std::make_shared<TypefaceLibrary>(), files);
    using Set = AvailableFontsBase::NameSet;
    const std::tuple<Set, FontDescriptor, size_t> cases[] = {
        {Set::kFullFamilyPostScript, FontDescriptor(u"Liberation Sans", u"", u""), 4},
        {Set::kFullFamilyPostScript, FontDescriptor(u"", u"", u"LiberationSans-Bold"), 1},
        {Set::kFamilyStyle, FontDescriptor(u"Liberation Sans Bold", u"", u""), 1},
        {Set::kFamilyStyle, FontDescriptor(u"", u"", u"LiberationSans-Bold"), 0},
        {Set::kFullFamilyPostScript, FontDescriptor(u"liberation sans", u"", u""), 0},
    };
    for (const auto& [set, request, count] : cases) {
        SCOPED_TRACE(Utf8(request.GetFamilyName() + request.GetPostScriptName()));
        auto found = catalogue.FindFontsByName(set, request);
        EXPECT_EQ(found.size(), count);
        for (size_t i = 1; i < found.size(); ++i) {
            EXPECT_LE(found[i - 1]->GetDescriptor().GetDisplayName(),
                      found[i]->GetDescriptor().GetDisplayName());
        }
    }
}

TEST(AvailableFontsTest, InstalledCatalogueListsTheSystemFonts) {
    const auto regular = FixtureFont("liberation2/LiberationSans-Regular.ttf");
    ZEL_REQUIRE_FONTS({regular});
    AvailableFonts catalogue(std::make_shared<TypefaceLibrary>());
    bool found = false;
    for (const auto& font : catalogue.GetFonts()) {
        EXPECT_FALSE(font->GetDescriptor().GetFamilyName().isEmpty());
        EXPECT_FALSE(font->GetDescriptor().GetStyleName().isEmpty());
        if (font->GetPath() == regular)
            found = true;
    }
    EXPECT_TRUE(found);
    EXPECT_GT(catalogue.GetLanguageId(), 0);
}

// The catalogue takes faces as the font list describes them, without opening them; what a name
// resolves to must not change with that, so a described face has exactly the identity its own
// tables give, whether the description comes from fontconfig's cache or from the file itself.
TEST(AvailableFontsTest, DescribedFacesHaveTheIdentityOfTheirTables) {
    const std::vector<std::filesystem::path> files = {
        FixtureFont("liberation2/LiberationSans-Regular.ttf"),
        FixtureFont("liberation2/LiberationSans-BoldItalic.ttf"),
        FixtureFont("liberation2/LiberationMono-Bold.ttf"),
        FixtureFont("dejavu/DejaVuSans.ttf"),
        FixtureFont("dejavu/DejaVuSans-ExtraLight.ttf"),
        FixtureFont("dejavu/DejaVuSansCondensed-BoldOblique.ttf"),
        FixtureFont("dejavu/DejaVuSerif-Italic.ttf"),
        FixtureFont("noto/NotoSans-BoldItalic.ttf"),
        FixtureFont("noto/NotoSansArabic-Regular.ttf"),
        FixtureFont("noto/NotoColorEmoji.ttf"),
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/opentype/unifont/unifont.otf",
    };
    ZEL_REQUIRE_FONTS(files);
    std::vector<std::string> paths;
    for (const auto& file : files)
        paths.push_back(file.string());
    std::vector<kxgfx::SystemFontEntry> entries = kxgfx::DescribeFontFiles(paths);
    const std::set<std::string> wanted(paths.begin(), paths.end());
    size_t fromCache = 0;
    for (const auto& entry : kxgfx::SystemFonts()) {
        if (wanted.count(entry.path) != 0) {
            entries.push_back(entry);
            ++fromCache;
        }
    }
    EXPECT_GE(entries.size(), 2 * (files.size() - 1) + 2 * 9) << "the collection has ten faces";
    EXPECT_GT(fromCache, 0u) << "fontconfig lists the installed fixture fonts";

    auto library = std::make_shared<TypefaceLibrary>();
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.path + " #" + std::to_string(entry.index));
        const size_t openBefore = kxgfx::FontFace::CountOpen();
        auto described = Font::CreateDescribed(library, entry, 1033);
        ASSERT_TRUE(described);
        EXPECT_FALSE(described->GetTypeface()->WasOpened());
        EXPECT_EQ(kxgfx::FontFace::CountOpen(), openBefore) << "no face opened to describe it";

        auto opened = Font::Create(library, entry.path, entry.index, 1033);
        ASSERT_TRUE(opened);
        const FontDescriptor& d = described->GetDescriptor();
        const FontDescriptor& o = opened->GetDescriptor();
        EXPECT_EQ(Utf8(d.GetFamilyName()), Utf8(o.GetFamilyName()));
        EXPECT_EQ(Utf8(d.GetStyleName()), Utf8(o.GetStyleName()));
        EXPECT_EQ(Utf8(d.GetLocalFamilyName()), Utf8(o.GetLocalFamilyName()));
        EXPECT_EQ(Utf8(d.GetLocalStyleName()), Utf8(o.GetLocalStyleName()));
        EXPECT_EQ(Utf8(d.GetFullName()), Utf8(o.GetFullName()));
        EXPECT_EQ(Utf8(d.GetPostScriptName()), Utf8(o.GetPostScriptName()));
        EXPECT_EQ(d.GetWeight(), o.GetWeight());
        EXPECT_EQ(d.GetWidth(), o.GetWidth());
        EXPECT_EQ(d.IsItalic(), o.IsItalic());
        EXPECT_EQ(d.GetInstanceIndex(), o.GetInstanceIndex());
        EXPECT_TRUE(d == o);

        // The metrics come from the face once asked for, the same as an opened face's.
        EXPECT_EQ(described->GetUnitsPerEm(), opened->GetUnitsPerEm());
        EXPECT_TRUE(described->GetTypeface()->WasOpened());
        EXPECT_EQ(described->GetUnderlineOffset(), opened->GetUnderlineOffset());
        EXPECT_EQ(described->GetStrikeoutThickness(), opened->GetStrikeoutThickness());
        EXPECT_EQ(described->GetLineHeight(40), opened->GetLineHeight(40));
        EXPECT_EQ(described->GetScriptMetrics()->GetScale(1),
                  opened->GetScriptMetrics()->GetScale(1));
        EXPECT_EQ(described->GetTypeface()->IsScalable(), opened->GetTypeface()->IsScalable());
    }
}

// A face whose file went away after it was listed opens as nothing: no glyphs, the default em,
// and no second attempt per glyph.
TEST(AvailableFontsTest, ADescribedFaceWhoseFileVanishedDrawsNothing) {
    kxgfx::SystemFontEntry entry;
    entry.path = "/nonexistent/Gone-Regular.ttf";
    entry.families = {{"en", "Gone"}};
    entry.styles = {{"en", "Bold Italic"}};
    entry.postScriptName = "Gone-BoldItalic";
    auto font = Font::CreateDescribed(std::make_shared<TypefaceLibrary>(), entry, 1033);
    ASSERT_TRUE(font);
    EXPECT_EQ(Utf8(font->GetDescriptor().GetFamilyName()), "Gone");
    EXPECT_EQ(font->GetDescriptor().GetWeight(), 700);
    EXPECT_TRUE(font->GetDescriptor().IsItalic());
    EXPECT_FALSE(font->GetTypeface()->IsLoaded());
    EXPECT_EQ(font->GetUnitsPerEm(), 2048);
    EXPECT_FALSE(font->GetGlyph(1, 0));
}

// Local names follow the user's language where the list has it, else the US English ones.
TEST(AvailableFontsTest, DescribedNamesFollowTheUserLanguage) {
    kxgfx::SystemFontEntry entry;
    entry.path = "/nonexistent/Local.ttf";
    entry.families = {{"en", "Plain"}, {"de", "Schlicht"}, {"ja", ""}};
    entry.styles = {{"en", "Regular"}, {"de", "Standard"}};
    entry.fullNames = {{"de", "Schlicht Standard"}, {"en", "Plain Regular"}};
    const struct {
        int languageId;
        const char* localFamily;
        const char* localStyle;
    } cases[] = {{1033, "Plain", "Regular"},
                 {1031, "Schlicht", "Standard"},  // German (Germany)
                 {3079, "Schlicht", "Standard"},  // German (Austria): same primary language
                 {1041, "Plain", "Regular"}};     // Japanese: listed, but empty
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languageId);
        auto font = Font::CreateDescribed(std::make_shared<TypefaceLibrary>(), entry, c.languageId);
        EXPECT_EQ(Utf8(font->GetDescriptor().GetFamilyName()), "Plain");
        EXPECT_EQ(Utf8(font->GetDescriptor().GetFullName()), "Plain Regular");
        EXPECT_EQ(Utf8(font->GetDescriptor().GetLocalFamilyName()), c.localFamily);
        EXPECT_EQ(Utf8(font->GetDescriptor().GetLocalStyleName()), c.localStyle);
    }
}

}  // namespace
}  // namespace kxtext
