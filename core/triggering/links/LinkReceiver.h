#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kx::data {
class NetworkAPI;
class NetworkAPI_Action;
class NetworkAPI_Action_API_TwoStepTrigger;
class NetworkIdentifier;
class NetworkTriggerDataItem;
}  // namespace kx::data

namespace zel::triggering {

class NetworkTriggerController;

// One local operation made for a linked machine's preroll request.
struct IncomingLinkOperation {
    uint64_t linkId = 0;
    bool prerolled = false;
    bool succeeded = false;
};

// The receiving side of a link group: what a member asks this machine to show, clear or change,
// resolved through the host or the workspace store and run on the trigger loop; for a two-step
// trigger the local operations are prerolled, reported to the originator and activated at the
// group's render time.
class LinkReceiver {
public:
    explicit LinkReceiver(NetworkTriggerController& owner) : owner_(owner) {}

    LinkReceiver(const LinkReceiver&) = delete;
    LinkReceiver& operator=(const LinkReceiver&) = delete;

    // False when the message was handled here (or refused); true when it is for other handlers.
    bool LinkMessageReceived(const kx::data::NetworkAPI_Action& action);
    // A local operation made for a request prerolled (or failed, or was canceled): the
    // originator hears once every operation of that request did.
    void OperationEnded(uint64_t handle, bool succeeded);
    // The local operations made for requests, to be canceled at shutdown.
    std::vector<uint64_t> IncomingHandles() const;
    void Clear();
    size_t IncomingCount() const;

private:
    // A finder completes the item from the workspace store; false: nothing found.
    using Finder = std::function<bool(kx::data::NetworkTriggerDataItem&)>;

    void SendPrerollComplete(uint64_t linkId, bool ok);
    void ReceiveActivation(uint64_t linkId, uint64_t renderTime);
    // Loop only: activates a local operation at a render time from a peer, or now when that time
    // is far from our clock.
    void ActivateLinked(uint64_t handle, uint64_t renderTime);
    void BeginSettingUp(uint64_t linkId);
    bool ReceivePrerollRequest(const kx::data::NetworkAPI_Action_API_TwoStepTrigger& request);
    void RequestTriggerData(const std::optional<kx::data::NetworkIdentifier>& identifier,
                            int32_t requestType, std::optional<uint64_t> twoStepLinkId);
    void TriggerLocalItem(const std::optional<kx::data::NetworkIdentifier>& identifier,
                          int32_t requestType, const Finder& finder,
                          std::optional<uint64_t> twoStepLinkId);
    void InternalPreroll(uint64_t handle, const kx::data::NetworkTriggerDataItem& item,
                         const kx::data::NetworkIdentifier* identifier, bool activate,
                         uint64_t clientData, std::optional<uint64_t> twoStepLinkId);
    void ClearSlot(int32_t layer, const kx::data::NetworkIdentifier& identifier);
    void ClearLayer(int32_t linkLayer);
    void ConfigureTimer(const kx::data::NetworkIdentifier& identifier,
                        const kx::data::NetworkAPI& message);
    // Advances the build of the slide on screen that `path` names, or else runs `otherwise`; on
    // the loop, never waiting on it.
    void AdvanceBuildOr(const kx::data::NetworkIdentifier& path, int32_t location,
                        std::function<void()> advanced, std::function<void()> otherwise);
    // Lock held: marks the local operation of a linked request prerolled and answers the link id
    // once every operation of that request is.
    std::optional<uint64_t> MarkIncomingPrerolled(uint64_t handle, bool succeeded);
    bool AllIncomingSucceeded(uint64_t linkId) const;

    NetworkTriggerController& owner_;
    // Guards the two tables below. Never held while the engine, the sink or the host is called,
    // nor with the forwarder's lock.
    mutable std::mutex incomingMutex_;
    std::unordered_map<uint64_t, IncomingLinkOperation> incoming_;
    // Preroll requests still setting up (the host or the store is asked, no local operation
    // yet), by link id, with the render time of an activation that came meanwhile: another
    // member's report may let the originator activate before we are ready, and that activation
    // is applied once our operations exist instead of being dropped. Bounded; the oldest goes.
    struct SettingUp {
        std::optional<uint64_t> renderTime;
        uint64_t order = 0;
    };
    std::unordered_map<uint64_t, SettingUp> settingUp_;
    uint64_t settingUpOrder_ = 0;
    static constexpr size_t kMaxSettingUp = 256;
};

}  // namespace zel::triggering
