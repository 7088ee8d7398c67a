#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zel {

// The remote stage display service.
class IRemoteStage {
public:
    virtual ~IRemoteStage() = default;

    // The password stage clients must give. A secret: kept, never logged.
    virtual void SetPassword(const std::string& password) = 0;
    // The host's version, four numbers.
    virtual void SetServiceConfig(const std::array<int32_t, 4>& hostVersion) = 0;

    // The stage clients' connection to the hub came (Start) or went (Stop: every client is
    // forgotten).
    virtual void Start() {}
    virtual void Stop() {}
    // The bytes answering a stage client's image request; empty when there is no image.
    virtual std::string HandleImageRequest(const std::string& request) { return {}; }
};

}  // namespace zel
