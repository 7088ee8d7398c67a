// zelhost's entry point: it reads the options, loads the library and creates its instance, then
// takes each duty in the order a host must (docs/architecture.md lists the files that own them).
//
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
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "ApiNetwork.h"
#include "ClientActions.h"
#include "CueWatch.h"
#include "EnginePictures.h"
#include "EngineThumbnails.h"
#include "FrameFiles.h"
#include "HostAnswers.h"
#include "HostApi.h"
#include "HostCommon.h"
#include "HostMessages.h"
#include "HostOptions.h"
#include "InstanceCallbacks.h"
#include "ServeLoop.h"
#include "ShowFeed.h"
#include "platform/reroz/SoftwareEngine.h"
#include "zelcore/zelcore.h"

namespace fs = std::filesystem;

namespace {

using zelhost::g_hostApi;
using zelhost::Print;

// The engine library's instance exports; the library stays loaded once loaded.
struct EngineLibrary {
    void* handle = nullptr;
    zelhost::CreateInstanceFn create = nullptr;
    zelhost::DestroyInstanceFn destroy = nullptr;
    zelhost::SendDataFn sendData = nullptr;  // none in a library too old to take messages
};

bool LoadEngineLibrary(const std::string& path, EngineLibrary* library) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "zelhost: cannot load %s: %s\n", path.c_str(), dlerror());
        return false;
    }
    Print("zelhost: loaded %s\n", path.c_str());
    library->handle = handle;
    library->create =
        reinterpret_cast<zelhost::CreateInstanceFn>(dlsym(handle, "zelCreateInstance"));
    library->destroy =
        reinterpret_cast<zelhost::DestroyInstanceFn>(dlsym(handle, "zelDestroyInstance"));
    library->sendData = reinterpret_cast<zelhost::SendDataFn>(dlsym(handle, "zelSendData"));
    if (library->create == nullptr || library->destroy == nullptr) {
        std::fprintf(stderr, "zelhost: %s lacks the instance exports\n", path.c_str());
        dlclose(handle);
        return false;
    }
    return true;
}

// The helper is looked for beside the host executable; in the build tree it is elsewhere.
void UseNetworkHelperOfBuild(bool api) {
#ifdef ZEL_DEFAULT_NETWORK_HELPER
    std::error_code ec;
    if (api && std::getenv("ZEL_NETWORK_HELPER") == nullptr &&
        fs::exists(ZEL_DEFAULT_NETWORK_HELPER, ec)) {
        setenv("ZEL_NETWORK_HELPER", ZEL_DEFAULT_NETWORK_HELPER, 1);
    }
#else
    (void)api;
#endif
}

// With a frames folder, the software render engine the instance is handed (the engine outlives
// the instance that uses it).
std::unique_ptr<reroz::SoftwareEngine> MakeRenderEngine(const zelhost::HostOptions& options,
                                                        ZelCoreInstanceCreateInfo* info) {
    std::unique_ptr<reroz::SoftwareEngine> engine;
    if (!options.frames.empty()) {
        // The engine's synthetic capture devices stand in for a machine's: the workspace's
        // inputs name them (docs/show-scripts.md, "Inputs").
        reroz::ssRenderCreateOptions renderOptions;
        renderOptions.options =
            std::string(options.clock == "steady" ? "clock=steady" : "clock=manual") +
            ";fps=60;inputs=synthetic:tone,synthetic:bars,synthetic:timecode";
        engine = std::make_unique<reroz::SoftwareEngine>(renderOptions);
        info->instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info->hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
    }
    return engine;
}

// The show on the created instance: the clients' actions connected, the API on, the show fed,
// the frames written or the script played, then serving while the host stays up; the instance
// is destroyed before this returns. The exit code.
int RunInstance(zelhost::HostOptions& options, const EngineLibrary& library,
                ZelCoreInstance instance, reroz::SoftwareEngine* engine,
                const std::shared_ptr<zelhost::SlidePictures>& enginePictures,
                const sigset_t& stopSignals) {
    zelhost::ApiOptions& api = options.api;
    // The engine's slide previews (a stage layout's pictures of slides) ask for the pictures of
    // the media they show.
    std::shared_ptr<zelhost::EngineThumbnails> thumbnails;
    if (enginePictures) {
        thumbnails =
            std::make_shared<zelhost::EngineThumbnails>(enginePictures, instance, library.sendData);
        zelhost::SetEngineThumbnails(thumbnails);
    }
    const zelhost::ClientEngine clients{library.handle, instance, library.sendData, engine};
    std::shared_ptr<zelhost::OnScreenWatch> watch = zelhost::ConnectClientActions(
        clients, api.on && !options.scriptPath.empty(), options.show, options.frames);
    // The engine's requests for a sign-in are answered from here on (the planning service's
    // with the token of --planning-token-file).
    zelhost::SetWebSignIn(instance, library.sendData, options.planningToken);
    int exitCode = 0;
    if (api.on && api.port == 0) {
        api.port = zelhost::PickApiPort();
    }
    if (api.on && !zelhost::StartApi(library.handle, instance, api)) {
        exitCode = 1;
    }
    if (!options.show.empty() && !zelhost::FeedShow(options.show, instance, library.sendData)) {
        exitCode = 1;
    }
    if (!options.show.empty() && !zelhost::HandInputs(options.show, library.handle, instance)) {
        exitCode = 1;
    }
    if (!zelhost::HandClearGroups(library.handle, instance)) {
        exitCode = 1;
    }
    if (api.on && exitCode == 0 && !zelhost::ApiListening(api)) {
        exitCode = 1;
    }
    if (api.on && exitCode == 0 && !api.inviteIp.empty()) {
        zelhost::InviteMachine(library.handle, instance, api);
    }
    std::unique_ptr<zelhost::ScriptRunner> runner;
    if (engine) {
        runner = zelhost::MakeRunner(library.handle, instance, library.sendData, *engine,
                                     options.show, options.frames);
    }
    // The screens of the fed workspace go up when the engine's display settings operation for
    // it executes; without a script the runner activates it here (a script's run does it first).
    if (engine && options.scriptPath.empty()) {
        if (!options.show.empty()) {
            runner->ShowWorkspace();
        }
        if (!zelhost::WriteFrames(*engine, options.frames, options.at)) {
            exitCode = 1;
        }
    }
    // Staying up without a script, the runner still activates what the engine prepared (a cue
    // or a clear a network client fired): without it nothing would reach the screen and every
    // fired cue would stay prepared, holding its slides, as long as the host runs.
    if (!(engine && (!options.scriptPath.empty() || options.stay) && exitCode == 0)) {
        runner.reset();
    } else {
        // Without a script the runner only activates what network clients fire.
        if (!options.scriptPath.empty() && !zelhost::PlayScript(*engine, *runner, options.script)) {
            exitCode = 1;
        }
        for (const std::string& path : runner->Written()) {
            Print("%s\n", path.c_str());
        }
    }
    // A script step that failed does not keep an operator from firing cues by hand.
    if (options.stay && (exitCode == 0 || runner)) {
        zelhost::WaitForInterrupt(stopSignals, engine, runner.get(), !api.groupName.empty());
    }
    Print("zelhost: destroying the instance\n");
    // No media picture is answered from here on: a picture in hand is given up (the tool
    // stopped first), and the thread that answers is joined before the instance goes.
    zelhost::SetEngineThumbnails(nullptr);
    if (thumbnails) {
        enginePictures->Stop();
        thumbnails->Stop();
    }
    zelhost::DisconnectClientActions();
    zelhost::UnhandClearGroups();
    zelhost::SetWebSignIn(nullptr, nullptr, "");
    library.destroy(instance);
    g_hostApi.SetEngine(nullptr, nullptr);
    zelhost::ForgetWatch();
    watch.reset();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    zelhost::HostOptions options;
    if (const int code = zelhost::ReadOptions(argc, argv, &options); code != 0) {
        return code;
    }
    if (options.helpShown) {
        return 0;
    }
    if (const int code = zelhost::PrepareInputs(&options); code != 0) {
        return code;
    }
    EngineLibrary library;
    if (!LoadEngineLibrary(options.library, &library)) {
        return 1;
    }
    const sigset_t stopSignals = zelhost::StopSignals(options.stay);
    UseNetworkHelperOfBuild(options.api.on);

    zelhost::g_transferAlloc = reinterpret_cast<zelhost::HostAnswers::Allocator>(
        dlsym(library.handle, "zelDataTransferAlloc"));
    zelhost::HostAnswers::Instance().SetAllocator(zelhost::g_transferAlloc);
    if (!options.show.empty()) {
        for (const std::string& warning : zelhost::HostAnswers::Instance().LoadShow(options.show)) {
            Print("zelhost: warning: %s\n", warning.c_str());
        }
        g_hostApi.LoadShow(options.show);
    }
    std::shared_ptr<zelhost::SlidePictures> pictures =
        zelhost::StartSlidePictures(options.show, options.api.on);
    ZelCoreInstanceCreateInfo info = zelhost::MakeCreateInfo();
    const std::string featureFlags = zelhost::FeatureFlags(options.api.on, !options.frames.empty());
    if (!featureFlags.empty()) {
        info.featureFlagsData = reinterpret_cast<const uint8_t*>(featureFlags.data());
        info.featureFlagsLength = static_cast<int32_t>(featureFlags.size());
    }
    const std::unique_ptr<reroz::SoftwareEngine> engine = MakeRenderEngine(options, &info);
    // The engine's slide previews ask for the pictures of their media: on the outputs' stage
    // layouts (with a render engine) and for a remote stage display's pictures of slides.
    const std::shared_ptr<zelhost::SlidePictures> enginePictures =
        zelhost::StartEngineMediaPictures(
            options.show,
            engine && !options.show.empty() && zelhost::ShowPreviewsSlides(options.show));
    ZelCoreInstance instance = nullptr;
    Print("zelhost: creating the instance\n");
    const ZelResult created = library.create(&info, "", &instance);
    Print("zelhost: zelCreateInstance -> %d\n", created);
    const int exitCode =
        created == 0 && instance != nullptr
            ? RunInstance(options, library, instance, engine.get(), enginePictures, stopSignals)
            : 1;
    // No request reaches the pictures now; a picture still in flight is given up, and the tool
    // ends and is reaped before zelhost does.
    pictures->Stop();
    pictures.reset();
    if (enginePictures) {
        enginePictures->Stop();
    }
    // The library stays loaded: engine threads of an instance that could not stop cleanly may
    // still run code from it.
    Print("zelhost: done\n");
    return exitCode;
}
