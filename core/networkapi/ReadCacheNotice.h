#pragma once

// Tells the network helper when the answers it keeps for the hot reads (the timers, the playlists,
// the slide index and the active presentation) may have changed, so it can answer those reads on
// its own I/O thread and still never answer one from before a change it has been told of.
//
// The notice goes to the helper on the network API's out-endpoint under its own client id
// (kReadCachePeer, below every id the helper gives its requests): eight bytes of a sequence
// number (little-endian) and one byte, 1 when the engine answers all the hot reads itself (their
// areas are on) and 0 when one of them is the host's, whose state the engine cannot watch. A
// notice with a lower sequence number than one already seen still invalidates but never changes
// that byte.

#include <cstdint>
#include <mutex>
#include <string>

#include "base/runtime/Event.h"

namespace ipc_v1 {

inline constexpr uint64_t kReadCachePeer = 1;
inline constexpr size_t kReadCacheNoticeBytes = 9;

class ReadCacheNotice {
public:
    ReadCacheNotice() = default;
    ~ReadCacheNotice();
    ReadCacheNotice(const ReadCacheNotice&) = delete;
    ReadCacheNotice& operator=(const ReadCacheNotice&) = delete;

    // Made, subscribed and first sent once per helper connection (the monitor registry holds it,
    // so it ends with the connection); cheap once made. Called before each request is answered.
    static void Ensure();

    // The bytes of one notice.
    static std::string Encode(uint64_t sequence, bool engineAnswers);

private:
    void Subscribe();
    void Notify();

    std::mutex mutex_;  // orders the sequence numbers with the flags they were read with
    uint64_t sequence_ = 0;
    zel_data::EventId timers_;
    zel_data::EventId library_;
    zel_data::EventId slides_;
    zel_data::EventId flags_;
};

}  // namespace ipc_v1
