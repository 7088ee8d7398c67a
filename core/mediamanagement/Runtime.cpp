#include "Runtime.h"
#include "common/LetGoThreads.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace media {

namespace {

// What the workers share. They keep it alive until they have left the event loop, so the loop is
// never destroyed under one of them.
struct Core {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{
        asio::make_work_guard(io)};
    std::mutex mu;
    bool stopped = false;
    // Workers not yet out of the loop; Halt() waits on `left` for them.
    unsigned inLoop = 0;
    std::condition_variable left;
};

class RuntimeImpl final : public Runtime, public std::enable_shared_from_this<RuntimeImpl> {
public:
    RuntimeImpl(std::shared_ptr<zel::TimerService> timers, const ThreadSpawn& spawn)
        : core_(std::make_shared<Core>()),
          ownsTimers_(!timers),
          timers_(timers ? std::move(timers) : std::make_shared<zel::TimerService>()) {
        const unsigned hw = std::thread::hardware_concurrency();
        // At least two: creation waits on one worker for answers that another one delivers.
        const unsigned count = std::max(hw, 2u);
        workers_.reserve(count);  // a started worker is always listed
        try {
            for (unsigned i = 0; i < count; ++i) {
                {
                    std::lock_guard lock(core_->mu);
                    ++core_->inLoop;
                }
                try {
                    workers_.push_back(SpawnThread(spawn, [core = core_] {
                        for (;;) {
                            try {
                                core->io.run();
                                break;
                            } catch (...) {
                                // A task must not take a worker down; the loop goes on.
                            }
                        }
                        std::lock_guard lock(core->mu);
                        --core->inLoop;
                        core->left.notify_all();
                    }));
                } catch (...) {
                    std::lock_guard lock(core_->mu);
                    --core_->inLoop;
                    throw;
                }
            }
        } catch (...) {
            // No destructor runs for a half-made runtime: the workers already started are ended
            // here, or their std::thread would end the process.
            Shutdown();
            throw;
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

    zel::TimerService::Timer After(std::chrono::milliseconds delay,
                                   std::function<void()> task) override {
        {
            std::lock_guard lock(core_->mu);
            if (core_->stopped)
                return {};  // `task` is released on return, outside the lock
        }
        std::weak_ptr<RuntimeImpl> weak = weak_from_this();
        return timers_->After(delay, [weak, task = std::move(task)]() mutable {
            if (auto self = weak.lock())
                self->Post(std::move(task));
        });
    }

    std::shared_ptr<zel::TimerService> Timers() override { return timers_; }

    void Shutdown() override {
        if (!Stop())
            return;
        for (auto& w : workers_) {
            if (w.get_id() == std::this_thread::get_id())
                common::LetGo(std::move(w));
            else if (w.joinable())
                w.join();
        }
        // Queued tasks are dropped with the loop.
    }

    void Halt(std::chrono::milliseconds limit) override {
        if (!Stop())
            return;
        const auto self = std::this_thread::get_id();
        // A worker halting its own runtime (the host ending the process from a callback) does
        // not wait for itself. The workers are not changed after construction but here.
        const auto own = static_cast<unsigned>(
            std::count_if(workers_.begin(), workers_.end(),
                          [&](const std::thread& w) { return w.get_id() == self; }));
        bool allLeft;
        {
            std::unique_lock lock(core_->mu);
            allLeft = core_->left.wait_for(lock, limit, [&] { return core_->inLoop <= own; });
        }
        for (auto& w : workers_) {
            if (!w.joinable())
                continue;
            if (allLeft && w.get_id() != self)
                w.join();
            else
                w.detach();  // it holds the loop it runs, which outlives it
        }
    }

private:
    // False when it was stopped before.
    bool Stop() {
        {
            std::lock_guard lock(core_->mu);
            if (core_->stopped)
                return false;
            core_->stopped = true;
            core_->guard.reset();
        }
        // Its timers and their captures go first, so none posts into a loop that is ending.
        if (ownsTimers_)
            timers_->Stop();
        core_->io.stop();
        return true;
    }

    std::shared_ptr<Core> core_;
    const bool ownsTimers_;
    const std::shared_ptr<zel::TimerService> timers_;
    std::vector<std::thread> workers_;
};

}  // namespace

std::shared_ptr<Runtime> Runtime::Create(std::shared_ptr<zel::TimerService> timers,
                                         ThreadSpawn spawn) {
    return std::make_shared<RuntimeImpl>(std::move(timers), spawn);
}

}  // namespace media
