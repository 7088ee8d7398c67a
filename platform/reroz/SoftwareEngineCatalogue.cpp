// The software engine's transitions and background effects, and the transition pictures it
// makes on request.

#include <cmath>

#include "platform/reroz/Catalogue.h"
#include "platform/reroz/Compositor.h"
#include "platform/reroz/EngineLimits.h"
#include "platform/reroz/SoftwareEngine.h"

namespace reroz {

using catalogue::TransitionKind;
using pixels::Rect;
using pixels::Surface;

// Answers list requests straight from the catalogue and renders a transition between two pictures
// as a series of BGRA frames. The rendering resolves the transition first, then draws each step on
// one reused surface and converts it into the output buffer. Push slides both pictures; every
// other kind is shown as a plain mix.
std::vector<ssTransition> SoftwareEngine::GetTransitions() {
    return catalogue::Transitions();
}

// The catalogue keeps background effects wrapped as transitions; only the effect inside each is
// returned, in the same order.
std::vector<ssEffect> SoftwareEngine::GetEffects() {
    std::vector<ssEffect> out;
    for (const ssTransition& t : catalogue::BackgroundEffects()) {
        out.push_back(t.effect);
    }
    return out;
}

std::vector<ssTransition> SoftwareEngine::GetBackgroundEffects() {
    return catalogue::BackgroundEffects();
}

bool SoftwareEngine::GenerateTransitionImages(const ssTransition& transition, const uint8_t* from,
                                              const uint8_t* to, int32_t width, int32_t height,
                                              int32_t frames, std::vector<uint8_t>* out) {
    // Refused input returns before the output is touched, so the caller's old contents remain.
    if (from == nullptr || to == nullptr || out == nullptr || !ValidSize(width, height) ||
        frames <= 0 || frames > 1024) {
        return false;
    }
    const size_t frameBytes = size_t(width) * size_t(height) * 4;
    // At 1920 by 1080 a frame takes 8294400 bytes, so 258 frames pass and 259 are refused.
    if (frameBytes * size_t(frames) > (size_t(1) << 31)) {
        return false;
    }
    Surface a(width, height);
    Surface b(width, height);
    // Both inputs must hold height rows of width * 4 bytes without padding; their length cannot be
    // checked here.
    pixels::FromStraightBgra(a, from, width * 4);
    pixels::FromStraightBgra(b, to, width * 4);
    catalogue::ResolvedTransition resolved = catalogue::Resolve(&transition);
    if (resolved.kind == TransitionKind::Cut) {
        resolved.kind = TransitionKind::Dissolve;  // a picture series always shows a blend
    }
    out->assign(frameBytes * size_t(frames), 0);
    Surface frame(width, height);
    const Rect all{0, 0, width, height};
    for (int32_t i = 0; i < frames; ++i) {
        // Both ends are included: five frames give 0, 0.25, 0.5, 0.75 and 1. A single frame takes
        // the end state, which also avoids dividing by zero.
        const double p = frames == 1 ? 1.0 : double(i) / double(frames - 1);
        if (resolved.kind == TransitionKind::Push) {
            frame.Clear();
            const double ox = resolved.dx * width;
            const double oy = resolved.dy * height;
            // The pictures stay one full offset apart: with dx 1, width 1920 and p 0.25, the first
            // sits at -480 and the second at 1440, edge to edge.
            pixels::DrawOver(frame, a, {-ox * p, -oy * p, double(width), double(height)}, all, 255);
            pixels::DrawOver(frame, b, {ox * (1 - p), oy * (1 - p), double(width), double(height)},
                             all, 255);
        } else {
            pixels::Mix(frame, a, b, all, static_cast<uint32_t>(std::lround(p * 256.0)));
        }
        pixels::ToStraightBgra(frame, out->data() + frameBytes * size_t(i));
    }
    return true;
}

}  // namespace reroz
