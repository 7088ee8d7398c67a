#pragma once

#include "kxtext/layout/ShapedTextRun.h"

#include <unicode/ubidi.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kxtext {

class Font;
class FallbackFontProvider;

// What shaping gave for a string in a font (glyphs in font units), kept for the process: a slide's
// text is laid out again on every edit, every live update, every fitting pass and by every
// renderer that shows it, and nearly all of its paragraphs come back unchanged. Glyphs do not
// depend on the size, so one entry serves every size.
//
// An entry holds its font and fallback provider weakly and is used only while both are the very
// objects it was made with (their typefaces, which the glyphs point at, live as long as they do).
// The cache is bounded; when full it starts again empty. Safe from several threads.
class ShapingCache {
public:
    static constexpr size_t kMaxEntries = 4096;
    static constexpr size_t kMaxGlyphs = 262144;

    static ShapingCache& Shared();

    // Copies the glyphs of an earlier shaping of exactly this into `out`; false when none.
    bool Find(const std::shared_ptr<Font>& font,
              const std::shared_ptr<FallbackFontProvider>& provider, const icu::UnicodeString& text,
              uint32_t features, const std::vector<UBiDiLevel>& levels,
              std::vector<ShapedGlyph>& out);
    void Store(const std::shared_ptr<Font>& font,
               const std::shared_ptr<FallbackFontProvider>& provider,
               const icu::UnicodeString& text, uint32_t features,
               const std::vector<UBiDiLevel>& levels, const std::vector<ShapedGlyph>& glyphs);
    void Clear();
    size_t GetEntryCount() const;

    // What identifies one shaping, hashed once: a shaping that misses stores under the key it
    // looked up with instead of copying the text and hashing it again.
    struct Key {
        const Font* font = nullptr;
        const FallbackFontProvider* provider = nullptr;
        uint32_t features = 0;
        // Shares the shaped string's buffer (ICU counts its users) instead of copying it.
        icu::UnicodeString text;
        std::vector<UBiDiLevel> levels;
        size_t hash = 0;
        bool operator==(const Key& other) const;
    };
    static Key MakeKey(const std::shared_ptr<Font>& font,
                       const std::shared_ptr<FallbackFontProvider>& provider,
                       const icu::UnicodeString& text, uint32_t features,
                       const std::vector<UBiDiLevel>& levels);
    // The same as the calls above, for a key made with MakeKey of the same font and provider.
    bool Find(const Key& key, const std::shared_ptr<Font>& font,
              const std::shared_ptr<FallbackFontProvider>& provider, std::vector<ShapedGlyph>& out);
    void Store(Key key, const std::shared_ptr<Font>& font,
               const std::shared_ptr<FallbackFontProvider>& provider,
               const std::vector<ShapedGlyph>& glyphs);

private:
    struct KeyHash {
        size_t operator()(const Key& key) const { return key.hash; }
    };
    struct Entry {
        std::weak_ptr<Font> font;
        std::weak_ptr<FallbackFontProvider> provider;
        std::vector<ShapedGlyph> glyphs;
    };
    static size_t Hash(const Key& key);

    mutable std::mutex mutex_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
    size_t glyphCount_ = 0;
};

}  // namespace kxtext
