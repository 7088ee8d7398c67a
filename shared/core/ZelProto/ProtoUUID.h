#pragma once

#include <cstdint>
#include <optional>

#include "common/Uuid.h"
#include "uuid.pb.h"

// UUIDs inside messages travel as text (kx::data::UUID); these read and write that text with the
// rules of common/Uuid.h.
namespace zel {

// True and `out` set when the message's text parses; otherwise `out` becomes the null UUID.
bool ParseUUID(const kx::data::UUID& message, ZelUUID* out);

// The value when the message's text parses; empty otherwise (an unset message included).
std::optional<ZelUUID> ParseOptionalUUID(const kx::data::UUID& message);

// Writes the lower-case text form into the message; 0 on success, otherwise non-zero with the
// text left empty. A null message is the one failure.
std::int32_t UUIDToProtoString(const ZelUUID& uuid, kx::data::UUID* message);

kx::data::UUID MakeProtoUUID(const ZelUUID& uuid);

// Compares by value: texts that differ only in letter case are equal. Texts that do not parse
// equal nothing, not even each other.
bool UUIDStringsEqual(const kx::data::UUID& a, const kx::data::UUID& b);

}  // namespace zel
