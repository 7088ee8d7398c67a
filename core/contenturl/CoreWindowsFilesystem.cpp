/*
 * Forwards existence tests to PathExists and reports no mounts, so strategies that walk drives
 * find nothing to try.
 */
#include "core/contenturl/CoreWindowsFilesystem.h"

#include "core/contenturl/PathExists.h"

namespace zel::url {

bool CoreWindowsFilesystem::Exists(const std::string& path) {
    return PathExists(path);
}

std::vector<MountEntry> CoreWindowsFilesystem::ListNetworkShares() {
    return {};
}

std::vector<MountEntry> CoreWindowsFilesystem::ListVolumes() {
    return {};
}

}  // namespace zel::url
