#pragma once

// Media: media objects made, put on and taken off engine layers, their progress and transport,
// the media inspected alone on the inspector layer, the timecode input, and what a media file
// is (metadata, thumbnails, preview snapshots). One mutex guards the media in play and the
// inspected handle; engine commands that wait for a report in progress run without it.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderTimecode.h"
#include "core/rendering/IRenderTransport.h"
#include "core/rendering/RenderParts.h"

namespace kx::data {
class Action;
class ControlTransport;
class Effect;
class Media;
}  // namespace kx::data

namespace rendering {

class IURLResolver;
struct RenderTransition;

class MediaPlayback final : public IMediaOwner, public IRenderTimecode, public IRenderTransport {
public:
    MediaPlayback(RenderEngineContext& context, IScreenSlots& screens, IRenderClock& clock,
                  IInputMedia& inputs, IElementServices& elements)
        : context_(context),
          screens_(screens),
          clock_(clock),
          inputs_(inputs),
          elements_(elements) {}

    std::unique_ptr<IMedia> CreateMedia(const kx::data::Media& media, uint32_t layer,
                                        bool foreground);
    bool TriggerMedia(const std::shared_ptr<IMedia>& media, const RenderTransition* transition,
                      const std::vector<const kx::data::Effect*>& effects, IMedia* previous,
                      bool play, double renderTime);
    void ReleaseMedia(IMedia* media);
    void SetMediaForegroundAudioMode(IMedia* media, int32_t mode);
    size_t ActiveMediaCount();
    // Every object of the layers of that kind (or of every kind but `keep`) taken off.
    void ClearLayer(int32_t layer);
    void ClearLayersExcept(int32_t keep);
    // After a clear: the render-state store forgets what played on that layer kind.
    static void ResetRenderStateOfKind(int32_t kind);

private:
    void ClearSlotsOf(const std::vector<std::pair<int32_t, int32_t>>& indexes);

public:
    // IMediaOwner
    void UnregisterMedia(IMedia* media) override;
    void ClearMedia(IMedia* media) override;
    int32_t BusCount() override { return context_.BusCount(); }
    bool FindVideoInput(int32_t index, VideoInputEntry* out) override {
        return elements_.FindVideoInput(index, out);
    }

    // The engine's media callbacks; `context` is the render media.
    static void OnMediaProgress(int32_t layer, int32_t object, uint64_t media, void* context,
                                const reroz::EngineMediaStatus& status);
    static void OnMediaCompletion(int32_t layer, int32_t object, uint64_t media, void* context);

    // ---- Transport (RenderTransport.cpp)
    ZelResult ApplyControlAction(int32_t layer, const kx::data::ControlTransport& control);
    // IRenderTransport: as ApplyControlAction, the answer dropped.
    void ControlAction(int32_t layer, const kx::data::ControlTransport& control) override {
        ApplyControlAction(layer, control);
    }
    ZelResult ControlTransport(int32_t layer, const uint8_t* data, int32_t length);

    // ---- Inspector and timecode
    ZelResult InspectAction(const kx::data::Action& action, IURLResolver& resolver);
    ZelResult ClearInspector();
    reroz::Handle InspectorMedia();
    static void OnInspectorProgress(int32_t layer, int32_t object, uint64_t media, void* context,
                                    const reroz::EngineMediaStatus& status);
    // At stop: the inspected media leaves the engine.
    void ReleaseInspector();
    // IRenderTimecode: passed on to the engine.
    int32_t StartTimecodeInput(const char* device, int32_t channel, float rate,
                               double offset) override;
    int32_t StopTimecodeInput() override;
    int32_t ReadTimecode(double* seconds, int32_t* flags) override;
    int32_t SetTimecodeMonitoring(bool on) override;

    // ---- Metadata and snapshots (RenderMetadata.cpp)
    bool WaitForEngineReady(int32_t seconds);
    ZelResult GetMediaMetadata(const uint8_t* data, int32_t length, void* userData,
                               ZelMediaMetadataCallback callback, bool releaseFlag,
                               bool useMediaRotation);
    ZelResult GetPreviewSnapshot(int32_t source, int32_t width, int32_t height, const float* crop,
                                 int32_t rotation, void* userData, ZelSnapshotCallback callback);

private:
    // Takes the inspected media off the engine's callbacks and forgets it; answers its handle.
    reroz::Handle TakeInspectorMedia();
    static void SendIdleInspectorTransport();

    RenderEngineContext& context_;
    IScreenSlots& screens_;
    IRenderClock& clock_;
    IInputMedia& inputs_;
    IElementServices& elements_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<IMedia>> activeMedia_;
    // Shared by the host's thread and the stop; engine callbacks never touch it.
    reroz::Handle inspectorMedia_ = 0;
};

}  // namespace rendering
