#include "core/networkapi/StageStreams.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/networkapi/StageRequests.h"
#include "core/networkapi/UpdateStreams.h"
#include "base/runtime/MessagesEqual.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "stage.pb.h"
#include "zelApi.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Stage.pb.h"
#include "zelscreen.pb.h"

namespace ipc_v1::stage {

namespace {

using memory_monitor::SendResponse;

constexpr std::chrono::milliseconds kLayoutMapDelay{100};

// An update envelope around a freshly built reply.
template <typename Fill>
kx::data::ZelApiOut BuildUpdate(Fill&& fill) {
    kx::data::ZelApiOut update;
    fill(*update.mutable_network_api_v1()->mutable_action());
    return update;
}

std::vector<kx::data::Stage_ScreenAssignment> CopyAssignments() {
    return zel_data::GetWorkspaceStore().StageLayoutMappings().Snapshot();
}

// The layout map depends on three values whose notifications may overlap; each rebuild is
// compared with the last one built, and every change that alters the map starts the 100 ms wait
// again: a burst of changes goes out once, 100 ms after its last change, with the newest map.
class LayoutMapMonitor final : public memory_monitor::DelayedSend {
public:
    explicit LayoutMapMonitor(const kx::data::NetworkAPI_v1_Action& sent) {
        *last_.mutable_network_api_v1()->mutable_action() = sent;
    }

    // Called once the monitor is owned by a shared pointer, so that a change arriving at once
    // can arm a timer that reaches it.
    void Subscribe() {
        auto& workspace = zel_data::GetWorkspaceStore();
        assignments_ = workspace.StageLayoutMappings().Subscribe(
            [this](const std::vector<kx::data::Stage_ScreenAssignment>& list) { OnChange(list); });
        screens_ = workspace.Screens().Subscribe(
            [this](const std::vector<kx::data::QuorvaneScreen>&) { OnChange(CopyAssignments()); });
        document_ = workspace.StageDocument().Subscribe(
            [this](const kx::data::Stage_Document&) { OnChange(CopyAssignments()); });
    }

    ~LayoutMapMonitor() override {
        // No notification may reach the monitor while its state goes.
        assignments_.Remove();
        screens_.Remove();
        document_.Remove();
        CancelTimer();
    }

    void OnChange(const std::vector<kx::data::Stage_ScreenAssignment>& assignments) {
        kx::data::ZelApiOut fresh =
            BuildUpdate([&](kx::data::NetworkAPI_v1_Action& reply) { FillLayoutMap(assignments, reply); });
        std::lock_guard lock(mutex_);
        if (zel_data::MessagesEqual(fresh, last_)) {
            return;
        }
        last_ = std::move(fresh);
        SetTimer(kLayoutMapDelay);
    }

    void Send() override {
        std::lock_guard lock(mutex_);
        SendResponse(last_);
    }

private:
    std::mutex mutex_;
    kx::data::ZelApiOut last_;
    zel_data::EventId assignments_;
    zel_data::EventId screens_;
    zel_data::EventId document_;
};

// The store raises only when the text changed, so every notification is sent.
class MessageMonitor final {
public:
    MessageMonitor() {
        subscription_ =
            zel_data::GetRenderStateStore().StageMessage().Subscribe([](const std::string& text) {
                SendResponse(BuildUpdate(
                    [&](kx::data::NetworkAPI_v1_Action& reply) { FillMessage(text, reply); }));
            });
    }

private:
    zel_data::EventId subscription_;
};

class ScreensMonitor final {
public:
    ScreensMonitor() {
        subscription_ = zel_data::GetWorkspaceStore().Screens().Subscribe(
            [this](const std::vector<kx::data::QuorvaneScreen>& screens) { OnChange(screens); });
    }
    ~ScreensMonitor() { subscription_.Remove(); }

private:
    // Notifications of one value never overlap, so the last list needs no lock of its own.
    void OnChange(const std::vector<kx::data::QuorvaneScreen>& screens) {
        std::vector<kx::data::QuorvaneScreen> stage = StageScreensOf(screens);
        bool same = stage.size() == last_.size();
        for (std::size_t i = 0; same && i < stage.size(); ++i) {
            same = zel_data::MessagesEqual(stage[i], last_[i]);
        }
        if (same) {
            return;
        }
        last_ = std::move(stage);
        SendResponse(BuildUpdate(
            [&](kx::data::NetworkAPI_v1_Action& reply) { FillScreens(last_, reply); }));
    }

    std::vector<kx::data::QuorvaneScreen> last_;
    zel_data::EventId subscription_;
};

class LayoutsMonitor final {
public:
    LayoutsMonitor() {
        subscription_ = zel_data::GetWorkspaceStore().StageDocument().Subscribe(
            [](const kx::data::Stage_Document& document) {
                SendResponse(BuildUpdate(
                    [&](kx::data::NetworkAPI_v1_Action& reply) { FillLayouts(document, reply); }));
            });
    }

private:
    zel_data::EventId subscription_;
};

}  // namespace

void EnsureLayoutMapMonitor(const kx::data::NetworkAPI_v1_Action& reply) {
    MonitorRegistry::FindOrCreate<LayoutMapMonitor>(
        [&] {
        auto monitor = std::make_shared<LayoutMapMonitor>(reply);
        monitor->Subscribe();
        return monitor;
    });
}

void EnsureMessageMonitor() {
    MonitorRegistry::FindOrCreate<MessageMonitor>([] { return std::make_shared<MessageMonitor>(); });
}

void EnsureScreensMonitor() {
    MonitorRegistry::FindOrCreate<ScreensMonitor>([] { return std::make_shared<ScreensMonitor>(); });
}

void EnsureLayoutsMonitor() {
    MonitorRegistry::FindOrCreate<LayoutsMonitor>([] { return std::make_shared<LayoutsMonitor>(); });
}

}  // namespace ipc_v1::stage
