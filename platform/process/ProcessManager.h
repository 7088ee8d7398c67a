#pragma once

// Supervises the engine's child programs (the network helper, the streaming controller): starts
// them with an argument array, stdin from /dev/null and their output on pipes, keeps each in a
// process group of its own that dies with the engine, reports exits, restarts them at once (giving
// up after five exits in a row within five seconds of their start) and stops them on request or
// at shutdown.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

class ProcessManager {
public:
    // Levels: 0 information, 2 error.
    using Logger = std::function<void(int32_t level, std::string_view text)>;

    struct Options {
        // Monotonic nanoseconds; replaced by tests.
        std::function<int64_t()> now;
        // What one second of a kill grace period or of the shutdown wait lasts; tests shorten it.
        std::chrono::milliseconds second{1000};
        // Called when the destructor begins to wait for exits being handled; tests use it.
        std::function<void()> exitWaitBegins;
    };

    class ChildProcess;

    ProcessManager();
    explicit ProcessManager(Options options);
    ~ProcessManager();
    ProcessManager(const ProcessManager&) = delete;
    ProcessManager& operator=(const ProcessManager&) = delete;

    // Stores the logger every child gets a copy of. Always true.
    bool CreateJob(Logger logger);
    std::shared_ptr<ChildProcess> Create(std::string path, std::vector<std::string> arguments,
                                         std::vector<std::string> environment, bool restartOnExit,
                                         bool killOnShutdown);
    // Kill(0) on every listed kill-on-shutdown child.
    void KillAll();
    // KillAll, then waits (at most five seconds) until no kill-on-shutdown child is listed.
    void Shutdown();

    struct Impl;

private:
    friend class ChildProcess;
    std::shared_ptr<Impl> impl_;
};

class ProcessManager::ChildProcess : public std::enable_shared_from_this<ChildProcess> {
public:
    enum State : int32_t { kStarting = 0, kRunning = 1, kStopping = 2, kStopped = 3 };
    using OutputCallback = std::function<void(const char* data, size_t length)>;
    // (will not be restarted whatever the answer, exit code) -> restart wanted.
    using ExitCallback = std::function<bool(bool final, int64_t exitCode)>;
    using StartCallback = std::function<void()>;
    // Runs before every spawn, restarts included. The descriptors it returns become fds 3, 4, ...
    // of the child; the manager closes its copies after the spawn.
    using SpawnHook = std::function<std::vector<int>()>;

    ~ChildProcess();

    void SetStdoutCallback(OutputCallback callback);
    void SetStderrCallback(OutputCallback callback);
    void SetStartCallback(StartCallback callback);
    void SetExitCallback(ExitCallback callback);
    void SetSpawnHook(SpawnHook hook);

    bool Start();
    // Grace 0 or less: SIGKILL now. Otherwise SIGTERM now and SIGKILL when the process is still
    // there after `graceSeconds`. False unless running.
    bool Kill(int32_t graceSeconds);

    State GetState() const;
    pid_t Pid() const;
    std::string Description() const;

    struct Impl;
    explicit ChildProcess(std::unique_ptr<Impl> impl);

private:
    friend class ProcessManager;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zel
