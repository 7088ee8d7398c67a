// A tiny program the process manager tests start. Usage: zel_test_child <mode> [argument]
//   exit N        exit with N
//   output N      write N bytes to stdout in one write, then exit 0
//   stderr TEXT   write TEXT to stderr, then exit 0
//   env PREFIX    print every environment entry that starts with PREFIX, one a line
//   sleep MS      sleep, then exit 0
//   stubborn      ignore SIGTERM and sleep for a minute
//   fd3 TEXT      write TEXT to fd 3, then exit 0
//   signal N      die of signal N
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) {
        return 64;
    }
    const std::string mode = argv[1];
    const char* arg = argc > 2 ? argv[2] : "";
    if (mode == "exit") {
        return std::atoi(arg);
    }
    if (mode == "signal") {  // dies of a signal it sends itself
        signal(std::atoi(arg), SIG_DFL);
        raise(std::atoi(arg));
        return 70;
    }
    if (mode == "output") {
        const std::string bytes(static_cast<size_t>(std::atoi(arg)), 'x');
        return write(1, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? 0 : 1;
    }
    if (mode == "stderr") {
        return write(2, arg, std::strlen(arg)) >= 0 ? 0 : 1;
    }
    if (mode == "env") {
        std::string out;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, arg, std::strlen(arg)) == 0) {
                out += *e;
                out += '\n';
            }
        }
        return write(1, out.data(), out.size()) >= 0 ? 0 : 1;
    }
    if (mode == "sleep") {
        usleep(static_cast<useconds_t>(std::atoi(arg)) * 1000);
        return 0;
    }
    if (mode == "stubborn") {
        std::signal(SIGTERM, SIG_IGN);
        [[maybe_unused]] auto n = write(1, "ready", 5);
        sleep(60);
        return 0;
    }
    if (mode == "fd3") {
        return write(3, arg, std::strlen(arg)) >= 0 ? 0 : 1;
    }
    return 64;
}
