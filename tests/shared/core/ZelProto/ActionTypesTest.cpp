/*
 * Checks the lookup from an action's numeric type to its payload field number, handler role and
 * deprecated-media flag against a table written out by hand. The same table is then held against
 * the Action descriptor, so a wrong number shared by table and lookup still fails. The last two
 * tests build Action messages and check the answers that depend on both the type and the message's
 * contents: the step name and whether the matching payload is set.
 */
#include "ActionTypes.h"

#include <gtest/gtest.h>

#include "action.pb.h"

namespace {

using kx::data::Action;
using zel::ActionTypeRole;

// payload_field is a field number of Action, with 0 for a type that has no payload member. An
// empty name marks a number without an enum entry, such as 16.
struct TypeCase {
    int type;
    const char* name;
    int payload_field;
    ActionTypeRole role;
    bool deprecated_media;
};

// A payload does not imply a handler: type 17 carries field 36 and still has this role.
constexpr ActionTypeRole kNone = ActionTypeRole::kNoHandler;
constexpr ActionTypeRole kServed = ActionTypeRole::kHandler;
constexpr ActionTypeRole kExpand = ActionTypeRole::kPlaylistExpansion;

// Written from the pairing of types and payload members, with field numbers spelled out.
const TypeCase kTypeCases[] = {
    {0, "ACTION_TYPE_UNKNOWN", 0, kNone, false},
    {1, "ACTION_TYPE_STAGE_LAYOUT", 27, kServed, false},
    {2, "ACTION_TYPE_MEDIA", 20, kServed, false},
    {3, "ACTION_TYPE_TIMER", 25, kServed, false},
    {4, "ACTION_TYPE_COMMUNICATION", 32, kServed, false},
    {5, "ACTION_TYPE_CLEAR", 26, kServed, false},
    {6, "ACTION_TYPE_PROP", 28, kServed, false},
    {7, "ACTION_TYPE_MASK", 0, kNone, false},
    {8, "ACTION_TYPE_MESSAGE", 30, kServed, false},
    {9, "ACTION_TYPE_SOCIAL_MEDIA", 0, kNone, false},
    {10, "ACTION_TYPE_MULTISCREEN", 0, kNone, false},
    {11, "ACTION_TYPE_PRESENTATION_SLIDE", 23, kServed, false},
    {12, "ACTION_TYPE_FOREGROUND_MEDIA", 20, kServed, true},
    {13, "ACTION_TYPE_BACKGROUND_MEDIA", 20, kServed, true},
    {14, "ACTION_TYPE_PRESENTATION_DOCUMENT", 0, kNone, false},
    {15, "ACTION_TYPE_PROP_SLIDE", 23, kServed, false},
    {16, "", 0, kNone, false},
    {17, "ACTION_TYPE_EXTERNAL_PRESENTATION", 36, kNone, false},
    {18, "ACTION_TYPE_AUDIENCE_LOOK", 37, kServed, false},
    {19, "ACTION_TYPE_AUDIO_INPUT", 38, kServed, false},
    {20, "ACTION_TYPE_AUDIO_BIN_PLAYLIST", 17, kExpand, false},
    {21, "ACTION_TYPE_MEDIA_BIN_PLAYLIST", 17, kExpand, false},
    {22, "ACTION_TYPE_SLIDE_DESTINATION", 39, kServed, false},
    {23, "ACTION_TYPE_MACRO", 40, kServed, false},
    {24, "ACTION_TYPE_CLEAR_GROUP", 41, kServed, false},
    {25, "ACTION_TYPE_CAPTURE", 43, kServed, false},
    {26, "ACTION_TYPE_LIBRARY_PLAYLIST", 0, kNone, false},
    {27, "", 0, kNone, false},
    {-1, "", 0, kNone, false},
    {1 << 30, "", 0, kNone, false},
};

// The rows for 27, -1 and 1 << 30 pin the answer for ints outside the named types: field 0, no
// handler, empty name.
TEST(ActionTypeTable, EveryNumberHasAnEntry) {
    for (const auto& c : kTypeCases) {
        SCOPED_TRACE(c.type);
        const zel::ActionTypeInfo info = zel::DescribeActionType(c.type);
        EXPECT_EQ(info.payload_field, c.payload_field);
        EXPECT_EQ(info.role, c.role);
        EXPECT_EQ(info.deprecated_media, c.deprecated_media);
        EXPECT_EQ(zel::ActionTypeName(c.type), c.name);
    }
}

TEST(ActionTypeTable, PayloadFieldsNameTheMembersOfTheOneof) {
    // A plain field has a null containing_oneof(), which would equal a null oneof here, so this
    // lookup has to succeed before the loop compares against it.
    const auto* oneof = Action::descriptor()->FindOneofByName("ActionTypeData");
    ASSERT_NE(oneof, nullptr);
    for (const auto& c : kTypeCases) {
        // No field has number 0, so the lookup below would return null and the ASSERT would end
        // the test.
        if (c.payload_field == 0)
            continue;
        const auto* field = Action::descriptor()->FindFieldByNumber(c.payload_field);
        ASSERT_NE(field, nullptr) << c.type;
        EXPECT_EQ(field->containing_oneof(), oneof) << c.type;
    }
}

// A name set on the action wins even for type 99. An empty one falls back to the type's name,
// which is itself empty for 16.
TEST(ActionTypeTable, StepNames) {
    struct Case {
        const char* name;
        int type;
        const char* step_name;
    };
    const Case cases[] = {
        {"", Action::ACTION_TYPE_MEDIA, "ACTION_TYPE_MEDIA"},
        {"Intro", Action::ACTION_TYPE_MEDIA, "Intro"},
        {"", 16, ""},
        {"", 0, "ACTION_TYPE_UNKNOWN"},
        {"Named", 99, "Named"},
    };
    for (const auto& c : cases) {
        Action action;
        action.set_name(c.name);
        action.set_type(static_cast<Action::ActionType>(c.type));
        EXPECT_EQ(zel::ActionStepName(action), c.step_name) << c.name << " " << c.type;
    }
}

TEST(ActionTypeTable, PayloadPresence) {
    Action media_with_media;
    media_with_media.set_type(Action::ACTION_TYPE_MEDIA);
    media_with_media.mutable_media();

    // Type MEDIA expects field 20, but the timer sets field 25, so a payload of the wrong kind
    // does not count.
    Action media_with_timer;
    media_with_timer.set_type(Action::ACTION_TYPE_MEDIA);
    media_with_timer.mutable_timer();

    // Type 15 shares field 23 with PRESENTATION_SLIDE, so the slide member satisfies it.
    Action prop_slide;
    prop_slide.set_type(Action::ACTION_TYPE_PROP_SLIDE);
    prop_slide.mutable_slide();

    // The type stays 0, whose payload field is 0, so no member can match.
    Action unknown_with_payload;
    unknown_with_payload.mutable_media();

    Action playlist_without_item;
    playlist_without_item.set_type(Action::ACTION_TYPE_AUDIO_BIN_PLAYLIST);

    EXPECT_TRUE(zel::HasPayloadForType(media_with_media));
    EXPECT_FALSE(zel::HasPayloadForType(media_with_timer));
    EXPECT_TRUE(zel::HasPayloadForType(prop_slide));
    EXPECT_FALSE(zel::HasPayloadForType(unknown_with_payload));
    EXPECT_FALSE(zel::HasPayloadForType(playlist_without_item));
}

}  // namespace
