// The system font loader's walk, and SVG images through the image cache.

#include <gtest/gtest.h>

#include <filesystem>

#include "Kx2dTestUtil.h"
#include "graphicsData.pb.h"
#include "kx2d/Image.h"
#include "kx2d/SystemFontLoader.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Image.h"
#include "kxgfx/Surface.h"
#include "kxgfx/text/FontMgr.h"

namespace kx2d {
namespace {

namespace fs = std::filesystem;

// One installed font file that every build machine has.
std::string AnyFontFile() {
    // Candidates are tried in order and the first that exists wins. With none present the result
    // is an empty string, which the caller takes as a reason to skip.
    for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"}) {
        if (fs::exists(path)) {
            return path;
        }
    }
    return {};
}

// Each call starts from an empty list and a new scanner, so a second Load of the same loader shows
// what that walk found and nothing left over from the first.
kxgfx::FontFamilies Load(const SystemFontLoader& loader) {
    kxgfx::FontFamilies families;
    loader.loadSystemFonts(kxgfx::FontScanner(), families);
    return families;
}

// The tree is a/b/UPPER.TTF beside two files with other extensions, and a/b/loop links back to a.
// One face must come out of it.
TEST(SystemFontLoaderTest, WalksFoldersOnceAndSurvivesLinkLoops) {
    const std::string font = AnyFontFile();
    if (font.empty()) {
        GTEST_SKIP() << "no font installed";
    }
    test::TempDir dir;
    fs::create_directories(dir.path() / "a" / "b");
    // The upper-case extension checks that names are matched without regard to case.
    fs::copy_file(font, dir.path() / "a" / "b" / "UPPER.TTF");
    // This copy and the next hold the same valid font bytes as UPPER.TTF, so only their names can
    // keep them out of the result.
    fs::copy_file(font, dir.path() / "a" / "skip.woff");
    fs::copy_file(font, dir.path() / "a" / "skip.fon");
    // A walk that followed this link without remembering visited folders would meet the font again
    // as a/b/loop/b/UPPER.TTF, and so on without end.
    fs::create_directory_symlink(dir.path() / "a", dir.path() / "a" / "b" / "loop");

    SystemFontLoader loader;
    loader.AddFolder((dir.path() / "a").string());
    // A folder that does not exist must be passed over without spoiling what the other folder
    // gives.
    loader.AddFolder((dir.path() / "missing").string());
    const kxgfx::FontFamilies families = Load(loader);
    // This stops the test on a wrong count, because the next lines index families[0].
    ASSERT_EQ(families.size(), 1u);
    EXPECT_FALSE(families[0].name.empty());
    EXPECT_EQ(families[0].typefaces.size(), 1u);  // the loop did not add it again

    // The same family from two folders is one family.
    test::TempDir other;
    fs::copy_file(font, other.path() / "again.ttf");
    // The loader keeps its earlier folders, so the second load walks a, missing and this one: one
    // face from a plus one from here makes two.
    loader.AddFolder(other.path().string());
    const kxgfx::FontFamilies merged = Load(loader);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].typefaces.size(), 2u);
}

// A loader with no folders at all still gives a list that can be indexed: one family with an empty
// name, holding one typeface.
TEST(SystemFontLoaderTest, NoFontsGiveOneEmptyFamily) {
    const kxgfx::FontFamilies families = Load(SystemFontLoader());
    ASSERT_EQ(families.size(), 1u);
    EXPECT_EQ(families[0].name, "");
    EXPECT_EQ(families[0].typefaces.size(), 1u);
    for (const char* name : {"a.ttf", "a.TTC", "b.Otf", "c.pfb"}) {
        EXPECT_TRUE(SystemFontLoader::IsFontFileName(name)) << name;
    }
    // The bare "ttf" has no dot and so no extension; the last two are the names of directory
    // entries, not of files.
    for (const char* name : {"a.woff", "a.fon", "ttf", ".", ".."}) {
        EXPECT_FALSE(SystemFontLoader::IsFontFileName(name)) << name;
    }
}

// The installed fonts are fontconfig's list of files, each read by the kit's scanner: family,
// style and fixed pitch come from the faces themselves, where fontconfig's description differs
// (it calls DejaVu Sans Oblique oblique, whose OS/2 table says italic, and Unifont proportional,
// whose post table says fixed pitch). A folder holding an installed file adds its faces again,
// to the same family.
TEST(SystemFontLoaderTest, InstalledFontsAreReadFromTheirOwnFaces) {
    const std::string oblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";
    const std::string unifont = "/usr/share/fonts/opentype/unifont/unifont.otf";
    if (!fs::exists(oblique) || !fs::exists(unifont)) {
        GTEST_SKIP() << "DejaVu Sans Oblique or Unifont not installed";
    }
    // Collects every face read from the given file with the name of its family. It returns a list
    // and not the first match, so a file that was added twice shows up as a size of two. Paths are
    // compared as text and must be spelled as the loader spells them.
    const auto find = [](const kxgfx::FontFamilies& families, const std::string& path) {
        std::vector<std::pair<std::string, kxgfx::TypefacePtr>> found;
        for (const auto& family : families) {
            for (const auto& typeface : family.typefaces) {
                if (typeface->path() == path) {
                    found.emplace_back(family.name, typeface);
                }
            }
        }
        return found;
    };
    SystemFontLoader installed;
    installed.AddSystemFontsFolder();
    const kxgfx::FontFamilies families = Load(installed);
    // The total serves as the baseline for the second load, which must exceed it by one.
    size_t typefaces = 0;
    for (const auto& family : families) {
        EXPECT_FALSE(family.name.empty());
        typefaces += family.typefaces.size();
    }
    const auto slanted = find(families, oblique);
    ASSERT_EQ(slanted.size(), 1u);
    EXPECT_EQ(slanted[0].first, "DejaVu Sans");
    EXPECT_EQ(slanted[0].second->fontStyle().slant, kxgfx::FontStyle::kItalic);
    EXPECT_EQ(slanted[0].second->fontStyle().weight, 400);
    EXPECT_FALSE(slanted[0].second->isFixedPitch());
    const auto mono = find(families, unifont);
    ASSERT_EQ(mono.size(), 1u);
    EXPECT_EQ(mono[0].first, "Unifont");
    EXPECT_TRUE(mono[0].second->isFixedPitch());

    test::TempDir extra;
    // The bytes and the file name stay the same and only the folder differs, so the path is what
    // tells the copy from the installed face.
    fs::copy_file(oblique, extra.path() / "DejaVuSans-Oblique.ttf");
    SystemFontLoader again;
    again.AddSystemFontsFolder();
    again.AddFolder(extra.path().string());
    const kxgfx::FontFamilies both = Load(again);
    size_t bothTypefaces = 0;
    for (const auto& family : both) {
        bothTypefaces += family.typefaces.size();
    }
    // The copy counts as a further face even though an identical one is already listed.
    EXPECT_EQ(bothTypefaces, typefaces + 1);
    ASSERT_EQ(both.size(), families.size());  // no new family
    const auto copy = find(both, (extra.path() / "DejaVuSans-Oblique.ttf").string());
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0].first, "DejaVu Sans");
}

// ---- SVG images ----

TEST(SvgImageTest, BoundsFromSizeViewBoxOrNothing) {
    test::TempDir dir;
    auto library = test::MakeLibrary();
    struct Case {
        const char* name;
        const char* svg;
        kxgfx::Rect bounds;
    };
    // A viewBox is x, y, width and height, so 10 10 50 40 ends at 10 + 50 = 60 and 10 + 40 = 50;
    // it decides the bounds when the sizes are percentages. An inch counts as 90 units. A size of
    // zero still gives an image, with empty bounds.
    const Case cases[] = {
        {"plain.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'/>",
         {0, 0, 200, 100}},
        {"percent.svg",
         "<svg xmlns='http://www.w3.org/2000/svg' width='50%' height='100%' "
         "viewBox='10 10 50 40'/>",
         {10, 10, 60, 50}},
        {"inch.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='1in' height='1in'/>",
         {0, 0, 90, 90}},
        {"nosize.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='0' height='0'/>",
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        auto image = Image::Create(dir.Write(c.name, std::string(c.svg)), library.get());
        ASSERT_NE(image, nullptr) << c.name;
        EXPECT_TRUE(image->IsVector());
        const kxgfx::Rect b = image->GetBounds();
        EXPECT_EQ(b.left, c.bounds.left) << c.name;
        EXPECT_EQ(b.top, c.bounds.top) << c.name;
        EXPECT_EQ(b.right, c.bounds.right) << c.name;
        EXPECT_EQ(b.bottom, c.bounds.bottom) << c.name;
    }
    // Text that cannot be parsed gives no image, unlike the zero-sized picture above.
    EXPECT_EQ(Image::Create(dir.Write("broken.svg", std::string("<svg")), library.get()), nullptr);
    // A link element that is an icon and not a style sheet also makes the load return null.
    EXPECT_EQ(Image::Create(dir.Write("link.svg",
                                      std::string("<svg xmlns='http://www.w3.org/2000/svg'>"
                                                  "<link rel='icon' href='x.css'/></svg>")),
                            library.get()),
              nullptr);
}

TEST(SvgImageTest, MakeImageAtATransformAndStyledPixels) {
    test::TempDir dir;
    auto library = test::MakeLibrary();
    // The sheet must lie beside the SVG before Create runs, since the href is relative.
    dir.Write("s.css", std::string("rect{fill:#00ff00}"));
    const std::string path = dir.Write(
        "styled.svg",
        std::string("<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
                    "<link rel='stylesheet' type='text/css' href='s.css'/>"
                    "<rect width='200' height='100' fill='red'/></svg>"));
    auto image = Image::Create(path, library.get());
    ASSERT_NE(image, nullptr);
    // A scale of 3 turns the 200 x 100 picture into 600 x 300 pixels.
    kxgfx::Matrix transform = kxgfx::Matrix::Scale(3, 3);
    auto picture = image->MakeImage(nullptr, &transform, nullptr);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), 600);
    EXPECT_EQ(picture->height(), 300);
    // The scale now lives in the pixels, so the caller's matrix comes back as identity; drawing
    // with the old one would scale twice.
    EXPECT_TRUE(transform.isIdentity());
    uint8_t px[4];
    // Reads the one pixel at the centre. The bytes are in the order blue, green, red, alpha, so
    // index 1 is green and index 2 red.
    ASSERT_TRUE(picture->readPixels(kxgfx::ImageInfo::MakeN32Premul(1, 1), px, 4, 300, 150));
    EXPECT_EQ(px[1], 255);  // the style sheet's green beat the attribute's red
    EXPECT_EQ(px[2], 0);

    // Pictures larger than a texture can be are not made.
    kxgfx::Matrix huge = kxgfx::Matrix::Scale(1000, 1000);
    // At this scale 200 x 100 would become 200000 x 100000 pixels.
    EXPECT_EQ(image->MakeImage(nullptr, &huge, nullptr), nullptr);
}

}  // namespace
}  // namespace kx2d
