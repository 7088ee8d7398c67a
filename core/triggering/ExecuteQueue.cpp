/*
 * Orders operation handles by trigger time in a binary heap, where Push and Pop must use the same
 * comparison.
 */
#include "core/triggering/ExecuteQueue.h"

#include <algorithm>

namespace zel::triggering {
namespace {

// Reversed because the standard heap puts the largest element in front; comparing by "later"
// brings the earliest there.
bool ExecuteQueueLater(const ExecuteQueue::Entry& a, const ExecuteQueue::Entry& b) {
    return a.time > b.time;
}

}  // namespace

void ExecuteQueue::Push(double time, uint64_t handle) {
    heap_.push_back(Entry{time, handle});
    std::push_heap(heap_.begin(), heap_.end(), &ExecuteQueueLater);
}

void ExecuteQueue::Pop() {
    // Only moves the earliest entry to the back, so pop_back must follow. The queue must not be
    // empty.
    std::pop_heap(heap_.begin(), heap_.end(), &ExecuteQueueLater);
    heap_.pop_back();
}

}  // namespace zel::triggering
