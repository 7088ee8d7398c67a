#pragma once

// Where each frame's time went, kept for the latest frames: when the frame began and took its
// commands, what those commands asked for and when they reached the queue, and when the frame's
// pictures were published. A host follows a cue to the screen with it (the frame that showed a
// change, by its number). Recording takes a short lock and allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace reroz {

struct FrameTiming {
    uint64_t seq = 0;         // the frame's number (the published pictures carry it)
    double time = 0.0;        // its tick on the engine's clock
    int64_t startNs = 0;      // steady clock: the frame began and took its commands
    // Steady clock: when its tick was due (0 on the manual clock). A frame that began late, for
    // a thread woken late or a frame before it that ran long, is late by this measure too.
    int64_t dueNs = 0;
    int64_t publishedNs = 0;  // steady clock: its pictures were published (0: not yet)
    int32_t commands = 0;     // commands it applied
    int32_t late = 0;         // of them, how many asked for a time a frame had already passed
    double stamp = 0.0;       // the earliest time they asked for (0: only "next frame" ones)
    int64_t queuedNs = 0;     // steady clock: the last of them reached the queue
    // The rendering thread's CPU time from the start to the publishing (0: not yet). Beside
    // the wall time it tells a frame that waited (for bands, for a processor) from one whose
    // thread was charged for the time: on a virtual machine, a processor held up outside it.
    int64_t cpuNs = 0;
};

class FrameTimings {
public:
    static constexpr size_t kKept = 512;  // over 8 s at 60 Hz

    void Record(const FrameTiming& timing);
    // Frame `seq`, recorded before, published its pictures at `ns`, its thread having run for
    // `cpuNs` since its start.
    void Published(uint64_t seq, int64_t ns, int64_t cpuNs = 0);
    // The record of frame `seq` while it is kept.
    bool Find(uint64_t seq, FrameTiming* out) const;

private:
    mutable std::mutex mutex_;
    std::array<FrameTiming, kKept> ring_{};
    uint64_t recorded_ = 0;
};

}  // namespace reroz
