// The engine's hub starting the real network helper, end to end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "NetworkTestSupport.h"
#include "TcpStub.h"
#include "core/network/ZelCommandDirector.h"
#include "core/network/ZelIPCHub.h"
#include "platform/ipc/ZelIpc.h"
#include "zelApi.pb.h"

using zel::ipc::test::Eventually;
using zel::test::FakeNetworkHost;

namespace {

// Picks the server states out of everything the host was told, in the order of arrival, so the
// last one is the newest. Messages of other kinds, or that do not parse, are passed over.
std::vector<kx::data::ZelLink_HandlerIn_ServerState> ServerStates(FakeNetworkHost& host) {
    std::vector<kx::data::ZelLink_HandlerIn_ServerState> states;
    for (const auto& call : host.Calls("message")) {
        kx::data::ZelApiIn in;
        if (call.kind == 3 && in.ParseFromString(call.bytes) &&
            in.handler_in().has_server_state()) {
            states.push_back(in.handler_in().server_state());
        }
    }
    return states;
}

// Sends one request to the loopback address and returns the whole answer. The result is empty when
// nobody listens on the port, which is how a caller can tell that the listener has gone.
std::string HttpAnswer(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // "Connection: close" makes the server end the connection after its answer; without it the
        // read loop below could wait for more data.
        static const char kRequest[] =
            "GET /v1/timers HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // The terminating zero of the string is not sent. MSG_NOSIGNAL prevents a closed peer from
        // ending the test process with SIGPIPE.
        [[maybe_unused]] auto sent = send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
        char buffer[256];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            answer.append(buffer, n);
        }
    }
    close(fd);
    return answer;
}

class IpcHubHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variables are set before the hub starts, and a spawned helper inherits them. The
        // bind address keeps its listener on the local machine.
        setenv("ZEL_NETWORK_HELPER", ZELNET_PATH, 1);
        setenv("ZELNET_BIND", "127.0.0.1", 1);
        hub_ = std::make_unique<zel::ZelIPCHub>();
        hub_->SetWebSocketCallbacks(&host_, &FakeNetworkHost::Open, &FakeNetworkHost::Close,
                                    &FakeNetworkHost::Message);
        ASSERT_EQ(hub_->StartIPCHub(), 0);
        // StartIPCHub returns before the hub is ready, so the tests wait for state 0.
        ASSERT_TRUE(Eventually([&] { return hub_->HubState() == 0; }));
    }
    void TearDown() override {
        // The hub is destroyed before the variables are removed, so no helper is started with half
        // of them.
        hub_.reset();
        unsetenv("ZEL_NETWORK_HELPER");
        unsetenv("ZELNET_BIND");
    }
    void Configure(bool network) {
        kx::data::ZelApiNetworkConfiguration c;
        c.set_enable_network(network);
        c.set_port(0);  // any free port
        const std::string bytes = c.SerializeAsString();
        hub_->SetConfigurationData(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<int32_t>(bytes.size()));
    }

    FakeNetworkHost host_;
    std::unique_ptr<zel::ZelIPCHub> hub_;
};

// Follows one helper through its whole life: started by the configuration, killed, started again
// by the hub and finally stopped by a configuration with networking off.
TEST_F(IpcHubHelperTest, HelperReportsItsListenerRestartsAfterACrashAndStopsWithTheHub) {
    Configure(true);
    ASSERT_TRUE(Eventually([&] {
        auto s = ServerStates(host_);
        return !s.empty() && s.back().success();
    }));
    const auto first = ServerStates(host_).back();
    // Port 0 was asked for, so the real port is known just from this report.
    EXPECT_NE(first.port(), 0u);
    EXPECT_EQ(first.local_ip(), "127.0.0.1");
    EXPECT_EQ(first.public_ip(), "");
    // The API answers, and stays closed while remote control is off in the configuration.
    EXPECT_NE(HttpAnswer(static_cast<uint16_t>(first.port())).find("403 Forbidden"),
              std::string::npos);

    // A crash: the engine hears the helper go, restarts it and gets a fresh state.
    const size_t before = ServerStates(host_).size();
    ASSERT_TRUE(hub_->NetworkHelperRunning());
    const int pid = hub_->NetworkHelperPid();
    // kill would treat 0 or -1 as a whole group of processes, so the test stops here without a
    // real process id.
    ASSERT_GT(pid, 0);
    // SIGKILL cannot be caught, so the helper has no chance to announce its end; the engine has to
    // notice it by itself.
    kill(pid, SIGKILL);
    // The loss shows as one close call with the id -1, the disconnect kind and a zeroed record of
    // 16 bytes. It is searched for because other sides report their close too.
    ASSERT_TRUE(Eventually([&] {
        for (const auto& c : host_.Calls("close")) {
            if (c.id == static_cast<uint64_t>(-1) &&
                c.kind == zel::ZelCommandDirector::kDisconnectKind &&
                c.bytes == std::string(16, '\0')) {
                return true;
            }
        }
        return false;
    }));
    ASSERT_TRUE(Eventually([&] {
        auto s = ServerStates(host_);
        return s.size() > before && s.back().success();
    }));

    // Networking off: the helper is stopped (SIGTERM) and its listener goes.
    const uint16_t port = static_cast<uint16_t>(ServerStates(host_).back().port());
    Configure(false);
    ASSERT_TRUE(Eventually([&] { return !hub_->NetworkHelperRunning(); }));
    ASSERT_TRUE(Eventually([&] { return HttpAnswer(port).empty(); }));
    hub_->StopIPCHub();
}

TEST_F(IpcHubHelperTest, MissingHelperIsReportedAndTriedAgainOnTheNextConfiguration) {
    setenv("ZEL_NETWORK_HELPER", "/nonexistent/zelnet", 1);
    Configure(true);
    EXPECT_FALSE(hub_->NetworkHelperRunning());
    // The second configuration has the same content as the first, so it is the call itself and not
    // a change that makes the hub try again.
    setenv("ZEL_NETWORK_HELPER", ZELNET_PATH, 1);
    Configure(true);
    ASSERT_TRUE(Eventually([&] { return !ServerStates(host_).empty(); }));
}

// Counts the calls with length 0, which mark the end of a connection; user points to the counter.
uint64_t CountEnd(void* user, const char*, uint64_t length, int) {
    if (length == 0) {
        ++*static_cast<std::atomic<int>*>(user);
    }
    return length;
}

TEST(IpcHubStart, AFailedStartIsReturnedAndItsTcpUseIsUndoneOnce) {
    // The process's one hub is taken, so the controller's start fails.
    zel_ipc_hub* other = zel_ipc_hub_start(nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    // The test holds its own use of the TCP layer, next to the one the hub takes in its failed
    // start.
    tcp_startup();
    zel::ipc::test::TcpStub stub;
    stub.Serve({}, /*keepOpen=*/true);
    std::atomic<int> ends{0};
    zel_tcp_endpoint* endpoint = tcp_connect_endpoint("127.0.0.1", stub.Port(), &CountEnd, &ends);
    ASSERT_NE(endpoint, nullptr);
    tcp_write_data(endpoint, "\r\n\r\n", 4, 0);
    {
        zel::ZelIPCHub hub;
        EXPECT_NE(hub.StartIPCHub(), 0);
        hub.StopIPCHub();
    }  // the destructor stops once more: nothing is undone twice
    // The endpoint is still open, so the failed start and both stops gave back the hub's use at
    // most once and left the test's own alone.
    EXPECT_EQ(ends.load(), 0);
    tcp_shutdown();  // the last user: open endpoints hear their end
    EXPECT_TRUE(Eventually([&] { return ends.load() == 1; }));
    tcp_close_endpoint(endpoint);
    // The process can have one hub at a time, so later tests need this one gone.
    zel_ipc_hub_stop(other);
}

// In socket mode the hub waits for a helper that somebody else starts. The test plays that part,
// then checks that the helper leaves when the hub does and that the socket file is removed.
TEST(IpcHubSocketMode, AHandStartedHelperIsServedOnceNetworkingIsOn) {
    setenv("ZEL_IPC_MODE", "socket", 1);
    FakeNetworkHost host;
    auto hub = std::make_unique<zel::ZelIPCHub>();
    hub->SetWebSocketCallbacks(&host, &FakeNetworkHost::Open, &FakeNetworkHost::Close,
                               &FakeNetworkHost::Message);
    ASSERT_EQ(hub->StartIPCHub(), 0);
    // The mode is removed before the environment is copied below, so the helper's copy holds it
    // once and later tests start in the usual mode.
    unsetenv("ZEL_IPC_MODE");
    ASSERT_TRUE(Eventually([&] { return hub->HubState() == 0; }));
    const std::string socketPath = hub->HelperSocketPath();
    ASSERT_FALSE(socketPath.empty());

    kx::data::ZelApiNetworkConfiguration c;
    c.set_enable_network(true);
    c.set_port(0);
    const std::string bytes = c.SerializeAsString();
    hub->SetConfigurationData(reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<int32_t>(bytes.size()));
    EXPECT_FALSE(hub->NetworkHelperRunning());  // nothing is spawned in this mode

    // The helper, started by hand: it finds the token beside the socket.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.push_back("ZEL_IPC_MODE=socket");
    env.push_back("ZEL_IPC_SOCKET=" + socketPath);
    env.push_back("ZELNET_BIND=127.0.0.1");
    // The pointers are taken after env is complete, because adding another string could move the
    // earlier ones and leave the pointers dangling.
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    // posix_spawn finds the end of the environment, like that of argv, by a null pointer.
    envp.push_back(nullptr);
    char program[] = ZELNET_PATH;
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, ZELNET_PATH, nullptr, nullptr, argv, envp.data()), 0);

    // EXPECT and not ASSERT from here on: the test must reach the code below that waits for the
    // child process.
    EXPECT_TRUE(Eventually([&] { return !ServerStates(host).empty(); }));
    const auto states = ServerStates(host);
    EXPECT_TRUE(!states.empty() && states.back().success());
    hub.reset();  // the hub goes: the helper hears it and exits
    int status = 0;
    // WNOHANG returns at once while the helper is still running, so the wait can be given up after
    // a while instead of hanging.
    const bool exited = Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!exited) {
        // A helper that did not leave is killed and then waited for, so no process outlives the
        // test.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(exited);
    // The helper has to end by itself with code 0; being killed by a signal would fail here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(access(socketPath.c_str(), F_OK), -1);
}

}  // namespace
