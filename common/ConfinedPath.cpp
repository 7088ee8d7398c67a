/*
 * Turns a client's path into an open descriptor at or below a root folder, or into an error with a
 * message. OpenConfined first decodes and splits the request into plain names, then resolves the
 * root, opens the names with openat2 or the step-by-step walk, and finally checks the type and
 * real path of what was opened. ResolveConfined runs the same course and closes the descriptor,
 * keeping the path. ResolveUnderRoots encodes a plain path again and tries it on one root after
 * another. Descriptors are owned by an object at nearly each step, so early returns close them.
 */
#include "common/ConfinedPath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "common/HexDigit.h"

namespace zel {
namespace {

// PATH_MAX counts the closing NUL, so the longest text is one byte shorter.
constexpr std::size_t kMaxPathBytes = PATH_MAX - 1;
constexpr std::size_t kMaxNameBytes = NAME_MAX;

// Opening a pipe for reading would wait for a writer; non-blocking, it returns at once and is
// then refused as not a file.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Sole owner of a descriptor, closed at the end of the scope; -1 stands for none. Release gives it
// up without closing, which is how a finished walk hands its result on.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Leaves `fd` at -1 and `path` empty, the state callers expect of a refusal.
ConfinedFile Failure(ConfinedPathError error, std::string message) {
    ConfinedFile file;
    file.error = error;
    file.message = std::move(message);
    return file;
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Decodes the request once and splits it into the names to walk. Every refusal happens here,
// before the file system is touched.
ConfinedPathError SplitRequest(std::string_view request, std::vector<std::string>& names,
                               std::string& message) {
    // Tested ahead of the single-slash check, or "//host" would be reported as Absolute instead of
    // UncPath.
    if (request.size() >= 2 &&
        ((request[0] == '/' && request[1] == '/') || (request[0] == '\\' && request[1] == '\\'))) {
        message = "a network path (\"//\" or \"\\\\\") is not a name below the root";
        return ConfinedPathError::UncPath;
    }
    std::string decoded;
    decoded.reserve(request.size());
    for (std::size_t i = 0; i < request.size(); ++i) {
        char c = request[i];
        if (c == '%') {
            // Both digits must lie inside the request: in "a%20" the "%" is at 1 and 1 + 2 < 4
            // holds, while in "a%2" 1 + 2 < 3 fails and the request is refused.
            const bool complete = i + 2 < request.size();
            const int high = complete ? common::HexDigitValue(request[i + 1]) : -1;
            const int low = complete ? common::HexDigitValue(request[i + 2]) : -1;
            if (high < 0 || low < 0) {
                message = "a \"%\" not followed by two hexadecimal digits";
                return ConfinedPathError::BadEncoding;
            }
            c = static_cast<char>(high * 16 + low);
            // With the loop's own step this passes both digits, so decoded text is not read again:
            // "%252e" becomes the plain name "%2e", not ".".
            i += 2;
            // Once decoded, a separator could not be told from a real one, and "a%2fb" would split
            // into two names.
            if (c == '/' || c == '\\') {
                message = "a percent-encoded separator";
                return ConfinedPathError::EncodedSeparator;
            }
        } else if (c == '\\') {
            message = "a backslash";
            return ConfinedPathError::Backslash;
        }
        // Catches the raw byte and "%00" alike. The system calls below take C strings and would
        // cut the name short here.
        if (c == '\0') {
            message = "a NUL byte";
            return ConfinedPathError::NulByte;
        }
        decoded.push_back(c);
    }
    // Measured after decoding, so "%20" counts as one byte.
    if (decoded.size() > kMaxPathBytes) {
        message = "the path is too long";
        return ConfinedPathError::TooLong;
    }
    if (!decoded.empty() && decoded[0] == '/') {
        message = "an absolute path";
        return ConfinedPathError::Absolute;
    }
    // Works on decoded text, so "C%3A" is refused just as "C:" is.
    if (decoded.size() >= 2 && IsAsciiLetter(decoded[0]) && decoded[1] == ':') {
        message = "a drive letter";
        return ConfinedPathError::DriveLetter;
    }
    std::size_t start = 0;
    // The "<=" allows a last pass at the very end, where "a/" gives an empty name that is dropped.
    // "a//b/./c" yields a, b and c, and an empty request yields no names at all.
    while (start <= decoded.size()) {
        std::size_t end = decoded.find('/', start);
        if (end == std::string::npos)
            end = decoded.size();
        std::string_view name(decoded.data() + start, end - start);
        // Refused wherever it stands, even in "a/../b", which would stay below the root.
        if (name == "..") {
            message = "a \"..\" component";
            return ConfinedPathError::ParentReference;
        }
        if (name.size() > kMaxNameBytes) {
            message = "a name is too long";
            return ConfinedPathError::TooLong;
        }
        if (!name.empty() && name != ".")
            names.emplace_back(name);
        start = end + 1;
    }
    return ConfinedPathError::None;
}

// Maps a system error to the public codes. ENOTDIR counts as NotFound because a plain file used as
// a folder has nothing below it; EXDEV is what openat2 reports when resolution would leave the
// root.
ConfinedFile FromErrno(int error, const std::string& what) {
    const std::string reason = std::strerror(error);
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return Failure(ConfinedPathError::NotFound, what + ": " + reason);
        case EXDEV:
        case ELOOP:
            return Failure(ConfinedPathError::OutsideRoot,
                           what + ": a symbolic link leads out of the root (" + reason + ")");
        case EACCES:
        case EPERM:
            return Failure(ConfinedPathError::AccessDenied, what + ": " + reason);
        case ENAMETOOLONG:
            return Failure(ConfinedPathError::TooLong, what + ": " + reason);
        default:
            return Failure(ConfinedPathError::OtherError, what + ": " + reason);
    }
}

// The absolute path an open descriptor refers to; empty when /proc is not there.
std::string DescriptorPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
    // readlink adds no NUL and cuts a long path without an error, so a result that fills the whole
    // buffer may be incomplete and is treated as a failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(length));
    return path;
}

// Compares text only, so both paths must already be resolved. The separator test keeps
// "/srv/webold" from passing as below "/srv/web"; the root "/" already ends in the separator and
// needs its own case.
bool IsBeneath(const std::string& path, const std::string& root) {
    if (root == "/")
        return !path.empty() && path[0] == '/';
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

std::string Joined(const std::vector<std::string>& names) {
    std::string path;
    for (const std::string& name : names) {
        if (!path.empty())
            path.push_back('/');
        path += name;
    }
    // An empty path would fail with ENOENT; "." opens the root itself.
    return path.empty() ? "." : path;
}

// -1 with errno set; ENOSYS (or EPERM from a sandbox that filters the call) means "not here".
int OpenWithOpenat2(int root, const std::string& relative) {
    // Zeroed because openat2 rejects a nonzero mode when no file is being created.
    open_how how{};
    how.flags = static_cast<std::uint64_t>(kReadFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
}

// The walk for kernels without openat2: one name at a time, never following a link blindly.
// A link is resolved with realpath and followed only when the target lies below the root.
ConfinedFile WalkBeneath(int root, const std::string& realRoot,
                         const std::vector<std::string>& names, bool followAbsoluteLinks) {
    // A duplicate, since the walk closes each folder as it moves on and the caller still owns
    // `root`.
    Descriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (current.Get() < 0)
        return FromErrno(errno, "the root");
    // The root descriptor was opened with O_PATH and cannot be read from, so "." is opened again
    // with the read flags.
    if (names.empty()) {
        Descriptor self(::openat(root, ".", kReadFlags));
        if (self.Get() < 0)
            return FromErrno(errno, "the root");
        ConfinedFile file;
        file.fd = self.Release();
        file.error = ConfinedPathError::None;
        return file;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        // Folders on the way serve only as starting points, for which O_PATH is enough; the last
        // name is opened for reading. O_NOFOLLOW in both cases makes a link fail here, so that it
        // can be checked first.
        const int flags =
            last ? (kReadFlags | O_NOFOLLOW) : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int next = ::openat(current.Get(), names[i].c_str(), flags);
        if (next < 0) {
            const int error = errno;
            struct stat st {};
            // A link gives ELOOP as the last name but ENOTDIR where a folder is demanded. A plain
            // file in the middle gives ENOTDIR too, so the entry's own type decides. The error was
            // saved above because these calls may overwrite errno.
            const bool isLink =
                (error == ELOOP || error == ENOTDIR) &&
                ::fstatat(current.Get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode);
            if (!isLink)
                return FromErrno(error, "\"" + names[i] + "\"");
            // openat2 refuses absolute links below RESOLVE_BENEATH even when they point inside;
            // the walk does the same, so both ways give one answer.
            char first = 0;
            if (!followAbsoluteLinks &&
                ::readlinkat(current.Get(), names[i].c_str(), &first, 1) == 1 && first == '/') {
                return Failure(ConfinedPathError::OutsideRoot,
                               "the link \"" + names[i] + "\" is absolute");
            }
            // realpath takes a path and not a descriptor, so the current folder's path is read
            // back from /proc.
            const std::string here = DescriptorPath(current.Get());
            if (here.empty())
                return Failure(ConfinedPathError::OtherError,
                               "a symbolic link cannot be checked without /proc");
            std::unique_ptr<char, decltype(&std::free)> target(
                ::realpath((here + "/" + names[i]).c_str(), nullptr), &std::free);
            if (!target)
                return FromErrno(errno, "the link \"" + names[i] + "\"");
            // Both sides come from realpath, which makes the text comparison meaningful.
            if (!IsBeneath(target.get(), realRoot)) {
                return Failure(ConfinedPathError::OutsideRoot,
                               "the link \"" + names[i] + "\" leads out of the root");
            }
            // The walk goes on from the target, so the names that follow are looked up inside the
            // folder the link points to.
            next = ::open(target.get(), flags);
            if (next < 0)
                return FromErrno(errno, "the link \"" + names[i] + "\"");
        }
        current.Reset(next);
    }
    ConfinedFile file;
    file.fd = current.Release();
    file.error = ConfinedPathError::None;
    return file;
}

}  // namespace

// Leaves -1 behind, so that destroying the source does not close the descriptor now held here.
ConfinedFile::ConfinedFile(ConfinedFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      path(std::move(other.path)),
      isDirectory(other.isDirectory),
      error(other.error),
      message(std::move(other.message)) {}

ConfinedFile& ConfinedFile::operator=(ConfinedFile&& other) noexcept {
    // Without this test, moving an object onto itself would close its own descriptor and then keep
    // the dead number.
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = std::exchange(other.fd, -1);
        path = std::move(other.path);
        isDirectory = other.isDirectory;
        error = other.error;
        message = std::move(other.message);
    }
    return *this;
}

ConfinedFile::~ConfinedFile() {
    if (fd >= 0)
        ::close(fd);
}

// Only the descriptor leaves; path, type and error stay readable, and the destructor then has
// nothing to close.
int ConfinedFile::Release() {
    return std::exchange(fd, -1);
}

ConfinedFile OpenConfined(const std::string& root, std::string_view requestPath,
                          const ConfinedOpenOptions& options) {
    std::vector<std::string> names;
    std::string message;
    const ConfinedPathError refused = SplitRequest(requestPath, names, message);
    if (refused != ConfinedPathError::None)
        return Failure(refused, "refused: " + message);

    // An embedded NUL would end the C string early and so name a different folder.
    if (root.empty() || root.find('\0') != std::string::npos)
        return Failure(ConfinedPathError::RootUnavailable, "no root folder");
    // Links in the root's own path are followed here, once. The later checks for lying below the
    // root compare against this resolved form.
    std::unique_ptr<char, decltype(&std::free)> realRoot(::realpath(root.c_str(), nullptr),
                                                         &std::free);
    if (!realRoot)
        return Failure(ConfinedPathError::RootUnavailable,
                       "the root \"" + root + "\": " + std::strerror(errno));
    Descriptor rootFd(::open(realRoot.get(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.Get() < 0)
        return Failure(ConfinedPathError::RootUnavailable,
                       "the root \"" + root + "\": " + std::strerror(errno));

    ConfinedFile file;
    bool walked = false;
    // Three outcomes: a descriptor ends the search; ENOSYS, EPERM, or EXDEV with absolute links
    // allowed leave `walked` false and go on to the walk; any other error is the final answer.
    if (options.useOpenat2) {
        const int fd = OpenWithOpenat2(rootFd.Get(), Joined(names));
        if (fd >= 0) {
            file.fd = fd;
            file.error = ConfinedPathError::None;
            walked = true;
        } else if (errno == EXDEV && options.followAbsoluteLinksInside) {
            // openat2 refuses every absolute link; the walk checks where this one leads.
        } else if (errno != ENOSYS && errno != EPERM) {
            return FromErrno(errno, "\"" + std::string(requestPath) + "\"");
        }
    }
    if (!walked) {
        file = WalkBeneath(rootFd.Get(), realRoot.get(), names, options.followAbsoluteLinksInside);
        if (!file)
            return file;
    }

    // Asks the open descriptor rather than the name, so the type belongs to the very object that
    // is handed out.
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return FromErrno(errno, "\"" + std::string(requestPath) + "\"");
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return Failure(ConfinedPathError::NotAFile,
                       "\"" + std::string(requestPath) + "\" is not a file or folder");
    }
    file.isDirectory = S_ISDIR(st.st_mode);
    // O_NONBLOCK was needed only to open without waiting; readers get an ordinary blocking
    // descriptor.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);

    file.path = DescriptorPath(file.fd);
    if (file.path.empty()) {
        // Without /proc the path is put together from the root and the names, so links between
        // them stay unresolved. The root "/" gets no second slash: "/" and "a/b" give "/a/b".
        file.path = std::string(realRoot.get());
        if (!names.empty())
            file.path += (file.path == "/" ? "" : "/") + Joined(names);
    } else if (!IsBeneath(file.path, realRoot.get())) {
        // Both ways of opening keep below the root; this only guards against a kernel or
        // walk that did not.
        return Failure(ConfinedPathError::OutsideRoot,
                       "\"" + std::string(requestPath) + "\" resolved outside the root");
    }
    return file;
}

ConfinedFile ResolveConfined(const std::string& root, std::string_view requestPath,
                             const ConfinedOpenOptions& options) {
    ConfinedFile file = OpenConfined(root, requestPath, options);
    if (file.fd >= 0) {
        ::close(file.fd);
        // Keeps the destructor from closing the same number again, which another thread may have
        // been given by then.
        file.fd = -1;
    }
    return file;
}

ConfinedFile ResolveUnderRoots(const std::string& path, const std::vector<std::string>& roots,
                               const ConfinedOpenOptions& options) {
    namespace fs = std::filesystem;
    // Stays the answer when there are no roots, or when each of them is skipped as unresolvable.
    ConfinedFile last = Failure(ConfinedPathError::RootUnavailable, "no root folder");
    if (path.empty()) {
        return Failure(ConfinedPathError::NotFound, "no path");
    }
    // Folds ".." by text before the request check sees it: "img/../a.svg" becomes "a.svg" and is
    // accepted, while "../a.svg" keeps its ".." and is refused below.
    const fs::path wanted = fs::path(path).lexically_normal();
    for (const std::string& rootText : roots) {
        std::error_code error;
        const fs::path root = fs::weakly_canonical(fs::path(rootText), error);
        if (error || root.empty()) {
            continue;
        }
        fs::path relative = wanted;
        if (wanted.is_absolute()) {
            // With the root "/srv/web", "/srv/web/img/a.svg" becomes "img/a.svg", while
            // "/srv/other" becomes "../other" and is turned away for this root.
            relative = wanted.lexically_relative(root);
            if (relative.empty() || *relative.begin() == "..") {
                last = Failure(ConfinedPathError::OutsideRoot, "outside the root");
                continue;
            }
        }
        // ResolveConfined reads its request percent-encoded; a name here is plain text.
        std::string encoded;
        // "50%.png" is sent as "50%25.png" and decodes back to itself; unescaped, it would be
        // refused as bad encoding. A path equal to the root comes out as "." and is sent as an
        // empty request.
        for (const char c : relative == "." ? std::string() : relative.generic_string()) {
            encoded += c == '%' ? std::string("%25") : std::string(1, c);
        }
        ConfinedFile file = ResolveConfined(root.string(), encoded, options);
        if (file) {
            return file;
        }
        last = std::move(file);
    }
    return last;
}

}  // namespace zel
