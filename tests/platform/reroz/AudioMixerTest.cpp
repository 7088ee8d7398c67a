#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/reroz/AudioMixer.h"
#include "platform/reroz/SoftwareEngine.h"
#include "platform/reroz/SyntheticDevices.h"
#include "support/media/MediaFixtures.h"

namespace reroz {
namespace {

constexpr int32_t kBlock = 480;  // 10 ms

// Source channel i feeds the listed buses at unit gain.
AudioChannels Channels(const std::vector<std::vector<int32_t>>& buses) {
    AudioChannels channels{};
    for (size_t i = 0; i < buses.size(); ++i) {
        channels[i].count = static_cast<int32_t>(buses[i].size());
        for (size_t k = 0; k < buses[i].size(); ++k) {
            channels[i].outputs[k] = buses[i][k];
        }
    }
    return channels;
}

// Bus b feeds device channel b.
AudioRoutingTable Diagonal(int32_t buses) {
    AudioRoutingTable table{};
    for (int32_t b = 0; b < buses; ++b) {
        table[size_t(b)].count = 1;
        table[size_t(b)].channels[0] = b;
    }
    return table;
}

// A constant signal of `value` on each of `channels` channels, `frames` long.
std::vector<float> Constant(float value, int32_t channels, int32_t frames) {
    return std::vector<float>(size_t(channels) * size_t(frames), value);
}

TEST(AudioMixerTest, SourcesReachDeviceChannelsThroughBusesAndRouting) {
    AudioMixer mixer;
    mixer.SetBusCount(4);
    // Bus 0 feeds channels 0 and 1; bus 1 feeds channel 1; buses 2 and 3 nothing.
    AudioRoutingTable table{};
    table[0].count = 2;
    table[0].channels[0] = 0;
    table[0].channels[1] = 1;
    table[1].count = 1;
    table[1].channels[0] = 1;
    mixer.SetRouting(kAudioMain, table, 4);
    mixer.SetSource(1, Channels({{0}, {1}, {2}}), 3, 1.0f);
    const std::vector<float> left(kBlock * 3, 0.0f);
    std::vector<float> samples = left;
    for (int32_t i = 0; i < kBlock; ++i) {
        samples[size_t(i) * 3] = 0.25f;      // channel 0 -> bus 0
        samples[size_t(i) * 3 + 1] = 0.5f;   // channel 1 -> bus 1
        samples[size_t(i) * 3 + 2] = 0.75f;  // channel 2 -> bus 2, routed nowhere
    }
    mixer.WriteSource(1, samples.data(), kBlock, 3);
    mixer.Mix(kBlock);
    EXPECT_NEAR(mixer.DeviceMeter(kAudioMain, 0).peakDb, 20 * std::log10(0.25), 0.01);
    EXPECT_NEAR(mixer.DeviceMeter(kAudioMain, 1).peakDb, 20 * std::log10(0.75), 0.01);
    EXPECT_EQ(mixer.DeviceMeter(kAudioMain, 2).peakDb, AudioMixer::kSilentDb);
    // The monitor has no routing: silent.
    EXPECT_EQ(mixer.DeviceMeter(kAudioMonitor, 0).peakDb, AudioMixer::kSilentDb);
    EXPECT_NEAR(mixer.SourceMeter(1, 2).peakDb, 20 * std::log10(0.75), 0.01);
}

TEST(AudioMixerTest, DeviceStagesAsATable) {
    struct Case {
        const char* name;
        double levelDb;
        bool mute;
        bool tone;
        double wantPeakDb;  // channel 0 of the main device, signal 0.5 on bus 0
    };
    const Case cases[] = {
        {"unity", 0.0, false, false, 20 * std::log10(0.5)},
        {"level -6 dB", -6.0, false, false, 20 * std::log10(0.5) - 6.0},
        {"off", -DBL_MAX, false, false, AudioMixer::kSilentDb},
        {"muted", 0.0, true, false, AudioMixer::kSilentDb},
        {"tone replaces the programme", 0.0, false, true, -20.0},
        {"mute wins over tone", 0.0, true, true, AudioMixer::kSilentDb},
        {"level applies to the tone", -10.0, false, true, -30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioMixer mixer;
        mixer.SetRouting(kAudioMain, Diagonal(16), 16);
        mixer.SetLevel(kAudioMain, c.levelDb);
        AudioChannelFlags mute{};
        AudioChannelFlags tone{};
        mute[0] = c.mute ? 1 : 0;
        tone[0] = c.tone ? 1 : 0;
        mixer.SetMute(kAudioMain, mute);
        mixer.SetTone(kAudioMain, tone);
        mixer.SetSource(7, Channels({{0}}), 1, 1.0f);
        const auto samples = Constant(0.5f, 1, kBlock);
        mixer.WriteSource(7, samples.data(), kBlock, 1);
        mixer.Mix(kBlock);
        EXPECT_NEAR(mixer.DeviceMeter(kAudioMain, 0).peakDb, c.wantPeakDb, 0.05);
    }
}

TEST(AudioMixerTest, DelayShiftsTheSinkByWholeSamples) {
    AudioMixer mixer;
    mixer.SetRouting(kAudioMain, Diagonal(1), 1);
    mixer.SetDelay(kAudioMain, 5.0);  // 240 samples
    mixer.SetSource(1, Channels({{0}}), 1, 1.0f);
    const auto samples = Constant(1.0f, 1, kBlock);
    mixer.WriteSource(1, samples.data(), kBlock, 1);
    mixer.Mix(kBlock);
    const std::vector<float> sink = mixer.SinkSamples(kAudioMain, 0, kBlock);
    ASSERT_EQ(sink.size(), size_t(kBlock));
    EXPECT_EQ(sink[239], 0.0f);
    EXPECT_EQ(sink[240], 1.0f);
    // Out-of-range delays are bounded, never a huge allocation.
    mixer.SetDelay(kAudioMain, 1e12);
    mixer.SetDelay(kAudioMain, std::nan(""));
    mixer.Mix(kBlock);
}

TEST(AudioMixerTest, BusCountAndIndexesAreBounded) {
    AudioMixer mixer;
    mixer.SetBusCount(20);
    EXPECT_EQ(mixer.BusCount(), 16);
    mixer.SetBusCount(-3);
    EXPECT_EQ(mixer.BusCount(), 0);
    mixer.SetBusCount(2);
    // Buses at or beyond the count, negative buses and channels past 15 are ignored.
    AudioRoutingTable table = Diagonal(16);
    table[0].count = 3;
    table[0].channels[1] = 99;
    table[0].channels[2] = -1;
    mixer.SetRouting(kAudioMain, table, 16);
    mixer.SetSource(1, Channels({{0, 5, -2, 70}, {1}, {2}}), 3, 1.0f);
    const auto samples = Constant(0.5f, 3, kBlock);
    mixer.WriteSource(1, samples.data(), kBlock, 3);
    mixer.Mix(kBlock);
    EXPECT_NEAR(mixer.DeviceMeter(kAudioMain, 0).peakDb, 20 * std::log10(0.5), 0.01);
    EXPECT_EQ(mixer.DeviceMeter(kAudioMain, 2).peakDb, AudioMixer::kSilentDb);
    EXPECT_EQ(mixer.DeviceMeter(kAudioMain, 5).peakDb, AudioMixer::kSilentDb);
    // Unknown devices and sources change nothing and read silent.
    mixer.SetLevel(7, 0.0);
    mixer.WriteSource(99, samples.data(), kBlock, 3);
    EXPECT_EQ(mixer.DeviceMeter(-1, 0).peakDb, AudioMixer::kSilentDb);
    EXPECT_EQ(mixer.SourceMeter(99, 0).peakDb, AudioMixer::kSilentDb);
}

TEST(AudioMixerTest, MixUntilMixesTheElapsedSamplesOnly) {
    AudioMixer mixer;
    mixer.MixUntil(1000.0, 1.0 / 60.0);
    EXPECT_EQ(mixer.MixedSamples(), 800);
    mixer.MixUntil(1000.01, 0.0);
    EXPECT_EQ(mixer.MixedSamples(), 1280);
    mixer.MixUntil(1000.0, 0.0);  // backwards: nothing
    mixer.MixUntil(1100.0, 0.0);  // a long gap mixes at most a second
    EXPECT_EQ(mixer.MixedSamples(), 1280 + 48000);
}

TEST(AudioMixerTest, QueuedSourceSamplesAreBoundedToASecond) {
    AudioMixer mixer;
    mixer.SetRouting(kAudioMain, Diagonal(1), 1);
    mixer.SetSource(1, Channels({{0}}), 1, 1.0f);
    const auto quiet = Constant(0.1f, 1, 48000);
    const auto loud = Constant(0.9f, 1, kBlock);
    mixer.WriteSource(1, quiet.data(), 48000, 1);
    mixer.WriteSource(1, loud.data(), kBlock, 1);  // the oldest block goes
    mixer.Mix(48000);
    const auto sink = mixer.SinkSamples(kAudioMain, 0, 1);
    EXPECT_FLOAT_EQ(sink[0], 0.9f);
}

// ---- The engine's sound, devices and inputs

TEST(SoftwareEngineAudioTest, FramesMixAndTheTestToneReadsOnTheMeters) {
    ssRenderCreateOptions options;
    options.options = "clock=manual;fps=50";
    SoftwareEngine engine(options);
    ASSERT_EQ(engine.Initialize(), 0);
    engine.SetAudioBusCount(16);
    AudioChannelFlags tone{};
    tone[3] = 1;
    engine.SetAudioTone(kAudioMonitor, tone);
    engine.RenderFrames(3);
    EXPECT_EQ(engine.Mixer().MixedSamples(), 3 * 960);
    EXPECT_NEAR(engine.Mixer().DeviceMeter(kAudioMonitor, 3).peakDb, -20.0, 0.05);
    EXPECT_NEAR(engine.Mixer().DeviceMeter(kAudioMonitor, 3).rmsDb, -23.01, 0.05);
    EXPECT_EQ(engine.Mixer().DeviceMeter(kAudioMain, 3).peakDb, AudioMixer::kSilentDb);
    engine.SetMainAudioDevice("VIRTUAL-1");
    EXPECT_EQ(engine.MainAudioDevice(), "VIRTUAL-1");
    engine.Shutdown();
}

struct StatusLog {
    std::mutex mutex;
    std::vector<AudioInputStatus> statuses;
    static void Record(void* owner, const AudioInputStatus& status) {
        auto* self = static_cast<StatusLog*>(owner);
        std::lock_guard lock(self->mutex);
        self->statuses.push_back(status);
    }
};

TEST(SoftwareEngineAudioTest, SyntheticToneInputPlaysAndReportsEveryTenthOfASecond) {
    ssRenderCreateOptions options;
    options.options = "clock=manual;fps=50;inputs=synthetic:tone,synthetic:bars,nonsense";
    SoftwareEngine engine(options);
    ASSERT_EQ(engine.Initialize(), 0);
    ASSERT_EQ(engine.GetInputCount(), 2);
    EXPECT_EQ(engine.GetInput(0)->uuid, SyntheticDevices::kToneInput);
    EXPECT_EQ(engine.GetInput(1)->modes.size(), 1u);
    EXPECT_FALSE(engine.GetInput(2).has_value());
    StatusLog log;
    engine.AddAudioInputStatusCallback(&StatusLog::Record, &log);
    EXPECT_FALSE(engine.OpenAudioInput(SyntheticDevices::kBarsInput, {}, 0));
    EXPECT_FALSE(engine.OpenAudioInput("hw:0", {}, 0));
    engine.SetAudioRouting(kAudioMain, Diagonal(16), 16);
    ASSERT_TRUE(engine.OpenAudioInput(SyntheticDevices::kToneInput, Channels({{0}, {1}}), 2));
    engine.RenderFrames(25);  // 0.5 s: reports at 0, 0.1, ... 0.4 (+ the first frame)
    engine.DrainCallbacks();
    EXPECT_NEAR(engine.Mixer().DeviceMeter(kAudioMain, 1).peakDb, -20.0, 0.05);
    {
        std::lock_guard lock(log.mutex);
        EXPECT_GE(log.statuses.size(), 5u);
        EXPECT_LE(log.statuses.size(), 6u);
        ASSERT_FALSE(log.statuses.empty());
        const AudioInputStatus& last = log.statuses.back();
        EXPECT_EQ(last.name, "Synthetic tone");
        ASSERT_EQ(last.channels.size(), 2u);
        EXPECT_NEAR(last.channels[0].first, -20.0, 0.05);
        EXPECT_EQ(last.channels[0].flag, 0);
    }
    engine.CloseAudioInput(SyntheticDevices::kToneInput);
    engine.RenderFrames(2);
    EXPECT_EQ(engine.Mixer().DeviceMeter(kAudioMain, 1).peakDb, AudioMixer::kSilentDb);
    engine.RemoveAudioInputStatusCallback(&log);
    engine.Shutdown();
}

TEST(SoftwareEngineAudioTest, DevicesClocksAndTimecode) {
    ssRenderCreateOptions options;
    options.options = "clock=manual;inputs=synthetic:timecode";
    SoftwareEngine engine(options);
    const auto outputs = engine.GetAudioDevices();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].name, "Null main");
    EXPECT_EQ(outputs[1].channelNames.size(), 16u);
    EXPECT_EQ(outputs[1].formats.front(), (AudioFormat{48000, 32, 1}));
    EXPECT_EQ(engine.GetNDIModeCount(), 0);
    EXPECT_FALSE(engine.GetSdiNdiAudioDevice(nullptr));

    const auto clocks = engine.GetClockSources();
    ASSERT_EQ(clocks.size(), 1u);
    EXPECT_EQ(clocks[0].name, "Internal");
    EXPECT_TRUE(clocks[0].active);
    engine.SetClockSource({"ext", "External", true, false, 0});
    const auto after = engine.GetClockSources();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_FALSE(after[0].active);
    EXPECT_EQ(after[1].uuid, "ext");

    int32_t flags = 0;
    double seconds = -1.0;
    EXPECT_FALSE(engine.ReadTimecode(&seconds, &flags));
    EXPECT_EQ(flags & 1, 1);  // stopped
    EXPECT_FALSE(engine.StartTimecode("hw:ltc", 0, 30.0, 0.0));
    EXPECT_FALSE(engine.StartTimecode(SyntheticDevices::kTimecodeInput, 0, 0.0, 0.0));
    ASSERT_TRUE(engine.StartTimecode(SyntheticDevices::kTimecodeInput, 0, 25.0, -990.0));
    engine.SetTime(1000.05);
    ssKXRender& any = engine;  // reached through the engine interface
    EXPECT_TRUE(any.ReadTimecode(&seconds, &flags));
    EXPECT_NEAR(seconds, 10.04, 1e-9);  // snapped to whole frames
    EXPECT_EQ(flags, 0);
    engine.StopTimecode();
    EXPECT_FALSE(any.ReadTimecode(&seconds, &flags));
    EXPECT_EQ(flags, 1);
}

struct ProgressLog {
    std::mutex mutex;
    std::vector<EngineMediaStatus> reports;
    static void Progress(int32_t, int32_t, uint64_t, void* context, const EngineMediaStatus& s) {
        auto* self = static_cast<ProgressLog*>(context);
        std::lock_guard lock(self->mutex);
        self->reports.push_back(s);
    }
};

TEST(SoftwareEngineAudioTest, MediaSoundFollowsItsChannelRoutingAndItsClock) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("zel-media-sound-" + std::to_string(::getpid()) + ".wav");
    std::string error;
    ASSERT_TRUE(zel::testing::MakeTone(path.string(), 1.0, &error)) << error;
    auto engine = SoftwareEngine::CreateManual(50.0);
    ASSERT_EQ(engine->Initialize(), 0);
    // Bus 2 feeds device channel 5 of the main output.
    AudioRoutingTable table{};
    table[2].count = 1;
    table[2].channels[0] = 5;
    engine->SetAudioRouting(kAudioMain, table, 16);

    _prerollAudioProps props;
    props.path = path.string();
    const Handle media = engine->PrerollAudio(props);
    ASSERT_NE(media, 0u);
    ProgressLog progress;
    engine->SetMediaCallbacks(media, 7, 0, &ProgressLog::Progress, nullptr, &progress);
    _triggerProps trigger;
    trigger.audioChannels = Channels({{2}});  // the file's one channel onto bus 2
    ASSERT_EQ(engine->TriggerObject(media, 7, 0, trigger, nullptr, {}), 0);
    engine->RenderFrames(5);
    // The file's sine is at -6 dBFS.
    EXPECT_NEAR(engine->Mixer().DeviceMeter(kAudioMain, 5).peakDb, -6.0, 0.3);
    EXPECT_EQ(engine->Mixer().DeviceMeter(kAudioMain, 4).peakDb, AudioMixer::kSilentDb);
    // The media's own meters reach its progress reports.
    engine->DrainCallbacks();
    {
        std::lock_guard lock(progress.mutex);
        ASSERT_FALSE(progress.reports.empty());
        EXPECT_NEAR(progress.reports.back().levelsA[0], -6.0, 0.3);
        EXPECT_NEAR(progress.reports.back().levelsB[0], -9.0, 0.3);
        EXPECT_EQ(progress.reports.back().levelsA[1], -100.0);
    }
    // The sound is the file's, not a tone of ours: a 1 kHz sine crosses zero every 24 samples.
    const std::vector<float> sink = engine->Mixer().SinkSamples(kAudioMain, 5, 480);
    int crossings = 0;
    for (size_t i = 1; i < sink.size(); ++i) {
        crossings += (sink[i - 1] < 0.0f) != (sink[i] < 0.0f) ? 1 : 0;
    }
    EXPECT_NEAR(crossings, 20, 2);

    // New channel routing for the layer: the file's channel now on bus 2 and bus 3 (channel 6).
    table[3].count = 1;
    table[3].channels[0] = 6;
    engine->SetAudioRouting(kAudioMain, table, 16);
    engine->SetAudioChannels(Channels({{2, 3}}), 1, 7, 0);
    engine->SetAudioChannels(Channels({{4}}), 1, 8, 0);  // another layer: not this media
    engine->RenderFrames(2);
    EXPECT_NEAR(engine->Mixer().DeviceMeter(kAudioMain, 5).peakDb, -6.0, 0.3);
    EXPECT_NEAR(engine->Mixer().DeviceMeter(kAudioMain, 6).peakDb, -6.0, 0.3);
    // Paused: silent.
    TransportCommand pause;
    pause.op = TransportOp::Pause;
    engine->Transport(7, -1, pause);
    engine->RenderFrames(2);
    EXPECT_EQ(engine->Mixer().DeviceMeter(kAudioMain, 5).peakDb, AudioMixer::kSilentDb);
    // Cleared: the source goes.
    engine->Clear(7, -1, 0.0, nullptr);
    engine->RenderFrames(2);
    EXPECT_FALSE(engine->Mixer().HasSource(media));
    engine->SetMediaCallbacks(media, 7, 0, nullptr, nullptr, nullptr);
    // The inspector previews without sound.
    const Handle inspected = engine->PrerollAudio(props);
    ASSERT_NE(inspected, 0u);
    ASSERT_EQ(engine->TriggerObject(inspected, kLayerIndexInspector, 0, trigger, nullptr, {}), 0);
    engine->RenderFrames(2);
    EXPECT_FALSE(engine->Mixer().HasSource(inspected));
    engine->ReleaseObject(media);
    engine->RenderFrames(1);
    engine->Shutdown();
    engine.reset();
    std::filesystem::remove(path);
}

// The loudest sample of a main-output channel over the last rendered frame (linear).
float LastFramePeak(SoftwareEngine& engine, int32_t channel, int32_t frames = 960) {
    float peak = 0.0f;
    for (const float v : engine.Mixer().SinkSamples(kAudioMain, channel, frames)) {
        peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

TEST(SoftwareEngineAudioTest, MediaSoundFadesInAndOutInRampsWithoutSteps) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("zel-media-fade-" + std::to_string(::getpid()) + ".wav");
    std::string error;
    ASSERT_TRUE(zel::testing::MakeTone(path.string(), 2.0, &error)) << error;
    ssRenderCreateOptions options;
    options.options = "clock=manual;fps=50";
    SoftwareEngine engine(options);
    ASSERT_EQ(engine.Initialize(), 0);
    engine.SetAudioRouting(kAudioMain, Diagonal(16), 16);
    // The file's own fades: in over 1 s, out over the last 0.5 s; the sine's peak is 0.5.
    _prerollAudioProps props;
    props.path = path.string();
    props.fadeIn = 1.0;
    props.fadeOut = 0.5;
    const Handle media = engine.PrerollAudio(props);
    ASSERT_NE(media, 0u);
    _triggerProps trigger;
    trigger.audioChannels = Channels({{0}});
    ASSERT_EQ(engine.TriggerObject(media, 7, 0, trigger, nullptr, {}), 0);
    engine.RenderFrames(26);  // 0.5 s played
    EXPECT_NEAR(LastFramePeak(engine, 0), 0.25f, 0.03f);
    engine.RenderFrames(25);  // 1 s: the first second is the whole fade-in
    {
        // The level climbs sample by sample: one sine period (48 samples) to the next never
        // jumps by a frame's worth of fade (0.01), as a gain set once per frame would.
        const std::vector<float> second = engine.Mixer().SinkSamples(kAudioMain, 0, 48000);
        std::vector<float> periods;
        for (size_t start = 0; start + 48 <= second.size(); start += 48) {
            float peak = 0.0f;
            for (size_t i = start; i < start + 48; ++i) {
                peak = std::max(peak, std::fabs(second[i]));
            }
            periods.push_back(peak);
        }
        ASSERT_GT(periods.size(), 900u);
        float largestStep = 0.0f;
        for (size_t i = 1; i < periods.size(); ++i) {
            largestStep = std::max(largestStep, std::fabs(periods[i] - periods[i - 1]));
        }
        EXPECT_LT(largestStep, 0.003f);
        EXPECT_LT(periods[2], 0.01f);
        EXPECT_GT(periods.back(), 0.45f);
    }
    engine.RenderFrames(10);  // 1.2 s: full level until the fade-out
    EXPECT_NEAR(LastFramePeak(engine, 0), 0.5f, 0.01f);

    // The transport's audio fade replaces the file's: no fade-in, out over the last second.
    TransportCommand fade;
    fade.op = TransportOp::AudioFade;
    fade.value = 0.0;
    fade.second = 1.0;
    engine.Transport(7, -1, fade);
    engine.RenderFrames(15);  // 1.5 s: half a second before the end
    EXPECT_NEAR(LastFramePeak(engine, 0), 0.25f, 0.03f);
    engine.RenderFrames(20);  // 1.9 s
    EXPECT_NEAR(LastFramePeak(engine, 0), 0.05f, 0.03f);
    engine.Clear(7, -1, 0.0, nullptr);
    engine.RenderFrames(1);
    engine.ReleaseObject(media);
    engine.Shutdown();
    std::filesystem::remove(path);
}

// A slide's media layer sounds on the buses its record routes it to while its slide is shown,
// as the same file does on an engine layer, and falls silent and goes when the slide goes.
TEST(SoftwareEngineAudioTest, SlideMediaLayersSoundOnTheirBusesWhileTheirSlideIsShown) {
    // A small video whose sound track is the 1 kHz tone.
    const auto path = std::filesystem::temp_directory_path() /
                      ("zel-slide-sound-" + std::to_string(::getpid()) + ".mkv");
    zel::testing::ClipFormat clip;
    clip.width = 64;
    clip.height = 36;
    clip.seconds = 3.0;
    clip.tone = true;
    std::string error;
    ASSERT_TRUE(zel::testing::MakeVideo(path.string(), clip, &error)) << error;
    ssRenderCreateOptions options;
    options.options = "clock=manual;fps=50";
    SoftwareEngine engine(options);
    ASSERT_EQ(engine.Initialize(), 0);
    engine.SetAudioRouting(kAudioMain, Diagonal(16), 16);
    const Handle slide = engine.CreateSlideObject(64, 36, 0);
    ASSERT_NE(slide, 0u);
    EngineMediaLayerRecord record;
    record.layer.rect = {0, 0, 64, 36};
    record.layer.pixelWidth = 64;
    record.layer.pixelHeight = 36;
    record.path = path.string();
    record.mediaRect = {0, 0, 64, 36};
    record.audioChannels = Channels({{3, 4}});  // the file's one channel onto buses 3 and 4
    const Handle layer = engine.CreateMediaLayer(slide, record, {});
    ASSERT_NE(layer, 0u);
    engine.RenderFrames(3);
    EXPECT_EQ(LastFramePeak(engine, 3), 0.0f) << "silent before its slide is shown";

    ASSERT_EQ(engine.TriggerSlide(slide, 2, 0, {0, 0, 0, 1}, nullptr, engine.GetTime()), 0);
    engine.RenderFrames(5);
    EXPECT_NEAR(LastFramePeak(engine, 3), 0.5f, 0.01f);
    EXPECT_NEAR(LastFramePeak(engine, 4), 0.5f, 0.01f);
    EXPECT_EQ(LastFramePeak(engine, 0), 0.0f) << "only on its own buses";
    EXPECT_TRUE(engine.Mixer().HasSource(layer));

    // The slide goes: its sound stops, and the layer's source goes with the layer.
    engine.Clear(2, -1, engine.GetTime(), nullptr);
    engine.RenderFrames(3);
    EXPECT_EQ(LastFramePeak(engine, 3), 0.0f);
    EXPECT_FALSE(engine.Mixer().HasSource(layer));
    EXPECT_EQ(engine.ObjectCount(), 0);
    engine.Shutdown();
    std::filesystem::remove(path);
}

// An engine on the manual clock at 50 frames a second (960-sample blocks) with these synthetic
// inputs, each bus on its own main channel.
std::unique_ptr<SoftwareEngine> FiftyHzEngine(const std::string& inputs) {
    ssRenderCreateOptions options;
    options.options = "clock=manual;fps=50;inputs=" + inputs;
    auto engine = std::make_unique<SoftwareEngine>(options);
    EXPECT_EQ(engine->Initialize(), 0);
    engine->SetAudioRouting(kAudioMain, Diagonal(16), 16);
    return engine;
}

// A tone file of 3 s in the temporary folder; the test removes it.
std::filesystem::path ToneFile(const std::string& name) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("zel-media-" + name + "-" + std::to_string(::getpid()) + ".wav");
    std::string error;
    EXPECT_TRUE(zel::testing::MakeTone(path.string(), 3.0, &error)) << error;
    return path;
}

TEST(SoftwareEngineAudioTest, AutoOffInputFallsSilentWhileItsForegroundMediaSounds) {
    const auto path = ToneFile("foreground");
    auto owner = FiftyHzEngine("synthetic:tone");
    SoftwareEngine& engine = *owner;
    // Two inputs of the tone device: auto off on channel 1, on on channel 2.
    const Handle autoOff = engine.OpenInput(SyntheticDevices::kToneInput, false);
    const Handle on = engine.OpenInput(SyntheticDevices::kToneInput, false);
    ASSERT_NE(autoOff, 0u);
    ASSERT_NE(on, 0u);
    engine.ApplyInputRouting(autoOff, Channels({{1}}), 1, 1.0, 2);
    engine.ApplyInputRouting(on, Channels({{2}}), 1, 1.0, 1);
    engine.StartInput(autoOff);
    engine.StartInput(on);

    _prerollAudioProps props;
    props.path = path.string();
    const Handle media = engine.PrerollAudio(props);
    ASSERT_NE(media, 0u);
    _triggerProps trigger;
    trigger.audioChannels = Channels({{0}});
    // As the bridge does for a foreground media with sound.
    engine.SetForegroundAudio(true);
    engine.SetMediaAudioMode(media, 1);
    engine.BindInputToMedia(autoOff, media);
    engine.BindInputToMedia(on, media);
    engine.RenderFrames(2);
    EXPECT_NEAR(LastFramePeak(engine, 1), 0.1f, 0.005f);  // the media does not sound yet
    ASSERT_EQ(engine.TriggerObject(media, 1, 0, trigger, nullptr, {}), 0);

    TransportCommand pause;
    pause.op = TransportOp::Pause;
    TransportCommand play;
    play.op = TransportOp::Play;
    // Each step, then whether the auto-off input sounds two frames later (the change ramps over
    // one frame). The media and the "on" input sound throughout, except while paused.
    struct Step {
        const char* what;
        std::function<void()> apply;
        bool inputSounds;
        bool mediaSounds;
    };
    const std::vector<Step> steps = {
        {"foreground media playing", [] {}, false, true},
        {"foreground state off", [&] { engine.SetForegroundAudio(false); }, true, true},
        {"foreground state on again", [&] { engine.SetForegroundAudio(true); }, false, true},
        {"media paused", [&] { engine.Transport(1, -1, pause); }, true, false},
        {"media playing again", [&] { engine.Transport(1, -1, play); }, false, true},
        {"media's mode back to 0", [&] { engine.SetMediaAudioMode(media, 0); }, true, true},
        {"mode 1 again", [&] { engine.SetMediaAudioMode(media, 1); }, false, true},
        {"binding released", [&] { engine.ReleaseInputMediaBinding(autoOff); }, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply();
        engine.RenderFrames(2);
        EXPECT_NEAR(LastFramePeak(engine, 1), step.inputSounds ? 0.1f : 0.0f, 0.005f);
        EXPECT_NEAR(LastFramePeak(engine, 2), 0.1f, 0.005f);
        EXPECT_NEAR(LastFramePeak(engine, 0), step.mediaSounds ? 0.5f : 0.0f, 0.01f);
    }
    // Falling silent is a ramp over one frame, not a cut.
    engine.BindInputToMedia(autoOff, media);
    engine.RenderFrames(1);
    const std::vector<float> ramp = engine.Mixer().SinkSamples(kAudioMain, 1, 960);
    EXPECT_NEAR(*std::max_element(ramp.begin(), ramp.begin() + 48), 0.1f, 0.005f);
    EXPECT_LT(*std::max_element(ramp.end() - 48, ramp.end()), 0.01f);
    const auto middle = ramp.begin() + 456;
    EXPECT_NEAR(*std::max_element(middle, middle + 48), 0.05f, 0.006f);

    engine.Clear(1, -1, 0.0, nullptr);
    engine.RenderFrames(2);
    EXPECT_NEAR(LastFramePeak(engine, 1), 0.1f, 0.005f);  // cleared: the input is back
    engine.CloseInput(autoOff);
    engine.CloseInput(on);
    engine.ReleaseObject(media);
    engine.Shutdown();
    std::filesystem::remove(path);
}

// The loudness of a channel's newest second, one value a millisecond (the tones are 1 kHz).
std::vector<float> Envelope(SoftwareEngine& engine, int32_t channel) {
    const std::vector<float> samples = engine.Mixer().SinkSamples(kAudioMain, channel, 48000);
    std::vector<float> out;
    for (size_t i = 0; i + 48 <= samples.size(); i += 48) {
        float peak = 0.0f;
        for (size_t k = i; k < i + 48; ++k) {
            peak = std::max(peak, std::fabs(samples[k]));
        }
        out.push_back(peak);
    }
    return out;
}

// Milliseconds from the first that left `from` (by more than 1 %) to the first that reached
// `to` (within 1 %), and the level halfway between them; -1 when the envelope never got there.
std::pair<int32_t, float> Ramp(const std::vector<float>& envelope, float from, float to) {
    int32_t start = -1;
    for (size_t i = 0; i < envelope.size(); ++i) {
        if (start < 0 && std::fabs(envelope[i] - from) > 0.001f) {
            start = int32_t(i);
        }
        if (start >= 0 && std::fabs(envelope[i] - to) < 0.001f) {
            return {int32_t(i) - start, envelope[size_t(start + (int32_t(i) - start) / 2)]};
        }
    }
    return {-1, 0.0f};
}

// An auto-off input given a transition time falls silent and comes back in straight ramps over
// that time, not within one block.
TEST(SoftwareEngineAudioTest, AutoOffInputFadesOverItsTransitionTime) {
    const auto path = ToneFile("transition");
    auto owner = FiftyHzEngine("synthetic:tone");
    SoftwareEngine& engine = *owner;
    const Handle autoOff = engine.OpenInput(SyntheticDevices::kToneInput, false);
    ASSERT_NE(autoOff, 0u);
    engine.SetInputTransitionTime(autoOff, 0.4);
    engine.ApplyInputRouting(autoOff, Channels({{1}}), 1, 1.0, 2);
    engine.StartInput(autoOff);
    engine.RenderFrames(50);
    EXPECT_NEAR(LastFramePeak(engine, 1), 0.1f, 0.005f);  // faded in, then steady

    _prerollAudioProps props;
    props.path = path.string();
    const Handle media = engine.PrerollAudio(props);
    ASSERT_NE(media, 0u);
    engine.SetForegroundAudio(true);
    engine.SetMediaAudioMode(media, 1);
    engine.BindInputToMedia(autoOff, media);
    _triggerProps trigger;
    trigger.audioChannels = Channels({{0}});
    ASSERT_EQ(engine.TriggerObject(media, 1, 0, trigger, nullptr, {}), 0);
    engine.RenderFrames(40);  // 0.8 s: the whole fade lies in the last second
    auto [falling, middle] = Ramp(Envelope(engine, 1), 0.1f, 0.0f);
    EXPECT_NEAR(falling, 400, 25);
    EXPECT_NEAR(middle, 0.05f, 0.007f);
    EXPECT_NEAR(LastFramePeak(engine, 0), 0.5f, 0.01f);  // the media sounds meanwhile

    TransportCommand pause;
    pause.op = TransportOp::Pause;
    engine.Transport(1, -1, pause);
    engine.RenderFrames(40);
    auto [rising, halfway] = Ramp(Envelope(engine, 1), 0.0f, 0.1f);
    EXPECT_NEAR(rising, 400, 25);
    EXPECT_NEAR(halfway, 0.05f, 0.007f);

    // Back to no transition time: the next switch is one block's ramp again.
    engine.SetInputTransitionTime(autoOff, 0.0);
    TransportCommand play;
    play.op = TransportOp::Play;
    engine.Transport(1, -1, play);
    engine.RenderFrames(2);
    EXPECT_LT(LastFramePeak(engine, 1), 0.005f);
    engine.CloseInput(autoOff);
    engine.Clear(1, -1, 0.0, nullptr);
    engine.RenderFrames(1);
    engine.ReleaseObject(media);
    engine.Shutdown();
    std::filesystem::remove(path);
}

// An auto-on input sounds while a live video of one of its linked video inputs is on a layer an
// output draws: not on a preview layer, not on a layer without composition, not once cleared.
TEST(SoftwareEngineAudioTest, AutoOnInputFollowsItsLinkedVideoInputShownAndHidden) {
    auto owner = FiftyHzEngine("synthetic:tone,synthetic:bars");
    SoftwareEngine& engine = *owner;
    engine.SetLayerComposition(1, {CompositionRecord{}}, 0.0);
    VideoInputDescription none;
    none.deviceId = "capture:none";
    VideoInputDescription bars;
    bars.deviceId = SyntheticDevices::kBarsInput;
    engine.BeginVideoInputChanges();
    engine.AddVideoInput(none, 0);
    engine.AddVideoInput(bars, 1);

    const Handle autoOn = engine.OpenInput(SyntheticDevices::kToneInput, false);
    ASSERT_NE(autoOn, 0u);
    engine.ApplyInputRouting(autoOn, Channels({{1}}), 1, 1.0, 3);
    engine.SetLinkedVideoInputs(autoOn, {1});
    engine.StartInput(autoOn);
    _prerollLiveVideoProps live;
    live.inputName = "useIndex";
    live.inputIndex = 1;
    const Handle video = engine.PrerollLiveVideo(live);
    ASSERT_NE(video, 0u);
    _triggerProps props;
    props.scaleMode = 3;

    const struct Step {
        const char* what;
        std::function<void()> apply;
        bool sounds;
    } steps[] = {
        {"prerolled, not shown", [] {}, false},
        {"on the inspector's preview",
         [&] { engine.TriggerObject(video, kLayerIndexInspector, 0, props, nullptr, {}); }, false},
        {"on a layer no output draws",
         [&] { engine.TriggerObject(video, 5, 0, props, nullptr, {}); }, false},
        {"shown on layer 1", [&] { engine.TriggerObject(video, 1, 0, props, nullptr, {}); }, true},
        {"linked to the other input", [&] { engine.SetLinkedVideoInputs(autoOn, {0}); }, false},
        {"linked to both",
         [&] {
             engine.SetLinkedVideoInputs(autoOn, {0, 1});
         },
         true},
        {"cleared from layer 1", [&] { engine.Clear(1, -1, 0.0, nullptr); }, false},
        {"shown again", [&] { engine.TriggerObject(video, 1, 0, props, nullptr, {}); }, true},
        {"links cleared", [&] { engine.ClearLinkedVideoInputs(autoOn); }, false},
        {"switched on", [&] { engine.ApplyInputRouting(autoOn, Channels({{1}}), 1, 1.0, 1); },
         true},
        {"auto on again, released while shown",
         [&] {
             engine.ApplyInputRouting(autoOn, Channels({{1}}), 1, 1.0, 3);
             engine.SetLinkedVideoInputs(autoOn, {1});
             engine.Clear(1, -1, 0.0, nullptr);
             engine.Clear(5, -1, 0.0, nullptr);
             engine.Clear(kLayerIndexInspector, -1, 0.0, nullptr);
             engine.ReleaseObject(video);
         },
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply();
        engine.RenderFrames(2);
        EXPECT_NEAR(LastFramePeak(engine, 1), step.sounds ? 0.1f : 0.0f, 0.005f);
    }
    engine.CloseInput(autoOn);
    engine.Shutdown();
}

struct VideoStatusLog {
    std::mutex mutex;
    std::vector<VideoInputStatus> statuses;
    static void Record(void* owner, const VideoInputStatus& status) {
        auto* self = static_cast<VideoStatusLog*>(owner);
        std::lock_guard lock(self->mutex);
        self->statuses.push_back(status);
    }
};

TEST(SoftwareEngineAudioTest, SyntheticBarsPlayAsALiveInputAndReportTheirStatus) {
    ssRenderCreateOptions options;
    options.options = "clock=manual;inputs=synthetic:bars";
    SoftwareEngine engine(options);
    ASSERT_EQ(engine.Initialize(), 0);
    VideoStatusLog log;
    engine.AddVideoInputStatusCallback(&VideoStatusLog::Record, &log);
    const auto device = [](const std::string& id) {
        _prerollLiveVideoProps props;
        props.deviceId = id;
        return props;
    };
    EXPECT_EQ(engine.PrerollLiveVideo(device("hw:capture-1")), 0u);
    EXPECT_EQ(engine.PrerollLiveVideo(device(SyntheticDevices::kToneInput)), 0u);
    const Handle bars = engine.PrerollLiveVideo(device(SyntheticDevices::kBarsInput));
    ASSERT_NE(bars, 0u);
    OutputRecord output;
    output.renderId = "VIRTUAL-1";
    output.mode = {140, 20, 60.0, 0, ""};
    engine.ConfigureOutputs({output});
    engine.StartOutputs();
    engine.SetLayerComposition(0, {CompositionRecord{}}, 0.0);
    _triggerProps props;
    props.scaleMode = 3;
    ASSERT_EQ(engine.TriggerObject(bars, 0, 0, props, nullptr, {}), 0);
    engine.RenderFrames(1);
    engine.DrainCallbacks();
    // The first bar white, the last blue.
    const auto first = engine.SamplePixel("VIRTUAL-1", 5, 10);
    const auto last = engine.SamplePixel("VIRTUAL-1", 135, 10);
    EXPECT_GE(first[0], 250);
    EXPECT_GE(first[2], 250);
    EXPECT_LE(last[0], 5);
    EXPECT_GE(last[2], 250);
    {
        std::lock_guard lock(log.mutex);
        ASSERT_EQ(log.statuses.size(), 1u);
        EXPECT_EQ(log.statuses[0].deviceId, SyntheticDevices::kBarsInput);
        EXPECT_EQ(log.statuses[0].value, 1);
    }
    engine.RemoveVideoInputStatusCallback(&log);
    engine.Shutdown();
}

// A pattern renderer that hands the engine a constant of 0.5 with every picture.
class SoundingRenderer final : public IExternalRenderer {
public:
    bool Init(int32_t, int32_t) override { return true; }
    const ExternalFrame* Render(double, int32_t) override {
        std::lock_guard lock(mutex_);
        if (callback_) {
            const std::vector<float> samples(800, 0.5f);  // 1/60 s
            callback_(samples.data(), int32_t(samples.size()), 1);
        }
        return nullptr;
    }
    void ReleaseResources() override {}
    void SetFrameCallback(FrameCallback callback) override {
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
    }

private:
    std::mutex mutex_;
    FrameCallback callback_;
};

TEST(SoftwareEngineAudioTest, ExternalRenderersSoundThroughTheirTriggerRouting) {
    auto engine = SoftwareEngine::CreateManual(60.0);
    ASSERT_EQ(engine->Initialize(), 0);
    engine->SetAudioRouting(kAudioMain, Diagonal(16), 16);
    const Handle pattern =
        engine->CreateExternalObject(std::make_unique<SoundingRenderer>(), 64, 36);
    ASSERT_NE(pattern, 0u);
    OutputRecord output;
    output.renderId = "VIRTUAL-1";
    output.mode = {64, 36, 60.0, 0, ""};
    engine->ConfigureOutputs({output});
    engine->StartOutputs();
    engine->SetLayerComposition(14, {CompositionRecord{}}, 0.0);
    _triggerProps props;
    props.audioChannels = Channels({{3}});
    ASSERT_EQ(engine->TriggerObject(pattern, 14, 0, props, nullptr, {}), 0);
    engine->RenderFrames(3);
    EXPECT_NEAR(engine->Mixer().DeviceMeter(kAudioMain, 3).peakDb, -6.02, 0.05);
    EXPECT_EQ(engine->Mixer().DeviceMeter(kAudioMain, 0).peakDb, AudioMixer::kSilentDb);
    engine->Clear(14, -1, 0.0, nullptr);
    engine->ReleaseObject(pattern);
    engine->RenderFrames(2);
    EXPECT_FALSE(engine->Mixer().HasSource(pattern));
    EXPECT_EQ(engine->Mixer().DeviceMeter(kAudioMain, 3).peakDb, AudioMixer::kSilentDb);
    engine->Shutdown();
}

}  // namespace
}  // namespace reroz
