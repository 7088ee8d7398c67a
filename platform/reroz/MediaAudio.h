#pragma once

// The sound of one media file read beside its pictures: 48 kHz float blocks taken at the file
// position the media clock reports, so the mixer hears what the frame shows. A reader that
// strays from the clock by more than a tenth of a second (a seek, a loop) jumps back to it.
// One thread (the render thread) reads at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/reroz/MediaDecoder.h"

namespace reroz {

class MediaAudio {
public:
    // Null when the file has no sound the engine can decode.
    static std::unique_ptr<MediaAudio> Open(const std::string& path);

    int32_t Channels() const { return channels_; }
    // `frames` interleaved samples of the sound that ends at file second `end` (the media's
    // position at the frame); silence past the file's end.
    void Read(double end, int32_t frames, std::vector<float>* out);

private:
    MediaAudio() = default;
    bool Refill();
    void SeekTo(double time);

    std::unique_ptr<MediaDecoder> decoder_;
    int32_t channels_ = 0;
    std::vector<float> buffer_;  // decoded, interleaved, from `read_`
    size_t read_ = 0;
    double bufferTime_ = 0.0;  // file time of the sample at `read_`
    bool ended_ = false;
};

}  // namespace reroz
