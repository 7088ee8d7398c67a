#pragma once
// How the render engine controller makes test patterns without linking the pattern renderers:
// the instance installs a maker bound to the render-side pattern object at creation.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/rendering/IRenderFactory.h"
#include "core/rendering/ITestPattern.h"

namespace kx::data {
class TestPatternRenderSettings;
}

namespace reroz {
class ssKXRender;
}

namespace rendering {

// A test pattern the controller puts on (and takes off) one screen's layer of kind 14.
class IScreenTestPattern : public ITestPattern {
public:
    // False when the preroll made nothing the engine can show.
    virtual bool IsPrerolled() const = 0;
    // Shows the prerolled object at that index of the engine layer.
    virtual bool Trigger(int32_t objectIndex, int32_t engineLayer, double time) = 0;
    // -1 until triggered.
    virtual int32_t GetObjectIndex() const = 0;
    virtual const ZelScreenInfo& GetScreenInfo() const = 0;
};

// Makes a pattern for `screen` drawn through `engine` (not owned; it outlives the pattern's
// preroll and trigger calls); `audioChannels` is the bridge's digital-audio channel count.
using TestPatternMaker = std::function<std::unique_ptr<IScreenTestPattern>(
    reroz::ssKXRender* engine, const ZelScreenInfo& screen,
    const kx::data::TestPatternRenderSettings& settings, int32_t audioChannels)>;

}  // namespace rendering
