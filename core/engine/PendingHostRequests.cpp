#include "core/engine/PendingHostRequests.h"

#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/HostCallbacks.h"
#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "base/runtime/Clock.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

using Promise = std::promise<kx::data::SendData>;
using Entry = std::variant<HostAnswerHandler, std::shared_ptr<Promise>>;

struct Pending {
    Entry entry;
    int64_t deadlineNs;
};

// Entries that ended without an answer. They are released by the caller outside the lock: a
// completion function may hold anything, and releasing it may run code of its own.
using Ended = std::vector<std::pair<int32_t, Entry>>;

constexpr int32_t kMaxId = std::numeric_limits<int32_t>::max();

// Message ids travel as int32 and the host can move the counter with any id it sends, so the
// counter wraps to 1 after the largest id instead of overflowing, and skips ids still pending.
class PendingRequests {
public:
    int32_t Register(Entry entry, HostRequestWait wait, Ended& expired) {
        std::lock_guard lock(mutex_);
        const int64_t now = clock_->NowNs();
        CollectExpired(now, expired);
        int32_t id = next_;
        while (pending_.count(id) != 0) {
            id = Following(id);
        }
        next_ = Following(id);
        const int64_t timeout =
            std::chrono::duration_cast<std::chrono::nanoseconds>(kHostRequestTimeout).count();
        const int64_t deadline = wait == HostRequestWait::kUntilAnswered
                                     ? std::numeric_limits<int64_t>::max()
                                     : now + timeout;
        pending_.emplace(id, Pending{std::move(entry), deadline});
        return id;
    }

    std::optional<Entry> Take(int32_t id, Ended& expired) {
        std::lock_guard lock(mutex_);
        CollectExpired(clock_->NowNs(), expired);
        if (id >= next_) {
            next_ = Following(id);
        }
        return TakeLocked(id);
    }

    // Removes the entry of a request that could not be sent, unless an answer already took it.
    std::optional<Entry> Withdraw(int32_t id) {
        std::lock_guard lock(mutex_);
        return TakeLocked(id);
    }

    void Expire(Ended& expired) {
        std::lock_guard lock(mutex_);
        CollectExpired(clock_->NowNs(), expired);
    }

    void SetClock(std::shared_ptr<IClock> clock) {
        std::lock_guard lock(mutex_);
        clock_ = clock ? std::move(clock) : SteadyClock::Shared();
    }

    int32_t Next() {
        std::lock_guard lock(mutex_);
        return next_;
    }

    int64_t NowNs() {
        std::shared_ptr<IClock> clock;
        {
            std::lock_guard lock(mutex_);
            clock = clock_;
        }
        return clock->NowNs();
    }

    void Reset(int32_t next) {
        std::map<int32_t, Pending> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(pending_);
            next_ = next > 0 ? next : 1;
        }
    }

private:
    static int32_t Following(int32_t id) { return id >= kMaxId || id < 1 ? 1 : id + 1; }

    std::optional<Entry> TakeLocked(int32_t id) {
        auto found = pending_.find(id);
        if (found == pending_.end()) {
            return std::nullopt;
        }
        Entry entry = std::move(found->second.entry);
        pending_.erase(found);
        return entry;
    }

    void CollectExpired(int64_t now, Ended& expired) {
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.deadlineNs <= now) {
                expired.emplace_back(it->first, std::move(it->second.entry));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    int32_t next_ = 1;
    std::map<int32_t, Pending> pending_;
    std::shared_ptr<IClock> clock_ = SteadyClock::Shared();
};

PendingRequests& Requests() {
    static PendingRequests* requests = new PendingRequests();  // answers may come during exit
    return *requests;
}

// Called without the lock: the futures break and the completion functions go here.
int Release(Ended& ended) {
    for (const auto& [id, entry] : ended) {
        LogWarning("The host did not answer request %d in time.", id);
    }
    const int count = static_cast<int>(ended.size());
    ended.clear();
    return count;
}

bool Send(kx::data::SendDataResponse& request, Entry entry, HostRequestWait wait) {
    Ended expired;
    const int32_t id = Requests().Register(std::move(entry), wait, expired);
    Release(expired);
    request.set_message_id(id);
    if (SendResponseToHost(request)) {
        return true;
    }
    // Nothing reached the host, so no answer will come: the request ends now instead of waiting
    // out its time. Released outside the lock, like every ended entry.
    std::optional<Entry> unsent = Requests().Withdraw(id);
    unsent.reset();
    return false;
}

}  // namespace

bool SendRequestToHost(kx::data::SendDataResponse& request, HostAnswerHandler onAnswer,
                       HostRequestWait wait) {
    return Send(request, Entry(std::move(onAnswer)), wait);
}

std::future<kx::data::SendData> RequestFromHost(kx::data::SendDataResponse& request) {
    auto promise = std::make_shared<Promise>();
    std::future<kx::data::SendData> future = promise->get_future();
    Send(request, Entry(std::move(promise)), HostRequestWait::kTimed);
    return future;
}

bool CompletePendingHostRequest(const kx::data::SendData& answer) {
    const int32_t id = answer.message_id();
    if (id == 0) {
        return false;
    }
    Ended expired;
    std::optional<Entry> entry = Requests().Take(id, expired);
    Release(expired);
    if (!entry) {
        return false;
    }
    if (auto* promise = std::get_if<std::shared_ptr<Promise>>(&*entry)) {
        (*promise)->set_value(answer);
    } else if (auto& handler = std::get<HostAnswerHandler>(*entry)) {
        try {
            handler(answer);
        } catch (const std::exception& error) {
            SendErrorToHost(error.what());
        } catch (...) {
            SendErrorToHost("Unknown exception");
        }
    }
    return true;
}

int32_t NextHostMessageId() {
    return Requests().Next();
}

int64_t HostRequestClockNs() {
    return Requests().NowNs();
}

int ExpireHostRequests() {
    Ended expired;
    Requests().Expire(expired);
    return Release(expired);
}

void ResetPendingHostRequestsForTesting(int32_t next) {
    Requests().Reset(next);
}

void SetHostRequestClockForTesting(std::shared_ptr<IClock> clock) {
    Requests().SetClock(std::move(clock));
}

}  // namespace zel
