// The few messages zelhost itself sends the engine, built with the schema: the feature flags of
// its instance, the network configuration its options ask for, and the startup notice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelhost {

// What the network API and linking are set to; passwords come from files, never the command line.
struct NetworkSettings {
    uint32_t port = 0;
    std::string controlPassword;  // empty: only this machine may control
    std::string observePassword;  // empty: only this machine may observe
    std::string webRoot;
    // Stage displays on /stage: with a password, from any machine the helper admits; without
    // one, from this machine only.
    bool stage = false;
    std::string stagePassword;
    // Linked machines on the API port.
    bool link = false;
};

// kx.data.ResolvedFeatureFlags: props update (their run times end them and can be paused); the
// playlist and presentation areas of the network API are the engine's with `api` (without them
// the engine leaves them to the host); with `slides` the engine draws slide elements itself.
std::string FeatureFlags(bool api, bool slides);

// kx.data.ZelApiNetworkConfiguration: networking and remote access on, as `settings` ask.
std::string NetworkConfiguration(const NetworkSettings& settings);

// The inputs of a serialized kx.data.SendData holding a workspace, as a host hands them to the
// engine: a kx.data.VideoInputSettings (zelUpdateVideoInputs) and a kx.data.AudioInputSettings
// (zelUpdateAudioInputs). False when `message` holds no workspace.
bool WorkspaceInputs(std::string_view message, std::string* video, std::string* audio);

// Whether a serialized kx.data.SendDataResponse the engine sent is its request for a media
// picture (get_media_thumbnail): then its message id and the serialized kx.data.GetMediaThumbnail.
bool MediaThumbnailAsked(std::string_view response, int32_t* messageId, std::string* request);

// kx.data.SendData answering request `messageId` with the serialized kx.data.MediaThumbnail
// `thumbnail` (an empty one, no picture, when it is none); its width and height (0 for an
// encoded file) for the log.
std::string MediaThumbnailAnswer(int32_t messageId, const std::string& thumbnail, int32_t* width,
                                 int32_t* height);

// Whether a serialized kx.data.SendData is a stage document with a layout that previews a slide
// (an element with a slide-image link).
bool PreviewsSlides(std::string_view message);

// Whether a serialized kx.data.SendDataResponse is the engine's request for a web sign-in
// (request_webfill_token_and_cookies): then its message id and the address it is for.
bool WebSignInAsked(std::string_view response, int32_t* messageId, std::string* link);

// kx.data.SendData answering request `messageId` with the sign-in `token` and no cookies (an
// empty token: no sign-in).
std::string WebSignInAnswer(int32_t messageId, const std::string& token);

// kx.data.SendData with startup_complete: the host's show is loaded.
std::string StartupComplete();

}  // namespace zelhost
