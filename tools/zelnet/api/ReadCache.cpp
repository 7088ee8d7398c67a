/*
 * Guards a map of answers with a generation number and a count of changes under way. ReadSent
 * hands out the current generation as a ticket, and ReadAnswered stores an answer only if that
 * number still stands; each drop of the map moves it on. ChangeSent and ChangeDone must come in
 * pairs, since Find returns null until the count is back at zero.
 */
#include "tools/zelnet/api/ReadCache.h"

namespace zelnet::api {

std::shared_ptr<const EngineAnswer> ReadCache::Find(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (!engineAnswers_ || changesInFlight_ != 0) {
        return nullptr;
    }
    auto it = answers_.find(key);
    if (it == answers_.end()) {
        return nullptr;
    }
    ++hits_;
    return it->second;
}

uint64_t ReadCache::ReadSent() {
    std::lock_guard lock(mutex_);
    return generation_;
}

void ReadCache::ReadAnswered(const std::string& key, uint64_t ticket,
                             const std::shared_ptr<const EngineAnswer>& answer) {
    if (!answer || answer->status != 0 || answer->answer.status != 200) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (!engineAnswers_ || changesInFlight_ != 0 || ticket != generation_) {
        return;
    }
    // A full map still takes a newer answer for a key it holds; only new keys are turned away.
    if (answers_.size() < kMaxKept || answers_.count(key) != 0) {
        answers_[key] = answer;
    }
}

void ReadCache::ChangeSent() {
    std::lock_guard lock(mutex_);
    ++changesInFlight_;
    DropAllLocked();
}

void ReadCache::ChangeDone() {
    std::lock_guard lock(mutex_);
    // Without this test an unmatched ChangeDone would wrap the unsigned count to a huge value.
    if (changesInFlight_ != 0) {
        --changesInFlight_;
    }
    DropAllLocked();
}

void ReadCache::Notice(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    // Even a notice that is malformed or out of order empties the map.
    DropAllLocked();
    if (bytes.size() != 9) {
        engineAnswers_ = false;  // not a notice we know: keep nothing
        return;
    }
    uint64_t sequence = 0;
    for (size_t i = 0; i < 8; ++i) {
        sequence |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    if (sequence > sequence_) {
        sequence_ = sequence;
        engineAnswers_ = bytes[8] == 1;
    }
}

void ReadCache::EngineGone() {
    std::lock_guard lock(mutex_);
    DropAllLocked();
    engineAnswers_ = false;
    sequence_ = 0;  // the next engine counts from the start
}

size_t ReadCache::Hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

void ReadCache::DropAllLocked() {
    answers_.clear();
    ++generation_;
}

}  // namespace zelnet::api
