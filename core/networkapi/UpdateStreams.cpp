/*
 * Holds the process-wide update monitors and the machinery they send with: a registry keyed by
 * type, one shared event loop for delayed sends, and base classes that send only when a watched
 * source really differs. In a source monitor a change is rebuilt into a reply, compared with the
 * newest one and then sent at once or left to a timer, which calls Send later on the loop. The
 * playlist monitor uses no timer and sends one reply per changed playlist. Registry and loop each
 * have their own mutex, and monitors are destroyed outside the registry's.
 */
#include "core/networkapi/UpdateStreams.h"

#include <unordered_map>

#include "core/engine/IIPCHub.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/networkapi/PlaylistLookups.h"
#include "base/runtime/Clock.h"
#include "base/runtime/DataWrapper.h"
#include "base/runtime/EventLoop.h"
#include "base/runtime/MessagesEqual.h"
#include "playlist.pb.h"
#include "zelApi.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Identifier.pb.h"

namespace ipc_v1 {
namespace {

// Keyed by type, so there is at most one monitor of each type. A shared pointer to void still runs
// the deleter it was created with, so the erased type does not matter on destruction.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> monitors;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// The loop every delayed send of the process runs on: one dispatcher thread, no workers.
struct StreamLoop {
    std::mutex mutex;
    // Must stay declared before the loop: members are initialised in declaration order, and the
    // loop's initialiser reads the clock.
    std::shared_ptr<zel::IClock> clock = zel::SteadyClock::Shared();
    std::shared_ptr<zel::event_loop::EventLoop> loop =
        std::make_shared<zel::event_loop::EventLoop>(clock);
};

StreamLoop& TheLoop() {
    static StreamLoop loop;
    return loop;
}

// Start is called on every use, so a loop newly put in place by SetStreamClockForTesting begins
// running when it is next needed. The returned pointer keeps the loop alive if it is swapped
// meanwhile.
std::shared_ptr<zel::event_loop::EventLoop> RunningLoop() {
    auto& holder = TheLoop();
    std::lock_guard lock(holder.mutex);
    holder.loop->Start(0);
    return holder.loop;
}

}  // namespace

std::shared_ptr<void> MonitorRegistry::FindEntry(std::type_index type) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.monitors.find(type);
    return found != registry.monitors.end() ? found->second : nullptr;
}

// The first monitor of a type wins. When two requests race to create one, both get the entry that
// was stored first, so callers must go on with the returned pointer and not their own.
std::shared_ptr<void> MonitorRegistry::InsertEntry(std::type_index type,
                                                   std::shared_ptr<void> monitor) {
    std::shared_ptr<void> loser;  // dropped outside the lock: its destructor ends subscriptions
    std::shared_ptr<void> result;
    {
        auto& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        auto [entry, inserted] = registry.monitors.emplace(type, monitor);
        if (!inserted) {
            loser = std::move(monitor);
        }
        result = entry->second;
    }
    return result;
}

// The entries are swapped out under the lock and destroyed after it, so a monitor's destructor can
// use the registry without deadlock. A monitor still held elsewhere outlives this call.
void MonitorRegistry::Clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
    {
        auto& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        dropped.swap(registry.monitors);
    }
    dropped.clear();
}

std::size_t MonitorRegistry::Size() {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.monitors.size();
}

namespace memory_monitor {

// Without a hub, or when serialising fails, the update is dropped and the caller is not told.
void SendResponse(const kx::data::ZelApiOut& envelope) {
    auto hub = zel::InterfaceRegistry::Instance().Get<zel::IIPCHub>();
    if (!hub) {
        return;
    }
    std::string bytes;
    if (!envelope.SerializeToString(&bytes)) {
        return;
    }
    // The buffer only points into the local string, so the data is valid until this function
    // returns and no longer.
    ZelDataBuffer buffer{};
    buffer.data = reinterpret_cast<uint8_t*>(bytes.data());
    buffer.length = bytes.size();
    hub->Send(7, 0, buffer);
}

DelayedSend::DelayedSend() {
    RunningLoop();
}

DelayedSend::~DelayedSend() {
    CancelTimer();
}

// Replaces any pending timer. With a delay of 100 ms, calls at 0 and 60 ms lead to a single send
// at 160 ms.
void DelayedSend::SetTimer(std::chrono::milliseconds delay) {
    auto weak = weak_from_this();
    if (weak.expired()) {
        // Not owned by a shared pointer yet (a change that came during construction): a timer
        // would never reach the monitor and would stay pending for good.
        return;
    }
    auto loop = RunningLoop();
    std::lock_guard lock(timerMutex_);
    if (auto old = std::exchange(timer_, nullptr)) {
        if (auto oldLoop = timerLoop_.lock()) {
            oldLoop->RemoveTimer(old);
        }
    }
    // Removing the old timer does not stop a callback that has already begun and is waiting for
    // the mutex. Its older number no longer matches, so it returns without sending.
    const uint64_t generation = ++generation_;
    // A negative delay counts as 0, and milliseconds become nanoseconds: 250 gives 250,000,000.
    const auto ns = static_cast<uint64_t>(std::max<int64_t>(delay.count(), 0)) * 1'000'000ULL;
    timer_ = loop->CreateTimer(
        [weak, generation] {
            auto self = weak.lock();
            if (!self) {
                return;  // the monitor went while its send was pending
            }
            {
                // This lock must end before Send is called. OnSourceChanged takes the monitor's
                // mutex and then this one through SetTimer, so holding this one while Send takes
                // the other would reverse the order and could deadlock.
                std::lock_guard fired(self->timerMutex_);
                if (self->generation_ != generation) {
                    return;  // replaced by a later timer
                }
                self->timer_.reset();
            }
            self->Send();
        },
        ns, true);
    timerLoop_ = loop;
}

void DelayedSend::CancelTimer() {
    std::shared_ptr<zel::event_loop::Timer> timer;
    std::shared_ptr<zel::event_loop::EventLoop> loop;
    {
        std::lock_guard lock(timerMutex_);
        // Raised even if no timer is pending, so a callback already waiting for the mutex finds
        // itself outdated.
        ++generation_;
        timer = std::exchange(timer_, nullptr);
        loop = timerLoop_.lock();
    }
    if (timer && loop) {
        loop->RemoveTimer(timer);
    }
}

SourceMonitor::SourceMonitor(const kx::data::NetworkAPI_v1_Action& sent, int mode,
                             const std::chrono::milliseconds& interval)
    : last_(std::make_unique<kx::data::ZelApiOut>()), interval_(interval), mode_(mode) {
    // Starts from the reply the creating request already got, so the first update goes out only if
    // something differs from it.
    last_->mutable_network_api_v1()->mutable_action()->CopyFrom(sent);
}

SourceMonitor::~SourceMonitor() = default;

// The reply is built before the mutex is taken, so a slow build does not hold up a pending Send.
void SourceMonitor::OnSourceChanged() {
    kx::data::ZelApiOut rebuilt;
    FillResponse(*rebuilt.mutable_network_api_v1()->mutable_action());
    std::lock_guard lock(mutex_);
    // Compared with the newest reply, sent or not. If a value goes from A to B and back within one
    // interval, the second change still counts and A is sent.
    if (zel_data::MessagesEqual(rebuilt, *last_)) {
        return;
    }
    last_->Swap(&rebuilt);
    unsent_ = true;
    if (mode_ == kCoalesce) {
        // Every differing change starts the interval again: a burst goes out once, one interval
        // after its last change, with the newest reply.
        SetTimer(interval_);
        return;
    }
    const int64_t now = StreamClock()->NowNs();
    const int64_t intervalNs = static_cast<int64_t>(interval_.count()) * 1'000'000;
    const int64_t elapsed = now - lastSendNs_;
    // The first change goes out at once. Later ones wait for the rest of the interval: with 100 ms
    // and a send 30 ms ago the timer gets 70 ms, and another change 20 ms later gets 50 ms, so the
    // due time does not move.
    if (sentOnce_ && elapsed < intervalNs) {
        SetTimer(std::chrono::milliseconds((intervalNs - elapsed) / 1'000'000));
        return;
    }
    SendResponse(*last_);
    lastSendNs_ = now;
    sentOnce_ = true;
    unsent_ = false;
}

void SourceMonitor::Send() {
    std::lock_guard lock(mutex_);
    if (!unsent_) {
        return;  // already went out at once (mode kAtMostEvery)
    }
    SendResponse(*last_);
    lastSendNs_ = StreamClock()->NowNs();
    sentOnce_ = true;
    unsent_ = false;
}

struct Playlists::Watched {
    kx::data::Playlist playlist;
    uint32_t index = 0;
};

Playlists::Playlists(zel_data::DataWrapper<kx::data::Playlist>& tree, const Builder& builder)
    : builder_(builder) {
    // The callback holds a bare pointer to this monitor, which is why the destructor has to end
    // the subscription before the members go.
    subscription_ =
        tree.Subscribe([this](const kx::data::Playlist& root) { OnPlaylistsChanged(root); });
}

Playlists::~Playlists() {
    subscription_.Remove();  // no notification runs once this returns
}

// An entry is a snapshot of the content and index that were last reported. Adding the same pair
// again changes nothing.
void Playlists::AddPlaylist(const kx::data::Playlist& playlist, uint32_t index) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : watched_) {
        if (entry.index == index && zel_data::MessagesEqual(entry.playlist, playlist)) {
            return;
        }
    }
    watched_.push_back(Watched{playlist, index});
}

void Playlists::OnPlaylistsChanged(const kx::data::Playlist& root) {
    // The watch list is brought up to date under the lock; the replies are built and sent after
    // it is gone, since the builder reads the stores and the hub may call back into this monitor.
    std::vector<kx::data::API_v1_Identifier> changed;
    {
        std::lock_guard lock(mutex_);
        for (auto& entry : watched_) {
            auto found = ResolvePlaylistOrRoot(entry.playlist.uuid().string(), root);
            // A playlist missing from the tree stays on the list with its old snapshot and is
            // compared again at the next change.
            if (!found) {
                continue;
            }
            if (found->index == entry.index &&
                zel_data::MessagesEqual(*found->playlist, entry.playlist)) {
                continue;
            }
            kx::data::API_v1_Identifier identifier;
            if (!FindPlaylistIdentifier(root, found->playlist->uuid(), &identifier)) {
                break;
            }
            changed.push_back(std::move(identifier));
            // The snapshot moves forward before the reply is sent, so the next notification is
            // compared with this state.
            entry.playlist.CopyFrom(*found->playlist);
            entry.index = found->index;
        }
    }
    for (const auto& identifier : changed) {
        SendResponse(builder_(identifier));
    }
}

std::size_t Playlists::WatchedCount() const {
    std::lock_guard lock(mutex_);
    return watched_.size();
}

std::shared_ptr<zel::IClock> StreamClock() {
    auto& holder = TheLoop();
    std::lock_guard lock(holder.mutex);
    return holder.clock;
}

void SetStreamClockForTesting(std::shared_ptr<zel::IClock> clock) {
    // The old loop is kept here so that it is destroyed after the lock is released. Its thread may
    // be inside StreamClock waiting for the same mutex, and joining it under the lock would then
    // never finish.
    std::shared_ptr<zel::event_loop::EventLoop> old;
    {
        auto& holder = TheLoop();
        std::lock_guard lock(holder.mutex);
        holder.clock = clock ? std::move(clock) : zel::SteadyClock::Shared();
        old =
            std::exchange(holder.loop, std::make_shared<zel::event_loop::EventLoop>(holder.clock));
    }
    old.reset();  // stops and joins the old loop, dropping its pending sends
}

void FlushStreamTimersForTesting() {
    std::shared_ptr<zel::event_loop::EventLoop> loop;
    {
        auto& holder = TheLoop();
        std::lock_guard lock(holder.mutex);
        loop = holder.loop;
    }
    if (!loop->IsRunning()) {
        return;
    }
    // A posted callable runs before the timers due in its cycle; the second one runs after them.
    loop->WaitEvent([] {});
    loop->WaitEvent([] {});
}

}  // namespace memory_monitor
}  // namespace ipc_v1
