#pragma once

#include <string>
#include <vector>

#include "core/contenturl/IGenericFilesystem.h"

namespace zel::url {

// A mounted volume or a connected network drive, as the Windows rule set sees it.
struct MountEntry {
    // Volumes: the root folder ("E:\"). Network drives: the local device ("Z:"), empty for a
    // connection made without a drive letter.
    std::string root;
    // Volumes: the label, possibly empty. Network drives: the remote name ("\\server\share").
    std::string name;
};

// What the Windows rule set needs beyond existence: which drives are there to relink against.
class IWindowsFilesystem : public IGenericFilesystem {
public:
    // Connected network drives, in the order the system lists them.
    virtual std::vector<MountEntry> ListNetworkShares() = 0;
    // Mounted volumes that can be read, in drive order.
    virtual std::vector<MountEntry> ListVolumes() = 0;
};

}  // namespace zel::url
