// Output and identification commands of the render engine controller: output visibility, the
// engine's per-output identification, screen identification overlays, look identification
// labels and the sidebar preview screen.

#include <algorithm>

#include "common/Uuid.h"
#include "core/logging/Log.h"
#include "core/rendering/IdentificationOverlay.h"
#include "core/rendering/LookLayerLabel.h"
#include "core/rendering/RenderEngineController.h"

namespace rendering {
namespace {

// The layer kind RebuildScreenIdentification asks the layer table for when it places a screen's
// overlay.
constexpr int32_t kIdentificationKind = 16;
// Look labels go onto their layer at this fixed object index, whereas screen overlays take the
// next free index from the slot's objectCount.
constexpr uint32_t kLabelObjectIndex = 1000;
// Every label is created at 1920 by 1080, whatever size its screen has.
constexpr uint32_t kLabelWidth = 1920;
constexpr uint32_t kLabelHeight = 1080;

}  // namespace

// ---- Output visibility ------------------------------------------------------------------------

void RenderEngineController::ApplyOutputVisibility(int32_t mask) {
    // Callers hold stateMutex_, since renderState_ is read here. Without an engine or a render
    // state nothing is sent, but ShowOutputs and HideOutputs still store the new mask.
    reroz::ssKXRender* const engine = engine_;
    if (engine == nullptr || !renderState_) {
        return;
    }
    // Device i is bit i of the two 32-bit device masks; shifting 1u by 32 or more would be
    // undefined, so later devices are left as they are.
    for (size_t i = 0; i < renderState_->devices.size() && i < 32; ++i) {
        const uint32_t bit = 1u << i;
        // Bit 0 of the mask stands for audience devices and bit 1 for stage devices. With
        // audienceDevices 0b01, stageDevices 0b10 and mask 1, device 0 is shown and device 1
        // hidden. A device in both sets shows if either bit is on; one in neither is hidden.
        const bool visible = ((renderState_->stageDevices & bit) != 0 && (mask & 2) != 0) ||
                             ((renderState_->audienceDevices & bit) != 0 && (mask & 1) != 0);
        engine->ShowOutput(renderState_->devices[i].renderId, visible);
    }
}

// Adds flags to those already shown: with 1 shown, flags 2 gives 3 and every device is sent again.
// Flags that are already set change nothing and reach no device.
ZelResult RenderEngineController::ShowOutputs(int32_t flags) {
    std::lock_guard lock(stateMutex_);
    const int32_t shown = shownOutputs_.load();
    const int32_t next = shown | flags;
    if (next == shown) {
        return 0;
    }
    ApplyOutputVisibility(next);
    shownOutputs_ = next;
    return 0;
}

// Removes only the given flags: with 3 shown, flags 1 leaves 2, so audience-only devices go dark
// and stage devices stay. The lock covers both the read and the store, so two commands cannot lose
// each other's change.
ZelResult RenderEngineController::HideOutputs(int32_t flags) {
    std::lock_guard lock(stateMutex_);
    const int32_t shown = shownOutputs_.load();
    const int32_t next = shown & ~flags;
    if (next == shown) {
        return 0;
    }
    ApplyOutputVisibility(next);
    shownOutputs_ = next;
    return 0;
}

// ---- Output identification --------------------------------------------------------------------

void RenderEngineController::HideOutputIdentification(ZelResult* result) {
    reroz::ssKXRender* const engine = engine_;
    ZelResult outcome = ZEL_RESULT_NOT_FOUND;
    if (engine != nullptr) {
        // The stored id is looked up among the engine's current devices, because the output may
        // have gone since it was identified; in that case the outcome stays ZEL_RESULT_NOT_FOUND.
        for (const reroz::DeviceDescription& device : engine->GetDeviceDescriptions()) {
            if (device.kind == 1 && device.renderId == identifiedOutput_) {
                engine->SetIdentification(device.renderId, false);
                outcome = 0;
                break;
            }
        }
    }
    // Cleared after the search, which still compares against it, and cleared even when no device
    // matched, so a vanished output does not count as identified for ever.
    identifiedOutput_.clear();
    if (result != nullptr) {
        *result = outcome;
    }
}

// Keeps at most one output identified. Asking again for the same one answers
// ZEL_RESULT_NOT_ACTED_ON without touching the engine.
ZelResult RenderEngineController::ShowIdentificationOverlay(const char* outputUUID) {
    if (outputUUID == nullptr) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    reroz::ssKXRender* const engine = engine_;
    if (engine == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    const std::string uuid(outputUUID);
    std::lock_guard lock(identificationMutex_);
    // An empty identifiedOutput_ means that nothing is identified, so without the empty test an
    // empty argument would match it and be answered as already shown.
    if (!uuid.empty() && uuid == identifiedOutput_) {
        return ZEL_RESULT_NOT_ACTED_ON;
    }
    // The old identification is taken down before the new output is looked up, so an unknown id
    // leaves no output identified and returns ZEL_RESULT_NOT_FOUND.
    if (!identifiedOutput_.empty()) {
        HideOutputIdentification(nullptr);
    }
    for (const reroz::DeviceDescription& device : engine->GetDeviceDescriptions()) {
        if (device.kind == 1 && device.renderId == uuid) {
            engine->SetIdentification(device.renderId, true);
            identifiedOutput_ = uuid;
            return 0;
        }
    }
    return ZEL_RESULT_NOT_FOUND;
}

ZelResult RenderEngineController::HideIdentificationOverlays() {
    std::lock_guard lock(identificationMutex_);
    if (identifiedOutput_.empty()) {
        return ZEL_RESULT_NOT_ACTED_ON;
    }
    ZelResult result = ZEL_RESULT_NOT_FOUND;
    HideOutputIdentification(&result);
    return result;
}

// ---- Screen identification --------------------------------------------------------------------

void RenderEngineController::SetScreenIdentification(bool on) {
    if (on) {
        EnableScreenIdentification(1);
    } else {
        DisableScreenIdentification(1);
    }
}

// Each bit of flags is a separate request for the same overlays. They are built only when the
// flags go from zero to non-zero; with 1 set, adding 2 just stores 3.
void RenderEngineController::EnableScreenIdentification(int32_t flags) {
    std::vector<std::string> reports;
    {
        // Where both locks are needed, stateMutex_ is taken before identificationMutex_ throughout
        // these functions; reversing the order in one place could deadlock.
        std::lock_guard state(stateMutex_);
        std::lock_guard lock(identificationMutex_);
        if (screenIdentificationFlags_ == 0) {
            screenIdentificationFlags_ = flags;
            RebuildScreenIdentification(reports);
        } else {
            screenIdentificationFlags_ |= flags;
        }
    }
    // Messages are collected under the locks and sent once both are released, so the reporting
    // runs without holding them.
    SendReports(reports);
}

void RenderEngineController::DisableScreenIdentification(int32_t flags) {
    // Declared outside the locked block so that the overlays moved into it are destroyed only
    // after both locks are released.
    std::vector<std::unique_ptr<IdentificationOverlay>> gone;
    {
        std::lock_guard state(stateMutex_);
        std::lock_guard lock(identificationMutex_);
        screenIdentificationFlags_ &= ~flags;
        // Another request still wants the overlays: with flags 3, disabling 1 leaves 2 and they
        // stay up.
        if (screenIdentificationFlags_ != 0) {
            return;
        }
        for (const auto& overlay : screenOverlays_) {
            overlay->Hide();
        }
        gone = std::move(screenOverlays_);
        screenOverlays_.clear();
    }
}

// Replaces all overlays with one for each screen that can be described, created and placed.
// Callers hold both locks, as it uses renderState_, the layer table and screenOverlays_. A screen
// that fails a step is skipped and the rest still get theirs.
void RenderEngineController::RebuildScreenIdentification(std::vector<std::string>& reports) {
    for (const auto& overlay : screenOverlays_) {
        overlay->Hide();
    }
    screenOverlays_.clear();
    if (screenIdentificationFlags_ == 0 || engine_ == nullptr || !renderState_) {
        return;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(renderState_->screens.size()); ++i) {
        ZelScreenInfo screen;
        if (!GetScreenAt(i, &screen)) {
            continue;
        }
        auto overlay = std::make_unique<IdentificationOverlay>(engine_, overlayLibrary_);
        if (!overlay->Create(*this, screen)) {
            continue;
        }
        int32_t engineIndex = -1;
        LayerSlot* slot = layerTable_.Find(kIdentificationKind, screen.uuid,
                                           reroz::kLayerIndexInspector, &engineIndex);
        if (slot == nullptr) {
            reports.emplace_back("Unable to get layer info for a screen that we know exists.");
            continue;
        }
        // The slot's count before the increment is the overlay's object index: with 3 objects on
        // the layer the overlay takes index 3 and the count becomes 4, so the next object does not
        // land on it.
        overlay->Show(static_cast<uint32_t>(slot->objectCount), static_cast<uint32_t>(engineIndex));
        ++slot->objectCount;
        screenOverlays_.push_back(std::move(overlay));
    }
}

// Returns a copy in the order the overlays were built. Skipped screens have no entry, so a
// position in the list is not a screen index.
std::vector<int32_t> RenderEngineController::ScreenOverlayLayers() {
    std::lock_guard lock(identificationMutex_);
    std::vector<int32_t> layers;
    for (const auto& overlay : screenOverlays_) {
        layers.push_back(overlay->EngineIndex());
    }
    return layers;
}

// ---- Look identification ----------------------------------------------------------------------

ZelResult RenderEngineController::IdentifyLook() {
    if (engine_ == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    std::vector<std::string> reports;
    {
        std::lock_guard state(stateMutex_);
        std::lock_guard lock(identificationMutex_);
        IdentifyLookLocked(reports);
    }
    SendReports(reports);
    return 0;
}

void RenderEngineController::IdentifyLookLocked(std::vector<std::string>& reports) {
    reroz::ssKXRender* const engine = engine_;
    if (engine == nullptr) {
        return;
    }
    lookIdentificationOn_ = true;
    engine->BeginLookIdentification();
    // These kinds get one label each under the null UUID, as they belong to no single screen;
    // kinds 2 and 4 are labelled per screen below.
    for (int32_t kind : {0, 1, 5, 6}) {
        ShowLayerIdentificationLocked(kind, zel::NullUUID(), reports);
    }
    if (renderState_) {
        for (const RenderScreen& screen : renderState_->screens) {
            // A stage screen has no slide or announcement layers of its own to label.
            if (screen.stage) {
                continue;
            }
            // Showing or hiding on each pass lets a repeated call follow the current look: a label
            // whose layer was switched off goes, one already present is kept.
            if (screen.presentationForeground) {
                ShowLayerIdentificationLocked(2, screen.uuid, reports);
            } else {
                HideLayerIdentificationLocked(2, screen.uuid);
            }
            if (screen.announcements) {
                ShowLayerIdentificationLocked(4, screen.uuid, reports);
            } else {
                HideLayerIdentificationLocked(4, screen.uuid);
            }
        }
    }
    engine->EndLookIdentification();
}

void RenderEngineController::ShowLayerIdentification(int32_t kind, const ZelUUID& screen) {
    std::vector<std::string> reports;
    {
        std::lock_guard state(stateMutex_);
        std::lock_guard lock(identificationMutex_);
        ShowLayerIdentificationLocked(kind, screen, reports);
    }
    SendReports(reports);
}

void RenderEngineController::HideLayerIdentification(int32_t kind, const ZelUUID& screen) {
    std::lock_guard state(stateMutex_);
    std::lock_guard lock(identificationMutex_);
    HideLayerIdentificationLocked(kind, screen);
}

void RenderEngineController::ShowLayerIdentificationLocked(int32_t kind, const ZelUUID& screen,
                                                           std::vector<std::string>& reports) {
    // At most one label exists for a kind and screen, so repeated calls do not stack labels.
    for (const auto& label : lookLabels_) {
        if (label->Kind() == kind && label->Screen() == screen) {
            return;
        }
    }
    auto label = std::make_unique<LookLayerLabel>(engine_, overlayLibrary_);
    if (!label->Create(kind, screen, kLabelWidth, kLabelHeight, &reports)) {
        return;
    }
    int32_t engineIndex = -1;
    if (layerTable_.Find(kind, screen, reroz::kLayerIndexInspector, &engineIndex) == nullptr) {
        reports.emplace_back("Unable to get layer info.");
        // The label is still shown when the table has no entry, on engine index 0; left at -1, the
        // cast would turn the index into 4294967295.
        engineIndex = 0;
    }
    label->Show(kLabelObjectIndex, static_cast<uint32_t>(engineIndex), lookTransitionDuration_);
    lookLabels_.push_back(std::move(label));
}

void RenderEngineController::HideLayerIdentificationLocked(int32_t kind, const ZelUUID& screen) {
    for (auto it = lookLabels_.begin(); it != lookLabels_.end();) {
        if ((*it)->Kind() == kind && (*it)->Screen() == screen) {
            (*it)->Hide(lookTransitionDuration_);
            // erase returns the following element, so the iterator advances by itself only when
            // nothing was removed.
            it = lookLabels_.erase(it);
        } else {
            ++it;
        }
    }
}

ZelResult RenderEngineController::DisableLookIdentification() {
    if (engine_ == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    std::vector<std::unique_ptr<LookLayerLabel>> gone;
    {
        std::lock_guard state(stateMutex_);
        std::lock_guard lock(identificationMutex_);
        lookIdentificationOn_ = false;
        for (const auto& label : lookLabels_) {
            label->Hide(lookTransitionDuration_);
        }
        // As with the screen overlays, the labels are hidden under the locks and destroyed after
        // them.
        gone = std::move(lookLabels_);
        lookLabels_.clear();
    }
    return 0;
}

std::vector<std::pair<int32_t, ZelUUID>> RenderEngineController::LookLabels() {
    std::lock_guard lock(identificationMutex_);
    std::vector<std::pair<int32_t, ZelUUID>> labels;
    for (const auto& label : lookLabels_) {
        labels.emplace_back(label->EngineIndex(), label->Screen());
    }
    return labels;
}

// Reads the flag, not the list: ShowLayerIdentification can put up a label without turning look
// identification on.
bool RenderEngineController::LookIdentificationOn() {
    std::lock_guard lock(identificationMutex_);
    return lookIdentificationOn_;
}

// ---- Sidebar preview --------------------------------------------------------------------------

ZelResult RenderEngineController::SetSidebarPreviewScreenID(const ZelUUID& screen) {
    std::lock_guard state(stateMutex_);
    std::lock_guard lock(identificationMutex_);
    // Stored before the lookup, so the choice is kept even when the screen is not found and the
    // call returns ZEL_RESULT_NOT_FOUND.
    sidebarPreviewScreen_ = screen;
    return SetSidebarPreviewLocked();
}

ZelResult RenderEngineController::SetSidebarPreviewLocked() {
    reroz::ssKXRender* const engine = engine_;
    ZelScreenInfo info;
    if (engine == nullptr || !FindScreen(sidebarPreviewScreen_, std::string(), &info)) {
        return ZEL_RESULT_NOT_FOUND;
    }
    std::string uuid = zel::UUIDToString(info.uuid);
    // Caps the text at 255 characters; taking the minimum keeps resize from padding a shorter one,
    // so a 36-character UUID passes unchanged.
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

void RenderEngineController::ReleaseOverlays() {
    std::vector<std::unique_ptr<IdentificationOverlay>> overlays;
    std::vector<std::unique_ptr<LookLayerLabel>> labels;
    {
        std::lock_guard state(stateMutex_);
        std::lock_guard lock(identificationMutex_);
        overlays = std::move(screenOverlays_);
        screenOverlays_.clear();
        labels = std::move(lookLabels_);
        lookLabels_.clear();
        screenIdentificationFlags_ = 0;
        lookIdentificationOn_ = false;
        identifiedOutput_.clear();
    }
    // Destroyed outside the locks: each gives its engine object back.
}

}  // namespace rendering
