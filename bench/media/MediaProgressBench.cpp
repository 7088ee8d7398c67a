// Progress reports per second reaching a bridge media, and the allocations they make: unchanged
// reports (a paused or ended media) must allocate nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/rendering/RenderMedia.h"
#include "graphicsData.pb.h"

namespace {

std::atomic<int64_t> allocations{0};

}  // namespace

// Replaces the allocator for the whole program, so allocations made inside the media code are
// counted too. malloc may return null for a size of zero; asking for one byte instead means that
// null here can only be a failure.
void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
// Forwards to the scalar form, which does the counting, so an array allocation is counted once.
void* operator new[](size_t size) {
    return operator new(size);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
// Memory from the replaced forms comes from malloc, so every matching delete has to end in free;
// mixing in the library's own versions would break that pairing.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// Unchanged reports (0) and reports whose time moved (1).
void BM_ProgressReports(benchmark::State& state) {
    const bool changing = state.range(0) != 0;
    kx::data::Media document;
    document.mutable_video()->mutable_transport()->set_out_point(10.0);
    rendering::MediaVideo media(nullptr, nullptr, document, 1, false);
    reroz::EngineMediaStatus status;
    status.playing = 1;
    status.status = 1;
    // Delivered before the counter is read, so the unchanged case repeats a status the media has
    // already received and the cost of the first report stays out of the figure.
    media.OnPlaybackStatus(status);
    int64_t reports = 0;
    const int64_t before = allocations.load();
    for (auto _ : state) {
        if (changing) {
            status.currentTime += 1.0 / 60.0;
            status.timeRemaining -= 1.0 / 60.0;
        }
        media.OnPlaybackStatus(status);
        ++reports;
    }
    state.counters["reports_per_s"] =
        benchmark::Counter(double(reports), benchmark::Counter::kIsRate);
    state.counters["allocs_per_report"] = double(allocations.load() - before) / double(reports);
}
BENCHMARK(BM_ProgressReports)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
