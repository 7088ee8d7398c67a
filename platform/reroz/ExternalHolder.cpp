/*
 * Asks an external renderer for a frame, checks it and swaps in a premultiplied copy, which
 * drawing code reads under pictureMutex.
 */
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
    // The frame number advances only when the renderer is really asked, not on calls skipped as
    // busy.
    const ExternalFrame* made = renderer->Render(time, frame++);
    // ValidSize comes first: it bounds the width at 16384, so the stride product cannot overflow.
    if (made == nullptr || made->pixels == nullptr || !ValidSize(made->width, made->height) ||
        made->stride < made->width * 4) {
        return;  // keep the previous picture
    }
    {
        std::lock_guard lock(pictureMutex);
        if (made->generation != 0 && made->generation == generation && picture &&
            picture->width == made->width && picture->height == made->height) {
            return;  // the same content: the frame keeps drawing the picture it has
        }
    }
    // Copied before taking the lock, so drawing waits only for the pointer swap.
    std::shared_ptr<const pixels::Surface> next = CopyExternalFrame(*made);
    std::lock_guard lock(pictureMutex);
    picture = std::move(next);
    generation = made->generation;
}

// Checks nothing itself; the caller must have validated size, stride and pixels.
std::shared_ptr<pixels::Surface> CopyExternalFrame(const ExternalFrame& frame) {
    auto out = std::make_shared<pixels::Surface>(frame.width, frame.height);
    if (frame.premultiplied) {
        pixels::FromPremultipliedBgra(*out, frame.pixels, frame.stride);
    } else {
        pixels::FromStraightBgra(*out, frame.pixels, frame.stride);
    }
    return out;
}

}  // namespace reroz
