/*
 * Copies the render engine's transitions and background effects into plain EffectDescription
 * records, once, in the constructor. Look-ups then scan those copies by render id and return a
 * copy of the match, or nullopt. Only the choice of a replacement for an old transition goes back
 * to the engine.
 */
#include "core/migration/SoftwareEffectCatalog.h"

#include "platform/reroz/Catalogue.h"

namespace zel {

EffectDescription DescribeEngineEffect(const reroz::ssEffect& effect) {
    EffectDescription out;
    out.name = effect.name;
    out.renderId = effect.renderId;
    out.behaviorDescription = effect.behaviourDescription;
    out.category = effect.category;
    for (const reroz::EffectVariableEntry& entry : effect.variables) {
        EffectVariableDescription variable;
        variable.name = entry.name;
        // A label equal to the name adds nothing, so secondName is then left at its default.
        if (entry.label != entry.name) {
            variable.secondName = entry.label;
        }
        variable.description = entry.description;
        variable.kind = entry.kind;
        variable.minimum = entry.min;
        variable.maximum = entry.max;
        variable.defaultValue = entry.defaultValue;
        out.variables.push_back(std::move(variable));
    }
    return out;
}

SoftwareEffectCatalog::SoftwareEffectCatalog() {
    for (const reroz::ssTransition& transition : reroz::catalogue::Transitions()) {
        transitions_.push_back(DescribeEngineEffect(transition.effect));
    }
    for (const reroz::ssTransition& effect : reroz::catalogue::BackgroundEffects()) {
        effects_.push_back(DescribeEngineEffect(effect.effect));
    }
}

std::optional<EffectDescription> SoftwareEffectCatalog::EffectForLegacyTransition(
    const LegacyTransition& transition) const {
    // The engine decides which of its transitions stands in for an old type.
    reroz::catalogue::LegacyTransitionRecord record;
    record.type = transition.transitionType;
    // The engine answers with its own record, so its render id is used to find the matching copy
    // in transitions_. An id that the constructor did not load gives nullopt.
    const std::string renderId = reroz::catalogue::FromLegacyTransition(record).effect.renderId;
    for (const EffectDescription& effect : transitions_) {
        if (effect.renderId == renderId) {
            return effect;
        }
    }
    return std::nullopt;
}

std::optional<EffectDescription> SoftwareEffectCatalog::FindEffectByRenderId(
    std::string_view renderId) const {
    // Transitions are searched first, so they win if an id occurs in both lists.
    for (const auto* list : {&transitions_, &effects_}) {
        for (const EffectDescription& effect : *list) {
            if (effect.renderId == renderId) {
                return effect;
            }
        }
    }
    return std::nullopt;
}

const SoftwareEffectCatalog& SoftwareEffectCatalog::Shared() {
    // Built on the first call; C++ guarantees that concurrent first calls construct a
    // function-local static only once.
    static const SoftwareEffectCatalog catalog;
    return catalog;
}

}  // namespace zel
