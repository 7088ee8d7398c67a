// Applying a workspace of four screens and switching between two audience looks through the
// render engine controller on a manual-clock software engine: the time from the call to the
// first frame that shows the new look (the look takes the media layer off the first screen, or
// puts it back).
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

#include "core/rendering/RenderEngineController.h"
#include "core/rendering/WorkspaceTestUtil.h"
#include "base/runtime/WorkspaceStore.h"
#include "platform/reroz/SoftwareEngine.h"

namespace {

using namespace rendering::workspace_test;

constexpr int kWidth = 960;
constexpr int kHeight = 540;

// One ready-to-measure setup. The constructor brings up the engine, then the controller on top of
// it, then the first workspace and a slide on the media layer. The controller is declared after
// the engine so that it is destroyed first, while the engine it was started with still exists.
struct Stage {
    std::unique_ptr<reroz::SoftwareEngine> engine;
    std::unique_ptr<rendering::RenderEngineController> controller;
    kx::data::QuorvaneWorkspace workspaces[2];
    kx::data::ZelAudienceLook looks[2];

    Stage() {
        // The workspace store is shared by the whole process and the library may run a benchmark
        // function several times, so each Stage begins by clearing what the last one left.
        zel_data::GetWorkspaceStore().ResetForTesting();
        reroz::ssRenderCreateOptions options;
        options.options = "clock=manual;fps=60";
        engine = std::make_unique<reroz::SoftwareEngine>(options);
        // Only displays 2 to 4 are added here; VIRTUAL-1, which both workspaces and ShowsMedia
        // name, has to exist on the engine already.
        for (int i = 2; i <= 4; ++i) {
            engine->AddVirtualDisplay("VIRTUAL-" + std::to_string(i), kWidth, kHeight, 60);
        }
        ZelCoreInstanceCreateInfo info{};
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        controller = std::make_unique<rendering::RenderEngineController>();
        controller->Startup(&info, nullptr);
        // Two workspaces that differ in the last screen's size, so each application restarts
        // the outputs.
        for (int w = 0; w < 2; ++w) {
            for (int i = 1; i <= 4; ++i) {
                const int width = (i == 4 && w == 1) ? kWidth / 2 : kWidth;
                const int height = (i == 4 && w == 1) ? kHeight / 2 : kHeight;
                *workspaces[w].add_zel_screens() =
                    Screen(i, "VIRTUAL-" + std::to_string(i), width, height, {0, 0.5f, 0});
            }
        }
        // The index doubles as the expected result: looks[0] hides the media on screen 1 and
        // looks[1] shows it. The loops below compare ShowsMedia with next == 1, so swapping the
        // two would count every frame as wrong.
        looks[0] =
            Look({{.screen = 1, .media = false}, {.screen = 2}, {.screen = 3}, {.screen = 4}}, 0.0);
        looks[1] =
            Look({{.screen = 1, .media = true}, {.screen = 2}, {.screen = 3}, {.screen = 4}}, 0.0);
        controller->ApplyWorkspace(workspaces[0]);
        // The slide is triggered once, here, and the benchmarks never trigger it again. It has to
        // stay on its layer through every later look and workspace change for ShowsMedia to turn
        // true again.
        const int32_t media = controller->Screens().MapLayerIndex(1);
        const reroz::Handle slide = engine->CreateSlideObject(16, 16, 0);
        engine->TriggerSlide(slide, media, 0, {0, 0, 1, 1}, nullptr, 0.0);
        engine->RenderFrames(1);
    }
    // Waits for the store's notifications before returning, so that none is still pending when the
    // next Stage resets the store.
    ~Stage() {
        controller->Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }
    // Needs exactly 255 in the third channel, so a partly blended media layer counts as not
    // showing.
    bool ShowsMedia() { return engine->SamplePixel("VIRTUAL-1", 10, 10)[2] == 255; }
};

void BM_LookToFirstFrame(benchmark::State& state) {
    Stage stage;
    int next = 0;
    int64_t wrong = 0;
    for (auto _ : state) {
        stage.controller->ApplyAudienceLook(stage.looks[next]);
        stage.engine->RenderFrames(1);
        // With next = 0 the media must be gone, with next = 1 it must be back; a mismatch adds
        // one. The pixel read is inside the timed loop and is part of the reported time.
        wrong += stage.ShowsMedia() != (next == 1) ? 1 : 0;
        next ^= 1;
    }
    state.counters["wrong_frames"] = double(wrong);
}
BENCHMARK(BM_LookToFirstFrame)->Unit(benchmark::kMillisecond);

void BM_WorkspaceAndLookToFirstFrame(benchmark::State& state) {
    Stage stage;
    int next = 0;
    int64_t wrong = 0;
    for (auto _ : state) {
        // The constructor already applied workspaces[0], so the first pass applies it again; from
        // the second pass on, the fourth screen changes between 960x540 and 480x270.
        stage.controller->ApplyWorkspace(stage.workspaces[next]);
        stage.controller->ApplyAudienceLook(stage.looks[next]);
        stage.engine->RenderFrames(1);
        wrong += stage.ShowsMedia() != (next == 1) ? 1 : 0;
        next ^= 1;
    }
    // A total over the run, not an average: anything above zero means some timed frames did not
    // show the expected look.
    state.counters["wrong_frames"] = double(wrong);
}
BENCHMARK(BM_WorkspaceAndLookToFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
