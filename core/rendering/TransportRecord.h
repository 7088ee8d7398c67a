#pragma once

// The host's transport record of a timed media (`ZelTransportStatus`, 1088 bytes): what the
// host's transport display shows and what the trigger side's media clocks read. The bridge owns
// its layout; the fields sit where the readers of core/triggering expect them (playing at 4,
// scrubbing at 16, the frame rate at 32, the file time at 40, the loop counter at 1084).

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/reroz/Reroz.h"
#include "zelcore/zelcore.h"

namespace rendering {

struct TransportRecord {
    int32_t kind = 0;  // 1 timed audio or video, 0 anything else or no media
    int32_t playing = 0;
    int32_t status = 0;  // the engine's state: 0 waiting, 1 playing, 2 paused, 3 scrubbing, 4 ended
    int32_t reserved0 = 0;
    int32_t scrubbing = 0;
    int32_t reserved1 = 0;
    double playRate = 0.0;
    double frameRate = 0.0;
    double currentTime = 0.0;  // file seconds
    double timeRemaining = 0.0;
    std::array<double, 64> levelsA{};  // peak dB per channel
    std::array<double, 64> levelsB{};  // RMS dB per channel
    int32_t reserved2 = 0;
    int32_t loopCounter = 0;
};
static_assert(sizeof(TransportRecord) == 1088);
static_assert(offsetof(TransportRecord, playing) == 4);
static_assert(offsetof(TransportRecord, scrubbing) == 16);
static_assert(offsetof(TransportRecord, frameRate) == 32);
static_assert(offsetof(TransportRecord, currentTime) == 40);
static_assert(offsetof(TransportRecord, timeRemaining) == 48);
static_assert(offsetof(TransportRecord, loopCounter) == 1084);

// The record of an engine progress report.
TransportRecord MakeTransportRecord(int32_t kind, const reroz::EngineMediaStatus& status);
// Copies the record into the host's 1088 bytes at `out` (nothing for null).
void WriteTransportRecord(const TransportRecord& record, ZelTransportStatus* out);
// Reads one back (tests and the host's side).
TransportRecord ReadTransportRecord(const ZelTransportStatus* in);

}  // namespace rendering
