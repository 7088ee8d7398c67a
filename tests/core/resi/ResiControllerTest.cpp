/*
 * Drives a ResiController against a real child process that answers HTTP from files the test
 * writes. Reply sets an answer, the controller fetches it, and OnEvent stores the resulting event,
 * where WaitForEvent and Count find it. Requests and environment are checked through the files the
 * program leaves in the work directory. The controller runs on a manual clock, so polling moves on
 * as AdvanceUntil ticks it, while the waits themselves are bounded in real time. Events and log
 * lines can come from other threads and share one mutex. Tests that need a running program call
 * StartAndPoll first.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "base/logging/Log.h"
#include "core/resi/IResiProcessHost.h"
#include "base/runtime/Clock.h"
#include "core/services/ResiController.h"
#include "platform/ipc/ZelIpc.h"
#include "platform/process/ProcessManager.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// In nanoseconds, the unit the manual clock is advanced in.
constexpr int64_t kSecond = 1'000'000'000;
// A distinctive text, so that a test can search both the program's environment and the log for it.
constexpr const char* kToken = "secret-resi-token";

// Runs the program as a child of the process manager, restarted when it exits, as the hub does.
class ManagedProcessHost final : public resi::IResiProcessHost {
public:
    // Counts each call, also a refused one, so Starts() shows how often the controller asked and
    // not how often the program ran. A call is refused while a child is held and after Close().
    bool Start(const std::string& path, std::vector<std::string> environment,
               ExitCallback onExit) override {
        std::lock_guard lock(mutex_);
        ++starts_;
        if (child_ || !manager_) {
            return false;
        }
        child_ = manager_->Create(path, {}, std::move(environment), true, true);
        // Set before the start, so that a program that exits at once finds the callback in place.
        child_->SetExitCallback(std::move(onExit));
        if (!child_->Start()) {
            child_.reset();
            return false;
        }
        return true;
    }
    // Takes the child out under the lock but kills it outside, so an exit callback that calls into
    // this host cannot block on the mutex. A second call finds no child and does nothing.
    void Stop() override {
        std::shared_ptr<ProcessManager::ChildProcess> child;
        {
            std::lock_guard lock(mutex_);
            child = std::move(child_);
        }
        if (child) {
            child->Kill(0);
        }
    }
    // Read by the test while the controller's thread may be starting the program.
    int Starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    // Destroys the manager as the hub does at teardown: an exit still being handled (it logs and
    // runs the controller's callback) ends first. The controller's state, which an exit callback
    // may hold at that moment, holds this host too, so its release cannot be relied on for that.
    void Close() {
        // Both members are moved out under the lock and destroyed after it is released: the
        // manager's destruction waits for a running exit callback, which may itself need this
        // host's mutex. With manager_ empty, a later Start returns false.
        std::unique_ptr<ProcessManager> manager;
        std::shared_ptr<ProcessManager::ChildProcess> child;
        {
            std::lock_guard lock(mutex_);
            manager = std::move(manager_);
            child = std::move(child_);
        }
        // The child's handle goes before the manager that created it.
        child.reset();
        manager.reset();
    }

private:
    std::mutex mutex_;
    int starts_ = 0;
    std::unique_ptr<ProcessManager> manager_ = std::make_unique<ProcessManager>();
    std::shared_ptr<ProcessManager::ChildProcess> child_;
};

// Binds to port 0, which makes the system pick a free port, and reads the choice back with
// getsockname. The socket is closed before returning because the encoder program has to bind the
// port itself.
uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A file that does not exist gives an empty string, so a test may search requests.log before the
// program has written it.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// What the fixture keeps of an event after the callback has returned. The status is filled for
// kStatus only and the customer name for kAboutInfoResult only; otherwise they stay empty.
struct Recorded {
    int32_t type;
    int32_t value;
    resi::StatusRecord status;
    std::string customerName;
};

class ResiControllerTest : public ::testing::Test {
protected:
    // The settings file, the environment variable and the replies are all in place before the
    // controller exists, since the program inherits the variable and may be asked for any of these
    // replies as soon as it runs.
    void SetUp() override {
        tcp_startup();
        zel::SetLogSink(&ResiControllerTest::Log, this);
        // Process id and test name keep test processes that run side by side apart. Leftovers
        // under the same name are removed, as an old "listening" file would make Listening() true
        // too early.
        root = fs::temp_directory_path() /
               ("zel-resi-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        fs::create_directories(root / "work");
        // The controller is given the path of this link; the settings file lies one directory
        // above it.
        fs::create_symlink(ZEL_FAKE_RESI_ENCODER, root / "bin" / "encoder");
        port = FreePort();
        // HTTP_PORT makes the program listen where the controller connects. Of the other two
        // variables, one must be held back from the program and one passed on, which the first
        // test checks.
        std::ofstream(root / "resi.config")
            << "HTTP_PORT=" << port << "\nLD_PRELOAD=/nonexistent/evil.so\nRESI_REGION=eu-west\n";
        ::setenv("ZEL_FAKE_RESI_DIR", (root / "work").c_str(), 1);
        Reply("_api_v1_status", "reply 200 Success",
              R"({"currentState":"STARTED","requestedState":"STARTED","accountStatus":"ACTIVE"})");
        Reply("_api_v1_encoderprofiles", "reply 200 OK",
              R"([{"id":"p1","format":"HLS","resolution":720,"framerate":"30/1"}])");
        // The file name is the request target with '/', '?' and '=' turned into '_', so this one
        // answers "/api/v1/destinationgroups?refresh=false".
        Reply("_api_v1_destinationgroups_refresh_false", "reply 200 OK",
              R"([{"uuid":"g1","name":"Main"}])");
        Reply("_api_v1_destinationgroups_refresh_true", "reply 200 OK",
              R"([{"uuid":"g2","name":"Other"}])");
        Reply("_api_v1_about", "reply 200 OK", R"({"customerName":"Church"})");

        ResiController::Options options;
        options.processes = processes;
        options.clock = clock;
        // The callbacks use the fixture through its bare pointer, so the controller has to be shut
        // down before the fixture goes away.
        options.events = [this](const resi::Event& event) { OnEvent(event); };
        options.stopOutputRecordings = [this] { ++stoppedRecordings; };
        ZelCoreInstanceCreateInfo info{};
        info.hostVersion[0] = 7;
        info.hostVersion[1] = 16;
        info.hostVersion[2] = 2;
        info.hostVersion[3] = 1;
        controller = std::make_shared<ResiController>(info, std::weak_ptr<IIPCHub>(), options);
        ASSERT_EQ(controller->Startup(&info, nullptr), 0);
    }

    // The order matters: the controller stops first, then the process manager ends, and only then
    // are the log sink and the directory taken away, which both were still using.
    void TearDown() override {
        controller->Shutdown();
        controller.reset();
        // The program's exit may still be handled, and logged into this fixture, on the process
        // manager's thread; destroying the manager waits for that.
        processes->Close();
        zel::SetLogSink(nullptr, nullptr);
        tcp_shutdown();
        ::unsetenv("ZEL_FAKE_RESI_DIR");
        fs::remove_all(root);
    }

    // Writes the mode line and body under a temporary name and renames it into place. The program
    // reads the file on every request, and the rename keeps it from seeing half a reply. The
    // temporary stream is closed at the end of its statement, so the text is complete before the
    // rename.
    void Reply(const std::string& file, const std::string& mode, const std::string& body = {}) {
        std::ofstream(root / "work" / (file + ".tmp")) << mode << "\n" << body;
        fs::rename(root / "work" / (file + ".tmp"), root / "work" / file);
    }

    // Static, because the sink takes a plain function; the fixture arrives as the pointer given to
    // SetLogSink.
    static void Log(int32_t, const char* text, void* self) {
        auto* test = static_cast<ResiControllerTest*>(self);
        std::lock_guard lock(test->mutex);
        test->logText += text;
        test->logText += "\n";
    }

    // Reads only the payload member that belongs to the event type. The copy is complete before
    // the lock is taken, and waiters then check the list again.
    void OnEvent(const resi::Event& event) {
        Recorded recorded{event.type, event.value, {}, {}};
        if (event.type == resi::kStatus) {
            recorded.status = event.payload.status;
        } else if (event.type == resi::kAboutInfoResult) {
            recorded.customerName = event.payload.about.customerName;
        }
        std::lock_guard lock(mutex);
        events.push_back(recorded);
        changed.notify_all();
    }

    // Waits (bounded) for an event of `type`, the `nth` one counting from 1.
    bool WaitForEvent(int32_t type, size_t nth = 1, Recorded* out = nullptr) {
        // Each check scans the list from its beginning, so an event that came before the call
        // counts as well. With status, about, status recorded, asking for the second status yields
        // the third entry. The ten seconds are real time and do not depend on the manual clock.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] {
            size_t seen = 0;
            for (const Recorded& event : events) {
                if (event.type == type && ++seen == nth) {
                    if (out != nullptr) {
                        *out = event;
                    }
                    return true;
                }
            }
            return false;
        });
    }

    // Counts since the start of the test; the number may have grown by the time the caller uses
    // it.
    size_t Count(int32_t type) {
        std::lock_guard lock(mutex);
        size_t count = 0;
        for (const Recorded& event : events) {
            count += event.type == type;
        }
        return count;
    }

    // Polls about once a millisecond, up to 5000 times, for conditions that no event announces,
    // such as a file appearing.
    template <typename Predicate>
    static bool Eventually(Predicate predicate) {
        for (int i = 0; i < 5000; ++i) {
            if (predicate()) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // The program writes this file once its socket listens, and its pid file before that. It
    // outlives the program, so a test that waits for a restart removes it first.
    bool Listening() { return fs::exists(root / "work" / "listening"); }

    // Starts the program and waits until it polls: process state reported, first status in.
    void StartAndPoll() {
        // The controller starts the program only when it has both a location and a token, so the
        // second call sets it off.
        controller->SetProcessLocation((root / "bin" / "encoder").string());
        controller->SetAccessToken(kToken);
        ASSERT_TRUE(Eventually([&] { return Listening(); }));
        // The wait timer is made once the start returned, maybe after the program listens.
        ASSERT_TRUE(AdvanceUntil(resi::kProcessState, 1));
        // The event is already recorded here; this call fetches its value, where 1 means running.
        Recorded state{};
        ASSERT_TRUE(WaitForEvent(resi::kProcessState, 1, &state));
        ASSERT_EQ(state.value, 1);
        ASSERT_TRUE(AdvanceUntil(resi::kStatus, 1));
    }

    // The status timer is made right after the process state is sent: tick the clock a second at
    // a time until the event has come.
    bool AdvanceUntil(int32_t type, size_t count) {
        // `count` is a total for the whole test, so callers that want one more event pass
        // Count(type) + 1. The loop ends after 200 ticks, about four seconds of real time if
        // nothing arrives.
        for (int i = 0; i < 200 && Count(type) < count; ++i) {
            clock->AdvanceNs(kSecond);
            std::unique_lock lock(mutex);
            // Gives the controller's threads up to 20 ms of real time to react to this tick before
            // the next one.
            changed.wait_for(lock, 20ms, [&] {
                size_t seen = 0;
                for (const Recorded& event : events) {
                    seen += event.type == type;
                }
                return seen >= count;
            });
        }
        return Count(type) >= count;
    }

    fs::path root;
    uint16_t port = 0;
    // The fixture keeps its own reference, so that TearDown can close the host after letting go of
    // the controller.
    std::shared_ptr<ManagedProcessHost> processes = std::make_shared<ManagedProcessHost>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kSecond);
    std::shared_ptr<ResiController> controller;
    // Guards events and logText; `changed` is signalled for new events only.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Recorded> events;
    std::string logText;
    // Atomic because the controller's callback raises it without taking the mutex.
    std::atomic<int> stoppedRecordings{0};
};

TEST_F(ResiControllerTest, StartsWithBothSettingsReportsAndPolls) {
    controller->SetProcessLocation((root / "bin" / "encoder").string());
    controller->SetAccessToken(" ");  // one blank is no token
    // Without this wait, a count of zero could just mean that the controller had not got to the
    // settings yet.
    ASSERT_TRUE(controller->WaitForQueuedWorkForTesting());
    EXPECT_EQ(processes->Starts(), 0);
    StartAndPoll();
    EXPECT_EQ(processes->Starts(), 1);

    Recorded status{};
    ASSERT_TRUE(WaitForEvent(resi::kStatus, 1, &status));
    EXPECT_EQ(status.value, 1);
    EXPECT_EQ(status.status.currentState, resi::kStarted);
    // The account status "ACTIVE" is reported as 0.
    EXPECT_EQ(status.status.accountStatus, 0);
    EXPECT_EQ(controller->LastStatus().currentState, resi::kStarted);
    EXPECT_TRUE(controller->IsStreaming());

    // "200 Success" is a success: the status line's number counts, not its words.
    Recorded result{};
    ASSERT_TRUE(WaitForEvent(resi::kAboutInfoResult, 1, &result));
    EXPECT_EQ(result.value, 1);
    EXPECT_EQ(result.customerName, "Church");
    ASSERT_TRUE(WaitForEvent(resi::kEncoderProfilesResult, 1, &result));
    EXPECT_EQ(result.value, 1);
    ASSERT_TRUE(WaitForEvent(resi::kDestinationGroupsResult, 1, &result));
    EXPECT_EQ(result.value, 1);

    const ZelResiEncoderProfile found = controller->FindEncoderProfile("p1");
    ASSERT_NE(found.id, nullptr);
    EXPECT_STREQ(found.format, "HLS");
    EXPECT_EQ(found.resolution, 720u);
    // The id must match in full: "p" does not find "p1".
    EXPECT_EQ(controller->FindEncoderProfile("p").id, nullptr);
    std::vector<std::string> names;
    // The lambda captures nothing; the list to fill travels through the user pointer.
    controller->EnumerateDestinationGroups(&names, [](void* user, const ZelResiNamedItem* item) {
        static_cast<std::vector<std::string>*>(user)->push_back(item->name);
    });
    EXPECT_EQ(names, std::vector<std::string>{"Main"});
    // The list counts as fetched just after its event: refresh once it does.
    ASSERT_TRUE(Eventually([&] {
        controller->RefreshDestinationGroups();
        return Count(resi::kDestinationGroupsResult) >= 2;
    }));
    // The callback appends, so the names of the first list have to go before the second is read.
    names.clear();
    controller->EnumerateDestinationGroups(&names, [](void* user, const ZelResiNamedItem* item) {
        static_cast<std::vector<std::string>*>(user)->push_back(item->name);
    });
    EXPECT_EQ(names, std::vector<std::string>{"Other"});

    // The program got the variables of the settings file but the loader's.
    const std::string environment = ReadFile(root / "work" / "environment.txt");
    // The closing newline makes the match cover the whole value: port 2725 would otherwise be
    // found in "HTTP_PORT=27251".
    EXPECT_NE(environment.find("HTTP_PORT=" + std::to_string(port) + "\n"), std::string::npos);
    EXPECT_NE(environment.find(std::string("CENTRAL_TOKEN=") + kToken), std::string::npos);
    EXPECT_NE(environment.find("CLIENT_VERSION=ZelP-7.16.2.1\n"), std::string::npos);
    EXPECT_NE(environment.find("RESI_REGION=eu-west\n"), std::string::npos);
    EXPECT_EQ(environment.find("evil.so"), std::string::npos);
    // The program is still running and log lines may arrive, so the text is searched under the
    // lock.
    std::lock_guard lock(mutex);
    EXPECT_EQ(logText.find(kToken), std::string::npos);
}

// One answer to the start request and what must follow: the value of the result event, whether
// output recordings are stopped, and whether the program is restarted.
struct StreamCase {
    const char* name;
    const char* mode;
    int32_t value;
    bool recordingsStopped;
    bool restarted;
};

TEST_F(ResiControllerTest, StreamStartResults) {
    StartAndPoll();
    // The case that restarts the program comes last, so that the others meet one that is already
    // polling.
    const StreamCase cases[] = {
        {"ok", "reply 200 OK", 1, false, false},
        {"no content", "reply 204 No Content", 1, false, false},
        {"refused", "reply 500 Internal Server Error", 0, true, false},
        {"closed without a reply", "close", 0, false, true},
    };
    // Results pile up over the cases, so the first case waits for result 1, the second for result
    // 2 and so on.
    size_t nth = 0;
    for (const StreamCase& c : cases) {
        Reply("_api_v1_start", c.mode, "{}");
        // Both counts are taken before the start, since its effects may come at any time after the
        // call.
        const int recordings = stoppedRecordings;
        const size_t stops = Count(resi::kProcessStopped);
        controller->StartStream("/tmp/rec", "g1", "Sunday", "Live");
        Recorded result{};
        ASSERT_TRUE(WaitForEvent(resi::kStreamStartResult, ++nth, &result)) << c.name;
        EXPECT_EQ(result.value, c.value) << c.name;
        // Read as soon as the result has arrived, so the controller must stop the recordings
        // before it sends the result.
        EXPECT_EQ(stoppedRecordings > recordings, c.recordingsStopped) << c.name;
        if (c.restarted) {
            // A start that got no answer restarts the program.
            EXPECT_TRUE(WaitForEvent(resi::kProcessStopped, stops + 1)) << c.name;
        }
    }
    // The body is compared as text, so the order of the JSON keys counts too.
    const std::string requests = ReadFile(root / "work" / "requests.log");
    EXPECT_NE(requests.find(R"(POST /api/v1/start {"folderPath":"/tmp/rec","destination":)"
                            R"({"name":"Sunday","description":"Live"},"destinationGroupId":"g1"})"),
              std::string::npos);
}

TEST_F(ResiControllerTest, RemoteStartLeavesOutTheGroupOnce) {
    // Stopped but requested to start is how the encoder asks for a start. It is set before the
    // program runs, so that the first status already carries it.
    Reply("_api_v1_status", "reply 200 OK",
          R"({"currentState":"STOPPED","requestedState":"STARTED","accountStatus":"ACTIVE"})");
    StartAndPoll();
    Reply("_api_v1_start", "reply 200 OK", "{}");
    controller->StartStream("/f", "g1", "n", "d");
    ASSERT_TRUE(WaitForEvent(resi::kStreamStartResult, 1));
    // Once the encoder no longer asks for a start, a start names its group again.
    Reply("_api_v1_status", "reply 200 OK",
          R"({"currentState":"STARTED","requestedState":"STARTED","accountStatus":"ACTIVE"})");
    // A status fetched before the new reply was in place may still come in, so the loop goes on
    // until the controller itself holds the started state.
    for (int i = 0; i < 50 && controller->LastStatus().currentState != resi::kStarted; ++i) {
        ASSERT_TRUE(AdvanceUntil(resi::kStatus, Count(resi::kStatus) + 1));
    }
    controller->StartStream("/f", "g1", "n", "d");
    ASSERT_TRUE(WaitForEvent(resi::kStreamStartResult, 2));
    const std::string requests = ReadFile(root / "work" / "requests.log");
    const size_t first = requests.find("POST /api/v1/start");
    ASSERT_NE(first, std::string::npos);
    // Cuts out the first start request up to its newline. The first must lack the group, and the
    // search after it must find the group in what follows.
    const std::string firstLine = requests.substr(first, requests.find('\n', first) - first);
    EXPECT_EQ(firstLine.find("destinationGroupId"), std::string::npos);
    EXPECT_NE(requests.find("destinationGroupId", first + firstLine.size()), std::string::npos);
}

// Moves on by one character after each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(ResiControllerTest, ListRepliesThatFailAreReportedAndAskedAgain) {
    // An error status with a JSON body: the list is taken but the result says 0.
    Reply("_api_v1_encoderprofiles", "reply 500 Internal Server Error", R"([{"id":"x"}])");
    Reply("_api_v1_about", "reply 200 OK", "not json");
    Reply("_api_v1_destinationgroups_refresh_false", "close");
    StartAndPoll();
    Recorded result{};
    ASSERT_TRUE(WaitForEvent(resi::kEncoderProfilesResult, 1, &result));
    EXPECT_EQ(result.value, 0);
    EXPECT_NE(controller->FindEncoderProfile("x").id, nullptr);
    ASSERT_TRUE(WaitForEvent(resi::kAboutInfoResult, 1, &result));
    EXPECT_EQ(result.value, 0);
    EXPECT_EQ(result.customerName, "");
    // A group request that got no answer is sent again with a later status.
    const std::string request = "GET /api/v1/destinationgroups?refresh=false";
    // Each round brings in one more status, as the request is repeated along with the polling and
    // not on its own.
    for (int i = 0; i < 50 && Occurrences(ReadFile(root / "work" / "requests.log"), request) < 2;
         ++i) {
        ASSERT_TRUE(AdvanceUntil(resi::kStatus, Count(resi::kStatus) + 1));
    }
    EXPECT_GE(Occurrences(ReadFile(root / "work" / "requests.log"), request), 2u);
    // A connection closed without a reply yields no result event, unlike the two failures above,
    // which report 0.
    EXPECT_EQ(Count(resi::kDestinationGroupsResult), 0u);
    // The profiles counted as fetched: asked for once only.
    EXPECT_EQ(Occurrences(ReadFile(root / "work" / "requests.log"), "GET /api/v1/encoderprofiles"),
              1u);
}

// No location or token is set here, so no program runs and each call has to produce its event
// without one.
TEST_F(ResiControllerTest, WithoutAProgramRequestsAnswerAtOnce) {
    controller->RefreshDestinationGroups();  // never fetched: nothing happens
    controller->StartStream("/f", "g", "n", "d");
    Recorded result{};
    ASSERT_TRUE(WaitForEvent(resi::kStreamStartResult, 1, &result));
    EXPECT_EQ(result.value, 0);
    // The failed start stopped the recordings exactly once, and did so before its result was sent.
    EXPECT_EQ(stoppedRecordings, 1);
    controller->StopStream();
    ASSERT_TRUE(WaitForEvent(resi::kStreamStopResult, 1, &result));
    EXPECT_EQ(result.value, 0);
    EXPECT_EQ(Count(resi::kDestinationGroupsResult), 0u);
    controller->BeginUpdate();
    ASSERT_TRUE(WaitForEvent(resi::kStoppedForUpdate, 1, &result));
    controller->BeginPluginRemoval();
    ASSERT_TRUE(WaitForEvent(resi::kStoppedForPluginRemoval, 1, &result));
}

TEST_F(ResiControllerTest, UpdateStopsTheProgramUntilItEnds) {
    StartAndPoll();
    controller->BeginUpdate();
    ASSERT_TRUE(WaitForEvent(resi::kStoppedForUpdate));
    controller->SetAccessToken("another-token");  // no start during the update
    // Lets the new token be handled first, so that the count below shows it caused no start.
    ASSERT_TRUE(controller->WaitForQueuedWorkForTesting());
    EXPECT_EQ(processes->Starts(), 1);
    // Removes the mark of the first run, so that Listening() can only become true through the
    // second.
    fs::remove(root / "work" / "listening");
    controller->EndUpdate();
    ASSERT_TRUE(Eventually([&] { return Listening(); }));
    EXPECT_EQ(processes->Starts(), 2);
    // The first process state came in StartAndPoll; this is the one for the new run.
    ASSERT_TRUE(AdvanceUntil(resi::kProcessState, 2));
}

TEST_F(ResiControllerTest, ProgramRestartedByTheManagerStaysReportedRunning) {
    StartAndPoll();
    fs::remove(root / "work" / "listening");
    std::ifstream pidFile(root / "work" / "pid");
    pid_t pid = 0;
    pidFile >> pid;
    // If no pid could be read, the value is 0, and kill would signal the test's own process group.
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(Eventually([&] { return Listening(); }));  // started again by the manager
    // Still 1, because the manager brought the program back without the controller calling Start
    // again.
    EXPECT_EQ(processes->Starts(), 1);
    EXPECT_TRUE(AdvanceUntil(resi::kStatus, Count(resi::kStatus) + 1));
    // Checked after a fresh status has come in, so the controller has gone on polling the new
    // process without reporting a stop.
    EXPECT_EQ(Count(resi::kProcessStopped), 0u);
}

}  // namespace
}  // namespace zel
