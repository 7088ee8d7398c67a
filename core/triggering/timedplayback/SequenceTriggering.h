#pragma once
// What timed playback sessions, their items and their clocks share: the clock's state record and
// the narrow road by which items reach the trigger engine.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx::data {
class Action;
class Cue;
class TriggerCue;
class TriggerOptions;
class TriggerSource;
}  // namespace kx::data

namespace rendering {
class IRenderTimecode;
class IRenderTransport;
}  // namespace rendering

namespace zel {
struct TriggerOperation;
}

namespace zel::triggering {

// A session's clock as the host reads it: time in seconds, state (0 stopped, 1 playing,
// 2 timecode error) and frame rate. The host receives these 24 bytes as ZelTimedPlaybackStatus.
struct TimeKeeperState {
    double time = 0.0;
    int32_t state = 0;
    double frame_rate = 0.0;
};
static_assert(sizeof(TimeKeeperState) == 24, "the session status is 24 bytes");

enum TimeSourceKind : int32_t {
    kTimeSourceInternal = 1,
    kTimeSourceMedia = 2,
    kTimeSourceSMPTE = 3,
};

// What a session and its items ask of the trigger engine. Everything runs on the trigger loop.
class ISequenceTriggering {
public:
    using StateCallback = std::function<void(uint64_t handle, int32_t state)>;
    using OperationList = std::vector<std::shared_ptr<TriggerOperation>>;

    virtual ~ISequenceTriggering() = default;

    // Build operations under fresh handles, not yet prerolled; the first one keeps `callback`.
    virtual OperationList CreateOperationForAction(
        const kx::data::Action& action, const kx::data::TriggerSource& source, double time,
        std::unique_ptr<kx::data::TriggerOptions> options, StateCallback callback) = 0;
    virtual OperationList CreateOperationForActions(
        const std::vector<kx::data::Action>& actions, const kx::data::TriggerSource& source,
        double time, std::unique_ptr<kx::data::TriggerOptions> options, StateCallback callback) = 0;
    virtual OperationList CreateOperationsForCue(
        const kx::data::Cue& cue, const kx::data::TriggerSource& source, double time,
        std::unique_ptr<kx::data::TriggerOptions> options, StateCallback callback,
        std::shared_ptr<kx::data::TriggerCue> triggerCue) = 0;
    virtual void Preroll(const std::shared_ptr<TriggerOperation>& operation) = 0;
    // Activation at once, also of an operation that is not Ready yet.
    virtual void ActivateWithHandle(uint64_t handle) = 0;
    virtual void CancelOperation(uint64_t handle) = 0;
    // The media of that operation on that layer got new marker items (resource detail kind 4).
    virtual void ReportPlaybackMarkersUpdate(uint64_t handle, int32_t layer) = 0;
    virtual void SendError(const std::string& text) = 0;
    // The render side's transport and timecode; null when the render side has none.
    virtual std::shared_ptr<rendering::IRenderTransport> Transport() = 0;
    virtual std::shared_ptr<rendering::IRenderTimecode> Timecode() = 0;
};

}  // namespace zel::triggering
