#include "base/logging/SendErrorToHost.h"

#include "base/logging/Log.h"
#include "base/logging/LogHooks.h"

namespace zel {
namespace {

// Set while the hook runs on this thread: a hook that leads back here (directly or through a
// failure it reports) must not recurse without end.
thread_local bool t_forwarding = false;

class ForwardingScope {
public:
    ForwardingScope() { t_forwarding = true; }
    ~ForwardingScope() { t_forwarding = false; }
    ForwardingScope(const ForwardingScope&) = delete;
    ForwardingScope& operator=(const ForwardingScope&) = delete;
};

}  // namespace

// The instance publishes its host path as the error-to-host hook. Without one (no instance yet,
// or a hook that leads back here) the text goes to the log so it is not lost; with one, the host
// shows it and callers that also want a log line write their own.
void SendErrorToHost(const std::string& text) {
    LogHooks::ErrorToHostFunction forward = CurrentLogHooks().errorToHost;
    if (t_forwarding || forward == nullptr) {
        LogError("%s", text.c_str());
        return;
    }
    ForwardingScope scope;
    forward(text.c_str());
}

}  // namespace zel
