/*
 * Keeps one record per path: when it last sent and which body, if one, is waiting. Offer lets an
 * update through or parks its body there, and TakeDue later moves out the bodies whose gap has
 * passed and starts a new gap for them. NextDue tells the caller when TakeDue will next have
 * something to return.
 */
#include "tools/zelnet/api/PushPacer.h"

#include <algorithm>

namespace zelnet::api {

bool PushPacer::Offer(const std::string& path, std::string body, TimePoint now) {
    auto [it, fresh] = paths_.try_emplace(path);
    PathState& state = it->second;
    // While a body is held, a later update replaces it even if the gap is over, so nothing
    // overtakes it.
    if (fresh || (!state.held && now - state.lastSent >= gap_)) {
        state.lastSent = now;
        return true;
    }
    // Replacing a held body keeps the first waiting time, so the path keeps its turn in TakeDue's
    // order.
    if (!state.held) {
        state.heldSince = now;
    }
    state.held = std::move(body);
    return false;
}

std::vector<std::pair<std::string, std::string>> PushPacer::TakeDue(TimePoint now) {
    std::vector<std::pair<TimePoint, std::pair<std::string, std::string>>> due;
    for (auto& [path, state] : paths_) {
        if (state.held && now - state.lastSent >= gap_) {
            due.push_back({state.heldSince, {path, std::move(*state.held)}});
            state.held.reset();
            state.lastSent = now;
        }
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(due.size());
    for (auto& entry : due) {
        out.push_back(std::move(entry.second));
    }
    return out;
}

std::optional<PushPacer::TimePoint> PushPacer::NextDue() const {
    std::optional<TimePoint> next;
    for (const auto& [path, state] : paths_) {
        if (state.held) {
            const TimePoint at = state.lastSent + gap_;
            if (!next || at < *next) {
                next = at;
            }
        }
    }
    return next;
}

void PushPacer::Forget(const std::string& path) {
    paths_.erase(path);
}

}  // namespace zelnet::api
