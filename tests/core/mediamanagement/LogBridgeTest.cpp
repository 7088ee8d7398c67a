#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/LetGoThreads.h"
#include "core/mediamanagement/LogBridge.h"
#include "core/mediamanagement/ProtoWire.h"
#include "zelcore/zel_media.h"

namespace media {
namespace {

struct Entry {
    std::string message;
    int level = 0;
    std::string target;
};

Entry DecodeEntry(const std::uint8_t* data, std::size_t len) {
    Entry e;
    wire::Reader r(data, len);
    r.Top([&](std::uint32_t f, int wt) {
        if (f == 1) e.message = r.String(wt);
        else if (f == 2) e.level = r.Int32(wt);
        else if (f == 3) e.target = r.String(wt);
        else r.Skip(f, wt);
    });
    return e;
}

struct LogHost {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Entry> entries;
    std::vector<std::string> raw;
    bool block = false;

    static void Receive(void* ctx, const std::uint8_t* data, std::size_t len) {
        auto* self = static_cast<LogHost*>(ctx);
        std::unique_lock lock(self->mu);
        self->entries.push_back(DecodeEntry(data, len));
        self->raw.emplace_back(reinterpret_cast<const char*>(data), len);
        self->cv.notify_all();
        self->cv.wait(lock, [&] { return !self->block; });
    }
    HostCallback Callback() { return {this, &LogHost::Receive}; }
    // Waits for an entry whose message contains `text`.
    bool WaitForText(const std::string& text) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const auto& e : entries)
                if (e.message.find(text) != std::string::npos) return true;
            return false;
        });
    }
    bool Has(const std::string& text) {
        std::lock_guard lock(mu);
        for (const auto& e : entries)
            if (e.message.find(text) != std::string::npos) return true;
        return false;
    }
    void Release() {
        {
            std::lock_guard lock(mu);
            block = false;
            cv.notify_all();  // under the lock: the waiter may destroy us next
        }
    }
};

// Registers with the filter variable set to `filter` (nullptr: unset) and unregisters at the end.
struct Registration {
    explicit Registration(LogHost& host, const char* filter) {
        if (filter) ::setenv(logbridge::kFilterVariable, filter, 1);
        else ::unsetenv(logbridge::kFilterVariable);
        logbridge::Register(host.Callback());
    }
    ~Registration() {
        logbridge::Unregister();
        ::unsetenv(logbridge::kFilterVariable);
    }
};

// Logging registers once per process, so every case that registers runs in a process of its own:
// the test program started again for that case alone. The case passes when the process ends with
// no failed expectation (their messages are in the output).
template <class Body>
[[noreturn]] void RunThenExit(Body&& body) {
    body();
    // The failures go to standard error too, which the death test shows when the exit code is
    // not the one expected.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const ::testing::TestResult* result = info != nullptr ? info->result() : nullptr;
    for (int i = 0; result != nullptr && i < result->total_part_count(); ++i) {
        const auto& part = result->GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "",
                         part.line_number(), part.message());
    }
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}
#define EXPECT_IN_OWN_PROCESS(...) \
    EXPECT_EXIT(RunThenExit(__VA_ARGS__), ::testing::ExitedWithCode(0), "")

class LogBridge : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LogBridge, FilterDecidesWhatReachesTheHost) {
    struct Case {
        const char* name;
        const char* filter;
        bool registrationLine, traceOfActor, debugOfClient;
    };
    const std::vector<Case> cases = {
        {"unset", nullptr, true, false, true},
        {"only commas", ",", true, false, true},
        {"off", "off", false, false, false},
        {"one target at trace", "media::transport::actor=trace", false, true, false},
        {"level digits", "5", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto inOwnProcess = [&] {
            LogHost host;
            {
                Registration reg(host, c.filter);
                MEDIA_LOG(Trace, "media::transport::actor", "trace of the actor");
                MEDIA_LOG(Debug, "media::client::actor", "debug of the client");
                // A line every case lets through marks the end of the sequence.
                MEDIA_LOG(Error, "media::transport::actor", "end marker");
                if (c.registrationLine || c.traceOfActor || c.debugOfClient) {
                    ASSERT_TRUE(host.WaitForText("end marker")) << c.name;
                }
            }
            EXPECT_EQ(host.Has("Logging has been registered."), c.registrationLine) << c.name;
            EXPECT_EQ(host.Has("trace of the actor"), c.traceOfActor) << c.name;
            EXPECT_EQ(host.Has("debug of the client"), c.debugOfClient) << c.name;
        };
        EXPECT_IN_OWN_PROCESS(inOwnProcess);
    }
}

TEST_F(LogBridge, EntriesCarryLineLevelAndTarget) {
    const auto inOwnProcess = [] {
        LogHost host;
        {
            Registration reg(host, "trace");
            MEDIA_LOG(Trace, "media::service::cache", "traced", {{"b", "2"}, {"a", Q("x")}});
            ASSERT_TRUE(host.WaitForText("traced"));
        }
        std::lock_guard lock(host.mu);
        const Entry& e = host.entries.back();
        EXPECT_EQ(e.level, 0);
        EXPECT_EQ(e.target, "media::service::cache");
        EXPECT_EQ(e.message.rfind("[core::media::service::cache:", 0), 0u);
        EXPECT_NE(e.message.find("] traced  a=\"x\" b=2"), std::string::npos);
        EXPECT_EQ(host.raw.back().find('\x10'), std::string::npos);  // no level field for TRACE
    };
    EXPECT_IN_OWN_PROCESS(inOwnProcess);
}

std::size_t Occurrences(const std::string& text, const std::string& of) {
    std::size_t n = 0;
    for (auto at = text.find(of); at != std::string::npos; at = text.find(of, at + of.size()))
        ++n;
    return n;
}

// Through the exports, as a host registers: logging is registered once per process. A later
// RegisterLogging writes the failure line and its callback never gets anything, whether the first
// registration is still in force (its callback goes on getting every line, the later
// registration's line among them), was unregistered (nothing reaches any host again), failed on
// its filter (nothing is forwarded in this process) or came after an early UnregisterLogging.
// Once the first registration's logging thread has ended, the installed filter still lets its
// events through to standard error: the first writes the thread's stop line, every later one the
// closed-queue line.
TEST_F(LogBridge, RegistrationIsOncePerProcessThroughTheExports) {
    enum class Before { FirstLive, FirstUnregistered, FirstFilterFailed, UnregisteredFirst };
    struct Case {
        const char* name;
        Before before;
        std::vector<const char*> failures;  // the failure lines' details, in order
        bool firstGetsLines;
        std::size_t stopLines, closedLines;
    };
    const char* const kAlreadySet = "Could not register the logger of log records: AlreadySet";
    const std::vector<Case> cases = {
        // The second registration's line and the event after the stop: stop line, closed line.
        {"first still registered", Before::FirstLive, {kAlreadySet}, true, 0, 0},
        {"first unregistered", Before::FirstUnregistered, {kAlreadySet}, false, 1, 1},
        {"first failed on its filter",
         Before::FirstFilterFailed,
         {"Error occurred when fetching configuration from environment variables: ", kAlreadySet},
         false,
         0,
         0},
        // The first registration's own line ends it.
        {"unregistered before the first", Before::UnregisteredFirst, {kAlreadySet}, false, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto inOwnProcess = [&] {
            LogHost first, second;
            const ZelMediaCallback firstCb{&first, &LogHost::Receive};
            const ZelMediaCallback secondCb{&second, &LogHost::Receive};
            if (c.before == Before::FirstFilterFailed)
                ::setenv(logbridge::kFilterVariable, "media::client::actor=loud", 1);
            else
                ::unsetenv(logbridge::kFilterVariable);
            ::testing::internal::CaptureStderr();
            if (c.before == Before::UnregisteredFirst)
                UnregisterLogging();
            RegisterLogging(&firstCb);
            if (c.before == Before::FirstLive || c.before == Before::FirstUnregistered) {
                EXPECT_TRUE(first.WaitForText("Logging has been registered."));
            }
            if (c.before == Before::FirstUnregistered)
                UnregisterLogging();
            ::unsetenv(logbridge::kFilterVariable);  // a filter that parses: still refused
            RegisterLogging(&secondCb);
            // An event of the library itself: a subscription to no service.
            EXPECT_EQ(MediaServiceSubscribe(nullptr, &secondCb), nullptr);
            if (c.firstGetsLines) {
                EXPECT_TRUE(first.WaitForText("Can't subscribe!"));
            }
            UnregisterLogging();  // no log callback runs once it has returned
            const std::string err = ::testing::internal::GetCapturedStderr();

            const std::string prefix =
                "Failed to set logger - likely because it was already set. Error: ";
            EXPECT_EQ(Occurrences(err, prefix), c.failures.size()) << err;
            std::size_t at = 0;
            for (const char* detail : c.failures) {
                at = err.find(prefix + detail, at);
                ASSERT_NE(at, std::string::npos) << detail << " in " << err;
                ++at;
            }
            EXPECT_EQ(Occurrences(err, "Logging shuts down"), c.stopLines) << err;
            EXPECT_EQ(Occurrences(err, "Failed to send log entry to logging thread. Error: "
                                       "sending on a closed channel\n"),
                      c.closedLines)
                << err;
            if (c.stopLines > 0 && c.closedLines > 0) {
                EXPECT_LT(err.find("Logging shuts down"), err.find("Failed to send log entry"));
            }
            std::lock_guard lockSecond(second.mu);
            EXPECT_TRUE(second.entries.empty()) << second.entries.front().message;
            std::lock_guard lockFirst(first.mu);
            std::vector<std::string> got;
            for (const auto& e : first.entries)
                got.push_back(e.message);
            if (c.firstGetsLines) {
                // Both registrations' lines, then the event, all from the first registration.
                ASSERT_EQ(got.size(), 3u);
                EXPECT_NE(got[0].find("[core::kxlog::capi::capi:"), std::string::npos) << got[0];
                EXPECT_NE(got[1].find("] Logging has been registered."), std::string::npos);
                EXPECT_NE(got[2].find("[core::media::capi::capi:"), std::string::npos) << got[2];
                EXPECT_NE(got[2].find("] Can't subscribe!  err=Call(NullPointerObject)"),
                          std::string::npos)
                    << got[2];
            } else if (c.before == Before::FirstUnregistered) {
                ASSERT_EQ(got.size(), 1u);  // its own registration line, before it unregistered
                EXPECT_NE(got[0].find("Logging has been registered."), std::string::npos);
            } else {
                EXPECT_TRUE(got.empty()) << got.front();
            }
        };
        EXPECT_IN_OWN_PROCESS(inOwnProcess);
    }
}

// A host slower than the loggers: once the queue is full a logger waits for room, and every line
// reaches the host, in order, when it goes on.
TEST_F(LogBridge, ASlowHostMakesLoggersWaitAndLosesNoLine) {
    const auto inOwnProcess = [] {
        LogHost host;
        host.block = true;
        {
            Registration reg(host, nullptr);
            // The logging thread now waits in the host.
            ASSERT_TRUE(host.WaitForText("Logging has been registered."));
            const std::size_t count = logbridge::kQueueCapacity + 50;
            std::thread logger([count] {
                for (std::size_t i = 0; i < count; ++i)
                    MEDIA_LOG(Info, "media::client::actor", "line " + std::to_string(i) + ".");
            });
            host.Release();
            logger.join();
            ASSERT_TRUE(host.WaitForText("line " + std::to_string(count - 1) + "."));
            std::lock_guard lock(host.mu);
            std::size_t next = 0;
            for (const auto& e : host.entries) {
                if (e.message.find("line ") == std::string::npos)
                    continue;
                EXPECT_NE(e.message.find("line " + std::to_string(next) + "."), std::string::npos)
                    << e.message;
                ++next;
            }
            EXPECT_EQ(next, count);
        }
    };
    EXPECT_IN_OWN_PROCESS(inOwnProcess);
}

// A host that unregisters from inside its log callback ends the bridge on the logging thread
// itself: that thread is let go, and the teardown that follows joins it.
TEST_F(LogBridge, UnregisteringFromTheCallbackLeavesTheThreadForTheTeardown) {
    const auto inOwnProcess = [] {
        ::unsetenv(logbridge::kFilterVariable);
        struct Host {
            std::mutex mu;
            std::condition_variable cv;
            int calls = 0;
            static void Receive(void* ctx, const std::uint8_t*, std::size_t) {
                auto* self = static_cast<Host*>(ctx);
                logbridge::Unregister();
                std::lock_guard lock(self->mu);
                ++self->calls;
                self->cv.notify_all();
            }
        } host;
        logbridge::Register({&host, &Host::Receive});
        {
            std::unique_lock lock(host.mu);
            ASSERT_TRUE(
                host.cv.wait_for(lock, std::chrono::seconds(5), [&] { return host.calls > 0; }));
        }
        EXPECT_EQ(common::JoinLetGoThreads(), 0u);
        MEDIA_LOG(Error, "media::transport::actor", "after the bridge ended");
        std::lock_guard lock(host.mu);
        EXPECT_EQ(host.calls, 1);
    };
    EXPECT_IN_OWN_PROCESS(inOwnProcess);
}

// Entries still queued when the host unregisters are lost: the logging thread ends on the first
// of them, so the stop line goes out then, and every later event finds the queue closed.
TEST_F(LogBridge, EntriesQueuedAtUnregisterEndTheThreadWithTheStopLine) {
    const auto inOwnProcess = [] {
        ::unsetenv(logbridge::kFilterVariable);
        struct Host {
            std::mutex mu;
            std::condition_variable cv;
            bool queued = false;  // the main thread has logged while the callback waited
            bool unregistered = false;
            std::vector<std::string> messages;
            static void Receive(void* ctx, const std::uint8_t* data, std::size_t len) {
                auto* self = static_cast<Host*>(ctx);
                {
                    std::unique_lock lock(self->mu);
                    self->messages.push_back(DecodeEntry(data, len).message);
                    self->cv.notify_all();
                    self->cv.wait(lock, [&] { return self->queued; });
                }
                logbridge::Unregister();  // two entries wait in the queue
                std::lock_guard lock(self->mu);
                self->unregistered = true;
                self->cv.notify_all();
            }
        } host;
        ::testing::internal::CaptureStderr();
        logbridge::Register({&host, &Host::Receive});
        {
            std::unique_lock lock(host.mu);
            ASSERT_TRUE(host.cv.wait_for(lock, std::chrono::seconds(5),
                                         [&] { return !host.messages.empty(); }));
        }
        MEDIA_LOG(Error, "media::transport::actor", "queued one");
        MEDIA_LOG(Error, "media::transport::actor", "queued two");
        {
            std::lock_guard lock(host.mu);
            host.queued = true;
            host.cv.notify_all();
        }
        {
            std::unique_lock lock(host.mu);
            ASSERT_TRUE(host.cv.wait_for(lock, std::chrono::seconds(5),
                                         [&] { return host.unregistered; }));
        }
        EXPECT_EQ(common::JoinLetGoThreads(), 0u);
        MEDIA_LOG(Error, "media::transport::actor", "after the stop");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Occurrences(err, "Logging shuts down"), 1u) << err;
        EXPECT_EQ(Occurrences(err, "Failed to send log entry to logging thread. Error: sending on "
                                   "a closed channel\n"),
                  1u)
            << err;
        EXPECT_LT(err.find("Logging shuts down"), err.find("Failed to send log entry")) << err;
        std::lock_guard lock(host.mu);
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_NE(host.messages[0].find("Logging has been registered."), std::string::npos);
    };
    EXPECT_IN_OWN_PROCESS(inOwnProcess);
}

}  // namespace
}  // namespace media
