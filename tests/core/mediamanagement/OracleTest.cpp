// The hand-written reader and writer of the media messages against protoc's classes built from
// the same layouts: what protoc writes, ours reads and writes back byte for byte (and ours is
// what protoc reads back); bytes both must refuse are refused by both, ours with its exact text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/mediamanagement/MediaMessages.h"
#include "mediaoracle.pb.h"

namespace media {
namespace {

namespace pb = zelmediaoracle;

// How one message kind goes through our codec: decode, then encode again.
using OurRoundTrip = std::function<std::string(std::string_view)>;
// Both functions are captured by value, so the returned callable can be kept for as long as
// needed. A failure thrown by the decoder passes straight through to the caller, and the encoder
// is then not run.
template <typename Decode, typename Encode>
OurRoundTrip Through(Decode decode, Encode encode) {
    return [decode, encode](std::string_view bytes) { return encode(decode(bytes)); };
}
// These callables live at namespace scope because each Case keeps only a pointer to one of them. A
// temporary in their place would leave that pointer dangling once Cases() returns.
const OurRoundTrip kRequest = Through(DecodeRequestEnvelope, EncodeRequestEnvelope);
const OurRoundTrip kReply = Through(DecodeReplyEnvelope, EncodeReply);
const OurRoundTrip kNotification = Through(DecodeMediaNotification, EncodeNotification);
const OurRoundTrip kCreation = Through(DecodeCreationOption, EncodeCreationOption);
const OurRoundTrip kStartParams =
    Through(DecodeApplicationStartParams, EncodeApplicationStartParams);
const OurRoundTrip kClient = Through(DecodeClientMessage, EncodeClientMessage);
const OurRoundTrip kServer = Through(DecodeServerMessage, EncodeServerMessage);
const OurRoundTrip kTransformation = Through(DecodeTransformation, EncodeTransformation);

// Builds the richest transformation the tests use. The order of the variables matters: the value
// test reads them by index (0 int, 1 float, 2 color, 3 direction, 4 double), so a new one belongs
// at the end of the first effect.
pb::Transformation FullTransformation() {
    pb::Transformation t;
    auto* e = t.add_effects();
    e->mutable_uuid()->set_string("0f0e0d0c-0b0a-4908-8706-050403020100");
    e->set_enabled(true);
    e->set_name("Blur");
    e->set_render_id("blur.v2");
    e->set_behavior_description("soft");
    e->set_category("Stylize");
    auto* i = e->add_variables();
    i->set_name("radius");
    i->set_description("pixels");
    // The second mutable_int_() returns the same submessage as the first, so value and max end up
    // in one variable.
    i->mutable_int_()->set_value(-3);
    i->mutable_int_()->set_max(100);
    e->add_variables()->mutable_float_()->set_value(0.25f);
    auto* c = e->add_variables()->mutable_color();
    c->mutable_color()->set_red(1.0f);
    c->mutable_color()->set_alpha(0.5f);
    // Calling the mutable accessor alone makes the submessage present with no fields in it. The
    // codec must keep that apart from an absent default color, or the bytes differ.
    c->mutable_default_color();
    auto* d = e->add_variables()->mutable_direction();
    d->set_direction(
        kx::data::Effect::EffectVariable::EffectDirection::EFFECT_DIRECTION_BOTTOM_RIGHT);
    // 511 has bits 0 to 8 set, which includes 256, the number the value test expects for the
    // direction set just above.
    d->set_available_directions(511);
    // -1e300 is far outside the range of a float, so a codec that narrowed this double on the way
    // would not give it back.
    e->add_variables()->mutable_double_()->set_min(-1e300);
    e->add_variables();  // a variable without value
    t.add_effects();     // an effect with nothing set
    t.set_position(1.5f);
    t.set_rotation(-90);
    t.set_width(1920);
    t.set_height(1080);
    // The four insets differ from one another, so a mix-up between two sides cannot hide behind
    // equal numbers. The value test reads the bottom one back as 0.4.
    t.set_insets_top(0.1f);
    t.set_insets_left(0.2f);
    t.set_insets_right(0.3f);
    t.set_insets_bottom(0.4f);
    t.set_flip_horizontally(true);
    t.set_flip_vertically(true);
    t.set_alpha_type(2);
    t.set_use_default_native_rotation(true);
    return t;
}

// Maps a number to one state: 0 success, 1 error, 2 progress, 3 deleted, anything else none.
// Callers loop from 0 to 4 to get each of these once, and the value test relies on 0 being
// success.
pb::MediaReference Reference(int state) {
    pb::MediaReference r;
    r.set_uuid("00112233-4455-4677-8899-aabbccddeeff");
    switch (state) {
        case 0: {
            auto* info = r.mutable_success()->mutable_media_info();
            // The accented letter takes more than one byte in UTF-8, so the length prefix must
            // count bytes and not characters.
            info->set_url("file:///clips/é.mov");
            info->set_width(3840);
            info->set_height(2160);
            info->set_fps(59.94f);
            info->set_duration(12.5f);
            info->set_num_audio_channels(6);
            info->set_codec("hevc");
            info->set_artist("A");
            info->set_title("T");
            info->set_rotation(-180);
            info->set_content_type(3);
            info->set_has_alpha_channel(true);
            info->set_supports_hw_decode(true);
            r.mutable_success()->mutable_thumbnail_info()->set_url("file:///t.png");
            break;
        }
        case 1:
            // Zero is the field's default value, so this checks that ours writes or omits it just
            // as protoc does. The error state itself is chosen by mutable_error(), not by the
            // code.
            r.mutable_error()->set_code(0);
            r.mutable_error()->set_description("cannot read");
            break;
        case 2:
            // Touching the accessor is enough to select this state; the message inside stays empty
            // and must still be written.
            r.mutable_progress();
            break;
        case 3:
            r.mutable_deleted();
            break;
        default:
            break;  // no state
    }
    return r;
}

struct Case {
    const char* name;
    std::string bytes;  // protoc's encoding
    // Not owned: points at one of the namespace-scope round trips above.
    const OurRoundTrip* ours;
    // protoc reads our bytes back into this kind and writes the same bytes again.
    std::function<bool(const std::string&)> protocReads;
};

// Msg appears only in the body, so callers must name it explicitly. Comparing the bytes after
// parsing is stricter than parsing alone: protoc also accepts fields out of order, for example,
// but would write them back in its own order.
template <typename Msg>
std::function<bool(const std::string&)> Reads() {
    return [](const std::string& bytes) {
        Msg m;
        return m.ParseFromString(bytes) && m.SerializeAsString() == bytes;
    };
}

// Each case pairs protoc's bytes with the codec and the protoc class of the same message kind. The
// three must match, since nothing but the test run checks that they do.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    // The parameter is a std::function with a concrete message type, which lets the callers pass
    // short lambdas taking auto&. The message is encoded at once, so nothing of it outlives the
    // call.
    auto request = [&](const char* name, std::function<void(pb::RequestEnvelope&)> fill) {
        pb::RequestEnvelope m;
        fill(m);
        cases.push_back({name, m.SerializeAsString(), &kRequest, Reads<pb::RequestEnvelope>()});
    };
    // With no field set protoc writes zero bytes, so the decoder must take empty input as a valid
    // envelope without a request.
    request("empty request envelope", [](auto&) {});
    request("change show directory",
            [](auto& m) { m.mutable_change_show_directory()->set_path("/shows/ü"); });
    request("get reference", [](auto& m) { m.mutable_get_media_reference()->set_uuid("x"); });
    request("add", [](auto& m) {
        m.mutable_add()->set_uuid("u");
        m.mutable_add()->set_url("file:///a.mov");
    });
    request("duplicate", [](auto& m) {
        m.mutable_duplicate()->set_source_uuid("s");
        m.mutable_duplicate()->set_dest_uuid("d");
    });
    request("apply with every effect value", [](auto& m) {
        m.mutable_apply()->set_uuid("u");
        *m.mutable_apply()->mutable_transformation() = FullTransformation();
    });
    request("apply without transformation", [](auto& m) { m.mutable_apply(); });
    request("remove", [](auto& m) {
        m.mutable_remove()->add_uuid("a");
        // An empty string in a repeated field is still an element and has to be written. Dropping
        // it as a default value would shrink the list from two entries to one.
        m.mutable_remove()->add_uuid("");
        m.mutable_remove()->set_purge_asset(true);
    });
    request("trigger with no uuid", [](auto& m) { m.mutable_trigger(); });
    request("ping with a negative id", [](auto& m) { m.mutable_ping()->set_id(-7); });

    auto reply = [&](const char* name, std::function<void(pb::ReplyEnvelope&)> fill) {
        pb::ReplyEnvelope m;
        fill(m);
        cases.push_back({name, m.SerializeAsString(), &kReply, Reads<pb::ReplyEnvelope>()});
    };
    reply("reply with a full reference", [](auto& m) {
        *m.mutable_response()->mutable_get_media_reference()->mutable_media_reference() =
            Reference(0);
    });
    reply("reply without reference",
          [](auto& m) { m.mutable_response()->mutable_get_media_reference(); });
    reply("each empty acknowledgement", [](auto& m) { m.mutable_response()->mutable_trigger(); });
    // 2147483647 is the largest value a signed 32-bit integer holds.
    reply("pong", [](auto& m) { m.mutable_response()->mutable_pong()->set_id(2147483647); });
    reply("error", [](auto& m) {
        m.mutable_error()->set_code(404);
        m.mutable_error()->set_description("x");
    });

    auto note = [&](const char* name, std::function<void(pb::MediaNotification&)> fill) {
        pb::MediaNotification m;
        fill(m);
        cases.push_back(
            {name, m.SerializeAsString(), &kNotification, Reads<pb::MediaNotification>()});
    };
    // State 4 falls into the default branch of Reference(), which gives a reference with a uuid
    // and no state.
    for (int state = 0; state < 5; ++state) {
        note("notification of a reference",
             [state](auto& m) { *m.mutable_media_reference() = Reference(state); });
    }
    note("unsubscribe complete", [](auto& m) { m.mutable_unsubscribe_complete(); });
    note("connected", [](auto& m) { m.mutable_connected()->mutable_version()->set_major(1); });
    note("disconnected", [](auto& m) { m.mutable_disconnected(); });
    // The rotation sits inside four nested messages, and every enclosing length depends on the
    // size of what it holds, so a wrong inner size spoils all the outer prefixes.
    note("unresponsive", [](auto& m) {
        m.mutable_unresponsive()
            ->mutable_request()
            ->mutable_apply()
            ->mutable_transformation()
            ->set_rotation(90);
        m.mutable_unresponsive()->set_seconds(35);
    });

    pb::CreationOption creation;
    creation.set_show_directory("/s");
    creation.mutable_product_info();
    // The socket and the timeout are set explicitly to their default values. Ours has to agree
    // with protoc on whether such fields appear in the bytes.
    creation.set_socket("");
    creation.set_timeout(0);
    cases.push_back({"creation option with present empty values", creation.SerializeAsString(),
                     &kCreation, Reads<pb::CreationOption>()});
    pb::ApplicationStartParams params;
    params.mutable_application();
    *params.mutable_media() = creation;
    // Changes only the copy inside the start parameters; the creation case above was already
    // encoded and does not see it.
    params.mutable_media()->mutable_product_info()->set_build_date(-1);
    cases.push_back({"start parameters", params.SerializeAsString(), &kStartParams,
                     Reads<pb::ApplicationStartParams>()});

    pb::ClientMessage start;
    start.mutable_request_envelope()->mutable_header()->set_id(
        "00112233-4455-4677-8899-aabbccddeeff");
    auto* info = start.mutable_request_envelope()->mutable_start()->mutable_product_info();
    info->set_product_name("P");
    info->set_major_version("7");
    info->set_minor_version("1");
    info->set_patch_version("2");
    info->set_build_number("b");
    // This value does not fit in 32 bits, so it shows that the build date is carried at 64-bit
    // width.
    info->set_build_date(1700000000000);
    start.mutable_request_envelope()->mutable_start()->set_show_directory("/s");
    cases.push_back(
        {"start request", start.SerializeAsString(), &kClient, Reads<pb::ClientMessage>()});
    // No header is set here, and the codec must not add an empty one when it writes the request
    // back.
    pb::ClientMessage apply;
    *apply.mutable_request_envelope()->mutable_apply()->mutable_transformation() =
        FullTransformation();
    cases.push_back({"apply request without header", apply.SerializeAsString(), &kClient,
                     Reads<pb::ClientMessage>()});

    pb::ServerMessage answer;
    answer.mutable_response_envelope()->mutable_header()->set_id("ID");
    auto* list = answer.mutable_response_envelope()->mutable_response()->mutable_start();
    // All five states go into one list, so the decoder must also find the boundary between
    // neighbouring references, including the one that ends without a state.
    for (int state = 0; state < 5; ++state)
        *list->add_media_references() = Reference(state);
    cases.push_back({"start answer with every state", answer.SerializeAsString(), &kServer,
                     Reads<pb::ServerMessage>()});
    pb::ServerMessage failure;
    failure.mutable_response_envelope()->mutable_error()->set_code(-1);
    cases.push_back({"error answer without header", failure.SerializeAsString(), &kServer,
                     Reads<pb::ServerMessage>()});
    pb::ServerMessage pushed;
    // The reference has neither uuid nor state, yet it is present: the notification must keep it
    // as a field of length zero.
    pushed.mutable_notification()->mutable_media_reference();
    cases.push_back({"notification with an empty reference", pushed.SerializeAsString(), &kServer,
                     Reads<pb::ServerMessage>()});

    cases.push_back({"transformation", FullTransformation().SerializeAsString(), &kTransformation,
                     Reads<pb::Transformation>()});
    return cases;
}

TEST(MediaCodecOracle, WhatProtocWritesRoundTripsByteForByte) {
    for (const auto& c : Cases()) {
        std::string ours;
        // Catching the failure inside the loop lets the remaining cases run. The continue after it
        // is needed because `ours` is still empty and comparing it would only add a misleading
        // second failure.
        try {
            ours = (*c.ours)(c.bytes);
        } catch (const wire::DecodeFailure& f) {
            ADD_FAILURE() << c.name << ": " << f.Text();
            continue;
        }
        EXPECT_EQ(ours, c.bytes) << c.name;
        EXPECT_TRUE(c.protocReads(ours)) << c.name;
    }
}

// A round trip cannot notice two fields of the same type swapped in both the reader and the
// writer, because the bytes come out right again. Reading the decoded values by name closes that
// gap.
TEST(MediaCodecOracle, DecodedValuesMeanWhatProtocMeant) {
    const auto bytes = Reference(0).SerializeAsString();
    const MediaReference r = DecodeMediaReference(bytes);
    // std::get throws if the state is not the success alternative, and value() throws if the media
    // info is absent, so a wrong decode ends the test here.
    const auto& info = std::get<MediaReferenceInfo>(*r.state).media_info.value();
    EXPECT_EQ(info.width, 3840u);
    EXPECT_EQ(info.height, 2160u);
    EXPECT_FLOAT_EQ(info.fps, 59.94f);
    EXPECT_FLOAT_EQ(info.duration, 12.5f);
    EXPECT_EQ(info.rotation, -180);
    EXPECT_EQ(info.url, "file:///clips/é.mov");

    // The encoded string is a temporary that is gone after this statement, so the checks below
    // rely on the decoded transformation owning its strings.
    const Transformation t = DecodeTransformation(FullTransformation().SerializeAsString());
    // An assertion that stops the test, because the lines below index into the list. The second
    // effect has nothing set but still counts.
    ASSERT_EQ(t.effects.size(), 2u);
    EXPECT_EQ(t.effects[0].uuid->string, "0f0e0d0c-0b0a-4908-8706-050403020100");
    EXPECT_EQ(std::get<EffectInt>(t.effects[0].variables[0].type).value, -3);
    EXPECT_EQ(std::get<EffectDirection>(t.effects[0].variables[3].type).direction, 256);
    EXPECT_EQ(std::get<EffectDouble>(t.effects[0].variables[4].type).min, -1e300);
    EXPECT_EQ(t.rotation, -90);
    EXPECT_FLOAT_EQ(t.insets_bottom, 0.4f);
    EXPECT_EQ(t.alpha_type, 2);

    // Our Effect and the document schema's are the same bytes.
    kx::data::Effect doc = FullTransformation().effects(0);
    EXPECT_EQ(EncodeEffect(t.effects[0]), doc.SerializeAsString());
}

TEST(MediaCodecOracle, BytesBothRefuseAndTheTextsOfOurs) {
    struct Refusal {
        const char* name;
        std::string bytes;
        bool protocRefuses;  // protoc keeps a field of the wrong wire type as unknown
        const char* text;
    };
    // Builds the string byte by byte, so that zero bytes are kept and values above 127, such as
    // 0xFF, can be written as plain ints.
    auto b = [](std::initializer_list<int> v) {
        std::string s;
        for (int x : v)
            s += static_cast<char>(x);
        return s;
    };
    // A tag byte is the field number times 8 plus the wire type: 0x0A is field 1 with a length,
    // 0x0E is field 1 with type 6, 0x42 is field 8 with a length, 0x4C is field 9 with an end
    // group. Two cases look alike but differ: in "length past the end" the outer length 5 exceeds
    // the 2 bytes left, while in "field running past its message" the outer length 2 covers only
    // 0x0A 0x01, so the path's one byte exists but lies outside its message.
    const std::vector<Refusal> cases = {
        {"path not UTF-8", b({0x0A, 0x03, 0x0A, 0x01, 0xFF}), true,
         "failed to decode Protobuf message: ChangeShowDirectory.path: RequestEnvelope.request: "
         "invalid string value: data is not UTF-8 encoded"},
        {"tag 0", b({0x00}), true, "failed to decode Protobuf message: invalid tag value: 0"},
        {"wire type 6", b({0x0E}), true,
         "failed to decode Protobuf message: invalid wire type value: 6"},
        {"length past the end", b({0x0A, 0x05, 0x0A, 0x01}), true,
         "failed to decode Protobuf message: RequestEnvelope.request: buffer underflow"},
        {"truncated varint", b({0x42, 0x01, 0x08}), true,
         "failed to decode Protobuf message: Ping.id: RequestEnvelope.request: invalid varint"},
        {"stray end group", b({0x4C}), true,
         "failed to decode Protobuf message: unexpected end group tag"},
        {"field running past its message", b({0x0A, 0x02, 0x0A, 0x01, 'a'}), true,
         "failed to decode Protobuf message: RequestEnvelope.request: delimited length exceeded"},
        {"member with the wrong wire type", b({0x08, 0x01}), false,
         "failed to decode Protobuf message: RequestEnvelope.request: invalid wire type: Varint "
         "(expected LengthDelimited)"},
    };
    for (const auto& c : cases) {
        pb::RequestEnvelope m;
        // Parsing returns true on success, hence the negation. The wrong wire type is the one case
        // where protoc succeeds and only ours refuses.
        EXPECT_EQ(!m.ParseFromString(c.bytes), c.protocRefuses) << c.name;
        try {
            DecodeRequestEnvelope(c.bytes);
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const wire::DecodeFailure& f) {
            // The whole text is compared, including the chain of field names, so renaming a field
            // or rewording an error in the codec shows up here.
            EXPECT_EQ(f.Text(), c.text) << c.name;
        }
    }
    // A field neither knows is skipped by ours and kept aside by protoc; the known ones agree.
    const std::string withUnknown = b({0x42, 0x05, 0x08, 0x05, 0xA0, 0x01, 0x01});
    // The bytes read as field 8 with length 5, holding 0x08 0x05 (id 5) and then 0xA0 0x01 0x01.
    // The tag 0xA0 0x01 is the varint 160, which is field 20 with wire type 0, and its value is 1.
    // Both sides must step over it and still report id 5.
    pb::RequestEnvelope m;
    ASSERT_TRUE(m.ParseFromString(withUnknown));
    EXPECT_EQ(std::get<Ping>(*DecodeRequestEnvelope(withUnknown).request).id, m.ping().id());
}

}  // namespace
}  // namespace media
