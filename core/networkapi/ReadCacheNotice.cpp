#include "core/networkapi/ReadCacheNotice.h"

#include <memory>

#include "core/engine/IIPCHub.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/networkapi/UpdateStreams.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "zelCoreFeatureFlags.pb.h"

namespace ipc_v1 {

ReadCacheNotice::~ReadCacheNotice() {
    // No notification runs once these return.
    timers_.Remove();
    library_.Remove();
    slides_.Remove();
    flags_.Remove();
}

void ReadCacheNotice::Ensure() {
    if (MonitorRegistry::Find<ReadCacheNotice>()) {
        return;
    }
    bool made = false;
    auto notice = MonitorRegistry::FindOrCreate<ReadCacheNotice>([&made] {
        made = true;
        auto fresh = std::make_shared<ReadCacheNotice>();
        fresh->Subscribe();
        return fresh;
    });
    if (made) {
        // The helper keeps nothing until it has been told the engine watches the stores.
        notice->Notify();
    }
}

std::string ReadCacheNotice::Encode(uint64_t sequence, bool engineAnswers) {
    std::string bytes(kReadCacheNoticeBytes, '\0');
    for (size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>((sequence >> (8 * i)) & 0xFF);
    }
    bytes[8] = engineAnswers ? 1 : 0;
    return bytes;
}

void ReadCacheNotice::Subscribe() {
    // Every store value a hot read's answer is built from; the helper hears of a change only after
    // the value changed, and answers the reads it receives until then from the engine's answers.
    auto& workspace = zel_data::GetWorkspaceStore();
    auto& render = zel_data::GetRenderStateStore();
    timers_ = workspace.TimersDocument().Subscribe([this](const auto&) { Notify(); });
    library_ = workspace.LibraryPlaylist().Subscribe([this](const auto&) { Notify(); });
    flags_ = workspace.FeatureFlags().Subscribe([this](const auto&) { Notify(); });
    slides_ = render.PresentationSlideState().Subscribe([this](const auto&) { Notify(); });
}

void ReadCacheNotice::Notify() {
    std::string bytes;
    {
        std::lock_guard lock(mutex_);
        const bool engineAnswers = zel_data::GetWorkspaceStore().FeatureFlags().Read(
            [](const kx::data::ResolvedFeatureFlags& flags) {
                return flags.core_networkapi_playlist() && flags.core_networkapi_presentation();
            });
        bytes = Encode(++sequence_, engineAnswers);
    }
    auto hub = zel::InterfaceRegistry::Instance().Get<zel::IIPCHub>();
    if (!hub) {
        return;
    }
    ZelDataBuffer buffer{};
    buffer.data = reinterpret_cast<uint8_t*>(bytes.data());
    buffer.length = bytes.size();
    hub->Send(7, kReadCachePeer, buffer);
}

}  // namespace ipc_v1
