// Input monitoring through the controller on a software engine with a synthetic tone input: the
// audio input list opens the tone as a stream, monitoring opens and closes a second one, and the
// mixer's meters hear them while they sound.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HostErrorCapture.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/WorkspaceStore.h"
#include "input.pb.h"
#include "platform/reroz/AudioMixer.h"
#include "platform/reroz/SoftwareEngine.h"
#include "platform/reroz/SyntheticDevices.h"
#include "zelCore.pb.h"

namespace rendering {
namespace {

constexpr const char* kTone = "synthetic:tone";

std::string MonitoredUuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", 900 + n);
    return text;
}

// An input from `device` with two channels on buses 0 and 1, on or off.
kx::data::AudioInput ToneInput(int n, const std::string& device, bool on) {
    kx::data::AudioInput input;
    input.mutable_uuid()->set_string(MonitoredUuid(n));
    input.mutable_audio_device()->set_renderid(device);
    auto* routing = input.mutable_audio_device()->mutable_routing();
    for (int channel = 0; channel < 2; ++channel) {
        auto* map = routing->add_map();
        map->set_channel_index(channel);
        map->add_mapped_indices(channel);
        routing->add_channels();
    }
    if (on) {
        input.mutable_behavior_mode()->mutable_on();
    }
    return input;
}

class InputMonitoringTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        reroz::ssRenderCreateOptions options;
        options.options = "clock=manual;inputs=synthetic:tone,synthetic:bars";
        engine = std::make_unique<reroz::SoftwareEngine>(options);
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        controller = std::make_unique<RenderEngineController>();
        ASSERT_EQ(controller->Startup(&info, nullptr), 0);
    }
    void TearDown() override {
        controller->Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }
    ZelResult Update(const std::vector<kx::data::AudioInput>& inputs) {
        kx::data::AudioInputSettings settings;
        for (const auto& input : inputs) {
            *settings.add_inputs() = input;
        }
        const std::string bytes = settings.SerializeAsString();
        return controller->Inputs().UpdateAudioInputs(
            reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
    }
    // What the main device's first channel played over the last block (bus 0 feeds it).
    double Heard() {
        reroz::AudioRoutingTable table{};
        table[0].count = 1;
        table[0].channels[0] = 0;
        engine->SetAudioRouting(reroz::kAudioMain, table, 16);
        engine->Advance(0.05);
        return engine->Mixer().DeviceMeter(reroz::kAudioMain, 0).peakDb;
    }
    size_t Streams(bool monitoring) {
        size_t count = 0;
        for (const auto& stream : engine->InputStreams()) {
            count += stream.monitoring == monitoring ? 1 : 0;
        }
        return count;
    }

    test::HostErrorCapture errors;
    ZelCoreInstanceCreateInfo info{};
    std::unique_ptr<reroz::SoftwareEngine> engine;
    std::unique_ptr<RenderEngineController> controller;
};

TEST_F(InputMonitoringTest, MonitoringOpensAndClosesAStreamOfTheInput) {
    // Off: the input is open and silent.
    ASSERT_EQ(Update({ToneInput(1, kTone, false)}), 0);
    ASSERT_EQ(Streams(false), 1u);
    EXPECT_LT(Heard(), -90.0);

    // Monitoring adds a stream of its own, started and heard although the input is off; twice
    // changes nothing.
    EXPECT_EQ(controller->Inputs().StartMonitoringAudioInput(0), 0);
    EXPECT_EQ(controller->Inputs().StartMonitoringAudioInput(0), 0);
    ASSERT_EQ(Streams(true), 1u);
    EXPECT_NEAR(Heard(), -20.0, 1.0);
    EXPECT_EQ(controller->Inputs().StopMonitoringAudioInput(0), 0);
    EXPECT_EQ(Streams(true), 0u);
    EXPECT_EQ(Streams(false), 1u);
    EXPECT_LT(Heard(), -90.0);

    // On: the tone sounds at its -20 dBFS.
    ASSERT_EQ(Update({ToneInput(1, kTone, true)}), 0);
    EXPECT_NEAR(Heard(), -20.0, 1.0);

    // Indexes outside the list fail; an input the engine cannot open fails to monitor.
    EXPECT_EQ(controller->Inputs().StartMonitoringAudioInput(3), ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(controller->Inputs().StopMonitoringAudioInput(-1), ZEL_RESULT_INVALID_ARGUMENT);
    ASSERT_EQ(Update({ToneInput(1, kTone, true), ToneInput(2, "hw:nothing", true)}), 0);
    EXPECT_EQ(controller->Inputs().StartMonitoringAudioInput(1), ZEL_RESULT_INVALID_ARGUMENT);

    // Gone from the list: its streams close.
    ASSERT_EQ(Update({}), 0);
    EXPECT_TRUE(engine->InputStreams().empty());
}

TEST_F(InputMonitoringTest, VideoInputSoundIsMonitoredFromItsAudioDevice) {
    kx::data::VideoInput video;
    video.mutable_uuid()->set_string(MonitoredUuid(5));
    video.mutable_video_input_device()->set_unique_id("synthetic:bars");
    video.set_audio_type(kx::data::VideoInput::AUDIO_DEVICE_TYPE_ALTERNATE);
    video.mutable_audio_device()->set_renderid(kTone);
    auto* routing = video.mutable_audio_device()->mutable_routing();
    auto* map = routing->add_map();
    map->set_channel_index(0);
    map->add_mapped_indices(0);
    routing->add_channels();
    zel_data::GetWorkspaceStore().VideoInputs().Set({video});
    zel_data::GetWorkspaceStore().WaitForPendingNotifications();

    EXPECT_LT(Heard(), -90.0);
    EXPECT_EQ(controller->Inputs().StartMonitoringVideoInputAudio(0), 0);
    ASSERT_EQ(Streams(true), 1u);
    EXPECT_NEAR(Heard(), -20.0, 1.0);
    EXPECT_EQ(controller->Inputs().StopMonitoringVideoInputAudio(0), 0);
    EXPECT_TRUE(engine->InputStreams().empty());
    EXPECT_LT(Heard(), -90.0);
    EXPECT_EQ(controller->Inputs().StartMonitoringVideoInputAudio(1), ZEL_RESULT_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace rendering
