// A 1080p slide of 20 element layers (some turned, some half transparent), a blurred band behind
// them and a ticker, composed by the software engine on one core: CPU per output frame (goal:
// under 8 ms) and heap allocations per steady frame (goal: none).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/common/AllocationCounter.h"
#include "platform/reroz/Catalogue.h"
#include "platform/reroz/SoftwareEngine.h"

namespace {

using reroz::Handle;
using reroz::SoftwareEngine;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

reroz::LockDrawFunction Solid(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    return [=](int32_t w, int32_t h, uint8_t* px) {
        for (int32_t i = 0; i < w * h; ++i) {
            px[i * 4 + 0] = b;
            px[i * 4 + 1] = g;
            px[i * 4 + 2] = r;
            px[i * 4 + 3] = a;
        }
    };
}

std::unique_ptr<SoftwareEngine> ElementSlide(bool ticker) {
    reroz::ssRenderCreateOptions options;
    options.options = "clock=manual;fps=60;workers=0";
    auto engine = std::make_unique<SoftwareEngine>(options);
    engine->Initialize();
    reroz::OutputRecord out;
    out.renderId = "OUT";
    out.mode.width = kWidth;
    out.mode.height = kHeight;
    engine->ConfigureOutputs({out});
    engine->SetLayerComposition(2, {reroz::CompositionRecord{}}, 0.0);
    const Handle slide = engine->CreateSlideObject(kWidth, kHeight, 0);
    for (int32_t i = 0; i < 20; ++i) {
        reroz::LayerProps props;
        const float x = float(60 + (i % 5) * 370);
        const float y = float(40 + (i / 5) * 250);
        props.rect = {x, y, 320, 200};
        props.pixelWidth = 320;
        props.pixelHeight = 200;
        props.rotation = i % 3 == 0 ? 10.0f : 0.0f;
        props.opacity = i % 2 == 0 ? 1.0f : 0.7f;
        const Handle layer = engine->CreateLayer(slide, props);
        engine->LockSurface(
            layer, int32_t(x), int32_t(y), 320, 200, true, false,
            Solid(uint8_t(i * 12), uint8_t(200 - i * 8), 90, i % 4 == 0 ? 160 : 255));
    }
    reroz::LayerProps band;
    band.rect = {0, 640, kWidth, 220};
    band.pixelWidth = kWidth;
    band.pixelHeight = 220;
    for (const reroz::ssTransition& t : reroz::catalogue::BackgroundEffects()) {
        if (t.effect.name == "Background Blur") {
            band.effects.push_back(t.effect);
        }
    }
    engine->CreateLayer(slide, band);
    if (ticker) {
        reroz::LayerProps strip;
        strip.rect = {0, 940, kWidth, 120};
        strip.pixelWidth = kWidth;
        strip.pixelHeight = 120;
        reroz::EngineScrollRecord scroll;
        scroll.rate = 0.2;
        scroll.repeats = true;
        scroll.repeatDistance = 200;
        scroll.segmentSizes = {512, 512, 512};
        const Handle layer = engine->CreateMultiSegmentLayer(slide, strip, scroll);
        for (uint32_t s = 0; s < 3; ++s) {
            engine->LockSegment(layer, s, Solid(255, 255, 255, 255));
        }
        engine->ApplySegmentUpdate(layer);
    }
    engine->TriggerSlide(slide, 2, 0, {0.1f, 0.1f, 0.3f, 1}, nullptr, 0.0);
    engine->RenderFrames(10);
    return engine;
}

// Arg 1: with the ticker (the slide changes every frame); 0: the still slide.
void BM_ElementSlide1080p(benchmark::State& state) {
    auto engine = ElementSlide(state.range(0) != 0);
    const uint64_t before = zel::bench::Allocations();
    int64_t frames = 0;
    for (auto _ : state) {
        engine->RenderFrames(1);
        ++frames;
    }
    state.counters["allocations_per_frame"] =
        double(zel::bench::Allocations() - before) / double(std::max<int64_t>(frames, 1));
    state.SetLabel(state.range(0) != 0 ? "20 elements, blur band, ticker"
                                       : "20 elements, blur band, still");
}
BENCHMARK(BM_ElementSlide1080p)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
