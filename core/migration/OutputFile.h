#pragma once

#include <string>
#include <string_view>

namespace zel {

enum class OutputFileResult { kWritten, kCannotOpen, kWriteFailed };

// The write call: ::write, or one that shows a short write or a full disk.
using WriteFunction = long (*)(int fd, const void* data, unsigned long size);

// Writes `bytes` to a temporary file beside `path`, flushes it and renames it over `path`, so
// the path holds either its old content or all of the new one. On failure the temporary file is
// removed and `reason` says what went wrong. `write` null: ::write.
OutputFileResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                                     std::string* reason, WriteFunction write = nullptr);

}  // namespace zel
