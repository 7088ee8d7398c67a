#pragma once

// The engine's answers as clients see them, converted once. Converting a reply to JSON is the
// dearest step of a request, and a remote control polls the same few things over and over, so an
// answer is kept by the exact bytes of the reply it came from (and whether the route wants raw
// bytes) and reused while the engine's reply stays the same. Safe to use from any thread.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tools/zelnet/api/Router.h"

namespace zelnet::api {

struct EngineAnswer {
    int status = 0;  // non-zero: the helper's own answer (503, 504, 502)
    Answer answer;
};

class AnswerCache {
public:
    static constexpr size_t kMaxEntries = 128;
    static constexpr size_t kMaxReplyBytes = 256 * 1024;  // larger replies are converted each time

    // The answer to a serialized ZelApiOut from the engine: 502 when it is not a version-1 reply.
    std::shared_ptr<const EngineAnswer> Convert(bool raw, std::string_view reply);

    size_t Hits() const;

private:
    using Order = std::list<std::string>;
    struct Entry {
        std::shared_ptr<const EngineAnswer> answer;
        Order::iterator position;
    };

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    Order order_;  // most recently used first
    size_t hits_ = 0;
};

}  // namespace zelnet::api
