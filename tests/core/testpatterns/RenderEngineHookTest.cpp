// Test patterns made, shown and cleared through the render engine controller, on an output of a
// manual-clock software engine handed in by the host.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PatternTestUtil.h"
#include "common/Uuid.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/testpatterns/RenderTestPattern.h"
#include "digitalAudio.pb.h"
#include "platform/reroz/AudioMixer.h"
#include "platform/reroz/SoftwareEngine.h"
#include "screens.pb.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace zel::testpatterns_test {
namespace {

namespace tp = kx2d::renderer::test_pattern;

std::string UuidText(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

ZelUUID UuidOf(int n) {
    ZelUUID out{};
    zel::ParseUUIDString(UuidText(n), &out);
    return out;
}

// An audience screen of 192 x 108 on one output of the same size.
kx::data::QuorvaneScreen AudienceScreen(int n, const std::string& renderId) {
    kx::data::QuorvaneScreen q;
    q.set_name("Screen " + std::to_string(n));
    q.mutable_uuid()->set_string(UuidText(n));
    q.set_screen_type(kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    auto* s = q.mutable_arrangement_single()->add_screens();
    s->mutable_bounds()->mutable_size()->set_width(192);
    s->mutable_bounds()->mutable_size()->set_height(108);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* d = s->mutable_output_display();
    d->set_name(renderId);
    d->set_render_id(renderId);
    d->set_type(kx::data::OutputDisplay_Type_TYPE_SCREEN);
    d->mutable_mode()->set_width(192);
    d->mutable_mode()->set_height(108);
    d->mutable_mode()->set_refresh_rate(60);
    return q;
}

class RenderEngineHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        engine = reroz::SoftwareEngine::CreateManual(60.0);
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        library = MakeLibrary();
        controller = std::make_unique<rendering::RenderEngineController>();
        controller->Slides().SetTestPatternMaker(
            rendering::TestPattern::MakerFor([this] { return library; }));
        ASSERT_EQ(controller->Startup(&info, nullptr), 0);
        kx::data::QuorvaneWorkspace workspace;
        *workspace.add_zel_screens() = AudienceScreen(1, "VIRTUAL-1");
        ASSERT_TRUE(controller->ApplyWorkspace(workspace));
        engine->RenderFrames(1);
    }
    void TearDown() override {
        if (controller) {
            controller->Shutdown();
        }
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }

    std::unique_ptr<rendering::ITestPattern> Make(const kx::data::TestPatternDefinition& def) {
        return controller->CreateTestPattern(UuidOf(1), SettingsFor(def));
    }
    bool Trigger(rendering::ITestPattern& pattern, rendering::ITestPattern* previous) {
        controller->RenderLock().LockRender(0.0);
        const bool ok = controller->TriggerTestPattern(pattern, previous);
        controller->RenderLock().UnlockRender();
        engine->Advance(0.1);
        return ok;
    }
    void Clear(rendering::ITestPattern* pattern) {
        controller->RenderLock().LockRender(0.0);
        controller->ClearTestPattern(pattern);
        controller->RenderLock().UnlockRender();
        engine->Advance(0.1);
    }
    std::array<uint8_t, 4> At(int x, int y) { return engine->SamplePixel("VIRTUAL-1", x, y); }
    // Bar 6 of the colour bars (red) at output scale.
    bool ShowsColourBars() {
        const auto red = At(137, 30);
        const auto blue = At(180, 67);
        return std::abs(red[0] - 191) <= 3 && red[1] <= 3 && blue[2] >= 252;
    }

    ZelCoreInstanceCreateInfo info{};
    std::unique_ptr<reroz::SoftwareEngine> engine;
    std::shared_ptr<kx2d::IKX2DInternal> library;
    std::unique_ptr<rendering::RenderEngineController> controller;
};

TEST_F(RenderEngineHookTest, ShowsReplacesAndClearsOnTheScreensLayer) {
    // Only a screen of the workspace, found by its UUID, gets a pattern.
    EXPECT_EQ(
        controller->CreateTestPattern(UuidOf(7), SettingsFor(tp::ColorBars::MakeDefinition())),
        nullptr);

    auto bars = Make(tp::ColorBars::MakeDefinition());
    ASSERT_NE(bars, nullptr);
    auto* shown = dynamic_cast<rendering::TestPattern*>(bars.get());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetScreenName(), "Screen 1");
    EXPECT_EQ(shown->GetScreenInfo().width, 192);
    // Its sound has a channel per routed bus of the digital audio setup.
    EXPECT_EQ(shown->AudioChannels().size(), 16u);
    {
        kx::data::DigitalAudio_Setup setup;
        for (int i = 0; i < 3; ++i) {
            setup.add_buses();
        }
        controller->Inputs().ApplyDigitalAudioSetup(setup);
        auto three = Make(tp::ColorBars::MakeDefinition());
        ASSERT_NE(three, nullptr);
        EXPECT_EQ(dynamic_cast<rendering::TestPattern&>(*three).AudioChannels().size(), 3u);
    }
    // Clearing a pattern never triggered does nothing.
    Clear(bars.get());
    bars->Preroll();
    ASSERT_TRUE(Trigger(*bars, nullptr));
    EXPECT_EQ(shown->GetObjectIndex(), 0);
    EXPECT_TRUE(ShowsColourBars());

    // A replacing pattern takes the replaced one's object index.
    auto grey = Make(tp::Grayscale::MakeDefinition());
    ASSERT_NE(grey, nullptr);
    grey->Preroll();
    ASSERT_TRUE(Trigger(*grey, bars.get()));
    EXPECT_EQ(dynamic_cast<rendering::TestPattern&>(*grey).GetObjectIndex(), 0);
    EXPECT_FALSE(ShowsColourBars());
    EXPECT_GT(At(2, 5)[0], 240);

    Clear(grey.get());
    EXPECT_EQ(At(2, 5)[0], 0);
    EXPECT_EQ(At(137, 30)[0], 0);
}

TEST_F(RenderEngineHookTest, PatternSoundGoesToTheRoutedBuses) {
    // The digital-audio setup routes the buses; the pattern's channel list follows their count.
    for (int32_t buses : {16, 4, 0}) {
        controller->Inputs().SetBusCount(buses);
        auto bars = Make(tp::ColorBars::MakeDefinition());
        ASSERT_NE(bars, nullptr);
        const std::vector<int32_t> channels =
            dynamic_cast<rendering::TestPattern&>(*bars).AudioChannels();
        ASSERT_EQ(channels.size(), size_t(buses)) << buses;
        for (int32_t i = 0; i < buses; ++i) {
            EXPECT_EQ(channels[size_t(i)], i);
        }
    }
}

// Sign changes of the samples louder than a tenth of the peak: two per period of the burst.
int SignChanges(const std::vector<float>& samples, float peak) {
    int changes = 0;
    float last = 0.0f;
    for (float s : samples) {
        if (std::abs(s) < peak * 0.1f) {
            continue;
        }
        changes += (last < 0.0f) != (s < 0.0f) && last != 0.0f ? 1 : 0;
        last = s;
    }
    return changes;
}

// The sync pattern's tone burst, as the main device plays it: heard on each channel whose bus
// the pattern's channel list names, and nowhere else.
TEST_F(RenderEngineHookTest, SyncPatternBurstIsHeardOnTheRoutedBuses) {
    if (FontsFolder().empty()) {
        GTEST_SKIP() << "no Roboto-Regular.ttf for the sync pattern";
    }
    // Three buses; the main device's channel c hears bus c (channel 3 names a bus that is not
    // there).
    kx::data::DigitalAudio_Setup setup;
    for (int b = 0; b < 3; ++b) {
        setup.add_buses()->set_name("Bus " + std::to_string(b + 1));
    }
    auto* main = setup.mutable_main_output_device();
    main->set_renderid("null:main");
    for (uint32_t c = 0; c < 4; ++c) {
        main->mutable_routing()->add_channels();
        auto* map = main->mutable_routing()->add_map();
        map->set_channel_index(c);
        map->add_mapped_indices(c);
    }
    controller->Inputs().ApplyDigitalAudioSetup(setup);

    auto settings = SettingsFor(tp::VideoSync::MakeDefinition());
    settings.set_enable_audio(true);
    auto sync = controller->CreateTestPattern(UuidOf(1), settings);
    ASSERT_NE(sync, nullptr);
    sync->Preroll();
    ASSERT_TRUE(Trigger(*sync, nullptr));
    // A second that is a multiple of 5 begins with the 880 Hz burst, the next with the 440 Hz one.
    const double five = std::ceil(engine->GetTime() / 5.0) * 5.0 + 5.0;
    for (const auto& [second, frequency] : {std::pair{five, 880.0}, {five + 1.0, 440.0}}) {
        const double from = second - 0.1;
        engine->SetTime(from);
        // The pattern draws, and hands out its sound, on its own thread: frames go on until the
        // burst was mixed (or most of the second went by).
        auto played = [&](int32_t c) {
            return engine->Mixer().SinkSamples(reroz::kAudioMain, c,
                                               int32_t((engine->GetTime() - from) * 48000.0));
        };
        auto loudest = [](const std::vector<float>& samples) {
            float peak = 0.0f;
            for (float s : samples) {
                peak = std::max(peak, std::abs(s));
            }
            return peak;
        };
        while (engine->GetTime() < second + 0.8 &&
               (engine->GetTime() < second + 0.1 || loudest(played(0)) < 0.45f)) {
            engine->RenderFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        engine->RenderFrames(2);  // the other channels of the last block
        for (int32_t c = 0; c < 4; ++c) {
            const std::vector<float> samples = played(c);
            const float peak = loudest(samples);
            if (c == 3) {
                EXPECT_EQ(peak, 0.0f) << "channel 3 hears no bus of the pattern";
                continue;
            }
            // Held at half level; one burst of 800 samples (one frame at 60 Hz) in the window.
            EXPECT_NEAR(peak, 0.5f, 0.02f) << second << " channel " << c;
            const double periods = SignChanges(samples, peak) / 2.0;
            EXPECT_NEAR(periods, frequency * 800.0 / 48000.0, 2.0) << second << " channel " << c;
        }
    }
}

TEST_F(RenderEngineHookTest, TriggerAfterAFailedPrerollLeavesTheLayerAlone) {
    auto bars = Make(tp::ColorBars::MakeDefinition());
    bars->Preroll();
    ASSERT_TRUE(Trigger(*bars, nullptr));
    ASSERT_TRUE(ShowsColourBars());

    // No library at preroll: nothing reaches the engine, the shown pattern stays.
    library.reset();
    auto failed = Make(tp::Grayscale::MakeDefinition());
    ASSERT_NE(failed, nullptr);
    failed->Preroll();
    const size_t commands = engine->CommandLog().size();
    EXPECT_FALSE(Trigger(*failed, bars.get()));
    EXPECT_EQ(engine->CommandLog().size(), commands);
    EXPECT_EQ(dynamic_cast<rendering::TestPattern&>(*failed).GetObjectIndex(), -1);
    EXPECT_TRUE(ShowsColourBars());
    Clear(failed.get());
    EXPECT_TRUE(ShowsColourBars());
}

TEST_F(RenderEngineHookTest, ScreenGoneOrNoMakerOrNoEngine) {
    auto bars = Make(tp::ColorBars::MakeDefinition());
    bars->Preroll();
    ASSERT_TRUE(Trigger(*bars, nullptr));

    // The screen leaves the workspace: neither trigger nor clear reach the engine.
    kx::data::QuorvaneWorkspace other;
    *other.add_zel_screens() = AudienceScreen(2, "VIRTUAL-1");
    ASSERT_TRUE(controller->ApplyWorkspace(other));
    const size_t commands = engine->CommandLog().size();
    EXPECT_FALSE(Trigger(*bars, nullptr));
    Clear(bars.get());
    EXPECT_EQ(engine->CommandLog().size(), commands);

    rendering::RenderEngineController bare;  // no maker installed, never started
    EXPECT_EQ(bare.CreateTestPattern(UuidOf(2), SettingsFor(tp::ColorBars::MakeDefinition())),
              nullptr);
    EXPECT_FALSE(bare.TriggerTestPattern(*bars, nullptr));
    bare.ClearTestPattern(bars.get());
    bare.ClearTestPattern(nullptr);
}

// The trigger side may hold its patterns after the bridge stopped and the engine went away.
TEST_F(RenderEngineHookTest, TeardownWithAPatternShown) {
    auto bars = Make(tp::ColorBars::MakeDefinition());
    bars->Preroll();
    ASSERT_TRUE(Trigger(*bars, nullptr));
    ASSERT_TRUE(ShowsColourBars());
    library.reset();  // the composite keeps what it draws with for as long as the engine does

    controller->Shutdown();
    EXPECT_FALSE(engine->IsRunning());
    controller.reset();
    engine.reset();
    bars->UpdateSettings(SettingsFor(tp::Grayscale::MakeDefinition()));
    bars.reset();
}

}  // namespace
}  // namespace zel::testpatterns_test
