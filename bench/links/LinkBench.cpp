// Activation skew between two linked engines on one machine: a cue fired on one is prerolled on
// both and activated at one shared render time. Reported per trigger: the difference between the
// originator's trigger time and the render time the member drew with (engine time, ns; the goal is
// under one 16 ms tick), and the wall time the activation took from the originator's send to the
// member's render lock, including the member's ticks until it executed.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/network/LinkedMachines.h"

namespace {

using Clock = std::chrono::steady_clock;
using zel::testing::FireCue;
using zel::testing::ImageCue;
using zel::testing::Machine;
using zel::testing::PathOptions;
using zel::testing::Wire;

void Settle(Wire& wire, Machine& a, Machine& b) {
    for (int i = 0; i < 3; ++i) {
        wire.Flush();
        a.rig.Settle();
        b.rig.Settle();
    }
}

void BM_LinkedActivationSkew(benchmark::State& state) {
    Machine a;
    Machine b;
    b.hostAnswer->mutable_cue()->CopyFrom(ImageCue());
    Wire wire({&a, &b});
    std::vector<double> skewNs;
    std::vector<double> wallUs;
    for (auto _ : state) {
        // The render engine reports its clock continually; here once per trigger.
        a.link->SetClockSync(2'000'000, a.Now(), 0);
        b.link->SetClockSync(3'000'000, b.Now(), 0);
        const uint64_t handle = FireCue(a, ImageCue(), PathOptions({2, 5}));
        Settle(wire, a, b);
        a.rig.Activate(handle);
        double triggerTime = 0;
        for (int i = 0; i < 20; ++i) {
            a.rig.Tick(0.016);
            if (a.rig.State(handle) == zel::kTriggerActive) {
                triggerTime = a.Find(handle)->trigger_time;
                break;
            }
        }
        const auto sent = Clock::now();
        const size_t before = b.TimedLocks().size();
        std::vector<double> locks;
        for (int i = 0; i < 10 && locks.size() <= before; ++i) {
            wire.Flush();
            b.rig.Settle();
            b.rig.Tick(0.016);
            locks = b.TimedLocks();
        }
        if (locks.size() > before) {
            wallUs.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
            skewNs.push_back(std::fabs(locks.back() - triggerTime) * 1e9);
        }
        a.rig.Tick(0.1);
        b.rig.Tick(0.1);
    }
    std::sort(skewNs.begin(), skewNs.end());
    std::sort(wallUs.begin(), wallUs.end());
    if (!skewNs.empty()) {
        state.counters["skew_max_ns"] = skewNs.back();
        state.counters["activation_p99_us"] = wallUs[wallUs.size() * 99 / 100];
    }
    state.counters["activated"] = static_cast<double>(skewNs.size());
}
BENCHMARK(BM_LinkedActivationSkew)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
