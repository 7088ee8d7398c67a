// Recording a 1080p output at 30 pictures per second to an MP4 file with the software H.264
// encoder: process CPU per recorded picture (rendering, conversion, encoding and writing), and
// the wall time. Arguments: 0 the same engine without the recording, 1 the recording without
// sound, 2 the recording with a stereo test tone routed from two mixer buses (AAC track).
// Compare the CPU figure with 33.3 ms: above it the machine cannot record live.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "platform/reroz/AudioMixer.h"
#include "platform/reroz/SoftwareEngine.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

void NoReport(void*, int32_t, const reroz::_streamStatus&) {}

void BM_Record1080p30ToDisk(benchmark::State& state) {
    if (avcodec_find_encoder_by_name("libx264") == nullptr ||
        (state.range(0) == 2 && avcodec_find_encoder(AV_CODEC_ID_AAC) == nullptr)) {
        state.SkipWithError("FFmpeg has no H.264 or AAC encoder");
        return;
    }
    reroz::ssRenderCreateOptions options;
    options.options = "clock=manual;fps=30";
    reroz::SoftwareEngine engine(options);
    engine.Initialize();
    reroz::OutputRecord output;
    output.renderId = "OUT";
    output.name = "OUT";
    output.screenUuid = "7d4c2a10-0000-4000-8000-000000000001";
    output.mode.width = 1920;
    output.mode.height = 1080;
    engine.ConfigureOutputs({output});
    engine.SetLayerComposition(2, {reroz::CompositionRecord{}}, 0.0);
    // A picture that changes every frame, so the encoder has work: alternating slides.
    const reroz::Handle slides[2] = {engine.CreateSlideObject(1920, 1080, 0),
                                     engine.CreateSlideObject(1920, 1080, 0)};
    for (int i = 0; i < 2; ++i) {
        engine.LockSurface(slides[i], 0, 0, 1920, 1080, true, false,
                           [i](int32_t w, int32_t h, uint8_t* pixels) {
                               for (int32_t y = 0; y < h; ++y) {
                                   for (int32_t x = 0; x < w; ++x) {
                                       uint8_t* p = pixels + (size_t(y) * size_t(w) + x) * 4;
                                       p[0] = uint8_t(x * (i + 1));
                                       p[1] = uint8_t(y * (2 - i));
                                       p[2] = uint8_t((x + y) / 8);
                                       p[3] = 255;
                                   }
                               }
                           });
    }
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("zel-recording-bench-" + std::to_string(::getpid()) + ".mp4"))
                                 .string();
    reroz::ssEncoderSettings settings;
    settings.codec = 12;
    settings.frameRate = 30.0;
    settings.videoBitrate = 8000000;
    settings.bufferSize = 10400000;
    settings.maxRate = 12000000;
    settings.keyframeInterval = 60;
    settings.destinations[0] = {reroz::kRecordMp4File, path, "", ""};
    settings.destinationCount = 1;
    reroz::EngineScreenInfo screen;
    screen.uuid = output.screenUuid;
    if (state.range(0) == 2) {
        // A tone on buses 0 and 1, recorded as a stereo track.
        reroz::AudioChannels tone{};
        for (int32_t c = 0; c < 2; ++c) {
            tone[size_t(c)].count = 1;
            tone[size_t(c)].outputs[0] = c;
            settings.audioRouting[size_t(c)].count = 1;
            settings.audioRouting[size_t(c)].channels[0] = c;
        }
        engine.Mixer().SetSource(1, tone, 2, 1.0f);
        engine.Mixer().SetToneSource(1, 2, reroz::AudioMixer::kToneAmplitude);
    }
    // Argument 0 renders the same frames without a recording: the difference is the
    // recording's own cost.
    const bool record = state.range(0) != 0;
    const int32_t id = record ? engine.StartRecording(screen, settings, nullptr, &NoReport) : -1;
    engine.BeginRecording(id);
    int64_t frames = 0;
    int32_t object = 0;
    for (auto _ : state) {
        engine.TriggerSlide(slides[frames % 2], 2, object++ % 2, {0, 0, 0, 1}, nullptr, 0.0);
        engine.RenderFrames(1);
        ++frames;
    }
    engine.StopRecording(id);
    engine.ReleaseRecording(id);
    state.SetItemsProcessed(frames);
    state.counters["compare_ms"] = 33.3;
    std::filesystem::remove(path);
}
BENCHMARK(BM_Record1080p30ToDisk)
    ->Arg(2)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(120);

}  // namespace

BENCHMARK_MAIN();
