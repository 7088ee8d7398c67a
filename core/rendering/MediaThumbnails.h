#pragma once

// What the host asks of a media file: its facts and a picture of it at a time, fitted into the
// asked box, as raw pixels or a PNG.

#include <cstdint>

#include "platform/reroz/Reroz.h"
#include "zelcore/zelcore.h"

namespace rendering {

struct SnapshotSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const SnapshotSize&) const = default;
};

// The source less its insets (at least 1 × 1) fitted into width × height keeping its shape,
// rounded to the nearest pixel; an odd width is made even.
SnapshotSize FitSnapshotSize(int32_t sourceWidth, int32_t sourceHeight, float left, float right,
                             float top, float bottom, int32_t width, int32_t height);

// Polls every 100 ms until the engine is ready; false once `seconds` passed or its start failed.
bool WaitForEngineReady(reroz::ssKXRender& engine, int32_t seconds);

// A serialized kx.data.MediaMetadataRequestInfo in; the callback gets the serialized response and
// the picture (raw BGRA rows, or the PNG bytes), which live until it returns. -1 for a request
// that does not parse, -6 without a ready engine, -7 for a file the engine cannot read, -4 when
// the answer does not serialize.
ZelResult GetMediaMetadata(reroz::ssKXRender* engine, const uint8_t* data, int32_t length,
                           void* userData, ZelMediaMetadataCallback callback,
                           bool useMediaRotation);

}  // namespace rendering
