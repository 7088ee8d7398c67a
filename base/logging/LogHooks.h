#pragma once

namespace zel {

// The logging entry points handed to code that has no access to the engine instance (the text
// engine, the renderer library). Creation of the instance publishes them.
struct LogHooks {
    using LogFunction = void (*)(const char* format, ...);
    // Returns true when the text reached the host.
    using ErrorToHostFunction = bool (*)(const char* text);

    LogFunction info = nullptr;
    LogFunction warning = nullptr;
    LogFunction error = nullptr;
    ErrorToHostFunction errorToHost = nullptr;
};

// Stores every entry of `hooks` process-wide, each by its own atomic exchange.
void PublishLogHooks(const LogHooks& hooks);

// A copy of the published entries; entries never published are null.
LogHooks CurrentLogHooks();

}  // namespace zel
