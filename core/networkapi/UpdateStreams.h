#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

#include "base/runtime/Event.h"

namespace kx::data {
class API_v1_Identifier;
class NetworkAPI_v1_Action;
class Playlist;
class ZelApiOut;
}  // namespace kx::data

namespace zel {
class IClock;
}
namespace zel::event_loop {
class EventLoop;
class Timer;
}
namespace zel_data {
template <typename T>
class DataWrapper;
}

// Update streams: the engine keeps one monitor per kind of stream for the whole process (not one
// per client). A monitor watches the store values its reply depends on, rebuilds the reply on
// each change, drops it when it equals the last one it built, and sends it to the network helper
// (hub kind 7, client 0), which fans it out to the clients following its path.
//
// Opening a stream in an area handler:
//   1. build the reply with the builder the monitor will use, SetUpdateIdentifier;
//   2. MonitorRegistry::FindOrCreate<MyMonitor>([&] { auto m = std::make_shared<MyMonitor>(reply);
//      m->Subscribe(); return m; }) creates the monitor only when none of that class exists. Subscribe
//      once a shared pointer owns the monitor: a delayed send made before that is skipped.
namespace ipc_v1 {

// The process-wide monitors, at most one per class. Cleared when the network helper's connection
// goes (nobody is left to follow a stream) and by tests.
class MonitorRegistry {
public:
    template <typename T>
    static std::shared_ptr<T> Find() {
        return std::static_pointer_cast<T>(FindEntry(std::type_index(typeid(T))));
    }

    // The registered monitor of class T, made with `make` (outside the registry's lock) when none
    // is registered. Of two racing creators the first to insert wins; the other's monitor is
    // dropped.
    template <typename T, typename Make>
    static std::shared_ptr<T> FindOrCreate(Make&& make) {
        if (auto found = Find<T>()) {
            return found;
        }
        std::shared_ptr<T> made = make();
        return std::static_pointer_cast<T>(InsertEntry(std::type_index(typeid(T)), made));
    }

    // Drops every monitor; each one's subscriptions and pending send end before this returns,
    // unless it is called from a monitor's own send or notification.
    static void Clear();
    static std::size_t Size();

private:
    static std::shared_ptr<void> FindEntry(std::type_index type);
    static std::shared_ptr<void> InsertEntry(std::type_index type, std::shared_ptr<void> monitor);
};

namespace memory_monitor {

// Sends an envelope to the network helper through the registered IPC hub; nothing without one.
void SendResponse(const kx::data::ZelApiOut& envelope);

// A monitor that sends later on the process-wide stream timer loop. Always owned by a shared
// pointer: a pending timer holds it weakly, so a monitor dropped meanwhile is never reached.
class DelayedSend : public std::enable_shared_from_this<DelayedSend> {
public:
    DelayedSend();
    virtual ~DelayedSend();
    DelayedSend(const DelayedSend&) = delete;
    DelayedSend& operator=(const DelayedSend&) = delete;

    // Called on the timer loop when the timer fires.
    virtual void Send() = 0;

protected:
    // Replaces the pending timer (if any) with one that fires after `delay`.
    void SetTimer(std::chrono::milliseconds delay);
    void CancelTimer();

private:
    mutable std::mutex timerMutex_;
    std::shared_ptr<zel::event_loop::Timer> timer_;
    std::weak_ptr<zel::event_loop::EventLoop> timerLoop_;
    uint64_t generation_ = 0;
};

// A stream rebuilt from store values. Mode kCoalesce sends the newest reply one interval after
// the last change of a burst (each differing change starts the interval again); mode kAtMostEvery sends the first change at once and later ones no sooner than one
// interval after the previous send.
class SourceMonitor : public DelayedSend {
public:
    enum Mode : int { kCoalesce = 0, kAtMostEvery = 1 };

    // `sent` is the reply just given to the requesting client (response and update identifier).
    SourceMonitor(const kx::data::NetworkAPI_v1_Action& sent, int mode,
                  const std::chrono::milliseconds& interval);
    ~SourceMonitor() override;

    // Called by every subscription of the concrete monitor; the concrete monitor's destructor
    // must end its subscriptions (zel_data::EventId members do) before anything else goes.
    void OnSourceChanged();
    void Send() override;

    // Writes the monitor's reply (response and update identifier) exactly as the area handler
    // does. Runs outside the monitor's lock, on a store notification task; takes the store locks
    // it needs (shared only).
    virtual void FillResponse(kx::data::NetworkAPI_v1_Action& reply) = 0;

private:
    std::mutex mutex_;
    std::unique_ptr<kx::data::ZelApiOut> last_;
    bool unsent_ = false;
    const std::chrono::milliseconds interval_;
    const int mode_;
    int64_t lastSendNs_ = 0;
    bool sentOnce_ = false;
};

// The per-playlist update source of a library (audio, media): a watch list of playlists, each
// sent at once, with the reply builder, whenever the tree changes it.
class Playlists {
public:
    using Builder = std::function<kx::data::ZelApiOut(const kx::data::API_v1_Identifier&)>;

    Playlists(zel_data::DataWrapper<kx::data::Playlist>& tree, const Builder& builder);
    virtual ~Playlists();
    Playlists(const Playlists&) = delete;
    Playlists& operator=(const Playlists&) = delete;

    // Adds a watched playlist (a copy) with its index unless an equal entry is there.
    void AddPlaylist(const kx::data::Playlist& playlist, uint32_t index);
    void OnPlaylistsChanged(const kx::data::Playlist& root);
    std::size_t WatchedCount() const;

private:
    struct Watched;
    zel_data::EventId subscription_;
    mutable std::mutex mutex_;
    std::vector<Watched> watched_;
    Builder builder_;
};

// The clock of the stream timers and of the at-most-every timing, and the wall time the API
// answers with; the steady clock (and the system's wall time) unless a test set another.
std::shared_ptr<zel::IClock> StreamClock();
// Setting one restarts the timer loop (pending sends are dropped).
void SetStreamClockForTesting(std::shared_ptr<zel::IClock> clock);
// Returns once the timer loop has run what was due when it was called.
void FlushStreamTimersForTesting();

}  // namespace memory_monitor
}  // namespace ipc_v1
