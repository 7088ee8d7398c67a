/*
 * Sends clock, timer and countdown values to the remote stage, locking the weak pointer anew in
 * each call so that nothing is sent once the stage is gone.
 */
#include "core/triggering/StageDisplayFeed.h"

#include <array>
#include <cstring>

#include "core/engine/IRemoteStage.h"

namespace zel::triggering {

void StageDisplayFeed::PublishSystemTime(uint64_t previous, uint64_t now) {
    auto stage = stage_.lock();
    // Integer division gives whole seconds: going from 19'999'999 to 20'000'000 turns 1 into 2, so
    // 2 is sent.
    if (stage && previous / 10'000'000u != now / 10'000'000u) {
        stage->SetSystemTime(now / 10'000'000u);
    }
}

void StageDisplayFeed::PublishTimer(const ZelUUID& slot, double seconds, int32_t kind) {
    auto stage = stage_.lock();
    if (!stage) {
        return;
    }
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &slot, bytes.size());
    stage->SetTimer(bytes, seconds, kind);
}

void StageDisplayFeed::PublishVideoCountdown(std::optional<double> remaining) {
    auto stage = stage_.lock();
    if (!remaining) {
        if (lastVideoCountdown_ >= 0.0) {
            if (stage) {
                stage->ClearVideoCountdown();
            }
            lastVideoCountdown_ = -1.0;
        }
        return;
    }
    // A NaN on either side counts as a change.
    if (!(*remaining == lastVideoCountdown_)) {
        if (stage) {
            stage->SetVideoCountdown(*remaining);
        }
        // Recorded even without a stage, so the next equal value is not taken for a change.
        lastVideoCountdown_ = *remaining;
    }
}

}  // namespace zel::triggering
