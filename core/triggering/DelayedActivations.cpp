/*
 * Holds pending resources until their media reports a start. Add appends with a rising id, Tick
 * walks the ids in that order and hands ready resources to the caller, and Cancel removes a
 * resource's entries. Since the callbacks may change the list, no iterator is kept across a call
 * out.
 */
#include "core/triggering/DelayedActivations.h"

#include <algorithm>
#include <utility>

namespace zel::triggering {

void DelayedActivations::Add(Entry entry) {
    entries_.push_back(Held{nextId_++, std::make_shared<Entry>(std::move(entry))});
}

void DelayedActivations::Tick(const std::function<void(const ResourcePtr&)>& check,
                              const std::function<void(const ResourcePtr&)>& activate) {
    // Walked by id rather than by position: the calls below may add or drop entries.
    uint64_t last = 0;
    for (;;) {
        // Finds the first id above the last one asked, by binary search, which relies on ids
        // staying ascending. Ids start at 1, so 0 comes before them all.
        auto next = std::upper_bound(entries_.begin(), entries_.end(), last,
                                     [](uint64_t id, const Held& held) { return id < held.id; });
        if (next == entries_.end()) {
            return;
        }
        last = next->id;
        // Shares ownership, so the entry outlives its removal by one of the callbacks.
        const std::shared_ptr<Entry> entry = next->entry;
        if (check) {
            check(entry->resource);
        }
        if (!entry->isReady || !entry->isReady()) {
            continue;
        }
        auto held = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Held& h) { return h.id == last; });
        if (held == entries_.end()) {
            continue;  // dropped while it was asked
        }
        entries_.erase(held);
        if (activate) {
            activate(entry->resource);
        }
    }
}

void DelayedActivations::Cancel(const ResourcePtr& resource) {
    // Collected first and called afterwards, because a drop callback may change the list being
    // walked.
    std::vector<std::shared_ptr<Entry>> dropped;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->entry->resource == resource) {
            dropped.push_back(std::move(it->entry));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& entry : dropped) {
        if (entry->drop) {
            entry->drop();
        }
    }
}

}  // namespace zel::triggering
