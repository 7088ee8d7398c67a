#pragma once

// Runs one of the project's programs from a test, as a shell would, and collects what it printed.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zel::testing {

struct RunResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// One argument for /bin/sh, taken literally.
inline std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The program and its arguments; waits for it to end.
inline RunResult RunTool(const std::vector<std::string>& arguments) {
    std::string command;
    for (const auto& argument : arguments) {
        command += ShellQuoted(argument) + " ";
    }
    command += "2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t read = 0;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, read);
    }
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Starts the program with stdout and stderr both written to `outputFile` (created 0600), and
// returns at once: for programs a test talks to while they run. The child's pid, or -1.
inline pid_t SpawnTool(const std::vector<std::string>& arguments, const std::string& outputFile) {
    if (arguments.empty()) {
        return -1;
    }
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// Asks a program started by SpawnTool to end (SIGTERM) and waits at most `patience` for it; one
// that does not end by then is killed. Its exit code, or -1 when it did not exit by itself.
inline int StopTool(pid_t pid, std::chrono::milliseconds patience) {
    if (pid <= 0) {
        return -1;
    }
    kill(pid, SIGTERM);
    int status = -1;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zel::testing
