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
#include "core/triggering/links/LinkForwarder.h"
#include "core/triggering/links/LinkReceiver.h"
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

// Ties the trigger engine to the other machines of a link group: its forwarder sends what the
// operator triggers here, its receiver carries out what arrives from the group, and together they
// run the two-step trigger that lets every machine show an item at one shared render time. The
// controller keeps what both use: the engine and loop, the link flag, the clock values and the
// sink. Engine work runs on the trigger loop; the entry points called from the hub's delivery
// thread, host threads and the clock callback only convert, look up and post.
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
    friend class LinkForwarder;
    friend class LinkReceiver;

    void Send(const kx::data::NetworkAPI& message);
    void Post(std::function<void()> job);
    uint64_t AcquireHandle();
    // Outside the parts' locks.
    void RemoveTimers(const std::vector<std::shared_ptr<event_loop::Timer>>& timers);

    // Set by Initialize, cleared by Shutdown; read on the loop, and under engineMutex_ elsewhere.
    TriggerEngine* engine_ = nullptr;
    std::shared_ptr<event_loop::IEventLoop> loop_;
    ChannelMaker channels_;
    mutable std::mutex engineMutex_;

    std::atomic<bool> linkEnabled_{false};
    mutable std::mutex clockMutex_;
    ClockValues clock_;

    std::mutex sinkMutex_;
    LinkSink sink_;

    LinkForwarder forwarder_{*this};
    LinkReceiver receiver_{*this};
};

}  // namespace zel::triggering
