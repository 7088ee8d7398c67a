#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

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

// Hashes a parsed UUID by its 16 bytes, for indexes keyed by UUID value.
struct UUIDValueHash {
    std::size_t operator()(const ZelUUID& id) const noexcept {
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(&id), sizeof id));
    }
};

}  // namespace zel
