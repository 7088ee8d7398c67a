/*
 * Drives the tcp_ C interface against real loopback sockets, mostly with a TcpStub playing the
 * server. Each test passes a Sink as the user pointer, and OnReceive records in it what the
 * endpoint delivers, with a zero-length call standing for the end of the stream. Callbacks arrive
 * on another thread, so tests poll the Sink under its mutex or wait on a HookCounter. A Sink lives
 * on the test's stack and must outlast the callbacks of its endpoint.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "IpcTestSupport.h"
#include "TcpStub.h"
#include "platform/ipc/IpcRuntime.h"
#include "platform/ipc/ZelIpc.h"

using zel::ipc::test::Eventually;
using zel::ipc::test::TcpStub;

namespace {

// The mutex is held for the whole of a callback, including beforeClose and the close. Set endpoint
// and closeOnFirst only when the callback itself should close the endpoint.
struct Sink {
    std::mutex mutex;
    std::string bytes;
    int ends = 0;
    int callsAfterEnd = 0;
    zel_tcp_endpoint* endpoint = nullptr;
    bool closeOnFirst = false;
    std::function<void()> beforeClose;  // runs inside the first callback, before it closes
    int calls = 0;
};

uint64_t OnReceive(void* user, const char* data, uint64_t length, int) {
    auto* s = static_cast<Sink*>(user);
    std::lock_guard lock(s->mutex);
    ++s->calls;
    // Tested before ends is raised, so the first end is not counted against itself: data, end, end
    // gives ends 2 and callsAfterEnd 1.
    if (s->ends > 0) {
        ++s->callsAfterEnd;
    }
    if (length == 0) {
        ++s->ends;
    } else {
        s->bytes.append(data, length);
    }
    if (s->closeOnFirst && s->endpoint != nullptr) {
        if (s->beforeClose) {
            s->beforeClose();
        }
        tcp_close_endpoint(s->endpoint);  // from inside its own callback
        // Cleared so that a later callback could not close the same endpoint twice.
        s->endpoint = nullptr;
    }
    return length;
}

// Counts hook calls from any thread; waits are bounded.
class HookCounter {
public:
    void Add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // Counts calls made before the wait began as well, so a hook that fires early is not missed.
    // Returns false after ten seconds.
    bool WaitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Holds one startup for the length of each test; a test that calls tcp_shutdown itself must
// restore the balance before TearDown.
class TcpEndpointTest : public ::testing::Test {
protected:
    void SetUp() override { tcp_startup(); }
    void TearDown() override { tcp_shutdown(); }
};

TEST_F(TcpEndpointTest, SplitDelayedReplyArrivesWholeThenOneEnd) {
    TcpStub stub;
    // The pieces break inside the status code and inside a header name, so the test fails if bytes
    // are lost or reordered between deliveries.
    stub.Serve({{"HTTP/1.1 2", 0}, {"00 OK\r\nContent-", 3}, {"Length: 0\r\n\r\n", 3}});
    Sink sink;
    auto* ep = tcp_connect_endpoint("127.0.0.1", stub.Port(), &OnReceive, &sink);
    ASSERT_NE(ep, nullptr);
    tcp_write_data(ep, "GET / HTTP/1.1\r\n\r\n", 18, 0);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(sink.mutex);
        return sink.ends == 1;
    }));
    stub.Join();
    EXPECT_EQ(sink.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(stub.LastRequest(), "GET / HTTP/1.1\r\n\r\n");
    tcp_close_endpoint(ep);
    EXPECT_EQ(sink.callsAfterEnd, 0);
}

TEST_F(TcpEndpointTest, RefusedOrBadAddressGivesNoEndpoint) {
    struct Case {
        const char* host;
        int port;
    };
    // A port that was free a moment ago: bound, never listened on, closed.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero, so the system picks a free one and getsockname reads it
    // back.
    bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    close(probe);
    // 70000 does not fit in 16 bits; cut down silently it would become port 4464 instead of being
    // refused.
    for (const Case& c : {Case{"127.0.0.1", port}, Case{"127.0.0.1", 0}, Case{"127.0.0.1", 70000},
                          Case{nullptr, 80}, Case{"not an address", 80}}) {
        Sink sink;
        EXPECT_EQ(tcp_connect_endpoint(c.host, c.port, &OnReceive, &sink), nullptr)
            << (c.host ? c.host : "null") << ":" << c.port;
    }
}

TEST_F(TcpEndpointTest, ConnectGivesUpOnAListenerThatNeverAnswers) {
    // A listener whose accept queue is full drops further handshakes: without a time limit the
    // connect would wait for the system's retries, minutes long.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    // Non-blocking, so these connects return at once even when their handshakes cannot finish.
    for (int i = 0; i < 4; ++i) {  // never accepted
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    Sink sink;
    zel_tcp_endpoint* endpoint =
        tcp_connect_endpoint("127.0.0.1", ntohs(addr.sin_port), &OnReceive, &sink);
    EXPECT_EQ(endpoint, nullptr);
    // Null when the expectation holds; otherwise this closes the unexpected endpoint before its
    // sink goes out of scope.
    tcp_close_endpoint(endpoint);
    for (int fd : fillers) {
        close(fd);
    }
    close(listener);
}

TEST_F(TcpEndpointTest, CloseInsideItsOwnCallbackEndsDelivery) {
    TcpStub stub;
    stub.Serve({{"one", 0}, {"two", 5}, {"three", 5}});
    Sink sink;
    sink.closeOnFirst = true;
    // The first callback closes only once the next delivery (more data or the end of the
    // stream) is queued behind it; that delivery must then be skipped, not run.
    HookCounter posts;
    HookCounter skipped;
    // Installed before connecting, so the post for the first delivery is counted too.
    zel::ipc::SetStrandPostHookForTesting([&] { posts.Add(); });
    zel::ipc::SetSkippedCallbackHookForTesting([&] { skipped.Add(); });
    // The first post is the delivery now running, the second the one queued behind it.
    sink.beforeClose = [&] { EXPECT_TRUE(posts.WaitFor(2)); };
    {
        // OnReceive takes this mutex first, so a fast reply cannot find endpoint still null and
        // miss its chance to close.
        std::lock_guard lock(sink.mutex);
        sink.endpoint = tcp_connect_endpoint("127.0.0.1", stub.Port(), &OnReceive, &sink);
        ASSERT_NE(sink.endpoint, nullptr);
        tcp_write_data(sink.endpoint, "\r\n\r\n", 4, 0);
    }
    EXPECT_TRUE(skipped.WaitFor(1));
    // The hooks refer to counters on this stack frame and must be removed before it ends.
    zel::ipc::SetStrandPostHookForTesting(nullptr);
    zel::ipc::SetSkippedCallbackHookForTesting(nullptr);
    stub.Join();
    std::lock_guard lock(sink.mutex);
    EXPECT_EQ(sink.calls, 1);
}

TEST_F(TcpEndpointTest, IdleTimeoutEndsOnceAndShutdownEndsTheRest) {
    TcpStub stub;
    // The stub sends nothing and keeps both connections open, so an end can come only from the
    // timeout on a or from the shutdown.
    stub.Serve({}, /*keepOpen=*/true, /*connections=*/2);
    Sink idle, open;
    auto* a = tcp_connect_endpoint("127.0.0.1", stub.Port(), &OnReceive, &idle);
    auto* b = tcp_connect_endpoint("127.0.0.1", stub.Port(), &OnReceive, &open);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    tcp_write_data(a, "\r\n\r\n", 4, 0);
    tcp_write_data(b, "\r\n\r\n", 4, 0);
    tcp_set_endpoint_timeout(a, 30);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(idle.mutex);
        return idle.ends == 1;
    }));
    // With the startup from SetUp the users go from 1 to 2 and back to 1; the shutdown further
    // down takes them to 0, and that one ends b.
    tcp_startup();
    tcp_shutdown();  // the inner pair: a user remains, endpoints stay open
    {
        std::lock_guard lock(open.mutex);
        EXPECT_EQ(open.ends, 0);
    }
    tcp_shutdown();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(open.mutex);
        return open.ends == 1;
    }));
    tcp_close_endpoint(a);
    tcp_close_endpoint(b);
    tcp_startup();  // balance TearDown
    // Still one: the shutdown gave no second end to the endpoint that had already timed out.
    EXPECT_EQ(idle.ends, 1);
}

}  // namespace
