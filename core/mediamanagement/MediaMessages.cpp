/*
 * Converts the media records between protobuf bytes, C++ structs and log text. Decoding runs from
 * a public Decode function through the Reader to a Body overload, which handles one field by its
 * number and uses Nested to descend into submessages. Encoding runs from the inside out: Enc turns
 * a submessage into a string, which its parent writes as a length-delimited field. The debug half
 * walks the same structs with D overloads and the Fields builder. Field numbers, variant indices
 * and printed names are written out separately in each half, so a changed record needs matching
 * edits in all of them.
 */
#include "MediaMessages.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <type_traits>

#include "MediaCore.h"

namespace media {

using wire::Field;
using wire::Reader;
using wire::Writer;

namespace {

template <std::size_t I, typename V>
auto& Member(V& v) {
    if (v.index() != I) v.template emplace<I>();
    return std::get<I>(v);
}
// The same for a oneof held in an optional, where an empty optional means that no member arrived.
// Being more specialized, this overload is chosen for optional arguments; in_place_index builds
// the variant directly with alternative I.
template <std::size_t I, typename V>
auto& Member(std::optional<V>& v) {
    if (!v || v->index() != I) v.emplace(std::in_place_index<I>);
    return std::get<I>(*v);
}
// Creates the submessage on its first occurrence and returns the existing one afterwards, so a
// repeated singular message is merged into the earlier one instead of replacing it.
template <typename T>
T& Present(std::optional<T>& v) {
    if (!v) v.emplace();
    return *v;
}

// ---------------------------------------------------------------- decoding bodies
void Body(Reader& r, std::uint32_t f, int wt, Uuid& v);
void Body(Reader& r, std::uint32_t f, int wt, Color& v);
void Body(Reader& r, std::uint32_t f, int wt, EffectInt& v);
void Body(Reader& r, std::uint32_t f, int wt, EffectFloat& v);
void Body(Reader& r, std::uint32_t f, int wt, EffectDouble& v);
void Body(Reader& r, std::uint32_t f, int wt, EffectColor& v);
void Body(Reader& r, std::uint32_t f, int wt, EffectDirection& v);
void Body(Reader& r, std::uint32_t f, int wt, EffectVariable& v);
void Body(Reader& r, std::uint32_t f, int wt, Effect& v);
void Body(Reader& r, std::uint32_t f, int wt, Transformation& v);
void Body(Reader& r, std::uint32_t f, int wt, MediaInfo& v);
void Body(Reader& r, std::uint32_t f, int wt, ThumbnailInfo& v);
void Body(Reader& r, std::uint32_t f, int wt, MediaReferenceInfo& v);
void Body(Reader& r, std::uint32_t f, int wt, RefError& v);
void Body(Reader& r, std::uint32_t f, int wt, MediaReference& v);

// Only declared here; the definition has to follow the last Body. Its unqualified call to Body
// sees the overloads visible where the template is defined, and argument-dependent lookup does not
// reach into this unnamed namespace for later ones.
template <typename T>
void Nested(Reader& r, int wt, T& v);
// Empty messages: every field is unknown and skipped.
void Body(Reader& r, std::uint32_t f, int wt, Empty&) { r.Skip(f, wt); }
// Each empty type needs its own overload because Nested picks Body by static type. The skip still
// has to move past the value, or the reader would take its bytes for the next key.
void Body(Reader& r, std::uint32_t f, int wt, Progress&) { r.Skip(f, wt); }
void Body(Reader& r, std::uint32_t f, int wt, Deleted&) { r.Skip(f, wt); }
void Body(Reader& r, std::uint32_t f, int wt, UnsubscribeComplete&) { r.Skip(f, wt); }
void Body(Reader& r, std::uint32_t f, int wt, Disconnected&) { r.Skip(f, wt); }

// Wraps the read in a lambda and hands it to Field with the message and field names. Since the
// expression runs inside that lambda, a Member, Present or emplace_back in it also takes effect
// there. There is no trailing semicolon, which lets the macro stand before an else.
#define ZF(msg, name, expr) Field(msg, name, [&] { expr; })

// The label given to Field is "UUID", while the debug form below prints the same record as "Uuid".
void Body(Reader& r, std::uint32_t f, int wt, Uuid& v) {
    if (f == 1) ZF("UUID", "string", v.string = r.String(wt));
    else r.Skip(f, wt);
}
// A field that does not arrive keeps the struct's default, and one that arrives twice keeps the
// later value, because each case simply assigns. The same holds for the scalar fields of the other
// records.
void Body(Reader& r, std::uint32_t f, int wt, Color& v) {
    const char* m = "Color";
    switch (f) {
    case 1: ZF(m, "red", v.red = r.Float(wt)); break;
    case 2: ZF(m, "green", v.green = r.Float(wt)); break;
    case 3: ZF(m, "blue", v.blue = r.Float(wt)); break;
    case 4: ZF(m, "alpha", v.alpha = r.Float(wt)); break;
    default: r.Skip(f, wt);
    }
}
// The three numeric effect records share field numbers 1 to 4 and differ in the reader call, which
// must match the type Enc writes: a varint for Int32, four bytes for Float, eight for Double.
void Body(Reader& r, std::uint32_t f, int wt, EffectInt& v) {
    const char* m = "EffectInt";
    switch (f) {
    case 1: ZF(m, "value", v.value = r.Int32(wt)); break;
    case 2: ZF(m, "default_value", v.default_value = r.Int32(wt)); break;
    case 3: ZF(m, "min", v.min = r.Int32(wt)); break;
    case 4: ZF(m, "max", v.max = r.Int32(wt)); break;
    default: r.Skip(f, wt);
    }
}
void Body(Reader& r, std::uint32_t f, int wt, EffectFloat& v) {
    const char* m = "EffectFloat";
    switch (f) {
    case 1: ZF(m, "value", v.value = r.Float(wt)); break;
    case 2: ZF(m, "default_value", v.default_value = r.Float(wt)); break;
    case 3: ZF(m, "min", v.min = r.Float(wt)); break;
    case 4: ZF(m, "max", v.max = r.Float(wt)); break;
    default: r.Skip(f, wt);
    }
}
void Body(Reader& r, std::uint32_t f, int wt, EffectDouble& v) {
    const char* m = "EffectDouble";
    switch (f) {
    case 1: ZF(m, "value", v.value = r.Double(wt)); break;
    case 2: ZF(m, "default_value", v.default_value = r.Double(wt)); break;
    case 3: ZF(m, "min", v.min = r.Double(wt)); break;
    case 4: ZF(m, "max", v.max = r.Double(wt)); break;
    default: r.Skip(f, wt);
    }
}
// Both colors are optional, so a color that was never sent stays distinguishable from one whose
// channels are all zero.
void Body(Reader& r, std::uint32_t f, int wt, EffectColor& v) {
    if (f == 1) ZF("EffectColor", "color", Nested(r, wt, Present(v.color)));
    else if (f == 2) ZF("EffectColor", "default_color", Nested(r, wt, Present(v.default_color)));
    else r.Skip(f, wt);
}
// Enumerations are stored as plain integers here, as alpha_type and content_type are below. A
// value without a known name therefore survives decoding and encoding, and shows up as its number
// in the log.
void Body(Reader& r, std::uint32_t f, int wt, EffectDirection& v) {
    const char* m = "EffectDirection";
    switch (f) {
    case 1: ZF(m, "direction", v.direction = r.Int32(wt)); break;
    case 2: ZF(m, "default_direction", v.default_direction = r.Int32(wt)); break;
    case 3: ZF(m, "available_directions", v.available_directions = r.Uint32(wt)); break;
    default: r.Skip(f, wt);
    }
}
// The type oneof uses fields 3 to 7 for alternatives 1 to 5, so the index is the field number
// minus 2: field 6 selects alternative 4, the direction. Index 0 means that no type arrived. All
// five cases pass the oneof's name "type" to Field, not the member's.
void Body(Reader& r, std::uint32_t f, int wt, EffectVariable& v) {
    const char* m = "EffectVariable";
    switch (f) {
    case 1: ZF(m, "name", v.name = r.String(wt)); break;
    case 2: ZF(m, "description", v.description = r.String(wt)); break;
    case 3: ZF(m, "type", Nested(r, wt, Member<1>(v.type))); break;
    case 4: ZF(m, "type", Nested(r, wt, Member<2>(v.type))); break;
    case 5: ZF(m, "type", Nested(r, wt, Member<3>(v.type))); break;
    case 6: ZF(m, "type", Nested(r, wt, Member<4>(v.type))); break;
    case 7: ZF(m, "type", Nested(r, wt, Member<5>(v.type))); break;
    default: r.Skip(f, wt);
    }
}
void Body(Reader& r, std::uint32_t f, int wt, Effect& v) {
    const char* m = "Effect";
    switch (f) {
    case 1: ZF(m, "uuid", Nested(r, wt, Present(v.uuid))); break;
    case 2: ZF(m, "enabled", v.enabled = r.Bool(wt)); break;
    case 3: ZF(m, "name", v.name = r.String(wt)); break;
    case 4: ZF(m, "render_id", v.render_id = r.String(wt)); break;
    case 5: ZF(m, "behavior_description", v.behavior_description = r.String(wt)); break;
    case 6: ZF(m, "category", v.category = r.String(wt)); break;
    // The element is appended before its body is read, so a variable sent as an empty message
    // still counts as one default entry. Elements keep their wire order.
    case 7: ZF(m, "variables", Nested(r, wt, v.variables.emplace_back())); break;
    default: r.Skip(f, wt);
    }
}
// Effects accumulate in arrival order, while the remaining fields are scalars that are
// overwritten. The numbers must stay in step with Enc(const Transformation&), which writes the
// same thirteen fields.
void Body(Reader& r, std::uint32_t f, int wt, Transformation& v) {
    const char* m = "Transformation";
    switch (f) {
    case 1: ZF(m, "effects", Nested(r, wt, v.effects.emplace_back())); break;
    case 2: ZF(m, "position", v.position = r.Float(wt)); break;
    case 3: ZF(m, "rotation", v.rotation = r.Int32(wt)); break;
    case 4: ZF(m, "width", v.width = r.Uint32(wt)); break;
    case 5: ZF(m, "height", v.height = r.Uint32(wt)); break;
    case 6: ZF(m, "insets_top", v.insets_top = r.Float(wt)); break;
    case 7: ZF(m, "insets_left", v.insets_left = r.Float(wt)); break;
    case 8: ZF(m, "insets_right", v.insets_right = r.Float(wt)); break;
    case 9: ZF(m, "insets_bottom", v.insets_bottom = r.Float(wt)); break;
    case 10: ZF(m, "flip_horizontally", v.flip_horizontally = r.Bool(wt)); break;
    case 11: ZF(m, "flip_vertically", v.flip_vertically = r.Bool(wt)); break;
    case 12: ZF(m, "alpha_type", v.alpha_type = r.Int32(wt)); break;
    case 13: ZF(m, "use_default_native_rotation", v.use_default_native_rotation = r.Bool(wt)); break;
    default: r.Skip(f, wt);
    }
}
void Body(Reader& r, std::uint32_t f, int wt, MediaInfo& v) {
    const char* m = "MediaInfo";
    switch (f) {
    case 1: ZF(m, "url", v.url = r.String(wt)); break;
    case 2: ZF(m, "width", v.width = r.Uint32(wt)); break;
    case 3: ZF(m, "height", v.height = r.Uint32(wt)); break;
    case 4: ZF(m, "fps", v.fps = r.Float(wt)); break;
    case 5: ZF(m, "duration", v.duration = r.Float(wt)); break;
    case 6: ZF(m, "num_audio_channels", v.num_audio_channels = r.Uint32(wt)); break;
    case 7: ZF(m, "codec", v.codec = r.String(wt)); break;
    case 8: ZF(m, "artist", v.artist = r.String(wt)); break;
    case 9: ZF(m, "title", v.title = r.String(wt)); break;
    case 10: ZF(m, "rotation", v.rotation = r.Int32(wt)); break;
    case 11: ZF(m, "content_type", v.content_type = r.Int32(wt)); break;
    case 12: ZF(m, "has_alpha_channel", v.has_alpha_channel = r.Bool(wt)); break;
    case 13: ZF(m, "supports_hw_decode", v.supports_hw_decode = r.Bool(wt)); break;
    default: r.Skip(f, wt);
    }
}
void Body(Reader& r, std::uint32_t f, int wt, ThumbnailInfo& v) {
    if (f == 1) ZF("ThumbnailInfo", "url", v.url = r.String(wt));
    else r.Skip(f, wt);
}
void Body(Reader& r, std::uint32_t f, int wt, MediaReferenceInfo& v) {
    if (f == 1) ZF("MediaReferenceInfo", "media_info", Nested(r, wt, Present(v.media_info)));
    else if (f == 2) ZF("MediaReferenceInfo", "thumbnail_info", Nested(r, wt, Present(v.thumbnail_info)));
    else r.Skip(f, wt);
}
// Describes a failed media reference. Its label is "Error", the message's name on the wire side,
// not the struct's name.
void Body(Reader& r, std::uint32_t f, int wt, RefError& v) {
    if (f == 1) ZF("Error", "code", v.code = r.Int32(wt));
    else if (f == 2) ZF("Error", "description", v.description = r.String(wt));
    else r.Skip(f, wt);
}
// State alternatives 0 to 3 arrive as fields 2 to 5, so the index is the field number minus 2. The
// variant has no empty alternative; a reference without a state leaves the optional unset.
void Body(Reader& r, std::uint32_t f, int wt, MediaReference& v) {
    const char* m = "MediaReference";
    switch (f) {
    case 1: ZF(m, "uuid", v.uuid = r.String(wt)); break;
    case 2: ZF(m, "state", Nested(r, wt, Member<0>(v.state))); break;
    case 3: ZF(m, "state", Nested(r, wt, Member<1>(v.state))); break;
    case 4: ZF(m, "state", Nested(r, wt, Member<2>(v.state))); break;
    case 5: ZF(m, "state", Nested(r, wt, Member<3>(v.state))); break;
    default: r.Skip(f, wt);
    }
}

// Request payload messages (same on the host path and the pipe).
void Body(Reader& r, std::uint32_t f, int wt, ChangeShowDirectory& v) {
    if (f == 1) ZF("ChangeShowDirectory", "path", v.path = r.String(wt));
    else r.Skip(f, wt);
}
void Body(Reader& r, std::uint32_t f, int wt, GetMediaReference& v) {
    if (f == 1) ZF("GetMediaReference", "uuid", v.uuid = r.String(wt));
    else r.Skip(f, wt);
}
void Body(Reader& r, std::uint32_t f, int wt, AddMediaReference& v) {
    if (f == 1) ZF("AddMediaReference", "uuid", v.uuid = r.String(wt));
    else if (f == 2) ZF("AddMediaReference", "url", v.url = r.String(wt));
    else r.Skip(f, wt);
}
void Body(Reader& r, std::uint32_t f, int wt, DuplicateMediaReference& v) {
    if (f == 1) ZF("DuplicateMediaReference", "source_uuid", v.source_uuid = r.String(wt));
    else if (f == 2) ZF("DuplicateMediaReference", "dest_uuid", v.dest_uuid = r.String(wt));
    else r.Skip(f, wt);
}
// A request without field 2 leaves transformation unset, which Enc and the debug form both keep
// apart from a transformation holding only defaults.
void Body(Reader& r, std::uint32_t f, int wt, ApplyTransformation& v) {
    if (f == 1) ZF("ApplyTransformation", "uuid", v.uuid = r.String(wt));
    else if (f == 2)
        ZF("ApplyTransformation", "transformation", Nested(r, wt, Present(v.transformation)));
    else r.Skip(f, wt);
}
// Field 1 is repeated: each occurrence adds one identifier in wire order, and duplicates are kept.
// The identifiers stay text here and are not checked as UUIDs.
void Body(Reader& r, std::uint32_t f, int wt, RemoveMediaReferences& v) {
    if (f == 1) ZF("RemoveMediaReferences", "uuid", v.uuid.push_back(r.String(wt)));
    else if (f == 2) ZF("RemoveMediaReferences", "purge_asset", v.purge_asset = r.Bool(wt));
    else r.Skip(f, wt);
}
void Body(Reader& r, std::uint32_t f, int wt, TriggerMediaReference& v) {
    if (f == 1) ZF("TriggerMediaReference", "uuid", v.uuid.push_back(r.String(wt)));
    else r.Skip(f, wt);
}
void Body(Reader& r, std::uint32_t f, int wt, Ping& v) {
    if (f == 1) ZF("Ping", "id", v.id = r.Int32(wt));
    else r.Skip(f, wt);
}
void Body(Reader& r, std::uint32_t f, int wt, Pong& v) {
    if (f == 1) ZF("Pong", "id", v.id = r.Int32(wt));
    else r.Skip(f, wt);
}
void Body(Reader& r, std::uint32_t f, int wt, RequestError& v) {
    if (f == 1) ZF("RequestError", "code", v.code = r.Int32(wt));
    else if (f == 2) ZF("RequestError", "description", v.description = r.String(wt));
    else r.Skip(f, wt);
}
void Body(Reader& r, std::uint32_t f, int wt, ProductInformation& v) {
    const char* m = "ProductInformation";
    switch (f) {
    case 1: ZF(m, "product_name", v.product_name = r.String(wt)); break;
    case 2: ZF(m, "major_version", v.major_version = r.String(wt)); break;
    case 3: ZF(m, "minor_version", v.minor_version = r.String(wt)); break;
    case 4: ZF(m, "patch_version", v.patch_version = r.String(wt)); break;
    case 5: ZF(m, "build_number", v.build_number = r.String(wt)); break;
    case 6: ZF(m, "build_date", v.build_date = r.Int64(wt)); break;
    default: r.Skip(f, wt);
    }
}
// The optional members socket and timeout become set as soon as their field arrives, even with an
// empty text or a zero. EncodeCreationOption relies on that to write them back.
void Body(Reader& r, std::uint32_t f, int wt, CreationOption& v) {
    const char* m = "CreationOption";
    switch (f) {
    case 1: ZF(m, "show_directory", v.show_directory = r.String(wt)); break;
    case 2: ZF(m, "product_info", Nested(r, wt, Present(v.product_info))); break;
    case 3: ZF(m, "socket", v.socket = r.String(wt)); break;
    case 4: ZF(m, "timeout", v.timeout = r.Uint32(wt)); break;
    default: r.Skip(f, wt);
    }
}
// Takes the message name as an extra argument because the same list layout serves more than one
// response. Nested calls Body with four arguments and so cannot reach this overload; the caller
// has to open the message itself.
void Body(Reader& r, std::uint32_t f, int wt, ReferenceList& v, const char* m) {
    if (f == 1) ZF(m, "media_references", Nested(r, wt, v.media_references.emplace_back()));
    else r.Skip(f, wt);
}
void Body(Reader& r, std::uint32_t f, int wt, HelperResponse& v) {
    const char* m = "Response";
    // Does the work of Nested for the two list responses, passing on the name that labels their
    // fields. The inner parameters g and w belong to the list message, while the captured wt
    // belongs to the field that encloses it.
    auto list = [&](ReferenceList& l, const char* name) {
        r.Message(wt, [&](std::uint32_t g, int w) { Body(r, g, w, l, name); });
    };
    // Field n selects alternative n, since index 0 is kept for a response that did not arrive.
    // WriteMember depends on the same pairing when it encodes.
    switch (f) {
    case 1: ZF(m, "response", list(Member<1>(v.response), "StartResponse")); break;
    case 2: ZF(m, "response", list(Member<2>(v.response), "ChangeShowDirectoryResponse")); break;
    case 3: ZF(m, "response", Nested(r, wt, Member<3>(v.response))); break;
    case 4: ZF(m, "response", Nested(r, wt, Member<4>(v.response))); break;
    case 5: ZF(m, "response", Nested(r, wt, Member<5>(v.response))); break;
    case 6: ZF(m, "response", Nested(r, wt, Member<6>(v.response))); break;
    case 7: ZF(m, "response", Nested(r, wt, Member<7>(v.response))); break;
    case 8: ZF(m, "response", Nested(r, wt, Member<8>(v.response))); break;
    default: r.Skip(f, wt);
    }
}
void Body(Reader& r, std::uint32_t f, int wt, Header& v) {
    if (f == 1) ZF("Header", "id", v.id = r.String(wt));
    else r.Skip(f, wt);
}
// The header occupies field 1, so the result alternatives 1 and 2 arrive as fields 2 and 3. If
// both arrive, the later one replaces the earlier.
void Body(Reader& r, std::uint32_t f, int wt, ResponseEnvelope& v) {
    const char* m = "ResponseEnvelope";
    if (f == 1) ZF(m, "header", Nested(r, wt, Present(v.header)));
    else if (f == 2) ZF(m, "result", Nested(r, wt, Member<1>(v.result)));
    else if (f == 3) ZF(m, "result", Nested(r, wt, Member<2>(v.result)));
    else r.Skip(f, wt);
}
// The label is the wire name "notification", although the value lands in media_reference.
void Body(Reader& r, std::uint32_t f, int wt, Notification& v) {
    if (f == 1) ZF("Notification", "notification", Nested(r, wt, Present(v.media_reference)));
    else r.Skip(f, wt);
}
void Body(Reader& r, std::uint32_t f, int wt, StartRequest& v) {
    if (f == 1) ZF("StartRequest", "product_info", Nested(r, wt, Present(v.product_info)));
    else if (f == 2) ZF("StartRequest", "show_directory", v.show_directory = r.String(wt));
    else r.Skip(f, wt);
}
// Holds the same request alternatives as RequestEnvelope, but the header takes field 1 and moves
// each of them up by one: Ping, alternative 7, is field 9 here and field 8 there.
void Body(Reader& r, std::uint32_t f, int wt, HelperRequestEnvelope& v) {
    const char* m = "HelperRequestEnvelope";
    switch (f) {
    case 1: ZF(m, "header", Nested(r, wt, Present(v.header))); break;
    case 2: ZF(m, "request", Nested(r, wt, Member<0>(v.request))); break;
    case 3: ZF(m, "request", Nested(r, wt, Member<1>(v.request))); break;
    case 4: ZF(m, "request", Nested(r, wt, Member<2>(v.request))); break;
    case 5: ZF(m, "request", Nested(r, wt, Member<3>(v.request))); break;
    case 6: ZF(m, "request", Nested(r, wt, Member<4>(v.request))); break;
    case 7: ZF(m, "request", Nested(r, wt, Member<5>(v.request))); break;
    case 8: ZF(m, "request", Nested(r, wt, Member<6>(v.request))); break;
    case 9: ZF(m, "request", Nested(r, wt, Member<7>(v.request))); break;
    default: r.Skip(f, wt);
    }
}
// The envelope on the host path has no header, so field n selects alternative n - 1. A request
// sent with an unknown field number is skipped and leaves request unset.
void Body(Reader& r, std::uint32_t f, int wt, RequestEnvelope& v) {
    const char* m = "RequestEnvelope";
    switch (f) {
    case 1: ZF(m, "request", Nested(r, wt, Member<0>(v.request))); break;
    case 2: ZF(m, "request", Nested(r, wt, Member<1>(v.request))); break;
    case 3: ZF(m, "request", Nested(r, wt, Member<2>(v.request))); break;
    case 4: ZF(m, "request", Nested(r, wt, Member<3>(v.request))); break;
    case 5: ZF(m, "request", Nested(r, wt, Member<4>(v.request))); break;
    case 6: ZF(m, "request", Nested(r, wt, Member<5>(v.request))); break;
    case 7: ZF(m, "request", Nested(r, wt, Member<6>(v.request))); break;
    case 8: ZF(m, "request", Nested(r, wt, Member<7>(v.request))); break;
    default: r.Skip(f, wt);
    }
}
// As in HelperResponse, field n selects alternative n, but the two lists are not interchangeable:
// field 2 is the media reference lookup here and the directory change there.
void Body(Reader& r, std::uint32_t f, int wt, MediaResponse& v) {
    const char* m = "MediaResponse";
    switch (f) {
    case 1: ZF(m, "response", Nested(r, wt, Member<1>(v.response))); break;
    case 2: {
        // The member is set even when its message arrives without fields.
        auto& resp = Member<2>(v.response);
        // This message has no Body overload, so its single field is dispatched in place. The inner
        // lambda must use its own g and w; using f or wt would test the enclosing field again.
        ZF(m, "response", r.Message(wt, [&](std::uint32_t g, int w) {
            if (g == 1)
                ZF("GetMediaReferenceResponse", "media_reference",
                   Nested(r, w, Present(resp.media_reference)));
            else r.Skip(g, w);
        }));
        break;
    }
    case 3: ZF(m, "response", Nested(r, wt, Member<3>(v.response))); break;
    case 4: ZF(m, "response", Nested(r, wt, Member<4>(v.response))); break;
    case 5: ZF(m, "response", Nested(r, wt, Member<5>(v.response))); break;
    case 6: ZF(m, "response", Nested(r, wt, Member<6>(v.response))); break;
    case 7: ZF(m, "response", Nested(r, wt, Member<7>(v.response))); break;
    case 8: ZF(m, "response", Nested(r, wt, Member<8>(v.response))); break;
    default: r.Skip(f, wt);
    }
}
void Body(Reader& r, std::uint32_t f, int wt, Version& v) {
    if (f == 1) ZF("Version", "major", v.major = r.Uint32(wt));
    else if (f == 2) ZF("Version", "minor", v.minor = r.Uint32(wt));
    else if (f == 3) ZF("Version", "patch", v.patch = r.Uint32(wt));
    else r.Skip(f, wt);
}
// A missing version stays unset and is logged as None, which keeps it apart from a version sent as
// 0.0.0.
void Body(Reader& r, std::uint32_t f, int wt, Connected& v) {
    if (f == 1) ZF("Connected", "version", Nested(r, wt, Present(v.version)));
    else r.Skip(f, wt);
}
void Body(Reader& r, std::uint32_t f, int wt, Unresponsive& v) {
    if (f == 1) ZF("Unresponsive", "request", Nested(r, wt, Present(v.request)));
    else if (f == 2) ZF("Unresponsive", "seconds", v.seconds = r.Uint32(wt));
    else r.Skip(f, wt);
}

// Opens a length-delimited field and feeds its contents to the Body overload for T. The recursion
// follows the message types: a Transformation reaches its Effects, their variables and finally a
// Color. The inner wire type w replaces the outer wt, which only describes the enclosing field.
template <typename T>
void Nested(Reader& r, int wt, T& v) {
    r.Message(wt, [&](std::uint32_t f, int w) { Body(r, f, w, v); });
}

// Decodes a whole buffer as one message of a type that has a Body overload. The value starts out
// value-initialized, so empty input, which is a valid protobuf message, gives a record of
// defaults.
template <typename T>
T DecodeTop(std::string_view bytes) {
    T value{};
    Reader r(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    r.Top([&](std::uint32_t f, int wt) { Body(r, f, wt, value); });
    return value;
}

// ---------------------------------------------------------------- encoding
std::string Enc(const Uuid& v) { Writer w; w.String(1, v.string); return w.Take(); }
// Enc overloads have no forward declarations, so a record's encoder must stand below the encoders
// of the records it contains. Each returns only the message's contents; the key and length are
// added by the parent's Message call.
std::string Enc(const Color& v) {
    Writer w;
    w.Float(1, v.red); w.Float(2, v.green); w.Float(3, v.blue); w.Float(4, v.alpha);
    return w.Take();
}
std::string Enc(const EffectInt& v) {
    Writer w;
    w.Int32(1, v.value); w.Int32(2, v.default_value); w.Int32(3, v.min); w.Int32(4, v.max);
    return w.Take();
}
std::string Enc(const EffectFloat& v) {
    Writer w;
    w.Float(1, v.value); w.Float(2, v.default_value); w.Float(3, v.min); w.Float(4, v.max);
    return w.Take();
}
std::string Enc(const EffectDouble& v) {
    Writer w;
    w.Double(1, v.value); w.Double(2, v.default_value); w.Double(3, v.min); w.Double(4, v.max);
    return w.Take();
}
// A color is written only when set, mirroring Present on the decoding side.
std::string Enc(const EffectColor& v) {
    Writer w;
    if (v.color) w.Message(1, Enc(*v.color));
    if (v.default_color) w.Message(2, Enc(*v.default_color));
    return w.Take();
}
std::string Enc(const EffectDirection& v) {
    Writer w;
    w.Int32(1, v.direction); w.Int32(2, v.default_direction); w.Uint32(3, v.available_directions);
    return w.Take();
}
// Here the index plus 2 gives the field number: alternative 5, the double, is written as field 7.
// Index 0 falls to the default case and writes nothing, so an absent type decodes as absent again.
std::string Enc(const EffectVariable& v) {
    Writer w;
    w.String(1, v.name);
    w.String(2, v.description);
    switch (v.type.index()) {
    case 1: w.Message(3, Enc(std::get<1>(v.type))); break;
    case 2: w.Message(4, Enc(std::get<2>(v.type))); break;
    case 3: w.Message(5, Enc(std::get<3>(v.type))); break;
    case 4: w.Message(6, Enc(std::get<4>(v.type))); break;
    case 5: w.Message(7, Enc(std::get<5>(v.type))); break;
    default: break;
    }
    return w.Take();
}
std::string Enc(const Effect& v) {
    Writer w;
    if (v.uuid) w.Message(1, Enc(*v.uuid));
    w.Bool(2, v.enabled);
    w.String(3, v.name);
    w.String(4, v.render_id);
    w.String(5, v.behavior_description);
    w.String(6, v.category);
    // One field 7 per variable; the decoder rebuilds the list from their order.
    for (const auto& var : v.variables) w.Message(7, Enc(var));
    return w.Take();
}
// Writes in field-number order, with effects first as one field 1 each. The integer kinds must
// match Body: rotation and alpha_type are signed, width and height unsigned.
std::string Enc(const Transformation& v) {
    Writer w;
    for (const auto& e : v.effects) w.Message(1, Enc(e));
    w.Float(2, v.position);
    w.Int32(3, v.rotation);
    w.Uint32(4, v.width);
    w.Uint32(5, v.height);
    w.Float(6, v.insets_top);
    w.Float(7, v.insets_left);
    w.Float(8, v.insets_right);
    w.Float(9, v.insets_bottom);
    w.Bool(10, v.flip_horizontally);
    w.Bool(11, v.flip_vertically);
    w.Int32(12, v.alpha_type);
    w.Bool(13, v.use_default_native_rotation);
    return w.Take();
}
std::string Enc(const MediaInfo& v) {
    Writer w;
    w.String(1, v.url);
    w.Uint32(2, v.width);
    w.Uint32(3, v.height);
    w.Float(4, v.fps);
    w.Float(5, v.duration);
    w.Uint32(6, v.num_audio_channels);
    w.String(7, v.codec);
    w.String(8, v.artist);
    w.String(9, v.title);
    w.Int32(10, v.rotation);
    w.Int32(11, v.content_type);
    w.Bool(12, v.has_alpha_channel);
    w.Bool(13, v.supports_hw_decode);
    return w.Take();
}
// An unset state leaves only the identifier. Otherwise the index plus 2 is the field number, so a
// reference "ab" in progress becomes field 1 with the text and field 4 with length 0, which is 0A
// 02 61 62 22 00 in protobuf bytes.
std::string Enc(const MediaReference& v) {
    Writer w;
    w.String(1, v.uuid);
    if (v.state) {
        switch (v.state->index()) {
        case 0: {
            // The success record and its thumbnail have no Enc overloads, so they are built in
            // place. Each part has its own presence test, and media info may be there without a
            // thumbnail or the other way round.
            const auto& info = std::get<0>(*v.state);
            Writer inner;
            if (info.media_info) inner.Message(1, Enc(*info.media_info));
            if (info.thumbnail_info) {
                Writer t;
                t.String(1, info.thumbnail_info->url);
                inner.Message(2, t.Out());
            }
            w.Message(2, inner.Out());
            break;
        }
        case 1: {
            const auto& e = std::get<1>(*v.state);
            Writer inner;
            inner.Int32(1, e.code);
            inner.String(2, e.description);
            w.Message(3, inner.Out());
            break;
        }
        // The empty message carries the information: its presence tells the decoder which state is
        // active, so these two cases cannot be left out.
        case 2: w.Message(4, ""); break;
        default: w.Message(5, ""); break;
        }
    }
    return w.Take();
}
std::string Enc(const ProductInformation& v) {
    Writer w;
    w.String(1, v.product_name);
    w.String(2, v.major_version);
    w.String(3, v.minor_version);
    w.String(4, v.patch_version);
    w.String(5, v.build_number);
    w.Int64(6, v.build_date);
    return w.Take();
}
std::string Enc(const ChangeShowDirectory& v) { Writer w; w.String(1, v.path); return w.Take(); }
std::string Enc(const GetMediaReference& v) { Writer w; w.String(1, v.uuid); return w.Take(); }
std::string Enc(const AddMediaReference& v) {
    Writer w; w.String(1, v.uuid); w.String(2, v.url); return w.Take();
}
std::string Enc(const DuplicateMediaReference& v) {
    Writer w; w.String(1, v.source_uuid); w.String(2, v.dest_uuid); return w.Take();
}
std::string Enc(const ApplyTransformation& v) {
    Writer w;
    w.String(1, v.uuid);
    if (v.transformation) w.Message(2, Enc(*v.transformation));
    return w.Take();
}
// Writes one field 1 per identifier, in list order. Strings and bytes share the length-delimited
// wire form, so the decoder's String call reads back what Bytes writes here.
std::string Enc(const RemoveMediaReferences& v) {
    Writer w;
    for (const auto& u : v.uuid) w.Bytes(1, u);
    w.Bool(2, v.purge_asset);
    return w.Take();
}
std::string Enc(const TriggerMediaReference& v) {
    Writer w;
    for (const auto& u : v.uuid) w.Bytes(1, u);
    return w.Take();
}
std::string Enc(const Ping& v) { Writer w; w.Int32(1, v.id); return w.Take(); }
std::string Enc(const Pong& v) { Writer w; w.Int32(1, v.id); return w.Take(); }
// The contents are empty, but WriteMember still writes the field around them, and that field alone
// tells the receiver which member was chosen.
std::string Enc(const Empty&) { return {}; }
std::string Enc(const StartRequest& v) {
    Writer w;
    if (v.product_info) w.Message(1, Enc(*v.product_info));
    w.String(2, v.show_directory);
    return w.Take();
}
std::string Enc(const RequestError& v) {
    Writer w; w.Int32(1, v.code); w.String(2, v.description); return w.Take();
}
// Serves each response that carries a list of references. The message name that Body needs for its
// labels does not appear on the wire, so it is not needed here.
std::string Enc(const ReferenceList& v) {
    Writer w;
    for (const auto& r : v.media_references) w.Message(1, Enc(r));
    return w.Take();
}
std::string Enc(const GetMediaReferenceResponse& v) {
    Writer w;
    if (v.media_reference) w.Message(1, Enc(*v.media_reference));
    return w.Take();
}
std::string Enc(const Version& v) {
    Writer w; w.Uint32(1, v.major); w.Uint32(2, v.minor); w.Uint32(3, v.patch); return w.Take();
}

// Writes the active alternative of a oneof, deriving its field number from its index as firstField
// + index - firstIndex. With a first field of 2 and a first index of 0, a Ping at index 7 becomes
// field 9; with 1 and 1, alternative 3 becomes field 3. This works only while alternatives and
// field numbers run in the same order without gaps.
template <typename Variant>
void WriteMember(Writer& w, const Variant& v, std::uint32_t firstField, std::size_t firstIndex) {
    std::visit(
        [&](const auto& member) {
            using M = std::decay_t<decltype(member)>;
            // monostate marks an unset oneof and has no Enc overload, so the call must be
            // discarded at compile time; an ordinary if would not build. Such a variant writes
            // nothing.
            if constexpr (!std::is_same_v<M, std::monostate>) {
                w.Message(static_cast<std::uint32_t>(firstField + v.index() - firstIndex),
                          Enc(member));
            }
        },
        v);
}

}  // namespace

// ---------------------------------------------------------------- public codecs
RequestEnvelope DecodeRequestEnvelope(std::string_view b) { return DecodeTop<RequestEnvelope>(b); }
// ServerMessage has no Body overload, so its two fields are dispatched in the lambda and DecodeTop
// is not used. A payload that holds neither member stays at index 0, which callers have to expect.
ServerMessage DecodeServerMessage(std::string_view bytes) {
    ServerMessage value;
    Reader r(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    r.Top([&](std::uint32_t f, int wt) {
        if (f == 1) ZF("ServerMessage", "payload", Nested(r, wt, Member<1>(value.payload)));
        else if (f == 2) ZF("ServerMessage", "payload", Nested(r, wt, Member<2>(value.payload)));
        else r.Skip(f, wt);
    });
    return value;
}
// Input without field 1 leaves request_envelope unset instead of failing, so an empty buffer
// decodes to an empty ClientMessage.
ClientMessage DecodeClientMessage(std::string_view bytes) {
    ClientMessage value;
    Reader r(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    r.Top([&](std::uint32_t f, int wt) {
        if (f == 1)
            ZF("ClientMessage", "request_envelope", Nested(r, wt, Present(value.request_envelope)));
        else r.Skip(f, wt);
    });
    return value;
}
CreationOption DecodeCreationOption(std::string_view b) { return DecodeTop<CreationOption>(b); }
// The application part has no fields that are kept, so only its presence is recorded, as a flag.
// The media part is a full CreationOption.
ApplicationStartParams DecodeApplicationStartParams(std::string_view bytes) {
    ApplicationStartParams value;
    Reader r(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    r.Top([&](std::uint32_t f, int wt) {
        if (f == 1) {
            // A throwaway target lets Nested consume the message and skip whatever it contains.
            // The flag is set only after that returns.
            Empty app;
            ZF("ApplicationStartParams", "application", Nested(r, wt, app));
            value.application = true;
        } else if (f == 2) {
            ZF("ApplicationStartParams", "media", Nested(r, wt, Present(value.media)));
        } else {
            r.Skip(f, wt);
        }
    });
    return value;
}
MediaReference DecodeMediaReference(std::string_view b) { return DecodeTop<MediaReference>(b); }
Transformation DecodeTransformation(std::string_view b) { return DecodeTop<Transformation>(b); }
// Result alternatives 1 and 2 stand for a response and an error. Without either field the result
// stays unset, and EncodeReply turns such an envelope back into an empty string.
ReplyEnvelope DecodeReplyEnvelope(std::string_view bytes) {
    ReplyEnvelope value;
    Reader r(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    r.Top([&](std::uint32_t f, int wt) {
        if (f == 1) ZF("ReplyEnvelope", "result", Nested(r, wt, Member<1>(value.result)));
        else if (f == 2) ZF("ReplyEnvelope", "result", Nested(r, wt, Member<2>(value.result)));
        else r.Skip(f, wt);
    });
    return value;
}
// Field n selects alternative n. The members without fields, 2 and 4, still have to be entered
// through Member, because the choice itself is the message.
MediaNotification DecodeMediaNotification(std::string_view bytes) {
    MediaNotification value;
    Reader r(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    r.Top([&](std::uint32_t f, int wt) {
        const char* m = "MediaNotification";
        switch (f) {
        case 1: ZF(m, "notification", Nested(r, wt, Member<1>(value.member))); break;
        case 2: ZF(m, "notification", Nested(r, wt, Member<2>(value.member))); break;
        case 3: ZF(m, "notification", Nested(r, wt, Member<3>(value.member))); break;
        case 4: ZF(m, "notification", Nested(r, wt, Member<4>(value.member))); break;
        case 5: ZF(m, "notification", Nested(r, wt, Member<5>(value.member))); break;
        default: r.Skip(f, wt);
        }
    });
    return value;
}

// Alternative 0 goes to field 1, which matches Body for RequestEnvelope. An unset request gives an
// empty string.
std::string EncodeRequestEnvelope(const RequestEnvelope& e) {
    Writer w;
    if (e.request) WriteMember(w, *e.request, 1, 0);
    return w.Take();
}
// The response needs two levels: the inner writer holds the chosen member, and the outer one wraps
// it as field 1. A first index of 1 steps over the unset alternative, so alternative 2 stays field
// 2. A MediaResponse with no member chosen still yields an empty field 1, which keeps it apart
// from an error or no result.
std::string EncodeReply(const ReplyEnvelope& r) {
    Writer w;
    if (const auto* resp = std::get_if<MediaResponse>(&r.result)) {
        Writer inner;
        WriteMember(inner, resp->response, 1, 1);
        w.Message(1, inner.Out());
    } else if (const auto* err = std::get_if<RequestError>(&r.result)) {
        w.Message(2, Enc(*err));
    }
    return w.Take();
}
// Written as a switch because several members have no Enc overload that WriteMember could call.
// Index 0 falls to the default case and gives an empty string.
std::string EncodeNotification(const MediaNotification& n) {
    Writer w;
    switch (n.member.index()) {
    case 1: w.Message(1, Enc(std::get<1>(n.member))); break;
    case 2: w.Message(2, ""); break;
    case 3: {
        const auto& c = std::get<3>(n.member);
        Writer inner;
        if (c.version) inner.Message(1, Enc(*c.version));
        w.Message(3, inner.Out());
        break;
    }
    case 4: w.Message(4, ""); break;
    case 5: {
        const auto& u = std::get<5>(n.member);
        Writer inner;
        // The original request is embedded as a complete envelope, so it goes through the public
        // encoder and is read back by Body for RequestEnvelope.
        if (u.request) inner.Message(1, EncodeRequestEnvelope(*u.request));
        inner.Uint32(2, u.seconds);
        w.Message(5, inner.Out());
        break;
    }
    default: break;
    }
    return w.Take();
}
// The optional fields are written on presence, not on value, so that a set but empty socket or a
// zero timeout is not mistaken for a missing one by the decoder.
std::string EncodeCreationOption(const CreationOption& c) {
    Writer w;
    w.String(1, c.show_directory);
    if (c.product_info) w.Message(2, Enc(*c.product_info));
    if (c.socket) w.Bytes(3, *c.socket);
    // Writes key and value by hand whenever the optional is set, zero included. In protobuf bytes
    // a timeout of 5 is 20 05: field 4 with the varint type, then the value.
    if (c.timeout) { w.Key(4, wire::kVarint); w.Varint(*c.timeout); }
    return w.Take();
}
// The flag becomes an empty message in field 1, which is what DecodeApplicationStartParams looks
// for.
std::string EncodeApplicationStartParams(const ApplicationStartParams& p) {
    Writer w;
    if (p.application) w.Message(1, "");
    if (p.media) w.Message(2, EncodeCreationOption(*p.media));
    return w.Take();
}
// The header takes field 1 of the envelope, so requests start at field 2, the numbering that Body
// for HelperRequestEnvelope expects. An envelope without header or request is still written, as an
// empty field 1.
std::string EncodeClientMessage(const ClientMessage& m) {
    Writer w;
    if (m.request_envelope) {
        Writer env;
        if (m.request_envelope->header) {
            Writer h;
            h.String(1, m.request_envelope->header->id);
            env.Message(1, h.Out());
        }
        if (m.request_envelope->request) WriteMember(env, *m.request_envelope->request, 2, 0);
        w.Message(1, env.Out());
    }
    return w.Take();
}
// Handles the two payload kinds in turn and returns an empty string for neither. Each level gets
// its own writer because a message's length has to be known before the message can be written into
// its parent.
std::string EncodeServerMessage(const ServerMessage& m) {
    Writer w;
    if (const auto* env = std::get_if<ResponseEnvelope>(&m.payload)) {
        Writer e;
        if (env->header) {
            Writer h;
            h.String(1, env->header->id);
            e.Message(1, h.Out());
        }
        // Response and error go to fields 2 and 3, and at most one of them is written because the
        // result holds a single alternative. The response's own members are numbered from 1 inside
        // the inner message.
        if (const auto* resp = std::get_if<HelperResponse>(&env->result)) {
            Writer inner;
            WriteMember(inner, resp->response, 1, 1);
            e.Message(2, inner.Out());
        } else if (const auto* err = std::get_if<RequestError>(&env->result)) {
            e.Message(3, Enc(*err));
        }
        w.Message(1, e.Out());
    } else if (const auto* n = std::get_if<Notification>(&m.payload)) {
        Writer inner;
        if (n->media_reference) inner.Message(1, Enc(*n->media_reference));
        w.Message(2, inner.Out());
    }
    return w.Take();
}
// The three exported wrappers give other code access to single records, without an envelope, while
// the Enc overloads stay private to this unit.
std::string EncodeMediaReference(const MediaReference& r) { return Enc(r); }
std::string EncodeTransformation(const Transformation& t) { return Enc(t); }
std::string EncodeEffect(const Effect& e) { return Enc(e); }

// ---------------------------------------------------------------- debug forms
// Log fields show every record whole: Name { field: value, ... } in field order, a record
// without fields as its bare name, an optional record as None or Some(..), a oneof member as
// Member(..), an enumeration by its value name (its number when it has none).
namespace {

// A record under construction: "Name { a: 1, b: 2 }", or the bare name when it has no fields.
class Fields {
public:
    explicit Fields(std::string name) : out_(std::move(name)) {}
    // The first call opens the brace and later calls put a comma, so fields appear in call order.
    // The value is inserted as it is: text has to be quoted by Str beforehand, and nested records
    // arrive already rendered.
    Fields& Add(const char* field, const std::string& value) {
        out_ += first_ ? " { " : ", ";
        first_ = false;
        out_ += field;
        out_ += ": ";
        out_ += value;
        return *this;
    }
    // Closes the brace only if one was opened. out_ itself is not changed.
    std::string Done() { return first_ ? out_ : out_ + " }"; }

private:
    std::string out_;
    bool first_ = true;
};

std::string Str(const std::string& s) { return Q(s); }
std::string Bool(bool b) { return b ? "true" : "false"; }
// The 64-bit parameter holds both signed and unsigned 32-bit fields, so a width of 4294967295
// prints as that number and not as -1.
std::string Int(std::int64_t v) { return std::to_string(v); }

// Shortest text that reads back as the same value, always with a fraction or an exponent
// ("1.0", "0.25", "1e300", "-0.0", "NaN", "inf").
template <typename F>
std::string Real(F v) {
    // NaN and infinity leave early, since the steps below would add ".0" to their names. The sign
    // of a NaN is not shown.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a format argument to_chars picks the shorter of plain and scientific notation, so 64
    // characters are ample for a float or double. It writes no terminator, hence the range up to
    // res.ptr.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string t(buf, res.ptr);
    const auto e = t.find('e');
    if (e != std::string::npos) {
        // to_chars gives the exponent a sign and at least two digits; both are reduced here.
        // "1e-07" splits into "1" and "-07" and becomes "1e-7", while "1e+20" becomes "1e20". At
        // least one exponent digit stays.
        std::string mantissa = t.substr(0, e), exponent = t.substr(e + 1);
        bool negative = !exponent.empty() && exponent[0] == '-';
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
        while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
        return mantissa + "e" + (negative ? "-" : "") + exponent;
    }
    // A whole number comes out without a point, so 3 becomes "3.0" and negative zero "-0.0". Texts
    // with an exponent have already returned.
    if (t.find('.') == std::string::npos) t += ".0";
    return t;
}

// render is called only when a value is present, so it never has to deal with an empty optional.
template <typename T, typename R>
std::string Opt(const std::optional<T>& v, R render) {
    return v ? "Some(" + render(*v) + ")" : std::string("None");
}
// An empty list gives "[]", and the separator goes before each element except the first: "[a, b]".
template <typename T, typename R>
std::string Seq(const std::vector<T>& v, R render) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + render(v[i]);
    return out + "]";
}
std::string Strings(const std::vector<std::string>& v) { return Seq(v, Str); }

// Compares for exact equality and returns the first match, or the number as text when there is
// none. Adding a value to an enumeration means adding it to the list passed in, or logs show only
// its number.
std::string Named(std::int64_t value, std::initializer_list<std::pair<std::int64_t, const char*>> names) {
    for (const auto& [n, name] : names)
        if (n == value) return name;
    return std::to_string(value);
}
// The named values above 0 are single bits, and combinations are not taken apart: 2 gives "Top", 3
// gives "3".
std::string DirectionName(std::int32_t v) {
    return Named(v, {{0, "None"}, {1, "TopLeft"}, {2, "Top"}, {4, "TopRight"}, {8, "Left"},
                     {16, "Center"}, {32, "Right"}, {64, "BottomLeft"}, {128, "Bottom"},
                     {256, "BottomRight"}});
}
std::string AlphaTypeName(std::int32_t v) {
    return Named(v, {{0, "Unknown"}, {1, "Straight"}, {2, "Premultiplied"}});
}
std::string ContentTypeName(std::int32_t v) {
    return Named(v, {{0, "Unknown"}, {1, "Audio"}, {2, "Image"}, {3, "Video"}});
}
// These are the codes inside a media reference's error, a different set from the request error
// codes in kCodes: 0 is "InternalError" here and "Unknown" there.
std::string HelperErrorCodeName(std::int32_t v) { return Named(v, {{0, "InternalError"}}); }

std::string D(const Uuid& v) { return Fields("Uuid").Add("string", Str(v.string)).Done(); }
std::string D(const Color& v) {
    return Fields("Color")
        .Add("red", Real(v.red))
        .Add("green", Real(v.green))
        .Add("blue", Real(v.blue))
        .Add("alpha", Real(v.alpha))
        .Done();
}
// Shared by the int, float and double records, whose four members have the same names. The caller
// supplies the record name, since the template does not derive it from N.
template <typename N>
std::string Numeric(const char* name, const N& v) {
    // The generic lambda sees the member's own type, so floats go to Real with their precision
    // unchanged and integers go to Int. The branch is settled at compile time.
    auto render = [](auto x) {
        if constexpr (std::is_floating_point_v<decltype(x)>) return Real(x);
        else return Int(x);
    };
    return Fields(name)
        .Add("value", render(v.value))
        .Add("default_value", render(v.default_value))
        .Add("min", render(v.min))
        .Add("max", render(v.max))
        .Done();
}
std::string D(const EffectColor& v) {
    // D is overloaded and cannot be passed by name to a template parameter, so a lambda that fixes
    // the argument type selects the overload. The same pattern recurs below.
    auto color = [](const Color& c) { return D(c); };
    return Fields("EffectColor")
        .Add("color", Opt(v.color, color))
        .Add("default_color", Opt(v.default_color, color))
        .Done();
}
// The two direction fields are printed by name, but available_directions is printed as a number
// because DirectionName knows only single values.
std::string D(const EffectDirection& v) {
    return Fields("EffectDirection")
        .Add("direction", DirectionName(v.direction))
        .Add("default_direction", DirectionName(v.default_direction))
        .Add("available_directions", Int(v.available_directions))
        .Done();
}
// Each case wraps the record twice, in the member name and in Some, so an int variable shows as
// Some(Int(EffectInt { .. })). The default case must remain alternative 5, because it reads that
// index.
std::string D(const EffectVariable& v) {
    std::string type;
    switch (v.type.index()) {
    case 0: type = "None"; break;
    case 1: type = "Some(Int(" + Numeric("EffectInt", std::get<1>(v.type)) + "))"; break;
    case 2: type = "Some(Float(" + Numeric("EffectFloat", std::get<2>(v.type)) + "))"; break;
    case 3: type = "Some(Color(" + D(std::get<3>(v.type)) + "))"; break;
    case 4: type = "Some(Direction(" + D(std::get<4>(v.type)) + "))"; break;
    default: type = "Some(Double(" + Numeric("EffectDouble", std::get<5>(v.type)) + "))"; break;
    }
    return Fields("EffectVariable")
        .Add("name", Str(v.name))
        .Add("description", Str(v.description))
        .Add("type", type)
        .Done();
}
std::string D(const Effect& v) {
    return Fields("Effect")
        .Add("uuid", Opt(v.uuid, [](const Uuid& u) { return D(u); }))
        .Add("enabled", Bool(v.enabled))
        .Add("name", Str(v.name))
        .Add("render_id", Str(v.render_id))
        .Add("behavior_description", Str(v.behavior_description))
        .Add("category", Str(v.category))
        .Add("variables", Seq(v.variables, [](const EffectVariable& x) { return D(x); }))
        .Done();
}
// Follows field order, as the other D overloads do, and renders each nested effect in full, so one
// transformation can make a long log field.
std::string D(const Transformation& v) {
    return Fields("Transformation")
        .Add("effects", Seq(v.effects, [](const Effect& e) { return D(e); }))
        .Add("position", Real(v.position))
        .Add("rotation", Int(v.rotation))
        .Add("width", Int(v.width))
        .Add("height", Int(v.height))
        .Add("insets_top", Real(v.insets_top))
        .Add("insets_left", Real(v.insets_left))
        .Add("insets_right", Real(v.insets_right))
        .Add("insets_bottom", Real(v.insets_bottom))
        .Add("flip_horizontally", Bool(v.flip_horizontally))
        .Add("flip_vertically", Bool(v.flip_vertically))
        .Add("alpha_type", AlphaTypeName(v.alpha_type))
        .Add("use_default_native_rotation", Bool(v.use_default_native_rotation))
        .Done();
}
std::string D(const MediaInfo& v) {
    return Fields("MediaInfo")
        .Add("url", Str(v.url))
        .Add("width", Int(v.width))
        .Add("height", Int(v.height))
        .Add("fps", Real(v.fps))
        .Add("duration", Real(v.duration))
        .Add("num_audio_channels", Int(v.num_audio_channels))
        .Add("codec", Str(v.codec))
        .Add("artist", Str(v.artist))
        .Add("title", Str(v.title))
        .Add("rotation", Int(v.rotation))
        .Add("content_type", ContentTypeName(v.content_type))
        .Add("has_alpha_channel", Bool(v.has_alpha_channel))
        .Add("supports_hw_decode", Bool(v.supports_hw_decode))
        .Done();
}
// ThumbnailInfo has no D overload; its only field is rendered in place.
std::string D(const MediaReferenceInfo& v) {
    return Fields("MediaReferenceInfo")
        .Add("media_info", Opt(v.media_info, [](const MediaInfo& m) { return D(m); }))
        .Add("thumbnail_info", Opt(v.thumbnail_info, [](const ThumbnailInfo& t) {
                 return Fields("ThumbnailInfo").Add("url", Str(t.url)).Done();
             }))
        .Done();
}
// The outer name is the oneof member and the inner one its record. Progress and Deleted have no
// fields, so the record is just its bare name, as in "Progress(Progress)". The default case stands
// for index 3.
std::string D(const State& v) {
    switch (v.index()) {
    case 0: return "Success(" + D(std::get<0>(v)) + ")";
    case 1: {
        const auto& e = std::get<1>(v);
        return "Error(" +
               Fields("Error")
                   .Add("code", HelperErrorCodeName(e.code))
                   .Add("description", Str(e.description))
                   .Done() +
               ")";
    }
    case 2: return "Progress(Progress)";
    default: return "Deleted(Deleted)";
    }
}
// Takes the record name from the caller, as Body does for this type, because the list does not
// know which response it belongs to.
std::string RefsDebug(const char* name, const ReferenceList& l) {
    return Fields(name)
        .Add("media_references", Seq(l.media_references, [](const MediaReference& r) {
                 return MediaReferenceDebug(r);
             }))
        .Done();
}
// Goes by index, so the cases must follow the order of the alternatives in Request, the same order
// that Body and WriteMember rely on.
std::string RequestDebug(const Request& req) {
    switch (req.index()) {
    case 0:
        return "ChangeShowDirectory(" +
               Fields("ChangeShowDirectory").Add("path", Str(std::get<0>(req).path)).Done() + ")";
    case 1:
        return "GetMediaReference(" +
               Fields("GetMediaReference").Add("uuid", Str(std::get<1>(req).uuid)).Done() + ")";
    case 2: {
        const auto& a = std::get<2>(req);
        return "AddMediaReference(" +
               Fields("AddMediaReference").Add("uuid", Str(a.uuid)).Add("url", Str(a.url)).Done() +
               ")";
    }
    case 3: {
        const auto& d = std::get<3>(req);
        return "DuplicateMediaReference(" +
               Fields("DuplicateMediaReference")
                   .Add("source_uuid", Str(d.source_uuid))
                   .Add("dest_uuid", Str(d.dest_uuid))
                   .Done() +
               ")";
    }
    case 4: {
        const auto& a = std::get<4>(req);
        return "ApplyTransformation(" +
               Fields("ApplyTransformation")
                   .Add("uuid", Str(a.uuid))
                   .Add("transformation",
                        Opt(a.transformation, [](const Transformation& t) { return D(t); }))
                   .Done() +
               ")";
    }
    // The only case in which member and record names differ: the member is printed in the
    // singular, the record in the plural.
    case 5: {
        const auto& r = std::get<5>(req);
        return "RemoveMediaReference(" +
               Fields("RemoveMediaReferences")
                   .Add("uuid", Strings(r.uuid))
                   .Add("purge_asset", Bool(r.purge_asset))
                   .Done() +
               ")";
    }
    case 6:
        return "TriggerMediaReference(" +
               Fields("TriggerMediaReference").Add("uuid", Strings(std::get<6>(req).uuid)).Done() +
               ")";
    // The default case is Ping at index 7. An alternative added to Request needs its own case
    // above, since std::get<7> throws when another index is active.
    default:
        return "Ping(" + Fields("Ping").Add("id", Int(std::get<7>(req).id)).Done() + ")";
    }
}
}  // namespace

// A reference "u1" in progress prints as MediaReference { uuid: "u1", state:
// Some(Progress(Progress)) }. Defined outside the unnamed namespace because other units may call
// it; RefsDebug above uses it too.
std::string MediaReferenceDebug(const MediaReference& r) {
    return Fields("MediaReference")
        .Add("uuid", Str(r.uuid))
        .Add("state", Opt(r.state, [](const State& s) { return D(s); }))
        .Done();
}
std::string TransformationDebug(const Transformation& t) { return D(t); }

// Gives the short member name, or an empty text when no response is set. The returned pointer
// refers to a string literal, so the caller never frees it.
const char* HelperResponseName(const HelperResponse& r) {
    // Indexed directly by the alternative, so the table needs exactly one entry per alternative in
    // the same order; nine entries cover indices 0 to 8.
    static const char* kNames[] = {"",       "Start",  "ChangeShowDirectory", "Add", "Duplicate",
                                   "Apply",  "Remove", "Trigger",             "Pong"};
    return kNames[r.response.index()];
}

// Used for the text of an unexpected response. Unlike an optional, a set response is not wrapped
// in Some, and an unset one is the bare word None. Responses without fields print their record
// name only.
std::string HelperResponseDebug(const HelperResponse& r) {
    switch (r.response.index()) {
    case 0: return "None";
    case 1: return "Start(" + RefsDebug("StartResponse", std::get<1>(r.response)) + ")";
    case 2: return "ChangeShowDirectory(" + RefsDebug("ChangeShowDirectoryResponse", std::get<2>(r.response)) + ")";
    case 3: return "Add(AddMediaReferenceResponse)";
    case 4: return "Duplicate(DuplicateMediaReferenceResponse)";
    case 5: return "Apply(ApplyTransformationResponse)";
    case 6: return "Remove(RemoveMediaReferenceResponse)";
    case 7: return "Trigger(TriggerMediaReferenceResponse)";
    default: return "Pong(" + Fields("Pong").Add("id", Int(std::get<8>(r.response).id)).Done() + ")";
    }
}

std::string RequestEnvelopeDebug(const RequestEnvelope& e) {
    return Fields("RequestEnvelope")
        .Add("request", Opt(e.request, [](const Request& r) { return RequestDebug(r); }))
        .Done();
}

// Index 0 returns at once with None; the other cases only build the member text, and the last line
// adds the shared wrapper with Some.
std::string MediaNotificationDebug(const MediaNotification& n) {
    std::string member;
    switch (n.member.index()) {
    case 0: return "MediaNotification { notification: None }";
    case 1: member = "MediaReference(" + MediaReferenceDebug(std::get<1>(n.member)) + ")"; break;
    case 2: member = "UnsubscribeComplete(UnsubscribeComplete)"; break;
    case 3: {
        const auto& c = std::get<3>(n.member);
        member = "Connected(" +
                 Fields("Connected")
                     .Add("version", Opt(c.version,
                                         [](const Version& v) {
                                             return Fields("Version")
                                                 .Add("major", Int(v.major))
                                                 .Add("minor", Int(v.minor))
                                                 .Add("patch", Int(v.patch))
                                                 .Done();
                                         }))
                     .Done() +
                 ")";
        break;
    }
    case 4: member = "Disconnected(Disconnected)"; break;
    // Must remain alternative 5, which it reads by index. The request that got no answer is
    // rendered in full through RequestEnvelopeDebug, so the log shows what was asked.
    default: {
        const auto& u = std::get<5>(n.member);
        member = "Unresponsive(" +
                 Fields("Unresponsive")
                     .Add("request", Opt(u.request,
                                         [](const RequestEnvelope& e) { return RequestEnvelopeDebug(e); }))
                     .Add("seconds", Int(u.seconds))
                     .Done() +
                 ")";
    }
    }
    return "MediaNotification { notification: Some(" + member + ") }";
}

namespace {
// One error code with its two spellings: printed appears in log text, wire becomes the description
// of a record made from a bare code.
struct CodeName { std::int32_t code; const char* printed; const char* wire; };
// Both lookups scan this table from the start, so a code must occur only once. With about a dozen
// and a half entries a linear scan is enough.
constexpr CodeName kCodes[] = {
    {0, "Unknown", "UNKNOWN"},
    {201, "CantCreateMediaFolder", "CANT_CREATE_MEDIA_FOLDER"},
    {202, "CantCreateMetaFolder", "CANT_CREATE_META_FOLDER"},
    {203, "CantCreateThumbnailsFolder", "CANT_CREATE_THUMBNAILS_FOLDER"},
    {300, "ServiceInternalError", "SERVICE_INTERNAL_ERROR"},
    {301, "ServiceHandshakeError", "SERVICE_HANDSHAKE_ERROR"},
    {302, "ServiceVersionMismatch", "SERVICE_VERSION_MISMATCH"},
    {303, "ServiceCantSendRequest", "SERVICE_CANT_SEND_REQUEST"},
    {304, "ServiceMissingResponse", "SERVICE_MISSING_RESPONSE"},
    {400, "BadRequest", "BAD_REQUEST"},
    {401, "InvalidUuid", "INVALID_UUID"},
    {402, "InvalidRequest", "INVALID_REQUEST"},
    {404, "NotFound", "NOT_FOUND"},
    {500, "InternalError", "INTERNAL_ERROR"},
    {501, "NotImplemented", "NOT_IMPLEMENTED"},
    {502, "GeneratorError", "GENERATOR_ERROR"},
};
}  // namespace

// Returns null for a code outside the table, which callers must test before making a string of it;
// RequestErrorDebug falls back to the number. Found names are literals and stay valid for the
// whole process.
const char* ErrorCodeName(std::int32_t code) {
    for (const auto& c : kCodes)
        if (c.code == code) return c.printed;
    return nullptr;
}
// Same lookup and same null result, but with the upper-case spelling: 302 gives
// "SERVICE_VERSION_MISMATCH" here and "ServiceVersionMismatch" from ErrorCodeName.
const char* ErrorCodeWireName(std::int32_t code) {
    for (const auto& c : kCodes)
        if (c.code == code) return c.wire;
    return nullptr;
}

}  // namespace media
