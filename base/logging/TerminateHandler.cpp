/*
 * Reports why the process is terminating and then aborts it. The handler rethrows the current
 * exception, if there is one, to learn its type and message, appends the stack, and writes the
 * whole text to stderr in one go before the abort.
 */
#include "base/logging/TerminateHandler.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <typeinfo>

#include "base/logging/StackWalk.h"

namespace zel {
namespace {

std::string ReadableTypeName(const char* mangled) {
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // The name is copied before the demangler's malloc'ed buffer is freed; when demangling fails,
    // the mangled name stands in.
    std::string name = status == 0 && readable != nullptr ? readable : mangled;
    std::free(readable);
    return name;
}

// The trace must not stop the report: whatever goes wrong while walking, the process still gets
// its report and its abort.
void AppendCurrentStack(std::ostringstream& report) {
    report << "Stack trace to reach terminate handler (most recent call first):\n";
    try {
        // Skips two frames beyond the capture function's own: this function and TerminateHandler,
        // when neither is inlined.
        report << FormatStackFrames(CaptureCurrentStack(2));
    } catch (...) {
    }
}

}  // namespace

void InstallTerminateHandler() {
    std::set_terminate(&TerminateHandler);
}

void TerminateHandler() {
    std::ostringstream report;
    if (std::exception_ptr current = std::current_exception()) {
        try {
            // An exception_ptr does not expose its object, so rethrowing into the handlers below
            // is how the type is found.
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            report << "terminate called after throwing an instance of "
                   << ReadableTypeName(typeid(e).name()) << ": " << e.what() << "\n";
        } catch (...) {
            report << "terminate called after throwing an instance of <unknown>\n";
        }
    } else {
        report << "terminate called without an active exception\n";
    }
    AppendCurrentStack(report);
    const std::string text = report.str();
    std::fputs(text.c_str(), stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace zel
