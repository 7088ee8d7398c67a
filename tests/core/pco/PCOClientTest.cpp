/*
 * Checks the client's REST calls, live websocket and update timer against a local server that
 * records what it receives. The fixture builds a client with a manual clock, so ticks, pings and
 * the reconnect delay happen when a test advances the time, while waits for results are bounded in
 * real time. Handler calls arrive on the client's own threads and are collected under a lock for
 * the test to wait on. Captured log lines show that failures are reported and that tokens stay out
 * of the log.
 */
#include <gtest/gtest.h>
#include "common/RapidJson.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "FakePlanningCenter.h"
#include "common/LetGoThreads.h"
#include "base/logging/Log.h"
#include "core/pco/PCOConsumer.h"
#include "core/pco/PCOTransport.h"
#include "base/runtime/Clock.h"

namespace pco {
namespace {

using testing::FakePlanningCenter;
using namespace std::chrono_literals;

constexpr int64_t kSecond = 1'000'000'000;

// The latest clock time an update timer looked at and found no call due, while the probe lives:
// once it reached a time, every call due by then has been made.
class TimerIdleProbe {
public:
    TimerIdleProbe() {
        UpdateTimer::SetIdleHookForTesting([this](int64_t seenNs) {
            std::lock_guard lock(mutex_);
            // Taking the maximum keeps a late report of an earlier time from moving the mark back:
            // after 6 s, a report of 5 s leaves 6 s.
            seen_ = std::max(seen_, seenNs);
            changed_.notify_all();
        });
    }
    // The hook holds a pointer to this probe, so it is removed before the mutex and condition
    // variable are destroyed.
    ~TimerIdleProbe() { UpdateTimer::SetIdleHookForTesting(nullptr); }
    // A copy would not be the object the hook reports to, and destroying it would remove the hook
    // while the first probe still needs it.
    TimerIdleProbe(const TimerIdleProbe&) = delete;
    TimerIdleProbe& operator=(const TimerIdleProbe&) = delete;

    // Forgets what timers reported so far, before a timer is replaced.
    void Reset() {
        std::lock_guard lock(mutex_);
        // Below every time the clock shows here, so only a report made after the reset can satisfy
        // WaitIdleAt.
        seen_ = -1;
    }
    // Lets a test prove that no call was made: once this returns true, a count that has not
    // changed is a result and not just an early look. The limit is real time, not clock time.
    bool WaitIdleAt(int64_t ns) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return seen_ >= ns; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t seen_ = -1;
};

// Log lines of the test, to check what reaches the log (and what never may).
struct LogCapture {
    LogCapture() { zel::SetLogSink(&LogCapture::Sink, this); }
    ~LogCapture() { zel::SetLogSink(nullptr, nullptr); }
    // The sink is a plain function with a context pointer, so the capture comes back through self.
    // The lock is needed because the client's threads may log while the test reads.
    static void Sink(int32_t, const char* text, void* self) {
        auto* capture = static_cast<LogCapture*>(self);
        std::lock_guard lock(capture->mutex);
        capture->lines.emplace_back(text);
    }
    std::string All() {
        std::lock_guard lock(mutex);
        std::string all;
        for (const std::string& line : lines) {
            all += line + "\n";
        }
        return all;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The handler calls the client makes, kept for the test thread.
struct HandlerCalls {
    // The three lists grow together, so one index describes one call. Only facts about the value
    // are kept, since a RapidJSON value cannot simply be copied. Data without a string blob, such
    // as [1,2], is recorded with size 0.
    void Add(std::string_view channel, const rapidjson::Value& data) {
        std::lock_guard lock(mutex);
        channels.emplace_back(channel);
        nulls.push_back(data.IsNull());
        // The member is tested first because RapidJSON's operator[] asserts when the name is
        // absent.
        sizes.push_back(data.IsObject() && data.HasMember("blob") && data["blob"].IsString()
                            ? data["blob"].GetStringLength()
                            : 0);
        changed.notify_all();
    }
    bool WaitFor(size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        // Counts all calls since the start of the test, so later waits must ask for the running
        // total.
        return changed.wait_for(lock, limit, [&] { return channels.size() >= count; });
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return channels.size();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> channels;
    std::vector<bool> nulls;
    std::vector<size_t> sizes;
};

class PCOClient : public ::testing::Test {
protected:
    PCOClient() {
        options.apiBase = fake.ApiBase();
        options.webOrigin = FakePlanningCenter::kOrigin;
        options.caFile = fake.CaFile();
        options.requestTimeout = 5s;
        options.connectWait = 5s;
        // Both delays run on the manual clock, so despite their size nothing is reopened until a
        // test moves the time forward.
        options.reconnectDelay = 10ms;
        options.reconnectDelayMax = 20ms;
        options.clock = clock;
        client = std::make_unique<PCOConsumer>(options);
        client->SetAccessToken(FakePlanningCenter::kToken);
        client->SetMessageHandler(
            [this](std::string_view channel, const rapidjson::Value& data) { calls.Add(channel, data); });
    }

    size_t PingsReceived() {
        size_t pings = 0;
        for (const std::string& text : fake.Received()) {
            // Compares the whole text, so a ping with an extra member would not be counted.
            pings += text == R"({"event":"jolt.ping"})";
        }
        return pings;
    }

    LogCapture log;
    FakePlanningCenter fake;
    std::shared_ptr<zel::ManualClock> clock = std::make_shared<zel::ManualClock>(kSecond);
    PCOConsumerOptions options;
    HandlerCalls calls;
    // Declared last and so destroyed first: its threads use the handler calls, the clock, the
    // server and the log, which all have to outlive it.
    std::unique_ptr<PCOConsumer> client;
};

TEST_F(PCOClient, RestCallsCarryTheSessionAndReadTheReplies) {
    fake.SetReply("/services/v2", 200,
                  R"({"data":{"attributes":{"legacy_id":"12","secret":"s3","time_zone":"UTC",
                      "twenty_four_hour_time":false}}})");
    fake.SetReply("/services/v2/service_types/7/plans/9/plan_times", 200,
                  R"({"data":[{"id":"t1","attributes":{"time_type":"service",
                      "starts_at":"2024-03-10T10:00:00Z","ends_at":"2024-03-10T11:00:00Z"}}]})");
    // The server looks replies up by path and query as one string, so the query must be spelled
    // exactly as the client sends it.
    fake.SetReply("/services/v2/service_types/7/plans/9/items?include=item_times", 200,
                  R"({"data":[{"id":"i1","attributes":{"length":60,"sequence":1,
                      "service_position":"during"}}],
                      "included":[{"type":"ItemTime","attributes":{},"relationships":{
                      "item":{"data":{"id":"i1"}},"plan_time":{"data":{"id":"t1"}}}}]})");
    fake.SetReply("/services/v2/service_types/7/plans/9/live", 200,
                  R"({"data":{"attributes":{"live_channel":"live_9"}}})");
    fake.SetReply("/services/v2/me/jolt_authorize", 200,
                  R"({"data":{"id":"ws-token","attributes":{"wss_url":"wss://x/"}}})");
    fake.SetReply("/services/v2/me/jolt_subscribe", 200,
                  R"({"data":{"id":"sub-token","attributes":{"wss_url":"wss://x/"}}})");
    CookieList cookies;
    // A raw semicolon would end the cookie's value, so the header is expected to carry a%20b%3Bc
    // for this one.
    cookies.cookies.push_back({"session", "a b;c", "web.test"});
    cookies.cookies.push_back({"plain", "v", "web.test"});
    client->SetRequestHeaders(cookies);

    Organization org;
    ASSERT_TRUE(client->GetOrganization(org));
    EXPECT_EQ(org.legacy_id, "12");
    std::vector<PlanTime> times;
    ASSERT_TRUE(client->GetPlanTimes(times, "7", "9"));
    ASSERT_EQ(times.size(), 1u);
    std::vector<PlanItem> items;
    ASSERT_TRUE(client->GetItems(items, "7", "9"));
    ASSERT_EQ(items.size(), 1u);
    // The included ItemTime names item i1 and plan time t1 in its relationships, and that link is
    // what gives the item its one entry.
    EXPECT_EQ(items[0].item_times.size(), 1u);
    std::string channel;
    ASSERT_TRUE(client->GetLive(channel, "7", "9"));
    EXPECT_EQ(channel, "live_9");
    JoltToken authorization;
    ASSERT_TRUE(client->JoltAuthorize(authorization));
    EXPECT_EQ(authorization.id, "ws-token");
    JoltToken subscription;
    ASSERT_TRUE(client->JoltSubscribe(subscription, {"a", "b"}));
    EXPECT_EQ(subscription.id, "sub-token");
    // An empty channel list still sends a request, with channels as an empty string. It is checked
    // below as requests[6].
    ASSERT_TRUE(client->JoltSubscribe(subscription, {}));

    const auto requests = fake.Requests();
    // Organization, plan times, items, live and authorize make five, and the two subscribe calls
    // make seven. The indexes below follow that order.
    ASSERT_EQ(requests.size(), 7u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.authorization, "Bearer secret-token");
        EXPECT_EQ(request.origin, FakePlanningCenter::kOrigin);
        EXPECT_EQ(request.accept, "application/json");
        EXPECT_EQ(request.cookie, "session=a%20b%3Bc; plain=v");
    }
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[4].method, "POST");
    EXPECT_EQ(requests[4].body, R"({"data":{"attributes":{}}})");
    EXPECT_EQ(requests[4].body.size(), 26u);
    EXPECT_EQ(requests[5].body, R"({"data":{"attributes":{"channels":"a,b","cid":""}}})");
    EXPECT_EQ(requests[6].body, R"({"data":{"attributes":{"channels":"","cid":""}}})");
    EXPECT_EQ(log.All().find("secret-token"), std::string::npos);
}

TEST_F(PCOClient, IdsStayOneSegmentOfThePath) {
    std::vector<PlanTime> times;
    // No reply is set, so the server answers 404 and the call fails, yet the request is recorded.
    // Slash, question mark, equals sign and space must arrive percent-encoded; otherwise the id
    // could add path segments or start a query.
    EXPECT_FALSE(client->GetPlanTimes(times, "1/../x?y=1", "2 3"));
    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target,
              "/services/v2/service_types/1%2F..%2Fx%3Fy%3D1/plans/2%203/plan_times");
}

struct FailureCase {
    const char* name;
    int status;
    const char* body;
    // Whether this failure has to add a line to the log. Of the cases below only the error status
    // does.
    bool logged;
};

TEST_F(PCOClient, FailedRepliesGiveFalse) {
    // Each row passes the checks of the rows before it and fails a later one. The array root wraps
    // an otherwise well-formed object, so the type of the root itself has to be checked. The last
    // row has data as a single object where plan times come as an array.
    const FailureCase cases[] = {
        {"error status", 500, R"({"data":[]})", true},
        {"no content", 204, "", false},
        {"not json", 200, "<html>", false},
        {"array root", 200, R"([{"data":[]}])", false},
        {"no data", 200, R"({"included":[]})", false},
        {"extractor refuses", 200, R"({"data":{"id":"t1"}})", false},
    };
    for (const FailureCase& c : cases) {
        fake.SetReply("/services/v2/service_types/1/plans/2/plan_times", c.status, c.body);
        // Compared with the count after the call, so lines logged by earlier cases do not matter.
        const size_t before = log.lines.size();
        std::vector<PlanTime> times;
        EXPECT_FALSE(client->GetPlanTimes(times, "1", "2")) << c.name;
        EXPECT_EQ(log.lines.size() > before, c.logged) << c.name;
    }
    // A rejected token: the reason phrase is logged, the token never.
    client->SetAccessToken("wrong-token");
    Organization org;
    // The server checks the token before the target, so this gives 401 although no reply was set
    // for the organization.
    EXPECT_FALSE(client->GetOrganization(org));
    EXPECT_NE(log.All().find("Unauthorized"), std::string::npos);
    EXPECT_EQ(log.All().find("wrong-token"), std::string::npos);
    // A token that would add a header of its own is never sent.
    client->SetAccessToken("t\r\nX-Evil: 1");
    // The line break would end the Authorization header and begin another. An unchanged request
    // count shows that the client gave up before sending anything.
    const size_t sent = fake.Requests().size();
    EXPECT_FALSE(client->GetOrganization(org));
    EXPECT_EQ(fake.Requests().size(), sent);
}

TEST_F(PCOClient, NoApiHostMeansNoRequest) {
    PCOConsumerOptions none = options;
    none.apiBase.clear();
    PCOConsumer unconfigured(none);
    Organization org;
    EXPECT_FALSE(unconfigured.GetOrganization(org));
    EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(PCOClient, LiveConnectionSubscribesPingsAndDeliversWholeMessages) {
    client->SetWebsocketURI(fake.WebsocketUrl(), FakePlanningCenter::kSocketToken);
    // Checked without a wait in between, so SetWebsocketURI must return only after the connection
    // is up and the hello has been handled.
    ASSERT_TRUE(client->IsConnected());
    EXPECT_EQ(client->ConnectionId(), "c1");
    EXPECT_EQ(client->PingIntervalSeconds(), 10);  // 25 s activity timeout
    const auto upgrades = fake.UpgradeTargets();
    ASSERT_EQ(upgrades.size(), 1u);
    // The token's space and slash arrive as %20 and %2F. The plain space at the end separates the
    // target from the Origin in the server's record.
    EXPECT_EQ(upgrades[0], std::string("/live?token=socket%20token%2F1 ") + FakePlanningCenter::kOrigin);

    // The quote in the token is escaped twice: once inside the data text, giving \", and again
    // when that text becomes a string, giving \\\". One message is sent per channel, in the order
    // given.
    client->SendSubscribe("sub\"1", {"plan_updates_1_s", "live_9"});
    ASSERT_TRUE(fake.WaitForReceived(2));
    const auto received = fake.Received();
    EXPECT_EQ(received[0],
              R"({"event":"jolt.subscribe","channel":"plan_updates_1_s","data":"{\"token\":\"sub\\\"1\"}"})");
    EXPECT_EQ(received[1],
              R"({"event":"jolt.subscribe","channel":"live_9","data":"{\"token\":\"sub\\\"1\"}"})");

    // Larger than one 64 KiB read: it must still arrive as one message.
    const std::string blob(100 * 1024, 'x');
    ASSERT_TRUE(fake.Push(testing::ChannelMessage("live_9", R"({"blob":")" + blob + R"("})")));
    // This message and the next two must cause no handler call: a pong even though it names a
    // channel, an array at the top level, and an event without a channel.
    ASSERT_TRUE(fake.Push(R"({"event":"jolt.pong","channel":"live_9","data":"{}"})"));
    ASSERT_TRUE(fake.Push(R"([{"event":"x"}])"));
    ASSERT_TRUE(fake.Push(R"({"event":"plan.updated","data":"{}"})"));  // no channel
    ASSERT_TRUE(fake.Push(testing::ChannelMessage("live_9", "[1,2]")));
    // Messages arrive in order, so when the second call comes from the last push, the three
    // ignored ones have already been passed over.
    ASSERT_TRUE(calls.WaitFor(2));
    EXPECT_EQ(calls.channels, (std::vector<std::string>{"live_9", "live_9"}));
    EXPECT_EQ(calls.sizes[0], blob.size());

    EXPECT_EQ(PingsReceived(), 0u);
    // One nanosecond past the 10 s interval. The third message received is the ping, after the two
    // subscriptions.
    clock->AdvanceNs(10 * kSecond + 1);
    ASSERT_TRUE(fake.WaitForReceived(3));
    EXPECT_EQ(PingsReceived(), 1u);
}

TEST_F(PCOClient, ShortActivityTimeoutDoesNotFloodPings) {
    // Set before connecting, because the server copies the hello when the upgrade arrives.
    fake.SetConnectedMessage(testing::ConnectedMessage(2, "c2"));
    client->SetWebsocketURI(fake.WebsocketUrl(), "t");
    EXPECT_EQ(client->PingIntervalSeconds(), 0);
    // With an interval of 0 a ping is still expected after a second. The clock then stands still,
    // so a loop that did not wait between pings would send more during the sleep below.
    clock->AdvanceNs(kSecond + 1);
    ASSERT_TRUE(fake.WaitForReceived(1));
    std::this_thread::sleep_for(20ms);  // let a runaway loop show itself
    EXPECT_EQ(PingsReceived(), 1u);
}

TEST_F(PCOClient, DroppedConnectionIsOpenedAgainAndSubscribesAgain) {
    client->SetWebsocketURI(fake.WebsocketUrl(), "t");
    client->SendSubscribe("sub", {"live_9"});
    ASSERT_TRUE(fake.WaitForReceived(1));
    // Changed before the drop, so the next connection is certain to get c3 and can be told apart
    // from the first.
    fake.SetConnectedMessage(testing::ConnectedMessage(25, "c3"));
    fake.Drop();
    // The reconnect delay runs on the injected clock.
    for (int i = 0; i < 500 && fake.UpgradeTargets().size() < 2; ++i) {
        // Each 50 ms step exceeds the largest reconnect delay of 20 ms. Steps are repeated because
        // one may fall before the client has noticed the drop and begun to wait.
        clock->AdvanceNs(50'000'000);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(fake.WaitForUpgrades(2));
    ASSERT_TRUE(fake.WaitForReceived(2));
    // The second message equals the first, so the client kept the token and channel and subscribed
    // again without being asked.
    EXPECT_EQ(fake.Received()[1], fake.Received()[0]);
    // Updates sent while the connection was down are fetched by the handler.
    ASSERT_TRUE(calls.WaitFor(1));
    // An empty channel with null data is also what a timer tick delivers, so a handler treats both
    // as a reason to fetch.
    EXPECT_EQ(calls.channels[0], "");
    EXPECT_TRUE(calls.nulls[0]);
    for (int i = 0; i < 500 && client->ConnectionId() != "c3"; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(client->ConnectionId(), "c3");
}

TEST_F(PCOClient, RefusedUpgradeLeavesNoConnectionAndKeepsTheTimer) {
    client->SetUpdateTimer(5);
    fake.RefuseUpgrades(403);
    client->SetWebsocketURI(fake.WebsocketUrl(), "hidden-socket-token");
    EXPECT_FALSE(client->IsConnected());
    EXPECT_NE(log.All().find("[PCO] Error initializing websocket connection: \"Forbidden\""),
              std::string::npos);
    // The socket token travels in the query of the URL, so logging the failed address would reveal
    // it.
    EXPECT_EQ(log.All().find("hidden-socket-token"), std::string::npos);
    // Exactly one period: the tick shows that a failed connection attempt left the earlier timer
    // running.
    clock->AdvanceNs(5 * kSecond);
    EXPECT_TRUE(calls.WaitFor(1));
    // Without a connection nothing is sent.
    client->SendSubscribe("sub", {"a"});
    EXPECT_TRUE(fake.Received().empty());
}

TEST_F(PCOClient, UpdateTimerTicksOnTheClock) {
    TimerIdleProbe idle;
    client->SetUpdateTimer(5);
    // One nanosecond short of the period. The probe confirms that the timer looked at this very
    // time and found nothing due, and the single nanosecond added next makes the call due.
    clock->AdvanceNs(5 * kSecond - 1);
    ASSERT_TRUE(idle.WaitIdleAt(clock->NowNs()));
    EXPECT_EQ(calls.Count(), 0u);
    clock->AdvanceNs(1);
    ASSERT_TRUE(calls.WaitFor(1));
    EXPECT_EQ(calls.channels[0], "");
    EXPECT_TRUE(calls.nulls[0]);
    clock->AdvanceNs(5 * kSecond);
    ASSERT_TRUE(calls.WaitFor(2));
    // A period of zero still waits a second between calls.
    idle.Reset();
    client->SetUpdateTimer(0);
    const size_t before = calls.Count();
    ASSERT_TRUE(idle.WaitIdleAt(clock->NowNs()));
    EXPECT_EQ(calls.Count(), before);
    clock->AdvanceNs(kSecond);
    ASSERT_TRUE(calls.WaitFor(before + 1));
    // Waits until the timer has looked at the same time again after its call, so the count below
    // rules out a second call for one second of clock time.
    ASSERT_TRUE(idle.WaitIdleAt(clock->NowNs()));
    EXPECT_EQ(calls.Count(), before + 1);
}

TEST_F(PCOClient, HandlerMayReplaceTheLoopItRunsOn) {
    std::atomic<int> ticks{0};
    client->SetMessageHandler([&](std::string_view, const rapidjson::Value&) {
        // Only the first call replaces the timer. The rest of the handler must still run on the
        // replaced loop, which could not happen if that loop's thread waited for itself to end.
        if (ticks++ == 0) {
            client->SetUpdateTimer(1);  // ends the very loop this call runs on
        }
        calls.Add("", rapidjson::Value());
    });
    client->SetUpdateTimer(5);
    clock->AdvanceNs(5 * kSecond);
    ASSERT_TRUE(calls.WaitFor(1));
    clock->AdvanceNs(kSecond);
    ASSERT_TRUE(calls.WaitFor(2));
}

TEST_F(PCOClient, DestructionEndsTheLoopsWithoutLaterCalls) {
    std::atomic<bool> destroyed{false};
    std::atomic<bool> lateCall{false};
    client->SetMessageHandler([&](std::string_view, const rapidjson::Value&) {
        if (destroyed) {
            lateCall = true;
        }
    });
    client->SetUpdateTimer(1);
    std::atomic<int> timersEnded{0};
    // The hook refers to a local counter, so it is set just before the client is destroyed and
    // removed straight after.
    pco::UpdateTimer::SetEndHookForTesting([&] { ++timersEnded; });
    client.reset();
    pco::UpdateTimer::SetEndHookForTesting(nullptr);
    // Set only once the destructor has returned, so a call made while it was still running does
    // not count as late.
    destroyed = true;
    // The timer's thread has returned with the client: nothing is left to call the handler when
    // the clock moves on.
    EXPECT_EQ(timersEnded.load(), 1);
    // Ten periods of the 1 s timer, enough for a surviving loop to show itself.
    clock->AdvanceNs(10 * kSecond);
    EXPECT_FALSE(lateCall);

    // And while live: the receive thread ends with the client.
    auto live = std::make_unique<PCOConsumer>(options);
    live->SetWebsocketURI(fake.WebsocketUrl(), "t");
    ASSERT_TRUE(live->IsConnected());
    live.reset();
}

// The loop replaced from inside its own tick is let go; the teardown that follows joins it, and
// the new loop goes on ticking.
TEST_F(PCOClient, ALoopReplacedFromItsOwnTickIsJoinedByTheTeardown) {
    std::atomic<int> ticks{0};
    client->SetMessageHandler([&](std::string_view, const rapidjson::Value&) {
        if (ticks++ == 0) {
            client->SetUpdateTimer(1);
        }
        calls.Add("", rapidjson::Value());
    });
    client->SetUpdateTimer(5);
    clock->AdvanceNs(5 * kSecond);
    ASSERT_TRUE(calls.WaitFor(1));
    // The call is recorded after the replacement within the same handler, so by now the old loop
    // has been let go and there is a thread to join.
    EXPECT_EQ(common::JoinLetGoThreads(), 0u);
    // The new loop has a period of 1 s, so this step must produce a tick even after the teardown
    // above.
    clock->AdvanceNs(kSecond);
    ASSERT_TRUE(calls.WaitFor(2));
}

// The live connection ended from inside its own message handler is let go; the teardown that
// follows joins its thread.
TEST_F(PCOClient, ALiveConnectionEndedFromItsHandlerIsJoinedByTheTeardown) {
    std::atomic<bool> replaced{false};
    client->SetMessageHandler([&](std::string_view channel, const rapidjson::Value& data) {
        if (!replaced.exchange(true)) {
            // Starting a timer ends the live connection. The clock is not advanced in this test,
            // so the 60 s timer cannot tick, and the call waited for below comes from the pushed
            // message.
            client->SetUpdateTimer(60);  // ends the live connection this call runs on
        }
        calls.Add(channel, data);
    });
    client->SetWebsocketURI(fake.WebsocketUrl(), FakePlanningCenter::kSocketToken);
    ASSERT_TRUE(client->IsConnected());
    client->SendSubscribe("t", {"live_9"});
    ASSERT_TRUE(fake.Push(testing::ChannelMessage("live_9", "[1]")));
    ASSERT_TRUE(calls.WaitFor(1));
    EXPECT_EQ(common::JoinLetGoThreads(), 0u);
    // The server did not close the connection, so its end comes from the switch to the timer
    // inside the handler.
    EXPECT_FALSE(client->IsConnected());
}

}  // namespace
}  // namespace pco
