// zelhost answers the network API's host areas through the real helper on a port it chose: a
// small show of our own (HostApiShow.h: a workspace with two screens and a library, two
// presentations with groups and cues) is loaded, then each route is asked over HTTP and its
// status and one field checked. Areas a headless host cannot serve must answer an error at once,
// not the helper's timeout.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <timers.pb.h>

#include "core/network/WsTestClient.h"
#include "support/RunTool.h"
#include "support/media/MediaFixtures.h"
#include "tools/zelhost/HostApiShow.h"
#include "tools/zelhost/HostProcess.h"
#include "tools/zelhost/PngFrame.h"

namespace fs = std::filesystem;

namespace {

using zelhost::testing::AskApi;
using zelhost::testing::AskHttp;
using zelhost::testing::AskPastPictureRefusals;
using zelhost::testing::ReadText;
using zelhost::testing::WaitForApiPort;

// An answer as the picture helpers take it: its status and body.
struct Got {
    int status = 0;
    std::string body;
};

// zelhost's log lines about pictures: why a picture route failed.
std::string PictureLines(const std::string& log) {
    std::string lines;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        const std::string line = log.substr(at, end - at);
        if (line.find("picture") != std::string::npos) {
            lines += line;
        }
        at = end;
    }
    return lines;
}

struct RouteCase {
    const char* method;
    const char* path;
    const char* body;  // JSON, or empty
    int status;
    const char* field;  // a piece of the body's JSON
};

// The routes of docs/http-api.md's two route tables: each with its methods, alternatives
// (`{a\|b}`) spelled out and placeholders given a value of the show ("0" names the first item
// of a list by its index). A path written `…/rest` goes on from the first path before it, up to
// that path's first placeholder.
std::vector<std::pair<std::string, std::string>> DocumentedRoutes(const std::string& doc) {
    std::vector<std::pair<std::string, std::string>> routes;
    const auto expand = [](const std::string& path) {
        std::vector<std::string> done;
        std::vector<std::string> open = {path};
        while (!open.empty()) {
            const std::string text = open.back();
            open.pop_back();
            // The innermost brace pair: alternatives split on "\|", a single name is a value.
            size_t close = text.find('}');
            if (close == std::string::npos) {
                done.push_back(text);
                continue;
            }
            const size_t start = text.rfind('{', close);
            const std::string inner = text.substr(start + 1, close - start - 1);
            std::vector<std::string> choices;
            if (inner.find("\\|") == std::string::npos) {
                static const std::map<std::string, std::string> kValues = {{"layer", "media"},
                                                                           {"seconds", "5"},
                                                                           {"operation", "start"},
                                                                           {"dest", "presentation"},
                                                                           {"type", "0"}};
                const auto known = kValues.find(inner);
                choices.push_back(known != kValues.end() ? known->second : "0");
            } else {
                for (size_t at = 0;;) {
                    const size_t bar = inner.find("\\|", at);
                    choices.push_back(inner.substr(at, bar - at));
                    if (bar == std::string::npos) {
                        break;
                    }
                    at = bar + 2;
                }
            }
            for (const std::string& choice : choices) {
                open.push_back(text.substr(0, start) + choice + text.substr(close + 1));
            }
        }
        return done;
    };
    size_t at = doc.find("Routes (area request member in brackets):");
    const size_t end = doc.find("## Update streams");
    if (at == std::string::npos || end == std::string::npos) {
        return routes;
    }
    std::istringstream lines(doc.substr(at, end - at));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| ", 0) != 0 || line.find('`') == std::string::npos) {
            continue;
        }
        std::vector<std::string> methods;
        bool lastWasMethod = false;
        std::string base;
        for (size_t i = 0; i < line.size();) {
            if (line[i] == '`') {
                const size_t close = line.find('`', i + 1);
                std::string path = line.substr(i + 1, close - i - 1);
                i = close + 1;
                lastWasMethod = false;
                if (path.rfind("…", 0) == 0) {
                    path = base + path.substr(std::string("…").size());
                } else if (path.rfind("/v1/", 0) == 0) {
                    const size_t brace = path.find("/{");
                    base = path.substr(0, brace);
                } else {
                    continue;  // a body or a value, not a route
                }
                path = path.substr(0, path.find('?'));
                for (const std::string& method : methods) {
                    for (const std::string& route : expand(path)) {
                        routes.emplace_back(method, route);
                    }
                }
                continue;
            }
            // A method word ("GET", "GET/PUT/DELETE") starts after a space or a separator.
            const bool wordStart =
                i == 0 || std::string(" ,;(|").find(line[i - 1]) != std::string::npos;
            const std::string word =
                wordStart ? line.substr(i, line.find_first_of(" ,;(`|", i) - i) : std::string();
            std::vector<std::string> named;
            for (size_t from = 0; from < word.size();) {
                const size_t slash = word.find('/', from);
                named.push_back(word.substr(from, slash - from));
                from = slash == std::string::npos ? word.size() : slash + 1;
            }
            const bool isMethod =
                !named.empty() && std::all_of(named.begin(), named.end(), [](const std::string& m) {
                    return m == "GET" || m == "POST" || m == "PUT" || m == "DELETE";
                });
            if (isMethod) {
                if (!lastWasMethod) {
                    methods.clear();
                }
                methods.insert(methods.end(), named.begin(), named.end());
                lastWasMethod = true;
                i += word.size();
                continue;
            }
            ++i;
        }
    }
    return routes;
}

TEST(HostApiRoutesTest, HostAreasAnswerFromTheLoadedShow) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-hostapi-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    zelhost::testing::WriteHostApiShow(root / "show");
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
    const zelhost::testing::ChildGuard guard(pid);
    ASSERT_GT(pid, 0);

    // The port the helper took for port 0, from the log zelhost prints (another process: it
    // can only be polled).
    const uint16_t port = WaitForApiPort(output, std::chrono::seconds(90));
    ASSERT_NE(port, 0) << ReadText(output);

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
        {"POST", "/v1/clear/layer/video_input", "", 200, "clear_layer"},
        {"POST", "/v1/clear/layer/announcements", "", 200, "clear_layer"},
        // Clear groups a client makes are kept for the run, read back and triggered.
        {"POST", "/v1/clear/groups",
         R"({"group":{"id":{"name":"Wash"},"layers":["props","messages","announcements"]}})", 200,
         R"("name":"Wash")"},
        {"POST", "/v1/clear/groups", R"({"group":{"id":{"name":"Wash"}}})", 400, "BAD_REQUEST"},
        {"POST", "/v1/clear/groups", R"({"group":{"layers":["props"]}})", 400, "BAD_REQUEST"},
        {"GET", "/v1/clear/groups", "", 200, R"("layers":["props","messages","announcements"])"},
        {"POST", "/v1/clear/group/Wash/trigger", "", 200, "trigger_group"},
        {"PUT", "/v1/clear/group/0",
         R"({"group":{"id":{"name":"Blackout"},"layers":["presentation"]}})", 200,
         R"("name":"Blackout")"},
        {"GET", "/v1/clear/group/Blackout", "", 200, R"("layers":["presentation"])"},
        {"GET", "/v1/clear/group/Wash", "", 404, "NOT_FOUND"},
        {"GET", "/v1/clear/group/Blackout/icon", "", 404, ""},
        {"DELETE", "/v1/clear/group/Blackout", "", 200, "delete_group"},
        {"POST", "/v1/clear/group/Blackout/trigger", "", 404, "NOT_FOUND"},
        {"POST", "/v1/transport/media/play", "", 200, "play"},
        {"GET", "/v1/transport/media/current", "", 200, R"("is_playing":true)"},
        {"PUT", "/v1/transport/media/time", R"({"seconds":12.5})", 200, "put_time"},
        {"GET", "/v1/transport/media/time", "", 200, R"("seconds":12.5)"},
        {"GET", "/v1/transport/audio/time", "", 200, R"("seconds":0)"},
        // The show has no sound or media playlists: the engine's answer has no member at all.
        {"GET", "/v1/audio/playlists", "", 204, ""},
        {"GET", "/v1/media/playlists", "", 204, ""},
        // Nothing is on air in a host without a render engine; the cue goes to the engine all
        // the same.
        {"GET", "/v1/status/layers", "", 200, "get_layers"},
        {"GET", "/v1/status/slide", "", 200, "get_slide"},
        {"POST", "/v1/library/Evening%20Library/Lantern%20Hymn/3/trigger", "", 200, "triggger"},
        {"POST", "/v1/library/0/1/trigger", "", 200, "triggger"},
        {"POST", "/v1/library/Evening%20Library/Lantern%20Hymn/4/trigger", "", 404, "NOT_FOUND"},
        {"POST", "/v1/group/Refrain/trigger", "", 200, "trigger_group"},
        // The presentation steps count from the cue fired last (nothing goes on air here):
        // Evening Psalm's second and last cue, from the group trigger above (the psalm was
        // fired last, and has a Refrain of its own).
        {"POST", "/v1/presentation/active/next/trigger", "", 404, "NOT_FOUND"},
        {"POST", "/v1/presentation/active/previous/trigger", "", 200, R"("trigger")"},
        {"POST", "/v1/presentation/active/1/trigger", "", 200, R"("trigger")"},
        {"POST", "/v1/presentation/active/2/trigger", "", 404, "NOT_FOUND"},
        {"POST", "/v1/trigger/next", "", 404, "NOT_FOUND"},  // past the last cue
        {"POST", "/v1/trigger/previous", "", 200, R"("previous")"},
        {"POST", "/v1/trigger/next", "", 200, R"("next")"},
        {"POST", "/v1/trigger/cue", R"({"index":0})", 200, R"("cue")"},
        {"POST", "/v1/trigger/cue", R"({"index":9})", 404, "NOT_FOUND"},
        // Another presentation by name: it becomes the active one.
        {"POST", "/v1/presentation/Lantern%20Hymn/trigger", "", 200, R"("trigger")"},
        {"POST", "/v1/presentation/active/3/trigger", "", 200, R"("trigger")"},
        {"POST", "/v1/presentation/Morning%20Psalm/trigger", "", 404, "NOT_FOUND"},
        {"POST", "/v1/presentation/next/focus", "", 200, R"("focus")"},
        {"POST", "/v1/look/Plain/trigger", "", 200, "trigger_look"},
        {"POST", "/v1/look/Dim/trigger", "", 404, "NOT_FOUND"},
        {"POST", "/v1/message/Notice/trigger", "", 200, "trigger_message"},
        {"POST", "/v1/message/Banner/trigger", "", 404, "NOT_FOUND"},
        // A clear is acknowledged also for a message the show does not have: it is not shown.
        {"POST", "/v1/message/Notice/clear", "", 200, "clear_message"},
        {"POST", "/v1/message/Banner/clear", "", 200, "clear_message"},
        // Its message action is the host's: the engine hands the macro over.
        {"POST", "/v1/macro/Doors/trigger", "", 200, "trigger_macro"},
        {"PUT", "/v1/status/audience_screens", R"({"enabled":true})", 200, "put_audience_screens"},
        {"GET", "/v1/status/audience_screens", "", 200, R"("enabled":true)"},
        {"GET", "/v1/announcement/active", "", 404, "NOT_FOUND"},
        {"POST", "/v1/announcement/active/next/trigger", "", 404, "NOT_FOUND"},
        // Capture: nothing runs, and a host without a render engine has no picture to record.
        {"GET", "/v1/capture/status", "", 200, R"("status":"inactive")"},
        {"POST", "/v1/capture/start", "", 404, "NOT_FOUND"},
        {"POST", "/v1/capture/stop", "", 200, "operation"},
        {"PUT", "/v1/capture/settings", R"({"settings":{"rtmp":{"server":"rtmp://x","key":"k"}}})",
         400, "BAD_REQUEST"},
        {"PUT", "/v1/capture/settings", R"({"settings":{"disk":{"codec":"Betamax"}}})", 400,
         "BAD_REQUEST"},
        // In no group: the machine's name alone.
        {"GET", "/v1/link/status", "", 200, R"("member_name":)"},
        {"POST", "/v1/link/heartbeat", "{}", 200, R"("host_description":"zelhost")"},
        // Linking is off here: no group to add a machine to or remove one from.
        {"POST", "/v1/link/add_member", R"({"member_details":{"ip":"127.0.0.1","port":9}})", 400,
         "BAD_REQUEST"},
        {"POST", "/v1/link/remove_member", R"({"member_details":{"ip":"127.0.0.1","port":9}})", 400,
         "BAD_REQUEST"},
        // Prerolls are of the show's cues (HostApiRoutesTest.Announcements… plays them).
        {"POST", "/v1/preroll/media", R"({"path":[{"index":0}]})", 404, "NOT_FOUND"},
        {"POST", "/v1/preroll/library", R"({"path":[{"index":0},{"name":"Matins"}]})", 404,
         "NOT_FOUND"},
        {"POST", "/v1/preroll/3/activate", "", 404, "NOT_FOUND"},
        {"DELETE", "/v1/preroll/3", "", 404, "NOT_FOUND"},
        // No pointer on no screen of an operator's.
        {"POST", "/v1/find_my_mouse", "", 404, "NOT_FOUND"},
        // The show's presentations are its library's one playlist, which the engine lists.
        {"GET", "/v1/playlists", "", 200, R"("name":"Evening Library")"},
        {"POST", "/v1/playlist/0/trigger", "", 200, "id_trigger"},
        // Evening Psalm, the last item, was focused above ("next" from the first).
        {"POST", "/v1/playlist/focused/trigger", "", 200, "focused_trigger"},
        {"POST", "/v1/playlist/focused/next/trigger", "", 404, "NOT_FOUND"},
        {"POST", "/v1/playlist/focused/previous/trigger", "", 200, "focused_previous_trigger"},
        {"POST", "/v1/playlist/focused/0/trigger", "", 200, "focused_index_trigger"},
        {"POST", "/v1/playlist/active/presentation/1/trigger", "", 200,
         "active_presentation_index_trigger"},
        {"POST", "/v1/playlist/active/presentation/2/trigger", "", 404, "NOT_FOUND"},
        {"POST", "/v1/playlist/Morning%20List/trigger", "", 404, "NOT_FOUND"},
        {"POST", "/v1/playlist/active/announcement/trigger", "", 404, "NOT_FOUND"},
        {"POST", "/v1/trigger/playlist", R"({"id":"0"})", 200, R"("playlist")"},
        {"POST", "/v1/trigger/media", R"({"id":"0"})", 404, "NOT_FOUND"},
        // A playlist a client makes is kept for the run after the library's own, handed to the
        // engine (whose reads then list it) and played in its own order: the psalm, then the
        // hymn, whose "next" is past the end although the library plays the psalm after it.
        {"POST", "/v1/playlists", R"({"name":"Vespers","type":"playlist"})", 200,
         R"("name":"Vespers","index":1},"type":"playlist")"},
        {"POST", "/v1/playlists", R"({"type":"playlist"})", 400, "BAD_REQUEST"},
        {"PUT", "/v1/playlist/Vespers",
         R"({"items":[{"id":{"name":"Evening Psalm"}},{"id":{"name":"Lantern Hymn"}}]})", 200,
         "put_playlist"},
        {"PUT", "/v1/playlist/Vespers", R"({"items":[{"id":{"name":"Morning Psalm"}}]})", 400,
         "BAD_REQUEST"},
        {"PUT", "/v1/playlist/Evening%20Library", R"({"items":[]})", 400, "BAD_REQUEST"},
        {"PUT", "/v1/playlist/Compline", "{}", 404, "NOT_FOUND"},
        {"GET", "/v1/playlists", "", 200, R"("name":"Vespers","index":1})"},
        {"GET", "/v1/playlist/Vespers", "", 200, R"("name":"Lantern Hymn","index":1})"},
        {"POST", "/v1/playlist/Vespers/trigger", "", 200, "id_trigger"},
        {"POST", "/v1/playlist/Vespers/previous/trigger", "", 404, "NOT_FOUND"},
        {"POST", "/v1/playlist/1/next/trigger", "", 200, "id_next_trigger"},
        {"POST", "/v1/playlist/Vespers/next/trigger", "", 404, "NOT_FOUND"},
        {"POST", "/v1/playlist/Evening%20Library/next/trigger", "", 200, "id_next_trigger"},
        {"POST", "/v1/trigger/playlist", R"({"id":"Vespers"})", 200, R"("playlist")"},
        {"POST", "/v1/playlist/Vespers", R"({"name":"Compline","type":"playlist"})", 200,
         R"("name":"Compline")"},
        {"GET", "/v1/playlist/Compline", "", 200, R"("name":"Evening Psalm")"},
        {"GET", "/v1/playlist/Vespers", "", 404, "NOT_FOUND"},
        // A group holds no items; it stays a group.
        {"POST", "/v1/playlists", R"({"name":"Seasons"})", 200, R"("type":"group")"},
        {"PUT", "/v1/playlist/Seasons", R"({"items":[{"id":{"name":"Lantern Hymn"}}]})", 400,
         "BAD_REQUEST"},
        {"POST", "/v1/playlist/Seasons", R"({"name":"Feasts","type":"playlist"})", 400,
         "BAD_REQUEST"},
        // Reads of presentations that are not on air.
        {"POST", "/v1/presentation/Lantern%20Hymn/focus", "", 200, R"("focus")"},
        {"GET", "/v1/presentation/focused", "", 200, R"("name":"Lantern Hymn")"},
        {"GET", "/v1/presentation/Lantern%20Hymn", "", 200, R"("name":"Refrain")"},
        {"GET", "/v1/presentation/Morning%20Psalm", "", 404, "NOT_FOUND"},
        {"GET", "/v1/presentation/focused/timeline", "", 200, R"("is_running":false)"},
        // A picture of the slide (HostApiPicturesTest reads its pixels).
        {"GET", "/v1/presentation/Lantern%20Hymn/thumbnail/0", "", 200, "PNG"},
        {"GET", "/v1/presentation/Lantern%20Hymn/thumbnail/4", "", 404, "NOT_FOUND"},
        {"DELETE", "/v1/presentation/Lantern%20Hymn", "", 400, "BAD_REQUEST"},
        // Edits are kept for the run, handed to the engine and seen by its next read.
        {"POST", "/v1/timers", R"({"name":"Offering","countdown":{"duration":90}})", 200,
         R"("name":"Offering")"},
        {"GET", "/v1/timers", "", 200, R"("name":"Offering")"},
        {"PUT", "/v1/timer/Offering",
         R"({"timer":{"id":{"name":"Collection"},"countdown":{"duration":120}}})", 200,
         R"("duration":120)"},
        {"GET", "/v1/timer/Collection", "", 200, R"("duration":120)"},
        {"POST", "/v1/timers", R"({"name":"Nothing"})", 400, "BAD_REQUEST"},
        {"DELETE", "/v1/timer/Collection", "", 200, "delete_timer"},
        {"GET", "/v1/timer/Collection", "", 404, "NOT_FOUND"},
        {"DELETE", "/v1/timer/Collection", "", 404, "NOT_FOUND"},
        {"POST", "/v1/messages",
         R"({"message":{"id":{"name":"Parking"},"message":"Car park full"}})", 200,
         R"("message":"Car park full")"},
        {"GET", "/v1/message/Parking", "", 200, R"("message":"Car park full")"},
        {"PUT", "/v1/message/Parking",
         R"({"message":{"id":{"name":"Parking"},"message":"Use the side lot"}})", 200,
         R"("message":"Use the side lot")"},
        // The answer names a text token with the text kept for it.
        {"PUT", "/v1/message/Parking",
         R"({"message":{"id":{"name":"Parking"},"message":"Use the side lot",)"
         R"("tokens":[{"name":"Plate","text":{"text":"ZEL 123"}}]}})",
         200, R"({"name":"Plate","text":{"text":"ZEL 123"}})"},
        {"GET", "/v1/messages", "", 200, R"("message":"Use the side lot")"},
        {"DELETE", "/v1/message/Parking", "", 200, "delete_message"},
        {"GET", "/v1/message/Parking", "", 404, "NOT_FOUND"},
        {"POST", "/v1/looks", R"({"look":{"id":{"name":"Dim"}}})", 200, R"("name":"Dim")"},
        {"GET", "/v1/looks", "", 200, R"("name":"Dim")"},
        {"POST", "/v1/look/Dim/trigger", "", 200, "trigger_look"},
        {"DELETE", "/v1/look/Dim", "", 200, "delete_look"},
        {"PUT", "/v1/macro/Doors", R"({"name_change":"Gates"})", 200, "put_macro"},
        {"GET", "/v1/macro/Gates", "", 200, R"("name":"Gates")"},
        // The show has no props and no stage layouts to draw.
        {"GET", "/v1/prop/0/thumbnail", "", 404, "NOT_FOUND"},
        {"GET", "/v1/stage/layout/0/thumbnail", "", 404, "NOT_FOUND"},
    };
    // Asked as a well-behaved client does: a control request refused for the session's rate
    // (429, retry after 1 s) is asked again after that second, and a picture again after a
    // refusal the log says to ask again after.
    const auto askPaced = [port, &output](const std::string& request) {
        return AskPastPictureRefusals(output, [&] {
            std::string answer = AskHttp(port, request);
            for (int again = 0; again < 3 && answer.rfind("HTTP/1.1 429", 0) == 0; ++again) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1100));
                answer = AskHttp(port, request);
            }
            return answer;
        });
    };
    for (const RouteCase& c : cases) {
        const std::string body = c.body;
        // "user:Vestry-4471" in base64.
        const std::string request = std::string(c.method) + " " + c.path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                    "Authorization: Basic dXNlcjpWZXN0cnktNDQ3MQ==\r\n"
                                    "Content-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        const std::string answer = askPaced(request);
        SCOPED_TRACE(std::string(c.method) + " " + c.path + "\n" + answer);
        ASSERT_GE(answer.size(), 12u);
        EXPECT_EQ(std::atoi(answer.c_str() + 9), c.status) << PictureLines(ReadText(output));
        const size_t bodyAt = answer.find("\r\n\r\n");
        EXPECT_NE(answer.find(c.field, bodyAt == std::string::npos ? 0 : bodyAt),
                  std::string::npos);
    }

    // A clear group's picture is kept for the run and given back as it was put.
    const std::string picture("\x89PNG\r\n\x1a\nlamp", 12);
    const auto askRaw = [&askPaced](const std::string& method, const std::string& path,
                                    const std::string& type, const std::string& body) {
        return askPaced(method + " " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                        "Authorization: Basic dXNlcjpWZXN0cnktNDQ3MQ==\r\n"
                        "Content-Type: " +
                        type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                        body);
    };
    ASSERT_EQ(std::atoi(askRaw("POST", "/v1/clear/groups", "application/json",
                               R"({"group":{"id":{"name":"Lamp"},"layers":["props"]}})")
                            .c_str() +
                        9),
              200);
    EXPECT_EQ(
        std::atoi(askRaw("GET", "/v1/clear/group/Lamp/icon", "application/json", "").c_str() + 9),
        404);
    const std::string put = askRaw("PUT", "/v1/clear/group/Lamp/icon", "image/png", picture);
    EXPECT_EQ(std::atoi(put.c_str() + 9), 200) << put;
    EXPECT_EQ(
        std::atoi(askRaw("PUT", "/v1/clear/group/Wick/icon", "image/png", picture).c_str() + 9),
        404);
    // The type goes back as the Content-Type: a page (HTML, SVG with a script) is refused and
    // the PNG kept before stays.
    for (const char* type : {"text/html", "image/svg+xml", "application/octet-stream", ""}) {
        const std::string refused =
            askRaw("PUT", "/v1/clear/group/Lamp/icon", type, "<script>alert(1)</script>");
        EXPECT_EQ(std::atoi(refused.c_str() + 9), 400) << type << refused;
    }
    const std::string icon = askRaw("GET", "/v1/clear/group/Lamp/icon", "application/json", "");
    EXPECT_EQ(std::atoi(icon.c_str() + 9), 200) << icon;
    std::string headers = icon.substr(0, icon.find("\r\n\r\n"));
    std::transform(headers.begin(), headers.end(), headers.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_NE(headers.find("content-type: image/png"), std::string::npos) << icon;
    EXPECT_EQ(icon.substr(icon.find("\r\n\r\n") + 4), picture);

    // Without a render engine nothing ever prepares a cue: a preroll of one the show has is
    // refused at once, not after the engine's wait (4 s) that would hold every client's
    // requests back meanwhile.
    {
        const auto asked = std::chrono::steady_clock::now();
        const std::string refused =
            askRaw("POST", "/v1/preroll/library", "application/json",
                   R"({"path":[{"index":0},{"name":"Lantern Hymn"},{"index":0}],"preroll_id":5})");
        EXPECT_EQ(std::atoi(refused.c_str() + 9), 500) << refused;
        EXPECT_NE(refused.find("INTERNAL_ERROR"), std::string::npos) << refused;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    }

    // Every route the docs list answers at once and as they announce: an INTERNAL_ERROR only
    // where the docs say the engine may fail this host. Last: its DELETEs take items away.
    // The media area answers a playlist named by its id together with an item with an
    // INTERNAL_ERROR and fires nothing (the docs' media row says so).
    const std::set<std::string> announced500 = {"/v1/media/playlist/0/0/trigger"};
    // A preroll answers 500 in this host without a render engine: nothing prepares its cue.
    const std::vector<std::string> announcedPrefixes = {"/v1/preroll/"};
    const auto routes = DocumentedRoutes(ReadText(ZEL_HTTP_API_DOC));
    EXPECT_GT(routes.size(), 150u);
    for (const auto& [method, path] : routes) {
        const std::string body = method == "GET" || method == "DELETE" ? "" : "{}";
        const std::string answer = AskPastPictureRefusals(output, [&] {
            return AskHttp(port, method + " " + path +
                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                     "Authorization: Basic dXNlcjpWZXN0cnktNDQ3MQ==\r\n"
                                     "Content-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body);
        });
        SCOPED_TRACE(method + " " + path + "\n" + answer.substr(0, 300));
        ASSERT_GE(answer.size(), 12u);
        const int status = std::atoi(answer.c_str() + 9);
        const bool announced =
            announced500.count(path) != 0 ||
            std::any_of(announcedPrefixes.begin(), announcedPrefixes.end(),
                        [&](const std::string& prefix) { return path.rfind(prefix, 0) == 0; });
        EXPECT_TRUE(status != 500 || announced);
        EXPECT_LT(status, 502);  // no timeout, no engine missing
    }

    // The screens switch went to the engine, and the host sent startup_complete once the show
    // was fed.
    const std::string log = ReadText(output);
    EXPECT_NE(log.find("zelhost: hiding the audience outputs -> 0"), std::string::npos) << log;
    EXPECT_NE(log.find("zelhost: showing the audience outputs -> 0"), std::string::npos) << log;
    EXPECT_NE(log.find("zelhost: startup_complete -> 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("Client is taking a long time to start"), std::string::npos) << log;
    EXPECT_NE(log.find("zelhost: a network client fired macro \"Doors\""), std::string::npos)
        << log;
    // The control password stays in its file: neither zelhost nor its helper print it.
    EXPECT_EQ(log.find("Vestry-4471"), std::string::npos);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int exit = -1;
    ASSERT_EQ(waitpid(pid, &exit, 0), pid);
    EXPECT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 0) << ReadText(output);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// A port another program holds is an error: zelhost says so and exits with 1 instead of saying
// it is up and serving nothing.
TEST(HostApiRoutesTest, ATakenPortEndsTheHostWithAClearError) {
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof addr;
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    std::string pattern = (fs::temp_directory_path() / "zelhost-busy-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    zelhost::testing::WriteHostApiShow(root / "show");
    const fs::path output = root / "output.txt";
    const pid_t pid = zel::testing::SpawnTool(
        {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--api-port", port, (root / "show").string()},
        output.string());
    const zelhost::testing::ChildGuard guard(pid);
    ASSERT_GT(pid, 0);
    // It ends on its own (a host that stays up here is the fault), within generous bounds.
    int exit = -1;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((done = waitpid(pid, &exit, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &exit, 0);
    }
    close(taken);
    const std::string log = ReadText(output);
    ASSERT_EQ(done, pid) << "zelhost stayed up on a taken port\n" << log;
    EXPECT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 1) << log;
    EXPECT_NE(log.find("the network API cannot listen on port " + port), std::string::npos) << log;
    EXPECT_EQ(log.find("zelhost: up"), std::string::npos) << log;
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// What a user types first: --help lists every option on a line of its own and succeeds; a web
// root that is not there, or an option zelhost does not know, stops it before anything loads.
TEST(HostApiRoutesTest, TheCommandLineSaysWhatItTakesAndRefusesAMissingWebRoot) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-options-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {{"--help"},
         0,
         {"  --api-web-root <dir>", "  --link-invite <ip>:<port>", "  --stay ", "  --help "}},
        {{"--api-port", "0", "--api-web-root", (root / "no-such-pages").string()},
         2,
         {"--api-web-root: " + (root / "no-such-pages").string() + " is not a folder"}},
        {{"--no-such-option"},
         2,
         {"zelhost: --no-such-option: unknown option", "usage: zelhost", "zelhost --help lists"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = {ZEL_ZELHOST};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const fs::path output = root / "output.txt";
        const pid_t pid = zel::testing::SpawnTool(command, output.string());
        const zelhost::testing::ChildGuard guard(pid);
        ASSERT_GT(pid, 0);
        int exit = -1;
        ASSERT_EQ(waitpid(pid, &exit, 0), pid);
        const std::string log = ReadText(output);
        SCOPED_TRACE(c.arguments.front() + "\n" + log);
        EXPECT_TRUE(WIFEXITED(exit));
        EXPECT_EQ(WEXITSTATUS(exit), c.exitCode);
        for (const std::string& text : c.said) {
            EXPECT_NE(log.find(text), std::string::npos) << text;
        }
        EXPECT_EQ(log.find("creating the instance"), std::string::npos);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// The value of the timer named `name` in a pushed or answered body of /v1/timers/current: the
// "time" after its name, or empty.
std::string TimerTimeIn(const std::string& body, const std::string& name) {
    const size_t at = body.find("\"name\":\"" + name + "\"");
    const std::string mark = "\"time\":\"";
    const size_t time = at == std::string::npos ? std::string::npos : body.find(mark, at);
    if (time == std::string::npos) {
        return {};
    }
    const size_t end = body.find('"', time + mark.size());
    return end == std::string::npos ? std::string()
                                    : body.substr(time + mark.size(), end - time - mark.size());
}

// Stops zelhost as SIGTERM would stop it in a show (it must end by itself) and removes the
// test's folder.
void StopHostAndClean(pid_t pid, const fs::path& root, const fs::path& output) {
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int exit = -1;
    ASSERT_EQ(waitpid(pid, &exit, 0), pid);
    EXPECT_TRUE(WIFEXITED(exit)) << ReadText(output);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// A websocket client of zelhost's helper asks for the timers' current values while zelhost
// serves the show as `scripts/run --serve` does (its engine on the manual clock, kept with real
// time): the answer names its path and a subscription is taken, but the values are answered
// once; read again while a timer runs they move, and no update of that path ever comes between.
TEST(HostApiRoutesTest, TimerValuesAreReadAgainNotStreamedWhileATimerRuns) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-timers-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    zelhost::testing::WriteHostApiShow(root / "show");
    kx::data::TimersDocument timers;
    auto* walkIn = timers.add_timers();
    walkIn->set_name("Walk-in");
    walkIn->mutable_uuid()->set_string("A7000000-0000-4000-8000-000000000001");
    walkIn->mutable_configuration()->mutable_countdown()->set_duration(300);
    std::ofstream(root / "show" / "02b-timers.senddata", std::ios::binary)
        << zelhost::testing::HostApiShowWrap(4, timers.SerializeAsString());
    std::ofstream(root / "show.script") << "at 0.0 frames start\n";
    const fs::path output = root / "output.txt";
    const pid_t pid = zel::testing::SpawnTool(
        {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames", (root / "frames").string(), "--script",
         (root / "show.script").string(), "--api-port", "0", (root / "show").string()},
        output.string());
    const zelhost::testing::ChildGuard guard(pid);
    ASSERT_GT(pid, 0);
    const uint16_t port = WaitForApiPort(output, std::chrono::seconds(120), "zelhost: up");
    ASSERT_NE(port, 0) << ReadText(output);

    {
        zel::test::WsClient client(port);
        ASSERT_TRUE(client.Upgraded());
        client.Send(R"({"id":1,"subscribe":"/v1/timers/current"})");
        const std::string answer = client.Receive();
        EXPECT_NE(answer.find("\"status\":200"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\"path\":\"/v1/timers/current\""), std::string::npos) << answer;
        EXPECT_EQ(TimerTimeIn(answer, "Walk-in").empty(), false) << answer;

        // Started on another connection, as a remote's button would.
        const std::string started =
            AskHttp(port,
                    "POST /v1/timer/Walk-in/start HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Connection: close\r\nContent-Type: application/json\r\n"
                    "Content-Length: 0\r\n\r\n");
        ASSERT_GE(started.size(), 12u);
        EXPECT_EQ(std::atoi(started.c_str() + 9), 200) << started;

        // Read again on the same socket until three different values of the running countdown
        // were seen (two seconds at least): every frame that comes is the answer asked for,
        // never a push. Each receive is bounded by the socket's timeout; the whole by 60 s.
        std::set<std::string> values;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int id = 2; values.size() < 3 && std::chrono::steady_clock::now() < until; ++id) {
            client.Send("{\"id\":" + std::to_string(id) +
                        ",\"method\":\"GET\",\"path\":\"/v1/timers/current\"}");
            const std::string frame = client.Receive();
            ASSERT_NE(frame, "<closed>") << ReadText(output);
            ASSERT_EQ(frame.find("\"update\""), std::string::npos) << frame;
            ASSERT_NE(frame.find("\"id\":" + std::to_string(id) + ","), std::string::npos)
                << frame;
            const std::string time = TimerTimeIn(frame, "Walk-in");
            if (!time.empty()) {
                values.insert(time);
            }
        }
        EXPECT_GE(values.size(), 3u) << ReadText(output);
    }

    // It stops cleanly; its exit status is not checked: this small show's screens give the
    // software engine no output to draw, which zelhost reports as a failed frame step.
    StopHostAndClean(pid, root, output);
}

// A host with a render engine but no script still activates what a network client fires: the
// cue reaches the audience output instead of staying prepared (and holding its slides) for as
// long as the host runs.
TEST(HostApiRoutesTest, ACueFiredWithoutAScriptReachesTheAudience) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-noscript-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const auto converted =
        zel::testing::RunTool({ZEL_ZELSHOW, ZEL_SAMPLE_SHOW, (root / "show").string()});
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
    const fs::path output = root / "output.txt";
    const pid_t pid = zel::testing::SpawnTool(
        {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames", (root / "frames").string(),
         "--api-port", "0", (root / "show").string()},
        output.string());
    const zelhost::testing::ChildGuard guard(pid);
    ASSERT_GT(pid, 0);
    const uint16_t port = WaitForApiPort(output, std::chrono::seconds(180), "zelhost: up");
    ASSERT_NE(port, 0) << ReadText(output);

    // Light pixels of the live audience picture, once it can be read whole (it is rewritten
    // twice a second); -1 when it could not be read.
    const fs::path live = root / "frames" / "live-audience-projector.png";
    const auto light = [&] {
        zelhost::testing::PngFrame png;
        if (!png.Read(live.string())) {
            return -1;
        }
        int count = 0;
        for (double y = 0; y < 1; y += 0.01) {
            for (double x = 0; x < 1; x += 0.005) {
                const auto rgb = png.At(x, y);
                count += rgb[0] > 200 && rgb[1] > 200 && rgb[2] > 200 ? 1 : 0;
            }
        }
        return count;
    };
    int before = -1;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         before < 0 && std::chrono::steady_clock::now() < until;) {
        before = light();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GE(before, 0) << ReadText(output);
    // A picture that did not change is not encoded again: once the first frames settled, the
    // file stays the one written last (the same inode: each write renames a new file over it)
    // over two of the host's rounds.
    bool kept = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !kept && std::chrono::steady_clock::now() < until;) {
        struct stat written {};
        struct stat later {};
        const bool read = stat(live.c_str(), &written) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        kept = read && stat(live.c_str(), &later) == 0 && later.st_ino == written.st_ino;
    }
    EXPECT_TRUE(kept) << "the unchanged audience picture was written again every round";

    const std::string fired =
        AskHttp(port,
                "POST /v1/library/Sunday%20Service/Morning%20Light/0/trigger HTTP/1.1\r\n"
                "Host: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
                "Content-Length: 0\r\n\r\n");
    ASSERT_GE(fired.size(), 12u) << ReadText(output);
    EXPECT_EQ(std::atoi(fired.c_str() + 9), 200) << fired;

    // The lyric's light text appears within the minute.
    int after = before;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         after < before + 20 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        after = std::max(after, light());
    }
    EXPECT_GE(after, before + 20) << ReadText(output);

    StopHostAndClean(pid, root, output);
}

// What reaches the audience output as a client asks, on one host: a notice board put on the
// announcements layers (a cue of the announcements destination, fired by the script) is taken
// off by the API's announcements clear, and only by it (the presentation's own clear leaves it
// up); a cue the client prerolls stays off air until the client activates it. A slide of no
// presentation (a notice under the board) has its text for remotes and the stage as a
// presentation's slide has.
TEST(HostApiRoutesTest, AnnouncementsClearAndPrerolledCuesReachTheAudienceAsAsked) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-announce-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    fs::copy(ZEL_SAMPLE_SHOW, root / "source", fs::copy_options::recursive);
    std::ofstream(root / "source" / "cues" / "board.pbtxt") << R"(
trigger_cue {
  trigger_options { content_destination: CONTENT_DESTINATION_ANNOUNCEMENTS }
  cue {
    uuid { string: "3F6A2C10-7B4E-4D2A-9E51-0C1D2E3F4A01" }
    name: "Notice Board"
    actions {
      uuid { string: "3F6A2C10-7B4E-4D2A-9E51-0C1D2E3F4A02" }
      name: "Notice Board"
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "3F6A2C10-7B4E-4D2A-9E51-0C1D2E3F4A03" }
            size { width: 1920 height: 1080 }
            draws_background_color: true
            background_color { red: 0.1 green: 0.8 blue: 0.2 alpha: 1 }
          }
        }
      }
    }
  }
}
)";
    const std::string notice = "5D0C7E21-4A3B-4C5D-8E6F-7A8B9C0D1E01";
    std::ofstream(root / "source" / "cues" / "notice.pbtxt") << R"(
trigger_cue {
  cue {
    uuid { string: ")" + notice + R"(" }
    isEnabled: true
    name: "Notice"
    actions {
      uuid { string: "5D0C7E21-4A3B-4C5D-8E6F-7A8B9C0D1E02" }
      name: "Notice"
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "5D0C7E21-4A3B-4C5D-8E6F-7A8B9C0D1E03" }
            size { width: 1920 height: 1080 }
            elements {
              element {
                uuid { string: "5D0C7E21-4A3B-4C5D-8E6F-7A8B9C0D1E04" }
                name: "Notice"
                bounds { origin { x: 160 y: 240 } size { width: 1600 height: 600 } }
                opacity: 1
                text {
                  rtf_data: "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}{\\colortbl;\\red255\\green255\\blue255;}\\f0\\fs110\\cf1\\qc Doors open soon}"
                  vertical_alignment: VERTICAL_ALIGNMENT_MIDDLE
                }
              }
              info: 3
            }
          }
        }
      }
    }
  }
}
)";
    const auto converted =
        zel::testing::RunTool({ZEL_ZELSHOW, (root / "source").string(), (root / "show").string()});
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
    // The stage monitor shows the sample's "Current and Next" layout.
    std::ofstream(root / "board.script") << "at 0.0 trigger stage-layout\n"
                                            "at 0.0 trigger board\n"
                                            "at 0.5 trigger notice\n";
    const fs::path output = root / "output.txt";
    const pid_t pid = zel::testing::SpawnTool(
        {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames", (root / "frames").string(), "--script",
         (root / "board.script").string(), "--api-port", "0", "--stage", (root / "show").string()},
        output.string());
    const zelhost::testing::ChildGuard guard(pid);
    ASSERT_GT(pid, 0);
    const uint16_t port = WaitForApiPort(output, std::chrono::seconds(180), "zelhost: up");
    ASSERT_NE(port, 0) << ReadText(output);
    std::string body;  // of the last answer
    const auto ask = [port, &body](const std::string& method, const std::string& path,
                                   const std::string& sent = "") {
        int status = 0;
        std::tie(status, body) = AskApi(port, method, path, sent);
        return status;
    };

    // The middle of the live audience picture, within the minute: the board's green, or black.
    const fs::path live = root / "frames" / "live-audience-projector.png";
    // The left edge's colour of the live audience picture, within the minute: the board's
    // green, Morning Light's blue, or black.
    enum class Shown { kBoard, kVerse, kBlack };
    const auto await = [&](Shown wanted, int seconds = 60) {
        const auto near = [](const std::array<int, 3>& rgb, int r, int g, int b) {
            return std::abs(rgb[0] - r) <= 8 && std::abs(rgb[1] - g) <= 8 &&
                   std::abs(rgb[2] - b) <= 8;
        };
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
             std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
            zelhost::testing::PngFrame png;
            if (!png.Read(live.string())) {
                continue;
            }
            const auto rgb = png.At(0.02, 0.5);
            if ((wanted == Shown::kBoard && near(rgb, 26, 204, 51)) ||
                (wanted == Shown::kVerse && near(rgb, 20, 31, 89)) ||
                (wanted == Shown::kBlack && near(rgb, 0, 0, 0))) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(await(Shown::kBoard)) << ReadText(output);

    // The notice's text: in the slide status (nothing after it), on a stage display (the
    // current values of the layout's fields, its current slide the notice, no next slide) and in
    // the stage monitor's current slide area (its next slide area empty).
    EXPECT_EQ(ask("GET", "/v1/status/slide"), 200);
    EXPECT_NE(body.find(R"("current":{"text":"Doors open soon","notes":"","uuid":")" + notice),
              std::string::npos)
        << body;
    EXPECT_EQ(body.find(R"("next")"), std::string::npos) << body;
    // Its picture, as the one cue of the presentation of its own the engine reports on air
    // ("active", or by the cue's UUID): the notice's white letters on its transparent slide.
    for (const std::string& path : {std::string("/v1/presentation/active/thumbnail/0"),
                                    "/v1/presentation/" + notice + "/thumbnail/0"}) {
        SCOPED_TRACE(path);
        const Got picture = AskPastPictureRefusals(output, [&] {
            const auto [status, got] = AskApi(port, "GET", path);
            return Got{status, got};
        });
        ASSERT_EQ(picture.status, 200) << picture.body.substr(0, 200);
        zelhost::testing::PngFrame png;
        ASSERT_TRUE(png.Decode(picture.body)) << PictureLines(ReadText(output));
        int letters = 0;
        for (double y = 0.3; y < 0.7; y += 0.01) {
            for (double x = 0.1; x < 0.9; x += 0.005) {
                const auto rgb = png.At(x, y);
                letters += rgb[0] > 200 && rgb[1] > 200 && rgb[2] > 200 ? 1 : 0;
            }
        }
        EXPECT_GT(letters, 5);
        // Nothing above the text box.
        for (double x = 0.02; x < 0.98; x += 0.02) {
            const auto rgb = png.At(x, 0.1);
            EXPECT_LT(rgb[0] + rgb[1] + rgb[2], 30) << x;
        }
    }
    EXPECT_EQ(ask("GET", "/v1/presentation/active/thumbnail/1"), 404);
    {
        zel::test::WsClient stage(port, "/stage");
        ASSERT_TRUE(stage.Upgraded());
        stage.Send(R"({"acn":"ath","ptl":610,"pwd":""})");
        const std::string signedIn = stage.Receive();
        EXPECT_NE(signedIn.find(R"("ath":true)"), std::string::npos) << signedIn;
        stage.Send(R"({"acn":"fv","uid":"8B1D2F3A-4C5E-4F60-8172-93A4B5C6D700"})");
        std::string values;
        while (values.find(R"("acn":"fv")") == std::string::npos && values != "<closed>") {
            values = stage.Receive();
        }
        EXPECT_NE(values.find(R"("acn":"cs")"), std::string::npos) << values;
        EXPECT_NE(values.find(R"("txt":"Doors open soon")"), std::string::npos) << values;
        EXPECT_NE(
            values.find(R"("acn":"ns","uid":"00000000-0000-0000-0000-000000000000","txt":"")"),
            std::string::npos)
            << values;
    }
    // Bright pixels of an area of the live stage picture (fractions of its size); -1 when it
    // could not be read.
    const fs::path monitor = root / "frames" / "live-stage-monitor.png";
    const auto bright = [&](double left, double top, double right, double bottom) {
        zelhost::testing::PngFrame png;
        if (!png.Read(monitor.string())) {
            return -1;
        }
        int count = 0;
        for (double y = top; y < bottom; y += 0.01) {
            for (double x = left; x < right; x += 0.005) {
                const auto rgb = png.At(x, y);
                count += rgb[0] > 200 && rgb[1] > 200 && rgb[2] > 200 ? 1 : 0;
            }
        }
        return count;
    };
    int current = -1;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         current <= 20 && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        current = bright(0.03, 0.05, 0.97, 0.46);
    }
    EXPECT_GT(current, 20) << ReadText(output);
    EXPECT_EQ(bright(0.03, 0.52, 0.7, 0.92), 0);

    EXPECT_EQ(ask("POST", "/v1/clear/layer/slide"), 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(await(Shown::kBoard, 1)) << "the presentation's clear took the announcement off";
    EXPECT_EQ(ask("POST", "/v1/clear/layer/announcements"), 200);
    EXPECT_TRUE(await(Shown::kBlack)) << ReadText(output);

    // Morning Light's first cue prerolled under the client's id: ready, not on air.
    EXPECT_EQ(ask("POST", "/v1/preroll/library",
                  R"({"path":[{"index":0},{"name":"Morning Light"},{"index":0}],"preroll_id":7})"),
              200)
        << body;
    EXPECT_NE(body.find("preroll_ready"), std::string::npos) << body;
    EXPECT_NE(body.find("7"), std::string::npos) << body;
    EXPECT_EQ(
        ask("POST", "/v1/preroll/library", R"({"path":[{"index":0},{"index":0}],"preroll_id":7})"),
        400)
        << body;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(await(Shown::kBlack, 1)) << "a prerolled cue went on air by itself";
    EXPECT_EQ(ask("POST", "/v1/preroll/8/activate"), 404) << body;
    EXPECT_EQ(ask("POST", "/v1/preroll/7/activate"), 200) << body;
    EXPECT_NE(body.find(R"("success":true)"), std::string::npos) << body;
    EXPECT_TRUE(await(Shown::kVerse)) << ReadText(output);
    // Activated once; "next" prerolls the cue after the one on air.
    EXPECT_EQ(ask("POST", "/v1/preroll/7/activate"), 404) << body;
    EXPECT_EQ(ask("DELETE", "/v1/preroll/7"), 404) << body;
    EXPECT_EQ(ask("POST", "/v1/preroll/next"), 200) << body;
    EXPECT_EQ(ask("POST", "/v1/preroll/media", R"({"path":[{"index":0}]})"), 404) << body;

    // A client lets go of a preroll: nothing activates it under its id any more, and the same
    // cue prerolled again takes the operation the engine prepared for it (no new one is fired).
    const auto prerolls = [&] {
        const std::string log = ReadText(output);
        size_t count = 0;
        for (size_t at = log.find("a network client prerolled"); at != std::string::npos;
             at = log.find("a network client prerolled", at + 1)) {
            ++count;
        }
        return count;
    };
    // (Ids far from the operations' handles, which name the prerolls asked for without one.)
    EXPECT_EQ(ask("POST", "/v1/preroll/next", R"({"preroll_id":108})"), 200) << body;
    EXPECT_EQ(ask("DELETE", "/v1/preroll/108"), 200) << body;
    EXPECT_NE(body.find(R"("success":true)"), std::string::npos) << body;
    EXPECT_EQ(ask("POST", "/v1/preroll/108/activate"), 404) << body;
    EXPECT_EQ(ask("DELETE", "/v1/preroll/108"), 404) << body;
    const size_t fired = prerolls();
    EXPECT_EQ(ask("POST", "/v1/preroll/next", R"({"preroll_id":109})"), 200) << body;
    EXPECT_EQ(prerolls(), fired) << ReadText(output);
    EXPECT_EQ(ask("POST", "/v1/preroll/109/activate"), 200) << body;
    EXPECT_NE(body.find(R"("success":true)"), std::string::npos) << body;

    StopHostAndClean(pid, root, output);
}

// Text inserted before the last closing brace of the show file `path` (a message's own fields).
void InsertBeforeLastBrace(const fs::path& path, const std::string& text) {
    std::string file = ReadText(path);
    const size_t at = file.rfind('}');
    ASSERT_NE(at, std::string::npos) << path;
    file.insert(at, text);
    std::ofstream(path) << file;
}

// zelhost as a user's host, with what the sample show lacks: a stage layout that shows a picture
// of the slide on air, the video input "Bars" in the workspace, a prop that clears itself after
// 4 s and a presentation whose slides show a still (orange left, blue right). The still behind a
// slide shows in the stage's picture of it (zelhost answers the engine's request for the media's
// picture); the workspace's input shows its colour bars in a frame; a client pauses the prop
// past its time and resumes it; and the API's picture of a slide where one file fills two
// elements, the second flipped, shows each element as the frame does.
TEST(HostApiRoutesTest, StagePicturesInputsAndPropsAsAUsersHostShowsThem) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-user-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path source = root / "source";
    fs::copy(ZEL_SAMPLE_SHOW, source, fs::copy_options::recursive);
    zelhost::testing::PngFrame still;
    still.width = 80;
    still.height = 60;
    for (int y = 0; y < still.height; ++y) {
        for (int x = 0; x < still.width; ++x) {
            const bool left = x < still.width / 2;
            still.rgba.insert(still.rgba.end(), {static_cast<uint8_t>(left ? 255 : 0),
                                                 static_cast<uint8_t>(left ? 128 : 0),
                                                 static_cast<uint8_t>(left ? 0 : 255), 255});
        }
    }
    ASSERT_TRUE(still.Write((source / "media" / "halves.png").string()));
    InsertBeforeLastBrace(source / "00c-stage.pbtxt", R"(
  layouts {
    uuid { string: "6A000000-0000-4000-8000-000000000001" }
    name: "Pictures"
    slide {
      uuid { string: "6A000000-0000-4000-8000-000000000002" }
      size { width: 1920 height: 1080 }
      draws_background_color: true
      background_color { red: 0.06 green: 0.06 blue: 0.08 alpha: 1 }
      elements {
        element {
          uuid { string: "6A000000-0000-4000-8000-000000000003" }
          name: "Current Picture"
          bounds { size { width: 1920 height: 1080 } }
          opacity: 1
          path { closed: true shape { type: TYPE_RECTANGLE } }
          fill { enable: true }
        }
        data_links { slide_image { source_slide: SLIDE_SOURCE_TYPE_CURRENT_SLIDE } }
      }
    }
  }
)");
    InsertBeforeLastBrace(source / "01-workspace.pbtxt", R"(
  videoInputs {
    uuid { string: "6B000000-0000-4000-8000-000000000001" }
    user_description: "Bars"
    video_input_device { name: "Synthetic bars" unique_id: "synthetic:bars" }
  }
)");
    std::ofstream(source / "06-props.pbtxt") << R"(
prop_document {
  cues {
    uuid { string: "6C000000-0000-4000-8000-000000000001" }
    name: "Timed"
    isEnabled: true
    actions {
      uuid { string: "6C000000-0000-4000-8000-000000000002" }
      name: "Timed"
      isEnabled: true
      type: ACTION_TYPE_PROP_SLIDE
      slide {
        prop {
          base_slide {
            uuid { string: "6C000000-0000-4000-8000-000000000003" }
            size { width: 1920 height: 1080 }
            elements {
              element {
                uuid { string: "6C000000-0000-4000-8000-000000000004" }
                bounds { size { width: 960 height: 540 } }
                opacity: 1
                path { closed: true shape { type: TYPE_RECTANGLE } }
                fill { enable: true color { red: 1 alpha: 1 } }
              }
            }
          }
          auto_clear_enabled: true
          auto_clear_duration: 8
        }
      }
    }
  }
}
)";
    std::ofstream(source / "cues" / "bars.pbtxt") << R"(
trigger_cue {
  cue {
    uuid { string: "6D000000-0000-4000-8000-000000000001" }
    isEnabled: true
    name: "Bars"
    actions {
      uuid { string: "6D000000-0000-4000-8000-000000000002" }
      name: "Bars"
      isEnabled: true
      type: ACTION_TYPE_MEDIA
      media {
        layer_type: LAYER_TYPE_BACKGROUND
        element {
          uuid { string: "6D000000-0000-4000-8000-000000000003" }
          live_video {
            live_video {
              video_device { name: "Synthetic bars" unique_id: "synthetic:bars" }
              live_video_index: 0
            }
          }
        }
        live_video { }
      }
    }
  }
}
)";
    // The still's element fill, flipped or not; both name the one media.
    const auto halves = [](double x, bool flipped) {
        return R"(
              elements {
                element {
                  uuid { string: "6E000000-0000-4000-8000-00000000010)" +
               std::string(flipped ? "2" : "1") + R"(" }
                  bounds { origin { x: )" +
               std::to_string(x) + R"( y: 300 } size { width: 640 height: 480 } }
                  opacity: 1
                  path { closed: true shape { type: TYPE_RECTANGLE } }
                  fill {
                    enable: true
                    media {
                      uuid { string: "6E000000-0000-4000-8000-000000000100" }
                      url { local { root: ROOT_SHOW path: "media/halves.png" } }
                      image { drawing { flipped_horizontally: )" +
               (flipped ? "true" : "false") + R"( } }
                    }
                  }
                }
              })";
    };
    std::ofstream(source / "cues" / "stills.pbtxt") << R"(
trigger_cue {
  presentation {
    presentation {
      uuid { string: "6E000000-0000-4000-8000-000000000001" }
      name: "Stills"
      cue_groups {
        group { uuid { string: "6E000000-0000-4000-8000-000000000002" } name: "Stills" }
        cue_identifiers { string: "6E000000-0000-4000-8000-000000000011" }
        cue_identifiers { string: "6E000000-0000-4000-8000-000000000021" }
      }
      cues {
        uuid { string: "6E000000-0000-4000-8000-000000000011" }
        isEnabled: true
        name: "Behind"
        actions {
          uuid { string: "6E000000-0000-4000-8000-000000000014" }
          name: "Over"
          isEnabled: true
          type: ACTION_TYPE_PRESENTATION_SLIDE
          slide {
            presentation {
              base_slide {
                uuid { string: "6E000000-0000-4000-8000-000000000015" }
                size { width: 1920 height: 1080 }
                elements {
                  element {
                    uuid { string: "6E000000-0000-4000-8000-000000000016" }
                    bounds { origin { x: 600 y: 100 } size { width: 200 height: 200 } }
                    opacity: 1
                    path { closed: true shape { type: TYPE_RECTANGLE } }
                    fill { enable: true color { green: 1 alpha: 1 } }
                  }
                  data_links { playback_marker_color { } }
                }
              }
            }
          }
        }
        actions {
          uuid { string: "6E000000-0000-4000-8000-000000000012" }
          name: "Halves"
          isEnabled: true
          type: ACTION_TYPE_MEDIA
          media {
            layer_type: LAYER_TYPE_BACKGROUND
            element {
              uuid { string: "6E000000-0000-4000-8000-000000000013" }
              url { local { root: ROOT_SHOW path: "media/halves.png" } }
              image { }
            }
            image { }
          }
        }
      }
      cues {
        uuid { string: "6E000000-0000-4000-8000-000000000021" }
        isEnabled: true
        name: "Twice"
        actions {
          uuid { string: "6E000000-0000-4000-8000-000000000022" }
          name: "Twice"
          isEnabled: true
          type: ACTION_TYPE_PRESENTATION_SLIDE
          slide {
            presentation {
              base_slide {
                uuid { string: "6E000000-0000-4000-8000-000000000023" }
                size { width: 1920 height: 1080 })" + halves(100, false) +
                                                           halves(1100, true) + R"(
              }
            }
          }
        }
      }
    }
  }
}
)";
    const auto converted =
        zel::testing::RunTool({ZEL_ZELSHOW, source.string(), (root / "show").string()});
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
    std::ofstream(root / "bars.script") << "at 0.0 trigger bars\n";
    const fs::path output = root / "output.txt";
    const pid_t pid = zel::testing::SpawnTool(
        {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames", (root / "frames").string(), "--script",
         (root / "bars.script").string(), "--api-port", "0", (root / "show").string()},
        output.string());
    const zelhost::testing::ChildGuard guard(pid);
    ASSERT_GT(pid, 0);
    const uint16_t port = WaitForApiPort(output, std::chrono::seconds(180), "zelhost: up");
    ASSERT_NE(port, 0) << ReadText(output);
    const auto near = [](const std::array<int, 3>& rgb, const std::array<int, 3>& wanted) {
        return std::abs(rgb[0] - wanted[0]) <= 12 && std::abs(rgb[1] - wanted[1]) <= 12 &&
               std::abs(rgb[2] - wanted[2]) <= 12;
    };
    // Waits (within a minute) until the live picture of `output` passes `test`.
    const auto await = [&](const std::string& name, const auto& test, int seconds = 60) {
        const fs::path live = root / "frames" / ("live-" + name + ".png");
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
             std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
            zelhost::testing::PngFrame png;
            if (png.Read(live.string()) && test(png)) {
                return true;
            }
        }
        return false;
    };
    constexpr std::array<int, 3> kOrange = {255, 128, 0};
    constexpr std::array<int, 3> kBlue = {0, 0, 255};
    constexpr std::array<int, 3> kRed = {255, 0, 0};

    // The workspace's input, the engine's synthetic bars, fills the audience picture: seven
    // bars, white to blue.
    const std::array<std::array<int, 3>, 7> bars = {{{255, 255, 255},
                                                     {255, 255, 0},
                                                     {0, 255, 255},
                                                     {0, 255, 0},
                                                     {255, 0, 255},
                                                     {255, 0, 0},
                                                     {0, 0, 255}}};
    const auto barsShown = [&](zelhost::testing::PngFrame& png) {
        for (size_t i = 0; i < bars.size(); ++i) {
            if (!near(png.At((i + 0.5) / 7.0, 0.75), bars[i])) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(await("audience-projector", barsShown)) << ReadText(output);
    EXPECT_NE(ReadText(output).find("zelUpdateVideoInputs -> 0"), std::string::npos);

    // The prop clears itself 8 s after it went on air, unless a client paused it: paused, it
    // stays past that; resumed, it goes. (The 8 s leave a loaded machine time to see the prop and
    // pause it before it runs out.)
    const auto propShown = [&](zelhost::testing::PngFrame& png) {
        return near(png.At(0.1, 0.25), kRed);
    };
    const auto propGone = [&](zelhost::testing::PngFrame& png) { return !propShown(png); };
    EXPECT_EQ(AskApi(port, "POST", "/v1/prop/Timed/trigger").first, 200);
    ASSERT_TRUE(await("audience-projector", propShown)) << ReadText(output);
    EXPECT_EQ(AskApi(port, "POST", "/v1/prop/Timed/pause").first, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(9000));
    EXPECT_TRUE(await("audience-projector", propShown, 1)) << "the paused prop cleared itself";
    EXPECT_EQ(AskApi(port, "POST", "/v1/prop/Timed/resume").first, 200);
    EXPECT_TRUE(await("audience-projector", propGone, 30)) << ReadText(output);
    // Not on air any more: nothing to pause.
    EXPECT_EQ(AskApi(port, "POST", "/v1/prop/Timed/pause").first, 200);

    // The stage shows the picture of the slide on air with the still behind it (a 4:3 still in
    // the 16:9 picture: orange left of the middle, blue right of it). The slide's element takes
    // the colour of a playback marker: on air there is none, so its fill is off and the still
    // shows through; the stage's picture of the slide shows the link's sample colour, black.
    EXPECT_EQ(AskApi(port, "PUT", "/v1/stage/screen/Stage/layout/Pictures").first, 200);
    EXPECT_EQ(AskApi(port, "POST", "/v1/library/0/Stills/0/trigger").first, 200);
    const double markerX = 700.0 / 1920;
    const double markerY = 200.0 / 1080;
    const auto stillOnStage = [&](zelhost::testing::PngFrame& png) {
        return near(png.At(0.3, 0.5), kOrange) && near(png.At(0.7, 0.5), kBlue) &&
               near(png.At(markerX, markerY), {0, 0, 0});
    };
    EXPECT_TRUE(await("stage-monitor", stillOnStage)) << ReadText(output);
    EXPECT_TRUE(await("audience-projector", [&](zelhost::testing::PngFrame& png) {
        return near(png.At(0.3, 0.5), kOrange) && near(png.At(markerX, markerY), kOrange);
    })) << ReadText(output);
    EXPECT_NE(ReadText(output).find("zelhost: a media picture for the engine"), std::string::npos)
        << ReadText(output);

    // One file in two elements, the second flipped: the frame and the API's picture of the
    // slide show orange then blue in the first, blue then orange in the second.
    EXPECT_EQ(AskApi(port, "POST", "/v1/library/0/Stills/1/trigger").first, 200);
    struct Point {
        double x;
        std::array<int, 3> rgb;
    };
    const Point points[] = {{260.0 / 1920, kOrange},
                            {580.0 / 1920, kBlue},
                            {1260.0 / 1920, kBlue},
                            {1580.0 / 1920, kOrange}};
    const auto twiceShown = [&](zelhost::testing::PngFrame& png) {
        for (const Point& point : points) {
            if (!near(png.At(point.x, 0.5), point.rgb)) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(await("audience-projector", twiceShown)) << ReadText(output);
    const Got picture = AskPastPictureRefusals(output, [&] {
        const auto [status, body] =
            AskApi(port, "GET", "/v1/presentation/active/thumbnail/1?quality=960");
        return Got{status, body};
    });
    ASSERT_EQ(picture.status, 200) << picture.body.substr(0, 200) << PictureLines(ReadText(output));
    zelhost::testing::PngFrame png;
    ASSERT_TRUE(png.Decode(picture.body));
    for (const Point& point : points) {
        const auto rgb = png.At(point.x, 0.5);
        EXPECT_TRUE(near(rgb, point.rgb))
            << point.x << ": " << rgb[0] << " " << rgb[1] << " " << rgb[2];
    }

    StopHostAndClean(pid, root, output);
}

// A cue a script fires is a cue of the show's playlist, as one a client fires: the engine reports
// the playlist, the item and the presentation on air. A client then records the audience screen
// through the engine's capture into the host's own folder (never one the client names), and the
// file shows the slide.
TEST(HostApiRoutesTest, AScriptCueNamesItsPlaylistAndACaptureRecordsTheScreen) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-scriptcue-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = fs::canonical(pattern);
    zelhost::testing::WriteHostApiShow(root / "show");
    std::ofstream(root / "show.script") << "at 0.0 trigger cue 2 of presentation lantern-hymn\n";
    const fs::path output = root / "output.txt";
    // The engine records only below the user's folders: the test's own is its home here.
    const pid_t pid = zel::testing::SpawnTool(
        {"/usr/bin/env", "HOME=" + root.string(), ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames",
         (root / "frames").string(), "--script", (root / "show.script").string(), "--api-port", "0",
         (root / "show").string()},
        output.string());
    const zelhost::testing::ChildGuard guard(pid);
    ASSERT_GT(pid, 0);
    const uint16_t port = WaitForApiPort(output, std::chrono::seconds(180), "zelhost: up");
    ASSERT_NE(port, 0) << ReadText(output);
    EXPECT_NE(ReadText(output).find("script done"), std::string::npos) << ReadText(output);

    const std::string hymn = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
    std::string active;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        active = AskApi(port, "GET", "/v1/playlist/active").second;
        if (active.find(R"("item":{"uuid":")" + hymn) != std::string::npos) {
            break;
        }
    }
    EXPECT_NE(active.find(R"("item":{"uuid":")" + hymn), std::string::npos) << active;
    EXPECT_NE(active.find(R"("name":"Evening Library")"), std::string::npos) << active;
    const auto presentation = AskApi(port, "GET", "/v1/presentation/active");
    EXPECT_EQ(presentation.first, 200) << presentation.second;
    EXPECT_NE(presentation.second.find(hymn), std::string::npos) << presentation.second;
    EXPECT_NE(presentation.second.find(R"("name":"Lantern Hymn")"), std::string::npos)
        << presentation.second;

    // The engine's codecs, by name; one of them picked for the capture.
    const auto encodings = AskApi(port, "GET", "/v1/capture/encodings/disk");
    ASSERT_EQ(encodings.first, 200) << encodings.second;
    std::string codec;
    for (const char* name : {"H.264 (software)", "H.264", "ProRes 422", "HAP"}) {
        if (encodings.second.find(std::string("\"") + name + "\"") != std::string::npos) {
            codec = name;
            break;
        }
    }
    ASSERT_FALSE(codec.empty()) << encodings.second;
    EXPECT_EQ(AskApi(port, "GET", "/v1/capture/encodings/rtmp").second.find("H.264"),
              std::string::npos);
    // A folder a client names is not where the files go.
    const auto put = AskApi(port, "PUT", "/v1/capture/settings",
                            R"({"settings":{"disk":{"file_location":"/etc","codec":")" + codec +
                                R"(","frame_rate":30}}})");
    EXPECT_EQ(put.first, 200) << put.second;
    const fs::path captures = root / "frames" / "captures";
    const auto settings = AskApi(port, "GET", "/v1/capture/settings");
    EXPECT_NE(settings.second.find(R"("file_location":")" + captures.string() + "\""),
              std::string::npos)
        << settings.second;
    EXPECT_NE(settings.second.find(codec), std::string::npos) << settings.second;

    EXPECT_EQ(AskApi(port, "GET", "/v1/capture/status").second.find(R"("status":"active")"),
              std::string::npos);
    const auto started = AskApi(port, "POST", "/v1/capture/start");
    ASSERT_EQ(started.first, 200) << started.second << ReadText(output);
    EXPECT_EQ(AskApi(port, "POST", "/v1/capture/start").first, 400);
    const auto running = AskApi(port, "GET", "/v1/capture/status");
    EXPECT_NE(running.second.find(R"("status":"active")"), std::string::npos) << running.second;
    EXPECT_NE(running.second.find("Hall"), std::string::npos) << running.second;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(AskApi(port, "POST", "/v1/capture/stop").first, 200);
    EXPECT_NE(AskApi(port, "GET", "/v1/capture/status").second.find(R"("status":"inactive")"),
              std::string::npos);

    // The engine ends the file in its own time; its first picture shows the slide's colour.
    zel::testing::ReferencePicture picture;
    std::string error;
    fs::path file;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until && picture.rgb.empty();
         std::this_thread::sleep_for(std::chrono::milliseconds(250))) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(captures, ec)) {
            file = entry.path();
        }
        if (!file.empty() && !zel::testing::DecodeReference(file.string(), 0, &picture, &error)) {
            picture.rgb.clear();
        }
    }
    ASSERT_FALSE(picture.rgb.empty()) << file << ": " << error << "\n" << ReadText(output);
    const size_t at = (static_cast<size_t>(picture.height / 2) * picture.width +
                       static_cast<size_t>(picture.width / 50)) *
                      3;
    const auto near = [](uint8_t value, float wanted) {
        return std::abs(static_cast<int>(value) - static_cast<int>(std::lround(wanted * 255))) <=
               12;
    };
    EXPECT_TRUE(near(picture.rgb[at], zelhost::testing::kSlideRed) &&
                near(picture.rgb[at + 1], zelhost::testing::kSlideGreen) &&
                near(picture.rgb[at + 2], zelhost::testing::kSlideBlue))
        << int(picture.rgb[at]) << "," << int(picture.rgb[at + 1]) << ","
        << int(picture.rgb[at + 2]);
    EXPECT_FALSE(fs::exists("/etc/Hall")) << "a client's folder was written to";

    StopHostAndClean(pid, root, output);
}

// A host without a render engine never prepares a cue: a preroll is answered with this host's
// error at once, not after the engine's wait (4 s) nor the helper's timeout, and not one of the
// requests of other clients waits behind it; the host still stops cleanly. (A preroll cut short
// by a host that stops is HostApiTest's: a host whose engine prepares cues prepares this one.)
TEST(HostApiRoutesTest, APrerollWithoutARenderEngineAnswersAtOnceAndTheHostEndsCleanly) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-prerollwait-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    zelhost::testing::WriteHostApiShow(root / "show");
    const fs::path output = root / "output.txt";
    const pid_t pid = zel::testing::SpawnTool(
        {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--api-port", "0", (root / "show").string()},
        output.string());
    const zelhost::testing::ChildGuard guard(pid);
    ASSERT_GT(pid, 0);
    const uint16_t port = WaitForApiPort(output, std::chrono::seconds(120), "zelhost: up");
    ASSERT_NE(port, 0) << ReadText(output);

    using Clock = std::chrono::steady_clock;
    const std::string cue = R"({"path":[{"index":0},{"name":"Lantern Hymn"}],"preroll_id":)";
    struct Asked {
        int status = 0;
        std::string body;
        Clock::time_point answered;
    };
    const auto preroll = [&](int id, Asked* into) {
        return std::thread([&, id, into] {
            std::tie(into->status, into->body) =
                AskApi(port, "POST", "/v1/preroll/library", cue + std::to_string(id) + "}");
            into->answered = Clock::now();
        });
    };
    // Two clients at once: each answered well before the engine's wait would have ended.
    Asked first;
    Asked second;
    const auto asked = Clock::now();
    std::thread one = preroll(1, &first);
    std::thread two = preroll(2, &second);
    one.join();
    two.join();
    for (const Asked* answer : {&first, &second}) {
        EXPECT_EQ(answer->status, 500) << answer->body << ReadText(output);
        EXPECT_NE(answer->body.find("INTERNAL_ERROR"), std::string::npos) << answer->body;
        EXPECT_LT(answer->answered - asked, std::chrono::seconds(3));
    }
    // Nothing went to the engine: neither prerolled nor fired as a plain cue.
    EXPECT_EQ(ReadText(output).find("a network client prerolled"), std::string::npos);
    EXPECT_EQ(ReadText(output).find("a network client fired"), std::string::npos);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int exit = -1;
    ASSERT_EQ(waitpid(pid, &exit, 0), pid);
    const std::string log = ReadText(output);
    EXPECT_TRUE(WIFEXITED(exit)) << log;
    EXPECT_EQ(WEXITSTATUS(exit), 0) << log;
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace

namespace {

// The sample show with the authoring examples of docs/show-scripts.md (examples/authoring, each
// a cue file of its own) among its cues and the video one of them plays (eight colour bars) in
// its media folder, converted into `show`.
// `edit`, when given, changes the source before it is converted.
void ConvertSampleWithAuthoringExamples(const fs::path& root, const fs::path& show,
                                        const std::function<void(const fs::path&)>& edit = {}) {
    const fs::path source = root / "source";
    fs::copy(ZEL_SAMPLE_SHOW, source, fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(ZEL_AUTHORING_EXAMPLES)) {
        fs::copy_file(entry.path(), source / "cues" / entry.path().filename());
    }
    if (edit) {
        edit(source);
    }
    zel::testing::ClipFormat clip;
    clip.bars = true;
    clip.seconds = 10.0;
    std::string error;
    ASSERT_TRUE(zel::testing::MakeVideo((source / "media" / "clip.mp4").string(), clip, &error))
        << error;
    const auto converted = zel::testing::RunTool({ZEL_ZELSHOW, source.string(), show.string()});
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
}

}  // namespace

// The authoring examples load and show on the audience picture: the mirrored and turned banner,
// the blur band, the video fill; then the slide whose boxes come in on click (builds.pbtxt):
// the script's "next build" brings the first in, the network API's "next" the second; a "next"
// past the last build moves on to the next cue (there is none: 404).
TEST(HostApiRoutesTest, AuthoringExamplesShowAndBuildsPlayByAScriptStepAndThroughTheApi) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-builds-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    ConvertSampleWithAuthoringExamples(root, root / "show");
    std::ofstream(root / "builds.script") << "at 0.0 trigger turned-picture\n"
                                             "at 0.5 frames turned\n"
                                             "at 1.0 trigger blur-band\n"
                                             "at 1.5 frames blur\n"
                                             "at 2.0 trigger video-fill\n"
                                             "at 3.0 frames video\n"
                                             "at 3.1 trigger ticker\n"
                                             "at 3.4 frames ticker\n"
                                             "at 3.5 trigger builds\n"
                                             "at 4.0 frames first\n"
                                             "at 4.5 next build\n"
                                             "at 5.0 frames second\n";
    const fs::path output = root / "output.txt";
    const fs::path frames = root / "frames";
    const pid_t pid = zel::testing::SpawnTool(
        {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames", frames.string(), "--script",
         (root / "builds.script").string(), "--api-port", "0", (root / "show").string()},
        output.string());
    const zelhost::testing::ChildGuard guard(pid);
    ASSERT_GT(pid, 0);
    const uint16_t port = WaitForApiPort(output, std::chrono::seconds(180), "zelhost: up");
    ASSERT_NE(port, 0) << ReadText(output);

    const auto frame = [&](const std::string& label, zelhost::testing::PngFrame* png) {
        return png->Read((frames / (label + "-audience-projector.png")).string());
    };
    const auto sun = [](const std::array<int, 3>& rgb) {
        return rgb[0] > 230 && rgb[1] > 140 && rgb[2] < 150;
    };
    // The banner's sun, on the right of the picture, rises on the left once mirrored.
    zelhost::testing::PngFrame turned;
    ASSERT_TRUE(frame("turned", &turned)) << ReadText(output);
    EXPECT_TRUE(sun(turned.At(0.375, 0.59)));
    EXPECT_FALSE(sun(turned.At(0.625, 0.59)));
    // The blur band's slide shows the banner, sky above and hills below, and the band (the
    // lower part, from 640 of 1080 lines) softens the hills' edges: the largest step between
    // pixels a few lines apart down the band is well under that of the turned banner, drawn sharp.
    zelhost::testing::PngFrame blur;
    ASSERT_TRUE(frame("blur", &blur));
    EXPECT_GT(blur.At(0.5, 0.1)[2], blur.At(0.5, 0.1)[0]);
    EXPECT_GT(blur.At(0.5, 0.85)[1], blur.At(0.5, 0.85)[0]);
    const auto largestStep = [](const zelhost::testing::PngFrame& png) {
        int largest = 0;
        for (double x : {0.2, 0.4, 0.6, 0.8}) {
            for (double y = 0.62; y < 0.94; y += 0.003) {
                const auto a = png.At(x, y);
                const auto b = png.At(x, y + 0.003);
                for (int k = 0; k < 3; ++k) {
                    largest = std::max(largest, std::abs(a[k] - b[k]));
                }
            }
        }
        return largest;
    };
    EXPECT_LT(largestStep(blur) * 2, largestStep(turned));
    // The video's bars in the element: white on the left, red towards the right.
    zelhost::testing::PngFrame video;
    ASSERT_TRUE(frame("video", &video));
    const auto white = video.At(0.28, 0.5);
    const auto red = video.At(0.594, 0.5);
    EXPECT_TRUE(white[0] > 200 && white[1] > 200 && white[2] > 200) << ReadText(output);
    EXPECT_TRUE(red[0] > 180 && red[1] < 80 && red[2] < 80);

    // The boxes' middles: yellow on the left, light blue on the right, on a dark background.
    const auto left = [](zelhost::testing::PngFrame& png) { return png.At(0.26, 0.5)[0] > 200; };
    const auto right = [](zelhost::testing::PngFrame& png) { return png.At(0.74, 0.5)[2] > 200; };
    zelhost::testing::PngFrame first;
    ASSERT_TRUE(first.Read((frames / "first-audience-projector.png").string())) << ReadText(output);
    EXPECT_FALSE(left(first));
    EXPECT_FALSE(right(first));
    zelhost::testing::PngFrame second;
    ASSERT_TRUE(second.Read((frames / "second-audience-projector.png").string()));
    EXPECT_TRUE(left(second)) << ReadText(output);
    EXPECT_FALSE(right(second));

    // The ticker's letters are white where the RTF asks it (a colour only in the attributes
    // would leave them black on the black slide): the band holds white and nothing else does.
    zelhost::testing::PngFrame ticker;
    ASSERT_TRUE(frame("ticker", &ticker)) << ReadText(output);
    int whiteInBand = 0;
    int lightAbove = 0;
    for (double x = 0.0; x < 1.0; x += 0.002) {
        for (double y = 0.0; y < 0.95; y += 0.004) {
            const auto rgb = ticker.At(x, y);
            const bool light = rgb[0] > 200 && rgb[1] > 200 && rgb[2] > 200;
            whiteInBand += light && y > 0.833 ? 1 : 0;
            lightAbove += light && y < 0.82 ? 1 : 0;
        }
    }
    EXPECT_GT(whiteInBand, 50) << ReadText(output);
    EXPECT_EQ(lightAbove, 0);

    const auto next = [port] {
        return AskHttp(port,
                       "POST /v1/trigger/next HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                       "Content-Type: application/json\r\nContent-Length: 0\r\n\r\n");
    };
    const std::string played = next();
    ASSERT_GE(played.size(), 12u);
    EXPECT_EQ(std::atoi(played.c_str() + 9), 200) << played;
    bool shown = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !shown && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        zelhost::testing::PngFrame live;
        shown = live.Read((frames / "live-audience-projector.png").string()) && left(live) &&
                right(live);
    }
    EXPECT_TRUE(shown) << ReadText(output);
    const std::string past = next();
    ASSERT_GE(past.size(), 12u);
    EXPECT_EQ(std::atoi(past.c_str() + 9), 404) << past;

    StopHostAndClean(pid, root, output);
}

// A look that hides the presentation, then the full look again: the screen shows the slide on
// air again (as the look's alternate of it) at the build it had reached, and the next build
// still plays there: the right box comes in.
TEST(HostApiRoutesTest, SlideOnAirGoesToItsNextBuildAfterALookHidAndShowedIt) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-look-builds-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    ConvertSampleWithAuthoringExamples(root, root / "show", [](const fs::path& source) {
        // A third look, the presentation hidden on the audience screen, and a cue for it.
        std::string looks = ReadText(source / "01b-looks.pbtxt");
        const size_t end = looks.rfind('}');
        ASSERT_NE(end, std::string::npos);
        looks.insert(end, R"(  collection {
    uuid { string: "2E9B7F40-8C21-4E6A-A1D3-5F4B6C7D8E03" }
    name: "Quiet"
    screen_looks {
      zel_screen_uuid { string: "64251B82-2144-4751-915A-D4819DF7FE3B" }
      presentation_background_enabled: true
      presentation_foreground_enabled: false
    }
  }
)");
        std::ofstream(source / "01b-looks.pbtxt") << looks;
        std::ofstream(source / "cues" / "quiet-look.pbtxt") << R"(trigger_cue {
  cue {
    uuid { string: "2E9B7F40-8C21-4E6A-A1D3-5F4B6C7D8EB0" }
    isEnabled: true
    name: "Quiet"
    actions {
      uuid { string: "2E9B7F40-8C21-4E6A-A1D3-5F4B6C7D8EB1" }
      name: "Quiet"
      isEnabled: true
      type: ACTION_TYPE_AUDIENCE_LOOK
      audience_look {
        identification {
          parameter_uuid { string: "2E9B7F40-8C21-4E6A-A1D3-5F4B6C7D8E03" }
          parameter_name: "Quiet"
        }
      }
    }
  }
}
)";
    });
    std::ofstream(root / "look.script") << "at 0.5 trigger builds\n"
                                           "at 1.5 next build\n"
                                           "at 2.0 frames first\n"
                                           "at 2.3 trigger quiet-look\n"
                                           "at 3.0 frames hidden\n"
                                           "at 3.3 trigger full-look\n"
                                           "at 4.3 frames back\n"
                                           "at 4.6 next build\n"
                                           "at 5.3 frames second\n";
    const fs::path frames = root / "frames";
    const auto run = zel::testing::RunTool({ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames",
                                            frames.string(), "--script",
                                            (root / "look.script").string(),
                                            (root / "show").string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("no further build"), std::string::npos) << run.output;

    // The boxes' middles: yellow on the left, light blue on the right, on a dark background.
    const auto left = [](zelhost::testing::PngFrame& png) { return png.At(0.26, 0.5)[0] > 200; };
    const auto right = [](zelhost::testing::PngFrame& png) { return png.At(0.74, 0.5)[2] > 200; };
    struct Expected {
        const char* label;
        bool left;
        bool right;
    };
    for (const Expected& expected : {Expected{"first", true, false},
                                     Expected{"hidden", false, false},
                                     Expected{"back", true, false},
                                     Expected{"second", true, true}}) {
        SCOPED_TRACE(expected.label);
        zelhost::testing::PngFrame png;
        ASSERT_TRUE(
            png.Read((frames / (std::string(expected.label) + "-audience-projector.png")).string()))
            << run.output;
        EXPECT_EQ(left(png), expected.left) << run.output;
        EXPECT_EQ(right(png), expected.right);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// ---- Playlists written as cue files, completion targets everywhere, a slow preroll
//
// The sample show with: a playlist ("Evening Set") written as cue files, one per cue of each
// item: Hikari (whose own presentation the show holds as well) in an item that asks F#, and
// Kaze, which the show holds only as the item's cue files; a cue file of its own whose looping
// video plays once and whose slide then advances to a cue file showing a green still; a
// presentation whose slides advance by themselves, the last to that green still; and a slide
// of many text runs, slow to preroll.
namespace {

constexpr const char* kSetPlaylist = "5E700000-0000-4000-8000-0000000000A0";
constexpr const char* kSetHikariItem = "5E700000-0000-4000-8000-0000000000A1";
constexpr const char* kHikariOne = "5E700000-0000-4000-8000-000000000111";
constexpr const char* kHikariTwo = "5E700000-0000-4000-8000-000000000112";
constexpr const char* kSlowCue = "5E700000-0000-4000-8000-000000000301";

// `text` with every occurrence of each mark replaced by its value.
std::string FilledIn(std::string text,
                     const std::vector<std::pair<std::string, std::string>>& marks) {
    for (const auto& [mark, value] : marks) {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.replace(at, mark.size(), value);
            at += value.size();
        }
    }
    return text;
}

// The UUID `uuid` (of the form ...-8000-...) with its fourth group made 800`n`: the ids of a
// cue's action, slide and element, distinct and well formed (the engine refuses a slide whose id
// does not parse).
std::string Derived(std::string uuid, char n) {
    uuid[22] = n;
    return uuid;
}

// A cue (`kind` "cue" or "cues") whose slide is a colour with a line of text; `extra` goes into
// the cue (a completion).
std::string ColourCue(const std::string& kind, const std::string& uuid, const std::string& word,
                      const std::string& colour, const std::string& extra = "") {
    return FilledIn(R"(
      @KIND@ {
        uuid { string: "@U@" }
        name: "@WORD@"
        isEnabled: true
        @EXTRA@
        actions {
          uuid { string: "@U@-a" }
          name: "@WORD@"
          isEnabled: true
          type: ACTION_TYPE_PRESENTATION_SLIDE
          slide {
            presentation {
              base_slide {
                uuid { string: "@U@-s" }
                size { width: 1920 height: 1080 }
                draws_background_color: true
                background_color { @COLOUR@ alpha: 1 }
                elements {
                  element {
                    uuid { string: "@U@-e" }
                    name: "Lyrics"
                    bounds { origin { x: 160 y: 40 } size { width: 1600 height: 120 } }
                    opacity: 1
                    text { rtf_data: "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}\\f0\\fs40 @WORD@}" }
                  }
                  info: 3
                }
              }
            }
          }
        }
      }
)",
                    {{"@KIND@", kind},
                     {"@EXTRA@", extra},
                     {"@U@-a", Derived(uuid, '1')},
                     {"@U@-s", Derived(uuid, '2')},
                     {"@U@-e", Derived(uuid, '3')},
                     {"@U@", uuid},
                     {"@WORD@", word},
                     {"@COLOUR@", colour}});
}

// A song of two cues as a presentation (`cueText` holds the cues, kind "cues").
std::string Song(const std::string& uuid, const std::string& name, const std::string& one,
                 const std::string& two, const std::string& cues) {
    return FilledIn(R"(
    presentation {
      uuid { string: "@P@" }
      name: "@NAME@"
      music { original { music_key: MUSIC_KEY_C } user { music_key: MUSIC_KEY_C } }
      cue_groups {
        group { uuid { string: "@P@-g" } name: "@NAME@ song" }
        cue_identifiers { string: "@ONE@" }
        cue_identifiers { string: "@TWO@" }
      }
      @CUES@
    }
)",
                    {{"@CUES@", cues},
                     {"@P@-g", Derived(uuid, '4')},
                     {"@P@", uuid},
                     {"@NAME@", name},
                     {"@ONE@", one},
                     {"@TWO@", two}});
}

}  // namespace

namespace {

// The cue files of the show described above, by name under cues/.
std::map<std::string, std::string> PlaylistShowCues() {
    const std::string u = "5E700000-0000-4000-8000-000000000";
    const std::string green = u + "201";
    const std::string completes =
        "completion_action_type: COMPLETION_ACTION_TYPE_AFTER_TIME\n"
        "        completion_time: 1\n"
        "        completion_target_type: ";
    const std::string hikariCues =
        ColourCue("cues", kHikariOne, "Hikari one", "red: 0.8 green: 0.1 blue: 0.1",
                  completes + "COMPLETION_TARGET_TYPE_NEXT") +
        ColourCue("cues", kHikariTwo, "Hikari two", "red: 0.1 green: 0.1 blue: 0.8");
    const std::string kazeCues =
        ColourCue("cues", u + "121", "Kaze one", "red: 0.5 green: 0.5 blue: 0.5") +
        ColourCue("cues", u + "122", "Kaze two", "red: 0.1 green: 0.6 blue: 0.6");
    const std::string hikari = Song(u + "100", "Hikari", kHikariOne, kHikariTwo, hikariCues);
    const std::string kaze = Song(u + "110", "Kaze", u + "121", u + "122", kazeCues);
    // A cue of an item: the song with the cue's place, the cue, the playlist and the item.
    const auto itemCue = [&](const std::string& song, const std::string& cues, int index,
                             const std::string& item) {
        const size_t second = cues.find("\n      cues {", 10);
        std::string cue = index == 0 ? cues.substr(0, second) : cues.substr(second);
        cue.replace(cue.find("cues {"), 6, "cue {");
        return "trigger_cue {\n  presentation {" + song +
               "    cue_index: " + std::to_string(index) + "\n  }\n" + cue +
               FilledIn(R"(
  playlist {
    uuid { string: "@SET@" }
    name: "Evening Set"
    type: TYPE_PLAYLIST
    items {
      items { uuid { string: "@SET1@" } name: "Hikari"
              presentation { user_music_key { music_key: MUSIC_KEY_F_SHARP } } }
      items { uuid { string: "@SET2@" } name: "Kaze" presentation { } }
    }
  }
  trigger_options {
    trigger_source {
      playlist_location { identifier { string: "@SET@" } item_identifier { string: "@ITEM@" } }
    }
  }
}
)",
                        {{"@SET1@", kSetHikariItem},
                         {"@SET2@", u + "0A2"},
                         {"@SET@", kSetPlaylist},
                         {"@ITEM@", item}});
    };
    // Many short runs of alternating styles: a slide the engine takes seconds to preroll under
    // the sanitizers (many more make the engine's teardown of the slide take minutes).
    std::string runs;
    for (int i = 0; i < 3000; ++i) {
        runs += "{\\\\b a}{\\\\i b}";
    }
    const std::string slow = ColourCue("cues", kSlowCue, "Slow", "red: 0.9 green: 0.5 blue: 0.1");
    std::string slowSong = slow;
    slowSong.replace(slowSong.find("\\\\fs40 Slow}"), 12, "\\\\fs20 " + runs + "}");
    return {
        {"hikari", "trigger_cue {\n  presentation {" + hikari + "  }\n}\n"},
        {"set-hikari-1", itemCue(hikari, hikariCues, 0, kSetHikariItem)},
        {"set-hikari-2", itemCue(hikari, hikariCues, 1, kSetHikariItem)},
        {"set-kaze-1", itemCue(kaze, kazeCues, 0, u + "0A2")},
        {"set-kaze-2", itemCue(kaze, kazeCues, 1, u + "0A2")},
        {"green-still", "trigger_cue {\n" +
                            ColourCue("cue", green, "Green", "red: 0.1 green: 0.8 blue: 0.1") +
                            "}\n"},
        {"timed-slides",
         "trigger_cue {\n  presentation {" +
             Song(u + "400", "Timed Slides", u + "401", u + "402",
                  ColourCue("cues", u + "401", "Blue", "red: 0.1 green: 0.2 blue: 0.9",
                            completes + "COMPLETION_TARGET_TYPE_NEXT") +
                      ColourCue("cues", u + "402", "Yellow", "red: 0.9 green: 0.9 blue: 0.1",
                                completes + "COMPLETION_TARGET_TYPE_CUE\n" +
                                    "        completion_target_uuid { string: \"" + green +
                                    "\" }")) +
             "  }\n}\n"},
        {"slow", "trigger_cue {\n  presentation {" +
                     Song(u + "300", "Slow", kSlowCue, kSlowCue, slowSong) + "  }\n}\n"},
        {"timed-video", FilledIn(R"(trigger_cue {
  cue {
    uuid { string: "5E700000-0000-4000-8000-000000000501" }
    name: "Timed Video"
    isEnabled: true
    completion_target_type: COMPLETION_TARGET_TYPE_CUE
    completion_target_uuid { string: "@GREEN@" }
    completion_action_type: COMPLETION_ACTION_TYPE_AFTER_TIME
    completion_time: 0.5
    actions {
      uuid { string: "5E700000-0000-4000-8000-000000000502" }
      name: "Loop"
      isEnabled: true
      type: ACTION_TYPE_MEDIA
      media {
        layer_type: LAYER_TYPE_FOREGROUND
        element {
          uuid { string: "5E700000-0000-4000-8000-000000000503" }
          url { local { root: ROOT_SHOW path: "media/loop.mkv" } }
          video { transport { play_rate: 1 out_point: 1 playback_behavior: PLAYBACK_BEHAVIOR_LOOP } }
        }
        video { }
      }
    }
    actions {
      uuid { string: "5E700000-0000-4000-8000-000000000504" }
      name: "Caption"
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "5E700000-0000-4000-8000-000000000505" }
            size { width: 1920 height: 1080 }
          }
        }
      }
    }
  }
}
)",
                                 {{"@GREEN@", green}})},
    };
}

// Waits (30 s at most) until the live audience picture in `frames` satisfies `test`.
template <typename Test>
bool AwaitPicture(const fs::path& frames, Test test) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;) {
        zelhost::testing::PngFrame frame;
        if (frame.Read((frames / "live-audience-projector.png").string()) && test(frame)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Whether a pixel is about the colour (0-255 each).
bool Near(const std::array<int, 3>& pixel, int red, int green, int blue) {
    return std::abs(pixel[0] - red) < 40 && std::abs(pixel[1] - green) < 40 &&
           std::abs(pixel[2] - blue) < 40;
}

}  // namespace

// A script plays the show's completion targets and its playlist's cue files, then clients ask:
// - a cue file of its own plays its looping video once, holds it, then goes on to the cue file
//   its target names (a green still); a presentation's slides advance by themselves and its last
//   goes on to that cue file, each without a further step of the script;
// - a song fired from an item's cue file: the script's "next" and "previous" and the network
//   API's "next" go on in the item, and so does the song's completion target; the library
//   lists the songs' own slides once each and fires them from the library, not the item; the
//   engine knows the playlist (active, and among the playlists);
// - a slide slow to preroll goes on air once ready, and a message fired after it is not held
//   back meanwhile.
TEST(HostApiRoutesTest, PlaylistCueFilesCompletionTargetsAndASlowPrerollPlayAsTheyShould) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-items-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path source = root / "source";
    fs::copy(ZEL_SAMPLE_SHOW, source, fs::copy_options::recursive);
    zel::testing::ClipFormat clip;
    clip.width = 160;
    clip.height = 90;
    clip.seconds = 1.0;
    std::string error;
    ASSERT_TRUE(zel::testing::MakeVideo((source / "media" / "loop.mkv").string(), clip, &error))
        << error;
    for (const auto& [name, text] : PlaylistShowCues()) {
        std::ofstream(source / "cues" / (name + ".pbtxt")) << text;
    }
    const auto converted =
        zel::testing::RunTool({ZEL_ZELSHOW, source.string(), (root / "show").string()});
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
    std::ofstream(root / "items.script") << "at 0.0 trigger timed-video\n"
                                            "at 0.5 frames playing\n"
                                            "at 1.15 frames ended\n"
                                            "at 1.35 frames held\n"
                                            "at 2.5 frames target\n"
                                            "at 3.0 trigger cue 1 of presentation timed-slides\n"
                                            "at 3.5 frames slides-first\n"
                                            "at 4.6 frames slides-second\n"
                                            "at 6.0 frames slides-target\n"
                                            "at 6.5 trigger set-hikari-2\n"
                                            "at 7.0 previous\n"
                                            "at 7.3 frames hikari-first\n"
                                            "at 8.7 frames hikari-advanced\n"
                                            "at 9.0 trigger set-kaze-1\n"
                                            "at 9.5 next\n"
                                            "at 9.8 frames kaze-second\n"
                                            "at 10.0 previous\n";
    const fs::path output = root / "output.txt";
    const fs::path frames = root / "frames";
    const pid_t pid = zel::testing::SpawnTool(
        {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames", frames.string(), "--script",
         (root / "items.script").string(), "--api-port", "0", (root / "show").string()},
        output.string());
    const zelhost::testing::ChildGuard guard(pid);
    ASSERT_GT(pid, 0);
    const uint16_t port = WaitForApiPort(output, std::chrono::seconds(180), "zelhost: up");
    ASSERT_NE(port, 0) << ReadText(output);
    const auto middle = [&](const std::string& label) {
        zelhost::testing::PngFrame png;
        EXPECT_TRUE(png.Read((frames / (label + "-audience-projector.png")).string())) << label;
        return png.rgba.empty() ? std::array<int, 3>{} : png.At(0.5, 0.5);
    };
    std::string log = ReadText(output);
    EXPECT_EQ(zelhost::testing::CountIn(log, "step(s) failed"), 1u) << log;
    EXPECT_NE(log.find(", 0 step(s) failed"), std::string::npos) << log;

    // The video plays once and holds its last picture; half a second after, the green still.
    EXPECT_FALSE(Near(middle("playing"), 26, 204, 26)) << log;
    EXPECT_EQ(middle("ended"), middle("held"));
    EXPECT_TRUE(Near(middle("target"), 26, 204, 26)) << log;
    // Blue, a second later yellow, a second later the green still of the cue file.
    EXPECT_TRUE(Near(middle("slides-first"), 26, 51, 230)) << log;
    EXPECT_TRUE(Near(middle("slides-second"), 230, 230, 26)) << log;
    EXPECT_TRUE(Near(middle("slides-target"), 26, 204, 26)) << log;
    // The item's cue files, one after the other: "previous" from the item's second cue fires
    // its first, whose completion target is the item's second again; Kaze's likewise.
    for (const char* fired : {"set-hikari-1.senddata (handle", "set-kaze-2.senddata (handle",
                              "set-kaze-1.senddata (handle"}) {
        EXPECT_NE(log.find(std::string("s: ") + fired), std::string::npos) << fired << "\n" << log;
    }
    EXPECT_TRUE(Near(middle("hikari-first"), 204, 26, 26)) << log;
    EXPECT_TRUE(Near(middle("hikari-advanced"), 26, 26, 204)) << log;
    EXPECT_TRUE(Near(middle("kaze-second"), 26, 153, 153)) << log;
    // Every completion target the engine asked for was answered: the two of the cue file and
    // the presentation, and the song's in its item.
    const std::string asked = "  TriggerTransfer kind 8 (handle ";
    EXPECT_EQ(zelhost::testing::CountIn(log, asked), 4u) << log;
    for (size_t at = log.find(asked); at != std::string::npos; at = log.find(asked, at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(") answered"), std::string::npos) << line;
    }

    // The engine knows the playlist the item's cue came from, and lists it.
    const auto ask = [port](const std::string& method, const std::string& path) {
        return AskApi(port, method, path);
    };
    const auto awaitBody = [&](const std::string& path, const std::string& wanted) {
        std::string body;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
            body = ask("GET", path).second;
            if (body.find(wanted) != std::string::npos) {
                break;
            }
        }
        return body;
    };
    // The text of the slide on air, as the status names it (not the next slide's), once it holds
    // `wanted` (30 s at most); empty if it never did.
    const auto awaitCurrent = [&](const std::string& wanted) {
        std::string current;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
            const std::string body = ask("GET", "/v1/status/slide").second;
            const size_t from = body.find(R"("current":)");
            current = from == std::string::npos
                          ? std::string()
                          : body.substr(from, body.find(R"("next":)", from) - from);
            if (current.find(wanted) != std::string::npos) {
                return current;
            }
        }
        return std::string();
    };
    EXPECT_NE(awaitBody("/v1/playlist/active", R"("name":"Evening Set")").find("Evening Set"),
              std::string::npos);
    EXPECT_NE(ask("GET", "/v1/playlists").second.find(R"("name":"Evening Set")"),
              std::string::npos);
    // The API's "next" goes on in the item.
    EXPECT_EQ(ask("POST", "/v1/trigger/next").first, 200);
    EXPECT_NE(awaitCurrent("Kaze two"), "");
    log = ReadText(output);
    EXPECT_NE(log.find("a network client fired set-kaze-2.senddata"), std::string::npos) << log;
    // The library: each song's own slides, once; a library trigger fires the song's own cue.
    for (const auto& [song, slides] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"Hikari", {"Hikari one", "Hikari two"}}, {"Kaze", {"Kaze one", "Kaze two"}}}) {
        const std::string body = ask("GET", "/v1/presentation/" + song).second;
        for (const std::string& slide : slides) {
            EXPECT_EQ(zelhost::testing::CountIn(body, slide), 1u) << body;
        }
    }
    // Kaze's own second slide first: Hikari's first advances to its second by itself a second
    // after it went on air, and a slide fired once that advance began would be followed by it.
    EXPECT_EQ(ask("POST", "/v1/library/0/Kaze/1/trigger").first, 200);
    EXPECT_NE(awaitCurrent("Kaze two"), "")
        << ReadText(output);
    EXPECT_EQ(ask("POST", "/v1/library/0/Hikari/0/trigger").first, 200);
    EXPECT_NE(awaitBody("/v1/playlist/active", "Sunday Service").find("Sunday Service"),
              std::string::npos);
    EXPECT_NE(ReadText(output).find("a network client fired hikari/1.senddata"), std::string::npos);
    // The song's own completion target, not the item's: its second slide, in the library.
    EXPECT_NE(awaitCurrent("Hikari two"), "")
        << ReadText(output);
    const std::string library = awaitBody("/v1/playlist/active", "Sunday Service");
    EXPECT_EQ(library.find("Evening Set"), std::string::npos) << library;

    // "Evening Set" focused: the focused triggers fire its items' cue files, in the items' keys,
    // and the active ones go on through the items of the cue on air.
    EXPECT_EQ(ask("POST", std::string("/v1/playlist/") + kSetPlaylist + "/focus").first, 200);
    EXPECT_NE(ask("GET", "/v1/playlist/focused").second.find("Evening Set"), std::string::npos);
    EXPECT_EQ(ask("POST", "/v1/playlist/focused/1/trigger").first, 200);
    EXPECT_NE(awaitCurrent("Kaze one"), "") << ReadText(output);
    EXPECT_NE(awaitBody("/v1/playlist/active", "Evening Set").find("Evening Set"),
              std::string::npos);
    EXPECT_EQ(ask("POST", "/v1/playlist/active/presentation/previous/trigger").first, 200);
    // Hikari's first cue in its item, whose completion target is the item's second.
    EXPECT_NE(awaitCurrent("Hikari two"), "") << ReadText(output);
    log = ReadText(output);
    for (const char* fired : {"a network client fired set-kaze-1.senddata",
                              "a network client fired set-hikari-1.senddata"}) {
        EXPECT_NE(log.find(fired), std::string::npos) << fired << "\n" << log;
    }
    EXPECT_EQ(ask("POST", "/v1/playlist/focused/2/trigger").first, 404);

    // The slow slide, then the sample's welcome message at once: the message goes on air while
    // the slide still prerolls (the engine reports it executing before it reports the slide
    // ready), and the slide goes on air once ready.
    ASSERT_EQ(ask("POST", "/v1/library/0/Slow/0/trigger").first, 200);
    ASSERT_EQ(ask("POST", "/v1/message/Welcome/trigger").first, 200);
    EXPECT_NE(awaitBody("/v1/status/slide", kSlowCue).find(kSlowCue), std::string::npos)
        << ReadText(output);
    EXPECT_TRUE(AwaitPicture(frames, [](zelhost::testing::PngFrame& frame) {
        const auto below = frame.At(0.5, 0.97);
        return below[0] > 100 && below[1] < 60 && below[2] < 60;
    })) << ReadText(output);
    log = ReadText(output);
    const auto handleAfter = [&](const std::string& text) {
        const size_t at = log.find(text);
        return at == std::string::npos
                   ? std::string()
                   : log.substr(at + text.size(), log.find(')', at) - at - text.size());
    };
    const std::string slowHandle = handleAfter("a network client fired slow/1.senddata (handle ");
    const std::string message = handleAfter(R"(a network client fired message "Welcome" (handle )");
    ASSERT_FALSE(slowHandle.empty()) << log;
    ASSERT_FALSE(message.empty()) << log;
    const size_t messageOnAir = log.find("OperationStateChanged handle " + message + " event 2");
    const size_t slowReady = log.find("OperationStateChanged handle " + slowHandle + " event 1");
    ASSERT_NE(messageOnAir, std::string::npos) << log;
    ASSERT_NE(slowReady, std::string::npos) << log;
    EXPECT_LT(messageOnAir, slowReady) << log;
    EXPECT_NE(log.find("OperationStateChanged handle " + slowHandle + " event 2"),
              std::string::npos)
        << log;

    StopHostAndClean(pid, root, output);
}
