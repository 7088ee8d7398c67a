/*
 * Holds one process-wide error function in an atomic pointer, so it can be swapped while other
 * threads report.
 */
#include "common/ErrorReport.h"

#include <atomic>
#include <cstdio>
#include <exception>

namespace common {
namespace {

void WriteToStandardError(const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

std::atomic<ErrorReporter> g_reporter{&WriteToStandardError};

}  // namespace

ErrorReporter SetErrorReporter(ErrorReporter reporter) noexcept {
    // Null is replaced before the exchange, so the stored pointer is never null and ReportError
    // can call it unchecked.
    return g_reporter.exchange(reporter != nullptr ? reporter : &WriteToStandardError);
}

void ReportError(const std::string& text) noexcept {
    try {
        // The pointer lives only as long as `text`; a reporter that keeps the message must copy
        // it.
        g_reporter.load()(text.c_str());
    } catch (...) {
    }
}

void RunReportingExceptions(const std::function<void()>& task, const char* who) {
    try {
        task();
    } catch (const std::exception& e) {
        ReportError(std::string(who) + " task threw an exception: " + e.what());
    } catch (...) {
        ReportError(std::string(who) + " task threw an exception: unknown exception");
    }
}

}  // namespace common
