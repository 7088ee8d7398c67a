// The execute operations around the slide, look, stage and clear calls: what the handlers of the
// slide, clear, look and stage layout actions use besides putting their own resources on air.
// Everything here runs on the trigger loop.
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "ProtoUUID.h"
#include "core/engine/IRemoteStage.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "base/runtime/MessagesEqual.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/ActionHandler.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/resources/ControllerResources.h"
#include "core/triggering/resources/SimpleResources.h"
#include "slide.pb.h"
#include "uuid.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace res = triggering::resources;

namespace {

// Carries out the clear, slide build, look, remote stage and capture requests that action handlers
// make while a step executes. Each operation first reaches its target through the engine pointer,
// a resource handle or a weak reference to the renderer or remote stage, and does nothing or
// answers a neutral value when that target is gone. Clears and looks change the engine's slots,
// the renderer and the shared stores together, so the three must be kept in step. Layer flags are
// meant to be read out and written back as a pair around other work. The layer numbers below are
// the ones that callers pass in and that slots and renderer share.
constexpr int32_t kExecSlideLayer = 2;
constexpr int32_t kExecAnnouncementSlideLayer = 4;
constexpr int32_t kExecPropSlideLayer = 5;
constexpr int32_t kExecMessageSlideLayer = 6;
constexpr int32_t kAudienceLookLayer = 12;
constexpr int32_t kExecControllerLayer = 13;
constexpr int32_t kScreenLayer = 14;

using SlideStateProperty =
    zel_data::DataWrapper<std::optional<kx::data::TriggerTransferRenderState_SlideState>>;

// An empty state stays; a state without an active timeline goes; a timeline keeps only itself.
void ResetSlideState(SlideStateProperty& property) {
    // The lambda answers whether it altered the state: false leaves the property as it was, true
    // covers both the full reset and the trimmed timeline.
    property.Update([](std::optional<kx::data::TriggerTransferRenderState_SlideState>& state) {
        if (!state) {
            return false;
        }
        if (!state->timeline_state().active()) {
            state.reset();
            return true;
        }
        // With an active timeline the state object survives without its slide position. For
        // example, cue index 3 in playlist index 1 becomes -1 and -1, with presentation, playlist,
        // cues and auto advance gone, while timeline_state is left untouched.
        state->clear_presentation();
        state->clear_playlist();
        state->clear_current_cue();
        state->clear_next_cue();
        state->clear_auto_advance();
        // Written as -1 instead of cleared, so that the index cannot be taken for position 0.
        state->set_current_cue_index(-1);
        state->set_current_playlist_index(-1);
        return true;
    });
}

// Copies the UUID exactly as it lies in memory, with no reordering of bytes. The assertion stops
// the build if the type ever changes size, since the copy would then truncate it or read past it.
std::array<uint8_t, 16> Bytes(const ZelUUID& uuid) {
    std::array<uint8_t, 16> bytes{};
    static_assert(sizeof(ZelUUID) == 16, "a UUID is 16 bytes");
    std::memcpy(bytes.data(), &uuid, bytes.size());
    return bytes;
}

// Absent and present never agree; two present UUIDs agree when they parse to the same value.
bool SameOptionalUUID(bool hasA, const kx::data::UUID& a, bool hasB, const kx::data::UUID& b) {
    if (hasA != hasB) {
        return false;
    }
    if (!hasA) {
        return true;
    }
    return ParseOptionalUUID(a) == ParseOptionalUUID(b);
}

// Compares what two looks show rather than whether they are the same message, so small differences
// in duration do not count.
bool SameLook(const kx::data::ZelAudienceLook& a, const kx::data::ZelAudienceLook& b) {
    // Durations agree when they differ by less than 0.1: 0.5 and 0.55 match, 0.5 and 0.7 do not.
    // The negated comparison also makes a NaN duration count as different. The size check has to
    // pass before the loop, which indexes both lists with the same i.
    if (a.name() != b.name() ||
        !(std::fabs(a.transition_duration() - b.transition_duration()) < 0.1) ||
        a.screen_looks_size() != b.screen_looks_size()) {
        return false;
    }
    // Screens are compared by position, so the same screens listed in another order make the looks
    // differ.
    for (int i = 0; i < a.screen_looks_size(); ++i) {
        const auto& x = a.screen_looks(i);
        const auto& y = b.screen_looks(i);
        if (ParseOptionalUUID(x.zel_screen_uuid()) != ParseOptionalUUID(y.zel_screen_uuid()) ||
            x.props_layer_enabled() != y.props_layer_enabled() ||
            x.messages_layer_enabled() != y.messages_layer_enabled() ||
            x.announcements_enabled() != y.announcements_enabled() ||
            x.presentation_foreground_enabled() != y.presentation_foreground_enabled() ||
            x.presentation_background_enabled() != y.presentation_background_enabled() ||
            x.live_video_enabled() != y.live_video_enabled() ||
            !SameOptionalUUID(x.has_template_slide_uuid(), x.template_slide_uuid(),
                              y.has_template_slide_uuid(), y.template_slide_uuid()) ||
            !SameOptionalUUID(x.has_mask_uuid(), x.mask_uuid(), y.has_mask_uuid(), y.mask_uuid())) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace detail {
// After a layer clear: the presentation layer's next-slide view and slide state, or the
// announcement layer's slide state.
void ResetClearedLayerState(TriggerEngine* engine, int32_t layer) {
    auto& store = zel_data::GetRenderStateStore();
    // Clearing this single layer lowers the next-slide-cleared mark, whereas ClearAllLayers raises
    // it. Layers other than 2 and 4 have no slide state here and pass through unchanged.
    if (layer == kExecSlideLayer) {
        engine->Stage().SetNextSlideCleared(false);
        ResetSlideState(store.PresentationSlideState());
    } else if (layer == kExecAnnouncementSlideLayer) {
        ResetSlideState(store.AnnouncementSlideState());
    }
}
}  // namespace detail

// A keep value that names no layer, such as -1, clears everything. With keep 2, the presentation
// layer and its slide state stay, while the announcement state, layer 14, messages and props go.
void ActionExecuteContext::ClearAllLayers(int32_t keep) {
    if (!engine) {
        return;
    }
    // Locked once, so the same renderer stays alive for both of its clears below. The slots are
    // cleared even when this is null.
    auto live = renderer.lock();
    engine->Slots().ClearLayersExcept(keep);
    if (live) {
        live->ClearLayersExcept(keep);
    }
    // Layer 14 lies outside the range the general clear covers, so it needs its own clear in both
    // the slots and the renderer.
    if (keep != kScreenLayer) {
        engine->Slots().ClearLayer(kScreenLayer);
        if (live) {
            live->ClearLayer(kScreenLayer);
        }
    }
    // Messages and props are removed by resource type, not by layer number: props, for one, sit on
    // layer 13, which timers use too. Here keep names them through their slide layers, 6 and 5.
    if (keep != kExecMessageSlideLayer) {
        engine->Slots().ClearControllerResources(res::kResourceMessage);
    }
    if (keep != kExecPropSlideLayer) {
        engine->Slots().ClearControllerResources(res::kResourceProp);
    }
    auto& store = zel_data::GetRenderStateStore();
    if (keep != kExecSlideLayer) {
        ResetSlideState(store.PresentationSlideState());
    }
    if (keep != kExecAnnouncementSlideLayer) {
        ResetSlideState(store.AnnouncementSlideState());
    }
    // Runs whatever keep is, so the stage's next slide is marked cleared even when the
    // presentation layer stays.
    engine->Stage().SetNextSlideCleared(true);
}

void ActionExecuteContext::ClearStageNextSlide() {
    if (engine) {
        engine->Stage().SetNextSlideCleared(true);
    }
}

void ActionExecuteContext::StopTimedPlayback(int32_t destination) {
    if (engine) {
        engine->Services().PauseSequencesForDestination(destination);
    }
}

void ActionExecuteContext::SetSlidesOnStageOnly(bool on) {
    if (engine) {
        engine->SetSlidesOnStageOnly(on);
    }
}

// A result of 0 can mean build 0, a handle that does not resolve, or a slide that has no render
// slide yet; callers cannot tell these apart.
int32_t ActionExecuteContext::GetSlideBuildIndex(SlideHandle handle) {
    auto slide = FindResourceByHandle(engine, handle);
    auto render = slide ? slide->GetRenderSlide() : nullptr;
    return render ? render->GetCurrentBuildIndex() : 0;
}

int32_t ActionExecuteContext::GetSlideBuildCount(SlideHandle handle) {
    auto slide = FindResourceByHandle(engine, handle);
    auto render = slide ? slide->GetRenderSlide() : nullptr;
    return render ? render->GetBuildCount() : 0;
}

// Writes straight to the render slide, unlike GoToSlideBuild, which goes through the resource.
bool ActionExecuteContext::SetSlideBuildCount(SlideHandle handle, int32_t count) {
    auto slide = FindResourceByHandle(engine, handle);
    auto render = slide ? slide->GetRenderSlide() : nullptr;
    if (!render) {
        return false;
    }
    render->SetBuildCount(count);
    return true;
}

// When the slide or its render slide is missing, *reached is left unwritten, so read it only after
// a true result.
bool ActionExecuteContext::GoToSlideBuild(SlideHandle handle, int32_t build, int32_t* reached) {
    auto slide = FindResourceByHandle(engine, handle);
    if (!slide || !slide->GetRenderSlide()) {
        return false;
    }
    // Through the resource: it keeps the build index, and a secondary slide follows its primary.
    return slide->GoToBuild(build, reached, renderer);
}

void ActionExecuteContext::SetChordChartSlide(SlideHandle handle) {
    if (engine) {
        engine->Stage().SetChordChartSlide(handle.key);
    }
}

bool ActionExecuteContext::IsSlideShowing(int32_t layer, SlideHandle handle) {
    auto slide = FindResourceByHandle(engine, handle);
    if (!slide) {
        return false;
    }
    // The slot is found by the slide's item UUID, then the documents are compared, so a different
    // resource with equal content still counts as showing. The type check must come before the
    // cast below, because the lookup can return other kinds of resource.
    auto active = engine->FindResource(layer, slide->GetInfo().itemUUID, nullptr);
    if (!active || active->Type() != res::kResourceSlide) {
        return false;
    }
    const auto& showing = static_cast<const res::SlideResource&>(*active);
    return zel_data::MessagesEqual(showing.Document(), slide->Document());
}

void ActionExecuteContext::TriggerAudienceLook(AudienceLookHandle handle) {
    auto look = FindResourceByHandle(engine, handle);
    if (!look) {
        return;
    }
    // Only the renderer call depends on a live renderer. A look resource without look data is
    // still activated and marked, but reaches neither the renderer nor the workspace store.
    if (auto live = renderer.lock(); live && look->Look()) {
        live->ApplyAudienceLook(*look->Look());
    }
    engine->ActivateResource(look);
    look->MarkAlternateApplied();
    if (look->Look()) {
        zel_data::GetWorkspaceStore().LiveAudienceLook().Set(*look->Look());
    }
}

// Answers true whenever something is missing to compare, so that a caller in doubt applies the
// look again.
bool ActionExecuteContext::IsAudienceLookChanged(AudienceLookHandle handle) {
    auto look = FindResourceByHandle(engine, handle);
    if (!look || !look->Look()) {
        return true;
    }
    auto active = engine->FindResource(kAudienceLookLayer, ZelUUID{}, nullptr);
    if (!active || active->Type() != res::kResourceAudienceLook) {
        return true;
    }
    const auto* showing = static_cast<const res::AudienceLookResource&>(*active).Look();
    return !showing || !SameLook(*look->Look(), *showing);
}

void ActionExecuteContext::SendRemoteStageSlideData(RemoteStageDataHandle handle) {
    auto stage = remoteStage.lock();
    auto data = FindResourceByHandle(engine, handle);
    if (!stage || !data) {
        return;
    }
    auto& texts = data->texts;
    // The texts are moved out of the resource, so they can be sent only once; a second call with
    // the same handle would send empty texts. The early return above comes first, so a missing
    // stage leaves them intact.
    std::array<std::string, 3> current{std::move(texts.slide[0]), std::move(texts.slide[1]),
                                       std::move(texts.slide[2])};
    std::array<std::string, 3> next{std::move(texts.next[0]), std::move(texts.next[1]),
                                    std::move(texts.next[2])};
    // A moved-from string holds an unspecified value, so clearing makes it reliably empty.
    for (auto& text : texts.slide) {
        text.clear();
    }
    for (auto& text : texts.next) {
        text.clear();
    }
    // The slide resource's own UUID goes along, so that a stage display sees every change of the
    // slide on air, also to a slide with the same text.
    stage->UpdateSlides(Bytes(data->UUID()), std::move(current), Bytes(texts.nextSlide),
                        std::move(next));
}

// Sends no new texts: it clears both slides on the stage displays, while the next method clears
// just the current one.
void ActionExecuteContext::RefreshRemoteStageSlides() {
    if (auto stage = remoteStage.lock()) {
        stage->ClearSlides();
    }
}

void ActionExecuteContext::RefreshRemoteStageCurrentSlide() {
    if (auto stage = remoteStage.lock()) {
        stage->ClearCurrentSlide();
    }
}

void ActionExecuteContext::UpdateRemoteStageChordChart() {
    if (auto stage = remoteStage.lock()) {
        stage->UpdateChordChart();
    }
}

bool ActionExecuteContext::IsCaptureActive() {
    return engine && engine->IsRecording();
}

// Records the auto-advance flag of layers 0 to 16. Without an engine all flags come back false.
ActionExecuteContext::LayerFlags ActionExecuteContext::SnapshotLayerFlags() {
    LayerFlags flags{};
    if (engine) {
        for (int32_t layer = 0; layer < kLayerFlagCount; ++layer) {
            flags[static_cast<size_t>(layer)] = engine->Slots().AutoAdvance(layer);
        }
    }
    return flags;
}

void ActionExecuteContext::RestoreLayerFlags(const LayerFlags& flags) {
    if (!engine) {
        return;
    }
    // Writes every layer, false flags included, so changes made since the snapshot are
    // overwritten. The flags are set in the name of this step's operation, or of none when the
    // step or its owner is gone.
    for (int32_t layer = 0; layer < kLayerFlagCount; ++layer) {
        engine->Slots().SetAutoAdvance(flags[static_cast<size_t>(layer)], layer,
                                       step ? step->owner.lock() : nullptr);
    }
}

void ActionExecuteContext::SetActivationLayerHandling(bool on) {
    if (engine) {
        engine->Slots().SetSlideChangeCancelsAutoAdvance(on);
    }
}

// False means either that the renderer is gone or that it refused the workspace.
bool ActionExecuteContext::ApplyWorkspace(const kx::data::QuorvaneWorkspace& workspace) {
    auto live = renderer.lock();
    return live && live->ApplyWorkspace(workspace);
}

void ActionExecuteContext::EnableScreenIdentification() {
    if (auto live = renderer.lock()) {
        live->SetScreenIdentification(true);
    }
}

void ActionExecuteContext::DisableScreenIdentification() {
    if (auto live = renderer.lock()) {
        live->SetScreenIdentification(false);
    }
}

rendering::VideoInputFormat ActionExecuteContext::GetVideoInputFormat(int32_t index) {
    auto live = renderer.lock();
    return live ? live->GetVideoInputFormat(index) : rendering::VideoInputFormat{};
}

// Without an engine no capture starts and the caller gets this fixed negative number; otherwise
// the service's own result is passed through.
int32_t ActionExecuteContext::StartCapture(const kx::data::RecordRequest& request) {
    return engine ? engine->Services().StartCapture(request) : -1000000000;
}

void ActionExecuteContext::StopCapture() {
    if (engine) {
        engine->Services().StopCapture();
    }
}

void ActionExecuteContext::SetRemoteStageLayouts(const kx::data::Stage_Document& layouts) {
    if (auto stage = remoteStage.lock()) {
        stage->UpdateStageLayouts(layouts);
    }
}

void ActionExecuteContext::UpdateRemoteStageScreenAssignments(
    const std::vector<IRemoteStage::ScreenAssignment>& assignments) {
    if (auto stage = remoteStage.lock()) {
        stage->UpdateScreenAssignments(assignments);
    }
}

// Follows the prop on layer 13 to its slide and then to that slide's transition.
std::string ActionPrerollContext::GetActivePropTransitionName(const ZelUUID& propIdentity) {
    if (!engine) {
        return "default";
    }
    auto prop = engine->FindResource(kExecControllerLayer, propIdentity, nullptr);
    if (!prop || prop->Type() != res::kResourceProp) {
        return "default";
    }
    // The prop keeps only the key of its slide, so the key is wrapped in a handle and looked up
    // again; the slide may no longer resolve even though the prop does.
    auto slide = FindResourceByHandle(
        engine, SlideHandle{static_cast<const res::PropResource&>(*prop).SlideHandle()});
    if (!slide || !slide->transition) {
        return "default";
    }
    return slide->transition->name;
}

}  // namespace zel
