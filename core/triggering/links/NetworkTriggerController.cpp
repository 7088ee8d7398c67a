// The sending side of linked machines and the two-step trigger's bookkeeping: forwarding, the
// pending and incoming tables, preroll reports and activations.
#include "core/triggering/links/NetworkTriggerController.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <shared_mutex>
#include <string>

#include "core/engine/IIPCHub.h"
#include "core/engine/InterfaceRegistry.h"
#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "base/runtime/IEventLoop.h"
#include "base/runtime/Timer.h"
#include "base/runtime/WorkspaceStore.h"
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
using TwoStep = kx::data::NetworkAPI_Action_API_TwoStepTrigger;
using ClearInfo = kx::data::NetworkAPI_Action_API_Clear;

namespace {

constexpr int32_t kApiHandlerKind = 7;
constexpr int32_t kNetworkPropsLayer = 5;
constexpr int32_t kNetworkMessagesLayer = 6;

// The link layer of a local clear; nothing when such a clear is not forwarded.
std::optional<ClearInfo::Layer> LinkLayerOf(const kx::data::Action_ClearType& clear) {
    const bool global = clear.content_destination() == 0;
    switch (clear.target_layer()) {
        case kx::data::Action_ClearType::CLEAR_TARGET_LAYER_ALL:
            return global ? ClearInfo::LAYER_UNKNOWN : ClearInfo::LAYER_ANNOUNCEMENT;
        case kx::data::Action_ClearType::CLEAR_TARGET_LAYER_AUDIO:
        case kx::data::Action_ClearType::CLEAR_TARGET_LAYER_AUDIO_EFFECTS:
            return ClearInfo::LAYER_AUDIO;
        case kx::data::Action_ClearType::CLEAR_TARGET_LAYER_BACKGROUND:
            return ClearInfo::LAYER_MEDIA;
        case kx::data::Action_ClearType::CLEAR_TARGET_LAYER_LIVE_VIDEO:
            return ClearInfo::LAYER_VIDEO_INPUT;
        case kx::data::Action_ClearType::CLEAR_TARGET_LAYER_PROP:
            return ClearInfo::LAYER_PROP;
        case kx::data::Action_ClearType::CLEAR_TARGET_LAYER_SLIDE:
            if (global) {
                return ClearInfo::LAYER_PRESENTATION;
            }
            return std::nullopt;
        case kx::data::Action_ClearType::CLEAR_TARGET_LAYER_MESSAGES:
            return ClearInfo::LAYER_MESSAGE;
        default:
            return std::nullopt;
    }
}

// Whether the live video playlist holds a cue whose first action is this one.
bool IsLiveVideoPlaylistAction(const Action& action) {
    return zel_data::GetWorkspaceStore().LiveVideoPlaylist().Read([&](const auto& playlist) {
        if (!playlist.has_items()) {
            return false;
        }
        for (const auto& item : playlist.items().items()) {
            if (item.has_cue() && item.cue().actions_size() > 0 &&
                item.cue().actions(0).uuid().string() == action.uuid().string()) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace

NetworkTriggerController::NetworkTriggerController() {
    pending_.reserve(8);
    incoming_.reserve(8);
}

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
    // The handles are collected under the table lock and canceled after it: each cancellation
    // comes back through OperationCanceled on this thread, which takes the lock again to report
    // the link id as failed to its originator.
    std::vector<uint64_t> handles;
    {
        std::lock_guard lock(tableMutex_);
        handles.reserve(incoming_.size());
        for (const auto& [handle, entry] : incoming_) {
            handles.push_back(handle);
        }
    }
    if (engine_ != nullptr) {
        for (const uint64_t handle : handles) {
            engine_->Cancellation().CancelOperation(handle);
        }
    }
    std::vector<std::shared_ptr<event_loop::Timer>> timers;
    {
        std::lock_guard lock(tableMutex_);
        incoming_.clear();
        settingUp_.clear();
        for (auto& [id, entry] : pending_) {
            if (auto timer = entry.timeoutTimer.lock()) {
                timers.push_back(std::move(timer));
            }
        }
        pending_.clear();
    }
    RemoveTimers(timers);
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
    std::lock_guard lock(tableMutex_);
    return pending_.size();
}

size_t NetworkTriggerController::IncomingCount() const {
    std::lock_guard lock(tableMutex_);
    return incoming_.size();
}

// ---- forwarding ---------------------------------------------------------------------------

bool NetworkTriggerController::ForwardTrigger(uint64_t handle, const Action& action,
                                              const TriggerOptions& options) {
    if (!linkEnabled_.load()) {
        return false;
    }
    const uint64_t linkId = nextLinkId_.fetch_add(1);
    NetworkAPI immediate;
    auto activation = std::make_shared<NetworkAPI>();
    if (!BuildLinkMessages(immediate, *activation, linkId, action, options)) {
        return false;
    }
    // Entered before the request goes out: a member may answer (on another thread) before
    // Send returns, and a report that finds no entry would be lost, leaving this operation to
    // wait for the time-out.
    {
        std::lock_guard lock(tableMutex_);
        PendingLinkMessage entry;
        entry.handle = handle;
        entry.message = std::move(activation);
        pending_.emplace(linkId, std::move(entry));
    }
    if (immediate.has_action()) {
        Send(immediate);
    }
    return immediate.action().has_two_step_trigger();
}

bool NetworkTriggerController::BuildLinkMessages(NetworkAPI& immediate, NetworkAPI& activation,
                                                 uint64_t linkId, const Action& action,
                                                 const TriggerOptions& options) {
    immediate.clear_action();
    activation.clear_action();
    const NetworkIdentifier* n =
        (&options != &TriggerOptions::default_instance() && options.has_network_identifier())
            ? &options.network_identifier()
            : nullptr;
    auto twoStep = [&]() -> TwoStep* {
        auto* step = immediate.mutable_action()->mutable_two_step_trigger();
        step->set_id(linkId);
        step->set_operation(TwoStep::OPERATION_PREROLL);
        step->set_render_time(0);
        return step;
    };
    auto finishTwoStep = [&] {
        *activation.mutable_action() = immediate.action();
        activation.mutable_action()->mutable_two_step_trigger()->set_operation(
            TwoStep::OPERATION_ACTIVATE);
        return true;
    };
    switch (action.type()) {
        case Action::ACTION_TYPE_MEDIA: {
            auto* step = twoStep();
            if (options.has_trigger_source() && options.trigger_source().has_playlist_location()) {
                if (!link::FillPresentation(options, *step->mutable_presentation())) {
                    return false;
                }
                return finishTwoStep();
            }
            const auto& element = action.media().element();
            if (element.has_audio()) {
                if (!link::AppendComponents(
                        n, *step->mutable_audio()->mutable_index_path_components())) {
                    return false;
                }
            } else if (element.has_image() || element.has_video() ||
                       (element.has_live_video() && !IsLiveVideoPlaylistAction(action))) {
                if (!link::AppendComponents(
                        n, *step->mutable_media()->mutable_index_path_components())) {
                    return false;
                }
            } else if (element.has_live_video()) {
                if (!link::CopyComponent(n, *step->mutable_video_input()->mutable_video_input_id(),
                                         1)) {
                    return false;
                }
            } else {
                return false;
            }
            return finishTwoStep();
        }
        case Action::ACTION_TYPE_TIMER: {
            using TimerAction = kx::data::Action_TimerType;
            auto* timer = activation.mutable_action()->mutable_timer();
            switch (action.timer().action_type()) {
                case TimerAction::ACTION_START:
                    return link::CopyComponent(n, *timer->mutable_start()->mutable_identifier(), 0);
                case TimerAction::ACTION_STOP:
                    return link::CopyComponent(n, *timer->mutable_stop()->mutable_identifier(), 0);
                case TimerAction::ACTION_RESET:
                    return link::CopyComponent(n, *timer->mutable_reset()->mutable_identifier(), 0);
                case TimerAction::ACTION_RESET_AND_START: {
                    auto* first = immediate.mutable_action()->mutable_timer();
                    if (!link::CopyComponent(n, *first->mutable_reset()->mutable_identifier(), 0)) {
                        return false;
                    }
                    return link::CopyComponent(n, *timer->mutable_start()->mutable_identifier(), 0);
                }
                case TimerAction::ACTION_STOP_AND_RESET: {
                    auto* first = immediate.mutable_action()->mutable_timer();
                    if (!link::CopyComponent(n, *first->mutable_stop()->mutable_identifier(), 0)) {
                        return false;
                    }
                    return link::CopyComponent(n, *timer->mutable_reset()->mutable_identifier(), 0);
                }
                default: {
                    auto* configure = timer->mutable_configure();
                    *configure->mutable_configuration() = action.timer().timer_configuration();
                    return link::CopyComponent(n, *configure->mutable_identifier(), 0);
                }
            }
        }
        case Action::ACTION_TYPE_CLEAR: {
            const auto layer = LinkLayerOf(action.clear());
            if (!layer) {
                return false;
            }
            activation.mutable_action()->mutable_clear()->set_layer(*layer);
            return true;
        }
        case Action::ACTION_TYPE_PROP:
        case Action::ACTION_TYPE_PROP_SLIDE: {
            if (n == nullptr) {
                return false;
            }
            auto* prop = twoStep()->mutable_prop();
            const NetworkIdentifier expanded = link::ExpandPropPath(*n);
            if (!link::CopyComponent(n, *prop->mutable_identifier(), 0) ||
                !link::AppendComponents(&expanded, *prop->mutable_index_path_components())) {
                return false;
            }
            return finishTwoStep();
        }
        case Action::ACTION_TYPE_MESSAGE: {
            auto* message = twoStep()->mutable_message();
            *message->mutable_token_values() = action.message().content();
            if (!link::CopyComponent(n, *message->mutable_identifier(), 0)) {
                return false;
            }
            return finishTwoStep();
        }
        case Action::ACTION_TYPE_PRESENTATION_SLIDE:
            if (!link::FillPresentation(options, *twoStep()->mutable_presentation())) {
                return false;
            }
            return finishTwoStep();
        case Action::ACTION_TYPE_AUDIENCE_LOOK:
            return link::CopyComponent(
                n, *activation.mutable_action()->mutable_look()->mutable_identifier(), 0);
        case Action::ACTION_TYPE_MACRO: {
            if (n == nullptr) {
                return false;
            }
            auto* macro = activation.mutable_action()->mutable_macro();
            const NetworkIdentifier expanded = link::ExpandMacroPath(*n);
            return link::CopyComponent(n, *macro->mutable_identifier(), 0) &&
                   link::AppendComponents(&expanded, *macro->mutable_index_path_components());
        }
        case Action::ACTION_TYPE_CLEAR_GROUP:
            return link::CopyComponent(
                n, *activation.mutable_action()->mutable_clear()->mutable_group_identifier(), 0);
        default:
            return false;
    }
}

void NetworkTriggerController::ForwardClear(int32_t layer, const NetworkIdentifier& item) {
    // A clear goes to the group only while this machine takes part in one, as triggers do.
    if (!linkEnabled_.load()) {
        return;
    }
    NetworkAPI message;
    if (layer == kNetworkMessagesLayer) {
        auto* clear = message.mutable_action()->mutable_message_()->mutable_clear();
        if (!link::CopyComponent(&item, *clear->mutable_identifier(), 0)) {
            return;
        }
    } else if (layer == kNetworkPropsLayer) {
        auto* clear = message.mutable_action()->mutable_prop()->mutable_clear();
        const NetworkIdentifier expanded = link::ExpandPropPath(item);
        if (!link::CopyComponent(&item, *clear->mutable_identifier(), 0) ||
            !link::AppendComponents(&expanded, *clear->mutable_index_path_components())) {
            return;
        }
    } else {
        return;
    }
    Send(message);
}

void NetworkTriggerController::ForwardSlideTrigger(const TriggerOptions& options) {
    if (!linkEnabled_.load()) {
        return;
    }
    NetworkAPI message;
    if (link::FillPresentation(
            options, *message.mutable_action()->mutable_trigger()->mutable_presentation())) {
        Send(message);
    }
}

void NetworkTriggerController::ActivatePending(uint64_t handle, double triggerTime) {
    const uint64_t renderTime = SecondsToNs(triggerTime) + GetClockSync().clockOffsetNs;
    std::vector<std::shared_ptr<event_loop::Timer>> timers;
    std::vector<std::shared_ptr<NetworkAPI>> messages;
    {
        std::lock_guard lock(tableMutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.handle != handle) {
                ++it;
                continue;
            }
            auto& entry = it->second;
            // The operation executes now: a time-out still armed must not set a trigger time on
            // it afterwards (this runs on the loop, so the removal below comes before it could).
            if (auto timer = entry.timeoutTimer.lock()) {
                timers.push_back(std::move(timer));
            }
            if (entry.message->action().has_two_step_trigger()) {
                entry.message->mutable_action()->mutable_two_step_trigger()->set_render_time(
                    renderTime);
            }
            messages.push_back(std::move(entry.message));
            it = pending_.erase(it);
        }
    }
    RemoveTimers(timers);
    for (const auto& message : messages) {
        Send(*message);
    }
}

void NetworkTriggerController::OperationCanceled(uint64_t handle) {
    std::vector<std::shared_ptr<event_loop::Timer>> timers;
    std::optional<uint64_t> report;
    {
        std::lock_guard lock(tableMutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.handle != handle) {
                ++it;
                continue;
            }
            if (auto timer = it->second.timeoutTimer.lock()) {
                timers.push_back(std::move(timer));
            }
            it = pending_.erase(it);
        }
        report = MarkIncomingPrerolled(handle, false);
    }
    RemoveTimers(timers);
    if (report) {
        SendPrerollComplete(*report, false);
    }
}

std::optional<uint64_t> NetworkTriggerController::MarkIncomingPrerolled(uint64_t handle,
                                                                        bool succeeded) {
    auto found = incoming_.find(handle);
    if (found == incoming_.end()) {
        return std::nullopt;
    }
    found->second.prerolled = true;
    found->second.succeeded = succeeded;
    const uint64_t linkId = found->second.linkId;
    for (const auto& [h, entry] : incoming_) {
        if (entry.linkId == linkId && !entry.prerolled) {
            return std::nullopt;
        }
    }
    return linkId;
}

bool NetworkTriggerController::AllIncomingSucceeded(uint64_t linkId) const {
    return std::all_of(incoming_.begin(), incoming_.end(), [linkId](const auto& item) {
        return item.second.linkId != linkId || item.second.succeeded;
    });
}

void NetworkTriggerController::PrerollComplete(uint64_t handle) {
    std::optional<uint64_t> report;
    bool allSucceeded = false;
    {
        // The loop's timer table has a lock of its own, taken inside this one (never the other
        // way round: the loop calls no code of ours under it).
        std::lock_guard lock(tableMutex_);
        // Originator: the group gets one second from now to report.
        for (auto& [id, entry] : pending_) {
            if (entry.handle != handle || entry.prerollCompleteReceived || !loop_) {
                continue;
            }
            std::weak_ptr<NetworkTriggerController> weak = weak_from_this();
            entry.timeoutTimer = loop_->CreateTimer(
                [weak, handle] {
                    auto self = weak.lock();
                    if (self && self->engine_ != nullptr) {
                        self->engine_->Lifecycle().SetOperationTriggerTime(handle, 0.0);
                    }
                },
                kPrerollTimeoutNs, true);
        }
        // Member: report once every operation made for the request has prerolled.
        report = MarkIncomingPrerolled(handle, true);
        if (report) {
            allSucceeded = AllIncomingSucceeded(*report);
        }
    }
    if (report) {
        SendPrerollComplete(*report, allSucceeded);
    }
}

void NetworkTriggerController::SendPrerollComplete(uint64_t linkId, bool ok) {
    {
        // Reported: nothing is set up any more for this request (a failure, a build advance, or
        // the operations exist).
        std::lock_guard lock(tableMutex_);
        settingUp_.erase(linkId);
    }
    NetworkAPI message;
    auto* report = message.mutable_action()->mutable_preroll_complete();
    report->set_id(linkId);
    report->set_failed(!ok);
    report->set_latency(GetClockSync().latencyNs);
    Send(message);
}

void NetworkTriggerController::ReceivePrerollComplete(uint64_t linkId, bool failed,
                                                      uint64_t latency) {
    std::shared_ptr<event_loop::Timer> timer;
    uint64_t handle = 0;
    double triggerTime = 0.0;
    {
        std::lock_guard lock(tableMutex_);
        auto found = pending_.find(linkId);
        if (found == pending_.end()) {
            return;
        }
        auto& entry = found->second;
        timer = entry.timeoutTimer.lock();
        entry.timeoutTimer.reset();
        entry.prerollCompleteReceived = true;
        if (failed) {
            entry.memberFailed = true;
        } else {
            entry.maxReportedLatency =
                std::max(entry.maxReportedLatency, std::min(latency, kMaxPeerLatencyNs));
        }
        if (!entry.memberFailed) {
            // The clock values have their own lock, taken inside this one.
            const ClockValues clock = GetClockSync();
            const uint64_t f = std::max(clock.latencyNs, entry.maxReportedLatency) +
                               clock.syncTimeNs + kSafetyMarginNs;
            triggerTime = NsToSeconds(f);
        }
        handle = entry.handle;
    }
    if (timer) {
        RemoveTimers({timer});
    }
    Post([this, handle, triggerTime] { engine_->Lifecycle().SetOperationTriggerTime(handle, triggerTime); });
}

void NetworkTriggerController::ReceiveActivation(uint64_t linkId, uint64_t renderTime) {
    std::vector<uint64_t> handles;
    {
        std::lock_guard lock(tableMutex_);
        for (auto it = incoming_.begin(); it != incoming_.end();) {
            if (it->second.linkId != linkId) {
                ++it;
                continue;
            }
            handles.push_back(it->first);
            it = incoming_.erase(it);
        }
        if (handles.empty()) {
            // Still setting up: kept until the operations exist (InternalPreroll applies it).
            if (auto found = settingUp_.find(linkId); found != settingUp_.end()) {
                found->second.renderTime = renderTime;
            }
        }
    }
    for (const uint64_t handle : handles) {
        Post([this, handle, renderTime] { ActivateLinked(handle, renderTime); });
    }
}

void NetworkTriggerController::ActivateLinked(uint64_t handle, uint64_t renderTime) {
    // A peer's time is only a request: far from our own clock it would hold the item off screen
    // (or claim a moment long gone), so then the item shows now.
    double at = NsToSeconds(renderTime - GetClockSync().clockOffsetNs);
    if (!std::isfinite(at) || std::fabs(at - engine_->GetCurrentTime()) > kMaxRenderTimeDistance) {
        LogWarning("Linked activation time %f is out of range; activating now", at);
        at = 0.0;
    }
    engine_->Lifecycle().ActivateWithHandle(handle, at, true);
}

void NetworkTriggerController::BeginSettingUp(uint64_t linkId) {
    std::lock_guard lock(tableMutex_);
    if (settingUp_.size() >= kMaxSettingUp && settingUp_.count(linkId) == 0) {
        auto oldest = std::min_element(
            settingUp_.begin(), settingUp_.end(),
            [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
        settingUp_.erase(oldest);
    }
    settingUp_[linkId] = SettingUp{std::nullopt, ++settingUpOrder_};
}

}  // namespace zel::triggering
