#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/engine/Controller.h"
#include "base/runtime/Event.h"
#include "core/triggering/ITriggerController.h"
#include "core/triggering/TriggerEngine.h"

namespace kx::data {
class Action;
class Cue;
class TriggerCue;
class TriggerOptions;
class QuorvaneWorkspace;
class PropPauseRequest;
class TestPatternState;
}  // namespace kx::data

namespace zel::event_loop {
class EventLoop;
class Timer;
}  // namespace zel::event_loop

namespace zel::triggering {
class NetworkTriggerController;
class TriggerSequenceEngine;
}  // namespace zel::triggering

namespace zel {

// A timed playback session's clock as the host reads it (the layout of ZelTimedPlaybackStatus);
// all zero when the session or the sequence engine is missing.
struct TimedPlaybackStatus {
    double time = 0;
    int32_t state = 0;  // 0 stopped, 1 playing, 2 timecode error
    int32_t reserved = 0;
    double frameRate = 0;
};

// What tests and the instance may change before OnStartup.
struct TriggerControllerConfig {
    // The engine's collaborators; the instance's when unset.
    std::optional<TriggerEngineServices> services;
    // Clock of the trigger loop's timers (the update tick, the heartbeat); steady when null.
    std::shared_ptr<IClock> loopClock;
    uint64_t heartbeatNs = 3'000'000'000;
    uint64_t watchdogWaitNs = 10'000'000'000;
    int32_t watchdogMisses = 3;
    // True while a debugger is attached (then no miss counts).
    std::function<bool()> debuggerAttached;
};

// Owner of the trigger engine and its event loop. Host calls are turned into requests, queued
// under a short lock and handled one by one, in arrival order, on the loop. Until the first
// display settings have been applied every request but activations and workspaces waits parked.
class TriggerController final : public Controller, public triggering::ITriggerController {
public:
    static constexpr int32_t kKind = 3;
    static constexpr const char* kName = "Trigger";

    enum RequestKind : int32_t {
        kActivate = 0,
        kPrerollAction = 1,
        kPrerollCue = 2,
        kTestPattern = 3,
        kClear = 4,
        kLogo = 5,
        kBuildIndex = 6,
        kSlidesOnStageOnly = 7,
        kWorkspace = 8,
        kSlideElementUpdate = 9,
        kStageMessage = 10,
        kCancelAutoAdvance = 11,
        kCreateTimedPlaybackSession = 12,
        kDestroyTimedPlaybackSession = 13,
        kUpdateTimedPlaybackSession = 14,
        kUpdatePlaybackMarkers = 15,
        kPropPause = 16,
    };

    // Makes the network trigger controller and registers it as INetworkTriggerController.
    TriggerController();
    ~TriggerController() override;

    // Before OnStartup only.
    void Configure(TriggerControllerConfig config);

    // ITriggerController
    int64_t AcquireTriggerHandle() override;
    ZelResult PrerollAction(int64_t handle, const uint8_t* action, int32_t actionLength,
                            const uint8_t* options, int32_t optionsLength,
                            uint64_t clientData) override;
    // Layers 0 to 16, and 17 for all; anything else is refused with -1.
    ZelResult ClearLayer(int32_t layer, const ZelUUID& slot, int32_t destination) override;
    ZelResult SendStageMessage(const char* text) override;
    ZelResult HideStageMessage() override;
    void KillWatchdog() override;

    ZelResult ActivateWithHandle(int64_t handle, double time);
    ZelResult PrerollCue(int64_t handle, const uint8_t* cue, int32_t cueLength,
                         const uint8_t* options, int32_t optionsLength, uint64_t clientData);
    ZelResult TriggerCue(std::shared_ptr<kx::data::TriggerCue> cue);
    ZelResult ClearAll();
    ZelResult TriggerLogo(int64_t handle, const uint8_t* action, int32_t length);
    ZelResult TriggerBuildIndex(int64_t handle, const ZelUUID& slide, int32_t index);
    // `state` may be null: the pattern the render state holds is shown.
    ZelResult TriggerTestPattern(int64_t handle, uint64_t clientData,
                                 const kx::data::TestPatternState* state);
    ZelResult SlideOnStageOnly(int32_t flag);
    ZelResult TriggerWorkspace(int64_t handle, const kx::data::QuorvaneWorkspace& workspace,
                               uint64_t clientData);
    ZelResult SlideElementUpdate(int64_t handle, const ZelUUID& slide, const ZelUUID& element);
    // Layers 0 to 16; anything else is refused with -1.
    ZelResult CancelAutoAdvance(int32_t layer);
    // Timed playback: checked here (-1, markers -4), run on the loop by the sequence engine.
    // The session id is a fresh trigger handle, used up also when the payload does not parse.
    int64_t CreateTimedPlaybackSession(const uint8_t* data, int32_t length);
    ZelResult DestroyTimedPlaybackSession(int64_t session);
    ZelResult UpdateTimedPlaybackSession(int64_t session, const uint8_t* data, int32_t length);
    // Any thread; not queued.
    TimedPlaybackStatus GetTimedPlaybackSessionStatus(int64_t session);
    ZelResult UpdateMediaPlaybackMarkers(uint64_t handle, int32_t layer, const uint8_t* action,
                                         int32_t length);
    ZelResult RequestPropPause(const kx::data::PropPauseRequest& request, int32_t messageId);
    // One pass of the periodic work on the loop, as its timers run it (the engine's tick, then the
    // timed playback sessions' tick), then what that pass posted to the loop; returns once both
    // ran (0). -6 before startup, once shutdown began, or when they did not run within
    // kTickWaitMs; -3 when the loop stopped before the pass ran or shutdown began before its
    // turn; -4 on the loop's own thread. For a host that moves a manual render clock: what falls
    // due by the clock's time reaches the frame it draws next.
    ZelResult RunTick();
    static constexpr int kTickWaitMs = 10000;
    // Index 0 or 1; anything else is refused with -1 (the table has two entries).
    ZelResult SetForegroundMediaAudioBehavior(int32_t index, int32_t value);
    int32_t ForegroundMediaAudioBehavior(int32_t index) const;
    void SetClientReady();

    std::shared_ptr<triggering::NetworkTriggerController> NetworkTrigger() const {
        return networkTrigger_;
    }

    // For tests and diagnostics.
    std::shared_ptr<event_loop::EventLoop> Loop() const { return loop_; }
    // The engine; only to be touched on the loop.
    TriggerEngine* Engine() const { return engine_.get(); }
    bool IsHung() const { return hung_.load(); }
    // The timed playback sessions; only to be touched on the loop.
    triggering::TriggerSequenceEngine* SequenceEngine() const { return sequenceEngine_.get(); }
    size_t ParkedCount();
    bool WatchdogStarted();
    // True once the watchdog thread has returned: from then on it can report nothing.
    bool WatchdogEnded() const { return watchdogEnded_.load(); }

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

private:
    struct Request;
    void Enqueue(std::unique_ptr<Request> request);
    // Takes the engine out under engineRefMutex_ and destroys it outside the lock.
    void ReleaseEngine();
    void ProcessRequests();
    void Handle(Request& request);
    void ReleaseParkedRequests();
    void HandleClear(Request& request);
    void HandlePropPause(Request& request);
    void StartWatchdog();
    void Watchdog();

    std::shared_ptr<triggering::NetworkTriggerController> networkTrigger_;
    TriggerControllerConfig config_;
    std::shared_ptr<event_loop::EventLoop> loop_;
    std::unique_ptr<TriggerEngine> engine_;

    std::mutex queueMutex_;
    // Guards the engine pointer for the calls host threads make straight into the engine (handle
    // numbers, audio behaviour) against its creation and release; never held while it is destroyed.
    mutable std::mutex engineRefMutex_;
    std::deque<std::unique_ptr<Request>> queue_;
    std::deque<std::unique_ptr<Request>> parked_;
    bool workspaceHold_ = true;
    // Set once the loop accepts requests (end of OnStartup), cleared when shutdown begins.
    std::atomic<bool> accepting_{false};

    std::array<std::atomic<int32_t>, 2> audioBehavior_{1, 1};
    std::atomic<bool> clientReady_{false};
    int64_t secondsWaited_ = 0;
    std::mutex watchdogMutex_;
    std::condition_variable watchdogWake_;
    std::thread watchdogThread_;
    bool aliveFlag_ = false;
    int32_t missCount_ = 0;
    std::shared_ptr<event_loop::Timer> watchdogTimer_;
    std::atomic<bool> watchdogKilled_{false};
    std::atomic<bool> watchdogEnded_{false};
    std::atomic<bool> hung_{false};

    // ---- Timed playback -------------------------------------------------------------------
    // Made with the engine, released before it; its pointer is guarded like the engine's.
    std::shared_ptr<triggering::TriggerSequenceEngine> sequenceEngine_;
    void OnTransportStatus(int32_t layer, const ZelTransportStatus* status);
    void ReleaseSequenceEngine();

    // The render state's test pattern changed: a set state queues a test pattern request with a
    // handle of the engine's (0 before it exists) and client data 0; an empty one nothing.
    void OnTestPatternStateChanged(const std::optional<kx::data::TestPatternState>& state);
    // Last, so that it ends before the members its notifications use.
    zel_data::EventId testPatternSubscription_;
};

}  // namespace zel
