// Two zelhost processes on loopback, each with its own network helper and software render
// engine, playing the same small show (HostApiShow.h): one invites the other into a group with a
// join password, both link, and a cue fired through the first one's network API shows on the
// other's audience output (its live frames, read back as pixels) because the other's host
// answered its engine's request for that cue from its own copy of the show. Each process is only
// polled, with limits of tens of seconds: CTest runs other programs beside this one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/RunTool.h"
#include "tools/zelhost/HostApiShow.h"
#include "tools/zelhost/HostProcess.h"
#include "tools/zelhost/PngFrame.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` every 50 ms until it holds or `limit` passed.
bool PollFor(std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// One HTTP request, with a JSON body or none.
std::string LinkedAsk(uint16_t port, const std::string& method, const std::string& path,
                      const std::string& body = "") {
    return zelhost::testing::AskHttp(port, method + " " + path +
                                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                                               "close\r\nContent-Type: application/json\r\n"
                                               "Content-Length: " +
                                               std::to_string(body.size()) + "\r\n\r\n" + body);
}

// One zelhost serving the show with linking on; stopped (SIGTERM, then waited for) at the end.
struct LinkedHost {
    fs::path frames;
    fs::path log;
    pid_t pid = -1;
    uint16_t port = 0;

    bool Start(const fs::path& root, const std::string& name,
               const std::vector<std::string>& extra) {
        frames = root / name;
        log = root / (name + ".log");
        std::vector<std::string> arguments = {ZEL_ZELHOST,
                                              "--library",
                                              ZEL_LIBRARY,
                                              "--frames",
                                              frames.string(),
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
    // The port its helper took, once zelhost printed it.
    bool WaitForPort() {
        port = zelhost::testing::WaitForApiPort(log, std::chrono::seconds(120));
        return port != 0;
    }
    bool Says(const std::string& line) const { return Log().find(line) != std::string::npos; }
    // Whether any live frame shows the show's slide colour in the middle of its left edge,
    // where the slide's text does not reach.
    bool ShowsTheSlide() const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(frames, ec)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind("live-", 0) != 0 || entry.path().extension() != ".png") {
                continue;
            }
            zelhost::testing::PngFrame frame;
            if (!frame.Read(entry.path().string())) {
                continue;  // being replaced
            }
            const auto pixel = frame.At(0.02, 0.5);
            const auto near = [](int value, float wanted) {
                return std::abs(value - static_cast<int>(std::lround(wanted * 255))) <= 3;
            };
            if (near(pixel[0], zelhost::testing::kSlideRed) &&
                near(pixel[1], zelhost::testing::kSlideGreen) &&
                near(pixel[2], zelhost::testing::kSlideBlue)) {
                return true;
            }
        }
        return false;
    }
    // The slides zelhost saw its engine put on air, as it reports them with linking on: the
    // engine time the command asked for (0: the next frame), the frame time that applied it and
    // the engine's offset to the group's shared clock.
    struct SharedClockSlide {
        double asked = 0;
        double applied = 0;
        double offset = 0;
    };
    std::vector<SharedClockSlide> SlidesOnSharedClock() const {
        std::vector<SharedClockSlide> slides;
        const std::string text = Log();
        const std::string mark = "zelhost: link: TriggerSlide ";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            SharedClockSlide slide;
            if (std::sscanf(text.c_str() + at + mark.size(),
                            "%*s %*s asked %lf applied %lf s, shared clock offset %lf s",
                            &slide.asked, &slide.applied, &slide.offset) == 3) {
                slides.push_back(slide);
            }
        }
        return slides;
    }
    bool HasLiveFrames() const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(frames, ec)) {
            if (entry.path().filename().string().rfind("live-", 0) == 0) {
                return true;
            }
        }
        return false;
    }
    int Stop() {
        // Bounded: a host that does not stop is killed and the test fails on its exit code.
        const int code = zel::testing::StopTool(pid, std::chrono::seconds(60));
        pid = -1;
        return code;
    }
    ~LinkedHost() { Stop(); }
};

TEST(LinkedHostsTest, ACueFiredOnOneHostShowsOnTheOtherHostsAudienceOutput) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-linked-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    zelhost::testing::WriteHostApiShow(root / "show");
    // The live frames are rewritten while a script's host stays up.
    std::ofstream(root / "show.script") << "at 0.0 frames start\n";
    std::ofstream(root / "join.pw") << "lantern-vestry-organ-44\n";
    // Both helpers find each other by the invitation alone, never by announcements on the
    // machine's network.
    setenv("ZELNET_DISCOVERY", "off", 1);

    LinkedHost stageRight;
    ASSERT_TRUE(stageRight.Start(root, "right", {}));
    ASSERT_TRUE(stageRight.WaitForPort()) << stageRight.Log();
    LinkedHost stageLeft;
    ASSERT_TRUE(stageLeft.Start(root, "left",
                                {"--link-invite", "127.0.0.1:" + std::to_string(stageRight.port)}));
    ASSERT_TRUE(stageLeft.WaitForPort()) << stageLeft.Log();

    // The invitation: the invited host accepts the group it was named, both give the join
    // password, and each sees the other connected.
    ASSERT_TRUE(PollFor(
        std::chrono::seconds(60),
        [&] {
            return stageLeft.Says("zelhost: link: the machine joined group \"Front of house\"") &&
                   stageLeft.Says("zelhost: link member 127.0.0.1:" +
                                  std::to_string(stageRight.port)) &&
                   stageRight.Says("zelhost: link member 127.0.0.1:" +
                                   std::to_string(stageLeft.port));
        }))
        << "left:\n"
        << stageLeft.Log() << "\nright:\n"
        << stageRight.Log();
    EXPECT_TRUE(stageRight.Says("zelhost: link: invitation to group \"Front of house\" accepted"));
    EXPECT_FALSE(stageLeft.Says("lantern-vestry-organ-44"));
    EXPECT_FALSE(stageRight.Says("lantern-vestry-organ-44"));

    // A remote asking either host of its link hears the group the helper reported: its name
    // and both members, its secret left empty; a heartbeat says what the host is.
    for (const LinkedHost* host : {&stageLeft, &stageRight}) {
        const std::string status = LinkedAsk(host->port, "GET", "/v1/link/status");
        SCOPED_TRACE(status);
        ASSERT_GE(status.size(), 12u);
        EXPECT_EQ(std::atoi(status.c_str() + 9), 200);
        EXPECT_NE(status.find(R"("name":"Front of house")"), std::string::npos);
        EXPECT_NE(status.find(R"("port":)" + std::to_string(stageLeft.port)), std::string::npos);
        EXPECT_NE(status.find(R"("port":)" + std::to_string(stageRight.port)), std::string::npos);
        EXPECT_NE(status.find(R"("member_name":)"), std::string::npos);
        EXPECT_NE(status.find(R"("secret":"",)"), std::string::npos);
    }
    const std::string heartbeat = LinkedAsk(stageRight.port, "POST", "/v1/link/heartbeat");
    EXPECT_EQ(std::atoi(heartbeat.c_str() + 9), 200) << heartbeat;
    EXPECT_NE(heartbeat.find(R"("host_description":"zelhost")"), std::string::npos) << heartbeat;
    EXPECT_NE(heartbeat.find(R"("name":"Front of house")"), std::string::npos) << heartbeat;
    // A member is added by its address; anything else is no member to add.
    EXPECT_EQ(std::atoi(LinkedAsk(stageRight.port, "POST", "/v1/link/add_member").c_str() + 9),
              400);

    // Nothing on air yet on either.
    ASSERT_TRUE(PollFor(std::chrono::seconds(60),
                        [&] { return stageLeft.HasLiveFrames() && stageRight.HasLiveFrames(); }));
    ASSERT_FALSE(stageRight.ShowsTheSlide());
    const size_t leftSlidesBefore = stageLeft.SlidesOnSharedClock().size();
    const size_t rightSlidesBefore = stageRight.SlidesOnSharedClock().size();

    // The member's render engine measures its offset to the group's clock on the port the other
    // helper links on (the clock requests go there): the cue waits until it has.
    const std::string measured = "zelhost: link: shared clock offset measured: ";
    ASSERT_TRUE(PollFor(std::chrono::seconds(60),
                        [&] { return stageLeft.Says(measured) || stageRight.Says(measured); }))
        << "left:\n"
        << stageLeft.Log() << "\nright:\n"
        << stageRight.Log();

    // A cue fired on the left host's network API reaches the right host's screen.
    const std::string answer =
        LinkedAsk(stageLeft.port, "POST", "/v1/library/Evening%20Library/Lantern%20Hymn/0/trigger");
    ASSERT_GE(answer.size(), 12u) << stageLeft.Log();
    EXPECT_EQ(std::atoi(answer.c_str() + 9), 200) << answer;
    EXPECT_TRUE(PollFor(std::chrono::seconds(60), [&] { return stageLeft.ShowsTheSlide(); }))
        << stageLeft.Log();
    EXPECT_TRUE(PollFor(std::chrono::seconds(60), [&] { return stageRight.ShowsTheSlide(); }))
        << "right:\n"
        << stageRight.Log() << "\nleft:\n"
        << stageLeft.Log();
    // Its host answered the engine's request for the cue, a cue of the show's playlist (request
    // type 7), from its own copy of the show.
    EXPECT_TRUE(
        stageRight.Says("AsyncTriggerTransfer kind 20 request type 7 answered from the show"))
        << stageRight.Log();

    // The moment the group is to show the cue is set on the originator's engine clock, which
    // the render engine's clock reports bring to the trigger side: its own output showed the
    // slide at that moment or shortly after. Without those reports the engine names a moment ten
    // milliseconds past its clock's zero, which a member refuses as out of range and shows the
    // slide at a time of its own.
    const std::string named = "Linked trigger goes on air at shared render time ";
    std::vector<LinkedHost::SharedClockSlide> left;
    ASSERT_TRUE(PollFor(std::chrono::seconds(30), [&] {
        left = stageLeft.SlidesOnSharedClock();
        return left.size() > leftSlidesBefore && stageLeft.Says(named);
    })) << stageLeft.Log();
    const std::string leftLog = stageLeft.Log();
    const double shared = std::atof(leftLog.c_str() + leftLog.find(named) + named.size());
    const auto& origin = left[leftSlidesBefore];
    EXPECT_NEAR(origin.applied + origin.offset, shared, 5.0) << leftLog;
    EXPECT_LE(shared, origin.applied + origin.offset) << leftLog;

    // Both hosts' engines put the cue on air at the one moment of the shared clock the
    // originator named: the commands of each carry that moment taken onto its own clock (its
    // asked time plus its offset), and neither output showed it before. The engines' own clocks
    // are seconds apart (the second host started after the first was up), so only an offset
    // measured between them brings the two together. Both clocks here are zelhost's manual ones,
    // which a loaded machine moves in jumps: they drift apart by up to a few hundred milliseconds
    // between the activation and the report, and a frame may be drawn well after its time.
    std::vector<LinkedHost::SharedClockSlide> right;
    ASSERT_TRUE(PollFor(std::chrono::seconds(30), [&] {
        right = stageRight.SlidesOnSharedClock();
        return right.size() > rightSlidesBefore;
    })) << stageRight.Log();
    const auto& member = right[rightSlidesBefore];
    const std::string both = "left:\n" + leftLog + "\nright:\n" + stageRight.Log();
    constexpr double kFrame = 1.0 / 60;
    constexpr double kClockDrift = 0.5;
    EXPECT_GT(std::max(std::fabs(origin.offset), std::fabs(member.offset)), 2 * kFrame) << both;
    EXPECT_NEAR(origin.asked + origin.offset, shared, 2 * kFrame) << both;
    EXPECT_NEAR(member.asked + member.offset, shared, kClockDrift) << both;
    EXPECT_GE(member.applied + member.offset, shared - kClockDrift) << both;

    // A remote takes the right host out of the group through the left one's API, then brings
    // it back: each goes to the helper as an operator's would, and the group the left host
    // reports follows once the helpers agreed.
    const std::string rightHost =
        R"({"member_details":{"ip":"127.0.0.1","port":)" + std::to_string(stageRight.port) + "}}";
    const std::string rightMember = R"("port":)" + std::to_string(stageRight.port) + "}";
    const auto listsRight = [&] {
        return LinkedAsk(stageLeft.port, "GET", "/v1/link/status").find(rightMember) !=
               std::string::npos;
    };
    const std::string removed =
        LinkedAsk(stageLeft.port, "POST", "/v1/link/remove_member", rightHost);
    EXPECT_EQ(std::atoi(removed.c_str() + 9), 200) << removed;
    EXPECT_TRUE(PollFor(std::chrono::seconds(60), [&] { return !listsRight(); }))
        << stageLeft.Log();
    const std::string added = LinkedAsk(stageLeft.port, "POST", "/v1/link/add_member", rightHost);
    EXPECT_EQ(std::atoi(added.c_str() + 9), 200) << added;
    EXPECT_TRUE(PollFor(std::chrono::seconds(60), listsRight)) << "left:\n"
                                                               << stageLeft.Log() << "\nright:\n"
                                                               << stageRight.Log();
    // The right host took the invitation and links with the left one again: a second time
    // connected, whichever came first of its removal and the invitation.
    const std::string linkedToLeft =
        "zelhost: link member 127.0.0.1:" + std::to_string(stageLeft.port) + " connected";
    const auto timesLinked = [&] {
        const std::string text = stageRight.Log();
        size_t times = 0;
        for (size_t at = text.find(linkedToLeft); at != std::string::npos;
             at = text.find(linkedToLeft, at + 1)) {
            ++times;
        }
        return times;
    };
    EXPECT_TRUE(PollFor(std::chrono::seconds(60), [&] { return timesLinked() >= 2; }))
        << "left:\n"
        << stageLeft.Log() << "\nright:\n"
        << stageRight.Log();
    const std::string nowhere = LinkedAsk(stageLeft.port, "POST", "/v1/link/add_member",
                                          R"({"member_details":{"ip":"stage left","port":1}})");
    EXPECT_EQ(std::atoi(nowhere.c_str() + 9), 400) << nowhere;

    EXPECT_EQ(stageLeft.Stop(), 0) << stageLeft.Log();
    EXPECT_EQ(stageRight.Stop(), 0) << stageRight.Log();
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
