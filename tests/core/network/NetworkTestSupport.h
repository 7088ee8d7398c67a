/*
 * Records what the engine sends to its host and to its helper, so that a test can inspect it
 * afterwards. The host callbacks are static and find their FakeNetworkHost through the user
 * pointer, then append to its list under its mutex. FakeHelper does the same for data arriving
 * over its hub connection. Tests read both through functions that return filtered copies, so the
 * results can be examined while more traffic arrives. The reply and latch settings have no setters
 * that lock, so a test should set them before traffic starts.
 */
#pragma once

// A fake host for the network callbacks and a fake helper connected to the hub in-process.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "IpcTestSupport.h"
#include "platform/ipc/ZelIpc.h"
#include "zelcore/zelcore.h"

namespace zel::test {

struct HostCall {
    std::string what;  // "open", "close", "message"
    uint64_t id = 0;
    int64_t kind = 0;
    std::string bytes;  // a message's bytes; the 16-byte record of the all-clients close
};

// The host side of on_open / on_close / on_message. `reply` (when set) is returned to the engine
// in a malloc'd block with `replyResult`.
struct FakeNetworkHost {
    std::mutex mutex;
    std::vector<HostCall> calls;
    std::string reply;
    int32_t replyResult = 1;
    // Matters when replyResult is 0 and reply is not empty: the block is then handed out although
    // the result says no.
    bool giveBlockEvenWhenRefusing = false;
    zel::ipc::test::Latch* blockIn = nullptr;     // on_message waits here when set
    zel::ipc::test::Latch* entered = nullptr;

    static FakeNetworkHost* From(void* user) { return static_cast<FakeNetworkHost*>(user); }

    static void Open(uint64_t id, void* user, void* kind, void** slot) {
        auto* h = From(user);
        std::lock_guard lock(h->mutex);
        // The kind travels as the pointer's value, not as an address to read from, hence the casts
        // back to an integer.
        h->calls.push_back({"open", id, static_cast<int64_t>(reinterpret_cast<intptr_t>(kind)), {}});
        *slot = h;
    }
    static void Close(uint64_t id, int32_t kind, void* user, void* context) {
        auto* h = From(user);
        std::string record;
        // An id of UINT64_MAX stands for all clients. The context must then point to at least 16
        // readable bytes, which are copied whether or not they contain zeros.
        if (id == UINT64_MAX && context != nullptr) {
            record.assign(static_cast<const char*>(context), 16);  // a host reads the record
        }
        std::lock_guard lock(h->mutex);
        h->calls.push_back({"close", id, kind, std::move(record)});
    }
    static int32_t Message(uint64_t id, int32_t kind, void* user, void*,
                           const ZelDataBuffer* in, ZelDataBuffer* out) {
        auto* h = From(user);
        // Signals before waiting, so a test can wait until the callback is inside and act while it
        // is held there. Both steps come before the lock; otherwise Calls would block for as long
        // as the callback does.
        if (h->entered != nullptr) {
            h->entered->Open();
        }
        if (h->blockIn != nullptr) {
            h->blockIn->Wait();
        }
        std::lock_guard lock(h->mutex);
        h->calls.push_back({"message", id, kind,
                            std::string(reinterpret_cast<const char*>(in->data), in->length)});
        // With an empty reply, or a refusal without the flag, out is left untouched. The fake does
        // not free the block it hands out.
        if (!h->reply.empty() && (h->replyResult != 0 || h->giveBlockEvenWhenRefusing)) {
            out->data = static_cast<uint8_t*>(std::malloc(h->reply.size()));
            std::memcpy(out->data, h->reply.data(), h->reply.size());
            out->length = h->reply.size();
        }
        return h->replyResult;
    }

    std::vector<HostCall> Calls(const std::string& what) {
        std::lock_guard lock(mutex);
        std::vector<HostCall> out;
        for (auto& c : calls) {
            if (c.what == what) {
                out.push_back(c);
            }
        }
        return out;
    }
};

// Stands in for the network helper: registers out-endpoints and records what arrives.
struct FakeHelper {
    std::mutex mutex;
    std::vector<std::tuple<int, uint64_t, std::string>> received;
    zel_ipc_connection* connection = nullptr;

    explicit FakeHelper(std::vector<int> endpoints) {
        // The address of this object is the context that OnData casts back, so the helper must
        // stay where it was built while connected.
        connection = connect_to_hub(this, 1, nullptr);
        for (int ep : endpoints) {
            register_endpoint(connection, ep, &FakeHelper::OnData, nullptr);
        }
    }
    // Disconnecting in the destructor body comes before the members are destroyed, while the mutex
    // and the list still exist.
    ~FakeHelper() { disconnect_from_hub(connection); }

    static void OnData(void* context, int endpoint, uint64_t peer, const char* data,
                       uint64_t length, void*) {
        auto* self = static_cast<FakeHelper*>(context);
        std::lock_guard lock(self->mutex);
        // Copies by length, so the record keeps embedded zero bytes and does not depend on the
        // caller's buffer.
        self->received.emplace_back(endpoint, peer, std::string(data, length));
    }
    void Write(int endpoint, uint64_t peer, const std::string& bytes) {
        write_data(connection, endpoint, peer, bytes.data(), static_cast<int>(bytes.size()));
    }
    std::vector<std::tuple<int, uint64_t, std::string>> On(int endpoint) {
        std::lock_guard lock(mutex);
        std::vector<std::tuple<int, uint64_t, std::string>> out;
        for (auto& r : received) {
            if (std::get<0>(r) == endpoint) {
                out.push_back(r);
            }
        }
        return out;
    }
};

}  // namespace zel::test
