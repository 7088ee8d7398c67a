// Both text stacks over one font file: the slide text engine's fonts (kxtext, a FreeType face of
// their own over a file stream) and the drawing kit's typefaces (kxgfx, the mapped shared face)
// load glyphs from it side by side and see the same outlines.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "kxgfx/text/Typeface.h"
#include "kxgfx/text/face/FontFace.h"
#include "kxtext/Font.h"
#include "kxtext/Glyph.h"
#include "kxtext/Typeface.h"

namespace kx2d {
namespace {

const char* const kSharedFaceFile = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

TEST(SharedFontFaceTest, BothStacksLoadTheSameGlyphsSideBySide) {
    if (!std::filesystem::exists(kSharedFaceFile))
        GTEST_SKIP() << "fonts-dejavu is needed";
    const size_t before = kxgfx::FontFace::CountOpen();
    auto library = std::make_shared<TypefaceLibrary>();
    std::shared_ptr<kxtext::Font> font = kxtext::Font::Create(library, kSharedFaceFile, 0, 1033);
    ASSERT_TRUE(font);
    kxgfx::TypefacePtr typeface = kxgfx::Typeface::MakeFromFile(kSharedFaceFile, 0);
    ASSERT_TRUE(typeface);
    ASSERT_TRUE(typeface->outline(typeface->glyphForChar('g')));
    EXPECT_EQ(kxgfx::FontFace::CountOpen(), before + 1)
        << "the kit's shared face; the text engine maps nothing";

    // Glyph loads of the two stacks run at once, on the one FreeType library; each must get what
    // it gets alone.
    constexpr uint16_t kGlyphs = 400;
    std::vector<size_t> contours(kGlyphs), verbs(kGlyphs);
    std::thread text([&] {
        for (uint16_t g = 1; g < kGlyphs; ++g) {
            auto glyph = font->GetGlyph(g, -1);
            contours[g] = glyph ? glyph->GetContours().size() : 0;
        }
    });
    std::thread kit([&] {
        for (uint16_t g = 1; g < kGlyphs; ++g) {
            auto outline = typeface->outline(g);
            verbs[g] = outline ? outline->verbs.size() : 0;
        }
    });
    text.join();
    kit.join();
    auto again = kxtext::Font::Create(library, kSharedFaceFile, 0, 1033);
    auto kitAgain = kxgfx::Typeface::MakeFromFile(kSharedFaceFile, 0);
    ASSERT_TRUE(again && kitAgain);
    for (uint16_t g = 1; g < kGlyphs; ++g) {
        auto glyph = again->GetGlyph(g, -1);
        EXPECT_EQ(contours[g], glyph ? glyph->GetContours().size() : 0) << g;
        auto outline = kitAgain->outline(g);
        EXPECT_EQ(verbs[g], outline ? outline->verbs.size() : 0) << g;
        // Every contour the text engine sees is one the kit draws (a move each).
        if (outline) {
            size_t moves = 0;
            for (auto v : outline->verbs)
                moves += v == kxgfx::GlyphOutline::kMove;
            EXPECT_EQ(moves, contours[g]) << g;
        }
    }
}

}  // namespace
}  // namespace kx2d
