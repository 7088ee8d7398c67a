// The 16 ms tick, cancellation, destruction, completion targets and the state dump.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <shared_mutex>
#include <sstream>

#include "action.pb.h"
#include "common/Uuid.h"
#include "core/engine/IRemoteStage.h"
#include "base/logging/Log.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderAccess.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "base/runtime/DataWrapper.h"
#include "base/runtime/IEventLoop.h"
#include "base/runtime/Job.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/Timer.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/RenderLock.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/links/INetworkTriggerController.h"
#include "core/triggering/resources/TimerResource.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "cue.pb.h"
#include "zelCore.pb.h"

namespace zel {
using triggering::resources::AsTriggerable;

using triggering::resources::TriggerableResource;
using ResourcePtr = std::shared_ptr<TriggerableResource>;
using OperationPtr = std::shared_ptr<TriggerOperation>;
using StepPtr = std::shared_ptr<TriggerStep>;
namespace res = triggering::resources;

using EventKind = triggering::CompletionEvents::Kind;

namespace {

// A longer tick is logged, not cut short. The elapsed time is truncated to whole milliseconds, so
// 16.9 ms passes as 16 and the warning starts at 17.
constexpr int64_t kTickBudgetMs = 16;

using SlideStateProperty =
    zel_data::DataWrapper<std::optional<kx::data::TriggerTransferRenderState_SlideState>>;

// Layers other than 2 and 4 give null. CheckActiveOperations dereferences the result unchecked, so
// its list of layers has to stay within these two.
SlideStateProperty* SlideStateOfLayer(int32_t layer) {
    auto& store = zel_data::GetRenderStateStore();
    if (layer == 2) {
        return &store.PresentationSlideState();
    }
    if (layer == 4) {
        return &store.AnnouncementSlideState();
    }
    return nullptr;
}

// The host's slide state shows the countdown of the layer's auto-advance (or none). Read first
// under the shared lock: nearly every tick changes nothing, and then nothing is written.
void SetSlideAutoAdvance(SlideStateProperty& property, bool active, float remaining) {
    const bool unchanged = property.Read([&](const auto& state) {
        if (!state.has_value()) {
            // Without a slide state there is nothing to carry a countdown, and none is created for
            // it.
            return true;
        }
        const auto& current = state->auto_advance();
        return current.active() == active && current.remaining_time() == remaining;
    });
    if (unchanged) {
        return;
    }
    // The state may have changed between the read and this update, so both tests are repeated
    // before writing. The lambda returns false if it left the state alone.
    property.Update([active, remaining](auto& state) {
        if (!state.has_value()) {
            return false;
        }
        auto* advance = state->mutable_auto_advance();
        if (advance->active() == active && advance->remaining_time() == remaining) {
            return false;
        }
        advance->set_active(active);
        advance->set_remaining_time(remaining);
        return true;
    });
}

}  // namespace

// ---- the tick ----------------------------------------------------------------------------------

// One pass in the order of a frame of the render loop: read the clocks, run what is due, keep
// what is on air current, feed the stage displays, then tidy up and let go of what finished.
void TriggerEngine::Update() {
    // A steady clock measures the duration, so a change of the wall clock during the tick does not
    // distort it.
    const auto started = std::chrono::steady_clock::now();
    ThreadCheck();

    // The clocks: engine time, and the wall time the stage displays' clock shows.
    currentTime_ = ClockSeconds();
    // The stage feed gets the previous and the new wall time together, so the old one is saved
    // before it is overwritten.
    const uint64_t previousSystemTime = lastSystemTime_;
    lastSystemTime_ = WallNsToTicks(services_.clock->WallNs());

    // What is due.
    lifecycle_.ExpireEarlyActivations();
    lifecycle_.ExecuteDue();
    DelayedActivationTick();

    // What is on air.
    UpdateActiveResources();
    CheckActiveOperations();

    // The stage displays.
    stageFeed_.EndTick();
    FeedStageDisplays(previousSystemTime);

    // What finished.
    layerSlots_.Tidy();
    // This comes before FinishShutdown, which needs an empty operation table: when the last
    // operation goes here, the shutdown can end in the same tick.
    DestroyOperations();
    if (shutdown_.Began()) {
        FinishShutdown();
    }
    // Published after the other steps, so the copy already reflects the operations destroyed in
    // this tick.
    if (stateDump_.Stale()) {
        stateDump_.Publish(DescribeState(), currentTime_);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    if (ms > kTickBudgetMs) {
        LogWarning("TriggerEngine::Update() took %d ms. It exceeded the threshold of %d ms",
                   static_cast<int>(ms), static_cast<int>(kTickBudgetMs));
    }
}

void TriggerEngine::CheckActiveOperations() {
    // While auto-advance is off, the countdown of these layers is held at inactive and 0.
    // Repeating this each tick costs just a read once the values are in place.
    for (const int32_t layer : {2, 4}) {
        if (!layerSlots_.AutoAdvance(layer)) {
            SetSlideAutoAdvance(*SlideStateOfLayer(layer), false, 0.0f);
        }
    }
    for (size_t i = 0; i < operations_.size(); ++i) {
        // The index and the shared pointer of its own keep this pass valid even if the table grows
        // or the operation is dropped from it during the body.
        const OperationPtr operation = operations_[i];
        if (operation->state != kTriggerActive) {
            continue;
        }
        if (layerSlots_.AutoAdvance(operation->layer)) {
            ReportAutoAdvanceProgress(operation);
        }
        // Due events only post their actions: none runs inside the tick.
        completion_.Events().Check(operation, currentTime_);
    }
}

void TriggerEngine::FeedStageDisplays(uint64_t previousSystemTime) {
    // The system clock and the timers need a stage; the video countdown further down is published
    // without this test.
    if (stageFeed_.HasStage()) {
        stageFeed_.PublishSystemTime(previousSystemTime, lastSystemTime_);
        for (const auto& entry : layerSlots_[13]) {
            if (!entry.active || entry.active->Type() != res::kResourceTimer) {
                continue;
            }
            // The type test above is what permits this static_cast.
            const auto& timer = static_cast<const res::TimerResource&>(*entry.active);
            stageFeed_.PublishTimer(entry.slot_uuid, timer.GetValueAt(0.0), timer.GetTimerKind());
        }
    }
    auto media = FindResource(1, ZelUUID{}, nullptr);
    rendering::IMedia* renderMedia =
        media && media->Type() == res::kResourceMedia ? media->GetRenderMedia() : nullptr;
    // An empty value says that layer 1 has no media to count down, which differs from 0 seconds
    // remaining.
    stageFeed_.PublishVideoCountdown(
        renderMedia ? std::optional(renderMedia->GetPlaybackStatus().timeRemaining)
                    : std::nullopt);
}

void TriggerEngine::DelayedActivationTick() {
    // A delayed resource is expected to be still prerolling in its step. If no step owns it,
    // `pending` stays false and that is reported as well.
    const auto checkStillPending = [this](const ResourcePtr& resource) {
        auto owner = FindResourceOwner(resource);
        bool pending = false;
        if (owner.second) {
            const auto& resources = owner.second->resources;
            for (size_t r = 0; r < resources.size(); ++r) {
                if (resources[r].get() == resource.get()) {
                    pending = owner.second->resource_states[r] == res::kStatePrerolling;
                }
            }
        }
        if (!pending) {
            Error("Unexpected state for delayed resource pending activation.");
        }
    };
    delayedActivations_.Tick(checkStillPending,
                             [this](const ResourcePtr& resource) { ActivateResource(resource); });
}

void TriggerEngine::UpdateActiveResources() {
    // Declared outside the locked block because the resources gathered under the render lock are
    // finished after its release.
    std::vector<ResourcePtr> finish;
    {
        RenderLock lock(services_.renderAccess, 0.0);
        // Without the lock no resource is updated in this tick, and `finish` stays empty.
        if (!lock.Held()) {
            LogError("RenderEngineController is out of scope in TriggerEngine::UpdateActiveResources");
        } else {
            // The active resources are copied first. Update() receives the engine and could change
            // the slots, which would disturb a direct walk over them; the copies also keep the
            // resources alive.
            std::vector<ResourcePtr> active;
            for (const auto& layer : layerSlots_) {
                for (const auto& entry : layer) {
                    if (entry.active) {
                        active.push_back(entry.active);
                    }
                }
            }
            for (const auto& resource : active) {
                auto operation = FindOperation(resource->GetInfo().context.triggerHandle);
                // The channel is made from the operation, so a resource whose operation is no
                // longer in the table is passed over.
                if (!operation) {
                    continue;
                }
                auto channel = MakeChannel(*operation);
                // A true result puts the resource on the list for FinishPendingUpdates, which also
                // learns whether a shutdown has begun.
                if (resource->Update(this, channel.get(), services_.renderer)) {
                    finish.push_back(resource);
                }
            }
        }
    }
    for (const auto& resource : finish) {
        resource->FinishPendingUpdates(shutdown_.Began());
    }
}

void TriggerEngine::ReportAutoAdvanceProgress(const OperationPtr& operation) {
    double progress = 0.0;
    double remaining = 0.0;
    auto media = operation->completion_media.lock();
    rendering::IMedia* object = media ? media->GetRenderMedia() : nullptr;
    // Without completion media the countdown follows engine time. Started at 10 and due at 20, at
    // time 14 it gives a progress of 4 / 10 = 0.4 and 6 remaining.
    if (!object) {
        const double span = operation->completion_engine_time - operation->execute_start_time;
        // A span of zero would divide by zero; -1 makes the range test below drop the report.
        progress = span != 0.0 ? (currentTime_ - operation->execute_start_time) / span : -1.0;
        remaining = operation->completion_engine_time - currentTime_;
    } else {
        const auto status = object->GetPlaybackStatus();
        double position;
        // While either status is nonzero, the media's own position is used, and it is stored with
        // its time as the base for counting on afterwards.
        if (status.statusA != 0 || status.statusB != 0) {
            position = status.currentTime;
            operation->media_sample_position = position;
            operation->media_sample_time = currentTime_;
        } else {
            // Past the media's end the countdown goes on through the offset.
            const double since =
                operation->media_sample_time < 0.0 ? 0.0 : currentTime_ - operation->media_sample_time;
            // With a duration of 30, an offset of 5 and the last sample at 100, time 102 gives
            // position 32 of a total of 35: progress is about 0.91 and 3 remain.
            position = object->GetDuration() + since;
        }
        const double total = object->GetDuration() + operation->completion_media_offset;
        progress = total != 0.0 ? position / total : -1.0;
        remaining = total - position;
    }
    // Progress from 0 up to but not including 1 is reported. At 1 or beyond nothing is sent, so
    // the last reported values stand.
    if (progress < 0.0 || progress >= 1.0) {
        return;
    }
    layerSlots_.ReportAutoAdvance(operation->layer, 1, static_cast<float>(progress),
                                  static_cast<float>(remaining));
    // Layers without a slide state still get the report through their slots above.
    if (auto* state = SlideStateOfLayer(operation->layer)) {
        SetSlideAutoAdvance(*state, true, static_cast<float>(remaining));
    }
}

void TriggerEngine::DestroyOperations() {
    for (size_t i = 0; i < operations_.size();) {
        // This copy keeps the operation alive for the Forget() call, after its place in the table
        // has gone.
        const OperationPtr operation = operations_[i];
        const bool finished = operation->state == kTriggerCanceled ||
                              operation->state == kTriggerFailed ||
                              operation->state == kTriggerCompleted;
        // A finished operation stays while jobs or completion events are still outstanding for it;
        // a later tick tries again.
        if (finished && operation->outstanding_job_count == 0 &&
            completion_.Events().InFlight(operation) == 0) {
            // Released while it is still in the table, so lookups by its handle still work during
            // the release.
            lifecycle_.ReleaseOperation(operation);
            LogInfo("[Handle %d] Operation destroyed: %s", static_cast<int>(operation->Handle()),
                    operation->name.c_str());
            // The last operation fills the gap, so the table's order is not kept. `i` stays put
            // because the moved one is still unchecked: with A, B, C and A finished, C lands at 0
            // and is looked at next.
            operations_[i] = std::move(operations_.back());
            operations_.pop_back();
            completion_.Events().Forget(operation);
            stateDump_.MarkChanged();
        } else {
            ++i;
        }
    }
}

void TriggerEngine::FinishShutdown() {
    if (shutdown_.TakeCancelPass()) {
        // The handles are collected first, as canceling may change the table during the walk.
        std::vector<uint64_t> handles;
        for (const auto& operation : operations_) {
            handles.push_back(operation->Handle());
        }
        for (uint64_t handle : handles) {
            cancellation_.CancelOperation(handle);
        }
    }
    // DestroyOperations has already run in this tick, so operations canceled above are not
    // collected by it before the next one. The timer therefore has to keep running until the table
    // is empty, and is removed just before the shutdown is finished.
    if (shutdown_.TakeFinish(operations_.empty())) {
        if (loop_ && updateTimer_) {
            loop_->RemoveTimer(updateTimer_);
        }
        shutdown_.Finish();
    }
}

// ---- cancellation ------------------------------------------------------------------------------

// ---- completion targets ------------------------------------------------------------------------

// ---- state dump --------------------------------------------------------------------------------

namespace {

std::string PanicDumpHeader(size_t operationCount) {
    return "$-- TriggerEngine panic - dumping internal state --$\n" + std::string(52, '-') +
           "\nOperation table: " + std::to_string(operationCount) + " live operations\n";
}

}  // namespace

std::string TriggerEngine::DescribeState() const {
    // The panic dump's lines, one per '\n'. Step slots are numbered as the operation holds them;
    // names outside their tables print empty.
    std::ostringstream out;
    out << PanicDumpHeader(operations_.size());
    for (size_t number = 0; number < operations_.size(); ++number) {
        const auto& op = operations_[number];
        out << "  Operation " << number << ": [" << TriggerStateName(op->state) << "] ("
            << op->Handle() << ") \"" << op->name << "\"\n";
        // A negative step_count is raised to 0 before the cast, since as size_t it would become
        // huge. With 5 slots and a step_count of 3, slots 0 to 2 are printed.
        const size_t slots =
            std::min(op->steps.size(), static_cast<size_t>(std::max(op->step_count, 0)));
        for (size_t slot = 0; slot < slots; ++slot) {
            const auto& step = op->steps[slot];
            // Empty slots are left out but keep their number, so the output can go from Step 0 to
            // Step 2.
            if (!step) {
                continue;
            }
            const std::string type =
                kx::data::Action::ActionType_IsValid(step->action_type)
                    ? kx::data::Action::ActionType_Name(
                          static_cast<kx::data::Action::ActionType>(step->action_type))
                    : std::string();
            out << "    Step " << slot << ": " << type << " [" << TriggerStateName(step->state)
                << "]\n";
            for (size_t i = 0; i < step->resources.size(); ++i) {
                const auto& r = step->resources[i];
                // A resource without a recorded state gets -1 instead of a read past the vector.
                const int32_t state =
                    i < step->resource_states.size() ? step->resource_states[i] : -1;
                // A null resource is printed too, with type -1 and as Passive, so the numbering
                // matches the list.
                out << "      Resource " << i << ": " << res::ResourceTypeName(r ? r->Type() : -1)
                    << " [" << (r && r->IsTriggerable() ? res::ResourceStateName(state) : "Passive")
                    << "]\n";
            }
        }
    }
    return out.str();
}

void TriggerEngine::DumpStateToLog() {
    // Off the loop the tables are never read directly: the loop writes a copy after every tick
    // that changed something, and the dump prints that copy.
    std::string text = IsLoopThread() ? DescribeState() : stateDump_.Latest().text;
    if (text.empty()) {
        text = PanicDumpHeader(0);  // no tick has published a copy yet: nothing was live
    }
    std::istringstream lines(text);
    std::string line;
    // One log entry per line. The text goes through "%s" because operation names may contain
    // percent signs, which would otherwise be read as format codes.
    while (std::getline(lines, line)) {
        LogError("%s", line.c_str());
    }
}

}  // namespace zel
