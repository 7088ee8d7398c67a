/*
 * Carries one media action through create, preroll and execute, which build on one another in that
 * order. Create copies the action, settles its layer, slot and playlist, makes the media resource
 * and drafts the analytics event. Preroll falls back on a global transition when the action brings
 * none and prerolls the media at its start position. Execute triggers the media, then updates the
 * render state, and records the events last. The steps share member fields: effects_ points into
 * mediaAction_, so that copy must outlive them unchanged, and layer_ decides which transition
 * applies and which state is written.
 */
#include "core/triggering/handlers/MediaActionHandler.h"

#include <shared_mutex>

#include "ActionTypes.h"
#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "base/logging/Log.h"
#include "base/runtime/MediaStateWrapper.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/PlaylistIdentifier.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/handlers/HandlerSupport.h"
#include "cue.pb.h"
#include "effects.pb.h"
#include "graphicsData.pb.h"
#include "playlist.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace {

using kx::data::Action;
using kx::data::Media;
namespace am = kx::analytics::trigger::media;

// Plain int32_t copies of the oneof case numbers, so that OnCreate can compare and range-check an
// element's case as an integer.
constexpr int32_t kAudio = Media::kAudio;
constexpr int32_t kImage = Media::kImage;
constexpr int32_t kVideo = Media::kVideo;
constexpr int32_t kLiveVideo = Media::kLiveVideo;
constexpr int32_t kWebContent = Media::kWebContent;

// Gives null for audio and for an element with no type set, so callers must test the result. The
// pointer leads into `media` and lives no longer than it does.
const kx::data::Media_DrawingProperties* DrawingOf(const Media& media) {
    switch (media.TypeProperties_case()) {
        case Media::kImage:
            return &media.image().drawing();
        case Media::kVideo:
            return &media.video().drawing();
        case Media::kLiveVideo:
            return &media.live_video().drawing();
        case Media::kWebContent:
            return &media.web_content().drawing();
        default:
            return nullptr;
    }
}

// Judges by the path alone: the folder name may stand anywhere in it. A local path wins over an
// external one, and a URL that holds neither counts as not content.
bool IsContentMedia(const Media& media) {
    if (!media.has_url()) {
        return false;
    }
    const auto& url = media.url();
    if (!url.has_local() && !url.has_external()) {
        return false;
    }
    const std::string& path = url.has_local() ? url.local().path() : url.external().path();
    return path.find("/ZelContent/") != std::string::npos;
}

// The name of the global transition that a layer takes when its action brings none.
std::string GlobalTransitionNameForLayer(int32_t layer) {
    // Layers 0, 1 and 3 share the background transition, 2 and 4 the foreground one, 7 and 8 the
    // audio one. OnPreroll groups the layers the same way; the two must agree, or the analytics
    // would name another transition than the one used.
    auto& store = zel_data::GetWorkspaceStore();
    zel_data::DataWrapper<kx::data::Transition>* property = nullptr;
    switch (layer) {
        case 0:
        case 1:
        case 3:
            property = &store.BackgroundTransition();
            break;
        case 2:
        case 4:
            property = &store.ForegroundTransition();
            break;
        case 7:
        case 8:
            property = &store.AudioTransition();
            break;
        // Any other layer yields an empty name, which then goes into the analytics record.
        default:
            LogWarning("MediaActionHandler - Unknown transitionLayer.");
            return {};
    }
    return property->Read(
        [](const kx::data::Transition& transition) { return transition.effect().name(); });
}

// Sums up a transport for analytics. The end point becomes a bucket number: the index of the first
// bound it lies below. An end point of 45 is not below 10 or 30 but is below 60, so it gives 2;
// exactly 10 gives 1; 7200 and more keep the preset 8.
am::Transport MakeTransport(const Media::TransportProperties& transport, int markers) {
    am::Transport out;
    const double end = transport.end_point();
    static const double kBounds[] = {10, 30, 60, 300, 600, 1800, 3600, 7200};
    int range = 8;
    for (int i = 0; i < 8; ++i) {
        if (end < kBounds[i]) {
            range = i;
            break;
        }
    }
    out.set_source_duration_range(static_cast<am::Transport::DurationRange>(range));
    out.set_has_audio_ramp_in(transport.fade_in_duration() > 0);
    out.set_has_audio_ramp_out(transport.fade_out_duration() > 0);
    out.set_has_in_point(transport.in_point() != 0);
    // An out point counts as set only when it differs from the end point, while an in point counts
    // when it is not zero.
    out.set_has_out_point(transport.out_point() != transport.end_point());
    out.set_play_rate(transport.play_rate());
    out.set_playback_marker_count(static_cast<uint32_t>(markers));
    return out;
}

}  // namespace

// The message members are allocated here and never null afterwards, so the other methods use them
// without a test.
MediaActionHandler::MediaActionHandler()
    : mediaAction_(std::make_unique<kx::data::Action_MediaType>()),
      cueUUID_(std::make_unique<kx::data::UUID>()) {}
// Defined here and not in the header, because the unique_ptr members hold types that the header
// only forward declares and their deletion needs the full definitions.
MediaActionHandler::~MediaActionHandler() = default;

// Returns copies of the UUID and the name, so the result stays usable after the tree's Read
// callback has ended. Gives nothing when the root has no child playlists or when nothing matches.
std::optional<MediaActionHandler::CuePlaylist> MediaActionHandler::FindPlaylistOfCue(
    const kx::data::Playlist& root, const std::string& cueUUID) {
    // The cue's UUID text is read as a playlist identifier, the way a network client names a
    // playlist: it finds the playlist carrying that UUID, or else the bin holding the cue.
    if (!root.has_playlists()) {
        return std::nullopt;
    }
    const auto match = FindPlaylistByIdentifier(cueUUID, root.playlists().playlists());
    if (!match) {
        return std::nullopt;
    }
    const kx::data::Playlist& found = *match->playlist;
    ZelUUID own{};
    ZelUUID wanted{};
    // Tells a playlist that was itself named from one that merely holds the cue. The UUIDs are
    // compared as text first, then as parsed values. Both must parse before they are compared, so
    // two unreadable UUIDs cannot match as two zero values.
    const bool named =
        found.uuid().string() == cueUUID || found.name() == cueUUID ||
        (ParseUUID(found.uuid(), &own) && ParseUUIDString(cueUUID, &wanted) && own == wanted);
    return CuePlaylist{handlers::ParsedOrNull(found.uuid()), found.name(), !named};
}

// Affects only the choice of transition. The media itself stays on layer_, and UpdateRenderState
// goes by layer_ too.
int32_t MediaActionHandler::TransitionLayer() const {
    if (foreground_ && layer_ == handlers::kMediaLayer) {
        return handlers::kSlideLayer;
    }
    if (foreground_ && layer_ == handlers::kAnnouncementMediaLayer) {
        return handlers::kAnnouncementSlideLayer;
    }
    return layer_;
}

// Returning false means there is no media to play. The order matters: layer_, foreground_, the
// slot and the source playlist must be settled before CreateMedia, and BuildAnalytics reads the
// layer as well.
bool MediaActionHandler::OnCreate(ActionCreateContext* context) {
    const Action* action = context->action;
    if (!action || !HasPayloadForType(*action)) {
        LogError("Tried to create a media action but the action had no media.");
        return false;
    }
    // A private copy is taken because preroll and execute still read the action later, and
    // effects_ keeps pointers into it.
    mediaAction_->CopyFrom(action->media());
    const Media& element = mediaAction_->element();
    triggerCue_ = context->triggerCue;
    if (context->cue) {
        cueUUID_->CopyFrom(context->cue->uuid());
    }
    // A playlist carried by the trigger cue is used as it stands. The search through the workspace
    // playlists further down runs only when there is no trigger cue at all.
    if (triggerCue_ && triggerCue_->has_playlist()) {
        playlistUUID_ = handlers::ParsedOrNull(triggerCue_->playlist().uuid());
        playlistName_ = triggerCue_->playlist().name();
    }
    bool announcements = false;
    const auto* options = context->options;
    if (options) {
        announcements = options->content_destination() == Action::CONTENT_DESTINATION_ANNOUNCEMENTS;
        forceRetrigger_ = options->force_retrigger();
        const auto& id = options->network_identifier();
        // The index is kept only when the cue begins with a media action and was triggered by a
        // network identifier from a library playlist. The last identifier gives the position, or 0
        // if it has no index. Once playlistIndex_ holds a value, even 0, UpdateRenderState also
        // rewrites the slide state.
        if (context->cue && context->cue->actions_size() > 0 &&
            context->cue->actions(0).has_media() && options->has_network_identifier() &&
            options->from_playlist_library() && id.identifiers_size() > 0) {
            const auto& last = id.identifiers(id.identifiers_size() - 1);
            playlistIndex_ = last.has_index() ? last.index() : 0;
        }
    }
    // Stays zero except for sounds, which take their action's UUID as slot.
    ZelUUID slot{};
    const int32_t type = action->type();
    const int32_t elementType = element.TypeProperties_case();
    const int32_t visualLayer =
        announcements ? handlers::kAnnouncementMediaLayer : handlers::kMediaLayer;
    if (type == Action::ACTION_TYPE_MEDIA) {
        if (elementType == kAudio) {
            // An audio action without audio settings counts as a tune.
            const int32_t audioType = mediaAction_->has_audio()
                                          ? mediaAction_->audio().audio_type()
                                          : Action::MediaType::Audio::MEDIA_ACTION_AUDIO_TYPE_TUNE;
            if (audioType == Action::MediaType::Audio::MEDIA_ACTION_AUDIO_TYPE_SOUND) {
                layer_ = handlers::kSoundLayer;
                ParseUUID(action->uuid(), &slot);
            } else {
                // An audio type without a name still plays as a tune: an audio file never
                // takes the visual media layer.
                if (audioType != Action::MediaType::Audio::MEDIA_ACTION_AUDIO_TYPE_TUNE) {
                    context->engine->ReportError("unknown case");
                }
                layer_ = handlers::kAudioLayer;
            }
        } else {
            // Background and foreground media share one layer; foreground_ alone keeps them apart,
            // for CreateMedia and for the choice of transition.
            switch (mediaAction_->layer_type()) {
                case Action::LAYER_TYPE_BACKGROUND:
                case Action::LAYER_TYPE_FOREGROUND:
                    layer_ = visualLayer;
                    foreground_ = mediaAction_->layer_type() == Action::LAYER_TYPE_FOREGROUND;
                    break;
                // Fill is refused outright, so the handler is not created and no media is made.
                case Action::LAYER_TYPE_FILL:
                    LogError("Don't know how to handle a layer fill type yet.");
                    return false;
                case Action::LAYER_TYPE_INPUT:
                    layer_ = handlers::kLiveVideoLayer;
                    break;
                default:
                    break;
            }
        }
    } else {
        // The older action types carry no layer type that is read here: the action's type itself
        // tells foreground from background.
        LogWarning("deprecated please switch over Media action with the correct LayerType");
        layer_ = visualLayer;
        foreground_ = type == Action::ACTION_TYPE_FOREGROUND_MEDIA;
    }
    // An element with no type set has case 0 and is reported here too. The report does not end
    // creation; whether a media came out of it is decided by the IsNone test at the end.
    if (elementType < kAudio || elementType > kWebContent) {
        context->engine->ReportError("unknown media action not implemented");
    } else if (elementType != kAudio) {
        // Only a video can have its auto start suppressed. The other types, and a video without
        // options, keep the initial true.
        if (elementType == kVideo && options) {
            autoStart_ = !options->suppress_auto_start_video();
        }
        if (const auto* drawing = DrawingOf(element)) {
            for (const auto& effect : drawing->effects()) {
                // These pointers lead into mediaAction_, not into the caller's action, and stay
                // valid until execute as long as the copy is not changed.
                effects_.push_back(&effect);
            }
        }
    }
    if (options) {
        startPosition_ = options->start_position();
    }
    // Stays zero unless the cue names a playlist itself; CreateMedia then gets no playlist UUID to
    // refuse by.
    ZelUUID source{};
    if (!triggerCue_ && context->cue) {
        auto& store = zel_data::GetWorkspaceStore();
        zel_data::DataWrapper<kx::data::Playlist>* property = nullptr;
        // Images and videos share one tree. Web content has none, so `property` stays null and the
        // playlist fields stay empty.
        if (elementType == kImage || elementType == kVideo) {
            property = &store.MediaPlaylist();
        } else if (elementType == kAudio) {
            property = &store.AudioPlaylist();
        } else if (elementType == kLiveVideo) {
            property = &store.LiveVideoPlaylist();
        }
        if (property) {
            property->Read([&](const kx::data::Playlist& tree) {
                if (auto found = FindPlaylistOfCue(tree, cueUUID_->string())) {
                    playlistUUID_ = found->uuid;
                    playlistName_ = found->name;
                    // A media made with a playlist UUID refuses the next one made with it while
                    // it plays. A bin's cues would thus refuse each other: the next background
                    // clicked in a bin must replace the one playing, so only a cue that names
                    // the playlist itself passes it on.
                    if (!found->holdsCue) {
                        source = found->uuid;
                    }
                }
            });
        }
    }
    const bool hasTransition = mediaAction_->has_transition();
    // Uses the slot and source settled above. The last argument tells the factory whether the
    // action brings its own transition.
    media_ = ResourceFactory(context->engine, context->step, context->renderFactory)
                 .CreateMedia(*mediaAction_, layer_, slot, source, foreground_, hasTransition);
    // A transition set here stops OnPreroll from reading the global one.
    if (hasTransition) {
        transition_ = handlers::ToRenderTransition(mediaAction_->transition());
    }
    BuildAnalytics(context);
    return !media_.IsNone();
}

// Drafts the event while the cue is at hand, since the cue is not kept beyond its UUID. OnExecute
// completes the live input figures and records it.
void MediaActionHandler::BuildAnalytics(ActionCreateContext* context) {
    const Media& element = mediaAction_->element();
    auto event = std::make_unique<kx::analytics::Event>();
    const auto sourceType = IsContentMedia(element) ? am::ZELCONTENT : am::LOCAL;
    const auto* cue = context->cue;
    am::Transition transition;
    // Default means that the action brings no transition of its own; the name is then the global
    // one for TransitionLayer(), so a foreground media reports the foreground transition.
    transition.set_is_default(!mediaAction_->has_transition());
    transition.set_name(mediaAction_->has_transition()
                            ? mediaAction_->transition().effect().name()
                            : GlobalTransitionNameForLayer(TransitionLayer()));
    // Fills the part that images, videos and live inputs have in common. It captures by reference
    // and is called only within this method.
    auto visual = [&](am::VisualMedia* out, const Media::DrawingProperties& drawing) {
        switch (mediaAction_->layer_type()) {
            case Action::LAYER_TYPE_BACKGROUND:
                out->set_behavior(am::VisualMedia::BACKGROUND);
                break;
            case Action::LAYER_TYPE_FOREGROUND:
                out->set_behavior(am::VisualMedia::FOREGROUND);
                break;
            case Action::LAYER_TYPE_INPUT:
                out->set_behavior(am::VisualMedia::VIDEO_INPUT);
                break;
            default:
                context->engine->ReportError("Unknown Case");
                break;
        }
        switch (drawing.scale_behavior()) {
            case Media::SCALE_BEHAVIOR_FIT:
                // Blur is reported only together with fit; with fill or stretch the blurred flag
                // has no effect on the record.
                out->set_scale_mode(drawing.is_blurred() ? am::VisualMedia::BLUR
                                                         : am::VisualMedia::FIT);
                break;
            case Media::SCALE_BEHAVIOR_FILL:
                out->set_scale_mode(am::VisualMedia::FILL);
                break;
            case Media::SCALE_BEHAVIOR_STRETCH:
                out->set_scale_mode(am::VisualMedia::STRETCH);
                break;
            default:
                context->engine->ReportError("Unknown Case");
                break;
        }
        // Packs two flags into one number: none gives 0, horizontal only 1, vertical only 2 and
        // both 3.
        out->set_flip_mode(static_cast<am::VisualMedia::FlipMode>(2 * drawing.flipped_vertically() +
                                                                  drawing.flipped_horizontally()));
        // The rotation keeps its number: the angle in degrees.
        out->set_native_rotation(
            static_cast<am::VisualMedia::NativeRotation>(drawing.native_rotation()));
        // Counts only effects that are switched on: three effects with one disabled give 2. The
        // effects_ list passed to the trigger holds all three.
        int enabled = 0;
        for (const auto& effect : drawing.effects()) {
            enabled += effect.enabled() ? 1 : 0;
        }
        out->set_enabled_effects_count(static_cast<uint32_t>(enabled));
        out->set_has_effect_preset(drawing.has_selected_effect_preset_uuid());
        out->mutable_resolution()->set_width(static_cast<uint32_t>(drawing.natural_size().width()));
        out->mutable_resolution()->set_height(
            static_cast<uint32_t>(drawing.natural_size().height()));
        out->mutable_transition()->CopyFrom(transition);
    };
    const int markers = mediaAction_->markers_size();
    switch (element.TypeProperties_case()) {
        case Media::kAudio: {
            auto* audio = event->mutable_trigger_media_audio();
            audio->set_source_type(sourceType);
            // Goes by the layer and not by the audio type, so a type without a name is recorded as
            // a tune, which is how it plays.
            audio->set_behavior(layer_ == handlers::kSoundLayer ? am::Audio::SOUND
                                                                : am::Audio::TUNE);
            audio->mutable_transport()->CopyFrom(
                MakeTransport(element.audio().transport(), markers));
            audio->mutable_transition()->CopyFrom(transition);
            audio->set_audio_channel_count(
                static_cast<uint32_t>(element.audio().audio().audio_channels_size()));
            // A cue that goes on to the next one overrides the playback behavior of the file's
            // transport.
            if (cue &&
                cue->completion_target_type() == kx::data::Cue::COMPLETION_TARGET_TYPE_NEXT) {
                audio->set_playback_behavior(am::Audio::NEXT);
            } else if (element.audio().transport().playback_behavior() <= 1) {
                audio->set_playback_behavior(static_cast<am::Audio::PlaybackBehavior>(
                    element.audio().transport().playback_behavior()));
            } else {
                context->engine->ReportError("Unknown Case");
            }
            break;
        }
        case Media::kImage: {
            auto* image = event->mutable_trigger_media_image();
            image->set_source_type(sourceType);
            visual(image->mutable_visual_media(), element.image().drawing());
            // The completion target is carried over by its number. Without a cue the field stays
            // unset.
            if (cue) {
                image->set_completion_target(
                    static_cast<am::CompletionTarget>(cue->completion_target_type()));
            }
            break;
        }
        case Media::kVideo: {
            auto* video = event->mutable_trigger_media_video();
            video->set_source_type(sourceType);
            visual(video->mutable_visual_media(), element.video().drawing());
            if (cue) {
                video->set_completion_target(
                    static_cast<am::CompletionTarget>(cue->completion_target_type()));
            }
            video->mutable_transport()->CopyFrom(
                MakeTransport(element.video().transport(), markers));
            video->set_playback_behavior(static_cast<am::Video::PlaybackBehavior>(
                element.video().transport().playback_behavior()));
            video->set_soft_loop_enabled(element.video().video().soft_loop());
            video->set_soft_loop_duration(element.video().video().soft_loop_duration());
            video->set_frame_rate(element.video().video().frame_rate());
            video->set_audio_channel_count(
                static_cast<uint32_t>(element.video().audio().audio_channels_size()));
            break;
        }
        // The size taken from the drawing is provisional: OnExecute replaces it with the input's
        // format and adds frame rate and audio channels.
        case Media::kLiveVideo: {
            auto* input = event->mutable_trigger_media_video_input();
            input->set_source_type(sourceType);
            visual(input->mutable_visual_media(), element.live_video().drawing());
            break;
        }
        default:
            return;  // web pages record nothing
    }
    // Stored only once complete. A type that returned early leaves the member null, which
    // OnExecute takes as nothing to record.
    analyticsEvent_ = std::move(event);
}

// An action's own transition is kept. Otherwise the layer's global one is read now and held for
// execute, so a later change of the setting does not reach this trigger.
void MediaActionHandler::OnPreroll(ActionPrerollContext* context) {
    if (!transition_) {
        const int32_t layer = TransitionLayer();
        context->RequestEffectiveTransition(layer);
        auto& store = zel_data::GetWorkspaceStore();
        switch (layer) {
            case 0:
            case 1:
            case 3:
                transition_ = handlers::ReadTransition(store.BackgroundTransition());
                break;
            case 2:
            case 4:
                transition_ = handlers::ReadTransition(store.ForegroundTransition());
                break;
            case 7:
            case 8:
                transition_ = handlers::ReadTransition(store.AudioTransition());
                break;
            // transition_ stays empty here, and OnExecute then passes null as the transition.
            default:
                LogWarning("MediaActionHandler - Unknown transitionLayer.");
                break;
        }
    }
    context->PrerollMedia(media_, startPosition_);
}

// Publishes what now plays. Called after the trigger, and also when analytics are ignored.
void MediaActionHandler::UpdateRenderState() {
    auto& store = zel_data::GetRenderStateStore();
    // Changes a copy, because UpdateMediaStateValue is handed both the stored value and the next
    // one. Fields not set here keep their stored values.
    auto mediaState = [&](zel_data::MediaStateWrapper& property) {
        property.Update([&](std::optional<zel_data::MediaState>& stored) {
            if (!stored) {
                return false;  // an empty state stays empty
            }
            zel_data::MediaState copy = *stored;
            copy.mutable_current_media()->CopyFrom(mediaAction_->element());
            copy.mutable_markers()->CopyFrom(mediaAction_->markers());
            // A zero UUID means that no playlist is known; the playlist fields of the copied state
            // are then left as they were.
            if (!(playlistUUID_ == ZelUUID{})) {
                UUIDToProtoString(playlistUUID_, copy.mutable_playlist_uuid());
                copy.set_playlist_name(playlistName_);
            }
            std::optional<zel_data::MediaState> next(std::move(copy));
            return zel_data::UpdateMediaStateValue(property, stored, std::move(next));
        });
    };
    switch (layer_) {
        // A live input has no media state: its media is set whole, whatever was stored before.
        case handlers::kLiveVideoLayer:
            store.LiveVideoMedia().Set(std::optional<Media>(mediaAction_->element()));
            store.ActiveLiveVideoPlaylist().Set(*cueUUID_);
            break;
        case handlers::kMediaLayer:
            mediaState(store.PresentationMediaState());
            store.ActiveMediaPlaylist().Set(*cueUUID_);
            break;
        // Announcements update their own media state but set no active playlist, so the one of the
        // presentation stays.
        case handlers::kAnnouncementMediaLayer:
            mediaState(store.AnnouncementMediaState());
            break;
        case handlers::kAudioLayer:
            mediaState(store.AudioMediaState());
            store.ActiveAudioPlaylist().Set(*cueUUID_);
            break;
        // Sounds end up here and write no media state, so a sound played over a tune leaves the
        // tune's state in place.
        default:
            break;
    }
    // Without an index from a network trigger the slide state is not touched.
    if (!playlistIndex_) {
        return;
    }
    auto& slideState = layer_ == handlers::kAnnouncementMediaLayer ? store.AnnouncementSlideState()
                                                                   : store.PresentationSlideState();
    const int32_t index = *playlistIndex_;
    slideState.Update([&](std::optional<kx::data::TriggerTransferRenderState_SlideState>& state) {
        // Unlike the media state, an empty slide state is created here, so the playlist position
        // is published even if no slide was shown before.
        if (!state) {
            state.emplace();
        }
        if (triggerCue_ && triggerCue_->has_playlist()) {
            state->mutable_playlist()->CopyFrom(triggerCue_->playlist());
        } else {
            state->clear_playlist();
        }
        // The playlist position now belongs to a media item. Presentation and cues are cleared and
        // the cue index becomes -1, so that the state does not pair the new position with the
        // previous slide.
        state->clear_presentation();
        state->clear_current_cue();
        state->clear_next_cue();
        state->set_current_cue_index(-1);
        state->set_current_playlist_index(index);
        state->mutable_auto_advance()->set_active(false);
        state->mutable_auto_advance()->set_remaining_time(0.0f);
        return true;
    });
}

// Triggers first, then updates the state. Both happen before the analytics test, so ignoring
// analytics holds back nothing but the events.
void MediaActionHandler::OnExecute(ActionExecuteContext* context) {
    context->TriggerMedia(media_, transition_ ? &*transition_ : nullptr, effects_, autoStart_,
                          forceRetrigger_);
    UpdateRenderState();
    if (IgnoreAnalytics() || !analyticsEvent_) {
        return;
    }
    // The format is asked for by the input's index at trigger time and overwrites the size drafted
    // in BuildAnalytics.
    if (analyticsEvent_->has_trigger_media_video_input()) {
        const auto format = context->GetVideoInputFormat(
            mediaAction_->element().live_video().live_video().live_video_index());
        auto* input = analyticsEvent_->mutable_trigger_media_video_input();
        input->mutable_visual_media()->mutable_resolution()->set_width(
            static_cast<uint32_t>(format.width));
        input->mutable_visual_media()->mutable_resolution()->set_height(
            static_cast<uint32_t>(format.height));
        input->set_frame_rate(format.frameRate);
        input->set_audio_channel_count(static_cast<uint32_t>(format.audioChannels));
    }
    // A fill event, if the media yields one, is recorded in addition to the media's own event and
    // ahead of it. Web content never gets this far, as it has no drafted event.
    if (auto fill = handlers::MakeMediaFillAnalyticsEvent(mediaAction_->element())) {
        handlers::RecordEvent(context->engine, *fill);
    }
    handlers::RecordEvent(context->engine, *analyticsEvent_);
}

}  // namespace zel
