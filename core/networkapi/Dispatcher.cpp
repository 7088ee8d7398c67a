/*
 * Routes a network API action to the handler of its area and holds the helpers those handlers
 * share. DispatchAction checks the envelope, prepares the reply inside the outgoing one and
 * returns the handler's verdict. SetError and SetUpdateIdentifier fill the common parts of a
 * reply, while FindById turns a client's id into a position in a list.
 */
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "common/Uuid.h"
#include "core/networkapi/AreaHandlers.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/ReadCacheNotice.h"
#include "zelApi.pb.h"
#include "zelApiV1.pb.h"

namespace ipc_v1 {

// False means the engine did not answer. The reply action is created in out before a handler is
// chosen, so out is not untouched after false; callers must go by the return value.
bool DispatchAction(kx::data::ZelApiIn& in, kx::data::ZelApiOut& out) {
    if (!in.has_network_api_v1() || !in.network_api_v1().has_action()) {
        return false;
    }
    // Before any answer leaves: the helper keeps answers only while the engine watches the stores.
    ReadCacheNotice::Ensure();
    kx::data::NetworkAPI_v1_Action& request = *in.mutable_network_api_v1()->mutable_action();
    Reply& reply = *out.mutable_network_api_v1()->mutable_action();
    using Action = kx::data::NetworkAPI_v1_Action;
    switch (request.Request_case()) {
        case Action::kAudioRequest:
            return audio::HandleRequest(*request.mutable_audio_request(), reply);
        case Action::kLooksRequest:
            return looks::HandleRequest(*request.mutable_looks_request(), reply);
        case Action::kMacroRequest:
            return macro::HandleRequest(*request.mutable_macro_request(), reply);
        case Action::kMasksRequest:
            return masks::HandleRequest(*request.mutable_masks_request(), reply);
        case Action::kMediaRequest:
            return media::HandleRequest(*request.mutable_media_request(), reply);
        case Action::kMessageRequest:
            return message::HandleRequest(*request.mutable_message_request(), reply);
        case Action::kPlaylistRequest:
            return playlist::HandleRequest(*request.mutable_playlist_request(), reply);
        case Action::kPresentationRequest:
            return presentation::HandleRequest(*request.mutable_presentation_request(), reply);
        case Action::kPropRequest:
            return prop::HandleRequest(*request.mutable_prop_request(), reply);
        case Action::kStageRequest:
            return stage::HandleRequest(*request.mutable_stage_request(), reply);
        case Action::kTimerRequest:
            return timer::HandleRequest(*request.mutable_timer_request(), reply);
        case Action::kTriggerRequest:
            return trigger::HandleRequest(*request.mutable_trigger_request(), reply);
        case Action::kVideoInputsRequest:
            return video_inputs::HandleRequest(*request.mutable_video_inputs_request(), reply);
        default:
            return false;  // the host's kinds, and an action without a request
    }
}

void SetError(kx::data::NetworkAPI_v1_Action& reply, ErrorKind kind) {
    // The cast maps by number, so the values of ErrorKind have to stay equal to those of the
    // protobuf enum.
    reply.mutable_error_response()->set_error(
        static_cast<kx::data::API_v1_Error_Response_API_v1_Error_Type>(kind));
}

void SetUpdateIdentifier(kx::data::NetworkAPI_v1_Action& reply, const char* path) {
    reply.set_update_identifier(path != nullptr ? path : "");
}

// Tries UUID, then exact name, then number, and the first hit wins. With three items and the id
// "2", an item named "2" at position 0 gives 0; only if no item has that name does ParseIdInteger
// see "2" with the count 3.
std::optional<std::size_t> FindById(const std::string& id, std::size_t count,
                                    const ItemText& uuidOf, const ItemText& nameOf) {
    ZelUUID wanted{};
    if (zel::ParseUUIDString(id, &wanted)) {
        for (std::size_t i = 0; i < count; ++i) {
            ZelUUID item{};
            // Compares parsed values, not text. An item whose own UUID does not parse is passed
            // over and can still be found by name.
            if (zel::ParseUUIDString(std::string(uuidOf(i)), &item) && item == wanted) {
                return i;
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (nameOf(i) == id) {
            return i;
        }
    }
    // An empty id can match an unnamed item above but is never read as a number, and neither is a
    // path containing a slash.
    if (!id.empty() && id.find('/') == std::string::npos) {
        return ParseIdInteger(id, count);
    }
    return std::nullopt;
}

}  // namespace ipc_v1

namespace zel_data {

// The text is used both as UUID and as the second argument, without a check that it parses as a
// UUID.
ResourceIdentification ResourceIdentification::FromId(const std::string& id) {
    kx::data::UUID uuid;
    uuid.set_string(id);
    return ResourceIdentification(uuid, id);
}

}  // namespace zel_data
