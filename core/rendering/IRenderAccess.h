#pragma once

namespace rendering {

// The trigger engine's access to the objects the render engine shows.
class IRenderAccess {
public:
    virtual ~IRenderAccess() = default;
};

}  // namespace rendering
