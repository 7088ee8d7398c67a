/*
 * Answers the next and previous requests for media and audio by stepping from the active item, and
 * starts the focused playlist when that step reports an error. The reply itself carries the
 * outcome between the stages: it is acknowledged first, the step may replace that with an error,
 * and a successful fallback acknowledges again. Other trigger requests return false before the
 * reply is touched.
 */
#include <shared_mutex>

#include "core/networkapi/AreaHandlers.h"
#include "core/networkapi/LibraryRequests.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/PlaylistLookups.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Trigger.pb.h"

namespace ipc_v1::trigger {
namespace {

// The focused playlist of a library, else its first top-level entry.
std::string FocusedOrFirst(const zel_data::DataWrapper<kx::data::UUID>& focus,
                           const zel_data::DataWrapper<kx::data::Playlist>& tree) {
    // The focus is copied out before the tree is read, so the two are separate snapshots. A
    // focused id is returned as it is, without a check that the tree still contains it.
    std::string id = library::CopyUuidString(focus);
    if (!id.empty()) {
        return id;
    }
    // Gives an empty id when the root holds no playlists, and the callers pass that on to the
    // start functions unchanged.
    return tree.Read([](const kx::data::Playlist& root) -> std::string {
        if (root.ChildrenType_case() == kx::data::Playlist::kPlaylists &&
            root.playlists().playlists_size() > 0) {
            return root.playlists().playlists(0).uuid().string();
        }
        return {};
    });
}

}  // namespace

std::string FocusedAudioPlaylistId() {
    return FocusedOrFirst(zel_data::GetRenderStateStore().AudioPlaylistFocus(),
                          zel_data::GetWorkspaceStore().AudioPlaylist());
}

std::string FocusedMediaPlaylistId() {
    return FocusedOrFirst(zel_data::GetRenderStateStore().MediaPlaylistFocus(),
                          zel_data::GetWorkspaceStore().MediaPlaylist());
}

bool HandleRequest(kx::data::API_v1_Trigger_Request& request, Reply& reply) {
    using Request = kx::data::API_v1_Trigger_Request;
    using Response = kx::data::API_v1_Trigger_Response;
    struct Step {
        bool media;
        int mode;
    };
    // Reduces the four requests to a library and a direction, so the stepping and the fallback
    // below are written once.
    Step step{};
    switch (request.Request_case()) {
        case Request::kMediaNext:
            step = {true, kNext};
            break;
        case Request::kMediaPrevious:
            step = {true, kPrevious};
            break;
        case Request::kAudioNext:
            step = {false, kNext};
            break;
        case Request::kAudioPrevious:
            step = {false, kPrevious};
            break;
        default:
            return false;  // cues, playlists, libraries and the presentation steps are the host's
    }
    // Selects the step's own empty member, which also replaces an error written before.
    auto acknowledge = [&] {
        Response* response = reply.mutable_trigger_response();
        switch (request.Request_case()) {
            case Request::kMediaNext:
                response->mutable_media_next();
                break;
            case Request::kMediaPrevious:
                response->mutable_media_previous();
                break;
            case Request::kAudioNext:
                response->mutable_audio_next();
                break;
            default:
                response->mutable_audio_previous();
                break;
        }
    };
    // Has to run before the step. Acknowledging afterwards would wipe out an error the step had
    // written, and the fallback would never be tried.
    acknowledge();
    if (step.media) {
        media::TriggerActiveNeighbour(step.mode, reply);
    } else {
        audio::TriggerActiveNeighbour(step.mode, reply);
    }
    if (reply.has_error_response()) {
        // Nothing active to step from: start the focused playlist from its first item.
        const bool started = step.media ? media::TriggerFirstMediaItem(FocusedMediaPlaylistId())
                                        : audio::TriggerFirstItem(FocusedAudioPlaylistId());
        // If the fallback starts nothing, the error from the step stays in the reply as the
        // answer.
        if (started) {
            acknowledge();
        }
    }
    return true;
}

}  // namespace ipc_v1::trigger
