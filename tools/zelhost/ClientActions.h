// What the host's API does on the engine for network clients: clear a layer, switch the screens,
// fire or preroll a cue of the show, play a build, send what it built, capture a screen. Connected
// once the instance exists, and cut off before it is destroyed.
#pragma once

#include <memory>
#include <string>

#include "HostCommon.h"
#include "OnScreenWatch.h"

namespace reroz {
class SoftwareEngine;
}

namespace zelhost {

// The loaded library and the instance the clients' actions reach.
struct ClientEngine {
    void* handle = nullptr;  // the library's exports
    ZelCoreInstance instance = nullptr;
    SendDataFn sendData = nullptr;
    reroz::SoftwareEngine* engine = nullptr;  // none: no render engine was handed over
};

// Connects the host's API to `engine`; with `watchCues` the cues clients fire are watched until
// they show (the watch returned, held until the instance is gone). `show` is the show folder and
// `frames` the frames folder, beside which captures are recorded.
std::shared_ptr<OnScreenWatch> ConnectClientActions(const ClientEngine& engine, bool watchCues,
                                                    const std::string& show,
                                                    const std::string& frames);

// No new action from a client (nor a change of the link group, nor a thumbnail); a preroll still
// waiting is answered and one being fired finishes before this returns, so that the instance can
// go.
void DisconnectClientActions();

}  // namespace zelhost
