#pragma once

// Text ready before the first slide asks for it. The first text an instance draws pays for
// listing the installed fonts, the fallback table, opening its face, the shaper's and the break
// iterators' first use and the glyph masks' first draw: hundreds of milliseconds on a cold
// process, all of it in front of the first cue, and a render thread's first layers take fresh
// memory for every texture. A host that has loaded its show lets this run on a thread of its own
// before any cue comes.

namespace kx2d {

// Builds the process's font library (when it was started and not built yet) and arranges and
// draws one short line in the engine's default text font into a small surface of its own.
// Touches nothing a caller shares; safe to run while slides draw. Does nothing when no font
// library was started (an instance that draws no text of ours).
void PrepareTextDrawing();

class IKX2D;
// Starts the library's render threads and has each draw that line into a slide-sized surface
// of its own: a thread's first layers otherwise take fresh pages for every texture (the first
// cue on each of the four threads paid about 100-300 ms for it on a loaded machine). Waits for
// them (bounded). Call after PrepareTextDrawing, so that the threads find the fonts built.
void PrepareRenderThreads(IKX2D& library);

}  // namespace kx2d
