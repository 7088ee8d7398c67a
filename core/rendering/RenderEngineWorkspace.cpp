// Workspace and look application of the render engine controller: the render state from the
// workspace's screens, the outputs (restarted only when they changed), host notices of outputs
// that appeared or went, the layer compositions of the default stacks and of audience looks.

#include <algorithm>
#include <atomic>
#include <optional>
#include <tuple>

#include "analyticsEvent.pb.h"
#include "common/Uuid.h"
#include "core/analytics/AnalyticsRecord.h"
#include "core/logging/Log.h"
#include "core/logging/SendErrorToHost.h"
#include "core/rendering/DeviceRecords.h"
#include "core/rendering/IdentificationOverlay.h"
#include "core/rendering/LookLayerLabel.h"
#include "core/rendering/RenderEngineController.h"
#include "core/rendering/WorkspaceOutputs.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "zelAudienceLook.pb.h"
#include "zelworkspace.pb.h"

namespace rendering {
namespace {

// Only this many screens, counted from the front of the state's list and including stage screens,
// are given layers. The default stacks, the offscreen copies and the audience look must share this
// limit, or a layer would show a screen in one of them and not in another.
constexpr int32_t kFirstScreens = LayerTable::kBlockSize;

std::unique_ptr<ZelDeviceInfo> VideoOutputNotice(const EngineVideoOutput& output) {
    auto info = std::make_unique<ZelDeviceInfo>();
    BuildVideoOutputRecord(&info->record.videoOutput, output);
    return info;
}

}  // namespace

bool RenderEngineController::ApplyWorkspace(const kx::data::QuorvaneWorkspace& workspace) {
    return ApplyWorkspace(workspace, 0, 0);
}

ZelResult RenderEngineController::TriggerWorkspace(int64_t handle, uint64_t value) {
    reroz::ssKXRender* const engine = engine_;
    if (engine == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    return engine->TriggerWorkspace(handle, value);
}

// Moves the controller from its present render state to the one the workspace describes. Under the
// locks it matches the new devices with the engine's, stops the outputs if they changed, lets go
// of vanished devices, installs the new state, then configures and restarts the outputs and pushes
// the layers. Window changes, error reports and host notices are gathered on the way and carried
// out after the locks are released. It returns false only when there is no engine; an output that
// fails to start is reported and the result is still true.
bool RenderEngineController::ApplyWorkspace(const kx::data::QuorvaneWorkspace& workspace, int64_t a,
                                            uint64_t b) {
    reroz::ssKXRender* const engine = engine_;
    if (engine == nullptr) {
        return false;
    }
    engine->ReceiveWorkspace(workspace.SerializeAsString(), a, b);
    // Built aside, so that the old state stays in place for the comparisons below until the new
    // one is moved in.
    auto next = std::make_unique<RenderState>(BuildRenderState(workspace));
    std::optional<DeviceChangedEntry> host;
    {
        std::lock_guard lock(deviceCallbacksMutex_);
        for (const DeviceChangedEntry& entry : deviceCallbacks_) {
            if (entry.kind == 0) {
                // The entry is copied, so the callback can be made much later without holding this
                // lock. Only the first entry of kind 0 is told.
                host = entry;
                break;
            }
        }
    }
    std::vector<std::unique_ptr<ZelDeviceInfo>> notices;
    std::vector<std::string> reports;
    std::vector<reroz::Handle> orphanedWindows;
    std::vector<std::pair<reroz::Handle, reroz::RenderViewDescriptor>> keptWindows;
    {
        // State lock first, then identification, the same order as in ApplyAudienceLook; reversing
        // it in one place could deadlock. PushComposition and PushScreenLayouts lock stateMutex_
        // again while it is held here, so it has to be a recursive mutex.
        std::lock_guard state(stateMutex_);
        std::lock_guard identification(identificationMutex_);
        // A snapshot: network outputs created in the loop below do not appear in it, and the
        // pointers engineDevice returns stay valid as long as it is left unchanged.
        const std::vector<reroz::DeviceDescription> engineDevices = engine->GetDeviceDescriptions();
        const auto engineDevice = [&](const std::string& renderId) {
            const reroz::DeviceDescription* found = nullptr;
            for (const reroz::DeviceDescription& device : engineDevices) {
                if (device.renderId == renderId) {
                    found = &device;
                    break;
                }
            }
            return found;
        };
        std::vector<EngineVideoOutput> faces;
        for (RenderDevice& device : next->devices) {
            const reroz::DeviceDescription* existing = engineDevice(device.renderId);
            switch (device.kind) {
                case kOutputScreen:
                case kOutputCard:
                    device.available = existing != nullptr && existing->available;
                    // The mode index can only be matched against modes the engine lists. For a
                    // card the engine does not know, the index from BuildRenderState stays.
                    if (existing != nullptr && device.kind == kOutputCard) {
                        const reroz::OutputRecord record = OutputRecordFor(*next, device);
                        device.modeIndex =
                            MatchEngineMode(DescribeVideoOutput(*existing, &record).modes, device);
                    }
                    break;
                case kOutputNetwork: {
                    // An output is reused only if both its render id and its name still fit. After
                    // a rename it goes through CreateNetworkOutput again under the same render id.
                    if (existing != nullptr && existing->name == device.name) {
                        device.available = existing->available;
                        break;
                    }
                    const reroz::OutputRecord record = OutputRecordFor(*next, device);
                    std::string engineName;
                    if (engine->CreateNetworkOutput(device.name, record, device.renderId,
                                                    &engineName)) {
                        // The engine may settle on another name than the one asked for. It is
                        // stored before the notice is built, so host and state agree on it; an
                        // empty answer keeps the workspace's name.
                        if (!engineName.empty()) {
                            device.name = engineName;
                        }
                        device.available = true;
                        if (host) {
                            // The device snapshot is older than this output, so its description is
                            // put together by hand.
                            reroz::DeviceDescription made{device.name, device.renderId, true, false,
                                                          kOutputNetwork};
                            notices.push_back(
                                VideoOutputNotice(DescribeVideoOutput(made, &record)));
                        }
                    } else {
                        // An output that does not exist is neither available nor announced.
                        device.available = false;
                        zel::LogError("Render Engine: network output \"%s\" is not available.",
                                      device.name.c_str());
                    }
                    break;
                }
                case kOutputCustom:
                    if (existing != nullptr) {
                        device.available = existing->available;
                        break;
                    }
                    // Announced only if the previous state did not have the device, so applying
                    // the same workspace twice does not announce it twice.
                    if (host && (!renderState_ || FindDevice(*renderState_, device) < 0)) {
                        notices.push_back(VideoOutputNotice(DescribeStateDevice(device)));
                    }
                    break;
                default:
                    break;  // window sharing: nothing to make here
            }
        }

        // Restarting outputs may change the clocks the engine can follow (an output's refresh is
        // one): the list before is compared with the list after.
        const std::vector<reroz::ClockSource> clocksBefore = engine->GetClockSources();
        // The first application has no earlier state and counts as changed, which is what starts
        // the outputs for the first time.
        const bool changed = !renderState_ || OutputsChanged(*renderState_, *next);
        if (changed) {
            engine->StopOutputs(false);
            // A failed stop does not end the application. It is only noted, as reports go to the
            // host after the locks are released.
            if (engine->OutputsRunning()) {
                reports.emplace_back(
                    "RenderEngineController::StopRenderer failed to stop the render engine");
            }
        }
        if (renderState_) {
            for (const RenderDevice& gone : renderState_->devices) {
                // Devices the new state also has are left alone; the rest of the loop handles the
                // ones that went.
                if (FindDevice(*next, gone) >= 0) {
                    continue;
                }
                switch (gone.kind) {
                    case kOutputScreen:
                    case kOutputCard:
                        engine->ShowOutput(gone.renderId, false);
                        break;
                    case kOutputNetwork:
                        // An output that could not be created was never announced, so it is
                        // neither announced as gone nor removed from the engine.
                        if (gone.available) {
                            if (host) {
                                notices.push_back(VideoOutputNotice(DescribeStateDevice(gone)));
                            }
                            engine->RemoveNetworkOutput(gone.renderId);
                        }
                        break;
                    case kOutputWindowShare:
                    case kOutputCustom:
                        // For these kinds there is nothing to take down in the engine here; the
                        // host alone is told.
                        if (host) {
                            notices.push_back(VideoOutputNotice(DescribeStateDevice(gone)));
                        }
                        break;
                    default:
                        break;
                }
            }
            // A screen keeps what the look showed on it, found by UUID, else by name.
            for (RenderScreen& screen : next->screens) {
                const RenderScreen* before = nullptr;
                for (const RenderScreen& old : renderState_->screens) {
                    // Null UUIDs are left out, since otherwise two screens without an id would
                    // pass for the same one.
                    if (!(old.uuid == zel::NullUUID()) && old.uuid == screen.uuid) {
                        before = &old;
                        break;
                    }
                }
                // The name is tried only when no UUID matched. The loop condition ends the search
                // at the first hit, so with two old screens of the same name the earlier one
                // counts.
                for (size_t i = 0; before == nullptr && i < renderState_->screens.size(); ++i) {
                    if (renderState_->screens[i].name == screen.name) {
                        before = &renderState_->screens[i];
                    }
                }
                if (before != nullptr) {
                    // BuildRenderState knows only the workspace. Without this copy, these two
                    // flags would lose what the look had set until the next look is applied.
                    screen.presentationForeground = before->presentationForeground;
                    screen.announcements = before->announcements;
                }
            }
        }
        // From here on next is empty and renderState_ is the new state. The layer table, the
        // window check and the outputs below all read it, so they must come after this line.
        renderState_ = std::move(next);
        RebuildLayerTableLocked(reports);
        orphanedWindows = TakeOrphanedOutputWindows(&keptWindows);

        const std::vector<reroz::OutputRecord> outputs = RenderedOutputs(*renderState_);
        // The engine is given its outputs before they are started, in the same order as in
        // StartRenderer.
        engine->ConfigureOutputs(outputs);
        PushScreenLayouts();
        // A null UUID means no screen is chosen for the sidebar preview.
        if (!(sidebarPreviewScreen_ == zel::NullUUID())) {
            SetSidebarPreviewLocked();
        }
        if (changed) {
            std::string failure;
            // The wait happens with the state and identification locks held, so its bound also
            // limits how long other users of those locks are kept waiting here.
            if (!StartOutputsBounded(&failure)) {
                reports.push_back(failure);
            }
        }
        if (engine->GetClockSources() != clocksBefore) {
            engine->RefreshClockSources();
        }
        // The store's subscription only hears of later changes (and is made after the first
        // application), so the workspace's own setup is what routes sound from this moment.
        if (workspace.has_digital_audio_setup()) {
            ApplyDigitalAudioSetup(workspace.digital_audio_setup());
        }
        // This replaces layerScreens_ as a whole, so the offscreen copies must be appended after
        // it and before the push. It also puts the default layers in place of those an audience
        // look had chosen, until ApplyAudienceLook runs again.
        BuildDefaultLayerStacks();
        AppendOffscreenCopies(layerScreens_);
        PushComposition(0.0);
        ApplyOutputVisibility(shownOutputs_.load());
        RebuildScreenIdentification(reports);
        if (lookIdentificationOn_) {
            IdentifyLookLocked(reports);
        }
    }
    ConfigureAirCast(workspace);
    // Windows of screens that went close with them; outside every lock, as an engine may report
    // the close from inside the destroy.
    for (const reroz::Handle view : orphanedWindows) {
        engine->DestroyRenderView(view, nullptr, nullptr);
    }
    for (const auto& [view, descriptor] : keptWindows) {
        // The screen remains, but its name or size may have changed, so each surviving window gets
        // a freshly built descriptor.
        engine->UpdateRenderView(view, descriptor);
    }
    SendReports(reports);
    // Told with no controller lock held: the host may call back in.
    if (host) {
        for (const auto& notice : notices) {
            // Devices that appeared come before those that went, in the order gathered. The
            // records are still owned here and are freed when this method returns, so the pointer
            // is good only during the call.
            host->callback(notice.get(), 0, host->userData);
        }
    }
    return true;
}

// Splits the open output windows by whether their screen is in the current state, matched by UUID.
// Those without a screen leave the list and are returned for the caller to destroy; the others are
// put in kept with a new descriptor. The caller must hold stateMutex_, as renderState_ is read, so
// the window lock is taken inside the state lock here. Without a render state every window counts
// as orphaned.
std::vector<reroz::Handle> RenderEngineController::TakeOrphanedOutputWindows(
    std::vector<std::pair<reroz::Handle, reroz::RenderViewDescriptor>>* kept) {
    std::vector<reroz::Handle> orphaned;
    const auto screenOf = [this](const ZelUUID& uuid) -> const RenderScreen* {
        if (!renderState_) {
            return nullptr;
        }
        for (const RenderScreen& screen : renderState_->screens) {
            if (screen.uuid == uuid) {
                return &screen;
            }
        }
        return nullptr;
    };
    std::lock_guard lock(windowMapMutex_);
    for (auto it = outputWindows_.begin(); it != outputWindows_.end();) {
        if (const RenderScreen* screen = screenOf(it->first)) {
            kept->emplace_back(it->second, OutputWindowDescriptor(*screen));
            ++it;
            continue;
        }
        orphaned.push_back(it->second);
        // Taken off the list before the engine destroys it, so the close report that may follow
        // finds nothing to erase. erase returns the next element, which is why only the kept
        // branch advances the iterator.
        it = outputWindows_.erase(it);
    }
    return orphaned;
}

void RenderEngineController::StopRenderer(bool shutdown) {
    reroz::ssKXRender* const engine = engine_;
    if (engine == nullptr) {
        return;
    }
    engine->StopOutputs(shutdown);
    if (engine->OutputsRunning()) {
        zel::SendErrorToHost(
            "RenderEngineController::StopRenderer failed to stop the render engine");
    }
}

// Configures and starts the outputs given. StartOutputsBounded uses the engine without testing it,
// so the null check has to come first here, as it does in ApplyWorkspace.
bool RenderEngineController::StartRenderer(const std::vector<reroz::OutputRecord>& outputs) {
    reroz::ssKXRender* const engine = engine_;
    if (engine == nullptr) {
        return false;
    }
    engine->ConfigureOutputs(outputs);
    std::string failure;
    if (!StartOutputsBounded(&failure)) {
        zel::SendErrorToHost(failure);
        return false;
    }
    return true;
}

// Starts the outputs and polls until the engine reports them running, reports a failure, or the
// polls run out. On false the reason is in failure, which must not be null. It is logged here, but
// passing it to the host is left to the caller, which may be holding locks.
bool RenderEngineController::StartOutputsBounded(std::string* failure) {
    reroz::ssKXRender* const engine = engine_;
    ReadRenderEngineConfig();
    engine->StartOutputs();
    // Bounded: an engine that never reports running must not hold the caller (the trigger loop
    // or the workspace notification) for ever.
    for (int32_t poll = 0; poll < kRendererStartPolls; ++poll) {
        if (engine->OutputsRunning()) {
            return true;
        }
        // The engine has given up, so the remaining polls would only delay the report.
        if (engine->StartFailed()) {
            break;
        }
        pollSleep_(kRendererStartPoll);
    }
    // The loop sleeps after its last test, so outputs that came up during that final sleep are
    // caught here instead of being called failed.
    if (engine->OutputsRunning()) {
        return true;
    }
    *failure = engine->StartFailed()
                   ? "RenderEngineController::StartRenderer: the render engine failed to start "
                     "its outputs"
                   : "RenderEngineController::StartRenderer: the render engine's outputs did not "
                     "start within 5 seconds";
    zel::LogError("Render Engine: %s", failure->c_str());
    return false;
}

// Fills layerScreens_ with what shows before any look applies: for every layer, the compositions
// of the screens it appears on. It needs renderState_ set and the layer table already rebuilt for
// it. The layers are collected in a local map and moved in at the end, so nothing of the previous
// stacks remains.
void RenderEngineController::BuildDefaultLayerStacks() {
    std::map<int32_t, std::vector<reroz::CompositionRecord>> layers;
    for (const auto& [index, slot] : layerTable_.Slots()) {
        layers[index];  // a layer on no screen is taken off every screen
    }
    const auto append = [&](int32_t kind, const ZelUUID& screen,
                            const reroz::CompositionRecord& record) {
        int32_t index = -1;
        // A layer the table does not have is skipped without a report.
        if (layerTable_.Find(kind, screen, reroz::kLayerIndexInspector, &index) != nullptr) {
            layers[index].push_back(record);
        }
    };
    int32_t placed = 0;
    for (const RenderScreen& screen : renderState_->screens) {
        // Stage screens count towards the limit too, because the test comes before the kinds are
        // told apart.
        if (placed++ >= kFirstScreens) {
            break;
        }
        if (!screen.stage) {
            for (int32_t kind : {0, 1, 2, 3, 4, 5, 6}) {
                // The null UUID names the layer shared by all screens, so each audience screen
                // adds its record to the same list: with two audience screens, the layer of kind 0
                // ends up with two records.
                append(kind, zel::NullUUID(), screen.composition);
            }
            // Until a look says otherwise a screen also shows its own slide and mask layers.
            for (int32_t kind : {2, 4, 9}) {
                append(kind, screen.uuid, screen.composition);
            }
        } else {
            append(10, screen.uuid, screen.composition);
        }
        // Slides sent to the screen, test patterns and identification show on every screen.
        for (int32_t kind : {14, 16}) {
            append(kind, screen.uuid, screen.composition);
        }
    }
    layerScreens_ = std::move(layers);
}

// Adds to the shared layers of kind 0 and 1 a second record for each audience screen, moved out of
// sight to the left. The map passed in must already hold the visible records, and it must be
// pushed only afterwards.
void RenderEngineController::AppendOffscreenCopies(
    std::map<int32_t, std::vector<reroz::CompositionRecord>>& layers) {
    const auto global = [&](int32_t kind) -> std::vector<reroz::CompositionRecord>* {
        int32_t index = -1;
        if (layerTable_.Find(kind, zel::NullUUID(), reroz::kLayerIndexInspector, &index) ==
            nullptr) {
            return nullptr;
        }
        // A std::map keeps its elements in place on insertion, so the pointer for live video stays
        // valid when the media entry is created next.
        return &layers[index];
    };
    std::vector<reroz::CompositionRecord>* const liveVideo = global(0);
    std::vector<reroz::CompositionRecord>* const media = global(1);
    int32_t placed = 0;
    for (const RenderScreen& screen : renderState_->screens) {
        if (placed++ >= kFirstScreens) {
            break;
        }
        if (screen.stage) {
            continue;
        }
        // Screens lie side by side from 0 rightwards: the copy ends at -offset, left of every
        // output.
        reroz::CompositionRecord copy = screen.composition;
        // With two screens 1920 wide at offsets 0 and 1920, the copies start at -1920 and -3840.
        // The second covers -3840 to -1920, so it touches the first without overlapping it.
        copy.rect[0] = -(screen.offset + float(screen.width));
        for (auto* list : {liveVideo, media}) {
            if (list != nullptr) {
                list->push_back(copy);
            }
        }
    }
}

// Sends the engine only those layers whose screens differ from what was last sent. Since it walks
// layerScreens_ alone, a layer that should vanish must be in that map with an empty list; one
// simply left out would keep its old screens. That is why the builders create an entry for every
// slot.
void RenderEngineController::PushComposition(double duration) {
    reroz::ssKXRender* const engine = engine_;
    if (engine == nullptr) {
        return;
    }
    std::lock_guard lock(stateMutex_);
    engine->SetLayerCount(static_cast<int32_t>(layerTable_.Slots().size()));
    const auto same = [](const std::vector<reroz::CompositionRecord>& a,
                         const std::vector<reroz::CompositionRecord>& b) {
        // Only the rectangle and colour are compared, and in order, so a change in another field
        // of the record alone does not cause a push, while the same screens in another order do.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
            return x.rect == y.rect && x.colour == y.colour;
        });
    };
    for (const auto& [index, records] : layerScreens_) {
        // A layer whose screens stay is not sent again: fading a composition into itself would
        // dim the layer half way through the look's transition.
        auto pushed = pushedComposition_.find(index);
        // An index not yet in pushedComposition_ is sent even when its list is empty.
        if (pushed != pushedComposition_.end() && same(pushed->second, records)) {
            continue;
        }
        engine->SetLayerComposition(index, records, duration);
        pushedComposition_[index] = records;
    }
}

void RenderEngineController::PushScreenLayouts() {
    reroz::ssKXRender* const engine = engine_;
    if (engine == nullptr) {
        return;
    }
    std::lock_guard lock(stateMutex_);
    if (!renderState_) {
        return;
    }
    // The time the render lock would stamp; the render lock itself is taken before the state
    // lock by the trigger side, so it is not taken here.
    const double time = engine->GetTime() + 0.032;
    const std::vector<reroz::OutputRecord> records = EngineOutputs(*renderState_);
    for (const RenderScreen& screen : renderState_->screens) {
        const std::string uuid = zel::UUIDToString(screen.uuid);
        for (const reroz::OutputRecord& record : records) {
            ZelUUID owner{};
            // A screen may have several outputs; the first record that names it supplies the
            // source rectangle. Records whose id does not parse are passed over, and a screen
            // without a record is sent nothing.
            if (zel::ParseUUIDString(record.screenUuid, &owner) && owner == screen.uuid) {
                engine->SetScreenLayout(uuid, record.sourceRect, time);
                break;
            }
        }
    }
}

// Replaces the default layers with those the look enables for each screen, and fades to them over
// the look's transition time. The layers are built anew in a local map, so a screen the look does
// not mention loses its look layers and keeps only the ones added for all screens at the end.
void RenderEngineController::ApplyAudienceLook(const kx::data::ZelAudienceLook& look) {
    reroz::ssKXRender* const engine = engine_;
    if (engine == nullptr) {
        return;
    }
    std::vector<std::string> reports;
    {
        // The state lock first, as everywhere: the layer table and the screens are read.
        std::lock_guard state(stateMutex_);
        std::lock_guard identification(identificationMutex_);
        if (!renderState_) {
            return;
        }
        lookTransitionDuration_ = look.transition_duration();
        RebuildLayerTableLocked(reports);
        std::map<int32_t, std::vector<reroz::CompositionRecord>> layers;
        // The table was just rebuilt and may have lost slots that the last composition used. Their
        // indexes are carried over as empty lists, so that PushComposition clears them.
        for (const auto& [index, records] : layerScreens_) {
            layers[index];  // a layer that showed screens and shows none now is taken off
        }
        for (const auto& [index, slot] : layerTable_.Slots()) {
            layers[index];
        }
        const auto append = [&](int32_t kind, const ZelUUID& screen,
                                const reroz::CompositionRecord& record) {
            int32_t index = -1;
            if (layerTable_.Find(kind, screen, reroz::kLayerIndexInspector, &index) != nullptr) {
                layers[index].push_back(record);
                return true;
            }
            return false;
        };
        // A screen's own layer comes before the shared one. append returns whether the table had
        // the layer, so the shared one is used only if there is no own layer, and the screen never
        // appears in both.
        const auto ownOrGlobal = [&](int32_t kind, const RenderScreen& screen) {
            if (!append(kind, screen.uuid, screen.composition)) {
                append(kind, zel::NullUUID(), screen.composition);
            }
        };
        const size_t first =
            std::min(renderState_->screens.size(), static_cast<size_t>(kFirstScreens));
        for (const auto& screenLook : look.screen_looks()) {
            ZelUUID uuid{};
            // A screen look whose id does not parse, or that names no screen within the limit, is
            // skipped without affecting the others.
            if (!zel::ParseUUID(screenLook.zel_screen_uuid(), &uuid)) {
                continue;
            }
            RenderScreen* screen = nullptr;
            for (size_t i = 0; i < first; ++i) {
                if (renderState_->screens[i].uuid == uuid) {
                    screen = &renderState_->screens[i];
                    break;
                }
            }
            if (screen == nullptr) {
                continue;
            }
            const ZelUUID global = zel::NullUUID();
            if (screenLook.live_video_enabled()) {
                append(0, global, screen->composition);
            }
            if (screenLook.presentation_background_enabled()) {
                append(1, global, screen->composition);
            }
            if (screenLook.props_layer_enabled()) {
                append(5, global, screen->composition);
            }
            if (screenLook.messages_layer_enabled()) {
                append(6, global, screen->composition);
            }
            ownOrGlobal(2, *screen);
            if (screenLook.announcements_enabled()) {
                append(3, global, screen->composition);
            }
            ownOrGlobal(4, *screen);
            // Kept in the state as well as in the layers, so that ApplyWorkspace can carry both
            // flags over to the next state.
            screen->presentationForeground = screenLook.presentation_foreground_enabled();
            screen->announcements = screenLook.announcements_enabled();
            if (screenLook.has_mask_uuid() && !screenLook.mask_uuid().string().empty()) {
                append(9, screen->uuid, screen->composition);
            }
        }
        // These layers do not depend on the look, so they are added to every screen within the
        // limit, including those the look left out.
        for (size_t i = 0; i < first; ++i) {
            const RenderScreen& screen = renderState_->screens[i];
            if (screen.stage) {
                append(10, screen.uuid, screen.composition);
            }
            append(14, screen.uuid, screen.composition);
            append(16, screen.uuid, screen.composition);
        }
        PushScreenLayouts();
        // The copies are added whether or not the look shows live video or media on a screen, so
        // the two shared layers keep a record even for a screen where the look turns them off.
        AppendOffscreenCopies(layers);
        layerScreens_ = std::move(layers);
        PushComposition(lookTransitionDuration_);
        if (!(sidebarPreviewScreen_ == zel::NullUUID())) {
            SetSidebarPreviewLocked();
        }
        if (lookIdentificationOn_) {
            IdentifyLookLocked(reports);
        }
    }
    SendReports(reports);
}

void RenderEngineController::ConfigureAirCast(const kx::data::QuorvaneWorkspace& workspace) {
    reroz::ssKXRender* const engine = engine_;
    if (engine == nullptr) {
        return;
    }
    const AirCastConfiguration configuration = CollectAirCastReceivers(workspace);
    // An empty list is sent as well, so that receivers removed from the workspace also go from the
    // engine.
    engine->SetAirCastReceivers(configuration.receivers);
    if (configuration.receivers.empty()) {
        return;
    }
    // One event of each kind per process.
    static std::atomic<bool> videoRecorded{false};
    static std::atomic<bool> audioRecorded{false};
    kx::analytics::Event event;
    if (configuration.fromAudioSources) {
        // exchange returns the old value, so when several threads arrive together just one of them
        // sees false and records the event. The flags are static and thus shared by all
        // controllers in the process.
        if (videoRecorded.exchange(true)) {
            return;
        }
        event.mutable_aircast_video_input_configured()->set_password_enabled(
            configuration.passwordEnabled);
    } else {
        if (audioRecorded.exchange(true)) {
            return;
        }
        event.mutable_aircast_audio_input_configured()->set_password_enabled(
            configuration.passwordEnabled);
    }
    zel::analytics::RecordAnalyticsMessage(event);
}

// Reports name, rectangle and refresh rate for each output of a screen except key outputs. The
// results are gathered under the state lock and delivered after it is released, so the callback
// may use the controller. An unknown screen leads to no calls.
void RenderEngineController::EnumerateScreenOutputs(
    const ZelUUID& screen,
    const std::function<void(const std::string&, const ZelRect&, double)>& callback) {
    if (!callback) {
        return;
    }
    std::vector<std::tuple<std::string, ZelRect, double>> found;
    {
        std::lock_guard lock(stateMutex_);
        if (!renderState_) {
            return;
        }
        const RenderScreen* owner = nullptr;
        for (const RenderScreen& candidate : renderState_->screens) {
            if (candidate.uuid == screen) {
                owner = &candidate;
                break;
            }
        }
        if (owner == nullptr) {
            return;
        }
        for (const RenderOutputEntry& output : renderState_->outputs) {
            ZelUUID outputScreen{};
            if (output.keyOutput || !zel::ParseUUIDString(output.screenUuid, &outputScreen) ||
                !(outputScreen == screen)) {
                continue;
            }
            ZelRect rect;
            // The canvas lies in the coordinates of all screens together, so the screen's offset
            // is taken off, and unitRect is a fraction of the canvas. With canvas x 1920, width
            // 1920, offset 1920 and a unitRect starting at 0.5 with width 0.5, x is 1920 - 1920 +
            // 960 = 960 and the width 960.
            rect.x = output.canvas[0] - owner->offset + output.unitRect[0] * output.canvas[2];
            rect.y = output.canvas[1] + output.unitRect[1] * output.canvas[3];
            rect.width = output.unitRect[2] * output.canvas[2];
            rect.height = output.unitRect[3] * output.canvas[3];
            // Stays 0 when the output's device index points to no device in the state.
            double rate = 0.0;
            if (output.device >= 0 && size_t(output.device) < renderState_->devices.size()) {
                rate = renderState_->devices[size_t(output.device)].refreshRate;
            }
            found.emplace_back(output.name, rect, rate);
        }
    }
    for (const auto& [name, rect, rate] : found) {
        callback(name, rect, rate);
    }
}

std::map<int32_t, std::vector<reroz::CompositionRecord>> RenderEngineController::LayerScreens() {
    std::lock_guard lock(stateMutex_);
    // Copied while the lock is held, so the caller's map does not change when a later look or
    // workspace replaces the layers.
    return layerScreens_;
}

}  // namespace rendering
