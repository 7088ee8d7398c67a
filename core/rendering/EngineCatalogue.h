#pragma once

// The engine's catalogue: its transitions and effects as the host lists them, the engine entry
// that draws a transition, and transition preview pictures. No state of its own.

#include <optional>

#include "core/rendering/RenderParts.h"

namespace rendering {

class EngineCatalogue final {
public:
    explicit EngineCatalogue(RenderEngineContext& context) : context_(context) {}

    ZelResult EnumerateAvailableTransitions(ZelMessageCallback callback, void* userData);
    ZelResult EnumerateAvailableEffects(ZelMessageCallback callback, void* userData);
    // -1 for a missing picture, pictures of different sizes or an unparsable transition.
    ZelResult GenerateTransitionImages(const uint8_t* data, int32_t length,
                                       const ZelTransitionSourceImage* from,
                                       const ZelTransitionSourceImage* to, int32_t a, int32_t b,
                                       int32_t c, ZelTransitionImagesCallback callback,
                                       void* userData);
    // The engine's entry that draws `transition` (by render id, else by name); none without an
    // engine or when the engine has no such effect.
    std::optional<reroz::ssTransition> GetEngineFX(const reroz::ssTransition& transition);

private:
    RenderEngineContext& context_;
};

}  // namespace rendering
