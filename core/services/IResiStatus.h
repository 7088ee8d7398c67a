#pragma once

namespace zel {

// The streaming controller's state as other parts see it.
class IResiStatus {
public:
    virtual ~IResiStatus() = default;

    virtual bool IsStreaming() const = 0;
};

}  // namespace zel
