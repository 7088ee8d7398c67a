// Outputs and views: the engine's outputs started (bounded) and stopped, output visibility, the
// engine's per-output identification, screen identification overlays, look identification
// labels, the sidebar preview screen, render views and output windows.

#include "core/rendering/OutputViews.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <thread>

#include "analyticsEvent.pb.h"
#include "analyticsUI.pb.h"
#include "common/HostExecutable.h"
#include "common/SettingsFile.h"
#include "common/Uuid.h"
#include "core/analytics/AnalyticsRecord.h"
#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "core/rendering/IdentificationOverlay.h"
#include "core/rendering/LookLayerLabel.h"
#include "zelcore/zel_linux.h"

namespace rendering {
namespace {

// The layer kind under which an identification overlay asks for its slot on a screen, apart from
// the look's layer kinds 0, 1, 2, 4, 5 and 6 used for labels below.
constexpr int32_t kIdentificationKind = 16;
constexpr uint32_t kLabelObjectIndex = 1000;
// Look labels are created at this fixed size, whatever the size of the screen they belong to;
// screen overlays take the screen's own size instead.
constexpr uint32_t kLabelWidth = 1920;
constexpr uint32_t kLabelHeight = 1080;
// Lies outside the codes ViewLocationCode can return (-1, 0, 1, 2, 3 and 7), so a host location
// never collides with an output window.
constexpr int32_t kOutputWindowLocation = 8;
constexpr int32_t kInstanceKindWithoutWindows = 2;

// The engine's code for a preview location; -1 (reported) for the unknown ones.
int32_t ViewLocationCode(int32_t location) {
    switch (location) {
        // Only these two values count as unknown. Both callers treat a negative code as failure
        // and stop before the engine is called.
        case -1:
        case INT32_MAX:
            zel::SendErrorToHost("should have a preview location != unknown");
            return -1;
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 3;
        case 3:
            return 7;
        // Any other number, 4 or -7 for instance, is not an error: it maps to code 0 without a
        // report, and the callers carry on with it.
        default:
            return 0;
    }
}

}  // namespace

// The host's view buffer is handed to the engine as it stands.
static_assert(sizeof(ZelViewBuffer) == sizeof(reroz::HostViewBuffer));
// Equal size alone would not catch two fields that changed places, so the offsets are compared one
// by one. A field added to one struct has to be added to the other at the same place.
static_assert(offsetof(ZelViewBuffer, width) == offsetof(reroz::HostViewBuffer, width));
static_assert(offsetof(ZelViewBuffer, height) == offsetof(reroz::HostViewBuffer, height));
static_assert(offsetof(ZelViewBuffer, frameReady) == offsetof(reroz::HostViewBuffer, frameReady));
static_assert(offsetof(ZelViewBuffer, userData) == offsetof(reroz::HostViewBuffer, user));

// The sleep and the overlay lookup are held as functions so that the setters can replace them; the
// defaults really wait and really look up the registered library.
OutputViews::OutputViews(RenderEngineContext& context, IScreenSlots& screens)
    : context_(context),
      screens_(screens),
      pollSleep_([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }),
      overlayLibrary_(&RegisteredOverlayLibrary) {}

// Defined here and not in the header because the header only declares IdentificationOverlay and
// LookLayerLabel, and destroying a unique_ptr needs the complete type.
OutputViews::~OutputViews() = default;

// These three fields are read later without mutex_, so they have to be set before other threads
// can call in.
void OutputViews::Attach(int32_t instanceKind, ZelCloseDisplayButtonCallback closeDisplay,
                         void* user) {
    instanceKind_ = instanceKind;
    hostCloseDisplay_ = closeDisplay;
    hostCloseDisplayUser_ = user;
}

// ---- Starting and stopping the outputs --------------------------------------------------------

void OutputViews::StopRenderer(bool shutdown) {
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return;
    }
    engine->StopOutputs(shutdown);
    // The stop is judged by asking the engine again afterwards. A failure is only reported to the
    // host; the caller gets no result.
    if (engine->OutputsRunning()) {
        zel::SendErrorToHost(
            "RenderEngineController::StopRenderer failed to stop the render engine");
    }
}

bool OutputViews::StartRenderer(std::string* failure) {
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        *failure = "RenderEngineController::StartRenderer: no render engine";
        return false;
    }
    // Read on every start and before StartOutputs, so a changed cache size reaches the engine
    // ahead of the outputs that are about to run.
    ReadRenderEngineConfig();
    engine->StartOutputs();
    // Bounded: an engine that never reports running must not hold the caller (the trigger loop
    // or the workspace notification) for ever.
    for (int32_t poll = 0; poll < kRendererStartPolls; ++poll) {
        // Running is tested before failure, so an engine that reports both counts as started. With
        // 50 polls of 100 ms the loop waits at most 5 seconds.
        if (engine->OutputsRunning()) {
            return true;
        }
        if (engine->StartFailed()) {
            break;
        }
        pollSleep_(kRendererStartPoll);
    }
    // The loop ends with a sleep, so outputs that came up during that last wait are still counted
    // as started here.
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

void OutputViews::ReadRenderEngineConfig() {
    std::string path = configPath_;
    if (path.empty()) {
        // Without a configured path the file is sought one directory above the executable:
        // "/opt/app/bin/host" gives "/opt/app/bin/../render_engine.config". If the executable path
        // has no slash, the result is relative to the working directory.
        const std::string exe = common::GetHostExecutablePath();
        const size_t slash = exe.find_last_of("/\\");
        path = (slash == std::string::npos ? std::string() : exe.substr(0, slash + 1)) +
               "../render_engine.config";
    }
    std::map<std::string, std::string> settings;
    common::ReadSettingsFile(path, settings);
    auto it = settings.find("CACHE_SIZE");
    reroz::ssKXRender* const engine = context_.Engine();
    // A missing key leaves the engine's cache size alone and is not logged, unlike a value that
    // cannot be read.
    if (it == settings.end() || engine == nullptr) {
        return;
    }
    // Read as the standard string-to-int conversion reads (white space, sign, digits, the rest
    // ignored), but a value without digits or beyond 32 bits keeps the engine's own default
    // instead of abandoning the renderer start.
    const char* text = it->second.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise reject a good value.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // "64 MB" gives 64 and is accepted; "abc" leaves end at text and is refused. "3000000000" is
    // refused by the INT32_MAX test where long has 64 bits, and by ERANGE where it has 32.
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        zel::LogError(
            "Render Engine: CACHE_SIZE \"%s\" in render_engine.config is not a number; "
            "the engine keeps its default cache size.",
            it->second.c_str());
        return;
    }
    engine->SetCacheSize(static_cast<int32_t>(value));
}

// ---- Output visibility ------------------------------------------------------------------------

void OutputViews::ApplyOutputVisibilityLocked(const RenderState& state, int32_t mask) {
    // Sets each output's visibility from scratch, so it can be called again with the same mask
    // after the devices changed. The caller holds mutex_ and stores the mask itself.
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return;
    }
    // Bit i of the device masks stands for devices[i], so the index has to stay below 32: shifting
    // a 32-bit value by 32 or more is undefined.
    for (size_t i = 0; i < state.devices.size() && i < 32; ++i) {
        const uint32_t bit = 1u << i;
        // Bit 2 of the mask shows stage outputs and bit 1 audience outputs; a device serving both
        // shows if either is set. With stageDevices 0b01 and audienceDevices 0b11, mask 1 shows
        // both devices and mask 2 only device 0. A device in neither set is hidden.
        const bool visible = ((state.stageDevices & bit) != 0 && (mask & 2) != 0) ||
                             ((state.audienceDevices & bit) != 0 && (mask & 1) != 0);
        engine->ShowOutput(state.devices[i].renderId, visible);
    }
}

// Adds bits to the shown mask, so showing stage (2) while audience (1) shows gives 3. The mask is
// kept even when there is no engine, and AfterWorkspace applies it later.
ZelResult OutputViews::ShowOutputs(int32_t flags) {
    const RenderState state = screens_.Snapshot();
    std::lock_guard lock(mutex_);
    const int32_t next = shownOutputs_ | flags;
    if (next != shownOutputs_) {
        ApplyOutputVisibilityLocked(state, next);
        shownOutputs_ = next;
    }
    return 0;
}

ZelResult OutputViews::HideOutputs(int32_t flags) {
    const RenderState state = screens_.Snapshot();
    std::lock_guard lock(mutex_);
    // Clears only the given bits: 3 with flags 1 leaves 2. An output that also serves a stage
    // screen therefore stays visible when the audience is hidden.
    const int32_t next = shownOutputs_ & ~flags;
    if (next != shownOutputs_) {
        ApplyOutputVisibilityLocked(state, next);
        shownOutputs_ = next;
    }
    return 0;
}

int32_t OutputViews::ShownOutputFlags() {
    std::lock_guard lock(mutex_);
    return shownOutputs_;
}

// ---- After the screens changed ----------------------------------------------------------------

void OutputViews::AfterWorkspace(std::vector<std::string>& reports) {
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return;
    }
    const RenderState state = screens_.Snapshot();
    // The returned pointer points into the local snapshot and is valid only as long as that lives.
    // Null means the screen is gone.
    const auto screenOf = [&state](const ZelUUID& uuid) -> const RenderScreen* {
        for (const RenderScreen& screen : state.screens) {
            if (screen.uuid == uuid) {
                return &screen;
            }
        }
        return nullptr;
    };
    // What has to happen in the engine is collected under the lock and carried out after it. The
    // two lists of overlays and labels are declared out here so that their contents are destroyed
    // only once the lock is released.
    std::vector<reroz::Handle> orphaned;
    std::vector<std::pair<reroz::Handle, reroz::RenderViewDescriptor>> kept;
    Overlays goneOverlays;
    Labels goneLabels;
    {
        std::lock_guard lock(mutex_);
        // Windows of screens that went close with them; a window that stays gets its screen's
        // description as it is now, so a resized or renamed screen is shown at its new size.
        for (auto it = outputWindows_.begin(); it != outputWindows_.end();) {
            if (const RenderScreen* screen = screenOf(it->first)) {
                kept.emplace_back(it->second, OutputWindowDescriptor(*screen));
                ++it;
                continue;
            }
            orphaned.push_back(it->second);
            // The entry leaves the list before its view is destroyed, so a close report for that
            // view finds nothing left to remove.
            it = outputWindows_.erase(it);
        }
        // A null UUID means no preview screen was chosen. Otherwise the screen is looked up again,
        // which picks up a new name or size, or a screen that did not exist when it was chosen.
        if (!(sidebarPreviewScreen_ == zel::NullUUID())) {
            SetSidebarPreviewLocked();
        }
        // The mask is the same as before, but the devices and the screens they serve may not be,
        // so every output is set again.
        ApplyOutputVisibilityLocked(state, shownOutputs_);
        RebuildScreenIdentificationLocked(reports, goneOverlays);
        if (lookIdentificationOn_) {
            IdentifyLookLocked(state, reports, goneLabels);
        }
    }
    // Outside the lock, as an engine may report the close from inside the destroy.
    for (const reroz::Handle view : orphaned) {
        // OnOutputWindowClosed takes mutex_, which is not recursive; a close reported from inside
        // this call would deadlock if the lock were still held.
        engine->DestroyRenderView(view, nullptr, nullptr);
    }
    for (const auto& [view, descriptor] : kept) {
        engine->UpdateRenderView(view, descriptor);
    }
}

void OutputViews::AfterLook(double transitionDuration, std::vector<std::string>& reports) {
    const RenderState state = screens_.Snapshot();
    Labels gone;
    // Declared after `gone`, so it is destroyed first: the lock is released before the labels in
    // `gone` are deleted. Swapping the two declarations would delete them under the lock.
    std::lock_guard lock(mutex_);
    // Stored before the labels are refreshed, so that labels shown or hidden below already fade
    // over the new look's time.
    lookTransitionDuration_ = transitionDuration;
    if (!(sidebarPreviewScreen_ == zel::NullUUID())) {
        SetSidebarPreviewLocked();
    }
    if (lookIdentificationOn_) {
        IdentifyLookLocked(state, reports, gone);
    }
}

// ---- Output identification --------------------------------------------------------------------

void OutputViews::HideOutputIdentificationLocked(ZelResult* result) {
    reroz::ssKXRender* const engine = context_.Engine();
    ZelResult outcome = ZEL_RESULT_NOT_FOUND;
    if (engine != nullptr) {
        for (const reroz::DeviceDescription& device : engine->GetOutputDescriptions()) {
            if (device.kind == 1 && device.renderId == identifiedOutput_) {
                engine->SetIdentification(device.renderId, false);
                outcome = 0;
                break;
            }
        }
    }
    identifiedOutput_.clear();
    if (result != nullptr) {
        *result = outcome;
    }
}

ZelResult OutputViews::ShowIdentificationOverlay(const char* outputUUID) {
    if (outputUUID == nullptr) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    const std::string uuid(outputUUID);
    std::lock_guard lock(mutex_);
    // An empty identifiedOutput_ means that none is identified, so an empty argument must not
    // count as a repeat; it goes on to the lookup instead.
    if (!uuid.empty() && uuid == identifiedOutput_) {
        return ZEL_RESULT_NOT_ACTED_ON;
    }
    // At most one output is identified at a time. The old one is switched off before the new one
    // is looked up, so a request for an unlisted output ends with none identified.
    if (!identifiedOutput_.empty()) {
        HideOutputIdentificationLocked(nullptr);
    }
    // The outputs the engine draws, not only its devices: an output is identified on its
    // picture wherever the engine draws it.
    for (const reroz::DeviceDescription& device : engine->GetOutputDescriptions()) {
        if (device.kind == 1 && device.renderId == uuid) {
            engine->SetIdentification(device.renderId, true);
            identifiedOutput_ = uuid;
            return 0;
        }
    }
    return ZEL_RESULT_NOT_FOUND;
}

ZelResult OutputViews::HideIdentificationOverlays() {
    std::lock_guard lock(mutex_);
    if (identifiedOutput_.empty()) {
        return ZEL_RESULT_NOT_ACTED_ON;
    }
    ZelResult result = ZEL_RESULT_NOT_FOUND;
    HideOutputIdentificationLocked(&result);
    return result;
}

// ---- Screen identification --------------------------------------------------------------------

void OutputViews::EnableScreenIdentification(int32_t flags) {
    std::vector<std::string> reports;
    Overlays gone;
    {
        std::lock_guard lock(mutex_);
        // Overlays are made only when the flags leave 0. A second requester just adds its bit,
        // because the overlays are already up: 1, then 2, gives 3 with the same overlays.
        if (screenIdentificationFlags_ == 0) {
            screenIdentificationFlags_ = flags;
            RebuildScreenIdentificationLocked(reports, gone);
        } else {
            screenIdentificationFlags_ |= flags;
        }
    }
    SendRenderReports(reports);
}

void OutputViews::DisableScreenIdentification(int32_t flags) {
    Overlays gone;
    {
        std::lock_guard lock(mutex_);
        screenIdentificationFlags_ &= ~flags;
        // Another requester still wants the overlays. From flags 3, disabling 1 leaves 2 and they
        // stay; disabling 2 after that gives 0 and takes them down.
        if (screenIdentificationFlags_ != 0) {
            return;
        }
        for (const auto& overlay : screenOverlays_) {
            overlay->Hide();
        }
        gone = std::move(screenOverlays_);
        // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly
        // before it is used again.
        screenOverlays_.clear();
    }
}

void OutputViews::RebuildScreenIdentificationLocked(std::vector<std::string>& reports,
                                                    Overlays& gone) {
    // The old overlays are always taken down first, even if the flags are 0 or the engine is gone.
    // They go to the caller's `gone`, which has to outlive the caller's lock.
    for (auto& overlay : screenOverlays_) {
        overlay->Hide();
        gone.push_back(std::move(overlay));
    }
    screenOverlays_.clear();
    reroz::ssKXRender* const engine = context_.Engine();
    if (screenIdentificationFlags_ == 0 || engine == nullptr) {
        return;
    }
    const RenderState state = screens_.Snapshot();
    for (const RenderScreen& entry : state.screens) {
        ZelScreenInfo screen = entry.info;
        // The size comes from the screen entry and not from its info, with a negative size raised
        // to 0. Kind 2 marks a stage screen and 1 an audience screen.
        screen.width = std::max(0, entry.width);
        screen.height = std::max(0, entry.height);
        screen.kind = entry.stage ? 2 : 1;
        auto overlay = std::make_unique<IdentificationOverlay>(engine, overlayLibrary_);
        // Created before a slot is asked for, so an overlay that fails here takes no slot. Its
        // screen is skipped and the others still get theirs.
        if (!overlay->Create(screens_, screen)) {
            continue;
        }
        int32_t engineIndex = -1;
        int32_t object = 0;
        if (!screens_.TakeScreenSlot(kIdentificationKind, screen.uuid, &engineIndex, &object)) {
            reports.emplace_back("Unable to get layer info for a screen that we know exists.");
            continue;
        }
        overlay->Show(static_cast<uint32_t>(object), static_cast<uint32_t>(engineIndex));
        screenOverlays_.push_back(std::move(overlay));
    }
}

std::vector<int32_t> OutputViews::ScreenOverlayLayers() {
    std::lock_guard lock(mutex_);
    std::vector<int32_t> layers;
    for (const auto& overlay : screenOverlays_) {
        layers.push_back(overlay->EngineIndex());
    }
    return layers;
}

// ---- Look identification ----------------------------------------------------------------------

ZelResult OutputViews::IdentifyLook() {
    if (context_.Engine() == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    const RenderState state = screens_.Snapshot();
    std::vector<std::string> reports;
    Labels gone;
    {
        std::lock_guard lock(mutex_);
        IdentifyLookLocked(state, reports, gone);
    }
    SendRenderReports(reports);
    return 0;
}

void OutputViews::IdentifyLookLocked(const RenderState& state, std::vector<std::string>& reports,
                                     Labels& gone) {
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return;
    }
    // Remembered so that AfterWorkspace and AfterLook run this again for changed screens or a new
    // look, until identification is disabled.
    lookIdentificationOn_ = true;
    engine->BeginLookIdentification();
    // These kinds are labelled once for all screens, under the null UUID; kinds 2 and 4 below are
    // labelled per screen, and only where the look shows that layer.
    for (int32_t kind : {0, 1, 5, 6}) {
        ShowLayerIdentificationLocked(kind, zel::NullUUID(), reports);
    }
    for (const RenderScreen& screen : state.screens) {
        // A stage screen has no slide or announcement layers of its own to label.
        if (screen.stage) {
            continue;
        }
        if (screen.presentationForeground) {
            ShowLayerIdentificationLocked(2, screen.uuid, reports);
        } else {
            // A label left from an earlier look has to go when the new look no longer shows the
            // layer on this screen.
            HideLayerIdentificationLocked(2, screen.uuid, gone);
        }
        if (screen.announcements) {
            ShowLayerIdentificationLocked(4, screen.uuid, reports);
        } else {
            HideLayerIdentificationLocked(4, screen.uuid, gone);
        }
    }
    engine->EndLookIdentification();
}

void OutputViews::ShowLayerIdentification(int32_t kind, const ZelUUID& screen) {
    std::vector<std::string> reports;
    {
        std::lock_guard lock(mutex_);
        ShowLayerIdentificationLocked(kind, screen, reports);
    }
    SendRenderReports(reports);
}

void OutputViews::HideLayerIdentification(int32_t kind, const ZelUUID& screen) {
    Labels gone;
    std::lock_guard lock(mutex_);
    HideLayerIdentificationLocked(kind, screen, gone);
}

void OutputViews::ShowLayerIdentificationLocked(int32_t kind, const ZelUUID& screen,
                                                std::vector<std::string>& reports) {
    // Kind and screen together identify a label. One that is already up is kept, which is why
    // IdentifyLookLocked can run repeatedly without stacking labels or restarting their fade.
    for (const auto& label : lookLabels_) {
        if (label->Kind() == kind && label->Screen() == screen) {
            return;
        }
    }
    auto label = std::make_unique<LookLayerLabel>(context_.Engine(), overlayLibrary_);
    if (!label->Create(kind, screen, kLabelWidth, kLabelHeight, &reports)) {
        return;
    }
    int32_t engineIndex = screens_.FindLayerIndex(kind, screen);
    if (engineIndex < 0) {
        // A layer that cannot be found is reported, but the label is still shown, on engine layer
        // 0.
        reports.emplace_back("Unable to get layer info.");
        engineIndex = 0;
    }
    label->Show(kLabelObjectIndex, static_cast<uint32_t>(engineIndex), lookTransitionDuration_);
    lookLabels_.push_back(std::move(label));
}

void OutputViews::HideLayerIdentificationLocked(int32_t kind, const ZelUUID& screen, Labels& gone) {
    for (auto it = lookLabels_.begin(); it != lookLabels_.end();) {
        if ((*it)->Kind() == kind && (*it)->Screen() == screen) {
            (*it)->Hide(lookTransitionDuration_);
            gone.push_back(std::move(*it));
            // erase returns the following element, so the iterator advances only in the other
            // branch. The label itself has already moved to `gone`.
            it = lookLabels_.erase(it);
        } else {
            ++it;
        }
    }
}

ZelResult OutputViews::DisableLookIdentification() {
    if (context_.Engine() == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    Labels gone;
    {
        std::lock_guard lock(mutex_);
        // Cleared under the same lock that takes the labels, so a workspace or look change that
        // follows does not put them back.
        lookIdentificationOn_ = false;
        for (const auto& label : lookLabels_) {
            label->Hide(lookTransitionDuration_);
        }
        gone = std::move(lookLabels_);
        lookLabels_.clear();
    }
    return 0;
}

std::vector<std::pair<int32_t, ZelUUID>> OutputViews::LookLabels() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<int32_t, ZelUUID>> labels;
    for (const auto& label : lookLabels_) {
        // Labels that belong to no single screen carry the null UUID here.
        labels.emplace_back(label->EngineIndex(), label->Screen());
    }
    return labels;
}

bool OutputViews::LookIdentificationOn() {
    std::lock_guard lock(mutex_);
    return lookIdentificationOn_;
}

// ---- Sidebar preview --------------------------------------------------------------------------

ZelResult OutputViews::SetSidebarPreviewScreenID(const ZelUUID& screen) {
    std::lock_guard lock(mutex_);
    // Kept even when the lookup below fails: the caller gets NOT_FOUND, but the next
    // AfterWorkspace or AfterLook tries again and sets the preview once the screen exists.
    sidebarPreviewScreen_ = screen;
    return SetSidebarPreviewLocked();
}

ZelResult OutputViews::SetSidebarPreviewLocked() {
    reroz::ssKXRender* const engine = context_.Engine();
    ZelScreenInfo info;
    if (engine == nullptr || !screens_.FindScreen(sidebarPreviewScreen_, std::string(), &info)) {
        return ZEL_RESULT_NOT_FOUND;
    }
    std::string uuid = zel::UUIDToString(info.uuid);
    // Caps the text at 255 characters; a shorter one keeps its length, as min then picks its own
    // size.
    uuid.resize(std::min<size_t>(uuid.size(), 255));
    reroz::EngineScreenInfo screen;
    screen.uuid = uuid;
    screen.name = info.name;
    screen.width = info.width;
    screen.height = info.height;
    engine->SetSidebarPreview(uuid, screen);
    return 0;
}

// ---- Teardown ---------------------------------------------------------------------------------

void OutputViews::EndIdentificationAtStop() {
    // No request reaches this part any more (the instance is shutting down), so what is taken
    // out under the lock can leave the engine after it without a newer overlay in its place.
    Labels labels;
    double fade = 0.0;
    {
        std::lock_guard lock(mutex_);
        lookIdentificationOn_ = false;
        labels = std::move(lookLabels_);
        lookLabels_.clear();
        // Copied under the lock because the labels are hidden after it, when the field may no
        // longer be read.
        fade = lookTransitionDuration_;
    }
    for (const auto& label : labels) {
        label->Hide(fade);
    }
    // Deletes the labels now, before the screen overlays are dealt with, and not at the end of the
    // function.
    labels.clear();
    Overlays overlays;
    {
        std::lock_guard lock(mutex_);
        // Both requesters' bits: the host's (1) and the test pattern's (2).
        screenIdentificationFlags_ &= ~(1 | 2);
        // If some other bit is still set, the overlays stay where they are and the loop below has
        // nothing to hide.
        if (screenIdentificationFlags_ == 0) {
            overlays = std::move(screenOverlays_);
            screenOverlays_.clear();
        }
        // Only the record is dropped; the engine is not asked to switch the identification off.
        identifiedOutput_.clear();
    }
    for (const auto& overlay : overlays) {
        overlay->Hide();
    }
}

void* OutputViews::CreateRenderView(int32_t location, void* window, void* value) {
    // A parent window is required, except for instance kind 2, which makes views without windows.
    if (window == nullptr && instanceKind_ != kInstanceKindWithoutWindows) {
        return nullptr;
    }
    // An unknown location is reported even when no engine could make the view.
    const int32_t code = ViewLocationCode(location);
    if (code < 0 || context_.Engine() == nullptr) {
        return nullptr;
    }
    reroz::RenderViewDescriptor descriptor;
    descriptor.location = code;
    descriptor.parentWindow = window;
    // The engine's handle travels to the host as a pointer value and DestroyRenderView converts it
    // back; it must not be dereferenced. Handle 0 becomes null, the same answer as the failures
    // above.
    return reinterpret_cast<void*>(
        static_cast<uintptr_t>(context_.Engine()->CreateRenderView(descriptor, window, value)));
}

ZelResult OutputViews::DestroyRenderView(void* view, void* first, void* second) {
    if (context_.Engine() == nullptr) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    const auto handle = static_cast<reroz::Handle>(reinterpret_cast<uintptr_t>(view));
    // Any nonzero engine code becomes the one generic failure; the code itself is not passed on.
    return context_.Engine()->DestroyRenderView(handle, first, second) == 0
               ? 0
               : ZEL_RESULT_GENERIC_FAILURE;
}

ZelResult OutputViews::RenderPreview(int32_t location, void* first, void* second, int32_t value) {
    // Checked before the engine, so an unknown location is reported to the host and answered as an
    // invalid argument even when there is no engine.
    const int32_t code = ViewLocationCode(location);
    if (code < 0) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (context_.Engine() == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    context_.Engine()->RenderPreview(code, first, second, value);
    return 0;
}

ZelResult OutputViews::CreateOutputWindow(const ZelUUID& screen) {
    if (context_.Engine() == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    reroz::RenderViewDescriptor descriptor;
    bool stage = false;
    {
        const RenderState state = screens_.Snapshot();
        const RenderScreen* found = nullptr;
        for (const RenderScreen& entry : state.screens) {
            if (entry.uuid == screen) {
                found = &entry;
                break;
            }
        }
        if (found == nullptr) {
            return ZEL_RESULT_NOT_FOUND;
        }
        // The descriptor and the stage flag are copied out because `found` points into the
        // snapshot, which ends with this block.
        descriptor = OutputWindowDescriptor(*found);
        stage = found->stage;
    }
    // Output windows are destroyed at the stop before the engine goes, so the engine never
    // calls this back into a controller that is gone.
    descriptor.closed = [this](reroz::Handle view) { OnOutputWindowClosed(view); };
    // Called without mutex_, since the close callback given to the engine takes it. A result of 0
    // means no window was made, and nothing is recorded.
    const reroz::Handle view = context_.Engine()->CreateRenderView(descriptor, nullptr, nullptr);
    if (view == 0) {
        return ZEL_RESULT_OUT_OF_MEMORY;  // -2: the engine created no output window
    }
    int32_t count = 0;
    {
        std::lock_guard lock(mutex_);
        // Nothing looks for an earlier window of the same screen, so two calls for one screen give
        // two windows and two entries.
        outputWindows_.emplace_back(screen, view);
        // Taken under the same lock as the insertion, so the analytics event counts this window
        // too.
        count = int32_t(outputWindows_.size());
    }
    kx::analytics::Event event;
    auto* created = event.mutable_ui_windowed_output_created();
    created->set_screen_type(stage ? kx::analytics::ui::WindowedOutputCreated::STAGE
                                   : kx::analytics::ui::WindowedOutputCreated::AUDIENCE);
    created->set_num_active_windowed_outputs(count);
    zel::analytics::RecordAnalyticsMessage(event);
    return 0;
}

// Shared by the creation and by AfterWorkspace, so a window is described the same way both times.
// Negative sizes become 0.
reroz::RenderViewDescriptor OutputViews::OutputWindowDescriptor(const RenderScreen& screen) {
    reroz::RenderViewDescriptor descriptor;
    descriptor.location = kOutputWindowLocation;
    descriptor.screenId = zel::UUIDToString(screen.uuid);
    descriptor.screenName = screen.name;
    descriptor.width = std::max(0, screen.width);
    descriptor.height = std::max(0, screen.height);
    return descriptor;
}

void OutputViews::OnOutputWindowClosed(reroz::Handle view) {
    std::lock_guard lock(mutex_);
    // Matched by view and not by screen, as one screen may have several windows. Finding nothing
    // is normal when AfterWorkspace or DestroyOutputWindows removed the entry first.
    outputWindows_.erase(std::remove_if(outputWindows_.begin(), outputWindows_.end(),
                                        [view](const auto& entry) { return entry.second == view; }),
                         outputWindows_.end());
}

void OutputViews::DestroyOutputWindows() {
    std::vector<std::pair<ZelUUID, reroz::Handle>> windows;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the member list at once, so close reports during the loop find nothing
        // to erase and a second call has nothing to destroy.
        windows.swap(outputWindows_);
    }
    // Outside the lock: an engine may report the close from inside the destroy.
    for (const auto& [screen, view] : windows) {
        context_.Engine()->DestroyRenderView(view, nullptr, nullptr);
    }
}

size_t OutputViews::OutputWindowCount() {
    std::lock_guard lock(mutex_);
    return outputWindows_.size();
}

void OutputViews::OnCloseDisplayButton(const std::string& renderId) {
    // A mask of 0 means the output serves no screen kind, and the host is then not called.
    const int32_t mask = screens_.ScreenKindsOfOutput(renderId);
    // The host hears it with no lock held: it may call straight back in.
    if (mask != 0 && hostCloseDisplay_ != nullptr) {
        hostCloseDisplay_(mask, hostCloseDisplayUser_);
    }
}

ZelResult OutputViews::SetOnScreenStatsVisible(bool visible) {
    if (context_.Engine() == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    context_.Engine()->SetStatisticsVisible(visible);
    return 0;
}

ZelResult OutputViews::GpuMeetsMinRequirement(int32_t* out) {
    if (out == nullptr) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    // Without an engine the function returns before writing, so *out keeps the caller's value.
    if (context_.Engine() == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    *out = context_.Engine()->CheckGpu(out, 0, 0) ? 1 : 0;
    return 0;
}

}  // namespace rendering
