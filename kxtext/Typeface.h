#pragma once

#include "kxtext/Glyph.h"

#include <unicode/unistr.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

struct FT_LibraryRec_;
struct FT_FaceRec_;
struct FT_StreamRec_;
struct hb_font_t;

// The FreeType library the faces of one font library are opened with: the process's one, shared
// with the drawing kit (kxgfx/text/face), as the faces themselves are.
class TypefaceLibrary {
public:
    TypefaceLibrary();
    ~TypefaceLibrary();
    TypefaceLibrary(const TypefaceLibrary&) = delete;
    TypefaceLibrary& operator=(const TypefaceLibrary&) = delete;

    FT_LibraryRec_* GetLibrary() const { return library_; }

private:
    FT_LibraryRec_* library_ = nullptr;
};

struct NamedInstance {
    uint32_t nameId = 0;
    uint32_t postScriptNameId = 0xFFFF;
    icu::UnicodeString name;
    icu::UnicodeString localName;
    icu::UnicodeString postScriptName;
};

// One face of one font file, opened when the typeface is made: its identity (names, weight,
// width, slant, style words) and metrics are read from the face's own tables then. A named
// instance copies its base's values and opens a face of its own at first use. The face itself is
// used only under LockFace.
//
// FreeType reads the file through a stream of the typeface's own (ReadFontStream: reads at an
// offset, the small ones served from a few cached blocks of the file), never a mapping: the file is closed once the typeface is made and reopened by the
// first LockFace, so a catalogue of every installed face holds no file open or in memory until
// a face is used, and a file cut short or replaced afterwards makes reads fail (empty glyphs)
// instead of faulting the process.
class Typeface {
public:
    Typeface(std::shared_ptr<TypefaceLibrary> library, std::filesystem::path path, int faceIndex,
             int languageId);
    // The named instance instanceIndex (1-based) of a loaded base.
    Typeface(Typeface& base, int instanceIndex);
    ~Typeface();
    Typeface(const Typeface&) = delete;
    Typeface& operator=(const Typeface&) = delete;

    // Whether the face opened when the typeface was made (a named instance: whether its base
    // had it); never opens anything itself.
    bool IsLoaded() const { return loaded_; }
    // Whether this typeface's own face was opened (or tried) already; never opens it.
    bool WasOpened() const;

    // Returns with the face lock held; the face is open unless its file vanished.
    void LockFace();
    void UnlockFace();
    // HarfBuzz over FreeType's face (metrics as FreeType loads them, 64 per font unit): what
    // shaping uses; under LockFace.
    hb_font_t* GetHbFont() const {
        EnsureLoaded();
        return hbFont_;
    }

    // FreeType's read callback over the typeface's file (the stream's descriptor is the
    // typeface): count bytes at offset into buffer, the number read; a seek (count 0) gives 0
    // when it succeeds. Reads stop at the length the file had when it was opened.
    static unsigned long ReadFontStream(FT_StreamRec_* stream, unsigned long offset,
                                        unsigned char* buffer, unsigned long count);
    // Whether the file is open now (tests of the close after construction and the reopen).
    bool IsFileOpen() const { return fd_ >= 0; }

    // Null when the face can no longer be opened.
    std::unique_ptr<GlyphInfo> GetGlyphInfo(uint32_t glyphIndex);
    BitmapGlyph GetBitmapGlyph(uint32_t glyphIndex, int strikeIndex, bool metricsOnly);
    int FindBitmapStrike(uint32_t glyphIndex, double size, int& xAdvance, int& yAdvance,
                         int& xOffset, int& yOffset, double& scale);
    int16_t GetMaxAdvanceWidth();

    const icu::UnicodeString& GetFamilyName() const { return familyName_; }
    const icu::UnicodeString& GetStyleName() const { return styleName_; }
    const icu::UnicodeString& GetLocalFamilyName() const { return localFamilyName_; }
    const icu::UnicodeString& GetLocalStyleName() const { return localStyleName_; }
    const icu::UnicodeString& GetFullName() const { return fullName_; }
    const icu::UnicodeString& GetPostScriptName() const { return postScriptName_; }
    const std::vector<icu::UnicodeString>& GetOtherPostScriptNames() const {
        return otherPostScriptNames_;
    }
    uint16_t GetWeight() const { return weight_; }
    uint16_t GetWidth() const { return width_; }
    bool IsItalic() const { return italic_; }
    int16_t GetSubscriptXOffset() const {
        EnsureLoaded();
        return subscriptXOffset_;
    }
    int16_t GetSubscriptYOffset() const {
        EnsureLoaded();
        return subscriptYOffset_;
    }
    int16_t GetSubscriptXSize() const {
        EnsureLoaded();
        return subscriptXSize_;
    }
    int16_t GetSubscriptYSize() const {
        EnsureLoaded();
        return subscriptYSize_;
    }
    int16_t GetSuperscriptXOffset() const {
        EnsureLoaded();
        return superscriptXOffset_;
    }
    int16_t GetSuperscriptYOffset() const {
        EnsureLoaded();
        return superscriptYOffset_;
    }
    int16_t GetSuperscriptXSize() const {
        EnsureLoaded();
        return superscriptXSize_;
    }
    int16_t GetSuperscriptYSize() const {
        EnsureLoaded();
        return superscriptYSize_;
    }
    int16_t GetUnderlinePosition() const {
        EnsureLoaded();
        return underlinePosition_;
    }
    int16_t GetUnderlineThickness() const {
        EnsureLoaded();
        return underlineThickness_;
    }
    int16_t GetStrikeoutPosition() const {
        EnsureLoaded();
        return strikeoutPosition_;
    }
    int16_t GetStrikeoutSize() const {
        EnsureLoaded();
        return strikeoutSize_;
    }
    double GetHeight() const {
        EnsureLoaded();
        return height_;
    }
    double GetAscender() const {
        EnsureLoaded();
        return ascender_;
    }
    double GetDescender() const {
        EnsureLoaded();
        return descender_;
    }
    double GetBitmapBaselineShift() const {
        EnsureLoaded();
        return bitmapBaselineShift_;
    }
    uint16_t GetUnitsPerEm() const {
        EnsureLoaded();
        return unitsPerEm_;
    }
    int32_t GetFaceCount() const {
        EnsureLoaded();
        return faceCount_;
    }
    int32_t GetNamedInstanceCount() const {
        EnsureLoaded();
        return static_cast<int32_t>(namedInstances_.size());
    }
    const std::set<icu::UnicodeString>& GetStyleWords() const { return styleWords_; }
    bool IsScalable() const {
        EnsureLoaded();
        return scalable_;
    }
    const std::filesystem::path& GetPath() const { return path_; }
    int32_t GetFaceIndex() const { return faceIndex_; }

    // The width class for a 'wdth' axis value (16.16 percent).
    static uint16_t WidthClassFromAxis(int32_t value);
    // Applies the words of the style name to weight, slant and the extra style words.
    static void ApplyStyleWords(const icu::UnicodeString& styleName, uint16_t& weight, bool& italic,
                                std::set<icu::UnicodeString>& styleWords);

private:
    struct Native;
    class ReadCache;

    void EnsureLoaded() const;
    void Load();
    bool OpenFile();
    void CloseFile();
    void ReadNames();
    void ReadVariationInfo();
    void ApplyDesignCoordinates(FT_FaceRec_* face);

    std::shared_ptr<TypefaceLibrary> library_;
    bool loaded_ = false;
    std::unique_ptr<Native> native_;
    // The file FreeType reads through ftStream (in Native); -1 while closed.
    int fd_ = -1;
    int64_t streamLength_ = 0;
    int32_t faceIndex_ = 0;
    int32_t languageId_ = 1033;
    FT_FaceRec_* face_ = nullptr;
    hb_font_t* hbFont_ = nullptr;
    icu::UnicodeString familyName_;
    icu::UnicodeString styleName_;
    icu::UnicodeString localFamilyName_;
    icu::UnicodeString localStyleName_;
    icu::UnicodeString fullName_;
    icu::UnicodeString postScriptName_;
    std::vector<icu::UnicodeString> otherPostScriptNames_;
    uint16_t weight_ = 400;
    uint16_t width_ = 5;
    bool italic_ = false;
    int16_t subscriptXOffset_ = 0;
    int16_t subscriptYOffset_ = 0;
    int16_t subscriptXSize_ = 0;
    int16_t subscriptYSize_ = 0;
    int16_t superscriptXOffset_ = 0;
    int16_t superscriptYOffset_ = 0;
    int16_t superscriptXSize_ = 0;
    int16_t superscriptYSize_ = 0;
    int16_t underlinePosition_ = 0;
    int16_t underlineThickness_ = 0;
    int16_t strikeoutPosition_ = 0;
    int16_t strikeoutSize_ = 0;
    std::filesystem::path path_;
    double height_ = 0;
    double ascender_ = 0;
    double descender_ = 0;
    double bitmapBaselineShift_ = 0;
    std::vector<NamedInstance> namedInstances_;
    std::vector<uint32_t> axisTags_;
    std::set<icu::UnicodeString> styleWords_;
    uint16_t unitsPerEm_ = 0;
    int32_t faceCount_ = 0;
    bool scalable_ = true;
    mutable std::once_flag loadOnce_;
    std::atomic<bool> loadTried_{false};
    std::recursive_mutex faceLock_;
};
