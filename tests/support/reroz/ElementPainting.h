#pragma once

// Pictures and effects for element-layer tests of the software engine: a locked area painted as
// a function of the pixel's place, a renderer drawing outside the engine that hands over one
// colour, and a background effect from the engine's catalogue.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// What the engine did with a SolidRenderer.
struct RendererCounters {
    std::atomic<int> renders{0};
    std::atomic<int> released{0};
    std::atomic<int> destroyed{0};
};

// An element picture drawn outside the engine (as the 2D library draws a slide's text): one
// straight BGRA colour, handed over every frame, with the content generation given (0: the
// engine compares the pixels itself).
class SolidRenderer final : public IExternalRenderer {
public:
    SolidRenderer(RendererCounters* counters, int32_t width, int32_t height,
                  std::array<uint8_t, 4> bgra, uint64_t generation = 0)
        : counters_(counters), pixels_(size_t(width) * size_t(height) * 4) {
        for (size_t i = 0; i < pixels_.size(); i += 4) {
            std::copy(bgra.begin(), bgra.end(), pixels_.begin() + long(i));
        }
        frame_ = {width, height, width * 4, pixels_.data()};
        frame_.generation = generation;
    }
    ~SolidRenderer() override {
        if (counters_ != nullptr) {
            ++counters_->destroyed;
        }
    }
    bool Init(int32_t, int32_t) override { return true; }
    const ExternalFrame* Render(double, int32_t) override {
        if (counters_ != nullptr) {
            ++counters_->renders;
        }
        return &frame_;
    }
    void ReleaseResources() override {
        if (counters_ != nullptr) {
            ++counters_->released;
        }
    }
    void SetFrameCallback(FrameCallback) override {}

private:
    RendererCounters* counters_;
    std::vector<uint8_t> pixels_;
    ExternalFrame frame_;
};

// The catalogue's background effect of that name, its blur amount given and drawn in full
// (saturation 1).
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
            saturation.value[0] = 1.0f;
            e.variables = {saturation, amount};
            return e;
        }
    }
    ADD_FAILURE() << name;
    return {};
}

}  // namespace reroz::elementtest
