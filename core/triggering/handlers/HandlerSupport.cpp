#include "core/triggering/handlers/HandlerSupport.h"

#include <shared_mutex>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "core/runtime/DataWrapper.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/handlers/ClearActionHandler.h"
#include "core/triggering/handlers/ClearGroupActionHandler.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "effects.pb.h"

namespace zel::handlers {

rendering::RenderTransition ToRenderTransition(const kx::data::Transition& transition) {
    rendering::RenderTransition out;
    out.duration = transition.duration();
    out.effectRenderId = transition.effect().render_id();
    out.name = transition.effect().name();
    for (const auto& variable : transition.effect().variables()) {
        rendering::RenderTransition::Variable entry;
        entry.name = variable.name();
        if (variable.has_float_()) {
            entry.value[0] = variable.float_().value();
            entry.value[1] = variable.float_().default_value();
            entry.value[2] = variable.float_().min();
            entry.value[3] = variable.float_().max();
        }
        out.variables.push_back(std::move(entry));
    }
    return out;
}

rendering::RenderTransition ReadTransition(zel_data::DataWrapper<kx::data::Transition>& property) {
    std::shared_lock reading(property.lock);
    return ToRenderTransition(property.value);
}

rendering::RenderTransition DurationTransition(double seconds) {
    rendering::RenderTransition out;
    out.effectRenderId = kDurationEffect;
    out.duration = seconds;
    return out;
}

ZelUUID ParsedOrNull(const kx::data::UUID& message) {
    ZelUUID uuid{};
    ParseUUID(message, &uuid);
    return uuid;
}

void RecordEvent(TriggerEngine* engine, const kx::analytics::Event& event) {
    if (engine) {
        engine->Host().RecordAnalytics(event);
    }
}

uint64_t KeyBits(const triggering::resources::ActionResource& resource) {
    const auto key = resource.Key();
    return static_cast<uint64_t>(key.handle) | (static_cast<uint64_t>(key.step) << 32) |
           (static_cast<uint64_t>(key.index) << 48);
}

std::shared_ptr<triggering::resources::TriggerableResource> ActiveOfType(TriggerEngine* engine,
                                                                         int32_t layer,
                                                                         const ZelUUID& slot,
                                                                         int32_t type) {
    if (!engine) {
        return nullptr;
    }
    auto found = engine->FindResource(layer, slot, nullptr);
    return found && found->Type() == type ? found : nullptr;
}

bool OperationHasSlideStep(const std::shared_ptr<TriggerStep>& step) {
    auto operation = step ? step->owner.lock() : nullptr;
    if (!operation) {
        return false;
    }
    for (const auto& other : operation->steps) {
        if (other && other->action_type == kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE) {
            return true;
        }
    }
    return false;
}

bool OperationClearsSlideLayer(const std::shared_ptr<TriggerStep>& step) {
    auto operation = step ? step->owner.lock() : nullptr;
    if (!operation) {
        return false;
    }
    for (const auto& other : operation->steps) {
        if (!other || !other->handler) {
            continue;
        }
        if (auto* clear = dynamic_cast<ClearActionHandler*>(other->handler.get())) {
            return clear->ClearsSlideLayer();
        }
        if (auto* group = dynamic_cast<ClearGroupActionHandler*>(other->handler.get())) {
            return group->ClearsSlideLayer();
        }
    }
    return false;
}

void ResetCue(zel_data::DataWrapper<kx::data::UUID>& property) {
    property.Set(kx::data::UUID());
}

}  // namespace zel::handlers
