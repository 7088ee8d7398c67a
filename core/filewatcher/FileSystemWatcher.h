#pragma once

#include <memory>

#include "core/filewatcher/FileSystemWatcherBase.h"

struct pollfd;

namespace zel {

// The folder watcher on inotify: one watch per folder however many files of it are watched, and
// no limit on listeners beyond the system's own watch limit. A change is a write to the file, or
// a new last-write time or size (a touch, a save that replaces the file); creating, renaming,
// deleting the file or changing its permissions alone is not.
//
// When the change notification cannot be set up (descriptors exhausted) the failure is logged and
// the watcher runs without a worker: BeginWatching gives empty handles and OnShutdown returns at
// once. When waiting for changes fails later, the worker logs it and ends; watches already made
// stay silent and new ones are refused, again without blocking anybody.
class FileSystemWatcher final : public FileSystemWatcherBase {
public:
    // The system calls the worker makes; tests replace them to make them fail.
    struct SystemCalls {
        int (*inotifyInit)(int flags);
        int (*makeEventFd)(unsigned int initial, int flags);
        int (*poll)(struct pollfd* fds, unsigned long count, int timeoutMs);

        static SystemCalls Default();
    };

    FileSystemWatcher();
    explicit FileSystemWatcher(SystemCalls calls);
    ~FileSystemWatcher() override;

protected:
    std::shared_ptr<Priv> CreatePriv() override;
    std::unique_ptr<ListenerInfo> CreateListenerInfo(std::filesystem::path path,
                                                     std::function<void()> callback) override;

private:
    SystemCalls calls_;
};

}  // namespace zel
