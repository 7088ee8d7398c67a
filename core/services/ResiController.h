#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Sources/Core/Controller.h"
#include "core/services/IResiController.h"
#include "core/services/IResiStatus.h"

namespace zel {

class IIPCHub;

// One destination group or encoder profile as the enumerations hand it to the host.
struct ZelResiNamedItem {
    const char* name;
    const char* uuid;
};

// The streaming controller. This build has no encoder connection yet: it keeps what the host
// sets and enumerates nothing; streams do not start.
class ResiController final : public Controller, public IResiStatus, public IResiController {
public:
    static constexpr int32_t kKind = 4;
    static constexpr const char* kName = "Resi";

    using ItemCallback = void (*)(void* userData, const ZelResiNamedItem* item);

    ResiController(const ZelCoreInstanceCreateInfo& info, std::weak_ptr<IIPCHub> hub);
    ~ResiController() override;

    // IResiStatus
    bool IsStreaming() const override { return false; }
    // IResiController
    void SetProcessLocation(const std::string& path) override;
    void SetAccessToken(const std::string& token) override;
    void StartStream(const std::string& first, const std::string& second, const std::string& third,
                     const std::string& fourth) override;
    void StopStream() override;

    void BeginPluginRemoval();
    void BeginUpdate();
    void EndUpdate();
    void RefreshDestinationGroups();
    void AbortRemoteRequest();
    void PrepareForShutdown();
    void AbortFileUpload();
    // Calls `callback` once per known item; none are known without an encoder connection.
    void EnumerateDestinationGroups(void* userData, ItemCallback callback);
    void EnumerateEncoderProfiles(void* userData, ItemCallback callback);

    // "ZelP-" and the host version joined by dots.
    const std::string& ClientVersion() const { return clientVersion_; }
    bool HasAccessToken() const;

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

private:
    const std::string clientVersion_;
    const std::weak_ptr<IIPCHub> hub_;
    mutable std::mutex mutex_;
    std::string processLocation_;
    std::string accessToken_;
    std::atomic<bool> preparingShutdown_{false};
};

}  // namespace zel
