/*
 * Builds the catalogue of installed font faces and answers lookups in it. Loading collects font
 * file paths, opens each face and its named instances, and keeps one font per distinct descriptor
 * in a map. From that finished map it fills a list ordered by display name and groups the fonts
 * into families, then indexes names as positions in that list. Lookups by name return fonts
 * through those positions, so the list must not change once the indexes exist.
 */
#include "kxtext/AvailableFonts.h"

#include "common/HostExecutable.h"
#include "kxgfx/text/face/SystemFontList.h"
#include "kxtext/Font.h"
#include "kxtext/Typeface.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <string_view>

namespace kxtext {

namespace {

constexpr int32_t kEnglishUs = 1033;

// Copies the UTF-16 units unchanged, so index lookups are exact and case-sensitive.
std::u16string Key(const icu::UnicodeString& text) {
    return std::u16string(text.getBuffer(), static_cast<size_t>(text.length()));
}

// The vector must already be sorted, because both the insertion point and the duplicate test rely
// on binary search.
void InsertSorted(std::vector<std::filesystem::path>& files, const std::filesystem::path& path) {
    auto at = std::lower_bound(files.begin(), files.end(), path);
    if (at != files.end() && *at == path)
        return;
    files.insert(at, path);
}

// Insert after every font whose display name is less than or equal to this one's.
void InsertByDisplayName(std::vector<std::shared_ptr<Font>>& list,
                         const std::shared_ptr<Font>& font) {
    const icu::UnicodeString name = font->GetDescriptor().GetDisplayName();
    auto at = std::upper_bound(list.begin(), list.end(), name,
                               [](const icu::UnicodeString& n, const std::shared_ptr<Font>& f) {
                                   // ICU compares code units here, not by locale, so "Z" sorts
                                   // before "a".
                                   return n < f->GetDescriptor().GetDisplayName();
                               });
    list.insert(at, font);
}

}  // namespace

AvailableFontsBase::~AvailableFontsBase() = default;

std::shared_ptr<Font> AvailableFontsBase::FindFont(const FontDescriptor& descriptor) const {
    auto found = descriptors_.find(descriptor);
    return found == descriptors_.end() ? nullptr : found->second;
}

// Matches by object identity, so a separately created font with an equal descriptor gives null.
// The result points into families_ and lives no longer than the catalogue.
const FontFamily* AvailableFontsBase::GetFamily(const std::shared_ptr<Font>& font) const {
    for (const FontFamily& family : families_) {
        for (const auto& member : family.fonts) {
            if (member.get() == font.get())
                return &family;
        }
    }
    return nullptr;
}

std::vector<icu::UnicodeString> AvailableFontsBase::NamesOf(NameSet set, const FontDescriptor& d) {
    std::vector<icu::UnicodeString> names;
    // Empty names are dropped; otherwise a font lacking, say, a full name would match every other
    // font lacking one.
    auto add = [&names](const icu::UnicodeString& name) {
        if (!name.isEmpty())
            names.push_back(name);
    };
    const icu::UnicodeString familyStyle = d.GetFamilyName() + u" " + d.GetStyleName();
    switch (set) {
        case NameSet::kFullFamilyPostScript:
            add(d.GetFullName());
            add(d.GetFamilyName());
            add(d.GetPostScriptName());
            break;
        case NameSet::kFamilyStyle:
            add(d.GetFamilyName());
            add(familyStyle);
            break;
        case NameSet::kAll:
            add(d.GetFullName());
            add(d.GetPostScriptName());
            add(d.GetFamilyName());
            add(familyStyle);
            break;
    }
    return names;
}

std::vector<std::shared_ptr<Font>> AvailableFontsBase::FindFontsByName(
    NameSet set, const FontDescriptor& request) const {
    // The enumerators start at 1 and the array at 0, so kAll (3) uses slot 2.
    const auto& index = nameIndex_[static_cast<int>(set) - 1];
    std::vector<size_t> positions;
    for (const icu::UnicodeString& name : NamesOf(set, request)) {
        auto found = index.find(Key(name));
        if (found == index.end())
            continue;
        positions.insert(positions.end(), found->second.begin(), found->second.end());
    }
    // One font can be hit through several names. Sorting brings its repeated positions together
    // for removal and also restores display-name order, since fonts_ has that order: hits 7, 2, 7
    // become 2, 7.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::vector<std::shared_ptr<Font>> result;
    result.reserve(positions.size());
    for (size_t position : positions)
        result.push_back(fonts_[position]);
    return result;
}

std::optional<FontDescriptor> AvailableFontsBase::FindUniqueByPostScriptName(
    const FontDescriptor& query) const {
    auto found = postScriptIndex_.find(Key(query.GetPostScriptName()));
    // BuildIndexes lists a font at most once under a name, so a size of 1 means exactly one face
    // carries it.
    if (found == postScriptIndex_.end() || found->second.size() != 1)
        return std::nullopt;
    return fonts_[found->second.front()]->GetDescriptor();
}

void AvailableFontsBase::LoadFonts(std::shared_ptr<TypefaceLibrary> library) {
    // Every face of every file is opened once, here, and described from its own tables; the
    // typefaces keep their faces open for text to use.
    std::vector<std::filesystem::path> files;
    GetFontFiles(files);
    // GetFontFiles is virtual and need not return sorted or distinct paths. A fixed order also
    // settles which of two fonts with equal descriptors is added first and kept.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    const int32_t language = GetLanguageId();
    for (const auto& file : files) {
        // The real count is known only after a face opens. For a collection of four, opening face
        // 0 raises the limit from 1 to 4 and the loop goes on to faces 1 to 3; if face 0 fails,
        // the limit stays 1 and the file is skipped.
        int32_t faceCount = 1;
        for (int32_t face = 0; face < faceCount; ++face) {
            std::unique_ptr<Font> font = Font::Create(library, file, face, language);
            if (!font)
                continue;
            faceCount = std::max(faceCount, font->GetFaceCount());
            // Named instances before the face they come from: of equal descriptors the first
            // one added stays.
            for (int32_t instance = 1; instance <= font->GetNamedInstanceCount(); ++instance) {
                if (auto named = Font::CreateNamedInstance(*font, instance))
                    AddFont(std::move(named));
            }
            // The move comes last because the instances above are created from this font.
            AddFont(std::move(font));
        }
    }
    for (const auto& [descriptor, font] : descriptors_) {
        InsertByDisplayName(fonts_, font);
        // Named, not captured: clang before 16 cannot capture a structured binding.
        const auto& localFamily = descriptor.GetLocalFamilyName();
        // Families are grouped by local family name; the first font met supplies the family's
        // name.
        auto family = std::find_if(families_.begin(), families_.end(),
                                   [&](const FontFamily& f) { return f.key == localFamily; });
        if (family == families_.end()) {
            families_.push_back(
                {descriptor.GetFamilyName(), descriptor.GetLocalFamilyName(), {font}});
        } else {
            InsertByDisplayName(family->fonts, font);
        }
    }
    // Must follow the last insertion into fonts_, as a later one would shift the stored positions.
    BuildIndexes();
}

// Fonts without a family or style name are left out, as are those whose descriptor is already
// present.
void AvailableFontsBase::AddFont(std::unique_ptr<Font> font) {
    const FontDescriptor& descriptor = font->GetDescriptor();
    if (descriptor.GetFamilyName().isEmpty() || descriptor.GetStyleName().isEmpty())
        return;
    if (descriptors_.count(descriptor) != 0)
        return;
    FontDescriptor key = descriptor;
    descriptors_.emplace(std::move(key), std::shared_ptr<Font>(std::move(font)));
}

void AvailableFontsBase::BuildIndexes() {
    for (size_t position = 0; position < fonts_.size(); ++position) {
        const FontDescriptor& d = fonts_[position]->GetDescriptor();
        for (int set = 0; set < 3; ++set) {
            std::vector<icu::UnicodeString> names = NamesOf(static_cast<NameSet>(set + 1), d);
            // Equal names within one font are merged so its position is stored once per name.
            // Positions are visited in rising order, which keeps each list ascending.
            std::sort(names.begin(), names.end());
            names.erase(std::unique(names.begin(), names.end()), names.end());
            for (const auto& name : names)
                nameIndex_[set][Key(name)].push_back(position);
        }
        std::vector<icu::UnicodeString> postScript{d.GetPostScriptName()};
        postScript.insert(postScript.end(), d.GetOtherPostScriptNames().begin(),
                          d.GetOtherPostScriptNames().end());
        std::sort(postScript.begin(), postScript.end());
        postScript.erase(std::unique(postScript.begin(), postScript.end()), postScript.end());
        for (const auto& name : postScript)
            postScriptIndex_[Key(name)].push_back(position);
    }
}

bool IsFontFile(const std::filesystem::path& path, bool acceptNoExtension) {
    std::wstring extension = path.extension().wstring();
    if (extension.empty())
        return acceptNoExtension;
    // Lower-casing makes the match case-insensitive: "A.TTF" yields ".ttf". The dot is part of the
    // extension.
    for (wchar_t& c : extension)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    static constexpr std::array<std::wstring_view, 6> kExtensions = {
        L".ttf", L".ttc", L".otf", L".otc", L".dfont", L".famtruetype"};
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

std::filesystem::path FontsFolderPath() {
    const std::string executable = common::GetHostExecutablePath();
    // An empty path makes AddFontFiles return without adding anything.
    if (executable.empty())
        return {};
    return std::filesystem::path(executable).parent_path() / "fonts";
}

// Loading starts here rather than in the base constructor because it calls GetFontFiles and
// GetLanguageId, which resolve to this class's overrides only once the base is built.
AvailableFonts::AvailableFonts(std::shared_ptr<TypefaceLibrary> library) {
    LoadFonts(std::move(library));
}

AvailableFonts::~AvailableFonts() = default;

void AvailableFonts::AddFontFiles(const std::filesystem::path& folder, bool acceptNoExtension,
                                  std::vector<std::filesystem::path>& files) {
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Normalising first lets "fonts/./a.ttf" and "fonts/a.ttf" count as one path; it works on
        // the text alone, so symbolic links are not resolved.
        std::filesystem::path path = entry.path().lexically_normal();
        if (!entry.is_directory() && IsFontFile(path, acceptNoExtension)) {
            InsertSorted(files, path);
        }
    }
}

void AvailableFonts::GetFontFiles(std::vector<std::filesystem::path>& files) {
    // The installed files as the process's one fontconfig listing names them (shared with the
    // drawing kit); only the file names are taken from it, each face is described by opening it.
    for (const kxgfx::SystemFontEntry& entry : kxgfx::SystemFonts()) {
        std::filesystem::path path = std::filesystem::path(entry.path).lexically_normal();
        if (IsFontFile(path, false))
            InsertSorted(files, path);
    }
    AddFontFiles(FontsFolderPath(), false, files);
}

int32_t AvailableFonts::GetLanguageId() const {
    const uint32_t lcid = uloc_getLCID(icu::Locale::getDefault().getName());
    // ICU returns 0 for a locale with no LCID, and US English then stands in.
    return lcid == 0 ? kEnglishUs : static_cast<int32_t>(lcid);
}

}  // namespace kxtext
