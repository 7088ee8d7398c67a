#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace zel::triggering {

// The copy of the trigger engine's tables that threads other than the trigger loop may print
// (the watchdog's panic dump, DumpStateToLog): the loop marks every change and, after a tick that
// changed something, publishes a fresh description. Nobody off the loop reads the live tables.
class TriggerStateDump {
public:
    struct Copy {
        std::string text;
        double at = 0.0;  // the engine time of the tick that wrote it
    };

    // Loop: something a dump shows changed.
    void MarkChanged() { ++version_; }
    // Loop: whether a change was marked since the last Publish.
    bool Stale() const { return version_ != publishedVersion_; }
    // Loop: the description of the tables as of the tick at `at`.
    void Publish(std::string text, double at);

    // Any thread.
    Copy Latest() const;

private:
    uint64_t version_ = 0;
    uint64_t publishedVersion_ = ~uint64_t{0};
    mutable std::mutex mutex_;
    Copy published_;
};

}  // namespace zel::triggering
