// The software engine's sound: the mixer's devices, routing and levels, audio inputs, and the
// sound of media and external objects mixed once per frame.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "platform/reroz/AudioMixer.h"
#include "platform/reroz/Compositor.h"
#include "platform/reroz/MediaAudio.h"
#include "platform/reroz/MediaDecoder.h"
#include "platform/reroz/MediaPlayer.h"
#include "platform/reroz/RecorderSet.h"
#include "platform/reroz/SoftwareEngineAudioState.h"
#include "platform/reroz/SoftwareEngineImpl.h"
#include "platform/reroz/SyntheticDevices.h"

namespace reroz {

namespace {

constexpr double kInputStatusInterval = 0.1;

// Source channels up to the last one that goes to a bus.
int32_t RoutedChannels(const AudioChannels& channels) {
    int32_t count = 0;
    for (int32_t c = 0; c < int32_t(channels.size()); ++c) {
        if (channels[size_t(c)].count > 0) {
            count = c + 1;
        }
    }
    return count;
}

// Whether a stream is to sound now: a monitoring stream always once started; an input on (1),
// in auto off (2) unless its foreground media sounds now, and in auto on (3) while one of its
// linked video inputs is shown; off (0) never.
template <typename Stream>
bool StreamAudible(const Stream& stream) {
    if (!stream.started) {
        return false;
    }
    return stream.monitoring || stream.mode == 1 || (stream.mode == 2 && !stream.ducked) ||
           (stream.mode == 3 && stream.shown);
}

// The gain of a stream at the level its switching on or off has reached.
template <typename Stream>
float StreamGain(const Stream& stream) {
    const double gain = stream.gain * stream.level;
    return std::isfinite(gain) ? float(gain) : 0.0f;
}

// Moves a stream's level towards on or off by `frames` samples of its transition time; without
// one (and for the monitoring stream, which the operator listens to as it is) at once.
template <typename Stream>
void StepLevel(Stream& stream, int32_t frames) {
    const double target = StreamAudible(stream) ? 1.0 : 0.0;
    if (stream.monitoring || !(stream.transitionTime > 0.0)) {
        stream.level = target;
        return;
    }
    const double step = double(frames) / (stream.transitionTime * AudioMixer::kSampleRate);
    stream.level = target > stream.level ? std::min(target, stream.level + step)
                                         : std::max(target, stream.level - step);
}

// Under the audio state's mutex: routing, gain and mode take effect at once; only without a
// transition time does the switch between on and off too (with one, the blocks ramp it).
template <typename Stream>
void ApplyStream(AudioMixer& mixer, Stream& stream) {
    if (stream.monitoring || !(stream.transitionTime > 0.0)) {
        StepLevel(stream, 0);
    }
    stream.applied = StreamGain(stream);
    mixer.SetSource(stream.source, stream.routing, stream.count, stream.applied);
}

}  // namespace

void SoftwareEngine::StartAudio(const std::string& inputs) {
    audio_ = std::make_shared<AudioState>(inputs);
}

void SoftwareEngine::MediaPrerolled(Handle handle, const std::string& path) {
    auto sound = std::make_shared<AudioState::MediaSound>();
    sound->path = path;
    std::lock_guard lock(audio_->mutex);
    audio_->media[handle] = std::move(sound);
}

void SoftwareEngine::RegisterElementSound(Handle layer, const std::string& path,
                                          const AudioChannels& channels) {
    MediaPrerolled(layer, path);
    _triggerProps props;
    props.audioChannels = channels;
    MediaTriggered(layer, -1, props);  // on no engine layer: the layers' audio commands pass it
}

void SoftwareEngine::ExternalCreated(Handle handle, IExternalRenderer& renderer) {
    {
        std::lock_guard lock(audio_->mutex);
        audio_->externals.insert(handle);
    }
    // Samples of channels interleaved, `count` per channel, at 48 kHz. The renderer may outlive
    // the engine on its own thread: it holds the mixer weakly.
    renderer.SetFrameCallback([weak = std::weak_ptr<AudioState>(audio_), handle](
                                  const float* samples, int32_t count, int32_t channels) {
        if (auto audio = weak.lock()) {
            audio->mixer.WriteSource(handle, samples, count, channels);
        }
    });
}

void SoftwareEngine::MediaTriggered(Handle handle, int32_t layer, const _triggerProps& props) {
    if (IsPreviewLayer(layer)) {
        return;  // preview layers are never heard on the outputs
    }
    AudioState& a = *audio_;
    std::shared_ptr<AudioState::MediaSound> sound;
    {
        std::lock_guard lock(a.mutex);
        if (a.externals.count(handle) != 0) {
            a.mixer.SetSource(handle, props.audioChannels, RoutedChannels(props.audioChannels),
                              props.gain * props.volume);
            return;
        }
        auto it = a.media.find(handle);
        if (it == a.media.end()) {
            return;  // no sound
        }
        sound = it->second;
    }
    // Opened on the caller's thread, never on the render thread's time.
    std::unique_ptr<MediaAudio> audio;
    if (!sound->opened) {
        audio = MediaAudio::Open(sound->path);
    }
    std::lock_guard lock(a.mutex);
    if (!sound->opened) {
        sound->opened = true;
        sound->audio = std::move(audio);
    }
    const int32_t count = RoutedChannels(props.audioChannels);
    sound->layer = layer;
    sound->gain = props.gain * props.volume;
    a.mixer.SetSource(handle, props.audioChannels, count, sound->gain);
}

void SoftwareEngine::SetAudioChannels(const AudioChannels& channels, int32_t count, int32_t layer,
                                      int32_t) {
    AudioState& a = *audio_;
    std::lock_guard lock(a.mutex);
    for (const auto& [handle, sound] : a.media) {
        if (sound->layer == layer && sound->opened) {
            a.mixer.SetSource(handle, channels, std::clamp(count, 0, 64),
                              sound->gain * sound->fade);
        }
    }
}

void SoftwareEngine::MediaReleased(Handle handle) {
    AudioState& a = *audio_;
    std::shared_ptr<AudioState::MediaSound> gone;
    std::lock_guard lock(a.mutex);
    a.liveInputs.erase(handle);
    if (a.externals.erase(handle) != 0) {
        a.mixer.RemoveSource(handle);
        return;
    }
    auto it = a.media.find(handle);
    if (it == a.media.end()) {
        return;
    }
    it->second->released = true;
    if (!it->second->seenPlaying) {
        gone = std::move(it->second);
        a.media.erase(it);
        a.mixer.RemoveSource(handle);
    }
}

void SoftwareEngine::AudioStep(
    double time, const std::vector<std::pair<Handle, std::shared_ptr<MediaPlayer>>>& playing) {
    AudioState& a = *audio_;
    std::unique_lock step(a.stepMutex);
    const double firstBlock = 1.0 / FramesPerSecond();
    const int32_t frames = a.mixer.PendingFrames(time, firstBlock);
    const std::set<uint32_t> shownInputs = ShownVideoInputs();
    {
        // Media sound for this block, taken where each media's clock stands at this frame.
        std::lock_guard lock(a.mutex);
        std::vector<float> samples;
        std::vector<Handle> gone;
        std::set<Handle> sounding;
        for (auto& [handle, sound] : a.media) {
            if (!sound->audio) {
                continue;
            }
            auto it = std::find_if(playing.begin(), playing.end(),
                                   [&, h = handle](const auto& entry) { return entry.first == h; });
            if (it == playing.end()) {
                if (sound->seenPlaying) {
                    a.mixer.RemoveSource(handle);  // off its layer: silent until triggered again
                    sound->seenPlaying = false;
                }
                if (sound->released) {
                    gone.push_back(handle);
                }
                continue;
            }
            const EngineMediaStatus status = it->second->CurrentStatus();
            // Only plain playback sounds; paused, scrubbed and re-rated media are silent.
            if (status.status != 1 || std::fabs(status.playRate - 1.0) > 1e-6 || frames <= 0) {
                continue;
            }
            // Fades ramp over the block from the last frame's level; the first block starts at
            // the level of its own frame.
            sound->fade = float(it->second->AudioFadeLevel());
            a.mixer.SetSourceGain(handle, sound->gain * sound->fade, sound->seenPlaying);
            sound->seenPlaying = true;
            sounding.insert(handle);
            sound->audio->Read(status.currentTime, frames, &samples);
            a.mixer.WriteSource(handle, samples.data(), frames, sound->audio->Channels());
        }
        for (const Handle handle : gone) {
            a.media.erase(handle);
        }
        // Auto-off inputs fall silent while their media sounds as the foreground audio, auto-on
        // inputs sound while one of their video inputs is shown; either way over the input
        // transition time, a straight ramp across the blocks.
        for (auto& [input, stream] : a.streams) {
            auto bound = a.media.find(stream.boundMedia);
            stream.ducked = stream.mode == 2 && a.foregroundAudio && bound != a.media.end() &&
                            bound->second->foreground && sounding.count(bound->first) != 0;
            stream.shown =
                stream.mode == 3 &&
                std::any_of(stream.linkedVideoInputs.begin(), stream.linkedVideoInputs.end(),
                            [&](uint32_t index) { return shownInputs.count(index) != 0; });
            StepLevel(stream, frames);
            const float gain = StreamGain(stream);
            if (gain != stream.applied) {
                stream.applied = gain;
                a.mixer.SetSourceGain(stream.source, gain);
            }
        }
    }
    // Recordings that take sound get a copy of the block's buses, handed over once every lock
    // here is let go.
    std::shared_ptr<RecorderAudioBlock> recorded;
    if (impl_->recorders.WantsAudio()) {
        recorded = std::make_shared<RecorderAudioBlock>();
        recorded->end = time;
        recorded->frames = a.mixer.MixUntil(time, firstBlock, &recorded->buses);
    } else {
        a.mixer.MixUntil(time, firstBlock);
    }
    {
        // The media's meters go out with their next progress report.
        std::lock_guard lock(a.mutex);
        std::array<double, 64> peak{};
        std::array<double, 64> rms{};
        for (const auto& [handle, player] : playing) {
            auto it = a.media.find(handle);
            if (it == a.media.end() || !it->second->audio) {
                continue;
            }
            const int32_t channels = it->second->audio->Channels();
            for (int32_t c = 0; c < channels; ++c) {
                const AudioMixer::Meter meter = a.mixer.SourceMeter(handle, c);
                peak[size_t(c)] = meter.peakDb;
                rms[size_t(c)] = meter.rmsDb;
            }
            player->SetLevels(peak.data(), rms.data(), channels);
        }
    }
    std::vector<AudioInputStatus> statuses;
    {
        std::lock_guard lock(a.mutex);
        for (AudioState::OpenInput& input : a.inputs) {
            if (time + 1e-9 < input.nextStatus) {
                continue;
            }
            input.nextStatus = time + kInputStatusInterval;
            AudioInputStatus status;
            status.name = input.name;
            for (int32_t c = 0; c < input.channels; ++c) {
                const AudioMixer::Meter meter = a.mixer.SourceMeter(input.source, c);
                status.channels.push_back({meter.peakDb, meter.rmsDb, uint8_t(meter.clipped)});
            }
            statuses.push_back(std::move(status));
        }
    }
    step.unlock();
    if (recorded && recorded->frames > 0) {
        impl_->recorders.OfferAudio(recorded);
    }
    for (const AudioInputStatus& status : statuses) {
        EmitAudioInputStatus(status);
    }
}

AudioMixer& SoftwareEngine::Mixer() {
    return audio_->mixer;
}

std::string SoftwareEngine::MainAudioDevice() {
    std::lock_guard lock(audio_->mutex);
    return audio_->mainDevice;
}

std::string SoftwareEngine::MonitorAudioDevice() {
    std::lock_guard lock(audio_->mutex);
    return audio_->monitorDevice;
}

bool SoftwareEngine::GetSdiNdiAudioDevice(int32_t* device) {
    std::lock_guard lock(audio_->mutex);
    if (!audio_->sdiNdi) {
        return false;
    }
    if (device != nullptr) {
        *device = kAudioSdiNdi;
    }
    return true;
}

void SoftwareEngine::SimulateSdiNdiAudio(bool on) {
    std::lock_guard lock(audio_->mutex);
    audio_->sdiNdi = on;
}

void SoftwareEngine::SetAudioBusCount(int32_t count) {
    audio_->mixer.SetBusCount(count);
}

void SoftwareEngine::SetMainAudioDevice(const std::string& renderId) {
    std::lock_guard lock(audio_->mutex);
    audio_->mainDevice = renderId;
}

void SoftwareEngine::SetMonitorAudioDevice(const std::string& renderId) {
    std::lock_guard lock(audio_->mutex);
    audio_->monitorDevice = renderId;
}

void SoftwareEngine::SetAudioRouting(int32_t device, const AudioRoutingTable& table,
                                     int32_t busCount) {
    audio_->mixer.SetRouting(device, table, busCount);
}

void SoftwareEngine::SetAudioLevel(int32_t device, double db) {
    audio_->mixer.SetLevel(device, db);
}

void SoftwareEngine::SetAudioDelay(int32_t device, double milliseconds) {
    audio_->mixer.SetDelay(device, milliseconds);
}

void SoftwareEngine::SetAudioMute(int32_t device, const AudioChannelFlags& flags) {
    audio_->mixer.SetMute(device, flags);
}

void SoftwareEngine::SetAudioTone(int32_t device, const AudioChannelFlags& flags) {
    audio_->mixer.SetTone(device, flags);
}

bool SoftwareEngine::OpenAudioInput(const std::string& id, const AudioChannels& routing,
                                    int32_t count) {
    AudioState& a = *audio_;
    if (!a.devices.IsAudioInput(id)) {
        EmitLog(3, "No audio input '" + id + "'");
        return false;
    }
    std::optional<InputDescription> description;
    for (int32_t i = 0, n = a.devices.InputCount(); i < n && !description; ++i) {
        std::optional<InputDescription> input = a.devices.Input(i);
        if (input && input->uuid == id) {
            description = std::move(input);
        }
    }
    if (!description) {
        return false;
    }
    std::lock_guard lock(a.mutex);
    auto it = std::find_if(a.inputs.begin(), a.inputs.end(),
                           [&](const AudioState::OpenInput& input) { return input.id == id; });
    AudioMixer::SourceId source = 0;
    if (it != a.inputs.end()) {
        source = it->source;
    } else {
        source = a.nextSource--;
        const auto channels = static_cast<int32_t>(description->channelNames.size());
        a.inputs.push_back({id, description->name, source, channels, 0.0});
    }
    a.mixer.SetSource(source, routing, count, 1.0f);
    // The tone input plays 1 kHz at -20 dBFS; the timecode reader carries no sound here.
    const bool tone = id == SyntheticDevices::kToneInput;
    a.mixer.SetToneSource(source, static_cast<int32_t>(description->channelNames.size()),
                          tone ? AudioMixer::kToneAmplitude : 0.0f);
    return true;
}

void SoftwareEngine::CloseAudioInput(const std::string& id) {
    AudioState& a = *audio_;
    std::lock_guard lock(a.mutex);
    auto it = std::find_if(a.inputs.begin(), a.inputs.end(),
                           [&](const AudioState::OpenInput& input) { return input.id == id; });
    if (it != a.inputs.end()) {
        a.mixer.RemoveSource(it->source);
        a.inputs.erase(it);
    }
}

// ---- Input streams of the bridge's input lists

Handle SoftwareEngine::OpenInput(const std::string& deviceId, bool monitoring) {
    AudioState& a = *audio_;
    std::optional<InputDescription> description;
    for (int32_t i = 0, n = a.devices.InputCount(); i < n && !description; ++i) {
        std::optional<InputDescription> input = a.devices.Input(i);
        if (input && input->uuid == deviceId && !input->channelNames.empty()) {
            description = std::move(input);
        }
    }
    if (!description) {
        EmitLog(3, "No audio input '" + deviceId + "' to open");
        return 0;
    }
    std::lock_guard lock(a.mutex);
    const Handle handle = a.nextStream++;
    AudioState::InputStream stream;
    stream.id = deviceId;
    stream.source = a.nextSource--;
    stream.monitoring = monitoring;
    // Silent until started and routed.
    a.mixer.SetSource(stream.source, AudioChannels{}, 0, 0.0f);
    const bool tone = deviceId == SyntheticDevices::kToneInput;
    a.mixer.SetToneSource(stream.source, int32_t(description->channelNames.size()),
                          tone ? AudioMixer::kToneAmplitude : 0.0f);
    a.streams.emplace(handle, std::move(stream));
    return handle;
}

void SoftwareEngine::StartInput(Handle input) {
    AudioState& a = *audio_;
    std::lock_guard lock(a.mutex);
    auto it = a.streams.find(input);
    if (it == a.streams.end()) {
        return;
    }
    it->second.started = true;
    AudioState::InputStream& stream = it->second;
    ApplyStream(a.mixer, stream);
}

void SoftwareEngine::CloseInput(Handle input) {
    AudioState& a = *audio_;
    std::lock_guard lock(a.mutex);
    auto it = a.streams.find(input);
    if (it != a.streams.end()) {
        a.mixer.RemoveSource(it->second.source);
        a.streams.erase(it);
    }
}

void SoftwareEngine::ApplyInputRouting(Handle input, const AudioChannels& channels,
                                       uint32_t channelCount, double gain, int32_t mode) {
    AudioState& a = *audio_;
    std::lock_guard lock(a.mutex);
    auto it = a.streams.find(input);
    if (it == a.streams.end()) {
        return;
    }
    AudioState::InputStream& stream = it->second;
    stream.routing = channels;
    stream.count = int32_t(std::min<uint32_t>(channelCount, uint32_t(channels.size())));
    stream.gain = gain;
    stream.mode = mode;
    ApplyStream(a.mixer, stream);
}

void SoftwareEngine::SetInputTransitionTime(Handle input, double seconds) {
    AudioState& a = *audio_;
    std::lock_guard lock(a.mutex);
    auto it = a.streams.find(input);
    if (it != a.streams.end()) {
        it->second.transitionTime = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    }
}

void SoftwareEngine::SetLinkedVideoInputs(Handle input, const std::vector<uint32_t>& videoInputs) {
    AudioState& a = *audio_;
    std::lock_guard lock(a.mutex);
    auto it = a.streams.find(input);
    if (it != a.streams.end()) {
        it->second.linkedVideoInputs = videoInputs;  // the next block decides whether it sounds
    }
}

void SoftwareEngine::ClearLinkedVideoInputs(Handle input) {
    SetLinkedVideoInputs(input, {});
}

std::set<uint32_t> SoftwareEngine::ShownVideoInputs() {
    AudioState& a = *audio_;
    {
        std::lock_guard lock(a.mutex);
        const bool wanted = std::any_of(a.streams.begin(), a.streams.end(), [](const auto& entry) {
            return entry.second.mode == 3 && !entry.second.linkedVideoInputs.empty();
        });
        if (!wanted || a.liveInputs.empty()) {
            return {};
        }
    }
    // Live objects on the show layers that some output draws; the preview layers never count.
    std::set<Handle> shownObjects;
    {
        std::lock_guard lock(impl_->scene.mutex);
        for (const auto& [index, layer] : impl_->scene.layers) {
            if (IsPreviewLayer(index) || layer.records.empty()) {
                continue;
            }
            for (const auto& [i, slot] : layer.slots) {
                if (slot.current) {
                    shownObjects.insert(slot.current->object);
                }
            }
        }
    }
    std::set<std::string> shownDevices;
    {
        std::lock_guard lock(a.mutex);
        for (const Handle object : shownObjects) {
            auto it = a.liveInputs.find(object);
            if (it != a.liveInputs.end()) {
                shownDevices.insert(it->second);
            }
        }
    }
    std::set<uint32_t> shown;
    const std::vector<VideoInputDescription> listed = VideoInputs();
    for (size_t i = 0; i < listed.size(); ++i) {
        if (shownDevices.count(listed[i].deviceId) != 0) {
            shown.insert(uint32_t(i));
        }
    }
    return shown;
}

void SoftwareEngine::BindInputToMedia(Handle input, Handle media) {
    AudioState& a = *audio_;
    std::lock_guard lock(a.mutex);
    auto it = a.streams.find(input);
    if (it != a.streams.end()) {
        it->second.boundMedia = media;  // the next block decides whether it is silent
    }
}

void SoftwareEngine::ReleaseInputMediaBinding(Handle input) {
    AudioState& a = *audio_;
    std::lock_guard lock(a.mutex);
    auto it = a.streams.find(input);
    if (it != a.streams.end()) {
        it->second.boundMedia = 0;
    }
}

void SoftwareEngine::SetMediaAudioMode(Handle media, int32_t mode) {
    AudioState& a = *audio_;
    std::lock_guard lock(a.mutex);
    auto it = a.media.find(media);
    if (it != a.media.end()) {
        it->second->foreground = mode == 1;
    }
}

void SoftwareEngine::SetForegroundAudio(bool on) {
    AudioState& a = *audio_;
    std::lock_guard lock(a.mutex);
    a.foregroundAudio = on;
}

std::vector<SoftwareEngine::InputStreamView> SoftwareEngine::InputStreams() {
    AudioState& a = *audio_;
    std::lock_guard lock(a.mutex);
    std::vector<InputStreamView> out;
    for (const auto& [handle, stream] : a.streams) {
        out.push_back({stream.monitoring, stream.started, stream.gain, stream.mode, stream.id,
                       handle, stream.source});
    }
    return out;
}

std::vector<_audioDeviceInfo> SoftwareEngine::GetAudioDevices() {
    return audio_->devices.AudioOutputs();
}

}  // namespace reroz
