#include "core/rendering/MediaMetadata.h"

#include <algorithm>
#include <cmath>

namespace rendering {

FittedSize FitToBox(double sourceWidth, double sourceHeight, double left, double right, double top,
                    double bottom, int32_t boxWidth, int32_t boxHeight) {
    const auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    const double width = std::max(1.0, finite(sourceWidth) - (finite(left) + finite(right)));
    const double height = std::max(1.0, finite(sourceHeight) - (finite(top) + finite(bottom)));
    if (boxWidth <= 0 || boxHeight <= 0) {
        return {};
    }
    const auto round = [](double v) {
        return static_cast<int32_t>(std::clamp(std::floor(v + 0.5), 0.0, 2147483646.0));
    };
    FittedSize out;
    if (double(boxWidth) / double(boxHeight) > width / height) {
        out.height = boxHeight;
        out.width = round(double(boxHeight) * width / height);
    } else {
        out.width = boxWidth;
        out.height = round(double(boxWidth) * height / width);
    }
    if (out.width % 2 != 0) {
        ++out.width;
    }
    return out;
}

}  // namespace rendering
