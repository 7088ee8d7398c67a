#pragma once
// The graphics layer's typeface for a font of the text engine, so slide text draws its glyphs
// through the canvas's glyph drawing and the shared glyph mask cache instead of filling merged
// outlines every frame.

#include <memory>

#include "kxgfx/text/Typeface.h"

namespace kxtext {
class Font;
}

namespace kx2d::renderer {

// One typeface per living text-engine font, made on first use and shared by every renderer and
// thread: its outlines are the font's own glyph outlines, moved to the baseline. Null for a null
// font or one without outlines (a bitmap strike).
kxgfx::TypefacePtr GlyphTypefaceFor(const std::shared_ptr<kxtext::Font>& font);

}  // namespace kx2d::renderer
