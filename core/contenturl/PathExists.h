#pragma once

#include <string>

namespace zel::url {

// The existence test both file-system views share (see IGenericFilesystem::Exists). A path with
// an embedded NUL byte names nothing: the system would see only the text before it.
bool PathExists(const std::string& path);

}  // namespace zel::url
