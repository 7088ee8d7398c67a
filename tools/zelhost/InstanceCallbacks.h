// The callbacks zelhost gives the engine at creation: each prints what it receives, and the few
// a host must act on are answered from the loaded show or passed to the host's API state.
#pragma once

#include <string>

#include "HostCommon.h"
#include "zelcore/zelcore.h"

namespace zelhost {

// A host's creation info with every callback of this host set; the caller adds the rest.
ZelCoreInstanceCreateInfo MakeCreateInfo();

// Where the engine's requests for a web sign-in (SendDataResponse.request_webfill_token_and_cookies)
// are answered, at once, on the thread that asks: the planning service's (its link the service's
// web address, ZEL_PCO_WEB_ORIGIN, as the engine's planning client takes it) with `token` (none
// when empty), any other (a web page's) with no token and no cookies. The token is never printed.
// Before the instance goes: SetWebSignIn(nullptr, nullptr, "").
void SetWebSignIn(ZelCoreInstance instance, SendDataFn sendData, std::string token);

}  // namespace zelhost
