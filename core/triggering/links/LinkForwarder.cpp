// The sending side of a link group: forwarding what is triggered and cleared here, and the
// two-step trigger's reports and activation for what this machine started.
#include "core/triggering/links/LinkForwarder.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/logging/Log.h"
#include "base/runtime/IEventLoop.h"
#include "base/runtime/StoreLookups.h"
#include "base/runtime/Timer.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/links/LinkIdentifiers.h"
#include "core/triggering/links/NetworkTriggerController.h"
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

// The layer numbers ForwardClear accepts; it ignores other layers.
constexpr int32_t kNetworkPropsLayer = 5;
constexpr int32_t kNetworkMessagesLayer = 6;

// The link layer of a local clear; nothing when such a clear is not forwarded.
std::optional<ClearInfo::Layer> LinkLayerOf(const kx::data::Action_ClearType& clear) {
    // Destination 0 counts as global. Other destinations change the result for a clear of all
    // layers and for a slide clear; the remaining layers ignore it.
    const bool global = clear.content_destination() == 0;
    switch (clear.target_layer()) {
        case kx::data::Action_ClearType::CLEAR_TARGET_LAYER_ALL:
            // A global clear of everything travels as LAYER_UNKNOWN, while the same clear for
            // another destination narrows to the announcement layer.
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
            // A slide clear for another destination has no link layer here and stays local.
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
    // BuildLinkMessages uses the answer to choose how live video is sent: as a video input when a
    // cue is found, as media otherwise. Only the first action of a cue is compared, so a match
    // further down the cue does not count.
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

// Builds two messages for the trigger: one sent now and one kept in pending_ until ActivatePending
// sends it at execution. Returns true only for a two-step trigger, which makes the operation wait
// for a trigger time. A one-step trigger is filed as well but returns false.
bool LinkForwarder::ForwardTrigger(uint64_t handle, const Action& action,
                                   const TriggerOptions& options) {
    if (!owner_.linkEnabled_.load()) {
        return false;
    }
    // The ID is used up even if the action turns out not to be forwarded, so gaps in the sequence
    // are normal. Members return it in their reports, and ReceivePrerollComplete finds the entry
    // by it.
    const uint64_t linkId = nextLinkId_.fetch_add(1);
    NetworkAPI immediate;
    auto activation = std::make_shared<NetworkAPI>();
    // Nothing has been filed or sent at this point, so an action that cannot be expressed as a
    // link message simply runs locally.
    if (!BuildLinkMessages(immediate, *activation, linkId, action, options)) {
        return false;
    }
    // A two-step trigger waits for the members' reports, or for the one-second time-out armed
    // when its own preroll completes, however many members are linked.
    const bool awaited = immediate.action().has_two_step_trigger();
    // Entered before the request goes out: a member may answer (on another thread) before
    // Send returns, and a report that finds no entry would be lost, leaving this operation to
    // wait for the time-out.
    {
        // The lock covers just the insertion and is released before Send, so a report arriving on
        // another thread is not held up by sending.
        std::lock_guard lock(pendingMutex_);
        PendingLinkMessage entry;
        entry.handle = handle;
        entry.message = std::move(activation);
        pending_.emplace(linkId, std::move(entry));
    }
    // Most one-step actions fill only the activation message, and then nothing goes out until the
    // operation executes.
    if (immediate.has_action()) {
        owner_.Send(immediate);
    }
    return awaited;
}

// Fills `immediate` with what goes out now and `activation` with what goes out at execution.
// Two-step actions put a preroll request in the first and its activating copy in the second.
// One-step actions use the second, and two timer actions use both. When it returns false the
// messages may be partly filled and must not be sent.
bool LinkForwarder::BuildLinkMessages(NetworkAPI& immediate, NetworkAPI& activation,
                                      uint64_t linkId, const Action& action,
                                      const TriggerOptions& options) {
    immediate.clear_action();
    activation.clear_action();
    // The default options object, recognized by its address, counts as having no identifier. The
    // pointer can therefore be null, and the cases that dereference it check it first.
    const NetworkIdentifier* n =
        (&options != &TriggerOptions::default_instance() && options.has_network_identifier())
            ? &options.network_identifier()
            : nullptr;
    // Creating the two-step part also marks the message as one to wait for, since ForwardTrigger
    // tests for its presence. The render time stays 0 until ActivatePending fills it in the
    // activating copy.
    auto twoStep = [&]() -> TwoStep* {
        auto* step = immediate.mutable_action()->mutable_two_step_trigger();
        step->set_id(linkId);
        step->set_operation(TwoStep::OPERATION_PREROLL);
        step->set_render_time(0);
        return step;
    };
    // Call this last: it copies the whole request, so anything added to `immediate` afterwards
    // would be missing from the activation. The copy keeps the link ID, which lets a member match
    // it to what it prerolled.
    auto finishTwoStep = [&] {
        *activation.mutable_action() = immediate.action();
        activation.mutable_action()->mutable_two_step_trigger()->set_operation(
            TwoStep::OPERATION_ACTIVATE);
        return true;
    };
    switch (action.type()) {
        case Action::ACTION_TYPE_MEDIA: {
            auto* step = twoStep();
            // Media triggered from a playlist location is addressed as a presentation, from the
            // options alone; the kind of media element does not matter then.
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
                // Reached only by live video that is a cue's first action in the live video
                // playlist; the branch before took the rest as media.
                if (!link::CopyComponent(n, *step->mutable_video_input()->mutable_video_input_id(),
                                         1)) {
                    return false;
                }
            } else {
                // An element of another kind, or none, cannot be addressed on the link, so the
                // trigger stays local.
                return false;
            }
            return finishTwoStep();
        }
        case Action::ACTION_TYPE_TIMER: {
            using TimerAction = kx::data::Action_TimerType;
            // Timer actions have no preroll on the members. Their message waits in pending_ and
            // goes out when the operation executes here.
            auto* timer = activation.mutable_action()->mutable_timer();
            switch (action.timer().action_type()) {
                case TimerAction::ACTION_START:
                    return link::CopyComponent(n, *timer->mutable_start()->mutable_identifier(), 0);
                case TimerAction::ACTION_STOP:
                    return link::CopyComponent(n, *timer->mutable_stop()->mutable_identifier(), 0);
                case TimerAction::ACTION_RESET:
                    return link::CopyComponent(n, *timer->mutable_reset()->mutable_identifier(), 0);
                case TimerAction::ACTION_RESET_AND_START: {
                    // The link has no combined message for this, so it is split: the reset goes
                    // out at once and the start follows at execution. Both need the identifier,
                    // and if either copy fails nothing is sent.
                    auto* first = immediate.mutable_action()->mutable_timer();
                    if (!link::CopyComponent(n, *first->mutable_reset()->mutable_identifier(), 0)) {
                        return false;
                    }
                    return link::CopyComponent(n, *timer->mutable_start()->mutable_identifier(), 0);
                }
                case TimerAction::ACTION_STOP_AND_RESET: {
                    // Split in the same way, with the stop sent at once and the reset at
                    // execution.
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
            // A clear is addressed by its layer and needs no network identifier.
            const auto layer = LinkLayerOf(action.clear());
            if (!layer) {
                return false;
            }
            activation.mutable_action()->mutable_clear()->set_layer(*layer);
            return true;
        }
        case Action::ACTION_TYPE_PROP:
        case Action::ACTION_TYPE_PROP_SLIDE: {
            // Checked before twoStep() because the expansion below dereferences the identifier.
            if (n == nullptr) {
                return false;
            }
            auto* prop = twoStep()->mutable_prop();
            // The item's identifier comes from the original, while the index path comes from the
            // expanded one.
            const NetworkIdentifier expanded = PropCueCollectionIdentifier(*n);
            if (!link::CopyComponent(n, *prop->mutable_identifier(), 0) ||
                !link::AppendComponents(&expanded, *prop->mutable_index_path_components())) {
                return false;
            }
            return finishTwoStep();
        }
        case Action::ACTION_TYPE_MESSAGE: {
            // The token values travel with the request, so members get the message content of this
            // trigger.
            auto* message = twoStep()->mutable_message();
            *message->mutable_token_values() = action.message().content();
            if (!link::CopyComponent(n, *message->mutable_identifier(), 0)) {
                return false;
            }
            return finishTwoStep();
        }
        case Action::ACTION_TYPE_PRESENTATION_SLIDE:
            // The slide is addressed from the trigger options; the action itself is not consulted.
            if (!link::FillPresentation(options, *twoStep()->mutable_presentation())) {
                return false;
            }
            return finishTwoStep();
        case Action::ACTION_TYPE_AUDIENCE_LOOK:
            return link::CopyComponent(
                n, *activation.mutable_action()->mutable_look()->mutable_identifier(), 0);
        case Action::ACTION_TYPE_MACRO: {
            // The null check protects the dereference in the expansion. Unlike a prop, a macro is
            // sent in one step at execution.
            if (n == nullptr) {
                return false;
            }
            auto* macro = activation.mutable_action()->mutable_macro();
            const NetworkIdentifier expanded = MacroCollectionIdentifier(*n);
            return link::CopyComponent(n, *macro->mutable_identifier(), 0) &&
                   link::AppendComponents(&expanded, *macro->mutable_index_path_components());
        }
        case Action::ACTION_TYPE_CLEAR_GROUP:
            return link::CopyComponent(
                n, *activation.mutable_action()->mutable_clear()->mutable_group_identifier(), 0);
        // Other action types are not forwarded and run on this machine only.
        default:
            return false;
    }
}

// Sends the clear at once, with no entry in pending_ and no link to an operation's trigger time.
// An item whose identifier cannot be copied is not forwarded.
void LinkForwarder::ForwardClear(int32_t layer, const NetworkIdentifier& item) {
    // A clear goes to the group only while this machine takes part in one, as triggers do.
    if (!owner_.linkEnabled_.load()) {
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
        // As for a prop trigger, the identifier comes from the item and the index path from its
        // expanded form, so both messages address the prop alike.
        const NetworkIdentifier expanded = PropCueCollectionIdentifier(item);
        if (!link::CopyComponent(&item, *clear->mutable_identifier(), 0) ||
            !link::AppendComponents(&expanded, *clear->mutable_index_path_components())) {
            return;
        }
    } else {
        return;
    }
    owner_.Send(message);
}

// Sends the slide trigger in one step: it carries no link ID, files no entry, and nothing waits
// for an answer.
void LinkForwarder::ForwardSlideTrigger(const TriggerOptions& options) {
    if (!owner_.linkEnabled_.load()) {
        return;
    }
    NetworkAPI message;
    if (link::FillPresentation(
            options, *message.mutable_action()->mutable_trigger()->mutable_presentation())) {
        owner_.Send(message);
    }
}

// Takes the operation's entries out of pending_ under the lock, then removes their timers and
// sends their messages after releasing it. Since the entries are gone, a report that comes later
// finds nothing and is ignored.
void LinkForwarder::ActivatePending(uint64_t handle, double triggerTime) {
    // Converts the engine time to the shared clock. A trigger time of 2 s with an offset of
    // 500,000,000 ns gives 2,500,000,000 ns.
    const uint64_t renderTime =
        NetworkTriggerController::SecondsToNs(triggerTime) + owner_.GetClockSync().clockOffsetNs;
    std::vector<std::shared_ptr<event_loop::Timer>> timers;
    std::vector<std::shared_ptr<NetworkAPI>> messages;
    {
        std::lock_guard lock(pendingMutex_);
        // The map is keyed by link ID, not by handle, so finding the operation's entries takes a
        // full pass.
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
            // One-step messages have no field for a render time here and go out unchanged.
            if (entry.message->action().has_two_step_trigger()) {
                entry.message->mutable_action()->mutable_two_step_trigger()->set_render_time(
                    renderTime);
            }
            // The message is moved out before the erase, after which `entry` no longer refers to
            // anything valid.
            messages.push_back(std::move(entry.message));
            it = pending_.erase(it);
        }
    }
    owner_.RemoveTimers(timers);
    if (!messages.empty()) {
        // The moment the group shows the item, on the shared clock.
        LogInfo("[Handle %llu] Linked trigger goes on air at shared render time %.6f s",
                static_cast<unsigned long long>(handle),
                NetworkTriggerController::NsToSeconds(renderTime));
    }
    for (const auto& message : messages) {
        owner_.Send(*message);
    }
}

// Handles a member's report for one link ID: it stops the entry's time-out and gives the waiting
// operation its trigger time. The entry stays in pending_, because ActivatePending still needs its
// message.
void LinkForwarder::ReceivePrerollComplete(uint64_t linkId, bool failed, uint64_t latency) {
    std::shared_ptr<event_loop::Timer> timer;
    uint64_t handle = 0;
    double triggerTime = 0.0;
    {
        std::lock_guard lock(pendingMutex_);
        auto found = pending_.find(linkId);
        // The operation has already executed or been dropped, or the ID was never filed here.
        if (found == pending_.end()) {
            return;
        }
        auto& entry = found->second;
        // A report can arrive before this machine's own preroll is complete. The flag then keeps
        // ArmTimeouts from arming a time-out that could replace the trigger time with 0.
        entry.prerollCompleteReceived = true;
        timer = entry.timeoutTimer.lock();
        entry.timeoutTimer.reset();
        // Every report sets the trigger time again from its own latency: a failed one means
        // "start at once", a later one starts from that member's latency.
        if (!failed) {
            // The clock values have their own lock, taken inside this one.
            const NetworkTriggerController::ClockValues clock = owner_.GetClockSync();
            // The larger of the own and the reported latency counts, with the reported one capped
            // first. If the own latency is 10 ms and the report says 40 ms, under the cap, 40 ms
            // is added to the sync time and the safety margin. The cap keeps one very slow member
            // from delaying the start without limit.
            const uint64_t f =
                std::max(clock.latencyNs,
                         std::min(latency, NetworkTriggerController::kMaxPeerLatencyNs)) +
                clock.syncTimeNs + NetworkTriggerController::kSafetyMarginNs;
            triggerTime = NetworkTriggerController::NsToSeconds(f);
        }
        handle = entry.handle;
    }
    // The timer is removed after the lock is released, using the pointer taken while it was held.
    if (timer) {
        owner_.RemoveTimers({timer});
    }
    // The engine call is posted because reports can come in on another thread. After a failed
    // report the time is still 0.0, the value the time-out uses too.
    owner_.Post([this, handle, triggerTime] {
        owner_.engine_->Lifecycle().SetOperationTriggerTime(handle, triggerTime);
    });
}

// Forgets the operation's entries without sending anything, so members that prerolled get no
// activation from here. The time-outs are removed too, or they would set a trigger time for a
// dropped operation.
void LinkForwarder::DropPending(uint64_t handle) {
    std::vector<std::shared_ptr<event_loop::Timer>> timers;
    {
        std::lock_guard lock(pendingMutex_);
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
    }
    owner_.RemoveTimers(timers);
}

void LinkForwarder::ArmTimeouts(uint64_t handle) {
    // Every entry of the operation gets its time-out, the one-step messages' too (nobody answers
    // those; their timer only sets a trigger time the engine no longer waits for).
    // The loop's timer table has a lock of its own, taken inside this one (never the other way
    // round: the loop calls no code of ours under it).
    std::lock_guard lock(pendingMutex_);
    for (auto& [id, entry] : pending_) {
        // An entry that already has its report needs no time-out, since the report sets the
        // trigger time. Without a loop there is nothing to create a timer on.
        if (entry.handle != handle || entry.prerollCompleteReceived || !owner_.loop_) {
            continue;
        }
        ArmTimeoutLocked(entry, handle);
    }
}

// The caller must hold pendingMutex_, as this writes to the entry. The entry refers to the timer
// only weakly, so the other methods must lock that pointer and accept that the timer may be gone.
void LinkForwarder::ArmTimeoutLocked(PendingLinkMessage& entry, uint64_t handle) {
    // A weak reference, so an armed timer does not keep the controller alive.
    std::weak_ptr<NetworkTriggerController> weak = owner_.weak_from_this();
    entry.timeoutTimer = owner_.loop_->CreateTimer(
        [weak, handle] {
            auto self = weak.lock();
            // Both are tested when the timer fires, because the controller may have gone or lost
            // its engine since it was armed.
            if (self && self->engine_ != nullptr) {
                // With no answer in time the operation gets 0.0, as after a failed report, and
                // starts without waiting longer.
                self->engine_->Lifecycle().SetOperationTriggerTime(handle, 0.0);
            }
        },
        NetworkTriggerController::kPrerollTimeoutNs, true);
}

// Empties pending_ and hands the armed timers to the caller, who must remove them from the loop;
// discarding the result would leave them to fire.
std::vector<std::shared_ptr<event_loop::Timer>> LinkForwarder::Clear() {
    std::vector<std::shared_ptr<event_loop::Timer>> timers;
    std::lock_guard lock(pendingMutex_);
    for (auto& [id, entry] : pending_) {
        if (auto timer = entry.timeoutTimer.lock()) {
            timers.push_back(std::move(timer));
        }
    }
    pending_.clear();
    return timers;
}

// Counts link messages that have not been activated or dropped, whether or not a report has come
// in for them.
size_t LinkForwarder::PendingCount() const {
    std::lock_guard lock(pendingMutex_);
    return pending_.size();
}

}  // namespace zel::triggering
