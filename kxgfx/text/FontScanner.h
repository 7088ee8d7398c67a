#pragma once
// Reads what a font manager needs from font files without loading glyphs: the number of faces,
// the named instances of a variable face, family name, style and fixed pitch.

#include <string>

#include "kxgfx/text/Typeface.h"

namespace kxgfx {

class FontScanner {
public:
    // Faces in the file; false when FreeType does not recognise it.
    bool countFaces(const std::string& path, int* faces) const;
    // Named instances of a face (0 for a static face); false when the face is not recognised.
    bool countInstances(const std::string& path, int face, int* instances) const;
    // Family, style and fixed pitch of one instance (0 = the default instance).
    bool scanInstance(const std::string& path, int face, int instance, std::string* family,
                      FontStyle* style, bool* fixedPitch) const;
};

}  // namespace kxgfx
