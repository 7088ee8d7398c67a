/*
 * Opens font faces so that FreeType and HarfBuzz both read the same blob of font data. A lookup by
 * path and index returns a live face if there is one, and otherwise builds one the same way as for
 * bytes in memory. The HarfBuzz font waits until shaping is first asked for. Opening by path locks
 * the registry first, then the FreeType library.
 */
#include "kxgfx/text/face/FontFace.h"

#include <hb-ot.h>
#include <hb.h>

#include <atomic>
#include <map>
#include <utility>

#include "kxgfx/text/face/FreeTypeLibrary.h"

namespace kxgfx {

namespace {

std::atomic<size_t> gOpenFaces{0};

struct FaceRegistry {
    std::mutex mutex;
    // Weak: a face closes when its last user lets it go; the next Open maps it again.
    std::map<std::pair<std::string, long>, std::weak_ptr<FontFace>> faces;
};

FaceRegistry& Registry() {
    static auto* registry = new FaceRegistry();  // never destroyed: faces may close at exit
    return *registry;
}

}  // namespace

// Takes over the caller's reference to blob: each failure path destroys it, and on success the
// face holds it. FT_New_Memory_Face does not copy the data, so blob must outlive the FreeType
// face.
std::shared_ptr<FontFace> FontFace::Make(hb_blob_t* blob, std::string path, long index,
                                         std::shared_ptr<const std::vector<uint8_t>> bytes) {
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    if (!data || length == 0 || index < 0) {
        hb_blob_destroy(blob);
        return nullptr;
    }
    FT_Face face = nullptr;
    {
        std::lock_guard lock(ft::Lock());
        if (!ft::Library() ||
            FT_New_Memory_Face(ft::Library(), reinterpret_cast<const FT_Byte*>(data),
                               FT_Long(length), FT_Long(index), &face) != 0) {
            face = nullptr;
        }
    }
    if (!face) {
        hb_blob_destroy(blob);
        return nullptr;
    }
    std::shared_ptr<FontFace> made(new FontFace());
    made->path_ = std::move(path);
    made->index_ = index;
    made->bytes_ = std::move(bytes);
    made->blob_ = blob;
    made->ft_ = face;
    gOpenFaces.fetch_add(1, std::memory_order_relaxed);
    return made;
}

std::shared_ptr<FontFace> FontFace::Open(const std::string& path, long index) {
    if (path.empty() || index < 0)
        return nullptr;
    FaceRegistry& registry = Registry();
    const std::pair<std::string, long> key{path, index};
    // Opened under the registry's lock: two threads asking for one face get one face.
    std::lock_guard lock(registry.mutex);
    auto found = registry.faces.find(key);
    if (found != registry.faces.end()) {
        if (auto face = found->second.lock())
            return face;
    }
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
    if (!blob)
        return nullptr;
    auto face = Make(blob, path, index, nullptr);
    if (!face)
        return nullptr;
    // Also replaces the expired entry a closed face left under this key. A failed open never gets
    // here, so the next call tries the file again.
    registry.faces[key] = face;
    // Entries of closed faces are swept now and then so the map stays as large as what is open.
    if (registry.faces.size() % 256 == 0) {
        for (auto it = registry.faces.begin(); it != registry.faces.end();)
            it = it->second.expired() ? registry.faces.erase(it) : std::next(it);
    }
    return face;
}

std::shared_ptr<FontFace> FontFace::FromBytes(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                              long index) {
    if (!bytes || bytes->empty() || bytes->size() > 0x7FFFFFFFu)
        return nullptr;
    // The blob borrows the vector's memory and has no destroy callback, so the face must keep
    // bytes as well.
    hb_blob_t* blob =
        hb_blob_create(reinterpret_cast<const char*>(bytes->data()), unsigned(bytes->size()),
                       HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    return Make(blob, std::string(), index, std::move(bytes));
}

// FreeType reads from the blob's memory, so its face is closed before the blob is let go; bytes_
// goes last, after this body.
FontFace::~FontFace() {
    if (hbFont_)
        hb_font_destroy(hbFont_);
    if (hbFace_)
        hb_face_destroy(hbFace_);
    if (ft_) {
        std::lock_guard lock(ft::Lock());
        FT_Done_Face(ft_);
    }
    if (blob_)
        hb_blob_destroy(blob_);
    gOpenFaces.fetch_sub(1, std::memory_order_relaxed);
}

hb_font_t* FontFace::Shaping() const {
    std::call_once(shapingOnce_, [this] {
        int unitsPerEm = 0;
        {
            std::lock_guard lock(mutex_);
            unitsPerEm = ft_->units_per_EM;
        }
        // The once flag is spent even here, so later calls return null too.
        if (unitsPerEm <= 0)
            return;
        // The low 16 bits pick the face, the rest a named instance that FreeType counts from 1 and
        // HarfBuzz from 0: index 0x20001 is face 1, HarfBuzz instance 1.
        hbFace_ = hb_face_create(blob_, unsigned(index_ & 0xFFFF));
        hb_font_t* font = hb_font_create(hbFace_);
        // With 1000 units per em the scale is 64000, so an advance of 500 font units comes out as
        // 32000.
        const int scale = unitsPerEm * kShapingUnitsPerFontUnit;
        hb_font_set_scale(font, scale, scale);
        if (const long instance = index_ >> 16; instance > 0)
            hb_font_set_var_named_instance(font, unsigned(instance - 1));
        hb_font_make_immutable(font);
        hbFont_ = font;
    });
    return hbFont_;
}

size_t FontFace::CountOpen() {
    return gOpenFaces.load(std::memory_order_relaxed);
}

}  // namespace kxgfx
