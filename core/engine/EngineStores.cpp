/*
 * Offers short functions over the process-wide stores that take and return plain values. The
 * shutdown calls go straight to the store layer's own, feature flags are put into the workspace
 * store, and the stage message and media times are read from the render-state store.
 */
#include "core/engine/EngineStores.h"

#include <mutex>
#include <shared_mutex>

#include "base/logging/Log.h"
#include "base/runtime/MediaStateWrapper.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/ShutdownGate.h"
#include "base/runtime/WorkspaceStore.h"
#include "zelCore.pb.h"
#include "zelCoreFeatureFlags.pb.h"

namespace zel {

void EndStoreShutdown() {
    zel_data::EndShutdown();
}

void BeginStoreShutdown() {
    zel_data::BeginShutdown();
}

// Set runs in every case, so a call without bytes replaces earlier flags with the defaults.
void StoreFeatureFlags(const uint8_t* data, int32_t length) {
    kx::data::ResolvedFeatureFlags flags;
    if (data != nullptr && length >= 1) {
        // The outcome is not looked at: damaged bytes leave the flags read before the damage.
        flags.ParseFromArray(data, length);
    }
    zel_data::GetWorkspaceStore().FeatureFlags().Set(flags);
}

std::string CurrentStageMessage() {
    return zel_data::GetRenderStateStore().StageMessage().Snapshot();
}

MediaTimes CurrentMediaTimes(MediaLayer layer) {
    zel_data::RenderStateStore& store = zel_data::GetRenderStateStore();
    zel_data::MediaStateWrapper& property =
        layer == MediaLayer::Presentation   ? store.PresentationMediaState()
        : layer == MediaLayer::Announcement ? store.AnnouncementMediaState()
                                            : store.AudioMediaState();
    // Both values are read in one callback and so belong to the same media state; when there is
    // none, MediaTimes keeps 0 and false.
    return property.Read([](const std::optional<zel_data::MediaState>& media) {
        MediaTimes times;
        if (media) {
            times.remaining = media->time_remaining();
            times.looping = media->is_looping();
        }
        return times;
    });
}

}  // namespace zel
