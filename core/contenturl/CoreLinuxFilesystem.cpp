/*
 * Answers path questions for a Linux machine: whether a path exists, where a named removable
 * volume is mounted and what a leading "~" expands to. The home folder, the user name and the
 * folders that may hold volumes are fixed at construction. The mount table is read again for each
 * volume lookup that has a usable name.
 */
#include "core/contenturl/CoreLinuxFilesystem.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/contenturl/MountTable.h"
#include "core/contenturl/PathExists.h"

namespace zel::url {
namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string AccountName() {
    std::string user = Environment("USER");
    if (!user.empty()) {
        return user;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when there is no matching entry and then leaves found null, so
    // both are tested. The name stays empty on failure, which leaves out the per-user media
    // folders.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        user = found->pw_name;
    }
    return user;
}

LinuxFilesystemOptions OptionsFromProcess() {
    LinuxFilesystemOptions options;
    options.home = Environment("HOME");
    options.user = AccountName();
    return options;
}

// A user name that could climb out of the media folders is no user name.
bool IsPlainName(std::string_view name) {
    // The explicit length 2 keeps the zero byte in the search set; a plain literal would end
    // before it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::vector<std::string> RemovableParents(const std::string& user) {
    std::vector<std::string> parents = {"/media", "/run/media"};
    if (IsPlainName(user)) {
        parents.push_back("/media/" + user);
        parents.push_back("/run/media/" + user);
    }
    return parents;
}

}  // namespace

CoreLinuxFilesystem::CoreLinuxFilesystem() : CoreLinuxFilesystem(OptionsFromProcess()) {}

// options_ is declared before removableParents_ and so is initialized first; the list must read
// options_.user, because the parameter has been moved from by then.
CoreLinuxFilesystem::CoreLinuxFilesystem(LinuxFilesystemOptions options)
    : options_(std::move(options)), removableParents_(RemovableParents(options_.user)) {}

bool CoreLinuxFilesystem::Exists(const std::string& path) {
    return PathExists(path);
}

std::string CoreLinuxFilesystem::VolumePathForName(const std::string& name) {
    // The name comes from documents; it only ever selects among existing mount points.
    if (!IsPlainName(name)) {
        return {};
    }
    for (const std::string& point : ReadMountPoints(options_.mountsFile)) {
        // For "/media/ann/DISK" the last slash is at 10, giving the name "DISK" and the parent
        // "/media/ann".
        const std::size_t slash = point.rfind('/');
        if (slash == std::string::npos || std::string_view(point).substr(slash + 1) != name) {
            continue;
        }
        const std::string_view parent = std::string_view(point).substr(0, slash);
        // The parent must match exactly, so a mount one folder deeper is passed over. With several
        // matches, the first in table order wins.
        if (std::find(removableParents_.begin(), removableParents_.end(), parent) !=
            removableParents_.end()) {
            return point;
        }
    }
    return {};
}

std::string CoreLinuxFilesystem::ExpandUserHome(const std::string& path) {
    if (options_.home.empty() || path.empty() || path[0] != '~') {
        return path;
    }
    if (path.size() == 1 || path[1] == '/') {
        // With home "/home/ann", "~/docs" becomes "/home/ann/docs" and "~" alone becomes
        // "/home/ann".
        return options_.home + path.substr(1);
    }
    // "~name" means another user's home; documents have no business asking for that.
    return path;
}

}  // namespace zel::url
