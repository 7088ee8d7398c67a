#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zelcore/zel_uuid.h"

// Two UUIDs are the same when all sixteen bytes are.
bool operator==(const ZelUUID& a, const ZelUUID& b) noexcept;

namespace zel {

// The all-zero UUID, which means "none" everywhere in the engine.
const ZelUUID& NullUUID() noexcept;

// Fills `out` with a new random (version 4) UUID and returns `out`; null stays null.
ZelUUID* CreateUUID(ZelUUID* out);

// Text form: 36 characters, groups of 8-4-4-4-12 hexadecimal digits (either case) split by
// hyphens, no braces. On failure `out` becomes the null UUID and the result is false, so a parsed
// null UUID is told from a failed parse only by the result.
bool ParseUUIDCString(const char* text, ZelUUID* out) noexcept;
bool ParseUUIDString(const std::string& text, ZelUUID* out) noexcept;

// Bytes 0-7 and 8-15 as little-endian words w0 and w1: w0 * 31 + w1, wrapping. Hash tables keyed
// by UUID rely on exactly this value.
std::uint64_t HashUUID(const ZelUUID& uuid) noexcept;

// The text form in lower case; formatting a ZelUUID cannot fail here.
std::string UUIDToString(const ZelUUID& uuid);
std::string NewUUIDString();

// Hash functor for std::unordered_map / std::unordered_set keyed by ZelUUID.
struct UUIDHash {
    std::size_t operator()(const ZelUUID& uuid) const noexcept {
        return static_cast<std::size_t>(HashUUID(uuid));
    }
};

}  // namespace zel
