/*
 * Decides, for each item of a timeline or marker list, when its operations are built, started and
 * dropped as the clock moves. The owner calls Update with the current time; it resets the item
 * when the clock lies before it, prerolls it shortly ahead of its start, and triggers it once its
 * operation has reported ready. Reports from the trigger engine come back through OnOperationState
 * and move the state on. Items with an end stop starting shortly before it, media items also
 * follow seeks, pauses and resumes on the transport, and instantaneous items have a short window
 * around their time. The factories at the end choose the class.
 */
#include "core/triggering/timedplayback/SequenceItem.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "analyticsTimeline.pb.h"
#include "core/analytics/AnalyticsRecord.h"
#include "core/rendering/IRenderTransport.h"
#include "base/runtime/RenderStateStore.h"
#include "core/triggering/TriggerOperation.h"
#include "cue.pb.h"
#include "timedPlayback.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {
namespace {

// Stands for no end: comparisons with it work like those with any other end time.
constexpr double kMaxTime = std::numeric_limits<double>::max();
// Seconds between preroll and start: an item at 10 prerolls from 8, an item at 1 from 0.
constexpr double kPrerollLead = 2.0;
// Nothing starts in the last half second before an item's end.
constexpr double kEndGuard = 0.5;
// Keeps the start windows from closing entirely for items shorter than the end guard.
constexpr double kMinimumWindow = 0.02;
constexpr double kSeekThreshold = 0.5;

using SlideState = kx::data::TriggerTransferRenderState_SlideState;
using kx::data::Action;

bool IsAudioMedia(const Action& action) {
    return action.type() == Action::ACTION_TYPE_MEDIA && action.media().element().has_audio();
}

bool IsOtherMedia(const Action& action) {
    return action.type() == Action::ACTION_TYPE_MEDIA && !action.media().element().has_audio();
}

// The media transport of a media element; null for elements without one.
const kx::data::Media_TransportProperties* TransportOf(const kx::data::Media& element) {
    if (element.has_audio()) {
        return &element.audio().transport();
    }
    if (element.has_video()) {
        return &element.video().transport();
    }
    return nullptr;
}

// Destination 1 has its own slide state; all other destinations share the presentation's.
zel_data::DataWrapper<std::optional<SlideState>>& SlideStateOf(int32_t destination) {
    auto& store = zel_data::GetRenderStateStore();
    return destination == 1 ? store.AnnouncementSlideState() : store.PresentationSlideState();
}

// The cue that is on air tells the host where in the timeline it is; only a present slide state
// is written, and only a change raises the event.
void SetLastSlideIndex(int32_t destination, int32_t index) {
    // The return value tells the store whether something changed, so writing the same index again
    // raises no event.
    SlideStateOf(destination).Update([index](std::optional<SlideState>& state) {
        if (!state) {
            return false;
        }
        if (state->has_timeline_state() && state->timeline_state().last_slide_index() == index) {
            return false;
        }
        state->mutable_timeline_state()->set_last_slide_index(index);
        return true;
    });
}

void RecordTrigger(int32_t kind, int32_t sourceKind) {
    using CueTrigger = kx::analytics::timeline::CueTrigger;
    kx::analytics::Event event;
    auto* trigger = event.mutable_timeline_cue_trigger();
    switch (kind) {
        case kItemCue:
            trigger->set_trigger_type(CueTrigger::SLIDE);
            break;
        case kItemMedia:
            trigger->set_trigger_type(CueTrigger::MEDIA);
            break;
        case kItemAudio:
            trigger->set_trigger_type(CueTrigger::AUDIO);
            break;
        case kItemAction:
            trigger->set_trigger_type(CueTrigger::ACTION);
            break;
        default:
            trigger->set_trigger_type(static_cast<CueTrigger::TriggerType>(2147483647));
            break;
    }
    // Trigger records just the internal and SMPTE sources, so everything that is not SMPTE here is
    // internal.
    trigger->set_timing_source(sourceKind == kTimeSourceSMPTE ? CueTrigger::SMPTE
                                                              : CueTrigger::INTERNAL);
    analytics::RecordAnalyticsMessage(event);
}

// Items change state only on their loop thread, and the sessions that ask live there too.
thread_local uint64_t tStateChanges = 0;

}  // namespace

// A counter for cheap change detection: compare two readings to learn whether an item on this
// thread changed state in between. Another thread would read its own counter.
uint64_t SequenceItem::StateChanges() {
    return tStateChanges;
}

// State changes go through here so that the counter stays right; setting the current state again
// does not count.
void SequenceItem::SetState(int32_t state) {
    if (state_ != state) {
        state_ = state;
        ++tStateChanges;
    }
}

// What an item plays and where it comes from. A fresh variant holds an empty Action, so reading
// the value as an Action is valid even before the first update.
struct SequenceItem::Content {
    std::variant<Action, kx::data::Cue, std::vector<Action>> value;
    kx::data::TriggerSource source;
};

// ---- base ------------------------------------------------------------------------------------

SequenceItem::SequenceItem(ISequenceTriggering* link, double time, const kx::data::UUID& identifier,
                           int32_t destination)
    : link_(link),
      explicit_end_(kMaxTime),
      content_(std::make_unique<Content>()),
      destination_(destination) {
    SetTimes(time);
    // A bad identifier does not stop construction: it is reported when there is a link, and the
    // item goes on with a zeroed uuid.
    if (!ParseUUID(identifier, &uuid_)) {
        if (link_) {
            link_->SendError("SequenceItem should have a valid UUID");
        }
        uuid_ = ZelUUID{};
    }
}

SequenceItem::~SequenceItem() = default;

void SequenceItem::SetTimes(double time) {
    time_ = time;
    preroll_time_ = std::max(time - kPrerollLead, 0.0);
}

bool SequenceItem::SameSourceAs(const SequenceItem& other) const {
    // Generated messages have no equality operator, so the serialized bytes are compared.
    return content_->source.SerializeAsString() == other.content_->source.SerializeAsString();
}

size_t SequenceItem::ActionCount() const {
    if (const auto* list = std::get_if<std::vector<Action>>(&content_->value)) {
        return list->size();
    }
    if (const auto* cue = std::get_if<kx::data::Cue>(&content_->value)) {
        return static_cast<size_t>(cue->actions_size());
    }
    // The remaining form is a single action.
    return 1;
}

// One clock tick. The resets come first so that an item the clock has left behind can be prerolled
// again in the same call. The trigger test comes last, so an operation that reports ready during
// its preroll can start at once.
void SequenceItem::Update(ISequenceTriggering* engine, const SequenceTriggerOptions& options) {
    const double x = options.time;
    SequenceTriggerOptions offset = options;
    // From here on the items work with the position inside the item: an item at 10 gets 2.5 at
    // clock 12.5, and 0 before its start.
    offset.time = std::max(x - time_, 0.0);
    if (x <= preroll_time_) {
        Reset(engine);
    }
    // The clock went back into the preroll span of an item that had started. An item at 10 with
    // the clock moved from 12 to 9 becomes idle and may preroll again, as 9 is past 8.
    if ((state_ == kItemTriggered || state_ == kItemActive || state_ == kItemFinished) &&
        x < time_) {
        Reset(engine);
    }
    // The item's end passed before it became active, so its prepared operations are cancelled. The
    // range test relies on the numeric order of the states.
    if (HasDuration() && state_ >= kItemPrerolling && state_ <= kItemTriggered && x > end_time_) {
        Reset(engine);
    }
    // A disabled item still takes part in the resets above, but is neither prerolled nor
    // triggered.
    if (!enabled_) {
        return;
    }
    // Being current is required for the preroll alone; an item that is already prerolled still
    // triggers without it.
    if (options.is_current && ShouldPreroll(x)) {
        PrerollItem(engine, offset);
    }
    if (ShouldTrigger(x)) {
        Trigger(engine, offset);
    }
}

// The end is the earlier of the item's own end and the next item's start: own end 30 and next
// start 20 give 20. Must be called again when either time changes.
void SequenceItem::SetNextItem(const SequenceItem* next) {
    end_time_ = next ? std::min(explicit_end_, next->time_) : explicit_end_;
}

// A finished item becomes idle, so that a jump back into it can run it again. Other states are
// left alone.
void SequenceItem::BaseSeek() {
    if (state_ == kItemFinished) {
        Reset(nullptr);
    }
}

void SequenceItem::Seek(double, bool) {
    BaseSeek();
}

// Without an engine nothing is cancelled and the handles stay, so operations on air keep running
// although the item is idle again.
void SequenceItem::BaseReset(ISequenceTriggering* engine) {
    if (engine) {
        // Taken out first: a cancellation may report back into this item.
        std::vector<uint64_t> handles;
        handles.swap(handles_);
        for (uint64_t handle : handles) {
            engine->CancelOperation(handle);
        }
    }
    SetState(kItemIdle);
    seeked_ = false;
}

void SequenceItem::Reset(ISequenceTriggering* engine) {
    BaseReset(engine);
}

bool SequenceItem::ShouldPreroll(double x) {
    return x >= preroll_time_ && state_ == kItemIdle;
}

bool SequenceItem::ShouldTrigger(double x) const {
    return x >= time_ && state_ == kItemPrerolled;
}

// An item may own several operations, but just the first one's reports drive its state. Reports
// for an idle item are ignored, so late news of a dropped operation cannot revive it.
void SequenceItem::OnOperationState(uint64_t handle, int32_t state) {
    if (handles_.empty() || handles_.front() != handle || state_ == kItemIdle) {
        return;
    }
    switch (state) {
        case 1:  // ready
            SetState(kItemPrerolled);
            break;
        case 2:  // executing
            OnActive();
            break;
        case 3:  // completed
            // The operation ended before it became active, so the item returns to idle and can be
            // built again. After activity it counts as completed instead.
            if (state_ <= kItemTriggered) {
                Reset(nullptr);
            } else {
                SetState(kItemCompleted);
            }
            break;
        case 4:  // released
            if (state_ <= kItemTriggered) {
                Reset(nullptr);
            } else {
                // The operation is gone, so its handles must not be activated or cancelled any
                // more.
                handles_.clear();
                SetState(kItemFinished);
            }
            break;
        default:
            break;
    }
}

// Builds the operations for the item's content, remembers their handles and prerolls them. The
// item must be owned by a shared_ptr, and `options.time` is the position inside the item.
void SequenceItem::PrerollItem(ISequenceTriggering* engine, const SequenceTriggerOptions& options) {
    if (!engine) {
        return;
    }
    auto self = shared_from_this();
    // Set before anything is built, because OnOperationState ignores reports while the item is
    // idle.
    SetState(kItemPrerolling);
    // The callback may outlive the item and must not keep it alive; once the item is gone its
    // reports are dropped.
    std::weak_ptr<SequenceItem> weak = self;
    auto callback = [weak](uint64_t handle, int32_t state) {
        if (auto item = weak.lock()) {
            item->OnOperationState(handle, state);
        }
    };
    auto triggerOptions = std::make_unique<kx::data::TriggerOptions>();
    *triggerOptions->mutable_trigger_source() = content_->source;
    triggerOptions->set_content_destination(
        static_cast<kx::data::Action::ContentDestination>(destination_));
    triggerOptions->set_from_playlist_library(content_->source.Location_case() ==
                                              kx::data::TriggerSource::kPlaylistLocation);
    // An item at 10 that is built at clock 12.5 starts its media 2.5 seconds in. Content that
    // cannot be positioned starts at 0.
    triggerOptions->set_start_position(IsTransportable() ? options.time : 0.0);
    triggerOptions->set_from_timeline(GetKind() != kItemMarker);

    ISequenceTriggering::OperationList operations;
    if (const auto* action = std::get_if<Action>(&content_->value)) {
        operations = engine->CreateOperationForAction(*action, content_->source, time_,
                                                      std::move(triggerOptions), callback);
    } else if (const auto* list = std::get_if<std::vector<Action>>(&content_->value)) {
        operations = engine->CreateOperationForActions(*list, content_->source, time_,
                                                       std::move(triggerOptions), callback);
    } else {
        // A copy, since actions may be removed below; the stored cue keeps them for a later run.
        kx::data::Cue cue = std::get<kx::data::Cue>(content_->value);
        // After a seek the cue is built again without its audio and media actions, so the rebuild
        // does not start them a second time. The covered flags leave them out in the same way.
        const bool dropAudio = options.audio_covered || seeked_;
        const bool dropMedia = options.media_covered || seeked_;
        auto* actions = cue.mutable_actions();
        actions->erase(std::remove_if(actions->begin(), actions->end(),
                                      [&](const Action& a) {
                                          if (dropAudio &&
                                              (a.type() == Action::ACTION_TYPE_AUDIO_BIN_PLAYLIST ||
                                               IsAudioMedia(a))) {
                                              return true;
                                          }
                                          return dropMedia && IsOtherMedia(a);
                                      }),
                       actions->end());
        auto triggerCue = std::make_shared<kx::data::TriggerCue>();
        *triggerCue->mutable_cue() = cue;
        *triggerCue->mutable_trigger_options()->mutable_trigger_source() = content_->source;
        const kx::data::TimedPlayback* document = options.document;
        // The callback, when given, decides about presentation and playlist; the document is
        // consulted just when there is no callback.
        if (options.item_trigger_info) {
            auto* presentation = triggerCue->mutable_presentation();
            kx::data::UUID playlist;
            // The playlist identifier stays empty unless the item was triggered from a playlist.
            if (content_->source.Location_case() == kx::data::TriggerSource::kPlaylistLocation) {
                playlist = content_->source.playlist_location().identifier();
            }
            const ItemTriggerInfo info =
                options.item_trigger_info(playlist, cue.uuid(), options.item_index);
            if (info.presentation) {
                *presentation->mutable_presentation() = *info.presentation;
                presentation->set_cue_index(info.index);
            }
            if (info.playlist) {
                *triggerCue->mutable_playlist() = *info.playlist;
            }
        } else if (document && document->sequence().has_presentation()) {
            auto* presentation = triggerCue->mutable_presentation();
            *presentation->mutable_presentation() = document->sequence().presentation();
            presentation->set_cue_index(options.item_index);
            if (document->sequence().has_playlist()) {
                *triggerCue->mutable_playlist() = document->sequence().playlist();
            }
        }
        operations =
            engine->CreateOperationsForCue(cue, content_->source, time_, std::move(triggerOptions),
                                           callback, std::move(triggerCue));
    }
    handles_.clear();
    for (const auto& operation : operations) {
        if (!operation) {
            continue;
        }
        // Stored before the preroll starts: a report that arrives during the call must find its
        // handle here, or OnOperationState would discard it.
        handles_.push_back(operation->Handle());
        engine->Preroll(operation);
    }
    if (handles_.empty() && state_ == kItemPrerolling) {
        // Nothing was built, so nothing will report back: left prerolling, the item would hold
        // back every later item of its kind; left idle, it would be built again every tick. It
        // counts as done until the clock goes back before it.
        SetState(kItemCompleted);
    }
}

// Starts all prerolled operations. Does nothing unless the item is prerolled and an engine is
// given.
void SequenceItem::Trigger(ISequenceTriggering* engine, const SequenceTriggerOptions& options) {
    if (state_ != kItemPrerolled || !engine) {
        return;
    }
    // A copy, because an activation may report back into this item and change handles_ during the
    // loop.
    const std::vector<uint64_t> handles = handles_;
    for (uint64_t handle : handles) {
        engine->ActivateWithHandle(handle);
    }
    // A report during the activation may have moved the item on to active already; that state must
    // not be set back.
    if (state_ == kItemPrerolled) {
        SetState(kItemTriggered);
    }
    if (options.source_kind == kTimeSourceInternal || options.source_kind == kTimeSourceSMPTE) {
        RecordTrigger(GetKind(), options.source_kind);
    }
}

// ---- items with an end -----------------------------------------------------------------------

namespace {

// Base of cues, media and audio. An item too close to its end is not started any more, since it
// would be replaced almost at once.
class DurationSequenceItem : public SequenceItem {
public:
    // An item from 5 to 30 prerolls from 3 up to, but not including, 29.5.
    bool ShouldPreroll(double x) override {
        return state_ == kItemIdle && preroll_time_ <= x &&
               x < std::max(end_time_ - kEndGuard, preroll_time_ + kMinimumWindow);
    }
    // For an item from 5.0 to 5.3 the end guard alone would give 4.8, before the start; the
    // minimum window lets it trigger until 5.02.
    bool ShouldTrigger(double x) const override {
        return state_ == kItemPrerolled && time_ <= x &&
               x < std::max(end_time_ - kEndGuard, time_ + kMinimumWindow);
    }

protected:
    DurationSequenceItem(ISequenceTriggering* link,
                         const kx::data::TimedPlayback_Sequence_SequenceItem& item)
        : SequenceItem(link, item.time(), item.identifier(),
                       static_cast<int32_t>(item.content_destination())) {
        end_time_ = kMaxTime;
        // An end time of 0 means none was given, so explicit_end_ keeps its maximum. The owner
        // then narrows end_time_ through SetNextItem.
        if (item.end_time() != 0) {
            explicit_end_ = item.end_time();
        }
        content_->source = item.trigger_source();
    }

    void UpdateCommon(const kx::data::TimedPlayback_Sequence_SequenceItem& item) {
        SetTimes(item.time());
        destination_ = static_cast<int32_t>(item.content_destination());
        content_->source = item.trigger_source();
    }
};

// A cue has no transport to position, so a seek builds its operations anew and leaves the old ones
// on air until a later reset with an engine.
class CueSequenceItem final : public DurationSequenceItem {
public:
    CueSequenceItem(ISequenceTriggering* link,
                    const kx::data::TimedPlayback_Sequence_SequenceItem& item)
        : DurationSequenceItem(link, item) {
        CueSequenceItem::UpdateFromItem(item);
    }

    int32_t GetKind() const override { return kItemCue; }
    bool HasAudio() const override { return hasAudio_; }
    bool HasVideoMedia() const override { return hasVideoMedia_; }

    void UpdateFromItem(const kx::data::TimedPlayback_Sequence_SequenceItem& item) override {
        UpdateCommon(item);
        content_->value = item.cue();
        for (const auto& action : item.cue().actions()) {
            if (action.type() == Action::ACTION_TYPE_AUDIO_BIN_PLAYLIST || IsAudioMedia(action)) {
                hasAudio_ = true;
            } else if (IsOtherMedia(action)) {
                hasVideoMedia_ = true;
            }
        }
    }

    void Seek(double offset, bool) override {
        BaseSeek();
        // Applies to a jump that stays inside the cue while it is triggered or active. For a cue
        // from 10 to 30 that means offsets from 0 to 20.
        if (offset >= 0 && offset <= end_time_ - time_ &&
            (state_ == kItemTriggered || state_ == kItemActive)) {
            // Remembers the operation on air before the rebuild overwrites handles_. Further seeks
            // keep the handle already stored.
            if (replacedHandle_ == 0) {
                replacedHandle_ = GetFirstHandle();
            }
            // No engine is passed, so the old operation is not cancelled; the item just becomes
            // idle and can preroll again.
            Reset(nullptr);
            // Must follow the reset, which clears the flag. PrerollItem reads it to leave out
            // audio and media.
            seeked_ = true;
        }
    }

    void Reset(ISequenceTriggering* engine) override {
        if (engine) {
            // The replaced operation is no longer in handles_, so it is cancelled here. If it is
            // still the first handle, BaseReset cancels it and a second cancellation is avoided.
            if (replacedHandle_ != 0 && replacedHandle_ != GetFirstHandle()) {
                SetLastSlideIndex(destination_, -1);
                engine->CancelOperation(replacedHandle_);
            }
            replacedHandle_ = 0;
        }
        BaseReset(engine);
    }

protected:
    void Trigger(ISequenceTriggering* engine, const SequenceTriggerOptions& options) override {
        if (state_ == kItemPrerolled) {
            // Written before the activation, so the slide state already names this item when its
            // operations start.
            SetLastSlideIndex(destination_, options.item_index);
        }
        SequenceItem::Trigger(engine, options);
    }

private:
    uint64_t replacedHandle_ = 0;
    bool hasAudio_ = false;
    bool hasVideoMedia_ = false;
};

// Media and audio items. They keep their operation through a seek and move its transport instead
// of building it again.
class SeekableSequenceItem : public DurationSequenceItem {
public:
    void UpdateFromItem(const kx::data::TimedPlayback_Sequence_SequenceItem& item) override {
        // Must be computed before UpdateCommon overwrites time_. Moving an item from 10 to 10.3
        // leaves playback alone; moving it to 11 asks for a seek.
        needsSeek_ = std::fabs(item.time() - time_) >= kSeekThreshold;
        UpdateCommon(item);
        retrigger_ = EffectiveRetrigger(item.action().media());
        // Drops the limit set by the former neighbour, so SetNextItem has to follow an update to
        // restore it.
        end_time_ = kMaxTime;
        if (item.end_time() != 0) {
            explicit_end_ = item.end_time();
        }
        content_->value = item.action();
    }

    void Update(ISequenceTriggering* engine, const SequenceTriggerOptions& options) override {
        SequenceItem::Update(engine, options);
        // An item moved while on air is put at its new position once. If it is not active yet, the
        // request waits until it is.
        if (state_ == kItemActive && needsSeek_) {
            needsSeek_ = false;
            Seek(std::max(options.time - time_, 0.0), false);
        }
    }

    // Also limits the end by how long the media plays. In point 5 and out point 25 give 20
    // seconds; looped 3 times that is 60, so an item at 10 ends at 70 unless the next item or its
    // own end comes earlier.
    void SetNextItem(const SequenceItem* next) override {
        SequenceItem::SetNextItem(next);
        const auto* transport = TransportOf(MediaAction().element());
        if (!transport) {
            return;
        }
        const double length = transport->out_point() - transport->in_point();
        double playing = length;
        switch (transport->playback_behavior()) {
            case kx::data::Media_TransportProperties::PLAYBACK_BEHAVIOR_STOP:
                break;
            case kx::data::Media_TransportProperties::PLAYBACK_BEHAVIOR_LOOP:
                // An endless loop sets no limit of its own; the next item or the explicit end
                // decides.
                playing = kMaxTime;
                break;
            case kx::data::Media_TransportProperties::PLAYBACK_BEHAVIOR_LOOP_FOR_COUNT:
                playing = length * static_cast<double>(transport->times_to_loop());
                break;
            case kx::data::Media_TransportProperties::PLAYBACK_BEHAVIOR_LOOP_FOR_TIME:
                playing = transport->loop_time();
                break;
            default:
                if (link_) {
                    link_->SendError("Unknown media playback behavior");
                }
                // An unknown behavior is reported and then treated as a single pass.
                break;
        }
        // A loop without end must not overflow into infinity.
        end_time_ = std::min(end_time_, playing >= kMaxTime - time_ ? kMaxTime : time_ + playing);
    }

    void Seek(double offset, bool looped) override {
        BaseSeek();
        // When the jump comes from a looping timeline, the media is left running unless its
        // retrigger value is 1.
        if (offset < 0 || state_ != kItemActive || !IsTransportable() ||
            (looped && retrigger_ != 1)) {
            return;
        }
        auto transport = link_ ? link_->Transport() : nullptr;
        if (!transport) {
            return;
        }
        kx::data::ControlTransport jump;
        // The target is held at the item's end: for an item from 10 to 40 an offset of 35 becomes
        // 30.
        jump.mutable_jump_to_time()->set_time(std::min(offset, end_time_ - time_));
        transport->ControlAction(GetLayerIndex(), jump);
        // Media that was playing goes on after the jump, but not when the jump landed on the end.
        // Paused media just moves.
        if (playing_ && offset < end_time_ - time_) {
            kx::data::ControlTransport play;
            play.mutable_play();
            transport->ControlAction(GetLayerIndex(), play);
        }
    }

    // The playing_ flag keeps repeated calls from sending the command again, and tells Seek and
    // Resume that the media is paused.
    void Pause() override {
        auto transport = link_ ? link_->Transport() : nullptr;
        if (transport && state_ == kItemActive && IsTransportable() && playing_) {
            kx::data::ControlTransport pause;
            pause.mutable_pause();
            transport->ControlAction(GetLayerIndex(), pause);
            playing_ = false;
        }
    }

    void Resume() override {
        // A finished item goes back to idle, so a later Update may build it again.
        if (state_ == kItemFinished) {
            Reset(nullptr);
        }
        auto transport = link_ ? link_->Transport() : nullptr;
        if (transport && state_ == kItemActive && IsTransportable() && !playing_) {
            kx::data::ControlTransport play;
            play.mutable_play();
            transport->ControlAction(GetLayerIndex(), play);
            playing_ = true;
        }
    }

    bool IsTransportable() const override {
        const auto& element = MediaAction().element();
        return element.has_audio() || element.has_video();
    }

    // The render layer that the transport commands are sent to; it must match the layer the media
    // plays on.
    virtual int32_t GetLayerIndex() const = 0;

protected:
    SeekableSequenceItem(ISequenceTriggering* link,
                         const kx::data::TimedPlayback_Sequence_SequenceItem& item)
        : DurationSequenceItem(link, item) {
        SeekableSequenceItem::UpdateFromItem(item);
        needsSeek_ = false;
    }

    void OnActive() override {
        SetState(kItemActive);
        // A newly started operation plays, whatever an earlier pause left in the flag.
        playing_ = true;
    }

    const kx::data::Action_MediaType& MediaAction() const {
        // Throws if the content is not a single action; UpdateFromItem, the place where these
        // classes set it, stores one.
        return std::get<Action>(content_->value).media();
    }

private:
    bool needsSeek_ = false;
    bool playing_ = false;
    int32_t retrigger_ = 3;
};

class MediaSequenceItem final : public SeekableSequenceItem {
public:
    MediaSequenceItem(ISequenceTriggering* link,
                      const kx::data::TimedPlayback_Sequence_SequenceItem& item)
        : SeekableSequenceItem(link, item) {}

    int32_t GetKind() const override { return kItemMedia; }
    // Foreground media plays on the same layer as background media (1, or 3 for announcements),
    // never on the slide layers.
    int32_t GetLayerIndex() const override { return destination_ == 1 ? 3 : 1; }
};

class AudioSequenceItem final : public SeekableSequenceItem {
public:
    AudioSequenceItem(ISequenceTriggering* link,
                      const kx::data::TimedPlayback_Sequence_SequenceItem& item)
        : SeekableSequenceItem(link, item) {}

    int32_t GetKind() const override { return kItemAudio; }
    int32_t GetLayerIndex() const override {
        // Tunes play on layer 7, other audio on layer 8.
        return MediaAction().audio().audio_type() ==
                       kx::data::Action_MediaType_Audio::MEDIA_ACTION_AUDIO_TYPE_TUNE
                   ? 7
                   : 8;
    }
};

// ---- items without an end --------------------------------------------------------------------

class InstantaneousSequenceItem : public SequenceItem {
public:
    // Switches off the check in Update that drops an item whose end passed before it became
    // active.
    bool HasDuration() const override { return false; }

    bool ShouldPreroll(double x) override {
        // Notes the clock of the first preroll test. Update makes that test for an enabled item in
        // a current update, so earlier ticks do not count.
        if (!firstSeen_) {
            firstSeenTime_ = x;
            firstSeen_ = true;
        }
        // Unlike items with an end, a finished item may preroll again when the clock is back in
        // its window.
        if (state_ != kItemIdle && state_ != kItemFinished) {
            return false;
        }
        // An item the clock had already passed when it was first seen fires once.
        if (x == firstSeenTime_ && x >= time_) {
            return true;
        }
        // An item at 5 may preroll from 3 to 5. For an item at 0 both limits would be 0, so the
        // minimum window extends it to 0.02.
        return preroll_time_ <= x && x <= std::max(time_, preroll_time_ + kMinimumWindow);
    }

    // A jump to before the item makes it idle, ready to fire again. A jump past it marks it
    // finished without cancelling anything, and an offset of exactly 0 changes nothing.
    void Seek(double offset, bool) override {
        if (offset < 0) {
            Reset(nullptr);
        } else if (offset > 0) {
            handles_.clear();
            SetState(kItemFinished);
        }
    }

protected:
    using SequenceItem::SequenceItem;

private:
    double firstSeenTime_ = 0.0;
    bool firstSeen_ = false;
};

class ActionSequenceItem final : public InstantaneousSequenceItem {
public:
    ActionSequenceItem(ISequenceTriggering* link,
                       const kx::data::TimedPlayback_Sequence_SequenceItem& item)
        : InstantaneousSequenceItem(link, item.time(), item.identifier(),
                                    static_cast<int32_t>(item.content_destination())) {
        ActionSequenceItem::UpdateFromItem(item);
    }

    int32_t GetKind() const override { return kItemAction; }

    void UpdateFromItem(const kx::data::TimedPlayback_Sequence_SequenceItem& item) override {
        SetTimes(item.time());
        destination_ = static_cast<int32_t>(item.content_destination());
        content_->source = item.trigger_source();
        content_->value = item.action();
    }
};

// A playback marker of a media element, carrying a list of actions. Its times count along the
// media, and its destination is fixed to 0.
class PlaybackSequenceItem final : public InstantaneousSequenceItem {
public:
    PlaybackSequenceItem(ISequenceTriggering* link,
                         const kx::data::Action_MediaType_PlaybackMarker& marker)
        : InstantaneousSequenceItem(link, marker.time(), marker.uuid(), 0) {
        PlaybackSequenceItem::UpdateFromMarker(marker);
    }

    int32_t GetKind() const override { return kItemMarker; }

    void UpdateFromMarker(const kx::data::Action_MediaType_PlaybackMarker& marker) override {
        SetTimes(marker.time());
        destination_ = 0;
        // Markers carry no trigger source, so one left from before is removed.
        content_->source.Clear();
        content_->value = std::vector<Action>(marker.actions().begin(), marker.actions().end());
    }

    // Marker actions run to their end, also when the clock jumps back over them.
    void Reset(ISequenceTriggering* engine) override {
        if (engine) {
            // Forgotten, not cancelled: the operations run on, and their later reports no longer
            // match a handle of this item.
            handles_.clear();
        }
        SetState(kItemIdle);
        seeked_ = false;
    }

    // Appends the other marker's actions after this one's, keeping both orders. `other` has to be
    // a marker item too, because the cast in OtherContent is unchecked.
    void MergeActions(const SequenceItem& other) override {
        const auto* theirs = std::get_if<std::vector<Action>>(&OtherContent(other).value);
        auto* mine = std::get_if<std::vector<Action>>(&content_->value);
        if (theirs && mine) {
            mine->insert(mine->end(), theirs->begin(), theirs->end());
        }
    }

private:
    // The cast is needed for access: a derived class may reach the protected content of another
    // object just through its own type.
    static const Content& OtherContent(const SequenceItem& other) {
        return *static_cast<const PlaybackSequenceItem&>(other).content_;
    }
};

}  // namespace

// ---- factories -------------------------------------------------------------------------------

std::shared_ptr<SequenceItem> CreateSequenceItem(
    const kx::data::TimedPlayback_Sequence_SequenceItem& item, ISequenceTriggering* link) {
    // An audio element is tested before the general media case, since both arrive as media
    // actions. An item with neither cue nor action is reported and gives null, which the caller
    // must handle.
    switch (item.Item_case()) {
        case kx::data::TimedPlayback_Sequence_SequenceItem::kCue:
            return std::make_shared<CueSequenceItem>(link, item);
        case kx::data::TimedPlayback_Sequence_SequenceItem::kAction:
            if (item.action().has_media()) {
                if (item.action().media().element().has_audio()) {
                    return std::make_shared<AudioSequenceItem>(link, item);
                }
                return std::make_shared<MediaSequenceItem>(link, item);
            }
            return std::make_shared<ActionSequenceItem>(link, item);
        default:
            if (link) {
                link->SendError("Neither action nor cue specified for a sequence item");
            }
            return nullptr;
    }
}

std::shared_ptr<SequenceItem> CreatePlaybackSequenceItem(
    const kx::data::Action_MediaType_PlaybackMarker& marker, ISequenceTriggering* link) {
    return std::make_shared<PlaybackSequenceItem>(link, marker);
}

// Foreground media gets 1 regardless of its settings. Otherwise a nonzero transport setting wins,
// and without one the action's flag chooses between 1 and 3. Seek compares the result with 1 when
// the timeline loops.
int32_t EffectiveRetrigger(const kx::data::Action_MediaType& action) {
    if (action.layer_type() == Action::LAYER_TYPE_FOREGROUND) {
        return 1;
    }
    const auto* transport = TransportOf(action.element());
    const int32_t setting = transport ? static_cast<int32_t>(transport->retrigger()) : 0;
    if (setting != 0) {
        return setting;
    }
    return action.always_retrigger() ? 1 : 3;
}

}  // namespace zel::triggering
