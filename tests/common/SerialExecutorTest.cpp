#include "common/SerialExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/ErrorReport.h"
#include "common/LetGoThreads.h"

namespace common {
namespace {

using namespace std::chrono_literals;

// Counts the tasks whose captures are still alive: each task holds one token, so a count back at
// zero means every task ran or was dropped, and none was leaked.
struct Tokens {
    std::shared_ptr<int> token = std::make_shared<int>(0);
    long Alive() const { return token.use_count() - 1; }
};

// Holds the executor's thread inside a task until the test lets it go.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();
    std::promise<void> enteredPromise;
    std::future<void> entered = enteredPromise.get_future();

    std::function<void()> Task() {
        return [this] {
            enteredPromise.set_value();
            open.wait();
        };
    }
};

TEST(SerialExecutor, RunsTasksInPostingOrderOnOneThreadOfItsOwn) {
    SerialExecutor executor;
    std::mutex mutex;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::atomic<int> current{0};
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(executor.Post([&, i] {
            current += executor.IsCurrent() ? 1 : 0;
            std::lock_guard lock(mutex);
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        }));
    }
    ASSERT_TRUE(executor.WaitIdle(10s));
    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(current.load(), 200);
    EXPECT_FALSE(executor.IsCurrent());
}

TEST(SerialExecutor, NoThreadUntilTheFirstTaskAndNothingEmptyIsTaken) {
    SerialExecutor executor;
    EXPECT_TRUE(executor.WaitIdle(0ns));  // nothing posted: idle at once
    EXPECT_FALSE(executor.Post(nullptr));
    const SerialExecutor::ShutdownReport report = executor.Shutdown(SerialExecutor::Queued::Run);
    EXPECT_EQ(report.dropped, 0u);
    EXPECT_EQ(report.unfinished, 0u);
}

// A task posting more goes behind what was queued before it; waiting for idle from inside a task
// returns at once instead of waiting for itself.
TEST(SerialExecutor, TasksPostFromInsideAndWaitIdleThereDoesNotWaitForItself) {
    SerialExecutor executor;
    std::mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](const char* what) {
        std::lock_guard lock(mutex);
        order.emplace_back(what);
    };
    Gate gate;
    ASSERT_TRUE(executor.Post(gate.Task()));
    gate.entered.wait();
    ASSERT_TRUE(executor.Post([&] {
        note("outer");
        EXPECT_TRUE(executor.WaitIdle(0ns));
        EXPECT_TRUE(executor.Post([&] {
            note("inner");
            EXPECT_TRUE(executor.Post([&] { note("innermost"); }));
        }));
    }));
    ASSERT_TRUE(executor.Post([&] { note("queued before"); }));
    gate.opened.set_value();
    // The chain ends by itself; wait until its last link ran.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(executor.WaitIdle(10s));
        std::lock_guard lock(mutex);
        if (order.size() == 4) {
            break;
        }
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "queued before", "inner", "innermost"}));
}

TEST(SerialExecutor, AThrowingTaskIsReportedAndTheNextOneRuns) {
    static std::atomic<int> reports{0};
    reports = 0;
    const ErrorReporter previous = SetErrorReporter([](const char*) { ++reports; });
    SerialExecutor executor;
    std::atomic<bool> ranAfter{false};
    ASSERT_TRUE(executor.Post([] { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(executor.Post([&] { ranAfter = true; }));
    ASSERT_TRUE(executor.WaitIdle(10s));
    EXPECT_TRUE(ranAfter.load());
    EXPECT_EQ(reports.load(), 1);
    SetErrorReporter(previous);
}

// Shutdown with a task running and five queued: a short bound answers what is still in flight,
// then a wait without bound ends the thread. Queued tasks run or are dropped as asked, and their
// captures are released either way.
TEST(SerialExecutor, ShutdownWithWorkQueuedRunsOrDropsItAndCountsWhatIsInFlight) {
    struct Case {
        SerialExecutor::Queued queued;
        std::size_t dropped;
        std::size_t unfinished;
        int ran;
    };
    for (const Case& c : {Case{SerialExecutor::Queued::Run, 0, 6, 5},
                          Case{SerialExecutor::Queued::Drop, 5, 1, 0}}) {
        SCOPED_TRACE(c.queued == SerialExecutor::Queued::Run ? "run" : "drop");
        Tokens tokens;
        std::atomic<int> ran{0};
        {
            SerialExecutor executor;
            Gate gate;
            ASSERT_TRUE(executor.Post(gate.Task()));
            gate.entered.wait();
            for (int i = 0; i < 5; ++i) {
                ASSERT_TRUE(executor.Post([&ran, token = tokens.token] { ++ran; }));
            }
            const SerialExecutor::ShutdownReport bounded = executor.Shutdown(c.queued, 1ms);
            EXPECT_EQ(bounded.dropped, c.dropped);
            EXPECT_EQ(bounded.unfinished, c.unfinished);
            EXPECT_FALSE(executor.Post([token = tokens.token] {}));  // refused while shutting down
            gate.opened.set_value();
            const SerialExecutor::ShutdownReport ended = executor.Shutdown(c.queued);
            EXPECT_EQ(ended.unfinished, 0u);
            EXPECT_TRUE(executor.WaitIdle(0ns));
            EXPECT_FALSE(executor.Post([token = tokens.token] {}));  // and after
        }
        EXPECT_EQ(ran.load(), c.ran);
        EXPECT_EQ(tokens.Alive(), 0);
    }
}

// A dropped task's captures may post on destruction; that post is refused without deadlock, and
// the destructor drops what is queued.
TEST(SerialExecutor, DestructorDropsQueuedTasksWhoseCapturesPostAgain) {
    Tokens tokens;
    std::atomic<int> refused{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> ran{0};
    Gate gate;
    {
        SerialExecutor executor;
        ASSERT_TRUE(executor.Post(gate.Task()));
        gate.entered.wait();
        // The last capture to go opens the gate, so the running task ends only after the
        // destructor has dropped the queue, and the destructor then waits for it.
        struct PostsWhenDestroyed {
            SerialExecutor* executor;
            std::atomic<int>* refused;
            std::atomic<int>* destroyed;
            Gate* gate;
            std::shared_ptr<int> token;
            ~PostsWhenDestroyed() {
                if (!executor->Post([] {})) {
                    ++*refused;
                }
                if (++*destroyed == 3) {
                    gate->opened.set_value();
                }
            }
        };
        for (int i = 0; i < 3; ++i) {
            auto capture = std::make_shared<PostsWhenDestroyed>(&executor, &refused, &destroyed,
                                                                &gate, tokens.token);
            EXPECT_TRUE(executor.Post([&ran, capture] { ++ran; }));
        }
    }
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(refused.load(), 3);
    EXPECT_EQ(tokens.Alive(), 0);
}

// The last owner lets go inside a task: the executor is destroyed on its own thread, which it
// cannot join; a teardown joins it later.
TEST(SerialExecutor, DestroyedFromItsOwnTaskLetsItsThreadGo) {
    auto executor = std::make_shared<SerialExecutor>();
    std::promise<void> destroyed;
    std::future<void> done = destroyed.get_future();
    std::shared_ptr<SerialExecutor>* holder = new std::shared_ptr<SerialExecutor>(executor);
    ASSERT_TRUE(executor->Post([holder, &destroyed] {
        delete holder;  // the last owner
        destroyed.set_value();
    }));
    executor.reset();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(JoinLetGoThreads(), 0u);
}

// Posters on several threads reach the executor through a weak pointer while its owner drops it;
// tasks also hold it and post more from inside, so the last owner may be any of these threads,
// the executor's own included. Every task runs or is dropped, with its captures released.
TEST(SerialExecutor, DestroyedFromAnotherThreadWhilePostersPost) {
    for (int round = 0; round < 20; ++round) {
        Tokens tokens;
        std::atomic<long> ran{0};
        // Says when the executor's destructor has returned, on whichever thread it ran.
        std::atomic<bool> destroyed{false};
        struct Destroyed {
            std::atomic<bool>* flag;
            ~Destroyed() { flag->store(true); }
        };
        struct Owned {
            explicit Owned(std::atomic<bool>* flag) : destroyed{flag} {}
            Destroyed destroyed;  // destroyed after the executor
            SerialExecutor executor;
        };
        auto owned = std::make_shared<Owned>(&destroyed);
        std::shared_ptr<SerialExecutor> executor(owned, &owned->executor);
        owned.reset();
        std::weak_ptr<SerialExecutor> weak = executor;
        std::atomic<bool> go{false};
        std::vector<std::thread> posters;
        for (int p = 0; p < 3; ++p) {
            posters.emplace_back([&, p] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                // Bounded: the tasks that hold the executor keep it alive while they are queued.
                for (int i = 0; i < 500; ++i) {
                    std::shared_ptr<SerialExecutor> held = weak.lock();
                    if (!held) {
                        return;
                    }
                    std::shared_ptr<SerialExecutor> inTask = (i + p) % 4 == 0 ? held : nullptr;
                    held->Post([&ran, token = tokens.token, inTask] {
                        ++ran;
                        if (inTask) {
                            inTask->Post([&ran, token] { ++ran; });
                        }
                    });
                }
            });
        }
        go = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        executor.reset();
        for (std::thread& poster : posters) {
            poster.join();
        }
        // Tasks that hold the executor keep it (and its thread) going a little longer.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!destroyed.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(destroyed.load());
        EXPECT_EQ(JoinLetGoThreads(), 0u);
        EXPECT_EQ(tokens.Alive(), 0);
    }
}

}  // namespace
}  // namespace common
