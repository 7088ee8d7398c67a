// A stand-in for the encoder program: serves its local HTTP API on 127.0.0.1:$HTTP_PORT.
// Behaviour comes from files in $ZEL_FAKE_RESI_DIR, read on every request, so a test can change
// it while the program runs. The file for "/api/v1/status" is "_api_v1_status" ('/', '?' and '='
// become '_'); its first line is one of
//   reply <status line text>     e.g. "reply 200 OK" or "reply 200 Success"; the rest is the body
//   close                        close the connection without a reply
//   silence                      keep the connection open and say nothing
// A missing file answers "404 Not Found". Every request is appended to "requests.log"
// ("METHOD TARGET BODY" per line) and the environment is written to "environment.txt".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string Folder() {
    const char* dir = std::getenv("ZEL_FAKE_RESI_DIR");
    return dir != nullptr ? dir : ".";
}

std::string FileNameFor(std::string target) {
    for (char& c : target) {
        if (c == '/' || c == '?' || c == '=') {
            c = '_';
        }
    }
    return target;
}

bool ReadRequest(int fd, std::string& method, std::string& target, std::string& body) {
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    while (headerEnd == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        data.append(buffer, size_t(n));
        headerEnd = data.find("\r\n\r\n");
    }
    std::istringstream line(data.substr(0, data.find("\r\n")));
    line >> method >> target;
    size_t length = 0;
    const size_t at = data.find("Content-Length: ");
    if (at != std::string::npos && at < headerEnd) {
        length = std::strtoul(data.c_str() + at + 16, nullptr, 10);
    }
    body = data.substr(headerEnd + 4);
    while (body.size() < length) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        body.append(buffer, size_t(n));
    }
    return true;
}

void Serve(int fd) {
    std::string method, target, body;
    if (!ReadRequest(fd, method, target, body)) {
        ::close(fd);
        return;
    }
    std::ofstream(Folder() + "/requests.log", std::ios::app) << method << ' ' << target << ' '
                                                               << body << '\n';
    std::ifstream file(Folder() + "/" + FileNameFor(target));
    std::string mode;
    std::string reply;
    if (!file) {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
        std::getline(file, mode);
        std::stringstream rest;
        rest << file.rdbuf();
        const std::string content = rest.str();
        if (mode == "close") {
            ::close(fd);
            return;
        }
        if (mode == "silence") {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            ::close(fd);
            return;
        }
        reply = "HTTP/1.1 " + mode.substr(mode.find(' ') + 1) +
                "\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n" + content;
    }
    size_t sent = 0;
    while (sent < reply.size()) {
        const ssize_t n = ::write(fd, reply.data() + sent, reply.size() - sent);
        if (n <= 0) {
            break;
        }
        sent += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    char drain[256];
    while (::read(fd, drain, sizeof drain) > 0) {
    }
    ::close(fd);
}

}  // namespace

int main() {
    {
        std::ofstream environment(Folder() + "/environment.txt");
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment << *entry << '\n';
        }
    }
    const char* portText = std::getenv("HTTP_PORT");
    const int port = portText != nullptr ? std::atoi(portText) : 27251;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        std::perror("fake encoder");
        return 3;
    }
    std::ofstream(Folder() + "/pid") << ::getpid() << '\n';
    std::ofstream(Folder() + "/listening") << port << '\n';
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        std::thread(Serve, fd).detach();
    }
}
