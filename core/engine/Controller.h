#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "zelcore/zelcore.h"

namespace zel {

// The base of the engine's long-lived controllers: created once per instance, started in a fixed
// order and stopped in the reverse order. Kept header-only so that controllers in lower layers
// (the folder watcher of the runtime) can derive from it without linking the instance library.
class Controller {
public:
    Controller(int32_t kind, std::string name) : name_(std::move(name)), kind_(kind) {}
    virtual ~Controller() = default;

    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Runs OnStartup; the controller counts as running only when that returned 0 (a positive
    // answer is passed on but leaves it stopped).
    ZelResult Startup(const ZelCoreInstanceCreateInfo* info, const char* options) {
        const ZelResult result = OnStartup(info, options);
        running_.exchange(result == 0);
        return result;
    }

    // Clears the running flag before OnShutdown, so that nobody treats a controller that is
    // stopping as available, whatever OnShutdown then answers.
    ZelResult Shutdown() {
        running_.exchange(false);
        return OnShutdown();
    }

    const std::string& Name() const noexcept { return name_; }
    int32_t Kind() const noexcept { return kind_; }
    bool IsRunning() const noexcept { return running_.load(); }

protected:
    virtual ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) {
        return 0;
    }
    virtual ZelResult OnShutdown() { return 0; }

private:
    const std::string name_;
    const int32_t kind_;
    std::atomic<bool> running_{false};
};

}  // namespace zel
