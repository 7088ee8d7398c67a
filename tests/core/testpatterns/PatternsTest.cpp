// Catalogue, pattern pixels at two sizes, letterboxing, the composite's pattern changes and the
// sync pattern's flash and tone bursts.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "PatternTestUtil.h"
#include "core/testpatterns/renderers/Patterns.h"
#include "core/testpatterns/renderers/TestPatterns.h"
#include "kxgfx/Data.h"
#include "kxgfx/codec/Codec.h"
#include "kxgfx/Image.h"
#include "kxgfx/ImageInfo.h"
#include "kxgfx/text/Typeface.h"

namespace zel::testpatterns_test {
namespace {

namespace tp = kx2d::renderer::test_pattern;

struct CatalogueRow {
    const char* guid;
    const char* title;
    std::vector<std::string> keys;  // property keys in order, dependents after their parent
};

std::vector<std::string> Keys(const kx::data::TestPatternDefinition& definition) {
    std::vector<std::string> keys;
    for (const auto& property : definition.properties()) {
        keys.push_back(property.name_localization_key());
        if (property.has_bool_property()) {
            for (const auto& dependent : property.bool_property().dependent_properties()) {
                keys.push_back(dependent.name_localization_key());
            }
        }
    }
    return keys;
}

TEST(TestPatternCatalogue, TenDefinitionsInOrderWithExactKeys) {
    const std::vector<CatalogueRow> rows = {
        {"8C5454BF-F172-442E-9E75-7A4B987B4F56", "AUDIO_VIDEO_SYNC_TEST_PATTERN_title", {}},
        {"14101144-6137-4D46-AA9B-60EE5C8C7C44",
         "BLEND_GRID_TEST_PATTERN_title",
         {"BLEND_GRID_TEST_PATTERN_SHOW_CENTER_CIRCLE_label",
          "BLEND_GRID_TEST_PATTERN_SHOW_CENTER_LINES_label",
          "BLEND_GRID_TEST_PATTERN_SHOW_GRID_label", "BLEND_GRID_TEST_PATTERN_GRID_SPACING_label",
          "BLEND_GRID_TEST_PATTERN_INVERT_COLORS_label"}},
        {"47B7533A-4561-444C-896A-952BA32F32AC", "COLOR_BARS_TEST_PATTERN_title", {}},
        {"89E1B5CB-AA25-44E1-B3CD-F713547AEF1C",
         "FOCUS_TEST_PATTERN_title",
         {"FOCUS_TEST_PATTERN_SHOW_GRID_label", "FOCUS_TEST_PATTERN_GRID_SPACING_label"}},
        {"280CB75A-7D02-4D2B-AD54-2696C4B2B391", "GRAYSCALE_TEST_PATTERN_title", {}},
        {"FAE0EA45-C99E-4351-BEF6-B6140BC7E6CB",
         "LINES_TEST_PATTERN_title",
         {"LINES_TEST_PATTERN_COLOR_label", "LINES_TEST_PATTERN_BACKGROUND_COLOR_label",
          "LINES_TEST_PATTERN_SPEED_label"}},
        {"E823F7A0-FAEA-43AD-9C3B-2B2C8AC7BAF0",
         "LOGO_BOUNCE_TEST_PATTERN_title",
         {"LOGO_BOUNCE_TEST_PATTERN_SPEED_label"}},
        {"2A012A27-D42E-4A4D-B505-740E88AE40B3",
         "RADAR_TEST_PATTERN_title",
         {"RADAR_TEST_PATTERN_RADAR_COLOR_label", "RADAR_TEST_PATTERN_BACKGROUND_COLOR_label",
          "RADAR_TEST_PATTERN_SHOW_GRID_label", "RADAR_TEST_PATTERN_GRID_SPACING_label",
          "RADAR_TEST_PATTERN_SPEED_label"}},
        {"0F80D3DC-3915-4567-8A68-8BF815215C3A",
         "SOLID_COLOR_TEST_PATTERN_title",
         {"SOLID_COLOR_TEST_PATTTERN_COLOR_label"}},
        {"2E877B73-EE0F-4B0D-80E3-23804D14FF26",
         "TEXT_TEST_PATTERN_title",
         {"TEXT_TEST_PATTERN_TEXT_label", "TEXT_TEST_PATTERN_FONT_label"}},
    };
    const auto catalogue = tp::GetTestPatternDefinitions();
    ASSERT_EQ(catalogue.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].title);
        EXPECT_EQ(catalogue[i].uuid().string(), rows[i].guid);
        EXPECT_EQ(catalogue[i].name_localization_key(), rows[i].title);
        EXPECT_EQ(Keys(catalogue[i]), rows[i].keys);
        EXPECT_EQ(catalogue[i].show_delay_settings(), i == 0);
        EXPECT_EQ(catalogue[i].is_default(), i == 1);
    }
    // Shared builders: the speed slider and the two-colour palette.
    const auto& speed = catalogue[5].properties(2).double_property();
    EXPECT_EQ(speed.value(), 50);
    EXPECT_EQ(speed.min(), 0);
    EXPECT_EQ(speed.max(), 100);
    EXPECT_EQ(speed.step(), 10);
    EXPECT_EQ(speed.units(), "%");
    EXPECT_EQ(speed.viewtype(), kx::data::TestPatternDefinition_DoubleProperty::VIEW_TYPE_SPEED_SLIDER);
    EXPECT_EQ(catalogue[5].properties(0).color_property().default_colors_size(), 5);
    EXPECT_EQ(catalogue[5].properties(1).color_property().default_colors_size(), 2);
    EXPECT_EQ(catalogue[8].properties(0).color_property().value().blue(), 1);
    EXPECT_EQ(catalogue[9].properties(0).string_property().value(), "Quorvane text");
}

TEST(TestPatternCatalogue, FrameRateLabels) {
    const std::pair<double, const char*> cases[] = {{60, "60fps"},        {59.94, "59.94fps"},
                                                    {29.97, "29.97fps"},  {23.976, "23.98fps"},
                                                    {60.004, "60fps"},    {59.999, "60.00fps"}};
    for (const auto& [rate, text] : cases) {
        EXPECT_EQ(tp::FormatFrameRate(rate), text) << rate;
    }
}

class PatternPixels : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
    void SetUp() override { library = MakeLibrary(); }
    int W() const { return GetParam().first; }
    int H() const { return GetParam().second; }
    // Pixel at a point of the 1920 x 1080 design space.
    std::array<int, 4> AtDesign(const Frame& frame, float x, float y) const {
        return frame.At(int(x * W() / 1920.0f), int(y * H() / 1080.0f));
    }
    std::unique_ptr<kx2d::IKX2DInternal> library;
};

TEST_P(PatternPixels, ColorBarsEdgesAndColours) {
    const Frame frame = RenderFrame(library.get(), SettingsFor(tp::ColorBars::MakeDefinition()),
                                    W(), H());
    ASSERT_TRUE(frame.Valid());
    struct Probe {
        float x, y;
        std::array<int, 3> rgb;
    };
    const Probe probes[] = {
        {120, 300, {102, 102, 102}}, {340, 300, {192, 191, 191}}, {548, 300, {191, 191, 0}},
        {754, 300, {0, 191, 191}},   {960, 300, {0, 191, 0}},     {1166, 300, {191, 0, 191}},
        {1372, 300, {191, 0, 0}},    {1577, 300, {0, 0, 191}},    {1800, 675, {0, 0, 255}},
        {120, 675, {0, 255, 255}},   {340, 675, {0, 33, 76}},     {1000, 675, {191, 191, 191}},
        {120, 765, {255, 255, 0}},   {340, 765, {50, 0, 106}},    {1800, 765, {255, 0, 0}},
        {700, 1000, {255, 255, 255}}, {1300, 1000, {5, 5, 5}},    {1440, 1000, {10, 10, 10}},
        {1800, 1070, {38, 38, 38}},
    };
    for (const Probe& probe : probes) {
        EXPECT_TRUE(Near(AtDesign(frame, probe.x, probe.y), probe.rgb, 2, 255))
            << probe.x << ", " << probe.y;
    }
    // The ramp runs from black at 445 to white at 1680.
    EXPECT_LT(AtDesign(frame, 450, 765)[0], 12);
    EXPECT_GT(AtDesign(frame, 1670, 765)[0], 243);
    EXPECT_NEAR(AtDesign(frame, 1062.5f, 765)[0], 128, 6);
    // The first bar ends at 240: the pixel just left of it is grey 102, just right 192.
    EXPECT_TRUE(Near(AtDesign(frame, 238, 10), {102, 102, 102}));
    EXPECT_TRUE(Near(AtDesign(frame, 246, 10), {192, 191, 191}));
}

TEST_P(PatternPixels, GrayscaleRampsAndSteps) {
    const Frame frame = RenderFrame(library.get(), SettingsFor(tp::Grayscale::MakeDefinition()),
                                    W(), H());
    ASSERT_TRUE(frame.Valid());
    const int q = H() / 4;
    EXPECT_GT(frame.At(0, q / 2)[0], 245);               // top ramp starts white
    EXPECT_LT(frame.At(W() - 1, q / 2)[0], 10);           // and ends black
    EXPECT_LT(frame.At(0, H() - q / 2)[0], 10);           // bottom ramp the other way
    EXPECT_GT(frame.At(W() - 1, H() - q / 2)[0], 245);
    const float step = W() / 24.0f;
    for (int i : {0, 5, 12, 23}) {
        const int x = int(i * step + step / 2);
        EXPECT_NEAR(frame.At(x, q + q / 2)[0], std::lround(255 * (1 - i / 24.0)), 2) << i;
        EXPECT_NEAR(frame.At(x, H() / 2 + q / 2)[0], std::lround(255 * (i / 24.0)), 2) << i;
    }
}

TEST_P(PatternPixels, BlendGridLinesAndCircles) {
    const Frame frame = RenderFrame(library.get(), SettingsFor(tp::BlendGrid::MakeDefinition()),
                                    W(), H());
    ASSERT_TRUE(frame.Valid());
    // Logical space is the texture: lines every 40 from the centre, every fourth cyan.
    const int cx = W() / 2;
    const int y = H() / 4 + 3;
    EXPECT_TRUE(Near(frame.At(cx, y), {255, 0, 255}, 40));  // centre line in magenta
    if (W() >= 1920) {
        EXPECT_TRUE(Near(frame.At(cx + 160, y), {0, 255, 255}, 40));
        EXPECT_TRUE(Near(frame.At(cx + 40, y), {204, 204, 204}, 40));
        EXPECT_TRUE(Near(frame.At(cx + 20, y), {0, 0, 0}, 4));  // black between lines
        // The centre circle (radius H/2) crosses the horizontal centre line at W/2 +- H/2.
        EXPECT_TRUE(Near(frame.At(cx + H() / 2 - 1, H() / 2 + 20), {255, 255, 0}, 80));
    } else {
        EXPECT_TRUE(Near(frame.At(cx + 40, y), {204, 204, 204}, 40));
        EXPECT_TRUE(Near(frame.At(cx + 20, y), {0, 0, 0}, 4));
    }
    EXPECT_TRUE(Near(frame.At(0, H() / 3), {255, 0, 255}, 60));  // border
}

TEST_P(PatternPixels, FocusQuadrantsAndGrid) {
    const Frame frame = RenderFrame(library.get(), SettingsFor(tp::Focus::MakeDefinition()),
                                    W(), H());
    ASSERT_TRUE(frame.Valid());
    // Between spokes near the quadrant's inner corner of each ground; off the grid lines.
    const int gx = 20, gy = H() / 2 - 20;
    EXPECT_LT(frame.At(gx + 3, gy - 3)[0], 60);                  // top left black
    EXPECT_GT(frame.At(W() - gx - 3, gy - 3)[0], 200);           // top right white
    EXPECT_GT(frame.At(gx + 3, H() - gy + 3)[0], 200);           // bottom left white
    EXPECT_LT(frame.At(W() - gx - 3, H() - gy + 3)[0], 60);      // bottom right black
}

TEST_P(PatternPixels, LinesRadarAndSolidColourAtKnownTimes) {
    // Lines at speed 50: t = 1.25 puts the vertical line at W/2.
    const Frame lines = RenderFrame(library.get(), SettingsFor(tp::Lines::MakeDefinition()), W(),
                                    H(), 1.25);
    ASSERT_TRUE(lines.Valid());
    EXPECT_TRUE(Near(lines.At(W() / 2, H() / 3), {255, 255, 0}, 40));
    EXPECT_TRUE(Near(lines.At(W() / 2 + 10, H() / 3), {0, 0, 0}, 4));
    // Radar at t = 0: the beam points straight down from the centre.
    const Frame radar = RenderFrame(library.get(), SettingsFor(tp::Radar::MakeDefinition()), W(),
                                    H(), 0.0);
    ASSERT_TRUE(radar.Valid());
    EXPECT_TRUE(Near(radar.At(W() / 2, H() - 3), {255, 255, 0}, 40));
    // Solid colour: the settings colour fills the output.
    auto settings = SettingsFor(tp::Color::MakeDefinition());
    auto* colour = settings.mutable_pattern()->mutable_properties(0)->mutable_color_property();
    colour->mutable_value()->set_red(1);
    colour->mutable_value()->set_blue(0);
    const Frame solid = RenderFrame(library.get(), settings, W(), H());
    EXPECT_TRUE(Near(solid.At(W() / 3, H() / 3), {255, 0, 0}, 1, 255));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PatternPixels,
                         ::testing::Values(std::make_pair(320, 180), std::make_pair(1920, 1080)));

TEST(TestPatternBase, LetterboxesTheLogicalSpaceIntoTheTexture) {
    auto library = MakeLibrary();
    // 1920 x 1080 on 960 x 960: scale 0.5, 210 empty rows above and below.
    const Frame frame = RenderFrame(
        library.get(), SettingsFor(tp::ColorBars::MakeDefinition(), 1920, 1080), 960, 960);
    ASSERT_TRUE(frame.Valid());
    EXPECT_EQ(frame.At(480, 205)[3], 0);
    EXPECT_EQ(frame.At(480, 755)[3], 0);
    EXPECT_TRUE(Near(frame.At(60, 215), {102, 102, 102}, 2, 255));
    EXPECT_TRUE(Near(frame.At(900, 745), {38, 38, 38}, 2, 255));
    // A zero height means the texture itself is the logical space.
    const Frame full = RenderFrame(
        library.get(), SettingsFor(tp::ColorBars::MakeDefinition(), 1920, 0), 960, 960);
    EXPECT_TRUE(Near(full.At(60, 5), {102, 102, 102}, 2, 255));
}

TEST(TestPatternComposite, PicksRenderersByGuidAndSwapsOnTheNextRender) {
    auto library = MakeLibrary();
    auto bars = SettingsFor(tp::ColorBars::MakeDefinition());
    auto lower = bars;
    std::string guid = lower.pattern().uuid().string();
    for (char& c : guid) {
        c = char(std::tolower(c));
    }
    lower.mutable_pattern()->mutable_uuid()->set_string(guid);
    tp::Composite composite(library.get());
    composite.ApplySettings(lower);
    ASSERT_NE(dynamic_cast<tp::ColorBars*>(composite.Pattern().get()), nullptr);
    ASSERT_TRUE(composite.CreateLayerTextures(0, nullptr, nullptr, 64, 36, 0));

    // Two changes before the next render: only the last is used, at the next render.
    composite.ApplySettings(SettingsFor(tp::Radar::MakeDefinition()));
    auto solid = SettingsFor(tp::Color::MakeDefinition());
    composite.ApplySettings(solid);
    EXPECT_NE(dynamic_cast<tp::ColorBars*>(composite.Pattern().get()), nullptr);
    composite.RenderLayer(0, 0, true, 0);
    EXPECT_NE(dynamic_cast<tp::Color*>(composite.Pattern().get()), nullptr);
    EXPECT_TRUE(Near(ReadLayer(composite, 64, 36).At(10, 10), {0, 0, 255}, 1, 255));
    composite.ReleaseLayer(0);
    EXPECT_EQ(composite.Pattern(), nullptr);

    // Unknown GUIDs make nothing: no layer, no frame, no thumbnail.
    tp::Composite unknown(library.get());
    auto braces = bars;
    braces.mutable_pattern()->mutable_uuid()->set_string("{" + bars.pattern().uuid().string() + "}");
    unknown.ApplySettings(braces);
    EXPECT_EQ(unknown.Pattern(), nullptr);
    EXPECT_FALSE(unknown.ExternalInit(64, 36, 0));
    EXPECT_FALSE(unknown.CreateLayerTextures(0, nullptr, nullptr, 64, 36, 0));
    EXPECT_EQ(unknown.ExternalRender(0, 0, 0), nullptr);
    std::vector<uint8_t> png;
    unknown.RenderThumbnail(&png, 32, 18);
    EXPECT_TRUE(png.empty());
}

TEST(TestPatternComposite, ExternalRenderSwapsPatternWithTheRememberedSize) {
    auto library = MakeLibrary();
    tp::Composite composite(library.get());
    composite.ApplySettings(SettingsFor(tp::ColorBars::MakeDefinition()));
    ASSERT_TRUE(composite.ExternalInit(64, 36, 0));
    composite.ApplySettings(SettingsFor(tp::Radar::MakeDefinition()));
    composite.ExternalRender(0.1, 1, 0);
    auto radar = std::dynamic_pointer_cast<tp::Radar>(composite.Pattern());
    ASSERT_NE(radar, nullptr);
    EXPECT_EQ(radar->GetCurrentTexture(0)->width(), 64);
    composite.ExternalReleaseResources(0);
    EXPECT_EQ(composite.Pattern(), nullptr);
}

TEST(TestPatternSettings, SpacingSpeedAndColourReads) {
    auto library = MakeLibrary();
    struct Case {
        int32_t setting;
        float expected;
    };
    for (const Case& c : {Case{5, 10}, Case{20000, 10000}, Case{0, 10}, Case{80, 80}}) {
        tp::BlendGrid grid(library.get());
        auto settings = SettingsFor(tp::BlendGrid::MakeDefinition());
        settings.mutable_pattern()->mutable_properties(2)->mutable_bool_property()
            ->mutable_dependent_properties(0)->mutable_int_property()->set_value(c.setting);
        grid.ApplySettings(settings);
        EXPECT_EQ(grid.GridSpacing(), c.expected) << c.setting;
    }
    // Fewer than three properties: the spacing is not read.
    tp::BlendGrid grid(library.get());
    auto shortDefinition = SettingsFor(tp::BlendGrid::MakeDefinition());
    shortDefinition.mutable_pattern()->mutable_properties()->DeleteSubrange(2, 2);
    grid.ApplySettings(shortDefinition);
    EXPECT_EQ(grid.GridSpacing(), 40.0f);

    for (const auto& [value, speed] : {std::pair{150.0, 1.0}, {-20.0, 0.0}, {30.0, 0.3}}) {
        tp::Lines lines(library.get());
        auto settings = SettingsFor(tp::Lines::MakeDefinition());
        settings.mutable_pattern()->mutable_properties(2)->mutable_double_property()->set_value(value);
        lines.ApplySettings(settings);
        EXPECT_DOUBLE_EQ(lines.Speed(), speed) << value;
    }
}

TEST(TestPatternSettings, RadarGridUsesTheSpacingAsGiven) {
    auto library = MakeLibrary();
    auto settings = SettingsFor(tp::Radar::MakeDefinition());
    auto* spacing = settings.mutable_pattern()->mutable_properties(2)->mutable_bool_property()
                        ->mutable_dependent_properties(0)->mutable_int_property();
    // Below the definition's least (10) is taken as it comes; 0 or less draws no grid.
    struct Case {
        int32_t value;
        int lineAt;     // a column left of the centre (160) where a grid line lies; 0: none
        int betweenAt;  // a column between lines; 0: none
    } cases[] = {{5, 155, 157}, {1, 157, 0}, {40, 120, 155}, {0, 0, 155}, {-5, 0, 155}};
    // A row between the horizontal lines of every spacing here (they lie at 90 - 5k).
    constexpr int kRow = 87;
    for (const Case& c : cases) {
        spacing->set_value(c.value);
        // t = 0: the trail and beam lie in the lower right quarter; look at the upper left.
        const Frame frame = RenderFrame(library.get(), settings, 320, 180, 0.0);
        ASSERT_TRUE(frame.Valid());
        if (c.lineAt > 0) {
            // A one-pixel line on a pixel edge covers the pixels on both sides.
            const int line = std::max(frame.At(c.lineAt - 1, kRow)[0], frame.At(c.lineAt, kRow)[0]);
            EXPECT_GT(line, 30) << c.value;
        }
        if (c.betweenAt > 0) {
            EXPECT_TRUE(Near(frame.At(c.betweenAt, kRow), {0, 0, 0}, 2)) << c.value;
        }
    }
}

TEST(TestPatternSettings, ThumbnailsArePngsOfTwiceTheSize) {
    auto library = MakeLibrary();
    for (const auto& definition : tp::GetTestPatternDefinitions()) {
        if (definition.uuid().string() == tp::kVideoSyncGuid && FontsFolder().empty()) {
            continue;
        }
        const std::vector<uint8_t> png =
            library->RenderTestPatternToBuffer(SettingsFor(definition), 80, 45);
        ASSERT_GT(png.size(), 8u) << definition.name_localization_key();
        auto image = kxgfx::MakeImageFromEncoded(kxgfx::Data::MakeWithCopy(png.data(), png.size()));
        ASSERT_NE(image, nullptr);
        const bool text = definition.uuid().string() == tp::kTextGuid;
        EXPECT_EQ(image->width(), text ? 1920 : 160) << definition.name_localization_key();
    }
    EXPECT_TRUE(
        library->RenderTestPatternToBuffer(SettingsFor(tp::ColorBars::MakeDefinition()), 0, 45)
            .empty());
}

class VideoSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (FontsFolder().empty()) {
            GTEST_SKIP() << "no Roboto-Regular.ttf on this machine";
        }
        library = MakeLibrary();
    }
    std::unique_ptr<kx2d::IKX2DInternal> library;
};

TEST_F(VideoSyncTest, ToneBurstsAt48kHz) {
    tp::VideoSync sync(library.get());
    auto settings = SettingsFor(tp::VideoSync::MakeDefinition());
    settings.set_enable_audio(true);
    sync.ApplySettings(settings);
    EXPECT_EQ(sync.FrameRate(), 60);
    ASSERT_EQ(sync.HighTone().size(), 800u);
    // Zero crossings: 880 Hz has 2 * 880 / 60 of them in one 60 Hz frame, 440 Hz half that.
    const auto crossings = [](const std::vector<double>& s) {
        int n = 0;
        for (size_t i = 1; i < s.size(); ++i) {
            n += (s[i - 1] < 0) != (s[i] < 0);
        }
        return n;
    };
    EXPECT_NEAR(crossings(sync.HighTone()), 29, 1);
    EXPECT_NEAR(crossings(sync.LowTone()), 14, 1);
    // Start at sample 0 with a raised-cosine fade-in over the first 160 samples; hold at 0.5.
    EXPECT_EQ(sync.HighTone()[0], 0.0);
    const double expected400 = std::sin(400 * 2 * M_PI * 880 / 48000) * 0.5;
    EXPECT_NEAR(sync.HighTone()[400], expected400, 1e-12);
    EXPECT_LT(std::fabs(sync.HighTone()[799]), 0.01);

    // Outputs at 59.94 and 50: 50 frames per second, 960 samples.
    settings.add_outputs()->set_frame_rate(59.94);
    settings.add_outputs()->set_frame_rate(50);
    sync.ApplySettings(settings);
    EXPECT_EQ(sync.FrameRate(), 50);
    EXPECT_EQ(sync.Silence().size(), 960u);
    // Audio off: every buffer silent.
    settings.set_enable_audio(false);
    sync.ApplySettings(settings);
    EXPECT_EQ(sync.HighTone(), sync.Silence());
}

// An output's rate comes from the host's workspace: one the pattern cannot use counts as a
// missing rate (a tiny one used to ask for gigabytes of samples, a huge one overflowed the
// scale's frame count); 1 and 1000 Hz are still taken.
TEST_F(VideoSyncTest, UnusableOutputRatesCountAsSixty) {
    struct Case {
        double rate;
        double taken;
        size_t samples;
    };
    const Case cases[] = {{std::nan(""), 60, 800}, {-25, 60, 800},   {0, 60, 800},
                          {0.5, 60, 800},          {1e-7, 60, 800},  {1e12, 60, 800},
                          {1, 1, 48000},           {1000, 1000, 48}, {1000.5, 60, 800}};
    tp::VideoSync sync(library.get());
    for (const Case& c : cases) {
        auto settings = SettingsFor(tp::VideoSync::MakeDefinition());
        settings.set_enable_audio(true);
        settings.add_outputs()->set_frame_rate(c.rate);
        sync.ApplySettings(settings);
        EXPECT_EQ(sync.FrameRate(), c.taken) << c.rate;
        EXPECT_EQ(sync.HighTone().size(), c.samples) << c.rate;
    }
}

TEST_F(VideoSyncTest, FlashFrameAndBurstChoiceFollowTheSecond) {
    auto settings = SettingsFor(tp::VideoSync::MakeDefinition());
    settings.set_enable_audio(true);
    tp::Composite composite(library.get());
    composite.ApplySettings(settings);
    ASSERT_TRUE(composite.CreateLayerTextures(0, nullptr, nullptr, 320, 180, 0));
    auto sync = std::dynamic_pointer_cast<tp::VideoSync>(composite.Pattern());
    ASSERT_NE(sync, nullptr);
    std::vector<float> got;
    const kx2d::FrameCallback sink = [&got](const float* samples, int32_t count, int32_t) {
        got.assign(samples, samples + count);
    };
    struct Step {
        double time;
        std::array<int, 3> flash;  // at the flash disc's centre
        float firstPeak;           // 880 (high), 440 (low) or 0 (silence)
    };
    const Step steps[] = {{10.0, {0xFF, 0x3A, 0x39}, 880}, {11.0, {0x6B, 0x9E, 0x60}, 440},
                          {11.5, {0, 0, 0}, 0}};
    for (const Step& step : steps) {
        composite.RenderLayer(step.time, 0, true, 0);
        const Frame frame = ReadLayer(composite, 320, 180);
        EXPECT_TRUE(Near(frame.At(310 / 6, 205 / 6), step.flash, 3)) << step.time;
        // The sound of the 60th of a second that begins at the step.
        composite.Update(step.time, 0, sink);
        composite.Update(step.time + 1.0 / 60, 0, sink);
        ASSERT_EQ(got.size(), 800u);
        const auto& reference = step.firstPeak == 880 ? sync->HighTone()
                                : step.firstPeak == 440 ? sync->LowTone()
                                                        : sync->Silence();
        EXPECT_FLOAT_EQ(got[400], float(reference[400])) << step.time;
    }
    // No sink: nothing happens.
    composite.Update(12.0, 0, kx2d::FrameCallback());
    composite.ReleaseLayer(0);
    EXPECT_EQ(tp::VideoSync::Timecode(3725.75, 60), "01:02:05;45");
    EXPECT_EQ(tp::VideoSync::Timecode(10.0, 60), "00:00:10;00");
}

// The engine asks for sound once per tick of its own clock, whatever the output's rate: each
// ask hands out the time since the last one, so a 60 Hz engine at a 50 Hz output gets 800
// samples a tick and every second's burst (960 samples) starts on the second, split across
// asks as they come. An ask for a time already served (the one after a draw) hands out nothing;
// the first ask, and one after a jump longer than a second, only set the place.
TEST_F(VideoSyncTest, SoundFollowsTheClockNotTheAsks) {
    tp::VideoSync sync(library.get());
    auto settings = SettingsFor(tp::VideoSync::MakeDefinition());
    settings.set_enable_audio(true);
    settings.add_outputs()->set_frame_rate(50);
    sync.ApplySettings(settings);
    std::vector<float> played;
    int asks = 0;
    const kx2d::FrameCallback sink = [&](const float* samples, int32_t count, int32_t channels) {
        EXPECT_EQ(channels, 1);
        played.insert(played.end(), samples, samples + count);
        ++asks;
    };
    const double start = 1004.5;
    sync.Update(start, 0, sink);  // sets the place
    EXPECT_EQ(asks, 0);
    for (int tick = 1; tick <= 120; ++tick) {
        sync.Update(start + tick / 60.0, 0, sink);
        sync.Update(start + (tick - 1) / 60.0, 0, sink);  // late, already served
    }
    ASSERT_EQ(played.size(), 96000u);  // two seconds, 800 samples a tick
    EXPECT_EQ(asks, 120);
    // Seconds 1005 (880 Hz) and 1006 (440 Hz) begin 0.5 s and 1.5 s in; nothing else sounds.
    for (size_t i = 0; i < played.size(); ++i) {
        const size_t inBurst = (i + 24000) % 48000;
        const bool high = i < 72000;
        const double expected =
            inBurst < 960 ? (high ? sync.HighTone() : sync.LowTone())[inBurst] : 0.0;
        ASSERT_FLOAT_EQ(played[i], float(expected)) << i;
    }
    // A jump of more than a second: no sound for the time jumped over.
    played.clear();
    sync.Update(start + 10.0, 0, sink);
    EXPECT_TRUE(played.empty());
    sync.Update(start + 10.0 + 1.0 / 60, 0, sink);
    EXPECT_EQ(played.size(), 800u);
    // No sink, or a time that is no tick (the ask with a new sink comes at 0): nothing.
    sync.Update(start + 11.0, 0, kx2d::FrameCallback());
    sync.Update(0.0, 0, sink);
    EXPECT_EQ(played.size(), 800u);
}

TEST(VideoSyncFont, MissingFontFailsTheLayer) {
    auto library = MakeLibrary("/nonexistent-fonts");
    tp::Composite composite(library.get());
    composite.ApplySettings(SettingsFor(tp::VideoSync::MakeDefinition()));
    EXPECT_FALSE(composite.CreateLayerTextures(0, nullptr, nullptr, 64, 36, 0));
}

// A family holding ".ttf" is the path of a font file, opened wherever it lies; anything else is
// a family name, and one that matches nothing draws the fallback.
TEST(TestPatternText, AFamilyWithTtfIsAFontFileOpenedByItsPath) {
    const std::string folder = FontsFolder();
    const std::string serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    if (folder.empty() || !std::filesystem::exists(serif)) {
        GTEST_SKIP() << "no Roboto-Regular.ttf or DejaVuSerif.ttf on this machine";
    }
    auto library = MakeLibrary(folder);
    const auto draw = [&](const std::string& family) {
        auto settings = SettingsFor(tp::Text::MakeDefinition());
        settings.mutable_pattern()->mutable_properties(1)->mutable_font_property()
            ->mutable_font()->set_family(family);
        return RenderFrame(library.get(), settings, 640, 360);
    };
    kx::data::Font font;
    font.set_family(serif);
    const auto opened = tp::Text::Resolve(library.get(), font);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->familyName(), "DejaVu Serif");

    const Frame unknown = draw("No Such Family");
    const Frame file = draw(serif);
    ASSERT_TRUE(unknown.Valid());
    ASSERT_TRUE(file.Valid());
    EXPECT_NE(file.rgba, unknown.rgba);  // the file's glyphs, not the fallback's
    // The halves stay: black left, white right.
    EXPECT_TRUE(Near(file.At(300, 358), {0, 0, 0}, 2, 255));
    EXPECT_TRUE(Near(file.At(340, 2), {255, 255, 255}, 2, 255));
    // The test is case-sensitive: ".TTF" is a family name, which matches nothing here; a missing
    // file falls back the same way.
    std::string upper = serif;
    upper.replace(upper.size() - 4, 4, ".TTF");
    EXPECT_EQ(draw(upper).rgba, unknown.rgba);
    EXPECT_EQ(draw("/nonexistent/DejaVuSerif.ttf").rgba, unknown.rgba);
}

TEST(TestPatternLogo, ProductLogoScaleAndChanges) {
    auto library = MakeLibrary();
    tp::LogoOverlay logo(library.get());
    logo.SetOutputSize(1920, 1080);
    auto settings = SettingsFor(tp::ColorBars::MakeDefinition());
    settings.set_logo_type(kx::data::LOGO_TYPE_QUORVANE);
    EXPECT_TRUE(logo.ApplySettings(settings));
    EXPECT_FALSE(logo.ApplySettings(settings));
    EXPECT_NEAR(logo.GetHeight(), 270, 0.5);  // a quarter of 1080: the square mark's height rules
    settings.set_logo_type(kx::data::LOGO_TYPE_NONE);
    EXPECT_TRUE(logo.ApplySettings(settings));
    // An unreadable user picture draws nothing.
    settings.set_logo_type(kx::data::LOGO_TYPE_USER);
    settings.set_logo_file("/nonexistent/logo.png");
    EXPECT_TRUE(logo.ApplySettings(settings));
    EXPECT_EQ(logo.GetWidth(), 0);
}

TEST(TestPatternLogo, BounceMovesAndRecolours) {
    auto library = MakeLibrary();
    tp::Composite composite(library.get());
    composite.ApplySettings(SettingsFor(tp::LogoBounce::MakeDefinition()));
    ASSERT_TRUE(composite.CreateLayerTextures(0, nullptr, nullptr, 1920, 1080, 0));
    auto bounce = std::dynamic_pointer_cast<tp::LogoBounce>(composite.Pattern());
    ASSERT_NE(bounce, nullptr);
    composite.RenderLayer(0.0, 0, true, 0);
    EXPECT_FLOAT_EQ(bounce->X(), 960);
    composite.RenderLayer(0.5, 0, true, 0);
    const float v = 763.675f / 10 + 0.5f * (763.675f / 2 - 763.675f / 10);
    EXPECT_NEAR(bounce->X(), 960 + 0.5f * v, 0.1);
    EXPECT_NEAR(bounce->Y(), 540 + 0.5f * v, 0.1);
    EXPECT_EQ(bounce->ColorIndex(), 0);
    // Bottom edge: from 540 + 135 (half the logo) to 1080 takes 405 / v seconds.
    composite.RenderLayer(2.0, 0, true, 0);
    EXPECT_EQ(bounce->ColorIndex(), 1);
    const Frame frame = ReadLayer(composite, 1920, 1080);
    EXPECT_TRUE(Near(frame.At(5, 5), {0, 0, 0}, 1, 255));
    composite.ReleaseLayer(0);
}

// Goldens of the composite patterns, compared with a tolerance; ZEL_UPDATE_GOLDENS=1 rewrites.
TEST(TestPatternGoldens, CompositePatternsMatchTheirPictures) {
    auto library = MakeLibrary();
    const std::pair<const char*, kx::data::TestPatternDefinition> cases[] = {
        {"blend_grid.png", tp::BlendGrid::MakeDefinition()},
        {"focus.png", tp::Focus::MakeDefinition()},
        {"radar.png", tp::Radar::MakeDefinition()}};
    for (const auto& [name, definition] : cases) {
        SCOPED_TRACE(name);
        auto settings = SettingsFor(definition, 1920, 1080);
        settings.set_logo_type(kx::data::LOGO_TYPE_QUORVANE);
        const Frame frame = RenderFrame(library.get(), settings, 192, 108, 0.3);
        ASSERT_TRUE(frame.Valid());
        const std::string path = std::string(ZEL_TESTPATTERN_DATA) + "/" + name;
        if (std::getenv("ZEL_UPDATE_GOLDENS") != nullptr) {
            const auto info = kxgfx::ImageInfo::Make(192, 108, kxgfx::ColorType::RGBA8888,
                                                     kxgfx::AlphaType::Unpremul);
            auto image = kxgfx::Image::MakeRasterCopy(kxgfx::Pixmap(info, frame.rgba.data(), 192 * 4));
            auto png = image->encodePng();
            std::ofstream(path, std::ios::binary)
                .write(static_cast<const char*>(png->data()), std::streamsize(png->size()));
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        auto golden = kxgfx::MakeImageFromEncoded(kxgfx::Data::MakeWithCopy(bytes.data(), bytes.size()));
        ASSERT_NE(golden, nullptr) << path;
        std::vector<uint8_t> want(192 * 108 * 4);
        const auto info = kxgfx::ImageInfo::Make(192, 108, kxgfx::ColorType::RGBA8888,
                                                 kxgfx::AlphaType::Unpremul);
        ASSERT_TRUE(golden->readPixels(info, want.data(), 192 * 4, 0, 0));
        int off = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            off += std::abs(int(want[i]) - int(frame.rgba[i])) > 24;
        }
        EXPECT_LT(off, int(want.size() / 100)) << "channels off by more than 24";
    }
}

}  // namespace
}  // namespace zel::testpatterns_test
