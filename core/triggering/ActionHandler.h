#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/IRemoteStage.h"
#include "core/rendering/IRenderer.h"
#include "core/triggering/ResourceFactory.h"
#include "zelcore/zelcore.h"

namespace kx::data {
class QuorvaneWorkspace;
class Effect;
class RecordRequest;
class Stage_Document;
class TestPatternState;
class Timer_Configuration;
class TestPatternRenderSettings;
class Action;
class Cue;
class TriggerCue;
class TriggerOptions;
}  // namespace kx::data

namespace rendering {
class IRenderFactory;
class IRenderer;
struct RenderTransition;
}  // namespace rendering

namespace zel::triggering {
class IClientChannel;
namespace resources {
class TriggerableResource;
}
}  // namespace zel::triggering

namespace zel {

class IRemoteStage;
class TriggerEngine;
struct TriggerStep;
struct TriggerOperation;

// What every phase context starts with: the engine, the step and the render factory.
struct ActionContextBase {
    TriggerEngine* engine = nullptr;
    std::shared_ptr<TriggerStep> step;
    std::weak_ptr<rendering::IRenderFactory> renderFactory;

    // Files a resource the handler made into its step: state 0 is reported to the host and the
    // resource waits pending on its layer slot. False when the resource is null or the step gone.
    bool AddResource(const std::shared_ptr<triggering::resources::TriggerableResource>& resource);
    // The key a new resource of this step gets.
    uint64_t NextResourceKeyBits() const;
};

// What the engine's own operations (test pattern, clear, logo, slides on stage only, display
// settings) hand the handler of their step instead of an action.
struct BuiltInStepData {
    int32_t layer = -1;
    bool allLayers = false;
    ZelUUID slot{};
    int32_t destination = 0;
    int32_t keptLayer = -1;
    bool flag = false;
    std::shared_ptr<kx::data::QuorvaneWorkspace> workspace;
    std::shared_ptr<kx::data::TestPatternState> testPattern;
};

struct ActionCreateContext : ActionContextBase {
    const kx::data::Cue* cue = nullptr;
    const kx::data::Action* action = nullptr;
    const kx::data::TriggerOptions* options = nullptr;
    std::shared_ptr<kx::data::TriggerCue> triggerCue;
    // Later actions of the same merging type (slides, macros) folded into this one.
    const std::vector<const kx::data::Action*>* mergedActions = nullptr;
    triggering::IClientChannel* channel = nullptr;
    const BuiltInStepData* builtIn = nullptr;
};

// A job of a step: `work` runs on a worker thread and touches only what it captured; its result
// goes to `then` on the loop, and only while the operation is still in the state it had when the
// job was queued. The step's phase ends when its last job has come back.
struct ActionJobContext : ActionContextBase {
    bool QueueJob(std::function<bool()> work, std::function<void(bool)> then = {});
};

struct ActionResolveContext : ActionJobContext {
    triggering::IClientChannel* channel = nullptr;
    // Adds actions to the step's operation (handlers that expand into further actions).
    void AddActions(const std::vector<const kx::data::Action*>& actions);
};

// Preroll requests: each resolves what it needs on the loop, then queues one job of the step
// (the step stays Prerolling until its jobs are back; a failed job fails it). A handle that does
// not resolve queues nothing.
struct ActionPrerollContext : ActionJobContext {
    using Prerolled = std::function<void(ActionPrerollContext*)>;
    using SecondaryCreated = std::function<void(ActionPrerollContext*, SlideHandle)>;

    ResourceFactory Factory() const { return ResourceFactory(engine, step, renderFactory); }

    // The job holds the media weakly: a media released before the work runs fails the step.
    void PrerollMedia(MediaHandle media, double startPosition);
    // Prerolls with the slide now active on the same slot (if any); `onPrerolled` runs on the
    // loop after the slide updated itself.
    void PrerollSlide(SlideHandle slide, Prerolled onPrerolled = {});
    // Makes a secondary slide of `primary` (layer 4 for destination 1, else 2) once the job is
    // back, copies the primary's transition, prerolls it on the loop and hands its handle on.
    void PrerollSecondarySlide(SlideHandle primary, int32_t destination, const ZelUUID& screen,
                               SecondaryCreated onCreated);
    void PrerollTestPattern(TestPatternHandle pattern);
    // Transfer kind 4; the answer is released unread and never fails the step.
    void RequestEffectiveTransition(int32_t layer);
    // Adds a remote stage data resource for a presentation slide (layer 2) and asks the host for
    // its texts (transfer kind 9); -1 for any other slide.
    RemoteStageDataHandle RequestRemoteStageSlideData(SlideHandle slide);

    // Takes the timer on air on layer 13 (by UUID, else name) off, if there is one.
    void DeactivateTimer(const ZelUUID& timerUUID, const std::string& timerName);
    // The transition name of the prop showing for that identity; "default" for every miss.
    std::string GetActivePropTransitionName(const ZelUUID& propIdentity);
};

// What a handler's OnExecute puts its resources on air with. Renderer calls are skipped when the
// renderer is gone; the engine's bookkeeping still happens.
struct ActionExecuteContext {
    TriggerEngine* engine = nullptr;
    std::shared_ptr<TriggerStep> step;
    std::weak_ptr<rendering::IRenderer> renderer;

    // Puts a pending resource of the step on its layer slot.
    void ActivateResource(const std::shared_ptr<triggering::resources::TriggerableResource>& r);

    // Hands the media to the renderer (with the foreground-media rules for the audio and slide
    // layers) and activates it; with a render time in the future, once it has started.
    void TriggerMedia(MediaHandle media, const rendering::RenderTransition* transition,
                      bool autoStart);
    void TriggerSlide(SlideHandle slide, const rendering::RenderTransition* transition,
                      const float* backgroundColor, bool suppressBackground, int32_t buildIndex,
                      bool clearPairedForegroundMedia);
    // Props are unique per identity on layer 13; with `singleProp` the other props of the group
    // leave. A prop already showing takes over the new one's countdown instead.
    void TriggerProp(PropHandle prop, const rendering::RenderTransition* transition,
                     bool singleProp);
    void TriggerMessage(MessageHandle message, const rendering::RenderTransition* transition);
    // Runs a timer action: on the timer of `timer` when `byHandle` (a timer of this operation,
    // activated here), else on the timer already on air on layer 13 (by UUID, else name).
    void ApplyTimerAction(TimerHandle timer, const ZelUUID& timerUUID, bool byHandle,
                          const kx::data::Timer_Configuration* configuration, int32_t action,
                          float increment, const std::string& timerName);
    void TriggerTestPattern(TestPatternHandle pattern);
    void UpdateTestPatternSettings(TestPatternHandle pattern,
                                   const kx::data::TestPatternRenderSettings& settings);
    void ClearSlot(int32_t layer, const ZelUUID& slot, bool alsoCancelPending);
    // Also resumes an audio layer a cleared media paused, and resets the presentation (2) or
    // announcement (4) slide state of the render-state store.
    void ClearLayer(int32_t layer);
    // Layers 0..8 except `keep`, then 14, messages and props unless `keep` names them (14, 6, 5).
    void ClearAllLayers(int32_t keep);
    void ClearStageNextSlide();
    // Pauses the playing timelines of a content destination (0 presentation, 1 announcements)
    // that run on their own clock; nothing without the timed playback engine.
    void StopTimedPlayback(int32_t destination);
    void SetSlidesOnStageOnly(bool on);

    // Slide builds; 0 (false) when the slide does not resolve.
    int32_t GetSlideBuildIndex(SlideHandle slide);
    int32_t GetSlideBuildCount(SlideHandle slide);
    bool SetSlideBuildCount(SlideHandle slide, int32_t count);
    bool GoToSlideBuild(SlideHandle slide, int32_t build, int32_t* reached);
    void SetChordChartSlide(SlideHandle slide);
    // A slide of the same slot with equal slide data is showing on `layer`.
    bool IsSlideShowing(int32_t layer, SlideHandle slide);

    void TriggerAudienceLook(AudienceLookHandle look);
    // False only when both looks exist and agree on what the outputs show.
    bool IsAudienceLookChanged(AudienceLookHandle look);

    // Stage displays; nothing when the service is gone.
    void SendRemoteStageSlideData(RemoteStageDataHandle data);
    void RefreshRemoteStageSlides();
    void RefreshRemoteStageCurrentSlide();
    void UpdateRemoteStageChordChart();

    bool IsCaptureActive();

    // ---- media continuation, forwarded clears, layer flags, screens, capture ----
    // As above, with the media's effects: unless `forceRetrigger`, a media that the one already on
    // air in its layer accepts as itself continues (its effects updated, applied only when they
    // differ) and the existing resource is handed over to this step's operation.
    void TriggerMedia(MediaHandle media, const rendering::RenderTransition* transition,
                      const std::vector<const kx::data::Effect*>& effects, bool autoStart,
                      bool forceRetrigger);
    // With `forwardToLinkedMachines`, a clear of what a linked group triggered goes to that group.
    void ClearSlot(int32_t layer, const ZelUUID& slot, bool alsoCancelPending,
                   bool forwardToLinkedMachines);
    static constexpr int32_t kLayerFlagCount = 17;
    using LayerFlags = std::array<bool, kLayerFlagCount>;
    LayerFlags SnapshotLayerFlags();
    void RestoreLayerFlags(const LayerFlags& flags);
    // Whether preparing a trigger for a layer stops the completion events of what is on it.
    void SetActivationLayerHandling(bool on);
    bool ApplyWorkspace(const kx::data::QuorvaneWorkspace& workspace);
    void EnableScreenIdentification();
    void DisableScreenIdentification();
    rendering::VideoInputFormat GetVideoInputFormat(int32_t index);
    int32_t StartCapture(const kx::data::RecordRequest& request);
    void StopCapture();
    void SetRemoteStageLayouts(const kx::data::Stage_Document& layouts);
    void UpdateRemoteStageScreenAssignments(
        const std::vector<IRemoteStage::ScreenAssignment>& assignments);
    // ---- end ----

    std::weak_ptr<IRemoteStage> remoteStage;
};

// The base of every action handler. The engine calls only the four public entry points, always on
// the trigger loop and in the order create, resolve, preroll, execute.
class ActionHandler {
public:
    virtual ~ActionHandler() = default;

    bool Create(ActionCreateContext* context);
    void Resolve(ActionResolveContext* context);
    void Preroll(ActionPrerollContext* context);
    void Execute(ActionExecuteContext* context);

    // Lower runs first when an operation executes: clears 0, looks 1, layouts/timers 2, media 3,
    // slides/messages 4, everything else 5.
    virtual int32_t GetExecutionOrder() const { return 5; }
    // Takes over prepared state from the handler whose pending resource this step replaces.
    virtual void AdoptStateFrom(ActionHandler* /*previous*/) {}

    // Transition of a media or slide handler, read by the completion targets and the timed
    // builds; none by default.
    virtual bool HasTransition() const { return false; }
    virtual double GetTransitionDuration() const { return 0.0; }
    // The whole transition (effect, variables, duration); null when the handler has none.
    virtual const rendering::RenderTransition* GetTransition() const { return nullptr; }
    // Slide handlers: moves the step's slide to *build (the handler may change it); true on
    // success. Called on the loop under the render lock.
    virtual bool GoToBuild(ActionExecuteContext* /*context*/, int32_t* /*build*/) { return false; }

    // Clear groups: when the group clears `layer`, it takes that layer out of its own set and
    // answers true (a paired bin-playlist operation clears it instead).
    virtual bool LeaveLayerToPairedOperation(int32_t /*layer*/) { return false; }

    bool IgnoreAnalytics() const { return ignoreAnalytics_; }

protected:
    // False refuses the action: the step is failed from the start.
    virtual bool OnCreate(ActionCreateContext*) { return true; }
    virtual void OnResolve(ActionResolveContext*) {}
    virtual void OnPreroll(ActionPrerollContext*) {}
    virtual void OnExecute(ActionExecuteContext*) {}

private:
    bool ignoreAnalytics_ = false;
};

// The handler for action types without one: refuses creation with a warning.
class UnknownActionHandler final : public ActionHandler {
protected:
    bool OnCreate(ActionCreateContext* context) override;
};

// Which handler an action type gets. The engine's table starts empty, so every type gets the
// UnknownActionHandler; each action handler registers its types here.
class ActionHandlerTable {
public:
    // The handler key of the built-in test-pattern step. It has no action type of its own and
    // lies outside the action types, so no action in a document can reach its handler.
    static constexpr int32_t kTestPatternHandler = -1;

    using Factory = std::function<std::unique_ptr<ActionHandler>()>;

    // An action type, or kTestPatternHandler for the engine's own test-pattern step.
    void Register(int32_t actionType, Factory factory);
    // The handler of an action's type: null for the bin-playlist types (20, 21), which make no
    // step; the unknown handler for types without a factory and for every key that is not an
    // action type.
    std::unique_ptr<ActionHandler> Make(int32_t actionType) const;
    // The handler of one of the engine's own steps: the built-in keys first, then as Make.
    std::unique_ptr<ActionHandler> MakeBuiltIn(int32_t handlerKey) const;
    bool Has(int32_t actionType) const;

private:
    static constexpr int32_t kMaxType = 64;
    Factory factories_[kMaxType];
    Factory testPattern_;
};

}  // namespace zel
