/*
 * Turns the raw table values of one font face into the scales, offsets and glyphs that text is set
 * with. Create and CreateNamedInstance build a typeface, give up if it did not load, and otherwise
 * hand it to the constructor, which fills the descriptor at once. ReadMetrics runs later, through
 * the call_once in Metrics(), when a size or decoration value is first asked for. A glyph request
 * reads the lock-free pages or the locked map, builds the glyph through the typeface on a miss,
 * and stores it under glyphMutex_.
 */
#include "kxtext/Font.h"

#include "kxtext/Typeface.h"

#include <cmath>

namespace kxtext {

namespace {

// Conventional placement for faces that carry no script values (no OS/2 table): 70 % size,
// subscript 14 % of the em down, superscript 48 % up. Without them scripts would scale to zero.
constexpr double kDefaultScriptSize = 0.7;
constexpr double kDefaultSubscriptDrop = 0.14;
constexpr double kDefaultSuperscriptRise = 0.48;

ScriptMetrics::Pair Power(ScriptMetrics::Pair scale, int n) {
    return {std::pow(scale.first, n), std::pow(scale.second, n)};
}

// Each nested level moves by the offset shrunk by the levels outside it, so the sum is geometric:
// offset 140 at scale 0.665 gives 140 * (1 + 0.665) = 233.1 for two levels.
double NestedOffset(double offset, double scale, int n) {
    double sum = 0;
    double factor = 1;
    for (int i = 0; i < n; ++i) {
        sum += factor;
        factor *= scale;
    }
    return offset * sum;
}

}  // namespace

ScriptMetrics::ScriptMetrics(Pair subOffset, Pair subScale, Pair superOffset, Pair superScale)
    : subscriptOffset(subOffset),
      subscriptScale(subScale),
      superscriptOffset(superOffset),
      superscriptScale(superScale) {}

ScriptMetrics ScriptMetrics::FromFaceValues(const std::array<int16_t, 8>& v, double em) {
    // The em is a divisor below, so zero or less must not get through.
    if (em <= 0)
        em = 2048;
    Pair subOffset{v[0], v[1]};
    Pair subSize{v[2], v[3]};
    // One zero size is enough to discard the face's offset too, so that size and offset come from
    // the same source. Superscript is tested on its own further down.
    if (subSize.first == 0 || subSize.second == 0) {
        subSize = {em * kDefaultScriptSize, em * kDefaultScriptSize};
        subOffset = {0, em * kDefaultSubscriptDrop};
    }
    Pair superOffset{v[4], v[5]};
    Pair superSize{v[6], v[7]};
    if (superSize.first == 0 || superSize.second == 0) {
        superSize = {em * kDefaultScriptSize, em * kDefaultScriptSize};
        superOffset = {0, em * kDefaultSuperscriptRise};
    }
    // Scales become fractions of the em while offsets stay in font units. The superscript rise is
    // negated because y grows downward here. With the defaults and an em of 1000, subscript gets
    // scale 0.665 and offset 140, superscript scale 0.63 and offset -403.2.
    return ScriptMetrics(subOffset, {subSize.first / em * 0.95, subSize.second / em * 0.95},
                         {superOffset.first * 0.84, -superOffset.second * 0.84},
                         {superSize.first / em * 0.9, superSize.second / em * 0.9});
}

ScriptMetrics::Pair ScriptMetrics::GetScale(int level) const {
    if (level == 0)
        return {1, 1};
    return Power(level > 0 ? superscriptScale : subscriptScale, std::abs(level));
}

ScriptMetrics::Pair ScriptMetrics::GetOffset(int level) const {
    if (level == 0)
        return {0, 0};
    const Pair& offset = level > 0 ? superscriptOffset : subscriptOffset;
    const Pair& scale = level > 0 ? superscriptScale : subscriptScale;
    const int n = std::abs(level);
    return {NestedOffset(offset.first, scale.first, n),
            NestedOffset(offset.second, scale.second, n)};
}

std::unique_ptr<Font> Font::Create(std::shared_ptr<TypefaceLibrary> library,
                                   std::filesystem::path path, int faceIndex, int languageId) {
    // The path is passed without a move because the Font below still needs it.
    auto typeface = std::make_shared<Typeface>(std::move(library), path, faceIndex, languageId);
    if (!typeface->IsLoaded())
        return nullptr;
    return std::make_unique<Font>(std::move(typeface), std::move(path), faceIndex);
}

std::unique_ptr<Font> Font::CreateNamedInstance(const Font& font, int instanceIndex) {
    // The instance copies what the base read from its face.
    if (!font.typeface_->IsLoaded())
        return nullptr;
    auto typeface = std::make_shared<Typeface>(*font.typeface_, instanceIndex);
    if (!typeface->IsLoaded())
        return nullptr;
    // The instance goes into the upper 16 bits and the face stays in the lower 16: instance 2 of
    // face 1 gives 0x20001. Masking drops an instance the base font may already carry.
    return std::make_unique<Font>(std::move(typeface), font.path_,
                                  (instanceIndex << 16) | (font.faceIndex_ & 0xFFFF));
}

Font::Font(std::shared_ptr<Typeface> typeface, std::filesystem::path path, int faceIndex)
    : path_(std::move(path)), faceIndex_(faceIndex), typeface_(std::move(typeface)) {
    const Typeface& t = *typeface_;
    // Values out of range fall back to regular weight 400 and, below, normal width 5, so that
    // matching compares usable numbers.
    const int32_t weight = t.GetWeight() >= 1 && t.GetWeight() <= 999 ? t.GetWeight() : 400;
    const int32_t width = t.GetWidth() >= 1 && t.GetWidth() <= 9 ? t.GetWidth() : 5;
    descriptor_ = FontDescriptor(t.GetFamilyName(), t.GetStyleName(), t.GetLocalFamilyName(),
                                 t.GetLocalStyleName(), t.GetFullName(), t.GetPostScriptName(),
                                 t.GetOtherPostScriptNames(), weight, width, t.IsItalic(),
                                 faceIndex_ >> 16, t.GetStyleWords());
}

void Font::ReadMetrics() const {
    const Typeface& t = *typeface_;
    FaceMetrics& m = metrics_;
    m.faceCount = t.GetFaceCount();
    m.namedInstanceCount = t.GetNamedInstanceCount();
    m.unitsPerEm = t.GetUnitsPerEm() != 0 ? t.GetUnitsPerEm() : 2048;
    // Font tables count y upward, these offsets downward. A strikeout at 500 with size 100 gives
    // 50 - 500 = -450, the middle of the stroke above the baseline.
    m.strikeoutOffset = t.GetStrikeoutSize() * 0.5 - t.GetStrikeoutPosition();
    m.strikeoutThickness = t.GetStrikeoutSize();
    m.underlineOffset = -static_cast<double>(t.GetUnderlinePosition());
    m.underlineThickness = t.GetUnderlineThickness();
    m.scriptMetrics = std::make_unique<ScriptMetrics>(ScriptMetrics::FromFaceValues(
        {t.GetSubscriptXOffset(), t.GetSubscriptYOffset(), t.GetSubscriptXSize(),
         t.GetSubscriptYSize(), t.GetSuperscriptXOffset(), t.GetSuperscriptYOffset(),
         t.GetSuperscriptXSize(), t.GetSuperscriptYSize()},
        m.unitsPerEm));
}

Font::~Font() {
    // Relaxed loads are enough because no other thread may still use a font being destroyed. Pages
    // never created are null, which delete ignores.
    for (auto& page : glyphPages_)
        delete page.load(std::memory_order_relaxed);
}

// Deletes the heap-held shares, not the glyphs as such: a glyph lives on while a caller of
// GetGlyph still holds it.
Font::GlyphPage::~GlyphPage() {
    for (auto& slot : slots)
        delete slot.load(std::memory_order_relaxed);
}

const Glyph* Font::FindGlyph(uint32_t glyphIndex, int strikeIndex) {
    if (typeface_->IsScalable() && glyphIndex < (kPageCount << kPageBits)) {
        if (const GlyphPage* page =
                glyphPages_[glyphIndex >> kPageBits].load(std::memory_order_acquire)) {
            // The upper bits pick the page and the lower 12 the slot: glyph 5000 is slot 904 of
            // page 1.
            const auto& slot = page->slots[glyphIndex & ((1u << kPageBits) - 1)];
            if (const std::shared_ptr<Glyph>* held = slot.load(std::memory_order_acquire))
                return held->get();
        }
    }
    // The temporary share ends here, but the pointer stays valid because GetGlyph returns only
    // glyphs that the cache also holds.
    return GetGlyph(glyphIndex, strikeIndex).get();
}

std::shared_ptr<Glyph> Font::GetGlyph(uint32_t glyphIndex, int strikeIndex) {
    const bool scalable = typeface_->IsScalable();
    const bool paged = scalable && glyphIndex < (kPageCount << kPageBits);
    if (paged) {
        if (const GlyphPage* page =
                glyphPages_[glyphIndex >> kPageBits].load(std::memory_order_acquire)) {
            const auto& slot = page->slots[glyphIndex & ((1u << kPageBits) - 1)];
            if (const std::shared_ptr<Glyph>* held = slot.load(std::memory_order_acquire))
                return *held;
        }
    }
    // Outline glyphs do not depend on the strike, so -1 gives them one entry whatever strike was
    // asked for.
    const std::pair<uint32_t, int32_t> key{glyphIndex, scalable ? -1 : strikeIndex};
    if (!paged) {
        std::lock_guard lock(glyphMutex_);
        auto found = glyphCache_.find(key);
        if (found != glyphCache_.end())
            return found->second;
    }
    // Built outside the cache lock: the typeface serialises its own FreeType work, and two
    // threads that miss together both build; the first stored glyph is the one kept.
    std::shared_ptr<Glyph> glyph;
    if (scalable) {
        if (auto info = typeface_->GetGlyphInfo(glyphIndex)) {
            glyph = std::make_shared<Glyph>(std::move(info));
        }
    } else {
        BitmapGlyph bitmap = typeface_->GetBitmapGlyph(glyphIndex, strikeIndex, false);
        // A bitmap without pixels, as a blank character may have, counts as no glyph.
        if (bitmap.rows != 0 && bitmap.width != 0 && bitmap.pitch != 0 && !bitmap.pixels.empty()) {
            glyph = std::make_shared<Glyph>(bitmap);
        }
    }
    // Failures are not stored, so the same request tries to build again next time.
    if (!glyph)
        return nullptr;
    std::lock_guard lock(glyphMutex_);
    // emplace leaves an existing entry alone, so the loser of a race returns the winner's glyph
    // and drops its own.
    if (!paged)
        return glyphCache_.emplace(key, std::move(glyph)).first->second;
    auto& pageSlot = glyphPages_[glyphIndex >> kPageBits];
    // Pages and slots are written only under the mutex held here, so relaxed loads see the latest
    // value.
    GlyphPage* page = pageSlot.load(std::memory_order_relaxed);
    if (!page) {
        page = new GlyphPage();
        // Release pairs with the acquire loads of the lock-free readers: whoever sees the pointer
        // also sees the constructed page. The slot store below relies on the same pairing.
        pageSlot.store(page, std::memory_order_release);
    }
    auto& slot = page->slots[glyphIndex & ((1u << kPageBits) - 1)];
    if (const std::shared_ptr<Glyph>* held = slot.load(std::memory_order_relaxed))
        return *held;
    auto* held = new std::shared_ptr<Glyph>(std::move(glyph));
    slot.store(held, std::memory_order_release);
    return *held;
}

double Font::GetLineHeight(double size) const {
    const double height = typeface_->GetHeight();
    const double unitsPerEm = Metrics().unitsPerEm;
    if (typeface_->IsScalable())
        return height * (size / unitsPerEm);
    const double ascender = typeface_->GetAscender();
    // A bitmap face is scaled by its ascender: height 20, ascender 16 and size 32 give 40. A zero
    // ascender would divide by zero, so the em serves instead.
    return ascender == 0 ? height * (size / unitsPerEm) : height * size / ascender;
}

double Font::GetBitmapBaselineShift(double size) const {
    return size / Metrics().unitsPerEm * typeface_->GetBitmapBaselineShift();
}

// Paths are compared as written, without asking the file system, so two spellings of one file
// differ. Named instances differ through the upper bits of faceIndex_.
bool Font::operator==(const Font& other) const {
    return path_ == other.path_ && faceIndex_ == other.faceIndex_;
}

}  // namespace kxtext
