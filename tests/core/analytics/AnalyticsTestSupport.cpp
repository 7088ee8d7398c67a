/*
 * Swaps the host error hook for Collect, a free function, which is why the texts live in a global
 * list behind a mutex and not in the object.
 */
#include "AnalyticsTestSupport.h"

namespace zel::analytics::test {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_texts;

bool Collect(const char* text) {
    std::lock_guard lock(g_mutex);
    g_texts.emplace_back(text);
    return true;
}
}  // namespace

HostErrors::HostErrors() : previous_(CurrentLogHooks()) {
    {
        std::lock_guard lock(g_mutex);
        g_texts.clear();
    }
    // Starts from the current hooks so that only errorToHost changes.
    LogHooks hooks = previous_;
    hooks.errorToHost = &Collect;
    PublishLogHooks(hooks);
}

HostErrors::~HostErrors() { PublishLogHooks(previous_); }

std::vector<std::string> HostErrors::Texts() const {
    std::lock_guard lock(g_mutex);
    return g_texts;
}

}  // namespace zel::analytics::test
