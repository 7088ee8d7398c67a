/*
 * Checks font lookup from two sides. Some tests go through the shared instance, with Start,
 * GetInstance and ReleaseFontLibrary, and look at when the catalogue is built, who waits for it
 * and what outlives release. Others load a library of their own through LoadedLibrary and look at
 * which font a request or code point ends up with. Catalogues are FixtureFonts over installed
 * files, and a temporary FontsFolder decides whether a default fallback font can be found. The
 * shared instance outlives a single test, so a test that starts it releases it at the end.
 */
#include "FontTestSupport.h"
#include "kxtext/AvailableFonts.h"
#include "kxtext/Font.h"
#include "kxtext/FontLibrary.h"
#include "kxtext/FontMatcher.h"
#include "kxtext/Typeface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace kxtext {
namespace {

using testing::FixtureFont;
using testing::FixtureFonts;
using testing::Utf8;

const std::filesystem::path kUnifont = "/usr/share/fonts/opentype/unifont/unifont.otf";
// Also the target of the FontsFolder link, so the default fallback font in these tests is this
// face.
const std::filesystem::path kUnifontUpper = "/usr/share/fonts/opentype/unifont/unifont_upper.otf";

// Liberation Sans covers Latin, Greek and Cyrillic, and the added files cover one script each,
// with DejaVu Sans for symbols. Hebrew comes in two weights and no italic, which the style variant
// test relies on.
std::vector<std::filesystem::path> ScriptFiles() {
    auto files = testing::LiberationSansFiles();
    for (const char* file : {"noto/NotoSansArabic-Regular.ttf", "noto/NotoSansHebrew-Regular.ttf",
                             "noto/NotoSansHebrew-Bold.ttf", "noto/NotoSansDevanagari-Regular.ttf",
                             "dejavu/DejaVuSans.ttf"}) {
        files.push_back(FixtureFont(file));
    }
    return files;
}

// A fonts folder of the engine's layout whose default fallback font is the installed Unifont.
class FontsFolder {
public:
    explicit FontsFolder(bool withFallback) {
        // The object's address goes into the name so that two folders alive at once, as in
        // WithoutArialOrDefaultFontNothingResolves, do not share a directory.
        path_ = std::filesystem::temp_directory_path() /
                ("zel-fonts-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(path_ / "Unifont");
        if (withFallback) {
            // The link bears the file name the library looks for under the folder. Without it the
            // Unifont directory exists but is empty, and loading goes on with a warning.
            std::filesystem::create_symlink(kUnifontUpper,
                                            path_ / "Unifont" / "unifont-10.0.04.ttf");
        }
    }
    // remove_all deletes the link itself and does not follow it, so the installed font stays.
    // Tests declare the folder before the library, so the library is destroyed first.
    ~FontsFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Loads without Start, so a test gets a library separate from the shared instance. It has to be
// held by a shared_ptr, because GetFallbackFontProvider throws on a library without one. The
// fixtures are built on the library's own TypefaceLibrary.
std::shared_ptr<FontLibrary> LoadedLibrary(const std::vector<std::filesystem::path>& files,
                                           const std::filesystem::path& folder) {
    auto library = std::make_shared<FontLibrary>();
    library->Load(folder, std::make_shared<FixtureFonts>(library->GetTypefaceLibrary(), files));
    return library;
}

// Only these five values vary between requests; the other descriptor fields are fixed, so a
// different answer comes from one of the five.
FontDescriptor Request(const char16_t* family, const char16_t* style, const char16_t* postScript,
                       int weight, bool italic) {
    return FontDescriptor(family, style, u"", u"", u"", postScript, {}, weight, 5, italic, 0, {});
}

TEST(FontLibraryTest, NeverStartedLoadAnswersAtOnce) {
    ReleaseFontLibrary();  // no library from an earlier test
    EXPECT_FALSE(FontLibrary::GetInstance());
    EXPECT_FALSE(ResolveFont(Request(u"Liberation Sans", u"Regular", u"", 400, false)));
    FontDescriptor name = Request(u"LiberationSans", u"", u"LiberationSans", 400, false);
    ResolvePostScriptName(name);
    // With no library to ask, the descriptor is left as it was. A successful lookup would have put
    // the spaced family name, Liberation Sans, in its place.
    EXPECT_EQ(Utf8(name.GetFamilyName()), "LiberationSans");
    ReleaseFontLibrary();  // returns instead of waiting for a load that never comes
}

TEST(FontLibraryTest, FailedCatalogueBuildStillEndsTheLoad) {
    FontsFolder folder(false);
    FontLibrary::Start(folder.Path(),
                       [](std::shared_ptr<TypefaceLibrary>) -> std::shared_ptr<AvailableFontsBase> {
                           // The exception is raised while the catalogue is being built. The load
                           // must still finish, or GetInstance below would wait for good.
                           throw std::runtime_error("listing refused");
                       });
    std::shared_ptr<FontLibrary> library = FontLibrary::GetInstance();
    ASSERT_TRUE(library);
    // A failed build leaves an empty catalogue, not a null one, so callers can go through the
    // fonts without a check. The folder has no default fallback font either, so ResolveFont has
    // nothing to return.
    ASSERT_TRUE(library->GetAvailableFonts());
    EXPECT_TRUE(library->GetAvailableFonts()->GetFonts().empty());
    EXPECT_FALSE(ResolveFont(Request(u"Liberation Sans", u"Regular", u"", 400, false)));
    ReleaseFontLibrary();
    EXPECT_FALSE(FontLibrary::GetInstance());
}

TEST(FontLibraryTest, CallersAndReleaseWaitForARunningLoad) {
    const auto files = testing::LiberationSansFiles();
    ZEL_REQUIRE_FONTS(files);
    FontsFolder folder(false);
    std::promise<void> gate;
    // A shared future can be copied into the builder lambda, which a plain future cannot. The
    // builder stops in wait() until set_value opens the gate.
    std::shared_future<void> opened = gate.get_future().share();
    FontLibrary::Start(folder.Path(), [opened, files](std::shared_ptr<TypefaceLibrary> faces) {
        opened.wait();
        return std::shared_ptr<AvailableFontsBase>(std::make_shared<FixtureFonts>(faces, files));
    });
    std::atomic<bool> answered{false};
    std::shared_ptr<FontLibrary> seen;
    std::thread caller([&] {
        seen = FontLibrary::GetInstance();
        answered = true;
    });
    // Holds however the threads are scheduled: the catalogue cannot be finished while the gate is
    // shut, so the caller has either not asked yet or is still blocked.
    EXPECT_FALSE(answered.load());
    gate.set_value();
    // The join also orders the caller's write to seen before the reads below, as seen itself is
    // not atomic.
    caller.join();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->GetAvailableFonts()->GetFonts().size(), 4u);
    // Drops the shared instance only; seen still owns the library, which is why a provider can be
    // taken from it afterwards.
    ReleaseFontLibrary();
    EXPECT_FALSE(FontLibrary::GetInstance());
    // The provider a shaper took keeps the released library alive.
    auto provider = seen->GetFallbackFontProvider();
    seen.reset();
    EXPECT_FALSE(provider->GetRanges().empty());
}

// A start alone builds nothing: the catalogue is built by the first caller (the instance's
// background load, or text that asks first), once however many ask together, and that build
// opens every face of every file, the default fallback font's too.
TEST(FontLibraryTest, TheFirstCallersShareOneBuildThatOpensEveryFace) {
    const auto files = testing::LiberationSansFiles();
    ZEL_REQUIRE_FONTS(files);
    FontsFolder folder(true);
    // Atomic because the build may run on whichever caller thread gets there first.
    std::atomic<int> builds{0};
    FontLibrary::Start(folder.Path(), [&builds, files](std::shared_ptr<TypefaceLibrary> faces) {
        ++builds;
        return std::shared_ptr<AvailableFontsBase>(std::make_shared<FixtureFonts>(faces, files));
    });
    EXPECT_EQ(builds.load(), 0);

    // Sized before the threads start, so the slots never move and each thread writes only its own.
    std::vector<std::shared_ptr<FontLibrary>> seen(4);
    std::vector<std::thread> callers;
    for (auto& slot : seen) {
        callers.emplace_back([&slot] { slot = FontLibrary::GetInstance(); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(builds.load(), 1);
    ASSERT_TRUE(seen[0]);
    for (const auto& library : seen) {
        EXPECT_EQ(library, seen[0]);
    }
    const auto& fonts = seen[0]->GetAvailableFonts()->GetFonts();
    ASSERT_EQ(fonts.size(), 4u);
    // Checked before anything asks for a font or a glyph, so the build itself must have opened the
    // faces. The ResolveFont and GetGlyph calls come later for that reason.
    for (const auto& font : fonts) {
        EXPECT_TRUE(font->GetTypeface()->WasOpened()) << Utf8(font->GetDescriptor().GetFullName());
    }
    ASSERT_TRUE(seen[0]->GetDefaultFallbackFont());
    EXPECT_TRUE(seen[0]->GetDefaultFallbackFont()->GetTypeface()->WasOpened());

    auto bold = ResolveFont(Request(u"Liberation Sans", u"Bold", u"", 700, false));
    ASSERT_TRUE(bold);
    EXPECT_EQ(Utf8(bold->GetDescriptor().GetPostScriptName()), "LiberationSans-Bold");
    EXPECT_TRUE(bold->GetGlyph(36, 0));
    ReleaseFontLibrary();
    EXPECT_FALSE(FontLibrary::GetInstance());
}

TEST(FontLibraryTest, ResolvesByPostScriptNameFamilyStyleAndWeight) {
    const auto files = testing::LiberationSansFiles();
    ZEL_REQUIRE_FONTS(files);
    FontsFolder folder(false);
    auto library = LoadedLibrary(files, folder.Path());
    struct Case {
        FontDescriptor request;
        const char* postScript;
    };
    // The first row has no family and is found by PostScript name alone; the next two have no
    // PostScript name and go by family, style, weight and slant. The catalogue has weights 400 and
    // 700: a request for 600 is 100 from Bold and 200 from Regular, so Bold wins. A request for
    // 300 is nearest to 400, and the italic flag then picks Italic over Regular.
    const Case cases[] = {
        {Request(u"", u"Bold", u"LiberationSans-Bold", 700, false), "LiberationSans-Bold"},
        {Request(u"Liberation Sans", u"Bold Italic", u"", 700, true), "LiberationSans-BoldItalic"},
        {Request(u"Liberation Sans", u"Italic", u"", 400, true), "LiberationSans-Italic"},
        // No face of weight 600: the nearest weight, then the best score.
        {Request(u"Liberation Sans", u"", u"", 600, false), "LiberationSans-Bold"},
        {Request(u"Liberation Sans", u"", u"", 300, true), "LiberationSans-Italic"},
        // Windows families come out as their metric twins.
        {Request(u"Arial", u"Bold", u"Arial-BoldMT", 700, false), "LiberationSans-Bold"},
        {Request(u"Arial", u"Regular", u"ArialMT", 400, false), "LiberationSans"},
        // Not installed, and a family name in the wrong case: the Arial default.
        {Request(u"Nothing Like It", u"Bold Italic", u"", 700, true), "LiberationSans-BoldItalic"},
        {Request(u"liberation sans", u"", u"", 400, false), "LiberationSans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.request.GetFamilyName() + c.request.GetPostScriptName()));
        std::shared_ptr<Font> font = library->GetFont(c.request, true);
        ASSERT_TRUE(font);
        EXPECT_EQ(Utf8(font->GetDescriptor().GetPostScriptName()), c.postScript);
        EXPECT_EQ(library->GetFont(c.request, true), font) << "second request, from the cache";
    }
    const auto& regular = library->GetAvailableFonts()->GetFonts().front();
    // A catalogued font's own descriptor must lead back to that very object, not to an equal copy.
    EXPECT_EQ(library->GetFont(regular->GetDescriptor(), true), regular);
    // With false as the second argument an unmatched request gives null; the same family with true
    // ended at the Arial default in the table above.
    EXPECT_FALSE(library->GetFont(Request(u"Nothing Like It", u"", u"", 400, false), false));

    auto arial = library->GetFont(Request(u"Arial", u"Regular", u"ArialMT", 400, false), true);
    EXPECT_EQ(arial->GetUnitsPerEm(), 2048);
    // 1854 of 2048 units is about 0.905 em. Text laid out for Arial keeps its line height only if
    // the substitute reports the same figures.
    EXPECT_EQ(arial->GetTypeface()->GetAscender(), 1854) << "Arial's ascender";
}

TEST(FontLibraryTest, WithoutArialOrDefaultFontNothingResolves) {
    const auto files = std::vector{FixtureFont("dejavu/DejaVuSans.ttf")};
    ZEL_REQUIRE_FONTS(files);
    FontsFolder folder(false);
    ::testing::internal::CaptureStdout();
    // The warnings are printed during the load, so it has to run between starting the capture and
    // reading it.
    auto library = LoadedLibrary(files, folder.Path());
    const std::string warnings = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(library->GetFont(Request(u"Nothing Like It", u"", u"", 400, false), true));
    // One line for the missing default fallback font, its path quoted; one per table row whose
    // font is not catalogued, none for the rows DejaVu Sans serves.
    const std::string quoted =
        "\"" + (folder.Path() / "Unifont" / "unifont-10.0.04.ttf").string() + "\"";
    // Counts the places where the text occurs, moving one character on after each hit. A trailing
    // newline in the argument pins the end of the name, so LiberationSans does not also count
    // LiberationSans-Bold.
    const auto count = [&warnings](const std::string& line) {
        size_t n = 0;
        for (size_t at = warnings.find(line); at != std::string::npos;
             at = warnings.find(line, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Warning: Unable to load default fallback font: " + quoted + "\n"), 1u)
        << warnings;
    EXPECT_EQ(count("Warning: Unable to load fallback font: LiberationSans\n"), 4u) << warnings;
    EXPECT_EQ(count("Warning: Unable to load fallback font: NotoSansCJKkr-Regular\n"), 9u);
    // No newline here, so a warning for any name that begins with DejaVuSans would be counted too.
    EXPECT_EQ(count("Warning: Unable to load fallback font: DejaVuSans"), 0u);
    // The rest needs a real font behind the link; the checks above have already run without it.
    if (!std::filesystem::exists(kUnifontUpper))
        GTEST_SKIP() << "no Unifont";
    FontsFolder withFallback(true);
    ::testing::internal::CaptureStdout();
    auto fallbackLibrary = LoadedLibrary(files, withFallback.Path());
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("default fallback font"),
              std::string::npos);
    // The same request that found nothing above now ends at the default fallback font, the last
    // resort.
    auto font = fallbackLibrary->GetFont(Request(u"Nothing Like It", u"", u"", 400, false), true);
    ASSERT_TRUE(font);
    EXPECT_EQ(font, fallbackLibrary->GetDefaultFallbackFont());
}

TEST(FallbackFontProviderTest, CodePointsOfEachScriptFindTheirFont) {
    auto files = ScriptFiles();
    ZEL_REQUIRE_FONTS(files);
    const bool unifont =
        std::filesystem::exists(kUnifont) && std::filesystem::exists(kUnifontUpper);
    if (unifont) {
        // Added after the required files are checked, so a machine without Unifont still runs the
        // script cases. The folder gets its link under the same condition.
        files.push_back(kUnifont);
        files.push_back(kUnifontUpper);
    }
    FontsFolder folder(unifont);
    auto library = LoadedLibrary(files, folder.Path());
    auto provider = library->GetFallbackFontProvider();
    const std::pair<uint32_t, const char*> cases[] = {
        {'A', "LiberationSans"},
        {0x03B1, "LiberationSans"},
        {0x0416, "LiberationSans"},
        {0x05D0, "NotoSansHebrew-Regular"},
        {0x0628, "NotoSansArabic-Regular"},
        {0x0915, "NotoSansDevanagari-Regular"},
        {0x2600, "DejaVuSans"},
    };
    for (const auto& [codePoint, postScript] : cases) {
        SCOPED_TRACE(codePoint);
        // The last argument is the rank in the fallback list for the code point: 0 is the first
        // choice, and higher values step down until null.
        Typeface* typeface = provider->GetTypeface(&codePoint, 1, 0);
        ASSERT_TRUE(typeface);
        EXPECT_EQ(Utf8(typeface->GetPostScriptName()), postScript);
        // Leads from the raw typeface pointer back to the Font that holds it.
        std::shared_ptr<Font> font = provider->GetFont(typeface);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->GetTypeface().get(), typeface);
    }
    const uint32_t a = 'A';
    // An empty run, a null run and a null typeface each give null.
    EXPECT_FALSE(provider->GetTypeface(&a, 0, 0));
    EXPECT_FALSE(provider->GetTypeface(nullptr, 1, 0));
    EXPECT_FALSE(provider->GetFont(nullptr));
    if (!unifont)
        return;
    // Latin: its own font, Unifont, then the default fallback font, then nothing.
    EXPECT_EQ(Utf8(provider->GetTypeface(&a, 1, 1)->GetPostScriptName()), "Unifont");
    // Compared by pointer because the catalogue also holds a face from the same file, so the
    // PostScript name could not tell the two apart.
    EXPECT_EQ(provider->GetTypeface(&a, 1, 2),
              library->GetDefaultFallbackFont()->GetTypeface().get());
    EXPECT_FALSE(provider->GetTypeface(&a, 1, 3));
    const uint32_t emoji = 0x1F600;
    Typeface* face = provider->GetTypeface(&emoji, 1, 0);
    ASSERT_TRUE(face);
    EXPECT_EQ(Utf8(face->GetPostScriptName()), "UnifontUpper");
    // Regular Unifont is not in the list for this code point, so the default fallback font comes
    // at rank 1, not at rank 2 as for the letter A.
    EXPECT_EQ(provider->GetTypeface(&emoji, 1, 1),
              library->GetDefaultFallbackFont()->GetTypeface().get());
}

TEST(FontLibraryTest, ProviderOfAnUnownedLibraryThrows) {
    // On the stack no shared_ptr owns the library, so it cannot hand out the shared ownership by
    // which a provider keeps it alive.
    FontLibrary library;
    EXPECT_THROW(library.GetFallbackFontProvider(), std::bad_weak_ptr);
}

TEST(FontMatcherTest, PostScriptNamesAndStyleVariants) {
    const auto files = ScriptFiles();
    ZEL_REQUIRE_FONTS(files);
    FontsFolder folder(false);
    // ResolvePostScriptName and the variant selectors take no library, so they work on the shared
    // instance, which must be started first.
    FontLibrary::Start(folder.Path(), [files](std::shared_ptr<TypefaceLibrary> faces) {
        return std::shared_ptr<AvailableFontsBase>(std::make_shared<FixtureFonts>(faces, files));
    });
    FontDescriptor named = Request(u"LiberationSans-Bold", u"", u"LiberationSans-Bold", 400, false);
    // Family and weight are overwritten from the catalogue: the request said 400 and the Bold face
    // makes it 700. An unknown name, as below, leaves the descriptor alone.
    ResolvePostScriptName(named);
    EXPECT_EQ(Utf8(named.GetFamilyName()), "Liberation Sans");
    EXPECT_EQ(named.GetWeight(), 700);
    FontDescriptor unknown = Request(u"Nowhere", u"", u"Nowhere", 400, false);
    ResolvePostScriptName(unknown);
    EXPECT_EQ(Utf8(unknown.GetFamilyName()), "Nowhere");

    // Builds a full descriptor from a PostScript name. The temporary string lives until the end of
    // the statement, so its buffer is valid throughout the call to Request, which needs a
    // terminated string because it gets no length.
    auto face = [](const char* postScript) {
        FontDescriptor d = Request(
            u"", u"", icu::UnicodeString::fromUTF8(postScript).getTerminatedBuffer(), 400, false);
        ResolvePostScriptName(d);
        return d;
    };
    struct Case {
        const char* from;
        int bold;  // -1 leaves it
        // Read only when bold is -1; a row tests one of the two selectors, not both.
        int italic;
        const char* to;
    };
    const Case cases[] = {
        {"LiberationSans", 1, -1, "LiberationSans-Bold"},
        {"LiberationSans-Italic", 1, -1, "LiberationSans-BoldItalic"},
        {"LiberationSans-BoldItalic", 0, -1, "LiberationSans-Italic"},
        {"LiberationSans-Italic", -1, 0, "LiberationSans"},
        {"LiberationSans-Bold", -1, 1, "LiberationSans-BoldItalic"},
        // A family of Regular and Bold only keeps the face when asked for italic.
        {"NotoSansHebrew-Regular", -1, 1, "NotoSansHebrew-Regular"},
        {"NotoSansHebrew-Bold", -1, 1, "NotoSansHebrew-Bold"},
        {"NotoSansHebrew-Regular", 1, -1, "NotoSansHebrew-Bold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.bold) + std::to_string(c.italic));
        FontDescriptor from = face(c.from);
        // Makes sure the starting face is the intended one, so a failure below points to the
        // selector.
        ASSERT_EQ(Utf8(from.GetPostScriptName()), c.from);
        // For LiberationSans-BoldItalic with bold 0 this calls SelectBoldVariant with false, which
        // must drop the weight but keep the slant and so give LiberationSans-Italic.
        FontDescriptor to = c.bold >= 0 ? SelectBoldVariant(from, c.bold == 1)
                                        : SelectItalicVariant(from, c.italic == 1);
        EXPECT_EQ(Utf8(to.GetPostScriptName()), c.to);
    }
    ReleaseFontLibrary();
}

}  // namespace
}  // namespace kxtext
