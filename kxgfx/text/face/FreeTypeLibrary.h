#pragma once
// The process's one FreeType library. FT_Library is not safe for concurrent face creation and
// destruction, so both go through Lock(); work on one face is serialised by that face's own lock
// (FontFace::Mutex) instead.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>

namespace kxgfx::ft {

FT_Library Library();
std::mutex& Lock();

}  // namespace kxgfx::ft
