#pragma once

#include <cstdint>

namespace kx::data {
class ControlTransport;
}

namespace rendering {

// Transport of the media that plays on a layer.
class IRenderTransport {
public:
    virtual ~IRenderTransport() = default;

    // Applies the control to the media playing on `layer` (0..16).
    virtual void ControlAction(int32_t layer, const kx::data::ControlTransport& control) = 0;
};

}  // namespace rendering
