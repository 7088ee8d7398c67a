/*
 * Checks how font files become a sorted catalogue of fonts, grouped into families and searchable
 * by descriptor or name. Most tests hand a fixed list of files to FixtureFonts together with a
 * fresh TypefaceLibrary, so their exact counts do not depend on what else the machine has
 * installed; one test builds AvailableFonts itself and can therefore only check what holds on any
 * machine. A test that reads font files names the ones it needs before it builds its catalogue,
 * and the expected results rest on the names inside those particular files.
 */
#include "FontTestSupport.h"
#include "kxtext/AvailableFonts.h"
#include "kxtext/Font.h"
#include "kxtext/Typeface.h"

#include "support/FontNameRecords.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace kxtext {
namespace {

using testing::FixtureFont;
using testing::FixtureFonts;
using testing::Utf8;

// The middle value is the acceptNoExtension flag. "12345" passes only when it is set, while the
// extension itself is matched without regard to case and must come last: "font.ttf.bak" fails. A
// bare ".ttf" fails too, since nothing stands before the extension.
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
    // A path that cannot be opened must be left out quietly, without spoiling the fonts around it.
    files.push_back("/nonexistent/font.ttf");
    FixtureFonts catalogue(std::make_shared<TypefaceLibrary>(), files);

    const auto& fonts = catalogue.GetFonts();
    // Eight paths go in: four Liberation Sans files, two DejaVu Sans files, one repeat and one
    // that does not exist. Six fonts come out.
    ASSERT_EQ(fonts.size(), 6u);
    // Neighbours may share a display name, so the order is checked as "not greater" and not as
    // strictly rising.
    for (size_t i = 1; i < fonts.size(); ++i) {
        EXPECT_LE(fonts[i - 1]->GetDescriptor().GetDisplayName(),
                  fonts[i]->GetDescriptor().GetDisplayName());
    }
    ASSERT_EQ(catalogue.GetFamilies().size(), 2u);
    // Both lookups must lead back to the catalogue: the family key equals the font's local family
    // name, and FindFont with a font's own descriptor returns that same catalogued font, not an
    // equal one.
    for (const auto& font : fonts) {
        const FontFamily* family = catalogue.GetFamily(font);
        ASSERT_TRUE(family);
        EXPECT_EQ(family->key, font->GetDescriptor().GetLocalFamilyName());
        EXPECT_EQ(catalogue.FindFont(font->GetDescriptor()), font);
    }
    // The last font belongs to Liberation Sans because the list is sorted by display name and
    // "DejaVu" sorts before "Liberation". Adding a file that sorts later would break this
    // shortcut.
    const FontFamily* liberation = catalogue.GetFamily(fonts.back());
    EXPECT_EQ(Utf8(liberation->name), "Liberation Sans");
    EXPECT_EQ(liberation->fonts.size(), 4u);

    // Lookups that miss return an empty result, and a null font has no family; neither may crash.
    FontDescriptor unknown(u"Nothing", u"Regular", u"Nothing");
    EXPECT_FALSE(catalogue.FindFont(unknown));
    EXPECT_FALSE(catalogue.GetFamily(std::shared_ptr<Font>()));
}

// With no files at all, each lookup still has to answer with an empty result, by single font as
// well as by name set.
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
    // The set decides which names are indexed. The family name "Liberation Sans" finds all four
    // faces in kFullFamilyPostScript, while kFamilyStyle knows "Liberation Sans Bold" as one face
    // and ignores PostScript names, hence the 0. Matching respects case: "liberation sans" finds
    // nothing.
    const std::tuple<Set, FontDescriptor, size_t> cases[] = {
        {Set::kFullFamilyPostScript, FontDescriptor(u"Liberation Sans", u"", u""), 4},
        {Set::kFullFamilyPostScript, FontDescriptor(u"", u"", u"LiberationSans-Bold"), 1},
        {Set::kFamilyStyle, FontDescriptor(u"Liberation Sans Bold", u"", u""), 1},
        {Set::kFamilyStyle, FontDescriptor(u"", u"", u"LiberationSans-Bold"), 0},
        {Set::kFullFamilyPostScript, FontDescriptor(u"liberation sans", u"", u""), 0},
    };
    for (const auto& [set, request, count] : cases) {
        // Each case fills either the family or the PostScript name, so joining the two labels it
        // clearly.
        SCOPED_TRACE(Utf8(request.GetFamilyName() + request.GetPostScriptName()));
        auto found = catalogue.FindFontsByName(set, request);
        EXPECT_EQ(found.size(), count);
        for (size_t i = 1; i < found.size(); ++i) {
            EXPECT_LE(found[i - 1]->GetDescriptor().GetDisplayName(),
                      found[i]->GetDescriptor().GetDisplayName());
        }
    }
}

// The installed fonts differ between machines, so this asks only that each font has a family and a
// style name, that one known file is listed, and that the language id is positive.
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

// The catalogue opens every face of every file once and takes each face's identity from its own
// tables, where fontconfig's listing would have told it otherwise: a slanted design without the
// italic bit (an italic angle in the post table) counts as italic, and a second PostScript name
// record finds the face. A collection gives one font per face; all stay open for text to use.
TEST(AvailableFontsTest, EveryFaceIsOpenedAndDescribedByItsOwnTables) {
    // The process id in the folder name keeps test runs at the same time from overwriting or
    // deleting each other's crafted font.
    const auto folder =
        std::filesystem::temp_directory_path() / ("zel-catalogue-" + std::to_string(::getpid()));
    const auto crafted = folder / "SecondName.ttf";
    const auto collection =
        std::filesystem::path("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
    const std::vector<std::filesystem::path> installed = {
        FixtureFont("noto/NotoSansElymaic-Regular.ttf"),
        FixtureFont("noto/NotoSerifTamilSlanted-Regular.ttf"),
        FixtureFont("noto/NotoSerifTamilSlanted-Bold.ttf"),
        FixtureFont("liberation2/LiberationSans-Regular.ttf"),
        FixtureFont("dejavu/DejaVuSansMono.ttf"),
        collection,
    };
    ZEL_REQUIRE_FONTS(installed);
    // The crafted font must be on disk before the catalogue is built, because building it is what
    // reads the files; a failed write ends the test here.
    ASSERT_TRUE(zel::testing::WriteFontWithSecondPostScriptName(
        FixtureFont("dejavu/DejaVuSansMono.ttf"), crafted, "ZelSecondName"));
    std::vector<std::filesystem::path> files = installed;
    files.back() = crafted;  // in place of the installed DejaVu Sans Mono
    files.push_back(collection);

    FixtureFonts catalogue(std::make_shared<TypefaceLibrary>(), files);
    // The crafted file is deleted while the catalogue is still in use. What is asked of that font
    // below must come from the face already opened, not from a second read of the path.
    std::filesystem::remove_all(folder);
    for (const auto& font : catalogue.GetFonts()) {
        EXPECT_TRUE(font->GetTypeface()->WasOpened()) << font->GetPath();
    }

    const struct {
        const char* postScript;
        const char* style;
        int weight;
        bool italic;
    } cases[] = {
        {"NotoSansElymaic-Regular", "Regular", 400, true},
        {"NotoSerifTamilSlanted-Regular", "Regular", 400, true},
        {"NotoSerifTamilSlanted-Bold", "Bold", 700, true},
        {"LiberationSans", "Regular", 400, false},
        {"ZelSecondName", "Book", 400, false},
        {"DejaVuSansMono", "Book", 400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.postScript);
        // The query carries a PostScript name alone, so neither family nor style can help to find
        // the face.
        FontDescriptor query;
        query.SetPostScriptName(icu::UnicodeString::fromUTF8(c.postScript));
        const auto found = catalogue.FindUniqueByPostScriptName(query);
        ASSERT_TRUE(found);
        EXPECT_EQ(Utf8(found->GetStyleName()), c.style);
        EXPECT_EQ(found->GetWeight(), c.weight);
        EXPECT_EQ(found->IsItalic(), c.italic);
    }
    FontDescriptor second;
    second.SetPostScriptName(u"ZelSecondName");
    const auto mono = catalogue.FindUniqueByPostScriptName(second);
    ASSERT_TRUE(mono);
    // The added name only leads to the font: its main PostScript name stays "DejaVuSansMono", and
    // the extra one is reported among the other names.
    EXPECT_EQ(Utf8(mono->GetPostScriptName()), "DejaVuSansMono");
    EXPECT_EQ(mono->GetOtherPostScriptNames(),
              std::vector<icu::UnicodeString>{icu::UnicodeString(u"ZelSecondName")});

    // Collecting the indices of the fonts that share the collection's path shows that each of its
    // ten faces, 0 to 9, became a font of its own. Each of them also reports the face count of the
    // whole file.
    std::set<int> faces;
    for (const auto& font : catalogue.GetFonts()) {
        if (font->GetPath() == collection) {
            faces.insert(font->GetFaceIndex());
            EXPECT_EQ(font->GetFaceCount(), 10);
        }
    }
    EXPECT_EQ(faces, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
}  // namespace kxtext
