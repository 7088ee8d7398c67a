#pragma once
// What the rest of the engine uses of the test-pattern renderers: the functions the slide renderer
// library's facade is created with (the engine then asks the facade for the catalogue, composites
// and thumbnails), the composite's band runner and the frame-rate label.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kx2d/LibraryConfig.h"
#include "kx2d/OverlayText.h"

namespace kx::data {
class TestPatternDefinition;
}  // namespace kx::data

namespace kx2d {
class IRenderer;
}  // namespace kx2d

namespace kx2d::renderer::test_pattern {

// The ten definitions in catalogue order, built afresh on every call.
std::vector<kx::data::TestPatternDefinition> GetTestPatternDefinitions();

// What a facade that offers the test patterns is created with (LibraryConfig::testPatterns): this
// catalogue, a composite for the facade, and a composite's thumbnail as PNG bytes.
kx2d::TestPatternFunctions LibraryFunctions();

// Large frames of the composite's patterns are drawn in row bands through `runner` (the
// engine's band workers, see ssKXRender::GetBandRunner); empty: one pass. Other renderers: ignored.
void SetTestPatternBandRunner(IRenderer* composite,
                              std::function<bool(int32_t, std::function<void(int32_t)>)> runner);

// The frame-rate label is the identification overlay's own ("60fps", "59.94fps"), so the sync
// pattern and the overlay can never disagree on a rate.
using kx2d::renderer::FormatFrameRate;

}  // namespace kx2d::renderer::test_pattern
