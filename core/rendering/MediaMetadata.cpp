#include "core/rendering/MediaMetadata.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace rendering {

FittedSize FitToBox(double sourceWidth, double sourceHeight, double left, double right, double top,
                    double bottom, int64_t boxWidth, int64_t boxHeight) {
    const auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    // The engine cuts by single-precision insets: each pair is summed as it gets them, and the
    // cut taken from the picture in double precision.
    const auto cut = [&finite](double a, double b) {
        return double(float(finite(a)) + float(finite(b)));
    };
    const double width = std::max(1.0, finite(sourceWidth) - cut(left, right));
    const double height = std::max(1.0, finite(sourceHeight) - cut(top, bottom));
    if (boxWidth <= 0 || boxHeight <= 0) {
        return {};
    }
    // The computed side never passes the box's own side, so it always has a 64-bit value.
    const double limit = double(std::max(boxWidth, boxHeight));
    const auto round = [limit](double v) {
        return static_cast<int64_t>(std::clamp(std::floor(v + 0.5), 0.0, limit));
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

bool FitsEngineRequest(const FittedSize& size) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    return size.width >= 1 && size.height >= 1 && size.width <= kMax && size.height <= kMax;
}

bool BufferCanBeHad(uint64_t bytes) {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) {
        return true;  // nothing known: the allocation itself answers
    }
    const unsigned __int128 unit = info.mem_unit != 0 ? info.mem_unit : 1;
    const unsigned __int128 memory =
        (static_cast<unsigned __int128>(info.totalram) + info.totalswap) * unit;
    return bytes <= memory && bytes <= uint64_t(std::numeric_limits<std::ptrdiff_t>::max());
}

}  // namespace rendering
