// Plays a show script against an engine instance whose outputs a software render engine draws, on
// its manual clock (rendered step by step, so every run gives the same frames) or its steady one
// (running in real time): each step runs at its time on that clock, and "frames" steps write
// every output (audience and stage) as a PNG.
//
// The host's side of a show is what zelhost plays here: it knows which cue of a presentation
// comes next, fetches the cue files the converter made (<show>/cues/), gives each trigger a
// handle and activates it once the engine prerolled it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "OperationEvents.h"
#include "ShowScript.h"
#include "zelcore/zelcore.h"

namespace reroz {
class SoftwareEngine;
}

namespace zelhost {

// The exports a script needs, looked up in the loaded library.
struct EngineCalls {
    ZelResult (*sendData)(ZelCoreInstance, const uint8_t*, int32_t) = nullptr;
    int64_t (*acquireHandle)(ZelCoreInstance) = nullptr;
    ZelResult (*activate)(ZelCoreInstance, uint64_t) = nullptr;
    ZelResult (*clearLayer)(ZelCoreInstance, int32_t, int32_t, void*) = nullptr;
    ZelResult (*testPattern)(ZelCoreInstance, uint64_t, uint64_t) = nullptr;
    // Plays the next build of the slide on air; false when it has none left or the engine
    // refused. The host's: it follows the slide on air.
    bool (*nextBuild)() = nullptr;
    // The cue file of a show's presentation as the host fires it, with where it comes from (its
    // playlist and item); empty for a file that is no cue of a presentation, which is sent as
    // read. The host's: a cue fired by a step names its playlist as one a client fires does.
    std::string (*firedCue)(const std::filesystem::path& file) = nullptr;
    // The cue file after (1) or before (-1) a cue file, as the host counts: in its presentation,
    // or in the playlist item whose cue file it is; empty for none. The host's.
    std::filesystem::path (*stepFile)(const std::filesystem::path& file, int delta) = nullptr;
    // Runs the trigger side's tick at the engine's present time and returns once it ran
    // (zelTriggerTick); needed on the manual clock.
    ZelResult (*tick)(ZelCoreInstance) = nullptr;
    bool Complete() const {
        return sendData && acquireHandle && activate && clearLayer && testPattern;
    }
};

// Whether a serialized kx.data.SendData holds a trigger cue (and scans).
bool HoldsTriggerCue(const std::vector<uint8_t>& sendData);
// Adds trigger_cue.trigger_handle to a serialized kx.data.SendData that holds a trigger cue: a
// second occurrence of an embedded message merges into the first. False (bytes unchanged) for
// a message that holds no trigger cue or does not scan.
bool SetTriggerHandle(std::vector<uint8_t>* sendData, uint64_t handle);

class ScriptRunner {
public:
    ScriptRunner(ZelCoreInstance instance, const EngineCalls& calls, reroz::SoftwareEngine& engine,
                 std::filesystem::path show, std::filesystem::path frames);

    // Puts the workspace's screens up as a host does: the engine prepares a display settings
    // operation for the workspace the show fed, and its screens and outputs appear only when
    // that operation executes, so it is activated once ready. False when the engine prepared
    // no operation within the step budget.
    bool ShowWorkspace();
    // Plays every step, once ShowWorkspace put the screens up; false (with the reason printed)
    // at the first step that cannot run.
    bool Run(const ParsedScript& script);
    // Paths of the files written so far (frames and sound).
    const std::vector<std::string>& Written() const { return written_; }

    // Writes every output's picture as <label>-<output>.png, once the picture settled; `quiet`
    // writes the current picture at once, prints nothing and does not list the files.
    bool WriteFrames(const std::string& label, bool quiet = false);
    // Writes what the main sound device played over the last second (its 16 channels, 48 kHz,
    // 32-bit float) as <label>-main.wav.
    bool WriteSound(const std::string& label);

    // Activates operations the engine started on its own (the display settings of a new
    // workspace, a cue fired through the network API) once they are ready, as a host does;
    // waits up to `firstMs` for the first and `moreMs` for each further one. The number
    // activated. Once the script is done it may run on one thread while another writes quiet
    // frames.
    int ActivateEngineOperations(int firstMs, int moreMs = 100);

private:
    bool RunStep(const ScriptStep& step);
    bool TriggerFile(const std::filesystem::path& file, const std::string& what, int line);
    bool Clear(const std::string& target, int line);
    bool TestPattern(int line);
    // Waits for the operation of `handle` to be prerolled, activates it and waits for it to go
    // on air; false (with the reason printed) when it does not.
    bool ActivateWhenReady(uint64_t handle, const std::string& what, int line);
    // Renders (at the same clock time) until the outputs stop changing, bounded in real time,
    // so that work the engine finishes on its own threads reaches the frame.
    void Settle();
    // Brings the engine's clock to `time`: renders up to it on the manual clock, waits for it on
    // the steady one; what the engine starts meanwhile goes on air once ready.
    void WaitUntil(double time);
    // Manual clock: moves the clock to `time`, runs the trigger side's tick there and draws the
    // frame at that time.
    void RenderFrameAt(double time);
    // Activates the operations the engine started since (a completion target) that are ready;
    // while one is not, waits up to `waitMs` at a time for the engine's next report.
    void ActivateStartedMeanwhile(int waitMs);
    // Hands what ActivateStartedMeanwhile still waits for to ActivateEngineOperations.
    void HandBackStarted();

    ZelCoreInstance instance_;
    EngineCalls calls_;
    reroz::SoftwareEngine& engine_;
    std::filesystem::path show_;
    std::filesystem::path frames_;
    double start_ = 0.0;
    std::string presentation_;        // the last presentation a cue was triggered of
    int cue_ = 0;                     // and that cue's number
    std::filesystem::path lastFile_;  // the cue file a step triggered last
    uint64_t activated_ = 0;          // the highest handle activated (or given up on) so far
    // Operations the engine started between steps, not yet ready.
    std::vector<uint64_t> started_;
    std::vector<std::string> written_;
    bool tickFailed_ = false;  // a tick that failed was reported once
    // Quiet writes: the frame (and whether it showed) each output's file last held, so that a
    // picture that did not change is not encoded again twice a second.
    std::map<std::string, std::pair<uint64_t, bool>> liveWritten_;
};

}  // namespace zelhost
