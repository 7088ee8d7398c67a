#include "Sources/Core/EngineControllers.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Sources/Core/MediaPreviewRequest.h"
#include "base/logging/Log.h"
#include "common/HostExecutable.h"
#include "core/contenturl/CoreUrlResolver.h"
#include "core/contenturl/DocumentUrl.h"
#include "core/datalinks/DataLinkResolver.h"
#include "core/datalinks/ElementDataLinks.h"
#include "core/datalinks/PreviewCue.h"
#include "core/engine/HostCallbacks.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/filewatcher/FileSystemWatcher.h"
#include "core/network/ZelIPCHub.h"
#include "core/rendering/KX2DController.h"
#include "core/rendering/RenderEngineController.h"
#include "core/rendering/TwoDElement.h"
#include "core/services/ResiController.h"
#include "core/testpatterns/RenderTestPattern.h"
#include "core/testpatterns/TestPatternController.h"
#include "core/testpatterns/renderers/TestPatterns.h"
#include "core/triggering/TriggerController.h"
#include "core/triggering/links/INetworkTriggerController.h"
#include "kx2d/IKX2DInternal.h"
#include "shared/core/ZelProto/PlaylistRules.h"

namespace zel {
namespace {

std::filesystem::path HostFolder() {
    return std::filesystem::path(common::GetHostExecutablePath()).parent_path();
}

std::filesystem::path TemporaryFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        return cache;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".cache";
    }
    return std::filesystem::temp_directory_path();
}

int32_t RenderEngineTypeFor(int32_t instanceKind) {
    switch (instanceKind) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

kx2d::LibraryConfig MakeLibraryConfig(const ZelCoreInstanceCreateInfo& info) {
    kx2d::LibraryConfig config;
    config.fontsFolder = (HostFolder() / "fonts").string();
    config.urlResolver = [](const kx::data::URL& url, std::string* out) {
        return ResolveDocumentUrl(url, out);
    };
    config.logInfo = &LogInfo;
    config.logWarning = &LogWarning;
    config.logError = &LogError;
    config.mediaPreviewCallback = &MediaPreviewCallback;
    config.webCacheFolder = (TemporaryFolder() / "Kexora" / "Quorvane" / "Web Cache").string();
    // The host allows pages on its own network (an intranet signage server) explicitly.
    const char* reach = std::getenv("ZEL_WEB_PAGES_PRIVATE_ADDRESSES");
    config.webPagesReachPrivateAddresses = reach != nullptr && std::string(reach) == "1";
    config.renderEngineType = RenderEngineTypeFor(info.instanceKind);
    // The patterns are built on the library; the facade makes them with these.
    config.testPatterns = kx2d::renderer::test_pattern::LibraryFunctions();
    return config;
}

namespace {

// The music key the playlist item the slide state plays from asks for, when it asks for one: a
// placeholder or planning-service item stands for the item it links to.
std::optional<kx::data::MusicKeyScale> PlaylistItemKey(
    const kx::data::TriggerTransferRenderState_SlideState& state) {
    if (!state.has_playlist()) {
        return std::nullopt;
    }
    const kx::data::PlaylistItem* item =
        EffectivePresentationItem(state.playlist(), state.current_playlist_index());
    if (item == nullptr || !item->presentation().has_user_music_key()) {
        return std::nullopt;
    }
    return item->presentation().user_music_key();
}

// Slides drawn by the 2D library resolve their elements' data links and preview cues through
// the data-link layer, which the render bridge cannot include.
rendering::SlideObjects::TwoDServicesCompleter TwoDServicesCompleter() {
    auto resolver = std::make_shared<url::CoreUrlResolver>(0, nullptr, nullptr);
    return [resolver](rendering::TwoDElementServices& services) {
        services.resolveLinks =
            [](const kx::data::Slide_Element& element, const kx::data::Slide& slide,
               const std::optional<rendering::SlideState>& state, bool placeholder) {
                auto links = InterfaceRegistry::Instance().Get<IDataLinkResolver>();
                return ResolveElementDataLinks(links.get(), element, slide, state, placeholder);
            };
        services.playlistKey = &PlaylistItemKey;
        services.findPreviewCue = [](const rendering::SlideState& state, bool next) {
            return FindPreviewCue(state, next);
        };
        services.urlResolver = resolver.get();
    };
}

}  // namespace

void BuildEngineControllers(CoreRecord& record) {
    record.kx2d = std::make_shared<rendering::KX2DController>(MakeLibraryConfig(record.createInfo));
    record.renderEngine = std::make_shared<rendering::RenderEngineController>();
    // The bridge cannot link the pattern renderers; it makes its patterns through this maker,
    // which draws with whatever slide renderer library is registered at preroll.
    record.renderEngine->Slides().SetTestPatternMaker(rendering::TestPattern::MakerFor(
        [] { return std::dynamic_pointer_cast<kx2d::IKX2DInternal>(GetKX2DController()); }));
    record.renderEngine->Slides().SetTwoDServicesCompleter(TwoDServicesCompleter());
    record.trigger = std::make_shared<TriggerController>();
    record.ipcHub = std::make_shared<ZelIPCHub>();
    {
        // Events reach the host through its Resi callback; a refused stream start stops the
        // output recordings that were feeding it.
        ResiController::Options resiOptions;
        resiOptions.events = [](const resi::Event& event) {
            InvokeResiCallback(reinterpret_cast<const ZelResiEventStatus*>(&event));
        };
        std::weak_ptr<rendering::IRenderFactory> engine = record.renderEngine;
        resiOptions.stopOutputRecordings = [engine] {
            if (auto factory = engine.lock()) {
                factory->StopOutputRecording(
                    [](const rendering::IRenderFactory::StartStopCallbackData&) {});
            }
        };
        record.resi = std::make_shared<ResiController>(record.createInfo, record.ipcHub,
                                                       std::move(resiOptions));
    }
    record.testPatterns = std::make_shared<TestPatternController>();
    record.dataLinks = std::make_shared<DataLinkResolver>();
    record.fileSystemWatcher = std::make_shared<FileSystemWatcher>();

    InterfaceRegistry& registry = *record.registry;
    registry.Set<rendering::KX2DController>(record.kx2d);
    registry.Set<rendering::IRenderFactory>(record.renderEngine);
    registry.Set<rendering::IRenderer>(record.renderEngine);
    // The narrow interfaces are the controller's parts; each pointer shares the controller's
    // ownership, so a part lives as long as anyone holds it.
    registry.Set<rendering::IRenderAccess>(std::shared_ptr<rendering::IRenderAccess>(
        record.renderEngine, &record.renderEngine->RenderLock()));
    registry.Set<rendering::IRenderTimecode>(std::shared_ptr<rendering::IRenderTimecode>(
        record.renderEngine, &record.renderEngine->Media()));
    registry.Set<rendering::IRenderTransport>(std::shared_ptr<rendering::IRenderTransport>(
        record.renderEngine, &record.renderEngine->Media()));
    registry.Set<triggering::ITriggerController>(record.trigger);
    registry.Set<IResiController>(record.resi);
    registry.Set<IIPCHub>(record.ipcHub);
    registry.Set<ITestPatternController>(record.testPatterns);
    registry.Set<IDataLinkResolver>(record.dataLinks);
    registry.Set<IFileSystemWatcher>(
        std::static_pointer_cast<FileSystemWatcherBase>(record.fileSystemWatcher));

    record.startOrder = {
        {record.kx2d.get(), "rendering::KX2DController"},
        {record.dataLinks.get(), "zel::DataLinkResolver"},
        {record.renderEngine.get(), "rendering::RenderEngineController"},
        {record.trigger.get(), "zel::TriggerController"},
        {record.resi.get(), "zel::ResiController"},
        {record.ipcHub.get(), "zel::ZelIPCHub"},
        {record.testPatterns.get(), "zel::TestPatternController"},
        {record.fileSystemWatcher.get(), "zel::FileSystemWatcher"},
    };

    // The hub reaches the render engine only through these two callables, bound weakly so that
    // a late call after the instance is gone does nothing.
    std::weak_ptr<triggering::INetworkTriggerController> networkTrigger =
        registry.Get<triggering::INetworkTriggerController>();
    std::weak_ptr<rendering::RenderEngineController> engine = record.renderEngine;
    record.ipcHub->ConnectRenderEngine(
        [engine](const std::vector<ClockSync::SyncMachine>& machines) {
            if (auto locked = engine.lock()) {
                locked->ClockSync().SetClockSyncMachines(machines);
            }
        },
        [engine, networkTrigger](bool enable, uint16_t port) {
            auto locked = engine.lock();
            if (!locked) {
                return;
            }
            if (!enable) {
                locked->ClockSync().NetStopListener();
                return;
            }
            std::weak_ptr<rendering::RenderEngineController> weakEngine = engine;
            locked->ClockSync().NetStartListener(
                port, [weakEngine, networkTrigger](uint64_t value) {
                    auto trigger = networkTrigger.lock();
                    auto current = weakEngine.lock();
                    if (!trigger || !current) {
                        return;  // the value is dropped
                    }
                    trigger->SetClockSync(value, current->GetEngineTime(),
                                          current->ClockSync().GetClockOffset());
                });
        });
}

}  // namespace zel
