#pragma once

// Runs one of the project's programs from a test, as a shell would, and collects what it printed.
#include <stdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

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

}  // namespace zel::testing
