/*
 * Converts effects and transitions between protobuf documents, engine records and the render
 * side's own RenderTransition. A transition converts its effect through the effect function, which
 * handles its variables one by one. Both directions share the same kind numbers: 0 integer, 1
 * float, 2 colour, 3 direction, with scalars in slot 0 of a four-float array. A change to that
 * coding has to be made in both switches.
 */
#include "core/rendering/EffectRecords.h"

#include <algorithm>

#include "core/rendering/RenderTransition.h"

#include "common/Uuid.h"
#include "effects.pb.h"

namespace rendering {

// Only the current value of a variable travels to the engine here; defaults and limits stay in the
// document.
reroz::ssEffect EffectToSsEffect(const kx::data::Effect& effect) {
    reroz::ssEffect out;
    out.name = effect.name();
    out.uuid = effect.has_uuid() ? effect.uuid().string() : std::string();
    out.renderId = effect.render_id();
    out.behaviourDescription = effect.behavior_description();
    out.category = effect.category();
    for (const auto& variable : effect.variables()) {
        reroz::EffectVariableEntry entry;
        // A variable with no type set keeps this kind and the entry's initial value, and is still
        // passed on so its name is not lost.
        entry.kind = 0;
        entry.name = variable.name();
        entry.description = variable.description();
        switch (variable.Type_case()) {
            case kx::data::Effect_EffectVariable::kInt:
                entry.kind = 0;
                // Integers travel as floats, which are exact only up to 16777216; 16777217 would
                // arrive as 16777216.
                entry.value[0] = static_cast<float>(variable.int_().value());
                break;
            case kx::data::Effect_EffectVariable::kFloat:
                entry.kind = 1;
                entry.value[0] = variable.float_().value();
                break;
            case kx::data::Effect_EffectVariable::kColor: {
                const auto& c = variable.color().color();
                entry.kind = 2;
                entry.value = {c.red(), c.green(), c.blue(), c.alpha()};
                break;
            }
            case kx::data::Effect_EffectVariable::kDirection:
                entry.kind = 3;
                entry.value[0] = static_cast<float>(variable.direction().direction());
                break;
            // Doubles share kind 1 with floats and lose precision in the cast. Kind 1 converts
            // back to a float variable, so the double type does not survive a round trip.
            case kx::data::Effect_EffectVariable::kDouble:
                entry.kind = 1;
                entry.value[0] = static_cast<float>(variable.double_().value());
                break;
            default:
                break;
        }
        out.variables.push_back(std::move(entry));
    }
    return out;
}

std::vector<reroz::ssEffect> EffectsToSsEffects(
    const google::protobuf::RepeatedPtrField<kx::data::Effect>& effects) {
    std::vector<reroz::ssEffect> out;
    for (const auto& effect : effects) {
        if (effect.enabled()) {
            out.push_back(EffectToSsEffect(effect));
        }
    }
    return out;
}

// Without an effect the record's effect stays default-constructed and only the duration is carried
// over.
reroz::ssTransition TransitionToSsTransition(const kx::data::Transition& transition) {
    reroz::ssTransition out;
    out.duration = static_cast<float>(transition.duration());
    if (&transition != &kx::data::Transition::default_instance() && transition.has_effect()) {
        out.effect = EffectToSsEffect(transition.effect());
    }
    return out;
}

void SsVariableToEffectVariable(kx::data::Effect_EffectVariable& out,
                                const reroz::EffectVariableEntry& entry) {
    out.set_description(entry.description);
    // Hosts show and store a variable under its display name; the engine's catalogue gives its
    // variables the same text in both.
    out.set_name(entry.label);
    // The kind selects which member of the variable's type is created. An unknown kind leaves a
    // variable with name and description but no type.
    switch (entry.kind) {
        case 0: {
            auto* v = out.mutable_int_();
            // The casts cut toward zero, so 2.9 becomes 2 and -2.9 becomes -2.
            v->set_value(static_cast<int32_t>(entry.value[0]));
            v->set_default_value(static_cast<int32_t>(entry.defaultValue[0]));
            v->set_min(static_cast<int32_t>(entry.min[0]));
            v->set_max(static_cast<int32_t>(entry.max[0]));
            break;
        }
        case 1: {
            auto* v = out.mutable_float_();
            v->set_value(entry.value[0]);
            v->set_default_value(entry.defaultValue[0]);
            v->set_min(entry.min[0]);
            v->set_max(entry.max[0]);
            break;
        }
        // Colours carry a value and a default only; the entry's min and max are not read for this
        // kind.
        case 2: {
            auto* v = out.mutable_color();
            auto set = [](kx::data::Color* c, const std::array<float, 4>& f) {
                c->set_red(f[0]);
                c->set_green(f[1]);
                c->set_blue(f[2]);
                c->set_alpha(f[3]);
            };
            set(v->mutable_color(), entry.value);
            set(v->mutable_default_color(), entry.defaultValue);
            break;
        }
        case 3: {
            auto* v = out.mutable_direction();
            v->set_direction(
                static_cast<kx::data::Effect_EffectVariable_EffectDirection_EffectDirection>(
                    static_cast<int32_t>(entry.value[0])));
            v->set_default_direction(
                static_cast<kx::data::Effect_EffectVariable_EffectDirection_EffectDirection>(
                    static_cast<int32_t>(entry.defaultValue[0])));
            // For a direction, min[0] carries the available directions instead of a lower bound.
            v->set_available_directions(static_cast<uint32_t>(entry.min[0]));
            break;
        }
        default:
            break;
    }
}

void SsEffectToEffect(kx::data::Effect& out, const reroz::ssEffect& record) {
    out.set_name(record.name);
    out.set_behavior_description(record.behaviourDescription);
    out.set_category(record.category);
    out.set_render_id(record.renderId);
    // Each listing makes a new document of the effect: hosts tell catalogue entries apart by
    // their render id and name, and the UUID names the document, never the engine's record.
    out.mutable_uuid()->set_string(zel::NewUUIDString());
    // Variables are appended, so `out` should come in without any; filling the same document twice
    // would list them twice.
    for (const auto& entry : record.variables) {
        SsVariableToEffectVariable(*out.add_variables(), entry);
    }
}

void SsTransitionToTransition(kx::data::Transition& out, const reroz::ssTransition& record) {
    out.set_duration(record.duration);
    SsEffectToEffect(*out.mutable_effect(), record.effect);
}

// An empty optional means that no transition was given, which differs from a transition of
// duration 0.
std::optional<reroz::ssTransition> ToEngineTransition(const RenderTransition* transition) {
    if (transition == nullptr) {
        return std::nullopt;
    }
    reroz::ssTransition out;
    out.effect.renderId =
        transition->effectRenderId.empty() ? reroz::kDissolveRenderId : transition->effectRenderId;
    // The name is filled in only when the effect id is empty too. An effect with an id but no name
    // keeps its empty name.
    out.effect.name = transition->name.empty() && transition->effectRenderId.empty()
                          ? std::string("Dissolve")
                          : transition->name;
    // Negative durations become 0, and so does NaN, because std::max returns its first argument
    // when the comparison is false.
    out.duration = std::max(0.0, transition->duration);
    for (const auto& variable : transition->variables) {
        reroz::EffectVariableEntry entry;
        entry.name = variable.name;
        // The copy's length comes from the source, so the variable's array must not hold more than
        // the entry's four floats. The kind is left at the entry's initial value.
        std::copy(std::begin(variable.value), std::end(variable.value), entry.value.begin());
        out.effect.variables.push_back(entry);
    }
    return out;
}

}  // namespace rendering
