/*
 * Copies the values held in the process's render state store into one protobuf message and stamps
 * it with the caller's wall time. Each property is read by its own call and copied inside the read
 * callback, so the returned message owns its data and refers to nothing in the store.
 */
#include "core/engine/RenderStateSnapshot.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "base/runtime/MediaStateWrapper.h"
#include "base/runtime/RenderStateStore.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

template <typename Property, typename Read>
void ReadShared(const Property& property, Read read) {
    property.Read(read);
}

}  // namespace

kx::data::TriggerTransferRenderState BuildTriggerTransferRenderState(int64_t wallNs) {
    zel_data::RenderStateStore& store = zel_data::GetRenderStateStore();
    kx::data::TriggerTransferRenderState state;

    ReadShared(store.StageMessage(),
               [&](const std::string& message) { state.set_stage_message(message); });
    ReadShared(store.CaptureState(),
               [&](const auto& capture) { *state.mutable_capture() = capture; });
    ReadShared(store.PresentationMediaState(), [&](const auto& media) {
        // An empty state must skip the mutable call, which alone would mark the field as present;
        // readers can then tell no media from media with default values.
        if (media)
            *state.mutable_presentation_media() = *media;
    });
    ReadShared(store.AnnouncementMediaState(), [&](const auto& media) {
        if (media)
            *state.mutable_announcement_media() = *media;
    });
    ReadShared(store.AudioMediaState(), [&](const auto& media) {
        if (media)
            *state.mutable_audio_media() = *media;
    });
    ReadShared(store.LiveVideoMedia(), [&](const auto& media) {
        if (media)
            *state.mutable_live_video_media() = *media;
    });
    ReadShared(store.PresentationSlideState(), [&](const auto& slide) {
        if (slide)
            *state.mutable_presentation() = *slide;
    });
    ReadShared(store.AnnouncementSlideState(), [&](const auto& slide) {
        if (slide)
            *state.mutable_announcement() = *slide;
    });
    ReadShared(store.TimecodeState(),
               [&](const auto& timecode) { *state.mutable_timecode() = timecode; });
    ReadShared(store.TimerStates(), [&](const auto& timers) {
        for (const kx::data::TimerRuntimeState& timer : timers) {
            // Entries keep the order of the store's list, and only the name and UUID of the nested
            // timer are filled in.
            auto* entry = state.add_timers();
            entry->mutable_timer()->set_name(timer.timer_name());
            *entry->mutable_timer()->mutable_uuid() = timer.timer_uuid();
            entry->set_is_running(timer.is_running());
            entry->set_has_overrun(timer.has_overrun());
            entry->set_value(static_cast<float>(timer.current_time()));
        }
    });
    // Whole seconds, rounded down: 1'500'000'000 ns gives 1. Zero and negative times give 0, since
    // a cast of -2 seconds to unsigned would wrap to a huge value.
    state.set_system_time(wallNs > 0 ? static_cast<uint64_t>(wallNs / 1'000'000'000) : 0u);
    return state;
}

}  // namespace zel
