/*
 * Queues samples per source and, on each mix call, turns them into one block of buses and then one
 * block per device. WriteSource appends interleaved samples; MixLocked drains every queue into
 * buses_, laid out as one row per bus, then builds each device's channels in the shared scratch
 * block_ and ends in that device's meters and ring. Mix takes a plain sample count, while MixUntil
 * and PendingFrames derive the count from a running clock. The setters only change state that the
 * next block reads. A source has to exist through SetSource before gain, tone or sample calls have
 * an effect on it.
 */
#include "platform/reroz/AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace reroz {
namespace {

constexpr int32_t kSinkLength = AudioMixer::kSampleRate;  // one second
// Counted per channel: WriteSource multiplies it by the channel count to get its limit in samples.
constexpr size_t kMaxQueued = size_t(AudioMixer::kSampleRate);

// Zero and NaN both fail the comparison and give the floor, so log10 never sees them. 0.1 gives
// -20 dB; 0.000001 would give -120 and is raised to -100.
double ToDb(double linear) {
    return linear > 0.0 ? std::max(AudioMixer::kSilentDb, 20.0 * std::log10(linear))
                        : AudioMixer::kSilentDb;
}

// Squares are summed in double so a long block keeps its precision. A sine of amplitude 0.1 over
// whole cycles measures about -20 dB peak and -23 dB RMS. An empty block gives the silent default
// meter.
AudioMixer::Meter Measure(const float* samples, int32_t count) {
    AudioMixer::Meter meter;
    if (count <= 0) {
        return meter;
    }
    float peak = 0.0f;
    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const float v = std::fabs(samples[i]);
        peak = std::max(peak, v);
        sum += double(v) * v;
    }
    meter.peakDb = ToDb(peak);
    meter.rmsDb = ToDb(std::sqrt(sum / count));
    meter.clipped = peak >= 1.0f;
    return meter;
}

bool ValidDevice(int32_t device) {
    return device >= 0 && device < AudioMixer::kDevices;
}

}  // namespace

// Everything here is guarded by mutex_. `count` says how many routing entries are in use, while
// `channels` is the layout of the samples, and the two may differ: channels without a routing
// entry are metered but reach no bus.
struct AudioMixer::Source {
    AudioChannels routing{};
    int32_t count = 0;
    float gain = 1.0f;
    // The gain the last block ended at: a new gain is reached over the next block, never as a
    // step that clicks.
    float applied = 1.0f;
    // Queued interleaved samples of `channels` channels, read from `read`.
    int32_t channels = 0;
    // A vector used as a queue: mixing only advances `read`, and WriteSource removes the consumed
    // front now and then. `read` counts samples, not frames, and stays a multiple of `channels`.
    std::vector<float> queue;
    size_t read = 0;
    // A tone source makes its own samples.
    bool tone = false;
    float toneAmplitude = 0.0f;
    // Radians, carried from block to block so the sine continues without a jump.
    double tonePhase = 0.0;
    std::array<Meter, 64> meters{};
};

// The rings are stored channel after channel, and one position per ring serves all 16 channels, so
// it may move only after every channel of a block is done.
struct AudioMixer::Device {
    // Per bus: the device channels it feeds, as a bit mask of the 16.
    std::array<uint32_t, kAudioBuses> busMask{};
    double levelDb = 0.0;
    double delayMs = 0.0;
    AudioChannelFlags mute{};
    AudioChannelFlags tone{};
    double tonePhase = 0.0;
    // Delay line: per channel, `delayLength` samples.
    int32_t delayLength = 0;
    int32_t delayPosition = 0;
    std::vector<float> delayLine;
    // Null sink: the last second of each channel, a ring written at `sinkPosition`.
    std::vector<float> sink = std::vector<float>(size_t(kSinkLength) * kAudioDeviceChannels, 0.0f);
    int32_t sinkPosition = 0;
    std::array<Meter, kAudioDeviceChannels> meters{};
};

// All devices exist from here on, so the other methods dereference them after checking the index
// alone.
AudioMixer::AudioMixer() {
    for (auto& device : devices_) {
        device = std::make_unique<Device>();
    }
}

// Defined here because Source and Device are complete types only in this file, which their
// unique_ptr needs for deletion.
AudioMixer::~AudioMixer() = default;

void AudioMixer::SetBusCount(int32_t count) {
    std::lock_guard lock(mutex_);
    busCount_ = std::clamp(count, 0, kAudioBuses);
}

int32_t AudioMixer::BusCount() const {
    std::lock_guard lock(mutex_);
    return busCount_;
}

// Replaces the whole routing of the device: buses missing from the new table end with an empty
// mask and are disconnected. The masks are built before the lock to keep it short.
void AudioMixer::SetRouting(int32_t device, const AudioRoutingTable& table, int32_t busCount) {
    if (!ValidDevice(device)) {
        return;
    }
    std::array<uint32_t, kAudioBuses> masks{};
    const int32_t buses = std::clamp(busCount, 0, kAudioBuses);
    for (int32_t b = 0; b < buses; ++b) {
        const AudioRoutingEntry& entry = table[size_t(b)];
        const int32_t count = std::clamp(entry.count, 0, int32_t(entry.channels.size()));
        for (int32_t k = 0; k < count; ++k) {
            const int32_t channel = entry.channels[size_t(k)];
            if (channel >= 0 && channel < kAudioDeviceChannels) {
                // Channels 0 and 1 give mask 3. A channel listed twice sets the same bit, so the
                // bus is still added to it only once.
                masks[size_t(b)] |= 1u << channel;
            }
        }
    }
    std::lock_guard lock(mutex_);
    devices_[size_t(device)]->busMask = masks;
}

// The value is stored as given; MixLocked converts it and treats infinities and NaN as silence.
void AudioMixer::SetLevel(int32_t device, double db) {
    if (!ValidDevice(device)) {
        return;
    }
    std::lock_guard lock(mutex_);
    devices_[size_t(device)]->levelDb = db;
}

void AudioMixer::SetDelay(int32_t device, double milliseconds) {
    if (!ValidDevice(device)) {
        return;
    }
    const double ms =
        std::isfinite(milliseconds) ? std::clamp(milliseconds, 0.0, kMaxDelayMs) : 0.0;
    // 10 ms gives 480 samples, and the maximum of 2000 ms gives 96000 per channel.
    const auto length = static_cast<int32_t>(std::lround(ms * kSampleRate / 1000.0));
    std::lock_guard lock(mutex_);
    Device& d = *devices_[size_t(device)];
    d.delayMs = ms;
    // Setting the same length again keeps the audio already in the line. A new length drops it,
    // and the device plays silence until the line has filled once.
    if (length != d.delayLength) {
        d.delayLength = length;
        d.delayPosition = 0;
        d.delayLine.assign(size_t(length) * kAudioDeviceChannels, 0.0f);
    }
}

void AudioMixer::SetMute(int32_t device, const AudioChannelFlags& flags) {
    if (!ValidDevice(device)) {
        return;
    }
    std::lock_guard lock(mutex_);
    devices_[size_t(device)]->mute = flags;
}

void AudioMixer::SetTone(int32_t device, const AudioChannelFlags& flags) {
    if (!ValidDevice(device)) {
        return;
    }
    std::lock_guard lock(mutex_);
    devices_[size_t(device)]->tone = flags;
}

// Creates the source or updates it in place; an existing one keeps its queue, tone setting and
// meters. Setting `applied` along with the gain is what prevents a ramp. A gain that is not finite
// becomes 0, so it cannot spread NaN through the buses.
void AudioMixer::SetSource(SourceId id, const AudioChannels& routing, int32_t count, float gain) {
    std::lock_guard lock(mutex_);
    auto& source = sources_[id];
    if (!source) {
        source = std::make_unique<Source>();
    }
    source->routing = routing;
    source->count = std::clamp(count, 0, int32_t(routing.size()));
    source->gain = std::isfinite(gain) ? gain : 0.0f;
    source->applied = source->gain;
}

// With `ramp`, `applied` stays where the last block ended and MixLocked closes the distance.
// Several calls between two blocks therefore give one ramp to the last gain. Unknown ids are
// ignored.
void AudioMixer::SetSourceGain(SourceId id, float gain, bool ramp) {
    std::lock_guard lock(mutex_);
    auto it = sources_.find(id);
    if (it != sources_.end()) {
        it->second->gain = std::isfinite(gain) ? gain : 0.0f;
        if (!ramp) {
            it->second->applied = it->second->gain;
        }
    }
}

// From here on WriteSource ignores this source; SetSource does not undo that, only removing and
// creating it again does.
void AudioMixer::SetToneSource(SourceId id, int32_t channels, float amplitude) {
    std::lock_guard lock(mutex_);
    auto it = sources_.find(id);
    if (it != sources_.end()) {
        it->second->tone = true;
        it->second->channels = std::clamp(channels, 0, 64);
        it->second->toneAmplitude = amplitude;
    }
}

void AudioMixer::RemoveSource(SourceId id) {
    // Declared before the lock so it is destroyed after it: the queue's memory is freed with the
    // mutex already released.
    std::unique_ptr<Source> gone;
    std::lock_guard lock(mutex_);
    auto it = sources_.find(id);
    if (it != sources_.end()) {
        gone = std::move(it->second);
        sources_.erase(it);
    }
}

bool AudioMixer::HasSource(SourceId id) const {
    std::lock_guard lock(mutex_);
    return sources_.count(id) != 0;
}

void AudioMixer::WriteSource(SourceId id, const float* samples, int32_t frames, int32_t channels) {
    if (samples == nullptr || frames <= 0 || channels <= 0 || channels > 64) {
        return;
    }
    std::lock_guard lock(mutex_);
    auto it = sources_.find(id);
    if (it == sources_.end() || it->second->tone) {
        return;
    }
    Source& source = *it->second;
    if (source.channels != channels) {
        source.queue.clear();  // a new layout starts a new stream
        source.read = 0;
        source.channels = channels;
    }
    source.queue.insert(source.queue.end(), samples, samples + size_t(frames) * size_t(channels));
    const size_t limit = kMaxQueued * size_t(channels);
    const size_t queued = source.queue.size() - source.read;
    // For stereo the limit is 96000 samples; with 96960 queued, `read` moves on by 960 and the 480
    // oldest frames are skipped.
    if (queued > limit) {
        source.read += queued - limit;
        // Keeps `read` at the start of a frame; otherwise the channels would swap places from here
        // on.
        source.read -= source.read % size_t(channels);
    }
    // Erasing only when more than half is consumed means fewer samples are moved than removed, so
    // the cost per written sample stays small.
    if (source.read > source.queue.size() / 2) {
        source.queue.erase(source.queue.begin(),
                           source.queue.begin() + std::ptrdiff_t(source.read));
        source.read = 0;
    }
}

// Leaves the clock of MixUntil untouched, so samples mixed here are not subtracted from what
// MixUntil mixes next.
void AudioMixer::Mix(int32_t frames) {
    if (frames <= 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    MixLocked(std::min(frames, kSampleRate));
}

// The first call only sets the clock and mixes at least one sample. A time that has not advanced
// mixes nothing.
int32_t AudioMixer::MixUntil(double time, double firstBlock, std::vector<float>* buses) {
    std::lock_guard lock(mutex_);
    int32_t frames = 0;
    if (!started_) {
        started_ = true;
        mixedUntil_ = time;
        frames = std::clamp(int32_t(std::lround(firstBlock * kSampleRate)), 1, kSampleRate);
    } else if (time > mixedUntil_) {
        // Both ends are rounded as absolute sample positions, so rounding errors do not add up. At
        // 1001/30000 s per step, starting from 0, the positions are 1602, 3203 and 4805, giving
        // blocks of 1602, 1601 and 1602 samples.
        const int64_t from = std::llround(mixedUntil_ * kSampleRate);
        const int64_t to = std::llround(time * kSampleRate);
        mixedUntil_ = time;
        // The clock has already moved to `time`, so the part of a gap beyond one second is
        // skipped, not caught up later.
        frames = static_cast<int32_t>(std::clamp<int64_t>(to - from, 0, kSampleRate));
    }
    if (frames > 0) {
        MixLocked(frames);
    }
    if (buses != nullptr) {
        // With no frames the result is emptied, because buses_ still holds the previous block.
        buses->assign(buses_.begin(), frames > 0 ? buses_.end() : buses_.begin());
    }
    return frames;
}

// Repeats the arithmetic of MixUntil without moving the clock, so the two must be changed
// together. Another thread may mix before the caller acts on the answer.
int32_t AudioMixer::PendingFrames(double time, double firstBlock) const {
    std::lock_guard lock(mutex_);
    if (!started_) {
        return std::clamp(int32_t(std::lround(firstBlock * kSampleRate)), 1, kSampleRate);
    }
    if (!(time > mixedUntil_)) {
        return 0;
    }
    const int64_t frames =
        std::llround(time * kSampleRate) - std::llround(mixedUntil_ * kSampleRate);
    return static_cast<int32_t>(std::clamp<int64_t>(frames, 0, kSampleRate));
}

// The caller holds mutex_ and passes at least one frame, since the ramp divides by the block
// length.
void AudioMixer::MixLocked(int32_t frames) {
    const size_t n = size_t(frames);
    buses_.assign(n * kAudioBuses, 0.0f);
    // Sources into buses.
    for (auto& [id, pointer] : sources_) {
        Source& source = *pointer;
        const int32_t channels = source.channels;
        // A source has no channels until its first write or tone setup. Skipping it also leaves
        // `applied` alone, so a pending ramp waits for its first block.
        if (channels <= 0) {
            continue;
        }
        const size_t available =
            source.tone ? n : (source.queue.size() - source.read) / size_t(channels);
        // When the queue runs short, the rest of the block stays at the zeros buses_ was filled
        // with.
        const size_t take = std::min(n, available);
        const float* in = source.tone ? nullptr : source.queue.data() + source.read;
        const double step = 2.0 * std::numbers::pi * kToneFrequency / kSampleRate;
        for (int32_t c = 0; c < channels; ++c) {
            float peak = 0.0f;
            double sum = 0.0;
            const _audioChannelInfo* info = c < source.count ? &source.routing[size_t(c)] : nullptr;
            const float channelGain = info != nullptr ? info->gain : 0.0f;
            const int32_t outputs = info != nullptr ? std::clamp(info->count, 0, 64) : 0;
            // The slope covers the whole block. From 1 to 0 over 480 samples each step is -1/480,
            // and the i + 1 below makes the last sample land on the target.
            const float ramp = (source.gain - source.applied) / float(n);
            for (size_t i = 0; i < take; ++i) {
                const float v = source.tone ? float(source.toneAmplitude *
                                                    std::sin(source.tonePhase + step * double(i)))
                                            : in[i * size_t(channels) + size_t(c)];
                const float a = std::fabs(v);
                peak = std::max(peak, a);
                sum += double(a) * a;
                const float sourceGain =
                    ramp == 0.0f ? source.gain : source.applied + ramp * float(i + 1);
                const float g = v * channelGain * sourceGain;
                for (int32_t k = 0; k < outputs; ++k) {
                    const int32_t bus = info->outputs[size_t(k)];
                    if (bus >= 0 && bus < busCount_) {
                        buses_[size_t(bus) * n + i] += g;
                    }
                }
            }
            if (c < 64) {
                // Measured before both gains, so a faded-out source still shows its incoming
                // level. The RMS covers only the samples taken, not the silence after them.
                Meter& meter = source.meters[size_t(c)];
                meter.peakDb = ToDb(peak);
                meter.rmsDb = take > 0 ? ToDb(std::sqrt(sum / double(take))) : kSilentDb;
                meter.clipped = peak >= 1.0f;
            }
        }
        source.applied = source.gain;
        if (source.tone) {
            // Advanced once after the channel loop, so all channels carry the same phase. A cycle
            // is 48 samples; after 800 samples the next block starts two thirds into one.
            source.tonePhase =
                std::fmod(source.tonePhase + step * double(n), 2.0 * std::numbers::pi);
        } else {
            source.read += take * size_t(channels);
        }
    }
    // Buses into each device's channels, then mute, tone, level, delay and the sink.
    block_.resize(n * kAudioDeviceChannels);
    const double step = 2.0 * std::numbers::pi * kToneFrequency / kSampleRate;
    for (auto& pointer : devices_) {
        Device& d = *pointer;
        // block_ is shared by the devices, so the previous one's audio has to be cleared first.
        std::fill(block_.begin(), block_.end(), 0.0f);
        for (int32_t b = 0; b < busCount_; ++b) {
            const uint32_t mask = d.busMask[size_t(b)];
            if (mask == 0) {
                continue;
            }
            const float* bus = buses_.data() + size_t(b) * n;
            for (int32_t c = 0; c < kAudioDeviceChannels; ++c) {
                if ((mask & (1u << c)) == 0) {
                    continue;
                }
                float* out = block_.data() + size_t(c) * n;
                for (size_t i = 0; i < n; ++i) {
                    out[i] += bus[i];
                }
            }
        }
        // -20 dB gives a factor of 0.1 and 0 dB exactly 1, which skips the multiplication below.
        const float level = (!std::isfinite(d.levelDb) || d.levelDb <= -1e300)
                                ? 0.0f
                                : float(std::pow(10.0, d.levelDb / 20.0));
        for (int32_t c = 0; c < kAudioDeviceChannels; ++c) {
            float* out = block_.data() + size_t(c) * n;
            // Mute wins over tone, and a tone replaces the mixed audio instead of adding to it.
            // Level and delay apply to the tone as well.
            if (d.mute[size_t(c)] != 0) {
                std::fill(out, out + n, 0.0f);
            } else if (d.tone[size_t(c)] != 0) {
                for (size_t i = 0; i < n; ++i) {
                    out[i] = kToneAmplitude * float(std::sin(d.tonePhase + step * double(i)));
                }
            }
            if (level != 1.0f) {
                for (size_t i = 0; i < n; ++i) {
                    out[i] *= level;
                }
            }
            if (d.delayLength > 0) {
                float* line = d.delayLine.data() + size_t(c) * size_t(d.delayLength);
                int32_t position = d.delayPosition;
                for (size_t i = 0; i < n; ++i) {
                    // Reading before writing makes the delay exactly `delayLength` samples, even
                    // when the block is longer than the line. Changes to mute, tone or level are
                    // therefore heard only after the delay.
                    const float delayed = line[position];
                    line[position] = out[i];
                    out[i] = delayed;
                    position = position + 1 == d.delayLength ? 0 : position + 1;
                }
            }
            // Taken after level and delay, so the meter shows what enters the sink in this block.
            d.meters[size_t(c)] = Measure(out, frames);
            float* sink = d.sink.data() + size_t(c) * kSinkLength;
            int32_t position = d.sinkPosition;
            for (size_t i = 0; i < n; ++i) {
                sink[position] = out[i];
                position = position + 1 == kSinkLength ? 0 : position + 1;
            }
        }
        // A delay of zero has no line and would make the modulo divide by zero. With length 480,
        // position 400 and 800 frames the next position is 1200 % 480 = 240.
        if (d.delayLength > 0) {
            d.delayPosition = int32_t((int64_t(d.delayPosition) + frames) % d.delayLength);
        }
        d.sinkPosition = int32_t((int64_t(d.sinkPosition) + frames) % kSinkLength);
        // Advances even while no channel has its tone on, so channels switched on at different
        // times are in phase.
        d.tonePhase = std::fmod(d.tonePhase + step * double(n), 2.0 * std::numbers::pi);
    }
    // Counts sample times, not samples multiplied by channels or devices.
    mixed_ += frames;
}

AudioMixer::Meter AudioMixer::DeviceMeter(int32_t device, int32_t channel) const {
    if (!ValidDevice(device) || channel < 0 || channel >= kAudioDeviceChannels) {
        return {};
    }
    std::lock_guard lock(mutex_);
    return devices_[size_t(device)]->meters[size_t(channel)];
}

AudioMixer::Meter AudioMixer::SourceMeter(SourceId id, int32_t channel) const {
    if (channel < 0 || channel >= 64) {
        return {};
    }
    std::lock_guard lock(mutex_);
    auto it = sources_.find(id);
    return it == sources_.end() ? Meter{} : it->second->meters[size_t(channel)];
}

std::vector<float> AudioMixer::SinkSamples(int32_t device, int32_t channel, int32_t count) const {
    if (!ValidDevice(device) || channel < 0 || channel >= kAudioDeviceChannels || count <= 0) {
        return {};
    }
    count = std::min(count, kSinkLength);
    std::lock_guard lock(mutex_);
    const Device& d = *devices_[size_t(device)];
    const float* sink = d.sink.data() + size_t(channel) * kSinkLength;
    std::vector<float> out(static_cast<size_t>(count));
    // sinkPosition is the next place to write, so the newest samples end just before it. At
    // position 100, 480 samples start at 47620. Places not yet written read as silence.
    int32_t position = (d.sinkPosition - count + kSinkLength) % kSinkLength;
    for (int32_t i = 0; i < count; ++i) {
        out[size_t(i)] = sink[position];
        position = position + 1 == kSinkLength ? 0 : position + 1;
    }
    return out;
}

int64_t AudioMixer::MixedSamples() const {
    std::lock_guard lock(mutex_);
    return mixed_;
}

}  // namespace reroz
