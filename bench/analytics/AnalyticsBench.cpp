// Events kept in the on-disk cache per second (the path every event takes while the collector is
// unreachable) and the cost of turning a large event into its JSON record. Events are small and
// rare in use; the figures to compare against: well over 10,000 cached events per second and
// well under a millisecond per record, so neither ever shows next to a frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "analyticsEvent.pb.h"
#include "core/analytics/AnalyticsRecord.h"
#include "core/analytics/AnalyticsRecorder.h"

namespace {

void NoReset() {}

void BM_CacheEvents(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("zel-analytics-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    zel::analytics::RecorderOptions options;
    options.post = [](const std::string&, const std::string&) { return false; };
    zel::analytics::Recorder recorder(folder.string(), 5000000, "Token t", &NoReset, options);
    const std::string event(300, 'e');
    for (auto _ : state) {
        recorder.Record(event);
    }
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CacheEvents);

void BM_BuildLargeRecord(benchmark::State& state) {
    kx::analytics::Event event;
    auto* video = event.mutable_trigger_media_video();
    video->mutable_visual_media()->mutable_resolution()->set_width(3840);
    video->mutable_visual_media()->mutable_transition()->set_name("Dissolve");
    video->mutable_transport()->set_play_rate(1.5);
    video->set_frame_rate(59.94);
    for (auto _ : state) {
        auto record = zel::analytics::BuildEventRecord(event);
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildLargeRecord);

}  // namespace

BENCHMARK_MAIN();
