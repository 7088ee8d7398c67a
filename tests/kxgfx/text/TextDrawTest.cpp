// Drawn text: ink boxes against the outlines, blobs, paragraphs (wrapping, hard breaks,
// centring, shadows). Never exact glyph pixels: they move between FreeType versions.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "FontFiles.h"
#include "kxgfx/Surface.h"
#include "kxgfx/text/Paragraph.h"
#include "kxgfx/text/TextDraw.h"

namespace kxgfx {
namespace {

using test::kDejaVu;
using test::kRoboto;
using test::kRobotoDir;

// Font tests of the same program define their own, with their own message.
#undef REQUIRE_FONTS
// GTEST_SKIP returns from the function it is written in, so this has to stand directly in a test
// body; in a helper it would leave only the helper and the test would run on. The expansion ends
// without a semicolon, which the caller supplies.
#define REQUIRE_FONTS()                                                                \
    if (!std::filesystem::exists(kRoboto) || !std::filesystem::exists(kDejaVu))      \
    GTEST_SKIP() << "fonts-roboto and fonts-dejavu are needed"

// Alpha plane of a surface, and the box of pixels whose alpha is above a threshold.
struct Ink {
    // Declared before the alpha vector because the constructor sizes that vector from w and h, and
    // members are initialised in declaration order.
    int w, h;
    std::vector<uint8_t> a;
    // Reads the surface back as 4-byte premultiplied pixels and keeps byte 3 of each. Colour is
    // dropped, so black text on a transparent surface still counts as ink, while an opaque
    // background would make every pixel ink.
    explicit Ink(Surface& s) : w(s.width()), h(s.height()), a(size_t(w) * h) {
        std::vector<uint8_t> px(size_t(w) * h * 4);
        EXPECT_TRUE(s.readPixels(ImageInfo::MakeN32Premul(w, h), px.data(), size_t(w) * 4, 0, 0));
        for (size_t i = 0; i < a.size(); ++i) a[i] = px[4 * i + 3];
    }
    // No bounds check: box() clamps its loops to the surface before calling this.
    uint8_t at(int x, int y) const { return a[size_t(y) * w + x]; }
    // left, top, right (exclusive), bottom (exclusive); all 0 when empty
    IRect box(int threshold = 0, IRect within = IRect{0, 0, 1 << 20, 1 << 20}) const {
        // Starts inside out, so the first inked pixel sets all four sides through min and max. A
        // single pixel at (5, 7) gives {5, 7, 6, 8}, the + 1 making right and bottom exclusive.
        IRect r{1 << 20, 1 << 20, -1, -1};
        for (int y = std::max(0, within.top); y < std::min(h, within.bottom); ++y)
            for (int x = std::max(0, within.left); x < std::min(w, within.right); ++x)
                if (at(x, y) > threshold) {
                    r.left = std::min(r.left, x);
                    r.top = std::min(r.top, y);
                    r.right = std::max(r.right, x + 1);
                    r.bottom = std::max(r.bottom, y + 1);
                }
        // One inked pixel makes right at least 1, so a negative value means that none passed the
        // threshold.
        return r.right < 0 ? IRect{0, 0, 0, 0} : r;
    }
};

TEST(SimpleTextTest, InkBoxOfHMatchesItsOutline) {
    REQUIRE_FONTS();
    for (const std::string& path : {kRoboto, kDejaVu}) {
        SCOPED_TRACE(path);
        auto face = Typeface::MakeFromFile(path);
        ASSERT_TRUE(face);
        Font font(face, 100);
        auto surface = Surface::MakeRasterN32Premul(200, 200);
        ASSERT_TRUE(surface);
        Paint paint;
        paint.setAntiAlias(true);
        // The fractional x puts the stems between pixel columns, hence floor and ceil below; the
        // whole y lets the baseline be checked exactly.
        const float x = 30.25f, y = 150;
        DrawSimpleText(*surface->canvas(), "H", 1, x, y, font, paint);
        float b[4];
        ASSERT_TRUE(face->glyphBounds(face->glyphForChar('H'), b));
        // Glyph bounds are in font units with y pointing down, like the surface; the scale turns
        // them into pixels, and adding the pen position places them.
        const float s = font.scale();
        const IRect ink = Ink(*surface).box();
        EXPECT_NEAR(ink.left, std::floor(x + b[0] * s), 1);
        EXPECT_NEAR(ink.right, std::ceil(x + b[2] * s), 1);
        EXPECT_NEAR(ink.top, std::floor(y + b[1] * s), 1);
        EXPECT_NEAR(ink.bottom, std::ceil(y + b[3] * s), 1);
        // With the baseline at y = 150, the last inked row is 149 and the exclusive bottom is 150.
        // Ink spilling below the baseline would give 151.
        EXPECT_EQ(ink.bottom, 150);  // sits on the baseline
    }
}

TEST(SimpleTextTest, BlobDrawsWhatSimpleTextDraws) {
    REQUIRE_FONTS();
    Font font(Typeface::MakeFromFile(kRoboto), 40);
    const std::string text = "Blob 42";
    auto a = Surface::MakeRasterN32Premul(220, 80);
    auto b = Surface::MakeRasterN32Premul(220, 80);
    Paint paint;
    paint.setAntiAlias(true);
    DrawSimpleText(*a->canvas(), text.data(), text.size(), 10, 50, font, paint);
    auto blob = TextBlob::MakeFromText(text.data(), text.size(), font);
    ASSERT_TRUE(blob);
    DrawTextBlob(*b->canvas(), blob, 10, 50, paint);
    const Ink ia(*a), ib(*b);
    int differ = 0;
    // Counts pixels instead of asserting on each, so a mismatch gives one failure; a difference of
    // one alpha level is accepted as rounding.
    for (size_t i = 0; i < ia.a.size(); ++i) differ += std::abs(ia.a[i] - ib.a[i]) > 1;
    EXPECT_EQ(differ, 0);
    // Two blank surfaces would also differ nowhere, so this proves that text was drawn.
    EXPECT_GT(ia.box().right - ia.box().left, 100);
    EXPECT_FALSE(TextBlob::MakeFromText("", 0, font));
    // Size 0 and the empty typeface draw nothing.
    auto c = Surface::MakeRasterN32Premul(50, 50);
    // Both draws share one surface, so the single check after them fails if either leaves ink.
    DrawSimpleText(*c->canvas(), "x", 1, 10, 40, Font(font.typeface(), 0), paint);
    DrawSimpleText(*c->canvas(), "x", 1, 10, 40, Font(), paint);
    EXPECT_EQ(Ink(*c).box().right, 0);
}

// Registers just the regular and bold Roboto files as the default manager, so the widths expected
// by the tests come from known faces.
FontCollectionPtr RobotoCollection() {
    auto fonts = std::make_shared<FontCollection>();
    fonts->setDefaultFontManager(FontMgr::MakeCustom([](const FontScanner& s, FontFamilies& f) {
        FontMgr::LoadFontFile(s, kRoboto, f);
        FontMgr::LoadFontFile(s, kRobotoDir + "Roboto-Bold.ttf", f);
    }));
    return fonts;
}

TextStyle Style(float size, int weight = 400) {
    TextStyle st;
    st.setFontFamilies({"Roboto"});
    st.setFontSize(size);
    st.setFontStyle({weight, 5, FontStyle::kUpright});
    return st;
}

TEST(ParagraphTest, WrapsAtSpacesBreaksAtNewlinesAndMeasures) {
    REQUIRE_FONTS();
    auto fonts = RobotoCollection();
    Font font(fonts->findTypeface({"Roboto"}, FontStyle::Normal()), 20);
    const float word = font.measureText("word", 4);
    const float space = font.measureText(" ", 1);
    const float lineH = std::round(font.metrics().lineSpacing());
    struct Case {
        const char* text;
        float width;
        size_t lines;
        float longest;
    };
    // Expected widths are built from the measured word and space. The extra 1 in a width is slack
    // for rounding: 2 * word + space + 1 holds two words but not a third, and word + 1 holds one.
    const Case cases[] = {
        {"word word word", 1000, 1, 3 * word + 2 * space},
        {"word word word", 2 * word + space + 1, 2, 2 * word + space},  // trailing space ignored
        {"word word word", word + 1, 3, word},
        {"word\nword word", 1000, 2, 2 * word + space},
        {"word\n", 1000, 2, word},               // a final "\n" opens an empty line
        {"word\n\nword", 1000, 3, word},
        {"wordwordword", 10, 1, 3 * word},       // one word never breaks
        {"word   ", 1000, 1, word},              // trailing spaces are no ink
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ParagraphStyle ps;
        ps.setTextStyle(Style(20));
        auto b = ParagraphBuilder::Make(ps, fonts);
        b->addText(c.text);
        auto p = b->Build();
        p->layout(c.width);
        EXPECT_EQ(p->lineCount(), c.lines);
        EXPECT_NEAR(p->getLongestLine(), c.longest, 1.5);  // shaping kerns, simple text does not
        // Line height is rounded per line before multiplying, and empty lines count in full:
        // "word\n\nword" is three heights tall.
        EXPECT_NEAR(p->getHeight(), lineH * float(c.lines), 0.01);
    }
}

TEST(ParagraphTest, MixedSizesCentringAndShadows) {
    REQUIRE_FONTS();
    auto fonts = RobotoCollection();
    ParagraphStyle ps;
    ps.setTextAlign(TextAlign::kCenter);
    auto b = ParagraphBuilder::Make(ps, fonts);
    TextStyle big = Style(60, 700);
    TextStyle small = Style(20);
    b->pushStyle(big);
    b->addText("Screen\n");
    // Pops the big style before pushing the small one, so the second line's style does not sit on
    // top of it.
    b->pop();
    b->pushStyle(small);
    b->addText("1920 x 1080");
    auto p = b->Build();
    const float W = 400;
    p->layout(W);
    ASSERT_EQ(p->lineCount(), 2u);
    Font bigFont(fonts->findTypeface({"Roboto"}, FontStyle::Bold()), 60);
    Font smallFont(fonts->findTypeface({"Roboto"}, FontStyle::Normal()), 20);
    // Confirms that the bold face was really found; otherwise the widths below would be compared
    // against the wrong weight.
    EXPECT_EQ(bigFont.typeface()->fontStyle().weight, 700);
    EXPECT_NEAR(p->getLongestLine(), bigFont.measureText("Screen", 6), 1.0);
    EXPECT_NEAR(p->getHeight(),
                std::round(bigFont.metrics().lineSpacing()) +
                    std::round(smallFont.metrics().lineSpacing()),
                0.01);

    auto surface = Surface::MakeRasterN32Premul(int(W), 200);
    p->paint(surface->canvas(), 0, 10);
    const Ink ink(*surface);
    // The paragraph is painted at y = 10, so the second line starts there plus the first line's
    // rounded height.
    const int split = 10 + int(std::round(bigFont.metrics().lineSpacing()));
    // Each line's ink is centred on the middle of the box, within the side bearings.
    for (IRect band : {IRect{0, 0, int(W), split}, IRect{0, split, int(W), 200}}) {
        const IRect r = ink.box(0, band);
        // An empty band yields an all-zero box, which this stops before its centre is compared.
        ASSERT_GT(r.right, r.left);
        EXPECT_NEAR((r.left + r.right) / 2.0, W / 2, 4);
    }

    // Shadows: one sharp and offset far to the right and down, drawn before the glyphs.
    TextStyle shadowed = Style(40);
    shadowed.setColor(Color(0xFF0000FF));
    // Zero blur and a whole-pixel offset make the shadow an exact shifted copy of the glyph, which
    // is why the offsets below are compared without tolerance.
    shadowed.addShadow({0xFFFF0000, {100, 50}, 0});
    ParagraphStyle left;
    left.setTextStyle(shadowed);
    auto sb = ParagraphBuilder::Make(left, fonts);
    sb->addText("I");
    auto sp = sb->Build();
    sp->layout(300);
    auto s2 = Surface::MakeRasterN32Premul(300, 200);
    sp->paint(s2->canvas(), 10, 10);
    const Ink i2(*s2);
    // The glyph starts near x = 10 and its shadow 100 further right, so column 100 separates the
    // two.
    const IRect glyph = i2.box(0, IRect{0, 0, 100, 200});
    const IRect shadow = i2.box(0, IRect{100, 0, 300, 200});
    ASSERT_GT(glyph.right, glyph.left);
    EXPECT_EQ(shadow.left - glyph.left, 100);
    EXPECT_EQ(shadow.top - glyph.top, 50);
    uint8_t px[4];
    // The middle of the shadow's box lies inside the stem of the "I", where coverage is full. Red
    // without blue shows the shadow's own colour there, not the text's.
    ASSERT_TRUE(s2->readPixels(ImageInfo::MakeN32Premul(1, 1), px, 4,
                               (shadow.left + shadow.right) / 2, (shadow.top + shadow.bottom) / 2));
    EXPECT_EQ(px[2], 255);  // red shadow (BGRA)
    EXPECT_EQ(px[0], 0);

    // Size 0 shows nothing and has no height.
    auto zb = ParagraphBuilder::Make(ParagraphStyle{}, fonts);
    zb->pushStyle(Style(0));
    zb->addText("invisible");
    auto zp = zb->Build();
    zp->layout(100);
    EXPECT_EQ(zp->getHeight(), 0);
    auto s3 = Surface::MakeRasterN32Premul(100, 50);
    zp->paint(s3->canvas(), 0, 0);
    EXPECT_EQ(Ink(*s3).box().right, 0);
}

TEST(ParagraphTest, MissingCharactersFallBackToAnotherFace) {
    REQUIRE_FONTS();
    auto fonts = RobotoCollection();
    const std::string arrow = "\xE2\x87\x8C";  // U+21CC, in DejaVu Sans, not in Roboto
    // A precondition: glyph 0 means the face lacks the character. If Roboto had it, no fallback
    // would be exercised.
    ASSERT_EQ(fonts->findTypeface({"Roboto"}, FontStyle::Normal())->glyphForChar(0x21CC), 0);
    auto fb = fonts->fallbackFor(0x21CC, FontStyle::Normal());
    ASSERT_TRUE(fb);
    EXPECT_NE(fb->glyphForChar(0x21CC), 0);
    auto b = ParagraphBuilder::Make(ParagraphStyle{}, fonts);
    b->pushStyle(Style(30));
    b->addText(arrow);
    auto p = b->Build();
    p->layout(200);
    // The width must be that of the fallback face's glyph; Roboto's missing-glyph box would be
    // measured with a different face.
    EXPECT_NEAR(p->getLongestLine(), Font(fb, 30).measureText(arrow.data(), arrow.size()), 0.5);
    // Comes last because it changes the collection that the paragraph above was built from.
    fonts->enableFontFallback(false);
    EXPECT_FALSE(fonts->fallbackFor(0x21CC, FontStyle::Normal()));
}

}  // namespace
}  // namespace kxgfx
