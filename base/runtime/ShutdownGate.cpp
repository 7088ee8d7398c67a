#include "base/runtime/ShutdownGate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "base/logging/Log.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"

namespace zel_data {

namespace {

// A raise in flight only copies its value and queues it, so this is reached only when something
// is badly stuck; teardown then goes on rather than hang the host.
constexpr std::chrono::seconds kInFlightLimit{5};

std::atomic<bool> g_shuttingDown{false};
// Raises between their shutdown check and the queueing of their notification.
std::atomic<std::size_t> g_raisesInFlight{0};
std::mutex g_inFlightMutex;
std::condition_variable g_inFlightDone;

void WaitForRaisesInFlight() {
    std::unique_lock lock(g_inFlightMutex);
    if (!g_inFlightDone.wait_for(lock, kInFlightLimit,
                                 [] { return g_raisesInFlight.load() == 0; })) {
        zel::LogError("Shutdown goes on with %zu change notifications still starting",
                      g_raisesInFlight.load());
    }
}

}  // namespace

RaiseAdmission::RaiseAdmission() noexcept {
    // Counted before the flag is read, and BeginShutdown reads the count after setting the flag
    // (both sequentially consistent): either this raise sees the flag, or BeginShutdown sees it.
    g_raisesInFlight.fetch_add(1);
    admitted_ = !g_shuttingDown.load();
}

RaiseAdmission::~RaiseAdmission() {
    if (g_raisesInFlight.fetch_sub(1) == 1 && g_shuttingDown.load()) {
        // Taking the mutex orders this wake-up after BeginShutdown's check of the count.
        { std::lock_guard lock(g_inFlightMutex); }
        g_inFlightDone.notify_all();
    }
}

void BeginShutdown() {
    g_shuttingDown.store(true);
    WaitForRaisesInFlight();
    GetWorkspaceStore().WaitForPendingNotifications();
    GetRenderStateStore().WaitForPendingNotifications();
}

bool IsShuttingDown() noexcept {
    return g_shuttingDown.load();
}

void EndShutdown() noexcept {
    g_shuttingDown.store(false);
}

}  // namespace zel_data
