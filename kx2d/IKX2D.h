#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kx2d/IRenderer.h"
#include "kx2d/LibraryConfig.h"

namespace kx::data {
class IdentificationOverlay;
class LayerIdentificationOverlay;
class SlideElement;
class SlidePreview;
class TestPatternDefinition;
class TestPatternRenderSettings;
}  // namespace kx::data

namespace kx2d {

// The one object through which the engine uses the slide renderer library. Every renderer it
// makes draws with it and keeps a plain pointer to it: the renderers must be gone before it is.
class IKX2D {
public:
    virtual ~IKX2D() = default;

    // A composite for the settings' pattern, already given the settings; null when the facade
    // was handed no test patterns.
    virtual std::unique_ptr<IRenderer> CreateTestPatternComposite(
        const kx::data::TestPatternRenderSettings& settings) = 0;
    // The test-pattern catalogue in catalogue order.
    virtual std::vector<kx::data::TestPatternDefinition> GetTestPatternCatalogue() = 0;
    // PNG bytes of the pattern rendered at twice the given width and height; empty for settings
    // that name no known pattern, a side of 0 or one over half the texture limit.
    virtual std::vector<uint8_t> RenderTestPatternToBuffer(
        const kx::data::TestPatternRenderSettings& settings, unsigned width, unsigned height) = 0;

    // The library's renderers, each already given its settings message.
    virtual std::unique_ptr<IRenderer> CreateIdentificationOverlay(
        const kx::data::IdentificationOverlay& settings) = 0;
    virtual std::unique_ptr<IRenderer> CreateLayerIdentificationOverlay(
        const kx::data::LayerIdentificationOverlay& settings) = 0;
    virtual std::unique_ptr<ISlideElementRenderer> CreateSlideElementRenderer(
        const kx::data::SlideElement& settings) = 0;
    virtual std::unique_ptr<IRenderer> CreateSlidePreviewRenderer(
        const kx::data::SlidePreview& settings) = 0;

    virtual std::string GetFontsFolder() const = 0;
    virtual std::string GetWebCacheFolder() const = 0;
    virtual int32_t GetRenderEngineType() const = 0;
    virtual const LibraryConfig& GetConfig() const = 0;
};

}  // namespace kx2d
