// The few messages zelhost itself sends the engine, built with the schema: the feature flags of
// its instance, the network configuration its options ask for, and the startup notice.
#pragma once

#include <cstdint>
#include <string>

namespace zelhost {

// What the network API and linking are set to; passwords come from files, never the command line.
struct NetworkSettings {
    uint32_t port = 0;
    std::string controlPassword;  // empty: only this machine may control
    std::string observePassword;  // empty: only this machine may observe
    std::string webRoot;
    // Stage displays on /stage: with a password, from any machine the helper admits; without
    // one, from this machine only.
    bool stage = false;
    std::string stagePassword;
    // Linked machines on the API port.
    bool link = false;
};

// kx.data.ResolvedFeatureFlags: the playlist and presentation areas of the network API are the
// engine's with `api` (without them the engine leaves them to the host); with `slides` the engine
// draws slide elements itself.
std::string FeatureFlags(bool api, bool slides);

// kx.data.ZelApiNetworkConfiguration: networking and remote access on, as `settings` ask.
std::string NetworkConfiguration(const NetworkSettings& settings);

// kx.data.SendData with startup_complete: the host's show is loaded.
std::string StartupComplete();

}  // namespace zelhost
