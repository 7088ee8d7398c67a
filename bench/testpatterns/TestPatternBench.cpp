// Milliseconds per frame of each pattern at 1080p and 4K, drawn as the engine draws a moving
// frame (forced). Budget: one 60 Hz frame, 16.7 ms.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

#include "core/testpatterns/renderers/Patterns.h"
#include "core/testpatterns/renderers/TestPatterns.h"
#include "kx2d/IKX2DInternal.h"
#include "kx2d/KX2D.h"

namespace {

// Page faults of the whole process so far: memory the heap gave back to the kernel and takes
// again costs one per page, so a steady frame loop should add none.
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

namespace tp = kx2d::renderer::test_pattern;

std::string FontsFolder() {
    const char* folder = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF";
    return std::filesystem::exists(std::string(folder) + "/Roboto-Regular.ttf") ? folder : "";
}

void BM_PatternFrame(benchmark::State& state) {
    static const auto catalogue = tp::GetTestPatternDefinitions();
    const auto& definition = catalogue[size_t(state.range(0))];
    const int32_t width = int32_t(state.range(1));
    const int32_t height = width * 9 / 16;
    kx2d::LibraryConfig config;
    config.fontsFolder = FontsFolder();
    kx2d::LibraryOptions options;
    options.useSystemFontFolders = false;
    auto library = kx2d::CreateLibraryInternal(config, options);
    kx::data::TestPatternRenderSettings settings;
    *settings.mutable_pattern() = definition;
    settings.set_logo_type(kx::data::LOGO_TYPE_QUORVANE);
    auto composite = tp::CreateTestPatternComposite(library.get(), settings);
    if (!composite->CreateLayerTextures(0, nullptr, nullptr, width, height, 0)) {
        state.SkipWithError("no layer (font missing?)");
        return;
    }
    double time = 1.0;
    // Two frames first (the engine's two textures): the steady state is measured, not the
    // first frames' page faults (a 4K frame takes longer than the minimum time, so it would be
    // the only one measured).
    for (int warm = 0; warm < 2; ++warm) {
        composite->RenderLayer(time, 0, true, 0);
        time += 1.0 / 60.0;
    }
    const long faultsBefore = MinorFaults();
    for (auto _ : state) {
        composite->RenderLayer(time, 0, true, 0);
        time += 1.0 / 60.0;
    }
    state.counters["faults_per_frame"] =
        double(MinorFaults() - faultsBefore) / double(std::max<int64_t>(1, state.iterations()));
    composite->ReleaseLayer(0);
    state.SetLabel(definition.name_localization_key() + " budget 16.7 ms");
}

void Args(benchmark::internal::Benchmark* b) {
    for (int pattern = 0; pattern < 10; ++pattern) {
        for (int width : {1920, 3840}) {
            b->Args({pattern, width});
        }
    }
}

BENCHMARK(BM_PatternFrame)->Apply(Args)->Unit(benchmark::kMillisecond)->MinTime(0.3);

}  // namespace

BENCHMARK_MAIN();
