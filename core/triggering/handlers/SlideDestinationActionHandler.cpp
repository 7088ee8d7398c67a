/*
 * Sets whether slides show on the stage only, as an action or the engine's own step data asks.
 * Creation reduces either source to two flags, whether there is a target and whether it is stage
 * only; preroll reports them to analytics, and execution applies the mode. A step without a target
 * still runs but leaves the mode alone.
 */
#include "core/triggering/handlers/SlideDestinationActionHandler.h"

#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/handlers/HandlerSupport.h"

namespace zel {

bool SlideDestinationActionHandler::OnCreate(ActionCreateContext* context) {
    // Without an action the step data must give the value. With neither, hasTarget_ is still false
    // and creation fails.
    if (!context->action) {
        if (context->builtIn) {
            hasTarget_ = true;
            stageOnly_ = context->builtIn->flag;
        }
        return hasTarget_;
    }
    using Target = kx::data::Action::StageLayoutType;
    const int32_t target = context->action->has_slide_destination()
                               ? context->action->slide_destination().slide_target()
                               : Target::SLIDE_TARGET_NO_CHANGE;
    switch (target) {
        case Target::SLIDE_TARGET_NO_CHANGE:
            hasTarget_ = false;
            break;
        case Target::SLIDE_TARGET_STAGE_ONLY:
            hasTarget_ = true;
            stageOnly_ = true;
            break;
        case Target::SLIDE_TARGET_ALL:
            hasTarget_ = true;
            stageOnly_ = false;
            break;
        // An unknown value is reported, yet creation succeeds, so the step becomes one that
        // changes nothing.
        default:
            hasTarget_ = false;
            context->engine->ReportError("Unknown slide target value");
            break;
    }
    return true;
}

void SlideDestinationActionHandler::OnPreroll(ActionPrerollContext* context) {
    if (IgnoreAnalytics()) {
        return;
    }
    using Change = kx::analytics::trigger::ActionSlideDestination;
    kx::analytics::Event event;
    event.mutable_trigger_action_slide_destination()->set_change_slide_destination(
        !hasTarget_  ? Change::NO_CHANGE
        : stageOnly_ ? Change::STAGE_ONLY
                     : Change::STAGE_AUDIENCE);
    handlers::RecordEvent(context->engine, event);
}

void SlideDestinationActionHandler::OnExecute(ActionExecuteContext* context) {
    if (hasTarget_) {
        context->SetSlidesOnStageOnly(stageOnly_);
    }
}

}  // namespace zel
