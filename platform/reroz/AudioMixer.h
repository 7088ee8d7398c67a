#pragma once

// The software engine's sound: sources (media, inputs, test patterns) feed up to 16 buses through
// their channel routing; each of the three devices (main, monitor, SDI/NDI) makes its 16 channels
// from the buses its routing table lists for them, then applies mute, test tone, level and
// delay, and plays into a null sink that keeps the last second and meters every block.
// Thread-safe: configuration, source writes, mixing and reading meters take one short lock.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/reroz/Reroz.h"

namespace reroz {

class AudioMixer {
public:
    static constexpr int32_t kSampleRate = 48000;
    static constexpr int32_t kDevices = 3;
    // Test tone: 1 kHz at -20 dBFS.
    static constexpr double kToneFrequency = 1000.0;
    static constexpr float kToneAmplitude = 0.1f;
    static constexpr double kMaxDelayMs = 2000.0;
    static constexpr double kSilentDb = -100.0;

    AudioMixer();
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Buses sources may feed: 0-16; anything above 16 counts as 16, the buses that exist.
    void SetBusCount(int32_t count);
    int32_t BusCount() const;

    // Per device (AudioDevice values); an unknown device changes nothing. Routing entries of
    // buses at or above `busCount` and channel indexes outside 0-15 are ignored.
    void SetRouting(int32_t device, const AudioRoutingTable& table, int32_t busCount);
    // dB; -DBL_MAX (any value at or below -1e300) is silence.
    void SetLevel(int32_t device, double db);
    // Milliseconds, 0-2000.
    void SetDelay(int32_t device, double milliseconds);
    void SetMute(int32_t device, const AudioChannelFlags& flags);
    void SetTone(int32_t device, const AudioChannelFlags& flags);

    // Sources, by a caller's id. Source channel i goes, scaled by its gain and the source's, to
    // the buses its routing lists (up to `count` channels are used). The gain applies at once.
    using SourceId = uint64_t;
    void SetSource(SourceId id, const AudioChannels& routing, int32_t count, float gain);
    // A new gain reached in a straight ramp over the next block mixed (fades, ducking), or at
    // once without `ramp`.
    void SetSourceGain(SourceId id, float gain, bool ramp = true);
    // A source that makes a 1 kHz tone at `amplitude` on each of its `channels` itself.
    void SetToneSource(SourceId id, int32_t channels, float amplitude);
    void RemoveSource(SourceId id);
    bool HasSource(SourceId id) const;
    // Interleaved samples of `channels` (at most 64) channels, queued for the next blocks; more
    // than one second queued drops the oldest. Unknown sources are ignored.
    void WriteSource(SourceId id, const float* samples, int32_t frames, int32_t channels);

    // Mixes one block of `frames` samples (at most one second) into every device's sink.
    void Mix(int32_t frames);
    // Mixes the samples between the last mixed time and `time` (seconds): the first call mixes
    // `firstBlock` seconds. At most one second is mixed per call. Answers the samples mixed;
    // with `buses` given it also receives that block's buses, kAudioBuses rows of that many
    // samples (a copy: recordings read it after the lock is let go).
    int32_t MixUntil(double time, double firstBlock, std::vector<float>* buses = nullptr);
    // How many samples MixUntil(time, firstBlock) would mix now.
    int32_t PendingFrames(double time, double firstBlock) const;

    struct Meter {
        double peakDb = kSilentDb;
        double rmsDb = kSilentDb;
        bool clipped = false;
    };
    // The last block's levels of a device channel or a source channel; silent for unknowns.
    Meter DeviceMeter(int32_t device, int32_t channel) const;
    Meter SourceMeter(SourceId id, int32_t channel) const;
    // The newest `count` samples (at most one second) a device channel played, oldest first.
    std::vector<float> SinkSamples(int32_t device, int32_t channel, int32_t count) const;
    int64_t MixedSamples() const;

private:
    struct Source;
    struct Device;
    void MixLocked(int32_t frames);

    mutable std::mutex mutex_;
    int32_t busCount_ = kAudioBuses;
    std::map<SourceId, std::unique_ptr<Source>> sources_;
    std::array<std::unique_ptr<Device>, kDevices> devices_;
    std::vector<float> buses_;  // kAudioBuses rows of the block
    std::vector<float> block_;  // one device's channels of the block
    int64_t mixed_ = 0;
    bool started_ = false;
    double mixedUntil_ = 0.0;
};

}  // namespace reroz
