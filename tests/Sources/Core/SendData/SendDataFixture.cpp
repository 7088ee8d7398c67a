/*
 * Gives the send-data tests recording controllers and a fixture that resets process-wide state
 * around each test. `Send` and `TriggerWorkspace` turn a message into bytes and hand them to the
 * dispatch, which calls back into the recorder, so parsing is exercised along with routing. Each
 * recorder operation takes the same mutex, notes its call and, where a result is due, returns a
 * preset answer. The tests then compare the recorded lists with what they sent.
 */
#include "SendDataFixture.h"

#include "core/engine/CreateInfoRegistration.h"
#include "core/engine/HostCallbacks.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/engine/PendingHostRequests.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "screens.pb.h"
#include "zelscreen.pb.h"

namespace zel::testing {

ZelResult FakeSendDataControllers::ValidateEncoderRequest(const kx::data::Recording_Stream_Encoder&,
                                                          int32_t messageId) {
    std::lock_guard lock(mutex);
    encoderMessageIds.push_back(messageId);
    // The id is recorded before the answer is given, so a test that sets a failing `answer` can
    // still see that the request arrived.
    return answer;
}

void FakeSendDataControllers::SetOutputVideoDelay(std::string_view renderId, int32_t delay) {
    std::lock_guard lock(mutex);
    // The view may point into a message that is gone once the call returns, so the text is copied
    // into an owned string.
    delays.emplace_back(std::string(renderId), delay);
}

int64_t FakeSendDataControllers::AcquireTriggerHandle() {
    std::lock_guard lock(mutex);
    // Post-increment hands out the current value: 41 first, then 42. Tests that expect 41 depend
    // on no earlier call in the same test.
    return nextHandle++;
}

ZelResult FakeSendDataControllers::TriggerWorkspace(int64_t handle,
                                                    const kx::data::QuorvaneWorkspace& workspace,
                                                    uint64_t clientData) {
    std::lock_guard lock(mutex);
    // Stores a full copy of the workspace, because the reference is only good for the duration of
    // the call.
    workspaceTriggers.push_back({handle, clientData, workspace});
    return answer;
}

ZelResult FakeSendDataControllers::TriggerCue(std::shared_ptr<kx::data::TriggerCue> cue) {
    std::lock_guard lock(mutex);
    cues.push_back(std::move(cue));
    return answer;
}

ZelResult FakeSendDataControllers::RequestPropPause(const kx::data::PropPauseRequest&,
                                                    int32_t messageId) {
    std::lock_guard lock(mutex);
    propPauseMessageIds.push_back(messageId);
    return answer;
}

void FakeSendDataControllers::SetClientReady() {
    std::lock_guard lock(mutex);
    ++clientReady;
}

void FakeSendDataControllers::SetNetworkMessageData(const std::string& bytes) {
    std::lock_guard lock(mutex);
    networkMessageData.push_back(bytes);
}

void FakeSendDataControllers::CompleteCaptureActionRequest(int32_t messageId,
                                                           const kx::data::CaptureActionResponse&) {
    std::lock_guard lock(mutex);
    captureMessageIds.push_back(messageId);
}

void FakeSendDataControllers::LoadLocalizedStrings(const std::string& language) {
    std::lock_guard lock(mutex);
    languages.push_back(language);
}

void SendDataTest::SetUp() {
    // Leftovers of an earlier test go first; registering the host before this clearing would let
    // the clearing wipe state that belongs to the new host.
    InterfaceRegistry::Instance().ClearForTesting();
    ResetPendingHostRequestsForTesting();
    ForgetFirstWorkspace();
    zel_data::GetWorkspaceStore().ResetForTesting();
    zel_data::GetRenderStateStore().ResetForTesting();
    // A failed registration ends the set-up here as a fatal failure, and the test body is then not
    // run.
    ASSERT_TRUE(CreateInfoRegistration::Register(host.CreateInfo()));
    PublishEngineLogHooks();
}

void SendDataTest::TearDown() {
    // Both stores are drained before the host is released, so no notification still under way can
    // run into a registration that is gone. The `host` member itself outlives this method.
    zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    zel_data::GetRenderStateStore().WaitForPendingNotifications();
    CreateInfoRegistration::Release();
    InterfaceRegistry::Instance().ClearForTesting();
}

ZelResult SendDataTest::Send(const kx::data::SendData& message) {
    const std::string bytes = message.SerializeAsString();
    // An empty message still needs a buffer: the dispatch refuses a length of 0.
    if (bytes.empty()) {
        return dispatch.Dispatch(reinterpret_cast<const uint8_t*>(""), 0);
    }
    return dispatch.Dispatch(reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<int32_t>(bytes.size()));
}

ZelResult SendDataTest::TriggerWorkspace(int64_t handle,
                                         const kx::data::QuorvaneWorkspace& workspace,
                                         uint64_t clientData) {
    std::string bytes = workspace.SerializeAsString();
    if (bytes.empty()) {
        bytes.push_back('\0');  // not a valid workspace; tests use non-empty ones
    }
    return dispatch.TriggerWorkspace(handle, reinterpret_cast<const uint8_t*>(bytes.data()),
                                     static_cast<int32_t>(bytes.size()), clientData);
}

kx::data::QuorvaneWorkspace WorkspaceWithOutputs(
    const std::vector<std::pair<std::string, int32_t>>& outputs) {
    kx::data::QuorvaneWorkspace workspace;
    int index = 0;
    for (const auto& [renderId, delay] : outputs) {
        kx::data::QuorvaneScreen* screen = workspace.add_zel_screens();
        screen->set_name("Screen " + std::to_string(++index));
        // The mutable accessors create the nested messages on first use, and `workspace` owns
        // them. For {{"a", 10}, {"b", 20}} the result is "Screen 1" with output a and "Screen 2"
        // with output b.
        kx::data::OutputDisplay* display =
            screen->mutable_arrangement_single()->add_screens()->mutable_output_display();
        display->set_render_id(renderId);
        display->set_video_delay(delay);
    }
    return workspace;
}

}  // namespace zel::testing
