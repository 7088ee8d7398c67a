// The slide renderer library's facade hands out the test patterns it was created with: the
// catalogue, composites already given their settings, and thumbnails as PNG bytes.

#include <gtest/gtest.h>

#include "PatternTestUtil.h"
#include "core/testpatterns/renderers/Patterns.h"
#include "core/testpatterns/renderers/TestPatterns.h"
#include "kx2d/KX2D.h"
#include "kxgfx/Data.h"
#include "kxgfx/Image.h"
#include "kxgfx/ImageInfo.h"
#include "kxgfx/codec/Codec.h"

namespace zel::testpatterns_test {
namespace {

namespace tp = kx2d::renderer::test_pattern;

// The thumbnail decoded into straight-alpha RGBA pixels; invalid when it is no image.
Frame Decode(const std::vector<uint8_t>& png) {
    Frame frame;
    auto image = kxgfx::MakeImageFromEncoded(kxgfx::Data::MakeWithCopy(png.data(), png.size()));
    if (!image) {
        return frame;
    }
    frame.width = image->width();
    frame.height = image->height();
    frame.rgba.resize(size_t(frame.width) * size_t(frame.height) * 4);
    const auto info = kxgfx::ImageInfo::Make(frame.width, frame.height, kxgfx::ColorType::RGBA8888,
                                             kxgfx::AlphaType::Unpremul);
    if (!image->readPixels(info, frame.rgba.data(), size_t(frame.width) * 4, 0, 0)) {
        frame.rgba.clear();
    }
    return frame;
}

TEST(TestPatternFacade, CatalogueIsTheTenDefinitions) {
    auto library = MakeLibrary();
    const auto catalogue = library->GetTestPatternCatalogue();
    const auto expected = tp::GetTestPatternDefinitions();
    ASSERT_EQ(catalogue.size(), 10u);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(catalogue[i].SerializeAsString(), expected[i].SerializeAsString()) << i;
    }
    EXPECT_EQ(catalogue[2].uuid().string(), tp::kColorBarsGuid);
    EXPECT_EQ(catalogue[8].uuid().string(), tp::kColorGuid);
}

// 320 x 180 asked is a 640 x 360 rendering: the colour bars' columns and the solid colour's fill
// where that rendering puts them.
TEST(TestPatternFacade, ThumbnailIsAPngOfTwiceTheAskedSize) {
    auto library = MakeLibrary();
    const Frame bars = Decode(
        library->RenderTestPatternToBuffer(SettingsFor(tp::ColorBars::MakeDefinition()), 320, 180));
    ASSERT_TRUE(bars.Valid());
    EXPECT_EQ(bars.width, 640);
    EXPECT_EQ(bars.height, 360);
    // Points of the 1920 x 1080 design space, a third of it in this rendering.
    struct Probe {
        int x, y;
        std::array<int, 3> rgb;
    };
    const Probe probes[] = {{40, 100, {102, 102, 102}}, {183, 100, {191, 191, 0}},
                            {251, 100, {0, 191, 191}},  {389, 100, {191, 0, 191}},
                            {526, 100, {0, 0, 191}},    {233, 333, {255, 255, 255}}};
    for (const Probe& probe : probes) {
        EXPECT_TRUE(Near(bars.At(probe.x, probe.y), probe.rgb, 2, 255))
            << probe.x << ", " << probe.y;
    }

    auto settings = SettingsFor(tp::Color::MakeDefinition());
    auto* colour = settings.mutable_pattern()
                       ->mutable_properties(0)
                       ->mutable_color_property()
                       ->mutable_value();
    colour->set_red(0);
    colour->set_green(1);
    colour->set_blue(0);
    const Frame solid = Decode(library->RenderTestPatternToBuffer(settings, 100, 50));
    ASSERT_TRUE(solid.Valid());
    EXPECT_EQ(solid.width, 200);
    EXPECT_EQ(solid.height, 100);
    for (const auto& [x, y] : {std::pair{0, 0}, {100, 50}, {199, 99}}) {
        EXPECT_TRUE(Near(solid.At(x, y), {0, 255, 0}, 1, 255)) << x << ", " << y;
    }
}

TEST(TestPatternFacade, NoThumbnailForAnUnknownPatternOrAnUnusableSize) {
    auto library = MakeLibrary();
    const auto bars = SettingsFor(tp::ColorBars::MakeDefinition());
    auto unknown = bars;
    unknown.mutable_pattern()->mutable_uuid()->set_string("00000000-0000-4000-8000-000000000000");
    const kx::data::TestPatternRenderSettings none;
    struct Case {
        const char* what;
        const kx::data::TestPatternRenderSettings& settings;
        unsigned width, height;
    };
    const Case cases[] = {{"unknown pattern", unknown, 320, 180},
                          {"no pattern", none, 320, 180},
                          {"no width", bars, 0, 180},
                          {"no height", bars, 320, 0},
                          {"twice over the texture limit", bars, 8193, 4},
                          {"a side whose double wraps", bars, 0x80000001u, 4}};
    for (const Case& c : cases) {
        EXPECT_TRUE(library->RenderTestPatternToBuffer(c.settings, c.width, c.height).empty())
            << c.what;
    }
    // The largest side asked still draws.
    EXPECT_EQ(Decode(library->RenderTestPatternToBuffer(bars, 8192, 1)).width, 16384);
}

// A composite from the facade already has its settings: it draws the pattern at once.
TEST(TestPatternFacade, CompositeDrawsTheSettingsPattern) {
    auto library = MakeLibrary();
    auto settings = SettingsFor(tp::Color::MakeDefinition());
    settings.mutable_pattern()
        ->mutable_properties(0)
        ->mutable_color_property()
        ->mutable_value()
        ->set_red(1);
    const auto composite = library->CreateTestPatternComposite(settings);
    ASSERT_NE(composite, nullptr);
    ASSERT_TRUE(composite->CreateLayerTextures(0, nullptr, nullptr, 64, 36, 0));
    composite->RenderLayer(0.0, 0, true, 0);
    const Frame frame = ReadLayer(*composite, 64, 36);
    composite->ReleaseLayer(0);
    ASSERT_TRUE(frame.Valid());
    EXPECT_TRUE(Near(frame.At(32, 18), {255, 0, 255}, 1, 255));
}

// A facade created without the test patterns answers nothing for them and goes on working.
TEST(TestPatternFacade, WithoutTheFunctionsEveryAnswerIsEmpty) {
    kx2d::LibraryConfig config;
    kx2d::LibraryOptions options;
    options.useSystemFontFolders = false;
    auto library = kx2d::CreateLibraryInternal(config, options);
    const auto bars = SettingsFor(tp::ColorBars::MakeDefinition());
    EXPECT_TRUE(library->GetTestPatternCatalogue().empty());
    EXPECT_EQ(library->CreateTestPatternComposite(bars), nullptr);
    EXPECT_TRUE(library->RenderTestPatternToBuffer(bars, 320, 180).empty());
}

}  // namespace
}  // namespace zel::testpatterns_test
