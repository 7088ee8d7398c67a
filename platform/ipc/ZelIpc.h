#pragma once

// libzelipc: the in-process message hub the engine's network side runs on, the link that carries
// it to the network helper process, and plain TCP endpoints.
//
// Routing is by endpoint: each endpoint has one registrant (the last registration wins), and
// write_data(ep, id) hands the bytes to that registrant with `id` as the peer id. Every callback
// runs on the library's delivery threads, serially per (connection, endpoint); no library lock is
// held while a callback runs. Handles stay valid until disconnect_from_hub / tcp_close_endpoint,
// even after the hub stopped; calls on a dead handle do nothing.

#include <cstdint>

struct zel_ipc_hub;
struct zel_ipc_connection;
struct zel_tcp_endpoint;

// Hub status values given to the status callback.
enum : int {
    ZEL_IPC_STATUS_UP = 0,
    ZEL_IPC_STATUS_STARTING = 1,
    ZEL_IPC_STATUS_FAILED = 2,
    ZEL_IPC_STATUS_ENDPOINT_REGISTERED = 3,  // *value = endpoint
    ZEL_IPC_STATUS_ENDPOINT_LOST = 4,        // *value = endpoint
};

using zel_ipc_status_callback = void (*)(void* user, int status, int* value);
using zel_ipc_log_function = void (*)(const char* format, ...);
using zel_ipc_data_callback = void (*)(void* context, int endpoint, uint64_t peer, const char* data,
                                       uint64_t length, void* user);
using zel_ipc_registration_callback = void (*)(void* context, int registered, uint64_t peer,
                                               void* user);
// Endpoint notices for a connection: `up` is 1 when someone registered `endpoint`, 0 when it lost
// its registrant. The engine passes none.
using zel_ipc_connection_callback = void (*)(void* context, int endpoint, int up);
using zel_tcp_receive_callback = uint64_t (*)(void* user, const char* data, uint64_t length,
                                              int unread);

// --- hub --------------------------------------------------------------------------------------
// Starts the process-wide hub. Status 1 then 0 (or 2) arrive on the status strand. Returns null
// when a hub runs already or the threads cannot be started.
zel_ipc_hub* zel_ipc_hub_start(void* user, zel_ipc_status_callback status,
                               zel_ipc_log_function info, zel_ipc_log_function warning,
                               zel_ipc_log_function error);
// Idempotent. Closes the links, marks every connection dead, drops queued callbacks and waits for
// running ones (except on the calling thread). No callback of the hub runs afterwards.
void zel_ipc_hub_stop(zel_ipc_hub* hub);

// In-process connection to the running hub (or, without a hub, a dead handle that does nothing).
zel_ipc_connection* connect_to_hub(void* context, int clientId, zel_ipc_connection_callback cb);
// Removes the registrations the connection still owns and waits for its running callbacks, unless
// called from one of them. Null is ignored.
void disconnect_from_hub(zel_ipc_connection* connection);
// Everything disconnect_from_hub does except freeing the handle: for owners whose handle may still
// be shared by writers on other threads. The handle stays valid (and dead) until disconnected.
void zel_ipc_close_connection(zel_ipc_connection* connection);
int register_endpoint(zel_ipc_connection* connection, int endpoint, zel_ipc_data_callback cb,
                      void* user);
int set_client_registration_callback(zel_ipc_connection* connection, int endpoint,
                                     zel_ipc_registration_callback cb);
// Copies the bytes before it returns and never blocks. Without a registrant the write is dropped.
int write_data(zel_ipc_connection* connection, int endpoint, uint64_t peer, const char* data,
               int length);

// --- the helper's side -------------------------------------------------------------------------
// Connects over an inherited stream socket (the helper's end of the hub's socket pair). The
// library owns `fd` from here on.
zel_ipc_connection* zel_ipc_link_connect_fd(int fd, void* context, int clientId,
                                            zel_ipc_connection_callback cb);
// Tells the registrant of `endpoint` that a remote peer came or went.
int zel_ipc_announce_client(zel_ipc_connection* connection, int endpoint, uint64_t peer,
                            int registered);
// 1 while a link connection is open, 0 once the hub side went away (EOF, BYE or a bad frame).
int zel_ipc_link_is_open(zel_ipc_connection* connection);

// The engine's side of the helper link: a socket pair whose one end the hub adopts as a pending
// link (it must say HELLO within 10 s). Returns the other end (close-on-exec set; the spawner
// places it at fd 3 in the child), or -1.
int zel_ipc_hub_create_child_link(zel_ipc_hub* hub);

// --- a helper started by hand -----------------------------------------------------------------
// Listens for helpers on a Unix socket "hub.sock" (0600) in a fresh 0700 folder under
// $XDG_RUNTIME_DIR (else /tmp), beside a 0600 file "token" with the 64 hex digits of a random
// 32-byte token. A peer must run as our user and send that token in its HELLO (compared in
// constant time); it is then a link like a spawned helper's. Writes the socket's path to `path`.
// Returns 0, or -1 (no socket, `pathSize` too small, a listener already open, the hub stopped).
// The hub's stop removes the socket, the token file and the folder.
int zel_ipc_hub_listen(zel_ipc_hub* hub, char* path, int pathSize);
// The helper's side of it: connects to `path` and proves itself with `token` (64 hex digits).
// Null when the socket cannot be reached or the token is malformed; a wrong token ends the link.
zel_ipc_connection* zel_ipc_link_connect_socket(const char* path, const char* token, void* context,
                                                int clientId, zel_ipc_connection_callback cb);

struct zel_ipc_stats {
    uint64_t dropped_writes;  // writes to an endpoint without a registrant
    uint64_t delivered;       // data callbacks run
    uint64_t links_opened;
    uint64_t links_closed;
    uint64_t bad_frames;
};
void zel_ipc_hub_get_stats(zel_ipc_hub* hub, zel_ipc_stats* stats);

// --- TCP endpoints -----------------------------------------------------------------------------
void tcp_startup();
// Gives every open endpoint its final zero-length callback.
void tcp_shutdown();
// Synchronous connect (2 s timeout) on the caller's thread; null on failure.
zel_tcp_endpoint* tcp_connect_endpoint(const char* host, int port, zel_tcp_receive_callback cb,
                                       void* user);
int tcp_write_data(zel_tcp_endpoint* endpoint, const char* data, int length, int flags);
// No callback runs after this returns (it waits for a running one unless called from it).
void tcp_close_endpoint(zel_tcp_endpoint* endpoint);
// Idle timeout: no byte in either direction for this long ends the endpoint (default 30000 ms).
void tcp_set_endpoint_timeout(zel_tcp_endpoint* endpoint, int milliseconds);
