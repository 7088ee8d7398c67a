#pragma once

#include <string>
#include <vector>

#include "core/contenturl/IWindowsFilesystem.h"

namespace zel::url {

// The Windows rule set's view of this machine. Linux has no drive letters and no mapped network
// drives, so both lists are empty and only the existence test reaches the file system; the rule
// set still resolves URLs through the search paths. Stateless: any thread may call it.
class CoreWindowsFilesystem final : public IWindowsFilesystem {
public:
    bool Exists(const std::string& path) override;
    std::vector<MountEntry> ListNetworkShares() override;
    std::vector<MountEntry> ListVolumes() override;
};

}  // namespace zel::url
