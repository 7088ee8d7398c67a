#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kxtext::rtf {

struct ListLevelDefinition {
    int32_t follow = 2;  // 2 a tab, 1 a space, anything else nothing
    int32_t numberType = 0;
    icu::UnicodeString levelText;
    int32_t startAt = 1;
};

struct ListDefinition {
    int32_t listId = 0;
    std::vector<ListLevelDefinition> levels;
};

// The writer's lists by the text engine's list number, each with an RTF list id from 1.
class DocumentListTable {
public:
    void AddList(int32_t key);
    void AddListLevel(int32_t key, int32_t follow, int32_t numberStyle,
                      const icu::UnicodeString& levelText, bool bullet, int32_t startAt);
    std::optional<int32_t> FindListId(int32_t key) const;
    void Clear() { lists_.clear(); }

    const std::map<int32_t, ListDefinition>& Lists() const { return lists_; }

    // The RTF number type of a list number style (23 for bullets).
    static int32_t NumberTypeOf(int32_t numberStyle, bool bullet);

private:
    std::map<int32_t, ListDefinition> lists_;
};

}  // namespace kxtext::rtf
