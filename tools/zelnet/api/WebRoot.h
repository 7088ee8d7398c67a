#pragma once

// Files of the configured web root, served without authentication (so nothing secret belongs
// there). Client paths are resolved by the kernel beneath the root: no "..", no symbolic link
// that leads out, no magic links.

#include <cstdint>
#include <string>
#include <string_view>

namespace zelnet::api {

struct WebFile {
    int fd = -1;  // the caller closes it
    uint64_t size = 0;
    std::string contentType;
};

inline constexpr uint64_t kMaxWebFile = 64ull << 20;

// `path` is the request path as sent (still percent-encoded, without the query). Returns false
// (404 for the client) for anything that is not a regular file of at most 64 MiB under `root`;
// a folder serves its index.html. `useOpenat2` false takes the fallback resolver, the one used
// where openat2 is missing.
bool OpenWebFile(const std::string& root, std::string_view path, WebFile& file,
                 bool useOpenat2 = true);

}  // namespace zelnet::api
