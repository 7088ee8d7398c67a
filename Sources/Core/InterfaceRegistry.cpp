/*
 * Maps a C++ type to one object for the whole process. The table holds weak pointers, so
 * registering an interface does not keep it alive: a lookup yields an owning pointer while the
 * object lives and null afterwards. Lookups share the lock, while changes take it exclusively.
 */
#include "Sources/Core/InterfaceRegistry.h"

#include "core/logging/SendErrorToHost.h"
#include "kx2d/KX2DController.h"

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
        // try_emplace was given a copy, so `object` is still intact to be moved in below. An entry
        // whose object has died is replaced silently; one still alive is replaced too, but
        // reported.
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

std::shared_ptr<rendering::KX2DController> InterfaceRegistry::Find() const {
    return Get<rendering::KX2DController>();
}

void InterfaceRegistry::ClearForTesting() {
    std::unique_lock lock(mutex_);
    entries_.clear();
}

std::shared_ptr<kx2d::IKX2D> GetKX2DController() {
    std::shared_ptr<rendering::KX2DController> controller = InterfaceRegistry::Instance().Find();
    return controller ? controller->Facade() : nullptr;
}

}  // namespace zel
