/*
 * Turns serialized engine replies into client answers and keeps recent ones in a
 * least-recently-used cache: the map finds an entry by key, and the entry holds its key's place in
 * the recency list. Both change together under one mutex, while parsing runs outside it.
 */
#include "tools/zelnet/api/AnswerCache.h"

#include <climits>

#include "zelApi.pb.h"

namespace zelnet::api {
namespace {

std::shared_ptr<const EngineAnswer> ConvertNow(bool raw, std::string_view reply) {
    auto result = std::make_shared<EngineAnswer>();
    kx::data::ZelApiOut out;
    if (reply.size() > static_cast<size_t>(INT_MAX) ||
        !out.ParseFromArray(reply.data(), static_cast<int>(reply.size())) ||
        !out.has_network_api_v1() || !out.network_api_v1().has_action()) {
        result->status = 502;
        return result;
    }
    result->answer = AnswerFromReply(out.network_api_v1().action(), raw);
    return result;
}

}  // namespace

std::shared_ptr<const EngineAnswer> AnswerCache::Convert(bool raw, std::string_view reply) {
    if (reply.size() > kMaxReplyBytes) {
        return ConvertNow(raw, reply);
    }
    std::string key;
    key.reserve(reply.size() + 1);
    // Keeps the raw and the JSON answer to identical bytes apart.
    key.push_back(raw ? 'r' : 'j');
    key.append(reply);
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            // Splicing moves the node without invalidating the iterator stored in the entry.
            order_.splice(order_.begin(), order_, it->second.position);
            ++hits_;
            return it->second.answer;
        }
    }
    // Converted without the lock: two threads may convert the same reply, which only costs time.
    auto answer = ConvertNow(raw, reply);
    std::lock_guard lock(mutex_);
    // Another thread may have added this key meanwhile; pushing it again would leave a list node
    // no entry points to.
    if (entries_.find(key) == entries_.end()) {
        if (entries_.size() >= kMaxEntries) {
            // The map goes first, because pop_back destroys the key being looked up.
            entries_.erase(order_.back());
            order_.pop_back();
        }
        order_.push_front(key);
        entries_.emplace(std::move(key), Entry{answer, order_.begin()});
    }
    return answer;
}

size_t AnswerCache::Hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

}  // namespace zelnet::api
