// The renderers the facade hands out already carry their settings: each draws its picture at
// once, the way the render engine drives it.
#include <gtest/gtest.h>

#include "../../kxgfx/GfxTestUtil.h"
#include "../Kx2dTestUtil.h"
#include "action.pb.h"
#include "cue.pb.h"
#include "graphicsData.pb.h"
#include "kx2d.pb.h"
#include "kx2d/IRenderer.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"
#include "presentationSlide.pb.h"
#include "slide.pb.h"

namespace kx2d {
namespace {

using kxgfx::test::B;
using kxgfx::test::G;
using kxgfx::test::Px;
using kxgfx::test::R;

// The first frame of layer 0 at the size, over an opaque grey, or nothing when none came.
kxgfx::SurfacePtr FirstFrame(IRenderer& renderer, int width, int height) {
    // A refused init ends here with nothing to release. The index 0 names the layer, and the
    // render and release calls below use the same one.
    if (!renderer.ExternalInit(width, height, 0)) {
        return nullptr;
    }
    // A null frame leaves the surface null, so callers assert on the result before they read
    // pixels; the layer is released in either case.
    const Texture* frame = renderer.ExternalRender(0, 0, 0);
    kxgfx::SurfacePtr surface;
    if (frame != nullptr) {
        surface = kxgfx::Surface::MakeRasterN32Premul(width, height);
        // What the renderer leaves uncovered reads as 0xFF404D59, since 0.25, 0.3 and 0.35 of 255
        // round to 64, 77 and 89.
        surface->canvas()->clear(kxgfx::Color4f{0.25f, 0.3f, 0.35f, 1});
        // Drawn before the layer is released below, so the returned surface holds its own copy of
        // the picture.
        surface->canvas()->drawImage(test::ImageOfFrame(*frame), 0, 0);
    }
    renderer.ExternalReleaseResources(0);
    return surface;
}

// Turns an element into a closed rectangle with an enabled, opaque fill of one colour; the colour
// channels run from 0 to 1.
void SetRectangle(kx::data::Graphics_Element& g, double x, double y, double w, double h, float red,
                  float green, float blue) {
    g.mutable_bounds()->mutable_origin()->set_x(x);
    g.mutable_bounds()->mutable_origin()->set_y(y);
    g.mutable_bounds()->mutable_size()->set_width(w);
    g.mutable_bounds()->mutable_size()->set_height(h);
    g.mutable_path()->set_closed(true);
    g.mutable_path()->mutable_shape()->set_type(kx::data::Graphics_Path_Shape::TYPE_RECTANGLE);
    auto* fill = g.mutable_fill();
    fill->set_enable(true);
    fill->mutable_color()->set_red(red);
    fill->mutable_color()->set_green(green);
    fill->mutable_color()->set_blue(blue);
    fill->mutable_color()->set_alpha(1);
}

// Gives each test a library of its own. The fixture is destroyed after the test body, so the
// library outlives the renderers that the body holds as locals.
class FacadeRenderersTest : public ::testing::Test {
protected:
    void SetUp() override { library = test::MakeLibrary(); }
    std::unique_ptr<IKX2DInternal> library;
};

TEST_F(FacadeRenderersTest, IdentificationOverlayFramesItsOutputs) {
    kx::data::IdentificationOverlay settings;
    settings.set_screen_name("Main");
    auto* output = settings.add_outputs();
    output->set_name("Output 1");
    // One output as large as the rendered frame, so its border runs along the picture's own edge
    // and the pixel at (240, 1) falls on it.
    output->set_width(480);
    output->set_height(270);
    output->set_frame_rate(60);
    const auto overlay = library->CreateIdentificationOverlay(settings);
    ASSERT_NE(overlay, nullptr);
    const auto frame = FirstFrame(*overlay, 480, 270);
    ASSERT_NE(frame, nullptr);
    // The first output's cyan frame just inside the edge.
    const uint32_t edge = Px(*frame, 240, 1);
    // Bounds rather than an exact colour: cyan has little red and much green and blue, while the
    // grey backdrop (64, 77, 89) would fail all three checks.
    EXPECT_LT(R(edge), 40u) << kxgfx::test::Hex(edge);
    EXPECT_GT(G(edge), 200u) << kxgfx::test::Hex(edge);
    EXPECT_GT(B(edge), 200u) << kxgfx::test::Hex(edge);
}

TEST_F(FacadeRenderersTest, LayerIdentificationOverlayMarksItsLayer) {
    kx::data::LayerIdentificationOverlay settings;
    settings.set_layer(kx::data::LayerIdentificationOverlay::LAYER_PRESENTATION);
    const auto overlay = library->CreateLayerIdentificationOverlay(settings);
    ASSERT_NE(overlay, nullptr);
    const auto frame = FirstFrame(*overlay, 480, 270);
    ASSERT_NE(frame, nullptr);
    // The presentation layer's diamond, centred at 55 % of the height; background above it.
    const uint32_t centre = Px(*frame, 240, int(270 * 0.55));
    // int(270 * 0.55) is row 148. The backdrop has more blue than red, so a red lead of more than
    // 40 has to come from the marker.
    EXPECT_GT(R(centre), B(centre) + 40) << kxgfx::test::Hex(centre);
    // Row 148 - 50 = 98 must show the bare backdrop, which limits how far up the diamond may
    // reach.
    EXPECT_LE(kxgfx::test::MaxDiff(Px(*frame, 240, int(270 * 0.55) - 50), 0xFF404D59), 2);
}

TEST_F(FacadeRenderersTest, SlideElementRendererDrawsItsElement) {
    kx::data::SlideElement settings;
    SetRectangle(*settings.mutable_element()->mutable_element(), 0, 0, 200, 100, 1, 0, 0);
    const auto renderer = library->CreateSlideElementRenderer(settings);
    ASSERT_NE(renderer, nullptr);
    // FirstFrame renders layer 0 alone, so the whole picture has to be in one layer for the pixel
    // check below to mean anything.
    ASSERT_EQ(renderer->GetRenderLayers().size(), 1u);
    const auto frame = FirstFrame(*renderer, 200, 100);
    ASSERT_NE(frame, nullptr);
    EXPECT_LE(kxgfx::test::MaxDiff(Px(*frame, 100, 50), 0xFFFF0000), 1)
        << kxgfx::test::Hex(Px(*frame, 100, 50));
}

TEST_F(FacadeRenderersTest, SlidePreviewRendererFitsItsSlide) {
    kx::data::SlidePreview settings;
    auto* action = settings.mutable_cue()->add_actions();
    action->set_type(kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE);
    auto* slide = action->mutable_slide()->mutable_presentation()->mutable_base_slide();
    slide->mutable_size()->set_width(1920);
    slide->mutable_size()->set_height(1080);
    slide->set_draws_background_color(true);
    // Red and green stay unset, which protobuf reads as 0, so the background is pure blue.
    slide->mutable_background_color()->set_blue(1);
    slide->mutable_background_color()->set_alpha(1);
    // A green band over the slide's left half.
    SetRectangle(*slide->add_elements()->mutable_element(), 0, 0, 960, 1080, 0, 1, 0);
    const auto preview = library->CreateSlidePreviewRenderer(settings);
    ASSERT_NE(preview, nullptr);
    // A tenth of the slide in both directions and the same shape, so the fitted slide leaves no
    // bars: slide x = 960 becomes frame x = 96.
    const auto frame = FirstFrame(*preview, 192, 108);
    ASSERT_NE(frame, nullptr);
    EXPECT_LE(kxgfx::test::MaxDiff(Px(*frame, 40, 54), 0xFF00FF00), 1)
        << kxgfx::test::Hex(Px(*frame, 40, 54));
    // Frame x = 150 stands for slide x = 1500, past the band. A slide drawn without scaling would
    // be green here, since 150 is less than 960.
    EXPECT_LE(kxgfx::test::MaxDiff(Px(*frame, 150, 54), 0xFF0000FF), 1)
        << kxgfx::test::Hex(Px(*frame, 150, 54));
}

}  // namespace
}  // namespace kx2d
