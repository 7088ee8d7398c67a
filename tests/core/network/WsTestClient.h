/*
 * Opens loopback connections and speaks enough of the websocket protocol for a test to exchange
 * messages with a real server. WsClient's constructor dials and performs the upgrade, after which
 * Send writes frames and Receive takes them apart. Reads collect in one buffer that the handshake
 * and the frame parser share, so frames that arrive together with the upgrade response are kept.
 * Nothing throws on a network failure: it shows as Upgraded being false or as the text "<closed>".
 */
#pragma once

// A plain loopback HTTP dial and the least of a websocket client, for the end-to-end tests that
// talk to the real network helper.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace zel::test {

// Returns a connected socket that the caller must close, or -1 when the connection fails.
inline int Dial(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};  // a silent server fails the test instead of hanging it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline void SendAll(int fd, const std::string& bytes) {
    // send may accept fewer bytes than offered, so the loop continues from where the last call
    // stopped.
    size_t at = 0;
    while (at < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed could end the test
        // process with SIGPIPE. An error just stops the writing, and the caller notices at its
        // next read.
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        at += static_cast<size_t>(n);
    }
}

// The least of a websocket client: the upgrade, masked text frames out, whole text messages in
// (control frames skipped). Every read is bounded by the socket's receive timeout.
class WsClient {
public:
    explicit WsClient(uint16_t port, const std::string& path = "/v1/ws") : fd_(Dial(port)) {
        SendAll(
            fd_,
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        // The response may arrive in several pieces, so reading goes on until the blank line that
        // ends its header, or until a read fails or times out.
        while (pending_.find("\r\n\r\n") == std::string::npos && Fill()) {
        }
        const size_t end = pending_.find("\r\n\r\n");
        if (end != std::string::npos) {
            upgraded_ = pending_.compare(0, 12, "HTTP/1.1 101") == 0;
            // Removes just the response header; whatever follows it already belongs to the first
            // frame.
            pending_.erase(0, end + 4);
        }
    }
    ~WsClient() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // A copy would close the same descriptor a second time.
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    bool Upgraded() const { return upgraded_; }

    void Send(const std::string& text) {
        // 0x81 marks a text frame that is also the last of its message.
        std::string frame(1, '\x81');
        // Up to 125 bytes the length fits into the second byte; beyond that, 126 announces two
        // length bytes, high byte first. A text of 300 bytes gives 0xFE, 0x01, 0x2C. Texts must
        // stay below 65536 bytes, since the eight-byte form is not written.
        if (text.size() < 126) {
            frame += static_cast<char>(0x80 | text.size());
        } else {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>((text.size() >> 8) & 0xFF);
            frame += static_cast<char>(text.size() & 0xFF);
        }
        // The protocol requires clients to mask their frames. The key is sent along, so a fixed
        // one works; byte i is combined with key byte i modulo 4.
        const unsigned char mask[4] = {0x1F, 0x2E, 0x3D, 0x4C};
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (size_t i = 0; i < text.size(); ++i) {
            frame += static_cast<char>(text[i] ^ static_cast<char>(mask[i % 4]));
        }
        SendAll(fd_, frame);
    }

    // The next text message (binary ones too when `binary` is given, which tells the kind), or
    // "<closed>" when the connection ended or stayed silent.
    std::string Receive(bool* binary = nullptr) {
        std::string message;
        for (;;) {
            // Bytes are only looked at until the whole frame has arrived, and are then removed in
            // one step.
            if (!Need(2)) {
                return "<closed>";
            }
            const auto b0 = static_cast<unsigned char>(pending_[0]);
            const auto b1 = static_cast<unsigned char>(pending_[1]);
            size_t header = 2;
            uint64_t length = b1 & 0x7F;
            if (length == 126 || length == 127) {
                const size_t bytes = length == 126 ? 2 : 8;
                if (!Need(2 + bytes)) {
                    return "<closed>";
                }
                length = 0;
                for (size_t i = 0; i < bytes; ++i) {
                    // Builds the length from the high byte down: 0x01, 0x2C gives 1 * 256 + 44 =
                    // 300.
                    length = (length << 8) | static_cast<unsigned char>(pending_[2 + i]);
                }
                header += bytes;
            }
            // Frames above 8 MiB count as a closed connection. Testing this first also keeps
            // header + length from overflowing.
            if (length > (8u << 20) || !Need(header + length)) {
                return "<closed>";
            }
            const std::string payload = pending_.substr(header, length);
            pending_.erase(0, header + length);
            const int opcode = b0 & 0x0F;
            if (opcode == 8) {
                return "<closed>";
            }
            if (opcode == 2 && binary != nullptr) {
                *binary = true;
                message += payload;
                if ((b0 & 0x80) != 0) {
                    return message;
                }
                continue;
            }
            // Opcode 0 continues a message begun earlier, so it adds to the text without touching
            // the binary flag. Other opcodes, such as ping, fall through to the next round with
            // their frame already removed.
            if (opcode == 1 || opcode == 0) {
                if (binary != nullptr && opcode == 1) {
                    *binary = false;
                }
                message += payload;
                if ((b0 & 0x80) != 0) {
                    return message;
                }
            }
        }
    }

private:
    bool Fill() {
        char buffer[16384];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        // Zero means the peer has closed; a negative result covers errors and the receive timeout.
        // Callers treat them alike.
        if (n <= 0) {
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // Makes sure that at least this many bytes are buffered. There may be more, and they stay for
    // the next frame.
    bool Need(size_t bytes) {
        while (pending_.size() < bytes) {
            if (!Fill()) {
                return false;
            }
        }
        return true;
    }

    int fd_;
    bool upgraded_ = false;
    std::string pending_;
};

}  // namespace zel::test
