#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/triggering/links/INetworkTriggerController.h"
#include "zelcore/zelcore.h"

namespace kx::data {
class NetworkAPI;
class NetworkAPI_IndexOrNameIdentifier;
class NetworkAPI_Action_API_TwoStepTrigger;
class NetworkTriggerDataItem;
}  // namespace kx::data

namespace zel {
class TriggerEngine;
namespace event_loop {
class IEventLoop;
class Timer;
}  // namespace event_loop
}  // namespace zel

namespace zel::triggering {

class IClientChannel;

// One trigger this machine forwarded, waiting for its local operation to execute.
struct PendingLinkMessage {
    uint64_t handle = 0;
    std::weak_ptr<event_loop::Timer> timeoutTimer;
    bool prerollCompleteReceived = false;
    // The largest latency a member reported for it, and whether one could not show it: the
    // start delay waits for the slowest member, whatever order the reports come in.
    uint64_t maxReportedLatency = 0;
    bool memberFailed = false;
    std::shared_ptr<kx::data::NetworkAPI> message;
};

// One local operation made for a linked machine's preroll request.
struct IncomingLinkOperation {
    uint64_t linkId = 0;
    bool prerolled = false;
    bool succeeded = false;
};

// Ties the trigger engine to the other machines of a link group: forwards what the operator
// triggers here, carries out what arrives from the group and runs the two-step trigger that lets
// every machine show an item at one shared render time. Engine work runs on the trigger loop; the
// entry points called from the hub's delivery thread, host threads and the clock callback only
// convert, look up and post.
class NetworkTriggerController final
    : public INetworkTriggerController,
      public std::enable_shared_from_this<NetworkTriggerController> {
public:
    using ChannelMaker = std::function<std::unique_ptr<IClientChannel>(const ZelClientContext&)>;
    // Where link messages go; the registered IPC hub (kind 7, client 0) when unset.
    using LinkSink = std::function<void(const kx::data::NetworkAPI&)>;

    static constexpr uint64_t kPrerollTimeoutNs = 1'000'000'000;
    static constexpr uint64_t kSafetyMarginNs = 10'000'000;
    // A member's latency report beyond this is taken as this: one slow or hostile peer cannot
    // push the group's start further out than the time-out would.
    static constexpr uint64_t kMaxPeerLatencyNs = kPrerollTimeoutNs;
    // A received render time further than this from our engine time is not trusted; the item
    // then shows at once.
    static constexpr double kMaxRenderTimeDistance = 10.0;

    NetworkTriggerController();
    ~NetworkTriggerController() override;
    NetworkTriggerController(const NetworkTriggerController&) = delete;
    NetworkTriggerController& operator=(const NetworkTriggerController&) = delete;

    // On the trigger loop, during the trigger controller's start.
    void Initialize(TriggerEngine* engine, std::shared_ptr<event_loop::IEventLoop> loop,
                    ChannelMaker channels);
    // On the trigger loop, before the engine stops: cancels what was prerolled for the group and
    // forgets every entry.
    void Shutdown();
    void SetLinkSink(LinkSink sink);

    bool ForwardTrigger(uint64_t handle, const kx::data::Action& action,
                        const kx::data::TriggerOptions& options) override;
    void ForwardClear(int32_t layer, const kx::data::NetworkIdentifier& item) override;
    void ForwardSlideTrigger(const kx::data::TriggerOptions& options) override;
    void ActivatePending(uint64_t handle, double triggerTime) override;
    void OperationCanceled(uint64_t handle) override;
    void PrerollComplete(uint64_t handle) override;
    bool LinkMessageReceived(const kx::data::NetworkAPI_Action& action) override;
    void SetLinkEnabled(bool enabled) override;
    void SetClockSync(uint64_t latencyNs, double engineSeconds, uint64_t clockOffset) override;

    // The three clock values, always from one report.
    struct ClockValues {
        uint64_t latencyNs = 0;
        uint64_t syncTimeNs = 0;
        uint64_t clockOffsetNs = 0;
    };
    ClockValues GetClockSync() const;
    bool LinkEnabled() const { return linkEnabled_.load(); }
    size_t PendingCount() const;
    size_t IncomingCount() const;

    // Seconds of engine time to the nanosecond count the link carries, and back, wrapping.
    static uint64_t SecondsToNs(double seconds);
    static double NsToSeconds(uint64_t ns);

    // Request types of the host's trigger data transfer.
    enum RequestType : int32_t {
        kLook = 0,
        kAudio = 1,
        kClearGroup = 2,
        kMacro = 3,
        kMedia = 4,
        kMessage = 5,
        kLibraryPresentation = 6,
        kPlaylistPresentation = 7,
        kProp = 8,
        kTimer = 9,
        kVideoInput = 10,
    };

private:
    using Path = std::vector<const kx::data::NetworkAPI_IndexOrNameIdentifier*>;
    // A finder completes the item from the workspace store; false: nothing found.
    using Finder = std::function<bool(kx::data::NetworkTriggerDataItem&)>;
    // Called on the loop with the operations made, after they were asked to preroll.
    struct PrerollRequest;

    void Send(const kx::data::NetworkAPI& message);
    void SendPrerollComplete(uint64_t linkId, bool ok);
    bool BuildLinkMessages(kx::data::NetworkAPI& immediate, kx::data::NetworkAPI& activation,
                           uint64_t linkId, const kx::data::Action& action,
                           const kx::data::TriggerOptions& options);

    // Receiving.
    void ReceivePrerollComplete(uint64_t linkId, bool failed, uint64_t latency);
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
    void Post(std::function<void()> job);
    uint64_t AcquireHandle();
    // Table lock held: marks the local operation of a linked request prerolled and answers the
    // link id once every operation of that request is.
    std::optional<uint64_t> MarkIncomingPrerolled(uint64_t handle, bool succeeded);
    bool AllIncomingSucceeded(uint64_t linkId) const;
    // Outside the table lock.
    void RemoveTimers(const std::vector<std::shared_ptr<event_loop::Timer>>& timers);

    // Set by Initialize, cleared by Shutdown; read on the loop, and under engineMutex_ elsewhere.
    TriggerEngine* engine_ = nullptr;
    std::shared_ptr<event_loop::IEventLoop> loop_;
    ChannelMaker channels_;
    mutable std::mutex engineMutex_;

    std::atomic<bool> linkEnabled_{false};
    std::atomic<uint64_t> nextLinkId_{1};
    mutable std::mutex clockMutex_;
    ClockValues clock_;

    // Guards the three tables below. Taken before the clock values' lock and the loop's timer
    // table; never held while the engine, the sink or the host is called.
    mutable std::mutex tableMutex_;
    std::unordered_map<uint64_t, PendingLinkMessage> pending_;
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

    std::mutex sinkMutex_;
    LinkSink sink_;
};

}  // namespace zel::triggering
