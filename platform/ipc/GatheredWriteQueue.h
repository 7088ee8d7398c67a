#pragma once

// The send side of a socket that any thread writes to and one I/O thread sends from: writers
// append under the queue's lock; the I/O thread takes everything waiting and sends it in one
// gathered write, then the next batch. Whether a pump must be posted is decided under the same
// lock, so a batch is never forgotten and never pumped twice.

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zel::ipc {

class GatheredWriteQueue {
public:
    enum class Appended {
        kRefused,   // over the byte limit; nothing was queued
        kQueued,    // a pump is already running or posted
        kPostPump,  // the caller must post a pump to the I/O thread
    };

    // From any thread. With `limit`, refuses bytes that would take what is queued or being
    // written beyond it.
    Appended Append(std::string bytes, std::optional<size_t> limit = std::nullopt);

    // I/O thread: moves everything waiting into flight and returns the buffers of one gathered
    // write; null when a write is running, nothing waits, or `closed`.
    const std::vector<boost::asio::const_buffer>* TakeBatch(bool closed);

    // I/O thread, after the write of the batch completed: releases it; true when more waits.
    bool FinishBatch();

    // Drops what waits (not what is being written) and queues `last` alone; true when no write
    // is running, so the caller must pump.
    bool ReplaceWaiting(std::string last);

    // Drops what waits.
    void Clear();

    // Nothing waits and nothing is being written.
    bool Idle();

private:
    std::mutex mutex_;
    std::deque<std::string> waiting_;
    size_t bytes_ = 0;  // waiting or being written
    bool writing_ = false;
    bool pumpPosted_ = false;
    // I/O thread only; owned by the write in progress.
    std::vector<std::string> inflight_;
    std::vector<boost::asio::const_buffer> buffers_;
};

}  // namespace zel::ipc
