// The helper's listener when the process runs out of descriptors. The listener runs in a forked
// child whose descriptor limit is filled up, so the test process itself keeps its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tools/zelnet/Listener.h"

namespace {

int ListenerDial(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string ReadAll(int fd) {
    std::string out;
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Exit codes of the child.
enum ChildResult { kOk = 0, kNoListener = 10, kNotFull = 11, kSpun = 12, kNotRefused = 13 };

[[noreturn]] void RunFullListener(int toParent, int fromParent, int clients) {
    // A limit just above what is open now, then every free descriptor taken.
    size_t open = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++open;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, open + 64);
    setrlimit(RLIMIT_NOFILE, &limit);
    zelnet::Listener listener([](int fd) { close(fd); });
    std::string error;
    if (!listener.Open("127.0.0.1", 0, error)) {
        _exit(kNoListener);
    }
    while (dup(0) >= 0) {
    }
    if (errno != EMFILE) {
        _exit(kNotFull);
    }
    const uint16_t port = listener.BoundPort();
    [[maybe_unused]] auto w = write(toParent, &port, sizeof port);
    char done = 0;
    [[maybe_unused]] auto r = read(fromParent, &done, 1);
    // Each client cost one failed accept; a spinning loop fails thousands of times.
    const bool spun = listener.AcceptErrors() > static_cast<uint64_t>(clients) + 2;
    const bool refused = listener.Refused() == static_cast<uint64_t>(clients);
    listener.Close();
    _exit(spun ? kSpun : refused ? kOk : kNotRefused);
}

TEST(ListenerTest, OutOfDescriptorsClientsAreTurnedAwayAndTheLoopDoesNotSpin) {
    constexpr int kClients = 3;
    int up[2];
    int down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(up[0]);
        close(down[1]);
        RunFullListener(up[1], down[0], kClients);
    }
    close(up[1]);
    close(down[0]);
    uint16_t port = 0;
    ASSERT_EQ(read(up[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    for (int i = 0; i < kClients; ++i) {
        const int fd = ListenerDial(port);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ReadAll(fd).rfind("HTTP/1.1 503", 0), 0u) << "client " << i;
        close(fd);
    }
    [[maybe_unused]] auto w = write(down[1], "x", 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kOk);
    close(up[0]);
    close(down[1]);
}

}  // namespace
