// A show script: timed steps a headless host plays against the engine, one per line.
//
//   # a comment runs to the end of its line; blank lines are ignored
//   at 0.0 trigger cue 1 of presentation morning-light
//   at 2.5 next
//   at 3.0 previous
//   at 3.5 next build                    (the next build of the slide on air)
//   at 4.0 trigger test-pattern          (a named cue of the show's cues/ folder)
//   at 4.5 show message welcome          (the same, in the operator's words)
//   at 5.0 test pattern                  (colour bars on every screen, drawn by the host)
//   at 6.0 clear slide                   (slide, messages, props, media, audio, pattern, all,
//                                         announcements: all of theirs)
//   at 7.0 frames after-clear            (writes every output as <label>-<output>.png)
//   at 7.5 sound after-clear             (writes the main sound device's last second as
//                                         <label>-main.wav)
//
// Times are seconds from the start of the show, never decreasing from one line to the next.
// The parser knows nothing of the engine: it only checks the text.
#pragma once

#include <string>
#include <vector>

namespace zelhost {

enum class StepKind {
    kTriggerPresentationCue,  // cue `number` (from 1) of presentation `name`
    kNext,                    // the cue after the last presentation cue triggered
    kPrevious,                // the cue before it
    kNextBuild,               // the next build of the slide on air
    kTriggerNamedCue,         // the cue file `name`
    kClear,                   // the clear target `name`
    kTestPattern,
    kFrames,  // write every output; `name` is the label of the files
    kSound,   // write the main sound device's last second; `name` is the label of the file
};

struct ScriptStep {
    int line = 0;     // where it was written, from 1
    double at = 0.0;  // seconds from the start
    StepKind kind = StepKind::kNext;
    int number = 0;    // kTriggerPresentationCue
    std::string name;  // presentation, cue file, clear target, frame or sound label
};

struct ParsedScript {
    std::vector<ScriptStep> steps;
    std::string error;  // "line N: ..." for the first bad line; empty when the script is good
    bool ok() const { return error.empty(); }
};

// The clear targets a script may name, in the order the help text lists them.
const std::vector<std::string>& ClearTargets();

ParsedScript ParseShowScript(const std::string& text);

}  // namespace zelhost
