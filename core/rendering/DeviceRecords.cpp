/*
 * Translates the engine's device descriptions into the fixed-size records the host reads.
 * Descriptions of outputs are first joined with their configured mode and rectangle, and the Build
 * functions then write the result into a record. Each builder clears its record before anything
 * else, so whatever it does not set reads as zero, and it needs a valid record pointer. Texts and
 * lists are cut to the space the record has, and engine numbers pass through a table per device
 * kind. Nothing is kept between calls, but converting a mode can send messages to the host.
 */
#include "core/rendering/DeviceRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/logging/SendErrorToHost.h"
#include "shared/core/ZelProto/DeviceValues.h"

namespace rendering {
namespace {

// The first message carries a no-break space after the ellipsis; hosts match the text as is.
constexpr const char* kUnknownFieldDominance =
    "Unknown field dominance\u2026\u00a0will default to non-interlaced";
// Here a plain space follows the ellipsis, unlike in the message above.
constexpr const char* kSegmentedFrame =
    "Assuming segmented frame works with progressive render path\u2026 test and confirm "
    "assumption or report to engine dev";

// Compares as size_t before narrowing, so a huge count cannot wrap to a negative number. `most`
// must not be negative, since the cast would turn it into a huge limit.
int32_t Limit(std::size_t count, int32_t most) {
    return static_cast<int32_t>(std::min<std::size_t>(count, static_cast<std::size_t>(most)));
}

// Unknown values become -1 and not 0, because 0 is itself a valid kind.
int32_t ToSampleKind(int32_t engineValue) {
    return engineValue == 0 || engineValue == 1 ? engineValue : -1;
}

// Entries past the counts stay as the builder's clearing left them: zero.
void FillAudioPart(const std::vector<std::string>& names,
                   const std::vector<EngineAudioFormat>& formats, int32_t* channelCount,
                   int32_t* formatCount, ZelAudioFormatRecord* formatRecords,
                   char (*nameRecords)[ZEL_DEVICE_TEXT_LENGTH]) {
    *channelCount = Limit(names.size(), ZEL_DEVICE_MAX_CHANNELS);
    // Runs to the limited count, which keeps the index inside both the source list and the
    // record's array.
    for (int32_t i = 0; i < *channelCount; ++i) {
        CopyHostText(nameRecords[i], names[static_cast<std::size_t>(i)]);
    }
    *formatCount = Limit(formats.size(), ZEL_DEVICE_MAX_FORMATS);
    for (int32_t i = 0; i < *formatCount; ++i) {
        const EngineAudioFormat& format = formats[static_cast<std::size_t>(i)];
        formatRecords[i].valueA = format.valueA;
        formatRecords[i].valueB = format.valueB;
        formatRecords[i].sampleKind = ToSampleKind(format.sampleKind);
    }
}

void FillModes(const std::vector<reroz::ssIOMode>& modes, int32_t* modeCount,
               ZelDisplayModeRecord* records) {
    *modeCount = Limit(modes.size(), ZEL_DEVICE_MAX_MODES);
    // Modes beyond the limit are dropped from the end. Each converted mode may send messages
    // through ToInterlaced, so three modes with dominance -1 cause six.
    for (int32_t i = 0; i < *modeCount; ++i) {
        FillModeRecord(&records[i], &modes[static_cast<std::size_t>(i)]);
    }
}

// Inputs report formats only with channels, as the video input's audio part does; outputs always.
void BuildAudioRecord(ZelAudioDeviceRecord* record, const EngineAudioDevice& device, int32_t type) {
    // Must come first, since it would wipe out any field set earlier. For the same reason the
    // callers set the connection after this function returns.
    std::memset(record, 0, sizeof(*record));
    record->type = type;
    CopyHostText(record->uuid, device.uuid);
    CopyHostText(record->name, device.name);
    if (type == ZEL_DEVICE_AUDIO_INPUT && device.channelNames.empty()) {
        return;
    }
    FillAudioPart(device.channelNames, device.formats, &record->channelCount, &record->formatCount,
                  record->formats, record->channelNames);
}

}  // namespace

// Copies at most size - 1 bytes and adds the terminating zero: "Monitor 12" in a field of 8
// becomes "Monitor". Bytes after the terminator are left alone, so callers clear the record
// beforehand.
void CopyHostText(char* destination, std::size_t size, const std::string& text) {
    if (destination == nullptr || size == 0) {
        return;
    }
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

// Dominance 1 and 2 both give 1, so the host learns that a mode is interlaced but not its field
// order. Values -1 and 4 give 0 and also send messages.
int32_t ToInterlaced(int32_t fieldDominance) {
    switch (fieldDominance) {
        case 1:
        case 2:
            return 1;
        case -1:
            zel::SendErrorToHost(kUnknownFieldDominance);
            zel::SendErrorToHost(kSegmentedFrame);
            return 0;
        case 4:
            zel::SendErrorToHost(kSegmentedFrame);
            return 0;
        default:
            // 0 is progressive. 3 and values the engine does not define have no field order the
            // bridge could name; the progressive path is the one every output can show, so they
            // read as 0 like an unknown dominance, without a message the host never expected.
            return 0;
    }
}

// The three connection tables are not interchangeable: engine value 6 becomes 2 for a video
// output, 3 for a video input and 5 for an audio input. Values not listed give 0.
int32_t ToVideoOutputConnection(int32_t engineValue) {
    switch (engineValue) {
        case 1:
            return 1;
        case 2:
        case 3:
        case 6:
            return 2;
        case 4:
            return 3;
        case 5:
            return 4;
        default:
            return 0;
    }
}

int32_t ToVideoInputConnection(int32_t engineValue) {
    switch (engineValue) {
        case 2:
        case 3:
            return 2;
        case 5:
            return 4;
        case 6:
            return 3;
        case 12:
            return 6;
        default:
            return 0;
    }
}

// Engine value 4 has an entry here but none in the video input table, where it gives 0.
int32_t ToAudioInputConnection(int32_t engineValue) {
    switch (engineValue) {
        case 2:
            return 4;
        case 4:
            return 6;
        case 6:
            return 5;
        case 12:
            return 7;
        default:
            return 0;
    }
}

// Values 0 to 3 pass unchanged; everything else, negative numbers and 4 to 6 included, gives 0.
int32_t ToAudioOutputConnection(int32_t engineValue) {
    // Types of 7 or more have no host counterpart; they read as the cleared record's 0.
    return engineValue >= 0 && engineValue <= 3 ? engineValue : 0;
}

// Fills the fields without clearing the record, so the caller must have done that. If either
// pointer is null, the record stays untouched.
void FillModeRecord(ZelDisplayModeRecord* record, const reroz::ssIOMode* mode) {
    if (record == nullptr || mode == nullptr) {
        return;
    }
    record->width = mode->width;
    record->height = mode->height;
    record->rate = static_cast<float>(mode->rate);
    record->interlaced = ToInterlaced(mode->fieldDominance);
    CopyHostText(record->name, mode->name);
}

void BuildVideoOutputRecord(ZelVideoOutputRecord* record, const EngineVideoOutput& output) {
    std::memset(record, 0, sizeof(*record));
    record->type = ZEL_DEVICE_VIDEO_OUTPUT;
    CopyHostText(record->uuid, output.uuid);
    CopyHostText(record->name, output.name);
    CopyHostText(record->deviceName, output.name);
    record->connection = ToVideoOutputConnection(output.connection);
    FillModes(output.modes, &record->modeCount, record->modes);
    CopyHostText(record->text1, output.texts[0]);
    CopyHostText(record->text2, output.texts[1]);
    CopyHostText(record->text3, output.texts[2]);
    record->currentMode = output.currentMode;
    record->outputValue1 = output.value1;
    // The bound is the source's size, so outputRect must hold at least as many values.
    for (std::size_t i = 0; i < output.rect.size(); ++i) {
        record->outputRect[i] = static_cast<float>(output.rect[i]);
    }
    record->outputValue2 = output.value2;
    // Capabilities 1 and 3 use one field each, and a later entry overwrites an earlier one.
    // Capability 2 has two fields, so the host can tell off from not reported: flag 0 sets
    // capability2Off, while no entry, or a flag such as 5, leaves both at 0.
    for (const auto& [capability, flag] : output.capabilities) {
        if (capability == 1) {
            record->capability1 = flag == 1 ? 1 : 0;
        } else if (capability == 3) {
            record->capability3 = flag == 1 ? 1 : 0;
        } else if (capability == 2 && flag == 1) {
            record->capability2On = 1;
        } else if (capability == 2 && flag == 0) {
            record->capability2Off = 1;
        }
    }
}

void BuildVideoInputRecord(ZelVideoInputRecord* record, const EngineVideoInput& input) {
    std::memset(record, 0, sizeof(*record));
    record->type = ZEL_DEVICE_VIDEO_INPUT;
    CopyHostText(record->uuid, input.uuid);
    CopyHostText(record->name, input.name);
    CopyHostText(record->deviceName, input.name);
    record->connection = ToVideoInputConnection(input.connection);
    FillModes(input.modes, &record->modeCount, record->modes);
    record->currentMode = input.currentMode;
    record->available = input.available ? 1 : 0;
    record->hasSignal = input.hasSignal ? 1 : 0;
    record->inputValue = input.value;
    record->supportsAlpha = input.supportsAlpha ? 1 : 0;
    record->hasAudio = input.channelNames.empty() ? 0 : 1;
    // Without channel names the formats are left out too, and both counts keep the zero from the
    // clearing.
    if (record->hasAudio != 0) {
        FillAudioPart(input.channelNames, input.formats, &record->channelCount,
                      &record->formatCount, record->formats, record->channelNames);
    }
}

void BuildAudioOutputRecord(ZelAudioDeviceRecord* record, const EngineAudioDevice& device) {
    BuildAudioRecord(record, device, ZEL_DEVICE_AUDIO_OUTPUT);
    // Written after BuildAudioRecord, whose clearing would otherwise reset it to 0.
    record->connection = ToAudioOutputConnection(device.deviceType);
}

void BuildAudioInputRecord(ZelAudioDeviceRecord* record, const EngineAudioDevice& device) {
    BuildAudioRecord(record, device, ZEL_DEVICE_AUDIO_INPUT);
    record->connection = ToAudioInputConnection(device.deviceType);
}

// The device's id goes into `text` and the status's own text into `secondText`; both are cut to
// their fields.
void BuildVideoInputStatusRecord(ZelVideoInputStatus* record,
                                 const reroz::VideoInputStatus& status) {
    std::memset(record, 0, sizeof(*record));
    CopyHostText(record->text, status.deviceId);
    record->first = status.value;
    record->second = status.formatIndex;
    CopyHostText(record->secondText, status.text);
}

// Joins an engine device with its configured output, which may be null. The connection stays the
// engine's number until BuildVideoOutputRecord translates it.
EngineVideoOutput DescribeVideoOutput(const reroz::DeviceDescription& device,
                                      const reroz::OutputRecord* configured) {
    EngineVideoOutput output;
    output.uuid = device.renderId;
    output.name = device.name;
    output.connection = device.kind;
    if (configured != nullptr) {
        // The configured mode is the only one offered, hence index 0 as the current one. Without a
        // configured output the list stays empty.
        output.modes.push_back(configured->mode);
        output.currentMode = 0;
        for (std::size_t i = 0; i < output.rect.size(); ++i) {
            output.rect[i] = zel::RoundOutputCoordinate(configured->sourceRect[i]);
        }
    }
    return output;
}

// Describes every device the engine lists, unavailable ones included, in the engine's order.
// Devices without a configured output of the same renderId get no modes.
std::vector<EngineVideoOutput> DescribeVideoOutputs(
    reroz::ssKXRender& engine, const std::vector<reroz::OutputRecord>& configured) {
    std::vector<EngineVideoOutput> outputs;
    for (const reroz::DeviceDescription& device : engine.GetDeviceDescriptions()) {
        const auto it = std::find_if(
            configured.begin(), configured.end(),
            [&](const reroz::OutputRecord& record) { return record.renderId == device.renderId; });
        outputs.push_back(DescribeVideoOutput(device, it == configured.end() ? nullptr : &*it));
    }
    return outputs;
}

}  // namespace rendering
