/*
 * Asks stat whether a path exists, turning "not there" errors into false and other failures into
 * an exception.
 */
#include "core/contenturl/PathExists.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace zel::url {

bool PathExists(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        return false;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return true;
    }
    // Saved at once, because building the exception below may change errno.
    const int error = errno;
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        // A symbolic link loop leads to no file, so it counts as missing.
        case ELOOP:
            return false;
        default:
            throw std::filesystem::filesystem_error("exists", std::filesystem::path(path),
                                                    std::error_code(error, std::system_category()));
    }
}

}  // namespace zel::url
