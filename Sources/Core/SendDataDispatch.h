#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "zelcore/zelcore.h"

namespace kx::data {
class Playlist;
class PlaylistDocument;
class QuorvaneWorkspace;
class SendData;
}  // namespace kx::data

namespace zel {

class ISendDataControllers;

// Output render id -> video delay. One entry per render id: the output met last wins.
using VideoDelayMap = std::unordered_map<std::string, int32_t>;

// The host's general channel into the engine (zelSendData) and the workspace trigger
// (zelTriggerWorkspace), after the instance checks. Runs on the calling host thread; what it
// hands to the trigger controller is queued there, store notifications run later on the pool.
class SendDataDispatch {
public:
    explicit SendDataDispatch(ISendDataControllers& controllers) : controllers_(controllers) {}

    // One serialized kx.data.SendData. An answer to a request the engine is waiting on goes to
    // that request, whatever its member; everything else is dispatched by member.
    ZelResult Dispatch(const uint8_t* data, int32_t length);

    // One serialized kx.data.QuorvaneWorkspace: stored, then either triggered (the trigger
    // controller's result) or, when only video delays changed, the delays go to the render
    // engine and the result is 2.
    ZelResult TriggerWorkspace(int64_t handle, const uint8_t* data, int32_t length,
                               uint64_t clientData);

private:
    ZelResult DispatchMember(kx::data::SendData& message);
    ZelResult ApplyWorkspaceMember(const kx::data::QuorvaneWorkspace& workspace);
    void SendVideoDelays(const VideoDelayMap& delays);

    ISendDataControllers& controllers_;
};

// Stores `workspace` in the workspace store and fills `delays` from its outputs. True when the
// workspace must go to the trigger controller: the first workspace of the process, or screens
// that changed in more than the video delays of outputs already known by render id.
bool UpdateWorkspace(const kx::data::QuorvaneWorkspace& workspace, VideoDelayMap& delays);

// A test-pattern request (member test_pattern), answered to the host under the message id.
ZelResult HandleTestPatternRequest(const kx::data::SendData& message);

// The playlist a playlist document of the right type carries, or null (null document, default
// instance, another type, member not set).
kx::data::Playlist* GetAudioPlaylistRoot(kx::data::PlaylistDocument* document);
kx::data::Playlist* GetPresentationPlaylistRoot(kx::data::PlaylistDocument* document);
kx::data::Playlist* GetMediaLiveVideoPlaylist(kx::data::PlaylistDocument* document);
kx::data::Playlist* GetMediaPlaylistRoot(kx::data::PlaylistDocument* document);

// Forgets that a workspace was seen, as after a fresh load of the library: instance creation
// calls it, so that the first workspace a new instance receives is triggered even when it equals
// the one the previous instance left in the store.
void ForgetFirstWorkspace();

}  // namespace zel
