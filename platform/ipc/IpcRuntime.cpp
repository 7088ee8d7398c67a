#include "platform/ipc/IpcRuntime.h"
#include "common/TestHook.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zel::ipc {

namespace asio = boost::asio;

using PoolStrand = asio::strand<asio::io_context::executor_type>;

// What a strand needs of its runtime: as many delivery threads as strands have tasks (up to the
// pool's size), since one strand's tasks never run side by side.
struct PoolStarter {
    virtual void StrandHasWork() = 0;
    virtual void StrandIdle() = 0;

protected:
    ~PoolStarter() = default;
};

struct Strand::Impl {
    Impl(PoolStrand s, PoolStarter& p) : strand(std::move(s)), pool(p) {}
    PoolStrand strand;
    PoolStarter& pool;            // the runtime, which outlives its strands' tasks
    std::atomic<int> pending{0};  // tasks posted and not yet ended (or skipped)
    // Clear() moves the generation on; a task of an older generation is dropped unrun.
    std::atomic<uint64_t> generation{0};
};

Strand::Strand(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Strand::~Strand() = default;

namespace {

zel::TestHook<> g_strandPostHook;
zel::TestHook<> g_skippedCallbackHook;

}  // namespace

void SetStrandPostHookForTesting(std::function<void()> hook) {
    g_strandPostHook.Set(std::move(hook));
}

void SetSkippedCallbackHookForTesting(std::function<void()> hook) {
    g_skippedCallbackHook.Set(std::move(hook));
}

void Strand::Post(std::function<void()> task) {
    const uint64_t generation = impl_->generation.load();
    if (impl_->pending.fetch_add(1) == 0) {
        impl_->pool.StrandHasWork();
    }
    asio::post(impl_->strand, [self = shared_from_this(), generation, task = std::move(task)] {
        if (self->impl_->generation.load() == generation) {
            task();
        } else {
            g_skippedCallbackHook.Run();
        }
        if (self->impl_->pending.fetch_sub(1) == 1) {
            self->impl_->pool.StrandIdle();
        }
    });
    g_strandPostHook.Run();
}

void Strand::Clear() {
    ++impl_->generation;
}

struct Runtime::Impl final : PoolStarter {
    static constexpr int kPoolThreads = 4;

    // Declared first so that it is destroyed last: handlers destroyed with the I/O context may
    // still hold strands of the pool.
    asio::io_context pool{kPoolThreads};
    asio::executor_work_guard<asio::io_context::executor_type> poolWork =
        asio::make_work_guard(pool);
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);

    // Starts and the teardown meet under `mutex`: a thread is either started before the
    // teardown takes the list (and joined by it) or not at all.
    mutable std::mutex mutex;
    bool stopping = false;
    std::thread ioThread;
    std::atomic<std::thread::id> ioThreadId{};
    std::vector<std::thread> poolThreads;
    std::atomic<int> poolStarted{0};
    std::atomic<int> strandsWithWork{0};

    void StartIo() {
        if (ioThreadId.load() != std::thread::id{}) {
            return;
        }
        std::lock_guard lock(mutex);
        if (stopping || ioThread.joinable()) {
            return;
        }
        ioThread = std::thread([this] { io.run(); });
        ioThreadId = ioThread.get_id();
    }

    void StrandHasWork() override {
        const int wanted = strandsWithWork.fetch_add(1) + 1;
        const int started = poolStarted.load();
        if (started >= kPoolThreads || wanted <= started) {
            return;
        }
        std::lock_guard lock(mutex);
        const int need = std::min(kPoolThreads, strandsWithWork.load());
        if (stopping || poolThreads.size() >= static_cast<size_t>(need)) {
            return;
        }
        try {
            poolThreads.emplace_back([this] { pool.run(); });
            poolStarted.fetch_add(1);
        } catch (const std::system_error&) {
            // No thread to be had: the delivery threads already started take the task in turn.
        }
    }
    void StrandIdle() override { strandsWithWork.fetch_sub(1); }
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}

Runtime::~Runtime() {
    std::thread ioThread;
    std::vector<std::thread> poolThreads;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        ioThread = std::move(impl_->ioThread);
        poolThreads.swap(impl_->poolThreads);
    }
    // Joined with no lock held; threads never started have nothing to join.
    impl_->work.reset();
    impl_->io.stop();
    if (ioThread.joinable()) {
        ioThread.join();
    }
    impl_->poolWork.reset();
    impl_->pool.stop();
    for (std::thread& thread : poolThreads) {
        thread.join();
    }
}

asio::io_context& Runtime::Io() {
    impl_->StartIo();
    return impl_->io;
}

std::shared_ptr<Strand> Runtime::MakeStrand() {
    return std::make_shared<Strand>(
        std::make_unique<Strand::Impl>(asio::make_strand(impl_->pool.get_executor()), *impl_));
}

bool Runtime::OnPoolThread() const {
    return impl_->pool.get_executor().running_in_this_thread();
}

bool Runtime::OnIoThread() const {
    return std::this_thread::get_id() == impl_->ioThreadId.load();
}

int Runtime::IoThreadsStarted() const {
    return impl_->ioThreadId.load() == std::thread::id{} ? 0 : 1;
}

int Runtime::PoolThreadsStarted() const {
    return impl_->poolStarted.load();
}

bool InFlight::Enter() {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            ++running_;
            threads_.push_back(std::this_thread::get_id());
            return true;
        }
    }
    g_skippedCallbackHook.Run();
    return false;
}

void InFlight::Leave() {
    {
        std::lock_guard lock(mutex_);
        --running_;
        auto it = std::find(threads_.begin(), threads_.end(), std::this_thread::get_id());
        if (it != threads_.end()) {
            threads_.erase(it);
        }
    }
    cv_.notify_all();
}

bool InFlight::OnThisThread() const {
    std::lock_guard lock(mutex_);
    return std::find(threads_.begin(), threads_.end(), std::this_thread::get_id()) !=
           threads_.end();
}

void InFlight::Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

namespace {
zel::TestHook<> g_closeWaitHook;

void RunCloseWaitHook() {
    g_closeWaitHook.Run();
}
}  // namespace

void SetCloseWaitHookForTesting(std::function<void()> hook) {
    g_closeWaitHook.Set(std::move(hook));
}

void InFlight::CloseAndWait() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    const auto self = std::this_thread::get_id();
    const int mine = static_cast<int>(std::count(threads_.begin(), threads_.end(), self));
    if (running_ > mine && g_closeWaitHook.IsSet()) {
        lock.unlock();
        RunCloseWaitHook();
        lock.lock();
    }
    cv_.wait(lock, [&] { return running_ <= mine; });
}

namespace {
// Never destroyed: a runtime still in use at exit (a leaked handle, or the idle runtime kept
// below) is left to the end of the process instead of being joined during static destruction,
// where its threads could still reach statics of other files that are already gone.
struct Registry {
    std::mutex mutex;
    Runtime* instance = nullptr;
    int users = 0;
};
Registry& TheRegistry() {
    static auto* registry = new Registry;
    return *registry;
}

void ReleaseRuntime() {
    auto& r = TheRegistry();
    Runtime* doomed = nullptr;
    {
        std::lock_guard lock(r.mutex);
        if (r.users <= 0 || --r.users > 0 || r.instance == nullptr) {
            return;
        }
        // The last user let go from one of the runtime's own threads (a callback closing its own
        // handle, or a completion releasing the last socket): those threads cannot join
        // themselves, so the idle runtime stays for the next user.
        if (r.instance->OnPoolThread() || r.instance->OnIoThread()) {
            return;
        }
        doomed = std::exchange(r.instance, nullptr);
    }
    // Joined with no lock held. The registry no longer names it, so nothing reached from its
    // teardown can tear it down a second time.
    delete doomed;
}
}  // namespace

std::shared_ptr<Runtime> AcquireRuntime() {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    if (r.instance == nullptr) {
        r.instance = new Runtime();
    }
    ++r.users;
    return std::shared_ptr<Runtime>(r.instance, [](Runtime*) { ReleaseRuntime(); });
}

}  // namespace zel::ipc
