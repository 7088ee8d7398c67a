#pragma once

// The text renderer's extra layers per element of a slide, as the host describes them when the
// slide is prepared. Keyed by the element's UUID text (UUIDToString).

#include <string>
#include <unordered_map>
#include <vector>

namespace kx::data {
class SlideElementTextRenderInfo_Layer;
}  // namespace kx::data

namespace rendering {

using SlideTextElementLayerInfo = kx::data::SlideElementTextRenderInfo_Layer;
using SlideTextElementInfo =
    std::unordered_map<std::string, std::vector<SlideTextElementLayerInfo>>;

}  // namespace rendering
