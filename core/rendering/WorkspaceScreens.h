#pragma once

// Workspace and screens: the render state built from the workspace's screens, the table of
// engine layers, and which screens each engine layer shows (the default stacks and the audience
// looks). One mutex guards it all; it is held only around engine commands that do not wait and
// never while a host, a subscriber or another part is called.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/rendering/LayerTable.h"
#include "core/rendering/RenderParts.h"

namespace kx::data {
class ClearGroupsDocument_ClearGroup;
class QuorvaneScreen;
class QuorvaneWorkspace;
class ZelAudienceLook;
}  // namespace kx::data

namespace rendering {

class WorkspaceScreens final : public IScreenSlots {
public:
    explicit WorkspaceScreens(RenderEngineContext& context) : context_(context) {}

    // At start: an empty render state, and a layer table for it.
    void Reset();

    // What a workspace application leaves for the other parts to do once no lock is held.
    struct Applied {
        bool outputsChanged = false;
        std::vector<reroz::ClockSource> clocksBefore;
        // Outputs that appeared or went, for the host's device callback (when `announce`).
        std::vector<std::unique_ptr<ZelDeviceInfo>> notices;
        std::vector<std::string> reports;
    };
    // The engine's devices matched to the workspace's, the outputs stopped when they changed and
    // configured, the render state and layer table replaced. False without an engine.
    bool Apply(const kx::data::QuorvaneWorkspace& workspace, int64_t a, uint64_t b, bool announce,
               Applied* out);
    // Every layer back on its default screens (after a workspace).
    void ApplyDefaultComposition();
    // The engine's workspace trigger with the handle and value; its answer, or -5 without an
    // engine.
    ZelResult TriggerWorkspace(int64_t handle, uint64_t value);
    // The look's screens on each engine layer, changing over its transition time.
    void ApplyLook(const kx::data::ZelAudienceLook& look, std::vector<std::string>& reports);
    void RebuildLayerTable();
    // The layer count and every layer's screen list, changing over `duration` seconds.
    void PushComposition(double duration);
    // Each screen's first output layout, from the engine time the render lock would stamp.
    void PushScreenLayouts();
    std::map<int32_t, std::vector<reroz::CompositionRecord>> LayerScreens();

    int32_t GetScreenCount();
    int32_t GetStageScreenCount();
    bool GetScreenAt(int32_t index, ZelScreenInfo* out);
    static bool DescribeScreen(const kx::data::QuorvaneScreen& screen, ZelScreenInfo* out);
    // The screen a recording captures: by UUID when given, else by name.
    bool FindRecordingScreen(const ZelUUID* uuid, const std::string& name, ZelUUID* found,
                             std::string* foundName, int32_t* width, int32_t* height);

    void FindClearGroup(kx::data::ClearGroupsDocument_ClearGroup* out, const ZelUUID& group,
                        const std::string& name);
    ZelResult UpdateClearGroups(const uint8_t* data, int32_t length);

    // IScreenSlots
    bool FindScreen(const ZelUUID& screen, const std::string& name, ZelScreenInfo* out) override;
    bool FindScreenInfo(const ZelUUID& screen, const char* name, ZelScreenInfo* out,
                        ZelUUID* found) override;
    bool FindScreenSlot(int32_t kind, const ZelUUID& screen, const std::string& name,
                        int32_t* engineIndex) override;
    int32_t TakeObjectIndex(int32_t engineIndex, bool hasPrevious, bool sameKind,
                            int32_t previousIndex) override;
    int32_t PeekObjectIndex(int32_t engineIndex) override;
    int32_t MapLayerIndex(int32_t kind) override;
    int32_t FindLayerIndex(int32_t kind, const ZelUUID& screen) override;
    bool TakeScreenSlot(int32_t kind, const ZelUUID& screen, int32_t* engineIndex,
                        int32_t* objectIndex) override;
    std::vector<std::pair<int32_t, int32_t>> ResetSlots(const std::function<bool(int32_t)>& which,
                                                        bool stopAfterRun) override;
    bool EnumerateScreenOutputs(
        const ZelUUID& screen,
        const std::function<void(const std::string&, const ZelRect&, double)>& callback) override;
    int32_t ScreenKindsOfOutput(const std::string& renderId) override;
    RenderState Snapshot() override;

private:
    // All under mutex_.
    void RebuildLayerTableLocked(std::vector<std::string>& reports);
    void BuildDefaultLayerStacksLocked();
    // Each of the first audience screens once more, just left of the whole canvas, on the global
    // live-video and media layers. Nothing shows there, but a layer on a screen keeps its live
    // video and media running while no visible screen shows it.
    void AppendOffscreenCopiesLocked(
        std::map<int32_t, std::vector<reroz::CompositionRecord>>& layers);
    void PushCompositionLocked(reroz::ssKXRender& engine, double duration);
    void PushScreenLayoutsLocked(reroz::ssKXRender& engine);
    const RenderScreen* ScreenByUUIDLocked(const ZelUUID& uuid) const;

    RenderEngineContext& context_;
    std::mutex mutex_;
    std::unique_ptr<RenderState> renderState_;
    LayerTable layerTable_;
    // Engine layer -> the screens that show it; replaced by every workspace and look.
    std::map<int32_t, std::vector<reroz::CompositionRecord>> layerScreens_;
    // What the engine last received for each layer.
    std::map<int32_t, std::vector<reroz::CompositionRecord>> pushedComposition_;
    std::string clearGroups_;  // the serialized clear-groups document
};

}  // namespace rendering
