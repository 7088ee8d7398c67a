// What the host's API does on the engine for network clients: clear a layer, switch the screens,
// fire or preroll a cue of the show, play a build, send what it built, capture a screen. Connected
// once the instance exists, and cut off before it is destroyed.
#include "ClientActions.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "CueWatch.h"
#include "EnginePictures.h"
#include "HostAnswers.h"
#include "HostApi.h"
#include "HostLink.h"
#include "OperationEvents.h"
#include "ScriptRunner.h"

namespace fs = std::filesystem;

namespace zelhost {

namespace {

// What a network client fires goes to the engine as a script's trigger does: a trigger cue with
// a handle of its own (the watch follows it to the screen); anything else (an edited document,
// the show's playlist) as data. Held by the trigger too, so that a trigger still running keeps
// the watch alive.
struct CueSender {
    ZelCoreInstance instance = nullptr;
    SendDataFn sendData = nullptr;
    int64_t (*acquire)(ZelCoreInstance) = nullptr;
    std::shared_ptr<OnScreenWatch> watch;

    // A trigger cue takes a handle of its own; 0 when it could get none.
    int64_t TakeHandle(std::vector<uint8_t>* bytes) const {
        const int64_t trigger = acquire != nullptr ? acquire(instance) : 0;
        return trigger > 0 && SetTriggerHandle(bytes, static_cast<uint64_t>(trigger)) ? trigger : 0;
    }

    // `fired` receives the handle of a trigger cue the engine took.
    bool Fire(std::vector<uint8_t> bytes, const std::string& what, uint64_t* fired) const {
        if (sendData == nullptr ||
            bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 32)) {
            return false;
        }
        int64_t trigger = 0;
        if (zelhost::HoldsTriggerCue(bytes)) {
            trigger = TakeHandle(&bytes);
            if (trigger <= 0) {
                return false;
            }
            if (watch) {
                watch->Fired(static_cast<uint64_t>(trigger), what, /*waitForExecution=*/true);
            }
        }
        zelhost::HostAnswers::Instance().NoteCueSent(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        const ZelResult sent = sendData(instance, bytes.data(), static_cast<int32_t>(bytes.size()));
        if (watch && trigger > 0) {
            watch->Mark(static_cast<uint64_t>(trigger), zelhost::OnScreenWatch::Stage::kQueued);
        }
        Print("zelhost: a network client fired %s (handle %lld) -> %d (%s)\n", what.c_str(),
              static_cast<long long>(trigger), sent, ResultName(sent));
        if (fired != nullptr) {
            *fired = sent >= 0 ? static_cast<uint64_t>(trigger) : 0;
        }
        return sent >= 0;
    }
};

// The screens switches of the API show and hide the engine's outputs, which are on from the
// start.
void ConnectScreens(void* handle, ZelCoreInstance instance) {
    using OutputsFn = ZelResult (*)(ZelCoreInstance, int32_t);
    g_hostApi.SetOutputSwitch([instance,
                               show = reinterpret_cast<OutputsFn>(dlsym(handle, "zelShowOutputs")),
                               hide = reinterpret_cast<OutputsFn>(dlsym(handle, "zelHideOutputs"))](
                                  int32_t flags, bool shown) {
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
}

void ConnectCueTriggers(const CueSender& sender, const std::string& show) {
    g_hostApi.SetCueTrigger([sender, show](const fs::path& file) -> uint64_t {
        // With where it comes from, so the machines of a link group fire the same cue.
        const std::string cue = g_hostApi.FiredCue(file);
        std::vector<uint8_t> bytes(cue.begin(), cue.end());
        if (!zelhost::HoldsTriggerCue(bytes)) {
            return 0;
        }
        std::error_code ec;
        uint64_t fired = 0;
        sender.Fire(std::move(bytes), fs::relative(file, fs::path(show) / "cues", ec).string(),
                    &fired);
        return fired;
    });
}

// A cue a client prerolls goes to the engine as one fired, but claimed: nothing activates it until
// the client does.
void ConnectPreroll(void* handle, const CueSender& sender, const std::string& show) {
    g_hostApi.SetPreroll(
        [sender, show](const fs::path& file) -> uint64_t {
            const std::string cue = g_hostApi.FiredCue(file);
            std::vector<uint8_t> bytes(cue.begin(), cue.end());
            if (sender.sendData == nullptr || !zelhost::HoldsTriggerCue(bytes) ||
                bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 32)) {
                return 0;
            }
            const int64_t trigger = sender.TakeHandle(&bytes);
            if (trigger <= 0) {
                return 0;
            }
            zelhost::OperationEvents::Instance().Claim(static_cast<uint64_t>(trigger));
            zelhost::HostAnswers::Instance().NoteCueSent(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            const ZelResult sent =
                sender.sendData(sender.instance, bytes.data(), static_cast<int32_t>(bytes.size()));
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
                operation, {zelhost::OperationEvents::kReady, zelhost::OperationEvents::kReleased},
                4000, &stop);
            Print("zelhost: the preroll of handle %llu is %s\n",
                  static_cast<unsigned long long>(operation),
                  state == zelhost::OperationEvents::kReady      ? "ready"
                  : state == zelhost::OperationEvents::kReleased ? "dropped by the engine"
                  : stop.load()                                  ? "cut short: the host is stopping"
                                                                 : "not ready within 4 s");
            using Wait = zelhost::HostApi::PrerollWait;
            return state == zelhost::OperationEvents::kReady      ? Wait::kReady
                   : state == zelhost::OperationEvents::kReleased ? Wait::kDropped
                                                                  : Wait::kPending;
        },
        [instance = sender.instance,
         activate = reinterpret_cast<ZelResult (*)(ZelCoreInstance, uint64_t)>(
             dlsym(handle, "zelTriggerActivateWithHandle"))](uint64_t operation) {
            // A preroll the engine dropped meanwhile (a client stopped the layer's countdown and
            // what waited there with it) puts nothing on air: the client hears it failed.
            if (zelhost::OperationEvents::Instance().WaitFor(
                    operation, {zelhost::OperationEvents::kReleased}, 0) ==
                zelhost::OperationEvents::kReleased) {
                Print("zelhost: a network client activated its preroll (handle %llu), which the "
                      "engine dropped\n",
                      static_cast<unsigned long long>(operation));
                return false;
            }
            const ZelResult result = activate != nullptr ? activate(instance, operation) : -1;
            Print("zelhost: a network client activated its preroll (handle %llu) -> %d\n",
                  static_cast<unsigned long long>(operation), result);
            return result >= 0;
        });
}

// The next build of the slide on air, for a client's "next" and a script's "next build".
void ConnectBuilds(void* handle, ZelCoreInstance instance) {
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
}

// A client's captures record a screen's output through the engine into a folder of this host's
// (beside the frames), never where a client names.
void ConnectCaptures(void* handle, ZelCoreInstance instance, const std::string& frames) {
    std::error_code ec;
    const fs::path captures = fs::absolute(fs::path(frames) / "captures", ec);
    fs::create_directories(captures, ec);
    using StartCaptureFn = ZelResult (*)(ZelCoreInstance, const uint8_t*, int32_t, int32_t*);
    using StopCaptureFn = ZelResult (*)(ZelCoreInstance, const ZelUUID*);
    using CodecsFn = ZelResult (*)(ZelCoreInstance, ZelCodecsCallback, void*);
    const auto start = reinterpret_cast<StartCaptureFn>(dlsym(handle, "zelStartScreenCapture"));
    const auto stop = reinterpret_cast<StopCaptureFn>(dlsym(handle, "zelStopScreenCapture"));
    const auto codecs = reinterpret_cast<CodecsFn>(dlsym(handle, "zelEnumerateAvailableCodecs"));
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
            Print("zelhost: a network client stopped the capture %s -> %d\n", stream.c_str(),
                  result);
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

}  // namespace

std::shared_ptr<OnScreenWatch> ConnectClientActions(const ClientEngine& engine, bool watchCues,
                                                    const std::string& show,
                                                    const std::string& frames) {
    void* const handle = engine.handle;
    const ZelCoreInstance instance = engine.instance;
    // Before the API is on: a clear that arrives first must find the engine.
    g_hostApi.SetEngine(instance, reinterpret_cast<zelhost::HostApi::ClearLayerFn>(
                                      dlsym(handle, "zelTriggerClearLayerAction")));
    g_hostApi.SetAutoAdvanceCancel(reinterpret_cast<zelhost::HostApi::CancelAutoAdvanceFn>(
        dlsym(handle, "zelCancelAutoAdvance")));
    // A video's picture for a client is the engine's to take, with a render engine.
    if (engine.engine != nullptr) {
        TakeMediaPicturesWithEngine(handle, instance);
    }
    // A client's questions about the link group are answered from what the helper reported.
    g_hostApi.SetLinkAnswer([](const kx::data::API_v1_Link_Request& request,
                               kx::data::API_v1_Link_Response* response) -> int {
        return g_hostLink.AnswerApi(request, response);
    });
    ConnectScreens(handle, instance);
    // Cues a network client fires (library and group triggers) go to the engine as the script's
    // do; the serve loop activates them once prerolled.
    std::shared_ptr<OnScreenWatch> watch;
    if (engine.engine != nullptr && watchCues) {
        watch = WatchFiredCues(*engine.engine);
    }
    CueSender sender;
    sender.instance = instance;
    sender.sendData = engine.sendData;
    sender.acquire =
        reinterpret_cast<int64_t (*)(ZelCoreInstance)>(dlsym(handle, "zelAcquireTriggerHandle"));
    sender.watch = watch;
    ConnectCueTriggers(sender, show);
    // Only a render engine prepares a cue: without it the preroll routes answer at once rather
    // than after the wait runs out.
    if (engine.engine != nullptr) {
        ConnectPreroll(handle, sender, show);
    }
    ConnectBuilds(handle, instance);
    // What the host builds for a client (a message, a look, a macro's actions, an edited
    // document).
    g_hostApi.SetDataSender([sender](const std::string& message, const std::string& what) {
        return sender.Fire(std::vector<uint8_t>(message.begin(), message.end()), what, nullptr);
    });
    if (engine.engine != nullptr) {
        ConnectCaptures(handle, instance, frames);
    }
    return watch;
}

void DisconnectClientActions() {
    // A preroll still waiting for the engine is cut short and answered while the engine can
    // still carry the answer.
    g_hostApi.StopPrerolls([] { OperationEvents::Instance().Wake(); });
    // No new cue from a client; one being fired finishes before the instance is gone. The
    // helper's sender and the thumbnails go too: nothing a client asks reaches the engine now.
    g_hostApi.SetCueTrigger({});
    g_hostApi.SetPreroll({}, {}, {});
    g_hostApi.SetBuildTrigger({});
    g_hostApi.SetOutputSwitch({});
    g_hostApi.SetDataSender({});
    g_hostApi.SetMediaPictureMaker({});
    g_hostLink.SetSender({});
    g_hostApi.SetCapture({}, {});
    g_hostApi.SetPictureMaker({});
}

}  // namespace zelhost
