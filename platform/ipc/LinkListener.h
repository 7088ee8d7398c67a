#pragma once

// The hub's listening socket for a helper started by hand: a Unix socket in a private folder,
// served on the runtime's I/O thread. Only peers running as our own user are handed on; the
// token they must then send in their HELLO is checked by the hub. Internal to libzelipc.

#include <functional>
#include <memory>
#include <string>

#include "platform/ipc/IpcRuntime.h"

namespace zel::ipc {

class LinkListener {
public:
    // Makes a 0700 folder under `baseFolder`, binds "hub.sock" (0600) in it and writes the token's
    // 64 hex digits to "token" (0600) beside it. `onPeer` runs on the I/O thread with each
    // accepted descriptor of our own user, which it takes over. Null on any failure.
    static std::unique_ptr<LinkListener> Open(std::shared_ptr<Runtime> runtime,
                                              const std::string& baseFolder,
                                              const std::string& tokenHex,
                                              std::function<void(int fd)> onPeer);
    virtual ~LinkListener() = default;
    virtual const std::string& SocketPath() const = 0;
    // Stops accepting and removes the socket, the token file and the folder. Idempotent; onPeer
    // does not run once this has returned.
    virtual void Close() = 0;
};

}  // namespace zel::ipc
