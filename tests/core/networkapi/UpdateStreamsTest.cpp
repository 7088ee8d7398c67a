#include <gtest/gtest.h>

#include <memory>
#include <shared_mutex>

#include "core/engine/InterfaceRegistry.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/UpdateStreams.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "support/networkapi/NetworkApiFixture.h"
#include "zelApiV1Stage.pb.h"

namespace {

using namespace zel::test;
using ipc_v1::memory_monitor::SourceMonitor;

// A stream of the stage message text, as a stand-in for an area's stream.
void FillMessage(kx::data::NetworkAPI_v1_Action& reply) {
    reply.mutable_stage_response()->mutable_get_message()->set_message(
        zel_data::GetRenderStateStore().StageMessage().Snapshot());
    ipc_v1::SetUpdateIdentifier(reply, "/v1/test/message");
}

template <int kMode, int kIntervalMs>
class MessageMonitor final : public SourceMonitor {
public:
    explicit MessageMonitor(const kx::data::NetworkAPI_v1_Action& sent)
        : SourceMonitor(sent, kMode, std::chrono::milliseconds(kIntervalMs)) {
        subscription_ = zel_data::GetRenderStateStore().StageMessage().Subscribe(
            [this](const std::string&) { OnSourceChanged(); });
    }
    void FillResponse(kx::data::NetworkAPI_v1_Action& reply) override { FillMessage(reply); }

private:
    zel_data::EventId subscription_;
};

using Coalescing = MessageMonitor<SourceMonitor::kCoalesce, 100>;
using Throttled = MessageMonitor<SourceMonitor::kAtMostEvery, 1000>;

class UpdateStreams : public NetworkApiTest {
protected:
    template <typename M>
    std::shared_ptr<M> Open() {
        kx::data::NetworkAPI_v1_Action reply;
        FillMessage(reply);
        return ipc_v1::MonitorRegistry::FindOrCreate<M>([&] { return std::make_shared<M>(reply); });
    }
    void SetMessage(const std::string& text) {
        zel_data::GetRenderStateStore().StageMessage().Set(text);
        SettleStores();
    }
    std::vector<std::string> Sent() const {
        std::vector<std::string> out;
        for (const auto& update : hub_->Updates()) {
            out.push_back(update.stage_response().get_message().message());
            EXPECT_EQ(update.update_identifier(), "/v1/test/message");
        }
        return out;
    }
    using V = std::vector<std::string>;
};

// Each differing change starts the interval again: a burst goes out once, one interval after its
// last change, with the newest reply; a change that alters nothing does not move the send.
TEST_F(UpdateStreams, ABurstIsSentOnceAnIntervalAfterItsLastChange) {
    Open<Coalescing>();
    SetMessage("a");  // t = 0
    AdvanceStreams(50);
    SetMessage("b");  // t = 50: the wait starts again
    AdvanceStreams(70);
    EXPECT_TRUE(Sent().empty());  // t = 120: 100 ms after "a", but "b" came later
    SetMessage("c");              // t = 120
    AdvanceStreams(99);
    EXPECT_TRUE(Sent().empty());
    AdvanceStreams(1);  // t = 220
    EXPECT_EQ(Sent(), V{"c"});

    SetMessage("d");  // t = 220
    AdvanceStreams(50);
    SetMessage("d");  // equal to the last one built: the pending send stays where it was
    AdvanceStreams(50);
    EXPECT_EQ(Sent(), (V{"c", "d"}));
    for (const auto& all : hub_->All()) {
        EXPECT_EQ(all.kind, 7);
        EXPECT_EQ(all.clientId, 0u);
    }
}

TEST_F(UpdateStreams, EqualRepliesAreDroppedAndABackAndForthIsSent) {
    Open<Coalescing>();
    SetMessage("");  // the reply the client already has
    AdvanceStreams(200);
    EXPECT_TRUE(Sent().empty());

    SetMessage("a");
    SetMessage("b");
    SetMessage("a");  // differs from "b", the last one built
    AdvanceStreams(100);
    EXPECT_EQ(Sent(), V{"a"});
}

TEST_F(UpdateStreams, ThrottledStreamsSendAtOnceThenAtMostEveryInterval) {
    Open<Throttled>();
    SetMessage("a");  // first change: at once
    EXPECT_EQ(Sent(), V{"a"});
    AdvanceStreams(300);
    SetMessage("b");
    AdvanceStreams(300);
    SetMessage("c");  // only the newest goes at 1000
    AdvanceStreams(399);
    EXPECT_EQ(Sent(), V{"a"});
    AdvanceStreams(1);
    EXPECT_EQ(Sent(), (V{"a", "c"}));
    AdvanceStreams(2000);
    EXPECT_EQ(Sent(), (V{"a", "c"}));
}

TEST_F(UpdateStreams, OneMonitorPerKindAndNoneAfterClear) {
    auto first = Open<Coalescing>();
    auto second = Open<Coalescing>();
    EXPECT_EQ(first, second);
    EXPECT_EQ(ipc_v1::MonitorRegistry::Size(), 1u);
    std::weak_ptr<Coalescing> weak = first;
    first.reset();
    second.reset();
    ipc_v1::MonitorRegistry::Clear();
    EXPECT_TRUE(weak.expired());
    SetMessage("a");
    AdvanceStreams(200);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(UpdateStreams, AMonitorDroppedWhileItsSendIsPendingSendsNothing) {
    std::weak_ptr<Coalescing> weak = Open<Coalescing>();
    SetMessage("a");
    ipc_v1::MonitorRegistry::Clear();
    EXPECT_TRUE(weak.expired());
    AdvanceStreams(200);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(UpdateStreams, WithoutAHubNothingIsSentAndTheLastReplyStillMoves) {
    zel::InterfaceRegistry::Instance().ClearForTesting();
    Open<Coalescing>();
    SetMessage("a");
    AdvanceStreams(100);
    zel::InterfaceRegistry::Instance().Set<zel::IIPCHub>(hub_);
    SetMessage("a");  // equal to the last one built: still nothing
    AdvanceStreams(100);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(UpdateStreams, WatchedPlaylistsAreSentAtOnceWhenTheyChange) {
    auto& tree = zel_data::GetWorkspaceStore().AudioPlaylist();
    tree.Set(Folder("root", "root-uuid", {Leaf("A", "a-uuid"), Leaf("B", "b-uuid")}));
    std::vector<std::string> built;
    ipc_v1::memory_monitor::Playlists monitor(tree, [&](const kx::data::API_v1_Identifier& id) {
        built.push_back(id.uuid() + "@" + std::to_string(id.index()));
        return kx::data::ZelApiOut();
    });
    monitor.AddPlaylist(Leaf("A", "a-uuid"), 0);
    monitor.AddPlaylist(Leaf("A", "a-uuid"), 0);
    EXPECT_EQ(monitor.WatchedCount(), 1u);

    tree.Set(Folder("root", "root-uuid", {Leaf("A", "a-uuid"), Leaf("C", "c-uuid")}));
    SettleStores();
    EXPECT_TRUE(built.empty());  // A is as it was
    tree.Set(Folder("root", "root-uuid",
                    {Leaf("C", "c-uuid"), Leaf("A", "a-uuid", {HeaderItem("h", "h")})}));
    SettleStores();
    EXPECT_EQ(built, V{"a-uuid@1"});
    EXPECT_EQ(hub_->All().size(), 1u);
}

// The builder runs outside the monitor's lock: one that asks the monitor back (as a reply builder
// reaching the hub, which reaches the monitor, would) neither deadlocks nor sees a half-done list.
TEST_F(UpdateStreams, AWatchedPlaylistBuilderMayCallTheMonitorBack) {
    auto& tree = zel_data::GetWorkspaceStore().AudioPlaylist();
    tree.Set(Folder("root", "root-uuid", {Leaf("A", "a-uuid"), Leaf("B", "b-uuid")}));
    std::vector<std::size_t> countsSeen;
    std::unique_ptr<ipc_v1::memory_monitor::Playlists> monitor;
    monitor = std::make_unique<ipc_v1::memory_monitor::Playlists>(
        tree, [&](const kx::data::API_v1_Identifier& id) {
            countsSeen.push_back(monitor->WatchedCount());
            monitor->AddPlaylist(Leaf("B", "b-uuid"), 1);
            kx::data::ZelApiOut out;
            out.mutable_network_api_v1()->mutable_action()->set_update_identifier(id.uuid());
            return out;
        });
    monitor->AddPlaylist(Leaf("A", "a-uuid"), 0);

    tree.Set(Folder("root", "root-uuid", {Leaf("B", "b-uuid"), Leaf("A", "a-uuid")}));
    SettleStores();
    EXPECT_EQ(countsSeen, std::vector<std::size_t>{1u});
    EXPECT_EQ(monitor->WatchedCount(), 2u);
    EXPECT_EQ(hub_->All().size(), 1u);
    monitor.reset();
}

}  // namespace
