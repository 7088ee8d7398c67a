// The picture tool's process: started, asked one picture at a time, replaced when it fails, and
// paused after a long run of pictures (SlidePictures.h).

#include "SlidePictures.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

extern char** environ;

namespace zelhost {

namespace {

// No picture of a slide comes near this; a tool that announces more is stopped.
constexpr size_t kMaxPicture = 64u << 20;
// Enough of the tool's complaint for the log: the last of what it wrote.
constexpr size_t kMaxError = 400;
// How long the tool is given to end by itself once its input is closed at zelhost's end.
constexpr std::chrono::milliseconds kStopGrace{500};
// How long one that has closed its answers is given to end before it is killed.
constexpr std::chrono::milliseconds kEndGrace{200};

// The kinds of the tool's answers (tools/zelthumb/main.cpp).
constexpr uint8_t kPicture = 0;
constexpr uint8_t kError = 1;
constexpr uint8_t kReady = 2;
constexpr uint8_t kNoMedia = 3;
// A request's flags: the slide's media stills must be drawn, else no picture; the request is
// the engine's for a media picture.
constexpr uint8_t kMediaRequired = 1;
constexpr uint8_t kMediaPicture = 2;

void Close(int* fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

void PutLittle32(std::string* out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out->push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// One request to the picture tool: its length, the width asked (0: the request's own sizes),
// the aspect (0: the slide's own), whether a JPEG is wanted, the kind of picture, then the
// request itself.
std::string ToolRequest(const std::string& payload, int32_t width, bool jpeg, char kind) {
    std::string request;
    request.reserve(payload.size() + 14);
    PutLittle32(&request, static_cast<uint32_t>(payload.size() + 10));
    PutLittle32(&request, static_cast<uint32_t>(std::max(width, 0)));
    PutLittle32(&request, 0);
    request.push_back(static_cast<char>(jpeg ? 1 : 0));
    request.push_back(kind);
    request += payload;
    return request;
}

uint32_t Little32(const std::string& bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::string Ended(int status) {
    return WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                             : "signal " + std::to_string(WTERMSIG(status));
}

long long Millis(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Whole seconds, rounded up, at least one: what a Retry-After can say of `duration`.
int CeilSeconds(std::chrono::steady_clock::duration duration) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return static_cast<int>(std::clamp<long long>((ms + 999) / 1000, 1, 3600));
}

// Writes to a pipe whose reader may be gone raise SIGPIPE, which would end zelhost: the signal
// is held for this thread while it writes, and one it raised is taken before it is let go.
class HoldSigpipe {
public:
    HoldSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~HoldSigpipe() {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1 && sigismember(&previous_, SIGPIPE) == 0) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t pipe_;
    sigset_t previous_;
};

// The environment the tool runs with: zelhost's (the fonts, the sanitizers' options), without
// the secrets a host may be given there (the link group's join password), which a program that
// draws pictures has no use for.
std::vector<char*> ToolEnvironment() {
    std::vector<char*> kept;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (name.find("PASSWORD") == std::string_view::npos &&
            name.find("SECRET") == std::string_view::npos &&
            name.find("TOKEN") == std::string_view::npos) {
            kept.push_back(*entry);
        }
    }
    kept.push_back(nullptr);
    return kept;
}

}  // namespace

SlidePictures::SlidePictures(std::filesystem::path tool, std::filesystem::path show, Limits limits)
    : tool_(std::move(tool)), show_(std::move(show)), limits_(limits) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_[0] = wake_[1] = -1;  // Stop then waits for a picture in flight to end by itself
    }
}

SlidePictures::~SlidePictures() {
    Stop();
    Close(&wake_[0]);
    Close(&wake_[1]);
}

pid_t SlidePictures::Start(std::string* error) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        *error = "zelhost is stopping";
        return 0;
    }
    if (process_.pid < 0) {
        *error = SpawnLocked();
    }
    return process_.pid > 0 ? process_.pid : 0;
}

void SlidePictures::Stop() {
    stopping_ = true;
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = write(wake_[1], &byte, 1);
    }
    // A picture in flight sees the wake-up and lets go of the lock without touching the tool.
    std::lock_guard lock(mutex_);
    if (process_.pid > 0) {
        EndLocked(kStopGrace);
    }
}

std::string SlidePictures::SpawnLocked() {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) {
            Close(fd);
        }
        return std::string("no pipes for the picture tool: ") + std::strerror(error);
    }

    const std::string tool = tool_.string();
    const std::string show = show_.string();
    std::vector<const char*> arguments = {tool.c_str(), "--serve"};
    if (!show.empty()) {
        arguments.push_back("--show");
        arguments.push_back(show.c_str());
    }
    arguments.push_back(nullptr);

    std::vector<char*> environment = ToolEnvironment();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // zelhost's threads hold the signals that end it (they are waited for); the tool takes every
    // signal as a program does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, &attributes,
                                    const_cast<char* const*>(arguments.data()), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    Close(&in[0]);
    Close(&out[1]);
    Close(&err[1]);
    if (spawned != 0) {
        Close(&in[1]);
        Close(&out[0]);
        Close(&err[0]);
        return "the picture tool " + tool + " cannot be started: " + std::strerror(spawned);
    }
    for (int fd : {in[1], out[0], err[0]}) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    process_ = Process{};
    process_.pid = pid;
    process_.in = in[1];
    process_.out = out[0];
    process_.err = err[0];
    process_.started = std::chrono::steady_clock::now();
    return {};
}

SlidePictures::Wait SlidePictures::ExchangeLocked(const std::string& request,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  uint8_t* kind, std::string* payload,
                                                  bool* sent) {
    Process& p = process_;
    size_t written = 0;
    struct Sent {
        bool* out;
        const size_t* written;
        size_t size;
        ~Sent() {
            if (out != nullptr) {
                *out = *written == size;
            }
        }
    } sentMark{sent, &written, request.size()};
    bool inputGone = false;
    bool lastLook = false;
    HoldSigpipe hold;
    for (;;) {
        if (p.received.size() >= 4) {
            const uint32_t count = Little32(p.received);
            if (count == 0 || count > kMaxPicture + 1) {
                return Wait::kGarbled;
            }
            if (p.received.size() >= 4 + size_t{count}) {
                // One answer to the whole request, nothing after it.
                if (p.received.size() > 4 + size_t{count} || written < request.size()) {
                    return Wait::kGarbled;
                }
                *kind = static_cast<uint8_t>(p.received[4]);
                payload->assign(p.received, 5, count - 1);
                p.received.clear();
                return Wait::kAnswer;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Past the deadline the pipes are looked at once more without waiting: what the tool
        // wrote long ago (its "ready", read only when a picture is asked) counts.
        if (left.count() <= 0 && lastLook) {
            return Wait::kTimedOut;
        }
        lastLook = lastLook || left.count() <= 0;
        pollfd watched[4];
        nfds_t count = 0;
        const bool feeding = written < request.size() && !inputGone;
        if (feeding) {
            watched[count++] = pollfd{p.in, POLLOUT, 0};
        }
        watched[count++] = pollfd{p.out, POLLIN, 0};
        if (p.err >= 0) {
            watched[count++] = pollfd{p.err, POLLIN, 0};
        }
        if (wake_[0] >= 0) {
            watched[count++] = pollfd{wake_[0], POLLIN, 0};
        }
        const int ready = poll(
            watched, count, lastLook ? 0 : static_cast<int>(std::max<long long>(left.count(), 1)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Wait::kFailed;
        }
        for (nfds_t i = 0; i < count; ++i) {
            const pollfd& w = watched[i];
            if (w.revents == 0) {
                continue;
            }
            if (w.fd == wake_[0]) {
                return Wait::kStopping;  // the byte stays: every wait after sees it too
            }
            if (feeding && w.fd == p.in) {
                const ssize_t n = write(p.in, request.data() + written, request.size() - written);
                if (n > 0) {
                    written += static_cast<size_t>(n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    inputGone = true;  // it reads no more: its answers end next
                }
                continue;
            }
            char buffer[65536];
            const ssize_t n = read(w.fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (w.fd == p.out) {
                if (n <= 0) {
                    return Wait::kEnded;
                }
                p.received.append(buffer, static_cast<size_t>(n));
            } else if (n <= 0) {
                Close(&p.err);
            } else {
                p.complaint.append(buffer, static_cast<size_t>(n));
                if (p.complaint.size() > kMaxError) {
                    p.complaint.erase(0, p.complaint.size() - kMaxError);
                }
            }
        }
    }
}

std::string SlidePictures::EndLocked(std::chrono::milliseconds grace) {
    Process& p = process_;
    // Its input closed, the tool ends by itself once it sees that.
    Close(&p.in);
    Close(&p.out);
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while ((done = waitpid(p.pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        const timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    if (done == 0) {
        kill(p.pid, SIGKILL);
        while ((done = waitpid(p.pid, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    // What it said last before it ended.
    if (p.err >= 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(p.err, buffer, sizeof buffer)) > 0) {
            p.complaint.append(buffer, static_cast<size_t>(n));
        }
        if (p.complaint.size() > kMaxError) {
            p.complaint.erase(0, p.complaint.size() - kMaxError);
        }
        Close(&p.err);
    }
    p.pid = -1;
    p.ready = false;
    p.owed = false;
    p.received.clear();
    return done > 0 ? Ended(status) : std::string("not known");
}

std::string SlidePictures::EndedLocked() {
    const std::string how = EndLocked(kEndGrace);
    std::string complaint = std::move(process_.complaint);
    while (!complaint.empty() && (complaint.back() == '\n' || complaint.back() == '\r')) {
        complaint.pop_back();
    }
    return std::string(how == "exit status 0" ? "the picture tool ended ("
                                              : "the picture tool failed (") +
           how + ")" + (complaint.empty() ? std::string() : ": " + complaint);
}

SlidePictures::Picture SlidePictures::Draw(const std::string& preview, int32_t width, bool jpeg,
                                           bool mediaRequired, uint64_t othersAnswered) {
    Picture picture;
    if (stopping_) {
        picture.error = "zelhost is stopping";
        return picture;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
        picture.error = "zelhost is stopping";
        return picture;
    }
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < pauseLimit_) {
            picture.retryAfterSeconds = CeilSeconds(pauseLimit_ - now);
            if (now < pausedUntil_) {
                picture.later = true;
                picture.error = "too many pictures at once: pictures wait " +
                                std::to_string(Millis(pausedUntil_ - now)) +
                                " ms so that the requests queued behind them are answered";
                return picture;
            }
            if (othersAnswered == othersAtPause_) {
                picture.later = true;
                picture.error =
                    "too many pictures at once: pictures wait until a request queued behind "
                    "them is answered (at most " +
                    std::to_string(Millis(pauseLimit_ - now)) + " ms more)";
                return picture;
            }
            pauseLimit_ = now;  // a request behind the pictures got through
        }
        if (now - lastEnd_ > limits_.gap) {
            burstStart_ = now;
        } else if (now - burstStart_ >= limits_.burst) {
            pausedUntil_ = now + limits_.pause;
            pauseLimit_ = now + std::max(limits_.pause, limits_.pauseLimit);
            othersAtPause_ = othersAnswered;
            picture.later = true;
            picture.retryAfterSeconds = CeilSeconds(pauseLimit_ - now);
            picture.error = "too many pictures at once: pictures were drawn back to back for " +
                            std::to_string(Millis(now - burstStart_)) + " ms; they wait at least " +
                            std::to_string(limits_.pause.count()) +
                            " ms, until a request queued behind them is answered";
            return picture;
        }
    }
    // However it ends, the picture's end is where the next one is measured from.
    struct EndMark {
        std::chrono::steady_clock::time_point* end;
        ~EndMark() { *end = std::chrono::steady_clock::now(); }
    } endMark{&lastEnd_};
    return AskLocked(
        ToolRequest(preview, width, jpeg, static_cast<char>(mediaRequired ? kMediaRequired : 0)),
        false);
}

SlidePictures::Picture SlidePictures::DrawMedia(const std::string& asked) {
    Picture picture;
    if (stopping_) {
        picture.error = "zelhost is stopping";
        return picture;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
        picture.error = "zelhost is stopping";
        return picture;
    }
    // The sizes the engine hints at are in the request itself.
    return AskLocked(ToolRequest(asked, 0, false, static_cast<char>(kMediaPicture)), true);
}

SlidePictures::Picture SlidePictures::AskLocked(const std::string& request, bool emptyIsAnswer) {
    Picture picture;
    Process& p = process_;
    if (p.pid < 0) {
        picture.error = SpawnLocked();
        if (!picture.error.empty()) {
            return picture;
        }
    }
    picture.tool = p.pid;
    uint8_t kind = 0;
    std::string payload;
    const auto failed = [&](Wait wait, const std::string& timedOut) {
        switch (wait) {
            case Wait::kTimedOut:
                EndLocked(std::chrono::milliseconds(0));
                return timedOut;
            case Wait::kEnded:
                return EndedLocked();
            case Wait::kStopping:
                return std::string("zelhost is stopping");
            case Wait::kFailed: {
                const std::string reason = std::strerror(errno);
                EndLocked(std::chrono::milliseconds(0));
                return "waiting for the picture tool: " + reason + " (it was stopped)";
            }
            case Wait::kAnswer:
            case Wait::kGarbled:
                break;
        }
        EndLocked(std::chrono::milliseconds(0));
        return std::string("the picture tool answered something that is no answer and was stopped");
    };
    if (!p.ready) {
        const auto now = std::chrono::steady_clock::now();
        const auto startDeadline = p.started + limits_.start;
        const Wait wait =
            ExchangeLocked({}, std::min(now + limits_.startWait, startDeadline), &kind, &payload);
        if (wait == Wait::kAnswer && kind == kReady && payload.empty()) {
            p.ready = true;
        } else if (wait == Wait::kTimedOut && std::chrono::steady_clock::now() < startDeadline) {
            // It goes on starting; a later picture finds it ready.
            picture.later = true;
            picture.error = "the picture tool is not ready yet (started " +
                            std::to_string(Millis(std::chrono::steady_clock::now() - p.started)) +
                            " ms ago); a later picture will find it ready";
            return picture;
        } else {
            picture.error = failed(wait == Wait::kAnswer ? Wait::kGarbled : wait,
                                   "the picture tool was not ready within " +
                                       std::to_string(limits_.start.count()) +
                                       " ms of its start and was stopped");
            return picture;
        }
    }

    if (p.owed) {
        // The picture it is still drawing is waited for as a starting tool is, which leaves this
        // one its own time within what a client waits.
        const auto hangDeadline = p.owedSince + limits_.hang;
        const Wait wait =
            ExchangeLocked({}, std::min(std::chrono::steady_clock::now() + limits_.startWait,
                                        hangDeadline),
                           &kind, &payload);
        if (wait == Wait::kAnswer) {
            p.owed = false;  // too late for its client; dropped
        } else if (wait == Wait::kTimedOut &&
                   std::chrono::steady_clock::now() < hangDeadline) {
            picture.later = true;
            picture.error = "the picture tool is still drawing a picture asked " +
                            std::to_string(Millis(std::chrono::steady_clock::now() - p.owedSince)) +
                            " ms ago; a later picture will find it free";
            return picture;
        } else {
            picture.error = failed(wait, "the picture tool drew nothing within " +
                                             std::to_string(limits_.hang.count()) +
                                             " ms and was stopped");
            return picture;
        }
    }

    p.complaint.clear();
    const auto asked = std::chrono::steady_clock::now();
    bool sent = false;
    const Wait wait = ExchangeLocked(request, asked + limits_.picture, &kind, &payload, &sent);
    if (wait == Wait::kTimedOut && sent) {
        p.owed = true;
        p.owedSince = asked;
        picture.later = true;
        picture.error = "the picture tool drew nothing within " +
                        std::to_string(limits_.picture.count()) +
                        " ms; it goes on drawing and a later picture will find it free";
    } else if (wait == Wait::kAnswer && kind == kPicture && (emptyIsAnswer || !payload.empty())) {
        picture.ok = true;
        picture.bytes = std::move(payload);
    } else if (wait == Wait::kAnswer && kind == kPicture) {
        picture.error = "the picture tool wrote no picture";
    } else if (wait == Wait::kAnswer && kind == kNoMedia) {
        picture.noMedia = true;
        picture.error = payload.substr(0, kMaxError);
    } else if (wait == Wait::kAnswer && kind == kError) {
        picture.error = "the picture tool drew none: " + payload.substr(0, kMaxError);
    } else {
        picture.error = failed(wait == Wait::kAnswer ? Wait::kGarbled : wait,
                               "the picture tool drew nothing within " +
                                   std::to_string(limits_.picture.count()) + " ms and was stopped");
    }
    return picture;
}

}  // namespace zelhost
