// A workspace sent through the exports as a host sends it. Its screens reach the outputs only when
// the engine's display settings operation for it executes, which the host activates like any
// operation the engine prepared.
#pragma once

#include <cstdint>
#include <string>

#include "support/FakeHost.h"
#include "zelCore.pb.h"
#include "zelcore/zelcore.h"
#include "zelworkspace.pb.h"

namespace zel::testing {

// The handle the engine took for the workspace last sent through zelSendData: before it queues
// the operation it asks the host for its client data (a client-context transfer), on the
// sending thread. 0 when no such request came.
inline uint64_t SentWorkspaceHandle(FakeHost& host) {
    uint64_t handle = 0;
    for (const FakeHost::Transfer& transfer : host.Transfers()) {
        if (transfer.kind == ZEL_TRANSFER_CLIENT_CONTEXT &&
            transfer.context.triggerHandle > handle) {
            handle = transfer.context.triggerHandle;
        }
    }
    return handle;
}

// Sends `workspace` as zelSendData's workspace case and activates the operation the engine made
// for it; the screens show once it executed (on the engine's trigger loop). The handle, or 0 when
// the engine made no operation (a workspace whose screens did not change).
inline uint64_t SendWorkspaceAndActivate(ZelCoreInstance instance, FakeHost& host,
                                         const kx::data::QuorvaneWorkspace& workspace) {
    const uint64_t before = SentWorkspaceHandle(host);
    kx::data::SendData message;
    *message.mutable_workspace() = workspace;
    const std::string bytes = message.SerializeAsString();
    if (zelSendData(instance, reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<int32_t>(bytes.size())) != 0) {
        return 0;
    }
    const uint64_t handle = SentWorkspaceHandle(host);
    if (handle == before || zelTriggerActivateWithHandle(instance, handle) != 0) {
        return 0;
    }
    return handle;
}

}  // namespace zel::testing
