#include "common/ErrorReport.h"

#include <atomic>
#include <cstdio>

namespace common {
namespace {

void WriteToStandardError(const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

std::atomic<ErrorReporter> g_reporter{&WriteToStandardError};

}  // namespace

ErrorReporter SetErrorReporter(ErrorReporter reporter) noexcept {
    return g_reporter.exchange(reporter != nullptr ? reporter : &WriteToStandardError);
}

void ReportError(const std::string& text) noexcept {
    try {
        g_reporter.load()(text.c_str());
    } catch (...) {
    }
}

}  // namespace common
