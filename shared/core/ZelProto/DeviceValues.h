#pragma once

// Conversions of device and overlay values that more than one consumer of the workspace records
// needs, kept in one place so that the render bridge, the test patterns and the capture side
// agree on them.

#include <cstdint>
#include <string_view>

#include "digitalAudio.pb.h"
#include "recording.pb.h"

namespace zel {

// Linear gain of a level in decibels: 10^(level/20), 0 dB being unity.
double DecibelsToGain(double level_db);

// Gain of an input device channel, or of the whole input when given its `master_channel`: 0 when
// the channel is muted, otherwise the linear gain of its `level`.
double InputChannelGain(const kx::data::DigitalAudio_Device_Channel& channel);

// A pixel coordinate of an output rectangle: the nearest integer, halves away from zero, held
// within the int32 range (NaN gives 0).
std::int32_t RoundOutputCoordinate(double value);

// Look identification labels. Values outside the six declared layers wrap: the label is the one at
// position (value sign-extended to 64 bits, read as unsigned) modulo 6, so -1 names the
// announcements layer and 6 the video input layer.
std::string_view LayerIdentificationKey(std::int32_t layer);
std::string_view LayerIdentificationDefaultLabel(std::int32_t layer);

}  // namespace zel
