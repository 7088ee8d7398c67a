#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace zel {

// Keeps a watch alive; releasing it ends the watch. Empty when no watch was made.
using ListenerHandle = std::unique_ptr<int, std::function<void(int*)>>;

class IFileSystemWatcher {
public:
    virtual ~IFileSystemWatcher() = default;

    // Calls `callback` (without arguments, on the watcher's worker thread) whenever the last-write
    // time or the size of the file at `path` changes. The file need not exist yet, its folder
    // must. Blocks until the watch is in place. A callback may begin and end watches itself.
    virtual ListenerHandle BeginWatching(const std::filesystem::path& path,
                                         const std::function<void()>& callback) = 0;
};

}  // namespace zel
