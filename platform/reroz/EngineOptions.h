#pragma once

// The software engine's options text: "key=value" pairs separated by ";". Values it cannot use
// are logged and ignored.

#include <cstdint>
#include <string>
#include <vector>

namespace reroz {

struct VirtualDisplay {
    std::string name;
    int32_t width = 1920;
    int32_t height = 1080;
    double rate = 60.0;
};

struct EngineOptions {
    bool manual = false;  // clock=manual|steady
    double fps = 60.0;    // fps=1..240
    // workers=0..16: band workers beside the rendering thread; by default one per processor
    // beside it (DefaultWorkers).
    int32_t workers = DefaultWorkers();
    std::vector<VirtualDisplay> displays;  // displays=NAME:WxH@RATE,...
    std::string inputs;                    // inputs=synthetic:tone,... (see SyntheticDevices)
    // clockskew=SECONDS: the steady clock moved by a fixed amount, so that engines on one machine
    // can stand for machines whose clocks differ (tests of linked engines); -86400..86400.
    double clockSkew = 0.0;

    static EngineOptions Parse(const std::string& text);
    // One band worker per processor beside the rendering thread (0-16; 3 when the count of
    // processors is unknown): the shorter a frame's bands take, the larger the margin it keeps
    // against a thread the system holds up.
    static int32_t DefaultWorkers();
};

}  // namespace reroz
