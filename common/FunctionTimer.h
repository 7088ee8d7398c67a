#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/Clock.h"

namespace common {

// A scoped stopwatch: when the scope it lives in took longer than the threshold, its destructor
// calls the handler with the elapsed whole milliseconds. A failing handler is reported through
// common::ReportError as "FunctionTimer's handler threw an exception: <message>" and never
// leaves the destructor.
class FunctionTimer {
public:
    using Handler = std::function<void(std::chrono::milliseconds elapsed)>;
    // The steady clock unless given one; tests pass a manual one.
    using Clock = std::shared_ptr<zel::IClock>;

    FunctionTimer(std::chrono::milliseconds threshold, Handler handler);
    FunctionTimer(std::chrono::milliseconds threshold, Handler handler, Clock clock);
    ~FunctionTimer();

    FunctionTimer(const FunctionTimer&) = delete;
    FunctionTimer& operator=(const FunctionTimer&) = delete;

private:
    std::chrono::milliseconds threshold_;
    Handler handler_;
    Clock clock_;
    int64_t start_;
};

}  // namespace common
