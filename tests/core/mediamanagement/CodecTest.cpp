/*
 * Pins the protobuf bytes, decoding rules, error texts and log lines of the media core as literal
 * values. Encoder tests compare hex dumps with hand-written byte strings, so an error shared by an
 * encoder and its decoder still shows; round trips then cover nested data and optional fields.
 * Malformed input must surface as wire::DecodeFailure with an exact text. The last tests check
 * UUID parsing, ServiceError texts and log formatting. The tests share no mutable state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/mediamanagement/MediaCore.h"
#include "core/mediamanagement/MediaMessages.h"

namespace media {
namespace {

// Takes ints because values such as 0x94 would be a narrowing error in a list of char. Building
// the string byte by byte also keeps embedded zeros, which a string literal converted to
// std::string would cut off.
std::string Bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(static_cast<char>(b));
    return out;
}

// Iterates as unsigned char so that both nibbles index kHex within 0 to 15; a negative char would
// shift to a negative index. The byte 0x94 gives "94", and a space goes before each byte but the
// first.
std::string Hex(const std::string& s) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Selects the variant alternative by index, which for the members encoded below equals the field
// number: index 3 gives the tag 0x1A (3 << 3 | 2) and index 8 gives 0x42. Other indexes leave the
// response as constructed.
MediaResponse ResponseMember(std::size_t index) {
    MediaResponse r;
    switch (index) {
    case 3: r.response.emplace<3>(); break;
    case 8: r.response.emplace<8>(Pong{5}); break;
    default: break;
    }
    return r;
}

// One row of the encoding table. The encoder call sits in the row itself, so all encoders run
// while the table is built, before the first comparison.
struct EncodeCase {
    const char* name;
    std::string encoded;
    std::string expected;
};

// Checks which empty values still reach the wire. A chosen member or a set optional is written
// even when empty, as tag plus length 0, while plain fields at their default are left out.
TEST(MediaCodec, EncodingsMatchTheWireBytesHostsAndHelpersExpect) {
    ReplyEnvelope add{ResponseMember(3)};
    ReplyEnvelope pong{ResponseMember(8)};
    // 404 needs a two-byte varint, 94 03: 0x14 + 3 * 128 = 404. The inner message is therefore 3
    // bytes of code plus 3 bytes for "x", the length 06.
    ReplyEnvelope error{RequestError{404, "x"}};
    ReplyEnvelope none{MediaResponse{}};
    // Choosing the member without filling it must still tell the reader which response this is, so
    // 12 00 is expected inside the reply.
    MediaResponse getNone;
    getNone.response.emplace<2>();

    MediaNotification connected{Connected{Version{1, 0, 0}}};
    MediaNotification disconnected{Disconnected{}};
    MediaNotification unsubscribed{UnsubscribeComplete{}};
    // The original request travels whole in field 1 (0A 04, then the ping's 42 02 08 05), and the
    // second 5 follows as field 2 (10 05).
    MediaNotification unresponsive{Unresponsive{RequestEnvelope{Request{Ping{5}}}, 5}};

    // Socket and timeout are optionals: a set empty string must be written as 1A 00 and a set zero
    // as 20 00, or the reader could not tell them from absent ones.
    CreationOption emptySocket;
    emptySocket.socket = "";
    CreationOption zeroTimeout;
    zeroTimeout.timeout = 0u;

    // The helper's request numbers its members differently from the host's: a ping is field 9 here
    // (4A) but field 8 in a RequestEnvelope (42). The outer length 09 is 5 bytes of header plus 4
    // of request.
    ClientMessage ping;
    ping.request_envelope.emplace();
    ping.request_envelope->header = Header{"x"};
    ping.request_envelope->request = HelperRequest{Ping{7}};

    // Encodes to nothing on its own, yet as a member of ApplyTransformation it appears as 12 00,
    // because a message member's presence is written apart from its content.
    Transformation defaults;
    Effect emptyUuidEffect;
    emptyUuidEffect.uuid = Uuid{};
    EffectVariable colorVar;
    colorVar.type = EffectColor{Color{}, std::nullopt};

    // A negative int32 is sign-extended to 64 bits before it is written, so ping -1 takes ten
    // varint bytes; with its tag that makes the length 0B.
    const std::vector<EncodeCase> cases = {
        {"add reply", EncodeReply(add), Bytes({0x0A, 0x02, 0x1A, 0x00})},
        {"pong reply", EncodeReply(pong), Bytes({0x0A, 0x04, 0x42, 0x02, 0x08, 0x05})},
        {"error reply", EncodeReply(error), Bytes({0x12, 0x06, 0x08, 0x94, 0x03, 0x12, 0x01, 0x78})},
        {"reply with an empty response", EncodeReply(none), Bytes({0x0A, 0x00})},
        {"reply without member", EncodeReply(ReplyEnvelope{}), ""},
        {"get without reference", EncodeReply(ReplyEnvelope{getNone}), Bytes({0x0A, 0x02, 0x12, 0x00})},
        {"connected 1.0.0", EncodeNotification(connected), Bytes({0x1A, 0x04, 0x0A, 0x02, 0x08, 0x01})},
        {"disconnected", EncodeNotification(disconnected), Bytes({0x22, 0x00})},
        {"unsubscribe complete", EncodeNotification(unsubscribed), Bytes({0x12, 0x00})},
        {"unresponsive ping 5 at 5 s", EncodeNotification(unresponsive),
         Bytes({0x2A, 0x08, 0x0A, 0x04, 0x42, 0x02, 0x08, 0x05, 0x10, 0x05})},
        {"trigger with one empty uuid",
         EncodeRequestEnvelope({Request{TriggerMediaReference{{""}}}}), Bytes({0x3A, 0x02, 0x0A, 0x00})},
        {"ping 0", EncodeRequestEnvelope({Request{Ping{0}}}), Bytes({0x42, 0x00})},
        {"remove nothing, purge", EncodeRequestEnvelope({Request{RemoveMediaReferences{{}, true}}}),
         Bytes({0x32, 0x02, 0x10, 0x01})},
        {"apply default transformation",
         EncodeRequestEnvelope({Request{ApplyTransformation{"", defaults}}}), Bytes({0x2A, 0x02, 0x12, 0x00})},
        {"envelope without member", EncodeRequestEnvelope({}), ""},
        {"negative ping id", EncodeRequestEnvelope({Request{Ping{-1}}}),
         Bytes({0x42, 0x0B, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {"creation option, empty socket", EncodeCreationOption(emptySocket), Bytes({0x1A, 0x00})},
        {"creation option, timeout 0", EncodeCreationOption(zeroTimeout), Bytes({0x20, 0x00})},
        {"client ping 7 with id x", EncodeClientMessage(ping),
         Bytes({0x0A, 0x09, 0x0A, 0x03, 0x0A, 0x01, 0x78, 0x4A, 0x02, 0x08, 0x07})},
        {"color", EncodeEffect(Effect{}) + [] {
             EffectVariable v;
             // Green and blue are zero and so left out: only field 1 (0D) and field 4 (25) remain,
             // each followed by 1.0f in little-endian order, 00 00 80 3F.
             v.type = EffectColor{Color{1.0f, 0, 0, 1.0f}, std::nullopt};
             Effect e;
             e.variables.push_back(v);
             // Six is right only while the three nested lengths (14, 12 and 10) each fit one byte;
             // a larger color would need a different offset.
             return EncodeEffect(e).substr(6);  // 3A len 2A len 0A len: the Color's own bytes
         }(),
         Bytes({0x0D, 0x00, 0x00, 0x80, 0x3F, 0x25, 0x00, 0x00, 0x80, 0x3F})},
        {"effect with empty uuid", EncodeEffect(emptyUuidEffect), Bytes({0x0A, 0x00})},
        {"transformation defaults", EncodeTransformation(defaults), ""},
        {"progress reference", EncodeMediaReference({"", State{Progress{}}}), Bytes({0x22, 0x00})},
    };
    // Comparing the hex forms makes a mismatch print as readable bytes instead of raw control
    // characters.
    for (const auto& c : cases) EXPECT_EQ(Hex(c.encoded), Hex(c.expected)) << c.name;
}

// Signed and unsigned 32-bit fields must take different paths: sign extension for the one, plain
// widening for the other.
TEST(MediaCodec, NumbersKeepTheirWidthAndSign) {
    EffectVariable intVar;
    // Only the third value is nonzero. The zeros are omitted, so after the two tag and length
    // pairs cut by substr(4) the output starts directly with field 3.
    intVar.type = EffectInt{0, 0, -1, 0};
    Effect withInt;
    withInt.variables.push_back(intVar);
    const std::string intBytes = EncodeEffect(withInt);
    // 3A len, 1A len (Int member), 18 + ten bytes for min -1.
    EXPECT_EQ(Hex(intBytes.substr(4)), Hex(Bytes({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})));

    EffectVariable dirVar;
    // 2^31 has the sign bit of a 32-bit int set. As an unsigned value it takes five bytes, the
    // last being 08 (8 << 28); passing through a signed int would give ten.
    dirVar.type = EffectDirection{0, 0, 2147483648u};
    Effect withDir;
    withDir.variables.push_back(dirVar);
    EXPECT_EQ(Hex(EncodeEffect(withDir).substr(4)), Hex(Bytes({0x18, 0x80, 0x80, 0x80, 0x80, 0x08})));

    Transformation t;
    t.rotation = -90;
    // Negative zero compares equal to zero, so it counts as the default even though its bits
    // differ.
    t.position = -0.0f;
    EXPECT_EQ(DecodeTransformation(EncodeTransformation(t)).rotation, -90);
    EXPECT_EQ(EncodeTransformation(t).size(), 11u);  // -0.0 left out, rotation 1 + 10 bytes
    // NaN compares unequal to everything, the default included, so it must be written. For the
    // same reason the check uses isnan, as an equality test would fail on a correct result.
    t.position = std::nanf("");
    EXPECT_TRUE(std::isnan(DecodeTransformation(EncodeTransformation(t)).position));
}

// Covers nesting that the byte table leaves out: a state holding media info and a thumbnail, and
// effects inside a transformation.
TEST(MediaCodec, MediaDataRoundTrips) {
    MediaInfo info;
    info.url = "file:///a.mov";
    info.width = 1920;
    info.fps = 29.97f;
    info.rotation = -90;
    info.content_type = 3;
    info.supports_hw_decode = true;
    MediaReference ref{"00112233-4455-6677-8899-aabbccddeeff",
                       State{MediaReferenceInfo{info, ThumbnailInfo{"t.png"}}}};
    const MediaReference back = DecodeMediaReference(EncodeMediaReference(ref));
    // Stops the test here if the state is missing or of another kind, since the lines below
    // dereference it and std::get would throw.
    ASSERT_TRUE(back.state && std::holds_alternative<MediaReferenceInfo>(*back.state));
    const auto& got = std::get<MediaReferenceInfo>(*back.state);
    EXPECT_EQ(got.media_info->url, info.url);
    EXPECT_EQ(got.media_info->rotation, -90);
    EXPECT_FLOAT_EQ(got.media_info->fps, 29.97f);
    EXPECT_TRUE(got.media_info->supports_hw_decode);
    EXPECT_EQ(got.thumbnail_info->url, "t.png");

    EffectVariable dir;
    // 0x1FF is 511, above 127, so the mask needs a two-byte varint (FF 03) and a decoder that kept
    // just one byte would lose bits.
    dir.type = EffectDirection{3, 0, 0x1FF};
    Transformation t;
    Effect e;
    e.name = "blur";
    e.variables = {dir};
    t.effects = {e};
    const auto tb = DecodeTransformation(EncodeTransformation(t));
    ASSERT_EQ(tb.effects.size(), 1u);
    const auto& d = std::get<EffectDirection>(tb.effects[0].variables[0].type);
    EXPECT_EQ(d.direction, 3);
    EXPECT_EQ(d.available_directions, 0x1FFu);
}

// Hand-built input is needed here, because a single encoded message never repeats a member or
// carries two alternatives of one choice.
TEST(MediaCodec, DecodingMergesAsProto3Does) {
    // Field 1 then field 3: the last member wins.
    auto env = DecodeRequestEnvelope(Bytes({0x0A, 0x03, 0x0A, 0x01, 'a', 0x1A, 0x03, 0x0A, 0x01, 'u'}));
    ASSERT_TRUE(env.request);
    EXPECT_EQ(std::get<AddMediaReference>(*env.request).uuid, "u");
    // Two paths: the second replaces the first.
    env = DecodeRequestEnvelope(Bytes({0x0A, 0x03, 0x0A, 0x01, 'a', 0x0A, 0x03, 0x0A, 0x01, 'b'}));
    EXPECT_EQ(std::get<ChangeShowDirectory>(*env.request).path, "b");
    // Two removals: one list holding both.
    env = DecodeRequestEnvelope(Bytes({0x32, 0x03, 0x0A, 0x01, 'a', 0x32, 0x03, 0x0A, 0x01, 'b'}));
    // Repeated occurrences of the same member merge into the one already read, so lists grow. A
    // decoder that started the member afresh would hold only "b"; the path case above could not
    // show that difference.
    EXPECT_EQ(std::get<RemoveMediaReferences>(*env.request).uuid, (std::vector<std::string>{"a", "b"}));
    // purge_asset 2 is true; a 64-bit ping id keeps its low 32 bits.
    env = DecodeRequestEnvelope(Bytes({0x32, 0x02, 0x10, 0x02}));
    EXPECT_TRUE(std::get<RemoveMediaReferences>(*env.request).purge_asset);
    // The id bytes 87 80 80 80 10 mean 7 + (0x10 << 28), that is 2^32 + 7, which truncates to 7.
    env = DecodeRequestEnvelope(Bytes({0x42, 0x06, 0x08, 0x87, 0x80, 0x80, 0x80, 0x10}));
    EXPECT_EQ(std::get<Ping>(*env.request).id, 7);
    // Nothing, and unknown fields, give an envelope without request.
    EXPECT_FALSE(DecodeRequestEnvelope("").request);
    // Fields 9 (4A 00) and 10 (50 01) are not known to this envelope; each is skipped by its wire
    // type, one as an empty length-delimited field and one as a varint.
    EXPECT_FALSE(DecodeRequestEnvelope(Bytes({0x4A, 0x00, 0x50, 0x01})).request);
    // An Int member read after a Float member replaces it.
    const Transformation t = DecodeTransformation(
        Bytes({0x0A, 0x08, 0x3A, 0x06, 0x22, 0x00, 0x1A, 0x02, 0x08, 0x05}));
    // The variable holds 22 00, an empty Float member in field 4, then 1A 02 08 05, an Int member
    // with value 5. at() turns a missing element into an exception and so a test failure.
    EXPECT_EQ(std::get<EffectInt>(t.effects.at(0).variables.at(0).type).value, 5);
}

struct FailureCase {
    const char* name;
    std::string bytes;
    const char* text;
};

// Opens field 9 as a group depth times (4B), then closes it as often (4C): Groups(2) is 4B 4B 4C
// 4C. The field is unknown to RequestEnvelope, so the nesting exercises the skipping code. depth
// must not be negative.
std::string Groups(int depth) {
    std::string s(depth, static_cast<char>(0x4B));
    s.append(depth, static_cast<char>(0x4C));
    return s;
}

// The expected texts list the path from the innermost field outwards. Errors in a key or an
// unknown field carry no path, since no named field was being read.
TEST(MediaCodec, DecodeFailuresCarryTheirPathAndText) {
    // Neighbouring cases differ in small ways. A length of 5 with 2 bytes left is an underflow,
    // but a string whose byte exists beyond its parent's end exceeds the delimited length. In the
    // long varint the tenth value byte is 02, although only its lowest bit still fits into 64
    // bits. The oversized key is 0x10 << 28, or 4294967296.
    const std::vector<FailureCase> cases = {
        {"path not UTF-8", Bytes({0x0A, 0x03, 0x0A, 0x01, 0xFF}),
         "failed to decode Protobuf message: ChangeShowDirectory.path: RequestEnvelope.request: "
         "invalid string value: data is not UTF-8 encoded"},
        {"trigger uuid not UTF-8", Bytes({0x3A, 0x03, 0x0A, 0x01, 0xC0}),
         "failed to decode Protobuf message: TriggerMediaReference.uuid: RequestEnvelope.request: "
         "invalid string value: data is not UTF-8 encoded"},
        {"tag 0", Bytes({0x00}), "failed to decode Protobuf message: invalid tag value: 0"},
        {"wire type 6", Bytes({0x0E}), "failed to decode Protobuf message: invalid wire type value: 6"},
        {"wrong wire type", Bytes({0x08, 0x01}),
         "failed to decode Protobuf message: RequestEnvelope.request: invalid wire type: Varint "
         "(expected LengthDelimited)"},
        {"length past the end", Bytes({0x0A, 0x05, 0x0A, 0x01}),
         "failed to decode Protobuf message: RequestEnvelope.request: buffer underflow"},
        {"truncated varint", Bytes({0x42, 0x01, 0x08}),
         "failed to decode Protobuf message: Ping.id: RequestEnvelope.request: invalid varint"},
        {"eleven-byte varint", Bytes({0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}),
         "failed to decode Protobuf message: invalid varint"},
        {"key over 32 bits", Bytes({0x80, 0x80, 0x80, 0x80, 0x10}),
         "failed to decode Protobuf message: invalid key value: 4294967296"},
        {"stray end group", Bytes({0x4C}), "failed to decode Protobuf message: unexpected end group tag"},
        {"field running past its message", Bytes({0x0A, 0x02, 0x0A, 0x01, 'a'}),
         "failed to decode Protobuf message: RequestEnvelope.request: delimited length exceeded"},
        {"groups 101 deep", Groups(101), "failed to decode Protobuf message: recursion limit reached"},
    };
    for (const auto& c : cases) {
        try {
            DecodeRequestEnvelope(c.bytes);
            // Without this a decoder that accepts the bad bytes would pass unnoticed, as the
            // comparison sits in the catch block alone.
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const wire::DecodeFailure& f) {
            EXPECT_EQ(f.Text(), c.text) << c.name;
        }
    }
    // Together with the 101-deep case this fixes the limit exactly: 100 nested groups are accepted
    // and one more is refused.
    EXPECT_NO_THROW(DecodeRequestEnvelope(Groups(100)));
    // The same wrong wire type under another message shows that the path names the type being
    // decoded.
    try {
        DecodeServerMessage(Bytes({0x08, 0x01}));
        ADD_FAILURE();
    } catch (const wire::DecodeFailure& f) {
        EXPECT_EQ(f.Text(), "failed to decode Protobuf message: ServerMessage.payload: invalid wire "
                            "type: Varint (expected LengthDelimited)");
    }
}

// The payload is a choice of one, and concatenated messages read as a single message, which is how
// the override below is produced.
TEST(MediaCodec, ServerMessagesDecodeAsTheHelperSendsThem) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(DecodeServerMessage("").payload));
    ServerMessage n;
    n.payload = Notification{MediaReference{"u", State{Deleted{}}}};
    ServerMessage r;
    ResponseEnvelope env;
    env.header = Header{"id"};
    env.result = RequestError{7, "odd"};
    r.payload = env;
    // A response envelope followed by a notification: the notification alone.
    const auto both = DecodeServerMessage(EncodeServerMessage(r) + EncodeServerMessage(n) +
                                          Bytes({0x38, 0x01}));
    // The later payload must have replaced the earlier one, and the trailing unknown field 7 (38
    // 01) must not disturb it.
    ASSERT_TRUE(std::holds_alternative<Notification>(both.payload));
    // Decoding the response alone proves that it encodes properly, so its absence above comes from
    // the override and not from a broken encoding.
    const auto back = DecodeServerMessage(EncodeServerMessage(r));
    const auto& e = std::get<ResponseEnvelope>(back.payload);
    EXPECT_EQ(e.header->id, "id");
    EXPECT_EQ(std::get<RequestError>(e.result).code, 7);
}

TEST(MediaCodec, CreationOptionKeepsPresence) {
    CreationOption c;
    c.show_directory = "/shows";
    // The build date exceeds 2^32, so it survives only if both directions keep 64 bits.
    c.product_info = ProductInformation{"p", "1", "2", "3", "b", 1234567890123};
    c.socket = "";
    c.timeout = 0u;
    const auto back = DecodeCreationOption(EncodeCreationOption(c));
    EXPECT_EQ(back.show_directory, "/shows");
    ASSERT_TRUE(back.product_info);
    EXPECT_EQ(back.product_info->build_date, 1234567890123);
    // Compares with an engaged optional: a decoder that turned the empty socket into an absent one
    // would fail here, where a value_or("") would hide it.
    EXPECT_EQ(back.socket, std::optional<std::string>(""));
    EXPECT_EQ(back.timeout, std::optional<std::uint32_t>(0));
    EXPECT_FALSE(DecodeCreationOption("").socket);
}

// The forms are 32 bare digits, 36 characters with hyphens, 38 with braces and 45 with the
// urn:uuid: prefix.
TEST(MediaUuid, AcceptsExactlyTheFourForms) {
    const auto canonical = ParseMediaUuid("00112233-4455-6677-8899-aabbccddeeff");
    ASSERT_TRUE(canonical);
    // Hex digits may be of either case, but the first rejected string below shows that the prefix
    // must be lower case.
    const char* same[] = {"00112233445566778899AABBCCDDEEFF", "00112233-4455-6677-8899-AABBCCDDEEFF",
                          "{00112233-4455-6677-8899-aabbccddeeff}",
                          "urn:uuid:00112233-4455-6677-8899-aabbccddeeff"};
    for (const char* s : same) EXPECT_EQ(ParseMediaUuid(s), canonical) << s;
    // Several entries have a valid length, so a length check alone cannot reject them: the shifted
    // hyphen and the leading space both make 36 characters, and the one starting with g makes 32.
    const char* bad[] = {"URN:UUID:00112233-4455-6677-8899-aabbccddeeff",
                         "0011223-34455-6677-8899-aabbccddeeff",
                         "0011223344556677889aabbccddeeff",
                         "00112233445566778899aabbccddeeff0",
                         "{00112233-4455-6677-8899-aabbccddeeff",
                         " 00112233-4455-6677-8899-aabbccddeef",
                         "g0112233445566778899aabbccddeeff",
                         ""};
    for (const char* s : bad) EXPECT_FALSE(ParseMediaUuid(s)) << s;
    EXPECT_EQ(UuidText(*canonical), "00112233-4455-6677-8899-aabbccddeeff");

    const std::string a = UuidText(NewRequestId()), b = UuidText(NewRequestId());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 36u);
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1 characters precede it), where
    // a UUID states its version; 4 means random.
    EXPECT_EQ(a[14], '4');
}

// Each error carries two texts that may be worded differently. Several kinds share a code, as the
// 300 rows do, so the code alone does not identify the cause.
TEST(MediaErrors, HostDescriptionsAndLogTextsDiffer) {
    struct Case {
        ServiceError error;
        int code;
        const char* description;
        // Null means that the row leaves the display text unchecked.
        const char* display;
    };
    HelperResponse pong;
    pong.response.emplace<8>(Pong{5});
    // A RequestError keeps its own code and description. Its display names a known code (404
    // becomes NotFound) and prints an unknown one as a number, as with 7.
    const std::vector<Case> cases = {
        {ServiceError::Call("Null pointer object"), 400, "Call error: Null pointer object",
         "KX Call error: Null pointer object"},
        {ServiceError::EmptyEnvelope(), 400, "Empty request envelope", "No request was supplied in the envelope"},
        {ServiceError::DeadActor(), 300, "Dead actor in service", "Dead actor"},
        {ServiceError::UnexpectedResponse("Start", pong), 300,
         "Expected response 'Start', but got: Pong(Pong { id: 5 })",
         "Expected response 'Start', but received: Pong(Pong { id: 5 })"},
        {ServiceError::ProtoMissing("MediaReference", "state"), 300,
         "Received invalid protobuf from MM: Field state is required, but is empty in MediaReference",
         "Media manager request error EmptyRequiredField { strct: \"MediaReference\", field: \"state\" }"},
        {ServiceError::Request({404, "x"}), 404, "x",
         "Media manager request error RequestError { code: NotFound, description: \"x\" }"},
        {ServiceError::Request({7, ""}), 7, "", "Media manager request error RequestError { code: 7, description: \"\" }"},
        {ServiceError::InvalidUuid(), 401, "Invalid UUID: failed to parse a UUID", "Can't parse uuid Error(Other)"},
        {ServiceError::HandshakeVersion({1, 0, 0}, {2, 1, 0}), 302,
         "Version mismatch. Requested: Version { 1.0.0 }; latest available: Version { 2.1.0 }", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code, c.code) << c.description;
        EXPECT_EQ(c.error.description, c.description);
        if (c.display) {
            EXPECT_EQ(c.error.display, c.display);
        }
    }
    EXPECT_EQ(ErrorFromCode(304).description, "SERVICE_MISSING_RESPONSE");
    EXPECT_EQ(ErrorFromCode(303).description, "SERVICE_CANT_SEND_REQUEST");
}

TEST(MediaLogLine, FieldsFollowTheMessageInNameOrder) {
    // The fields are passed as uuid, err and must come out sorted. Q adds the quotes; a plain
    // value is written as given.
    EXPECT_EQ(FormatLogLine("media::client::actor", 173, "Failed to parse uuid due to error.",
                            {{"uuid", Q("abc")}, {"err", "Error(Other)"}}),
              "[core::media::client::actor:173] Failed to parse uuid due to error.  err=Error(Other) uuid=\"abc\"");
    // The two spaces that separate message and fields stay even when there are no fields.
    EXPECT_EQ(FormatLogLine("t", 1, "only", {}), "[core::t:1] only  ");
    EXPECT_EQ(FormatLogLine("log", 0, "", {}), "[core::log] ");
    // When a name repeats, the later value replaces the earlier one.
    EXPECT_EQ(FormatLogLine("t", 2, "m", {{"a", "1"}, {"a", "2"}}), "[core::t:2] m  a=2");
}

}  // namespace
}  // namespace media
