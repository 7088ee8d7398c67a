/*
 * Keeps the latest frame records in a ring under one mutex. Record overwrites the oldest slot,
 * Published completes a record some time later, and Find copies one out.
 */
#include "platform/reroz/FrameTimings.h"

namespace reroz {

void FrameTimings::Record(const FrameTiming& timing) {
    std::lock_guard lock(mutex_);
    ring_[recorded_ % kKept] = timing;
    ++recorded_;
}

void FrameTimings::Published(uint64_t seq, int64_t ns, int64_t cpuNs) {
    std::lock_guard lock(mutex_);
    const uint64_t kept = recorded_ < kKept ? recorded_ : kKept;
    for (uint64_t i = 0; i < kept; ++i) {
        // Searches from the newest back: with recorded_ at 513, i = 0 reads slot 0 (512 % 512) and
        // i = 1 reads slot 511.
        FrameTiming& timing = ring_[(recorded_ - 1 - i) % kKept];
        if (timing.seq == seq) {
            timing.publishedNs = ns;
            timing.cpuNs = cpuNs;
            return;
        }
    }
}

bool FrameTimings::Find(uint64_t seq, FrameTiming* out) const {
    std::lock_guard lock(mutex_);
    const uint64_t kept = recorded_ < kKept ? recorded_ : kKept;
    for (uint64_t i = 0; i < kept; ++i) {
        const FrameTiming& timing = ring_[(recorded_ - 1 - i) % kKept];
        if (timing.seq == seq) {
            if (out != nullptr) {
                *out = timing;
            }
            return true;
        }
    }
    return false;
}

}  // namespace reroz
