// Standard error sent to a file of the test's own, for lines a library writes on threads of its
// own after the call that caused them returned: the test waits for a line, then takes the text.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace zel::testing {

class StderrFile {
public:
    StderrFile() {
        file_ = ::mkstemp(path_);
        if (file_ >= 0) {
            std::fflush(stderr);
            saved_ = ::dup(STDERR_FILENO);
            ::dup2(file_, STDERR_FILENO);
        }
    }
    ~StderrFile() {
        Restore();
        if (file_ >= 0) {
            ::close(file_);
            ::unlink(path_);
        }
    }
    StderrFile(const StderrFile&) = delete;
    StderrFile& operator=(const StderrFile&) = delete;

    bool Open() const { return file_ >= 0; }
    // What was written so far.
    std::string Text() const {
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits up to 5 s for `line` to be written; standard error is then the process's again, and
    // everything written while it was not is returned.
    std::string WaitForThenRestore(const std::string& line) {
        for (int i = 0; i < 500 && Text().find(line) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Restore();
        return Text();
    }

private:
    void Restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }

    char path_[32] = "/tmp/zel-media-stderr-XXXXXX";
    int file_ = -1;
    int saved_ = -1;
};

}  // namespace zel::testing
