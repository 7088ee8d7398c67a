#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelcore/zelcore.h"

#include "base/runtime/Event.h"
#include "core/engine/ClockSyncMachine.h"
#include "core/engine/Controller.h"
#include "core/rendering/DeviceNotices.h"
#include "core/rendering/ElementServices.h"
#include "core/rendering/EngineCatalogue.h"
#include "core/rendering/EngineClockSync.h"
#include "core/rendering/IClientImage.h"
#include "core/rendering/IElementServices.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "core/rendering/ITestPattern.h"
#include "core/rendering/InputControl.h"
#include "core/rendering/InputLists.h"
#include "core/rendering/LayerTable.h"
#include "core/rendering/MediaPlayback.h"
#include "core/rendering/OutputRecording.h"
#include "core/rendering/OutputViews.h"
#include "core/rendering/RenderLayer.h"
#include "core/rendering/RenderState.h"
#include "core/rendering/RenderTimeLock.h"
#include "core/rendering/ScreenTestPattern.h"
#include "core/rendering/SlideObjects.h"
#include "core/rendering/WorkspaceScreens.h"
#include "platform/reroz/Reroz.h"

namespace rendering {

// The bridge to the render engine: a facade over parts of one duty each (workspace and screens,
// slides and elements, media, outputs and views, recording, devices, inputs, the engine's
// catalogue, the render lock, clock sync). It owns the engine object (or uses the one the host
// hands in with instance kind 3), starts and stops it, and offers the trigger side's two wide
// interfaces (IRenderFactory, IRenderer) by passing each operation to the part that owns it; the
// workspace and look applications run the parts in order, none holding a lock while the next
// runs. Everything else is asked of the parts directly (`controller.Views().ShowOutputs(…)`);
// the narrow interfaces (IRenderAccess, IRenderTimecode, IRenderTransport) are the parts
// themselves. Without an engine every operation answers as the engine-less case does; payloads
// are still checked first.
class RenderEngineController final : public zel::Controller,
                                     public IRenderFactory,
                                     public IRenderer {
public:
    static constexpr int32_t kKind = 2;
    static constexpr const char* kName = "Render Engine";

    RenderEngineController();
    ~RenderEngineController() override;

    // The pointer-sized value passed on into the render engine's create options; null by default.
    void SetCreateOptionPointer(void* value) { createOptionPointer_ = value; }

    // ---- The parts. Each keeps its own state and lock (lock order in docs/threading.md); the
    // references live as long as the controller.

    // The workspace's render state, layer table, screens, looks and clear groups.
    WorkspaceScreens& Screens() { return *screens_; }
    // Slides, their elements, client images and test patterns.
    SlideObjects& Slides() { return *slides_; }
    // Media in play, transport, the inspector, timecode (IRenderTimecode, IRenderTransport),
    // metadata and snapshots.
    MediaPlayback& Media() { return *media_; }
    // Outputs, their identification, the sidebar preview, render views and output windows.
    OutputViews& Views() { return *views_; }
    // Output recording and screen capture (folders, space rules, status reports).
    OutputRecordings& Recordings() { return *recordings_; }
    // Devices, clock sources, NDI modes and device-change callbacks.
    DeviceNotices& Devices() { return *devices_; }
    // Audio and video inputs, monitoring, the video-input preview, digital audio routing.
    InputControl& Inputs() { return *inputs_; }
    // The engine's transitions and effects.
    EngineCatalogue& Catalogue() { return *catalogue_; }
    // The render lock (IRenderAccess) and the time it stamps.
    RenderTimeLock& RenderLock() { return *renderLock_; }
    // The engine's clock shared with other machines.
    EngineClockSync& ClockSync() { return *clockSync_; }

    // The engine object; null before a successful start.
    reroz::ssKXRender* Engine() const { return context_.Engine(); }

    // ---- IRenderFactory
    // Without a render engine nothing can be made: the create operations answer null.
    std::unique_ptr<IClientImage> CreateClientImage(int32_t width, int32_t height, int32_t layer,
                                                    const ZelUUID& screen) override;
    std::unique_ptr<IMedia> CreateMedia(const kx::data::Media& media, uint32_t layer,
                                        bool foreground) override;
    std::shared_ptr<ISlide> CreateSlide(const kx::data::Slide& slide, uint32_t layer,
                                        const ZelUUID& sourceId,
                                        const std::string& sourceName) override;
    std::shared_ptr<ISlide> CreateSecondarySlide(const std::shared_ptr<ISlide>& primary,
                                                 uint32_t layer, const ZelUUID& sourceId,
                                                 const std::string& sourceName) override;
    // Builds the elements of `document` into a slide this controller made (RenderEngineSlides).
    bool BuildSlide(ISlide& slide, const kx::data::Slide& document) override;
    bool BuildSlideWithTextInfo(ISlide& slide, const kx::data::Slide& document,
                                const SlideTextElementInfo& textInfo) override;
    bool BuildTriggeredSlide(ISlide& slide, const kx::data::Slide& document,
                             const SlideTextElementInfo& textInfo,
                             const kx::data::Presentation& presentation,
                             const kx::data::TriggerTransferRenderState_SlideState* state) override;
    // A pattern for the screen with that UUID; null without an engine, a maker or that screen.
    std::unique_ptr<ITestPattern> CreateTestPattern(
        const ZelUUID& screen, const kx::data::TestPatternRenderSettings& settings) override;
    int32_t GetScreenCount() override;
    int32_t GetStageScreenCount() override;
    bool GetScreenAt(int32_t index, ZelScreenInfo* out) override;
    bool FindScreen(const ZelUUID& screen, const std::string& name, ZelScreenInfo* out) override;
    bool EnumerateScreenOutputs(const ZelUUID& screen,
                                const ScreenOutputCallback& callback) override;
    bool DescribeScreen(const kx::data::QuorvaneScreen& screen, ZelScreenInfo* out) override;
    void FindClearGroup(kx::data::ClearGroupsDocument_ClearGroup* out, const ZelUUID& group,
                        const std::string& name) override;
    int32_t StartOutputRecording(const kx::data::RecordRequest& request, int32_t* value,
                                 IURLResolver* resolver,
                                 const IRenderFactory::StartStopCallable& callback) override;
    void StopOutputRecording(const IRenderFactory::StartStopCallable& callback) override;
    bool IsRecording() override;
    double GetEngineTime() override;

    // ---- IRenderer
    void SetScreenIdentification(bool on) override;
    void SetOutputVideoDelay(std::string_view renderId, int32_t delay) override;
    void BeginTriggerGroup() override;
    void EndTriggerGroup() override;
    bool ApplyWorkspace(const kx::data::QuorvaneWorkspace& workspace) override;
    // Which engine layers each of the first 16 screens shows; the composition changes over the
    // look's transition time.
    void ApplyAudienceLook(const kx::data::ZelAudienceLook& look) override;
    bool TriggerClientImage(IClientImage& image, IClientImage* previous) override;
    bool TriggerMedia(const std::shared_ptr<IMedia>& media, const RenderTransition* transition,
                      const std::vector<const kx::data::Effect*>& effects, IMedia* previous,
                      bool play, double renderTime) override;
    bool TriggerSlide(const std::shared_ptr<ISlide>& slide, const RenderTransition* transition,
                      ISlide* previous, const float* backgroundColor,
                      bool suppressBackground) override;
    bool TriggerSlideToScreen(const std::shared_ptr<ISlide>& slide, ISlide* previous) override;
    // Onto its screen's layer of kind 14; false (nothing queued) when the preroll made nothing.
    bool TriggerTestPattern(ITestPattern& pattern, ITestPattern* previous) override;
    bool GoToSlideBuild(ISlide* slide, int32_t build, int32_t* reached) override;
    void ReleaseMedia(IMedia* media) override;
    void ClearMedia(IMedia* media) override;
    void ClearSlide(ISlide* slide, const RenderTransition* transition) override;
    void ClearTestPattern(ITestPattern* pattern) override;
    void ClearClientImage(IClientImage* image) override;
    void ClearLayer(int32_t layer) override;
    void ClearLayersExcept(int32_t keep) override;
    void ControlAction(int32_t layer, const kx::data::ControlTransport& control) override;
    void SetMediaForegroundAudioMode(IMedia* media, int32_t mode) override;
    // The format of the video input list's entry `index`, as the engine reads its device; all zero
    // for an index the engine does not know.
    VideoInputFormat GetVideoInputFormat(int32_t index) override;

    // The whole workspace application; the engine first receives the workspace with `a` and `b`
    // (the renderer's own entry passes 0 and 0).
    bool ApplyWorkspace(const kx::data::QuorvaneWorkspace& workspace, int64_t a, uint64_t b);

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

private:
    void WithdrawEngine();
    // The workspace store's handler: the wireless receivers and their usage analytics. The
    // screens and outputs wait for the workspace's display settings operation, which applies the
    // workspace through ApplyWorkspace when it executes.
    void OnWorkspaceChanged(const kx::data::QuorvaneWorkspace& workspace);

    // The parts, each with its own state and lock; built in this order, each handed the narrow
    // interfaces of those before it. Lock order (outer first): OutputViews, then
    // WorkspaceScreens; every other part's lock is a leaf.
    RenderEngineContext context_;
    std::unique_ptr<reroz::ssKXRender> ownedEngine_;
    bool engineInitialised_ = false;
    void* createOptionPointer_ = nullptr;
    std::unique_ptr<RenderTimeLock> renderLock_;
    std::unique_ptr<WorkspaceScreens> screens_;
    std::unique_ptr<SlideObjects> slides_;
    std::unique_ptr<InputControl> inputs_;
    std::unique_ptr<MediaPlayback> media_;
    std::unique_ptr<OutputViews> views_;
    std::unique_ptr<DeviceNotices> devices_;
    std::unique_ptr<EngineCatalogue> catalogue_;
    std::unique_ptr<OutputRecordings> recordings_;
    std::unique_ptr<EngineClockSync> clockSync_;
    zel_data::EventId workspaceSubscription_;
};

}  // namespace rendering
