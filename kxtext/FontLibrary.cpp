#include "kxtext/FontLibrary.h"

#include "kxtext/AvailableFonts.h"
#include "kxtext/Font.h"
#include "kxtext/Typeface.h"

#include <unicode/unistr.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kxtext {

namespace {

enum LoadState : int { kNoLibrary = 0, kPending = 1, kLoading = 2, kLoaded = 3 };

// Start and release run only from instance creation and destruction, never together with each
// other or with access. The first access builds the library on its own thread (the others that
// come meanwhile wait), and reads it only after it saw the loaded state.
std::atomic<int> gLoadState{kNoLibrary};
// Read under its own lock: a background load may still be handing out the library it built
// when the next start replaces it.
std::mutex gLibraryMutex;
std::shared_ptr<FontLibrary> gCurrentLibrary;

std::shared_ptr<FontLibrary> CurrentLibrary() {
    std::lock_guard lock(gLibraryMutex);
    return gCurrentLibrary;
}

// The library it replaces is let go of by the caller, unlocked.
std::shared_ptr<FontLibrary> ReplaceCurrentLibrary(std::shared_ptr<FontLibrary> library) {
    std::lock_guard lock(gLibraryMutex);
    return std::exchange(gCurrentLibrary, std::move(library));
}
std::filesystem::path gPendingFolder;
FontLibrary::CatalogueFactory gPendingFactory;

// The background load of the current library; a later start replaces it, nothing waits on it
// but the release.
std::mutex gLoadTaskMutex;
std::future<void> gLoadTask;

// Takes the background load out, so that it is waited for with no lock held.
std::future<void> TakeLoadTask() {
    std::lock_guard lock(gLoadTaskMutex);
    return std::move(gLoadTask);
}

// What a catalogue build that failed leaves: a loaded library without installed fonts.
class NoFonts : public AvailableFontsBase {
public:
    NoFonts() = default;
    void GetFontFiles(std::vector<std::filesystem::path>&) override {}
    int32_t GetLanguageId() const override { return 1033; }
};

// Linux carries none of the Windows families the table was drawn up with; these installed
// families stand in for them, the Liberation ones with the same metrics.
struct FamilyAlias {
    const char16_t* requested;
    const char16_t* installed;
};
constexpr FamilyAlias kFamilyAliases[] = {
    {u"Arial", u"Liberation Sans"},
    {u"Times New Roman", u"Liberation Serif"},
    {u"Courier New", u"Liberation Mono"},
};

const char16_t* AliasOf(const icu::UnicodeString& family) {
    for (const FamilyAlias& alias : kFamilyAliases) {
        if (family == alias.requested)
            return alias.installed;
    }
    return nullptr;
}

std::string Utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

void WaitWhileLoading() {
    while (gLoadState.load() == kLoading)
        gLoadState.wait(kLoading);
}

}  // namespace

void FallbackFontProvider::AddFontRange(uint32_t first, uint32_t last, std::shared_ptr<Font> font) {
    if (font && std::find(fonts_.begin(), fonts_.end(), font) == fonts_.end()) {
        fonts_.push_back(font);
    }
    ranges_.push_back({first, last, std::move(font)});
}

Typeface* FallbackFontProvider::GetTypeface(const uint32_t* codePoints, int count,
                                            int index) const {
    if (!codePoints || count <= 0 || index < 0)
        return nullptr;
    const uint32_t codePoint = codePoints[0];
    int seen = 0;
    for (const FallbackRange& range : ranges_) {
        if (range.first > codePoint || codePoint > range.last)
            continue;
        if (seen++ == index)
            return range.font ? range.font->GetTypeface().get() : nullptr;
    }
    return nullptr;
}

Typeface* FallbackFontProvider::GetEmojiTypeface() const {
    return emojiFont_ ? emojiFont_->GetTypeface().get() : nullptr;
}

std::shared_ptr<Font> FallbackFontProvider::GetFont(const Typeface* typeface) const {
    for (const auto& font : fonts_) {
        if (font->GetTypeface().get() == typeface)
            return font;
    }
    return nullptr;
}

// Constant data with no destructor: a load still running at process exit may read it.
constexpr FallbackRow kFallbackTable[] = {
    {0x024F, 0x0000, u"LiberationSans"},
    {0x06FF, 0x0600, u"NotoSansArabic-Regular"},
    {0x077F, 0x0750, u"NotoSansArabic-Regular"},
    {0x08FF, 0x08A0, u"NotoSansArabic-Regular"},
    {0xFDFF, 0xFB50, u"NotoSansArabic-Regular"},
    {0xFEFF, 0xFE70, u"NotoSansArabic-Regular"},
    {0x05FF, 0x0590, u"NotoSansHebrew-Regular"},
    {0x03FF, 0x0370, u"LiberationSans"},
    {0x1FFF, 0x1F00, u"NotoSans-Regular"},
    {0x9FAF, 0x4E00, u"NotoSansCJKsc-Regular"},
    {0x4DBF, 0x3400, u"NotoSansCJKkr-Regular"},
    {0x9FFF, 0x4E00, u"NotoSansCJKkr-Regular"},
    {0x11FF, 0x1100, u"NotoSansCJKkr-Regular"},
    {0x318F, 0x3130, u"NotoSansCJKkr-Regular"},
    {0xA97F, 0xA960, u"NotoSansCJKkr-Regular"},
    {0xD7AF, 0xAC00, u"NotoSansCJKkr-Regular"},
    {0xD7FF, 0xD7B0, u"NotoSansCJKkr-Regular"},
    {0x309F, 0x3040, u"NotoSansCJKkr-Regular"},
    {0x30FF, 0x30A0, u"NotoSansCJKkr-Regular"},
    {0x04FF, 0x0400, u"LiberationSans"},
    {0x052F, 0x0500, u"LiberationSans"},
    {0x097F, 0x0900, u"NotoSansDevanagari-Regular"},
    {0xA8FF, 0xA8E0, u"NotoSansDevanagari-Regular"},
    {0x09FF, 0x0980, u"NotoSansBengali-Regular"},
    {0x0A7F, 0x0A00, u"NotoSansGurmukhi-Regular"},
    {0x0AFF, 0x0A80, u"NotoSansGujarati-Regular"},
    {0x0B7F, 0x0B00, u"NotoSansOriya-Regular"},
    {0x0BFF, 0x0B80, u"NotoSansTamil-Regular"},
    {0x0C7F, 0x0C00, u"NotoSansTelugu-Regular"},
    {0x0CFF, 0x0C80, u"NotoSansKannada-Regular"},
    {0x0D7F, 0x0D00, u"NotoSansMalayalam-Regular"},
    {0x0DFF, 0x0D80, u"NotoSansSinhala-Regular"},
    {0x0E7F, 0x0E00, u"NotoSansThai-Regular"},
    {0x139F, 0x1200, u"NotoSansEthiopic-Regular"},
    {0x2DDF, 0x2D80, u"NotoSansEthiopic-Regular"},
    {0xAB2F, 0xAB00, u"NotoSansEthiopic-Regular"},
    {0x2D7F, 0x2D30, u"NotoSansTifinagh-Regular"},
    {0xA63F, 0xA500, u"NotoSansVai-Regular"},
    {0x26FF, 0x25A0, u"DejaVuSans"},
    {0x27BF, 0x2700, u"DejaVuSans"},
    // Pictographs, emoji, their skin tones and regional letters in colour; a sequence the colour
    // font joins (family, flag) is shaped whole in it.
    {0x1FAFF, 0x1F000, u"NotoColorEmoji"},
    // Unifont last: every character of the basic and the supplementary multilingual planes.
    {0xFFFF, 0x0000, u"Unifont"},
    {0x1FFFF, 0x10000, u"UnifontUpper"},
};

std::span<const FallbackRow> FontLibrary::GetFallbackTable() {
    return kFallbackTable;
}

FontLibrary::FontLibrary() : typefaceLibrary_(std::make_shared<TypefaceLibrary>()) {}

FontLibrary::~FontLibrary() = default;

void FontLibrary::Start(const std::filesystem::path& fontsFolder, CatalogueFactory factory) {
    // A build still running from an earlier start finishes first, so that its end cannot mark
    // the new library as loaded.
    WaitWhileLoading();
    const std::shared_ptr<FontLibrary> replaced =
        ReplaceCurrentLibrary(std::make_shared<FontLibrary>());
    gPendingFolder = fontsFolder;
    gPendingFactory = std::move(factory);
    gLoadState.store(kPending);
}

namespace {

// Builds the pending library on the calling thread; a build that throws leaves it without
// installed fonts, so that nobody waits for it forever.
void BuildPendingLibrary() {
    const std::shared_ptr<FontLibrary> library = CurrentLibrary();
    const FontLibrary::CatalogueFactory factory = std::exchange(gPendingFactory, nullptr);
    std::shared_ptr<AvailableFontsBase> catalogue;
    try {
        catalogue = factory(library->GetTypefaceLibrary());
    } catch (const std::exception& error) {
        std::cout << "Warning: Unable to list the installed fonts: " << error.what() << std::endl;
    }
    if (!catalogue)
        catalogue = std::make_shared<NoFonts>();
    try {
        library->Load(gPendingFolder, std::move(catalogue));
    } catch (const std::exception& error) {
        std::cout << "Warning: Unable to load the fonts: " << error.what() << std::endl;
    }
    gLoadState.store(kLoaded);
    gLoadState.notify_all();
}

}  // namespace

std::shared_ptr<FontLibrary> FontLibrary::GetInstance() {
    int state = gLoadState.load();
    if (state == kNoLibrary)
        return nullptr;
    // The first caller builds; nothing is loaded before text asks for a font.
    if (state == kPending && gLoadState.compare_exchange_strong(state, kLoading))
        BuildPendingLibrary();
    WaitWhileLoading();
    if (gLoadState.load() != kLoaded)
        return nullptr;
    return CurrentLibrary();
}

void FontLibrary::LoadInBackground() {
    std::future<void> previous;
    {
        std::lock_guard lock(gLoadTaskMutex);
        previous = std::exchange(gLoadTask, std::async(std::launch::async, [] { GetInstance(); }));
    }
    // `previous` (a load that has finished: Start waited for it) is let go of here, unlocked.
}

bool FontLibrary::Built() {
    return gLoadState.load() == kLoaded;
}

void ReleaseFontLibrary() {
    // A background load that has not begun yet must not build the library while it goes.
    if (std::future<void> task = TakeLoadTask(); task.valid()) {
        task.wait();
    }
    WaitWhileLoading();
    gLoadState.store(kNoLibrary);
    gPendingFactory = nullptr;
    const std::shared_ptr<FontLibrary> released = ReplaceCurrentLibrary(nullptr);
}

std::shared_ptr<Font> ResolveFont(const FontDescriptor& descriptor) {
    std::shared_ptr<FontLibrary> library = FontLibrary::GetInstance();
    if (!library)
        return nullptr;
    return library->GetFont(descriptor, true);
}

void FontLibrary::Load(const std::filesystem::path& fontsFolder,
                       std::shared_ptr<AvailableFontsBase> catalogue) {
    if (!catalogue)
        catalogue = std::make_shared<AvailableFonts>(typefaceLibrary_);
    catalogue_ = std::move(catalogue);

    const std::filesystem::path path = fontsFolder / "Unifont" / "unifont-10.0.04.ttf";
    // A font that is missing is no fault: its ranges fall to the next font. Each missing one
    // gets its warning line, then one line says which fonts the fallback uses.
    defaultFallback_ = Font::Create(typefaceLibrary_, path, 0, catalogue_->GetLanguageId());
    if (!defaultFallback_) {
        // The path as the standard path output writes it: quoted, with quotes and backslashes
        // escaped.
        std::cout << "Warning: Unable to load default fallback font: " << path << std::endl;
    }

    const auto& fonts = catalogue_->GetFonts();
    std::vector<std::string> used;
    for (const FallbackRow& row : GetFallbackTable()) {
        auto found = std::find_if(fonts.begin(), fonts.end(), [&row](const auto& font) {
            return font->GetDescriptor().GetPostScriptName() == row.postScriptName;
        });
        const std::string name = Utf8(icu::UnicodeString(row.postScriptName));
        if (found == fonts.end()) {
            std::cout << "Warning: Unable to load fallback font: " << name << std::endl;
            continue;
        }
        if (std::find(used.begin(), used.end(), name) == used.end()) {
            used.push_back(name);
        }
        provider_.AddFontRange(row.first, row.last, *found);
        if (std::u16string_view(row.postScriptName) == u"NotoColorEmoji") {
            provider_.SetEmojiFont(*found);
        }
    }
    std::string line = "Fonts: fallback by script from";
    for (size_t i = 0; i < used.size(); ++i) {
        line += (i == 0 ? " " : ", ") + used[i];
    }
    if (used.empty()) {
        line += " none installed";
    }
    line +=
        defaultFallback_ ? "; last resort " + path.string() : std::string("; no last-resort font");
    std::cout << line << std::endl;
    if (defaultFallback_)
        provider_.AddFontRange(0, 0xFFFFFFFFu, defaultFallback_);
}

std::shared_ptr<FallbackFontProvider> FontLibrary::GetFallbackFontProvider() {
    return std::shared_ptr<FallbackFontProvider>(shared_from_this(), &provider_);
}

std::shared_ptr<Font> FontLibrary::Cached(const FontDescriptor& descriptor) {
    std::lock_guard lock(cacheMutex_);
    auto found = cache_.find(descriptor);
    return found == cache_.end() ? nullptr : found->second;
}

std::shared_ptr<Font> FontLibrary::Remember(const FontDescriptor& descriptor,
                                            std::shared_ptr<Font> font) {
    std::lock_guard lock(cacheMutex_);
    cache_.emplace(descriptor, font);
    return font;
}

std::shared_ptr<Font> FontLibrary::MatchByName(const FontDescriptor& descriptor) const {
    using Set = AvailableFontsBase::NameSet;
    for (Set set : {Set::kFullFamilyPostScript, Set::kFamilyStyle, Set::kAll}) {
        auto collected = catalogue_->FindFontsByName(set, descriptor);
        if (!collected.empty())
            return SelectBestFont(descriptor, collected);
    }
    return nullptr;
}

std::shared_ptr<Font> FontLibrary::GetFont(const FontDescriptor& descriptor, bool useDefault) {
    if (!catalogue_)
        return useDefault ? defaultFallback_ : nullptr;
    if (auto exact = catalogue_->FindFont(descriptor))
        return exact;
    if (auto cached = Cached(descriptor))
        return cached;

    std::shared_ptr<Font> found = MatchByName(descriptor);
    if (!found) {
        if (const char16_t* alias = AliasOf(descriptor.GetFamilyName())) {
            FontDescriptor aliased = descriptor;
            aliased.SetFamilyName(alias);
            found = MatchByName(aliased);
        }
    }
    if (found)
        return Remember(descriptor, std::move(found));
    if (!useDefault)
        return nullptr;

    FontDescriptor arial = descriptor;
    arial.SetFamilyName(u"Arial");
    if (auto font = GetFont(arial, false))
        return Remember(descriptor, std::move(font));
    return Remember(descriptor, defaultFallback_);
}

std::shared_ptr<Font> FontLibrary::SelectBestFont(
    const FontDescriptor& requested, const std::vector<std::shared_ptr<Font>>& collected) const {
    std::vector<std::shared_ptr<Font>> candidates;
    for (const auto& font : collected) {
        const FontFamily* family = catalogue_->GetFamily(font);
        if (!family) {
            if (std::find(candidates.begin(), candidates.end(), font) == candidates.end()) {
                candidates.push_back(font);
            }
            continue;
        }
        for (const auto& member : family->fonts) {
            if (std::find(candidates.begin(), candidates.end(), member) == candidates.end()) {
                candidates.push_back(member);
            }
        }
    }
    if (candidates.empty())
        return nullptr;
    const int32_t weight = requested.GetWeight();
    const bool exactWeight = std::any_of(candidates.begin(), candidates.end(), [&](const auto& f) {
        return f->GetDescriptor().GetWeight() == weight;
    });
    auto score = [&requested](const std::shared_ptr<Font>& font) {
        return requested.MatchScore(font->GetDescriptor());
    };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
        if (!exactWeight) {
            const int da = std::abs(a->GetDescriptor().GetWeight() - weight);
            const int db = std::abs(b->GetDescriptor().GetWeight() - weight);
            if (da != db)
                return da < db;
        }
        return score(a) > score(b);
    });
    return candidates.front();
}

}  // namespace kxtext
