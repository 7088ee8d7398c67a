// The messages zelhost itself sends the engine (HostMessages.h).

#include "HostMessages.h"

#include <zelApi.pb.h>
#include <zelCore.pb.h>
#include <zelCoreFeatureFlags.pb.h>

namespace zelhost {

std::string FeatureFlags(bool api, bool slides) {
    kx::data::ResolvedFeatureFlags flags;
    flags.set_core_slide_rendering(slides);
    flags.set_core_networkapi_playlist(api);
    flags.set_core_networkapi_presentation(api);
    return flags.SerializeAsString();
}

std::string NetworkConfiguration(const NetworkSettings& settings) {
    kx::data::ZelApiNetworkConfiguration configuration;
    configuration.set_enable_network(true);
    configuration.set_port(settings.port);
    configuration.set_remote_enable(true);
    configuration.set_remote_control_enable(true);
    configuration.set_remote_control_password(settings.controlPassword);
    configuration.set_remote_observe_enable(true);
    configuration.set_remote_observe_password(settings.observePassword);
    if (settings.stage) {
        configuration.set_stage_enable(true);
        // The engine's stage service takes it too.
        configuration.set_stage_password(settings.stagePassword);
    }
    configuration.set_link_enable(settings.link);
    configuration.set_web_resource_root(settings.webRoot);
    return configuration.SerializeAsString();
}

std::string StartupComplete() {
    kx::data::SendData data;
    data.mutable_startup_complete();
    return data.SerializeAsString();
}

}  // namespace zelhost
