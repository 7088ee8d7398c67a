/*
 * Pins the wire format of the analytics messages by comparing real serializations with literal
 * bytes and by asking the generated descriptor for field numbers. Each wire case builds one
 * message through Bytes, and Hex turns the result into readable text for the comparison. The other
 * tests look mainly at the Event envelope: the numbers of chosen members, their place in a oneof,
 * and what parsing does with a second member or an unknown field. A renumbered field shows up here
 * as changed bytes or a changed number, even though the code still compiles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "analyticsEvent.pb.h"

// The bytes and field numbers the host and the collector rely on.
namespace {

namespace ka = kx::analytics;

std::string Hex(const std::string& bytes) {
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that bytes of 0x80 and above still give table indexes from
    // 0 to 15; a signed char could shift to a negative index.
    for (const unsigned char c : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The message is built only when the loop calls serialize, and the name is printed when the bytes
// differ.
struct WireCase {
    const char* name;
    std::function<std::string()> serialize;
    const char* hex;
};

// M cannot be deduced from a lambda because the parameter is a std::function, so callers name it
// and the lambda's auto& becomes M&.
template <typename M>
std::string Bytes(const std::function<void(M&)>& fill) {
    M message;
    fill(message);
    return message.SerializeAsString();
}

TEST(AnalyticsSchema, MembersOnTheWire) {
    using namespace ka;
    // A tag is the field number times 8 plus the wire type: 0x10 is field 2 as a varint, 0x3a is
    // field 7 with a length. The envelope case needs two tag bytes: c2 04 is 0x42 + 4 * 128 = 578
    // = 72 * 8 + 2, so field 72. The count of -2 takes ten bytes because it is sign-extended to 64
    // bits and sent seven bits at a time.
    const WireCase cases[] = {
        {"first audience window: the default screen type is absent",
         [] { return Bytes<ui::WindowedOutputCreated>([](auto& m) { m.set_num_active_windowed_outputs(1); }); },
         "10 01"},
        {"third window on a stage screen",
         [] {
             return Bytes<ui::WindowedOutputCreated>([](auto& m) {
                 m.set_screen_type(ui::WindowedOutputCreated::STAGE);
                 m.set_num_active_windowed_outputs(3);
             });
         },
         "08 01 10 03"},
        {"custom tinted clear-group icon",
         [] {
             return Bytes<ui::ClearGroupsChangeIcon>([](auto& m) {
                 m.set_icon_type(ui::ClearGroupsChangeIcon::CUSTOM);
                 m.set_is_tinted(true);
             });
         },
         "08 02 10 01"},
        {"a negative count takes ten bytes",
         [] { return Bytes<ui::PreviewAreaClearGroupsChanged>([](auto& m) { m.set_count(-2); }); },
         "08 fe ff ff ff ff ff ff ff ff 01"},
        {"video fields start at 7",
         [] { return Bytes<trigger::media::Video>([](auto& m) { m.mutable_visual_media(); }); },
         "3a 00"},
        {"rotation numbers are degrees",
         [] {
             return Bytes<trigger::media::VisualMedia>([](auto& m) {
                 m.set_native_rotation(trigger::media::VisualMedia::_90);
             });
         },
         "20 5a"},
        {"reset and start-up events are empty",
         [] { return Bytes<trackedevents::GenericEvent>([](auto&) {}); }, ""},
        {"edit presentation skips field 2",
         [] { return Bytes<edit::Presentation>([](auto& m) { m.set_uuid("u"); }); }, "1a 01 75"},
        {"a set but empty multitracks part is written",
         [] { return Bytes<import::SongSelect>([](auto& m) { m.mutable_multitracks(); }); },
         "32 00"},
        {"the reset event inside the envelope",
         [] { return Bytes<Event>([](auto& m) { m.mutable_analytic_reset(); }); }, "c2 04 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(c.serialize()), c.hex) << c.name;
    }
}

TEST(AnalyticsSchema, EventMemberNumbers) {
    const auto* descriptor = ka::Event::descriptor();
    // The count covers the whole envelope, so adding or removing a field means changing this
    // number too; the table below samples only twelve members.
    EXPECT_EQ(descriptor->field_count(), 190);
    const std::pair<const char*, int> members[] = {
        {"api_message_received", 1},   {"timeline_cue_trigger", 38}, {"analytic_reset", 72},
        {"print", 73},                 {"aircast_audio_input_configured", 124},
        {"bible_install", 217},        {"bible_startup", 215},      {"ui_networkgroup_leave", 283},
        {"ui_welcome_knowlegdeBase", 284}, {"ui_testPatterns", 281},
        {"ui_windowed_output_created", 289}, {"media_management_not_responding", 146},
    };
    for (const auto& [name, number] : members) {
        const auto* field = descriptor->FindFieldByName(name);
        // Ends the test on a missing name, since the next checks dereference the pointer.
        ASSERT_NE(field, nullptr) << name;
        EXPECT_EQ(field->number(), number) << name;
        EXPECT_NE(field->containing_oneof(), nullptr) << name;
    }
}

TEST(AnalyticsSchema, ParsingKeepsTheLastMemberAndUnknownNumbers) {
    ka::Event first;
    first.mutable_startup_looks()->set_number_presets(3);
    ka::Event second;
    second.mutable_print()->set_document_count(2);
    ka::Event parsed;
    // Joined serializations parse as one merged message, so the later oneof member, print,
    // replaces the earlier one.
    ASSERT_TRUE(parsed.ParseFromString(first.SerializeAsString() + second.SerializeAsString()));
    EXPECT_EQ(parsed.Interaction_case(), ka::Event::kPrint);

    // f8 1f decodes to 0x78 + 31 * 128 = 4088 = 511 * 8, a varint field, and 01 is its value.
    // Parsing clears the message first, so the print member from above is gone, and the unknown
    // bytes are written back unchanged.
    const std::string unknown("\xf8\x1f\x01", 3);  // field 511
    ASSERT_TRUE(parsed.ParseFromString(unknown));
    EXPECT_EQ(parsed.Interaction_case(), ka::Event::INTERACTION_NOT_SET);
    EXPECT_EQ(parsed.SerializeAsString(), unknown);

    ka::trackedevents::StartCaptureDisk capture;
    capture.set_codec(static_cast<ka::trackedevents::Codec>(16));
    ka::trackedevents::StartCaptureDisk again;
    ASSERT_TRUE(again.ParseFromString(capture.SerializeAsString()));
    EXPECT_EQ(static_cast<int>(again.codec()), 16);

    ka::mediamanagement::InstallationComplete state;
    state.mutable_success();
    // Both outcomes share one oneof, so setting failure clears success.
    state.mutable_failure()->set_error("e");
    EXPECT_FALSE(state.has_success());
    EXPECT_EQ(state.state_case(), ka::mediamanagement::InstallationComplete::kFailure);
}

}  // namespace
