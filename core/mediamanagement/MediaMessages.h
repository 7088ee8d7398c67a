/*
 * Carries plain values between encoded bytes and the media service. A decoded Request is either
 * answered from the service's cache or passed on as a HelperRequest; the HelperResponse that comes
 * back updates the cache and becomes a MediaResponse for the host. Notifications take a similar
 * path, from ServerMessage through the cache to MediaNotification. The service picks many variant
 * members by position, so the order of alternatives is part of the contract: reordering one can
 * compile and still route messages wrongly.
 */
#pragma once

// The media messages: host requests and replies, media data, the pipe envelopes and the host
// notifications. Plain records; each oneof is a std::variant whose std::monostate is "no member".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ProtoWire.h"

namespace media {

// --- effect family (wire-identical to the document schema's kx.data.Effect) ---
struct Uuid { std::string string; };
struct Color { float red = 0, green = 0, blue = 0, alpha = 0; };
struct EffectInt { std::int32_t value = 0, default_value = 0, min = 0, max = 0; };
struct EffectFloat { float value = 0, default_value = 0, min = 0, max = 0; };
struct EffectDouble { double value = 0, default_value = 0, min = 0, max = 0; };
// An absent colour stays distinct from a present one whose channels are all zero, hence the
// optionals.
struct EffectColor { std::optional<Color> color, default_color; };
struct EffectDirection {
    std::int32_t direction = 0, default_direction = 0;
    std::uint32_t available_directions = 0;
};
struct EffectVariable {
    std::string name, description;
    std::variant<std::monostate, EffectInt, EffectFloat, EffectColor, EffectDirection, EffectDouble>
        type;
};
struct Effect {
    std::optional<Uuid> uuid;
    bool enabled = false;
    std::string name, render_id, behavior_description, category;
    std::vector<EffectVariable> variables;
};
struct Transformation {
    std::vector<Effect> effects;
    float position = 0;
    std::int32_t rotation = 0;
    std::uint32_t width = 0, height = 0;
    float insets_top = 0, insets_left = 0, insets_right = 0, insets_bottom = 0;
    bool flip_horizontally = false, flip_vertically = false;
    std::int32_t alpha_type = 0;
    bool use_default_native_rotation = false;
};

// --- media data ---
struct MediaInfo {
    std::string url;
    std::uint32_t width = 0, height = 0;
    float fps = 0, duration = 0;
    std::uint32_t num_audio_channels = 0;
    std::string codec, artist, title;
    std::int32_t rotation = 0, content_type = 0;
    bool has_alpha_channel = false, supports_hw_decode = false;
};
struct ThumbnailInfo { std::string url; };
struct MediaReferenceInfo {
    std::optional<MediaInfo> media_info;
    std::optional<ThumbnailInfo> thumbnail_info;
};
// A state of one reference, cached and handed out like the other states; a request that fails
// yields a RequestError instead.
struct RefError { std::int32_t code = 0; std::string description; };
// Cached for a new reference once the helper confirms the add, unless a newer notification has
// already set its state.
struct Progress {};
// Stays in the cache as an entry. The list fetched after a reconnection keeps it when it omits
// that reference; the list from a directory change drops it unless the deletion is newer.
struct Deleted {};
using State = std::variant<MediaReferenceInfo, RefError, Progress, Deleted>;
struct MediaReference {
    std::string uuid;
    // State has no empty alternative, so absence shows here. A reference without a state fails the
    // service's creation, but in later lists it is logged and skipped.
    std::optional<State> state;
};

// --- host requests (RequestEnvelope members 1..8) ---
struct ChangeShowDirectory { std::string path; };
// Answered from the cache without asking the helper, which is why HelperRequest has no such
// alternative.
struct GetMediaReference { std::string uuid; };
struct AddMediaReference { std::string uuid, url; };
// On success the cached source state is copied to the destination. An uncached source is logged,
// and the host still gets the success reply.
struct DuplicateMediaReference { std::string source_uuid, dest_uuid; };
struct ApplyTransformation { std::string uuid; std::optional<Transformation> transformation; };
struct RemoveMediaReferences { std::vector<std::string> uuid; bool purge_asset = false; };
struct TriggerMediaReference { std::vector<std::string> uuid; };
struct Ping { std::int32_t id = 0; };
using Request = std::variant<ChangeShowDirectory, GetMediaReference, AddMediaReference,
                             DuplicateMediaReference, ApplyTransformation, RemoveMediaReferences,
                             TriggerMediaReference, Ping>;
// An envelope without a request is answered with an error rather than ignored.
struct RequestEnvelope { std::optional<Request> request; };

// --- host replies ---
struct Empty {};
// Empty when the cache does not know the UUID; this is a normal reply, not a RequestError.
struct GetMediaReferenceResponse { std::optional<MediaReference> media_reference; };
struct Pong { std::int32_t id = 0; };
// Members 1..8: ShowDirectoryChanged, GetMediaReferenceResponse, Add, Duplicate, Apply, Remove,
// Trigger, Pong. Index 0 is "no member".
struct MediaResponse {
    // Empty repeats, so access must be by index: std::get<Empty> would not compile. The index
    // equals the member number, e.g. emplace<3>() for Add.
    std::variant<std::monostate, Empty, GetMediaReferenceResponse, Empty, Empty, Empty, Empty,
                 Empty, Pong>
        response;
};
struct RequestError { std::int32_t code = 0; std::string description; };
struct ReplyEnvelope { std::variant<std::monostate, MediaResponse, RequestError> result; };

// --- start options ---
struct ProductInformation {
    std::string product_name, major_version, minor_version, patch_version, build_number;
    std::int64_t build_date = 0;
};
struct CreationOption {
    std::string show_directory;
    std::optional<ProductInformation> product_info;
    // Base name from which the pipe's path is built; "kx_mm" when absent.
    std::optional<std::string> socket;
    // Counts retries of opening the pipe, not a duration: 3 allows four attempts with a pause
    // between them, while 0 or absent allows one.
    std::optional<std::uint32_t> timeout;
};

// --- the helper's answers ---
struct ReferenceList { std::vector<MediaReference> media_references; };
// Members 1..8: Start, ChangeShowDirectory, Add, Duplicate, Apply, Remove, Trigger, Pong.
struct HelperResponse {
    // Both ReferenceList alternatives look alike, so the index tells them apart: 1 is accepted for
    // a start, 2 for a directory change. Index 2 becomes index 1 of MediaResponse, while 3 to 8
    // keep their number.
    std::variant<std::monostate, ReferenceList, ReferenceList, Empty, Empty, Empty, Empty, Empty,
                 Pong>
        response;
};
const char* HelperResponseName(const HelperResponse& r);
std::string HelperResponseDebug(const HelperResponse& r);

// --- pipe envelopes ---
struct StartRequest {
    std::optional<ProductInformation> product_info;
    // After a reconnection this is the directory last confirmed by the helper, not necessarily the
    // one from CreationOption.
    std::string show_directory;
};
// Members 2..9 of HelperRequestEnvelope.
using HelperRequest = std::variant<StartRequest, ChangeShowDirectory, AddMediaReference,
                                   DuplicateMediaReference, ApplyTransformation,
                                   RemoveMediaReferences, TriggerMediaReference, Ping>;
struct Header { std::string id; };
struct HelperRequestEnvelope {
    std::optional<Header> header;
    std::optional<HelperRequest> request;
};
struct ClientMessage { std::optional<HelperRequestEnvelope> request_envelope; };
struct ResponseEnvelope {
    std::optional<Header> header;
    std::variant<std::monostate, HelperResponse, RequestError> result;
};
// One without a reference is logged and skipped, and the host hears nothing of it.
struct Notification { std::optional<MediaReference> media_reference; };
struct ServerMessage { std::variant<std::monostate, ResponseEnvelope, Notification> payload; };

// --- host notifications ---
struct Version { std::uint32_t major = 0, minor = 0, patch = 0; };
// Made by each subscription's own thread as its last message. One found in the shared broadcast is
// logged and not forwarded.
struct UnsubscribeComplete {};
// After a reconnection, published once the new start has succeeded and the cache is replaced, so a
// host that reacts with a look-up sees the new list. If that start fails, the error is logged
// instead.
struct Connected { std::optional<Version> version; };
struct Disconnected {};
// The seconds are counted from the guard's intervals, not read from a clock. The intervals double
// (1, 2, 4 units) and the sum is multiplied by 5, giving 5, 15, then 35.
struct Unresponsive { std::optional<RequestEnvelope> request; std::uint32_t seconds = 0; };
struct MediaNotification {
    std::variant<std::monostate, MediaReference, UnsubscribeComplete, Connected, Disconnected,
                 Unresponsive>
        member;
};

// --- application start parameters ---
struct ApplicationStartParams {
    // When false, the start is refused with an error record, even if media options are present.
    bool application = false;
    // When absent, the application starts without a media service and asking for it yields null.
    std::optional<CreationOption> media;
};

// Decoders throw wire::DecodeFailure.
RequestEnvelope DecodeRequestEnvelope(std::string_view bytes);
ServerMessage DecodeServerMessage(std::string_view bytes);
ClientMessage DecodeClientMessage(std::string_view bytes);
CreationOption DecodeCreationOption(std::string_view bytes);
ApplicationStartParams DecodeApplicationStartParams(std::string_view bytes);
MediaReference DecodeMediaReference(std::string_view bytes);
Transformation DecodeTransformation(std::string_view bytes);
ReplyEnvelope DecodeReplyEnvelope(std::string_view bytes);
MediaNotification DecodeMediaNotification(std::string_view bytes);

std::string EncodeRequestEnvelope(const RequestEnvelope& e);
std::string EncodeReply(const ReplyEnvelope& r);
// Runs on each subscription's thread, so a notification is encoded once per subscriber.
std::string EncodeNotification(const MediaNotification& n);
std::string EncodeCreationOption(const CreationOption& c);
std::string EncodeClientMessage(const ClientMessage& m);
std::string EncodeServerMessage(const ServerMessage& m);
std::string EncodeMediaReference(const MediaReference& r);
std::string EncodeTransformation(const Transformation& t);
std::string EncodeEffect(const Effect& e);
std::string EncodeApplicationStartParams(const ApplicationStartParams& p);

// Debug renderings used inside log texts and error descriptions.
std::string RequestEnvelopeDebug(const RequestEnvelope& e);
// Rendered before the notification is moved into the broadcast, so its cost is paid even when the
// text is not logged.
std::string MediaNotificationDebug(const MediaNotification& n);
std::string MediaReferenceDebug(const MediaReference& r);
std::string TransformationDebug(const Transformation& t);
const char* ErrorCodeName(std::int32_t code);  // "NotFound"...; nullptr when unnamed
const char* ErrorCodeWireName(std::int32_t code);  // "NOT_FOUND"...; nullptr when unnamed

}  // namespace media
