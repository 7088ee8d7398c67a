#pragma once

#include <future>

namespace zel::triggering {

// The engine's way out: shutdown begins once, the ticks after it cancel every operation once,
// and the caller's future becomes ready the first time no operation is left. Loop only.
class ShutdownState {
public:
    // The future of the one shutdown; asked for twice, the second call throws as a promise does.
    std::future<void> Begin();
    bool Began() const { return began_; }
    // True the first time it is asked after Begin: the pass that cancels what is left.
    bool TakeCancelPass();
    // True once, when the engine reports nothing is left: the caller ends the tick then.
    bool TakeFinish(bool nothingLeft);
    // Makes the future ready.
    void Finish() { promise_.set_value(); }

private:
    bool began_ = false;
    bool cancelDone_ = false;
    bool finished_ = false;
    std::promise<void> promise_;
};

}  // namespace zel::triggering
