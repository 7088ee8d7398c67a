/*
 * Runs one timed sequence: keeps its items in a list per kind sorted by time, follows a clock, and
 * has the items prepare and fire as the time reaches them. MergeItems builds and refreshes the
 * lists, both for a document's sequence and for the playback markers of a layer's media. Update is
 * the path of each tick: it moves the clock, handles play, pause and jumps, then visits the items
 * kind by kind. ApplyUpdate carries out the host's commands on the same clock and items, and
 * lastState_ tells Update which transitions were already handled. The pending and active items of
 * each kind are held weakly and decide which item may start next.
 */
#include "core/triggering/timedplayback/TimedSequenceHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "action.pb.h"
#include "base/runtime/RenderStateStore.h"
#include "timedPlayback.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {
namespace {

using SlideState = kx::data::TriggerTransferRenderState_SlideState;
using SlideStateSlot = zel_data::DataWrapper<std::optional<SlideState>>;

// Audio first, so that a cue knows whether an audio or media item covers its own media.
constexpr std::array<int32_t, 5> kVisitOrder = {kItemAudio, kItemMedia, kItemCue, kItemAction,
                                                kItemMarker};

SlideStateSlot& SessionSlideStateOf(int32_t destination) {
    auto& store = zel_data::GetRenderStateStore();
    return destination == 1 ? store.AnnouncementSlideState() : store.PresentationSlideState();
}

// The raw bytes serve as the key; the explicit length matters because they may contain zeros.
std::string UUIDKey(const ZelUUID& uuid) {
    return std::string(reinterpret_cast<const char*>(&uuid), sizeof(ZelUUID));
}

bool SamePlaybackUUID(const ZelUUID& a, const ZelUUID& b) {
    return std::memcmp(&a, &b, sizeof(ZelUUID)) == 0;
}

}  // namespace

// The clock must not be null, as Update and the marker merge use it unchecked. A null document is
// replaced by an empty one.
TimedSequenceHandler::TimedSequenceHandler(ISequenceTriggering* link,
                                           std::shared_ptr<ITimeKeeper> clock, uint64_t id,
                                           std::unique_ptr<kx::data::TimedPlayback> document,
                                           PlayNotifier playNotifier,
                                           TriggerInfoProvider triggerInfo)
    : link_(link),
      document_(document ? std::move(document) : std::make_unique<kx::data::TimedPlayback>()),
      clock_(std::move(clock)),
      layer_(-1),
      sessionId_(id),
      publishesTimeline_(true),
      windowEnd_(std::numeric_limits<double>::max()),
      playNotifier_(std::move(playNotifier)),
      triggerInfo_(std::move(triggerInfo)) {
    destination_ = document_->sequence().content_destination() ==
                           kx::data::Action::CONTENT_DESTINATION_ANNOUNCEMENTS
                       ? 1
                       : 0;
    // Passing no engine keeps the first build from reporting a marker update.
    SetSequence(document_->sequence(), nullptr);
}

// A marker session has no document and leaves the slide state alone until a sequence update turns
// it into a publishing one. It starts disabled, so Update returns at once.
TimedSequenceHandler::TimedSequenceHandler(ISequenceTriggering* link,
                                           std::shared_ptr<ITimeKeeper> clock, uint64_t handle,
                                           int32_t layer, const kx::data::Action_MediaType& media)
    : link_(link),
      clock_(std::move(clock)),
      layer_(layer),
      sessionId_(handle),
      publishesTimeline_(false),
      windowEnd_(std::numeric_limits<double>::max()),
      enabled_(false) {
    // The window must be set before SetPlaybackMarkers, which filters and shifts by it. With an in
    // point of 10 and an out point of 20, a marker at 12 ends up at 2 and one at 25 is left out.
    const auto& element = media.element();
    if (element.has_audio()) {
        windowStart_ = element.audio().transport().in_point();
        windowEnd_ = element.audio().transport().out_point();
    } else if (element.has_video()) {
        windowStart_ = element.video().transport().in_point();
        windowEnd_ = element.video().transport().out_point();
    } else if (link_) {
        link_->SendError("Should have transport properties for a playback marker sequence");
    }
    SetPlaybackMarkers(media, nullptr);
}

TimedSequenceHandler::~TimedSequenceHandler() = default;

// Kind 0 and kinds out of range give a shared empty list, so the returned reference is valid in
// those cases too.
const std::vector<std::shared_ptr<SequenceItem>>& TimedSequenceHandler::Items(int32_t kind) const {
    static const std::vector<std::shared_ptr<SequenceItem>> kNone;
    return kind > 0 && static_cast<size_t>(kind) < kKindCount
               ? kinds_[static_cast<size_t>(kind)].items
               : kNone;
}

void TimedSequenceHandler::ForEachItem(const std::function<void(SequenceItem&)>& visit) {
    for (auto& record : kinds_) {
        // A copy: a visit may cancel operations whose reports reach the session.
        const auto items = record.items;
        for (const auto& item : items) {
            visit(*item);
        }
    }
}

void TimedSequenceHandler::EnableAllItems() {
    ForEachItem([](SequenceItem& item) { item.SetEnabled(true); });
}

// ---- building --------------------------------------------------------------------------------

template <typename Entries, typename Make, typename Refresh>
void TimedSequenceHandler::MergeItems(const Entries& entries, ISequenceTriggering* engine,
                                      Make make, Refresh refresh) {
    // Two zero points mean that no window is set, and then all entries are taken. Otherwise
    // entries exactly on a bound still belong to it.
    const bool windowed = !(windowStart_ == 0.0 && windowEnd_ == 0.0);
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        if (windowed && (entry.time() < windowStart_ || entry.time() > windowEnd_)) {
            continue;
        }
        auto copy = entry;
        copy.set_time(entry.time() - windowStart_);
        // An item is made even for an entry that is already known, because its id and kind are
        // needed for the search; it is discarded if the old item can be kept.
        std::shared_ptr<SequenceItem> created = make(copy);
        // Skipped before its id is noted as seen, so an older item with that id is dropped further
        // down.
        if (!created) {
            continue;
        }
        seen.insert(UUIDKey(created->Uuid()));
        bool found = false;
        // All kinds are searched, since an entry may keep its id but change its kind. An id that
        // occurs twice in the entries also ends up here and refreshes the first one's item.
        for (auto& record : kinds_) {
            auto& items = record.items;
            auto existing = std::find_if(items.begin(), items.end(), [&](const auto& item) {
                return SamePlaybackUUID(item->Uuid(), created->Uuid());
            });
            if (existing == items.end()) {
                continue;
            }
            found = true;
            // Keeping the old object keeps the weak pending and active references to it alive.
            if ((*existing)->GetKind() == created->GetKind()) {
                (*existing)->SetEnabled(true);
                refresh(**existing, copy);
            } else {
                created->SetEnabled(true);
                // Erasing may release the list's last reference, and the item is still needed for
                // its reset.
                auto old = *existing;
                items.erase(existing);
                old->Reset(engine);
                kinds_[static_cast<size_t>(created->GetKind())].items.push_back(created);
            }
            break;
        }
        if (!found) {
            // Items added during a recording start disabled. ApplyUpdate enables them when the
            // recording ends, and also on a reset or a jump.
            created->SetEnabled(!recording_);
            kinds_[static_cast<size_t>(created->GetKind())].items.push_back(created);
        }
    }
    for (auto& record : kinds_) {
        auto& items = record.items;
        std::vector<std::shared_ptr<SequenceItem>> dropped;
        // What the new entries no longer contain is moved to the end of the list. The dropped
        // items are held in a vector of their own, so they have left the list before their resets
        // run.
        auto keep = std::stable_partition(items.begin(), items.end(), [&](const auto& item) {
            return seen.count(UUIDKey(item->Uuid())) != 0;
        });
        dropped.assign(keep, items.end());
        items.erase(keep, items.end());
        for (const auto& item : dropped) {
            item->Reset(engine);
        }
        // Entries may come in any order and new items were appended. Items with equal times keep
        // their relative order.
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& a, const auto& b) { return a->Time() < b->Time(); });
        // The links are raw pointers, so they have to be rebuilt after items were removed or
        // moved.
        for (size_t i = 0; i < items.size(); ++i) {
            items[i]->SetNextItem(i + 1 < items.size() ? items[i + 1].get() : nullptr);
        }
    }
    // Works on neighbours, so it needs the sorted list.
    MergeCloseMarkers();
    if (engine && !kinds_[kItemMarker].items.empty()) {
        engine->ReportPlaybackMarkersUpdate(sessionId_, layer_);
    }
}

void TimedSequenceHandler::SetSequence(const kx::data::TimedPlayback_Sequence& sequence,
                                       ISequenceTriggering* engine) {
    // Items are created with link_ rather than the engine, which is null while the session is
    // being constructed.
    MergeItems(
        sequence.sequence(), engine,
        [this](const kx::data::TimedPlayback_Sequence_SequenceItem& item) {
            return CreateSequenceItem(item, link_);
        },
        [](SequenceItem& item, const kx::data::TimedPlayback_Sequence_SequenceItem& entry) {
            item.UpdateFromItem(entry);
        });
}

void TimedSequenceHandler::SetPlaybackMarkers(const kx::data::Action_MediaType& media,
                                              ISequenceTriggering* engine) {
    MergeItems(
        media.markers(), engine,
        [this](const kx::data::Action_MediaType_PlaybackMarker& marker) {
            return CreatePlaybackSequenceItem(marker, link_);
        },
        [](SequenceItem& item, const kx::data::Action_MediaType_PlaybackMarker& marker) {
            item.UpdateFromMarker(marker);
        });
}

// Joins markers less than a frame apart. The distance is measured from the marker that is kept,
// not from the last one merged: with a frame of 0.04, markers at 1.00, 1.03 and 1.05 become two,
// because 1.05 is 0.05 away from 1.00.
void TimedSequenceHandler::MergeCloseMarkers() {
    auto& items = kinds_[kItemMarker].items;
    size_t i = 0;
    while (i < items.size()) {
        const double frame = clock_->GetFrameDuration(items[i].get());
        while (i + 1 < items.size() && items[i + 1]->Time() - items[i]->Time() < frame) {
            items[i]->MergeActions(*items[i + 1]);
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
        // An erased neighbour would otherwise leave the kept marker pointing at a destroyed item.
        items[i]->SetNextItem(i + 1 < items.size() ? items[i + 1].get() : nullptr);
        ++i;
    }
}

// ---- the tick --------------------------------------------------------------------------------

void TimedSequenceHandler::PublishTimeline(double time, int32_t state) {
    // Reads document_ unchecked; Update tests it before calling.
    const std::string& presentation = document_->sequence().presentation().uuid().string();
    SessionSlideStateOf(destination_).Update([&](std::optional<SlideState>& slide) {
        // The slot may be empty or show another presentation, whose timeline this session must not
        // overwrite.
        if (!slide || slide->presentation().uuid().string() != presentation) {
            return false;
        }
        auto* timeline = slide->mutable_timeline_state();
        // Steps of up to a millisecond are stored but not counted as a change.
        bool changed = std::fabs(static_cast<double>(timeline->current_time()) - time) > 0.001;
        if ((state == 1) != timeline->active()) {
            timeline->set_active(state == 1);
            changed = true;
        }
        timeline->set_current_time(static_cast<float>(time));
        return changed;
    });
}

void TimedSequenceHandler::Update(ISequenceTriggering* engine) {
    if (!enabled_) {
        return;
    }
    clock_->Tick();
    // Leaving before the marks are taken keeps a jump of the internal clock waiting, so the items
    // seek once the scrub is over.
    if (clock_->IsScrubbing()) {
        return;
    }
    // One snapshot serves the whole tick, so all items are judged at the same time.
    const TimeKeeperState now = clock_->GetState();
    const double t = now.time;
    const int32_t s = now.state;
    const bool jumped = clock_->TakeDiscontinuity();
    const bool looped = clock_->TakeLooped();
    if (publishesTimeline_ && document_ && clock_->GetSourceKind() == kTimeSourceInternal) {
        PublishTimeline(t, s);
    }
    // Catches changes that came from the clock itself, such as reaching the end or a stopped
    // transport. The false leaves lastState_ untouched, because the test further down needs the
    // old value to let this tick through to the items.
    if (lastStateValid_ && lastState_ != s) {
        if (s == 1) {
            OnPlay(false);
        } else {
            OnPause(false);
        }
    }
    if (jumped) {
        // Items receive the position relative to their own start: at 12, an item at 10 seeks to 2
        // and one at 15 to -3.
        ForEachItem([t, looped](SequenceItem& item) { item.Seek(t - item.Time(), looped); });
    }
    // Nothing can become due while the clock stands still. The first tick and a tick with a change
    // of state always go on.
    if (lastStateValid_ && lastState_ == s && (s != 1 || (lastTimeValid_ && lastTime_ == t))) {
        return;
    }
    lastState_ = s;
    lastTime_ = t;
    lastStateValid_ = true;
    lastTimeValid_ = true;
    for (int32_t kind : kVisitOrder) {
        UpdateKind(kind, engine, t);
    }
}

namespace {

// Whether a media (or audio) item of the session already plays or prepares what `item` would.
bool Covered(const std::shared_ptr<SequenceItem>& active,
             const std::shared_ptr<SequenceItem>& pending, const SequenceItem& item) {
    bool covered = active || pending;
    // A pending item that comes later does not cover an earlier one: pending at 20 leaves an item
    // at 15 uncovered.
    if (pending && item.Time() < pending->Time()) {
        covered = false;
    }
    // An active item with another source cancels the cover, even when a pending item had given it.
    if (active && !active->SameSourceAs(item)) {
        covered = false;
    }
    return covered;
}

}  // namespace

void TimedSequenceHandler::UpdateKind(int32_t kind, ISequenceTriggering* engine, double t) {
    const int32_t sourceKind = clock_->GetSourceKind();
    auto& record = kinds_[static_cast<size_t>(kind)];
    // The first due item only changes when some item's state does (the items' windows and times
    // stay put within a tick), so it is looked for again only then; asking again with unchanged
    // states would give the same answer.
    const SequenceItem* firstDue = nullptr;
    bool firstDueKnown = false;
    uint64_t changesSeen = 0;
    for (size_t i = 0; i < record.items.size(); ++i) {
        // Held: the item's update may cancel operations whose reports change the records.
        const std::shared_ptr<SequenceItem> item = record.items[i];
        // Item updates in this loop can change states, so the answer is compared with the global
        // change count before it is used again.
        if (!firstDueKnown || SequenceItem::StateChanges() != changesSeen) {
            firstDue = nullptr;
            for (const auto& candidate : record.items) {
                if (candidate->ShouldPreroll(t)) {
                    firstDue = candidate.get();
                    break;
                }
            }
            changesSeen = SequenceItem::StateChanges();
            firstDueKnown = true;
        }
        const auto pending = record.pending.lock();
        // One item of a kind may start at a time: none may be pending, and if any are due it must
        // be the first of them.
        bool current = !pending && (!firstDue || firstDue == item.get());
        if (kind == kItemMedia || kind == kItemAudio) {
            const auto cue = kinds_[kItemCue].pending.lock();
            // An earlier cue that is being prepared with its own video or audio goes first, so a
            // media item at 12 waits for a cue at 10. Cues are visited after audio and media, so
            // this sees their pending item from the previous tick.
            if (cue && (kind == kItemMedia ? cue->HasVideoMedia() : cue->HasAudio()) &&
                cue->Time() < item->Time()) {
                current = false;
            }
        }
        SequenceTriggerOptions options;
        options.media_covered =
            Covered(kinds_[kItemMedia].active.lock(), kinds_[kItemMedia].pending.lock(), *item);
        options.audio_covered =
            Covered(kinds_[kItemAudio].active.lock(), kinds_[kItemAudio].pending.lock(), *item);
        options.is_current = current;
        options.time = t;
        options.source_kind = sourceKind >= 1 && sourceKind <= 3 ? sourceKind : 0;
        options.item_index = static_cast<int32_t>(i);
        options.document = document_.get();
        if (sourceKind == kTimeSourceSMPTE) {
            // The callback captures this, so it must not be called after the session is gone.
            // Without a provider it returns default info.
            options.item_trigger_info = [this](const kx::data::UUID& playlist,
                                               const kx::data::UUID& cue, int32_t index) {
                return triggerInfo_ ? triggerInfo_(sessionId_, playlist, cue, index)
                                    : ItemTriggerInfo{};
            };
        }
        item->Update(engine, options);
        // Items without a duration never become pending or active, so they do not hold back others
        // of their kind.
        if (item->HasDuration()) {
            const int32_t state = item->State();
            // Relies on the numeric order of the item states. A triggered item counts as both
            // pending and active, which bridges the change from one to the other.
            if (state >= kItemPrerolling && state <= kItemTriggered) {
                // A reference is cleared below just when it still points at this item; otherwise
                // the visit of an idle item would wipe out another item's claim.
                record.pending = item;
            } else if (record.pending.lock() == item) {
                record.pending.reset();
            }
            if (state == kItemTriggered || state == kItemActive) {
                record.active = item;
            } else if (record.active.lock() == item) {
                record.active.reset();
            }
        }
    }
}

// ---- host updates ----------------------------------------------------------------------------

void TimedSequenceHandler::ApplyUpdate(std::unique_ptr<kx::data::TimedPlayback_Update> update,
                                       ISequenceTriggering* engine) {
    if (!update) {
        return;
    }
    using Update = kx::data::TimedPlayback_Update;
    switch (update->ActionType_case()) {
        case Update::kPlay:
            // A reset merely sets this flag for cues, actions and markers. Their items are reset
            // here, before the clock starts again; audio and media items are not included.
            if (resetPending_) {
                resetPending_ = false;
                if (engine) {
                    for (int32_t kind : {kItemCue, kItemAction, kItemMarker}) {
                        const auto items = kinds_[static_cast<size_t>(kind)].items;
                        for (const auto& item : items) {
                            item->Reset(engine);
                        }
                    }
                }
            }
            clock_->Play();
            // Recording the state keeps the next Update from handling the same start twice. The
            // media clock ignores Play, so if its transport is stopped, that Update finds state 0
            // and pauses the items again.
            OnPlay(true);
            break;
        case Update::kRecord:
            recording_ = update->record().is_recording();
            clock_->SetRecording(recording_);
            if (!recording_) {
                EnableAllItems();
            }
            break;
        case Update::kPause:
            clock_->Pause();
            OnPause(true);
            break;
        case Update::kReset:
            OnPause(true);
            clock_->Reset();
            EnableAllItems();
            resetPending_ = true;
            break;
        case Update::kJumpToTime: {
            const double time = update->jump_to_time().time();
            EnableAllItems();
            clock_->JumpToTime(time);
            // During a scrub the items are not moved for each step; they seek after it ends.
            if (!clock_->IsScrubbing()) {
                ForEachItem([time](SequenceItem& item) { item.Seek(time - item.Time(), false); });
            }
            break;
        }
        case Update::kStartScrub:
            clock_->StartScrub(update->start_scrub().time());
            OnPause(true);
            // Asks the clock, because OnPause has just set lastState_ to 0. The Pause has to
            // follow this test, or a running session would not be resumed after the scrub.
            if (clock_->GetState().state == 1) {
                scrubResume_ = 1;
                clock_->Pause();
            }
            break;
        case Update::kEndScrub:
            // The time is set before Play, which takes it as its new base. OnPlay is not called
            // here: lastState_ is still 0 from the start of the scrub, so the next Update sees the
            // change and resumes the items.
            clock_->EndScrub(update->end_scrub().time());
            if (scrubResume_ == 1) {
                clock_->Play();
                scrubResume_ = 2;
            }
            break;
        case Update::kDuration:
            clock_->SetDuration(update->duration().duration());
            break;
        case Update::kLoop:
            clock_->SetLoop(update->loop().loop());
            break;
        case Update::kUpdateSequence:
            destination_ = update->update_sequence().content_destination() ==
                                   kx::data::Action::CONTENT_DESTINATION_ANNOUNCEMENTS
                               ? 1
                               : 0;
            publishesTimeline_ = true;
            if (!document_) {
                document_ = std::make_unique<kx::data::TimedPlayback>();
            }
            *document_->mutable_sequence() = update->update_sequence();
            // Merges into the existing lists, so items whose id and kind are unchanged survive the
            // edit.
            SetSequence(document_->sequence(), engine);
            break;
        case Update::kMonitorSource:
            clock_->SetMonitorSource(update->monitor_source().enable());
            break;
        default:
            break;
    }
}

void TimedSequenceHandler::OnPlay(bool record) {
    for (auto& kind : kinds_) {
        if (auto active = kind.active.lock()) {
            active->Resume();
        }
    }
    if (publishesTimeline_) {
        if (playNotifier_) {
            playNotifier_(sessionId_, destination_);
        }
        SessionSlideStateOf(destination_).Update([](std::optional<SlideState>& slide) {
            // Playing creates the slide state if there is none, unlike PublishTimeline, which
            // leaves an empty slot empty.
            if (!slide) {
                slide.emplace();
            }
            const bool was = slide->timeline_state().active();
            slide->mutable_timeline_state()->set_active(true);
            return !was;
        });
    }
    // ApplyUpdate passes true because it acts outside the tick; Update passes false and stores the
    // state itself.
    if (record) {
        lastState_ = 1;
        lastStateValid_ = true;
    }
}

void TimedSequenceHandler::OnPause(bool record) {
    for (auto& kind : kinds_) {
        if (auto active = kind.active.lock()) {
            active->Pause();
        }
    }
    if (publishesTimeline_) {
        auto& slot = SessionSlideStateOf(destination_);
        // Without a current cue the state is first marked inactive, as a change of its own, and
        // then removed by the second call. With a current cue this call does nothing and the
        // second one clears the active flag but keeps the state.
        slot.Update([](std::optional<SlideState>& slide) {
            if (!slide || slide->has_current_cue()) {
                return false;
            }
            slide->mutable_timeline_state()->set_active(false);
            return true;
        });
        slot.Update([](std::optional<SlideState>& slide) {
            if (!slide) {
                return false;
            }
            if (!slide->has_current_cue()) {
                slide.reset();
                return true;
            }
            const bool was = slide->timeline_state().active();
            slide->mutable_timeline_state()->set_active(false);
            return was;
        });
    }
    if (record) {
        lastState_ = 0;
        lastStateValid_ = true;
    }
}

void TimedSequenceHandler::PauseForDestination(int32_t destination) {
    // Marker sessions, sessions of the other destination and those following timecode keep
    // running.
    if (!publishesTimeline_ || destination_ != destination ||
        clock_->GetSourceKind() == kTimeSourceSMPTE) {
        return;
    }
    if (clock_->GetState().state == 1) {
        clock_->Pause();
        OnPause(true);
    }
}

void TimedSequenceHandler::Disable(ISequenceTriggering* engine) {
    // Cleared first, so an Update reached while the items are being reset does nothing. The items
    // stay in their lists and the clock is not stopped.
    enabled_ = false;
    ForEachItem([engine](SequenceItem& item) { item.Reset(engine); });
}

}  // namespace zel::triggering
