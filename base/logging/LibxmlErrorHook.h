#pragma once

namespace zel {

// libxml2's generic error function: formats the message into a per-thread buffer of its own and
// logs it as a warning, always as text, never as a format.
void ReportLibxmlError(void* context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Makes ReportLibxmlError libxml2's error function for the calling thread and for every thread
// libxml2 sets up later.
void InstallLibxmlErrorHook();

}  // namespace zel
