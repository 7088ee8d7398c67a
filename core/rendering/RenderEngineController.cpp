/*
 * Runs one render engine and the parts that share it through context_. OnStartup borrows the
 * host's engine or creates its own, puts it in context_, initialises it and only then connects the
 * parts; OnShutdown takes the connections down again in a fixed order. ApplyWorkspace carries a
 * workspace through screens, outputs, clock sources and sound, and ends with the host's notices.
 * Methods that use the engine directly check context_.Engine() first and do nothing, or answer a
 * default, when it is null. The rest of the render interface is passed on to the part concerned.
 */
#include "core/rendering/RenderEngineController.h"

#include <cstring>

#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "core/rendering/SlideTextElementInfo.h"
#include "core/rendering/TwoDElement.h"
#include "base/runtime/WorkspaceState.h"
#include "base/runtime/WorkspaceStore.h"
#include "platform/reroz/SoftwareEngine.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"
#include "zelworkspace.pb.h"

namespace rendering {
namespace {

// The engine's callbacks.
void NotifyEngineException(const char* text) {
    zel::SendErrorToHost(text != nullptr ? text : "");
}

void DeliverEngineLog(int32_t type, const char* text, void*) {
    // The line is formatted with %s, for which a null pointer is undefined, so null becomes an
    // empty text.
    const char* line = text != nullptr ? text : "";
    // Type 4 goes to the info log with a "Fault" prefix, not to the error log. Types without a
    // case, such as 2, are dropped.
    switch (type) {
        case 1:
            zel::LogInfo("[reROZ] %s", line);
            break;
        case 3:
            zel::LogError("[reROZ] %s", line);
            break;
        case 4:
            zel::LogInfo("[reROZ] Fault %s", line);
            break;
        default:
            break;
    }
}

// `owner` is the outputs part.
void NotifyCloseDisplayButton(void* owner, const std::string& renderId) {
    // The cast holds only because OnStartup registers views_.get() with this callback; void*
    // carries no type, so another pointer there would compile and break here.
    static_cast<OutputViews*>(owner)->OnCloseDisplayButton(renderId);
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here. The
// declaration must keep screens_ and renderLock_ ahead of slides_, and slides_ and inputs_ ahead
// of media_, because their pointers are dereferenced in these initialisers. The lock's clock calls
// GetEngineTime on this object, which answers 0.0 while there is no engine.
RenderEngineController::RenderEngineController()
    : zel::Controller(kKind, kName),
      renderLock_(std::make_unique<RenderTimeLock>([this] { return GetEngineTime(); })),
      screens_(std::make_unique<WorkspaceScreens>(context_)),
      slides_(std::make_unique<SlideObjects>(context_, *screens_, *renderLock_)),
      inputs_(std::make_unique<InputControl>(context_, slides_->GetElementServices())),
      media_(std::make_unique<MediaPlayback>(context_, *screens_, *renderLock_, *inputs_,
                                             slides_->GetElementServices())),
      views_(std::make_unique<OutputViews>(context_, *screens_)),
      devices_(std::make_unique<DeviceNotices>(context_, *screens_)),
      catalogue_(std::make_unique<EngineCatalogue>(context_)),
      clockSync_(std::make_unique<EngineClockSync>(context_)) {
    // Starts from the default services and replaces two. The bus count is asked for at each call,
    // not fixed here, so a later audio setup is seen.
    OutputRecordingServices services = DefaultOutputRecordingServices();
    services.busCount = [this] { return context_.BusCount(); };
    // A screen of the render state: by UUID when the request's parsed, else by name.
    services.findScreen = [screens = screens_.get()](const ZelUUID* uuid, const std::string& name,
                                                     RecordingScreen* out) {
        // `screens` is a raw pointer taken from screens_, so the recordings must not call this
        // service once screens_ is destroyed.
        return screens->FindRecordingScreen(uuid, name, &out->uuid, &out->name, &out->width,
                                            &out->height);
    };
    recordings_ = std::make_unique<OutputRecordings>(std::move(services));
}

// No callback is withdrawn here. The engine and the store hold pointers to the parts and to this
// object, so OnShutdown has to run before destruction after a successful start.
RenderEngineController::~RenderEngineController() = default;

// ---- Start and stop ---------------------------------------------------------------------------

ZelResult RenderEngineController::OnStartup(const ZelCoreInstanceCreateInfo* info,
                                            const char* options) {
    screens_->Reset();
    // Set before an engine is created, so that errors and log lines from its construction and from
    // Initialize are already delivered.
    reroz::ssSetExceptionCallback(&NotifyEngineException);
    reroz::ssSetLogCallback(&DeliverEngineLog, nullptr);

    // Without an info the kind is 0, which leads to an engine created here.
    const int32_t kind = info != nullptr ? info->instanceKind : 0;
    views_->Attach(kind, info != nullptr ? info->closeDisplayButton : nullptr,
                   info != nullptr ? info->closeDisplayButtonUserData : nullptr);
    reroz::ssKXRender* engine = nullptr;
    // The host's engine is only borrowed: it isn't put in ownedEngine_, so nothing in this class
    // deletes it.
    if (kind == ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE) {
        engine =
            info != nullptr ? static_cast<reroz::ssKXRender*>(info->hostRenderEngine) : nullptr;
        if (engine == nullptr) {
            zel::LogError("Render Engine: instance kind 3 without a render engine object.");
            // Needed even though no engine was obtained, because the exception and log callbacks
            // are set by now.
            WithdrawEngine();
            return ZEL_RESULT_ENGINE_START_FAILED;
        }
    } else {
        reroz::ssRenderCreateOptions createOptions;
        createOptions.options = options != nullptr ? options : "";
        // Kinds 0 to 2 are used as the mode unchanged and any other gives -1: kind 2 stays 2, kind
        // 7 becomes -1.
        createOptions.mode = (kind >= 0 && kind <= 2) ? kind : -1;
        createOptions.flag = 0;
        // For any other option the value keeps the default of ssRenderCreateOptions.
        if (info != nullptr && info->renderOption == 1) {
            createOptions.value = -1;
        }
        createOptions.boolValue = info != nullptr && info->renderFlag != 0;
        if (info != nullptr) {
            // Copies exactly 16 bytes, so both blocks must hold at least that many.
            std::memcpy(createOptions.block.data(), info->renderOptionBlock, 16);
        }
        createOptions.hostPointer = createOptionPointer_;
        ownedEngine_ = std::make_unique<reroz::SoftwareEngine>(createOptions);
        engine = ownedEngine_.get();
    }
    // Stored before Initialize, so a part called back during it finds the engine in context_.
    // WithdrawEngine also reads it from there to remove the device callback after a failure.
    context_.engine.store(engine);
    engine->SetDeviceChangeCallback(&DeviceNotices::NotifyDeviceChanged, devices_.get());
    // Any result other than 0 is a failed start.
    if (engine->Initialize() != 0) {
        // Nothing of a failed start stays behind: an engine left half-registered would call
        // into a controller that the failed instance destroys.
        zel::LogError("Render Engine: the render engine failed to initialise.");
        WithdrawEngine();
        return ZEL_RESULT_ENGINE_START_FAILED;
    }
    // The registrations below wait for a successful Initialize. WithdrawEngine removes only the
    // device, exception and log callbacks, so one moved above the check would have to be undone
    // there too.
    engineInitialised_ = true;
    recordings_->AttachEngine(engine);
    engine->AddDisplayCloseCallback(&NotifyCloseDisplayButton, views_.get());
    engine->AddVideoInputStatusCallback(&InputControl::NotifyVideoInputStatus, inputs_.get());
    engine->AddAudioInputStatusCallback(&InputControl::NotifyAudioInputStatus, inputs_.get());
    inputs_->Start(info);
    screens_->RebuildLayerTable();

    // The handler captures `this`, so the subscription must end before this object does;
    // OnShutdown removes it before stopping any output.
    workspaceSubscription_ = zel_data::GetWorkspaceStore().Workspace().Subscribe(
        [this](const kx::data::QuorvaneWorkspace& workspace) { OnWorkspaceChanged(workspace); });
    inputs_->AddDigitalAudioSetupEvent();
    return 0;
}

// Undoes a start that failed before the parts were connected. It works with or without an engine
// in context_.
void RenderEngineController::WithdrawEngine() {
    if (reroz::ssKXRender* engine = context_.Engine()) {
        engine->SetDeviceChangeCallback(nullptr, nullptr);
    }
    reroz::ssSetExceptionCallback(nullptr);
    reroz::ssSetLogCallback(nullptr, nullptr);
    // Cleared before ownedEngine_ is reset, so that context_ never offers a pointer to an engine
    // already destroyed.
    context_.engine.store(nullptr);
    ownedEngine_.reset();
}

ZelResult RenderEngineController::OnShutdown() {
    // Both subscriptions go first, so that a change in the store doesn't start new work in parts
    // that are being stopped.
    inputs_->RemoveDigitalAudioSetupEvent();
    workspaceSubscription_.Remove();
    reroz::ssKXRender* const engine = context_.Engine();
    // A failed start ends up here, since WithdrawEngine leaves context_ without an engine. The
    // inputs are still stopped, and the shutdown counts as successful.
    if (engine == nullptr) {
        inputs_->Stop();
        return 0;
    }
    // Every input closed: the audio list against the engine, the preview, the video list.
    inputs_->Stop();
    views_->DestroyOutputWindows();
    // Overlays and labels leave their engine layers the way they would for the host.
    views_->EndIdentificationAtStop();
    // Recordings end before the outputs they read.
    recordings_->AttachEngine(nullptr);
    engine->StopListener();
    engine->StopClockSyncListener();
    views_->StopRenderer(true);
    // The part's pointer is all that these removals pass, so it must be the same one OnStartup
    // gave when adding the callback.
    engine->RemoveAudioInputStatusCallback(inputs_.get());
    engine->RemoveDisplayCloseCallback(views_.get());
    // Withdrawn as well: the engine outlives this controller when the host owns it.
    engine->RemoveVideoInputStatusCallback(inputs_.get());
    engine->SetDeviceChangeCallback(nullptr, nullptr);
    // Released while the engine is still running, ahead of its Shutdown.
    media_->ReleaseInspector();
    engine->Shutdown();
    engineInitialised_ = false;
    // Withdrawn after Shutdown, so that messages the engine sends while stopping are still
    // delivered.
    reroz::ssSetExceptionCallback(nullptr);
    reroz::ssSetLogCallback(nullptr, nullptr);
    return 0;
}

// ---- Workspace and looks: the parts in order, none holding a lock while the next runs --------

void RenderEngineController::OnWorkspaceChanged(const kx::data::QuorvaneWorkspace& workspace) {
    // A change in the store only reconfigures AirCast. Screens, outputs and sound follow a
    // workspace only when ApplyWorkspace is called.
    inputs_->ConfigureAirCast(workspace);
}

bool RenderEngineController::ApplyWorkspace(const kx::data::QuorvaneWorkspace& workspace) {
    return ApplyWorkspace(workspace, 0, 0);
}

bool RenderEngineController::ApplyWorkspace(const kx::data::QuorvaneWorkspace& workspace, int64_t a,
                                            uint64_t b) {
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return false;
    }
    // The host callback is fetched once. The same copy tells Apply whether there is a host and
    // later receives the notices, so the two agree even if the callback is replaced in between.
    const std::optional<DeviceNotices::Callback> host = devices_->OutputCallback();
    WorkspaceScreens::Applied applied;
    // When Apply refuses, none of the later steps run, so outputs, clock sources and audio routing
    // are left as they were.
    if (!screens_->Apply(workspace, a, b, host.has_value(), &applied)) {
        return false;
    }
    // Waits (bounded) for the outputs with no lock held.
    if (applied.outputsChanged) {
        std::string failure;
        // A renderer that fails to start doesn't end the call: the reason joins the reports, the
        // remaining steps still run and the result is true.
        if (!views_->StartRenderer(&failure)) {
            applied.reports.push_back(failure);
        }
    }
    // Compares the engine's clock sources with those noted in `applied`, so an unchanged set costs
    // no refresh.
    if (engine->GetClockSources() != applied.clocksBefore) {
        engine->RefreshClockSources();
    }
    // The store's subscription (made at start) only hears of later changes: a setup the store
    // held before this instance started never reached it, so the workspace's own setup is what
    // routes sound from this moment.
    if (workspace.has_digital_audio_setup()) {
        inputs_->ApplyDigitalAudioSetup(workspace.digital_audio_setup());
    }
    screens_->ApplyDefaultComposition();
    views_->AfterWorkspace(applied.reports);
    // Makes the same call as OnWorkspaceChanged, so a workspace applied directly doesn't have to
    // wait for a change in the store.
    inputs_->ConfigureAirCast(workspace);
    // Sent once, after the last step that is handed the list, so that texts from all the steps go
    // out together.
    SendRenderReports(applied.reports);
    // Told with no lock held: the host may call back in.
    if (host) {
        for (const auto& notice : applied.notices) {
            // The notice is reached through `applied`, a local of this call, so the host can count
            // on the pointer only until its callback returns.
            host->callback(notice.get(), 0, host->userData);
        }
    }
    return true;
}

void RenderEngineController::ApplyAudienceLook(const kx::data::ZelAudienceLook& look) {
    if (context_.Engine() == nullptr) {
        return;
    }
    std::vector<std::string> reports;
    // The screens take the look first; the views then follow with its transition duration. One
    // report list passes through both and is sent at the end.
    screens_->ApplyLook(look, reports);
    views_->AfterLook(look.transition_duration(), reports);
    SendRenderReports(reports);
}

// ---- Trigger groups ------------------------------------------------------------------------

void RenderEngineController::BeginTriggerGroup() {
    // Nothing here counts groups: each begin needs its own end from the caller. Without an engine
    // both calls do nothing.
    if (reroz::ssKXRender* engine = context_.Engine()) {
        engine->BeginTriggerGroup();
    }
}

void RenderEngineController::EndTriggerGroup() {
    if (reroz::ssKXRender* engine = context_.Engine()) {
        engine->EndTriggerGroup();
    }
}

// ---- Engine time and output delay ------------------------------------------------------------

double RenderEngineController::GetEngineTime() {
    reroz::ssKXRender* engine = context_.Engine();
    // The render lock uses this as its clock as well, so it reads 0.0 as long as there is no
    // engine.
    return engine != nullptr ? engine->GetTime() : 0.0;
}

void RenderEngineController::SetOutputVideoDelay(std::string_view renderId, int32_t delay) {
    reroz::ssKXRender* const engine = context_.Engine();
    // An empty render id is ignored without a report, just like a missing engine.
    if (engine != nullptr && !renderId.empty()) {
        engine->SetOutputVideoDelay(std::string(renderId), delay);
    }
}

// ---- IRenderFactory and IRenderer, passed to the parts ----------------------------------------

// Workspace and screens.
int32_t RenderEngineController::GetScreenCount() {
    // The forwarding methods from here on don't check for an engine themselves, so a call made
    // before OnStartup or after a failed one still reaches the part.
    return screens_->GetScreenCount();
}
int32_t RenderEngineController::GetStageScreenCount() {
    return screens_->GetStageScreenCount();
}
bool RenderEngineController::GetScreenAt(int32_t index, ZelScreenInfo* out) {
    return screens_->GetScreenAt(index, out);
}
bool RenderEngineController::FindScreen(const ZelUUID& screen, const std::string& name,
                                        ZelScreenInfo* out) {
    return screens_->FindScreen(screen, name, out);
}
bool RenderEngineController::EnumerateScreenOutputs(const ZelUUID& screen,
                                                    const ScreenOutputCallback& callback) {
    // An empty callback is allowed: the enumeration still runs and its result is returned. The
    // lambda refers to `callback` by reference, so it must not be kept after this call.
    return screens_->EnumerateScreenOutputs(
        screen, [&](const std::string& name, const ZelRect& rect, double rate) {
            if (callback) {
                callback(name, rect.x, rect.y, rect.width, rect.height, rate);
            }
        });
}
bool RenderEngineController::DescribeScreen(const kx::data::QuorvaneScreen& screen,
                                            ZelScreenInfo* out) {
    // Static: it describes the screen it is given and doesn't use the state in screens_.
    return WorkspaceScreens::DescribeScreen(screen, out);
}
void RenderEngineController::FindClearGroup(kx::data::ClearGroupsDocument_ClearGroup* out,
                                            const ZelUUID& group, const std::string& name) {
    screens_->FindClearGroup(out, group, name);
}

// Slides and elements.
std::unique_ptr<IClientImage> RenderEngineController::CreateClientImage(int32_t width,
                                                                        int32_t height,
                                                                        int32_t layer,
                                                                        const ZelUUID& screen) {
    return slides_->CreateClientImage(width, height, layer, screen);
}
std::shared_ptr<ISlide> RenderEngineController::CreateSlide(const kx::data::Slide& slide,
                                                            uint32_t layer, const ZelUUID& sourceId,
                                                            const std::string& sourceName) {
    return slides_->CreateSlide(slide, layer, sourceId, sourceName);
}
std::shared_ptr<ISlide> RenderEngineController::CreateSecondarySlide(
    const std::shared_ptr<ISlide>& primary, uint32_t layer, const ZelUUID& sourceId,
    const std::string& sourceName) {
    return slides_->CreateSecondarySlide(primary, layer, sourceId, sourceName);
}
// The three build calls form a chain in which each fills in what its caller left out: first an
// empty text info, then an empty presentation and a null slide state. All of them end in
// BuildTriggeredSlide, so a change there affects every variant.
bool RenderEngineController::BuildSlide(ISlide& slide, const kx::data::Slide& document) {
    return BuildSlideWithTextInfo(slide, document, SlideTextElementInfo{});
}
bool RenderEngineController::BuildSlideWithTextInfo(ISlide& slide, const kx::data::Slide& document,
                                                    const SlideTextElementInfo& textInfo) {
    // The empty presentation is a temporary that lives until this call returns, so code further
    // down must not keep a reference to it.
    return BuildTriggeredSlide(slide, document, textInfo, kx::data::Presentation(), nullptr);
}
bool RenderEngineController::BuildTriggeredSlide(
    ISlide& slide, const kx::data::Slide& document, const SlideTextElementInfo& textInfo,
    const kx::data::Presentation& presentation,
    const kx::data::TriggerTransferRenderState_SlideState* state) {
    return slides_->BuildSlideWithTextInfo(slide, document, textInfo, presentation, state);
}
std::unique_ptr<ITestPattern> RenderEngineController::CreateTestPattern(
    const ZelUUID& screen, const kx::data::TestPatternRenderSettings& settings) {
    return slides_->CreateTestPattern(screen, settings);
}
bool RenderEngineController::TriggerClientImage(IClientImage& image, IClientImage* previous) {
    return slides_->TriggerClientImage(image, previous);
}
bool RenderEngineController::TriggerSlide(const std::shared_ptr<ISlide>& slide,
                                          const RenderTransition* transition, ISlide* previous,
                                          const float* backgroundColor, bool suppressBackground) {
    return slides_->TriggerSlide(slide, transition, previous, backgroundColor, suppressBackground);
}
bool RenderEngineController::TriggerSlideToScreen(const std::shared_ptr<ISlide>& slide,
                                                  ISlide* previous) {
    return slides_->TriggerSlideToScreen(slide, previous);
}
bool RenderEngineController::TriggerTestPattern(ITestPattern& pattern, ITestPattern* previous) {
    return slides_->TriggerTestPattern(pattern, previous);
}
bool RenderEngineController::GoToSlideBuild(ISlide* slide, int32_t build, int32_t* reached) {
    return slides_->GoToSlideBuild(slide, build, reached);
}
void RenderEngineController::ClearSlide(ISlide* slide, const RenderTransition* transition) {
    slides_->ClearSlide(slide, transition);
}
void RenderEngineController::ClearTestPattern(ITestPattern* pattern) {
    slides_->ClearTestPattern(pattern);
}
void RenderEngineController::ClearClientImage(IClientImage* image) {
    slides_->ClearClientImage(image);
}

// Media.
std::unique_ptr<IMedia> RenderEngineController::CreateMedia(const kx::data::Media& media,
                                                            uint32_t layer, bool foreground) {
    return media_->CreateMedia(media, layer, foreground);
}
bool RenderEngineController::TriggerMedia(const std::shared_ptr<IMedia>& media,
                                          const RenderTransition* transition,
                                          const std::vector<const kx::data::Effect*>& effects,
                                          IMedia* previous, bool play, double renderTime) {
    return media_->TriggerMedia(media, transition, effects, previous, play, renderTime);
}
void RenderEngineController::ReleaseMedia(IMedia* media) {
    media_->ReleaseMedia(media);
}
void RenderEngineController::ClearMedia(IMedia* media) {
    media_->ClearMedia(media);
}
void RenderEngineController::ClearLayer(int32_t layer) {
    media_->ClearLayer(layer);
}
void RenderEngineController::ClearLayersExcept(int32_t keep) {
    media_->ClearLayersExcept(keep);
}
void RenderEngineController::ControlAction(int32_t layer,
                                           const kx::data::ControlTransport& control) {
    media_->ApplyControlAction(layer, control);
}
void RenderEngineController::SetMediaForegroundAudioMode(IMedia* media, int32_t mode) {
    media_->SetMediaForegroundAudioMode(media, mode);
}

// Outputs and views.
void RenderEngineController::SetScreenIdentification(bool on) {
    // Both calls pass the same argument, so what is switched on here is also what gets switched
    // off.
    if (on) {
        views_->EnableScreenIdentification(1);
    } else {
        views_->DisableScreenIdentification(1);
    }
}

// Recording.
int32_t RenderEngineController::StartOutputRecording(
    const kx::data::RecordRequest& request, int32_t* value, IURLResolver* resolver,
    const IRenderFactory::StartStopCallable& callback) {
    // The recordings receive the engine only through AttachEngine: OnStartup hands it over after
    // Initialize, and OnShutdown takes it away before the renderer stops.
    return recordings_->Start(request, value, resolver, callback);
}
void RenderEngineController::StopOutputRecording(
    const IRenderFactory::StartStopCallable& callback) {
    recordings_->StopAll(callback);
}
bool RenderEngineController::IsRecording() {
    return recordings_->IsRecording();
}

// Inputs.
VideoInputFormat RenderEngineController::GetVideoInputFormat(int32_t index) {
    return inputs_->GetVideoInputFormat(index);
}

}  // namespace rendering
