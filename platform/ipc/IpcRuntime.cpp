#include "platform/ipc/IpcRuntime.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace zel::ipc {
namespace {
thread_local const DeliveryPool* tlsPool = nullptr;
}
void MarkIoThread();

void Strand::Post(std::function<void()> task) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (!scheduled_) {
            scheduled_ = true;
            schedule = true;
        }
    }
    if (schedule) {
        pool_.Schedule(shared_from_this());
    }
}

void Strand::Clear() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
    }
    // Captured buffers and owners are released here, outside the lock.
}

void Strand::RunSome() {
    // A bounded batch keeps one busy strand from starving the others.
    for (int i = 0; i < 64; ++i) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                scheduled_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
    pool_.Schedule(shared_from_this());
}

DeliveryPool::DeliveryPool(int threads) {
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { Run(); });
    }
}

DeliveryPool::~DeliveryPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) {
        t.join();
    }
}

void DeliveryPool::Schedule(std::shared_ptr<Strand> strand) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(strand));
    }
    cv_.notify_one();
}

bool DeliveryPool::OnPoolThread() const {
    return tlsPool == this;
}

void DeliveryPool::Run() {
    tlsPool = this;
    for (;;) {
        std::shared_ptr<Strand> strand;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
            if (ready_.empty()) {
                return;
            }
            strand = std::move(ready_.front());
            ready_.pop_front();
        }
        strand->RunSome();
    }
}

IoThread::IoThread() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { Run(); });
}

IoThread::~IoThread() {
    stopping_ = true;
    Wake();
    thread_.join();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

void IoThread::Add(std::shared_ptr<IoObject> object) {
    {
        std::lock_guard lock(mutex_);
        objects_.push_back(std::move(object));
    }
    Wake();
}

void IoThread::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

void IoThread::Run() {
    MarkIoThread();
    std::vector<std::shared_ptr<IoObject>> current;
    std::vector<pollfd> fds;
    auto lastTick = Clock::now();
    while (!stopping_) {
        {
            std::lock_guard lock(mutex_);
            current = objects_;
        }
        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        for (auto& object : current) {
            short events = POLLIN;
            if (object->WantsWrite()) {
                events |= POLLOUT;
            }
            fds.push_back({object->Fd(), events, 0});
        }
        poll(fds.data(), fds.size(), 100);
        if (fds[0].revents & POLLIN) {
            uint64_t value = 0;
            [[maybe_unused]] auto n = read(wakeFd_, &value, sizeof value);
        }
        for (size_t i = 0; i < current.size(); ++i) {
            const short re = fds[i + 1].revents;
            auto& object = current[i];
            if (object->Done()) {
                continue;
            }
            if (re & POLLOUT) {
                object->OnWritable();
            }
            if (re & (POLLIN | POLLHUP)) {
                object->OnReadable();
            } else if (re & (POLLERR | POLLNVAL)) {
                object->OnError();
            }
        }
        const auto now = Clock::now();
        if (now - lastTick >= std::chrono::milliseconds(20)) {
            lastTick = now;
            for (auto& object : current) {
                if (!object->Done()) {
                    object->OnTick(now);
                }
            }
        }
        {
            std::lock_guard lock(mutex_);
            std::erase_if(objects_, [](const auto& o) { return o->Done(); });
        }
        current.clear();  // objects die here, on the I/O thread, outside the lock
    }
    std::lock_guard lock(mutex_);
    objects_.clear();
}

bool InFlight::Enter() {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return false;
    }
    ++running_;
    threads_.push_back(std::this_thread::get_id());
    return true;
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

void InFlight::CloseAndWait() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    const auto self = std::this_thread::get_id();
    const int mine = static_cast<int>(std::count(threads_.begin(), threads_.end(), self));
    cv_.wait(lock, [&] { return running_ <= mine; });
}

namespace {
std::mutex runtimeMutex;
std::unique_ptr<Runtime> runtimeInstance;
int runtimeUsers = 0;
thread_local bool tlsIoThread = false;

void ReleaseRuntime() {
    std::unique_ptr<Runtime> doomed;
    {
        std::lock_guard lock(runtimeMutex);
        if (--runtimeUsers > 0 || !runtimeInstance) {
            return;
        }
        // The last user let go from one of the runtime's own threads (a callback closing its own
        // handle): those threads cannot join themselves, so the idle runtime stays for the next
        // user and is torn down at process exit.
        if (runtimeInstance->pool.OnPoolThread() || tlsIoThread) {
            return;
        }
        doomed = std::move(runtimeInstance);
    }
}
}  // namespace

std::shared_ptr<Runtime> AcquireRuntime() {
    std::lock_guard lock(runtimeMutex);
    if (!runtimeInstance) {
        runtimeInstance = std::make_unique<Runtime>();
    }
    ++runtimeUsers;
    return std::shared_ptr<Runtime>(runtimeInstance.get(), [](Runtime*) { ReleaseRuntime(); });
}

void MarkIoThread() {
    tlsIoThread = true;
}

}  // namespace zel::ipc
