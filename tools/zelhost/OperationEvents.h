// What the engine reports of the operations a host fires (OperationStateChanged), kept for the
// host to wait on, and the host's side of every operation the engine starts without a step of
// the script: activating it once it is prerolled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <vector>

namespace zelhost {

// What the engine reports of its operations (OperationStateChanged), kept for the runner to wait
// on. Fed from engine threads.
class OperationEvents {
public:
    // Operation events (zelcore.h): 0 created, 1 ready, 2 executing, 4 released or canceled.
    static constexpr int32_t kCreated = 0;
    static constexpr int32_t kReady = 1;
    static constexpr int32_t kExecuting = 2;
    static constexpr int32_t kReleased = 4;

    static OperationEvents& Instance();
    void Report(uint64_t handle, int32_t event);
    // Waits (bounded) until the handle reported one of the events; the last one seen, or -1.
    // A wait given `stop` also ends (with -1) once it is set and Wake was called after.
    int32_t WaitFor(uint64_t handle, std::initializer_list<int32_t> events, int milliseconds,
                    const std::atomic<bool>* stop = nullptr);
    // Wakes every wait, so that those whose `stop` is set end.
    void Wake();
    // How many events were reported so far; with WaitForReport, a wait for any report that
    // misses none made after the count was read.
    uint64_t Reports();
    // Waits (bounded) until more than `reports` events were reported.
    void WaitForReport(uint64_t reports, int milliseconds);
    // Waits (bounded) for an operation with a handle above `after` to report `event`; its
    // handle, or 0.
    uint64_t WaitForNew(uint64_t after, int32_t event, int milliseconds);
    // Waits (bounded) for an operation nobody claimed yet to report `event` and claims it: the
    // lowest such handle, or 0. Handles need not report in their order (two clients fire at
    // once), so one reported late is still found below handles claimed before it.
    uint64_t ClaimNext(int32_t event, int milliseconds);
    // The caller takes care of the operation of `handle` itself: ClaimNext never hands it out.
    void Claim(uint64_t handle);
    // Hands a claimed operation back (one the engine created): a later ClaimNext finds it again.
    void Unclaim(uint64_t handle);
    // Drops what is kept of handles up to `handle` that were claimed (or whose creation was
    // forgotten before), which nobody waits for any more: a host that stays up for hours keeps
    // no record per cue. An operation not claimed yet is kept until it is.
    void Forget(uint64_t handle);
    // Handles kept, for tests.
    size_t Size();

private:
    struct Record {
        std::vector<int32_t> events;
        bool claimed = false;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint64_t, Record> seen_;
    uint64_t reports_ = 0;
};

// Activates every operation the engine started that nobody claimed (the display settings of a
// new workspace, a cue fired through the network API) as soon as the engine reports it ready
// (those ready together in the order the engine started them), and waits for each to go on air:
// up to `firstMs` for the first to be created and `moreMs` for a further one once none is left,
// and `stepMs` for each to be prerolled and, from its activation, to execute. No operation holds
// back another: one still prerolling is passed by, and one the engine never reports executing
// holds back no other's activation. One still prerolling after `stepMs` is handed back (not
// dropped) once nothing else is left, for a later call to activate when it is ready.
// `highest` keeps the highest handle taken care of, up to which the events are forgotten when
// nothing is left. The number activated.
int ActivatePrepared(OperationEvents& events, const std::function<void(uint64_t handle)>& activate,
                     int firstMs, int moreMs, int stepMs, uint64_t* highest);

}  // namespace zelhost
