#pragma once
// Anti-aliased coverage masks of glyphs in device pixels, rendered once per typeface, device
// size, glyph and sub-pixel position, and shared by every thread that draws text. Drawing a
// glyph from its mask costs a composite instead of flattening and scan-converting its outline,
// which dominated text frames.
//
// Bounded: masks beyond the byte budget are evicted least recently used first. A mask handed
// out stays valid while its holder keeps it, even once evicted.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kxgfx/text/Typeface.h"

namespace kxgfx {

// A8 coverage with its top-left at (left, top) device pixels from the glyph's pixel origin.
struct GlyphMask {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row, a multiple of 16; zeros past the width
    std::vector<uint8_t> alpha;
    bool empty() const { return width <= 0 || height <= 0; }
};

class GlyphMaskCache {
public:
    // Sub-pixel positions per pixel on each axis. Positions round to the nearest 1/64 px, which
    // moves an edge by at most 1/128 px (about 2 of 255 levels on the edge pixel), so masks stay
    // close to a fill of the outline at the exact position even for small text, whose pixels
    // are nearly all edge. Text on a line shares its vertical position, so the extra positions
    // cost masks mostly across, where glyphs land at every fraction anyway.
    static constexpr int kSubpixel = 64;
    // Glyphs larger than this many device pixels per em are drawn as outlines: their masks
    // would crowd out everything else.
    static constexpr float kMaxSize = 384;

    // The process-wide cache used by the canvas's glyph drawing.
    static GlyphMaskCache& Shared();

    explicit GlyphMaskCache(size_t byteBudget);

    // The mask of `glyph` at `deviceSize` pixels per em, its origin at (subX, subY) 64ths of
    // a pixel right of and below a pixel corner; rendered on a miss. Null for an unknown glyph;
    // an empty mask for a blank one.
    std::shared_ptr<const GlyphMask> find(const Typeface& face, float deviceSize, uint16_t glyph,
                                          int subX, int subY);

    struct Stats {
        size_t masks = 0;
        size_t bytes = 0;
        uint64_t hits = 0;
        uint64_t misses = 0;
    };
    Stats stats() const;
    void clear();

private:
    struct Key {
        uint64_t face;
        uint32_t sizeBits;
        uint16_t glyph;
        uint8_t subX, subY;
        bool operator==(const Key& o) const {
            return face == o.face && sizeBits == o.sizeBits && glyph == o.glyph && subX == o.subX &&
                   subY == o.subY;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    struct Entry {
        Key key;
        std::shared_ptr<const GlyphMask> mask;
        size_t bytes;
    };

    void evictLocked();

    const size_t budget_;
    mutable std::mutex mutex_;
    std::list<Entry> lru_;  // most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
    size_t bytes_ = 0;
    uint64_t hits_ = 0;
    uint64_t misses_ = 0;
};

// Renders one mask (what the cache does on a miss); exposed for tests.
std::shared_ptr<const GlyphMask> RenderGlyphMask(const GlyphOutline& outline, float scale,
                                                 float subX, float subY);

}  // namespace kxgfx
