#include "core/networkapi/MacroRequestsIds.h"

#include <cctype>
#include <limits>

#include "common/TextUtils.h"
#include "common/Uuid.h"
#include "uuid.pb.h"

namespace ipc_v1 {

namespace {

std::optional<ZelUUID> ParseText(std::string_view text) {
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

std::optional<int> FindByPosition(std::string_view id, int count) {
    const std::optional<int32_t> position = ParseIdIntegerText(id);
    if (!position || *position < 0 || *position >= count) {
        return std::nullopt;
    }
    return *position;
}

}  // namespace

std::optional<int32_t> ParseIdIntegerText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t digitsStart = i;
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    bool overflow = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (!overflow) {
            value = value * 10 + (text[i] - '0');
            overflow = value > kLimit;
        }
        ++i;
    }
    if (i == digitsStart || overflow) {
        return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int32_t>::max() ||
        value < std::numeric_limits<int32_t>::min()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

bool UuidTextsEqual(std::string_view a, std::string_view b) {
    const std::optional<ZelUUID> left = ParseText(a);
    const std::optional<ZelUUID> right = ParseText(b);
    return left && right && *left == *right;
}

std::optional<int> FindElementById(const std::string& id, const ElementListView& elements) {
    if (auto found = FindByUuidValue(ParseText(id), elements)) {
        return found;
    }
    if (auto found = FindByName(id, elements)) {
        return found;
    }
    if (id.empty() || id.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return FindByPosition(id, elements.count);
}

std::optional<int> LookupElement(const std::string& id, const ElementListView& elements,
                                 const CollectionListView& collections) {
    const std::size_t slash = id.find('/');
    if (slash == std::string::npos) {
        return FindElementById(id, elements);
    }
    const std::string left = common::PercentDecode(std::string_view(id).substr(0, slash));
    const std::string right = common::PercentDecode(std::string_view(id).substr(slash + 1));

    if (auto found = FindByUuidValue(ParseText(right), elements)) {
        return found;
    }
    if (const std::optional<int> collection = FindElementById(left, collections.collections)) {
        const int items = collections.itemCount(*collection);
        for (int j = 0; j < items; ++j) {
            const auto element =
                FindByUuidValue(ParseText(collections.itemUuid(*collection, j).string()), elements);
            if (element && elements.name(*element) == right) {
                return element;
            }
        }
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
    return FindByName(id, elements);
}

std::optional<int> LookupCollection(const std::string& id, const CollectionListView& collections) {
    return LookupElement(id, collections.collections, collections);
}

}  // namespace ipc_v1
