// Playing a show script's steps on the engine's clock and writing its frames (ScriptRunner.h).

#include "ScriptRunner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#include "HostAnswers.h"
#include "HostFiles.h"
#include "platform/reroz/AudioMixer.h"
#include "platform/reroz/SoftwareEngine.h"

namespace fs = std::filesystem;

namespace zelhost {

namespace {

// One call per line: stdout's own lock keeps it whole beside the engine's callback lines.
template <typename... Args>
void Say(const char* format, Args... args) {
    std::printf(format, args...);
    std::fflush(stdout);
}

// Host events the runner waits for.
constexpr int32_t kExecuting = OperationEvents::kExecuting;
constexpr int32_t kReleased = OperationEvents::kReleased;
// How long a step may take the engine, in real time, before the script stops with an error.
constexpr int kStepBudgetMs = 10000;

void PutVarint(std::vector<uint8_t>* out, uint64_t value) {
    while (value >= 0x80) {
        out->push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out->push_back(static_cast<uint8_t>(value));
}

// The engine's clear layers: 2 slide, 6 messages, 5 props, 1 background media, 7 audio, 17 all
// (the announcements clear all of their own layers).
int32_t ClearLayerOf(const std::string& target) {
    if (target == "slide")
        return 2;
    if (target == "messages")
        return 6;
    if (target == "props")
        return 5;
    if (target == "media")
        return 1;
    if (target == "audio")
        return 7;
    return 17;
}

// Render ids come from documents: only plain characters reach a file name.
std::string Plain(const std::string& text) {
    std::string name;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return name.empty() ? std::string("output") : name.substr(0, 100);
}

// An opaque black picture of an output's size: what the display of a hidden output shows.
bool WriteBlackPng(const fs::path& path, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        return false;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    for (size_t i = 3; i < pixels.size(); i += 4) {
        pixels[i] = 255;
    }
    return reroz::WriteRgbaPng(path.string(), pixels.data(), width, height);
}

}  // namespace

bool HoldsTriggerCue(const std::vector<uint8_t>& sendData) {
    // kx.data.SendData.trigger_cue is field 6.
    std::string_view cue;
    return FindField(
        std::string_view(reinterpret_cast<const char*>(sendData.data()), sendData.size()), {6},
        &cue);
}

bool SetTriggerHandle(std::vector<uint8_t>* sendData, uint64_t handle) {
    constexpr uint64_t kTriggerCueKey = (6 << 3) | 2;
    if (!HoldsTriggerCue(*sendData)) {
        return false;
    }
    std::vector<uint8_t> handleField;
    PutVarint(&handleField, 1 << 3);  // TriggerCue.trigger_handle
    PutVarint(&handleField, handle);
    PutVarint(sendData, kTriggerCueKey);
    PutVarint(sendData, handleField.size());
    sendData->insert(sendData->end(), handleField.begin(), handleField.end());
    return true;
}

ScriptRunner::ScriptRunner(ZelCoreInstance instance, const EngineCalls& calls,
                           reroz::SoftwareEngine& engine, fs::path show, fs::path frames)
    : instance_(instance),
      calls_(calls),
      engine_(engine),
      show_(std::move(show)),
      frames_(std::move(frames)) {}

bool ScriptRunner::ShowWorkspace() {
    // The workspace starts the display settings operation; nothing else runs before it did.
    if (calls_.activate == nullptr || ActivateEngineOperations(kStepBudgetMs) == 0) {
        Say("zelhost: the engine did not prepare the screens of the workspace\n");
        return false;
    }
    return true;
}

bool ScriptRunner::Run(const ParsedScript& script) {
    if (!calls_.Complete()) {
        Say("zelhost: this library lacks the trigger calls a script needs\n");
        return false;
    }
    if (engine_.IsManualClock() && calls_.tick == nullptr) {
        Say("zelhost: this library cannot tick its trigger side by the manual clock\n");
        return false;
    }
    Settle();
    start_ = engine_.GetTime();
    Say("zelhost: playing %zu step(s) from engine time %.3f s\n", script.steps.size(), start_);
    // A step the engine could not take is reported and the show goes on, as it would in the
    // room; the run still fails at the end.
    int failed = 0;
    for (const ScriptStep& step : script.steps) {
        WaitUntil(start_ + step.at);
        if (!RunStep(step)) {
            ++failed;
        }
        OperationEvents::Instance().Forget(activated_);
    }
    HandBackStarted();
    Say("zelhost: script done at %.3f s, %zu frame(s) written, %d step(s) failed\n",
        engine_.GetTime() - start_, written_.size(), failed);
    return failed == 0;
}

bool ScriptRunner::RunStep(const ScriptStep& step) {
    switch (step.kind) {
        case StepKind::kTriggerPresentationCue:
        case StepKind::kNext:
        case StepKind::kPrevious: {
            if (step.kind != StepKind::kTriggerPresentationCue && calls_.stepFile != nullptr &&
                !lastFile_.empty() && lastFile_.parent_path() == show_ / "cues") {
                // After a cue file of the show's own (not a presentation's), the host knows
                // where it stands: in the playlist item whose cue file it is, or nowhere.
                const bool next = step.kind == StepKind::kNext;
                const fs::path file = calls_.stepFile(lastFile_, next ? 1 : -1);
                std::error_code ec;
                const std::string from = fs::relative(lastFile_, show_ / "cues", ec).string();
                if (file.empty()) {
                    Say("zelhost: script line %d: no cue comes %s %s\n", step.line,
                        next ? "after" : "before", from.c_str());
                    return false;
                }
                if (!TriggerFile(file, fs::relative(file, show_ / "cues", ec).string(),
                                 step.line)) {
                    return false;
                }
                lastFile_ = file;
                return true;
            }
            std::string presentation = presentation_;
            int cue = cue_;
            if (step.kind == StepKind::kTriggerPresentationCue) {
                presentation = step.name;
                cue = step.number;
            } else if (presentation.empty()) {
                Say("zelhost: script line %d: no presentation cue was triggered before\n",
                    step.line);
                return false;
            } else {
                cue += step.kind == StepKind::kNext ? 1 : -1;
            }
            const fs::path file =
                show_ / "cues" / presentation / (std::to_string(cue) + ".senddata");
            std::error_code ec;
            if (cue < 1 || !fs::is_regular_file(file, ec)) {
                Say("zelhost: script line %d: presentation \"%s\" has no cue %d (%s)\n", step.line,
                    presentation.c_str(), cue, file.c_str());
                return false;
            }
            if (!TriggerFile(file, presentation + " cue " + std::to_string(cue), step.line)) {
                return false;
            }
            presentation_ = presentation;
            cue_ = cue;
            lastFile_ = file;
            return true;
        }
        case StepKind::kTriggerNamedCue: {
            const fs::path file = show_ / "cues" / (step.name + ".senddata");
            std::error_code ec;
            if (!fs::is_regular_file(file, ec)) {
                Say("zelhost: script line %d: the show has no cue \"%s\" (%s)\n", step.line,
                    step.name.c_str(), file.c_str());
                return false;
            }
            if (!TriggerFile(file, step.name, step.line)) {
                return false;
            }
            lastFile_ = file;
            return true;
        }
        case StepKind::kNextBuild:
            if (calls_.nextBuild == nullptr || !calls_.nextBuild()) {
                Say("zelhost: script line %d: the slide on air has no further build\n", step.line);
                return false;
            }
            Say("zelhost: script line %d: next build\n", step.line);
            return true;
        case StepKind::kClear:
            return Clear(step.name, step.line);
        case StepKind::kTestPattern:
            return TestPattern(step.line);
        case StepKind::kFrames:
            return WriteFrames(step.name);
        case StepKind::kSound:
            return WriteSound(step.name);
    }
    return false;
}

bool ScriptRunner::TriggerFile(const fs::path& file, const std::string& what, int line) {
    std::vector<uint8_t> bytes;
    if (const std::string fired = calls_.firedCue != nullptr ? calls_.firedCue(file) : "";
        !fired.empty()) {
        bytes.assign(fired.begin(), fired.end());
    } else if (!ReadFileBytes(file, &bytes)) {
        bytes.clear();
    }
    if (bytes.empty() ||
        bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 32)) {
        Say("zelhost: script line %d: cannot read %s\n", line, file.c_str());
        return false;
    }
    // Only a trigger cue gets a handle; other messages (a look, a test pattern state) are data.
    const int64_t handle = HoldsTriggerCue(bytes) ? calls_.acquireHandle(instance_) : 0;
    const bool trigger = handle > 0 && SetTriggerHandle(&bytes, static_cast<uint64_t>(handle));
    HostAnswers::Instance().NoteCueSent(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const ZelResult sent =
        calls_.sendData(instance_, bytes.data(), static_cast<int32_t>(bytes.size()));
    Say("zelhost: at %.3f s: %s (%s) -> %d\n", engine_.GetTime() - start_, what.c_str(),
        trigger ? ("handle " + std::to_string(handle)).c_str() : "data", sent);
    if (sent < 0) {
        Say("zelhost: script line %d: the engine refused %s\n", line, what.c_str());
        return false;
    }
    if (!trigger) {
        HandBackStarted();
        ActivateEngineOperations(300);
    } else if (!ActivateWhenReady(static_cast<uint64_t>(handle), what, line)) {
        return false;
    }
    Settle();
    return true;
}

bool ScriptRunner::ActivateWhenReady(uint64_t handle, const std::string& what, int line) {
    OperationEvents::Instance().Claim(handle);
    // The host activates what the engine prerolled: it is ready once the engine reported 1.
    const int32_t ready =
        OperationEvents::Instance().WaitFor(handle, {1, kReleased}, kStepBudgetMs);
    if (ready != 1) {
        // Not forgotten: still prerolling, it goes on air once ready, as an operation the engine
        // started does (the next data step, or while the host serves).
        if (ready != kReleased) {
            OperationEvents::Instance().Unclaim(handle);
        }
        Say("zelhost: script line %d: %s was not prerolled (%s)\n", line, what.c_str(),
            ready == kReleased ? "the engine dropped it" : "no answer in time");
        return false;
    }
    calls_.activate(instance_, handle);
    activated_ = std::max(activated_, handle);
    if (OperationEvents::Instance().WaitFor(handle, {kExecuting, kReleased}, kStepBudgetMs) < 0) {
        Say("zelhost: script line %d: %s did not go on air in time\n", line, what.c_str());
        return false;
    }
    return true;
}

bool ScriptRunner::TestPattern(int line) {
    const int64_t handle = calls_.acquireHandle(instance_);
    const ZelResult result =
        handle > 0 ? calls_.testPattern(instance_, static_cast<uint64_t>(handle), 0) : -1;
    Say("zelhost: at %.3f s: test pattern (handle %lld) -> %d\n", engine_.GetTime() - start_,
        static_cast<long long>(handle), result);
    if (result < 0) {
        Say("zelhost: script line %d: the engine refused the test pattern\n", line);
        return false;
    }
    if (!ActivateWhenReady(static_cast<uint64_t>(handle), "the test pattern", line)) {
        return false;
    }
    Settle();
    return true;
}

bool ScriptRunner::Clear(const std::string& target, int line) {
    // The engine gives the clear its own handle; every handle counts up, so the clear's is
    // above one taken just before.
    const int64_t before = calls_.acquireHandle(instance_);
    // Content destination 1 is the announcements, 0 the global layers everything else names.
    const int32_t destination = target == "announcements" ? 1 : 0;
    const ZelResult result =
        calls_.clearLayer(instance_, destination, ClearLayerOf(target), nullptr);
    Say("zelhost: at %.3f s: clear %s -> %d\n", engine_.GetTime() - start_, target.c_str(), result);
    if (result < 0) {
        Say("zelhost: script line %d: the engine refused to clear %s\n", line, target.c_str());
        return false;
    }
    const uint64_t clear = OperationEvents::Instance().WaitForNew(
        before > 0 ? static_cast<uint64_t>(before) : 0, 1, kStepBudgetMs);
    if (clear == 0) {
        Say("zelhost: script line %d: the clear of %s was not prerolled in time\n", line,
            target.c_str());
        return false;
    }
    OperationEvents::Instance().Claim(clear);
    calls_.activate(instance_, clear);
    activated_ = std::max(activated_, clear);
    OperationEvents::Instance().WaitFor(clear, {kExecuting, kReleased}, kStepBudgetMs);
    Settle();
    return true;
}

int ScriptRunner::ActivateEngineOperations(int firstMs, int moreMs) {
    return ActivatePrepared(
        OperationEvents::Instance(),
        [this](uint64_t handle) {
            Say("zelhost: activating operation %llu, which the engine started\n",
                static_cast<unsigned long long>(handle));
            calls_.activate(instance_, handle);
        },
        firstMs, moreMs, kStepBudgetMs, &activated_);
}

void ScriptRunner::WaitUntil(double time) {
    if (engine_.IsManualClock()) {
        // A frame at a time: an operation the engine starts meanwhile (a cue's completion
        // target) goes on air as the engine asks for it, not at the next data step.
        // The frames RenderUntil renders, one by one.
        const double frame = 1.0 / std::max(1.0, engine_.FramesPerSecond());
        while (engine_.GetTime() + frame < time - 1e-9) {
            RenderFrameAt(engine_.GetTime() + frame);
            ActivateStartedMeanwhile(/*waitMs=*/20);
        }
        RenderFrameAt(std::max(engine_.GetTime(), time));
        ActivateStartedMeanwhile(/*waitMs=*/20);
        return;
    }
    // The steady clock runs by itself: the step waits for its time (a day at most, checked by
    // the parser).
    while (engine_.GetTime() < time) {
        const double left = time - engine_.GetTime();
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 0.05)));
        ActivateStartedMeanwhile(/*waitMs=*/0);
    }
}

void ScriptRunner::RenderFrameAt(double time) {
    // What the trigger side does by itself (a prop's or a message's automatic clear, a timer's
    // end) it does when its tick finds the engine's time past a deadline. Its own tick comes
    // every 16 ms of wall time, while frames here are drawn as fast as the machine can: left to
    // it, such a change would land some frames late, a different number on every run. So the
    // clock moves first, the tick runs at that time, and only then is the frame drawn.
    engine_.SetTime(time);
    if (const ZelResult ticked = calls_.tick(instance_); ticked != 0 && !tickFailed_) {
        tickFailed_ = true;
        Say("zelhost: at %.3f s: the trigger side's tick -> %d\n", engine_.GetTime() - start_,
            ticked);
    }
    engine_.RenderUntil(time);
}

void ScriptRunner::ActivateStartedMeanwhile(int waitMs) {
    OperationEvents& events = OperationEvents::Instance();
    for (;;) {
        // Read before the records are looked at: a report made while they are is not missed.
        const uint64_t reports = events.Reports();
        for (uint64_t started; (started = events.ClaimNext(OperationEvents::kCreated, 0)) != 0;) {
            started_.push_back(started);
        }
        for (auto it = started_.begin(); it != started_.end();) {
            const int32_t ready =
                events.WaitFor(*it, {OperationEvents::kReady, kReleased}, /*milliseconds=*/0);
            if (ready == OperationEvents::kReady) {
                Say("zelhost: activating operation %llu, which the engine started\n",
                    static_cast<unsigned long long>(*it));
                calls_.activate(instance_, *it);
                activated_ = std::max(activated_, *it);
            } else if (ready != kReleased) {
                ++it;
                continue;
            }
            it = started_.erase(it);
        }
        // A completion target is made a second ahead of its time and prerolls once its time
        // came; on the manual clock the engine works while the clock stands, so the host
        // gives it a moment before the next frame, as long as the engine keeps reporting.
        if (started_.empty() || waitMs <= 0) {
            return;
        }
        events.WaitForReport(reports, waitMs);
        if (events.Reports() == reports) {
            return;
        }
    }
}

void ScriptRunner::HandBackStarted() {
    // What is still prerolling goes on air once ready through ActivateEngineOperations.
    for (uint64_t handle : started_) {
        OperationEvents::Instance().Unclaim(handle);
    }
    started_.clear();
}

void ScriptRunner::Settle() {
    // The engine's trigger loop and slide painters run on their own threads: render the same
    // clock time again until every output kept its picture for a while. On the steady clock
    // the render thread draws by itself and pictures that move (a countdown) may never settle:
    // the wait is bounded either way.
    const auto outputs = engine_.OutputIds(false);
    // Each output's shown frame and its picture's hash: a picture is hashed only when the output
    // shows another frame, so that an output that stays quiet costs no hash each round.
    std::vector<std::pair<uint64_t, uint64_t>> last;
    int quiet = 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(engine_.IsManualClock() ? 3000 : 500);
    while (quiet < 8 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        if (engine_.IsManualClock()) {
            engine_.RenderUntil(engine_.GetTime());
            ActivateStartedMeanwhile(/*waitMs=*/0);
        }
        std::vector<std::pair<uint64_t, uint64_t>> shown;
        for (size_t i = 0; i < outputs.size(); ++i) {
            const uint64_t frame = engine_.ShownFrame(outputs[i]);
            const bool same = frame != 0 && i < last.size() && last[i].first == frame;
            shown.emplace_back(frame, same ? last[i].second : engine_.FrameHash(outputs[i]));
        }
        // Quiet while the pictures stay the same, whichever frames show them.
        bool unchanged = shown.size() == last.size();
        for (size_t i = 0; unchanged && i < shown.size(); ++i) {
            unchanged = shown[i].second == last[i].second;
        }
        quiet = unchanged ? quiet + 1 : 0;
        last = std::move(shown);
    }
}

bool ScriptRunner::WriteFrames(const std::string& label, bool quiet) {
    if (!quiet) {
        Settle();
    }
    bool ok = true;
    for (const std::string& id : engine_.OutputIds(false)) {
        const fs::path file = frames_ / (label + "-" + Plain(id) + ".png");
        const auto output = engine_.DescribeOutput(id);
        if (quiet) {
            const std::pair<uint64_t, bool> shown{engine_.ShownFrame(id), output.visible};
            auto last = liveWritten_.find(id);
            std::error_code exists;
            if (shown.first != 0 && last != liveWritten_.end() && last->second == shown &&
                fs::exists(file, exists)) {
                continue;  // the file holds this picture already
            }
            // Written beside and renamed, so a viewer watching the folder never reads half a file.
            // A hidden output (the API's screens switch) shows nothing on its display: black.
            const fs::path partial = file.string() + ".partial";
            std::error_code ec;
            const bool written = output.visible
                                     ? engine_.SnapshotPng(id, partial.string())
                                     : WriteBlackPng(partial, output.width, output.height);
            fs::rename(partial, file, ec);
            if (written && !ec) {
                liveWritten_[id] = shown;
            } else {
                liveWritten_.erase(id);
                ok = false;
            }
        } else if (engine_.SnapshotPng(id, file.string())) {
            Say("zelhost: frame of \"%s\" (%dx%d at %.3f s) -> %s\n", output.name.c_str(),
                output.width, output.height, output.frameTime - start_, file.c_str());
            written_.push_back(file.string());
        } else {
            Say("zelhost: cannot write %s\n", file.c_str());
            ok = false;
        }
    }
    return ok;
}

bool ScriptRunner::WriteSound(const std::string& label) {
    constexpr int32_t kChannels = 16;
    constexpr int32_t kRate = reroz::AudioMixer::kSampleRate;
    std::vector<std::vector<float>> channels;
    size_t frames = 0;
    for (int32_t c = 0; c < kChannels; ++c) {
        channels.push_back(engine_.Mixer().SinkSamples(reroz::kAudioMain, c, kRate));
        frames = std::max(frames, channels.back().size());
    }
    const fs::path file = frames_ / (label + "-main.wav");
    std::ofstream out(file, std::ios::binary);
    const auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<uint32_t>(frames * kChannels * 4);
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(3);  // IEEE float
    put16(kChannels);
    put32(kRate);
    put32(kRate * kChannels * 4);
    put16(kChannels * 4);
    put16(32);
    out.write("data", 4);
    put32(bytes);
    // Channels that played less than the others (the mixer had not run that long) start silent.
    for (size_t i = 0; i < frames; ++i) {
        for (const std::vector<float>& channel : channels) {
            const size_t late = frames - channel.size();
            const float sample = i < late ? 0.0f : channel[i - late];
            out.write(reinterpret_cast<const char*>(&sample), 4);
        }
    }
    out.close();
    if (!out) {
        Say("zelhost: cannot write %s\n", file.c_str());
        return false;
    }
    Say("zelhost: sound of the main device (%zu samples to %.3f s) -> %s\n", frames,
        engine_.GetTime() - start_, file.c_str());
    written_.push_back(file.string());
    return true;
}

}  // namespace zelhost
