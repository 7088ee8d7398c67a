/*
 * Times a scope from construction to destruction on one clock, and runs the handler on the
 * destroying thread.
 */
#include "common/FunctionTimer.h"

#include <exception>
#include <string>

#include "common/ErrorReport.h"

namespace common {
namespace {

void ReportHandlerFailure(const char* what) {
    ReportError(std::string("FunctionTimer's handler threw an exception: ") + what);
}

}  // namespace

FunctionTimer::FunctionTimer(std::chrono::milliseconds threshold, Handler handler)
    : FunctionTimer(threshold, std::move(handler), nullptr) {}

// Members initialise in declared order: clock_ must precede start_, which reads it.
FunctionTimer::FunctionTimer(std::chrono::milliseconds threshold, Handler handler, Clock clock)
    : threshold_(threshold),
      handler_(std::move(handler)),
      clock_(clock ? std::move(clock) : zel::SteadyClock::Shared()),
      start_(clock_->NowNs()) {}

FunctionTimer::~FunctionTimer() {
    // Destructors are noexcept by default, so an escaping exception would terminate the process.
    try {
        // duration_cast truncates towards zero: 16.9 ms counts as 16 and does not exceed 16.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(clock_->NowNs() - start_));
        // With a threshold of 0, 0.9 ms stays silent and 1 ms reports.
        if (elapsed > threshold_) {
            // An empty handler throws std::bad_function_call, reported below.
            handler_(elapsed);
        }
    } catch (const std::exception& e) {
        ReportHandlerFailure(e.what());
    } catch (...) {
        ReportHandlerFailure("unknown exception");
    }
}

}  // namespace common
