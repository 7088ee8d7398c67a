#pragma once

// A small pool of threads that share out the row bands of a frame. The caller of Run takes bands
// too, so a frame completes even while the workers are stopping or already gone, and a Run from
// inside a band cannot starve.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace reroz {

class BandPool {
public:
    BandPool();
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // Lets the pool use up to `workers` threads (0-16) unless running; each starts only when a
    // Run shares bands that no started worker is waiting for, so a pool that never runs a
    // shared frame holds no threads. After Stop it may start again. Workers ask for the
    // niceness `nice` when it is not 0 (ThreadPriority.h), and keep theirs when refused.
    void Start(int32_t workers, int32_t nice = 0);
    // Workers finish the band they hold, then end; they are joined with no pool lock held.
    // Work still queued is run by the callers of Run themselves.
    void Stop();
    // Workers the pool may use while running (0 when stopped), whether started yet or not.
    int32_t WorkerCount() const;
    // Worker threads started so far and not yet stopped.
    int32_t StartedWorkerCount() const;

    // Runs work(0 .. bands - 1) on the caller and the workers. True once every band ended; the
    // first exception of a band is rethrown. False when bands taken by workers are still running
    // after `wait`: the pool keeps `work` (and what it captured) alive until they end, so the
    // caller must keep no reference into it either; it can simply drop its result.
    bool Run(int32_t bands, std::function<void(int32_t band)> work, std::chrono::milliseconds wait);
    // The same without a heap allocation per call, for every frame: `call(context, band)` runs
    // each band and `owner` keeps what `context` points to alive while any band may still run.
    using BandCall = void (*)(void* context, int32_t band);
    bool Run(int32_t bands, BandCall call, void* context, std::shared_ptr<void> owner,
             std::chrono::milliseconds wait);

    // Bands running on workers now (tests and teardown checks).
    int32_t BandsInFlight() const;

    // Runs `hook` on a thread in Stop that is about to join workers, with no pool lock held; an
    // empty hook removes it. Not for production code: one atomic load per stop when unset.
    static void SetStopJoinHookForTesting(std::function<void()> hook);
    // Run on this pool's workers as a function that shares the pool's state: it stays callable
    // after the pool is stopped or gone, and then runs every band on its caller.
    std::function<bool(int32_t bands, std::function<void(int32_t band)> work)> Runner(
        std::chrono::milliseconds wait) const;

private:
    struct State;
    struct Work;
    static bool RunOn(State& state, int32_t bands, Work work, std::chrono::milliseconds wait);
    std::shared_ptr<State> state_;
};

}  // namespace reroz
