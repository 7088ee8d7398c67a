#pragma once

// Paces the updates one subscriber receives: at most one per update path per gap (50 ms). An
// update that comes sooner is held, and a newer one for the same path replaces it, so the
// subscriber always ends up with the newest state without being flooded by a change storm. No
// sockets or timers here; the sessions ask when the next held update falls due and wake then.

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelnet::api {

class PushPacer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kDefaultGap{50};

    explicit PushPacer(std::chrono::milliseconds gap = kDefaultGap) : gap_(gap) {}

    // An update for `path` at `now`: true when it may be written at once (it then counts as
    // sent), false when it is held until `NextDue`.
    bool Offer(const std::string& path, std::string body, TimePoint now);
    // The held updates whose gap is over at `now`, oldest first; they count as sent at `now`.
    std::vector<std::pair<std::string, std::string>> TakeDue(TimePoint now);
    // When the earliest held update may go; none when nothing is held.
    std::optional<TimePoint> NextDue() const;
    // The subscriber stopped following `path`: a held update for it is dropped.
    void Forget(const std::string& path);

private:
    struct PathState {
        TimePoint lastSent{};
        std::optional<std::string> held;
        TimePoint heldSince{};
    };
    std::chrono::milliseconds gap_;
    std::unordered_map<std::string, PathState> paths_;
};

}  // namespace zelnet::api
