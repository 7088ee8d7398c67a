#pragma once

// The digital audio setup (buses and the main, monitor and SDI/NDI devices) turned into the
// render engine's audio configuration: per device a routing table (which device channels each
// bus feeds), mute and test-tone flags, a level and a delay.

#include <cstdint>

#include "platform/reroz/Reroz.h"

namespace kx::data {
class DigitalAudio_Device;
class DigitalAudio_Setup;
}  // namespace kx::data

namespace rendering {

// Level sent for a switched-off main output: the most negative finite double.
inline constexpr double kAudioLevelOff = -1.7976931348623157e308;

// The buses the engine routes: the setup's, at most 16. `busCount` is this number, so media
// channels spread over buses that exist (a setup of 20 buses counts 16).
int32_t RoutedBusCount(const kx::data::DigitalAudio_Setup& setup);

// Per bus (the first 16): the device's channels mapped to it, in map order, at most 64. A bus
// without `solo` gets none when `anySolo` is set or it is muted.
reroz::AudioRoutingTable BuildRouting(const kx::data::DigitalAudio_Setup& setup,
                                      const kx::data::DigitalAudio_Device& device, bool anySolo);

struct AudioChannelFlagArrays {
    reroz::AudioChannelFlags mute{};
    reroz::AudioChannelFlags tone{};
};
// Channel i is muted by its own mute or by a muted bus that lists it in `routing`; it carries the
// tone by its own tone or by a test-tone bus that lists it.
AudioChannelFlagArrays BuildChannelFlags(const kx::data::DigitalAudio_Setup& setup,
                                         const kx::data::DigitalAudio_Device& device,
                                         const reroz::AudioRoutingTable& routing);

// The master channel's level; the first channel's delay (0 without channels).
double DeviceLevel(const kx::data::DigitalAudio_Device& device);
double DeviceDelay(const kx::data::DigitalAudio_Device& device);

// Tells the engine the whole setup with `busCount` (RoutedBusCount) buses.
void SendDigitalAudioSetup(reroz::ssKXRender& engine, const kx::data::DigitalAudio_Setup& setup,
                           int32_t busCount);

}  // namespace rendering
