#include "common/FunctionTimer.h"

#include <exception>
#include <string>

#include "common/ErrorReport.h"

namespace common {
namespace {

std::chrono::nanoseconds SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void ReportHandlerFailure(const char* what) {
    ReportError(std::string("FunctionTimer's handler threw an exception: ") + what);
}

}  // namespace

FunctionTimer::FunctionTimer(std::chrono::milliseconds threshold, Handler handler)
    : FunctionTimer(threshold, std::move(handler), Clock(&SteadyNow)) {}

FunctionTimer::FunctionTimer(std::chrono::milliseconds threshold, Handler handler, Clock clock)
    : threshold_(threshold),
      handler_(std::move(handler)),
      clock_(clock ? std::move(clock) : Clock(&SteadyNow)),
      start_(clock_()) {}

FunctionTimer::~FunctionTimer() {
    try {
        // duration_cast truncates towards zero: 16.9 ms counts as 16 and does not exceed 16.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - start_);
        if (elapsed > threshold_) {
            handler_(elapsed);
        }
    } catch (const std::exception& e) {
        ReportHandlerFailure(e.what());
    } catch (...) {
        ReportHandlerFailure("unknown exception");
    }
}

}  // namespace common
