#pragma once

namespace zel {

// Makes TerminateHandler the process's terminate handler.
void InstallTerminateHandler();

// Writes a crash report to standard error and aborts the process:
//   "terminate called after throwing an instance of <type>: <message>\n" (or "<unknown>" for
//   exceptions that are not standard exceptions), or "terminate called without an active
//   exception\n", followed by the stack trace that led here.
[[noreturn]] void TerminateHandler();

}  // namespace zel
