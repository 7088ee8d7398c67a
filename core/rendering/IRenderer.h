#pragma once

#include <cstdint>
#include <string_view>

namespace rendering {

// Output-wide rendering operations.
class IRenderer {
public:
    virtual ~IRenderer() = default;

    // Screen identification overlays on (true) or off.
    virtual void SetScreenIdentification(bool on) = 0;
    // The video delay of the output with that render id.
    virtual void SetOutputVideoDelay(std::string_view renderId, int32_t delay) = 0;
};

}  // namespace rendering
