#pragma once
// Reads what a font manager needs from font files without loading glyphs: the number of faces,
// the named instances of a variable face, family name, style and fixed pitch.

#include <string>

#include "kxgfx/text/Typeface.h"

struct FT_FaceRec_;

namespace kxgfx {

// Used by one thread at a time: it keeps the face it opened last, so that counting a face's
// named instances and reading its default instance open the file once.
class FontScanner {
public:
    FontScanner() = default;
    FontScanner(const FontScanner&) = delete;
    FontScanner& operator=(const FontScanner&) = delete;
    ~FontScanner();

    // Faces in the file; false when FreeType does not recognise it.
    bool countFaces(const std::string& path, int* faces) const;
    // Named instances of a face (0 for a static face); false when the face is not recognised.
    bool countInstances(const std::string& path, int face, int* instances) const;
    // Family, style and fixed pitch of one instance (0 = the default instance).
    bool scanInstance(const std::string& path, int face, int instance, std::string* family,
                      FontStyle* style, bool* fixedPitch) const;

private:
    // The face `index` (named instance in bits 16 and up) of `path`, kept until another is asked
    // for; null when FreeType cannot open it.
    FT_FaceRec_* Open(const std::string& path, long index) const;
    void Close() const;

    mutable FT_FaceRec_* face_ = nullptr;
    mutable std::string facePath_;
    mutable long faceIndex_ = 0;
};

}  // namespace kxgfx
