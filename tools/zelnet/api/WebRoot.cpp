/*
 * Turns a request path into an open descriptor, size and content type for one file under the web
 * root. OpenWebFile vets the decoded segments, leaves the opening to zel::OpenConfined, tries
 * index.html when the result is a folder, and then accepts only a regular file within kMaxWebFile.
 * TypeOf judges by the name that was finally opened.
 */
#include "tools/zelnet/api/WebRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/ConfinedPath.h"
#include "tools/zelnet/api/Router.h"

namespace zelnet::api {
namespace {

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
    // The match is on the exact, case-sensitive ending. Each entry starts with its dot, so
    // "app.mjs" does not match ".js": its last three characters are "mjs".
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

bool OpenWebFile(const std::string& root, std::string_view path, WebFile& file, bool useOpenat2) {
    file = WebFile{};
    if (root.empty() || path.empty() || path.front() != '/') {
        return false;
    }
    std::string decoded;
    if (!PercentDecode(path, decoded) || !IsUtf8(decoded)) {
        return false;
    }
    // Only plain names: "." and ".." segments (raw or encoded) are refused outright.
    for (size_t start = 1; start <= decoded.size();) {
        // With "/a/../b" the segments are "a", then ".." at offset 3, which is refused. A trailing
        // slash gives an empty last segment, which passes.
        size_t end = decoded.find('/', start);
        if (end == std::string::npos) {
            end = decoded.size();
        }
        const std::string_view segment(decoded.data() + start, end - start);
        if (segment == "." || segment == "..") {
            return false;
        }
        start = end + 1;
    }
    // Opened without blocking and checked by type before anything is read: a pipe or device in
    // the root would otherwise hold the helper's I/O thread until someone wrote to it.
    zel::ConfinedOpenOptions options;
    options.useOpenat2 = useOpenat2;
    std::string relative(path.substr(1));
    zel::ConfinedFile opened = zel::OpenConfined(root, relative, options);
    if (opened && opened.isDirectory) {
        relative = relative.empty() || relative.back() == '/' ? relative + "index.html"
                                                              : relative + "/index.html";
        opened = zel::OpenConfined(root, relative, options);
    }
    if (!opened || opened.isDirectory) {
        return false;
    }
    struct stat st {};
    // fstat looks at the descriptor already open, so type and size belong to the very file handed
    // out, even if its name is replaced meanwhile.
    if (fstat(opened.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxWebFile) {
        return false;
    }
    file.size = static_cast<uint64_t>(st.st_size);
    file.contentType = TypeOf(relative);
    // Handed over last: after a false return `file` still holds the fd of -1 set at the top.
    file.fd = opened.Release();
    return true;
}

}  // namespace zelnet::api
