/*
 * Holds the process-wide logging hooks in four separate atomics, which publishing overwrites and
 * reading copies out one at a time.
 */
#include "base/logging/LogHooks.h"

#include <atomic>

namespace zel {
namespace {

std::atomic<LogHooks::LogFunction> g_info{nullptr};
std::atomic<LogHooks::LogFunction> g_warning{nullptr};
std::atomic<LogHooks::LogFunction> g_error{nullptr};
std::atomic<LogHooks::ErrorToHostFunction> g_errorToHost{nullptr};

}  // namespace

void PublishLogHooks(const LogHooks& hooks) {
    g_info.exchange(hooks.info);
    g_warning.exchange(hooks.warning);
    g_error.exchange(hooks.error);
    g_errorToHost.exchange(hooks.errorToHost);
}

LogHooks CurrentLogHooks() {
    LogHooks hooks;
    // Each entry is loaded on its own, so a copy taken during a publish can pair new entries with
    // old ones.
    hooks.info = g_info.load();
    hooks.warning = g_warning.load();
    hooks.error = g_error.load();
    hooks.errorToHost = g_errorToHost.load();
    return hooks;
}

}  // namespace zel
