#pragma once

namespace rendering {

// Timecode input for timed playback.
class IRenderTimecode {
public:
    virtual ~IRenderTimecode() = default;
};

}  // namespace rendering
