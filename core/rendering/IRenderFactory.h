#pragma once

#include <cstdint>
#include <string>

namespace rendering {

// What the trigger engine, the test patterns and the streaming controller make render objects
// with.
class IRenderFactory {
public:
    virtual ~IRenderFactory() = default;

    // What a recording reports when it starts (phase 1) or stops (phase 0). Destination kinds:
    // 0 file on disk, 1 RTMP, 2 the streaming service; the texts are what the streaming
    // controller's start takes.
    struct StartStopCallbackData {
        int32_t destinationKind = 0;
        int32_t phase = 0;
        std::string texts[4];
    };

    // The render engine's time in seconds; 0 while there is no engine.
    virtual double GetEngineTime() = 0;
};

}  // namespace rendering
