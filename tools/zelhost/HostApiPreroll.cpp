// The preroll area of zelhost's API answers: a cue fired and kept prepared in the engine under
// a client's id until it is activated or let go of, with the bounded wait for the engine on the
// asking thread, and the end of every wait before the engine goes.
#include <zelApi.pb.h>
#include <zelApiV1.pb.h>

#include <chrono>

#include "HostApi.h"
#include "HostApiAnswer.h"

namespace zelhost {

void HostApi::SetPreroll(PrerollCueFn preroll, PrerollWaitFn wait, ActivateFn activate) {
    // Let go of after the lock: what they captured may take a lock of its own as it goes.
    PrerollCueFn previousCue;
    PrerollWaitFn previousWait;
    ActivateFn previousActivate;
    std::lock_guard lock(mutex_);
    previousCue = std::exchange(prerollCue_, std::move(preroll));
    previousWait = std::exchange(prerollWait_, std::move(wait));
    previousActivate = std::exchange(activatePrerolled_, std::move(activate));
}

void HostApi::StopPrerolls(const std::function<void()>& wake) {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopPrerolls_.store(true);
    if (wake) {
        wake();
    }
    // Each preroll cut short answers its client (an error) on its own thread; none may still be
    // using this object, or the engine, once this returns.
    std::unique_lock lock(mutex_);
    prerollsEnded_.wait(lock, [this] { return prerollsRunning_ == 0; });
}

void HostApi::AnswerPreroll(const Action& request, Action* reply, Pending* pending) {
    // A cue prerolled is the cue the same trigger names, fired and kept prepared
    // until the client activates it (a build is no cue: "next" steps to the next
    // cue). Media, audio and video inputs: the show has none.
    using Preroll = kd::API_v1_Preroll_Request;
    const auto& asked = request.preroll_request();
    if (asked.has_activate_preroll_item()) {
        const auto it = prerolled_.find(asked.activate_preroll_item().id());
        if (it == prerolled_.end() || it->second.handle == 0) {
            SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
            return;
        }
        pending->activated = it->second;
        prerolled_.erase(it);
        pending->activate = activatePrerolled_;
        return;
    }
    if (asked.has_cancel_preroll_item()) {
        // The client lets go of it: nothing activates it under that id any more.
        // The engine gives its host no call that releases a prepared operation, so
        // it is kept for the next preroll of the same cue.
        const auto it = prerolled_.find(asked.cancel_preroll_item().id());
        if (it == prerolled_.end()) {
            SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
        } else if (it->second.handle == 0) {
            // Still being prepared: its own request answers it first.
            SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
        } else {
            letGo_.emplace(std::make_pair(it->second.presentation, it->second.index),
                           it->second.handle);
            prerolled_.erase(it);
            reply->mutable_preroll_response()->mutable_cancel_preroll_item()->set_success(true);
        }
        return;
    }
    size_t p = SIZE_MAX;
    size_t current = SIZE_MAX;
    const bool active = ActivePosition(&p, &current);
    kd::API_v1_Presentation_Request::TriggerMessage step;
    const Presentation* presentation = nullptr;
    size_t index = 0;
    switch (asked.Request_case()) {
        case Preroll::kPrerollCue:
            pending->prerollId = asked.preroll_cue().preroll_id();
            step.mutable_index()->set_value(asked.preroll_cue().index());
            break;
        case Preroll::kPrerollNext:
            pending->prerollId = asked.preroll_next().preroll_id();
            step.mutable_next();
            break;
        case Preroll::kPrerollPrevious:
            pending->prerollId = asked.preroll_previous().preroll_id();
            step.mutable_previous();
            break;
        case Preroll::kPrerollLibraryItem: {
            // The library, the presentation and (else the first) the cue.
            const auto& item = asked.preroll_library_item();
            pending->prerollId = item.preroll_id();
            const auto& path = item.path();
            const std::string library = path.size() >= 1 ? HostApiIdText(path[0]) : std::string();
            if (path.size() >= 2 && !library_.empty() && (library == library_ || library == "0")) {
                presentation = FindItem(presentations_, HostApiIdText(path[1]));
                index = path.size() >= 3 ? path[2].index() : 0;
            }
            break;
        }
        case Preroll::kPrerollPlaylistItem: {
            // The playlist (the library's or one made for the run) and its item,
            // from its first cue.
            const auto& item = asked.preroll_playlist_item();
            pending->prerollId = item.preroll_id();
            const auto& path = item.path();
            if (path.size() < 2) {
                break;
            }
            const std::string id = HostApiIdText(path[0]);
            std::vector<size_t> items;
            if (IsShowPlaylistLocked(id)) {
                for (size_t i = 0; i < presentations_.size(); ++i) {
                    items.push_back(i);
                }
            } else if (!KeptPlaylistItems(id, &items)) {
                break;
            }
            const std::string wanted = HostApiIdText(path[1]);
            for (size_t i = 0; i < items.size() && presentation == nullptr; ++i) {
                const Presentation& candidate = presentations_[items[i]];
                if (UpperAscii(candidate.uuid) == UpperAscii(wanted) || candidate.name == wanted ||
                    std::to_string(i) == wanted) {
                    presentation = &candidate;
                }
            }
            break;
        }
        default:
            break;
    }
    // An id still waiting names one preroll only.
    if (pending->prerollId != 0 && prerolled_.count(pending->prerollId) != 0) {
        SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
        return;
    }
    const bool stepped =
        asked.has_preroll_cue() || asked.has_preroll_next() || asked.has_preroll_previous();
    if (stepped) {
        if (!active ||
            !StepCue(p, current, step, &pending->firePresentation, &pending->fireIndex)) {
            SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
            return;
        }
    } else if (presentation != nullptr && index < presentation->cues.size()) {
        pending->firePresentation = static_cast<size_t>(presentation - presentations_.data());
        pending->fireIndex = index;
    } else {
        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
        return;
    }
    // Each operation the engine holds prepared keeps its slides there, so a client
    // gets a few at a time, not without end: those still being prepared count (with
    // an id of their client's they are held in prerolled_ already, the others are
    // counted apart until they are), and so do those no client names any more,
    // which the engine cannot be asked to release. One of those for this cue is
    // taken over rather than one more prepared, so it needs no room of its own.
    constexpr size_t kWaitingPrerolls = 32;
    const auto kept = letGo_.find(std::make_pair(pending->firePresentation, pending->fireIndex));
    if (kept == letGo_.end() &&
        prerolled_.size() + unnamedPrerolls_ + letGo_.size() >= kWaitingPrerolls) {
        SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
        pending->firePresentation = SIZE_MAX;
        return;
    }
    if (stopping_ || !prerollCue_ || !prerollWait_) {
        // The engine is about to go, or has no render engine to prepare a cue
        // with: nothing is prepared for a client, and waiting for it would only
        // hold every client's requests back.
        NotServed(reply);
        pending->firePresentation = SIZE_MAX;
        return;
    }
    if (kept != letGo_.end()) {
        pending->prerollKept = kept->second;
        letGo_.erase(kept);
    }
    pending->preroll = true;
    ++prerollsRunning_;
    if (pending->prerollId != 0) {
        // Held while the engine prerolls, so that a second request under the same
        // id is refused.
        prerolled_[pending->prerollId] = Prerolled{};
    } else {
        ++unnamedPrerolls_;
    }
}

std::string HostApi::RunPreroll(const PrerollJob& job) {
    kd::ZelApiOut out;
    Action* reply = out.mutable_network_api_v1()->mutable_action();
    // One taken over is waited for as well: it may be one that was not ready in time (one that
    // was answers at once).
    const uint64_t handle = job.kept != 0 ? job.kept : job.start ? job.start(job.file) : 0;
    const PrerollWait state =
        handle != 0 && job.wait ? job.wait(handle, stopPrerolls_) : PrerollWait::kDropped;
    const bool ready = state == PrerollWait::kReady;
    std::lock_guard lock(mutex_);
    if (state == PrerollWait::kPending) {
        // The engine still prepares it: kept for the next preroll of the cue, not lost.
        letGo_.emplace(std::make_pair(job.presentation, job.index), handle);
    }
    // Counted until its answer is known; StopPrerolls may go on once none is left (notified under
    // the lock, which it takes before this object can go).
    --prerollsRunning_;
    if (job.id == 0) {
        --unnamedPrerolls_;
    }
    prerollsEnded_.notify_all();
    if (!ready) {
        // Refused, dropped, not prepared in time, or the host is stopping.
        if (job.id != 0) {
            prerolled_.erase(job.id);
        }
        NotServed(reply);
        return out.SerializeAsString();
    }
    // The client names it by its own id (held since the request), else by the operation's
    // handle, moved past an id a client chose that is still waiting.
    uint64_t id = job.id != 0 ? job.id : handle;
    while (job.id == 0 && prerolled_.count(id) != 0) {
        id += uint64_t{1} << 32;
    }
    prerolled_[id] = Prerolled{handle, job.presentation, job.index};
    auto* answer = reply->mutable_preroll_response()->mutable_preroll_ready();
    answer->set_id(id);
    answer->set_latency(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - job.asked)
                                                  .count()));
    return out.SerializeAsString();
}

void HostApi::ActivatePrerolled(const Pending& pending, Action* reply) {
    const Prerolled& activated = pending.activated;
    if (activated.handle == 0) {
        return;
    }
    const bool on = pending.activate && pending.activate(activated.handle);
    reply->mutable_preroll_response()->mutable_activate_preroll_item()->set_success(on);
    std::lock_guard lock(mutex_);
    if (on) {
        Fired(activated.presentation, activated.index, activated.handle);
    } else {
        // Refused, the operation stays prepared in the engine: the next preroll of the cue
        // takes it.
        letGo_.emplace(std::make_pair(activated.presentation, activated.index), activated.handle);
    }
}

}  // namespace zelhost
