#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/Clock.h"
#include "core/triggering/resources/TriggerableResource.h"

namespace kx::data {
class SendDataResponse;
class Timer_Configuration;
}  // namespace kx::data

namespace zel::triggering {
class ITriggerHost;
}

namespace zel::triggering::resources {

// A running timer of the timers document on the controller layer (13). It keeps the live state,
// publishes it to the render-state store's timer list and tells the host when it goes on and off
// air. Every member runs on the trigger loop.
class TimerResource final : public TriggerableResource {
public:
    enum Kind : int32_t { kCountdown = 0, kCountdownToTime = 1, kElapsed = 2 };
    // The action numbers of a timer action; 6 stands for none.
    enum Action : int32_t {
        kStart = 0,
        kStop = 1,
        kReset = 2,
        kResetAndStart = 3,
        kStopAndReset = 4,
        kIncrement = 5,
        kNoAction = 6,
    };

    // `host` receives the timer state reports; none are sent without one.
    TimerResource(const ZelClientContext& operation, ResourceKey key, const ZelUUID& uuid,
                  std::string name, std::shared_ptr<ITriggerHost> host = nullptr,
                  std::shared_ptr<const IClock> clock = nullptr);
    ~TimerResource() override;

    const std::string* GetName() const override { return &name_; }
    void OnActivate() override;
    void OnDeactivate() override;
    bool Update(ITriggerEngine* engine, IClientChannel* channel,
                std::weak_ptr<rendering::IRenderer> renderer) override;

    void Configure(const kx::data::Timer_Configuration& configuration);
    void Start();
    void Stop();
    void Increment(float amount);
    void SetAction(int32_t action);
    // The value at engine time `t` (seconds); 0 gives the value of the last tick.
    double GetValueAt(double t) const;
    // Writes `value` to the shared timer list at once (waiting for its readers). A live text
    // that is redrawn for a new value reads it from that list: this tick's own publication may
    // come after the text was marked or be skipped, and the text would show the older second
    // until the next redraw.
    void PublishValue(double value);
    bool ConfigurationDiffers(const kx::data::Timer_Configuration& configuration) const;
    bool IsRunning() const { return running_; }
    bool HasOverrun() const { return hasOverrun_; }
    int32_t GetTimerKind() const { return kind_; }
    bool HasChanged() const { return changed_; }
    bool HasStarted() const { return hasStarted_; }

    // Value-only publications written in place (no change event, no waiting) since construction.
    uint64_t QuietPublications() const { return quietPublications_; }

private:
    double ValueFor(double base) const;
    std::optional<kx::data::SendDataResponse> BuildStateResponse(int32_t state) const;
    void Send(int32_t state) const;

    enum Publish : uint32_t {
        kValue = 1,
        kRunning = 2,
        kOverrun = 4,
        kStarted = 8,
        kConfiguration = 16,
        kIncrementAmount = 32,
        kActionType = 64,
    };
    void PublishState(uint32_t what, const kx::data::Timer_Configuration* configuration = nullptr,
                      double increment = 0.0, double value = 0.0, bool valueGiven = false);

    // The tick's value into the existing store entry, only when the list's locks are free at
    // once; false when the entry is missing (the caller publishes the full way).
    bool TryPublishValue(double value);

    std::string name_;
    std::shared_ptr<ITriggerHost> host_;
    // The wall time a countdown to a time of day counts from: the engine's clock.
    std::shared_ptr<const IClock> clock_;
    uint64_t quietPublications_ = 0;
    int32_t action_ = kNoAction;
    int32_t lastAction_ = kNoAction;
    int32_t kind_ = kCountdown;
    double startValue_ = 0.0;
    double endValue_ = 0.0;
    double startedAt_ = -1.0;
    double elapsed_ = 0.0;
    double accumulated_ = 0.0;
    double lastAccumulated_ = 0.0;
    double threshold_ = 0.0;
    bool running_ = false;
    bool allowsOverrun_ = false;
    bool countsUp_ = false;
    bool hasOverrun_ = false;
    bool changed_ = true;
    bool expired_ = false;
    bool hasStarted_ = false;
};

}  // namespace zel::triggering::resources
