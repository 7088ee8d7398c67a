// zelhost answers the network API's host areas through the real helper on a port it chose: a
// small show of our own (a workspace with two screens and a library, one presentation with two
// groups) is loaded, then each route is asked over HTTP and its status and one field checked.
// Areas a headless host cannot serve must answer an error at once, not the helper's timeout.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <presentation.pb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zelworkspace.pb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/RunTool.h"

namespace fs = std::filesystem;

namespace {

std::string HostApiRoutesRead(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A message wrapped as length-delimited field `number` of an outer one.
std::string Wrap(uint32_t number, const std::string& bytes) {
    std::string out;
    auto varint = [&out](uint64_t value) {
        while (value >= 0x80) {
            out.push_back(static_cast<char>((value & 0x7f) | 0x80));
            value >>= 7;
        }
        out.push_back(static_cast<char>(value));
    };
    varint((uint64_t{number} << 3) | 2);
    varint(bytes.size());
    return out + bytes;
}

// The show as the converter leaves it: SendData.workspace (2) at the top, and a cue file whose
// SendData.trigger_cue (6) > presentation (4) > presentation (1) is the presentation.
void WriteShow(const fs::path& show) {
    kx::data::QuorvaneWorkspace workspace;
    workspace.set_selected_library_name("Evening Library");
    auto* audience = workspace.add_zel_screens();
    audience->set_name("Hall");
    audience->set_screen_type(kx::data::QuorvaneScreen::SCREEN_TYPE_AUDIENCE);
    audience->mutable_uuid()->set_string("11111111-2222-4333-8444-555555555555");
    auto* size =
        audience->mutable_arrangement_single()->add_screens()->mutable_bounds()->mutable_size();
    size->set_width(1920);
    size->set_height(1080);
    auto* stage = workspace.add_zel_screens();
    stage->set_name("Foldback");
    stage->set_screen_type(kx::data::QuorvaneScreen::SCREEN_TYPE_STAGE);
    fs::create_directories(show / "cues" / "hymn");
    std::ofstream(show / "01-workspace.senddata", std::ios::binary)
        << Wrap(2, workspace.SerializeAsString());

    kx::data::Presentation hymn;
    hymn.mutable_uuid()->set_string("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    hymn.set_name("Lantern Hymn");
    for (const char* name : {"Stanza", "Refrain", "Stanza"}) {
        hymn.add_cue_groups()->mutable_group()->set_name(name);
    }
    hymn.mutable_cue_groups(1)->mutable_group()->mutable_color()->set_blue(1.0f);
    const std::string cue = Wrap(6, Wrap(4, Wrap(1, hymn.SerializeAsString())));
    // Two cues of one presentation: it is listed once.
    std::ofstream(show / "cues" / "hymn" / "1.senddata", std::ios::binary) << cue;
    std::ofstream(show / "cues" / "hymn" / "2.senddata", std::ios::binary) << cue;
}

// The whole answer to one request on its own connection; empty when nothing answered.
std::string Ask(uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

struct RouteCase {
    const char* method;
    const char* path;
    const char* body;  // JSON, or empty
    int status;
    const char* field;  // a piece of the body's JSON
};

TEST(HostApiRoutesTest, HostAreasAnswerFromTheLoadedShow) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-hostapi-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    WriteShow(root / "show");
    std::ofstream(root / "control.pw") << "Vestry-4471\n";
    const fs::path output = root / "output.txt";

    std::vector<std::string> arguments = {ZEL_ZELHOST,
                                          "--library",
                                          ZEL_LIBRARY,
                                          "--api-port",
                                          "0",
                                          "--api-control-password-file",
                                          (root / "control.pw").string(),
                                          (root / "show").string()};
    const pid_t pid = zel::testing::SpawnTool(arguments, output.string());
    ASSERT_GT(pid, 0);

    // The port the helper took for port 0, from the log zelhost prints (another process: it
    // can only be polled).
    const std::string mark = "listening on 127.0.0.1 port ";
    uint16_t port = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (port == 0 && std::chrono::steady_clock::now() < deadline) {
        const std::string log = HostApiRoutesRead(output);
        const size_t at = log.find(mark);
        if (at != std::string::npos) {
            port = static_cast<uint16_t>(std::atoi(log.c_str() + at + mark.size()));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_NE(port, 0) << HostApiRoutesRead(output);

    // In order: a PUT is read back by the GET after it.
    const RouteCase cases[] = {
        {"GET", "/v1/status/screens", "", 200, R"("name":"Foldback")"},
        {"GET", "/v1/status/screens", "", 200, R"("width":1920)"},
        {"GET", "/v1/status/audience_screens", "", 200, R"("enabled":true)"},
        {"PUT", "/v1/status/audience_screens", R"({"enabled":false})", 200, "put_audience_screens"},
        {"GET", "/v1/status/audience_screens", "", 200, R"("enabled":false)"},
        {"GET", "/v1/libraries", "", 200, R"("name":"Evening Library")"},
        {"GET", "/v1/library/Evening%20Library", "", 200, R"("name":"Lantern Hymn")"},
        {"GET", "/v1/library/Morning%20Library", "", 404, "NOT_FOUND"},
        {"GET", "/v1/groups", "", 200, R"("name":"Refrain")"},
        {"GET", "/v1/groups", "", 200,
         R"("name":"Refrain","index":1},"color":{"red":0,"green":0,"blue":1)"},
        {"POST", "/v1/group/Chorus/trigger", "", 404, "NOT_FOUND"},
        {"GET", "/v1/themes", "", 200, "get_all"},
        {"GET", "/v1/theme/Plain", "", 404, "NOT_FOUND"},
        {"GET", "/v1/clear/groups", "", 200, "get_groups"},
        {"POST", "/v1/clear/layer/slide", "", 200, "clear_layer"},
        {"POST", "/v1/clear/layer/video_input", "", 500, "INTERNAL_ERROR"},
        {"POST", "/v1/transport/media/play", "", 200, "play"},
        {"GET", "/v1/transport/media/current", "", 200, R"("is_playing":true)"},
        {"PUT", "/v1/transport/media/time", R"({"seconds":12.5})", 200, "put_time"},
        {"GET", "/v1/transport/media/time", "", 200, R"("seconds":12.5)"},
        {"GET", "/v1/transport/audio/time", "", 200, R"("seconds":0)"},
        {"GET", "/v1/status/layers", "", 500, "INTERNAL_ERROR"},
        {"GET", "/v1/announcement/active", "", 500, "INTERNAL_ERROR"},
        {"GET", "/v1/capture/status", "", 500, "INTERNAL_ERROR"},
        {"GET", "/v1/link/status", "", 500, "INTERNAL_ERROR"},
        {"POST", "/v1/preroll/next", "", 500, "INTERNAL_ERROR"},
        {"POST", "/v1/find_my_mouse", "", 500, "INTERNAL_ERROR"},
    };
    for (const RouteCase& c : cases) {
        const std::string body = c.body;
        // "user:Vestry-4471" in base64.
        const std::string request = std::string(c.method) + " " + c.path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                    "Authorization: Basic dXNlcjpWZXN0cnktNDQ3MQ==\r\n"
                                    "Content-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        const std::string answer = Ask(port, request);
        SCOPED_TRACE(std::string(c.method) + " " + c.path + "\n" + answer);
        ASSERT_GE(answer.size(), 12u);
        EXPECT_EQ(std::atoi(answer.c_str() + 9), c.status);
        const size_t bodyAt = answer.find("\r\n\r\n");
        EXPECT_NE(answer.find(c.field, bodyAt == std::string::npos ? 0 : bodyAt),
                  std::string::npos);
    }

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int exit = -1;
    ASSERT_EQ(waitpid(pid, &exit, 0), pid);
    EXPECT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 0) << HostApiRoutesRead(output);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
