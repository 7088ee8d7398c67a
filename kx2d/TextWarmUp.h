#pragma once

// Text ready before the first slide asks for it. The first text an instance draws pays for
// listing the installed fonts, the fallback table, opening its face, the shaper's and the break
// iterators' first use and the glyph masks' first draw: hundreds of milliseconds on a cold
// process, all of it in front of the first cue. A host that has loaded its show lets this run
// on a thread of its own before any cue comes.

namespace kx2d {

// Builds the process's font library (when it was started and not built yet) and arranges and
// draws one short line in the engine's default text font into a small surface of its own.
// Touches nothing a caller shares; safe to run while slides draw. Does nothing when no font
// library was started (an instance that draws no text of ours).
void PrepareTextDrawing();

}  // namespace kx2d
