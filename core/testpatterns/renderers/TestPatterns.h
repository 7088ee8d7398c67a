#pragma once
// What the rest of the engine uses of the test-pattern renderers: the catalogue, a composite
// renderer for a pattern, thumbnails and the frame-rate label.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx::data {
class TestPatternDefinition;
class TestPatternRenderSettings;
}  // namespace kx::data

namespace kx2d {
class IKX2DInternal;
class IRenderer;
}  // namespace kx2d

namespace kx2d::renderer::test_pattern {

// The ten definitions in catalogue order, built afresh on every call.
std::vector<kx::data::TestPatternDefinition> GetTestPatternDefinitions();

// A composite already given the settings; never null (an unknown pattern draws nothing).
std::unique_ptr<IRenderer> CreateTestPatternComposite(
    IKX2DInternal* library, const kx::data::TestPatternRenderSettings& settings);

// Large frames of the composite's patterns are drawn in row bands through `runner` (the
// engine's band workers, see ssKXRender::GetBandRunner); empty: one pass. Other renderers: ignored.
void SetTestPatternBandRunner(IRenderer* composite,
                              std::function<bool(int32_t, std::function<void(int32_t)>)> runner);

// PNG bytes of one frame at twice the given size appended to `out`; nothing for an unknown
// pattern or a size that cannot be drawn.
void RenderTestPatternToBuffer(IKX2DInternal* library, std::vector<uint8_t>* out,
                               const kx::data::TestPatternRenderSettings& settings, int32_t width,
                               int32_t height);

// "60fps", "59.94fps": no decimals when the fraction is below 0.01, else two.
std::string FormatFrameRate(double rate);

}  // namespace kx2d::renderer::test_pattern
