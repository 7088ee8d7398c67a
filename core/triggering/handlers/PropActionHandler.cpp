/*
 * Puts props on the props layer in two ways. PropActionHandler knows a prop by UUID and name:
 * create reads the action, a channel job queued in preroll finds the cue and builds the prop from
 * its first action, and execute triggers the prop or clears its slot. PropSlideActionHandler
 * already has the slide action, so it builds the prop at create and leaves the transition to
 * preroll. Both share the helpers below for the slide's text, the transition fallback and the
 * analytics record, and both trigger from handles stored by the earlier stages.
 */
#include "core/triggering/handlers/PropActionHandler.h"

#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "base/logging/Log.h"
#include "base/runtime/StoreLookups.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/SlideTextRenderInfo.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/handlers/HandlerSupport.h"
#include "core/triggering/resources/ControllerResources.h"
#include "cue.pb.h"
#include "propDocument.pb.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace {

// An action without a prop slide gives protobuf's shared default instance, so callers can read
// fields without a check and see defaults: no transition, auto clear off, an empty base slide. The
// reference otherwise points into the action, which must outlive it.
const kx::data::PropSlide& PropSlideOf(const kx::data::Action& action) {
    return action.has_slide() && action.slide().has_prop()
               ? action.slide().prop()
               : kx::data::PropSlide::default_instance();
}

// The prop's slide gets its elements with the text layers the host gives for them; the prop's
// slot names the slide to the host.
void BuildPropSlide(ResourceFactory factory, triggering::IClientChannel* channel,
                    const kx::data::Slide& base, const ZelUUID& slot, SlideHandle slide) {
    // The text info has to be there before the elements are built, since BuildSlideElements takes
    // it as input.
    const rendering::SlideTextElementInfo textInfo = triggering::RequestStepSlideTextRenderInfo(
        *factory.Engine(), factory.Step(), channel, base, triggering::SlideIdentifierOf(slot));
    factory.BuildSlideElements(slide, base, textInfo);
}

// Without its own transition a prop takes the global props transition.
void FallBackTransition(ActionPrerollContext* context,
                        std::optional<rendering::RenderTransition>& transition) {
    // A transition read from the prop itself is kept, and in that case no effective transition is
    // requested for the layer either.
    if (transition) {
        return;
    }
    context->RequestEffectiveTransition(handlers::kPropSlideLayer);
    transition = handlers::ReadTransition(zel_data::GetWorkspaceStore().PropsTransition());
}

// Both numbers are cast straight to the analytics enums, so callers must pass valid enum values.
// Type is 1 for a triggered prop, 2 for a clear and 3 for a prop slide action.
void RecordProp(TriggerEngine* engine, const std::string& transition, int32_t type,
                int32_t autoClear) {
    kx::analytics::Event event;
    auto* prop = event.mutable_trigger_action_prop();
    prop->set_transition(transition);
    prop->set_type(static_cast<kx::analytics::trigger::ActionProp::Type>(type));
    prop->set_auto_clear(static_cast<kx::analytics::trigger::ActionProp::AutoClear>(autoClear));
    handlers::RecordEvent(engine, event);
}

// Prop updates as the engine was made with them; off without an engine.
bool PropUpdatesFor(const ActionCreateContext* context) {
    return context->engine != nullptr && context->engine->PropsUpdateEnabled();
}

// A transition that is still empty after the fallback is recorded as "default".
std::string NameOf(const std::optional<rendering::RenderTransition>& transition) {
    return transition ? transition->name : std::string("default");
}

}  // namespace

// ---- prop ----------------------------------------------------------------------------------

bool PropActionHandler::OnCreate(ActionCreateContext* context) {
    const auto& data = context->action && context->action->has_prop()
                           ? context->action->prop()
                           : kx::data::Action_PropType::default_instance();
    // The UUID is the one required field: if it does not parse, the handler is not created. An
    // empty name is accepted.
    if (!ParseUUID(data.identification().parameter_uuid(), &propUUID_)) {
        return false;
    }
    propName_ = data.identification().parameter_name();
    const bool updates = PropUpdatesFor(context);
    // The clear flag, the collection and the single prop setting are read only with prop updates
    // on. Otherwise these members keep their defaults: not a clear, null collection, single prop
    // off.
    if (updates) {
        isClear_ = data.has_clear();
        if (auto collection = FindPropCollection(data)) {
            collectionUUID_ = handlers::ParsedOrNull(collection->uuid());
            collectionName_ = collection->name();
            singleProp_ = collection->single_prop_enabled();
        }
    }
    // Three cases: following the prop's duration stores an override of 0.0 and leaves the kind at
    // 0, to be settled in preroll; an enabled auto clear of 12.5 stores 12.5; neither flag stores
    // no override, so CreateProp later gets a null pointer. A stored 0.0 is therefore not the same
    // as none.
    if (!isClear_ && updates) {
        const auto& trigger = data.has_trigger()
                                  ? data.trigger()
                                  : kx::data::Action_PropType_PropTrigger::default_instance();
        if (trigger.auto_clear_follows_prop_duration()) {
            autoClearOverride_ = 0.0;
            autoClearKind_ = 0;
        } else if (trigger.auto_clear_enabled()) {
            autoClearOverride_ = trigger.auto_clear_duration();
            autoClearKind_ = kx::analytics::trigger::ActionProp::ENABLED_OVERRIDE;
        } else {
            autoClearKind_ = kx::analytics::trigger::ActionProp::DISABLED_OVERRIDE;
        }
    }
    return true;
}

void PropActionHandler::RecordPropAnalytics(TriggerEngine* engine,
                                            const std::string& transition) const {
    if (!IgnoreAnalytics()) {
        RecordProp(engine, transition, isClear_ ? 2 : 1, autoClearKind_);
    }
}

void PropActionHandler::OnPreroll(ActionPrerollContext* context) {
    // The cue is shared so that the message outlives this call while the queued job writes into
    // it. The UUID and the name are copied for the same reason.
    auto cue = std::make_shared<kx::data::Cue>();
    const ZelUUID prop = propUUID_;
    const std::string name = propName_;
    TriggerEngine* engine = context->engine;
    auto step = context->step;
    auto renderFactory = context->renderFactory;
    engine->Services().QueueChannelJob(
        step,
        [cue, prop, name](triggering::IClientChannel* channel) {
            // Without a channel the request is skipped but the job still returns true, so a
            // missing host alone does not stop the lookup in the second callback.
            if (channel) {
                channel->RequestPropCue(prop, name.c_str(), nullptr, cue.get(), nullptr);
            }
            return true;
        },
        [this, engine, step, renderFactory](bool ok, triggering::IClientChannel* channel) {
            if (!ok) {
                return;
            }
            // The caller's context is not captured. A new one is put together from the copied
            // engine, step and render factory, and only these three fields are set in it.
            ActionPrerollContext context;
            context.engine = engine;
            context.step = step;
            context.renderFactory = renderFactory;
            kx::data::CollectionElementType reference;
            UUIDToProtoString(propUUID_, reference.mutable_parameter_uuid());
            reference.set_parameter_name(propName_);
            // In protobuf, calling mutable_parent_collection creates the submessage. The two
            // checks keep the parent unset when neither a collection UUID nor a name is known.
            if (!(collectionUUID_ == ZelUUID{})) {
                UUIDToProtoString(collectionUUID_,
                                  reference.mutable_parent_collection()->mutable_parameter_uuid());
            }
            if (!collectionName_.empty()) {
                reference.mutable_parent_collection()->set_parameter_name(collectionName_);
            }
            auto found = FindPropCue(reference);
            if (!found) {
                // No resource is made: the step's preroll still completes and its execute
                // triggers nothing.
                LogWarning("PropActionHandler could not find the proto for the prop's cue: %s (%s)",
                           propName_.c_str(), UUIDToString(propUUID_).c_str());
                return;
            }
            // Only the first action counts. Its UUID becomes the slot, which a clear needs at
            // execute, so even a clear has to resolve the cue first. A cue without actions skips
            // to the fallback with no prop and an empty slide handle.
            if (found->actions_size() > 0) {
                const auto& first = found->actions(0);
                if (!ParseUUID(first.uuid(), &slotUUID_)) {
                    return;
                }
                // A clear ends here, before a prop is made. It is recorded with the name of the
                // transition the active prop has, as it has none of its own.
                if (isClear_) {
                    autoClearKind_ = kx::analytics::trigger::ActionProp::CLEAR_ACTION;
                    RecordPropAnalytics(engine, context.GetActivePropTransitionName(propUUID_));
                    return;
                }
                const auto& propSlide = PropSlideOf(first);
                const kx::data::Action_SlideType& slideType =
                    first.has_slide() ? first.slide()
                                      : kx::data::Action_SlideType::default_instance();
                // CreateProp also fills slide_, which BuildPropSlide needs, so the two calls
                // cannot change places.
                prop_ = context.Factory().CreateProp(
                    slideType, slotUUID_, propUUID_, collectionUUID_, propSlide,
                    autoClearOverride_ ? &*autoClearOverride_ : nullptr, &slide_);
                // Kind 0 means no override was noted, so the prop's own setting is recorded: 2
                // with auto clear enabled, 1 without.
                if (autoClearKind_ == 0) {
                    autoClearKind_ = propSlide.auto_clear_enabled() ? 2 : 1;
                }
                BuildPropSlide(context.Factory(), channel, propSlide.base_slide(), slotUUID_,
                               slide_);
                if (propSlide.has_transition()) {
                    transition_ = handlers::ToRenderTransition(propSlide.transition());
                }
            }
            // The transition is final only after this call, so the analytics record, which names
            // it, comes last.
            FallBackTransition(&context, transition_);
            context.PrerollSlide(slide_);
            RecordPropAnalytics(engine, NameOf(transition_));
        });
}

void PropActionHandler::OnExecute(ActionExecuteContext* context) {
    // The slot was stored by the preroll job, and so were the prop and its transition for the
    // trigger below. The transition pointer refers to the member and is null when none is set.
    if (isClear_) {
        context->ClearSlot(handlers::kPropSlideLayer, slotUUID_, true, false);
        return;
    }
    context->TriggerProp(prop_, transition_ ? &*transition_ : nullptr, singleProp_);
}

// ---- prop slide ----------------------------------------------------------------------------

bool PropSlideActionHandler::OnCreate(ActionCreateContext* context) {
    if (!context->action || !ParseUUID(context->action->uuid(), &slotUUID_)) {
        return false;
    }
    const auto& propSlide = PropSlideOf(*context->action);
    // The action carries no prop UUID, so its own UUID is used to find the cue, and the cue's UUID
    // then serves as the prop's UUID in CreateProp. An action that belongs to no prop cue is
    // refused.
    auto cueUUID = FindPropCueForAction(context->action->uuid());
    if (!cueUUID) {
        return false;
    }
    ZelUUID collection{};
    if (PropUpdatesFor(context)) {
        if (auto found = FindPropCollectionOfCue(*cueUUID)) {
            collection = handlers::ParsedOrNull(found->uuid());
            singleProp_ = found->single_prop_enabled();
        }
    }
    autoClearEnabled_ = propSlide.auto_clear_enabled();
    // CreateProp gets a pointer to 0.0 and not null, the same value PropActionHandler passes for a
    // trigger that follows the prop's duration.
    const double noOverride = 0.0;
    const kx::data::Action_SlideType& slideType =
        context->action->has_slide() ? context->action->slide()
                                     : kx::data::Action_SlideType::default_instance();
    prop_ = ResourceFactory(context->engine, context->step, context->renderFactory)
                .CreateProp(slideType, slotUUID_, handlers::ParsedOrNull(*cueUUID), collection,
                            propSlide, &noOverride, &slide_);
    // Create has the channel at hand in its context, so the text is requested directly and no job
    // is queued.
    BuildPropSlide(ResourceFactory(context->engine, context->step, context->renderFactory),
                   context->channel, propSlide.base_slide(), slotUUID_, slide_);
    if (propSlide.has_transition()) {
        transition_ = handlers::ToRenderTransition(propSlide.transition());
    }
    handlers::RecordSlideAnalytics(context->engine, IgnoreAnalytics(), propSlide.base_slide(), 4);
    return true;
}

void PropSlideActionHandler::OnPreroll(ActionPrerollContext* context) {
    FallBackTransition(context, transition_);
    context->PrerollSlide(slide_);
    // The prop record waits for preroll because it names the transition settled just above. Type 3
    // marks the prop slide, and its auto clear values are 4 for enabled and 3 for disabled.
    if (!IgnoreAnalytics()) {
        RecordProp(context->engine, NameOf(transition_), 3, autoClearEnabled_ ? 4 : 3);
    }
}

void PropSlideActionHandler::OnExecute(ActionExecuteContext* context) {
    context->TriggerProp(prop_, transition_ ? &*transition_ : nullptr, singleProp_);
}

}  // namespace zel
