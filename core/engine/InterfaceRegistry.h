#pragma once

#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace zel {

// The process-wide table through which controllers and exports find each other: one weak
// reference per interface type. Entries of a destroyed instance stay behind as expired
// references and are overwritten by the next instance. Safe to use from any thread.
class InterfaceRegistry {
public:
    static InterfaceRegistry& Instance();

    // Stores `object` as the implementation of T. When T already has a live entry the host is
    // told ("Cannot set an interface more than once") and the new entry replaces it.
    template <typename T>
    void Set(std::weak_ptr<T> object) {
        SetEntry(std::type_index(typeid(T)), std::weak_ptr<void>(std::move(object)));
    }

    // The live implementation of T, or empty when none was registered or it is gone. The strong
    // reference is taken atomically, so an object that is being destroyed is never revived.
    template <typename T>
    std::shared_ptr<T> Get() const {
        return std::static_pointer_cast<T>(GetEntry(std::type_index(typeid(T))));
    }

    // Forgets every entry. Only tests call this, to start from an empty registry.
    void ClearForTesting();

private:
    InterfaceRegistry() = default;

    void SetEntry(std::type_index type, std::weak_ptr<void> object);
    std::shared_ptr<void> GetEntry(std::type_index type) const;

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::weak_ptr<void>> entries_;
};

}  // namespace zel
