#pragma once

#include <string>
#include <string_view>

namespace kx::data {
class Action;
}  // namespace kx::data

// How the engine pairs an action's `type` with the payload member it reads. The schema does not
// tie the two together; every handler and every builder of actions goes by this table.
namespace zel {

enum class ActionTypeRole {
    // The trigger engine fails the step at creation: "no handler configured".
    kNoHandler,
    // An action handler serves the type from its payload member.
    kHandler,
    // No step of its own: the trigger engine expands the playlist item into an operation.
    kPlaylistExpansion,
};

struct ActionTypeInfo {
    // Field number of the `ActionTypeData` member that goes with the type, which is also the
    // oneof's case value; 0 when nothing reads or builds a payload for the type.
    int payload_field = 0;
    ActionTypeRole role = ActionTypeRole::kNoHandler;
    // Old foreground and background media types, still served by the media handler.
    bool deprecated_media = false;
};

// Any number, declared or not, has an entry: undeclared ones have no payload and no handler.
ActionTypeInfo DescribeActionType(int type) noexcept;

// The declared name of the type ("ACTION_TYPE_MEDIA"); empty for an undeclared number.
std::string_view ActionTypeName(int type);

// A step's name: the action's `name`, or the name of its type when `name` is empty.
std::string ActionStepName(const kx::data::Action& action);

// Whether the action holds the payload member that its type reads. A handler that finds it
// missing reads the member's default instance, in which nothing is set.
bool HasPayloadForType(const kx::data::Action& action);

}  // namespace zel
