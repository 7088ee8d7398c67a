#include "core/logging/SendErrorToHost.h"

#include "core/logging/Log.h"
#include "core/logging/LogHooks.h"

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

// Until the instance supplies the host path, the error-to-host hook stands in for it; the log
// keeps a record either way.
void SendErrorToHost(const std::string& text) {
    LogError("%s", text.c_str());
    if (t_forwarding) {
        return;
    }
    LogHooks::ErrorToHostFunction forward = CurrentLogHooks().errorToHost;
    if (forward == nullptr) {
        return;
    }
    ForwardingScope scope;
    forward(text.c_str());
}

}  // namespace zel
