/*
 * Numbers the requests sent to the host and matches later answers to them by id. A request is
 * entered in one locked table, stamped with its id and then sent; the answer takes the entry out
 * and either fulfils its promise or runs its handler. The table's lock is released before anything
 * is sent or any handler runs, so both may start new requests.
 */
#include "Sources/Core/PendingHostRequests.h"

#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "Sources/Core/HostCallbacks.h"
#include "core/logging/SendErrorToHost.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

using Promise = std::promise<kx::data::SendData>;
using Entry = std::variant<HostAnswerHandler, std::shared_ptr<Promise>>;

constexpr int32_t kMaxId = std::numeric_limits<int32_t>::max();

// Message ids travel as int32 and the host can move the counter with any id it sends, so the
// counter wraps to 1 after the largest id instead of overflowing, and skips ids still pending.
class PendingRequests {
public:
    // With next_ at 5 and ids 5 and 6 still pending, the request gets 7 and next_ becomes 8.
    int32_t Register(Entry entry) {
        std::lock_guard lock(mutex_);
        int32_t id = next_;
        while (pending_.count(id) != 0) {
            id = Following(id);
        }
        next_ = Following(id);
        pending_.emplace(id, std::move(entry));
        return id;
    }

    std::optional<Entry> Take(int32_t id) {
        std::lock_guard lock(mutex_);
        // Happens even when nothing waits for the id: with next_ at 5, an id of 9 moves it to 10,
        // while 3 leaves it alone.
        if (id >= next_) {
            next_ = Following(id);
        }
        auto found = pending_.find(id);
        if (found == pending_.end()) {
            return std::nullopt;
        }
        Entry entry = std::move(found->second);
        pending_.erase(found);
        return entry;
    }

    int32_t Next() {
        std::lock_guard lock(mutex_);
        return next_;
    }

    void Reset(int32_t next) {
        // Declared outside the locked block so that handlers and promises are destroyed after the
        // mutex is free.
        std::map<int32_t, Entry> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(pending_);
            next_ = next > 0 ? next : 1;
        }
    }

private:
    static int32_t Following(int32_t id) { return id >= kMaxId || id < 1 ? 1 : id + 1; }

    std::mutex mutex_;
    int32_t next_ = 1;
    std::map<int32_t, Entry> pending_;
};

PendingRequests& Requests() {
    static PendingRequests* requests = new PendingRequests();  // answers may come during exit
    return *requests;
}

void Send(kx::data::SendDataResponse& request, Entry entry) {
    const int32_t id = Requests().Register(std::move(entry));
    request.set_message_id(id);
    SendResponseToHost(request);
}

}  // namespace

void SendRequestToHost(kx::data::SendDataResponse& request, HostAnswerHandler onAnswer) {
    Send(request, Entry(std::move(onAnswer)));
}

std::future<kx::data::SendData> RequestFromHost(kx::data::SendDataResponse& request) {
    auto promise = std::make_shared<Promise>();
    std::future<kx::data::SendData> future = promise->get_future();
    Send(request, Entry(std::move(promise)));
    return future;
}

bool CompletePendingHostRequest(const kx::data::SendData& answer) {
    const int32_t id = answer.message_id();
    if (id == 0) {
        return false;
    }
    // The entry is gone before the handler runs, so a second answer with the same id finds
    // nothing.
    std::optional<Entry> entry = Requests().Take(id);
    if (!entry) {
        return false;
    }
    if (auto* promise = std::get_if<std::shared_ptr<Promise>>(&*entry)) {
        (*promise)->set_value(answer);
    } else if (auto& handler = std::get<HostAnswerHandler>(*entry)) {
        // A throwing handler, or an empty one, is reported to the host, and the answer still
        // counts as delivered.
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

void ResetPendingHostRequestsForTesting(int32_t next) {
    Requests().Reset(next);
}

}  // namespace zel
