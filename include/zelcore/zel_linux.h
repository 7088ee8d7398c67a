/* Linux stand-ins in the host interface: what a Linux host passes or receives where a Windows
 * host would use a window handle, and the form of the clock-source-changed callback.
 * See docs/render-engine.md. */
#ifndef ZELCORE_ZEL_LINUX_H
#define ZELCORE_ZEL_LINUX_H

#include <stdint.h>

#include "zel_export.h"

ZEL_BEGIN_DECLS

/* There is no window handle to give: `window` of zelCreateRenderView points at a ZelViewBuffer
 * instead (copied at creation; `structSize` = sizeof(ZelViewBuffer)). Each new picture of the
 * view, scaled to width x height, is handed to `frameReady` as straight RGBA rows (`stride` bytes
 * apart) that stay valid only during the call, on a thread of the engine; a slow callback delays
 * later pictures of views, never the outputs. zelDestroyRenderView returns after a call in
 * progress for that view ended (unless made from inside it). */
typedef void (*ZelViewFrameCallback)(const uint8_t* rgba, int32_t width, int32_t height,
                                     int32_t stride, uint64_t frame, void* userData);
typedef struct ZelViewBuffer {
    uint32_t structSize;
    int32_t width;
    int32_t height;
    ZelViewFrameCallback frameReady;
    void* userData;
} ZelViewBuffer;

/* The `first` argument of zelAddClockSourceChangedCallback (`second` is its userData): called on
 * an engine thread whenever the clock sources changed (the outputs started again). Removal waits
 * for a call of that registration in progress, unless made from inside it. */
typedef void (*ZelClockSourceChangedCallback)(void* userData);

ZEL_END_DECLS

#endif /* ZELCORE_ZEL_LINUX_H */
