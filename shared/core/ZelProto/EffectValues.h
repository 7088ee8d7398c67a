#pragma once

#include <string_view>

namespace zel {

// Render id of the render engine's default transition effect, used whenever a transition of a
// given duration is needed and none was chosen.
inline constexpr std::string_view kDefaultTransitionRenderId =
    "EC52A828-AD85-4602-B70C-1DEE7C904DB6";

// The render engine numbers the nine directions by grid position (0 top left to 8 bottom right);
// the schema holds one bit per direction. Positions outside the grid give no direction.
int EffectDirectionFromPosition(int position);

}  // namespace zel
