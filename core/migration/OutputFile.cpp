/*
 * Replaces a file in one step: the bytes go to a new temporary file, are flushed to disk, and only
 * then take over the target name. Each step runs only if the earlier ones worked, except closing,
 * which happens either way. The first failure is the one kept in `reason`.
 */
#include "core/migration/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zel {
namespace {

long SystemWrite(int fd, const void* data, unsigned long size) { return ::write(fd, data, size); }

bool WriteAll(WriteFunction write, int fd, std::string_view bytes, std::string* reason) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            *reason = wrote < 0 ? std::strerror(errno) : "no space left to write";
            return false;
        }
        // A write may take fewer bytes than offered: if 4096 of 10000 are taken, the next call
        // offers the remaining 5904.
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

OutputFileResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                                     std::string* reason, WriteFunction write) {
    // mkstemp replaces the six X characters. The file must lie beside the target because rename
    // cannot cross file systems.
    std::string pattern = path + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *reason = std::strerror(errno);
        return OutputFileResult::kCannotOpen;
    }
    // mkstemp makes the file private; a document is readable by others like any saved file.
    // (Reading the umask would mean changing it, which other threads would see.)
    ::fchmod(fd, 0644);
    bool written = WriteAll(write != nullptr ? write : &SystemWrite, fd, bytes, reason);
    if (written && ::fsync(fd) != 0) {
        *reason = std::strerror(errno);
        written = false;
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(fd) != 0 && written) {
        *reason = std::strerror(errno);
        written = false;
    }
    if (written && ::rename(temporary.data(), path.c_str()) != 0) {
        *reason = std::strerror(errno);
        written = false;
    }
    if (!written) {
        ::unlink(temporary.data());
        return OutputFileResult::kWriteFailed;
    }
    return OutputFileResult::kWritten;
}

}  // namespace zel
