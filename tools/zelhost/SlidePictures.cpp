#include "SlidePictures.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

extern char** environ;

namespace zelhost {

namespace {

// No picture of a slide comes near this; a tool that writes more is stopped.
constexpr size_t kMaxPicture = 64u << 20;
// Enough of the tool's complaint for the log.
constexpr size_t kMaxError = 400;

struct Fd {
    int fd = -1;
    ~Fd() { Close(); }
    void Close() {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
};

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

SlidePictures::SlidePictures(std::filesystem::path tool, std::filesystem::path show,
                             std::chrono::milliseconds limit)
    : tool_(std::move(tool)), show_(std::move(show)), limit_(limit) {}

SlidePictures::Picture SlidePictures::Draw(const std::string& preview, int32_t width,
                                           bool jpeg) const {
    Picture picture;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        picture.error = std::string("no pipes for the picture tool: ") + std::strerror(errno);
        return picture;
    }
    Fd toolIn{in[0]}, feed{in[1]}, toolOut{out[1]}, result{out[0]}, toolErr{err[1]},
        complaint{err[0]};

    const std::string tool = tool_.string();
    const std::string widthText = std::to_string(width);
    const std::string show = show_.string();
    std::vector<const char*> arguments = {tool.c_str(), "--width", widthText.c_str(), "--format",
                                          jpeg ? "jpeg" : "png"};
    if (!show.empty()) {
        arguments.push_back("--show");
        arguments.push_back(show.c_str());
    }
    arguments.push_back(nullptr);

    std::vector<char*> environment = ToolEnvironment();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toolIn.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, toolOut.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, toolErr.fd, STDERR_FILENO);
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
    toolIn.Close();
    toolOut.Close();
    toolErr.Close();
    if (spawned != 0) {
        picture.error =
            "the picture tool " + tool + " cannot be started: " + std::strerror(spawned);
        return picture;
    }

    for (int fd : {feed.fd, result.fd, complaint.fd}) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    size_t written = 0;
    std::string errors;
    bool tooLarge = false;
    bool timedOut = false;
    {
        HoldSigpipe hold;
        if (preview.empty()) {
            feed.Close();
        }
        while (result.fd >= 0 || complaint.fd >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timedOut = true;
                break;
            }
            pollfd watched[3];
            int count = 0;
            for (int fd : {feed.fd, result.fd, complaint.fd}) {
                if (fd >= 0) {
                    watched[count++] =
                        pollfd{fd, static_cast<short>(fd == feed.fd ? POLLOUT : POLLIN), 0};
                }
            }
            const int ready =
                poll(watched, static_cast<nfds_t>(count), static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) {
                picture.error =
                    std::string("waiting for the picture tool: ") + std::strerror(errno);
                break;
            }
            for (int i = 0; i < count && ready > 0; ++i) {
                if (watched[i].revents == 0) {
                    continue;
                }
                if (watched[i].fd == feed.fd) {
                    const ssize_t n =
                        write(feed.fd, preview.data() + written, preview.size() - written);
                    if (n > 0) {
                        written += static_cast<size_t>(n);
                    }
                    if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == preview.size()) {
                        feed.Close();  // all of it, or the tool stopped reading
                    }
                    continue;
                }
                char buffer[65536];
                const ssize_t n = read(watched[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    if (watched[i].fd == result.fd) {
                        picture.bytes.append(buffer, static_cast<size_t>(n));
                        if (picture.bytes.size() > kMaxPicture) {
                            tooLarge = true;
                        }
                    } else if (errors.size() < kMaxError) {
                        errors.append(buffer,
                                      std::min(static_cast<size_t>(n), kMaxError - errors.size()));
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    (watched[i].fd == result.fd ? result : complaint).Close();
                }
            }
            if (tooLarge) {
                break;
            }
        }
    }
    feed.Close();
    int status = 0;
    // The outputs are closed: the tool has ended, or ends now; it is waited for until the
    // deadline, then killed.
    pid_t done = 0;
    while (!timedOut && !tooLarge && (done = waitpid(pid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            break;
        }
        const timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    if (done != pid) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) {
        errors.pop_back();
    }
    if (timedOut) {
        picture.error = "the picture tool drew nothing within " + std::to_string(limit_.count()) +
                        " ms and was stopped";
    } else if (tooLarge) {
        picture.error = "the picture tool wrote more than a picture and was stopped";
    } else if (!picture.error.empty()) {
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        picture.error = "the picture tool failed (" +
                        (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                           : "signal " + std::to_string(WTERMSIG(status))) +
                        ")" + (errors.empty() ? std::string() : ": " + errors);
    } else if (picture.bytes.empty()) {
        picture.error = "the picture tool wrote no picture";
    }
    picture.ok = picture.error.empty();
    if (!picture.ok) {
        picture.bytes.clear();
    }
    return picture;
}

}  // namespace zelhost
