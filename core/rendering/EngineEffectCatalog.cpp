/*
 * Answers the migration's questions about effects from the render engine: a legacy transition or a
 * render id becomes a controller lookup, and the engine entry found is copied into the migration's
 * own description type. Both lookups share one copying helper, and a miss comes back as an empty
 * optional.
 */
#include "core/rendering/EngineEffectCatalog.h"

#include "core/rendering/RenderEngineController.h"
#include "platform/reroz/Catalogue.h"

namespace rendering {
namespace {

// Reads only the effect part of the entry, so the transition's duration does not reach the result.
// Variables keep the engine's order.
zel::EffectDescription Describe(const reroz::ssTransition& t) {
    zel::EffectDescription out;
    out.name = t.effect.name;
    out.renderId = t.effect.renderId;
    out.behaviorDescription = t.effect.behaviourDescription;
    out.category = t.effect.category;
    for (const reroz::EffectVariableEntry& v : t.effect.variables) {
        zel::EffectVariableDescription d;
        d.name = v.name;
        d.secondName = v.label;
        d.description = v.description;
        d.kind = v.kind;
        d.minimum = v.min;
        d.maximum = v.max;
        d.defaultValue = v.defaultValue;
        out.variables.push_back(std::move(d));
    }
    return out;
}

}  // namespace

std::optional<zel::EffectDescription> EngineEffectCatalog::EffectForLegacyTransition(
    const zel::LegacyTransition& transition) const {
    reroz::catalogue::LegacyTransitionRecord record;
    record.type = transition.transitionType;
    record.motionEnabled = transition.motionEnabled;
    record.duration = transition.duration;
    record.motionDuration = transition.motionDuration;
    record.motionSpeed = transition.motionSpeed;
    // The converted record serves only as a search key; the description is made from the entry the
    // lookup returns.
    const std::optional<reroz::ssTransition> fx =
        controller_.GetEngineFX(reroz::catalogue::FromLegacyTransition(record));
    return fx ? std::optional(Describe(*fx)) : std::nullopt;
}

std::optional<zel::EffectDescription> EngineEffectCatalog::FindEffectByRenderId(
    std::string_view renderId) const {
    const std::optional<reroz::ssTransition> fx = controller_.FindEngineEffectByName(renderId);
    return fx ? std::optional(Describe(*fx)) : std::nullopt;
}

}  // namespace rendering
