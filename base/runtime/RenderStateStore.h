#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime/DataWrapper.h"

namespace kx::data {
class ClearGroupsDocument_ClearGroup;
class Media;
class PCOData;
class TestPatternState;
class TimerRuntimeState;
class TriggerTransferRenderState_CaptureState;
class TriggerTransferRenderState_SlideState;
class TriggerTransferRenderState_TimecodeState;
class UUID;
}  // namespace kx::data

namespace zel_data {

class MediaStateWrapper;

// What is live right now, one observable property per value. Process-wide like the workspace
// store: made on first use, never destroyed, values kept across engine instances. Callers include
// the schema header of the value they touch (and MediaStateWrapper.h for the media states).
class RenderStateStore {
public:
    RenderStateStore(const RenderStateStore&) = delete;
    RenderStateStore& operator=(const RenderStateStore&) = delete;

    DataWrapper<kx::data::TriggerTransferRenderState_CaptureState>& CaptureState();
    // Media playing on the presentation, announcement and audio layers; their time-only changes
    // go to each wrapper's `timeChanged` event.
    MediaStateWrapper& PresentationMediaState();
    MediaStateWrapper& AnnouncementMediaState();
    MediaStateWrapper& AudioMediaState();
    DataWrapper<std::optional<kx::data::Media>>& LiveVideoMedia();
    DataWrapper<std::string>& StageMessage();
    DataWrapper<kx::data::TriggerTransferRenderState_TimecodeState>& TimecodeState();
    DataWrapper<std::optional<kx::data::TriggerTransferRenderState_SlideState>>&
    PresentationSlideState();
    DataWrapper<std::optional<kx::data::TriggerTransferRenderState_SlideState>>&
    AnnouncementSlideState();
    DataWrapper<std::vector<kx::data::TimerRuntimeState>>& TimerStates();
    DataWrapper<std::optional<kx::data::TestPatternState>>& TestPatternState();
    DataWrapper<std::vector<kx::data::UUID>>& ActiveProps();
    // UUID properties compare by value: the same UUID in another letter case is no change, and
    // no UUID set over no UUID is one.
    DataWrapper<kx::data::UUID>& ActiveAudioPlaylist();
    DataWrapper<kx::data::UUID>& ActiveMediaPlaylist();
    DataWrapper<kx::data::UUID>& ActiveLiveVideoPlaylist();
    DataWrapper<kx::data::UUID>& AudioPlaylistFocus();
    DataWrapper<kx::data::UUID>& MediaPlaylistFocus();
    DataWrapper<kx::data::UUID>& LibraryPlaylistFocus();
    DataWrapper<kx::data::UUID>& LibraryPlaylistItemFocus();
    DataWrapper<kx::data::PCOData>& PlanningCenterData();
    DataWrapper<std::optional<kx::data::ClearGroupsDocument_ClearGroup>>& ActiveClearGroup();

    // Removes one timer's runtime state: the first entry whose `timer_uuid` names the same UUID
    // as `timerUuid`, else the first whose `timer_name` equals `timerName` byte for byte. Raises
    // the timer states' event when an entry went; a key that matches nothing is no error.
    void RemoveTimerState(const kx::data::UUID& timerUuid, const std::string& timerName);

    // Waits, property by property in the order above, for the notification each last started,
    // the media time events included. Starts nothing and changes no value.
    void WaitForPendingNotifications();

    // For tests only: waits for pending notifications, then puts every value back to empty
    // without notifying anyone. Subscriptions are left alone.
    void ResetForTesting();

private:
    friend RenderStateStore& GetRenderStateStore();
    RenderStateStore();
    ~RenderStateStore();

    struct Properties;
    const std::unique_ptr<Properties> properties_;
};

// The process-wide store; the first call builds it. Safe from any thread at any time.
RenderStateStore& GetRenderStateStore();

}  // namespace zel_data
