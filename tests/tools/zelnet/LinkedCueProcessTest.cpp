// zelhost with linking on, its own helper and software engine, playing a small show
// (HostApiShow.h): a cue fired through its network API is a two-step trigger. It waits for a
// linked member's preroll report, or, when none comes, for the one-second time-out armed when its
// own preroll completes, and goes on air after either. With no member linked, and with the only
// member away (its host stopped, so its helper is gone), nobody reports: every cue is ready no
// sooner than the time-out after its request, whatever the machine's load. With a member linked
// its report ends the wait: the fastest of a few cues beats the time-out (a loaded machine may
// slow one try down). Each process is only polled, with limits of tens of seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/RunTool.h"
#include "tools/zelhost/HostApiShow.h"
#include "tools/zelhost/HostProcess.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kFired[] = "zelhost: a network client fired ";
// The originator's wait for its members' preroll reports.
constexpr auto kTimeOut = 1000ms;

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

bool PollFor(std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One zelhost serving the show with linking on; stopped (SIGTERM, then waited for) at the end.
struct LinkingHost {
    fs::path log;
    pid_t pid = -1;
    uint16_t port = 0;

    bool Start(const fs::path& root, const std::string& name,
               const std::vector<std::string>& extra = {}) {
        log = root / (name + ".log");
        std::vector<std::string> arguments = {ZEL_ZELHOST,
                                              "--library",
                                              ZEL_LIBRARY,
                                              "--frames",
                                              (root / name).string(),
                                              "--script",
                                              (root / "show.script").string(),
                                              "--api-port",
                                              "0",
                                              "--link-group",
                                              "Front of house",
                                              "--link-password-file",
                                              (root / "join.pw").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back((root / "show").string());
        pid = zel::testing::SpawnTool(arguments, log.string());
        return pid > 0;
    }
    std::string Log() const { return zelhost::testing::ReadText(log); }
    // The port its helper took, once zelhost is up (its show fed, its script played).
    bool WaitForPort() {
        port = zelhost::testing::WaitForApiPort(log, std::chrono::seconds(120), "zelhost: up;");
        return port != 0;
    }
    bool Says(const std::string& line) const { return Log().find(line) != std::string::npos; }
    // One cue: from the request to the engine's report that it is prerolled and ready to go on
    // air (a minute when it never got there), and whether it went on air after that.
    struct Cue {
        Clock::duration ready = std::chrono::minutes(1);
        bool onAir = false;
    };
    Cue FireCue() const {
        Cue cue;
        const size_t before = Occurrences(Log(), kFired);
        const auto sent = Clock::now();
        const std::string answer = zelhost::testing::AskHttp(
            port,
            "POST /v1/library/Evening%20Library/Lantern%20Hymn/0/trigger HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
            "Content-Length: 0\r\n\r\n");
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
        std::string ready;
        std::string active;
        const auto deadline = sent + 30s;
        while (Clock::now() < deadline) {
            const std::string text = Log();
            if (ready.empty() && Occurrences(text, kFired) > before) {
                // "... fired <cue> (handle N) -> 0": the operation the request made.
                const size_t at = text.find("(handle ", text.rfind(kFired));
                const std::string handle = std::to_string(std::atoll(text.c_str() + at + 8));
                ready = "OperationStateChanged handle " + handle + " event 1\n";
                active = "OperationStateChanged handle " + handle + " event 2\n";
            }
            if (!ready.empty() && cue.ready == std::chrono::minutes(1) &&
                text.find(ready) != std::string::npos) {
                cue.ready = Clock::now() - sent;
            }
            if (!active.empty() && text.find(active) != std::string::npos) {
                cue.onAir = true;
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        return cue;
    }
    int Stop() {
        // Bounded: a host that does not stop is killed and the test fails on its exit code.
        const int code = zel::testing::StopTool(pid, std::chrono::seconds(60));
        pid = -1;
        return code;
    }
    ~LinkingHost() { Stop(); }
};

long long Ms(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Every cue fired while nobody can report is ready no sooner than the time-out and then goes on
// air.
void ExpectTheTimeOut(const LinkingHost& host, const char* when) {
    for (int i = 0; i < 2; ++i) {
        const auto cue = host.FireCue();
        EXPECT_GE(cue.ready, kTimeOut) << when << ": " << Ms(cue.ready) << " ms\n" << host.Log();
        EXPECT_TRUE(cue.onAir) << when << ": " << Ms(cue.ready) << " ms\n" << host.Log();
    }
}

TEST(LinkedCueProcessTest, CuesWaitForTheMembersReportOrTheTimeOutThenGoOnAir) {
    std::string pattern = (fs::temp_directory_path() / "zelnet-linked-cue-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    zelhost::testing::WriteHostApiShow(root / "show");
    std::ofstream(root / "show.script") << "at 0.0 frames start\n";
    std::ofstream(root / "join.pw") << "lantern-vestry-organ-44\n";
    setenv("ZELNET_DISCOVERY", "off", 1);

    // Linking on, no member: the preroll request goes, nobody answers.
    LinkingHost left;
    ASSERT_TRUE(left.Start(root, "left"));
    ASSERT_TRUE(left.WaitForPort()) << left.Log();
    ExpectTheTimeOut(left, "no member");

    // A member joins (invited by it) and links: its report ends the wait.
    {
        LinkingHost right;
        ASSERT_TRUE(right.Start(root, "right",
                                {"--link-invite", "127.0.0.1:" + std::to_string(left.port)}));
        ASSERT_TRUE(right.WaitForPort()) << right.Log();
        const std::string member = "zelhost: link member 127.0.0.1:" + std::to_string(right.port);
        ASSERT_TRUE(
            PollFor(std::chrono::seconds(60), [&] { return left.Says(member + " connected"); }))
            << "left:\n"
            << left.Log() << "\nright:\n"
            << right.Log();
        Clock::duration fastest = std::chrono::minutes(1);
        for (int i = 0; i < 3; ++i) {
            const auto cue = left.FireCue();
            EXPECT_TRUE(cue.onAir) << Ms(cue.ready) << " ms\n" << left.Log();
            fastest = std::min(fastest, cue.ready);
        }
        EXPECT_LT(fastest, kTimeOut) << Ms(fastest) << " ms\nleft:\n"
                                     << left.Log() << "\nright:\n"
                                     << right.Log();

        // Then its host stops, and its helper with it.
        EXPECT_EQ(right.Stop(), 0) << right.Log();
        ASSERT_TRUE(PollFor(std::chrono::seconds(60), [&] {
            return left.Says(member + " disconnected");
        })) << left.Log();
    }
    ExpectTheTimeOut(left, "member away");

    EXPECT_EQ(left.Stop(), 0) << left.Log();
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
