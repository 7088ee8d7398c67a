#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::triggering {

// Operations waiting for their trigger time, earliest first (entries of equal time in no
// particular order). An operation may be queued more than once; the engine skips entries whose
// operation already executed. Loop only.
class ExecuteQueue {
public:
    struct Entry {
        double time = 0.0;
        uint64_t handle = 0;
    };

    void Push(double time, uint64_t handle);
    // The earliest entry; the queue must not be empty.
    const Entry& Top() const { return heap_.front(); }
    void Pop();
    bool Empty() const { return heap_.empty(); }
    std::size_t Size() const { return heap_.size(); }

private:
    std::vector<Entry> heap_;  // a min-heap on time
};

}  // namespace zel::triggering
