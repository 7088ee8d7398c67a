#pragma once

namespace rendering {

// Transport of the media that timed playback follows.
class IRenderTransport {
public:
    virtual ~IRenderTransport() = default;
};

}  // namespace rendering
