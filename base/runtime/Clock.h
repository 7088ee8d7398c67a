#pragma once

// The clock moved down to common/ so the layers below the runtime share it; runtime code keeps
// including it from here.
#include "common/Clock.h"
