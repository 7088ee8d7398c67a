#pragma once

#include "kxtext/FontDescriptor.h"

#include <unicode/unistr.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class TypefaceLibrary;

namespace kxtext {

class Font;

struct FontFamily {
    icu::UnicodeString name;
    icu::UnicodeString key;
    std::vector<std::shared_ptr<Font>> fonts;

    // targetWeight takes no part; styleWords null means any words.
    bool HasVariant(bool bold, bool italic, int targetWeight, int width,
                    const std::set<icu::UnicodeString>* styleWords) const;
    std::shared_ptr<Font> FindVariant(bool bold, bool italic, int targetWeight, int width,
                                      const std::set<icu::UnicodeString>* styleWords) const;
};

// The installed faces, built once and read-only afterwards (no locks).
class AvailableFontsBase {
public:
    // The name sets resolution matches by (see docs/text-fonts.md).
    enum class NameSet { kFullFamilyPostScript = 1, kFamilyStyle = 2, kAll = 3 };

    virtual ~AvailableFontsBase();

    const std::vector<std::shared_ptr<Font>>& GetFonts() const { return fonts_; }
    std::shared_ptr<Font> FindFont(const FontDescriptor& descriptor) const;
    const FontFamily* GetFamily(const std::shared_ptr<Font>& font) const;
    const std::vector<FontFamily>& GetFamilies() const { return families_; }

    // Every font one of whose names of the set equals one of the request's, in display-name
    // order; an index lookup per name instead of a walk over the catalogue.
    std::vector<std::shared_ptr<Font>> FindFontsByName(NameSet set,
                                                       const FontDescriptor& request) const;
    // The descriptor of the one face that has this PostScript name (main or other); empty when
    // none or several have it.
    std::optional<FontDescriptor> FindUniqueByPostScriptName(const FontDescriptor& query) const;

    // The font files to catalogue: every face of each is opened and described from its tables.
    virtual void GetFontFiles(std::vector<std::filesystem::path>& files) = 0;
    virtual int32_t GetLanguageId() const = 0;

    static std::vector<icu::UnicodeString> NamesOf(NameSet set, const FontDescriptor& descriptor);

protected:
    void LoadFonts(std::shared_ptr<TypefaceLibrary> library);

private:
    void AddFont(std::unique_ptr<Font> font);
    void BuildIndexes();

    std::vector<std::shared_ptr<Font>> fonts_;
    std::unordered_map<FontDescriptor, std::shared_ptr<Font>> descriptors_;
    std::vector<FontFamily> families_;
    // Name → positions in fonts_, ascending, one map per name set.
    std::unordered_map<std::u16string, std::vector<size_t>> nameIndex_[3];
    std::unordered_map<std::u16string, std::vector<size_t>> postScriptIndex_;
};

// The Linux catalogue: the files fontconfig lists plus the engine's own fonts folder.
class AvailableFonts : public AvailableFontsBase {
public:
    explicit AvailableFonts(std::shared_ptr<TypefaceLibrary> library);
    ~AvailableFonts() override;

    void GetFontFiles(std::vector<std::filesystem::path>& files) override;
    int32_t GetLanguageId() const override;

    // Adds the font files of folder and its subfolders, ordered by path, without duplicates.
    static void AddFontFiles(const std::filesystem::path& folder, bool acceptNoExtension,
                             std::vector<std::filesystem::path>& files);
};

bool IsFontFile(const std::filesystem::path& path, bool acceptNoExtension);

// The folder "fonts" next to the host executable.
std::filesystem::path FontsFolderPath();

}  // namespace kxtext
