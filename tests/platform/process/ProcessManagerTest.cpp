/*
 * Tests how child processes are started, stopped, restarted and reported, using a small helper
 * program whose first argument selects its behaviour. The fixture gives its manager a logger and
 * its children callbacks that write into one mutex-guarded Record; tests start a child, poll until
 * a state or record appears, then check it. Derived fixtures replace the clock or the length of a
 * grace second so that crash loops and timeouts run quickly. The teardown tests build their own
 * manager, because they destroy it while an exit is being handled.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/LetGoThreads.h"
#include "platform/process/ProcessManager.h"
#include "tests/base/runtime/Bounded.h"

using zel::ProcessManager;
using Child = ProcessManager::ChildProcess;

namespace {

// Polls the condition on the calling thread every 300 microseconds for up to 30 seconds. The
// condition is tested before the deadline, so it runs at least once. Conditions here often lock
// the record's mutex, so don't call this while holding it.
bool Eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return true;
}

// What the callbacks reported. They can run while the test thread is reading, so hold the mutex
// for every access made while a child may still be active.
struct Record {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> log;
    // The exit callback's two arguments in order of arrival: the final flag, then the exit code.
    std::vector<std::pair<bool, int64_t>> exits;
    std::vector<size_t> chunks;
    std::string out;
    int starts = 0;

    // Copies one field under the lock, so the caller can compare it without holding anything. The
    // mutex is not recursive: calling this, Logged or ExitCount with it held would deadlock.
    template <typename T>
    T Read(T Record::*member) {
        std::lock_guard lock(mutex);
        return this->*member;
    }
    // Matches a whole logged line, not a part of it.
    bool Logged(const std::string& text) {
        std::lock_guard lock(mutex);
        for (auto& [level, line] : log) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }
    size_t ExitCount() {
        std::lock_guard lock(mutex);
        return exits.size();
    }
};

class ProcessManagerTest : public ::testing::Test {
protected:
    // Derived fixtures pass their own options through here; plain tests get the defaults.
    explicit ProcessManagerTest(ProcessManager::Options options = {})
        : manager_(std::make_unique<ProcessManager>(std::move(options))) {
        manager_->CreateJob([this](int32_t level, std::string_view text) {
            std::lock_guard lock(record_.mutex);
            record_.log.emplace_back(level, std::string(text));
        });
    }
    // Runs before the fixture's members are destroyed. One test has already called Shutdown itself
    // by then, so a second call must be harmless.
    void TearDown() override {
        manager_->Shutdown();
        manager_.reset();
    }

    // Builds a child that reports into the record but does not start it, so a test can still
    // replace a callback first. Stderr keeps its default handling.
    std::shared_ptr<Child> Make(std::vector<std::string> args, bool restart = false,
                                std::vector<std::string> env = {}) {
        auto child =
            manager_->Create(ZEL_TEST_CHILD, std::move(args), std::move(env), restart, true);
        child->SetExitCallback([this](bool final, int64_t code) {
            std::lock_guard lock(record_.mutex);
            record_.exits.emplace_back(final, code);
            // Returning false asks for no restart, so in tests that keep this callback any restart
            // comes from the restart argument.
            return false;
        });
        child->SetStartCallback([this] {
            std::lock_guard lock(record_.mutex);
            ++record_.starts;
        });
        child->SetStdoutCallback([this](const char* data, size_t length) {
            std::lock_guard lock(record_.mutex);
            record_.chunks.push_back(length);
            record_.out.append(data, length);
        });
        return child;
    }

    // Declared before the manager so that it is destroyed after it; the logger and callbacks write
    // into it.
    Record record_;
    std::unique_ptr<ProcessManager> manager_;
};

TEST_F(ProcessManagerTest, ExitCodesReachTheExitCallbackOnce) {
    struct Case {
        std::vector<std::string> args;
        int64_t code;
    };
    // A signal we did not send is reported as 128 + the signal, SIGKILL included.
    const Case cases[] = {{{"exit", "0"}, 0},
                          {{"exit", "3"}, 3},
                          {{"exit", "255"}, 255},
                          {{"signal", std::to_string(SIGKILL)}, 128 + SIGKILL},
                          {{"signal", std::to_string(SIGUSR1)}, 128 + SIGUSR1}};
    for (const Case& c : cases) {
        {
            // Locked in its own block: the callbacks of the child started below need this mutex.
            std::lock_guard lock(record_.mutex);
            record_.exits.clear();
        }
        auto child = Make(c.args);
        ASSERT_TRUE(child->Start());
        // Waits for the state, not the first exit record, so that a second report made during the
        // same exit's handling would be counted below.
        ASSERT_TRUE(Eventually([&] { return child->GetState() == Child::kStopped; })) << c.code;
        std::lock_guard lock(record_.mutex);
        ASSERT_EQ(record_.exits.size(), 1u) << c.code;
        // The final flag is false even though nothing restarts the child: it ended by itself, with
        // no Kill and no crash limit reached.
        EXPECT_EQ(record_.exits[0], (std::pair{false, c.code}));
    }
    EXPECT_EQ(record_.Read(&Record::starts), 5);
}

// The child writes 3000 bytes at once, which needs at least three chunks, for example 1024 + 1024
// + 952. The exact split is left open. Waiting just for the exit also checks that all output is
// delivered before the exit callback runs.
TEST_F(ProcessManagerTest, OutputComesInChunksOfAtMost1024Bytes) {
    auto child = Make({"output", "3000"});
    ASSERT_TRUE(child->Start());
    ASSERT_TRUE(Eventually([&] { return record_.ExitCount() == 1; }));
    std::lock_guard lock(record_.mutex);
    EXPECT_EQ(record_.out, std::string(3000, 'x'));
    for (size_t c : record_.chunks) {
        EXPECT_GE(c, 1u);
        EXPECT_LE(c, 1024u);
    }
}

TEST_F(ProcessManagerTest, DefaultOutputCallbacksLogStderrAsErrors) {
    // Created without Make so that no callback is set and the output takes the default path to the
    // fixture's logger.
    auto child = manager_->Create(ZEL_TEST_CHILD, {"stderr", "broken pipe"}, {}, false, true);
    ASSERT_TRUE(child->Start());
    ASSERT_TRUE(Eventually([&] { return child->GetState() == Child::kStopped; }));
    // A separate wait, so the test does not depend on the line being logged before the state
    // changes. It also guarantees that the loop below finds a line to check.
    ASSERT_TRUE(Eventually([&] { return record_.Logged("broken pipe"); }));
    std::lock_guard lock(record_.mutex);
    for (auto& [level, line] : record_.log) {
        if (line == "broken pipe") {
            EXPECT_EQ(level, 2);
        }
    }
}

// Names are compared with case: ZELTEST_B must be added beside the inherited ZELTEST_b. A name
// ends at the first equals sign, so ZELTEST_C keeps the value x=y.
TEST_F(ProcessManagerTest, EnvironmentAdditionsReplaceSameNameOnly) {
    setenv("ZELTEST_A", "inherited", 1);
    setenv("ZELTEST_b", "kept", 1);
    auto child = Make({"env", "ZELTEST_"}, false,
                      {"ZELTEST_A=replaced", "ZELTEST_B=added", "ZELTEST_C=x=y"});
    ASSERT_TRUE(child->Start());
    ASSERT_TRUE(Eventually([&] { return record_.ExitCount() == 1; }));
    const std::string out = record_.Read(&Record::out);
    // The newline in the search text makes sure the whole value matches, not just its beginning.
    EXPECT_NE(out.find("ZELTEST_A=replaced\n"), std::string::npos);
    EXPECT_EQ(out.find("inherited"), std::string::npos);
    EXPECT_NE(out.find("ZELTEST_b=kept\n"), std::string::npos);
    EXPECT_NE(out.find("ZELTEST_B=added\n"), std::string::npos);
    EXPECT_NE(out.find("ZELTEST_C=x=y\n"), std::string::npos);
    // These were set in the test process itself, so later children would inherit them.
    unsetenv("ZELTEST_A");
    unsetenv("ZELTEST_b");
}

TEST_F(ProcessManagerTest, ArgumentsArePassedAsTheyAreWithoutAShell) {
    // A shell would split this at the spaces and the semicolon, expand $(x) and strip the quotes.
    // The helper echoes its argument to stderr, so any such change shows in the comparison.
    auto child = Make({"stderr", "a b; rm -rf / $(x) \"q\""});
    child->SetStderrCallback([this](const char* data, size_t length) {
        std::lock_guard lock(record_.mutex);
        record_.out.append(data, length);
    });
    ASSERT_TRUE(child->Start());
    ASSERT_TRUE(Eventually([&] { return record_.ExitCount() == 1; }));
    EXPECT_EQ(record_.Read(&Record::out), "a b; rm -rf / $(x) \"q\"");
}

TEST_F(ProcessManagerTest, MissingProgramFailsToStart) {
    // Restart is on, yet a failed start must not lead to retries. State and log are checked
    // without polling, so Start has to report the failure before it returns.
    auto child = manager_->Create("/nonexistent/zel-program", {}, {}, true, true);
    EXPECT_FALSE(child->Start());
    EXPECT_EQ(child->GetState(), Child::kStopped);
    EXPECT_TRUE(record_.Logged("Unable to start process '/nonexistent/zel-program'"));
}

// Kill is refused both before the first start and after the stop; a second Start is refused while
// the first process runs.
TEST_F(ProcessManagerTest, StartWhileRunningAndKillWhileStoppedAreRefused) {
    auto child = Make({"sleep", "5000"});
    EXPECT_FALSE(child->Kill(0));
    ASSERT_TRUE(child->Start());
    EXPECT_FALSE(child->Start());
    EXPECT_TRUE(child->Kill(0));
    ASSERT_TRUE(Eventually([&] { return child->GetState() == Child::kStopped; }));
    EXPECT_FALSE(child->Kill(0));
}

TEST_F(ProcessManagerTest, KillNowStopsWithoutRestartEvenWhenRestartIsAlwaysOn) {
    auto child = Make({"sleep", "5000"}, /*restart=*/true);
    ASSERT_TRUE(child->Start());
    EXPECT_TRUE(child->Kill(0));
    // Stopped is the last step of the exit's handling: a restart would have come before it.
    ASSERT_TRUE(Eventually([&] { return child->GetState() == Child::kStopped; }));
    std::lock_guard lock(record_.mutex);
    ASSERT_EQ(record_.exits.size(), 1u);
    EXPECT_TRUE(record_.exits[0].first);
    // A plain death by SIGKILL would be 128 + 9 = 137, as in the exit code test.
    EXPECT_EQ(record_.exits[0].second, 1);  // our termination's code, not a death by signal
    EXPECT_EQ(record_.starts, 1);
}

TEST_F(ProcessManagerTest, KillDuringTheExitHandlingSignalsNothingAndPreventsTheRestart) {
    // The process is reaped before its exit callback runs: its number may already belong to
    // another process, so the Kill must not signal it, and the stop it asks for must hold.
    auto child = Make({"exit", "0"}, /*restart=*/true);
    // A raw pointer, because a shared one captured in the child's own callback would keep the
    // child alive in a cycle.
    Child* raw = child.get();
    // -1 means the callback has not run yet; afterwards 0 is a refused Kill and 1 an accepted one.
    std::atomic<int> killResult{-1};
    // Starts at 0, so the -1 expected below proves that the callback read the process number after
    // it was cleared.
    std::atomic<pid_t> pidInCallback{0};
    child->SetExitCallback([&, raw](bool, int64_t) {
        pidInCallback = raw->Pid();
        killResult = raw->Kill(0) ? 1 : 0;
        // Asks for a restart on top of the restart argument; the Kill must win over both.
        return true;
    });
    ASSERT_TRUE(child->Start());
    ASSERT_TRUE(Eventually(
        [&] { return killResult.load() != -1 && child->GetState() == Child::kStopped; }));
    EXPECT_EQ(killResult.load(), 1);
    EXPECT_EQ(pidInCallback.load(), -1);
    EXPECT_EQ(record_.Read(&Record::starts), 1);
}

TEST_F(ProcessManagerTest, ExitCallbackAskingForRestartRestartsTheChild) {
    auto child = Make({"sleep", "1"});
    std::atomic<int> runs{0};
    // The first two exits count to 1 and 2 and ask for a restart; the third counts to 3 and does
    // not. That makes three starts with the restart argument off.
    child->SetExitCallback([&](bool final, int64_t) { return !final && ++runs < 3; });
    ASSERT_TRUE(child->Start());
    ASSERT_TRUE(
        Eventually([&] { return runs.load() == 3 && child->GetState() == Child::kStopped; }));
    EXPECT_EQ(record_.Read(&Record::starts), 3);
}

TEST_F(ProcessManagerTest, SpawnHookHandsADescriptorAsFd3OnEveryStart) {
    std::vector<int> ours;
    auto child = Make({"fd3", "hello"});
    // Each start gets a fresh pair: one end stays here for reading, the other is handed to the
    // manager, which closes its copy. Both are close-on-exec, so the child does not also inherit
    // our end.
    child->SetSpawnHook([&] {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ours.push_back(pair[0]);
        return std::vector<int>{pair[1]};
    });
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(child->Start());
        ASSERT_TRUE(Eventually([&] { return child->GetState() == Child::kStopped; }));
        char buffer[16] = {};
        // The child has already exited, but its five bytes wait in the socket's buffer.
        EXPECT_EQ(read(ours.back(), buffer, sizeof buffer), 5);
        EXPECT_STREQ(buffer, "hello");
        // The manager closed its copy of the child's end: EOF follows.
        EXPECT_EQ(read(ours.back(), buffer, sizeof buffer), 0);
    }
    for (int fd : ours) {
        close(fd);
    }
}

// Services are often started with a descriptor limit of 64; the child inherits it, so the
// descriptors handed to it must be placed without asking for numbers at or above that limit.
TEST_F(ProcessManagerTest, SpawnHookWorksUnderALowDescriptorLimit) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Lowers the soft limit alone. The hard limit stays, so the old soft value can be set again
    // without privileges.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Puts the limit back on scope exit, including when an ASSERT returns early, so later tests do
    // not run with 64 descriptors.
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto child = Make({"fd3", "low"});
    // Hands over the same descriptor whenever it is called, which suits this test's single start:
    // the manager closes it, so just our end is closed below.
    child->SetSpawnHook([&] { return std::vector<int>{pair[1]}; });
    ASSERT_TRUE(child->Start());
    ASSERT_TRUE(Eventually([&] { return child->GetState() == Child::kStopped; }));
    char buffer[16] = {};
    EXPECT_EQ(read(pair[0], buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "low");
    close(pair[0]);
}

TEST_F(ProcessManagerTest, DestroyingARunningKillOnShutdownChildKillsIt) {
    auto child = Make({"sleep", "5000"});
    ASSERT_TRUE(child->Start());
    // Copied while the child runs, since Pid gives -1 once the process is reaped.
    const pid_t pid = child->Pid();
    ASSERT_GT(pid, 0);
    // The manager's list holds a reference too; drop both.
    manager_->Shutdown();
    child.reset();
    // Signal 0 sends nothing and only checks that the process exists. It still succeeds for a
    // zombie, so the wait ends when the child has been reaped as well as killed.
    EXPECT_TRUE(Eventually([&] { return kill(pid, 0) != 0; }));
}

// The owner of the manager frees what its logger and callbacks write into once the manager is
// gone, so an exit still being handled then must end before the destructor returns.
TEST(ProcessManagerTeardown, DestructionWaitsForAnExitBeingHandled) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        bool returned = false;
    };
    // Shared, so that a thread the manager failed to wait for cannot touch a freed gate.
    auto gate = std::make_shared<Gate>();
    ProcessManager::Options options;
    options.exitWaitBegins = [gate] {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
        gate->changed.notify_all();
    };
    zel::testing::FinishesWithin(std::chrono::seconds(20), "manager destroyed during an exit", [&] {
        auto manager = std::make_unique<ProcessManager>(options);
        auto child = manager->Create(ZEL_TEST_CHILD, {"exit", "0"}, {}, false, true);
        child->SetExitCallback([gate](bool, int64_t) {
            std::unique_lock lock(gate->mutex);
            gate->entered = true;
            gate->changed.notify_all();
            // The time limit lets the callback finish even when the hook is never called, so the
            // failure shows as released being false, not as a hang.
            gate->changed.wait_for(lock, std::chrono::seconds(2), [&] { return gate->released; });
            gate->returned = true;
            return false;
        });
        ASSERT_TRUE(child->Start());
        child.reset();  // the manager's list holds the child while it runs
        {
            // The manager must not be destroyed before the callback is running, or the test would
            // not cover an exit in progress.
            std::unique_lock lock(gate->mutex);
            ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(10),
                                               [&] { return gate->entered; }));
        }
        manager.reset();
        std::lock_guard lock(gate->mutex);
        EXPECT_TRUE(gate->released);
        EXPECT_TRUE(gate->returned);
    });
}

// The manager and its last child go inside the child's exit callback, so the manager ends on the
// child's own thread, which it cannot join: that thread is let go, and a teardown joins it.
TEST(ProcessManagerTeardown, ManagerEndingOnItsChildsThreadLetsThatThreadGo) {
    // Passes the last reference to the child into its exit callback. The callback holds it by
    // shared pointer, so it is still valid after the test body has let go.
    struct Held {
        std::mutex mutex;
        std::shared_ptr<Child> child;
        bool returned = false;
    };
    auto held = std::make_shared<Held>();
    zel::testing::FinishesWithin(
        std::chrono::seconds(20), "manager ended on its child's thread", [&] {
            auto manager = std::make_unique<ProcessManager>(ProcessManager::Options{});
            auto child = manager->Create(ZEL_TEST_CHILD, {"exit", "0"}, {}, false, true);
            child->SetExitCallback([held](bool, int64_t) {
                std::shared_ptr<Child> last;
                {
                    std::lock_guard lock(held->mutex);
                    // Moved out under the lock but released after it, so the teardown this
                    // triggers does not run with the mutex held.
                    last = std::move(held->child);
                }
                last.reset();  // the last owner of the manager's state
                std::lock_guard lock(held->mutex);
                held->returned = true;
                return false;
            });
            {
                std::lock_guard lock(held->mutex);
                held->child = child;
            }
            // The child still starts after this: it keeps alive the manager's state that it needs.
            manager.reset();
            ASSERT_TRUE(child->Start());
            // From here the test holds the child just through held, which the callback empties.
            child.reset();
            ASSERT_TRUE(Eventually([&] {
                std::lock_guard lock(held->mutex);
                return held->returned;
            }));
            // The callback sets returned before its thread has finished, so this joins the
            // remainder; 0 is expected back.
            EXPECT_EQ(common::JoinLetGoThreads(), 0u);
        });
}

// A clock that stands still: every exit counts as quick.
class CrashLoopTest : public ProcessManagerTest {
protected:
    CrashLoopTest() : ProcessManagerTest(Options()) {}
    static ProcessManager::Options Options() {
        ProcessManager::Options o;
        // With the same reading at start and exit, each run appears to last zero time.
        o.now = [] { return int64_t{1'000'000'000}; };
        return o;
    }
};

// The fifth quick exit ends the series: the first four are reported with the final flag false, the
// fifth with it true, and no sixth start follows.
TEST_F(CrashLoopTest, FiveQuickExitsStopTheRestarts) {
    auto child = Make({"exit", "1"}, /*restart=*/true);
    ASSERT_TRUE(child->Start());
    ASSERT_TRUE(Eventually(
        [&] { return record_.Logged("Process crashed 5 times on startup, aborting restart"); }));
    // Stopped is the last step of the exit's handling: a sixth start would have come before it.
    ASSERT_TRUE(Eventually([&] { return child->GetState() == Child::kStopped; }));
    std::lock_guard lock(record_.mutex);
    EXPECT_EQ(record_.starts, 5);
    ASSERT_EQ(record_.exits.size(), 5u);
    EXPECT_FALSE(record_.exits[3].first);
    EXPECT_TRUE(record_.exits[4].first);
    // Counts the start lines seen so far, which is also the retry number expected on the next one:
    // the first line has no suffix, the second says retry 1, the fifth retry 4.
    int retries = 0;
    for (auto& [level, line] : record_.log) {
        if (line.find("Started process") == 0) {
            const bool hasSuffix = line.find(" - retry ") != std::string::npos;
            EXPECT_EQ(hasSuffix, retries > 0) << line;
            if (hasSuffix) {
                // The closing parenthesis is part of the match, so retry 1 cannot be mistaken for
                // retry 10.
                EXPECT_NE(line.find(" - retry " + std::to_string(retries) + ")"), std::string::npos)
                    << line;
            }
            ++retries;
        }
    }
    EXPECT_EQ(retries, 5);
}

// The first run lasts six seconds of this clock, every later one none: the long run resets the
// count of quick exits, so the next start carries no retry suffix and a new series begins.
class LongRunTest : public ProcessManagerTest {
protected:
    LongRunTest() : ProcessManagerTest(Options()) {}
    static ProcessManager::Options Options() {
        ProcessManager::Options o;
        // Read once at each start and once at each exit: the second reading ends the first run.
        o.now = [calls = std::make_shared<std::atomic<int>>(0)] {
            return (calls->fetch_add(1) >= 1 ? int64_t{6'000'000'000} : int64_t{0});
        };
        return o;
    }
};

// One long run plus five quick ones gives six starts. The long run does not count, so the second
// start has no suffix either, and the retries then go from 1 to 4 before the limit stops them.
TEST_F(LongRunTest, ALongRunResetsTheQuickExits) {
    auto child = Make({"exit", "1"}, /*restart=*/true);
    ASSERT_TRUE(child->Start());
    ASSERT_TRUE(Eventually(
        [&] { return record_.Logged("Process crashed 5 times on startup, aborting restart"); }));
    ASSERT_TRUE(Eventually([&] { return child->GetState() == Child::kStopped; }));
    std::vector<std::string> suffixes;
    {
        std::lock_guard lock(record_.mutex);
        EXPECT_EQ(record_.starts, 6);
        for (auto& [level, line] : record_.log) {
            if (line.rfind("Started process", 0) == 0) {
                const auto at = line.find(" - retry ");
                // Keeps the text from the suffix to the end of the line, or an empty string for a
                // start without one.
                suffixes.push_back(at == std::string::npos ? "" : line.substr(at));
            }
        }
        ASSERT_EQ(record_.exits.size(), 6u);
        EXPECT_TRUE(record_.exits.back().first);
    }
    const std::vector<std::string> expected = {"",           "",           " - retry 1)",
                                               " - retry 2)", " - retry 3)", " - retry 4)"};
    EXPECT_EQ(suffixes, expected);
}

// Seconds of grace last 10 ms here.
class GraceTest : public ProcessManagerTest {
protected:
    GraceTest() : ProcessManagerTest(Options()) {}
    static ProcessManager::Options Options() {
        ProcessManager::Options o;
        // Shortens the unit in which Kill counts its grace, so Kill(1) below waits about 10 ms.
        o.second = std::chrono::milliseconds(10);
        return o;
    }
};

TEST_F(GraceTest, TermFirstThenKillAfterTheGrace) {
    struct Case {
        std::vector<std::string> args;
        int64_t code;
    };
    // The sleeping child dies of SIGTERM within the grace and reports 128 + 15 = 143. The stubborn
    // one ignores it, is killed when the grace ends and reports 1, the same code as Kill(0).
    for (const Case& c : {Case{{"sleep", "5000"}, 128 + SIGTERM}, Case{{"stubborn"}, 1}}) {
        {
            std::lock_guard lock(record_.mutex);
            // Cleared for each case: the waits below look for exactly one exit and for output that
            // is just the word ready.
            record_.exits.clear();
            record_.out.clear();
        }
        auto child = Make(c.args);
        ASSERT_TRUE(child->Start());
        if (c.args[0] == "stubborn") {
            // SIGTERM must find the handler in place.
            ASSERT_TRUE(Eventually([&] { return record_.Read(&Record::out) == "ready"; }));
        }
        EXPECT_TRUE(child->Kill(1));
        ASSERT_TRUE(Eventually([&] { return record_.ExitCount() == 1; }));
        std::lock_guard lock(record_.mutex);
        // The final flag is true in both cases, because the stop was asked for, even where the
        // process died of the signal itself.
        EXPECT_EQ(record_.exits[0], (std::pair{true, c.code})) << c.args[0];
    }
}

}  // namespace
