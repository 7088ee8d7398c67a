#pragma once

// Fakes and builders for the trigger engine's tests and benchmarks: a recording host with
// scripted TriggerTransfer answers, a render layer that records what it is asked, scriptable render
// media and slides, a configurable action handler and resource, and an engine on a real event loop
// whose ticks are driven by hand against a manual clock.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/IRemoteStage.h"
#include "core/rendering/IClientImage.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderAccess.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "core/rendering/ITestPattern.h"
#include "base/runtime/Clock.h"
#include "base/runtime/EventLoop.h"
#include "core/triggering/ActionHandler.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/links/INetworkTriggerController.h"
#include "core/triggering/resources/TriggerableResource.h"

namespace kx::data {
class Action;
class Cue;
}  // namespace kx::data

namespace zel::testing {

// One report the host received, in a form tests compare easily.
struct HostEvent {
    enum Kind { Operation, Resource, Transfer, Transport, Error } kind = Operation;
    uint64_t handle = 0;  // operation reports; the owner's handle for resource reports
    int32_t code = 0;     // operation code, resource state or transfer kind
    int32_t layer = 0;    // resource reports
    ZelUUID uuid{};       // resource reports
    ZelResourceStateDetail detail{};
    bool hasDetail = false;
    uint64_t takenOverBy = 0;  // a timer taken over (detail kind 1): the handle of the taker
    std::string text;          // errors
};

// Thread-safe: reports arrive on the loop, its workers and any other thread.
class RecordingTriggerHost final : public triggering::ITriggerHost {
public:
    void OperationStateChanged(const ZelClientContext& operation, int32_t code) override;
    void ResourceStateChanged(const ZelResourceInfo& resource, int32_t state,
                              const ZelResourceStateDetail* detail) override;
    void TriggerTransfer(const ZelClientContext& context,
                         ZelTriggerTransferRequest* request) override;
    void TransportStatusChanged(const ZelResourceInfo& resource,
                                const ZelTransportStatus* status) override;
    void SendError(const std::string& text) override;
    void SendDataResponse(const kx::data::SendDataResponse& response) override;

    // The next kind-8 request is answered with this cue (malloc'd copies, freed by the engine).
    void AnswerNextCue(const kx::data::Cue& cue, uint64_t clientData = 0);
    // The next playlist-cue request (transfer kind 14) is answered with this cue; without one
    // queued the host answers nothing.
    void AnswerNextPlaylistCue(const kx::data::Cue& cue, uint64_t clientData = 0);
    bool TakePlaylistCue(kx::data::Cue* cue, uint64_t* clientData);
    // Every NotifyTrigger (transfer kind 19) is answered with this client context (0: unchanged).
    std::atomic<uint64_t> clientContextAnswer{0};
    // Names of the actions sent with transfer kind 16, in order.
    void NoteSentAction(const std::string& name);
    std::vector<std::string> SentActions();

    std::vector<HostEvent> Events();
    // Operation codes reported for one handle, in order.
    std::vector<int32_t> Codes(uint64_t handle);
    // "op <handle> <code>" and "res <layer> <state>" lines, in order.
    std::vector<std::string> Lines();
    std::vector<std::string> Errors();
    // The unasked messages (timer states), serialized, in order.
    std::vector<std::string> DataResponses();
    size_t TransferCount(int32_t kind);
    void Clear();

private:
    std::mutex mutex_;
    std::vector<HostEvent> events_;
    std::vector<std::string> dataResponses_;
    std::deque<std::string> cueAnswers_;
    std::deque<uint64_t> cueClientData_;
    std::deque<std::pair<std::string, uint64_t>> playlistCues_;
    std::vector<std::string> sentActions_;
};

// A render media whose clock and end the test moves.
class FakeMedia final : public rendering::IMedia {
public:
    FakeMedia(int32_t layer, double duration, bool transportable)
        : layer_(layer), duration_(duration), transportable_(transportable) {}

    int32_t GetLayer() const override { return layer_; }
    const ZelUUID& GetUUID() const override { return uuid_; }
    bool HasFinished() const override { return finished_.load(); }
    bool IsTransportable() const override { return transportable_; }
    double GetDuration() const override { return duration_; }
    bool IsLooping() const override { return looping; }
    bool RepeatsPlayback() const override { return false; }
    // The record the bridge's media writes, from the position the test set.
    void CopyProperties(ZelTransportStatus* out) const override;
    rendering::MediaPlaybackStatus GetPlaybackStatus() const override;
    void StopPlaybackLoop() override {}
    bool Preroll(rendering::IURLResolver*, double) override {
        ++prerolls;
        return true;
    }
    bool IsTriggered() const override { return true; }
    int32_t GetVideoInputIndex() const override { return -1; }
    void Detach() override {}

    // Continuation: a video whose preroll properties are `props`; it accepts a retrigger when
    // `acceptsRetrigger` and records the effect updates it gets.
    bool IsMediaVideo() const override { return video; }
    int32_t GetPlaybackBehavior() const override { return playbackBehavior; }
    bool HasEqualPrerollProperties(const rendering::IMedia& other) const override;
    bool HasSameTriggerProperties(const rendering::IMedia&, bool ignoreEnd) const override {
        lastIgnoreEnd = ignoreEnd;
        return acceptsRetrigger;
    }
    std::vector<const kx::data::Effect*> GetEffects() const override { return effects; }
    void UpdateEffects(const std::vector<const kx::data::Effect*>& list, double,
                       bool apply) override {
        effects = list;
        effectUpdates.push_back(apply);
    }
    bool looping = false;
    bool video = false;
    int32_t playbackBehavior = 0;
    std::string props;
    bool acceptsRetrigger = false;
    mutable bool lastIgnoreEnd = false;
    std::vector<const kx::data::Effect*> effects;
    std::vector<bool> effectUpdates;
    void SetPosition(double seconds);  // also marks the position as reported
    void Finish() { finished_.store(true); }

    ZelUUID uuid_{};
    std::atomic<int> prerolls{0};

private:
    int32_t layer_;
    double duration_;
    bool transportable_;
    std::atomic<bool> finished_{false};
    mutable std::mutex mutex_;
    double position_ = 0.0;
    bool reporting_ = false;
};

// A render slide with builds.
class FakeSlide final : public rendering::ISlide {
public:
    FakeSlide(int32_t layer, int32_t builds, double buildDuration, const ZelUUID& uuid = {})
        : layer_(layer), builds_(builds), buildDuration_(buildDuration) {
        uuid_ = uuid;
    }

    int32_t GetLayer() const override { return layer_; }
    const ZelUUID& GetUUID() const override { return uuid_; }
    const std::string& GetSourceName() const override { return name_; }
    void GetSize(float* w, float* h) const override {
        *w = 1920;
        *h = 1080;
    }
    bool Preroll(rendering::IURLResolver*) override { return prerollResult; }
    std::shared_ptr<rendering::ISlideElement> FindElement(const ZelUUID& uuid) override {
        for (const auto& element : elements) {
            if (element->GetUUID() == uuid) {
                return element;
            }
        }
        return nullptr;
    }
    void Refresh() override { ++refreshes; }
    void SetSkipElementPreroll(bool skip) override { skipElementPreroll = skip; }
    // The render elements FindElement answers with.
    std::vector<std::shared_ptr<rendering::ISlideElement>> elements;
    bool prerollResult = true;
    std::atomic<int> refreshes{0};
    bool skipElementPreroll = false;
    bool HasBuilds() const override { return builds_ > 0; }
    int32_t GetCurrentBuildIndex() const override { return current_; }
    int32_t GetBuildCount() const override { return builds_; }
    void SetBuildCount(int32_t count) override { builds_ = count; }
    void OffsetTimedBuilds(double seconds) override { offset_ += seconds; }
    double GetBuildDuration(int32_t build) const override {
        return (build >= 0 && build < builds_) ? buildDuration_ : 0.0;
    }
    bool UsesVideoInput(int32_t) const override { return false; }

    ZelUUID uuid_{};
    std::string name_ = "slide";
    int32_t current_ = 0;
    double offset_ = 0.0;

private:
    int32_t layer_;
    int32_t builds_;
    double buildDuration_;
};

// Records what the engine asks of the render side. Thread-safe.
class FakeRenderLayer final : public rendering::IRenderFactory,
                              public rendering::IRenderAccess,
                              public rendering::IRenderer {
public:
    // IRenderFactory
    std::unique_ptr<rendering::IClientImage> CreateClientImage(int32_t, int32_t, int32_t,
                                                               const ZelUUID&) override {
        return nullptr;
    }
    std::unique_ptr<rendering::IMedia> CreateMedia(const kx::data::Media&, uint32_t layer,
                                                   bool) override;
    std::shared_ptr<rendering::ISlide> CreateSlide(const kx::data::Slide&, uint32_t layer,
                                                   const ZelUUID&, const std::string&) override;
    std::shared_ptr<rendering::ISlide> CreateSecondarySlide(
        const std::shared_ptr<rendering::ISlide>&, uint32_t layer, const ZelUUID&,
        const std::string&) override;
    std::unique_ptr<rendering::ITestPattern> CreateTestPattern(
        const ZelUUID&, const kx::data::TestPatternRenderSettings&) override {
        return nullptr;
    }
    int32_t GetScreenCount() override { return 1; }
    int32_t GetStageScreenCount() override { return 0; }
    bool GetScreenAt(int32_t, rendering::ZelScreenInfo*) override { return false; }
    bool FindScreen(const ZelUUID&, const std::string&, rendering::ZelScreenInfo*) override {
        return false;
    }
    bool DescribeScreen(const kx::data::QuorvaneScreen&, rendering::ZelScreenInfo*) override {
        return false;
    }
    void FindClearGroup(kx::data::ClearGroupsDocument_ClearGroup*, const ZelUUID&,
                        const std::string&) override {}
    // Recording starts (answering `recordResult`) and stops as asked; each is noted.
    int32_t StartOutputRecording(const kx::data::RecordRequest& request, int32_t*,
                                 rendering::IURLResolver*, const StartStopCallable&) override {
        Note("start-recording");
        NoteRecordRequest(request);
        if (recordResult.load() == 0) {
            recording.store(true);
        }
        return recordResult.load();
    }
    void StopOutputRecording(const StartStopCallable&) override {
        Note("stop-recording");
        recording.store(false);
    }
    bool IsRecording() override { return recording.load(); }
    std::atomic<bool> recording{false};
    std::atomic<int32_t> recordResult{0};
    // The last request a recording started with, serialized.
    std::string LastRecordRequest();
    double GetEngineTime() override { return 0.0; }
    // IRenderAccess
    void LockRender(double renderTime) override;
    void UnlockRender() override;
    // IRenderer
    void SetScreenIdentification(bool) override {}
    void SetOutputVideoDelay(std::string_view, int32_t) override {}
    void BeginTriggerGroup() override { Note("begin-group"); }
    void EndTriggerGroup() override { Note("end-group"); }
    bool ApplyWorkspace(const kx::data::QuorvaneWorkspace&) override { return true; }
    void ApplyAudienceLook(const kx::data::ZelAudienceLook&) override {}
    bool TriggerClientImage(rendering::IClientImage&, rendering::IClientImage*) override {
        return true;
    }
    bool TriggerMedia(const std::shared_ptr<rendering::IMedia>&, const rendering::RenderTransition*,
                      const std::vector<const kx::data::Effect*>&, rendering::IMedia*, bool,
                      double) override {
        Note("trigger-media");
        return true;
    }
    bool TriggerSlide(const std::shared_ptr<rendering::ISlide>&, const rendering::RenderTransition*,
                      rendering::ISlide*, const float*, bool) override {
        Note("trigger-slide");
        return true;
    }
    bool TriggerSlideToScreen(const std::shared_ptr<rendering::ISlide>&,
                              rendering::ISlide*) override {
        return true;
    }
    bool TriggerTestPattern(rendering::ITestPattern&, rendering::ITestPattern*) override {
        return true;
    }
    bool GoToSlideBuild(rendering::ISlide* slide, int32_t build, int32_t* reached) override;
    void ReleaseMedia(rendering::IMedia*) override { Note("release-media"); }
    void ClearMedia(rendering::IMedia*) override { Note("clear-media"); }
    void ClearSlide(rendering::ISlide*, const rendering::RenderTransition*) override {
        Note("clear-slide");
    }
    void ClearTestPattern(rendering::ITestPattern*) override {}
    void ClearClientImage(rendering::IClientImage*) override {}
    void ClearLayer(int32_t layer) override { Note("clear-layer " + std::to_string(layer)); }
    void ClearLayersExcept(int32_t keep) override { Note("clear-except " + std::to_string(keep)); }
    void ControlAction(int32_t layer, const kx::data::ControlTransport& control) override;
    void SetMediaForegroundAudioMode(rendering::IMedia*, int32_t) override {}

    std::vector<std::string> Calls();
    // The render times of the render locks taken, in order.
    std::vector<double> LockTimes();
    int32_t LockDepth() const { return lockDepth_.load(); }
    // Runs on every media the factory makes (set before building operations).
    std::function<void(FakeMedia&)> setupMedia;
    // Runs on every slide the factory makes, with its document (set before building operations).
    std::function<void(FakeSlide&, const kx::data::Slide&)> setupSlide;
    // Every media the factory made, in order.
    std::vector<FakeMedia*> madeMedia;
    int32_t MaxLockDepth() const { return maxLockDepth_.load(); }

private:
    void Note(const std::string& call);
    void NoteRecordRequest(const kx::data::RecordRequest& request);
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::string lastRecordRequest_;
    std::vector<double> lockTimes_;
    std::atomic<int32_t> lockDepth_{0};
    std::atomic<int32_t> maxLockDepth_{0};
};

// A resource with optional render objects.
class TestResource final : public triggering::resources::TriggerableResource {
public:
    // A null `uuid` gets a fresh one.
    TestResource(const ZelClientContext& operation, triggering::resources::ResourceKey key,
                 int32_t type, int32_t layer, const ZelUUID& slot, const ZelUUID* uuid = nullptr)
        : TriggerableResource(operation, key, type, uuid ? *uuid : NewUUID(), type == 1 ? 0 : 1,
                              layer, slot) {}

    void OnActivate() override { ++activations; }
    void OnDeactivate() override { ++deactivations; }
    rendering::IMedia* GetRenderMedia() const override { return media.get(); }
    std::shared_ptr<rendering::ISlide> GetRenderSlide() const override { return slide; }
    bool IsForeground() const override { return foreground; }

    std::shared_ptr<FakeMedia> media;
    std::shared_ptr<rendering::ISlide> slide;
    bool foreground = false;
    int activations = 0;
    int deactivations = 0;

private:
    static ZelUUID NewUUID();
};

// What a TestHandler does in each phase.
struct TestHandlerScript {
    bool refuseCreate = false;
    int32_t executionOrder = 5;
    // Resources made at preroll: {type, layer}; the slot is the default entry unless `slot` set.
    struct Made {
        int32_t type = 1;
        int32_t layer = 1;
        ZelUUID slot{};
        std::shared_ptr<FakeMedia> media;
        std::shared_ptr<rendering::ISlide> slide;
        bool foreground = false;
        // A fresh slot UUID for every resource made (many operations on one layer at once).
        bool uniqueSlot = false;
    };
    std::vector<Made> resources;
    // Preroll through a job on a worker; its result.
    bool prerollJob = false;
    bool resolveJob = false;
    bool jobResult = true;
    // Blocks the job's work until released (tests that cancel while a job runs).
    std::shared_ptr<std::atomic<bool>> jobGate;
    bool activateAtExecute = true;
    double transition = 0.0;
    // Resolve adds these actions (handlers that expand into further actions).
    std::vector<const kx::data::Action*> addAtResolve;
    // Shared log of "execute <name>" lines.
    std::shared_ptr<std::vector<std::string>> log;
    std::string name;
    // Filled with the resources the handler made.
    std::shared_ptr<std::vector<std::shared_ptr<TestResource>>> made;
};

class TestHandler final : public ActionHandler {
public:
    explicit TestHandler(TestHandlerScript script) : script_(std::move(script)) {}

    int32_t GetExecutionOrder() const override { return script_.executionOrder; }
    bool HasTransition() const override { return script_.transition > 0.0; }
    double GetTransitionDuration() const override { return script_.transition; }
    bool GoToBuild(ActionExecuteContext* context, int32_t* build) override;

protected:
    bool OnCreate(ActionCreateContext*) override { return !script_.refuseCreate; }
    void OnResolve(ActionResolveContext* context) override;
    void OnPreroll(ActionPrerollContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    TestHandlerScript script_;
    std::vector<std::shared_ptr<TestResource>> own_;
};

// The channel the harness engine gives operations: transfers kinds 4 and 9 reach the recording
// host (kind 4 waits while `hold` is set, so a test can keep a step prerolling); kind 9 answers
// "text <n>" texts.
class HarnessChannel final : public triggering::IClientChannel {
public:
    HarnessChannel(std::shared_ptr<RecordingTriggerHost> host, const ZelClientContext& context,
                   std::shared_ptr<std::atomic<bool>> hold)
        : host_(std::move(host)), context_(context), hold_(std::move(hold)) {}

    bool Resolve(const kx::data::URL&, std::string*) override { return false; }
    bool TransferKind3(int32_t, int32_t, int32_t, uint64_t) override { return true; }
    bool TransferKind13(uint64_t, const char*, bool*) override { return false; }
    bool StartMonitoringResource(uint64_t, uint64_t, uint64_t) override { return true; }
    bool StopMonitoringResource(uint64_t, uint64_t, uint64_t) override { return true; }
    bool RequestClientContext(uint64_t handle, const kx::data::Action&,
                              const kx::data::TriggerSource&, double time,
                              uint64_t* clientData) override;
    void SendAction(const kx::data::Action& action) override;
    bool RequestPlaylistCue(int32_t flag, const ZelUUID& playlist, const char* playlistName,
                            bool alwaysRetrigger, uint64_t handle, kx::data::Cue* cue,
                            uint64_t* clientData) override;
    bool RequestTriggerData(uint64_t, const kx::data::NetworkIdentifier&, int32_t,
                            TriggerDataCompletion) override {
        return false;
    }
    bool RenderElementLayer(const ZelUUID&, const ZelUUID&, int32_t, int32_t,
                            const ElementLayerCallable&) override {
        return false;
    }
    std::unique_ptr<triggering::IClientChannel> Clone() const override {
        return std::make_unique<HarnessChannel>(host_, context_, hold_);
    }
    bool RequestTextRenderInfo(uint64_t, const ZelUUID&, uint64_t, TextRenderInfoMap&) override {
        return false;
    }
    bool RequestTransition(int32_t layer, kx::data::Transition* transition) override;
    bool RequestRemoteStageTexts(const ZelResourceInfo& slide, RemoteStageTexts* out) override;

private:
    std::shared_ptr<RecordingTriggerHost> host_;
    ZelClientContext context_;
    std::shared_ptr<std::atomic<bool>> hold_;
};

// A handler whose phases are the test's own functions (each optional).
struct HandlerHooks {
    std::function<bool(ActionCreateContext*)> create;
    std::function<void(ActionPrerollContext*)> preroll;
    std::function<void(ActionExecuteContext*)> execute;
};

class HookHandler final : public ActionHandler {
public:
    explicit HookHandler(HandlerHooks hooks) : hooks_(std::move(hooks)) {}

protected:
    bool OnCreate(ActionCreateContext* context) override {
        return hooks_.create ? hooks_.create(context) : true;
    }
    void OnPreroll(ActionPrerollContext* context) override {
        if (hooks_.preroll) {
            hooks_.preroll(context);
        }
    }
    void OnExecute(ActionExecuteContext* context) override {
        if (hooks_.execute) {
            hooks_.execute(context);
        }
    }

private:
    HandlerHooks hooks_;
};

// An engine on a real event loop; engine time and ticks are driven by hand.
// A stage display service that records what the engine pushes ("time 12", "timer 4.5 0",
// "countdown 3", "countdown-clear", "slides a|b|c", "refresh", ...).
class FakeRemoteStage final : public IRemoteStage {
public:
    void SetPassword(const std::string&) override {}
    void SetServiceConfig(const std::array<int32_t, 4>&) override {}
    void SetSystemTime(uint64_t seconds) override { Note("time " + std::to_string(seconds)); }
    void SetTimer(const std::array<uint8_t, 16>&, double seconds, int32_t kind) override;
    void SetVideoCountdown(double remaining) override;
    void ClearVideoCountdown() override { Note("countdown-clear"); }
    void UpdateSlides(std::array<std::string, 3> current, const std::array<uint8_t, 16>&,
                      std::array<std::string, 3>) override {
        Note("slides " + current[0] + "|" + current[1] + "|" + current[2]);
    }
    void UpdateSlides(const std::array<uint8_t, 16>& currentSlide,
                      std::array<std::string, 3> current, const std::array<uint8_t, 16>& nextSlide,
                      std::array<std::string, 3> next) override;
    // The UUIDs of the slides on air that UpdateSlides named, in order.
    std::vector<std::array<uint8_t, 16>> CurrentSlides();
    void SetMessage(const std::string& text) override { Note("message " + text); }
    void ClearSlides() override { Note("refresh"); }
    void ClearCurrentSlide() override { Note("refresh-current"); }
    void UpdateChordChart() override { Note("chord-chart"); }

    std::vector<std::string> Calls();
    void Clear();

private:
    void Note(std::string call);
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::array<uint8_t, 16>> currentSlides_;
};

// A network trigger controller that records what the engine hands it ("forward <handle>",
// "slide", "preroll-complete <handle>", "cancel <handle>", "clear <layer>").
class FakeNetworkTrigger final : public triggering::INetworkTriggerController {
public:
    void SetClockSync(uint64_t, double, uint64_t) override {}
    bool ForwardTrigger(uint64_t handle, const kx::data::Action&,
                        const kx::data::TriggerOptions&) override {
        Note("forward " + std::to_string(handle));
        return twoStep.load();
    }
    void ForwardSlideTrigger(const kx::data::TriggerOptions&) override { Note("slide"); }
    void PrerollComplete(uint64_t handle) override {
        Note("preroll-complete " + std::to_string(handle));
    }
    void OperationCanceled(uint64_t handle) override { Note("cancel " + std::to_string(handle)); }
    void ForwardClear(int32_t layer, const kx::data::NetworkIdentifier&) override {
        Note("clear " + std::to_string(layer));
    }
    std::vector<std::string> Calls();
    // Forwarded triggers wait for their shared trigger time.
    std::atomic<bool> twoStep{false};

private:
    void Note(std::string call);
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class EngineHarness {
public:
    explicit EngineHarness(bool withRenderAccess = true);
    // With a network trigger controller for linked machines.
    EngineHarness(bool withRenderAccess, std::shared_ptr<FakeNetworkTrigger> network);
    // With a real linked-machine controller; the loop's timers run on the engine's manual clock,
    // so Tick also moves them.
    explicit EngineHarness(std::shared_ptr<triggering::INetworkTriggerController> link);
    // With services of the test's own (slides' services, prop updates); the harness's fakes
    // replace the host, clock, render layer, stage, handlers and channels.
    explicit EngineHarness(TriggerEngineServices given);
    ~EngineHarness();

    // Registers a handler script for an action type (before building operations).
    void Script(int32_t actionType, TestHandlerScript script);
    // Registers hooks for an action type: every operation of that type gets a HookHandler.
    void Hooks(int32_t actionType, HandlerHooks hooks);

    // Runs `call` on the loop and waits for it.
    void Run(const std::function<void(TriggerEngine&)>& call);
    // Moves the engine clock by `seconds` and runs one tick; then lets posted work run.
    void Tick(double seconds = 0.016);
    // Lets everything already posted (and the jobs' completions) run.
    void Settle();

    uint64_t PrerollAction(int32_t type, const std::string& name = "action");
    void PrerollActionWithHandle(uint64_t handle, int32_t type);
    std::vector<uint64_t> PrerollCue(const kx::data::Cue& cue);
    void Activate(uint64_t handle);
    int32_t State(uint64_t handle);

    std::shared_ptr<RecordingTriggerHost> host;
    std::shared_ptr<FakeRenderLayer> render;
    std::shared_ptr<FakeRemoteStage> stage = std::make_shared<FakeRemoteStage>();
    // Engine time and the wall time the engine reads each tick; the wall moves with the clock
    // unless a test sets it.
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ActionHandlerTable> handlers;
    std::shared_ptr<event_loop::EventLoop> loop;
    // Set: the host keeps transfer kind 4 waiting until it is cleared.
    std::shared_ptr<std::atomic<bool>> holdTransitions = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<TriggerEngine> engine;
    int releaseCalls = 0;
    std::shared_ptr<FakeNetworkTrigger> network;
    std::shared_ptr<triggering::INetworkTriggerController> link;

private:
    EngineHarness(bool withRenderAccess, std::shared_ptr<FakeNetworkTrigger> fake,
                  std::shared_ptr<triggering::INetworkTriggerController> link,
                  bool loopOnEngineClock, TriggerEngineServices given);
};

kx::data::Action MakeAction(int32_t type, const std::string& name = "action");

// Whether the host was sent the error `text`.
inline bool HasError(EngineHarness& h, const std::string& text) {
    const auto errors = h.host->Errors();
    return std::find(errors.begin(), errors.end(), text) != errors.end();
}

}  // namespace zel::testing
