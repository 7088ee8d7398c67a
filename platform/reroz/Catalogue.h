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
    float saturation = 0.5f;
};
// Background effects among `effects`, found by name or render id; others are ignored.
ResolvedEffect ResolveEffects(const std::vector<ssTransition>& effects);

std::vector<ssTransition> Transitions();
std::vector<ssTransition> BackgroundEffects();

}  // namespace reroz::catalogue
