#pragma once

// The process's threads by name, read from /proc/self/task the way an operator reads them. A
// thread names itself once it runs and leaves the list a moment after it was joined, so a test
// waits for the count it expects, bounded.

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace zel::testing {

inline int ThreadsNamed(const std::string& name) {
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            ++count;
        }
    }
    ::closedir(tasks);
    return count;
}

// True once exactly `count` threads carry the name; false if that does not happen in `limit`.
inline bool ThreadsNamedBecome(const std::string& name, int count,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ThreadsNamed(name) != count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace zel::testing
