#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zel::triggering {
namespace resources {
class TriggerableResource;
}

// Pending resources that go on air only once their media has started (a media triggered for a
// later render time): the tick asks each in the order they came and activates those that
// started; cancelling a pending resource drops its entries. No call out of this class is made
// while an entry is being changed, so a call may add or drop entries (those added during a tick
// are asked in the same tick). Loop only.
class DelayedActivations {
public:
    struct Entry {
        std::shared_ptr<resources::TriggerableResource> resource;
        // Whether the media started; without one the entry never activates.
        std::function<bool()> isReady;
        // Called when the pending resource is cancelled before it started.
        std::function<void()> drop;
    };
    using ResourcePtr = std::shared_ptr<resources::TriggerableResource>;

    void Add(Entry entry);

    // The tick: `check` sees each entry's resource, then an entry that answers ready leaves the
    // list and `activate` runs for it before the next entry is asked.
    void Tick(const std::function<void(const ResourcePtr&)>& check,
              const std::function<void(const ResourcePtr&)>& activate);

    // Drops the entries of that resource and calls their `drop` in the order they came, after
    // all of them left the list.
    void Cancel(const ResourcePtr& resource);

    std::size_t Size() const { return entries_.size(); }

private:
    struct Held {
        uint64_t id = 0;
        std::shared_ptr<Entry> entry;
    };

    std::vector<Held> entries_;  // in the order they came: ids ascending
    uint64_t nextId_ = 1;
};

}  // namespace zel::triggering
