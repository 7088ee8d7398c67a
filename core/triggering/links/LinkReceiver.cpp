// The receiving side of a link group: what a member asks this machine to show, clear or change,
// resolved through the host or the workspace store and run on the trigger loop, and the two-step
// trigger's local operations, reports and activation.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/logging/SendErrorToHost.h"
#include "base/runtime/IEventLoop.h"
#include "base/runtime/StoreLookups.h"
#include "base/runtime/WorkspaceStore.h"
#include "common/Uuid.h"
#include "core/rendering/ISlide.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/Timers.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/links/LinkIdentifiers.h"
#include "core/triggering/links/LinkReceiver.h"
#include "core/triggering/links/NetworkTriggerController.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "macros.pb.h"
#include "messages.pb.h"
#include "playlist.pb.h"
#include "propDocument.pb.h"
#include "timers.pb.h"
#include "zelApi.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {

using kx::data::Action;
using kx::data::NetworkAPI_Action;
using kx::data::NetworkIdentifier;
using kx::data::NetworkIdentifier_IndexOrName;
using kx::data::NetworkTriggerDataItem;
using ClearInfo = kx::data::NetworkAPI_Action_API_Clear;
using TwoStep = kx::data::NetworkAPI_Action_API_TwoStepTrigger;
using Presentation = kx::data::NetworkAPI_Action_API_Trigger_Presentation;

namespace {

// AdvanceBuildOr compares these two with the Location_case() number of the item on screen, so they
// must stay equal to the numbers of that oneof's cases.
constexpr int32_t kPlaylistLocation = 2;
constexpr int32_t kLibraryLocation = 1;
// The slot layers that ClearSlot walks when a member takes down a single prop or message by name.
constexpr int32_t kPropsLayer = 5;
constexpr int32_t kMessagesLayer = 6;

void Identify(kx::data::CollectionElementType& target, const std::string& name,
              const kx::data::UUID& uuid) {
    target.set_parameter_name(name);
    *target.mutable_parameter_uuid() = uuid;
}

// The finders: the store's lookups by network identifier, each under its property's shared lock.
bool FindPropItem(NetworkTriggerDataItem& item) {
    const auto prop = FindPropCueByIdentifier(item.trigger_options().network_identifier());
    // A prop cue without actions has nothing to show and counts as not found, so a two-step
    // request for it is reported as failed.
    if (!prop || prop->actions_size() == 0) {
        return false;
    }
    // The lookup must come before this, since clearing the item also wipes the trigger options
    // that hold the identifier. The path is not lost: TriggerLocalItem hands it to InternalPreroll
    // separately, which writes it back into the options.
    item.Clear();
    auto* action = item.mutable_action();
    action->set_type(Action::ACTION_TYPE_PROP);
    action->set_isenabled(true);
    auto* trigger = action->mutable_prop()->mutable_trigger();
    trigger->set_auto_clear_enabled(true);
    trigger->set_auto_clear_follows_prop_duration(true);
    Identify(*action->mutable_prop()->mutable_identification(), prop->name(), prop->uuid());
    return true;
}

bool FindMacroItem(NetworkTriggerDataItem& item) {
    const auto macro = FindMacroByIdentifier(item.trigger_options().network_identifier());
    if (!macro) {
        return false;
    }
    // Only the identification is filled in here. The action type was set by BuildLocalItem, and
    // the item is not cleared as it is for a prop, so its trigger options stay.
    Identify(*item.mutable_action()->mutable_macro()->mutable_identification(), macro->name(),
             macro->uuid());
    return true;
}

using TokenValues = google::protobuf::RepeatedPtrField<kx::data::Message_TokenValue>;

// The message named by component 0, shown with the received token values.
std::function<bool(NetworkTriggerDataItem&)> MessageFinder(const TokenValues& received) {
    // The closure owns a copy of the token values, so it does not depend on the received message
    // staying alive.
    return [tokens = received](NetworkTriggerDataItem& item) {
        const auto message = FindMessageByIdentifier(item.trigger_options().network_identifier());
        if (!message) {
            return false;
        }
        auto* m = item.mutable_action()->mutable_message();
        Identify(*m->mutable_message_identificaton(), message->title(), message->uuid());
        *m->mutable_content() = tokens;
        return true;
    };
}

// The host's item becomes a trigger of the cue that `path` names in a playlist of the workspace
// store: components walk down the playlist tree to a cue. Nothing found: the item stays the host's.
void CompleteFromPlaylist(const zel_data::DataWrapper<kx::data::Playlist>& property,
                          const NetworkIdentifier& path, NetworkTriggerDataItem& item) {
    const auto found =
        property.Read([&](const kx::data::Playlist& root) { return FindPlaylistCue(root, path); });
    if (!found) {
        return;
    }
    // The cue is written twice because InternalPreroll passes both on to CreateOperationsForCue:
    // the plain cue as the thing to build and the trigger cue as the record that also carries its
    // playlist.
    const auto& [cue, playlist] = *found;
    *item.mutable_cue() = cue;
    *item.mutable_trigger_cue()->mutable_cue() = cue;
    *item.mutable_trigger_cue()->mutable_playlist() = playlist;
}

// The audience look by component 0 names the look action the host's item carries.
void CompleteLook(const NetworkIdentifier& path, NetworkTriggerDataItem& item) {
    const auto look = FindAudienceLookByIdentifier(path);
    if (!look) {
        return;
    }
    Identify(*item.mutable_action()->mutable_audience_look()->mutable_identification(),
             look->name(), look->uuid());
}

// What the store adds to the host's answer for a request type.
void CompleteHostItem(int32_t requestType, const NetworkIdentifier& path,
                      NetworkTriggerDataItem& item) {
    // Only these four request types gain something from the store. For the others, such as a
    // presentation or a group clear, the host's item goes on to InternalPreroll unchanged.
    auto& store = zel_data::GetWorkspaceStore();
    switch (requestType) {
        case NetworkTriggerController::kMedia:
            return CompleteFromPlaylist(store.MediaPlaylist(), path, item);
        case NetworkTriggerController::kAudio:
            return CompleteFromPlaylist(store.AudioPlaylist(), path, item);
        case NetworkTriggerController::kVideoInput:
            return CompleteFromPlaylist(store.LiveVideoPlaylist(), path, item);
        case NetworkTriggerController::kLook:
            return CompleteLook(path, item);
        default:
            return;
    }
}

Action::ActionType LocalActionType(int32_t requestType) {
    switch (requestType) {
        case NetworkTriggerController::kMacro:
            return Action::ACTION_TYPE_MACRO;
        case NetworkTriggerController::kMedia:
            return Action::ACTION_TYPE_MEDIA;
        case NetworkTriggerController::kMessage:
            return Action::ACTION_TYPE_MESSAGE;
        case NetworkTriggerController::kProp:
            return Action::ACTION_TYPE_PROP;
        case NetworkTriggerController::kTimer:
            return Action::ACTION_TYPE_TIMER;
        default:
            return Action::ACTION_TYPE_UNKNOWN;
    }
}

// The path is placed in the trigger options because the finders read it from there. The action
// gets just its type here; the finder supplies the identification and the content.
NetworkTriggerDataItem BuildLocalItem(const NetworkIdentifier& identifier, int32_t requestType) {
    NetworkTriggerDataItem item;
    *item.mutable_trigger_options()->mutable_network_identifier() = identifier;
    const auto type = LocalActionType(requestType);
    if (type == Action::ACTION_TYPE_UNKNOWN) {
        SendErrorToHost("Unknown request type");
        return item;
    }
    item.mutable_action()->set_type(type);
    return item;
}

// The local clear a received layer stands for: {target layer, content destination}.
std::pair<kx::data::Action_ClearType::ClearTargetLayer, int> LocalClearOf(int linkLayer) {
    using Clear = kx::data::Action_ClearType;
    // An announcement has no target layer of its own here. It becomes {ALL, 1}, and only the
    // second value sets it apart from the default {ALL, 0}. A layer number that matches no case
    // therefore clears everything at destination 0, so a new link layer needs its own case.
    switch (linkLayer) {
        case ClearInfo::LAYER_VIDEO_INPUT:
            return {Clear::CLEAR_TARGET_LAYER_LIVE_VIDEO, 0};
        case ClearInfo::LAYER_MEDIA:
            return {Clear::CLEAR_TARGET_LAYER_BACKGROUND, 0};
        case ClearInfo::LAYER_PRESENTATION:
            return {Clear::CLEAR_TARGET_LAYER_SLIDE, 0};
        case ClearInfo::LAYER_ANNOUNCEMENT:
            return {Clear::CLEAR_TARGET_LAYER_ALL, 1};
        case ClearInfo::LAYER_PROP:
            return {Clear::CLEAR_TARGET_LAYER_PROP, 0};
        case ClearInfo::LAYER_MESSAGE:
            return {Clear::CLEAR_TARGET_LAYER_MESSAGES, 0};
        case ClearInfo::LAYER_AUDIO:
            return {Clear::CLEAR_TARGET_LAYER_AUDIO, 0};
        default:
            return {Clear::CLEAR_TARGET_LAYER_ALL, 0};
    }
}

// The three-component library path; an unset component stays empty and fails the conversion.
kx::data::NetworkAPI_Action_API_Trigger_Presentation_PlaylistPresentation LibraryPath(
    const Presentation& presentation) {
    // The order library, presentation, cue must mirror components 0, 1 and 2 as FillPresentation
    // in LinkIdentifiers.cpp writes them. A different order would build a path that names another
    // item and no longer equals the path of the item on screen.
    kx::data::NetworkAPI_Action_API_Trigger_Presentation_PlaylistPresentation path;
    const auto& library = presentation.library_index_path();
    *path.add_index_path_components() = library.library_component();
    *path.add_index_path_components() = library.presentation_component();
    *path.add_index_path_components() = library.cue_component();
    return path;
}

// Where a received presentation trigger points: `named` is false when it names neither a playlist
// nor a library path; `path` is empty when the path it names does not convert.
struct PresentationTarget {
    bool named = false;
    std::optional<NetworkIdentifier> path;
    int32_t location = 0;
    int32_t type = 0;
};

// Keeps two failures apart. With `named` false the message is of no known shape and the callers
// may pass it on to other handlers; with `named` true and no path it was meant for this code but
// cannot be resolved, so it is consumed without a trigger.
PresentationTarget TargetOf(const Presentation& presentation) {
    if (presentation.has_playlist_index_path()) {
        return {
            true,
            link::ToNetworkIdentifier(&presentation.playlist_index_path().index_path_components()),
            kPlaylistLocation, NetworkTriggerController::kPlaylistPresentation};
    }
    if (presentation.has_library_index_path()) {
        const auto components = LibraryPath(presentation);
        return {true, link::ToNetworkIdentifier(&components.index_path_components()),
                kLibraryLocation, NetworkTriggerController::kLibraryPresentation};
    }
    return {};
}

}  // namespace

// Records the result of one operation and answers the link id only when no operation of that
// request is still prerolling. Say link 7 owns handles 21 and 22: the call for 21 answers nothing,
// the call for 22 answers 7. A handle that no group asked for answers nothing as well. The caller
// holds incomingMutex_, as OperationEnded does.
std::optional<uint64_t> LinkReceiver::MarkIncomingPrerolled(uint64_t handle, bool succeeded) {
    auto found = incoming_.find(handle);
    if (found == incoming_.end()) {
        return std::nullopt;
    }
    found->second.prerolled = true;
    found->second.succeeded = succeeded;
    const uint64_t linkId = found->second.linkId;
    // One request can produce several operations, and the group expects one report for them
    // together, so the entries of the same link id are checked. They stay in the map after the
    // report, because ReceiveActivation still needs their handles.
    for (const auto& [h, entry] : incoming_) {
        if (entry.linkId == linkId && !entry.prerolled) {
            return std::nullopt;
        }
    }
    return linkId;
}

// Entries of other requests are passed over as if they had succeeded, so one failed operation
// spoils the report of its own link id only. With no entry for the id the answer is true;
// OperationEnded asks just after MarkIncomingPrerolled has found one. Needs incomingMutex_ held.
bool LinkReceiver::AllIncomingSucceeded(uint64_t linkId) const {
    return std::all_of(incoming_.begin(), incoming_.end(), [linkId](const auto& item) {
        return item.second.linkId != linkId || item.second.succeeded;
    });
}

// Takes incomingMutex_ itself, so it must be called with that mutex free; the callers here leave
// their locked block first. The lock is also released before the message is sent.
void LinkReceiver::SendPrerollComplete(uint64_t linkId, bool ok) {
    {
        // Reported: nothing is set up any more for this request (a failure, a build advance, or
        // the operations exist).
        std::lock_guard lock(incomingMutex_);
        settingUp_.erase(linkId);
    }
    NetworkAPI message;
    auto* report = message.mutable_action()->mutable_preroll_complete();
    report->set_id(linkId);
    // The wire field is the negation of the argument: it says failed, while the callers pass
    // success.
    report->set_failed(!ok);
    report->set_latency(owner_.GetClockSync().latencyNs);
    owner_.Send(message);
}

// Moves a request from waiting to going on air. Its entries leave the map under the lock, and the
// activations are posted once the lock is released. Because the entries are gone, a second
// activation for the same id finds no handles and does nothing.
void LinkReceiver::ReceiveActivation(uint64_t linkId, uint64_t renderTime) {
    std::vector<uint64_t> handles;
    {
        std::lock_guard lock(incomingMutex_);
        for (auto it = incoming_.begin(); it != incoming_.end();) {
            if (it->second.linkId != linkId) {
                ++it;
                continue;
            }
            // The handle is read before the erase, which invalidates the iterator it comes from;
            // erase then returns the next valid position, so the loop must not advance again on
            // this branch.
            handles.push_back(it->first);
            it = incoming_.erase(it);
        }
        // No operation is known for this id. Either the request is still waiting for the host or
        // the loop, or it has already been dealt with, for example by a build advance, and then
        // there is nothing left to activate.
        if (handles.empty()) {
            // Still setting up: kept until the operations exist (InternalPreroll applies it).
            if (auto found = settingUp_.find(linkId); found != settingUp_.end()) {
                found->second.renderTime = renderTime;
            }
        }
    }
    for (const uint64_t handle : handles) {
        owner_.Post([this, handle, renderTime] { ActivateLinked(handle, renderTime); });
    }
}

// Turns the group's render time into this machine's clock by taking off the measured offset. A
// render time of 12 s with an offset of 2 s becomes 10 s here; with the engine at 9.5 s the
// distance to check is 0.5 s. It uses the engine directly, so it runs on the loop, posted or from
// within InternalPreroll's task.
void LinkReceiver::ActivateLinked(uint64_t handle, uint64_t renderTime) {
    // A peer's time is only a request: far from our own clock it would hold the item off screen
    // (or claim a moment long gone), so then the item shows now.
    double at =
        NetworkTriggerController::NsToSeconds(renderTime - owner_.GetClockSync().clockOffsetNs);
    // The finite test has to stand beside the distance test: a comparison with NaN is false, so
    // NaN would otherwise slip past the limit. The distance is absolute, so times too far behind
    // are caught like those too far ahead.
    if (!std::isfinite(at) || std::fabs(at - owner_.engine_->GetCurrentTime()) >
                                  NetworkTriggerController::kMaxRenderTimeDistance) {
        LogWarning("Linked activation time %f is out of range; activating now", at);
        // Zero asks for activation without a set time, the same value InternalPreroll passes for a
        // trigger that belongs to no two-step request.
        at = 0.0;
    }
    owner_.engine_->Lifecycle().ActivateWithHandle(handle, at, true);
}

// Opens the window in which an activation may arrive before the operations exist. It has to run
// before the request is handed on, because the host may answer, or the group may activate, at any
// moment after that.
void LinkReceiver::BeginSettingUp(uint64_t linkId) {
    std::lock_guard lock(incomingMutex_);
    // The table is bounded, since an entry may never be closed by a report. An id that is already
    // present replaces its own entry, so it pushes nobody out even when the table is full.
    if (settingUp_.size() >= kMaxSettingUp && settingUp_.count(linkId) == 0) {
        // The counter only grows, so the smallest order marks the request that has waited longest.
        // If an activation for the evicted id still arrives before its operations exist, it is no
        // longer remembered.
        auto oldest = std::min_element(
            settingUp_.begin(), settingUp_.end(),
            [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
        settingUp_.erase(oldest);
    }
    // Starting again with a known id discards a render time remembered for the earlier attempt and
    // makes the entry the newest one.
    settingUp_[linkId] = SettingUp{std::nullopt, ++settingUpOrder_};
}

// The return value tells the caller whether the message is still open: true leaves it to other
// handlers, false means it ends here, also when it was dropped or could not be resolved. The first
// switch sorts out foreign commands before the link check, so they still pass on while linking is
// off.
bool LinkReceiver::LinkMessageReceived(const NetworkAPI_Action& action) {
    using Case = NetworkAPI_Action::CommandCase;
    const Case kind = action.Command_case();
    switch (kind) {
        case Case::kClear:
        case Case::kTrigger:
        case Case::kProp:
        case Case::kTimer:
        case Case::kMessage:
        case Case::kMacro:
        case Case::kLook:
        case Case::kTwoStepTrigger:
        case Case::kPrerollComplete:
            break;
        default:
            return true;  // transport, stage, status: for the other handlers
    }
    // A machine that takes part in no link group hears no group: nothing reaches the screens,
    // the timers or the documents from a peer unless linking is on.
    if (!owner_.linkEnabled_.load()) {
        return false;
    }
    // Stays empty on purpose. Passed as the two-step id, it tells RequestTriggerData and
    // TriggerLocalItem that no report is due and that the operation activates itself once it is
    // ready.
    const std::optional<uint64_t> immediate;
    switch (kind) {
        case Case::kClear:
            // A group is known only by its identifier, so the host is asked for the matching item.
            // A layer clear carries what it needs and is built locally.
            if (action.clear().has_group_identifier()) {
                RequestTriggerData(link::ToNetworkIdentifier(&action.clear().group_identifier()),
                                   NetworkTriggerController::kClearGroup, immediate);
            } else {
                ClearLayer(action.clear().layer());
            }
            return false;
        case Case::kTrigger: {
            const auto& trigger = action.trigger();
            if (trigger.has_presentation()) {
                const auto [named, path, location, type] = TargetOf(trigger.presentation());
                if (named && path) {
                    // The continuation may run later on the loop, so it holds the controller
                    // weakly and does nothing once the controller is gone.
                    std::weak_ptr<NetworkTriggerController> weak = owner_.weak_from_this();
                    // No `advanced` step is passed: a one-step trigger owes the group no report,
                    // so moving the build forward is the whole job.
                    AdvanceBuildOr(*path, location, nullptr, [weak, path = path, type = type] {
                        if (auto self = weak.lock()) {
                            self->receiver_.RequestTriggerData(path, type, std::nullopt);
                        }
                    });
                }
            } else if (trigger.has_media()) {
                RequestTriggerData(
                    link::ToNetworkIdentifier(&trigger.media().index_path_components()),
                    NetworkTriggerController::kMedia, immediate);
            } else if (trigger.has_video_input()) {
                RequestTriggerData(
                    link::ToNetworkIdentifier(&trigger.video_input().video_input_id()),
                    NetworkTriggerController::kVideoInput, immediate);
            } else if (trigger.has_audio()) {
                RequestTriggerData(
                    link::ToNetworkIdentifier(&trigger.audio().index_path_components()),
                    NetworkTriggerController::kAudio, immediate);
            } else {
                return true;
            }
            return false;
        }
        case Case::kProp:
            if (action.prop().has_trigger()) {
                const auto& trigger = action.prop().trigger();
                // The collection path wins over the plain identifier when both are there. The path
                // used here is also what InternalPreroll stores in the options, and ClearSlot
                // later compares against exactly that.
                TriggerLocalItem(trigger.index_path_components_size() > 0
                                     ? link::ToNetworkIdentifier(&trigger.index_path_components())
                                     : link::ToNetworkIdentifier(&trigger.identifier()),
                                 NetworkTriggerController::kProp, FindPropItem, immediate);
            } else if (action.prop().has_clear()) {
                // Named as the trigger was: a prop in a collection was put on air by its
                // collection path, which the clear carries beside the name.
                const auto& clear = action.prop().clear();
                // A name that does not convert clears nothing, yet the message still ends here.
                if (auto id = clear.index_path_components_size() > 0
                                  ? link::ToNetworkIdentifier(&clear.index_path_components())
                                  : link::ToNetworkIdentifier(&clear.identifier())) {
                    ClearSlot(kPropsLayer, *id);
                }
            } else {
                return true;
            }
            return false;
        case Case::kTimer: {
            using TimerAction = kx::data::Action_TimerType;
            const auto& timer = action.timer();
            const kx::data::NetworkAPI_IndexOrNameIdentifier* id = nullptr;
            // Start is the preset; only stop and reset change it. All three then share one finder
            // and differ in nothing but this action type.
            TimerAction::TimerAction what = TimerAction::ACTION_START;
            if (timer.has_start()) {
                id = &timer.start().identifier();
            } else if (timer.has_stop()) {
                id = &timer.stop().identifier();
                what = TimerAction::ACTION_STOP;
            } else if (timer.has_reset()) {
                id = &timer.reset().identifier();
                what = TimerAction::ACTION_STOP_AND_RESET;
            } else if (timer.has_configure()) {
                // Configuring edits the stored timer and triggers nothing, so it leaves before
                // TriggerLocalItem. The action is wrapped in a full message because that is the
                // form ConfigureTimer takes.
                if (auto path = link::ToNetworkIdentifier(&timer.configure().identifier())) {
                    kx::data::NetworkAPI message;
                    *message.mutable_action() = action;
                    ConfigureTimer(*path, message);
                }
                return false;
            } else {
                return true;
            }
            TriggerLocalItem(
                link::ToNetworkIdentifier(id), NetworkTriggerController::kTimer,
                [what](NetworkTriggerDataItem& item) {
                    const auto timer =
                        FindTimerByIdentifier(item.trigger_options().network_identifier());
                    if (!timer) {
                        return false;
                    }
                    auto* t = item.mutable_action()->mutable_timer();
                    Identify(*t->mutable_timer_identification(), timer->name(), timer->uuid());
                    t->set_action_type(what);
                    // The stored configuration travels with the action when the timer has one;
                    // otherwise the field stays unset instead of being filled with an empty
                    // configuration.
                    if (timer->has_configuration()) {
                        *t->mutable_timer_configuration() = timer->configuration();
                    }
                    return true;
                },
                immediate);
            return false;
        }
        case Case::kMessage:
            if (action.message_().has_trigger()) {
                const auto& trigger = action.message_().trigger();
                TriggerLocalItem(link::ToNetworkIdentifier(&trigger.identifier()),
                                 NetworkTriggerController::kMessage,
                                 MessageFinder(trigger.token_values()), immediate);
            } else if (action.message_().has_clear()) {
                if (auto id = link::ToNetworkIdentifier(&action.message_().clear().identifier())) {
                    ClearSlot(kMessagesLayer, *id);
                }
            } else {
                return true;
            }
            return false;
        case Case::kMacro: {
            const auto& macro = action.macro();
            TriggerLocalItem(macro.index_path_components_size() > 0
                                 ? link::ToNetworkIdentifier(&macro.index_path_components())
                                 : link::ToNetworkIdentifier(&macro.identifier()),
                             NetworkTriggerController::kMacro, FindMacroItem, immediate);
            return false;
        }
        case Case::kLook:
            RequestTriggerData(link::ToNetworkIdentifier(&action.look().identifier()),
                               NetworkTriggerController::kLook, immediate);
            return false;
        case Case::kTwoStepTrigger:
            // Only the activate operation is singled out; every other value of the field is
            // treated as a request to preroll.
            if (action.two_step_trigger().operation() == TwoStep::OPERATION_ACTIVATE) {
                ReceiveActivation(action.two_step_trigger().id(),
                                  action.two_step_trigger().render_time());
                return false;
            }
            // Must come before ReceivePrerollRequest. The host answers through a callback and the
            // operations are created on the loop, so an activation can overtake them; without this
            // entry ReceiveActivation would have nowhere to keep its render time.
            BeginSettingUp(action.two_step_trigger().id());
            if (ReceivePrerollRequest(action.two_step_trigger())) {
                // The request was not of a kind handled here, so neither operations nor a report
                // will follow to close the entry; it is taken back before the message goes to the
                // other handlers.
                std::lock_guard lock(incomingMutex_);
                settingUp_.erase(action.two_step_trigger().id());
                return true;
            }
            return false;
        case Case::kPrerollComplete:
            // This is the opposite direction: a member answers a trigger that this machine
            // started, so the sending side does the counting.
            owner_.forwarder_.ReceivePrerollComplete(action.preroll_complete().id(),
                                                     action.preroll_complete().failed(),
                                                     action.preroll_complete().latency());
            return false;
        default:
            return true;
    }
}

// Prepares the item without showing it. Passing the link id down, where a one-step trigger passes
// none, keeps InternalPreroll from activating on its own and makes it register the operations for
// the later report. True means the request holds nothing this code can prepare.
bool LinkReceiver::ReceivePrerollRequest(const TwoStep& request) {
    const uint64_t linkId = request.id();
    switch (request.TriggerData_case()) {
        case TwoStep::kPresentation: {
            const auto [named, path, location, type] = TargetOf(request.presentation());
            if (!named) {
                return true;
            }
            if (!path) {
                return false;
            }
            std::weak_ptr<NetworkTriggerController> weak = owner_.weak_from_this();
            // Two ways to satisfy the request. If the item is already on screen with builds left,
            // the build moves on and success is reported straight away, because no operation will
            // preroll; a later activation for this id then finds nothing to do. Otherwise the item
            // is requested and prerolled like any other.
            AdvanceBuildOr(
                *path, location,
                [weak, linkId] {
                    if (auto self = weak.lock()) {
                        self->receiver_.SendPrerollComplete(linkId, true);
                    }
                },
                [weak, path = path, type = type, linkId] {
                    if (auto self = weak.lock()) {
                        self->receiver_.RequestTriggerData(path, type, linkId);
                    }
                });
            return false;
        }
        case TwoStep::kMedia:
            RequestTriggerData(link::ToNetworkIdentifier(&request.media().index_path_components()),
                               NetworkTriggerController::kMedia, linkId);
            return false;
        case TwoStep::kVideoInput:
            RequestTriggerData(link::ToNetworkIdentifier(&request.video_input().video_input_id()),
                               NetworkTriggerController::kVideoInput, linkId);
            return false;
        case TwoStep::kAudio:
            RequestTriggerData(link::ToNetworkIdentifier(&request.audio().index_path_components()),
                               NetworkTriggerController::kAudio, linkId);
            return false;
        case TwoStep::kProp: {
            const auto& prop = request.prop();
            TriggerLocalItem(prop.index_path_components_size() > 0
                                 ? link::ToNetworkIdentifier(&prop.index_path_components())
                                 : link::ToNetworkIdentifier(&prop.identifier()),
                             NetworkTriggerController::kProp, FindPropItem, linkId);
            return false;
        }
        case TwoStep::kMessage:
            TriggerLocalItem(link::ToNetworkIdentifier(&request.message().identifier()),
                             NetworkTriggerController::kMessage,
                             MessageFinder(request.message().token_values()), linkId);
            return false;
        default:
            return true;
    }
}

// Resolves what only the host can name. The request goes out through a channel, and the answer is
// completed from the workspace store and handed to InternalPreroll. The link id decides the rest:
// with one, a failed answer is reported to the group; without one, the operation activates itself.
void LinkReceiver::RequestTriggerData(const std::optional<NetworkIdentifier>& identifier,
                                      int32_t requestType, std::optional<uint64_t> twoStepLinkId) {
    if (!identifier) {
        return;
    }
    const uint64_t handle = owner_.AcquireHandle();
    NetworkTriggerController::ChannelMaker channels;
    {
        // The channel maker is copied under the engine lock and called after the lock is released,
        // so host code does not run with engineMutex_ held.
        std::lock_guard lock(owner_.engineMutex_);
        channels = owner_.channels_;
    }
    // Handle 0 means that none could be acquired. The maker may also be unset or give back no
    // channel; in each of these cases no request goes out.
    auto channel = (handle != 0 && channels) ? channels(ZelClientContext{}) : nullptr;
    if (!channel) {
        return;
    }
    std::weak_ptr<NetworkTriggerController> weak = owner_.weak_from_this();
    // The callback needs the path after this call has returned, first for the store lookups and
    // then as the operation's path, so it shares ownership of a copy.
    auto path = std::make_shared<const NetworkIdentifier>(*identifier);
    channel->RequestTriggerData(
        handle, *identifier, requestType,
        [weak, handle, path, requestType, twoStepLinkId](
            bool ok, const NetworkTriggerDataItem* item, uint64_t clientData) {
            // The answer can arrive after the controller is gone. The locked pointer also keeps
            // the controller alive until the callback ends.
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (!ok || item == nullptr) {
                // The machine that started the trigger is waiting for this member, so a refusal by
                // the host is reported as a failure. A one-step trigger has nobody waiting and
                // simply ends.
                if (twoStepLinkId) {
                    self->receiver_.SendPrerollComplete(*twoStepLinkId, false);
                }
                return;
            }
            // The host's item is read-only here, and the store may have to add a cue or a look to
            // it, so the work is done on a copy.
            NetworkTriggerDataItem completed(*item);
            CompleteHostItem(requestType, *path, completed);
            self->receiver_.InternalPreroll(handle, completed, path.get(), !twoStepLinkId,
                                            clientData, twoStepLinkId);
        });
}

// The counterpart of RequestTriggerData for items the workspace store can resolve itself. The
// finder runs at once on the calling thread; only the creation of the operation is left to the
// loop.
void LinkReceiver::TriggerLocalItem(const std::optional<NetworkIdentifier>& identifier,
                                    int32_t requestType, const Finder& finder,
                                    std::optional<uint64_t> twoStepLinkId) {
    if (!identifier) {
        return;
    }
    NetworkTriggerDataItem item = BuildLocalItem(*identifier, requestType);
    // The finder both decides and fills: on true the item holds the action to run, on false it is
    // discarded. A two-step request must still hear of the miss, or the starter would wait for a
    // report that no operation will trigger.
    if (!finder(item)) {
        if (twoStepLinkId) {
            SendPrerollComplete(*twoStepLinkId, false);
        }
        return;
    }
    // No handle is acquired on this path, so 0 goes in. What InternalPreroll registers is the
    // handle each created operation reports, not this argument.
    InternalPreroll(0, item, &*identifier, !twoStepLinkId, 0, twoStepLinkId);
}

// Both resolving paths and ClearLayer meet here. The item becomes operations on the loop, and
// these are prerolled. With `activate` set each one goes on air when it is ready; with a link id
// they are registered in incoming_ and wait for ReceiveActivation.
void LinkReceiver::InternalPreroll(uint64_t handle, const NetworkTriggerDataItem& item,
                                   const NetworkIdentifier* identifier, bool activate,
                                   uint64_t clientData, std::optional<uint64_t> twoStepLinkId) {
    // The callers' item and path may be gone by the time the loop runs the task, so the task
    // shares ownership of copies.
    auto copy = std::make_shared<const NetworkTriggerDataItem>(item);
    std::shared_ptr<const NetworkIdentifier> path =
        identifier ? std::make_shared<const NetworkIdentifier>(*identifier) : nullptr;
    owner_.Post([this, handle, copy, path, activate, clientData, twoStepLinkId] {
        kx::data::TriggerOptions options = copy->trigger_options();
        const kx::data::TriggerSource source = options.trigger_source();
        if (path) {
            // Replaced, not extended: a later clear compares this path exactly.
            *options.mutable_network_identifier() = *path;
        }
        // For a two-step request this stays empty: readiness must not put the item on air, because
        // the whole group does that together at the shared render time.
        triggering::TriggerBuilders::OperationStateCallback callback;
        if (activate) {
            callback = [this](uint64_t operation, int32_t state) {
                if (state == kOperationReady && owner_.engine_ != nullptr) {
                    owner_.engine_->Lifecycle().ActivateWithHandle(operation, 0.0, true);
                }
            };
        }
        const double now = owner_.engine_->GetCurrentTime();
        std::vector<std::shared_ptr<TriggerOperation>> operations;
        // An action takes precedence over a cue. When the item holds neither, an empty cue is
        // passed and the builder decides what comes of it.
        if (copy->has_action()) {
            operations = owner_.engine_->Builders().CreateOperationForAction(
                copy->action(), source, now, &options, callback, handle, clientData);
        } else {
            const kx::data::Cue cue = copy->has_cue() ? copy->cue() : kx::data::Cue();
            auto triggerCue = copy->has_trigger_cue()
                                  ? std::make_shared<kx::data::TriggerCue>(copy->trigger_cue())
                                  : nullptr;
            operations = owner_.engine_->Builders().CreateOperationsForCue(
                &cue, source, now, &options, callback, triggerCue, handle, clientData);
        }
        std::optional<uint64_t> earlyActivation;
        if (twoStepLinkId) {
            // With no operation there is no preroll whose end could prompt a report, so the
            // failure goes out now. It is sent before the lock below is taken, as
            // SendPrerollComplete takes the same mutex.
            if (operations.empty()) {
                SendPrerollComplete(*twoStepLinkId, false);
                return;
            }
            // Entered before the prerolls start: a preroll that completes at once finds its
            // entry.
            std::lock_guard lock(incomingMutex_);
            for (const auto& operation : operations) {
                // Both flags start false: not prerolled, not succeeded. The entry is keyed by the
                // operation's own handle, since OperationEnded knows nothing but that handle.
                incoming_[operation->Handle()] =
                    IncomingLinkOperation{*twoStepLinkId, false, false};
            }
            // Registering the handles and closing the set-up entry happen under one lock. An
            // activation therefore finds either the set-up entry, and leaves its time there, or
            // the handles; it cannot fall between the two.
            if (auto found = settingUp_.find(*twoStepLinkId); found != settingUp_.end()) {
                // Empty unless ReceiveActivation has already been here, so the blocks below run
                // only for an activation that overtook the set-up. The value is copied out before
                // its entry is erased.
                earlyActivation = found->second.renderTime;
                settingUp_.erase(found);
            }
            if (earlyActivation) {
                // The group already activated: these operations go on air as soon as they are
                // ready, and their entries are done.
                for (const auto& operation : operations) {
                    // With its entry gone, the end of this preroll finds nothing in
                    // MarkIncomingPrerolled, and no late report is sent to a group that has moved
                    // on.
                    incoming_.erase(operation->Handle());
                }
            }
        }
        // The lock ended with the block above. That matters because a preroll that completes at
        // once may lead to OperationEnded, which takes incomingMutex_ itself.
        for (const auto& operation : operations) {
            owner_.engine_->Lifecycle().Preroll(operation);
        }
        // Follows the preroll loop so that each operation has been started before it is asked to
        // activate. It goes through ActivateLinked, so a remembered time gets the same clock
        // conversion and range check as one that arrives in order.
        if (earlyActivation) {
            for (const auto& operation : operations) {
                ActivateLinked(operation->Handle(), *earlyActivation);
            }
        }
    });
}

// Runs a received layer clear as an ordinary clear action: it prerolls with no path and no link
// id, and activates as soon as it is ready.
void LinkReceiver::ClearLayer(int32_t linkLayer) {
    const auto [target, destination] = LocalClearOf(linkLayer);
    NetworkTriggerDataItem item;
    auto* action = item.mutable_action();
    action->set_type(Action::ACTION_TYPE_CLEAR);
    action->set_isenabled(true);
    action->mutable_clear()->set_target_layer(target);
    action->mutable_clear()->set_content_destination(
        static_cast<kx::data::Action_ContentDestination>(destination));
    // The action exists only for this request and matches no stored one, so it carries the null
    // id.
    action->mutable_uuid()->set_string(UUIDToString(NullUUID()));
    const uint64_t handle = owner_.AcquireHandle();
    // Without a handle the clear is dropped before anything is posted.
    if (handle == 0) {
        return;
    }
    InternalPreroll(handle, item, nullptr, true, 0, std::nullopt);
}

// Takes down one item on a layer and leaves the others on it alone. The slots belong to the
// engine, so the search runs on the loop with its own copy of the path.
void LinkReceiver::ClearSlot(int32_t layer, const NetworkIdentifier& identifier) {
    auto path = std::make_shared<const NetworkIdentifier>(identifier);
    owner_.Post([this, layer, path] {
        owner_.engine_->Slots().ForEachActive(
            layer, [&](const TriggerEngine::SlotEntry& entry,
                       const std::shared_ptr<resources::TriggerableResource>& resource) {
                // The resource itself does not know its path. Its trigger handle leads to the
                // options of the operation that showed it, where InternalPreroll stored the path
                // it was triggered with.
                const auto* options = owner_.engine_->Services().GetOperationOptions(
                    resource->GetInfo().context.triggerHandle);
                // Such an entry is skipped and the walk goes on. The comparison is exact: an item
                // triggered by {2, 0} is not cleared by {0}, nor is one triggered by index cleared
                // by its name.
                if (options == nullptr || !options->has_network_identifier() ||
                    !link::SamePath(options->network_identifier(), *path)) {
                    return true;
                }
                owner_.engine_->ClearSlotEntry(layer, entry.slot_uuid, false);
                // The walk ends with the first match, right after its slot was cleared, so one
                // clear message takes down one item.
                return false;
            });
    });
}

// The store is changed on the calling thread; only the notice to the host goes through the loop.
// An empty path or a timer that is not found changes nothing and sends nothing.
void LinkReceiver::ConfigureTimer(const NetworkIdentifier& identifier,
                                  const kx::data::NetworkAPI& message) {
    if (identifier.identifiers_size() == 0) {
        return;
    }
    const std::optional<kx::data::Timer> updated = SetTimerConfigurationByIdentifier(
        identifier, message.action().timer().configure().configuration());
    if (!updated) {
        return;
    }
    // Built from the timer that the update returned, so the host is told of this very change even
    // if the stored timer changes again before the loop gets to the task.
    auto response =
        std::make_shared<const kx::data::SendDataResponse>(MakeTimerStateResponse(*updated, false));
    owner_.Post([this, response] { owner_.engine_->Host().SendDataResponse(*response); });
}

// Showing an item again that is already up should step to its next build instead of restarting it.
// At most one of the two continuations runs: `advanced` after a step was queued, `otherwise` when
// the item must be triggered afresh. On the early exits `otherwise` runs on the calling thread,
// else on the loop, so it must suit both.
void LinkReceiver::AdvanceBuildOr(const NetworkIdentifier& path, int32_t location,
                                  std::function<void()> advanced, std::function<void()> otherwise) {
    std::shared_ptr<event_loop::IEventLoop> loop;
    {
        std::lock_guard lock(owner_.engineMutex_);
        // Without an engine the loop counts as absent too, because the posted task uses the engine
        // without checking it again.
        loop = owner_.engine_ != nullptr ? owner_.loop_ : nullptr;
    }
    const int count = path.identifiers_size();
    // An empty path names nothing to compare. A single component is accepted for playlists alone,
    // where it stands for the last part of a longer path; {5} as a library location goes straight
    // to `otherwise`.
    if (count == 0 || (count == 1 && location != kPlaylistLocation)) {
        otherwise();
        return;
    }
    if (!loop || !loop->IsRunning()) {
        // Nothing can be on screen to advance; the item is resolved anew without waiting.
        SendErrorToHost("Event loop must be running");
        otherwise();
        return;
    }
    auto shared = std::make_shared<const NetworkIdentifier>(path);
    owner_.Post([this, shared, location, count, advanced = std::move(advanced),
                 otherwise = std::move(otherwise)] {
        // The layers are tried in this order, and the first one whose item matches settles the
        // outcome. An empty layer, or one whose operation has no options, is skipped.
        for (const int32_t layer : {2, 4}) {
            auto resource = owner_.engine_->FindResource(layer, NullUUID(), nullptr);
            if (!resource) {
                continue;
            }
            const uint64_t operation = resource->GetInfo().context.triggerHandle;
            const auto* options = owner_.engine_->Services().GetOperationOptions(operation);
            if (options == nullptr) {
                continue;
            }
            const auto& id = options->network_identifier();
            bool match = false;
            // The short form matches the end of the running path. With {0, 3, 5} on screen, a
            // request for {5} matches and one for {4} does not. It holds only for layer 2 and for
            // items that came from a playlist.
            if (count == 1) {
                match = options->trigger_source().has_playlist_location() &&
                        id.identifiers_size() >= 1 && resource->GetInfo().layer == 2 &&
                        link::SameComponent(id.identifiers(id.identifiers_size() - 1),
                                            shared->identifiers(0));
            } else {
                // The full form needs the same location as well as the same components, since
                // equal indices in a playlist and in the library name different items.
                match =
                    static_cast<int32_t>(options->trigger_source().Location_case()) == location &&
                    link::SamePath(id, *shared);
            }
            if (!match) {
                continue;
            }
            auto slide = resource->GetRenderSlide();
            // Without a slide this gives next 0 and builds 0, which fails the test below. With 3
            // builds and index 1 current, next is 2 and the step is taken; with index 2 current,
            // next is 3, no build is left, and the item is triggered again from the start.
            const int32_t next = slide ? slide->GetCurrentBuildIndex() + 1 : 0;
            const int32_t builds = slide ? slide->GetBuildCount() : 0;
            if (builds >= 1 && next < builds) {
                const ZelUUID slideUUID = resource->GetInfo().resourceUUID;
                // Queued as a task of its own, so `advanced` runs before the build has changed.
                // For a two-step request the success report therefore does not wait for the step,
                // nor does the step wait for the group's activation.
                owner_.Post([this, operation, slideUUID, next] {
                    owner_.engine_->Lifecycle().TriggerBuildIndexByHandle(operation, slideUUID,
                                                                          next);
                });
                if (advanced) {
                    advanced();
                }
                return;
            }
            break;  // the first match decides
        }
        if (otherwise) {
            otherwise();
        }
    });
}

// Feeds the end of a preroll into the bookkeeping of the two-step requests. Handles that no member
// asked for pass through without effect. The report goes out once per completed set and says
// failed if any operation of the request failed.
void LinkReceiver::OperationEnded(uint64_t handle, bool succeeded) {
    std::optional<uint64_t> report;
    bool allSucceeded = false;
    {
        std::lock_guard lock(incomingMutex_);
        // Both questions are asked under one lock, so the verdict belongs to the same set of
        // entries that was found complete.
        report = MarkIncomingPrerolled(handle, succeeded);
        if (report) {
            allSucceeded = AllIncomingSucceeded(*report);
        }
    }
    if (report) {
        // Sent after the lock is released, because SendPrerollComplete takes incomingMutex_ again.
        SendPrerollComplete(*report, allSucceeded);
    }
}

// A snapshot: the handles are copied under the lock, and entries may come or go as soon as it is
// released, so a handle in the list may no longer be registered.
std::vector<uint64_t> LinkReceiver::IncomingHandles() const {
    std::vector<uint64_t> handles;
    std::lock_guard lock(incomingMutex_);
    handles.reserve(incoming_.size());
    for (const auto& [handle, entry] : incoming_) {
        handles.push_back(handle);
    }
    return handles;
}

// Forgets the waiting operations and the remembered early activations together. A preroll that
// ends afterwards, or an activation that arrives late, finds no entry and has no effect. The
// operations themselves are not canceled here.
void LinkReceiver::Clear() {
    std::lock_guard lock(incomingMutex_);
    incoming_.clear();
    settingUp_.clear();
}

// Counts operations, not requests: a request that produced two operations adds two, and one still
// being set up adds none.
size_t LinkReceiver::IncomingCount() const {
    std::lock_guard lock(incomingMutex_);
    return incoming_.size();
}

}  // namespace zel::triggering
