#include "base/logging/LibxmlErrorHook.h"

#include <libxml/xmlerror.h>

#include <cstdarg>

#include "base/logging/Log.h"
#include "base/logging/LogLine.h"

namespace zel {

void ReportLibxmlError(void* /*context*/, const char* format, ...) {
    LogLine line(1);
    va_list args;
    va_start(args, format);
    line.Format(format, args);
    va_end(args);
    LogWarning("%s", line.Text());
}

void InstallLibxmlErrorHook() {
    // libxml2 keeps its error function per thread; the first call covers this thread, the second
    // the default every other thread starts from.
    xmlSetGenericErrorFunc(nullptr, &ReportLibxmlError);
    xmlThrDefSetGenericErrorFunc(nullptr, &ReportLibxmlError);
}

}  // namespace zel
