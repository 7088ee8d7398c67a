#pragma once

#include <functional>
#include <string>

namespace common {

// The utilities here sit below the engine's log, so failures they must not let escape (a
// throwing handler of a FunctionTimer, a failing task of the thread pool) go through this hook.
// The log installs its error function at start-up; until then the text goes to standard error.
using ErrorReporter = void (*)(const char* text);

// Installs `reporter` process-wide (null restores standard error) and returns the previous one.
ErrorReporter SetErrorReporter(ErrorReporter reporter) noexcept;

// Never throws: a report that cannot be delivered is dropped.
void ReportError(const std::string& text) noexcept;

// Runs `task`; an exception that leaves it is reported as "<who> task threw an exception: <what>"
// and goes no further, so the thread running tasks goes on with the next one.
void RunReportingExceptions(const std::function<void()>& task, const char* who);

}  // namespace common
