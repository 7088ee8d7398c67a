/*
 * Takes a presentation slide from its action to the output. Create works out where the trigger
 * stands (cue, next cue, playlist item, source), then makes the slide and its elements against
 * that position. Preroll settles background and transition and hands the main slide to the
 * companions, which preroll it with their own slides. Execute publishes the slide state, waits for
 * its subscribers, and only then triggers. The position members are not changed after create, so
 * the state built there and the one published at execute describe the same position.
 */
#include "core/triggering/handlers/SlideActionHandler.h"

#include <shared_mutex>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/CueIdentifier.h"
#include "core/triggering/SlideTextRenderInfo.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/handlers/HandlerSupport.h"
#include "core/triggering/handlers/SlideCompanions.h"
#include "core/triggering/resources/ControllerResources.h"
#include "cue.pb.h"
#include "graphicsData.pb.h"
#include "preferences.pb.h"
#include "presentation.pb.h"
#include "presentationSlide.pb.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace {
using SlideState = kx::data::TriggerTransferRenderState_SlideState;
}

// The cue UUIDs are allocated here and never reset, so the other methods dereference them without
// a check. Until create fills them they are empty messages.
SlideActionHandler::SlideActionHandler()
    : currentCue_(std::make_unique<kx::data::UUID>()),
      nextCue_(std::make_unique<kx::data::UUID>()),
      companions_(std::make_unique<SlideCompanions>()) {}
// Defined here because the header only forward-declares the UUID message, and unique_ptr needs the
// complete type to delete it.
SlideActionHandler::~SlideActionHandler() = default;

bool SlideActionHandler::OnCreate(ActionCreateContext* context) {
    const kx::data::Action* action = context->action;
    const auto& slideType = action && action->has_slide()
                                ? action->slide()
                                : kx::data::Action_SlideType::default_instance();
    bool editor = false;
    // Without options the defaults stand: presentation destination, both indices 0, trigger source
    // 0.
    if (const auto* options = context->options) {
        destination_ =
            options->content_destination() == kx::data::Action::CONTENT_DESTINATION_ANNOUNCEMENTS
                ? 1
                : 0;
        resetChordChart_ = options->reset_chord_chart();
        isCurrentPosition_ = options->from_playlist_library();
        const auto& ids = options->network_identifier().identifiers();
        // An identifier without an index counts as 0, not as negative, so it does not by itself
        // make the trigger an editor one.
        auto component = [&](int position) {
            return ids[position].has_index() ? ids[position].index() : 0;
        };
        // The last identifier is the cue and the one before it the playlist item: indices 3 and 7
        // at the end give playlist index 3 and cue index 7. The playlist part is read only for a
        // playlist location with at least two identifiers.
        if (options->trigger_source().has_playlist_location() && ids.size() >= 2) {
            playlistIndex_ = component(ids.size() - 2);
        }
        if (ids.size() >= 1) {
            cueIndex_ = component(ids.size() - 1);
        }
        // The timeline is tested first, so a timeline trigger without identifiers is not taken for
        // the editor. Otherwise a missing position or a negative cue index means the editor.
        if (options->from_timeline()) {
            triggerSource_ = SlideState::Timeline;
        } else if (ids.empty() || cueIndex_ < 0) {
            triggerSource_ = SlideState::Editor;
            editor = true;
        }
    }
    if (const auto* cue = context->cue) {
        currentCue_->CopyFrom(cue->uuid());
        // Only completion after a time counts as auto advance; with other completion types the
        // flag stays false and the state reports 0 seconds.
        if (cue->completion_action_type() == kx::data::Cue::COMPLETION_ACTION_TYPE_AFTER_TIME) {
            autoAdvanceTime_ = cue->completion_time();
            hasAutoAdvance_ = true;
        }
        // Foreground media in the same cue suppresses the background colour. One such action is
        // enough, so the search stops there.
        for (const auto& other : cue->actions()) {
            if (other.has_media() &&
                other.media().layer_type() == kx::data::Action::LAYER_TYPE_FOREGROUND) {
                suppressBackground_ = true;
                break;
            }
        }
    }
    triggerCue_ = context->triggerCue;
    if (triggerCue_ && triggerCue_->has_presentation()) {
        const auto& presentationCue = triggerCue_->presentation();
        // The trigger cue's index replaces the one taken from the identifiers above.
        cueIndex_ = presentationCue.cue_index();
        // An editor trigger looks up the next cue with an empty arrangement ID instead of the
        // cue's own. With cue index 4, the next cue is the one at index 5.
        const kx::data::UUID arrangement =
            editor ? kx::data::UUID() : presentationCue.arrangement_id();
        nextCue_->CopyFrom(
            CueIdentifierAtIndex(presentationCue.presentation(), arrangement, cueIndex_ + 1));
        const auto* options = context->options;
        // The playlist item is looked up by UUID, and its place in the list replaces the index
        // from the identifiers: a match on the third item gives 2. Without a match the earlier
        // index stays.
        if (options && triggerCue_->has_playlist() &&
            options->trigger_source().has_playlist_location()) {
            const auto& wanted = options->trigger_source().playlist_location().item_identifier();
            const auto& items = triggerCue_->playlist().items().items();
            for (int32_t i = 0; i < items.size(); ++i) {
                if (UUIDStringsEqual(items[i].uuid(), wanted)) {
                    playlistIndex_ = i;
                    break;
                }
            }
        }
    }
    if (!slideType.has_presentation()) {
        return false;  // prop slides have their own handler
    }
    const auto& presentationSlide = slideType.presentation();
    const auto& base = presentationSlide.base_slide();
    // The global slot: the null UUID names both the slot and the render side's screen, so the
    // render side puts the slide on the layer every audience screen shows.
    slide_ = ResourceFactory(context->engine, context->step, context->renderFactory)
                 .CreateDestinationSlide(base, destination_, ZelUUID{});
    // A chord chart counts only with a non-empty path. A message that is present but holds empty
    // strings does not make execute set the chord chart slide.
    hasChordChart_ = presentationSlide.has_chord_chart() &&
                     ((presentationSlide.chord_chart().has_absolute_string() &&
                       !presentationSlide.chord_chart().absolute_string().empty()) ||
                      (presentationSlide.chord_chart().has_relative_path() &&
                       !presentationSlide.chord_chart().relative_path().empty()));
    if (presentationSlide.has_transition()) {
        transition_ = handlers::ToRenderTransition(presentationSlide.transition());
    }
    if (slide_.IsNone()) {
        return false;
    }
    // The alternate and secondary slides see the same position as the main slide.
    const kx::data::TriggerTransferRenderState_SlideState state = BuildSlideState();
    companions_->SetSlideState(state);
    // The main slide's elements are made with the text layers the host gives for them, and
    // resolve their links against the position this trigger shows.
    const ZelUUID slideUUID = handlers::ParsedOrNull(base.uuid());
    const rendering::SlideTextElementInfo textInfo = triggering::RequestStepSlideTextRenderInfo(
        *context->engine, context->step, context->channel, base,
        triggering::SlideIdentifierOf(slideUUID));
    ResourceFactory(context->engine, context->step, context->renderFactory)
        .PrepareSlideElements(slide_, base, textInfo, state);
    // The last argument tells the destinations apart in the record: 1 for announcements, 2 for the
    // presentation.
    handlers::RecordSlideAnalytics(context->engine, IgnoreAnalytics(), base,
                                   destination_ == 1 ? 1 : 2);
    if (!IgnoreAnalytics()) {
        kx::analytics::Event event;
        auto* record = event.mutable_trigger_cue_slide();
        int32_t scrolling = 0;
        int32_t backgroundEffects = 0;
        int32_t mediaText = 0;
        int32_t cutOutText = 0;
        int32_t blurText = 0;
        int32_t invertText = 0;
        for (const auto& element : base.elements()) {
            scrolling += element.text_scroller().should_scroll() ? 1 : 0;
            const auto& graphics = element.element();
            // An object fill counts once here, whether it blurs or inverts. The text effects below
            // are counted separately for blur and invert.
            if (graphics.fill().has_backgroundeffect()) {
                const auto& effect = graphics.fill().backgroundeffect();
                backgroundEffects +=
                    effect.has_backgroundblur() || effect.has_backgroundinvert() ? 1 : 0;
            }
            const auto& attributes = graphics.text().attributes();
            mediaText += attributes.has_media_fill() ? 1 : 0;
            cutOutText += attributes.has_cut_out_fill() ? 1 : 0;
            if (attributes.has_background_effect()) {
                blurText += attributes.background_effect().has_backgroundblur() ? 1 : 0;
                invertText += attributes.background_effect().has_backgroundinvert() ? 1 : 0;
            }
        }
        record->set_object_count(base.elements_size());
        record->set_scrolling_object_count(scrolling);
        record->set_background_fx_object_count(backgroundEffects);
        record->set_media_text_fill_object_count(mediaText);
        record->set_cut_out_text_fill_object_count(cutOutText);
        record->set_background_blur_text_fill_object_count(blurText);
        record->set_background_invert_text_fill_object_count(invertText);
        // Only text effects count: two objects with a blurred fill and plain text give a
        // background effect count of 2, and this stays false.
        record->set_has_text_fx(mediaText + cutOutText + blurText + invertText > 0);
        if (context->cue) {
            record->set_action_count(context->cue->actions_size());
        }
        handlers::RecordEvent(context->engine, event);
    }
    return true;
}

// Makes a fresh message from the members on each call and changes none of them. Presentation and
// playlist stay unset when the trigger cue lacks them, while the cue UUIDs and indices are always
// written.
SlideState SlideActionHandler::BuildSlideState() const {
    SlideState state;
    if (triggerCue_ && triggerCue_->has_presentation()) {
        state.mutable_presentation()->CopyFrom(triggerCue_->presentation().presentation());
        // The presentation is copied first and its selected arrangement then overwritten with the
        // trigger cue's; the other way round the copy would undo it.
        state.mutable_presentation()->mutable_selected_arrangement()->CopyFrom(
            triggerCue_->presentation().arrangement_id());
    }
    if (triggerCue_ && triggerCue_->has_playlist()) {
        state.mutable_playlist()->CopyFrom(triggerCue_->playlist());
    }
    state.mutable_current_cue()->CopyFrom(*currentCue_);
    state.mutable_next_cue()->CopyFrom(*nextCue_);
    state.set_current_cue_index(cueIndex_);
    state.set_current_playlist_index(playlistIndex_);
    state.mutable_auto_advance()->set_active(hasAutoAdvance_);
    // The remaining time is the full completion time, as the slide has only just been triggered:
    // 7.5 seconds gives active and 7.5.
    state.mutable_auto_advance()->set_remaining_time(
        hasAutoAdvance_ ? static_cast<float>(autoAdvanceTime_) : 0.0f);
    state.set_is_current_position(isCurrentPosition_);
    state.set_trigger_source(static_cast<SlideState::TriggerSource>(triggerSource_));
    return state;
}

void SlideActionHandler::OnPreroll(ActionPrerollContext* context) {
    auto& store = zel_data::GetWorkspaceStore();
    // The preference is read only when foreground media has not already suppressed the background,
    // so it can add a suppression but never lift one.
    if (!suppressBackground_) {
        suppressBackground_ =
            store.Preferences().Read([](const kx::data::Preferences& preferences) {
                return preferences.screens().ignore_background_colors();
            });
    }
    // The colour comes from the presentation, not from the slide, and is stored as red, green,
    // blue, alpha. A disabled background leaves it empty, and execute then passes null.
    if (!suppressBackground_ && triggerCue_ && triggerCue_->has_presentation()) {
        const auto& background = triggerCue_->presentation().presentation().background();
        if (background.is_enabled() && background.has_color()) {
            backgroundColor_ =
                std::array<float, 4>{background.color().red(), background.color().green(),
                                     background.color().blue(), background.color().alpha()};
        }
    }
    // The first transition found wins: the slide's own, then the presentation's, then the global
    // foreground transition. The effective transition is requested only when the slide has none.
    if (!transition_) {
        context->RequestEffectiveTransition(handlers::kSlideLayer);
        if (triggerCue_ && triggerCue_->has_presentation() &&
            triggerCue_->presentation().presentation().has_transition()) {
            transition_ = handlers::ToRenderTransition(
                triggerCue_->presentation().presentation().transition());
        } else {
            transition_ = handlers::ReadTransition(store.ForegroundTransition());
        }
    }
    // The companions read the transition from the slide resource, so it must be stored there
    // before Prepare is called.
    if (auto slide = FindResourceByHandle(context->engine, slide_)) {
        slide->transition = transition_;
    }
    // The companions preroll the main slide once its copyright content is back.
    companions_->Prepare(context, slide_, destination_, IgnoreAnalytics());
    remoteStageData_ = context->RequestRemoteStageSlideData(slide_);
}

void SlideActionHandler::OnExecute(ActionExecuteContext* context) {
    // The state is published and the loop waits until every subscriber has had it: what they
    // build from it (the slide's resolved texts) is current before the slide goes on air.
    auto& store = zel_data::GetRenderStateStore();
    // Announcements and the presentation have separate state properties, so publishing one does
    // not replace the other's state.
    auto& property =
        destination_ == 1 ? store.AnnouncementSlideState() : store.PresentationSlideState();
    property.Set(std::optional<SlideState>(BuildSlideState()));
    property.WaitForPendingNotifications();
    // The pointer refers to the member's four floats, so it stays valid for the call below; null
    // means no colour.
    const float* color = backgroundColor_ ? backgroundColor_->data() : nullptr;
    // Execute runs first, as the inner call, and triggers the main slide with its companions. Its
    // return value is the build count then set on the main slide.
    context->SetSlideBuildCount(slide_, companions_->Execute(context, color, suppressBackground_));
    context->SendRemoteStageSlideData(remoteStageData_);
    // With a reset requested, a slide without a chord chart is set as well, in place of the slide
    // set before.
    if (hasChordChart_ || resetChordChart_) {
        context->SetChordChartSlide(slide_);
        context->UpdateRemoteStageChordChart();
    }
}

bool SlideActionHandler::GoToBuild(ActionExecuteContext* context, int32_t* build) {
    // The build is both input and result. The companions write to a local copy, so on failure the
    // caller's value stays as it was; a null pointer is refused.
    if (!build) {
        return false;
    }
    int32_t reached = *build;
    const bool ok = companions_->GoToBuild(context, *build, &reached);
    if (ok) {
        *build = reached;
    }
    return ok;
}

}  // namespace zel
