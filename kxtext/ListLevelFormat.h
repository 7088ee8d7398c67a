#pragma once

#include <unicode/unistr.h>

#include <cstdint>

namespace kxtext {

// One level of one list: numbered or bulleted, with the text around the marker and the format
// text ("{k}" for the number of level k, "{{" and "}}" for literal braces) the marker is built
// from.
class ListLevelFormat {
public:
    static constexpr int32_t kBulletCount = 14;

    ListLevelFormat();

    int32_t GetFollowKind() const { return followKind_; }
    int32_t GetNumberStyle() const { return numberStyle_; }
    int32_t GetBulletIndex() const { return bulletIndex_; }
    bool IsBullet() const { return isBullet_; }
    icu::UnicodeString GetPrefix() const { return prefix_; }
    icu::UnicodeString GetSuffix() const { return suffix_; }
    icu::UnicodeString GetFormatText() const { return formatText_; }
    int32_t GetStart() const { return start_; }
    int32_t GetLevel() const { return level_; }

    ListLevelFormat& SetFollowKind(int32_t kind);
    ListLevelFormat& SetNumberStyle(int32_t style);
    ListLevelFormat& SetBullet(int32_t index);
    ListLevelFormat& SetIsBullet(bool isBullet);
    ListLevelFormat& SetPrefix(const icu::UnicodeString& prefix);
    ListLevelFormat& SetSuffix(const icu::UnicodeString& suffix);
    ListLevelFormat& SetStart(int32_t start);
    ListLevelFormat& SetLevel(int32_t level);
    // Stores the text and, when it holds a bullet character, takes prefix, bullet and suffix
    // from it (the last bullet character wins).
    ListLevelFormat& SetFormatText(const icu::UnicodeString& text);

    icu::UnicodeString ComposeFormatText(int32_t level) const;

    // The marker of item n (0-based) of this level.
    icu::UnicodeString FormatMarker(int32_t item) const;

    bool operator==(const ListLevelFormat& other) const;

    // The bullet character of an index, empty outside 0..13.
    static icu::UnicodeString BulletCharacter(int32_t index);

private:
    void Recompose() { formatText_ = ComposeFormatText(level_); }

    int32_t followKind_ = 2;
    int32_t numberStyle_ = 0;
    int32_t bulletIndex_ = 0;
    bool isBullet_ = true;
    icu::UnicodeString prefix_;
    icu::UnicodeString suffix_;
    icu::UnicodeString formatText_;
    int32_t start_ = 1;
    int32_t level_ = 0;
};

}  // namespace kxtext
