// zelhost: a small headless host for libzelcore.so. It loads the library the way a real host
// application does (dlopen, exported C symbols only), creates an engine instance whose callbacks
// print what they receive, feeds it a show from a folder and destroys the instance again. It
// exits with 1 when the engine refused a message or a message could not be fed.
//
// With --frames DIR it hands the engine a software render engine on a manual clock (instance
// kind 3) and, after feeding the show, writes the frame of every audience output at the given
// time (--at, seconds after the show was fed) as DIR/<output>.png.
//
// With --api-port PORT it turns the network API on the way a host must: feature flags for the
// playlist and presentation areas at creation, zelNetSetWSCallbacks, then
// zelNetSetConfigurationData. It then stays up until SIGINT or SIGTERM (so does --stay), and
// answers the requests the engine leaves to its host from the loaded show (HostApi.h).
//
// With --link-group NAME (and --api-port) it takes part in a group of linked machines: it
// answers its helper's questions about the group (HostLink.h), joins only the group it was
// named, with the join password of --link-password-file (or ZELHOST_LINK_PASSWORD), answers a
// linked machine's request for a cue from its own copy of the show, and with --link-invite
// IP:PORT brings that machine into the group once its helper is up.
//
// With --script FILE (and --frames) it plays a show script (ShowScript.h) on the manual clock
// (or, with --clock steady, the engine's real-time clock) after feeding the show and writes the
// frames the script asks for; staying up afterwards, it keeps the clock running in real time and
// rewrites DIR/live-<output>.png twice a second when it changes.
#include <dlfcn.h>
#include <netinet/in.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HostAnswers.h"
#include "HostApi.h"
#include "HostLink.h"
#include "HostMessages.h"
#include "OnScreenWatch.h"
#include "ScriptRunner.h"
#include "ShowScript.h"
#include "SlidePictures.h"
#include "platform/reroz/SoftwareEngine.h"
#include "zelcore/zelcore.h"

namespace fs = std::filesystem;

namespace {

using CreateInstanceFn = ZelResult (*)(const ZelCoreInstanceCreateInfo*, const char*,
                                       ZelCoreInstance*);
using DestroyInstanceFn = void (*)(ZelCoreInstance);
using SendDataFn = ZelResult (*)(ZelCoreInstance, const uint8_t*, int32_t);
using SetWSCallbacksFn = ZelResult (*)(ZelCoreInstance, void*, ZelWSOpenedCallback,
                                       ZelWSClosedCallback, ZelWSMessageCallback);
using SetConfigurationFn = ZelResult (*)(ZelCoreInstance, const uint8_t*, int32_t);

// Callbacks may come from any engine thread; one lock keeps the lines whole.
std::mutex g_printMutex;

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
    std::lock_guard lock(g_printMutex);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// The host's side of the network API: requests of the areas the engine leaves to the host
// (clear, status, transport, ...) come here and are answered by HostApi from the loaded show.
// Never destroyed: an engine thread of an instance that could not stop may still ask.
zelhost::HostApi& g_hostApi = *new zelhost::HostApi;
// The helper's questions about the link group, answered from the options; never destroyed either.
zelhost::HostLink& g_hostLink = *new zelhost::HostLink;
zelhost::HostAnswers::Allocator g_transferAlloc = nullptr;

const char* LevelName(int32_t level) {
    switch (level) {
        case 0:
            return "info";
        case 1:
            return "warning";
        case 2:
            return "error";
        default:
            return "log";
    }
}

void OnLog(int32_t level, const char* text, void*) {
    Print("  [%s] %s\n", LevelName(level), text != nullptr ? text : "");
}

void OnTriggerTransfer(const ZelClientContext* context, ZelTriggerTransferRequest* request, void*) {
    // zelhost holds no documents: it answers only what HostAnswers knows (a screen test pattern
    // it draws, the show's message template and stage document) and the stage texts of a slide;
    // every other answer field stays empty.
    // A remote stage display's texts of a slide come from the show's cues, as the API's slide
    // status does.
    // The cue that follows a completed one (its completion target) comes from the show's
    // presentations as well.
    bool answered = false;
    if (request != nullptr && request->kind == ZEL_TRANSFER_REMOTE_STAGE_SLIDE_DATA) {
        answered = g_hostApi.RemoteStageSlideData(&request->remoteStageSlideData, g_transferAlloc);
    } else if (request != nullptr && request->kind == ZEL_TRANSFER_COMPLETION_TARGET_CUE) {
        answered =
            context != nullptr &&
            g_hostApi.CompletionTarget(*context, &request->completionTargetCue, g_transferAlloc);
    } else {
        answered = zelhost::HostAnswers::Instance().Answer(request);
    }
    Print("  TriggerTransfer kind %d (handle %llu)%s\n", request->kind,
          context ? static_cast<unsigned long long>(context->triggerHandle) : 0ULL,
          answered ? " answered" : "");
}

void OnAsyncTriggerTransfer(const ZelClientContext*, ZelTriggerTransferRequest* request, void*) {
    if (request->kind != ZEL_TRANSFER_TRIGGER_DATA || !request->triggerData.completion) {
        Print("  AsyncTriggerTransfer kind %d (not answered)\n", request->kind);
        return;
    }
    // A linked machine named an item: the same cue of this host's copy of the show, if it has it.
    const auto& asked = request->triggerData;
    std::string item;
    const bool found =
        asked.identifier != nullptr && asked.identifierLength > 0 &&
        g_hostApi.TriggerData(asked.requestType,
                              std::string_view(reinterpret_cast<const char*>(asked.identifier),
                                               static_cast<size_t>(asked.identifierLength)),
                              &item) &&
        item.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
    ZelTriggerDataAnswer answer{};
    answer.status = found ? 0 : 1;
    answer.data = found ? reinterpret_cast<const uint8_t*>(item.data()) : nullptr;
    answer.length = found ? static_cast<int32_t>(item.size()) : 0;
    Print("  AsyncTriggerTransfer kind %d request type %d %s\n", request->kind, asked.requestType,
          found ? "answered from the show" : "not in the show");
    asked.completion(&answer, asked.completionContext);
}

// The watch of cues a network client fired, while the host serves: told when each executes.
std::mutex g_watchMutex;
std::shared_ptr<zelhost::OnScreenWatch> g_watch;

std::shared_ptr<zelhost::OnScreenWatch> CurrentWatch() {
    std::lock_guard lock(g_watchMutex);
    return g_watch;
}

void OnOperationStateChanged(const ZelClientContext* operation, int32_t event, void*) {
    Print("  OperationStateChanged handle %llu event %d\n",
          operation ? static_cast<unsigned long long>(operation->triggerHandle) : 0ULL, event);
    if (operation != nullptr) {
        // Marked before the runner hears of it: the runner's activation follows the ready mark.
        const std::shared_ptr<zelhost::OnScreenWatch> watch = CurrentWatch();
        if (watch && event == zelhost::OperationEvents::kReady) {
            watch->Mark(operation->triggerHandle, zelhost::OnScreenWatch::Stage::kPrerolled);
        }
        zelhost::OperationEvents::Instance().Report(operation->triggerHandle, event);
        if (watch && event == ZEL_OPERATION_ACTIVE) {
            watch->Executed(operation->triggerHandle);
        }
    }
}

// The engine's activation, marked on the watch: the runner activates what clients fire.
ZelResult (*g_activate)(ZelCoreInstance, uint64_t) = nullptr;

ZelResult ActivateMarked(ZelCoreInstance instance, uint64_t handle) {
    if (const std::shared_ptr<zelhost::OnScreenWatch> watch = CurrentWatch()) {
        watch->Mark(handle, zelhost::OnScreenWatch::Stage::kActivated);
    }
    return g_activate != nullptr ? g_activate(instance, handle) : -1;
}

void OnResourceStateChanged(const ZelResourceInfo* resource, int32_t state,
                            const ZelResourceStateDetail* detail, void*) {
    // The handle is that of the operation that made the resource. A timer taken over by another
    // operation names that one in its detail (kind 1): the identity is read during the call.
    std::string described;
    if (detail != nullptr) {
        described = " detail " + std::to_string(detail->kind) + " " + std::to_string(detail->value);
        if (detail->kind == 1 && detail->extra != 0) {
            const auto* by = reinterpret_cast<const ZelClientContext*>(detail->extra);
            described += " by handle " + std::to_string(by->triggerHandle);
        }
    }
    Print("  ResourceStateChanged kind %d layer %d state %d handle %llu%s\n",
          resource ? resource->contentKind : -1, resource ? resource->layer : -1, state,
          resource ? static_cast<unsigned long long>(resource->context.triggerHandle) : 0ULL,
          described.c_str());
    if (resource != nullptr) {
        // What is on air, for the network API's status of the layers and of the slide.
        g_hostApi.ResourceState(resource->layer,
                                zelhost::UUIDText(resource->resourceUUID) + "/" +
                                    zelhost::UUIDText(resource->itemUUID) + "/" +
                                    std::to_string(resource->context.triggerHandle),
                                zelhost::UUIDText(resource->context.cueUUID), state);
        // The slide on air and the build it shows, for "next" (a script's or a client's).
        g_hostApi.SlideResource(*resource, state, detail);
    }
}

void OnTransportStatusChanged(const ZelResourceInfo*, const ZelTransportStatus*, void*) {
    Print("  TransportStatusChanged\n");
}

void OnAudioInputStatus(const ZelAudioInputStatus* status, void*) {
    Print("  AudioInputStatus %d channel(s)\n", status ? status->channelCount : 0);
}

// The start of the record the engine reports a capture with, as the engine lays it out: the
// capture's stream UUID, its status (0 stopped, 1 active, 2 caution, 3 error), the engine's own
// code and the disk level (0 enough, 1 low, 2 exhausted).
struct CaptureStatusHead {
    ZelUUID stream;
    int32_t status;
    int32_t engineCode;
    int32_t diskLevel;
};

void OnScreenCaptureStatusChanged(const ZelScreenCaptureStatus* status, void*) {
    if (status == nullptr) {
        return;
    }
    const auto* head = reinterpret_cast<const CaptureStatusHead*>(status);
    // A capture a client started follows what the engine says of it (one it ended itself).
    g_hostApi.CaptureReported(zelhost::UUIDText(head->stream), head->status, head->diskLevel);
    if (head->status == 0 || head->status == 3) {
        Print("  ScreenCaptureStatusChanged %s status %d disk %d\n",
              zelhost::UUIDText(head->stream).c_str(), head->status, head->diskLevel);
    }
}

void OnResi(const ZelResiEventStatus* status, void*) {
    Print("  Resi event %d value %d\n", status ? status->event : -1, status ? status->value : 0);
}

void OnCloseDisplayButton(int32_t flags, void*) {
    Print("  CloseDisplayButton flags %d\n", flags);
}

void OnCommunication(const uint8_t*, int32_t length, void*) {
    Print("  Communication %d byte(s)\n", length);
}

void OnVideoInputStatus(const ZelVideoInputStatus*, void*) {
    Print("  VideoInputStatus\n");
}

void OnAudioInputAction(const uint8_t*, int32_t length, void*) {
    Print("  AudioInputAction %d byte(s)\n", length);
}

void OnImageRequest(ZelImageRequest* request, void*) {
    Print("  ImageRequest kind %d (no image)\n", request ? request->imageKind : -1);
}

// Responses are serialized kx.data.SendDataResponse messages; zelhost carries no schema, so it
// shows their size and the readable text they contain (error texts among them).
void OnSendDataResponse(void*, const uint8_t* data, int32_t length) {
    std::string text;
    for (int32_t i = 0; data != nullptr && i < length; ++i) {
        const char c = static_cast<char>(data[i]);
        text += (c >= 0x20 && c < 0x7f) ? c : ' ';
    }
    text.erase(0, text.find_first_not_of(' '));
    Print("  SendDataResponse %d byte(s): %s\n", length, text.c_str());
    // A focus the engine asks for (a client's focus route) is taken and handed back, as a host's
    // library view takes it.
    if (data != nullptr && length > 0) {
        g_hostApi.FocusRequested(
            std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
    }
}

ZelCoreInstanceCreateInfo MakeCreateInfo() {
    ZelCoreInstanceCreateInfo info{};
    info.hostVersion[0] = 7;
    info.instanceKind = 0;
    info.logCallback = &OnLog;
    info.triggerTransfer = &OnTriggerTransfer;
    info.asyncTriggerTransfer = &OnAsyncTriggerTransfer;
    info.operationStateChanged = &OnOperationStateChanged;
    info.resourceStateChanged = &OnResourceStateChanged;
    info.transportStatusChanged = &OnTransportStatusChanged;
    info.audioInputStatus = &OnAudioInputStatus;
    info.screenCaptureStatusChanged = &OnScreenCaptureStatusChanged;
    info.resi = &OnResi;
    info.closeDisplayButton = &OnCloseDisplayButton;
    info.communication = &OnCommunication;
    info.videoInputStatus = &OnVideoInputStatus;
    info.audioInputAction = &OnAudioInputAction;
    info.imageRequest = &OnImageRequest;
    info.sendDataResponse = &OnSendDataResponse;
    return info;
}

bool ReadFile(const fs::path& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

const char* ResultName(ZelResult result) {
    switch (result) {
        case ZEL_RESULT_SUCCESS:
            return "success";
        case ZEL_RESULT_ALREADY_DONE:
            return "already done";
        case ZEL_RESULT_NOT_ACTED_ON:
            return "not acted on";
        case ZEL_RESULT_INVALID_ARGUMENT:
            return "invalid argument";
        case ZEL_RESULT_OUT_OF_MEMORY:
            return "out of memory";
        case ZEL_RESULT_SHUTTING_DOWN:
            return "shutting down";
        case ZEL_RESULT_BAD_REQUEST:
            return "bad request";
        case ZEL_RESULT_NOT_FOUND:
            return "not found";
        case ZEL_RESULT_NOT_READY:
            return "not ready";
        case ZEL_RESULT_MEDIA_UNAVAILABLE:
            return "media unavailable";
        case ZEL_RESULT_ENGINE_START_FAILED:
            return "engine start failed";
        case ZEL_RESULT_RECORDING_NO_SPACE:
            return "recording: no space";
        case ZEL_RESULT_GENERIC_FAILURE:
            return "failure";
        default:
            return result < 0 ? "refused" : "accepted";
    }
}

struct FeedSummary {
    int fed = 0;      // handed to zelSendData
    int refused = 0;  // of those, answered with a negative result
    int failed = 0;   // meant for the engine but could not be read or sent
    int skipped = 0;  // not messages
};

// Files named *.senddata hold one serialized kx.data.SendData each (a workspace, a document);
// they go to the engine in name order. Anything else is listed and skipped. The show's folder
// becomes the search path of the show root, as an operator's host sets it for the loaded show:
// merged into the show's preferences, or sent alone after the show when it has none.
FeedSummary FeedShow(const fs::path& show, ZelCoreInstance instance, SendDataFn sendData) {
    FeedSummary summary;
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::absolute(show, ec), ec);
    if (ec) {
        folder = show;
        ec.clear();
    }
    const std::string searchPath = zelhost::ShowSearchPathMessage(folder.string());
    bool searchPathSent = false;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(show, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it.depth() == 0 && it->is_directory() &&
            (it->path().filename() == "cues" || it->path().filename() == "media")) {
            // Cues are triggered by a script or an operator, not fed with the documents; the
            // show's pictures are read by the engine through the show root's search path.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    if (ec) {
        // A show read in part would be reported as fed in full.
        Print("zelhost: cannot list %s: %s\n", show.c_str(), ec.message().c_str());
        ++summary.failed;
    }
    std::sort(files.begin(), files.end());
    Print("zelhost: show %s has %zu file(s)\n", show.c_str(), files.size());
    for (const auto& file : files) {
        const std::string name = fs::relative(file, show).string();
        if (file.extension() != ".senddata") {
            Print("  %s: skipped (not a .senddata message)\n", name.c_str());
            ++summary.skipped;
            continue;
        }
        if (sendData == nullptr) {
            Print("  %s: not fed (this library does not export zelSendData yet)\n", name.c_str());
            ++summary.failed;
            continue;
        }
        std::vector<uint8_t> bytes;
        if (!ReadFile(file, &bytes) ||
            bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            Print("  %s: not fed (cannot be read)\n", name.c_str());
            ++summary.failed;
            continue;
        }
        std::string_view preferences;
        if (zelhost::FindField(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), {23},
                &preferences)) {
            bytes.insert(bytes.end(), searchPath.begin(), searchPath.end());
            searchPathSent = true;
        }
        const ZelResult result =
            sendData(instance, bytes.data(), static_cast<int32_t>(bytes.size()));
        ++summary.fed;
        if (result < 0) {
            ++summary.refused;
        }
        Print("  %s: zelSendData -> %d (%s)\n", name.c_str(), result, ResultName(result));
    }
    if (!searchPathSent && sendData != nullptr) {
        const ZelResult result =
            sendData(instance, reinterpret_cast<const uint8_t*>(searchPath.data()),
                     static_cast<int32_t>(searchPath.size()));
        Print("  show search path: zelSendData -> %d (%s)\n", result, ResultName(result));
        if (result < 0) {
            ++summary.refused;
        }
    }
    Print("zelhost: media of the show resolve below %s\n", folder.c_str());
    return summary;
}

// The slide picture tool the network API's thumbnails are drawn with: ZEL_PICTURE_TOOL, else the
// build tree's, else zelthumb beside the host executable.
fs::path PictureTool() {
    if (const char* chosen = std::getenv("ZEL_PICTURE_TOOL"); chosen != nullptr && *chosen != 0) {
        return chosen;
    }
    std::error_code ec;
#ifdef ZEL_DEFAULT_PICTURE_TOOL
    if (fs::exists(ZEL_DEFAULT_PICTURE_TOOL, ec)) {
        return ZEL_DEFAULT_PICTURE_TOOL;
    }
#endif
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("zelthumb") : self.parent_path() / "zelthumb";
}

// A PNG of straight BGRA rows (width x 4 bytes each); empty when it cannot be made.
std::string EncodePngBgra(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, bgra.data(), 0, nullptr) ||
        size == 0) {
        return {};
    }
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, bgra.data(), 0, nullptr)) {
        return {};
    }
    out.resize(size);
    return out;
}

// A picture of a media item the engine takes: the inspector is given the media's action
// (zelInspectAction) and its picture is taken at the size that fits the box
// (zelGetPreviewSnapshot, source 1), cut and turned as the media's drawing says; a video's first
// picture may take the engine's player a moment, so the snapshot is asked again for up to 2 s.
// The picture is centred in the box, the rest transparent, and the inspector is cleared again.
using InspectFn = ZelResult (*)(ZelCoreInstance, const uint8_t*, int32_t);
using SnapshotFn = ZelResult (*)(ZelCoreInstance, int32_t, int32_t, int32_t, const float*, int32_t,
                                 void*, ZelSnapshotCallback);
using ClearLayerFn = ZelResult (*)(ZelCoreInstance, int32_t, int32_t, void*);
bool EngineMediaPicture(ZelCoreInstance instance, InspectFn inspect, SnapshotFn snapshot,
                        ClearLayerFn clear, const std::string& action, int32_t width,
                        int32_t height, const zelhost::HostApi::MediaCut& cut,
                        const std::string& what, std::string* picture) {
    constexpr int32_t kInspectorLayer = 11;
    constexpr int32_t kInspectorPreview = 1;
    if (inspect == nullptr || snapshot == nullptr ||
        action.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    const ZelResult inspected = inspect(instance, reinterpret_cast<const uint8_t*>(action.data()),
                                        static_cast<int32_t>(action.size()));
    if (inspected < 0) {
        Print("zelhost: no picture of %s for a network client: zelInspectAction -> %d\n",
              what.c_str(), inspected);
        return false;
    }
    struct Shot {
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> bgra;
    } shot;
    const auto take = [](const void* pixels, uint32_t w, uint32_t h, void* user) {
        auto* out = static_cast<Shot*>(user);
        if (pixels == nullptr || w == 0 || h == 0) {
            return;
        }
        out->width = w;
        out->height = h;
        const auto* bytes = static_cast<const uint8_t*>(pixels);
        out->bgra.assign(bytes, bytes + size_t{w} * h * 4);
    };
    ZelResult taken = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((taken = snapshot(instance, kInspectorPreview, width, height, cut.crop.data(),
                             cut.rotation, &shot, take)) < 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    if (clear != nullptr) {
        clear(instance, 0, kInspectorLayer, nullptr);
    }
    if (taken < 0 || shot.bgra.empty() || shot.width > static_cast<uint32_t>(width) ||
        shot.height > static_cast<uint32_t>(height)) {
        Print("zelhost: no picture of %s for a network client: zelGetPreviewSnapshot -> %d\n",
              what.c_str(), taken);
        return false;
    }
    std::vector<uint8_t> box(size_t(width) * size_t(height) * 4, 0);
    const size_t left = (size_t(width) - shot.width) / 2;
    const size_t top = (size_t(height) - shot.height) / 2;
    for (uint32_t y = 0; y < shot.height; ++y) {
        std::memcpy(&box[((top + y) * size_t(width) + left) * 4],
                    &shot.bgra[size_t(y) * shot.width * 4], size_t(shot.width) * 4);
    }
    *picture = EncodePngBgra(box, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (picture->empty()) {
        return false;
    }
    Print(
        "zelhost: a picture of %s for a network client (the engine's, %d pixels wide, %zu "
        "byte(s))\n",
        what.c_str(), width, picture->size());
    return true;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: zelhost [--library <libzelcore.so>]\n"
                 "               [--frames <dir> [--at <seconds> | --script <file>]\n"
                 "                [--clock manual|steady]]\n"
                 "               [--api-port <port> [--api-control-password-file <file>]\n"
                 "                [--api-observe-password-file <file>] [--api-web-root <dir>]\n"
                 "                [--stage [--stage-password-file <file>]]\n"
                 "                [--link] [--link-group <name>] [--link-password-file <file>]\n"
                 "                [--link-invite <ip>:<port>]]\n"
                 "               [--stay] [<show-folder>]\n");
}

// --- the network API ----------------------------------------------------------------------

struct ApiOptions : zelhost::NetworkSettings {
    bool on = false;
    // Linking: the group this host forms or joins, its join password (from a file or the
    // environment, never the command line), and a machine to invite once the helper is up.
    std::string groupName;
    std::string joinPassword;
    std::string inviteIp;
    uint32_t invitePort = 0;
};

bool ReadPassword(const char* path, std::string* password) {
    std::ifstream in(path);
    if (!in || !std::getline(in, *password)) {
        return false;
    }
    if (!password->empty() && password->back() == '\r') {
        password->pop_back();
    }
    return true;
}

void OnClientOpened(uint64_t clientId, void*, void*, void**) {
    Print("  network client %llu opened\n", static_cast<unsigned long long>(clientId));
}
void OnClientClosed(uint64_t clientId, int32_t code, void*, void*) {
    Print("  network client %llu closed (%d)\n", static_cast<unsigned long long>(clientId), code);
}
int32_t OnClientMessage(uint64_t clientId, int32_t, void*, void*, const ZelDataBuffer* received,
                        ZelDataBuffer* reply) {
    if (received == nullptr || received->data == nullptr || reply == nullptr) {
        return 0;
    }
    const std::string_view in(reinterpret_cast<const char*>(received->data),
                              static_cast<size_t>(received->length));
    std::string answer = g_hostLink.Answer(in);
    if (answer.empty()) {
        answer = g_hostApi.Answer(in);
    }
    if (answer.empty()) {
        return 0;  // the helper's own messages (its port, its log lines) need no answer
    }
    // The engine frees the reply: it must come from the library's allocator.
    auto* data = g_transferAlloc != nullptr && answer.size() <= UINT32_MAX
                     ? static_cast<uint8_t*>(g_transferAlloc(static_cast<uint32_t>(answer.size())))
                     : nullptr;
    if (data == nullptr) {
        Print("  network request from %llu not answered (no buffer)\n",
              static_cast<unsigned long long>(clientId));
        return 0;
    }
    std::memcpy(data, answer.data(), answer.size());
    reply->data = data;
    reply->length = answer.size();
    Print("  network request from %llu answered (%zu byte(s))\n",
          static_cast<unsigned long long>(clientId), answer.size());
    return 1;
}

// A port free for both the helper's listener (TCP) and the render engine's clock listener (UDP
// on every address), or 0 when none was found. The engine measures the group's shared clock on
// the port the configuration names, which is where the other members send: asked for port 0,
// the helper would take one port and the clock listener another, and no offset would ever be
// measured. Another program may take the port before the helper binds it; the helper then says
// it cannot listen, as for a port given on the command line.
uint32_t PickApiPort() {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int tcp = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int udp = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        uint32_t port = 0;
        if (tcp >= 0 && udp >= 0) {
            int off = 0;
            setsockopt(tcp, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
            setsockopt(udp, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_any;
            socklen_t size = sizeof(address);
            if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
                bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                port = ntohs(address.sin6_port);
            }
        }
        if (tcp >= 0) {
            close(tcp);
        }
        if (udp >= 0) {
            close(udp);
        }
        if (port != 0) {
            return port;
        }
    }
    return 0;
}

// Turns the network API on; false when the library lacks the calls or refuses them.
bool StartApi(void* handle, ZelCoreInstance instance, const ApiOptions& api) {
    auto setCallbacks = reinterpret_cast<SetWSCallbacksFn>(dlsym(handle, "zelNetSetWSCallbacks"));
    auto setConfiguration =
        reinterpret_cast<SetConfigurationFn>(dlsym(handle, "zelNetSetConfigurationData"));
    if (setCallbacks == nullptr || setConfiguration == nullptr) {
        Print("zelhost: this library lacks the network calls\n");
        return false;
    }
    // The callbacks first: requests for the host that arrive before them are dropped.
    const ZelResult callbacks =
        setCallbacks(instance, nullptr, &OnClientOpened, &OnClientClosed, &OnClientMessage);
    const std::string configuration = zelhost::NetworkConfiguration(api);
    zelhost::HostLink::Settings link;
    link.enabled = api.link;
    link.groupName = api.groupName;
    link.joinPassword = api.joinPassword;
    link.configuration = configuration;
    g_hostLink.Configure(std::move(link));
    g_hostLink.SetSay([](const std::string& line) { Print("%s\n", line.c_str()); });
    // A client's requests to add or remove a member go to the helper as --link-invite does.
    using SendFn = ZelResult (*)(ZelCoreInstance, ZelDataBuffer*);
    g_hostLink.SetSender([instance,
                          send = reinterpret_cast<SendFn>(dlsym(
                              handle, "zelNetSendNetworkAPIMessage"))](const std::string& message) {
        // The engine frees what it takes.
        auto* data =
            g_transferAlloc != nullptr && send != nullptr && message.size() <= UINT32_MAX
                ? static_cast<uint8_t*>(g_transferAlloc(static_cast<uint32_t>(message.size())))
                : nullptr;
        if (data == nullptr) {
            return false;
        }
        std::memcpy(data, message.data(), message.size());
        ZelDataBuffer buffer{data, message.size()};
        const ZelResult sent = send(instance, &buffer);
        if (sent != 0) {
            std::free(data);
        }
        Print("zelhost: link: a network client's change of the group went to the helper -> %d\n",
              sent);
        return sent == 0;
    });
    const ZelResult configured =
        setConfiguration(instance, reinterpret_cast<const uint8_t*>(configuration.data()),
                         static_cast<int32_t>(configuration.size()));
    Print(
        "zelhost: network API on port %u%s (zelNetSetWSCallbacks -> %d, "
        "zelNetSetConfigurationData -> %d)\n",
        api.port, api.port == 0 ? " (any free port; zelnet logs the one it took)" : "", callbacks,
        configured);
    return callbacks == 0 && configured == 0;
}

// Waits for the helper's report of its listener: false (with the reason printed) when it could
// not listen, a port taken by another program among the reasons, or did not report in time.
bool ApiListening(const ApiOptions& api) {
    const auto state = g_hostApi.WaitForServerState(std::chrono::seconds(60));
    if (!state) {
        Print("zelhost: the network helper did not report its listener within 60 s\n");
        return false;
    }
    if (!state->listening) {
        Print(
            "zelhost: error: the network API cannot listen on port %u: another program may be "
            "using it (choose another with --api-port, or 0 for any free port)\n",
            api.port);
        return false;
    }
    Print("zelhost: network API listening on 127.0.0.1 port %u\n", state->port);
    return true;
}

// Asks the helper to bring the machine named by --link-invite into this machine's group; the
// helper reports the outcome (HostLink prints it).
void InviteMachine(void* handle, ZelCoreInstance instance, const ApiOptions& api) {
    using SendFn = ZelResult (*)(ZelCoreInstance, ZelDataBuffer*);
    const auto send = reinterpret_cast<SendFn>(dlsym(handle, "zelNetSendNetworkAPIMessage"));
    const std::string invitation = g_hostLink.Invitation(api.inviteIp, api.invitePort);
    // The engine frees what it is handed.
    auto* data =
        g_transferAlloc != nullptr && send != nullptr
            ? static_cast<uint8_t*>(g_transferAlloc(static_cast<uint32_t>(invitation.size())))
            : nullptr;
    if (data == nullptr) {
        Print("zelhost: link: cannot invite %s port %u (this library cannot send to its helper)\n",
              api.inviteIp.c_str(), api.invitePort);
        return;
    }
    std::memcpy(data, invitation.data(), invitation.size());
    ZelDataBuffer message{data, invitation.size()};
    Print("zelhost: link: inviting %s port %u into group \"%s\" -> %d\n", api.inviteIp.c_str(),
          api.invitePort, api.groupName.c_str(), send(instance, &message));
}

// The niceness of the thread that encodes the live frames on the steady clock.
constexpr int kLiveFramesNice = 10;

// Linked hosts put a cue on air at one moment of the group's shared clock. Each slide the engine
// put on air is printed once: the engine time its command asked for (0: the next frame), the
// frame time that applied it, and the engine's offset to the shared clock (the shared clock
// minus the engine's), so that one cue's moment can be compared between hosts.
void ReportSlidesOnSharedClock(reroz::SoftwareEngine& engine, std::set<std::string>* reported) {
    const double offset = static_cast<double>(static_cast<int64_t>(engine.GetClockOffset())) / 1e9;
    for (const auto& record : engine.CommandLog()) {
        if (record.appliedAt == 0.0 || record.name.rfind("TriggerSlide ", 0) != 0) {
            continue;
        }
        char line[160];
        std::snprintf(line, sizeof line, "%s asked %.6f applied %.6f", record.name.c_str(),
                      record.time, record.appliedAt);
        if (reported->insert(line).second) {
            Print("zelhost: link: %s s, shared clock offset %.6f s\n", line, offset);
        }
    }
}

// Waits for SIGINT or SIGTERM, which main blocked before any engine thread started. With a
// runner on the manual clock it keeps the clock with real time meanwhile: one frame each
// refresh, paced on the steady clock (a machine too loaded to draw every frame skips the ones it
// is late for, so the show's time never falls behind the wall's). A thread of its own rewrites
// the live frames that changed twice a second, and another activates what the engine prepared (a
// cue or a clear a network client fired) as soon as it is ready: writing the frames takes a
// while, and neither the clock nor a cue waits for it.
void WaitForInterrupt(const sigset_t& signals, reroz::SoftwareEngine* engine,
                      zelhost::ScriptRunner* runner, bool linked) {
    Print("zelhost: up; interrupt (Ctrl-C) or SIGTERM to stop\n");
    int signal = 0;
    if (engine != nullptr && runner != nullptr) {
        Print(
            "zelhost: live frames are rewritten twice a second when they change "
            "(live-<output>.png)\n");
        std::atomic<bool> stop{false};
        std::thread activator([runner, &stop] {
            while (!stop.load()) {
                runner->ActivateEngineOperations(50, 0);
            }
        });
        using Clock = std::chrono::steady_clock;
        const bool manual = engine->IsManualClock();
        // The live frames are written on a thread of their own: encoding them takes a while (a
        // second and more on a loaded machine), and on the manual clock the loop below must not
        // stop keeping the engine's time meanwhile, or the clock a linked machine measures its
        // offset against would stand still and then jump. On a machine of few cores the writer
        // yields to the engine's threads, so that a cue fired meanwhile is not drawn behind a
        // PNG.
        std::mutex writerMutex;
        std::condition_variable writerWake;
        bool writerStop = false;
        std::thread writer([&] {
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLiveFramesNice);
            std::set<std::string> reportedSlides;
            bool offsetReported = false;
            std::unique_lock lock(writerMutex);
            while (!writerStop) {
                lock.unlock();
                if (linked) {
                    // Once: a member's engine has measured the clock of the group's first
                    // member (the first member's own offset stays 0).
                    if (const uint64_t offset = engine->GetClockOffset();
                        offset != 0 && !offsetReported) {
                        offsetReported = true;
                        Print("zelhost: link: shared clock offset measured: %.6f s\n",
                              static_cast<double>(static_cast<int64_t>(offset)) / 1e9);
                    }
                    ReportSlidesOnSharedClock(*engine, &reportedSlides);
                }
                runner->WriteFrames("live", /*quiet=*/true);
                lock.lock();
                writerWake.wait_for(lock, std::chrono::milliseconds(500),
                                    [&] { return writerStop; });
            }
        });
        if (manual) {
            const double fps = std::max(1.0, engine->FramesPerSecond());
            const Clock::time_point started = Clock::now();
            const double startTime = engine->GetTime();
            for (uint64_t frame = 1;; ++frame) {
                const Clock::time_point now = Clock::now();
                const double due = startTime + std::chrono::duration<double>(now - started).count();
                if (due - engine->GetTime() > 4.0 / fps) {
                    engine->SetTime(due - 1.0 / fps);
                }
                engine->RenderUntil(due);
                // Sleep until the next frame is due on the steady clock, or a signal comes.
                Clock::time_point next =
                    started + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(static_cast<double>(frame) / fps));
                const Clock::time_point after = Clock::now();
                if (next <= after) {
                    // Late: the next frame is the one due now, not every one missed.
                    frame = static_cast<uint64_t>(
                        std::chrono::duration<double>(after - started).count() * fps);
                    next = after;
                }
                const auto wait =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(next - after);
                const timespec until{static_cast<time_t>(wait.count() / 1000000000),
                                     static_cast<long>(wait.count() % 1000000000)};
                signal = sigtimedwait(&signals, nullptr, &until);
                if (signal > 0) {
                    break;
                }
            }
        } else {
            // The steady clock keeps its own time: this thread only waits.
            while (sigwait(&signals, &signal) != 0) {
            }
        }
        {
            std::lock_guard lock(writerMutex);
            writerStop = true;
        }
        writerWake.notify_all();
        writer.join();
        stop.store(true);
        activator.join();
    } else {
        while (sigwait(&signals, &signal) != 0) {
        }
    }
    Print("zelhost: stopping on signal %d\n", signal);
}

// Render ids come from documents: only plain characters reach a file name.
std::string FileNameFor(const std::string& renderId) {
    std::string name;
    for (char c : renderId) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return (name.empty() ? std::string("output") : name.substr(0, 100)) + ".png";
}

// Waits (bounded) for the workspace to reach the engine: its audience outputs, or nothing.
std::vector<std::string> AudienceOutputs(reroz::SoftwareEngine& engine) {
    std::vector<std::string> outputs;
    for (int i = 0; i < 200 && outputs.empty(); ++i) {
        engine.RenderFrames(1);
        outputs = engine.OutputIds(true);
        if (outputs.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (outputs.empty()) {
        Print("zelhost: no audience output to write\n");
    }
    return outputs;
}

bool WaitForOutputs(reroz::SoftwareEngine& engine) {
    return !AudienceOutputs(engine).empty();
}

// Renders up to `at` seconds after the workspace arrived and writes each audience output's
// frame. False when nothing could be written.
bool WriteFrames(reroz::SoftwareEngine& engine, const fs::path& folder, double at) {
    const std::vector<std::string> outputs = AudienceOutputs(engine);
    if (outputs.empty()) {
        return false;
    }
    engine.RenderUntil(engine.GetTime() + at);
    bool ok = true;
    for (const std::string& id : outputs) {
        const fs::path file = folder / FileNameFor(id);
        const auto output = engine.DescribeOutput(id);
        if (engine.SnapshotPng(id, file.string())) {
            Print("zelhost: frame of \"%s\" (%dx%d, frame %llu at %.3f s) -> %s\n",
                  output.name.c_str(), output.width, output.height,
                  static_cast<unsigned long long>(output.frameCounter), output.frameTime,
                  file.c_str());
        } else {
            Print("zelhost: cannot write %s\n", file.c_str());
            ok = false;
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = ZEL_DEFAULT_LIBRARY;
    std::string show;
    std::string frames;
    double at = 0.1;
    std::string scriptPath;
    std::string clock = "manual";
    ApiOptions api;
    bool stay = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            library = argv[++i];
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = argv[++i];
        } else if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
            char* end = nullptr;
            at = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(at >= 0.0 && at <= 3600.0)) {
                std::fprintf(stderr, "zelhost: --at takes seconds from 0 to 3600\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            scriptPath = argv[++i];
        } else if (std::strcmp(argv[i], "--clock") == 0 && i + 1 < argc) {
            clock = argv[++i];
            if (clock != "manual" && clock != "steady") {
                std::fprintf(stderr, "zelhost: --clock is manual or steady\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--api-port") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "zelhost: --api-port takes a port from 0 to 65535\n");
                return 2;
            }
            api.on = true;
            api.port = static_cast<uint32_t>(port);
        } else if (std::strcmp(argv[i], "--api-control-password-file") == 0 && i + 1 < argc) {
            if (!ReadPassword(argv[++i], &api.controlPassword)) {
                std::fprintf(stderr, "zelhost: cannot read a password from %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--api-observe-password-file") == 0 && i + 1 < argc) {
            if (!ReadPassword(argv[++i], &api.observePassword)) {
                std::fprintf(stderr, "zelhost: cannot read a password from %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--stage") == 0) {
            api.stage = true;
        } else if (std::strcmp(argv[i], "--stage-password-file") == 0 && i + 1 < argc) {
            api.stage = true;
            if (!ReadPassword(argv[++i], &api.stagePassword)) {
                std::fprintf(stderr, "zelhost: cannot read a password from %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--link") == 0) {
            api.link = true;
        } else if (std::strcmp(argv[i], "--link-group") == 0 && i + 1 < argc) {
            api.link = true;
            api.groupName = argv[++i];
        } else if (std::strcmp(argv[i], "--link-password-file") == 0 && i + 1 < argc) {
            api.link = true;
            if (!ReadPassword(argv[++i], &api.joinPassword)) {
                std::fprintf(stderr, "zelhost: cannot read a password from %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--link-invite") == 0 && i + 1 < argc) {
            api.link = true;
            if (!zelhost::HostLink::ParseMember(argv[++i], &api.inviteIp, &api.invitePort)) {
                std::fprintf(stderr,
                             "zelhost: --link-invite takes IP:PORT (an IPv6 address in "
                             "brackets)\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--api-web-root") == 0 && i + 1 < argc) {
            api.webRoot = fs::absolute(argv[++i]).string();
        } else if (std::strcmp(argv[i], "--stay") == 0) {
            stay = true;
        } else if (argv[i][0] == '-') {
            Usage();
            return 2;
        } else {
            show = argv[i];
        }
    }
    if (api.link) {
        // The join password may come from the environment instead of a file.
        if (const char* fromEnvironment = std::getenv("ZELHOST_LINK_PASSWORD");
            api.joinPassword.empty() && fromEnvironment != nullptr) {
            api.joinPassword = fromEnvironment;
        }
        if (!api.on) {
            std::fprintf(stderr, "zelhost: linking needs the network API (--api-port)\n");
            return 2;
        }
        if (!api.joinPassword.empty() &&
            api.joinPassword.size() < zelhost::HostLink::kMinJoinPassword) {
            std::fprintf(stderr,
                         "zelhost: a join password needs at least %zu characters (the network "
                         "helper never uses a shorter one)\n",
                         zelhost::HostLink::kMinJoinPassword);
            return 2;
        }
        if (!api.inviteIp.empty() && api.groupName.empty()) {
            std::fprintf(stderr, "zelhost: --link-invite needs --link-group <name>\n");
            return 2;
        }
    }
    stay = stay || api.on;
    if (show.empty() && !stay) {
        Usage();
        return 2;
    }
    std::error_code ec;
    // A bad script is reported before anything is loaded: its author fixes it first.
    zelhost::ParsedScript script;
    if (!scriptPath.empty()) {
        if (frames.empty() || show.empty()) {
            std::fprintf(stderr, "zelhost: --script needs --frames <dir> and a show folder\n");
            return 2;
        }
        std::ifstream in(scriptPath, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (!in) {
            std::fprintf(stderr, "zelhost: cannot read the script %s\n", scriptPath.c_str());
            return 2;
        }
        script = zelhost::ParseShowScript(text);
        if (!script.ok()) {
            std::fprintf(stderr, "zelhost: %s: %s\n", scriptPath.c_str(), script.error.c_str());
            return 2;
        }
    }
    if (!show.empty() && !fs::is_directory(show, ec)) {
        std::fprintf(stderr, "zelhost: show folder %s does not exist\n", show.c_str());
        return 1;
    }
    if (!frames.empty() && !fs::is_directory(frames, ec) && !fs::create_directories(frames, ec)) {
        std::fprintf(stderr, "zelhost: cannot make the frames folder %s\n", frames.c_str());
        return 1;
    }

    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "zelhost: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    Print("zelhost: loaded %s\n", library.c_str());
    auto create = reinterpret_cast<CreateInstanceFn>(dlsym(handle, "zelCreateInstance"));
    auto destroy = reinterpret_cast<DestroyInstanceFn>(dlsym(handle, "zelDestroyInstance"));
    auto sendData = reinterpret_cast<SendDataFn>(dlsym(handle, "zelSendData"));
    if (create == nullptr || destroy == nullptr) {
        std::fprintf(stderr, "zelhost: %s lacks the instance exports\n", library.c_str());
        dlclose(handle);
        return 1;
    }

    // Engine threads inherit this mask, so the signals that end a stay wait only for sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (stay) {
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    }
#ifdef ZEL_DEFAULT_NETWORK_HELPER
    // The helper is looked for beside the host executable; in the build tree it is elsewhere.
    if (api.on && std::getenv("ZEL_NETWORK_HELPER") == nullptr &&
        fs::exists(ZEL_DEFAULT_NETWORK_HELPER, ec)) {
        setenv("ZEL_NETWORK_HELPER", ZEL_DEFAULT_NETWORK_HELPER, 1);
    }
#endif

    g_transferAlloc =
        reinterpret_cast<zelhost::HostAnswers::Allocator>(dlsym(handle, "zelDataTransferAlloc"));
    zelhost::HostAnswers::Instance().SetAllocator(g_transferAlloc);
    if (!show.empty()) {
        zelhost::HostAnswers::Instance().LoadShow(show);
        g_hostApi.LoadShow(show);
    }
    // A client's thumbnail is drawn by the picture tool, which reads the show's media below the
    // show folder as the engine does. The engine hands this host one network request at a time,
    // so the ones behind a picture wait for it: a picture is given 3 s, and one that finds the
    // tool still starting waits at most 1.5 s for it, which leaves them time before the helper
    // answers 504 (after 5 s). The tool's set-up takes longer than a picture, so one process
    // serves them all; it is started here with the API, so that it sets up while the engine
    // does and the first client does not wait for it.
    std::shared_ptr<zelhost::SlidePictures> pictures;
    {
        fs::path folder;
        if (!show.empty()) {
            folder = fs::weakly_canonical(fs::absolute(show, ec), ec);
            ec.clear();
        }
        pictures = std::make_shared<zelhost::SlidePictures>(PictureTool(), folder,
                                                            zelhost::SlidePictures::Limits{});
        if (api.on) {
            std::string error;
            if (const pid_t tool = pictures->Start(&error); tool > 0) {
                Print("zelhost: the picture tool started (process %d)\n", static_cast<int>(tool));
            } else {
                Print("zelhost: the picture tool cannot start yet: %s\n", error.c_str());
            }
        }
        g_hostApi.SetPictureMaker([pictures](const std::string& preview, int32_t width, bool jpeg,
                                             bool mediaRequired, const std::string& what,
                                             std::string* picture,
                                             zelhost::HostApi::NoPicture* why) {
            const auto asked = std::chrono::steady_clock::now();
            zelhost::SlidePictures::Picture drawn =
                pictures->Draw(preview, width, jpeg, mediaRequired);
            const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - asked)
                                       .count();
            *why = drawn.noMedia ? zelhost::HostApi::NoPicture::kNoMedia
                   : drawn.later ? zelhost::HostApi::NoPicture::kLater
                                 : zelhost::HostApi::NoPicture::kFailed;
            if (!drawn.ok) {
                Print(
                    "zelhost: no picture of %s for a network client: %s (picture tool process "
                    "%d)\n",
                    what.c_str(), drawn.error.c_str(), static_cast<int>(drawn.tool));
                return false;
            }
            Print(
                "zelhost: a picture of %s for a network client (%s, %d pixels wide, %zu "
                "byte(s), %lld ms, picture tool process %d)\n",
                what.c_str(), jpeg ? "JPEG" : "PNG", width, drawn.bytes.size(), took,
                static_cast<int>(drawn.tool));
            *picture = std::move(drawn.bytes);
            return true;
        });
    }
    ZelCoreInstanceCreateInfo info = MakeCreateInfo();
    const std::string featureFlags = zelhost::FeatureFlags(api.on, !frames.empty());
    if (!featureFlags.empty()) {
        info.featureFlagsData = reinterpret_cast<const uint8_t*>(featureFlags.data());
        info.featureFlagsLength = static_cast<int32_t>(featureFlags.size());
    }
    // The engine outlives the instance that uses it.
    std::unique_ptr<reroz::SoftwareEngine> engine;
    if (!frames.empty()) {
        if (clock == "steady") {
            reroz::ssRenderCreateOptions options;
            options.options = "clock=steady;fps=60";
            engine = std::make_unique<reroz::SoftwareEngine>(options);
        } else {
            engine = reroz::SoftwareEngine::CreateManual(60.0);
        }
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
    }
    ZelCoreInstance instance = nullptr;
    Print("zelhost: creating the instance\n");
    const ZelResult created = create(&info, "", &instance);
    Print("zelhost: zelCreateInstance -> %d\n", created);
    int exitCode = 0;
    if (created == 0 && instance != nullptr) {
        // Before the API is on: a clear that arrives first must find the engine.
        g_hostApi.SetEngine(instance, reinterpret_cast<zelhost::HostApi::ClearLayerFn>(
                                          dlsym(handle, "zelTriggerClearLayerAction")));
        // A video's picture for a client is the engine's to take, with a render engine.
        if (engine) {
            g_hostApi.SetMediaPictureMaker(
                [instance, inspect = reinterpret_cast<InspectFn>(dlsym(handle, "zelInspectAction")),
                 snapshot = reinterpret_cast<SnapshotFn>(dlsym(handle, "zelGetPreviewSnapshot")),
                 clear =
                     reinterpret_cast<ClearLayerFn>(dlsym(handle, "zelTriggerClearLayerAction"))](
                    const std::string& action, int32_t width, int32_t height,
                    const zelhost::HostApi::MediaCut& cut, const std::string& what,
                    std::string* picture) {
                    return EngineMediaPicture(instance, inspect, snapshot, clear, action, width,
                                              height, cut, what, picture);
                });
        }
        // A client's questions about the link group are answered from what the helper reported.
        g_hostApi.SetLinkAnswer([](const kx::data::API_v1_Link_Request& request,
                                   kx::data::API_v1_Link_Response* response) -> int {
            return g_hostLink.AnswerApi(request, response);
        });
        // The screens switches of the API show and hide the engine's outputs.
        using OutputsFn = ZelResult (*)(ZelCoreInstance, int32_t);
        g_hostApi.SetOutputSwitch(
            [instance, show = reinterpret_cast<OutputsFn>(dlsym(handle, "zelShowOutputs")),
             hide = reinterpret_cast<OutputsFn>(dlsym(handle, "zelHideOutputs"))](int32_t flags,
                                                                                  bool shown) {
                const OutputsFn call = shown ? show : hide;
                const ZelResult result = call != nullptr ? call(instance, flags) : -1;
                Print("zelhost: %s the %s outputs -> %d\n", shown ? "showing" : "hiding",
                      flags == 1 ? "audience" : "stage", result);
                return result >= 0;
            });
        // The engine starts with every output hidden until its host switches the screens on; a
        // host with no operator has them on from the start, as its screens switches report.
        if (const auto showOutputs = reinterpret_cast<OutputsFn>(dlsym(handle, "zelShowOutputs"));
            showOutputs != nullptr) {
            Print("zelhost: the audience and stage screens are on (zelShowOutputs -> %d)\n",
                  showOutputs(instance, 3));
        }
        // Cues a network client fires (library and group triggers) go to the engine as the
        // script's do; the serve loop activates them once prerolled. Held by the trigger too, so
        // that a trigger still running keeps the watch alive.
        std::shared_ptr<zelhost::OnScreenWatch> watch;
        if (engine && api.on && !scriptPath.empty()) {
            watch = std::make_shared<zelhost::OnScreenWatch>(
                *engine, [](const zelhost::OnScreenWatch::Report& report) {
                    if (!report.seen) {
                        Print("zelhost: %s (handle %llu) not on screen within 3 s\n",
                              report.what.c_str(), static_cast<unsigned long long>(report.handle));
                        return;
                    }
                    // Two lines the show benchmark reads (bench/show).
                    Print(
                        "zelhost: %s (handle %llu) on screen %.2f tick(s) (%.2f ms) after the "
                        "request was read (read_ns %lld seen_ns %lld)\n",
                        report.what.c_str(), static_cast<unsigned long long>(report.handle),
                        report.ticks, report.milliseconds, static_cast<long long>(report.readNs),
                        static_cast<long long>(report.seenNs));
                    // The stages on the steady clock; the frame's tick and the time its commands
                    // asked for on the engine's clock (seconds).
                    const reroz::FrameTiming& frame = report.frame;
                    Print(
                        "zelhost: stages of handle %llu: read_ns %lld queued_ns %lld "
                        "prerolled_ns %lld activated_ns %lld executed_ns %lld commands_ns %lld "
                        "frame_ns %lld published_ns %lld seen_ns %lld frame %llu tick %.6f "
                        "stamp %.6f commands %d late %d\n",
                        static_cast<unsigned long long>(report.handle),
                        static_cast<long long>(report.readNs),
                        static_cast<long long>(report.stageNs[0]),
                        static_cast<long long>(report.stageNs[1]),
                        static_cast<long long>(report.stageNs[2]),
                        static_cast<long long>(report.stageNs[3]),
                        static_cast<long long>(frame.queuedNs),
                        static_cast<long long>(frame.startNs),
                        static_cast<long long>(frame.publishedNs),
                        static_cast<long long>(report.seenNs),
                        static_cast<unsigned long long>(frame.seq), frame.time, frame.stamp,
                        frame.commands, frame.late);
                });
            std::lock_guard lock(g_watchMutex);
            g_watch = watch;
        }
        // What a network client fires goes to the engine as a script's trigger does: a trigger
        // cue with a handle of its own (the watch follows it to the screen); anything else (an
        // edited document, the show's playlist) as data.
        // A trigger cue takes a handle of its own; 0 when it could get none.
        const auto takeHandle = [instance, acquire = reinterpret_cast<int64_t (*)(ZelCoreInstance)>(
                                               dlsym(handle, "zelAcquireTriggerHandle"))](
                                    std::vector<uint8_t>* bytes) -> int64_t {
            const int64_t trigger = acquire != nullptr ? acquire(instance) : 0;
            return trigger > 0 && zelhost::SetTriggerHandle(bytes, static_cast<uint64_t>(trigger))
                       ? trigger
                       : 0;
        };
        // `fired` receives the handle of a trigger cue the engine took.
        const auto fire = [instance, sendData, watch, takeHandle](std::vector<uint8_t> bytes,
                                                                  const std::string& what,
                                                                  uint64_t* fired) {
            if (sendData == nullptr ||
                bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 32)) {
                return false;
            }
            int64_t trigger = 0;
            if (zelhost::HoldsTriggerCue(bytes)) {
                trigger = takeHandle(&bytes);
                if (trigger <= 0) {
                    return false;
                }
                if (watch) {
                    watch->Fired(static_cast<uint64_t>(trigger), what, /*waitForExecution=*/true);
                }
            }
            const ZelResult sent =
                sendData(instance, bytes.data(), static_cast<int32_t>(bytes.size()));
            if (watch && trigger > 0) {
                watch->Mark(static_cast<uint64_t>(trigger), zelhost::OnScreenWatch::Stage::kQueued);
            }
            Print("zelhost: a network client fired %s (handle %lld) -> %d (%s)\n", what.c_str(),
                  static_cast<long long>(trigger), sent, ResultName(sent));
            if (fired != nullptr) {
                *fired = sent >= 0 ? static_cast<uint64_t>(trigger) : 0;
            }
            return sent >= 0;
        };
        g_hostApi.SetCueTrigger([fire, show](const fs::path& file) -> uint64_t {
            // With where it comes from, so the machines of a link group fire the same cue.
            const std::string cue = g_hostApi.FiredCue(file);
            std::vector<uint8_t> bytes(cue.begin(), cue.end());
            if (!zelhost::HoldsTriggerCue(bytes)) {
                return 0;
            }
            std::error_code ec;
            uint64_t fired = 0;
            fire(std::move(bytes), fs::relative(file, fs::path(show) / "cues", ec).string(),
                 &fired);
            return fired;
        });
        // A cue a client prerolls goes to the engine as one fired, but claimed: nothing
        // activates it until the client does. Only a render engine prepares one: without it
        // the preroll routes answer at once rather than after the wait runs out.
        if (engine) {
            g_hostApi.SetPreroll(
                [instance, sendData, show, takeHandle](const fs::path& file) -> uint64_t {
                    const std::string cue = g_hostApi.FiredCue(file);
                    std::vector<uint8_t> bytes(cue.begin(), cue.end());
                    if (sendData == nullptr || !zelhost::HoldsTriggerCue(bytes) ||
                        bytes.size() >
                            static_cast<size_t>(std::numeric_limits<int32_t>::max() - 32)) {
                        return 0;
                    }
                    const int64_t trigger = takeHandle(&bytes);
                    if (trigger <= 0) {
                        return 0;
                    }
                    zelhost::OperationEvents::Instance().Claim(static_cast<uint64_t>(trigger));
                    const ZelResult sent =
                        sendData(instance, bytes.data(), static_cast<int32_t>(bytes.size()));
                    std::error_code ec;
                    Print("zelhost: a network client prerolled %s (handle %lld) -> %d (%s)\n",
                          fs::relative(file, fs::path(show) / "cues", ec).string().c_str(),
                          static_cast<long long>(trigger), sent, ResultName(sent));
                    return sent >= 0 ? static_cast<uint64_t>(trigger) : 0;
                },
                [](uint64_t operation, const std::atomic<bool>& stop) {
                    // Ready (1) or dropped (4); bounded below the helper's own 5 s, so that the
                    // client hears this host's answer rather than the helper's timeout.
                    const int32_t state = zelhost::OperationEvents::Instance().WaitFor(
                        operation,
                        {zelhost::OperationEvents::kReady, zelhost::OperationEvents::kReleased},
                        4000, &stop);
                    Print("zelhost: the preroll of handle %llu is %s\n",
                          static_cast<unsigned long long>(operation),
                          state == zelhost::OperationEvents::kReady      ? "ready"
                          : state == zelhost::OperationEvents::kReleased ? "dropped by the engine"
                          : stop.load() ? "cut short: the host is stopping"
                                        : "not ready within 4 s");
                    using Wait = zelhost::HostApi::PrerollWait;
                    return state == zelhost::OperationEvents::kReady      ? Wait::kReady
                           : state == zelhost::OperationEvents::kReleased ? Wait::kDropped
                                                                          : Wait::kPending;
                },
                [instance, activate = reinterpret_cast<ZelResult (*)(ZelCoreInstance, uint64_t)>(
                               dlsym(handle, "zelTriggerActivateWithHandle"))](uint64_t operation) {
                    const ZelResult result =
                        activate != nullptr ? activate(instance, operation) : -1;
                    Print("zelhost: a network client activated its preroll (handle %llu) -> %d\n",
                          static_cast<unsigned long long>(operation), result);
                    return result >= 0;
                });
        }
        // The next build of the slide on air, for a client's "next" and a script's "next build".
        using BuildIndexFn = ZelResult (*)(ZelCoreInstance, uint64_t, const ZelUUID*, int32_t);
        g_hostApi.SetBuildTrigger([instance, buildIndex = reinterpret_cast<BuildIndexFn>(
                                                 dlsym(handle, "zelTriggerBuildIndex"))](
                                      uint64_t operation, const ZelUUID& slide, int32_t index) {
            const ZelResult result =
                buildIndex != nullptr ? buildIndex(instance, operation, &slide, index) : -1;
            Print("zelhost: build %d of the slide on air (handle %llu) -> %d\n", index,
                  static_cast<unsigned long long>(operation), result);
            return result >= 0;
        });
        // What the host builds for a client (a message, a look, a macro's actions, an edited
        // document).
        g_hostApi.SetDataSender([fire](const std::string& message, const std::string& what) {
            return fire(std::vector<uint8_t>(message.begin(), message.end()), what, nullptr);
        });
        // A client's captures record a screen's output through the engine into a folder of
        // this host's (beside the frames), never where a client names.
        if (engine) {
            const fs::path captures = fs::absolute(fs::path(frames) / "captures", ec);
            fs::create_directories(captures, ec);
            using StartCaptureFn =
                ZelResult (*)(ZelCoreInstance, const uint8_t*, int32_t, int32_t*);
            using StopCaptureFn = ZelResult (*)(ZelCoreInstance, const ZelUUID*);
            using CodecsFn = ZelResult (*)(ZelCoreInstance, ZelCodecsCallback, void*);
            const auto start =
                reinterpret_cast<StartCaptureFn>(dlsym(handle, "zelStartScreenCapture"));
            const auto stop =
                reinterpret_cast<StopCaptureFn>(dlsym(handle, "zelStopScreenCapture"));
            const auto codecs =
                reinterpret_cast<CodecsFn>(dlsym(handle, "zelEnumerateAvailableCodecs"));
            zelhost::HostApi::CaptureCalls calls;
            if (start != nullptr && stop != nullptr) {
                calls.start = [instance, start](const std::string& request) {
                    int32_t engineStatus = 0;
                    const ZelResult result =
                        start(instance, reinterpret_cast<const uint8_t*>(request.data()),
                              static_cast<int32_t>(request.size()), &engineStatus);
                    Print("zelhost: a network client started a capture -> %d (engine %d)\n", result,
                          engineStatus);
                    return result;
                };
                calls.stop = [instance, stop](const std::string& stream) {
                    const ZelUUID uuid = zelhost::UUIDOfText(stream);
                    const ZelResult result = stop(instance, &uuid);
                    Print("zelhost: a network client stopped the capture %s -> %d\n",
                          stream.c_str(), result);
                    return result;
                };
            }
            if (codecs != nullptr) {
                calls.codecs = [instance, codecs] {
                    std::vector<int32_t> offered;
                    codecs(
                        instance,
                        [](const int32_t* list, size_t count, void* user) {
                            static_cast<std::vector<int32_t>*>(user)->assign(list, list + count);
                        },
                        &offered);
                    return offered;
                };
            }
            g_hostApi.SetCapture(std::move(calls), captures);
        }
        if (api.on && api.port == 0) {
            api.port = PickApiPort();
        }
        if (api.on && !StartApi(handle, instance, api)) {
            exitCode = 1;
        }
        if (!show.empty()) {
            const FeedSummary summary = FeedShow(show, instance, sendData);
            // One line a script can check: how much of the show the engine took.
            Print("zelhost: fed %d message(s), %d refused, %d not fed, %d skipped\n", summary.fed,
                  summary.refused, summary.failed, summary.skipped);
            if (summary.refused != 0 || summary.failed != 0) {
                exitCode = 1;
            }
            // The show's presentations as its library's playlist, as a host's library view
            // holds them: the engine answers the playlist reads from it.
            if (const std::string playlist = g_hostApi.LibraryPlaylistMessage();
                !playlist.empty() && sendData != nullptr) {
                const ZelResult result =
                    sendData(instance, reinterpret_cast<const uint8_t*>(playlist.data()),
                             static_cast<int32_t>(playlist.size()));
                Print("zelhost: the show's playlist -> %d (%s)\n", result, ResultName(result));
                if (result < 0) {
                    exitCode = 1;
                }
            }
            // The show is loaded: the engine stops waiting for its host and starts the trigger
            // watchdog.
            if (sendData != nullptr) {
                const std::string startupComplete = zelhost::StartupComplete();
                const ZelResult started =
                    sendData(instance, reinterpret_cast<const uint8_t*>(startupComplete.data()),
                             static_cast<int32_t>(startupComplete.size()));
                Print("zelhost: startup_complete -> %d (%s)\n", started, ResultName(started));
                if (started < 0) {
                    exitCode = 1;
                }
            }
        }
        if (api.on && exitCode == 0 && !ApiListening(api)) {
            exitCode = 1;
        }
        if (api.on && exitCode == 0 && !api.inviteIp.empty()) {
            InviteMachine(handle, instance, api);
        }
        std::unique_ptr<zelhost::ScriptRunner> runner;
        if (engine && scriptPath.empty() && !WriteFrames(*engine, frames, at)) {
            exitCode = 1;
        }
        // Staying up without a script, the runner still activates what the engine prepared (a
        // cue or a clear a network client fired): without it nothing would reach the screen and
        // every fired cue would stay prepared, holding its slides, as long as the host runs.
        if (engine && (!scriptPath.empty() || stay) && exitCode == 0) {
            zelhost::EngineCalls calls;
            calls.sendData = sendData;
            calls.acquireHandle = reinterpret_cast<decltype(calls.acquireHandle)>(
                dlsym(handle, "zelAcquireTriggerHandle"));
            g_activate = reinterpret_cast<decltype(calls.activate)>(
                dlsym(handle, "zelTriggerActivateWithHandle"));
            calls.activate = g_activate != nullptr ? &ActivateMarked : nullptr;
            calls.clearLayer = reinterpret_cast<decltype(calls.clearLayer)>(
                dlsym(handle, "zelTriggerClearLayerAction"));
            calls.testPattern = reinterpret_cast<decltype(calls.testPattern)>(
                dlsym(handle, "zelTriggerTestPattern"));
            calls.nextBuild = [] { return g_hostApi.PlayNextBuild(); };
            calls.firedCue = [](const fs::path& file) { return g_hostApi.FiredCue(file); };
            runner =
                std::make_unique<zelhost::ScriptRunner>(instance, calls, *engine, show, frames);
            // Without a script the runner only activates what network clients fire.
            if (!scriptPath.empty() && !WaitForOutputs(*engine)) {
                exitCode = 1;
            } else if (!scriptPath.empty()) {
                // What each output drew while the script played: on the steady clock, one frame
                // a refresh is due, and the difference is what the engine dropped.
                std::map<std::string, uint64_t> framesBefore;
                for (const std::string& id : engine->OutputIds(false)) {
                    framesBefore[id] = engine->DescribeOutput(id).frameCounter;
                }
                const auto started = std::chrono::steady_clock::now();
                if (!runner->Run(script)) {
                    exitCode = 1;
                }
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                        .count();
                for (const auto& [id, before] : framesBefore) {
                    Print("zelhost: output %s drew %llu frame(s) in %.3f s\n", id.c_str(),
                          static_cast<unsigned long long>(engine->DescribeOutput(id).frameCounter -
                                                          before),
                          seconds);
                }
            }
            for (const std::string& path : runner->Written()) {
                Print("%s\n", path.c_str());
            }
        }
        // A script step that failed does not keep an operator from firing cues by hand.
        if (stay && (exitCode == 0 || runner)) {
            WaitForInterrupt(stopSignals, engine.get(), runner.get(), !api.groupName.empty());
        }
        Print("zelhost: destroying the instance\n");
        // A preroll still waiting for the engine is cut short and answered while the engine
        // can still carry the answer.
        g_hostApi.StopPrerolls([] { zelhost::OperationEvents::Instance().Wake(); });
        // No new cue from a client; one being fired finishes before the instance is gone.
        g_hostApi.SetCueTrigger({});
        g_hostApi.SetPreroll({}, {}, {});
        g_hostApi.SetBuildTrigger({});
        g_hostApi.SetOutputSwitch({});
        g_hostApi.SetDataSender({});
        g_hostApi.SetMediaPictureMaker({});
        g_hostLink.SetSender({});
        g_hostApi.SetCapture({}, {});
        g_hostApi.SetPictureMaker({});
        destroy(instance);
        g_hostApi.SetEngine(nullptr, nullptr);
        {
            std::lock_guard lock(g_watchMutex);
            g_watch.reset();
        }
        watch.reset();
    } else {
        exitCode = 1;
    }
    // No request reaches the pictures now; a picture still in flight is given up, and the tool
    // ends and is reaped before zelhost does.
    pictures->Stop();
    pictures.reset();
    // The library stays loaded: engine threads of an instance that could not stop cleanly may
    // still run code from it.
    Print("zelhost: done\n");
    return exitCode;
}
