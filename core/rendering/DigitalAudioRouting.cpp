/*
 * Turns the document's digital audio setup into calls on the render engine. For the main, monitor
 * and SDI/NDI devices, SendDigitalAudioSetup first builds a routing table from solos, mutes and
 * channel maps. It then derives the mute and tone flags from that same table, so the flags agree
 * with what is really routed, and sends both with the level. The bus count is passed in and has to
 * be RoutedBusCount of the same setup, the limit the builders use themselves.
 */
#include "core/rendering/DigitalAudioRouting.h"

#include <algorithm>

#include "digitalAudio.pb.h"

namespace rendering {
namespace {

using Setup = kx::data::DigitalAudio_Setup;
using Device = kx::data::DigitalAudio_Device;

bool AnyBusSolo(const Setup& setup) {
    return std::any_of(setup.buses().begin(), setup.buses().end(),
                       [](const kx::data::DigitalAudio_Bus& bus) { return bus.solo(); });
}

bool AnyChannelSolo(const Device& device) {
    const auto& channels = device.routing().channels();
    return std::any_of(
        channels.begin(), channels.end(),
        [](const kx::data::DigitalAudio_Device_Channel& c) { return c.solo_enable(); });
}

// The count is clamped to the array's size before it becomes an end iterator, so a negative count
// searches nothing and one above the capacity stops at the last slot.
bool Lists(const reroz::AudioRoutingEntry& entry, int32_t channel) {
    const int32_t count = std::clamp(entry.count, 0, int32_t(entry.channels.size()));
    return std::find(entry.channels.begin(), entry.channels.begin() + count, channel) !=
           entry.channels.begin() + count;
}

// The monitor passes false for `delay` and the SDI/NDI device true. The main device does not go
// through here, because its level can be replaced by kAudioLevelOff.
void SendFlagsLevelDelay(reroz::ssKXRender& engine, int32_t device, const Setup& setup,
                         const Device& source, const reroz::AudioRoutingTable& routing,
                         bool delay) {
    const AudioChannelFlagArrays flags = BuildChannelFlags(setup, source, routing);
    engine.SetAudioMute(device, flags.mute);
    engine.SetAudioTone(device, flags.tone);
    engine.SetAudioLevel(device, DeviceLevel(source));
    if (delay) {
        engine.SetAudioDelay(device, DeviceDelay(source));
    }
}

}  // namespace

int32_t RoutedBusCount(const Setup& setup) {
    return std::min(setup.buses_size(), reroz::kAudioBuses);
}

reroz::AudioRoutingTable BuildRouting(const Setup& setup, const Device& device, bool anySolo) {
    // Value-initialised, so a bus skipped below keeps a count of 0 and feeds no channel.
    reroz::AudioRoutingTable table{};
    const int32_t buses = RoutedBusCount(setup);
    const auto& routing = device.routing();
    const auto channelCount = static_cast<uint32_t>(routing.channels_size());
    for (int32_t b = 0; b < buses; ++b) {
        const kx::data::DigitalAudio_Bus& bus = setup.buses(b);
        // Solo wins over mute here: a bus that is both still gets its channels, and
        // BuildChannelFlags then mutes them. With bus 0 soloed, bus 1 plain and `anySolo` set, bus
        // 0 is filled and bus 1 stays empty.
        if (!bus.solo() && (anySolo || bus.muted())) {
            continue;
        }
        reroz::AudioRoutingEntry& entry = table[size_t(b)];
        for (const kx::data::DigitalAudio_Device_Map& map : routing.map()) {
            if (entry.count >= int32_t(entry.channels.size())) {
                break;
            }
            // A map entry may name a channel the device does not have; with 8 channels, index 8
            // and above is dropped.
            if (map.channel_index() >= channelCount) {
                continue;
            }
            const auto& mapped = map.mapped_indices();
            // One map entry adds its channel at most once to a bus, even if its indices repeat
            // that bus.
            if (std::find(mapped.begin(), mapped.end(), uint32_t(b)) != mapped.end()) {
                entry.channels[size_t(entry.count++)] = static_cast<int32_t>(map.channel_index());
            }
        }
    }
    return table;
}

AudioChannelFlagArrays BuildChannelFlags(const Setup& setup, const Device& device,
                                         const reroz::AudioRoutingTable& routing) {
    AudioChannelFlagArrays flags;
    const int32_t buses = RoutedBusCount(setup);
    const auto& channels = device.routing().channels();
    for (int32_t i = 0; i < reroz::kAudioDeviceChannels; ++i) {
        bool mute = i < channels.size() && channels.Get(i).mute_enable();
        bool tone = i < channels.size() && channels.Get(i).tone_enable();
        // Stops as soon as both flags are set, since buses can only add to them. With a table from
        // BuildRouting, a muted bus lists channels only when it is also soloed. If test-tone bus 2
        // lists channel 5, channel 5 gets tone 1 even when its own switch is off.
        for (int32_t b = 0; b < buses && !(mute && tone); ++b) {
            const kx::data::DigitalAudio_Bus& bus = setup.buses(b);
            if ((bus.muted() || bus.test_tone()) && Lists(routing[size_t(b)], i)) {
                mute = mute || bus.muted();
                tone = tone || bus.test_tone();
            }
        }
        flags.mute[size_t(i)] = mute ? 1 : 0;
        flags.tone[size_t(i)] = tone ? 1 : 0;
    }
    return flags;
}

double DeviceLevel(const Device& device) {
    return device.routing().master_channel().level();
}

// The engine takes one delay per device, so the first channel's value stands for all of them.
double DeviceDelay(const Device& device) {
    const auto& channels = device.routing().channels();
    return channels.empty() ? 0.0 : channels.Get(0).audio_delay();
}

void SendDigitalAudioSetup(reroz::ssKXRender& engine, const Setup& setup, int32_t busCount) {
    engine.SetAudioBusCount(busCount);
    const Device& main = setup.main_output_device();
    const Device& monitor = setup.monitor_device();
    engine.SetMainAudioDevice(main.renderid());
    engine.SetMonitorAudioDevice(setup.monitor_on_mains() ? main.renderid() : monitor.renderid());

    const bool anyBusSolo = AnyBusSolo(setup);
    const reroz::AudioRoutingTable mainRouting =
        BuildRouting(setup, main, anyBusSolo || AnyChannelSolo(main));
    engine.SetAudioRouting(reroz::kAudioMain, mainRouting, busCount);
    const AudioChannelFlagArrays mainFlags = BuildChannelFlags(setup, main, mainRouting);
    // Switching the main output off changes only its level; routing, delay and flags are still
    // sent.
    engine.SetAudioLevel(reroz::kAudioMain,
                         setup.disable_main_output_device() ? kAudioLevelOff : DeviceLevel(main));
    engine.SetAudioDelay(reroz::kAudioMain, DeviceDelay(main));
    engine.SetAudioMute(reroz::kAudioMain, mainFlags.mute);
    engine.SetAudioTone(reroz::kAudioMain, mainFlags.tone);

    // Monitoring on the mains reuses the main routing with the main device's own level, so it is
    // not silenced by kAudioLevelOff. The empty flag arrays clear mute and tone on the monitor.
    if (setup.monitor_on_mains()) {
        engine.SetAudioRouting(reroz::kAudioMonitor, mainRouting, busCount);
        engine.SetAudioLevel(reroz::kAudioMonitor, DeviceLevel(main));
        engine.SetAudioMute(reroz::kAudioMonitor, {});
        engine.SetAudioTone(reroz::kAudioMonitor, {});
    } else {
        const reroz::AudioRoutingTable monitorRouting = BuildRouting(setup, monitor, anyBusSolo);
        engine.SetAudioRouting(reroz::kAudioMonitor, monitorRouting, busCount);
        SendFlagsLevelDelay(engine, reroz::kAudioMonitor, setup, monitor, monitorRouting, false);
    }

    int32_t sdiNdi = -1;
    if (engine.GetSdiNdiAudioDevice(&sdiNdi)) {
        const Device& device = setup.sdi_ndi_device();
        // A disabled SDI/NDI device is still sent an empty table, which replaces any routing it
        // was given earlier.
        const reroz::AudioRoutingTable routing =
            setup.enable_sdi_ndi_device()
                ? BuildRouting(setup, device, anyBusSolo || AnyChannelSolo(device))
                : reroz::AudioRoutingTable{};
        engine.SetAudioRouting(sdiNdi, routing, busCount);
        SendFlagsLevelDelay(engine, sdiNdi, setup, device, routing, true);
    }
}

}  // namespace rendering
