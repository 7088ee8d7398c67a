#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kx::data {
class UUID;
}  // namespace kx::data

// The id rule of the macro and prop areas: an element is named by its UUID, its name or its
// position, or as "L/R" with L naming a collection and R an element in it (by name) or a position
// in that collection. Ids come from network clients, so every position is range-checked here.
namespace ipc_v1 {

// A read-only view of a list of elements (macros, props, or collections themselves).
struct ElementListView {
    int count = 0;
    std::function<const kx::data::UUID&(int)> uuid;
    std::function<const std::string&(int)> name;
};

// A read-only view of a list of collections whose items refer to elements by UUID. An item
// without a reference reads as the empty UUID.
struct CollectionListView {
    ElementListView collections;
    std::function<int(int collection)> itemCount;
    std::function<const kx::data::UUID&(int collection, int item)> itemUuid;
};

// The flat rule of the dispatcher (ipc_v1::FindById) over a view.
std::optional<int> FindElementById(const std::string& id, const ElementListView& elements);

// The collection/element rule over `elements`, whose collections are `collections`.
std::optional<int> LookupElement(const std::string& id, const ElementListView& elements,
                                 const CollectionListView& collections);

// The same rule with the collection list in both roles.
std::optional<int> LookupCollection(const std::string& id, const CollectionListView& collections);

// Equal 16-byte values of two texts that both parse as UUIDs.
bool UuidTextsEqual(std::string_view a, std::string_view b);

}  // namespace ipc_v1
