// The identification overlays: which labels a screen gets, frame colours, and the layer marker's
// place and colour; golden images on the pinned Roboto files.
#include <gtest/gtest.h>

#include "../../kxgfx/GfxTestUtil.h"
#include "../../kxtext/layout/LayoutTestSupport.h"
#include "../Kx2dTestUtil.h"
#include "kx2d.pb.h"
#include "kx2d/IdentificationOverlay.h"
#include "kx2d/LayerIdentificationOverlay.h"
#include "kx2d/OverlayText.h"
#include "kx2d/TextureWrapper.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"

namespace kx2d::renderer {

// Declared outside the unnamed namespace below: inside it the function would get internal linkage
// and could not refer to the definition in the other test file.
void ExpectGoldenImage(kxgfx::Surface& surface, const std::string& name);  // TextRendererTest

namespace {

const std::filesystem::path kRoboto = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF";

// One font library for the overlays here. The static's initialiser builds it at the first call and
// later calls share it, so the font files are loaded once.
std::shared_ptr<kxtext::FontLibrary> OverlayFonts() {
    static std::shared_ptr<kxtext::FontLibrary> library = [] {
        auto made = std::make_shared<kxtext::FontLibrary>();
        made->Load({}, std::make_shared<kxtext::layouttest::FixtureCatalogue>(
                           made->GetTypefaceLibrary(),
                           std::vector<std::filesystem::path>{kRoboto / "Roboto-Regular.ttf",
                                                              kRoboto / "Roboto-Bold.ttf"}));
        return made;
    }();
    return library;
}

// The overlay's one layer initialised at the size and its first frame as a picture.
kxgfx::SurfacePtr Frame(IRenderer& overlay, int w, int h) {
    // EXPECT rather than ASSERT, because gtest's fatal checks need a function that returns void
    // and this one returns the surface.
    EXPECT_TRUE(overlay.ExternalInit(w, h, 0));
    const Texture* frame = overlay.ExternalRender(0, 0, 0);
    // Made before the frame is looked at, so callers get a surface even when no frame came; the
    // grey is laid only under a real frame.
    auto surface = kxgfx::Surface::MakeRasterN32Premul(w, h);
    if (frame) {
        surface->canvas()->clear(kxgfx::Color4f{0.25f, 0.3f, 0.35f, 1});
        surface->canvas()->drawImage(test::ImageOfFrame(*frame), 0, 0);
    }
    overlay.ExternalReleaseResources(0);
    return surface;
}

// Golden images depend on exact glyph shapes, so a skip in SetUp keeps the test body from running
// without the Roboto files. The text formatting test below is a plain TEST and runs regardless.
class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kRoboto / "Roboto-Bold.ttf"))
            GTEST_SKIP() << "fixture font absent";
        library = test::MakeLibrary();
    }
    std::unique_ptr<IKX2DInternal> library;
};

// Builds a screen's settings from {x, y, width, height} entries. Their order gives the outputs
// their names and, in the colour test below, their frame colours.
kx::data::IdentificationOverlay Screen(const std::string& name,
                                       std::vector<std::array<int, 4>> outputs) {
    kx::data::IdentificationOverlay s;
    s.set_screen_name(name);
    int n = 1;
    for (const auto& o : outputs) {
        auto* out = s.add_outputs();
        out->set_x(o[0]);
        out->set_y(o[1]);
        out->set_width(o[2]);
        out->set_height(o[3]);
        out->set_name("Output " + std::to_string(n++));
        // The name above has already advanced n, so the parity is shifted: Output 1 sees n = 2 and
        // gets 60, Output 2 sees n = 3 and gets 59.94.
        out->set_frame_rate(n % 2 ? 59.94 : 60);
    }
    return s;
}

TEST(OverlayTextTest, ResolutionAndFrameRateTexts) {
    EXPECT_EQ(FormatResolution(1920, 1080), "1920 x 1080");
    // A fractional rate keeps its decimals and a whole one drops them, so 60 must not come out as
    // 60.00.
    EXPECT_EQ(FormatFrameRate(59.94), "59.94fps");
    EXPECT_EQ(FormatFrameRate(60), "60fps");
}

TEST_F(OverlayTest, OneFullOutputCarriesTheScreenNameAndFramesCycleColours) {
    // The overlay is given a bare pointer to the library, which the fixture keeps alive until
    // after the test body.
    IdentificationOverlay overlay(library.get());
    overlay.SetFontLibrary(OverlayFonts());
    overlay.ApplySettings(Screen("Main", {{0, 0, 480, 270}}));
    auto single = Frame(overlay, 480, 270);
    // The cyan frame just inside the edge, and one label only: nothing drawn at the centre of
    // the screen's own label place other than the combined label.
    const uint32_t edge = kxgfx::test::Px(*single, 240, 1);
    EXPECT_LT(kxgfx::test::R(edge), 40u);
    EXPECT_GT(kxgfx::test::G(edge), 200u);
    EXPECT_GT(kxgfx::test::B(edge), 200u);
    ExpectGoldenImage(*single, "overlay-screen-one-output");

    // The same overlay takes new settings after Frame has released its layer; the next init and
    // render must show these five outputs and not the earlier one.
    overlay.ApplySettings(Screen(
        "Main",
        {{0, 0, 96, 54}, {96, 0, 96, 54}, {192, 0, 96, 54}, {288, 0, 96, 54}, {384, 0, 96, 54}}));
    auto five = Frame(overlay, 480, 270);
    // Cyan, red, magenta, yellow and cyan again: the cycle has four colours, so the fifth output
    // starts it over.
    const uint32_t expected[] = {0xFF00FFFF, 0xFFFF0000, 0xFFFF00FF, 0xFFFFFF00, 0xFF00FFFF};
    for (int i = 0; i < 5; ++i) {
        // Two pixels in from each output's left side, at x = 2, 98, 194, 290 and 386, on a row
        // inside the 54-high outputs.
        const uint32_t p = kxgfx::test::Px(*five, i * 96 + 2, 45);
        EXPECT_LE(kxgfx::test::MaxDiff(p, expected[i]), 40) << i << " " << kxgfx::test::Hex(p);
    }
}

TEST_F(OverlayTest, GoldenTwoOutputsSideBySide) {
    IdentificationOverlay overlay(library.get());
    overlay.SetFontLibrary(OverlayFonts());
    // The outputs meet at x = 384 and together span the 768 x 216 frame, so both borders and both
    // labels are in the golden image.
    overlay.ApplySettings(Screen("Stage", {{0, 0, 384, 216}, {384, 0, 384, 216}}));
    auto frame = Frame(overlay, 768, 216);
    ExpectGoldenImage(*frame, "overlay-screen-two-outputs");
}

TEST_F(OverlayTest, LayerMarkerSitsByItsLayerAndShowsItsName) {
    LayerIdentificationOverlay overlay(library.get());
    overlay.SetFontLibrary(OverlayFonts());
    kx::data::LayerIdentificationOverlay settings;
    settings.set_layer(kx::data::LayerIdentificationOverlay::LAYER_PRESENTATION);
    overlay.ApplySettings(settings);
    auto frame = Frame(overlay, 480, 270);
    // Centre of the diamond at 55 % of the height, in the mixed colour.
    const uint32_t centre = kxgfx::test::Px(*frame, 240, int(270 * 0.55));
    const uint32_t top = kxgfx::test::Px(*frame, 240, int(270 * 0.55) - 50);
    EXPECT_GT(kxgfx::test::R(centre), kxgfx::test::B(centre) + 40);
    // 0xFF404D59 is the grey that Frame clears to. Finding it on row 98 shows that the marker does
    // not reach 50 rows above its centre.
    EXPECT_LE(kxgfx::test::MaxDiff(top, 0xFF404D59), 2) << "above the diamond: background";
    ExpectGoldenImage(*frame, "overlay-layer-presentation");

    // The message is reused, so only the layer and its name differ from the first picture, which
    // had no layer name set.
    settings.set_layer(kx::data::LayerIdentificationOverlay::LAYER_VIDEO_INPUT);
    settings.set_layer_name("Camera 2");
    overlay.ApplySettings(settings);
    auto renamed = Frame(overlay, 480, 270);
    const uint32_t low = kxgfx::test::Px(*renamed, 240, int(270 * 0.75));
    EXPECT_GT(kxgfx::test::A(low), 200u);
    ExpectGoldenImage(*renamed, "overlay-layer-named");
}

}  // namespace
}  // namespace kx2d::renderer
