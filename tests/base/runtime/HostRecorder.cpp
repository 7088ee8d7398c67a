/*
 * Collects host errors and log lines in memory so that tests can compare them. The constructor
 * installs the two hooks and the destructor takes them out, while the callbacks append under the
 * mutex from whichever thread reports.
 */
#include "HostRecorder.h"

#include <atomic>

namespace zel::testing {
namespace {
// The error hook carries no user pointer, unlike the log sink, so OnError finds its recorder here.
std::atomic<HostRecorder*> g_current{nullptr};
}

HostRecorder::HostRecorder() {
    // Set before the hook is published, so the first error already finds the recorder.
    g_current = this;
    SetLogSink(&HostRecorder::OnLog, this);
    PublishLogHooks(LogHooks{nullptr, nullptr, nullptr, &HostRecorder::OnError});
}

HostRecorder::~HostRecorder() {
    PublishLogHooks(LogHooks{});
    SetLogSink(nullptr, nullptr);
    g_current = nullptr;
}

bool HostRecorder::OnError(const char* text) {
    if (HostRecorder* self = g_current.load()) {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->errors_.emplace_back(text);
    }
    return true;
}

void HostRecorder::OnLog(int32_t level, const char* text, void* raw) {
    auto* self = static_cast<HostRecorder*>(raw);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(level, text);
}

std::vector<std::string> HostRecorder::Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

std::vector<std::string> HostRecorder::LogLines(int32_t level) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> result;
    for (const auto& [lineLevel, text] : lines_) {
        if (lineLevel == level) {
            result.push_back(text);
        }
    }
    return result;
}

}  // namespace zel::testing
