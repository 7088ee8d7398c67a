#pragma once

#include <cstdint>

namespace rendering {

// Timecode input for timed playback.
class IRenderTimecode {
public:
    virtual ~IRenderTimecode() = default;

    // -1 for a null device, a negative channel or rate; -1000000000 without an engine or when it
    // refuses; 0 once the engine reads timecode from that device and channel. `offset` is in
    // seconds and is applied to every reading.
    virtual int32_t StartTimecodeInput(const char* device, int32_t channel, float frameRate,
                                       double offset) = 0;
    // -1000000000 without an engine, else 0.
    virtual int32_t StopTimecodeInput() = 0;
    // Position in seconds and flags (bit 0 stopped, bit 3 discontinuity, bit 4 error). -1 for a
    // null output, -1000000000 without an engine or on failure, else 0.
    virtual int32_t ReadTimecode(double* seconds, int32_t* flags) = 0;
    // -1000000000 without an engine or when it refuses, else 0.
    virtual int32_t SetTimecodeMonitoring(bool on) = 0;
};

}  // namespace rendering
