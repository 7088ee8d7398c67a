#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

namespace kxtext::rtf {

struct FontTableEntry {
    std::optional<int32_t> characterSet;
    std::optional<int32_t> codePage;
    icu::UnicodeString name;

    friend bool operator==(const FontTableEntry&, const FontTableEntry&) = default;
};

struct FontTableEntryHash {
    std::size_t operator()(const FontTableEntry& entry) const;
};

// The fonts of one document by number, and back from an entry to the number it was first added
// under.
class DocumentFontTable {
public:
    // Stores the entry under `number` (the next free number when negative); -1 when the number
    // is taken.
    int32_t AddFont(const FontTableEntry& entry, int32_t number);
    void AddFontAt(std::optional<int32_t> characterSet, std::optional<int32_t> codePage,
                   const icu::UnicodeString& name, int32_t number);
    int32_t FindOrAddFont(const FontTableEntry& entry);
    // The entry under the number, or the shared default entry ("ArialMT").
    const FontTableEntry& FontAt(int32_t number) const;
    void Clear();

    const std::map<int32_t, FontTableEntry>& Entries() const { return byNumber_; }
    static const FontTableEntry& DefaultEntry();

private:
    std::map<int32_t, FontTableEntry> byNumber_;
    std::unordered_map<FontTableEntry, int32_t, FontTableEntryHash> byEntry_;
};

}  // namespace kxtext::rtf
