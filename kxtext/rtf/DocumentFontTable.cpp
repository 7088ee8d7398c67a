/*
 * Keeps fonts in two maps, one from number to entry and one from entry to number, which AddFont
 * fills together. The other adding methods go through it, so that both maps agree.
 */
#include "kxtext/rtf/DocumentFontTable.h"

#include <limits>

namespace kxtext::rtf {
namespace {

constexpr uint64_t kGolden = 0x9E3779B9u;

// FNV-1a over the four bytes, lowest first; a missing value gives the bare constant and so differs
// from a stored 0.
uint64_t HashOptional(const std::optional<int32_t>& value) {
    if (!value)
        return kGolden;
    uint64_t hash = 0xCBF29CE484222325ull;
    auto bits = static_cast<uint32_t>(*value);
    for (int i = 0; i < 4; ++i) {
        hash ^= (bits >> (8 * i)) & 0xFF;
        hash *= 0x100000001B3ull;
    }
    return hash + kGolden;
}

}  // namespace

std::size_t FontTableEntryHash::operator()(const FontTableEntry& entry) const {
    uint64_t a = HashOptional(entry.characterSet);
    uint64_t b = HashOptional(entry.codePage);
    uint64_t s = a ^ ((a << 6) + (a >> 2) + b);
    auto n = static_cast<uint64_t>(static_cast<int64_t>(entry.name.hashCode()));
    return static_cast<std::size_t>(s ^ ((s << 6) + (s >> 2) + kGolden + n));
}

int32_t DocumentFontTable::AddFont(const FontTableEntry& entry, int32_t number) {
    if (number < 0) {
        if (byNumber_.empty()) {
            number = 0;
        } else if (byNumber_.rbegin()->first == std::numeric_limits<int32_t>::max()) {
            return -1;  // no number left above the highest
        } else {
            // Gaps are not filled: with 0 and 5 taken, the next number is 6.
            number = byNumber_.rbegin()->first + 1;
        }
    }
    if (!byNumber_.emplace(number, entry).second)
        return -1;
    // Does nothing for an entry already known: one added under 3 and then 7 is still found as 3.
    byEntry_.emplace(entry, number);
    return number;
}

void DocumentFontTable::AddFontAt(std::optional<int32_t> characterSet,
                                  std::optional<int32_t> codePage, const icu::UnicodeString& name,
                                  int32_t number) {
    // The first font under a number stays.
    if (byNumber_.count(number))
        return;
    AddFont(FontTableEntry{characterSet, codePage, name}, number);
}

int32_t DocumentFontTable::FindOrAddFont(const FontTableEntry& entry) {
    auto found = byEntry_.find(entry);
    if (found != byEntry_.end())
        return found->second;
    return AddFont(entry, -1);
}

// The reference stays valid while other fonts are added, as std::map does not move its elements;
// Clear ends it.
const FontTableEntry& DocumentFontTable::FontAt(int32_t number) const {
    auto found = byNumber_.find(number);
    return found != byNumber_.end() ? found->second : DefaultEntry();
}

void DocumentFontTable::Clear() {
    byNumber_.clear();
    byEntry_.clear();
}

const FontTableEntry& DocumentFontTable::DefaultEntry() {
    static const FontTableEntry entry{std::nullopt, std::nullopt, icu::UnicodeString(u"ArialMT")};
    return entry;
}

}  // namespace kxtext::rtf
