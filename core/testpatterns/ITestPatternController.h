#pragma once

#include <cstdint>

#include "zelcore/zelcore.h"

namespace kx::data {
class TestPatternState;
}

namespace zel {

// The test patterns as the trigger engine and the preview export reach them.
class ITestPatternController {
public:
    virtual ~ITestPatternController() = default;

    // Renders the pattern of `state` into `target` (width x height, 4 bytes per pixel).
    virtual ZelResult RenderPreview(const kx::data::TestPatternState& state, void* target,
                                    int32_t width, int32_t height) = 0;
};

}  // namespace zel
