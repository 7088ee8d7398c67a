#include "core/engine/InterfaceRegistry.h"

#include <mutex>

#include "base/logging/SendErrorToHost.h"

namespace zel {

InterfaceRegistry& InterfaceRegistry::Instance() {
    // Never destroyed: threads that outlive static destruction may still look interfaces up.
    static InterfaceRegistry* registry = new InterfaceRegistry();
    return *registry;
}

void InterfaceRegistry::SetEntry(std::type_index type, std::weak_ptr<void> object) {
    bool replacedLive = false;
    {
        std::unique_lock lock(mutex_);
        auto [entry, inserted] = entries_.try_emplace(type, object);
        if (!inserted) {
            replacedLive = !entry->second.expired();
            entry->second = std::move(object);
        }
    }
    // Told outside the lock: the host may answer by calling back into the engine.
    if (replacedLive) {
        SendErrorToHost("Cannot set an interface more than once");
    }
}

std::shared_ptr<void> InterfaceRegistry::GetEntry(std::type_index type) const {
    std::shared_lock lock(mutex_);
    auto entry = entries_.find(type);
    return entry == entries_.end() ? nullptr : entry->second.lock();
}

void InterfaceRegistry::ClearForTesting() {
    std::unique_lock lock(mutex_);
    entries_.clear();
}

}  // namespace zel
