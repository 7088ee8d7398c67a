// The callbacks zelhost gives the engine at creation: each prints what it receives, and the few
// a host must act on are answered from the loaded show or passed to the host's API state.
#pragma once

#include "zelcore/zelcore.h"

namespace zelhost {

// A host's creation info with every callback of this host set; the caller adds the rest.
ZelCoreInstanceCreateInfo MakeCreateInfo();

}  // namespace zelhost
