#include "base/logging/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <forward_list>
#include <memory>
#include <mutex>

#include "common/ErrorReport.h"
#include "base/logging/LogLine.h"

namespace zel {
namespace {

void DiscardLine(int32_t, const char*, void*) {}

struct Sink {
    LogSinkFunction function;
    void* userData;
};

// Sinks are published as whole records so a reader can never pair one host's function with
// another host's user data. Records are kept for the life of the process (a new one only per
// instance creation) because a log call on another thread may still be reading the old one.
class SinkRegistry {
public:
    const Sink* Current() const { return current_.load(std::memory_order_acquire); }

    void Set(LogSinkFunction function, void* userData) {
        if (function == nullptr) {
            function = &DiscardLine;
            userData = nullptr;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const Sink* record = nullptr;
        for (const Sink& kept : kept_) {
            if (kept.function == function && kept.userData == userData) {
                record = &kept;
                break;
            }
        }
        if (record == nullptr) {
            kept_.push_front(Sink{function, userData});
            record = &kept_.front();
        }
        current_.store(record, std::memory_order_release);
    }

private:
    static constexpr Sink kDiscard{&DiscardLine, nullptr};
    std::atomic<const Sink*> current_{&kDiscard};
    std::mutex mutex_;
    std::forward_list<Sink> kept_;
};

SinkRegistry& Sinks() {
    static SinkRegistry* registry = new SinkRegistry();  // outlives every thread that logs
    return *registry;
}

void Emit(int32_t level, const char* format, va_list args) {
    const Sink* sink = Sinks().Current();
    LogLine line;
    line.Format(format, args);
    sink->function(level, line.Text(), sink->userData);
}

void ReportCommonError(const char* text) {
    LogError("%s", text);
}

}  // namespace

// The shared utilities below the log report their failures through a hook of their own; while a
// sink is set those reports become error lines, otherwise they go back to standard error.
void SetLogSink(LogSinkFunction function, void* userData) {
    Sinks().Set(function, userData);
    common::SetErrorReporter(function != nullptr ? &ReportCommonError : nullptr);
}

void LogInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit(kLogInfo, format, args);
    va_end(args);
}

void LogWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit(kLogWarning, format, args);
    va_end(args);
}

void LogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit(kLogError, format, args);
    va_end(args);
}

}  // namespace zel
