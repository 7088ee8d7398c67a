/*
 * Pure conversions for device and overlay values: decibels to linear gain, doubles to pixel
 * coordinates, and layer numbers to label keys and default labels. The two label functions share
 * LabelFor, so a key and its default label always come from the same row.
 */
#include "DeviceValues.h"

#include <array>
#include <cmath>
#include <limits>

namespace zel {

namespace {

// ln(10) / 20: exp(level * this) is 10^(level/20).
constexpr double kDecibelToNaturalLog = 0.11512925464970228;

struct LayerLabel {
    std::string_view key;
    std::string_view default_label;
};

constexpr std::array<LayerLabel, 6> kLayerLabels = {{
    {"AUDIENCE_LOOKS_VIDEO_INPUT_label", "Video Input"},
    {"AUDIENCE_LOOKS_MEDIA_label", "Media"},
    {"AUDIENCE_LOOKS_SLIDE_label", "Slide"},
    {"AUDIENCE_LOOKS_ANNOUNCEMENTS_label", "Announcements"},
    {"AUDIENCE_LOOKS_PROPS_label", "Props"},
    {"AUDIENCE_LOOKS_MESSAGES_label", "Messages"},
}};

// Going through an unsigned type keeps the index within 0 to 5, where a signed remainder could be
// negative: -1 becomes 2^64 - 1, which leaves 3 modulo 6.
const LayerLabel& LabelFor(std::int32_t layer) {
    const auto wide = static_cast<std::uint64_t>(static_cast<std::int64_t>(layer));
    return kLayerLabels[wide % kLayerLabels.size()];
}

}  // namespace

// 20 dB gives exp(2.3026), about 10, and -20 dB about 0.1.
double DecibelsToGain(double level_db) {
    return std::exp(level_db * kDecibelToNaturalLog);
}

double InputChannelGain(const kx::data::DigitalAudio_Device_Channel& channel) {
    return channel.mute_enable() ? 0.0 : DecibelsToGain(channel.level());
}

std::int32_t RoundOutputCoordinate(double value) {
    // NaN fails both range tests below and would reach the cast, whose result is undefined for it.
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined.
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(rounded);
}

std::string_view LayerIdentificationKey(std::int32_t layer) {
    return LabelFor(layer).key;
}

std::string_view LayerIdentificationDefaultLabel(std::int32_t layer) {
    return LabelFor(layer).default_label;
}

}  // namespace zel
