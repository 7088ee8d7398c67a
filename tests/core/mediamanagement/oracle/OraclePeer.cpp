// A media-management helper of its own, run as a separate process by the road tests: it speaks
// the handshake and the packets over the real socket and writes and reads the messages with
// protoc's classes, never with the engine's codec.
//
//   zel_media_oracle_peer <socket path>
//
// Prints "ready" once it listens; ends when its standard input closes. Its answers:
//   Start                -> an empty reference list
//   ChangeShowDirectory  -> a list with one good reference, one without state, one bad UUID
//   AddMediaReference    -> Add;  DuplicateMediaReference -> Duplicate;  Remove -> Remove
//   Ping                 -> Add (a response of another kind than asked)
//   ApplyTransformation  -> never answered
//   TriggerMediaReference-> first one notification for a reference in each state, then Trigger
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mediaroad.pb.h"

namespace pb = zelmediaroad;

namespace {

bool WriteAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool SendMessage(int fd, const pb::ServerMessage& m) {
    const std::string payload = m.SerializeAsString();
    std::string packet(8, '\0');
    for (int i = 0; i < 8; ++i)
        packet[i] = static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xFF);
    return WriteAll(fd, packet + payload);
}

pb::ServerMessage Answer(const std::string& id) {
    pb::ServerMessage m;
    m.mutable_response_envelope()->mutable_header()->set_id(id);
    m.mutable_response_envelope()->mutable_response();
    return m;
}

// One reference in each state the helper reports, the unnamed error code included.
void EveryState(int fd) {
    std::vector<pb::MediaReference> refs(5);
    refs[0].set_uuid("00112233-4455-4677-8899-aabbccddeeff");
    auto* info = refs[0].mutable_success()->mutable_media_info();
    info->set_url("file:///m/clip \"one\".mov");
    info->set_width(1920);
    info->set_height(1080);
    info->set_fps(29.97f);
    info->set_duration(12.5f);
    info->set_num_audio_channels(2);
    info->set_codec("prores");
    info->set_artist("A");
    info->set_title("T");
    info->set_rotation(-90);
    info->set_content_type(3);
    info->set_has_alpha_channel(true);
    refs[0].mutable_success()->mutable_thumbnail_info()->set_url("file:///t.png");
    refs[1].set_uuid("10112233-4455-4677-8899-aabbccddeeff");
    refs[1].mutable_error()->set_description("cannot read");
    refs[2].set_uuid("20112233-4455-4677-8899-aabbccddeeff");
    refs[2].mutable_error()->set_code(7);
    refs[3].set_uuid("30112233-4455-4677-8899-aabbccddeeff");
    refs[3].mutable_progress();
    refs[4].set_uuid("40112233-4455-4677-8899-aabbccddeeff");
    refs[4].mutable_deleted();
    for (const auto& r : refs) {
        pb::ServerMessage m;
        *m.mutable_notification()->mutable_media_reference() = r;
        SendMessage(fd, m);
    }
}

// Serves one connection until it breaks or standard input closes; false for the latter.
bool Serve(int fd) {
    char hello[8];
    if (!ReadAll(fd, hello, sizeof hello)) return true;
    if (!WriteAll(fd, std::string("mmvac\x01\x00\x00", 8))) return true;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return false;
        char header[8];
        if (!ReadAll(fd, header, sizeof header)) return true;
        std::uint64_t n = 0;
        for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(header[i]);
        std::string payload(n, '\0');
        if (n > 0 && !ReadAll(fd, payload.data(), n)) return true;
        pb::ClientMessage message;
        if (!message.ParseFromString(payload)) continue;
        const auto& env = message.request_envelope();
        pb::ServerMessage answer = Answer(env.header().id());
        auto* response = answer.mutable_response_envelope()->mutable_response();
        switch (env.request_case()) {
            case pb::HelperRequestEnvelope::kStart:
                response->mutable_start();
                break;
            case pb::HelperRequestEnvelope::kChangeShowDirectory: {
                auto* list = response->mutable_change_show_directory();
                auto* good = list->add_media_references();
                good->set_uuid("50112233-4455-4677-8899-aabbccddeeff");
                good->mutable_progress();
                list->add_media_references()->set_uuid("60112233-4455-4677-8899-aabbccddeeff");
                auto* bad = list->add_media_references();
                bad->set_uuid("not-a-uuid");
                bad->mutable_deleted();
                break;
            }
            case pb::HelperRequestEnvelope::kAdd:
            case pb::HelperRequestEnvelope::kPing:
                response->mutable_add();
                break;
            case pb::HelperRequestEnvelope::kDuplicate:
                response->mutable_duplicate();
                break;
            case pb::HelperRequestEnvelope::kRemove:
                response->mutable_remove();
                break;
            case pb::HelperRequestEnvelope::kTrigger:
                EveryState(fd);
                response->mutable_trigger();
                break;
            default:
                continue;  // ApplyTransformation and the rest: left unanswered
        }
        if (!SendMessage(fd, answer)) return true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string path = argv[1];
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return 2;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 4) != 0)
        return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) break;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const bool goOn = Serve(fd);
        ::close(fd);
        if (!goOn) break;
    }
    ::close(listener);
    ::unlink(path.c_str());
    return 0;
}
