/*
 * Checks how a digital audio setup of buses, devices, channel maps, solos, mutes, tones, levels
 * and delays turns into sound in the engine's mixer. The fixture starts a RenderEngineController
 * on a manually clocked SoftwareEngine, feeds a four-channel source one to one into buses 0 to 3,
 * and reads the devices' peak meters after a rendered frame. Setups reach the mixer either
 * directly through ApplyDigitalAudioSetup or through the workspace store, whose notifications must
 * be waited for before the effect is checked. The last test needs no engine: it passes the table
 * from BuildRouting on to BuildChannelFlags and compares the flags.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "core/rendering/DigitalAudioRouting.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/WorkspaceStore.h"
#include "digitalAudio.pb.h"
#include "platform/reroz/AudioMixer.h"
#include "platform/reroz/SoftwareEngine.h"

namespace rendering {
namespace {

using kx::data::DigitalAudio_Device;
using kx::data::DigitalAudio_Setup;
using reroz::AudioMixer;

constexpr double kSilent = AudioMixer::kSilentDb;
// What each bus carries: bus b a constant of kBusSignal[b].
constexpr float kBusSignal[] = {0.1f, 0.2f, 0.3f, 0.05f};

// Turns a linear amplitude into decibels, so 0.1 gives -20. The input must be above zero, since
// the logarithm of zero is minus infinity; expected silence is therefore written as kSilent.
double Db(double linear) {
    return 20.0 * std::log10(linear);
}

// Four channels: channel c is mapped to bus c, channel 3 to buses 0 and 3 as well.
void FourChannelDevice(DigitalAudio_Device* device, const char* renderId) {
    device->set_renderid(renderId);
    auto* routing = device->mutable_routing();
    for (int c = 0; c < 4; ++c) {
        // One channel record is added for each index, because the cases later reach them with
        // mutable_channels(i), which needs the entry to exist.
        routing->add_channels();
        // The map runs from a channel to the buses it hears, while the table from BuildRouting is
        // indexed by bus and lists channels.
        auto* map = routing->add_map();
        map->set_channel_index(uint32_t(c));
        if (c == 3) {
            map->add_mapped_indices(0);
        }
        map->add_mapped_indices(uint32_t(c));
    }
}

DigitalAudio_Setup FourBusSetup() {
    DigitalAudio_Setup setup;
    for (int b = 0; b < 4; ++b) {
        setup.add_buses()->set_name("Bus " + std::to_string(b + 1));
    }
    FourChannelDevice(setup.mutable_main_output_device(), "null:main");
    FourChannelDevice(setup.mutable_monitor_device(), "null:monitor");
    FourChannelDevice(setup.mutable_sdi_ndi_device(), "sdi");
    // With the monitor on the mains it follows the main device's routing, so most cases expect the
    // same levels on both and differ only where a flag or switch acts on the main device alone.
    setup.set_monitor_on_mains(true);
    return setup;
}

class DigitalAudioRoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is shared between tests, so it is emptied before the controller starts and
        // could pick up an earlier test's setup.
        zel_data::GetWorkspaceStore().ResetForTesting();
        engine = reroz::SoftwareEngine::CreateManual(50.0);
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        ASSERT_EQ(controller.Startup(&info, nullptr), 0);
        // A source whose channel b feeds bus b.
        reroz::AudioChannels channels{};
        for (int b = 0; b < 4; ++b) {
            channels[size_t(b)].count = 1;
            // The source's channel b goes to one bus, b, so a level read at a device channel tells
            // which buses reached it.
            channels[size_t(b)].outputs[0] = b;
        }
        engine->Mixer().SetSource(1, channels, 4, 1.0f);
    }
    void TearDown() override {
        // A test that has already shut the controller down sets stopped, which keeps this from
        // happening twice.
        if (!stopped) {
            controller.Shutdown();
        }
        // Notifications still under way are drained here, before the fixture's members are
        // destroyed.
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }

    // Plays one frame of the bus signals and answers device `device`'s four channel peaks.
    std::vector<double> Peaks(int32_t device) {
        // 48,000 samples a second divided by 50 frames gives 960, so this number has to change
        // together with the rate passed to CreateManual.
        constexpr int32_t kFrames = 960;  // one frame at 50 fps
        std::vector<float> samples(size_t(kFrames) * 4);
        for (size_t i = 0; i < samples.size(); ++i) {
            // Samples are interleaved: index 5 is channel 1 of the second sample frame and gets
            // 0.2. The signal is constant, so the peak equals the level itself.
            samples[i] = kBusSignal[i % 4];
        }
        engine->Mixer().WriteSource(1, samples.data(), kFrames, 4);
        // The clock is manual, so the written samples are mixed only when a frame is rendered; the
        // meters are read after that.
        engine->RenderFrames(1);
        std::vector<double> peaks;
        for (int c = 0; c < 4; ++c) {
            peaks.push_back(engine->Mixer().DeviceMeter(device, c).peakDb);
        }
        return peaks;
    }

    // Declared before the controller, so it is destroyed after it; the controller works on this
    // engine through the raw pointer in info.
    std::unique_ptr<reroz::SoftwareEngine> engine;
    ZelCoreInstanceCreateInfo info{};
    RenderEngineController controller;
    bool stopped = false;
};

TEST_F(DigitalAudioRoutingTest, RoutingCasesReadBackFromTheMeters) {
    // Channel 3 sums buses 0 and 3: 0.1 + 0.05 = 0.15, about -16.5 dB.
    const double plain[] = {Db(0.1), Db(0.2), Db(0.3), Db(0.15)};
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(DigitalAudio_Setup&);
        std::array<double, 4> main;
        std::array<double, 4> monitor;
    };
    const Case cases[] = {
        {"every bus to its channels; channel 3 hears buses 0 and 3",
         [](DigitalAudio_Setup&) {},
         {plain[0], plain[1], plain[2], plain[3]},
         {plain[0], plain[1], plain[2], plain[3]}},
        {"one bus soloed: the others route nothing",
         [](DigitalAudio_Setup& s) { s.mutable_buses(1)->set_solo(true); },
         {kSilent, Db(0.2), kSilent, kSilent},
         {kSilent, Db(0.2), kSilent, kSilent}},
        {"a muted bus routes nothing",
         [](DigitalAudio_Setup& s) { s.mutable_buses(2)->set_muted(true); },
         {plain[0], plain[1], kSilent, plain[3]},
         {plain[0], plain[1], kSilent, plain[3]}},
        {"a soloed muted bus keeps its sources and mutes its channels",
         [](DigitalAudio_Setup& s) {
             // The solo leaves bus 0 alone in the routing, so channel 3 gets 0.1 on the monitor
             // instead of 0.15. The mute then acts as a flag on channels 0 and 3 of the main
             // device, the two that bus 0 feeds.
             s.mutable_buses(0)->set_solo(true);
             s.mutable_buses(0)->set_muted(true);
         },
         {kSilent, kSilent, kSilent, kSilent},
         // With the monitor on the mains its flags are empty: bus 0 is heard.
         {Db(0.1), kSilent, kSilent, Db(0.1)}},
        {"a channel solo on the main device silences every bus there",
         [](DigitalAudio_Setup& s) {
             // The solo empties the routing itself, which the monitor shares, so both devices fall
             // silent, the soloed channel included.
             s.mutable_main_output_device()
                 ->mutable_routing()
                 ->mutable_channels(2)
                 ->set_solo_enable(true);
         },
         {kSilent, kSilent, kSilent, kSilent},
         {kSilent, kSilent, kSilent, kSilent}},
        {"a map entry naming a channel past the last is ignored",
         [](DigitalAudio_Setup& s) {
             // The device has channels 0 to 3, so index 4 is the first one out of range.
             auto* map = s.mutable_main_output_device()->mutable_routing()->add_map();
             map->set_channel_index(4);
             map->add_mapped_indices(1);
         },
         {plain[0], plain[1], plain[2], plain[3]},
         {plain[0], plain[1], plain[2], plain[3]}},
        {"a channel's own mute",
         [](DigitalAudio_Setup& s) {
             // Unlike a channel solo, this is a flag of the main device alone, so the monitor
             // still hears 0.2 on channel 1.
             s.mutable_main_output_device()
                 ->mutable_routing()
                 ->mutable_channels(1)
                 ->set_mute_enable(true);
         },
         {plain[0], kSilent, plain[2], plain[3]},
         {plain[0], plain[1], plain[2], plain[3]}},
        {"a test-tone bus puts the tone on its channels",
         [](DigitalAudio_Setup& s) { s.mutable_buses(3)->set_test_tone(true); },
         {plain[0], plain[1], plain[2], -20.0},
         {plain[0], plain[1], plain[2], plain[3]}},
        {"the main output switched off; the monitor on the mains still hears",
         [](DigitalAudio_Setup& s) { s.set_disable_main_output_device(true); },
         {kSilent, kSilent, kSilent, kSilent},
         {plain[0], plain[1], plain[2], plain[3]}},
        {"the master level",
         [](DigitalAudio_Setup& s) {
             s.mutable_main_output_device()->mutable_routing()->mutable_master_channel()->set_level(
                 -6.0);
         },
         {plain[0] - 6, plain[1] - 6, plain[2] - 6, plain[3] - 6},
         {plain[0] - 6, plain[1] - 6, plain[2] - 6, plain[3] - 6}},
        {"a monitor of its own: its routing, solo only by buses",
         [](DigitalAudio_Setup& s) {
             s.set_monitor_on_mains(false);
             // This solo silences the main device as before, but no longer touches the monitor,
             // which now has its own routing.
             s.mutable_main_output_device()
                 ->mutable_routing()
                 ->mutable_channels(0)
                 ->set_solo_enable(true);
             auto* map = s.mutable_monitor_device()->mutable_routing()->mutable_map(2);
             // Without the clearing, channel 2 would hear bus 2 as well and read 0.2 + 0.3 = 0.5.
             map->clear_mapped_indices();
             map->add_mapped_indices(1);  // channel 2 now hears bus 1
         },
         {kSilent, kSilent, kSilent, kSilent},
         {plain[0], Db(0.2), Db(0.2), plain[3]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a fresh setup, but the controller and engine live on through the loop,
        // so applying a setup must also undo what the previous case left behind.
        DigitalAudio_Setup setup = FourBusSetup();
        c.change(setup);
        controller.Inputs().ApplyDigitalAudioSetup(setup);
        const std::vector<double> main = Peaks(reroz::kAudioMain);
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_NEAR(main[size_t(ch)], c.main[size_t(ch)], 0.05) << "main channel " << ch;
            // The frame rendered by Peaks filled the monitor's meters too, so no second frame is
            // played.
            EXPECT_NEAR(engine->Mixer().DeviceMeter(reroz::kAudioMonitor, ch).peakDb,
                        c.monitor[size_t(ch)], 0.05)
                << "monitor channel " << ch;
        }
    }
}

TEST_F(DigitalAudioRoutingTest, TwentyBusesCountTheSixteenThatAreRouted) {
    DigitalAudio_Setup setup = FourBusSetup();
    // Adds buses 4 to 19, making twenty in the setup; the counts below stop at sixteen.
    for (int b = 4; b < 20; ++b) {
        setup.add_buses();
    }
    // Channel 2 also mapped to bus 17: beyond the routed buses, so ignored.
    setup.mutable_main_output_device()->mutable_routing()->mutable_map(2)->add_mapped_indices(17);
    controller.Inputs().ApplyDigitalAudioSetup(setup);
    EXPECT_EQ(controller.Inputs().BusCount(), 16);
    EXPECT_EQ(engine->Mixer().BusCount(), 16);
    const reroz::AudioRoutingTable table = BuildRouting(setup, setup.main_output_device(), false);
    EXPECT_EQ(table[0].count, 2);  // channels 0 and 3
    // Bus 15 is the last routed one, and no channel maps to it.
    EXPECT_EQ(table[15].count, 0);
    const std::vector<double> main = Peaks(reroz::kAudioMain);
    EXPECT_NEAR(main[2], Db(0.3), 0.05);
}

TEST_F(DigitalAudioRoutingTest, SdiNdiDeviceFollowsItsSwitch) {
    engine->SimulateSdiNdiAudio(true);
    DigitalAudio_Setup setup = FourBusSetup();
    // The delay is set on channel 0 yet checked on channel 1 below: it holds for the whole device.
    setup.mutable_sdi_ndi_device()->mutable_routing()->mutable_channels(0)->set_audio_delay(5.0);
    setup.set_enable_sdi_ndi_device(true);
    controller.Inputs().ApplyDigitalAudioSetup(setup);
    Peaks(reroz::kAudioMain);
    // The first 5 ms of the first block are the delay line's silence.
    const std::vector<float> sink = engine->Mixer().SinkSamples(reroz::kAudioSdiNdi, 1, 960);
    // At 48 samples a millisecond, 5 ms is 240 samples: indices 0 to 239 are silent and bus 1's
    // 0.2 starts at 240.
    EXPECT_EQ(sink[239], 0.0f);
    EXPECT_FLOAT_EQ(sink[240], 0.2f);
    setup.set_enable_sdi_ndi_device(false);
    controller.Inputs().ApplyDigitalAudioSetup(setup);
    Peaks(reroz::kAudioMain);  // the delay line still plays out its last 5 ms
    Peaks(reroz::kAudioMain);
    EXPECT_EQ(engine->Mixer().DeviceMeter(reroz::kAudioSdiNdi, 1).peakDb, kSilent);
}

TEST_F(DigitalAudioRoutingTest, StoreChangesApplyTheSetupAndTheDevicesAreChosen) {
    DigitalAudio_Setup setup = FourBusSetup();
    setup.mutable_buses(1)->set_solo(true);
    setup.mutable_main_output_device()->set_renderid("VIRTUAL-1");
    zel_data::GetWorkspaceStore().DigitalAudioSetup().Set(setup);
    // The store's change reaches the controller through a notification, so the checks have to wait
    // for it.
    zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    EXPECT_EQ(engine->MainAudioDevice(), "VIRTUAL-1");
    EXPECT_EQ(engine->MonitorAudioDevice(), "VIRTUAL-1");  // monitor on the mains
    const std::vector<double> main = Peaks(reroz::kAudioMain);
    EXPECT_EQ(main[0], kSilent);
    EXPECT_NEAR(main[1], Db(0.2), 0.05);
    // After shutdown the store no longer reaches the controller.
    controller.Shutdown();
    stopped = true;
    // Two buses are left in the setup; had the change still arrived, the mixer's count would drop
    // from 4 to 2.
    setup.mutable_buses()->RemoveLast();
    setup.mutable_buses()->RemoveLast();
    zel_data::GetWorkspaceStore().DigitalAudioSetup().Set(setup);
    zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    EXPECT_EQ(engine->Mixer().BusCount(), 4);
}

TEST(DigitalAudioRoutingRecords, FlagArraysFollowBusesThatListTheChannel) {
    DigitalAudio_Setup setup = FourBusSetup();
    setup.mutable_buses(0)->set_solo(true);
    setup.mutable_buses(0)->set_muted(true);
    setup.mutable_buses(0)->set_test_tone(true);
    setup.mutable_main_output_device()->mutable_routing()->mutable_channels(1)->set_tone_enable(
        true);
    const auto& main = setup.main_output_device();
    // The solo leaves only bus 0 in the table, with channels 0 and 3, and the flags are built from
    // that table.
    const reroz::AudioRoutingTable table = BuildRouting(setup, main, true);
    const AudioChannelFlagArrays flags = BuildChannelFlags(setup, main, table);
    const reroz::AudioChannelFlags mute{1, 0, 0, 1};
    // Channels 0 and 3 get the tone from bus 0, channel 1 from its own switch.
    const reroz::AudioChannelFlags tone{1, 1, 0, 1};
    EXPECT_EQ(flags.mute, mute);
    EXPECT_EQ(flags.tone, tone);
    EXPECT_EQ(DeviceDelay(DigitalAudio_Device{}), 0.0);
    EXPECT_EQ(kAudioLevelOff, -DBL_MAX);
}

}  // namespace
}  // namespace rendering
