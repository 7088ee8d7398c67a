#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zel {
struct TriggerOperation;
}

namespace zel::triggering {
namespace resources {
class TriggerableResource;
}

// The completion events of the live operations: the engine's own timers that carry a cue on to
// its completion target. Each operation keeps its pending events newest first. An event fires (or
// is canceled) once: it is marked done, counted in flight on its operation and its action posted
// to the loop, so an action never runs inside the tick or the cancellation that decided it. When
// the posted call runs it runs the action, the event leaves its operation and `settled` is told,
// with nothing of this class held across either call. Events of an operation that is gone do
// nothing. Loop only.
class CompletionEvents {
public:
    using Call = std::function<void()>;
    using OperationPtr = std::shared_ptr<TriggerOperation>;

    enum class Kind : uint8_t {
        kPlaybackPosition = 0,  // the media played up to `threshold` seconds (or ended)
        kPlaybackEnd = 1,       // the media ended
        kEngineTime = 2,        // engine time passed `time`
    };

    struct Hooks {
        // Hands a call to the loop, to run after the current one returns.
        std::function<void(Call)> post;
        // An event's action ran and the event left its operation (the engine checks progress).
        std::function<void(const OperationPtr&)> settled;
        // Run where the engine checks it is on its loop.
        Call threadCheck;
    };

    explicit CompletionEvents(Hooks hooks);
    ~CompletionEvents();

    CompletionEvents(const CompletionEvents&) = delete;
    CompletionEvents& operator=(const CompletionEvents&) = delete;

    // An event of the engine clock: due once `time` is earlier than now.
    void AtTime(const OperationPtr& operation, double time, Call fire, Call cancel);
    // An event of a media's playback (kPlaybackPosition or kPlaybackEnd).
    void AtPlayback(const OperationPtr& operation,
                    const std::shared_ptr<resources::TriggerableResource>& media, Kind kind,
                    double threshold, Call fire, Call cancel);

    // The tick: fires the operation's events that are due at `now`, newest first.
    void Check(const OperationPtr& operation, double now);
    // Cancels every event of the operation not yet done, newest first: only their cancel actions
    // run.
    void Cancel(const OperationPtr& operation);

    // Actions posted for the operation and not run yet; it must live until this is 0.
    int32_t InFlight(const OperationPtr& operation) const;
    // Events of the operation not yet settled (pending or in flight).
    std::size_t Count(const OperationPtr& operation) const;
    // The operation goes: its events go with it, and what was posted for them does nothing.
    void Forget(const OperationPtr& operation);

private:
    struct Event;
    struct Book;
    struct State;

    void Add(const OperationPtr& operation, std::shared_ptr<Event> event);
    void Fire(const std::shared_ptr<Event>& event, bool fire);
    static bool IsDue(const Event& event, double now);

    std::shared_ptr<State> state_;
};

}  // namespace zel::triggering
