#pragma once

// Outputs and views: starting and stopping the engine's outputs, which outputs show, the
// identification overlays of outputs and screens, the look identification labels, the sidebar
// preview screen, render views and output windows. One mutex guards its state; engine views are
// destroyed and overlays let go of only after it is released, and the host is told with no lock
// held.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/rendering/RenderParts.h"

namespace kx2d {
class IKX2DInternal;
}

namespace rendering {

class IdentificationOverlay;
class LookLayerLabel;

class OutputViews final {
public:
    OutputViews(RenderEngineContext& context, IScreenSlots& screens);
    ~OutputViews();

    // StartRenderer polls every 100 ms for at most this many polls (5 s) for the outputs to run.
    static constexpr int32_t kRendererStartPolls = 50;
    static constexpr std::chrono::milliseconds kRendererStartPoll{100};
    using PollSleep = std::function<void(std::chrono::milliseconds)>;
    using OverlayLibrary = std::function<std::shared_ptr<kx2d::IKX2DInternal>()>;
    // Set before the controller is shared.
    void SetPollSleep(PollSleep sleep) { pollSleep_ = std::move(sleep); }
    void SetOverlayLibrary(OverlayLibrary lookup) { overlayLibrary_ = std::move(lookup); }
    void SetConfigPath(std::string path) { configPath_ = std::move(path); }
    // At start: the instance kind (kind 2 makes views without windows) and the host's close
    // report.
    void Attach(int32_t instanceKind, ZelCloseDisplayButtonCallback closeDisplay, void* user);

    // ---- Outputs
    void StopRenderer(bool shutdown);
    // Starts the outputs the workspace configured and polls, bounded, until they run; false with
    // the text for the host when they failed or did not run in time. Called with no lock held: it
    // waits. The outputs are handed to the engine by the workspace itself, on every application,
    // so that what an output shows follows the workspace even when no output was added or lost.
    bool StartRenderer(std::string* failure);
    void ReadRenderEngineConfig();
    ZelResult ShowOutputs(int32_t flags);
    ZelResult HideOutputs(int32_t flags);
    int32_t ShownOutputFlags();

    // ---- After the screens changed (no lock of another part held)
    // Output windows follow their screens, outputs show by the shown mask, identification is
    // made again for the new screens.
    void AfterWorkspace(std::vector<std::string>& reports);
    // The look's labels fade over its transition time.
    void AfterLook(double transitionDuration, std::vector<std::string>& reports);

    // ---- Identification
    ZelResult ShowIdentificationOverlay(const char* outputUUID);
    ZelResult HideIdentificationOverlays();
    void EnableScreenIdentification(int32_t flags);
    void DisableScreenIdentification(int32_t flags);
    ZelResult IdentifyLook();
    ZelResult DisableLookIdentification();
    void ShowLayerIdentification(int32_t kind, const ZelUUID& screen);
    void HideLayerIdentification(int32_t kind, const ZelUUID& screen);
    ZelResult SetSidebarPreviewScreenID(const ZelUUID& screen);
    std::vector<int32_t> ScreenOverlayLayers();
    std::vector<std::pair<int32_t, ZelUUID>> LookLabels();
    bool LookIdentificationOn();
    // At the stop, before the engine's outputs stop: the look identification flag is cleared,
    // every look label leaves its engine layer over the look's fade time and is deleted, then
    // screen identification ends for both requesters (every screen overlay leaves its layer and
    // is deleted) and the identified output is forgotten. The engine is called with no lock held.
    void EndIdentificationAtStop();

    // ---- Views and windows
    void* CreateRenderView(int32_t location, void* window, void* value);
    ZelResult DestroyRenderView(void* view, void* first, void* second);
    ZelResult RenderPreview(int32_t location, void* first, void* second, int32_t value);
    ZelResult CreateOutputWindow(const ZelUUID& screen);
    size_t OutputWindowCount();
    void DestroyOutputWindows();
    // The engine's close button on an output: the host hears which screen kinds it served.
    void OnCloseDisplayButton(const std::string& renderId);
    ZelResult SetOnScreenStatsVisible(bool visible);
    ZelResult GpuMeetsMinRequirement(int32_t* out);

private:
    using Overlays = std::vector<std::unique_ptr<IdentificationOverlay>>;
    using Labels = std::vector<std::unique_ptr<LookLayerLabel>>;
    // Under mutex_. Overlays and labels taken down go to `gone`, destroyed after the lock.
    void ApplyOutputVisibilityLocked(const RenderState& state, int32_t mask);
    void RebuildScreenIdentificationLocked(std::vector<std::string>& reports, Overlays& gone);
    void IdentifyLookLocked(const RenderState& state, std::vector<std::string>& reports,
                            Labels& gone);
    void ShowLayerIdentificationLocked(int32_t kind, const ZelUUID& screen,
                                       std::vector<std::string>& reports);
    void HideLayerIdentificationLocked(int32_t kind, const ZelUUID& screen, Labels& gone);
    void HideOutputIdentificationLocked(ZelResult* result);
    ZelResult SetSidebarPreviewLocked();
    void OnOutputWindowClosed(reroz::Handle view);
    // The description an output window of `screen` is made with (no close callback).
    static reroz::RenderViewDescriptor OutputWindowDescriptor(const RenderScreen& screen);

    RenderEngineContext& context_;
    IScreenSlots& screens_;
    PollSleep pollSleep_;
    OverlayLibrary overlayLibrary_;
    std::string configPath_;
    int32_t instanceKind_ = 0;
    ZelCloseDisplayButtonCallback hostCloseDisplay_ = nullptr;
    void* hostCloseDisplayUser_ = nullptr;

    std::mutex mutex_;
    int32_t shownOutputs_ = 0;
    std::string identifiedOutput_;
    int32_t screenIdentificationFlags_ = 0;
    Overlays screenOverlays_;
    Labels lookLabels_;
    bool lookIdentificationOn_ = false;
    double lookTransitionDuration_ = 0.0;
    ZelUUID sidebarPreviewScreen_{};
    // Screen UUID and the engine's view, one entry per window. Engine views are destroyed at the
    // stop, so no close callback outlives the engine.
    std::vector<std::pair<ZelUUID, reroz::Handle>> outputWindows_;
};

}  // namespace rendering
