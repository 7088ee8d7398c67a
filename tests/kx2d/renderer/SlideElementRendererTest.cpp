// Slide elements as render layers: the plan of layers and their bounds, the pixel buffers a host
// hands in, and whole elements drawn through the renderer base as the render engine drives them.
#include "kx2d/SlideElementRenderer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "../../kxgfx/GfxTestUtil.h"
#include "../../kxtext/layout/LayoutTestSupport.h"
#include "../../platform/webview/LoopbackServer.h"
#include "../Kx2dTestUtil.h"
#include "graphicsData.pb.h"
#include "kx2d.pb.h"
#include "kx2d/TextureWrapper.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"
#include "kxtext/FontDescriptor.h"
#include "kxtext/TextFills.h"
#include "kxtext/slidetext/DocumentToProto.h"
#include "platform/webview/WebPageHost.h"
#include "slide.pb.h"
#include "url.pb.h"

namespace kx2d::renderer {

// Stands outside the unnamed namespace so that it keeps external linkage and the linker can find
// the definition in the other test file.
void ExpectGoldenImage(kxgfx::Surface& surface, const std::string& name);  // TextRendererTest

namespace {

using kx::data::Graphics_Element;
using kxtext::layouttest::AddParagraph;

kx::data::Color Rgba(double r, double g, double b, double a = 1) {
    kx::data::Color c;
    c.set_red(r);
    c.set_green(g);
    c.set_blue(b);
    c.set_alpha(a);
    return c;
}

// A rectangle element; its text, when given, is lines of white 24-unit text, centred.
kx::data::SlideElement Element(double x, double y, double w, double h,
                               std::vector<std::u16string> lines = {}, bool textShadow = false) {
    kx::data::SlideElement settings;
    // The graphics element sits one level inside the slide element's own message. Geometry, fill,
    // stroke, shadow and text belong to the inner one; the text scroller and data links used
    // further down belong to the outer one.
    Graphics_Element& g = *settings.mutable_element()->mutable_element();
    g.mutable_bounds()->mutable_origin()->set_x(x);
    g.mutable_bounds()->mutable_origin()->set_y(y);
    g.mutable_bounds()->mutable_size()->set_width(w);
    g.mutable_bounds()->mutable_size()->set_height(h);
    g.mutable_path()->set_closed(true);
    g.mutable_path()->mutable_shape()->set_type(kx::data::Graphics_Path_Shape::TYPE_RECTANGLE);
    // With no lines the text message stays unset. The renderer still plans a layer for the empty
    // text when a fill keeps a layer of its own, which is why several tests below expect a
    // trailing composite.
    if (!lines.empty()) {
        kxtext::TextDocument document(false);
        kxtext::RunSettings run;
        run.SetFont(kxtext::FontDescriptor(u"Liberation Sans", u"Regular", u""));
        run.SetFontSize(24);
        run.SetFill(std::make_shared<kxtext::SolidTextFill>(kxtext::kOpaqueWhite));
        kxtext::ParagraphSettings centred;
        centred.SetAlignment(kxtext::ParagraphAlignment::Center);
        // Each string becomes a paragraph of its own with the same run and alignment.
        for (const auto& line : lines)
            AddParagraph(document, {{line, run}}, centred);
        // This is the shadow of the text, stored with the document. The element's own drop shadow
        // is a separate setting, made by SetShadow, and the two affect the layer plan differently.
        if (textShadow)
            document.GetShadow().SetEnabled(true).SetRadius(3).SetOffset(3).SetOpacity(1);
        *g.mutable_text() = kxtext::DocumentToProto(&document);
    }
    return settings;
}

// Enables the fill and gives it a plain colour. The enable flag is a separate field, so a colour
// set alone would leave the fill without it.
void SetFill(kx::data::SlideElement& s, const kx::data::Color& color) {
    auto* fill = s.mutable_element()->mutable_element()->mutable_fill();
    fill->set_enable(true);
    *fill->mutable_color() = color;
}

void SetStroke(kx::data::SlideElement& s, double width, const kx::data::Color& color) {
    auto* stroke = s.mutable_element()->mutable_element()->mutable_stroke();
    stroke->set_enable(true);
    stroke->set_width(width);
    *stroke->mutable_color() = color;
}

// Sets an opaque black drop shadow of the element. The angle is in degrees and 0 casts it to the
// right; the radius widens the layer's bounds beyond the offset.
void SetShadow(kx::data::SlideElement& s, double offset, double angle, double radius) {
    auto* shadow = s.mutable_element()->mutable_element()->mutable_shadow();
    shadow->set_enable(true);
    shadow->set_offset(offset);
    shadow->set_angle(angle);
    shadow->set_radius(radius);
    shadow->set_opacity(1);
    *shadow->mutable_color() = Rgba(0, 0, 0);
}

class SlideElementRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZEL_REQUIRE_LAYOUT_FONTS();
        library = test::MakeLibrary();
    }
    // Builds a renderer the way a host would: fonts first, then preview mode, then the settings,
    // so that both are in place when the settings are applied. The renderer gets a bare pointer to
    // the fixture's library, so it must not outlive the test.
    std::unique_ptr<SlideElementRenderer> Make(const kx::data::SlideElement& settings,
                                               bool preview = false) {
        auto renderer = std::make_unique<SlideElementRenderer>(library.get());
        renderer->SetFontLibrary(kxtext::layouttest::FixtureLibrary());
        if (preview)
            renderer->EnablePreviewMode();
        renderer->ApplySettings(settings);
        return renderer;
    }
    std::unique_ptr<IKX2DInternal> library;
};

// Writes the layer plan as a comma-separated list in layer order, bottom layer first as Compose
// draws them, so that a test can compare the whole plan in one string. A layer that has no kind
// set falls to "other".
std::string Kinds(SlideElementRenderer& renderer) {
    std::string out;
    for (const auto& layer : renderer.GetRenderLayers()) {
        if (!out.empty())
            out += ",";
        switch (layer.LayerType_case()) {
            case kx::data::RenderLayer::kComposite:
                out += "composite";
                break;
            case kx::data::RenderLayer::kMedia:
                out += "media";
                break;
            case kx::data::RenderLayer::kOutputScreen:
                out += "screen";
                break;
            case kx::data::RenderLayer::kScrolling:
                out += "scrolling";
                break;
            case kx::data::RenderLayer::kCutOut:
                out += "cutout";
                break;
            default:
                out += "other";
                break;
        }
    }
    return out;
}

TEST_F(SlideElementRendererTest, PlainElementMergesIntoOneLayerAndTextShadowKeepsThemApart) {
    auto settings = Element(0, 0, 400, 200, {u"Hello"});
    SetFill(settings, Rgba(0, 0, 1));
    SetStroke(settings, 2, Rgba(1, 1, 1));
    SetShadow(settings, 5, 45, 3);
    auto merged = Make(settings);
    EXPECT_EQ(Kinds(*merged), "composite");
    // The fill, stroke, shadow and text share one instruction, so its part flags must be the full
    // set.
    EXPECT_EQ(merged->GetInstructions().at(0).parts, uint32_t(kPartAll));

    auto apart = Make(Element(0, 0, 400, 200, {u"Hello"}, true));
    (void)apart;
    auto shadowed = Element(0, 0, 400, 200, {u"Hello"}, true);
    SetFill(shadowed, Rgba(0, 0, 1));
    SetStroke(shadowed, 2, Rgba(1, 1, 1));
    SetShadow(shadowed, 5, 45, 3);
    auto kept = Make(shadowed);
    std::vector<uint32_t> parts;
    // Instructions run parallel to the render layers, so their parts show how the element was
    // split and in which order it is painted.
    for (const auto& i : kept->GetInstructions())
        parts.push_back(i.parts);
    // Bottom to top: the element's shadow, its fill, two text layers, then the stroke. The
    // settings differ from the merged case above only in the text's shadow, so that alone causes
    // the split.
    EXPECT_EQ(parts,
              (std::vector<uint32_t>{kPartShadow, kPartFill, kPartText, kPartText, kPartStroke}));
}

TEST_F(SlideElementRendererTest, EmptyElementGivesOneLayerAndVideoFillAMediaLayer) {
    // The temporary renderer lives until the end of the full expression, so Kinds can safely hold
    // a reference to it.
    EXPECT_EQ(Kinds(*Make(Element(0, 0, 100, 100))), "composite");

    auto video = Element(0, 0, 100, 100);
    auto* fill = video.mutable_element()->mutable_element()->mutable_fill();
    fill->set_enable(true);
    fill->mutable_media()->mutable_video();
    // A media layer's picture does not come from this renderer, so the rotation and flip have to
    // travel with the layer; the checks below read them back from the layer itself.
    video.mutable_element()->mutable_element()->set_rotation(30);
    video.mutable_element()->mutable_element()->set_flipmode(
        Graphics_Element::FLIP_MODE_HORIZONTAL);
    auto renderer = Make(video);
    // The empty text still declares its (empty) layer above the media.
    ASSERT_EQ(Kinds(*renderer), "media,composite");
    const auto layer = renderer->GetRenderLayers().at(0);
    EXPECT_TRUE(layer.media().has_video());
    EXPECT_EQ(layer.rotation(), 30);
    EXPECT_EQ(layer.flip_mode(), Graphics_Element::FLIP_MODE_HORIZONTAL);

    auto screen = Element(0, 0, 100, 100);
    SetFill(screen, Rgba(1, 0, 0));
    // A link to an output screen turns the fill's layer into a screen layer even though the fill
    // is an ordinary red, and the empty text keeps its composite above it.
    screen.mutable_element()->add_data_links()->mutable_output_screen()->set_screen_name("B");
    EXPECT_EQ(Kinds(*Make(screen)), "screen,composite");
}

TEST_F(SlideElementRendererTest, LayerBoundsHoldTheShadowSymmetricallyAndRotate) {
    auto settings = Element(100, 100, 200, 100);
    SetFill(settings, Rgba(1, 0, 0));
    SetShadow(settings, 10, 0, 5);
    auto renderer = Make(settings);
    auto layer = renderer->GetRenderLayers().at(0);
    // The shadow reaches offset + radius = 10 + 5 = 15 across and 5 down. That reach is added on
    // both sides to keep the centre: x = 100 - 15 = 85, y = 100 - 5 = 95, width 200 + 30 = 230 and
    // height 100 + 10 = 110.
    EXPECT_FLOAT_EQ(layer.bounds().origin().x(), 85);
    EXPECT_FLOAT_EQ(layer.bounds().origin().y(), 95);
    EXPECT_FLOAT_EQ(layer.bounds().size().width(), 230);
    EXPECT_FLOAT_EQ(layer.bounds().size().height(), 110);

    auto rotated = Element(100, 100, 200, 100);
    SetFill(rotated, Rgba(1, 0, 0));
    rotated.mutable_element()->mutable_element()->set_rotation(90);
    layer = Make(rotated)->GetRenderLayers().at(0);
    // A quarter turn swaps the sides, 200 x 100 becoming 100 x 200, about the centre (200, 150).
    // The new left side is therefore at 150, and 150 + 50 gives the centre's x back.
    EXPECT_NEAR(layer.bounds().size().width(), 100, 0.01);
    EXPECT_NEAR(layer.bounds().size().height(), 200, 0.01);
    EXPECT_NEAR(layer.bounds().origin().x() + 50, 200, 0.01);  // same centre
}

TEST_F(SlideElementRendererTest, ScrollingTextIsCutIntoSegmentsOfAtLeast512) {
    auto settings =
        Element(0, 0, 400, 60, {u"A line that scrolls along the bottom of the screen for a while"});
    settings.mutable_element()->mutable_text_scroller()->set_should_scroll(true);
    auto renderer = Make(settings);
    const auto layers = renderer->GetRenderLayers();
    const auto instructions = renderer->GetInstructions();
    // The text has to be long enough for two segments, otherwise the checks on joins and segment
    // size below would have nothing to look at.
    ASSERT_GE(layers.size(), 2u);
    // Carries the right end of one clip to the left end of the next. Exact equality is wanted: a
    // gap would lose a strip of the text and an overlap would draw it twice.
    float start = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        ASSERT_TRUE(layers[i].has_scrolling());
        EXPECT_EQ(instructions[i].clip.left, start);
        // Every segment but the last is exactly 512 long; the last one takes what remains and is
        // left out of this check.
        if (i + 1 < layers.size()) {
            EXPECT_EQ(layers[i].scrolling().segment_size(), 512);
        }
        start = instructions[i].clip.right;
    }
    EXPECT_GT(start, 512);
}

// Segments of scrolling text keep the element's extent along the scroll and take in the text
// shadow's reach across it, the same on both sides (the layer's centre stays the element's).
TEST_F(SlideElementRendererTest, ScrollingSegmentsWidenAcrossTheScrollForTheTextShadow) {
    using Scroller = kx::data::Slide_Element_TextScroller;
    // Left and right scrolling leave the width alone and widen the height; scrolling up does the
    // reverse, as the last case shows.
    constexpr auto kLeft = Scroller::DIRECTION_LEFT;
    constexpr auto kRight = Scroller::DIRECTION_RIGHT;
    constexpr auto kUp = Scroller::DIRECTION_UP;
    const struct {
        const char* what;
        Scroller::Direction direction;
        double angle, offset;                  // no shadow when the offset is 0
        std::array<float, 4> element, bounds;  // x, y, width, height
    } cases[] = {
        {"no shadow", kLeft, 0, 0, {100, 50, 400, 60}, {100, 50, 400, 60}},
        {"falling 40", kLeft, 270, 40, {100, 50, 400, 60}, {100, 8, 400, 144}},
        {"rising 30", kRight, 90, 30, {100, 50, 400, 60}, {100, 18, 400, 124}},
        {"slanting: across only", kLeft, 45, 40, {100, 50, 400, 60}, {100, 19.72f, 400, 120.57f}},
        {"scrolling up, to the right", kUp, 0, 40, {100, 50, 200, 300}, {58, 50, 284, 300}},
    };
    for (const auto& c : cases) {
        auto settings = Element(c.element[0], c.element[1], c.element[2], c.element[3], {u"Hi"});
        auto* scroller = settings.mutable_element()->mutable_text_scroller();
        scroller->set_should_scroll(true);
        scroller->set_scrolling_direction(c.direction);
        auto* shadow =
            settings.mutable_element()->mutable_element()->mutable_text()->mutable_shadow();
        // The radius of 2 is set in every case, so the first one also proves that a disabled
        // shadow adds nothing: were it counted, the bounds would grow by 2 on each side.
        shadow->set_enable(c.offset != 0);
        shadow->set_angle(c.angle);
        shadow->set_offset(c.offset);
        shadow->set_radius(2);
        shadow->set_opacity(1);
        const auto layers = Make(settings)->GetRenderLayers();
        // An empty list would skip the loop below and let the case pass unchecked.
        ASSERT_FALSE(layers.empty()) << c.what;
        for (const auto& layer : layers) {
            ASSERT_TRUE(layer.has_scrolling()) << c.what;
            const auto& b = layer.bounds();
            EXPECT_NEAR(b.origin().x(), c.bounds[0], 0.01) << c.what;
            EXPECT_NEAR(b.origin().y(), c.bounds[1], 0.01) << c.what;
            EXPECT_NEAR(b.size().width(), c.bounds[2], 0.01) << c.what;
            EXPECT_NEAR(b.size().height(), c.bounds[3], 0.01) << c.what;
        }
    }
}

TEST_F(SlideElementRendererTest, InitPastTheLayerListIsRefused) {
    auto renderer = Make(Element(0, 0, 64, 64));
    // The element has one layer, so index 1 is the first one past the end. The refusal must leave
    // the renderer usable, as the valid index right after it shows.
    EXPECT_FALSE(renderer->ExternalInit(64, 64, 1));
    EXPECT_TRUE(renderer->ExternalInit(64, 64, 0));
    renderer->ExternalReleaseResources(0);
}

// A still element hands over the same generation frame after frame, from both textures, with its
// premultiplied pixels (a texture that already held the picture is not drawn into again, and
// must still show it); new settings show in the next frames of both textures with a new one.
TEST_F(SlideElementRendererTest, StillElementKeepsItsGenerationUntilItsSettingsChange) {
    kx::data::SlideElement settings = Element(0, 0, 64, 48);
    SetFill(settings, Rgba(1, 0, 0, 0.5));
    auto renderer = Make(settings);
    ASSERT_EQ(renderer->GetRenderLayers().size(), 1u);
    ASSERT_TRUE(renderer->ExternalInit(64, 48, 0));
    struct Seen {
        uint64_t generation = 0;
        std::array<uint8_t, 4> centre{};  // BGRA
    };
    // The next finished frame; null draws are still running.
    const auto next = [&]() {
        Seen seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (const Texture* frame = renderer->ExternalRender(0, 0, 0)) {
                EXPECT_TRUE(frame->premultiplied);
                seen.generation = frame->generation;
                // Row 24, column 32 is the middle of the 64 x 48 frame. Rows are stepped by the
                // stride, which may be larger than 64 * 4 bytes.
                const uint8_t* p = frame->pixels + frame->stride * 24 + 32 * 4;
                // The bytes are copied out, so drawing a later frame cannot change what the test
                // compares.
                std::copy(p, p + 4, seen.centre.begin());
                return seen;
            }
            std::this_thread::yield();
        }
        // Adds a failure without leaving the test; the generation of 0 returned here then fails
        // the check after the first call too.
        ADD_FAILURE() << "no frame";
        return seen;
    };
    const Seen first = next();
    EXPECT_NE(first.generation, 0u);
    // Half-transparent red in BGRA with premultiplied channels: 0.5 * 255 rounds to 128 for the
    // alpha, and the red is scaled to the same 128. Without premultiplication the red would be
    // 255.
    EXPECT_EQ(first.centre, (std::array<uint8_t, 4>{0, 0, 128, 128}));
    // Several frames in a row, because the frames come from two textures and a single repeat could
    // miss one of them.
    for (int i = 0; i < 5; ++i) {
        const Seen again = next();
        EXPECT_EQ(again.generation, first.generation) << i;
        EXPECT_EQ(again.centre, first.centre) << i;
    }
    SetFill(settings, Rgba(0, 0, 1, 1));
    renderer->ApplySettings(settings);
    // This result is dropped because it may still hold the old colour; the frame after it is the
    // first that has to show the new settings.
    next();  // drawn before the change
    const Seen changed = next();
    EXPECT_NE(changed.generation, first.generation);
    // Opaque blue in BGRA: the first byte is blue and the last one alpha, both 255.
    EXPECT_EQ(changed.centre, (std::array<uint8_t, 4>{255, 0, 0, 255}));
    for (int i = 0; i < 3; ++i) {
        const Seen again = next();
        EXPECT_EQ(again.generation, changed.generation) << i;
        EXPECT_EQ(again.centre, changed.centre) << i;
    }
    renderer->ExternalReleaseResources(0);
}

TEST_F(SlideElementRendererTest, HostPixelBuffersAreCheckedBeforeTheyAreRead) {
    auto renderer = Make(Element(0, 0, 64, 64));
    // Exactly the 16 * 16 * 4 = 1024 bytes that a 16 x 16 picture of four-byte pixels needs, so
    // one row more or one byte less is already too short.
    std::vector<uint8_t> pixels(16 * 16 * 4, 0xFF);
    struct Case {
        int32_t width, height;
        size_t length;
        int32_t kind;
        bool accepted;
    } cases[] = {
        {16, 16, pixels.size(), 0, true},   {16, 17, pixels.size(), 0, false},
        {-16, 16, pixels.size(), 0, false}, {16, 16, pixels.size() - 1, 1, false},
        {16, 16, pixels.size(), 3, false},  {1 << 29, 4, pixels.size(), 2, false},
        {0, 16, pixels.size(), 0, false},
    };
    for (const Case& c : cases) {
        renderer->SetPixelBufferImage(c.width, c.height, pixels.data(), c.length, c.kind);
        EXPECT_EQ(renderer->HasPixelImage(), c.accepted)
            << c.width << "x" << c.height << " " << c.length << " kind " << c.kind;
    }
    // Size, length and kind are those of the accepted case, so the null pointer alone is the
    // reason for the refusal.
    renderer->SetPixelBufferImage(16, 16, nullptr, pixels.size(), 0);
    EXPECT_FALSE(renderer->HasPixelImage());
}

// Every layer initialised at its bounds' size, then one frame of each placed on a slide at its
// bounds, as the render engine shows them; then all released.
void Compose(SlideElementRenderer& renderer, kxgfx::Canvas& slide) {
    // The layer list is taken once and its indices are used for init, render and release alike, so
    // the settings must not change while this runs.
    const auto layers = renderer.GetRenderLayers();
    for (uint32_t i = 0; i < layers.size(); ++i) {
        const auto& b = layers[i].bounds();
        // Bounds are floating point and a layer's size is in whole pixels, so a width such as
        // 303.6 is initialised as 304.
        const int w = int(std::lround(b.size().width()));
        const int h = int(std::lround(b.size().height()));
        ASSERT_TRUE(renderer.ExternalInit(w, h, i));
    }
    // Layers go onto the slide in list order, each over the ones before. Nothing is rotated or
    // scaled here, so a turned element has to arrive with the rotation already in its pixels.
    for (uint32_t i = 0; i < layers.size(); ++i) {
        const auto& b = layers[i].bounds();
        const Texture* frame = renderer.ExternalRender(0, 0, i);
        // One render call per layer with no polling: the first frame after init has to be there at
        // once. The fatal check ends this function only, not the test that called it.
        ASSERT_NE(frame, nullptr);
        slide.drawImage(test::ImageOfFrame(*frame), float(b.origin().x()), float(b.origin().y()));
    }
    for (uint32_t i = 0; i < layers.size(); ++i)
        renderer.ExternalReleaseResources(i);
}

TEST_F(SlideElementRendererTest, GoldenLyricElementWithFillStrokeShadowAndText) {
    // The text shadow is on, so the element is split into several layers, and the golden image
    // also covers how they line up once they are turned by -8 degrees.
    auto settings = Element(40, 30, 304, 156, {u"How great thou art", u"How great thou art"}, true);
    auto* fill = settings.mutable_element()->mutable_element()->mutable_fill();
    fill->set_enable(true);
    auto* gradient = fill->mutable_gradient();
    gradient->set_type(kx::data::Graphics_Gradient::TYPE_LINEAR);
    // The angle and the length shape the gradient between its two stops, which stand at positions
    // 0 and 1.
    gradient->set_angle(90);
    gradient->set_length(1);
    auto* s0 = gradient->add_stops();
    *s0->mutable_color() = Rgba(0.1, 0.2, 0.5);
    s0->set_position(0);
    auto* s1 = gradient->add_stops();
    *s1->mutable_color() = Rgba(0.5, 0.1, 0.4);
    s1->set_position(1);
    SetStroke(settings, 3, Rgba(1, 0.8, 0.3));
    SetShadow(settings, 6, -45, 4);
    settings.mutable_element()->mutable_element()->set_rotation(-8);
    auto renderer = Make(settings);
    auto slide = kxgfx::Surface::MakeRasterN32Premul(384, 216);
    slide->canvas()->clear(kxgfx::Color4f{0.85f, 0.85f, 0.85f, 1});
    Compose(*renderer, *slide->canvas());
    ExpectGoldenImage(*slide, "element-lyric");
    // Shown again after every layer was released: the text comes back with the layers.
    auto again = kxgfx::Surface::MakeRasterN32Premul(384, 216);
    again->canvas()->clear(kxgfx::Color4f{0.85f, 0.85f, 0.85f, 1});
    Compose(*renderer, *again->canvas());
    // The same renderer draws the same settings twice, so the two slides have to match exactly,
    // with no tolerance.
    EXPECT_LE(kxgfx::test::MaxDiff(*slide, *again), 0);
}

TEST_F(SlideElementRendererTest, GoldenMediaPlaceholderInPreviewAndOutput) {
    auto slide = kxgfx::Surface::MakeRasterN32Premul(384, 120);
    slide->canvas()->clear(kxgfx::Color4f{0.2f, 0.2f, 0.2f, 1});
    // Both modes share one sheet: the output version spans x = 20 to 172 and the preview version x
    // = 212 to 364, so neither covers the other.
    for (bool preview : {false, true}) {
        auto settings = Element(preview ? 212 : 20, 20, 152, 80);
        auto* fill = settings.mutable_element()->mutable_element()->mutable_fill();
        fill->set_enable(true);
        auto* drawing = fill->mutable_media()->mutable_video()->mutable_drawing();
        // A square natural size in a 152 x 80 element makes the fit visible: the scale is the
        // smaller of 152 / 160 and 80 / 160, so the picture takes 80 x 80 and leaves room at the
        // sides.
        drawing->mutable_natural_size()->set_width(160);
        drawing->mutable_natural_size()->set_height(160);
        drawing->set_scale_behavior(kx::data::Media::SCALE_BEHAVIOR_FIT);
        auto renderer = Make(settings, preview);
        ASSERT_EQ(Kinds(*renderer), "media,composite");
        Compose(*renderer, *slide->canvas());
    }
    ExpectGoldenImage(*slide, "element-media-placeholder");
}

// An enabled fill of no known type is reported once its layer is planned and draws the
// placeholder: white inside the element (in a preview the hatch), around the red stroke.
TEST_F(SlideElementRendererTest, FillOfNoTypeIsReportedAndDrawsThePlaceholder) {
    auto settings = Element(20, 20, 120, 80);
    // Enabled but with neither a colour, a gradient nor media set, which is the state a reader of
    // the message sees when it does not know the fill's type.
    settings.mutable_element()->mutable_element()->mutable_fill()->set_enable(true);
    SetStroke(settings, 4, Rgba(1, 0, 0));
    // Reports from earlier tests may already be in the list, so the test compares its length
    // before and after instead of expecting one entry.
    const size_t before = test::Reports().size();
    auto renderer = Make(settings);
    // The fill's layer has no kind that Kinds knows, hence "other"; the two composites above it
    // are the empty text and the stroke.
    EXPECT_EQ(Kinds(*renderer), "other,composite,composite");
    const auto reports = test::Reports();
    ASSERT_GT(reports.size(), before);
    EXPECT_NE(reports.back().find("Unrecognized fill type"), std::string::npos) << reports.back();
    auto slide = kxgfx::Surface::MakeRasterN32Premul(160, 120);
    slide->canvas()->clear(kxgfx::Color4f{0.2f, 0.2f, 0.2f, 1});
    Compose(*renderer, *slide->canvas());
    // The middle of the element, which spans 20 to 140 across and 20 to 100 down, far from the
    // stroke.
    const uint32_t inside = kxgfx::test::Px(*slide, 80, 60);
    EXPECT_EQ(kxgfx::test::R(inside), 255u) << kxgfx::test::Hex(inside);
    EXPECT_EQ(kxgfx::test::G(inside), 255u) << kxgfx::test::Hex(inside);
    // On the element's left side at x = 20, where the stroke of width 4 runs. Low green tells the
    // red stroke from the white placeholder, whose red is just as high.
    const uint32_t edge = kxgfx::test::Px(*slide, 20, 60);
    EXPECT_GT(kxgfx::test::R(edge), 200u)
        << "the stroke is still drawn: " << kxgfx::test::Hex(edge);
    EXPECT_LT(kxgfx::test::G(edge), 60u) << "over the placeholder: " << kxgfx::test::Hex(edge);
    // In a preview: the hatch's black and olive, no white and no grey of the slide.
    auto preview = Make(settings, true);
    auto hatched = kxgfx::Surface::MakeRasterN32Premul(160, 120);
    hatched->canvas()->clear(kxgfx::Color4f{0.2f, 0.2f, 0.2f, 1});
    Compose(*preview, *hatched->canvas());
    int olive = 0;
    int other = 0;
    // An area of 80 x 40 = 3200 pixels, at least 20 units inside the element, so the stroke cannot
    // be counted as a wrong colour.
    for (int y = 40; y < 80; ++y) {
        for (int x = 40; x < 120; ++x) {
            const uint32_t p = kxgfx::test::Px(*hatched, x, y);
            const int r = int(kxgfx::test::R(p));
            const int g = int(kxgfx::test::G(p));
            const int b = int(kxgfx::test::B(p));
            // Between black and the olive (96, 96, 30) blue stays under half of red.
            const bool hatch = std::abs(r - g) <= 6 && r <= 110 && b * 20 <= r * 9 + 160;
            // Worked through the test above: olive gives 30 * 20 = 600 against 96 * 9 + 160 = 1024
            // and passes. The slide's grey of 51 gives 1020 against 619 and fails on its blue, and
            // white fails on r <= 110. Red above 70 then separates the olive from black and from
            // blended edges.
            olive += (hatch && r > 70) ? 1 : 0;
            other += hatch ? 0 : 1;
        }
    }
    // More than an eighth of the 3200 pixels must be olive, so an all-black area, which also
    // counts as hatch, does not pass.
    EXPECT_GT(olive, 400);
    EXPECT_EQ(other, 0);
}

// An element's drop shadow takes its colour times the opacity in every channel: a white shadow
// at half opacity over black is a quarter grey, not half.
TEST_F(SlideElementRendererTest, DropShadowScalesItsWholeColourByTheOpacity) {
    auto settings = Element(20, 20, 60, 40);
    SetFill(settings, Rgba(0, 0, 1));
    // Offset 40 at angle 0 with no blur moves the shadow from x = 20..80 to x = 60..120, so the
    // part from 80 to 120 shows beside the element with a hard edge.
    SetShadow(settings, 40, 0, 0);
    auto* shadow = settings.mutable_element()->mutable_element()->mutable_shadow();
    // Replaces the full opacity that SetShadow gave, and the line after it replaces the black,
    // which would be invisible on this black slide.
    shadow->set_opacity(0.5);
    *shadow->mutable_color() = Rgba(1, 1, 1);
    auto renderer = Make(settings);
    auto slide = kxgfx::Surface::MakeRasterN32Premul(160, 80);
    slide->canvas()->clear(kxgfx::Color4f{0, 0, 0, 1});
    Compose(*renderer, *slide->canvas());
    const uint32_t cast = kxgfx::test::Px(*slide, 110, 40);  // right of the element
    // The white is scaled to 0.5 by the opacity and then weighted by an alpha of 0.5, giving 0.25
    // * 255, about 64. Scaling the alpha alone would give 128, far outside the tolerance of 3.
    EXPECT_NEAR(int(kxgfx::test::R(cast)), 64, 3) << kxgfx::test::Hex(cast);
    EXPECT_NEAR(int(kxgfx::test::G(cast)), 64, 3) << kxgfx::test::Hex(cast);
    const uint32_t own = kxgfx::test::Px(*slide, 40, 40);
    EXPECT_GT(kxgfx::test::B(own), 250u) << "the element over its shadow";
}

// A still image fill placed by each scale behaviour: fit, fill, stretch, and custom bounds.
TEST_F(SlideElementRendererTest, GoldenImageFillWithEachPlacement) {
    test::TempDir folder;
    // An 80 × 40 picture: a blue left half, a yellow right half and a white circle.
    auto picture = kxgfx::Surface::MakeRasterN32Premul(80, 40);
    // The halves and the circle make each placement readable: a shift moves the colour boundary,
    // cropping cuts the halves, and stretching turns the circle into an ellipse.
    picture->canvas()->drawRect(kxgfx::Rect::MakeWH(40, 40),
                                kxgfx::Paint(kxgfx::Color4f{0.1f, 0.3f, 0.9f, 1}));
    picture->canvas()->drawRect(kxgfx::Rect::MakeLTRB(40, 0, 80, 40),
                                kxgfx::Paint(kxgfx::Color4f{1, 0.85f, 0.1f, 1}));
    kxgfx::Paint white(kxgfx::kColor4fWhite);
    white.setAntiAlias(true);
    picture->canvas()->drawCircle(40, 20, 12, white);
    auto png = picture->snapshot()->encodePng();
    ASSERT_TRUE(png);
    const std::string path = folder.Write(
        "picture.png", std::string(reinterpret_cast<const char*>(png->data()), png->size()));
    LibraryConfig config;
    // Answers every URL with the one file written above, so the name in the settings need not be a
    // real path. The path is captured by value, so the resolver holds its own copy.
    config.urlResolver = [path](const kx::data::URL&, std::string* out) {
        *out = path;
        return true;
    };
    // A second library is needed because the resolver is part of the configuration a library is
    // made with, and the fixture's library was made without it.
    auto images = test::MakeLibrary(0, config);
    auto sheet = kxgfx::Surface::MakeRasterN32Premul(384, 96);
    sheet->canvas()->clear(kxgfx::Color4f{0.2f, 0.2f, 0.2f, 1});
    const kx::data::Media::ScaleBehavior behaviours[] = {
        kx::data::Media::SCALE_BEHAVIOR_FIT, kx::data::Media::SCALE_BEHAVIOR_FILL,
        kx::data::Media::SCALE_BEHAVIOR_STRETCH, kx::data::Media::SCALE_BEHAVIOR_CUSTOM};
    // The elements start at x = 8, 102, 196 and 290 and are 84 wide, so they stand 10 apart and
    // the last ends at 374 on the 384-wide sheet. For the 80 x 40 picture in 84 x 60, fit scales
    // by 1.05 to 84 x 42 and fill by 1.5 to 120 x 60.
    for (int i = 0; i < 4; ++i) {
        auto settings = Element(8 + i * 94, 18, 84, 60);
        auto* fill = settings.mutable_element()->mutable_element()->mutable_fill();
        fill->set_enable(true);
        auto* image = fill->mutable_media()->mutable_image();
        image->mutable_file()->mutable_local_url()->set_absolute_string("picture.png");
        auto* drawing = image->mutable_drawing();
        drawing->set_scale_behavior(behaviours[i]);
        drawing->mutable_custom_image_bounds()->mutable_origin()->set_x(30);
        drawing->mutable_custom_image_bounds()->mutable_origin()->set_y(-10);
        drawing->mutable_custom_image_bounds()->mutable_size()->set_width(60);
        drawing->mutable_custom_image_bounds()->mutable_size()->set_height(40);
        // Built by hand instead of with Make, which would tie the renderer to the fixture's
        // library.
        auto renderer = std::make_unique<SlideElementRenderer>(images.get());
        renderer->SetFontLibrary(kxtext::layouttest::FixtureLibrary());
        renderer->ApplySettings(settings);
        // Unlike the video fill earlier, a still image is drawn by the renderer itself, so Compose
        // can show it like any other composite.
        ASSERT_TRUE(renderer->GetRenderLayers().at(0).has_composite())
            << "drawn, not a media layer";
        Compose(*renderer, *sheet->canvas());
    }
    ExpectGoldenImage(*sheet, "element-image-placements");
}

TEST_F(SlideElementRendererTest, WebPageServedOnLoopbackIsDrawnIntoTheElement) {
    // Without the browser the fill would draw its placeholder and never turn red, so the test
    // would wait out its whole deadline and fail.
    if (!zel::webview::WebPageHost::IsAvailable("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium is not installed: web fills draw their placeholder";
    // Declared before the renderer, so it is destroyed after it and can answer for as long as the
    // page may be loading.
    zel::webview::test::LoopbackServer server;
    auto settings = Element(0, 0, 64, 48);
    auto* fill = settings.mutable_element()->mutable_element()->mutable_fill();
    fill->set_enable(true);
    fill->mutable_media()->mutable_web_content()->mutable_url()->set_absolute_string(
        "http://127.0.0.1:" + std::to_string(server.Port()) + "/");
    // Pages may not reach loopback unless the host allows private addresses; the test's server
    // is on loopback, so its library allows them.
    LibraryConfig config;
    config.webPagesReachPrivateAddresses = true;
    auto webLibrary = test::MakeLibrary(0, config);
    auto renderer = std::make_unique<SlideElementRenderer>(webLibrary.get());
    renderer->ApplySettings(settings);
    const auto layers = renderer->GetRenderLayers();
    ASSERT_FALSE(layers.empty());
    // Parts are bit flags, so this asks whether layer 0 includes the fill, whatever else is merged
    // into it; the loop below reads that layer and no other.
    ASSERT_TRUE(renderer->GetInstructions()[0].parts & kPartFill);
    // Initialising the layer does not wait for the page: it comes in the background.
    ASSERT_TRUE(renderer->ExternalInit(64, 48, 0));
    // Start values opposite to the expected colour: the loop is sure to be entered, and if no
    // frame ever comes the checks at the end fail.
    uint8_t red = 0, green = 255;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stops as soon as the page's red is seen and gives up after 30 seconds. Frames drawn before
    // the page has arrived are read too, but do not meet the condition unless they are already
    // red.
    while (std::chrono::steady_clock::now() < deadline && !(red > 200 && green < 50)) {
        if (const Texture* frame = renderer->ExternalRender(0, 0, 0)) {
            const uint8_t* p = frame->pixels + frame->stride * 24 + 32 * 4;  // BGRA
            red = p[2];
            green = p[1];
        }
        // The pause gives the page time to load in the background instead of rendering without a
        // break.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(red, 200) << "the page's red background";
    EXPECT_LT(green, 50);
    renderer->ExternalReleaseResources(0);
}

}  // namespace
}  // namespace kx2d::renderer
