#include "common/LetGoThreads.h"

#include <mutex>
#include <utility>
#include <vector>

namespace common {

namespace {

struct LetGoList {
    std::mutex mutex;
    std::vector<std::thread> threads;
};

LetGoList& List() {
    // Never freed: a thread still joinable at exit must not reach std::thread's destructor.
    static LetGoList* const list = new LetGoList();
    return *list;
}

}  // namespace

void LetGo(std::thread thread) {
    if (!thread.joinable()) {
        return;
    }
    LetGoList& list = List();
    std::lock_guard lock(list.mutex);
    list.threads.push_back(std::move(thread));
}

std::size_t JoinLetGoThreads() {
    LetGoList& list = List();
    std::vector<std::thread> joining;
    {
        std::lock_guard lock(list.mutex);
        for (const std::thread& thread : list.threads) {
            // A let-go thread joins nobody: two of them joining each other would never end.
            if (thread.get_id() == std::this_thread::get_id()) {
                return list.threads.size();
            }
        }
        joining.swap(list.threads);
    }
    for (std::thread& thread : joining) {
        thread.join();
    }
    std::lock_guard lock(list.mutex);
    return list.threads.size();
}

}  // namespace common
