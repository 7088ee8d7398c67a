// zelhost as a newcomer runs it: with --api-port it turns the engine's network API on (feature
// flags, the host's callbacks, the configuration), answers on the port until SIGTERM, then stops.
// The test program only starts it, so it links neither protobuf nor the engine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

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
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, ZEL_ZELHOST, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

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

}  // namespace
