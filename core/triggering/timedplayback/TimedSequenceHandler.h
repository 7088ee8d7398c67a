#pragma once
// One session of the sequence engine: a timed playback session the host made, or the markers of a
// playing media file. Holds the document, the items by kind and the clock; ticks on the loop.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/triggering/timedplayback/SequenceItem.h"
#include "core/triggering/timedplayback/TimeKeepers.h"

namespace kx::data {
class Action_MediaType;
class TimedPlayback;
class TimedPlayback_Sequence;
class TimedPlayback_Update;
class UUID;
}  // namespace kx::data

namespace zel::triggering {

class TimedSequenceHandler {
public:
    // Pauses the other sessions that play on the destination.
    using PlayNotifier = std::function<void(uint64_t session, int32_t destination)>;
    using TriggerInfoProvider = std::function<ItemTriggerInfo(
        uint64_t session, const kx::data::UUID& playlist, const kx::data::UUID& cue, int32_t)>;

    // A timed playback session. `link` outlives the session.
    TimedSequenceHandler(ISequenceTriggering* link, std::shared_ptr<ITimeKeeper> clock, uint64_t id,
                         std::unique_ptr<kx::data::TimedPlayback> document,
                         PlayNotifier playNotifier, TriggerInfoProvider triggerInfo);
    // A playback-marker session; silent until enabled.
    TimedSequenceHandler(ISequenceTriggering* link, std::shared_ptr<ITimeKeeper> clock,
                         uint64_t handle, int32_t layer, const kx::data::Action_MediaType& media);
    ~TimedSequenceHandler();

    TimedSequenceHandler(const TimedSequenceHandler&) = delete;
    TimedSequenceHandler& operator=(const TimedSequenceHandler&) = delete;

    void Update(ISequenceTriggering* engine);
    void SetSequence(const kx::data::TimedPlayback_Sequence& sequence, ISequenceTriggering* engine);
    // The markers of `media`.
    void SetPlaybackMarkers(const kx::data::Action_MediaType& media, ISequenceTriggering* engine);
    void ApplyUpdate(std::unique_ptr<kx::data::TimedPlayback_Update> update,
                     ISequenceTriggering* engine);
    void OnPlay(bool record);
    void OnPause(bool record);
    void PauseForDestination(int32_t destination);
    void Enable() { enabled_ = true; }
    void Disable(ISequenceTriggering* engine);
    // Any thread.
    TimeKeeperState GetStatus() const { return clock_->GetState(); }
    void MergeCloseMarkers();

    const kx::data::TimedPlayback* Document() const { return document_.get(); }
    ITimeKeeper& Clock() const { return *clock_; }
    const std::shared_ptr<ITimeKeeper>& SharedClock() const { return clock_; }
    uint64_t SessionId() const { return sessionId_; }
    bool IsEnabled() const { return enabled_; }
    bool IsRecording() const { return recording_; }
    // Items of one kind (1 cue .. 5 marker), sorted by time.
    const std::vector<std::shared_ptr<SequenceItem>>& Items(int32_t kind) const;

private:
    struct ItemKindRecord {
        std::vector<std::shared_ptr<SequenceItem>> items;
        std::weak_ptr<SequenceItem> active;
        std::weak_ptr<SequenceItem> pending;
    };
    static constexpr size_t kKindCount = 6;  // indexed by kind; 0 unused

    template <typename Entries, typename Make, typename Refresh>
    void MergeItems(const Entries& entries, ISequenceTriggering* engine, Make make,
                    Refresh refresh);
    void UpdateKind(int32_t kind, ISequenceTriggering* engine, double time);
    void PublishTimeline(double time, int32_t state);
    void ForEachItem(const std::function<void(SequenceItem&)>& visit);
    void EnableAllItems();

    ISequenceTriggering* link_;
    std::unique_ptr<kx::data::TimedPlayback> document_;
    std::shared_ptr<ITimeKeeper> clock_;
    int32_t layer_ = -1;
    uint64_t sessionId_ = 0;
    int32_t destination_ = 0;
    bool publishesTimeline_ = false;
    double windowStart_ = 0.0;
    double windowEnd_;
    PlayNotifier playNotifier_;
    TriggerInfoProvider triggerInfo_;
    std::array<ItemKindRecord, kKindCount> kinds_;
    double lastTime_ = 0.0;
    bool lastTimeValid_ = false;
    int32_t lastState_ = 0;
    bool lastStateValid_ = false;
    bool recording_ = false;
    bool enabled_ = true;
    bool resetPending_ = false;
    int32_t scrubResume_ = 2;
};

}  // namespace zel::triggering
