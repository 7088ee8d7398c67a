#pragma once
// Shared fixtures of the test-pattern tests: a slide renderer library whose fonts folder holds
// the engine's font, settings builders and a frame read back as RGBA pixels.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testpatterns/renderers/Patterns.h"
#include "kx2d/IKX2DInternal.h"

namespace zel::testpatterns_test {

// The folder holding "Roboto-Regular.ttf" (empty when the machine has none).
std::string FontsFolder();
std::unique_ptr<kx2d::IKX2DInternal> MakeLibrary(const std::string& fontsFolder = FontsFolder());

kx::data::TestPatternRenderSettings SettingsFor(const kx::data::TestPatternDefinition& definition,
                                                int32_t renderWidth = 0,
                                                int32_t renderHeight = 0);

struct Frame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;  // straight alpha
    std::array<int, 4> At(int x, int y) const;
    bool Valid() const { return !rgba.empty(); }
};

// One frame of the composite at that texture size and time (layer textures made and released).
Frame RenderFrame(kx2d::IKX2DInternal* library, const kx::data::TestPatternRenderSettings& settings,
                  int32_t width, int32_t height, double time = 0.0);
// The layer's current picture of a renderer whose textures exist.
Frame ReadLayer(kx2d::IRenderer& renderer, int32_t width, int32_t height);

// Channels within `tolerance` of (r, g, b); alpha checked only when given.
::testing::AssertionResult Near(const std::array<int, 4>& got, std::array<int, 3> want,
                                int tolerance = 2, int alpha = -1);

}  // namespace zel::testpatterns_test
