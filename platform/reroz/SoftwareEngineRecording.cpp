// The software engine's recordings: a screen's first output recorded picture by picture as
// frames are made (encoders and files: RecorderSet).

#include <algorithm>
#include <cctype>

#include "platform/reroz/EncoderCodecs.h"
#include "platform/reroz/SoftwareEngineImpl.h"

namespace reroz {

// Each output due at T gets a surface taken from the recorders, filled with that output's latest
// copied picture and offered back under the same id and the same T, so the recorders can tell
// which output and moment it belongs to.
void SoftwareEngine::Impl::FeedRecorders(double T) {
    for (const std::string& id : recorders.DueOutputs(T)) {
        std::shared_ptr<pixels::Surface> picture = recorders.TakeSurface();
        // An output whose picture can't be copied misses this round only: its surface is dropped
        // without being offered, and the loop goes on with the other outputs.
        if (!frames.CopyPicture(id, picture.get())) {
            continue;
        }
        recorders.Offer(id, T, picture);
    }
}

int32_t SoftwareEngine::StartRecording(const EngineScreenInfo& screen,
                                       const ssEncoderSettings& settings, void* owner,
                                       RecordingStatusCallback callback) {
    std::string renderId;
    {
        std::lock_guard lock(impl_->scene.mutex);
        for (const auto& [id, output] : impl_->scene.outputs) {
            // An empty uuid matches nothing, not even an output without one. The sizes are
            // compared first because this form of std::equal reads the second range for as long as
            // the first one lasts.
            if (!screen.uuid.empty() && output.record.screenUuid.size() == screen.uuid.size() &&
                std::equal(output.record.screenUuid.begin(), output.record.screenUuid.end(),
                           screen.uuid.begin(), [](char a, char b) {
                               // The cast matters: tolower is undefined for negative char values.
                               return std::tolower(static_cast<unsigned char>(a)) ==
                                      std::tolower(static_cast<unsigned char>(b));
                           })) {
                renderId = id;
                break;
            }
        }
    }
    if (renderId.empty()) {
        EmitLog(3, "Recording refused: the screen has no output");
        return -1;
    }
    // The scene lock is already released here, and renderId is a copy, so the start depends on no
    // entry of the outputs.
    return impl_->recorders.Start(renderId, settings, owner, callback, impl_->manual);
}

int32_t SoftwareEngine::BeginRecording(int32_t id) {
    return impl_->recorders.Begin(id);
}

int32_t SoftwareEngine::StopRecording(int32_t id) {
    return impl_->recorders.Stop(id);
}

int32_t SoftwareEngine::StopLocalRecording(int32_t id) {
    return impl_->recorders.StopLocal(id);
}

void SoftwareEngine::ReleaseRecording(int32_t id) {
    impl_->recorders.Release(id);
}

bool SoftwareEngine::ValidateEncoderSettings(const ssEncoderSettings& settings) {
    // The check answers with what is wrong, so an empty answer means the settings are accepted.
    return CheckEncoderSettings(settings).empty();
}

std::vector<int32_t> SoftwareEngine::GetAvailableCodecs() {
    return AvailableEncoderCodecs();
}

}  // namespace reroz
