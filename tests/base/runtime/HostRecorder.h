#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/logging/Log.h"
#include "base/logging/LogHooks.h"

namespace zel::testing {

// Records what reaches the host: errors through the error-to-host hook and log lines through the
// sink. Installs itself for its lifetime; one at a time.
class HostRecorder {
public:
    HostRecorder();
    ~HostRecorder();
    HostRecorder(const HostRecorder&) = delete;
    HostRecorder& operator=(const HostRecorder&) = delete;

    std::vector<std::string> Errors();
    std::vector<std::string> LogLines(int32_t level);

private:
    static bool OnError(const char* text);
    static void OnLog(int32_t level, const char* text, void* self);

    std::mutex mutex_;
    std::vector<std::string> errors_;
    std::vector<std::pair<int32_t, std::string>> lines_;
};

}  // namespace zel::testing
