#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/rendering/RenderTransition.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/resources/SlideResource.h"
#include "core/triggering/resources/TimerResource.h"
#include "core/triggering/resources/TriggerableResource.h"

namespace kx::data {
class Slide;
class Timer_Configuration;
}  // namespace kx::data

namespace zel::triggering::resources {

// A message on layer 13; its slide lives on layer 6 under the message UUID. Clears itself after
// a time or once the timers its text shows have all left layer 13.
class MessageResource final : public TriggerableResource {
public:
    enum ClearType : int32_t { kClearManual = 0, kClearAfterTime = 1, kClearAfterTimers = 2 };

    struct TimerReference {
        uint64_t handle = ~uint64_t{0};
        ZelUUID uuid{};
        std::string name;
        // A copy of the configuration the message's token gave (the default when it gave none).
        std::shared_ptr<const kx::data::Timer_Configuration> configuration;
        bool created = false;
    };

    MessageResource(const ZelClientContext& operation, ResourceKey key, const ZelUUID& uuid,
                    uint64_t slideHandle);

    bool Update(ITriggerEngine* engine, IClientChannel* channel,
                std::weak_ptr<rendering::IRenderer> renderer) override;

    int32_t clear_type = kClearManual;
    // Seconds; relative to the trigger until the message is triggered, then engine time.
    double clear_time = 0.0;
    std::vector<TimerReference> timers;
    bool has_clock = false;
    bool has_timer = false;

    const ZelUUID& MessageUUID() const { return messageUUID_; }
    uint64_t SlideHandle() const { return slideHandle_; }

private:
    ZelUUID messageUUID_{};
    uint64_t slideHandle_;
};

// A prop on layer 13; its slide lives on layer 5 under the prop UUID. Can clear itself after a
// duration, and the countdown can be paused.
class PropResource final : public TriggerableResource {
public:
    enum ClearMode : int32_t { kNoClear = 0, kCounting = 1, kPaused = 2 };

    // `clearOverride` absent: no automatic clear.
    PropResource(const ZelClientContext& operation, ResourceKey key, const ZelUUID& propUUID,
                 const ZelUUID& uuid, const ZelUUID& groupUUID, uint64_t slideHandle,
                 const double* clearOverride, bool autoClearEnabled, double autoClearDuration);

    // The props-update feature flag, read once per process from the workspace store. The engine
    // asks its services instead (ITriggerEngine::PropsUpdateEnabled), which default to this.
    static bool WorkspacePropsUpdateEnabled();

    void OnActivate() override;
    void OnDeactivate() override;
    bool Update(ITriggerEngine* engine, IClientChannel* channel,
                std::weak_ptr<rendering::IRenderer> renderer) override;

    void ExtendClearTime(double delta);
    void PauseClear(double now);
    void ResumeClear(double now);
    // {paused, seconds left}; never negative for a prop that has no clear time yet.
    std::pair<bool, double> GetClearRemaining(double now) const;
    double GetClearDuration() const { return clearDuration_; }
    void CopyClearStateFrom(const PropResource& previous, double now);
    // Starts the countdown from `now` (the prop trigger).
    void StartClearCountdown(double now);

    int32_t ClearMode() const { return clearMode_; }
    double ClearTime() const { return clearTime_; }
    const ZelUUID& PropUUID() const { return propUUID_; }
    const ZelUUID& GroupUUID() const { return groupUUID_; }
    uint64_t SlideHandle() const { return slideHandle_; }

private:
    double clearTime_ = 0.0;
    double pausedAt_ = 0.0;
    double clearDuration_ = 0.0;
    int32_t clearMode_ = kNoClear;
    ZelUUID propUUID_{};
    ZelUUID groupUUID_{};
    uint64_t slideHandle_;
};

// Data the host sends for the remote stage about one presentation slide; never on a layer.
class RemoteStageSlideData final : public ActionResource {
public:
    RemoteStageSlideData(ResourceKey key, const ZelUUID& uuid)
        : ActionResource(key, kResourceRemoteStageSlideData), uuid_(uuid) {}
    const ZelUUID& UUID() const { return uuid_; }
    // The host's answer, stored on the loop once the job is back.
    IClientChannel::RemoteStageTexts texts;
    bool answered = false;

private:
    ZelUUID uuid_{};
};

}  // namespace zel::triggering::resources
