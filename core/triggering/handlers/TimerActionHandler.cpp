/*
 * Carries out one timer action, first preparing the timer's resource and then changing the timer.
 * Creation copies the action's data into members, and preroll queues a job that looks the timer up
 * in the timers document. The job's completion picks the configuration and finds or creates the
 * resource. Execution needs that completion to have run: it recognizes this by the configuration
 * being set, and otherwise does nothing.
 */
#include "core/triggering/handlers/TimerActionHandler.h"

#include <optional>
#include <shared_mutex>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/Timers.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/handlers/HandlerSupport.h"
#include "timers.pb.h"

namespace zel {

namespace {

// The timer of the timers document (by UUID, else by name); read only.
std::optional<kx::data::Timer_Configuration> FindDocumentConfiguration(const ZelUUID& uuid,
                                                                       const std::string& name) {
    // Returns a copy of the configuration, because the timer pointer is used only inside the read.
    return zel_data::GetWorkspaceStore().TimersDocument().Read(
        [&](const kx::data::TimersDocument& document)
            -> std::optional<kx::data::Timer_Configuration> {
            const kx::data::Timer* timer = FindDocumentTimer(document, uuid, name);
            if (timer) {
                return timer->configuration();
            }
            return std::nullopt;
        });
}

// Maps the numbers that OnCreate stores to analytics types. The default covers numbers outside 0
// to 5, which OnCreate does not let through.
int32_t AnalyticsType(int32_t action) {
    using Type = kx::analytics::trigger::ActionTimer;
    switch (action) {
        case 0:
            return Type::START;
        case 1:
            return Type::STOP;
        case 2:
            return Type::RESET;
        case 3:
            return Type::START_SET_CONFIGURATION;
        case 4:
            return Type::STOP_SET_CONFIGURATION;
        case 5:
            return Type::INCREMENT;
        default:
            return Type::UNKNOWN;
    }
}

}  // namespace

TimerActionHandler::TimerActionHandler() = default;
TimerActionHandler::~TimerActionHandler() = default;

bool TimerActionHandler::OnCreate(ActionCreateContext* context) {
    if (!context->action || context->action->type() != kx::data::Action::ACTION_TYPE_TIMER) {
        return false;
    }
    const auto& data = context->action->has_timer()
                           ? context->action->timer()
                           : kx::data::Action_TimerType::default_instance();
    // A copy, so the configuration outlives the action that the context points to.
    configuration_ = std::make_shared<kx::data::Timer_Configuration>(data.timer_configuration());
    // The UUID must parse. A name alone does not create the step, although the document lookup can
    // fall back to it.
    if (!ParseUUID(data.timer_identification().parameter_uuid(), &timerUUID_)) {
        return false;
    }
    timerName_ = data.timer_identification().parameter_name();
    const int32_t action = data.action_type();
    // Numbers outside 0 to 5 become 0, so both -1 and 6 start the timer.
    action_ = action >= 0 && action < 6 ? action : 0;
    increment_ = static_cast<float>(data.increment_amount());
    return true;
}

void TimerActionHandler::OnPreroll(ActionPrerollContext* context) {
    if (action_ == 3) {
        // Reset-and-start runs a fresh timer resource: the one on air leaves layer 13 before
        // anything of this step is prepared, and this step files its own.
        context->DeactivateTimer(timerUUID_, timerName_);
    }
    // The work only reads the document; a timer it does not know fails the step.
    auto found = std::make_shared<std::optional<kx::data::Timer_Configuration>>();
    // The job gets its own copies of the UUID and name and does not touch the handler's members.
    const ZelUUID uuid = timerUUID_;
    const std::string name = timerName_;
    TriggerEngine* engine = context->engine;
    auto step = context->step;
    auto renderFactory = context->renderFactory;
    context->QueueJob(
        [found, uuid, name] {
            *found = FindDocumentConfiguration(uuid, name);
            return found->has_value();
        },
        [this, found, engine, step, renderFactory](bool ok) {
            // Leaves documentConfiguration_ null, which makes OnExecute skip this timer.
            if (!ok) {
                return;
            }
            // Reset-and-start and stop-and-reset carry the action's own configuration.
            documentConfiguration_ = std::make_shared<kx::data::Timer_Configuration>(
                (action_ == 3 || action_ == 4) ? *configuration_ : found->value());
            ResourceFactory factory(engine, step, renderFactory);
            bool created = false;
            timer_ = factory.FindOrCreateTimer(timerUUID_, &created, timerName_);
            // Tells execute whether the resource was made by this step or was found. A creation
            // that gave no handle does not count as new.
            isNewResource_ = created && !timer_.IsNone();
            if (!IgnoreAnalytics()) {
                kx::analytics::Event event;
                event.mutable_trigger_action_timer()->set_type(
                    static_cast<kx::analytics::trigger::ActionTimer::Type>(AnalyticsType(action_)));
                handlers::RecordEvent(engine, event);
            }
        });
}

void TimerActionHandler::OnExecute(ActionExecuteContext* context) {
    if (!documentConfiguration_) {
        return;
    }
    // The runtime state the host sees changes now, together with the resource.
    ApplyTimerAction(timerUUID_, timerName_, configuration_.get(), action_, increment_);
    // The resource gets the configuration picked at preroll, while the call above gets the
    // action's own. For actions 3 and 4 both have the same content; for the others this one comes
    // from the document.
    context->ApplyTimerAction(timer_, timerUUID_, isNewResource_, documentConfiguration_.get(),
                              action_, increment_, timerName_);
}

}  // namespace zel
