#pragma once

// Inputs: the audio and video input lists (host updates, monitoring, the media that auto-off
// inputs follow), the video-input preview, the engine's input status reports to the host, the
// wireless receivers and the digital audio routing. One mutex guards the audio input list and
// the preview handle; a preview command holds it around its engine calls only.

#include <memory>
#include <mutex>

#include "core/rendering/IRenderer.h"
#include "core/rendering/InputLists.h"
#include "core/rendering/RenderParts.h"
#include "base/runtime/Event.h"

namespace kx::data {
class DigitalAudio_Setup;
class QuorvaneWorkspace;
}  // namespace kx::data

namespace rendering {

class ElementServices;

class InputControl final : public IInputMedia {
public:
    InputControl(RenderEngineContext& context, ElementServices& elements)
        : context_(context),
          elements_(elements),
          videoInputs_(std::make_unique<VideoInputList>()) {}

    // At start: the host's status callbacks, the engine's lists and the digital audio store.
    void Start(const ZelCoreInstanceCreateInfo* info);
    // At stop, first: new digital audio setups are no longer applied.
    void RemoveDigitalAudioSetupEvent();
    // At stop: the store is no longer followed, the preview goes, every input is closed.
    void Stop();

    ZelResult UpdateAudioInputs(const uint8_t* data, int32_t length);
    ZelResult StartMonitoringAudioInput(int32_t index);
    ZelResult StopMonitoringAudioInput(int32_t index);
    ZelResult StartMonitoringVideoInputAudio(int32_t index);
    ZelResult StopMonitoringVideoInputAudio(int32_t index);
    VideoInputFormat GetVideoInputFormat(int32_t index);
    ZelResult PreviewVideoInput(int32_t index);
    ZelResult TriggerClearLayerAction(int32_t destination, int32_t layer, int32_t value);
    ZelResult UpdateNDIFinderSettings(bool enabled, uint64_t first, uint64_t second);
    // The wireless receivers named by the workspace's inputs go to the engine.
    void ConfigureAirCast(const kx::data::QuorvaneWorkspace& workspace);
    // Sets the bus count (the buses routed, at most 16) and tells the engine the whole setup.
    void ApplyDigitalAudioSetup(const kx::data::DigitalAudio_Setup& setup);
    // The engine's output buses the media channels are routed over; set by the setup above (or
    // directly, before media are made).
    int32_t BusCount() const { return context_.BusCount(); }
    void SetBusCount(int32_t count) { context_.busCount.store(count); }
    // Once per start (again after a stop): every new setup in the workspace store is applied.
    void AddDigitalAudioSetupEvent();

    // IInputMedia
    void InputMediaTriggered(const std::shared_ptr<IMedia>& media,
                             reroz::Handle engineMedia) override;
    void InputMediaEnded(const IMedia* media) override;
    bool GetVideoInput(int32_t index, VideoInput* out) override;
    reroz::Handle VideoInputPreviewMedia() override;

    // The engine's status reports; `owner` is this part.
    static void NotifyVideoInputStatus(void* owner, const reroz::VideoInputStatus& status);
    static void NotifyAudioInputStatus(void* owner, const reroz::AudioInputStatus& status);

private:
    reroz::Handle TakeVideoInputPreview();

    RenderEngineContext& context_;
    ElementServices& elements_;
    // The host's status callbacks, copied at start; called with no lock held.
    ZelVideoInputStatusCallback hostVideoInputStatus_ = nullptr;
    void* hostVideoInputStatusUser_ = nullptr;
    ZelAudioInputStatusCallback hostAudioInputStatus_ = nullptr;
    void* hostAudioInputStatusUser_ = nullptr;
    zel_data::EventId digitalAudioSubscription_;

    std::mutex mutex_;
    AudioInputList audioInputs_;
    reroz::Handle videoInputPreview_ = 0;
    // The video list follows the workspace store from construction and reaches the engine only
    // between start and stop; it has its own lock.
    std::unique_ptr<VideoInputList> videoInputs_;
};

}  // namespace rendering
