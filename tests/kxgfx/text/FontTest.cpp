// Font scanning, managers, matching and metrics, checked against the font files' own tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "FontFiles.h"
#include "kxgfx/text/Font.h"
#include "kxgfx/text/FontMgr.h"
#include "kxgfx/text/face/SystemFontList.h"

namespace kxgfx {
namespace {

namespace fs = std::filesystem;
using test::kDejaVu;
using test::kRoboto;
using test::kRobotoDir;

bool HaveFonts() {
    return fs::exists(kRoboto) && fs::exists(kDejaVu);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// end the test itself. Put it first in a test, before any font file is opened.
#define REQUIRE_FONTS() \
    if (!HaveFonts())   \
    GTEST_SKIP() << "fonts-roboto and fonts-dejavu are needed"

TEST(FontScannerTest, ReadsFacesStylesAndPitch) {
    REQUIRE_FONTS();
    FontScanner scanner;
    struct Case {
        std::string path;
        std::string family;
        FontStyle style;
        bool fixed;
    };
    const Case cases[] = {
        {kRoboto, "Roboto", {400, 5, FontStyle::kUpright}, false},
        {kRobotoDir + "Roboto-BoldItalic.ttf", "Roboto", {700, 5, FontStyle::kItalic}, false},
        {kRobotoDir + "Roboto-Thin.ttf",
         "Roboto",
         {250, 5, FontStyle::kUpright},
         false},  // OS/2 says 250
        {kDejaVu, "DejaVu Sans", {400, 5, FontStyle::kUpright}, false},
        {test::kDejaVuMono, "DejaVu Sans Mono", {400, 5, FontStyle::kUpright}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The instance count starts at -1, so the expected 0 has to be written by the scanner.
        int faces = 0, instances = -1;
        ASSERT_TRUE(scanner.countFaces(c.path, &faces));
        EXPECT_EQ(faces, 1);
        ASSERT_TRUE(scanner.countInstances(c.path, 0, &instances));
        EXPECT_EQ(instances, 0);
        std::string family;
        FontStyle style;
        // Starts as the opposite of the expected value, so a scan that leaves it alone fails.
        bool fixed = !c.fixed;
        ASSERT_TRUE(scanner.scanInstance(c.path, 0, 0, &family, &style, &fixed));
        EXPECT_EQ(family, c.family);
        EXPECT_EQ(style.weight, c.style.weight);
        EXPECT_EQ(style.slant, c.style.slant);
        EXPECT_EQ(fixed, c.fixed);
    }
    int faces = 0;
    // Three ways to fail: no such file, a file that is not a font, and face index 5 in a file that
    // has one face.
    EXPECT_FALSE(scanner.countFaces("/nonexistent/font.ttf", &faces));
    EXPECT_FALSE(scanner.countFaces("/etc/hostname", &faces));
    EXPECT_FALSE(scanner.countInstances(kRoboto, 5, &faces));
}

TEST(FontMetricsTest, MetricsAndAdvancesMatchTheFontTables) {
    REQUIRE_FONTS();
    for (const std::string& path : {kRoboto, kDejaVu}) {
        SCOPED_TRACE(path);
        test::Sfnt sfnt;
        ASSERT_TRUE(sfnt.load(path));
        auto face = Typeface::MakeFromFile(path);
        ASSERT_TRUE(face);
        const float size = 37;
        Font font(face, size);
        // Pixels per font unit. With 2048 units per em, for example, it would be 37 / 2048, and an
        // advance of 1024 units would come to 18.5 pixels.
        const float s = size / float(sfnt.unitsPerEm());
        const FontMetrics m = font.metrics();
        // The y axis points down, so the kit's ascent is negative where the table's is positive,
        // while the table's descender is negative where the kit's is positive. Both need the sign
        // turned.
        EXPECT_NEAR(-m.ascent, sfnt.hheaAscender() * s, 1e-3);
        EXPECT_NEAR(m.descent, -sfnt.hheaDescender() * s, 1e-3);
        EXPECT_GT(m.lineSpacing(), size);
        EXPECT_LT(m.lineSpacing(), 1.5f * size);

        const std::string text = "Hello, World! 0123 ÄÖ";
        std::vector<uint16_t> glyphs;
        std::vector<float> xs;
        font.textToGlyphs(text.data(), text.size(), &glyphs, &xs);
        ASSERT_EQ(glyphs.size(), 21u);  // 23 bytes, two of them 2-byte characters
        float sum = 0;
        for (size_t i = 0; i < glyphs.size(); ++i) {
            // Glyph 0 is the font's "missing character" glyph, so this shows that each character
            // was really found, Ä and Ö included.
            EXPECT_NE(glyphs[i], 0) << i;
            EXPECT_EQ(face->advance(glyphs[i]), sfnt.advance(glyphs[i])) << i;
            // Compared before this glyph's own advance is added: a position is where the glyph
            // starts, so the first is 0 and the last advance counts only in the measured width.
            EXPECT_NEAR(xs[i], sum, 1e-3);
            sum += float(sfnt.advance(glyphs[i])) * s;
        }
        // Simple text: no kerning, so "AV" is exactly the two advances.
        EXPECT_NEAR(font.measureText(text.data(), text.size()), sum, 1e-3);
        const uint16_t a = face->glyphForChar('A'), v = face->glyphForChar('V');
        EXPECT_NEAR(font.measureText("AV", 2), (sfnt.advance(a) + sfnt.advance(v)) * s, 1e-3);
    }
    // The empty typeface measures and draws nothing.
    Font empty;
    // A default Font carries an empty typeface and not a null pointer, so it can be measured
    // without a check.
    EXPECT_EQ(empty.measureText("abc", 3), 0.0f);
    EXPECT_EQ(empty.metrics().lineSpacing(), 0.0f);
    EXPECT_TRUE(empty.typeface()->isEmpty());
}

TEST(FontMetricsTest, OutlineOfHSitsOnTheBaselineAtCapHeight) {
    REQUIRE_FONTS();
    auto face = Typeface::MakeFromFile(kRoboto);
    ASSERT_TRUE(face);
    Font font(face, 100);
    const uint16_t h = face->glyphForChar('H');
    const float xs[] = {10};
    GlyphOutline o;
    // The glyph's x of 10 is added to the origin (5, 200), so H is expected to start from x = 15
    // with its baseline at y = 200.
    font.appendGlyphOutlines(&h, xs, nullptr, 1, 5, 200, &o);
    ASSERT_FALSE(o.empty());
    float minY = 1e9, maxY = -1e9, minX = 1e9;
    // Points are stored flat as x, y pairs, so the loop takes two at a time and stops before an
    // incomplete pair.
    for (size_t i = 0; i + 1 < o.points.size(); i += 2) {
        minX = std::min(minX, o.points[i]);
        minY = std::min(minY, o.points[i + 1]);
        maxY = std::max(maxY, o.points[i + 1]);
    }
    EXPECT_NEAR(maxY, 200, 0.01);                            // on the baseline (y down)
    EXPECT_NEAR(200 - minY, font.metrics().capHeight, 0.5);  // up to the cap height
    float bounds[4];
    ASSERT_TRUE(face->glyphBounds(h, bounds));
    // bounds[0] is the left edge in font units, so it is scaled to pixels before it is added to
    // the pen position of 15.
    EXPECT_NEAR(minX, 15 + bounds[0] * font.scale(), 0.01);
    // Cached: the same object comes back.
    EXPECT_EQ(face->outline(h), face->outline(h));
    // A glyph number beyond the font's glyphs gives null, not an empty outline.
    EXPECT_EQ(face->outline(0xFFFF), nullptr);
}

TEST(FontMgrTest, DirectoryManagerFamiliesAndMatching) {
    REQUIRE_FONTS();
    test::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    fs::create_directories(dir.path + "/sub/deeper");
    // Upper-case extension, a sub-folder, a file that is no font, a linked folder that loops.
    const std::pair<const char*, std::string> files[] = {
        {"Roboto-Regular.TTF", "/"},    {"Roboto-Bold.ttf", "/sub/"},
        {"Roboto-Thin.ttf", "/"},       {"Roboto-Light.ttf", "/sub/deeper/"},
        {"Roboto-Medium.ttf", "/"},     {"Roboto-Black.ttf", "/"},
        {"Roboto-Italic.ttf", "/sub/"},
    };
    for (const auto& [name, where] : files) {
        std::string src = name;
        // Only the link gets the upper-case extension. Its target has to be the real file, so
        // Roboto-Regular.TTF points to Roboto-Regular.ttf.
        if (src.size() > 4 && src.substr(src.size() - 4) == ".TTF") {
            src = src.substr(0, src.size() - 4) + ".ttf";
        }
        fs::create_symlink(kRobotoDir + src, dir.path + where + name);
    }
    // A real font under an extension the folder scan passes over; if it were read, DejaVu Sans
    // would become a second family.
    fs::create_symlink(kDejaVu, dir.path + "/DejaVuSans.woff");
    std::ofstream(dir.path + "/broken.ttf") << "not a font";
    // The link leads back to the top folder. Following it could go round without end or list faces
    // twice, which the exact count of seven below would show.
    fs::create_directory_symlink(dir.path, dir.path + "/sub/loop");

    auto mgr = FontMgr::MakeDirectory(dir.path);
    // One family with seven faces: the .woff link and the broken file add nothing, and both
    // sub-folder levels are searched.
    ASSERT_EQ(mgr->countFamilies(), 1);
    EXPECT_EQ(mgr->familyName(0), "Roboto");
    EXPECT_EQ(mgr->families()[0].typefaces.size(), 7u);

    struct Case {
        FontStyle want;
        int weight;
        FontStyle::Slant slant;
    };
    // The upright weights present are 250, 300, 400, 500, 700 and 900, and the single italic is
    // 400. So 450 goes up to 500, 600 up to 700 and 350 down to 300. Bold italic gives the 400
    // italic and not the 700 upright, because the slant is settled before the weight. An oblique
    // request also takes the italic.
    const Case cases[] = {
        {{400, 5, FontStyle::kUpright}, 400, FontStyle::kUpright},
        {{500, 5, FontStyle::kUpright}, 500, FontStyle::kUpright},
        {{450, 5, FontStyle::kUpright}, 500, FontStyle::kUpright},  // 400–500 look up to 500 first
        {{600, 5, FontStyle::kUpright}, 700, FontStyle::kUpright},  // heavier first above 500
        {{350, 5, FontStyle::kUpright}, 300, FontStyle::kUpright},  // lighter first below 400
        {{200, 5, FontStyle::kUpright}, 250, FontStyle::kUpright},  // nothing lighter: heavier
        {{950, 5, FontStyle::kUpright}, 900, FontStyle::kUpright},
        {{700, 5, FontStyle::kItalic}, 400, FontStyle::kItalic},  // slant before weight
        {{400, 5, FontStyle::kOblique}, 400, FontStyle::kItalic},
        {{400, 9, FontStyle::kUpright}, 400, FontStyle::kUpright},  // only normal width exists
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want.weight);
        auto t = mgr->matchFamilyStyle("Roboto", c.want);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->fontStyle().weight, c.weight);
        EXPECT_EQ(t->fontStyle().slant, c.slant);
    }
    // Repeated matches hand out the same object; names compare exactly; empty names never match.
    EXPECT_EQ(mgr->matchFamilyStyle("Roboto", FontStyle::Bold()),
              mgr->matchFamilyStyle("Roboto", FontStyle::Bold()));
    EXPECT_FALSE(mgr->matchFamilyStyle("roboto", FontStyle::Normal()));
    EXPECT_FALSE(mgr->matchFamilyStyle("", FontStyle::Normal()));
    EXPECT_EQ(mgr->defaultTypeface()->fontStyle().weight, 400);

    // A missing folder and no loader at all give the one empty family.
    for (const auto& m : {FontMgr::MakeDirectory(dir.path + "/missing"), FontMgr::MakeCustom({})}) {
        ASSERT_EQ(m->countFamilies(), 1);
        EXPECT_EQ(m->familyName(0), "");
        EXPECT_TRUE(m->defaultTypeface()->isEmpty());
        // The fallback family is named "", yet asking for "" finds nothing; it is reached through
        // defaultTypeface().
        EXPECT_FALSE(m->matchFamilyStyle("", FontStyle::Normal()));
    }
}

TEST(FontMgrTest, CustomLoaderCollectionsAndFamiliesAcrossFolders) {
    REQUIRE_FONTS();
    test::TempDir dir;
    const std::string ttc = dir.path + "/pair.ttc";
    {
        // The order fixes the face indexes: DejaVu Sans becomes face 0 and Roboto face 1.
        auto bytes = test::MakeCollection({test::ReadAll(kDejaVu), test::ReadAll(kRoboto)});
        std::ofstream(ttc, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Families keep the order in which they are first met. The bold file opens Roboto, the
    // collection then adds DejaVu Sans and a second Roboto face, and the missing file adds
    // nothing.
    auto mgr = FontMgr::MakeCustom([&](const FontScanner& scanner, FontFamilies& families) {
        FontMgr::LoadFontFile(scanner, kRobotoDir + "Roboto-Bold.ttf", families);
        FontMgr::LoadFontFile(scanner, ttc, families);
        FontMgr::LoadFontFile(scanner, dir.path + "/missing.ttf", families);
    });
    ASSERT_EQ(mgr->countFamilies(), 2);
    EXPECT_EQ(mgr->familyName(0), "Roboto");
    EXPECT_EQ(mgr->familyName(1), "DejaVu Sans");
    // Roboto collected faces from both files; the collection's second face has index 1.
    const auto& roboto = mgr->families()[0].typefaces;
    ASSERT_EQ(roboto.size(), 2u);
    EXPECT_EQ(roboto[1]->path(), ttc);
    EXPECT_EQ(roboto[1]->faceIndex(), 1);
    // The regular weight exists only in the collection, so the match has to pick it over the bold
    // face from the other file.
    EXPECT_EQ(mgr->matchFamilyStyle("Roboto", FontStyle::Normal()), roboto[1]);
    Font f(roboto[1], 20);
    EXPECT_GT(f.measureText("x", 1), 0);
    EXPECT_EQ(mgr->makeFromFile(dir.path + "/missing.ttf"), nullptr);
    // The collection has faces 0 and 1, so index 2 is the first one past the end.
    EXPECT_EQ(Typeface::MakeFromFile(ttc, 2), nullptr);
    EXPECT_TRUE(Typeface::MakeFromFile(ttc, 1));
}

// The installed-font listing comes from fontconfig's cache: every face of every font file (the
// collection's second face included), each one the scanner can read, and no file that is no font.
TEST(SystemFontListTest, ListsEveryFaceTheScannerReads) {
    REQUIRE_FONTS();
    test::TempDir dir;
    const std::string fonts = dir.path + "/fonts";
    fs::create_directories(fonts);
    for (const char* name : {"Roboto-Regular.ttf", "Roboto-BoldItalic.ttf",
                                    "Roboto-Thin.ttf", "Roboto-CondensedLight.ttf"}) {
        // REQUIRE_FONTS checks only the regular Roboto file, so the others are copied if present.
        // The expected count is later taken from the folder and stays right either way.
        if (fs::exists(kRobotoDir + name))
            fs::copy_file(kRobotoDir + name, fonts + "/" + name);
    }
    fs::copy_file(test::kDejaVuMono, fonts + "/DejaVuSansMono.ttf");
    {
        auto bytes = test::MakeCollection({test::ReadAll(kDejaVu), test::ReadAll(kRoboto)});
        std::ofstream(fonts + "/pair.ttc", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::ofstream(fonts + "/broken.ttf") << "not a font";
    // The configuration names just this folder, which keeps the machine's own fonts out of the
    // listing, and puts the cache in the temporary folder, where it is removed with the rest.
    const std::string config = dir.path + "/fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?><fontconfig><dir>" << fonts
                          << "</dir><cachedir>" << dir.path << "/cache</cachedir></fontconfig>";

    const std::vector<SystemFontEntry> listed = ListFontsOfConfig(config);
    // Counts faces, not files: two for the collection, none for the broken file, one for each
    // other font. With all four Roboto files present that is 4 + 1 + 2 = 7.
    size_t expected = 0;
    for (const auto& file : fs::directory_iterator(fonts))
        expected += file.path().extension() == ".ttc"        ? 2
                    : file.path().filename() == "broken.ttf" ? 0
                                                             : 1;
    ASSERT_EQ(listed.size(), expected);
    FontScanner scanner;
    for (const SystemFontEntry& entry : listed) {
        SCOPED_TRACE(entry.path + " #" + std::to_string(entry.index));
        std::string family;
        FontStyle style;
        bool fixed = false;
        ASSERT_TRUE(scanner.scanInstance(entry.path, entry.index, 0, &family, &style, &fixed));
        EXPECT_FALSE(family.empty());
    }
    // Ordered by path, then face.
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        // Paths are compared first and the index decides between equal paths, so the collection's
        // face 0 comes before its face 1.
        return std::tie(a.path, a.index) < std::tie(b.path, b.index);
    }));
    // A configuration that cannot be read gives an empty list and not the system's fonts.
    EXPECT_TRUE(ListFontsOfConfig(dir.path + "/missing.conf").empty());
}

// A deferred manager lists its fonts on the first question, once, whichever threads ask.
TEST(FontMgrTest, DeferredLoaderRunsOnceOnFirstUse) {
    REQUIRE_FONTS();
    // Declared before the manager because the loader keeps a reference to it and runs later, from
    // whichever thread asks first.
    std::atomic<int> runs{0};
    auto mgr = FontMgr::MakeDeferred([&runs](const FontScanner& scanner, FontFamilies& families) {
        runs.fetch_add(1);
        FontMgr::LoadFontFile(scanner, kRoboto, families);
    });
    // Making the manager must not run the loader yet.
    EXPECT_EQ(runs.load(), 0);
    std::vector<std::thread> askers;
    std::atomic<int> found{0};
    for (int i = 0; i < 4; ++i) {
        // Each thread adds 1 when its match is not null. The counter is atomic because the four
        // threads add to it at the same time.
        askers.emplace_back(
            [&] { found += mgr->matchFamilyStyle("Roboto", FontStyle::Normal()) != nullptr; });
    }
    for (auto& t : askers)
        t.join();
    // Read after the joins. One run and four matches together mean that the threads which did not
    // run the loader still waited for its result instead of seeing an empty list.
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(found.load(), 4);
    EXPECT_EQ(mgr->countFamilies(), 1);
    // A loader that finds nothing still leaves the one empty family.
    auto empty = FontMgr::MakeDeferred(nullptr);
    // A null loader is accepted, and the default typeface is still an object callers can use.
    EXPECT_EQ(empty->countFamilies(), 1);
    EXPECT_NE(empty->defaultTypeface(), nullptr);
}

}  // namespace
}  // namespace kxgfx
