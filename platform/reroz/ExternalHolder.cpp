#include "platform/reroz/ExternalHolder.h"

#include "platform/reroz/EngineLimits.h"

namespace reroz {

void ExternalHolder::Render(double time) {
    if (busy.exchange(true)) {
        return;
    }
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release{busy};
    const ExternalFrame* made = renderer->Render(time, frame++);
    if (made == nullptr || made->pixels == nullptr || !ValidSize(made->width, made->height) ||
        made->stride < made->width * 4) {
        return;  // keep the previous picture
    }
    auto next = std::make_shared<pixels::Surface>(made->width, made->height);
    pixels::FromStraightBgra(*next, made->pixels, made->stride);
    std::lock_guard lock(pictureMutex);
    picture = std::move(next);
}

}  // namespace reroz
