#pragma once

// What the engine receives with each output, computed from the workspace's screen documents
// (corner pin, colour adjustment, edge blends, alpha mode, output type), the recording tables
// (codec and frame rate in both directions) and the recording destination's disk space.

#include <array>
#include <cstdint>

#include "platform/reroz/Reroz.h"
#include "recording.pb.h"
#include "screens.pb.h"
#include "zelscreen.pb.h"

namespace rendering {

// The records are the engine's own (the engine applies them after composition).
using CornerPinRecord = reroz::CornerPinRecord;
using ColorAdjustmentRecord = reroz::ColorAdjustmentRecord;
using EdgeBlendBlock = reroz::EdgeBlendBlock;
using EdgeBlendRecord = reroz::EdgeBlendRecord;

std::array<float, 4> ColorToFloats(const kx::data::Color& color);

void FillCornerPin(CornerPinRecord* record, int32_t mode, const kx::data::CornerValues& corners,
                   float width, float height);

void FillColorAdjustment(ColorAdjustmentRecord* record, bool a,
                         const kx::data::Screen_ColorAdjustment& adjustment, bool b, bool c);

// `arrangement` may be null or any arrangement: only an edge-blend arrangement fills blocks.
void FillEdgeBlends(EdgeBlendRecord* record, const kx::data::Screen& screen,
                    const kx::data::QuorvaneScreen* arrangement);

int32_t ToEngineBlendMode(int32_t mode);
// 0 opaque, 1 premultiplied, 2 straight.
int32_t ToEngineAlphaMode(int32_t mode, bool disabled);
int32_t ToEngineOutputType(int32_t type);

int32_t ToEngineRecordingCodec(int32_t codec);
// The engine's available-codec numbers to the host's; -1 for a number outside 0 to 14.
int32_t ToHostCodecNumber(int32_t engineCodec);
double ToRecordingFrameRate(int32_t frameRate);

// `onSystemDrive`: the path lies on the same file system as the root directory. A failing space
// query gives 0 free and 0 total bytes. Null out pointers are skipped.
void QueryRecordingDestination(const char* path, uint64_t* freeBytes, uint64_t* totalBytes,
                               bool* onSystemDrive);

}  // namespace rendering
