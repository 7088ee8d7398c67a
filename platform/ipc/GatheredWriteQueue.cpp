/*
 * Collects byte strings from many threads and hands them over as batches, one in flight at a time.
 * TakeBatch moves the waiting strings into flight and FinishBatch must follow the completed write,
 * since the buffers point into those strings. One byte count covers both groups.
 */
#include "platform/ipc/GatheredWriteQueue.h"

#include <iterator>
#include <utility>

namespace zel::ipc {

GatheredWriteQueue::Appended GatheredWriteQueue::Append(std::string bytes,
                                                        std::optional<size_t> limit) {
    std::lock_guard lock(mutex_);
    // Reaching the limit exactly is allowed: with 90 bytes held and a limit of 100, 10 more pass
    // and 11 are refused.
    if (limit && bytes_ + bytes.size() > *limit) {
        return Appended::kRefused;
    }
    bytes_ += bytes.size();
    waiting_.push_back(std::move(bytes));
    if (writing_ || pumpPosted_) {
        return Appended::kQueued;
    }
    pumpPosted_ = true;
    return Appended::kPostPump;
}

const std::vector<boost::asio::const_buffer>* GatheredWriteQueue::TakeBatch(bool closed) {
    {
        std::lock_guard lock(mutex_);
        pumpPosted_ = false;
        if (writing_ || closed || waiting_.empty()) {
            return nullptr;
        }
        writing_ = true;
        inflight_.assign(std::make_move_iterator(waiting_.begin()),
                         std::make_move_iterator(waiting_.end()));
        waiting_.clear();
    }
    buffers_.clear();
    for (const auto& bytes : inflight_) {
        buffers_.emplace_back(bytes.data(), bytes.size());
    }
    return &buffers_;
}

bool GatheredWriteQueue::FinishBatch() {
    // Declared before the lock, so the strings are freed after it is released and writers do not
    // wait for that.
    std::vector<std::string> written;
    std::lock_guard lock(mutex_);
    for (const auto& bytes : inflight_) {
        bytes_ -= bytes.size();
    }
    written.swap(inflight_);
    writing_ = false;
    return !waiting_.empty();
}

bool GatheredWriteQueue::ReplaceWaiting(std::string last) {
    std::deque<std::string> dropped;
    std::lock_guard lock(mutex_);
    for (const auto& bytes : waiting_) {
        // Bytes in flight stay counted: 300 in flight and 200 waiting become 310 with a 10-byte
        // `last`.
        bytes_ -= bytes.size();
    }
    dropped.swap(waiting_);
    bytes_ += last.size();
    waiting_.push_back(std::move(last));
    return !writing_;
}

void GatheredWriteQueue::Clear() {
    std::deque<std::string> dropped;
    std::lock_guard lock(mutex_);
    for (const auto& bytes : waiting_) {
        bytes_ -= bytes.size();
    }
    dropped.swap(waiting_);
}

bool GatheredWriteQueue::Idle() {
    std::lock_guard lock(mutex_);
    return waiting_.empty() && !writing_;
}

}  // namespace zel::ipc
