/*
 * Decodes the messages the host sends and carries them out. Documents and settings go into the
 * process-wide workspace and render-state stores, commands go to the controllers, and answers go
 * to the pending request that waits for them. Dispatch is the general way in and ends in a switch
 * over the message's member; TriggerWorkspace is a second way in for a bare workspace. Both reach
 * UpdateWorkspace, which stores the workspace and decides whether it has to be triggered or
 * whether new video delays are enough.
 */
#include "Sources/Core/SendDataDispatch.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "Sources/Core/ISendDataControllers.h"
#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceState.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/engine/HostCallbacks.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/engine/PendingHostRequests.h"
#include "core/rendering/KX2DController.h"
#include "core/triggering/ClientChannel.h"
#include "core/triggering/ITriggerController.h"
#include "kx2d/IKX2D.h"
#include "quorvane.pb.h"
#include "screens.pb.h"
#include "testPattern.pb.h"
#include "zelCore.pb.h"
#include "zelCoreTestPatterns.pb.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace zel {
namespace {

using kx::data::SendData;

// Set by the first workspace an instance receives, through either road, and cleared when an
// instance is created: each instance's trigger side needs its first workspace whatever the store
// already holds (the store outlives the instances), since it carries out no other request before
// that workspace's operation executed.
std::atomic<bool> gFirstWorkspaceSeen{false};

// Every output display of `screens`, in screen order then arrangement order.
template <typename Screens, typename Visit>
void ForEachOutputDisplay(Screens& screens, Visit&& visit) {
    // Handles const and mutable screens with the same code. `if constexpr` picks the visitor, so
    // the mutable accessors are never compiled against const screens.
    for (auto& screen : screens) {
        using Screen = std::remove_reference_t<decltype(screen)>;
        auto visitArrangement = [&](auto& arrangement) {
            for (auto& display : arrangement.screens()) {
                if (display.has_output_display()) {
                    visit(display.output_display());
                }
            }
        };
        auto visitMutableArrangement = [&](auto* arrangement) {
            for (auto& display : *arrangement->mutable_screens()) {
                // Tested first because mutable_output_display() would create an output display in
                // an entry that has none.
                if (display.has_output_display()) {
                    visit(*display.mutable_output_display());
                }
            }
        };
        // The mutable accessor is called just for the arrangement that is set; on another member
        // of the oneof it would wipe the current one and put an empty one in its place.
        switch (screen.Arrangement_case()) {
            case kx::data::QuorvaneScreen::kArrangementSingle:
                if constexpr (std::is_const_v<Screen>) {
                    visitArrangement(screen.arrangement_single());
                } else {
                    visitMutableArrangement(screen.mutable_arrangement_single());
                }
                break;
            case kx::data::QuorvaneScreen::kArrangementCombined:
                if constexpr (std::is_const_v<Screen>) {
                    visitArrangement(screen.arrangement_combined());
                } else {
                    visitMutableArrangement(screen.mutable_arrangement_combined());
                }
                break;
            case kx::data::QuorvaneScreen::kArrangementEdgeBlend:
                if constexpr (std::is_const_v<Screen>) {
                    visitArrangement(screen.arrangement_edge_blend());
                } else {
                    visitMutableArrangement(screen.mutable_arrangement_edge_blend());
                }
                break;
            // A screen without an arrangement, or with one of another kind, contributes no
            // displays.
            default:
                break;
        }
    }
}

// Adds to `delays` without clearing it. When a render id occurs twice, the display visited last
// wins.
void CollectDelays(const google::protobuf::RepeatedPtrField<kx::data::QuorvaneScreen>& screens,
                   VideoDelayMap& delays) {
    ForEachOutputDisplay(screens, [&](const kx::data::OutputDisplay& display) {
        delays[display.render_id()] = display.video_delay();
    });
}

void CollectDelays(const std::vector<kx::data::QuorvaneScreen>& screens, VideoDelayMap& delays) {
    ForEachOutputDisplay(screens, [&](const kx::data::OutputDisplay& display) {
        delays[display.render_id()] = display.video_delay();
    });
}

// Returns a pointer into `document`, which must outlive it; callers may move the playlist out.
// Null means there is nothing to take: no document, protobuf's shared default instance (which must
// not be modified), another document type, or the wanted playlist not set. The has_ checks matter
// because the mutable_ accessors would otherwise create an empty playlist that looks like a real
// one.
kx::data::Playlist* PlaylistOf(kx::data::PlaylistDocument* document,
                               kx::data::PlaylistDocument::Type type, bool liveVideo) {
    if (document == nullptr || document == &kx::data::PlaylistDocument::default_instance() ||
        document->type() != type) {
        return nullptr;
    }
    if (liveVideo) {
        return document->has_live_video_playlist() ? document->mutable_live_video_playlist()
                                                   : nullptr;
    }
    return document->has_root_node() ? document->mutable_root_node() : nullptr;
}

// Repeats the request's message id so that the host can match the answer to what it asked.
void AnswerTestPattern(int32_t messageId, kx::data::SendDataResponse& response) {
    response.set_message_id(messageId);
    SendResponseToHost(response);
}

}  // namespace

kx::data::Playlist* GetAudioPlaylistRoot(kx::data::PlaylistDocument* document) {
    return PlaylistOf(document, kx::data::PlaylistDocument::TYPE_AUDIO, false);
}

kx::data::Playlist* GetPresentationPlaylistRoot(kx::data::PlaylistDocument* document) {
    return PlaylistOf(document, kx::data::PlaylistDocument::TYPE_PRESENTATION, false);
}

kx::data::Playlist* GetMediaLiveVideoPlaylist(kx::data::PlaylistDocument* document) {
    return PlaylistOf(document, kx::data::PlaylistDocument::TYPE_MEDIA, true);
}

kx::data::Playlist* GetMediaPlaylistRoot(kx::data::PlaylistDocument* document) {
    return PlaylistOf(document, kx::data::PlaylistDocument::TYPE_MEDIA, false);
}

void ForgetFirstWorkspace() {
    gFirstWorkspaceSeen.store(false);
}

// Stores the workspace and returns true when it must be triggered: it is the first one of the
// instance, or its screens differ in more than the delays of known outputs. `delays` receives
// every output's delay from the incoming workspace in either case. Say an output is stored with
// delay 0 and arrives with delay 40, all else equal: the copy is applied with 0, the screens do
// not change, the second apply stores 40 and the result is false, so the caller only has to send
// the delays.
bool UpdateWorkspace(const kx::data::QuorvaneWorkspace& workspace, VideoDelayMap& delays) {
    zel_data::WorkspaceStore& store = zel_data::GetWorkspaceStore();
    auto& screens = store.Screens();

    CollectDelays(workspace.zel_screens(), delays);

    VideoDelayMap stored;
    screens.Read([&](const std::vector<kx::data::QuorvaneScreen>& current) {
        CollectDelays(current, stored);
    });

    // The copy carries the stored delays of outputs already known, so that applying it shows
    // whether the screens changed in anything but those delays.
    kx::data::QuorvaneWorkspace copy(workspace);
    ForEachOutputDisplay(*copy.mutable_zel_screens(), [&](kx::data::OutputDisplay& display) {
        // An output the store does not know keeps its new delay in the copy; being new, it counts
        // as a screen change anyway.
        const auto found = stored.find(display.render_id());
        if (found != stored.end()) {
            display.set_video_delay(found->second);
        }
    });

    // Shared with the subscriber, which may still be finishing when the token goes.
    auto screensChanged = std::make_shared<std::atomic<bool>>(false);
    {
        // The token lives just for this block. If it outlasted it, the second apply below would
        // set the flag for a mere delay change.
        zel_data::EventId subscription =
            screens.Subscribe([screensChanged](const std::vector<kx::data::QuorvaneScreen>&) {
                screensChanged->store(true);
            });
        zel_data::ApplyWorkspace(store.Workspace(), copy);
        // Subscribers may be told later than the store changes, so the flag can be relied on only
        // after this wait.
        screens.WaitForPendingNotifications();
    }
    // Puts in the real delays, which the copy had replaced with the stored ones.
    zel_data::ApplyWorkspace(store.Workspace(), workspace);

    // The exchange lets exactly one caller see the first workspace, even when two arrive at once.
    // It comes after both applies, so the store is already up to date when the caller triggers.
    if (!gFirstWorkspaceSeen.exchange(true)) {
        return true;
    }
    return screensChanged->load();
}

// Answers the host's test pattern requests. Every kind needs the renderer's facade, including the
// one that merely stores a state; without it the call fails and no answer is sent. Setting the
// state gets no reply message, just the result code, while the other three kinds reply under the
// request's message id.
ZelResult HandleTestPatternRequest(const SendData& message) {
    const std::shared_ptr<kx2d::IKX2D> facade = GetKX2DController();
    if (!facade) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    const kx::data::TestPatternRequest& request = message.test_pattern();
    kx::data::SendDataResponse response;
    kx::data::TestPatternResponse& answer = *response.mutable_test_pattern();

    switch (request.Request_case()) {
        case kx::data::TestPatternRequest::kGetDefinitions: {
            auto* definitions = answer.mutable_get_definitions();
            for (auto& definition : facade->GetTestPatternCatalogue()) {
                *definitions->add_patterns() = std::move(definition);
            }
            AnswerTestPattern(message.message_id(), response);
            return 0;
        }
        case kx::data::TestPatternRequest::kSetCurrentState:
            // Showing the pattern is the trigger side's reaction to this property's change.
            zel_data::GetRenderStateStore().TestPatternState().Set(
                std::optional<kx::data::TestPatternState>(request.set_current_state()));
            return 0;
        case kx::data::TestPatternRequest::kGetCurrentState: {
            std::optional<kx::data::TestPatternState> state =
                zel_data::GetRenderStateStore().TestPatternState().Snapshot();
            // Before any state was set, the host is told the first catalogue entry marked as
            // default, or an empty state when none is. The store itself stays unset.
            if (!state.has_value()) {
                for (const auto& definition : facade->GetTestPatternCatalogue()) {
                    if (definition.is_default()) {
                        state.emplace();
                        *state->mutable_pattern() = definition;
                        break;
                    }
                }
            }
            *answer.mutable_get_current_state() =
                state.has_value() ? *state : kx::data::TestPatternState();
            AnswerTestPattern(message.message_id(), response);
            return 0;
        }
        case kx::data::TestPatternRequest::kGetThumbnail: {
            const auto& thumbnail = request.get_thumbnail();
            // Every size is answered: a side of 0 or less, or one the renderer library cannot
            // make a picture of, gets an empty image.
            const auto side = [](int32_t asked) { return asked > 0 ? unsigned(asked) : 0u; };
            kx::data::TestPatternRenderSettings settings;
            *settings.mutable_pattern() = thumbnail.pattern();
            // A width of -5 becomes 0 here; converted directly to unsigned it would ask for
            // 4294967291 pixels.
            const std::vector<uint8_t> image = facade->RenderTestPatternToBuffer(
                settings, side(thumbnail.width()), side(thumbnail.height()));
            // The reply names the pattern by its uuid alone instead of echoing the whole
            // definition.
            auto* reply = answer.mutable_get_thumbnail();
            *reply->mutable_pattern() = thumbnail.pattern().uuid();
            reply->set_image(image.data(), image.size());
            AnswerTestPattern(message.message_id(), response);
            return 0;
        }
        default:
            return ZEL_RESULT_INVALID_ARGUMENT;
    }
}

// Pending requests get the first look at a parsed message, and one that answers such a request
// goes no further. That order gives members such as the media thumbnail their meaning: they are
// expected as answers, and the switch merely reports those that nobody waited for. Null or empty
// data and bytes that do not parse are an invalid argument.
ZelResult SendDataDispatch::Dispatch(const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    // Parsing, answer handling and dispatch all run inside the try, so a std::exception from any
    // of them becomes a failure code instead of leaving through the caller.
    try {
        SendData message;
        if (!message.ParseFromArray(data, length)) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        if (CompletePendingHostRequest(message)) {
            return 0;
        }
        return DispatchMember(message);
    } catch (const std::exception& error) {
        LogError("Send data failed: %s", error.what());
        return ZEL_RESULT_GENERIC_FAILURE;
    }
}

// The caller supplies the trigger handle and the client data, so nothing has to be requested from
// the host as in ApplyWorkspaceMember.
ZelResult SendDataDispatch::TriggerWorkspace(int64_t handle, const uint8_t* data, int32_t length,
                                             uint64_t clientData) {
    if (data == nullptr || length <= 0) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    try {
        kx::data::QuorvaneWorkspace workspace;
        if (!workspace.ParseFromArray(data, length)) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        VideoDelayMap delays;
        // When a trigger is needed, the workspace handed over carries the delays itself, and the
        // result is the controllers' own.
        if (UpdateWorkspace(workspace, delays)) {
            return controllers_.TriggerWorkspace(handle, workspace, clientData);
        }
        // No trigger was issued for `handle`; the distinct result tells the caller so, although
        // the workspace is stored and the delays are sent.
        SendVideoDelays(delays);
        return ZEL_RESULT_NOT_ACTED_ON;
    } catch (const std::exception& error) {
        LogError("Workspace trigger failed: %s", error.what());
        return ZEL_RESULT_GENERIC_FAILURE;
    }
}

// Sends the delay of every output in the map, changed or not; nothing here compares it with the
// previous value.
void SendDataDispatch::SendVideoDelays(const VideoDelayMap& delays) {
    for (const auto& [renderId, delay] : delays) {
        controllers_.SetOutputVideoDelay(renderId, delay);
    }
}

// Handles a workspace that arrived as a member of SendData. The result is 0 whether or not a
// trigger was needed, and the trigger's own result is not passed on. Handle, client data and
// trigger must come in this order, since each step uses what the one before produced.
ZelResult SendDataDispatch::ApplyWorkspaceMember(const kx::data::QuorvaneWorkspace& workspace) {
    VideoDelayMap delays;
    if (UpdateWorkspace(workspace, delays)) {
        // The host chose no client data for a workspace it sent this way; ask for it under a
        // handle of the engine's own.
        const int64_t handle = controllers_.AcquireTriggerHandle();
        ZelClientContext context = ClientChannel::EmptyClientContext();
        context.triggerHandle = static_cast<uint64_t>(handle);
        ClientChannel channel(context);
        uint64_t clientData = 0;
        // `clientData` is a local read right after this call, so it has to be filled in before the
        // call returns; if it is not written, the trigger goes out with 0. The action and source
        // are empty because no cue or action stands behind this trigger.
        channel.RequestClientContext(static_cast<uint64_t>(handle), kx::data::Action(),
                                     kx::data::TriggerSource(), 0.0, &clientData);
        controllers_.TriggerWorkspace(handle, workspace, clientData);
    }
    SendVideoDelays(delays);
    return 0;
}

// Takes the message by mutable reference because some cases move or release parts out of it;
// callers must not read those parts afterwards. Members that just update a store return 0, while
// those that ask the controllers for a verdict return theirs.
ZelResult SendDataDispatch::DispatchMember(SendData& message) {
    zel_data::WorkspaceStore& workspace = zel_data::GetWorkspaceStore();
    zel_data::RenderStateStore& renderState = zel_data::GetRenderStateStore();

    switch (message.MessageType_case()) {
        case SendData::kWorkspace:
            return ApplyWorkspaceMember(message.workspace());
        case SendData::kStageDocument:
            workspace.StageDocument().Set(message.stage_document());
            return 0;
        case SendData::kTimersDocument:
            workspace.TimersDocument().Set(message.timers_document());
            return 0;
        case SendData::kValidateEncoderRequest:
            return controllers_.ValidateEncoderRequest(message.validate_encoder_request().encoder(),
                                                       message.message_id());
        case SendData::kTriggerCue: {
            // release hands over the heap object without copying it, so the cue can outlive the
            // message, which is destroyed when Dispatch returns.
            std::shared_ptr<kx::data::TriggerCue> cue(message.release_trigger_cue());
            // Checked first so that a cue without options does not gain an empty set of them.
            if (cue->has_trigger_options()) {
                if (cue->trigger_options().request_client_context()) {
                    SendErrorToHost("request_client_context is for internal use only");
                }
                // The flag is cleared and the cue still runs: a host that sets it gets an error
                // message, not a refusal.
                cue->mutable_trigger_options()->set_request_client_context(false);
            }
            return controllers_.TriggerCue(std::move(cue));
        }
        case SendData::kDigitalAudioSetup:
            workspace.DigitalAudioSetup().Set(message.digital_audio_setup());
            return 0;
        case SendData::kMacrosDocument:
            workspace.MacrosDocument().Set(message.macros_document());
            return 0;
        case SendData::kMessageDocument:
            workspace.MessagesDocument().Set(message.message_document());
            // The controllers get the same document in serialized form, in addition to the stored
            // copy.
            controllers_.SetNetworkMessageData(message.message_document().SerializeAsString());
            return 0;
        case SendData::kPropDocument:
            workspace.PropsDocument().Set(message.prop_document());
            return 0;
        case SendData::kCcliDocument:
            workspace.CCLIDocument().Set(message.ccli_document());
            return 0;
        case SendData::kAudienceLooks: {
            const auto& collection = message.audience_looks().collection();
            // Replaces the whole stored list, so an empty collection empties it.
            workspace.AudienceLooks().Set(
                std::vector<kx::data::ZelAudienceLook>(collection.begin(), collection.end()));
            return 0;
        }
        case SendData::kLiveAudienceLook:
            workspace.LiveAudienceLook().Set(message.live_audience_look());
            return 0;
        case SendData::kMasks: {
            const auto& collection = message.masks().collection();
            workspace.Masks().Set(
                std::vector<kx::data::ZelMask>(collection.begin(), collection.end()));
            return 0;
        }
        case SendData::kRecordingSettingsDocument:
            workspace.RecordingSettings().Set(message.recording_settings_document());
            return 0;
        case SendData::kCaptureActionResponse:
            // The message id goes along because this answer is completed by the controllers, not
            // by the table of pending host requests.
            controllers_.CompleteCaptureActionRequest(message.message_id(),
                                                      message.capture_action_response());
            return 0;
        case SendData::kCopyrightLayout:
            workspace.CopyrightLayout().Set(message.copyright_layout());
            return 0;
        case SendData::kGlobalBackgroundTransition:
            workspace.BackgroundTransition().Set(message.global_background_transition());
            return 0;
        case SendData::kGlobalMessagesTransition:
            workspace.MessagesTransition().Set(message.global_messages_transition());
            return 0;
        case SendData::kGlobalForegroundTransition:
            workspace.ForegroundTransition().Set(message.global_foreground_transition());
            return 0;
        case SendData::kGlobalPropsTransition:
            workspace.PropsTransition().Set(message.global_props_transition());
            return 0;
        case SendData::kGlobalAudioTransition:
            workspace.AudioTransition().Set(message.global_audio_transition());
            return 0;
        case SendData::kPreferences:
            workspace.Preferences().Set(message.preferences());
            // The strings load once per process; a later language leaves them as they are.
            controllers_.LoadLocalizedStrings(message.preferences().general().language());
            return 0;
        case SendData::kTestPattern:
            return HandleTestPatternRequest(message);
        case SendData::kStartupComplete:
            controllers_.SetClientReady();
            return 0;
        case SendData::kVisualPlaylistDoc: {
            // One document may bring the live video playlist, the media playlist, both or neither.
            // Whatever is absent leaves the stored playlist as it was, and a document of another
            // type changes nothing yet still returns 0.
            kx::data::PlaylistDocument* document = message.mutable_visual_playlist_doc();
            if (kx::data::Playlist* live = GetMediaLiveVideoPlaylist(document)) {
                workspace.LiveVideoPlaylist().Set(std::move(*live));
            }
            if (kx::data::Playlist* root = GetMediaPlaylistRoot(document)) {
                workspace.MediaPlaylist().Set(std::move(*root));
            }
            return 0;
        }
        case SendData::kAudioPlaylistDoc:
            if (kx::data::Playlist* root =
                    GetAudioPlaylistRoot(message.mutable_audio_playlist_doc())) {
                workspace.AudioPlaylist().Set(std::move(*root));
            }
            return 0;
        case SendData::kKillWatchdog:
            // Looked up anew for each message, since the registry holds it weakly; with no trigger
            // controller alive the message is accepted and does nothing.
            if (auto trigger =
                    InterfaceRegistry::Instance().Get<triggering::ITriggerController>()) {
                trigger->KillWatchdog();
            }
            return 0;
        case SendData::kMacroIcons:
            workspace.MacroIcons().Set(message.macro_icons());
            return 0;
        case SendData::kLibraryPlaylistDoc:
            // The library document has to be of the presentation type; its root is moved out, as
            // the message is not used again.
            if (kx::data::Playlist* root =
                    GetPresentationPlaylistRoot(message.mutable_library_playlist_doc())) {
                workspace.LibraryPlaylist().Set(std::move(*root));
            }
            return 0;
        // The focus members go to the render-state store, not to the workspace store that holds
        // the playlists themselves.
        case SendData::kAudioPlaylistFocusUuid:
            renderState.AudioPlaylistFocus().Set(message.audio_playlist_focus_uuid());
            return 0;
        case SendData::kMediaPlaylistFocusUuid:
            renderState.MediaPlaylistFocus().Set(message.media_playlist_focus_uuid());
            return 0;
        case SendData::kLibraryPlaylistFocusUuid:
            renderState.LibraryPlaylistFocus().Set(message.library_playlist_focus_uuid());
            return 0;
        case SendData::kLibraryPlaylistItemFocusUuid:
            renderState.LibraryPlaylistItemFocus().Set(message.library_playlist_item_focus_uuid());
            return 0;
        case SendData::kPropPause:
            return controllers_.RequestPropPause(message.prop_pause(), message.message_id());
        case SendData::kMediaThumbnail:
            // Reached when the id is 0 or no longer pending, for example when the host answers the
            // same request twice.
            SendErrorToHost(
                "Received a media thumbnail that was not a response to a known request");
            return 0;
        case SendData::kPcoData:
            renderState.PlanningCenterData().Set(message.pco_data());
            return 0;
        case SendData::kWebfillTokenAndCookies:
            // The token is a secret: only the fact that nobody asked for it is reported.
            SendErrorToHost("Received a web token that was not a response to a known request");
            return 0;
        case SendData::kDebugTriggerDataDump:
        case SendData::MESSAGETYPE_NOT_SET:
        // Also catches a message that has an id but no member, unless a pending request took it
        // earlier in Dispatch.
        default:
            return ZEL_RESULT_INVALID_ARGUMENT;
    }
}

}  // namespace zel
