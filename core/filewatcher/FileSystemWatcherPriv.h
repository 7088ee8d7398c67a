#pragma once

// Internals shared by the watcher's platform-independent half and its platform part.

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/StopToken.h"

#include "core/filewatcher/FileSystemWatcherBase.h"

namespace zel {

struct FileSystemWatcherBase::ListenerInfo {
    ListenerInfo(std::filesystem::path watchedPath, std::function<void()> callback);
    virtual ~ListenerInfo();

    std::filesystem::path path;
    // Shared so that a call in progress survives the listener's removal by that very call.
    std::shared_ptr<const std::function<void()>> callback;
};

// The worker: a thread that owns the listener table and runs every callback. Adds and removes
// from other threads are queued as commands and waited for; on the worker itself (a callback that
// begins or ends a watch) they run at once. Always made by shared pointer: the worker holds one
// while it runs, so a callback that drops the last outside reference does not pull the state from
// under its own thread.
class FileSystemWatcherBase::Priv : public std::enable_shared_from_this<Priv> {
public:
    Priv();
    virtual ~Priv();
    Priv(const Priv&) = delete;
    Priv& operator=(const Priv&) = delete;

    // False when the platform could not set up its wait; the worker is then never started.
    virtual bool Ready() const { return true; }
    void Start();
    // Idempotent. A platform part calls it in its destructor, before its own state goes. On the
    // worker itself (a callback stopping the watcher) it asks the worker to end and lets it go
    // instead of joining it.
    void Stop();

    // The new listener's id (counting up from 1), or 0 when the worker has stopped.
    int Add(std::unique_ptr<ListenerInfo> listener);
    void Remove(int id);

protected:
    // Makes the worker leave its wait and look at the command queue and the stop request.
    virtual void Wake() = 0;
    // The worker's body: wait, dispatch changes, ExecuteQueued, until stop is requested.
    virtual void Run(common::stop_token token) = 0;
    // Called on the worker when a listener enters or leaves the table.
    virtual void OnAdded(ListenerInfo& listener) = 0;
    virtual void OnRemoving(ListenerInfo& listener) = 0;

    void ExecuteQueued();
    // Calls the listener's callback under the loop guard; the listener may be gone afterwards.
    void Notify(int id);

    std::map<int, std::unique_ptr<ListenerInfo>> listeners_;  // worker thread only

private:
    class Command;
    class AddCommand;
    class DeleteCommand;

    bool OnWorker() const;
    int Insert(std::unique_ptr<ListenerInfo> listener);
    void Erase(int id);

    // The worker is over (stopped, or its wait failed): refuse new commands and release the
    // callers of queued ones.
    void Retire();

    std::mutex mutex_;  // guards commands_ and stopped_
    std::deque<std::unique_ptr<Command>> commands_;
    bool stopped_ = false;
    int nextId_ = 1;
    common::stop_source stop_;
    std::thread worker_;
    std::atomic<std::thread::id> workerId_{};
};

}  // namespace zel
