#pragma once

// The helpers' heartbeats measure with the same estimator as the render engines' clock exchange.

#include "common/ClockSyncEstimator.h"

namespace zelnet::link {

using zel::ClockEstimate;
using zel::ClockSyncEstimator;

}  // namespace zelnet::link
