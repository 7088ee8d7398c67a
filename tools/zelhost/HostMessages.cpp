// The messages zelhost itself sends the engine (HostMessages.h).

#include "HostMessages.h"

#include <stage.pb.h>
#include <zelApi.pb.h>
#include <zelCore.pb.h>
#include <zelCoreFeatureFlags.pb.h>
#include <zelworkspace.pb.h>

namespace zelhost {

// Builds and reads the serialized protobuf messages exchanged with the engine, so that callers
// handle only strings, numbers and flags. The builders fill a message and return its bytes. The
// readers return false for bytes that do not parse or that carry another kind of message, and
// write their outputs only when they return true. Requests that need an answer come in pairs: the
// message id taken from the engine's request has to be given to the matching answer function.
// Nothing is kept between calls.
std::string FeatureFlags(bool api, bool slides) {
    kx::data::ResolvedFeatureFlags flags;
    // As a host that updates props: a prop's run time ends it, and remotes pause and resume it.
    flags.set_props_update_enabled(true);
    flags.set_core_slide_rendering(slides);
    flags.set_core_networkapi_playlist(api);
    flags.set_core_networkapi_presentation(api);
    return flags.SerializeAsString();
}

// The network, remote control and observing are switched on regardless of the settings; only stage
// and link depend on a flag. With stage off, its enable flag and password both stay unset.
std::string NetworkConfiguration(const NetworkSettings& settings) {
    kx::data::ZelApiNetworkConfiguration configuration;
    configuration.set_enable_network(true);
    configuration.set_port(settings.port);
    configuration.set_remote_enable(true);
    configuration.set_remote_control_enable(true);
    configuration.set_remote_control_password(settings.controlPassword);
    configuration.set_remote_observe_enable(true);
    configuration.set_remote_observe_password(settings.observePassword);
    if (settings.stage) {
        configuration.set_stage_enable(true);
        // The engine's stage service takes it too.
        configuration.set_stage_password(settings.stagePassword);
    }
    configuration.set_link_enable(settings.link);
    configuration.set_web_resource_root(settings.webRoot);
    return configuration.SerializeAsString();
}

bool WorkspaceInputs(std::string_view message, std::string* video, std::string* audio) {
    kx::data::SendData data;
    // The length is checked before the cast because ParseFromArray takes an int. The later readers
    // begin with the same test.
    if (message.size() > static_cast<size_t>(INT32_MAX) ||
        !data.ParseFromArray(message.data(), static_cast<int>(message.size())) ||
        !data.has_workspace()) {
        return false;
    }
    const kx::data::QuorvaneWorkspace& workspace = data.workspace();
    // The workspace keeps these lists among its own fields, so each is copied into a settings
    // message that can be serialized alone. The audio transition time is a separate workspace
    // field and has to be carried over by hand.
    kx::data::VideoInputSettings videoInputs;
    *videoInputs.mutable_inputs() = workspace.videoinputs();
    kx::data::AudioInputSettings audioInputs;
    *audioInputs.mutable_inputs() = workspace.audio_inputs();
    audioInputs.set_transitiontime(workspace.audio_input_transition_time());
    *video = videoInputs.SerializeAsString();
    *audio = audioInputs.SerializeAsString();
    // True means a workspace was found, even if it lists no inputs.
    return true;
}

bool MediaThumbnailAsked(std::string_view response, int32_t* messageId, std::string* request) {
    kx::data::SendDataResponse asked;
    if (response.size() > static_cast<size_t>(INT32_MAX) ||
        !asked.ParseFromArray(response.data(), static_cast<int>(response.size())) ||
        !asked.has_get_media_thumbnail()) {
        return false;
    }
    *messageId = asked.message_id();
    *request = asked.get_media_thumbnail().SerializeAsString();
    return true;
}

std::string MediaThumbnailAnswer(int32_t messageId, const std::string& thumbnail, int32_t* width,
                                 int32_t* height) {
    kx::data::SendData answer;
    answer.set_message_id(messageId);
    kx::data::MediaThumbnail* picture = answer.mutable_media_thumbnail();
    // Bytes that do not parse still produce an answer under the same id: the picture is cleared of
    // partly read fields but stays present, and width and height come out as 0.
    if (!picture->ParseFromString(thumbnail)) {
        picture->Clear();
    }
    *width = picture->width();
    *height = picture->height();
    return answer.SerializeAsString();
}

// True as soon as one element of one layout links to a slide image. A message without a stage
// document, or a document without such a link, gives false.
bool PreviewsSlides(std::string_view message) {
    kx::data::SendData data;
    if (message.size() > static_cast<size_t>(INT32_MAX) ||
        !data.ParseFromArray(message.data(), static_cast<int>(message.size())) ||
        !data.has_stage_document()) {
        return false;
    }
    for (const auto& layout : data.stage_document().layouts()) {
        for (const auto& element : layout.slide().elements()) {
            for (const auto& link : element.data_links()) {
                if (link.has_slide_image()) {
                    return true;
                }
            }
        }
    }
    return false;
}

bool WebSignInAsked(std::string_view response, int32_t* messageId, std::string* link) {
    kx::data::SendDataResponse asked;
    if (response.size() > static_cast<size_t>(INT32_MAX) ||
        !asked.ParseFromArray(response.data(), static_cast<int>(response.size())) ||
        !asked.has_request_webfill_token_and_cookies()) {
        return false;
    }
    *messageId = asked.message_id();
    *link = asked.request_webfill_token_and_cookies().link();
    return true;
}

// Only the token is filled in, and the id must be the one WebSignInAsked returned.
std::string WebSignInAnswer(int32_t messageId, const std::string& token) {
    kx::data::SendData answer;
    answer.set_message_id(messageId);
    answer.mutable_webfill_token_and_cookies()->set_token(token);
    return answer.SerializeAsString();
}

std::string StartupComplete() {
    kx::data::SendData data;
    // The message has no content of its own; touching the mutable field marks it present, and
    // without that the bytes would not say which message this is.
    data.mutable_startup_complete();
    return data.SerializeAsString();
}

}  // namespace zelhost
