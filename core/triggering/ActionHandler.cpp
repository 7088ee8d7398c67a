#include "core/triggering/ActionHandler.h"

#include "ActionTypes.h"
#include "action.pb.h"
#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

void ReportNull(const ActionContextBase* context, const char* text) {
    // Without a context there is no engine to ask for the host: the instance's error path.
    SendErrorToHost(text);
}

}  // namespace

bool ActionHandler::Create(ActionCreateContext* context) {
    if (!context) {
        ReportNull(nullptr, "ActionCreateContext is null");
        return false;
    }
    ignoreAnalytics_ = context->options != nullptr && context->options->ignore_analytics();
    return OnCreate(context);
}

void ActionHandler::Resolve(ActionResolveContext* context) {
    if (!context) {
        ReportNull(nullptr, "ActionResolveContext is null");
        return;
    }
    OnResolve(context);
}

void ActionHandler::Preroll(ActionPrerollContext* context) {
    if (!context) {
        ReportNull(nullptr, "ActionPrerollContext is null");
        return;
    }
    OnPreroll(context);
}

void ActionHandler::Execute(ActionExecuteContext* context) {
    if (!context) {
        SendErrorToHost("ActionExecuteContext is null");
        return;
    }
    OnExecute(context);
}

bool UnknownActionHandler::OnCreate(ActionCreateContext* context) {
    // The engine's own steps carry no action: their type is the step's.
    int32_t type = context->action != nullptr ? context->action->type() : 0;
    if (context->action == nullptr && context->step) {
        type = context->step->action_type;
    }
    // An undeclared number has no name and is named by the empty text.
    LogWarning("Tried to preroll an action of type '%s', but no handler configured.",
               std::string(ActionTypeName(type)).c_str());
    return false;
}

void ActionHandlerTable::Register(int32_t actionType, Factory factory) {
    if (actionType == kTestPatternHandler) {
        testPattern_ = std::move(factory);
    } else if (actionType >= 0 && actionType < kMaxType) {
        factories_[actionType] = std::move(factory);
    }
}

bool ActionHandlerTable::Has(int32_t actionType) const {
    return actionType >= 0 && actionType < kMaxType && factories_[actionType] != nullptr;
}

std::unique_ptr<ActionHandler> ActionHandlerTable::Make(int32_t actionType) const {
    // The bin playlists make no step of their own: the engine expands them into an operation.
    if (DescribeActionType(actionType).role == ActionTypeRole::kPlaylistExpansion) {
        return nullptr;
    }
    if (Has(actionType)) {
        if (auto handler = factories_[actionType]()) {
            return handler;
        }
    }
    return std::make_unique<UnknownActionHandler>();
}

std::unique_ptr<ActionHandler> ActionHandlerTable::MakeBuiltIn(int32_t handlerKey) const {
    if (handlerKey == kTestPatternHandler) {
        if (auto handler = testPattern_ ? testPattern_() : nullptr) {
            return handler;
        }
        return std::make_unique<UnknownActionHandler>();
    }
    return Make(handlerKey);
}

}  // namespace zel
