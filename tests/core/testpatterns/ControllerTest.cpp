// The preview controller against a fake screen list, and a pattern shown on a software-engine
// output read back through the engine's hooks.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "PatternTestUtil.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/rendering/IClientImage.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/ISlide.h"
#include "core/rendering/KX2DController.h"
#include "core/testpatterns/RenderTestPattern.h"
#include "core/testpatterns/TestPatternController.h"
#include "core/testpatterns/renderers/TestPatterns.h"
#include "core/triggering/ClientChannel.h"
#include "kx2d/KX2D.h"
#include "platform/reroz/SoftwareEngine.h"

namespace zel::testpatterns_test {
namespace {

namespace tp = kx2d::renderer::test_pattern;

// Stands in for the render factory with a list of screens that a test can change. The screen
// count, GetScreenAt and the engine time give useful answers; the other methods return null,
// false, zero or -1, or do nothing.
class FakeScreens final : public rendering::IRenderFactory {
public:
    std::vector<rendering::ZelScreenInfo> screens;
    // Counts calls of GetScreenCount, which lets a test tell whether the controller went through
    // the screens again. Atomic because previews run on several threads in one test.
    std::atomic<int> listed{0};

    std::unique_ptr<rendering::IClientImage> CreateClientImage(int32_t, int32_t, int32_t,
                                                               const ZelUUID&) override {
        return nullptr;
    }
    std::unique_ptr<rendering::IMedia> CreateMedia(const kx::data::Media&, uint32_t,
                                                   bool) override {
        return nullptr;
    }
    std::shared_ptr<rendering::ISlide> CreateSlide(const kx::data::Slide&, uint32_t,
                                                   const ZelUUID&, const std::string&) override {
        return nullptr;
    }
    std::shared_ptr<rendering::ISlide> CreateSecondarySlide(
        const std::shared_ptr<rendering::ISlide>&, uint32_t, const ZelUUID&,
        const std::string&) override {
        return nullptr;
    }
    std::unique_ptr<rendering::ITestPattern> CreateTestPattern(
        const ZelUUID&, const kx::data::TestPatternRenderSettings&) override {
        return nullptr;
    }
    int32_t GetScreenCount() override {
        ++listed;
        return int32_t(screens.size());
    }
    int32_t GetStageScreenCount() override { return 0; }
    // Leaves out untouched when it returns false. With the two screens of the fixture, indexes 0
    // and 1 succeed and 2 fails.
    bool GetScreenAt(int32_t index, rendering::ZelScreenInfo* out) override {
        if (out == nullptr || index < 0 || index >= int32_t(screens.size())) {
            return false;
        }
        *out = screens[size_t(index)];
        return true;
    }
    bool FindScreen(const ZelUUID&, const std::string&, rendering::ZelScreenInfo*) override {
        return false;
    }
    bool DescribeScreen(const kx::data::QuorvaneScreen&, rendering::ZelScreenInfo*) override {
        return false;
    }
    void FindClearGroup(kx::data::ClearGroupsDocument_ClearGroup*, const ZelUUID&,
                        const std::string&) override {}
    int32_t StartOutputRecording(const kx::data::RecordRequest&, int32_t*,
                                 rendering::IURLResolver*, const StartStopCallable&) override {
        return -1;
    }
    void StopOutputRecording(const StartStopCallable&) override {}
    bool IsRecording() override { return false; }
    // A fixed time, so nothing drawn from it changes between runs.
    double GetEngineTime() override { return 2.0; }
};

// The id lands in the top byte of the UUID's first field: 2 becomes 0x02000000, which as text is
// the "02000000-..." that the selection test looks for. The kind is 1 for an audience screen and 2
// for a stage screen.
rendering::ZelScreenInfo Screen(uint8_t id, const char* name, int32_t kind) {
    rendering::ZelScreenInfo info;
    info.uuid.data1 = uint32_t(id) << 24;
    info.name = name;
    info.width = 1920;
    info.height = 1080;
    info.kind = kind;
    return info;
}

// Sets up a real pattern controller and slide renderer around the fake screen list. They find each
// other through the process-wide InterfaceRegistry, so the registry is cleared before and after
// each test to keep one test's objects out of the next.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        InterfaceRegistry::Instance().ClearForTesting();
        factory = std::make_shared<FakeScreens>();
        factory->screens = {Screen(1, "Audience", 1), Screen(2, "Stage", 2)};
        // The factory and the renderer are both registered before the pattern controller starts,
        // so it can find them from its first call on.
        InterfaceRegistry::Instance().Set<rendering::IRenderFactory>(factory);
        kx2d::LibraryConfig config;
        config.fontsFolder = FontsFolder();
        config.testPatterns = tp::LibraryFunctions();
        kx2d = std::make_shared<rendering::KX2DController>(
            config, [](const kx2d::LibraryConfig& c) -> std::unique_ptr<kx2d::IKX2D> {
                // System font folders are switched off, which leaves the folder set in the config
                // as the one named source of fonts.
                kx2d::LibraryOptions options;
                options.useSystemFontFolders = false;
                return kx2d::CreateLibraryInternal(c, options);
            });
        ASSERT_EQ(kx2d->Startup(nullptr, nullptr), 0);
        InterfaceRegistry::Instance().Set<rendering::KX2DController>(kx2d);
        controller = std::make_shared<TestPatternController>();
        ASSERT_EQ(controller->Startup(nullptr, nullptr), 0);
        state.mutable_pattern()->CopyFrom(tp::ColorBars::MakeDefinition());
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an ASSERT in SetUp failed, so either pointer may
        // still be null here. The pattern controller stops first because it draws with the
        // renderer. One test has already shut it down by now, so a second Shutdown has to be
        // harmless.
        if (controller) {
            controller->Shutdown();
        }
        if (kx2d) {
            kx2d->Shutdown();
        }
        InterfaceRegistry::Instance().ClearForTesting();
    }

    std::shared_ptr<FakeScreens> factory;
    std::shared_ptr<rendering::KX2DController> kx2d;
    std::shared_ptr<TestPatternController> controller;
    kx::data::TestPatternState state;
};

// The callback gets every listed screen, with a flag for whether the location selects it, so a
// screen that is not selected shows up as false and is not skipped. A specific screen whose id is
// empty or is no UUID makes the call return false before the callback runs, hence the empty lists.
TEST_F(ControllerTest, ScreenSelectionByDisplayLocation) {
    struct Case {
        kx::data::TestPatternState::DisplayLocation location;
        std::string screenId;
        bool result;
        std::vector<bool> matched;
    };
    const std::string stageId = "02000000-0000-0000-0000-000000000000";
    const Case cases[] = {
        {kx::data::TestPatternState::DISPLAY_LOCATION_ALL_SCREENS, "", true, {true, true}},
        {kx::data::TestPatternState::DISPLAY_LOCATION_AUDIENCE_SCREENS, "", true, {true, false}},
        {kx::data::TestPatternState::DISPLAY_LOCATION_STAGE_SCREENS, "", true, {false, true}},
        {kx::data::TestPatternState::DISPLAY_LOCATION_SPECIFIC_SCREEN, stageId, true, {false, true}},
        {kx::data::TestPatternState::DISPLAY_LOCATION_SPECIFIC_SCREEN, "", false, {}},
        {kx::data::TestPatternState::DISPLAY_LOCATION_SPECIFIC_SCREEN, "nonsense", false, {}},
    };
    for (const Case& c : cases) {
        // The state is shared by all rows, so the location and the id are both written each time,
        // or a row would inherit the id of the one before.
        state.set_display_location(c.location);
        state.mutable_specific_screen()->set_string(c.screenId);
        std::vector<bool> seen;
        const bool result = controller->ForEachTargetScreen(
            state, [&](const kx::data::TestPatternRenderSettings& settings,
                       const rendering::ZelScreenInfo&, bool matched) {
                EXPECT_EQ(settings.pattern().uuid().string(), tp::kColorBarsGuid);
                seen.push_back(matched);
                return true;
            });
        EXPECT_EQ(result, c.result) << c.location << " " << c.screenId;
        EXPECT_EQ(seen, c.matched) << c.location << " " << c.screenId;
    }
    EXPECT_FALSE(controller->ForEachTargetScreen(state, {}));
    // A user logo that cannot be resolved falls back to the product logo.
    TestPatternController withChannel(std::make_unique<ClientChannel>(ZelClientContext{}));
    state.set_display_location(kx::data::TestPatternState::DISPLAY_LOCATION_ALL_SCREENS);
    state.set_logo_type(kx::data::LOGO_TYPE_USER);
    withChannel.ForEachTargetScreen(state, [](const kx::data::TestPatternRenderSettings& s,
                                              const rendering::ZelScreenInfo&, bool) {
        EXPECT_EQ(s.logo_type(), kx::data::LOGO_TYPE_QUORVANE);
        EXPECT_TRUE(s.logo_file().empty());
        return false;
    });
    // With no screens listed even "all screens" has no target, and the call returns false.
    factory->screens.clear();
    EXPECT_FALSE(controller->ForEachTargetScreen(
        state, [](const auto&, const auto&, bool) { return true; }));
}

// Follows one preview through a series of changes. PreviewBuilds tells a rebuild from an update in
// place, and the fake's listing count tells whether the settings were worked out again.
TEST_F(ControllerTest, PreviewDrawsLetterboxedAndRebuildsOnlyOnChange) {
    // Filled with 0xAB so that an alpha of 0 in the margin proves the preview wrote transparent
    // pixels there and did not just leave the buffer alone.
    std::vector<uint8_t> pixels(size_t(160) * 160 * 4, 0xAB);
    ASSERT_EQ(controller->RenderPreview(state, pixels.data(), 160, 160), 0);
    EXPECT_EQ(controller->PreviewBuilds(), 1);
    // 1920 x 1080 into 160 x 160: 90 rows of pattern centred, transparent above and below.
    EXPECT_EQ(pixels[(size_t(10) * 160 + 80) * 4 + 3], 0);
    // The pattern covers rows 35 to 124, since (160 - 90) / 2 is 35, so row 40 lies inside it and
    // row 10 above it.
    const uint8_t* bar = &pixels[(size_t(40) * 160 + 5) * 4];  // BGRA of the first grey bar
    EXPECT_NEAR(bar[0], 102, 2);
    EXPECT_NEAR(bar[2], 102, 2);
    EXPECT_EQ(bar[3], 255);

    // Taken after the first preview; an unchanged count later means the screens were not listed
    // again.
    const int listed = factory->listed.load();
    state.set_identify_screens(true);  // alone never counts as a change
    ASSERT_EQ(controller->RenderPreview(state, pixels.data(), 160, 160), 0);
    EXPECT_EQ(factory->listed.load(), listed);
    EXPECT_EQ(controller->PreviewBuilds(), 1);

    state.mutable_pattern()->CopyFrom(tp::Color::MakeDefinition());  // state change: settings only
    ASSERT_EQ(controller->RenderPreview(state, pixels.data(), 160, 160), 0);
    EXPECT_EQ(controller->PreviewBuilds(), 1);
    EXPECT_EQ(pixels[(size_t(80) * 160 + 80) * 4 + 0], 255);  // blue in BGRA

    // A new size does need a rebuild, so the count goes from 1 to 2.
    std::vector<uint8_t> bigger(size_t(320) * 180 * 4);
    ASSERT_EQ(controller->RenderPreview(state, bigger.data(), 320, 180), 0);
    EXPECT_EQ(controller->PreviewBuilds(), 2);

    // Results for the failure cases.
    EXPECT_EQ(controller->RenderPreview(state, nullptr, 160, 160), ZEL_RESULT_INVALID_ARGUMENT);
    // No screen id has been set in this test, so the specific screen cannot be found, and the
    // preview reports that as -4.
    state.set_display_location(kx::data::TestPatternState::DISPLAY_LOCATION_SPECIFIC_SCREEN);
    EXPECT_EQ(controller->RenderPreview(state, pixels.data(), 160, 160), -4);
}

// Four threads ask for 20 previews in all while a fifth shuts the controller down. The moment of
// the shutdown is left to chance, so each preview may either succeed or report the shutdown, and
// any other result counts as a failure.
TEST_F(ControllerTest, OverlappingPreviewsAndShutdownAreSerialised) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Widths 64 to 67 differ by thread, so overlapping calls compete for previews of
            // different sizes. The t is captured by value because the loop goes on changing it.
            std::vector<uint8_t> pixels(size_t(64 + t) * 36 * 4);
            // A copy for each thread, so no two calls work on the same message.
            kx::data::TestPatternState local = state;
            for (int i = 0; i < 5; ++i) {
                const ZelResult result =
                    controller->RenderPreview(local, pixels.data(), 64 + t, 36);
                failures += result != 0 && result != ZEL_RESULT_SHUTTING_DOWN;
            }
        });
    }
    threads.emplace_back([&] { controller->Shutdown(); });
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // After the joins the shutdown has certainly happened, so one answer is left.
    std::vector<uint8_t> pixels(64 * 36 * 4);
    EXPECT_EQ(controller->RenderPreview(state, pixels.data(), 64, 36), ZEL_RESULT_SHUTTING_DOWN);
    // The answer has to stay the same with the registry empty, so a late preview must not depend
    // on finding its services.
    InterfaceRegistry::Instance().ClearForTesting();
    EXPECT_EQ(controller->RenderPreview(state, pixels.data(), 64, 36), ZEL_RESULT_SHUTTING_DOWN);
}

// Walks a pattern through its life: Init takes the screen and settings, Preroll makes the engine
// object, Trigger puts it on a layer, and UpdateSettings changes it while it shows. The engine is
// declared before the patterns because they hold a plain pointer to it and must be destroyed
// first.
TEST(RenderTestPattern, ShowsOnASoftwareEngineOutput) {
    auto engine = reroz::SoftwareEngine::CreateManual(60.0);
    ASSERT_EQ(engine->Initialize(), 0);
    reroz::OutputRecord output;
    output.renderId = "VIRTUAL-1";
    // A tenth of 1920 x 1080 each way, so the sample at 137, 30 stands for 1370, 300 in the design
    // space.
    output.mode.width = 192;
    output.mode.height = 108;
    engine->ConfigureOutputs({output});
    constexpr int kLayer = 3;
    engine->SetLayerComposition(kLayer, {reroz::CompositionRecord{}}, 0.0);
    std::shared_ptr<kx2d::IKX2DInternal> library = MakeLibrary();

    // The function holds its own reference to the library, so the library lives at least as long
    // as the pattern can ask for it.
    rendering::TestPattern pattern(engine.get(), [library] { return library; });
    auto settings = SettingsFor(tp::ColorBars::MakeDefinition());
    pattern.Init(Screen(1, "Audience", 1), settings, 80);
    EXPECT_EQ(pattern.GetObjectIndex(), -1);
    // 80 channels were asked for and 64 are given, numbered 0 to 63.
    EXPECT_EQ(pattern.AudioChannels().size(), 64u);
    EXPECT_EQ(pattern.AudioChannels().back(), 63);
    pattern.Preroll();
    ASSERT_NE(pattern.EngineObject(), 0u);
    ASSERT_TRUE(pattern.Trigger(0, kLayer, 0.0));
    EXPECT_EQ(pattern.GetObjectIndex(), 0);
    engine->RenderFrames(4);
    // The colour bars at output scale: bar 6 (red) and the blue bar of the second row.
    const auto red = engine->SamplePixel("VIRTUAL-1", 137, 30);
    // SamplePixel puts red first, unlike the preview buffer, where blue comes first.
    EXPECT_NEAR(red[0], 191, 3);
    EXPECT_NEAR(red[1], 0, 3);
    const auto blue = engine->SamplePixel("VIRTUAL-1", 180, 67);
    EXPECT_NEAR(blue[2], 255, 3);

    // New settings show in place from a later frame.
    pattern.UpdateSettings(SettingsFor(tp::Grayscale::MakeDefinition()));
    engine->RenderFrames(4);
    EXPECT_GT(engine->SamplePixel("VIRTUAL-1", 2, 5)[0], 240);
    engine->Clear(kLayer, -1, 0.0, nullptr);
    engine->RenderFrames(2);

    // A pattern whose preroll found no library has nothing to trigger.
    rendering::TestPattern empty(engine.get(), [] { return nullptr; });
    empty.Init(Screen(1, "Audience", 1), settings, 0);
    empty.Preroll();
    // Init was given 0 channels, so the list is empty.
    EXPECT_TRUE(empty.AudioChannels().empty());
    EXPECT_FALSE(empty.Trigger(1, kLayer, 0.0));
    engine->Shutdown();
}

}  // namespace
}  // namespace zel::testpatterns_test
