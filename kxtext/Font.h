#pragma once

#include "kxtext/FontDescriptor.h"
#include "kxtext/Glyph.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

class Typeface;
class TypefaceLibrary;

namespace kxtext {

// Super- and subscript placement, y growing downward.
class ScriptMetrics {
public:
    using Pair = std::pair<double, double>;

    ScriptMetrics(Pair subscriptOffset, Pair subscriptScale, Pair superscriptOffset,
                  Pair superscriptScale);

    // From the face's eight OS/2 values (subscript x/y offset, x/y size, then superscript);
    // a pair without sizes (no OS/2 table) takes conventional values instead of vanishing.
    static ScriptMetrics FromFaceValues(const std::array<int16_t, 8>& values, double unitsPerEm);

    // Level > 0: superscript levels, < 0: subscript levels, 0: neither.
    Pair GetScale(int level) const;
    Pair GetOffset(int level) const;

    Pair subscriptOffset;
    Pair subscriptScale;
    Pair superscriptOffset;
    Pair superscriptScale;
};

// One face of one file with its identity, decoration metrics and drawn glyphs. The identity is
// the typeface's, read from the face when it was made; the metrics are taken from the typeface
// when first asked for, so a named instance opens its own face only when text first uses it.
class Font {
public:
    static std::unique_ptr<Font> Create(std::shared_ptr<TypefaceLibrary> library,
                                        std::filesystem::path path, int faceIndex, int languageId);
    static std::unique_ptr<Font> CreateNamedInstance(const Font& font, int instanceIndex);

    Font(std::shared_ptr<Typeface> typeface, std::filesystem::path path, int faceIndex);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Null when the glyph cannot be made; safe from several threads at once.
    std::shared_ptr<Glyph> GetGlyph(uint32_t glyphIndex, int strikeIndex);
    // The same glyph without a share of it: it stays as long as the font (cached glyphs are
    // never dropped). For callers that keep the font alive anyway.
    const Glyph* FindGlyph(uint32_t glyphIndex, int strikeIndex);

    double GetScale(double size) const { return size / Metrics().unitsPerEm; }
    double GetLineHeight(double size) const;
    double GetBitmapBaselineShift(double size) const;

    uint16_t GetUnitsPerEm() const { return Metrics().unitsPerEm; }
    double GetStrikeoutOffset() const { return Metrics().strikeoutOffset; }
    double GetStrikeoutThickness() const { return Metrics().strikeoutThickness; }
    double GetUnderlineOffset() const { return Metrics().underlineOffset; }
    double GetUnderlineThickness() const { return Metrics().underlineThickness; }
    int32_t GetFaceCount() const { return Metrics().faceCount; }
    int32_t GetNamedInstanceCount() const { return Metrics().namedInstanceCount; }
    int32_t GetFaceIndex() const { return faceIndex_; }
    const std::filesystem::path& GetPath() const { return path_; }
    const FontDescriptor& GetDescriptor() const { return descriptor_; }
    const ScriptMetrics* GetScriptMetrics() const { return Metrics().scriptMetrics.get(); }
    std::shared_ptr<Typeface> GetTypeface() const { return typeface_; }

    bool operator==(const Font& other) const;

private:
    // What the face's tables say, taken at first use (a named instance's face opens then).
    struct FaceMetrics {
        int32_t faceCount = 0;
        int32_t namedInstanceCount = 0;
        uint16_t unitsPerEm = 0;
        double strikeoutOffset = 0;
        double strikeoutThickness = 0;
        double underlineOffset = 0;
        double underlineThickness = 0;
        std::unique_ptr<ScriptMetrics> scriptMetrics;
    };
    const FaceMetrics& Metrics() const {
        std::call_once(metricsOnce_, [this] { ReadMetrics(); });
        return metrics_;
    }
    void ReadMetrics() const;

    std::filesystem::path path_;
    int32_t faceIndex_ = 0;
    std::shared_ptr<Typeface> typeface_;
    FontDescriptor descriptor_;
    mutable std::once_flag metricsOnce_;
    mutable FaceMetrics metrics_;
    // Outline glyphs of the first 65,536 ids are read without a lock: a page of slots is
    // published once, a slot once, and neither changes until the font dies. Layout asks for a
    // glyph per arranged character, so a lock here was taken a thousand times per paragraph.
    static constexpr uint32_t kPageBits = 12;
    static constexpr uint32_t kPageCount = 65536 >> kPageBits;
    struct GlyphPage {
        std::array<std::atomic<const std::shared_ptr<Glyph>*>, 1u << kPageBits> slots{};
        ~GlyphPage();
    };
    std::array<std::atomic<GlyphPage*>, kPageCount> glyphPages_{};
    std::mutex glyphMutex_;
    // Bitmap strikes and ids beyond the pages, under the mutex.
    std::map<std::pair<uint32_t, int32_t>, std::shared_ptr<Glyph>> glyphCache_;
};

}  // namespace kxtext
