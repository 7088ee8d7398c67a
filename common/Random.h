#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The engine's one source of random bytes and random UUIDs.
namespace zel {

// Fills `buffer` from the kernel's generator (getrandom), and from the standard library's random
// device should that ever fail. Never loops forever.
void FillRandomBytes(void* buffer, std::size_t size);

// A new random (version 4) UUID as its sixteen bytes in network order (the order of the text
// form), for wire formats that carry UUIDs as plain bytes. CreateUUID (Uuid.h) makes the same
// from the same source in the host's record layout.
std::array<std::uint8_t, 16> NewRandomUUIDBytes();

}  // namespace zel
