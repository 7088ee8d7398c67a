#pragma once

#include <cstdint>
#include <functional>

#include "zelcore/zelcore.h"

namespace kx::data {
class TestPatternState;
class TestPatternRenderSettings;
}  // namespace kx::data

namespace rendering {
struct ZelScreenInfo;
}

namespace zel {

// The test patterns as the trigger engine and the preview export reach them.
class ITestPatternController {
public:
    // (settings, screen, whether the state selects it) -> true to go on with the next screen.
    using ScreenCallback = std::function<bool(const kx::data::TestPatternRenderSettings&,
                                              const rendering::ZelScreenInfo&, bool)>;

    virtual ~ITestPatternController() = default;

    // Draws the pattern of `state` into `target`: width x height pixels, 4 bytes each (BGRA,
    // straight alpha), rows width x 4 bytes apart.
    virtual ZelResult RenderPreview(const kx::data::TestPatternState& state, void* target,
                                    int32_t width, int32_t height) = 0;

    // Calls `callback` for each screen of the render engine with the pattern's render settings
    // and whether the state's display location selects it. False for an empty callback, no
    // render factory, an unparsable chosen screen or no screens at all.
    virtual bool ForEachTargetScreen(const kx::data::TestPatternState& state,
                                     const ScreenCallback& callback) = 0;
};

}  // namespace zel
