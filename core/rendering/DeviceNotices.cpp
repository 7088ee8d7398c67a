// Devices, clock sources and NDI modes: what the engine offers, handed to the host as its
// fixed-layout records and serialized clock sources. Host callbacks are never called with the
// part's lock held.

#include "core/rendering/DeviceNotices.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "core/rendering/DeviceRecords.h"
#include "screens.pb.h"
#include "zelClockSource.pb.h"

namespace rendering {
namespace {

using RecordPtr = std::unique_ptr<ZelDeviceInfo>;

// Clears the whole ZelDeviceInfo rather than one record kind, so bytes the chosen kind does not
// use, padding included, reach the host as zero. The Build functions then clear and fill just
// their own part.
RecordPtr NewRecord() {
    auto record = std::make_unique<ZelDeviceInfo>();
    std::memset(record.get(), 0, sizeof(ZelDeviceInfo));
    return record;
}

// Keeps deviceType as the engine's own number; BuildAudioOutputRecord translates it to the host's
// value later.
EngineAudioDevice ToEngineAudioDevice(const reroz::_audioDeviceInfo& info) {
    EngineAudioDevice device;
    device.uuid = info.uuid;
    device.name = info.name;
    device.deviceType = info.deviceType;
    device.channelNames = info.channelNames;
    for (const reroz::AudioFormat& format : info.formats) {
        device.formats.push_back({format.sampleRate, format.bitDepth, format.kind});
    }
    return device;
}

// For an input the engine's connection goes into deviceType, which BuildAudioInputRecord
// translates with a different table from the one for outputs.
EngineAudioDevice ToEngineAudioDevice(const reroz::InputDescription& input) {
    EngineAudioDevice device;
    device.uuid = input.uuid;
    device.name = input.name;
    device.deviceType = input.connection;
    device.channelNames = input.channelNames;
    for (const reroz::AudioFormat& format : input.formats) {
        device.formats.push_back({format.sampleRate, format.bitDepth, format.kind});
    }
    return device;
}

// Copies engine values untranslated. The connection is mapped, and the mode, channel and format
// lists are cut to the record's limits, in BuildVideoInputRecord.
EngineVideoInput ToEngineVideoInput(const reroz::InputDescription& input) {
    EngineVideoInput video;
    video.uuid = input.uuid;
    video.name = input.name;
    video.connection = input.connection;
    video.modes = input.modes;
    video.currentMode = input.currentMode;
    video.available = input.available;
    video.hasSignal = input.hasSignal;
    video.supportsAlpha = input.supportsAlpha;
    video.channelNames = input.channelNames;
    for (const reroz::AudioFormat& format : input.formats) {
        video.formats.push_back({format.sampleRate, format.bitDepth, format.kind});
    }
    return video;
}

// Audio inputs carry sound and no picture modes; video inputs have modes.
bool IsAudioInput(const reroz::InputDescription& input) {
    // An input with both modes and channels counts as video, and its sound travels in the video
    // record's audio part. An input with neither is not an audio input either.
    return input.modes.empty() && !input.channelNames.empty();
}

// Searches by index because the engine is asked for inputs one at a time. An index that yields no
// input is skipped, and the first input with the id wins.
std::optional<reroz::InputDescription> FindInput(reroz::ssKXRender& engine, const std::string& id) {
    for (int32_t i = 0, n = engine.GetInputCount(); i < n; ++i) {
        std::optional<reroz::InputDescription> input = engine.GetInput(i);
        if (input && input->uuid == id) {
            return input;
        }
    }
    return std::nullopt;
}

// Whether a registered callback of `registered` type hears engine changes of `type`.
bool Hears(int32_t registered, int32_t type) {
    // Types 1 to 3 need a callback of exactly that kind. All other values, type 0 and out-of-range
    // ones alike, go to kind 0, so a kind 0 callback does not hear types 1 to 3.
    if (type >= 1 && type <= 3) {
        return registered == type;
    }
    return registered == 0;
}

// Bit 0x10 is tested first and wins over 0x20: flags 0x30 give 0, 0x20 gives 1, and flags with
// neither bit give 2.
int32_t ChangeKind(uint32_t flags) {
    if ((flags & 0x10) != 0) {
        return 0;
    }
    return (flags & 0x20) != 0 ? 1 : 2;
}

}  // namespace

// Static entry point that finds its way back to the object through `owner`, which must point to a
// DeviceNotices because the cast is unchecked. The result can be dropped: a change nobody hears is
// already stored in pending_.
void DeviceNotices::NotifyDeviceChanged(void* owner, int32_t type,
                                        const reroz::DeviceDescription& device, uint32_t flags) {
    if (owner == nullptr) {
        return;
    }
    static_cast<DeviceNotices*>(owner)->DeliverDeviceChange(type, device, flags);
}

// Works in two stages: under the lock it copies the first matching callback or stores the change,
// and after the lock it builds the record and calls the host. Later callbacks of the same kind do
// not hear the change.
bool DeviceNotices::DeliverDeviceChange(int32_t type, const reroz::DeviceDescription& device,
                                        uint32_t flags) {
    Callback entry{};
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        for (const Callback& candidate : callbacks_) {
            if (Hears(candidate.kind, type)) {
                entry = candidate;
                found = true;
                break;
            }
        }
        if (!found) {
            // Stored under the same lock as the search. A callback being registered meanwhile is
            // therefore either seen by the loop above or finds this change in pending_, so no
            // change falls between the two.
            pending_.push_back({type, device, flags});
            return false;
        }
    }
    // An engine device without an identity is no device.
    if (type < 0 || type > 3 || (device.renderId.empty() && device.name.empty()) ||
        entry.callback == nullptr) {
        // True means that a callback matched, not that it was called: the change is dropped here
        // and does not go to pending_. A device with just one of renderId and name still passes.
        return true;
    }
    // May be null. The record then carries the identity from the change report without the details
    // the engine would add.
    reroz::ssKXRender* engine = context_.Engine();
    RecordPtr record = NewRecord();
    // Indexed by type, so the order must follow types 0 to 3. The range check above keeps the
    // index inside the table.
    static constexpr const char* kLines[] = {
        "Notifying client of video output device change. Name=\"%s\", UUID=\"%s\"",
        "Notifying client of audio output device change. Name=\"%s\", UUID=\"%s\"",
        "Notifying client of video input device change. Name=\"%s\", UUID=\"%s\"",
        "Notifying client of audio input device change. Name=\"%s\", UUID=\"%s\""};
    switch (type) {
        case 0: {
            // The mode and rectangle of an output come from the workspace's configured outputs,
            // matched by renderId. An output that is not configured there is reported without
            // modes.
            const std::vector<reroz::OutputRecord> configured = EngineOutputs(screens_.Snapshot());
            const auto it = std::find_if(
                configured.begin(), configured.end(),
                [&](const reroz::OutputRecord& r) { return r.renderId == device.renderId; });
            BuildVideoOutputRecord(
                &record->record.videoOutput,
                DescribeVideoOutput(device, it == configured.end() ? nullptr : &*it));
            break;
        }
        case 1: {
            // Starts from the report's identity and replaces it with the full description if the
            // engine lists the device. A device the engine no longer lists can so still be
            // reported by UUID and name.
            EngineAudioDevice audio;
            audio.uuid = device.renderId;
            audio.name = device.name;
            if (engine != nullptr) {
                for (const reroz::_audioDeviceInfo& info : engine->GetAudioDevices()) {
                    if (info.uuid == device.renderId) {
                        audio = ToEngineAudioDevice(info);
                    }
                }
            }
            BuildAudioOutputRecord(&record->record.audio, audio);
            break;
        }
        case 2: {
            // Same fallback as for audio outputs: without an engine or a matching input, the host
            // gets the UUID and name alone, with no modes.
            EngineVideoInput video;
            video.uuid = device.renderId;
            video.name = device.name;
            if (auto input =
                    engine != nullptr ? FindInput(*engine, device.renderId) : std::nullopt) {
                video = ToEngineVideoInput(*input);
            }
            BuildVideoInputRecord(&record->record.videoInput, video);
            break;
        }
        default: {
            // Only type 3 arrives here, because the range check has turned away everything outside
            // 0 to 3.
            EngineAudioDevice audio;
            audio.uuid = device.renderId;
            audio.name = device.name;
            if (auto input =
                    engine != nullptr ? FindInput(*engine, device.renderId) : std::nullopt) {
                audio = ToEngineAudioDevice(*input);
            }
            // A change report carries at most 16 of an audio input's channels.
            if (audio.channelNames.size() > 16) {
                // Keeps the first 16 names, so 20 channels are reported as at most 16.
                // EnumerateDevices makes no such cut and relies on the record's own limit.
                audio.channelNames.resize(16);
            }
            BuildAudioInputRecord(&record->record.audio, audio);
            break;
        }
    }
    // Every record kind begins with the type, UUID and name at the same offsets.
    const ZelAudioDeviceRecord& head = record->record.audio;
    // Logs the texts from the finished record, already cut to the field size and zero-terminated,
    // so the log shows what the host receives.
    zel::LogInfo(kLines[type], head.name, head.uuid);
    // The record is freed when this method returns, so the host must copy whatever it wants to
    // keep beyond the call.
    entry.callback(record.get(), ChangeKind(flags), entry.userData);
    return true;
}

// Returns a copy, so the caller can use the entry after the lock is released and is not affected
// if callbacks_ grows or shrinks.
std::optional<DeviceNotices::Callback> DeviceNotices::OutputCallback() {
    std::lock_guard lock(mutex_);
    for (const Callback& entry : callbacks_) {
        if (entry.kind == 0) {
            return entry;
        }
    }
    return std::nullopt;
}

// Registers the callback and hands it the changes that waited for its kind. Entries are equal only
// if kind, function and userData all match, so one function may be registered several times with
// different userData.
ZelResult DeviceNotices::AddDeviceChangedCallback(int32_t kind, ZelDeviceChangedCallback callback,
                                                  void* userData) {
    std::vector<PendingDeviceChange> redeliver;
    {
        std::lock_guard lock(mutex_);
        for (const Callback& entry : callbacks_) {
            if (entry.kind == kind && entry.callback == callback && entry.userData == userData) {
                return ZEL_RESULT_ALREADY_DONE;
            }
        }
        callbacks_.push_back({kind, callback, userData});
        // Pending changes go out per registered type, in arrival order; the rest keep theirs.
        for (const Callback& entry : callbacks_) {
            // Moves the changes for this kind to the end and keeps the order within both groups.
            // With pending types 0, 3, 0, 1 and kind 0, pending_ keeps 3, 1 and the two type 0
            // changes go out in order.
            auto keep = std::stable_partition(
                pending_.begin(), pending_.end(),
                [&](const PendingDeviceChange& change) { return change.type != entry.kind; });
            // Must run before the erase, which removes the moved-from elements. Since each pass
            // takes its changes out of pending_, none is collected twice.
            redeliver.insert(redeliver.end(), std::make_move_iterator(keep),
                             std::make_move_iterator(pending_.end()));
            pending_.erase(keep, pending_.end());
        }
    }
    // Delivered after the lock: the host may register or enumerate from its callback.
    for (const PendingDeviceChange& change : redeliver) {
        // DeliverDeviceChange locks mutex_ itself, so calling it with the lock held would
        // deadlock. It looks the callback up again: if that has been removed meanwhile, the change
        // returns to pending_.
        DeliverDeviceChange(change.type, change.device, change.flags);
    }
    return 0;
}

ZelResult DeviceNotices::RemoveDeviceChangedCallback(int32_t kind,
                                                     ZelDeviceChangedCallback callback,
                                                     void* userData) {
    // Stopping after one erase is enough, as AddDeviceChangedCallback refuses equal entries, and
    // it is needed, as the erase invalidates the iterator.
    std::lock_guard lock(mutex_);
    for (auto entry = callbacks_.begin(); entry != callbacks_.end(); ++entry) {
        if (entry->kind == kind && entry->callback == callback && entry->userData == userData) {
            callbacks_.erase(entry);
            return 0;
        }
    }
    return ZEL_RESULT_NOT_FOUND;
}

// Accepts kinds 0, 1 and 3; kind 2, video inputs, is refused although its changes are reported.
// The kind is checked first, so a wrong one is an error even without an engine.
ZelResult DeviceNotices::EnumerateDevices(int32_t kind, void* userData,
                                          ZelDeviceCallback callback) {
    if (kind != 0 && kind != 1 && kind != 3) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    reroz::ssKXRender* engine = context_.Engine();
    if (engine == nullptr || callback == nullptr) {
        return 0;  // no devices without an engine
    }
    // Built from the engine and the render state alone: no lock of this part is needed.
    std::vector<RecordPtr> records;
    {
        if (kind == 3) {
            for (int32_t i = 0, n = engine->GetInputCount(); i < n; ++i) {
                std::optional<reroz::InputDescription> input = engine->GetInput(i);
                if (input && IsAudioInput(*input)) {
                    records.push_back(NewRecord());
                    BuildAudioInputRecord(&records.back()->record.audio,
                                          ToEngineAudioDevice(*input));
                }
            }
        } else if (kind == 1) {
            for (const reroz::_audioDeviceInfo& info : engine->GetAudioDevices()) {
                records.push_back(NewRecord());
                BuildAudioOutputRecord(&records.back()->record.audio, ToEngineAudioDevice(info));
            }
        } else {
            // One snapshot serves both the configured outputs and the custom devices below, so the
            // two lists describe the same moment.
            const RenderState state = screens_.Snapshot();
            const std::vector<reroz::OutputRecord> configured = EngineOutputs(state);
            for (const reroz::DeviceDescription& device : engine->GetDeviceDescriptions()) {
                // Unavailable outputs are left out of the enumeration, whereas a change report
                // describes its device without looking at this flag.
                if (!device.available) {
                    continue;
                }
                const auto it = std::find_if(
                    configured.begin(), configured.end(),
                    [&](const reroz::OutputRecord& r) { return r.renderId == device.renderId; });
                records.push_back(NewRecord());
                BuildVideoOutputRecord(
                    &records.back()->record.videoOutput,
                    DescribeVideoOutput(device, it == configured.end() ? nullptr : &*it));
            }
            // Custom outputs exist only in the workspace: offered with their one size.
            for (const RenderDevice& device : state.devices) {
                if (device.kind != kx::data::OutputDisplay::TYPE_CUSTOM) {
                    continue;
                }
                EngineVideoOutput custom;
                custom.uuid = device.renderId;
                custom.name = device.name;
                reroz::ssIOMode mode;
                mode.width = device.width;
                mode.height = device.height;
                mode.rate = device.refreshRate;
                custom.modes.push_back(mode);
                // Index of the single mode pushed just above.
                custom.currentMode = 0;
                records.push_back(NewRecord());
                ZelVideoOutputRecord& record = records.back()->record.videoOutput;
                BuildVideoOutputRecord(&record, custom);
                // Has to follow BuildVideoOutputRecord, which clears the record and writes a
                // connection translated from an engine value. A custom output has no such value,
                // so the host's own constant replaces it.
                record.connection = kx::data::OutputDisplay::TYPE_CUSTOM;
                CopyHostText(record.deviceName, device.name);
            }
        }
    }
    // Calls start once all records exist, so a callback cannot disturb the loops over engine and
    // workspace data. The records live until this method returns.
    for (const RecordPtr& record : records) {
        callback(record.get(), userData);
    }
    return 0;
}

// ---- Clock sources and NDI modes

ZelResult DeviceNotices::EnumerateClockSources(void* userData, ZelMessageCallback callback) {
    // Each source is serialized and handed over on its own. A failure ends the enumeration with an
    // error, but the sources before it have already reached the host.
    reroz::ssKXRender* engine = context_.Engine();
    if (engine == nullptr || callback == nullptr) {
        return 0;  // no clock sources without an engine
    }
    for (const reroz::ClockSource& source : engine->GetClockSources()) {
        kx::data::ZelClockSource message;
        message.set_uuid(source.uuid);
        message.set_name(source.name);
        message.set_connected(source.connected);
        message.set_active(source.active);
        message.set_type(source.kind == 0   ? kx::data::ZelClockSource::TYPE_INPUT
                         : source.kind == 1 ? kx::data::ZelClockSource::TYPE_OUTPUT
                                            : kx::data::ZelClockSource::TYPE_UNKOWN);
        const size_t size = message.ByteSizeLong();
        // The nothrow form turns a failed allocation into a result code instead of an exception. A
        // message of size 0 still gets a one-byte buffer, while the callback is told the true
        // size.
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
        if (!bytes) {
            return ZEL_RESULT_OUT_OF_MEMORY;
        }
        if (size > UINT32_MAX || !message.SerializeToArray(bytes.get(), static_cast<int>(size))) {
            return ZEL_RESULT_BAD_REQUEST;
        }
        callback(bytes.get(), static_cast<uint32_t>(size), userData);
    }
    return 0;
}

// Checks and parses the message before asking for the engine, so bad data gives an
// invalid-argument result even when there is no engine.
ZelResult DeviceNotices::SetClockSource(const uint8_t* data, int32_t length) {
    kx::data::ZelClockSource message;
    if (data == nullptr || length < 0 || !message.ParseFromArray(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    reroz::ClockSource source;
    source.uuid = message.uuid();
    source.name = message.name();
    source.active = message.active();
    source.connected = message.connected();
    // Reverses the mapping of EnumerateClockSources for kinds 0 and 1. Other kinds do not survive
    // the round trip: kind 2 goes out as TYPE_UNKOWN and comes back as kind 0, with an error
    // message to the host.
    switch (message.type()) {
        case kx::data::ZelClockSource::TYPE_INPUT:
            source.kind = 0;
            break;
        case kx::data::ZelClockSource::TYPE_OUTPUT:
            source.kind = 1;
            break;
        default:
            zel::SendErrorToHost("Unknown value for clock source type");
            source.kind = 0;
            break;
    }
    reroz::ssKXRender* engine = context_.Engine();
    if (engine == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    engine->SetClockSource(source);
    return 0;
}

// Passes both pointers straight to the engine and stores nothing here. Unlike device callbacks,
// this registration therefore needs an engine to exist already.
ZelResult DeviceNotices::AddClockSourceChangedCallback(void* first, void* second) {
    reroz::ssKXRender* engine = context_.Engine();
    if (engine == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    engine->AddClockSourceCallback(first, second);
    return 0;
}

// The unnamed third argument is ignored; the engine gets only the first two, as when adding.
ZelResult DeviceNotices::RemoveClockSourceChangedCallback(void* first, void* second, void*) {
    reroz::ssKXRender* engine = context_.Engine();
    if (engine == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    engine->RemoveClockSourceCallback(first, second);
    return 0;
}

ZelResult DeviceNotices::EnumerateAvailableNDIModes(ZelNDIModeCallback callback, void* userData) {
    reroz::ssKXRender* engine = context_.Engine();
    if (engine == nullptr || callback == nullptr) {
        return 0;
    }
    const int32_t count = engine->GetNDIModeCount();
    if (count <= 0) {
        return 0;
    }
    // At most 128 modes are offered: a count of 200 gives 128 entries. The vector's size is also
    // the capacity passed to the engine below.
    std::vector<reroz::NDIModeEntry> entries(static_cast<size_t>(std::min(count, 128)));
    for (reroz::NDIModeEntry& entry : entries) {
        entry.mode.name.clear();
        entry.index = -1;
    }
    // Limits the engine's answer to the entries that exist, so a negative result means no calls
    // and one that is too large cannot lead the loop past the vector.
    const int32_t filled =
        std::clamp(engine->FillNDIModes(entries.data(), static_cast<int32_t>(entries.size())), 0,
                   static_cast<int32_t>(entries.size()));
    for (int32_t i = 0; i < filled; ++i) {
        // Goes through a ZelDisplayModeRecord to reuse FillModeRecord's handling of field
        // dominance and name length. It is cleared first because FillModeRecord does not do that.
        ZelDisplayModeRecord record;
        std::memset(&record, 0, sizeof record);
        FillModeRecord(&record, &entries[size_t(i)].mode);
        ZelNDIMode mode;
        std::memset(&mode, 0, sizeof mode);
        mode.width = record.width;
        mode.height = record.height;
        // The cast drops the fraction instead of rounding: 59.94 becomes 59.
        mode.rate = static_cast<int32_t>(record.rate);
        mode.interlaced = record.interlaced;
        static_assert(sizeof(mode.name) == sizeof(record.name));
        // Copies the whole array with its terminating zero; the assertion above guarantees that
        // both arrays have the same size.
        std::memcpy(mode.name, record.name, sizeof mode.name);
        callback(&mode, userData);
    }
    return 0;
}

}  // namespace rendering
