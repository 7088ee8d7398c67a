/*
 * Finds installed faces by boldness, slant, width and style words, and moves a descriptor to a
 * sibling face when bold or italic is switched. A switch looks up the family of the font the
 * descriptor resolves to, through the current font library and its catalogue, then tries candidate
 * styles from strict to loose with HasVariant and FindVariant. Without a library, font or family
 * the descriptor comes back unchanged. The family is held by a bare pointer, so the library must
 * not be released during a switch.
 */
#include "kxtext/FontMatcher.h"

#include "kxtext/AvailableFonts.h"
#include "kxtext/Font.h"
#include "kxtext/FontLibrary.h"

#include <algorithm>
#include <cstdlib>

namespace kxtext {

namespace {

constexpr int32_t kBoldWeight = 600;

bool IsBoldWeight(int32_t weight) {
    return weight >= kBoldWeight;
}

// Also true for a family without fonts, since none_of holds for an empty list.
bool AllBold(const FontFamily& family) {
    return std::none_of(family.fonts.begin(), family.fonts.end(), [](const auto& font) {
        return !IsBoldWeight(font->GetDescriptor().GetWeight());
    });
}

// Width 0 accepts any width and null style words accept any words. Otherwise the word sets must be
// identical; a subset does not fit.
bool Fits(const FontDescriptor& d, bool bold, bool italic, int width,
          const std::set<icu::UnicodeString>* styleWords) {
    if (d.IsItalic() != italic)
        return false;
    if (IsBoldWeight(d.GetWeight()) != bold)
        return false;
    if (width != 0 && d.GetWidth() != width)
        return false;
    return !styleWords || d.GetStyleWords() == *styleWords;
}

}  // namespace

// When the family has bold faces only, a request for bold finds nothing and a request for regular
// is answered from the bold faces. FindVariant makes the same switch, so the two must change
// together.
bool FontFamily::HasVariant(bool bold, bool italic, int /*targetWeight*/, int width,
                            const std::set<icu::UnicodeString>* styleWords) const {
    if (AllBold(*this)) {
        if (bold)
            return false;
        bold = true;
    }
    return std::any_of(fonts.begin(), fonts.end(), [&](const auto& font) {
        return Fits(font->GetDescriptor(), bold, italic, width, styleWords);
    });
}

std::shared_ptr<Font> FontFamily::FindVariant(
    bool bold, bool italic, int targetWeight, int width,
    const std::set<icu::UnicodeString>* styleWords) const {
    if (AllBold(*this)) {
        if (bold)
            return nullptr;
        bold = true;
    }
    // Without a target weight the aim is 700 for bold and 400 for regular. With aim 400, faces of
    // 300 and 500 are equally near, and the strict comparison below keeps the one listed first.
    const int aim = targetWeight != 0 ? targetWeight : (bold ? 700 : 400);
    std::shared_ptr<Font> best;
    int bestDistance = 0;
    for (const auto& font : fonts) {
        const FontDescriptor& d = font->GetDescriptor();
        if (!Fits(d, bold, italic, width, styleWords))
            continue;
        const int distance = std::abs(d.GetWeight() - aim);
        if (!best || distance < bestDistance) {
            best = font;
            bestDistance = distance;
        }
    }
    return best;
}

void ResolvePostScriptName(FontDescriptor& descriptor) {
    std::shared_ptr<FontLibrary> library = FontLibrary::GetInstance();
    if (!library)
        return;
    std::shared_ptr<AvailableFontsBase> catalogue = library->GetAvailableFonts();
    if (!catalogue)
        return;
    if (auto unique = catalogue->FindUniqueByPostScriptName(descriptor))
        descriptor = *unique;
}

const FontFamily* FindFontFamily(const FontDescriptor& descriptor) {
    std::shared_ptr<FontLibrary> library = FontLibrary::GetInstance();
    if (!library || !library->GetAvailableFonts())
        return nullptr;
    std::shared_ptr<Font> font = library->GetFont(descriptor, true);
    if (!font)
        return nullptr;
    // The family lives in the catalogue, which the current library keeps until release.
    return library->GetAvailableFonts()->GetFamily(font);
}

FontDescriptor SelectStyleVariant(const FontDescriptor& descriptor, bool bold, bool italic) {
    const bool currentBold = IsBoldWeight(descriptor.GetWeight());
    const bool currentItalic = descriptor.IsItalic();
    if (currentBold == bold && currentItalic == italic)
        return descriptor;
    const FontFamily* family = FindFontFamily(descriptor);
    if (!family)
        return descriptor;
    // If boldness stays, the exact weight is aimed at, so a 300 face looks for an italic near 300;
    // if it changes, 0 selects the default aim.
    const int targetWeight = currentBold == bold ? descriptor.GetWeight() : 0;
    const int width = descriptor.GetWidth();
    const std::set<icu::UnicodeString>* words = &descriptor.GetStyleWords();

    struct Candidate {
        bool bold;
        bool italic;
        const std::set<icu::UnicodeString>* words;
        bool applies;
    };
    // The first three rows insist on the same style words, the last three ignore them. Going from
    // regular upright to bold italic tries bold italic, then regular italic, then bold upright. A
    // row that gives up one change applies only if that change was asked for.
    const Candidate candidates[] = {
        {bold, italic, words, true},
        {currentBold, italic, words, currentBold != bold},
        {bold, currentItalic, words, currentItalic != italic},
        {bold, italic, nullptr, true},
        {currentBold, italic, nullptr, currentBold != bold},
        {bold, currentItalic, nullptr, currentItalic != italic},
    };
    for (const Candidate& c : candidates) {
        if (!c.applies || !family->HasVariant(c.bold, c.italic, targetWeight, width, c.words)) {
            continue;
        }
        if (auto font = family->FindVariant(c.bold, c.italic, targetWeight, width, c.words)) {
            return font->GetDescriptor();
        }
    }
    if (family->fonts.empty())
        return descriptor;
    return family->fonts.front()->GetDescriptor();
}

FontDescriptor SelectBoldVariant(const FontDescriptor& descriptor, bool bold) {
    return SelectStyleVariant(descriptor, bold, descriptor.IsItalic());
}

FontDescriptor SelectItalicVariant(const FontDescriptor& descriptor, bool italic) {
    return SelectStyleVariant(descriptor, IsBoldWeight(descriptor.GetWeight()), italic);
}

}  // namespace kxtext
