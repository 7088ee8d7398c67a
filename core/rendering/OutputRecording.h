#pragma once

// Recording, streaming and screen capture of outputs: turns a record request into the engine's
// encoder settings, keeps one entry per running capture, grades the engine's status reports
// (dropped frames, disk space), stops captures that run out of disk space and tells the host.
//
// Locking: one mutex guards the entries. Engine calls that do not wait (start, begin, stop)
// run under it; host callbacks, start/stop callbacks, errors sent to the host and the release of
// an engine recording (which may wait for that recording's thread) run after it is released.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/SerialExecutor.h"
#include "core/rendering/IRenderFactory.h"
#include "platform/reroz/Reroz.h"
#include "zelcore/zel_uuid.h"
#include "zelcore/zelcore.h"

// The host's capture status record (104 bytes); the text is valid during the call only.
struct ZelScreenCaptureStatus {
    ZelUUID stream;
    int32_t status;      // 0 stopped, 1 active, 2 caution, 3 error
    int32_t engineCode;  // the engine's code when it is 1 to 5, else 0
    int32_t diskLevel;   // 0 enough, 1 low, 2 exhausted
    int32_t reserved0;
    const char* lastTarget;
    double elapsed;
    int32_t droppedFrames;
    int32_t reserved1;
    double dropRatio;
    double videoBitrate;
    uint64_t freeBytes;
    uint64_t capacity;
    ZelUUID preset;
};
static_assert(sizeof(ZelScreenCaptureStatus) == 104);

namespace kx::data {
class RecordRequest;
class Recording_Stream_Encoder;
}  // namespace kx::data

namespace rendering {

class IURLResolver;

// The screen a capture records.
struct RecordingScreen {
    ZelUUID uuid{};
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
};

// What the recordings need of the rest of the engine; every member is replaceable in tests.
struct OutputRecordingServices {
    // By UUID (null when the request's text did not parse), else by name.
    std::function<bool(const ZelUUID* uuid, const std::string& name, RecordingScreen* out)>
        findScreen;
    std::function<int32_t()> busCount;
    std::function<void(const std::string& folder, uint64_t* freeBytes, uint64_t* capacity,
                       bool* systemDrive)>
        querySpace;
    std::function<std::tm()> localTime;
    std::function<void(const std::string& text)> sendError;
    std::function<void(const ZelScreenCaptureStatus& status)> hostStatus;
    std::function<void(int32_t status, float time)> captureState;
    // The preset whose streams include one with that id text; the null UUID when none.
    std::function<ZelUUID(const std::string& streamId)> presetOf;
    std::function<void(int32_t messageId, bool valid)> validationAnswer;
    // Folders recordings may be written below (a document names the folder). Empty: none.
    std::vector<std::string> roots;
};

// The services of a running engine instance: render-state screens excepted (`findScreen` is
// the controller's), host callbacks, the workspace and render-state stores, statvfs and local
// time; roots are the user's home folder, /media, /mnt, /run/media and the streaming program's
// working folder.
OutputRecordingServices DefaultOutputRecordingServices();

// The file name a disk destination records to: the screen's name with the characters that no
// file name may hold replaced by "_", the local time and the extension.
std::string RecordingFileName(const std::string& screenName, const std::tm& local,
                              const std::string& extension);

class OutputRecordings {
public:
    using StartStopCallable = IRenderFactory::StartStopCallable;

    explicit OutputRecordings(OutputRecordingServices services);
    // Detaches the engine first.
    ~OutputRecordings();

    OutputRecordings(const OutputRecordings&) = delete;
    OutputRecordings& operator=(const OutputRecordings&) = delete;

    // The engine recordings are made with; null (engine shutdown) stops and releases every
    // recording, forgets the entries and waits for validations in progress.
    void AttachEngine(reroz::ssKXRender* engine);
    void SetRoots(std::vector<std::string> roots);

    ZelResult Start(const kx::data::RecordRequest& request, int32_t* value, IURLResolver* resolver,
                    const StartStopCallable& callback);
    // A screen capture from the host's serialised request: the bad-request answer (and an engine
    // status of 0) when it does not parse, else as Start.
    ZelResult StartScreenCapture(const uint8_t* data, int32_t length, int32_t* engineStatus,
                                 IURLResolver& resolver, const StartStopCallable& callback);
    // 0, or 2 when no capture has that stream.
    ZelResult Stop(const ZelUUID& stream, const StartStopCallable& callback);
    ZelResult StopLocal(const ZelUUID& stream);
    void StopAll(const StartStopCallable& callback);
    bool IsRecording();
    // -1000000000 without an engine.
    ZelResult EnumerateCodecs(ZelCodecsCallback callback, void* userData);
    // Answers through `validationAnswer` on the validation thread; 0 at once.
    ZelResult Validate(const kx::data::Recording_Stream_Encoder& encoder, int32_t messageId);

    // The engine's status callback; `owner` is this object.
    static void OnStatus(void* owner, int32_t id, const reroz::_streamStatus& status);

    // For tests: what the entries hold.
    struct EntryView {
        ZelUUID stream{};
        int32_t engineId = -1;
        bool stopping = false;
        int32_t localCount = 0;
        int32_t slotCount = 0;
        int32_t diskLevel = 0;
        std::string lastTarget;
        std::string location;
    };
    std::vector<EntryView> Entries();
    // The engine settings a request's encoder gives (no destinations, no routing).
    reroz::ssEncoderSettings EncoderSettings(const kx::data::Recording_Stream_Encoder& encoder);

private:
    struct Entry;
    using Deferred = std::vector<std::function<void()>>;

    Entry* FindLocked(const ZelUUID& stream);
    void HandleStatus(int32_t id, const reroz::_streamStatus& status);
    // Both under the mutex; what must run without it goes to `later`.
    void StopEntryLocked(Entry& entry, const StartStopCallable& callback, Deferred& later);
    // The folder `path` names when it lies below a recording root; empty otherwise.
    static std::string Confine(const std::string& path, const std::vector<std::string>& roots);
    static void Run(Deferred& later);

    OutputRecordingServices services_;
    std::mutex mutex_;
    reroz::ssKXRender* engine_ = nullptr;
    std::vector<Entry> entries_;

    std::mutex validationMutex_;
    // Made by the first validation; shared so that a post goes on outside the lock.
    std::shared_ptr<common::SerialExecutor> validations_;
};

}  // namespace rendering
