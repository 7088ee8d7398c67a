// Feeding the show folder to the engine: its messages in name order with the show root's search
// path, then the show's playlist and the notice that the host's show is loaded.
#include "ShowFeed.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "HostAnswers.h"
#include "HostApi.h"
#include "HostFiles.h"
#include "HostMessages.h"

namespace fs = std::filesystem;

namespace zelhost {

namespace {

struct FeedSummary {
    int fed = 0;      // handed to zelSendData
    int refused = 0;  // of those, answered with a negative result
    int failed = 0;   // meant for the engine but could not be read or sent
    int skipped = 0;  // not messages
};

// Files named *.senddata hold one serialized kx.data.SendData each (a workspace, a document);
// they go to the engine in name order. Anything else is listed and skipped. The show's folder
// becomes the search path of the show root, as an operator's host sets it for the loaded show:
// merged into the show's preferences, or sent alone after the show when it has none.
FeedSummary FeedMessages(const fs::path& show, ZelCoreInstance instance, SendDataFn sendData) {
    FeedSummary summary;
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::absolute(show, ec), ec);
    if (ec) {
        folder = show;
        ec.clear();
    }
    const std::string searchPath = zelhost::ShowSearchPathMessage(folder.string());
    bool searchPathSent = false;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(show, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it.depth() == 0 && it->is_directory() &&
            (it->path().filename() == "cues" || it->path().filename() == "media")) {
            // Cues are triggered by a script or an operator, not fed with the documents; the
            // show's pictures are read by the engine through the show root's search path.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    if (ec) {
        // A show read in part would be reported as fed in full.
        Print("zelhost: cannot list %s: %s\n", show.c_str(), ec.message().c_str());
        ++summary.failed;
    }
    std::sort(files.begin(), files.end());
    Print("zelhost: show %s has %zu file(s)\n", show.c_str(), files.size());
    for (const auto& file : files) {
        const std::string name = fs::relative(file, show).string();
        if (file.extension() == ".cleargroups") {
            // No message: the engine takes the clear groups through a call of their own.
            Print("  %s: the show's clear groups (zelUpdateClearGroups)\n", name.c_str());
            continue;
        }
        if (file.extension() != ".senddata") {
            Print("  %s: skipped (not a .senddata message)\n", name.c_str());
            ++summary.skipped;
            continue;
        }
        if (sendData == nullptr) {
            Print("  %s: not fed (this library does not export zelSendData yet)\n", name.c_str());
            ++summary.failed;
            continue;
        }
        std::vector<uint8_t> bytes;
        if (!ReadFileBytes(file, &bytes) ||
            bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            Print("  %s: not fed (cannot be read)\n", name.c_str());
            ++summary.failed;
            continue;
        }
        std::string_view preferences;
        if (zelhost::FindField(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), {23},
                &preferences)) {
            bytes.insert(bytes.end(), searchPath.begin(), searchPath.end());
            searchPathSent = true;
        }
        const ZelResult result =
            sendData(instance, bytes.data(), static_cast<int32_t>(bytes.size()));
        ++summary.fed;
        if (result < 0) {
            ++summary.refused;
        }
        Print("  %s: zelSendData -> %d (%s)\n", name.c_str(), result, ResultName(result));
    }
    if (!searchPathSent && sendData != nullptr) {
        const ZelResult result =
            sendData(instance, reinterpret_cast<const uint8_t*>(searchPath.data()),
                     static_cast<int32_t>(searchPath.size()));
        Print("  show search path: zelSendData -> %d (%s)\n", result, ResultName(result));
        if (result < 0) {
            ++summary.refused;
        }
    }
    Print("zelhost: media of the show resolve below %s\n", folder.c_str());
    return summary;
}

}  // namespace

bool FeedShow(const fs::path& show, ZelCoreInstance instance, SendDataFn sendData) {
    bool ok = true;
    const FeedSummary summary = FeedMessages(show, instance, sendData);
    // One line a script can check: how much of the show the engine took.
    Print("zelhost: fed %d message(s), %d refused, %d not fed, %d skipped\n", summary.fed,
          summary.refused, summary.failed, summary.skipped);
    if (summary.refused != 0 || summary.failed != 0) {
        ok = false;
    }
    // The show's presentations as its library's playlist, as a host's library view holds them:
    // the engine answers the playlist reads from it.
    if (const std::string playlist = g_hostApi.LibraryPlaylistMessage();
        !playlist.empty() && sendData != nullptr) {
        const ZelResult result =
            sendData(instance, reinterpret_cast<const uint8_t*>(playlist.data()),
                     static_cast<int32_t>(playlist.size()));
        Print("zelhost: the show's playlist -> %d (%s)\n", result, ResultName(result));
        if (result < 0) {
            ok = false;
        }
    }
    // The show is loaded: the engine stops waiting for its host and starts the trigger watchdog.
    if (sendData != nullptr) {
        const std::string startupComplete = StartupComplete();
        const ZelResult started =
            sendData(instance, reinterpret_cast<const uint8_t*>(startupComplete.data()),
                     static_cast<int32_t>(startupComplete.size()));
        Print("zelhost: startup_complete -> %d (%s)\n", started, ResultName(started));
        if (started < 0) {
            ok = false;
        }
    }
    return ok;
}

bool HandInputs(const fs::path& show, void* handle, ZelCoreInstance instance) {
    using UpdateInputsFn = ZelResult (*)(ZelCoreInstance, const uint8_t*, int32_t);
    std::error_code ec;
    std::vector<fs::path> files;
    for (auto it = fs::directory_iterator(show, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (it->path().extension() == ".senddata" && it->is_regular_file(ec)) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    std::string video;
    std::string audio;
    bool found = false;
    for (const auto& file : files) {
        std::vector<uint8_t> bytes;
        std::string fileVideo;
        std::string fileAudio;
        if (ReadFileBytes(file, &bytes) &&
            WorkspaceInputs(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                &fileVideo, &fileAudio)) {
            video = std::move(fileVideo);
            audio = std::move(fileAudio);
            found = true;
        }
    }
    if (!found) {
        return true;
    }
    bool ok = true;
    for (const auto& [name, message] :
         {std::pair<const char*, const std::string*>{"zelUpdateVideoInputs", &video},
          {"zelUpdateAudioInputs", &audio}}) {
        if (message->empty()) {
            // No inputs of the kind: the engine starts with none (and takes no empty list).
            continue;
        }
        const auto update = reinterpret_cast<UpdateInputsFn>(dlsym(handle, name));
        if (update == nullptr) {
            Print("zelhost: the workspace's inputs: this library lacks %s\n", name);
            continue;
        }
        const ZelResult result = update(instance, reinterpret_cast<const uint8_t*>(message->data()),
                                        static_cast<int32_t>(message->size()));
        Print("zelhost: the workspace's inputs: %s -> %d (%s)\n", name, result, ResultName(result));
        ok = ok && result >= 0;
    }
    return ok;
}

bool HandClearGroups(void* handle, ZelCoreInstance instance) {
    using UpdateClearGroupsFn = ZelResult (*)(ZelCoreInstance, const uint8_t*, int32_t);
    const auto update =
        reinterpret_cast<UpdateClearGroupsFn>(dlsym(handle, "zelUpdateClearGroups"));
    if (update == nullptr) {
        Print("zelhost: the clear groups: this library lacks zelUpdateClearGroups\n");
        return true;
    }
    const auto hand = [instance, update](const std::string& document) {
        const ZelResult result =
            update(instance, reinterpret_cast<const uint8_t*>(document.data()),
                   static_cast<int32_t>(document.size()));
        Print("zelhost: the clear groups: zelUpdateClearGroups -> %d (%s)\n", result,
              ResultName(result));
        return result >= 0;
    };
    g_hostApi.SetClearGroupsUpdate(hand);
    // A show without clear groups leaves the engine's document as it starts: empty.
    const std::string document = g_hostApi.ClearGroupsDocument();
    return document.empty() || hand(document);
}

void UnhandClearGroups() {
    g_hostApi.SetClearGroupsUpdate(nullptr);
}

}  // namespace zelhost
