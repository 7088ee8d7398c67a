#pragma once

// Effects and transitions between the document model and the engine's records, both ways: the
// documents of what is triggered become engine records; the engine's catalogue becomes
// documents for the host.

#include <optional>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>
#include "platform/reroz/Reroz.h"

namespace kx::data {
class Effect;
class Effect_EffectVariable;
class Transition;
}  // namespace kx::data

namespace rendering {

struct RenderTransition;

// The engine's record of a transition; an empty effect id with a duration is the plain
// cross-fade. Null stays null (the layer's own).
std::optional<reroz::ssTransition> ToEngineTransition(const RenderTransition* transition);

reroz::ssEffect EffectToSsEffect(const kx::data::Effect& effect);
// Only the enabled effects, in order.
std::vector<reroz::ssEffect> EffectsToSsEffects(
    const google::protobuf::RepeatedPtrField<kx::data::Effect>& effects);
reroz::ssTransition TransitionToSsTransition(const kx::data::Transition& transition);

// The catalogue direction. A record that came from a document converts back to the same
// document: the record's UUID and variable names are kept (a record without a UUID gets a new
// one, and a variable without a name takes its label).
void SsEffectToEffect(kx::data::Effect& out, const reroz::ssEffect& record);
void SsVariableToEffectVariable(kx::data::Effect_EffectVariable& out,
                                const reroz::EffectVariableEntry& entry);
void SsTransitionToTransition(kx::data::Transition& out, const reroz::ssTransition& record);

}  // namespace rendering
