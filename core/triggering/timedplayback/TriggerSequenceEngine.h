#pragma once
// The sequence engine: every timed playback session and every playback-marker session, their
// clocks, and the 16 ms tick that runs them on the trigger loop.
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/triggering/timedplayback/SequenceItem.h"
#include "core/triggering/timedplayback/TimeKeepers.h"

namespace kx::data {
class Action_MediaType;
class Presentation;
class TimedPlayback;
class TimedPlayback_Update;
class UUID;
}  // namespace kx::data

namespace zel {
class IClock;
namespace event_loop {
class IEventLoop;
class Timer;
}  // namespace event_loop
}  // namespace zel

namespace zel::triggering {

class TimedSequenceHandler;

// How the trigger engine, its media resources and the controller reach the sequence engine. Loop
// thread only, except PauseSessionsForDestination, which does not check.
class IInternalSequenceTriggering {
public:
    virtual ~IInternalSequenceTriggering() = default;

    // A session for the markers of a media (keyed by its operation's handle and its layer).
    virtual void AddPlaybackMarkerSequence(uint64_t handle, int32_t layer,
                                           const kx::data::Action_MediaType& media) = 0;
    virtual void RemoveSequenceHandler(uint64_t id, int32_t layer) = 0;
    virtual void UpdatePlaybackMarkers(uint64_t handle, int32_t layer,
                                       const kx::data::Action_MediaType& media) = 0;
    virtual void PauseSessionsForDestination(int32_t destination) = 0;
    virtual void EnableSequenceHandler(uint64_t id, int32_t layer) = 0;
};

// Timed playback sessions are keyed (id, 2); marker sessions (media handle, media layer), and
// media never plays on layer 2, so the two never meet.
struct SessionKey {
    uint64_t id = 0;
    int32_t layer = 0;
    bool operator==(const SessionKey& other) const {
        return id == other.id && layer == other.layer;
    }
};

struct SessionKeyHash {
    size_t operator()(const SessionKey& key) const;
};

class TriggerSequenceEngine final : public IInternalSequenceTriggering {
public:
    static constexpr int32_t kTimedPlaybackLayer = 2;

    // `clock` drives the internal clocks; the steady clock when null.
    TriggerSequenceEngine(std::shared_ptr<ISequenceTriggering> engine,
                          std::shared_ptr<IClock> clock);
    ~TriggerSequenceEngine() override;

    TriggerSequenceEngine(const TriggerSequenceEngine&) = delete;
    TriggerSequenceEngine& operator=(const TriggerSequenceEngine&) = delete;

    // On the loop: takes its thread, makes the media clocks and, unless `intervalNs` is 0
    // (ticks driven by hand), the repeating tick.
    bool Startup(std::shared_ptr<event_loop::IEventLoop> loop, uint64_t intervalNs = 16'000'000);
    // On the loop: stops the tick; the sessions stay until the engine is destroyed.
    void StopTicking();

    void AddSequenceHandler(uint64_t id, std::unique_ptr<kx::data::TimedPlayback> document);
    void UpdateSequenceHandler(uint64_t id, std::unique_ptr<kx::data::TimedPlayback_Update> update);
    // Any thread: all zeros for a session that does not exist.
    TimeKeeperState GetSequenceStatus(uint64_t id) const;
    void UpdateMediaTransport(int32_t layer, const TransportSample& sample);
    void UpdateAllHandlers();

    // IInternalSequenceTriggering
    void AddPlaybackMarkerSequence(uint64_t handle, int32_t layer,
                                   const kx::data::Action_MediaType& media) override;
    void RemoveSequenceHandler(uint64_t id, int32_t layer) override;
    void UpdatePlaybackMarkers(uint64_t handle, int32_t layer,
                               const kx::data::Action_MediaType& media) override;
    void PauseSessionsForDestination(int32_t destination) override;
    void EnableSequenceHandler(uint64_t id, int32_t layer) override;

    // Where a cue of a timecode session finds the presentation another session holds.
    ItemTriggerInfo FindItemTriggerInfo(uint64_t session, const kx::data::UUID& playlist,
                                        const kx::data::UUID& cue, int32_t index) const;

    // Loop only; for tests and diagnostics.
    TimedSequenceHandler* FindSession(uint64_t id, int32_t layer) const;
    size_t SessionCount() const { return sessions_.size(); }
    std::shared_ptr<ITimeKeeper> MediaClock(int32_t layer) const;

private:
    using SessionPtr = std::shared_ptr<TimedSequenceHandler>;

    void ThreadCheck() const;
    void Insert(const SessionKey& key, SessionPtr session);
    std::shared_ptr<ITimeKeeper> FreeRunningClock() const;

    std::shared_ptr<ISequenceTriggering> engine_;
    std::shared_ptr<IClock> clock_;
    std::shared_ptr<event_loop::IEventLoop> loop_;
    std::atomic<bool> loopThreadKnown_{false};
    std::thread::id loopThread_;
    std::shared_ptr<event_loop::Timer> tickTimer_;
    // Held shared by the host's status reads; the loop takes it exclusively only to insert or
    // erase, and reads the table without it.
    mutable std::shared_mutex tableMutex_;
    std::unordered_map<SessionKey, SessionPtr, SessionKeyHash> sessions_;
    std::unordered_map<int32_t, std::shared_ptr<TimedPlaybackMediaTimeKeeper>> mediaClocks_;
    std::shared_ptr<TimedPlaybackSMPTETimeKeeper> sharedTimecodeClock_;
    // The sessions of the running tick; sessions removed meanwhile stay alive until it ends.
    std::vector<SessionPtr> ticking_;
    bool inTick_ = false;
    // Checked by the timer's callback, which may outlive the engine in the loop's queue.
    std::shared_ptr<TriggerSequenceEngine*> self_;
};

}  // namespace zel::triggering
