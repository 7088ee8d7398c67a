// Audio and video input lists (host updates, monitoring and the media that auto-off inputs
// follow), the video-input preview, input status reports, wireless receivers and digital audio.

#include "core/rendering/InputControl.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "analyticsEvent.pb.h"
#include "core/analytics/AnalyticsRecord.h"
#include "core/rendering/DeviceRecords.h"
#include "core/rendering/DigitalAudioRouting.h"
#include "core/rendering/ElementServices.h"
#include "core/rendering/WorkspaceOutputs.h"
#include "base/runtime/WorkspaceStore.h"
#include "digitalAudio.pb.h"
#include "zelCore.pb.h"
#include "zelworkspace.pb.h"

namespace rendering {

void InputControl::Start(const ZelCoreInstanceCreateInfo* info) {
    if (info != nullptr) {
        hostVideoInputStatus_ = info->videoInputStatus;
        hostVideoInputStatusUser_ = info->videoInputStatusUserData;
        hostAudioInputStatus_ = info->audioInputStatus;
        hostAudioInputStatusUser_ = info->audioInputStatusUserData;
    }
    videoInputs_->SetEngine(context_.Engine());
    // Live video of slide elements finds its input in the list, at the size its format gives.
    elements_.SetVideoInputLookup([this](int32_t index, VideoInputEntry* out) {
        VideoInput input;
        if (!videoInputs_->Get(index, &input)) {
            return false;
        }
        out->name = input.deviceName;
        out->mode = input.formatIndex;
        out->channels = input.routing.channels;
        const VideoInputFormat format = GetVideoInputFormat(index);
        out->width = format.width;
        out->height = format.height;
        return true;
    });
}

void InputControl::RemoveDigitalAudioSetupEvent() {
    digitalAudioSubscription_.Remove();
}

void InputControl::Stop() {
    RemoveDigitalAudioSetupEvent();
    elements_.SetVideoInputLookup(nullptr);
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return;  // never started: nothing reached an engine
    }
    // The preview goes before the engine does.
    if (const reroz::Handle preview = TakeVideoInputPreview(); preview != 0 && engine != nullptr) {
        engine->Clear(reroz::kLayerIndexInputPreview, -1, 0.0, nullptr);
        engine->ReleaseObject(preview);
    }
    // After this no store notification reaches the engine, and every input is closed.
    videoInputs_->SetEngine(nullptr);
    std::shared_ptr<IMedia> held;  // let go of after the lock: its end may come back here
    std::lock_guard lock(mutex_);
    held = audioInputs_.Clear(engine);
}

bool InputControl::GetVideoInput(int32_t index, VideoInput* out) {
    return videoInputs_->Get(index, out);
}

void InputControl::InputMediaTriggered(const std::shared_ptr<IMedia>& media,
                                       reroz::Handle engineMedia) {
    std::shared_ptr<IMedia> previous;  // let go of after the lock
    std::lock_guard lock(mutex_);
    previous = audioInputs_.OnMediaTriggered(context_.Engine(), media, engineMedia);
}

void InputControl::InputMediaEnded(const IMedia* media) {
    std::shared_ptr<IMedia> ended;  // let go of after the lock
    std::lock_guard lock(mutex_);
    ended = audioInputs_.MediaEnded(context_.Engine(), media);
}

ZelResult InputControl::UpdateAudioInputs(const uint8_t* data, int32_t length) {
    kx::data::AudioInputSettings settings;
    if (data == nullptr || length < 0 || !settings.ParseFromArray(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    std::lock_guard lock(mutex_);
    audioInputs_.Apply(engine, settings);
    return 0;
}

ZelResult InputControl::StartMonitoringAudioInput(int32_t index) {
    std::lock_guard lock(mutex_);
    return context_.Engine() != nullptr && audioInputs_.StartMonitoring(context_.Engine(), index)
               ? 0
               : ZEL_RESULT_INVALID_ARGUMENT;
}

ZelResult InputControl::StopMonitoringAudioInput(int32_t index) {
    std::lock_guard lock(mutex_);
    return context_.Engine() != nullptr && audioInputs_.StopMonitoring(context_.Engine(), index)
               ? 0
               : ZEL_RESULT_INVALID_ARGUMENT;
}

ZelResult InputControl::StartMonitoringVideoInputAudio(int32_t index) {
    return videoInputs_->StartMonitoring(index) ? 0 : ZEL_RESULT_INVALID_ARGUMENT;
}

ZelResult InputControl::StopMonitoringVideoInputAudio(int32_t index) {
    return videoInputs_->StopMonitoring(index) ? 0 : ZEL_RESULT_INVALID_ARGUMENT;
}

VideoInputFormat InputControl::GetVideoInputFormat(int32_t index) {
    reroz::ssKXRender* const engine = context_.Engine();
    reroz::ssKXRender::VideoInputFormatRecord record;
    if (engine == nullptr || index < 0 || !engine->GetVideoInputFormat(index, &record)) {
        return {};
    }
    return {record.width, record.height, record.frameRate, record.audioChannels};
}

reroz::Handle InputControl::TakeVideoInputPreview() {
    std::lock_guard lock(mutex_);
    return std::exchange(videoInputPreview_, 0);
}

reroz::Handle InputControl::VideoInputPreviewMedia() {
    std::lock_guard lock(mutex_);
    return videoInputPreview_;
}

ZelResult InputControl::PreviewVideoInput(int32_t index) {
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    // One preview command at a time: the one shown and the one stored stay the same object.
    std::lock_guard lock(mutex_);
    // By index: the engine opens whatever its input list holds there, also for an index the
    // bridge's list does not know yet.
    reroz::_prerollLiveVideoProps props;
    props.inputName = "useIndex";
    props.inputIndex = index;
    props.enabled = 1;
    VideoInput input;
    if (videoInputs_->Get(index, &input)) {
        props.deviceId = input.deviceUniqueId;
        props.formatIndex = input.formatIndex;
        props.inputMode = input.formatIndex;
    }
    const reroz::Handle handle = engine->PrerollLiveVideo(props);
    if (handle == 0) {
        // Nothing to show: a preview reported as made would leave the host waiting for pictures.
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    reroz::_triggerProps trigger;
    trigger.objectIndex = 0;
    for (int32_t channel = 0; channel < reroz::kAudioBuses; ++channel) {
        reroz::_audioChannelInfo& info = trigger.audioChannels[size_t(channel)];
        info.gain = 1.0f;
        info.count = 1;
        info.outputs[0] = channel;
    }
    engine->SetInitialMix(handle, 1.0);
    if (engine->TriggerObject(handle, reroz::kLayerIndexInputPreview, 0, trigger, nullptr, {}) !=
        0) {
        engine->ReleaseObject(handle);
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    // The trigger took the replaced preview's place on the layer; it can go now.
    const reroz::Handle replaced = std::exchange(videoInputPreview_, handle);
    if (replaced != 0) {
        engine->ReleaseObject(replaced);
    }
    return 0;
}

ZelResult InputControl::TriggerClearLayerAction(int32_t destination, int32_t layer, int32_t value) {
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    // Held throughout, so no preview command comes between the clear and the release.
    std::lock_guard lock(mutex_);
    const ZelResult result = engine->ClearLayerAction(destination, layer, value);
    // The engine took the preview off its layer; the bridge lets go of it.
    if (const reroz::Handle preview = std::exchange(videoInputPreview_, 0); preview != 0) {
        engine->ReleaseObject(preview);
    }
    return result;
}

ZelResult InputControl::UpdateNDIFinderSettings(bool enabled, uint64_t first, uint64_t second) {
    reroz::ssKXRender* const engine = context_.Engine();
    return engine != nullptr ? engine->UpdateNDIFinderSettings(enabled, first, second) : 0;
}

void InputControl::NotifyVideoInputStatus(void* owner, const reroz::VideoInputStatus& status) {
    auto* self = static_cast<InputControl*>(owner);
    self->videoInputs_->SetFormatIndex(status.deviceId.c_str(), status.formatIndex);
    ZelVideoInputStatus record;
    BuildVideoInputStatusRecord(&record, status);
    if (self->hostVideoInputStatus_ != nullptr) {
        self->hostVideoInputStatus_(&record, self->hostVideoInputStatusUser_);
    }
}

void InputControl::NotifyAudioInputStatus(void* owner, const reroz::AudioInputStatus& status) {
    auto* self = static_cast<InputControl*>(owner);
    ZelAudioInputStatus record;
    std::memset(&record, 0, sizeof record);
    CopyHostText(record.name, status.name);
    const size_t count = std::min<size_t>(status.channels.size(), 64);
    record.channelCount = static_cast<int32_t>(count);
    for (size_t i = 0; i < count; ++i) {
        record.firstLevel[i] = status.channels[i].first;
        record.secondLevel[i] = status.channels[i].second;
        record.flags[i] = status.channels[i].flag != 0 ? 1 : 0;
    }
    if (self->hostAudioInputStatus_ != nullptr) {
        self->hostAudioInputStatus_(&record, self->hostAudioInputStatusUser_);
    }
}

void InputControl::ConfigureAirCast(const kx::data::QuorvaneWorkspace& workspace) {
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return;
    }
    const AirCastConfiguration configuration = CollectAirCastReceivers(workspace);
    engine->SetAirCastReceivers(configuration.receivers);
    if (configuration.receivers.empty()) {
        return;
    }
    // One event of each kind per process.
    static std::atomic<bool> videoRecorded{false};
    static std::atomic<bool> audioRecorded{false};
    kx::analytics::Event event;
    if (configuration.fromAudioSources) {
        if (videoRecorded.exchange(true)) {
            return;
        }
        event.mutable_aircast_video_input_configured()->set_password_enabled(
            configuration.passwordEnabled);
    } else {
        if (audioRecorded.exchange(true)) {
            return;
        }
        event.mutable_aircast_audio_input_configured()->set_password_enabled(
            configuration.passwordEnabled);
    }
    zel::analytics::RecordAnalyticsMessage(event);
}

void InputControl::ApplyDigitalAudioSetup(const kx::data::DigitalAudio_Setup& setup) {
    // The count is what the engine routes (at most 16), so media channels spread as "i mod
    // busCount" always land on a routed bus.
    const int32_t buses = RoutedBusCount(setup);
    context_.busCount.store(buses);
    reroz::ssKXRender* engine = context_.Engine();
    if (engine != nullptr) {
        SendDigitalAudioSetup(*engine, setup, buses);
    }
}

void InputControl::AddDigitalAudioSetupEvent() {
    if (digitalAudioSubscription_) {
        return;  // subscribed already
    }
    digitalAudioSubscription_ = zel_data::GetWorkspaceStore().DigitalAudioSetup().Subscribe(
        [this](const kx::data::DigitalAudio_Setup& setup) { ApplyDigitalAudioSetup(setup); });
}

}  // namespace rendering
