#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace kxtext {

// Which font a run asks for, or which font an installed face is. A value; copies are cheap
// enough for run settings, and the record is the key of the font catalogue and caches.
class FontDescriptor {
public:
    using StyleWords = std::set<icu::UnicodeString>;

    FontDescriptor() = default;
    FontDescriptor(const icu::UnicodeString& family, const icu::UnicodeString& style,
                   const icu::UnicodeString& postScriptName);
    FontDescriptor(const icu::UnicodeString& family, const icu::UnicodeString& style,
                   const icu::UnicodeString& postScriptName, int32_t weight, int32_t width,
                   bool italic, int32_t instanceIndex);
    FontDescriptor(const icu::UnicodeString& family, const icu::UnicodeString& style,
                   const icu::UnicodeString& localFamily, const icu::UnicodeString& localStyle,
                   const icu::UnicodeString& fullName, const icu::UnicodeString& postScriptName,
                   std::vector<icu::UnicodeString> otherPostScriptNames, int32_t weight,
                   int32_t width, bool italic, int32_t instanceIndex, StyleWords styleWords);

    const icu::UnicodeString& GetFamilyName() const { return family_; }
    const icu::UnicodeString& GetStyleName() const { return style_; }
    const icu::UnicodeString& GetLocalFamilyName() const { return localFamily_; }
    const icu::UnicodeString& GetLocalStyleName() const { return localStyle_; }
    const icu::UnicodeString& GetFullName() const { return fullName_; }
    const icu::UnicodeString& GetPostScriptName() const { return postScriptName_; }
    const std::vector<icu::UnicodeString>& GetOtherPostScriptNames() const {
        return otherPostScriptNames_;
    }
    int32_t GetWeight() const { return weight_; }
    int32_t GetWidth() const { return width_; }
    bool IsItalic() const { return italic_; }
    int32_t GetInstanceIndex() const { return instanceIndex_; }
    const StyleWords& GetStyleWords() const { return styleWords_; }
    bool IsBold() const { return weight_ > 599; }

    FontDescriptor& SetFamilyName(const icu::UnicodeString& family);
    FontDescriptor& SetPostScriptName(const icu::UnicodeString& name);

    // Local family and style joined by a space and trimmed; when both are empty, the full name,
    // else the PostScript name.
    icu::UnicodeString GetDisplayName() const;

    // Names, weight, width, slant and style words; local names, other PostScript names and the
    // instance index take no part.
    bool operator==(const FontDescriptor& other) const;

    // Consistent with operator==: equal descriptors hash equal, so the instance index (which
    // equality ignores) is left out.
    uint64_t Hash() const;

    // 0..5: one point each for case-insensitively equal style names, width, weight, slant and
    // instance index.
    int32_t MatchScore(const FontDescriptor& other) const;

private:
    icu::UnicodeString family_;
    icu::UnicodeString style_;
    icu::UnicodeString localFamily_;
    icu::UnicodeString localStyle_;
    icu::UnicodeString fullName_;
    icu::UnicodeString postScriptName_;
    std::vector<icu::UnicodeString> otherPostScriptNames_;
    int32_t weight_ = 400;
    int32_t width_ = 5;
    bool italic_ = false;
    int32_t instanceIndex_ = 0;
    StyleWords styleWords_;
};

}  // namespace kxtext

template <>
struct std::hash<kxtext::FontDescriptor> {
    size_t operator()(const kxtext::FontDescriptor& font) const {
        return static_cast<size_t>(font.Hash());
    }
};
