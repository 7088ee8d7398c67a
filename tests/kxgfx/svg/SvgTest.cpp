// SVG documents and resource providers: sizes and view boxes, sampled pixels, and documents or
// names that try to reach outside their folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "../codec/TestEncoders.h"
#include "../text/FontFiles.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"
#include "kxgfx/svg/SvgDocument.h"

namespace kxgfx {
namespace {

namespace fs = std::filesystem;

// Parses a string with its explicit length. The result is null when the text is refused, so
// callers check it before use.
std::shared_ptr<SvgDocument> Svg(const std::string& text, ResourceProviderPtr provider = nullptr) {
    return SvgDocument::Make(text.data(), text.size(), std::move(provider));
}

// BGRA of one pixel.
std::array<int, 4> Pixel(Surface& s, int x, int y) {
    uint8_t px[4] = {};
    EXPECT_TRUE(s.readPixels(ImageInfo::MakeN32Premul(1, 1), px, 4, x, y));
    return {px[0], px[1], px[2], px[3]};
}

// The stream is a temporary that closes at the end of the statement, so the bytes are written out
// before the next line of a test reads the file.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SvgDocumentTest, SizesViewBoxesAndSampledPixels) {
    struct Case {
        const char* name;
        std::string text;
        float w, h;        // intrinsic size at viewport 0 × 0, 90 dpi
        bool hasViewBox;
        float vb[4];
        int sx, sy;        // a pixel inside the red square when rendered at the container size
    };
    const Case cases[] = {
        {"200x100", "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
                    "<rect x='150' y='50' width='40' height='40' fill='#f00'/></svg>",
         200, 100, false, {}, 170, 70},
        {"percent with view box",
         "<svg xmlns='http://www.w3.org/2000/svg' width='100%' height='50%' viewBox='10 10 50 40'>"
         "<rect x='40' y='30' width='20' height='20' fill='red'/></svg>",
         0, 0, true, {10, 10, 50, 40}, 40, 30},  // view box origin maps to the container's
        {"1in", "<svg xmlns='http://www.w3.org/2000/svg' width='1in' height='1in'>"
                "<rect x='0' y='0' width='10' height='10' fill='red'/></svg>",
         90, 90, false, {}, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = Svg(c.text);
        ASSERT_TRUE(doc);
        float w = -1, h = -1;
        // Both sizes start at -1, so a call that left them untouched would fail even where the
        // expected size is 0.
        doc->intrinsicSize(0, 0, 90, &w, &h);
        EXPECT_NEAR(w, c.w, 1e-3);
        EXPECT_NEAR(h, c.h, 1e-3);
        float vb[4];
        EXPECT_EQ(doc->viewBox(vb), c.hasViewBox);
        if (c.hasViewBox) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(vb[i], c.vb[i]);
        }
        // The percentage case has an intrinsic size of 0 × 0, which would give an empty surface,
        // so the view box's 50 × 40 is used instead. Its sample pixel (40, 30) is then user point
        // (50, 40), inside the rectangle that spans 40 to 60 across and 30 to 50 down.
        const float cw = c.hasViewBox ? c.vb[2] : c.w, ch = c.hasViewBox ? c.vb[3] : c.h;
        doc->setContainerSize(cw, ch);
        auto surface = Surface::MakeRasterN32Premul(int(cw), int(ch));
        doc->render(*surface->canvas());
        EXPECT_EQ(Pixel(*surface, c.sx, c.sy), (std::array<int, 4>{0, 0, 255, 255}));
    }
    // Percentages resolve against the viewport when there is one.
    auto doc = Svg(cases[1].text);
    float w, h;
    // 100% of 300 is 300 and 50% of 200 is 100, where the same document gave 0 × 0 without a
    // viewport.
    doc->intrinsicSize(300, 200, 90, &w, &h);
    EXPECT_NEAR(w, 300, 1e-3);
    EXPECT_NEAR(h, 100, 1e-3);
}

TEST(SvgDocumentTest, RendersUnderTheCanvasTransformAndIntoPixels) {
    auto doc = Svg("<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
                   "<rect x='10' y='0' width='10' height='10' fill='#00f'/></svg>");
    ASSERT_TRUE(doc);
    doc->setContainerSize(20, 20);
    auto surface = Surface::MakeRasterN32Premul(60, 60);
    Canvas& canvas = *surface->canvas();
    // Translating before scaling puts user point p at 10 + 2p, so the rectangle covers 30 to 50
    // across and 10 to 30 down on the surface. Pixel (45, 15) falls in it and (25, 15) lies to its
    // left.
    canvas.translate(10, 10);
    canvas.scale(2, 2);
    doc->render(canvas);
    EXPECT_EQ(Pixel(*surface, 45, 15), (std::array<int, 4>{255, 0, 0, 255}));  // (17.5, 2.5)
    EXPECT_EQ(Pixel(*surface, 25, 15)[3], 0);
    EXPECT_EQ(canvas.getTotalMatrix().scaleX(), 2);  // left as found

    std::vector<uint8_t> px(40 * 40 * 4, 0);
    // Doubling puts the square at 20 to 40 across and 0 to 20 down. The clip ends at x = 30, so on
    // row 5 pixel 25 keeps its blue and pixel 35 stays as the zeros the buffer was filled with.
    const float m[6] = {2, 0, 0, 2, 0, 0};
    const float clip[4] = {0, 0, 30, 40};
    ASSERT_TRUE(doc->renderToPixels(px.data(), 40, 40, 160, m, clip));
    EXPECT_EQ(px[(5 * 40 + 25) * 4 + 0], 255);  // inside the square and the clip
    EXPECT_EQ(px[(5 * 40 + 35) * 4 + 3], 0);    // clipped away
    // A matrix with a value that is not a number has to be refused by the return value.
    const float bad[6] = {NAN, 0, 0, 1, 0, 0};
    EXPECT_FALSE(doc->renderToPixels(px.data(), 40, 40, 160, bad, nullptr));
}

TEST(SvgDocumentTest, RefusesWhatIsNotSvgAndNeverReachesOutside) {
    // In order: empty text, another root element, a tag cut short, and a document whose entity
    // would pull in a local file. Each has to give a null document.
    const char* bad[] = {
        "",
        "<html/>",
        "<svg",
        "<!DOCTYPE svg [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><svg>&x;</svg>",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Svg(text));
    }

    test::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The provider's root will be /doc. The secret picture goes one level above it, so whichever
    // way it is reached leads out of the root.
    fs::create_directories(dir.path + "/doc/img");
    test::PngSpec png;
    png.width = png.height = 4;
    png.colorType = 2;  // RGB
    // One row is four green RGB pixels, 12 bytes at the default depth of 8.
    for (int y = 0; y < 4; ++y) png.rows.push_back(test::Bytes{0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0});
    const test::Bytes pngBytes = test::EncodePng(png);
    const std::string pngText(pngBytes.begin(), pngBytes.end());
    WriteFile(dir.path + "/doc/img/ok.png", pngText);
    WriteFile(dir.path + "/secret.png", pngText);
    // The link's own path lies inside the root and holds no "..", so only resolving its target
    // shows that it leads out.
    fs::create_symlink(dir.path + "/secret.png", dir.path + "/doc/img/link-out.png");

    // The proxy answers data URIs itself and hands other names to the file provider behind it.
    auto provider = DataUriResourceProxy::Make(FileResourceProvider::Make(dir.path + "/doc"));
    // Four pictures side by side, 10 units each: a file in the root, a parent path through
    // xlink:href, an absolute path, and the link that leads out. All but the first name the same
    // green picture, so a leak would show as green pixels.
    const std::string text =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='40' height='10'>"
        "<image x='0' y='0' width='10' height='10' href='img/ok.png'/>"
        "<image x='10' y='0' width='10' height='10' xlink:href='../secret.png'/>"
        "<image x='20' y='0' width='10' height='10' href='" + dir.path + "/secret.png'/>"
        "<image x='30' y='0' width='10' height='10' href='img/link-out.png'/></svg>";
    auto doc = Svg(text, provider);
    ASSERT_TRUE(doc);
    // Only the file inside the folder was inlined; the other references are gone.
    const std::string& inlined = doc->inlinedText();
    EXPECT_NE(inlined.find("href=\"data:image/png;base64,"), std::string::npos);
    // The word is part of both the parent path and the absolute path, so one search covers the two
    // references.
    EXPECT_EQ(inlined.find("secret"), std::string::npos);
    EXPECT_EQ(inlined.find("link-out"), std::string::npos);
    doc->setContainerSize(40, 10);
    auto surface = Surface::MakeRasterN32Premul(40, 10);
    doc->render(*surface->canvas());
    EXPECT_EQ(Pixel(*surface, 5, 5), (std::array<int, 4>{0, 255, 0, 255}));
    // The middles of the second, third and fourth pictures; zero alpha means that nothing was
    // drawn there.
    for (int x : {15, 25, 35}) {
        EXPECT_EQ(Pixel(*surface, x, 5)[3], 0) << x;
    }
    // Without a provider nothing but data URIs loads.
    auto bare = Svg(text);
    ASSERT_TRUE(bare);
    // The source text holds no data URI of its own, so "base64" could appear only if a file had
    // been inlined.
    EXPECT_EQ(bare->inlinedText().find("base64"), std::string::npos);
}

TEST(ResourceProviderTest, FileProviderStaysInsideItsFolder) {
    test::TempDir dir;
    fs::create_directories(dir.path + "/root/css/sub");
    WriteFile(dir.path + "/root/a.css", "A");
    WriteFile(dir.path + "/root/css/sub/b.css", "B");
    WriteFile(dir.path + "/outside.css", "SECRET");
    fs::create_symlink(dir.path + "/outside.css", dir.path + "/root/out-link.css");
    fs::create_symlink(dir.path + "/root/a.css", dir.path + "/root/in-link.css");
    // This link leads to the parent of the root, so a path such as up/outside.css has no ".." and
    // still leaves the folder.
    fs::create_directory_symlink(dir.path, dir.path + "/root/up");
    auto p = FileResourceProvider::Make(dir.path + "/root");
    ASSERT_TRUE(p);
    struct Case {
        std::string path, name;
        const char* want;  // null: refused
    };
    // The folder and the name are both tried as the way out. The last name is built with its
    // length, 7, so that the zero byte and the x after "a.css" are kept; from a plain C string it
    // would end at "a.css" and name a file that exists.
    const Case cases[] = {
        {"", "a.css", "A"},
        {"css/sub", "b.css", "B"},
        {"", "css/sub/b.css", "B"},
        {"", "./css/./sub/b.css", "B"},
        {"", "in-link.css", "A"},           // a link that stays inside
        {"", "../outside.css", nullptr},
        {"css", "../../outside.css", nullptr},
        {"..", "outside.css", nullptr},
        {"", "css/sub/../../a.css", nullptr},  // ".." is refused even when it would stay inside
        {"", dir.path + "/outside.css", nullptr},
        {"/", "etc/passwd", nullptr},
        {"", "out-link.css", nullptr},      // a link that leads out
        {"", "up/outside.css", nullptr},    // a linked folder that leads out
        {"", "missing.css", nullptr},
        {"", "css", nullptr},               // a folder
        {"", "", nullptr},
        {"", std::string("a.css\0x", 7), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " | " + c.name);
        ResourceBytes got = p->load(c.path, c.name);
        if (!c.want) {
            EXPECT_FALSE(got);
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(std::string(got->begin(), got->end()), c.want);
        }
    }
    // A provider cannot be made for a folder that does not exist; the failure shows here and not
    // at the first load.
    EXPECT_FALSE(FileResourceProvider::Make(dir.path + "/missing"));
}

TEST(ResourceProviderTest, DataUriProxy) {
    test::TempDir dir;
    WriteFile(dir.path + "/f.css", "FILE");
    auto proxy = DataUriResourceProxy::Make(FileResourceProvider::Make(dir.path));
    struct Case {
        std::string name;
        const char* want;
    };
    // Spaces and line breaks inside base64 are skipped, %20 becomes a space, and the cut-off
    // escape %2 is kept as it stands. Bad base64 and a URI without a comma give null. Names
    // without the data: prefix go on to the file provider, which still refuses "..".
    const Case cases[] = {
        {"data:text/css;base64,cmVjdHtmaWxsOnJlZH0=", "rect{fill:red}"},
        {"data:text/css;base64,cmVjdHtm aWxsOnJl\nZH0", "rect{fill:red}"},
        {"data:,a%20b%2", "a b%2"},
        {"data:text/plain,plain", "plain"},
        {"data:;base64,@@@", nullptr},
        {"data:text/css;base64", nullptr},
        {"f.css", "FILE"},
        {"../f.css", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResourceBytes got = proxy->load("", c.name);
        if (!c.want) {
            EXPECT_FALSE(got);
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(std::string(got->begin(), got->end()), c.want);
        }
    }
    // With no provider behind it the proxy refuses f.css although the file exists, and still
    // decodes data URIs.
    auto only = DataUriResourceProxy::Make(nullptr);
    EXPECT_FALSE(only->load("", "f.css"));
    EXPECT_TRUE(only->load("", "data:,x"));
}

}  // namespace
}  // namespace kxgfx
