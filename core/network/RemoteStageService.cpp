#include "core/network/RemoteStageService.h"

namespace zel {

void RemoteStageService::SetPassword(const std::string& password) {
    std::lock_guard lock(mutex_);
    password_ = password;
}

void RemoteStageService::SetServiceConfig(const std::array<int32_t, 4>& hostVersion) {
    std::lock_guard lock(mutex_);
    hostVersion_ = hostVersion;
}

bool RemoteStageService::HasPassword() const {
    std::lock_guard lock(mutex_);
    return !password_.empty();
}

std::array<int32_t, 4> RemoteStageService::HostVersion() const {
    std::lock_guard lock(mutex_);
    return hostVersion_;
}

}  // namespace zel
