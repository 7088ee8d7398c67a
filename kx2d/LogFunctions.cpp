#include "kx2d/LogFunctions.h"

namespace kx2d {
namespace {

void DropPrintf(const char*, ...) {}
bool DropReport(const std::string&) { return true; }

void Emit(const std::atomic<LogFunctions::Printf>& fn, const std::string& message) {
    const LogFunctions::Printf f = fn.load();
    if (f == nullptr) {
        return;
    }
    // The text becomes the format, so a '%' from a file name or a message must not reach printf
    // as a directive.
    std::string format = "[KX2D] ";
    format.reserve(format.size() + message.size());
    for (const char c : message) {
        format += c;
        if (c == '%') {
            format += '%';
        }
    }
    f(format.c_str());
}

}  // namespace

LogFunctions::LogFunctions()
    : logInfo(&DropPrintf), logWarning(&DropPrintf), logError(&DropPrintf),
      logReport(&DropReport) {}

void LogFunctions::Info(const std::string& message) const { Emit(logInfo, message); }
void LogFunctions::Warning(const std::string& message) const { Emit(logWarning, message); }
void LogFunctions::Error(const std::string& message) const { Emit(logError, message); }

void LogFunctions::ReportFault(const std::string& text) const {
    const Report f = logReport.load();
    if (f != nullptr) {
        f(text);
    }
}

}  // namespace kx2d
