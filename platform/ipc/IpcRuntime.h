#pragma once

// The threads behind the hub and the TCP endpoints: a delivery pool that runs strands (serial
// queues) and one I/O thread that polls the sockets. Internal to libzelipc.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zel::ipc {

using Clock = std::chrono::steady_clock;

class DeliveryPool;

// Tasks posted to one strand run one at a time, in order, on the pool.
class Strand : public std::enable_shared_from_this<Strand> {
public:
    explicit Strand(DeliveryPool& pool) : pool_(pool) {}
    void Post(std::function<void()> task);
    // Drops what has not started yet.
    void Clear();

private:
    friend class DeliveryPool;
    void RunSome();

    DeliveryPool& pool_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
};

class DeliveryPool {
public:
    explicit DeliveryPool(int threads);
    ~DeliveryPool();
    std::shared_ptr<Strand> MakeStrand() { return std::make_shared<Strand>(*this); }
    void Schedule(std::shared_ptr<Strand> strand);
    bool OnPoolThread() const;

private:
    void Run();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Strand>> ready_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// A socket the I/O thread serves. Every call comes from the I/O thread.
class IoObject {
public:
    virtual ~IoObject() = default;
    virtual int Fd() const = 0;
    virtual bool WantsWrite() = 0;
    virtual void OnReadable() = 0;
    virtual void OnWritable() = 0;
    virtual void OnError() = 0;
    virtual void OnTick(Clock::time_point now) = 0;
    // True once the object has closed itself; the I/O thread then drops it.
    virtual bool Done() = 0;
};

class IoThread {
public:
    IoThread();
    ~IoThread();
    void Add(std::shared_ptr<IoObject> object);
    void Wake();

private:
    void Run();
    std::mutex mutex_;
    std::vector<std::shared_ptr<IoObject>> objects_;
    std::atomic<bool> stopping_{false};
    int wakeFd_ = -1;
    std::thread thread_;
};

// Counts callbacks in flight for one owner so its teardown can wait for them.
class InFlight {
public:
    // False once closed: the callback must not run.
    bool Enter();
    void Leave();
    // Marks closed: callbacks not yet started will not run.
    void Close();
    // Marks closed and waits for running callbacks unless the caller runs one of them.
    void CloseAndWait();
    bool Closed() const { return closed_.load(); }
    // True while this thread runs a callback of this owner.
    bool OnThisThread() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> closed_{false};
    int running_ = 0;
    std::vector<std::thread::id> threads_;
};

// The process-wide runtime; every user holds a reference.
struct Runtime {
    DeliveryPool pool{4};
    IoThread io;
};
std::shared_ptr<Runtime> AcquireRuntime();

}  // namespace zel::ipc
