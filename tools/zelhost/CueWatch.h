// The watch of the cues network clients fire while the host serves: the engine's callbacks tell
// it how far each cue got, and its reports are the lines the show benchmark reads.
#pragma once

#include <memory>

#include "OnScreenWatch.h"

namespace reroz {
class SoftwareEngine;
}

namespace zelhost {

// The watch the engine's callbacks tell, or none.
std::shared_ptr<OnScreenWatch> CurrentWatch();

// Starts a watch of `engine`'s audience outputs that prints each cue's report, and makes it the
// current one.
std::shared_ptr<OnScreenWatch> WatchFiredCues(reroz::SoftwareEngine& engine);

// No watch is told any more; one a trigger still holds lives until that trigger lets go.
void ForgetWatch();

}  // namespace zelhost
