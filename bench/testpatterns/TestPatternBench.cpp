// Milliseconds per frame of each pattern at 1080p and 4K, drawn as the engine draws a moving
// frame (forced), in one pass on one core and in row bands on a band pool of the engine's
// default size (3 workers and the drawing thread). Goals: 1080p in one pass under 8 ms, 4K in
// bands under 16 ms. `cpu_ms_per_frame` is the whole process's CPU time (workers included).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/testpatterns/renderers/Patterns.h"
#include "core/testpatterns/renderers/TestPatterns.h"
#include "kx2d/IKX2DInternal.h"
#include "kx2d/KX2D.h"
#include "platform/reroz/BandPool.h"

namespace {

// Page faults of the whole process so far: memory the heap gave back to the kernel and takes
// again costs one per page, so a steady frame loop should add none.
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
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
    config.testPatterns = tp::LibraryFunctions();
    kx2d::LibraryOptions options;
    options.useSystemFontFolders = false;
    auto library = kx2d::CreateLibraryInternal(config, options);
    kx::data::TestPatternRenderSettings settings;
    *settings.mutable_pattern() = definition;
    settings.set_logo_type(kx::data::LOGO_TYPE_QUORVANE);
    auto composite = library->CreateTestPatternComposite(settings);
    const bool banded = state.range(2) != 0;
    reroz::BandPool pool;
    if (banded) {
        pool.Start(3);
        tp::SetTestPatternBandRunner(composite.get(), pool.Runner(std::chrono::seconds(2)));
    }
    if (!composite->CreateLayerTextures(0, nullptr, nullptr, width, height, 0)) {
        state.SkipWithError("no layer (font missing?)");
        return;
    }
    double time = 1.0;
    // Warm-up frames first: the steady state is measured, not the first frames' page faults (a
    // 4K frame takes longer than the minimum time, so it would be the only one measured). In
    // bands, which thread draws which band changes from frame to frame, so every thread's
    // scratch memory grows to its largest band over the first several frames; the warm-up's
    // faults are shown apart.
    const long faultsAtStart = MinorFaults();
    const int warmFrames = banded ? 12 : 2;
    for (int warm = 0; warm < warmFrames; ++warm) {
        composite->RenderLayer(time, 0, true, 0);
        time += 1.0 / 60.0;
    }
    const long faultsBefore = MinorFaults();
    state.counters["warmup_faults"] = double(faultsBefore - faultsAtStart);
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) {
        composite->RenderLayer(time, 0, true, 0);
        time += 1.0 / 60.0;
    }
    state.counters["cpu_ms_per_frame"] = (ProcessCpuSeconds() - cpuBefore) * 1000.0 /
                                         double(std::max<int64_t>(1, state.iterations()));
    state.counters["faults_per_frame"] =
        double(MinorFaults() - faultsBefore) / double(std::max<int64_t>(1, state.iterations()));
    composite->ReleaseLayer(0);
    state.SetLabel(definition.name_localization_key() +
                   (banded ? " in bands, goal 16 ms at 4K" : " one pass, goal 8 ms at 1080p"));
}

void Args(benchmark::internal::Benchmark* b) {
    for (int pattern = 0; pattern < 10; ++pattern) {
        b->Args({pattern, 1920, 0});
        b->Args({pattern, 3840, 1});
        b->Args({pattern, 3840, 0});
    }
}

BENCHMARK(BM_PatternFrame)->Apply(Args)->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
