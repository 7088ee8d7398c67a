// Media figures of the software engine: a 1080p30 H.264 clip decoded and shown on a 60 Hz output
// in real time (pictures dropped per minute, CPU per output frame), and how many output ticks
// pass from the trigger of a prerolled media to its first picture on the output (goal: at most
// 1).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>
#include <vector>

#include "platform/reroz/Compositor.h"
#include "platform/reroz/MediaPlayer.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/media/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The 1080p30 clip, made once: H.264 when FFmpeg has it, else MPEG-4 part 2.
const std::string& Clip1080() {
    static const std::string path = [] {
        const fs::path file = fs::temp_directory_path() /
                              ("zel-bench-1080p30-" + std::to_string(::getpid()) + ".mp4");
        zel::testing::ClipFormat clip;
        clip.width = 1920;
        clip.height = 1080;
        clip.fps = 30;
        clip.seconds = 4.0;
        clip.counter = false;
        clip.codec = zel::testing::HasEncoder("libx264") ? "libx264" : "mpeg4";
        clip.bitrate = 8000000;
        std::string error;
        if (!zel::testing::MakeVideo(file.string(), clip, &error)) {
            std::fprintf(stderr, "cannot make the clip: %s\n", error.c_str());
            return std::string();
        }
        std::fprintf(stderr, "1080p30 clip encoded with %s\n", clip.codec.c_str());
        return file.string();
    }();
    return path;
}

std::unique_ptr<reroz::SoftwareEngine> Engine(const std::string& clock) {
    reroz::ssRenderCreateOptions options;
    options.options = "clock=" + clock + ";fps=60;workers=3";
    auto engine = std::make_unique<reroz::SoftwareEngine>(options);
    engine->Initialize();
    reroz::OutputRecord output;
    output.renderId = "OUT";
    output.name = "OUT";
    engine->ConfigureOutputs({output});
    engine->SetLayerComposition(1, {reroz::CompositionRecord{}}, 0.0);
    return engine;
}

// Real time on the steady clock: the decode worker must keep up with the output by itself.
// Argument 1: the media is also cropped (a 10 % border), turned a quarter and has the invert
// effect (each new picture inverted), as a show may play it.
void BM_Decode1080p30On60HzOutput(benchmark::State& state) {
    const bool arranged = state.range(0) != 0;
    const std::string& clip = Clip1080();
    if (clip.empty()) {
        state.SkipWithError("no clip");
        return;
    }
    for (auto _ : state) {
        auto engine = Engine("steady");
        reroz::_prerollVideoProps props;
        props.path = clip;
        props.playbackBehavior = 1;  // loop
        const reroz::Handle media = engine->PrerollVideo(props, nullptr);
        reroz::_triggerProps trigger;
        trigger.scaleMode = 3;
        std::vector<reroz::ssTransition> effects;
        if (arranged) {
            trigger.cropRect = {192, 108, 1728, 972};
            reroz::ssTransition invert;
            invert.effect.name = "Background Invert";
            effects.push_back(invert);
        }
        engine->TriggerObject(media, 1, 0, trigger, nullptr, effects);
        if (arranged) {
            reroz::TransportCommand turn;
            turn.op = reroz::TransportOp::Rotation;
            turn.value = 90;
            engine->Transport(1, -1, turn);
        }
        const auto before = engine->DescribeOutput("OUT").frameCounter;
        const double cpu = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(6));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double used = CpuSeconds() - cpu;
        const auto frames = engine->DescribeOutput("OUT").frameCounter - before;
        const int32_t dropped = engine->MediaDroppedFrames(media);
        state.counters["dropped_per_min"] = dropped * 60.0 / seconds;
        state.counters["cpu_ms_per_frame"] = frames > 0 ? used * 1000.0 / double(frames) : 0.0;
        state.counters["output_fps"] = double(frames) / seconds;
        engine->Shutdown();
    }
}
BENCHMARK(BM_Decode1080p30On60HzOutput)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// One 1080p picture cropped by a 10 % border and turned a quarter, as the decoder thread does
// for every picture of the arranged case above, into a reused surface (goal: well under the
// 33 ms a 30 fps picture may take, beside its decoding).
void BM_ArrangeCroppedQuarterTurn1080p(benchmark::State& state) {
    reroz::pixels::Surface source(1920, 1080);
    for (size_t i = 0; i < source.data.size(); ++i) {
        source.data[i] = uint8_t(i * 7);
    }
    reroz::PictureArrangement arrangement;
    arrangement.insets = {108, 108, 192, 192};
    arrangement.rotation = 90;
    reroz::pixels::Surface out;
    for (auto _ : state) {
        reroz::ArrangePictureInto(source, arrangement, &out);
        benchmark::DoNotOptimize(out.data.data());
    }
}
BENCHMARK(BM_ArrangeCroppedQuarterTurn1080p)->Unit(benchmark::kMillisecond);

// Ticks from the trigger of a prerolled media to its first picture on the output; the trigger
// is stamped for the next tick, as the render lock stamps it.
void BM_TriggerToFirstPicture(benchmark::State& state) {
    const std::string& clip = Clip1080();
    if (clip.empty()) {
        state.SkipWithError("no clip");
        return;
    }
    auto engine = Engine("manual");
    engine->RenderFrames(1);
    int64_t ticks = 0;
    int64_t triggers = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reroz::_prerollVideoProps props;
        props.path = clip;
        const reroz::Handle media = engine->PrerollVideo(props, nullptr);
        engine->Clear(1, -1, 0.0, nullptr);
        engine->RenderFrames(1);
        const auto empty = engine->SamplePixel("OUT", 960, 540);
        state.ResumeTiming();
        reroz::_triggerProps trigger;
        trigger.scaleMode = 3;
        trigger.renderTime = engine->GetTime() + 1.0 / 60.0;
        engine->TriggerObject(media, 1, 0, trigger, nullptr, {});
        int32_t n = 0;
        while (n < 10) {
            engine->RenderFrames(1);
            ++n;
            if (engine->SamplePixel("OUT", 960, 540) != empty) {
                break;
            }
        }
        ticks += n;
        ++triggers;
        state.PauseTiming();
        engine->ReleaseObject(media);
        state.ResumeTiming();
    }
    state.counters["ticks_to_first_picture"] = double(ticks) / double(triggers);
}
BENCHMARK(BM_TriggerToFirstPicture)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
