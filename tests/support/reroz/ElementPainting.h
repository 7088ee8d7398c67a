#pragma once

// Pictures and effects for element-layer tests of the software engine: a locked area painted as
// a function of the pixel's place, and a background effect from the engine's catalogue.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/reroz/Catalogue.h"
#include "platform/reroz/Reroz.h"

namespace reroz::elementtest {

using Rgb = std::array<int, 3>;

// Straight BGRA fill of a locked area: a function of the pixel's place.
inline LockDrawFunction Paint(
    std::function<Rgb(int32_t x, int32_t y, int32_t w, int32_t h)> colour) {
    return [colour](int32_t w, int32_t h, uint8_t* px) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const Rgb c = colour(x, y, w, h);
                uint8_t* p = px + (size_t(y) * size_t(w) + size_t(x)) * 4;
                p[0] = uint8_t(c[2]);
                p[1] = uint8_t(c[1]);
                p[2] = uint8_t(c[0]);
                p[3] = 255;
            }
        }
    };
}

// The catalogue's background effect of that name, its blur amount given and saturation kept.
inline ssEffect Effect(const std::string& name, float blurAmount = 0.5f) {
    for (const ssTransition& t : catalogue::BackgroundEffects()) {
        if (t.effect.name == name) {
            ssEffect e = t.effect;
            EffectVariableEntry amount;
            amount.name = "blurAmount";
            amount.kind = 1;
            amount.value[0] = blurAmount;
            EffectVariableEntry saturation;
            saturation.name = "saturation";
            saturation.kind = 1;
            saturation.value[0] = 0.5f;
            e.variables = {saturation, amount};
            return e;
        }
    }
    ADD_FAILURE() << name;
    return {};
}

}  // namespace reroz::elementtest
