// The network API's start-up as a host must do it (callbacks first, then the configuration), the
// link group's settings handed to the helper, and the clients' messages answered by the host.
#pragma once

#include <cstdint>
#include <string>

#include "HostMessages.h"
#include "zelcore/zelcore.h"

namespace zelhost {

struct ApiOptions : zelhost::NetworkSettings {
    bool on = false;
    // Linking: the group this host forms or joins, its join password (from a file or the
    // environment, never the command line), and a machine to invite once the helper is up.
    std::string groupName;
    std::string joinPassword;
    std::string inviteIp;
    uint32_t invitePort = 0;
};
// A port free for both the helper's listener and the render engine's clock listener, or 0 when
// none was found.
uint32_t PickApiPort();

// Turns the network API on; false when the library lacks the calls or refuses them.
bool StartApi(void* handle, ZelCoreInstance instance, const ApiOptions& api);

// Waits for the helper's report of its listener: false (with the reason printed) when it could
// not listen, a port taken by another program among the reasons, or did not report in time.
bool ApiListening(const ApiOptions& api);

// Asks the helper to bring the machine named by --link-invite into this machine's group; the
// helper reports the outcome (HostLink prints it).
void InviteMachine(void* handle, ZelCoreInstance instance, const ApiOptions& api);

}  // namespace zelhost
