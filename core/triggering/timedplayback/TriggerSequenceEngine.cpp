/*
 * Keeps the table of sequence sessions, chooses the clock each one follows, and updates them from
 * a timer on the loop. Startup has to run before a session that follows a transport layer is
 * added, since it makes the media clocks; without them the session gets a free-running clock.
 * Sessions on one layer share that layer's clock, and timecode sessions share a clock while their
 * settings match. The table changes only under the exclusive lock, so that status reads from other
 * threads can take the shared one. Calls that may come back and change the table run on copied
 * session pointers, not on the table's own entries.
 */
#include "core/triggering/timedplayback/TriggerSequenceEngine.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "base/runtime/IEventLoop.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/Timer.h"
#include "core/triggering/timedplayback/TimedSequenceHandler.h"
#include "timedPlayback.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {
namespace {

constexpr const char* kWrongThread =
    "Attempted to call an event loop function from the wrong thread.";
// The transport layers a session can follow.
constexpr int32_t kMediaClockLayers[] = {1, 2, 3, 4, 7};

// The host reads these lines on the process's standard output, not in its log.
void PrintSessionLine(const char* what, uint64_t id) {
    std::printf("%s%" PRIu64 "\n", what, id);
    // Standard output is usually block-buffered when it goes to a pipe, so without the flush the
    // host could get the line much later.
    std::fflush(stdout);
}

}  // namespace

size_t SessionKeyHash::operator()(const SessionKey& key) const {
    // FNV-1a over the id's eight bytes and the layer's four.
    uint64_t hash = 14695981039346656037ull;
    // The fields are copied one by one because the struct may have padding after `layer`; hashing
    // its raw bytes could give equal keys different hashes.
    unsigned char bytes[12];
    std::memcpy(bytes, &key.id, 8);
    std::memcpy(bytes + 8, &key.layer, 4);
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

// `self_` is a token holding this engine's address. Callbacks keep weak references to it and lock
// them before use, so once the token is reset they find nothing and return.
TriggerSequenceEngine::TriggerSequenceEngine(std::shared_ptr<ISequenceTriggering> engine,
                                             std::shared_ptr<IClock> clock)
    : engine_(std::move(engine)),
      clock_(std::move(clock)),
      sessions_(8),
      self_(std::make_shared<TriggerSequenceEngine*>(this)) {
    sessions_.max_load_factor(1.0f);
}

TriggerSequenceEngine::~TriggerSequenceEngine() {
    // Goes first, so that a timer or session callback running during the rest of the teardown no
    // longer reaches this engine.
    self_.reset();
    if (tickTimer_ && loop_) {
        loop_->RemoveTimer(tickTimer_);
    }
    // Sessions end without cancelling their items' operations: the trigger engine goes with us.
    // They are destroyed outside the lock (a timecode clock stops its input on the way).
    std::unordered_map<SessionKey, SessionPtr, SessionKeyHash> ending;
    {
        std::unique_lock<std::shared_mutex> lock(tableMutex_);
        ending.swap(sessions_);
    }
    ending.clear();
    sharedTimecodeClock_.reset();
}

// Only reports the wrong thread; the caller carries on with its work. Before Startup no thread is
// known and nothing is reported.
void TriggerSequenceEngine::ThreadCheck() const {
    if (loopThreadKnown_.load() && std::this_thread::get_id() != loopThread_ && engine_) {
        engine_->SendError(kWrongThread);
    }
}

bool TriggerSequenceEngine::Startup(std::shared_ptr<event_loop::IEventLoop> loop,
                                    uint64_t intervalNs) {
    loop_ = std::move(loop);
    loopThread_ = std::this_thread::get_id();
    // Set after `loopThread_`: a thread that sees the flag also sees the finished thread id.
    loopThreadKnown_.store(true);
    // Layer 2 gets no clock here, because that number marks timed playback sessions in the table's
    // keys.
    for (int32_t layer : kMediaClockLayers) {
        mediaClocks_[layer] = std::make_shared<TimedPlaybackMediaTimeKeeper>();
    }
    // Running without a timer counts as success; only a timer that could not be created makes
    // Startup return false.
    if (intervalNs == 0 || !loop_) {
        return true;
    }
    std::weak_ptr<TriggerSequenceEngine*> alive = self_;
    tickTimer_ = loop_->CreateTimer(
        [alive] {
            if (auto self = alive.lock()) {
                (*self)->UpdateAllHandlers();
            }
        },
        intervalNs, false);
    return tickTimer_ != nullptr;
}

void TriggerSequenceEngine::StopTicking() {
    ThreadCheck();
    if (tickTimer_ && loop_) {
        loop_->RemoveTimer(tickTimer_);
    }
    // Cleared so that the destructor, or a second call, does not remove the same timer again.
    tickTimer_.reset();
}

// Makes a new clock on each call, so sessions that fall back to it run independently of each
// other.
std::shared_ptr<ITimeKeeper> TriggerSequenceEngine::FreeRunningClock() const {
    return std::make_shared<TimedPlaybackInternalTimeKeeper>(0.0, false, clock_);
}

// Null for a layer without a clock; both callers that add sessions then report an error and fall
// back to FreeRunningClock.
std::shared_ptr<ITimeKeeper> TriggerSequenceEngine::MediaClock(int32_t layer) const {
    auto found = mediaClocks_.find(layer);
    return found != mediaClocks_.end() ? found->second : nullptr;
}

void TriggerSequenceEngine::Insert(const SessionKey& key, SessionPtr session) {
    {
        std::unique_lock<std::shared_mutex> lock(tableMutex_);
        // A second session under a key keeps the first; the new one goes with its document.
        sessions_.emplace(key, std::move(session));
    }
    // Printed after the lock is released, so a slow reader of the output does not hold up status
    // reads.
    PrintSessionLine("Added Sequence Handler: ", key.id);
}

void TriggerSequenceEngine::AddSequenceHandler(uint64_t id,
                                               std::unique_ptr<kx::data::TimedPlayback> document) {
    ThreadCheck();
    // An empty document names no timing source, so a null one ends in the error and the
    // free-running clock below.
    if (!document) {
        document = std::make_unique<kx::data::TimedPlayback>();
    }
    using Timing = kx::data::TimedPlayback_Timing;
    const Timing& timing = document->timing();
    std::shared_ptr<ITimeKeeper> clock;
    switch (timing.Source_case()) {
        case Timing::kLayerTransport:
            clock = MediaClock(timing.layer_transport().layer());
            break;
        case Timing::kSmpteTimecode:
            // Only the latest timecode clock is remembered. If A and B have equal settings they
            // share one; C with other settings replaces it here, while A and B keep theirs through
            // their own references.
            if (sharedTimecodeClock_ &&
                sharedTimecodeClock_->SettingsMatch(timing.smpte_timecode())) {
                clock = sharedTimecodeClock_;
            } else {
                sharedTimecodeClock_ = std::make_shared<TimedPlaybackSMPTETimeKeeper>(
                    timing.smpte_timecode(), engine_ ? engine_->Timecode() : nullptr,
                    engine_.get());
                clock = sharedTimecodeClock_;
            }
            break;
        case Timing::kInternal:
            clock = std::make_shared<TimedPlaybackInternalTimeKeeper>(timing.internal(), clock_);
            break;
        default:
            break;
    }
    // Reached when no source is set or the layer has no clock, for example layer 5. The session is
    // still created, so its id can be updated and queried.
    if (!clock) {
        if (engine_) {
            engine_->SendError("Invalid/Unknown timing source specified");
        }
        clock = FreeRunningClock();
    }
    std::weak_ptr<TriggerSequenceEngine*> alive = self_;
    auto notifier = [alive](uint64_t session, int32_t destination) {
        auto self = alive.lock();
        if (!self) {
            return;
        }
        // A copy: pausing may cancel operations whose reports change the table.
        std::vector<SessionPtr> others;
        for (const auto& [key, entry] : (*self)->sessions_) {
            // Both halves of the key count, because a media handle may equal a session id: when
            // (7, 2) starts, a marker session (7, 1) is still among the others.
            if (!(key.id == session && key.layer == kTimedPlaybackLayer)) {
                others.push_back(entry);
            }
        }
        for (const auto& other : others) {
            other->PauseForDestination(destination);
        }
    };
    auto triggerInfo = [alive](uint64_t session, const kx::data::UUID& playlist,
                               const kx::data::UUID& cue, int32_t index) {
        auto self = alive.lock();
        return self ? (*self)->FindItemTriggerInfo(session, playlist, cue, index)
                    : ItemTriggerInfo{};
    };
    // The session gets a bare pointer to the trigger engine. The destructor therefore clears the
    // sessions while `engine_` is still held.
    auto session = std::make_shared<TimedSequenceHandler>(engine_.get(), std::move(clock), id,
                                                          std::move(document), std::move(notifier),
                                                          std::move(triggerInfo));
    Insert({id, kTimedPlaybackLayer}, std::move(session));
}

void TriggerSequenceEngine::AddPlaybackMarkerSequence(uint64_t handle, int32_t layer,
                                                      const kx::data::Action_MediaType& media) {
    ThreadCheck();
    // Media without markers gets no session, so later calls with its handle and layer find nothing
    // and do nothing.
    if (media.markers_size() == 0) {
        return;
    }
    std::shared_ptr<ITimeKeeper> clock = MediaClock(layer);
    if (!clock) {
        if (engine_) {
            engine_->SendError("Invalid/Unknown playback marker layer");
        }
        clock = FreeRunningClock();
    }
    auto session = std::make_shared<TimedSequenceHandler>(engine_.get(), std::move(clock), handle,
                                                          layer, media);
    Insert({handle, layer}, std::move(session));
}

void TriggerSequenceEngine::RemoveSequenceHandler(uint64_t id, int32_t layer) {
    ThreadCheck();
    const SessionKey key{id, layer};
    auto found = sessions_.find(key);
    if (found == sessions_.end()) {
        return;
    }
    // This reference keeps the session alive through Disable and the erase, so its destructor does
    // not run while the table is locked.
    SessionPtr session = found->second;
    session->Disable(engine_.get());
    if (session->Clock().GetSourceKind() == kTimeSourceSMPTE) {
        zel_data::GetRenderStateStore().TimecodeState().Set(
            kx::data::TriggerTransferRenderState_TimecodeState());
        sharedTimecodeClock_.reset();
    }
    {
        // Looked up again: the cancellations above may have changed the table.
        std::unique_lock<std::shared_mutex> lock(tableMutex_);
        auto again = sessions_.find(key);
        // The pointer is compared as well as the key: a new session added under the same key
        // during Disable must stay in the table.
        if (again != sessions_.end() && again->second == session) {
            sessions_.erase(again);
        }
    }
    PrintSessionLine("Removed Sequence Handler: ", id);
    // `session` ends here, or after the running tick when it is part of it.
}

void TriggerSequenceEngine::UpdatePlaybackMarkers(uint64_t handle, int32_t layer,
                                                  const kx::data::Action_MediaType& media) {
    ThreadCheck();
    auto found = sessions_.find({handle, layer});
    if (found != sessions_.end()) {
        // The copy keeps the session alive if setting its markers leads to its own removal.
        SessionPtr session = found->second;
        session->SetPlaybackMarkers(media, engine_.get());
    }
}

void TriggerSequenceEngine::EnableSequenceHandler(uint64_t id, int32_t layer) {
    ThreadCheck();
    auto found = sessions_.find({id, layer});
    if (found != sessions_.end()) {
        // No copy is needed, since Enable only sets a flag and cannot call back into the table.
        found->second->Enable();
    }
}

void TriggerSequenceEngine::UpdateSequenceHandler(
    uint64_t id, std::unique_ptr<kx::data::TimedPlayback_Update> update) {
    ThreadCheck();
    auto found = sessions_.find({id, kTimedPlaybackLayer});
    if (found != sessions_.end()) {
        SessionPtr session = found->second;
        session->ApplyUpdate(std::move(update), engine_.get());
    }
}

// Unlike the notifier made in AddSequenceHandler, this spares no session. It walks the table
// without a lock, so it must not run while another thread changes it.
void TriggerSequenceEngine::PauseSessionsForDestination(int32_t destination) {
    std::vector<SessionPtr> all;
    all.reserve(sessions_.size());
    for (const auto& entry : sessions_) {
        all.push_back(entry.second);
    }
    for (const auto& session : all) {
        session->PauseForDestination(destination);
    }
}

TimeKeeperState TriggerSequenceEngine::GetSequenceStatus(uint64_t id) const {
    // Held until the status has been read, so the loop cannot erase the session in between.
    std::shared_lock<std::shared_mutex> lock(tableMutex_);
    auto found = sessions_.find({id, kTimedPlaybackLayer});
    return found != sessions_.end() ? found->second->GetStatus() : TimeKeeperState{};
}

void TriggerSequenceEngine::UpdateMediaTransport(int32_t layer, const TransportSample& sample) {
    auto found = mediaClocks_.find(layer);
    if (found != mediaClocks_.end()) {
        // One sample moves the shared clock, and with it each session that follows this layer.
        found->second->UpdateFromTransport(sample);
    }
}

void TriggerSequenceEngine::UpdateAllHandlers() {
    ThreadCheck();
    // A nested call would clear `ticking_` while the outer loop is still indexing it.
    if (inTick_) {
        return;
    }
    inTick_ = true;
    ticking_.clear();
    // The tick works on this snapshot; a session added during the tick gets its first update in
    // the next one.
    for (const auto& entry : sessions_) {
        ticking_.push_back(entry.second);
    }
    for (size_t i = 0; i < ticking_.size(); ++i) {
        // A session removed during this tick was disabled and does nothing.
        const SessionPtr session = ticking_[i];
        session->Update(engine_.get());
    }
    // May destroy sessions removed during the tick. `inTick_` is still set, so a call arriving
    // from there cannot start another tick.
    ticking_.clear();
    inTick_ = false;
}

// The bare pointer is good only while the session lives; removing the session may end it.
TimedSequenceHandler* TriggerSequenceEngine::FindSession(uint64_t id, int32_t layer) const {
    auto found = sessions_.find({id, layer});
    return found != sessions_.end() ? found->second.get() : nullptr;
}

// Finds which presentation holds `cue` and how many earlier cue items of the asking session belong
// to it. With cues A1, B1, A2 in time order and a presentation holding A1 and A2, index 2 gives 1:
// A1 counts, B1 does not. The returned pointers lead into other sessions' documents, so they must
// not be kept past a change to those.
ItemTriggerInfo TriggerSequenceEngine::FindItemTriggerInfo(uint64_t session,
                                                           const kx::data::UUID& playlist,
                                                           const kx::data::UUID& cue,
                                                           int32_t index) const {
    const kx::data::TimedPlayback_Sequence* sequence = nullptr;
    const kx::data::Presentation* presentation = nullptr;
    const kx::data::Playlist* chosenPlaylist = nullptr;
    for (const auto& [key, entry] : sessions_) {
        const kx::data::TimedPlayback* document = entry->Document();
        if (key.id == session && key.layer == kTimedPlaybackLayer) {
            if (document) {
                sequence = &document->sequence();
            }
            // The asking session supplies only the sequence; its own presentation and playlist are
            // not searched.
            continue;
        }
        if (!document) {
            continue;
        }
        const auto& other = document->sequence();
        // The first match wins, and the table has no fixed order. The playlist is looked for
        // separately and may come from another session.
        if (!presentation) {
            for (const auto& candidate : other.presentation().cues()) {
                if (UUIDStringsEqual(candidate.uuid(), cue)) {
                    presentation = &other.presentation();
                    break;
                }
            }
        }
        if (!chosenPlaylist && other.has_playlist() &&
            UUIDStringsEqual(other.playlist().uuid(), playlist)) {
            chosenPlaylist = &other.playlist();
        }
    }
    // A missing playlist is not a failure: the result then carries a null playlist beside the
    // presentation.
    if (!sequence || !presentation || index < 0) {
        return {};
    }
    std::vector<const kx::data::TimedPlayback_Sequence_SequenceItem*> items;
    for (const auto& item : sequence->sequence()) {
        items.push_back(&item);
    }
    // Sorts pointers, leaving the document's order untouched. Being stable, it keeps items with
    // equal times in document order, so an index names the same cue on each call.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto* a, const auto* b) { return a->time() < b->time(); });
    int32_t position = 0;
    int32_t count = 0;
    for (const auto* item : items) {
        // Skipped before `position` moves, so `index` counts cue items only.
        if (item->Item_case() != kx::data::TimedPlayback_Sequence_SequenceItem::kCue) {
            continue;
        }
        // Tested before the item is counted, so the result covers only the cues ahead of it; the
        // first cue gives 0.
        if (position == index) {
            return {presentation, chosenPlaylist, count};
        }
        for (const auto& candidate : presentation->cues()) {
            if (UUIDStringsEqual(candidate.uuid(), item->cue().uuid())) {
                ++count;
                break;
            }
        }
        ++position;
    }
    // The index lies past the last cue item, such as 3 when there are three.
    return {};
}

}  // namespace zel::triggering
