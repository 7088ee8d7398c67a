// Speed of the software render engine: composing two 1080p outputs of six layers each, a dissolve
// frame, and how long a queued command takes to reach a frame. Each figure is printed next to
// what it is compared against.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/reroz/Compositor.h"
#include "platform/reroz/SoftwareEngine.h"

namespace {

// Page faults of the whole process so far: memory the heap gave back to the kernel and takes
// again costs one per page, so a steady frame loop should add none.
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

using reroz::SoftwareEngine;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Two 1080p outputs side by side on the canvas, six layers each: an opaque colour slide at the
// bottom and five half-transparent pictures over it.
std::unique_ptr<SoftwareEngine> EngineWithWorkers(int workers) {
    reroz::ssRenderCreateOptions options;
    options.options = "clock=manual;fps=60;workers=" + std::to_string(workers);
    return std::make_unique<SoftwareEngine>(options);
}

std::unique_ptr<SoftwareEngine> SixLayerEngine(int workers) {
    auto engine = EngineWithWorkers(workers);
    engine->Initialize();
    std::vector<reroz::OutputRecord> outputs(2);
    for (int i = 0; i < 2; ++i) {
        outputs[i].renderId = "OUT-" + std::to_string(i);
        outputs[i].name = outputs[i].renderId;
        outputs[i].mode.width = kWidth;
        outputs[i].mode.height = kHeight;
        outputs[i].sourceRect = {float(i * 2112), 0, float(kWidth), float(kHeight)};
    }
    engine->ConfigureOutputs(outputs);
    for (int layer = 0; layer < 6; ++layer) {
        engine->SetLayerComposition(
            layer,
            {reroz::CompositionRecord{{0, 0, kWidth, kHeight}, {0, 0, 0, 0}},
             reroz::CompositionRecord{{2112, 0, kWidth, kHeight}, {0, 0, 0, 0}}},
            0.0);
        const reroz::Handle slide = engine->CreateSlideObject(kWidth, kHeight, 0);
        if (layer > 0) {
            engine->LockSurface(slide, 0, 0, kWidth, kHeight, false, false,
                                [layer](int32_t w, int32_t h, uint8_t* px) {
                                    for (int32_t i = 0; i < w * h; ++i) {
                                        px[i * 4 + 0] = uint8_t(40 * layer);
                                        px[i * 4 + 1] = uint8_t(255 - 40 * layer);
                                        px[i * 4 + 2] = uint8_t(i);
                                        px[i * 4 + 3] = 128;
                                    }
                                });
        }
        engine->TriggerSlide(slide, layer, 0,
                             layer == 0 ? std::array<float, 4>{0.1f, 0.2f, 0.3f, 1.0f}
                                        : std::array<float, 4>{0, 0, 0, 0},
                             nullptr, 0.0);
    }
    engine->RenderFrames(1);
    return engine;
}

void BM_ComposeTwo1080pOutputsSixLayers(benchmark::State& state) {
    auto engine = SixLayerEngine(int(state.range(0)));
    // The plain copy of the same bytes (two frames' worth of six layers) in the same run.
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    std::vector<uint8_t> from(bytes, 1);
    std::vector<uint8_t> to(bytes);
    const auto copyStart = std::chrono::steady_clock::now();
    const int copies = 20;
    for (int i = 0; i < copies; ++i) {
        for (int k = 0; k < 12; ++k) {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
        }
    }
    const double copySeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - copyStart).count() /
        copies;
    // A command every frame keeps the engine composing: an unchanged scene is not composed again.
    const reroz::Handle base = engine->CreateSlideObject(kWidth, kHeight, 0);
    bool flip = false;
    // Two frames first (one of each colour): the steady state is measured, not the first
    // frames' buffer set-up, which alone outlasts the minimum time on a busy machine.
    for (int warm = 0; warm < 2; ++warm) {
        flip = !flip;
        engine->TriggerSlide(base, 0, 0, {0.1f, flip ? 0.2f : 0.3f, 0.3f, 1.0f}, nullptr, 0.0);
        engine->RenderFrames(1);
    }
    const auto loopStart = std::chrono::steady_clock::now();
    const long faultsBefore = MinorFaults();
    for (auto _ : state) {
        flip = !flip;
        engine->TriggerSlide(base, 0, 0, {0.1f, flip ? 0.2f : 0.3f, 0.3f, 1.0f}, nullptr, 0.0);
        engine->RenderFrames(1);
    }
    const double frameSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStart).count() /
        double(std::max<int64_t>(1, state.iterations()));
    state.counters["faults_per_frame"] =
        double(MinorFaults() - faultsBefore) / double(std::max<int64_t>(1, state.iterations()));
    state.counters["ratio_to_memcpy"] = frameSeconds / copySeconds;
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["memcpy_same_bytes_ms"] = copySeconds * 1000.0;
    state.counters["target_fps"] = 60;
    state.counters["workers"] = double(state.range(0));
    state.SetLabel(
        "compare: 60 fps (16.7 ms); before banding 50-70 ms single-threaded; "
        "ratio_to_memcpy = frame time / memcpy of 12 frames");
}
// Band workers besides the rendering thread: 0 is the single-threaded compositor.
BENCHMARK(BM_ComposeTwo1080pOutputsSixLayers)
    ->Arg(0)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DissolveFrame1080p(benchmark::State& state) {
    auto engine = EngineWithWorkers(int(state.range(0)));
    engine->Initialize();
    reroz::OutputRecord output;
    output.renderId = "OUT";
    output.mode.width = kWidth;
    output.mode.height = kHeight;
    engine->ConfigureOutputs({output});
    engine->SetLayerComposition(2, {reroz::CompositionRecord{}}, 0.0);
    engine->TriggerSlide(engine->CreateSlideObject(kWidth, kHeight, 0), 2, 0, {1, 0, 0, 1}, nullptr,
                         0.0);
    engine->RenderFrames(1);
    reroz::ssTransition dissolve;
    dissolve.effect.renderId = reroz::kDissolveRenderId;
    dissolve.duration = 1e6;  // stays mid-way for the whole run
    engine->TriggerSlide(engine->CreateSlideObject(kWidth, kHeight, 0), 2, 0, {0, 0, 1, 1},
                         &dissolve, 0.0);
    engine->RenderFrames(1);
    for (auto _ : state) {
        engine->RenderFrames(1);
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel("compare: a frame well inside 16.7 ms");
}
BENCHMARK(BM_DissolveFrame1080p)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// An external renderer's 1080p frame taken into the engine (BGRA to premultiplied RGBA), opaque
// and half transparent, straight or premultiplied (as the 2D library hands its rows over), next
// to a memcpy of the same bytes in the same run.
void BM_ExternalFrameIntake1080p(benchmark::State& state) {
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    std::vector<uint8_t> bgra(bytes);
    for (size_t i = 0; i < bytes; i += 4) {
        bgra[i] = uint8_t(i);
        bgra[i + 1] = uint8_t(i >> 8);
        bgra[i + 2] = uint8_t(i >> 16);
        bgra[i + 3] = state.range(0) != 0 ? 255 : 128;
        if (state.range(1) != 0) {
            for (size_t c = 0; c < 3; ++c) {
                bgra[i + c] = std::min(bgra[i + c], bgra[i + 3]);
            }
        }
    }
    std::vector<uint8_t> to(bytes);
    const auto copyStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        std::memcpy(to.data(), bgra.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    const double copyMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - copyStart)
            .count() /
        20;
    reroz::pixels::Surface surface(kWidth, kHeight);
    for (auto _ : state) {
        if (state.range(1) != 0) {
            reroz::pixels::FromPremultipliedBgra(surface, bgra.data(), kWidth * 4);
        } else {
            reroz::pixels::FromStraightBgra(surface, bgra.data(), kWidth * 4);
        }
        benchmark::DoNotOptimize(surface.data.data());
    }
    state.counters["memcpy_same_bytes_ms"] = copyMs;
    state.SetLabel(std::string(state.range(0) != 0 ? "opaque" : "half-transparent") +
                   (state.range(1) != 0 ? " premultiplied frame" : " straight frame"));
}
BENCHMARK(BM_ExternalFrameIntake1080p)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

// From the trigger call to the frame that shows it, with frames rendered back to back: the
// queue's own cost, without waiting for a frame tick.
void BM_CommandToFrameLatency(benchmark::State& state) {
    auto engine = SoftwareEngine::CreateManual(60.0);
    engine->Initialize();
    reroz::OutputRecord output;
    output.renderId = "OUT";
    output.mode.width = 64;
    output.mode.height = 36;
    engine->ConfigureOutputs({output});
    engine->SetLayerComposition(2, {reroz::CompositionRecord{}}, 0.0);
    const reroz::Handle red = engine->CreateSlideObject(64, 36, 0);
    const reroz::Handle blue = engine->CreateSlideObject(64, 36, 0);
    engine->RenderFrames(1);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        engine->TriggerSlide(
            flip ? red : blue, 2, 0,
            flip ? std::array<float, 4>{1, 0, 0, 1} : std::array<float, 4>{0, 0, 1, 1}, nullptr,
            0.0);
        engine->RenderFrames(1);
        benchmark::DoNotOptimize(engine->SamplePixel("OUT", 1, 1));
    }
    state.SetLabel("compare: one frame period (16.7 ms) at 60 fps");
}
BENCHMARK(BM_CommandToFrameLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Two 1080p outputs with corner pinning, colour adjustment and an edge blend, against the same
// two outputs plain, on one core (no band workers): the extra CPU the finishing stage costs a
// frame. The scene changes every frame, so every frame is composed and finished.
void BM_OutputFinishingTwo1080p(benchmark::State& state) {
    auto engine = EngineWithWorkers(0);
    engine->Initialize();
    std::vector<reroz::OutputRecord> plain(2);
    for (int i = 0; i < 2; ++i) {
        plain[i].renderId = "OUT-" + std::to_string(i);
        plain[i].name = plain[i].renderId;
        plain[i].mode.width = kWidth;
        plain[i].mode.height = kHeight;
        plain[i].sourceRect = {float(i * 1728), 0, float(kWidth), float(kHeight)};
    }
    std::vector<reroz::OutputRecord> finished = plain;
    for (int i = 0; i < 2; ++i) {
        reroz::OutputRecord& r = finished[size_t(i)];
        r.cornerPin.mode = 1;
        r.cornerPin.corners = {
            40, 20, kWidth - 30.0f, 10, 20, kHeight - 40.0f, kWidth - 10.0f, kHeight - 25.0f};
        r.colorAdjustment.enabled = 1;
        r.colorAdjustment.gamma = 1.2f;
        r.colorAdjustment.contrast = 0.1f;
        r.colorAdjustment.brightness = 0.02f;
        r.colorAdjustment.redLevel = -0.05f;
        reroz::EdgeBlendBlock& block = r.edgeBlend.blocks[i == 0 ? 2 : 3];
        block.enabled = 1;
        block.mode = 1;
        block.radius = 192;
        block.intensity = 1;
        block.gamma = 2.2f;
    }
    engine->SetLayerComposition(0, {reroz::CompositionRecord{{0, 0, 3648, kHeight}, {0, 0, 0, 0}}},
                                0.0);
    const reroz::Handle slide = engine->CreateSlideObject(3648, kHeight, 0);
    bool flip = false;
    auto frameMs = [&](int frames) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            flip = !flip;
            engine->TriggerSlide(slide, 0, 0, {0.2f, flip ? 0.4f : 0.5f, 0.6f, 1.0f}, nullptr, 0.0);
            engine->RenderFrames(1);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count() /
               frames;
    };
    engine->ConfigureOutputs(plain);
    frameMs(2);
    const double plainMs = frameMs(10);
    engine->ConfigureOutputs(finished);
    frameMs(2);
    for (auto _ : state) {
        flip = !flip;
        engine->TriggerSlide(slide, 0, 0, {0.2f, flip ? 0.4f : 0.5f, 0.6f, 1.0f}, nullptr, 0.0);
        engine->RenderFrames(1);
    }
    const double finishedMs = frameMs(10);
    state.counters["plain_frame_ms"] = plainMs;
    state.counters["finished_frame_ms"] = finishedMs;
    state.counters["extra_ms_per_frame"] = finishedMs - plainMs;
    // What finishing two outputs adds on one core: the frame-rate goal itself is checked with the
    // band workers on the steady clock (BM_TwoFinishedOutputsOnTheSteadyClock).
    state.SetLabel("two outputs, one core, no band workers");
}
BENCHMARK(BM_OutputFinishingTwo1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
