// The clear and clear group handlers: both run first in their operation and reset the live cues
// of the layers they take down.
#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "base/logging/Log.h"
#include "base/runtime/RenderStateStore.h"
#include "clearGroups.pb.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/handlers/ClearActionHandler.h"
#include "core/triggering/handlers/ClearGroupActionHandler.h"
#include "core/triggering/handlers/HandlerSupport.h"
#include "shared/core/ZelProto/ClearGroupTargets.h"
#include "uuid.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace {

using handlers::ResetCue;
using Clear = kx::data::Action::ClearType;

// The live cue of a cleared layer goes; the presentation slide layer refreshes the stage.
void AfterLayerCleared(ActionExecuteContext* context, int32_t layer, bool soundsResetAudio) {
    // Called after the layer itself has been cleared. Layers without a case here, such as props
    // and messages, have no cue to reset.
    auto& store = zel_data::GetRenderStateStore();
    switch (layer) {
        case handlers::kLiveVideoLayer:
            ResetCue(store.ActiveLiveVideoPlaylist());
            break;
        case handlers::kMediaLayer:
            ResetCue(store.ActiveMediaPlaylist());
            break;
        case handlers::kSlideLayer:
            context->RefreshRemoteStageCurrentSlide();
            break;
        case handlers::kAudioLayer:
            ResetCue(store.ActiveAudioPlaylist());
            break;
        case handlers::kSoundLayer:
            // Clear groups pass true, so taking down the sound layer also resets the audio
            // playlist's cue. A clear action aimed at audio effects passes false and leaves that
            // cue alone.
            if (soundsResetAudio) {
                ResetCue(store.ActiveAudioPlaylist());
            }
            break;
        default:
            break;
    }
}

int32_t AnalyticsType(int32_t target, int32_t destination) {
    using Type = kx::analytics::trigger::ActionClear;
    // Several targets share a type: audio effects are recorded as audio, and clearing everything
    // as a clear group. Only the slide target looks at the destination.
    switch (target) {
        case Clear::CLEAR_TARGET_LAYER_ALL:
            return Type::CLEAR_GROUP;
        case Clear::CLEAR_TARGET_LAYER_AUDIO:
            return Type::AUDIO;
        case Clear::CLEAR_TARGET_LAYER_BACKGROUND:
            return Type::MEDIA;
        case Clear::CLEAR_TARGET_LAYER_LIVE_VIDEO:
            return Type::VIDEO_INPUT;
        case Clear::CLEAR_TARGET_LAYER_PROP:
            return Type::PROPS;
        case Clear::CLEAR_TARGET_LAYER_SLIDE:
            return destination == 1 ? Type::ANNOUNCEMENTS : Type::SLIDE;
        case Clear::CLEAR_TARGET_LAYER_LOGO:
            return Type::CLEAR_TO_LOGO;
        case Clear::CLEAR_TARGET_LAYER_MESSAGES:
            return Type::MESSAGES;
        case Clear::CLEAR_TARGET_LAYER_AUDIO_EFFECTS:
            return Type::AUDIO;
        default:
            return Type::UNKNOWN;
    }
}

}  // namespace

// ---- clear ---------------------------------------------------------------------------------

bool ClearActionHandler::OnCreate(ActionCreateContext* context) {
    if (!context->action) {
        // The engine's own steps fill the fields directly.
        if (const auto* data = context->builtIn) {
            layer_ = data->layer;
            clearAll_ = data->allLayers;
            slot_ = data->slot;
            destination_ = data->destination;
            keepLayer_ = data->keptLayer;
        }
        // kAllLayers without the all-layers flag names no layer that could be cleared, so such a
        // step is refused.
        return layer_ != handlers::kAllLayers || clearAll_;
    }
    // An action without a clear payload is read as the default message, so the code below needs no
    // null check.
    const auto& clear =
        context->action->has_clear() ? context->action->clear() : Clear::default_instance();
    const int32_t target = clear.target_layer();
    const int32_t wanted = clear.content_destination();
    if (wanted == 1) {
        // Only 1 selects the announcements. INT32_MAX and INT32_MIN are the sentinel values
        // protobuf adds to open enums, and a value not listed here leaves destination_ at its
        // initial 0, which comes to the same.
        destination_ = 1;
    } else if (wanted == 0 || wanted == INT32_MAX || wanted == INT32_MIN) {
        destination_ = 0;
    }
    // Recorded whatever the trigger options say about analytics.
    kx::analytics::Event event;
    // Built after destination_ is settled, because the type of a slide clear depends on it, and
    // before the switch, so a target that the switch refuses has been recorded too.
    event.mutable_trigger_action_clear()->set_type(
        static_cast<kx::analytics::trigger::ActionClear::Type>(
            AnalyticsType(target, destination_)));
    handlers::RecordEvent(context->engine, event);
    switch (target) {
        case Clear::CLEAR_TARGET_LAYER_ALL:
            // layer_ keeps its initial value here; OnExecute tests the flag first and does not
            // read it.
            clearAll_ = true;
            break;
        // Apart from the slide target, single-layer targets ignore the destination: an audio clear
        // sent to the announcements still clears the one audio layer.
        case Clear::CLEAR_TARGET_LAYER_AUDIO:
            layer_ = handlers::kAudioLayer;
            break;
        case Clear::CLEAR_TARGET_LAYER_BACKGROUND:
            layer_ = handlers::kMediaLayer;
            break;
        case Clear::CLEAR_TARGET_LAYER_LIVE_VIDEO:
            layer_ = handlers::kLiveVideoLayer;
            break;
        case Clear::CLEAR_TARGET_LAYER_PROP:
            layer_ = handlers::kPropSlideLayer;
            break;
        case Clear::CLEAR_TARGET_LAYER_SLIDE:
            // The announcements' slide clear takes the announcements slide layer, as the
            // whole-destination clear does; the presentation slide stays.
            layer_ = destination_ == 1 ? handlers::kAnnouncementSlideLayer : handlers::kSlideLayer;
            break;
        case Clear::CLEAR_TARGET_LAYER_MESSAGES:
            layer_ = handlers::kMessageSlideLayer;
            break;
        case Clear::CLEAR_TARGET_LAYER_AUDIO_EFFECTS:
            layer_ = handlers::kSoundLayer;
            break;
        default:
            // For a number the enum does not define, protobuf returns an empty name, so the log
            // can show empty quotes.
            LogError(
                "Unhandled layer type '%s' in clear action.",
                Clear::ClearTargetLayer_Name(static_cast<Clear::ClearTargetLayer>(target)).c_str());
            return false;
    }
    return true;
}

// The flag for everything wins over a slot, and an all-zero slot means the whole layer. Only the
// engine's own steps fill slot_. Clearing a single slot resets no playlist cue, since the rest of
// the layer may still be showing.
void ClearActionHandler::OnExecute(ActionExecuteContext* context) {
    if (clearAll_) {
        ClearEverything(context);
    } else if (slot_ == ZelUUID{}) {
        ClearOneLayer(context);
    } else {
        context->ClearSlot(layer_, slot_, false, true);
    }
}

void ClearActionHandler::ClearEverything(ActionExecuteContext* context) const {
    // For the announcements, everything means their media and slide layers only. The return keeps
    // the presentation's layers, the playlist cues and timed playback untouched.
    if (destination_ == 1) {
        if (keepLayer_ != handlers::kAnnouncementMediaLayer) {
            context->ClearLayer(handlers::kAnnouncementMediaLayer);
        }
        if (keepLayer_ != handlers::kAnnouncementSlideLayer) {
            context->ClearLayer(handlers::kAnnouncementSlideLayer);
        }
        return;
    }
    // What belongs to the kept layer must survive with it, hence the test before each step below.
    // Keeping the audio layer, for example, stops timed playback for both destinations and resets
    // the media and live video cues, but leaves the audio playlist's cue. The initial keepLayer_
    // of -1 matches no layer, so nothing is spared.
    context->ClearAllLayers(keepLayer_);
    context->RefreshRemoteStageSlides();
    if (keepLayer_ != handlers::kSlideLayer) {
        context->StopTimedPlayback(0);
    }
    if (keepLayer_ != handlers::kAnnouncementSlideLayer) {
        context->StopTimedPlayback(1);
    }
    auto& store = zel_data::GetRenderStateStore();
    if (keepLayer_ != handlers::kAudioLayer) {
        ResetCue(store.ActiveAudioPlaylist());
    }
    if (keepLayer_ != handlers::kMediaLayer) {
        ResetCue(store.ActiveMediaPlaylist());
    }
    if (keepLayer_ != handlers::kLiveVideoLayer) {
        ResetCue(store.ActiveLiveVideoPlaylist());
    }
}

void ClearActionHandler::ClearOneLayer(ActionExecuteContext* context) const {
    // The layer goes first, so that the stage refresh for a slide clear happens once the slide has
    // been taken off.
    context->ClearLayer(layer_);
    AfterLayerCleared(context, layer_, false);
}

// ---- clear group ---------------------------------------------------------------------------

ClearGroupActionHandler::ClearGroupActionHandler()
    : group_(std::make_unique<kx::data::ClearGroupsDocument_ClearGroup>()) {}
ClearGroupActionHandler::~ClearGroupActionHandler() = default;

bool ClearGroupActionHandler::OnCreate(ActionCreateContext* context) {
    // Clear groups come from document actions only; there is no form of this step that the engine
    // fills itself.
    if (!context->action) {
        return false;
    }
    const auto& data = context->action->has_clear_group()
                           ? context->action->clear_group()
                           : kx::data::Action_ClearGroupType::default_instance();
    ZelUUID uuid{};
    // The UUID is required: a group given by name alone is refused here. The name is only passed
    // along to the lookup.
    if (!ParseUUID(data.identification().parameter_uuid(), &uuid)) {
        return false;
    }
    groupUUID_ = uuid;
    groupName_ = data.identification().parameter_name();
    ResourceFactory(context->engine, context->step, context->renderFactory)
        .FindClearGroup(group_.get(), groupUUID_, groupName_);
    // Bit n of the mask stands for layer n, and bits above 8 are not read. A mask of 132 (128 + 4)
    // gives layers 7 and 2.
    const std::uint32_t layers = ClearGroupLayers(*group_);
    for (int32_t layer = 0; layer <= 8; ++layer) {
        if ((layers & (1u << layer)) != 0) {
            layers_.insert(layer);
        }
    }
    const auto* options = context->options;
    // Without trigger options the group is treated as not started from a timeline and as meant for
    // destination 0.
    const TimelinePauses pauses =
        ClearGroupTimelinePauses(*group_, options && options->from_timeline(),
                                 options ? static_cast<int>(options->content_destination()) : 0);
    if (pauses.global) {
        timelineDestinations_.insert(kx::data::Action::CONTENT_DESTINATION_GLOBAL);
    }
    if (pauses.announcements) {
        timelineDestinations_.insert(kx::data::Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
    }
    // From here on OnExecute works with the layers, destinations and choices taken at creation,
    // and publishes this same group_.
    clearNextSlide_ = group_->clear_presentation_next_slide();
    return true;
}

void ClearGroupActionHandler::OnExecute(ActionExecuteContext* context) {
    // The slide data links read the group's next-slide choice while the layers go, so they
    // hear of the group first. A subscriber that does not answer holds the loop up no longer
    // than kClearGroupPublishWait; the clears then go on without it.
    auto& published = zel_data::GetRenderStateStore().ActiveClearGroup();
    published.Set(std::optional<kx::data::ClearGroupsDocument_ClearGroup>(*group_));
    if (!published.WaitForPendingNotificationsFor(kClearGroupPublishWait)) {
        LogWarning("Clear group \"%s\": its subscribers did not answer in time; clearing anyway.",
                   group_->name().c_str());
    }
    // Each layer's follow-up runs straight after its clear. Timed playback is stopped after the
    // loop, once per destination, because it belongs to a destination and not to a layer.
    for (const int32_t layer : layers_) {
        context->ClearLayer(layer);
        AfterLayerCleared(context, layer, true);
    }
    for (const int32_t destination : timelineDestinations_) {
        context->StopTimedPlayback(destination);
    }
    if (clearNextSlide_) {
        context->ClearStageNextSlide();
    }
    // Only the event is left at this point, so this return skips nothing else; new work for the
    // group must go above it. A plain clear action, by contrast, does not consult this option.
    if (IgnoreAnalytics()) {
        return;
    }
    kx::analytics::Event event;
    auto* flags = event.mutable_trigger_action_clear_group();
    // The numbers are the layer numbers collected in OnCreate. Either announcements layer, 3 or 4,
    // sets the one announcement flag, so a group that clears 2 and 4 reports slide and
    // announcement. Layer 8 has no flag of its own.
    flags->set_layer_video_input(layers_.count(0) != 0);
    flags->set_layer_media(layers_.count(1) != 0);
    flags->set_layer_slide(layers_.count(2) != 0);
    flags->set_layer_announcement(layers_.count(3) != 0 || layers_.count(4) != 0);
    flags->set_layer_props(layers_.count(5) != 0);
    flags->set_layer_messages(layers_.count(6) != 0);
    flags->set_layer_audio(layers_.count(7) != 0);
    handlers::RecordEvent(context->engine, event);
}

}  // namespace zel
