#pragma once

#include <atomic>
#include <string>

namespace kx2d {

// The library's four log entry points. Each starts as a default that drops what it gets and is
// replaced by the configured function where one is set; they are read and called from any thread
// without a lock.
struct LogFunctions {
    using Printf = void (*)(const char* format, ...);
    using Report = bool (*)(const std::string& text);

    std::atomic<Printf> logInfo;
    std::atomic<Printf> logWarning;
    std::atomic<Printf> logError;
    std::atomic<Report> logReport;

    LogFunctions();

    // Host log: "[KX2D] " + message as the format; the message holds no placeholders.
    void Info(const std::string& message) const;
    void Warning(const std::string& message) const;
    void Error(const std::string& message) const;
    // Internal faults of renderers, textures and render threads, as bare text.
    void ReportFault(const std::string& text) const;
};

}  // namespace kx2d
