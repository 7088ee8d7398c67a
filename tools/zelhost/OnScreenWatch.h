// How long a cue a network client fired takes to reach the screen: from the moment the host read
// the request to the first audience frame that shows it, both on the steady clock. A thread of
// its own samples a sparse grid of each audience output's pixels while cues are awaited, so the
// frame is found within a millisecond of being published. Every cue is reported once, in the
// order fired: seen (milliseconds and ticks of the refresh from the read to the frame) or not
// within the time given. A cue fired before the previous one reached the screen waits its turn:
// the frame it is compared with is the one the previous cue left. A cue the host says will
// execute (Fired with `waitForExecution`) counts only frames found after the engine reported it
// executed (Executed), so a frame another cue changed is never taken for it.
//
// Each report carries the cue's stages on the same clock: when the engine took the request,
// reported it prerolled, was asked to activate it and reported it executed, and the engine's
// record of the frame that showed it (when its commands were queued, the frame's tick, when it
// began and when its pictures were published).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/reroz/FrameTimings.h"

namespace reroz {
class SoftwareEngine;
}

namespace zelhost {

class OnScreenWatch {
public:
    struct Report {
        uint64_t handle = 0;
        std::string what;
        bool seen = false;  // false: not on screen within the time given
        double ticks = 0.0;
        double milliseconds = 0.0;
        int64_t readNs = 0;  // the steady clock's count when the request was read
        int64_t seenNs = 0;  // and when the frame was found
        // The steady clock's count at each Stage (0: not seen).
        std::array<int64_t, 4> stageNs{};
        // The engine's record of the frame whose picture showed the cue (seq 0: none kept).
        reroz::FrameTiming frame;
    };
    enum class Stage { kQueued, kPrerolled, kActivated, kExecuted };
    // `report` runs on the watch's thread with no lock of the watch held.
    OnScreenWatch(reroz::SoftwareEngine& engine, std::function<void(const Report&)> report,
                  std::chrono::milliseconds giveUp = std::chrono::seconds(3));
    ~OnScreenWatch();
    OnScreenWatch(const OnScreenWatch&) = delete;
    OnScreenWatch& operator=(const OnScreenWatch&) = delete;

    // The host read the request that fired `handle` just now.
    void Fired(uint64_t handle, const std::string& what, bool waitForExecution = false);
    // The engine reported the operation of `handle` executed (or gone on air).
    void Executed(uint64_t handle);
    // The cue of `handle` reached `stage` just now (its first time counts).
    void Mark(uint64_t handle, Stage stage);

private:
    using Samples = std::vector<std::array<uint8_t, 4>>;
    using Frame = std::map<std::string, Samples>;  // by audience output
    struct Awaited {
        uint64_t handle = 0;
        std::string what;
        std::chrono::steady_clock::time_point readAt;
        Frame before;
        bool executed = true;
        uint64_t seenBefore = 0;  // cues seen when this one was fired
        std::array<int64_t, 4> stageNs{};
    };

    Samples Sample(const std::string& output);
    void Run();

    reroz::SoftwareEngine& engine_;
    const std::function<void(const Report&)> report_;
    const std::chrono::milliseconds giveUp_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::deque<Awaited> awaited_;
    uint64_t seen_ = 0;  // cues seen so far
    Frame lastSeen_;     // the frame that showed the last cue seen (the watch's thread only)
    std::thread thread_;
};

}  // namespace zelhost
