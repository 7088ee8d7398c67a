/*
 * Holds the observable render state as one fixed set of property wrappers, reached through a
 * single process-wide store. The accessors hand out references to the wrappers, so reads, writes
 * and subscriptions go straight to the property concerned. The store itself adds the work that
 * goes beyond one plain property: removing a timer's entry from the list, and waiting for or
 * resetting all properties together. Those last two go through Properties::ForEach, which
 * therefore has to know each member.
 */
#include "base/runtime/RenderStateStore.h"

#include <optional>

#include "ProtoUUID.h"
#include "clearGroups.pb.h"
#include "base/runtime/MediaStateWrapper.h"
#include "graphicsData.pb.h"
#include "testPattern.pb.h"
#include "uuid.pb.h"
#include "zelCore.pb.h"

namespace zel_data {

namespace {}  // namespace

// Laid out in the store's fixed order; built once, never destroyed.
struct RenderStateStore::Properties {
    using SlideState = std::optional<kx::data::TriggerTransferRenderState_SlideState>;

    // The numbers give the position in the fixed order, which ForEach repeats. A new property has
    // to be added in both places: one missing from ForEach would still work through its accessor,
    // but would be skipped by the shared wait and the test reset.
    DataWrapper<kx::data::TriggerTransferRenderState_CaptureState> captureState;      // 0
    // The three media states use the derived wrapper because their times have an event of their
    // own.
    MediaStateWrapper presentationMedia;                                              // 1
    MediaStateWrapper announcementMedia;                                              // 2
    MediaStateWrapper audioMedia;                                                     // 3
    // An optional property can tell "no value" from a message whose fields are all at their
    // defaults; the plain message properties around it cannot.
    DataWrapper<std::optional<kx::data::Media>> liveVideoMedia;                       // 4
    DataWrapper<std::string> stageMessage;                                            // 5
    DataWrapper<kx::data::TriggerTransferRenderState_TimecodeState> timecodeState;    // 6
    DataWrapper<SlideState> presentationSlideState;                                   // 7
    DataWrapper<SlideState> announcementSlideState;                                   // 8
    // The whole list is one property, so a change to one timer is a change of the list.
    DataWrapper<std::vector<kx::data::TimerRuntimeState>> timerStates;                // 9
    DataWrapper<std::optional<kx::data::TestPatternState>> testPatternState;          // 10
    DataWrapper<std::vector<kx::data::UUID>> activeProps;                             // 11
    DataWrapper<kx::data::UUID> activeAudioPlaylist;                                  // 12
    DataWrapper<kx::data::UUID> activeMediaPlaylist;                                  // 13
    DataWrapper<kx::data::UUID> activeLiveVideoPlaylist;                              // 14
    DataWrapper<kx::data::UUID> audioPlaylistFocus;                                   // 15
    DataWrapper<kx::data::UUID> mediaPlaylistFocus;                                   // 16
    DataWrapper<kx::data::UUID> libraryPlaylistFocus;                                 // 17
    DataWrapper<kx::data::UUID> libraryPlaylistItemFocus;                             // 18
    DataWrapper<kx::data::PCOData> planningCenterData;                                // 19
    DataWrapper<std::optional<kx::data::ClearGroupsDocument_ClearGroup>> clearGroup;  // 20

    // A template because the members have different types. The visitor receives each one under its
    // declared type, so a call on a media member picks MediaStateWrapper's own
    // WaitForPendingNotifications, which covers the time event too.
    template <typename Visit>
    void ForEach(Visit&& visit) {
        visit(captureState);
        visit(presentationMedia);
        visit(announcementMedia);
        visit(audioMedia);
        visit(liveVideoMedia);
        visit(stageMessage);
        visit(timecodeState);
        visit(presentationSlideState);
        visit(announcementSlideState);
        visit(timerStates);
        visit(testPatternState);
        visit(activeProps);
        visit(activeAudioPlaylist);
        visit(activeMediaPlaylist);
        visit(activeLiveVideoPlaylist);
        visit(audioPlaylistFocus);
        visit(mediaPlaylistFocus);
        visit(libraryPlaylistFocus);
        visit(libraryPlaylistItemFocus);
        visit(planningCenterData);
        visit(clearGroup);
    }
};

RenderStateStore::RenderStateStore() : properties_(std::make_unique<Properties>()) {}

// Defined here, where Properties is complete; the unique_ptr could not delete the type where it is
// only declared.
RenderStateStore::~RenderStateStore() = default;

// The language runs the initialization of a local static once, even when several threads make the
// first call together.
RenderStateStore& GetRenderStateStore() {
    // Never freed: subscribers and notification tasks may still reach it while the process ends.
    static RenderStateStore* const store = new RenderStateStore();
    return *store;
}

// Removes at most one entry, looked up by UUID and then by name. Search and erase run inside one
// Write, so the iterator found stays valid until it is used.
void RenderStateStore::RemoveTimerState(const kx::data::UUID& timerUuid,
                                        const std::string& timerName) {
    DataWrapper<std::vector<kx::data::TimerRuntimeState>>& property = properties_->timerStates;
    property.Write([&](std::vector<kx::data::TimerRuntimeState>& states) {
        auto found = states.end();
        // A UUID that does not parse skips this pass, leaving the name to decide.
        if (zel::ParseOptionalUUID(timerUuid)) {
            for (auto it = states.begin(); it != states.end(); ++it) {
                if (zel::UUIDStringsEqual(it->timer_uuid(), timerUuid)) {
                    found = it;
                    break;
                }
            }
        }
        // Runs after a failed UUID search as well. With entries A "Intro" and B "Break", an
        // unknown UUID with the name "Break" removes B, whereas A's UUID with the name "Break"
        // removes A.
        if (found == states.end()) {
            for (auto it = states.begin(); it != states.end(); ++it) {
                if (it->timer_name() == timerName) {
                    found = it;
                    break;
                }
            }
        }
        if (found == states.end()) {
            // Tells Write that the list is unchanged.
            return false;
        }
        // Erasing invalidates `found` and shifts the later entries down, keeping their order.
        // Further entries with the same name stay.
        states.erase(found);
        return true;
    });
}

// Unlike the minimum the engine's teardown needs, this also waits for the media time events and
// the active clear group, so that none of their subscribers runs while the controllers stop.
void RenderStateStore::WaitForPendingNotifications() {
    // A media state's own wait covers its time event too.
    properties_->ForEach([](auto& property) { property.WaitForPendingNotifications(); });
}

// Waits for all properties before resetting the first, so that notifications already started do
// not overlap the reset. No lock spans the two passes, so other threads must not be writing
// meanwhile.
void RenderStateStore::ResetForTesting() {
    WaitForPendingNotifications();
    properties_->ForEach([](auto& property) { property.ResetForTesting(); });
}

// Like the accessors below, this takes no lock and returns the live wrapper, not a snapshot. The
// reference is valid as long as the store exists.
auto RenderStateStore::CaptureState()
    -> DataWrapper<kx::data::TriggerTransferRenderState_CaptureState>& {
    return properties_->captureState;
}
// Returned as the derived type, so that callers reach SubscribeToTimes and the Set that separates
// time-only changes.
MediaStateWrapper& RenderStateStore::PresentationMediaState() {
    return properties_->presentationMedia;
}
MediaStateWrapper& RenderStateStore::AnnouncementMediaState() {
    return properties_->announcementMedia;
}
MediaStateWrapper& RenderStateStore::AudioMediaState() {
    return properties_->audioMedia;
}
auto RenderStateStore::LiveVideoMedia() -> DataWrapper<std::optional<kx::data::Media>>& {
    return properties_->liveVideoMedia;
}
auto RenderStateStore::StageMessage() -> DataWrapper<std::string>& {
    return properties_->stageMessage;
}
auto RenderStateStore::TimecodeState()
    -> DataWrapper<kx::data::TriggerTransferRenderState_TimecodeState>& {
    return properties_->timecodeState;
}
auto RenderStateStore::PresentationSlideState()
    -> DataWrapper<std::optional<kx::data::TriggerTransferRenderState_SlideState>>& {
    return properties_->presentationSlideState;
}
auto RenderStateStore::AnnouncementSlideState()
    -> DataWrapper<std::optional<kx::data::TriggerTransferRenderState_SlideState>>& {
    return properties_->announcementSlideState;
}
// The same property RemoveTimerState edits, so its subscribers also see removals made there.
auto RenderStateStore::TimerStates() -> DataWrapper<std::vector<kx::data::TimerRuntimeState>>& {
    return properties_->timerStates;
}
auto RenderStateStore::TestPatternState()
    -> DataWrapper<std::optional<kx::data::TestPatternState>>& {
    return properties_->testPatternState;
}
auto RenderStateStore::ActiveProps() -> DataWrapper<std::vector<kx::data::UUID>>& {
    return properties_->activeProps;
}
auto RenderStateStore::ActiveAudioPlaylist() -> DataWrapper<kx::data::UUID>& {
    return properties_->activeAudioPlaylist;
}
auto RenderStateStore::ActiveMediaPlaylist() -> DataWrapper<kx::data::UUID>& {
    return properties_->activeMediaPlaylist;
}
auto RenderStateStore::ActiveLiveVideoPlaylist() -> DataWrapper<kx::data::UUID>& {
    return properties_->activeLiveVideoPlaylist;
}
auto RenderStateStore::AudioPlaylistFocus() -> DataWrapper<kx::data::UUID>& {
    return properties_->audioPlaylistFocus;
}
auto RenderStateStore::MediaPlaylistFocus() -> DataWrapper<kx::data::UUID>& {
    return properties_->mediaPlaylistFocus;
}
auto RenderStateStore::LibraryPlaylistFocus() -> DataWrapper<kx::data::UUID>& {
    return properties_->libraryPlaylistFocus;
}
auto RenderStateStore::LibraryPlaylistItemFocus() -> DataWrapper<kx::data::UUID>& {
    return properties_->libraryPlaylistItemFocus;
}
auto RenderStateStore::PlanningCenterData() -> DataWrapper<kx::data::PCOData>& {
    return properties_->planningCenterData;
}
// An optional, so having no active clear group is a state of its own.
auto RenderStateStore::ActiveClearGroup()
    -> DataWrapper<std::optional<kx::data::ClearGroupsDocument_ClearGroup>>& {
    return properties_->clearGroup;
}

}  // namespace zel_data
