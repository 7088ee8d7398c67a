#include "core/services/ResiController.h"

#include <utility>

namespace zel {
namespace {

std::string ClientVersionText(const ZelCoreInstanceCreateInfo& info) {
    std::string text = "ZelP-";
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            text += '.';
        }
        text += std::to_string(info.hostVersion[i]);
    }
    return text;
}

}  // namespace

ResiController::ResiController(const ZelCoreInstanceCreateInfo& info, std::weak_ptr<IIPCHub> hub)
    : Controller(kKind, kName), clientVersion_(ClientVersionText(info)), hub_(std::move(hub)) {}

ResiController::~ResiController() = default;

ZelResult ResiController::OnStartup(const ZelCoreInstanceCreateInfo*, const char*) {
    return 0;
}

ZelResult ResiController::OnShutdown() {
    return 0;
}

void ResiController::SetProcessLocation(const std::string& path) {
    std::lock_guard lock(mutex_);
    processLocation_ = path;
}

void ResiController::SetAccessToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    accessToken_ = token;
}

bool ResiController::HasAccessToken() const {
    std::lock_guard lock(mutex_);
    return !accessToken_.empty();
}

void ResiController::StartStream(const std::string&, const std::string&, const std::string&,
                                 const std::string&) {}

void ResiController::StopStream() {}

void ResiController::BeginPluginRemoval() {}
void ResiController::BeginUpdate() {}
void ResiController::EndUpdate() {}
void ResiController::RefreshDestinationGroups() {}
void ResiController::AbortRemoteRequest() {}
void ResiController::AbortFileUpload() {}

void ResiController::PrepareForShutdown() {
    preparingShutdown_.store(true);
}

void ResiController::EnumerateDestinationGroups(void*, ItemCallback) {}

void ResiController::EnumerateEncoderProfiles(void*, ItemCallback) {}

}  // namespace zel
