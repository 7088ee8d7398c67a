// Slide text from document to pixels: layer building, decorations and reveal, and drawing, with
// golden images of the common slides on the pinned fixture fonts.
#include "kx2d/TextRenderer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "../../kxtext/layout/LayoutTestSupport.h"
#include "../../kxgfx/GfxTestUtil.h"
#include "kx2d.pb.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Data.h"
#include "kxgfx/Surface.h"
#include "kxtext/FontDescriptor.h"
#include "kxtext/Glyph.h"
#include "kxtext/TextFills.h"

namespace kx2d::renderer {
namespace {

using kxgfx::test::A;
using kxgfx::test::B;
using kxgfx::test::G;
using kxgfx::test::Px;
using kxgfx::test::R;
using kxtext::Color;
using kxtext::ParagraphAlignment;
using kxtext::RunSettings;
using kxtext::TextDocument;
using kxtext::layouttest::AddParagraph;
using kxtext::layouttest::RunDesc;

// Used as layout width and height for text without a box around it, so no test result depends on
// where such a box would wrap or align the lines.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Color kWhite{1, 1, 1, 1};
constexpr Color kBlack{0, 0, 0, 1};

// Run settings with one solid fill. The fill is held by a shared pointer, so copies of the
// settings share it until one of them is given another by SetFill, as the cut-out and gradient
// tests do.
RunSettings Font(double size, Color color = kWhite, const char16_t* family = u"Liberation Sans") {
    RunSettings settings;
    settings.SetFont(kxtext::FontDescriptor(family, u"Regular", u""));
    settings.SetFontSize(size);
    settings.SetFill(std::make_shared<kxtext::SolidTextFill>(color));
    return settings;
}

kxtext::ParagraphSettings Aligned(ParagraphAlignment alignment) {
    kxtext::ParagraphSettings settings;
    settings.SetAlignment(alignment);
    return settings;
}

// Gives the whole document an opaque bluish shadow. The tests call it before SetArrangedText, so
// the shadow is already there when the layers are built.
void EnableShadow(TextDocument& document, double radius = 4, double offset = 4) {
    document.GetShadow()
        .SetEnabled(true)
        .SetRadius(radius)
        .SetOffset(offset)
        .SetAngle(-45)
        .SetOpacity(1)
        .SetColor(Color{0.3f, 0.3f, 1, 1});
}

// Makes a text that shares ownership of the document and lays it out in a box of w by h with the
// fixture fonts. Passing kInf for both leaves the text unbounded.
std::shared_ptr<kxtext::ArrangedText> Arranged(std::shared_ptr<TextDocument> document, double w,
                                               double h) {
    auto text = std::make_shared<kxtext::ArrangedText>();
    text->SetFontLibrary(kxtext::layouttest::FixtureLibrary());
    text->SetDocument(std::move(document));
    text->SetSize(w, h);
    return text;
}

// The visible layers of a build step: shown from their build index on, hidden from their
// build-out index on.
bool VisibleAt(const kx::data::RenderLayer& layer, int32_t step) {
    if (layer.build_index() > step)
        return false;
    // The build-out index counts only when the flag is set; otherwise its default of 0 would hide
    // the layer from step 0 on. A layer with build index 0 that builds out at 1 is visible at step
    // 0 and hidden at step 1.
    return !(layer.build_out() && layer.build_out_index() <= step);
}

// Every layer drawn in order onto `background`, as the render engine composites composite
// layers; advanced layers drawn as their masks.
kxgfx::SurfacePtr DrawAll(const TextRenderer& renderer, int w, int h,
                          kxgfx::Color4f background = {0, 0, 0, 1},
                          int32_t step = std::numeric_limits<int32_t>::max()) {
    // With the default step, the largest 32-bit integer, every layer has been built in and every
    // layer marked to build out is already gone, so the picture is the end state of the reveal.
    auto surface = kxgfx::Surface::MakeRasterN32Premul(w, h);
    surface->canvas()->clear(background);
    for (size_t i = 0; i < renderer.GetLayers().size(); ++i) {
        if (!VisibleAt(renderer.GetLayers()[i], step))
            continue;
        TextDrawOptions options;
        options.layerIndex = static_cast<int32_t>(i);
        renderer.Draw(*surface->canvas(), options);
    }
    return surface;
}

}  // namespace

// Compares with tests/data/kx2d/<name>.png (written instead with ZEL_KX2D_REGENERATE_GOLDEN=1).
void ExpectGoldenImage(kxgfx::Surface& surface, const std::string& name) {
    const std::string path = std::string(ZEL_KX2D_GOLDEN_DIR) + "/" + name + ".png";
    // Regeneration needs a value that starts with 1; an empty variable or a 0 compares as usual.
    // The run that writes the image is marked as skipped, so it cannot pass for a comparison that
    // succeeded.
    if (const char* regen = std::getenv("ZEL_KX2D_REGENERATE_GOLDEN"); regen && *regen == '1') {
        kxgfx::DataPtr png = surface.snapshot()->encodePng();
        ASSERT_TRUE(png);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        GTEST_SKIP() << "golden image written to " << path;
    }
    // A missing golden image fails the test rather than being created. The assertions in this
    // function leave only the function, not the calling test, so a caller should not count on
    // stopping here.
    kxgfx::DataPtr golden = kxgfx::Data::MakeFromFileName(path);
    ASSERT_TRUE(golden) << "missing " << path;
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(kxgfx::test::DecodePng(golden->data(), golden->size(), &w, &h, &px));
    // Both sizes must agree before the loop, which walks the golden image's width and height and
    // reads the surface at the same coordinates.
    ASSERT_EQ(w, surface.width());
    ASSERT_EQ(h, surface.height());
    int over = 0, worst = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int d = kxgfx::test::MaxDiff(px[size_t(y * w + x)], Px(surface, x, y));
            worst = std::max(worst, d);
            over += d > 8;
        }
    }
    // Two limits work together. For a 320 by 100 image at most 32000 / 200 = 160 pixels may differ
    // by more than 8 levels, which allows for small differences along glyph edges.
    EXPECT_LE(over, w * h / 200) << name;  // at least 99.5 % within 8 levels
    // Catches what the share above would let through: a few pixels that are plainly wrong.
    EXPECT_LE(worst, 96) << name;
}

namespace {

void ExpectGolden(kxgfx::Surface& surface, const std::string& name) {
    ExpectGoldenImage(surface, name);
}

class TextRendererTest : public ::testing::Test {
protected:
    void SetUp() override { ZEL_REQUIRE_LAYOUT_FONTS(); }
};

// ---- Layer building -------------------------------------------------------------------------

TEST_F(TextRendererTest, RevealByUnderlinedRunNumbersEachRunAndLeavesTheRestAtZero) {
    auto document = std::make_shared<TextDocument>(false);
    RunSettings plain = Font(30), under = Font(30);
    under.SetUnderline(true);
    // Four runs in one paragraph with two underlined ones, so the numbering has to skip the plain
    // run between them: "b" is step 1 and "d" is step 2.
    AddParagraph(*document, {{u"a ", plain}, {u"b", under}, {u" c ", plain}, {u"d", under}});
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, kInf, kInf), TextRenderer::kRevealByUnderline,
                             false);
    // Fill layers: "a", "c" at 0; "b" at 1; "d" at 2. The continuous underlines of "b" and "d"
    // sit at step 0 and build out at their run's step.
    std::vector<std::tuple<int32_t, bool, int32_t>> seen;
    for (const auto& layer : renderer.GetLayers())
        seen.emplace_back(layer.build_index(), layer.build_out(), layer.build_out_index());
    // Looks for one combination of build index, build-out flag and build-out index among all
    // layers, wherever it stands; the order is checked separately below.
    auto has = [&](int32_t b, bool out, int32_t k) {
        return std::find(seen.begin(), seen.end(), std::make_tuple(b, out, k)) != seen.end();
    };
    // Followed through the steps: at 0 the plain text and both underlines show; at 1 the "b"
    // appears just as its underline goes, while the line for "d" remains; at 2 the "d" replaces
    // its own line.
    EXPECT_TRUE(has(0, false, 0));
    EXPECT_TRUE(has(1, false, 0));
    EXPECT_TRUE(has(2, false, 0));
    EXPECT_TRUE(has(0, true, 1));
    EXPECT_TRUE(has(0, true, 2));
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(std::get<0>(seen[i - 1]), std::get<0>(seen[i])) << "build order";
}

TEST_F(TextRendererTest, RevealByParagraphUsesParagraphIndexAndSkipsEmptyParagraphs) {
    auto document = std::make_shared<TextDocument>(false);
    AddParagraph(*document, {{u"one", Font(20)}});
    AddParagraph(*document, {{u"", Font(20)}});
    AddParagraph(*document, {{u"three", Font(20)}});
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, 400, 300), TextRenderer::kRevealByParagraph, false);
    std::vector<int32_t> builds;
    for (const auto& layer : renderer.GetLayers())
        builds.push_back(layer.build_index());
    // The empty paragraph has index 1 and yields no layer, yet the third one keeps index 2 and
    // does not move up. Step 1 therefore reveals nothing new.
    EXPECT_EQ(builds, (std::vector<int32_t>{0, 2}));
}

TEST_F(TextRendererTest, LayerMergingFollowsShadowAndScrolling) {
    // All four combinations of shadow and scrolling. Only a shadow without scrolling gives two
    // layers; each other combination merges the plain and the marked run into one.
    struct Case {
        bool shadow;
        bool scrolling;
        size_t layers;
    } cases[] = {{false, false, 1}, {true, false, 2}, {true, true, 1}, {false, true, 1}};
    for (const Case& c : cases) {
        auto document = std::make_shared<TextDocument>(false);
        RunSettings back = Font(30);
        back.SetBackgroundColor(Color{1, 0, 0, 1});
        AddParagraph(*document, {{u"plain ", Font(30)}, {u"marked", back}});
        if (c.shadow)
            EnableShadow(*document);
        TextRenderer renderer;
        renderer.SetArrangedText(Arranged(document, 600, 200), TextRenderer::kNoReveal,
                                 c.scrolling);
        EXPECT_EQ(renderer.GetLayers().size(), c.layers)
            << "shadow " << c.shadow << " scrolling " << c.scrolling;
        // Layers and contents are parallel lists: entry i of one belongs to entry i of the other.
        // Other tests here index both by that rule.
        EXPECT_EQ(renderer.GetLayers().size(), renderer.GetContents().size());
    }
}

TEST_F(TextRendererTest, EmptyTextStillDeclaresTheLayersOfItsFirstRun) {
    auto document = std::make_shared<TextDocument>(false);
    RunSettings cut = Font(30);
    cut.SetFill(std::make_shared<kxtext::CutOutTextFill>());
    cut.SetUnderline(true);
    AddParagraph(*document, {{u"", cut}});
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, 400, 100), TextRenderer::kNoReveal, false);
    // Asserted because entry 0 of both lists is read next, and a text without glyphs could easily
    // have produced none.
    ASSERT_EQ(renderer.GetLayers().size(), 1u);
    EXPECT_TRUE(renderer.GetLayers()[0].has_cut_out());
    // There is no glyph to fill, but the run's settings still yield one fill entry and one
    // underline entry, in a layer that already carries the cut-out.
    EXPECT_EQ(renderer.GetContents()[0].fills.size(), 1u);
    EXPECT_EQ(renderer.GetContents()[0].underlines.size(), 1u);
}

TEST_F(TextRendererTest, CutOutWithoutStrokeCastsNoShadowAndItsDecorationsNeither) {
    auto document = std::make_shared<TextDocument>(false);
    RunSettings cut = Font(30);
    cut.SetFill(std::make_shared<kxtext::CutOutTextFill>());
    cut.SetStrikethrough(true);
    AddParagraph(*document, {{u"cut", cut}});
    EnableShadow(*document);
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, 400, 100), TextRenderer::kNoReveal, false);
    // Summed over all contents, so the result does not depend on how the text was split into
    // layers.
    size_t shadows = 0, strikeShadows = 0, strikes = 0;
    for (const auto& content : renderer.GetContents()) {
        for (const auto& shape : content.shadowShapes)
            shadows += std::get_if<TextRenderer::FilledShadow>(&shape) != nullptr;
        strikeShadows += content.strikeShadows.size();
        strikes += content.strikes.size();
    }
    EXPECT_EQ(shadows, 0u);
    EXPECT_EQ(strikeShadows, 0u);
    // Shows that the strike itself was built. Without this check, zero strike shadows could just
    // mean that there was no strike.
    EXPECT_EQ(strikes, 1u);
}

TEST_F(TextRendererTest, GlyphsOfOneFillShareOnePathAndEqualStrokesOneItem) {
    auto document = std::make_shared<TextDocument>(false);
    RunSettings stroked = Font(30);
    stroked.SetStroke({2, Color{1, 0, 0, 1}});
    AddParagraph(*document, {{u"many glyphs", stroked}});
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, 600, 100), TextRenderer::kNoReveal, false);
    ASSERT_EQ(renderer.GetContents().size(), 1u);
    // Ten letters with the same fill and the same stroke must collapse into one item of each kind,
    // not ten.
    EXPECT_EQ(renderer.GetContents()[0].fills.size(), 1u);
    EXPECT_EQ(renderer.GetContents()[0].strokes.size(), 1u);
}

TEST_F(TextRendererTest, InvisibleStrikeIsNotDrawnAndAlphaZeroBackgroundAddsNothing) {
    auto document = std::make_shared<TextDocument>(false);
    // The fill's alpha is 0 and the strike is given no colour of its own, so it has nothing
    // visible to be drawn with. The background is red, but its alpha is 0 as well.
    RunSettings run = Font(30, Color{1, 1, 1, 0});
    run.SetStrikethrough(true);
    run.SetBackgroundColor(Color{1, 0, 0, 0});
    AddParagraph(*document, {{u"ghost", run}});
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, 400, 100), TextRenderer::kNoReveal, false);
    for (const auto& content : renderer.GetContents()) {
        EXPECT_TRUE(content.strikes.empty());
        EXPECT_TRUE(content.backgrounds.empty());
    }
}

TEST_F(TextRendererTest, ResetDropsTextAndLayersAndSettersMakeAnUnboundedText) {
    TextRenderer renderer;
    // Before anything is set the renderer already reports an unbounded layout size, so callers
    // need no check for a text that does not exist yet.
    EXPECT_TRUE(std::isinf(renderer.GetLayoutSize().first));
    auto document = std::make_shared<TextDocument>(false);
    AddParagraph(*document, {{u"x", Font(20)}});
    renderer.SetDocument(document);
    EXPECT_EQ(renderer.GetDocument(), document);
    EXPECT_TRUE(std::isinf(renderer.GetLayoutSize().second));
    renderer.SetLayoutSize(100, 50);
    renderer.GetArrangedText()->SetFontLibrary(kxtext::layouttest::FixtureLibrary());
    // Hands the renderer the text it already holds. SetDocument created that text without a font
    // library; now that it has one, this call builds the layers from it.
    renderer.SetArrangedText(renderer.GetArrangedText(), TextRenderer::kNoReveal, false);
    const int arranged = renderer.GetArrangedText()->GetArrangeCount();
    // Doubles near 100 are about 1.4e-14 apart, so this width really is another number than 100. A
    // difference this small must count as the same size and leave the arrangement valid.
    renderer.SetLayoutSize(100 + 1e-12, 50);
    // Carries out an arrangement that may be pending, so the count compared next would show one
    // that the size change had asked for.
    renderer.GetArrangedText()->EnsureArranged();
    EXPECT_EQ(renderer.GetArrangedText()->GetArrangeCount(), arranged) << "no re-arrangement";
    EXPECT_FALSE(renderer.GetLayers().empty());
    renderer.Reset();
    EXPECT_TRUE(renderer.GetLayers().empty());
    EXPECT_EQ(renderer.GetDocument(), nullptr);
}

// ---- Drawing --------------------------------------------------------------------------------

TEST_F(TextRendererTest, OutOfRangeLayerDrawsNothingAndKeepsTheCanvasState) {
    auto document = std::make_shared<TextDocument>(false);
    AddParagraph(*document, {{u"x", Font(40)}});
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, 100, 100), TextRenderer::kNoReveal, false);
    auto surface = kxgfx::Surface::MakeRasterN32Premul(100, 100);
    // The two indexes just outside the valid range of 0 to size - 1, one at each end.
    for (int32_t index : {-1, int32_t(renderer.GetLayers().size())}) {
        TextDrawOptions options;
        options.layerIndex = index;
        // An early return between a save and its restore would leave the count higher and upset
        // whatever is drawn on the canvas afterwards.
        const int before = surface->canvas()->getSaveCount();
        renderer.Draw(*surface->canvas(), options);
        EXPECT_EQ(surface->canvas()->getSaveCount(), before);
    }
    // Reading every seventh row and column is enough to notice stray text, and the assertion stops
    // at the first pixel that is not empty.
    for (int y = 0; y < 100; y += 7)
        for (int x = 0; x < 100; x += 7)
            ASSERT_EQ(Px(*surface, x, y), 0u);
}

TEST_F(TextRendererTest, ShadowKeepsItsDeviceOffsetOnAScaledCanvas) {
    auto document = std::make_shared<TextDocument>(false);
    // Radius 0 keeps the shadow's edge hard, and angle 0 with offset 6 moves it straight to the
    // right, so the offset can be measured along a single pixel row.
    document->GetShadow()
        .SetEnabled(true)
        .SetRadius(0)
        .SetOffset(6)
        .SetAngle(0)
        .SetOpacity(1)
        .SetColor(Color{1, 0, 0, 1});
    AddParagraph(*document, {{u"I", Font(60)}});
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, kInf, kInf), TextRenderer::kNoReveal, false);
    for (float scale : {1.0f, 2.0f}) {
        auto surface = kxgfx::Surface::MakeRasterN32Premul(200, 200);
        surface->canvas()->scale(scale, scale);
        for (size_t i = 0; i < renderer.GetLayers().size(); ++i) {
            TextDrawOptions options;
            options.layerIndex = int32_t(i);
            renderer.Draw(*surface->canvas(), options);
        }
        // The rightmost white column and the rightmost red column of the middle row.
        const int y = int(40 * scale);
        int white = -1, red = -1;
        // Later columns overwrite earlier ones, so the scan ends with the rightmost match of each
        // colour. Blended edge pixels can fall between the two conditions and are then counted as
        // neither.
        for (int x = 0; x < 200; ++x) {
            const uint32_t p = Px(*surface, x, y);
            if (R(p) > 200 && G(p) > 200)
                white = x;
            else if (R(p) > 200 && G(p) < 60)
                red = x;
        }
        ASSERT_GE(white, 0);
        // The distance must be 6 device pixels at both scales. If the offset followed the canvas,
        // scale 2 would give 12. The tolerance of 1 covers the edge pixels.
        EXPECT_NEAR(red - white, 6, 1) << "scale " << scale;
    }
}

TEST_F(TextRendererTest, KnockoutStrokeKeepsWhatLiesBelowInsideTheGlyph) {
    // A translucent fill with a stroke: the stroke's inner half is removed, but the background
    // behind the text stays.
    auto document = std::make_shared<TextDocument>(false);
    RunSettings run = Font(80, Color{1, 1, 1, 0.5f});
    run.SetStroke({3, Color{1, 0, 0, 1}});
    AddParagraph(*document, {{u"l", run}});
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, kInf, kInf), TextRenderer::kNoReveal, false);
    ASSERT_EQ(renderer.GetContents().size(), 1u);
    // The pixel checks below mean something only if the stroke really takes the knockout path, so
    // this is made certain first.
    ASSERT_TRUE(renderer.GetContents()[0].strokes.at(0).knockout);
    auto surface = DrawAll(renderer, 120, 120, {0, 0, 1, 1});
    // The centre of the "l" stem: half white over blue, no red, no hole.
    const auto& shapes = renderer.GetContents()[0].fills.at(0).shapes;
    ASSERT_TRUE(shapes.hasBounds);
    // The bounds of the fill's shapes give a point inside the stem without depending on the font's
    // exact measurements.
    const kxgfx::Rect b = shapes.bounds;
    const uint32_t p = Px(*surface, int(b.centerX()), int(b.centerY()));
    // Half white over opaque blue gives a red of about 128 and keeps blue at 255. Stroke colour
    // left inside the glyph would push red past 160, and a knockout that erased the canvas too
    // would lower the alpha.
    EXPECT_EQ(A(p), 255u);
    EXPECT_LT(R(p) + 0u, 160u);
    EXPECT_GT(B(p), 200u);
}

// The value is a high-water mark that never falls, so the difference between two calls is the
// growth beyond the peak reached before the first one. Linux reports it in kilobytes.
long PeakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(TextRendererTest, StrokesAndShadowOnAHugeCanvasNeedNoCanvasSizedSurfaces) {
    // A 16384 × 16384 canvas over memory that is only reserved: a surface of the canvas's size
    // per stroke item (or for the shadow) would make the process touch a gigabyte each.
    constexpr int kSide = 16384;
    // 16384 × 16384 pixels of 4 bytes are 1073741824 bytes, exactly one gibibyte.
    const size_t bytes = size_t(kSide) * kSide * 4;
    // Anonymous pages read as zero and take up memory only once they are touched, so the mapping
    // itself hardly raises the peak; what is written while drawing does.
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    // The surface draws straight into the mapping, and the function passed along unmaps it once
    // the surface no longer needs it, so the test must not unmap it as well.
    auto canvas =
        kxgfx::Surface::WrapPixels(kxgfx::ImageInfo::MakeN32Premul(kSide, kSide), memory,
                                   size_t(kSide) * 4, [memory, bytes] { munmap(memory, bytes); });
    ASSERT_TRUE(canvas);
    auto document = std::make_shared<TextDocument>(false);
    // Three strokes that differ in width and colour cannot share one item, and the translucent
    // fills make each of them a knockout. That gives three chances to allocate a surface too many.
    RunSettings a = Font(40, Color{1, 1, 1, 0.5f}), b = Font(40, Color{1, 1, 1, 0.5f}),
                c = Font(40, Color{1, 1, 1, 0.5f});
    a.SetStroke({1, Color{1, 0, 0, 1}});
    b.SetStroke({2, Color{0, 1, 0, 1}});
    c.SetStroke({3, Color{0, 0, 1, 1}});
    AddParagraph(*document, {{u"one ", a}, {u"two ", b}, {u"three", c}});
    EnableShadow(*document);
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, kInf, kInf), TextRenderer::kNoReveal, false);
    size_t knockouts = 0;
    for (const auto& content : renderer.GetContents())
        for (const auto& stroke : content.strokes)
            knockouts += stroke.knockout;
    ASSERT_EQ(knockouts, 3u);
    // Taken after the layout and the layer building, so that only the memory used for drawing is
    // measured.
    const long before = PeakResidentKilobytes();
    for (size_t i = 0; i < renderer.GetLayers().size(); ++i) {
        TextDrawOptions options;
        options.layerIndex = int32_t(i);
        renderer.Draw(*canvas->canvas(), options);
    }
    // The limit is 256 MiB, a quarter of what one surface of the canvas's size would take, so a
    // single one that is fully touched already fails the test.
    EXPECT_LT(PeakResidentKilobytes() - before, 256 * 1024) << "kilobytes";
    // The strokes were drawn: the red outline of "one" near the origin.
    bool red = false;
    for (int y = 0; y < 60 && !red; ++y)
        for (int x = 0; x < 80 && !red; ++x) {
            const uint32_t p = Px(*canvas, x, y);
            red = R(p) > 200 && G(p) < 60 && B(p) < 60;
        }
    EXPECT_TRUE(red);
}

// Fills draw their glyphs from cached coverage masks: the pixels stay those of filling each
// glyph's outline at its place, across sizes, a superscript, fractional positions, scale, a
// second face and a translucent colour (within the masks' 1/16 px positions: a few levels on
// edge pixels, as the graphics layer's own mask tests allow).
TEST_F(TextRendererTest, MaskDrawnGlyphsMatchTheirOutlineFill) {
    auto document = std::make_shared<TextDocument>(false);
    RunSettings small = Font(13.7, Color{1, 0.9f, 0.3f, 0.7f}), big = Font(41);
    RunSettings super = Font(30);
    super.SetSuperscript(1);
    AddParagraph(*document, {{u"Quick brown ", small}, {u"fox", big}, {u"2", super}},
                 Aligned(ParagraphAlignment::Center));
    AddParagraph(*document, {{u"\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA 12",
                              Font(27, kWhite, u"Noto Sans Hebrew")}});
    TextRenderer renderer;
    // Centring in a box 333.3 wide, together with the odd font size, places glyphs at fractional
    // positions, where rounding in the masks would show.
    renderer.SetArrangedText(Arranged(document, 333.3, 140), TextRenderer::kNoReveal, false);
    size_t runs = 0;
    for (const auto& content : renderer.GetContents())
        for (const auto& fill : content.fills)
            runs += fill.shapes.runs.size();
    // Makes sure that the fills really hold glyph runs; without them this would compare one
    // outline fill with another.
    EXPECT_GE(runs, 3u);
    for (const float scale : {1.0f, 1.37f}) {
        SCOPED_TRACE(scale);
        auto drawn = kxgfx::Surface::MakeRasterN32Premul(480, 200);
        auto outlined = kxgfx::Surface::MakeRasterN32Premul(480, 200);
        // Both canvases get the same background, shift and scale, so any difference comes from how
        // the glyphs are filled. The scale is applied after the shift, which leaves the shift at
        // 3.3 and 2.6 device pixels.
        for (auto* s : {drawn.get(), outlined.get()}) {
            s->canvas()->clear({0.1f, 0.2f, 0.35f, 1});
            s->canvas()->translate(3.3f, 2.6f);
            s->canvas()->scale(scale, scale);
        }
        for (size_t i = 0; i < renderer.GetLayers().size(); ++i) {
            TextDrawOptions options;
            options.layerIndex = static_cast<int32_t>(i);
            renderer.Draw(*drawn->canvas(), options);
        }
        // The reference: every glyph's outline filled on its own, at the exact place.
        for (const auto& line : renderer.GetArrangedText()->GetLines()) {
            for (const auto& c : line.GetCharacters()) {
                // Characters without a glyph, with a bitmap glyph or without a fill have no
                // outline that could be filled here.
                if (!c->glyph || c->glyph->IsBitmap() || !c->fill)
                    continue;
                // Each outline point is multiplied by this scale and added to the character's
                // position: a point at x = 10 with a scale of 0.5, in a character at 100, lands at
                // 105.
                const auto [sx, sy] = c->shaped.GetCombinedScale();
                kxgfx::Path path;
                for (const auto& contour : c->glyph->GetContours()) {
                    const auto px = [&](const kxtext::GlyphPoint& p) {
                        return kxgfx::Point{float(c->position.first + p.x * sx),
                                            float(c->position.second + p.y * sy)};
                    };
                    const auto start = px(contour.start);
                    path.moveTo(start.x, start.y);
                    // Every segment is added as a cubic curve that starts where the one before it
                    // ended; the contour is then closed so that it encloses an area.
                    for (const auto& seg : contour.segments) {
                        const auto a = px(seg.control1), b = px(seg.control2), e = px(seg.end);
                        path.cubicTo(a.x, a.y, b.x, b.y, e.x, e.y);
                    }
                    path.close();
                }
                outlined->canvas()->drawPath(
                    path, renderer.MakeFillPaint(c->fill, c->fillBounds, false, {}));
            }
        }
        int worst = 0, over = 0, inked = 0;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 480; ++x) {
                const int d = kxgfx::test::MaxDiff(Px(*drawn, x, y), Px(*outlined, x, y));
                worst = std::max(worst, d);
                // Differences of up to 2 levels do not count. Of the 96000 pixels at most 960 may
                // exceed that, and none by more than 24.
                over += d > 2;
                inked += R(Px(*drawn, x, y)) > 128;
            }
        }
        EXPECT_LE(worst, 24);
        EXPECT_LE(over, 480 * 200 / 100);
        // Two blank surfaces would match perfectly, so a minimum of bright pixels is required as
        // well.
        EXPECT_GT(inked, 800);  // the text is there
    }
}

// ---- Golden images --------------------------------------------------------------------------

TEST_F(TextRendererTest, GoldenLyricSlide) {
    auto document = std::make_shared<TextDocument>(false);
    for (const char16_t* line : {u"Amazing grace how sweet", u"the sound that saved",
                                 u"a wretch like me", u"I once was lost"})
        AddParagraph(*document, {{line, Font(26)}}, Aligned(ParagraphAlignment::Center));
    EnableShadow(*document, 3, 3);
    // Replaces the helper's bluish shadow with a black one while keeping its radius and offset of
    // 3. This happens before the text is handed to the renderer.
    document->GetShadow().SetColor(kBlack).SetOpacity(1);
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, 384, 216), TextRenderer::kNoReveal, false);
    auto surface = DrawAll(renderer, 384, 216, {0.1f, 0.2f, 0.35f, 1});
    ExpectGolden(*surface, "text-lyric-slide");
}

TEST_F(TextRendererTest, GoldenScriptureSlide) {
    auto document = std::make_shared<TextDocument>(false);
    for (int i = 1; i <= 10; ++i) {
        // Starting from a string makes each plus append text. The sum of u'0' and the digit is an
        // integer, hence the cast back to a character. The tenth verse gets the digit 0, because
        // 10 % 10 is 0.
        std::u16string verse = std::u16string(u"") + char16_t(u'0' + i % 10) +
                               u" In the beginning was the Word, and the Word was with God, "
                               u"and the Word was God. The same was in the beginning with God.";
        AddParagraph(*document, {{verse, Font(10)}});
    }
    // 10 px is the smallest size the layout draws: a 16:9 box that holds the 20 lines.
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, 432, 243), TextRenderer::kNoReveal, false);
    auto surface = DrawAll(renderer, 432, 243);
    ExpectGolden(*surface, "text-scripture-slide");
}

TEST_F(TextRendererTest, GoldenTwoStrokesAndGradient) {
    auto document = std::make_shared<TextDocument>(false);
    RunSettings first = Font(48), second = Font(48);
    // One gradient object is shared by both runs, so they differ in their strokes alone.
    auto gradient = std::make_shared<kxtext::GradientTextFill>(Color{1, 0.9f, 0.2f, 1},
                                                               Color{1, 0.2f, 0.5f, 1}, 90, false);
    first.SetFill(gradient).SetStroke({2, Color{0, 0, 0, 1}});
    second.SetFill(gradient).SetStroke({4, Color{0.2f, 0.6f, 1, 1}});
    AddParagraph(*document, {{u"Glory ", first}, {u"Glory", second}},
                 Aligned(ParagraphAlignment::Center));
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, 320, 100), TextRenderer::kNoReveal, false);
    size_t strokes = 0;
    for (const auto& content : renderer.GetContents())
        strokes += content.strokes.size();
    // Checked apart from the image, so a failure tells whether the strokes were merged or merely
    // drawn differently.
    EXPECT_EQ(strokes, 2u);
    auto surface = DrawAll(renderer, 320, 100, {1, 1, 1, 1});
    ExpectGolden(*surface, "text-strokes-gradient");
}

TEST_F(TextRendererTest, GoldenDecorations) {
    auto document = std::make_shared<TextDocument>(false);
    // Each run carries one decoration only, which keeps them separate in the image. The letters j,
    // p and y reach below the baseline and so show how the underline meets them.
    RunSettings under = Font(30), strike = Font(30), back = Font(30);
    under.SetUnderline(true);
    strike.SetStrikethrough(true);
    back.SetBackgroundColor(Color{0.8f, 0.1f, 0.1f, 1});
    AddParagraph(*document, {{u"jumpy ", under}, {u"gone ", strike}, {u"marked", back}});
    EnableShadow(*document, 2, 3);
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, 320, 80), TextRenderer::kNoReveal, false);
    auto surface = DrawAll(renderer, 320, 80);
    ExpectGolden(*surface, "text-decorations");
}

TEST_F(TextRendererTest, GoldenRevealAtZeroHalfAndFull) {
    auto document = std::make_shared<TextDocument>(false);
    RunSettings plain = Font(24), under = Font(24);
    under.SetUnderline(true);
    AddParagraph(
        *document,
        {{u"Grace ", plain}, {u"greater", under}, {u" than ", plain}, {u"our sin", under}});
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, 320, 40), TextRenderer::kRevealByUnderline, false);
    // Three panels of 40 rows stacked on one sheet, with step 0 at y 0, step 1 at 40 and step 2 at
    // 80. A single golden image thus holds the whole sequence, from bare underlines to the full
    // sentence.
    auto sheet = kxgfx::Surface::MakeRasterN32Premul(320, 120);
    for (int32_t step = 0; step <= 2; ++step) {
        auto panel = DrawAll(renderer, 320, 40, {0, 0, 0, 1}, step);
        sheet->canvas()->drawImage(panel->snapshot(), 0, float(step * 40));
    }
    ExpectGolden(*sheet, "text-reveal-0-50-100");
}

TEST_F(TextRendererTest, GoldenRightToLeftParagraph) {
    auto document = std::make_shared<TextDocument>(false);
    // The string is in reading order, with the digits last. In a right-to-left line they stand to
    // the left of the Hebrew words but still read 123 from left to right, so the image covers
    // reordering as well as alignment.
    AddParagraph(*document,
                 {{u"\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA \u05D1\u05E8\u05D0 "
                   u"\u05D0\u05DC\u05D4\u05D9\u05DD 123",
                   Font(28, kWhite, u"Noto Sans Hebrew")}},
                 Aligned(ParagraphAlignment::Right));
    TextRenderer renderer;
    renderer.SetArrangedText(Arranged(document, 320, 60), TextRenderer::kNoReveal, false);
    auto surface = DrawAll(renderer, 320, 60);
    ExpectGolden(*surface, "text-right-to-left");
}

}  // namespace
}  // namespace kx2d::renderer
