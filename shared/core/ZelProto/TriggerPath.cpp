/*
 * Reads positions counted from the end of a network identifier path; the path readers check the
 * length first, then leave the choice between index and default to ComponentIndex.
 */
#include "TriggerPath.h"

#include "zelCore.pb.h"

namespace zel {

std::int32_t ComponentIndex(const kx::data::NetworkIdentifier_IndexOrName& component) noexcept {
    return component.has_index() ? component.index() : 0;
}

std::optional<std::int32_t> LastComponentIndex(const kx::data::NetworkIdentifier& path) noexcept {
    const int size = path.identifiers_size();
    // On an empty path `size - 1` would be -1, outside the repeated field.
    if (size < 1) {
        return std::nullopt;
    }
    return ComponentIndex(path.identifiers(size - 1));
}

std::optional<std::int32_t> SecondToLastComponentIndex(
    const kx::data::NetworkIdentifier& path) noexcept {
    const int size = path.identifiers_size();
    if (size < 2) {
        return std::nullopt;
    }
    return ComponentIndex(path.identifiers(size - 2));
}

}  // namespace zel
