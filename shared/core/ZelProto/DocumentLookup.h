#pragma once

#include <cstdint>
#include <string_view>

#include "zelcore/zel_uuid.h"

namespace kx::data {
class ClearGroupsDocument;
class ClearGroupsDocument_ClearGroup;
class CollectionElementType;
class Message;
class MessageDocument;
class Timer;
class TimersDocument;
}  // namespace kx::data

// Finding one element of a library document by identity. Every lookup takes the first match in
// the document's order: by UUID first (both texts parse and give the same 16 bytes; a text that
// does not parse matches nothing), then by name, compared byte for byte. Results point into the
// searched document and stay valid as long as it does; null means nothing matched.
namespace zel {

// Timer, clear-group, prop and message actions are only created for a reference whose UUID text
// parses; the name alone is not enough for them.
bool ReferenceUuidParses(const kx::data::CollectionElementType& reference);

// Requests that number timers count from 0 in document order; anything out of range is none.
const kx::data::Timer* TimerAtPosition(const kx::data::TimersDocument& document,
                                       std::int64_t position);

// By UUID, else by `title`; messages form one list, so the reference's parent is not used.
const kx::data::Message* FindMessageByReference(const kx::data::MessageDocument& document,
                                                const kx::data::CollectionElementType& reference);

// A group whose UUID text does not parse never matches by UUID. Callers that need a group either
// way use an empty group when this is null: it clears nothing.
const kx::data::ClearGroupsDocument_ClearGroup* FindClearGroupByUuidOrName(
    const kx::data::ClearGroupsDocument& document, const ZelUUID& uuid, std::string_view name);

}  // namespace zel
