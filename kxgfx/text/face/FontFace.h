#pragma once
// One face of one font file, opened and parsed once for the whole process and shared by the
// drawing kit's own typefaces (kxgfx::Typeface: overlays, SVG text, glyph masks). The slide text
// engine (kxtext) opens its faces itself, through a file stream of each typeface's own. The file
// is mapped, not read; FreeType and HarfBuzz parse it once each.
//
// Threads: the HarfBuzz font is immutable and may be used from any thread at once. The FreeType
// face is not: everything done with it (glyph loads, size selection, variation instances) happens
// with Mutex() held, by every user of the face.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct FT_FaceRec_;
struct hb_blob_t;
struct hb_face_t;
struct hb_font_t;

namespace kxgfx {

class FontFace {
public:
    // Positions and advances of Shaping() are this many per font unit.
    static constexpr int kShapingUnitsPerFontUnit = 64;

    // The face `index` of the file (a named instance in bits 16 and up, as FreeType counts):
    // the same object for every caller while anyone holds it. Null when the file cannot be
    // mapped or FreeType does not open that face.
    static std::shared_ptr<FontFace> Open(const std::string& path, long index);
    // A face over bytes in memory (kept by the face); never shared with other callers.
    static std::shared_ptr<FontFace> FromBytes(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                               long index);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    const std::string& GetPath() const { return path_; }
    long GetIndex() const { return index_; }

    // Only with Mutex() held.
    FT_FaceRec_* GetFreeTypeFace() const { return ft_; }
    std::recursive_mutex& Mutex() const { return mutex_; }

    // HarfBuzz's OpenType font over the mapped file at kShapingUnitsPerFontUnit per font unit,
    // made at first use; null when the face has no units per em.
    hb_font_t* Shaping() const;

    // How many faces are open in the process (for tests of sharing).
    static size_t CountOpen();

private:
    FontFace() = default;
    static std::shared_ptr<FontFace> Make(hb_blob_t* blob, std::string path, long index,
                                          std::shared_ptr<const std::vector<uint8_t>> bytes);

    std::string path_;
    long index_ = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    hb_blob_t* blob_ = nullptr;
    FT_FaceRec_* ft_ = nullptr;
    mutable std::recursive_mutex mutex_;
    mutable std::once_flag shapingOnce_;
    mutable hb_face_t* hbFace_ = nullptr;
    mutable hb_font_t* hbFont_ = nullptr;
};

using FontFacePtr = std::shared_ptr<FontFace>;

}  // namespace kxgfx
