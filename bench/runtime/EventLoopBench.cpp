// Speed of the event loop that carries the trigger engine's 16 ms tick: how soon a posted callable
// runs, how many posts a second it takes, how late a 16 ms periodic timer fires, and how long a
// job takes from queueing to its completion on the dispatcher.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/runtime/EventLoop.h"

namespace {

using zel::event_loop::EventLoop;
using zel::event_loop::JobStatus;
using Clock = std::chrono::steady_clock;

// Takes the values by copy, so sorting leaves the caller's samples in their order. The fraction
// must lie in 0 to 1, and the index is cut down, not interpolated: 20000 samples at 0.99 give
// 19799.01, so element 19799 of the sorted list.
double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        // Without this, size() - 1 would wrap round to a huge unsigned number and the index would
        // run off the empty vector.
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

// Spins without sleeping, so a thread wake-up is not added to the measured times. The acquire load
// pairs with the callers' release stores: what was written before the flag was set can be read
// after this returns.
void WaitFlag(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_acquire)) {
    }
}

void BM_PostToRunLatency(benchmark::State& state) {
    EventLoop loop;
    loop.Start(0);
    std::vector<double> micros;
    for (auto _ : state) {
        // Both locals are captured by reference, so the iteration must not end before the callable
        // has set the flag.
        std::atomic<bool> ran{false};
        Clock::time_point runAt;
        const Clock::time_point postedAt = Clock::now();
        loop.Post([&] {
            // The time is taken before the flag is set, so the sample leaves out how long the
            // spinning thread needs to notice it.
            runAt = Clock::now();
            ran.store(true, std::memory_order_release);
        });
        WaitFlag(ran);
        micros.push_back(std::chrono::duration<double, std::micro>(runAt - postedAt).count());
    }
    loop.Stop();
    const double median = Percentile(micros, 0.5);
    const double p99 = Percentile(micros, 0.99);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    std::printf(
        "post-to-run latency: median %.1f us, p99 %.1f us "
        "(compare against: median < 50 us, p99 < 500 us)\n",
        median, p99);
}
BENCHMARK(BM_PostToRunLatency)->Iterations(20000)->UseRealTime();

void BM_PostsPerSecond(benchmark::State& state) {
    constexpr int kPosts = 100000;
    EventLoop loop;
    loop.Start(0);
    std::atomic<int> count{0};
    double perSecond = 0;
    for (auto _ : state) {
        count = 0;
        const auto start = Clock::now();
        for (int i = 0; i < kPosts; ++i) {
            loop.Post([&] { count.fetch_add(1, std::memory_order_relaxed); });
        }
        loop.WaitEvent([] {});
        // The span covers the posting loop and the wait after it: 100000 posts in 0.2 s would give
        // 500000 per second. Each iteration overwrites the figure, so the last one is reported.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        perSecond = kPosts / seconds;
    }
    loop.Stop();
    state.counters["posts_per_s"] = perSecond;
    std::printf("posts per second (one producer): %.0f (compare against: > 500000)\n", perSecond);
}
BENCHMARK(BM_PostsPerSecond)->Iterations(3)->UseRealTime();

void BM_PeriodicTimerLateness16ms(benchmark::State& state) {
    constexpr uint64_t kInterval = 16'000'000;
    constexpr int kFirings = 190;  // about three seconds
    std::vector<double> lateMicros;
    for (auto _ : state) {
        EventLoop loop;
        loop.Start(0);
        std::atomic<bool> done{false};
        // Declared before it is assigned because the callback captures it by reference to read its
        // due time.
        std::shared_ptr<zel::event_loop::Timer> timer;
        lateMicros.clear();
        // Room for the planned firings keeps reallocation out of the timed callback.
        lateMicros.reserve(kFirings);
        timer = loop.CreateTimer(
            [&] {
                const int64_t now = zel::SteadyClock::Shared()->NowNs();
                // The loop has already moved the due time one interval on.
                const int64_t due = timer->DueNs() - static_cast<int64_t>(kInterval);
                // For example, a due time already moved on to 48,000,000 ns gives due =
                // 32,000,000; with now at 32,150,000 the sample is 150 us.
                lateMicros.push_back(static_cast<double>(now - due) / 1000.0);
                if (lateMicros.size() == kFirings) {
                    done.store(true, std::memory_order_release);
                }
            },
            kInterval, false);
        while (!done.load(std::memory_order_acquire)) {
            // A sleep is enough here, since lateness is measured inside the callback.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The callback appends to lateMicros without a lock, so the percentiles are read only
        // after the timer is removed and the loop stopped.
        loop.RemoveTimer(timer);
        loop.Stop();
    }
    const double median = Percentile(lateMicros, 0.5);
    const double p99 = Percentile(lateMicros, 0.99);
    const double worst = Percentile(lateMicros, 1.0);
    state.counters["median_late_us"] = median;
    state.counters["p99_late_us"] = p99;
    state.counters["max_late_us"] = worst;
    std::printf(
        "16 ms periodic timer lateness over %d firings: median %.1f us, p99 %.1f us, "
        "max %.1f us (compare against: p99 < 2000 us, an eighth of the tick)\n",
        kFirings, median, p99, worst);
}
BENCHMARK(BM_PeriodicTimerLateness16ms)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_JobRoundTrip(benchmark::State& state) {
    EventLoop loop;
    loop.Start(4);
    std::vector<double> micros;
    for (auto _ : state) {
        std::atomic<bool> completed{false};
        const auto start = Clock::now();
        // The job is empty, so only the hand-overs are timed; the completion sets the flag
        // whatever the status.
        loop.InternalQueueJob([] {},
                              [&](JobStatus) { completed.store(true, std::memory_order_release); });
        WaitFlag(completed);
        // The end is read on the waiting thread, so noticing the flag counts here, unlike in
        // BM_PostToRunLatency.
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    loop.Stop();
    const double median = Percentile(micros, 0.5);
    const double p99 = Percentile(micros, 0.99);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    std::printf(
        "job round trip (queue, run on a worker, completion on the dispatcher): "
        "median %.1f us, p99 %.1f us (compare against: median < 100 us)\n",
        median, p99);
}
BENCHMARK(BM_JobRoundTrip)->Iterations(10000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
