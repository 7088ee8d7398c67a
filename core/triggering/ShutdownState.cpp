/*
 * Latches the stages of engine shutdown: each Take call sets its own flag as it answers true, so
 * that answer is given only once.
 */
#include "core/triggering/ShutdownState.h"

namespace zel::triggering {

std::future<void> ShutdownState::Begin() {
    began_ = true;
    return promise_.get_future();
}

bool ShutdownState::TakeCancelPass() {
    if (!began_ || cancelDone_) {
        return false;
    }
    cancelDone_ = true;
    return true;
}

bool ShutdownState::TakeFinish(bool nothingLeft) {
    if (!nothingLeft || finished_) {
        return false;
    }
    finished_ = true;
    return true;
}

}  // namespace zel::triggering
