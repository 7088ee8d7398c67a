#pragma once
// The timed entries of a timed playback session and the markers of a playback-marker session.
// Each item decides on every session tick, from the clock time, whether to reset, preroll,
// trigger or seek itself; its operations are ordinary trigger operations. Loop thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/triggering/timedplayback/SequenceTriggering.h"
#include "zelcore/zelcore.h"

namespace kx::data {
class Action_MediaType;
class Action_MediaType_PlaybackMarker;
class Playlist;
class Presentation;
class TimedPlayback;
class TimedPlayback_Sequence_SequenceItem;
class UUID;
}  // namespace kx::data

namespace zel::triggering {

enum SequenceItemKind : int32_t {
    kItemCue = 1,
    kItemMedia = 2,
    kItemAudio = 3,
    kItemAction = 4,
    kItemMarker = 5,
};

enum SequenceItemState : int32_t {
    kItemIdle = 0,
    kItemPrerolling = 1,
    kItemPrerolled = 2,
    kItemTriggered = 3,
    kItemActive = 4,
    kItemCompleted = 5,
    kItemFinished = 6,
};

// Where a cue of a timecode session finds its presentation when another session holds it. The
// pointers are only good during the call that asked for them.
struct ItemTriggerInfo {
    const kx::data::Presentation* presentation = nullptr;
    const kx::data::Playlist* playlist = nullptr;
    int32_t index = -1;
};

struct SequenceTriggerOptions {
    bool media_covered = false;
    bool audio_covered = false;
    bool is_current = false;
    // In Update the clock time; in what Update passes on, the offset into the item.
    double time = 0.0;
    int32_t source_kind = 0;
    int32_t item_index = 0;
    const kx::data::TimedPlayback* document = nullptr;
    // Timecode sessions only.
    std::function<ItemTriggerInfo(const kx::data::UUID& playlist, const kx::data::UUID& cue,
                                  int32_t index)>
        item_trigger_info;
};

class SequenceItem : public std::enable_shared_from_this<SequenceItem> {
public:
    virtual ~SequenceItem();

    virtual int32_t GetKind() const = 0;
    virtual bool HasDuration() const { return true; }
    virtual void UpdateFromMarker(const kx::data::Action_MediaType_PlaybackMarker&) {}
    virtual void UpdateFromItem(const kx::data::TimedPlayback_Sequence_SequenceItem&) {}
    // `engine` is also the road for errors and transport; null resets without cancelling.
    virtual void Update(ISequenceTriggering* engine, const SequenceTriggerOptions& options);
    virtual void SetNextItem(const SequenceItem* next);
    virtual void Seek(double offset, bool looped);
    virtual void Pause() {}
    virtual void Resume() {}
    virtual void Reset(ISequenceTriggering* engine);
    virtual bool ShouldPreroll(double time);
    virtual void MergeActions(const SequenceItem&) {}
    virtual bool HasVideoMedia() const { return false; }
    virtual bool HasAudio() const { return false; }
    virtual bool ShouldTrigger(double time) const;
    virtual bool IsTransportable() const { return false; }

    double Time() const { return time_; }
    double PrerollTime() const { return preroll_time_; }
    double EndTime() const { return end_time_; }
    const ZelUUID& Uuid() const { return uuid_; }
    int32_t State() const { return state_; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool Seeked() const { return seeked_; }
    const std::vector<uint64_t>& Handles() const { return handles_; }
    uint64_t GetFirstHandle() const { return handles_.empty() ? 0 : handles_.front(); }
    // Equal trigger sources (message equality).
    bool SameSourceAs(const SequenceItem& other) const;
    // Number of actions a marker item fires (tests and diagnostics).
    size_t ActionCount() const;
    // Counts the state changes of every item of the calling thread.
    static uint64_t StateChanges();

    struct Content;

protected:
    SequenceItem(ISequenceTriggering* link, double time, const kx::data::UUID& identifier,
                 int32_t destination);

    virtual void PrerollItem(ISequenceTriggering* engine, const SequenceTriggerOptions& options);
    virtual void OnActive() { SetState(kItemActive); }
    virtual void Trigger(ISequenceTriggering* engine, const SequenceTriggerOptions& options);
    void SetState(int32_t state);
    void BaseReset(ISequenceTriggering* engine);
    void BaseSeek();
    void SetTimes(double time);
    void OnOperationState(uint64_t handle, int32_t state);

    ISequenceTriggering* link_;
    double preroll_time_ = 0.0;
    double time_ = 0.0;
    bool seeked_ = false;
    bool enabled_ = true;
    double end_time_ = 0.0;
    double explicit_end_;
    ZelUUID uuid_{};
    std::vector<uint64_t> handles_;
    int32_t state_ = kItemIdle;
    std::unique_ptr<Content> content_;
    int32_t destination_ = 0;
};

// The item a sequence entry calls for; null (reported) for an entry without action or cue.
std::shared_ptr<SequenceItem> CreateSequenceItem(
    const kx::data::TimedPlayback_Sequence_SequenceItem& item, ISequenceTriggering* link);
std::shared_ptr<SequenceItem> CreatePlaybackSequenceItem(
    const kx::data::Action_MediaType_PlaybackMarker& marker, ISequenceTriggering* link);

// The retrigger setting in force for a media action (1 always, 2 never, 3 automatic).
int32_t EffectiveRetrigger(const kx::data::Action_MediaType& action);

}  // namespace zel::triggering
