/*
 * Keeps the process-wide shutdown flag, which is set before the waits on the two stores so that
 * they need not chase notifications raised after the gate opened.
 */
#include "core/runtime/ShutdownGate.h"

#include <atomic>

#include "core/runtime/RenderStateStore.h"
#include "core/runtime/WorkspaceStore.h"

namespace zel_data {

namespace {
std::atomic<bool> g_shuttingDown{false};
}  // namespace

void BeginShutdown() {
    g_shuttingDown.store(true);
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
