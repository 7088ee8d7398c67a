// Two software engines on real clocks, one skewed by 250 ms, share one clock over loopback; 100
// cues are put up on both at one group time. Reported: the error of the measured offset against
// the skew and the skew between the first frames that showed each cue (B's frame time less the
// true skew, against A's), median and 99th percentile in milliseconds. Goal: p99 skew under one
// frame at 60 Hz (16.7 ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "support/reroz/LinkedSoftwareEngines.h"

namespace {

using reroz::ClockSyncPeer;
using reroz::clocktest::FirstFrameShowing;
using reroz::clocktest::FreeUdpPort;
using reroz::clocktest::LinkedEngine;
using reroz::clocktest::OffsetMs;
using reroz::clocktest::WaitFor;

constexpr double kSkew = 0.25;
constexpr int kCues = 100;

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())) - 1);
    return values[std::min(index, values.size() - 1)];
}

void BM_LinkedCueSkew(benchmark::State& state) {
    const uint16_t portA = FreeUdpPort();
    const uint16_t portB = FreeUdpPort();
    const std::vector<ClockSyncPeer> group{{"127.0.0.1", portA}, {"127.0.0.1", portB}};
    LinkedEngine a(0.0, group, "bench", portA);
    LinkedEngine b(kSkew, group, "bench", portB);
    if (!WaitFor([&] { return b.engine->ClockSyncRounds() >= 8; })) {
        state.SkipWithError("the engines never measured each other");
        return;
    }
    std::vector<double> offsetError;
    std::vector<double> skew;
    int unseen = 0;
    for (auto _ : state) {
        for (int cue = 0; cue < kCues; ++cue) {
            offsetError.push_back(std::fabs(OffsetMs(*b.engine) + kSkew * 1000.0));
            // Red and blue by turns, so each cue changes what the outputs show.
            const bool red = cue % 2 == 0;
            const std::array<float, 4> colour{red ? 1.0f : 0.0f, 0.0f, red ? 0.0f : 1.0f, 1.0f};
            const double atA = a.engine->GetTime() + 0.05;
            const double atB = b.FromGroupNs(a.ToGroupNs(atA));
            a.engine->TriggerSlide(a.engine->CreateSlideObject(32, 18, 0), LinkedEngine::kLayer, 0,
                                   colour, nullptr, atA);
            b.engine->TriggerSlide(b.engine->CreateSlideObject(32, 18, 0), LinkedEngine::kLayer, 0,
                                   colour, nullptr, atB);
            const uint8_t want = red ? 255 : 0;
            double shownA = 0;
            std::thread watch([&] { shownA = FirstFrameShowing(*a.engine, want, 2.0); });
            const double shownB = FirstFrameShowing(*b.engine, want, 2.0);
            watch.join();
            if (shownA <= 0 || shownB <= 0) {
                ++unseen;
                continue;
            }
            skew.push_back(std::fabs((shownB - kSkew) - shownA) * 1000.0);
        }
    }
    state.counters["offset_error_median_ms"] = Percentile(offsetError, 0.5);
    state.counters["offset_error_p99_ms"] = Percentile(offsetError, 0.99);
    state.counters["cue_skew_median_ms"] = Percentile(skew, 0.5);
    state.counters["cue_skew_p99_ms"] = Percentile(skew, 0.99);
    state.counters["cues_unseen"] = unseen;
}
BENCHMARK(BM_LinkedCueSkew)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
