#pragma once

// A list of internal entries kept parallel to the last protobuf list applied: entry j belongs to
// proto j. Synchronise matches the new list's protos with the entries (by the derived list's
// Matches) and tells the derived list which entries went, came, moved or stayed.

#include <cstdint>
#include <memory>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "base/logging/SendErrorToHost.h"

namespace zel {

template <typename P, typename T>
class ParallelProtoList {
public:
    ParallelProtoList() = default;
    virtual ~ParallelProtoList() = default;
    ParallelProtoList(const ParallelProtoList&) = delete;
    ParallelProtoList& operator=(const ParallelProtoList&) = delete;

    void Synchronise(const google::protobuf::RepeatedPtrField<P>& protos) {
        std::vector<int32_t> previous(items_.size());
        for (size_t i = 0; i < previous.size(); ++i) {
            previous[i] = int32_t(i);
        }
        // Entries no proto names any more go, last first.
        for (size_t i = items_.size(); i-- > 0;) {
            bool named = false;
            for (const P& proto : protos) {
                if (items_[i] && Matches(proto, *items_[i])) {
                    named = true;
                    break;
                }
            }
            if (!named) {
                std::unique_ptr<T> entry = std::move(items_[i]);
                const int32_t index = previous[i];
                items_.erase(items_.begin() + long(i));
                previous.erase(previous.begin() + long(i));
                OnRemoveItem(index, std::move(entry));
            }
        }
        // Proto j takes the first matching entry not placed yet (positions j and later), so two
        // protos with one UUID never take the same entry and nothing moves past the list's end;
        // the second of them gets an entry of its own.
        const size_t count = size_t(protos.size());
        for (size_t j = 0; j < count; ++j) {
            const P& proto = protos.Get(int(j));
            size_t found = items_.size();
            for (size_t p = j; p < items_.size(); ++p) {
                if (items_[p] && Matches(proto, *items_[p])) {
                    found = p;
                    break;
                }
            }
            if (found < items_.size()) {
                if (found != j) {
                    std::swap(items_[found], items_[j]);
                    std::swap(previous[found], previous[j]);
                }
                continue;
            }
            std::unique_ptr<T> created;
            OnCreateItem(created, proto);
            if (!created) {
                zel::SendErrorToHost("OnCreateItem overrides must not return nullptr");
            }
            items_.insert(items_.begin() + long(j), std::move(created));
            previous.insert(previous.begin() + long(j), -1);
        }
        // Entries left over past the protos (several entries of one UUID from an earlier list)
        // belong to no proto: they go like removed ones.
        while (items_.size() > count) {
            std::unique_ptr<T> entry = std::move(items_.back());
            const int32_t index = previous.back();
            items_.pop_back();
            previous.pop_back();
            OnRemoveItem(index, std::move(entry));
        }
        if (count != items_.size()) {
            zel::SendErrorToHost("Proto and internal list sizes must match.");
        }
        if (count != previous.size()) {
            zel::SendErrorToHost(
                "Original index list must have an equal number of as the current proto list.");
        }
        OnUpdatesBegin();
        for (size_t j = 0; j < count && j < items_.size(); ++j) {
            OnItemUpdated(previous[j], int32_t(j), protos.Get(int(j)), items_[j].get());
        }
    }

    size_t Size() const { return items_.size(); }
    // Null for an empty entry or an index outside the list.
    T* At(int32_t index) const {
        return index >= 0 && size_t(index) < items_.size() ? items_[size_t(index)].get() : nullptr;
    }

protected:
    // An empty entry matches nothing; Synchronise never asks about one.
    virtual bool Matches(const P& proto, const T& entry) const = 0;
    virtual void OnCreateItem(std::unique_ptr<T>& out, const P& proto) = 0;
    virtual void OnRemoveItem(int32_t /*previousIndex*/, std::unique_ptr<T> /*entry*/) {}
    virtual void OnItemUpdated(int32_t /*previousIndex*/, int32_t /*newIndex*/, const P& /*proto*/,
                               T* /*entry*/) {}
    virtual void OnUpdatesBegin() {}

    // Removes every entry, last first, through OnRemoveItem.
    void RemoveAll() {
        while (!items_.empty()) {
            std::unique_ptr<T> entry = std::move(items_.back());
            items_.pop_back();
            OnRemoveItem(int32_t(items_.size()), std::move(entry));
        }
    }
    std::vector<std::unique_ptr<T>>& Items() { return items_; }

private:
    std::vector<std::unique_ptr<T>> items_;
};

}  // namespace zel
