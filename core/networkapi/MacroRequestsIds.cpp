/*
 * Turns the id text of a client request into an index in a list of elements or collections. An id
 * without a slash goes to the shared FindById rule; an id with a slash is read as a collection and
 * something in it, and only when that reading fails is the whole text tried as a UUID or a name.
 * The list views supply the data through callbacks, and a result is an index into the element
 * list, even when the match came from a collection's item.
 */
#include "core/networkapi/MacroRequestsIds.h"

#include <algorithm>

#include "common/TextUtils.h"
#include "common/Uuid.h"
#include "core/networkapi/NetworkApi.h"
#include "uuid.pb.h"

namespace ipc_v1 {

namespace {

std::optional<ZelUUID> ParseText(std::string_view text) {
    // The usual UUID text is 32 hex digits and 4 hyphens, so text of another length never reaches
    // the parser.
    if (text.size() != 36) {
        return std::nullopt;
    }
    ZelUUID parsed{};
    if (!zel::ParseUUIDString(std::string(text), &parsed)) {
        return std::nullopt;
    }
    return parsed;
}

// The first element whose UUID has the value `wanted` (none for an id that is no UUID).
std::optional<int> FindByUuidValue(const std::optional<ZelUUID>& wanted,
                                   const ElementListView& elements) {
    if (!wanted) {
        return std::nullopt;
    }
    for (int i = 0; i < elements.count; ++i) {
        const std::optional<ZelUUID> own = ParseText(elements.uuid(i).string());
        if (own && *own == *wanted) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<int> FindByName(const std::string& name, const ElementListView& elements) {
    for (int i = 0; i < elements.count; ++i) {
        if (elements.name(i) == name) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<int> FindByPosition(const std::string& id, int count) {
    // A negative count is raised to 0 before the cast; cast directly, -1 would become a huge upper
    // bound.
    const std::optional<std::size_t> position =
        ParseIdInteger(id, static_cast<std::size_t>(std::max(count, 0)));
    if (!position) {
        return std::nullopt;
    }
    return static_cast<int>(*position);
}

}  // namespace

bool UuidTextsEqual(std::string_view a, std::string_view b) {
    const std::optional<ZelUUID> left = ParseText(a);
    const std::optional<ZelUUID> right = ParseText(b);
    // Two texts that fail to parse do not count as equal, even when they are identical.
    return left && right && *left == *right;
}

std::optional<int> FindElementById(const std::string& id, const ElementListView& elements) {
    const std::optional<std::size_t> found = FindById(
        id, static_cast<std::size_t>(std::max(elements.count, 0)),
        [&elements](std::size_t i) -> std::string_view {
            return elements.uuid(static_cast<int>(i)).string();
        },
        [&elements](std::size_t i) -> std::string_view {
            return elements.name(static_cast<int>(i));
        });
    if (!found) {
        return std::nullopt;
    }
    return static_cast<int>(*found);
}

std::optional<int> LookupElement(const std::string& id, const ElementListView& elements,
                                 const CollectionListView& collections) {
    const std::size_t slash = id.find('/');
    if (slash == std::string::npos) {
        return FindElementById(id, elements);
    }
    // Decoding comes after the split, so an escaped slash stays inside its part: "A%2FB/C" gives
    // left "A/B" and right "C".
    const std::string left = common::PercentDecode(std::string_view(id).substr(0, slash));
    const std::string right = common::PercentDecode(std::string_view(id).substr(slash + 1));

    // A UUID on the right settles the matter alone: the left part is not consulted, nor is
    // membership in that collection.
    if (auto found = FindByUuidValue(ParseText(right), elements)) {
        return found;
    }
    if (const std::optional<int> collection = FindElementById(left, collections.collections)) {
        const int items = collections.itemCount(*collection);
        for (int j = 0; j < items; ++j) {
            const auto element =
                FindByUuidValue(ParseText(collections.itemUuid(*collection, j).string()), elements);
            // Names are compared only for the collection's own items, so of two elements with the
            // same name the one in this collection is chosen.
            if (element && elements.name(*element) == right) {
                return element;
            }
        }
        // The position counts within the collection; the item's UUID then leads to the element,
        // whose index in the full list may differ.
        if (const std::optional<int> item = FindByPosition(right, items)) {
            if (auto found = FindByUuidValue(
                    ParseText(collections.itemUuid(*collection, *item).string()), elements)) {
                return found;
            }
        }
    }
    if (auto found = FindByUuidValue(ParseText(id), elements)) {
        return found;
    }
    // The undecoded id is compared as a whole, so an element named "AC/DC" is still found when the
    // split reading led nowhere.
    return FindByName(id, elements);
}

std::optional<int> LookupCollection(const std::string& id, const CollectionListView& collections) {
    return LookupElement(id, collections.collections, collections);
}

}  // namespace ipc_v1
