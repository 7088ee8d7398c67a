#pragma once

// What stands in front of every media open and probe: media paths come from documents, so a
// path may name a named pipe, a device or a file built to make the probe decode gigantic
// pictures or thousands of streams. Only regular files are opened (checked on the descriptor
// that is then read, so the file cannot be swapped between the check and the open), the open
// and probe run under a time limit, and decoded pictures and probed streams are bounded.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kxgfx/codec/Decoders.h"

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;

namespace reroz {

// Decoded pictures larger than this many pixels are refused (8192 x 8192), as image fills are.
constexpr int64_t kMaxMediaPixels = kxgfx::codec::kMaxShownPixels;
// Files with more streams than this are refused before any stream is probed.
constexpr int32_t kMaxMediaStreams = 64;
// How long opening a file and probing its streams may take.
constexpr std::chrono::milliseconds kMediaOpenLimit{2000};

// An opened regular file, read by the demuxer through our own descriptor: the very file that
// was checked, never opened again by name.
class GuardedMediaFile {
public:
    GuardedMediaFile() = default;
    // Frees the reader; the format context that used it must be closed first.
    ~GuardedMediaFile();
    GuardedMediaFile(const GuardedMediaFile&) = delete;
    GuardedMediaFile& operator=(const GuardedMediaFile&) = delete;

    // False with `error` set for anything but a regular file (or one that cannot be opened).
    // Never blocks: a named pipe is refused, not waited on.
    bool Open(const std::string& path, std::string* error);
    // Up to `size` bytes from the file's start; how many were read.
    size_t ReadHead(uint8_t* out, size_t size);
    // The whole file (at most `maxBytes`; false when larger or unreadable).
    bool ReadAll(std::vector<uint8_t>* out, size_t maxBytes);
    // Hands the file's reader to `format` (allocated, not yet opened); false when out of memory.
    bool Attach(AVFormatContext* format);

private:
    int fd_ = -1;
    AVIOContext* io_ = nullptr;
};

// A time limit for the demuxer's blocking work, checked by FFmpeg between reads.
class MediaDeadline {
public:
    // Installs the limit on `format` (allocated, not yet opened); runs out `limit` from now.
    void Arm(AVFormatContext* format, std::chrono::milliseconds limit);
    // No limit any more (playback reads as long as it needs).
    void Disarm();
    bool Expired() const;

private:
    std::chrono::steady_clock::time_point end_ = std::chrono::steady_clock::time_point::max();
};

// The demuxer options that bound a probe: streams, bytes read and time analysed.
void SetMediaProbeLimits(AVDictionary** formatOptions);
// The decoder option that bounds a decoded picture's size.
void SetMediaDecodeLimits(AVDictionary** codecOptions);

}  // namespace reroz
