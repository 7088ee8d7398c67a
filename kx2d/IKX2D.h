#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kx2d/LibraryConfig.h"

namespace kx::data {
class TestPatternDefinition;
class TestPatternRenderSettings;
}  // namespace kx::data

namespace kx2d {

// The one object through which the engine uses the slide renderer library.
class IKX2D {
public:
    virtual ~IKX2D() = default;

    // The test-pattern catalogue in catalogue order.
    virtual std::vector<kx::data::TestPatternDefinition> GetTestPatternCatalogue() = 0;
    // The pattern rendered at twice the given size as an encoded image; empty when no renderer
    // exists for the pattern.
    virtual std::vector<uint8_t> RenderTestPatternToBuffer(
        const kx::data::TestPatternRenderSettings& settings, unsigned width, unsigned height) = 0;

    virtual std::string GetFontsFolder() const = 0;
    virtual std::string GetWebCacheFolder() const = 0;
    virtual int32_t GetRenderEngineType() const = 0;
    virtual const LibraryConfig& GetConfig() const = 0;
};

}  // namespace kx2d
