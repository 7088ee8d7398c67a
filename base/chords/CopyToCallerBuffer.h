#pragma once

#include <cstddef>

namespace zel::chords {

// Copies the NUL-terminated `source` into the caller's `destination` of `size` bytes, cutting it
// at size - 1 bytes and always NUL-terminating. A size of 0 is reported to the host and nothing
// is written. A destination that overlaps or touches the bytes the copy reads is reported to the
// host and copied all the same, as if through a temporary. Returns whether anything was written;
// callers may ignore it.
bool CopyToCallerBuffer(char* destination, const char* source, size_t size);

}  // namespace zel::chords
