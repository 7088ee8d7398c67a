// The pictures of slides zelhost answers a network client's thumbnail requests with. zelhost
// cannot link the engine's slide renderer (it would bring a second copy of the schema into the
// process), so a small program of the build, zelthumb, draws them. Its set-up (the fonts, the
// renderer's library) takes far longer than a picture, so one zelthumb process serves every
// picture: zelhost runs it with no shell, asks for one picture at a time in length-prefixed
// frames on a pipe (tools/zelthumb/main.cpp says how they are made) and reads each answer from
// another. A picture the tool has not drawn in time is answered "later" and the tool goes on
// with it: on a loaded machine a slow picture is no hang, and a fresh tool's set-up would cost
// more than the wait. A tool silent on a picture for far longer, or one that ends or answers
// garbage, is killed and reaped; the next picture starts a fresh one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace zelhost {

class SlidePictures {
public:
    struct Limits {
        // How long a picture is waited for once the tool is up; then it is answered "later" and
        // the tool, which goes on drawing it, is not asked again until it answered.
        std::chrono::milliseconds picture{3000};
        // How long the tool may stay silent on a picture before it is taken as hung: the next
        // picture asked after that kills it.
        std::chrono::milliseconds hang{10000};
        // How long the tool may take from its start to its "ready"; then it is killed. Its set-up
        // (fonts, the renderer, a first picture) takes about a second here, far longer on a
        // loaded machine, and a fresh tool would take as long again: the limit only catches one
        // that hangs.
        std::chrono::milliseconds start{20000};
        // How long one picture waits for a tool that is still starting before it is answered
        // with an error (the tool goes on starting for the next): with the picture's own limit
        // after, a request stays within what the network helper waits for an answer.
        std::chrono::milliseconds startWait{1500};
        // The engine hands its host one network request at a time, so whatever a client asks
        // behind a burst of pictures waits for all of them, and the network helper gives up on
        // it after 5 s. Pictures drawn back to back (each asked within `gap` of the end of the
        // one before) for `burst` are followed by a pause in which pictures are refused at once,
        // which lets the requests queued behind them through: at least `pause`, and on until the
        // host answered another request (how long refusing the pictures queued in front of it
        // takes depends on the machine's load), at most `pauseLimit`.
        std::chrono::milliseconds burst{2500};
        std::chrono::milliseconds gap{100};
        std::chrono::milliseconds pause{250};
        std::chrono::milliseconds pauseLimit{2000};
    };

    // `tool` is zelthumb's path; `show` the folder the show's media resolve below (may be empty).
    SlidePictures(std::filesystem::path tool, std::filesystem::path show, Limits limits);
    // Ends the tool (Stop).
    ~SlidePictures();
    SlidePictures(const SlidePictures&) = delete;
    SlidePictures& operator=(const SlidePictures&) = delete;

    struct Picture {
        bool ok = false;
        std::string bytes;  // the encoded picture
        std::string error;  // why there is none, for the log
        // No picture because a media still that `mediaRequired` asked for could not be read.
        bool noMedia = false;
        // No picture for now (too many at once, or the tool still starting): asked again a
        // little later it comes.
        bool later = false;
        // With `later`: the seconds the refusal holds at most (a client that asks for nothing
        // but pictures is refused that long).
        int retryAfterSeconds = 1;
        pid_t tool = 0;  // the tool process asked, 0 when none could be started
    };
    // The picture of a serialized kx.data.SlidePreview, `width` pixels wide (the slide's aspect),
    // PNG or JPEG. With `mediaRequired` a media still of the slide that cannot be found or read
    // leaves no picture (noMedia) instead of being left out. Starts the tool when none runs. Waits
    // for it (see Limits) while holding only the lock of the pictures, which no other request
    // takes. `othersAnswered` counts the host's answers to requests other than pictures: a pause
    // ends once it moved.
    Picture Draw(const std::string& preview, int32_t width, bool jpeg, bool mediaRequired = false,
                 uint64_t othersAnswered = 0);

    // The engine's media picture of a serialized kx.data.GetMediaThumbnail: a serialized
    // kx.data.MediaThumbnail in `bytes` (empty: no picture of that media), drawn as the slide
    // pictures draw a slide's media. Pictures are never paused for it.
    Picture DrawMedia(const std::string& request);

    // Starts the tool now, so that the first picture does not wait for its set-up: the process,
    // or 0 with why there is none. Does not wait for it.
    pid_t Start(std::string* error);

    // Ends the tool: a picture being drawn is given up at once, then the tool's input is closed,
    // it is given a moment to end and is killed if it has not, and reaped. Later pictures are
    // refused. Waits for the picture in flight; call it under no other lock.
    void Stop();

    const std::filesystem::path& Tool() const { return tool_; }

private:
    struct Process {
        pid_t pid = -1;
        int in = -1;   // its standard input: the requests
        int out = -1;  // its standard output: the answers
        int err = -1;  // its standard error: its complaints, for the log when it fails
        bool ready = false;
        std::chrono::steady_clock::time_point started;
        std::string received;   // answer bytes not yet taken
        // A picture it was asked for and has not answered yet (its answer is of no use now and
        // is read and dropped before the next request), and when it was asked.
        bool owed = false;
        std::chrono::steady_clock::time_point owedSince;
        std::string complaint;  // the start of what it wrote on standard error lately
    };
    enum class Wait { kAnswer, kTimedOut, kEnded, kGarbled, kStopping, kFailed };

    // All under mutex_.
    // Sends the framed `request` (the tool started and awaited first) and reads its answer; an
    // empty picture counts as one with `emptyIsAnswer`.
    Picture AskLocked(const std::string& request, bool emptyIsAnswer);
    std::string SpawnLocked();
    // `sent` (when not null) says whether the whole request was written.
    Wait ExchangeLocked(const std::string& request, std::chrono::steady_clock::time_point deadline,
                        uint8_t* kind, std::string* payload, bool* sent = nullptr);
    // Closes the pipes, gives the process `grace` to end, kills it if it has not, reaps it; says
    // how it ended ("exit status N" or "signal N").
    std::string EndLocked(std::chrono::milliseconds grace);
    // The reason for a tool that ended on its own, its complaint included.
    std::string EndedLocked();

    const std::filesystem::path tool_;
    const std::filesystem::path show_;
    const Limits limits_;
    // Taken by picture requests (one at a time, as the tool answers them) and Stop only.
    std::mutex mutex_;
    Process process_;
    std::atomic<bool> stopping_{false};
    // Under mutex_: when the pictures drawn back to back began, when the last one ended, and
    // until when pictures are refused.
    std::chrono::steady_clock::time_point burstStart_;
    std::chrono::steady_clock::time_point lastEnd_;
    std::chrono::steady_clock::time_point pausedUntil_;
    // Under mutex_: when a pause ends whatever else happens (a pause runs before it), and the
    // count of other answers when it began.
    std::chrono::steady_clock::time_point pauseLimit_;
    uint64_t othersAtPause_ = 0;
    // Stop writes to it to wake a picture that waits for the tool.
    int wake_[2] = {-1, -1};
};

}  // namespace zelhost
