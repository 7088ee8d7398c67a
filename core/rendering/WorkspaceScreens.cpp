// The render state from the workspace's screens, the outputs (stopped and configured when they
// changed), host notices of outputs that appeared or went, the layer table and the layer
// compositions of the default stacks and of audience looks.

#include <algorithm>
#include <optional>
#include <tuple>

#include "clearGroups.pb.h"
#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "core/rendering/DeviceRecords.h"
#include "core/rendering/WorkspaceOutputs.h"
#include "core/rendering/WorkspaceScreens.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "zelAudienceLook.pb.h"
#include "zelworkspace.pb.h"

namespace rendering {
namespace {

// Only the first block of screens, in list order, gets composition records. Stage screens count
// towards this limit too.
constexpr int32_t kFirstScreens = LayerTable::kBlockSize;

std::unique_ptr<ZelDeviceInfo> VideoOutputNotice(const EngineVideoOutput& output) {
    auto info = std::make_unique<ZelDeviceInfo>();
    BuildVideoOutputRecord(&info->record.videoOutput, output);
    return info;
}

}  // namespace

// Builds the next state beside the current one, fills in what only the engine knows (availability,
// card mode, network name), compares the two and then swaps. Notices, reports and the clock list
// go into out, so the host is not called while mutex_ is held. With announce false the engine work
// is the same but no notice is made. layerScreens_ is not touched: new screens get their layers
// from a following ApplyDefaultComposition or ApplyLook.
bool WorkspaceScreens::Apply(const kx::data::QuorvaneWorkspace& workspace, int64_t a, uint64_t b,
                             bool announce, Applied* out) {
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return false;
    }
    engine->ReceiveWorkspace(workspace.SerializeAsString(), a, b);
    auto next = std::make_unique<RenderState>(BuildRenderState(workspace));
    const bool host = announce;
    std::vector<std::unique_ptr<ZelDeviceInfo>>& notices = out->notices;
    std::vector<std::string>& reports = out->reports;
    {
        std::lock_guard lock(mutex_);
        const std::vector<reroz::DeviceDescription> engineDevices = engine->GetDeviceDescriptions();
        const auto engineDevice = [&](const std::string& renderId) {
            // The pointer leads into engineDevices, which is read once before the loop, so network
            // outputs created in the loop do not show up in it.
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
                    // A screen or card the engine does not list is unavailable. This is settled
                    // before OutputsChanged runs, so a device that is plugged in or pulled out
                    // makes the outputs restart.
                    device.available = existing != nullptr && existing->available;
                    if (existing != nullptr && device.kind == kOutputCard) {
                        const reroz::OutputRecord record = OutputRecordFor(*next, device);
                        device.modeIndex =
                            MatchEngineMode(DescribeVideoOutput(*existing, &record).modes, device);
                    }
                    break;
                case kOutputNetwork: {
                    if (existing != nullptr && existing->name == device.name) {
                        device.available = existing->available;
                        break;
                    }
                    const reroz::OutputRecord record = OutputRecordFor(*next, device);
                    std::string engineName;
                    if (engine->CreateNetworkOutput(device.name, record, device.renderId,
                                                    &engineName)) {
                        // The engine may answer with another name than the one asked for. The
                        // state takes it over before the notice is built, so the host hears the
                        // name in use; an empty answer changes nothing.
                        if (!engineName.empty()) {
                            device.name = engineName;
                        }
                        device.available = true;
                        if (host) {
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
                    // A custom output the engine does not list is announced only if the previous
                    // state did not hold it, so applying the same workspace again stays silent.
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
        out->clocksBefore = engine->GetClockSources();
        // The comparison has to wait for the loop above, since availability, name and mode index
        // are among the things compared. Without a previous state the outputs count as changed.
        const bool changed = !renderState_ || OutputsChanged(*renderState_, *next);
        out->outputsChanged = changed;
        if (changed) {
            engine->StopOutputs(false);
            if (engine->OutputsRunning()) {
                // A failed stop is only reported; the new state is still taken over and
                // configured.
                reports.emplace_back(
                    "RenderEngineController::StopRenderer failed to stop the render engine");
            }
        }
        // Devices that next no longer holds are let go by kind: screens and cards are hidden,
        // network outputs removed from the engine, and window-sharing and custom ones only
        // announced. This must come before the swap, which destroys the old state.
        if (renderState_) {
            for (const RenderDevice& gone : renderState_->devices) {
                if (FindDevice(*next, gone) >= 0) {
                    continue;
                }
                switch (gone.kind) {
                    case kOutputScreen:
                    case kOutputCard:
                        engine->ShowOutput(gone.renderId, false);
                        break;
                    case kOutputNetwork:
                        // A network output that could not be created was marked unavailable and
                        // never announced, so there is nothing to take back.
                        if (gone.available) {
                            if (host) {
                                notices.push_back(VideoOutputNotice(DescribeStateDevice(gone)));
                            }
                            engine->RemoveNetworkOutput(gone.renderId);
                        }
                        break;
                    case kOutputWindowShare:
                    case kOutputCustom:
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
                // Null UUIDs are not compared, otherwise every screen without an id would inherit
                // from the first such screen. The name search runs only when the id found nothing
                // and stops at the first equal name.
                const RenderScreen* before = nullptr;
                for (const RenderScreen& old : renderState_->screens) {
                    if (!(old.uuid == zel::NullUUID()) && old.uuid == screen.uuid) {
                        before = &old;
                        break;
                    }
                }
                for (size_t i = 0; before == nullptr && i < renderState_->screens.size(); ++i) {
                    if (renderState_->screens[i].name == screen.name) {
                        before = &renderState_->screens[i];
                    }
                }
                if (before != nullptr) {
                    // BuildRenderState makes the screens anew, so without this copy the two flags
                    // recorded by ApplyLook would be lost on a workspace change until the next
                    // look.
                    screen.presentationForeground = before->presentationForeground;
                    screen.announcements = before->announcements;
                }
            }
        }
        // The layer table, the output list and the screen layouts below all read renderState_, so
        // the swap comes first. They are refreshed even when the outputs did not change.
        renderState_ = std::move(next);
        RebuildLayerTableLocked(reports);
        engine->ConfigureOutputs(RenderedOutputs(*renderState_));
        PushScreenLayoutsLocked(*engine);
    }
    return true;
}

// Gives each screen the layers it shows before any look applies. Slots under the null UUID are
// shared, and each ordinary screen adds its record to them; slots under a screen's UUID carry that
// screen alone. With two ordinary screens that have slots, the shared layer of kind 2 gets two
// records and each own layer of kind 2 gets one. Needs mutex_ held and renderState_ set.
void WorkspaceScreens::BuildDefaultLayerStacksLocked() {
    std::map<int32_t, std::vector<reroz::CompositionRecord>> layers;
    for (const auto& [index, slot] : layerTable_.Slots()) {
        layers[index];  // a layer on no screen is taken off every screen
    }
    const auto append = [&](int32_t kind, const ZelUUID& screen,
                            const reroz::CompositionRecord& record) {
        int32_t index = -1;
        if (layerTable_.Find(kind, screen, reroz::kLayerIndexInspector, &index) != nullptr) {
            layers[index].push_back(record);
        }
    };
    int32_t placed = 0;
    for (const RenderScreen& screen : renderState_->screens) {
        if (placed++ >= kFirstScreens) {
            break;
        }
        if (!screen.stage) {
            for (int32_t kind : {0, 1, 2, 3, 4, 5, 6}) {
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
    // Only the wanted compositions are replaced here. What the engine was last sent stays in
    // pushedComposition_, for PushCompositionLocked to compare with.
    layerScreens_ = std::move(layers);
}

// Adds a second record for each ordinary screen to the shared layers 0 and 1. A screen at offset
// 1920 and 1920 wide gets x = -(1920 + 1920) = -3840, and one at offset 0 gets -1920, so the
// copies lie side by side too. It must run once on a freshly built map, as a second call would
// append the copies again.
void WorkspaceScreens::AppendOffscreenCopiesLocked(
    std::map<int32_t, std::vector<reroz::CompositionRecord>>& layers) {
    const auto global = [&](int32_t kind) -> std::vector<reroz::CompositionRecord>* {
        int32_t index = -1;
        if (layerTable_.Find(kind, zel::NullUUID(), reroz::kLayerIndexInspector, &index) ==
            nullptr) {
            return nullptr;
        }
        return &layers[index];
    };
    // Both pointers stay valid because adding an entry to a std::map does not move the existing
    // ones.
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
        copy.rect[0] = -(screen.offset + float(screen.width));
        for (auto* list : {liveVideo, media}) {
            if (list != nullptr) {
                list->push_back(copy);
            }
        }
    }
}

void WorkspaceScreens::PushComposition(double duration) {
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    PushCompositionLocked(*engine, duration);
}

// Sends the layers whose records differ from those last sent, and remembers them. An index sent
// for the first time goes out even with an empty list. Layers missing from layerScreens_ are not
// visited, so a layer that is to be emptied needs an empty list there.
void WorkspaceScreens::PushCompositionLocked(reroz::ssKXRender& engine, double duration) {
    engine.SetLayerCount(static_cast<int32_t>(layerTable_.Slots().size()));
    const auto same = [](const std::vector<reroz::CompositionRecord>& a,
                         const std::vector<reroz::CompositionRecord>& b) {
        // Only rect and colour are compared, so a change in any further field of a record would
        // not reach the engine by itself.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
            return x.rect == y.rect && x.colour == y.colour;
        });
    };
    for (const auto& [index, records] : layerScreens_) {
        // A layer whose screens stay is not sent again: fading a composition into itself would
        // dim the layer half way through the look's transition.
        auto pushed = pushedComposition_.find(index);
        if (pushed != pushedComposition_.end() && same(pushed->second, records)) {
            continue;
        }
        engine.SetLayerComposition(index, records, duration);
        pushedComposition_[index] = records;
    }
}

void WorkspaceScreens::PushScreenLayouts() {
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    PushScreenLayoutsLocked(*engine);
}

// Sends each screen the source rectangle of the first output record that belongs to it, with one
// time for all screens. Screens without a record, and records whose screen id does not parse, are
// passed over.
void WorkspaceScreens::PushScreenLayoutsLocked(reroz::ssKXRender& engine) {
    if (!renderState_) {
        return;
    }
    // The time the render lock would stamp; the render lock itself is not taken: its holder may
    // be waiting for this mutex.
    const double time = engine.GetTime() + 0.032;
    const std::vector<reroz::OutputRecord> records = EngineOutputs(*renderState_);
    for (const RenderScreen& screen : renderState_->screens) {
        const std::string uuid = zel::UUIDToString(screen.uuid);
        for (const reroz::OutputRecord& record : records) {
            ZelUUID owner{};
            if (zel::ParseUUIDString(record.screenUuid, &owner) && owner == screen.uuid) {
                engine.SetScreenLayout(uuid, record.sourceRect, time);
                break;
            }
        }
    }
}

// Replaces the compositions with what the look enables and fades to them over its transition time.
// The table is rebuilt first because the layer indexes come from it, and the offscreen copies must
// be in the map before it is stored and pushed. A screen the look does not mention keeps only its
// stage layer, layers 14 and 16 and, if it is an ordinary screen, the offscreen copies. Reports
// are handed back, as mutex_ is held here.
void WorkspaceScreens::ApplyLook(const kx::data::ZelAudienceLook& look,
                                 std::vector<std::string>& reports) {
    reroz::ssKXRender* const engine = context_.Engine();
    if (engine == nullptr) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (!renderState_) {
            return;
        }
        RebuildLayerTableLocked(reports);
        std::map<int32_t, std::vector<reroz::CompositionRecord>> layers;
        for (const auto& [index, records] : layerScreens_) {
            layers[index];  // a layer that showed screens and shows none now is taken off
        }
        // Slots of the rebuilt table that had no entry before get an empty list too, so a layer
        // left without screens is still sent as empty.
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
        // The default stacks put a screen on both its own and the shared layer of a kind; a look
        // uses the shared one only when the screen has no slot of its own.
        const auto ownOrGlobal = [&](int32_t kind, const RenderScreen& screen) {
            if (!append(kind, screen.uuid, screen.composition)) {
                append(kind, zel::NullUUID(), screen.composition);
            }
        };
        const size_t first =
            std::min(renderState_->screens.size(), static_cast<size_t>(kFirstScreens));
        for (const auto& screenLook : look.screen_looks()) {
            ZelUUID uuid{};
            if (!zel::ParseUUID(screenLook.zel_screen_uuid(), &uuid)) {
                continue;
            }
            RenderScreen* screen = nullptr;
            // Screens beyond the limit are not searched, so a look entry for one of them is
            // ignored, just like one with an unknown or unreadable id.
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
            // Kind 2 is placed whatever presentation_foreground_enabled says; that setting is only
            // recorded on the screen further down.
            ownOrGlobal(2, *screen);
            if (screenLook.announcements_enabled()) {
                append(3, global, screen->composition);
            }
            ownOrGlobal(4, *screen);
            screen->presentationForeground = screenLook.presentation_foreground_enabled();
            screen->announcements = screenLook.announcements_enabled();
            if (screenLook.has_mask_uuid() && !screenLook.mask_uuid().string().empty()) {
                append(9, screen->uuid, screen->composition);
            }
        }
        // These layers do not depend on the look, so screens it left out get them as well.
        for (size_t i = 0; i < first; ++i) {
            const RenderScreen& screen = renderState_->screens[i];
            if (screen.stage) {
                append(10, screen.uuid, screen.composition);
            }
            append(14, screen.uuid, screen.composition);
            append(16, screen.uuid, screen.composition);
        }
        PushScreenLayoutsLocked(*engine);
        AppendOffscreenCopiesLocked(layers);
        layerScreens_ = std::move(layers);
        PushCompositionLocked(*engine, look.transition_duration());
    }
}

// Copies the outputs into found under mutex_ and runs the callback after the lock is released, so
// the callback may use this class itself. A known screen gives true even when it has no outputs
// and the callback never runs. Key outputs are left out.
bool WorkspaceScreens::EnumerateScreenOutputs(
    const ZelUUID& screen,
    const std::function<void(const std::string&, const ZelRect&, double)>& callback) {
    if (!callback) {
        return false;
    }
    std::vector<std::tuple<std::string, ZelRect, double>> found;
    {
        std::lock_guard lock(mutex_);
        if (!renderState_) {
            return false;
        }
        const RenderScreen* owner = nullptr;
        for (const RenderScreen& candidate : renderState_->screens) {
            if (candidate.uuid == screen) {
                owner = &candidate;
                break;
            }
        }
        if (owner == nullptr) {
            return false;
        }
        for (const RenderOutputEntry& output : renderState_->outputs) {
            ZelUUID outputScreen{};
            if (output.keyOutput || !zel::ParseUUIDString(output.screenUuid, &outputScreen) ||
                !(outputScreen == screen)) {
                continue;
            }
            ZelRect rect;
            // Subtracting the offset makes the canvas position relative to the screen. With canvas
            // {1920, 0, 1920, 1080}, offset 1920 and unitRect {0.5, 0, 0.5, 1} the result is x =
            // 1920 - 1920 + 0.5 * 1920 = 960, y = 0, width 960 and height 1080.
            rect.x = output.canvas[0] - owner->offset + output.unitRect[0] * output.canvas[2];
            rect.y = output.canvas[1] + output.unitRect[1] * output.canvas[3];
            rect.width = output.unitRect[2] * output.canvas[2];
            rect.height = output.unitRect[3] * output.canvas[3];
            // The rate stays 0 for an output whose device index lies outside the device list.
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
    return true;
}

std::map<int32_t, std::vector<reroz::CompositionRecord>> WorkspaceScreens::LayerScreens() {
    std::lock_guard lock(mutex_);
    return layerScreens_;
}

// ---- Render state and layer table ---------------------------------------------------------------

void WorkspaceScreens::Reset() {
    std::vector<std::string> reports;
    {
        std::lock_guard lock(mutex_);
        // An empty state is put in place rather than none, so queries find no screens and the next
        // Apply treats its devices as new. Compositions already sent to the engine are not
        // touched.
        renderState_ = std::make_unique<RenderState>();
        RebuildLayerTableLocked(reports);
    }
    SendRenderReports(reports);
}

ZelResult WorkspaceScreens::TriggerWorkspace(int64_t handle, uint64_t value) {
    reroz::ssKXRender* const engine = context_.Engine();
    return engine != nullptr ? engine->TriggerWorkspace(handle, value) : ZEL_RESULT_NOT_FOUND;
}

// Building, adding the copies and pushing share one lock, so a look cannot replace layerScreens_
// in between. The stacks are built afresh each time, which keeps the offscreen copies from piling
// up.
void WorkspaceScreens::ApplyDefaultComposition() {
    reroz::ssKXRender* const engine = context_.Engine();
    std::lock_guard lock(mutex_);
    if (engine == nullptr || !renderState_) {
        return;
    }
    BuildDefaultLayerStacksLocked();
    AppendOffscreenCopiesLocked(layerScreens_);
    PushCompositionLocked(*engine, 0.0);
}

void WorkspaceScreens::RebuildLayerTable() {
    std::vector<std::string> reports;
    {
        std::lock_guard lock(mutex_);
        RebuildLayerTableLocked(reports);
    }
    SendRenderReports(reports);
}

// Hands the table the screens in state order, or an empty list without a state. names runs
// parallel to screens so that a screen the table could not place can be named. Reports are
// collected rather than sent because callers hold mutex_.
void WorkspaceScreens::RebuildLayerTableLocked(std::vector<std::string>& reports) {
    std::vector<ZelUUID> screens;
    std::vector<std::string> names;
    if (renderState_) {
        for (const RenderScreen& screen : renderState_->screens) {
            screens.push_back(screen.uuid);
            names.push_back(screen.name);
        }
    }
    const std::vector<ZelUUID> unplaced = layerTable_.Rebuild(screens);
    for (const ZelUUID& screen : unplaced) {
        std::string name;
        for (size_t i = 0; i < screens.size(); ++i) {
            if ((screens[i] == screen)) {
                name = names[i];
            }
        }
        // Only 16 screens of a kind get engine layers: say so rather than leave a screen dark.
        const std::string text =
            "Screen \"" + name + "\" gets no render layers: at most 16 screens are rendered.";
        zel::LogError("Render Engine: %s", text.c_str());
        reports.push_back(text);
    }
}

// Calls out to the host, so the methods here run it only after the scope of their lock has ended.
void SendRenderReports(const std::vector<std::string>& reports) {
    for (const std::string& text : reports) {
        zel::SendErrorToHost(text);
    }
}

// An unknown kind is reported and answered with 0, which the caller cannot tell from a real index
// 0. FindLayerIndex answers -1 for a missing layer and reports nothing.
int32_t WorkspaceScreens::MapLayerIndex(int32_t kind) {
    int32_t index = -1;
    {
        std::lock_guard lock(mutex_);
        index = layerTable_.Map(kind, reroz::kLayerIndexInspector);
    }
    if (index < 0) {
        zel::SendErrorToHost("Unknown ZelLayerIndex to reROZ index mapping");
        return 0;
    }
    return index;
}

int32_t WorkspaceScreens::FindLayerIndex(int32_t kind, const ZelUUID& screen) {
    std::lock_guard lock(mutex_);
    int32_t index = -1;
    return layerTable_.Find(kind, screen, reroz::kLayerIndexInspector, &index) != nullptr ? index
                                                                                          : -1;
}

// Tries the id first, then the first screen with the name. If that screen has no slot the answer
// is false, even if a later screen has the same name.
bool WorkspaceScreens::FindScreenSlot(int32_t kind, const ZelUUID& screen, const std::string& name,
                                      int32_t* engineIndex) {
    std::lock_guard lock(mutex_);
    if (layerTable_.Find(kind, screen, reroz::kLayerIndexInspector, engineIndex) != nullptr) {
        return true;
    }
    if (!renderState_) {
        return false;
    }
    for (const RenderScreen& candidate : renderState_->screens) {
        if (candidate.name == name) {
            return layerTable_.Find(kind, candidate.uuid, reroz::kLayerIndexInspector,
                                    engineIndex) != nullptr;
        }
    }
    return false;
}

// Picks an object's number within its layer. Without a previous object it takes the next one: a
// slot with objectCount 2 answers 2 and then holds 3. With a previous object of the same kind it
// reuses previousIndex or, if that is negative, the last number given out, so objectCount 3
// answers 2 and stays 3. A previous object of another kind gives 0.
int32_t WorkspaceScreens::TakeObjectIndex(int32_t engineIndex, bool hasPrevious, bool sameKind,
                                          int32_t previousIndex) {
    std::lock_guard lock(mutex_);
    auto& slots = layerTable_.MutableSlots();
    auto it = slots.find(engineIndex);
    if (hasPrevious) {
        if (!sameKind) {
            return 0;
        }
        if (previousIndex >= 0) {
            return previousIndex;
        }
        return it != slots.end() ? std::max(0, it->second.objectCount - 1) : 0;
    }
    if (it == slots.end()) {
        return 0;  // the inspector layer has no counted slot
    }
    return it->second.objectCount++;
}

// Shows the number TakeObjectIndex would give a new object, without reserving it: another thread
// may take it right after.
int32_t WorkspaceScreens::PeekObjectIndex(int32_t engineIndex) {
    std::lock_guard lock(mutex_);
    const auto& slots = layerTable_.Slots();
    auto it = slots.find(engineIndex);
    return it != slots.end() ? it->second.objectCount : 0;
}

// Finding the slot and taking the number share one lock, so two threads cannot get the same object
// index. Without a slot objectIndex is left as it was.
bool WorkspaceScreens::TakeScreenSlot(int32_t kind, const ZelUUID& screen, int32_t* engineIndex,
                                      int32_t* objectIndex) {
    std::lock_guard lock(mutex_);
    LayerSlot* slot = layerTable_.Find(kind, screen, reroz::kLayerIndexInspector, engineIndex);
    if (slot == nullptr) {
        return false;
    }
    *objectIndex = slot->objectCount++;
    return true;
}

// Sets the counts of the chosen slots back to 0, so new objects are numbered from 0 again, and
// returns the slots for the caller to act on after the lock is gone. The which function runs with
// mutex_ held and should not call methods that lock it.
std::vector<std::pair<int32_t, int32_t>> WorkspaceScreens::ResetSlots(
    const std::function<bool(int32_t)>& which, bool stopAfterRun) {
    std::vector<std::pair<int32_t, int32_t>> indexes;  // engine index, kind
    std::lock_guard lock(mutex_);
    for (auto& [index, slot] : layerTable_.MutableSlots()) {
        // The walk ends at the first slot with a kind above 8, so slots that come later in the
        // table are not reset, whatever their kind.
        if (stopAfterRun && slot.kind > 8) {
            break;
        }
        if (which(slot.kind)) {
            indexes.emplace_back(index, slot.kind);
            slot.objectCount = 0;
        }
    }
    return indexes;
}

// The caller gets its own copy, which a later Apply does not change; without a state it is a
// default one.
RenderState WorkspaceScreens::Snapshot() {
    std::lock_guard lock(mutex_);
    return renderState_ ? *renderState_ : RenderState{};
}

// ---- Screen queries -----------------------------------------------------------------------------

const RenderScreen* WorkspaceScreens::ScreenByUUIDLocked(const ZelUUID& uuid) const {
    // The pointer leads into renderState_, which Apply and Reset replace as a whole, so it may be
    // used only while mutex_ stays held.
    if (!renderState_) {
        return nullptr;
    }
    for (const RenderScreen& screen : renderState_->screens) {
        if (screen.uuid == uuid) {
            return &screen;
        }
    }
    return nullptr;
}

int32_t WorkspaceScreens::GetScreenCount() {
    std::lock_guard lock(mutex_);
    return renderState_ ? renderState_->screensSeen : 0;
}

int32_t WorkspaceScreens::GetStageScreenCount() {
    std::lock_guard lock(mutex_);
    return renderState_ ? renderState_->stageScreensSeen : 0;
}

// The index runs over ordinary and stage screens together; kind tells them apart, 2 for stage and
// 1 for the others. Negative sizes are given out as 0, and on false out is not written.
bool WorkspaceScreens::GetScreenAt(int32_t index, ZelScreenInfo* out) {
    if (out == nullptr || index < 0) {
        return false;
    }
    std::lock_guard lock(mutex_);
    if (!renderState_ || size_t(index) >= renderState_->screens.size()) {
        return false;
    }
    const RenderScreen& screen = renderState_->screens[size_t(index)];
    *out = screen.info;
    out->width = std::max(0, screen.width);
    out->height = std::max(0, screen.height);
    out->kind = screen.stage ? 2 : 1;
    return true;
}

// A screen with the right id wins over an earlier one with the right name, since the name loop
// runs only when the id found nothing. Unlike FindScreenInfo, it offers no other screen.
bool WorkspaceScreens::FindScreen(const ZelUUID& uuid, const std::string& name,
                                  ZelScreenInfo* out) {
    if (out == nullptr) {
        return false;
    }
    std::lock_guard lock(mutex_);
    if (!renderState_) {
        return false;
    }
    const RenderScreen* found = ScreenByUUIDLocked(uuid);
    for (size_t i = 0; found == nullptr && i < renderState_->screens.size(); ++i) {
        if (renderState_->screens[i].name == name) {
            found = &renderState_->screens[i];
        }
    }
    if (found == nullptr) {
        return false;
    }
    *out = found->info;
    out->width = std::max(0, found->width);
    out->height = std::max(0, found->height);
    out->kind = found->stage ? 2 : 1;
    return true;
}

bool WorkspaceScreens::DescribeScreen(const kx::data::QuorvaneScreen& screen, ZelScreenInfo* out) {
    return ScreenInfoFromScreen(screen, out);
}

// Searches by id, then by name if one is given, then takes the first ordinary screen. So true does
// not mean that the requested screen exists; a caller who needs to know compares found or
// out->uuid with its request.
bool WorkspaceScreens::FindScreenInfo(const ZelUUID& screen, const char* name, ZelScreenInfo* out,
                                      ZelUUID* found) {
    if (out == nullptr) {
        zel::SendErrorToHost("target is an out argument and should not be nullptr");
        return false;
    }
    // The workspace thread replaces the render state; it is read under its lock.
    std::lock_guard lock(mutex_);
    if (!renderState_) {
        return false;
    }
    const auto& screens = renderState_->screens;
    const RenderScreen* match = ScreenByUUIDLocked(screen);
    if (match == nullptr && name != nullptr) {
        for (const RenderScreen& entry : screens) {
            if (entry.name == name) {
                match = &entry;
                break;
            }
        }
    }
    if (match == nullptr) {
        for (const RenderScreen& entry : screens) {
            if (!entry.stage) {
                match = &entry;
                break;
            }
        }
    }
    if (match == nullptr) {
        return false;
    }
    *out = match->info;
    out->uuid = match->uuid;
    out->name = match->name;
    out->width = std::max(0, match->width);
    out->height = std::max(0, match->height);
    out->kind = match->stage ? 2 : 1;
    if (found != nullptr) {
        *found = match->uuid;
    }
    return true;
}

// A null uuid means a search by name alone, and no substitute screen is offered. The out pointers
// must not be null: they are written on success and left alone on failure.
bool WorkspaceScreens::FindRecordingScreen(const ZelUUID* uuid, const std::string& name,
                                           ZelUUID* found, std::string* foundName, int32_t* width,
                                           int32_t* height) {
    std::lock_guard lock(mutex_);
    if (!renderState_) {
        return false;
    }
    const RenderScreen* match = uuid != nullptr ? ScreenByUUIDLocked(*uuid) : nullptr;
    for (const RenderScreen& screen : renderState_->screens) {
        if (match == nullptr && screen.name == name) {
            match = &screen;
        }
    }
    if (match == nullptr) {
        return false;
    }
    *found = match->uuid;
    *foundName = match->name;
    *width = match->width;
    *height = match->height;
    return true;
}

// The answer is a bit mask: 1 when an ordinary screen uses the output, 2 when a stage screen does,
// 3 for both and 0 for neither. Screens refer to devices by index, and an index outside the list,
// such as -1, is passed over.
int32_t WorkspaceScreens::ScreenKindsOfOutput(const std::string& renderId) {
    int32_t mask = 0;
    std::lock_guard lock(mutex_);
    if (!renderState_) {
        return 0;
    }
    const RenderState& state = *renderState_;
    for (const RenderScreen& screen : state.screens) {
        for (const int32_t device : screen.devices) {
            if (device >= 0 && size_t(device) < state.devices.size() &&
                state.devices[size_t(device)].renderId == renderId) {
                mask |= screen.stage ? 2 : 1;
            }
        }
        if (mask == 3) {
            break;
        }
    }
    return mask;
}

// ---- Clear groups -------------------------------------------------------------------------------

void WorkspaceScreens::FindClearGroup(kx::data::ClearGroupsDocument_ClearGroup* out,
                                      const ZelUUID& group, const std::string& name) {
    if (out == nullptr) {
        return;
    }
    // The groups are kept as serialized bytes and parsed on each call. Only the parse needs the
    // lock, as the search works on this local document.
    kx::data::ClearGroupsDocument document;
    {
        std::lock_guard lock(mutex_);
        document.ParseFromString(clearGroups_);
    }
    // Cleared first, so that without a match the caller gets an empty group and not its old
    // content.
    out->Clear();
    // The whole list is searched by id before any name is looked at, so the id wins over an
    // earlier group with the same name.
    for (const auto& candidate : document.groups()) {
        ZelUUID uuid{};
        if (zel::ParseUUID(candidate.uuid(), &uuid) && (uuid == group)) {
            *out = candidate;
            return;
        }
    }
    for (const auto& candidate : document.groups()) {
        if (candidate.name() == name) {
            *out = candidate;
            return;
        }
    }
}

// Parses the bytes only to check them and then stores them as they came. Rejected input returns
// before clearGroups_ is touched, so the previous groups stay in force.
ZelResult WorkspaceScreens::UpdateClearGroups(const uint8_t* data, int32_t length) {
    kx::data::ClearGroupsDocument document;
    if (data == nullptr || length < 0 || !document.ParseFromArray(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    std::lock_guard lock(mutex_);
    clearGroups_.assign(reinterpret_cast<const char*>(data), size_t(length));
    return 0;
}

}  // namespace rendering
