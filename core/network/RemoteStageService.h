#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/engine/IRemoteStage.h"

namespace zel {

// Serves stage layouts to remote displays. This build keeps its settings; serving comes with the
// hub.
class RemoteStageService final : public IRemoteStage {
public:
    void SetPassword(const std::string& password) override;
    void SetServiceConfig(const std::array<int32_t, 4>& hostVersion) override;

    bool HasPassword() const;
    std::array<int32_t, 4> HostVersion() const;

private:
    mutable std::mutex mutex_;
    std::string password_;
    std::array<int32_t, 4> hostVersion_{};
};

}  // namespace zel
