#include "common/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ErrorReport.h"

namespace common {
namespace {

// Collects what the pool reports instead of writing it to standard error.
class ReportCapture {
public:
    ReportCapture() { previous_ = SetErrorReporter(&Capture); }
    ~ReportCapture() { SetErrorReporter(previous_); }

    static std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(reports_, {});
    }

private:
    static void Capture(const char* text) {
        std::lock_guard lock(mutex_);
        reports_.emplace_back(text);
    }

    static inline std::mutex mutex_;
    static inline std::vector<std::string> reports_;
    ErrorReporter previous_;
};

TEST(ThreadPool, SubmitDeliversResultsAndExceptions) {
    ThreadPool pool(3);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 100; ++i) {
        results.push_back(pool.Submit([i] { return i * i; }));
    }
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(results[i].get(), i * i);
    }
    auto failing = pool.Submit([]() -> int { throw std::runtime_error("no result"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(ThreadPool, AFailingPostedTaskIsReportedAndTheWorkerGoesOn) {
    ReportCapture capture;
    ThreadPool pool(1);
    EXPECT_TRUE(pool.Post([] { throw std::runtime_error("boom"); }));
    EXPECT_TRUE(pool.Post([] { throw 42; }));
    EXPECT_FALSE(pool.Post(std::function<void()>()));
    EXPECT_EQ(pool.Submit([] { return 7; }).get(), 7);  // the one worker survived both
    EXPECT_EQ(ReportCapture::Take(),
              (std::vector<std::string>{"Thread pool task threw an exception: boom",
                                        "Thread pool task threw an exception: unknown exception"}));
}

TEST(ThreadPool, ShutdownFinishesRunningWorkAndDiscardsQueuedWork) {
    auto pool = std::make_unique<ThreadPool>(1);
    std::promise<void> blockerStarted;
    std::promise<void> release;
    std::atomic<int> queuedRuns{0};
    std::atomic<bool> postDuringShutdown{true};

    auto blocker = pool->Submit([&, raw = pool.get(), go = release.get_future()]() mutable {
        blockerStarted.set_value();
        go.wait();
        postDuringShutdown = raw->Post([] {});
        return std::string("finished");
    });
    blockerStarted.get_future().wait();

    std::vector<std::future<void>> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(pool->Submit([&] { ++queuedRuns; }));
    }

    // The queued futures become ready only when shutdown discards them, since the only worker
    // is busy; that is when the blocker may go on. (A pool that ran queued work at shutdown would
    // never make them ready before the blocker ends, hence the bound.)
    std::thread releaser([&] {
        queued.front().wait_for(std::chrono::seconds(5));
        release.set_value();
    });
    pool.reset();
    releaser.join();

    EXPECT_EQ(blocker.get(), "finished");
    EXPECT_FALSE(postDuringShutdown);
    EXPECT_EQ(queuedRuns, 0);
    for (auto& future : queued) {
        try {
            future.get();
            ADD_FAILURE() << "discarded work must not report success";
        } catch (const std::future_error& e) {
            EXPECT_EQ(e.code(), std::future_errc::broken_promise);
        }
    }
}

TEST(ThreadPool, WorkerCountsAreBounded) {
    struct Case {
        std::size_t asked;
        std::size_t expected;
    };
    const Case cases[] = {{0, 1},
                          {1, 1},
                          {5, 5},
                          {ThreadPool::kMaxWorkers, ThreadPool::kMaxWorkers},
                          {100000, ThreadPool::kMaxWorkers}};
    for (const Case& c : cases) {
        EXPECT_EQ(ThreadPool(c.asked).WorkerCount(), c.expected) << c.asked;
    }
    EXPECT_GE(ThreadPool::DefaultWorkerCount(), 2u);
    EXPECT_LE(ThreadPool::DefaultWorkerCount(), 16u);
}

// An idle process holds no pool threads: workers start only when posted work finds none waiting,
// never past the bound, and all of them run at once when the work needs it.
TEST(ThreadPool, WorkersStartWhenWorkNeedsThemUpToTheBound) {
    ThreadPool pool(3);
    EXPECT_EQ(pool.StartedWorkerCount(), 0u);
    EXPECT_EQ(pool.Submit([] { return 1; }).get(), 1);
    EXPECT_EQ(pool.StartedWorkerCount(), 1u);

    // Three tasks that only finish together: they need three workers at once.
    std::mutex mutex;
    std::condition_variable arrived;
    int inside = 0;
    std::vector<std::future<bool>> together;
    for (int i = 0; i < 3; ++i) {
        together.push_back(pool.Submit([&] {
            std::unique_lock lock(mutex);
            ++inside;
            arrived.notify_all();
            return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return inside == 3; });
        }));
    }
    for (auto& future : together) {
        EXPECT_TRUE(future.get());
    }
    // More work than the bound starts no fourth worker.
    std::vector<std::future<int>> more;
    for (int i = 0; i < 50; ++i) {
        more.push_back(pool.Submit([i] { return i; }));
    }
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(more[i].get(), i);
    }
    EXPECT_EQ(pool.StartedWorkerCount(), 3u);
}

TEST(ThreadPool, SharedPoolIsOneInstanceThatRunsWork) {
    ThreadPool& shared = ThreadPool::Shared();
    EXPECT_EQ(&shared, &ThreadPool::Shared());
    EXPECT_EQ(shared.WorkerCount(), ThreadPool::DefaultWorkerCount());
    EXPECT_EQ(shared.Submit([] { return std::string("ran"); }).get(), "ran");
}

// Registered before the shared pool exists, so it runs after the pool's own exit step, like a
// store that is never freed and raises while the process exits.
void UseTheSharedPoolDuringExit() {
    ThreadPool::Shared().Post([] {});
    std::future<int> late = ThreadPool::Shared().Submit([] { return 1; });
    // Run or discarded, the future must be ready: nobody may wait on it forever.
    std::_Exit(late.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? 0 : 3);
}

TEST(ThreadPoolDeathTest, TheSharedPoolOutlivesItsUsersAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(&UseTheSharedPoolDuringExit);
            EXPECT_EQ(ThreadPool::Shared().Submit([] { return 2; }).get(), 2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace common
