#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Sources/Core/ISendDataControllers.h"
#include "Sources/Core/SendDataDispatch.h"
#include "support/FakeHost.h"
#include "zelCore.pb.h"
#include "zelworkspace.pb.h"

namespace zel::testing {

// Stands in for the controllers and records what reached them.
class FakeSendDataControllers final : public ISendDataControllers {
public:
    struct WorkspaceTrigger {
        int64_t handle;
        uint64_t clientData;
        kx::data::QuorvaneWorkspace workspace;
    };

    ZelResult ValidateEncoderRequest(const kx::data::Recording_Stream_Encoder& encoder,
                                     int32_t messageId) override;
    void SetOutputVideoDelay(std::string_view renderId, int32_t delay) override;
    int64_t AcquireTriggerHandle() override;
    ZelResult TriggerWorkspace(int64_t handle, const kx::data::QuorvaneWorkspace& workspace,
                               uint64_t clientData) override;
    ZelResult TriggerCue(std::shared_ptr<kx::data::TriggerCue> cue) override;
    ZelResult RequestPropPause(const kx::data::PropPauseRequest& request,
                               int32_t messageId) override;
    void SetClientReady() override;
    void SetNetworkMessageData(const std::string& bytes) override;
    void CompleteCaptureActionRequest(int32_t messageId,
                                      const kx::data::CaptureActionResponse& response) override;
    void LoadLocalizedStrings(const std::string& language) override;

    std::mutex mutex;
    ZelResult answer = 0;  // what every ZelResult operation answers
    int64_t nextHandle = 41;
    std::vector<std::pair<std::string, int32_t>> delays;
    std::vector<WorkspaceTrigger> workspaceTriggers;
    std::vector<std::shared_ptr<kx::data::TriggerCue>> cues;
    std::vector<int32_t> encoderMessageIds;
    std::vector<int32_t> propPauseMessageIds;
    std::vector<int32_t> captureMessageIds;
    std::vector<std::string> networkMessageData;
    std::vector<std::string> languages;
    int clientReady = 0;
};

// A registered fake host, empty stores and registry, and the first-workspace flag cleared.
class SendDataTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ZelResult Send(const kx::data::SendData& message);
    ZelResult TriggerWorkspace(int64_t handle, const kx::data::QuorvaneWorkspace& workspace,
                               uint64_t clientData);

    FakeHost host;
    FakeSendDataControllers controllers;
    SendDataDispatch dispatch{controllers};
};

// A workspace with one screen per entry of `outputs` (render id, video delay), each with one
// output display in a single arrangement.
kx::data::QuorvaneWorkspace WorkspaceWithOutputs(
    const std::vector<std::pair<std::string, int32_t>>& outputs);

}  // namespace zel::testing
