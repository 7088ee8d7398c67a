#pragma once

#include <atomic>
#include <chrono>

namespace reroz {

// Engine time in seconds.
class IClock {
public:
    virtual ~IClock() = default;
    virtual double Now() const = 0;
};

// The steady clock of the machine, the same base the trigger engine uses.
class SteadyClock final : public IClock {
public:
    double Now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// Time set by a test. It starts well above 0 because 0 means "now" to callers of the engine.
class ManualClock final : public IClock {
public:
    static constexpr double kStart = 1000.0;
    double Now() const override { return now_.load(); }
    void Set(double seconds) { now_.store(seconds); }

private:
    std::atomic<double> now_{kStart};
};

}  // namespace reroz
