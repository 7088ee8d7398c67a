#pragma once

// What the network API tests share: a fake engine side (trigger controller and host) that keeps
// every call, a fake IPC hub that keeps what the update streams send, a manual clock for the
// stream timers, and small builders of store documents.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/IIPCHub.h"
#include "core/networkapi/EngineSide.h"
#include "base/runtime/Clock.h"
#include "playlist.pb.h"
#include "zelApi.pb.h"
#include "zelApiV1.pb.h"
#include "zelCore.pb.h"

namespace zel::test {

// One call the handlers made of the engine side.
struct SideCall {
    std::string what;  // "preroll", "cue", "clear", "pause", "stage-show", "stage-hide",
                       // "notify", "host"
    uint64_t handle = 0;
    int32_t layer = 0;
    ZelUUID slot{};
    std::string text;                                    // stage text
    std::shared_ptr<google::protobuf::Message> message;  // the action, cue, request or response
    std::string optionsBytes;                            // preroll: the serialized trigger options
};

class FakeEngineSide final : public ipc_v1::IEngineSide {
public:
    // What the fake answers; change before the request.
    bool hasController = true;
    ZelResult prerollResult = 0;
    ZelResult triggerCueResult = 0;
    ZelResult clearResult = 0;
    ZelResult pauseResult = 0;
    uint64_t clientDataFromHost = 0;
    // Runs inside every host call (SendResponseToHost), on the caller's thread.
    std::function<void()> onHost;

    bool HasTriggerController() override;
    uint64_t AcquireTriggerHandle() override;
    ZelResult PrerollAction(uint64_t handle, const kx::data::Action& action,
                            const kx::data::TriggerOptions& options, uint64_t clientData) override;
    ZelResult TriggerCue(std::shared_ptr<kx::data::TriggerCue> cue) override;
    ZelResult ClearLayer(int32_t layer, const ZelUUID& slot, int32_t value) override;
    ZelResult RequestPropPause(const kx::data::PropPauseRequest& request, int32_t value) override;
    ZelResult SendStageMessage(const std::string& text) override;
    ZelResult HideStageMessage() override;
    bool NotifyTrigger(const ZelClientContext& context, uint64_t handle,
                       const kx::data::Action& action, const kx::data::TriggerSource& source,
                       uint64_t* clientData) override;
    void SendResponseToHost(const kx::data::SendDataResponse& response) override;

    std::vector<SideCall> Calls() const;
    std::vector<SideCall> Calls(const std::string& what) const;

private:
    void Record(SideCall call);
    mutable std::mutex mutex_;
    std::vector<SideCall> calls_;
    uint64_t nextHandle_ = 1;
};

// Keeps every envelope sent through the hub (parsed back); the notices to the helper's read cache
// are kept apart, as raw bytes.
class FakeHub final : public zel::IIPCHub {
public:
    ZelResult Send(int32_t kind, uint64_t clientId, const ZelDataBuffer& buffer) override;
    void SetControlTowerEnabled(bool) override {}

    struct Sent {
        int32_t kind = 0;
        uint64_t clientId = 0;
        kx::data::ZelApiOut envelope;
    };
    std::vector<Sent> All() const;
    // The version-1 actions sent, in order.
    std::vector<kx::data::NetworkAPI_v1_Action> Updates() const;
    std::vector<std::string> Notices() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
    std::vector<std::string> notices_;
};

// Fixture: empty stores, the fakes installed, monitors dropped after each test.
class NetworkApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Dispatches one action; the reply when the engine answered, none when it goes to the host.
    std::optional<kx::data::NetworkAPI_v1_Action> Send(
        const kx::data::NetworkAPI_v1_Action& request);
    // As Send, also giving back the request as the host would see it (ids rewritten).
    std::optional<kx::data::NetworkAPI_v1_Action> Send(
        const kx::data::NetworkAPI_v1_Action& request, kx::data::NetworkAPI_v1_Action* forwarded);

    // Waits until the store notifications raised so far have run (monitors rebuilt).
    void SettleStores();
    // Moves the stream clock on and runs the timers that became due.
    void AdvanceStreams(int64_t ms);

    std::shared_ptr<FakeEngineSide> side_ = std::make_shared<FakeEngineSide>();
    std::shared_ptr<FakeHub> hub_ = std::make_shared<FakeHub>();
    std::shared_ptr<zel::ManualClock> clock_ = std::make_shared<zel::ManualClock>(1'000'000'000);
};

// Builders of store documents.
kx::data::UUID MakeUuid(const std::string& text);
kx::data::Action MakeAction(const std::string& uuid);
// A cue item; `cueUuid` names the cue, `actions` how many actions it holds.
kx::data::PlaylistItem CueItem(const std::string& name, const std::string& itemUuid,
                               const std::string& cueUuid, int actions = 1);
kx::data::PlaylistItem HeaderItem(const std::string& name, const std::string& itemUuid);
kx::data::Playlist Leaf(const std::string& name, const std::string& uuid,
                        std::vector<kx::data::PlaylistItem> items = {});
kx::data::Playlist Folder(const std::string& name, const std::string& uuid,
                          std::vector<kx::data::Playlist> children = {});

}  // namespace zel::test
