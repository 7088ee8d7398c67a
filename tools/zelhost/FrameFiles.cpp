// The frames zelhost writes of the software engine's outputs: each audience output's frame at a
// time after the show was fed, or the ones a show script asks for while it plays.
#include "FrameFiles.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "HostCommon.h"
#include "platform/reroz/SoftwareEngine.h"

namespace fs = std::filesystem;

namespace zelhost {

namespace {

// Render ids come from documents: only plain characters reach a file name.
std::string FileNameFor(const std::string& renderId) {
    std::string name;
    for (char c : renderId) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return (name.empty() ? std::string("output") : name.substr(0, 100)) + ".png";
}

// Waits (bounded) for the workspace to reach the engine: its audience outputs, or nothing.
std::vector<std::string> AudienceOutputs(reroz::SoftwareEngine& engine) {
    std::vector<std::string> outputs;
    for (int i = 0; i < 200 && outputs.empty(); ++i) {
        engine.RenderFrames(1);
        outputs = engine.OutputIds(true);
        if (outputs.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (outputs.empty()) {
        Print("zelhost: no audience output to write\n");
    }
    return outputs;
}

bool WaitForOutputs(reroz::SoftwareEngine& engine) {
    return !AudienceOutputs(engine).empty();
}

}  // namespace

bool WriteFrames(reroz::SoftwareEngine& engine, const fs::path& folder, double at) {
    const std::vector<std::string> outputs = AudienceOutputs(engine);
    if (outputs.empty()) {
        return false;
    }
    engine.RenderUntil(engine.GetTime() + at);
    bool ok = true;
    for (const std::string& id : outputs) {
        const fs::path file = folder / FileNameFor(id);
        const auto output = engine.DescribeOutput(id);
        if (engine.SnapshotPng(id, file.string())) {
            Print("zelhost: frame of \"%s\" (%dx%d, frame %llu at %.3f s) -> %s\n",
                  output.name.c_str(), output.width, output.height,
                  static_cast<unsigned long long>(output.frameCounter), output.frameTime,
                  file.c_str());
        } else {
            Print("zelhost: cannot write %s\n", file.c_str());
            ok = false;
        }
    }
    return ok;
}

bool PlayScript(reroz::SoftwareEngine& engine, ScriptRunner& runner, const ParsedScript& script) {
    if (!runner.ShowWorkspace() || !WaitForOutputs(engine)) {
        return false;
    }
    bool ok = true;
    // What each output drew while the script played: on the steady clock, one frame a refresh is
    // due, and the difference is what the engine dropped.
    std::map<std::string, uint64_t> framesBefore;
    for (const std::string& id : engine.OutputIds(false)) {
        framesBefore[id] = engine.DescribeOutput(id).frameCounter;
    }
    const auto started = std::chrono::steady_clock::now();
    if (!runner.Run(script)) {
        ok = false;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const auto& [id, before] : framesBefore) {
        Print("zelhost: output %s drew %llu frame(s) in %.3f s\n", id.c_str(),
              static_cast<unsigned long long>(engine.DescribeOutput(id).frameCounter - before),
              seconds);
    }
    return ok;
}

}  // namespace zelhost
