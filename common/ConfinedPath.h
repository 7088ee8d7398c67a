#pragma once

#include <string>
#include <string_view>
#include <vector>

// Opening files named by network clients, strictly inside one folder.
//
// The content URL resolver follows a document to any file the user can read, by design. Code
// that serves files to network clients (web root, stage images, media thumbnails) must not: it
// calls OpenConfined or ResolveConfined, which only ever reach files at or below `root`.
namespace zel {

enum class ConfinedPathError {
    None,
    NulByte,           // a NUL byte, raw or "%00"
    BadEncoding,       // a "%" not followed by two hexadecimal digits
    EncodedSeparator,  // "%2f" or "%5c": a separator hidden from the caller's own checks
    Backslash,         // "\": a separator on Windows, so never accepted in a name
    Absolute,          // starts with "/"
    UncPath,           // starts with "//" or "\\"
    DriveLetter,       // starts with "C:" and the like
    ParentReference,   // a ".." component (percent-encoded ones included)
    TooLong,           // longer than a path may be
    RootUnavailable,   // the root folder does not open
    NotFound,          // nothing of that name below the root
    OutsideRoot,       // a symbolic link on the way leads out of the root
    NotAFile,          // a device, pipe or socket: never served
    AccessDenied,      // the process may not open it
    OtherError,        // any other failure of the system
};

// What a name refers to below the root. On success `error` is None, `fd` an open descriptor (read
// only, close-on-exec; the caller owns it unless it is released) and `path` the absolute path the
// descriptor refers to. On failure `fd` is -1, `path` empty and `message` says why in words that
// may go to a log (never back to the client: it names the root).
class ConfinedFile {
public:
    ConfinedFile() = default;
    ConfinedFile(ConfinedFile&& other) noexcept;
    ConfinedFile& operator=(ConfinedFile&& other) noexcept;
    ConfinedFile(const ConfinedFile&) = delete;
    ConfinedFile& operator=(const ConfinedFile&) = delete;
    ~ConfinedFile();

    explicit operator bool() const { return error == ConfinedPathError::None; }
    // Hands the descriptor over; the caller closes it.
    int Release();

    int fd = -1;
    std::string path;
    bool isDirectory = false;
    ConfinedPathError error = ConfinedPathError::OtherError;
    std::string message;
};

// How OpenConfined opens. Tests set `useOpenat2` to false to check the fallback walk on kernels
// that have openat2.
struct ConfinedOpenOptions {
    bool useOpenat2 = true;
    // Absolute symbolic links are refused by default, even when they point below the root:
    // network clients get the strict form. Files a document names (style sheets and images of
    // an SVG) may sit behind such a link that the user made; with this set, an absolute link is
    // followed when its target, resolved, lies below the root.
    bool followAbsoluteLinksInside = false;
};

// Opens `requestPath` below `root` for reading. `requestPath` is the path as the client sent it,
// relative to the root and still percent-encoded ("img/logo%20large.png"): it is decoded here,
// once. Refused before any file is touched: NUL bytes, bad or encoded separators, backslashes,
// absolute paths, "//" and "\\" prefixes, drive letters and ".." components. Symbolic links are
// followed only while they stay below the root (openat2 with RESOLVE_BENEATH where the kernel
// has it; otherwise one component at a time with O_NOFOLLOW and a realpath check of each link).
// An empty path (or only "." components) names the root itself. Devices, pipes and sockets are
// refused, and opening never blocks on them.
ConfinedFile OpenConfined(const std::string& root, std::string_view requestPath,
                          const ConfinedOpenOptions& options = {});

// The same checks, for callers that need a path rather than a descriptor (a file to hand to a
// library that opens by name). Prefer OpenConfined: between this call and the caller's own open,
// the tree below the root could change.
ConfinedFile ResolveConfined(const std::string& root, std::string_view requestPath,
                             const ConfinedOpenOptions& options = {});

// A path a document or host names (not percent-encoded, absolute or relative) resolved under the
// first of `roots` that holds it, with ResolveConfined's checks: an absolute path must lie below
// a root, a relative one is tried below each root in turn. On failure the answer is the last
// root's refusal (RootUnavailable when no root was given).
ConfinedFile ResolveUnderRoots(const std::string& path, const std::vector<std::string>& roots,
                               const ConfinedOpenOptions& options = {});

}  // namespace zel
