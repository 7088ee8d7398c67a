#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace zel {

// The engine's one time source: monotonic nanoseconds that never move backwards. Everything that
// reads the time (the runtime's loops and timers, the software render engine, stopwatches) takes
// one, so that tests can drive time by hand instead of waiting for it.
class IClock {
public:
    virtual ~IClock() = default;

    virtual int64_t NowNs() const = 0;

    // True when the time moves on its own, so a waiter may sleep until a due time. A clock that
    // moves only when told says so through the listeners instead.
    virtual bool AdvancesOnItsOwn() const = 0;

    // Calls `listener` after every move of a clock that does not advance on its own; the listener
    // stays registered while the returned token lives. Real clocks return an empty token.
    virtual std::shared_ptr<void> Listen(std::function<void()> listener) = 0;

    // Wall time (time of day and calendar): nanoseconds since 1970-01-01 UTC. Unlike NowNs it may
    // jump either way (the system time is set). Real clocks read the system clock; a manual
    // clock's wall time moves with its own time, so that what is drawn at a time of day (a
    // countdown to 11 PM) is the same on every run.
    virtual int64_t WallNs() const;
};

// The system's wall clock (std::chrono::system_clock), nanoseconds since 1970-01-01 UTC.
int64_t SystemWallNs();

// The processor time the calling thread has used, in nanoseconds: beside a wall time it tells
// work from waiting.
int64_t ThreadCpuNs();

// Wall nanoseconds in the 100-ns units the host interface counts time of day in.
constexpr uint64_t WallNsToTicks(int64_t wallNs) {
    return wallNs > 0 ? static_cast<uint64_t>(wallNs) / 100u : 0u;
}

// Conversions for code that counts time in seconds (the render engine's frame times).
constexpr double NsToSeconds(int64_t ns) {
    return static_cast<double>(ns) / 1e9;
}
inline int64_t SecondsToNs(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * 1e9));
}

// std::chrono::steady_clock.
class SteadyClock final : public IClock {
public:
    // The one process-wide instance, shared by every user that is not given a clock of its own.
    static std::shared_ptr<IClock> Shared();

    int64_t NowNs() const override;
    bool AdvancesOnItsOwn() const override { return true; }
    std::shared_ptr<void> Listen(std::function<void()>) override { return nullptr; }
};

// A clock that moves only when a test tells it to. Its wall time starts at `wallStartNs` (by
// default kManualWallStartNs, a fixed date) and moves with it.
class ManualClock final : public IClock {
public:
    // 2026-01-01 00:00:00 UTC.
    static constexpr int64_t kManualWallStartNs = 1'767'225'600'000'000'000;

    explicit ManualClock(int64_t startNs = 0, int64_t wallStartNs = kManualWallStartNs);
    ~ManualClock() override;

    int64_t NowNs() const override;
    bool AdvancesOnItsOwn() const override { return false; }
    // Listeners run on the thread that moves the clock, outside the clock's lock, so a listener
    // may read, move or listen to the clock again. Releasing a token waits for a call of its
    // listener in progress on another thread; released from inside its own listener, it does not.
    std::shared_ptr<void> Listen(std::function<void()> listener) override;

    // Moves the time to `ns` (never backwards) and tells the listeners.
    void SetNs(int64_t ns);
    void AdvanceNs(int64_t deltaNs);

    int64_t WallNs() const override;
    // Sets the wall time as an operator sets the system time (either way); NowNs does not move
    // and the listeners are not told.
    void SetWallNs(int64_t wallNs);

private:
    struct State;
    struct Listener;
    void Notify();

    std::shared_ptr<State> state_;
};

}  // namespace zel
