#pragma once

// Linked machines in one process for tests and benchmarks: trigger engines on manual time, each
// with its own link controller, joined by a wire that carries link messages in order on a
// delivery thread of its own, as the hub does.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/Uuid.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/links/NetworkTriggerController.h"
#include "support/triggering/StubClientChannel.h"
#include "support/triggering/TriggerHarness.h"
#include "zelApi.pb.h"
#include "zelCore.pb.h"

namespace zel::testing {

constexpr int32_t kLinkMedia = 2;
constexpr int32_t kLinkClear = 5;

// Host answers held back while `holding` (a host that is slow to resolve an item), given out by
// Release on the caller's thread.
struct HeldAnswers {
    std::mutex mutex;
    bool holding = false;
    std::vector<std::function<void()>> answers;
    void Hold() {
        std::lock_guard lock(mutex);
        holding = true;
    }
    void Release() {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex);
            holding = false;
            due.swap(answers);
        }
        for (auto& answer : due) {
            answer();
        }
    }
};

// The host's side of a member: trigger data requests are answered with `answer`, at once unless
// the member's host holds its answers.
class LinkChannel final : public StubClientChannel<LinkChannel> {
public:
    explicit LinkChannel(std::shared_ptr<std::vector<int32_t>> asked,
                         std::shared_ptr<kx::data::NetworkTriggerDataItem> answer,
                         std::shared_ptr<HeldAnswers> held = nullptr)
        : asked_(std::move(asked)), answer_(std::move(answer)), held_(std::move(held)) {}
    bool RequestClientContext(uint64_t, const kx::data::Action&, const kx::data::TriggerSource&,
                              double, uint64_t*) override {
        return true;
    }
    bool RequestTriggerData(uint64_t, const kx::data::NetworkIdentifier& identifier, int32_t type,
                            TriggerDataCompletion completion) override {
        if (identifier.identifiers_size() == 0) {
            return false;
        }
        asked_->push_back(type);
        if (held_) {
            std::lock_guard lock(held_->mutex);
            if (held_->holding) {
                held_->answers.push_back([completion, answer = answer_] {
                    completion(answer != nullptr, answer.get(), 0);
                });
                return true;
            }
        }
        completion(answer_ != nullptr, answer_.get(), 0);
        return true;
    }

private:
    std::shared_ptr<std::vector<int32_t>> asked_;
    std::shared_ptr<kx::data::NetworkTriggerDataItem> answer_;
    std::shared_ptr<HeldAnswers> held_;
};

// One machine: an engine on manual time and its link controller.
struct Machine {
    Machine() : rig(link) {
        // Media stays on air (each trigger in a slot of its own), so tests can watch it.
        TestHandlerScript media;
        TestHandlerScript::Made onAir;
        onAir.layer = 1;
        onAir.uniqueSlot = true;
        media.resources.push_back(onAir);
        rig.Script(kLinkMedia, media);
        rig.Script(kLinkClear, TestHandlerScript{});
        auto asked = hostRequests;
        auto answer = hostAnswer;
        auto heldBack = held;
        link->Initialize(rig.engine.get(), rig.loop,
                         [asked, answer, heldBack](const ZelClientContext&) {
                             return std::make_unique<LinkChannel>(asked, answer, heldBack);
                         });
        link->SetLinkEnabled(true);
    }
    ~Machine() {
        rig.loop->WaitEvent([this] { link->Shutdown(); });
    }
    double Now() {
        double now = 0;
        rig.Run([&](TriggerEngine& e) { now = e.GetCurrentTime(); });
        return now;
    }
    // The render locks taken for a given moment; the ticks' own locks are for "now" (0).
    std::vector<double> TimedLocks() {
        std::vector<double> timed;
        for (const double t : rig.render->LockTimes()) {
            if (t != 0.0) {
                timed.push_back(t);
            }
        }
        return timed;
    }
    std::shared_ptr<TriggerOperation> Find(uint64_t handle) {
        std::shared_ptr<TriggerOperation> found;
        rig.Run([&](TriggerEngine& e) { found = e.FindOperation(handle); });
        return found;
    }

    std::shared_ptr<triggering::NetworkTriggerController> link =
        std::make_shared<triggering::NetworkTriggerController>();
    EngineHarness rig;
    std::shared_ptr<std::vector<int32_t>> hostRequests = std::make_shared<std::vector<int32_t>>();
    std::shared_ptr<kx::data::NetworkTriggerDataItem> hostAnswer =
        std::make_shared<kx::data::NetworkTriggerDataItem>();
    std::shared_ptr<HeldAnswers> held = std::make_shared<HeldAnswers>();
};

// Carries every machine's messages to every other machine, in order, on its own thread.
class Wire {
public:
    explicit Wire(std::vector<Machine*> machines) : machines_(std::move(machines)) {
        for (size_t i = 0; i < machines_.size(); ++i) {
            machines_[i]->link->SetLinkSink([this, i](const kx::data::NetworkAPI& message) {
                std::lock_guard lock(mutex_);
                sent_.push_back(message);
                if (!cut_) {
                    queue_.push_back({i, message});
                    wake_.notify_one();
                }
            });
        }
        thread_ = std::thread([this] { Deliver(); });
    }
    ~Wire() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        for (auto* machine : machines_) {
            machine->link->SetLinkSink(nullptr);
        }
    }
    void Cut(bool cut) {
        std::lock_guard lock(mutex_);
        cut_ = cut;
    }
    // Waits (bounded) until everything sent was delivered.
    void Flush() {
        std::unique_lock lock(mutex_);
        idle_.wait_for(lock, std::chrono::seconds(5), [&] { return queue_.empty() && !busy_; });
    }
    std::vector<kx::data::NetworkAPI> Sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    void Deliver() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) {
                return;
            }
            auto [from, message] = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            for (size_t to = 0; to < machines_.size(); ++to) {
                if (to != from) {
                    machines_[to]->link->LinkMessageReceived(message.action());
                }
            }
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }

    std::vector<Machine*> machines_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::pair<size_t, kx::data::NetworkAPI>> queue_;
    std::vector<kx::data::NetworkAPI> sent_;
    bool cut_ = false;
    bool stop_ = false;
    bool busy_ = false;
    std::thread thread_;
};

inline kx::data::Cue ImageCue() {
    kx::data::Cue cue;
    cue.set_name("walk-in loop");
    cue.mutable_uuid()->set_string(NewUUIDString());
    auto* action = cue.add_actions();
    *action = MakeAction(kLinkMedia, "walk-in image");
    action->mutable_media()->mutable_element()->mutable_image();
    return cue;
}

inline std::unique_ptr<kx::data::TriggerOptions> PathOptions(std::initializer_list<int> path) {
    auto options = std::make_unique<kx::data::TriggerOptions>();
    for (const int index : path) {
        options->mutable_network_identifier()->add_identifiers()->set_index(index);
    }
    return options;
}

// The operator fires a cue on `machine`: built (and forwarded), prerolled; its handle.
inline uint64_t FireCue(Machine& machine, const kx::data::Cue& cue,
                        std::unique_ptr<kx::data::TriggerOptions> options) {
    const uint64_t handle = machine.rig.engine->AcquireTriggerHandle();
    machine.rig.Run([&](TriggerEngine& e) {
        for (const auto& op :
             e.Builders().BuildCueOperations(handle, cue, std::move(options), 0, nullptr, true)) {
            e.Lifecycle().Preroll(op);
        }
    });
    return handle;
}

}  // namespace zel::testing
