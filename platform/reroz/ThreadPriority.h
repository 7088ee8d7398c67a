#pragma once

// The frame threads (the steady clock's render thread and the band workers) ask for a larger share
// of the processor than ordinary work such as a build or an encoder: a frame that waits behind
// them is a frame the screens miss. Where the system refuses (no right to raise a priority), the
// thread keeps the one it has.

namespace reroz {

// The niceness the frame threads ask for.
constexpr int kFrameThreadNice = -10;

// Sets the calling thread's niceness (-20..19); false when the system refused it.
bool SetThreadNice(int nice);
// The calling thread's niceness.
int ThreadNice();

}  // namespace reroz
