#pragma once

#include <chrono>
#include <functional>

namespace common {

// A scoped stopwatch: when the scope it lives in took longer than the threshold, its destructor
// calls the handler with the elapsed whole milliseconds. A failing handler is reported through
// common::ReportError as "FunctionTimer's handler threw an exception: <message>" and never
// leaves the destructor.
class FunctionTimer {
public:
    using Handler = std::function<void(std::chrono::milliseconds elapsed)>;
    // Reads a monotonic clock; tests pass a fake one.
    using Clock = std::function<std::chrono::nanoseconds()>;

    FunctionTimer(std::chrono::milliseconds threshold, Handler handler);
    FunctionTimer(std::chrono::milliseconds threshold, Handler handler, Clock clock);
    ~FunctionTimer();

    FunctionTimer(const FunctionTimer&) = delete;
    FunctionTimer& operator=(const FunctionTimer&) = delete;

private:
    std::chrono::milliseconds threshold_;
    Handler handler_;
    Clock clock_;
    std::chrono::nanoseconds start_;
};

}  // namespace common
