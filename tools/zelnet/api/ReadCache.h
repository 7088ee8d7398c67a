#pragma once

// The answers to the hot reads (the few GETs a remote control polls, and a playlist by its id),
// kept so an I/O thread can answer them itself instead of crossing to the engine and back. An
// answer is kept only when the engine has said it watches every store value these answers are built
// from (its notice, below), and it is dropped:
// - on every notice (a watched value changed; the engine sends one after each change);
// - when a request that may change something is sent, and again when its answer comes back, and
//   nothing is answered from here while one is on its way: a client that has its change
//   acknowledged never reads an answer from before it;
// - when the engine goes.
// An engine answer is kept only when no notice and no change came between its request leaving
// and its answer arriving. Safe to use from any thread.
//
// The engine's notice arrives on the network API's out-endpoint under client id kPeer: eight
// bytes of a sequence number (little-endian) and one byte, 1 when the engine answers every hot
// read itself. Only a notice newer than the last one changes that byte.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/zelnet/api/AnswerCache.h"

namespace zelnet::api {

class ReadCache {
public:
    static constexpr uint64_t kPeer = 1;    // below every id the helper gives its requests
    static constexpr size_t kMaxKept = 64;  // answers; more distinct reads go to the engine

    // The caller decides which reads are hot and keys each by its serialized request.
    // The kept answer to a hot read; null when there is none or it may be out of date.
    std::shared_ptr<const EngineAnswer> Find(const std::string& key);
    // A hot read goes to the engine: its ticket, handed back with the answer.
    uint64_t ReadSent();
    void ReadAnswered(const std::string& key, uint64_t ticket,
                      const std::shared_ptr<const EngineAnswer>& answer);
    // A request that may change something goes to the engine / is answered (or given up).
    void ChangeSent();
    void ChangeDone();
    // What the engine sent to client id kPeer.
    void Notice(std::string_view bytes);
    void EngineGone();

    size_t Hits() const;

private:
    void DropAllLocked();

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const EngineAnswer>> answers_;
    uint64_t generation_ = 0;
    uint64_t sequence_ = 0;
    bool engineAnswers_ = false;
    size_t changesInFlight_ = 0;
    size_t hits_ = 0;
};

}  // namespace zelnet::api
