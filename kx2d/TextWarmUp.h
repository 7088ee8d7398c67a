#pragma once

// Text ready before the first slide asks for it. The first text an instance draws pays for
// listing the installed fonts, the fallback table, opening its face, the shaper's and the break
// iterators' first use and the glyph masks' first draw: hundreds of milliseconds on a cold
// process, all of it in front of the first cue, and a render thread's first layers take fresh
// memory for every texture. A host that has loaded its show lets this run on a thread of its own
// before any cue comes.

namespace kx2d {

// Has the picture memory of a first cue made ahead: blocks of a slide and of half a slide in the
// shared block pool (common::BlockPool), every page touched, about 58 MB. A picture in fresh pages
// costs a first cue tens of milliseconds of page faults; these serve pictures from an eighth of a
// slide up.
void PreparePictureMemory();

// Builds the process's font library (when it was started and not built yet) and arranges and
// draws one short line in the engine's default text font into a small surface of its own.
// Touches nothing a caller shares; safe to run while slides draw. Does nothing when no font
// library was started (an instance that draws no text of ours).
void PrepareTextDrawing();

class IKX2D;
// Has each of the library's render threads draw that line into a surface of its own (a thread's
// first text otherwise pays for its own caches). Waits for them (bounded).
// Call after PreparePictureMemory and PrepareTextDrawing, so that the threads find the memory
// and the fonts ready.
void PrepareRenderThreads(IKX2D& library);

}  // namespace kx2d
