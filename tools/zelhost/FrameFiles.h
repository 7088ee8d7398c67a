// The frames zelhost writes of the software engine's outputs: each audience output's frame at a
// time after the show was fed, or the ones a show script asks for while it plays.
#pragma once

#include <filesystem>

#include "ScriptRunner.h"
#include "ShowScript.h"

namespace reroz {
class SoftwareEngine;
}

namespace zelhost {

// Renders up to `at` seconds after the workspace's screens went up (the caller activated its
// display settings operation) and writes each audience output's frame into `folder`. False when
// nothing could be written.
bool WriteFrames(reroz::SoftwareEngine& engine, const std::filesystem::path& folder, double at);

// Puts the workspace's screens up (`ScriptRunner::ShowWorkspace`), plays `script` with `runner`
// once they reached the engine, and prints how many frames each output drew meanwhile; false
// when a step failed or no output came.
bool PlayScript(reroz::SoftwareEngine& engine, ScriptRunner& runner, const ParsedScript& script);

}  // namespace zelhost
