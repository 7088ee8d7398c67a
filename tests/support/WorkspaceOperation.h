// A workspace sent through the exports as a host sends it. Its screens reach the outputs only when
// the engine's display settings operation for it executes, which the host activates like any
// operation the engine prepared.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "support/FakeHost.h"
#include "zelCore.pb.h"
#include "zelcore/zelcore.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace zel::testing {

// An audience screen named "Main" of one 192 x 108 output at 60 Hz, the output named and
// rendered as `output`.
inline kx::data::QuorvaneScreen AudienceScreen(const std::string& uuid, const std::string& output) {
    kx::data::QuorvaneScreen screen;
    screen.set_name("Main");
    screen.mutable_uuid()->set_string(uuid);
    screen.set_screen_type(kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    auto* single = screen.mutable_arrangement_single()->add_screens();
    single->mutable_bounds()->mutable_size()->set_width(192);
    single->mutable_bounds()->mutable_size()->set_height(108);
    single->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    single->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* display = single->mutable_output_display();
    display->set_name(output);
    display->set_render_id(output);
    display->set_type(kx::data::OutputDisplay_Type_TYPE_SCREEN);
    display->mutable_mode()->set_width(192);
    display->mutable_mode()->set_height(108);
    display->mutable_mode()->set_refresh_rate(60);
    return screen;
}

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

// Sends `workspace` as zelSendData's workspace case, activates the operation the engine made for
// it and waits until the engine reports it executing (on its trigger loop), when the screens and
// the look are applied. The handle, or 0 when the engine made no operation (a workspace whose
// screens did not change) or it did not execute within 20 s.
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
    // Executing is reported once every step ran: the screens and the look are applied.
    const bool executed = host.WaitFor(
        [&] { return host.SawOperation(handle, ZEL_OPERATION_ACTIVE); }, std::chrono::seconds(20));
    return executed ? handle : 0;
}

}  // namespace zel::testing
