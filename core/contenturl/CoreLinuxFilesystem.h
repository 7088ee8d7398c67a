#pragma once

#include <string>
#include <vector>

#include "core/contenturl/IMacFilesystem.h"

namespace zel::url {

// Where the Linux view looks. The default constructor takes these from the process.
struct LinuxFilesystemOptions {
    std::string mountsFile = "/proc/self/mounts";
    std::string home;  // $HOME; an empty home leaves "~" alone
    std::string user;  // $USER, else the account name of the process's user
};

// The POSIX rule set's view of this machine. A named volume is a removable medium mounted as
// a folder of that name directly under /media, /run/media, /media/<user> or /run/media/<user>;
// "~" is the home folder. Reads the mounts file afresh on every call, so media plugged in
// later are found; keeps no other state, so any thread may call it.
class CoreLinuxFilesystem final : public IMacFilesystem {
public:
    CoreLinuxFilesystem();
    explicit CoreLinuxFilesystem(LinuxFilesystemOptions options);

    bool Exists(const std::string& path) override;
    std::string VolumePathForName(const std::string& name) override;
    std::string ExpandUserHome(const std::string& path) override;

private:
    const LinuxFilesystemOptions options_;
    const std::vector<std::string> removableParents_;
};

}  // namespace zel::url
