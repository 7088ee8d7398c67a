/*
 * Turns the workspace's input lists into calls on the engine. The base list's synchronisation
 * drives both classes through their Matches, OnCreateItem, OnRemoveItem and OnItemUpdated hooks,
 * which open, route, move and close engine inputs. The audio list is lent its engine pointer for
 * the length of one Apply or Clear and afterwards applies each entry's mode, which may bind it to
 * the media last triggered. The video list keeps its engine between SetEngine calls, locks its own
 * mutex and translates list positions into engine positions, because empty entries have no engine
 * input. In both, an entry's monitor input is a second engine input, opened beside the main one
 * while monitoring is on.
 */
#include "core/rendering/InputLists.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "base/runtime/WorkspaceStore.h"
#include "core/rendering/MediaRecords.h"
#include "digitalAudio.pb.h"
#include "shared/core/ZelProto/DeviceValues.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "zelCore.pb.h"

namespace rendering {
namespace {

// Text that does not parse matches nothing, so such an input is never paired with an existing
// entry.
bool SameUUID(const kx::data::UUID& text, const ZelUUID& uuid) {
    ZelUUID parsed{};
    return zel::ParseUUID(text, &parsed) && std::memcmp(&parsed, &uuid, sizeof uuid) == 0;
}

// The device an audio input's source names, and its routing (null without a source).
std::string AudioSourceId(const kx::data::AudioInput& proto,
                          const kx::data::DigitalAudio_Device_Routing** routing) {
    // A video device wins when both are set. The routing pointer handed back points into `proto`,
    // so it is valid only as long as that message is.
    if (proto.has_video_device()) {
        *routing = &proto.video_device().audio_routing();
        return proto.video_device().unique_id();
    }
    if (proto.has_audio_device()) {
        *routing = &proto.audio_device().routing();
        return proto.audio_device().renderid();
    }
    *routing = nullptr;
    return {};
}

// Returns 0 both without an engine and when the open fails; callers test the handle before they
// route it.
reroz::Handle OpenStarted(reroz::ssKXRender* engine, const std::string& id, bool monitoring) {
    if (engine == nullptr) {
        return 0;
    }
    const reroz::Handle handle = engine->OpenInput(id, monitoring);
    if (handle != 0) {
        engine->StartInput(handle);
    }
    return handle;
}

// Zeroes the caller's handle, so closing twice is harmless and a later update sees that the input
// has to be opened again. Without an engine the handle is only forgotten.
void CloseIfOpen(reroz::ssKXRender* engine, reroz::Handle& handle) {
    if (handle != 0 && engine != nullptr) {
        engine->CloseInput(handle);
    }
    handle = 0;
}

}  // namespace

// The master channel supplies the one overall gain, while the per-channel records are filled
// separately and counted by the routing's own channel list.
InputRouting ComputeInputRouting(const kx::data::DigitalAudio_Device_Routing& routing) {
    InputRouting out;
    const auto& master = routing.master_channel();
    out.gain = zel::InputChannelGain(master);
    FillInputAudioChannels(out.channels, routing);
    out.channelCount = uint32_t(routing.channels_size());
    return out;
}

// ---- Audio inputs ---------------------------------------------------------------------------

AudioInputList::~AudioInputList() = default;

bool AudioInputList::Matches(const kx::data::AudioInput& proto, const AudioInput& entry) const {
    return SameUUID(proto.uuid(), entry.uuid);
}

void AudioInputList::Apply(reroz::ssKXRender* engine,
                           const kx::data::AudioInputSettings& settings) {
    // The transition time and the engine are set before Synchronise because the hooks it runs read
    // both members. Outside this window `engine_` is null again, so other methods take the engine
    // as a parameter.
    transitionTime_ = settings.transitiontime();
    engine_ = engine;
    Synchronise(settings.inputs());
    engine_ = nullptr;
    // Modes go out only after the whole list is in step, and to every non-empty entry, so each one
    // ends up with the binding and links of its current mode.
    for (auto& entry : Items()) {
        if (entry) {
            ApplyMode(engine, *entry);
        }
    }
}

void AudioInputList::ApplyMode(reroz::ssKXRender* engine, AudioInput& entry) {
    if (engine == nullptr) {
        return;
    }
    // Only auto off (2) follows a media, so the other modes drop any binding first. Of those, auto
    // on (3) then sends its linked video inputs, while off and on clear them.
    if (entry.mode != 2) {
        engine->ReleaseInputMediaBinding(entry.handle);
        if (entry.mode == 3) {
            engine->SetLinkedVideoInputs(entry.handle, entry.linkedVideoInputs);
        } else {
            engine->ClearLinkedVideoInputs(entry.handle);
        }
        return;
    }
    // With no active media there is nothing to bind to yet; OnMediaTriggered runs this again once
    // there is.
    if (activeMedia_ != nullptr) {
        engine->BindInputToMedia(entry.handle, activeEngineMedia_);
    }
    engine->ClearLinkedVideoInputs(entry.handle);
}

std::shared_ptr<IMedia> AudioInputList::OnMediaTriggered(reroz::ssKXRender* engine,
                                                         std::shared_ptr<IMedia> media,
                                                         reroz::Handle engineMedia) {
    // The old media is swapped out rather than released here, because the caller holds a lock and
    // dropping the last reference could run the media's destructor under it.
    std::shared_ptr<IMedia> previous = std::exchange(activeMedia_, std::move(media));
    activeEngineMedia_ = activeMedia_ != nullptr ? engineMedia : 0;
    for (auto& entry : Items()) {
        if (entry) {
            ApplyMode(engine, *entry);
        }
    }
    return previous;
}

std::shared_ptr<IMedia> AudioInputList::MediaEnded(reroz::ssKXRender* engine, const IMedia* media) {
    // Only the media now held counts. If A is triggered, then B, and A ends afterwards, the
    // pointers differ, so null comes back and the bindings to B stay.
    if (media == nullptr || activeMedia_.get() != media) {
        return nullptr;
    }
    // Bindings must not outlive the engine's media object they name.
    for (auto& entry : Items()) {
        if (entry && entry->mode == 2 && engine != nullptr) {
            engine->ReleaseInputMediaBinding(entry->handle);
        }
    }
    activeEngineMedia_ = 0;
    // Moving out of the member leaves it null, so HasActiveMedia turns false and later ApplyMode
    // calls bind nothing.
    return std::move(activeMedia_);
}

void AudioInputList::OnCreateItem(std::unique_ptr<AudioInput>& out,
                                  const kx::data::AudioInput& proto) {
    ZelUUID uuid{};
    // Leaving `out` null makes an empty entry, which the loops and hooks here skip by their null
    // checks.
    if (!zel::ParseUUID(proto.uuid(), &uuid)) {
        return;
    }
    auto entry = std::make_unique<AudioInput>();
    entry->uuid = uuid;
    const kx::data::DigitalAudio_Device_Routing* routing = nullptr;
    const std::string id = AudioSourceId(proto, &routing);
    // Opened here without routing or mode; OnItemUpdated fills those in from the same message.
    entry->handle = OpenStarted(engine_, id, false);
    if (entry->handle != 0) {
        entry->deviceId = id;  // a failed open stays unnamed, so the update after opens again
    }
    out = std::move(entry);
}

void AudioInputList::OnRemoveItem(int32_t, std::unique_ptr<AudioInput> entry) {
    if (entry) {
        CloseIfOpen(engine_, entry->handle);
        CloseIfOpen(engine_, entry->monitorHandle);
    }
}

void AudioInputList::OnItemUpdated(int32_t, int32_t, const kx::data::AudioInput& proto,
                                   AudioInput* entry) {
    if (entry == nullptr) {
        return;
    }
    const kx::data::DigitalAudio_Device_Routing* routing = nullptr;
    const std::string newId = AudioSourceId(proto, &routing);
    // Compared before `deviceId` is overwritten below. An entry whose open succeeded in
    // OnCreateItem already carries the id, so its first update finds no change and keeps the
    // handle.
    const bool changed = newId != entry->deviceId;
    entry->description = proto.user_description();
    entry->deviceId = newId;
    // A new device invalidates both handles, and an empty id means there is no source left to
    // play. Closing zeroes them, which is what lets the block below reopen.
    if (changed || newId.empty()) {
        CloseIfOpen(engine_, entry->handle);
        CloseIfOpen(engine_, entry->monitorHandle);
    }
    if (!newId.empty()) {
        // Also retries an earlier failed open: the id may be unchanged, but the handle is still 0.
        if (entry->handle == 0) {
            entry->handle = OpenStarted(engine_, newId, false);
        }
        // `monitoring` records the request, not the open input, so monitoring carries over to a
        // new device or starts once a source appears.
        if (entry->monitoring && entry->monitorHandle == 0) {
            entry->monitorHandle = OpenStarted(engine_, newId, true);
        }
    }
    // Reset first, so that an entry leaving auto on keeps no old links and one with no behaviour
    // set ends as off (0).
    entry->linkedVideoInputs.clear();
    entry->mode = 0;
    const auto& behaviour = proto.behavior_mode();
    if (behaviour.has_auto_off()) {
        entry->mode = 2;
    } else if (behaviour.has_auto_on()) {
        entry->mode = 3;
        entry->linkedVideoInputs.assign(behaviour.auto_on().linked_video_inputs().begin(),
                                        behaviour.auto_on().linked_video_inputs().end());
    } else if (behaviour.has_on()) {
        entry->mode = 1;
    }
    entry->routing =
        routing != nullptr && !newId.empty() ? ComputeInputRouting(*routing) : InputRouting{};
    if (engine_ == nullptr) {
        return;
    }
    // Sent on every update, since gain, channels or mode can change while the device and its
    // handle stay the same.
    if (entry->handle != 0) {
        engine_->SetInputTransitionTime(entry->handle, transitionTime_);
        engine_->ApplyInputRouting(entry->handle, entry->routing.channels,
                                   entry->routing.channelCount, entry->routing.gain, entry->mode);
    }
    // The monitor input is routed with mode 1 (on) whatever the entry's own mode, so an entry that
    // is off can still be heard in monitoring.
    if (entry->monitorHandle != 0) {
        engine_->ApplyInputRouting(entry->monitorHandle, entry->routing.channels,
                                   entry->routing.channelCount, entry->routing.gain, 1);
    }
}

bool AudioInputList::StartMonitoring(reroz::ssKXRender* engine, int32_t index) {
    AudioInput* entry = At(index);
    if (entry == nullptr) {
        return false;
    }
    if (entry->monitoring) {
        return true;
    }
    // Set before the open, so if the device is missing or fails to open, the next OnItemUpdated
    // tries again.
    entry->monitoring = true;
    if (entry->deviceId.empty()) {
        return true;
    }
    entry->monitorHandle = OpenStarted(engine, entry->deviceId, true);
    // A null engine also ends here, as OpenStarted then returns 0; past this point `engine` can be
    // used.
    if (entry->monitorHandle == 0) {
        return false;
    }
    engine->ApplyInputRouting(entry->monitorHandle, entry->routing.channels,
                              entry->routing.channelCount, entry->routing.gain, 1);
    return true;
}

bool AudioInputList::StopMonitoring(reroz::ssKXRender* engine, int32_t index) {
    AudioInput* entry = At(index);
    if (entry == nullptr) {
        return false;
    }
    if (!entry->monitoring) {
        return true;
    }
    // Cleared as well as closing the handle; otherwise the next update would open the monitor
    // input again.
    entry->monitoring = false;
    CloseIfOpen(engine, entry->monitorHandle);
    return true;
}

std::shared_ptr<IMedia> AudioInputList::Clear(reroz::ssKXRender* engine) {
    // The engine is lent for RemoveAll so that OnRemoveItem can close the handles. The defaulted
    // destructor closes none, so this has to run before the list is destroyed.
    engine_ = engine;
    RemoveAll();
    engine_ = nullptr;
    activeEngineMedia_ = 0;
    return std::move(activeMedia_);
}

// ---- Video inputs ---------------------------------------------------------------------------

VideoInputList::VideoInputList() {
    // The callback captures `this` and may run on the store's notification, so Apply takes the
    // mutex itself.
    subscription_ = zel_data::GetWorkspaceStore().VideoInputs().Subscribe(
        [this](const std::vector<kx::data::VideoInput>& inputs) { Apply(inputs); });
}

VideoInputList::~VideoInputList() {
    // Removed before any member is destroyed, because the callback uses the mutex and the entries.
    subscription_.Remove();
}

void VideoInputList::SetEngine(reroz::ssKXRender* engine) {
    std::lock_guard lock(mutex_);
    engine_ = engine;
}

void VideoInputList::Apply(const std::vector<kx::data::VideoInput>& inputs) {
    std::lock_guard lock(mutex_);
    // Without an engine the list is dropped, not queued, and the entries stay as they were.
    if (engine_ == nullptr) {
        return;
    }
    google::protobuf::RepeatedPtrField<kx::data::VideoInput> protos(inputs.begin(), inputs.end());
    // Records where each entry stands in the engine before anything changes. For entries A, empty,
    // B this gives 0, -1, 1, so B at list index 2 is the engine's input 1.
    engineIndexBefore_.clear();
    int32_t engineIndex = 0;
    for (const auto& entry : Items()) {
        engineIndexBefore_.push_back(entry ? engineIndex++ : -1);
    }
    Synchronise(protos);
}

int32_t VideoInputList::EngineIndexBefore(int32_t index) const {
    return index >= 0 && size_t(index) < engineIndexBefore_.size()
               ? engineIndexBefore_[size_t(index)]
               : -1;
}

bool VideoInputList::Matches(const kx::data::VideoInput& proto, const VideoInput& entry) const {
    return SameUUID(proto.uuid(), entry.uuid);
}

void VideoInputList::OnCreateItem(std::unique_ptr<VideoInput>& out,
                                  const kx::data::VideoInput& proto) {
    ZelUUID uuid{};
    if (!zel::ParseUUID(proto.uuid(), &uuid)) {
        return;
    }
    out = std::make_unique<VideoInput>();
    out->uuid = uuid;
}

void VideoInputList::OnRemoveItem(int32_t previousIndex, std::unique_ptr<VideoInput> entry) {
    // An empty entry never reached the engine: removing "its" position would take the input
    // that stands there, a real one.
    if (engine_ == nullptr || !entry) {
        return;
    }
    // `previousIndex` is a position in the old list, hence the translation through the table built
    // in Apply.
    const int32_t engineIndex = EngineIndexBefore(previousIndex);
    if (engineIndex >= 0) {
        engine_->RemoveVideoInput(engineIndex);
    }
    CloseIfOpen(engine_, entry->monitorHandle);
}

namespace {

// The engine's record of a video input entry at `index`.
reroz::VideoInputDescription EngineDescription(const VideoInput& entry, int32_t index) {
    reroz::VideoInputDescription description;
    description.index = index;
    description.deviceId = entry.deviceUniqueId;
    description.formatIndex = entry.formatIndex;
    // With default audio the engine is told the word "default", while the entry's `audioId` keeps
    // the device's own id, which is what monitoring opens.
    description.audioId = entry.defaultAudio ? std::string("default") : entry.audioId;
    description.channelCount = entry.routing.channelCount;
    description.channels = entry.routing.channels;
    description.gain = entry.routing.gain;
    description.alphaPremultiplied = entry.alphaPremultiplied;
    return description;
}

}  // namespace

void VideoInputList::OnUpdatesBegin() {
    // Restarts the count of engine positions that OnItemUpdated hands out, one for each non-empty
    // entry in turn.
    nextEngineIndex_ = 0;
    if (engine_ != nullptr) {
        engine_->BeginVideoInputChanges();
    }
}

void VideoInputList::OnItemUpdated(int32_t previousIndex, int32_t newIndex,
                                   const kx::data::VideoInput& proto, VideoInput* entry) {
    if (entry == nullptr || engine_ == nullptr) {
        return;
    }
    // The engine's positions count the entries it has: the non-empty ones.
    previousIndex = previousIndex == -1 ? -1 : EngineIndexBefore(previousIndex);
    // Empty entries returned above without taking a number. In a new list A, empty, B, A gets 0
    // and B gets 1, although B's list index is 2.
    newIndex = nextEngineIndex_++;
    // Taken before the fields are overwritten, and with the new index, so the later comparison
    // shows only real changes and not the move itself.
    const reroz::VideoInputDescription before = EngineDescription(*entry, newIndex);
    const auto& device = proto.video_input_device();
    entry->description = proto.user_description();
    entry->deviceName = device.name();
    entry->deviceUniqueId = device.unique_id();
    entry->formatIndex = int32_t(device.format_index());
    entry->defaultAudio = false;
    entry->alphaPremultiplied = proto.alpha_type() == kx::data::ALPHA_TYPE_PREMULTIPLIED ? 1 : 0;

    const kx::data::DigitalAudio_Device_Routing* routing = nullptr;
    std::string newAudioId;
    bool fromDevice = false;
    // Default audio uses the video device's own sound, and alternate uses a separate video or
    // audio device, the video device first. In the remaining cases the audio id and routing stay
    // empty.
    switch (proto.audio_type()) {
        case kx::data::VideoInput::AUDIO_DEVICE_TYPE_DEFAULT:
            entry->defaultAudio = true;
            entry->audioName = "default";
            newAudioId = device.unique_id();
            routing = &device.audio_routing();
            fromDevice = true;
            break;
        case kx::data::VideoInput::AUDIO_DEVICE_TYPE_ALTERNATE:
            if (proto.has_video_device()) {
                entry->audioName = proto.video_device().name();
                newAudioId = proto.video_device().unique_id();
                routing = &proto.video_device().audio_routing();
                fromDevice = true;
            } else if (proto.has_audio_device()) {
                entry->audioName = proto.audio_device().name();
                newAudioId = proto.audio_device().renderid();
                routing = &proto.audio_device().routing();
                fromDevice = true;
            } else {
                entry->audioName.clear();
            }
            break;
        default:
            entry->audioName.clear();
            break;
    }
    const bool changed = fromDevice && newAudioId != entry->audioId;
    entry->audioId = newAudioId;
    // A changed audio source closes the monitor input so that it can reopen on the new one; no
    // source at all closes it for good until one is set.
    if (changed || entry->audioId.empty()) {
        CloseIfOpen(engine_, entry->monitorHandle);
    }
    entry->routing = routing != nullptr && !entry->audioId.empty() ? ComputeInputRouting(*routing)
                                                                   : InputRouting{};

    const reroz::VideoInputDescription description = EngineDescription(*entry, newIndex);
    // -1 marks an entry the engine does not have yet. One that kept its position is updated
    // whether or not anything differs.
    if (previousIndex == -1) {
        engine_->AddVideoInput(description, newIndex);
    } else if (previousIndex == newIndex) {
        engine_->UpdateVideoInput(description, newIndex);
    } else {
        // A move carries the entry as the engine had it; what changed with it (its format, its
        // audio) follows at its new place.
        engine_->MoveVideoInput(previousIndex, newIndex);
        if (!(description == before)) {
            engine_->UpdateVideoInput(description, newIndex);
        }
    }
    // Opens the monitor input after a source change, or when monitoring was requested before a
    // source existed or its open failed.
    if (!entry->audioId.empty() && entry->monitoring && entry->monitorHandle == 0) {
        entry->monitorHandle = OpenStarted(engine_, entry->audioId, true);
    }
    if (entry->monitorHandle != 0) {
        engine_->ApplyInputRouting(entry->monitorHandle, entry->routing.channels,
                                   entry->routing.channelCount, entry->routing.gain, 1);
    }
}

bool VideoInputList::StartMonitoring(int32_t index) {
    std::lock_guard lock(mutex_);
    VideoInput* entry = At(index);
    if (entry == nullptr) {
        return false;
    }
    if (entry->monitoring) {
        return true;
    }
    // The request is kept even when there is no audio source or the open fails; OnItemUpdated acts
    // on it later.
    entry->monitoring = true;
    if (entry->audioId.empty()) {
        return true;
    }
    entry->monitorHandle = OpenStarted(engine_, entry->audioId, true);
    // Covers a detached engine too, since OpenStarted gives 0 for null, so `engine_` is non-null
    // below.
    if (entry->monitorHandle == 0) {
        return false;
    }
    engine_->ApplyInputRouting(entry->monitorHandle, entry->routing.channels,
                               entry->routing.channelCount, entry->routing.gain, 1);
    return true;
}

bool VideoInputList::StopMonitoring(int32_t index) {
    std::lock_guard lock(mutex_);
    VideoInput* entry = At(index);
    if (entry == nullptr) {
        return false;
    }
    if (!entry->monitoring) {
        return true;
    }
    entry->monitoring = false;
    CloseIfOpen(engine_, entry->monitorHandle);
    return true;
}

void VideoInputList::SetFormatIndex(const char* deviceUniqueId, int32_t formatIndex) {
    const std::string id = deviceUniqueId != nullptr ? deviceUniqueId : "";
    std::lock_guard lock(mutex_);
    // No early exit: several entries may use the same device, and each one takes the format. The
    // engine is not called; the stored value feeds the "before" record of the next update.
    for (size_t i = 0; i < Size(); ++i) {
        VideoInput* entry = At(int32_t(i));
        if (entry != nullptr && entry->deviceUniqueId == id) {
            entry->formatIndex = formatIndex;
        }
    }
}

bool VideoInputList::Get(int32_t index, VideoInput* out) const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, but its monitor handle still belongs to the list and may be
    // closed by a later update.
    const VideoInput* entry = At(index);
    if (entry == nullptr || out == nullptr) {
        return false;
    }
    *out = *entry;
    return true;
}

size_t VideoInputList::Count() const {
    std::lock_guard lock(mutex_);
    return Size();
}

}  // namespace rendering
