#pragma once

#include "kxtext/FontDescriptor.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

class Typeface;
class TypefaceLibrary;

namespace kxtext {

class AvailableFontsBase;
class Font;

struct FallbackRange {
    uint32_t first = 0;
    uint32_t last = 0;
    std::shared_ptr<Font> font;
};

// Fonts to try for characters the chosen font cannot draw; complete before it is handed out,
// read-only afterwards.
class FallbackFontProvider {
public:
    void AddFontRange(uint32_t first, uint32_t last, std::shared_ptr<Font> font);
    // The typeface of the index-th range holding the first code point; null past the last.
    Typeface* GetTypeface(const uint32_t* codePoints, int count, int index) const;
    std::shared_ptr<Font> GetFont(const Typeface* typeface) const;
    // The colour emoji font: a character followed by the emoji presentation selector (U+FE0F)
    // is drawn from it when it has the character, and one followed by the text presentation
    // selector (U+FE0E) never falls to it. It must also be one of the ranges' fonts.
    void SetEmojiFont(std::shared_ptr<Font> font) { emojiFont_ = std::move(font); }
    // Null when no colour emoji font is installed.
    Typeface* GetEmojiTypeface() const;

    const std::vector<FallbackRange>& GetRanges() const { return ranges_; }

private:
    std::vector<std::shared_ptr<Font>> fonts_;
    std::vector<FallbackRange> ranges_;
    std::shared_ptr<Font> emojiFont_;
};

struct FallbackRow {
    uint32_t last;
    uint32_t first;
    const char16_t* postScriptName;
};

// The process-wide font service: resolves requested descriptors to installed fonts and holds the
// fallback fonts per script.
class FontLibrary : public std::enable_shared_from_this<FontLibrary> {
public:
    using CatalogueFactory =
        std::function<std::shared_ptr<AvailableFontsBase>(std::shared_ptr<TypefaceLibrary>)>;

    FontLibrary();
    ~FontLibrary();

    // Starts the background load with catalogue class T and returns at once.
    template <class T>
    static void Initialize(const std::filesystem::path& fontsFolder) {
        Start(fontsFolder, [](std::shared_ptr<TypefaceLibrary> library) {
            return std::shared_ptr<AvailableFontsBase>(std::make_shared<T>(std::move(library)));
        });
    }
    static void Start(const std::filesystem::path& fontsFolder, CatalogueFactory factory);
    // Builds the started library on a task of its own (the installed fonts and the fallback
    // font are loaded there) and returns at once; text that asks meanwhile waits for it.
    static void LoadInBackground();

    // The current library once its load has finished; empty at once when no load was started.
    static std::shared_ptr<FontLibrary> GetInstance();
    // Whether the current library is built, without building it.
    static bool Built();

    // Fills the library; an empty catalogue means the installed one.
    void Load(const std::filesystem::path& fontsFolder,
              std::shared_ptr<AvailableFontsBase> catalogue);

    std::shared_ptr<Font> GetFont(const FontDescriptor& descriptor, bool useDefault);
    std::shared_ptr<AvailableFontsBase> GetAvailableFonts() const { return catalogue_; }
    // Shares ownership of the whole library; throws std::bad_weak_ptr once it is unowned.
    std::shared_ptr<FallbackFontProvider> GetFallbackFontProvider();
    std::shared_ptr<Font> GetDefaultFallbackFont() const { return defaultFallback_; }
    std::shared_ptr<TypefaceLibrary> GetTypefaceLibrary() const { return typefaceLibrary_; }

    std::shared_ptr<Font> SelectBestFont(const FontDescriptor& requested,
                                         const std::vector<std::shared_ptr<Font>>& collected) const;

    // The fallback table of this platform.
    static std::span<const FallbackRow> GetFallbackTable();

private:
    std::shared_ptr<Font> Cached(const FontDescriptor& descriptor);
    std::shared_ptr<Font> Remember(const FontDescriptor& descriptor, std::shared_ptr<Font> font);
    std::shared_ptr<Font> MatchByName(const FontDescriptor& descriptor) const;

    std::unordered_map<FontDescriptor, std::shared_ptr<Font>> cache_;
    std::shared_ptr<Font> defaultFallback_;
    FallbackFontProvider provider_;
    std::shared_ptr<TypefaceLibrary> typefaceLibrary_;
    std::shared_ptr<AvailableFontsBase> catalogue_;
    std::mutex cacheMutex_;
};

// Waits for a running load, then drops the current library; returns at once when none started.
void ReleaseFontLibrary();

// The font for a run's descriptor, or empty when there is no library or no font.
std::shared_ptr<Font> ResolveFont(const FontDescriptor& descriptor);

}  // namespace kxtext
