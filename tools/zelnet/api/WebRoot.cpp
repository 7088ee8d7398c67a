#include "tools/zelnet/api/WebRoot.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "tools/zelnet/api/Router.h"

namespace zelnet::api {
namespace {

std::atomic<bool> gForceFallback{false};

int OpenBeneath(int dirfd, const std::string& relative, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how));
}

// For kernels without openat2: resolve the whole path, demand it stays under the resolved root
// and open the result without following a last link that might have been swapped in meanwhile.
int OpenByRealpath(const std::string& root, const std::string& relative, int flags) {
    char rootReal[PATH_MAX];
    char fileReal[PATH_MAX];
    if (realpath(root.c_str(), rootReal) == nullptr) {
        return -1;
    }
    const std::string joined = std::string(rootReal) + "/" + relative;
    if (realpath(joined.c_str(), fileReal) == nullptr) {
        return -1;
    }
    const std::string prefix = std::string(rootReal) + "/";
    const std::string resolved(fileReal);
    if (resolved != rootReal && resolved.compare(0, prefix.size(), prefix) != 0) {
        return -1;
    }
    return open(fileReal, flags | O_CLOEXEC | O_NOFOLLOW);
}

const char* TypeOf(const std::string& name) {
    static const struct {
        const char* ext;
        const char* type;
    } kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    };
    for (const auto& t : kTypes) {
        const std::string ext(t.ext);
        if (name.size() >= ext.size() &&
            name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
            return t.type;
        }
    }
    return "application/octet-stream";
}

}  // namespace

void ForceWebRootFallbackForTesting(bool on) {
    gForceFallback = on;
}

bool OpenWebFile(const std::string& root, std::string_view path, WebFile& file) {
    file = WebFile{};
    if (root.empty() || path.empty() || path.front() != '/') {
        return false;
    }
    std::string decoded;
    if (!PercentDecode(path, decoded) || !IsUtf8(decoded)) {
        return false;
    }
    // Decoded once; what remains must be a plain relative path of plain names.
    if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) {
        return false;
    }
    std::string relative;
    size_t start = 1;
    while (start <= decoded.size()) {
        size_t end = decoded.find('/', start);
        if (end == std::string::npos) {
            end = decoded.size();
        }
        const std::string segment = decoded.substr(start, end - start);
        if (segment == "." || segment == "..") {
            return false;
        }
        if (!segment.empty()) {
            if (!relative.empty()) {
                relative += '/';
            }
            relative += segment;
        }
        start = end + 1;
    }
    if (relative.empty()) {
        relative = ".";
    }
    int fd = -1;
    int rootFd = -1;
    bool fallback = gForceFallback.load();
    if (!fallback) {
        rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rootFd < 0) {
            return false;
        }
        fd = OpenBeneath(rootFd, relative, O_RDONLY);
        if (fd < 0 && errno == ENOSYS) {
            fallback = true;
        }
    }
    if (fallback) {
        fd = OpenByRealpath(root, relative, O_RDONLY);
    }
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        const std::string index = relative == "." ? "index.html" : relative + "/index.html";
        close(fd);
        fd =
            fallback ? OpenByRealpath(root, index, O_RDONLY) : OpenBeneath(rootFd, index, O_RDONLY);
        relative = index;
        if (fd >= 0 && fstat(fd, &st) != 0) {
            close(fd);
            fd = -1;
        }
    }
    if (rootFd >= 0) {
        close(rootFd);
    }
    if (fd < 0) {
        return false;
    }
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxWebFile) {
        close(fd);
        return false;
    }
    file.fd = fd;
    file.size = static_cast<uint64_t>(st.st_size);
    file.contentType = TypeOf(relative);
    return true;
}

}  // namespace zelnet::api
