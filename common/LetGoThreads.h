#pragma once

#include <cstddef>
#include <thread>

namespace common {

// Where an owner that is destroyed on its own thread leaves that thread. Such an owner cannot
// join itself; detaching would let the thread run on past the teardown that follows (and past
// the library's unloading). The owner has already told the thread to stop, and the thread holds
// what it still uses, so it ends soon after the call it is in returns; a teardown joins it here.
// The list is process-wide and never destroyed, so a thread still listed at exit is not ended
// by its std::thread's destructor.
void LetGo(std::thread thread);

// Joins every let-go thread and answers how many remain listed: none, unless the caller is a
// let-go thread itself, which joins nothing (two of them would wait for each other). Call it with
// no lock held: it waits for those threads' last callbacks.
std::size_t JoinLetGoThreads();

}  // namespace common
