/*
 * Keeps shaping results in one hash map behind one mutex. The calls that take a text build a key
 * and pass it to the key overloads, which do the work under the lock. glyphCount_ is the sum of
 * the glyph vectors' sizes over the map, so each change to entries_ has to adjust it under the
 * same lock.
 */
#include "kxtext/layout/ShapingCache.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace kxtext {

ShapingCache& ShapingCache::Shared() {
    // Never destroyed: arrangements on other threads may still run while the process exits.
    static auto* cache = new ShapingCache();
    return *cache;
}

// An equal hash does not prove equal strings, so text and levels are compared in full, after the
// cheap fields have ruled out most mismatches.
bool ShapingCache::Key::operator==(const Key& other) const {
    return hash == other.hash && font == other.font && provider == other.provider &&
           features == other.features && text == other.text && levels == other.levels;
}

size_t ShapingCache::Hash(const Key& key) {
    size_t h = std::hash<std::u16string_view>()(
        std::u16string_view(reinterpret_cast<const char16_t*>(key.text.getBuffer()),
                            static_cast<size_t>(std::max(key.text.length(), 0))));
    // Depends on what h already holds, so the order of the mix calls is part of the result.
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<const void*>()(key.font));
    mix(std::hash<const void*>()(key.provider));
    mix(key.features);
    if (!key.levels.empty()) {
        mix(std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(key.levels.data()), key.levels.size())));
    }
    return h;
}

ShapingCache::Key ShapingCache::MakeKey(const std::shared_ptr<Font>& font,
                                        const std::shared_ptr<FallbackFontProvider>& provider,
                                        const icu::UnicodeString& text, uint32_t features,
                                        const std::vector<UBiDiLevel>& levels) {
    Key key;
    key.font = font.get();
    key.provider = provider.get();
    key.features = features;
    key.text = text;
    key.levels = levels;
    // Must come last: a field changed afterwards would leave a stale hash, and the map would
    // search the wrong bucket.
    key.hash = Hash(key);
    return key;
}

bool ShapingCache::Find(const std::shared_ptr<Font>& font,
                        const std::shared_ptr<FallbackFontProvider>& provider,
                        const icu::UnicodeString& text, uint32_t features,
                        const std::vector<UBiDiLevel>& levels, std::vector<ShapedGlyph>& out) {
    if (!font)
        return false;
    return Find(MakeKey(font, provider, text, features, levels), font, provider, out);
}

bool ShapingCache::Find(const Key& key, const std::shared_ptr<Font>& font,
                        const std::shared_ptr<FallbackFontProvider>& provider,
                        std::vector<ShapedGlyph>& out) {
    if (!font)
        return false;
    // Held until the glyphs are copied, since another thread's Store or Clear could destroy the
    // entry meanwhile.
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end())
        return false;
    const Entry& entry = found->second;
    // Another font (or provider) made at the address of a dead one is not the one shaped with.
    if (entry.font.lock() != font || entry.provider.lock() != provider) {
        // Has to precede the erase, which destroys what `entry` refers to.
        glyphCount_ -= entry.glyphs.size();
        entries_.erase(found);
        return false;
    }
    out = entry.glyphs;
    return true;
}

void ShapingCache::Store(const std::shared_ptr<Font>& font,
                         const std::shared_ptr<FallbackFontProvider>& provider,
                         const icu::UnicodeString& text, uint32_t features,
                         const std::vector<UBiDiLevel>& levels,
                         const std::vector<ShapedGlyph>& glyphs) {
    if (!font || glyphs.size() > kMaxGlyphs / 4)
        return;
    Store(MakeKey(font, provider, text, features, levels), font, provider, glyphs);
}

void ShapingCache::Store(Key key, const std::shared_ptr<Font>& font,
                         const std::shared_ptr<FallbackFontProvider>& provider,
                         const std::vector<ShapedGlyph>& glyphs) {
    if (!font || glyphs.size() > kMaxGlyphs / 4)
        return;
    // The glyphs are copied before the lock is taken, which keeps the locked part short.
    Entry entry{font, provider, glyphs};
    std::lock_guard lock(mutex_);
    // With 262000 glyphs held, 200 more would make 262200, above 262144, so everything is dropped
    // first.
    if (entries_.size() >= kMaxEntries || glyphCount_ + glyphs.size() > kMaxGlyphs) {
        entries_.clear();
        glyphCount_ = 0;
    }
    // When two threads miss on the same key and both store, the second insert does nothing, and
    // its glyphs must not be counted.
    auto [it, inserted] = entries_.try_emplace(std::move(key), std::move(entry));
    if (inserted)
        glyphCount_ += glyphs.size();
}

void ShapingCache::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    glyphCount_ = 0;
}

size_t ShapingCache::GetEntryCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace kxtext
