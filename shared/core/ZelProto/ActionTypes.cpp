/*
 * Answers questions about an action's type number: which oneof member carries its payload, how the
 * trigger engine treats it and what it is called. Payload and role come from one constant table
 * that DescribeActionType scans, and HasPayloadForType builds on that lookup, while names come
 * from the generated enum. Nothing here changes at run time, so the calls need no particular
 * order.
 */
#include "ActionTypes.h"

#include <array>

#include "action.pb.h"

namespace zel {

namespace {

using kx::data::Action;

// The field and the role are independent: an external presentation has a payload field and yet no
// handler. A field of 0 means that no payload goes with the type.
struct Entry {
    int type;
    int payload_field;
    ActionTypeRole role;
};

constexpr ActionTypeRole kNone = ActionTypeRole::kNoHandler;
constexpr ActionTypeRole kServed = ActionTypeRole::kHandler;
constexpr ActionTypeRole kExpand = ActionTypeRole::kPlaylistExpansion;

// Payload field numbers are spelled through the generated case constants so that a renumbered
// schema fails to compile here rather than silently pairing the wrong member.
constexpr std::array<Entry, 26> kTable{{
    {Action::ACTION_TYPE_UNKNOWN, 0, kNone},
    {Action::ACTION_TYPE_STAGE_LAYOUT, Action::kStage, kServed},
    {Action::ACTION_TYPE_MEDIA, Action::kMedia, kServed},
    {Action::ACTION_TYPE_TIMER, Action::kTimer, kServed},
    {Action::ACTION_TYPE_COMMUNICATION, Action::kCommunication, kServed},
    {Action::ACTION_TYPE_CLEAR, Action::kClear, kServed},
    {Action::ACTION_TYPE_PROP, Action::kProp, kServed},
    {Action::ACTION_TYPE_MASK, 0, kNone},
    {Action::ACTION_TYPE_MESSAGE, Action::kMessage, kServed},
    {Action::ACTION_TYPE_SOCIAL_MEDIA, 0, kNone},
    {Action::ACTION_TYPE_MULTISCREEN, 0, kNone},
    {Action::ACTION_TYPE_PRESENTATION_SLIDE, Action::kSlide, kServed},
    {Action::ACTION_TYPE_FOREGROUND_MEDIA, Action::kMedia, kServed},
    {Action::ACTION_TYPE_BACKGROUND_MEDIA, Action::kMedia, kServed},
    {Action::ACTION_TYPE_PRESENTATION_DOCUMENT, 0, kNone},
    {Action::ACTION_TYPE_PROP_SLIDE, Action::kSlide, kServed},
    {Action::ACTION_TYPE_EXTERNAL_PRESENTATION, Action::kExternalPresentation, kNone},
    {Action::ACTION_TYPE_AUDIENCE_LOOK, Action::kAudienceLook, kServed},
    {Action::ACTION_TYPE_AUDIO_INPUT, Action::kAudioInput, kServed},
    {Action::ACTION_TYPE_AUDIO_BIN_PLAYLIST, Action::kPlaylistItem, kExpand},
    {Action::ACTION_TYPE_MEDIA_BIN_PLAYLIST, Action::kPlaylistItem, kExpand},
    {Action::ACTION_TYPE_SLIDE_DESTINATION, Action::kSlideDestination, kServed},
    {Action::ACTION_TYPE_MACRO, Action::kMacro, kServed},
    {Action::ACTION_TYPE_CLEAR_GROUP, Action::kClearGroup, kServed},
    {Action::ACTION_TYPE_CAPTURE, Action::kCapture, kServed},
    {Action::ACTION_TYPE_LIBRARY_PLAYLIST, 0, kNone},
}};

}  // namespace

// Scans the table from the top and takes the first row of that type, so a second row for the same
// type would never be reached.
ActionTypeInfo DescribeActionType(int type) noexcept {
    for (const Entry& entry : kTable) {
        if (entry.type == type) {
            ActionTypeInfo info;
            info.payload_field = entry.payload_field;
            info.role = entry.role;
            // Both old types share the payload field and role of ACTION_TYPE_MEDIA, so this flag
            // is all that sets them apart in the result.
            info.deprecated_media = type == Action::ACTION_TYPE_FOREGROUND_MEDIA ||
                                    type == Action::ACTION_TYPE_BACKGROUND_MEDIA;
            return info;
        }
    }
    // The member defaults are the answer for a number without a row: field 0, kNoHandler and not
    // deprecated.
    return {};
}

std::string_view ActionTypeName(int type) {
    // Reflection gives the empty text for numbers the enum does not declare.
    return Action::ActionType_Name(type);
}

std::string ActionStepName(const Action& action) {
    if (!action.name().empty()) {
        return action.name();
    }
    return std::string(ActionTypeName(action.type()));
}

// An unset oneof reports case 0, the same number the table uses for "no payload". Without the test
// against 0, a mask action that holds nothing would compare 0 with 0 and count as having its
// payload.
bool HasPayloadForType(const Action& action) {
    const int field = DescribeActionType(action.type()).payload_field;
    return field != 0 && static_cast<int>(action.ActionTypeData_case()) == field;
}

}  // namespace zel
