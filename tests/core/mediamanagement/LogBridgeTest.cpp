#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/LetGoThreads.h"
#include "core/mediamanagement/LogBridge.h"
#include "core/mediamanagement/ProtoWire.h"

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

TEST(LogBridge, FilterDecidesWhatReachesTheHost) {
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
    }
}

TEST(LogBridge, EntriesCarryLineLevelAndTarget) {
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
}

TEST(LogBridge, RegistersAgainAfterUnregisterAndRefusesASecondLiveOne) {
    LogHost first, second, third;
    {
        Registration reg(first, nullptr);
        ::testing::internal::CaptureStderr();
        logbridge::Register(second.Callback());  // refused while the first is live
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Failed to set logger - likely because it was already set. Error: "),
                  std::string::npos);
        MEDIA_LOG(Info, "media::client::actor", "to the first");
        ASSERT_TRUE(first.WaitForText("to the first"));
    }
    {
        Registration reg(third, nullptr);
        MEDIA_LOG(Info, "media::client::actor", "to the third");
        ASSERT_TRUE(third.WaitForText("to the third"));
    }
    EXPECT_FALSE(second.Has("to the first"));
    EXPECT_FALSE(first.Has("to the third"));
}

// A host slower than the loggers: once the queue is full a logger waits for room, and every line
// reaches the host, in order, when it goes on.
TEST(LogBridge, ASlowHostMakesLoggersWaitAndLosesNoLine) {
    LogHost host;
    host.block = true;
    {
        Registration reg(host, nullptr);
        ASSERT_TRUE(host.WaitForText("Logging has been registered."));  // the thread now waits in the host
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
            if (e.message.find("line ") == std::string::npos) continue;
            EXPECT_NE(e.message.find("line " + std::to_string(next) + "."), std::string::npos)
                << e.message;
            ++next;
        }
        EXPECT_EQ(next, count);
    }
}

// A host that unregisters from inside its log callback ends the bridge on the logging thread
// itself: that thread is let go, and the teardown that follows joins it.
TEST(LogBridge, UnregisteringFromTheCallbackLeavesTheThreadForTheTeardown) {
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
}

}  // namespace
}  // namespace media
