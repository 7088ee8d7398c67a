/*
 * Starts, watches and stops the engine's recordings of screens, keeping one Entry per capture.
 * Start turns a request into encoder settings and destinations, launches the capture and retires a
 * running one of the same stream. The engine then reports through OnStatus to HandleStatus, which
 * grades dropped frames and disk space and removes the entry once the engine reports its end.
 * mutex_ guards the engine pointer, the entries and the roots; validationMutex_ guards the thread
 * that checks encoder settings. Start, stop and status reports are queued in a Deferred list under
 * the lock and run after it is released.
 */
#include "core/rendering/OutputRecording.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <shared_mutex>

#include "common/ConfinedPath.h"
#include "common/Uuid.h"
#include "core/engine/HostCallbacks.h"
#include "core/engine/IResiController.h"
#include "core/engine/IURLResolver.h"
#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "core/rendering/OutputRecords.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "recording.pb.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "zelCore.pb.h"
#include "zelworkspace.pb.h"

namespace rendering {
namespace {

// Returned both when no engine is attached and when the engine turns a start down; in the second
// case Start also passes on the engine's own negative number.
constexpr ZelResult kEngineRefusal = ZEL_RESULT_GENERIC_FAILURE;
constexpr uint64_t kFiveGiB = 5368709120ULL;
constexpr uint64_t kTenGiB = 10737418240ULL;
constexpr uint64_t kHundredMiB = 104857600ULL;
constexpr size_t kTextField = 4096;
// With the window still running, the drop average in HandleStatus covers at most 12 values.
constexpr size_t kDropHistory = 11;

using Stream = kx::data::Recording_Stream;

// The engine's text fields hold at most 4096 bytes.
std::string Field(const std::string& text) {
    return text.size() > kTextField ? text.substr(0, kTextField) : text;
}

// There are two ways to pass: 5 GiB and 300 seconds on any drive, or 100 MiB on a drive other than
// the system's, whatever the time left. So 2 GiB free is enough on an external drive and too
// little on the system drive. HandleStatus applies the same limits while recording, so a change
// here needs the same change there.
bool EnoughSpace(uint64_t freeBytes, double seconds, bool systemDrive) {
    if (freeBytes >= kFiveGiB && seconds >= 300.0) {
        return true;
    }
    return freeBytes >= kHundredMiB && !systemDrive;
}

// The bitrate is in bits: 8000000 uses 1000000 bytes a second, so 5 GiB lasts about 5369 seconds.
// A bitrate of 0 gives infinity, which leaves the decision to the free bytes alone. Audio is not
// counted.
double SecondsLeft(uint64_t freeBytes, double videoBitrate) {
    const double bytesPerSecond = videoBitrate / 8.0;
    return bytesPerSecond > 0.0 ? double(freeBytes) / bytesPerSecond : HUGE_VAL;
}

}  // namespace

// The state of one capture, from its start until the engine reports code 0 or the engine is
// detached. Entries move inside the vector, so a reference or pointer to one holds only while
// mutex_ is held.
struct OutputRecordings::Entry {
    ZelUUID stream{};
    RecordingScreen screen;
    int32_t engineId = -1;
    std::string location;
    std::string lastTarget;
    double frameRate = 0.0;
    double videoBitrate = 0.0;
    // The engine's drop count is treated as a running total: this is its value at the last report,
    // and carriedDrops is what was lost since the current window opened at lastSample.
    int32_t lastDropSum = 0;
    int32_t carriedDrops = 0;
    double lastSample = 0.0;
    std::vector<double> history;
    uint64_t freeBytes = 0;
    uint64_t capacity = 0;
    double secondsLeft = 0.0;
    bool systemDrive = false;
    // Disk and streaming-service destinations count as local, while slotCount counts every
    // destination handed to the engine. When the two are equal, a full disk ends the whole
    // capture; otherwise only its local part.
    int32_t localCount = 0;
    int32_t slotCount = 0;
    StartStopCallable callback;
    bool streamingService = false;
    // Asked to stop: a later stop or restart of the same stream looks for the running one.
    bool stopping = false;
    // The disk ran out and the local destinations were stopped: graded once, reported after.
    bool exhausted = false;
};

// Characters that common file systems refuse become underscores, so a screen "Main/Left" recorded
// at 15:04:05 gives a name starting "Main_Left" and ending "03.04.05 PM.mp4". The time uses dots
// because a colon is one of those characters. AM and PM are added by hand, since strftime's own
// marker depends on the locale and can be empty.
std::string RecordingFileName(const std::string& screenName, const std::tm& local,
                              const std::string& extension) {
    std::string name = screenName;
    for (char& c : name) {
        if (std::string_view("<>:\"\\/|?*").find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    char stamp[64] = {};
    std::strftime(stamp, sizeof stamp, "%F %I.%M.%S", &local);
    return name + " " + stamp + (local.tm_hour < 12 ? " AM" : " PM") + "." + extension;
}

// Wires the recordings to the real host, stores and clock. findScreen is not set here; without it
// Start answers ZEL_RESULT_NOT_FOUND, so the owner has to supply it.
OutputRecordingServices DefaultOutputRecordingServices() {
    OutputRecordingServices services;
    services.busCount = [] { return 16; };
    services.querySpace = [](const std::string& folder, uint64_t* freeBytes, uint64_t* capacity,
                             bool* systemDrive) {
        QueryRecordingDestination(folder.c_str(), freeBytes, capacity, systemDrive);
    };
    services.localTime = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        // localtime_r fills the caller's struct, where localtime would share one static result
        // between threads.
        localtime_r(&now, &local);
        return local;
    };
    services.sendError = [](const std::string& text) { zel::SendErrorToHost(text); };
    services.hostStatus = [](const ZelScreenCaptureStatus& status) {
        zel::InvokeScreenCaptureStatusChangedCallback(&status);
    };
    services.captureState = [](int32_t status, float time) {
        kx::data::TriggerTransferRenderState_CaptureState state;
        state.set_status(static_cast<kx::data::TriggerTransferRenderState_CaptureState_Status>(
            std::min(status, 3)));
        state.set_time(time);
        zel_data::GetRenderStateStore().CaptureState().Set(state);
    };
    // The first preset holding a stream with exactly this id text wins; a stream in no preset
    // gives the null UUID.
    services.presetOf = [](const std::string& streamId) {
        return zel_data::GetWorkspaceStore().RecordingSettings().Read([&](const auto& settings) {
            for (const auto& preset : settings.presets()) {
                for (const auto& stream : preset.streams()) {
                    if (stream.id().string() == streamId) {
                        ZelUUID uuid{};
                        zel::ParseUUIDString(preset.id().string(), &uuid);
                        return uuid;
                    }
                }
            }
            return zel::NullUUID();
        });
    };
    services.validationAnswer = [](int32_t messageId, bool valid) {
        kx::data::SendDataResponse response;
        response.set_message_id(messageId);
        response.mutable_validate_encoder_response()->set_is_valid(valid);
        const std::string bytes = response.SerializeAsString();
        zel::InvokeSendDataResponseCallback(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int32_t>(bytes.size()));
    };
    // The roots bound where Confine lets a recording be written. An unset or relative HOME adds
    // none; the fixed ones are the usual Linux mount points for further drives.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        services.roots.emplace_back(home);
    }
    for (const char* root : {"/media", "/mnt", "/run/media"}) {
        services.roots.emplace_back(root);
    }
    services.roots.push_back(zel::ResiWorkingFolder().string());
    return services;
}

OutputRecordings::OutputRecordings(OutputRecordingServices services)
    : services_(std::move(services)) {}

// The engine holds this object as the owner of its status reports, so the captures must be stopped
// and released before the members go.
OutputRecordings::~OutputRecordings() {
    AttachEngine(nullptr);
}

// Start copies the roots when it begins, so a change counts from the next start and leaves running
// captures alone.
void OutputRecordings::SetRoots(std::vector<std::string> roots) {
    std::lock_guard lock(mutex_);
    services_.roots = std::move(roots);
}

// Replaces the engine, or detaches it with null. The order matters: queued validations finish
// first, then the old engine's captures are stopped under the lock, then they are released without
// it. The old engine must therefore stay alive until this returns. Attaching the same engine again
// stops nothing.
void OutputRecordings::AttachEngine(reroz::ssKXRender* engine) {
    if (engine == nullptr) {
        // Validations asked so far are answered by the engine they were asked of, and none
        // runs once it is gone.
        std::shared_ptr<common::SerialExecutor> validations;
        {
            // The executor is taken out under its lock but shut down outside it, so a Validate on
            // another thread need not wait for the queue to drain. This comes before engine_
            // changes because the queued jobs read engine_ and would otherwise answer not valid.
            std::lock_guard lock(validationMutex_);
            validations = std::move(validations_);
        }
        if (validations) {
            validations->Shutdown(common::SerialExecutor::Queued::Run);
        }
    }
    std::vector<int32_t> ids;
    reroz::ssKXRender* previous = nullptr;
    {
        std::lock_guard lock(mutex_);
        previous = engine_;
        engine_ = engine;
        if (previous != nullptr && previous != engine) {
            // The ids are kept apart because the entries are cleared before the release below. A
            // report arriving after that finds no entry and is dropped by HandleStatus, and no
            // stop callback is sent.
            for (Entry& entry : entries_) {
                previous->StopRecording(entry.engineId);
                ids.push_back(entry.engineId);
            }
            entries_.clear();
        }
    }
    // Releasing waits for a recording's last report, which takes the mutex: never under it.
    for (int32_t id : ids) {
        previous->ReleaseRecording(id);
    }
}

// Runs the queued calls in the order they were added, which lets a restart report the old
// capture's stop before the new one's start. Call it without mutex_.
void OutputRecordings::Run(Deferred& later) {
    for (auto& call : later) {
        call();
    }
    later.clear();
}

// Gives the resolved path of an existing directory under one of the roots, and an empty string for
// a relative path, one outside the roots or one that is not a directory. Callers go on with the
// returned path, not the one they passed in.
std::string OutputRecordings::Confine(const std::string& path,
                                      const std::vector<std::string>& roots) {
    if (!std::filesystem::path(path).is_absolute()) {
        return {};
    }
    zel::ConfinedOpenOptions options;
    // The user may reach a recording drive through a link of their own below the root.
    options.followAbsoluteLinksInside = true;
    const zel::ConfinedFile resolved = zel::ResolveUnderRoots(path, roots, options);
    return resolved && resolved.isDirectory ? resolved.path : std::string();
}

// Takes mutex_ itself when the codec is automatic, so it must be called without it. The rate
// limits follow the video bitrate: 10000000 gives a buffer of 13000000, a minimum of 8000000 and a
// maximum of 15000000. A streaming-service destination replaces these, the keyframe interval and
// the segment size later in Start.
reroz::ssEncoderSettings OutputRecordings::EncoderSettings(
    const kx::data::Recording_Stream_Encoder& encoder) {
    reroz::ssEncoderSettings settings;
    const uint32_t bitrate = encoder.video_bitrate();
    settings.videoBitrate = static_cast<int32_t>(bitrate);
    settings.bufferSize = static_cast<int32_t>(static_cast<float>(bitrate) * 1.3f);
    settings.minRate = static_cast<int32_t>(static_cast<float>(bitrate) * 0.8f);
    settings.maxRate = static_cast<int32_t>(static_cast<float>(bitrate) * 1.5f);
    settings.audioBitrate =
        encoder.audio_bitrate() == 0 ? 128000 : static_cast<int32_t>(encoder.audio_bitrate());
    settings.codec = ToEngineRecordingCodec(encoder.codec());
    if (encoder.codec() == Stream::CODEC_AUTOMATIC) {
        std::vector<int32_t> available;
        {
            std::lock_guard lock(mutex_);
            if (engine_ != nullptr) {
                available = engine_->GetAvailableCodecs();
            }
        }
        // Codec 4 stands when there is no engine or none of the preferred codecs is on offer.
        // Otherwise the order of the list decides, not the engine's: with 13 and 5 available, 5 is
        // taken.
        settings.codec = 4;
        for (int32_t preferred : {4, 5, 12, 13}) {
            if (std::find(available.begin(), available.end(), preferred) != available.end()) {
                settings.codec = preferred;
                break;
            }
        }
    }
    settings.width = static_cast<int32_t>(encoder.video_width());
    settings.height = static_cast<int32_t>(encoder.video_height());
    settings.frameRate = ToRecordingFrameRate(encoder.framerate());
    settings.interlaced = encoder.is_interlaced() ? 1 : 0;
    // Two seconds of frames, cut to a whole number: 30 gives 60 and 29.97 gives 59.
    settings.keyframeInterval = static_cast<int32_t>(settings.frameRate * 2.0);
    settings.segmentSize = 2000000.0;
    return settings;
}

ZelResult OutputRecordings::StartScreenCapture(const uint8_t* data, int32_t length,
                                               int32_t* engineStatus, IURLResolver& resolver,
                                               const StartStopCallable& callback) {
    // Cleared before parsing, so a refused request does not leave an old engine number with the
    // caller.
    if (engineStatus != nullptr) {
        *engineStatus = 0;
    }
    kx::data::RecordRequest request;
    if (data == nullptr || length < 0 || !request.ParseFromArray(data, length)) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    return Start(request, engineStatus, &resolver, callback);
}

// Works in three stages: settings and folders are prepared without the lock, the capture is built
// and launched under it, and the callbacks run after it. `value` becomes nonzero only when the
// engine refuses the start, and then holds the engine's negative number.
ZelResult OutputRecordings::Start(const kx::data::RecordRequest& request, int32_t* value,
                                  IURLResolver* resolver, const StartStopCallable& callback) {
    if (value != nullptr) {
        *value = 0;
    }
    const Stream& stream = request.stream();
    ZelUUID streamId{};
    if (!zel::ParseUUIDString(stream.id().string(), &streamId) || !stream.has_output_screen()) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    // Settings first: the automatic codec asks the engine, and errors go to the host unlocked.
    reroz::ssEncoderSettings settings = EncoderSettings(stream.encoder());
    // Folders are resolved before the lock is taken: the resolver is the caller's code. Empty:
    // not resolved, or outside the recording roots (the destination is skipped).
    std::vector<std::string> roots;
    {
        std::lock_guard lock(mutex_);
        roots = services_.roots;
    }
    // Runs parallel to the destinations: a folder that is skipped stays as an empty string, so the
    // indices still match in the loop under the lock.
    std::vector<std::string> folders(size_t(stream.destinations_size()));
    for (int i = 0; i < stream.destinations_size(); ++i) {
        const auto& destination = stream.destinations(i);
        const kx::data::URL* url = nullptr;
        if (destination.has_disk()) {
            // A disk destination brings its own folder, while a streaming-service one uses the
            // request's working directory. An RTMP destination has none and leaves `url` null.
            url = &destination.disk().location();
        } else if (destination.has_resi() && request.has_working_directory()) {
            url = &request.working_directory();
        }
        std::string resolved;
        if (url == nullptr || resolver == nullptr || !resolver->Resolve(*url, &resolved)) {
            continue;
        }
        folders[size_t(i)] = Confine(resolved, roots);
        if (folders[size_t(i)].empty()) {
            zel::LogWarning("Recording: a folder outside the recording folders was skipped");
        }
    }
    Deferred later;
    ZelResult result = 0;
    {
        // A unique_lock, because the early exits below must unlock before they run the queued
        // calls.
        std::unique_lock lock(mutex_);
        if (engine_ == nullptr) {
            return kEngineRefusal;
        }
        RecordingScreen screen;
        ZelUUID screenId{};
        const bool parsed =
            zel::ParseUUIDString(stream.output_screen().screen_id().string(), &screenId);
        // An id that does not parse is passed as null, which leaves the name to find the screen
        // by.
        if (!services_.findScreen ||
            !services_.findScreen(parsed ? &screenId : nullptr,
                                  stream.output_screen().screen_name(), &screen)) {
            return ZEL_RESULT_NOT_FOUND;
        }

        // Bus i takes, in map order, every source channel mapped to it.
        const int32_t buses = std::min(services_.busCount ? services_.busCount() : 16, 16);
        // The request lists buses per source channel and the engine wants channels per bus, so the
        // map is inverted. With channel 0 mapped to buses 0 and 1 and channel 1 to bus 1, bus 0
        // gets channel 0 and bus 1 gets channels 0 and 1. Buses from 16 on, and channels past the
        // 64th of a bus, are left out.
        for (int32_t bus = 0; bus < buses; ++bus) {
            reroz::_audioChannelRouting& routing = settings.audioRouting[size_t(bus)];
            for (const auto& map : stream.audio_map()) {
                if (routing.count >= 64) {
                    break;
                }
                const auto& indices = map.mapped_indices();
                if (std::find(indices.begin(), indices.end(), uint32_t(bus)) != indices.end()) {
                    routing.channels[size_t(routing.count++)] =
                        static_cast<int32_t>(map.channel_index());
                }
            }
        }

        IRenderFactory::StartStopCallbackData data;
        Entry entry;
        entry.stream = streamId;
        entry.screen = screen;
        int32_t slots = 0;
        for (int index = 0; index < stream.destinations_size(); ++index) {
            const auto& destination = stream.destinations(index);
            const std::string& folder = folders[size_t(index)];
            if (slots >= 16) {
                break;
            }
            using Destination = Stream::Destination;
            switch (destination.Destination_case()) {
                // A destination without data is reported and passed over; the others are still
                // recorded.
                case Destination::DESTINATION_NOT_SET:
                    later.push_back([this] {
                        services_.sendError(
                            "recording stream with destination but no data for field");
                    });
                    continue;
                case Destination::kDisk: {
                    data.destinationKind = 0;
                    ++entry.localCount;
                    int32_t type = reroz::kRecordMp4File;
                    std::string extension = "mp4";
                    const int32_t codec = stream.encoder().codec();
                    // This relies on the schema numbering these codecs in one unbroken range. They
                    // are written as MOV whatever container was asked for, so a codec added to the
                    // schema has to be checked against both ends of the range.
                    if (codec >= Stream::CODEC_PRORES_422_PROXY &&
                        codec <= Stream::CODEC_HAP_Q_ALPHA) {
                        type = reroz::kRecordMovFile;
                        extension = "mov";
                    } else if (destination.disk().container() == Stream::CONTAINER_MOV) {
                        type = reroz::kRecordMovFile;
                        extension = "mov";
                    } else if (destination.disk().container() != Stream::CONTAINER_MP4) {
                        // An unknown container is reported, but the recording goes on as MP4, the
                        // default set above.
                        later.push_back(
                            [this] { services_.sendError("Unknown stream container"); });
                    }
                    if (folder.empty()) {
                        continue;
                    }
                    services_.querySpace(folder, &entry.freeBytes, &entry.capacity,
                                         &entry.systemDrive);
                    entry.secondsLeft = SecondsLeft(entry.freeBytes, settings.videoBitrate);
                    if (!EnoughSpace(entry.freeBytes, entry.secondsLeft, entry.systemDrive)) {
                        // This break leaves only the switch; the check of `result` after it ends
                        // the loop. The `continue` for an empty folder, by contrast, drops just
                        // this destination.
                        result = ZEL_RESULT_RECORDING_NO_SPACE;
                        break;
                    }
                    entry.location = folder;
                    const std::tm local = services_.localTime();
                    entry.lastTarget = (std::filesystem::path(folder) /
                                        RecordingFileName(screen.name, local, extension))
                                           .string();
                    // The slot is taken only after every check has passed, so skipped destinations
                    // leave no gap in the engine's list. The entry keeps the full path for the
                    // status reports, while the engine's field gets at most 4096 bytes.
                    reroz::EncoderDestination& slot = settings.destinations[size_t(slots++)];
                    slot.type = type;
                    slot.target = Field(entry.lastTarget);
                    break;
                }
                case Destination::kRtmp: {
                    data.destinationKind = 1;
                    // It needs no folder and is not counted as local, so a stream sent here goes
                    // on when the disk runs out.
                    reroz::EncoderDestination& slot = settings.destinations[size_t(slots++)];
                    slot.type = reroz::kRecordRtmp;
                    slot.target = Field(destination.rtmp().address());
                    slot.key = Field(destination.rtmp().key());
                    break;
                }
                case Destination::kResi: {
                    data.destinationKind = 2;
                    ++entry.localCount;
                    const auto& resi = request.resi();
                    // These figures belong to the whole capture, so they hold for its other
                    // destinations as well. The rates and the buffer are given in thousands: a
                    // maxrate of 5000 becomes 5000000.
                    settings.keyframeInterval = static_cast<int32_t>(resi.gop());
                    settings.segmentSize = resi.segmentsize();
                    settings.bufferSize = static_cast<int32_t>(resi.bufsize() * 1000);
                    settings.minRate = static_cast<int32_t>(resi.minrate() * 1000);
                    settings.maxRate = static_cast<int32_t>(resi.maxrate() * 1000);
                    // A missing working directory refuses the whole request, while one that does
                    // not resolve under the roots only skips this destination.
                    if (!request.has_working_directory()) {
                        result = ZEL_RESULT_BAD_REQUEST;
                        break;
                    }
                    if (folder.empty()) {
                        continue;
                    }
                    data.texts[0] = folder;
                    data.texts[1] = resi.destinationgroupid();
                    data.texts[2] = resi.eventname();
                    data.texts[3] = resi.social_description();
                    services_.querySpace(folder, &entry.freeBytes, &entry.capacity,
                                         &entry.systemDrive);
                    entry.secondsLeft = SecondsLeft(entry.freeBytes, settings.videoBitrate);
                    if (!EnoughSpace(entry.freeBytes, entry.secondsLeft, entry.systemDrive)) {
                        result = ZEL_RESULT_RECORDING_NO_SPACE;
                        break;
                    }
                    entry.location = folder;
                    // The target is a DASH manifest under a fixed name, unlike the time-stamped
                    // file of a disk destination.
                    std::string target = (std::filesystem::path(folder) / "Manifest.mpd").string();
                    std::replace(target.begin(), target.end(), '\\', '/');
                    entry.lastTarget = target;
                    reroz::EncoderDestination& slot = settings.destinations[size_t(slots++)];
                    slot.type = reroz::kRecordStreamingService;
                    slot.target = Field(target);
                    break;
                }
                default:
                    continue;
            }
            if (result != 0) {
                break;
            }
        }
        // Nothing has been started yet, so a running capture of the same stream carries on
        // untouched. Errors queued so far still reach the host.
        if (result != 0) {
            lock.unlock();
            Run(later);
            return result;
        }
        // This can be 0 when every destination was skipped; accepting that or not is left to the
        // engine.
        settings.destinationCount = slots;

        reroz::EngineScreenInfo info;
        info.uuid = zel::UUIDToString(screen.uuid);
        info.name = screen.name;
        info.width = screen.width;
        info.height = screen.height;
        // The lock stays held from here until the entry is in the list. A report coming in on
        // another thread waits for it, instead of finding no entry and being dropped.
        const int32_t id =
            engine_->StartRecording(info, settings, this, &OutputRecordings::OnStatus);
        if (id < 0) {
            if (value != nullptr) {
                *value = id;
            }
            lock.unlock();
            Run(later);
            return kEngineRefusal;
        }
        // A restart: the running capture of this stream stops and hears so; its entry leaves
        // when the engine reports its end.
        for (Entry& old : entries_) {
            // Reached only once the new capture was accepted, so a refused restart leaves the old
            // one running. Entries already stopping are passed over, so their stop is not reported
            // again.
            if (old.stream == streamId && !old.stopping) {
                engine_->StopRecording(old.engineId);
                old.stopping = true;
                // The stop is told to the new request's callback, with the new request's kind and
                // texts; only the phase differs.
                IRenderFactory::StartStopCallbackData stopped = data;
                stopped.phase = 0;
                if (callback) {
                    later.push_back([callback, stopped] { callback(stopped); });
                }
            }
        }
        entry.engineId = id;
        entry.frameRate = settings.frameRate;
        entry.videoBitrate = settings.videoBitrate;
        entry.slotCount = slots;
        entry.callback = callback;
        entry.streamingService = data.destinationKind == 2;
        // Added after the loop above, which would otherwise find this entry as a running capture
        // of the stream and stop it at once.
        entries_.push_back(std::move(entry));
        engine_->BeginRecording(id);
        data.phase = 1;
        if (callback) {
            later.push_back([callback, data] { callback(data); });
        }
    }
    Run(later);
    return 0;
}

// Needs mutex_ held. It only asks the engine to stop: the entry stays in the list until
// HandleStatus sees the end, and the callback is queued for the caller to run after unlocking.
void OutputRecordings::StopEntryLocked(Entry& entry, const StartStopCallable& callback,
                                       Deferred& later) {
    if (engine_ != nullptr) {
        engine_->StopRecording(entry.engineId);
    }
    entry.stopping = true;
    IRenderFactory::StartStopCallbackData data;
    data.phase = 0;
    data.destinationKind = entry.streamingService ? 2 : 0;
    if (callback) {
        later.push_back([callback, data] { callback(data); });
    }
}

// The pointer leads into entries_, so it is good only while the caller holds mutex_. Null when the
// stream has no entry.
OutputRecordings::Entry* OutputRecordings::FindLocked(const ZelUUID& stream) {
    // The running capture of the stream, not an older one still finishing after a restart;
    // when every one was asked to stop, the newest.
    Entry* found = nullptr;
    for (Entry& entry : entries_) {
        if (entry.stream == stream) {
            if (!entry.stopping) {
                return &entry;
            }
            found = &entry;
        }
    }
    return found;
}

// A result of 0 means the stop was asked for, not that the file is finished; that shows when the
// entry has gone.
ZelResult OutputRecordings::Stop(const ZelUUID& stream, const StartStopCallable& callback) {
    Deferred later;
    {
        std::lock_guard lock(mutex_);
        Entry* found = FindLocked(stream);
        if (found == nullptr) {
            return ZEL_RESULT_NOT_ACTED_ON;
        }
        StopEntryLocked(*found, callback, later);
    }
    Run(later);
    return 0;
}

// Ends only the local destinations. The entry is not marked as stopping and no callback is sent,
// since the capture itself may go on streaming.
ZelResult OutputRecordings::StopLocal(const ZelUUID& stream) {
    std::lock_guard lock(mutex_);
    Entry* found = FindLocked(stream);
    if (found == nullptr) {
        return ZEL_RESULT_NOT_ACTED_ON;
    }
    if (engine_ != nullptr) {
        engine_->StopLocalRecording(found->engineId);
    }
    return 0;
}

// The callback runs once for each entry, including those already asked to stop. The entries leave
// one by one as the engine reports their ends.
void OutputRecordings::StopAll(const StartStopCallable& callback) {
    Deferred later;
    {
        std::lock_guard lock(mutex_);
        for (Entry& entry : entries_) {
            StopEntryLocked(entry, callback, later);
        }
    }
    Run(later);
}

// Stays true while stopped captures are still finishing, because their entries are still in the
// list.
bool OutputRecordings::IsRecording() {
    std::lock_guard lock(mutex_);
    return !entries_.empty();
}

// Translates the engine's codec numbers to the host's and keeps the engine's order. The array
// belongs to this call, so the callback must copy what it wants to keep.
ZelResult OutputRecordings::EnumerateCodecs(ZelCodecsCallback callback, void* userData) {
    std::vector<int32_t> codecs;
    {
        std::lock_guard lock(mutex_);
        if (engine_ == nullptr) {
            return kEngineRefusal;
        }
        codecs = engine_->GetAvailableCodecs();
    }
    std::vector<int32_t> host;
    for (int32_t codec : codecs) {
        // Engine numbers past the table have no host number; they are left out.
        const int32_t number = codec == 15 ? 4 : ToHostCodecNumber(codec);
        if (number >= 0) {
            host.push_back(number);
        }
    }
    if (callback != nullptr) {
        callback(host.data(), host.size(), userData);
    }
    return 0;
}

// Returns at once: 0 means the check was queued, and the verdict comes later through
// validationAnswer with the same message id. The engine is looked at here only to refuse early;
// the job looks again, as it may have gone by then.
ZelResult OutputRecordings::Validate(const kx::data::Recording_Stream_Encoder& encoder,
                                     int32_t messageId) {
    {
        std::lock_guard lock(mutex_);
        if (engine_ == nullptr) {
            return kEngineRefusal;
        }
    }
    const reroz::ssEncoderSettings settings = EncoderSettings(encoder);
    // The settings are copied into the job because the caller's encoder message may be gone when
    // it runs. The engine check holds mutex_ throughout, so starts, stops and status reports wait
    // for it, while the answer is sent without the lock.
    const std::function<void()> job = [this, settings, messageId] {
        bool valid = false;
        {
            std::lock_guard lock(mutex_);
            valid = engine_ != nullptr && engine_->ValidateEncoderSettings(settings);
        }
        if (services_.validationAnswer) {
            services_.validationAnswer(messageId, valid);
        }
    };
    // One thread of this object's own, ended when the engine goes: no validation outlives it. A
    // validation that meets an engine going is answered on the next thread (as not valid).
    std::shared_ptr<common::SerialExecutor> refused;
    // A refused post means the executor was shut down between being fetched and being used.
    // Remembering which one refused makes the second attempt replace only that one, and not a new
    // one that another thread has already put in its place.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<common::SerialExecutor> validations;
        {
            std::lock_guard lock(validationMutex_);
            if (!validations_ || validations_ == refused) {
                validations_ = std::make_shared<common::SerialExecutor>();
            }
            validations = validations_;
        }
        if (validations->Post(job)) {
            break;
        }
        refused = std::move(validations);
    }
    return 0;
}

void OutputRecordings::OnStatus(void* owner, int32_t id, const reroz::_streamStatus& status) {
    static_cast<OutputRecordings*>(owner)->HandleStatus(id, status);
}

// Handles one engine report: the figures and grades are worked out under the lock, the reports are
// sent after it, and an ended recording is released last. A report for an id without an entry is
// ignored.
void OutputRecordings::HandleStatus(int32_t id, const reroz::_streamStatus& engineStatus) {
    Deferred later;
    int32_t release = -1;
    reroz::ssKXRender* engine = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& entry) { return entry.engineId == id; });
        if (it == entries_.end()) {
            return;
        }
        Entry& entry = *it;
        const int32_t code = engineStatus.code;
        // Codes 1 and 2 become status 1, codes 3 to 5 become 3, and others 0. Status 2 does not
        // come from a code: it is set below when too many frames are dropped.
        int32_t status = (code == 1 || code == 2) ? 1 : (code >= 3 && code <= 5) ? 3 : 0;
        const double T = engineStatus.elapsed;
        const int32_t dropSum = engineStatus.droppedQueue + engineStatus.repeated;
        double ratio = 0.0;
        if (T > 0.0) {
            ratio = entry.frameRate > 0.0 ? dropSum / (T * entry.frameRate) : 0.0;
            const double delta = T - entry.lastSample;
            // Drops add up until the window closes. At 30 frames a second, totals of 6 at 2 s and
            // 15 at 4 s give 6, then (15 - 6) + 6 = 15, which is a rate of 15 / (30 × 4) = 0.125.
            const int32_t windowDrops = (dropSum - entry.lastDropSum) + entry.carriedDrops;
            entry.lastDropSum = dropSum;
            entry.carriedDrops = windowDrops;
            const double windowRate = entry.frameRate > 0.0 && delta > 0.0
                                          ? windowDrops / (entry.frameRate * delta)
                                          : 0.0;
            // The running window counts in the average before it is stored, so a sudden loss shows
            // without waiting for the window to close.
            double sum = windowRate;
            for (double h : entry.history) {
                sum += h;
            }
            const double average = sum / double(entry.history.size() + 1);
            // The window closes after more than 5 seconds: its rate joins the history, the oldest
            // rate leaves once there are more than 11, and counting starts again from this report.
            if (delta > 5.0) {
                entry.lastSample = T;
                entry.carriedDrops = 0;
                entry.history.push_back(windowRate);
                if (entry.history.size() > kDropHistory) {
                    entry.history.erase(entry.history.begin());
                }
            }
            // More than a tenth of the frames lost on average, and not within the first minute.
            if (average > 0.1 && T > 60.0) {
                status = 2;
            }
            // `delta` still holds the age from before a reset above, so a report that closes the
            // window also asks for the space. A known free space of 0 asks again on each report; a
            // capture without a local folder never asks.
            if ((delta > 3.0 || entry.freeBytes == 0) && !entry.location.empty()) {
                services_.querySpace(entry.location, &entry.freeBytes, &entry.capacity,
                                     &entry.systemDrive);
                entry.secondsLeft = SecondsLeft(entry.freeBytes, entry.videoBitrate);
            }
        }
        int32_t diskLevel = entry.exhausted ? 2 : 0;
        // Level 0 is ample space, 1 is low and 2 is exhausted. With an hour left, 12 GiB gives 0
        // and 8 GiB gives 1; 2 GiB gives 1 on an external drive and 2 on the system drive. A
        // capture with no local destination stays at 0.
        if (entry.localCount >= 1 && !entry.exhausted) {
            if (entry.secondsLeft >= 300.0 && entry.freeBytes >= kFiveGiB) {
                diskLevel = (entry.secondsLeft < 600.0 || entry.freeBytes < kTenGiB) ? 1 : 0;
            } else if (entry.freeBytes >= kHundredMiB && !entry.systemDrive) {
                diskLevel = 1;
            } else {
                // Every local destination is stopped by this one step, so the exhaustion is
                // counted once: later reports keep the level and stop nothing more.
                diskLevel = 2;
                entry.exhausted = true;
                // Has to be read before localCount is cleared on the next line.
                const bool everything = entry.localCount == entry.slotCount;
                entry.localCount = 0;
                if (everything) {
                    StopEntryLocked(
                        entry,
                        entry.callback ? entry.callback
                                       : [](const IRenderFactory::StartStopCallbackData&) {},
                        later);
                    // The host hears of the stop in this very report, although the entry stays
                    // until the engine reports its end.
                    status = 0;
                } else if (engine_ != nullptr) {
                    engine_->StopLocalRecording(entry.engineId);
                }
            }
        }
        const bool ended = code == 0;
        if (ended) {
            status = 0;
        }

        ZelScreenCaptureStatus record{};
        record.stream = entry.stream;
        record.status = status;
        record.engineCode = (code >= 1 && code <= 5) ? code : 0;
        record.diskLevel = diskLevel;
        record.elapsed = T;
        record.droppedFrames = dropSum;
        record.dropRatio = ratio;
        record.videoBitrate = entry.videoBitrate;
        record.freeBytes = entry.freeBytes;
        record.capacity = entry.capacity;
        // Called with mutex_ held, unlike the reports queued below.
        record.preset = services_.presetOf ? services_.presetOf(zel::UUIDToString(entry.stream))
                                           : zel::NullUUID();
        // Copied because the entry may be gone when the report runs. The pointer is set inside the
        // call so that it refers to the call's own copy of the text, which lasts until the queue
        // is cleared; the receiver must copy it to keep it.
        const std::string target = entry.lastTarget;
        later.push_back([this, status, T] {
            if (services_.captureState) {
                services_.captureState(status, static_cast<float>(T));
            }
        });
        later.push_back([this, record, target]() mutable {
            record.lastTarget = target.c_str();
            if (services_.hostStatus) {
                services_.hostStatus(record);
            }
        });
        if (ended) {
            release = entry.engineId;
            engine = engine_;
            // The last entry fills the gap, which saves shifting the rest but does not keep their
            // order; the test avoids moving an entry onto itself. `entry` must not be used after
            // this, so the id was taken first.
            if (&*it != &entries_.back()) {
                *it = std::move(entries_.back());
            }
            entries_.pop_back();
        }
    }
    Run(later);
    // Comes after the final status has been delivered, with the engine pointer and id that were
    // copied under the lock.
    if (release >= 0 && engine != nullptr) {
        engine->ReleaseRecording(release);
    }
}

// A copy of the list at one moment, usable without the lock. The level is only 0 or 2 here,
// because an entry does not store the low-space level 1.
std::vector<OutputRecordings::EntryView> OutputRecordings::Entries() {
    std::lock_guard lock(mutex_);
    std::vector<EntryView> views;
    for (const Entry& entry : entries_) {
        EntryView view;
        view.stream = entry.stream;
        view.engineId = entry.engineId;
        view.stopping = entry.stopping;
        view.localCount = entry.localCount;
        view.slotCount = entry.slotCount;
        view.diskLevel = entry.exhausted ? 2 : 0;
        view.lastTarget = entry.lastTarget;
        view.location = entry.location;
        views.push_back(view);
    }
    return views;
}

}  // namespace rendering
