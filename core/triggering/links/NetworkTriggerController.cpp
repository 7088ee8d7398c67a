// What both sides of a link group share: the engine and its loop, the link flag, the clock
// values and the sink the messages go to; the forwarder and the receiver do the rest.
#include "core/triggering/links/NetworkTriggerController.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <shared_mutex>
#include <string>

#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "base/runtime/IEventLoop.h"
#include "base/runtime/Timer.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/engine/IIPCHub.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/links/LinkIdentifiers.h"
#include "playlist.pb.h"
#include "zelApi.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {

using kx::data::Action;
using kx::data::NetworkAPI;
using kx::data::NetworkIdentifier;
using kx::data::TriggerOptions;

namespace {

constexpr int32_t kApiHandlerKind = 7;

}  // namespace

NetworkTriggerController::NetworkTriggerController() = default;

NetworkTriggerController::~NetworkTriggerController() = default;

void NetworkTriggerController::Initialize(TriggerEngine* engine,
                                          std::shared_ptr<event_loop::IEventLoop> loop,
                                          ChannelMaker channels) {
    std::lock_guard lock(engineMutex_);
    engine_ = engine;
    loop_ = std::move(loop);
    channels_ = std::move(channels);
}

void NetworkTriggerController::Shutdown() {
    // The handles are canceled outside the receiver's lock: each cancellation comes back through
    // OperationCanceled on this thread, which reports the link id as failed to its originator.
    const std::vector<uint64_t> handles = receiver_.IncomingHandles();
    if (engine_ != nullptr) {
        for (const uint64_t handle : handles) {
            engine_->Cancellation().CancelOperation(handle);
        }
    }
    receiver_.Clear();
    RemoveTimers(forwarder_.Clear());
    std::lock_guard lock(engineMutex_);
    engine_ = nullptr;
}

void NetworkTriggerController::RemoveTimers(
    const std::vector<std::shared_ptr<event_loop::Timer>>& timers) {
    if (!loop_) {
        return;
    }
    for (const auto& timer : timers) {
        loop_->RemoveTimer(timer);
    }
}

void NetworkTriggerController::SetLinkSink(LinkSink sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}

void NetworkTriggerController::Send(const NetworkAPI& message) {
    LinkSink sink;
    {
        std::lock_guard lock(sinkMutex_);
        sink = sink_;
    }
    if (sink) {
        sink(message);
        return;
    }
    auto hub = InterfaceRegistry::Instance().Get<IIPCHub>();
    if (!hub) {
        return;
    }
    kx::data::ZelApiOut envelope;
    *envelope.mutable_network_api() = message;
    std::string bytes = envelope.SerializeAsString();
    ZelDataBuffer buffer{reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()};
    hub->Send(kApiHandlerKind, 0, buffer);
}

void NetworkTriggerController::Post(std::function<void()> job) {
    std::shared_ptr<event_loop::IEventLoop> loop;
    {
        std::lock_guard lock(engineMutex_);
        loop = loop_;
    }
    if (!loop) {
        return;
    }
    std::weak_ptr<NetworkTriggerController> weak = weak_from_this();
    loop->Post([weak, job = std::move(job)] {
        // A job that runs after the controller or its engine went does nothing.
        auto self = weak.lock();
        if (self && self->engine_ != nullptr) {
            job();
        }
    });
}

uint64_t NetworkTriggerController::AcquireHandle() {
    std::lock_guard lock(engineMutex_);
    return engine_ != nullptr ? engine_->AcquireTriggerHandle() : 0;
}

// ---- clock and link flag ------------------------------------------------------------------

uint64_t NetworkTriggerController::SecondsToNs(double seconds) {
    const double ns = seconds * 1e9;
    if (!(ns > 0.0)) {
        return 0;
    }
    constexpr double kTwo63 = 9223372036854775808.0;
    if (ns >= 2.0 * kTwo63) {
        return std::numeric_limits<uint64_t>::max();
    }
    if (ns >= kTwo63) {
        return static_cast<uint64_t>(ns - kTwo63) + (uint64_t{1} << 63);
    }
    return static_cast<uint64_t>(ns);
}

double NetworkTriggerController::NsToSeconds(uint64_t ns) {
    return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

void NetworkTriggerController::SetClockSync(uint64_t latencyNs, double engineSeconds,
                                            uint64_t clockOffset) {
    const uint64_t syncNs = SecondsToNs(engineSeconds);
    // One set at a time: a reader never pairs one report's latency with another's offset.
    std::lock_guard lock(clockMutex_);
    clock_ = ClockValues{latencyNs, syncNs, clockOffset};
}

NetworkTriggerController::ClockValues NetworkTriggerController::GetClockSync() const {
    std::lock_guard lock(clockMutex_);
    return clock_;
}

void NetworkTriggerController::SetLinkEnabled(bool enabled) {
    linkEnabled_.exchange(enabled);
}

size_t NetworkTriggerController::PendingCount() const {
    return forwarder_.PendingCount();
}

size_t NetworkTriggerController::IncomingCount() const {
    return receiver_.IncomingCount();
}

// ---- forwarding ---------------------------------------------------------------------------

void NetworkTriggerController::OperationCanceled(uint64_t handle) {
    forwarder_.DropPending(handle);
    receiver_.OperationEnded(handle, false);
}

void NetworkTriggerController::PrerollComplete(uint64_t handle) {
    // Originator: the group gets one second from now to report. Member: the originator hears
    // once every operation made for the request has prerolled.
    forwarder_.ArmTimeouts(handle);
    receiver_.OperationEnded(handle, true);
}

// ---- the parts ----------------------------------------------------------------------------

bool NetworkTriggerController::ForwardTrigger(uint64_t handle, const Action& action,
                                              const TriggerOptions& options) {
    return forwarder_.ForwardTrigger(handle, action, options);
}

void NetworkTriggerController::ForwardClear(int32_t layer, const NetworkIdentifier& item) {
    forwarder_.ForwardClear(layer, item);
}

void NetworkTriggerController::ForwardSlideTrigger(const TriggerOptions& options) {
    forwarder_.ForwardSlideTrigger(options);
}

void NetworkTriggerController::ActivatePending(uint64_t handle, double triggerTime) {
    forwarder_.ActivatePending(handle, triggerTime);
}

bool NetworkTriggerController::LinkMessageReceived(const kx::data::NetworkAPI_Action& action) {
    return receiver_.LinkMessageReceived(action);
}

}  // namespace zel::triggering
