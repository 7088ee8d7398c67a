/*
 * Turns an engine progress report into a struct laid out like the host's record, then moves that
 * struct to and from host memory as raw bytes.
 */
#include "core/rendering/TransportRecord.h"

#include <cstring>

namespace rendering {

TransportRecord MakeTransportRecord(int32_t kind, const reroz::EngineMediaStatus& status) {
    // Reserved fields keep their zero defaults, so they reach the host as zeros.
    TransportRecord record;
    record.kind = kind;
    record.playing = status.playing;
    record.status = status.status;
    record.scrubbing = status.scrubbing;
    record.playRate = status.playRate;
    record.frameRate = status.engineValue;
    record.currentTime = status.currentTime;
    record.timeRemaining = status.timeRemaining;
    record.levelsA = status.levelsA;
    record.levelsB = status.levelsB;
    record.loopCounter = status.loopCounter;
    return record;
}

void WriteTransportRecord(const TransportRecord& record, ZelTransportStatus* out) {
    if (out != nullptr) {
        // Overwrites all 1088 bytes, reserved ones included, so `out` must have room for the whole
        // record.
        std::memcpy(static_cast<void*>(out), &record, sizeof record);
    }
}

TransportRecord ReadTransportRecord(const ZelTransportStatus* in) {
    // A null `in` answers this default record: kind 0 and every other field zero.
    TransportRecord record;
    if (in != nullptr) {
        std::memcpy(&record, static_cast<const void*>(in), sizeof record);
    }
    return record;
}

}  // namespace rendering
