/*
 * Collects list definitions by key for the RTF list table, giving each new key the next list id;
 * levels are appended in call order, so their position is their level.
 */
#include "kxtext/rtf/DocumentListTable.h"

namespace kxtext::rtf {

void DocumentListTable::AddList(int32_t key) {
    if (lists_.count(key))
        return;
    ListDefinition list;
    // A repeated key has returned above and uses up no id, so ids run 1, 2, 3 without gaps.
    list.listId = static_cast<int32_t>(lists_.size()) + 1;
    lists_.emplace(key, std::move(list));
}

void DocumentListTable::AddListLevel(int32_t key, int32_t follow, int32_t numberStyle,
                                     const icu::UnicodeString& levelText, bool bullet,
                                     int32_t startAt) {
    auto found = lists_.find(key);
    if (found == lists_.end())
        return;
    found->second.levels.push_back(
        ListLevelDefinition{follow, NumberTypeOf(numberStyle, bullet), levelText, startAt});
}

std::optional<int32_t> DocumentListTable::FindListId(int32_t key) const {
    auto found = lists_.find(key);
    if (found == lists_.end())
        return std::nullopt;
    return found->second.listId;
}

int32_t DocumentListTable::NumberTypeOf(int32_t numberStyle, bool bullet) {
    if (bullet)
        return 23;
    // Indexed by style: style 3 gives type 1, which the reader's NumberStyleOf turns back into 3.
    static constexpr int32_t kTypes[] = {0, 22, 5, 1, 2, 3, 4, 58, 59, 60, 61};
    return numberStyle >= 0 && numberStyle <= 10 ? kTypes[numberStyle] : 0;
}

}  // namespace kxtext::rtf
