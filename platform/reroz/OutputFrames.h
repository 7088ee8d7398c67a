#pragma once

// The published frames of the software engine's outputs, with their timings: each output's last
// picture, the frame counter and the time of the newest frame. Frames may finish out of order
// when two threads render: a picture replaces only an older one and the time only moves forward.
// A published picture is never written again: readers take a share of it under the lock and
// convert or copy it after the lock is released, so a slow reader never holds up the frame that
// publishes the next picture. An output with a video delay shows the picture published that many
// frames before. Nothing here calls out.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/reroz/Compositor.h"
#include "platform/reroz/Reroz.h"

namespace reroz {

class OutputFrames {
public:
    // The configured outputs: an output kept by render id keeps its picture and counters.
    void Configure(const std::vector<OutputRecord>& records);
    void Clear();
    // Frames the output's pictures are held back (clamped to 0 to kMaxDelay) until the next
    // configuration, whose record gives the delay again.
    static constexpr int32_t kMaxDelay = 30;
    void SetDelay(const std::string& id, int32_t frames);
    // Test hook: runs on the reading thread while a read converts a picture.
    static void SetConvertHookForTesting(std::function<void()> hook);

    // Frame `seq` at T; `frame` (may be null: the scene did not change) receives a picture to
    // draw the next frame into (empty when every earlier one is still read or held back).
    void Publish(const std::string& id, uint64_t seq, double T, pixels::Surface* frame);

    struct Timing {
        uint64_t counter = 0;
        double time = 0.0;
    };
    // False for an unknown output.
    bool TimingOf(const std::string& id, Timing* out) const;
    // 0 for an unknown output.
    uint64_t Hash(const std::string& id) const;
    // Straight RGBA; all zero outside the frame or for an unknown output.
    std::array<uint8_t, 4> Sample(const std::string& id, int32_t x, int32_t y) const;
    // Straight RGBA rows (width × 4 stride); empty for an unknown output.
    std::vector<uint8_t> StraightPixels(const std::string& id, int32_t* width,
                                        int32_t* height) const;
    // The same into `out`, whose room is reused (a reader every frame allocates and faults in
    // nothing); false, and `out` empty, for an unknown output.
    bool StraightPixelsInto(const std::string& id, std::vector<uint8_t>& out, int32_t* width,
                            int32_t* height) const;
    // The premultiplied picture; false for an unknown output.
    bool CopyPicture(const std::string& id, pixels::Surface* out) const;
    // The picture of the first output showing the screen (by UUID text, else by name, both
    // without case) when it is newer than `*seq`; false when there is none or nothing new.
    bool CopyScreenPicture(const std::string& uuid, const std::string& name, uint64_t* seq,
                           pixels::Surface* out) const;

    // The shown picture of an output, shared with the caller (never written again); null for an
    // unknown output. `seq` (may be null) receives the number of the frame that made it.
    using Picture = std::shared_ptr<const pixels::Surface>;
    Picture Shown(const std::string& id, uint64_t* seq = nullptr) const;

private:
    struct Frame {
        std::string name;
        std::string screenUuid;
        Picture picture;  // what the output shows
        // Newer pictures held back with their frame numbers, oldest first (a few at most: a
        // list that keeps its room, so publishing allocates nothing).
        std::vector<std::pair<Picture, uint64_t>> delayed;
        // The holder of a picture nobody reads any more, for the next one published.
        std::shared_ptr<pixels::Surface> spare;
        int32_t delay = 0;
        uint64_t counter = 0;
        double time = 0.0;
        uint64_t pictureSeq = 0;  // the frame whose picture `picture` holds
        uint64_t timeSeq = 0;     // the frame whose time `time` holds
    };
    mutable std::mutex mutex_;
    std::map<std::string, Frame> frames_;
};

}  // namespace reroz
