#pragma once

// Logging of the media exports is registered once per process: the cases of a program that read
// log lines share one host of type `Host` (a `Receive(void*, ...)` entry for ZelMediaCallback),
// registered at the first use with the filter "debug" and unregistered at the program's exit.
// Each case looks only at the lines that came after its own start.

#include <stdlib.h>

#include "zelcore/zel_media.h"

namespace zel::testing {

template <class Host>
Host& ProcessLogHost() {
    static Host* const log = [] {
        auto* host = new Host;  // lives as long as the logging thread that calls it
        ::setenv("ZEL_MEDIA_LOG", "debug", 1);
        const ZelMediaCallback cb{host, &Host::Receive};
        RegisterLogging(&cb);
        ::unsetenv("ZEL_MEDIA_LOG");
        // The logging thread ends before the program's statics do, and calls the host no more.
        std::atexit([] { UnregisterLogging(); });
        return host;
    }();
    return *log;
}

}  // namespace zel::testing
