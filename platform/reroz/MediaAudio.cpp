/*
 * Turns decoded sound blocks of varying length into reads of an exact size. Read compares the
 * wanted start with bufferTime_, seeks when they lie too far apart, then copies from buffer_ while
 * Refill appends decoded blocks as it runs dry. read_ counts single floats, not frames of all
 * channels.
 */
#include "platform/reroz/MediaAudio.h"

#include <algorithm>
#include <cmath>

#include "platform/reroz/AudioMixer.h"

namespace reroz {
namespace {

constexpr double kRate = AudioMixer::kSampleRate;
constexpr double kStray = 0.1;

}  // namespace

std::unique_ptr<MediaAudio> MediaAudio::Open(const std::string& path) {
    std::string error;
    std::unique_ptr<MediaDecoder> decoder = MediaDecoder::Open(path, &error);
    if (!decoder || !decoder->HasAudio() || decoder->Info().audioChannels <= 0 ||
        decoder->Info().audioChannels > 64) {
        return nullptr;
    }
    std::unique_ptr<MediaAudio> audio(new MediaAudio);
    audio->channels_ = decoder->Info().audioChannels;
    audio->decoder_ = std::move(decoder);
    return audio;
}

bool MediaAudio::Refill() {
    if (ended_) {
        return false;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(read_));
    read_ = 0;
    const size_t before = buffer_.size();
    double time = 0.0;
    if (!decoder_->NextAudioSamples(&buffer_, &time)) {
        ended_ = true;
        return false;
    }
    // A block sets the time when it lands in an empty buffer; with samples left over, bufferTime_
    // still belongs to the first of those.
    if (before == 0) {
        bufferTime_ = time;
    }
    return true;
}

void MediaAudio::SeekTo(double time) {
    const double target = std::max(0.0, time);
    decoder_->Seek(target);
    buffer_.clear();
    read_ = 0;
    ended_ = false;
    // Decode up to the block that holds the target, then drop the samples before it.
    while (Refill()) {
        const double blockEnd = bufferTime_ + double(buffer_.size() / size_t(channels_)) / kRate;
        if (blockEnd > target) {
            // With a block starting at 2.0 s and a target of 2.01 s, about 480 frames are skipped,
            // which in stereo is 960 floats.
            const auto skip = static_cast<size_t>(std::max(0.0, (target - bufferTime_) * kRate));
            read_ = std::min(buffer_.size(), skip * size_t(channels_));
            bufferTime_ += double(read_ / size_t(channels_)) / kRate;
            return;
        }
        buffer_.clear();
        read_ = 0;
    }
}

void MediaAudio::Read(double end, int32_t frames, std::vector<float>* out) {
    const size_t wanted = size_t(std::max(frames, 0)) * size_t(channels_);
    out->assign(wanted, 0.0f);
    if (frames <= 0) {
        return;
    }
    const double start = end - double(frames) / kRate;
    if (std::fabs(bufferTime_ - start) > kStray) {
        SeekTo(start);
    }
    size_t written = 0;
    while (written < wanted) {
        if (read_ >= buffer_.size() && !Refill()) {
            break;  // past the end: silence
        }
        const size_t take = std::min(wanted - written, buffer_.size() - read_);
        std::copy_n(buffer_.begin() + std::ptrdiff_t(read_), take,
                    out->begin() + std::ptrdiff_t(written));
        read_ += take;
        written += take;
    }
    // The time moves on by the full request even when the sound ran out, so further reads past the
    // end match the clock and do not seek again.
    bufferTime_ = start + double(frames) / kRate;
}

}  // namespace reroz
