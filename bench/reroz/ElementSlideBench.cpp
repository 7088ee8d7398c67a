// A 1080p slide of 20 element layers (some turned, some half transparent), a blurred band behind
// them and a ticker, composed by the software engine on one core: CPU per output frame (goal:
// under 8 ms) and heap allocations per steady frame (goal: none). The same slide without a
// background over a video playing on the layer below makes the band blur what the video shows
// anew every frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/AllocationCounter.h"
#include "platform/reroz/Catalogue.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/media/MediaFixtures.h"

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

// A moving 1080p picture at 60 pictures a second (each output frame shows another), made once
// and removed when the program ends.
std::string MovingClip() {
    struct Clip {
        Clip() {
            const auto file = std::filesystem::temp_directory_path() /
                              ("zel-elements-bench-" + std::to_string(::getpid()) + ".mkv");
            zel::testing::ClipFormat clip;
            clip.width = kWidth;  // drawn unscaled, as a programme's video is
            clip.height = kHeight;
            clip.fps = 60;
            clip.seconds = 2.0;
            clip.counter = false;
            std::string error;
            if (zel::testing::MakeVideo(file.string(), clip, &error)) {
                path = file.string();
            }
        }
        ~Clip() {
            if (!path.empty()) {
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
            }
        }
        std::string path;
    };
    static const Clip clip;
    return clip.path;
}

std::unique_ptr<SoftwareEngine> ElementSlide(bool ticker, bool video) {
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
    if (video) {
        engine->SetLayerComposition(1, {reroz::CompositionRecord{}}, 0.0);
        reroz::_prerollVideoProps props;
        props.path = MovingClip();
        props.playbackBehavior = 1;  // loop
        const Handle media = engine->PrerollVideo(props, nullptr);
        reroz::_triggerProps trigger;
        trigger.scaleMode = 3;
        if (media == 0 || engine->TriggerObject(media, 1, 0, trigger, nullptr, {}) != 0) {
            return nullptr;
        }
    }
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
    // Over the video the slide draws no background: the band blurs the video's picture.
    engine->TriggerSlide(slide, 2, 0, {0.1f, 0.1f, 0.3f, video ? 0.0f : 1.0f}, nullptr, 0.0);
    engine->RenderFrames(10);
    return engine;
}

// Arg 1: with the ticker (the slide changes every frame); 0: the still slide; 2: the ticker
// over a video (what the band blurs changes every frame).
void BM_ElementSlide1080p(benchmark::State& state) {
    const bool video = state.range(0) == 2;
    auto engine = ElementSlide(state.range(0) != 0, video);
    if (!engine) {
        state.SkipWithError("the clip did not play");
        return;
    }
    const uint64_t before = zel::bench::Allocations();
    int64_t frames = 0;
    for (auto _ : state) {
        engine->RenderFrames(1);
        ++frames;
    }
    state.counters["allocations_per_frame"] =
        double(zel::bench::Allocations() - before) / double(std::max<int64_t>(frames, 1));
    state.counters["goal_cpu_ms"] = 8.0;
    state.counters["goal_allocations"] = 0.0;
    state.SetLabel(video                 ? "20 elements, blur band over a video, ticker"
                   : state.range(0) != 0 ? "20 elements, blur band, ticker"
                                         : "20 elements, blur band, still");
}
BENCHMARK(BM_ElementSlide1080p)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
