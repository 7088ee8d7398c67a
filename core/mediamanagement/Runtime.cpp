#include "Runtime.h"
#include "common/LetGoThreads.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace media {

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

// What the workers and the steady clock share. The workers keep it alive until they have left
// the event loop, so the loop is never destroyed under one of them.
struct Core {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{
        asio::make_work_guard(io)};
    std::mutex mu;
    bool stopped = false;

    // Timers waiting on the steady clock, owned here so they are destroyed while the loop lives.
    struct Entry {
        explicit Entry(Strand s) : strand(s), timer(s) {}
        Strand strand;
        asio::steady_timer timer;
        std::function<void()> task;  // guarded by Core::mu
    };
    std::unordered_map<Entry*, std::shared_ptr<Entry>> timers;

    std::shared_ptr<Entry> Take(Entry* e) {
        std::lock_guard lock(mu);
        auto it = timers.find(e);
        if (it == timers.end())
            return nullptr;
        auto owned = std::move(it->second);
        timers.erase(it);
        return owned;
    }
};

class SteadyTimer final : public Clock::Timer {
public:
    SteadyTimer(std::weak_ptr<Core> core, std::weak_ptr<Core::Entry> entry)
        : core_(std::move(core)), entry_(std::move(entry)) {}
    void Cancel() override {
        auto entry = entry_.lock();
        if (!entry)
            return;
        // The timer is only touched on its strand; the task is released there too. The handler
        // holds the loop weakly: one left queued at shutdown must not keep the loop alive.
        asio::post(entry->strand, [weakCore = core_, raw = entry.get()] {
            auto core = weakCore.lock();
            if (!core)
                return;
            if (auto owned = core->Take(raw)) {
                owned->timer.cancel();
                std::function<void()> task;
                {
                    std::lock_guard lock(core->mu);
                    task.swap(owned->task);
                }
            }
        });
    }

private:
    std::weak_ptr<Core> core_;
    std::weak_ptr<Core::Entry> entry_;
};

class NoTimer final : public Clock::Timer {
public:
    void Cancel() override {}
};

class SteadyClock final : public Clock {
public:
    explicit SteadyClock(std::weak_ptr<Core> core) : core_(std::move(core)) {}

    std::shared_ptr<Timer> After(std::chrono::milliseconds delay,
                                 std::function<void()> task) override {
        auto core = core_.lock();
        if (!core)
            return std::make_shared<NoTimer>();  // `task` is released on return
        auto entry = std::make_shared<Core::Entry>(asio::make_strand(core->io));
        {
            std::lock_guard lock(core->mu);
            if (core->stopped)
                return std::make_shared<NoTimer>();
            entry->task = std::move(task);
            core->timers.emplace(entry.get(), entry);
        }
        asio::post(
            entry->strand, [weakCore = core_, weak = std::weak_ptr<Core::Entry>(entry), delay] {
                auto entry = weak.lock();
                if (!entry)
                    return;
                entry->timer.expires_after(delay);
                entry->timer.async_wait([weakCore, raw = entry.get()](const std::error_code& ec) {
                    if (ec)
                        return;
                    auto core = weakCore.lock();
                    if (!core)
                        return;
                    auto owned = core->Take(raw);
                    if (!owned)
                        return;
                    std::function<void()> task;
                    {
                        std::lock_guard lock(core->mu);
                        task.swap(owned->task);
                    }
                    if (task)
                        task();
                });
            });
        return std::make_shared<SteadyTimer>(core_, entry);
    }

private:
    std::weak_ptr<Core> core_;
};

class RuntimeImpl final : public Runtime, public std::enable_shared_from_this<RuntimeImpl> {
public:
    explicit RuntimeImpl(std::shared_ptr<Clock> clock) : core_(std::make_shared<Core>()) {
        clock_ = clock ? std::move(clock) : std::make_shared<SteadyClock>(core_);
        const unsigned hw = std::thread::hardware_concurrency();
        // At least two: creation waits on one worker for answers that another one delivers.
        const unsigned count = std::clamp(hw, 2u, 16u);
        for (unsigned i = 0; i < count; ++i) {
            workers_.emplace_back([core = core_] {
                for (;;) {
                    try {
                        core->io.run();
                        return;
                    } catch (...) {
                        // A task must not take a worker down; the loop goes on.
                    }
                }
            });
        }
    }
    ~RuntimeImpl() override { Shutdown(); }

    bool Post(std::function<void()> task) override {
        {
            std::lock_guard lock(core_->mu);
            if (!core_->stopped) {
                asio::post(core_->io, std::move(task));
                return true;
            }
        }
        return false;  // `task` is released here, outside the lock
    }

    void After(std::chrono::milliseconds delay, std::function<void()> task) override {
        std::weak_ptr<RuntimeImpl> weak = weak_from_this();
        clock_->After(delay, [weak, task = std::move(task)]() mutable {
            if (auto self = weak.lock())
                self->Post(std::move(task));
        });
    }

    std::shared_ptr<Clock> GetClock() override { return clock_; }

    void Shutdown() override {
        std::unordered_map<Core::Entry*, std::shared_ptr<Core::Entry>> timers;
        {
            std::lock_guard lock(core_->mu);
            if (core_->stopped)
                return;
            core_->stopped = true;
            core_->guard.reset();
            timers.swap(core_->timers);
        }
        core_->io.stop();
        for (auto& w : workers_) {
            if (w.get_id() == std::this_thread::get_id())
                common::LetGo(std::move(w));
            else if (w.joinable())
                w.join();
        }
        // Timers and their captures go while the loop still exists; queued tasks are dropped
        // with the loop.
        timers.clear();
    }

private:
    std::shared_ptr<Core> core_;
    std::shared_ptr<Clock> clock_;
    std::vector<std::thread> workers_;
};

}  // namespace

std::shared_ptr<Runtime> Runtime::Create(std::shared_ptr<Clock> clock) {
    return std::make_shared<RuntimeImpl>(std::move(clock));
}

}  // namespace media
