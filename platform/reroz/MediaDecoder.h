#pragma once

// One media file opened for reading: its facts, and its pictures in order as premultiplied RGBA
// surfaces. Not thread-safe: one thread (the media's decode worker, or a caller taking a
// thumbnail) uses it at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/reroz/Compositor.h"
#include "platform/reroz/Reroz.h"

namespace reroz {

class MediaDecoder {
public:
    // Paths come from documents: only plain local files are opened (no network protocol, no
    // playlist or concatenation reaching past the file), and paths of 1024 bytes or more are
    // refused. Null with `error` set when the file cannot be read as media.
    // `SoundOnly` leaves any picture stream unread (a file whose pictures cannot be decoded then
    // still opens for its sound).
    enum class Streams { All, SoundOnly };
    static std::unique_ptr<MediaDecoder> Open(const std::string& path, std::string* error,
                                              Streams streams = Streams::All);
    ~MediaDecoder();

    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    const MediaInfo& Info() const { return info_; }
    bool HasVideo() const;
    bool HasAudio() const;
    // File seconds.
    double Duration() const { return info_.duration; }
    double FrameDuration() const;

    // The next picture in file order into `out` (resized when needed) and its time in file
    // seconds; false at the end of the file or on a decoding error.
    bool NextFrame(pixels::Surface* out, double* time);
    // Audio: decodes the next block and answers its time and per-channel peak level in dB; false
    // at the end.
    bool NextAudio(double* time, double* peakDb);
    // Sound as 48 kHz float samples interleaved over the file's channels (at most 64): the next
    // decoded block is appended to `samples` and `time` is its file time; false at the end.
    bool NextAudioSamples(std::vector<float>* samples, double* time);
    // Whether the file's alpha is premultiplied already; straight alpha (the default) is
    // multiplied into the colours of each picture.
    void SetPremultipliedAlpha(bool premultiplied) { premultipliedSource_ = premultiplied; }
    // Positions before `time` (the keyframe at or before it); the next frames come from there.
    bool Seek(double time);

private:
    MediaDecoder() = default;
    struct Av;
    std::unique_ptr<Av> av_;
    MediaInfo info_;
    bool premultipliedSource_ = false;
};

}  // namespace reroz
