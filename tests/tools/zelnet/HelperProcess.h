#pragma once
// A real zelnet process on loopback for tests: it gets one end of a socket pair as its hub link
// (ZEL_IPC_FD=3), and the test plays the engine's hub with raw hub frames on the other end. As
// the hub does, it keeps the link alive: a helper that hears nothing from its hub for 15 s takes
// it for gone and exits, and a test under load easily leaves one helper unread that long.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/LinkFrames.h"
#include "zelApi.pb.h"

extern char** environ;

namespace zelnet_test {

using namespace std::chrono_literals;
using zel::ipc::Frame;
using zel::ipc::FrameReader;
using zel::ipc::FrameType;

// One helper process and the hub end of its link.
class HelperProcess {
public:
    // `environment`: "NAME=value" settings beside (or replacing) the defaults below.
    explicit HelperProcess(const std::string& name,
                           const std::vector<std::string>& environment = {}) {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        fd_ = pair[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
        std::vector<std::string> settings = {"ZEL_IPC_FD=3", "ZELNET_BIND=127.0.0.1",
                                             "ZELNET_DISCOVERY=off"};
        for (const auto& setting : environment) {
            const std::string name = setting.substr(0, setting.find('=') + 1);
            std::erase_if(settings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
            settings.push_back(setting);
        }
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("ASAN_", 0) == 0 || text.rfind("UBSAN_", 0) == 0 ||
                text.rfind("PATH=", 0) == 0 || text.rfind("LSAN_", 0) == 0) {
                settings.push_back(text);
            }
        }
        std::vector<char*> envp;
        for (auto& text : settings) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        std::string program = ZEL_ZELNET;
        char* argv[] = {program.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(pair[1]);
        name_ = name;
        keepAlive_ = std::thread([this] {
            Frame ping;
            ping.type = FrameType::kPing;
            const std::string wire = zel::ipc::EncodeFrame(ping);
            std::unique_lock lock(stopMutex_);
            while (!stopped_.wait_for(lock, 2s, [this] { return stopping_; })) {
                SendWire(wire);
            }
        });
    }

    ~HelperProcess() {
        {
            std::lock_guard lock(stopMutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        keepAlive_.join();
        if (fd_ >= 0) {
            close(fd_);  // the helper exits when its hub goes
        }
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 5000; ++i) {
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    return;
                }
                std::this_thread::sleep_for(1ms);
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }

    // Writes `bytes` to the helper as the engine would write them to `endpoint`.
    void Write(int32_t endpoint, uint64_t peer, const std::string& bytes) {
        Frame frame;
        frame.type = FrameType::kData;
        frame.endpoint = endpoint;
        frame.peer = peer;
        frame.payload = bytes;
        ASSERT_TRUE(SendWire(zel::ipc::EncodeFrame(frame)));
    }

    // Reads the helper's frames until `match` takes one (false after 20 s or at the end).
    bool WaitForFrame(const std::function<bool(const Frame&)>& match) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            Frame frame;
            while (reader_.Next(frame) == FrameReader::Result::kFrame) {
                if (frame.type == FrameType::kHello) {
                    // The helper's HELLO: the engine's endpoints come up, 11 among them.
                    Frame up;
                    up.type = FrameType::kEndpoint;
                    up.endpoint = 11;
                    up.flag = true;
                    SendWire(zel::ipc::EncodeFrame(up));
                }
                if (match(frame)) {
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) {
                return false;  // only when the code under test is broken
            }
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            reader_.Feed(buffer, static_cast<size_t>(n));
        }
    }

    // Reads what the helper writes to the engine's endpoint 11 until `match` takes one.
    bool WaitForApiIn(const std::function<bool(uint64_t, const kx::data::ZelApiIn&)>& match) {
        return WaitForFrame([&](const Frame& frame) {
            if (frame.type != FrameType::kData || frame.endpoint != 11) {
                return false;
            }
            kx::data::ZelApiIn envelope;
            return envelope.ParseFromString(frame.payload) && match(frame.peer, envelope);
        });
    }

    void Configure(bool links) {
        kx::data::ZelApiNetworkConfiguration configuration;
        configuration.set_enable_network(true);
        configuration.set_port(0);
        configuration.set_network_name(name_);
        configuration.set_link_enable(links);
        Configure(configuration);
    }

    void Configure(const kx::data::ZelApiNetworkConfiguration& configuration) {
        // As the hub does, only to a registered endpoint: the helper registers 10 right after 12
        // and 6, so both are there once 10 is.
        ASSERT_TRUE(WaitForFrame([](const Frame& frame) {
            return frame.type == FrameType::kRegister && frame.endpoint == 10;
        }));
        Write(12, 0, configuration.SerializeAsString());
    }

    uint16_t WaitForPort() {
        uint16_t port = 0;
        EXPECT_TRUE(WaitForApiIn([&](uint64_t, const kx::data::ZelApiIn& e) {
            if (e.handler_in().has_server_state() && e.handler_in().server_state().success()) {
                port = static_cast<uint16_t>(e.handler_in().server_state().port());
                streamPort_ =
                    static_cast<uint16_t>(e.handler_in().server_state().tcp_stream_port());
            }
            return port != 0;
        }));
        return port;
    }
    // The TCP stream port the last server state reported (0: none).
    uint16_t StreamPort() const { return streamPort_; }
    // Sends `signal` to the process (SIGSTOP freezes it, SIGCONT lets it go on).
    void Signal(int signal) {
        if (pid_ > 0) {
            kill(pid_, signal);
        }
    }
    // Whether the process still runs.
    bool Alive() const {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    // Whole frames only, one writer at a time: the keep-alive writes beside the test.
    bool SendWire(const std::string& wire) {
        std::lock_guard lock(writeMutex_);
        return send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(wire.size());
    }

    int fd_ = -1;
    pid_t pid_ = -1;
    std::string name_;
    FrameReader reader_;
    uint16_t streamPort_ = 0;
    std::mutex writeMutex_;
    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread keepAlive_;  // last: it uses the members above
};

// A plain TCP socket from `source` (a loopback address) to 127.0.0.1:`port`; -1 on failure.
inline int Dial(uint16_t port, const char* source = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// What the peer sent until it closed or `wait` passed; `closed` tells which.
inline std::string ReadFor(int fd, std::chrono::milliseconds wait, bool* closed = nullptr) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) {
            if (closed != nullptr) {
                *closed = false;
            }
            return got;
        }
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (closed != nullptr) {
                *closed = true;
            }
            return got;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
}

// A frame of the link protocol: a 32-bit little-endian length, then the bytes.
inline std::string LinkFrame(const std::string& bytes, uint32_t announced = 0) {
    const uint32_t length = announced != 0 ? announced : static_cast<uint32_t>(bytes.size());
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
    }
    return out + bytes;
}

// The host's group definition for endpoint 10: `members` as address and port, group identifier
// sixteen 0x11 bytes.
inline kx::data::ZelLink_GroupDefinition GroupOf(
    const std::vector<std::pair<std::string, uint16_t>>& members, const std::string& secret,
    int64_t stamp = 1) {
    kx::data::ZelLink_GroupDefinition group;
    group.set_name("front of house");
    group.set_secret(secret);
    group.mutable_group_identifier()->set_string(std::string(16, '\x11'));
    group.mutable_timestamp()->set_seconds(stamp);
    for (const auto& [ip, port] : members) {
        auto* member = group.add_members();
        member->set_ip(ip);
        member->set_port(port);
    }
    return group;
}

inline std::string GroupMessage(const kx::data::ZelLink_GroupDefinition& group) {
    kx::data::ZelApiOut envelope;
    *envelope.mutable_handler_out()->mutable_group_definition() = group;
    return envelope.SerializeAsString();
}

inline std::string GroupFor(uint16_t first, uint16_t second, const std::string& secret) {
    return GroupMessage(GroupOf({{"127.0.0.1", first}, {"127.0.0.1", second}}, secret, 0));
}

// Asked something by its helper, the host answers through the engine's endpoint 10.
inline void Answer(HelperProcess& helper, bool password, const std::string& text,
                   bool accept = true) {
    ASSERT_TRUE(helper.WaitForApiIn([&](uint64_t, const kx::data::ZelApiIn& e) {
        return password ? e.handler_in().has_group_join_password()
                        : e.handler_in().has_group_join_confirmation();
    }));
    kx::data::ZelApiOut answer;
    if (password) {
        answer.mutable_handler_out()->mutable_group_join_password()->set_password(text);
    } else {
        answer.mutable_handler_out()->mutable_group_join_confirmation()->set_accept(accept);
    }
    helper.Write(10, 0, answer.SerializeAsString());
}

inline bool Connected(const kx::data::ZelApiIn& envelope, uint16_t port) {
    for (const auto& member : envelope.handler_in().member_status_change().members()) {
        if (member.port() == port &&
            member.connection_status() ==
                kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED) {
            return true;
        }
    }
    return false;
}

}  // namespace zelnet_test
