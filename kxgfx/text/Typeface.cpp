/*
 * Loads font faces on demand and answers queries about characters, metrics, outlines and shaping
 * in font units, with y pointing down. A typeface starts as a description (a file, bytes or a
 * loader callback), and face() opens the shared face once, at the first query that needs it.
 * FreeType calls on that face are made under its own mutex, and finished outlines are cached per
 * typeface. The scanner at the end works apart from this: it opens files with its own FreeType
 * face to read counts, names and styles.
 */
#include "kxgfx/text/Typeface.h"

#include <hb-ot.h>
#include <hb.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "kxgfx/text/FontScanner.h"
#include "kxgfx/text/face/FontFace.h"
#include "kxgfx/text/face/FreeTypeLibrary.h"

namespace kxgfx {

namespace {
// Font files larger than this are refused rather than mapped.
constexpr size_t kMaxFontBytes = 256u << 20;
}  // namespace

// Holds the flag that makes face() load at most once. face() dereferences it, so each factory
// creates it along with the typeface.
struct Typeface::Once {
    std::once_flag flag;
};

// State of a typeface whose outlines come from a callback. It has no font face behind it, so
// character lookup gives 0, advances are 0 and shaping gives nothing; only the em size and the
// outlines are available.
struct Typeface::Loaded {
    int unitsPerEm = 0;
    OutlineLoader loader;
    mutable std::mutex mutex;
    mutable std::unordered_map<uint16_t, std::shared_ptr<const GlyphOutline>> outlines;
};

// The shared face of the file (opened once for the process, the slide text engine's faces
// included) and what this typeface keeps of its own: metrics and the outlines it gave.
struct Typeface::Face {
    FontFacePtr shared;
    FT_Face ft = nullptr;      // only under shared->Mutex()
    hb_font_t* hbFont = nullptr;  // FontFace::kShapingUnitsPerFontUnit per font unit
    FaceMetrics metrics;
    mutable std::mutex outlineMutex;
    mutable std::unordered_map<uint16_t, std::shared_ptr<const GlyphOutline>> outlines;
};

namespace {
constexpr float kHbScale = float(FontFace::kShapingUnitsPerFontUnit);
}  // namespace

// Decodes one character at *pos, which must be below size, and moves *pos on by at least one byte,
// so loops over it end. Malformed input gives U+FFFD. E2 82 AC decodes as 2, then 0x82, then
// 0x20AC.
uint32_t NextUtf8(const char* text, size_t size, size_t* pos) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = *pos;
    const unsigned char c = s[i];
    uint32_t cp = 0xFFFD;
    int extra = 0;
    // The smallest value that needs this many bytes. It rejects overlong forms: C0 80 decodes to
    // 0, which is below 0x80.
    uint32_t min = 0;
    if (c < 0x80) {
        *pos = i + 1;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        extra = 1;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        extra = 2;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        extra = 3;
        min = 0x10000;
    } else {
        *pos = i + 1;
        return 0xFFFD;
    }
    // The sequence would run past the end, so the rest of the text is consumed as one bad
    // character.
    if (i + extra >= size) {
        *pos = size;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        // Stops at the byte that does not fit and leaves it for the next call, so E2 41 42 gives
        // U+FFFD and then "A" and "B".
        if ((s[i + k] & 0xC0) != 0x80) {
            *pos = i + k;
            return 0xFFFD;
        }
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    *pos = i + 1 + extra;
    // Also turns away surrogates and values above the Unicode range, which are not characters even
    // when the bytes are well formed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0xFFFD;
    }
    return cp;
}

TypefacePtr Typeface::MakeEmpty() {
    static const TypefacePtr empty = [] {
        std::shared_ptr<Typeface> t(new Typeface);
        t->empty_ = true;
        t->once_ = std::make_unique<Once>();
        return t;
    }();
    return empty;
}

// Only records what a scan found and does not touch the file, so making many of these is cheap. A
// file that cannot be opened shows up later, when face() returns null.
TypefacePtr Typeface::MakeScanned(const std::string& path, int index, const std::string& family,
                                  FontStyle style, bool fixedPitch) {
    std::shared_ptr<Typeface> t(new Typeface);
    t->path_ = path;
    t->index_ = index;
    t->family_ = family;
    t->style_ = style;
    t->fixedPitch_ = fixedPitch;
    t->once_ = std::make_unique<Once>();
    return t;
}

TypefacePtr Typeface::MakeFromFile(const std::string& path, int index) {
    FontScanner scanner;
    std::string family;
    FontStyle style;
    bool fixed = false;
    if (index < 0 || !scanner.scanInstance(path, index, 0, &family, &style, &fixed)) {
        return nullptr;
    }
    auto t = MakeScanned(path, index, family, style, fixed);
    // Opens the face now, so a file that scans but cannot be used gives null here instead of a
    // typeface that fails later.
    return t->face() ? t : nullptr;
}

// Loads at once, since the family and style have to be read from the face itself. With only
// FreeType's bold and italic flags to go by, the weight is either 400 or 700. The bytes must be in
// memory_ before face() runs, because that is how it tells them from a file.
TypefacePtr Typeface::MakeFromBytes(std::vector<uint8_t> bytes, int index) {
    std::shared_ptr<Typeface> t(new Typeface);
    t->index_ = index;
    t->memory_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    t->once_ = std::make_unique<Once>();
    const Face* f = t->face();
    if (!f) {
        return nullptr;
    }
    std::lock_guard lock(f->shared->Mutex());
    t->family_ = f->ft->family_name ? f->ft->family_name : "";
    t->fixedPitch_ = FT_IS_FIXED_WIDTH(f->ft);
    t->style_.weight = (f->ft->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    t->style_.slant = (f->ft->style_flags & FT_STYLE_FLAG_ITALIC) ? FontStyle::kItalic
                                                                   : FontStyle::kUpright;
    return t;
}

TypefacePtr Typeface::MakeFromOutlines(int unitsPerEm, OutlineLoader loader) {
    if (unitsPerEm <= 0 || !loader) {
        return nullptr;
    }
    std::shared_ptr<Typeface> t(new Typeface);
    t->once_ = std::make_unique<Once>();
    t->loaded_ = std::make_unique<Loaded>();
    t->loaded_->unitsPerEm = unitsPerEm;
    t->loaded_->loader = std::move(loader);
    return t;
}

Typeface::Typeface() {
    static std::atomic<uint64_t> next{1};
    // Ids start at 1 and differ for each typeface in the process. Relaxed order is enough, because
    // only the uniqueness of the number matters.
    id_ = next.fetch_add(1, std::memory_order_relaxed);
}

Typeface::~Typeface() = default;

// May open the font file, because whether a typeface is usable is known only after loading.
bool Typeface::isEmpty() const { return !loaded_ && (empty_ || !face()); }

const Typeface::Face* Typeface::face() const {
    if (empty_ || loaded_) {
        return nullptr;
    }
    // A failure is final: each early return leaves face_ null and still completes the call_once,
    // so the file is not tried again. Other threads wait here until the first one has finished.
    std::call_once(once_->flag, [this] {
        auto f = std::make_unique<Face>();
        if (memory_) {
            f->shared = FontFace::FromBytes(memory_, index_);
        } else {
            // Refused rather than mapped: a font file this large is not a font.
            std::error_code error;
            const auto size = std::filesystem::file_size(path_, error);
            if (error || size == 0 || size > kMaxFontBytes)
                return;
            f->shared = FontFace::Open(path_, index_);
        }
        if (!f->shared)
            return;
        // Declared after f, so on an early return the lock is released before f drops its
        // reference to the face that owns the mutex.
        std::lock_guard lock(f->shared->Mutex());
        f->ft = f->shared->GetFreeTypeFace();
        // Bitmap-only fonts have no outlines to load, and without an em size font units cannot be
        // scaled.
        if (!FT_IS_SCALABLE(f->ft) || f->ft->units_per_EM == 0) {
            return;
        }
        f->hbFont = f->shared->Shaping();
        if (!f->hbFont)
            return;
        FaceMetrics& m = f->metrics;
        m.unitsPerEm = f->ft->units_per_EM;
        m.ascender = f->ft->ascender;
        // FreeType gives the descender as a negative number, and here it is a positive distance
        // below the baseline. The line gap is what the height adds beyond both: height 2500,
        // ascender 1900 and descender 500 leave 100, and a negative result becomes 0.
        m.descender = -f->ft->descender;
        m.lineGap = std::max(0, int(f->ft->height) - m.ascender - m.descender);
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f->ft, FT_SFNT_OS2))) {
            // The cap height field exists from version 2 of the table, and 0xFFFF is how FreeType
            // marks a table the font lacks.
            if (os2->version >= 2 && os2->version != 0xFFFF) {
                m.capHeight = os2->sCapHeight;
            }
        }
        face_ = std::move(f);
    });
    return face_.get();
}

FaceMetrics Typeface::metrics() const {
    if (loaded_) {
        FaceMetrics m;
        m.unitsPerEm = loaded_->unitsPerEm;
        return m;
    }
    const Face* f = face();
    return f ? f->metrics : FaceMetrics{};
}

uint16_t Typeface::glyphForChar(uint32_t codepoint) const {
    const Face* f = face();
    hb_codepoint_t g = 0;
    // Glyph ids are 16 bits in this interface, so a larger one is reported as missing rather than
    // cut down to some other glyph.
    if (!f || !hb_font_get_nominal_glyph(f->hbFont, codepoint, &g) || g > 0xFFFF) {
        return 0;
    }
    return uint16_t(g);
}

int Typeface::advance(uint16_t glyph) const {
    const Face* f = face();
    // The result is cut to whole font units, unlike the advances from shape(), which keep their
    // fraction.
    return f ? int(float(hb_font_get_glyph_h_advance(f->hbFont, glyph)) / kHbScale) : 0;
}

bool Typeface::glyphBounds(uint16_t glyph, float out[4]) const {
    const Face* f = face();
    hb_glyph_extents_t e;
    if (!f || !hb_font_get_glyph_extents(f->hbFont, glyph, &e) || e.width == 0 ||
        e.height == 0) {
        return false;
    }
    // Left, top, right, bottom. HarfBuzz has y pointing up and a negative height, so with a
    // bearing of 700 and a height of -900 font units the top is -700 and the bottom 200.
    out[0] = float(e.x_bearing) / kHbScale;
    out[1] = float(-e.y_bearing) / kHbScale;
    out[2] = float(e.x_bearing + e.width) / kHbScale;
    out[3] = float(-(e.y_bearing + e.height)) / kHbScale;
    return true;
}

namespace {

// Collects FreeType's outline callbacks into verbs and points, turning y downwards. FreeType
// reports no end of contour, so open records that one still needs its close verb.
struct Decomposer {
    GlyphOutline* out;
    bool open = false;
    void point(const FT_Vector* v) {
        out->points.push_back(float(v->x));
        out->points.push_back(float(-v->y));
    }
};

int MoveTo(const FT_Vector* to, void* user) {
    auto* d = static_cast<Decomposer*>(user);
    // A new contour means the previous one is complete. The last contour has no move after it, so
    // outline() closes that one.
    if (d->open) {
        d->out->verbs.push_back(GlyphOutline::kClose);
    }
    d->out->verbs.push_back(GlyphOutline::kMove);
    d->point(to);
    d->open = true;
    return 0;
}
int LineTo(const FT_Vector* to, void* user) {
    auto* d = static_cast<Decomposer*>(user);
    d->out->verbs.push_back(GlyphOutline::kLine);
    d->point(to);
    return 0;
}
int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
    auto* d = static_cast<Decomposer*>(user);
    d->out->verbs.push_back(GlyphOutline::kQuad);
    d->point(c);
    d->point(to);
    return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* d = static_cast<Decomposer*>(user);
    d->out->verbs.push_back(GlyphOutline::kCubic);
    d->point(c1);
    d->point(c2);
    d->point(to);
    return 0;
}

}  // namespace

std::shared_ptr<const GlyphOutline> Typeface::outline(uint16_t glyph) const {
    if (loaded_) {
        {
            std::lock_guard<std::mutex> lock(loaded_->mutex);
            auto it = loaded_->outlines.find(glyph);
            if (it != loaded_->outlines.end()) {
                return it->second;
            }
        }
        // Loaded outside the lock: the loader takes locks of its own engine.
        auto o = loaded_->loader(glyph);
        // A null result is not cached, so the loader is asked again next time.
        if (!o) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(loaded_->mutex);
        // If two threads loaded the same glyph, the first entry stays and both get that one.
        return loaded_->outlines.emplace(glyph, std::move(o)).first->second;
    }
    const Face* f = face();
    if (!f || glyph >= f->ft->num_glyphs) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(f->outlineMutex);
    auto it = f->outlines.find(glyph);
    if (it != f->outlines.end()) {
        return it->second;
    }
    // The FreeType face is shared with the text engine: loaded under the face's own lock
    // (taken inside the outline lock, never the other way round).
    std::lock_guard<std::recursive_mutex> faceLock(f->shared->Mutex());
    // Stays empty when the glyph cannot be loaded or is not an outline. It is cached like any
    // other, so the attempt is not repeated.
    auto o = std::make_shared<GlyphOutline>();
    // Unscaled and unhinted, so points are in font units and one cached outline serves every font
    // size.
    if (FT_Load_Glyph(f->ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) ==
            0 &&
        f->ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        static const FT_Outline_Funcs funcs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
        Decomposer d{o.get()};
        // A decomposition that fails half way may leave stray verbs, so the partial outline is
        // cleared.
        if (FT_Outline_Decompose(&f->ft->glyph->outline, &funcs, &d) != 0) {
            o->verbs.clear();
            o->points.clear();
        } else if (d.open) {
            o->verbs.push_back(GlyphOutline::kClose);
        }
    }
    f->outlines.emplace(glyph, o);
    return o;
}

// Shapes one stretch of text in a single face, left to right with the default features. Clusters
// are byte offsets into utf8, and advances and offsets are fractional font units. HarfBuzz takes
// the length as an int, so longer text gives an empty result.
std::vector<Typeface::Shaped> Typeface::shape(const char* utf8, size_t bytes) const {
    std::vector<Shaped> out;
    const Face* f = face();
    if (!f || bytes == 0 || bytes > INT32_MAX) {
        return out;
    }
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, utf8, int(bytes), 0, int(bytes));
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    // Fills in the script and language from the text. The direction is set around it, so text in a
    // right-to-left script is still laid out left to right.
    hb_buffer_guess_segment_properties(buf);
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_shape(f->hbFont, buf, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    out.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        // After shaping, the codepoint field holds a glyph id, not a character. These arrays
        // belong to the buffer, so they are copied out before it is destroyed.
        out.push_back({uint16_t(info[i].codepoint), info[i].cluster,
                       float(pos[i].x_advance) / kHbScale, float(pos[i].x_offset) / kHbScale,
                       float(-pos[i].y_offset) / kHbScale});
    }
    hb_buffer_destroy(buf);
    return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

// An unset weight of 0 becomes regular, 400, and values above 1000 are cut to 1000.
int ClampWeight(int w) { return w < 1 ? 400 : std::min(1000, std::max(1, w)); }

}  // namespace

FontScanner::~FontScanner() {
    Close();
}

void FontScanner::Close() const {
    if (face_) {
        std::lock_guard<std::mutex> lock(ft::Lock());
        FT_Done_Face(face_);
    }
    face_ = nullptr;
    facePath_.clear();
}

// Keeps one face open, so counting and then scanning the same face does not read the file twice.
// The returned face belongs to the scanner and is valid only until another path or index is
// opened, or the scanner is closed.
FT_Face FontScanner::Open(const std::string& path, long index) const {
    if (face_ && facePath_ == path && faceIndex_ == index) {
        return face_;
    }
    // Has to come before the lock below, since Close takes the same non-recursive mutex.
    Close();
    std::lock_guard<std::mutex> lock(ft::Lock());
    FT_Face face = nullptr;
    if (!ft::Library() || FT_New_Face(ft::Library(), path.c_str(), FT_Long(index), &face) != 0) {
        return nullptr;
    }
    face_ = face;
    facePath_ = path;
    faceIndex_ = index;
    return face_;
}

bool FontScanner::countFaces(const std::string& path, int* faces) const {
    // With index -1 FreeType only checks the file and reports how many faces it holds.
    FT_Face face = Open(path, -1);
    if (!face) {
        return false;
    }
    *faces = int(face->num_faces);
    return true;
}

bool FontScanner::countInstances(const std::string& path, int face, int* instances) const {
    if (face < 0 || face > 0xFFFF) {
        return false;
    }
    // For a variable font, FreeType puts the number of named instances in the upper 16 bits of
    // style_flags, so 0x00090000 means nine.
    FT_Face f = Open(path, face);
    if (!f) {
        return false;
    }
    *instances = int(f->style_flags >> 16);
    return true;
}

bool FontScanner::scanInstance(const std::string& path, int face, int instance,
                               std::string* family, FontStyle* style, bool* fixedPitch) const {
    if (face < 0 || face > 0xFFFF || instance < 0 || instance > 0x7FFF) {
        return false;
    }
    // FreeType's index has the face in the low 16 bits and the named instance above them: face 1,
    // instance 2 is 0x20001. Instance 0 is the face as it stands.
    FT_Face f = Open(path, long(face) | (long(instance) << 16));
    if (!f) {
        return false;
    }
    *family = f->family_name ? f->family_name : "";
    FontStyle st;
    // A first answer from FreeType's flags, which stays for fonts without an OS/2 table. Where the
    // table exists, its weight replaces this one, and its width is taken only within 1 to 9.
    st.weight = (f->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    st.slant = (f->style_flags & FT_STYLE_FLAG_ITALIC) ? FontStyle::kItalic : FontStyle::kUpright;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2))) {
        if (os2->version != 0xFFFF) {
            st.weight = ClampWeight(os2->usWeightClass);
            if (os2->usWidthClass >= 1 && os2->usWidthClass <= 9) {
                st.width = os2->usWidthClass;
            }
            // Bit 0 is italic, bit 9 oblique; fonts often set both, and italic wins.
            if (os2->fsSelection & 1) {
                st.slant = FontStyle::kItalic;
            } else if (os2->fsSelection & (1 << 9)) {
                st.slant = FontStyle::kOblique;
            }
        }
    }
    *style = st;
    *fixedPitch = FT_IS_FIXED_WIDTH(f);
    return true;
}

}  // namespace kxgfx
