// zelhost as a newcomer runs it: with --api-port it turns the engine's network API on (feature
// flags, the host's callbacks, the configuration), answers on the port until SIGTERM, then stops.
// The test program only starts it, so it links neither protobuf nor the engine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/network/WsTestClient.h"
#include "support/RunTool.h"

#include "tools/zelhost/PngFrame.h"

namespace fs = std::filesystem;

namespace {

// A failed assertion returns from the test early: the host it started (and the helper under it)
// must not outlive the test. The normal path stops and reaps the host itself, then Release()s.
class HostProcessGuard {
public:
    explicit HostProcessGuard(pid_t pid) : pid_(pid) {}
    HostProcessGuard(const HostProcessGuard&) = delete;
    HostProcessGuard& operator=(const HostProcessGuard&) = delete;
    ~HostProcessGuard() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void Release() { pid_ = -1; }

private:
    pid_t pid_;
};

uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

// The status of one request, 0 when nothing answered.
int Status(uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return 0;
    }
    [[maybe_unused]] auto sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[64] = {};
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    return n >= 12 ? std::atoi(buffer + 9) : 0;
}

TEST(ZelhostApiTest, TurnsTheApiOnAndStaysUpUntilTerminated) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-api-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    std::ofstream(root / "control.pw") << "Pulpit-8812\n";
    const std::string port = std::to_string(FreePort());
    const std::string output = (root / "output.txt").string();

    std::vector<std::string> arguments = {ZEL_ZELHOST,
                                          "--library",
                                          ZEL_LIBRARY,
                                          "--api-port",
                                          port,
                                          "--api-control-password-file",
                                          (root / "control.pw").string()};
    const pid_t pid = zel::testing::SpawnTool(arguments, output);
    ASSERT_GT(pid, 0);
    HostProcessGuard guard(pid);

    // "user:Pulpit-8812" in base64.
    const std::string control = "Authorization: Basic dXNlcjpQdWxwaXQtODgxMg==\r\n";
    const uint16_t number = static_cast<uint16_t>(std::stoi(port));
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        status = Status(number,
                        "GET /v1/timers HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                        "close\r\n" +
                            control + "\r\n");
        if (status != 200) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_EQ(status, 200);
    // A wrong password is refused: the password file was read.
    EXPECT_EQ(Status(number,
                     "GET /v1/timers HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                     "Authorization: Basic dXNlcjp3cm9uZw==\r\n\r\n"),
              401);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int exit = -1;
    ASSERT_EQ(waitpid(pid, &exit, 0), pid);
    guard.Release();
    EXPECT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 0);
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("network API on port " + port), std::string::npos) << text;
    EXPECT_NE(text.find("stopping on signal"), std::string::npos) << text;
    EXPECT_EQ(text.find("Pulpit"), std::string::npos);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The port zelnet took for port 0, from the log zelhost prints; 0 until it is there.
uint16_t TakenPort(const std::string& log) {
    const std::string mark = "listening on 127.0.0.1 port ";
    const size_t at = log.find(mark);
    return at == std::string::npos
               ? 0
               : static_cast<uint16_t>(std::atoi(log.c_str() + at + mark.size()));
}

// A cue fired through the real network API, on the port zelnet chose, reaches the engine and
// changes the next frame: the "Clear All" macro takes the colour bars of the script off.
TEST(ZelhostApiTest, CueFiredThroughTheApiChangesTheNextFrame) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-fire-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path show = root / "show";
    const fs::path frames = root / "frames";
    const std::string convert =
        std::string(ZEL_ZELSHOW) + " '" ZEL_SAMPLE_SHOW "' '" + show.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(convert.c_str()), 0);
    std::ofstream(root / "control.pw") << "Pulpit-8812\n";
    std::ofstream(root / "bars.script") << "at 0 test pattern\nat 0.5 frames bars\n";
    const std::string output = (root / "output.txt").string();

    std::vector<std::string> arguments = {ZEL_ZELHOST,
                                          "--library",
                                          ZEL_LIBRARY,
                                          "--frames",
                                          frames.string(),
                                          "--script",
                                          (root / "bars.script").string(),
                                          "--api-port",
                                          "0",
                                          "--api-control-password-file",
                                          (root / "control.pw").string(),
                                          "--stage",
                                          show.string()};
    const pid_t pid = zel::testing::SpawnTool(arguments, output);
    ASSERT_GT(pid, 0);
    HostProcessGuard guard(pid);

    // Up once the live frames show the bars the script put on.
    const fs::path live = frames / "live-audience-projector.png";
    zelhost::testing::PngFrame frame;
    uint16_t port = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        port = TakenPort(ReadText(output));
        if (port != 0 && frame.Read(live.string()) && frame.At(0.07, 0.3)[0] == 191) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(port, 0) << ReadText(output);
    ASSERT_EQ(frame.At(0.07, 0.3), (std::array<int, 3>{191, 191, 191})) << ReadText(output);

    // "user:Pulpit-8812" in base64.
    EXPECT_EQ(Status(port,
                     "POST /v1/macro/Clear%20All/trigger HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Length: 0\r\nConnection: close\r\n"
                     "Authorization: Basic dXNlcjpQdWxwaXQtODgxMg==\r\n\r\n"),
              200);
    bool cleared = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cleared && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cleared = frame.Read(live.string()) && frame.At(0.07, 0.3)[0] == 0;
    }
    EXPECT_TRUE(cleared) << ReadText(output);

    // A stage display signs in as docs/http-api.md shows (no stage password: this machine is
    // trusted), then a lyric fired through the API reaches it with the next slide's text.
    zel::test::WsClient stage(port, "/stage");
    ASSERT_TRUE(stage.Upgraded());
    stage.Send(R"({"acn":"ath","ptl":610,"pwd":""})");
    const std::string signedIn = stage.Receive();
    EXPECT_NE(signedIn.find(R"("ath":true)"), std::string::npos) << signedIn;
    const std::string control = "Authorization: Basic dXNlcjpQdWxwaXQtODgxMg==\r\n";
    EXPECT_EQ(Status(port,
                     "POST /v1/library/Sunday%20Service/Morning%20Light/0/trigger HTTP/1.1\r\n"
                     "Host: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n" +
                         control + "\r\n"),
              200);
    std::string current;
    std::string next;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         (current.empty() || next.empty()) && std::chrono::steady_clock::now() < until;) {
        const std::string push = stage.Receive();
        ASSERT_NE(push, "<closed>") << ReadText(output);
        if (push.find(R"("acn":"cs")") != std::string::npos &&
            push.find("Morning light is breaking") != std::string::npos) {
            current = push;
        }
        if (push.find(R"("acn":"ns")") != std::string::npos &&
            push.find("Every shadow lifting") != std::string::npos) {
            next = push;
        }
    }
    EXPECT_FALSE(current.empty()) << ReadText(output);
    EXPECT_FALSE(next.empty()) << ReadText(output);
    // The next slide is named as it is named once it is the current one (by its slide's UUID),
    // not by the UUID of nothing.
    const auto uidOf = [](const std::string& push, const std::string& acn) {
        const std::string mark = "\"acn\":\"" + acn + "\",\"uid\":\"";
        const size_t at = push.find(mark);
        return at == std::string::npos ? std::string() : push.substr(at + mark.size(), 36);
    };
    const std::string nextUid = uidOf(next, "ns");
    ASSERT_EQ(nextUid.size(), 36u) << next;
    EXPECT_NE(nextUid, "00000000-0000-0000-0000-000000000000") << next;
    EXPECT_NE(nextUid, uidOf(current, "cs")) << current;
    EXPECT_EQ(Status(port,
                     "POST /v1/trigger/next HTTP/1.1\r\n"
                     "Host: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n" +
                         control + "\r\n"),
              200);
    std::string became;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         became.empty() && std::chrono::steady_clock::now() < until;) {
        const std::string push = stage.Receive();
        ASSERT_NE(push, "<closed>") << ReadText(output);
        if (push.find(R"("acn":"cs")") != std::string::npos &&
            push.find("Every shadow lifting") != std::string::npos) {
            became = push;
        }
    }
    EXPECT_EQ(uidOf(became, "cs"), nextUid) << became;

    // The side curtains of the "Curtains" look, fired through the API, cover the slide's blue
    // background at the left edge of the audience picture.
    const auto blueAtTheSide = [&] {
        return frame.Read(live.string()) && frame.At(0.05, 0.5)[2] > 60;
    };
    bool blue = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !blue && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        blue = blueAtTheSide();
    }
    ASSERT_TRUE(blue) << ReadText(output);
    EXPECT_EQ(Status(port,
                     "POST /v1/look/Curtains/trigger HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Length: 0\r\nConnection: close\r\n" +
                         control + "\r\n"),
              200);
    bool curtained = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !curtained && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        curtained =
            frame.Read(live.string()) && frame.At(0.05, 0.5)[2] < 30 && frame.At(0.5, 0.05)[2] > 60;
    }
    EXPECT_TRUE(curtained) << ReadText(output);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int exit = -1;
    ASSERT_EQ(waitpid(pid, &exit, 0), pid);
    guard.Release();
    EXPECT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 0) << ReadText(output);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
