#pragma once

#include <string>
#include <vector>

#include "platform/reroz/Reroz.h"

namespace reroz::catalogue {

enum class TransitionKind { Cut, Dissolve, Push };

struct ResolvedTransition {
    TransitionKind kind = TransitionKind::Cut;
    double duration = 0.0;
    // Push: where the incoming picture starts, in picture sizes (-1, 0 or 1 each).
    int32_t dx = 0;
    int32_t dy = -1;
};

// Null, a duration of 0 or an unknown render id (logged once each) cut.
ResolvedTransition Resolve(const ssTransition* transition);

struct ResolvedEffect {
    bool invert = false;
    bool blur = false;
    float blurAmount = 0.5f;
    // The blurred picture's share against the sharp one; a blur that names none is drawn in full.
    float saturation = 1.0f;
};
// Background effects among `effects`, found by name or render id; others are ignored.
ResolvedEffect ResolveEffects(const std::vector<ssTransition>& effects);

std::vector<ssTransition> Transitions();

// An old document's transition: type 9 and 91-147 are pushes, every other type dissolves.
struct LegacyTransitionRecord {
    int32_t type = 10;
    int32_t motionEnabled = 0;
    float duration = 1.0f;
    float motionDuration = 1.0f;
    float motionSpeed = 0.0f;
};
ssTransition FromLegacyTransition(const LegacyTransitionRecord& record);
std::vector<ssTransition> BackgroundEffects();

}  // namespace reroz::catalogue
