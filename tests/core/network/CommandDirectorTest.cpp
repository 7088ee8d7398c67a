/*
 * Runs ZelCommandDirector against a real IPC hub, with a fake helper on one side and a fake host
 * on the other. Configurations and sends go from the director to the helper's endpoints, and what
 * the helper writes comes back through the handlers to the host callbacks. Deliveries happen on
 * other threads, so the tests poll with Eventually before they look at results. Endpoints are
 * plain numbers here: the helper writes network API input to 11 and receives the output on 10.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "NetworkTestSupport.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/engine/IIPCHub.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/network/ZelCommandDirector.h"
#include "core/triggering/links/INetworkTriggerController.h"
#include "graphicsData.pb.h"
#include "input.pb.h"
#include "platform/ipc/IpcRuntime.h"
#include "zelApi.pb.h"

using zel::ClientDataBuffer;
using zel::ZelCommandDirector;
using zel::ipc::test::Eventually;
using zel::ipc::test::Latch;
using zel::test::FakeHelper;
using zel::test::FakeNetworkHost;

namespace {

// Records the last switch the director asked for; -1 means it has not asked yet. The value is
// atomic because the request may come from the store's thread while the test polls it.
struct FakeHub : zel::IIPCHub {
    std::atomic<int> lastEnabled{-1};
    ZelResult Send(int32_t, uint64_t, const ZelDataBuffer&) override { return 0; }
    void SetControlTowerEnabled(bool enabled) override { lastEnabled = enabled ? 1 : 0; }
};

// Builds a configuration in the serialized form that SetConfigurationData takes.
std::string Config(bool network, uint32_t port) {
    kx::data::ZelApiNetworkConfiguration c;
    c.set_enable_network(network);
    c.set_port(port);
    return c.SerializeAsString();
}

// A link controller that takes clears and leaves every other kind to the next handlers.
struct RecordingLinks : zel::triggering::INetworkTriggerController {
    // Guards kinds, which is filled during delivery while the test thread reads its size.
    std::mutex mutex;
    std::vector<int> kinds;
    std::atomic<int> enabled{-1};
    void SetClockSync(uint64_t, double, uint64_t) override {}
    bool LinkMessageReceived(const kx::data::NetworkAPI_Action& action) override {
        std::lock_guard lock(mutex);
        kinds.push_back(static_cast<int>(action.Command_case()));
        // True passes the action on to the next handler and false means it was taken, so clears
        // stop here.
        return !action.has_clear();
    }
    void SetLinkEnabled(bool on) override { enabled = on ? 1 : 0; }
    size_t Count() {
        std::lock_guard lock(mutex);
        return kinds.size();
    }
};

// Gives each test a hub, a host and a director that is not connected yet; a test calls
// CreateHandlers when it wants the handlers. The order in SetUp and TearDown matters, since the
// director's handlers live on the hub.
class CommandDirectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        hubHandle_ = zel_ipc_hub_start(nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hubHandle_, nullptr);
        hub_ = std::make_shared<FakeHub>();
        // The callback holds its own reference to the fake hub, so the hub lives at least as long
        // as the director that may call it.
        director_ = std::make_unique<ZelCommandDirector>(
            [hub = hub_](bool on) { hub->SetControlTowerEnabled(on); });
        // The callbacks are in place before any test calls CreateHandlers, otherwise the first
        // open calls would be lost.
        director_->SetWebSocketCallbacks(&host_, &FakeNetworkHost::Open, &FakeNetworkHost::Close,
                                         &FakeNetworkHost::Message);
    }
    void TearDown() override {
        // The director goes first, while the hub its handlers are registered with is still
        // running.
        director_.reset();
        zel_ipc_hub_stop(hubHandle_);
    }
    void Apply(const std::string& bytes) {
        director_->SetConfigurationData(ClientDataBuffer{bytes.data(), bytes.size()});
    }

    zel_ipc_hub* hubHandle_ = nullptr;
    std::shared_ptr<FakeHub> hub_;
    FakeNetworkHost host_;
    std::unique_ptr<ZelCommandDirector> director_;
};

TEST_F(CommandDirectorTest, HandlersCatchUpWhenTheHelperRegistersLate) {
    const std::string config = Config(true, 0);
    // Switching the hub on follows from the configuration alone; no handlers exist at this point.
    Apply(config);
    EXPECT_EQ(hub_->lastEnabled.load(), 1);
    director_->CreateHandlers();
    director_->CreateHandlers();  // a second call while connected does nothing
    // The host hears of the messages and network API sides.
    auto opens = host_.Calls("open");
    ASSERT_EQ(opens.size(), 2u);
    // The id in an open call is the endpoint number, 4 and 6, and the kind tells the host which
    // side it is, 2 and 3. Both arrive in a fixed order.
    EXPECT_EQ((std::pair{opens[0].id, opens[0].kind}), (std::pair{uint64_t{4}, int64_t{2}}));
    EXPECT_EQ((std::pair{opens[1].id, opens[1].kind}), (std::pair{uint64_t{6}, int64_t{3}}));

    // The helper was not there for the first pushes; the hub's endpoint status re-sends them.
    FakeHelper helper({12, 6, 10});
    // Pushes made before the helper registered are not kept for it, so the endpoint starts out
    // empty.
    EXPECT_TRUE(helper.On(12).empty());
    EXPECT_TRUE(director_->OnEndpointStatus(12));
    EXPECT_TRUE(director_->OnEndpointStatus(6));
    // The director has nothing to send again for these endpoints and says so with false.
    for (int ignored : {4, 8, 14}) {
        EXPECT_FALSE(director_->OnEndpointStatus(ignored));
    }
    ASSERT_TRUE(Eventually([&] { return helper.On(12).size() == 1 && helper.On(6).size() == 1; }));
    kx::data::ZelApiNetworkConfiguration sent;
    ASSERT_TRUE(sent.ParseFromString(std::get<2>(helper.On(12)[0])));
    EXPECT_TRUE(sent.enable_network());
    // Config sets no airplay part, so the director has added it before the push.
    EXPECT_TRUE(sent.has_airplay());
    EXPECT_EQ(std::get<1>(helper.On(12)[0]), 0u);
    // A recorded write is the endpoint, an id and the bytes. With no entries the list still goes
    // out, as an empty one, so the helper has a defined state.
    EXPECT_EQ(helper.On(6)[0], (std::tuple{6, uint64_t{6}, std::string("[]")}));

    // Unparsable bytes keep the stored configuration, which is pushed again.
    Apply("\xff\xff\xff");
    ASSERT_TRUE(Eventually([&] { return helper.On(12).size() == 2; }));
    EXPECT_EQ(std::get<2>(helper.On(12)[1]), std::get<2>(helper.On(12)[0]));
}

TEST_F(CommandDirectorTest, NetworkApiRoundTripAndSendsByKind) {
    FakeHelper helper({10, 2, 12, 6});
    // The text the fake host gives back from its message callback; the director has to return it
    // to the asking client.
    host_.reply = "answer";
    director_->CreateHandlers();
    kx::data::ZelApiIn in;
    in.mutable_network_api_v1();
    helper.Write(11, 77, in.SerializeAsString());
    ASSERT_TRUE(Eventually([&] { return helper.On(10).size() == 1; }));
    // The answer leaves on 10 with the id 77 of the request that came in on 11, which is how the
    // helper finds the right client.
    EXPECT_EQ(helper.On(10)[0], (std::tuple{10, uint64_t{77}, std::string("answer")}));
    auto messages = host_.Calls("message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, 77u);
    EXPECT_EQ(messages[0].kind, 3);

    // Kind 5 has no send; unknown kinds send nothing; kind 1 reaches the remote client.
    const std::string bytes = "x";
    director_->Send(5, 9, ClientDataBuffer{bytes.data(), 1});
    director_->Send(42, 9, ClientDataBuffer{bytes.data(), 1});
    director_->Send(7, 9, ClientDataBuffer{bytes.data(), 0});  // empty: nothing
    director_->Send(1, 9, ClientDataBuffer{bytes.data(), 1});  // the remote client
    director_->Send(7, 9, ClientDataBuffer{bytes.data(), 1});
    // Each endpoint keeps its own order, not the order across endpoints: wait for both.
    ASSERT_TRUE(Eventually([&] { return helper.On(10).size() == 2 && !helper.On(2).empty(); }));
    // The first entry is the answer from before, so the second is the one kind 7 send that had
    // bytes.
    EXPECT_EQ(std::get<1>(helper.On(10)[1]), 9u);
    EXPECT_EQ(helper.On(2).size(), 1u);
}

TEST_F(CommandDirectorTest, HostBlockIsFreedWhateverTheResult) {
    // LeakSanitizer fails this test when the block returned with result 0 is not freed.
    FakeHelper helper({2});
    host_.reply = "kept?";
    // The host hands out a block and also returns 0, the one combination where the block has no
    // use but still needs freeing.
    host_.replyResult = 0;
    host_.giveBlockEvenWhenRefusing = true;
    director_->CreateHandlers();
    // One write for the remote client side and one for the network API, so both paths through the
    // host callback meet the unused block.
    helper.Write(3, 5, "remote bytes");
    kx::data::ZelApiIn in;
    helper.Write(11, 5, in.SerializeAsString());
    ASSERT_TRUE(Eventually([&] { return host_.Calls("message").size() == 2; }));
    // Disconnect waits for a host call still running, so a wrong answer would have been written by
    // the time the endpoint is checked.
    director_->Disconnect();
    EXPECT_TRUE(helper.On(2).empty());  // result 0: nothing goes back to a remote client
}

TEST_F(CommandDirectorTest, LinkActionsGoToTheLinkControllerFirst) {
    auto links = std::make_shared<RecordingLinks>();
    // The director finds the controller through this registry, which is shared by the whole
    // process; it is emptied at the end so that later tests do not meet this one.
    zel::InterfaceRegistry::Instance().Set<zel::triggering::INetworkTriggerController>(links);
    FakeHelper helper({10});
    director_->CreateHandlers();
    kx::data::ZelApiNetworkConfiguration c;
    c.set_enable_network(true);
    c.set_link_enable(true);
    Apply(c.SerializeAsString());
    // The link switch in the configuration reaches the controller as a call to SetLinkEnabled.
    EXPECT_TRUE(Eventually([&] { return links->enabled.load() == 1; }));

    kx::data::ZelApiIn clear;
    clear.mutable_network_api()->mutable_action()->mutable_clear()->set_layer(
        kx::data::NetworkAPI_Action_API_Clear::LAYER_MESSAGE);
    helper.Write(11, 0, clear.SerializeAsString());
    kx::data::ZelApiIn status;
    status.mutable_network_api()->mutable_action()->mutable_status();
    helper.Write(11, 0, status.SerializeAsString());
    // Both were offered to the link controller; only the one it left reached the host.
    ASSERT_TRUE(Eventually([&] { return links->Count() == 2 && !host_.Calls("message").empty(); }));
    // The clear was taken by the controller. The parse below proves that the one message left is
    // the status request.
    EXPECT_EQ(host_.Calls("message").size(), 1u);
    kx::data::ZelApiIn passed;
    ASSERT_TRUE(passed.ParseFromString(host_.Calls("message")[0].bytes));
    EXPECT_TRUE(passed.network_api().action().has_status());

    c.set_link_enable(false);
    Apply(c.SerializeAsString());
    EXPECT_TRUE(Eventually([&] { return links->enabled.load() == 0; }));
    zel::InterfaceRegistry::Instance().ClearForTesting();
}

TEST_F(CommandDirectorTest, GroupUpdatesFeedTheClockSyncObservers) {
    std::mutex mutex;
    std::vector<ClockSync::SyncMachine> machines;
    std::vector<std::pair<bool, uint16_t>> switches;
    // The observers are called from other threads than the test's, hence the lock in each. The
    // first receives the machines of the group, the second the switch and the port.
    director_->SetLinkObservers(
        [&](const std::vector<ClockSync::SyncMachine>& m) {
            std::lock_guard lock(mutex);
            machines = m;
        },
        [&](bool on, uint16_t port) {
            std::lock_guard lock(mutex);
            switches.emplace_back(on, port);
        });
    kx::data::ZelApiNetworkConfiguration c;
    c.set_enable_network(true);
    c.set_link_enable(true);
    c.set_port(65536 + 4000);  // only the low 16 bits count
    Apply(c.SerializeAsString());
    director_->CreateHandlers();
    kx::data::ZelApiIn in;
    auto* member = in.mutable_handler_in()->mutable_group_update()->add_members();
    member->set_ip("10.0.0.2");
    // 70000 does not fit into 16 bits, and the machine keeps 70000 - 65536 = 4464.
    member->set_port(70000);
    // This helper registers no endpoints; it is just there to write.
    FakeHelper helper({});
    helper.Write(11, 0, in.SerializeAsString());
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return machines.size() == 1;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(machines[0].address, "10.0.0.2");
    EXPECT_EQ(machines[0].port, static_cast<uint16_t>(70000 & 0xffff));
    ASSERT_FALSE(switches.empty());
    // The port was set to 69536, and its low 16 bits are 4000.
    EXPECT_EQ(switches.back(), (std::pair{true, uint16_t{4000}}));
}

TEST_F(CommandDirectorTest, ARestartedHelperIsHandedTheNewestGroupDefinition) {
    director_->CreateHandlers();
    {
        // The host's definition to the helper, then a newer one the helper reports.
        FakeHelper helper({10});
        kx::data::ZelApiOut out;
        out.mutable_handler_out()->mutable_group_definition()->set_name("front of house");
        out.mutable_handler_out()->mutable_group_definition()->set_secret("first secret");
        const std::string bytes = out.SerializeAsString();
        // The director remembers the definition while passing it on, so it can hand it over again
        // later.
        director_->Send(7, 0, ClientDataBuffer{bytes.data(), bytes.size()});
        kx::data::ZelApiIn in;
        // The helper reports the same group with a changed secret, which has to replace the one
        // the host sent.
        in.mutable_handler_in()->mutable_group_update()->set_name("front of house");
        in.mutable_handler_in()->mutable_group_update()->set_secret("rotated secret");
        helper.Write(11, 0, in.SerializeAsString());
        // Seeing the message at the host shows that the update has passed through the director
        // before the helper goes away.
        ASSERT_TRUE(Eventually([&] { return !host_.Calls("message").empty(); }));
    }
    director_->Disconnect();  // the helper died
    director_->CreateHandlers();
    // The first helper was destroyed at the end of the block above, so endpoint 10 is free to be
    // registered again.
    FakeHelper restarted({10});
    // The handover happens when the hub reports the endpoint, not already in CreateHandlers,
    // because the new helper was not there yet.
    EXPECT_TRUE(director_->OnEndpointStatus(10));
    ASSERT_TRUE(Eventually([&] { return restarted.On(10).size() == 1; }));
    kx::data::ZelApiOut handed;
    ASSERT_TRUE(handed.ParseFromString(std::get<2>(restarted.On(10)[0])));
    EXPECT_EQ(std::get<1>(restarted.On(10)[0]), 0u);
    // Getting "first secret" here would mean the restarted helper joins with an outdated
    // definition.
    EXPECT_EQ(handed.handler_out().group_definition().secret(), "rotated secret");
}

TEST_F(CommandDirectorTest, DisconnectTellsTheHostAndWaitsForAHostCallInFlight) {
    Latch entered, release;
    // The host callback opens this latch on entry and then waits on the other one, which holds a
    // host call in flight for as long as the test needs.
    host_.entered = &entered;
    host_.blockIn = &release;
    director_->CreateHandlers();
    FakeHelper helper({});
    kx::data::ZelApiIn in;
    helper.Write(11, 5, in.SerializeAsString());
    entered.Wait();
    std::atomic<bool> done{false};
    std::atomic<int> closeWaits{0};
    // The hook counts when a close starts to wait. This lets the test see that point without
    // relying on a sleep.
    zel::ipc::SetCloseWaitHookForTesting([&] { ++closeWaits; });
    // Disconnect runs on its own thread because it blocks until the latch below is opened.
    std::thread disconnecting([&] {
        director_->Disconnect();
        done = true;
    });
    // Disconnect has reached the wait for the delivery thread, or went past it without waiting.
    EXPECT_TRUE(Eventually([&] { return closeWaits.load() > 0 || done.load(); }));
    EXPECT_FALSE(done.load());  // the handler is still in use by the delivery thread
    release.Open();
    disconnecting.join();
    // The hook refers to a local counter, so it is removed before the test returns.
    zel::ipc::SetCloseWaitHookForTesting(nullptr);
    host_.blockIn = nullptr;
    auto closes = host_.Calls("close");
    ASSERT_GE(closes.size(), 1u);
    // The id with all bits set stands for no single client: the whole connection is gone.
    EXPECT_EQ(closes[0].id, static_cast<uint64_t>(-1));
    EXPECT_EQ(closes[0].kind, ZelCommandDirector::kDisconnectKind);
    EXPECT_EQ(closes[0].bytes, std::string(16, '\0'));  // a zeroed record, not a null pointer
    EXPECT_EQ(closes.size(), 3u);  // plus the messages and network API sides
    // Nothing reaches the host any more: the hub finds no registrant and drops the write on the
    // writer's thread, so no delivery can be on its way.
    zel_ipc_stats before{};
    zel_ipc_hub_get_stats(hubHandle_, &before);
    helper.Write(11, 5, in.SerializeAsString());
    zel_ipc_stats after{};
    zel_ipc_hub_get_stats(hubHandle_, &after);
    // The write is counted as dropped and the delivered count stays the same, so the host was not
    // called again.
    EXPECT_EQ(after.dropped_writes, before.dropped_writes + 1);
    EXPECT_EQ(after.delivered, before.delivered);
    EXPECT_EQ(host_.Calls("message").size(), 1u);
    EXPECT_FALSE(director_->Connected());
}

TEST_F(CommandDirectorTest, AircastInputsSwitchTheHelperOnWithoutNetworking) {
    // The input list belongs to the whole process and not to the fixture, so this test empties it
    // again at the end.
    auto& inputs = zel_data::GetWorkspaceStore().VideoInputs();
    std::vector<kx::data::VideoInput> list(2);
    list[0].mutable_video_input_device()->set_type(kx::data::Media_VideoDevice::TYPE_AIRCAST);
    // This device has the right type but no aircast part, and it comes first to show that it is
    // passed over.
    list[1].mutable_video_input_device()->set_type(kx::data::Media_VideoDevice::TYPE_AIRCAST);
    list[1].mutable_video_input_device()->set_unique_id("cast-1");
    list[1].mutable_video_input_device()->mutable_aircast()->set_service_name("Stage");
    Apply(Config(false, 0));
    // Networking is off and no aircast input is set yet, so there is no reason for the helper to
    // run.
    EXPECT_EQ(hub_->lastEnabled.load(), 0);
    inputs.Set(list);
    // The input change re-applies the stored configuration on the store's thread.
    ASSERT_TRUE(Eventually([&] { return hub_->lastEnabled.load() == 1; }));
    kx::data::ZelApiNetworkConfiguration stored;
    // The stored bytes change on another thread, so they are read and parsed anew on each try
    // until airplay shows as enabled.
    ASSERT_TRUE(Eventually([&] {
        const auto data = director_->ConfigurationData();
        return stored.ParseFromArray(data.data(), static_cast<int>(data.size())) &&
               stored.airplay().enable();
    }));
    // The unique id of the device becomes the airplay uuid, and its aircast service name is taken
    // over below.
    EXPECT_EQ(stored.airplay().uuid(), "cast-1");  // the first without aircast was skipped
    EXPECT_EQ(stored.airplay().service_name(), "Stage");
    // With the last aircast input gone, the reason to run the helper is gone too, and the hub is
    // switched off.
    inputs.Set(std::vector<kx::data::VideoInput>{});
    ASSERT_TRUE(Eventually([&] { return hub_->lastEnabled.load() == 0; }));
}

}  // namespace
